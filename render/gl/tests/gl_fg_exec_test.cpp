// Frame generation's control entries and the render thread's capture and present step, driven
// record by record without a window: presents go to a stand-in that records what was shown.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/gl/gl_fg_internal.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_settings.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_rt_internal.h"
#include "render/gl/gl_rt_records.h"
#include "render/gl/render_thread.h"
#include "render/gl/tests/fakes/present_fake.h"
#include "render/gl/tests/gl_test_support.h"
#include "render/wide/wide_state.h"

namespace {

std::vector<int> g_shown;  // display x of each present that ran
bool g_keep = false;       // the stand-in swap keeps the real picture aside

int fake_present_vram(int x, int, int, int, int, int) {
  g_shown.push_back(x);
  if (g_keep && s_fg_capture_real) s_fg_real_kept = 1;
  return 1;
}

struct FgExec : ::testing::Test {
  int (*saved)(int, int, int, int, int, int) = nullptr;
  void SetUp() override {
    saved = g_rth_present_vram;
    g_rth_present_vram = fake_present_vram;
    g_shown.clear();
    g_keep = false;
    gl_renderer_set_frame_generation_method(0);
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(120, 59.94);
    s_fg_c = FgCounters{};
    s_fg_hold_until.store(0);
    s_area_x1 = 0, s_area_y1 = 0, s_area_x2 = 319, s_area_y2 = 239;
  }
  void TearDown() override {
    gl_renderer_set_frame_generation(0);
    g_rth_present_vram = saved;
    s_area_x1 = 0, s_area_y1 = 0, s_area_x2 = 1023, s_area_y2 = 511;
  }
  static void rec(int kind, const std::vector<uint32_t>& words) {
    fg_exec_before(kind, 0, words.data(), (uint32_t)(4 * words.size()));
  }
  static void present(int x, int y = 0) {
    std::vector<uint32_t> p(22, 0);
    p[13] = (uint32_t)x, p[14] = (uint32_t)y, p[15] = 320, p[16] = 240;
    fg_exec_before(kRthPresentVram, 0, p.data(), 88);
  }
  // A flat triangle drawn in the buffer at (bx, 0). With `gap` >= 0 a source record comes first
  // whose third vertex lies `gap` pixels right of the triangle's (sub-pixel through kind 5).
  static void tri(int bx, int x, int y, float gap = -1, uint32_t id = 7) {
    s_area_x1 = bx, s_area_x2 = bx + 319;
    if (gap >= 0) {
      std::vector<uint32_t> src(21, 0);
      for (int i = 0; i < 3; ++i) {
        src[i] = id + i;
        src[3 + 2 * i] = (uint32_t)(x + 10 * i + (i == 2 ? 1 : 0));
        src[4 + 2 * i] = (uint32_t)y;
        src[18 + i] = std::bit_cast<uint32_t>(256.0f);
      }
      for (int i = 0; i < 9; ++i) src[9 + i] = std::bit_cast<uint32_t>(100.0f + i);
      rec(kRthFgSource, src);
      std::vector<uint32_t> precise{1};
      for (int i = 0; i < 3; ++i) {
        const double px = x + 10 * i + (i == 2 ? 1.0 - gap : 0.0);
        precise.push_back((uint32_t)(int32_t)(px * 65536));
        precise.push_back((uint32_t)(int32_t)(y * 65536));
      }
      rec(5, precise);
    }
    rec(9, {(uint32_t)x, (uint32_t)y, (uint32_t)(x + 10), (uint32_t)y, (uint32_t)(x + 20), (uint32_t)y, 0x1234});
  }
};

TEST_F(FgExec, FlipsDuplicatesAndPresentsPerFrame) {
  // A game at 20 Hz: each buffer shown three times, so each flip spans 3 presents; more than 4
  // presents between flips counts as 4.
  present(0);
  EXPECT_EQ(s_fg_c.flips, 1u);
  EXPECT_EQ(s_fg_c.flip_vb, 1);
  present(0), present(0);
  EXPECT_EQ(s_fg_c.dups, 2u);
  present(320);
  EXPECT_EQ(s_fg_c.flip_vb, 3);
  for (int i = 0; i < 6; ++i) present(320);
  present(0);
  EXPECT_EQ(s_fg_c.flip_vb, 4);
  EXPECT_EQ(g_shown.size(), 11u);  // without a plan every present is shown
}

TEST_F(FgExec, DisplayBuffersKeepFourAndForgetTheOldest) {
  for (int x : {0, 320, 640}) present(x);
  tri(320, 330, 10);
  int32_t b[4][4];
  int cur = 0;
  ASSERT_EQ(fg_buffers(b, &cur), 3);
  EXPECT_EQ(cur, 1);
  present(960);
  EXPECT_EQ(fg_buffers(b, &cur), 4);
  present(0, 256);  // a fifth rectangle drops the first and leaves none current
  EXPECT_EQ(fg_buffers(b, &cur), 4);
  EXPECT_EQ(cur, -1);
  EXPECT_EQ(b[0][0], 320);
  EXPECT_EQ(b[3][1], 256);
}

TEST_F(FgExec, ListsEndAtFlipsAndMatchSourcesWithinAPixelAndAHalf) {
  present(0), present(320);  // both buffers known
  tri(0, 200, 100);          // the first triangle in a buffer starts its list afresh
  tri(0, 10, 10, 1.5f);      // recording the buffer at 0: 1.5 pixels off keeps the source
  tri(0, 40, 10, 1.625f);    // a little more: no source
  present(0);                // flip to it: its list closes
  FgListView newer;
  fg_list_view(1, &newer);
  EXPECT_EQ(newer.valid, 1);
  ASSERT_EQ(newer.prims->count, 3u);
  EXPECT_EQ(newer.prims->items[1].src_id[0], 7u);
  EXPECT_FLOAT_EQ(newer.prims->items[1].src_pos[2][2], 108.0f);
  EXPECT_EQ(newer.prims->items[2].src_id[0], 0u);
  EXPECT_FLOAT_EQ(newer.prims->items[1].sx[2], 30 - 0.5f);  // the precise position
  EXPECT_EQ(newer.records, 5);  // two precise records and three triangles; sources are not kept
  EXPECT_EQ(s_fg_c.src_seen, 1);
}

TEST_F(FgExec, NoPlanReasonsAndRejectedFits) {
  present(0), present(320);
  tri(0, 10, 10);
  present(0);  // newer list valid, older never recorded
  EXPECT_STREQ(s_fg_c.noplan_why, "older list invalid");
  EXPECT_EQ(s_fg_c.skipped_plan, 3u);  // every flip so far went without a plan
  tri(320, 330, 10);
  present(320);
  // Both lists valid and one picture planned, but without sources the camera has no views: the
  // fit is rejected and the real present shown at once.
  EXPECT_EQ(s_fg_c.rejected, 1u);
  EXPECT_STREQ(s_fg_c.reject_why, "no projections");
  EXPECT_EQ(s_fg_c.last_n, 0);
  EXPECT_EQ(fg_generation_pending(), 0);
  EXPECT_EQ(g_shown.back(), 320);
  s_fg_hold_until.store(rt_now_ns() + 5'000'000'000ull);  // a hold: counted as such
  tri(0, 10, 10);
  present(0);
  EXPECT_EQ(s_fg_c.noplan[2], 1u);
  s_fg_hold_until.store(0);
}

// Two buffers known, a frame drawn in each, and a forced generation armed at the second flip with the
// real picture kept.
void arm_forced() {
  g_keep = true;
  s_fg_force = 1;
  gl_renderer_frame_gen_configure(240, 60);
  FgExec::present(0), FgExec::present(320);
  FgExec::tri(0, 10, 10);
  FgExec::present(0);
  FgExec::tri(320, 330, 10);
  FgExec::present(320);  // forced: n = slots - 1 = 3 although the fit has no views
}

TEST_F(FgExec, ForcedArmsKeepsTheRealPictureAndSwallowsDuplicates) {
  arm_forced();
  EXPECT_EQ(fg_generation_pending(), 1);
  EXPECT_EQ(s_fg_c.last_n, 3);
  EXPECT_EQ(g_shown.size(), 4u);  // the real present ran, into the kept picture
  present(320);                   // a duplicate while pictures are on their way: swallowed
  EXPECT_EQ(g_shown.size(), 4u);
  EXPECT_EQ(s_fg_c.dups, 1u);
  tri(0, 10, 10);
  present(0);  // the next flip ends the generation first, with pictures left
  EXPECT_EQ(s_fg_c.flushed, 1u);
  s_fg_force = 0;
  s_fg_real_kept = 0;
}

TEST_F(FgExec, TurningItOffOrChangingTheMethodEndsAPendingGeneration) {
  for (const bool off : {true, false}) {
    SCOPED_TRACE(off ? "off" : "method");
    arm_forced();
    ASSERT_EQ(fg_generation_pending(), 1);
    if (off) {
      gl_renderer_set_frame_generation(0);
      gl_renderer_set_frame_generation(1);
    } else {
      gl_renderer_set_frame_generation_method(1);
      gl_renderer_set_frame_generation_method(0);
    }
    EXPECT_EQ(fg_generation_pending(), 0) << "its lists are gone";
    s_fg_force = 0;
    s_fg_real_kept = 0;
  }
}

TEST_F(FgExec, AContextTakenByTheEmulatorThreadBreaksTheLists) {
  present(0), present(320);
  tri(0, 10, 10);
  present(0);
  tri(320, 330, 10);
  s_fg_broken.store(1);  // drawing went around the recording
  present(320);
  FgListView newer, older;
  fg_list_view(1, &newer), fg_list_view(2, &older);
  EXPECT_EQ(newer.valid, 0);
  EXPECT_EQ(older.valid, 0);
  EXPECT_STREQ(s_fg_c.noplan_why, "newer list invalid");
  EXPECT_EQ(s_fg_broken.load(), 0);
  tri(0, 10, 10);
  present(0);  // recording whole frames again
  fg_list_view(1, &newer);
  EXPECT_EQ(newer.valid, 1);
}

TEST(FgControl, HoldsOnlyEverExtend) {
  gl_renderer_set_frame_generation(1);
  struct Case {
    int reproject, kind;
    double seconds, want_s;  // 0 = no hold
  } cases[] = {{1, 1, 0.5, 0}, {1, 2, 0.5, 0.05}, {0, 2, 0, 0.1}, {0, 1, 0.3, 0.3}};
  for (const Case& c : cases) {
    gl_renderer_set_frame_generation_method(c.reproject);
    s_fg_hold_until.store(0);
    s_fg_hold_reason.store(nullptr);
    const uint64_t t0 = rt_now_ns();
    gl_renderer_frame_gen_hold(c.kind, c.seconds);
    const uint64_t t1 = rt_now_ns();
    const uint64_t until = s_fg_hold_until.load();
    if (c.want_s == 0) {
      EXPECT_EQ(until, 0u) << c.kind;
      continue;
    }
    // The hold runs from the clock reading inside the call, somewhere between the two taken here
    // (a loaded machine may put any time between them); 1 us for the seconds' rounding.
    const uint64_t want = uint64_t(c.want_s * 1e9);
    EXPECT_GE(until + 1000, t0 + want) << c.reproject << " " << c.kind;
    EXPECT_LE(until, t1 + want + 1000) << c.reproject << " " << c.kind;
  }
  gl_renderer_frame_gen_hold(0, 5);
  const uint64_t longer = s_fg_hold_until.load();
  gl_renderer_frame_gen_hold(0, 0.2);
  EXPECT_EQ(s_fg_hold_until.load(), longer);
  EXPECT_STREQ(s_fg_hold_reason.load(), "dynres stepped down");
  gl_renderer_set_frame_generation(0);
  s_fg_hold_until.store(0);
  gl_renderer_frame_gen_hold(0, 5);  // off: nothing happens
  EXPECT_EQ(s_fg_hold_until.load(), 0u);
  gl_renderer_set_frame_generation_method(0);
}

TEST(FgControl, ConfigureKeepsALowGuestRate) {
  gl_renderer_frame_gen_configure(120, 59.94);
  gl_renderer_frame_gen_configure(144, 0.5);
  EXPECT_EQ(s_fg_refresh_hz.load(), 144);
  EXPECT_EQ(s_fg_guest_hz.load(), 59.94);
  EXPECT_EQ(gl_renderer_frame_gen_real_share(), 1.0);  // off the render thread's record mode
}

TEST(FgControl, JsonParsesAndCutsAtWholeMembers) {
  char full[4096];
  const int n = gl_renderer_frame_gen_json(full, sizeof full);
  ASSERT_GT(n, 0);
  EXPECT_EQ(n, (int)std::strlen(full));
  const auto j = nlohmann::json::parse("{" + std::string(full) + "}");
  EXPECT_TRUE(j.contains("end_phase"));
  EXPECT_EQ(j["np"].size(), 4u);
  for (int size : {1, 20, 37, 300}) {
    std::vector<char> buf((size_t)size, 'x');
    const int m = gl_renderer_frame_gen_json(buf.data(), size);
    ASSERT_LT(m, size);
    EXPECT_EQ(m, (int)std::strlen(buf.data()));
    EXPECT_EQ(std::string(full).compare(0, (size_t)m, buf.data()), 0);
    if (m > 0) {
      const auto cut = nlohmann::json::parse("{" + std::string(buf.data()) + "}", nullptr, false);
      EXPECT_FALSE(cut.is_discarded()) << size;
    }
  }
}

TEST(FgControl, CostSnapshotHoldsAgainstAWriter) {
  s_fg_gen_measured.store(0), s_fg_gen_cost_ns.store(0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (uint64_t k = 1; !stop.load(); ++k) {
      s_fg_gen_cost_seq.fetch_add(1);
      s_fg_gen_cost_ns.store(k * 1000, std::memory_order_relaxed);
      s_fg_gen_measured.store(k, std::memory_order_relaxed);
      s_fg_gen_cost_seq.fetch_add(1);
    }
  });
  for (int i = 0; i < 20000; ++i) {
    uint64_t m = 0;
    double cost = 0;
    gl_renderer_frame_gen_costs(nullptr, &m, &cost);
    ASSERT_NEAR(cost, (double)m * 1e-6, 1e-9);
  }
  stop.store(true);
  writer.join();
}

TEST(FgUnplaced, SourcelessAreaAfterTheFirst3dPrimitiveCounts) {
  auto prim = [](float x0, float y0, float x1, float y1, float x2, float y2, uint32_t src, float z) {
    FgPrim p{};
    const float xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    for (int k = 0; k < 3; ++k) p.sx[k] = xs[k], p.sy[k] = ys[k], p.src_id[k] = src, p.pgxp_z[k] = z;
    return p;
  };
  FgFit fit{};
  fit.views = 1;
  const float rect[4] = {0, 0, 100, 100};
  std::memcpy(fit.view[0].rect, rect, sizeof rect);
  struct Case {
    std::vector<FgPrim> prims;
    double want;
  } cases[] = {
      {{prim(0, 0, 40, 0, 0, 40, 0, 0)}, 0},                                  // before any 3D drawing
      {{prim(0, 0, 1, 0, 0, 1, 5, 0), prim(0, 0, 40, 0, 0, 40, 0, 0)}, 0.08},  // 800 of 10,000
      {{prim(0, 0, 1, 0, 0, 1, 5, 0), prim(0, 0, 40, 0, 0, 40, 0, 2)}, 0},     // with depths it is placed
      {{prim(0, 0, 1, 0, 0, 1, 5, 0), prim(0, 0, 160, 0, 0, 23, 0, 0)}, 0},    // a small box: a HUD piece
      {{prim(0, 0, 1, 0, 0, 1, 5, 0), prim(0, 0, 161, 0, 0, 23, 0, 0)}, 0.18515},
  };
  for (const Case& c : cases) {
    FgSceneList l;
    for (const FgPrim& p : c.prims) fg_prims_add(&l.prims, &p);
    EXPECT_NEAR(fg_unplaced_share(l, fit), c.want, 1e-4) << &c - cases;
    fg_prims_free(&l.prims);
  }
  EXPECT_EQ(fg_max_unplaced(), 0.02);  // PSX_FG_MAX_UNPLACED unset
}

// ---- Generated pictures in a window: a surface seen by a camera that steps sideways ----

struct MeshPt {
  uint32_t id;
  double x, y, z;
};

// A bumpy surface wider than the screen, two triangles per cell, seen from a camera moved by `dx`
// sideways and `dz` forwards.
std::vector<MeshPt> fg_mesh(double dx, double dz = 0) {
  std::vector<MeshPt> pts;
  for (int gy = 0; gy <= 16; ++gy)
    for (int gx = 0; gx <= 16; ++gx)
      pts.push_back({(uint32_t)(1 + gy * 17 + gx), (gx - 8) * 60.0 - dx, (gy - 8) * 45.0,
                     620 - dz + 30 * std::sin(gx * 0.9) + 20 * std::cos(gy * 1.3)});
  return pts;
}

class FgPictures : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (IsSkipped()) return;
    SDL_SetWindowSize(s_win, 320, 240);
    SDL_SyncWindow(s_win);
    SDL_GL_SwapWindow(s_win);
    present_fake_reset();
    gl_renderer_set_display_aspect(4, 3);
    gl_renderer_set_post_gamma(1.0f);
    present_forget(0);
    g_gl_swap_readback = &readback_;
    gl_renderer_set_frame_generation_method(0);
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(120, 60);
    s_fg_c = FgCounters{};
    s_fg_force = 1;
  }
  void TearDown() override {
    s_fg_force = 0;
    gl_renderer_set_frame_generation(0);
    glb_wide_disable_target();
    glb_wide_configure(0, 0);
    g_gl_swap_readback = nullptr;
    present_fake_reset();
    SDL_SetWindowSize(s_win, 64, 64);
    SDL_SyncWindow(s_win);
  }
  static void rec(int kind, const std::vector<uint32_t>& w) {
    const uint32_t bytes = (uint32_t)(4 * w.size());
    if (!s_fg_on || !fg_exec_before(kind, 0, w.data(), bytes)) gl_rth_replay((uint16_t)kind, 0, w.data(), bytes);
  }
  static void present(int x) {
    std::vector<uint32_t> p(22, 0);
    p[13] = (uint32_t)x, p[15] = 320, p[16] = 240;
    rec(kRthPresentVram, p);
  }
  // A flat triangle of three points seen from the origin at 256 screen units, drawn in the buffer at
  // (bx, 0) after its source record (when `sources`) and its sub-pixel positions.
  static void tri3d(int bx, const MeshPt* v[3], uint32_t colour, bool sources) {
    std::vector<uint32_t> src(21, 0), precise{1}, tri;
    for (int k = 0; k < 3; ++k) {
      const float sx = (float)(bx + 160 + 256 * v[k]->x / v[k]->z), sy = (float)(120 + 256 * v[k]->y / v[k]->z);
      src[k] = v[k]->id;
      src[3 + 2 * k] = (uint32_t)(int32_t)std::floor(sx + 0.5f);
      src[4 + 2 * k] = (uint32_t)(int32_t)std::floor(sy + 0.5f);
      src[9 + 3 * k] = std::bit_cast<uint32_t>((float)v[k]->x);
      src[10 + 3 * k] = std::bit_cast<uint32_t>((float)v[k]->y);
      src[11 + 3 * k] = std::bit_cast<uint32_t>((float)v[k]->z);
      src[18 + k] = std::bit_cast<uint32_t>(256.0f);
      precise.push_back((uint32_t)(int32_t)std::lround(sx * 65536.0));
      precise.push_back((uint32_t)(int32_t)std::lround(sy * 65536.0));
      tri.push_back(src[3 + 2 * k]), tri.push_back(src[4 + 2 * k]);
    }
    tri.push_back(colour);
    if (sources) rec(kRthFgSource, src);
    rec(5, precise);
    rec(9, tri);
  }
  static void begin_frame(int bx) {
    rec(20, {(uint32_t)bx, 0, (uint32_t)bx + 319, 239});
    rec(21, {(uint32_t)bx, 0});
    rec(7, {(uint32_t)bx, 0, 320, 240, 0});
  }
  // One frame of the mesh in the buffer at (bx, 0), each triangle after its source record.
  static void frame(int bx, const std::vector<MeshPt>& pts, bool sources) {
    begin_frame(bx);
    for (int gy = 0; gy < 16; ++gy)
      for (int gx = 0; gx < 16; ++gx) {
        const int a = gy * 17 + gx, quads[2][3] = {{a, a + 1, a + 17}, {a + 1, a + 18, a + 17}};
        for (int t = 0; t < 2; ++t) {
          const MeshPt* v[3] = {&pts[(size_t)quads[t][0]], &pts[(size_t)quads[t][1]], &pts[(size_t)quads[t][2]]};
          tri3d(bx, v, (uint32_t)((gx * 2 + t) & 31) | (uint32_t)((gy * 2) & 31) << 5 | (uint32_t)((gx + gy) & 31) << 10,
                sources);
        }
      }
  }
  // The wide target at base bx: 426 wide with 53 columns each side of the 4:3 centre, the margins
  // cleared red, the mesh drawn.
  static void wide_frame(int bx) {
    rec(kRthWideTarget, {(uint32_t)bx});
    rec(kRthWideClear, {(uint32_t)bx, 0, 240, 0x001f});
    frame(bx, fg_mesh(0), true);
  }
  static void present_wide(int bx) {
    std::vector<uint32_t> p(17, 0);
    p[13] = (uint32_t)bx, p[15] = 240;
    rec(kRthPresentWide, p);
  }
  static int wide_slot(int base) {
    for (int i = 0; i < 4; ++i)
      if (s_wide_fbo[i] && s_wide_base[i] == base) return i;
    return -1;
  }
  // Red with no blue: the cleared margin of the wide frames.
  static bool red(const uint8_t* px) { return px[0] > 200 && px[1] < 8 && px[2] < 8; }
  // Pixels of the window as the last swap showed it.
  std::vector<uint8_t> shown() const { return std::vector<uint8_t>(pixels_.begin(), pixels_.begin() + 320 * 240 * 4); }
  static double differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i += 4) n += std::memcmp(&a[i], &b[i], 3) != 0;
    return (double)n / (double)(a.size() / 4);
  }
  std::vector<uint8_t> pixels_ = std::vector<uint8_t>(1280 * 1024 * 4);
  GlSwapReadback readback_ = {pixels_.data(), (int32_t)pixels_.size(), 0, 0, 0};
};

