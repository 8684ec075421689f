// The start-up: phase A from entry up to the launcher decision or the direct-boot disc choice, then
// the launcher hand-off and session start (phase B) and the machine and guest run (phase C).
#include "host/host_main.h"

#include <algorithm>
#include <cstring>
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
#include "debug/crash_trace.h"
#include "debug/interp_report.h"
#include "diag/dispatch_rings.h"
#include "diag/exit_origin.h"
#include "diag/parity_trace.h"
#include "host/bios_selection.h"
#include "host/builtin_plugins.h"
#include "host/cli_help.h"
#include "host/config_apply.h"
#include "host/disc_relocation.h"
#include "host/disc_roster.h"
#include "host/disc_validation.h"
#include "host/game_config_push.h"
#include "host/game_mode.h"
#include "host/host_events.h"
#include "host/host_overlay.h"
#include "host/host_paths.h"
#include "host/host_video_globals.h"
#include "host/launcher_block.h"
#include "host/machine_run.h"
#include "host/menu_host.h"
#include "host/mod_host_setters.h"
#include "host/native_startup.h"
#include "host/one_shot_commands.h"
#include "host/player_settings_provider.h"
#include "host/player_start.h"
#include "host/regional.h"
#include "host/session_start.h"
#include "host/start_refusal.h"
#include "host/startup_options.h"
#include "input/input_route.h"
#include "launcher/codegen_front_door.h"
#include "launcher/launcher_entry.h"
#include "launcher/start_refusal.h"
#include "media/spu.h"
#include "mods/launch_timing.h"
#include "mods/mod_packages.h"
#include "mods/mod_runtime_hooks.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/vsync_query.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"
#include "state/source_stateio_identity.h"

namespace fs = std::filesystem;

// Takes the program from its command line to the running guest. main_phase_a gathers options,
// game.toml, settings.toml, mods and the overlay worker into one PhaseA record; the launcher may
// then change that record, main_direct_boot settles the disc, and main_session_and_run copies the
// result into the machine's inputs. The order carries the precedence, since a later source
// overwrites the fields an earlier one filled. Phase steps return -1 to go on and a status of 0 or
// more to end the program, while the worker join and the data folder step return 0 for success.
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
  // Stays false when no game.toml was found, which lets the start continue without a disc in
  // main_direct_boot.
  bool loaded = false;
  std::string name, id;
  uint32_t entry_pc = 0;
  fs::path exe, config_path;
  bool has_disc_crc = false;
  uint32_t disc_crc = 0;
  PlayerStart player;  // memory cards, controllers and language
  // The running values and player values before settings.toml: what "Restore Defaults" restores.
  TessivaneV4::UserSettings launcher_defaults;
  PlayerStart default_player;
  LauncherGameInfoInputs launcher;  // what the launcher shows of the title
  bool overlay_cache = false;
  NativeStartupInputs native;
  bool keep_intro = false, offer_vulkan = false;
  int32_t audio_buffer_ms = 180;
  std::vector<fs::path> program_roster;  // the set's discs this program boots
  // Empty when the roster is empty; otherwise the disc a first start proposes before the player
  // has chosen one.
  std::string default_disc;              // the program roster's first disc
  // What the machine set-up takes of game.toml.
  uint32_t load_address = 0;
  std::vector<int32_t> program_discs;
  std::string disc_speed, window_title;
  uint32_t instant_max_per_frame = 0;
  std::vector<MachineWarmRoute> warm_routes;
  int debug_port = -1;
  bool bios_hle = true, fast_boot = false;
  bool toml_bios_hle = true, toml_keep_intro = false, toml_fast_boot = false;  // before the player's settings
};

// What phase A keeps of settings.toml.
struct PhaseSettings {
  bool skip_launcher = false;
  bool renderer_named = false;  // settings.toml names the renderer
  // Starts as the program's default disc and is replaced by the player's stored one, so it can be
  // set without settings.toml naming a disc.
  std::string disc_path;  // the remembered disc
  // Counts from 1, so the roster index is one less.
  int selected_disc = 1;
};

// Creates `dir` with its parents; false with the error text when that fails or it is not a folder.
bool main_create_folder(const fs::path& dir, std::string* error) {
  std::error_code ec;
  // Tested first so that a plain file in the way gets a clear text of its own instead of the
  // system's error message.
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
    *error = "not a folder";
    return false;
  }
  // The return value is not used because it is false for a folder that already exists; the error
  // code alone decides.
  fs::create_directories(dir, ec);
  if (ec) *error = ec.message();
  return !ec;
}

bool main_is_regular_file(const fs::path& p) {
  // The error_code form does not throw on a failed query, so an unreadable path simply counts as
  // no regular file.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool main_exists(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec);
}

// Joins the overlay worker; its kept exception ends the start.
int main_join_overlay_worker(uint32_t captured_seq) {
  // The worker's exception is rethrown by the join and turned into a refusal with its text.
  // Returns 0 when the join succeeds. The launcher path joins even when no worker was started, and
  // main_direct_boot may join once more, so native_startup_join has to accept both.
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
  // A relative --data-dir is taken from the program's folder, not from the working directory, so
  // the same option names the same folder wherever the program is started.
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
  // The mods folder is created here only when there is a state.toml to seed into it. A failure to
  // create it is not reported and does not end the start.
  if (main_is_regular_file(exe_dir / "mods" / "state.toml")) {
    std::error_code ec;
    fs::create_directories(dir / "mods", ec);
    seed_user_file_from_exe_dir(argv0, "mods/state.toml");
  }
  std::printf("tessivane: data directory = %s\n", dir.c_str());
  return 0;
}

// --set entries that name no settings.toml key: features of the mod packages, which are known once
// the mod session has read its catalogue.
std::vector<std::string> s_feature_overrides;

