// Randomised scenes aimed at what can end a voice's run of frames: sound RAM rewritten by transfers
// between catch-ups, samples inside the reverb work area and the capture areas, the IRQ address
// inside playing blocks, pitch-modulation chains, noise and key changes. Each scene's outputs, sound
// RAM, IRQs and SPU events are fingerprinted; the pinned values were recorded with the
// frame-at-a-time generator, and the run path must also match that path case by case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "media/tests/spu_test_support.h"

namespace {

// Instrument homes: inside the CD capture areas, inside the voice capture areas, plain sample RAM,
// and at the top of RAM where the reverb work area lies once its base is low enough.
constexpr uint32_t kHomes[] = {0x0200, 0x0900, 0x0D00, 0x2000, 0x3000, 0x4000, 0x72000, 0x76000, 0x7A000, 0x7F000};
constexpr uint32_t kHomeCount = sizeof kHomes / sizeof kHomes[0];
constexpr uint32_t kInstrumentBlocks = 24;

void upload_instrument(SpuTestRng& r, uint32_t home) {
  const uint32_t blocks = 2 + r.below(kInstrumentBlocks - 1);
  const int loops = r.chance(75);
  std::vector<uint8_t> data;
  for (uint32_t b = 0; b < blocks; b++) {
    const uint8_t flags = spu_test_block_flags(r, b, blocks, loops);
    data.push_back((uint8_t)(r.below(13) | r.below(5) << 4));
    data.push_back(flags);
    for (int i = 0; i < 14; i++) data.push_back((uint8_t)r.next());
  }
  spu_test_upload(home, data);
}

uint32_t random_home_unit(SpuTestRng& r) { return kHomes[r.below(kHomeCount)] / 8 + 2 * r.below(kInstrumentBlocks); }

// Wide scenes draw more: held envelopes at every rate, envelope register writes, whole-chip pitch
// modulation and noise. The pinned scenes are not wide.
bool g_wide = false;
// Quiet scenes never enable the IRQ and play no private voices, and their main volumes may sweep:
// runs then go through each frame's shorter path. The pinned scenes are not quiet.
bool g_quiet = false;

void voice_setup(SpuTestRng& r, int v) {
  spu_write(spu_voice_addr(v, kVRegVolL), (uint16_t)(r.chance(20) ? 0x8000 | r.below(0x8000) : r.below(0x8000)));
  spu_write(spu_voice_addr(v, kVRegVolR), (uint16_t)r.below(0x8000));
  spu_write(spu_voice_addr(v, kVRegPitch), (uint16_t)(r.chance(15) ? r.below(0x5000) : 0x400 + r.below(0x2000)));
  spu_write(spu_voice_addr(v, kVRegStart), (uint16_t)(kHomes[r.below(kHomeCount)] / 8));
  spu_write(spu_voice_addr(v, kVRegAdsrLo), (uint16_t)(r.chance(50) ? 0x00FF : r.next()));
  spu_write(spu_voice_addr(v, kVRegAdsrHi), (uint16_t)(r.chance(50) ? 0x1FC0 : r.next()));
  if (g_wide && r.chance(40)) spu_write(spu_voice_addr(v, kVRegAdsrLo), (uint16_t)(0x7F00 | (r.next() & 0x80FF)));
}

void key_on_mask(uint32_t m) {
  spu_write(0x1F801D88, m & 0xFFFF);
  spu_write(0x1F801D8A, m >> 16);
}

void scene_start(SpuTestRng& r, int faithful) {
  spu_test_reset(faithful);
  for (uint32_t home : kHomes) upload_instrument(r, home);
  std::vector<uint8_t> bank(16 * 64);
  for (uint32_t i = 0; i < bank.size(); i++) bank[i] = (uint8_t)r.next();
  for (uint32_t b = 0; b < 64; b++) {
    bank[16 * b] = (uint8_t)(bank[16 * b] % 0x4D);
    bank[16 * b + 1] = b == 63 ? 3 : (b == 0 ? 4 : 0);
  }
  ASSERT_EQ(spu_register_sample_bank(2, bank.data(), (uint32_t)bank.size()), 1);
  for (int v = 0; v < 24; v++) voice_setup(r, v);
  spu_write(0x1F801D90, (uint16_t)r.next());
  spu_write(0x1F801D92, 0x00FF);
  spu_write(0x1F801D94, (uint16_t)(r.next() & r.next()));
  spu_write(0x1F801D98, 0xFFFF);
  spu_write(0x1F801D9A, 0x00FF);
  spu_write(0x1F801DA2, (uint16_t)(0xE000 + r.below(0x1000)));
  for (uint32_t i = 0; i < 32; i++) spu_write(0x1F801DC0 + 2 * i, (uint16_t)(0x0100 + 0x41 * i + r.below(0x40)));
  spu_write(0x1F801D84, 0x3000);
  spu_write(0x1F801D86, 0x3000);
  spu_write(0x1F801DB0, 0x3000);
  spu_write(0x1F801DB2, 0x3000);
  spu_write(0x1F801DA4, (uint16_t)random_home_unit(r));
  spu_write(kSpuCnt, g_quiet ? 0xC085 : 0xC0C5);
  // A slow sweep, still moving when runs start.
  if (g_quiet && r.chance(50))
    spu_write(0x1F801D80, (uint16_t)(0x8000 | r.below(8) << 12 | (14 + r.below(8)) << 2 | r.below(4)));
  key_on_mask(0xFFFFFF);
}

void scene_event(SpuTestRng& r) {
  switch (r.below(g_wide ? 14 : 12)) {
    case 12: {
      const int v = (int)r.below(24);
      spu_write(spu_voice_addr(v, kVRegEnv), (uint16_t)(r.chance(50) ? 0x8000 | r.next() : r.next()));
      break;
    }
    case 13: {
      const uint32_t at = 0x1F801D90 + 4 * r.below(2);
      spu_write(at, (uint16_t)(r.chance(50) ? 0xFFFF : r.next()));
      spu_write(at + 2, 0x00FF);
      break;
    }
    case 0: {
      uint32_t m = 0;
      for (int v = 0; v < 24; v++)
        if (r.chance(25)) {
          voice_setup(r, v);
          m |= 1u << v;
        }
      key_on_mask(m);
      break;
    }
    case 1: {
      const uint32_t m = r.next() & r.next() & 0xFFFFFF;
      spu_write(0x1F801D8C, m & 0xFFFF);
      spu_write(0x1F801D8E, m >> 16);
      break;
    }
    case 2: {
      // A transfer into a sample that is likely playing.
      spu_write(0x1F801DA6, (uint16_t)random_home_unit(r));
      for (uint32_t w = 0, n = 1 + r.below(24); w < n; w++) spu_dma_write(r.next());
      break;
    }
    case 3: {
      // The IRQ address inside a sample block, the flag acknowledged.
      spu_write(0x1F801DA4, (uint16_t)(random_home_unit(r) + r.below(2)));
      if (g_quiet) break;
      const uint16_t c = (uint16_t)spu_read(kSpuCnt);
      spu_write(kSpuCnt, c & (uint16_t)~0x40);
      spu_write(kSpuCnt, c | 0x40);
      break;
    }
    case 4: spu_write(0x1F801DA2, (uint16_t)(r.chance(50) ? 0xE000 + r.below(0x1000) : 0xF800 + r.below(0x800))); break;
    case 5: {
      uint16_t c = 0xC0C5;
      if (r.chance(30)) c &= (uint16_t)~0x40;
      if (r.chance(10)) c &= (uint16_t)~0x80;
      if (r.chance(5)) c &= (uint16_t)~0x8000;
      if (r.chance(5)) c &= (uint16_t)~0x4000;
      c |= (uint16_t)(r.below(64) << 8);
      if (g_quiet) c &= (uint16_t)~0x40;
      spu_write(kSpuCnt, c);
      break;
    }
    case 6: spu_write(0x1F801D90 + 2 * r.below(2), (uint16_t)r.next()); break;
    case 7: spu_write(0x1F801D94 + 2 * r.below(2), (uint16_t)(r.next() & r.next() & r.next())); break;
    case 8: {
      const int v = (int)r.below(24);
      spu_write(spu_voice_addr(v, kVRegPitch), (uint16_t)r.below(0x4800));
      break;
    }
    case 9: {
      const int v = (int)r.below(24);
      spu_write(spu_voice_addr(v, kVRegRepeat), (uint16_t)random_home_unit(r));
      break;
    }
    case 10: spu_test_push_random_cd(r, 3000); break;
    default: {
      if (r.chance(50) || g_quiet) {
        spu_bind_next_voice_bank(r.below(24), r.chance(50) ? 2 : 0);
        break;
      }
      uint16_t regs[8] = {0x3000, 0x3000, (uint16_t)(0x400 + r.below(0x2000)), (uint16_t)(2 * r.below(64)),
                          0x00FF, 0x1FC0, 0, 0};
      spu_private_voice_play(r.below(24), 2, regs, r.below(4));
      break;
    }
  }
}

uint64_t scene_hash(int faithful, uint64_t seed, uint32_t steps) {
  SpuTestRng r{seed};
  scene_start(r, faithful);
  SpuTestFnv h;
  uint64_t events_seen = 0;
  for (uint32_t step = 0; step < steps; step++) {
    const uint32_t n = r.chance(30) ? 1 + r.below(4) : (r.chance(10) ? 2000 + r.below(3000) : 1 + r.below(600));
    psx_cycle_count += (uint64_t)n * kSpuCyclesPerFrame + r.below(kSpuCyclesPerFrame);
    spu_catch_up();
    const std::vector<int16_t> out = spu_test_drain();
    h.bytes(out.data(), out.size() * 2);
    h.bytes(spu_get_ram_ptr(), spu_get_ram_bytes());
    for (const SpuTestIrq& irq : spu_test_irqs()) {
      h.u32((uint32_t)irq.line);
      h.u32((uint32_t)irq.detail);
    }
    spu_test_irqs().clear();
    const uint64_t total = spu_event_total();
    std::vector<SpuEvent> ev(total - events_seen);
    if (!ev.empty()) ev.resize(spu_event_get(ev.data(), (uint32_t)ev.size()));
    for (const SpuEvent& e : ev) {
      h.u32(e.kind);
      h.u32(e.voice);
      h.u32(e.addr);
      h.u32(e.pitch);
    }
    events_seen = total;
    uint32_t d[3];
    spu_snapshot_part_digests(d);
    h.bytes(d, sizeof d);
    for (int e = 0, k = (int)r.below(3); e < k; e++) scene_event(r);
  }
  return h.h;
}

struct RunCase {
  const char* name;
  int faithful;
  uint64_t seed;
  uint64_t expected;
};

const RunCase kRunCases[] = {
    {"default", 0, 0x51A7E, 0xe5d070f94f3a3e25ull},
    {"faithful", 1, 0x51A7E, 0x3453051f3f764f29ull},
    {"default, other seed", 0, 0xC0FFEE, 0xc5b8cb97ea57975eull},
    {"faithful, other seed", 1, 0xC0FFEE, 0xaee98051c980aa5eull},
};

TEST(SpuVoiceRuns, HazardScenesKeepTheirFingerprints) {
  for (const RunCase& c : kRunCases) {
    const uint64_t got = scene_hash(c.faithful, c.seed, 400);
    EXPECT_EQ(got, c.expected) << c.name << ": 0x" << std::hex << got;
  }
}

// Runs against the frame-at-a-time path on the same scenes, output sample by output sample.
TEST(SpuVoiceRuns, RunsNoIrqCanReachMatchTheFrameAtATimePath) {
  g_quiet = true;
  for (int faithful = 0; faithful < 2; faithful++)
    for (uint64_t seed = 1; seed <= 4; seed++) {
      spu_voice_runs_enabled = 0;
      const uint64_t frame_path = scene_hash(faithful, seed * 0x2545F4914F6CDD1Dull, 150);
      spu_voice_runs_enabled = 1;
      const uint64_t runs = scene_hash(faithful, seed * 0x2545F4914F6CDD1Dull, 150);
      EXPECT_EQ(runs, frame_path) << (faithful ? "faithful" : "default") << " seed " << seed;
    }
  g_quiet = false;
}

TEST(SpuVoiceRuns, MatchTheFrameAtATimePath) {
  g_wide = true;
  for (int faithful = 0; faithful < 2; faithful++)
    for (uint64_t seed = 1; seed <= 6; seed++) {
      spu_voice_runs_enabled = 0;
      const uint64_t frame_path = scene_hash(faithful, seed * 0x9E3779B97F4A7C15ull, 150);
      spu_voice_runs_enabled = 1;
      const uint64_t runs = scene_hash(faithful, seed * 0x9E3779B97F4A7C15ull, 150);
      EXPECT_EQ(runs, frame_path) << (faithful ? "faithful" : "default") << " seed " << seed;
    }
  g_wide = false;
}

}  // namespace

