// Emoji in the launcher's text: each emoji sequence that can be drawn in colour becomes a sprite and a
// custom glyph of the launcher font at a private-use code point (U+F0000 + sprite index), so ImGui draws
// it inline. Text is stored and sent raw; only the copy handed to ImGui carries the private-use
// characters. At most 1024 sprites and about 8 MiB of pixels; the cache only grows. UI thread only.
#pragma once

#include <cstddef>

struct ImFont;
struct ImFontAtlas;
struct ImGuiInputTextCallbackData;

// The display form of `text` (NUL-terminated, at most out_size - 1 bytes). Before the first atlas
// build every sequence stays text.
void emoji_display(const char* text, char* out, size_t out_size);
// The raw form of a display text: sprite characters become their sequences again; a piece that does
// not fit whole ends the output.
void emoji_restore(const char* text, char* out, size_t out_size);
// The chat line's ImGui callback (edit events only): keeps the buffer in display form.
int emoji_input_callback(ImGuiInputTextCallbackData* data);

// Sprites wait for a font-atlas build.
bool emoji_atlas_dirty();
// Re-renders every sprite when the pixel size changes (the first call enables substitution).
void emoji_prepare_size(int px);
// Called by the font-atlas rebuild: sizes the sprites for `font_px`, adds one glyph per ready sprite to
// `font` and copies the pixels, and clears the dirty mark.
void emoji_atlas_build(ImFontAtlas* atlas, ImFont* font, float font_px);
// Sprites in the cache, and the code point of the sprite made for a sequence (0 when none is ready).
int emoji_sprite_count();
int emoji_sprite_codepoint(const char* sequence);
// Tests only: an empty cache with substitution off, as at start.
void emoji_reset();
