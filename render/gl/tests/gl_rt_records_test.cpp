// The render-thread records of the widescreen slots, HD-texture notes, wide-triangle recovery,
// interpolation suspend, presents, widescreen frame state, dynamic-resolution steps and frame-
// generation sources: exact payloads and header flags, the same calls through the render thread as
// directly, and the stale-present rule.
#include <nlohmann/json.hpp>

#include <bit>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_rt_internal.h"
#include "render/gl/gl_rt_records.h"
#include "render/gl/render_thread.h"
#include "render/gl/tests/fakes/rt_fakes.h"
#include "render/gl/tests/gl_test_support.h"
#include "render/wide/wide_state.h"

namespace {

struct Rec {
  uint16_t kind, flags;
  uint32_t bytes;
  std::vector<uint32_t> words;
};
std::mutex s_tap_mu;
std::vector<Rec> s_tap;

// Notes each record as it reaches the render thread, then runs it as the renderer does.
void tap_exec(void* user, const RtCmdHeader* h, const void* payload) {
  {
    const auto* w = static_cast<const uint32_t*>(payload);
    std::lock_guard<std::mutex> lock(s_tap_mu);
    s_tap.push_back({h->kind, h->flags, h->payload_bytes, std::vector<uint32_t>(w, w + (h->payload_bytes + 3) / 4)});
  }
  gl_rth_exec(user, h, payload);
}

uint32_t fbits(float f) { return std::bit_cast<uint32_t>(f); }

class GlRtRecordsTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    rt_fake_reset();
    rt_fake_presents(true);
    g_wide_cur = g_wide_w = g_wide_off = 0;
    for (int& b : s_wide_base) b = -1;
    g_ws_bd_stretch_on = 0;
    g_ws_bd_phase_mode = 1;
    s_interp_suspended = 0;
  }
  void TearDown() override {
    StopTap();
    gl_renderer_render_thread_stop();
    gr_set_backend(0);
    g_wide_cur = g_wide_w = g_wide_off = 0;
    g_ws_bd_stretch_on = 0;
    rt_fake_reset();
    rt_fake_presents(false);
  }
  // A ring whose executor notes every record: the producer's slots record into it as while the
  // render thread runs, without the lifecycle around them.
  void StartTap() {
    const RtConfig cfg{1u << 20, 8, tap_exec, gl_rth_ctx, nullptr, nullptr};
    ASSERT_EQ(rt_start(&cfg), 1);
    tapping_ = true;
    s_rth_on = 1;
    rth_peek_reset();
    std::lock_guard<std::mutex> lock(s_tap_mu);
    s_tap.clear();
  }
  void StopTap() {
    if (!tapping_) return;
    rt_stop();
    s_rth_on = 0;
    tapping_ = false;
  }
  // The records so far; the widescreen frame state (kind 33) only when asked.
  std::vector<Rec> Taken(bool with_frame_state = false) {
    rt_drain();
    std::lock_guard<std::mutex> lock(s_tap_mu);
    std::vector<Rec> out;
    for (Rec& r : s_tap)
      if (with_frame_state || r.kind != kRthWideFrameState) out.push_back(std::move(r));
    s_tap.clear();
    return out;
  }
  bool tapping_ = false;
};


