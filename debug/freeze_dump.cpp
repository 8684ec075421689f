// The fatal freeze dump (one per process), the wedge classifier and the dump policy.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/report_text.h"
#include "diag/diag_services.h"
#include "input/sio.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/traps.h"
#include "runtime/exec/dirty_ram_interp.h"

namespace {

char s_backend[32] = "psx-runtime";
std::atomic<uint32_t> s_dump_sequence{0};
std::atomic<bool> s_dump_in_progress{false};
// Set by the first fatal dump and not cleared in this code, which is what limits the process to
// one.
std::atomic<bool> s_fatal_dump_written{false};
int s_last_wedge_kind = 0;
int s_paused = 0;
// The report is built in static storage, so the buffer itself needs no heap or large stack, even
// when the dump runs inside a signal handler.
constexpr size_t kDumpSize = 4u << 20;
char s_dump[kDumpSize];

void peek_member(ReportText& t, const char* name, uint32_t address, size_t length, bool comma) {
  uint8_t bytes[64];
  // Requests are cut to the 64-byte local buffer. The len member reports the bytes actually read,
  // which can be fewer than asked for.
  const size_t n = crash_peek_guest(address, bytes, length < sizeof bytes ? length : sizeof bytes);
  if (comma) t.put(",");
  t.ch('"').put(name).put("\":{\"addr\":").qhex(address).put(",\"len\":").u64(n).put(",\"hex\":\"");
  t.hex_bytes(bytes, n).put("\"}");
}

// Streams a FILE* ring writer into the dump buffer (normal context only: fmemopen allocates).
void ring_member(ReportText& t, const char* name, void (*writer)(std::FILE*, int), int cap, bool in_signal) {
  t.ch('"').put(name).put("\":");
  // In a signal the writers are skipped and the member becomes an empty array, so the report keeps
  // the same keys in both cases.
  if (writer && !in_signal) {
    const size_t room = t.cap - t.len;
    if (room > 64) {
      // The stream writes straight into the unused tail of the report, with no second copy. The 32
      // bytes held back leave room for the separator and the terminator.
      if (std::FILE* f = fmemopen(t.buf + t.len, room - 32, "w")) {
        writer(f, cap);
        std::fflush(f);
        const long used = std::ftell(f);
        std::fclose(f);
        // A stream that filled its whole window was probably cut off in the middle of the array.
        // Its text is dropped in favour of an empty array, because half an array would make the
        // entire report unreadable.
        if (used > 0 && static_cast<size_t>(used) < room - 32) {
          // The writer bypassed the report object, so its length has to be advanced by hand before
          // anything more is appended.
          t.len += static_cast<size_t>(used);
          t.buf[t.len] = '\0';
          t.put(",\n");
          return;
        }
        // The length was not advanced, so restoring the terminator at the old end discards the
        // partial text.
        t.buf[t.len] = '\0';
      }
    }
  }
  t.put("[],\n");
}

void build_dump(ReportText& t, int64_t epoch, bool in_signal) {
  uint64_t checks = 0, dispatches = 0, in_exc = 0, entries = 0, reentry = 0;
  psx_get_freeze_diag(&checks, &dispatches, &in_exc, nullptr, &entries, &reentry);
  int irq = 0, card = 0;
  int32_t countdown = 0;
  uint16_t stat = 0, ctrl = 0;
  sio_get_freeze_diag(&irq, &countdown, &stat, &ctrl, &card);
  s_last_wedge_kind = kWedgeFatal;
  t.put("{\n\"backend\":").qstr(s_backend).put(",\n\"wall_clock_epoch\":").i64(epoch);
  t.put(",\n\"frame_count\":").u64(s_frame_count).put(",\n\"psx_cycle_count\":").u64(psx_get_cycle_count());
  t.put(",\n\"current_func\":").qhex(g_debug_current_func_addr).put(",\n\"last_store_pc\":").qhex(g_debug_last_store_pc);
  t.put(",\n\"total_checks\":").u64(checks).put(",\n\"dispatch_count\":").u64(dispatches);
  t.put(",\n\"in_exception\":").u64(in_exc).put(",\n\"exception_entries\":").u64(entries);
  t.put(",\n\"exception_reentry_blocks\":").u64(reentry).put(",\n\"sio_stat\":\"").hex(stat, 4);
  t.put("\",\n\"sio_ctrl\":\"").hex(ctrl, 4).put("\",\n\"sio_card_active\":").i64(card);
  t.put(",\n\"i_stat\":").qhex(i_stat).put(",\n\"i_mask\":").qhex(i_mask);
  t.put(",\n\"mc_max_state\":").u64(sio_get_mc_max_state()).put(",\n\"tx_writes\":").u64(sio_get_tx_writes());
  t.put(",\n\"dirty_ram_blocks\":").u64(g_dirty_ram_blocks_run).put(",\n\"dirty_ram_insns\":").u64(g_dirty_ram_insns_run);
  t.put(",\n\"dirty_pump_max_gap_insns\":").u64(g_dirty_pump_max_gap_insns);
  t.put(",\n\"dirty_pump_count\":").u64(g_dirty_pump_count);
  // Inside a signal the server is not called, so a 0 there means not read rather than no stall.
  t.put(",\n\"tcp_send_stall_ms\":").u64(in_signal ? 0 : debug_server_get_tcp_stall_ms());
  t.put(",\n\"tcp_clients_dropped\":").u64(in_signal ? 0 : debug_server_get_tcp_drops());
  t.put(",\n\"bail_first\":").u64(g_psx_bail_first).put(",\n\"bail_resolved\":").u64(g_psx_bail_resolved);
  t.put(",\n\"bail_flattened\":0,\n\"bail_anomaly\":0");
  t.put(",\n\"present_slow_count\":0,\n\"present_vsync_disabled\":0");
  t.put(",\n\"wedge_kind\":").i64(kWedgeFatal).put(",\n\"wedge_kind_name\":\"").put(freeze_wedge_kind_name(kWedgeFatal));
  t.put("\",\n\"caps\":{\"wtrace_all\":262144,\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,\"thread\":65536,"
        "\"restore\":65536,\"fn_entry\":65536,\"dirty_block\":262144},\n");
  t.put("\"heartbeat_ring\":[],\n");
  ring_member(t, "wtrace_all", debug_server_freeze_dump_wtrace_all_json, 262144, in_signal);
  ring_member(t, "wtrace", debug_server_freeze_dump_wtrace_json, 65536, in_signal);
  ring_member(t, "frame_history", debug_server_freeze_dump_frame_history_json, 3600, in_signal);
  ring_member(t, "sio_pc_trace", debug_server_freeze_dump_sio_pc_json, 65536, in_signal);
  ring_member(t, "thread_trace", debug_server_freeze_dump_thread_trace_json, 65536, in_signal);
  ring_member(t, "restore_trace", debug_server_freeze_dump_restore_trace_json, 65536, in_signal);
  ring_member(t, "fn_entry", debug_server_freeze_dump_fn_entry_json, 65536, in_signal);
  ring_member(t, "dirty_block", debug_server_freeze_dump_dirty_block_json, 262144, in_signal);
  t.put("\"main_stack\":[],\n");

  // The tail: CPU, scratchpad and RAM peeks.
  const CPUState* cpu = debug_cpu_ptr;
  // With no CPU state the registers are written as 0, which keeps the report's shape the same.
  const uint32_t sr = cpu ? cpu->cop0[12] : 0;
  t.put("\"cpu\":{\"pc\":").qhex(cpu ? cpu->pc : 0).put(",\"hi\":").qhex(cpu ? cpu->hi : 0);
  t.put(",\"lo\":").qhex(cpu ? cpu->lo : 0).put(",\"sr\":").qhex(sr).put(",\"cause\":").qhex(cpu ? cpu->cop0[13] : 0);
  t.put(",\"epc\":").qhex(cpu ? cpu->cop0[14] : 0).put(",\"iec\":").u64(sr & 1).put(",\"im2\":").u64((sr >> 10) & 1);
  t.put(",\"gpr\":[");
  // Both arms of the conditional yield the same report, the first after adding a comma, so
  // register 0 gets no leading comma.
  for (int i = 0; i < 32; ++i) (i ? t.put(",") : t).qhex(cpu ? cpu->gpr[i] : 0);
  t.put("]},\n\"scratchpad\":\"");
  if (const uint8_t* pad = memory_get_scratchpad_ptr()) t.hex_bytes(pad, 1024);
  // Clearing the low two bits aligns the addresses to whole instruction words before the windows
  // are placed around them.
  const uint32_t ra = cpu ? cpu->gpr[31] & ~3u : 0, s0 = cpu ? cpu->gpr[16] & ~3u : 0;
  t.put("\",\n\"ram_peeks\":{");
  // The window starts 32 bytes early to show code on both sides of the return address: 0x80010048
  // gives 0x80010028 to 0x80010067. An address under 32 is used as it is, since subtracting would
  // wrap around.
  peek_member(t, "ra", ra < 32 ? ra : ra - 32, 64, false);
  peek_member(t, "s0", s0 < 16 ? s0 : s0 - 16, 48, true);
  // A zero target means there is nothing to peek at; the other branch writes an empty member of
  // the same shape.
  if (const uint32_t target = cpu ? crash_jal_target(cpu->gpr[31]) : 0) peek_member(t, "jal_target", target, 64, true);
  else t.put(",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
  peek_member(t, "overlay_80165000", 0x80165000u, 64, true);
  t.put("}\n}\n");
}

void fatal_dump(bool in_signal) {
  // The exchange claims the dump before any work starts. If two threads fail together, or a fault
  // occurs while the report is being built, the later call returns at once. A failed attempt is
  // not retried either.
  if (s_fatal_dump_written.exchange(true)) return;
  const int64_t epoch = static_cast<int64_t>(time(nullptr));
  if (s_dump_in_progress.exchange(true)) return;
  const uint32_t seq = s_dump_sequence.fetch_add(1);
  char name[128];
  if (freeze_dump_format_path(name, sizeof name, s_backend, epoch, seq)) {
    ReportText t(s_dump, sizeof s_dump);
    build_dump(t, epoch, in_signal);
    // An overflowed report is not published at all, as it would be cut-off JSON.
    if (!t.overflow) report_publish(name, t.buf, t.len);
  }
  s_dump_in_progress.store(false);
}

}  // namespace

const char* freeze_wedge_kind_name(int kind) {
  switch (kind) {
    case kWedgeNone: return "none";
    case kWedgeHardFreeze: return "hard_freeze";
    case kWedgeReentryStorm: return "reentry_storm";
    case kWedgeSlowFrames: return "slow_frames";
    case kWedgeFatal: return "fatal";
    case kWedgeSpinFreeze: return "spin_freeze";
    default: return "unknown";
  }
}

void freeze_heartbeat_start(const char* label) {
  if (!label || !*label) return;
  // strncpy adds no terminator when the label has 32 or more characters, hence the explicit one;
  // such labels are cut to 31.
  std::strncpy(s_backend, label, sizeof s_backend - 1);
  s_backend[sizeof s_backend - 1] = '\0';
}

void freeze_heartbeat_set_paused(int paused) { s_paused = paused ? 1 : 0; }

void freeze_heartbeat_fatal_dump(const char*) { fatal_dump(false); }
void freeze_heartbeat_fatal_dump_in_signal(const char*) { fatal_dump(true); }

// Builds the file name from label, time and sequence: psx-runtime, 1700000000 and 0 give
// psx_freeze_dump_psx-runtime_1700000000_0.json. If it does not fit, the buffer is emptied and 0
// returned, so a shortened name is never used.
int freeze_dump_format_path(char* buffer, size_t size, const char* label, long long epoch, uint32_t sequence) {
  if (!buffer || !label || size == 0) return 0;
  ReportText t(buffer, size);
  t.put("psx_freeze_dump_").put(label).ch('_').i64(epoch).ch('_').u64(sequence).put(".json");
  if (t.overflow || t.len == 0) {
    buffer[0] = '\0';
    return 0;
  }
  return 1;
}

int freeze_distinct_add(FreezeDistinctSet* set, uint32_t value) {
  if (!set) return 0;
  // The set stops growing at nine values, so the array needs nine slots. Once full, it answers 1
  // for any value, including one it already holds.
  if (set->count > 8) return 1;
  for (uint32_t i = 0; i < set->count; ++i)
    if (set->values[i] == value) return 0;
  set->values[set->count++] = value;
  return set->count > 8 ? 1 : 0;
}

// Returns the number of distinct functions in the half-open range from start to end, with 9
// standing for more than eight and -1 for no usable entry. Callers must keep -1 apart from a low
// count.
int freeze_window_fn_diversity(uint64_t start, uint64_t end, uint64_t lower_bound,
                               int (*fetch)(uint64_t, uint32_t*, int*)) {
  if (!fetch) return -1;
  FreezeDistinctSet set{};
  bool usable = false;
  for (uint64_t i = start > lower_bound ? start : lower_bound; i < end; ++i) {
    uint32_t fn = 0;
    int skip = 0;
    // Entries that cannot be fetched or are marked to be skipped do not make the window usable.
    if (!fetch(i, &fn, &skip) || skip) continue;
    usable = true;
    if (freeze_distinct_add(&set, fn)) return 9;
  }
  return usable ? static_cast<int>(set.count) : -1;
}

// The tests run from most to least severe and the first match decides. Samples must be in time
// order, as only the first and last supply the elapsed time.
int freeze_wedge_classify(const FreezeSample* s, int count, int distinct, int (*check)(uint32_t, int, int)) {
  if (!s || count < 2) return kWedgeNone;
  const FreezeSample& first = s[0];
  const FreezeSample& last = s[count - 1];
  if (last.t < first.t) return kWedgeHardFreeze;
  const uint64_t dt = last.t - first.t;
  if (last.u >= first.u) {
    if (dt == 0) return kWedgeHardFreeze;
    // The rate uses integer division, so it must reach 20001 per unit of t: a rise of 200010 over
    // 10 is a storm, 200009 is not.
    if ((last.u - first.u) / dt > 20000) return kWedgeReentryStorm;
  } else if (dt == 0) {
    return kWedgeHardFreeze;
  }
  if (dt < 10) return kWedgeSlowFrames;
  // A change in either state value in any sample counts as progress and rules out a spin.
  for (int i = 1; i < count; ++i)
    if (s[i].state_a != first.state_a || s[i].state_b != first.state_b) return kWedgeNone;
  // Up to eight distinct functions fits a tight loop; -1, meaning no data, does not rule one out.
  if (!(distinct <= 8 || distinct == -1)) return kWedgeNone;
  if (!check) return kWedgeSpinFreeze;
  // The span counts both end points, so a difference of 599 gives 600, and it is held at the
  // 32-bit maximum.
  const uint32_t span = dt + 1 > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(dt + 1);
  return check(span, count, distinct - 9) == 0 ? kWedgeSpinFreeze : kWedgeNone;
}

// Returns 1 when the caller should write a dump. The caller must then pass the outcome to
// freeze_dump_policy_record_result, which sets the latches and clears the pending kind.
int freeze_dump_policy_observe(FreezeDumpPolicy* p, int kind, int suppress) {
  if (!p || suppress) return 0;
  if (kind == kWedgeNone) {
    if (p->healthy_ticks < 600) ++p->healthy_ticks;
    // After 600 healthy ticks without a wedge between them, a latched class is re-armed. The
    // rearmed flag allows this once per class, so the second latch stays.
    if (p->healthy_ticks >= 600) {
      if (p->hard_latched && !p->hard_rearmed) p->hard_latched = 0, p->hard_failures = 0, p->hard_rearmed = 1;
      if (p->general_latched && !p->general_rearmed)
        p->general_latched = 0, p->general_failures = 0, p->general_rearmed = 1;
    }
    // An event closes after 20 healthy ticks; a wedge seen before that restarts the count and
    // still belongs to the same event.
    if (p->event_active && ++p->event_ticks >= 20) p->event_ticks = 0, p->current_kind = 0, p->event_active = 0;
    return 0;
  }
  if (kind == kWedgeFatal || kind > kWedgeSpinFreeze || kind < 0) return 0;
  p->event_ticks = 0;
  p->healthy_ticks = 0;
  // Repeats within an open event are ignored, except that a softer kind turning into a hard freeze
  // is handled as a new one.
  if (p->event_active && !(kind == kWedgeHardFreeze && p->current_kind != kWedgeHardFreeze)) return 0;
  p->event_active = 1;
  p->current_kind = static_cast<uint32_t>(kind);
  const bool hard = kind == kWedgeHardFreeze;
  if (hard ? p->hard_latched : p->general_latched) {
    ++p->suppressed;
    return 0;
  }
  p->pending_kind = static_cast<uint32_t>(kind);
  return 1;
}

void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int written_ok) {
  if (!p || !p->pending_kind) return;
  const bool hard = p->pending_kind == kWedgeHardFreeze;
  if (written_ok) {
    (hard ? p->hard_latched : p->general_latched) = 1;
    ++p->dumps_written;
  } else {
    ++p->dumps_failed;
    uint32_t& failures = hard ? p->hard_failures : p->general_failures;
    // The third failure latches the class as a success would, which stops endless attempts when
    // dumps cannot be written.
    if (++failures >= 3) (hard ? p->hard_latched : p->general_latched) = 1;
    // Closing the event after a failure lets the next sighting of the wedge ask for a dump again.
    // After a success the event stays open, so repeats are ignored.
    p->event_ticks = 0, p->current_kind = 0, p->event_active = 0;
  }
  p->pending_kind = 0;
}
