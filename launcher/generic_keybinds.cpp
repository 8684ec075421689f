/*
 * Maps players' buttons to SDL scancodes, stored as key names in an ini file, and turns live
 * keyboard state into a button mask. The table is filled with defaults on first use by any entry
 * point that touches it. Init picks the file path and either writes the table to a new file or
 * reads an existing file over the table, without going back to defaults first. Saving builds the
 * whole file again from the table, so init should come before save if the file is to sit beside
 * the given path.
 */
#include "launcher/generic_keybinds.h"

#include <SDL3/SDL_keyboard.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_ini.h"

namespace {

const char* const s_buttons[kKeshKeybindButtons] = {"a",  "b",    "x",    "y",     "l",  "r",  "start", "select",
                                                    "up", "down", "left", "right", "l2", "r2", "l3",    "r3"};
constexpr int32_t kDefaultRow[kKeshKeybindButtons] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

int32_t s_default_binds[8][kKeshKeybindButtons];
int32_t s_binds[8][kKeshKeybindButtons];
bool s_ready = false;
std::string s_path;
// One bit for each of players 3 to 8 whose section the file named, so that saving keeps the
// section even when it has no key bound.
unsigned s_extra_named = 0;

void ready() {
  if (s_ready) return;
  // Players 3 to 8 start with nothing bound, so resetting one of them clears its row.
  std::memset(s_default_binds, 0, sizeof s_default_binds);
  std::memcpy(s_default_binds[0], kDefaultRow, sizeof kDefaultRow);
  std::memcpy(s_default_binds[1], kDefaultRow, sizeof kDefaultRow);
  std::memcpy(s_binds, s_default_binds, sizeof s_binds);
  s_ready = true;
}

int row(int player) { return player >= 2 && player <= 8 ? player - 1 : 0; }

}  // namespace

int32_t kesh_keybinds_scancode(const std::string& value) {
  if (value.empty()) return 0;
  const SDL_Scancode sc = SDL_GetScancodeFromName(value.c_str());
  if (sc != SDL_SCANCODE_UNKNOWN) return sc;
  // The cut cannot cause a false match, since the words below are all far shorter than 31
  // characters.
  std::string low = value.substr(0, 31);
  for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const struct {
    const char* word;
    int32_t code;
  } kWords[] = {{"enter", 40},     {"return", 40},    {"tab", 43},   {"space", 44},     {"lshift", 225},
                {"rshift", 229},   {"lctrl", 224},    {"rctrl", 228}, {"backslash", 49}, {"escape", 41},
                {"esc", 41},       {"backspace", 42}};
  for (const auto& w : kWords)
    if (low == w.word) return w.code;
  return 0;
}

namespace {

// The section's player row, or -1 for a name that selects nothing.
int section_row(const std::string& name) {
  // The match is exact and case-sensitive, so "Player1" gives -1 and the keys below it are skipped
  // until the next header. "player5" sets bit 2 and gives row 4.
  if (name == "player1") return 0;
  if (name == "player2") return 1;
  if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '3' && name[6] <= '8') {
    s_extra_named |= 1u << (name[6] - '3');
    return name[6] - '1';
  }
  return -1;
}

void load() {
  std::FILE* f = std::fopen(s_path.c_str(), "rb");
  if (!f) return;
  int current = -1;
  char buf[256];
  while (launcher_files::ini_next_line(f, buf, sizeof buf)) {
    const std::string line = launcher_files::ini_trim(buf);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // A header without "]" takes the rest of the line as its name.
      current = section_row(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      continue;
    }
    const size_t eq = line.find('=');
    if (current < 0 || eq == std::string::npos) continue;
    std::string key = launcher_files::ini_trim(line.substr(0, eq));
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A listed button with an unknown key name becomes unbound; a button the file leaves out keeps
    // its value in the table.
    for (int b = 0; b < kKeshKeybindButtons; ++b)
      if (key == s_buttons[b]) s_binds[current][b] = kesh_keybinds_scancode(launcher_files::ini_trim(line.substr(eq + 1)));
  }
  std::fclose(f);
  std::printf("[Keybinds] Loaded %s\n", s_path.c_str());
}