// Each writer's record: kind, payload bytes, header flags and words, in the order written.
TEST_F(GlRtRecordsTest, PayloadsAndFlags) {
  const uint32_t px[6] = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666};
  g_rt_fake_images[0] = {{px[0], px[1]}, 2, 1};
  g_rt_fake_images[4] = {{px[2], px[3], px[4]}, 1, 3};
  g_rt_fake_needs_present = 1;
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  const uint32_t ids[3] = {7, 8, 9};
  const float pos[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, dist[3] = {0.5f, 1.5f, 2.5f};
  const int sx[3] = {10, 20, 30}, sy[3] = {11, 21, 31};
  const int present6[6] = {1, 2, 320, 240, 1, 0}, present4[4] = {64, 0, 240, 1};
  const GpuBackend& b = GL_RT_BACKEND;
  const struct {
    const char* name;
    std::function<void()> write;
    uint16_t kind;
    uint32_t bytes;
    std::vector<uint32_t> words;
  } cases[] = {
      {"wide configure", [&] { b.wide_configure(640, 80); }, 22, 8, {640, 80}},
      {"wide view", [&] { b.wide_set_view(1, -2, 3, 4); }, 23, 16, {1, (uint32_t)-2, 3, 4}},
      {"wide target", [&] { b.wide_set_target(320); }, 24, 4, {320}},
      {"wide disable", [&] { b.wide_disable_target(); }, 25, 4, {0}},
      {"wide clear", [&] { b.wide_clear(320, 8, 240, 0x8123); }, 26, 16, {320, 8, 240, 0x8123}},
      {"wide clear margins", [&] { b.wide_clear_margins(320, 8, 240, 0x8123, 3); }, 27, 20, {320, 8, 240, 0x8123, 3}},
      {"wide triangle recovery", [&] { gl_renderer_note_wide_triangle_recovery(1); }, 29, 4, {1}},
      {"interpolation suspend", [&] { gl_renderer_set_interpolation_suspended(1); }, 30, 4, {1}},
      {"dynamic-resolution step",
       [&] { EXPECT_EQ(rth_record_dyn_step(3), 1); },
       36,
       24,
       {3, (uint32_t)d.disabled, (uint32_t)d.display_x, (uint32_t)d.display_y, (uint32_t)d.width,
        (uint32_t)d.height}},
      {"frame-generation source",
       [&] { EXPECT_EQ(rth_record_fg_source(ids, pos, dist, sx, sy), 1); },
       38,
       84,
       {7, 8, 9, 10, 11, 20, 21, 30, 31, fbits(1), fbits(2), fbits(3), fbits(4), fbits(5), fbits(6), fbits(7),
        fbits(8), fbits(9), fbits(0.5f), fbits(1.5f), fbits(2.5f)}},
      {"HD-texture note", [&] { b.hd_texture_note(3, 1, 2, 3, 4, 5, 6); }, 40, 28, {3, 1, 2, 3, 4, 5, 6}},
      {"wide feedback", [&] { b.wide_feedback_rect(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12); }, 42, 48,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"VRAM present",
       [&] { EXPECT_EQ(rth_record_present(31, 6, present6), 1); },
       31,
       88 + 8 + 12,
       {1, 0x11, 2, 0, 0, 0, 1, 1, 0, 0, 0, 3, 0, 1, 2, 320, 240, 1, 0, 0, 0, 0, px[0], px[1], px[2], px[3],
        px[4]}},
      {"wide-surface present",
       [&] { EXPECT_EQ(rth_record_present(32, 4, present4), 1); },
       32,
       88 + 8 + 12,
       {1, 0x11, 2, 0, 0, 0, 1, 1, 0, 0, 0, 3, 0, 64, 0, 240, 1, 0, 0, 0, 0, 0, px[0], px[1], px[2], px[3],
        px[4]}},
  };
  StartTap();
  for (const auto& c : cases) {
    c.write();
    const std::vector<Rec> recs = Taken();
    ASSERT_EQ(recs.size(), 1u) << c.name;
    EXPECT_EQ(recs[0].kind, c.kind) << c.name;
    EXPECT_EQ(recs[0].bytes, c.bytes) << c.name;
    EXPECT_EQ(recs[0].flags, 0) << c.name;
    EXPECT_EQ(recs[0].words, c.words) << c.name;
  }
  EXPECT_EQ(g_rt_fake_present_done, 2) << "the display is told of each recorded present";
}

// With a wide target the first record of a run, and the first after a change of the widescreen
// frame state, is preceded by kind 33; the executor keeps the values for the render thread.
TEST_F(GlRtRecordsTest, WideFrameStatePrecedesTheFirstRecordAndEachChange) {
  g_wide_w = 640;
  g_rt_fake_flat_backdrop = 1, g_rt_fake_viewport_w = 200, g_rt_fake_full_composite = 0;
  StartTap();
  GL_RT_BACKEND.set_dither(1);
  GL_RT_BACKEND.set_dither(0);
  std::vector<Rec> recs = Taken(true);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].kind, 33);
  EXPECT_EQ(recs[0].bytes, 12u);
  EXPECT_EQ(recs[0].words, (std::vector<uint32_t>{1, 200, 0}));
  EXPECT_EQ(recs[1].kind, 41);
  EXPECT_EQ(recs[2].kind, 41);
  EXPECT_EQ(s_rth_ws.flat_backdrop, 1);
  EXPECT_EQ(s_rth_ws.local_viewport_w, 200);

  g_rt_fake_full_composite = 1;
  GL_RT_BACKEND.set_dither(1);
  recs = Taken(true);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].words, (std::vector<uint32_t>{1, 200, 1}));
  EXPECT_EQ(s_rth_ws.full_composite, 1);

  GL_RT_BACKEND.wide_configure(0, 0);  // no wide target: no frame state
  g_rt_fake_full_composite = 0;
  GL_RT_BACKEND.set_dither(0);
  recs = Taken(true);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].kind, 22);
  EXPECT_EQ(recs[1].kind, 41);
}

// Drawing records carry the primitive's widescreen role; the executor decodes it before the
// record and clears the primitive flag after it.
TEST_F(GlRtRecordsTest, DrawRecordsCarryTheWidescreenRole) {
  const struct {
    int wide_w, stretch, phase, in_backdrop, tagged;
    uint16_t flags;
  } cases[] = {
      {0, 1, 1, 1, 1, 0},    {640, 0, 1, 1, 1, 0},  {640, 1, 1, 0, 1, 1}, {640, 1, 1, 1, 0, 5},
      {640, 1, 1, 2, 0, 9},  {640, 1, 1, 4, 0, 1},  {640, 1, 0, 1, 1, 3}, {640, 1, 0, 1, 0, 1},
  };
  for (const auto& c : cases) {
    g_wide_w = c.wide_w;
    g_ws_bd_stretch_on = c.stretch, g_ws_bd_phase_mode = c.phase;
    g_rt_fake_in_backdrop = c.in_backdrop, g_rt_fake_tagged = c.tagged;
    StartTap();
    GL_RT_BACKEND.draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x1f);
    GL_RT_BACKEND.draw_line(0, 0, 4, 4, 0x1f);
    GL_RT_BACKEND.fill_rect(0, 0, 2, 2, 0x1f);
    const std::vector<Rec> recs = Taken();
    StopTap();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].flags, c.flags) << c.wide_w << " " << c.stretch << " " << c.phase << " " << c.in_backdrop;
    EXPECT_EQ(recs[1].flags, c.flags);
    EXPECT_EQ(recs[2].flags, 0) << "a fill is not a drawn primitive";
  }
  rt_fake_take();
  const uint32_t view[4] = {1, 2, 3, 4};
  const RtCmdHeader h{32, 23, 0xd, 16, 1};  // primitive, backdrop class 3
  gl_rth_exec(nullptr, &h, view);
  const auto calls = rt_fake_take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "wide_set_view 1 2 3 4 role=1/0/3");
  EXPECT_EQ(s_rth_prim, 0) << "reset after every record";
  EXPECT_EQ(s_rth_bd_class, 3);
}

// Each operation run from its record on the render thread makes the same calls as done directly.
TEST_F(GlRtRecordsTest, RecordedOperationsEqualDirectCalls) {
  const GpuBackend& b = GL_RT_BACKEND;
  const struct {
    const char* name;
    std::function<void()> op;
  } cases[] = {
      {"configure", [&] { b.wide_configure(640, 80); }},
      {"view", [&] { b.wide_set_view(1, 16, 8, 8); }},
      {"target", [&] { b.wide_set_target(320); }},
      {"disable", [&] { b.wide_disable_target(); }},
      {"clear", [&] { b.wide_clear(320, 0, 240, 0x7fff); }},
      {"clear margins", [&] { b.wide_clear_margins(0, 16, 200, 0x1234, 2); }},
      {"feedback", [&] { b.wide_feedback_rect(320, 1, 2, 3, 4, 50, 60, 128, 64, 32, 1, 2); }},
      {"hd invalidate", [&] { b.hd_texture_note(0, 1, 2, 3, 4, 0, 0); }},
      {"hd upload", [&] { b.hd_texture_note(1, 16, 32, 64, 8, 0, 0); }},
      {"hd begin upload", [&] { b.hd_texture_note(2, 16, 32, 64, 8, 0, 0); }},
      {"hd copy", [&] {
         b.hd_texture_note(3, 100, 110, 8, 9, 200, 210);
         b.hd_texture_note(4, 0, 0, 0, 0, 0, 0);
       }},
  };
  for (const auto& c : cases) {
    g_wide_cur = 1, g_wide_w = 640;  // a current wide target, as the feedback rectangle needs
    StartTap();
    c.op();
    ASSERT_FALSE(Taken().empty()) << c.name << " was recorded";
    const auto recorded = rt_fake_take();
    StopTap();
    c.op();
    const auto direct = rt_fake_take();
    ASSERT_FALSE(recorded.empty()) << c.name;
    EXPECT_EQ(rt_fake_texts(recorded), rt_fake_texts(direct)) << c.name;
    for (const auto& call : recorded) EXPECT_TRUE(call.render_thread) << c.name;
    for (const auto& call : direct) EXPECT_FALSE(call.render_thread) << c.name;
  }
  g_wide_cur = 0;

  // Calls with no fake to observe: the state they leave.
  g_wide_cur = 1;
  const uint64_t before = gl_renderer_wide_triangle_recovery_count();
  StartTap();
  gl_renderer_note_wide_triangle_recovery(1);
  gl_renderer_set_interpolation_suspended(1);
  EXPECT_EQ(s_interp_suspended, 0) << "recorded, not yet run";
  EXPECT_EQ(Taken().size(), 2u);
  EXPECT_EQ(s_interp_suspended, 1);
  StopTap();
  EXPECT_EQ(gl_renderer_wide_triangle_recovery_count(), before + 1);
  gl_renderer_note_wide_triangle_recovery(1);
  gl_renderer_set_interpolation_suspended(0);
  EXPECT_EQ(gl_renderer_wide_triangle_recovery_count(), before + 2);
  EXPECT_EQ(s_interp_suspended, 0);
}

