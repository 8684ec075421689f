// GPU state, precision-layer and batching commands over real loopback sockets, after commands sent
// to the real GPU and records handed to the real precision layer.
#include <string>
#include <vector>

#include "debug/tests/debug_command_fixture.h"
#include "gpu/gpu.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"

namespace {

// GP0 takes drawing, transfer and environment commands; GP1 takes display control commands.
constexpr uint32_t kGp0 = 0x1F801810, kGp1 = 0x1F801814;

class DebugGeometryCommands : public DebugCommands {
 protected:
  // Static, so the lambdas without captures that run on the emulator can call it. The words go
  // through the bus one at a time and in order, as a guest program would send them.
  static void gpu_write(uint32_t port, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) psx_write_word(port, w);
  }
  // Builds a record from three points. The packet address is derived from the frame, so triangles
  // of one frame share it and those of different frames do not.
  static PgxpTriangleRecord triangle(uint32_t frame, std::initializer_list<std::pair<int, int>> points) {
    PgxpTriangleRecord r{};
    r.frame = frame;
    r.packet = 0x80012340u + frame;
    r.opcode = 0x20;
    int v = 0;
    for (auto [x, y] : points) {
      // The precise coordinates are 16.16 fixed point. Half a pixel is added to x only, so x16
      // cannot be mistaken for the whole pixel shifted up: x = 10 gives 10 * 65536 + 32768 =
      // 688128.
      r.x16[v] = x * 65536 + 0x8000, r.y16[v] = y * 65536, r.z[v] = static_cast<uint16_t>(100 + v);
      r.x[v] = static_cast<int16_t>(x), r.y[v] = static_cast<int16_t>(y);
      // Packed as the GPU takes a vertex, y in the high half and x in the low. The masks keep a
      // negative x from spilling into y: (-50, -50) becomes 0xFFCEFFCE.
      r.word[v] = (static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF);
      // Gives word indices 1, 3 and 5 for the three vertices.
      r.word_index[v] = static_cast<uint8_t>(1 + 2 * v);
      r.source[v] = 2;
      ++v;
    }
    return r;
  }
};

TEST_F(DebugGeometryCommands, GpuStateReportsDisplayDrawingAndCounters) {
  // The counters are not reset for this test, so they are read first and only their growth is
  // checked.
  const json before = ask(R"({"id":1,"cmd":"gpu_state"})");
  on_emulator([] {
    gpu_write(kGp1, {0x08000001, 0x05000000 | (16u << 10) | 64u});  // 320 wide; display start (64, 16)
    // Drawing area corners (4, 8) and (300, 200), each with y from bit 10, then the drawing offset
    // (7, 5), whose y starts at bit 11.
    gpu_write(kGp0, {0xE3000000 | (8u << 10) | 4u, 0xE4000000 | (200u << 10) | 300u, 0xE5000000 | (5u << 11) | 7u});
    gpu_write(kGp0, {0x00000000});
  });
  const json r = ask(R"({"id":2,"cmd":"gpu_state"})");
  ASSERT_EQ(r.value("ok", false), true) << r.dump();
  EXPECT_EQ(r["display_x"], 64);
  EXPECT_EQ(r["display_y"], 16);
  EXPECT_EQ(r["width"], 320);
  EXPECT_EQ(r["depth"], 15);
  EXPECT_EQ(r["draw_area"], json::parse("[4,8,300,200]"));
  EXPECT_EQ(r["draw_offset"], json::parse("[7,5]"));
  // Four words went to GP0, three environment settings and one no-op; the two GP1 words are not
  // counted here.
  EXPECT_EQ(r["gp0_writes"].get<uint64_t>(), before["gp0_writes"].get<uint64_t>() + 4);
  EXPECT_EQ(r["gp0_env"].get<uint64_t>(), before["gp0_env"].get<uint64_t>() + 3);
  EXPECT_EQ(r["gp0_nop"].get<uint64_t>(), before["gp0_nop"].get<uint64_t>() + 1);
  for (const char* key : {"ws", "vertical_split"}) EXPECT_TRUE(r[key].is_object()) << key;
  for (const char* key : {"auto_ui", "aspect_cone", "terrain_angle", "backdrop"}) EXPECT_TRUE(r["ws"][key].is_object()) << key;
  EXPECT_EQ(r["ws"]["aspect_cone"]["queue_highwater"].size(), 3u);
}

