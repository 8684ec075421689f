// The automatic interface squash over a GP0 linked list (collection, rank filter, backing panels,
// grouping, the walk's revalidation, transforms, report) and the projective redraw of textured
// polygons from the GTE's projection.
#include <functional>
#include <string>
#include <vector>

#include "diag/diag_services.h"
#include "gpu/gpu_ws_internal.h"
#include "gpu/tests/gpu_test_support.h"

namespace {

std::map<uint32_t, uint32_t>& g_ram = g_test_ram;

// A linked list in test RAM, nodes placed one after the other from 0x1000.
struct ListBuilder {
  uint32_t next_addr = 0x1000, head = 0, last = 0;
  std::vector<uint32_t> nodes;
  uint32_t node(std::initializer_list<uint32_t> payload) {
    const uint32_t a = next_addr;
    next_addr += 4 + 4 * uint32_t(payload.size()) + 16;
    g_ram[a] = (uint32_t(payload.size()) << 24) | 0xFFFFFFu;
    uint32_t i = 0;
    for (uint32_t w : payload) g_ram[a + 4 + 4 * i++] = w;
    if (nodes.empty()) head = a;
    else g_ram[last] = (g_ram[last] & 0xFF000000u) | a;
    nodes.push_back(a);
    last = a;
    return a;
  }
  uint32_t slot() { return node({}); }
};

// The DMA walk: validation of every node, then its words with their guest addresses.
void run_list(uint32_t head) {
  gpu_ws_begin_linked_list();
  gpu_ws_prepass_linked_list(head);
  for (uint32_t a = head;;) {
    const uint32_t header = g_ram[a], n = header >> 24;
    gpu_ws_validate_linked_list_header(a, header);
    gpu_ws_validate_linked_list_node(a, n);
    gpu_set_gp0_linked_list_node(a, n);
    for (uint32_t i = 0; i < n; ++i) {
      gpu_set_gp0_source(a + 4 + 4 * i);
      gpu_write_gp0(g_ram[a + 4 + 4 * i]);
    }
    if ((header & 0xFFFFFFu) == 0xFFFFFFu) break;
    a = header & 0xFFFFFFu;
  }
  gpu_ws_end_linked_list();
  gpu_set_gp0_source(0xFFFFFFFFu);
}

std::string report() {
  static char buf[512 * 1024];
  const int n = psx_ws_ui_groups_json(buf, sizeof buf);
  return std::string(buf, size_t(n));
}

uint32_t xy(int x, int y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }

class GpuWsAutoUiTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    g_ram.clear();
    g_gpu_stub.read_word = gpu_test_ram_read;
    static uint64_t s_base = 50000;
    s_frame_count = s_base += 1000;
    gpu_use_recording_backend();
    gpu_write_gp1(0x08000001u);  // 320 x 240, display on
    gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
    gpu_write_gp1(0x07000000u | 0x10u | (0x100u << 10));
    gpu_write_gp1(0x03000000u);
    gp0({0xE3000000u, 0xE4000000u | 319u | (239u << 10), 0xE5000000u});
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_auto_ui_squash(1);
  }
  void TearDown() override {
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_set_auto_ui_proportional(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
    gpu_ws_reset_detection(1);
    s_render_projective = s_render_scope = 0;
    s_native_wide_projection_correction = 0;
    g_psx_render_pass_active = 0;
    g_gpu.gp0_cmd_source_addr = g_gpu.gp0_next_source_addr = -1;
  }
  static std::vector<GpuDrawRecord> records() {
    std::vector<GpuDrawRecord> out(gpu_rec_count());
    for (size_t i = 0; i < out.size(); ++i) gpu_rec_get(int(out.size() - 1 - i), &out[i]);
    return out;
  }
  // Ranks 0 and 1: a dark panel quad behind the HUD box and a stray sprite far away; rank 2: the
  // HUD box (8, 8) 40 x 40.
  static uint32_t hud_list(ListBuilder& b, uint32_t* panel = nullptr, uint32_t* box = nullptr) {
    b.slot();
    b.slot();
    const uint32_t p = b.node({0x28101010u, xy(4, 4), xy(52, 4), xy(4, 52), xy(52, 52), 0x60FFFFFFu, xy(200, 200),
                               xy(10, 10)});
    b.slot();
    const uint32_t h = b.node({0x6000FF00u, xy(8, 8), xy(40, 40)});
    if (panel) *panel = p;
    if (box) *box = h;
    return b.head;
  }
};

