// Presentation cases that need their own process: the back-end at another internal scale, the
// screenshot burst and present probe switches, no context at all. Each runs in a child of a process
// that never opened a window itself.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <filesystem>
#include <string>
#include <vector>

#include "render/gl/gl_present.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/tests/fakes/present_fake.h"
#include "render/gl/tests/gl_test_support.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

// At internal scale 2 a stride of 8w pixels writes 4 x w x h pixels, rows 8w apart.
TEST(GlPresentScale, DisplayReadBackAtScaleTwo) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display";
  const TvChildResult r = tv_run_in_child({}, [] {
    if (!gl_test_init_in_child(2)) return 3;
    int w = 0, h = 0;
    std::vector<uint32_t> out(8 * 5 * 2 * 3, 0);
    const int n = gl_read_display_argb(10, 20, 5, 3, out.data(), 8 * 5 * 4, (int)out.size(), &w, &h);
    if (n != 4 * 5 * 3 || w != 10 || h != 6) return 4;
    // Alpha is forced on the pixels written; the gap between rows is left alone.
    if (out[0] != 0xFF000000u || out[10] != 0) return 5;
    return 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST(GlPresentSwap, NoContextNoSwapInterval) { EXPECT_EQ(gl_renderer_get_swap_interval(), -2); }

// Dynamic resolution asked for before the context: the context's start prepares it at its scale.
TEST(GlDynresInit, TheContextPreparesTheSwitchAtItsScale) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display";
  const TvChildResult r = tv_run_in_child({}, [] {
    if (gl_renderer_set_dynamic_resolution(1) != 1) return 2;  // only stored
    if (!gl_test_init_in_child(4)) return 3;
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    if (gl_renderer_dynamic_resolution_ceiling() != 4 || st.ceiling != 4 || st.current != 4) return 4;
    return 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("tessivane: GL dynamic resolution: levels 1x..4x (surfaces allocated at the level, ceiling 4x)"),
            std::string::npos)
      << r.out;
}

// A burst request written out after PSX_PRESENT_SHOT_BURST presents, as base_NN_r_f0.png.
struct BurstCase {
  const char* name;
  const char* burst;
  int presents, resize_after, cap_frames;
  int files;  // base_00 .. written
  int done;   // the one result reported
};

class GlPresentBurst : public testing::TestWithParam<BurstCase> {};

TEST_P(GlPresentBurst, FramesFilesAndEarlyEnds) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display";
  const BurstCase& c = GetParam();
  TvTempDir dir("gl_burst");
  const std::string base = dir.file("w");
  const TvChildResult r = tv_run_in_child({{{"PSX_PRESENT_SHOT_BURST", c.burst}}, {}}, [&] {
    if (!gl_test_init_in_child(1)) return 3;
    std::vector<uint16_t> vram(1024 * 512, 0x7C1F);
    GL_BACKEND.init(vram.data());
    if (c.cap_frames) g_gl_burst_bytes_max = (uint64_t)c.cap_frames * 64 * 64 * 3;
    present_fake_reset();
    g_present_fake_shot = base;
    for (int i = 0; i < c.presents && g_present_fake_shots_done.empty(); ++i) {
      if (c.resize_after && i == c.resize_after) {
        SDL_SetWindowSize(s_win, 48, 48);
        SDL_SyncWindow(s_win);
      }
      present_forget(0);
      gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    }
    return g_present_fake_shots_done == std::vector<int>{c.done} ? 0 : 4;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  int files = 0;
  for (int i = 0; i < 240; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "w_%02d_r_f0.png", i);
    files += std::filesystem::exists(dir.path() / name);
  }
  EXPECT_EQ(files, c.files);
}

INSTANTIATE_TEST_SUITE_P(Cases, GlPresentBurst,
                         testing::Values(BurstCase{"FourFrames", "4", 4, 0, 0, 4, 1},
                                         BurstCase{"FiveHundredIs240", "500", 240, 0, 0, 240, 1},
                                         BurstCase{"AResizeEndsIt", "4", 3, 2, 0, 2, 0},
                                         BurstCase{"TheMemoryCapEndsIt", "8", 8, 0, 3, 3, 0}),
                         [](const testing::TestParamInfo<BurstCase>& info) { return std::string(info.param.name); });

// With PSX_GL_PRESENT_PROBE=1 each ring entry carries the window's centre pixel and, for a VRAM
// present, the target's pixel at the source centre.
TEST(GlPresentProbe, RingEntriesCarryThePixels) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display";
  const TvChildResult r = tv_run_in_child({{{"PSX_GL_PRESENT_PROBE", "1"}}, {}}, [] {
    if (!gl_test_init_in_child(1)) return 3;
    std::vector<uint16_t> vram(1024 * 512, 0);
    GL_BACKEND.init(vram.data());
    GL_BACKEND.fill_rect(0, 0, 320, 240, 0x001F);
    if (gl_renderer_present_vram(0, 0, 320, 240, 0, 0) != 1) return 4;
    GlPresentEntry e{};
    if (gl_renderer_pres_get(gl_renderer_pres_total() - 1, &e) != 1) return 5;
    const bool ok = e.kind == 0 && e.probe[0] == 248 && e.probe[1] == 0 && e.src_probe_valid == 1 &&
                    e.src_probe[0] == 248 && e.gl_error == 0 && e.src[2] == 320;
    return ok ? 0 : 6;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// With the frame trace on, presents are profiled: a slot is read three presents after it was issued,
// so after six presents two are aggregated, with the wide figures of their frames; the wide filter
// selects none of them.
TEST(GlPresentPerf, PresentsAreProfiledWithTheFrameTrace) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display";
  const TvChildResult r = tv_run_in_child({{{"PSX_FRAME_TRACE", "1"}}, {}}, [] {
    GlPerfAggregate a{};
    if (gl_renderer_perf_aggregate(-1, &a) != 0 || gl_renderer_perf_latest_gpu(nullptr, nullptr, nullptr) != 0)
      return 2;
    if (!gl_test_init_in_child(1)) return 3;
    std::vector<uint16_t> vram(1024 * 512, 0);
    GL_BACKEND.init(vram.data());
    for (int i = 0; i < 6; ++i) {
      if (i == 1) {  // the first aggregated frame sets a wide target, making its surface
        GL_BACKEND.wide_configure(426, 53);
        GL_BACKEND.wide_set_target(0);
      }
      GL_BACKEND.fill_rect(0, 0, 320, 240, (uint16_t)(0x001F + i));  // each present draws
      if (gl_renderer_present_vram(0, 0, 320, 240, 0, 0) != 1) return 4;
    }
    if (gl_renderer_perf_aggregate(-1, &a) != 2 || a.entries != 2 || a.present_cpu_mean <= 0) return 5;
    if (a.wide_settings_mean != 0.5 || a.fbos_created_mean != 0.5 || a.wide_mean < 0) return 8;
    if (gl_renderer_perf_aggregate(1, &a) != 0 || a.entries != 0) return 6;
    double scene = -1, present = -1;
    int32_t age = -1;
    if (gl_renderer_perf_latest_gpu(&scene, &present, &age) != 1 || scene < 0 || present < 0 || age < 0) return 7;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace
