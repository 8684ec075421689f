// Idle stand-ins for the launcher screens that later work brings, one section per owner: each
// section goes when its screen lands. Weak, so the real definitions replace them.

#include <cstdio>

#include "launcher/launcher_model.h"
#include "launcher/launcher_screens_neighbours.h"

#define TV_WEAK __attribute__((weak))

// ---- The model's ROM-patch operations (no PS1 game offers a ROM patch)
TV_WEAK void launcher_model_toggle_rom_patch(LauncherModel* m) {
  if (m && m->game.offers_rom_patch) m->settings.RomPatchEnabled = !m->settings.RomPatchEnabled;
}
TV_WEAK void launcher_model_set_rom_patch(LauncherModel*, const char*) {}
TV_WEAK void launcher_model_clear_rom_patch(LauncherModel*) {}
// An enabled patch cannot be applied yet: the launch is refused with a reason rather than started
// unpatched.
TV_WEAK int launcher_model_prepare_rom_patch(LauncherModel* m) {
  if (!(m && m->game.offers_rom_patch && m->settings.RomPatchEnabled)) return 1;
  std::snprintf(m->patch_status, sizeof m->patch_status, "%s", "ROM patching is not available in this build.");
  return 0;
}

// ---- The model's MSU-1 offer: declining needs no patch code; applying waits for the patcher.
TV_WEAK void launcher_model_apply_msu1_patch(LauncherModel*) {}
TV_WEAK void launcher_model_skip_msu1_patch(LauncherModel* m) {
  if (m && m->msu1_patch_offered) {
    m->msu1_patch_offered = 0;
    m->msu1_patch_decided = 1;
  }
}
