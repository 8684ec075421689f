// The least behaviour of the services the native shard loader asks of modules not built yet (mods,
// online play, game-text translation, the interrupt check's predicate, the call probe) and of the
// hooks it hands to shards in the callback table. Each goes away when its owner lands.
#include "runtime/exec/overlay_neighbours.h"

// Mods: no function-entry hooks are installed.
int psx_mod_function_entry_has_hook(uint32_t) { return 0; }

// Mods: no immediate patch is registered, so every slot selects the default variant.
uint32_t psx_mod_immediate_select(uint32_t) { return 0; }
