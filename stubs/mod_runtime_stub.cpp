// The mod runtime's disc hooks before the mod runtime exists: enabling works, but the plan appends
// and patches nothing, so every disc read answers for the image alone.
#include "runtime/core/irq_neighbours.h"
#include "stubs/pending.h"

namespace {
bool s_disc_patches_enabled = false;
}

uint32_t mod_runtime_disc_extent_start() { return 0; }

uint32_t mod_runtime_disc_sector_count(uint32_t base) { return base; }

int mod_runtime_read_disc_extent(uint32_t, int, uint8_t*, uint32_t) { return 0; }

int mod_runtime_patch_disc_sector(uint32_t, int, uint8_t*, uint32_t) { return 0; }

int mod_runtime_cdda_track_count() { return 0; }

uint32_t mod_runtime_cdda_track_start(int) { return 0; }

int mod_runtime_read_cdda_sector(uint32_t, uint8_t*, uint32_t, int32_t*) { return 0; }

void mod_runtime_enable_disc_patches() { s_disc_patches_enabled = true; }

void mod_runtime_on_vblank() {}

// The function-entry context (depths, active hook, active flag): with no hooks registered it is
// always the all-zero context, whose handle is null, and restoring any context leaves it so. Weak,
// so a recording fake or the mod runtime wins.
__attribute__((weak)) void mod_runtime_function_entry_context_save(void** out) {
  if (out) *out = nullptr;
}
__attribute__((weak)) void mod_runtime_function_entry_context_restore(void*) {}
