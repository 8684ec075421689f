// Phase A of the start-up: from entry up to the launcher decision or the direct-boot disc choice.
// Phases B and C (launcher, machine set-up, guest run) are not assembled yet; the start ends after
// phase A with one line saying so.
#include "host/host_main.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>
#include <vector>

#include "common/psx_env.h"
#include "config/config_hash.h"
#include "config/config_loader.h"
#include "config/config_paths.h"
#include "config/game_options.h"
#include "config/game_options_config.h"
#include "config/run_overrides.h"
#include "config/user_settings.h"
#include "host/cli_help.h"
#include "host/host_paths.h"
#include "host/native_startup.h"
#include "host/one_shot_commands.h"
#include "host/start_refusal.h"
#include "host/startup_neighbours.h"
#include "host/startup_options.h"

namespace fs = std::filesystem;

int g_main_argc = 0;
char** g_main_argv = nullptr;
std::string g_active_config_path, s_picker_game_name;
fs::path g_lnch_settings_path, g_overlay_settings_path;
int g_fullscreen = 0;
std::string g_lnch_expected_serial, g_lnch_argv0;
uint32_t g_lnch_expected_crc = 0;
bool g_lnch_has_crc = false;

const char* const kTessivaneExecution = "ENHANCED";
const char* const kTessivaneIdentity = TV_BUILD_IDENTITY;

namespace {

// What phase A keeps of game.toml once the record is gone.
struct PhaseGame {
  bool loaded = false;
  std::string name, id;
  uint32_t entry_pc = 0;
  fs::path exe, config_path;
  bool has_disc_crc = false;
  uint32_t disc_crc = 0;
  bool has_memcard_dir = false;
  fs::path memcard_dir;
  bool overlay_cache = false;
  NativeStartupInputs native;
};

// What phase A keeps of settings.toml.
struct PhaseSettings {
  bool skip_launcher = false;
  std::string disc_path;
  bool has_memcard_dir = false;
  fs::path memcard_dir;
};

// Creates `dir` with its parents; false with the error text when that fails or it is not a folder.
bool main_create_folder(const fs::path& dir, std::string* error) {
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
    *error = "not a folder";
    return false;
  }
  fs::create_directories(dir, ec);
  if (ec) *error = ec.message();
  return !ec;
}

bool main_is_regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool main_exists(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec);
}

// Joins the overlay worker; its kept exception ends the start.
int main_join_overlay_worker(uint32_t captured_seq) {
  std::string what;
  try {
    native_startup_join();
    return 0;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown error";
  }
  std::fprintf(stderr, "tessivane: overlay cache init failed: %s\n", what.c_str());
  return refuse_start("overlay_cache", "Game could not start",
                      "The cache of compiled game code could not be prepared, so the game cannot start.\n\n" + what,
                      captured_seq);
}

int main_data_dir(const std::string& value, const char* argv0) {
  fs::path dir(value);
  const fs::path exe_dir = exe_dir_from_argv(argv0);
  if (!dir.has_root_directory()) dir = exe_dir / dir;
  dir = dir.lexically_normal();
  std::string error;
  if (!main_create_folder(dir, &error)) {
    std::fprintf(stderr, "tessivane: cannot create --data-dir %s: %s\n", dir.c_str(), error.c_str());
    return 1;
  }
  g_user_data_dir = dir;
  for (const char* name : {"keybinds.ini", "config.ini", "input.ini"}) seed_user_file_from_exe_dir(argv0, name);
  TessivaneV4::ModPackageManager::set_user_state_dir(dir / "mods");
  if (main_is_regular_file(exe_dir / "mods" / "state.toml")) {
    std::error_code ec;
    fs::create_directories(dir / "mods", ec);
    seed_user_file_from_exe_dir(argv0, "mods/state.toml");
  }
  std::printf("tessivane: data directory = %s\n", dir.c_str());
  return 0;
}

