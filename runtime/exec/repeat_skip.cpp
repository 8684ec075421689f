#include "runtime/exec/repeat_skip.h"

#include <algorithm>
#include <cstring>

#include "common/psx_env.h"
#include "debug/debug_services.h"
#include "mods/mod_hooks.h"
#include "runtime/core/bus_neighbours.h"
#include "runtime/core/dispatch_hooks.h"
#include "runtime/core/dma.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/interrupts_boundary.h"
#include "runtime/core/irq_neighbours.h"
#include "runtime/core/memory.h"
#include "runtime/core/mmio.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/ram_store_plain.h"
#include "runtime/core/store_record.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dirty_ram_probes.h"
#include "runtime/exec/precise_slice.h"

uint32_t g_repeat_skip_head = 0;
uint64_t g_repeat_skip_look_at = 0;
uint64_t g_repeat_skip_count = 0;
uint64_t g_repeat_skip_cycles = 0;

namespace {

// A pass longer than this (guest cycles) is no wait loop worth the recording.
constexpr uint64_t kPassSpan = 8192;
// Cycles a failing head waits before it is recorded again: doubled per failure, up to the cap.
constexpr uint64_t kBackoffFirst = 64, kBackoffCap = 1u << 16;
// One skip charges at most this many cycles (well inside the commit's 32 bits).
constexpr uint64_t kSkipCap = 1u << 26;

enum Phase { kArmed, kRecording };
Phase s_phase = kArmed;
uint64_t s_retry_at = 0;
uint64_t s_backoff = kBackoffFirst;
int s_switch = -1;  // PSX_REPEAT_SKIP, read once

// The machine at the head when the recorded pass began.
struct HeadState {
  CPUState cpu;
  uint64_t cycle, insns, mmio, irqs, handoffs, vblanks;
  uint32_t fetch_gen;
  int32_t depth;
};
HeadState s_head;

bool switch_on() {
  if (s_switch < 0) {
    const char* v = psx_env_get("PSX_REPEAT_SKIP");
    s_switch = !v || v[0] != '0';
  }
  return s_switch != 0;
}

// Nothing that could see or count single passes is on (the read watch, the call/return ring and the
// instruction-freeze probe among them), and the machine at the head is quiet: no interrupt pending or
// in progress, no deferred load, no bus hook.
bool may_record(const CPUState* cpu) {
  return switch_on() && (g_ls_mode | g_ds_recording | g_psx_precise_slice | g_ram_read_watch_active) == 0 &&
         (g_ls_replay_active | g_event_step_conservative | g_psx_guest_time_frozen | g_psx_render_pass_active |
          psx_cycle_sample_period | g_psx_dispatch_hooks | g_dirty_ld_pend_armed | in_exception |
          g_irq_defer_switch_pending | g_psx_savestate_pending | (i_stat & i_mask)) == 0 &&
         g_psx_mod_function_entry_hooks == 0 && g_idle_skip_enabled == 0 && g_psx_gcs_recip_q16 == 0x10000u &&
         g_overlay_flush_pending_cycles == nullptr && psx_event_horizon_exact() && !psx_store_hooks_live() &&
         cpu->delay_reg == 0 && !psx_selfcheck_enabled() && !psx_netplay_active() &&
         !source_gpu_runtime_active() && (g_callret_hi | g_insn_freeze_addr) == 0;
}

void arm(uint32_t target, uint64_t now) {
  if (target != g_repeat_skip_head) {
    g_repeat_skip_head = target;
    s_backoff = kBackoffFirst;
    s_retry_at = 0;
  }
  g_repeat_skip_look_at = psx_cycle_count + kPassSpan;
  (void)now;
}

void back_off(uint64_t now) {
  s_retry_at = now + s_backoff;
  s_backoff = std::min(s_backoff * 2, kBackoffCap);
}

// The CPU record's fields that a pass reads, the two ready cycles aside.
bool same_cpu(const CPUState& a, const CPUState& b) {
  static_assert(offsetof(CPUState, muldiv_ready_cycle) < offsetof(CPUState, read_absorb));
  return std::memcmp(&a, &b, offsetof(CPUState, muldiv_ready_cycle)) == 0 &&
         std::memcmp(&a.read_absorb, &b.read_absorb, sizeof(CPUState) - offsetof(CPUState, read_absorb)) == 0;
}

// The recorded pass, now ending at the head, left the CPU, the counters that see interrupts, cache
// fills and native code, and (checked by the caller) memory as it found them; I/O only through
// accesses that repeat (the caller's record), none at all otherwise.
bool pass_repeats(const CPUState* cpu, uint64_t now, bool io) {
  const HeadState& h = s_head;
  return now > h.cycle && g_dirty_ram_insns_run > h.insns && (io || g_mmio_access_count == h.mmio) &&
         g_irq_deliver_count == h.irqs && g_dirty_ram_native_handoffs == h.handoffs &&
         g_vblank_raise_count == h.vblanks && g_psx_fetch_marks_gen == h.fetch_gen &&
         g_psx_dispatch_depth == h.depth && cpu->muldiv_ready_cycle <= now && cpu->gte_ready_cycle <= now &&
         same_cpu(*cpu, h.cpu) && may_record(cpu);
}

// Whole passes of q cycles that end a pass before anything outside the CPU can change: an
// interrupt the mask lets through, the VBlank edge, a DMA step (which may write RAM); with I/O
// accesses in the pass, any device's next event (where a register's answer may change).
uint64_t passes_before_event(uint64_t now, uint64_t q, bool io) {
  uint64_t e = std::min(psx_idle_cycles_to_next_observable_event(), dma_cycles_to_internal_event());
  if (io) e = std::min<uint64_t>(e, psx_cycles_to_next_device_event());
  const uint64_t lag = now - psx_devices_synced_cycle();  // the devices' answers count from their time
  if (e == kPsxNoEvent || lag >= e) return 0;
  e -= lag;
  const uint64_t whole = (e - 1) / q;
  return whole > 1 ? std::min(whole - 1, kSkipCap / q) : 0;
}

}  // namespace

