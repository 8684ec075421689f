// Watch, write-trace, boot/all-writes/transition/call-focus, PC probe, cycle watch and I/O trace
// commands over real loopback sockets. Nothing in this program records into these rings yet, so the
// tests fill them the way a recorder would: entry n at slot n, the ring's sequence advanced.
#include <string>
#include <vector>

#include "debug/debug_commands.h"
#include "debug/tests/debug_command_fixture.h"

namespace {

using DebugWriteCommands = DebugCommands;

// Appends writes to the boot store and the main write trace.
void add_boot_writes(uint32_t address, const std::vector<uint32_t>& values) {
  // The two rings are indexed differently: the boot store is filled by its count, the main trace
  // by its sequence. Both sequences must start equal, because the copied entry carries the boot
  // ring's number and the main dump is checked against it.
  DebugRing& boot = g_debug_rings[kRingBootWrite];
  DebugRing& main = g_debug_rings[kRingWrite];
  for (uint32_t v : values) {
    DebugWriteTraceEntry e{};
    e.seq = boot.seq;
    e.addr = address;
    e.new_value = v;
    // A value of 5 gets pc 0x80010014 and a zero gets pc 0, so the pc filter cases have entries on
    // both sides.
    e.pc = v ? 0x80010000u + v * 4 : 0;
    e.frame = static_cast<uint32_t>(boot.seq);
    e.width = 4;
    *debug_ring_entry<DebugWriteTraceEntry>(kRingBootWrite, boot.count++) = e;
    ++boot.seq;
    *debug_ring_entry<DebugWriteTraceEntry>(kRingWrite, main.seq) = e;
    ++main.seq;
  }
}

TEST_F(DebugWriteCommands, WatchpointsFillEightSlots) {
  // The same address is armed each time and still takes a new slot, so duplicates are not merged.
  for (int i = 0; i < 8; ++i) {
    const json r = ask(R"({"cmd":"watch","addr":"0x80010000"})");
    EXPECT_EQ(r["slot"], i);
  }
  expect_errors({
      {R"({"cmd":"watch"})", "missing addr"},
      {R"({"cmd":"watch","addr":"0x80010000"})", "all watchpoint slots full (max 8)"},
      {R"({"cmd":"unwatch"})", "missing addr"},
      {R"({"cmd":"unwatch","addr":"0x80020000"})", "watchpoint not found"},
  });
  EXPECT_EQ(ask(R"({"cmd":"unwatch","addr":"80010000"})")["ok"], true);
  EXPECT_EQ(ask(R"({"cmd":"watch","addr":"0x80030000"})")["slot"], 0);  // the lowest free slot
}

TEST_F(DebugWriteCommands, WriteRangesHoldSixtyFour) {
  EXPECT_EQ(ask(R"({"cmd":"wtrace_disarm_all"})")["ok"], true);
  json r = ask(R"({"cmd":"wtrace_add","lo":"0x80010000","hi":"0xA0010010"})");
  EXPECT_EQ(r["lo"], "0x00010000");  // physical
  EXPECT_EQ(r["hi"], "0x00010010");
  for (int i = 1; i < 64; ++i) ask(R"({"cmd":"wtrace_arm","lo":"0x100","hi":"0x200"})");
  // Slots run from 0 to 63, so 64 is the first invalid one. A missing slot gets the same reply
  // instead of defaulting to 0.
  expect_errors({
      {R"({"cmd":"wtrace_add","lo":"0x1","hi":"0x2"})", "max ranges reached (64)"},
      {R"({"cmd":"wtrace_del","slot":64})", "invalid slot"},
      {R"({"cmd":"wtrace_del"})", "invalid slot"},
  });
  ask(R"({"cmd":"wtrace_disarm_all"})");
  expect_errors({{R"({"cmd":"wtrace_add","hi":"0x2"})", "missing lo"}, {R"({"cmd":"wtrace_add","lo":"0x2"})", "missing hi"}});
  for (const char* lo : {"0x10", "0x20", "0x30"})
    ask(std::string(R"({"cmd":"wtrace_add","lo":")") + lo + R"(","hi":"0x40"})");
  // Deleting closes the gap: 0x20 moves from slot 1 to 0 and 0x30 from 2 to 1. A slot number read
  // before a delete may name another range afterwards.
  EXPECT_EQ(ask(R"({"cmd":"wtrace_del","slot":0})")["ok"], true);
  r = ask(R"({"cmd":"wtrace_ranges"})");
  ASSERT_EQ(r["count"], 2);
  EXPECT_EQ(r["ranges"][0]["lo"], "0x00000020");
  EXPECT_EQ(r["ranges"][1]["slot"], 1);
  // Equal bounds are accepted and leave no range at all: the two remaining ones go and none is
  // added.
  EXPECT_EQ(ask(R"({"cmd":"wtrace_range","lo":"0x50","hi":"0x50"})")["ok"], true);
  EXPECT_EQ(ask(R"({"cmd":"wtrace_stats"})")["ranges"], 0);
}

TEST_F(DebugWriteCommands, WriteDumpsFilterAndResetsGivePagesBack) {
  json r = ask(R"({"cmd":"wtrace_dump"})");
  EXPECT_EQ(r["total"], 0);
  EXPECT_EQ(r["available"], 0);
  EXPECT_TRUE(r["entries"].empty());
  on_emulator([] { add_boot_writes(0x79D44, {0, 5, 5, 0}); });
  struct Case {
    const char* request;
    unsigned emitted;
  } cases[] = {
      {R"({"cmd":"wtrace_dump"})", 4},
      {R"({"cmd":"wtrace_dump","count":0})", 1},
      {R"({"cmd":"wtrace_dump","pc_hi":"0x80020000"})", 2},  // a pc of 0 never passes a pc filter
      {R"({"cmd":"wtrace_dump","frame_lo":1,"frame_hi":2})", 2},
      {R"({"cmd":"wtrace_dump","addr_lo":"0x80079D45"})", 0},
      {R"({"cmd":"wtrace_boot_dump","newest":1,"count":1})", 1},
  };
  // A count of 0 still returns one entry. The pc bound keeps the two writes of 5, and frame bounds
  // include both ends, so 1 to 2 passes entries 1 and 2.
  for (const Case& c : cases) EXPECT_EQ(ask(c.request)["emitted"], c.emitted) << c.request;
  EXPECT_EQ(ask(R"({"cmd":"wtrace_dump","newest":1})")["entries"][0]["seq"], 3);

  r = ask(R"({"cmd":"wtrace_boot_summary"})");
  ASSERT_EQ(r["distinct"], 1);
  // For 0, 5, 5, 0 the first value counts as a transition and the repeated 5 does not, which
  // leaves 0, 5, 0.
  const json s = r["entries"][0];
  EXPECT_EQ(s["writes"], 4);
  EXPECT_EQ(s["nonzero_writes"], 2);
  EXPECT_EQ(s["transition_count"], 3);
  EXPECT_EQ(s["transitions"], json::array({"0x00000000", "0x00000005", "0x00000000"}));
  EXPECT_EQ(s["first_nonzero_seq"], 1);
  on_emulator([] { add_boot_writes(0x79D48, {1}); });
  // With room for one address the second is left out and flagged, so distinct alone does not tell
  // how many addresses were written.
  r = ask(R"({"cmd":"wtrace_boot_summary","max_addrs":1})");
  EXPECT_EQ(r["distinct"], 1);
  EXPECT_EQ(r["overflow"], true);

  EXPECT_EQ(ask(R"({"cmd":"wtrace_boot_stats"})")["stored"], 5);
  for (const char* cmd : {"wtrace_reset", "wtrace_boot_reset", "wtrace_all_reset", "wtrace_trans_reset",
                          "call_focus_reset", "mmio_clear", "rtrace_clear"})
    EXPECT_EQ(ask(std::string(R"({"cmd":")") + cmd + "\"}")["ok"], true) << cmd;
  EXPECT_EQ(ask(R"({"cmd":"wtrace_stats"})")["total"], 0);
  EXPECT_EQ(ask(R"({"cmd":"wtrace_boot_stats"})")["stored"], 0);
  // Slot 1 held the first 5. Reading zero shows that the reset cleared the entries as well as the
  // sequence.
  on_emulator([] { EXPECT_EQ(debug_ring_entry<DebugWriteTraceEntry>(kRingWrite, 1)->new_value, 0u); });
}

TEST_F(DebugWriteCommands, TransitionAndCallFocusWindows) {
  on_emulator([] {
    DebugRing& t = g_debug_rings[kRingTransWrite];
    DebugRing& c = g_debug_rings[kRingCallFocus];
    for (uint64_t q = 0; q < 6; ++q) {
      DebugTransWriteEntry e{};
      e.seq = q;
      e.addr = 0x100;
      *debug_ring_entry<DebugTransWriteEntry>(kRingTransWrite, q) = e;
      DebugCallFocusEntry f{};
      f.seq = q;
      f.func = 0x80010000u + static_cast<uint32_t>(q % 2) * 0x10;
      f.frame = static_cast<uint32_t>(q);
      *debug_ring_entry<DebugCallFocusEntry>(kRingCallFocus, q) = f;
    }
    // A ring's sequence is one past its newest entry, so entries 0 to 5 need 6 here.
    t.seq = c.seq = 6;
  });
  struct Case {
    const char* request;
    int emitted;
  } cases[] = {
      {R"({"cmd":"wtrace_trans_dump","seq_lo":"99"})", 0},
      {R"({"cmd":"wtrace_trans_dump","seq_lo":"4"})", 2},
      {R"({"cmd":"wtrace_trans_dump","newest":1,"seq_lo":"4"})", 6},
      {R"({"cmd":"call_focus_dump","func":"80010010","func_lo":"0","func_hi":"0"})", 3},
      {R"({"cmd":"call_focus_dump","func_lo":"80010000","func_hi":"80010010"})", 3},
      {R"({"cmd":"call_focus_dump","seq_lo":"2","seq_hi":"4"})", 2},
      {R"({"cmd":"call_focus_dump","frame_lo":"5"})", 1},
  };
  // Upper bounds of seq and func are exclusive: seq 2 to 4 gives entries 2 and 3, and func_hi
  // 80010010 leaves out the odd entries. An exact func wins over func_lo and func_hi, and newest
  // makes the transition dump ignore seq_lo, so all six come back.
  for (const Case& c : cases) EXPECT_EQ(ask(c.request)["emitted"], c.emitted) << c.request;
  const json r = ask(R"({"cmd":"call_focus_dump","seq_lo":"99"})");
  // A start past the end is pulled back to the ring's sequence, and the reply reports the value
  // used, not the 99 asked for.
  EXPECT_EQ(r["seq_lo"], 6);
  EXPECT_EQ(ask(R"({"cmd":"wtrace_trans_stats"})")["newest_seq"], 5);
  ask(R"({"cmd":"wtrace_trans_reset"})");
  ask(R"({"cmd":"call_focus_reset"})");
}

TEST_F(DebugWriteCommands, PcProbeAndCycleWatch) {
  expect_errors({{R"({"cmd":"pc_probe_arm"})", "pc_probe_arm needs pcs=... and/or qelm_intro=1..5"}});
  // The text is fetched raw so that its syntax can be checked before parsing; a malformed dump
  // then prints itself instead of throwing.
  std::string text = raw(R"({"cmd":"pc_probe_dump"})");
  EXPECT_TRUE(json::accept(text)) << text;
  EXPECT_EQ(json::parse(text)["armed"], 0);
  EXPECT_EQ(ask(R"({"cmd":"pc_probe_arm","qelm_intro":7})")["n_pcs"], 9);
  // Commas and spaces both separate addresses. The duplicate and the 0 are dropped, and the one
  // address left replaces the nine armed before.
  EXPECT_EQ(ask(R"({"cmd":"pc_probe_arm","pcs":"0x80010000,0x80010000 0"})")["n_pcs"], 1);
  std::string pcs;
  for (int i = 1; i <= 17; ++i) pcs += std::to_string(0x10000 + i * 4) + ",";
  // Excess is cut without an error: 17 addresses become 16 and 100 samples become 64.
  const json r = ask(R"({"cmd":"pc_probe_arm","n":100,"pcs":")" + pcs + "\"}");
  EXPECT_EQ(r["n_pcs"], 16);
  EXPECT_EQ(r["sample_max"], 64);
  text = raw(R"({"cmd":"pc_probe_dump"})");
  ASSERT_TRUE(json::accept(text)) << text;
  EXPECT_EQ(json::parse(text)["slots"].size(), 16u);
  EXPECT_EQ(ask(R"({"cmd":"pc_probe_clear"})")["ok"], true);

  expect_errors({{R"({"cmd":"cyc_watch"})", "cyc_watch requires pc"}});
  EXPECT_EQ(ask(R"({"cmd":"cyc_watch","pc":"80010000","end":"0"})")["region"], 0);
  json w = ask(R"({"cmd":"cyc_watch","pc":"80010000","end":"A0010100","n":5000})");
  EXPECT_EQ(w["region"], 1);
  EXPECT_EQ(w["end_phys"], "0x00010100");
  EXPECT_EQ(w["max_hits"], 1024);
  // The start and then the end of the region are reached, which makes one hit, not two. Bounds
  // match by physical address, so 0x80010100 satisfies an end armed as A0010100.
  on_emulator([] {
    debug_server_dirty_break_maybe_pause(0x80010000u, nullptr);
    debug_server_dirty_break_maybe_pause(0x80010100u, nullptr);
  });
  text = raw(R"({"cmd":"cyc_watch_dump"})");
  ASSERT_TRUE(json::accept(text)) << text;
  w = json::parse(text);
  EXPECT_EQ(w["hits"], 1);
  // The entry shows the end as it was armed, not the 0x80010100 passed in.
  EXPECT_EQ(w["entries"][0]["pc"], "0xA0010100");
  ask(R"({"cmd":"cyc_watch_clear"})");
  EXPECT_EQ(json::parse(raw(R"({"cmd":"cyc_watch_dump"})"))["armed"], 0);
}

TEST_F(DebugWriteCommands, MmioTracesAndReadRanges) {
  on_emulator([] {
    DebugRing& m = g_debug_rings[kRingMmioWrite];
    for (uint64_t q = 0; q < 3; ++q) {
      DebugMmioEntry e{};
      e.seq = q;
      e.addr = q == 1 ? 0x1F801070u : 0x1F801800u;
      e.frame = static_cast<uint32_t>(q);
      *debug_ring_entry<DebugMmioEntry>(kRingMmioWrite, q) = e;
    }
    m.seq = 3;
  });
  EXPECT_EQ(ask(R"({"cmd":"mmio_dump"})")["emitted"], 3);
  EXPECT_EQ(ask(R"({"cmd":"mmio_dump","addr":"1F801070"})")["emitted"], 1);
  // A count far above the three stored entries is no error; frame_lo then leaves entry 2.
  EXPECT_EQ(ask(R"({"cmd":"mmio_dump","count":300000,"frame_lo":2})")["emitted"], 1);
  EXPECT_EQ(ask(R"({"cmd":"rtrace_dump"})")["total"], 0);
  ask(R"({"cmd":"mmio_clear"})");

  // The server starts with two read ranges; six more fit.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ask(R"({"cmd":"rtrace_arm","lo":"0x1F801100","hi":"0x1F801110"})")["ok"], true);
  expect_errors({{R"({"cmd":"rtrace_arm","lo":"0x1","hi":"0x2"})", "max ranges reached"}});
  const std::string text = raw(R"({"cmd":"rtrace_ranges"})");
  ASSERT_TRUE(json::accept(text)) << text;
  EXPECT_EQ(json::parse(text)["ranges"].size(), 8u);
  EXPECT_EQ(ask(R"({"cmd":"rtrace_stats"})")["ranges"], 8);

  // Without a frame the reply just shows that nothing is frozen. The closing request with frame 0
  // undoes the 1 set in between, so it does not outlast the test.
  json r = ask(R"({"cmd":"capture_freeze"})");
  EXPECT_EQ(r["frozen"], 0);
  r = ask(R"({"cmd":"capture_freeze","frame":1})");
  EXPECT_EQ(r["freeze_frame"], 1);
  EXPECT_EQ(ask(R"({"cmd":"capture_freeze","frame":0})")["freeze_frame"], 0);
}

}  // namespace
