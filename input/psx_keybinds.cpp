/*
 * Maps keyboard and mouse codes to pad buttons, stick directions and GunCon inputs for five
 * players. Static tables hold the binds; they start with defaults, are replaced from keybinds.ini
 * by the init call, and are written back as a whole by save. Queries take a key-state array and
 * pass through one held test, which also applies and lifts per-player suppression. A session row,
 * when active, stands in for a player's saved binds without touching them.
 */
#include "input/psx_keybinds.h"

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_mouse.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "common/atomic_file.h"

namespace {

// The row index is the input number used throughout. Rows 0 to 3 are the d-pad, 0 to 15 the pad
// bits and 16 to 23 the stick directions; the d-pad test, the pad word and kAxisRows depend on
// that order.
struct KeybindRow {
  const char* name;
  const char* label;
  uint16_t bit;  // 0 for the stick rows
  int code;      // default primary
};

// SDL scan codes of the defaults: arrows 82 81 80 79, letters from 4 (A), Return 40, Right Shift 229.
constexpr KeybindRow kRows[kKeybindButtons] = {
    {"up", "Up", 0x0010, 82},          {"down", "Down", 0x0040, 81},
    {"left", "Left", 0x0080, 80},      {"right", "Right", 0x0020, 79},
    {"cross", "Cross (X)", 0x4000, 27}, {"circle", "Circle (O)", 0x2000, 22},
    {"square", "Square", 0x8000, 29},  {"triangle", "Triangle", 0x1000, 4},
    {"l1", "L1", 0x0400, 20},          {"r1", "R1", 0x0800, 26},
    {"l2", "L2", 0x0100, 8},           {"r2", "R2", 0x0200, 21},
    {"l3", "L3 (stick)", 0x0002, 23},  {"r3", "R3 (stick)", 0x0004, 28},
    {"start", "Start", 0x0008, 40},    {"select", "Select", 0x0001, 229},
    {"ls_up", "L-Stick Up", 0, 82},    {"ls_down", "L-Stick Down", 0, 81},
    {"ls_left", "L-Stick Left", 0, 80}, {"ls_right", "L-Stick Right", 0, 79},
    {"rs_up", "R-Stick Up", 0, 0},     {"rs_down", "R-Stick Down", 0, 0},
    {"rs_left", "R-Stick Left", 0, 0}, {"rs_right", "R-Stick Right", 0, 0},
};

// Name in the [guncon] section with its default primary and alternate codes. The position is the
// index callers pass.
struct GunconRow {
  const char* name;
  int code, alt;
};
constexpr GunconRow kGuncon[kKeybindGunconInputs] = {
    {"trigger", 513, 0}, {"a", 515, 4}, {"b", 514, 7}, {"no_light", 516, 0}, {"offscreen_shot", 26, 0}};

// Indexed by player - 1, while the public functions number players from 1.
int s_primary[kKeybindPlayers][kKeybindButtons];
int s_alt[kKeybindPlayers][kKeybindButtons];
// Stands in for both the primary and the alternate row while the player's active flag is set. The
// file text is built without it, so session binds are not saved.
int s_session[kKeybindPlayers][kKeybindButtons];
bool s_session_active[kKeybindPlayers];
int s_guncon[kKeybindGunconInputs][2];
// Indexed by the code itself, hence 518 entries for codes up to 517.
bool s_suppressed[kKeybindPlayers][518];
std::string s_path;
uint32_t (*s_mouse_probe)() = nullptr;

void keybinds_default_row(int* row) {
  for (int i = 0; i < kKeybindButtons; ++i) row[i] = kRows[i].code;
}

void keybinds_default_guncon() {
  for (int i = 0; i < kKeybindGunconInputs; ++i) {
    s_guncon[i][0] = kGuncon[i].code;
    s_guncon[i][1] = kGuncon[i].alt;
  }
}

// Tables hold the defaults from program start.
struct KeybindsInit {
  // s_alt needs no filling, as static storage starts at zero and 0 means unbound.
  KeybindsInit() {
    for (auto& row : s_primary) keybinds_default_row(row);
    keybinds_default_guncon();
  }
} s_init;

bool keybinds_player_ok(int player) { return player >= 1 && player <= kKeybindPlayers; }
// 512 is left out because code - 512 is the SDL button number, and those start at 1.
bool keybinds_code_ok(int code) { return (code >= 1 && code <= 511) || (code >= 513 && code <= 517); }

uint32_t keybinds_mouse_buttons() {
  if (s_mouse_probe) return s_mouse_probe();
  return SDL_GetMouseState(nullptr, nullptr);
}

// The one place where a code is tested. Callers must have checked keys and player. It also changes
// state: a suppressed control reads as not held until a test finds it up, which lifts the
// suppression, so the press after that counts.
bool keybinds_held(const uint8_t* keys, int player, int code) {
  if (!keybinds_code_ok(code)) return false;
  // A mouse code becomes a button mask: 515 is button 3, and its mask is 4.
  const bool pressed = code <= 511 ? keys[code] != 0 : (keybinds_mouse_buttons() & SDL_BUTTON_MASK(code - 512)) != 0;
  bool& suppressed = s_suppressed[player - 1][code];
  if (suppressed) {
    if (!pressed) suppressed = false;  // the next press counts again
    return false;
  }
  return pressed;
}

bool keybinds_input_held(const uint8_t* keys, int player, int index) {
  const int p = player - 1;
  if (s_session_active[p]) return keybinds_held(keys, player, s_session[p][index]);
  // When the primary is held the alternate is not tested, so a suppression on the alternate is not
  // lifted in that pass.
  return keybinds_held(keys, player, s_primary[p][index]) || keybinds_held(keys, player, s_alt[p][index]);
}

std::string keybinds_trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string keybinds_lower(std::string s) {
  // The cast matters for bytes above 0x7F: tolower is undefined for negative values other than
  // EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The names written to the file. 515 gives "Mouse3", which psx_keybinds_code_from_name turns back
// into 515; a scan code for which SDL has no name is written as "None".
std::string keybinds_code_name(int code) {
  if (code == 0) return "None";
  if (code >= 513 && code <= 517) return "Mouse" + std::to_string(code - 512);
  const char* name = code > 0 && code < 512 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : "";
  return name && *name ? name : "None";
}

// Sets both codes of the named input, so a line without a comma clears the alternate. A name that
// is not recognised gives 0 and unbinds, and an unknown key matches no row and is ignored.
void keybinds_apply_line(int section, const std::string& key, const std::string& value) {
  // "X, Mouse1" gives primary 27 and alternate 513. Without a comma, find returns npos and substr
  // takes the whole value.
  const size_t comma = value.find(',');
  const int primary = psx_keybinds_code_from_name(keybinds_trim(value.substr(0, comma)).c_str());
  const int alt = comma == std::string::npos ? 0 : psx_keybinds_code_from_name(keybinds_trim(value.substr(comma + 1)).c_str());
  if (section == 0) {
    for (int i = 0; i < kKeybindGunconInputs; ++i)
      if (key == kGuncon[i].name) s_guncon[i][0] = primary, s_guncon[i][1] = alt;
    return;
  }
  for (int i = 0; i < kKeybindButtons; ++i)
    if (key == kRows[i].name) s_primary[section - 1][i] = primary, s_alt[section - 1][i] = alt;
}

// Parses straight into the live tables, so the caller has to keep copies to restore on failure.
// Inputs the file does not mention keep the value they had, except the GunCon ones, which go back
// to defaults first.
bool keybinds_load(FILE* f) {
  keybinds_default_guncon();
  int section = -1;  // -1 none, 0 guncon, 1..5 player
  char buf[512];
  while (std::fgets(buf, sizeof buf, f)) {
    std::string line(buf);
    if (line.size() > 255) line.resize(255);
    line = keybinds_trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      const std::string name = line.substr(1, line.size() - 2);
      // Reset before the name is checked, so lines under an unknown header are skipped instead of
      // landing in the section before it.
      section = -1;
      if (name == "guncon") section = 0;
      if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '1' && name[6] <= '5') section = name[6] - '0';
      continue;
    }
    const size_t eq = line.find('=');
    // Also drops binds that stand before the first known section.
    if (eq == std::string::npos || section < 0) continue;
    keybinds_apply_line(section, keybinds_lower(keybinds_trim(line.substr(0, eq))), keybinds_trim(line.substr(eq + 1)));
  }
  // fgets returns null both at the end and on a read error; ferror tells them apart.
  if (std::ferror(f)) return false;
  // A player left without a single primary code gets the default primaries back, even if the file
  // unbound them all. The alternates stay as read.
  for (auto& row : s_primary) {
    bool any = false;
    for (int code : row) any = any || code != 0;
    if (!any) keybinds_default_row(row);
  }
  return true;
}

