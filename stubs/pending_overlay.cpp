// The least behaviour of the services the native shard loader asks of modules not built yet (mods,
// online play, game-text translation, the interrupt check's predicate, the call probe) and of the
// hooks it hands to shards in the callback table. Each goes away when its owner lands.
#include "runtime/exec/overlay_neighbours.h"

// Mods: no function-entry hooks are installed.
int psx_mod_function_entry_has_hook(uint32_t) { return 0; }

// Raised around interrupt checks made at a resume address inside the running native function.

// Precision geometry: no precise-geometry shadow is kept.
void psx_pgxp_load(const CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_store(const CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_alu(const CPUState*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_muldiv(const CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_cop2(const CPUState*, uint32_t, uint32_t, uint32_t) {}

// GTE precision tracking: no precise sign is ever latched, so the native sign stands.
int gte_nclip_exact_sign(int32_t native_mac0, uint32_t) { return (native_mac0 > 0) - (native_mac0 < 0); }

// Mods: no immediate patch is registered, so every slot selects the default variant.
uint32_t psx_mod_immediate_select(uint32_t) { return 0; }

// GTE precision, as the widescreen NCLIP hook asks it: no precise sign is known, so the game's own
// branch decision stands.
__attribute__((weak)) int gte_nclip_native_wide_sign(int32_t, int32_t*, int) { return 0; }
__attribute__((weak)) int gte_nclip_native_wide_previous_sign(int32_t, int32_t*, int) { return 0; }
__attribute__((weak)) int gte_nclip_zero_positive(int32_t, uint32_t) { return 0; }
