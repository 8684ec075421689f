/*
 * Keeps each player's keys in two live tables, a primary and an alternate code per button, and
 * moves them to and from ini text. Operations on the tables go through ensure, which loads them
 * once; a change then edits the tables and rewrites the whole keybinds file from them, carrying
 * over the sections that are not player sections. Profiles go through the same parser, which can
 * only fill the live tables, so reading a profile borrows those tables and puts them back
 * afterwards.
 */
#include "launcher/psx_binds.h"

#include <SDL3/SDL_keyboard.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_ini.h"

// The position in this list is the button number, shared by the tables, the defaults and the
// ranges in ps1_only, so moving an entry changes what all three mean. Names must stay lower case
// because the parser lower-cases a key before comparing.
const char* const kPsxKbKeyName[kPsxKbButtons] = {
    "up", "down", "left", "right", "triangle", "circle", "cross", "square", "l1", "l2", "r1", "r2",
    "l3", "r3", "start", "select", "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
// Entries 16 to 19 (ls_*) repeat the codes 82, 81, 80, 79 of the four directions, so by default
// one key drives both; the rs_* entries start unbound. One code on several buttons is therefore
// normal.
const int kPsxDefaults[kPsxKbButtons] = {82, 81, 80, 79, 4, 22, 27, 29, 20, 8, 26, 21,
                                        23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0};
const char* const kMouseNames[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};

namespace {

int s_psx_binds[kPsxKbPlayers][kPsxKbButtons];
int s_psx_binds_alt[kPsxKbPlayers][kPsxKbButtons];
int s_psx_binds_init = 0;
// Bit p is set when the last parsed text had a header for player p + 1. It is read only straight
// after a parse, so a profile read need not restore it.
unsigned s_psx_kb_seen_players = 0;

bool in_range(int player, int button) {
  // The cast turns a negative index into a huge value (-1 becomes 4294967295 with 32-bit int), so
  // one comparison checks both ends.
  return static_cast<unsigned>(player) < kPsxKbPlayers && static_cast<unsigned>(button) < kPsxKbButtons;
}

void defaults_player(int p) {
  std::memcpy(s_psx_binds[p], kPsxDefaults, sizeof kPsxDefaults);
  std::memset(s_psx_binds_alt[p], 0, sizeof s_psx_binds_alt[p]);
}

void defaults_all() {
  for (int p = 0; p < kPsxKbPlayers; ++p) defaults_player(p);
}

// The fourteen keys the generic keyboard layout does not have: a file naming none of them is no PS1
// keybinds file.
bool ps1_only(int button) { return (button >= 4 && button <= 8) || button == 10 || button >= 16; }

// The file's lines, a leading byte-order mark dropped.
template <typename Fn>
void for_each_line(const std::string& text, Fn fn) {
  size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  // A last line without a newline is still passed on, and a final newline adds no empty line. A
  // carriage return stays part of the line.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    fn(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// Reads player sections into the live tables; the number of matched PS1-only key lines.
int psx_kb_load_ini(const std::string& text) {
  // The tables are not cleared here: a key the text leaves out keeps the code it already had, so
  // callers fill in the defaults first.
  s_psx_kb_seen_players = 0;
  int player = -1, count = 0;
  for_each_line(text, [&](std::string line) {
    if (line.size() > 255) line.resize(255);
    line = launcher_files::ini_trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      // Cleared before the name is judged, so keys under a foreign section are skipped instead of
      // landing in the previous player's row.
      player = -1;
      if (name.size() > 6 && name.compare(0, 6, "player") == 0) {
        int n = 0;
        bool digits = true;
        for (size_t i = 6; i < name.size() && digits; ++i) {
          digits = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
          // Stops growing once n reaches 100, so a long run of digits cannot overflow:
          // "player12345" ends at 123 and fails the range check below.
          if (digits && n < 100) n = n * 10 + (name[i] - '0');
        }
        if (digits && n >= 1 && n <= kPsxKbPlayers) {
          player = n - 1;
          s_psx_kb_seen_players |= 1u << player;
        }
      }
      return;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || player < 0) return;
    std::string key = launcher_files::ini_trim(line.substr(0, eq));
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int button = -1;
    for (int b = 0; b < kPsxKbButtons && button < 0; ++b)
      if (key == kPsxKbKeyName[b]) button = b;
    if (button < 0) return;
    const std::string value = launcher_files::ini_trim(line.substr(eq + 1));
    const size_t comma = value.find(',');
    // For "cross = X, Mouse1" the primary becomes 27 and the alternate 513. A name nobody knows
    // gives 0, which unbinds the slot, and a line without a comma also clears the alternate.
    s_psx_binds[player][button] = psx_kb_name_to_code(launcher_files::ini_trim(value.substr(0, comma)).c_str());
    s_psx_binds_alt[player][button] =
        comma == std::string::npos ? 0 : psx_kb_name_to_code(launcher_files::ini_trim(value.substr(comma + 1)).c_str());
    // Counts lines, not bound keys: "cross = None" counts too, so a file with everything unbound
    // is still recognised.
    if (ps1_only(button)) ++count;
  });
  return count;
}

std::string psx_kb_write_player_keys(int p) {
  std::string out;
  char line[160];
  for (int b = 0; b < kPsxKbButtons; ++b) {
    // The alternate is written only when set. A button with just an alternate keeps its place in
    // the pair as "None, X", which the parser reads back as 0 and 27.
    if (s_psx_binds_alt[p][b])
      std::snprintf(line, sizeof line, "%-9s = %s, %s\n", kPsxKbKeyName[b], psx_kb_code_name(s_psx_binds[p][b]),
                    psx_kb_code_name(s_psx_binds_alt[p][b]));
    else
      std::snprintf(line, sizeof line, "%-9s = %s\n", kPsxKbKeyName[b], psx_kb_code_name(s_psx_binds[p][b]));
    out += line;
  }
  return out;
}

// Every section that is not a player section, verbatim and in file order.
std::string psx_kb_other_sections(const std::string& text) {
  std::string kept;
  bool keep = false;
  for_each_line(text, [&](const std::string& line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Until the first header keep is false, so the comment block at the top is dropped;
    // psx_kb_write_ini puts a fresh one there, and keeping the old would add a copy with every
    // save.
    if (i < line.size() && line[i] == '[') keep = line.compare(i + 1, 6, "player") != 0;
    if (keep) kept += line + "\n";
  });
  return kept;
}

void psx_kb_write_ini(const char* path) {
  std::string old;
  // Read before anything is published, because the other sections have to be carried into the new
  // text. If this fails the change lives only in the tables.
  if (launcher_files::read_text(path, &old) == launcher_files::ReadState::kUnreadable) {
    std::fprintf(stderr, "[Keybinds] %s cannot be read; left unchanged\n", path);
    return;
  }
  std::string out =
      "# Tessivane Keyboard Keybinds (keyboard -> DualShock).\n"
      "# Written by kesh's launcher (psx_keybinds-compatible format);\n"
      "# also read/regenerated by the game's own runtime. Edit values and\n"
      "# restart, or rebind live in the launcher's Controls page.\n"
      "# Use SDL key names, or \"None\" to leave an input unbound.\n"
      "\n";
  for (int p = 0; p < kPsxKbPlayers; ++p) {
    out += "[player" + std::to_string(p + 1) + "]\n" + psx_kb_write_player_keys(p) + "\n";
  }
  out += psx_kb_other_sections(old);
  launcher_files::publish_text(path, out, "[Keybinds] ");
}

void ensure(const char* path) {
  // The flag does not record which path was loaded: a later call with another path keeps the
  // tables in memory and uses that path only for writing.
  if (!s_psx_binds_init) kesh_psx_binds_init(path);
}

// A profile's row for `player`: that player's section, else player 1's; false when none.
bool psx_kb_read_profile_row(const char* profile_path, int player, int* row, int* alt) {
  std::string text;
  if (launcher_files::read_text(profile_path, &text) != launcher_files::ReadState::kRead) return false;
  int save[kPsxKbPlayers][kPsxKbButtons], save_alt[kPsxKbPlayers][kPsxKbButtons];
  // The parser writes to the live tables, so they are set aside here and must be restored on every
  // way out below. Starting from the defaults means a key the profile omits gets its default, not
  // the player's current key.
  std::memcpy(save, s_psx_binds, sizeof save);
  std::memcpy(save_alt, s_psx_binds_alt, sizeof save_alt);
  defaults_all();
  const int count = psx_kb_load_ini(text);
  int from = -1;
  // With only a [player1] section, a request for player index 2 finds bit 2 clear and bit 0 set,
  // and takes row 0. The shift needs player in 0..4, which the callers check.
  if (s_psx_kb_seen_players & (1u << player)) from = player;
  else if (s_psx_kb_seen_players & 1u) from = 0;
  const bool ok = count > 0 && from >= 0;
  if (ok) {
    std::memcpy(row, s_psx_binds[from], sizeof s_psx_binds[from]);
    std::memcpy(alt, s_psx_binds_alt[from], sizeof s_psx_binds_alt[from]);
  }
  std::memcpy(s_psx_binds, save, sizeof save);
  std::memcpy(s_psx_binds_alt, save_alt, sizeof save_alt);
  return ok;
}

}  // namespace

const char* psx_kb_code_name(int code) {
  if (code >= 513 && code <= 517) return kMouseNames[code - 513];
  if (code <= 0 || code > 512) return "None";
  const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  // SDL gives an empty string for a scancode without a name; that too is written as "None".
  return name && *name ? name : "None";
}

int psx_kb_name_to_code(const char* name) {
  if (!name || !*name) return 0;
  // SDL's own names come first; the table below adds short forms such as "lshift" and the mouse
  // names. Zero means unknown here, so "none" falls through to the table and ends at 0 as well.
  const int sc = static_cast<int>(SDL_GetScancodeFromName(name));
  if (sc != 0) return sc;
  char low[32];
  size_t n = 0;
  // Cutting at 31 characters cannot cause a false match, since the longest fallback name has nine.
  for (; name[n] && n < 31; ++n) low[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n])));
  low[n] = 0;
  static constexpr struct {
    const char* name;
    int code;
  } kFallback[] = {{"enter", 40},   {"return", 40},    {"tab", 43},    {"space", 44},  {"lshift", 225},
                   {"rshift", 229}, {"lctrl", 224},    {"rctrl", 228}, {"lalt", 226},  {"ralt", 230},
                   {"backslash", 49}, {"escape", 41},  {"esc", 41},    {"backspace", 42}, {"none", 0},
                   {"mouse1", 513}, {"mouse2", 514},   {"mouse3", 515}, {"mouse4", 516}, {"mouse5", 517},
                   {"lmb", 513},    {"mmb", 514},      {"rmb", 515}};
  for (const auto& f : kFallback)
    if (std::strcmp(low, f.name) == 0) return f.code;
  return 0;
}

