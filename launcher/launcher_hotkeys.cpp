// Hotkeys: the chord lists of config.ini's [KeyMap] as the hotkey page shows and edits them, and the
// PS1 controller-assist keys kept beside them.
#include <SDL3/SDL_keyboard.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "input/host_keymap.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_input_seats.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"

// The position in this table is the hotkey number used throughout: it also indexes kHotkeyDef and
// hotkey_chords and is the bit number in the reset mask, so the order must stay in step with them.
const char* const kHotkeyKey[27] = {
    "Fullscreen", "Reset", "Pause", "PauseDimmed", "Turbo", "WindowBigger", "WindowSmaller", "VolumeUp",
    "VolumeDown", "DisplayPerf", "ToggleRenderer", "SolarBrighter", "SolarDimmer", "SolarLive", "Rewind",
    "SaveStateMenu", "OpenLauncher", "TurboToggle", "QuickSave", "QuickLoad", "Scanlines", "ReplayRecord",
    "AnalogMode", "RuntimeMenu", "SwapControllerPorts", "MouseCapture", "CaptureMark"};

namespace {

// Same order as kHotkeyKey. An empty string means no default chord, which a reset writes as
// "None".
const char* const kHotkeyDef[27] = {
    "Alt+Return", "Ctrl+R", "Shift+P", "P", "Tab", "", "", "Keypad +", "Keypad -", "F", "R", "", "", "",
    "F8", "F7", "Ctrl+L", "F9", "F5", "Shift+F5", "F6", "F12", "F3", "F1", "Ctrl+F6", "Ctrl+F10", "Ctrl+M"};
// These names also occur in kHotkeyKey, so one [KeyMap] line feeds both the hotkey's chord text
// and the assist key. The order matches kPsxAssistDefaults.
const char* const psx_keys[4] = {"Rewind", "SaveStateMenu", "Turbo", "TurboToggle"};
constexpr int kPsxAssistDefaults[4] = {65, 64, 43, 66};  // F8, F7, Tab, F9
// Each mask covers the left and right key of its modifier, in SDL's modifier bits.
constexpr int kCtrl = 0x00C0, kAlt = 0x0300, kShift = 0x0003;

bool is_psx(const LauncherModel* m) { return m && launcher_model_is_psx(m); }

// On PS1, hotkeys 0 and 16 have several default chords, given as a comma list that split_chords
// can take apart.
const char* hotkey_default(const LauncherModel* m, int h) {
  if (is_psx(m) && h == 0) return "F11,Alt+Return,Ctrl+F";
  if (is_psx(m) && h == 16) return "Ctrl+L,F10";
  return kHotkeyDef[h];
}

int assist_count(const LauncherModel* m) { return std::clamp(m->game.host_shortcut_count, 0, 16); }

std::string trim(const std::string& s, const char* blanks = " \t") {
  const size_t a = s.find_first_not_of(blanks);
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

// Unbound has three spellings: an empty value, "None" as stored in the file and "(unbound)" as
// kept in the model.
bool no_chord(const std::string& s) {
  return s.empty() || strcasecmp(s.c_str(), "None") == 0 || strcasecmp(s.c_str(), "(unbound)") == 0;
}

// The key code of a chord and its modifier mask; key 0 when the text is no chord.
int hotkey_token(const char* text, int* mods) {
  std::string t = text ? std::string(text).substr(0, 63) : "";
  t = trim(t);
  *mods = static_cast<int>(host_keymap_strip_modifiers(&t));
  // Taking the modifiers off can leave blanks before the key name, as in "Ctrl+ R", so it is
  // trimmed again before the lookup.
  t = trim(t);
  return t.empty() ? 0 : static_cast<int>(SDL_GetKeyFromName(t.c_str()));
}

// Fills at most four slots and returns how many were used. Empty and unbound pieces take no slot,
// so "F5,,None,F6" gives F5 and F6 and returns 2.
int split_chords(const char* list, char (*slots)[64]) {
  std::string text = std::string(list ? list : "").substr(0, 259);
  int n = 0;
  size_t start = 0;
  while (start <= text.size() && n < 4) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string piece = trim(text.substr(start, comma - start));
    start = comma + 1;
    if (no_chord(piece)) continue;
    lm_copy(slots[n++], 64, piece.c_str());
  }
  return n;
}

void write_keymap(const char* key, const char* value) {
  launcher_ini_kv_write(launcher_binds_config_path(), "KeyMap", key, value);
}

}  // namespace

int launcher_binds_parse_hotkey(const char* text, int* mods) {
  int unused = 0;
  return hotkey_token(text, mods ? mods : &unused);
}

// Leaves an empty string for key 0 or a key SDL has no name for; callers take that as unbound. F5
// with either Shift bit gives "Shift+F5".
void launcher_binds_format_hotkey(int key, int mods, char* out, int size) {
  if (!out || size <= 0) return;
  out[0] = 0;
  if (key == 0) return;
  const char* name = SDL_GetKeyName(static_cast<SDL_Keycode>(key));
  if (!name || !*name) return;
  std::snprintf(out, static_cast<size_t>(std::min(size, 64)), "%s%s%s%s", (mods & kCtrl) ? "Ctrl+" : "",
                (mods & kAlt) ? "Alt+" : "", (mods & kShift) ? "Shift+" : "", name);
}

