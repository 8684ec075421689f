// The resampling ring offline: configuration errors, priming, the ratio control loop, long drift,
// overflow and the crossfade after a discard phase.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/audio_resampler.h"

namespace {

// Owns one initialised ring for the length of a test. The defaults leave ki untouched, so it is
// set to 0 here; the steady states the tests expect are those of proportional control alone.
struct Ring {
  RabState s{};
  explicit Ring(double in_rate = 48000.0, double out_rate = 48000.0, double target_ms = 180.0) {
    RabConfig c;
    rab_config_defaults(&c);
    c.ki = 0.0;
    c.in_rate = in_rate;
    c.out_rate = out_rate;
    c.target_ms = target_ms;
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_EQ(rab_init(&s, &c), 0);
  }
  ~Ring() { rab_free(&s); }
  // Frames are interleaved left and right, so n frames take 2n samples; all counts passed to push
  // and pull are frames, not samples.
  void push_const(int frames, int16_t l, int16_t r) {
    std::vector<int16_t> buf(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) buf[2 * i] = l, buf[2 * i + 1] = r;
    rab_push(&s, buf.data(), frames);
  }
  std::vector<int16_t> pull(int frames) {
    std::vector<int16_t> out(size_t(frames) * 2);
    rab_pull(&s, out.data(), frames);
    return out;
  }
};

TEST(AudioResampler, InitRefusesBadConfigurationWithItsCode) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*edit)(RabConfig*);
    int code;
  } cases[] = {
      {"defaults", [](RabConfig*) {}, 0},
      {"channels 3", [](RabConfig* c) { c->channels = 3; }, 2},
      {"channels 0", [](RabConfig* c) { c->channels = 0; }, 2},
      {"taps 33", [](RabConfig* c) { c->taps = 33; }, 3},
      {"taps 2", [](RabConfig* c) { c->taps = 2; }, 3},
      {"phases 8", [](RabConfig* c) { c->phases = 8; }, 4},
      {"in rate 0", [](RabConfig* c) { c->in_rate = 0.0; }, 5},
      {"out rate negative", [](RabConfig* c) { c->out_rate = -1.0; }, 5},
      {"mono", [](RabConfig* c) { c->channels = 1; }, 0},
  };
  for (const Case& k : cases) {
    RabConfig c;
    // Set before the defaults are filled in, which do not write this field.
    c.ki = 0.0;
    rab_config_defaults(&c);
    k.edit(&c);
    RabState s{};
    EXPECT_EQ(rab_init(&s, &c), k.code) << k.what;
    // Runs after refused configurations too, so a zeroed state that rab_init rejected must still
    // be accepted by rab_free, as must the null pointer below.
    rab_free(&s);
  }
  RabConfig c;
  rab_config_defaults(&c);
  EXPECT_EQ(rab_init(nullptr, &c), 1);
  RabState s{};
  EXPECT_EQ(rab_init(&s, nullptr), 1);
  rab_free(nullptr);
}

TEST(AudioResampler, DefaultsSizeTheRingAndKeepIntegralGain) {
  RabConfig c;
  c.ki = 0.25;
  rab_config_defaults(&c);
  EXPECT_EQ(c.ki, 0.25);
  EXPECT_EQ(c.taps, 32);
  EXPECT_EQ(c.phases, 512);
  c.ki = 0.0;
  RabState s{};
  ASSERT_EQ(rab_init(&s, &c), 0);
  EXPECT_EQ(s.capacity, 13474);
  // For 32 taps this is 32 / 2 - 1. The overflow test builds its frame counts on this starting
  // position.
  EXPECT_EQ(s.read_pos, 15.0);
  rab_free(&s);
}

