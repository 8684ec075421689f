// GPU, GTE and movie decoder commands over real loopback sockets, after commands sent to the real
// GPU and movie decoder through their ports.
#include <string>

#include "debug/tests/debug_command_fixture.h"
#include "media/mdec.h"
#include "testing/json_check.h"

namespace {

constexpr uint32_t kGp0 = 0x1F801810, kGpuRead = 0x1F801810, kMdecControl = 0x1F801824;

class DebugGpuCommands : public DebugCommands {
 protected:
  static void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) psx_write_word(kGp0, w);
  }
};

TEST_F(DebugGpuCommands, OpcodeCountsAndTransferHistories) {
  // Counts run for the whole process: compare before and after.
  json r = ask(R"({"cmd":"gpu_opcodes"})");
  EXPECT_TRUE(r["opcodes"].is_object());
  const json before = r["opcodes"];
  const auto count = [](const json& opcodes, const char* op) { return opcodes.value(op, 0); };

  on_emulator([] {
    gp0({0x02112233, 0x00100010, 0x00100010});                        // fill
    gp0({0xA0000000, 0x00200040, 0x00010002, 0x7FFF001F});              // upload 2 x 1 at (64, 32)
    gp0({0xC0000000, 0x00200040, 0x00010002});                          // read it back
    (void)psx_read_word(kGpuRead);
  });
  r = ask(R"({"cmd":"gpu_opcodes"})");
  for (const char* op : {"0x02", "0xA0", "0xC0"}) EXPECT_EQ(count(r["opcodes"], op), count(before, op) + 1) << op;
  for (const auto& [op, n] : r["opcodes"].items()) EXPECT_GT(n.get<int>(), 0) << op;

  r = ask(R"({"cmd":"a0_history"})");
  ASSERT_GE(r["count"].get<int>(), 1);
  const json& up = r["uploads"].back();
  EXPECT_EQ(up["x"], 64);
  EXPECT_EQ(up["y"], 32);
  EXPECT_EQ(up["w"], 2);
  EXPECT_EQ(up["h"], 1);
  EXPECT_EQ(up["stk"].size(), 10u);

  r = ask(R"({"cmd":"c0_history"})");
  ASSERT_GE(r["count"].get<int>(), 1);
  EXPECT_GE(r["total"].get<uint64_t>(), 1u);
  EXPECT_EQ(r["reads"].back()["x"], 64);
  EXPECT_EQ(r["reads"].back()["w"], 2);
}

TEST_F(DebugGpuCommands, QuadCaptureIsTakenOnce) {
  on_emulator([] {
    gpu_init();
    gp0({0xE3000000, 0xE407FFFF});  // drawing area: all of VRAM
  });
  EXPECT_EQ(ask(R"({"cmd":"capture_quads"})")["ok"], true);
  const auto quad = [](uint32_t colour) {
    gp0({0x38000000 | colour, 0x00100010, colour, 0x00100030, colour, 0x00300010, colour, 0x00300030});
  };
  on_emulator([&] { quad(0x0000FF); });
  json first = ask(R"({"cmd":"get_quads"})");
  ASSERT_EQ(first["count"], 1);
  EXPECT_EQ(first["quads"][0]["v"], json({16, 16, 48, 16, 16, 48, 48, 48}));
  EXPECT_EQ(first["quads"][0]["c"][0], "0x0000FF");
  // Taking it disarmed the capture: a later quad is not added.
  on_emulator([&] { quad(0x00FF00); });
  EXPECT_EQ(ask(R"({"cmd":"get_quads"})")["quads"], first["quads"]);
}

// A full ring asked for everything: the reply stops at what one reply may hold instead of being
// dropped whole.
TEST_F(DebugGpuCommands, FullGp1RingListsWhatOneReplyHolds) {
  uint64_t n = 0;
  on_emulator([&] {
    DebugRing& ring = g_debug_rings[kRingGp1];
    n = ring.entries;
    for (uint64_t q = 0; q < n; ++q) {
      DebugGp1Entry& e = *debug_ring_entry<DebugGp1Entry>(kRingGp1, q);
      e = DebugGp1Entry{};
      e.seq = q;
      e.val = 0x08000001;
    }
    ring.seq = n;
  });
  // Tens of megabytes, listed and sent at whatever pace a loaded machine allows.
  std::string reply;
  ASSERT_TRUE(debug_client_request(port_, R"({"cmd":"gp1_dump","count":524288})", kFaultOnlyMs, &reply));
  ASSERT_FALSE(reply.empty());
  EXPECT_LE(reply.size(), kDebugReplyCap);
  // Tens of megabytes: checked as valid JSON without building it, then read with the list left out.
  ASSERT_TRUE(tv_json_accept(reply));
  const size_t list = reply.find("\"entries\":[");
  const size_t list_end = reply.rfind(']');
  ASSERT_NE(list, std::string::npos);
  const json r = json::parse(reply.substr(0, list) + "\"entries\":[]" + reply.substr(list_end + 1));
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(r["total"], n);
  const uint64_t emitted = r["emitted"];
  EXPECT_GT(emitted, 0u);
  uint64_t listed = 0;
  for (size_t at = reply.find("{\"seq\":", list); at < list_end; at = reply.find("{\"seq\":", at + 1)) ++listed;
  EXPECT_EQ(listed, emitted);
  const std::string first = "\"entries\":[{\"seq\":0,";
  EXPECT_EQ(reply.compare(list, first.size(), first), 0);
  on_emulator([] { g_debug_rings[kRingGp1].seq = 0; });
}

