// Native-wide drawing in the GP0 executors: HUD anchoring (shift and squash), full-screen effects
// widened into the margins, the vertex decoder, and the executors' calls with the engine off.
#include <string>
#include <vector>

#include "diag/diag_services.h"
#include "gpu/gpu_backend.h"
#include "gpu/gpu_debug.h"
#include "gpu/gpu_ws_internal.h"
#include "gpu/gpu_ws_layers.h"
#include "gpu/tests/gpu_test_support.h"

namespace {

std::map<uint32_t, uint32_t>& g_ram = g_test_ram;
constexpr uint32_t kPacket = 0x80010000u;  // header; command words at +4

class GpuWsDrawTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    g_ram.clear();
    g_gpu_stub.read_word = gpu_test_ram_read;
    static uint64_t s_base = 9000;
    s_frame_count = s_base += 1000;  // tags of earlier cases are long stale
    gpu_use_recording_backend();
    gpu_write_gp1(0x08000001u);  // 320 x 240, display on
    gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
    gpu_write_gp1(0x07000000u | 0x10u | (0x100u << 10));
    gpu_write_gp1(0x03000000u);
    gp0({0xE3000000u, 0xE4000000u | 319u | (239u << 10), 0xE5000000u});
    gpu_ws_set_full_2d(1);  // every frame counts as gameplay
  }
  void TearDown() override {
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
    gpu_ws_set_nw_hud_corners(0);
    gpu_ws_set_nw_backdrop(0);
    gpu_ws_set_nw_left_hud_packet_range(0, 0);
    gpu_ws_bg2d_set_host_arena(0, 0);
    gpu_ws_reset_detection(1);
    gpu_ws_census_set(0);  // else every later drawing command of the process runs the widescreen steps
    g_gpu.gp0_cmd_source_addr = g_gpu.gp0_next_source_addr = -1;
  }
  // A flat quad packet at kPacket made the current primitive, as the executor sees it.
  static void current_quad(uint32_t colour = 0x102030) {
    const uint32_t p = kPacket & 0x1FFFFFFFu;
    g_ram[p + 4] = 0x28000000u | colour;
    for (uint32_t i = 1; i < 5; ++i) g_ram[p + 4 + 4 * i] = i * 0x00100010u;
    for (int i = 0; i < 5; ++i) g_gpu.gp0_cmd_buf[i] = g_ram[p + 4 + 4 * uint32_t(i)];
    g_gpu.gp0_words_needed = 5;
    g_gpu.gp0_cmd_source_addr = int32_t(p + 4);
  }
  static std::vector<GpuDrawRecord> records() {
    std::vector<GpuDrawRecord> out(gpu_rec_count());
    for (size_t i = 0; i < out.size(); ++i) gpu_rec_get(int(out.size() - 1 - i), &out[i]);
    return out;
  }
};

TEST_F(GpuWsDrawTest, SquashRoundsHalfAwayFromZero) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  const struct {
    int32_t v, s;
  } squash[] = {{100, 75}, {-100, -75}, {2, 2}, {-2, -2}, {1, 1}, {0, 0}};
  for (const auto& c : squash) EXPECT_EQ(ws_squash(c.v), c.s) << c.v;
  EXPECT_EQ(ws_squash_width(50), 38);
  EXPECT_EQ(ws_squash_width(1), 1);
}

