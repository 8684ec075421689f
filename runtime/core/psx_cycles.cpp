#include "runtime/core/psx_cycles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/psx_env.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/source_gpu_runtime.h"
#include "input/sio.h"
#include "runtime/core/dma.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/mmio_held.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/starvation_ring.h"
#include "runtime/core/timers.h"
#include "runtime/exec/precise_slice.h"

uint64_t psx_cycle_count = 0;
uint64_t psx_next_service_cycle = 0;
uint32_t psx_in_device_service = 0;
uint32_t g_psx_device_gen = 0;

uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
uint64_t g_psx_cycle_fast_limit = 0;
uint32_t g_event_step_conservative = 0;
uint32_t g_psx_guest_time_frozen = 0;
uint32_t g_psx_render_pass_active = 0;
uint32_t g_ls_replay_active = 0;
uint32_t g_plp_cycle_diag = 0;
uint64_t g_plp_svc_calls = 0;

uint32_t g_psx_gcs_recip_q16 = 0x10000;
uint32_t g_psx_gcs_frac = 0;
uint32_t g_psx_gcs_batch = 0;
uint32_t g_psx_charge_rare = 0;

static void psx_charge_rare_set(uint32_t bit, bool up) {
  g_psx_charge_rare = up ? (g_psx_charge_rare | bit) : (g_psx_charge_rare & ~bit);
}

void psx_set_gcs_recip_q16(uint32_t recip_q16) {
  g_psx_gcs_recip_q16 = recip_q16;
  psx_charge_rare_set(kPsxChargeRareScale, recip_q16 != 0x10000u);
}

void psx_set_ls_replay_active(uint32_t on) {
  g_ls_replay_active = on ? 1u : 0u;
  psx_charge_rare_set(kPsxChargeRareReplay, on != 0);
}

void psx_set_event_step_conservative(uint32_t on) {
  g_event_step_conservative = on ? 1u : 0u;
  psx_charge_rare_set(kPsxChargeRareConservative, on != 0);
}

void psx_set_guest_time_frozen(uint32_t on) {
  g_psx_guest_time_frozen = on ? 1u : 0u;
  psx_charge_rare_set(kPsxChargeRareFrozen, on != 0);
}

uint32_t g_psx_horizon_stale = 1;
uint32_t g_psx_tail_deferred = 0;
uint32_t g_psx_tail_defer_blocked = 0;

uint32_t psx_cycle_sample_period = 0;
PsxCycleSampleHook psx_cycle_sample_hook = nullptr;

static uint64_t s_devices_synced_cycle = 0;
static uint64_t s_freeze_start = 0;
static uint64_t s_freeze_limit = 0;
static PsxCycleOverrunHandler s_freeze_overrun = nullptr;
static uint32_t s_uncharged_active = 0;
static uint32_t s_uncharged_thawed = 0;
static uint32_t s_cycle_replay_active = 0;
static uint64_t s_cycle_replay_live = 0;
static uint32_t s_cycle_replay_batch = 0, s_cycle_replay_batch_limit = 0;
static uint64_t s_next_cycle_sample = 0;

// The earliest device event as the last catch-up asked for it, as a cycle (0 = unknown), and the
// service cycle that catch-up set. Until that cycle, and while nothing changed a device outside the
// catch-up, every device's distance only shrinks by the cycles stepped, so a catch-up that ends
// before it can step without asking. Mode: 0 use it, 1 ask every time, 2 ask and compare.
static uint64_t s_horizon = 0;
static uint64_t s_horizon_service = 0;
static uint32_t s_horizon_mode = 0;

// While the tail is deferred: the cycle the devices ahead of it were last brought to by a drive
// access (the tail itself stays at s_devices_synced_cycle).
static uint64_t s_tail_front_cycle = 0;

// Nonzero: a drive access found the devices ahead of the tail in states where every step ending
// before this cycle (the horizon of that access) only counts: the drive toward its next sector, the
// DMA idle, the serial port idle (tested at every access). Cleared with the horizon it was found under.
static uint64_t s_front_counts_before = 0;

constexpr uint32_t kBatchCap = kPsxCycBatchCap;