void kesh_psx_binds_init(const char* path) {
  defaults_all();
  // Set before the read, so a missing or unreadable file also counts as loaded and later calls do
  // not try again.
  s_psx_binds_init = 1;
  std::string text;
  switch (launcher_files::read_text(path, &text)) {
    case launcher_files::ReadState::kMissing:
      psx_kb_write_ini(path);
      return;
    case launcher_files::ReadState::kUnreadable:
      std::fprintf(stderr, "[Keybinds] %s cannot be read; using the default keys\n", path);
      return;
    case launcher_files::ReadState::kRead:
      break;
  }
  if (psx_kb_load_ini(text) > 0) {
    // A player whose primary codes are all 0 gets the default primaries back. Alternates are not
    // looked at and stay as read. This touches only the tables; the file is not rewritten here.
    for (int p = 0; p < kPsxKbPlayers; ++p) {
      bool any = false;
      for (int b = 0; b < kPsxKbButtons; ++b) any = any || s_psx_binds[p][b] != 0;
      if (!any) std::memcpy(s_psx_binds[p], kPsxDefaults, sizeof kPsxDefaults);
    }
    return;
  }
  // The parse may have changed some rows even with a count of 0, for example through "up = W"
  // alone, so the defaults are laid down again before the file is replaced.
  defaults_all();
  psx_kb_write_ini(path);
}

