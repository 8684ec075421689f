// Dispatch probes: the JALR call/return ring, the watched-site counters and their JSON, the
// function-pointer log at block exits and the preload report handed over at game start.
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/exec/dirty_ram_probes.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/tests/exec_test_support.h"

using namespace mips;

namespace {

constexpr uint32_t kCallee = 0x80008000u;  // below 64 KiB: a non-local call through the back-end
// Two instructions load the target before the JALR, so the call sits 8 bytes into the program. Its
// return address is kCallSite + 8, which skips the delay slot and equals kCode + 16.
constexpr uint32_t kCallSite = ExecTest::kCode + 8;

// The call range, the sequence number and the ring are globals, so the fixture clears them to let
// each test expect its first record in slot 0 with sequence 1.
class CallretTest : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
    for (DirtyRamCallret& r : g_callret_ring) r = {};
  }
  // An empty range disarms the probe again, so JALRs run by later tests in this process add no
  // records.
  void TearDown() override {
    g_callret_lo = g_callret_hi = 0;
    ExecTest::TearDown();
  }
  // r9 = target; JALR rd, r9 at kCallSite; on return r10 = 1; stops at kCode + 20.
  void call_from_code(uint32_t rd, uint32_t target) {
    // ORI zero-extends its immediate, so the upper half goes into LUI unchanged even when bit 15
    // of the target is set. By offset: LUI 0, ORI 4, JALR 8, delay slot 12, r10 = 1 at 16, stop at
    // 20.
    load(kCode, {lui(9, target >> 16), ori(9, 9, target & 0xFFFF), jalr(rd, 9), nop(), ori(10, 0, 1), nop()});
  }
};

TEST_F(CallretTest, ArmedCallRecordsItsStartAndItsEnd) {
  load(kCallee, {ori(2, 0, 0x55), jr(31), nop()});
  call_from_code(31, kCallee);
  // The value exceeds 32 bits on purpose: the record is expected to hold only the low half, 7.
  s_frame_count = 0x100000007ull;
  cpu.gpr[29] = 0x801FFF00u;
  cpu.gpr[16] = 0x1600;
  cpu.gpr[19] = 0x1900;
  // The range is half-open, from lo up to but not including hi, and it is the call site that must
  // lie inside it. The callee at kCallee is outside and the call is still recorded.
  g_callret_lo = kCode;
  g_callret_hi = kCode + 0x100;
  const uint64_t cycle_before = psx_get_cycle_count();
  ASSERT_EQ(run(kCode, kCode + 20), 1);
  EXPECT_EQ(cpu.gpr[10], 1u);  // interpretation went on after the call

  ASSERT_EQ(g_callret_seq, 1u);
  const DirtyRamCallret& r = g_callret_ring[0];
  EXPECT_GE(r.cycle, cycle_before);
  EXPECT_EQ(r.frame, 7u);
  EXPECT_EQ(r.pc, kCallSite);
  EXPECT_EQ(r.target, kCallee);
  EXPECT_EQ(r.sp_before, 0x801FFF00u);
  // The before-values are taken once the JALR has written its link, so ra_before already holds the
  // return address and not the caller's old r31.
  EXPECT_EQ(r.ra_before, kCallSite + 8);
  EXPECT_EQ(r.s0_before, 0x1600u);
  EXPECT_EQ(r.s3_before, 0x1900u);
  EXPECT_EQ(r.exit_code, 13u);  // the non-local call returned
  EXPECT_EQ(r.pc_after, 0u);
  EXPECT_EQ(r.ra_after, kCallSite + 8);
  EXPECT_EQ(r.sp_after, 0x801FFF00u);
  EXPECT_EQ(r.s0_after, 0x1600u);
  EXPECT_EQ(r.s3_after, 0x1900u);
  EXPECT_EQ(r.v0_after, 0x55u);
  EXPECT_EQ(r.call_bail, 0u);
  EXPECT_EQ(r.in_exception, 0u);
  EXPECT_EQ(r.blocks, 1u);  // the callee's one block, not the counter's start value
  EXPECT_EQ(r.static_hits, 0u);
  EXPECT_EQ(r.freeze_count, 0u);
  s_frame_count = 0;
}

// One row of the table below. The name labels failures, and exit_code is compared only when
// recorded is true, so the rows without a record leave it 0.
struct CallretCase {
  const char* name;
  uint32_t rd;
  uint32_t target;
  uint32_t lo, hi;
  bool span;  // the call site lies in a running span
  bool recorded;
  uint32_t exit_code;
};

