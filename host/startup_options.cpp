#include "host/startup_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/debug_options.h"
#include "host/frame_log.h"
#include "host/start_refusal.h"

std::string g_replay_cli_path, g_replay_cli_verdict;
int g_replay_cli_fast = 0;

namespace {

bool options_entry_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

int options_decimal(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

}  // namespace

std::string startup_join_path_value(int argc, char** argv, int* i) {
  std::string candidate = argv[*i + 1], taken = candidate;
  int taken_end = *i + 1;
  for (int j = *i + 1;;) {
    if (options_entry_exists(candidate)) {
      taken = candidate;
      taken_end = j;
    }
    if (j + 1 >= argc || std::strncmp(argv[j + 1], "--", 2) == 0) break;
    candidate += " ";
    candidate += argv[++j];
  }
  *i = taken_end;
  return taken;
}

void startup_scan_options(int argc, char** argv, StartupOptions* o) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const bool has_value = i + 1 < argc;
    const auto is = [a](const char* name) { return std::strcmp(a, name) == 0; };
    const auto value = [&]() -> const char* { return argv[++i]; };
    if (is("--replay") && has_value) g_replay_cli_path = value();
    else if (is("--replay-verdict") && has_value) g_replay_cli_verdict = value();
    else if (is("--replay-fast")) g_replay_cli_fast = 1;
    else if (is("--bios") && has_value) o->bios_path = startup_join_path_value(argc, argv, &i), o->bios_chosen = true;
    else if (is("--game") && has_value) o->game_path = startup_join_path_value(argc, argv, &i);
    else if (is("--disc") && has_value) o->disc_path = startup_join_path_value(argc, argv, &i);
    else if (is("--debug-port") && has_value) {
      if (!host_debug_port_parse(value(), &o->debug_port, &o->refused)) o->debug_port = -1;
    } else if (is("--debug-dir") && has_value) o->debug_dir = startup_join_path_value(argc, argv, &i);
    else if (is("--memcard-dir") && has_value) o->memcard_dir = startup_join_path_value(argc, argv, &i);
    else if (is("--data-dir") && has_value) o->data_dir = startup_join_path_value(argc, argv, &i);
    else if (is("--frame-log") && has_value) {
      const std::string path = startup_join_path_value(argc, argv, &i);
      if (!host_frame_log_open(path.c_str())) std::fprintf(stderr, "tessivane: cannot write the frame log %s\n", path.c_str());
    } else if (is("--set") && has_value) o->set_overrides.push_back(value());
    else if (is("--fullscreen")) o->fullscreen_override = 1;
    else if (is("--windowed")) o->fullscreen_override = 0;
    else if (is("--renderer") && has_value) {
      const std::string name = value();
      if (name == "software") o->renderer_override = 0;
      else if (name == "opengl") o->renderer_override = 1;
      else if (name == "vulkan") o->renderer_override = 2;
    } else if (is("--window-title") && has_value) o->window_title = value();
    else if (is("--launcher-disc-check")) o->launcher_disc_check = true;
    else if (is("--launcher")) {
      o->launcher_forced = true;
      setenv("KESH_LAUNCHER_PREGAME", "1", 1);
    } else if (is("--no-launcher")) o->launcher_skip = true;
    else if (is("--resume-game")) o->resume_game = true;
    else if (is("--game-mode")) o->game_mode = 1;
    else if (is("--no-game-mode")) o->game_mode = 0;
    else if (is("--headless-opengl")) g_headless = g_headless_opengl = 1, o->launcher_skip = true;
    else if (is("--netplay-query") && has_value) ++i, o->launcher_forced = true;
    else if (is("--headless")) g_headless = 1, o->launcher_skip = true;
    else if (is("--hidden-window")) g_hidden_window = 1, o->launcher_skip = true;
    else if (is("--netplay")) o->netplay.enabled = 1;
    else if (is("--net-slot") && has_value) o->netplay.local_slot = options_decimal(value()), o->netplay.enabled = 1;
    else if (is("--net-input-player") && has_value)
      o->netplay.input_player = options_decimal(value()), o->netplay.enabled = 1;
    else if (is("--net-bind") && has_value)
      std::snprintf(o->netplay.bind, sizeof o->netplay.bind, "%s", value()), o->netplay.enabled = 1;
    else if (is("--net-peer") && has_value)
      std::snprintf(o->netplay.peer, sizeof o->netplay.peer, "%s", value()), o->netplay.enabled = 1;
    else if (is("--net-delay") && has_value) o->netplay.delay = options_decimal(value()), o->netplay.enabled = 1;
    else if (is("--net-session-id") && has_value)
      o->netplay.session_id = static_cast<uint32_t>(std::strtoul(value(), nullptr, 10)), o->netplay.enabled = 1;
    else if (a[0] == '-') continue;
    else if (!o->bios_chosen) o->bios_path = a, o->bios_chosen = true;
    else std::fprintf(stderr, "tessivane: ignoring unexpected positional argument after BIOS selection: %s\n", a);
  }
}
