// The native-text catalogue, the strict UTF-8 decoder, the glyph-code layout and accent composition.
#include "overlay/native_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace TessivaneV4;

namespace {

// Checks the four parts of native text handling by passing in small built inputs and comparing
// both results and exact error messages. Helper functions assemble catalogue JSON, a
// letter-to-code map and a tiny font atlas, and tables of bad inputs then change one thing at a
// time. Failure tests fill the output first, or copy it, so they can tell whether a refused call
// cleared it or left it untouched. The wording of the errors is therefore part of what these tests
// fix.
const std::string kDigest(64, 'a');

// Joins raw strings without escaping, so callers can insert broken entries, such as a bare number,
// directly into the array.
std::string catalog(const std::string& language, const std::string& entries) {
  return "{\"schema\":1,\"language\":\"" + language + "\",\"entries\":[" + entries + "]}";
}
// The translation is passed as raw JSON with its own quotes, which lets a test supply a number
// instead of a string.
std::string entry(const std::string& id, const std::string& digest = kDigest, const std::string& original = "x",
                  const std::string& translation = "\"y\"") {
  return "{\"id\":\"" + id + "\",\"original\":\"" + original + "\",\"translation\":" + translation +
         ",\"source_sha256\":\"" + digest + "\"}";
}

TEST(NativeTextCatalog, LoadsAndReportsEachError) {
  NativeTextCatalog c;
  std::string error;
  // An empty requested language accepts whatever the catalogue declares, as long as it declares
  // one.
  ASSERT_TRUE(c.load(catalog("de", entry("a") + "," + entry("b")), "", error)) << error;
  EXPECT_EQ(c.size(), 2u);
  ASSERT_NE(c.find("b"), nullptr);
  EXPECT_EQ(c.find("b")->translation, "y");
  EXPECT_EQ(c.find("zz"), nullptr);

  // The last case is only spaces, so it must be stopped by its size before parsing, or it would
  // give a parse error. The bare 7 has no id, which is why its message ends after the colon. The
  // digest ending in a capital A has the right length but is still refused.
  struct Case {
    std::string json, language, error;
  } cases[] = {
      {catalog("de", entry("a")), "fr", "Expected native-text schema 1 and the selected language"},
      {"{\"schema\":2,\"language\":\"fr\",\"entries\":[]}", "", "Expected native-text schema 1 and the selected language"},
      {catalog("", ""), "", "Expected native-text schema 1 and the selected language"},
      {catalog("fr", entry(std::string(161, 'i'))), "fr", "Invalid or duplicate translation ID: " + std::string(161, 'i')},
      {catalog("fr", entry("a") + "," + entry("a")), "fr", "Invalid or duplicate translation ID: a"},
      {catalog("fr", entry("a", kDigest, "x", "3")), "fr", "Invalid or duplicate translation ID: a"},
      {catalog("fr", entry("a", kDigest, "")), "fr", "Invalid or duplicate translation ID: a"},
      {catalog("fr", "7"), "fr", "Invalid or duplicate translation ID: "},
      {catalog("fr", entry("a", std::string(63, 'a') + "A")), "fr", "Missing source SHA-256: a"},
      {catalog("fr", entry("a", kDigest, "x\\u0000")), "fr", "a: Invalid UTF-8 text"},
      {std::string(8 * 1024 * 1024 + 1, ' '), "", "Translation catalog exceeds 8 MiB"},
  };
  for (const Case& k : cases) {
    // Loads a good entry first, so that a size of 0 afterwards proves the failed load cleared it.
    ASSERT_TRUE(c.load(catalog("de", entry("a")), "", error));
    EXPECT_FALSE(c.load(k.json, k.language, error)) << k.error;
    EXPECT_EQ(error, k.error);
    EXPECT_EQ(c.size(), 0u) << "a failed load leaves the catalogue empty";
  }
  EXPECT_FALSE(c.load("{\"schema\":", "", error));
  // The rest of this message comes from the JSON parser, so only a fragment is compared.
  EXPECT_NE(error.find("parse error"), std::string::npos) << error;
}

// Reference encoder: the textbook form of every scalar value.
std::string encode(uint32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | c >> 6);
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // For U+20AC the lead byte is 0xE0 | 2 = 0xE2, and the two groups of six bits below it give
    // 0x82 and 0xAC.
    s += static_cast<char>(0xE0 | c >> 12);
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | c >> 18);
    s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