// Rows 1 and 3 differ only in the span flag, which changes the exit code from 14 to 1. The last
// four rows fix the range check: lo is inclusive, hi is exclusive, and lo equal to or above hi
// records nothing.
const CallretCase kCallretCases[] = {
    {"dirty callee is interpreted in place", 31, ExecTest::kCode + 0x800, ExecTest::kCode, ExecTest::kCode + 0x100,
     false, true, 14},
    {"JALR that links another register is not a call", 4, ExecTest::kCode + 0x800, ExecTest::kCode,
     ExecTest::kCode + 0x100, false, true, 14},
    {"call from a span is interpreted in place", 31, ExecTest::kCode + 0x800, ExecTest::kCode, ExecTest::kCode + 0x100,
     true, true, 1},
    {"non-local callee", 31, kCallee, ExecTest::kCode, ExecTest::kCode + 0x100, false, true, 13},
    {"call site below the range", 31, kCallee, kCallSite + 4, kCallSite + 0x100, false, false, 0},
    {"call site at the range's end", 31, kCallee, ExecTest::kCode, kCallSite, false, false, 0},
    {"empty range is not armed", 31, kCallee, kCallSite, kCallSite, false, false, 0},
    {"inverted range is not armed", 31, kCallee, kCallSite + 4, kCallSite, false, false, 0},
};

TEST_F(CallretTest, RecordsOnlyArmedCallsFromTheRangeWithTheirPath) {
  for (const CallretCase& c : kCallretCases) {
    // Restarting the sequence makes each row's record land in slot 0, and clearing that slot keeps
    // a record from the previous row from passing for a new one.
    g_callret_seq = 0;
    g_callret_ring[0] = {};
    // Assigning a fresh state wipes the registers left by the previous row, so the state has to be
    // set up with the bus callbacks again before any code runs.
    cpu = CPUState{};
    psx_cpu_state_create(&cpu, psx_bus_callbacks());
    load(kCallee, {jr(31), nop()});
    load(kCode + 0x800, {jr(31), nop()});  // back to the link in r31 or, unlinked, to whatever r31 holds
    call_from_code(c.rd, c.target);
    // This matters for the row that links into r4: its callee still jumps through r31, so r31 must
    // already hold the return point kCode + 16. In the other rows the JALR overwrites it with the
    // same value.
    cpu.gpr[31] = kCode + 16;
    g_callret_lo = c.lo;
    g_callret_hi = c.hi;
    // Spans are given as physical addresses, hence the mask that drops the segment bits. The span
    // must be cleared after the run, or the following rows would also count as calls from a span.
    if (c.span) dirty_ram_span_set(kCode & 0x1FFFFFFF, (kCode + 20) & 0x1FFFFFFF);
    EXPECT_EQ(run(kCode, kCode + 20), 1) << c.name;
    dirty_ram_span_set(0, 0);
    // The probe must not disturb execution: the instruction after the call runs in every row,
    // recorded or not.
    EXPECT_EQ(cpu.gpr[10], 1u) << c.name;
    EXPECT_EQ(g_callret_seq, c.recorded ? 1u : 0u) << c.name;
    if (c.recorded) {
      EXPECT_EQ(g_callret_ring[0].pc, kCallSite) << c.name;
      EXPECT_EQ(g_callret_ring[0].exit_code, c.exit_code) << c.name;
    }
  }
}

TEST_F(CallretTest, RingKeepsTheLast64Calls) {
  // r16 counts the calls; each JALR r0 jumps back to the loop head until r8 runs out.
  load(kCode, {addiu(8, 8, -1), beq(8, 0, 3), addiu(16, 16, 1), jalr(0, 9), nop(), nop()});
  // Pass k leaves r8 = 66 - k, and the branch delay slot sets r16 = k. Passes 1 to 65 reach the
  // JALR; pass 66 finds r8 at 0 and branches to the stop address, giving 65 calls.
  cpu.gpr[8] = 66;
  cpu.gpr[9] = kCode;
  g_callret_lo = kCode;
  g_callret_hi = kCode + 0x100;
  ASSERT_EQ(run(kCode, kCode + 20), 1);
  ASSERT_EQ(g_callret_seq, 65u);
  EXPECT_EQ(g_callret_ring[0].s0_before, 65u);  // the 65th call took the oldest slot
  EXPECT_EQ(g_callret_ring[1].s0_before, 2u);
  EXPECT_EQ(g_callret_ring[63].s0_before, 64u);
}