// A run's reverb write marks, worked out for the whole run at once, are the union of the marks of its
// frames taken one at a time while the reverb really steps between them: work areas of every size
// down to one block, positions near the top of RAM, below the base and odd.
TEST(SpuVoiceRuns, ReverbWriteMarksAreTheUnionOfTheFramesMarks) {
  SpuTestRng r{0x4EF3};
  constexpr size_t kBytes = sizeof spu_run_written_blocks;
  for (int c = 0; c < 400; c++) {
    const int faithful = c & 1;
    spu_test_reset(faithful);
    const uint16_t base_unit = (uint16_t)(r.chance(30) ? 0xFFFF - r.below(64) : r.next());
    spu_write(0x1F801DA2, base_unit);
    for (uint32_t i = 0; i < 32; i++) spu_write(0x1F801DC0 + 2 * i, (uint16_t)(r.chance(20) ? r.below(16) : r.next()));
    spu_write(kSpuCnt, 0xC080);
    const uint32_t base = (uint32_t)base_unit * 8;
    switch (r.below(4)) {
      case 0: spu.rev_cur = kSpuRamBytes - 2 * (1 + r.below(40)); break;
      case 1: spu.rev_cur = base + 2 * r.below(64); break;
      case 2: spu.rev_cur = r.below(kSpuRamBytes); break;
      default: spu.rev_cur = r.next() % (kSpuRamBytes / 2) * 2; break;
    }
    spu.rev_phase = (uint8_t)r.below(2);
    spu.src_rvb_pos = (uint8_t)r.below(64);
    const uint32_t frames = 1 + r.below(600);
    const uint32_t cur0 = spu.rev_cur;
    const uint8_t phase0 = spu.rev_phase;
    std::vector<uint8_t> whole(kBytes), each(kBytes, 0);
    std::memset(spu_run_written_blocks, 0, kBytes);
    spu_reverb_mark_writes(frames);
    std::memcpy(whole.data(), spu_run_written_blocks, kBytes);
    for (uint32_t f = 0; f < frames; f++) {
      std::memset(spu_run_written_blocks, 0, kBytes);
      spu_reverb_mark_writes(1);
      for (size_t i = 0; i < kBytes; i++) each[i] |= spu_run_written_blocks[i];
      int32_t l, rr;
      spu_reverb_frame((int32_t)(r.next() & 0xFFFF) - 0x8000, (int32_t)(r.next() & 0xFFFF) - 0x8000, &l, &rr);
    }
    ASSERT_EQ(whole, each) << "case " << c << " position " << cur0 << " phase " << (int)phase0 << (faithful ? " faithful" : " default") << " base " << base << " frames "
                           << frames;
  }
}

