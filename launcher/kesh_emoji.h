// Emoji in UTF-8 text: finding whole emoji sequences, and rendering the ones this launcher can draw in
// colour (country flags from the flag sheet; there is no colour-emoji font back-end, so everything
// else stays text for the font's own glyphs). UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct KeshEmojiImage {
  int32_t width;
  int32_t height;
  unsigned char* rgba;  // width × height × 4, malloc'd; release with kesh_emoji_free
};

// 1 when an emoji sequence begins at or after `start` (byte offsets), with its offset and length;
// 0 when none or when the text or an output is null.
int kesh_emoji_scan(const char* text, size_t length, size_t start, size_t* out_offset, size_t* out_length);
// Zeroes `out`, then renders the sequence at `height` pixels; 1 on success (flags only here).
int kesh_emoji_render(const char* bytes, size_t length, int height, KeshEmojiImage* out);
void kesh_emoji_free(KeshEmojiImage* image);
const char* kesh_emoji_backend_name();  // "none" here
int kesh_emoji_backend_available();      // 0 here
// Back-ends this build does not have.
int kesh_emoji_render_win32(const char* bytes, size_t length, int height, KeshEmojiImage* out);
int kesh_emoji_render_freetype(const char* bytes, size_t length, int height, KeshEmojiImage* out);
const char* kesh_emoji_freetype_name();

// One UTF-8 character at `p` (`left` bytes remain): its code point and length; a malformed or cut
// character is U+FFFD of length 1.
uint32_t kesh_utf8_decode(const unsigned char* p, size_t left, size_t* length);
