// Recorded-input preload: each fixture runs in a child with its own environment; rejections name
// their reason and leave the host's input in charge.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/le_bytes.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "debug/debug_services.h"
#include "testing/child_process.h"

namespace {

struct Rec {
  uint32_t seq;
  uint16_t buttons;
  uint8_t axes[4];
  uint8_t mode;
};

std::vector<uint8_t> file_bytes(bool dualshock, uint32_t version, uint32_t record, uint32_t count,
                                const std::vector<Rec>& recs) {
  std::vector<uint8_t> b(24, 0);
  std::memcpy(b.data(), dualshock ? "PSXRTI2" : "PSXRTI1", 8);
  psx_le_put32(&b[8], version);
  psx_le_put32(&b[12], record);
  psx_le_put32(&b[16], count);
  for (const Rec& r : recs) {
    uint8_t x[12] = {};
    psx_le_put32(x, r.seq);
    psx_le_put16(x + 4, r.buttons);
    if (dualshock) std::memcpy(x + 6, r.axes, 4), x[10] = r.mode;
    b.insert(b.end(), x, x + (dualshock ? 12 : 8));
  }
  return b;
}

std::string write_fixture(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = testing::TempDir() + "preload_" + std::to_string(getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

const std::vector<Rec> kThree = {{1, 0xFFBF, {}, 0}, {2, 0xFFBF, {}, 0}, {3, 0xFFFF, {}, 0}};

// A child starts at frame 0 without a route, whatever the parent ran before.
void fresh_machine() {
  s_frame_count = 0;
  g_debug_route = DebugInputRoute{};
  g_debug_pad_override = DebugPadOverride{};
}

// 0: loaded; 1: refused with the host's input still in charge; 2: anything else.
int preload_in_child(const std::string& path) {
  fresh_machine();
  if (debug_server_preload_input_route(path.c_str()) == 1) return 0;
  return debug_server_get_input_override() == -1 && !g_debug_route.active ? 1 : 2;
}

TEST(DebugPreload, RefusalsNameTheirReason) {
  std::vector<uint8_t> trailing = file_bytes(false, 1, 8, 3, kThree);
  trailing.push_back(0);
  std::vector<Rec> gap = kThree;
  gap[2].seq = 4;
  const std::vector<Rec> press = {{1, 0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1}};
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    TvChildEnv env;
    const char* error;  // null: loads
  } cases[] = {
      {"short", {'P', 'S', 'X'}, {}, "short header"},
      {"short24", [] { auto b = file_bytes(false, 1, 8, 3, kThree); b.resize(20); return b; }(), {}, "short header"},
      {"magic", [] { auto b = file_bytes(false, 1, 8, 3, kThree); b[6] = '9'; return b; }(), {}, "header identity"},
      {"version", file_bytes(false, 2, 8, 3, kThree), {}, "header identity"},
      {"size", file_bytes(false, 1, 12, 3, kThree), {}, "header identity"},
      {"count0", file_bytes(false, 1, 8, 0, {}), {}, "frame count"},
      {"count_big", file_bytes(false, 1, 8, 1000001, {}), {}, "frame count"},
      {"gap", file_bytes(false, 1, 8, 3, gap), {}, "record sequence/reserved"},
      {"short_record", file_bytes(false, 1, 8, 4, kThree), {}, "short record"},
      {"trailing", trailing, {}, "trailing bytes/read error"},
      {"clock", file_bytes(false, 1, 8, 3, kThree), {{{"PSX_INPUT_UPDATE_CLOCK", "1"}}, {}},
       "accepted-update audit has no accept step"},
      {"ds_clock", file_bytes(true, 2, 12, 1, press), {{{"PSX_INPUT_UPDATE_CLOCK", "1"}}, {}},
       "DualShock does not admit input retiming"},
      {"ds_press", file_bytes(true, 2, 12, 1, press), {}, "physical Analog press is not qualified"},
      {"ds_press_model", file_bytes(true, 2, 12, 1, press), {{{"PSX_INPUT_ROUTE_MODE_MODEL", "octoshock-2.4.2"}}, {}},
       nullptr},
      {"hist_18", file_bytes(false, 1, 8, 3, kThree), {{{"PSX_INPUT_HISTOGRAM_RANGE", "10,18"}}, {}}, ""},
      {"hist_17", file_bytes(false, 1, 8, 3, kThree), {{{"PSX_INPUT_HISTOGRAM_RANGE", "10,17"}}, {}}, nullptr},
  };
  for (const auto& c : cases) {
    const std::string path = write_fixture(c.name, c.bytes);
    const auto r = tv_run_in_child(c.env, [&path] { return preload_in_child(path); });
    ASSERT_TRUE(r.exited) << c.name;
    if (!c.error) {
      EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
      EXPECT_NE(r.out.find("input_route_preloaded: start_frame=0"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.err;
      const std::string expected = *c.error ? "input route rejected: " + std::string(c.error) + "\n" : "";
      EXPECT_EQ(r.err, expected) << c.name;
    }
    std::remove(path.c_str());
  }
}

TEST(DebugPreload, PlaysTheFileFromFrameZero) {
  const std::string path = write_fixture("play", file_bytes(false, 1, 8, 3, kThree));
  const auto r = tv_run_in_child({}, [&path]() -> int {
    fresh_machine();
    if (debug_server_preload_input_route(path.c_str()) != 1) return 10;
    if (debug_server_preload_input_route(path.c_str()) != 0) return 11;  // a route exists
    std::vector<int> words;
    for (int i = 0; i < 4; ++i) words.push_back(debug_server_get_input_override()), ++s_frame_count;
    if (words != std::vector<int>{0xFFBF, 0xFFBF, 0xFFFF, 0xFFFF}) return 12;
    if (debug_server_input_route_consumed() != 4) return 13;
    if (debug_server_get_input_override_port2() != -1) return 14;
    return 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("input_route_preloaded: start_frame=0 frames=3 steps=2\n"), std::string::npos) << r.out;
  // After the first frame nothing is read: not even a missing file is noticed.
  const auto late = tv_run_in_child({}, []() -> int {
    s_frame_count = 1;
    return debug_server_preload_input_route("/nonexistent/route.bin");
  });
  EXPECT_EQ(late.exit_code, 0);
  EXPECT_EQ(late.err, "");
  std::remove(path.c_str());
}

}  // namespace
