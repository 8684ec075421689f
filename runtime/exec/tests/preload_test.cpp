// The game-start hand-over: the dispatcher forwards its counters, the shard loader's miss reasons
// and its PC table to the diagnostics services, and the preload getter copies what they filled.
#include "runtime/exec/dirty_ram_probes.h"
#include "runtime/exec/tests/exec_test_support.h"
#include "runtime/exec/tests/fakes/interp_report_fake.h"

using namespace mips;

namespace {

TEST_F(ExecTest, GameLoadForwardsCountersThenClosesOverThePcTable) {
  interp_report_fake::reset();
  load(kCode, {ori(5, 0, 1), nop()});
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 8), 1);
  g_text_image_lo = 0x30000;
  g_overlay_region_floor = 0x100000;
  s_frame_count = 42;
  interp_report_fake::close_marks_word = 0xFEED;

  dirty_ram_pc_table_game_load();

  // Counters first, then the close: once over no entries (the close stamps its frame even when the
  // table is empty), then over the used spans of the table, which hold the dispatched address.
  ASSERT_GE(interp_report_fake::calls.size(), 3u);
  EXPECT_EQ(interp_report_fake::calls[0], "counters");
  for (size_t k = 1; k < interp_report_fake::calls.size(); ++k) EXPECT_EQ(interp_report_fake::calls[k], "close");
  const interp_report_fake::Counters& c = interp_report_fake::counters[0];
  const uint64_t want[5] = {g_dirty_ram_blocks_run, g_dirty_ram_insns_run, g_dirty_ram_aborts,
                            g_dirty_ram_guard_yields, g_dirty_ram_native_handoffs};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(c.counters[k], want[k]) << k;
  EXPECT_GT(c.counters[1], 0u);
  uint64_t misses[26];
  overlay_loader_get_miss_reasons(misses, misses + 13);
  for (int k = 0; k < 26; ++k) EXPECT_EQ(c.misses[k], misses[k]) << k;

  const DirtyRamPcEntry* table = dirty_ram_pc_table_entries();
  const DirtyRamPcEntry* dispatched = dirty_ram_pc_table_find(kCode & 0x1FFFFFFFu);
  ASSERT_NE(dispatched, nullptr);
  EXPECT_EQ(interp_report_fake::closes[0].entries, 0u);
  bool covered = false;
  uint64_t swept = 0;
  const DirtyRamPcEntry* last_end = table;
  for (const interp_report_fake::Close& z : interp_report_fake::closes) {
    EXPECT_GE(z.table, last_end) << "spans in slot order, never overlapping";
    EXPECT_LE(z.table + z.entries, table + kDirtyRamPcTableEntries);
    last_end = z.table + z.entries;
    swept += z.entries;
    covered |= dispatched >= z.table && dispatched < z.table + z.entries;
    EXPECT_EQ(z.threshold, 0x10000u);
    EXPECT_EQ(z.text_lo, 0x30000u);
    EXPECT_EQ(z.overlay_floor, 0x100000u);
    EXPECT_EQ(z.frame, 42u);
    EXPECT_EQ(z.report, c.report);  // one report, filled by all
  }
  EXPECT_TRUE(covered);
  EXPECT_LT(swept, kDirtyRamPcTableEntries / 16) << "only the used part of the table is swept";
  const interp_report_fake::Close& z = interp_report_fake::closes[0];
  ASSERT_NE(z.report, nullptr);
  EXPECT_EQ(z.report, c.report);  // one report, filled by both

  uint64_t out[kPreloadReportWords] = {};
  dirty_ram_pc_table_preload(out);
  EXPECT_EQ(out[1], 0xFEEDu);  // the getter copies what the services wrote
  s_frame_count = 0;
}

}  // namespace