// A reverb position far past sound RAM's end, as a mutated state may carry, steps through the masked
// general path in both models, IRQ on and off: no read or write leaves sound RAM.
TEST(SpuVoiceRuns, ReverbPositionPastTheEndOfSoundRamStaysInside) {
  for (int c = 0; c < 8; c++) {
    spu_test_reset(c & 1);
    spu_write(0x1F801DA2, (uint16_t)(c & 2 ? 0xE000 : 0x0100));
    for (uint32_t i = 0; i < 32; i++) spu_write(0x1F801DC0 + 2 * i, (uint16_t)(0x1111 * (i % 15) + 2 * i));
    spu_write(kSpuCnt, c & 4 ? 0xC0C0 : 0xC080);  // bit 6: the sound RAM IRQ
    spu.rev_cur = 0xFFF00000u + 2 * (uint32_t)c;
    for (int f = 0; f < 16; f++) {
      int32_t l, r;
      spu_reverb_frame(0x1234 * f, -0x777 * f, &l, &r);
    }
    EXPECT_LT(spu.rev_cur, kSpuRamBytes) << "case " << c;
  }
}

// Loop starts met inside held stretches (not at a loop end's jump) move each voice's repeat address and
// its register just as frame by frame, in both models.
TEST(SpuVoiceRuns, LoopStartsInsideHeldStretchesMoveTheRepeatRegister) {
  for (int faithful = 0; faithful < 2; faithful++) {
    uint64_t hashes[2];
    for (int runs = 0; runs < 2; runs++) {
      spu_voice_runs_enabled = runs;
      spu_test_reset(faithful);
      std::vector<uint8_t> data;
      for (uint32_t b = 0; b < 40; b++) {
        std::vector<int> nib;
        for (int i = 0; i < 28; i++) nib.push_back((int)((i * 5 + b * 3) & 15));
        const uint8_t flags = b == 39 ? 3 : (b % 3 == 1 ? 4 : 0);
        const auto blk = spu_test_block((uint8_t)((b % 5) << 4 | (b % 14)), flags, nib);
        data.insert(data.end(), blk.begin(), blk.end());
      }
      spu_test_upload(0x2000, data);
      // Every voice plays: an idle faithful voice reads from address 0, inside the capture areas, where
      // no run can start.
      for (int v = 0; v < kSpuGuestVoices; v++)
        spu_test_voice(v, 0x2000 + 16 * (uint32_t)(v % 30), (uint16_t)(0x500 + 0x1C1 * v), 0x00FF, 0x1FC0);
      key_on_mask(0xFFFFFF);
      SpuTestFnv h;
      for (int step = 0; step < 60; step++) {
        spu_test_frames(1 + (uint32_t)(step * 37) % 700);
        const std::vector<int16_t> out = spu_test_drain();
        h.bytes(out.data(), out.size() * 2);
        for (int v = 0; v < kSpuGuestVoices; v++) h.u32(spu_read(spu_voice_addr(v, kVRegRepeat)));
      }
      hashes[runs] = h.h;
    }
    EXPECT_EQ(hashes[1], hashes[0]) << (faithful ? "faithful" : "default");
  }
  spu_voice_runs_enabled = 1;
}