// Unsigned minimum of every device's next event but the DMA's; devices that filter by interrupt line
// get all lines.
static uint32_t psx_cycles_next_event_distance_besides_dma() {
  uint32_t d = sio_cycles_to_irq(0xFFFFFFFFu);
  d = std::min(d, cdrom_cycles_to_irq(0xFFFFFFFFu));
  d = std::min(d, source_gpu_runtime_cycles_to_service());
  d = std::min(d, gpu_queue_cycles_to_event());
  d = std::min(d, timers_cycles_to_irq(0xFFFFFFFFu));
  d = std::min(d, interrupts_cycles_to_vblank());
  d = std::min(d, psx_spu_sample_event_cycles_to_next());
  return d;
}

// And the DMA's: every device's next event.
static uint32_t psx_cycles_next_event_distance() {
  return std::min(psx_cycles_next_event_distance_besides_dma(), dma_cycles_to_internal_event());
}

static void psx_cycles_horizon_check(const char* where) {
  const uint64_t now = psx_cycle_count;
  const uint32_t d = psx_cycles_next_event_distance();
  if (s_horizon > now && d == s_horizon - now) return;
  std::fprintf(stderr, "event horizon: %s at cycle %llu: cached distance %llu, devices say %u\n", where,
               static_cast<unsigned long long>(now), static_cast<unsigned long long>(s_horizon - now), d);
  std::abort();
}

// Whether a catch-up to t may step without asking: the horizon known, after t, nothing changed
// since, the service cycle still the one the last catch-up set, and no batch in the devices' clock.
static bool psx_cycles_horizon_holds(uint64_t t) {
  return s_horizon_mode != 1 && !g_psx_horizon_stale && s_horizon != 0 && t < s_horizon &&
         psx_next_service_cycle == s_horizon_service && g_psx_cyc_batch == 0 && !g_event_step_conservative &&
         t - s_devices_synced_cycle <= 0xFFFFFFFFu;
}

// Whether the horizon the last catch-up found still stands for the devices where they are (nothing
// changed since, the service cycle the one it set, no batch in the devices' clock): a catch-up that
// reaches it knows its first step without asking.
static bool psx_cycles_horizon_reached(uint64_t t) {
  return s_horizon_mode != 1 && !g_psx_horizon_stale && s_horizon != 0 && t >= s_horizon &&
         s_horizon > s_devices_synced_cycle && psx_next_service_cycle == s_horizon_service && g_psx_cyc_batch == 0 &&
         !g_event_step_conservative && s_horizon - s_devices_synced_cycle <= 0xFFFFFFFFu;
}

// An event due now is served one cycle later; idle devices are still visited every 0x4000 cycles.
// With `known` the devices were only stepped toward the horizon and are not asked again.
static uint64_t psx_cycles_service_distance_at(uint64_t t, bool known) {
  uint32_t d;
  if (known && psx_cycle_count == t) {
    if (s_horizon_mode == 2) psx_cycles_horizon_check("service");
    d = static_cast<uint32_t>(s_horizon - t);
  } else {
    d = psx_cycles_next_event_distance();
    // Charges made during the catch-up or an open batch move the devices' clock off t: ask next time.
    s_horizon = (psx_cycle_count == t && g_psx_cyc_batch == 0 && d != kPsxNoEvent) ? t + d : 0;
    s_front_counts_before = 0;
  }
  uint64_t s = std::min<uint64_t>(std::max<uint32_t>(d, 1u), kPsxServiceHorizon);
  if (psx_cycle_sample_period != 0 && s_next_cycle_sample > psx_cycle_count)
    s = std::min(s, s_next_cycle_sample - psx_cycle_count);
  return s;
}


// The counter already includes the step when the devices run, so a device reading it sees its end.
// The front of the order reads nothing of the tail, and between events the tail's state only adds
// up the cycles stepped, so the tail may follow later in one step.
static void psx_cycles_advance_front(uint32_t n) {
  sio_advance(n);
  cdrom_advance(n);
  source_gpu_runtime_advance();
  gpu_queue_service();
  dma_advance(n);
}

static void psx_cycles_advance_tail(uint32_t n) {
  timers_advance(n);
  interrupts_advance_cycles(n);
  psx_spu_sample_event_service();
}

static void psx_cycles_advance_devices(uint32_t n) {
  psx_cycles_advance_front(n);
  psx_cycles_advance_tail(n);
}

