// The setters the game.toml push calls, apart from the scale's state so that a test of the push can
// stand in recording fakes of exactly these.
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_cycle_scale_state.h"

void psx_guest_cycle_scale_set(uint32_t n) { gcs_set_config(n == 0 ? 1 : n > 64 ? 64 : n); }
void psx_guest_cycle_scale_set_gated(bool gated) { gcs_set_gated(gated); }
void psx_guest_cycle_scale_set_ram_reader(uint32_t (*reader)(uint32_t, uint32_t)) { gcs_set_ram_reader(reader); }
int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t value) {
  return gcs_ram_gate_add(address, size, mask, value);
}
void psx_guest_cycle_scale_ram_gate_clear() { gcs_ram_gate_clear(); }
int psx_guest_cycle_scale_config() { return static_cast<int>(gcs_config()); }
