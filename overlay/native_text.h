// Native text: translations written in the game's own 16-bit glyph codes rather than Shift-JIS. A JSON
// catalogue of translations keyed by message ID and bound to the SHA-256 of the source text, a strict
// UTF-8 decoder, an encoder that lays a message out in glyph codes with line and page breaks, and a
// composer that adds accented letters to the game's 4-bit font atlas.
//
// Every function clears its error text and its outputs first and fills the error on failure; a
// failed call leaves its outputs empty (the atlas untouched).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace TessivaneV4 {

struct NativeTextEntry {
  std::string id;
  std::string original;
  std::string translation;
  std::string source_sha256;  // 64 lower-case hex digits
};

class NativeTextCatalog {
 public:
  // `json` holds at most 8 MiB; a non-empty `language` must match the catalogue's. A failure leaves
  // the catalogue empty.
  bool load(const std::string& json, const std::string& language, std::string& error);
  // Null when absent.
  const NativeTextEntry* find(const std::string& id) const;
  size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, NativeTextEntry> entries_;
};

struct NativeTextLayout {
  uint32_t line_width;      // glyphs per line, 1..1024
  uint32_t lines_per_page;  // 1..128
  uint16_t space_code;
  uint16_t line_break_bits;
  uint16_t page_break_bits;
  uint16_t end_bits;
  uint16_t glyph_bits_a;  // ORed into every emitted code
  uint16_t glyph_bits_b;
};

using NativeGlyphMap = std::map<uint32_t, uint16_t>;  // code point -> glyph code

// 4 bits a pixel, the even pixel in the low nibble, rows of `width` pixels; cells numbered row by row.
struct NativeFontAtlas {
  uint32_t width;
  uint32_t height;
  uint32_t cell_w;
  uint32_t cell_h;
  std::vector<uint8_t> pixels;
};

enum class NativeGlyphMark : uint8_t { acute = 0, tilde = 1, diaeresis = 2, inverted = 3, grave = 4, circumflex = 5, cedilla = 6 };

// Strict decoding: no NUL, overlong forms, surrogates or values above U+10FFFF.
bool native_text_utf8(const std::string& text, std::vector<uint32_t>& code_points, std::string& error);
bool native_text_encode(const std::string& text, const NativeGlyphMap& map, const NativeTextLayout& layout,
                        std::vector<uint16_t>& codes, std::string& error);
// Copies `source_cell` into the empty `target_cell` (its top `trim_rows` rows cleared) and draws `mark`.
bool native_font_compose(NativeFontAtlas& atlas, uint16_t source_cell, uint16_t target_cell, NativeGlyphMark mark,
                         std::string& error, uint32_t trim_rows = 0);

}  // namespace TessivaneV4