void main_run_overrides(StartupOptions* o, const char* argv0) {
  TessivaneV4::set_user_settings_run_override_path(user_dir_from_argv(argv0) / "settings.toml");
  if (o->fullscreen_override != -1)
    o->set_overrides.push_back(o->fullscreen_override ? "video.fullscreen=1" : "video.fullscreen=0");
  for (const std::string& entry : o->set_overrides) {
    std::string error;
    if (TessivaneV4::add_user_settings_run_override(entry, &error))
      std::printf("tessivane: --set %s (this run only)\n", entry.c_str());
    else
      std::fprintf(stderr, "tessivane: warning: --set %s ignored: %s\n", entry.c_str(), error.c_str());
  }
}

// The game.toml to load, or none; -1 to go on, else the status to end with.
int main_discover_game_toml(StartupOptions* o, const char* argv0) {
  if (o->game_path) {
    if (!fs::path(*o->game_path).has_root_directory()) {
      const std::string found = resolve_existing_runtime_path(*o->game_path, argv0);
      if (!found.empty()) o->game_path = found;
    }
    return -1;
  }
  if (TessivaneV4::regional::profiles_loaded()) {
    const fs::path regional = TessivaneV4::regional::executable_folder() / "game.toml";
    if (!main_is_regular_file(regional)) {
      std::fprintf(stderr, "Missing regional backend game.toml\n");
      return 1;
    }
    o->game_path = regional.string();
    return -1;
  }
  const fs::path self = fs::path(argv0).filename();
  const std::string stem = self.extension() == ".exe" ? self.stem().string() : self.string();
  const fs::path own = exe_dir_from_argv(argv0) / (stem + ".game.toml");
  if (!stem.empty() && main_is_regular_file(own)) {
    o->game_path = own.string();
    return -1;
  }
  const std::string found = resolve_existing_runtime_path("game.toml", argv0);
  if (!found.empty()) o->game_path = found;
  return -1;
}

// Loads game.toml and keeps what phase A needs; -1 to go on, else the status to end with.
int main_game_config(const std::string& path, const char* argv0, PhaseGame* g) {
  g_active_config_path = path;
  try {
    std::error_code ec;
    const TessivaneV4::GameConfig cfg = TessivaneV4::load_game_config(TessivaneV4::host_absolute(path, ec));
    const auto& rt = cfg.runtime_config.runtime;
    g->loaded = true;
    g->name = cfg.game.name;
    g->id = cfg.game.id;
    g->entry_pc = cfg.game.entry_pc;
    g->exe = cfg.game.exe;
    g->config_path = cfg.config_path;
    g->has_disc_crc = cfg.game.has_disc_crc;
    g->disc_crc = cfg.game.disc_crc;
    g->has_memcard_dir = rt.has_memcard_dir;
    g->memcard_dir = rt.memcard_dir;
    g->overlay_cache = rt.overlay_cache;
    NativeStartupInputs& n = g->native;
    n.argv0 = argv0;
    n.project_dir = cfg.project_root;
    n.game_key = cfg.game.id;
    n.history_enabled = rt.overlay_capture_history;
    n.history_name = rt.overlay_capture_persist_dir;
    n.codegen_config_hash = TessivaneV4::overlay_codegen_config_hash(cfg);
    n.blocklist = rt.overlay_native_block;
    n.backend_name = rt.overlay_backend;
    n.custom_gcc = rt.has_overlay_autocompile_cmd && !rt.overlay_autocompile_cmd.empty();
    n.gcc_cmd = rt.overlay_autocompile_cmd;
    n.custom_tcc = rt.has_overlay_autocompile_cmd_tcc && !rt.overlay_autocompile_cmd_tcc.empty();
    n.tcc_cmd = rt.overlay_autocompile_cmd_tcc;
    n.game_toml = cfg.config_path.string();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessivane: failed to load --game %s: %s\n", path.c_str(), e.what());
    const std::string message = "This program could not read its configuration file and cannot start.\n\n" + path +
                                "\n\n" + e.what();
    // Recorded without a box: the launcher explains it.
    psx_start_refusal_set("config_unreadable", "Configuration could not be read", message.c_str());
    psx_crash_trace_set_exit_origin("start_refused");
    return 1;
  }
  std::printf("tessivane: loaded game config %s (%s, %s)\n", path.c_str(), g->name.c_str(), g->id.c_str());
  launcher_boot_timing_mark("host:game_config_done");
  return -1;
}

