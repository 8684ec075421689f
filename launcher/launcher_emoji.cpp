/*
 * Swaps emoji sequences in text for single private-use characters, and back, and supplies the
 * coloured glyphs that ImGui draws for them. Displaying text looks up or renders a sprite and
 * marks the atlas dirty; the atlas build then registers each ready sprite as a glyph and copies
 * its pixels. Substitution stays off until a pixel size has been set. A sprite's place in the
 * shared vector fixes its code point, which is what lets display text be turned back into the raw
 * sequence at any later time.
 */
#include "launcher/launcher_emoji.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "launcher/kesh_emoji.h"
#include "launcher/kesh_emoji_flags.h"

namespace {

// One cached sequence, kept even when rendering fails. The codepoint is the first private-use
// point plus the vector index, so entries must not be removed singly or reordered; glyph_rect is
// -1 while no atlas holds the sprite.
struct EmojiSprite {
  std::string sequence;
  int32_t codepoint;
  int32_t width = 0, height = 0;
  std::vector<unsigned char> rgba;
  bool ready = false;
  int32_t glyph_rect = -1;
};

constexpr int kMaxSprites = 1024;
// Tested before rendering, when the new size is still unknown, so the total can end above this by
// one sprite.
constexpr size_t kSpriteBudget = 0x7FFFFF;  // new sprites only while the total is at most this
// These points lie above U+FFFF, so the glyphs depend on ImGui being built with 32-bit ImWchar.
constexpr uint32_t kFirstCodepoint = 0xF0000;
constexpr size_t kRestoreMax = 1024;

std::vector<EmojiSprite> g_emoji_sprites;
std::unordered_map<std::string, int> g_emoji_lookup;
// 0 means no size is known yet, and emoji then stay plain text.
int g_emoji_px = 0;
bool g_emoji_atlas_dirty = false;
size_t g_emoji_sprite_bytes = 0;
bool g_emoji_line_printed = false;

// Old pixels are dropped first, so a failed render leaves the sprite not ready instead of showing
// an outdated size. The byte total is only added to; whoever renders again must zero it
// beforehand.
bool render_sprite(EmojiSprite& s, int px) {
  KeshEmojiImage image;
  s.ready = false;
  s.rgba.clear();
  if (!kesh_emoji_render(s.sequence.data(), s.sequence.size(), px, &image)) return false;
  s.width = image.width, s.height = image.height;
  // The pixels are copied because the image is freed on the next line; a 32 x 32 image takes 4096
  // bytes.
  s.rgba.assign(image.rgba, image.rgba + static_cast<size_t>(image.width) * image.height * 4);
  kesh_emoji_free(&image);
  s.ready = true;
  g_emoji_sprite_bytes += s.rgba.size();
  return true;
}

// Appends `n` bytes when they fit with the terminator; false (and nothing written) when not.
bool put(char* out, size_t out_size, size_t* used, const char* bytes, size_t n) {
  // The extra byte is the terminator: with 8 bytes of space and 3 used, 4 more fit but 5 do not.
  if (*used + n + 1 > out_size) return false;
  std::memcpy(out + *used, bytes, n);
  *used += n;
  out[*used] = '\0';
  return true;
}

// Copies as much of `bytes` as fits, cut between characters; false when it was cut.
bool put_cut(char* out, size_t out_size, size_t* used, const char* bytes, size_t n) {
  // Relies on used staying below out_size, which put maintains; otherwise this unsigned
  // subtraction would wrap.
  const size_t room = out_size - 1 - *used;
  const bool whole = n <= room;
  if (!whole) {
    // The cut backs up while the first byte left out is a continuation byte. With room for 2 bytes
    // of a 4-byte character it goes from 2 to 0, so no partial character is written.
    n = room;
    while (n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80) --n;
  }
  put(out, out_size, used, bytes, n);
  return whole;
}

// Four-byte UTF-8 form, right only for U+10000 and above, which covers all sprite points: U+F0005
// becomes F3 B0 80 85. No terminator is written.
size_t encode(uint32_t cp, char* b) {
  b[0] = static_cast<char>(0xF0 | (cp >> 18));
  b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  b[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// The sprite for a sequence, made (and rendered) on first sight while the limits allow; -1 when none.
int sprite_for(const std::string& seq) {
  const auto it = g_emoji_lookup.find(seq);
  if (it != g_emoji_lookup.end()) return it->second;
  // Known sequences were answered above, so the limits stop new sprites only. A sequence refused
  // here is not remembered.
  if (static_cast<int>(g_emoji_sprites.size()) >= kMaxSprites || g_emoji_sprite_bytes > kSpriteBudget) return -1;
  EmojiSprite s;
  s.sequence = seq;
  // Must equal the index this sprite gets from the push below, because emoji_restore subtracts the
  // base to find it.
  s.codepoint = static_cast<int32_t>(kFirstCodepoint + g_emoji_sprites.size());
  if (render_sprite(s, g_emoji_px)) g_emoji_atlas_dirty = true;
  // A failed sequence is remembered too, so it is not tried again at this size.
  const int index = static_cast<int>(g_emoji_sprites.size());
  g_emoji_lookup.emplace(seq, index);
  g_emoji_sprites.push_back(std::move(s));
  return index;
}

}  // namespace

// Walks the text as plain run, emoji, plain run. An emoji with a ready sprite becomes one 4-byte
// character; any other keeps its original bytes.
void emoji_display(const char* text, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  out[0] = '\0';
  if (!text) return;
  const size_t length = std::strlen(text);
  size_t used = 0, pos = 0;
  while (pos < length && used + 1 < out_size) {
    size_t at = 0, n = 0;
    if (!kesh_emoji_scan(text, length, pos, &at, &n)) {
      put_cut(out, out_size, &used, text + pos, length - pos);
      break;
    }
    if (!put_cut(out, out_size, &used, text + pos, at - pos)) break;
    const std::string seq(text + at, n);
    const int index = g_emoji_px > 0 ? sprite_for(seq) : -1;
    if (index >= 0 && g_emoji_sprites[static_cast<size_t>(index)].ready) {
      char b[4];
      if (!put(out, out_size, &used, b, encode(static_cast<uint32_t>(g_emoji_sprites[static_cast<size_t>(index)].codepoint), b)))
        break;
    } else {
      put_cut(out, out_size, &used, seq.data(), seq.size());
    }
    pos = at + n;
  }
}

void emoji_restore(const char* text, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  out[0] = '\0';
  if (!text) return;
  size_t used = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    // The lead byte gives the character's length; a stray continuation or invalid byte counts as
    // one and is copied unchanged.
    size_t n = *p < 0x80 ? 1 : (*p & 0xE0) == 0xC0 ? 2 : (*p & 0xF0) == 0xE0 ? 3 : (*p & 0xF8) == 0xF0 ? 4 : 1;
    for (size_t i = 1; i < n; ++i)
      if (!p[i]) n = i;  // a character cut by the terminator
    const char* piece = reinterpret_cast<const char*>(p);
    size_t piece_length = n;
    if (n == 4) {
      const uint32_t cp = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
      // Private-use characters beyond the cache pass through: with two sprites, U+F0001 is
      // replaced and U+F0002 is kept. Readiness is not asked, so sprites without pixels still turn
      // back into their text.
      if (cp >= kFirstCodepoint && cp < kFirstCodepoint + g_emoji_sprites.size()) {
        const std::string& seq = g_emoji_sprites[cp - kFirstCodepoint].sequence;
        piece = seq.data(), piece_length = seq.size();
      }
    }
    if (!put(out, out_size, &used, piece, piece_length)) break;
    p += n;
  }
}

int emoji_input_callback(ImGuiInputTextCallbackData* data) {
  if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
  char raw[kRestoreMax], shown[kRestoreMax];
  emoji_restore(data->Buf, raw, sizeof raw);
  // Going through the raw form first lets newly typed characters be scanned together with an emoji
  // that was already substituted.
  emoji_display(raw, shown, sizeof shown);
  const size_t shown_length = std::strlen(shown);
  // Nothing is edited when the text is already in display form or when the result and its
  // terminator would not fit ImGui's buffer.
  if (std::strcmp(shown, data->Buf) == 0 || shown_length >= static_cast<size_t>(data->BufSize)) return 0;
  int cursor = data->CursorPos < 0 ? 0 : data->CursorPos > data->BufTextLen ? data->BufTextLen : data->CursorPos;
  if (cursor > static_cast<int>(kRestoreMax) - 1) cursor = static_cast<int>(kRestoreMax) - 1;
  char before[kRestoreMax], before_raw[kRestoreMax], before_shown[kRestoreMax];
  // The text before the cursor is converted separately, and its new length becomes the cursor. For
  // "hi" and an 8-byte flag with a ready sprite, byte offset 10 becomes 6.
  std::memcpy(before, data->Buf, static_cast<size_t>(cursor));
  before[cursor] = '\0';
  emoji_restore(before, before_raw, sizeof before_raw);
  emoji_display(before_raw, before_shown, sizeof before_shown);
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, shown);
  // Set after the edits because deleting and inserting move the cursor themselves; this also
  // collapses the selection.
  data->CursorPos = data->SelectionStart = data->SelectionEnd = static_cast<int>(std::strlen(before_shown));
  return 0;
}

