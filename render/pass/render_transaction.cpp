// The render transaction: checkpoint the machine, open the pass image on the OpenGL side, freeze guest
// time, run the drawing callback under a guest-cycle watchdog and a device-read guard, close the image,
// roll everything back and (optionally) prove it by digest.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "diag/frame_trace.h"
#include "diag/parity_trace.h"
#include "disc/cdrom.h"
#include "gpu/gpu_debug.h"
#include "gpu/gpu_ws.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "mods/mod_hooks.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_present_host.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/host_time.h"
#include "render/pass/pass_state.h"
#include "render/pass/render_pass.h"
#include "render/pass/render_pass_internal.h"
#include "render/pass/stereo_shed_policy.h"
#include "runtime/core/dma.h"
#include "runtime/core/gte.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/memory.h"
#include "runtime/core/mmio.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/render_pass_guard.h"
#include "runtime/core/timers.h"
#include "runtime/core/traps.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"
#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"

// Neighbours read here that their owners declare in headers this module does not take whole.
int psx_netplay_active();
int psx_netplay_is_resimulating();
void psx_netplay_local_view_clear();

namespace {

// The bus asks a running pass before every device read (pass_guard.cpp answers).
constexpr PsxRenderPassGuard kPassGuard = {sizeof(PsxRenderPassGuard), render_pass_mmio_read_allowed};

// Host-side nesting and mode values that guest code changes on entry and puts back on exit. A pass
// abandoned by an exception skips those exits, so nesting_save copies the values,
// checkpoint_restore writes them back and nesting_balanced compares them after a normal return. A
// new field has to be added to the save and the restore alike.
struct PassNestingState {
  int32_t call_unit_depth, dma_exec_depth, dma_cur_ch, host_store_depth;
  uint32_t dma_cur_madr, dma_cur_bcr, dma_initiator_pc;
  int32_t interp_active, exec_phase, precise_mode;
  uint32_t safe_resume_pc;
  DirtyRamLdDelay ld_delay;
  int32_t native_depth;
  uint32_t native_entry;
  void (*flush)();
  ModFunctionEntryContext mod_context;
  int host_call_depth;
  PsxGteRenderPose pose;
  uint32_t span_lo, span_hi;
};

// The fixed-size half of the checkpoint. Guest RAM and the DMA snapshot sit in the heap buffers
// below, and ram_len and dma_len tell how many bytes of them belong to this checkpoint.
struct PassCheckpoint {
  CPUState cpu;
  uint8_t scratchpad[kPsxScratchpadBytes];
  uint32_t icache[kPsxIcacheEntries];
  uint32_t i_stat, i_mask, since_vblank;
  uint16_t counters[3], targets[3];
  uint32_t modes[3], toggles[3], fracs[3];
  uint64_t store_count, mmio_count;
  uint32_t last_store_pc, current_func;
  int32_t dispatch_depth, call_bail;
  uint32_t dma_len, ram_len;
  PassNestingState nesting;
};

// A single checkpoint exists, so a pass cannot run inside another one; transaction_status refuses
// with 6 while g_rp.nesting is set.
PassCheckpoint s_ck;
// Kept from pass to pass and only ever grown, so a steady RAM size allocates once.
uint8_t* s_ram_copy = nullptr;
size_t s_ram_copy_cap = 0;
uint8_t* s_dma_copy = nullptr;
uint32_t s_dma_copy_len = 0;
char s_abort_detail[192];
PsxCycleFreeze s_freeze;
int s_verify = -1;
uint64_t s_watchdog_limit = 0;
// Plan, guest cycle and store count as they stood after the last rollback. When all three still
// match, the next begin is told that the machine is unchanged.
uint64_t s_restored_plan = 0, s_restored_cycle = 0, s_restored_stores = 0;
uint32_t s_leaks_before = 0;
const char* s_checkpoint_failure = nullptr;
double s_ms_per_tick = 0;

constexpr uint64_t kWatchdogDefault = 8000000;
constexpr uint32_t kFaultsToDisable = 8;

// Read once and cached. A frequency of 0 gives 1.0 instead of a division by zero; 10,000,000 ticks
// per second gives 0.0001 ms per tick.
double ms_per_tick() {
  if (s_ms_per_tick == 0) {
    const uint64_t f = gl_renderer_perf_frequency();
    s_ms_per_tick = f > 0 ? 1000.0 / double(f) : 1.0;
  }
  return s_ms_per_tick;
}

// Running average that moves a tenth of the way to each sample: 10 followed by 20 gives 11. With
// no positive average yet, the sample is taken whole, so the figure does not creep up from zero.
double avg(double old, double sample) { return old > 0 ? 0.9 * old + 0.1 * sample : sample; }

uint64_t guest_cycle() { return psx_get_cycle_count(); }

// Charges cycles that native code still holds back, so that a following guest_cycle() counts them.
// The hook can be null.
void flush_pending_cycles() {
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
}

void nesting_save(PassNestingState* n) {
  *n = PassNestingState{};
  n->call_unit_depth = g_call_unit_depth;
  n->dma_exec_depth = g_dma_exec_depth;
  n->dma_cur_ch = g_dma_cur_ch;
  n->host_store_depth = g_host_store_depth;
  n->dma_cur_madr = g_dma_cur_madr;
  n->dma_cur_bcr = g_dma_cur_bcr;
  n->dma_initiator_pc = g_dma_initiator_pc;
  n->interp_active = g_dirty_interp_active;
  n->exec_phase = g_exec_phase;
  n->precise_mode = g_precise_mode;
  n->safe_resume_pc = g_dirty_safe_resume_pc;
  dirty_ram_ld_delay_save(&n->ld_delay);
  overlay_loader_native_nesting(&n->native_depth, &n->native_entry);
  n->flush = g_overlay_flush_pending_cycles;
  mod_runtime_function_entry_context_save(&n->mod_context);
  n->host_call_depth = psx_snapshot_host_call_depth();
  gte_render_pose_get(&n->pose);
  dirty_ram_span_get(&n->span_lo, &n->span_hi);
}

bool same_mod_context(const ModFunctionEntryContext& a, const ModFunctionEntryContext& b) {
  return a.entry_depth == b.entry_depth && a.replacement_depth == b.replacement_depth && a.plugin == b.plugin &&
         a.cpu == b.cpu && a.finish_requested == b.finish_requested;
}

// Compares just the values that a normal return has to bring back to their start. The current DMA
// channel registers, the resume address, the pending load, the native entry and the pose are
// restored by checkpoint_restore too, but a difference in them is not reported as an imbalance.
bool nesting_balanced(const PassNestingState& a, const PassNestingState& b) {
  return a.call_unit_depth == b.call_unit_depth && a.dma_exec_depth == b.dma_exec_depth &&
         a.host_store_depth == b.host_store_depth && a.interp_active == b.interp_active &&
         a.exec_phase == b.exec_phase && a.precise_mode == b.precise_mode && a.native_depth == b.native_depth &&
         a.flush == b.flush && a.span_lo == b.span_lo && a.span_hi == b.span_hi &&
         same_mod_context(a.mod_context, b.mod_context) && a.host_call_depth == b.host_call_depth;
}

// Fills s_ck and the two heap buffers. With reuse, the CPU, RAM and device copies of the previous
// checkpoint stay and only the GPU is saved again, which is right only while the guest state still
// equals that checkpoint. On failure s_checkpoint_failure names the step and the guest state has
// not been touched.
bool checkpoint_take(bool reuse) {
  const uint32_t d = dma_snapshot_bytes(), n = memory_get_ram_bytes();
  s_checkpoint_failure = nullptr;
  // A changed RAM or DMA size makes the held copy useless, so the call falls through to a full
  // save even though reuse was asked for.
  if (reuse && s_ram_copy && s_dma_copy && n == s_ck.ram_len && d == s_ck.dma_len) {
    if (!gpu_pass_checkpoint_save()) {
      s_checkpoint_failure = "checkpoint_gpu";
      return false;
    }
    return true;
  }
  if (s_ram_copy_cap < n) {
    // The result goes to a separate pointer because a failed realloc leaves the old block alive;
    // s_ram_copy and its capacity stay valid in that case.
    void* grown = std::realloc(s_ram_copy, n);
    if (!grown) {
      s_checkpoint_failure = "checkpoint_ram";
      return false;
    }
    s_ram_copy = static_cast<uint8_t*>(grown);
    s_ram_copy_cap = n;
  }
  if (!s_dma_copy || s_dma_copy_len < d) {
    // At least one byte is requested: realloc with size 0 may return null, which would look like a
    // failed allocation here.
    void* grown = std::realloc(s_dma_copy, std::max<uint32_t>(d, 1));
    if (!grown) {
      s_checkpoint_failure = "checkpoint_dma";
      return false;
    }
    s_dma_copy = static_cast<uint8_t*>(grown);
    s_dma_copy_len = d;
  }
  // Comes after both allocations, so running out of memory returns before any GPU state is saved.
  // None of the steps after it reports failure.
  if (!gpu_pass_checkpoint_save()) {
    s_checkpoint_failure = "checkpoint_gpu";
    return false;
  }
  // The caller sets checkpoint_cpu before this call; the full save reads it without a null test.
  s_ck.cpu = *g_rp.checkpoint_cpu;
  s_ck.ram_len = n;
  std::memcpy(s_ram_copy, memory_get_ram_ptr(), n);
  std::memcpy(s_ck.scratchpad, memory_get_scratchpad_ptr(), kPsxScratchpadBytes);
  s_ck.i_stat = i_stat;
  std::memcpy(s_ck.icache, g_psx_icache_tv, sizeof(s_ck.icache));
  s_ck.i_mask = i_mask;
  s_ck.since_vblank = interrupts_get_cycles_since_vblank();
  timers_get_snapshot(s_ck.counters, s_ck.modes, s_ck.targets, s_ck.toggles, s_ck.fracs);
  s_ck.dma_len = d;
  if (d) dma_snapshot_write(s_dma_copy);
  s_ck.last_store_pc = g_debug_last_store_pc;
  s_ck.current_func = g_debug_current_func_addr;
  s_ck.store_count = g_guest_store_count;
  s_ck.mmio_count = g_mmio_access_count;
  s_ck.dispatch_depth = g_psx_dispatch_depth;
  s_ck.call_bail = g_psx_call_bail;
  nesting_save(&s_ck.nesting);
  return true;
}

// Writes the whole checkpoint back into the live machine, whether the callback returned or was
// abandoned. The checkpoint itself is left intact, which is what lets the next eye reuse it.
void checkpoint_restore(CPUState* cpu) {
  gpu_pass_checkpoint_restore();
  if (s_ck.dma_len) dma_snapshot_read(s_dma_copy, s_ck.dma_len);
  timers_set_snapshot(s_ck.counters, s_ck.modes, s_ck.targets, s_ck.toggles, s_ck.fracs);
  // A plain restore of the raster position: the state-load check on that setter is about loading a
  // state without its raster section, which a pass rollback never is.
  interrupts_restore_cycles_since_vblank(s_ck.since_vblank);
  i_stat = s_ck.i_stat;
  i_mask = s_ck.i_mask;
  std::memcpy(memory_get_ram_ptr(), s_ram_copy, s_ck.ram_len);
  // The memcpy above does not go through guest stores, so the whole RAM range is reported here by
  // hand.
  psx_kernel_bless_note_range(0, s_ck.ram_len);
  std::memcpy(memory_get_scratchpad_ptr(), s_ck.scratchpad, kPsxScratchpadBytes);
  std::memcpy(g_psx_icache_tv, s_ck.icache, sizeof(s_ck.icache));
  // The cache tags were replaced underneath the fetch marks; a new generation number keeps marks
  // made during the pass from matching.
  ++g_psx_fetch_marks_gen;
  *cpu = s_ck.cpu;
  // The interrupt pending bit in the Cause register follows from i_stat and i_mask. It is
  // refreshed after both are back and after the CPU copy, which would otherwise overwrite it.
  psx_irq_refresh_cause_ip2();
  // The store count goes back too. The next transaction compares it with s_restored_stores, so
  // stores made inside the pass must not look like progress of the game.
  g_guest_store_count = s_ck.store_count;
  g_mmio_access_count = s_ck.mmio_count;
  g_debug_last_store_pc = s_ck.last_store_pc;
  g_debug_current_func_addr = s_ck.current_func;
  g_psx_dispatch_depth = s_ck.dispatch_depth;
  g_psx_call_bail = s_ck.call_bail;
  const PassNestingState& n = s_ck.nesting;
  g_call_unit_depth = n.call_unit_depth;
  g_dma_exec_depth = n.dma_exec_depth;
  g_host_store_depth = n.host_store_depth;
  g_dma_cur_ch = n.dma_cur_ch;
  g_dma_cur_madr = n.dma_cur_madr;
  g_dma_cur_bcr = n.dma_cur_bcr;
  g_dma_initiator_pc = n.dma_initiator_pc;
  g_dirty_interp_active = n.interp_active;
  g_exec_phase = n.exec_phase;
  g_precise_mode = n.precise_mode;
  g_dirty_safe_resume_pc = n.safe_resume_pc;
  dirty_ram_ld_delay_restore(&n.ld_delay);
  overlay_loader_set_native_nesting(n.native_depth, n.native_entry);
  g_overlay_flush_pending_cycles = n.flush;
  mod_runtime_function_entry_context_restore(&n.mod_context);
  psx_snapshot_host_call_restore(n.host_call_depth);
  gte_render_pose_set(&n.pose);
  dirty_ram_span_set(n.span_lo, n.span_hi);
  // The mod arenas and the GTE precision data are not held in s_ck; they roll back to checkpoints
  // of their own.
  render_pass_mod_arenas_rollback();
  gte_precision_checkpoint_rollback();
}

// FNV-1a with the 64-bit constants, except that words() and u64() fold eight bytes per multiply
// for speed. The result therefore differs from a bytewise FNV-1a and depends on host byte order,
// so compare it only with digests made by the same calls in the same process.
struct Fnv {
  uint64_t h = 0xcbf29ce484222325ull;
  void bytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
  }
  // Whole 8-byte words first, then the tail byte by byte: 20 bytes are two words and four single
  // bytes. The memcpy avoids an unaligned read.
  void words(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, b + i, 8);
      h = (h ^ w) * 0x100000001b3ull;
    }
    bytes(b + i, n - i);
  }
  void u64(uint64_t v) { h = (h ^ v) * 0x100000001b3ull; }
  // Hashes a device through a temporary snapshot. A size of 0 or above 64 MiB, or a failed
  // allocation, adds nothing to the digest.
  template <typename Size, typename Write>
  void device(Size size, Write write) {
    const uint64_t n = size();
    if (n == 0 || n > (64u << 20)) return;
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(n));
    if (!buf) return;
    write(buf);
    words(buf, n);
    std::free(buf);
  }
};