// FEATURE.KEY=VALUE, where KEY may hold a dot of its own ("resource.shader").
bool split_feature_override(const std::string& entry, std::string* feature, std::string* key, std::string* value) {
  const size_t eq = entry.find('='), dot = entry.find('.');
  // Refuses an empty feature, an empty key, and a dot that first appears in the value.
  // "fx.resource.shader=a=b" splits at the first dot and first equals sign into "fx",
  // "resource.shader" and "a=b"; "fx.=1" is refused because the key is empty. The value may be
  // empty.
  if (eq == std::string::npos || dot == 0 || dot == std::string::npos || dot + 1 >= eq) return false;
  *feature = entry.substr(0, dot);
  *key = entry.substr(dot + 1, eq - dot - 1);
  *value = entry.substr(eq + 1);
  return true;
}

void main_run_overrides(StartupOptions* o, const char* argv0) {
  TessivaneV4::set_user_settings_run_override_path(user_dir_from_argv(argv0) / "settings.toml");
  // The fullscreen option becomes an ordinary settings override, added behind the --set entries,
  // so it takes the same path as they do.
  if (o->fullscreen_override != -1)
    o->set_overrides.push_back(o->fullscreen_override ? "video.fullscreen=1" : "video.fullscreen=0");
  for (const std::string& entry : o->set_overrides) {
    std::string error, section, key, value;
    // Settings keys are tried first. A refused entry that still has the FEATURE.KEY=VALUE shape
    // cannot be judged until the mods are read, so it is kept; a misspelt settings key of that
    // shape therefore gets its warning later, from main_feature_overrides.
    if (TessivaneV4::add_user_settings_run_override(entry, &error))
      std::printf("tessivane: --set %s (this run only)\n", entry.c_str());
    else if (split_feature_override(entry, &section, &key, &value))
      s_feature_overrides.push_back(entry);
    else
      std::fprintf(stderr, "tessivane: warning: --set %s ignored: %s\n", entry.c_str(), error.c_str());
  }
}

void main_feature_overrides(bool mods_on) {
  for (const std::string& entry : s_feature_overrides) {
    // The preset text is what the warning prints when mods are off, because the short-circuit
    // below then skips the call that would fill in its own error.
    std::string error = "mods are off for this run", section, key, value;
    // The result needs no test: entries were stored only after this same split had succeeded.
    split_feature_override(entry, &section, &key, &value);
    if (mods_on && TessivaneV4::mod_runtime_add_run_override(section, key, value, &error))
      std::printf("tessivane: --set %s (this run only)\n", entry.c_str());
    else
      std::fprintf(stderr, "tessivane: warning: --set %s ignored: %s\n", entry.c_str(), error.c_str());
  }
}

// The game.toml to load, or none; -1 to go on, else the status to end with.
int main_discover_game_toml(StartupOptions* o, const char* argv0) {
  if (o->game_path) {
    // A path that is rooted, or that the search does not find, is kept as given, so the later load
    // fails on the name the player typed.
    if (!fs::path(*o->game_path).has_root_directory()) {
      const std::string found = resolve_existing_runtime_path(*o->game_path, argv0);
      if (!found.empty()) o->game_path = found;
    }
    return -1;
  }
  // With regional profiles loaded, the game.toml beside the regional executable is required.
  // Falling through to the general search could pick up a file for another program.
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
  // Only ".exe" is cut off. A name such as "game-1.2" keeps its last part and looks for
  // "game-1.2.game.toml", where stem() alone would have shortened it to "game-1".
  const std::string stem = self.extension() == ".exe" ? self.stem().string() : self.string();
  const fs::path own = exe_dir_from_argv(argv0) / (stem + ".game.toml");
  if (!stem.empty() && main_is_regular_file(own)) {
    o->game_path = own.string();
    return -1;
  }
  const std::string found = resolve_existing_runtime_path("game.toml", argv0);
  // Finding nothing is no error: game_path stays unset and the start goes on without a game.toml.
  if (!found.empty()) o->game_path = found;
  return -1;
}

// A relocated image is bound by a kind-1 digest only; anything else matches no entry.
std::string main_disc_digest(const std::string& path) {
  uint32_t kind = 0;
  uint8_t digest[32];
  if (!input_route_session_asset_digest(path.c_str(), &kind, digest) || kind != 1) return {};
  return TessivaneV4::sha256_hex(digest);
}

// A resumed state's disc relocation, asked for through the environment; false when rejected.
bool main_disc_relocation(const TessivaneV4::GameConfig& cfg, const StartupOptions& o) {
  const char* file = psx_env_string("PSX_TAS_RESUME_DISC_RELOCATION", "");
  const char* state = psx_env_string("PSX_TAS_RESUME_STATE", "");
  const char* compatible = psx_env_string("PSX_TAS_RESUME_COMPATIBLE_BUILD", "");
  char config_digest[65] = "", route_digest[65] = "";
  std::vector<fs::path> roster;
  // The chain stops at the first missing condition, so the disc path is tested before it is
  // dereferenced and both digests are filled before load compares with them. The compatibility
  // variable must be exactly "1".
  if (*file && *state && std::string(compatible) == "1" && o.disc_path &&
      source_stateio_file_sha256(cfg.config_path.c_str(), config_digest) &&
      source_stateio_route_sha256(route_digest) &&
      psx_tas_disc_relocation::load(file, config_digest, route_digest, cfg.game.discs, *o.disc_path,
                                    main_disc_digest, &roster)) {
    // The global roster is replaced after everything matched; on a rejection it keeps the discs of
    // game.toml.
    g_disc_metadata_roster = roster;
    return true;
  }
  std::fprintf(stderr, "tas-stateio: disc resource relocation rejected\n");
  return false;
}

