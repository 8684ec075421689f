/*
 * Keeps one in-memory table of NES bindings and mirrors it to an ini file. Getters load the table
 * through ensure on first use; setters change memory first, then write just the touched keys. A
 * load lays the file over built-in defaults, so keys absent from the file keep usable values. Once
 * the table is loaded, the path argument only selects where writes go; kesh_nes_binds_init must be
 * called again to read another file.
 */
#include "launcher/nes_binds.h"

#include <SDL3/SDL_keyboard.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/generic_keybinds.h"
#include "launcher/launcher_ini.h"

namespace {

// The position here is the button index used by s_nes_binds and both default tables. Spellings
// must stay lowercase, since the loader lowercases a key before comparing.
const char* const kNesKbKeyName[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const char* const kNesCameraKeyName[12] = {"look_up",  "look_down", "look_left",      "look_right",
                                           "roll_left", "roll_right", "zoom_in",        "zoom_out",
                                           "sprite_smaller", "sprite_larger", "reset", "toggle"};
constexpr uint32_t kNesCameraDefaults[12] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};
constexpr uint32_t kNesDefaultsP1[8] = {82, 81, 80, 79, 29, 27, 40, 49};
constexpr uint32_t kNesDefaultsP2[8] = {26, 22, 4, 7, 14, 15, 49, 229};
// The template lists a player's buttons in the runtime's order.
constexpr int kRunnerOrder[8] = {4, 5, 7, 6, 0, 1, 2, 3};

// Indexed by player, then button; 0 means unbound. Rows 2 and 3 stay 0 until the file or a setter
// fills them.
uint32_t s_nes_binds[4][8];
uint32_t s_nes_camera_binds[12];
// Marks the actions the last load found in the file, so init can add just the missing ones.
bool s_nes_camera_seen[12];
int s_nes_zapper_mouse = 1, s_nes_zapper_crosshair = 1;
bool s_nes_binds_init = false;

const char* file_of(const char* path) { return path && *path ? path : "keybinds.ini"; }

// Code 0 and codes SDL has no name for both become None, so a written line has a value after the
// equals sign.
std::string key_name(uint32_t code) {
  const char* name = code ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : nullptr;
  return name && *name ? name : "None";
}

void default_player(int p) {
  for (int b = 0; b < 8; ++b) s_nes_binds[p][b] = p == 0 ? kNesDefaultsP1[b] : p == 1 ? kNesDefaultsP2[b] : 0;
}

// Cut to 15 characters and matched without case: Yes gives true, while on or an empty value gives
// false.
bool truthy(std::string v) {
  v = v.substr(0, 15);
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return v == "true" || v == "1" || v == "yes";
}

// Reads the file over the store; false when it cannot be opened.
bool nes_kb_load_ini(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  enum { kNone, kPlayer, kZapper, kCamera } section = kNone;
  int player = 0;
  char buf[256];
  while (launcher_files::ini_next_line(f, buf, sizeof buf)) {
    const std::string line = launcher_files::ini_trim(buf);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // For [player2], close is 8, so name takes the 7 characters from index 1 and player becomes
      // 1. Without a closing bracket the rest of the line is the name.
      const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      // Cleared before matching, so lines under an unknown section such as [gamepad1] are skipped
      // instead of landing in the previous one. Section names are case-sensitive, unlike keys.
      section = kNone;
      if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '1' && name[6] <= '4') {
        section = kPlayer;
        player = name[6] - '1';
      } else if (name == "zapper") {
        section = kZapper;
      } else if (name == "camera") {
        section = kCamera;
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || section == kNone) continue;
    std::string key = launcher_files::ini_trim(line.substr(0, eq));
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string value = launcher_files::ini_trim(line.substr(eq + 1));
    if (section == kPlayer) {
      for (int b = 0; b < 8; ++b)
        if (key == kNesKbKeyName[b]) s_nes_binds[player][b] = static_cast<uint32_t>(kesh_keybinds_scancode(value));
    } else if (section == kZapper) {
      if (key == "mouse") s_nes_zapper_mouse = truthy(value);
      if (key == "crosshair") s_nes_zapper_crosshair = truthy(value);
    } else {
      for (int a = 0; a < 12; ++a)
        if (key == kNesCameraKeyName[a]) {
          s_nes_camera_binds[a] = static_cast<uint32_t>(kesh_keybinds_scancode(value));
          // Set whatever the value parses to: a line that is present counts as seen even when it
          // unbinds the action.
          s_nes_camera_seen[a] = true;
        }
    }
  }
  std::fclose(f);
  return true;
}

