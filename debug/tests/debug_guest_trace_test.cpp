// The traces of guest execution filled by the machine itself: RAM and I/O accesses through the bus,
// function entries through the dispatch hook and returns, thread events through the thread code. Each records
// only once a client asked for it.
#include <string>

#include "debug/tests/debug_command_fixture.h"
#include "diag/guest_trace.h"
#include "runtime/core/dispatch_hooks.h"
#include "runtime/core/psx_threads.h"
#include "runtime/exec/fntrace.h"

namespace {

class DebugGuestTrace : public DebugCommands {
 protected:
  void SetUp() override {
    DebugCommands::SetUp();
    cpu_.read_word = psx_read_word;
    cpu_.write_word = psx_write_word;
    cpu_.read_half = psx_read_half;
    cpu_.write_half = psx_write_half;
    cpu_.read_byte = psx_read_byte;
    cpu_.write_byte = psx_write_byte;
  }
};

TEST_F(DebugGuestTrace, NothingIsReportedUntilAClientAsks) {
  on_emulator([this] {
    EXPECT_EQ(g_guest_trace_on, 0u);
    EXPECT_FALSE(psx_dispatch_hook_up(kDispatchHookTrace));
    psx_write_word(0x80010000u, 7);
    psx_write_word(0x1F801814u, 0x08000001u);
    fntrace_record(&cpu_, 0x80020000u);
    psx_save_context_to_tcb(&cpu_, 0x8000E000u, 0x80030000u);
    for (DebugRingId id : {kRingWrite, kRingAllWrites, kRingMmioWrite, kRingGp1, kRingThread, kRingSavedRegs})
      EXPECT_EQ(g_debug_rings[id].seq, 0u) << g_debug_rings[id].name;
    EXPECT_EQ(g_debug_fn_trace.entry_seq, 0u);
  });
  ask(R"({"cmd":"wtrace_stats"})");
  ask(R"({"cmd":"fn_filter","lo":"0x80000000"})");
  debug_server_shutdown();
  EXPECT_EQ(g_guest_trace_on, 0u);  // a stopped server takes every report back
  EXPECT_FALSE(psx_dispatch_hook_up(kDispatchHookTrace));
}

// The main trace keeps the client's range; the boot and transition traces the start-up range
// 0x79EB0..0x79EC0 (values that change, for the transitions); the all-writes ring every write.
TEST_F(DebugGuestTrace, BusWritesFillTheWriteTraces) {
  ask(R"({"cmd":"wtrace_range","lo":"0x80010000","hi":"0x80010100"})");
  on_emulator([] {
    psx_write_word(0x80010010u, 0x1234u);
    psx_write_half(0x80010010u, 0x1234u);  // the same bytes again
    psx_write_byte(0x80020000u, 0x55u);    // outside every range
    psx_write_word(0x80079EB4u, 9u);
    psx_write_word(0x80079EB4u, 9u);  // no change: no transition
  });
  json r = ask(R"({"cmd":"wtrace_dump"})");
  ASSERT_EQ(r["total"], 2);
  EXPECT_EQ(r["entries"][0]["addr"], "0x00010010");
  EXPECT_EQ(r["entries"][0]["old"], "0x00000000");
  EXPECT_EQ(r["entries"][0]["new"], "0x00001234");
  EXPECT_EQ(r["entries"][0]["w"], 4);
  EXPECT_EQ(r["entries"][1]["w"], 2);
  EXPECT_EQ(ask(R"({"cmd":"wtrace_all_stats"})")["total"], 5);
  EXPECT_EQ(ask(R"({"cmd":"wtrace_boot_stats"})")["total"], 2);
  r = ask(R"({"cmd":"wtrace_trans_dump"})");
  ASSERT_EQ(r["total"], 1);
  EXPECT_EQ(r["entries"][0]["addr"], "0x00079EB4");
  EXPECT_EQ(r["entries"][0]["new"], "0x00000009");
}

TEST_F(DebugGuestTrace, IoAccessesFillTheIoTraces) {
  ask(R"({"cmd":"mmio_clear"})");
  ask(R"({"cmd":"gp1_dump"})");
  ask(R"({"cmd":"rtrace_clear"})");
  on_emulator([] {
    psx_write_word(0x1F801074u, 0x5u);         // I_MASK
    psx_write_word(0x1F801814u, 0x03000001u);  // GP1: display off
    psx_write_word(0x1F801814u, 0x03000000u);  // and on
    psx_read_word(0x1F801070u);                // I_STAT, inside a start-up read range
    psx_read_word(0x1F801110u);                // a timer, outside them
  });
  json r = ask(R"({"cmd":"mmio_dump"})");
  ASSERT_EQ(r["total"], 3);
  EXPECT_EQ(r["entries"][0]["addr"], "0x1F801074");
  EXPECT_EQ(r["entries"][0]["val"], "0x00000005");
  r = ask(R"({"cmd":"gp1_dump"})");
  ASSERT_EQ(r["total"], 2);
  EXPECT_EQ(r["entries"][0]["val"], "0x03000001");
  EXPECT_EQ(r["entries"][1]["seq"], 1);
  EXPECT_EQ(r["entries"][1]["val"], "0x03000000");
  r = ask(R"({"cmd":"rtrace_dump"})");
  ASSERT_EQ(r["total"], 1);
  EXPECT_EQ(r["entries"][0]["addr"], "0x1F801070");
}

TEST_F(DebugGuestTrace, FunctionEntriesFeedTheFunctionTraceHistogramProbeAndFocus) {
  ask(R"({"cmd":"fn_filter","lo":"0x80020000","hi":"0x80030000"})");
  ask(R"({"cmd":"pc_probe_arm","pcs":"0x80020100"})");
  ask(R"({"cmd":"call_focus_stats"})");
  on_emulator([this] {
    cpu_.gpr[29] = 0x801FFF00u;
    cpu_.gpr[4] = 0x80040000u;
    for (uint32_t target : {0x80020000u, 0x80020100u, 0x80020100u, 0x80050000u}) fntrace_record(&cpu_, target);
  });
  json r = ask(R"({"cmd":"fn_entry_tail"})");
  ASSERT_EQ(r["total"], 3);  // the fourth lies outside the filter
  EXPECT_EQ(r["entries"][1]["func"], "0x80020100");
  EXPECT_EQ(r["entries"][1]["a0"], "0x80040000");
  r = ask(R"({"cmd":"freeze_check"})");
  ASSERT_FALSE(r["hist"].empty());
  EXPECT_EQ(r["hist"][0]["func"], "0x80020100");
  EXPECT_EQ(r["hist"][0]["count"], 2);
  EXPECT_EQ(ask_joined(R"({"cmd":"pc_probe_dump"})")["slots"][0]["count"], 2);
  EXPECT_EQ(ask_joined(R"({"cmd":"probe_trace"})")["total"], 2);
  r = ask(R"({"cmd":"call_focus_dump"})");
  ASSERT_EQ(r["total"], 3);
  EXPECT_EQ(r["entries"][0]["obj"], "0x80040000");
}

TEST_F(DebugGuestTrace, ContextSavesAndRestoresFillTheThreadTraces) {
  constexpr uint32_t kTcb = 0x8000E000u;
  ask(R"({"cmd":"thread_trace_clear"})");
  on_emulator([this] {
    cpu_.gpr[16] = 0x11;
    psx_save_context_to_tcb(&cpu_, kTcb, 0x80030000u);
    cpu_.gpr[16] = 0x22;
    psx_save_context_to_tcb(&cpu_, kTcb, 0x80030008u);
    psx_restore_context_from_tcb(&cpu_, kTcb);
    guest_trace_restore(3, 0x80030008u, 2);
  });
  json r = ask(R"({"cmd":"thread_trace"})");
  ASSERT_EQ(r["total"], 3);
  EXPECT_EQ(r["entries"][0]["name"], "save");
  EXPECT_EQ(r["entries"][2]["name"], "restore");
  EXPECT_EQ(r["entries"][2]["saved_pc"], "0x80030008");
  EXPECT_EQ(r["entries"][2]["saved_s0"], "0x00000022");
  r = ask(R"({"cmd":"sreg_trace_dump"})");
  ASSERT_EQ(r["total"], 3);
  EXPECT_EQ(r["entries"][1]["s0"], "0x00000022");
  EXPECT_EQ(r["entries"][1]["prev_s0"], "0x00000011");
  r = ask(R"({"cmd":"restore_trace"})");
  ASSERT_EQ(r["total"], 1);
  EXPECT_EQ(r["entries"][0]["name"], "restore_resume");
}

// A -1 that stands for "none yet" is said in words, never as 4294967295.
TEST_F(DebugGuestTrace, GpuStateSaysNeverForFramesNotYetSeen) {
  const json ws = ask(R"({"cmd":"gpu_state"})")["ws"];
  const struct {
    const char* key;
    const char* word;
  } cases[] = {{"/last_tag_frame", "never"},
               {"/last_3d_frame", "never"},
               {"/last_world3d_frame", "never"},
               {"/last_ovh_frame", "never"},
               {"/auto_ui/ot_rank", "none"}};
  for (const auto& c : cases) EXPECT_EQ(ws[json::json_pointer(c.key)], c.word) << c.key;
}

// The kernel's event calls: a snapshot on the way in, one on the way back (a JR RA, or the dispatch
// of the address the call linked), and a call that never came back counted as unwound.
TEST_F(DebugGuestTrace, KernelEventCallsAreSnapshotOnTheWayInAndBack) {
  ask(R"({"cmd":"evcb_walk_stats"})");
  on_emulator([this] {
    cpu_.gpr[29] = 0x801FFF00u;
    cpu_.gpr[9] = 0x08;  // OpenEvent
    cpu_.gpr[31] = 0x80010008u;
    guest_trace_entry(&cpu_, 0xB0u, 0);
    cpu_.gpr[2] = 0xF1000001u;
    guest_trace_exit(&cpu_, 0x80010010u);  // a return elsewhere ends nothing
    guest_trace_exit(&cpu_, 0x80010008u);
    guest_trace_entry(&cpu_, 0xB0u, 0);
    guest_trace_entry(&cpu_, 0x80010008u, 0);
    guest_trace_entry(&cpu_, 0xB0u, 0);
    guest_trace_entry(&cpu_, 0xB0u, 0);
  });
  const json stats = ask(R"({"cmd":"evcb_walk_stats"})");
  EXPECT_EQ(stats["entry_count"], 4);
  EXPECT_EQ(stats["exit_count"], 2);
  EXPECT_EQ(stats["unwound_count"], 1);
  EXPECT_EQ(stats["pending_active"], 1);
  const json r = ask_joined(R"({"cmd":"evcb_walk_dump","count":8})");
  ASSERT_EQ(r["snapshots"].size(), 6u);
  std::string tags;
  for (const json& s : r["snapshots"]) tags += s["tag"].get<std::string>() + " ";
  EXPECT_EQ(tags, "entry exit entry exit entry entry ");
  EXPECT_EQ(r["snapshots"][1]["v0"], "0xF1000001");
}

}  // namespace
