// BIOS code without a native version: a back-end that runs its BIOS in the interpreter hands every
// address here. RAM goes to the dispatcher entry as usual; the BIOS ROM window, which the dispatcher
// does not take on its own, is admitted as the interpreter's code span for that one dispatch.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"
#include "runtime/exec/dirty_ram_interp.h"

// As dirty_ram_dispatch: 1 when guest code ran (continue at pc), 0 when the address was declined.
int psx_bios_interp_dispatch(CPUState* cpu, uint32_t address, uint32_t stop);

// The same for a runner's loop (every runner's one rule): where gate(pc) says the loop would only
// dispatch pc again with the same stop, the dispatch goes on there itself (null: never). A dispatch
// that starts in BIOS ROM never goes on: it runs inside the ROM span, which is cleared after it.
int psx_bios_runner_dispatch(CPUState* cpu, uint32_t address, uint32_t stop, DirtyRamChainGate gate);

// The gate of a loop that does nothing between dispatches but look for pc 0 and its stop address.
bool psx_bios_runner_only_dispatches(uint32_t pc);

// Such a loop: runs from `address` until pc is 0 (returned), reaches `until`, or the dispatcher
// declines the address.
void psx_bios_interp_run(CPUState* cpu, uint32_t address, uint32_t until);
