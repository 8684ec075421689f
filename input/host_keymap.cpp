/*
 * Turns key names from a config file into a fixed table of bindings and answers whether a key
 * event or the held-key state triggers an action. host_keymap_load must run first: it clears the
 * table, parses the KeyMap section, then fills in defaults for actions the file did not mention.
 * The matching and label functions only read that table. Modifiers are compared as a set of Shift,
 * Ctrl and Alt, so left and right keys are equal and lock keys do not matter.
 */
#include "input/host_keymap.h"

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_keycode.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>


namespace {

// Holds both the SDL keycode and the scancode because an event may match on either, while the
// held-key test needs the scancode.
struct Binding {
  int32_t key, scancode;
  uint32_t mods;
};
// The flag separates an action the user emptied on purpose from one the file never mentioned; both
// have a count of 0, but only the second gets defaults.
struct ActionRecord {
  Binding b[4];
  int count;
  bool unbound;
};

// SDL's modifier bits, each mask covering the left and right key: Shift is 0x0001 and 0x0002
// together.
constexpr uint32_t kShift = 0x0003, kCtrl = 0x00C0, kAlt = 0x0300;

struct ActionDefault {
  const char* name;
  const char* defaults;  // as a config.ini value
};
// Indexed by HostKeymapAction, so the order must follow the enum. An enum entry added without a
// row would leave a null name for the comparison in host_keymap_load.
constexpr ActionDefault kActions[kHotkeyActionCount] = {
    {"Fullscreen", "F11, Alt+Return, Ctrl+F"}, {"Turbo", "Tab"},          {"VolumeUp", "Keypad +"},
    {"VolumeDown", "Keypad -"},                 {"DisplayPerf", "F"},      {"Rewind", "F8"},
    {"SaveStateMenu", "F7"},                    {"Scanlines", "F6"},       {"TurboToggle", "F9"},
    {"CaptureMark", "Ctrl+M"},                  {"OpenLauncher", "Ctrl+L, F10"}, {"MouseCapture", "Ctrl+F10"},
    {"ReplayRecord", "F12"},                    {"RuntimeMenu", "F1"},     {"SwapControllerPorts", "Ctrl+F6"},
    {"AnalogMode", "F3"},                       {"QuickSave", "F5"},       {"QuickLoad", "Shift+F5"},
};

ActionRecord s_table[kHotkeyActionCount];

// Folds left and right keys into one bit each: left Ctrl (0x0040) and right Ctrl (0x0080) both
// give 2, and Ctrl with Shift gives 3. Num Lock and other bits drop out.
uint32_t keymap_mod_set(uint32_t m) {
  return ((m & kShift) ? 1u : 0u) | ((m & kCtrl) ? 2u : 0u) | ((m & kAlt) ? 4u : 0u);
}

std::string keymap_trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
  return s.substr(a, b - a);
}

// Fills one action from a value text; marks it explicitly unbound when nothing binds.
void keymap_parse_value(ActionRecord& rec, std::string value, bool report_unknown) {
  if (value.size() > 255) value.resize(255);
  size_t start = 0;
  // The test includes the end so that an empty value still makes one pass. After the last piece,
  // start becomes size + 1 and the loop ends.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    std::string piece = keymap_trim(value.substr(start, comma - start));
    start = comma + 1;
    // "None" skips only its own piece: "None, F5" still binds F5.
    if (piece.empty() || strcasecmp(piece.c_str(), "None") == 0 || strcasecmp(piece.c_str(), "(unbound)") == 0) continue;
    // Modifiers come off the front before the name lookup. Splitting at every plus would break
    // names such as "Keypad +".
    const uint32_t mods = host_keymap_strip_modifiers(&piece);
    piece = keymap_trim(piece);
    if (piece.empty()) continue;
    const SDL_Keycode key = SDL_GetKeyFromName(piece.c_str());
    if (key == SDLK_UNKNOWN) {
      if (report_unknown) std::fprintf(stderr, "host_keymap: unknown key '%s'\n", piece.c_str());
      continue;
    }
    // A fifth valid key and later ones are dropped without a message.
    if (rec.count < 4)
      rec.b[rec.count++] = {static_cast<int32_t>(key), static_cast<int32_t>(SDL_GetScancodeFromName(piece.c_str())), mods};
  }
  // A value with only unknown names also ends up unbound, so the defaults do not return for it.
  if (rec.count == 0) rec.unbound = true;
}

bool keymap_binding_matches(const Binding& b, int32_t key, int32_t scancode, uint32_t mods) {
  // The sets must be equal, not merely overlap: Ctrl+Shift+F does not trigger a Ctrl+F binding.
  if (keymap_mod_set(b.mods) != keymap_mod_set(mods)) return false;
  // Scancode 0 means unknown, so without the first test two unknown codes would match each other.
  return key == b.key || (scancode > 0 && scancode == b.scancode);
}

}  // namespace

// Repeats until a pass removes nothing, which allows any order. "Alt+Shift+F5" loses Alt in the
// first pass and Shift in the second, leaving "F5" and a mask of 0x0303.
uint32_t host_keymap_strip_modifiers(std::string* chord) {
  uint32_t mods = 0;
  for (bool again = true; again;) {
    again = false;
    static constexpr struct {
      const char* prefix;
      uint32_t mask;
    } kPrefixes[] = {{"Shift+", kShift}, {"Ctrl+", kCtrl}, {"Alt+", kAlt}};
    for (const auto& p : kPrefixes) {
      const size_t n = std::strlen(p.prefix);
      if (chord->size() >= n && strncasecmp(chord->c_str(), p.prefix, n) == 0) {
        mods |= p.mask;
        chord->erase(0, n);
        again = true;
      }
    }
  }
  return mods;
}

