// Profiling and sampling commands over real loopback sockets, reading the real phase sampler
// tables, guest cycle profile, host spans and frame stamps.
#include <ctime>
#include <fstream>
#include <string>

#include "debug/phase_sampler.h"
#include "debug/tests/debug_command_fixture.h"
#include "diag/frame_diagnostics.h"
#include "diag/host_spans.h"
#include "testing/temp_dir.h"

namespace {

class DebugProfileCommands : public DebugCommands {};

TEST_F(DebugProfileCommands, PingWithoutQuotesReachesTheHandler) {
  // The bare word makes this line invalid JSON, so a strict parser would reject it. The id after
  // it must still be found and echoed.
  const json r = ask(R"({"cmd":ping,"id":4})");
  EXPECT_EQ(r["id"], 4);
  EXPECT_EQ(r["ok"], true);
  for (const char* key : {"frame", "dispatch_miss_total", "dispatch_miss_unique", "segment_miss_total"})
    EXPECT_TRUE(r.contains(key)) << key;
}

TEST_F(DebugProfileCommands, PhaseProfileWindowAndHotTables) {
  struct Case {
    const char* request;
    int window;
  };
  // The window is clamped, not refused: 0 becomes 1 and 100 becomes 62. Leaving it out gives 10.
  for (const Case& c : {Case{R"({"cmd":"phase_profile","window":0})", 1}, Case{R"({"cmd":"phase_profile","window":100})", 62},
                        Case{R"({"cmd":"phase_profile"})", 10}})
    EXPECT_EQ(ask(c.request)["window_s"], c.window) << c.request;

  // Samples of the last second: the current, incomplete second is never counted, and a window of two
  // still covers it should the clock pass a second before the request.
  on_emulator([] {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // With the clock at 500 seconds, the four ticks are stamped 499000 to 499003 ms, all inside
    // second 499, which is already complete.
    const uint64_t last_second_ms = (static_cast<uint64_t>(now.tv_sec) - 1) * 1000;
    for (int i = 0; i < 4; ++i) phase_sampler_tick(last_second_ms + static_cast<uint64_t>(i), 1, 0, 0, 0);
  });
  json r = ask(R"({"cmd":"phase_profile","window":2})");
  // A lower bound, since other samples may fall in the same window.
  EXPECT_GE(r["samples"].get<int>(), 4);
  // The five shares split the samples between them, so they must add up to one; the tolerance
  // allows for rounding in the printed numbers.
  EXPECT_NEAR(r["interp_share"].get<double>() + r["native_share"].get<double>() + r["static_share"].get<double>() +
                  r["gpu_share"].get<double>() + r["other_share"].get<double>(),
              1.0, 0.001);

  on_emulator([] {
    // Three counts against one make the first address the clear winner when only the top entry is
    // asked for. The linked_hot table is the one the command calls "static".
    for (int i = 0; i < 3; ++i) phase_hot_count(&g_phase_sampler.linked_hot, 0x80010000);
    phase_hot_count(&g_phase_sampler.linked_hot, 0x80020000);
  });
  r = ask(R"({"cmd":"phase_hot","set":"static","top":1})");
  EXPECT_EQ(r["set"], "static");
  ASSERT_EQ(r["top"].size(), 1u);
  EXPECT_EQ(r["top"][0]["addr"], "0x80010000");
  EXPECT_GE(r["top"][0]["samples"].get<int>(), 3);
  // An unknown set name falls back to "native" instead of producing an error.
  EXPECT_EQ(ask(R"({"cmd":"phase_hot","set":"xyz"})")["set"], "native");
}

TEST_F(DebugProfileCommands, GuestCycleProfileForms) {
  // The plain form reports only the state of the ring. A key adds the ranked list, and a path
  // writes the records out and adds the row count.
  json r = ask(R"({"cmd":"gcp_ring"})");
  EXPECT_EQ(r["ok"], true);
  EXPECT_TRUE(r.contains("capacity"));
  EXPECT_FALSE(r.contains("rows"));
  r = ask(R"({"cmd":"gcp_ring","key":"fn"})");
  EXPECT_TRUE(r["top"].is_array());
  EXPECT_EQ(r["key"], "fn");

  TvTempDir dir;
  // Paths in requests are resolved against this folder, so it must be set before any request that
  // names one.
  on_emulator([&] { debug_server_set_output_dir(dir.str().c_str()); });
  expect_errors({{R"({"cmd":"gcp_ring","path":"../x.csv"})", "path outside the debug output folder"}});
  std::filesystem::create_directories(dir.path() / "folder");
  expect_errors({{R"({"cmd":"gcp_ring","path":"folder"})", "path names a folder"}});
  // One CSV row per record in range, after the header.
  r = ask(R"({"cmd":"gcp_ring","path":"out/profile.csv"})");
  // The test never creates "out", so opening this file also depends on the command having made the
  // parent folder.
  std::ifstream csv(dir.path() / "out" / "profile.csv");
  int lines = 0;
  for (std::string line; std::getline(csv, line);) ++lines;
  // If the file could not be opened, lines would be 0 and the expected row count -1, so a missing
  // file fails here too.
  EXPECT_EQ(r["rows"], lines - 1);
  // The setting is process-wide and would outlive dir, so it is cleared before the test returns.
  on_emulator([] { debug_server_set_output_dir(nullptr); });
}

TEST_F(DebugProfileCommands, HostRingsAndFixedReplies) {
  json r = ask(R"({"cmd":"host_profile"})");
  EXPECT_EQ(r["supported"], 0);
  EXPECT_EQ(r["samples"], 0);
  EXPECT_TRUE(r["top"].empty());
  EXPECT_TRUE(r["modules"].empty());

  on_emulator([] {
    // The duration 250 and the last argument 7 are looked for below at positions 3 and 6 of the
    // span's array.
    host_span_record(1, host_clock_us(), 250, 7);
    for (uint32_t f = 0; f < 3; ++f) host_frame_stamp(100 + f, 5, 6);
  });
  // Events run oldest to newest, so the span just recorded is the last one however many came
  // before it.
  r = ask(R"({"cmd":"host_span_ring","n":1000000})");
  ASSERT_FALSE(r["events"].empty());
  const json& span = r["events"].back();
  EXPECT_EQ(span.size(), 7u);
  EXPECT_EQ(span[3], 250);
  EXPECT_EQ(span[6], 7);

  // A start older than the oldest kept stamp starts at the oldest and says so.
  r = ask(R"({"cmd":"frame_wall_ring","from":0,"n":2})");
  EXPECT_EQ(r["from"], r["oldest"]);
  EXPECT_EQ(r["stride"], 6);
  // Stamps are flattened into one array: two stamps of six numbers give 12.
  EXPECT_EQ(r["f"].size(), 12u);
  const uint64_t total = r["total"];
  // Positions count stamps since the start, so total - 1 is the newest. Only that stamp is left to
  // return, and its frame is 102, the last of 100, 101 and 102.
  r = ask(std::string(R"({"cmd":"frame_wall_ring","from":)") + std::to_string(total - 1) + "}");
  ASSERT_EQ(r["f"].size(), 6u);
  EXPECT_EQ(r["f"][0], 102);

  r = ask(R"({"cmd":"starv_ring"})");
  EXPECT_EQ(r["total"], 0);
  EXPECT_EQ(r["returned"], 0);
  // A count of zero still gets a full reply with the capacity and an array.
  r = ask(R"({"cmd":"host_launch_timings","count":0})");
  EXPECT_EQ(r["capacity"], 256);
  EXPECT_TRUE(r["entries"].is_array());
  EXPECT_TRUE(ask(R"({"cmd":"stack_profile"})")["sp"].is_object());
  EXPECT_TRUE(ask(R"({"cmd":"latency","raw":1})")["summary"].is_object());
  EXPECT_TRUE(ask(R"({"cmd":"vk_perf"})")["vk_perf"].is_array());
  EXPECT_EQ(ask(R"({"cmd":"perf"})")["ok"], true);
}

}  // namespace