constexpr const char* kHeader[16] = {
    "# Tessivane Keyboard Keybinds (keyboard -> DualShock).",
    "# Edit this file and restart, or rebind live in the launcher's controls page.",
    "# Keys use SDL key names: letters, digits, F1-F12, Up, Down, Left, Right, Return, Tab, Space,",
    "# Left Shift, Right Shift, Left Ctrl, Right Ctrl, Backspace, Escape, Backslash; None = unbound.",
    "# Mouse buttons: Mouse1 (left), Mouse2 (middle), Mouse3 (right), Mouse4/Mouse5 (side);",
    "# the aliases LMB, MMB and RMB also work.",
    "# Each input takes an optional second binding after a comma, and both assert the input:",
    "#   cross = X, Mouse1",
    "#",
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,",
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left and right analog-stick",
    "# directions, driven from the keyboard in analog pad modes.",
    "#",
    "# Every player slot defaults to the same keyboard map and can be rebound per slot, for",
    "# several keyboards at once (route a port to \"Keyboard\").",
    "#",
};

// Builds the whole file. The section and input names must stay in step with what keybinds_load
// compares against, or saved binds would be skipped on the next start.
std::string keybinds_text() {
  std::string out;
  char line[256];
  for (const char* h : kHeader) out += std::string(h) + "\n";
  out += "\n";
  for (int p = 0; p < kKeybindPlayers; ++p) {
    std::snprintf(line, sizeof line, "player%d", p + 1);
    out += "[" + std::string(line) + "]\n";
    for (int i = 0; i < kKeybindButtons; ++i) {
      const std::string a = keybinds_code_name(s_primary[p][i]), b = keybinds_code_name(s_alt[p][i]);
      // The comma is written only when there is an alternate. The padding after the name is
      // trimmed again on loading.
      if (s_alt[p][i]) std::snprintf(line, sizeof line, "%-9s = %s, %s\n", kRows[i].name, a.c_str(), b.c_str());
      else std::snprintf(line, sizeof line, "%-9s = %s\n", kRows[i].name, a.c_str());
      out += line;
    }
    out += "\n";
  }
  out += "[guncon]\n";
  out += "# Used by a player whose device is \"guncon\"; the mouse pointer aims.\n";
  out += "# a and b are the gun's side buttons: A on the left side, B on the right.\n";
  out += "# no_light held: the gun sees no light, as when aiming off-screen to reload.\n";
  out += "# offscreen_shot held: no light and trigger together.\n";
  for (int i = 0; i < kKeybindGunconInputs; ++i) {
    const std::string a = keybinds_code_name(s_guncon[i][0]), b = keybinds_code_name(s_guncon[i][1]);
    if (s_guncon[i][1]) std::snprintf(line, sizeof line, "%-14s = %s, %s\n", kGuncon[i].name, a.c_str(), b.c_str());
    else std::snprintf(line, sizeof line, "%-14s = %s\n", kGuncon[i].name, a.c_str());
    out += line;
  }
  out += "\n";
  return out;
}

}  // namespace