// Held voices decode together (up to eight, four to a vector) from a plan of their fetches, in both models. Random blocks with
// every flag (loop starts, loop ends that jump or release), every filter and shift byte (filters 5-15
// and shifts 13-15 included), loop addresses off a block boundary, pitches up to the top and zero, now
// and then pitch modulation or a bank between held voices: outputs, events and the whole SPU state
// (rings, decoded blocks, decoder history) against the frame-at-a-time path, with 128-bit vectors and
// (where the host has them) 256-bit ones.
TEST(SpuVoiceRuns, HeldDecodingOfSeveralVoicesMatchesTheFrameAtATimePath) {
  for (uint64_t seed = 1; seed <= 16; seed++) {
    const int faithful = (int)(seed & 1);
    uint64_t hashes[3];
    for (int mode = 0; mode < 3; mode++) {
      spu_voice_runs_enabled = mode > 0;
      spu_held_wide = mode == 2;
      SpuTestRng r{seed * 0xD1B54A32D192ED03ull};
      spu_test_reset(faithful);
      std::vector<uint8_t> data;
      const uint32_t blocks = 400;
      for (uint32_t b = 0; b < blocks; b++) {
        data.push_back((uint8_t)(r.chance(10) ? r.next() : (r.below(5) << 4 | r.below(13))));
        data.push_back(r.chance(8) ? (uint8_t)r.below(8) : (b % 23 == 22 ? 3 : (b % 23 == 0 ? 4 : 0)));
        for (int i = 0; i < 14; i++) data.push_back((uint8_t)r.next());
      }
      spu_test_upload(0x2000, data);
      std::vector<uint8_t> bank(16 * 32);
      for (uint8_t& x : bank) x = (uint8_t)r.next();
      for (uint32_t b = 0; b < 32; b++) bank[16 * b + 1] = b == 31 ? 3 : 0;
      ASSERT_EQ(spu_register_sample_bank(3, bank.data(), (uint32_t)bank.size()), 1);
      auto setup = [&r](int v) {
        const uint32_t at = 0x2000 + 16 * r.below(400);
        const uint16_t pitch = (uint16_t)(r.chance(10) ? (r.chance(50) ? 0 : 0x3FFF) : 0x300 + r.below(0x2000));
        spu_test_voice(v, at, pitch, 0x00FF, 0x1FC0);
        if (r.chance(5)) spu_bind_next_voice_bank((uint32_t)v, 3);
      };
      for (int v = 0; v < kSpuGuestVoices; v++) setup(v);
      spu_write(0x1F801D98, 0xFFFF);
      spu_write(0x1F801D9A, 0x00FF);
      spu_write(0x1F801DA2, 0xF000);
      spu_write(kSpuCnt, 0xC080);
      key_on_mask(0xFFFFFF);
      SpuTestFnv h;
      uint64_t events_seen = 0;
      for (int step = 0; step < 40; step++) {
        spu_test_frames(r.chance(20) ? 1 + r.below(100) : 1500 + r.below(3000));
        const std::vector<int16_t> out = spu_test_drain();
        h.bytes(out.data(), out.size() * 2);
        const uint64_t total = spu_event_total();
        std::vector<SpuEvent> ev(total - events_seen);
        if (!ev.empty()) ev.resize(spu_event_get(ev.data(), (uint32_t)ev.size()));
        for (const SpuEvent& e : ev) {
          h.u32(e.kind);
          h.u32(e.voice);
          h.u32(e.addr);
          h.u32(e.frame);
        }
        events_seen = total;
        const SpuTestSaved saved = spu_test_save();
        h.bytes(saved.block.data(), saved.block.size());
        h.u32(spu_read(0x1F801D9C));
        h.u32(spu_read(0x1F801D9E));
        switch (r.below(6)) {
          case 0: {
            uint32_t m = 0;
            for (int v = 0; v < kSpuGuestVoices; v++)
              if (r.chance(30)) {
                setup(v);
                m |= 1u << v;
              }
            key_on_mask(m);
            break;
          }
          case 1:
            spu_write(spu_voice_addr((int)r.below(24), kVRegRepeat), (uint16_t)((0x2000 + 16 * r.below(400)) / 8 + r.below(2)));
            break;
          case 2: spu_write(0x1F801D90 + 2 * r.below(2), (uint16_t)(r.next() & r.next())); break;
          case 3: spu_write(spu_voice_addr((int)r.below(24), kVRegPitch), (uint16_t)r.below(0x4800)); break;
          default: break;
        }
      }
      hashes[mode] = h.h;
    }
    EXPECT_EQ(hashes[1], hashes[0]) << (faithful ? "faithful" : "default") << " seed " << seed;
    EXPECT_EQ(hashes[2], hashes[0]) << (faithful ? "faithful" : "default") << " seed " << seed << ", 256-bit vectors";
  }
  spu_voice_runs_enabled = 1;
}

