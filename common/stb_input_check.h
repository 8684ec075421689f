#pragma once
// Checks a PNG or JPEG must pass before stb_image (the system's 2.27) reads it: each file it would
// misread is refused here first, so every reader of outside pictures calls these before stb.
#include <cstddef>
#include <cstdint>

bool image_is_jpeg(const uint8_t* data, size_t size);
bool image_is_png(const uint8_t* data, size_t size);
// Every chunk lies inside the file.
bool png_chunks_inside(const uint8_t* data, size_t size);
// No Huffman table of more than 256 codes, and no scan naming a table no segment defined.
bool jpeg_huffman_tables_sane(const uint8_t* data, size_t size);
