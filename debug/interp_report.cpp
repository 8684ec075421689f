/*
 * Turns the interpreter's counters into one JSON object that separates guest work before game
 * entry from work after it. psx_interp_report_gather fills an input record from the live counters,
 * and psx_interp_report_json formats whatever record it is given. The record only points at the
 * per-address table and the preload snapshot, so both must stay valid until formatting is done.
 * The split comes from that snapshot: the current counters minus the snapshot give the part after
 * entry.
 */
#include "debug/interp_report.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/report_text.h"
#include "diag/diag_services.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_threads.h"
#include "runtime/core/traps.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dirty_ram_probes.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/func_override.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

namespace {

constexpr int kHottest = 32;
const char* const kPlaceNames[3] = {"kernel", "text", "overlay"};
// Indexed by miss code, and the order also fixes what each of the 13 counters in a group means, so
// names and counters must move together.
const char* const kMissNames[13] = {"miss_cached", "no_unit", "stale_bytes", "outside_window", "device_touch",
                                    "native_off", "diff_gate", "rank", "bad_entry", "modified_text_backoff",
                                    "modified_text_load_bound", "kernel_patch", "static_text"};
const char* const kInterpNames[5] = {"blocks_run", "insns_run", "aborts", "guard_yields", "native_handoffs"};

// Writes neither a comma nor a newline after the closing brace; the caller supplies the separator.
void five(ReportText& t, const char* name, const uint64_t v[5], const char* indent) {
  t.put(indent).ch('"').put(name).put("\": {");
  for (int i = 0; i < 5; ++i) t.put(i ? ", \"" : "\"").put(kInterpNames[i]).put("\": ").u64(v[i]);
  t.put("}");
}

// The nine words are three per place in kPlaceNames order: addresses, hits, entries. The overlay's
// hits are therefore p[7].
void places(ReportText& t, const uint64_t p[9]) {
  t.put("{");
  for (int i = 0; i < 3; ++i) {
    t.put(i ? ", \"" : "\"").put(kPlaceNames[i]).put("\": {\"addresses\": ").u64(p[3 * i]);
    t.put(", \"hits\": ").u64(p[3 * i + 1]).put(", \"entries\": ").u64(p[3 * i + 2]).put("}");
  }
  t.put("}");
}

void misses(ReportText& t, const char* name, const uint64_t m[26]) {
  t.put("  \"").put(name).put("\": {\n");
  for (int g = 0; g < 2; ++g) {
    t.put(g ? "    \"kernel\": {" : "    \"above_kernel\": {");
    // Group 0 is above the kernel and group 1 inside it, so stale_bytes (code 2) is read from m[2]
    // and then from m[15].
    for (int i = 0; i < 13; ++i) t.put(i ? ", \"" : "\"").put(kMissNames[i]).put("\": ").u64(m[13 * g + i]);
    t.put(g ? "}\n" : "},\n");
  }
  t.put("  }");
}

}  // namespace

const char* psx_interp_miss_reason_name(int code) {
  return code >= 0 && code < 13 ? kMissNames[code] : "unknown";
}

uint64_t psx_interp_after_entry(uint64_t current, uint64_t snapshot, int game_started) {
  // A count of 500 with a snapshot of 200 gives 300. Before game entry the result is 0, and a
  // counter below its snapshot also gives 0 instead of wrapping to a huge number.
  return game_started && current >= snapshot ? current - snapshot : 0;
}

