#include "runtime/exec/dirty_ram_probes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "debug/debug_services.h"
#include "runtime/core/bios_module_neighbours.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/exec_neighbours.h"
#include "runtime/exec/overlay_loader.h"

uint32_t g_callret_lo = 0;
uint32_t g_callret_hi = 0;
uint64_t g_callret_seq = 0;
DirtyRamCallret g_callret_ring[kCallretRingSize];

DirtyRamSite g_site_dd954 = {{}, 0, 0, -1, 0};
DirtyRamSite g_site_dd264 = {{}, 0, 0, -1, 0};
DirtyRamSite g_site_interp = {{}, 0, 0, -1, 0};

uint32_t g_insn_freeze_addr = 0;
uint32_t g_insn_freeze_nth = 0;
uint32_t g_insn_freeze_count = 0;
int g_insn_log_frozen = 0;

int g_dirty_ram_fp_log = -1;

namespace {
uint64_t s_preload_report[kPreloadReportWords];
}  // namespace

// ---- Call/return ring ----

uint64_t dirty_ram_callret_open(const CPUState* cpu, uint32_t pc, uint32_t target) {
  if (!(pc >= g_callret_lo && pc < g_callret_hi)) return 0;
  DirtyRamCallret& r = g_callret_ring[g_callret_seq & (kCallretRingSize - 1)];
  r = {};
  r.cycle = psx_get_cycle_count();
  r.frame = static_cast<uint32_t>(s_frame_count);
  r.pc = pc;
  r.target = target;
  r.sp_before = cpu->gpr[29];
  r.ra_before = cpu->gpr[31];
  r.s0_before = cpu->gpr[16];
  r.s3_before = cpu->gpr[19];
  r.static_hits = static_cast<uint32_t>(g_dispatch_static_hits);
  r.blocks = static_cast<uint32_t>(g_dirty_ram_blocks_run);
  r.freeze_count = g_insn_freeze_count;
  return ++g_callret_seq;
}

void dirty_ram_callret_close(uint64_t handle, const CPUState* cpu, uint32_t exit_code) {
  // A call that outlived 64 newer records has lost its slot to one of them.
  if (handle == 0 || g_callret_seq - handle >= kCallretRingSize) return;
  DirtyRamCallret& r = g_callret_ring[(handle - 1) & (kCallretRingSize - 1)];
  r.exit_code = exit_code;
  r.pc_after = cpu->pc;
  r.ra_after = cpu->gpr[31];
  r.sp_after = cpu->gpr[29];
  r.s0_after = cpu->gpr[16];
  r.s3_after = cpu->gpr[19];
  r.v0_after = cpu->gpr[2];
  r.call_bail = static_cast<uint32_t>(g_psx_call_bail);
  r.rfe_escape = g_rfe_escape_pending;
  r.escape_reason = g_exc_escape_reason;
  r.in_exception = static_cast<uint32_t>(psx_get_in_exception());
  r.static_hits = static_cast<uint32_t>(g_dispatch_static_hits) - r.static_hits;
  r.blocks = static_cast<uint32_t>(g_dirty_ram_blocks_run) - r.blocks;
  r.freeze_count = g_insn_freeze_count - r.freeze_count;
  r.current_func = g_debug_current_func_addr;
}

// ---- Site counters ----

void dirty_ram_site_count(DirtyRamSite* s) {
  const uint32_t frame = static_cast<uint32_t>(s_frame_count);
  if (s->cur_frame >= 0 && static_cast<uint32_t>(s->cur_frame) == frame) {
    ++s->cur_count;
    return;
  }
  if (s->cur_frame >= 0) {
    s->history[s->pushed & 31] = {static_cast<uint32_t>(s->cur_frame), s->cur_count, psx_get_cycle_count()};
    ++s->pushed;
    if (s->cur_count > s->max_count) s->max_count = s->cur_count;
  }
  s->cur_frame = static_cast<int32_t>(frame);
  s->cur_count = 1;
}

namespace {

// Appends formatted text; a text that does not fit is cut at the buffer's end (NUL kept).
struct JsonOut {
  char* buf;
  size_t size;
  size_t len;
  size_t remaining() const { return size - len; }
  __attribute__((format(printf, 2, 3))) void add(const char* fmt, ...) {
    if (len + 1 >= size) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
    if (n > 0) len += static_cast<size_t>(n) < size - len ? static_cast<size_t>(n) : size - len - 1;
  }
};

void site_json(JsonOut& out, const char* name, const DirtyRamSite& s) {
  out.add("  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", name, s.max_count,
          static_cast<uint32_t>(s.cur_frame), s.cur_count);
  const uint64_t kept = s.pushed < 32 ? s.pushed : 32;
  const char* sep = "";
  for (uint64_t k = 0; k < kept && out.remaining() > 96; ++k) {
    const DirtyRamSiteEntry& e = s.history[(s.pushed - kept + k) & 31];
    out.add("%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", sep, e.frame, e.count, static_cast<unsigned long long>(e.cycle));
    sep = ",";
  }
  out.add("]},\n");
}

}  // namespace

int dirty_ram_re954_json(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  JsonOut out{buffer, size, 0};
  site_json(out, "reentry_interp_8001A954", g_site_interp);
  site_json(out, "dispatch_8001A954", g_site_dd954);
  site_json(out, "dispatch_80046264", g_site_dd264);
  return static_cast<int>(out.len);
}

// ---- Function-pointer log ----

int dirty_ram_fp_log_resolve() {
  g_dirty_ram_fp_log = overlay_fp_enabled() ? 1 : 0;
  return g_dirty_ram_fp_log;
}

int dirty_ram_probe_native_dispatch(CPUState* cpu, uint32_t address, const uint32_t before[34]) {
  const uint32_t p = address & 0x1FFFFFFFu;
  const uint32_t idx = (p & 0x1F800000u) ? p : (p & g_psx_ram_mask);
  const bool window = idx < 0x10000 || idx >= g_overlay_region_floor || dirty_ram_is_dirty(address);
  if (!window || !overlay_loader_is_candidate(address)) return overlay_loader_dispatch(cpu, address);
  if (g_insn_freeze_addr != 0 && p == g_insn_freeze_addr) {
    ++g_insn_freeze_count;
    if (g_insn_freeze_count == g_insn_freeze_nth) g_insn_log_frozen = 1;
  }
  const int ran = overlay_loader_dispatch(cpu, address);
  overlay_fp_log(address, before, cpu, ran);
  return ran;
}

// ---- Preload report ----

void dirty_ram_pc_table_preload(uint64_t* out) {
  if (out) std::memcpy(out, s_preload_report, sizeof s_preload_report);
}

void dirty_ram_pc_table_game_load() {
  const uint64_t counters[5] = {g_dirty_ram_blocks_run, g_dirty_ram_insns_run, g_dirty_ram_aborts,
                                g_dirty_ram_guard_yields, g_dirty_ram_native_handoffs};
  uint64_t misses[26] = {};
  overlay_loader_get_miss_reasons(misses, misses + 13);
  psx_interp_preload_counters(s_preload_report, counters, misses);
  psx_interp_preload_close(dirty_ram_pc_table_entries(), kDirtyRamPcTableEntries, 0x10000, g_text_image_lo,
                           g_overlay_region_floor, s_frame_count, s_preload_report);
}