// The deferred steps of the tail in one: its scheduled-event check at the cycle it lags at, the
// cycles up to the last drive access, the check again, as each access's step would have run them.
// Nothing falls due in that span and the serial port made no progress, so the checks find the same.
void psx_devices_settle_slow() {
  g_psx_tail_deferred = 0;
  const uint64_t now = psx_cycle_count, t = s_tail_front_cycle;
  const uint32_t batch = g_psx_cyc_batch, in_service = psx_in_device_service;
  g_psx_cyc_batch = 0;
  psx_in_device_service = 1;
  psx_cycle_count = s_devices_synced_cycle;
  interrupts_service_scheduled_events();
  psx_cycle_count = t;
  psx_cycles_advance_tail(static_cast<uint32_t>(t - s_devices_synced_cycle));
  interrupts_service_scheduled_events();
  s_devices_synced_cycle = t;
  psx_cycle_count = now + (psx_cycle_count - t);
  psx_in_device_service = in_service;
  g_psx_cyc_batch = batch;
}

static void psx_cycles_step(uint32_t n) {
  psx_cycle_count += n;
  psx_cycles_advance_devices(n);
  interrupts_service_scheduled_events();
}

static void psx_cycles_frozen_check() {
  psx_next_service_cycle = psx_cycle_count + kPsxServiceHorizon;
  g_psx_cycle_fast_limit = 0;
  if (s_freeze_limit == 0 || psx_cycle_count - s_freeze_start <= s_freeze_limit) return;
  if (s_uncharged_active) {
    // Time runs again; the next charge or I/O access catches the devices up over the whole span.
    psx_set_guest_time_frozen(0);
    s_freeze_limit = 0;
    s_uncharged_thawed = 1;
    psx_next_service_cycle = 0;
  } else if (s_freeze_overrun) {
    PsxCycleOverrunHandler handler = s_freeze_overrun;
    s_freeze_overrun = nullptr;
    handler();  // may leave by a non-local exit
  }
}

[[gnu::noinline]] static void psx_cycles_sample_due(uint64_t t) {
  const uint64_t period = psx_cycle_sample_period;
  if (!psx_cycle_sample_hook) return;
  const uint64_t due = s_next_cycle_sample;
  if (due == 0 || due > t + period) {
    s_next_cycle_sample = t + period;
  } else if (t >= due) {
    const uint64_t k = (t - due) / period + 1;
    s_next_cycle_sample = due + k * period;
    psx_cycle_sample_hook(t, static_cast<uint32_t>(std::min<uint64_t>(k, 0xFFFFFFFFu)),
                          static_cast<uint32_t>((t - due) % period), s_next_cycle_sample);
  }
}

// Every device service asks; with no sampling set up the answer stays in line.
static inline void psx_cycles_sample(uint64_t t) {
  if (psx_cycle_sample_period != 0) [[unlikely]]
    psx_cycles_sample_due(t);
}

// The end of every device service: the next service cycle. The starvation watchdog and PC sampler
// record nothing in this build, so no service or drive access keeps a schedule for them.
static inline void psx_cycles_service_done(uint64_t s) {
  ++g_psx_mmio_gen;  // the devices stepped: the held answers are asked again
  psx_in_device_service = 0;
  psx_next_service_cycle = psx_cycle_count + s;
  s_horizon_service = psx_next_service_cycle;
}

