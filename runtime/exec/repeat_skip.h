// Exact skipping of guest wait loops. A loop whose pass leaves the machine as it found it (the CPU
// record with its load pipeline, memory, the instruction cache; no interrupt or exception; I/O only
// through accesses that give the same answer and change nothing until a device's next event) runs the
// very same pass again until something outside the CPU changes. Such passes are not run but counted:
// the timeline is charged their cycles through its commit path (devices are served as those charges
// would serve them) and the instruction counter their instructions, and the skip stops a whole pass
// before the earliest event the pass could see, so that the pass the event lands in runs as usual. A
// pass may also change one register by the same amount each time when it only updates it and
// compares it (a poll's time-out count), or one RAM word (a delay counted in memory) that it only
// loads, moves on, stores back and compares: then only the passes that keep every such comparison's
// outcome are skipped, and the register or word is moved on by the skipped passes' share.
//
// The interpreter's fast run asks at each chained entry. A target that comes back within a short span
// of guest cycles is a candidate loop head; its next pass is recorded (the CPU record at the head, the
// counters that see I/O, interrupts and cache fills, every store's old word, every I/O access, the
// chained entries it went through) and compared at the head again. Anything the comparison cannot
// vouch for runs as usual; a head that keeps failing is asked less and less often.
//
// Off (PSX_REPEAT_SKIP=0) and never used wherever passes could be seen or counted one by one:
// lockstep, replay and online play, the determinism self-check, the read watch and the dispatch
// probes, precise slices, dispatch and mod hooks, a running shard, the faithful GPU model, the event
// horizon off or checked, a cycle scale, the idle skip, the cycle profiler.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cycles.h"

// The candidate head, and the committed cycle from which any chained entry is looked at.
extern uint32_t g_repeat_skip_head;
extern uint64_t g_repeat_skip_look_at;
extern uint64_t g_repeat_skip_count;  // skips taken
extern uint64_t g_repeat_skip_insns;  // guest instructions they counted without running them

// For a chained entry at the candidate head while the look-at cycle has not come: notes the visit and
// answers whether the entry needs repeat_skip_at_chain (a recording ends there, or a failed head's
// wait is over). A head that is waiting after a failure is passed many times a pass's span; only
// noting it spares the caller its commit and re-reads.
bool repeat_skip_head_due();

// Whether a chained entry at `target` needs repeat_skip_at_chain: in line, two compares and, at the
// head, the call above.
[[gnu::always_inline]] inline bool repeat_skip_wants(uint32_t target) {
  if (psx_cycle_count >= g_repeat_skip_look_at) return true;
  return target == g_repeat_skip_head && repeat_skip_head_due();
}

// At a chained entry at `target` (cpu->pc), the boundary check passed and the cycle batch committed.
// Returns the guest instructions skipped (already added to the interpreter's count). The caller then
// re-reads what it holds of the bus's store switches and the cycle batch: either may have moved.
uint64_t repeat_skip_at_chain(CPUState* cpu, uint32_t target);

// Over PSX_REPEAT_SKIP for the rest of the run: 1 on, 0 off.
void repeat_skip_set_switch(int on);

// Forgets the candidate and any recording (a state load, a reset).
void repeat_skip_forget();
