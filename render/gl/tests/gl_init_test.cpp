// Bringing the back-end up: entry-point and program faults fall back with the fixed line, the scale
// decisions print their exact messages, and the allocation ladder steps down.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>
#include <string>

#include "render/gl/tests/gl_test_support.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

// The text is matched whole in the child's captured output, so the prefix, the dash and the
// closing newline must all stay byte for byte as the renderer prints them.
const char kFallback[] = "tessivane: GL pipeline init failed — falling back to software renderer\n";

// Runs one bring-up and shutdown in a child and reports the renderer's state as printed text,
// because the parent's own globals do not show what the child set. The lambda returns 0 even when
// bring-up fails, so callers judge the result from the "ready=" and "clean=" lines and not from
// the exit code. They also check r.exited first, since a crashed child may have printed only part
// of its output.
TvChildResult init_child(const TvChildEnv& env, int scale, const GlTestHooks& hooks = {}) {
  return tv_run_in_child(env, [&] {
    // The hooks have to be in place before the init call, which is where the faults they describe
    // take effect.
    g_gl_test_hooks = hooks;
    const int ready = gl_test_init_in_child(scale);
    GlScaleInfo info;
    gl_renderer_scale_info(&info);
    printf("ready=%d hr=%d out=%d reason=%d windowed=%d retries=%d\n", ready, info.hr_scale, info.output_scale,
           info.clamp_reason, info.windowed, info.alloc_retries);
    gl_renderer_shutdown();
    // Read after shutdown, so each handle must be back to zero. The same check covers a bring-up
    // that stopped halfway, where only some of these objects were created.
    const bool clean = !s_ctx && !s_raster_ok && !s_geo_prog && !s_hr_tex && !s_hr_fbo && !s_up_tex && !s_conv;
    printf("clean=%d\n", clean ? 1 : 0);
    return 0;
  });
}

class GlInitTest : public ::testing::Test {
 protected:
  // GTEST_SKIP in SetUp keeps the test body from running, so a machine without a display reports
  // these tests as skipped instead of failed. The tests written with plain TEST need no display
  // and run everywhere.
  void SetUp() override {
    if (!gl_test_display_present()) GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY unset)";
  }
};