TEST_F(DebugGpuCommands, EmptyRingsAndRefusals) {
  json r = ask(R"({"cmd":"gp1_dump","frame_lo":10,"frame_hi":5})");
  EXPECT_EQ(r["ok"], true);
  EXPECT_TRUE(r["entries"].empty());
  EXPECT_EQ(r["emitted"], 0);
  r = ask(R"({"cmd":"gpu_ring_stats"})");
  EXPECT_EQ(r["total"], 0u);
  EXPECT_EQ(r["max_words"], 12);
  expect_errors({{R"({"cmd":"gpu_frame_dump"})", "missing frame"}});
  r = ask(R"({"cmd":"gpu_frame_dump","frame":5})");
  EXPECT_EQ(r["count"], 0);
  EXPECT_TRUE(r["entries"].empty());
  for (const char* cmd : {"gte_ring_dump", "gte_intpl_dump", "gte_latch_dump", "gte_frame_stats"}) {
    r = ask(std::string(R"({"cmd":")") + cmd + R"(","offset":-4})");
    EXPECT_EQ(r["ok"], true) << cmd;
    EXPECT_EQ(r["emitted"], 0) << cmd;
  }
  EXPECT_EQ(ask(R"({"cmd":"gte_intpl_dump","offset":-4})")["offset"], 0);

  on_emulator([this] {
    cpu_.gte_ctrl[31] = 0x80000000u;
    cpu_.gte_data[0] = 0x00100020u;
  });
  r = ask(R"({"cmd":"gte_state"})");
  ASSERT_EQ(r["gte_ctrl"].size(), 32u);
  EXPECT_EQ(r["gte_ctrl"][31], "0x80000000");
  EXPECT_EQ(r["gte_data"][0], "0x00100020");
  on_emulator([] { debug_server_set_cpu(nullptr); });
  expect_errors({{R"({"cmd":"gte_state"})", "no cpu"}});
  on_emulator([this] { debug_server_set_cpu(&cpu_); });

  r = ask(R"({"cmd":"fmv_state"})");
  EXPECT_EQ(r["config_path"], "(null)");
  EXPECT_EQ(r["pad1"].get<std::string>().size(), 6u);
}

TEST_F(DebugGpuCommands, MovieDecoderTraceWindow) {
  on_emulator([] {
    mdec_init();
    mdec_debug_clear();
    for (int i = 0; i < 10000 && mdec_debug_get_event_total() < 10000; ++i) psx_write_word(kMdecControl, 0x60000000);
  });
  json r = ask(R"({"cmd":"mdec_state"})");
  const uint64_t total = r["trace_total"];
  ASSERT_GE(total, 10000u);
  // The default window is the newest 256; a seq_lo below the oldest held starts at the oldest.
  r = ask(R"({"cmd":"mdec_trace"})");
  EXPECT_EQ(r["seq_lo"], total - 256);
  EXPECT_EQ(r["emitted"], 256);
  EXPECT_EQ(r["entries"][0]["seq"], total - 256);
  EXPECT_EQ(r["entries"][0]["kind"], "ctrl_write");
  r = ask(R"({"cmd":"mdec_trace","seq_lo":"0","count":4096})");
  EXPECT_EQ(r["oldest"], total - 4096);
  EXPECT_EQ(r["seq_lo"], total - 4096);
  EXPECT_EQ(r["entries"][0]["seq"], total - 4096);
  r = ask(R"({"cmd":"mdec_trace","seq_lo":"0x10","seq_hi":"99999999"})");
  EXPECT_EQ(r["seq_hi"], total);
  EXPECT_EQ(ask(R"({"cmd":"mdec_trace_clear"})")["ok"], true);
  EXPECT_EQ(ask(R"({"cmd":"mdec_trace"})")["emitted"], 0);
}

}  // namespace