TEST_F(CallretTest, CallThatOutlivesTheRingLeavesTheNewerRecordAlone) {
  g_callret_lo = kCode;
  g_callret_hi = kCode + 0x100;
  const uint64_t outer = dirty_ram_callret_open(&cpu, kCallSite, kCallee);
  ASSERT_NE(outer, 0u);
  // The outer call holds slot 0. The first 63 pairs fill slots 1 to 63 and the 64th wraps round to
  // slot 0, replacing the outer record while that call is still open.
  for (int k = 0; k < 64; ++k) dirty_ram_callret_close(dirty_ram_callret_open(&cpu, kCallSite, kCallee), &cpu, 14);
  // The outer handle now refers to an overwritten record, so this close has to be dropped. Were it
  // matched by slot alone, 99 would appear in slot 0.
  dirty_ram_callret_close(outer, &cpu, 99);
  for (const DirtyRamCallret& r : g_callret_ring) EXPECT_EQ(r.exit_code, 14u);
  EXPECT_EQ(dirty_ram_callret_open(&cpu, kCode - 4, kCallee), 0u);  // outside the range: no record
  EXPECT_EQ(g_callret_seq, 65u);
}

// ---- Site counters ----

DirtyRamSite fresh_site() { return DirtyRamSite{{}, 0, 0, -1, 0}; }

TEST(DirtyRamSiteCounters, CountPerFrameAndPushFinishedFrames) {
  DirtyRamSite s = fresh_site();
  const struct {
    uint64_t frame;
    int hits;
  } kFrames[] = {{10, 3}, {11, 1}, {13, 2}};
  // A frame is pushed only when a hit arrives in a different frame. Frame 11 closes frame 10,
  // frame 13 closes frame 11, and frame 13 stays open; frame 12 had no hits and so leaves no
  // entry.
  for (const auto& f : kFrames) {
    s_frame_count = f.frame;
    for (int k = 0; k < f.hits; ++k) dirty_ram_site_count(&s);
  }
  EXPECT_EQ(s.pushed, 2u);
  EXPECT_EQ(s.history[0].frame, 10u);
  EXPECT_EQ(s.history[0].count, 3u);
  EXPECT_EQ(s.history[1].frame, 11u);
  EXPECT_EQ(s.history[1].count, 1u);
  EXPECT_EQ(s.cur_frame, 13);
  EXPECT_EQ(s.cur_count, 2u);
  EXPECT_EQ(s.max_count, 3u);  // the open frame does not count yet

  // 40 more frames: the history keeps the newest 32 finished ones.
  for (uint32_t f = 100; f < 140; ++f) {
    s_frame_count = f;
    dirty_ram_site_count(&s);
  }
  // The first hit in frame 100 pushes the open frame 13, and frames 101 to 139 push 100 to 138, so
  // the total is 2 + 1 + 39 = 42. Push number 10, counted from 0, is therefore frame 107.
  EXPECT_EQ(s.pushed, 42u);
  EXPECT_EQ(s.history[(42 - 32) & 31].frame, 107u);  // oldest kept
  EXPECT_EQ(s.history[41 & 31].frame, 138u);         // newest pushed
  EXPECT_EQ(s.cur_frame, 139);
  s_frame_count = 0;
}

TEST_F(ExecTest, DispatchOfAWatchedAddressCountsItsSite) {
  g_site_interp = fresh_site();  // the site counter and JSON cases leave it counted
  g_site_dd954 = fresh_site();
  g_site_dd264 = fresh_site();
  s_frame_count = 5;
  cpu.pc = kSiteDispatchA954;
  dirty_ram_dispatch(&cpu, kSiteDispatchA954, kSiteDispatchA954 + 4);
  dirty_ram_dispatch(&cpu, kSiteDispatchA954, kSiteDispatchA954 + 4);
  dirty_ram_dispatch(&cpu, kSiteDispatch6264, kSiteDispatch6264 + 4);
  dirty_ram_dispatch(&cpu, kSiteDispatchA954 & 0x1FFFFFFF, (kSiteDispatchA954 & 0x1FFFFFFF) + 4);  // kuseg alias
  // Four dispatches ran, but the last used the address without its segment bits and was not
  // counted. The watch compares the full address, not the physical one.
  EXPECT_EQ(g_site_dd954.cur_count, 2u);
  EXPECT_EQ(g_site_dd954.cur_frame, 5);
  EXPECT_EQ(g_site_dd264.cur_count, 1u);
  EXPECT_EQ(g_site_interp.cur_frame, -1);
  s_frame_count = 0;
}

