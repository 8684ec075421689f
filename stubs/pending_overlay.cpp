// The least behaviour of the services the native shard loader asks of modules not built yet (mods,
// online play, game-text translation, the interrupt check's predicate, the call probe). Each goes
// away when its owner lands.
#include "runtime/exec/overlay_neighbours.h"

// Mods: no function-entry hooks are installed.
int psx_mod_function_entry_has_hook(uint32_t) { return 0; }

// Online play: never re-simulating.
int psx_netplay_is_resimulating() { return 0; }

// Game-text queries: no text is ever refused.
int psx_game_text_native_ok() { return 0; }
int psx_game_text_native_ok_full(uint32_t) { return 0; }

// Raised around interrupt checks made at a resume address inside the running native function.
int32_t g_idle_note_suppress = 0;

// Dispatch probes: nothing is recorded.
void dirty_ram_xprobe_call_note(CPUState*, uint32_t, uint32_t, int) {}