void host_keymap_load(const char* path) {
  for (ActionRecord& r : s_table) r = ActionRecord{};
  FILE* f = path && *path ? std::fopen(path, "r") : nullptr;
  if (f) {
    char buf[512];
    bool in_keymap = false;
    while (std::fgets(buf, sizeof buf, f)) {
      std::string line(buf);
      size_t a = line.find_first_not_of(" \t");
      if (a == std::string::npos) continue;
      line = line.substr(a);
      if (line[0] == '#' || line[0] == ';' || line[0] == '\r' || line[0] == '\n') continue;
      if (line[0] == '[') {
        const size_t close = line.find(']');
        // Every section header sets this again, so keys count only between [KeyMap] and the next
        // header.
        in_keymap = close != std::string::npos && strcasecmp(line.substr(1, close - 1).c_str(), "KeyMap") == 0;
        continue;
      }
      const size_t eq = line.find('=');
      if (!in_keymap || eq == std::string::npos) continue;
      const std::string name = keymap_trim(line.substr(0, eq));
      for (int i = 0; i < kHotkeyActionCount; ++i) {
        if (strcasecmp(name.c_str(), kActions[i].name) != 0) continue;
        // Cleared before parsing, so when an action is listed twice the last line replaces the
        // first instead of adding to it.
        s_table[i] = ActionRecord{};
        keymap_parse_value(s_table[i], keymap_trim(line.substr(eq + 1)), true);
      }
    }
    std::fclose(f);
  }
  for (int i = 0; i < kHotkeyActionCount; ++i)
    if (s_table[i].count == 0 && !s_table[i].unbound) {
      keymap_parse_value(s_table[i], kActions[i].defaults, false);
      // Parsing marks the action unbound if no default key resolves. Clearing that keeps it apart
      // from a user's choice, and host_keymap_label can still show its built-in names.
      s_table[i].unbound = false;
    }
}

int host_keymap_match_event(int action, int32_t key, int32_t scancode, uint32_t mods) {
  if (action < 0 || action >= kHotkeyActionCount) return 0;
  const ActionRecord& r = s_table[action];
  for (int i = 0; i < r.count; ++i)
    if (keymap_binding_matches(r.b[i], key, scancode, mods)) return 1;
  return 0;
}

// Passing scancode 0 switches off the scancode test, so only the keycode can match.
int host_keymap_match(int action, int32_t key, uint32_t mods) { return host_keymap_match_event(action, key, 0, mods); }

int host_keymap_down(int action, const uint8_t* keys, uint32_t mods) {
  if (!keys || action < 0 || action >= kHotkeyActionCount) return 0;
  const ActionRecord& r = s_table[action];
  for (int i = 0; i < r.count; ++i) {
    const int sc = r.b[i].scancode;
    // The state array is indexed by scancode and must hold at least 512 entries. A binding whose
    // scancode is unknown (0) can match events but never this test.
    if (sc >= 1 && sc <= 511 && keys[sc] && keymap_mod_set(r.b[i].mods) == keymap_mod_set(mods)) return 1;
  }
  return 0;
}

// Describes only the first binding, with modifiers in the fixed order Ctrl, Alt, Shift whatever
// the file used. The text is cut to fit the buffer.
const char* host_keymap_label(int action, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return "";
  buffer[0] = '\0';
  if (action < 0 || action >= kHotkeyActionCount) return buffer;
  const ActionRecord& r = s_table[action];
  std::string text;
  if (r.count == 0) {
    if (!r.unbound) {
      if (action == kHotkeyRewind) text = "F8";
      else if (action == kHotkeySaveStateMenu) text = "F7";
      else if (action == kHotkeyMouseCapture) text = "Ctrl+F10";
    }
  } else {
    const Binding& b = r.b[0];
    if (b.mods & kCtrl) text += "Ctrl+";
    if (b.mods & kAlt) text += "Alt+";
    if (b.mods & kShift) text += "Shift+";
    const char* name = SDL_GetKeyName(static_cast<SDL_Keycode>(b.key));
    std::string n = name && *name ? name : "?";
    if (n.size() == 1 && std::ispunct(static_cast<unsigned char>(n[0]))) {
      static constexpr struct {
        const char* chars;
        const char* label;
      } kPunct[] = {{"\"'", "APOS"}, {"+", "PLUS"},  {",<", "COMMA"}, {"-_", "MINUS"}, {".>", "DOT"},  {"/?", "SLASH"},
                    {":;", "SEMI"},  {"=", "EQUAL"}, {"[{", "LBRK"},  {"\\|", "BSLH"}, {"]}", "RBRK"}, {"`~", "GRAVE"}};
      // The replacement labels start with letters, which are in none of the character sets, so a
      // replaced name cannot match a later row.
      for (const auto& p : kPunct)
        if (std::strchr(p.chars, n[0])) n = p.label;
    }
    for (char c : n) {
      const unsigned char u = static_cast<unsigned char>(c);
      // Letters become capitals (a, 97, becomes A, 65), space through Z passes, and everything
      // else turns into a question mark. "Return" reads "RETURN", while the modifier prefixes keep
      // their mixed case.
      text += u >= 'a' && u <= 'z' ? static_cast<char>(u - 32) : (u >= ' ' && u <= 'Z') ? c : '?';
    }
  }
  std::snprintf(buffer, size, "%s", text.c_str());
  return buffer;
}
