// The program's one PNG encoder: 8-bit RGB rows stored uncompressed inside a valid zlib stream, so
// it needs no compression library and costs one copy of the picture. Screenshots, tools and the
// debug server all write their pictures through it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Appends the whole PNG file for `height` rows of `width` × 3 bytes (R, G, B) to `out`. False when
// memory runs out or the size is zero.
bool png_encode_channels(const uint8_t* rgb, uint32_t width, uint32_t height, std::string* out);

// Writes the PNG to `stream`: 1 when everything was written without a stream error, else 0.
int png_write_channels(std::FILE* stream, const uint8_t* rgb, uint32_t width, uint32_t height);

// Encodes and publishes the PNG atomically at `path` (a symlink there is replaced, never written
// through). False with `error` filled when it could not be published.
bool png_publish_channels(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height,
                          std::string* error);
