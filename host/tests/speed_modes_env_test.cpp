// Fast forward at "max", chosen by an environment switch (read once per process, so in a binary of
// its own): one frame in four is presented and nothing waits.
#include <gtest/gtest.h>

#include <string>

#include "host/frame_pacing.h"
#include "host/speed_modes.h"
#include "testing/child_process.h"

TEST(SpeedModesMax, PresentsOneInFourWithoutWaiting) {
  const TvChildResult r = tv_run_in_child({{{"PSX_FAST_FORWARD_SPEED", "max"}}, {}}, [] {
    g_manual_turbo_latched = 1;
    g_frame_period_ms = 1.0;
    std::string shown;
    for (int i = 0; i < 8; ++i) {
      vblank_audio_and_fast_forward(0);
      int paced = 0;
      shown += vblank_speed_frame_skip(0, &paced) ? '0' : '1';
      if (paced || s_frame_pacer) return 2;
    }
    return shown == "00010001" ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}