int psx_keybinds_code_from_name(const char* text) {
  if (!text || !*text) return 0;
  // SDL's own names come first, so the aliases below serve only for spellings SDL does not know.
  const SDL_Scancode sc = SDL_GetScancodeFromName(text);
  if (sc != SDL_SCANCODE_UNKNOWN) return static_cast<int>(sc);
  // Lower case makes the alias and mouse tests ignore case; text beyond 31 characters is cut.
  std::string t = keybinds_lower(std::string(text).substr(0, 31));
  struct Alias {
    const char* name;
    int code;
  };
  static constexpr Alias kAliases[] = {
      {"enter", 40},      {"return", 40},        {"tab", 43},          {"space", 44},       {"lshift", 225},
      {"rshift", 229},    {"lctrl", 224},        {"rctrl", 228},       {"lalt", 226},       {"ralt", 230},
      {"backslash", 49},  {"escape", 41},        {"esc", 41},          {"backspace", 42},   {"none", 0},
      {"lmb", 513},       {"mouse left", 513},   {"mmb", 514},         {"mouse middle", 514}, {"rmb", 515},
      {"mouse right", 515}, {"mouse x1", 516},   {"mouse x2", 517},
  };
  for (const Alias& a : kAliases)
    if (t == a.name) return a.code;
  // "Mouse2" gives 512 + 2 = 514.
  if (t.size() == 6 && t.compare(0, 5, "mouse") == 0 && t[5] >= '1' && t[5] <= '5') return 512 + (t[5] - '0');
  return 0;
}

