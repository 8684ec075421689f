// The dispatcher entry for guest code without linked native code, the interpreter's block loop and
// the MIPS I interpreter itself.
//
// dirty_ram_dispatch decides, for one guest address, between a native shard, a mod hook and the
// interpreter; when it interprets it runs basic blocks until control leaves interpretable RAM, a
// stop address is reached or the instruction guard ends the dispatch, checking interrupts at safe
// boundaries. Afterwards the CPU record's pc says where guest execution continues (0: the code
// returned to its caller). Emulator thread only; nested dispatches are normal.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

constexpr uint32_t kPsxExceptionReturnSentinel = 0x80000048u;
constexpr uint64_t kDirtyRamInstructionGuard = 1000000;
constexpr uint32_t kDirtyRamPcTableEntries = 0x40000;

// 1 = handled (continue at cpu->pc), 0 = nothing ran and the caller falls back. `stop` (0 = none)
// is an address at which the block loop returns.
int dirty_ram_dispatch(CPUState* cpu, uint32_t address, uint32_t stop);

// A runner that asks, just before it dispatches, may have that one dispatch go on at the next block
// itself where the block loop would hand a control transfer back: gate(target) answers whether the
// runner's own loop would do nothing there but dispatch `target` again (same stop). Cleared at the
// dispatch's entry, so nested dispatches return as before.
using DirtyRamChainGate = bool (*)(uint32_t target);
void dirty_ram_chain_next_dispatch(DirtyRamChainGate gate);

// A gate whose whole answer is a few words of the runner's own state: the runner's loop would do
// nothing but dispatch `target` again exactly while `*edge` still reads `edge_seen`, `stopped` is 0
// and the target is none of `acts_at`. The runner keeps these words as its state (not a copy) and its
// gate answers with dirty_ram_chain_words_agree; registered, the interpreter reads them in line at
// each chained block instead of calling the gate. A runner that registers them also runs a guest call
// (its back-end's dispatch_call) as that loop from the call's target until its return address, with
// the same gate: where the words agree on the target, the interpreter may make the call's nested
// dispatch itself.
struct DirtyRamChainWords {
  const uint64_t* edge;
  uint64_t edge_seen;
  uint32_t stopped;
  uint32_t acts_at[3];
};
inline bool dirty_ram_chain_words_agree(const DirtyRamChainWords& w, uint32_t target) {
  return ((*w.edge ^ w.edge_seen) | w.stopped) == 0 && target != w.acts_at[0] && target != w.acts_at[1] &&
         target != w.acts_at[2];
}
// Registers `words` as `gate`'s answer (null: none); one gate at a time.
void dirty_ram_chain_gate_words(DirtyRamChainGate gate, const DirtyRamChainWords* words);

// Interrupt check at a safe boundary. 1 = control went elsewhere, 0 = continue at `resume`.
int dirty_ram_pump_boundary(CPUState* cpu, uint32_t resume, int site);

int dirty_ram_word_looks_decodable(uint32_t word);
int dirty_ram_interp_is_active();
int psx_exec_phase();

// One instruction. 0: completed without a control transfer, continue at *next. 1: control moved
// (next address in cpu->pc, 0 = returned to caller), an exception was entered, or the word is not
// handled (g_unsupported_seen).
int exec_one_fetched_context(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next, int in_delay_slot,
                             uint32_t branch_target, int taken);
// The instruction in a branch delay slot. 1: an interrupt or exception was entered there and pc is
// already set; 0: the branch completes.
int exec_delay_slot(CPUState* cpu, uint32_t slot_pc, uint32_t branch_target, int taken);
int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t* next);
int psx_call_contract(CPUState* cpu, uint32_t return_address, uint32_t sp_before);

// Span bounds used by render passes (physical addresses; 0,0 = none). Null out pointers are skipped.
void dirty_ram_span_get(uint32_t* lo, uint32_t* hi);
void dirty_ram_span_set(uint32_t lo, uint32_t hi);