TEST_F(FgPictures, StillFramesGiveTheRealPictureExactly) {
  for (bool sources : {true, false}) {
    present(0), present(320);
    frame(0, fg_mesh(0), sources);
    present(0);
    frame(320, fg_mesh(0), sources);
    const uint64_t generated = s_fg_generated.load();
    present(320);  // forced: armed, the real picture kept
    ASSERT_EQ(fg_generation_pending(), 1) << sources;
    // A tick at the step's due time, whenever the test gets there: on a busy machine a tick on the
    // clock could come after the interval, which rightly ends the generation unmade.
    const uint64_t due = fg_tick(nullptr, 0);  // not due yet: says when
    ASSERT_NE(due, 0u) << sources;
    fg_tick(nullptr, due);
    ASSERT_EQ(s_fg_generated.load(), generated + 1) << sources;
    ASSERT_EQ(readback_.width, 320);
    const auto g = shown();
    fg_present_real();
    const auto r = shown();
    EXPECT_EQ(differing(g, r), 0.0) << sources;
    EXPECT_GT(differing(r, std::vector<uint8_t>(r.size(), 0)), 0.9);  // a picture, not an empty window
    fg_tick(nullptr, rt_now_ns() + 1'000'000'000ull);
    EXPECT_EQ(fg_generation_pending(), 0);
  }
}

TEST_F(FgPictures, ARedrawAtHalfPhaseShowsTheHalfWayCamera) {
  present(0), present(320);
  frame(0, fg_mesh(0), true);
  present(0);
  frame(320, fg_mesh(12), true);
  present(320);
  ASSERT_EQ(fg_generation_pending(), 1);
  ASSERT_EQ(s_fg_c.rejected, 0u) << (s_fg_c.reject_why ? s_fg_c.reject_why : "");
  ASSERT_GE(s_fg_fit.views, 1);
  ASSERT_EQ(s_fg_fit.ok, 1);
  fg_generate_timed(0.5);
  const auto g = shown();
  fg_present_real();
  const auto r = shown();
  // The same surface drawn with the camera half-way, straight to the window.
  s_fg_on = 0;
  frame(640, fg_mesh(6), false);
  gl_renderer_present_vram(640, 0, 320, 240, 0, 0);
  const auto h = shown();
  s_fg_on = 1;
  EXPECT_LT(differing(g, h), 0.03);  // edges of the triangles only
  EXPECT_GT(differing(r, h), 0.2);   // while the real picture is clearly elsewhere
}

TEST_F(FgPictures, ACameraMovingForwardIsRedrawnFromTheNewerFrameOfAnotherBuffer) {
  // The newer frame fitted onto the older one moves forward (t z > 0), which would make the older
  // frame the one redrawn; it lies in the other display buffer, so the newer one is placed instead.
  present(0), present(320);
  frame(0, fg_mesh(0), true);
  present(0);
  frame(320, fg_mesh(0, 20), true);
  present(320);
  ASSERT_EQ(fg_generation_pending(), 1);
  ASSERT_EQ(s_fg_fit.ok, 1) << (s_fg_fit.reject_why ? s_fg_fit.reject_why : "");
  EXPECT_EQ(s_fg_src_older, 0);
  EXPECT_LT(s_fg_fit.view[0].t[2], 0);  // older onto newer
  const uint64_t generated = s_fg_generated.load();
  fg_generate_timed(0.5);
  EXPECT_EQ(s_fg_generated.load(), generated + 1);
  const auto g = shown();
  fg_present_real();
  const auto r = shown();
  s_fg_on = 0;
  frame(640, fg_mesh(0, 10), false);
  gl_renderer_present_vram(640, 0, 320, 240, 0, 0);
  const auto h = shown();
  s_fg_on = 1;
  EXPECT_LT(differing(g, h), 0.03);
  EXPECT_GT(differing(r, h), 0.1);
}

TEST_F(FgPictures, AWideFrameIsGeneratedIntoItsOwnTwinOfTheWideTarget) {
  rec(kRthWideConfigure, {426, 53});
  present_wide(0), present_wide(320);
  wide_frame(0);
  present_wide(0);
  wide_frame(320);
  present_wide(320);
  ASSERT_EQ(fg_generation_pending(), 1);
  const int slot = wide_slot(320);
  ASSERT_GE(slot, 0);
  const uint32_t real_fbo = s_wide_fbo[slot];
  const int cur = g_wide_cur;
  ASSERT_EQ(cur, (int)real_fbo);
  const uint64_t generated = s_fg_generated.load();
  fg_generate_timed(0.5);
  ASSERT_EQ(s_fg_generated.load(), generated + 1);
  const auto g = shown();
  // The real wide target and the drawing state are left as the real frame had them.
  EXPECT_EQ(s_wide_fbo[slot], real_fbo);
  EXPECT_EQ(g_wide_cur, cur);
  fg_present_real();
  const auto r = shown();
  EXPECT_EQ(differing(g, r), 0.0);
  // A wide picture: the red margin shows at the left edge, the mesh in the middle.
  EXPECT_TRUE(red(&g[(120 * 320 + 4) * 4]));
  EXPECT_GT(differing(r, std::vector<uint8_t>(r.size(), 0)), 0.9);
  // Another wide width: the kept lists no longer fit it and no picture is made.
  rec(kRthWideConfigure, {480, 80});
  fg_generate_timed(0.5);
  EXPECT_EQ(s_fg_generated.load(), generated + 1);
}

// ---- Reprojection ----

TEST(FgReproject, DepthScaleIsTheMedianOfMoreThanFifteenRatios) {
  for (int count : {15, 16}) {
    FgPrimList l{};
    for (int i = 0; i < count; ++i) {
      FgPrim p{};
      p.src_id[0] = (uint32_t)(1 + i), p.src_pos[0][2] = (float)(2 * (count - i)), p.pgxp_z[0] = 1;  // ratios 2..2n
      p.src_pos[1][2] = 50, p.pgxp_z[1] = 5;  // no source: not a ratio
      fg_prims_add(&l, &p);
    }
    EXPECT_EQ(rp_pz_scale(&l), count == 15 ? 1.0f : 18.0f) << count;  // ninth smallest of 16
    fg_prims_free(&l);
  }
}

TEST(FgReproject, AMovingObjectNeedsThreeObjectVerticesOffTheCameraPath) {
  FgFit saved_fit = s_fg_fit;
  s_fg_fit = FgFit{};
  s_fg_fit.views = 1, s_fg_fit.ok = 1;
  s_fg_fit.view[0].ok = 1, s_fg_fit.view[0].q[0] = 1;  // no rotation, no shift
  FgPrimList l{};
  FgPrim p{};
  for (int k = 0; k < 3; ++k) p.src_id[k] = (uint32_t)(k + 1), p.src_pos[k][0] = (float)k, p.src_pos[k][2] = 100;
  fg_prims_add(&l, &p);
  s_fg_verts.assign(3, FgVertMark{});
  struct Case {
    uint8_t status[3];
    float move;  // partner position's offset from the camera's pose
    int want;
  } cases[] = {
      {{2, 2, 2}, 10, 1},
      {{2, 2, 2}, 0, 0},     // where the camera alone puts it: scenery
      {{2, 2, 2}, 4.0f, 0},  // within 0.04 x (1 + z) = 4.04
      {{1, 2, 2}, 10, 0},    // one camera vertex
  };
  for (const Case& c : cases) {
    for (int k = 0; k < 3; ++k) {
      FgVertMark& m = s_fg_verts[(size_t)k];
      m.status = c.status[k], m.view = 0;
      m.pos[0] = p.src_pos[k][0] + c.move, m.pos[1] = 0, m.pos[2] = 100;
    }
    EXPECT_EQ(rp_is_car(&l, 0), c.want) << &c - cases;
  }
  s_fg_verts.clear();
  fg_prims_free(&l);
  s_fg_fit = saved_fit;
}

class FgReprojection : public FgPictures {
 protected:
  void SetUp() override {
    FgPictures::SetUp();
    if (IsSkipped()) return;
    gl_renderer_set_frame_generation_method(1);
  }
  void TearDown() override {
    if (!IsSkipped()) gl_renderer_set_frame_generation_method(0);
    FgPictures::TearDown();
  }
  // Two frames `dx` apart armed for generation.
  void arm(double dx) {
    present(0), present(320);
    frame(0, fg_mesh(0), true);
    present(0);
    frame(320, fg_mesh(dx), true);
    present(320);
  }
  // Two flat planes meeting at x = 159.75, both drawn from x 16 to 304 and y 16 to 224 in cells of
  // 36 x 34.67 pixels: the far one (z 800, red) on the left, the near one (z 400, green) on the right.
  static void planes(int bx) {
    begin_frame(bx);
    const struct {
      double x0, x1, z;
      uint32_t colour, id;
    } sides[2] = {{16, 159.75, 800, 0x001f, 1}, {159.75, 304, 400, 0x03e0, 1001}};
    for (const auto& side : sides) {
      std::vector<MeshPt> pts;
      for (int gy = 0; gy <= 6; ++gy)
        for (int gx = 0; gx <= 4; ++gx) {
          const double sx = side.x0 + (side.x1 - side.x0) * gx / 4, sy = 16 + 208.0 * gy / 6;
          pts.push_back({side.id + (uint32_t)(gy * 5 + gx), (sx - 160) * side.z / 256, (sy - 120) * side.z / 256, side.z});
        }
      for (int gy = 0; gy < 6; ++gy)
        for (int gx = 0; gx < 4; ++gx) {
          const int a = gy * 5 + gx, quads[2][3] = {{a, a + 1, a + 5}, {a + 1, a + 6, a + 5}};
          for (const auto& q : quads) {
            const MeshPt* v[3] = {&pts[(size_t)q[0]], &pts[(size_t)q[1]], &pts[(size_t)q[2]]};
            tri3d(bx, v, side.colour, true);
          }
        }
    }
  }
};

TEST_F(FgReprojection, StillFramesReprojectToTheRealPictureButForDroppedCells) {
  arm(0);
  ASSERT_EQ(fg_generation_pending(), 1);
  ASSERT_EQ(s_fg_fit.ok, 1) << (s_fg_fit.reject_why ? s_fg_fit.reject_why : "");
  const uint64_t made = s_fg_c.reprojected;
  fg_generate_timed(0.5);
  EXPECT_EQ(s_fg_c.reprojected, made + 1);
  EXPECT_EQ(s_fg_c.reproject_fallback, 0u);
  EXPECT_GT(s_rp_zn.load(), 0u);
  const auto g = shown();
  fg_present_real();
  const auto r = shown();
  EXPECT_LT(differing(g, r), 0.02);
  // The second picture of the same real frame reuses the class pass.
  fg_generate_timed(0.7);
  EXPECT_EQ(s_fg_c.reprojected, made + 2);
}

TEST_F(FgReprojection, AMovingCameraReprojectsToTheHalfWayPose) {
  arm(12);
  ASSERT_EQ(fg_generation_pending(), 1);
  ASSERT_EQ(s_fg_fit.ok, 1) << (s_fg_fit.reject_why ? s_fg_fit.reject_why : "");
  const uint64_t made = s_fg_c.reprojected;
  fg_generate_timed(0.5);
  EXPECT_EQ(s_fg_c.reprojected, made + 1);
  const auto g = shown();
  fg_present_real();
  const auto r = shown();
  s_fg_on = 0;
  frame(640, fg_mesh(6), false);
  gl_renderer_present_vram(640, 0, 320, 240, 0, 0);
  const auto h = shown();
  s_fg_on = 1;
  EXPECT_LT(differing(g, h), 0.1);
  EXPECT_GT(differing(r, h), 0.2);
}

TEST_F(FgReprojection, TheOlderImageFillsInUnlessThePhaseIsAlmostOne) {
  arm(6);
  frame(0, fg_mesh(12), true);  // a third frame: both slots hold the pair now
  present(0);
  ASSERT_EQ(fg_generation_pending(), 1);
  ASSERT_EQ(s_fg_fit.ok, 1) << (s_fg_fit.reject_why ? s_fg_fit.reject_why : "");
  const uint64_t older = s_fg_c.rp_older, made = s_fg_c.reprojected;
  fg_generate_timed(0.3);
  EXPECT_EQ(s_fg_c.rp_older, older + 1);
  fg_generate_timed(0.9995);
  EXPECT_EQ(s_fg_c.rp_older, older + 1);  // the older pass is skipped
  EXPECT_EQ(s_fg_c.reprojected, made + 2);
}

TEST_F(FgReprojection, NoSlotOrAnotherScaleFallsBackToTheRedraw) {
  arm(0);
  ASSERT_EQ(fg_generation_pending(), 1);
  ASSERT_EQ(s_fg_fit.ok, 1);
  const uint64_t fell = s_fg_c.reproject_fallback, made = s_fg_c.reprojected;
  EXPECT_EQ(fg_reproject(s_fg_pb, s_fg_pa, s_fg_c.flips, s_hr_fbo, 320, 0, 320, 0.5, 0, 240, s_hr_scale + 1), 0);
  EXPECT_EQ(s_fg_c.reproject_fallback, fell + 1);
  EXPECT_EQ(fg_reproject(s_fg_pb, s_fg_pa, s_fg_c.flips + 1, s_hr_fbo, 320, 0, 320, 0.5, 0, 240, s_hr_scale), 0);
  EXPECT_EQ(s_fg_c.reproject_fallback, fell + 2);  // the slot holds an earlier frame of that list
  s_rp_ls_li[0] = s_rp_ls_li[1] = -1;  // neither slot holds the newer list
  const uint64_t generated = s_fg_generated.load();
  fg_generate_timed(0.5);
  EXPECT_EQ(s_fg_generated.load(), generated + 1);  // redrawn whole
  EXPECT_EQ(s_fg_c.reprojected, made);
  EXPECT_EQ(s_fg_c.reproject_fallback, fell + 3);
  const auto g = shown();
  fg_present_real();
  EXPECT_LT(differing(g, shown()), 0.02);
}

TEST_F(FgReprojection, ACellStretchedPastOneAndAHalfPixelsAcrossADepthEdgeIsDropped) {
  present(0), present(320);
  planes(0);
  present(0);
  planes(320);
  present(320);
  ASSERT_EQ(fg_generation_pending(), 1);
  ASSERT_EQ(s_fg_fit.ok, 1) << (s_fg_fit.reject_why ? s_fg_fit.reject_why : "");
  ASSERT_EQ(s_fg_fit.views, 1);
  ASSERT_EQ(rp_resources(), 1);
  // A camera stepping left by T: at phase 0.5 the far plane moves right by 128 T / 800 pixels and
  // the near one by 128 T / 400, so the cells across the edge at x 159.75 (grid points 159 on the
  // far side, 160 on the near side) stretch to 1 + 0.16 T pixels wide. Pixel 160 lies in no other
  // cell: it shows the warp's grid pattern (with blue) when the cell is drawn, the real picture (red
  // or green) when not.
  const struct {
    double stretch;
    bool drawn;
  } cases[] = {{1.45, true}, {1.55, false}, {1.6, false}};
  s_rp_dbg = 1;
  for (const auto& c : cases) {
    s_fg_fit.view[0].t[0] = -(c.stretch - 1) / 0.16;
    const uint64_t made = s_fg_c.reprojected;
    fg_generate_timed(0.5);
    ASSERT_EQ(s_fg_c.reprojected, made + 1) << c.stretch;
    const auto g = shown();
    int edge = 0, far = 0, near = 0;
    for (int y = 40; y < 200; ++y) {
      auto blue = [&](int x) { return g[(size_t)(y * 320 + x) * 4 + 2] > 100; };
      edge += blue(160), far += blue(150), near += blue(170);
    }
    EXPECT_EQ(far, 160) << c.stretch;
    EXPECT_EQ(near, 160) << c.stretch;
    EXPECT_EQ(edge, c.drawn ? 160 : 0) << c.stretch;
  }
  s_rp_dbg = 0;
}

TEST_F(FgReprojection, AWideFrameIsWarpedInItsWideTargetMarginsAndAll) {
  rec(kRthWideConfigure, {426, 53});
  present_wide(0), present_wide(320);
  wide_frame(0);
  present_wide(0);
  wide_frame(320);
  present_wide(320);
  ASSERT_EQ(fg_generation_pending(), 1);
  ASSERT_EQ(s_fg_fit.ok, 1) << (s_fg_fit.reject_why ? s_fg_fit.reject_why : "");
  const int slot = wide_slot(320);
  ASSERT_GE(slot, 0);
  const uint32_t real_fbo = s_wide_fbo[slot];
  const int cur = g_wide_cur;
  const uint64_t made = s_fg_c.reprojected, fell = s_fg_c.reproject_fallback;
  fg_generate_timed(0.5);
  EXPECT_EQ(s_fg_c.reprojected, made + 1);
  EXPECT_EQ(s_fg_c.reproject_fallback, fell);
  const auto g = shown();
  EXPECT_EQ(s_wide_fbo[slot], real_fbo);
  EXPECT_EQ(g_wide_cur, cur);
  // Within the 4:3 case's bound of the real picture, the red margin kept.
  ASSERT_EQ(fg_generation_pending(), 1);
  fg_generate_timed(0.7);
  const auto g2 = shown();
  fg_present_real();
  const auto r = shown();
  EXPECT_LT(differing(g, r), 0.02);
  EXPECT_LT(differing(g2, r), 0.02);
  EXPECT_TRUE(red(&g[(120 * 320 + 4) * 4]));
  // The classes: the mesh is warped across the centre of the wide picture (black), the margin
  // beyond it is copied (red with half blue).
  s_rp_dbg = 2;
  fg_generate_timed(0.5);
  s_rp_dbg = 0;
  EXPECT_EQ(s_fg_c.reprojected, made + 3);
  const auto d = shown();
  const uint8_t* centre = &d[(120 * 320 + 160) * 4];
  const uint8_t* margin = &d[(120 * 320 + 4) * 4];
  EXPECT_LT(std::max({centre[0], centre[1], centre[2]}), 8);
  EXPECT_GT(margin[0], 200);
  EXPECT_NEAR(margin[2], 128, 8);
}

TEST_F(FgReprojection, DebugTwoPaintsTheClasses) {
  arm(0);
  ASSERT_EQ(fg_generation_pending(), 1);
  ASSERT_EQ(rp_resources(), 1);
  const uint64_t made = s_fg_c.reprojected;
  s_rp_dbg = 2;
  fg_generate_timed(0.5);
  s_rp_dbg = 0;
  ASSERT_EQ(s_fg_c.reprojected, made + 1);
  const auto g = shown();
  // The mesh is warped scenery (class 1, black) nearly everywhere.
  size_t black = 0;
  for (size_t i = 0; i < g.size(); i += 4) black += g[i] < 8 && g[i + 1] < 8 && g[i + 2] < 8;
  EXPECT_GT((double)black / (double)(g.size() / 4), 0.8);
}

}  // namespace
