// BIOS code without a native version: a back-end that runs its BIOS in the interpreter hands every
// address here. RAM goes to the dispatcher entry as usual; the BIOS ROM window, which the dispatcher
// does not take on its own, is admitted as the interpreter's code span for that one dispatch.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

// As dirty_ram_dispatch: 1 when guest code ran (continue at pc), 0 when the address was declined.
int psx_bios_interp_dispatch(CPUState* cpu, uint32_t address, uint32_t stop);
