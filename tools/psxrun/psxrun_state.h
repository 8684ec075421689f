// psxrun's save-state options: the slot directory, save and load requests queued at a given VBlank
// (carried out by the safe-point poll, as in the program) and the per-VBlank frame log.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

struct PsxrunSlotRequest {
  int slot = -1;         // -1: none
  uint64_t vblank = 0;   // queued when this VBlank edge has been raised
};

// "S@V": slot S (0-12) at VBlank V (1 or more).
bool psxrun_parse_slot_request(const char* text, PsxrunSlotRequest* out);

// Configures the slots (binding: this BIOS and the program's entry PC).
// Returns false with a message when the frame log cannot be opened.
bool psxrun_state_begin(CPUState* cpu, uint32_t entry_pc, const char* state_dir, const PsxrunSlotRequest& save,
                        const PsxrunSlotRequest& load, const char* frame_log);
void psxrun_state_end();
// At each VBlank edge: the slot requests due at this edge.
void psxrun_state_vblank();

// Rewind (on with PSX_REWIND): the history is set up for this BIOS and entry PC, every VBlank edge is
// noted as a presented frame, and "TICK@V" queues the restore of TICK at VBlank V.
bool psxrun_parse_rewind_request(const char* text, PsxrunSlotRequest* out);  // slot holds the tick
void psxrun_rewind_begin(uint32_t entry_pc, const PsxrunSlotRequest& restore);
// Prints the history's state; with a path, opens the browser and writes its panel as a PNG.
bool psxrun_rewind_end(const char* panel_png);