// Writes the whole file from the current table, so init must fill in the defaults first.
void write_template(const char* path) {
  std::string t =
      "# NES Controller Keybinds\n"
      "# Edit key names to customize. Use SDL key names.\n"
      "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
      "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
      "\n";
  for (int p = 0; p < 2; ++p) {
    t += "[player" + std::to_string(p + 1) + "]\n";
    // kRunnerOrder yields a, b, select, start, up, down, left, right. The loader matches by name,
    // so line order does not matter to it.
    for (const int b : kRunnerOrder) t += std::string(kNesKbKeyName[b]) + " = " + key_name(s_nes_binds[p][b]) + "\n";
    t += "\n";
  }
  t += "[zapper]\n"
       "# Mouse as the Zapper light gun (default on for Zapper games):\n"
       "# left click = trigger, mouse position = aim.  Set false to disable.\n"
       "mouse = " + std::string(s_nes_zapper_mouse ? "true" : "false") + "\n"
       "# Show a crosshair at the aim point (and hide the OS cursor).\n"
       "crosshair = " + std::string(s_nes_zapper_crosshair ? "true" : "false") + "\n\n";
  t += "[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
  for (int a = 0; a < 12; ++a) t += std::string(kNesCameraKeyName[a]) + " = " + key_name(s_nes_camera_binds[a]) + "\n";
  t += "\n"
       "# Gamepad bindings (SDL game-controller button names).\n"
       "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
       "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
       "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
       "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
       "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
       "\n";
  // Fixed text for the runtime: the loader above skips these sections, and nothing in s_nes_binds
  // backs them.
  for (int n = 1; n <= 2; ++n)
    t += "[gamepad" + std::to_string(n) +
         "]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
         "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
  launcher_files::publish_text(path, t, "[NES binds] ");
}

void ensure(const char* path) {
  if (!s_nes_binds_init) kesh_nes_binds_init(path);
}

void write_key(const char* path, const char* section, const char* key, uint32_t code) {
  launcher_ini_kv_write(file_of(path), section, key, key_name(code).c_str());
}

}  // namespace

// Rebuilds the table from scratch: defaults go in first, then the file over them. Reversing that
// order would wipe what was read.
void kesh_nes_binds_init(const char* path) {
  s_nes_zapper_mouse = s_nes_zapper_crosshair = 1;
  for (int p = 0; p < 4; ++p) default_player(p);
  std::memcpy(s_nes_camera_binds, kNesCameraDefaults, sizeof s_nes_camera_binds);
  std::memset(s_nes_camera_seen, 0, sizeof s_nes_camera_seen);
  if (nes_kb_load_ini(file_of(path))) {
    // Camera keys missing from an existing file are added with their defaults; a file without any
    // camera line causes twelve writes. Missing player keys get their defaults in memory only.
    for (int a = 0; a < 12; ++a)
      if (!s_nes_camera_seen[a]) write_key(path, "camera", kNesCameraKeyName[a], s_nes_camera_binds[a]);
  } else {
    write_template(file_of(path));
  }
  s_nes_binds_init = true;
}

// Out-of-range indexes return 0, the same answer as an unbound button, and do not trigger a load.
uint32_t kesh_nes_binds_get(const char* path, int player, int button) {
  if (player < 0 || player > 3 || button < 0 || button > 7) return 0;
  ensure(path);
  return s_nes_binds[player][button];
}

void kesh_nes_binds_set(const char* path, int player, int button, uint32_t scancode) {
  if (player < 0 || player > 3 || button < 0 || button > 7) return;
  ensure(path);
  s_nes_binds[player][button] = scancode;
  write_key(path, ("player" + std::to_string(player + 1)).c_str(), kNesKbKeyName[button], scancode);
}

// Players 1 and 2 return to their built-in keys, players 3 and 4 to unbound; all eight keys are
// then written one by one.
void kesh_nes_binds_reset(const char* path, int player) {
  if (player < 0 || player > 3) return;
  ensure(path);
  default_player(player);
  const std::string section = "player" + std::to_string(player + 1);
  for (int b = 0; b < 8; ++b) write_key(path, section.c_str(), kNesKbKeyName[b], s_nes_binds[player][b]);
}

// Either output pointer may be null when the caller wants just one flag.
void kesh_nes_zapper_get(const char* path, int* mouse, int* crosshair) {
  ensure(path);
  if (mouse) *mouse = s_nes_zapper_mouse ? 1 : 0;
  if (crosshair) *crosshair = s_nes_zapper_crosshair ? 1 : 0;
}

// Replaces both flags at once, so no earlier load is needed; a caller changing one must pass the
// current value of the other.
void kesh_nes_zapper_set(const char* path, int mouse, int crosshair) {
  s_nes_zapper_mouse = mouse ? 1 : 0;
  s_nes_zapper_crosshair = crosshair ? 1 : 0;
  launcher_ini_kv_write(file_of(path), "zapper", "mouse", mouse ? "true" : "false");
  launcher_ini_kv_write(file_of(path), "zapper", "crosshair", crosshair ? "true" : "false");
}

uint32_t kesh_nes_camera_bind_get(const char* path, int action) {
  ensure(path);
  return action >= 0 && action < 12 ? s_nes_camera_binds[action] : 0;
}

void kesh_nes_camera_bind_set(const char* path, int action, uint32_t scancode) {
  ensure(path);
  if (action < 0 || action >= 12) return;
  s_nes_camera_binds[action] = scancode;
  write_key(path, "camera", kNesCameraKeyName[action], scancode);
}

// Restores memory in one copy, then writes all twelve keys so the file follows it.
void kesh_nes_camera_bind_reset(const char* path) {
  ensure(path);
  std::memcpy(s_nes_camera_binds, kNesCameraDefaults, sizeof s_nes_camera_binds);
  for (int a = 0; a < 12; ++a) write_key(path, "camera", kNesCameraKeyName[a], s_nes_camera_binds[a]);
}
