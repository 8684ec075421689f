// Replacement names of the XXH3-named layout: the grammar, the validity rules and the round trip.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "textures/xxh_texture_pack.h"

namespace {

// Sixteen hex digits, the full width of a hash field; it serves as texture hash and palette hash
// alike, and substr(1) gives the refused 15-digit hash.
const std::string kH = "0123456789ABCDEF";

// Compares field by field, so a field added to the key must be added here too, or the round trip
// below would not notice its loss.
bool same(const XxhTextureKey& a, const XxhTextureKey& b) {
  return a.texture_hash == b.texture_hash && a.palette_hash == b.palette_hash && a.source_width == b.source_width &&
         a.source_height == b.source_height && a.rect_x == b.rect_x && a.rect_y == b.rect_y &&
         a.rect_width == b.rect_width && a.rect_height == b.rect_height && a.kind == b.kind && a.format == b.format &&
         a.semi_transparent == b.semi_transparent && a.palette_min == b.palette_min && a.palette_max == b.palette_max;
}

// Neighbouring rows mostly differ in one detail, which pins the rule between them: rect x = 2 is
// refused for P4 but accepted for P8. The P8 page rows pair an accepted source width of 128 with a
// refused 64. The last row is 44 + 1 + 149 + 4 = 198 characters long.
TEST(XxhTextureNames, Grammar) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"texupload-P4-" + kH + "-" + kH + "-64x64-0-0-256x64-P0-15", true},
      {"texupload-P4-" + kH + "-" + kH + "-64x64-0-0-256x64-P0-15.png", true},
      {"texupload-P4-" + kH + "-" + kH + "-64x64-0-0-256x64-P0-15.x.PNG", true},   // dotted part dropped
      {"texupload-P4-" + kH + "-" + kH + "-64x64-0-0-256x64-P0-15.png.txt", false},  // last extension counts
      {"texupload-P4-0123456789abcdef-" + kH + "-64x64-0-0-256x64-P0-15", true},    // lower-case hash
      {"texupload-STP8-" + kH + "-" + kH + "-64x64-2-0-8x8-P3-200", true},
      {"texupload-P4-" + kH + "-" + kH + "-64x64-2-0-8x8-P0-15", false},  // rect x not a multiple of 4
      {"texupload-P8-" + kH + "-" + kH + "-64x64-2-0-8x8-P0-15", true},
      {"texupload-P4-" + kH + "-" + kH + "-64x64-0-0-8x8-P0-16", false},  // P4 palette max 16
      {"texupload-P8-" + kH + "-" + kH + "-64x64-0-0-8x8-P3-2", false},   // min above max
      {"texupload-ST-" + kH + "-" + kH + "-64x64-0-0-8x8-P0-1", false},
      {"texupload-stP4-" + kH + "-" + kH + "-64x64-0-0-8x8-P0-1", false},
      {"texupload-P16-" + kH + "-64x64-0-0-8x8", false},
      {"texpage-P8-" + kH + "-" + kH + "-128x256-0-0-256x256-P0-255", true},
      {"texpage-P8-" + kH + "-" + kH + "-64x256-0-0-64x64-P0-255", false},
      {"texpage-C16-" + kH + "-256x256-10-20-30x40", true},
      {"texpage-C16-" + kH + "-" + kH + "-256x256-10-20-30x40-P0-0", false},  // C16 with ten fields
      {"texupload-P4-" + kH + "-64x64-0-0-8x8", false},                        // P4 with seven
      {"texupload-C16-" + kH + "-64X64-0-0-8x8", false},                       // upper-case X
      {"texupload-C16-" + kH + "-64x64-0-0-0x8", false},
      {"texupload-C16-" + kH.substr(1) + "-64x64-0-0-8x8", false},  // 15 digits
      {"texupload-C16-" + kH + "-64x64-+1-0-8x8", false},
      {"texupload-C16-" + kH + "-64x64--0-8x8", false},
      {"vram-write-C16-" + kH + "-64x64-0-0-8x8", false},
      {"sub/texupload-C16-" + kH + "-64x64-0-0-8x8", false},
      {"texupload-C16-" + kH + "-64x64-0-0-8x8." + std::string(192 - 43, 'a') + ".png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XxhTextureKey key{};
    // Just the return value is checked here; the parsed fields are compared in the round trip
    // test.
    EXPECT_EQ(xxh_texture_parse_name(c.name.c_str(), &key), c.valid ? 1 : 0);
  }
}