TEST(AudioResampler, SilentUntilPrimedThenPlaysTheSignal) {
  Ring r;
  r.push_const(4800, 8000, -8000);  // 100 ms, below the 180 ms target
  const double before = r.s.read_pos;
  for (int16_t v : r.pull(480)) EXPECT_EQ(v, 0);
  // A pull before priming must give silence without consuming anything, or the ring would have
  // trouble ever reaching its target.
  EXPECT_EQ(r.s.read_pos, before);
  EXPECT_EQ(r.s.primed, 0);
  // Now 9600 frames are in, 200 ms, which passes the 8640 frames of the 180 ms target.
  r.push_const(4800, 8000, -8000);
  r.pull(480);  // primes and ramps up over 3 ms
  EXPECT_EQ(r.s.primed, 1);
  const std::vector<int16_t> out = r.pull(480);
  EXPECT_NEAR(out[0], 8000, 2);
  EXPECT_NEAR(out[1], -8000, 2);
  EXPECT_EQ(r.s.underruns, 0u);
}

TEST(AudioResampler, FillAboveTargetSettlesAtProportionalCorrectionWithinSlewLimit) {
  Ring r;
  // 10 % above target: 1.1 * 8640 = 9504 frames.
  const double want_frames = 1.1 * 180.0 * 48.0;
  r.push_const(int(want_frames) + 1, 100, 100);
  double last = 0.0;
  for (int i = 0; i < 1000; ++i) {  // 10 s in 10 ms pulls, the fill held at +10 %
    r.pull(480);
    // The correction may rise by at most 0.0075 per second, so by 0.000075 in a 10 ms pull.
    // Reaching 0.002 therefore takes at least 27 pulls. The tiny addend absorbs rounding.
    EXPECT_LE(r.s.correction - last, 0.0075 * 0.01 + 1e-12);
    last = r.s.correction;
    const double fill = double(r.s.write_pos) - r.s.read_pos;
    if (fill < want_frames) r.push_const(int(std::ceil(want_frames - fill)), 100, 100);
  }
  // A fill error of 0.1 settles at 0.002, a proportional gain of 0.02, and the step is 1 plus that
  // correction.
  EXPECT_NEAR(r.s.correction, 0.002, 0.0001);
  EXPECT_NEAR(r.s.step, 1.002, 0.0001);
  RabStats st;
  rab_get_stats(&r.s, &st);
  EXPECT_NEAR(st.correction, 0.002, 0.0001);
  EXPECT_EQ(st.underruns, 0u);
}

TEST(AudioResampler, TwoMinutesOfDriftingClocksStayNearTargetWithoutUnderruns) {
  for (double drift : {0.001, -0.001}) {
    Ring r(44100.0, 48000.0);
    // The guest side pushes one VBlank of audio per 1/60 s; the device pulls 1024 frames when due.
    const double in_per_s = 44100.0 * (1.0 + drift);
    double pushed_due = 0.0, next_pull = 0.0, t = 0.0;
    uint64_t pushed = 0;
    std::vector<int16_t> out(2048);
    while (t < 120.0) {
      t += 1.0 / 60.0;
      pushed_due += in_per_s / 60.0;
      // Whole frames are pushed and the fraction is carried over: at +0.1 % a tick owes 735.735
      // frames, so 735 go in first and 736 on the next tick.
      const int n = int(pushed_due - double(pushed));
      r.push_const(n, 1000, 1000);
      pushed += uint64_t(n);
      while (next_pull <= t) {
        rab_pull(&r.s, out.data(), 1024);
        next_pull += 1024.0 / 48000.0;
      }
    }
    EXPECT_EQ(r.s.underruns, 0u) << drift;
    EXPECT_EQ(r.s.overflow_drops, 0u) << drift;
    // Without an integral part some offset remains. At the gain seen above, a correction of 0.001
    // needs a fill error of about 5 %, or 9 ms, well inside the 30 ms allowed.
    EXPECT_NEAR(rab_fill_ms(&r.s), 180.0, 30.0) << drift;
    EXPECT_NEAR(r.s.correction, drift, 0.0008) << drift;
  }
}

TEST(AudioResampler, UnderrunHoldsFadesAndWaitsForTargetAgain) {
  Ring r;
  r.push_const(9000, 5000, 5000);
  // The first 4800 frames fit in the 9000 pushed; the second 4800 do not, so exactly one underrun
  // is counted.
  r.pull(4800);
  r.pull(4800);  // runs dry inside this pull
  EXPECT_EQ(r.s.underruns, 1u);
  EXPECT_EQ(r.s.primed, 0);
  const std::vector<int16_t> after = r.pull(480);
  // Index 958 is the left sample of frame 479, the last one pulled.
  EXPECT_EQ(after[958], 0);  // faded out after 3 ms
  r.push_const(4800, 5000, 5000);
  r.pull(10);
  EXPECT_EQ(r.s.primed, 0);  // 100 ms is below target
}

