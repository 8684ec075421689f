// Save-state blocks: sizes, refusals, bit-identical resumption, mutated blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "media/tests/spu_test_support.h"
#include "testing/golden_bytes.h"

namespace {

// A busy song: several voices with loops, sweeps, pitch modulation, noise, reverb and CD audio.
void start_song(int faithful) {
  spu_test_reset(faithful);
  std::vector<uint8_t> data;
  for (int b = 0; b < 8; b++) {
    std::vector<int> nib;
    for (int i = 0; i < 28; i++) nib.push_back((i * (b + 3) + b) & 15);
    // Filters run 0 to 4 and then 0 to 2, with shifts 2 to 9. Block 0 marks the loop start and
    // block 7 ends it with repeat, so the data never runs out.
    const auto blk = spu_test_block((uint8_t)((b % 5) << 4 | (b + 2)), b == 0 ? 4 : (b == 7 ? 3 : 0), nib);
    data.insert(data.end(), blk.begin(), blk.end());
  }
  spu_test_upload(0x1000, data);
  for (int v = 0; v < 8; v++) spu_test_voice(v, 0x1000 + 16 * (v % 3), (uint16_t)(0x800 + 0x300 * v), 0x8F0F, 0x5FC8);
  spu_write(spu_voice_addr(2, kVRegVolL), 0x8F7F);  // sweep
  spu_write(0x1F801D80, 0xBFFF);
  spu_write(0x1F801D90, 0x0008);  // voice 3 modulated by voice 2
  spu_write(0x1F801D94, 0x0040);
  spu_write(0x1F801D98, 0x00F0);
  spu_write(0x1F801D84, 0x3000);
  spu_write(0x1F801D86, 0x3000);
  spu_write(0x1F801DA2, 0xF000);
  for (uint32_t i = 0; i < 32; i++) spu_write(0x1F801DC0 + 2 * i, (uint16_t)(0x0100 + 0x37 * i));
  spu_write(0x1F801DB0, 0x4000);
  spu_write(0x1F801DB2, 0x4000);
  spu_write(kSpuCnt, 0xC085 | 0x3400);
  spu_write(0x1F801D88, 0x00FF);
  std::vector<int16_t> cd(2 * 30000);
  for (size_t i = 0; i < cd.size(); i++) cd[i] = (int16_t)((i * 37) & 0x3FFF);
  // Only 3007 of these 30000 frames are used up before the function returns, so 26993 stay queued
  // for the save and for the 10000 frames a resumed run plays.
  spu_cd_audio_push(cd.data(), 30000);
  spu_test_frames(3000);
  // Voices 0 and 4 are keyed off here and voice 0 is keyed on again seven frames later. In the
  // faithful model a key on waits for the frame end, so it is still pending when the song stops
  // 300 cycles into a frame.
  spu_write(0x1F801D8C, 0x0011);
  spu_test_frames(7);
  spu_write(0x1F801D88, 0x0001);
  psx_cycle_count += 300;  // mid-frame
  spu_catch_up();
}


TEST(SpuSnapshot, SizesPerModelAndPrivateVoices) {
  const struct {
    int faithful, with_private;
    uint32_t size;
  } rows[] = {{0, 0, 3332}, {0, 1, 6476}, {1, 0, 5433}, {1, 1, 8577}};
  for (const auto& r : rows) {
    spu_test_reset(r.faithful);
    spu.private_enabled = (uint32_t)r.with_private;
    EXPECT_EQ(spu_snapshot_bytes(), r.size);
    std::vector<uint8_t> b(r.size);
    spu_snapshot_write(b.data());
    EXPECT_EQ(spu_snapshot_validate(b.data(), r.size), 1);
    spu_test_reset(!r.faithful);
    EXPECT_EQ(spu_snapshot_validate(b.data(), r.size), 0) << "other model's block";
  }
}

TEST(SpuSnapshot, ResumesBitIdenticallyInBothModels) {
  for (int faithful = 0; faithful < 2; faithful++) {
    start_song(faithful);
    const SpuTestSaved s = spu_test_save();
    // Throws away what start_song played, so that the reference starts at the saved moment. Both
    // runs go on from 300 cycles into a frame, and 10000 frames' worth of cycles completes exactly
    // 10000 frames.
    spu_test_drain();
    spu_test_frames(10000);
    // Reference run continues straight on; keep only the last 16384 frames the ring holds.
    std::vector<int16_t> want(2 * 10000);
    ASSERT_EQ(spu_output_pop(want.data(), 10000), 10000u);

    spu_test_reset(faithful);
    spu_write(0x1F801D88, 0xFFFFFF);  // disturb: the load must replace everything
    ASSERT_TRUE(spu_test_restore(s));
    spu_test_frames(10000);
    std::vector<int16_t> got(2 * 10000);
    ASSERT_EQ(spu_output_pop(got.data(), 10000), 10000u);
    EXPECT_EQ(got, want) << "model " << faithful;
    int nonzero = 0;
    for (int16_t v : want) nonzero += v != 0;
    EXPECT_GT(nonzero, 1000) << "the song must be audible to prove anything";
  }
}

TEST(SpuSnapshot, RefusalsLeaveTheSpuUnchanged) {
  start_song(1);
  SpuTestSaved s = spu_test_save();
  struct Mutation {
    const char* name;
    uint32_t offset_from_end;  // 0 = use `offset`
    uint32_t offset;
    uint8_t value;
  } rows[] = {
      {"clock phase 768", 2, 0, 0x03},                    // last u32 = 0x03xx >= 768
      {"magic", 2121, 0, 'X'},                              // "SPK3"
      {"play delay 5", 2121 - 12, 0, 5},
      {"bank 32", 0, 512 + 12, 32},
      {"transfer address", 0, 3248 + 2, 0x08},             // 0x80000 and up
      {"sample index", 0, 512 + 82, 200},
  };
  for (const auto& r : rows) {
    std::vector<uint8_t> bad = s.block;
    // The block is 5433 bytes here, so 2121 from the end is byte 3312, and 2 from the end is the
    // second byte of the last little-endian u32.
    const uint32_t at = r.offset_from_end ? (uint32_t)bad.size() - r.offset_from_end : r.offset;
    bad[at] = r.value;
    std::vector<uint8_t> before(spu_snapshot_bytes());
    spu_snapshot_write(before.data());
    EXPECT_EQ(spu_snapshot_read(bad.data(), (uint32_t)bad.size()), 0) << r.name;
    std::vector<uint8_t> after(spu_snapshot_bytes());
    spu_snapshot_write(after.data());
    EXPECT_EQ(before, after) << r.name;
  }
  EXPECT_EQ(spu_cd_snapshot_validate(nullptr, 4), 0);
  const uint8_t empty[4] = {0, 0, 0, 0};
  // A count of zero is a valid block, and loading it empties the queue that start_song left
  // filled.
  EXPECT_EQ(spu_cd_snapshot_read(empty, 4), 1);
  EXPECT_EQ(spu_cd.count, 0u);
  // Claims two stereo frames, which need 4 + 2 * 4 = 12 bytes, but holds the 4 bytes of one.
  const uint8_t liar[8] = {2, 0, 0, 0, 1, 2, 3, 4};
  EXPECT_EQ(spu_cd_snapshot_validate(liar, 8), 0);
}

TEST(SpuSnapshot, BlockWithoutPrivatePartStopsPrivateVoices) {
  spu_test_reset(0);
  std::vector<uint8_t> plain(spu_snapshot_bytes());
  spu_snapshot_write(plain.data());
  const std::vector<uint8_t> bank(64, 0x11);
  ASSERT_EQ(spu_register_sample_bank(3, bank.data(), 64), 1);
  const uint16_t regs[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0, 0, 0};
  ASSERT_EQ(spu_private_voice_play(0, 3, regs, 0), 1);
  ASSERT_EQ(spu_private_voice_active(), 1u);
  // No frame runs between the play call and this load, so the voice cannot have ended by itself:
  // the count falls to 0 because of the load.
  ASSERT_EQ(spu_snapshot_read(plain.data(), (uint32_t)plain.size()), 1);
  EXPECT_EQ(spu_private_voice_active(), 0u);
  EXPECT_EQ(spu_snapshot_bytes(), 3332u);
}

TEST(SpuSnapshot, MutatedBlocksAreRefusedOrRunCleanly) {
  for (int faithful = 0; faithful < 2; faithful++) {
    start_song(faithful);
    // Puts the private part into the saved block, so that random bytes land there too.
    spu.private_enabled = 1;
    const SpuTestSaved s = spu_test_save();
    std::mt19937 rng(1234 + faithful);
    int loaded = 0;
    for (int i = 0; i < 5000; i++) {
      // Each round changes a fresh copy of the saved block, but the SPU is not put back, so a
      // block loads over whatever earlier rounds left.
      std::vector<uint8_t> m = s.block;
      const int flips = 1 + (int)(rng() % 8);
      for (int f = 0; f < flips; f++) m[rng() % m.size()] = (uint8_t)rng();
      if (spu_snapshot_read(m.data(), (uint32_t)m.size())) {
        loaded++;
        spu_test_frames(40);  // must run without touching memory outside its arrays
        spu_output_flush();
      }
    }
    // Without this floor of 100 in 5000 the loop would also pass if every block were refused.
    EXPECT_GT(loaded, 100) << "most single-byte changes are loadable";
    spu_test_reset(faithful);
  }
}

TEST(SpuSnapshot, RoundTripAtTheSameCycleKeepsTheFrameGrid) {
  start_song(0);
  const uint64_t clock = spu.clock;
  const SpuTestSaved s = spu_test_save();
  ASSERT_EQ(spu_snapshot_read(s.block.data(), (uint32_t)s.block.size()), 1);
  EXPECT_EQ(spu.clock, clock);
  uint32_t d[3], e[3];
  spu_snapshot_part_digests(d);
  spu_snapshot_part_digests(e);
  EXPECT_EQ(std::memcmp(d, e, sizeof d), 0);
  // The register is changed directly, not through spu_write, so no side effect of a write can
  // reach another part. Part 0 must notice the change and part 1 must not.
  spu.regs[0] ^= 1;
  spu_snapshot_part_digests(e);
  EXPECT_NE(d[0], e[0]);
  EXPECT_EQ(d[1], e[1]);
}


TEST(SpuSnapshot, BlockBytesAreFixed) {
  // Each string is the block size, a colon and a fingerprint. The CD size is 4 + 26993 * 4 =
  // 107976, the same in both models because they take equally many frames from the queue. A change
  // to start_song can alter these strings just as a change of layout can.
  const char* const want[2][2] = {{"3332:28bdefacdd555ee3", "107976:3b5dac9e73117259"}, {"5433:b50f959d72066a9d", "107976:3b5dac9e73117259"}};
  for (int faithful = 0; faithful < 2; faithful++) {
    start_song(faithful);
    const SpuTestSaved s = spu_test_save();
    EXPECT_EQ(tv_bytes_fingerprint(s.block), want[faithful][0]) << faithful;
    EXPECT_EQ(tv_bytes_fingerprint(s.cd), want[faithful][1]) << faithful;
  }
}

}  // namespace