int psx_interp_report_json(char* buffer, size_t size, const PsxInterpReportInput* in) {
  if (!buffer || size == 0) return -1;
  // Emptied before the input is checked, so a missing record leaves an empty string and not the
  // buffer's old content.
  buffer[0] = '\0';
  if (!in) return -1;
  const uint64_t* pre = in->preload;
  // The snapshot stores the closing frame plus one, which keeps 0 free to mean that the game has
  // not started; a stored 1 is frame 0.
  const int started = pre && pre[kPreloadClosedFrame] != 0;
  uint64_t live_places[9] = {};
  const DirtyRamPcEntry* hot[kHottest];
  int nhot = 0;
  uint64_t used = 0;
  for (uint32_t k = 0; in->table && k < in->table_size; ++k) {
    const DirtyRamPcEntry& e = in->table[k];
    // Entries without an address or without dispatches count neither as used nor towards a place.
    if (e.address == 0 || e.dispatches == 0) continue;
    ++used;
    uint64_t* p = live_places + 3 * psx_interp_place(e.address, in->kernel_end, in->text_lo, in->text_hi);
    p[0] += 1, p[1] += e.dispatches, p[2] += e.fresh_entries;
    // Keep the hottest: more hits first, equal hits by lower pc.
    auto before = [](const DirtyRamPcEntry* a, const DirtyRamPcEntry* b) {
      return a->dispatches != b->dispatches ? a->dispatches > b->dispatches : a->address < b->address;
    };
    // `hot` stays sorted, hottest first. Once 32 entries are held, a newcomer that does not beat
    // the last is skipped; otherwise it takes over the last position and moves up past every entry
    // it beats.
    if (nhot == kHottest && !before(&e, hot[kHottest - 1])) continue;
    int at = nhot < kHottest ? nhot++ : kHottest - 1;
    while (at > 0 && before(&e, hot[at - 1])) hot[at] = hot[at - 1], --at;
    hot[at] = &e;
  }

  ReportText t(buffer, size);
  t.put("{\n  \"text_guard\": {\"armed\": ").i64(in->guard_armed).put(", \"lo\": ").qhex(in->guard_lo);
  t.put(", \"hi\": ").qhex(in->guard_hi).put(", \"foreign_pages\": ").u64(in->foreign_pages);
  t.put(", \"native_blocked\": ").u64(in->native_blocked).put(", \"diverged_pages\": ").u64(in->diverged_pages);
  t.put(", \"exact_mismatches\": ").u64(in->exact_mismatches).put(", \"last_mismatch\": {\"range\": ");
  t.qhex(in->mismatch_range).put(", \"len\": ").u64(in->mismatch_len).put(", \"at\": ").qhex(in->mismatch_at);
  t.put(", \"live_byte\": ").u64(in->mismatch_live).put(", \"image_byte\": ").u64(in->mismatch_image).put("}},\n");
  t.put("  \"ranges\": {\"kernel_end\": ").qhex(in->kernel_end).put(", \"text_lo\": ").qhex(in->text_lo);
  t.put(", \"text_hi\": ").qhex(in->text_hi).put("},\n");
  five(t, "interpreter", in->interpreter, "  ");
  t.put(",\n");
  uint64_t after[5], pre_interp[5];
  for (int i = 0; i < 5; ++i) {
    const uint64_t snap = pre ? pre[kPreloadInterpreter + i] : 0;
    after[i] = psx_interp_after_entry(in->interpreter[i], snap, started);
    // Until game entry everything counted so far is preload, afterwards the snapshot is. A counter
    // at 500 is reported as 500 before and 0 after while loading; with a snapshot of 200 it
    // becomes 200 and 300.
    pre_interp[i] = started ? snap : in->interpreter[i];
  }
  five(t, "interpreter_after_game_entry", after, "  ");
  t.put(",\n  \"per_address\": {\n    \"table_size\": ").u64(in->table_size).put(",\n    \"addresses\": ").u64(used);
  t.put(",\n    \"by_place\": ");
  places(t, live_places);
  uint64_t pre_places[9] = {};
  uint64_t pre_addresses = 0;
  for (int i = 0; pre && i < 9; ++i) pre_places[i] = pre[kPreloadPlaces + i];
  // Words 0, 3 and 6 are the address counts of the three places.
  for (int i = 0; i < 3; ++i) pre_addresses += pre_places[3 * i];
  t.put(",\n    \"preload\": {\"game_started\": ").i64(started).put(", \"frame\": ");
  // Undoes the plus one of the stored frame. Before game entry the frame reads 0, and only
  // game_started tells that apart from a real frame 0.
  t.u64(started ? pre[kPreloadClosedFrame] - 1 : 0).put(", \"addresses\": ").u64(pre_addresses);
  t.put(", \"by_place\": ");
  places(t, pre_places);
  t.put("},\n");
  five(t, "interpreter", pre_interp, "    ");
  // The 32 is literal text and has to follow kHottest if that changes.
  t.put(",\n    \"hottest_max\": 32,\n    \"hottest\": [");
  for (int i = 0; i < nhot; ++i) {
    const DirtyRamPcEntry& e = *hot[i];
    t.put(i ? ",\n      {\"pc\": " : "\n      {\"pc\": ").qhex(e.address).put(", \"place\": \"");
    t.put(kPlaceNames[psx_interp_place(e.address, in->kernel_end, in->text_lo, in->text_hi)]).put("\", \"hits\": ");
    t.u64(e.dispatches).put(", \"entries\": ").u64(e.fresh_entries).put(", \"insns\": ").u64(e.instructions);
    t.put(", \"last_caller_ra\": ").qhex(e.last_ra).put(", \"unit_crc\": ").qhex(e.resident_crc);
    t.put(", \"unit_valid\": ").u64(e.resident).put("}");
  }
  // With no rows the array closes on the line it opened on.
  t.put(nhot ? "\n    ]\n  },\n" : "]\n  },\n");
  uint64_t m_after[26], m_pre[26];
  for (int i = 0; i < 26; ++i) {
    const uint64_t snap = pre ? pre[kPreloadMisses + i] : 0;
    m_after[i] = psx_interp_after_entry(in->misses[i], snap, started);
    m_pre[i] = started ? snap : in->misses[i];
  }
  misses(t, "loader_miss", in->misses);
  t.put(",\n");
  misses(t, "loader_miss_after_game_entry", m_after);
  t.put(",\n");
  misses(t, "loader_miss_preload", m_pre);
  t.put("\n}");
  // Overflow is checked once, after all pieces are written. Emptying the buffer keeps a caller
  // from using JSON that was cut off.
  if (t.overflow) {
    buffer[0] = '\0';
    return -1;
  }
  return static_cast<int>(t.len);
}

