// The ring writers of the freeze dump: empty and zero-count arrays, the newest entries oldest first
// across a wrap, the kind names, and the long thread entry.
#include <cstdio>
#include <cstring>
#include <string>

#include "debug/debug_server_internal.h"
#include "debug/tests/debug_command_fixture.h"
#include "runtime/exec/dirty_ram_interp.h"

namespace {

using DebugRingWriters = DebugCommands;

TEST_F(DebugRingWriters, EveryWriterWithNothingOrZeroCount) {
  using Writer = void (*)(std::FILE*, int);
  for (Writer w : {debug_server_freeze_dump_wtrace_json, debug_server_freeze_dump_wtrace_all_json,
                   debug_server_freeze_dump_fn_entry_json, debug_server_freeze_dump_thread_trace_json,
                   debug_server_freeze_dump_restore_trace_json, debug_server_freeze_dump_dirty_block_json,
                   debug_server_freeze_dump_sio_pc_json, debug_server_freeze_dump_frame_history_json}) {
    // An empty ring and a zero count both give an empty array rather than no text, so a dump that
    // embeds the result remains valid JSON.
    EXPECT_EQ(writer_text(w, 0), "[]");
    EXPECT_EQ(writer_text(w, 100), "[]");
    w(nullptr, 10);  // a null file writes nothing
  }
}

TEST_F(DebugRingWriters, SequenceRingsListTheNewestOldestFirst) {
  DebugRing& r = g_debug_rings[kRingAllWrites];
  // The entries below are stored straight into the ring's memory, so it must already be allocated.
  ASSERT_NE(r.base, nullptr);
  // 10 entries in a ring of 4,194,304: the last min(n, 10).
  for (uint64_t q = 0; q < 10; ++q) {
    // The fields are derived from q so that rows can be told apart: q = 9 gives address 0x1009 and
    // new value 27, printed as 0x0000001B.
    DebugAllWritesEntry e{q, 0x1000u + uint32_t(q), uint32_t(q) * 3, 0x80010000u, 0x80020000u, uint32_t(q), 4};
    *debug_ring_entry<DebugAllWritesEntry>(kRingAllWrites, q) = e;
  }
  // The counter holds the next sequence number, not the last one used. With 10 stored and 3 asked
  // for, the writer lists 7, 8 and 9.
  r.seq = 10;
  json a = json::parse(writer_text(debug_server_freeze_dump_wtrace_all_json, 3));
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0]["seq"], 7);
  EXPECT_EQ(a[2]["addr"], "0x00001009");
  EXPECT_EQ(a[2]["new"], "0x0000001B");
  EXPECT_EQ(a[2]["w"], 4);
  EXPECT_EQ(json::parse(writer_text(debug_server_freeze_dump_wtrace_all_json, 1000)).size(), 10u);

  // The thread ring after a wrap: the entries before the head, oldest first.
  DebugRing& t = g_debug_rings[kRingThread];
  ASSERT_NE(t.base, nullptr);
  // Five more than the ring holds, so numbers from t.entries on reuse the first five slots. The
  // last eight then run from t.entries - 3 to t.entries + 4, crossing the wrap.
  const uint64_t total = t.entries + 5;
  for (uint64_t q = t.entries - 5; q < total; ++q) {
    DebugThreadEntry e{};
    e.seq = q;
    // Odd numbers get a kind that has a name and even ones a kind that has none, so both outcomes
    // are covered.
    e.kind = q % 2 ? 34 : 14;
    e.frame = uint32_t(q);
    *debug_ring_entry<DebugThreadEntry>(kRingThread, q) = e;
  }
  t.seq = total;
  a = json::parse(writer_text(debug_server_freeze_dump_thread_trace_json, 8));
  ASSERT_EQ(a.size(), 8u);
  EXPECT_EQ(a[0]["seq"], total - 8);
  EXPECT_EQ(a[7]["seq"], total - 1);
  EXPECT_EQ(a[7]["name"], (total - 1) % 2 ? "syscall3_in_exc_switch" : "unknown");
  // Although the counter is five past the capacity, the list must stop at one row per slot.
  const std::string whole = writer_text(debug_server_freeze_dump_thread_trace_json, 1 << 20);
  size_t listed = 0;
  // Rows are counted by their opening text, which avoids parsing the very long array.
  for (size_t at = whole.find("{\"seq\":"); at != std::string::npos; at = whole.find("{\"seq\":", at + 1)) ++listed;
  EXPECT_EQ(listed, t.entries);

  DebugRing& rs = g_debug_rings[kRingRestore];
  // Kinds 0 to 5 take in one value on either side of the named range 1 to 4; both outer values
  // must give "unknown".
  for (uint32_t k = 0; k < 6; ++k) {
    DebugRestoreEntry e{};
    e.seq = k;
    e.kind = k;
    e.jmp = 7;
    *debug_ring_entry<DebugRestoreEntry>(kRingRestore, k) = e;
  }
  rs.seq = 6;
  a = json::parse(writer_text(debug_server_freeze_dump_restore_trace_json, 6));
  const char* names[] = {"unknown", "restore_escape", "rfe_escape", "restore_resume", "rfe_resume", "unknown"};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(a[k]["name"], names[k]);
  EXPECT_EQ(a[0]["jmp"], 7);
}

