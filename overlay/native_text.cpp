// Native text catalogue, strict UTF-8, glyph-code layout and accent composition.
#include "overlay/native_text.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace TessivaneV4 {

namespace {

constexpr size_t kCatalogLimit = 8u * 1024 * 1024;
// Counted in 16-bit codes, so one encoded message takes at most 64 KiB.
constexpr size_t kCodeLimit = 32768;
constexpr size_t kIdLimit = 160;

// Tests the form alone: exactly 64 characters from 0-9 and a-f, so an upper-case digest is
// refused.
bool lower_hex_digest(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A missing key and a value of another type both give an empty string, which is why load() looks
// at "translation" a second time to accept one that is really empty.
std::string string_field(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Entries collect in a local map that replaces entries_ only after the last one has passed. Since
// entries_ is cleared first, one bad entry refuses the whole catalogue.
bool NativeTextCatalog::load(const std::string& json, const std::string& language, std::string& error) {
  error.clear();
  entries_.clear();
  if (json.size() > kCatalogLimit) {
    error = "Translation catalog exceeds 8 MiB";
    return false;
  }
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    error = e.what();
    return false;
  }
  // A root that is not an object yields end() for all three, and the tests below check for end()
  // before reading through an iterator.
  const auto schema = root.is_object() ? root.find("schema") : root.end();
  const auto lang = root.is_object() ? root.find("language") : root.end();
  const auto list = root.is_object() ? root.find("entries") : root.end();
  const bool schema_ok = schema != root.end() && schema->is_number() && schema->get<double>() == 1.0;
  const bool lang_ok = lang != root.end() && lang->is_string() && !lang->get<std::string>().empty() &&
                       (language.empty() || lang->get<std::string>() == language);
  if (!root.is_object() || !schema_ok || !lang_ok || list == root.end() || !list->is_array()) {
    error = "Expected native-text schema 1 and the selected language";
    return false;
  }
  std::map<std::string, NativeTextEntry> loaded;
  for (const nlohmann::json& item : *list) {
    NativeTextEntry e;
    bool translation_is_string = false;
    if (item.is_object()) {
      e.id = string_field(item, "id");
      e.original = string_field(item, "original");
      e.translation = string_field(item, "translation");
      e.source_sha256 = string_field(item, "source_sha256");
      const auto t = item.find("translation");
      translation_is_string = t != item.end() && t->is_string();
    }
    // The ID limit counts bytes, not characters. The duplicate test looks only at entries already
    // accepted from this same catalogue.
    if (!item.is_object() || e.id.empty() || e.id.size() > kIdLimit || e.original.empty() || !translation_is_string ||
        loaded.count(e.id)) {
      error = "Invalid or duplicate translation ID: " + e.id;
      return false;
    }
    if (!lower_hex_digest(e.source_sha256)) {
      error = "Missing source SHA-256: " + e.id;
      return false;
    }
    // Decoding serves as validation here and the code points are thrown away. An empty translation
    // passes, although native_text_encode() later refuses to encode it.
    std::vector<uint32_t> scratch;
    std::string why;
    if (!native_text_utf8(e.original, scratch, why) || !native_text_utf8(e.translation, scratch, why)) {
      error = e.id + ": " + why;
      return false;
    }
    // The key is a separate copy so that it does not refer into the entry being moved from.
    const std::string id = e.id;
    loaded.emplace(id, std::move(e));
  }
  entries_ = std::move(loaded);
  return true;
}

// The pointer leads into the map, so it is good only until the next load() or the end of the
// catalogue.
const NativeTextEntry* NativeTextCatalog::find(const std::string& id) const {
  const auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

// The lead byte sets the number of continuation bytes, its own payload bits and the smallest value
// that length may carry. C3 A9, for example, starts with 3, then gives 3 << 6 | 0x29 = U+00E9.
bool native_text_utf8(const std::string& text, std::vector<uint32_t>& code_points, std::string& error) {
  error.clear();
  code_points.clear();
  const auto fail = [&](const char* why) {
    error = why;
    code_points.clear();
    return false;
  };
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    size_t extra;
    uint32_t c, min;
    // NUL matches no branch and fails at the end of the chain, as do stray continuation bytes, C0,
    // C1 and anything above F4.
    if (b >= 0x01 && b <= 0x7F) {
      code_points.push_back(b);
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      extra = 1, c = b & 0x1Fu, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2, c = b & 0x0Fu, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3, c = b & 0x07u, min = 0x10000;
    } else {
      return fail("Invalid UTF-8 text");
    }
    // i + extra is the index of the sequence's last byte, so it has to be below n before the loop
    // reads it.
    if (i + extra >= n) return fail("Truncated UTF-8 text");
    for (size_t k = 1; k <= extra; ++k) {
      const uint8_t cont = static_cast<uint8_t>(text[i + k]);
      if (cont < 0x80 || cont > 0xBF) return fail("Invalid UTF-8 continuation");
      c = c << 6 | (cont & 0x3Fu);
    }
    // The byte ranges alone let some bad sequences through: E0 80 80 is below its minimum, ED A0
    // 80 gives the surrogate U+D800, and F4 90 80 80 lies above U+10FFFF.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return fail("Invalid Unicode scalar");
    code_points.push_back(c);
    i += extra + 1;
  }
  return true;
}

// Breaks and the end of the message are not codes of their own but flag bits ORed into the glyph
// before them. This is why an empty line cannot be expressed and is an error. The codes are built
// in a local vector and handed over only on success.
bool native_text_encode(const std::string& text, const NativeGlyphMap& map, const NativeTextLayout& layout,
                        std::vector<uint16_t>& codes, std::string& error) {
  error.clear();
  codes.clear();
  if (layout.line_width == 0 || layout.line_width > 1024 || layout.lines_per_page == 0 || layout.lines_per_page > 128) {
    error = "Invalid native text layout";
    return false;
  }
  std::vector<uint32_t> cps;
  if (!native_text_utf8(text, cps, error)) return false;
  if (cps.empty()) {
    error = "Empty translated message";
    return false;
  }
  std::vector<uint16_t> out;
  const uint16_t glyph_bits = static_cast<uint16_t>(layout.glyph_bits_a | layout.glyph_bits_b);
  uint32_t column = 0, line = 0;
  const auto fail = [&](std::string why) {
    error = std::move(why);
    return false;
  };
  // Ends the current line on the last code; a form feed, or the page's last line, ends the page.
  const auto break_line = [&](bool page) {
    if (page || line + 1 >= layout.lines_per_page) {
      out.back() |= layout.page_break_bits;
      line = 0;
    } else {
      out.back() |= layout.line_break_bits;
      ++line;
    }
    column = 0;
  };
  const auto emit = [&](uint16_t code) {
    if (out.size() >= kCodeLimit) return false;
    out.push_back(code);
    ++column;
    return true;
  };
  for (size_t i = 0; i < cps.size(); ++i) {
    const uint32_t c = cps[i];
    if (c == 0x0A || c == 0x0C) {
      if (out.empty() || column == 0) return fail("Empty translated line/page");
      break_line(c == 0x0C);
    } else if (c == 0x20) {
      // Wrapping is decided at the space, by measuring the word that follows it in code points. A
      // second space right after this one gives a length of 0.
      size_t word = 0;
      for (size_t k = i + 1; k < cps.size() && cps[k] != 0x20 && cps[k] != 0x0A && cps[k] != 0x0C; ++k) ++word;
      if (word > layout.line_width) return fail("A translated word exceeds the native line width");
      // Spaces at the start of a line are dropped.
      if (column == 0) continue;
      // With a width of 10 and column 6, a three-letter word fits (6 + 1 + 3 = 10), but a
      // four-letter word needs 11 and wraps. The space then produces no code, as the break bits on
      // the previous glyph take its place.
      if (column + 1 + word <= layout.line_width) {
        if (!emit(static_cast<uint16_t>(layout.space_code | glyph_bits))) return fail("Translated message exceeds native buffer limit");
      } else {
        break_line(false);
      }
    } else {
      // Words after a space were measured there; this catches an overlong word at the start of the
      // message or straight after a line or form feed.
      if (column >= layout.line_width) return fail("A translated word exceeds the native line width");
      const auto it = map.find(c);
      if (it == map.end()) {
        char name[16];
        std::snprintf(name, sizeof name, "U+%04X", c);
        return fail(std::string("Unsupported native glyph ") + name);
      }
      if (!emit(static_cast<uint16_t>(it->second | glyph_bits))) return fail("Translated message exceeds native buffer limit");
    }
  }
  // A trailing line or form feed leaves column at 0, and the end bits need a glyph on the last
  // line to sit on.
  if (out.empty() || column == 0) return fail("Translation ends with an empty line/page");
  out.back() |= static_cast<uint16_t>(layout.end_bits | layout.page_break_bits);
  codes = std::move(out);
  return true;
}

namespace {

// Taking the nibble from x alone works because native_font_compose() insists on an even width, so
// each row starts on a whole byte.
uint8_t atlas_pixel(const NativeFontAtlas& a, uint32_t x, uint32_t y) {
  const uint8_t b = a.pixels[(static_cast<size_t>(y) * a.width + x) / 2];
  return x % 2 ? b >> 4 : b & 0x0F;
}

// Keeps the neighbouring pixel's nibble; v must be 0..15.
void atlas_set(NativeFontAtlas& a, uint32_t x, uint32_t y, uint8_t v) {
  uint8_t& b = a.pixels[(static_cast<size_t>(y) * a.width + x) / 2];
  b = x % 2 ? static_cast<uint8_t>((b & 0x0F) | v << 4) : static_cast<uint8_t>((b & 0xF0) | v);
}

}  // namespace

// The glyph is worked on in a one-byte-per-pixel copy of the cell, and the atlas is written only
// in the final loop, after the last check that can fail.
bool native_font_compose(NativeFontAtlas& atlas, uint16_t source_cell, uint16_t target_cell, NativeGlyphMark mark,
                         std::string& error, uint32_t trim_rows) {
  error.clear();
  const auto fail = [&](const char* why) {
    error = why;
    return false;
  };
  const uint32_t cw = atlas.cell_w, ch = atlas.cell_h;
  // The zero tests come first because the remainders after them divide by the cell size.
  if (!atlas.width || !atlas.height || !cw || !ch || atlas.width % cw || atlas.width % 2 || atlas.height % ch || cw > 64 ||
      ch > 64 || atlas.pixels.size() != static_cast<size_t>(atlas.width) * atlas.height / 2)
    return fail("Invalid native font atlas");
  const uint32_t columns = atlas.width / cw, cells = columns * (atlas.height / ch);
  if (source_cell >= cells || target_cell >= cells || trim_rows >= ch || source_cell == target_cell)
    return fail("Glyph cell outside native atlas");
  // With 16 columns of 16 by 16 cells, cell 35 is column 3 of row 2, so its corner is at (48, 32).
  const uint32_t sx = source_cell % columns * cw, sy = source_cell / columns * ch;
  const uint32_t tx = target_cell % columns * cw, ty = target_cell / columns * ch;

  std::vector<uint8_t> work(static_cast<size_t>(cw) * ch);
  uint32_t histogram[16] = {};
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x) {
      if (atlas_pixel(atlas, tx + x, ty + y) != 0) return fail("Destination glyph cell is occupied");
      const uint8_t v = atlas_pixel(atlas, sx + x, sy + y);
      work[y * cw + x] = v;
      // Counted before the trim below, so trimmed pixels still have a say in the ink colour.
      ++histogram[v];
    }
  for (uint32_t y = 0; y < trim_rows; ++y) std::fill_n(work.begin() + y * cw, cw, uint8_t{0});
  int top = -1, bottom = -1;
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x)
      if (work[y * cw + x]) {
        if (top < 0) top = static_cast<int>(y);
        bottom = static_cast<int>(y);
      }
  if (top < 0) return fail("Source font glyph is blank");
  // The mark takes the glyph's most frequent non-zero colour index; on a tie the lower index wins.
  uint8_t ink = 1;
  for (uint8_t v = 2; v < 16; ++v)
    if (histogram[v] > histogram[ink]) ink = v;

