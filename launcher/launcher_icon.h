// A desktop icon for the game: from a picture (the downloaded cover) or from the 16 x 16 icon of the
// game's save on a PS1 memory-card image, fitted into squares and written as a Windows .ico file
// (16, 32, 48 and 256 pixels, with transparency masks) and a square PNG, each published atomically.
#pragma once

#include <cstdint>

// The first save of one of the serials on the card (raw 128 KiB, or with a 64- or 3904-byte header):
// its first icon frame as 16 x 16 RGBA in rgba_out (1024 bytes); the directory slot (1..15) in
// slot_out when given. 1 when found.
int launcher_icon_from_memcard(const char* card_path, const char* const* serials, int count, uint8_t* rgba_out,
                               int* slot_out);
// Fits the picture into a size x size RGBA square, keeping its aspect, centred on transparency;
// nearest-neighbour with `nearest`, else an alpha-weighted box filter (shrinking) or bilinear.
void launcher_icon_square(const uint8_t* rgba, int width, int height, int size, bool nearest, uint8_t* out);
int launcher_icon_write_ico(const char* path, const uint8_t* rgba, int width, int height, bool nearest);
// size 1..1024.
int launcher_icon_write_png(const char* path, const uint8_t* rgba, int width, int height, int size, bool nearest);
// Both desktop icon files in a folder: launcher-icon.ico and a 256-pixel launcher-icon.png. 1 when
// both were written.
int launcher_icon_export(const char* folder, const uint8_t* rgba, int width, int height, bool nearest);