TEST_F(DebugRingWriters, FunctionEntriesSkipStaleSlotsAndTheBlockLogItsNewest) {
  for (uint64_t q = 0; q < 5; ++q) {
    DebugFnEntry e{};
    e.seq = q;
    e.func = 0x80010000u + uint32_t(q) * 4;
    e.frame = uint32_t(q);
    *debug_ring_entry<DebugFnEntry>(kRingFnEntry, q) = e;
  }
  // The last four numbers are 1 to 4, but slot 3 now carries a different number. The writer must
  // drop it rather than print it as entry 3, leaving three rows.
  debug_ring_entry<DebugFnEntry>(kRingFnEntry, 3)->seq = 99;  // overwritten out of order
  // The writer takes its position for function entries from this counter, not from the ring's own
  // seq.
  g_debug_fn_trace.entry_seq = 5;
  const json a = json::parse(writer_text(debug_server_freeze_dump_fn_entry_json, 4));
  ASSERT_EQ(a.size(), 3u);  // 1, 2 and 4
  // The last row is entry 4: 0x80010000 plus 4 times 4.
  EXPECT_EQ(a[2]["func"], "0x80010010");

  // The record's own number, 3, matches the log counter set next, and that match is what makes the
  // writer list it.
  g_dirty_ram_block_log = DirtyRamBlockRecord{3, 0x80030000u, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  g_dirty_ram_block_log_seq = 3;
  const json b = json::parse(writer_text(debug_server_freeze_dump_dirty_block_json, 1));
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0]["target"], "0x80030000");
  EXPECT_EQ(b[0]["sp"], "0x00000009");
  EXPECT_EQ(b[0]["frame"], 10);
  g_dirty_ram_block_log_seq = 4;  // a newer record not yet stored
  EXPECT_EQ(writer_text(debug_server_freeze_dump_dirty_block_json, 1), "[]");
  // These globals outlive the test, and the empty-ring test expects "[]" from this writer, so both
  // are put back to zero.
  g_dirty_ram_block_log = {};
  g_dirty_ram_block_log_seq = 0;
}

TEST(DebugThreadEntry, LongFormHoldsEveryFieldInRingOrder) {
  DebugThreadEntry e{};
  e.seq = 12;
  e.kind = 8;
  // Treats the fields from current_tcb to imask as 38 consecutive 32-bit values, so this depends
  // on their order in the struct. The last gets 0xA0000000 + 37, which is 0xA0000025.
  uint32_t* regs = &e.current_tcb;
  for (int i = 0; i < 38; ++i) regs[i] = 0xA0000000u + i;
  e.frame = 77;
  e.in_exc = 1;
  char buffer[4096];
  size_t at = append_thread_entry(buffer, 0, sizeof buffer, e, true);
  // Continues at the offset returned by the first call. The test adds only the outer brackets, so
  // the comma between entries must come from the function.
  at = append_thread_entry(buffer, at, sizeof buffer, e, false);
  const json a = json::parse("[" + std::string(buffer, at) + "]");
  ASSERT_EQ(a.size(), 2u);
  const json& o = a[0];
  // The 38 register values plus seq, kind, name, frame and in_exc make 43.
  EXPECT_EQ(o.size(), 43u);
  EXPECT_EQ(o["name"], "switch_to");
  EXPECT_EQ(o["current_tcb"], "0xA0000000");
  EXPECT_EQ(o["imask"], "0xA0000025");
  EXPECT_EQ(o["frame"], 77);
  EXPECT_EQ(o["in_exc"], 1);
  // Lookups by key say nothing about order, so the order of the leading fields is checked on the
  // raw text.
  EXPECT_EQ(std::string(buffer, at).find("{\"seq\":12,\"kind\":8,\"name\":\"switch_to\",\"current_tcb\""), 0u);
  // Too little room: nothing is appended.
  char small[64] = "xyz";
  // An entry does not fit in 64 bytes. The offset comes back unchanged and the existing text is
  // untouched, so a caller can keep what it has without a half-written entry at the end.
  EXPECT_EQ(append_thread_entry(small, 3, sizeof small, e, false), 3u);
  EXPECT_STREQ(small, "xyz");
}

}  // namespace