// Writes the binds as they are now, which are the defaults only if nothing has changed them. The
// text does not start from the old file, so comments and unknown keys added there are lost.
void write_defaults() {
  std::string text =
      "# Controller Keybinds\n"
      "# Edit values to customize. Restart the game to apply.\n"
      "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
      "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
      "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
      "#\n"
      "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
      "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
      "#\n"
      "# Both players default to the same keys. Only a player whose Input\n"
      "# source is Keyboard reads them, so this is not a conflict unless you\n"
      "# put BOTH players on the keyboard -- rebind one if you do.\n"
      "\n";
  char line[128];
  for (int p = 0; p < 8; ++p) {
    bool bound = false;
    for (int b = 0; b < kKeshKeybindButtons; ++b) bound |= s_binds[p][b] != 0;
    if (p >= 2 && !(s_extra_named & (1u << (p - 2))) && !bound) continue;
    text += "[player" + std::to_string(p + 1) + "]\n";
    for (int b = 0; b < kKeshKeybindButtons; ++b) {
      // A code for which SDL has no name is written as None.
      const char* name = s_binds[p][b] ? SDL_GetScancodeName(static_cast<SDL_Scancode>(s_binds[p][b])) : nullptr;
      std::snprintf(line, sizeof line, "%-7s = %s\n", s_buttons[b], name && *name ? name : "None");
      text += line;
    }
    text += "\n";
  }
  if (launcher_files::publish_text(s_path.c_str(), text, "[Keybinds] ")) std::printf("[Keybinds] Wrote %s\n", s_path.c_str());
}

}  // namespace

void kesh_keybinds_init(const char* path) {
  ready();
  s_path = "keybinds.ini";
  if (path) {
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    // The later of the two separators ends the folder, so mixed paths work: "roms/snes\game.sfc"
    // gives "roms/snes\keybinds.ini". Without a separator, or with a folder part over 498
    // characters, the working folder is used.
    const char* sep = slash && (!back || slash > back) ? slash : back;
    if (sep && static_cast<size_t>(sep - path + 1) + 12 <= 510) s_path = std::string(path, sep + 1) + "keybinds.ini";
  }
  s_extra_named = 0;
  struct stat st{};
  if (::stat(s_path.c_str(), &st) != 0)
    write_defaults();
  else
    load();
}

// Points at the live table, so later changes show through it. Rows count from 0 here, while the
// other calls number players from 1.
const int32_t (*kesh_keybinds_get())[kKeshKeybindButtons] {
  ready();
  return s_binds;
}

int kesh_keybinds_button_count() { return kKeshKeybindButtons; }

const char* kesh_keybinds_button_name(int button) {
  return button >= 0 && button < kKeshKeybindButtons ? s_buttons[button] : "?";
}

int32_t kesh_keybinds_get_button(int player, int button) {
  ready();
  return button >= 0 && button < kKeshKeybindButtons ? s_binds[row(player)][button] : 0;
}

void kesh_keybinds_set_button(int player, int button, int32_t code) {
  ready();
  if (button >= 0 && button < kKeshKeybindButtons) s_binds[row(player)][button] = code;
}

void kesh_keybinds_reset_player(int player) {
  ready();
  std::memcpy(s_binds[row(player)], s_default_binds[row(player)], sizeof s_binds[0]);
}

void kesh_keybinds_save() {
  ready();
  // Covers a save before init, when no path has been chosen yet.
  if (s_path.empty()) s_path = "keybinds.ini";
  write_defaults();
}

uint32_t kesh_keybinds_read_player(const bool* state, int player) {
  if (!state) return 0;
  ready();
  // Table order a, b, x, y, l, r, start, select, up, down, left, right to the SNES bits.
  static const int kBit[12] = {3, 11, 2, 10, 1, 0, 8, 9, 7, 6, 5, 4};
  uint32_t mask = 0;
  for (int b = 0; b < 12; ++b) {
    const int32_t code = s_binds[row(player)][b];
    // Codes set by a caller are stored unchecked, so the range is tested here before one indexes
    // the state array. Start held alone is table index 6, bit 8, and gives 256.
    if (code > 0 && code < SDL_SCANCODE_COUNT && state[code]) mask |= 1u << kBit[b];
  }
  return mask;
}
