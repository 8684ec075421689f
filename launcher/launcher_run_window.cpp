// kesh_launcher_run_window alone in its object, so a host test's recording fake can stand in for it.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/psx_env.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_settings_file.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_start_from.h"

namespace {

constexpr int kDefaultWidth = 1100, kDefaultHeight = 880;

bool equal_ignoring_case(const char* a, const char* b) { return a && b && SDL_strcasecmp(a, b) == 0; }

}  // namespace

// Runs the launcher window from opening to close and turns its outcome into a return code: 0 to
// start the game, 3 to relaunch after a rebuild, 1 when the window ended without either, 2 when it
// could not open or the picker self-test ended the call, 4 for a regional restart. A netplay
// handoff returns its own code before any window exists.
int kesh_launcher_run_window(const char* title, KeshLauncherCSettings* settings, const KeshLauncherCGameInfo* info,
                             const char*, const char* rom_path_in, char* path_out, int path_out_size) {
  // Cleared first, so that a path set by an earlier call cannot be mistaken for the result of this
  // one.
  launcher_set_relaunch_exe("");
  if (launcher_file_picker_selftest()) return 2;
  if (const char* record = psx_env_get("KESH_NETPLAY_LAUNCH"); record && *record) {
    char path[1024];
    // Copied before the variable is removed, since the pointer may refer to the environment
    // itself. Removing it keeps a later call or a child process from taking the same handoff
    // again.
    std::snprintf(path, sizeof path, "%s", record);
    unsetenv("KESH_NETPLAY_LAUNCH");
    return launcher_netplay_handoff(path, info, settings, rom_path_in, path_out, path_out_size);
  }
  launcher_boot_timing_mark("kesh:run_window:enter");

  int width = kDefaultWidth, height = kDefaultHeight;
  char size_folder[1024] = {};
  bool size_file = info && launcher_window_size_folder(info->config_path, size_folder, sizeof size_folder);
  std::string size_problem;
  // A refused read puts both defaults back, so half-read values cannot reach the window. Without a
  // folder, size_file is false and the size is neither read nor written.
  if (size_file && !launcher_window_size_read(size_folder, &width, &height, &size_problem)) {
    width = kDefaultWidth;
    height = kDefaultHeight;
    // A file the player may have edited is named and kept, not replaced at close.
    if (!size_problem.empty()) {
      std::fprintf(stderr, "launcher: window size file refused, the default size is used and the file kept: %s\n",
                   size_problem.c_str());
      size_file = false;
    }
  }

  LauncherPlatform platform{};
  if (!launcher_platform_open(&platform, title ? title : "Launcher", width, height)) return 2;

  // The model is large; it lives for this call only.
  auto model = std::make_unique<LauncherModel>();
  LauncherModel* m = model.get();
  // Must come before launcher_model_init, which is handed these settings.
  if (settings && info && !info->skip_settings_load) launcher_settings_load(settings, info);
  launcher_model_init(m, settings, info, rom_path_in);
  if (info) {
    launcher_platform_set_icon(&platform, info->icon_path);
    m->snes = equal_ignoring_case(info->platform_name, "SUPER NINTENDO") ? 1 : 0;
    launcher_binds_load(m, info->config_path, info->keybinds_path);
  }
  if (launcher_model_start_from_available(m)) {
    char* base = SDL_GetBasePath() ? SDL_strdup(SDL_GetBasePath()) : nullptr;
    psx_start_from_load(m, base ? base : "", psx_start_from_saves_folder());
    SDL_free(base);
  }
  // What the settings file is compared with at the end: only changed keys are written back.
  const auto baseline = std::make_unique<KeshLauncherCSettings>(m->settings);
  launcher_boot_timing_mark("kesh:model+binds_ready");

  const LauncherTheme theme = launcher_theme_for_code(info ? info->platform_code : nullptr);
  launcher_debug_init();
  const int result = launcher_backend_run(&platform, m, &theme);

  // Written while the platform is still open, because the size is taken from it.
  if (size_file) launcher_window_size_write(size_folder, platform.logical_width, platform.logical_height);
  launcher_input_shutdown();
  launcher_platform_close(&platform);
  launcher_boot_timing_mark("kesh:platform_closed");

  if (m->regional_restart) return 4;  // nothing committed, nothing saved

  launcher_model_commit(m, settings);
  launcher_settings_save(&m->settings, baseline.get(), info);
  const bool start_from = launcher_model_start_from_available(m) != 0;
  // Closing without a launch still saves the settings, but the match block is zeroed so that the
  // caller finds no match in it.
  if (result != 1 && result != 3) {
    if (settings) std::memset(settings->MatchBlock, 0, sizeof settings->MatchBlock);
    if (start_from) psx_start_from_apply(m, 1);
    return 1;
  }
  if (start_from) {
    int32_t match_active = 0;
    // The first four bytes of the block are read as an integer; memcpy does so whatever the
    // block's alignment.
    if (settings) std::memcpy(&match_active, settings->MatchBlock, sizeof match_active);
    psx_start_from_apply(m, result == 3 || match_active ? 1 : 0);
  }
  if (path_out && path_out_size > 0) {
    const char* effective = launcher_model_effective_rom_path(m);
    // Falls back to the path the caller passed in, then to an empty string, so path_out is
    // terminated in each case.
    std::snprintf(path_out, static_cast<size_t>(path_out_size), "%s",
                  effective && *effective ? effective : rom_path_in ? rom_path_in : "");
  }
  if (result == 1) return 0;
  // A successful rebuild leaves the program it built as its job output.
  if (m->setup_generated && m->last_job_output[0]) launcher_set_relaunch_exe(m->last_job_output);
  return 3;
}
