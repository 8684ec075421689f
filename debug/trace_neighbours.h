// What the diagnostics rings call of other modules, declared once with the owners' names.
#pragma once

#include <cstdint>

typedef struct CPUState CPUState;

#include "mods/mod_runtime_hooks.h"  // mod_runtime_on_dispatch

// Guest memory: the first 16 bytes of low RAM at the first game instruction.
void memory_note_game_entry();
int memory_low_ram_at_entry(uint8_t out[16]);
