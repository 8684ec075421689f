// Replacement image probing and decoding: the limits at their bounds, format by content, and an
// empty result after every failure.
#include <gtest/gtest.h>

#include "textures/tests/texture_fixtures.h"
#include "textures/texture_image.h"

namespace {

// Both the limit on the encoded file and the usual decoded budget: 4096 x 4096 x 4 bytes is
// exactly this.
constexpr uint64_t k64MiB = 64ull << 20;

// Runs each bad input through the probe and the decoder with outputs holding old values, so a row
// also fails if an error leaves something behind.
TEST(TextureImage, EachRefusalHasItsMessage) {
  // Zeros match no signature, so the exact-size buffer must get past the size check and fail on
  // its format instead. That shows the limit is inclusive.
  Bytes huge(k64MiB + 1, 0), exact(k64MiB, 0);
  struct Case {
    const char* name;
    Bytes data;
    // Limit on width x height x 4. A 2 x 2 image needs 16 bytes, so a budget of 15 is one short.
    // Rows with ~0 lift the caller's budget to leave the built-in limits in charge.
    uint64_t budget;
    const char* error;
  } cases[] = {
      {"empty", {}, k64MiB, "texture image is empty"},
      {"one byte over 64 MiB", huge, k64MiB, "texture image exceeds 64 MiB encoded limit"},
      {"exactly 64 MiB passes the size check", exact, k64MiB, "texture image must be PNG, JPEG, or WebP"},
      {"a single FF", {0xFF}, k64MiB, "texture image must be PNG, JPEG, or WebP"},
      {"FF D8 alone is JPEG", {0xFF, 0xD8}, k64MiB, "malformed JPEG texture image header"},
      {"PNG signature and garbage", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3}, k64MiB,
       "malformed PNG texture image header"},
      {"short RIFF WEBP", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B'}, k64MiB,
       "texture image must be PNG, JPEG, or WebP"},
      {"WebP container, bad features", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P', 'X', 'X'}, k64MiB,
       "malformed WebP texture image header"},
      {"animated WebP", fixture_animated_webp(4, 4), k64MiB, "animated WebP texture images are unsupported"},
      {"8193 wide", fixture_png_header(8193, 1), ~0ull, "texture image dimensions exceed 8192 pixels per side"},
      {"4097 x 4096", fixture_png_header(4097, 4096), ~0ull,
       "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
      {"budget 0", fixture_png(2, 2), 0, "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
      {"budget one byte short", fixture_png(2, 2), 15, "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
      {"PNG payload cut", [] {
         Bytes b = fixture_png(8, 8);
         // Takes the 12-byte IEND chunk, the 4-byte CRC of IDAT and the last 4 bytes of its data,
         // so the length IDAT declares reaches beyond the buffer.
         b.resize(b.size() - 20);
         return b;
       }(), k64MiB, "malformed PNG texture image: a chunk runs past the end"},
      {"a Huffman table of 257 codes", [] {
         Bytes b = {0xFF, 0xD8, 0xFF, 0xC4, 0x01, 0x14, 0x00};  // DHT: 2 + 17 + 257 bytes, DC table 0
         Bytes counts(16, 0);
         // 200 codes of 8 bits and 57 of 9 bits. Each count fits its byte; only the sum, 257, is
         // above the 256 symbols a table can hold.
         counts[7] = 200, counts[8] = 57;
         b.insert(b.end(), counts.begin(), counts.end());
         b.insert(b.end(), 257, 0x01);
         b.push_back(0xFF), b.push_back(0xD9);
         return b;
       }(), k64MiB, "malformed JPEG texture image Huffman table"},
      {"a scan naming Huffman tables no segment defined",
       {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00, 0xFF, 0xD9},
       k64MiB, "malformed JPEG texture image Huffman table"},
      {"WebP payload cut", [] {
         Bytes b = fixture_webp(8, 8);
         // The header stays whole, so the failure has to come from the payload and carry that
         // message.
         b.resize(b.size() - 8);
         return b;
       }(), k64MiB, "malformed WebP texture image payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nonzero starting values, here and in the image and error below, make a missing reset
    // visible.
    TextureImageProbe probe{1, 2, 3};
    DecodedTextureImage image;
    image.width = 9, image.rgba.assign(4, 1);
    std::string error = "stale";
    // The result is kept, not asserted: some rows have a good header and fail only in decoding.
    // The decoder then has to set the message checked below.
    const bool probed = texture_image_probe(c.data.data(), c.data.size(), c.budget, &probe, &error);
    EXPECT_FALSE(texture_image_decode(c.data.data(), c.data.size(), c.budget, &image, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(image.width, 0u);
    EXPECT_TRUE(image.rgba.empty());
    if (!probed) {
      // The OR is zero only when all three fields are zero.
      EXPECT_EQ(probe.width | probe.height | probe.format, 0);
    }
  }
}

// 4096 x 4096 and 8192 x 2048 both decode to exactly 64 MiB, so the budget is inclusive, and one
// byte less refuses the square. Headers without pixel data are enough because the probe does not
// decode.
TEST(TextureImage, ProbeAcceptsTheLargestSizesWithinBudget) {
  const Bytes square = fixture_png_header(4096, 4096), wide = fixture_png_header(8192, 2048);
  TextureImageProbe p;
  std::string error;
  EXPECT_TRUE(texture_image_probe(square.data(), square.size(), k64MiB, &p, &error)) << error;
  EXPECT_EQ(p.width, 4096);
  EXPECT_TRUE(texture_image_probe(wide.data(), wide.size(), ~0ull, &p, &error)) << error;
  EXPECT_FALSE(texture_image_probe(square.data(), square.size(), k64MiB - 1, &p, &error));
}

// The stb entry points hold to the same limits, read from the header before anything is decoded.
TEST(TextureImage, StbEntryPointsRefuseOversizedHeadersBeforeDecoding) {
  struct Case {
    const char* name;
    Bytes data;
    // Whether the info call accepts the header. Accepted rows are not loaded in the loop, since
    // the 8192 x 2048 one has no pixel data.
    bool accepted;
  } cases[] = {
      {"8192 x 2048", fixture_png_header(8192, 2048), true},
      {"8193 wide", fixture_png_header(8193, 1), false},
      {"1 x 8193", fixture_png_header(1, 8193), false},
      {"4097 x 4096", fixture_png_header(4097, 4096), false},
      {"30000 x 30000", fixture_png_header(30000, 30000), false},
      {"JPEG with a 257-code Huffman table",
       [] {
         Bytes b = {0xFF, 0xD8, 0xFF, 0xC4, 0x01, 0x14, 0x10};
         Bytes counts(16, 0);
         // 2 codes of 15 bits and 255 of 16 bits make 257. The 0x10 above selects AC table 0,
         // where the decode test uses a DC table.
         counts[15] = 255, counts[14] = 2;
         b.insert(b.end(), counts.begin(), counts.end());
         b.insert(b.end(), 257, 0x02);
         return b;
       }(),
       false},
      {"2 x 2 whole", fixture_png(2, 2), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int w = -1, h = -1;
    EXPECT_EQ(texture_image_stb_info(c.data.data(), c.data.size(), &w, &h), c.accepted);
    if (!c.accepted) {
      // A refusal leaves the caller's width as it was.
      EXPECT_EQ(w, -1);
      EXPECT_EQ(texture_image_stb_load_rgba(c.data.data(), c.data.size(), &w, &h), nullptr);
    }
  }
  const Bytes png = fixture_png(2, 2);
  int w = 0, h = 0;
  uint8_t* px = texture_image_stb_load_rgba(png.data(), png.size(), &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w * h, 4);
  // Pixels from the stb loader go back through its matching free function.
  texture_image_stb_free(px);
}

// Format numbers are 0 for PNG, 1 for JPEG and 2 for WebP. The gradient's green channel grows
// downwards, so a flipped image would show 0 in its last row.
TEST(TextureImage, DecodesEachFormatToRgba8TopRowFirst) {
  struct Case {
    const char* name;
    Bytes data;
    int format;
    bool exact;
  } cases[] = {
      {"PNG", fixture_png(5, 3), 0, true},
      {"JPEG", fixture_jpeg(16, 8), 1, false},
      {"WebP", fixture_webp(5, 3), 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextureImageProbe p;
    DecodedTextureImage image;
    std::string error;
    ASSERT_TRUE(texture_image_probe(c.data.data(), c.data.size(), k64MiB, &p, &error)) << error;
    EXPECT_EQ(p.format, c.format);
    ASSERT_TRUE(texture_image_decode(c.data.data(), c.data.size(), k64MiB, &image, &error)) << error;
    ASSERT_EQ(image.rgba.size(), size_t(p.width) * p.height * 4);
    // For 5 x 3 this is byte (2 x 5 + 1) x 4 = 44, where the gradient holds red 16 and green 32.
    const uint8_t* last = &image.rgba[((size_t(p.height) - 1) * p.width + 1) * 4];  // pixel (1, h - 1)
    EXPECT_EQ(last[3], 255);
    if (c.exact) {
      EXPECT_EQ(last[0], 16);
      EXPECT_EQ(last[1], (p.height - 1) * 16);
    } else {
      // JPEG is lossy, so green may differ by up to 8 from 112, the value of row 7.
      EXPECT_NEAR(last[1], (p.height - 1) * 16, 8);
    }
  }
}

}  // namespace
