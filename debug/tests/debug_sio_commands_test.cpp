// Serial port and memory-card trace commands over real loopback sockets, after real pad and card
// exchanges through the port's registers.
#include <string>
#include <vector>

#include "debug/tests/debug_command_fixture.h"
#include "diag/event_ring.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "input/tests/sio_test_support.h"

namespace {

// Scripted byte exchanges go through the serial port inside on_emulator, and the trace commands
// are then asked over the socket and their JSON replies checked. Every test begins with
// sio_test_reset, so the expected counts depend only on what that test sent. The card test also
// mounts a card from a temporary folder, and the teardown takes the card slots back to null paths.
// Most checks concern limits: how a window is cut, what a filter drops and which bad argument is
// reported first.
class DebugSioCommands : public DebugCommands {
 protected:
  // This runs after the test body, when a local SioTempDir is already gone. The slots are set to
  // null paths before the base teardown, while on_emulator can still be used.
  void TearDown() override {
    on_emulator([] { memcard_init_slots(nullptr, nullptr); });
    DebugCommands::TearDown();
  }
  // A card read of sector `sector`: 0x81 'R', the sector, then bytes to clock the answer out.
  static std::vector<uint8_t> read_command(uint16_t sector) {
    std::vector<uint8_t> bytes = {0x81, 'R', 0x00, static_cast<uint8_t>(sector >> 8), static_cast<uint8_t>(sector)};
    // A whole sector read takes 140 bytes: 10 of addressing and acknowledgement, 128 of data, a
    // checksum and an end byte. The zeros only keep the clock running.
    bytes.resize(140, 0x00);
    return bytes;
  }
};

TEST_F(DebugSioCommands, EmptyPortAnswersEmptyLists) {
  on_emulator([] { sio_test_reset(); });
  json r = ask_joined(R"({"cmd":"sio_trace"})");
  EXPECT_EQ(r["total"], 0);
  EXPECT_EQ(r["count"], 0);
  EXPECT_TRUE(r["entries"].empty());
  r = ask_joined(R"({"cmd":"sio_burst_stats"})");
  EXPECT_EQ(r["calls"], 0);
  EXPECT_EQ(r["last_break_reason"], "n/a");
  r = ask_joined(R"({"cmd":"pace_state"})");
  EXPECT_EQ(r["sio_model"], "cycle_paced");
  EXPECT_EQ(r["bus_owner"], "none");
  r = ask_joined(R"({"cmd":"sio_arm_audit"})");
  for (const char* device : {"card", "pad", "none"}) EXPECT_TRUE(r["by_device"].contains(device)) << device;

  expect_errors({{R"({"cmd":"sio_trace_window"})", "missing seq"},
                 {R"({"cmd":"sio_irq_window"})", "missing byte_seq"},
                 {R"({"cmd":"sio_ctrl_reg_window","byte_seq":-2})", "missing byte_seq"},
                 {R"({"cmd":"sio_pc_window"})", "missing byte_seq"}});
  // Traces this program does not keep keep their shapes.
  for (const char* cmd : {"chain_trace", "sio_pc_trace", "sio_ctrl_reg_trace"}) {
    r = ask_joined(std::string(R"({"cmd":")") + cmd + "\"}");
    EXPECT_EQ(r["total"], 0) << cmd;
    EXPECT_TRUE(r["entries"].empty()) << cmd;
  }
  // With byte_seq present the request passes the argument check that failed above, and the answer
  // is a count of zero, not an error.
  r = ask(R"({"cmd":"sio_pc_window","byte_seq":3})");
  EXPECT_EQ(r["emitted"], 0);
  EXPECT_EQ(ask(R"({"cmd":"sio_ctrl_reg_clear"})")["ok"], true);
  r = ask(R"({"cmd":"card_mgr_trace","before":0})");
  EXPECT_TRUE(r["entries"].empty());
  EXPECT_FALSE(r.contains("emitted"));
  // The count of 70000 is cut to 65536. Giving an address bound is what sets "filtered" to 1; the
  // plain request below reports 0.
  r = ask(R"({"cmd":"card_trace_dump","count":70000,"addr_lo":"0x100"})");
  EXPECT_EQ(r["count"], 65536);
  EXPECT_EQ(r["filtered"], 1);
  EXPECT_EQ(ask(R"({"cmd":"card_trace_dump"})")["filtered"], 0);
}

TEST_F(DebugSioCommands, PadBytesAndInterruptsWithWindows) {
  on_emulator([] {
    sio_test_reset();
    // Pad address, poll command and three filler bytes: five bytes sent, so five trace records are
    // expected.
    sio_test_exchange(0, {0x01, 0x42, 0x00, 0x00, 0x00});
  });
  json r = ask_joined(R"({"cmd":"sio_trace","count":100})");
  ASSERT_EQ(r["count"], 5);
  ASSERT_EQ(r["entries"].size(), 5u);
  EXPECT_EQ(r["entries"][0]["tx"], "0x01");
  EXPECT_EQ(r["entries"][1]["tx"], "0x42");
  EXPECT_EQ(r["entries"][1]["rx"], "0x41");  // a digital pad's id
  // The first sequence number is taken from the reply, so the window request below does not assume
  // where numbering starts.
  const unsigned first = r["entries"][0]["seq"];

  // A window past the newest record stops at it; one from before the oldest starts at the oldest.
  r = ask_joined(R"({"cmd":"sio_trace_window","seq":1000,"before":2000})");
  EXPECT_EQ(r["emitted"], 5);
  // Nothing precedes the first record, so "before" adds none and "after" adds one: records first
  // and first + 1, two in all.
  r = ask_joined(std::string(R"({"cmd":"sio_trace_window","before":8,"after":1,"seq":)") + std::to_string(first) + "}");
  EXPECT_EQ(r["emitted"], 2);
  EXPECT_EQ(r["entries"][0]["seq"], first);

  // Pad bytes raise pad interrupts: a card filter keeps none of the window.
  r = ask_joined(R"({"cmd":"sio_irq_dump","count":100})");
  ASSERT_GT(r["shown"].get<int>(), 0);
  EXPECT_EQ(r["entries"][0]["src"], "pad");
  const int shown = r["shown"];
  // "shown" counts the window before the source filter and "emitted" what passes it, so a filter
  // that matches nothing leaves "shown" unchanged.
  r = ask_joined(R"({"cmd":"sio_irq_dump","count":100,"src":1})");
  EXPECT_EQ(r["shown"], shown);
  EXPECT_EQ(r["emitted"], 0);
  // The span of 100000 after byte 0 is wide enough to take in all the interrupts of five bytes;
  // source 2, asked next, keeps them all.
  r = ask_joined(R"({"cmd":"sio_irq_window","byte_seq":0,"after":100000})");
  EXPECT_EQ(r["emitted"], shown);
  EXPECT_EQ(ask_joined(R"({"cmd":"sio_irq_window","byte_seq":0,"after":100000,"src":2})")["emitted"], shown);
}

TEST_F(DebugSioCommands, CardTransactionsImageAndReads) {
  SioTempDir dir;
  on_emulator([&] {
    sio_test_reset();
    memcard_init(dir.path.c_str());
    sio_test_exchange(0, read_command(0));
  });

  json r = ask_joined(R"({"cmd":"card_txn_dump"})");
  ASSERT_GE(r["entries"].size(), 1u);
  // This reference points into r, so its last use must come before r is assigned again.
  const json& t = r["entries"].back();
  EXPECT_EQ(t["slot"], 0);
  EXPECT_EQ(t["cmd"], "0x52");
  EXPECT_EQ(t["end_reason"], "success");
  EXPECT_EQ(t["live"], false);
  EXPECT_EQ(t["tx"].size(), t["bytes"].get<size_t>());
  // Ten lead bytes come before the sector data, so index 10 is the first data byte of sector 0.
  EXPECT_EQ(t["rx"][10], "0x4D");  // 'M' of the card header
  EXPECT_EQ(r["emitted"], r["entries"].size());
  EXPECT_TRUE(ask_joined(R"({"cmd":"card_txn_dump","slot":1})")["entries"].empty());

  r = ask_joined(R"({"cmd":"card_handoff","count":1000})");
  EXPECT_LE(r["entries"].size(), 256u);
  EXPECT_EQ(r["count"], r["entries"].size());

  // Checks in order: the slot first, then the offset, then the length.
  expect_errors({{R"({"cmd":"card_buffer_dump","slot":2,"offset":-1})", "bad slot"},
                 {R"({"cmd":"card_buffer_dump","offset":131073})", "bad offset"},
                 {R"({"cmd":"card_buffer_dump","offset":-1})", "bad offset"},
                 {R"({"cmd":"card_buffer_dump","len":0})", "bad len"},
                 {R"({"cmd":"card_buffer_dump","offset":131072,"len":16})", "slot empty or read failed"}});
  // Offset and slot are left out, and the reply is the start of the card in slot 0: 'M' and 'C' as
  // lowercase hex.
  r = ask(R"({"cmd":"card_buffer_dump","len":2})");
  EXPECT_EQ(r["hex"], "4d43");
  // The card image is 131072 bytes, so from offset 131070 only 2 of the 300 bytes asked for
  // remain. Offset 131072 itself passes the offset check above and fails at the read.
  r = ask(R"({"cmd":"card_buffer_dump","offset":131070,"len":300})");
  EXPECT_EQ(r["len"], 2);

  r = ask(R"({"cmd":"card_read_summary"})");
  EXPECT_EQ(r["cap"], 32);
  ASSERT_GE(r["entries"].size(), 1u);
  EXPECT_EQ(r["entries"].back()["sector"], 0);
  // This command prints uppercase hex, unlike card_buffer_dump, so the same two bytes read 4D43
  // here.
  EXPECT_EQ(r["entries"].back()["data_peek"].get<std::string>().substr(0, 4), "4D43");
  EXPECT_EQ(ask(R"({"cmd":"card_read_summary_reset"})")["ok"], true);
  EXPECT_TRUE(ask(R"({"cmd":"card_read_summary"})")["entries"].empty());

  r = ask(R"({"cmd":"card_data_writes","count":0})");
  EXPECT_EQ(r["ok"], true);
  EXPECT_LE(r["count"].get<int>(), 1);
  EXPECT_EQ(ask(R"({"cmd":"card_data_writes_reset"})")["ok"], true);
  EXPECT_EQ(ask(R"({"cmd":"card_data_writes"})")["count"], 0);
}

}  // namespace