// One entry of the per-address PC table.
struct DirtyRamPcEntry {
  uint32_t address;  // physical, 0 = free
  uint64_t dispatches;
  uint64_t instructions;
  uint64_t fresh_entries;
  uint32_t resident_crc;
  uint8_t resident;
  uint32_t last_ra;
};
// The entry for a physical address, or null when it has none.
const DirtyRamPcEntry* dirty_ram_pc_table_find(uint32_t physical_address);
// The whole table (kDirtyRamPcTableEntries entries), for the preload sweep.
DirtyRamPcEntry* dirty_ram_pc_table_entries();
// Visits, in slot order, spans of the table that together hold every used entry (every entry outside
// them is free), so a sweep need not touch the megabytes of a mostly empty table.
void dirty_ram_pc_table_for_each_span(void (*visit)(DirtyRamPcEntry* first, uint32_t count, void* ctx), void* ctx);

// 1 while the interpreter runs guest code; the execution phase (1 dispatcher or precise run, 2 native
// code, 3 a guest call made from interpreted code). Both are saved and restored by every entry.
extern int g_dirty_interp_active;
extern int g_exec_phase;

// Run counters and the records the debug server reads.
extern uint64_t g_dirty_ram_insns_run;
extern uint64_t g_dirty_ram_blocks_run;
extern uint64_t g_dirty_ram_native_handoffs;
extern uint64_t g_dirty_ram_guard_yields;
extern uint64_t g_dirty_ram_debug_polls;  // debug-server polls the block loop made
extern uint64_t g_dirty_window_dispatches;
extern uint64_t g_dirty_ram_unsupported_midblock;
extern uint64_t g_dirty_ram_aborts;
extern uint32_t g_dirty_ram_last_unsupported_entry;
extern uint32_t g_dirty_ram_last_unsupported_entry_ra;
extern uint32_t g_dirty_ram_last_unsupported_entry_sp;
extern uint32_t g_dirty_ram_last_unsupported_insns;
extern uint32_t g_dirty_ram_last_unsupported_pc;
extern uint32_t g_dirty_ram_last_unsupported_insn;
extern const char* g_dirty_ram_last_unsupported_reason;
extern int g_unsupported_seen;
extern uint32_t g_unsupported_pc;
extern uint32_t g_unsupported_insn;
extern const char* g_unsupported_reason;
extern uint32_t g_dirty_interp_chain_target;
extern uint32_t g_dirty_safe_resume_pc;
extern int g_cosim_dirty_pump_site;
extern uint64_t g_dirty_pump_max_gap_insns;
extern uint64_t g_dirty_pump_count;
extern uint64_t g_async_rfe_fire_count;
extern uint64_t g_pczero_count;
extern uint32_t g_pczero_latched, g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe,
    g_pczero_dirty_safe;
extern uint64_t g_sentinel_reach_dirty;
extern uint64_t g_sentinel_reach_traps;
extern uint32_t g_sentinel_reach_async;
extern uint32_t g_nl_exit_code;
// Bitmaps over the first 8 MiB of physical addresses: one bit per word (dispatched, per segment,
// executed) and one per 4 KiB page (executed).
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[0x10000];
extern uint32_t g_dirty_ram_dispatch_seg_bitmap[3][0x10000];
extern uint32_t g_dirty_ram_exec_pc_bitmap[0x10000];
extern uint32_t g_dirty_ram_exec_page_bitmap[64];

// The block log: its newest record and how many were written.
struct DirtyRamBlockRecord {
  uint64_t seq;
  uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};
extern DirtyRamBlockRecord g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq;
// Its flow log: the newest control transfer it followed, and how many were written.
struct DirtyRamFlowRecord {
  uint64_t seq;
  uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
};
extern DirtyRamFlowRecord g_dirty_ram_flow_log;
extern uint64_t g_dirty_ram_flow_log_seq;
// Asynchronous RFE resumes armed by the interpreter (none are counted yet).
extern uint64_t g_async_rfe_set_count;