// Clearing the flag is enough, because the next load starts by overwriting every row.
void kesh_psx_binds_unload() { s_psx_binds_init = 0; }

int kesh_psx_binds_get(const char* path, int player, int button) {
  ensure(path);
  // A bad index gives 0, the same answer as an unbound button.
  return in_range(player, button) ? s_psx_binds[player][button] : 0;
}

void kesh_psx_binds_set(const char* path, int player, int button, int code) {
  ensure(path);
  if (!in_range(player, button)) return;
  // A key moving from alternate to primary leaves its old slot: with 27 and 29 stored, setting 29
  // gives 29 and 0. Other buttons holding the same code are left alone.
  if (code != 0 && s_psx_binds_alt[player][button] == code) s_psx_binds_alt[player][button] = 0;
  s_psx_binds[player][button] = code;
  psx_kb_write_ini(path);
}

int kesh_psx_binds_get_slot(const char* path, int player, int button, int slot) {
  ensure(path);
  if (!in_range(player, button)) return 0;
  // Any slot other than 1 means the primary, here and in the setter.
  return slot == 1 ? s_psx_binds_alt[player][button] : s_psx_binds[player][button];
}

void kesh_psx_binds_set_slot(const char* path, int player, int button, int slot, int code) {
  ensure(path);
  if (!in_range(player, button)) return;
  if (slot != 1) return kesh_psx_binds_set(path, player, button, code);
  // The mirror of the rule in kesh_psx_binds_set: making the primary key the alternate empties the
  // primary, and nothing moves up to fill it.
  if (code != 0 && s_psx_binds[player][button] == code) s_psx_binds[player][button] = 0;
  s_psx_binds_alt[player][button] = code;
  psx_kb_write_ini(path);
}