TEST(AudioResampler, OverflowDropsTheOldestFrameByFrame) {
  Ring r;
  const int64_t cap = r.s.capacity;
  r.push_const(int(cap) + 14, 1, 1);  // read_pos starts at 15: the ring is now exactly full
  // Full means capacity - 1 frames between the positions: (cap + 14) - 15.
  EXPECT_EQ(double(r.s.write_pos) - r.s.read_pos, double(cap - 1));
  EXPECT_EQ(r.s.overflow_drops, 0u);
  r.push_const(100, 1, 1);
  EXPECT_EQ(r.s.overflow_drops, 100u);
  // The write goes through whole and the read position moves up by the 100 frames lost, 15 + 100.
  EXPECT_EQ(r.s.read_pos, 115.0);
  EXPECT_EQ(double(r.s.write_pos) - r.s.read_pos, double(cap - 1));
}

TEST(AudioResampler, ResumeAfterSinkCrossfadesFromTheLastFrame) {
  Ring r;
  r.push_const(9600, 10000, 10000);
  r.pull(480);
  ASSERT_EQ(r.s.primed, 1);
  // Planted by hand so that the reset below has something to clear.
  r.s.correction = 0.004;
  rab_resume_after_sink(&r.s);
  EXPECT_EQ(r.s.correction, 0.0);
  EXPECT_EQ(r.s.step, 1.0);
  // 3 ms at 48 kHz.
  EXPECT_EQ(r.s.fade_length, 144);
  r.push_const(144, -10000, -10000);
  // Positions count up without wrapping; the remainder gives the slot, and doubling it gives the
  // left sample.
  const int64_t idx = int64_t((r.s.write_pos - 144) % uint64_t(r.s.capacity));
  EXPECT_NEAR(r.s.ring[2 * idx], 10000 / 32768.0, 1e-6);  // first pushed frame still at the old value
  const int64_t mid = int64_t((r.s.write_pos - 72) % uint64_t(r.s.capacity));
  // Halfway through the 144 frames, 10000 and -10000 weigh the same and cancel out.
  EXPECT_NEAR(r.s.ring[2 * mid], 0.0, 0.01);
  // A ring that ran dry is not primed any more after a sink.
  Ring dry;
  dry.push_const(100, 1, 1);
  rab_resume_after_sink(&dry.s);
  EXPECT_EQ(dry.s.primed, 0);
  EXPECT_EQ(dry.s.fade_remaining, 0);
}

TEST(AudioResampler, DownsamplingKeepsAToneAndItsLevel) {
  Ring r(48000.0, 44100.0, 20.0);
  std::vector<int16_t> in(48000 * 2);
  for (int i = 0; i < 48000; ++i)
    in[2 * i] = in[2 * i + 1] = int16_t(10000 * std::sin(2 * M_PI * 1000.0 * i / 48000.0));
  // 12000 frames are 250 ms, far beyond the 20 ms target, so the first pull primes the ring.
  rab_push(&r.s, in.data(), 12000);
  std::vector<int16_t> out(4410 * 2);
  rab_pull(&r.s, out.data(), 4410);
  double peak = 0;
  int crossings = 0;
  // Starting at 10 ms also keeps the look back at the previous left sample inside the buffer.
  for (int i = 441; i < 4410; ++i) {  // after the 3 ms fade-in
    peak = std::max(peak, std::fabs(double(out[2 * i])));
    if ((out[2 * i - 2] < 0) != (out[2 * i] < 0)) ++crossings;
  }
  // The level may differ by 3 %; a tone crosses zero twice per period, hence 180 crossings for 90
  // periods.
  EXPECT_NEAR(peak, 10000, 300);
  EXPECT_NEAR(crossings, 2 * 90, 3);  // 1 kHz over 0.09 s
}

}  // namespace
