// The guest cycle timeline: one 64-bit counter that CPU work charges, and the lazy catch-up of every
// device on it.
//
// Devices are not stepped per instruction. When the counter reaches the service cycle, or before any
// I/O register access, every device is advanced in a fixed order up to the counter in steps that end
// exactly on device events; the next service is set at the nearest event, at most 0x4000 cycles
// ahead. Small charges are deferred in a batch that never crosses the service cycle. Emulator thread
// only.
//
// One exception keeps a polling drive cheap: a drive register access that changes no device's next
// event, made while no event falls due before the cached horizon, advances only the devices ahead of
// the root counters in the step order (serial port, drive, GPU, DMA). The tail of the order (root
// counters, VBlank clock, SPU sample events and the scheduled-event check) is settled later in one
// step, exactly as the per-access steps would have left it: before the next service, and before any
// code reads or writes its state (`psx_devices_settle`). Once such an access found the drive only
// counting toward a deadline at or after the horizon, and the DMA and GPU timing idle, the later
// ones before the horizon apply that count alone: it is all their advances would change.
#pragma once

#include <cstdint>

constexpr uint32_t kPsxNoEvent = 0xFFFFFFFFu;
constexpr uint32_t kPsxServiceHorizon = 0x4000u;  // guest cycles

// Committed cycles, the service cycle (0 = at the next charge) and the catch-up re-entry flag.
extern uint64_t psx_cycle_count;
extern uint64_t psx_next_service_cycle;
extern uint32_t psx_in_device_service;
// Raised at every scheduled-event service.
extern uint32_t g_psx_device_gen;

extern uint32_t g_psx_cyc_batch;        // charged, not yet committed; always below 64
extern uint32_t g_psx_cyc_batch_limit;  // the batch stays below this
extern uint64_t g_psx_cycle_fast_limit;
extern uint32_t g_event_step_conservative;  // written only through psx_set_event_step_conservative
extern uint32_t g_psx_guest_time_frozen;  // written only through psx_set_guest_time_frozen
extern uint32_t g_psx_render_pass_active;
extern uint32_t g_ls_replay_active;  // the lockstep shadow's; written only through psx_set_ls_replay_active
extern uint32_t g_plp_cycle_diag;
extern uint64_t g_plp_svc_calls;

// Guest cycle scale as the charge path applies it: Q16 reciprocal (0x10000 = unscaled), carried
// fraction, and whether scaled charges may be batched. Set by the cycle-scale module.
extern uint32_t g_psx_gcs_recip_q16;  // written only through psx_set_gcs_recip_q16
extern uint32_t g_psx_gcs_frac;
extern uint32_t g_psx_gcs_batch;

// A cycle scale other than 1, lock-step replay, conservative stepping and frozen time as bits of one
// word, so that a charge whose common case is none of them tests one word. The setters keep the word
// and the flags together; nothing else writes either. A commit of the batch, which the scale does not
// touch, tests the other three (kPsxChargeRareCommit).
constexpr uint32_t kPsxChargeRareScale = 1u << 0;
constexpr uint32_t kPsxChargeRareReplay = 1u << 1;
constexpr uint32_t kPsxChargeRareConservative = 1u << 2;
constexpr uint32_t kPsxChargeRareFrozen = 1u << 3;
constexpr uint32_t kPsxChargeRareCommit = kPsxChargeRareReplay | kPsxChargeRareConservative | kPsxChargeRareFrozen;
extern uint32_t g_psx_charge_rare;
void psx_set_gcs_recip_q16(uint32_t recip_q16);
void psx_set_ls_replay_active(uint32_t on);
void psx_set_event_step_conservative(uint32_t on);
void psx_set_guest_time_frozen(uint32_t on);

// Set by whatever changes a device outside the catch-up (register accesses, calls from the BIOS or
// the host): the next catch-up asks every device for its next event again.
extern uint32_t g_psx_horizon_stale;