void reload_hotkey_display(LauncherModel* m) {
  if (!m) return;
  // Defaults go in first and the file then overrides them line by line, so an unreadable file or a
  // missing key leaves the default standing. For a repeated key the last line wins.
  for (int h = 0; h < 27; ++h) lm_copy(m->hotkey_chords[h], hotkey_default(m, h));
  const bool psx = is_psx(m);
  if (psx) {
    for (int j = 0; j < std::min(assist_count(m), 4); ++j) {
      m->shortcut_key_defaults[j] = kPsxAssistDefaults[j];
      m->settings.AssistKeyBinds[j] = kPsxAssistDefaults[j];
    }
  }
  std::string text;
  if (launcher_files::read_text(launcher_binds_config_path(), &text) != launcher_files::ReadState::kRead) return;
  bool in_keymap = false;
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    // The carriage return is trimmed too, so files with Windows line ends read the same.
    std::string line = trim(text.substr(start, nl - start), " \t\r");
    start = nl + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // For "[KeyMap]" the bracket is at 7 and the name is the 6 characters from 1. Without a
      // closing bracket the rest of the line is the name.
      const size_t close = line.find(']');
      const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      in_keymap = name.size() == 6 && strcasecmp(name.c_str(), "KeyMap") == 0;
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_keymap || eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    std::string value = line.substr(eq + 1);
    // Cuts a trailing comment before trimming, so the blanks in front of the '#' go as well.
    value = value.substr(0, value.find('#'));
    value = trim(value);
    for (int h = 0; h < 27; ++h)
      if (strcasecmp(key.c_str(), kHotkeyKey[h]) == 0)
        lm_copy(m->hotkey_chords[h], no_chord(value) ? "(unbound)" : value.c_str());
    if (!psx) continue;
    // An assist key holds a single scancode, so a value with a '+' or a comma, being a combination
    // or a list, is stored as 0.
    for (int j = 0; j < std::min(assist_count(m), 4); ++j)
      if (strcasecmp(key.c_str(), psx_keys[j]) == 0)
        m->settings.AssistKeyBinds[j] = value.find_first_of("+,") != std::string::npos
                                            ? 0
                                            : static_cast<int>(SDL_GetScancodeFromName(value.c_str()));
  }
}

// The caller provides room for four slots of 64 characters; bad arguments return 0 and leave the
// slots untouched.
int launcher_binds_hotkey_slots(const LauncherModel* m, int h, char (*slots)[64]) {
  if (!m || h < 0 || h > 26 || !slots) return 0;
  return split_chords(m->hotkey_chords[h], slots);
}

// Replaces chord s, or appends when s equals the current count; a larger s is ignored so no gap
// can arise. Key 0 formats as an empty chord, which removes the slot and moves later ones up:
// clearing slot 1 of "F11,Alt+Return,Ctrl+F" leaves "F11,Ctrl+F".
void launcher_binds_set_hotkey_slot(LauncherModel* m, int h, int s, int key, int mods) {
  if (!m || h < 0 || h > 26 || s < 0 || s > 3) return;
  char chords[4][64];
  const int count = split_chords(m->hotkey_chords[h], chords);
  if (s > count) return;
  char chord[64];
  launcher_binds_format_hotkey(key, mods, chord, sizeof chord);
  std::string list;
  // The second condition gives the one extra pass an append needs: with count 2 and s 2, i runs
  // from 0 to 2.
  for (int i = 0; i < count || i == s; ++i) {
    const char* c = i == s ? chord : chords[i];
    if (!*c) continue;
    if (!list.empty()) list += ",";
    list += c;
  }
  if (list.size() > 259) list.resize(259);
  write_keymap(kHotkeyKey[h], list.empty() ? "None" : list.c_str());
  lm_copy(m->hotkey_chords[h], list.empty() ? "(unbound)" : list.c_str());
}

// Replaces the hotkey's whole list with this one chord, where launcher_binds_set_hotkey_slot keeps
// the others.
void launcher_binds_set_hotkey(LauncherModel* m, int h, int key, int mods) {
  if (!m || h < 0 || h > 26) return;
  char chord[64];
  launcher_binds_format_hotkey(key, mods, chord, sizeof chord);
  write_keymap(kHotkeyKey[h], *chord ? chord : "None");
  lm_copy(m->hotkey_chords[h], *chord ? chord : "(unbound)");
}

// Bit h selects hotkey h, so 0x10001 resets hotkeys 0 and 16.
void launcher_binds_reset_hotkeys(LauncherModel* m, unsigned mask) {
  if (!m) return;
  launcher_model_cancel_hk_capture(m);
  for (int h = 0; h < 27; ++h)
    if (mask & (1u << h)) write_keymap(kHotkeyKey[h], *hotkey_default(m, h) ? hotkey_default(m, h) : "None");
  // The defaults went only to the file, so the model is read back from it, which also refreshes
  // the PS1 assist keys that share these names.
  reload_hotkey_display(m);
}

// Compares key code and modifier mask, not text. Two texts that name no key are not equal, so
// unbound entries never count as a clash.
int launcher_binds_hotkeys_equal(const char* a, const char* b) {
  int ma = 0, mb = 0;
  const int ka = hotkey_token(a, &ma), kb = hotkey_token(b, &mb);
  return ka != 0 && ka == kb && ma == mb;
}

void launcher_binds_set_assist_key(LauncherModel* m, int slot, int scancode) {
  if (!is_psx(m) || slot < 0 || slot > 3 || slot >= assist_count(m)) return;
  // The range is checked before the cast to SDL's scancode type; a value outside 1 to 511 gets no
  // name and is written as "None".
  const char* name = scancode > 0 && scancode < 512 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode)) : "";
  write_keymap(psx_keys[slot], name && *name ? name : "None");
  m->settings.AssistKeyBinds[slot] = scancode;
}
