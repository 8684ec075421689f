// The session record and its plain accessors, apart from start-up and commit: the disc reader's and
// the dispatch path's hooks reach the session through here without linking the catalogue's reader.
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_netplay.h"
#include "runtime/exec/fntrace.h"

namespace fs = std::filesystem;

void (*g_progress_hook)() = nullptr;

namespace TessivaneV4 {

RuntimeMods& state() {
  static RuntimeMods session;
  return session;
}

std::string& session_plan_fp() {
  static std::string fp;
  return fp;
}

std::optional<ModPackageManager>& offline_manager() {
  static std::optional<ModPackageManager> saved;
  return saved;
}

bool offline_manager_saved() { return offline_manager().has_value(); }

void offline_manager_keep(ModPackageManager&& manager) {
  if (!offline_manager()) offline_manager().emplace(std::move(manager));
}

void offline_manager_drop() { offline_manager().reset(); }

const std::string& mod_runtime_fingerprint() { return state().committed_plan.fingerprint; }
const fs::path& mod_runtime_root() { return state().manager.root; }
const fs::path& mod_runtime_effective_disc_path() { return state().effective_disc_path; }
void mod_runtime_set_session_plan_fp(const std::string& fp) { session_plan_fp() = fp; }
const std::string& mod_runtime_session_plan_fp() { return session_plan_fp(); }

}  // namespace TessivaneV4

int psx_mod_game_started() { return fntrace_is_game_started(); }

void mod_runtime_set_progress_hook(void (*hook)()) { g_progress_hook = hook; }