// W 320, offset 53: the screen third decides the shift; with the corners off nothing moves.
TEST_F(GpuWsDrawTest, NativeWideShiftByScreenThird) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_nw_hud_corners(1);
  current_quad();
  ASSERT_EQ(ws_nw_configured_offset(), 53);
  const struct {
    int32_t x, w, shift;
  } cases[] = {{0, 40, -53}, {280, 40, 53}, {140, 40, 0}, {-20, 300, 0}};
  for (const auto& c : cases) EXPECT_EQ(ws_nw_hud_shift(c.x, c.w), c.shift) << c.x;
  int32_t xs[3] = {0, 40, 20};
  ws_nw_hud_shift_vertices(xs, 3);
  EXPECT_EQ(xs[0], -53);
  EXPECT_EQ(xs[1], -13);
  // A scene centred by the drawing offset: the thirds are the screen's, not the vertices'.
  gp0({0xE5000000u | 160u});
  current_quad();
  const struct {
    int32_t x, w, shift;
  } centred[] = {{-20, 40, 0}, {-160, 40, -53}, {120, 40, 53}};
  for (const auto& c : centred) EXPECT_EQ(ws_nw_hud_shift(c.x, c.w), c.shift) << c.x << " with offset 160";
  gp0({0xE5000000u});
  current_quad();
  gpu_ws_set_nw_hud_corners(0);
  EXPECT_EQ(ws_nw_hud_shift(0, 40), 0);
  gpu_ws_set_nw_left_hud_packet_range(kPacket & 0x1FFFFFFFu, (kPacket & 0x1FFFFFFFu) + 64);
  EXPECT_EQ(ws_nw_hud_shift(0, 40), -53) << "inside the left-HUD packet range";
  gpu_ws_configure(4, 3, 0, 0, 2);
  EXPECT_EQ(ws_nw_hud_shift(0, 40), 0) << "no offset at 4:3";
}

TEST_F(GpuWsDrawTest, RoleSideBeatsTheThirdAndExplicitCentreStays) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  current_quad();
  gpu_ws_tag_hud_primitive(kPacket, 1);
  EXPECT_EQ(ws_nw_hud_shift(140, 40), 53 - ws_view.shift) << "middle third, role side 1";
  gpu_ws_tag_hud_primitive(kPacket, 0);
  gpu_ws_tag_hud_prim(kPacket, 0);
  EXPECT_EQ(ws_nw_hud_shift(0, 40), 0) << "explicit centre anchor in native wide";
  int32_t xs[4] = {0, 40, 0, 40};
  ws_nw_hud_shift_vertices(xs, 4);
  EXPECT_EQ(xs[0], 0);
  // GTE widening: the same anchor squashes toward the display centre.
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_tag_hud_prim(kPacket, 0);
  int32_t cx[1] = {200};
  int32_t w = 40;
  EXPECT_EQ(ws_anchored_hud_squash(cx, 1, &w), 1);
  EXPECT_EQ(cx[0], 190);
  EXPECT_EQ(w, 30);
  // The same element drawn with the drawing offset at the screen's centre: the same place on screen.
  gp0({0xE5000000u | 160u});
  current_quad();
  gpu_ws_tag_hud_prim(kPacket, 0);
  cx[0] = 40, w = 40;
  EXPECT_EQ(ws_anchored_hud_squash(cx, 1, &w), 1);
  EXPECT_EQ(cx[0] + 160, 190);
  gp0({0xE5000000u});
}

// GTE widening narrows a plain flat rectangle about its own centre; a large one and native wide
// leave it as drawn.
TEST_F(GpuWsDrawTest, FlatRectangleSquashesInPlace) {
  current_quad();
  const struct {
    int mode;
    int32_t x, w, h, nx, nw;
    int applied;
  } cases[] = {{1, 100, 8, 8, 101, 6, 1}, {1, -4, 1, 1, -4, 1, 1}, {1, 0, 300, 100, 0, 300, 0}, {2, 100, 8, 8, 100, 8, 0}};
  for (const auto& c : cases) {
    gpu_ws_configure(16, 9, 0, 0, c.mode);
    int32_t x = c.x, w = c.w;
    EXPECT_EQ(ws_flat_rect_squash_in_place(&x, 0, &w, c.h), c.applied) << c.x << " " << c.w;
    EXPECT_EQ(x, c.nx) << c.x << " " << c.w;
    EXPECT_EQ(w, c.nw) << c.x << " " << c.w;
  }
}

