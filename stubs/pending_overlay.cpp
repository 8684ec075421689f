// The least behaviour of the services the native shard loader asks of modules not built yet (mods,
// online play, game-text translation, the interrupt check's predicate, the call probe) and of the
// hooks it hands to shards in the callback table. Each goes away when its owner lands.
#include "runtime/exec/overlay_neighbours.h"

// Mods: no function-entry hooks are installed.
int psx_mod_function_entry_has_hook(uint32_t) { return 0; }

// Raised around interrupt checks made at a resume address inside the running native function.

// Precision geometry and widescreen: the picture is never widened, so every replacement hook gives
// the game's own value; no precise-geometry shadow is kept.
uint32_t psx_ws_backdrop_x(uint32_t value) { return static_cast<uint32_t>(static_cast<int16_t>(value)); }
void psx_ws_sprite_tag(CPUState*) {}
uint32_t psx_ws_backdrop_value(uint32_t value, int32_t, int32_t, uint32_t, uint32_t) { return value; }
uint32_t psx_ws_player_x_bound(uint32_t bound) { return bound; }
int32_t psx_ws_depth_bound(int32_t bound) { return bound; }
uint32_t psx_ws_plane_nx(uint32_t loaded) { return loaded; }
uint32_t psx_ws_xclip_bound(uint32_t loaded) { return loaded; }
uint32_t psx_ws_cull_keep_result(uint32_t vanilla, uint32_t) { return vanilla; }
int psx_ws_aspect_cone_result(uint32_t, int vanilla, uint32_t, int32_t, int32_t, int32_t) { return vanilla; }
uint32_t psx_ws_angle_widen(uint32_t angle) { return angle; }
uint32_t psx_ws_screen_x_bound(uint32_t bound) { return bound; }
uint32_t psx_ws_masked_reject(uint32_t value, uint32_t) { return value != 0; }
int psx_ws_nclip_branch(uint32_t, uint32_t, uint32_t, int vanilla_taken) { return vanilla_taken; }
uint32_t psx_ws_cull_scale(uint32_t value, uint32_t) { return value; }
void psx_pgxp_load(const CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_store(const CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_alu(const CPUState*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_muldiv(const CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_cop2(const CPUState*, uint32_t, uint32_t, uint32_t) {}

// GTE precision tracking: no precise sign is ever latched, so the native sign stands.
int gte_nclip_exact_sign(int32_t native_mac0, uint32_t) { return (native_mac0 > 0) - (native_mac0 < 0); }

// Mods: no immediate patch is registered, so every slot selects the default variant.
uint32_t psx_mod_immediate_select(uint32_t) { return 0; }