bool emoji_atlas_dirty() { return g_emoji_atlas_dirty; }

void emoji_prepare_size(int px) {
  if (px <= 0 || px == g_emoji_px) return;
  g_emoji_px = px;
  // Every render below adds its bytes again, so the total has to restart from zero.
  g_emoji_sprite_bytes = 0;
  for (EmojiSprite& s : g_emoji_sprites) {
    // Sprites past the budget lose their pixels but keep sequence and code point, so existing
    // display text can still be restored.
    if (g_emoji_sprite_bytes > kSpriteBudget) {
      s.ready = false;
      s.rgba.clear();
      continue;
    }
    render_sprite(s, px);
  }
}

void emoji_atlas_build(ImFontAtlas* atlas, ImFont* font, float font_px) {
  // Has to come before the loop, which registers glyphs with the sprites' current sizes.
  emoji_prepare_size(static_cast<int>(std::lround(font_px)));
  g_emoji_atlas_dirty = false;
  for (EmojiSprite& s : g_emoji_sprites) {
    s.glyph_rect = -1;
    if (!atlas || !font || !s.ready || s.width <= 0 || s.height <= 0) continue;
    // Centres the sprite in the line: a 17-pixel sprite in a 20-pixel font starts at 1, and a
    // taller one gets a negative offset.
    const float y = std::floor((font_px - static_cast<float>(s.height)) * 0.5f);
    const ImFontAtlasRectId id = atlas->AddCustomRectFontGlyphForSize(
        font, font_px, static_cast<ImWchar>(s.codepoint), s.width, s.height, static_cast<float>(s.width + 1),
        ImVec2(0.0f, y));
    ImFontAtlasRect r;
    if (id == ImFontAtlasRectId_Invalid || !atlas->GetCustomRect(id, &r) || !atlas->TexData) continue;
    s.glyph_rect = static_cast<int32_t>(id);
    // Fetched after the rectangle was added, since adding one can make the atlas grow into another
    // texture.
    ImTextureData* tex = atlas->TexData;
    for (int row = 0; row < s.height; ++row) {
      const unsigned char* src = s.rgba.data() + static_cast<size_t>(row) * s.width * 4;
      unsigned char* dst = static_cast<unsigned char*>(tex->GetPixelsAt(r.x, r.y + row));
      if (tex->Format == ImTextureFormat_RGBA32) {
        std::memcpy(dst, src, static_cast<size_t>(s.width) * 4);
      } else {
        // A single-channel atlas keeps just the alpha, so the emoji becomes a silhouette in the
        // text colour.
        for (int x = 0; x < s.width; ++x) dst[x] = src[4 * x + 3];
      }
    }
  }
  if (!g_emoji_line_printed) {
    g_emoji_line_printed = true;
    std::fprintf(stderr, "[kesh] color emoji backend: %s; flags: %s\n", kesh_emoji_backend_name(),
                 kesh_emoji_flags_available() ? "bundled sheet" : "provider");
  }
}

int emoji_sprite_count() { return static_cast<int>(g_emoji_sprites.size()); }

int emoji_sprite_codepoint(const char* sequence) {
  if (!sequence) return 0;
  const auto it = g_emoji_lookup.find(sequence);
  if (it == g_emoji_lookup.end() || !g_emoji_sprites[static_cast<size_t>(it->second)].ready) return 0;
  return g_emoji_sprites[static_cast<size_t>(it->second)].codepoint;
}

// Display text made earlier can no longer be restored after this, because its code points lose
// their sequences. The backend line stays marked as printed.
void emoji_reset() {
  g_emoji_sprites.clear();
  g_emoji_lookup.clear();
  g_emoji_px = 0;
  g_emoji_atlas_dirty = false;
  g_emoji_sprite_bytes = 0;
}