// While recording, the mirror predicts the wide state the render thread will find: a surface per
// base up to four, none over the GPU limit, a new width forgets them; done directly it copies it.
TEST_F(GlRtRecordsTest, WideSlotsPredictTheRenderThreadsWideState) {
  const GpuBackend& b = GL_RT_BACKEND;
  auto bases = [] { return std::vector<int>(s_rth_m_wide.base, s_rth_m_wide.base + 4); };
  StartTap();
  EXPECT_EQ(s_rth_m_wide.cur, 0);
  b.wide_configure(640, 80);
  b.wide_set_target(0);
  b.wide_set_target(320);
  b.wide_set_target(0);
  EXPECT_EQ(s_rth_m_wide.w, 640);
  EXPECT_EQ(s_rth_m_wide.off, 80);
  EXPECT_EQ(s_rth_m_wide.cur, 1);
  EXPECT_EQ(bases(), (std::vector<int>{0, 320, -1, -1}));
  b.wide_clear(640, 0, 16, 0);
  b.wide_clear_margins(960, 0, 16, 0, 3);
  EXPECT_EQ(bases(), (std::vector<int>{0, 320, 640, 960})) << "clears make surfaces too";
  EXPECT_EQ(s_rth_m_wide.cur, 1) << "clears leave the target";
  b.wide_set_target(64);
  EXPECT_EQ(s_rth_m_wide.cur, 0) << "a fifth base gets no surface";
  EXPECT_EQ(bases(), (std::vector<int>{0, 320, 640, 960}));
  b.wide_set_target(320);
  b.wide_configure(640, 60);
  EXPECT_EQ(s_rth_m_wide.cur, 1) << "an offset alone keeps the surfaces";
  EXPECT_EQ(bases(), (std::vector<int>{0, 320, 640, 960}));
  b.wide_configure(700, 60);
  EXPECT_EQ(s_rth_m_wide.cur, 0);
  EXPECT_EQ(bases(), (std::vector<int>{-1, -1, -1, -1}));
  const int max_dim = s_gl_max_dim, scale = s_rth_m_scale;
  s_gl_max_dim = 2048, s_rth_m_scale = 5;  // 3500 columns
  b.wide_set_target(0);
  b.wide_clear(0, 0, 16, 0);
  EXPECT_EQ(s_rth_m_wide.cur, 0) << "over the GPU limit";
  EXPECT_EQ(bases(), (std::vector<int>{-1, -1, -1, -1}));
  s_gl_max_dim = max_dim, s_rth_m_scale = scale;
  b.wide_set_target(0);
  b.wide_disable_target();
  EXPECT_EQ(s_rth_m_wide.cur, 0);
  b.wide_configure(0, 0);
  EXPECT_EQ(s_rth_m_wide.w, 0);
  EXPECT_EQ(s_rth_m_wide.off, 0);
  EXPECT_EQ(bases(), (std::vector<int>{-1, -1, -1, -1}));
  EXPECT_EQ(Taken().size(), 15u);
  StopTap();
  g_wide_w = 426, g_wide_off = 53, g_wide_cur = 0;
  b.wide_set_target(640);  // the stand-in changes nothing: the mirror copies the state as it is
  EXPECT_EQ(s_rth_m_wide.w, 426);
  EXPECT_EQ(s_rth_m_wide.off, 53);
  EXPECT_EQ(s_rth_m_wide.cur, 0);
}

