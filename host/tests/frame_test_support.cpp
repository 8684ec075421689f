/*
 * Gives each frame test the same starting point: SetUp resets the GPU, the fakes and the video
 * settings, the test then starts video with or without a window, and TearDown stops it and
 * restores the cadence globals.
 */
#include "host/tests/frame_test_support.h"

#include <cstdlib>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/frame_pacing.h"
#include "host/frame_session.h"
#include "host/start_refusal.h"
#include "host/sw_present.h"
#include "host/tests/fakes/frame_neighbour_fakes.h"
#include "host/video_resolution.h"

void FrameHostTest::SetUp() {
  static bool s_gpu_ready = false;
  if (!s_gpu_ready) gpu_init(), s_gpu_ready = true;
  // The GPU is initialised once per process, so this reset command clears the display settings an
  // earlier test left.
  gpu_write_gp1(0x00000000);
  frame_fakes_reset();
  g_video_scale = 1;
  g_video_aspect_num = 4, g_video_aspect_den = 3;
  g_ws_adaptive_view = false;
}

void FrameHostTest::TearDown() {
  host_video_stop();
  g_headless = 0;
  reset_cadence();
}

void reset_cadence() {
  g_guest_frame_period_ms = g_frame_period_ms = kNtscFramePeriodMs;
  g_host_refresh_hz = g_host_refresh_max_hz = 0;
  g_host_refresh_display_idx = -2;
  g_host_refresh_last_probe_ms = 0;
  g_video_vsync = 1;
}

void FrameHostTest::start_headless() {
  HostVideoStartOptions o;
  o.window = false;
  o.uncapped = true;
  ASSERT_EQ(host_video_start(o), 0);
}

bool FrameHostTest::start_window(int width, int height) {
  // Answers before any video start is tried, so callers can skip their test instead of failing it.
  if (!std::getenv("DISPLAY")) return false;
  HostVideoStartOptions o;
  o.width = width, o.height = height;
  o.uncapped = true;
  return host_video_start(o) == 0;
}