TEST_F(GpuWsDrawTest, LeftAnchoredRectangleSquashesAndKeepsWidthOne) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  current_quad();
  gpu_ws_tag_hud_prim(kPacket, -1);
  const struct {
    int32_t x, w, nx, nw;
  } cases[] = {{100, 50, 75, 38}, {100, 0, 75, 1}, {8, 1, 6, 1}};
  for (const auto& c : cases) {
    int32_t x = c.x, w = c.w;
    ASSERT_EQ(ws_anchored_hud_squash(&x, 1, &w), 1);
    EXPECT_EQ(x, c.nx) << c.x;
    EXPECT_EQ(w, c.nw) << c.w;
  }
  // Projected tags move by the projection shift instead, widths kept: (0 - 0) - (160 - 120).
  gpu_ws_tag_hud_prim_projected(kPacket, -1);
  int32_t x = 10, w = 20;
  ASSERT_EQ(ws_anchored_hud_squash(&x, 1, &w), 1);
  EXPECT_EQ(x, 10 - 40);
  EXPECT_EQ(w, 20);
}

TEST_F(GpuWsDrawTest, HudSpritesAnchorByThird) {
  gpu_ws_configure(16, 9, 0, 1, 1);
  int32_t y = 0, h = 16;
  const struct {
    int32_t x, nx;
  } cases[] = {{0, 0}, {300, 305}, {152, 154}};  // anchors 0, 320, 160
  for (const auto& c : cases) {
    int32_t x = c.x;
    EXPECT_EQ(ws_sprt_fixed_transform(&x, &y, 16, &h), 12) << c.x;
    EXPECT_EQ(x, c.nx) << c.x;
  }
  gpu_ws_configure(16, 9, 0, 0, 1);
  int32_t x = 300;
  EXPECT_EQ(ws_sprt_fixed_transform(&x, &y, 16, &h), 0) << "HUD sprites off";
}

TEST_F(GpuWsDrawTest, BackdropQuadStretchesIntoTheMargins) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_nw_backdrop(1);
  current_quad();
  const struct {
    int32_t xs[4], ys[4], out[4];
    int stretched;
  } cases[] = {
      {{0, 320, 0, 320}, {0, 0, 240, 240}, {-53, 373, -53, 373}, 1},
      {{0, 320, 0, 320}, {0, 0, 60, 60}, {0, 320, 0, 320}, 0},     // not taller than 63
      {{0, 320, 30, 320}, {0, 0, 240, 240}, {0, 320, 30, 320}, 0},  // a vertex 30 inside both edges
      {{160, 320, 160, 320}, {0, 0, 240, 240}, {160, 320, 160, 320}, 0},
  };
  for (const auto& c : cases) {
    int32_t xs[4] = {c.xs[0], c.xs[1], c.xs[2], c.xs[3]};
    EXPECT_EQ(ws_nw_backdrop_stretch_quad(xs, c.ys), c.stretched) << c.xs[2] << " " << c.ys[2];
    for (int i = 0; i < 4; ++i) EXPECT_EQ(xs[i], c.out[i]) << i;
  }
  int32_t x = 0, w = 320;
  ws_expand_fullscreen_rect(&x, 0, &w, 240);
  EXPECT_EQ(x, -53);
  EXPECT_EQ(w, 426);
  x = 0, w = 320;
  ws_expand_fullscreen_rect(&x, 0, &w, 200);
  EXPECT_EQ(w, 320) << "not the full height";
}

TEST_F(GpuWsDrawTest, RadialMaskAndRevealEdgeTags) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  current_quad();
  gpu_ws_tag_radial_screen_mask_quad(kPacket, 2.0f);
  int32_t xs[4] = {100, 200, 100, 200}, ys[4] = {60, 60, 180, 180};
  ASSERT_EQ(ws_nw_radial_mask_transform(xs, ys), 1);
  EXPECT_EQ(xs[0], 40);
  EXPECT_EQ(ys[0], 0);
  EXPECT_EQ(xs[1], 240);
  EXPECT_EQ(ys[2], 240);
  EXPECT_EQ(ws_nw_reveal_edges(5), 0) << "no reveal tag";
  gpu_ws_tag_reveal_edge_quad(kPacket, 3);
  EXPECT_EQ(ws_nw_reveal_edges(5), 3) << "side 0: both edges";
  gpu_ws_tag_reveal_edge_quad(kPacket, 1);
  EXPECT_EQ(ws_nw_reveal_edges(5), 1);
  current_quad(0x405060);  // the words changed since the tag
  EXPECT_EQ(ws_nw_reveal_edges(5), 0);
  EXPECT_EQ(ws_nw_radial_mask_transform(xs, ys), 0);
}

