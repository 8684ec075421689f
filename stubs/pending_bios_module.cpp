// Idle versions of what the BIOS module callback table hands out before the owners land. Weak, so a
// real definition elsewhere wins without a link clash.
#include "runtime/core/bios_module_neighbours.h"

#define TV_WEAK __attribute__((weak))

TV_WEAK int psx_game_address_in_text(uint32_t) { return 0; }
// The game-started mark before the function tracer sets it: a tool marks it at the program's entry.
static int s_game_started = 0;
TV_WEAK int fntrace_is_game_started() { return s_game_started; }
TV_WEAK void fntrace_mark_game_started() { s_game_started = 1; }
TV_WEAK void fntrace_record(CPUState*, uint32_t) {}
TV_WEAK void psx_segment_miss_record_kind(uint32_t, uint32_t, uint32_t) {}
TV_WEAK void psx_mod_dispatch_guest_function(CPUState*, uint32_t) {}
TV_WEAK uint64_t g_dispatch_static_hits = 0;
TV_WEAK int32_t g_psx_bail_flattened = 0;
TV_WEAK void* g_psx_mod_guest_functions = nullptr;
