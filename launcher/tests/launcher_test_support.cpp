/*
 * Supplies the launcher tests with made-up input: game descriptions, files, memory-card bytes and
 * virtual gamepads. The game descriptions hold pointers into static tables, so a returned copy
 * stays valid after the call. LauncherScratch changes the working folder and the program folder of
 * the whole process. Its destructor clears the program folder instead of bringing back an earlier
 * one, so only one scratch object should be alive at a time.
 */
#include "launcher/tests/launcher_test_support.h"

#include <SDL3/SDL.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "launcher/launcher_sidecars.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;

TvChildEnv launcher_test_window_env(std::vector<std::pair<std::string, std::string>> extra, const std::string& script) {
  TvChildEnv env{{{"LNG_SCRIPT", script}, {"LNG_TEST_HIDDEN", "1"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}},
                 {"LNG_SMOKE_FRAMES", "LNG_FORCE_SCALE", "LNG_NAV_ALWAYS", "LNG_SETTINGS_ACTIONS_TRACE",
                  "KESH_NETPLAY_LAUNCH", "PSX_LOAD_SLOT", "PSX_LOAD_STATE", "PSX_REPLAY_FILE"}};
  for (auto& e : extra) env.set.push_back(std::move(e));
  return env;
}

KeshLauncherCGameInfo launcher_test_ps1_info() {
  static const char* const kRenderers[] = {"Software", "OpenGL (Recommended)"};
  static const char* const kLanguages[] = {"English", "Deutsch"};
  KeshLauncherCGameInfo g{};
  g.title = "Test Game";
  g.region = "NTSC-U";
  g.platform_name = "PLAYSTATION";
  g.platform_code = "psx";
  g.media_word = "Disc";
  g.max_players = 2;
  g.offers_input_sources = 1;
  g.offers_analog = 1;
  g.offers_video_settings = 1;
  g.offers_renderer_choice = 1;
  g.offers_internal_resolution = 1;
  g.offers_fmv_filter = 1;
  g.offers_vsync = 1;
  g.offers_vrr = 1;
  g.offers_rewind = 1;
  g.offers_deadzone = 1;
  g.offers_mouse = 1;
  g.offers_gyro = 1;
  g.offers_frame_interpolation = 1;
  g.offers_record_replay = 1;
  g.view_modes = 7;
  g.renderer_labels = kRenderers;
  g.renderer_count = 2;
  g.languages = kLanguages;
  g.language_count = 2;
  g.memcard_slots = 2;
  return g;
}

KeshLauncherCGameInfo launcher_test_ps1_shortcut_info() {
  static const char* const kLabels[4] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
  static const int32_t kKeys[4] = {65, 64, 43, 66};
  static const int32_t kPads[4] = {0, 0, 0, 0};
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.offers_host_shortcuts = 1;
  g.host_shortcut_labels = kLabels;
  g.host_shortcut_count = 4;
  g.host_shortcut_key_defaults = kKeys;
  g.host_shortcut_pad_defaults = kPads;
  return g;
}

std::string launcher_test_write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // path is returned. Binary mode keeps line ends as given.
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

std::string launcher_test_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

LauncherScratch::LauncherScratch() {
  fs::create_directories(program());
  fs::create_directories(work());
  // The old folder must be read before the switch, or the destructor would have nowhere to go back
  // to.
  old_cwd_ = fs::current_path();
  fs::current_path(work());
  // Kept in a member so that the pointer handed on stays valid while the object lives.
  program_ = program().string() + "/";
  lm_set_program_folder_for_tests(program_.c_str());
}

LauncherScratch::~LauncherScratch() {
  lm_set_program_folder_for_tests(nullptr);
  std::error_code ec;
  // Runs before dir_ is destroyed, so the process has already left the scratch folder by then. The
  // error code keeps a failure from throwing out of the destructor.
  fs::current_path(old_cwd_, ec);
}

std::string launcher_test_card(const std::vector<LauncherTestSave>& saves, size_t header) {
  std::string c(131072, '\0');
  c[0] = 'M';
  c[1] = 'C';
  for (const LauncherTestSave& s : saves) {
    // The slot picks both a 128-byte directory frame and an 8,192-byte block: slot 1 has its frame
    // at 128 and its block at 8192. Slot 0 would overwrite the card's header.
    char* e = &c[128 * s.slot];
    e[0] = 0x51;
    std::memcpy(e + 10, s.name, std::strlen(s.name));
    char* b = &c[8192 * s.slot];
    if (s.sc) {
      b[0] = 'S';
      b[1] = 'C';
      b[2] = 0x11;
    }
    b[96 + 2] = static_cast<char>(s.red);
    // Each byte holds two 4-bit pixels with the left one in the low half, so 0x10 is colour 0
    // followed by colour 1.
    for (int i = 0; i < 128; ++i) b[128 + i] = 0x10;
  }
  return std::string(header, 'H') + c;
}

uint32_t launcher_test_attach_pad(const char* name, bool gyro) {
  static const SDL_VirtualJoystickSensorDesc kGyro{SDL_SENSOR_GYRO, 0.0f};
  SDL_VirtualJoystickDesc d;
  SDL_INIT_INTERFACE(&d);
  d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  d.naxes = SDL_GAMEPAD_AXIS_COUNT;
  d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  // One bit for each button, from bit 0 up to the count less one.
  d.button_mask = (1u << SDL_GAMEPAD_BUTTON_COUNT) - 1;
  d.axis_mask = (1u << SDL_GAMEPAD_AXIS_COUNT) - 1;
  d.name = name;
  if (gyro) {
    d.nsensors = 1;
    d.sensors = &kGyro;
  }
  return SDL_AttachVirtualJoystick(&d);
}