PhaseSettings main_user_settings(const char* argv0) {
  const fs::path path = user_dir_from_argv(argv0) / "settings.toml";
  g_lnch_settings_path = g_overlay_settings_path = path;
  const TessivaneV4::UserSettings us = TessivaneV4::load_user_settings(path);
  PhaseSettings s;
  s.skip_launcher = us.has_launcher_skip_launcher && us.launcher_skip_launcher;
  if (us.has_disc_path) s.disc_path = us.disc_path.string();
  s.has_memcard_dir = us.has_memcard_dir;
  s.memcard_dir = us.memcard_dir;
  return s;
}

// The memory-card folder; -1 to go on, else the status to end with.
int main_memcard_dir(const StartupOptions& o, const PhaseGame& g, const PhaseSettings& s, const char* argv0,
                     fs::path* folder) {
  const fs::path user = user_dir_from_argv(argv0);
  if (g.has_memcard_dir) *folder = g.memcard_dir;
  if (s.has_memcard_dir) *folder = anchor_card_path(argv0, s.memcard_dir);
  if (o.memcard_dir) {
    const uint32_t seq = s_player_message_seq;
    fs::path dir(*o.memcard_dir);
    if (!dir.has_root_directory()) dir = user / dir;
    dir = dir.lexically_normal();
    std::string error;
    if (!main_create_folder(dir, &error)) {
      std::fprintf(stderr, "tessivane: cannot create --memcard-dir %s: %s\n", dir.c_str(), error.c_str());
      return refuse_start("memcard_dir", "Save folder could not be created",
                          "The folder for memory cards could not be created, so the game cannot start.\n\n" +
                              dir.string() + "\n\n" + error,
                          seq);
    }
    std::printf("tessivane: CLI writable-state directory = %s\n", dir.c_str());
    *folder = dir;
  }
  if (folder->empty()) *folder = user;
  return -1;
}

