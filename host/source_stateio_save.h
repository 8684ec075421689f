// Machine-state saves at the faithful GPU runtime's frame returns (PSX_TAS_SAVE_STATE_AT, a comma
// list of return numbers): the boot state into PSX_TAS_SAVE_STATE_PATH or the capture directory, the
// memory cards beside it and a manifest naming everything the state rests on. A return without a
// represented instruction continuation defers the capture to the next return; a refused save only
// reports ("[tas-stateio] ..." on stderr). Emulator thread only.
#pragma once

#include <cstdint>

struct CPUState;

// The machine port's frame-return slot (MachineSession::frame_return).
void source_stateio_save_at_return(CPUState* cpu, uint32_t frame, uint64_t cycle);
