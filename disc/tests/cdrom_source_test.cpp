// Source drive model pieces: the clock tape, the seek-time rule and the head walk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc/tests/cdrom_machine.h"
#include "disc/tests/disc_test_util.h"
#include "runtime/core/psx_sha256.h"
#include "testing/child_process.h"

namespace {

using namespace cdrom_test;

// The count field is passed apart from the words so that a case can lie about the length, and
// `extra` appends zero bytes after the last word. The layout is 16 header bytes with the magic
// zero-padded, then the count and the words in little-endian order, so four words give 16 + 4 + 16
// = 36 bytes.
std::vector<uint8_t> tape_bytes(const std::vector<uint32_t>& words, uint32_t count_field, int extra = 0) {
  std::vector<uint8_t> b(16, 0);
  std::memcpy(b.data(), "PSX-CD-RNG1", 11);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(count_field >> (8 * i)));
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
  for (int i = 0; i < extra; ++i) b.push_back(0);
  return b;
}

TEST(CdromSource, TapeLoadAndIdentity) {
  disc_test::TempDir dir;
  const std::vector<uint32_t> words = {5, 0xFFFF, 0x1234, 7};
  struct Case {
    std::vector<uint8_t> bytes;
    int ok;
  };
  std::vector<uint8_t> bad_magic = tape_bytes(words, 4);
  bad_magic[3] = 'x';
  const Case cases[] = {
      {tape_bytes(words, 4), 1},
      {tape_bytes(words, 4, 1), 0},  // a byte after the words
      {tape_bytes(words, 5), 0},     // fewer words than counted
      {tape_bytes({}, 0), 0},
      {bad_magic, 0},
  };
  CdTape tape;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = dir.file("t" + std::to_string(i));
    disc_test::write_bytes(path, cases[i].bytes);
    // Each load works on a copy, so a refused file cannot disturb the accepted tape that the
    // identity checks below depend on.
    CdTape t = tape;
    EXPECT_EQ(cd_tape_load(&t, path.c_str()), cases[i].ok) << i;
    if (cases[i].ok) tape = t;
  }
  // This load goes straight into the accepted tape: the word check that follows also shows that a
  // failed open leaves it intact.
  EXPECT_EQ(cd_tape_load(&tape, dir.file("missing").c_str()), 0);
  ASSERT_EQ(tape.words, words);
  // The digest covers the complete file, header and count included, not just the words.
  const std::vector<uint8_t> whole = tape_bytes(words, 4);
  uint8_t digest[32];
  psx_sha256_compute(whole.data(), whole.size(), digest);
  EXPECT_EQ(std::memcmp(digest, tape.digest, 32), 0);
  EXPECT_EQ(cd_tape_identity_matches(tape, digest, 4, 1), 1);
  // The prefix is hashed as a tape of its own whose count says 2. The first 28 bytes of the loaded
  // file would give another digest, as their count says 4.
  const std::vector<uint8_t> prefix = tape_bytes({5, 0xFFFF}, 2);
  uint8_t prefix_digest[32];
  psx_sha256_compute(prefix.data(), prefix.size(), prefix_digest);
  EXPECT_EQ(cd_tape_identity_matches(tape, prefix_digest, 2, 1), 1);
  EXPECT_EQ(cd_tape_identity_matches(tape, prefix_digest, 2, 3), 0);  // below the minimum
  EXPECT_EQ(cd_tape_identity_matches(tape, prefix_digest, 3, 1), 0);
  EXPECT_EQ(cd_tape_identity_matches(tape, digest, 5, 1), 0);  // longer than the tape
  EXPECT_EQ(cd_tape_identity_matches(tape, digest, 0, 0), 0);
}

TEST(CdromSource, MaskedDrawsAndExhaustion) {
  CdTape tape;
  tape.words = {0x0000FFFF, 0x12347000, 0x00006000, 5};
  // Each word is masked to the bits the limit needs and drawn again while above it: 0xFFFF gives
  // 32767, 0x7000 is 28672, and 0x6000 is 24576, which fits. One draw can thus use several words,
  // so `position` and `calls` are counted apart.
  EXPECT_EQ(cd_tape_draw(tape, 25000), 0x6000u);  // 0x7FFF and 0x7000 masked are above 25000
  EXPECT_EQ(tape.position, 3u);
  EXPECT_EQ(cd_tape_draw(tape, 3000), 5u);
  EXPECT_EQ(tape.calls, 2u);
  // Running out of words ends the process with status 2, so the second draw has to happen in a
  // child.
  const TvChildResult r = tv_run_in_child({{}, {}}, [] {
    CdTape one;
    one.words = {5};
    if (cd_tape_draw(one, 3000) != 5) return 1;
    cd_tape_draw(one, 3000);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "[CDROM] Source clock random tape exhausted at word 1\n");
}

TEST(CdromSource, SeekTimes) {
  struct Case {
    int64_t from, to;
    bool motor, fast, parked, drive;
    int64_t cycles;
  };
  // Travel costs 1568/15 cycles a sector with a floor of 20,000: ten sectors come to 1,045 and are
  // raised to it. With the motor off the distance counts from sector 0, so 500 to 200 pays for 200
  // sectors plus the spin-up. The last row would overflow 32 bits and is capped.
  const Case cases[] = {
      {100, 110, true, true, false, false, 20000},
      {100, 110, true, true, false, true, 20000 + 903168},
      {100, 110, true, false, false, true, 20000 + 1806336},
      {100, 102, true, true, false, true, 20000},
      {100, 110, true, true, true, true, 20000 + 1237952},
      {100, 110, true, false, true, false, 20000 + 2475904},
      {0, 1000, true, true, false, false, 1000 * 1568 / 15},
      {0, 3000, true, true, true, false, 3000 * 1568 / 15 + 10160640},
      {500, 100, false, true, false, false, 33888800},
      {500, 200, false, true, false, false, 200 * 1568 / 15 + 33868800},
      {0, 2000000000, true, true, false, false, 0x7FFFFFFF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cd_source_seek_time(c.from, c.to, c.motor, c.fast, c.parked, c.drive), c.cycles) << c.from << "->" << c.to;
}

// Towards target - 1 one sector a period, then 8 back; holding logically towards target + 1.
TEST(CdromSource, HeadWalk) {
  // The first step is due at 1000 and the period is 10, so each pass of the loop takes exactly one
  // step.
  CdHead head{1, 95, 100, 0, 0, 1000};
  std::vector<int32_t> path;
  for (uint64_t t = 1000; t < 1000 + 10 * 10; t += 10) {
    cd_source_head_advance(head, t, 10);
    path.push_back(head.lba);
  }
  EXPECT_EQ(path, (std::vector<int32_t>{96, 97, 98, 99, 91, 92, 93, 94, 95, 96}));
  // The Q position is the sector the last step left, one behind the head here.
  EXPECT_EQ(head.subq_lba, 95);
  head = CdHead{1, 100, 100, 1, 0, 0};
  cd_source_head_advance(head, 10, 10);
  EXPECT_EQ(head.lba, 93);  // steps at 0 and 10: 101, then back 8
  head = CdHead{1, -148, -140, 0, 0, 0};
  // Falling back 8 from -145 would reach -153; the head stops at -150 instead.
  head.lba = -145;
  head.target = -150;
  cd_source_head_advance(head, 0, 10);
  EXPECT_EQ(head.lba, -150);
  // A deadline of all ones lies beyond the time passed in, so no step is taken.
  head.due = ~0ull;
  cd_source_head_advance(head, 1000000, 10);
  EXPECT_EQ(head.lba, -150);  // frozen
}

}  // namespace
