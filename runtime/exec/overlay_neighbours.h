// Operations of other modules that the native shard loader calls or hands to shards. Each is defined
// by its owner (mods, online play, diagnostics, the interrupt check, the dispatcher entry, widescreen
// and precise geometry, GTE precision, precise slices, the faithful GPU model); until the owner lands,
// the pending stubs define the least behaviour with these signatures.
#pragma once

#include <cstdint>

#include "gpu/gpu_ws.h"        // psx_ws_x_margin
#include "gpu/gpu_ws_sites.h"  // the replacement hooks of the callback table
#include "runtime/core/psx_abi.h"

// Mods: entry hooks and immediate selectors.
#include "runtime/core/guest_hooks.h"
// Game-text queries (slot 42 and the per-word check of the dispatch decision).
int psx_game_text_native_ok();
int psx_game_text_native_ok_full(uint32_t guest_address);
// The side-effect-free predicate that lets native code skip the full interrupt check.
bool psx_interrupt_delivery_needed(CPUState* cpu);
// The call probe: kind 0 before a guest call from native code, 1 after it returned.
void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t return_address, int kind);
// Execution phase: 2 native code, 3 dispatching a guest call.
extern int g_exec_phase;
// Raised around interrupt checks made at a resume address inside the running native function.
extern int32_t g_idle_note_suppress;

// Precision geometry: the precise-geometry shadow hooks behind slot 43 never change the CPU state.
// (The widescreen replacement hooks of slots 12-15, 34, 36-41, 44, 47-49: gpu/gpu_ws_sites.h.)
void psx_pgxp_load(const CPUState* cpu, uint32_t word, uint32_t address, uint32_t value);
void psx_pgxp_store(const CPUState* cpu, uint32_t word, uint32_t address, uint32_t value);
void psx_pgxp_alu(const CPUState* cpu, uint32_t word, uint32_t result, uint32_t operand_a, uint32_t operand_b);
void psx_pgxp_muldiv(const CPUState* cpu, uint32_t word, uint32_t hi, uint32_t lo, uint32_t operand_a,
                     uint32_t operand_b);
void psx_pgxp_cop2(const CPUState* cpu, uint32_t word, uint32_t value, uint32_t address);
// GTE precision: the NCLIP sign native code branches on (slot 50).
int gte_nclip_exact_sign(int32_t native_mac0, uint32_t call_site);
// Precise slices: 0 = run the block natively, 1 = it ran precisely and pc says where to go on (slot 28).
int psx_slice_block_impl(CPUState* cpu, uint32_t block, uint32_t count, int force);
// Faithful GPU timing: latches a compiled BLTZ and returns its outcome as the decision (slot 58).
int source_gpu_runtime_latch_bltz(uint32_t pc, int taken);