TEST(DirtyRamSiteJson, EmptyAndFilledHistories) {
  g_site_interp = fresh_site();
  g_site_dd954 = fresh_site();
  g_site_dd264 = fresh_site();
  char buf[4096];
  // An unused site has cur_frame -1, which is printed as an unsigned 32-bit number and so reads
  // 4294967295.
  const std::string empty_sites =
      "  \"reentry_interp_8001A954\": {\"max_per_frame\":0,\"cur_frame\":4294967295,\"cur_count\":0,\"history\":[]},\n"
      "  \"dispatch_8001A954\": {\"max_per_frame\":0,\"cur_frame\":4294967295,\"cur_count\":0,\"history\":[]},\n"
      "  \"dispatch_80046264\": {\"max_per_frame\":0,\"cur_frame\":4294967295,\"cur_count\":0,\"history\":[]},\n";
  int n = dirty_ram_re954_json(buf, sizeof buf);
  EXPECT_EQ(std::string(buf), empty_sites);
  EXPECT_EQ(n, int(empty_sites.size()));

  s_frame_count = 3;
  dirty_ram_site_count(&g_site_dd954);
  dirty_ram_site_count(&g_site_dd954);
  s_frame_count = 4;
  dirty_ram_site_count(&g_site_dd954);
  s_frame_count = 9;
  dirty_ram_site_count(&g_site_dd954);
  // No guest code runs between the hits, so the cycle count read here also matches the stamps of
  // both finished frames.
  const unsigned long long cyc = psx_get_cycle_count();
  char expected[512];
  // Frame 9 is still open, so it shows up as cur_frame and cur_count but not in the history. The
  // maximum of 2 comes from frame 3.
  std::snprintf(expected, sizeof expected,
                "  \"dispatch_8001A954\": {\"max_per_frame\":2,\"cur_frame\":9,\"cur_count\":1,\"history\":["
                "{\"f\":3,\"n\":2,\"cyc\":%llu},{\"f\":4,\"n\":1,\"cyc\":%llu}]},\n",
                cyc, cyc);
  n = dirty_ram_re954_json(buf, sizeof buf);
  const std::string out(buf);
  EXPECT_NE(out.find(expected), std::string::npos) << out;
  EXPECT_EQ(n, int(out.size()));
  s_frame_count = 0;
}

TEST(DirtyRamSiteJson, ItemsStopWhileTheClosingTextStillFits) {
  g_site_interp = fresh_site();
  g_site_dd954 = fresh_site();
  g_site_dd264 = fresh_site();
  // Forty frames with one hit each leave frame 40 open and 39 finished. The history holds 32 of
  // those, frames 8 to 39.
  for (uint32_t f = 1; f <= 40; ++f) {
    s_frame_count = f;
    dirty_ram_site_count(&g_site_interp);
  }
  s_frame_count = 0;
  char big[8192];
  dirty_ram_re954_json(big, sizeof big);
  const std::string full(big);
  EXPECT_NE(full.find("{\"f\":8,\"n\":1,"), std::string::npos);  // oldest of the kept 32
  EXPECT_EQ(full.find("{\"f\":7,\"n\":1,"), std::string::npos);
  EXPECT_NE(full.find("{\"f\":39,\"n\":1,"), std::string::npos);

  for (size_t size : {size_t(1), size_t(40), size_t(300), size_t(700)}) {
    // The filler is non-zero, so strlen matches the returned length only if the writer placed its
    // own terminator. With size 1 the only passing result is an empty string and a return of 0.
    std::string buf(size, '\x7F');
    const int n = dirty_ram_re954_json(buf.data(), size);
    EXPECT_LT(size_t(n), size) << size;
    EXPECT_EQ(std::strlen(buf.c_str()), size_t(n)) << size;
  }
  // Items stop with more than 96 bytes left, so the first object still closes in a small buffer.
  char small[700];
  dirty_ram_re954_json(small, sizeof small);
  const std::string cut(small);
  EXPECT_NE(cut.find("}]},\n  \"dispatch_8001A954\""), std::string::npos) << cut;
  EXPECT_EQ(dirty_ram_re954_json(nullptr, 64), 0);
}