// The HUD box squashes toward the left edge; its backing panel joins it; the stray sprite of the
// lower rank is dropped and listed.
TEST_F(GpuWsAutoUiTest, TopRankBoxAndItsBackingPanelSquashToTheirEdge) {
  ListBuilder b;
  const uint32_t head = hud_list(b);
  gpu_rec_clear();
  run_list(head);
  const std::vector<GpuDrawRecord> r = records();
  ASSERT_EQ(r.size(), 4u);  // two panel triangles, the stray sprite, the box
  EXPECT_EQ(r[0].args[0], 3) << "panel x 4 -> 3";
  EXPECT_EQ(r[0].args[2], 39) << "panel x 52 -> 39";
  EXPECT_EQ(r[2].args[0], 201) << "the dropped sprite is narrowed in place";
  EXPECT_EQ(r[2].args[2], 8) << "10 -> 8 about its centre";
  EXPECT_EQ(r[3].slot, 20);
  EXPECT_EQ(r[3].args[0], 6);
  EXPECT_EQ(r[3].args[2], 30);
  EXPECT_EQ(r[3].args[3], 40) << "height kept at 16:9";
  const std::string j = report();
  EXPECT_EQ(j.rfind("\"active\":1,\"squash\":1,\"dense\":0,\"rank\":2,\"disp_x\":0,\"disp_w\":320,\"join_gap\":24,", 0), 0u)
      << j;
  EXPECT_NE(j.find("\"backing_panels\":1,\"enclosed_parts\":0,\"n\":2,"), std::string::npos) << j;
  EXPECT_NE(j.find("\"rank_dropped\":[{\"op\":\"60\",\"rank\":1,\"x\":200,\"w\":10,\"y\":200,\"h\":10}]"),
            std::string::npos)
      << j;
  GpuWsDebug d{};
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.auto_ui_ot_rank, 2);
  EXPECT_EQ(d.auto_ui_transforms, 2u);
}

TEST_F(GpuWsAutoUiTest, NothingCollectedBeforeTheFirstSlotOrWithTheSwitchOff) {
  ListBuilder b;
  b.node({0x6000FF00u, xy(8, 8), xy(40, 40)});
  gpu_ws_prepass_linked_list(b.head);
  EXPECT_NE(report().find("\"n\":0,"), std::string::npos);
  ListBuilder c;
  hud_list(c);
  gpu_ws_set_auto_ui_squash(0);
  gpu_ws_prepass_linked_list(c.head);
  EXPECT_NE(report().find("\"squash\":0,\"dense\":0,\"rank\":-1,"), std::string::npos) << report();
}

