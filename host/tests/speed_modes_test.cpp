// Speed modes at VBlank: which frames fast forward, accelerated loads and "max" present, how long
// they wait, and the audio they discard (sink, late-frame catch-up).
#include <gtest/gtest.h>

#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_init.h>

#include <string>
#include <vector>

#include "host/frame_pacing.h"
#include "host/host_audio.h"
#include "host/speed_modes.h"
#include "media/spu.h"
#include "media/spu_internal.h"
#include "overlay/host_osd.h"
#include "render/gl/host_time.h"

namespace {

// Runs n VBlanks of the speed steps; the presented ones as '1', skipped as '0', and the pacer's
// deadline advance of each in milliseconds.
struct FrameRun {
  std::string shown;
  std::vector<double> waits_ms;
};
FrameRun run_frames(int n, int turbo) {
  FrameRun r;
  const double f = double(psx_host_counter_frequency());
  for (int i = 0; i < n; ++i) {
    const uint64_t before = s_frame_pacer;
    vblank_audio_and_fast_forward(turbo);
    int paced = 0;
    r.shown += vblank_speed_frame_skip(turbo, &paced) ? '0' : '1';
    r.waits_ms.push_back(before && paced ? double(s_frame_pacer - before) * 1000.0 / f : 0.0);
  }
  return r;
}

// The pacer's counter: 1 MHz, advanced by its sleeps and by a tick at every read (the deadline wait
// spins its last microseconds on it), so each wait is the period's own whatever the machine's load.
uint64_t s_now = 0;
uint64_t fake_counter() { return s_now++; }
uint64_t fake_frequency() { return 1000000; }
void fake_sleep(uint32_t us) { s_now += us; }
const PsxHostClock kFakeClock = {fake_counter, fake_frequency, fake_sleep};

class SpeedModes : public ::testing::Test {
 protected:
  void SetUp() override {
    s_now = 1000000;
    psx_host_clock_set(&kFakeClock);
    g_manual_turbo_latched = 0;
    g_fast_forward_preference = 4.0;
    g_frame_period_ms = 20.0;  // a pacer this late by 12 periods would re-arm: keep them long enough
    g_speed_modes = SpeedModesState{};
    g_turbo_load_wall_multiplier = 0;
    g_turbo_audio_sink_enabled = 0;
    g_turbo_audio_sink_frames = 0;
    s_frame_pacer = 0;
    sdl_audio_fadein_left = 0;
    s_audio_gate = 0;
    spu_output_flush();
  }
  void TearDown() override {
    g_manual_turbo_latched = 0;
    psx_host_clock_set(nullptr);
  }
};

}  // namespace

TEST_F(SpeedModes, FastForwardPresentsOneFrameInCeilMAndWaitsPeriodOverM) {
  g_manual_turbo_latched = 1;
  g_fast_forward_preference = 2.5;
  const FrameRun r = run_frames(9, 0);
  EXPECT_EQ(r.shown, "001001001");
  // 40 % of the period each.
  for (size_t i = 1; i < r.waits_ms.size(); ++i) EXPECT_NEAR(r.waits_ms[i], 8.0, 0.001) << i;
  EXPECT_EQ(s_presentation_fast_forward, 1);
  // 1.0x presents every frame at the normal period, and keeps its audio.
  g_fast_forward_preference = 1.0;
  spu_output_append(std::vector<int16_t>(200, 1).data(), 100);
  const FrameRun one = run_frames(3, 0);
  EXPECT_EQ(one.shown, "111");
  EXPECT_NEAR(one.waits_ms[2], 20.0, 0.001);
  EXPECT_EQ(g_turbo_audio_sink_frames, 0u);
}

TEST_F(SpeedModes, TurningFastForwardOffResetsTheCount) {
  g_manual_turbo_latched = 1;
  EXPECT_EQ(run_frames(2, 0).shown, "00");
  g_manual_turbo_latched = 0;
  EXPECT_EQ(run_frames(1, 0).shown, "1");
  EXPECT_EQ(g_speed_modes.turbo_skip, 0);
  g_manual_turbo_latched = 1;
  EXPECT_EQ(run_frames(4, 0).shown, "0001");
}

// Fast forward keeps a sign on screen for as long as it runs, after its start's toast has gone.
static uint32_t s_osd_ms = 0;
TEST_F(SpeedModes, FastForwardKeepsASignOnScreenWhileItRuns) {
  host_osd_set_clock([] { return s_osd_ms; });
  run_frames(1, 0);  // fast forward off, whatever a case before left
  for (const int latched : {1, 0, 1, 0}) {
    SCOPED_TRACE(latched);
    g_manual_turbo_latched = latched;
    run_frames(3, 0);
    s_osd_ms += 5000;  // any toast is over
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), latched);
  }
  host_osd_set_clock(nullptr);
}