// For a register write that may bring a device's next event before the service cycle the I/O sync
// set from the old registers: the next charge serves the devices, which then ask again.
inline void psx_cycles_service_at_next_charge() {
  psx_next_service_cycle = 0;
  g_psx_cycle_fast_limit = 0;
}

// Profiler hook: (counter, samples due, cycles past the first due sample, next sample cycle).
typedef void (*PsxCycleSampleHook)(uint64_t cycle, uint32_t samples, uint32_t phase, uint64_t next);
extern uint32_t psx_cycle_sample_period;  // 0 = off
extern PsxCycleSampleHook psx_cycle_sample_hook;

typedef void (*PsxCycleOverrunHandler)();

// Owned by whoever opens a freeze or uncharged span; only this module reads the fields.
struct PsxCycleFreeze {
  uint64_t counter;
  uint64_t next_service;
  uint64_t fast_limit;
  uint32_t batch;
  uint32_t batch_limit;
  uint32_t in_service;
  uint32_t scale[3];  // Q16 fraction, mod gate open, RAM gate open
};

uint64_t psx_get_cycle_count();  // counter + batch
// The full charge: scaling, replay and conservative stepping, opening a batch, committing.
void psx_cyc_charge_slow(uint32_t cycles);

constexpr uint32_t kPsxCycBatchCap = 64;  // a batch stays below this, so never above 63 cycles

// The limit of a batch opened now: the distance to the service cycle, capped; 1 once it is reached.
__attribute__((always_inline)) inline uint32_t psx_cyc_open_limit() {
  const uint64_t next = psx_next_service_cycle, now = psx_cycle_count;
  const uint64_t d = next > now ? next - now : 1u;
  return d < kPsxCycBatchCap ? uint32_t(d) : kPsxCycBatchCap;
}

// The common case of the charge, in line: adding to an open batch that stays below its limit, or
// opening one (its limit the distance to the service cycle, capped), exactly as the full path does;
// either only ever defers a commit that the full path would defer too. A batch that meets its cap short
// of the service cycle is committed here with the charge, as the full path would, servicing nothing.
// False: the full path must run.
__attribute__((always_inline)) inline bool psx_cyc_charge_in_line(uint32_t cycles) {
  if ((g_psx_charge_rare | psx_in_device_service) != 0) [[unlikely]]
    return false;
  const uint32_t batch = g_psx_cyc_batch;
  if (batch != 0) [[likely]] {
    if (uint64_t(batch) + cycles >= g_psx_cyc_batch_limit) [[unlikely]] {
      const uint64_t t = psx_cycle_count + batch + cycles, next = psx_next_service_cycle;
      if (next == 0 || t >= next) return false;
      psx_cycle_count = t;
      g_psx_cyc_batch = 0;
      g_psx_cyc_batch_limit = 0;
      return true;
    }
    g_psx_cyc_batch = batch + cycles;
    return true;
  }
  const uint32_t limit = psx_cyc_open_limit();
  if (cycles >= limit) return false;
  g_psx_cyc_batch_limit = limit;
  g_psx_cyc_batch = cycles;
  return true;
}

// The common case of committing an open batch, in line: no replay, conservative stepping, frozen
// time or device service, and the service cycle not reached; exactly what the full commit does then.
// False: the full commit must run.
inline bool psx_cyc_commit_in_line() {
  if (((g_psx_charge_rare & kPsxChargeRareCommit) | psx_in_device_service) != 0) [[unlikely]]
    return false;
  const uint64_t t = psx_cycle_count + g_psx_cyc_batch, next = psx_next_service_cycle;
  if (next == 0 || t >= next) return false;
  psx_cycle_count = t;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  return true;
}

// Whether a check may leave the open batch open where the full check would commit it first: the
// commit would be the in-line one and service nothing, every later sum of counter and batch reads the
// same, and the same charge reaches the service cycle either way (only the counter read alone differs
// until the next commit). False: the full check must run.
inline bool psx_cyc_batch_may_stay_open() {
  const uint32_t batch = g_psx_cyc_batch;
  if (batch == 0) return true;
  if (((g_psx_charge_rare & kPsxChargeRareCommit) | psx_in_device_service) != 0) [[unlikely]]
    return false;
  const uint64_t next = psx_next_service_cycle;
  return next != 0 && psx_cycle_count + batch < next;
}

