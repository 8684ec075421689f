// Background layers and view anchors: the manual anchor, layer views, the view of a primitive, the
// column hooks, the whole-ring refill checked against a hand-built level map, and host packets.
#include "diag/diag_services.h"
#include "gpu/gpu_backend.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_ws_internal.h"
#include "gpu/gpu_ws_layers.h"
#include "gpu/tests/gpu_test_support.h"

#include <string>
#include <vector>

namespace {

std::map<uint32_t, uint32_t>& g_ram = g_test_ram;  // guest words by physical address
constexpr auto ram_read = gpu_test_ram_read;
constexpr auto ram_write_half = gpu_test_ram_put_half;
constexpr auto put8 = gpu_test_ram_put_byte;
uint32_t get16(uint32_t a) { return (ram_read(a) >> ((a & 2) * 8)) & 0xFFFF; }

bool same(const WsView& a, const WsView& b) {
  return a.left == b.left && a.right == b.right && a.shift == b.shift && a.pad_left == b.pad_left &&
         a.pad_right == b.pad_right;
}
std::string show(const WsView& v) {
  return "{" + std::to_string(v.left) + "," + std::to_string(v.right) + "," + std::to_string(v.shift) + "," +
         std::to_string(v.pad_left) + "," + std::to_string(v.pad_right) + "}";
}

constexpr uint32_t kLayer = 0x800971F8u;  // layer record 0 at the default base

class GpuWsLayersTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    g_ram.clear();
    g_gpu_stub.read_word = ram_read;
    g_gpu_stub.write_half = ram_write_half;
    static uint64_t s_base = 9000;
    s_frame_count = s_base += 1000;
    // 320 pixels wide at 16:9 in native-wide mode: 53 extra pixels each side.
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x06000000u | 0x260u | 0xC60u << 12);
    gpu_write_gp1(0x07000000u | 0x10u | (0x100u << 10));
    gpu_write_gp1(0x03000000u);
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    ws_layers_reset();
    gpu_ws_set_view_anchor(0, 0, 0, 0);
    gpu_ws_bg2d_set_host_arena(0, 0);
    gpu_ws_bg2d_configure(kLayer, 0x800A21B8u, 0x800CD338u, 0x8008EC10u, 64, 3, 84, 1000);
    gpu_ws_qvx6_set_freshfix(0);
  }
  void TearDown() override {
    gpu_ws_set_view_anchor(0, 0, 0, 0);
    gpu_ws_bg2d_set_host_arena(0, 0);
    gpu_ws_qvx6_set_freshfix(1);
    ws_layers_reset();
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    g_gpu_stub.write_half = nullptr;
  }
  static WsView current() {
    WsView v;
    return *ws_view_current(&v);
  }
  // Layer n: scroll (x, y), blocks first..last, link byte.
  static void layer(uint32_t n, int x, int y, uint32_t first, uint32_t last, uint32_t link) {
    const uint32_t a = kLayer + 84 * n;
    ram_write_half(a + 10, uint32_t(x));
    ram_write_half(a + 14, uint32_t(y));
    put8(a + 77, first);
    put8(a + 78, last);
    put8(a + 82, link);
  }
};

TEST_F(GpuWsLayersTest, ManualAnchorShiftsThePictureWithinTheExtraWidth) {
  ASSERT_EQ(ws_nw_configured_offset(), 53);
  struct Case {
    int anchor;
    WsView want;
  } cases[] = {{50, {103, 3, 50, 0, 0}}, {-100, {0, 106, -53, 0, 0}}, {0, {53, 53, 0, 0, 0}}, {200, {106, 0, 53, 0, 0}}};
  for (const Case& c : cases) {
    gpu_ws_set_manual_view_anchor(1, c.anchor);
    EXPECT_EQ(ws_view_enabled(), 1);
    EXPECT_TRUE(same(current(), c.want)) << c.anchor << " " << show(current());
  }
  // Written two frames ago: the centred base view.
  s_frame_count += 2;
  EXPECT_TRUE(same(current(), {53, 53, 0, 0, 0})) << show(current());
  // Off with none set changes nothing; off with a camera configured keeps the view until sampling.
  gpu_ws_set_view_anchor(0, 0, 0, 0);
  gpu_ws_set_manual_view_anchor(0, 0);
  EXPECT_EQ(ws_view_enabled(), 0);
  gpu_ws_set_view_anchor(0x80002000u, 0x80002002u, 0x80002004u, 0x80002008u);
  gpu_ws_set_manual_view_anchor(1, 50);
  gpu_ws_set_manual_view_anchor(0, 0);
  EXPECT_TRUE(same(current(), {103, 3, 50, 0, 0})) << show(current());
}

