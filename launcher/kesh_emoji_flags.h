// Country flags from one picture, the flag sheet: a PNG of 26 × 26 cells, row by the first letter of
// the country code and column by the second. A cell with any non-transparent pixel holds a flag. The
// launcher's only colour-emoji source; UI thread only.
#pragma once

#include <cstddef>

struct KeshEmojiImage;

// 1 when the sheet loaded; a missing or undecodable file, or a size that is not a multiple of 26 (at
// least 26) on both sides, gives 0 and keeps the previous sheet.
int kesh_emoji_flags_load(const char* path);
int kesh_emoji_flags_available();
// 1 when a sheet is loaded and the cell of the two ASCII letters (either case) holds a flag.
int kesh_emoji_flags_has(int first, int second);
// 1 when `bytes` are exactly two regional indicators (8 bytes); the letters 'A'..'Z' go to the
// non-null outputs.
int kesh_emoji_flags_code(const char* bytes, size_t length, char* first, char* second);
// Renders the cell at `height` pixels (width from the cell's aspect) into a fresh image; 0 with the
// image zeroed otherwise.
int kesh_emoji_flags_render(int first, int second, int height, KeshEmojiImage* out);
