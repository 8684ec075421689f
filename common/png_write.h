// The program's one PNG encoder: 8-bit RGB or RGBA rows stored uncompressed inside a valid zlib stream, so
// it needs no compression library and costs one copy of the picture. Screenshots, tools and the
// debug server all write their pictures through it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Appends the whole PNG file for `height` rows of `width` × `channels` bytes (R, G, B and, with 4
// channels, A) to `out`. False when memory runs out, the size is zero or channels is not 3 or 4.
bool png_encode_channels(const uint8_t* pixels, uint32_t width, uint32_t height, std::string* out, int channels = 3);

// Writes the PNG to `stream`: 1 when everything was written without a stream error, else 0.
int png_write_channels(std::FILE* stream, const uint8_t* pixels, uint32_t width, uint32_t height, int channels);

// Encodes and publishes the PNG atomically at `path` (a symlink there is replaced, never written
// through). False with `error` filled when it could not be published.
bool png_publish_channels(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height,
                          std::string* error);