// A run's reverb taken in one pass (spu_reverb_run) against spu_reverb_frame frame by frame, from
// random states wherever the pass may be taken: positions by the top of sound RAM and the area's start,
// offsets up to the area's size (taps that wrap), every resampler phase, writes off, the IIR weight at
// -32768, sends beyond 16 bits and runs starting inside the block.
TEST(SpuVoiceRuns, ReverbOfAWholeRunMatchesFrameByFrame) {
  SpuTestRng r{0x7E7E};
  int taken[2] = {0, 0};
  for (int c = 0; c < 300; c++) {
    const int faithful = c & 1;
    spu_test_reset(faithful);
    const uint16_t base_unit = (uint16_t)(0x200 + r.below(0xFE00));
    const uint32_t base = (uint32_t)base_unit * 8, area_units = (kSpuRamBytes - base) / 8;
    spu_write(0x1F801DA2, base_unit);
    // Offsets up to half the area's size in 8-byte units (the faithful taps reach up to its size); the
    // all-pass delays (registers 0 and 1) short, as a delay past its all-pass offset wraps too far.
    uint16_t regs[32];
    for (uint32_t i = 0; i < 32; i++) {
      uint16_t v = i < 2 ? (uint16_t)r.below(0x40) : (uint16_t)r.below(area_units / 2 + 1);
      if (i >= 2 && i < 10) v = (uint16_t)r.next();
      regs[i] = r.chance(5) ? (uint16_t)0x8000 : v;
    }
    // Now and then one side's tap on or next to the other's written halfword: a left write the right
    // side reads (same delay, a comb), a right write the left side reads, both sides' all-pass writes
    // together, both sides' IIR writes together, and the right IIR memory three halfwords past the
    // left IIR write (its read at one step meets the left write three steps on).
    static constexpr int8_t kShared[][3] = {{17, 10, 0}, {15, 10, 0}, {12, 27, 0}, {26, 19, 0},
                                            {29, 28, 0}, {11, 10, 0}, {11, 10, 1}};
    if (r.chance(25)) {
      const int8_t* pick = kShared[r.below(7)];
      regs[pick[0]] = (uint16_t)(regs[pick[1]] + pick[2]);
    }
    for (uint32_t i = 0; i < 32; i++) spu_write(0x1F801DC0 + 2 * i, regs[i]);
    spu_write(0x1F801D84, (uint16_t)r.next());
    spu_write(0x1F801D86, (uint16_t)r.next());
    spu_write(kSpuCnt, r.chance(15) ? 0xC000 : 0xC080);
    uint8_t* ram = spu_get_ram_ptr();
    for (uint32_t a = 0; a < kSpuRamBytes; a++) ram[a] = (uint8_t)r.next();
    spu.rev_cur = r.chance(30) ? kSpuRamBytes - 2 * (1 + r.below(64)) : base + 2 * r.below(area_units * 4);
    spu.rev_phase = (uint8_t)r.below(2);
    spu.rev_in_hold_l = (int32_t)(r.next() & 0x1FFFF) - 0x10000;
    spu.rev_in_hold_r = (int32_t)(r.next() & 0x1FFFF) - 0x10000;
    spu.src_rvb_pos = (uint8_t)r.below(64);
    for (int s = 0; s < 2; s++) {
      for (int16_t& x : spu.src_rvb_in[s]) x = (int16_t)r.next();
      for (int16_t& x : spu.src_rvb_out[s]) x = (int16_t)r.next();
    }
    if (!spu_reverb_apart()) continue;
    taken[faithful]++;
    const uint32_t first = r.below(64), end = first + 1 + r.below(kSpuBlockFrames - first);
    static int32_t send[kSpuBlockFrames][2], each[kSpuBlockFrames][2], whole[kSpuBlockFrames][2];
    for (uint32_t f = first; f < end; f++)
      for (int s = 0; s < 2; s++) send[f][s] = r.chance(5) ? (int32_t)(r.next() & 0x3FFFF) - 0x20000 : (int16_t)r.next();
    const SpuTestSaved before = spu_test_save();
    for (uint32_t f = first; f < end; f++) spu_reverb_frame(send[f][0], send[f][1], &each[f][0], &each[f][1]);
    const SpuTestSaved frame_path = spu_test_save();
    // With 256-bit vectors where the host has them, then with 128-bit ones.
    for (int wide = 1; wide >= 0; wide--) {
      spu_held_wide = wide;
      ASSERT_TRUE(spu_test_restore(before));
      spu_reverb_run(send, whole, first, end);
      const SpuTestSaved run_path = spu_test_save();
      ASSERT_EQ(std::memcmp(&each[first], &whole[first], sizeof each[0] * (end - first)), 0) << "case " << c << " wide " << wide;
      ASSERT_EQ(run_path.ram, frame_path.ram) << "case " << c << " wide " << wide;
      ASSERT_EQ(run_path.block, frame_path.block) << "case " << c << " wide " << wide;
    }
    spu_held_wide = 1;
  }
  EXPECT_GT(taken[0], 100);
  EXPECT_GT(taken[1], 30);
}

