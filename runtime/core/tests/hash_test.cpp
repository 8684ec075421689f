/*
 * Checks the CRC-32 and SHA-256 routines against known results and against a second route to the
 * same answer. CRCs are compared with a bit-at-a-time loop and with the same data fed in two
 * pieces; SHA-256 digests of pieces and of a file are compared with the digest of the whole
 * buffer. The larger inputs are pseudo-random bytes from fixed seeds, so a failure repeats. The
 * file cases work in a temporary directory that their fixture creates and removes.
 */
#include "common/crc32.h"
#include "runtime/core/psx_sha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Puts the high half of each byte first, as digests are written: 0xBA gives "ba".
std::string hex(const uint8_t* d, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

// Bitwise reference, independent of the table construction.
uint32_t crc32_bitwise(const uint8_t* p, size_t n) {
  // Starting from all ones and inverting at the end makes the empty input give 0, as crc32_compute
  // does.
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on each platform.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_compute("", 0), 0u);
  EXPECT_EQ(crc32_compute("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
  // The raw update neither inverts on entry nor on exit.
  EXPECT_EQ(crc32_update(0, "", 0), 0u);
  EXPECT_EQ(crc32_update(0xFFFFFFFFu, "123456789", 9), ~0xCBF43926u);
}

TEST(Crc32, MatchesBitwiseAtEveryLengthAndAlignment) {
  auto data = random_bytes(700, 1);
  // Lengths step by 7, which shares no factor with 8, so they run through each remainder modulo 8
  // at each of the eight offsets.
  for (size_t offset = 0; offset < 8; ++offset)
    for (size_t len = 0; len + offset <= data.size(); len += 7)
      ASSERT_EQ(crc32_compute(data.data() + offset, len), crc32_bitwise(data.data() + offset, len))
          << "offset " << offset << " len " << len;
}

TEST(Crc32, ChainedPiecesEqualTheWhole) {
  auto data = random_bytes(4099, 2);
  uint32_t whole = crc32_update(0x12345678u, data.data(), data.size());
  // Splits at 0 and at the full size make one piece empty, which must leave the running value
  // unchanged.
  for (size_t split : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(2049), data.size()}) {
    uint32_t c = crc32_update(0x12345678u, data.data(), split);
    c = crc32_update(c, data.data() + split, data.size() - split);
    EXPECT_EQ(c, whole) << "split at " << split;
  }
}

struct ShaCase {
  std::string input;
  const char* digest;
};

TEST(Sha256, FipsVectors) {
  const ShaCase cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    uint8_t out[32];
    psx_sha256_compute(c.input.data(), c.input.size(), out);
    EXPECT_EQ(hex(out, 32), c.digest) << "input length " << c.input.size();
    // 64 hex digits and the terminating zero.
    char text[65];
    psx_sha256_hex(out, text);
    EXPECT_EQ(std::string(text), c.digest) << "input length " << c.input.size();
  }
}

TEST(Sha256, IncrementalEqualsOneShotAcrossPaddingEdges) {
  auto data = random_bytes(1000, 3);
  // 55, 56, 63 and 64 bytes sit on either side of the length field's block boundary.
  for (size_t len : {size_t(55), size_t(56), size_t(63), size_t(64), size_t(119), size_t(1000)}) {
    uint8_t one[32], inc[32];
    psx_sha256_compute(data.data(), len, one);
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    // Piece sizes run 1, 4, 13, 40, 24, 73 and so on, so pieces start at varied positions within a
    // block; min cuts the last one to what is left.
    for (size_t i = 0, step = 1; i < len; i += step, step = step * 3 % 97 + 1)
      psx_sha256_update(&ctx, data.data() + i, std::min(step, len - i));
    psx_sha256_final(&ctx, inc);
    EXPECT_EQ(hex(inc, 32), hex(one, 32)) << "length " << len;
  }
}

class Sha256File : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("tv_sha_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(Sha256File, DigestEqualsBufferDigest) {
  // Larger than one read chunk, so the file path crosses a chunk boundary.
  auto data = random_bytes((1u << 20) + 12345, 4);
  auto path = dir_ / "disc.bin";
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before it is hashed.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  uint8_t from_file[32], from_buffer[32];
  ASSERT_EQ(psx_sha256_file(path.c_str(), from_file), PSX_FILE_HASH_OK);
  psx_sha256_compute(data.data(), data.size(), from_buffer);
  EXPECT_EQ(hex(from_file, 32), hex(from_buffer, 32));
}

TEST_F(Sha256File, FolderAndMissingPathAreNotFilesAndLeaveOutputAlone) {
  for (const auto& path : {dir_, dir_ / "missing.bin"}) {
    uint8_t out[32];
    // A known fill shows whether a failed call wrote even one byte of the digest.
    std::memset(out, 0x5A, sizeof out);
    EXPECT_EQ(psx_sha256_file(path.c_str(), out), PSX_FILE_HASH_OPEN_FAILED) << path;
    for (uint8_t b : out) ASSERT_EQ(b, 0x5A);
  }
}

}  // namespace
