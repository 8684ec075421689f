// The PNG encoder: exact bytes of a tiny image, the stored-block split, and round trips through an
// independent decoder and zlib.
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "common/png_write.h"

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The IDAT chunk's data.
std::vector<uint8_t> idat_of(const std::vector<uint8_t>& png) {
  size_t at = 8;
  while (at + 12 <= png.size()) {
    const uint32_t len = be32(&png[at]);
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) return {png.begin() + at + 8, png.begin() + at + 8 + len};
    at += 12 + len;
  }
  return {};
}

TEST(PngWrite, TwoByOneIsByteExact) {
  const uint8_t rgb[6] = {0xFF, 0x00, 0x80, 0x01, 0x02, 0x03};
  std::vector<uint8_t> png;
  ASSERT_TRUE(png_encode_rgb(rgb, 2, 1, &png));
  const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_EQ(std::memcmp(png.data(), signature, 8), 0);
  const uint8_t ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 2, 0, 0, 0, 1, 8, 2, 0, 0, 0};
  EXPECT_EQ(std::memcmp(png.data() + 8, ihdr, sizeof ihdr), 0);
  EXPECT_EQ(be32(png.data() + 8 + 21), crc32(0, png.data() + 12, 17));
  const uint8_t rows[7] = {0, 0xFF, 0x00, 0x80, 0x01, 0x02, 0x03};
  std::vector<uint8_t> expected = {0x78, 0x01, 0x01, 0x07, 0x00, 0xF8, 0xFF};
  expected.insert(expected.end(), rows, rows + 7);
  const uint32_t adler = adler32(1, rows, 7);
  for (int s = 24; s >= 0; s -= 8) expected.push_back(static_cast<uint8_t>(adler >> s));
  EXPECT_EQ(idat_of(png), expected);
  const uint8_t iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  ASSERT_GE(png.size(), sizeof iend);
  EXPECT_EQ(std::memcmp(png.data() + png.size() - 12, iend, 12), 0);
}

TEST(PngWrite, StoredBlocksSplitAt65535) {
  std::vector<uint8_t> rgb(200 * 200 * 3, 0x5A);
  std::vector<uint8_t> png;
  ASSERT_TRUE(png_encode_rgb(rgb.data(), 200, 200, &png));
  const std::vector<uint8_t> z = idat_of(png);
  ASSERT_EQ(z.size(), 2u + 5 + 65535 + 5 + 54665 + 4);
  EXPECT_EQ(z[2], 0);  // not final
  EXPECT_EQ(z[3] | z[4] << 8, 65535);
  EXPECT_EQ((z[5] | z[6] << 8), 0);
  const size_t second = 2 + 5 + 65535;
  EXPECT_EQ(z[second], 1);  // final
  EXPECT_EQ(z[second + 1] | z[second + 2] << 8, 54665);
  EXPECT_EQ(z[second + 3] | z[second + 4] << 8, 54665 ^ 0xFFFF);
}

TEST(PngWrite, RandomSizesDecodeExactly) {
  std::mt19937 rng(7);
  for (int round = 0; round < 12; ++round) {
    const int w = 1 + static_cast<int>(rng() % 300), h = 1 + static_cast<int>(rng() % 300);
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (auto& b : rgb) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> png;
    ASSERT_TRUE(png_encode_rgb(rgb.data(), w, h, &png));
    int dw = 0, dh = 0, channels = 0;
    stbi_uc* decoded = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &dw, &dh, &channels, 3);
    ASSERT_NE(decoded, nullptr) << w << "x" << h << ": " << stbi_failure_reason();
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    EXPECT_EQ(std::memcmp(decoded, rgb.data(), rgb.size()), 0) << w << "x" << h;
    stbi_image_free(decoded);
    // zlib itself accepts the stream and its checksum.
    const std::vector<uint8_t> z = idat_of(png);
    std::vector<uint8_t> raw(static_cast<size_t>(1 + 3 * w) * h + 1);
    uLongf raw_len = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &raw_len, z.data(), z.size()), Z_OK);
    EXPECT_EQ(raw_len, static_cast<uLongf>(1 + 3 * w) * h);
  }
}

TEST(PngWrite, RefusalsAndStreams) {
  std::vector<uint8_t> png{1, 2, 3};
  const uint8_t px[3] = {1, 2, 3};
  EXPECT_FALSE(png_encode_rgb(px, 0, 1, &png));
  EXPECT_TRUE(png.empty());
  EXPECT_FALSE(png_encode_rgb(px, 1, -1, &png));
  EXPECT_FALSE(png_encode_rgb(nullptr, 1, 1, &png));
  EXPECT_EQ(png_write_channels(nullptr, px, 1, 1), 0);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(png_write_channels(f, px, 1, 1), 1);
  std::vector<uint8_t> direct;
  ASSERT_TRUE(png_encode_rgb(px, 1, 1, &direct));
  EXPECT_EQ(static_cast<size_t>(std::ftell(f)), direct.size());
  std::fclose(f);
  // A stream that cannot take the bytes is an error.
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full) {
    EXPECT_EQ(png_write_channels(full, px, 1, 1), 0);
    std::fclose(full);
  }
}

}  // namespace