// The output pass of a run against the frame path where the mix clips and where whole stretches are
// silent: outputs, each block's peak, the count of non-silent frames and of frames the enabled CD input
// found its ring empty. The left main volume is -32768: a full negative mix comes out at +32768, which
// clips, and with only positive samples the peak is the left side's negative extreme.
TEST(SpuVoiceRuns, ClippedAndSilentOutputMatchTheFrameAtATimePath) {
  for (int scene = 0; scene < 4; scene++) {
    const int faithful = scene & 1, alternating = scene >> 1;
    struct Seen {
      std::vector<int16_t> out;
      std::vector<int64_t> stats;
    } seen[2];
    for (int runs = 0; runs < 2; runs++) {
      spu_voice_runs_enabled = runs;
      spu_test_reset(faithful);
      std::vector<uint8_t> data;
      for (uint32_t b = 0; b < 8; b++) {
        std::vector<int> nib(28, alternating && (b & 1) ? 8 : 7);  // full positive or full negative
        const auto blk = spu_test_block(0x00, b == 0 ? 4 : (b == 7 ? 3 : 0), nib);
        data.insert(data.end(), blk.begin(), blk.end());
      }
      spu_test_upload(0x2000, data);
      spu_write(0x1F801D80, 0x4000);
      spu_write(0x1F801D82, 0x2000);
      for (int v = 0; v < 4; v++) spu_test_voice(v, 0x2000, (uint16_t)(0x400 + 0x100 * v), 0x00FF, 0x1FC0);
      spu_write(0x1F801D88, 0x000F);
      // A work area at the top with short offsets (its output at volume 0): the reverb runs apart from
      // the capture areas, so the run's frames go in passes.
      spu_write(0x1F801DA2, 0xC000);
      for (uint32_t i = 0; i < 32; i++) spu_write(0x1F801DC0 + 2 * i, 0x0010);
      spu_write(kSpuCnt, 0xC001);  // CD input on, at volume 0: the ring empties in the first block
      const std::vector<int16_t> cd(2 * 300, 0x1234);
      spu_cd_audio_push(cd.data(), 300);
      for (int block = 0; block < 6; block++) {
        if (block == 3) spu_write(0x1F801D8C, 0x000F);  // key off: the releases fade to silence
        spu_test_frames(2048 + 7 * block);
        const std::vector<int16_t> out = spu_test_drain();
        seen[runs].out.insert(seen[runs].out.end(), out.begin(), out.end());
        SpuDebugInfo info;
        spu_debug_info(&info);
        seen[runs].stats.push_back(info.last_peak);
        seen[runs].stats.push_back((int64_t)info.nonzero_frames);
        seen[runs].stats.push_back((int64_t)info.cd_underflow_frames);
      }
    }
    spu_voice_runs_enabled = 1;
    EXPECT_EQ(seen[1].out, seen[0].out) << "scene " << scene;
    EXPECT_EQ(seen[1].stats, seen[0].stats) << "scene " << scene;
    int clipped = 0, silent = 0;
    for (size_t i = 0; i + 1 < seen[0].out.size(); i += 2) {
      clipped += seen[0].out[i] == (alternating ? 32767 : -32767);
      silent += seen[0].out[i] == 0 && seen[0].out[i + 1] == 0;
    }
    EXPECT_GT(clipped, 0) << "scene " << scene;
    EXPECT_GT(silent, 0) << "scene " << scene;
  }
}

