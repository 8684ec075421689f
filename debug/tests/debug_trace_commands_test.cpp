// BIOS call, event block, function-entry trace, dirty-RAM interpreter, watch and freeze-check
// commands over real loopback sockets, reading the real rings their owners keep.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "debug/debug_commands.h"
#include "debug/tests/debug_command_fixture.h"
#include "diag/dispatch_rings.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/guest_tty.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/store_filters.h"
#include "runtime/exec/dirty_ram_probes.h"
#include "runtime/exec/fntrace.h"
#include "testing/temp_dir.h"

namespace {

using DebugTraceCommands = DebugCommands;

// Known records are planted in the runtime's rings, either through the recording functions or by
// writing entries and sequence counters directly, and the commands are then asked to list, filter
// or summarise them. The rings are globals shared by the tests in a process, so a test either
// clears its ring first, measures from the count it finds, or accepts at least the number it
// added. Where a counter is written by hand, the entries and the counter must agree, because the
// replies are built from both. The checks fix list order, caps and whether a range's upper bound
// is included.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The offset counts from the start of RAM, so guest address 0x80010000 is passed as 0x10000.
// Nothing checks the range. The copy works at any alignment and writes the host's byte order.
void poke_word(uint32_t offset, uint32_t value) { std::memcpy(memory_get_ram_ptr() + offset, &value, 4); }

TEST_F(DebugTraceCommands, GuestTtyKeepsTheNewestBytes) {
  on_emulator([] {
    psx_guest_tty_reset();
    for (const char* c = "hi\n"; *c; ++c) psx_guest_tty_putchar(*c);
  });
  json r = ask(R"({"cmd":"guest_tty_dump"})");
  EXPECT_EQ(r["total"], 3);
  EXPECT_EQ(r["hex"], "68690a");
  // A tail of 0 is taken literally and not as a missing argument: no bytes are listed, yet the
  // total still counts 3.
  r = ask(R"({"cmd":"guest_tty_dump","tail":0})");
  EXPECT_EQ(r["tail"], 0);
  EXPECT_EQ(r["hex"], "");
  EXPECT_EQ(r["total"], 3);
  EXPECT_EQ(ask(R"({"cmd":"guest_tty_dump","tail":1})")["hex"], "0a");
  on_emulator([] { psx_guest_tty_reset(); });
}

TEST_F(DebugTraceCommands, UnknownDispatchAndBiosCallTables) {
  on_emulator([] {
    // Three dispatches to one address and one to another give two summary rows with different
    // counts, and the last record is known to be the newest.
    for (int i = 0; i < 3; ++i) psx_unknown_dispatch_record(0x80050000u, 0x50000u, 0, 0, 0);
    psx_unknown_dispatch_record(0x80060000u, 0x60000u, 0, 0, 0);
    psx_bioscall_record(0xA0, 0, 0x1000, 1, 2, 3, 4, 5);
    psx_bioscall_record(0xA0, 5, 0x1000, 0, 0, 0, 0, 0);
    psx_bioscall_record(0xB0, 0, 0x1000, 0, 0, 0, 0, 0);
    psx_bioscall_record(0xB0, 5, 0x1000, 0, 0, 0, 0, 0);
  });
  json r = ask(R"({"cmd":"unknown_dispatch_log"})");
  ASSERT_GE(r["summary"].size(), 2u);
  const uint64_t first = r["summary"][0]["count"];
  // The log is not cleared first, so records from earlier in the process may add to the count.
  EXPECT_GE(first, 3u);
  // The second summary is counted again from the held records, so the top count stays.
  r = ask(R"({"cmd":"unknown_dispatch_log"})");
  EXPECT_EQ(r["summary"][0]["count"], first);
  r = ask(R"({"cmd":"unknown_dispatch_log","tail":2})");
  ASSERT_EQ(r["tail"], 2);
  // The list runs oldest first, so the second of the two tail entries is the last one recorded.
  EXPECT_EQ(r["entries"][1]["phys"], "0x00060000");

  // Index 0 must act as a real filter and not as "no filter": of the four calls recorded, only
  // table 0xA0 with index 0 may remain.
  r = ask(R"({"cmd":"bioscall_dump","table":"0xA0","index":0})");
  ASSERT_EQ(r["counts"].size(), 1u);
  EXPECT_EQ(r["counts"][0]["table"], "0x000000A0");
  EXPECT_EQ(r["counts"][0]["index"], 0);
  // With no table given, index 5 matches once in each table, and "tail" reports the 2 records
  // found, not the 10 asked for.
  r = ask(R"({"cmd":"bioscall_dump","tail":10,"index":5})");
  ASSERT_EQ(r["tail"], 2);
  EXPECT_EQ(r["entries"][0]["table"], "0x000000A0");
  EXPECT_EQ(r["entries"][1]["table"], "0x000000B0");
  r = ask(R"({"cmd":"bioscall_dump","tail":1})");
  EXPECT_EQ(r["entries"].size(), 1u);
}

TEST_F(DebugTraceCommands, HleDumpSinceListsEveryHeldRecord) {
  // The ring is not cleared here, so the later totals are measured from this starting count.
  const uint64_t before = psx_hle_ring_seq();
  on_emulator([] {
    CPUState cpu{};
    cpu.read_word = psx_read_word;
    for (uint32_t i = 0; i < 3; ++i) {
      // BIOS calls take their function number in register 9 (t1), so the loop records functions
      // 0x40, 0x41 and 0x42.
      cpu.gpr[9] = 0x40 + i;
      bios_hle_dispatch(&cpu, 0xA0);
    }
  });
  json r = ask(R"({"cmd":"hle_dump"})");
  EXPECT_EQ(r["total"], before + 3);
  EXPECT_TRUE(r.contains("backend"));
  // "since" wins over "tail": with both given, the whole range from 0 is listed and not just one
  // entry.
  r = ask(R"({"cmd":"hle_dump","tail":1,"since":0})");
  EXPECT_EQ(r["entries"].size(), before + 3);
  EXPECT_EQ(r["start"], 0);
  r = ask(R"({"cmd":"hle_dump","tail":1})");
  ASSERT_EQ(r["entries"].size(), 1u);
  EXPECT_EQ(r["entries"][0]["fn"], "0x42");
  EXPECT_EQ(r["entries"][0]["vec"], "0xA0");
  // The function filter is decimal here: 65 is 0x41, the middle one of the three calls.
  EXPECT_EQ(ask(R"({"cmd":"hle_dump","tail":5,"fn":65})")["entries"].size(), 1u);
}

TEST_F(DebugTraceCommands, EvcbSnapshotReadsTheTableFromRam) {
  struct Case {
    uint32_t size;
    size_t entries;
  } cases[] = {{1000, 32}, {20, 0}, {56, 2}};
  // An event block takes 28 bytes and at most 32 are listed: 1000 / 28 is 35, cut to 32; 20 holds
  // no whole block; 56 holds exactly 2.
  for (const Case& c : cases) {
    on_emulator([&] {
      // Word 0x120 holds the table's guest address and 0x124 its size in bytes. The table starts
      // at RAM offset 0x10000, where the third write sets the first block's class.
      poke_word(0x120, 0x80010000u);
      poke_word(0x124, c.size);
      poke_word(0x10000, 0xF0000009u);
    });
    const std::string text = raw(R"({"cmd":"evcb_snapshot"})");
    const json r = json::parse(text);
    ASSERT_EQ(r["snapshot"]["entries"].size(), c.entries) << c.size;
    EXPECT_EQ(r["snapshot"]["tag"], "entry");
    if (c.entries) {
      EXPECT_EQ(r["snapshot"]["entries"][0]["class"], "0xF0000009");
    }
  }
  // The snapshots requested above were answered directly and have left nothing in the walk ring.
  json r = ask(R"({"cmd":"evcb_walk_dump"})");
  EXPECT_EQ(r["shown"], 0);
  EXPECT_TRUE(r["snapshots"].empty());
  EXPECT_EQ(ask(R"({"cmd":"evcb_walk_stats"})")["ring_cap"], 4096);
}

TEST_F(DebugTraceCommands, FntraceArmDumpAndClear) {
  const std::vector<ErrorCase> errors = {{R"({"cmd":"fntrace_arm"})", "missing target"}};
  expect_errors(errors);
  json r = ask(R"({"cmd":"fntrace_arm","target":"0x80012000"})");
  EXPECT_EQ(r["target"], "0x80012000");
  EXPECT_GE(r["armed"], 1);
  on_emulator([] {
    // Clearing first makes the four records below carry sequence numbers 0 to 3.
    fntrace_clear();
    g_insn_log_frozen = 0;
    CPUState cpu{};
    for (int i = 0; i < 4; ++i) {
      // Register 4 is a0, so each record's first argument equals its sequence number and shows
      // which record a reply entry is.
      cpu.gpr[4] = static_cast<uint32_t>(i);
      fntrace_record(&cpu, 0x80012000u);
    }
  });
  r = ask(R"({"cmd":"fntrace_dump"})");
  EXPECT_EQ(r["total"], 4);
  ASSERT_EQ(r["emitted"], 4);
  EXPECT_EQ(r["entries"][0]["seq"], 3);  // newest first
  EXPECT_EQ(r["seq_hi"], 0);
  r = ask(R"({"cmd":"fntrace_dump","seq_hi":0,"seq_lo":"1"})");
  EXPECT_EQ(r["seq_hi"], 4);  // 0 is the total
  // The range runs from 1 up to but not including 4, so records 1, 2 and 3 pass. Unlike the plain
  // dump, this one starts with the oldest, as the a0 of 1 shows.
  ASSERT_EQ(r["emitted"], 3);
  EXPECT_EQ(r["entries"][0]["a0"], "0x00000001");
  // The upper target bound is exclusive, so a bound equal to the recorded address drops all four
  // records. Hex is accepted without the 0x prefix.
  EXPECT_EQ(ask(R"({"cmd":"fntrace_dump","target_hi":"80012000"})")["emitted"], 0);
  EXPECT_EQ(ask(R"({"cmd":"fntrace_armed"})")["targets"][0], "0x80012000");
  // Target 0 is not armed as an address: it empties the list of targets, as the next request
  // shows.
  EXPECT_EQ(ask(R"({"cmd":"fntrace_arm","target":"0"})")["ok"], true);
  EXPECT_EQ(ask(R"({"cmd":"fntrace_armed"})")["count"], 0);
  ask(R"({"cmd":"fntrace_clear"})");
  EXPECT_EQ(ask(R"({"cmd":"fntrace_dump"})")["total"], 0);
}

TEST_F(DebugTraceCommands, DirtyRamLogsFiltersAndFiles) {
  json r = ask(R"({"cmd":"dirty_ram_stats","skip":1000000})");
  EXPECT_EQ(r["ok"], true);
  EXPECT_TRUE(r["per_pc"].empty());
  EXPECT_EQ(r["per_pc_emitted"], 0);
  // A skip larger than the list is reported as the number of rows actually passed over, not as
  // 1000000.
  EXPECT_EQ(r["per_pc_skipped"], r["per_pc_matching"]);
  EXPECT_EQ(r["dirty_bitmap_words"].size(), r["text_modified_bitmap_words"].size());
  EXPECT_EQ(ask(R"({"cmd":"dirty_ram_unsupported"})")["ok"], true);

  r = ask(R"({"cmd":"dirty_block_log"})");
  EXPECT_EQ(r["total"], 0);
  EXPECT_EQ(r["available"], 0);
  EXPECT_EQ(r["emitted"], 0);
  EXPECT_EQ(ask(R"({"cmd":"dirty_flow_log"})")["emitted"], 0);

  on_emulator([] {
    g_dirty_ram_insn_log = DirtyRamInsnLog{};
    // One record is made by hand, and the ring counter must match its number for the record to be
    // found. s0 is equal before and after, so "changed_only" has to drop it.
    g_dirty_ram_insn_log.seq = g_dirty_ram_insn_log_seq = 1;
    g_dirty_ram_insn_log.pc = 0x80030000u;
    g_dirty_ram_insn_log.before_s0 = g_dirty_ram_insn_log.after_s0 = 7;
  });
  // The address range includes its lower bound and excludes its upper one: 80030000 keeps the
  // record as pc_lo and drops it as pc_hi.
  struct Case {
    const char* request;
    int emitted;
  } cases[] = {
      {R"({"cmd":"dirty_insn_log"})", 1},
      {R"({"cmd":"dirty_insn_log","pc_hi":"80030000"})", 0},
      {R"({"cmd":"dirty_insn_log","pc_lo":"80030000"})", 1},
      {R"({"cmd":"dirty_insn_log","changed_only":1})", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(c.request)["emitted"], c.emitted) << c.request;

  const TvTempDir dir;
  const std::string folder = dir.path().string();
  debug_server_set_output_dir(folder.c_str());
  // The folder "sub" does not exist yet, so the command has to create it; an empty log still gives
  // a valid JSON array.
  r = ask(R"({"cmd":"dirty_block_dump_file","path":"sub/block.json"})");
  EXPECT_EQ(r["entries"], 0);
  EXPECT_EQ(read_text(folder + "/sub/block.json"), "[]\n");
  // With no path given, the file gets the default name dirty_insn_log.json in the output folder.
  r = ask(R"({"cmd":"dirty_insn_dump_file"})");
  EXPECT_EQ(r["entries"], 1);
  const json file = json::parse(read_text(folder + "/dirty_insn_log.json"));
  EXPECT_EQ(file[0]["pc"], "0x80030000");
  EXPECT_FALSE(file[0].contains("k0"));
  expect_errors({{R"({"cmd":"dirty_insn_dump_file","path":"../out.json"})", "path outside the debug output folder"}});
  // Both settings outlive the test, and the temporary folder is removed when dir goes out of
  // scope.
  debug_server_set_output_dir(nullptr);
  on_emulator([] { g_dirty_ram_insn_log_seq = 0; });

  r = ask(R"({"cmd":"dirty_insn_gate","lo":"80010000"})");
  EXPECT_EQ(r["gate_lo"], "0x80010000");
  // A request without bounds only reports, so the gate set just before is still there.
  EXPECT_EQ(ask(R"({"cmd":"dirty_insn_gate"})")["gate_lo"], "0x80010000");
}

TEST_F(DebugTraceCommands, WatchesArmAndReport) {
  json r = ask(R"({"cmd":"insn_freeze","addr":"0x80012345","nth":3})");
  // The segment bits are dropped: 0x80012345 is kept as 0x00012345. The target set further down
  // keeps its full address.
  EXPECT_EQ(r["freeze_addr"], "0x00012345");
  EXPECT_EQ(r["nth"], 3);
  on_emulator([] { g_insn_freeze_count = 2; });
  r = ask(R"({"cmd":"insn_freeze"})");  // keeps the address, resets the count
  EXPECT_EQ(r["freeze_addr"], "0x00012345");
  EXPECT_EQ(ask(R"({"cmd":"insn_freeze_status"})")["count"], 0);
  ask(R"({"cmd":"insn_freeze","addr":"0"})");

  EXPECT_EQ(ask(R"({"cmd":"insn_freeze_target","target":"80040000"})")["freeze_on_target"], "0x80040000");
  r = ask(R"({"cmd":"insn_freeze_snapshot"})");
  // With nothing captured the snapshot is marked invalid but still lists its 32 registers, so a
  // reader can rely on the shape.
  EXPECT_EQ(r["valid"], 0);
  EXPECT_EQ(r["regs"].size(), 32u);
  EXPECT_TRUE(r["regs"].contains("fp"));

  r = ask(R"({"cmd":"s3_smear_watch","lo":"80010000"})");
  EXPECT_EQ(r["armed"], false);
  EXPECT_EQ(r["hi"], "0x00000000");
  EXPECT_EQ(ask(R"({"cmd":"ra_load_watch","value":"80015000"})")["watch"], "0x80015000");

  r = ask(R"({"cmd":"callret_watch","lo":"80010000","hi":"80020000"})");
  EXPECT_EQ(r["armed"], true);
  // A lower bound alone is an error here, while s3_smear_watch above answers the same kind of
  // request with an unarmed window.
  r = ask(R"({"cmd":"callret_watch","lo":"8001"})");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "lo without hi");
  EXPECT_EQ(r["lo"], "0x80010000");  // window kept
  r = ask(R"({"cmd":"callret_watch","disarm":true})");  // integers only: a report
  EXPECT_EQ(r["armed"], true);
  EXPECT_TRUE(r.contains("entries"));
  // Equal bounds make an empty window, which disarms the watch and adds a note instead of an
  // error.
  r = ask(R"({"cmd":"callret_watch","lo":"5","hi":"5"})");
  EXPECT_EQ(r["armed"], false);
  EXPECT_TRUE(r.contains("note"));
  // A lone "lo" of 0 is the exception to the "lo without hi" error: it disarms the watch.
  r = ask(R"({"cmd":"callret_watch","lo":"0"})");
  EXPECT_EQ(r["armed"], false);
  EXPECT_NE(r["note"].get<std::string>().find("legacy"), std::string::npos);
}

TEST_F(DebugTraceCommands, FreezeCheckHistogramKeepsSixteenSlots) {
  json r = ask(R"({"cmd":"freeze_check"})");
  EXPECT_EQ(r["recent_total"], 0);
  // With no entries the minimum is reported as 0, not as a leftover starting value for the search.
  EXPECT_EQ(r["recent_func_min"], "0x00000000");
  EXPECT_TRUE(r["hist"].empty());
  EXPECT_TRUE(r.contains("nestgate_iec"));

  // 17 functions once each, then the first one twice more: the 17th replaced slot 0.
  on_emulator([] {
    uint64_t q = 0;
    auto add = [&q](uint32_t f) {
      // The entry is looked up by its sequence number, and q then moves on by one, so numbers and
      // positions stay in step.
      DebugFnEntry& e = *debug_ring_entry<DebugFnEntry>(kRingFnEntry, q);
      e = DebugFnEntry{};
      e.seq = q++;
      e.func = f;
    };
    for (uint32_t i = 0; i < 17; ++i) add(0x80010000u + i * 16);
    // 0x80010010 is the second function added, so it still has its slot when it comes again, and
    // its count becomes 2.
    add(0x80010010u);
    // The command reads as far as this counter, so it is set once the 18 entries are written.
    g_debug_fn_trace.entry_seq = q;
  });
  r = ask(R"({"cmd":"freeze_check","window":100000})");
  // The window of 100000 is cut to 65536, which still covers the 18 entries.
  EXPECT_EQ(r["window"], 65536);
  EXPECT_EQ(r["recent_total"], 18);
  ASSERT_EQ(r["hist"].size(), 16u);
  EXPECT_EQ(r["hist"][0]["func"], "0x80010010");
  EXPECT_EQ(r["hist"][0]["count"], 2);
  bool has_first = false, has_last = false;
  for (const json& h : r["hist"]) {
    has_first = has_first || h["func"] == "0x80010000";
    has_last = has_last || h["func"] == "0x80010100";
  }
  // Function 0x80010000 lost its slot to 0x80010100, the 17th, so only the newer of the two may
  // appear.
  EXPECT_FALSE(has_first);
  EXPECT_TRUE(has_last);
  EXPECT_EQ(r["recent_func_max"], "0x80010100");
  on_emulator([] { g_debug_fn_trace.entry_seq = 0; });
}

TEST_F(DebugTraceCommands, ExecutionRingsListOldestFirst) {
  on_emulator([] {
    g_d44_seq = 0;
    // Forty records with a reply of 32 mean the first 8 are gone: the list must run from 8 to 39.
    for (uint32_t i = 0; i < 40; ++i) {
      g_d44_ring[i % kPsxWatchedWordRing] = PsxWatchedWordEntry{i, i, 0, 0, 0, 0, 0, 0, 0};
      ++g_d44_seq;
    }
    g_irqctx_seq = 0;
    for (uint32_t i = 0; i < 20; ++i) {
      g_irqctx_ring[i] = IrqCtxEntry{};
      g_irqctx_ring[i].seq = i;
      g_irqctx_ring[i].frame = i;
      ++g_irqctx_seq;
    }
  });
  json r = ask(R"({"cmd":"d44_ring"})");
  EXPECT_EQ(r["total"], 40);
  ASSERT_EQ(r["entries"].size(), 32u);
  EXPECT_EQ(r["entries"][0]["seq"], 8);
  EXPECT_EQ(r["entries"][31]["seq"], 39);
  // The filter applies to the last `count` entries only.
  r = ask(R"({"cmd":"irqctx_ring","count":10,"frame_hi":5})");
  // The last 10 entries are frames 10 to 19, so none is at or below 5, although frames 0 to 5 are
  // still in the ring.
  EXPECT_EQ(r["emitted"], 0);
  r = ask(R"({"cmd":"irqctx_ring","frame_lo":15,"frame_hi":16})");
  // Both frame bounds are inclusive here, so 15 to 16 keeps two entries, unlike the exclusive
  // upper address bounds above.
  EXPECT_EQ(r["emitted"], 2);
  EXPECT_EQ(r["entries"][0]["frame"], 15);
  EXPECT_EQ(ask(R"({"cmd":"irq_exc_stats"})")["src"].size(), 12u);
  EXPECT_EQ(ask(R"({"cmd":"dma_hold_stats"})")["ok"], true);
  EXPECT_LE(ask(R"({"cmd":"disp_ring","count":500})")["entries"].size(), 128u);
  EXPECT_EQ(ask(R"({"cmd":"sp_ring"})")["ok"], true);
  EXPECT_EQ(ask(R"({"cmd":"dma_hold_ring"})")["ok"], true);
  // The raw text is needed to see the ending: even with a tail of 0 the list is closed properly
  // and an empty line follows.
  const std::string timing = raw(R"({"cmd":"cdrom_timing_dump","tail":0})");
  EXPECT_EQ(timing.substr(timing.size() - 4), "]}\n\n");
  // The handmade records stay in the rings, but with the counters at zero they no longer count as
  // held.
  on_emulator([] { g_d44_seq = g_irqctx_seq = 0; });
}

}  // namespace