TEST_F(SpeedModes, AcceleratedLoadsPresentOneInThirtyAndPaceOnlyAboveOne) {
  const uint64_t frames = g_turbo_loads_frames;
  const FrameRun r = run_frames(60, 1);
  EXPECT_EQ(r.shown, std::string(29, '0') + "1" + std::string(29, '0') + "1");
  EXPECT_EQ(g_turbo_loads_frames - frames, 60u);
  for (double w : r.waits_ms) EXPECT_EQ(w, 0.0);
  g_turbo_load_wall_multiplier = 4;
  const FrameRun paced = run_frames(3, 1);
  EXPECT_NEAR(paced.waits_ms[2], 5.0, 0.001);
}

TEST_F(SpeedModes, LoadSinkDiscardsAudioAndCountsIt) {
  g_turbo_audio_sink_enabled = 1;
  spu_output_append(std::vector<int16_t>(1000, 3).data(), 500);
  run_frames(1, 1);
  EXPECT_EQ(g_turbo_audio_sink_frames, 500u);
  EXPECT_EQ(g_turbo_audio_sink_active, 1);
  EXPECT_EQ(s_audio_gate, 2);
  run_frames(1, 0);  // the sink ends: a fade-in and a resync
  EXPECT_EQ(g_turbo_audio_sink_active, 0);
  EXPECT_EQ(s_audio_gate, 0);
  EXPECT_EQ(sdl_audio_fadein_left, kAudioFadeInFrames);
}

TEST_F(SpeedModes, LateFramesWithUnderrunsSinkAudioAboveTarget) {
  SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
  ASSERT_NE(host_audio_start(180), 0u);
  psx_sdl_audio_set_paused(sdl_audio_device, 1);
  psx_audio_sync_set_enabled(1);
  g_frame_period_ms = 1.0;
  const uint64_t period = psx_host_counter_frequency() / 1000;
  std::vector<int16_t> fill(2 * 9000, 5);
  rab_push(&s_drc, fill.data(), 9000);  // ~204 ms buffered, above the target
  // On time: no catch-up.
  s_frame_pacer = psx_host_counter() + 100 * period;
  run_frames(1, 0);
  EXPECT_EQ(g_speed_modes.catchup_active, 0);
  // Running late by more than a period with a new underrun: the frame's audio is discarded.
  s_drc.underruns += 1;
  s_frame_pacer = psx_host_counter() - 3 * period;
  spu_output_append(std::vector<int16_t>(200, 1).data(), 100);
  vblank_audio_and_fast_forward(0);
  EXPECT_EQ(g_speed_modes.catchup_active, 1);
  EXPECT_EQ(g_turbo_audio_sink_frames, 100u);
  // Without audio sync it never engages.
  psx_audio_sync_set_enabled(0);
  s_drc.underruns += 1;
  s_frame_pacer = psx_host_counter() - 3 * period;
  vblank_audio_and_fast_forward(0);
  EXPECT_EQ(g_speed_modes.catchup_active, 0);
  host_audio_stop();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

TEST_F(SpeedModes, MovieSkipFadesOutMutesAndFadesBackIn) {
  SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
  ASSERT_NE(host_audio_start(180), 0u);
  psx_sdl_audio_set_paused(sdl_audio_device, 1);
  spu_output_append(std::vector<int16_t>(2 * 2000, 10000).data(), 2000);
  g_speed_modes.fmv_skip_frame = 1;
  speed_audio_update(0, 0);
  EXPECT_EQ(s_audio_gate, 1);
  EXPECT_EQ(spu_output_suppressed(), 1);
  EXPECT_EQ(s_presentation_fast_forward, 1);
  EXPECT_EQ(spu_output_available(), 2000u - kAudioFadeInFrames);
  ASSERT_EQ(s_drc.write_pos, uint64_t(kAudioFadeInFrames));  // the pending sound, faded out
  EXPECT_NEAR(s_drc.ring[0] * 32768.0f, 10000.0f, 10.0f);
  EXPECT_NEAR(s_drc.ring[2 * (kAudioFadeInFrames - 1)] * 32768.0f, 0.0f, 10.0f);
  g_speed_modes.fmv_skip_frame = 0;
  for (int i = 0; i < 8; ++i) {
    speed_audio_update(0, 0);
    EXPECT_EQ(s_audio_gate, 1) << i;  // muted for 8 more VBlanks
  }
  g_audio_unmute_resync = 0;
  speed_audio_update(0, 0);
  EXPECT_EQ(s_audio_gate, 0);
  EXPECT_EQ(g_speed_modes.muted, 0);
  EXPECT_EQ(sdl_audio_fadein_left, kAudioFadeInFrames - 236);  // the fade-in began on the waiting frames
  host_audio_stop();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