// CD input through runs whose reverb works over the whole of sound RAM, capture areas included, but
// writes nothing and plays at volume 0, so nothing it reads reaches the output: outputs, stats, sound
// RAM and state digests against the frame path. Rows: the CD input kept out of the reverb (the run's
// passes), sent into it (a frame at a time), and the IRQ on with its flag already raised by a capture
// write (the frame path then steps the reverb in full). Voice 0's left volume sweeps, also while all
// voices are silent; the ring runs dry inside a run.
TEST(SpuVoiceRuns, CdInputUnderAQuietReverbMatchesTheFrameAtATimePath) {
  struct Row {
    const char* name;
    uint16_t spucnt;
  };
  static constexpr Row kRows[] = {{"CD dry only", 0xC001}, {"CD into the reverb", 0xC005}, {"IRQ flag raised", 0xC041}};
  for (const Row& row : kRows)
    for (int faithful = 0; faithful < 2; faithful++) {
      struct Seen {
        std::vector<int16_t> out;
        std::vector<int64_t> stats;
        std::vector<uint8_t> ram;
        uint64_t underflow = 0;
      } seen[2];
      for (int runs = 0; runs < 2; runs++) {
        spu_voice_runs_enabled = runs;
        spu_test_reset(faithful);
        SpuTestRng r{0xCD0 + (uint64_t)faithful};
        std::vector<uint8_t> data;
        for (uint32_t b = 0; b < 8; b++) {
          std::vector<int> nib(28);
          for (int& n : nib) n = (int)r.below(16);
          const auto blk = spu_test_block(0x01, b == 0 ? 4 : (b == 7 ? 3 : 0), nib);
          data.insert(data.end(), blk.begin(), blk.end());
        }
        spu_test_upload(0x2000, data);
        spu_write(0x1F801D80, 0x3FFF);
        spu_write(0x1F801D82, 0x3FFF);
        for (int v = 0; v < 4; v++) spu_test_voice(v, 0x2000, (uint16_t)(0x400 + 0x100 * v), 0x00FF, 0x1FC0);
        spu_write(spu_voice_addr(0, kVRegVolL), 0x8F7F);
        spu_write(0x1F801D88, 0x000F);
        spu_write(0x1F801DA2, 0x0000);  // the work area is all of sound RAM
        for (uint32_t i = 0; i < 32; i++) spu_write(0x1F801DC0 + 2 * i, (uint16_t)r.next());
        spu_write(0x1F801D84, 0);
        spu_write(0x1F801D86, 0);
        spu_write(0x1F801DB0, 0x5A00);
        spu_write(0x1F801DB2, 0xA600);
        spu_write(0x1F801DA4, 0x0040);  // a capture address: the first pass over it raises the flag
        spu_write(kSpuCnt, row.spucnt);
        std::vector<int16_t> cd(2 * 3000);
        for (int16_t& x : cd) x = (int16_t)r.next();
        spu_cd_audio_push(cd.data(), 3000);
        for (int block = 0; block < 8; block++) {
          if (block == 4) spu_write(0x1F801D8C, 0x000F);  // key off: the releases fade to silence
          if (block == 6) spu_cd_audio_push(cd.data(), 1500);
          spu_test_frames(1500 + 97 * block);
          const std::vector<int16_t> out = spu_test_drain();
          seen[runs].out.insert(seen[runs].out.end(), out.begin(), out.end());
          SpuDebugInfo info;
          spu_debug_info(&info);
          uint32_t d[3];
          spu_snapshot_part_digests(d);
          for (int64_t x : {(int64_t)info.last_peak, (int64_t)info.nonzero_frames, (int64_t)info.cd_underflow_frames,
                            (int64_t)d[0], (int64_t)d[1], (int64_t)d[2]})
            seen[runs].stats.push_back(x);
        }
        seen[runs].ram.assign(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
        SpuDebugInfo info;
        spu_debug_info(&info);
        seen[runs].underflow = info.cd_underflow_frames;
      }
      spu_voice_runs_enabled = 1;
      const std::string name = std::string(row.name) + (faithful ? ", faithful" : ", default");
      EXPECT_EQ(seen[1].out, seen[0].out) << name;
      EXPECT_EQ(seen[1].stats, seen[0].stats) << name;
      EXPECT_TRUE(seen[1].ram == seen[0].ram) << name;
      EXPECT_NE(seen[0].underflow, 0u) << name << ": the ring never ran dry";
    }
}

// The default model with the SPU off: silence out, and each frame writes zeros at the capture position
// in all four areas (an odd position writes the halfword below it), wrapping at the areas' end.
TEST(SpuVoiceRuns, SpuOffWritesZerosFromTheCapturePosition) {
  struct Row {
    uint32_t pos, frames;
  };
  static constexpr Row kRows[] = {{0x000, 10}, {0x3F0, 20}, {0x101, 7}, {0x3FF, 3}, {0x122, 600}};
  for (const Row& row : kRows) {
    spu_test_reset(0);
    spu_write(kSpuCnt, 0x0000);
    spu.capture_pos = row.pos;
    uint8_t* ram = spu_get_ram_ptr();
    SpuTestRng r{row.pos};
    for (uint32_t a = 0; a < 0x1000; a++) ram[a] = (uint8_t)(r.next() | 1);
    std::vector<uint8_t> expected(ram, ram + 0x1000);
    for (uint32_t f = 0; f < row.frames; f++)
      for (uint32_t area = 0; area < 0x1000; area += 0x400) {
        const uint32_t at = area + ((row.pos & ~1u) + 2 * f) % 0x400;
        expected[at] = expected[at + 1] = 0;
      }
    spu_test_frames(row.frames);
    const std::vector<int16_t> out = spu_test_drain();
    EXPECT_EQ(out, std::vector<int16_t>(2 * row.frames, 0)) << "position " << row.pos;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), ram)) << "position " << row.pos;
    EXPECT_EQ(spu.capture_pos, (row.pos + 2 * row.frames) & 0x3FF) << "position " << row.pos;
  }
}