// ---- Preload report ----

TEST_F(ExecTest, GameLoadClosesThePreloadReportOnce) {
  g_overlay_region_floor = 0x100000;
  load(kCode, {ori(5, 0, 1), nop()});
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 8), 1);
  // Copied before the hand-over, so the report can be compared with the totals at the moment of
  // closing. The comparison needs a report that is still open here.
  const uint64_t insns = g_dirty_ram_insns_run, blocks = g_dirty_ram_blocks_run;
  s_frame_count = 12;
  dirty_ram_pc_table_game_load();
  uint64_t report[kPreloadReportWords];
  dirty_ram_pc_table_preload(report);
  // The report stores the closing frame plus one, so frame 12 appears as 13.
  EXPECT_EQ(report[kPreloadClosedFrame], 13u);
  EXPECT_EQ(report[kPreloadInterpreter + 0], blocks);
  EXPECT_EQ(report[kPreloadInterpreter + 1], insns);
  // These are lower bounds because the table may hold entries from other dispatches that fall in
  // the same place.
  EXPECT_GE(report[kPreloadPlaces + 6], 1u);  // overlay place: kCode lies at the floor
  EXPECT_GE(report[kPreloadPlaces + 7], 1u);
  uint64_t misses[26];
  overlay_loader_get_miss_reasons(misses, misses + 13);
  for (int k = 0; k < 26; ++k) EXPECT_EQ(report[kPreloadMisses + k], misses[k]) << k;
  const DirtyRamPcEntry* e = dirty_ram_pc_table_find(kCode & 0x1FFFFFFF);
  ASSERT_NE(e, nullptr);
  // The sweep moves the hits into the report and zeroes the entry, so a later sweep adds only what
  // came after and counts nothing twice.
  EXPECT_EQ(e->dispatches, 0u);  // swept into the report

  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 8), 1);
  s_frame_count = 20;
  dirty_ram_pc_table_game_load();  // closed: counters stay, new hits are added
  uint64_t again[kPreloadReportWords];
  dirty_ram_pc_table_preload(again);
  // The second dispatch did run more instructions, yet the reported total stays at the value of
  // the first close, while the place counter below grows by exactly that one dispatch.
  EXPECT_EQ(again[kPreloadInterpreter + 1], insns);
  EXPECT_EQ(again[kPreloadPlaces + 7], report[kPreloadPlaces + 7] + 1);
  dirty_ram_pc_table_preload(nullptr);
  s_frame_count = 0;
}

// The close sweeps the PC table span by span: the used spans, in slot order and never overlapping,
// cover every dispatched entry and only a small part of the table.
TEST_F(ExecTest, PcTableSpansCoverTheUsedEntriesOnly) {
  load(kCode, {ori(5, 0, 1), nop()});
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 8), 1);
  struct Walk {
    const DirtyRamPcEntry* table;
    const DirtyRamPcEntry* dispatched;
    const DirtyRamPcEntry* last_end;
    uint64_t swept = 0;
    bool covered = false, ordered = true;
  } walk{dirty_ram_pc_table_entries(), dirty_ram_pc_table_find(kCode & 0x1FFFFFFFu), dirty_ram_pc_table_entries()};
  // Without an entry for the dispatched address, the coverage check below would prove nothing.
  ASSERT_NE(walk.dispatched, nullptr);
  dirty_ram_pc_table_for_each_span(
      [](DirtyRamPcEntry* first, uint32_t count, void* ctx) {
        // The callback captures nothing, so the walk's state travels through the context pointer.
        Walk& w = *static_cast<Walk*>(ctx);
        // Each span must begin at or after the end of the one before and stay inside the table.
        // The result is gathered with &=, so one bad span fails the check after the walk.
        w.ordered &= first >= w.last_end && first + count <= w.table + kDirtyRamPcTableEntries;
        w.last_end = first + count;
        w.swept += count;
        w.covered |= w.dispatched >= first && w.dispatched < first + count;
      },
      &walk);
  EXPECT_TRUE(walk.ordered);
  EXPECT_TRUE(walk.covered);
  EXPECT_LT(walk.swept, kDirtyRamPcTableEntries / 16) << "only the used part of the table is swept";
}

}  // namespace
