// The program's own PNG encoder: 8-bit RGB, the image data kept uncompressed in stored deflate
// blocks of a valid zlib stream, so no compression library is needed and encoding costs a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// The whole PNG file of `height` rows of `width` R, G, B bytes into `out`. False on a size of 0 or
// less, a size whose file would pass 4 GiB, or when memory runs out (`out` is then empty).
bool png_encode_rgb(const uint8_t* rgb, int width, int height, std::vector<uint8_t>* out);

// The same written to `stream`: 1 when everything was written, 0 when memory ran out or the stream
// reported an error.
int png_write_channels(std::FILE* stream, const uint8_t* rgb, int width, int height);
