// Precise interrupt runs: before each block a native shard asks whether the block may run natively;
// a block that could cross the next device event (or meets a deliverable interrupt) runs in the
// interpreter one instruction at a time with interrupt checks between instructions. Also the
// interpreter checkpoint (the instruction an interrupt check or a state save interrupted), its
// 36-byte save-state section and the saved pending load. Emulator thread only.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

constexpr uint32_t kPreciseRunIterations = 200000;
constexpr uint32_t kCheckpointSectionBytes = 36;

// Switched at start-up only (PSX_PRECISE_SLICE exactly "1").
extern int g_psx_precise_slice;
// Published for the faithful GPU model.
extern int g_psx_slice_irq_handoff;
extern int g_psx_slice_slot_take;

extern int32_t g_precise_mode;
extern uint64_t g_slice_fired;
extern uint64_t g_slice_irq_taken;
extern int g_slice_entry_deliverable;
extern int32_t g_interp_boundary_in_progress;

// The last decision probe.
extern uint32_t g_slice_probe_pc, g_slice_probe_bound, g_slice_probe_deadline;
extern uint64_t g_slice_probe_cycle;
// The last run's exit: reason 1 dispatchable address, 2 unsupported instruction, 3 call bail,
// 4 iteration limit.
extern uint32_t g_slice_exit_pc, g_slice_exit_iter;
extern int g_slice_exit_reason, g_slice_exit_want, g_slice_exit_dispatchable, g_slice_exit_dirty,
    g_slice_exit_in_text;
// The last interrupt taken inside a run, and the last run's start.
extern uint32_t g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;
extern uint32_t g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn;
extern uint64_t g_source_cpu_facts_hits, g_source_cpu_facts_fills, g_source_cpu_facts_uncached;

// Reads PSX_PRECISE_SLICE (and the margin and always switches); returns whether slices are on.
int psx_precise_slice_init_from_env();
// 0 = run the block natively; 1 = it ran precisely and cpu->pc says where to continue.
int psx_slice_block_impl(CPUState* cpu, uint32_t block, uint32_t count, int force);
void psx_run_precise(CPUState* cpu);
// Whether an interrupt would be delivered now (commits the charge batch first).
int precise_irq_deliverable(CPUState* cpu);
int psx_precise_irq_before_public(CPUState* cpu, uint32_t pc);
// Deliverable-test refusals outside a precise run because of an exception or the cooldown.
void precise_irq_refusals(uint64_t* count, uint32_t* first_pc);

// ---- Checkpoint ----
void dirty_ram_checkpoint_enter(uint32_t pc, int in_delay_slot, uint32_t branch_target, uint32_t taken);
void dirty_ram_checkpoint_leave();
uint32_t dirty_ram_checkpoint_pc(uint32_t pc);
void dirty_ram_checkpoint_write(uint8_t* out);
int dirty_ram_checkpoint_validate(const uint8_t* data, uint32_t size);
int dirty_ram_checkpoint_read(const uint8_t* data, uint32_t size);
int dirty_ram_checkpoint_resume_pending();
void dirty_ram_checkpoint_resume(CPUState* cpu);

// ---- Saved pending load (register, value, age, armed) ----
struct DirtyRamLdDelay {
  uint32_t rt, value, age, armed;
};
extern uint32_t g_dirty_ld_pend_armed;
void dirty_ram_ld_delay_save(DirtyRamLdDelay* out);
void dirty_ram_ld_delay_restore(const DirtyRamLdDelay* in);
uint32_t dirty_ram_ld_delay_flush(CPUState* cpu);
void dirty_ram_ld_delay_discard();

// After a machine-state load: the dispatcher's entry-poll and last-check counters start again.
void dirty_ram_irq_ambient_resync_after_restore();

// Writes DIR/slice-diag.json; nothing when the path is too long or the file cannot be written.
void psx_slice_diag_write(const char* directory);

// Tests only: forget the settings read so far.
void psx_precise_slice_reset_for_tests();