// The same sequence on the real operations: after each step the mirror equals what the render
// thread did.
TEST_F(GlRtRecordsTest, MirrorPredictionsEqualTheRenderThreadsOutcomes) {
  rt_fake_presents(false);
  const GpuBackend& b = GL_RT_BACKEND;
  const std::function<void()> steps[] = {
      [&] { b.wide_configure(426, 53); }, [&] { b.wide_set_target(0); },        [&] { b.wide_set_target(320); },
      [&] { b.wide_clear(640, 0, 8, 0); }, [&] { b.wide_clear_margins(960, 0, 8, 0, 1); },
      [&] { b.wide_set_target(64); },      [&] { b.wide_set_target(320); },     [&] { b.wide_configure(426, 40); },
      [&] { b.wide_disable_target(); },    [&] { b.wide_configure(400, 40); },  [&] { b.wide_set_target(0); },
      [&] { b.wide_configure(0, 0); },
  };
  StartTap();
  int i = 0;
  for (const auto& step : steps) {
    step();
    Taken();
    EXPECT_EQ(s_rth_m_wide.cur, g_wide_cur != 0) << "step " << i;
    EXPECT_EQ(s_rth_m_wide.w, g_wide_w) << "step " << i;
    EXPECT_EQ(s_rth_m_wide.off, g_wide_off) << "step " << i;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s_rth_m_wide.base[k], s_wide_fbo[k] ? s_wide_base[k] : -1) << i << " " << k;
    ++i;
  }
  StopTap();
  rt_fake_presents(true);
}

// Executor-only conditions and the records it ignores.
TEST_F(GlRtRecordsTest, ExecutorConditionsAndIgnoredKinds) {
  const uint32_t fb[12] = {320, 0, 0, 0, 0, 8, 8, 128, 128, 128, 0, 0};
  const RtCmdHeader feedback{64, 42, 0, 48, 1};
  g_wide_cur = 0, g_wide_w = 640;
  gl_rth_exec(nullptr, &feedback, fb);
  g_wide_cur = 1, g_wide_w = 0;
  gl_rth_exec(nullptr, &feedback, fb);
  uint32_t narrow[12];
  std::copy(fb, fb + 12, narrow);
  narrow[6] = 0;
  g_wide_w = 640;
  gl_rth_exec(nullptr, &feedback, narrow);
  EXPECT_TRUE(rt_fake_take().empty()) << "no wide target, no wide width, or an empty rectangle";
  gl_rth_exec(nullptr, &feedback, fb);
  EXPECT_EQ(rt_fake_take().size(), 1u);

  const uint32_t zeros[32] = {};
  for (uint16_t kind : {0, 35, 38, 45, 200}) {
    const RtCmdHeader h{144, kind, 0, 84, 1};
    gl_rth_exec(nullptr, &h, zeros);
  }
  EXPECT_TRUE(rt_fake_take().empty());

  // A dynamic-resolution step sees the recorded display only while it runs.
  const uint32_t step[6] = {2, 0, 64, 16, 320, 240};
  const RtCmdHeader dyn{48, 36, 0, 24, 1};
  gl_rth_exec(nullptr, &dyn, step);
  EXPECT_EQ(rt_fake_texts(rt_fake_take()), std::vector<std::string>{"dyn_apply 2 snapshot=1 0 64 16 320 240"});
  EXPECT_EQ(s_rth_disp.valid, 0);
}

// Presents on the render thread run with the record's overlay pictures, reset the movie tracking,
// and take a pending dynamic-resolution step.
TEST_F(GlRtRecordsTest, PresentRunsWithTheRecordsOverlayView) {
  g_rt_fake_images[1] = {{0xff0000ff, 0xff00ff00, 0xffff0000, 0xffffffff}, 2, 2};
  g_rt_fake_images[3] = {{0x01020304}, 1, 1};
  g_rt_fake_images[4] = {{0x0a0b0c0d}, 0, 1};  // no width: left out
  g_rt_fake_needs_present = 1;
  const int a6[6] = {0, 0, 320, 240, 1, 1};
  const int a4[4] = {64, 8, 224, 0};
  StartTap();
  s_dyn_pending = 2;
  ASSERT_EQ(rth_record_present(31, 6, a6), 1);
  ASSERT_EQ(rth_record_present(32, 4, a4), 1);
  Taken();
  std::vector<std::string> on_render_thread;
  int snapshots = 0;
  for (const auto& c : rt_fake_take()) {
    if (c.render_thread)
      on_render_thread.push_back(c.text);
    else
      snapshots += c.text == "ws_gate_snapshot";
  }
  EXPECT_EQ(snapshots, 2) << "the widescreen debug gate snapshots each recorded present";
  EXPECT_EQ(on_render_thread,
            (std::vector<std::string>{
                "fmv_reset",
                "present_vram 0 0 320 240 1 1 ov=1 needs=1 img1=2x2:ff0000ff..ffffffff img3=1x1:01020304..01020304",
                "dyn_apply 2 snapshot=0 0 0 0 0 0", "fmv_reset",
                "present_wide 64 8 224 0 ov=1 needs=1 img1=2x2:ff0000ff..ffffffff img3=1x1:01020304..01020304"}));
  EXPECT_EQ(s_dyn_pending, 0);
  EXPECT_EQ(s_rth_ov.active, 0) << "the view is valid only inside the present";
}

