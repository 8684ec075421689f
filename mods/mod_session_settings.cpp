// Settings plug-ins make that the host clears before each run: the texture-bank resolver and batching
// switch, and the adaptive backdrop preload. Apart from the modules they steer, so that a program may
// replace these setters (the start-up tests record them) without taking those modules along.
#include "gpu/gpu_ws.h"
#include "mods/mod_services.h"
#include "mods/mod_texture_banks.h"
#include "mods/mod_texture_banks_internal.h"

void psx_mod_set_texture_bank_resolver(int (*resolve)(uint32_t)) { g_mod_texture_bank_resolver = resolve; }
void psx_mod_set_texture_bank_batching(int on) { g_mod_texture_bank_batching = on != 0; }
void psx_mod_set_adaptive_backdrop_preload(int on) { gpu_ws_set_adaptive_backdrop_preload(on); }