void psx_keybinds_init(const char* anchor) {
  std::string folder;
  if (anchor && *anchor) {
    const std::string a(anchor);
    struct stat st {};
    if (a.back() == '/' || a.back() == '\\') folder = a;
    else if (::stat(anchor, &st) == 0 && S_ISDIR(st.st_mode)) folder = a + "/";
    else {
      // "saves/a.bin" gives the folder "saves/". A bare "a.bin" has no separator and leaves the
      // folder empty, which means the working directory.
      const size_t sep = a.find_last_of("/\\");
      if (sep != std::string::npos) folder = a.substr(0, sep + 1);
    }
  }
  s_path = folder + "keybinds.ini";
  if (s_path.size() > 1023) s_path.resize(1023);
  struct stat st {};
  // Absence is decided by stat and not by a failed open, so a file that exists but cannot be
  // opened is not replaced by the tables.
  if (::stat(s_path.c_str(), &st) != 0) {
    psx_keybinds_save();  // first start: publish the defaults
    return;
  }
  FILE* f = std::fopen(s_path.c_str(), "r");
  int primary[kKeybindPlayers][kKeybindButtons], alt[kKeybindPlayers][kKeybindButtons], guncon[kKeybindGunconInputs][2];
  // keybinds_load changes the tables as it reads, so they are copied first.
  std::memcpy(primary, s_primary, sizeof primary);
  std::memcpy(alt, s_alt, sizeof alt);
  std::memcpy(guncon, s_guncon, sizeof guncon);
  if (!f || !keybinds_load(f)) {
    std::memcpy(s_primary, primary, sizeof primary);  // nothing half-read stays in force
    std::memcpy(s_alt, alt, sizeof alt);
    std::memcpy(s_guncon, guncon, sizeof guncon);
    // Exists but unreadable: keep the tables, never overwrite the user's file.
    std::fprintf(stderr, "tessivane input: cannot read %s; keeping the keyboard binds in memory\n", s_path.c_str());
    if (f) std::fclose(f);
    return;
  }
  std::fclose(f);
  std::printf("[Keybinds] Loaded %s\n", s_path.c_str());
}

void psx_keybinds_save() {
  // Lets a save before psx_keybinds_init work, with the file in the working directory.
  if (s_path.empty()) s_path = "keybinds.ini";
  const std::string text = keybinds_text();
  // A failed write returns before the log line; the tables in memory are unaffected.
  if (!psx::atomic_write_file(s_path, text.data(), text.size())) return;
  std::printf("[Keybinds] Wrote %s\n", s_path.c_str());
}

// The pointer belongs to s_path and holds until the path is next changed by init or save.
const char* psx_keybinds_path() { return s_path.c_str(); }
// Hands out the live primary table and not a copy, so later changes show through the pointer.
const int (*psx_keybinds_get())[kKeybindButtons] { return s_primary; }
int psx_keybinds_button_count() { return kKeybindButtons; }
const char* psx_keybinds_button_name(int index) { return index >= 0 && index < kKeybindButtons ? kRows[index].name : "?"; }
const char* psx_keybinds_button_label(int index) {
  return index >= 0 && index < kKeybindButtons ? kRows[index].label : "?";
}

int psx_keybinds_get_button(int player, int index) {
  if (!keybinds_player_ok(player) || index < 0 || index >= kKeybindButtons) return 0;
  return s_primary[player - 1][index];
}

int psx_keybinds_get_button_alt(int player, int index) {
  if (index < 0 || index >= kKeybindButtons) return 0;
  // An invalid player reads player 1's alternates, whereas the primary getter returns 0 for one.
  return s_alt[keybinds_player_ok(player) ? player - 1 : 0][index];
}

void psx_keybinds_set_button(int player, int index, int code) {
  if (!keybinds_player_ok(player) || index < 0 || index >= kKeybindButtons) return;
  const int p = player - 1;
  // Within one player a newly bound code is taken away from its other inputs. By default 82 sits
  // on both up and ls_up, so binding it to cross clears both. 0 skips the sweep, since many inputs
  // may be unbound at once.
  if (code != 0)
    for (int i = 0; i < kKeybindButtons; ++i) {
      if (i != index && s_primary[p][i] == code) s_primary[p][i] = 0;
      // Has no exception for index: the input's own alternate is cleared too, so it does not carry
      // the same code twice.
      if (s_alt[p][i] == code) s_alt[p][i] = 0;
    }
  s_primary[p][index] = code;
}

void psx_keybinds_set_button_alt(int player, int index, int code) {
  if (index < 0 || index >= kKeybindButtons) return;
  // An invalid player writes to player 1's row, without the duplicate sweep below.
  if (!keybinds_player_ok(player)) {
    s_alt[0][index] = code;
    return;
  }
  const int p = player - 1;
  if (code != 0)
    for (int i = 0; i < kKeybindButtons; ++i) {
      // Covers the input's own primary as well, so giving it the same code as alternate moves the
      // code over and leaves the primary unbound.
      if (s_primary[p][i] == code) s_primary[p][i] = 0;
      if (i != index && s_alt[p][i] == code) s_alt[p][i] = 0;
    }
  s_alt[p][index] = code;
}

