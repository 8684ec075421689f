// Held answers of I/O polls.
//
// A load of a register whose answer and effect stay the same until any device's next event (the
// drive's status and flag; I_STAT while the serial port counts no interrupt down per access; the
// serial port's status while a load of it only reads; the DMA registers' words but channel 2's
// control) leaves its answer here when it was taken through the bus while the devices
// ahead of the root counters only count toward the event horizon (the drive's I/O sync found so).
// Until that horizon, while no other I/O access, device service or outside change came between, the
// same load again is that answer: no device is stepped and nothing is decoded, and the timeline
// commits the open batch as the access's sync would. What the devices would have counted is counted
// by the next access or service that steps them. A store of the drive's index it already holds is the
// same kind of access: under held answers it only commits the batch.
//
// Held answers are never given while anything could see single accesses: the store recorder, the I/O
// trace, a render pass, lock-step and data-shard recording, a debug server, the commit's rare cases
// (replay, conservative stepping, frozen time), a device service, or a stale horizon. The drive's sync
// finds nothing while the event horizon is off or checked, or the tail is stepped with every access.
#pragma once

#include <cstdint>

#include "diag/diag_services.h"
#include "diag/guest_trace.h"
#include "runtime/core/memory.h"
#include "runtime/core/mmio.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/store_record.h"

// A held answer: the register's physical address with the access width in bits 29-31 (0: none), and
// the value the load gave.
struct PsxMmioHeldSlot {
  uint32_t key;
  uint32_t value;
};
constexpr uint32_t kPsxMmioHeldSlots = 4;

struct PsxMmioHeld {
  uint64_t gen;     // the I/O generation the answers were left under
  uint64_t before;  // they stand for accesses at cycles before this (0: none stand)
  uint32_t next;    // the slot the next new answer takes
  uint32_t index;   // the drive index whose store repeats while they stand (4: none)
  PsxMmioHeldSlot slot[kPsxMmioHeldSlots];
};
extern PsxMmioHeld g_psx_mmio_held;
// Raised by every I/O access through the bus, every device service and every change made to a device
// outside them (a restore, a reset, a front change, a recording begun).
extern uint64_t g_psx_mmio_gen;
// Held loads and stores taken (a diagnostic).
extern uint64_t g_psx_mmio_held_taken;

inline uint32_t psx_mmio_held_key(uint32_t physical_address, uint32_t width) {
  return physical_address | width << 29;
}

// Whether anything could see a single access, or the timeline takes a commit out of line.
[[gnu::always_inline]] inline bool psx_mmio_held_refused() {
  return (g_psx_horizon_stale | static_cast<uint32_t>(g_psx_store_record_on) | g_guest_trace_on |
          g_psx_render_pass_active | g_debug_server_running | (g_psx_charge_rare & kPsxChargeRareCommit) |
          psx_in_device_service | static_cast<uint32_t>(g_ls_mode | g_ds_recording)) != 0;
}

// Whether held answers stand for an access at cycle t (the open batch included).
[[gnu::always_inline]] inline bool psx_mmio_held_stand(uint64_t t) {
  const PsxMmioHeld& h = g_psx_mmio_held;
  return h.gen == g_psx_mmio_gen && t < h.before && t < psx_next_service_cycle && !psx_mmio_held_refused();
}

// The held answer for `key`, or null.
[[gnu::always_inline]] inline const uint32_t* psx_mmio_held_find(uint32_t key) {
  for (const PsxMmioHeldSlot& s : g_psx_mmio_held.slot)
    if (s.key == key) return &s.value;
  return nullptr;
}

// A held access counted as the access's frame counts it (and as taken).
[[gnu::always_inline]] inline void psx_mmio_held_count() {
  ++g_mmio_access_count;
  g_shadow_mmio_hits += g_shadow_mmio_watch;
  ++g_psx_mmio_held_taken;
}

// What the access's sync and frame leave besides the devices: the batch committed (the held answers
// stand below the service cycle, so the commit serves nothing) and the access counted.
[[gnu::always_inline]] inline void psx_mmio_held_access() {
  if (const uint32_t batch = g_psx_cyc_batch; batch != 0) {
    psx_cycle_count += batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
  }
  psx_mmio_held_count();
}

// A load of `width` bytes at physical address p, at the I/O decode's entry: true with *value when a held
// answer stands (the access then done as above).
[[gnu::always_inline]] inline bool psx_mmio_held_load(uint32_t p, uint32_t width, uint32_t* value) {
  if (g_psx_mmio_held.before == 0) [[likely]]
    return false;
  if (!psx_mmio_held_stand(psx_cycle_count + g_psx_cyc_batch)) return false;
  const uint32_t* v = psx_mmio_held_find(psx_mmio_held_key(p, width));
  if (!v) return false;
  *value = *v;
  psx_mmio_held_access();
  return true;
}

// Whether held answers take a CPU byte store of v to the drive's index register, the CPU's status
// register `sr`, where they stand at its cycle: the drive holds that index, no shard's cycles wait to
// be flushed and the cache is not isolated.
[[gnu::always_inline]] inline bool psx_mmio_held_index_store_takes(uint32_t v, uint32_t sr) {
  return g_overlay_flush_pending_cycles == nullptr && (sr & kPsxSrIsolateCache) == 0 &&
         (v & 3) == g_psx_mmio_held.index;
}

// A CPU byte store of v to the drive's index register (0x1F801800) through the plain bus, for a caller
// that holds the open batch `batch` unpublished, the CPU's status register `sr`: what the bus does when
// the drive holds that index already and held answers stand (the store counted, the batch committed): 1.
// 0: nothing done, the bus takes the store (also while a shard's cycles wait to be flushed or the cache
// is isolated). Out of line, so that the caller's loop keeps its registers.
int psx_mmio_held_index_store(uint32_t v, uint32_t batch, uint32_t sr);

// After a load through the bus whose answer repeats until the next event (asked before the load): its
// answer held while the drive's sync found the devices only counting. Any other access since the
// answers were left forgets them first.
void psx_mmio_held_keep(uint32_t physical_address, uint32_t width, uint32_t value);
// After a store through the bus that changed nothing (the drive's index it held): the held answers
// stand on, or are forgotten when something else came between.
void psx_mmio_held_keep_store();
// Forgets every held answer.
void psx_mmio_held_forget();
// Whether loads leave held answers (on unless a test turns them off to compare the full path).
void psx_mmio_held_set_switch(int on);

// Whether a load of `width` bytes at physical I/O address p gives the same answer and changes nothing
// until any device's next event, asked before the load: the interrupt registers (the serial port's tick
// before an I_STAT load counting nothing down), the DMA registers but channel 2's control (whose polls
// the GPU list transfer counts), the drive's status and flag, the serial port's status while a load
// of it only reads.
bool psx_io_load_repeats(uint32_t physical_address, uint32_t width);
