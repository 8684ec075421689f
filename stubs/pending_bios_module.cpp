// Idle versions of what the BIOS module callback table hands out before the owners land. Weak, so a
// real definition elsewhere wins without a link clash.
#include "runtime/core/bios_module_neighbours.h"

#define TV_WEAK __attribute__((weak))

TV_WEAK uint64_t g_dispatch_static_hits = 0;
TV_WEAK int32_t g_psx_bail_flattened = 0;