// Changes memory only; the file follows at the next save. Session and GunCon binds are left as
// they are.
void psx_keybinds_reset_player(int player) {
  if (!keybinds_player_ok(player)) return;
  keybinds_default_row(s_primary[player - 1]);
  for (int& c : s_alt[player - 1]) c = 0;
}

uint32_t psx_keybinds_pad_word(const uint8_t* keys, int player) {
  // Starts with nothing held and clears bits. Up and cross together give 0xFFFFBFEF; the upper 16
  // bits stay set.
  uint32_t word = 0xFFFFFFFFu;
  if (!keys || !keybinds_player_ok(player)) return word;
  for (int i = 0; i < 16; ++i)
    if (keybinds_input_held(keys, player, i)) word &= ~static_cast<uint32_t>(kRows[i].bit);
  return word;
}

void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t* out) {
  if (!keys || !out || !keybinds_player_ok(player)) return;
  // Per byte: the rows of its negative then positive direction; the later held one wins.
  static constexpr int kAxisRows[4][2] = {{18, 19}, {16, 17}, {22, 23}, {20, 21}};
  // The bytes are left X, left Y, right X, right Y. Left and up give 0, right and down 255. The
  // caller fills in the centre values first, because an axis with no key held is not written.
  for (int b = 0; b < 4; ++b) {
    if (keybinds_input_held(keys, player, kAxisRows[b][0])) out[b] = 0;
    if (keybinds_input_held(keys, player, kAxisRows[b][1])) out[b] = 255;
  }
}

int psx_keybinds_dpad_active(const uint8_t* keys, int player) {
  if (!keys || !keybinds_player_ok(player)) return 0;
  for (int i = 0; i < 4; ++i)
    if (keybinds_input_held(keys, player, i)) return 1;
  return 0;
}

int psx_keybinds_guncon_held(const uint8_t* keys, int index) {
  if (!keys || index < 0 || index >= kKeybindGunconInputs) return 0;
  // GunCon binds belong to no player slot and use player 1's suppression set.
  return keybinds_held(keys, 1, s_guncon[index][0]) || keybinds_held(keys, 1, s_guncon[index][1]);
}

int psx_keybinds_guncon_get(int index, int alternate) {
  if (index < 0 || index >= kKeybindGunconInputs) return 0;
  return s_guncon[index][alternate ? 1 : 0];
}

const char* psx_keybinds_guncon_name(int index) {
  return index >= 0 && index < kKeybindGunconInputs ? kGuncon[index].name : "?";
}

// The mark stays until a held test finds the control up or psx_keybinds_release_control removes
// it.
void psx_keybinds_suppress_control(int player, int code) {
  if (keybinds_player_ok(player) && code >= 1 && code <= 517) s_suppressed[player - 1][code] = true;
}
void psx_keybinds_release_control(int player, int code) {
  if (keybinds_player_ok(player) && code >= 1 && code <= 517) s_suppressed[player - 1][code] = false;
}
int psx_keybinds_control_suppressed(int player, int code) {
  return keybinds_player_ok(player) && code >= 1 && code <= 517 && s_suppressed[player - 1][code];
}

void psx_keybinds_host_keys(const uint8_t* source, uint8_t* destination) {
  if (!destination) return;
  if (!source) {
    std::memset(destination, 0, 512);
    return;
  }
  // The two buffers must not overlap, and both must have 512 bytes.
  std::memcpy(destination, source, 512);
  // Only reads the marks; lifting them is left to the held tests. Mouse codes have no byte in this
  // array.
  for (int code = 1; code < 512; ++code)
    if (s_suppressed[0][code]) destination[code] = 0;
}

int psx_keybinds_set_session_player(int player, const int* codes) {
  if (!keybinds_player_ok(player) || !codes) return 0;
  // Reads 24 ints from codes. They are not checked here, as the held test treats any code out of
  // range as not held.
  std::memcpy(s_session[player - 1], codes, sizeof s_session[0]);
  s_session_active[player - 1] = true;
  return 1;
}

void psx_keybinds_clear_session_players() {
  // The stored codes remain but are ignored, and the primary and alternate tables apply again.
  for (bool& a : s_session_active) a = false;
}

void psx_keybinds_set_mouse_probe(uint32_t (*probe)()) { s_mouse_probe = probe; }
