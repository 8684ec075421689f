// The same GPU traces through gpu_trace on the software back-end and on OpenGL at 1x, 2x and 4x must
// leave the same VRAM, compared by the trace's class (testing/gpu_trace_diff.h). A failing comparison
// writes a difference picture beside the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "render/gl/tests/gl_test_support.h"
#include "testing/gpu_trace_diff.h"
#include "testing/temp_dir.h"

namespace {

// The argument string alone picks the back-end and scale, so the runs of one comparison share a
// script and differ only in args and output file.
TvTraceRun run_trace(const std::string& script, const std::string& args, const std::string& vram_file) {
  return tv_run_gpu_trace(TV_GPU_TRACE, "", script, args, vram_file);
}

// The parameter is an index into tv_gpu_traces() followed by the internal scale.
class GlDifferential : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(GlDifferential, SameVramAsSoftware) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY unset)";
  const TvTrace& t = tv_gpu_traces()[std::get<0>(GetParam())];
  const std::string script = t.file;
  const int scale = std::get<1>(GetParam());
  if (t.gl_1x_only && scale != 1) GTEST_SKIP() << "compared at 1x only";
  // Both runs write into this directory, so their dump names need different suffixes or the second
  // would replace the first.
  const TvTempDir dir("tv_gl_diff");
  const std::string base = dir.file("vram");
  const TvTraceRun sw = run_trace(script, "", base + "_sw.bin");
  const TvTraceRun gl = run_trace(script, "--renderer opengl --scale " + std::to_string(scale), base + "_gl.bin");
  ASSERT_EQ(sw.status, 0) << sw.out;
  ASSERT_EQ(gl.status, 0) << gl.out;
  // Two empty dumps would compare as equal, and the failure message below indexes both, so the
  // test stops here if either is missing.
  ASSERT_FALSE(sw.vram.empty());
  ASSERT_FALSE(gl.vram.empty());
  // GPUREAD answers must match exactly, even for a trace whose allowance tolerates some differing
  // pixels.
  EXPECT_EQ(tv_gpuread_lines(gl.out), tv_gpuread_lines(sw.out));
  const auto [bad, first] = tv_trace_compare(t, sw.vram, gl.vram);
  // The allowance is inclusive: with allow at 10, ten differing pixels pass and eleven fail.
  if (bad > t.allow) {
    // A path without a slash is kept whole, since npos + 1 wraps to 0.
    const std::string name = script.substr(script.find_last_of('/') + 1);
    const std::string png = std::string(TV_DIFF_DIR) + "/gl_diff_" + name + "_" + std::to_string(scale) + "x.png";
    tv_write_diff_png(png, sw.vram, gl.vram);
    // The index counts words in rows of 1024, so 2053 is reported as (5,2).
    ADD_FAILURE() << name << " at " << scale << "x: " << bad << " differing pixels (allowed " << t.allow
                  << "), first at (" << first % 1024 << "," << first / 1024 << ") software " << std::hex
                  << sw.vram[first] << " opengl " << gl.vram[first] << std::dec << "; difference picture " << png;
  }
}

INSTANTIATE_TEST_SUITE_P(Traces, GlDifferential,
                         ::testing::Combine(::testing::Range(0, (int)tv_gpu_traces().size()),
                                            ::testing::Values(1, 2, 4)),
                         [](const auto& info) {
                           // Test names must be unique within the suite; the scale suffix
                           // separates the three runs of one trace.
                           return tv_trace_name(tv_gpu_traces()[std::get<0>(info.param)]) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "x";
                         });

// The render thread runs the same GL code on the same records: VRAM, GPUREAD answers and the
// coherence events equal direct GL word for word.
class GlRenderThreadEquivalence : public GlDifferential {};

// Both runs use OpenGL at the same scale, so neither the trace's allowance nor its 1x-only limit
// applies here.
TEST_P(GlRenderThreadEquivalence, SameAsDirectGl) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY unset)";
  const std::string script = tv_gpu_traces()[std::get<0>(GetParam())].file;
  const std::string scale = " --scale " + std::to_string(std::get<1>(GetParam()));
  const TvTempDir dir("tv_gl_rt");
  const std::string base = dir.file("vram");
  const TvTraceRun direct = run_trace(script, "--renderer opengl" + scale, base + "_direct.bin");
  const TvTraceRun rt = run_trace(script, "--renderer opengl --render-thread 2" + scale, base + "_rt.bin");
  ASSERT_EQ(direct.status, 0) << direct.out;
  ASSERT_EQ(rt.status, 0) << rt.out;
  // Checking one dump is enough: the equality below then fails if the other is empty.
  ASSERT_FALSE(direct.vram.empty());
  EXPECT_TRUE(direct.vram == rt.vram) << script;
  EXPECT_EQ(tv_gpuread_lines(rt.out), tv_gpuread_lines(direct.out));
  // Cuts from the marker to the end of its line. If no newline follows, the count becomes huge and
  // substr stops at the end of the text. Two outputs without the marker both give "none" and
  // compare equal.
  auto coherence = [](const std::string& out) {
    const size_t at = out.find("COHERENCE EVENTS ");
    return at == std::string::npos ? std::string("none") : out.substr(at, out.find('\n', at) - at);
  };
  EXPECT_EQ(coherence(rt.out), coherence(direct.out));
  // Without this check, a run that fell back to direct GL would pass every comparison above.
  EXPECT_NE(rt.out.find("RENDER_THREAD {\"active\":1"), std::string::npos) << rt.out;
}

INSTANTIATE_TEST_SUITE_P(Traces, GlRenderThreadEquivalence,
                         ::testing::Combine(::testing::Range(0, (int)tv_gpu_traces().size()),
                                            ::testing::Values(1, 2)),
                         [](const auto& info) {
                           return tv_trace_name(tv_gpu_traces()[std::get<0>(info.param)]) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "x";
                         });

}  // namespace