void main_game_options(const PhaseGame& g, const fs::path& memcard_folder) {
  try {
    const std::vector<TessivaneV4::GameOption> opts =
        TessivaneV4::load_game_options(g.config_path.parent_path() / "game_options.toml");
    if (opts.empty()) return;
    std::vector<uint32_t> addrs;
    std::vector<uint8_t> sizes;
    std::vector<const char*> names;
    std::vector<int32_t> lo, hi;
    for (const TessivaneV4::GameOption& op : opts) {
      addrs.push_back(op.addr);
      sizes.push_back(static_cast<uint8_t>(op.size));
      names.push_back(op.name.c_str());
      lo.push_back(op.has_range ? static_cast<int32_t>(op.min) : INT32_MIN);
      hi.push_back(op.has_range ? static_cast<int32_t>(op.max) : INT32_MAX);
    }
    const fs::path file = memcard_folder / ((g.id.empty() ? std::string("game") : g.id) + ".options");
    game_options_configure(file.c_str(), addrs.data(), sizes.data(), names.data(), lo.data(), hi.data(),
                           static_cast<int>(opts.size()));
    std::printf("tessivane: game options persistence armed (%d field(s)) -> %s\n", static_cast<int>(opts.size()),
                file.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessivane: game_options.toml ignored: %s\n", e.what());
  }
}

void main_game_mode(StartupOptions* o, const PhaseSettings& s) {
  const PsxGameModeEnv env{psx_env_get("PSX_GAME_MODE"), psx_env_get("XDG_CURRENT_DESKTOP"),
                           psx_env_get("GAMESCOPE_WAYLAND_DISPLAY"), psx_env_get("SteamGamepadUI"), o->game_mode};
  const char* reason = "";
  if (!psx_game_mode_detect(&env, &reason) || g_headless || g_hidden_window) return;
  const bool has_disc = o->disc_path || main_exists(s.disc_path);
  if ((has_disc && !o->launcher_forced) || o->launcher_skip) {
    o->launcher_skip = true;
    g_fullscreen = 1;
    std::printf("tessivane: game mode (%s): fullscreen, %s\n", reason, "no launcher");
  } else {
    std::printf("tessivane: game mode (%s): fullscreen, %s\n", reason, "launcher first (no disc set up yet)");
  }
}

// The direct boot's disc; nullopt when nothing usable was found.
std::optional<std::string> main_choose_disc(const StartupOptions& o, const PhaseSettings& s, const char* argv0) {
  if (o.disc_path) {
    const std::string d = normalize_disc_path_for_launch(*o.disc_path);
    if (main_exists(d)) return d;
  }
  if (!s.disc_path.empty()) {
    std::string d = s.disc_path;
    if (!fs::path(d).has_root_directory()) {
      const std::string found = resolve_existing_runtime_path(d, argv0);
      if (!found.empty()) d = found;
    }
    d = normalize_disc_path_for_launch(d);
    if (main_exists(d)) return d;
  }
  const std::string cached =
      resolve_persisted_disc_path(read_cached_path(sidecar_cfg_path(argv0, "disc.cfg")), user_dir_from_argv(argv0));
  if (main_exists(cached)) return cached;
  return std::nullopt;
}

void main_print_disc_prompt(const std::string& game_name) {
  const std::string prompt =
      "Select " + (game_name.empty() ? std::string("the game") : game_name) +
      " disc image (.cue / .bin / .img / .iso / .car / .chd)";
  if (g_headless || g_hidden_window) {
    std::fprintf(stderr,
                 "tessivane: headless — cannot prompt for '%s'.\n  Supply it on the command line:  %s <path>   (or "
                 "set it in game.toml).\n",
                 prompt.c_str(), "--disc");
    return;
  }
  std::fprintf(stderr,
               "tessivane: no graphical file picker on this platform — '%s'\n  must be supplied on the command line:  "
               "%s <path>\n  Example:  ./<game-exe> --game game.toml --bios /path/to/SCPH1001.BIN --disc "
               "/path/to/game.cue\n  (or set the path in game.toml). See the game's README, \"Building From "
               "Source\".\n",
               prompt.c_str(), "--disc");
}

// The direct boot: join the worker, choose the disc. -1 to go on, else the status to end with.
int main_direct_boot(StartupOptions* o, const PhaseGame& g, const PhaseSettings& s, const char* argv0,
                     uint32_t worker_seq) {
  o->launcher_forced = false;
  if (main_join_overlay_worker(worker_seq)) return 1;
  const uint32_t seq = s_player_message_seq;
  const std::optional<std::string> disc = main_choose_disc(*o, s, argv0);
  if (disc) {
    o->disc_path = *disc;
    return -1;
  }
  main_print_disc_prompt(s_picker_game_name);
  if (!g.loaded) return -1;
  std::fprintf(stderr, "tessivane: no disc image selected; exiting.\n");
  return refuse_start("no_disc", "No disc selected", "No disc image was selected, so the game cannot start.", seq);
}

}  // namespace