TEST_F(GpuWsDrawTest, VertexWordsDecodeWiderOnlyForHostPackets) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  int32_t x = 0, y = 0;
  parse_vertex(0x04000400u, &x, &y);
  EXPECT_EQ(x, -1024);
  EXPECT_EQ(y, -1024);
  // A host packet slot of the background arena, with its 16-bit marker 24 bytes in.
  gpu_ws_bg2d_set_host_arena(0x00020000u, 0x1000u);
  g_gpu.gp0_cmd_source_addr = 0x00020004 + 32;
  parse_vertex(0x04000400u, &x, &y);
  EXPECT_EQ(x, -1024) << "no marker";
  g_ram[0x00020004 + 32 + 24] = 0x80000000u | 0x51364248u;  // the 16-bit host marker, bit 31 ignored
  ASSERT_TRUE(ws_bg2d_host_packet());
  parse_vertex(0x04000400u, &x, &y);
  EXPECT_EQ(x, 1024);
  EXPECT_EQ(y, -1024);
  g_gpu.gp0_cmd_source_addr = 0x00020004 + 40;  // off the 32-byte slot boundary
  parse_vertex(0x04000400u, &x, &y);
  EXPECT_EQ(x, -1024);
}

// Polygons reaching 30 pixels past the left edge: four in a frame mark it, four in the next one too
// make the overhang sustained.
TEST_F(GpuWsDrawTest, OverhangingPolygonsMarkSustainedFrames) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  const auto triangles = [](int n) {
    for (int i = 0; i < n; ++i) gp0({0x20000010u, 0x0000FFE2u, 0x00000064u, 0x00280000u});  // x -30 .. 100
  };
  const int32_t first = int32_t(s_frame_count);
  triangles(4);
  EXPECT_EQ(ws_last_ovh_stamp, first);
  EXPECT_NE(ws_sust_ovh_stamp, first);
  s_frame_count += 1;
  triangles(3);
  EXPECT_NE(ws_sust_ovh_stamp, first + 1) << "three are not enough";
  triangles(1);
  EXPECT_EQ(ws_sust_ovh_stamp, first + 1);
  EXPECT_EQ(ws_ovh_prev, 4u);
}

// A render pass re-runs the game's drawing; its overhangs and survey are handed back at restore.
TEST_F(GpuWsDrawTest, RenderPassRestoreHandsTheSceneBack) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  const int32_t frame = int32_t(s_frame_count);
  gp0({0x7C808080u, 0x00000000u, 0x00000000u});
  ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
  for (int i = 0; i < 4; ++i) gp0({0x20000010u, 0x0000FFE2u, 0x00000064u, 0x00280000u});
  EXPECT_EQ(ws_last_ovh_stamp, frame);
  EXPECT_EQ(ws_bdx_survey_state(), 2);
  gpu_pass_checkpoint_restore();
  EXPECT_NE(ws_last_ovh_stamp, frame);
  EXPECT_EQ(ws_bdx_survey_state(), 1) << "still surveying the frame's sprites";
}

