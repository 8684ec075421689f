// The GPU traces through gpu_trace on the software back-end and on Vulkan at 1x, 2x and 4x leave the
// same VRAM, compared by the trace's class (testing/gpu_trace_diff.h), with the validation layer on:
// any message it prints fails the run. A failing comparison writes a difference picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "render/vk/tests/vk_test_support.h"
#include "testing/gpu_trace_diff.h"
#include "testing/temp_dir.h"

namespace {

// With the validation layer loaded, the Vulkan loader unloads it before the leak check, so its
// process-long allocations show as an unknown module that no suppression can name: the children of
// this comparison do not check leaks (the in-process Vulkan tests still do).
const std::string kEnv = "LSAN_OPTIONS=detect_leaks=0 VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation";

class VkDifferential : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(VkDifferential, SameVramAsSoftware) {
  if (!vk_test_display_present()) GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY unset)";
  const TvTrace& t = tv_gpu_traces()[std::get<0>(GetParam())];
  if (t.skips_field) GTEST_SKIP() << "Vulkan's table has no skipped-field slot";
  if (t.gl_1x_only) GTEST_SKIP() << "an OpenGL line-end trace";
  const int scale = std::get<1>(GetParam());
  const TvTempDir dir("tv_vk_diff");
  const std::string base = dir.file("vram");
  const TvTraceRun sw = tv_run_gpu_trace(TV_GPU_TRACE, kEnv, t.file, "", base + "_sw.bin");
  const TvTraceRun vk =
      tv_run_gpu_trace(TV_GPU_TRACE, kEnv, t.file, "--renderer vulkan --scale " + std::to_string(scale), base + "_vk.bin");
  ASSERT_EQ(sw.status, 0) << sw.out;
  if (vk.status != 0 && vk.out.find("tessivane: vulkan: device = ") == std::string::npos)
    GTEST_SKIP() << "no Vulkan device: " << vk.out;
  ASSERT_EQ(vk.status, 0) << vk.out;
  EXPECT_EQ(vk.out.find("Validation"), std::string::npos) << vk.out;
  ASSERT_FALSE(sw.vram.empty());
  ASSERT_FALSE(vk.vram.empty());
  EXPECT_EQ(tv_gpuread_lines(vk.out), tv_gpuread_lines(sw.out));
  const TvTraceDiff d = tv_trace_compare(t, sw.vram, vk.vram);
  if (d.bad > t.allow) {
    const std::string png = std::string(TV_DIFF_DIR) + "/vk_diff_" + tv_trace_name(t) + "_" + std::to_string(scale) + "x.png";
    tv_write_diff_png(png, sw.vram, vk.vram);
    ADD_FAILURE() << tv_trace_name(t) << " at " << scale << "x: " << d.bad << " differing pixels (allowed " << t.allow
                  << "), first at (" << d.first % 1024 << "," << d.first / 1024 << ") software " << std::hex
                  << sw.vram[d.first] << " vulkan " << vk.vram[d.first] << std::dec << "; difference picture " << png;
  }
}

INSTANTIATE_TEST_SUITE_P(Traces, VkDifferential,
                         ::testing::Combine(::testing::Range(0, (int)tv_gpu_traces().size()), ::testing::Values(1, 2, 4)),
                         [](const auto& info) {
                           return tv_trace_name(tv_gpu_traces()[std::get<0>(info.param)]) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "x";
                         });

}  // namespace