// Each way the executed list can differ from the pass voids it, counted under its reason.
TEST_F(GpuWsAutoUiTest, EveryStaleReasonVoidsThePass) {
  ListBuilder b;
  uint32_t panel = 0, box = 0;
  const uint32_t head = hud_list(b, &panel, &box);
  const auto items = []() {
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    return d.auto_ui_ot_rank;
  };
  const std::vector<std::function<void()>> change = {
      [&] {  // 1: the command's words changed after the pass
        g_gpu.gp0_cmd_source_addr = int32_t(box + 4);
        g_gpu.gp0_words_needed = 3;
        g_gpu.gp0_cmd_buf[0] = 0x6000FF00u, g_gpu.gp0_cmd_buf[1] = xy(9, 8), g_gpu.gp0_cmd_buf[2] = xy(40, 40);
        EXPECT_EQ(ws_auto_ui_item(), nullptr);
      },
      [&] { gpu_ws_validate_linked_list_header(0x8000, 0x00FFFFFFu); },           // 2
      [&] { gpu_ws_validate_linked_list_header(box, 0x00FFFFFFu); },              // 3
      [&] { gpu_ws_validate_linked_list_node(box, 2); },                          // 4
      [&] { g_ram[box + 8] = xy(9, 9), gpu_ws_validate_linked_list_node(box, 3); },  // 5
  };
  for (size_t i = 0; i < change.size(); ++i) {
    gpu_ws_prepass_linked_list(head);
    ASSERT_EQ(items(), 2) << i;
    change[i]();
    EXPECT_EQ(items(), -1) << "reason " << i + 1;
  }
  EXPECT_NE(report().find("\"stale_why\":[1,1,1,1,1],"), std::string::npos) << report();
  // A node that still matches keeps the pass.
  g_ram[box + 8] = xy(8, 8);
  gpu_ws_prepass_linked_list(head);
  gpu_ws_validate_linked_list_header(panel, g_ram[panel]);
  gpu_ws_validate_linked_list_node(panel, 8);
  EXPECT_EQ(items(), 2);
}

TEST_F(GpuWsAutoUiTest, GlyphsJoinUpToTwentyFourPixelsApart) {
  const auto groups = [](std::vector<WsUiBox> boxes) {
    ws_ui_group_assign(boxes.data(), int(boxes.size()), 320, 0, 0);
    std::vector<uint32_t> g;
    for (const WsUiBox& x : boxes) g.push_back(x.group);
    return g;
  };
  const int32_t key = 0x1234;
  EXPECT_EQ(groups({{0, 8, 0, 8, key, 0, 0}, {32, 8, 40, 8, key, 0, 0}}), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(groups({{0, 8, 0, 8, key, 0, 0}, {33, 8, 40, 8, key, 0, 0}}), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(groups({{0, 8, 0, 8, key, 0, 0}, {33, 8, 40, 8, key, 0, 0}, {12, 8, 20, 8, key, 0, 0}}),
            (std::vector<uint32_t>{1, 1, 1}))
      << "a third glyph links them";
  // Anchors by third, dense to the centre, in place at the box centre.
  std::vector<WsUiBox> b = {{0, 40, 0, 8, 1, 0, 0}, {140, 40, 100, 8, 2, 0, 0}, {280, 40, 200, 8, 3, 0, 0}};
  ws_ui_group_assign(b.data(), 3, 320, 0, 0);
  EXPECT_EQ(b[0].anchor, 0);
  EXPECT_EQ(b[1].anchor, 160);
  EXPECT_EQ(b[2].anchor, 320);
  ws_ui_group_assign(b.data(), 3, 320, 1, 0);
  EXPECT_EQ(b[2].anchor, 160);
  ws_ui_group_assign(b.data(), 3, 320, 0, 1);
  EXPECT_EQ(b[2].anchor, 300);
  EXPECT_EQ(ws_ui_anchor_for_bounds(280, 40, 320), 320);
}

TEST_F(GpuWsAutoUiTest, ThirtyTwoItemsMakeTheInterfaceDense) {
  for (const int n : {31, 32}) {
    ListBuilder b;
    b.slot();
    for (int i = 0; i < n; ++i) b.node({0x6000FF00u, xy(8 + (i % 8) * 36, 8 + (i / 8) * 40), xy(4, 4)});
    gpu_ws_prepass_linked_list(b.head);
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.auto_ui_dense, n == 32) << n;
  }
}

// The proportional option scales both axes by sqrt((4/3) x squash): 1 at 16:9, about 0.873 at 21:9.
TEST_F(GpuWsAutoUiTest, ProportionalScaleAtTwentyOneByNine) {
  gpu_ws_set_auto_ui_proportional(1);
  ListBuilder b;
  const uint32_t head = hud_list(b);
  gpu_rec_clear();
  run_list(head);
  std::vector<GpuDrawRecord> r = records();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[3].args[1], 8) << "16:9: no vertical scaling";
  gpu_ws_configure(21, 9, 0, 0, 1);
  gpu_rec_clear();
  run_list(head);
  r = records();
  ASSERT_EQ(r.size(), 4u);
  const int64_t want[4] = {4, 7, 20, 35};  // x 8..48 and y 8..48 about (0, 4)
  for (int k = 0; k < 4; ++k) EXPECT_EQ(r[3].args[k], want[k]) << k;
}

