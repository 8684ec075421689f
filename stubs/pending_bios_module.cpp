// Idle versions of what the BIOS module callback table hands out before the owners land. Weak, so a
// real definition elsewhere wins without a link clash.
#include "runtime/core/bios_module_neighbours.h"

#define TV_WEAK __attribute__((weak))

TV_WEAK void psx_mod_dispatch_guest_function(CPUState*, uint32_t) {}
TV_WEAK uint64_t g_dispatch_static_hits = 0;
TV_WEAK int32_t g_psx_bail_flattened = 0;
TV_WEAK void* g_psx_mod_guest_functions = nullptr;