// Digest of the live machine, taken before and after a pass when verification is on. It also
// covers the CD-ROM, SPU, SIO and MDEC, which the checkpoint does not save, so a pass that
// disturbs one of them shows up as a mismatch. The order of the calls is part of the digest.
uint64_t state_hash(const CPUState* cpu) {
  Fnv f;
  f.words(cpu->gpr, sizeof(cpu->gpr));
  f.u64(cpu->hi);
  f.u64(cpu->lo);
  f.words(cpu->cop0, sizeof(cpu->cop0));
  f.words(cpu->gte_data, sizeof(cpu->gte_data));
  f.words(cpu->gte_ctrl, sizeof(cpu->gte_ctrl));
  f.words(memory_get_ram_ptr(), memory_get_ram_bytes());
  f.words(memory_get_scratchpad_ptr(), kPsxScratchpadBytes);
  f.u64(render_pass_mod_arenas_hash());
  f.words(g_psx_icache_tv, sizeof(uint32_t) * kPsxIcacheEntries);
  f.u64(i_stat);
  f.u64(i_mask);
  f.u64(interrupts_get_cycles_since_vblank());
  f.u64(guest_cycle());
  uint32_t scale[3];
  psx_guest_cycle_scale_snapshot(scale);
  f.words(scale, sizeof(scale));
  uint16_t counters[3], targets[3];
  uint32_t modes[3], toggles[3], fracs[3];
  timers_get_snapshot(counters, modes, targets, toggles, fracs);
  f.words(counters, sizeof(counters));
  f.words(modes, sizeof(modes));
  f.words(targets, sizeof(targets));
  f.words(fracs, sizeof(fracs));
  f.words(toggles, sizeof(toggles));
  if (s_dma_copy) f.device([] { return dma_snapshot_bytes(); }, [](uint8_t* b) { dma_snapshot_write(b); });
  f.u64(gpu_pass_state_hash());
  f.device([] { return cdrom_snapshot_bytes(); }, [](uint8_t* b) { cdrom_snapshot_write(b); });
  f.device([] { return spu_snapshot_bytes(); }, [](uint8_t* b) { spu_snapshot_write(b); });
  f.device([] { return sio_snapshot_bytes(); }, [](uint8_t* b) { sio_snapshot_write(b); });
  f.device([] { return mdec_snapshot_bytes(); }, [](uint8_t* b) { mdec_snapshot_write(b); });
  return f.h;
}