// Local split screen in GTE widening: a small group across the screen centre, drawn with a
// full-width drawing area, is drawn once in the middle of each half.
TEST_F(GpuWsAutoUiTest, SharedSplitScreenElementIsDrawnOncePerHalf) {
  gpu_ws_set_netplay_local_viewport(1, 0);
  g_gpu.split_recent_left_age = g_gpu.split_recent_right_age = 0;
  ListBuilder b;
  b.slot();
  b.node({0x6000FF00u, xy(150, 100), xy(20, 10)});
  gpu_rec_clear();
  run_list(b.head);
  gpu_ws_set_netplay_local_viewport(0, 0);
  const std::vector<GpuDrawRecord> r = records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].args[0], 152 - 80) << "left half";
  EXPECT_EQ(r[1].args[0], 152 + 80) << "right half";
  EXPECT_EQ(r[0].args[2], 15);
  EXPECT_EQ(ws_shared_ui_copy, -1);
}

// ---- Projective redraw ----

class GpuWsProjectiveTest : public GpuWsAutoUiTest {
 protected:
  void SetUp() override {
    GpuWsAutoUiTest::SetUp();
    gpu_ws_set_auto_ui_squash(0);
    s_render_projective = s_render_scope = 1;
    g_psx_render_pass_active = 1;
    g_gpu_stub.projective_supported = 1;
    g_gpu_stub.projection_tracking = 1;
    gp0({0xE5000000u | 10u | (20u << 11)});
  }
  // A polygon at 0x3000 with a projection record for each vertex word except `missing`.
  static void draw(std::initializer_list<uint32_t> words, int stride, int n, int missing = -1) {
    uint32_t i = 0;
    for (uint32_t w : words) g_ram[0x3000 + 4 * i++] = w;
    g_gpu_stub.projection_count = 0;
    for (int k = 0; k < n; ++k) {
      if (k == missing) continue;
      const float w = 2.0f + float(k);
      g_gpu_stub.projections[g_gpu_stub.projection_count++] = {0x3004u + 4u * uint32_t(k * stride),
                                                               {100.0f * float(k), 50.0f, w, 1.0f}};
    }
    gpu_rec_clear();
    for (uint32_t k = 0; k < i; ++k) {
      gpu_set_gp0_source(0x3000 + 4 * k);
      gpu_write_gp0(g_ram[0x3000 + 4 * k]);
    }
    gpu_set_gp0_source(0xFFFFFFFFu);
  }
};