// Native wide: the frame's textured sprites are surveyed until the first other drawing command; a
// frame that starts with a polygon surveys nothing.
TEST_F(GpuWsDrawTest, BackdropSurveyRunsUntilTheFirstOtherCommand) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  const auto sprite = [](int x) { gp0({0x7C808080u, uint32_t(x), 0x00000000u}); };
  gp0({0x20000010u, 0x00000000u, 0x00000028u, 0x00280000u});
  EXPECT_EQ(ws_bdx_survey_state(), 2);
  sprite(0);
  s_frame_count += 1;
  sprite(0);
  sprite(16);
  EXPECT_EQ(ws_bdx_survey_state(), 1);
  gp0({0x20000010u, 0x00000000u, 0x00000028u, 0x00280000u});
  EXPECT_EQ(ws_bdx_survey_state(), 2);
  sprite(32);  // after the evaluation: not counted
  GpuWsDebug d{};
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.bd_rects, 2);
  EXPECT_EQ(d.bd_x[0], 0);
  EXPECT_EQ(d.bd_x[1], 32);
}

// A textured strip tagged to repeat every 64 pixels, drawn at x 0 of a 320-wide area: its copies fill
// the 53-column margins, each piece starting its texture where the copy is cut.
TEST_F(GpuWsDrawTest, RepeatedStripFillsBothMargins) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  const uint32_t p = kPacket & 0x1FFFFFFFu;
  const uint32_t words[4] = {0x64808080u, 0x00100000u, 0x00000000u, 0x00100040u};  // 64 x 16 at (0, 16)
  for (uint32_t i = 0; i < 4; ++i) g_ram[p + 4 + 4 * i] = g_gpu.gp0_cmd_buf[i] = words[i];
  g_gpu.gp0_words_needed = 4;
  g_gpu.gp0_cmd_source_addr = int32_t(p + 4);
  gpu_ws_tag_repeat_rect(kPacket, 64);
  gpu_rec_clear();
  ws_repeat_textured_rect_reveal(0, 16, 64, 16, 0, 0, 0, 0, 0x180);
  const std::vector<GpuDrawRecord> r = records();
  ASSERT_EQ(r.size(), 2u);
  const std::vector<std::vector<int64_t>> want = {{-53, 16, 53, 16, 11}, {320, 16, 53, 16, 0}};
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].slot, 21);
    for (size_t k = 0; k < want[i].size(); ++k) EXPECT_EQ(r[i].args[k], want[i][k]) << i << " arg " << k;
  }
  gpu_ws_configure(16, 9, 0, 0, 0);
  gpu_rec_clear();
  ws_repeat_textured_rect_reveal(0, 16, 64, 16, 0, 0, 0, 0, 0x180);
  EXPECT_EQ(gpu_rec_count(), 0u) << "not native wide";
}

