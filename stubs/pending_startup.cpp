// What the start-up's phase A asks of modules not built yet: the refusal record and disc warning,
// the launch marks, game-mode detection and the plug-in registry keep their contracts; the setup
// host, diagnostics, mod packages and the mod session are idle. Weak, so the real module or a test's
// recording fake wins.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "common/psx_env.h"
#include "host/startup_neighbours.h"

#define TV_STUB __attribute__((weak))

namespace {

char s_refusal_kind[48], s_refusal_title[96], s_refusal_message[1024], s_disc_warning[1024];

bool startup_path_start(const char* line, size_t i, size_t end) {
  const auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  const char c = line[i];
  if (std::isalpha(static_cast<unsigned char>(c)) && i + 2 < end && line[i + 1] == ':' &&
      (line[i + 2] == '/' || line[i + 2] == '\\'))
    return i == 0 || !alnum(line[i - 1]);
  if (c == '\\' && i + 1 < end && line[i + 1] == '\\') return i == 0 || line[i - 1] != '\\';
  if (c == '/' && (i == 0 || std::strchr("\t \"'(=", line[i - 1])) && i + 1 < end && line[i + 1] != ' ' &&
      line[i + 1] != '/')
    return std::memchr(line + i + 1, '/', end - i - 1) != nullptr;
  return false;
}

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

void startup_copy_text(char* dst, size_t capacity, const char* text) {
  std::snprintf(dst, capacity, "%s", text ? text : "");
}

}  // namespace

// ---- Launcher model and setup ----

TV_STUB void psx_start_refusal_without_folders(char* dst, size_t capacity, const char* text) {
  if (!dst || capacity == 0) return;
  dst[0] = '\0';
  if (!text || !*text || capacity < 2) return;
  size_t out = 0;
  const auto put = [&](char c) {
    if (out + 1 >= capacity) return false;
    dst[out++] = c;
    return true;
  };
  for (const char* line = text; *line;) {
    const char* nl = std::strchr(line, '\n');
    const size_t end = nl ? static_cast<size_t>(nl - line) : std::strlen(line);
    size_t start = end;
    for (size_t i = 0; i < end; ++i)
      if (startup_path_start(line, i, end)) {
        start = i;
        break;
      }
    size_t resume = start;
    if (start < end) {
      for (size_t i = start; i < end; ++i)
        if (line[i] == '/' || line[i] == '\\') resume = i + 1;
    }
    bool room = true;
    for (size_t i = 0; i < end && room; ++i)
      if (i < start || i >= resume) room = put(line[i]);
    if (room && nl) room = put('\n');
    if (!room || !nl) break;
    line = nl + 1;
  }
  dst[out] = '\0';
}

TV_STUB void psx_start_refusal_set(const char* kind, const char* title, const char* message) {
  if (!kind || !*kind || s_refusal_kind[0]) return;
  startup_copy_text(s_refusal_kind, sizeof s_refusal_kind, kind);
  psx_start_refusal_without_folders(s_refusal_title, sizeof s_refusal_title, title);
  psx_start_refusal_without_folders(s_refusal_message, sizeof s_refusal_message, message);
}

TV_STUB const char* psx_start_refusal_kind() { return s_refusal_kind[0] ? s_refusal_kind : nullptr; }
TV_STUB const char* psx_start_refusal_title() { return s_refusal_title; }
TV_STUB const char* psx_start_refusal_message() { return s_refusal_message; }

TV_STUB void psx_start_refusal_reset() {
  s_refusal_kind[0] = s_refusal_title[0] = s_refusal_message[0] = '\0';
}

TV_STUB void psx_disc_warning_set(const char* text) {
  psx_start_refusal_without_folders(s_disc_warning, sizeof s_disc_warning, text);
}

TV_STUB const char* psx_disc_warning() { return s_disc_warning; }

// No product build to forward to yet: the start always goes on here.
TV_STUB void psx_game_codegen_forward_if_built(int, char**) {}

TV_STUB void psx_start_note_launcher(const char*, const char*) {}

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
