/*
 * Checks the launcher's CRC-32, SHA-256 and SHA-1 routines against fixed expected values. SHA-1
 * gets the closest look: one test hashes whole buffers around the padding limits, another feeds
 * the same data through init, update and final in pieces and compares with the one-shot digest.
 * The tests share no state.
 */
#include "launcher/launcher_hashes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/sha1.h"

namespace {

std::string sha1_text(const std::string& bytes) {
  uint8_t d[20];
  // Two hex digits for each of the 20 digest bytes plus the terminator, which the conversion to
  // std::string on return relies on.
  char hex[41];
  kesh_sha1_compute(bytes.data(), bytes.size(), d);
  kesh_sha1_hex(d, hex);
  return hex;
}

}  // namespace

TEST(LauncherHashes, Crc32OfKnownBuffers) {
  EXPECT_EQ(kesh_crc32_compute("abc", 3), 0x352441C2u);
  EXPECT_EQ(kesh_crc32_compute("", 0), 0u);
  uint8_t digest[32];
  kesh_sha256_compute("abc", 3, digest);
  EXPECT_EQ(digest[0], 0xBA);
  EXPECT_EQ(digest[31], 0xAD);
}

// Tails of 55 and fewer bytes pad into one block, longer ones into two.
TEST(LauncherHashes, Sha1StandardVectorsAndPaddingLengths) {
  // Padding adds a 0x80 byte and an 8-byte length, so 55 + 9 = 64 just fills a block, while 56
  // spills into a second.
  const struct {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(57, 'a'), "f08f24908d682555111be7ff6f004e78283d989a"},
      {std::string(58, 'a'), "5ee0f8895f4e1aae6a6661de5c432e34188a5a2d"},
      {std::string(59, 'a'), "dbc8b8f59ff85a2b1448ed873484b14bf0507246"},
      {std::string(60, 'a'), "13d956033d9af449bfe2c4ef78c17c20469c4bf1"},
      {std::string(61, 'a'), "aeab141db28af3353283b5ccb2a322df0b9b5f56"},
      {std::string(62, 'a'), "67b4b3923fa178d788a9611b76446c96431071f2"},
      {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha1_text(c.input), c.hex) << c.input.size() << " bytes";
}

// The ROM check hashes a file in blocks: any split gives the one-shot digest.
TEST(LauncherHashes, Sha1InPiecesMatchesOneShot) {
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  uint8_t whole[20];
  kesh_sha1_compute(data.data(), data.size(), whole);
  // Sizes 63 and 65 shift against the 64-byte block on every call, and 333 spans several blocks at
  // once; its last update carries 1 byte (1000 - 3 * 333).
  for (const size_t piece : {1u, 7u, 63u, 64u, 65u, 333u}) {
    LauncherSha1Context ctx;
    launcher_sha1_init(&ctx);
    for (size_t at = 0; at < data.size(); at += piece)
      launcher_sha1_update(&ctx, data.data() + at, std::min(piece, data.size() - at));
    uint8_t parts[20];
    launcher_sha1_final(&ctx, parts);
    EXPECT_EQ(std::string(parts, parts + 20), std::string(whole, whole + 20)) << piece;
  }
}