// Screen-tag tile repetition stops at 128 steps. A 380-wide display at 16:9 squash sees game
// columns 0..506 about anchor 0; tiles of period 4 from x 0 have indices -1..127 (128 steps: 127
// tiles inside, each 3 columns wide after the squash), from x -2 indices -1..128 (129 steps: the
// rectangle is left to be drawn once).
TEST_F(GpuWsDrawTest, TileRepetitionStopsAfter128Steps) {
  gpu_write_gp1(0x06000000u | 0x260u | (0xE30u << 12));  // (3024 / 8 + 2) & ~3 = 380 columns
  gp0({0xE4000000u | 379u | (239u << 10)});
  gpu_ws_configure(16, 9, 0, 0, 1);
  ASSERT_EQ(ws_disp_w(), 380);
  const uint32_t p = kPacket & 0x1FFFFFFFu;
  const struct {
    int32_t x;
    int repeated;
    size_t tiles;
  } cases[] = {{0, 1, 127}, {-2, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    const uint32_t words[4] = {0x64808080u, 0x00100000u | (uint32_t(c.x) & 0xFFFFu), 0x00000000u, 0x00100004u};
    for (uint32_t i = 0; i < 4; ++i) g_ram[p + 4 + 4 * i] = g_gpu.gp0_cmd_buf[i] = words[i];
    g_gpu.gp0_words_needed = 4;
    g_gpu.gp0_cmd_source_addr = int32_t(p + 4);
    gpu_ws_tag_tiled_strip(kPacket, 0, 4, 4);
    gpu_rec_clear();
    EXPECT_EQ(ws_repeat_tiles(c.x, 16, 4, 16, 0, 0, 0, 0, 0x180), c.repeated);
    const std::vector<GpuDrawRecord> r = records();
    ASSERT_EQ(r.size(), c.tiles);
    for (size_t k = 0; k < r.size(); ++k) {
      EXPECT_EQ(r[k].slot, 22);
      EXPECT_EQ(r[k].args[0], 3 * int64_t(k)) << k;
      EXPECT_EQ(r[k].args[2], 3) << k;
    }
  }
}

// A tagged sprite sampling the displayed framebuffer extends into both margins from the framebuffer's
// wide surface: one strip per margin, opaque here.
TEST_F(GpuWsDrawTest, FeedbackRectangleSamplesTheWideSurfaceForBothMargins) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_write_gp1(0x05000000u);  // framebuffer origin x 0
  const uint32_t p = kPacket & 0x1FFFFFFFu;
  const uint32_t words[4] = {0x65808080u, 0x00000000u, 0x00000000u, 0x00100140u};  // 320 x 16 at (0, 0)
  for (uint32_t i = 0; i < 4; ++i) g_ram[p + 4 + 4 * i] = g_gpu.gp0_cmd_buf[i] = words[i];
  g_gpu.gp0_words_needed = 4;
  g_gpu.gp0_cmd_source_addr = int32_t(p + 4);
  gpu_ws_tag_feedback_rect(kPacket);
  gpu_rec_clear();
  ws_feedback_rect(0, 0, 320, 16, 0, 0, 0x100);  // 15-bit page at x 0
  const std::vector<GpuDrawRecord> r = records();
  ASSERT_EQ(r.size(), 2u);
  const std::vector<std::vector<int64_t>> want = {{0, -53, 0, -53, 0, 53, 16, 0x80, 0x80, 0x80, 1, -1},
                                                  {0, 320, 0, 320, 0, 53, 16, 0x80, 0x80, 0x80, 1, -1}};
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].slot, 45);
    for (size_t k = 0; k < want[i].size(); ++k) EXPECT_EQ(r[i].args[k], want[i][k]) << i << " arg " << k;
  }
  gpu_rec_clear();
  ws_feedback_rect(0, 0, 320, 16, 0, 0, 0x080);  // an 8-bit page does not sample the screen
  EXPECT_EQ(gpu_rec_count(), 0u);
}

// Tagged masks and reveal edges fill the margins they imply with the quad's colour; a fill at the
// framebuffer's origin clears the wide surface's rows too.
TEST_F(GpuWsDrawTest, MasksRevealEdgesAndFillsReachTheMargins) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gp0({0xE5000000u | 10u});  // drawing offset x 10
  const uint32_t p = kPacket & 0x1FFFFFFFu;
  const auto quad = [&](int x0, int x1, int y0, int y1) {
    const uint32_t w[5] = {0x28102030u, uint32_t(x0 & 0xFFFF) | uint32_t(y0) << 16,
                           uint32_t(x1 & 0xFFFF) | uint32_t(y0) << 16, uint32_t(x0 & 0xFFFF) | uint32_t(y1) << 16,
                           uint32_t(x1 & 0xFFFF) | uint32_t(y1) << 16};
    for (uint32_t i = 0; i < 5; ++i) g_ram[p + 4 + 4 * i] = g_gpu.gp0_cmd_buf[i] = w[i];
    g_gpu.gp0_words_needed = 5;
    g_gpu.gp0_cmd_source_addr = int32_t(p + 4);
  };
  quad(-20, 300, 0, 240);  // full height, left edge inside the margin
  gpu_ws_tag_screen_mask_quad(kPacket);
  int32_t xs[4] = {-20, 300, -20, 300}, ys[4] = {0, 0, 240, 240};
  gpu_rec_clear();
  EXPECT_EQ(ws_nw_screen_mask_fill(xs, ys), 1);
  std::vector<GpuDrawRecord> r = records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].slot, 20);
  EXPECT_EQ(r[0].args[0], -53 + 10);
  EXPECT_EQ(r[0].args[2], 33);
  EXPECT_EQ(r[0].args[3], 240);
  quad(-10, 330, 10, 50);  // a band reaching past both edges: side 0 extends both
  gpu_ws_tag_reveal_edge_quad(kPacket, 3);
  const int flags = ws_nw_reveal_edges(5);
  ASSERT_EQ(flags, 3);
  const int32_t bx[4] = {-10, 330, -10, 330}, by[4] = {10, 10, 50, 50};
  gpu_rec_clear();
  ws_nw_reveal_fill(flags, bx, by, 0);
  r = records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].args[0], -53 + 10);
  EXPECT_EQ(r[0].args[2], 43);
  EXPECT_EQ(r[1].args[0], 330 + 10);
  EXPECT_EQ(r[1].args[2], 43);
  EXPECT_EQ(r[1].args[3], 40);
  g_gpu.gp0_cmd_source_addr = -1;
  gpu_write_gp1(0x05000000u);  // framebuffer origin x 0
  gpu_rec_clear();
  gp0({0x02102030u, 0x00000000u, 0x00F00140u});
  r = records();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0].slot, 38);
  EXPECT_EQ(r[0].args[0], 0);
  EXPECT_EQ(r[0].args[2], 240);
}