  const int x = static_cast<int>(cw / 2);
  int t = top, b = bottom;
  const auto put = [&](int px, int py) {
    if (px >= 0 && py >= 0 && px < static_cast<int>(cw) && py < static_cast<int>(ch)) work[py * cw + px] = ink;
  };
  if (mark == NativeGlyphMark::inverted) {
    // Reversing the row-major buffer turns the glyph by 180 degrees, as pixel (x, y) lands on (cw
    // - 1 - x, ch - 1 - y). No extra pixels are drawn.
    std::reverse(work.begin(), work.end());
  } else if (mark == NativeGlyphMark::cedilla) {
    if (cw < 8 || ch < 12 || b + 3 >= static_cast<int>(ch)) return fail("No native-font room for cedilla");
    put(x, b + 1), put(x + 1, b + 2), put(x, b + 3), put(x - 1, b + 3);
  } else {
    if (cw < 8 || ch < 12) return fail("Native cell too small for an accent");
    // Accents fill the rows three and two above the glyph and leave one row blank. A glyph
    // starting higher than row 3 is moved down: with top 1, bottom 12 and height 16 it moves by 2,
    // ends at row 14, and the accent gets rows 0 and 1.
    if (t <= 2) {
      const int down = 3 - t;
      if (b + down >= static_cast<int>(ch)) return fail("No native-font headroom for accent");
      // Source and destination overlap and the data moves towards the end, hence the backward
      // copy. The rows pushed out are blank, as the check above ensures.
      std::move_backward(work.begin(), work.end() - down * cw, work.end());
      std::fill_n(work.begin(), down * cw, uint8_t{0});
      t = 3;
    }
    const int r1 = t - 3, r2 = t - 2;
    switch (mark) {
      case NativeGlyphMark::acute: put(x, r1), put(x + 1, r1), put(x - 1, r2), put(x, r2); break;
      case NativeGlyphMark::grave: put(x - 2, r1), put(x - 1, r1), put(x - 1, r2), put(x, r2); break;
      case NativeGlyphMark::circumflex: put(x, r1), put(x + 1, r1), put(x - 1, r2), put(x + 2, r2); break;
      case NativeGlyphMark::tilde:
        put(x - 1, r1), put(x, r1), put(x + 3, r1), put(x - 2, r2), put(x + 1, r2), put(x + 2, r2);
        break;
      // Only the diaeresis is left here: two dots, each two pixels wide.
      default: put(x - 2, r1), put(x - 1, r1), put(x + 2, r1), put(x + 3, r1); break;
    }
  }
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t xx = 0; xx < cw; ++xx) atlas_set(atlas, tx + xx, ty + y, work[y * cw + xx]);
  return true;
}

}  // namespace TessivaneV4