TEST(NativeTextUtf8, EveryScalarRoundTripsAndBadFormsFail) {
  std::vector<uint32_t> out;
  std::string error;
  // Starts at 1 because the decoder refuses zero, and skips the surrogates because they are not
  // scalar values.
  for (uint32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (!native_text_utf8(encode(c), out, error) || out.size() != 1 || out[0] != c) FAIL() << std::hex << c << error;
  }
  // Overlong forms fail at different points: C0 is refused as a lead byte, while E0 80 80 is
  // decoded first and then refused as a scalar. ED A0 80 decodes to the surrogate D800, and F4 90
  // 80 80 to 110000, one past the last code point. The string with a zero byte needs its explicit
  // length, or it would end after the a.
  struct Case {
    std::string bytes, error;
  } cases[] = {
      {"\xC0\xAF", "Invalid UTF-8 text"},         {std::string("a\0b", 3), "Invalid UTF-8 text"},
      {"\x80", "Invalid UTF-8 text"},             {"\xF5\x80\x80\x80", "Invalid UTF-8 text"},
      {"\xE2\x82", "Truncated UTF-8 text"},       {"\xE2\x41\x41", "Invalid UTF-8 continuation"},
      {"\xED\xA0\x80", "Invalid Unicode scalar"}, {"\xE0\x80\x80", "Invalid Unicode scalar"},
      {"\xF4\x90\x80\x80", "Invalid Unicode scalar"},
  };
  for (const Case& k : cases) {
    // A leftover element shows that failure empties the output.
    out = {1};
    EXPECT_FALSE(native_text_utf8(k.bytes, out, error));
    EXPECT_EQ(error, k.error);
    EXPECT_TRUE(out.empty());
  }
  uint32_t seed = 99;
  for (int round = 0; round < 2000; ++round) {
    std::string s(seed % 17, '\0');
    // A fixed generator gives the same byte strings of 0 to 16 bytes on each run. The result is
    // ignored: the decoder only has to return for arbitrary bytes.
    for (char& ch : s) ch = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    native_text_utf8(s, out, error);
  }
}

// Maps a to z onto 1 to 26. Space is left out because its code comes from the layout.
NativeGlyphMap letters() {
  NativeGlyphMap map;
  for (uint32_t c = 'a'; c <= 'z'; ++c) map[c] = static_cast<uint16_t>(c - 'a' + 1);
  return map;
}