// Counts a rolled-back pass, logs the first four and clears the detail text for the next one.
// Passes are switched off for the session once watchdog hits, VRAM leaks and device reads add up
// to 8. Leaks are added by number, so one pass with 8 leaks is enough.
void note_fault(const char* text) {
  RenderPassStats& st = g_rp.stats;
  ++st.aborted;
  if (st.aborted <= 4) {
    const bool detail = s_abort_detail[0] != '\0';
    std::fprintf(stderr, "tessivane: render pass rolled back (%s%s%s)\n", text,
                 detail ? "; restored skipped exits: " : "", detail ? s_abort_detail : "");
  }
  s_abort_detail[0] = '\0';
  if (st.watchdog + st.vram_leaks + st.device_reads >= kFaultsToDisable && !st.disabled) {
    st.disabled = 1;
    std::fprintf(stderr, "tessivane: render passes disabled for this session after %u faults\n", kFaultsToDisable);
  }
}

// Called by the cycle freeze when the guest runs past its limit. While armed, it throws PassAbort
// to unwind out of the guest code to the catch in render_transaction. Disarming first means at
// most one throw per pass, and the exception has to be able to cross each host frame in between.
void watchdog_overrun() {
  RenderPassStats& st = g_rp.stats;
  st.watchdog_fired = 1;
  ++st.watchdog;
  if (st.watchdog <= 4 && g_rp.pass_cpu)
    std::fprintf(stderr, "tessivane: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                 g_rp.pass_cpu->pc, g_debug_current_func_addr, g_rp.pass_cpu->gpr[31], g_debug_last_store_pc);
  if (g_rp.abort_armed) {
    g_rp.abort_armed = false;
    throw PassAbort{};
  }
}

// The environment can only lower the limit. The value must be a plain decimal number from 1000 to
// 7999999: "5000" is taken, while "500" or "5000x" leaves the default of 8000000. Zero marks "not
// read yet" and cannot be a result.
uint64_t watchdog_limit() {
  if (s_watchdog_limit == 0) {
    s_watchdog_limit = kWatchdogDefault;
    if (const char* v = psx_env_get("PSX_RENDER_PASS_WATCHDOG")) {
      char* end = nullptr;
      const unsigned long long n = std::strtoull(v, &end, 10);
      if (end != v && *end == '\0' && n >= 1000 && n < kWatchdogDefault) {
        s_watchdog_limit = n;
        std::fprintf(stderr, "tessivane: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n",
                     n);
      }
    }
  }
  return s_watchdog_limit;
}

// -1 means the environment has not been read. Reuse is on unless the value starts with '0'. A
// verify mismatch in a reused pass stores 0, which lasts until the session reset puts -1 back.
bool baseline_enabled() {
  if (g_rp.baseline_enabled < 0) {
    const char* v = psx_env_get("PSX_STEREO_BASELINE");
    g_rp.baseline_enabled = v && v[0] == '0' ? 0 : 1;
  }
  return g_rp.baseline_enabled == 1;
}

// Items for each nesting value the abandoned guest frames left changed.
void describe_skipped_exits(const PassNestingState& now, const PassNestingState& ck) {
  // Differences are printed with a sign, so two call units left open read "call unit +2". Text
  // that does not fit is cut short, and further items are dropped once the buffer is full.
  char* out = s_abort_detail;
  size_t left = sizeof(s_abort_detail);
  out[0] = '\0';
  auto add = [&](const char* fmt, auto... args) {
    if (left <= 1) return;
    const size_t used = std::strlen(s_abort_detail);
    char item[96];
    std::snprintf(item, sizeof(item), fmt, args...);
    std::snprintf(s_abort_detail + used, sizeof(s_abort_detail) - used, "%s%s", used ? ", " : "", item);
    left = sizeof(s_abort_detail) - std::strlen(s_abort_detail);
  };
  if (now.call_unit_depth != ck.call_unit_depth) add("call unit %+d", now.call_unit_depth - ck.call_unit_depth);
  if (now.native_depth != ck.native_depth) add("shard stack %+d", now.native_depth - ck.native_depth);
  if (now.flush != ck.flush) add("%s", "shard cycle hook");
  if (now.dma_exec_depth != ck.dma_exec_depth) add("DMA depth %+d", now.dma_exec_depth - ck.dma_exec_depth);
  if (now.host_store_depth != ck.host_store_depth)
    add("host store depth %+d", now.host_store_depth - ck.host_store_depth);
  if (now.interp_active != ck.interp_active) add("%s", "interpreter flag");
  if (now.precise_mode != ck.precise_mode) add("%s", "precise flag");
  if (now.exec_phase != ck.exec_phase) add("exec phase %d->%d", now.exec_phase, ck.exec_phase);
  if (now.ld_delay.armed != ck.ld_delay.armed) add("%s", "pending load");
  if (!same_mod_context(now.mod_context, ck.mod_context)) add("%s", "mod completion context");
  if (now.host_call_depth != ck.host_call_depth)
    add("host adapter depth %u->%u", unsigned(ck.host_call_depth), unsigned(now.host_call_depth));
  if (now.span_hi != ck.span_hi) add("%s", "guest span");
}

// Maps a pass kind to the class that transaction_status checks: 0 for a frame, 2 for a local view,
// 1 for kinds 0 and 1, 3 for the kinds above. The two named kinds are tested first because the
// kind <= 1 test would also catch negative values.
int status_class_of(int kind) {
  if (kind == kPassKindFrame) return 0;
  if (kind == kPassKindLocalView) return 2;
  return kind <= 1 ? 1 : 3;
}

// Ends an image that was opened but never drawn, since a successful begin needs its matching end.
// Kinds 2 to 5 map to eyes 0 to 3, so kind 3 closes eye 1.
void close_without_result(int kind) {
  if (kind == kPassKindLocalView)
    gl_renderer_local_view_end(0);
  else if (kind == kPassKindFrame)
    gl_renderer_pass_end(0, 0);
  else
    gl_renderer_stereo_end(kind - (kind >= 2 ? 2 : 0), 0);
}

}  // namespace

