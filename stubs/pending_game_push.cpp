// The guest-cycle-scale gate and the projection scale before they land (weak): the scale is kept so
// that the configured value reads back, nothing is gated and the projection is unscaled.
#include "host/game_push_neighbours.h"

#define TV_WEAK __attribute__((weak))

namespace {
uint32_t s_pending_cycle_scale = 1;
}

TV_WEAK void psx_guest_cycle_scale_set_gated(bool) {}
TV_WEAK void psx_guest_cycle_scale_ram_gate_clear() {}
TV_WEAK void psx_guest_cycle_scale_set_ram_reader(uint32_t (*)(uint32_t, uint32_t)) {}
TV_WEAK void psx_guest_cycle_scale_ram_gate_add(uint32_t, uint32_t, uint32_t, uint32_t) {}
TV_WEAK void psx_guest_cycle_scale_set(uint32_t scale) { s_pending_cycle_scale = scale ? scale : 1; }
TV_WEAK double psx_projection_scale_load_config(const char*) { return 1.0; }
TV_WEAK int psx_guest_cycle_scale_config() { return static_cast<int>(s_pending_cycle_scale); }
