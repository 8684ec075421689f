// What the start-up's phase A asks of modules not built yet: the launch marks, game-mode detection
// and the plug-in registry keep their contracts; the setup host, diagnostics, mod packages and the mod
// session are idle. Weak, so the real module or a test's recording fake wins.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "common/psx_env.h"
#include "host/startup_neighbours.h"

#define TV_STUB __attribute__((weak))

namespace {

std::map<std::string, PsxModActivationFn>& startup_activation_plugins() {
  static std::map<std::string, PsxModActivationFn> table;
  return table;
}

bool startup_valid_id(const char* id) {
  const size_t n = std::strlen(id);
  if (n < 1 || n > 96 || id[0] == '.' || id[n - 1] == '.') return false;
  for (size_t i = 0; i < n; ++i)
    if (!((id[i] >= 'a' && id[i] <= 'z') || (id[i] >= '0' && id[i] <= '9') || std::strchr("._-", id[i])))
      return false;
  return true;
}

}  // namespace

// ---- Launcher model and setup ----

// No product build to forward to yet: the start always goes on here.
TV_STUB void psx_game_codegen_forward_if_built(int, char**) {}

// ---- Launcher services ----

TV_STUB void launcher_boot_timing_mark(const char* name) {
  using Clock = std::chrono::steady_clock;
  static int s_on = -1;
  static Clock::time_point s_first, s_last;
  const Clock::time_point now = Clock::now();
  if (s_on < 0) {
    // LNG_BOOT_TIMING counts only when the first switch is unset or empty.
    s_on = psx_env_string("PSX_LAUNCHER_BOOT_TIMING", nullptr) ? psx_env_enabled("PSX_LAUNCHER_BOOT_TIMING")
                                                               : psx_env_enabled("LNG_BOOT_TIMING");
    s_first = s_last = now;
  }
  if (!s_on) return;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", ms(now - s_last), ms(now - s_first),
               name && *name ? name : "?");
  std::fflush(stderr);
  s_last = now;
}


// ---- Mod packages, plug-ins and the mod session ----

namespace TessivaneV4 {

TV_STUB std::vector<std::string> mod_registered_plugin_ids() {
  std::vector<std::string> ids;
  for (const auto& entry : startup_activation_plugins()) ids.push_back(entry.first);
  return ids;
}

// No manifest reader yet: nothing is declared, so every registered id is undeclared.
TV_STUB ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>&) {
  ModPluginAudit audit;
  audit.undeclared = mod_registered_plugin_ids();
  return audit;
}

TV_STUB bool mod_runtime_initialize(const std::filesystem::path&, const std::string&, uint32_t,
                                    const std::filesystem::path&, std::string*) {
  return true;
}

}  // namespace TessivaneV4

TV_STUB int psx_mod_register_activation_plugin(const char* id, PsxModActivationFn activate) {
  if (!id || !activate || !startup_valid_id(id)) return 0;
  return startup_activation_plugins().emplace(id, activate).second ? 1 : 0;
}