TEST_F(GpuWsLayersTest, LayerViewsStayInsideTheLayerAndApplyToItsPackets) {
  gpu_ws_set_manual_view_anchor(1, 0);
  layer(0, 0, 0, 0, 1, 0x80);  // 512 pixels, camera at its left edge, no parent
  layer(1, 0, 0, 0, 1, 0);     // the same extent with a parent: shares the camera view
  gpu_ws_bg2d_begin_view_layer(0, 0x80120000u, 3);
  gpu_ws_bg2d_end_view_layer(0, 0x80120100u);
  gpu_ws_bg2d_begin_view_layer(1, 0x80120100u, 3);
  gpu_ws_bg2d_end_view_layer(1, 0x80120200u);
  WsView v;
  EXPECT_TRUE(same(*ws_bg2d_layer_view(&v, 0), {0, 106, -53, 0, 0})) << show(v);
  EXPECT_TRUE(same(*ws_bg2d_layer_view(&v, 1), {53, 53, 0, 0, 0})) << show(v);
  EXPECT_EQ(gpu_ws_bg2d_get_view(0, &v), 320);
  // The camera near the right edge: the right reveal stops at the layer's end.
  layer(0, 512 - 320 - 10, 0, 0, 1, 0x80);
  EXPECT_TRUE(same(*ws_bg2d_layer_view(&v, 0), {96, 10, 43, 0, 0})) << show(v);
  // Primitives take their layer's view by source address; one just outside takes the current view.
  struct Case {
    int32_t source;
    WsView want;
  } cases[] = {{0x00120000, {0, 106, -53, 0, 0}},
               {0x001200FC, {0, 106, -53, 0, 0}},
               {0x00120100, {53, 53, 0, 0, 0}},
               {0x00120200, {53, 53, 0, 0, 0}},
               {-1, {53, 53, 0, 0, 0}}};
  for (const Case& c : cases) {
    g_gpu.gp0_cmd_source_addr = c.source;
    EXPECT_TRUE(same(*ws_view_packet(&v), c.want)) << std::hex << c.source << " " << show(v);
  }
  // Two frames later the layer views are stale.
  s_frame_count += 2;
  gpu_ws_set_manual_view_anchor(1, 0);
  g_gpu.gp0_cmd_source_addr = 0x00120000;
  EXPECT_TRUE(same(*ws_view_packet(&v), {53, 53, 0, 0, 0})) << show(v);
}

TEST_F(GpuWsLayersTest, ColumnHooksStreamTheExtraColumns) {
  struct Case {
    int anchor;  // left reveal 53 + anchor, right 53 - anchor
    uint32_t cols, startcol, stream_right;
    int32_t stream_left;
  } cases[] = {
      {-20, 21 + 3 + 5, 63, 100 + 80, 100 - 48},  // L 33, R 73
      {36, 21 + 6 + 2, (2 - 6) & 63, 132, 100 - 96},  // L 89, R 17
      {53, 21 + 7 + 0, (2 - 7) & 63, 100, 100 - 112},  // R 0
  };
  for (const Case& c : cases) {
    gpu_ws_set_manual_view_anchor(1, c.anchor);
    EXPECT_EQ(psx_ws_qvx6_bg_cols(21), c.cols) << c.anchor;
    EXPECT_EQ(psx_ws_qvx6_bg_startcol(2), c.startcol) << c.anchor;
    EXPECT_EQ(psx_ws_bg2d_startcol(2, 31), c.startcol & 31) << c.anchor;
    EXPECT_EQ(psx_ws_bg2d_stream_right(100), c.stream_right) << c.anchor;
    EXPECT_EQ(psx_ws_qvx6_bg_stream_left(100), uint32_t(c.stream_left)) << c.anchor;
    EXPECT_EQ(psx_ws_qvx6_bg_undercap(1200), 0);
    EXPECT_EQ(psx_ws_bg2d_undercap(900, 500), 1);  // the raised cap
  }
  // Not widened (4:3 mode): the game's own values, the start column still masked.
  gpu_ws_configure(4, 3, 0, 0, 0);
  EXPECT_EQ(psx_ws_qvx6_bg_cols(21), 21u);
  EXPECT_EQ(psx_ws_qvx6_bg_startcol(66), 2u);
  EXPECT_EQ(psx_ws_bg2d_stream_right(100), 100u);
  EXPECT_EQ(psx_ws_bg2d_undercap(900, 500), 0);
  EXPECT_EQ(psx_ws_qvx6_bg_undercap(999), 1);
}

