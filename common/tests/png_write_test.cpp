/*
 * Checks the PNG encoder at three levels: the exact bytes of a tiny image, the block layout of
 * larger ones, and a round trip through stb_image. Helpers walk the chunks to the IDAT payload and
 * then walk the deflate blocks inside it, so layout errors show up separately from decoding
 * errors. The last test writes real files in a temporary directory and compares them with the
 * in-memory encoding.
 */
#include "common/png_write.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

namespace {

// Reads a big-endian 32-bit number. The casts through uint8_t matter where char is signed: a byte
// such as 0xFF would otherwise widen to a negative value and spoil the upper bits. The caller must
// make sure that four bytes are there.
uint32_t be32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint8_t(s[at + 3]);
}

// The IDAT payload (the zlib stream) of an encoded file.
std::string idat_of(const std::string& png) {
  // The chunks start after the 8-byte PNG signature.
  size_t at = 8;
  while (at + 8 <= png.size()) {
    const uint32_t len = be32(png, at);
    if (png.compare(at + 4, 4, "IDAT") == 0) return png.substr(at + 8, len);
    // A chunk is 4 bytes of length, 4 of type, the payload and 4 of CRC, so 12 bytes come on top
    // of the payload length.
    at += 12 + len;
  }
  return {};
}

// Lengths of the stored deflate blocks and whether each one is final.
std::vector<std::pair<uint32_t, int>> stored_blocks(const std::string& z) {
  std::vector<std::pair<uint32_t, int>> blocks;
  // Skips the two-byte zlib header.
  size_t at = 2;
  while (at + 5 <= z.size()) {
    const uint32_t len = uint8_t(z[at + 1]) | uint32_t(uint8_t(z[at + 2])) << 8;
    const uint32_t nlen = uint8_t(z[at + 3]) | uint32_t(uint8_t(z[at + 4])) << 8;
    // A stored block carries its length twice, the second time with the bits inverted, so the XOR
    // of the two must be 0xFFFF.
    EXPECT_EQ(len ^ 0xFFFFu, nlen);
    blocks.emplace_back(len, z[at]);
    // The final block ends the walk here, before the Adler-32 trailer could be taken for another
    // block header.
    if (z[at] == 1) break;
    at += 5 + len;
  }
  return blocks;
}

// Fills w * h RGB pixels with values that wrap at 256. The i / 3 term shifts the sequence from
// pixel to pixel, so swapped channels or shifted rows do not compare equal.
std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7 + i / 3);
  return rgb;
}

TEST(PngWrite, TwoByOneHasTheExactStoredStream) {
  const uint8_t rgb[6] = {1, 2, 3, 250, 251, 252};
  std::string png;
  ASSERT_TRUE(png_encode_channels(rgb, 2, 1, &png));
  const std::string z = idat_of(png);
  // Zlib header 78 01, then 01 for a final stored block, length 7 as 07 00 and its complement F8
  // FF. The explicit size keeps the 00 byte from ending the string.
  const std::string head("\x78\x01\x01\x07\x00\xF8\xFF", 7);
  ASSERT_EQ(z.substr(0, 7), head);
  // The row starts with filter byte 0, followed by the six colour bytes: 1 + 2 * 3 = 7.
  EXPECT_EQ(z.substr(7, 7), std::string("\0\x01\x02\x03\xFA\xFB\xFC", 7));
  // Adler-32 over the seven row bytes, big-endian.
  uint32_t a = 1, b = 0;
  for (char c : z.substr(7, 7)) a = (a + uint8_t(c)) % 65521, b = (b + a) % 65521;
  // The checksum sits at 2 + 5 + 7 = 14, and its four bytes bring the stream to 18.
  EXPECT_EQ(be32(z, 14), b << 16 | a);
  EXPECT_EQ(z.size(), 18u);
}