uint64_t repeat_skip_at_chain(CPUState* cpu, uint32_t target, bool* resync) {
  const uint64_t now = psx_get_cycle_count();
  if (s_phase == kRecording) {
    s_phase = kArmed;
    *resync = true;
    bool io = false;
    const bool memory_same = psx_store_record_end_unchanged(&io) != 0;
    if (target != g_repeat_skip_head) {  // the pass outgrew its span
      arm(target, now);
      return 0;
    }
    g_repeat_skip_look_at = psx_cycle_count + kPassSpan;
    if (!memory_same || !pass_repeats(cpu, now, io)) {
      back_off(now);
      return 0;
    }
    s_backoff = kBackoffFirst;
    const uint64_t q = now - s_head.cycle, insns = g_dirty_ram_insns_run - s_head.insns;
    const uint64_t k = passes_before_event(now, q, io);
    if (k == 0) return 0;
    ++g_repeat_skip_count;
    g_repeat_skip_cycles += k * q;
    g_dirty_ram_insns_run += k * insns;
    psx_cycles_commit_unscaled(uint32_t(k * q));
    g_repeat_skip_look_at = psx_cycle_count + kPassSpan;
    return k * insns;
  }
  if (target != g_repeat_skip_head || now < s_retry_at) {
    arm(target, now);
    return 0;
  }
  g_repeat_skip_look_at = psx_cycle_count + kPassSpan;
  if (!may_record(cpu)) {
    back_off(now);
    return 0;
  }
  HeadState& h = s_head;
  h.cpu = *cpu;
  h.cycle = now;
  h.insns = g_dirty_ram_insns_run;
  h.mmio = g_mmio_access_count;
  h.irqs = g_irq_deliver_count;
  h.handoffs = g_dirty_ram_native_handoffs;
  h.vblanks = g_vblank_raise_count;
  h.fetch_gen = g_psx_fetch_marks_gen;
  h.depth = g_psx_dispatch_depth;
  psx_store_record_begin();
  s_phase = kRecording;
  *resync = true;
  return 0;
}

void repeat_skip_set_switch(int on) {
  s_switch = on ? 1 : 0;
  repeat_skip_forget();
}

void repeat_skip_forget() {
  bool io = false;
  if (s_phase == kRecording) psx_store_record_end_unchanged(&io);
  s_phase = kArmed;
  g_repeat_skip_head = 0;
  g_repeat_skip_look_at = 0;
  s_retry_at = 0;
  s_backoff = kBackoffFirst;
}
