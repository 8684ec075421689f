// Emptying the activated hook tables: session start-up, plan installation, failed arming and every
// activation do it (an object of its own, so the session needs no activation to link).
#include "media/spu.h"
#include "mods/mod_hook_tables.h"

namespace TessivaneV4 {

void clear_function_entry_hooks() {
  spu_set_pcm_overlay(nullptr);
  pcm_hooks().clear();
  active_function_entry_hooks().clear();
  active_guest_functions().clear();
  active_instruction_hooks().clear();
  update_function_entry_count();
  g_psx_mod_guest_functions = 0;
  g_psx_mod_instruction_hooks = 0;
}

}  // namespace TessivaneV4