// A present whose pictures take more than half the ring is refused: nothing is recorded or counted,
// and the caller presents directly.
TEST_F(GlRtRecordsTest, OversizePresentIsRefused) {
  g_rt_fake_images[3] = {std::vector<uint32_t>(640 * 480, 0xff000000), 640, 480};  // 1.2 MB, ring 1 MiB
  const int a6[6] = {0, 0, 320, 240, 0, 0};
  StartTap();
  EXPECT_EQ(rth_record_present(31, 6, a6), 0);
  EXPECT_TRUE(Taken().empty());
  EXPECT_EQ(g_rt_fake_present_done, 0);
  EXPECT_EQ(s_rth_presents.load(), 0u);
  g_rt_fake_images[3] = {std::vector<uint32_t>(256 * 256, 0xff000000), 256, 256};
  EXPECT_EQ(rth_record_present(31, 6, a6), 1);
  EXPECT_EQ(Taken().size(), 1u);
  EXPECT_EQ(s_rth_presents.load(), 1u);
}

TEST_F(GlRtRecordsTest, StalePresentRule) {
  const struct {
    std::vector<int64_t> ahead;
    std::vector<int> shown;
  } cases[] = {
      {{0, 1, 0, 1}, {1, 1, 1, 1}},
      {{2, 2, 2, 2, 2}, {0, 1, 0, 1, 0}},
      {{5, 4, 3, 2, 1, 0}, {0, 1, 0, 1, 1, 1}},
      {{3, 1, 2}, {0, 1, 0}},
  };
  for (const auto& c : cases) {
    rth_records_reset();
    std::vector<int> shown;
    for (int64_t a : c.ahead) shown.push_back(rth_present_show(a));
    EXPECT_EQ(shown, c.shown);
  }
}

// The render thread two frames behind: presents alternate between dropped and shown.
class GlRtPresentTest : public GlRtRecordsTest {
 protected:
  void SetUp() override {
    GlRtRecordsTest::SetUp();
    if (!IsSkipped()) gr_set_backend(1);
  }
};

TEST_F(GlRtPresentTest, TwoFramesAheadAlternatesDroppedAndShownPresents) {
  ASSERT_EQ(gl_renderer_render_thread_start(8), 1);
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  g_rt_fake_view_hook = [&] {  // holds the render thread until every frame is queued
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return open; });
  };
  auto release = [&] {
    {
      std::lock_guard<std::mutex> lock(mu);
      open = true;
    }
    cv.notify_all();
  };
  struct Release {  // a failed assertion must not leave the render thread held
    std::function<void()> fn;
    ~Release() { fn(); }
  } guard{release};
  GL_RT_BACKEND.wide_set_view(0, 0, 0, 0);
  for (int frame = 1; frame <= 6; ++frame) {
    const int args[6] = {frame, 0, 320, 240, 0, 0};
    ASSERT_EQ(rth_record_present(31, 6, args), 1);
    gl_renderer_render_thread_frame_boundary();
  }
  release();
  rt_drain();
  std::vector<std::string> presents;
  for (const auto& c : rt_fake_take())
    if (c.text.rfind("present_vram", 0) == 0) {
      EXPECT_TRUE(c.render_thread);
      presents.push_back(c.text.substr(13, 1));
    }
  // Frames ahead while each present runs: 5, 4, 3, 2, 1, 0.
  EXPECT_EQ(presents, (std::vector<std::string>{"2", "4", "5", "6"}));
  char buf[8192];
  const int n = gl_renderer_render_thread_json(buf, sizeof buf);
  const nlohmann::json s = nlohmann::json::parse("{" + std::string(buf, (size_t)n) + "}");
  EXPECT_EQ(s["presents"], 6);
  EXPECT_EQ(s["presents_stale"], 2);
}

}  // namespace