void psx_interp_report_gather(PsxInterpReportInput* in, uint64_t preload[41]) {
  // Zeroed first, so a field not set below reads as 0 or null.
  std::memset(in, 0, sizeof *in);
  in->guard_armed = dirty_ram_text_image_range(&in->guard_lo, &in->guard_hi);
  in->foreign_pages = dirty_ram_text_foreign_pages();
  in->native_blocked = dirty_ram_text_native_blocked();
  in->diverged_pages = dirty_ram_text_diverged_pages();
  DirtyRamTextMismatch last{};
  dirty_ram_text_exact_mismatch_stats(&in->exact_mismatches, &last);
  in->mismatch_range = last.range_lo;
  in->mismatch_len = last.range_len;
  in->mismatch_at = last.address;
  in->mismatch_live = last.live;
  in->mismatch_image = last.ref;
  in->kernel_end = 0x10000;
  in->text_lo = g_text_image_lo;
  in->text_hi = g_overlay_region_floor;
  in->interpreter[0] = g_dirty_ram_blocks_run;
  in->interpreter[1] = g_dirty_ram_insns_run;
  in->interpreter[2] = g_dirty_ram_aborts;
  in->interpreter[3] = g_dirty_ram_guard_yields;
  in->interpreter[4] = g_dirty_ram_native_handoffs;
  in->table = dirty_ram_pc_table_entries();
  // Without a table the size is 0, and the report then shows no addresses instead of failing.
  in->table_size = in->table ? kDirtyRamPcTableEntries : 0;
  // The second pointer starts the kernel half, matching the 13 plus 13 layout that the formatter
  // expects.
  overlay_loader_get_miss_reasons(in->misses, in->misses + 13);
  dirty_ram_pc_table_preload(preload);
  // Only the pointer is kept: the caller's array must outlive the record.
  in->preload = preload;
}
