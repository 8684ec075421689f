// Voice engine: interpolation table, ADPCM decoding, envelope rule, key timing, noise, pitch modulation.
#include <gtest/gtest.h>


#include "media/tests/spu_test_support.h"

namespace {

TEST(SpuGaussTable, MatchesKnownRowsAndSumRule) {
  const struct {
    int index, value;
  } rows[] = {{0, -1},     {15, -1},    {16, 0},     {64, 39},    {128, 424},  {192, 1789},
              {255, 4807}, {256, 4871}, {320, 9901}, {384, 15948}, {448, 21004}, {500, 22897}, {511, 22963}};
  for (const auto& r : rows) EXPECT_EQ(spu_gauss_table[r.index], r.value) << "entry " << r.index;
  for (int i = 0; i < 511; i++) EXPECT_LE(spu_gauss_table[i], spu_gauss_table[i + 1]) << "entry " << i;
  for (int f = 0; f < 256; f++) {
    const int sum = spu_gauss_table[f] + spu_gauss_table[255 - f] + spu_gauss_table[256 + f] + spu_gauss_table[511 - f];
    EXPECT_GE(sum, 32639) << "fraction " << f;
    EXPECT_LE(sum, 32641) << "fraction " << f;
  }
}

// Decodes one block on voice 0 (default model) with a known prediction history and returns it.
std::vector<int16_t> decode_default(uint8_t header, const std::vector<int>& nibbles, int16_t s1, int16_t s2) {
  spu_test_reset(0);
  spu_test_upload(0x1000, spu_test_block(header, 0, nibbles));
  SpuVoice& v = spu.voices[0];
  v.active = 1;
  v.cur_addr = 0x1000;
  v.sample_idx = 28;
  v.s1 = s1;
  v.s2 = s2;
  int ran = 1;
  spu_voice_step_default(0, 0, &ran);
  return std::vector<int16_t>(v.samples, v.samples + 28);
}

TEST(SpuAdpcm, EveryFilterAndShiftDecodesByThePredictionRule) {
  const int pos[5] = {0, 60, 115, 98, 122}, neg[5] = {0, 0, -52, -55, -60};
  std::vector<int> nibbles;
  for (int i = 0; i < 28; i++) nibbles.push_back((i * 5 + 3) & 15);
  for (int filter = 0; filter < 5; filter++)
    for (int shift = 0; shift < 16; shift++) {
      const auto got = decode_default((uint8_t)(filter << 4 | shift), nibbles, 1200, -800);
      int32_t s1 = 1200, s2 = -800;
      const int eff = shift > 12 ? 12 : shift;
      for (int i = 0; i < 28; i++) {
        const int t = nibbles[i] >= 8 ? nibbles[i] - 16 : nibbles[i];
        int32_t x = ((t * 4096) >> eff) + ((s1 * pos[filter] + s2 * neg[filter] + 32) >> 6);
        x = x < -32768 ? -32768 : (x > 32767 ? 32767 : x);
        s2 = s1;
        s1 = x;
        ASSERT_EQ(got[i], x) << "filter " << filter << " shift " << shift << " sample " << i;
      }
    }
}

TEST(SpuAdpcm, HeaderEdgeCases) {
  std::vector<int> ones(28, 1);
  // Shift 13 acts as 12: one step of 1.
  EXPECT_EQ(decode_default(0x0D, ones, 0, 0)[0], 1);
  // A header byte of 0x50 or more predicts nothing.
  EXPECT_EQ(decode_default(0x5C, ones, 20000, 20000)[0], 1);
  // Saturation: a large prediction clamps to 16 bits.
  EXPECT_EQ(decode_default(0x40, std::vector<int>(28, 7), 32767, 0)[0], 32767);
}

struct EnvCase {
  const char* name;
  uint16_t adsr_lo, adsr_hi;
  uint8_t phase;
  int16_t level;
  int steps;
  int16_t want_level;
  uint8_t want_phase;
};

TEST(SpuEnvelope, RuleTable) {
  const EnvCase cases[] = {
      // Attack, linear, shift 0 step bits 0: +7 << 11 per step.
      {"attack linear fast", 0x0000, 0, kEnvAttack, 0, 1, 14336, kEnvAttack},
      // Attack rate 0x7F never rises.
      {"attack rate 7F frozen", 0x7F00, 0, kEnvAttack, 100, 5000, 100, kEnvAttack},
      // Exponential attack above 0x5FFF, shift 10: half step (7 << 1 >> 1 = 7) every second step.
      {"exp attack shift 10", 0xA800, 0, kEnvAttack, 0x6000, 2, 0x6007, kEnvAttack},
      // Exponential attack above 0x5FFF, shift 9: step 7 << 2 >> 2 = 7 each step.
      {"exp attack shift 9", 0xA400, 0, kEnvAttack, 0x6000, 1, 0x6007, kEnvAttack},
      // Default model: at 0x7FFF attack turns to decay and decays in the same call.
      {"attack to decay", 0x0000, 0, kEnvAttack, 0x7FFF, 1, 0x3FFF, kEnvDecay},
      // Decay below (sustain level + 1) x 0x800 enters sustain.
      {"decay to sustain", 0x0000, 0, kEnvDecay, 0x0900, 1, 0x0480, kEnvSustain},
      // Release shift 31 freezes the level.
      {"release shift 31 frozen", 0, 0x001F, kEnvRelease, 0x4000, 1000, 0x4000, kEnvRelease},
      // Linear release, shift 0: -8 << 11 per step, stops at 0.
      {"release linear", 0, 0x0000, kEnvRelease, 20000, 1, 3616, kEnvRelease},
      {"release clamps at zero", 0, 0x0000, kEnvRelease, 100, 1, 0, kEnvRelease},
      // Sustain exponential decrease, shift 11: one step per call, -8 x level >> 15.
      {"sustain exp decrease", 0, 0xCB00, kEnvSustain, 0x4000, 1, 0x4000 - 4, kEnvSustain},
      // Slow rate: shift 12 advances every second call.
      {"slow rate shift 12", 0x3000, 0, kEnvAttack, 0, 1, 0, kEnvAttack},
      {"slow rate shift 12 two", 0x3000, 0, kEnvAttack, 0, 2, 7, kEnvAttack},
  };
  for (const auto& c : cases) {
    spu_test_reset(0);
    spu.regs[kVRegAdsrLo] = c.adsr_lo;
    spu.regs[kVRegAdsrHi] = c.adsr_hi;
    SpuVoice v{};
    v.env = c.level;
    v.env_phase = c.phase;
    for (int i = 0; i < c.steps; i++) adsr_run(0, &v);
    EXPECT_EQ(v.env, c.want_level) << c.name;
    EXPECT_EQ(v.env_phase, c.want_phase) << c.name;
  }
}

TEST(SpuEnvelope, FaithfulAttackTurnsAfterReachingTop) {
  spu_test_reset(1);
  spu.regs[kVRegAdsrLo] = 0x00F0;
  SpuVoice v{};
  v.env = 0x7FF0;
  adsr_run(0, &v);
  EXPECT_EQ(v.env, 0x7FFF);
  EXPECT_EQ(v.env_phase, kEnvDecay);
}

TEST(SpuSweep, DefaultAndFaithfulRules) {
  struct Case {
    const char* name;
    int faithful;
    uint16_t reg;
    int16_t level;
    int steps;
    int16_t want;
  } cases[] = {
      {"fixed mode untouched (default)", 0, 0x1234, 77, 3, 77},
      {"fixed mode follows register (faithful)", 1, 0x3FFF, 77, 1, 0x7FFE},
      {"linear increase", 0, 0x8000, 0, 1, 7 << 11},
      {"linear decrease clamps at 0", 0, 0xA000, 100, 1, 0},
      {"negative phase increase", 0, 0x9000, 0, 1, -(7 << 11)},
      {"faithful negative phase decrease rises toward 0", 1, 0xB000, -20000, 1, -20000 + (7 << 11)},
      {"rate 7F frozen", 0, 0x807F, 1000, 10, 1000},
  };
  for (const auto& c : cases) {
    SpuSweepSide s{c.level, 0};
    for (int i = 0; i < c.steps; i++) {
      if (c.faithful) sweep_env_step_faithful(&s, c.reg);
      else sweep_env_step(&s, c.reg);
    }
    EXPECT_EQ(s.level, c.want) << c.name;
  }
}

TEST(SpuNoise, ClockAndLfsr) {
  spu_test_reset(0);
  // Shift 0, step 4 + 3 = 7: every frame a = 1, no overflow of the 14-bit fraction for 16383 frames.
  for (int i = 0; i < 16383; i++) noise_clock(0x0300);
  EXPECT_EQ(spu.noise_lfsr, 0);
  noise_clock(0x0300);
  EXPECT_EQ(spu.noise_timer, (7u & 7) << 14);  // count 7: no shift yet
  EXPECT_EQ(spu.noise_lfsr, 0);
  // Shift 15 (step 4): a = 0x8000 >> 14 = 2 -> count += 8: one LFSR shift per frame; feedback of 0 is 1.
  spu_test_reset(0);
  noise_clock(0x3C00);
  EXPECT_EQ(spu.noise_lfsr, 1);
  noise_clock(0x3C00);
  EXPECT_EQ(spu.noise_lfsr, 3);
  spu.noise_lfsr = 0x8000;
  noise_clock(0x3C00);
  EXPECT_EQ(spu.noise_lfsr, 0x0000);  // bit 15 set -> NOT(1) = 0
}

// Many frames at once against frame by frame: every shift and step, from timers off the shift's unit
// and with counts already up, over spans short of a wrap, across one and across many.
TEST(SpuNoise, ManyFramesAtOnceMatchFrameByFrame) {
  SpuTestRng r{0x4015E};
  const uint32_t spans[] = {0, 1, 2, 7, 300, 2048, 40000};
  for (uint32_t shift = 0; shift < 16; shift++)
    for (uint32_t step = 0; step < 4; step++)
      for (uint32_t n : spans) {
        const uint16_t spucnt = (uint16_t)(0x8000 | shift << 10 | step << 8);
        const uint32_t timer = r.next() & 0x1FFFF;
        const uint16_t lfsr = (uint16_t)r.next();
        spu.noise_timer = timer;
        spu.noise_lfsr = lfsr;
        for (uint32_t i = 0; i < n; i++) noise_clock(spucnt);
        const uint32_t want_timer = spu.noise_timer, want_lfsr = spu.noise_lfsr;
        spu.noise_timer = timer;
        spu.noise_lfsr = lfsr;
        noise_clock_frames(spucnt, n);
        EXPECT_EQ(spu.noise_timer, want_timer) << "shift " << shift << " step " << step << " frames " << n;
        EXPECT_EQ(spu.noise_lfsr, want_lfsr) << "shift " << shift << " step " << step << " frames " << n;
      }
}

TEST(SpuKeys, DefaultKeyOnRoundsAddressesAndKeyOffReleases) {
  spu_test_reset(0);
  spu_test_voice(2, 0x0008, 0x1000);
  spu_write(spu_voice_addr(2, kVRegStart), 0x0001);
  spu_write(spu_voice_addr(2, kVRegRepeat), 0x0003);
  spu.endx_latch = 0xFFFFFF;
  spu_write(0x1F801D88, 1 << 2);
  EXPECT_EQ(spu.voices[2].cur_addr, 0u);
  EXPECT_EQ(spu.voices[2].repeat_addr, 0x10u);
  EXPECT_EQ(spu.voices[2].active, 1);
  EXPECT_EQ(spu.endx_latch, 0xFFFFFFu & ~(1u << 2));
  spu_write(0x1F801D8C, 1 << 2);
  EXPECT_EQ(spu.voices[2].env_phase, kEnvRelease);
  // High register keys voices 16-23.
  spu_write(0x1F801D8A, 0x0001);
  EXPECT_EQ(spu.voices[16].active, 1);
}

TEST(SpuKeys, FaithfulKeyOnWaitsForTheFrameEndAndKeyOffHonoursThePlayDelay) {
  for (int variant = 0; variant < 2; variant++) {
    spu_test_reset(1, variant);
    spu_test_voice(0, 0x1000, 0x1000);
    spu_write(0x1F801D88, 1);
    EXPECT_EQ(spu.voices[0].active, 0);
    EXPECT_EQ(spu.source_key_on_pending, 1u);
    spu_test_frames(1);
    EXPECT_EQ(spu.voices[0].active, 1);
    EXPECT_EQ(spu.source_play_delay[0], 4);
    spu_write(0x1F801D8C, 1);
    spu_test_frames(1);  // the frame's step leaves delay 3 when the key off is applied
    EXPECT_EQ(spu.source_play_delay[0], 3);
    if (variant == 0) {
      EXPECT_NE(spu.voices[0].env_phase, kEnvRelease) << "delay 3 blocks key off";
      spu_write(0x1F801D8C, 1);
      spu_test_frames(1);
      EXPECT_EQ(spu.voices[0].env_phase, kEnvRelease);
    } else {
      EXPECT_EQ(spu.voices[0].env_phase, kEnvRelease) << "1.11.9 variant ignores the delay";
    }
  }
}

TEST(SpuVoiceLoop, LoopFlagsDriveEndFlagsEventsAndSilence) {
  // Block with loop start + loop end + repeat loops forever with END_LOOP events, envelope untouched.
  spu_test_reset(0);
  spu_test_upload(0x1000, spu_test_block(0x00, 0x07, std::vector<int>(28, 1)));
  spu_test_voice(0, 0x1000, 0x1000);
  spu_event_reset();
  spu_write(0x1F801D88, 1);
  spu_test_frames(28 * 5 + 1);
  EXPECT_EQ(spu.voices[0].active, 1);
  EXPECT_NE(spu.voices[0].env_phase, kEnvRelease);
  EXPECT_EQ(spu.endx_latch & 1, 1u);
  std::vector<SpuEvent> ev(16);
  const uint32_t n = spu_event_get(ev.data(), 16);
  uint32_t loops = 0;
  for (uint32_t i = 0; i < n; i++) loops += ev[i].kind == kSpuEventEndLoop;
  EXPECT_EQ(loops, 5u);
  EXPECT_EQ(spu_read(0x1F801D9C), 1u);

  // Loop end without repeat: silenced at the next block, END_STOP, inactive in the same frame.
  spu_test_reset(0);
  spu_test_upload(0x1000, spu_test_block(0x00, 0x01, std::vector<int>(28, 1)));
  spu_test_voice(0, 0x1000, 0x1000);
  spu_write(0x1F801D88, 1);
  spu_test_frames(28);
  EXPECT_EQ(spu.voices[0].active, 1);
  spu_test_frames(1);
  EXPECT_EQ(spu.voices[0].active, 0);
  EXPECT_EQ(spu.voices[0].env, 0);
  SpuEvent last{};
  spu_event_get(&last, 1);
  EXPECT_EQ(last.kind, kSpuEventEndStop);
}

TEST(SpuPitch, ModulationLimits) {
  // Default model: 0x4000 with a full-scale previous voice stays 0x4000.
  spu_test_reset(0);
  spu.regs[kRegPmonLo] = 0x0002;
  spu.regs[8 + kVRegPitch] = 0x4000;
  SpuVoice& v = spu.voices[1];
  v.active = 1;
  v.sample_idx = 0;
  v.env = 0;
  int ran = 1;
  spu_voice_step_default(1, 32767, &ran);
  EXPECT_EQ(v.sample_idx, 4);
  EXPECT_EQ(v.phase, 0u);
  // Previous voice at -32768 gives (0 x p) >> 15 = 0: no advance.
  v.sample_idx = 0;
  spu_voice_step_default(1, -32768, &ran);
  EXPECT_EQ(v.sample_idx, 0);
  EXPECT_EQ(v.phase, 0u);

  // Faithful model: limited to 0x3FFF.
  spu_test_reset(1);
  spu.regs[kRegPmonLo] = 0x0002;
  spu.regs[8 + kVRegPitch] = 0x4000;
  spu.source_prev_out = 32767;
  spu.source_decode[1].fill = 14;
  spu_voice_step_faithful(1);
  EXPECT_EQ(spu.voices[1].phase, 0xFFFu);
  EXPECT_EQ(spu.source_decode[1].read_pos, 3);
}

TEST(SpuNoise, NoiseVoiceOutputsTheLfsr) {
  spu_test_reset(0);
  spu_test_upload(0x1000, spu_test_block(0x00, 0x07, std::vector<int>(28, 0)));
  spu_test_voice(0, 0x1000, 0x1000);
  spu_write(0x1F801D94, 1);
  spu_write(kSpuCnt, 0xC000 | 0x3C00);  // noise shifts every frame
  spu_write(0x1F801D88, 1);
  spu_test_frames(64);
  const auto out = spu_test_drain();
  int nonzero = 0;
  for (int16_t s : out) nonzero += s != 0;
  EXPECT_GT(nonzero, 64);  // silence in the sample data, noise on the output
}

}  // namespace