void psx_devices_service_to_now() {
  if (g_psx_guest_time_frozen) {
    psx_cycles_frozen_check();
    return;
  }
  if (psx_in_device_service) return;
  psx_devices_settle();
  if (g_plp_cycle_diag) ++g_plp_svc_calls;
  const uint64_t t = psx_cycle_count;
  psx_in_device_service = 1;
  g_psx_cycle_fast_limit = 0;

  bool cached = psx_cycles_horizon_holds(t);
  // Asked before the stale flag is cleared: a change since the last catch-up voids the horizon.
  bool from_horizon = !cached && psx_cycles_horizon_reached(t);
  bool ended_short = false;
  uint64_t short_horizon = 0;
  g_psx_horizon_stale = 0;
  if (cached && s_devices_synced_cycle < t) {
    // Nothing falls due before the horizon: the loop below would take this one step.
    const uint32_t r = static_cast<uint32_t>(t - s_devices_synced_cycle);
    psx_cycle_count = s_devices_synced_cycle;
    interrupts_service_scheduled_events();
    if (s_horizon_mode == 2) psx_cycles_horizon_check("step");
    psx_cycle_count += r;
    psx_cycles_advance_devices(r);
    interrupts_service_scheduled_events();
    s_devices_synced_cycle = t;
  } else if (s_devices_synced_cycle < t) {
    psx_cycle_count = s_devices_synced_cycle;
    interrupts_service_scheduled_events();
    // Charges made by device callbacks only add to the counter; the next service picks them up.
    while (psx_cycle_count < t) {
      const uint64_t at = psx_cycle_count;
      uint32_t e;
      if (from_horizon && !g_psx_horizon_stale) {
        e = static_cast<uint32_t>(s_horizon - at);
        if (s_horizon_mode == 2) psx_cycles_horizon_check("reached");
      } else {
        e = psx_cycles_next_event_distance();
      }
      from_horizon = false;
      const uint32_t d = std::max<uint32_t>(e, 1u);
      const uint32_t r = static_cast<uint32_t>(std::min<uint64_t>(t - psx_cycle_count, 0xFFFFFFFFu));
      const uint32_t step = std::min(r, d);
      if (step == d && step > 1) {
        // Land one cycle short, then on the event itself, so the device sees its event cycle.
        psx_cycle_count += step - 1;
        psx_cycles_advance_devices(step - 1);
        psx_cycle_count += 1;
        psx_cycles_advance_devices(1);
      } else {
        psx_cycle_count += step;
        psx_cycles_advance_devices(step);
      }
      interrupts_service_scheduled_events();
      // A last step short of its event leaves every distance shorter by the step, as in the cached
      // step above: the horizon is known without asking again.
      ended_short = s_horizon_mode != 1 && !g_event_step_conservative && e != kPsxNoEvent && step < e &&
                    psx_cycle_count == at + step;
      if (ended_short) short_horizon = at + e;
    }
    s_devices_synced_cycle = t;
    if (ended_short && !g_psx_horizon_stale && psx_cycle_count == t && g_psx_cyc_batch == 0) {
      s_horizon = short_horizon;
      s_front_counts_before = 0;
      cached = true;
    }
  }

  psx_cycles_sample(t);
  const uint64_t s = psx_cycles_service_distance_at(t, cached && !g_psx_horizon_stale);
  psx_cycles_service_done(s);
}

uint32_t psx_devices_step_dma_alone(uint32_t max_cycles, int (*step)()) {
  if (s_horizon_mode != 0 || g_event_step_conservative || g_ls_replay_active || g_psx_guest_time_frozen ||
      psx_in_device_service || psx_cycle_sample_period != 0 || g_psx_cyc_batch != 0 || source_gpu_runtime_active())
    return 0;
  psx_devices_settle();
  if (s_devices_synced_cycle != psx_cycle_count || gpu_queue_cycles_to_event() != kPsxNoEvent) return 0;
  // Stops a cycle short of the nearest other event, so no device but the DMA reaches one in the span.
  const uint32_t other = psx_cycles_next_event_distance_besides_dma();
  const uint32_t limit = std::min({max_cycles, other - 1, kPsxServiceHorizon});
  if (other == 0 || limit < 2) return 0;
  const uint64_t start = psx_cycle_count;
  psx_in_device_service = 1;
  g_psx_cycle_fast_limit = 0;
  g_psx_horizon_stale = 0;
  interrupts_service_scheduled_events();
  uint32_t n = 0;
  // A DMA cycle that changes another device outside the timeline, or gives the GPU's queue an event,
  // ends the span: the next service asks every device again.
  for (int more = 1; more && n < limit && !g_psx_horizon_stale && psx_cycle_count == start + n &&
                    gpu_queue_cycles_to_event() == kPsxNoEvent;) {
    ++psx_cycle_count;
    ++n;
    more = step();
  }
  const uint64_t t = start + n;
  // Charges made by callbacks only add to the counter, as in the full catch-up.
  const uint64_t now = psx_cycle_count;
  psx_cycle_count = t;
  sio_advance(n);
  cdrom_advance(n);
  source_gpu_runtime_advance();
  gpu_queue_service();
  psx_cycles_advance_tail(n);
  interrupts_service_scheduled_events();
  s_devices_synced_cycle = t;
  psx_cycle_count = now + (psx_cycle_count - t);
  const uint64_t s = psx_cycles_service_distance_at(t, false);
  psx_cycles_service_done(s);
  return n;
}

