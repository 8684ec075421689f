// What the start-up's phase A asks of modules not built yet: game-mode detection keeps its
// contract; diagnostics, mod packages and the mod
// session are idle. Weak, so the real module or a test's recording fake wins.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "host/startup_neighbours.h"

#define TV_STUB __attribute__((weak))