TEST_F(GlInitTest, FaultsFallBackToSoftwareAndShutdownStaysClean) {
  struct Case {
    const char* name;
    // Filled by position: the entry point to hide, the shader fault, the framebuffer fault, then a
    // bit mask of scales whose allocation fails. Reordering the fields of the struct would
    // silently change which fault each case injects.
    GlTestHooks hooks;
    const char* first_line;  // printed before the fallback line, or null
  } cases[] = {
      {"missing required entry point", {"glBlitFramebuffer", 0, 0, 0, 0}, nullptr},
      {"shader does not compile", {nullptr, 1, 0, 0, 0}, "tessivane: GL shader compile failed: "},
      {"framebuffer incomplete", {nullptr, 0, 1, 0, 0}, "tessivane: GL FBO incomplete (0x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TvChildResult r = init_child({}, 1, c.hooks);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.out.find(kFallback), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ready=0 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("clean=1"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("GL GPU pipeline ready"), std::string::npos) << r.out;
    if (c.first_line) {
      // A missing first line also fails here: find then returns npos, the largest value, which is
      // not less than the position of the fallback line found above.
      EXPECT_LT(r.out.find(c.first_line), r.out.find(kFallback)) << r.out;
    }
  }
}

// Only the hidden function's pointer may be null. Its neighbour glGenQueries is still loaded and
// init still returns 1, so one absent optional function does not drag down the rest or trigger the
// software fallback.
TEST_F(GlInitTest, MissingOptionalEntryPointOnlyDisablesItsFeature) {
  TvChildResult r = tv_run_in_child({}, [] {
    g_gl_test_hooks = {"glQueryCounter", 0, 0, 0, 0};
    const int ready = gl_test_init_in_child(1);
    return ready == 1 && p_glQueryCounter == nullptr && p_glGenQueries != nullptr ? 0 : 1;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

// The full surface is 1024 x 512 texels times the scale, so a 4096 limit stops it at 4x, while the
// window reaches 4096 / 512 = 8x. For the budget, 1x counts as 4 MiB and the cost grows with the
// square: 4x takes 64 MiB and 5x would take 100. Reason 1 is the texture limit and 2 the memory
// budget; it stays 0 when the window still delivers the requested 8x.
TEST_F(GlInitTest, ScaleExamplesPrintTheirMessages) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    int request;
    // Matched as a substring. The forced-window case at 2x stops before the bracketed limits,
    // because without PSX_GL_MAX_DIM they depend on the GPU running the test.
    const char* message;  // null: no clamp or window line at all
    const char* state;
  } cases[] = {
      {{}, 1, nullptr, "ready=1 hr=1 out=1 reason=0 windowed=0 retries=0"},
      {{{"PSX_GL_MAX_DIM", "4096"}},
       8,
       "tessivane: GL internal scale 8x: the full-VRAM surface stops at 4x here (GPU max texture 4096, budget 2048 "
       "MiB); keeping VRAM at 1x and the displayed area at 8x (high-resolution window)\n",
       "ready=1 hr=1 out=8 reason=0 windowed=1 retries=0"},
      {{{"PSX_GL_MAX_DIM", "4096"}, {"PSX_GL_HIRES_WINDOW", "0"}},
       8,
       "tessivane: GL internal scale 8x clamped to 4x (texture limit ; GPU max texture 4096, budget 2048 MiB)\n",
       "ready=1 hr=4 out=4 reason=1 windowed=0 retries=0"},
      {{{"PSX_GL_MAX_DIM", "16384"}, {"PSX_GL_VRAM_BUDGET_MB", "64"}},
       8,
       "tessivane: GL internal scale 8x: the full-VRAM surface stops at 4x here (GPU max texture 16384, budget 64 "
       "MiB); keeping VRAM at 1x and the displayed area at 7x (high-resolution window)\n",
       "ready=1 hr=1 out=7 reason=2 windowed=1 retries=0"},
      {{{"PSX_GL_MAX_DIM", "16384"}, {"PSX_GL_VRAM_BUDGET_MB", "64"}, {"PSX_GL_HIRES_WINDOW", "0"}},
       8,
       "tessivane: GL internal scale 8x clamped to 4x (memory budget ; GPU max texture 16384, budget 64 MiB)\n",
       "ready=1 hr=4 out=4 reason=2 windowed=0 retries=0"},
      {{{"PSX_GL_HIRES_WINDOW", "1"}},
       2,
       "tessivane: GL internal scale 2x: the full-VRAM surface stops at 2x here",
       "ready=1 hr=1 out=2 reason=0 windowed=1 retries=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    TvChildEnv env;
    env.set = c.env;
    TvChildResult r = init_child(env, c.request);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.out.find(c.state), std::string::npos) << r.out;
    if (c.message) {
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    } else {
      // The clamp line and the window line share this prefix, so its absence rules out both.
      EXPECT_EQ(r.out.find("tessivane: GL internal scale"), std::string::npos) << r.out;
    }
  }
}

// The mask makes 4x and 3x fail, so a request for 4x lands on 2x after two retries. The reason
// stays 0, since an allocation failure is counted in retries and not reported as a clamp.
TEST_F(GlInitTest, AllocationLadderStepsDownOneScaleAtATime) {
  TvChildResult r = init_child({}, 4, {nullptr, 0, 0, (1u << 4) | (1u << 3), 0});
  ASSERT_TRUE(r.exited) << r.err;
  // Both lines are searched for as one string, so they must come in this order with nothing
  // printed between them.
  EXPECT_NE(r.out.find("tessivane: GL hr surface 4096x2048 (4x) failed to allocate; retrying at 3x\n"
                       "tessivane: GL hr surface 3072x1536 (3x) failed to allocate; retrying at 2x\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("ready=1 hr=2 out=2 reason=0 windowed=0 retries=2"), std::string::npos) << r.out;
}

// Above 1x a line is queued as a quad of 6 vertices, and 1364 * 6 = 8184. A batch is flushed
// before adding only when it already holds more than 8184, so the next line still fits and gives
// 8190. The one after that finds 8190, flushes, and leaves just its own 6 vertices. Each return
// code names the step that failed.
TEST_F(GlInitTest, LineQuadsFillTheBatchToItsThresholdAboveOneX) {
  TvChildResult r = tv_run_in_child({}, [] {
    if (!gl_test_init_in_child(2)) return 1;
    std::vector<uint16_t> vram(1024 * 512);
    GL_BACKEND.init(vram.data());
    for (int i = 0; i < 1364; ++i) GL_BACKEND.draw_line(0, 0, 9, 3, 0x1F);
    if (s_fb_n != 8184) return 2;
    GL_BACKEND.draw_line(0, 0, 9, 3, 0x1F);  // 8184 is not above 8184
    if (s_fb_n != 8190) return 3;
    GL_BACKEND.draw_line(5, 5, 5, 5, 0x1F);  // a point is a one-pixel quad
    if (s_fb_n != 6) return 4;
    // Brings the drawn pixels back into the vector handed to init, which therefore has to outlive
    // the drawing. The earlier lines run from (0, 0) to (9, 3) and do not touch (5, 5), so that
    // pixel can only come from the point, and its right neighbour must stay 0.
    gl_renderer_sync_cpu();
    return vram[5 * 1024 + 5] == 0x1F && vram[5 * 1024 + 6] == 0 ? 0 : 5;
  });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

// With the switch on, the expected figures are 2 flushes, 3 rectangles and 524488 pixels: 1024 *
// 512 = 524288 for the first upload plus two 10 x 10 squares, since the corners given to up_add
// are inclusive. The last three values vary from run to run, so they are only tested for being
// above zero. With the switch at "0" all of them stay 0.
TEST_F(GlInitTest, UploadStatisticsOnlyWithThePerformanceSwitch) {
  for (const char* value : {"1", "0"}) {
    TvChildEnv env;
    env.set = {{"PSX_RUNTIME_PERF_DIAG", value}};
    TvChildResult r = tv_run_in_child(env, [] {
      if (!gl_test_init_in_child(1)) return 1;
      std::vector<uint16_t> vram(1024 * 512);
      GL_BACKEND.init(vram.data());
      flush_cpu_upload();  // the whole VRAM queued at init
      up_add(0, 0, 9, 9);
      up_add(100, 0, 109, 9);
      flush_cpu_upload();
      uint64_t d[6];
      gl_renderer_runtime_diag(d);
      printf("diag %llu %llu %llu %d\n", (unsigned long long)d[0], (unsigned long long)d[1],
             (unsigned long long)d[2], d[3] > 0 && d[4] > 0 && d[5] > 0);
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.out.find(value[0] == '1' ? "diag 2 3 524488 1" : "diag 0 0 0 0"), std::string::npos) << r.out;
  }
}

TEST(GlScaleRules, BudgetParsing) {
  const uint64_t mib = 1048576, fallback = 2048 * mib;
  EXPECT_EQ(gl_parse_budget(nullptr), fallback);
  EXPECT_EQ(gl_parse_budget(""), fallback);
  EXPECT_EQ(gl_parse_budget("512"), 512 * mib);
  EXPECT_EQ(gl_parse_budget("512MB"), fallback);
  // Zero is accepted as a value and does not select the fallback. The scale functions take a zero
  // budget as no limit, as the cases below with zero arguments show.
  EXPECT_EQ(gl_parse_budget("0"), 0u);
  EXPECT_EQ(gl_parse_budget("99999999999"), fallback);  // digits left after the value passed the cap
}

TEST(GlScaleRules, ChoiceAndReachableScale) {
  // Both calls print their clamp line, so stdout is captured across the pair and the two messages
  // are looked up in one string.
  testing::internal::CaptureStdout();
  const GlScaleChoice ceiling = gl_choose_scale(40, 0, 0, 0);
  const GlScaleChoice both = gl_choose_scale(8, 2048, 16 * 1048576, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ceiling.hr_scale, 32);
  EXPECT_EQ(ceiling.reason, 4);
  EXPECT_EQ(both.hr_scale, 2);  // 1024 * 2 fits 2048; 4 * 4 MiB fits 16 MiB
  // The reasons are bits: texture limit 1 plus memory budget 2 gives 3 when both stop at the same
  // scale.
  EXPECT_EQ(both.reason, 3);
  EXPECT_NE(out.find("clamped to 32x (ceiling ;"), std::string::npos) << out;
  EXPECT_NE(out.find("clamped to 2x (texture limit memory budget ;"), std::string::npos) << out;
  EXPECT_EQ(gl_max_reachable_scale(0, 0), 32);
  EXPECT_EQ(gl_max_reachable_scale(4096, 0), 8);  // window mode reaches 4096 / 512
  // 4 * 4 * 4 MiB is exactly 64 MiB, so a cost equal to the budget still fits.
  EXPECT_EQ(gl_max_reachable_scale(0, 64 * 1048576), 4);
}

}  // namespace

// The triangle covers half of a strip one native pixel wide and ten high, which at 2x is columns
// 20 and 21 of rows 40 to 59. The result must be the full strip, with both columns showing the
// same texel. Texels next to each other differ in value, so a U coordinate that still ran from 0
// to 5 across the strip would show up as unequal columns.
TEST_F(GlInitTest, OnePixelStripAtTwoXIsTheWholeQuad) {
  TvChildResult r = tv_run_in_child({}, [] {
    if (!gl_test_init_in_child(2)) return 1;
    std::vector<uint16_t> vram(1024 * 512);
    GL_BACKEND.init(vram.data());
    GL_BACKEND.set_color_modulation(128, 128, 128, 1);
    std::vector<uint16_t> page(32 * 32);
    for (int v = 0; v < 32; ++v)
      for (int u = 0; u < 32; ++u) page[v * 32 + u] = (uint16_t)(0x100 + v * 32 + u);
    GL_BACKEND.vram_transfer_in(768, 0, 32, 32, page.data());
    // Texture corners A (0, 0), B (5, 0), C (0, 10): A fills the short side, C the far end.
    GL_BACKEND.draw_textured_triangle(10, 20, 0, 0, 11, 20, 5, 0, 10, 30, 0, 10, 0, 0, 12 | 2 << 7);
    // Draws are queued, so the batch must reach the framebuffer before glReadPixels looks at it.
    flush_batches(kSiteRead);
    std::vector<uint8_t> px(4 * 20 * 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glReadPixels(20, 40, 4, 20, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    // The row number is added to a base of 10, 40 or 70. With 20 rows the ranges do not overlap,
    // so the exit code tells both the failed check and the row.
    for (int y = 0; y < 20; ++y) {
      const uint8_t* row = px.data() + y * 16;
      if (!row[3] && !row[0] && !row[1]) return 10 + y;                        // left half drawn
      if (memcmp(row, row + 4, 4) != 0) return 40 + y;                          // constant across the strip
      if (row[8] || row[9] || row[10] || row[12] || row[13] || row[14]) return 70 + y;  // nothing right of it
    }
    return 0;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST_F(GlInitTest, FullStencilRebuildAtFourXTakesTwoPieces) {
  TvChildResult r = tv_run_in_child({}, [] {
    if (!gl_test_init_in_child(4)) return 1;
    // The expected piece count holds for 4x only, so a bring-up that settled on a lower scale is
    // reported separately.
    if (s_out_scale != 4) return 2;
    // Marks the whole VRAM as stale, with inclusive corners. The pieces are then counted as a
    // difference, because the counter may already have moved during init. A finished rebuild also
    // has to clear the stale rectangle and set the valid flag.
    s_stencil_stale = {0, 0, 1023, 511, 1};
    s_stencil_valid = 0;
    const uint64_t before = s_stencil_pieces;
    rebuild_mask_stencils();
    return s_stencil_pieces - before == 2 && s_stencil_valid == 1 && !s_stencil_stale.valid ? 0 : 3;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Runs in a child so that the table starts without sites recorded by other tests. 0x1005 and
// 0x1085 both give 5 modulo 128, so the second must probe onward and still collect its two hits in
// one entry.
TEST_F(GlInitTest, FlushSitesProbeNeighboursAndDropThe129th) {
  TvChildResult r = tv_run_in_child({}, [] {
    record_flush_site(0x1005, 0);
    record_flush_site(0x1085, 0);  // same slot modulo 128: the next one
    record_flush_site(0x1085, 0);
    uint32_t ids[128];
    uint64_t counts[128];
    int n = gl_renderer_batch_sites(0, ids, counts, 128);
    if (n != 2 || ids[0] != 0x1005 || ids[1] != 0x1085 || counts[1] != 2) return 1;
    // These 126 ids join the two above to fill all 128 slots, so the next new id finds no room and
    // is dropped without displacing an existing one.
    for (uint32_t i = 0; i < 126; ++i) record_flush_site(0x2000 + i, 0);
    record_flush_site(0x3000, 0);  // the 129th distinct id
    n = gl_renderer_batch_sites(0, ids, counts, 128);
    if (n != 128 || std::find(ids, ids + n, 0x3000u) != ids + n) return 2;
    // The result is capped by the capacity passed in, down to zero. The first argument selects a
    // separate table, so nothing recorded under 0 appears under 1.
    if (gl_renderer_batch_sites(0, ids, counts, 3) != 3 || gl_renderer_batch_sites(0, ids, counts, 0) != 0) return 3;
    return gl_renderer_batch_sites(1, ids, counts, 128) == 0 ? 0 : 4;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

// The log's switches are read once per process: this binary's parent never reads them.
TEST(GlTriLog, MarkerFileStartsAndStopsLogging) {
  // The log is written only while a file named after it with ".on" added exists, and that is
  // checked again on each call. Of the four calls, the second and fourth find the marker. Both
  // their lines must be in the file at the end, so reopening has to append and not truncate.
  const TvTempDir dir("tv_tri_log");
  const std::string path = dir.file("tri_log");
  TvChildResult r = tv_run_in_child({{{"PSX_PGXP_TRI_LOG", path}}, {}}, [&] {
    const float x[3] = {1, 2, 3}, y[3] = {4, 5, 6};
    pgxp_log_triangle('G', 0, -1, x, y);  // no marker: nothing
    { std::ofstream(path + ".on"); }
    pgxp_log_triangle('T', 1, -1, x, y);
    unlink((path + ".on").c_str());
    pgxp_log_triangle('G', 0, 0, x, y);  // closed again
    { std::ofstream(path + ".on"); }
    pgxp_log_triangle('G', 0, 2, x, y);
    // The lines may still sit in the stream's buffer, and the file is read back below through a
    // separate stream. The flush comes before the marker is removed, while the log is still open.
    fflush(pgxp_tri_log());
    unlink((path + ".on").c_str());
    struct stat st;
    // Only the owner may read or write the log, whatever the directory allows.
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & 0777) != 0600) return 1;
    std::ifstream in(path);
    std::string a, b, c;
    std::getline(in, a), std::getline(in, b);
    // A third line would mean that one of the calls made without the marker was logged.
    if (std::getline(in, c)) return 2;
    // rfind with position 0 is a starts-with test. The line opens with the kind and the two
    // integers passed in, and 1.000 and 4.000 are the first vertex's x and y.
    if (a.rfind("T 1 -1 0 1.000 4.000 0.0", 0) != 0 || a.find(" area ") == std::string::npos) return 3;
    if (b.rfind("G 0 2 0", 0) != 0) return 4;
    return 0;
  });
  unlink(path.c_str());
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // A link in place of the log is not followed.
  const std::string link = dir.file("tri_link");
  // The target does not exist, so an open that followed the link would create it. The test
  // therefore checks both that no stream is returned and that the target is still absent
  // afterwards.
  const std::string target = link + "_target";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  r = tv_run_in_child({{{"PSX_PGXP_TRI_LOG", link}}, {}}, [&] {
    { std::ofstream(link + ".on"); }
    const bool opened = pgxp_tri_log() != nullptr;
    unlink((link + ".on").c_str());
    return opened ? 1 : 0;
  });
  unlink(link.c_str());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(access(target.c_str(), F_OK), 0);
}


// The cache budget is read once per process, so it runs in a child.
TEST_F(GlInitTest, HdCacheEvictsLeastRecentlyUsedWithinItsBudget) {
  TvChildResult r = tv_run_in_child({{{"PSX_HD_GL_CACHE_MIB", "10"}}, {}}, [] {
    if (!gl_test_init_in_child(1)) return 1;
    // The 10 MiB asked for is raised to 64 MiB, the smallest budget the cache works with; the
    // sizes below are chosen to fill exactly that.
    if (hd_cache_budget() != (uint64_t)64 << 20) return 2;
    const int side = 2048;  // 16 MiB each: four fit
    std::vector<uint8_t> rgba((size_t)side * side * 4, 0x80);
    for (uint64_t k = 1; k <= 4; ++k)
      if (!hd_cache_insert(k, 7, rgba.data(), side, side, side * 4)) return 10 + (int)k;
    if (s_hd_gl_cache_bytes != (uint64_t)64 << 20) return 3;
    // Without this use key 1 would be the oldest and the next insert would evict it. With it, key
    // 5 pushes out key 2 and the byte count stays at 64 MiB.
    hd_cache_use(1, 7);  // key 2 is now the least recently used
    if (!hd_cache_insert(5, 7, rgba.data(), side, side, side * 4)) return 4;
    int w = 0, h = 0;
    if (gl_renderer_hd_texture_cached(2, 7, &w, &h) || !gl_renderer_hd_texture_cached(1, 7, &w, &h) || w != side)
      return 5;
    if (s_hd_gl_cache_bytes != (uint64_t)64 << 20) return 6;
    // Larger than the whole budget: never inserted, nothing evicted.
    std::vector<uint8_t> big((size_t)4200 * 4100 * 4);
    // 4200 * 4100 * 4 is 68,880,000 bytes against a budget of 67,108,864. Key 5 must still be
    // cached afterwards, which shows the size is checked before anything is evicted.
    if (hd_cache_insert(9, 7, big.data(), 4200, 4100, 4200 * 4) || !gl_renderer_hd_texture_cached(5, 7, &w, &h))
      return 7;
    if (hd_cache_insert(10, 7, rgba.data(), side, side, side * 4 + 4)) return 8;  // padded rows are refused
    // Two keys on one hint slot: the older one is still found by the scan.
    gl_renderer_clear_hd_texture_cache();
    if (gl_renderer_hd_texture_cached(1, 7, &w, &h) || s_hd_gl_cache_bytes) return 9;
    // Repeats the cache's own hint hash, keeping the top 13 bits of the product. The two must
    // change together, otherwise the keys picked below no longer collide and the scan goes
    // untested.
    auto slot = [](uint64_t key, uint64_t gen) { return ((gen * 0x9e3779b97f4a7c15ull) ^ key) * 0xd6e8feb86659fd93ull >> 51; };
    uint64_t other = 101;
    while (slot(other, 7) != slot(100, 7)) ++other;
    std::vector<uint8_t> small(16 * 16 * 4, 0x40);
    if (!hd_cache_insert(100, 7, small.data(), 16, 16, 64) || !hd_cache_insert(other, 7, small.data(), 16, 16, 64))
      return 20;
    // After the clear the entries fill from index 0, so each key must be found at the place where
    // it was inserted.
    if (hd_cache_find(100, 7) != 0 || hd_cache_find(other, 7) != 1) return 21;
    return 0;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out;
}
