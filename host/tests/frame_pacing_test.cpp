// Cadence, the wall-clock pacer on an injected counter, host time, fast forward and 60 FPS smoothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/frame_pacing.h"
#include "host/tests/fakes/frame_neighbour_fakes.h"
#include "host/tests/frame_test_support.h"
#include "render/gl/host_time.h"
#include "runtime/core/psx_video_timing.h"
#include "testing/child_process.h"

namespace {

// A counter at 1 MHz that sleeping advances, and that spinning on it advances by a tick per read.
uint64_t s_now = 0;
// While false, reading leaves the time alone and a test can check exact values. A wait that spins
// to its deadline needs it true, or the counter would stand still and the loop would never end.
bool s_spin_ticks = false;
// The tick is added after the read: a spin that ends on reading 11000 leaves the counter at 11001.
uint64_t fake_counter() { return s_spin_ticks ? s_now++ : s_now; }
uint64_t fake_frequency() { return 1000000; }
// At 1 MHz a tick is a microsecond, so the sleep time is added as it is and no sleep overshoots.
void fake_sleep(uint32_t us) { s_now += us; }
const PsxHostClock kFakeClock = {fake_counter, fake_frequency, fake_sleep};

// Puts the real clock back when a test leaves its scope, also through a failed ASSERT, so later
// cases do not run on the fake one.
struct FakeClockScope {
  FakeClockScope() { psx_host_clock_set(&kFakeClock); }
  ~FakeClockScope() { psx_host_clock_set(nullptr); }
};

// A sleep stops 200 µs short of its target, so 10000 ticks give 9800 and 250 ticks are not worth
// one. Five seconds are cut to one, which gives 999800. A zero cap, a zero frequency and a
// deadline already passed all give 0.
TEST(HostTime, DeadlineSleepTable) {
  EXPECT_EQ(psx_host_deadline_sleep_us(0, 250, 1000000, 1000000), 0u);
  EXPECT_EQ(psx_host_deadline_sleep_us(0, 10000, 1000000, 1000000), 9800u);
  EXPECT_EQ(psx_host_deadline_sleep_us(0, 5000000, 1000000, 10000000), 999800u);
  EXPECT_EQ(psx_host_deadline_sleep_us(0, 10000, 1000000, 0), 0u);
  EXPECT_EQ(psx_host_deadline_sleep_us(0, 10000, 0, 10), 0u);
  EXPECT_EQ(psx_host_deadline_sleep_us(20, 10, 1000000, 10), 0u);
  EXPECT_EQ(psx_build_idle_wait_configure(), -1);
}

TEST(HostTime, WaitUntilOnAnInjectedCounter) {
  FakeClockScope clock;
  s_now = 5000;
  EXPECT_EQ(psx_host_wait_until(4000, 1000000, 1000000), 0u);  // already passed
  // The target lies 3,000,000 ticks ahead, beyond the cap. The sleeps cover only part of the wait
  // and its last stretch is spun, so reads have to advance the counter here.
  s_spin_ticks = true;
  EXPECT_EQ(psx_host_wait_until(3005000, 1000000, 1000000), 1000000u);  // capped at max_ticks
  s_spin_ticks = false;
  s_now = 0;
  EXPECT_EQ(psx_host_wait_until(0, 1000000, 1000000), 0u);
  psx_host_sleep_ms(0);
  psx_host_sleep_micros(0);
}


TEST(FramePacer, ReArmsWhenFarBehindAndCatchesUpShortStalls) {
  FakeClockScope clock;
  s_now = 1000;
  s_spin_ticks = false;
  uint64_t deadline = 0;
  // A deadline of 0 means not armed yet: it becomes now plus one period, 1000 + 10000, and the
  // call does not wait.
  frame_pacer_wait(&deadline, 10.0);  // arms
  EXPECT_EQ(deadline, 11000u);
  s_spin_ticks = true;
  frame_pacer_wait(&deadline, 10.0);  // waits for the slot: sleeps, then spins the last 200 µs
  s_spin_ticks = false;
  EXPECT_EQ(s_now, 11001u);
  // The next deadline is the old one plus a period, 11000 + 10000, not the current time plus a
  // period, so the tick of overshoot does not add up from frame to frame.
  EXPECT_EQ(deadline, 21000u);
  // Now is 21000 + 130000 = 151000. The missed slots are dropped and the next deadline is 161000,
  // so no burst of frames follows a long stall.
  s_now = deadline + 13 * 10000;  // 13 periods late: re-arm from now
  frame_pacer_wait(&deadline, 10.0);
  EXPECT_EQ(deadline, s_now + 10000);
  const uint64_t late_from = deadline;
  // The clock stands at 191000 while the deadline moves to 171000, 181000 and 191000. A sleep in
  // any of these calls would move s_now and fail the check.
  s_now = deadline + 3 * 10000;  // 3 late: one period per call, no waiting
  for (int i = 1; i <= 3; ++i) {
    frame_pacer_wait(&deadline, 10.0);
    EXPECT_EQ(deadline, late_from + uint64_t(i) * 10000);
    EXPECT_EQ(s_now, late_from + 30000);
  }
  s_spin_ticks = true;
  frame_pacer_wait(&deadline, 10.0);  // caught up: waits again
  s_spin_ticks = false;
  EXPECT_GT(s_now, late_from + 30000);
  // Five milliseconds ahead give a sleep of 4 and one and a half give 0, so the sleep ends before
  // the deadline. A deadline already passed also gives 0.
  EXPECT_EQ(frame_pacing_sleep_ms(0, 5000, 1000000, 1000000), 4u);
  EXPECT_EQ(frame_pacing_sleep_ms(0, 1500, 1000000, 1000000), 0u);
  EXPECT_EQ(frame_pacing_sleep_ms(10, 5, 1000000, 1000000), 0u);
}

// One cadence case in a child (the switches are read once per process).
TvChildResult cadence_child(const char* hz, int vsync) {
  // Changes made in the child do not reach this process, so the results come back as text on
  // stdout.
  return tv_run_in_child({{{"PSX_HOST_REFRESH_HZ", hz}, {"PSX_TRUST_DRIVER_VSYNC", "1"}}, {}}, [vsync] {
    reset_cadence();
    g_video_vsync = vsync;
    refresh_host_display_cadence(1, 1);
    log_present_cadence();
    std::printf("period=%.4f swap=%d owns=%d mode=%d\n", g_frame_period_ms, present_effective_swap_interval(),
                psx_present_vsync_owns_cadence(), g_frame_fakes.present_mode);
    return 0;
  });
}

// Only the 60 Hz panel is near enough to the 59.94 Hz guest rate to take over the pacing, at 1000
// / 60 = 16.6667 ms. At 144 Hz swaps can stay synchronized under the wall-clock pacer; at 50 Hz
// they would hold the guest back, so vsync goes off. An empty value means the rate is unknown.
TEST(Cadence, PanelRefreshTable) {
  struct Case {
    const char* hz;
    const char* line;
    const char* values;
  };
  const Case cases[] = {
      {"60", "tessivane: sync-to-host-refresh: pacing to 60.0 Hz panel (16.6667 ms/frame)",
       "period=16.6667 swap=1 owns=1 mode=1"},
      {"144", "tessivane: present cadence: wall-clock pacer (16.6834 ms/frame); synchronized swaps on 144 Hz panel",
       "period=16.6834 swap=1 owns=0 mode=1"},
      {"50", "tessivane: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 50 Hz panel",
       "period=16.6834 swap=0 owns=0 mode=0"},
      {"", "tessivane: host refresh unknown; keeping 59.94 Hz pacing", "period=16.6834 swap=0 owns=0 mode=0"},
  };
  for (const Case& c : cases) {
    const TvChildResult r = cadence_child(c.hz, 1);
    ASSERT_TRUE(r.exited) << c.hz;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.hz << "\n" << r.out;
    EXPECT_NE(r.out.find(c.values), std::string::npos) << c.hz << "\n" << r.out;
  }
  const TvChildResult driver = cadence_child("60", 1);
  EXPECT_NE(driver.out.find("tessivane: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)"),
            std::string::npos);
  // With vsync off the period still follows the panel, but the wall clock keeps it. The line break
  // in the search text rules out the longer lines that go on after the period.
  const TvChildResult off = cadence_child("60", 0);
  EXPECT_NE(off.out.find("tessivane: present cadence: wall-clock pacer (16.6667 ms/frame)\n"), std::string::npos);
}

TEST(Cadence, FollowsTheGuestVideoStandardUnlessAModOwnsTheRate) {
  const TvChildResult uncapped = tv_run_in_child({}, [] {
    psx_video_timing_init();
    // A period of 0 means no pacing, and the switch to PAL must leave it so instead of setting 20
    // ms.
    g_guest_frame_period_ms = g_frame_period_ms = 0;
    psx_video_timing_set_pal(1);
    sync_guest_cadence_to_video_standard();
    return g_frame_period_ms == 0 ? 0 : 1;
  });
  EXPECT_TRUE(uncapped.exited && uncapped.exit_code == 0) << uncapped.out;
  for (bool mod : {false, true}) {
    const TvChildResult r = tv_run_in_child({}, [mod] {
      reset_cadence();
      psx_video_timing_init();
      // When a mod owns the rate the period stays at NTSC's 16.6834 ms; otherwise PAL sets 1000 /
      // 50 = 20 ms.
      g_mod_native_vblank_rate = mod;
      psx_video_timing_set_pal(1);
      sync_guest_cadence_to_video_standard();
      std::printf("period=%.4f\n", g_frame_period_ms);
      return 0;
    });
    ASSERT_TRUE(r.exited);
    if (mod) {
      EXPECT_NE(r.out.find("period=16.6834"), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.out.find("tessivane: guest video standard PAL: pacing 50.00 Hz"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("period=20.0000"), std::string::npos) << r.out;
    }
  }
}

TEST(FastForward, SpeedTable) {
  struct Case {
    const char* env;
    double pref, expect;
  };
  const Case cases[] = {{"2.26", 4.0, 2.3}, {"17", 3.0, 3.0}, {"fast", 2.0, 2.0}, {"0", 4.0, -1.0},
                        {"max", 4.0, -1.0}, {"", 7.0, 5.0},   {"1", 4.0, 1.0},     {"2x", 0.5, 1.0}};
  for (const Case& c : cases) {
    const TvChildResult r = tv_run_in_child({{{"PSX_FAST_FORWARD_SPEED", c.env}}, {}}, [&c] {
      g_fast_forward_preference = c.pref;
      return manual_fast_forward_multiplier() == c.expect ? 0 : 1;
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << c.env;
  }
  EXPECT_EQ(psx_fast_forward_preference(0.2), 1.0);
  EXPECT_EQ(psx_fast_forward_preference(2.26), 2.3);
  EXPECT_EQ(psx_fast_forward_preference(9.0), 5.0);
  // The exact comparison below needs an empty message log and a released latch, so that the first
  // flip locks and the second lets go.
  frame_fakes_reset();
  g_manual_turbo_latched = 0;
  g_fast_forward_preference = 2.0;
  fast_forward_toggle_flip();
  fast_forward_toggle_flip();
  EXPECT_EQ(g_frame_fakes.osd, (std::vector<std::string>{"Fast forward: 2.0x (locked)@900", "Fast forward: off@900"}));
}

// The call changes the frame in place, so f is filled again from its source before each new
// picture. Blending needs a duplicate just before the change: 0x20 and 0x40 then give the
// mid-point 0x30.
TEST(Smooth60, StaticDuplicateBlendAndSceneCut) {
  g_smooth_60fps = 1;
  smooth_60_reset();
  std::vector<uint32_t> a(64 * 64, 0xFF202020u), b(64 * 64, 0xFF404040u), cut(64 * 64, 0xFFFFFFFFu);
  std::vector<uint32_t> f = a;
  for (int i = 0; i < 3; ++i) {  // a static screen stays unchanged
    smooth_60_present(f.data(), 64, 64, true);
    EXPECT_EQ(f, a);
  }
  f = b;  // a new frame after a duplicate: the mid-point of the two
  smooth_60_present(f.data(), 64, 64, true);
  EXPECT_EQ(f[0], 0xFF303030u);
  f = b;
  smooth_60_present(f.data(), 64, 64, true);  // the same frame again is a duplicate
  EXPECT_EQ(f[0], 0xFF404040u);
  std::vector<uint32_t> dark(64 * 64, 0xFF000000u);
  f = dark;
  // Each of the three channels differs by 0x40, or 64, which makes 192; half of 0x40 is the 0x20
  // expected.
  smooth_60_present(f.data(), 64, 64, true);  // black to... still blended (mean 192 < 360)
  EXPECT_EQ(f[0], 0xFF202020u);
  // Shown again to make a duplicate, so that only the size of the next change, 3 × 255 = 765, can
  // stop the blend.
  f = dark;
  smooth_60_present(f.data(), 64, 64, true);
  f = cut;
  smooth_60_present(f.data(), 64, 64, true);  // black to white after a duplicate: a scene cut
  EXPECT_EQ(f, cut);
  smooth_60_present(f.data(), 64, 64, false);  // inactive: the held frame is dropped
  EXPECT_FALSE(g_smooth_60_state.valid);
  // The switch is global, so it is turned off again for the cases that follow.
  g_smooth_60fps = 0;
}

}  // namespace
