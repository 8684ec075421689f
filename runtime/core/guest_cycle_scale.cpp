/*
 * Holds the configured scale, the mod gate and the RAM gate and reduces them to one live scale. A
 * change to the configuration or to either gate stores its input and then runs apply_rule, the one
 * place that moves the live scale and republishes the reciprocal. The gates are independent: when
 * both are in use, both must be open for the configured scale to apply.
 */
#include "runtime/core/guest_cycle_scale.h"

#include "disc/cdrom.h"
#include "gpu/gpu_ws.h"
#include "gpu/source_gpu_runtime.h"
#include "input/sio.h"
#include "media/audio_trace.h"
#include "media/spu.h"
#include "runtime/core/guest_cycle_scale_state.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/overlay_capture.h"

namespace {

struct RamPredicate {
  uint32_t address, size, mask, value;
};

uint32_t s_psx_gcs_cfg = 1;
uint32_t s_psx_gcs_live = 1;
uint32_t s_psx_gcs_gated = 0;
uint32_t s_psx_gcs_open = 0;
RamPredicate s_psx_gcs_ram[8];
uint32_t s_psx_gcs_ram_n = 0;
uint32_t s_psx_gcs_ram_open = 0;
uint32_t (*s_psx_gcs_ram_read)(uint32_t, uint32_t) = nullptr;

// The live scale: 1 while a gate is closed, else the configured one. A change resets the fraction.
void apply_rule() {
  uint32_t target = s_psx_gcs_cfg;
  if ((s_psx_gcs_gated && !s_psx_gcs_open) || (s_psx_gcs_ram_n && !s_psx_gcs_ram_open)) target = 1;
  if (target == s_psx_gcs_live) return;
  s_psx_gcs_live = target;
  // Rounded to nearest in 16.16 fixed point: scale 6 gives (65536 + 3) / 6 = 10923, where plain
  // division would give 10922.
  psx_set_gcs_recip_q16(target == 1 ? 0x10000u : (0x10000u + target / 2) / target);
  g_psx_gcs_frac = 0;
}

}  // namespace

void gcs_set_config(uint32_t scale) {
  s_psx_gcs_cfg = scale;
  apply_rule();
}

void gcs_set_gated(bool gated) {
  s_psx_gcs_gated = gated ? 1 : 0;
  apply_rule();
}

void gcs_set_ram_reader(uint32_t (*reader)(uint32_t, uint32_t)) { s_psx_gcs_ram_read = reader; }

int gcs_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t value) {
  const uint32_t p = address & 0x1FFFFFFFu;
  // The size test comes first, so the modulo never divides by zero. The last test admits physical
  // addresses below 8 MiB: 0x80100000 becomes 0x00100000 and passes.
  if (s_psx_gcs_ram_n >= 8 || (size != 1 && size != 2 && size != 4) || (p % size) != 0 || (p & 0x1F800000u) != 0)
    return 0;
  // Skipped for size 4, where the shift by 32 would be undefined. Value bits outside the mask are
  // dropped below, since they could never match.
  if (size < 4) mask &= (1u << (8 * size)) - 1;
  s_psx_gcs_ram[s_psx_gcs_ram_n++] = {p, size, mask, value & mask};
  // Closed until the next VBlank has looked at the predicates.
  s_psx_gcs_ram_open = 0;
  apply_rule();
  return 1;
}

void gcs_ram_gate_clear() {
  s_psx_gcs_ram_n = 0;
  s_psx_gcs_ram_open = 0;
  apply_rule();
}

uint32_t gcs_config() { return s_psx_gcs_cfg; }

void psx_mod_set_guest_cycle_scale_gate(int open) {
  if (guest_hooks().host_output_scope()) return;
  psx_guest_cycle_scale_gate_open(open);
}

void psx_guest_cycle_scale_gate_open(int open) {
  s_psx_gcs_open = open ? 1 : 0;
  apply_rule();
}

void psx_guest_cycle_scale_vblank() {
  if (s_psx_gcs_ram_n == 0 || !s_psx_gcs_ram_read) return;
  uint32_t open = 1;
  // All predicates must hold; the first failure ends the scan.
  for (uint32_t i = 0; i < s_psx_gcs_ram_n && open; ++i) {
    const RamPredicate& r = s_psx_gcs_ram[i];
    open = (s_psx_gcs_ram_read(r.address, r.size) & r.mask) == r.value;
  }
  if (open == s_psx_gcs_ram_open) return;
  s_psx_gcs_ram_open = open;
  apply_rule();
}

uint32_t psx_guest_cycle_scale() { return s_psx_gcs_live; }
uint32_t psx_mod_guest_cycle_scale() { return s_psx_gcs_live; }

void psx_guest_cycle_scale_snapshot(uint32_t out[3]) {
  out[0] = g_psx_gcs_frac;
  out[1] = s_psx_gcs_open;
  out[2] = s_psx_gcs_ram_open;
}

void psx_guest_cycle_scale_restore(const uint32_t in[3]) {
  s_psx_gcs_open = in[1] != 0;
  s_psx_gcs_ram_open = in[2] != 0;
  apply_rule();
  // Must follow apply_rule, which zeroes the fraction when the live scale changes.
  g_psx_gcs_frac = s_psx_gcs_live > 1 ? (in[0] & 0xFFFF) : 0;
}