// The game's disc set for the disc checks, and this program's own discs; false when a requested
// disc relocation is rejected.
bool main_push_discs(const TessivaneV4::GameConfig& cfg, const StartupOptions& o, PhaseGame* g) {
  g_disc_metadata_roster = cfg.game.discs;
  // Runs between setting the roster and deriving from it, so that program_roster below is built
  // from the relocated paths. A rejection makes main_game_config end with status 2.
  if (psx_env_present("PSX_TAS_RESUME_DISC_RELOCATION") && !main_disc_relocation(cfg, o)) return false;
  g_disc_serials = cfg.game.disc_serials;
  g_program_discs = cfg.game.program_discs;
  TessivaneV4::required_disc_sha256() = cfg.game.required_disc_sha256;
  TessivaneV4::required_disc_fps() = cfg.game.required_disc_fps;
  g->program_roster = TessivaneV4::disc_roster_program_subset(g_disc_metadata_roster, g_program_discs);
  if (!g_program_discs.empty())
    std::printf("tessivane: program of a %zu-disc set; this build boots %zu of them (first: set disc %d)\n",
                cfg.game.discs.size(), g->program_roster.size(), static_cast<int>(g_program_discs.front()));
  // The first of the discs this program boots, which need not be the first disc of the whole set.
  if (!g->program_roster.empty()) g->default_disc = g->program_roster.front().string();
  return true;
}

// The title's memory-card folder, controllers and language, before settings.toml.
void main_title_player_start(const TessivaneV4::GameConfig& cfg, PlayerStart* p) {
  const auto& pad = cfg.runtime_config.controller;
  p->has_memcard_dir = cfg.runtime_config.runtime.has_memcard_dir;
  p->memcard_dir = cfg.runtime_config.runtime.memcard_dir;
  p->multitap = pad.multitap;
  p->multitap_analog = pad.multitap_analog;
  p->language = cfg.runtime_config.localization.language;
  for (const auto& option : cfg.runtime_config.localization.languages) p->language_codes.push_back(option.code);
  // Both start equal but part later: p1_mode is handed to the machine as the player's mode,
  // title_mode as the mode to use when the title locks it. Without a has_ flag the PlayerStart
  // defaults remain.
  if (pad.has_pad_mode) p->p1_mode = p->title_mode = pad.p1_mode;
  if (pad.has_p1_device) p->p1_device = pad.p1_device;
  if (pad.has_deadzone) p->p1_deadzone = p->deadzone = pad.deadzone;
  p->lock_mode = pad.lock_mode;
}