int render_pass_verification_enabled() {
  if (s_verify < 0) s_verify = psx_env_enabled("PSX_RENDER_PASS_VERIFY") ? 1 : 0;
  return s_verify;
}

// Tells whether a pass of this class may start now; 0 means yes. Session and netplay reasons come
// before the renderer's own code, which is passed on as it is, and a busy machine comes last.
// Local views need netplay, class 3 needs it off, and the other two run online only with
// netplay_allowed.
int transaction_status(int cls) {
  if (g_rp.stats.disabled) return 3;
  const int online = psx_netplay_active();
  if (cls == 2 && !online) return 4;
  if (cls == 3 && online) return 4;
  if ((cls == 0 || cls == 1) && online && !g_rp.netplay_allowed) return 4;
  if (psx_netplay_is_resimulating() || psx_selfcheck_resim_active() || psx_rewind_is_open() || g_ls_mode ||
      g_ls_replay_active)
    return 4;
  if (gl_present_host_fast_forward()) return 5;
  int gl = 0;
  switch (cls) {
    case 3: gl = gl_renderer_local_pair_unavailable(); break;
    case 2: gl = gl_renderer_local_view_unavailable(); break;
    case 1: gl = gl_renderer_stereo_unavailable(); break;
    default: gl = gl_renderer_pass_unavailable(); break;
  }
  if (gl) return gl;
  // A pass must not start inside another pass, under an existing time freeze, within a guest
  // exception or in the middle of a GPU linked-list transfer.
  if (g_rp.nesting || g_psx_guest_time_frozen || psx_get_in_exception() || dma_gpu_linked_list_active()) return 6;
  return 0;
}

