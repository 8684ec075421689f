// What the BIOS module callback table hands out of other modules: function tracing and the
// dispatcher's counters (runtime/exec/overlay_loader_dispatch.cpp).
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

int psx_game_address_in_text(uint32_t address);
int fntrace_is_game_started();
void fntrace_mark_game_started();  // the game has started (the program's entry was reached)
void fntrace_record(CPUState* cpu, uint32_t target);
void psx_segment_miss_record_kind(uint32_t pc, uint32_t ra, uint32_t kind);
extern uint64_t g_dispatch_static_hits;
extern int32_t g_psx_bail_flattened;
// Mods: the guest-function count and dispatcher handed to modules.
#include "runtime/core/guest_hooks.h"