TEST_F(GpuWsLayersTest, RefillMatchesTheLevelMapAndTheCheckFindsADifference) {
  // A level 4 blocks wide; layer 0 scrolled to (300, 40); tile word = block << 8 | row << 4 | column.
  constexpr uint32_t kMap = 0x80140000u, kTiles = 0x80150000u;
  put8(0x800CD338u, 4);
  ram_write_half(0x8008EC10u, 64);
  g_ram[0x1F800004u] = kMap;
  g_ram[0x1F800008u] = kTiles;
  const uint8_t blocks[2][4] = {{3, 1, 4, 2}, {5, 7, 6, 0}};
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 4; ++x) put8(kMap + y * 4 + x, blocks[y][x]);
  for (uint32_t b = 0; b < 8; ++b)
    for (uint32_t r = 0; r < 16; ++r)
      for (uint32_t c = 0; c < 16; ++c) ram_write_half(kTiles + b * 512 + r * 32 + c * 2, b << 8 | r << 4 | c);
  gpu_ws_bg2d_configure(kLayer, 0x800A21B8u, 0x800CD338u, 0x8008EC10u, 64, 1, 84, 1000);
  layer(0, 300, 40, 0, 3, 0x80);
  gpu_ws_set_manual_view_anchor(1, 0);
  uint32_t bad = 99;
  ASSERT_EQ(gpu_ws_qvx6_validate(&bad), 21 * 18);
  EXPECT_EQ(bad, 21u * 18u);  // an empty ring: every cell differs (no tile word is 0 here)
  gpu_ws_qvx6_set_freshfix(1);
  psx_ws_qvx6_bg_refill_all();
  EXPECT_EQ(gpu_ws_qvx6_refill_cols(), uint64_t(4 + 21 + 4));  // 53 pixels each side: 4 extra columns
  EXPECT_EQ(gpu_ws_qvx6_validate(&bad), 21 * 18);
  EXPECT_EQ(bad, 0u);
  // Column 0: x 300 is block 1 (id 1), tile column 2, ring column 18; y 24 starts at ring row 1, tile row 1.
  EXPECT_EQ(get16(0x800A21B8u + 1 * 128 + 18 * 2), 1u << 8 | 1u << 4 | 2u);
  // The row past the block's bottom comes from the next block row (id 7).
  EXPECT_EQ(get16(0x800A21B8u + 16 * 128 + 18 * 2), 7u << 8 | 0u << 4 | 2u);
  ram_write_half(0x800A21B8u + 1 * 128 + 18 * 2, 0x1234);
  EXPECT_EQ(gpu_ws_qvx6_validate(&bad), 21 * 18);
  EXPECT_EQ(bad, 1u);
}

TEST_F(GpuWsLayersTest, HostPacketsCarryTheirOwnView) {
  constexpr uint32_t kArena = 0x00160000u;
  const auto packet = [](uint32_t slot, uint32_t x, int lb, int rb, uint32_t tag) {
    const uint32_t s = kArena + 4 + 32 * slot;
    g_ram[s + 12] = x, g_ram[s + 16] = uint32_t(lb), g_ram[s + 20] = uint32_t(rb), g_ram[s + 24] = tag;
    return int32_t(s);
  };
  WsView v;
  const int32_t p0 = packet(0, 10, 3, 4, 0x51364247u);
  const int32_t p1 = packet(1, 0xABCDFFF6u, 0, 0, 0x80000000u | 0x51364248u);  // x in the low half: -10
  const int32_t p2 = packet(2, 10, 0, 0, 0x12345678u);
  gpu_ws_bg2d_set_host_arena(0x80160000u, 96);
  struct Case {
    int32_t source;
    WsView want;
  } cases[] = {{p0, {60, 39, 10, 3, 4}}, {p1, {43, 63, -10, 0, 0}}, {p2, {53, 53, 0, 0, 0}}};
  for (const Case& c : cases) {
    g_gpu.gp0_cmd_source_addr = c.source;
    EXPECT_TRUE(same(*ws_view_packet(&v), c.want)) << std::hex << c.source << " " << show(v);
  }
  // A misaligned base or a size below 32 leaves no arena.
  for (const auto& [base, size] : {std::pair{0x80160010u, 96u}, std::pair{0x80160000u, 16u}}) {
    gpu_ws_bg2d_set_host_arena(base, size);
    EXPECT_EQ(g_bg2d_host_size, 0u);
    g_gpu.gp0_cmd_source_addr = p0;
    EXPECT_TRUE(same(*ws_view_packet(&v), {53, 53, 0, 0, 0})) << show(v);
  }
}

std::vector<std::string> g_clears;
void rec_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
  g_clears.push_back(std::to_string(base) + " " + std::to_string(y) + " " + std::to_string(h) + " " +
                     std::to_string(colour) + " " + std::to_string(sides));
}

TEST_F(GpuWsLayersTest, StageStartClearsBothMarginsOfEachDisplayOriginOncePerFrame) {
  static GpuBackend table;
  table = *gpu_recording_backend();
  table.wide_clear_margins = rec_clear_margins;
  g_gpu_stub.gl_table = &table;
  gr_set_backend(1);
  gpu_ws_set_clear_reveal(1);
  ws_fb_n = 0;  // display origins other tests noted
  ws_note_display_base(320);
  ws_note_display_base(0);
  g_clears.clear();
  psx_ws_qvx6_bg_stage_init();
  psx_ws_qvx6_bg_stage_init();  // the same frame: nothing more
  EXPECT_EQ(g_clears, (std::vector<std::string>{"0 0 512 0 3", "320 0 512 0 3"}));
  s_frame_count += 1;
  gpu_ws_bg2d_set_host_arena(0x80160000u, 64);  // host packets draw their own margins
  psx_ws_qvx6_bg_stage_init();
  EXPECT_EQ(g_clears.size(), 2u);
  gpu_ws_set_clear_reveal(0);
  gr_set_backend(0);
}

}  // namespace