// The only test that arms the precision layer: the store ring has no storage before it.
TEST_F(DebugGeometryCommands, PrecisionSwitchesAndStoreRing) {
  // Has to come before the switches below are turned on, since arming gives the ring its storage
  // and this refusal can then no longer be seen.
  expect_errors({{R"({"id":1,"cmd":"pgxp_store_ring"})", "pgxp store ring not allocated (engine never armed)"}});
  // Texture correction is turned on beforehand so that a request naming only geometry has a
  // setting it could wrongly disturb.
  on_emulator([] { gpu_texture_correction_set(1); });
  json r = ask(R"({"id":2,"cmd":"pgxp","geometry":1})");
  ASSERT_EQ(r.value("ok", false), true) << r.dump();
  EXPECT_EQ(r["enabled"], 1);
  json g = ask(R"({"id":3,"cmd":"geom_correction"})");
  EXPECT_EQ(g["geometry_correction"], 1);
  EXPECT_EQ(g["texture_correction"], 1) << "geometry without texture keeps the texture switch";
  EXPECT_EQ(g["pgxp"]["word"].size(), 6u);

  // Run in order against one stored value. The tolerance may be quoted or bare; text that is not a
  // number, and a request without the field, both leave the earlier 1.25 in place.
  struct ToleranceCase {
    const char* request;
    double tolerance;
  } tolerances[] = {{R"({"id":4,"cmd":"pgxp","tolerance":"0.5"})", 0.5},
                    {R"({"id":5,"cmd":"pgxp","tolerance":1.25})", 1.25},
                    {R"({"id":6,"cmd":"pgxp","tolerance":"abc"})", 1.25},
                    {R"({"id":7,"cmd":"pgxp","culling":1})", 1.25}};
  for (const auto& c : tolerances) EXPECT_DOUBLE_EQ(ask(c.request)["tolerance"].get<double>(), c.tolerance) << c.request;
  r = ask(R"({"id":8,"cmd":"pgxp","culling":0,"cpu_mode":1,"texture":0})");
  EXPECT_EQ(r["culling"], 0);
  EXPECT_EQ(r["cpu_mode"], 1);
  EXPECT_EQ(ask(R"({"id":9,"cmd":"geom_correction"})")["texture_correction"], 0);

  // Stores through the layer's store hook (SW r8, 0(r0)) land in the ring.
  on_emulator([] {
    CPUState cpu{};
    // Stores 0x100, 0x101 and 0x102 at 0x80001000, 0x80001004 and 0x80001008.
    for (uint32_t k = 0; k < 3; ++k) psx_pgxp_store(&cpu, 0xAC080000u, 0x80001000u + 4 * k, 0x100u + k);
  });
  r = ask(R"({"id":10,"cmd":"pgxp_store_ring","addr_lo":"0x80001000","addr_hi":"0x80001008"})");
  ASSERT_EQ(r.value("ok", false), true) << r.dump();
  // The high address is exclusive: the third store, at 0x80001008, is left out.
  ASSERT_EQ(r["count"], 2);
  EXPECT_EQ(r["stores"][0]["a"], "0x80001000");
  EXPECT_EQ(r["stores"][1]["v"], "0x00000101");
  EXPECT_LT(r["stores"][0]["seq"].get<uint64_t>(), r["stores"][1]["seq"].get<uint64_t>()) << "oldest first";
  EXPECT_EQ(ask(R"({"id":11,"cmd":"pgxp_store_ring","addr_lo":"0x80001000","addr_hi":"0x80001008","count":1})")["stores"][0]["a"],
            "0x80001004")
      << "the newest match is kept";
  // These switches are global to the process, so they are turned off again for the tests that
  // follow.
  on_emulator([] {
    pgxp_set_cpu_mode(0);
    gte_geometry_correction_set(0);
    gpu_texture_correction_set(0);
  });
}