TEST_F(GpuWsProjectiveTest, VertexLayoutsAndTheQuadSplit) {
  // Flat textured triangle, semi-transparent: two words per vertex, colour from word 0.
  draw({0x26804020u, xy(0, 0), 0x12340201u, xy(10, 0), 0x00A50403u, xy(0, 10), 0x00000605u}, 2, 3);
  EXPECT_EQ(g_gpu_stub.projected_triangles, 1);
  EXPECT_EQ(gpu_rec_count(), 0) << "not drawn again by the executor";
  const double(*v)[8] = g_gpu_stub.projected_last;
  EXPECT_DOUBLE_EQ(v[1][0], 100.0 + 10.0 * 3.0) << "x + offset x w";
  EXPECT_DOUBLE_EQ(v[1][1], 50.0 + 20.0 * 3.0);
  EXPECT_DOUBLE_EQ(v[1][3], 3.0);
  EXPECT_DOUBLE_EQ(v[1][4], 4.0);
  EXPECT_DOUBLE_EQ(v[0][5], 0x20 / 255.0);
  EXPECT_EQ(g_gpu_stub.projected_args[0], 0xA5);
  EXPECT_EQ(g_gpu_stub.projected_args[1], (0x1234 << 4) & 0x3F0);
  EXPECT_EQ(g_gpu_stub.projected_args[2], (0x1234 >> 6) & 0x1FF);
  EXPECT_EQ(g_gpu_stub.projected_args[4], 1) << "the page's semi mode";
  EXPECT_EQ(g_gpu.semi_transparency, 1u);
  EXPECT_EQ(g_gpu_stub.projected_perspective, 1);
  // Gouraud textured quad: three words per vertex, colour before the position; two triangles, the
  // second 2, 1, 3.
  g_gpu_stub.projected_triangles = 0;
  draw({0x3C000011u, xy(0, 0), 0x00000000u, 0x00000022u, xy(10, 0), 0x00000000u, 0x00000033u, xy(0, 10), 0x00000000u,
        0x00000044u, xy(10, 10), 0x00000000u},
       3, 4);
  EXPECT_EQ(g_gpu_stub.projected_triangles, 2);
  EXPECT_DOUBLE_EQ(v[0][2], 4.0) << "vertex 2 first";
  EXPECT_DOUBLE_EQ(v[2][2], 5.0) << "vertex 3 last";
  EXPECT_DOUBLE_EQ(v[2][5], 0x44 / 255.0);
  EXPECT_EQ(g_gpu_stub.projected_args[4], -1) << "opaque";
  EXPECT_EQ(g_gpu_stub.vr_counters[0], 2);
  EXPECT_EQ(g_gpu_stub.vr_counters[4], 2);
}

TEST_F(GpuWsProjectiveTest, AMissingRecordLeavesThePolygonToTheExecutor) {
  const std::initializer_list<uint32_t> quad = {0x2C808080u, xy(0, 0), 0, xy(10, 0), 0, xy(0, 10), 0, xy(10, 10), 0};
  for (int missing = 0; missing < 4; ++missing) {
    g_gpu_stub.projected_triangles = 0;
    draw(quad, 2, 4, missing);
    EXPECT_EQ(g_gpu_stub.projected_triangles, 0) << missing;
    EXPECT_GT(gpu_rec_count(), 0) << missing;
  }
  EXPECT_EQ(g_gpu_stub.vr_counters[1], 1);
  EXPECT_EQ(g_gpu_stub.vr_counters[2], 1);
  EXPECT_EQ(g_gpu_stub.vr_counters[3], 2) << "third and fourth vertex";
  EXPECT_EQ(g_gpu_stub.vr_counters[4], 0);
}

// Native wide with projection correction: only polygons at the near plane or the coordinate
// limits are redrawn.
TEST_F(GpuWsProjectiveTest, CorrectionModeRedrawsOnlyNearOrClampedPolygons) {
  s_render_projective = s_render_scope = 0;
  g_psx_render_pass_active = 0;
  s_native_wide_projection_correction = 1;
  gpu_ws_configure(16, 9, 0, 0, 2);
  ASSERT_GE(ws_nw_offset(), 1);
  draw({0x24808080u, xy(0, 0), 0, xy(10, 0), 0, xy(0, 10), 0}, 2, 3);
  EXPECT_EQ(g_gpu_stub.projected_triangles, 0) << "in front of the near limit, inside the limits";
  draw({0x24808080u, xy(0, 0), 0, xy(1023, 0), 0, xy(0, 10), 0}, 2, 3);
  EXPECT_EQ(g_gpu_stub.projected_triangles, 1) << "x at 1023";
  EXPECT_EQ(g_gpu_stub.projected_perspective, 0) << "texture correction off";
  EXPECT_EQ(g_gpu_stub.vr_counters[0], 0) << "pass counters untouched";
}

}  // namespace