void kesh_psx_binds_save(const char* path) {
  ensure(path);
  psx_kb_write_ini(path);
}

void kesh_psx_binds_reset(const char* path, int player) {
  ensure(path);
  if (static_cast<unsigned>(player) >= kPsxKbPlayers) return;
  defaults_player(player);
  psx_kb_write_ini(path);
}

int kesh_psx_binds_is_default(const char* path, int player) {
  ensure(path);
  if (static_cast<unsigned>(player) >= kPsxKbPlayers) return 0;
  // A single alternate is enough to make the row differ, since the defaults have none.
  for (int b = 0; b < kPsxKbButtons; ++b)
    if (s_psx_binds[player][b] != kPsxDefaults[b] || s_psx_binds_alt[player][b] != 0) return 0;
  return 1;
}

int kesh_psx_binds_load_profile(const char* path, int player, const char* profile_path) {
  ensure(path);
  if (!profile_path || !*profile_path || static_cast<unsigned>(player) >= kPsxKbPlayers) return 0;
  int row[kPsxKbButtons], alt[kPsxKbButtons];
  // Parsed into local rows first, so a profile that fails leaves the player's keys and the file
  // untouched.
  if (!psx_kb_read_profile_row(profile_path, player, row, alt)) return 0;
  std::memcpy(s_psx_binds[player], row, sizeof row);
  std::memcpy(s_psx_binds_alt[player], alt, sizeof alt);
  psx_kb_write_ini(path);
  return 1;
}

int kesh_psx_binds_save_profile(const char* path, int player, const char* profile_path) {
  ensure(path);
  if (!profile_path || !*profile_path || static_cast<unsigned>(player) >= kPsxKbPlayers) return 0;
  // Always written as [player1], whichever player it came from, so the fallback in
  // psx_kb_read_profile_row can give it to any player. All 24 keys are written, so no default
  // fills a gap on loading.
  const std::string text =
      "# tessivane keyboard profile: one player's keys (keyboard -> DualShock).\n"
      "# The file name is the profile's name. Values are SDL key names, which\n"
      "# name a key by its place on the keyboard; \"None\" leaves an input\n"
      "# unbound; a second name after a comma is the alternate key.\n"
      "\n[player1]\n" +
      psx_kb_write_player_keys(player);
  return launcher_files::publish_text(profile_path, text, "[Keybinds] ") ? 1 : 0;
}

int kesh_psx_binds_matches_profile(const char* path, int player, const char* profile_path) {
  ensure(path);
  if (!profile_path || !*profile_path || static_cast<unsigned>(player) >= kPsxKbPlayers) return 0;
  int row[kPsxKbButtons], alt[kPsxKbButtons];
  if (!psx_kb_read_profile_row(profile_path, player, row, alt)) return 0;
  // Slots are compared in place: the same two keys with primary and alternate swapped do not
  // match.
  return std::memcmp(row, s_psx_binds[player], sizeof row) == 0 &&
         std::memcmp(alt, s_psx_binds_alt[player], sizeof alt) == 0;
}