TEST_F(DebugGeometryCommands, TriangleRingFilters) {
  on_emulator([] {
    // One triangle in frame 70001 and two in 70002: a large one reaching (300, 200) and a small
    // one at negative coordinates. The high frame numbers keep them apart from anything else in
    // the ring.
    for (const PgxpTriangleRecord& r : {triangle(70001, {{0, 0}, {10, 0}, {0, 10}}),
                                        triangle(70002, {{100, 100}, {110, 100}, {300, 200}}),
                                        triangle(70002, {{-50, -50}, {-40, -50}, {-50, -40}})})
      pgxp_note_triangle_detail(&r);
  });
  // The box around (300, 200) touches only the large triangle. With x1 and y1 both 0 there is no
  // box filter: the large triangle, whose corners all lie at 100 or beyond, is still listed. No
  // record is given a pass, so asking for pass 1 finds none.
  struct Case {
    const char* request;
    std::vector<uint32_t> packets;
  } cases[] = {
      {R"({"id":1,"cmd":"pgxp_tri_ring","frame":70002})", {0x80012340u + 70002, 0x80012340u + 70002}},
      {R"({"id":2,"cmd":"pgxp_tri_ring","frame":70002,"x0":290,"y0":190,"x1":310,"y1":210})", {0x80012340u + 70002}},
      {R"({"id":3,"cmd":"pgxp_tri_ring","frame":70002,"x1":0,"y1":0})", {0x80012340u + 70002, 0x80012340u + 70002}},
      {R"({"id":4,"cmd":"pgxp_tri_ring","frame":70001,"pass":1})", {}},
      {R"({"id":5,"cmd":"pgxp_tri_ring","frame":70003})", {}},
  };
  for (const Case& c : cases) {
    const json r = ask(c.request);
    ASSERT_EQ(r.value("ok", false), true) << c.request;
    ASSERT_EQ(r["tris"].size(), c.packets.size()) << c.request;
    for (size_t i = 0; i < c.packets.size(); ++i)
      EXPECT_EQ(r["tris"][i]["a"], json(([&] {
                  char text[16];
                  std::snprintf(text, sizeof text, "0x%08X", c.packets[i]);
                  return std::string(text);
                })()));
  }
  const json r = ask(R"({"id":6,"cmd":"pgxp_tri_ring","frame":70001})");
  ASSERT_EQ(r["tris"].size(), 1u);
  // [word index, vertex word, x, y, x16, y16, source, z] of the second vertex (10, 0).
  EXPECT_EQ(r["tris"][0]["v"][1], json::parse(R"([3,"0x0000000A",10,0,688128,0,2,101])"));
  // Both triangles of this frame have the same packet address, so the x of the first vertex tells
  // them apart: -50 belongs to the one recorded last.
  EXPECT_EQ(ask(R"({"id":7,"cmd":"pgxp_tri_ring","frame":70002,"count":1})")["tris"][0]["v"][0][2], -50)
      << "count keeps the newest";
}

// A range of slots is cut at the end of its space: ten from index 30 of gte yield only 30 and 31,
// and a start at 60 yields an empty list, not an error.
TEST_F(DebugGeometryCommands, ShadowsMissesNclipAndBatchSites) {
  struct ShadowCase {
    const char* request;
    std::vector<std::string> keys;
  } shadows[] = {
      {R"({"id":1,"cmd":"pgxp_shadow","space":"gte","index":30,"count":10})", {"0x0000001E", "0x0000001F"}},
      {R"({"id":2,"cmd":"pgxp_shadow","space":"gte","index":60,"count":10})", {}},
      {R"({"id":3,"cmd":"pgxp_shadow","space":"gpr","index":1,"count":2})", {"0x00000001", "0x00000002"}},
  };
  for (const auto& c : shadows) {
    const json r = ask(c.request);
    ASSERT_EQ(r["slots"].size(), c.keys.size()) << c.request;
    for (size_t i = 0; i < c.keys.size(); ++i) EXPECT_EQ(r["slots"][i]["key"], c.keys[i]) << c.request;
  }
  // A negative count is answered with an empty list and ok, not refused.
  const json miss = ask(R"({"id":4,"cmd":"pgxp_miss_ring","count":-3})");
  ASSERT_EQ(miss.value("ok", false), true);
  EXPECT_TRUE(miss["entries"].empty());

  // The reply shows the switch before the request changes it.
  on_emulator([] { gte_nclip_exact_set_enabled(0); });
  json n = ask(R"({"id":5,"cmd":"nclip_stats","exact":1,"reset":1})");
  ASSERT_EQ(n.value("ok", false), true) << n.dump();
  EXPECT_EQ(n["exact"], 0);
  EXPECT_TRUE(n["funcs"].is_array() && n["sites"].is_array());
  // Reports the 1 that the previous request set, and at the same time turns the switch back off.
  n = ask(R"({"id":6,"cmd":"nclip_stats","exact":0})");
  EXPECT_EQ(n["exact"], 1);

  const json b = ask(R"({"id":7,"cmd":"batch_sites"})");
  ASSERT_EQ(b.value("ok", false), true);
  // Only the shape is checked; the lists may be empty, because this test draws nothing.
  EXPECT_TRUE(b["tex"].is_array() && b["flat"].is_array());
}

}  // namespace
