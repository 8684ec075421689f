// The manager's construction and the one process-wide folder of state.toml, set once at start-up
// before any manager reads it. Kept apart from the reader and the setters: the mod session, which
// every machine program links, owns a manager without needing either.
#include "mods/mod_packages.h"

namespace TessivaneV4 {

std::filesystem::path g_user_state_dir;

ModPackageManager::ModPackageManager(std::filesystem::path root) : root(std::move(root)) {}

void ModPackageManager::set_user_state_dir(std::filesystem::path folder) { g_user_state_dir = std::move(folder); }

std::filesystem::path ModPackageManager::state_dir() const { return g_user_state_dir.empty() ? root : g_user_state_dir; }

}  // namespace TessivaneV4
