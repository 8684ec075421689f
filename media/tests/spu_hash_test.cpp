// Output fingerprints of long randomised scenes: 24 voices with loops, sweeps, pitch modulation,
// noise, reverb, CD audio, private voices, sample rewrites under playing voices, IRQs and save-state
// round trips. They pin every output sample, so a change to the generator that alters one fails.
#include <gtest/gtest.h>

#include <cstring>

#include "media/spu_shadow.h"
#include "media/tests/spu_test_support.h"

namespace {

// Each scene derives its whole course from one seed: scene_start fills sound RAM, a bank and the
// registers, then scene_hash alternates stretches of guest time with random calls to scene_event
// and folds what comes out into one hash. The random generator is passed by reference through the
// helpers, so an added, removed or reordered draw shifts everything after it and changes the
// expected values. At every 64th step internal state is hashed too, and detour then checks that a
// save and restore leaves no trace.
constexpr uint32_t kInstruments = 24;
constexpr uint32_t kSampleBase = 0x1000;
// Room for 40 ADPCM blocks of 16 bytes, 0x280 in all. Instrument 5 therefore starts at 0x1000 + 5
// * 0x280 = 0x1C80, and the 24 slots end at 0x4C00, below the lowest reverb base the scenes use
// (0x58000).
constexpr uint32_t kInstrumentBytes = 16 * 40;

std::vector<uint8_t> random_block(SpuTestRng& r, uint8_t flags) {
  std::vector<uint8_t> b(16);
  const uint32_t shift = r.below(16);
  // One block in ten or so draws its filter from the full nibble, which also reaches values above
  // the five standard filters, so the decoder's handling of those is pinned as well.
  const uint32_t filter = r.below(100) < 90 ? r.below(5) : r.below(16);
  // The header holds the shift in the low nibble and the filter in the high one: shift 12 with
  // filter 2 gives 0x2C.
  b[0] = (uint8_t)(shift | filter << 4);
  b[1] = flags;
  for (int i = 2; i < 16; i++) b[i] = (uint8_t)r.next();
  return b;
}

// Instrument i: up to 40 blocks at kSampleBase + i * kInstrumentBytes, looping or one-shot.
void upload_instrument(SpuTestRng& r, uint32_t i) {
  // 2 to 40 blocks, so the longest instrument exactly fills its slot and never spills into the
  // next.
  const uint32_t blocks = 2 + r.below(39);
  const int loops = r.chance(70);
  std::vector<uint8_t> data;
  for (uint32_t b = 0; b < blocks; b++) {
    const uint8_t flags = spu_test_block_flags(r, b, blocks, loops);
    const auto blk = random_block(r, flags);
    data.insert(data.end(), blk.begin(), blk.end());
  }
  spu_test_upload(kSampleBase + i * kInstrumentBytes, data);
}

uint16_t random_volume(SpuTestRng& r) {
  // Bit 15 selects a sweep, with the other bits as its parameters. Without it the value is a fixed
  // level, where 0x4000 to 0x7FFF stand for negative volumes.
  if (r.chance(25)) return (uint16_t)(0x8000 | r.below(0x8000));
  return (uint16_t)r.below(0x8000);
}

// Gives voice v new registers without keying it on; callers write the key-on register afterwards,
// so the voice starts with the complete set.
void voice_setup(SpuTestRng& r, int v) {
  const uint32_t inst = r.below(kInstruments);
  spu_write(spu_voice_addr(v, kVRegVolL), random_volume(r));
  spu_write(spu_voice_addr(v, kVRegVolR), random_volume(r));
  // The rare wide range goes up to 0x4FFF, past the hardware's pitch limit of 0x4000, so that the
  // clamp is exercised.
  spu_write(spu_voice_addr(v, kVRegPitch), (uint16_t)(r.chance(10) ? r.below(0x5000) : 0x200 + r.below(0x2000)));
  const uint32_t unit = (kSampleBase + inst * kInstrumentBytes) / 8;
  // Start addresses count 8-byte units, so a step of 2 is one block. Instrument 5 gives 0x1C80 / 8
  // = 0x390, and the occasional offset starts up to seven blocks in, which can lie beyond the end
  // of a short instrument.
  spu_write(spu_voice_addr(v, kVRegStart), (uint16_t)(unit + (r.chance(10) ? r.below(8) * 2 : 0)));
  spu_write(spu_voice_addr(v, kVRegAdsrLo), (uint16_t)r.next());
  spu_write(spu_voice_addr(v, kVRegAdsrHi), (uint16_t)r.next());
  if (r.chance(10)) spu_write(spu_voice_addr(v, kVRegRepeat), (uint16_t)(unit + 2 * r.below(4)));
}

// Sets each of the low bits with a 30 percent chance, about 7 of 24 voices. One draw is made per
// bit whatever the result; bits must not exceed 32.
uint32_t random_mask(SpuTestRng& r, uint32_t bits) {
  uint32_t m = 0;
  for (uint32_t i = 0; i < bits; i++) m |= (uint32_t)r.chance(30) << i;
  return m;
}

uint16_t random_spucnt(SpuTestRng& r) {
  // Starts with the SPU enabled, unmuted, reverb writes on and CD audio on and sent to the reverb.
  // The draws below then clear some of these now and then, so disabled and muted stretches stay
  // short of dominating a scene.
  uint16_t c = 0xC000 | 0x80 | 0x05;
  if (r.chance(5)) c &= (uint16_t)~0x8000;
  if (r.chance(5)) c &= (uint16_t)~0x4000;
  if (r.chance(10)) c &= (uint16_t)~0x80;
  if (r.chance(50)) c |= 0x40;
  if (r.chance(20)) c &= (uint16_t)~0x01;
  // Fills bits 8 to 13, the noise clock, and leaves the enable and mute bits above them alone.
  c |= (uint16_t)(r.below(64) << 8);
  return c;
}

// Returns void because ASSERT_EQ needs it; the bank bytes go back through the reference and stay
// alive in scene_hash for the whole scene.
void scene_start(SpuTestRng& r, int faithful, int shadow, std::vector<uint8_t>& bank) {
  spu_test_reset(faithful);
  spu_shadow_set_enabled(shadow);
  spu_shadow_reset();
  for (uint32_t i = 0; i < kInstruments; i++) upload_instrument(r, i);
  bank.assign(16 * 64, 0);
  for (uint32_t b = 0; b < 64; b++) {
    // Flag 4 marks the loop start on the first block and 3 marks end with repeat on the last, so a
    // private voice can run round the whole bank.
    const auto blk = random_block(r, b == 0 ? 4 : (b == 63 ? 3 : 0));
    std::memcpy(&bank[16 * b], blk.data(), 16);
  }
  ASSERT_EQ(spu_register_sample_bank(3, bank.data(), (uint32_t)bank.size()), 1);
  for (int v = 0; v < 24; v++) voice_setup(r, v);
  // Pitch modulation on the odd voices up to 15 and on 16, 18, 20 and 22, noise on voice 4, and
  // reverb on all 24.
  spu_write(0x1F801D90, 0xAAAA);
  spu_write(0x1F801D92, 0x0055);
  spu_write(0x1F801D94, 0x0010);
  spu_write(0x1F801D98, 0xFFFF);
  spu_write(0x1F801D9A, 0x00FF);
  spu_write(0x1F801DA2, 0xC000);
  // The step of 0x51 exceeds the random part, at most 0x3F, so the parameters rise strictly, from
  // 0x200 or a little above to at most 0xC0E.
  for (uint32_t i = 0; i < 32; i++) spu_write(0x1F801DC0 + 2 * i, (uint16_t)(0x0200 + 0x51 * i + r.below(0x40)));
  spu_write(0x1F801D84, 0x2000);
  spu_write(0x1F801D86, 0x2000);
  spu_write(0x1F801DB0, 0x3000);
  spu_write(0x1F801DB2, 0x3000);
  // Puts the IRQ address 32 bytes into instrument 5, at its third block: unit 0x390 + 4, byte
  // 0x1CA0.
  spu_write(0x1F801DA4, (uint16_t)((kSampleBase + 5 * kInstrumentBytes) / 8 + 4));
  spu_write(kSpuCnt, 0xC0C5);
  // Key-on comes last, once voices, reverb and IRQ are all configured; the two writes cover voices
  // 0 to 15 and 16 to 23.
  spu_write(0x1F801D88, 0xFFFF);
  spu_write(0x1F801D8A, 0x00FF);
}

// One random change to the scene. Every draw is a statement of its own: the order of draws must not
// depend on the compiler's order of evaluating arguments.
void scene_event(SpuTestRng& r, SpuTestFnv& h) {
  switch (r.below(17)) {
    case 0: {
      const uint32_t m = random_mask(r, 24);
      for (int v = 0; v < 24; v++)
        if ((m >> v) & 1) voice_setup(r, v);
      spu_write(0x1F801D88, m & 0xFFFF);
      spu_write(0x1F801D8A, m >> 16);
      break;
    }
    case 1: {
      const uint32_t m = random_mask(r, 24);
      spu_write(0x1F801D8C, m & 0xFFFF);
      spu_write(0x1F801D8E, m >> 16);
      break;
    }
    case 2: {
      const int v = (int)r.below(24);
      spu_write(spu_voice_addr(v, kVRegPitch), (uint16_t)r.below(0x4800));
      break;
    }
    case 3: {
      const uint32_t at = 0x1F801D90 + 2 * r.below(2);
      spu_write(at, (uint16_t)r.next());
      break;
    }
    case 4: {
      const uint32_t at = 0x1F801D94 + 2 * r.below(2);
      // ANDing three draws leaves each bit set one time in eight, so few voices turn to noise. AND
      // gives the same result in whichever order the draws are evaluated.
      spu_write(at, (uint16_t)(r.next() & r.next() & r.next()));
      break;
    }
    case 5: {
      const uint32_t at = 0x1F801D98 + 2 * r.below(2);
      spu_write(at, (uint16_t)r.next());
      break;
    }
    case 6: {
      // Rewrites part of an instrument, possibly under a voice that is playing it.
      const uint32_t at = kSampleBase + r.below(kInstruments) * kInstrumentBytes + 16 * r.below(40);
      spu_write(0x1F801DA6, (uint16_t)(at / 8));
      for (uint32_t w = 0, n = 1 + r.below(16); w < n; w++) spu_dma_write(r.next());
      break;
    }
    case 7: spu_test_push_random_cd(r, 4000); break;
    case 8: spu_write(kSpuCnt, random_spucnt(r)); break;
    case 9: {
      // Half the addresses fall in the upper quarter of sound RAM, bytes 0x60000 to 0x7FFF8, where
      // reverb works; the others fall in an instrument, whose 640 bytes are 80 units.
      uint32_t unit = 0xC000 + r.below(0x4000);
      if (r.chance(50)) {
        unit = (kSampleBase + r.below(kInstruments) * kInstrumentBytes) / 8;
        unit += r.below(80);
      }
      spu_write(0x1F801DA4, (uint16_t)unit);
      const uint16_t c = (uint16_t)spu_read(kSpuCnt);
      // Clearing bit 6 acknowledges a pending IRQ, and setting it again arms the new address.
      // Without the clear, a flag still set would suppress further interrupts.
      spu_write(kSpuCnt, c & (uint16_t)~0x40);
      spu_write(kSpuCnt, c | 0x40);
      break;
    }
    case 10: {
      const uint32_t at = 0x1F801D80 + 2 * r.below(2);
      spu_write(at, random_volume(r));
      break;
    }
    case 11: {
      const int v = (int)r.below(24);
      const uint32_t side = r.below(2);
      spu_write(spu_voice_addr(v, side), random_volume(r));
      break;
    }
    case 12: {
      // Register reads catch up and show voice state.
      h.u32(spu_read(0x1F801D9C));
      h.u32(spu_read(0x1F801D9E));
      h.u32(spu_read(0x1F801DAE));
      for (int v = 0; v < 24; v++) h.u32(spu_read(spu_voice_addr(v, kVRegEnv)));
      for (uint32_t a = 0x1F801E00; a < 0x1F801E60; a += 2) h.u32(spu_read(a));
      break;
    }
    case 13: {
      // A braced list evaluates its elements from left to right, so several draws in one statement
      // are still in a fixed order here. The start is a block in the first half of the 64-block
      // bank, and the final 2 puts the repeat address at its second block.
      uint16_t regs[8] = {random_volume(r), random_volume(r), (uint16_t)(0x400 + r.below(0x2000)),
                          (uint16_t)(2 * r.below(32)), (uint16_t)r.next(), (uint16_t)r.next(), 0, 2};
      if (r.chance(80)) {
        const uint32_t slot = r.below(24);
        spu_private_voice_play(slot, 3, regs, r.below(4));
      } else {
        spu_private_voice_stop(random_mask(r, 24));
      }
      break;
    }
    case 14: {
      const uint32_t v = r.below(24);
      spu_bind_next_voice_bank(v, r.chance(30) ? 3 : 0);
      break;
    }
    case 15: {
      const int v = (int)r.below(24);
      uint32_t unit = (kSampleBase + r.below(kInstruments) * kInstrumentBytes) / 8;
      unit += 2 * r.below(40);
      spu_write(spu_voice_addr(v, kVRegRepeat), (uint16_t)unit);
      break;
    }
    default: spu_write(0x1F801DA2, (uint16_t)(0xB000 + r.below(0x4000))); break;
  }
}

// Save, run on with different inputs, then restore: the run after the load must equal the run
// without the detour, so nothing the generator keeps outside the saved state may leak across it.
void detour(SpuTestRng& r) {
  const SpuTestSaved s = spu_test_save();
  const size_t irqs = spu_test_irqs().size();
  // A separate generator seeded from the current state keeps the detour repeatable without
  // advancing r.
  SpuTestRng other{r.s ^ 0x5555};
  SpuTestFnv ignored;
  for (int i = 0; i < 6; i++) {
    scene_event(other, ignored);
    spu_test_frames(1 + other.below(700));
  }
  spu_test_drain();
  ASSERT_TRUE(spu_test_restore(s));
  // The list of raised IRQs belongs to the test, so entries added by the detour are cut off by
  // hand; otherwise the next hashed count would include them.
  spu_test_irqs().resize(irqs);
}

uint64_t scene_hash(int faithful, int shadow, uint64_t seed, uint32_t frames) {
  SpuTestRng r{seed};
  std::vector<uint8_t> bank;
  scene_start(r, faithful, shadow, bank);
  SpuTestFnv h;
  uint32_t done = 0, step = 0;
  while (done < frames) {
    // Mostly short stretches, with about one in twenty up to 6000 frames, long enough to be split
    // into several generation blocks of 2048.
    const uint32_t n = 1 + (r.chance(5) ? r.below(6000) : r.below(300));
    // The random remainder leaves part of a frame pending, so catch-up also starts between frame
    // boundaries. With 768 cycles a frame, two steps of 2 frames plus 700 cycles yield 2 and then
    // 3 frames; done counts only the whole frames asked for.
    psx_cycle_count += (uint64_t)n * kSpuCyclesPerFrame + r.below(kSpuCyclesPerFrame);
    spu_catch_up();
    done += n;
    const std::vector<int16_t> out = spu_test_drain();
    h.bytes(out.data(), out.size() * 2);
    if (shadow) h.bytes(spu_shadow_tap_buffer(), sizeof(SpuShadowTapFrame) * spu_shadow_tap_count());
    for (int e = 0, k = (int)r.below(4); e < k; e++) scene_event(r, h);
    // Checking registers, sound RAM and counters as well catches a divergence that has not become
    // audible yet.
    if (++step % 64 == 0) {
      uint32_t d[3];
      spu_snapshot_part_digests(d);
      h.bytes(d, sizeof d);
      h.bytes(spu_get_ram_ptr(), spu_get_ram_bytes());
      h.u32((uint32_t)spu_test_irqs().size());
      h.u32((uint32_t)spu_event_total());
      detour(r);
    }
  }
  spu_shadow_set_enabled(0);
  return h.h;
}

struct HashCase {
  const char* name;
  int faithful;
  int shadow;
  uint64_t seed;
  uint32_t frames;
  uint64_t expected;
};

// Entries with the same seed differ only in the model. The expected values depend on the seed, the
// frame count and every draw made by the helpers.
const HashCase kHashCases[] = {
    {"default", 0, 0, 0x1234567, 200000, 0x8ffe71777d0c6df6ull},
    {"faithful", 1, 0, 0x1234567, 200000, 0x1602989214c73d42ull},
    {"default, other seed", 0, 0, 0x9E3779B9, 200000, 0xaa42f4695b3ec03cull},
    {"faithful, other seed", 1, 0, 0x9E3779B9, 200000, 0x8ee391b895269f1cull},
    {"default with shadow", 0, 1, 0x7777, 60000, 0xa953ef5e3cf94c63ull},
    {"faithful with shadow", 1, 1, 0x7777, 60000, 0x075fb4386092f207ull},
};

TEST(SpuFingerprint, LongRandomScenes) {
  for (const HashCase& c : kHashCases) {
    const uint64_t got = scene_hash(c.faithful, c.shadow, c.seed, c.frames);
    // A mismatch prints the new hash in hexadecimal and the loop goes on, so a single run reports
    // all the scenes that changed.
    EXPECT_EQ(got, c.expected) << c.name << ": 0x" << std::hex << got;
  }
}

}  // namespace