TEST(XxhTextureNames, LengthBoundIs192) {
  const std::string base = "texupload-C16-" + kH + "-64x64-0-0-8x8";
  // The base is 44 characters, so the filler is 192 - 44 - 5 = 143, the 5 being the dot and
  // ".png".
  const std::string at = base + "." + std::string(192 - base.size() - 5, 'a') + ".png";
  ASSERT_EQ(at.size(), 192u);
  XxhTextureKey key;
  EXPECT_EQ(xxh_texture_parse_name(at.c_str(), &key), 1);
  EXPECT_EQ(xxh_texture_parse_name(("a" + at).c_str(), &key), 0);
}

TEST(XxhTextureNames, ParseOfFormatIsTheKeyAndShortBuffersFail) {
  int checked = 0;
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 4000; ++i) {
    // A linear congruential step that wraps modulo 2^64; the fixed seed gives the same 4000 keys
    // on each run.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // Zeroing matters for format 2: its name carries no palette fields, so they must already equal
    // what the parser leaves in a zeroed key.
    XxhTextureKey k{};
    k.kind = seed >> 63;
    k.format = uint8_t((seed >> 40) % 3);
    k.semi_transparent = (seed >> 20) & 1;
    // Texels per 16-bit VRAM word: 4, 2 or 1. A page 256 texels wide is therefore 64, 128 or 256
    // words wide.
    const int scale = k.format == 0 ? 4 : k.format == 1 ? 2 : 1;
    k.texture_hash = seed;
    k.source_width = k.kind ? uint16_t(256 / scale) : uint16_t(1 + (seed >> 8) % 1024);
    k.source_height = k.kind ? 256 : uint16_t(1 + (seed >> 18) % 512);
    // Multiplying by the scale keeps x on a word boundary, as the grammar demands; for format 0
    // the largest x is 7 * 4 = 28.
    k.rect_x = uint16_t(((seed >> 28) % 8) * scale);
    k.rect_y = uint16_t((seed >> 31) % 8);
    k.rect_width = uint16_t(scale * (1 + (seed >> 34) % 16));
    k.rect_height = uint16_t(1 + (seed >> 38) % 16);
    if (k.format < 2) {
      k.palette_hash = ~seed;
      // The minimum is at most 7 and the maximum at most 7 + 7 = 14, so the range is ordered and
      // stays within P4's limit of 15.
      k.palette_min = uint8_t((seed >> 44) % 8);
      k.palette_max = uint8_t(k.palette_min + (seed >> 48) % 8);
    }
    char name[192];
    if (!xxh_texture_format_name(&k, name, sizeof name)) continue;
    ++checked;
    XxhTextureKey back{};
    ASSERT_EQ(xxh_texture_parse_name(name, &back), 1) << name;
    ASSERT_TRUE(same(back, k)) << name;
    const size_t len = std::strlen(name);
    EXPECT_EQ(xxh_texture_format_name(&k, name, len + 1), 1);
    // A buffer of len bytes lacks room for the terminator: the call fails, yet leaves a terminated
    // name one character short.
    EXPECT_EQ(xxh_texture_format_name(&k, name, len), 0);
    EXPECT_EQ(std::strlen(name), len - 1);
  }
  // Refused keys are skipped above, so without this count a formatter that refused everything
  // would pass.
  EXPECT_GT(checked, 1000);
}

}  // namespace