TEST(NativeTextEncode, LaysOutLinesAndPages) {
  // Ten characters per line, two lines per page and 0x40 for a space. Then come the flags for line
  // end, page end and message end, and two values that are set on all codes, together 0x0300.
  const NativeTextLayout layout{10, 2, 0x40, 0x1000, 0x2000, 0x4000, 0x0100, 0x0200};
  std::vector<uint16_t> codes;
  std::string error;
  ASSERT_TRUE(native_text_encode("abcd efgh ijkl", letters(), layout, codes, error)) << error;
  const uint16_t g = 0x0300;
  // "abcd efgh" takes 9 of the 10 columns, so ijkl moves to the next line. The space at the break
  // is dropped and the line flag goes on the h. The final l carries both the message and page
  // flags.
  EXPECT_EQ(codes, (std::vector<uint16_t>{1 | g, 2 | g, 3 | g, 4 | g, 0x40 | g, 5 | g, 6 | g, 7 | g,
                                          static_cast<uint16_t>(8 | g | 0x1000), 9 | g, 10 | g, 11 | g,
                                          static_cast<uint16_t>(12 | g | 0x4000 | 0x2000)}));
  // The second newline fills the page.
  ASSERT_TRUE(native_text_encode("a\nb\nc\fd", letters(), layout, codes, error)) << error;
  // A break produces no code of its own; it marks the letter before it. The form feed ends the
  // page after c although that page has only one line.
  EXPECT_EQ(codes, (std::vector<uint16_t>{1 | g | 0x1000, 2 | g | 0x2000, 3 | g | 0x2000, 4 | g | 0x6000}));

  // The last case is too long for both the line and the buffer, and the line width error is the
  // one reported.
  struct Case {
    std::string text;
    NativeTextLayout layout;
    std::string error;
  } cases[] = {
      {"a", {0, 1, 0, 0, 0, 0, 0, 0}, "Invalid native text layout"},
      {"a", {10, 129, 0, 0, 0, 0, 0, 0}, "Invalid native text layout"},
      {"", layout, "Empty translated message"},
      {"ab\n\ncd", layout, "Empty translated line/page"},
      {"\nab", layout, "Empty translated line/page"},
      {"ab\n", layout, "Translation ends with an empty line/page"},
      {"ab abcdefghijk", layout, "A translated word exceeds the native line width"},
      {"abcdefghijk", layout, "A translated word exceeds the native line width"},
      {"ab!", layout, "Unsupported native glyph U+0021"},
      {"ab\xC0\xAF", layout, "Invalid UTF-8 text"},
      {std::string(32769, 'a'), {1, 128, 0, 0, 0, 0, 0, 0}, "A translated word exceeds the native line width"},
  };
  for (const Case& k : cases) {
    codes = {7};
    EXPECT_FALSE(native_text_encode(k.text, letters(), k.layout, codes, error)) << k.error;
    EXPECT_EQ(error, k.error);
    EXPECT_TRUE(codes.empty());
  }
  // 32,768 codes fit; one more does not.
  const NativeTextLayout wide{1, 128, 0, 0, 0, 0, 0, 0};
  std::string text;
  // One letter per line fills the buffer with 32,768 codes from 65,535 characters, since newlines
  // add no codes.
  for (int i = 0; i < 32768; ++i) text += i ? "\na" : "a";
  EXPECT_TRUE(native_text_encode(text, letters(), wide, codes, error)) << error;
  EXPECT_EQ(codes.size(), 32768u);
  EXPECT_FALSE(native_text_encode(text + "\na", letters(), wide, codes, error));
  EXPECT_EQ(error, "Translated message exceeds native buffer limit");
}

// An 8 x 12 cell atlas of two columns and one row.
NativeFontAtlas atlas() {
  // Two pixels share a byte, so the buffer is 16 * 12 / 2 = 96 bytes, all zero and therefore
  // blank.
  NativeFontAtlas a{16, 12, 8, 12, std::vector<uint8_t>(16 * 12 / 2)};
  return a;
}
// The even pixel is the low half of the byte. Testing x alone is enough because the atlas width is
// even, so each row starts on a whole byte.
uint8_t px(const NativeFontAtlas& a, uint32_t x, uint32_t y) {
  const uint8_t b = a.pixels[(y * a.width + x) / 2];
  return x % 2 ? b >> 4 : b & 0x0F;
}
// Replaces one half of the byte and keeps the neighbouring pixel in the other.
void set(NativeFontAtlas& a, uint32_t x, uint32_t y, uint8_t v) {
  uint8_t& b = a.pixels[(y * a.width + x) / 2];
  b = x % 2 ? static_cast<uint8_t>((b & 0x0F) | v << 4) : static_cast<uint8_t>((b & 0xF0) | v);
}

TEST(NativeFontCompose, AcuteMovesAGlyphInkedAtRowOneDown) {
  NativeFontAtlas a = atlas();
  // Six pixels of colour 5 against one of colour 2 make 5 the colour expected for the mark.
  for (uint32_t y = 1; y <= 6; ++y) set(a, 3, y, 5);  // a bar in colour 5 from row 1
  set(a, 2, 6, 2);
  std::string error;
  ASSERT_TRUE(native_font_compose(a, 0, 1, NativeGlyphMark::acute, error)) << error;
  // The mark needs rows 0 and 1, and row 2 stays empty as a gap. The glyph's top therefore moves
  // from row 1 to row 3, and the bar from rows 1 to 6 to rows 3 to 8.
  for (uint32_t y = 2; y < 12; ++y) EXPECT_EQ(px(a, 8 + 3, y), y >= 3 && y <= 8 ? 5 : 0) << y;
  EXPECT_EQ(px(a, 8 + 2, 8), 2);
  // Marks at rows 0 and 1 around x = 4, in the most frequent colour.
  EXPECT_EQ(px(a, 8 + 4, 0), 5);
  EXPECT_EQ(px(a, 8 + 5, 0), 5);
  EXPECT_EQ(px(a, 8 + 3, 1), 5);
  EXPECT_EQ(px(a, 8 + 4, 1), 5);
  EXPECT_EQ(px(a, 8 + 5, 1), 0);
  // The target is now occupied.
  EXPECT_FALSE(native_font_compose(a, 0, 1, NativeGlyphMark::grave, error));
  EXPECT_EQ(error, "Destination glyph cell is occupied");
}

