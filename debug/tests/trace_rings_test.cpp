// The trace rings: function-entry trace and game-start mark, parity and device traces, dispatch
// rings and the text-source guard, the event ring and the memory-card records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "diag/event_ring.h"
#include "diag/parity_trace.h"
#include "runtime/core/psx_abi.h"
#include "runtime/exec/dirty_ram_probes.h"
#include "runtime/exec/fntrace.h"
#include "testing/child_process.h"

namespace {

// A guest memory of a few words: the thread table pointer at 0x108 and what the tests poke.
uint32_t g_words[0x800];
// The mask keeps thirteen address bits and the shift drops the low two, so the index runs from 0
// to 0x7FF and stays inside g_words. Mirrors share a word: 0x80000108 and 0x108 both read index
// 0x42.
uint32_t read_word(uint32_t address) { return g_words[(address & 0x1FFFu) >> 2]; }

// Each argument register holds its own number, so a record that takes a field from the wrong
// register shows up in the checks. The registers not set here stay zero through the value
// initialization.
CPUState make_cpu(uint32_t sp = 0x801FFF00u) {
  CPUState cpu{};
  cpu.read_word = read_word;
  cpu.gpr[29] = sp;
  cpu.gpr[31] = 0x80012345u;
  cpu.gpr[4] = 4, cpu.gpr[5] = 5, cpu.gpr[6] = 6, cpu.gpr[7] = 7, cpu.gpr[19] = 19;
  return cpu;
}

// Reads the ring from slot 0, which is the order of recording only until the ring wraps. The tests
// using it record a handful of entries after a clear or in a child, and so compare against plain
// ordered lists.
std::vector<uint32_t> traced_targets() {
  std::vector<uint32_t> out;
  const uint64_t n = g_fntrace_seq < kFntraceRing ? g_fntrace_seq : kFntraceRing;
  for (uint64_t i = 0; i < n; ++i) out.push_back(g_fntrace_ring[i].target);
  return out;
}

TEST(Fntrace, ArmingFromTheEnvironment) {
  // The three targets recorded below are the same for each case, so `expect` is the subset that
  // the variable's text lets through. Spaces, commas and semicolons all separate addresses,
  // 0xFFFFFFFF lets each of the three through, and an empty value lets none through.
  struct Case {
    const char* value;
    std::vector<uint32_t> expect;
  } cases[] = {
      {"all", {0x80010000u, 0x80020000u, 0x80030000u}},
      {" 0x80020000;0x80030000 ", {0x80020000u, 0x80030000u}},
      {"0x80020000,0,0x80010000", {0x80010000u}},  // 0 clears what came before
      {"junk 0xFFFFFFFF", {0x80010000u, 0x80020000u, 0x80030000u}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // Each child reads its environment as a start does, after what the parent's cases recorded.
    auto r = tv_run_in_child({{{"PSX_FNTRACE_ARM", c.value}}, {"PSX_FNTRACE_ALL"}}, [&]() -> int {
      // Both the ring and the arm list are emptied before the variable is read, so that the result
      // depends on this case's text alone.
      fntrace_clear();
      fntrace_arm_clear();
      fntrace_arm_from_env("PSX_FNTRACE_ARM");
      CPUState cpu = make_cpu();
      for (uint32_t t : {0x80010000u, 0x80020000u, 0x80030000u}) fntrace_record(&cpu, t);
      // The child reports through its return value, which the parent checks as the exit code. A
      // gtest expectation here would be counted in the child and lost to the parent.
      return traced_targets() == c.expect ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << "PSX_FNTRACE_ARM=" << c.value;
  }
  // No address is armed in this child, so a sequence count of 1 can only come from
  // PSX_FNTRACE_ALL.
  auto all = tv_run_in_child({{{"PSX_FNTRACE_ALL", "1"}}, {}}, [&]() -> int {
    fntrace_clear();
    fntrace_arm_clear();
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    CPUState cpu = make_cpu();
    fntrace_record(&cpu, 0x80040000u);
    return g_fntrace_seq == 1 ? 0 : 1;
  });
  EXPECT_EQ(all.exit_code, 0) << "PSX_FNTRACE_ALL records every entry";
}

TEST(Fntrace, ArmListLimitsAndRecordFields) {
  fntrace_arm_clear();
  fntrace_clear();
  // One address more than the list holds. Entry 31 stays 0x80000200, the 32nd address; the 33rd,
  // 0x80000210, is dropped, and reading index 32 gives 0.
  for (uint32_t i = 1; i <= 33; ++i) fntrace_arm(0x80000000u + i * 16);
  EXPECT_EQ(fntrace_arm_count(), 32);
  EXPECT_EQ(fntrace_arm_get(31), 0x80000000u + 32 * 16);
  EXPECT_EQ(fntrace_arm_get(32), 0u);
  fntrace_arm(0x80000010u);  // already present
  EXPECT_EQ(fntrace_arm_count(), 32);
  // Zero is not stored as an address: it empties the list, as it does inside the environment text.
  fntrace_arm(0);
  EXPECT_EQ(fntrace_arm_count(), 0);

  fntrace_arm(0x80050000u);
  CPUState cpu = make_cpu();
  // The frame counter is wider than the entry's field. 0x100000007 has 7 in its low 32 bits, and
  // that is what the entry keeps.
  s_frame_count = 0x100000007ull;
  fntrace_record(&cpu, 0x80050000u);
  // This target is not armed, so it must leave the sequence at 1; the assertion below also guards
  // the read of slot 0.
  fntrace_record(&cpu, 0x80060000u);
  ASSERT_EQ(g_fntrace_seq, 1u);
  const FntraceEntry& e = g_fntrace_ring[0];
  EXPECT_EQ(e.frame, 7u);
  EXPECT_EQ(e.target, 0x80050000u);
  EXPECT_EQ(e.ra, 0x80012345u);
  // The four arguments are 4, 5, 6 and 7, which add up to 22.
  EXPECT_EQ(e.a0 + e.a1 + e.a2 + e.a3, 22u);
  EXPECT_EQ(e.s3, 19u);
  EXPECT_EQ(e.sp, 0x801FFF00u);
  // The arm list, ring and frame counter are globals of the test process, so they are put back for
  // the tests that follow.
  fntrace_arm_clear();
  fntrace_clear();
  s_frame_count = 0;
}

// 0x80000080 is the general exception vector of the console. Its entry is still recorded, then
// g_insn_log_frozen becomes 1 and the later 0x80020000 is refused. The freeze happens in a child
// so that it cannot silence the traces of other tests.
TEST(Fntrace, VectorDispatchFreezesTheLogAfterItsOwnEntry) {
  auto r = tv_run_in_child({{}, {"PSX_FNTRACE_ALL"}}, []() -> int {
    fntrace_arm(0xFFFFFFFFu);
    CPUState cpu = make_cpu();
    fntrace_record(&cpu, 0x80010000u);
    fntrace_record(&cpu, 0x80000080u);
    fntrace_record(&cpu, 0x80020000u);
    const bool ok = traced_targets() == std::vector<uint32_t>{0x80010000u, 0x80000080u} && g_insn_log_frozen == 1;
    return ok ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(Fntrace, StackDomainAndDispatchTail) {
  auto r = tv_run_in_child({}, []() -> int {
    g_words[0x108 >> 2] = 0x80000200u;  // the process table; its first word is the current thread
    g_words[0x200 >> 2] = 0x80000400u;
    // The tail may already hold entries when the child starts, so the later check compares against
    // this count instead of zero.
    const uint64_t before = fntrace_tail_total();
    CPUState cpu = make_cpu(0x801FFF00u);
    fntrace_record(&cpu, 0x80010000u);  // the first sp: remembered, not recorded
    cpu.gpr[29] = 0x801F0010u;          // same upper half
    fntrace_record(&cpu, 0x80010004u);
    if (fntrace_stack_total() != 0) return 1;
    // The upper half changes from 0x801F to 0x800E, which counts as a move to another stack. The
    // entry pairs the new sp with the first one, because the check expects 0x801FFF00 as the
    // previous value and not 0x801F0010.
    cpu.gpr[29] = 0x800E0000u;
    fntrace_record(&cpu, 0x80010008u);
    FntraceStackEntry s[4];
    const int got = fntrace_stack_get(s, 4);
    if (got != 1 || s[0].previous_sp != 0x801FFF00u || s[0].new_sp != 0x800E0000u ||
        s[0].thread != 0x80000400u || s[0].target != 0x80010008u)
      return 2;
    // With the three calls above this makes 203 tail entries, of which the last 128 are kept,
    // oldest first. The kept ones start at 200 - 128 = 72 and end at 199. Nothing in this test
    // arms a target, so the tail does not depend on the arm list.
    for (int i = 0; i < 200; ++i) fntrace_record(&cpu, 0x80100000u + i * 4);
    FntraceTailEntry tail[256];
    if (fntrace_tail_total() != before + 203 || fntrace_tail_get(tail, 256) != 128) return 3;
    return tail[127].target == 0x80100000u + 199 * 4 && tail[0].target == 0x80100000u + 72 * 4 ? 0 : 4;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(Fntrace, GameStartRunsTheStartActionsOnce) {
  // Each failing step returns its own number, so the exit code names the step that broke.
  auto r = tv_run_in_child({}, []() -> int {
    // Static, so the hook lambda can count without capturing anything.
    static int hooks = 0;
    g_fntrace_game_entry_hook = [] { ++hooks; };
    CPUState cpu = make_cpu();
    fntrace_record(&cpu, 0x80010000u);  // no entry set: nothing starts
    if (fntrace_is_game_started()) return 1;
    fntrace_set_game_range(0x80010000u);
    fntrace_record(&cpu, 0x80020000u);
    if (fntrace_is_game_started()) return 2;
    fntrace_record(&cpu, 0x00010000u);  // the physical form matches
    fntrace_record(&cpu, 0x80010000u);
    // This is the third start request after the two matching entries above. The hook count must
    // still be 1, so a start that has already happened runs nothing again.
    fntrace_mark_game_started(&cpu);
    if (!fntrace_is_game_started() || hooks != 1) return 3;
    uint64_t preload[kPreloadReportWords];
    dirty_ram_pc_table_preload(preload);
    if (preload[kPreloadClosedFrame] == 0) return 4;  // the interpreter's snapshot was closed
    fntrace_set_game_range(0x80010000u);
    // Restoring the flag, as opposed to reaching the entry, marks the game as started without
    // running the hook: the count stays at 1.
    fntrace_restore_game_started(1);
    return fntrace_is_game_started() && hooks == 1 ? 0 : 5;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(ParityTrace, WatchedThreadWritersAndTrigger) {
  g_words[0x108 >> 2] = 0x80000200u;
  g_words[0x200 >> 2] = 0x80000400u;  // thread A runs
  // The saved program counter is read 136 bytes into the thread's block, the offset passed to
  // parity_trace_config below. With the block at 0x400 that is address 0x488.
  g_words[(0x400 + 136) >> 2] = 0x80031234u;
  g_words[0x600 >> 2] = 0xCAFEu;
  const uint32_t watch[6] = {0x80000600u};
  parity_trace_reset();
  // The first address is the thread whose entries are kept, the second the target that triggers
  // the freeze. Five of the six watch words are zero here.
  parity_trace_config(0x80000400u, 0x80099990u, 136, 0, watch, 9);
  parity_trace_arm(1);
  parity_trace_note_write(0x80000603u, 1, 0x80011110u);  // overlaps the watch word's last byte
  parity_trace_note_write(0x80000604u, 1, 0x80022220u);  // just past it
  parity_trace_record(0, 0x80010000u, 1, 2, 0x80010000u, read_word);
  g_words[0x200 >> 2] = 0x80000500u;  // another thread: no entry
  parity_trace_record(0, 0x80010004u, 1, 2, 0x80010004u, read_word);
  ASSERT_EQ(parity_trace_total(), 1u);
  ParityEntry e[4];
  ASSERT_EQ(parity_trace_get(e, 4), 1);
  EXPECT_EQ(e[0].cur_tcb, 0x80000400u);
  EXPECT_EQ(e[0].epc, 0x80031234u);
  EXPECT_EQ(e[0].w[0], 0xCAFEu);
  EXPECT_EQ(e[0].wwpc[0], 0x80011110u);
  EXPECT_STREQ(parity_kind_str(e[0].kind), "dispatch");
  g_words[0x200 >> 2] = 0x80000400u;
  // The target matches the configured trigger, so the entry is kept, its kind is changed from the
  // 3 passed in to "trigger", and the trace freezes after it. The next record leaves the total at
  // 2.
  parity_trace_record(3, 0x80010008u, 1, 2, 0x80099990u, read_word);
  EXPECT_TRUE(parity_trace_is_frozen());
  parity_trace_record(0, 0x8001000Cu, 1, 2, 0x8001000Cu, read_word);
  EXPECT_EQ(parity_trace_total(), 2u);
  ASSERT_EQ(parity_trace_get(e, 4), 2);
  EXPECT_STREQ(parity_kind_str(e[1].kind), "trigger");
  parity_trace_note_read(0x80000600u, 7, 0x80010000u);  // frozen: nothing
  EXPECT_EQ(parity_trace_reads_total(), 0u);
  parity_trace_reset();
  EXPECT_FALSE(parity_trace_is_frozen());
  // After the reset a read inside the watched word 0x80000600..0x80000603 is counted again without
  // another config or arm call, so the reset lifts the freeze but keeps the setup.
  parity_trace_note_read(0x80000602u, 7, 0x80010000u);
  EXPECT_EQ(parity_trace_reads_total(), 1u);
  parity_trace_record(0, 0, 0, 0, 0, nullptr);  // no reader
  EXPECT_EQ(parity_trace_total(), 0u);
  parity_trace_arm(0);
}

TEST(DeviceTrace, RecordsWhileArmed) {
  device_trace_reset();
  // Not armed yet, so this note is dropped and the two later ones are the only entries.
  device_trace_note(0, 0);
  EXPECT_EQ(device_trace_total(), 0u);
  device_trace_arm(1);
  s_frame_count = 42;
  device_trace_note(0, 0);
  device_trace_note(2, 5);
  DeviceTraceEntry e[4];
  ASSERT_EQ(device_trace_get(e, 4), 2);
  EXPECT_STREQ(device_source_str(e[0].source), "vblank");
  EXPECT_EQ(e[0].detail, 0u);
  EXPECT_EQ(e[0].frame, 42u);
  EXPECT_STREQ(device_source_str(e[1].source), "cdrom");
  EXPECT_STREQ(device_source_str(11), "?");
  device_trace_arm(0);
  device_trace_reset();
  s_frame_count = 0;
}

TEST(DispatchRings, UnknownUniqueTableFillsAt1024) {
  auto r = tv_run_in_child({}, []() -> int {
    // The table of distinct targets stops at 1024 while the ring goes on. The last target, i =
    // 1024, is missing from the table but is found at ring sequence 1024 with physical address
    // 0x101000. The repeat below brings the sequence to 1026.
    for (uint32_t i = 0; i < 1025; ++i) psx_unknown_dispatch_record(0x80100000u + i * 4, 0x100000u + i * 4, 1, 2, 3);
    psx_unknown_dispatch_record(0x80100000u, 0x100000u, 1, 2, 3);  // a known one still counts
    UnknownDispatchEntry e;
    crash_trace_unknown_get(&e, 1024);
    return crash_trace_unknown_seq_get() == 1026 && psx_unknown_dispatch_unique() == 1024 &&
                   e.phys == 0x100000u + 1024 * 4
               ? 0
               : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(DispatchRings, SegmentMissesAndSummaryOrder) {
  psx_segment_miss_reset();
  // Code exists only at 0x80012000 and at 0. A miss counts when another mirror of the address has
  // code, but a home at address 0 does not qualify.
  auto lookup = [](uint32_t a) { return a == 0x80012000u || a == 0x00000000u ? 1 : 0; };
  EXPECT_EQ(psx_segment_miss_note(0x00012000u, lookup, 1, 2, 3), 0x80012000u);
  EXPECT_EQ(psx_segment_miss_note(0x80012000u, lookup, 1, 2, 3), 0u);  // has code itself
  EXPECT_EQ(psx_segment_miss_note(0x80000000u, lookup, 1, 2, 3), 0u);  // only mirror 0
  EXPECT_EQ(psx_segment_miss_total(), 1u);
  SegmentMissEntry e;
  psx_segment_miss_get(&e, 0);
  EXPECT_EQ(e.home, 0x80012000u);
  EXPECT_STREQ(psx_segment_miss_kind_name(e.kind), "game");
  // A plain query: it finds the home for a third mirror of the address and takes no record.
  EXPECT_EQ(psx_segment_miss_home(0xA0012000u, lookup), 0x80012000u);

  psx_segment_miss_reset();
  // The higher address is recorded first on purpose. The summary sorts by count, largest first,
  // and breaks the tie of five against five by the lower pc, so 0x200 comes before 0x300.
  for (int i = 0; i < 5; ++i) psx_segment_miss_record(0x300u, 0, 0, 0, 0);
  for (int i = 0; i < 5; ++i) psx_segment_miss_record(0x200u, 0, 0, 0, 0);
  for (int i = 0; i < 7; ++i) psx_segment_miss_record_kind(0x400u, 0, 1);
  psx_segment_miss_record(0, 0, 0, 0, 0);  // pc 0: in the ring, not in the table
  uint32_t pcs[8], kinds[8];
  uint64_t counts[8];
  ASSERT_EQ(psx_segment_miss_summary(pcs, nullptr, counts, kinds, 8), 3);
  EXPECT_EQ(std::vector<uint32_t>(pcs, pcs + 3), (std::vector<uint32_t>{0x400u, 0x200u, 0x300u}));
  EXPECT_EQ(counts[0], 7u);
  EXPECT_STREQ(psx_segment_miss_kind_name(kinds[0]), "bios");
  // The capacity limits the returned number to 2 of the 3 rows, and output arrays that are not
  // wanted may be null.
  EXPECT_EQ(psx_segment_miss_summary(pcs, nullptr, nullptr, nullptr, 2), 2);
  // 5 + 5 + 7 + 1 = 18: the record with pc 0 is part of the total but not of the three unique
  // rows.
  EXPECT_EQ(psx_segment_miss_total(), 18u);
  EXPECT_EQ(psx_segment_miss_unique(), 3u);
}

TEST(DispatchRings, PublishRingWindow) {
  auto r = tv_run_in_child({}, []() -> int {
    // The ring keeps 1024 notes, so after 1100 the oldest still readable is 1100 - 1024 = 76.
    // Number 75 is overwritten and number 1100 is not yet written.
    for (uint32_t i = 0; i < 1100; ++i) psx_publish_note(static_cast<int>(i % 12), 0x80010000u + i * 4, i);
    if (psx_publish_get(75) || !psx_publish_get(76) || psx_publish_get(1100)) return 1;
    // The lookup takes a physical address for a note made through 0x80010000. The note for i = 0
    // has left the ring, so its address finds nothing.
    const PublishEntry* e = psx_publish_last_for(0x00010000u + 1099 * 4);
    if (!e || e->value != 1099 || psx_publish_last_for(0x80010000u)) return 2;
    return psx_publish_note(1, 0x80000048u, 0) == 0 && std::strcmp(psx_publish_site_name(10), "interp_exit") == 0 &&
                   std::strcmp(psx_publish_site_name(11), "unknown") == 0
               ? 0
               : 3;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(DispatchRings, TextSourceGuard) {
  std::vector<uint8_t> image(0x2800, 0x11);
  const uint32_t base = 0x80010800u;
  // Chunks: 0x800 to the first page end, then 0x1000, then 0x1000.
  uint32_t sums[3] = {crc32_compute(image.data(), 0x800), 0xDEADu, crc32_compute(image.data() + 0x1800, 0x1000)};
  uint32_t bitmap[4] = {};
  uint32_t first = 1;
  // Only the middle checksum is wrong. Its chunk starts at 0x80010800 + 0x800 = 0x80011000, which
  // is page 0x11 of RAM, hence bit 0x11 of the first bitmap word.
  EXPECT_EQ(psx_text_source_mismatch(image.data(), base, 0x2800, sums, 3, base, 0x2800, bitmap, 4, &first), 1);
  EXPECT_EQ(first, 0x80011000u);
  EXPECT_EQ(bitmap[0], 1u << 0x11);
  // A different base marks every page the image touches; a second call marks nothing new.
  uint32_t other[4] = {};
  EXPECT_EQ(psx_text_source_mismatch(image.data(), 0x80020000u, 0x2800, sums, 3, base, 0x2800, other, 4, &first), 3);
  EXPECT_EQ(psx_text_source_mismatch(image.data(), 0x80020000u, 0x2800, sums, 3, base, 0x2800, other, 4, &first), 0);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(psx_text_source_mismatch(nullptr, base, 1, sums, 3, base, 1, other, 4, &first), 0);
}

TEST(EventRing, DumpsAndLimits) {
  auto r = tv_run_in_child({}, []() -> int {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    if (event_ring_dump_stream(f) != 0) return 1;
    // open_memstream updates the text pointer and the size only on a flush or close, so both are
    // unset until this call.
    std::fflush(f);
    if (std::string(text, size) != "[]\n") return 2;
    std::fclose(f);
    std::free(text);
    // The ring holds 65536 events, so the oldest survivor is 70000 - 65536 = 4464, recorded with
    // 4464 % 11 = 9 as its first argument.
    for (int i = 0; i < 70000; ++i) event_ring_record_aux(i % 11, i & 0xFF, static_cast<uint32_t>(i));
    f = open_memstream(&text, &size);
    if (event_ring_dump_stream(f) != 65536) return 3;
    std::fclose(f);
    const auto all = nlohmann::json::parse(std::string(text, size));
    std::free(text);
    if (all.size() != 65536 || all[0]["seq"] != 4464 || all[0]["mode"] != "STATIC" || all[0]["kind"] != "ENQ")
      return 4;
    if (event_ring_dump_stream(nullptr) != -1) return 5;
    std::vector<char> big(1 << 20);
    // A count of 0 asks for the default, which is the newest 256 events listed oldest first, so
    // index 255 is sequence 69999.
    const int n = event_ring_dump_json(big.data(), big.size(), 0);
    const auto last = nlohmann::json::parse(std::string(big.data(), n));
    if (last["total"] != 70000 || last["events"].size() != 256 || last["events"][255]["seq"] != 69999) return 6;
    char small[1000];
    const int m = event_ring_dump_json(small, sizeof small, 10);
    const auto one = nlohmann::json::parse(std::string(small, m));
    // Listing stops once the text passes size - 600: a few entries, whole, and the closing "]}".
    if (one["events"].empty() || one["events"].size() >= 10 || m >= 1000) return 7;
    event_ring_clear();
    return event_ring_total() == 0 && std::strcmp(event_ring_kind_name(99), "NONE") == 0 ? 0 : 8;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(CardRecords, SummaryCapAndWriteMatch) {
  card_read_summary_reset();
  const uint8_t data[16] = {1, 2, 3};
  // The table takes 32 entries and keeps the first ones: sector 32, the 33rd, is dropped and the
  // last entry is sector 31.
  for (int i = 0; i < 33; ++i) card_read_summary_record(0, 'R', i, 0x5A, 0, data);
  const CardReadSummaryEntry* entries = nullptr;
  EXPECT_EQ(card_read_summary_get(&entries), 32);
  EXPECT_EQ(entries[31].sector, 31u);
  EXPECT_EQ(entries[0].data[2], 3);
  // Fills in the destination of the newest entry, seen here through the pointer fetched before the
  // call.
  card_read_summary_set_dest(0x80001000u);
  EXPECT_EQ(entries[31].dest_ram, 0x80001000u);
  card_read_summary_reset();
  card_read_summary_record(1, 'R', 40, 0, 0, nullptr);
  EXPECT_EQ(card_read_summary_get(&entries), 1);

  card_data_writes_reset();
  // Arms a one-shot match on the byte 0x5A. The state 3, index 7 and slot 1 are only carried along
  // and come back in the entry. The first write whose low byte matches is recorded and disarms the
  // check, so the same value at 0x1008 is ignored.
  card_data_writes_arm(0x5A, 3, 7, 1);
  EXPECT_EQ(card_data_writes_check(0x1000, 0x1234, 2), 0);  // low byte 0x34: armed still
  EXPECT_EQ(g_card_data_writes_armed, 1);
  EXPECT_EQ(card_data_writes_check(0x1004, 0x005A, 2), 1);
  EXPECT_EQ(g_card_data_writes_armed, 0);
  EXPECT_EQ(card_data_writes_check(0x1008, 0x005A, 2), 0);
  const CardDataWriteEntry* writes = nullptr;
  uint64_t seq = 0;
  uint32_t head = 0;
  EXPECT_EQ(card_data_writes_get(&writes, &seq, &head), 1);
  EXPECT_EQ(seq, 1u);
  EXPECT_EQ(head, 1u);
  EXPECT_EQ(writes[0].addr, 0x1004u);
  EXPECT_EQ(writes[0].mc_state, 3u);
  EXPECT_EQ(writes[0].mc_idx, 7u);
  EXPECT_EQ(writes[0].slot, 1u);
  card_data_writes_reset();
}

}  // namespace
