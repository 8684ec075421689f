// The debug server's side inside the running guest: the RAM read watch that fills the frame record
// buffer, the dispatch-range break with the cycle watch and the byte watchpoints. Everything runs on
// the emulator thread. Watchpoint hits go to the event stream's client.
#include <cstdio>
#include <cstdlib>

#include "debug/debug_server_internal.h"
#include "diag/diag_services.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"

// Keeps the global state of four independent watches and tests guest activity against it as the
// hooks are called. The cycle watch has no hook of its own: the dispatch-break check feeds it
// first, so it sees each target even when no break is active. Frame records and cycle hits stay in
// memory, while changed bytes go out as events.
uint32_t g_psx_last_fn_entry = 0;
DebugFrameRecorder g_debug_frame_rec;
DebugReadWatch g_debug_read_watch;
DebugDirtyBreak g_debug_dirty_break;
DebugCycWatch g_debug_cyc_watch;
DebugWatchpoint g_debug_watchpoints[8];
int g_debug_fmv_quiet = 0;

void debug_frame_record_arm(int64_t frame) {
  DebugFrameRecorder& r = g_debug_frame_rec;
  // If this allocation fails, records stays null, the read watch drops its reads, and the next
  // arming tries again.
  if (!r.records && frame >= 0)
    r.records = static_cast<DebugFrameRecord*>(std::calloc(kDebugFrameRecordMax, sizeof(DebugFrameRecord)));
  r.armed_frame = frame < 0 ? -1 : frame;
  r.count = 0;
  r.overflow = 0;
}

void debug_server_trace_ram_read_watch(uint32_t offset, uint32_t value) {
  if (offset < g_debug_read_watch.lo || offset >= g_debug_read_watch.hi) return;
  DebugFrameRecorder& r = g_debug_frame_rec;
  if (r.armed_frame < 0 || static_cast<uint64_t>(r.armed_frame) != s_frame_count || !r.records) return;
  if (r.count >= kDebugFrameRecordMax) {
    ++r.overflow;
    return;
  }
  r.records[r.count++] = DebugFrameRecord{4, offset, value, 0, 0, psx_get_cycle_count()};
}

void debug_cyc_watch_arm(uint32_t anchor, uint32_t end, uint32_t limit) {
  DebugCycWatch& w = g_debug_cyc_watch;
  // The full reset also restores the all-ones last_phys and last_cycle, so an earlier run cannot
  // hide the first dispatch.
  w = DebugCycWatch{};
  w.anchor = anchor;
  w.end = end;
  // Masking drops the segment bits: 0x80012340 and 0xA0012340 both become 0x00012340.
  w.anchor_phys = anchor & 0x1FFFFFFFu;
  w.end_phys = end & 0x1FFFFFFFu;
  // With at most 1024 hits per arming, the ring index never wraps over an earlier hit.
  w.limit = limit < 1 ? 1 : (limit > kDebugCycRing ? kDebugCycRing : limit);
  w.armed = 1;
}

namespace {

void cyc_watch_observe(uint32_t target) {
  DebugCycWatch& w = g_debug_cyc_watch;
  const uint64_t cycle = psx_get_cycle_count();
  const uint32_t phys = target & 0x1FFFFFFFu;
  // The same target seen twice at one cycle count is one dispatch and must not count twice.
  if (phys == w.last_phys && cycle == w.last_cycle) return;
  w.last_phys = phys;
  w.last_cycle = cycle;
  if (w.end != 0) {
    if (!w.in_region) {
      // Passing the anchor again inside the region does not restart it: anchor at 1000 and 1200,
      // end at 1500, records 500.
      if (phys == w.anchor_phys) w.in_region = 1, w.region_start = cycle;
    } else if (phys == w.end_phys) {
      w.in_region = 0;
      w.ring[w.hits % kDebugCycRing] = DebugCycHit{w.hits, w.end, cycle - w.region_start};
      if (++w.hits >= w.limit) w.armed = 0;
    }
  } else if (phys == w.anchor_phys && w.hits < w.limit) {
    // Without an end address the hit holds the absolute cycle count, not a duration.
    w.ring[w.hits % kDebugCycRing] = DebugCycHit{w.hits, w.anchor, cycle};
    if (++w.hits >= w.limit) w.armed = 0;
  }
}

}  // namespace

int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* cpu) {
  if (g_debug_cyc_watch.armed) cyc_watch_observe(target);
  DebugDirtyBreak& b = g_debug_dirty_break;
  // Unlike the cycle watch, this compares the unmasked target, with hi exclusive.
  if (!b.active || target < b.lo || target >= b.hi) return 0;
  // Recorded and disarmed; the guest is never stopped.
  ++b.hits;
  b.active = 0;
  b.target = target;
  b.ra = cpu ? cpu->gpr[31] : 0;
  b.a0 = cpu ? cpu->gpr[4] : 0;
  b.a1 = cpu ? cpu->gpr[5] : 0;
  b.a2 = cpu ? cpu->gpr[6] : 0;
  b.a3 = cpu ? cpu->gpr[7] : 0;
  b.sp = cpu ? cpu->gpr[29] : 0;
  b.frame = s_frame_count;
  return 1;
}

void debug_server_check_watchpoints() {
  if (g_debug_fmv_quiet || !debug_server_is_connected()) return;
  for (DebugWatchpoint& w : g_debug_watchpoints) {
    if (!w.active) continue;
    const uint8_t now = static_cast<uint8_t>(psx_read_byte(w.addr));
    if (now == w.last) continue;
    char line[128];
    std::snprintf(line, sizeof line,
                  "{\"event\":\"watchpoint\",\"addr\":\"0x%08X\",\"old\":\"0x%02X\",\"new\":\"0x%02X\",\"frame\":%llu}",
                  w.addr, w.last, now, static_cast<unsigned long long>(s_frame_count));
    debug_server_send_event(line);
    // Moving the baseline makes each change report once; a byte that changes and reverts between
    // two checks goes unreported.
    w.last = now;
  }
}

void debug_server_log_call_entry_fn(uint32_t address) { g_psx_last_fn_entry = address; }