TEST(NativeFontCompose, RefusalsLeaveTheAtlasUntouched) {
  std::string error;
  NativeFontAtlas inked = atlas();
  set(inked, 3, 11, 1);
  NativeFontAtlas tall = inked;  // ink from the top row to the bottom one
  set(tall, 3, 0, 1);
  NativeFontAtlas bad = atlas();
  bad.pixels.pop_back();
  // The buffer of 90 bytes matches 15 x 12 and the cells divide the width evenly, yet the atlas is
  // refused.
  NativeFontAtlas odd{15, 12, 5, 12, std::vector<uint8_t>(15 * 12 / 2)};
  NativeFontAtlas small{12, 10, 6, 10, std::vector<uint8_t>(60)};
  set(small, 2, 5, 1);
  // The cell errors cover a target past the last cell, a target equal to the source, and a trim as
  // high as the cell. The single pixel in the bottom row leaves headroom for an accent but no room
  // for a cedilla.
  struct Case {
    NativeFontAtlas atlas;
    uint16_t from, to;
    NativeGlyphMark mark;
    uint32_t trim;
    std::string error;
  } cases[] = {
      {bad, 0, 1, NativeGlyphMark::acute, 0, "Invalid native font atlas"},
      {odd, 0, 1, NativeGlyphMark::acute, 0, "Invalid native font atlas"},
      {inked, 0, 2, NativeGlyphMark::acute, 0, "Glyph cell outside native atlas"},
      {inked, 0, 0, NativeGlyphMark::acute, 0, "Glyph cell outside native atlas"},
      {inked, 0, 1, NativeGlyphMark::acute, 12, "Glyph cell outside native atlas"},
      {atlas(), 0, 1, NativeGlyphMark::acute, 0, "Source font glyph is blank"},
      {tall, 0, 1, NativeGlyphMark::acute, 0, "No native-font headroom for accent"},
      {inked, 0, 1, NativeGlyphMark::cedilla, 0, "No native-font room for cedilla"},
      {small, 0, 1, NativeGlyphMark::tilde, 0, "Native cell too small for an accent"},
  };
  for (Case& k : cases) {
    // Kept to prove that a refusal wrote nothing, not even part of the target cell.
    const std::vector<uint8_t> before = k.atlas.pixels;
    EXPECT_FALSE(native_font_compose(k.atlas, k.from, k.to, k.mark, error, k.trim)) << k.error;
    EXPECT_EQ(error, k.error);
    EXPECT_EQ(k.atlas.pixels, before);
  }
  // Trimming the top rows away leaves a blank glyph.
  NativeFontAtlas top = atlas();
  set(top, 3, 0, 1);
  // The only ink is in row 0, so a trim of 1 removes the whole glyph.
  EXPECT_FALSE(native_font_compose(top, 0, 1, NativeGlyphMark::inverted, error, 1));
  EXPECT_EQ(error, "Source font glyph is blank");
  // Inverted turns the cell half a turn.
  EXPECT_TRUE(native_font_compose(top, 0, 1, NativeGlyphMark::inverted, error)) << error;
  // Half a turn in an 8 x 12 cell sends (3, 0) to (7 - 3, 11 - 0) = (4, 11). The target was still
  // free, since the refused call above had not written to it.
  EXPECT_EQ(px(top, 8 + 4, 11), 1);
}

}  // namespace