// The census records every drawing command with its x span, also with the engine off.
TEST_F(GpuWsDrawTest, CensusRecordsTheDrawingCommands) {
  gpu_ws_census_set(1);
  const uint64_t before = gpu_ws_census_seq();
  gp0({0x20000010u, 0x0000FFE2u, 0x00000064u, 0x00280000u});  // x -30 .. 100
  gp0({0xE1000000u});
  ASSERT_EQ(gpu_ws_census_seq(), before + 1) << "environment commands are not recorded";
  const GpuWsCensusEntry& e = g_ws_census_ring[before % kGpuWsCensusEntries];
  EXPECT_EQ(e.opcode, 0x20);
  EXPECT_EQ(e.x, -30);
  EXPECT_EQ(e.xmin, -30);
  EXPECT_EQ(e.xmax, 100);
  EXPECT_EQ(e.frame, uint32_t(s_frame_count));
}

// With the engine off the executors make the same back-end calls whatever is configured: decode,
// offset, cull and one call per triangle or rectangle.
TEST_F(GpuWsDrawTest, EngineOffLeavesTheExecutorsAlone) {
  gpu_ws_set_nw_hud_corners(1);
  gpu_ws_set_nw_backdrop(1);
  gpu_ws_configure(16, 9, 0, 1, 0);
  gp0({0xE5000000u | 10u | (20u << 11)});
  gpu_rec_clear();
  gp0({0x20000010u, 0x00000000u, 0x00000028u, 0x00280000u});               // flat triangle
  gp0({0x28000010u, 0x00000000u, 0x00000140u, 0x00F00000u, 0x00F00140u});  // full-screen flat quad
  gp0({0x40000010u, 0x00050000u, 0x00050130u});                           // line at the corners
  gp0({0x60000010u, 0x00100000u, 0x00100010u});                           // flat rectangle
  gp0({0x7C808080u, 0x00000130u, 0x00000000u});                           // 16x16 textured sprite
  const std::vector<GpuDrawRecord> r = records();
  ASSERT_EQ(r.size(), 6u);
  const std::vector<std::vector<int64_t>> want = {
      {16, 10, 20, 50, 20, 10, 60}, {16, 10, 20, 330, 20, 10, 260}, {16, 10, 260, 330, 20, 330, 260},
      {23, 10, 25, 314, 25},         {20, 10, 36, 16, 16},          {21, 314, 20, 16, 16, 0, 0, 0, 0}};
  for (size_t i = 0; i < r.size(); ++i) {
    ASSERT_EQ(r[i].slot, want[i][0]) << i;
    for (size_t k = 1; k < want[i].size(); ++k) EXPECT_EQ(r[i].args[k - 1], want[i][k]) << i << " arg " << k;
  }
}

}  // namespace
