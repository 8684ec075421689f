// The texture-bank resolver and batching switch that plug-ins set and the host clears before a run.
#include "mods/mod_texture_banks.h"
#include "mods/mod_texture_banks_internal.h"

void psx_mod_set_texture_bank_resolver(int (*resolve)(uint32_t)) { g_mod_texture_bank_resolver = resolve; }
void psx_mod_set_texture_bank_batching(int on) { g_mod_texture_bank_batching = on != 0; }
