// What the mod session calls of mod-runtime parts not built yet (mods/mod_runtime_neighbours.h): no
// hooks to clear, no live options, every texture pack valid, no netplay plan. Weak, so the real
// module wins.
#include "mods/mod_runtime_neighbours.h"

#define TV_WEAK __attribute__((weak))

namespace TessivaneV4 {
TV_WEAK void clear_function_entry_hooks() {}
TV_WEAK void reset_live_option_overrides() {}
TV_WEAK bool texture_install_check(const std::string&, const std::string&, std::string*, bool) { return true; }
TV_WEAK bool mod_runtime_verify_session_plan_fp(std::string*) { return true; }
}  // namespace TessivaneV4

TV_WEAK void psx_mod_clear_function_replacements() {}
TV_WEAK void psx_mod_netplay_set_active(int) {}
TV_WEAK void psx_mod_netplay_set_options_identity(const char*) {}
TV_WEAK void psx_mod_counter_add(const char*, uint32_t) {}