// Charged per instruction, so the common case stays in line.
inline void psx_cyc_charge(uint32_t cycles) {
  if (!psx_cyc_charge_in_line(cycles)) psx_cyc_charge_slow(cycles);
}
void psx_advance_cycles_slow(uint32_t cycles);
// A charge of guest time the cycle scale never applies to (idle skip, event-horizon skip): the open
// batch folded in, devices serviced as the service cycle is reached.
void psx_cycles_commit_unscaled(uint32_t cycles);
// The cycle up to which every device has been brought.
uint64_t psx_devices_synced_cycle();
void psx_devices_service_to_now();
void psx_devices_mmio_sync();
// The DMA stepped alone, one cycle at a time, while every other device's next event lies ahead: each
// cycle moves the counter by one and calls `step`, which advances the DMA by that cycle and says
// whether another may follow; the other devices then take the span in one step, as the per-cycle
// services would have left them. The caller vouches that the DMA has no event of its own but the
// cycle it steps. Returns the cycles stepped; 0 when the timeline does not allow it (nothing done).
uint32_t psx_devices_step_dma_alone(uint32_t max_cycles, int (*step)());
// The I/O sync of a drive access that changes no device's next event (the status and flag reads, the
// index write): while the horizon holds, only the devices ahead of the root counters are advanced.
void psx_devices_mmio_sync_drive();

// Set while the tail of the step order lags behind the devices ahead of it; cleared by settling.
extern uint32_t g_psx_tail_deferred;
// Bits of configurations whose tail devices must be stepped with every access (the comparison
// profiles' timers and raster clock); set by those modules at start-up.
extern uint32_t g_psx_tail_defer_blocked;
void psx_devices_settle_slow();
// Brings the root counters, the VBlank clock and the SPU sample events to the last drive access.
// Every reader or writer of their state calls it first.
inline void psx_devices_settle() {
  if (g_psx_tail_deferred) [[unlikely]]
    psx_devices_settle_slow();
}

// Also reads PSX_EVENT_HORIZON: "0" asks every device at every catch-up, "check" compares the
// cached next event with the devices' answer and aborts on a difference; either steps every device
// at every drive access too.
void psx_event_step_conservative_env_init();
// Guest cycles from the devices' time (psx_devices_synced_cycle) to the next event of any device.
uint32_t psx_cycles_to_next_device_event();
// Whether the event horizon is on unchecked (PSX_EVENT_HORIZON neither "0" nor "check").
bool psx_event_horizon_exact();
// Forget the cached next device event (restores, boot, frozen and replayed spans).
void psx_cycles_horizon_drop();
// A change to the drive or the DMA made outside the timeline and the bus (load speed, warm routes, the
// state-load boost, power-on): the next drive access steps them in full again.
void psx_cycles_front_changed();
// The cycle before which every step of the devices ahead of the root counters would only count (the
// drive toward its next sector, the DMA and the serial port idle), as the drive's last I/O sync found
// it and while nothing has changed since; 0 when no such finding stands.
uint64_t psx_cycles_counts_before();
void psx_cycles_reset_for_boot();
void psx_cycles_resync_after_restore();

int psx_cycle_replay_begin(uint64_t count);
uint64_t psx_cycle_replay_end();

// Spans do not nest: a begin with a null record or while time is frozen returns 0 and changes nothing.
int psx_cycle_freeze_begin(PsxCycleFreeze* rec, uint64_t limit, PsxCycleOverrunHandler overrun);
void psx_cycle_freeze_end(PsxCycleFreeze* rec);
int psx_cycle_uncharged_begin(PsxCycleFreeze* rec, uint64_t limit);
uint64_t psx_cycle_uncharged_counted();
int psx_cycle_uncharged_end(PsxCycleFreeze* rec);

void psx_cycles_watchdog_fire();
void psx_cycles_pc_sample_fire();