TEST(PngWrite, BlocksSplitAtTheStoredLimit) {
  struct Case {
    uint32_t w, h;
    size_t blocks;
    uint32_t last;
  };
  // A row takes 1 + 3 * w bytes. For 200x200 that is 200 * 601 = 120200, one full block of 65535
  // and a last one of 54665. For 640x480 it is 480 * 1921 = 922080, which is 14 full blocks and
  // 4590 bytes.
  for (const Case& c : {Case{200, 200, 2, 54665}, Case{640, 480, 15, 922080 - 14 * 65535}}) {
    const std::vector<uint8_t> rgb = pattern(c.w, c.h);
    std::string png;
    ASSERT_TRUE(png_encode_channels(rgb.data(), c.w, c.h, &png));
    const auto blocks = stored_blocks(idat_of(png));
    ASSERT_EQ(blocks.size(), c.blocks) << c.w;
    for (size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_EQ(blocks[i], std::make_pair(65535u, 0));
    EXPECT_EQ(blocks.back(), std::make_pair(c.last, 1));
  }
}

TEST(PngWrite, AnyDecoderReadsItBack) {
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1, 1}, {3, 5}, {320, 240}}) {
    const std::vector<uint8_t> rgb = pattern(w, h);
    std::string png;
    ASSERT_TRUE(png_encode_channels(rgb.data(), w, h, &png));
    int dw = 0, dh = 0, n = 0;
    uint8_t* back = stbi_load_from_memory(reinterpret_cast<const uint8_t*>(png.data()), int(png.size()), &dw, &dh, &n, 3);
    ASSERT_NE(back, nullptr) << stbi_failure_reason();
    EXPECT_EQ(dw, int(w));
    EXPECT_EQ(dh, int(h));
    EXPECT_EQ(0, std::memcmp(back, rgb.data(), rgb.size()));
    stbi_image_free(back);
  }
  std::string none;
  // An image without pixels is refused rather than encoded as an empty file.
  EXPECT_FALSE(png_encode_channels(nullptr, 0, 0, &none));
}

TEST(PngWrite, RgbaKeepsItsAlphaAndOtherChannelCountsAreRefused) {
  std::vector<uint8_t> rgba(7 * 3 * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 37 + 11);
  std::string png;
  ASSERT_TRUE(png_encode_channels(rgba.data(), 7, 3, &png, 4));
  // Offset 25 is 8 signature bytes, 8 of chunk length and type, 4 of width, 4 of height and 1 of
  // bit depth.
  EXPECT_EQ(png[25], 6);  // IHDR colour type: RGBA
  int dw = 0, dh = 0, n = 0;
  uint8_t* back = stbi_load_from_memory(reinterpret_cast<const uint8_t*>(png.data()), int(png.size()), &dw, &dh, &n, 4);
  ASSERT_NE(back, nullptr) << stbi_failure_reason();
  EXPECT_EQ(n, 4);
  EXPECT_EQ(0, std::memcmp(back, rgba.data(), rgba.size()));
  stbi_image_free(back);
  for (int channels : {0, 1, 2, 5}) EXPECT_FALSE(png_encode_channels(rgba.data(), 7, 3, &png, channels)) << channels;
}

TEST(PngWrite, StreamAndPublish) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("png_write_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<uint8_t> rgb = pattern(4, 4);
  std::string expected;
  ASSERT_TRUE(png_encode_channels(rgb.data(), 4, 4, &expected));

  std::FILE* f = std::fopen((dir / "s.png").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(png_write_channels(f, rgb.data(), 4, 4, 3), 1);
  std::fclose(f);
  std::FILE* ro = std::fopen((dir / "s.png").c_str(), "rb");
  EXPECT_EQ(png_write_channels(ro, rgb.data(), 4, 4, 3), 0);  // a stream that refuses writes
  std::fclose(ro);

  // A symlink at the path is replaced, the file it pointed to is untouched.
  std::ofstream(dir / "victim") << "keep";
  std::filesystem::create_symlink(dir / "victim", dir / "shot.png");
  std::string error;
  ASSERT_TRUE(png_publish_channels((dir / "shot.png").string(), rgb.data(), 4, 4, &error)) << error;
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "shot.png"));
  std::ifstream victim(dir / "victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep");
  std::ifstream shot(dir / "shot.png", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(shot), {}), expected);
  // Publishing does not create a missing parent directory; it reports failure.
  EXPECT_FALSE(png_publish_channels((dir / "missing" / "x.png").string(), rgb.data(), 4, 4, &error));
  std::filesystem::remove_all(dir);
}

}  // namespace
