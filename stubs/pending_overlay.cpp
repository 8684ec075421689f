// The least behaviour of the services the native shard loader asks of modules not built yet (mods,
// online play, game-text translation, the interrupt check's predicate, the call probe) and of the
// hooks it hands to shards in the callback table. Each goes away when its owner lands.
#include "runtime/exec/overlay_neighbours.h"