int tessivane_main(int argc, char** argv) {
  const char* argv0 = argc > 0 && argv[0] ? argv[0] : "";
  psx_disc_warning_set("");
  if (cli_help_requested(argc, argv)) {
    cli_print_usage(exe_file_from_argv(argv0));
    return 0;
  }
  g_main_argc = argc;
  g_main_argv = argv;
  if (const int regional = TessivaneV4::regional::startup(argc, argv); regional >= 0) return regional;

  static char s_stdout_buffer[8192], s_stderr_buffer[8192];
  setvbuf(stdout, s_stdout_buffer, _IOLBF, sizeof s_stdout_buffer);
  setvbuf(stderr, s_stderr_buffer, _IOLBF, sizeof s_stderr_buffer);
  std::fprintf(stderr, "tessivane: main() entered\n");
  std::fprintf(stderr, "tessivane: execution=%s identity=%s\n", kTessivaneExecution, kTessivaneIdentity);
  std::fflush(stderr);

  launcher_boot_timing_mark("host:main_enter");
  psx_host_pause_set_refuse_probe(host_pause_refuse_netplay);
  if (const int audit = one_shot_audit_mod_plugins(argc, argv); audit >= 0) return audit;
  psx_game_codegen_forward_if_built(argc, argv);
  psx_crash_trace_install_handlers();
  bios_phase_report_install();
  launcher_boot_timing_mark("host:crash_handlers");

  StartupOptions o;
  psx_netplay_config_defaults(&o.netplay);
  psx_netplay_apply_env(&o.netplay);
  startup_scan_options(argc, argv, &o);
  if (psx_env_enabled("PSX_HEADLESS")) g_headless = 1, o.launcher_skip = true;
  if (o.data_dir && main_data_dir(*o.data_dir, argv0)) return 1;
  main_run_overrides(&o, argv0);
  s_start_interactive = start_is_interactive(o.launcher_forced, o.launcher_skip, false);
  if (psx_env_enabled("PSX_HIDDEN_WINDOW")) g_hidden_window = 1;
  s_start_interactive = start_is_interactive(o.launcher_forced, o.launcher_skip, false);
  if (!o.disc_path) {
    const std::string regional_disc = TessivaneV4::regional::selected_disc();
    if (!regional_disc.empty()) o.disc_path = regional_disc;
  }

  if (const int end = main_discover_game_toml(&o, argv0); end >= 0) return end;
  PhaseGame game;
  if (o.game_path)
    if (const int end = main_game_config(*o.game_path, argv0, &game); end >= 0) return end;
  if (!game.name.empty()) s_picker_game_name = game.name;

  const PhaseSettings settings = main_user_settings(argv0);
  s_start_interactive = start_is_interactive(o.launcher_forced, o.launcher_skip, settings.skip_launcher);
  fs::path memcard_folder;
  if (const int end = main_memcard_dir(o, game, settings, argv0, &memcard_folder); end >= 0) return end;
  if (game.loaded) main_game_options(game, memcard_folder);

  std::string mod_error;
  if (!TessivaneV4::mod_runtime_initialize(exe_dir_from_argv(argv0) / "mods", game.id, game.entry_pc, game.exe,
                                           &mod_error))
    std::fprintf(stderr, "tessivane: mods unavailable: %s\n", mod_error.c_str());

  launcher_boot_timing_mark("host:pre_overlay_worker");
  const uint32_t worker_seq = s_player_message_seq;
  if (game.overlay_cache) native_startup_start(game.native);

  if (o.launcher_disc_check) {
    if (main_join_overlay_worker(worker_seq)) return 1;
    LauncherDiscCheckInputs in;
    in.expected_serial = game.id;
    in.has_crc = game.has_disc_crc;
    in.crc = game.disc_crc;
    in.disc = o.disc_path ? *o.disc_path : settings.disc_path;
    in.config_path = g_active_config_path;
    return one_shot_launcher_disc_check(in, argv0);
  }

  main_game_mode(&o, settings);
  if (o.fullscreen_override != -1) g_fullscreen = o.fullscreen_override;

  const bool show_launcher = o.launcher_forced || (!psx_env_present("PSX_NO_LAUNCHER") && !o.launcher_skip &&
                                                   !settings.skip_launcher);
  if (show_launcher) {
    launcher_boot_timing_mark("host:before_sdl_init");
    // The launcher opens only after the worker is joined.
    if (main_join_overlay_worker(worker_seq)) return 1;
  } else if (const int end = main_direct_boot(&o, game, settings, argv0, worker_seq); end >= 0) {
    return end;
  }
  std::fprintf(stderr, "tessivane: the machine is not assembled in this build yet; see --help\n");
  return 1;
}