static void psx_cycles_commit(uint32_t m) {
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  psx_cycle_count += m;
  if (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}

static void psx_cycles_commit_sum(uint32_t batch, uint32_t n) {
  if (batch > 0xFFFFFFFFu - n) {
    psx_cycles_commit(batch);
    psx_cycles_commit(n);
  } else {
    psx_cycles_commit(batch + n);
  }
}

// Charges that bypass the batch: replay and conservative modes, nested charges, unbatched scaling.
static void psx_cycles_charge_direct(uint32_t n) {
  if (g_ls_replay_active | g_event_step_conservative) {
    const uint32_t batch = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_advance_cycles_slow(batch + n);
    return;
  }
  if (psx_in_device_service) {
    psx_cycle_count += n;
    return;
  }
  psx_cycles_commit_sum(g_psx_cyc_batch, n);
}

void psx_cycles_commit_unscaled(uint32_t n) { psx_cycles_charge_direct(n); }
uint64_t psx_devices_synced_cycle() {
  psx_devices_settle();
  return s_devices_synced_cycle;
}

void psx_cyc_charge_slow(uint32_t n) {
  if (g_psx_gcs_recip_q16 != 0x10000u) [[unlikely]] {
    const uint64_t t = uint64_t(n) * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
    g_psx_gcs_frac = static_cast<uint32_t>(t & 0xFFFF);
    n = static_cast<uint32_t>(t >> 16);
    if (n == 0) return;
    if (!g_psx_gcs_batch) {
      psx_cycles_charge_direct(n);
      return;
    }
  }
  if ((g_ls_replay_active | g_event_step_conservative | psx_in_device_service) != 0) [[unlikely]] {
    psx_cycles_charge_direct(n);
    return;
  }
  const uint32_t batch = g_psx_cyc_batch;
  if (batch == 0) {
    const uint64_t next = psx_next_service_cycle;
    const uint64_t now = psx_cycle_count;
    const uint32_t limit = next > now ? static_cast<uint32_t>(std::min<uint64_t>(next - now, kBatchCap)) : 1u;
    g_psx_cyc_batch_limit = limit;
    if (n < limit) {
      g_psx_cyc_batch = n;
      return;
    }
  } else if (uint64_t(batch) + n < g_psx_cyc_batch_limit) {
    g_psx_cyc_batch = batch + n;
    return;
  }
  psx_cycles_commit_sum(batch, n);
}

uint64_t psx_get_cycle_count() { return psx_cycle_count + g_psx_cyc_batch; }

void psx_advance_cycles_slow(uint32_t n) {
  if (g_ls_replay_active) {
    if (s_cycle_replay_active) psx_cycle_count += n;
    return;
  }
  if (n == 0) return;
  if (g_psx_guest_time_frozen) {
    psx_cycle_count += n;
    if (psx_cycle_count >= psx_next_service_cycle) psx_cycles_frozen_check();
    return;
  }
  if (g_event_step_conservative) {
    psx_devices_settle();
    interrupts_service_scheduled_events();
    for (;;) {
      while (g_event_step_conservative && n > 1) {
        psx_cycles_step(1);
        --n;
      }
      const uint32_t v = interrupts_cycles_to_vblank();
      if (v == 0 || v >= n) break;
      psx_cycles_step(v);
      n -= v;
    }
    if (n) psx_cycles_step(n);
    psx_next_service_cycle = 0;
    s_devices_synced_cycle = psx_cycle_count;
    return;
  }
  psx_cycle_count += n;
  if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
    psx_devices_service_to_now();
}

static void psx_cycles_commit_for_io() {
  if (g_psx_cyc_batch) {
    if (g_ls_replay_active | g_event_step_conservative) {
      const uint32_t batch = g_psx_cyc_batch;
      g_psx_cyc_batch = 0;
      g_psx_cyc_batch_limit = 0;
      psx_advance_cycles_slow(batch);
    } else {
      psx_cycles_commit(g_psx_cyc_batch);
    }
  }
}

// The rest of the I/O sync once the batch is committed.
static void psx_cycles_sync_committed() {
  if (g_psx_guest_time_frozen) {
    psx_cycles_frozen_check();
    return;
  }
  if (!psx_in_device_service) psx_devices_settle();
  if (psx_cycle_count != s_devices_synced_cycle) {
    if (!psx_in_device_service) psx_devices_service_to_now();
    return;
  }
  const uint64_t t = psx_cycle_count;
  const bool cached = psx_cycles_horizon_holds(t);
  g_psx_horizon_stale = 0;
  psx_next_service_cycle = t + psx_cycles_service_distance_at(t, cached);
  s_horizon_service = psx_next_service_cycle;
}

void psx_devices_mmio_sync() {
  psx_cycles_commit_for_io();
  psx_cycles_sync_committed();
}

// The cached step of the service for the devices ahead of the tail, with the tail deferred: their
// advances, the service cycle and the tail left behind. A sample hook is never due here: the service
// cycle stops at its sample.
[[gnu::noinline]] static void psx_cycles_drive_step(uint64_t t, uint64_t front) {
  if (g_plp_cycle_diag) ++g_plp_svc_calls;
  psx_in_device_service = 1;
  g_psx_cycle_fast_limit = 0;
  psx_cycles_advance_front(static_cast<uint32_t>(t - front));
  s_tail_front_cycle = t;
  g_psx_tail_deferred = 1;
  psx_cycles_sample(t);
  uint64_t s;
  if (psx_cycle_count == t && !g_psx_horizon_stale && psx_cycle_sample_period == 0) [[likely]] {
    s = std::min<uint64_t>(s_horizon - t, kPsxServiceHorizon);
    // Within 2^32 cycles of the tail, which only moves forward while the finding holds: every span
    // the quiet sync counts before it fits a step.
    if (s_horizon - s_devices_synced_cycle <= 0xFFFFFFFFu && dma_steps_idle() && gpu_timing_steps_idle() &&
        cdrom_counts_only_before(s_horizon))
      s_front_counts_before = s_horizon;
  } else {
    if (psx_cycle_count != t) {
      // A device charged cycles while it ran: the tail follows at once, as in the whole step.
      g_psx_tail_deferred = 0;
      const uint64_t now = psx_cycle_count;
      psx_cycle_count = s_devices_synced_cycle;
      interrupts_service_scheduled_events();
      psx_cycle_count = now;
      psx_cycles_advance_tail(static_cast<uint32_t>(t - s_devices_synced_cycle));
      interrupts_service_scheduled_events();
      s_devices_synced_cycle = t;
    }
    s = psx_cycles_service_distance_at(t, !g_psx_horizon_stale);
  }
  psx_cycles_service_done(s);
}

// Only while the horizon holds (no event before it, nothing changed outside a catch-up), outside the
// checking modes and with the serial port idle, so that the deferred tail steps see exactly what
// they would have seen.
[[gnu::noinline]] static void psx_cycles_drive_sync_slow() {
  psx_cycles_commit_for_io();
  const uint64_t t = psx_cycle_count;
  const uint64_t front = g_psx_tail_deferred ? s_tail_front_cycle : s_devices_synced_cycle;
  // The horizon test of psx_cycles_horizon_holds, with the batch just committed.
  const uint32_t off = g_psx_guest_time_frozen | psx_in_device_service | s_horizon_mode |
                       g_psx_tail_defer_blocked | static_cast<uint32_t>(g_sio_timing_active) | g_psx_horizon_stale |
                       g_event_step_conservative | g_psx_cyc_batch;
  if (off != 0 || front >= t || t >= s_horizon || psx_next_service_cycle != s_horizon_service ||
      t - s_devices_synced_cycle > 0xFFFFFFFFu) {
    psx_cycles_sync_committed();
    return;
  }
  psx_cycles_drive_step(t, front);
}

// Once a step found the drive only counting toward the horizon and the DMA and GPU timing idle, a
// later access before it takes the one change those advances would make: the drive's count. No
// access since could change the rest: any that could raised the stale flag, which drops the horizon
// and the finding with it. This is the slow path's batch commit, tests and cached step where they
// take no call; every call here is a tail call. The service count of the cycle diagnostics is kept
// by the slow path's step, and so is the first access after a service settled the tail.
void psx_devices_mmio_sync_drive() {
  const uint32_t batch = g_psx_cyc_batch;
  const uint64_t t = psx_cycle_count + batch;
  const uint64_t front = s_tail_front_cycle;
  const uint32_t off = (g_psx_charge_rare & kPsxChargeRareCommit) | psx_in_device_service |
                       s_horizon_mode | g_psx_tail_defer_blocked | static_cast<uint32_t>(g_sio_timing_active) |
                       g_psx_horizon_stale | psx_cycle_sample_period | g_plp_cycle_diag | (g_psx_tail_deferred ^ 1u);
  // The finding is cleared with the horizon, so a cycle before it is before the horizon and within a
  // step of the tail.
  if (off != 0 || t >= psx_next_service_cycle || t >= s_front_counts_before || front >= t ||
      psx_next_service_cycle != s_horizon_service) [[unlikely]]
    return psx_cycles_drive_sync_slow();
  if (batch != 0) {
    psx_cycle_count = t;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
  }
  g_psx_cycle_fast_limit = 0;
  g_dma_cur_ch = -1;
  s_tail_front_cycle = t;
  psx_next_service_cycle = s_horizon_service = t + std::min<uint64_t>(s_horizon - t, kPsxServiceHorizon);
  // Last: the count reads nothing the bookkeeping writes.
  cdrom_advance_counting(static_cast<uint32_t>(t - front));
}

void psx_event_step_conservative_env_init() {
  psx_set_event_step_conservative(psx_env_leading_one("PSX_EVENT_STEP_CONSERVATIVE") ? 1u : 0u);
  const char* h = psx_env_get("PSX_EVENT_HORIZON");
  s_horizon_mode = !h ? 0u : h[0] == '0' ? 1u : h[0] == 'c' ? 2u : 0u;
}

uint32_t psx_cycles_to_next_device_event() {
  psx_devices_settle();
  return psx_cycles_next_event_distance();
}

bool psx_event_horizon_exact() { return s_horizon_mode == 0; }

void psx_cycles_horizon_drop() {
  psx_devices_settle();
  g_psx_horizon_stale = 1;
  s_horizon = 0;
  s_front_counts_before = 0;
  ++g_psx_mmio_gen;
}

void psx_cycles_front_changed() {
  s_front_counts_before = 0;
  ++g_psx_mmio_gen;
}

uint64_t psx_cycles_counts_before() {
  const uint64_t t = psx_cycle_count + g_psx_cyc_batch;
  // The quiet sync's own tests of what lets the devices only count.
  const uint32_t off = (g_psx_charge_rare & kPsxChargeRareCommit) | psx_in_device_service | s_horizon_mode |
                       g_psx_tail_defer_blocked | static_cast<uint32_t>(g_sio_timing_active) | g_psx_horizon_stale |
                       psx_cycle_sample_period | g_plp_cycle_diag;
  if (off != 0 || t >= s_front_counts_before || psx_next_service_cycle != s_horizon_service) return 0;
  return s_front_counts_before;
}

void psx_cycles_reset_for_boot() {
  psx_cycles_horizon_drop();
  psx_cycle_count = 0;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  s_devices_synced_cycle = 0;
  psx_next_service_cycle = 0;
  psx_in_device_service = 0;
  g_psx_cycle_fast_limit = 0;
  s_next_cycle_sample = 0;
}

void psx_cycles_resync_after_restore() {
  psx_cycles_horizon_drop();  // settles first: the tail was where the devices left it
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  s_devices_synced_cycle = psx_cycle_count;
  psx_next_service_cycle = 0;
  psx_in_device_service = 0;
  g_psx_cycle_fast_limit = 0;
  psx_idle_skip_resync_after_restore(psx_cycle_count);
  dirty_ram_irq_ambient_resync_after_restore();
}

int psx_cycle_replay_begin(uint64_t count) {
  psx_cycles_horizon_drop();
  if (!g_ls_replay_active || s_cycle_replay_active) return 0;
  s_cycle_replay_live = psx_cycle_count;
  // The live batch is the live machine's: the replay's charges must not commit it into its count.
  s_cycle_replay_batch = g_psx_cyc_batch;
  s_cycle_replay_batch_limit = g_psx_cyc_batch_limit;
  g_psx_cyc_batch = g_psx_cyc_batch_limit = 0;
  psx_cycle_count = count;
  s_cycle_replay_active = 1;
  return 1;
}

uint64_t psx_cycle_replay_end() {
  psx_cycles_horizon_drop();
  const uint64_t now = psx_cycle_count + (s_cycle_replay_active ? g_psx_cyc_batch : 0);
  if (s_cycle_replay_active) {
    psx_cycle_count = s_cycle_replay_live;
    g_psx_cyc_batch = s_cycle_replay_batch;
    g_psx_cyc_batch_limit = s_cycle_replay_batch_limit;
    s_cycle_replay_active = 0;
  }
  return now;
}

static void psx_cycles_save(PsxCycleFreeze* rec) {
  rec->counter = psx_cycle_count;
  rec->next_service = psx_next_service_cycle;
  rec->fast_limit = g_psx_cycle_fast_limit;
  rec->batch = g_psx_cyc_batch;
  rec->batch_limit = g_psx_cyc_batch_limit;
  rec->in_service = psx_in_device_service;
  psx_guest_cycle_scale_snapshot(rec->scale);
}

static void psx_cycles_freeze_setup(uint64_t limit, PsxCycleOverrunHandler overrun) {
  psx_cycles_horizon_drop();
  s_freeze_start = psx_cycle_count;
  psx_next_service_cycle = psx_cycle_count + kPsxServiceHorizon;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cycle_fast_limit = 0;
  psx_in_device_service = 0;
  s_freeze_limit = limit;
  s_freeze_overrun = overrun;
  psx_set_guest_time_frozen(1);
}

int psx_cycle_freeze_begin(PsxCycleFreeze* rec, uint64_t limit, PsxCycleOverrunHandler overrun) {
  if (!rec || g_psx_guest_time_frozen) return 0;
  psx_cycles_save(rec);
  psx_cycles_freeze_setup(limit, overrun);
  s_uncharged_active = 0;
  g_psx_render_pass_active = 1;
  return 1;
}

void psx_cycle_freeze_end(PsxCycleFreeze* rec) {
  psx_cycles_horizon_drop();
  g_psx_render_pass_active = 0;
  psx_set_guest_time_frozen(0);
  s_freeze_overrun = nullptr;
  s_freeze_limit = 0;
  if (!rec) return;
  psx_cycle_count = rec->counter;
  psx_next_service_cycle = rec->next_service;
  g_psx_cycle_fast_limit = rec->fast_limit;
  g_psx_cyc_batch = rec->batch;
  g_psx_cyc_batch_limit = rec->batch_limit;
  psx_in_device_service = rec->in_service;
  psx_guest_cycle_scale_restore(rec->scale);
}

int psx_cycle_uncharged_begin(PsxCycleFreeze* rec, uint64_t limit) {
  if (!rec || g_psx_guest_time_frozen) return 0;
  psx_cycles_save(rec);
  psx_cycles_freeze_setup(limit, nullptr);
  s_uncharged_active = 1;
  s_uncharged_thawed = 0;
  return 1;
}

uint64_t psx_cycle_uncharged_counted() {
  return s_uncharged_active ? psx_cycle_count + g_psx_cyc_batch - s_freeze_start : 0;
}

int psx_cycle_uncharged_end(PsxCycleFreeze* rec) {
  psx_cycles_horizon_drop();
  const bool stayed = !s_uncharged_thawed;
  psx_set_guest_time_frozen(0);
  s_uncharged_active = 0;
  s_uncharged_thawed = 0;
  s_freeze_limit = 0;
  if (!rec) return 0;
  if (stayed) {
    psx_cycle_count = rec->counter;
    psx_next_service_cycle = rec->next_service;
    g_psx_cycle_fast_limit = rec->fast_limit;
  }
  g_psx_cyc_batch = rec->batch;
  g_psx_cyc_batch_limit = rec->batch_limit;
  psx_in_device_service = rec->in_service;
  return stayed ? 1 : 0;
}

void psx_cycles_watchdog_fire() { starvation_watchdog_check(); }
void psx_cycles_pc_sample_fire() { starvation_ring_pc_sample(); }