// Runs one pass from start to rollback and returns 1 only if its image was kept. Refusals return 0
// and record a reason through render_pass_copy_failure. Once checkpoint_take has succeeded, every
// way out must pass through checkpoint_restore, or the changes made by the callback would stay in
// the game.
int render_transaction(CPUState* cpu, const PsxRenderPassDesc* desc, PsxRenderPassFn callback, void* user,
                       int kind) {
  RenderPassStats& st = g_rp.stats;
  RenderStereoStats& ss = g_rp.stereo;
  g_rp.sub_eye = -1;
  g_rp.attempt = RenderPassAttempt{};
  ++st.pass_attempts;
  g_rp.attempt.attempt = st.pass_attempts;
  g_rp.attempt.plan = g_rp.plan_serial;
  g_rp.attempt.guest_cycle = guest_cycle();
  if (desc) {
    g_rp.attempt.struct_size = desc->struct_size;
    // The fields are read only when the caller's struct_size says that they are there.
    if (desc->struct_size >= 16) {
      g_rp.attempt.alpha_q16 = desc->alpha_q16;
      g_rp.attempt.x = desc->x, g_rp.attempt.y = desc->y, g_rp.attempt.w = desc->w, g_rp.attempt.h = desc->h;
    }
  }
  const int cls = status_class_of(kind);
  const bool eye_kind = kind >= 0 && kind <= 5;
  const int eye = kind >= 2 ? kind - 2 : kind;
  // For a frame pass alpha has to lie strictly between 0 and 65536, with 32768 as one half; other
  // kinds accept any value.
  if (!desc || desc->struct_size < 16 || !cpu || !callback || desc->w == 0 || desc->h == 0 || kind < -2 ||
      kind > 5 || (kind == kPassKindFrame && (desc->alpha_q16 < 1 || desc->alpha_q16 > 65535))) {
    ++st.argument_refused;
    g_rp.attempt.status = uint32_t(transaction_status(cls));
    render_pass_copy_failure("arguments");
    return 0;
  }
  if (const int code = transaction_status(cls)) {
    g_rp.attempt.status = uint32_t(code);
    ++st.status_refused;
    render_pass_copy_failure("status");
    return 0;
  }
  // Pending cycles are charged before anything is measured. The attempt's cycle is then read
  // again, because the first reading could lack them.
  flush_pending_cycles();
  g_rp.attempt.guest_cycle = guest_cycle();
  const double mpt = ms_per_tick();
  const uint64_t t0 = gl_renderer_perf_ticks();
  // A stereo eye outside capture mode is traced: its stage times, draws and cycles go to the frame trace.
  const bool traced = (kind == 0 || kind == 1) && !g_rp.capture_only && psx_frame_trace_enabled();
  uint64_t prims0 = 0, tex_prims0 = 0, runtime0[6] = {};
  if (traced) {
    gl_renderer_scene_prim_counts(&prims0, &tex_prims0);
    gl_renderer_runtime_diag(runtime0);
    g_rp.sub_eye = kind;
  }

  // Set only when nothing ran since the last rollback: same plan, same guest cycle, same store
  // count. A local view never claims it, nor does a frame pass with an open generation waiting.
  int unchanged = 0;
  if (kind != kPassKindLocalView && (kind != kPassKindFrame || !g_rp.open_generation))
    unchanged = g_rp.restored_valid && s_restored_plan == g_rp.plan_serial && s_restored_cycle == guest_cycle() &&
                s_restored_stores == g_guest_store_count;
  const int x = desc->x, y = desc->y, w = desc->w, h = desc->h;
  int opened;
  if (kind == kPassKindFrame)
    opened = gl_renderer_pass_begin(x, y, w, h, g_rp.open_generation, int(g_rp.plan_period), unchanged);
  else if (kind == kPassKindLocalView)
    opened = gl_renderer_local_view_begin(x, y, w, h);
  else if (kind <= 1)
    opened = gl_renderer_stereo_begin(x, y, w, h, unchanged);
  else
    opened = gl_renderer_local_pair_begin(x, y, w, h, unchanged);
  // Nothing was opened and no checkpoint exists yet, so this path neither closes nor restores.
  if (!opened) {
    g_rp.sub_eye = -1;
    gl_renderer_pass_begin_diag(&g_rp.attempt.gl);
    ++st.begin_refused;
    g_rp.attempt.status = g_rp.attempt.gl.status;
    render_pass_copy_failure(g_rp.attempt.gl.reason ? g_rp.attempt.gl.reason : "gl_begin");
    return 0;
  }
  g_rp.open_generation = 0;
  // The renderer's leak counter is a running total; the pass is judged by the difference from this
  // value.
  s_leaks_before = gl_renderer_pass_leaks();

  // A later eye starts from the same machine state as the one before it, so the RAM copy can be
  // skipped. baseline_ready is set by an eye that succeeded and, if checked, verified.
  const bool reuse = eye_kind && g_rp.baseline_ready && baseline_enabled() && (!g_rp.capture_only || g_rp.capture_pair);
  g_rp.checkpoint_cpu = cpu;
  const bool timed_checkpoint = eye_kind && !reuse && psx_frame_trace_enabled();
  const uint64_t ck0 = timed_checkpoint ? gl_renderer_perf_ticks() : 0;
  if (!checkpoint_take(reuse)) {
    g_rp.sub_eye = -1;
    gl_renderer_pass_begin_diag(&g_rp.attempt.gl);
    ++st.checkpoint_refused;
    g_rp.attempt.status = uint32_t(transaction_status(cls));
    close_without_result(kind);
    render_pass_copy_failure(s_checkpoint_failure ? s_checkpoint_failure : "checkpoint");
    return 0;
  }
  // Must follow a successful checkpoint_take: from here on checkpoint_restore runs on each path
  // and rolls this back.
  gte_precision_checkpoint_begin();
  if (timed_checkpoint) psx_frame_trace_add(29, uint32_t(double(gl_renderer_perf_ticks() - ck0) * mpt * 1000));
  if (eye_kind && !g_rp.capture_only && !gpu_render_projective_begin()) {
    g_rp.sub_eye = -1;
    gl_renderer_pass_begin_diag(&g_rp.attempt.gl);
    g_rp.attempt.status = uint32_t(transaction_status(cls));
    gl_renderer_stereo_end(eye, 0);
    checkpoint_restore(cpu);
    render_pass_copy_failure("projective_pgxp");
    return 0;
  }
  if (reuse)
    ++ss.checkpoint_reuses;
  else
    ++ss.checkpoint_saves, ss.checkpoint_ram_bytes += s_ck.ram_len;
  const bool verify = render_pass_verification_enabled() != 0;
  const uint64_t digest_before = verify ? state_hash(cpu) : 0;

  const uint64_t t1 = gl_renderer_perf_ticks();
  const uint64_t cycle0 = guest_cycle();
  g_rp.nesting = 1;
  g_rp.device_read_fault = 0;
  if (eye_kind) {
    ss.eye_cycles[eye & 3] = cycle0;
    ss.eye_hashes[eye & 3] = digest_before;
  }
  psx_render_pass_guard_install(&kPassGuard);
  psx_cycle_freeze_begin(&s_freeze, watchdog_limit(), watchdog_overrun);
  // Frame passes join the local scope only while netplay is active and allowed. The scope is
  // cleared below for all kinds alike.
  if (kind == kPassKindLocalView || kind >= 2 || (kind == kPassKindFrame && g_rp.netplay_allowed && psx_netplay_active())) {
    g_rp.local_scope = 1;
    gpu_ws_set_local_view_scope(1);
  }

  int r = 0;
  bool eye_failed = false;
  try {
    // Armed only around the callback, because PassAbort has a handler only inside this try block.
    g_rp.abort_armed = true;
    g_rp.pass_cpu = cpu;
    r = callback(cpu, user, desc->alpha_q16);
    g_rp.abort_armed = false;
    if (!r) ++st.discarded;
    // The balance is checked only after a normal return. An aborted pass is expected to be
    // unbalanced and goes through the catch below.
    if (verify) {
      PassNestingState after;
      nesting_save(&after);
      if (!nesting_balanced(after, s_ck.nesting)) {
        ++st.verify_mismatch;
        std::fprintf(stderr, "tessivane: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
        if (eye_kind) eye_failed = true;
      }
    }
  } catch (const PassAbort&) {
    g_rp.abort_armed = false;
    // The unwinding skipped the usual flush. It has to happen before checkpoint_restore puts the
    // old hook back, and it makes guest_cycles_last count the whole run.
    flush_pending_cycles();
    PassNestingState now;
    nesting_save(&now);
    describe_skipped_exits(now, s_ck.nesting);
    if (s_abort_detail[0]) {
      ++st.nesting_repairs;
      std::snprintf(st.last_abort_detail, sizeof(st.last_abort_detail), "%s", s_abort_detail);
    }
    r = 0;
  }

  g_rp.sub_open_clear();
  // Read before psx_cycle_freeze_end, while the counter still includes the cycles of the pass.
  st.guest_cycles_last = guest_cycle() - cycle0;
  if (eye_kind) {
    PsxGteRenderView v;
    gte_render_view_get(&v);
    ss.eye_view[eye & 3][0] = v.x, ss.eye_view[eye & 3][1] = v.y, ss.eye_view[eye & 3][2] = v.z;
  }
  const uint64_t t2 = gl_renderer_perf_ticks();
  g_rp.pass_cpu = nullptr;
  const uint32_t leak = gl_renderer_pass_leaks() - s_leaks_before;
  bool ok;
  // A forbidden device read or a leak spoils the image even if the callback returned success.
  if (g_rp.device_read_fault || leak) {
    ok = false;
    st.vram_leaks += leak;
  } else {
    ok = r != 0 && !eye_failed;
  }
  // The end call is made for failed passes too, with 0 to drop the image. A failing end turns a
  // good eye or local view into a failure.
  if (eye_kind) {
    if (!gl_renderer_stereo_end(eye, ok ? 1 : 0) && ok) {
      ok = false;
      ss.last_failure = "eye_capture";
    }
  } else if (kind == kPassKindLocalView) {
    if (!gl_renderer_local_view_end(ok ? 1 : 0)) ok = false;
  } else {
    gl_renderer_pass_end(ok ? desc->alpha_q16 : 0, ok ? 1 : 0);
  }
  const uint64_t t3 = gl_renderer_perf_ticks();
  g_rp.local_scope = 0;
  gpu_ws_set_local_view_scope(0);
  gpu_render_projective_end();
  // The image is closed above while the GPU still holds the pass's state; only then is the machine
  // rolled back. Guest time is released after that, and nesting is cleared last.
  checkpoint_restore(cpu);
  psx_cycle_freeze_end(&s_freeze);
  g_rp.nesting = 0;
  // After a kept local view the next begin must not be told that nothing changed. The values below
  // are read after the rollback, so they describe the restored machine.
  g_rp.restored_valid = !(kind == kPassKindLocalView && ok);
  s_restored_plan = g_rp.plan_serial;
  s_restored_cycle = guest_cycle();
  s_restored_stores = g_guest_store_count;
  const uint64_t t4 = gl_renderer_perf_ticks();
  st.avg_begin_ms = avg(st.avg_begin_ms, double(t1 - t0) * mpt);
  st.avg_guest_ms = avg(st.avg_guest_ms, double(t2 - t1) * mpt);
  st.avg_end_ms = avg(st.avg_end_ms, double(t3 - t2) * mpt);
  st.avg_restore_ms = avg(st.avg_restore_ms, double(t4 - t3) * mpt);
  if (traced) {
    // Stage times in microseconds go to slots 2 to 5 for kind 0 and 6 to 9 for kind 1.
    const int base = kind == 0 ? 2 : 6;
    const uint64_t spans[4] = {t1 - t0, t2 - t1, t3 - t2, t4 - t3};
    for (int i = 0; i < 4; ++i) psx_frame_trace_add(base + i, uint32_t(double(spans[i]) * mpt * 1000));
    uint64_t prims = 0, tex_prims = 0, runtime[6] = {};
    gl_renderer_scene_prim_counts(&prims, &tex_prims);
    gl_renderer_runtime_diag(runtime);
    psx_frame_trace_draw(kind & 1, uint32_t(prims - prims0), uint32_t(tex_prims - tex_prims0));
    psx_frame_trace_eye_cycles(kind & 1, uint32_t(st.guest_cycles_last));
    psx_frame_trace_gpu(2 * (runtime[2] - runtime0[2]), leak);
    g_rp.sub_eye = -1;
    g_rp.sub_open_clear();
    if (reuse) psx_frame_trace_flag(0x100);
  }

  bool verified = true;
  if (verify) {
    ++st.verify_checks;
    const uint64_t digest_after = state_hash(cpu);
    // The VRAM comparison runs only when the digests agree.
    if (digest_after != digest_before || !gl_renderer_pass_verify_vram()) {
      verified = false;
      ++st.verify_mismatch;
      if (eye_kind) {
        ok = false;
        ss.last_failure = "restore_verify";
      }
      if (reuse && g_rp.baseline_enabled == 1) {
        g_rp.baseline_enabled = 0;
        std::fprintf(stderr, "tessivane: pair baseline reuse disabled after a restore-verify mismatch\n");
      }
      if (st.verify_mismatch <= 8)
        std::fprintf(stderr, "tessivane: RENDER PASS VERIFY mismatch (state %016" PRIx64 " -> %016" PRIx64 ")\n",
                     digest_before, digest_after);
    }
  }
  g_rp.baseline_ready = eye_kind && ok && verified && (!g_rp.capture_only || g_rp.capture_pair);
  const uint64_t tend = gl_renderer_perf_ticks();
  st.last_pass_ms = double(tend - t0) * mpt;
  st.avg_pass_ms = avg(st.avg_pass_ms, st.last_pass_ms);
  if (kind == kPassKindFrame) gl_renderer_pass_note_cost(tend - t0);

  // A pass reports one fault, leak first, then watchdog, then device read. A callback that simply
  // returned 0 is counted as discarded and is no fault.
  if (ok) {
    if (kind == kPassKindLocalView) {
      ++st.local_views;
      psx_netplay_local_view_clear();
    } else {
      ++st.passes;
    }
  } else if (leak) {
    note_fault("VRAM write outside the pass rect");
  } else if (st.watchdog_fired) {
    note_fault("guest-cycle watchdog");
  } else if (g_rp.device_read_fault) {
    note_fault("read from an uncheckpointed device");
  }
  st.watchdog_fired = 0;
  if (kind == kPassKindFrame) gl_renderer_pass_service_presents();
  return ok ? 1 : 0;
}

// The dropped-write counters are kept in a separate array and merged into the copy. A null out
// gives null back.
RenderPassStats* render_pass_get_stats(RenderPassStats* out) {
  if (!out) return nullptr;
  *out = g_rp.stats;
  std::memcpy(out->dropped, g_render_pass_dropped_writes, sizeof(out->dropped));
  return out;
}

void render_stereo_get_stats(RenderStereoStats* out) {
  if (out) *out = g_rp.stereo;
}
