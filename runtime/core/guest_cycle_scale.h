// Guest cycle scale and idle skip: two optional ways of making the guest CPU cheaper against the
// devices. The scale N (1..64) makes every charged instruction cycle count 1/N, optionally gated by a
// mod and by up to eight guest-RAM predicates evaluated at each VBlank; the charge paths read
// g_psx_gcs_recip_q16 and g_psx_gcs_frac (psx_cycles.h). Idle skip recognises a loop that only waits
// for an interrupt and advances guest time over the iterations that cannot change the outcome.
// Emulator thread only.
#pragma once

#include <cstdint>

#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"

// ---- Cycle scale ----
// Whether the scale applies only while a plug-in asks for it.
void psx_guest_cycle_scale_set_gated(bool gated);
// Empties the RAM gate's predicate list.
void psx_guest_cycle_scale_ram_gate_clear();
// The guest-RAM reader the RAM gate evaluates its predicates with.
void psx_guest_cycle_scale_set_ram_reader(uint32_t (*reader)(uint32_t address, uint32_t count));
// Adds one predicate: the scale applies while (RAM[address, size bytes] & mask) == value.
// 0 when refused (eight already, size not 1, 2 or 4, misaligned, outside main RAM).
int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t value);
// The scale's snapshot fields: fraction, mod gate open, RAM gate open.
void psx_guest_cycle_scale_snapshot(uint32_t out[3]);
void psx_guest_cycle_scale_restore(const uint32_t in[3]);
// Instructions charge 1/scale of their guest cycles (1: unscaled).
void psx_guest_cycle_scale_set(uint32_t scale);
// A mod's gate request; ignored inside a plug-in host-output scope. The host closes it (0) when it
// resets mod state.
void psx_mod_set_guest_cycle_scale_gate(int open);
void psx_guest_cycle_scale_gate_open(int open);  // the same without the scope check
void psx_guest_cycle_scale_vblank();
uint32_t psx_guest_cycle_scale();  // the live scale
int psx_guest_cycle_scale_config();  // the configured scale, 1 while unscaled
uint32_t psx_mod_guest_cycle_scale();

// ---- Idle skip ----
// -1 until resolved (PSX_IDLE_SKIP, PSX_IDLE_SKIP_EXT).
extern int g_idle_skip_enabled;
extern int g_idle_skip_ext;
// Raised around native code's interrupt check with an explicit resume PC; the detector then rests.
extern int32_t g_idle_note_suppress;
extern uint64_t g_idle_skip_count;
extern uint64_t g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_quantum;
extern uint32_t g_idle_skip_last_pc;

int psx_idle_skip_is_enabled();
// The detector, at an interrupt check with no enabled interrupt pending; pc is the check site.
void psx_idle_note_check(CPUState* cpu, uint32_t pc);
void psx_idle_skip_set_host_writer(void (*write_word)(uint32_t address, uint32_t value));
// The bus's tracking switch and last-store record; null pointers select private dummies.
void psx_idle_skip_set_store_tracker(int32_t* track, uint32_t* last_address, uint32_t* last_value);
// Check sites at which a RAM counter may count as progress (at most 16; null or negative clears).
void psx_idle_skip_set_store_counter_sites(const uint32_t* pcs, int count);
void psx_idle_skip_set_audited_only(int on);
// Guest cycles to the nearest event the guest could observe (at least 1).
uint32_t psx_idle_cycles_to_next_observable_event();
void psx_idle_skip_resync_after_restore(uint64_t cycle);

// Idle skip over the bus: counters written down with the host's word store, stores seen through the
// bus's last-store record. What the host and the tools install at start-up.
inline void psx_idle_skip_attach_bus() {
  psx_idle_skip_set_host_writer(psx_host_write_word);
  psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
}
