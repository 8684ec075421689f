// The one process-wide folder of state.toml, set once at start-up before any manager reads it.
#include "mods/mod_packages.h"

namespace TessivaneV4 {

std::filesystem::path g_user_state_dir;

void ModPackageManager::set_user_state_dir(std::filesystem::path folder) { g_user_state_dir = std::move(folder); }

std::filesystem::path ModPackageManager::state_dir() const { return g_user_state_dir.empty() ? root : g_user_state_dir; }

}  // namespace TessivaneV4