// Loads game.toml and keeps what phase A needs; -1 to go on, else the status to end with.
int main_game_config(const std::string& path, const StartupOptions& o, const char* argv0, PhaseGame* g) {
  // Recorded before the load so that the path is known even when reading the file fails.
  g_active_config_path = path;
  try {
    std::error_code ec;
    // The record lives only inside this try block, so whatever later phases need is copied into
    // PhaseGame or pushed to its module before the block ends.
    const TessivaneV4::GameConfig cfg = TessivaneV4::load_game_config(TessivaneV4::host_absolute(path, ec));
    const auto& rt = cfg.runtime_config.runtime;
    g->loaded = true;
    g->name = cfg.game.name;
    g->id = cfg.game.id;
    g->entry_pc = cfg.game.entry_pc;
    g->load_address = cfg.game.load_address;
    g->program_discs = cfg.game.program_discs;
    // Values the file does not name become "", 0 or -1, which later code reads as not set.
    g->disc_speed = rt.has_disc_speed ? rt.disc_speed : "";
    g->instant_max_per_frame = rt.has_instant_max_per_frame ? rt.instant_max_per_frame : 0;
    g->window_title = rt.has_window_title ? rt.window_title : "";
    g->debug_port = rt.has_debug_port ? rt.debug_port : -1;
    for (const auto& w : rt.warm_cd_routes) g->warm_routes.push_back({w.arm_lba, w.lbas, w.instant_max_per_frame});
    g->bios_hle = rt.bios_hle;
    g->fast_boot = rt.fast_boot;
    g->exe = cfg.game.exe;
    g->config_path = cfg.config_path;
    g->has_disc_crc = cfg.game.has_disc_crc;
    g->disc_crc = cfg.game.disc_crc;
    main_title_player_start(cfg, &g->player);
    g->launcher.name = cfg.game.name;
    g->launcher.region = cfg.game.region;
    g->launcher.id = cfg.game.id;
    g->launcher.players = cfg.game.players;
    g->launcher.lock_device = cfg.runtime_config.controller.lock_device;
    for (const auto& option : cfg.runtime_config.localization.languages)
      g->launcher.language_labels.push_back(option.label);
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
    // A command that is present but empty does not count as a custom compiler command.
    n.custom_gcc = rt.has_overlay_autocompile_cmd && !rt.overlay_autocompile_cmd.empty();
    n.gcc_cmd = rt.overlay_autocompile_cmd;
    n.custom_tcc = rt.has_overlay_autocompile_cmd_tcc && !rt.overlay_autocompile_cmd_tcc.empty();
    n.tcc_cmd = rt.overlay_autocompile_cmd_tcc;
    n.game_toml = cfg.config_path.string();
    push_game_netplay(cfg);
    if (!main_push_discs(cfg, o, g)) return 2;
    push_game_runtime_notes(cfg);
    g_idle_skip_enabled = startup_idle_skip(rt.idle_skip);
    psx_idle_skip_attach_bus();
    g_idle_skip_ext = startup_idle_skip_ext(rt.idle_skip_store_counters);
    psx_idle_skip_set_store_counter_sites(rt.idle_skip_store_counter_sites.data(),
                                          static_cast<int>(rt.idle_skip_store_counter_sites.size()));
    // No build-selected idle-wait family in this build.
    startup_idle_skip_report(g_idle_skip_enabled, g_idle_skip_ext, -1, rt.idle_skip_store_counter_sites.size());
    for (const uint32_t site : cfg.load_accel.vsync_query.event_horizon_sites)
      psx_vsync_query_hle_add_event_horizon_site(site);
    for (const uint32_t site : cfg.load_accel.vsync_query.event_horizon_extra_sites)
      psx_vsync_query_hle_add_extra_event_horizon_site(site);
    push_game_video(cfg);
    push_game_guest_cycle_scale(cfg);
    push_game_pacing(cfg);
    push_game_widescreen(cfg);
    push_game_title_look(cfg);
    g->keep_intro = rt.bios_hle_keep_intro;
    // Second copies are needed because main_user_settings hands the running values out to be
    // overwritten by the player's choices. The machine receives both sets.
    g->toml_bios_hle = rt.bios_hle, g->toml_keep_intro = rt.bios_hle_keep_intro, g->toml_fast_boot = rt.fast_boot;
    g->audio_buffer_ms = cfg.runtime_config.audio.buffer_ms;
    g->offer_vulkan = cfg.runtime_config.video.offer_vulkan;
    push_game_controller(cfg);
    push_game_runtime(cfg);
    startup_overlay_region_floor(cfg.game.load_address, cfg.game.text_size, rt.has_overlay_region_floor,
                                 rt.overlay_region_floor);
  } catch (const std::exception& e) {
    // Catches what the load throws and also what the pushes above throw, so globals may already
    // hold part of this game's values. That does no harm to the flow, because status 1 ends the
    // start.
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

// Moves a settings.toml that failed to parse aside and tells the player why. An earlier copy is kept:
// the new one takes the next free numbered name.
void main_move_broken_settings(const fs::path& path, const std::string& reason) {
  std::error_code ec;
  fs::path bad = path.string() + ".bad";
  // symlink_status looks at the link itself, so a dangling link also counts as a taken name. With
  // "settings.toml.bad" and ".bad.2" present, the file becomes ".bad.3". The number is bounded, so
  // the search ends.
  for (int n = 2; fs::exists(fs::symlink_status(bad, ec)) && n < 1000; ++n)
    bad = path.string() + ".bad." + std::to_string(n);
  fs::rename(path, bad, ec);
  // The error code here is the one from the rename: the text names the old path when the move
  // failed and the new one when it worked.
  const std::string text =
      "settings.toml could not be read, so ALL settings in it were ignored this run (renderer, BIOS/disc paths, "
      "everything).\n\n" + reason + "\n\n" +
      (ec ? "The broken file was left at:\n" + path.string() : "The broken file was preserved as:\n" + bad.string()) +
      "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a fresh "
      "settings.toml will be written).";
  launcher_warning("Settings file ignored", text.c_str());
}

// The remembered disc and the selected disc of the set (no --disc given).
void main_remembered_disc(const TessivaneV4::UserSettings& us, const StartupOptions& o, const PhaseGame& g,
                          const fs::path& user, PhaseSettings* s) {
  s->disc_path = g.default_disc;
  // A disc on the command line needs no remembered one, so the default path and disc 1 stay in the
  // record.
  if (o.disc_path) return;
  if (us.has_disc_path) s->disc_path = resolve_persisted_disc_path(us.disc_path.string(), user);
  const std::vector<fs::path>& roster = g.program_roster;
  if (roster.empty()) return;
  const int size = static_cast<int>(roster.size());
  // Clamped because the set may have changed since the number was stored: 5 with a three-disc set
  // becomes 3, and 0 becomes 1.
  if (us.has_disc_selected) s->selected_disc = std::clamp(static_cast<int>(us.disc_selected), 1, size);
  if (size > 1) {
    // A stored disc number takes precedence over the stored path. Without a number, it is worked
    // out from the path instead: a path at roster index 1 makes selected_disc 2. A path outside
    // the roster leaves the number at 1.
    if (us.has_disc_selected) {
      const fs::path chosen = TessivaneV4::disc_roster_selected(roster, s->selected_disc, s->disc_path);
      if (!chosen.empty()) s->disc_path = normalize_disc_path_for_launch(chosen.string());
    } else if (const int at = TessivaneV4::disc_roster_index(roster, s->disc_path); at >= 0) {
      s->selected_disc = at + 1;
    }
  }
  // Several programs of one set can share the remembered disc, so it may name a disc this program
  // does not boot. The roster entry for the selected number replaces it.
  if (disc_belongs_to_other_program(s->disc_path)) {
    std::printf(
        "tessivane: the remembered disc belongs to another program of this set; mounting this program's own disc "
        "instead\n");
    s->selected_disc = std::clamp(s->selected_disc, 1, size);
    s->disc_path = normalize_disc_path_for_launch(roster[static_cast<size_t>(s->selected_disc - 1)].string());
  }
}

PhaseSettings main_user_settings(StartupOptions* o, PhaseGame& g, const char* argv0) {
  const fs::path user = user_dir_from_argv(argv0);
  const fs::path path = user / "settings.toml";
  g_lnch_settings_path = g_overlay_settings_path = path;
  const TessivaneV4::UserSettings us = TessivaneV4::load_user_settings(path);
  g_player_title_select_allowed = g_title_select_shortcuts != 0;
  apply_extra_player_settings(us, &g.keep_intro, &g.audio_buffer_ms);
  // A settings file that does not exist is a normal first start and is left alone; an existing
  // file that failed to parse is moved aside.
  if (us.load_failed && main_is_regular_file(path)) main_move_broken_settings(path, us.load_error);
  for (const auto& [key, value] : us.refused_values)
    std::fprintf(stderr, "tessivane: %s: %s = %s is not a value this setting takes; the default is used and the value kept\n",
                 path.c_str(), key.c_str(), value.c_str());
  // Both copies must be made after game.toml and before the two apply calls for settings and
  // player start below, otherwise "Restore Defaults" would restore the player's own values.
  g.launcher_defaults = launcher_game_defaults();
  g.default_player = g.player;
  apply_user_settings_values(us, g.offer_vulkan);
  apply_boot_choice_settings(us, &g.fast_boot, &g.bios_hle);
  PhaseSettings s;
  s.skip_launcher = us.has_launcher_skip_launcher && us.launcher_skip_launcher;
  s.renderer_named = us.has_video_renderer;
  // The command line wins over the stored BIOS. Once taken, the stored path counts as chosen too,
  // so the launcher proposes it and the session start receives it as an explicit choice.
  if (us.has_bios_path && !us.bios_path.empty() && !o->bios_chosen) {
    o->bios_path = anchor_on_exe_dir(argv0, us.bios_path).string();
    o->bios_chosen = true;
  }
  main_remembered_disc(us, *o, g, user, &s);
  apply_player_start_settings(us, argv0, &g.player);
  // Runs after the player's own values were applied, since it works on the finished player record.
  apply_controller_lock(&g.player);
  return s;
}

// The memory-card folder; -1 to go on, else the status to end with.
int main_memcard_dir(const StartupOptions& o, PhaseGame* g, const char* argv0, fs::path* folder) {
  const fs::path user = user_dir_from_argv(argv0);
  // The lowest-ranking step comes last: --memcard-dir replaces this folder, and the user folder is
  // used when neither gives one.
  if (g->player.has_memcard_dir) *folder = g->player.memcard_dir;
  if (o.memcard_dir) {
    // The cards then live in the given folder under their default names.
    g->player.card1.clear();
    g->player.card2.clear();
    const uint32_t seq = s_player_message_seq;
    fs::path dir(*o.memcard_dir);
    // Relative to the user folder, unlike --data-dir, which is relative to the program's folder.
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
    // A title without options needs no file, and nothing is armed for it.
    if (opts.empty()) return;
    std::vector<uint32_t> addrs;
    std::vector<uint8_t> sizes;
    std::vector<const char*> names;
    std::vector<int32_t> lo, hi;
    for (const TessivaneV4::GameOption& op : opts) {
      addrs.push_back(op.addr);
      sizes.push_back(static_cast<uint8_t>(op.size));
      // The pointer leads into the string held by opts, which is why the loop takes a reference: a
      // copy of the option would be gone after this pass. opts must stay unchanged until the
      // configure call.
      names.push_back(op.name.c_str());
      // Without a range the limits are those of a signed 32-bit value, so no value of that type is
      // cut.
      lo.push_back(op.has_range ? static_cast<int32_t>(op.min) : INT32_MIN);
      hi.push_back(op.has_range ? static_cast<int32_t>(op.max) : INT32_MAX);
    }
    // Kept beside the memory cards and named after the game id; an empty id gives "game.options".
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
  // A disc given as an option counts without being looked up, because main_choose_disc reports an
  // unusable one. The remembered disc must exist, as it may have been moved since the last run.
  const bool has_disc = o->disc_path || main_exists(s.disc_path);
  if ((has_disc && !o->launcher_forced) || o->launcher_skip) {
    o->launcher_skip = true;
    g_fullscreen = 1;
    std::printf("tessivane: game mode (%s): fullscreen, %s\n", reason, "no launcher");
  } else {
    std::printf("tessivane: game mode (%s): fullscreen, %s\n", reason, "launcher first (no disc set up yet)");
  }
}

// The direct boot's disc, validated against the game id; nullopt when nothing usable was found (a
// disc that failed validation leaves its wrong-disc sentence behind).
std::optional<std::string> main_choose_disc(const StartupOptions& o, const PhaseGame& g, const PhaseSettings& s,
                                            const char* argv0, std::string* given_unreadable) {
  if (o.disc_path) {
    const std::string d = normalize_disc_path_for_launch(*o.disc_path);
    if (validate_disc_for_launch(d, g.id)) return d;
    // The disc the player named is not silently replaced by a remembered one.
    if (s_wrong_disc_sentence.empty()) *given_unreadable = d;
    return std::nullopt;
  }
  if (!s.disc_path.empty()) {
    std::string d = s.disc_path;
    // A relative remembered path is searched for in the known places; when that finds nothing, the
    // path is tried as it stands.
    if (!fs::path(d).has_root_directory()) {
      const std::string found = resolve_existing_runtime_path(d, argv0);
      if (!found.empty()) d = found;
    }
    d = normalize_disc_path_for_launch(d);
    if (main_exists(d) && validate_disc_for_launch(d, g.id)) return d;
  }
  const std::string cached =
      resolve_persisted_disc_path(read_cached_path(argv0, "disc.cfg").string(), user_dir_from_argv(argv0));
  // Last choice, from disc.cfg. It needs the other-program test here because main_remembered_disc
  // applied that test to the settings path only.
  if (main_exists(cached) && !disc_belongs_to_other_program(cached) && validate_disc_for_launch(cached, g.id))
    return cached;
  return std::nullopt;
}

void main_print_disc_prompt(const std::string& game_name) {
  const std::string prompt =
      "Select " + (game_name.empty() ? std::string("the game") : game_name) +
      " disc image (.cue / .bin / .img / .iso / .car / .chd)";
  // Without a visible window the shorter text goes out, with the option to use; the longer one
  // also gives an example command line.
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
  if (g.overlay_cache) {
    TessivaneV4::HostLaunchTimingScope join(kHostLaunchOverlayJoin, nullptr, nullptr);
    // Returning here leaves the timing scope without set_ok, so the failed join is not recorded as
    // a success.
    if (main_join_overlay_worker(worker_seq)) return 1;
    join.set_ok();
  }
  // Read before the disc checks, so refuse_start receives the count from before the messages this
  // attempt may show.
  const uint32_t seq = s_player_message_seq;
  std::string unreadable;
  const std::optional<std::string> disc = main_choose_disc(*o, g, s, argv0, &unreadable);
  if (disc) {
    o->disc_path = *disc;
    return -1;
  }
  // The disc the player named could not be used and is not a wrong-game case. "missing" separates
  // a path that is not there from an image that could not be mounted, which changes both the title
  // and the recorded reason.
  if (!unreadable.empty()) {
    bool missing = false;
    const std::string text = disc_unreadable_message(unreadable, &missing);
    const char* title = missing ? "Disc Image Not Found" : "Disc Could Not Be Mounted";
    launcher_warning(title, text.c_str());
    return refuse_start(missing ? "disc_not_found" : "disc_not_mounted", title, text, seq);
  }
  main_print_disc_prompt(s_picker_game_name);
  if (!s_wrong_disc_sentence.empty())
    return refuse_start("wrong_disc", "Disc verification failed", s_wrong_disc_sentence, seq);
  // Without game.toml a missing disc is allowed: disc_path stays unset and reaches the session
  // start as an empty string.
  if (!g.loaded) return -1;
  std::fprintf(stderr, "tessivane: no disc image selected; exiting.\n");
  return refuse_start("no_disc", "No disc selected", "No disc image was selected, so the game cannot start.", seq);
}

// A PS-X EXE given where a disc goes is started through the BIOS instead of a disc boot.
bool main_is_exe(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char magic[8] = {};
  // A file shorter than eight bytes fails the read count and is not compared.
  const bool exe = std::fread(magic, 1, sizeof magic, f) == sizeof magic && std::memcmp(magic, "PS-X EXE", 8) == 0;
  std::fclose(f);
  return exe;
}

// Phases B and C once the disc is chosen: the session start, the machine and the guest run.
int main_session_and_run(const StartupOptions& o, const PhaseGame& g, const PhaseSettings& s,
                         const fs::path& memcard_folder, const std::string& exe_program, const char* argv0) {
  SessionInputs si;
  si.argv0 = argv0;
  si.bios_text = o.bios_path;
  si.bios_from_cli = o.bios_chosen;
  si.disc_path = o.disc_path.value_or("");
  si.online = o.netplay.enabled != 0;
  si.language = g.player.language;
  fs::path bios;
  std::string mount_disc;
  // session_start fills the BIOS path and the disc to mount, which can differ from the inputs; the
  // machine gets these results, not the options.
  if (const int end = session_start(si, &bios, &mount_disc); end >= 0) return end;
  MachineRunInputs m;
  m.argv0 = argv0;
  m.bios_path = bios.string();
  m.disc_path = mount_disc;
  // Normalised the same way as the chosen disc, so paths in this list can be compared with it.
  for (const fs::path& d : g.program_roster) m.discs.push_back(normalize_disc_path_for_launch(d.string()));
  m.selected_disc = s.selected_disc;
  m.memcard_dir = memcard_folder;
  m.card_files[0] = g.player.card1.string();
  m.card_files[1] = g.player.card2.string();
  m.card_enabled[0] = g.player.card1_enabled;
  m.card_enabled[1] = g.player.card2_enabled;
  m.exe_program = exe_program;
  m.game_loaded = g.loaded;
  m.game_native_code = g.overlay_cache;
  m.game_id = g.id;
  m.game_exe = g.exe.string();
  m.config_path = g.config_path.string();
  m.load_address = g.load_address;
  m.entry_pc = g.entry_pc;
  m.program_discs = g.program_discs;
  m.disc_speed = g.disc_speed;
  m.instant_max_per_frame = g.instant_max_per_frame;
  m.warm_routes = g.warm_routes;
  m.bios_hle = g.bios_hle;
  m.keep_intro = g.keep_intro;
  m.fast_boot = g.fast_boot;
  m.game_bios_hle = g.toml_bios_hle, m.game_keep_intro = g.toml_keep_intro, m.game_fast_boot = g.toml_fast_boot;
  m.expected_serial = g.id;
  m.expected_crc = g.disc_crc;
  m.has_expected_crc = g.has_disc_crc;
  // Negative values are folded into -1, the value for no port.
  m.debug_port = o.debug_port >= 0 ? o.debug_port : -1;
  m.debug_dir = o.debug_dir;
  m.window_mode_cli = o.fullscreen_override;
  // Set this late so that neither settings.toml nor the launcher can replace the command line's
  // choice.
  if (o.renderer_override >= 0) g_video_renderer = o.renderer_override;  // --renderer, this run only
  // The command line's title comes first, then the one in game.toml, then the game's name.
  if (o.window_title) m.window_title = *o.window_title;
  else if (!g.window_title.empty()) m.window_title = g.window_title;
  else m.window_title = g.name;  // empty without game.toml: the machine names the window after the disc
  m.audio_buffer_ms = psx_audio_sync_target(g.audio_buffer_ms);  // a mod's audio synchronisation target wins
  // A pointer into the caller's options, which must live as long as machine_run; they are part of
  // the PhaseA record in tessivane_main.
  m.netplay = &o.netplay;
  m.resume_game = o.resume_game;
  m.game_name = g.name;
  m.lock_mode = g.player.lock_mode;
  m.lock_device = g.launcher.lock_device;
  m.locked_mode = g.player.title_mode;
  m.p1_device = g.player.p1_device;
  m.p1_mode = g.player.p1_mode;
  m.p1_gamepad = g.player.p1_gamepad;
  m.p1_deadzone = g.player.p1_deadzone;
  return machine_run(m);
}

// What phase A leaves for the launcher decision and phases B and C.
struct PhaseA {
  StartupOptions o;
  PhaseGame game;
  PhaseSettings settings;
  fs::path memcard_folder;
  // The player message count read just before the worker starts. It is handed to refuse_start when
  // the join fails, however much later that happens.
  uint32_t worker_seq = 0;
  bool show_launcher = false;
  std::string exe_program;  // a PS-X EXE given as the disc
};

// Phase A: from entry up to the launcher decision. -1 to go on, else the status to end with.
int main_phase_a(int argc, char** argv, PhaseA* a) {
  StartupOptions& o = a->o;
  PhaseGame& game = a->game;
  PhaseSettings& settings = a->settings;
  fs::path& memcard_folder = a->memcard_folder;
  uint32_t& worker_seq = a->worker_seq;
  bool& show_launcher = a->show_launcher;
  std::string& exe_program = a->exe_program;
  const char* argv0 = argc > 0 && argv[0] ? argv[0] : "";
  psx_disc_warning_set("");
  // Answered before anything else is set up, so asking for help neither creates files nor starts a
  // worker.
  if (cli_help_requested(argc, argv)) {
    cli_print_usage(exe_file_from_argv(argv0));
    return 0;
  }
  g_main_argc = argc;
  g_main_argv = argv;
  if (const int regional = TessivaneV4::regional::startup(argc, argv); regional >= 0) return regional;

  // Static because the C library keeps using the buffers until the streams close at exit, after
  // this function has returned. Line buffering makes output appear line by line even when
  // redirected.
  static char s_stdout_buffer[8192], s_stderr_buffer[8192];
  setvbuf(stdout, s_stdout_buffer, _IOLBF, sizeof s_stdout_buffer);
  setvbuf(stderr, s_stderr_buffer, _IOLBF, sizeof s_stderr_buffer);
  std::fprintf(stderr, "tessivane: main() entered\n");
  std::fprintf(stderr, "tessivane: execution=%s identity=%s\n", kTessivaneExecution, kTessivaneIdentity);
  std::fflush(stderr);

  launcher_boot_timing_mark("host:main_enter");
  psx_host_pause_set_refuse_probe(host_pause_refuse_netplay);
  psx_register_builtin_plugins();
  if (const int audit = one_shot_audit_mod_plugins(argc, argv); audit >= 0) return audit;
  psx_game_codegen_forward_if_built(argc, argv);
  // A provisional folder: the handlers must be in place before the options are scanned, but
  // --data-dir is not known until then. The folder is set again further down.
  psx_crash_trace_set_report_dir(exe_dir_from_argv(argv0).c_str());
  psx_crash_trace_install_handlers();
  psx_crash_trace_set_soft_exit_request(host_soft_exit_request);
  bios_phase_report_install();
  launcher_boot_timing_mark("host:crash_handlers");

  // Defaults, environment, then options: each step writes over the one before, so this order makes
  // the command line the last word.
  psx_netplay_config_defaults(&o.netplay);
  psx_netplay_apply_env(&o.netplay);
  startup_scan_options(argc, argv, &o);
  if (!o.refused.empty()) {
    std::fprintf(stderr, "tessivane: %s\n", o.refused.c_str());
    return 2;
  }
  // Headless runs have nobody to use the launcher, so it is skipped as well.
  if (psx_env_enabled("PSX_HEADLESS")) g_headless = 1, o.launcher_skip = true;
  // Has to come before the lines below that ask for the user folder, because the report folder,
  // the settings path and the seeded files depend on it.
  if (o.data_dir && main_data_dir(*o.data_dir, argv0)) return 1;
  // The run report goes with the player's other files, never into the folder the program was started from.
  psx_crash_trace_set_report_dir(user_dir_from_argv(argv0).c_str());
  // A folder that keeps nothing is said once here, in the launcher and on the game's screen, instead of
  // each save failing on its own; what is already there stays as it is.
  g_data_folder_problem = data_folder_problem(user_dir_from_argv(argv0));
  if (!g_data_folder_problem.empty()) std::printf("tessivane: %s\n", g_data_folder_problem.c_str());
  main_run_overrides(&o, argv0);
  // A provisional answer for errors raised before settings.toml is read. The skip_launcher setting
  // is still unknown and passed as false; the value is computed again once it is known.
  s_start_interactive = start_is_interactive(o.launcher_forced, o.launcher_skip, false);
  if (psx_env_enabled("PSX_HIDDEN_WINDOW")) g_hidden_window = 1;
  s_start_interactive = start_is_interactive(o.launcher_forced, o.launcher_skip, false);
  // The regional selection fills in for a missing --disc, and from here on it is treated like a
  // disc given on the command line.
  if (!o.disc_path) {
    const std::string regional_disc = TessivaneV4::regional::selected_disc();
    if (!regional_disc.empty()) o.disc_path = regional_disc;
  }

  if (const int end = main_discover_game_toml(&o, argv0); end >= 0) return end;
  if (o.game_path)
    if (const int end = main_game_config(*o.game_path, o, argv0, &game); end >= 0) return end;
  if (!game.name.empty()) s_picker_game_name = game.name;

  // After game.toml, because the player's values overwrite the title's and the disc choice needs
  // the program roster.
  settings = main_user_settings(&o, game, argv0);
  s_start_interactive = start_is_interactive(o.launcher_forced, o.launcher_skip, settings.skip_launcher);
  if (const int end = main_memcard_dir(o, &game, argv0, &memcard_folder); end >= 0) return end;
  if (game.loaded) main_game_options(game, memcard_folder);

  std::string mod_error;
  mod_host_setters_install();  // what plug-ins ask of the host, before any of them activates
  const bool mods_on = TessivaneV4::mod_runtime_initialize(exe_dir_from_argv(argv0) / "mods", game.id,
                                                           game.entry_pc, game.exe, &mod_error);
  // The kept --set entries can be matched now that the mod session has read its packages. With
  // mods off, each gets its warning here.
  main_feature_overrides(mods_on);
  if (!mods_on) {
    // The game still starts, without mods; the file that stopped them is named and left as it is.
    const std::string text = "Mods are off for this run: a file they need could not be read.\n\n" + mod_error +
                             "\n\nThe file was kept as it is. Fix or remove it to use mods again.";
    launcher_warning("Mods unavailable", text.c_str());
  }

  launcher_boot_timing_mark("host:pre_overlay_worker");
  // Must be read before the worker starts, so that messages arriving while it runs come after this
  // count.
  worker_seq = s_player_message_seq;
  if (game.overlay_cache) native_startup_start(game.native);

  if (o.launcher_disc_check) {
    // The check ends the program, so the worker is joined first and its failure is still reported.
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
  // Comes after the game mode step so that an explicit fullscreen or windowed option overrides
  // what that step set.
  if (o.fullscreen_override != -1) g_fullscreen = o.fullscreen_override;
  // These are the values in force after game.toml, settings.toml and the command line, so the
  // in-game settings show what this run really uses.
  PlayerSettingsStart shown;
  shown.keep_intro = game.keep_intro;
  shown.audio_buffer_ms = game.audio_buffer_ms;
  shown.fast_boot = game.fast_boot;
  shown.bios_hle = game.bios_hle;
  shown.memcard_dir = memcard_folder.string();
  player_settings_show_start_values(shown);
  player_settings_load(user_dir_from_argv(argv0) / "settings.toml");

  // A forced launcher beats the environment variable, the skip option and the setting; any one of
  // those three is enough to suppress an unforced one.
  show_launcher = o.launcher_forced || (!psx_env_present("PSX_NO_LAUNCHER") && !o.launcher_skip &&
                                                   !settings.skip_launcher);
  if (o.disc_path && main_is_exe(*o.disc_path)) {
    exe_program = *o.disc_path;
    // The option is emptied because the file is no disc. main_choose_disc then looks for the
    // remembered disc, while the program itself travels in exe_program.
    o.disc_path.reset();
  }
  return -1;
}

// The launcher hand-off's inputs from what phase A found.
LauncherHandoffInputs main_launcher_inputs(PhaseA& a, const char* argv0) {
  const StartupOptions& o = a.o;
  PhaseGame& game = a.game;
  const PhaseSettings& settings = a.settings;
  LauncherHandoffInputs li;
  li.argv0 = argv0;
  li.title = o.window_title.value_or((game.name.empty() ? std::string("PSX") : game.name) + " - Launcher");
  li.disc_proposal = o.disc_path.value_or(settings.disc_path);
  li.disc_given = o.disc_path.has_value();
  // A path that was not chosen by option or setting is left out, so the launcher does not present
  // a built-in default as the player's choice.
  li.bios_proposal = o.bios_chosen ? o.bios_path : "";
  li.cards[0] = game.player.card1.string();
  li.cards[1] = game.player.card2.string();
  li.card_enabled[0] = game.player.card1_enabled;
  li.card_enabled[1] = game.player.card2_enabled;
  li.selected_disc = settings.selected_disc;
  li.disc_count = static_cast<int>(game.program_roster.size());
  // These pointers lead into the PhaseA record, which must outlive the returned inputs.
  li.player = &game.player;
  li.defaults = &game.launcher_defaults;
  li.default_player = &game.default_player;
  li.memcard_dir = a.memcard_folder.string();
  li.skip_launcher = settings.skip_launcher;
  li.renderer_named = settings.renderer_named;
  li.vulkan_offered = vulkan_offered(game.offer_vulkan);
  li.memcard_dir_from_cli = o.memcard_dir.has_value();
  li.resume_game = o.resume_game;
  li.keep_intro = game.keep_intro, li.fast_boot = game.fast_boot, li.bios_hle = game.bios_hle;
  li.audio_buffer_ms = game.audio_buffer_ms;
  li.has_disc_crc = game.has_disc_crc, li.disc_crc = game.disc_crc;
  li.game = game.launcher;
  li.game.argv0 = argv0;
  // True for a title whose entry address is known from game.toml; without one the address stays 0.
  li.game.wide_profile = game.entry_pc != 0;
  li.game.vulkan_offered = li.vulkan_offered;
  li.game.config_ini = (user_dir_from_argv(argv0) / "config.ini").string();
  li.game.keybinds_ini = (user_dir_from_argv(argv0) / "keybinds.ini").string();
  for (const fs::path& d : game.program_roster) li.game.discs.push_back(normalize_disc_path_for_launch(d.string()));
  return li;
}

}  // namespace

int tessivane_main(int argc, char** argv) {
  const char* argv0 = argc > 0 && argv[0] ? argv[0] : "";
  PhaseA a;
  if (const int end = main_phase_a(argc, argv, &a); end >= 0) return end;
  // References, not copies: the launcher's results written below must reach the direct boot and
  // the session start.
  StartupOptions& o = a.o;
  PhaseGame& game = a.game;
  PhaseSettings& settings = a.settings;
  fs::path& memcard_folder = a.memcard_folder;
  const uint32_t worker_seq = a.worker_seq;
  if (a.show_launcher) {
    // The launcher opens only after the worker is joined.
    if (main_join_overlay_worker(worker_seq)) return 1;
    const LauncherHandoffInputs li = main_launcher_inputs(a, argv0);
    LauncherHandoffResult handoff;
    if (const int end = launcher_handoff(li, &handoff); end >= 0) return end;
    // When the launcher returns without a played result and without an end status, the values of
    // phase A stay in force and the start continues with them.
    if (handoff.played) {
      if (!handoff.disc_out.empty()) o.disc_path = handoff.disc_out;
      o.bios_path = handoff.bios_text;
      o.bios_chosen = true;
      game.player = handoff.player;
      // Must follow the line above, since that assignment replaces the whole player record,
      // including this field.
      game.player.p1_gamepad = handoff.p1_device_id;
      game.keep_intro = handoff.keep_intro, game.fast_boot = handoff.fast_boot, game.bios_hle = handoff.bios_hle;
      game.audio_buffer_ms = handoff.audio_buffer_ms;
      if (!handoff.memcard_dir.empty()) memcard_folder = handoff.memcard_dir;
      // A value of 0 or less means no selection, and the number from settings.toml is kept.
      if (handoff.selected_disc > 0) settings.selected_disc = handoff.selected_disc;
    }
  }
  // Also runs after the launcher, so a disc picked there passes the same validation as one from
  // the command line.
  if (const int end = main_direct_boot(&o, game, settings, argv0, worker_seq); end >= 0) return end;
  return main_session_and_run(o, game, settings, memcard_folder, a.exe_program, argv0);
}

// Does the same preparation as tessivane_main up to the point where the launcher would open, then
// hands its inputs to the caller. Returns -1 with li filled; with another status li is untouched.
// Meant for one call a run, because the static record keeps the values of an earlier call.
int tessivane_launcher_inputs(int argc, char** argv, LauncherHandoffInputs* li) {
  // The inputs point into it for the rest of the run.
  static PhaseA a;
  const char* argv0 = argc > 0 && argv[0] ? argv[0] : "";
  if (const int end = main_phase_a(argc, argv, &a); end >= 0) return end;
  if (main_join_overlay_worker(a.worker_seq)) return 1;
  *li = main_launcher_inputs(a, argv0);
  return -1;
}
