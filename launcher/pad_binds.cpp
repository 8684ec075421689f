/*
 * Stores gamepad bindings per console layout: one general mapping plus up to 16 per-device
 * mappings keyed by GUID. Functions that take a layout and a path reach their store through
 * ensure_init, which loads the ini file on first use or when the path changes, repairs it and
 * rewrites it if needed. Changes edit the store, then call write_ini, which regenerates the owned
 * sections and carries the others over. KESH_PAD_BINDS_WRAP stamps out the same entry points for
 * each of the three consoles. The stores are plain globals without locking, so calls must come
 * from one thread at a time.
 */
#include "launcher/pad_binds.h"

#include <SDL3/SDL_gamepad.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_ini.h"

namespace {

constexpr int kMaxButtons = 24;
constexpr int kMaxPads = 16;
constexpr int kMaxStores = 4;  // KESH_PAD_MAX_STORES
constexpr int kToken = 48;

// The index is the button number callers pass, and each sources table runs parallel to its names:
// triangle is 4 and kPsxSources[4] is y. Names must be lowercase, because parse_mapping_line
// lowercases a key before comparing.
const char* const kPsxButtons[] = {"up", "down", "left", "right", "triangle", "circle", "cross", "square",
                                   "l1", "l2", "r1", "r2", "l3", "r3", "start", "select",
                                   "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
const char* const kPsxSources[] = {"dpup", "dpdown", "dpleft", "dpright", "y", "b", "a", "x",
                                   "leftshoulder", "lefttrigger", "rightshoulder", "righttrigger", "leftstick",
                                   "rightstick", "start", "back", "lefty-", "lefty+", "leftx-", "leftx+",
                                   "righty-", "righty+", "rightx-", "rightx+"};
// Line prefixes that show a file already has the stick entries; a file without any is rewritten to
// add them. The null ends the list for has_marker_line.
const char* const kPsxMarkers[] = {"ls_", "rs_", nullptr};
const char* const kSnesButtons[] = {"up", "down", "left", "right", "select", "start", "a", "b", "x", "y", "l", "r"};
// Defaults follow the position of the face buttons, not the letter: SNES a maps to source b and
// SNES x to source y.
const char* const kSnesSources[] = {"dpup", "dpdown", "dpleft", "dpright", "back", "start",
                                    "b", "a", "y", "x", "leftshoulder", "rightshoulder"};
const char* const kN64Buttons[] = {"a", "b", "z", "start", "dpad_up", "dpad_down", "dpad_left", "dpad_right", "l",
                                   "r", "c_up", "c_down", "c_left", "c_right", "stick_up", "stick_down",
                                   "stick_left", "stick_right"};
const char* const kN64Sources[] = {"a", "b", "lefttrigger+", "start", "dpup", "dpdown", "dpleft", "dpright",
                                   "leftshoulder", "rightshoulder", "righty-", "righty+", "rightx-", "rightx+",
                                   "lefty-", "lefty+", "leftx-", "leftx+"};

// One device's mapping. A slot is free while in_use is 0. custom marks a name that
// kesh_pad_binds_remember must not replace, deadzone runs from 0 to 100, and an empty source is
// written to the file as none.
struct PadBindsMap {
  char guid[40];
  char name[64];
  int32_t custom;
  int32_t deadzone;
  char sources[kMaxButtons][kToken];
  int32_t in_use;
};

struct PadBindsStore {
  const PadBindsLayout* layout;
  char general[kMaxButtons][kToken];
  PadBindsMap pads[kMaxPads];
  int32_t loaded;
  char path[1024];
};

PadBindsStore s_stores[kMaxStores];

// Takes the size from the array type, so a pointer will not compile. Long text is cut, the result
// is terminated and null becomes an empty string.
template <size_t N>
void copy(char (&dst)[N], const char* src) {
  std::snprintf(dst, N, "%s", src ? src : "");
}

void copy_out(char* buffer, int size, const char* text) {
  if (buffer && size > 0) std::snprintf(buffer, static_cast<size_t>(size), "%s", text ? text : "");
}

int buttons(const PadBindsLayout* layout) { return std::min(layout->button_count, kMaxButtons); }
int clamp100(int v) { return v < 0 ? 0 : v > 100 ? 100 : v; }
const char* default_source(const PadBindsLayout* layout, int b) {
  return layout->default_sources && layout->default_sources[b] ? layout->default_sources[b] : "";
}
bool placeholder(const char* name) { return !name || !*name || std::strcmp(name, "Gamepad") == 0; }

// Accepts a null store, so callers can pass the result of ensure_init straight in. The comparison
// is exact and load_ini lowercases GUIDs, so callers need to pass them in lowercase.
PadBindsMap* find_pad(PadBindsStore* st, const char* guid) {
  if (!st || !guid || !*guid) return nullptr;
  for (PadBindsMap& m : st->pads)
    if (m.in_use && std::strcmp(m.guid, guid) == 0) return &m;
  return nullptr;
}

// Finds or creates a device; null means all slots are taken. A new one gets a one-time copy of the
// general mapping, with the layout default where a general entry is empty, so general lines read
// later do not reach it.
PadBindsMap* alloc_map(PadBindsStore* st, const char* guid) {
  if (PadBindsMap* m = find_pad(st, guid)) return m;
  for (PadBindsMap& m : st->pads) {
    if (m.in_use) continue;
    m = PadBindsMap{};
    m.in_use = 1;
    m.deadzone = st->layout->default_deadzone;
    copy(m.guid, guid);
    for (int b = 0; b < buttons(st->layout); ++b) {
      copy(m.sources[b], default_source(st->layout, b));
      if (st->general[b][0]) copy(m.sources[b], st->general[b]);
    }
    return &m;
  }
  return nullptr;
}

void lower(char* s) {
  for (; *s; ++s) *s = static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
}

// Stores one button line; keys matching no button are ignored. Just the first source of a comma
// list is kept, trimmed and lowercased: "A, B" becomes a, and None or Disabled becomes an empty
// token.
void parse_mapping_line(const PadBindsLayout* layout, char (*tokens)[kToken], const char* key, const char* value) {
  char k[32];
  copy(k, key);
  lower(k);
  for (int b = 0; b < buttons(layout); ++b) {
    if (std::strcmp(k, layout->button_names[b]) != 0) continue;
    char v[kToken];
    copy(v, value);
    if (char* comma = std::strchr(v, ',')) *comma = 0;
    std::string t(v);
    const size_t a = t.find_first_not_of(" \t\r\n"), e = t.find_last_not_of(" \t\r\n");
    t = a == std::string::npos ? "" : t.substr(a, e - a + 1);
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "none" || t == "disabled") t.clear();
    copy(tokens[b], t.c_str());
    return;
  }
}

void load_ini(PadBindsStore* st, const std::string& text) {
  const PadBindsLayout* layout = st->layout;
  for (int b = 0; b < kMaxButtons; ++b) copy(st->general[b], b < buttons(layout) ? default_source(layout, b) : "");
  for (PadBindsMap& m : st->pads) m = PadBindsMap{};
  std::string section;
  PadBindsMap* pad = nullptr;
  // Skips a UTF-8 byte order mark, which would otherwise hide a section header on the first line.
  size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, std::min<size_t>(nl - start, 255));
    start = nl + 1;
    const size_t a = line.find_first_not_of(" \t\r\n\f\v");
    if (a == std::string::npos) continue;
    line = line.substr(a, line.find_last_not_of(" \t\r\n\f\v") - a + 1);
    if (line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      section = line.substr(1, close == std::string::npos ? std::string::npos : close - 1).substr(0, 95);
      for (char& c : section) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // For [Mapping.03AB] the device is 03ab, and the header alone creates it. pad stays null for
      // other sections or when the table is full, and the lines below are then not stored for a
      // device.
      pad = section.size() > 8 && section.compare(0, 8, "mapping.") == 0 ? alloc_map(st, section.c_str() + 8) : nullptr;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    // For an all-blank key the search gives npos, and npos + 1 wraps to 0, so the whole key is
    // erased.
    key.erase(key.find_last_not_of(" \t") + 1);
    const size_t v = line.find_first_not_of(" \t", eq + 1);
    const std::string value = v == std::string::npos ? "" : line.substr(v);
    if (section == "mapping") {
      parse_mapping_line(layout, st->general, key.c_str(), value.c_str());
    } else if (pad) {
      std::string k = key.substr(0, 31);
      for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (k == "deadzone") pad->deadzone = clamp100(std::atoi(value.c_str()));
      else if (k == "name_custom") pad->custom = std::atoi(value.c_str()) != 0;
      else if (k == "name") {
        // Fills a gap only: a non-empty name from [gamepads] wins whichever section comes first.
        if (!pad->name[0]) copy(pad->name, value.c_str());
      } else parse_mapping_line(layout, pad->sources, key.c_str(), value.c_str());
    } else if (section == "gamepads") {
      std::string g = key.substr(0, 39);
      for (char& c : g) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (PadBindsMap* m = alloc_map(st, g.c_str())) copy(m->name, value.c_str());
    }
  }
}

// Repairs duplicated directions. A cardinal holding another's default, while that other still
// holds it too, returns to its own: up = dpup with down = dpup turns down into dpdown. A full
// swap, up = dpdown with down = dpup, is left alone, since neither direction still holds its own
// default.
bool heal_cardinals(const PadBindsLayout* layout, char (*tokens)[kToken]) {
  const int first = std::max(0, layout->first_cardinal);
  const int end = std::min({first + layout->cardinal_count, buttons(layout), kMaxButtons});
  bool changed = false;
  for (int i = first; i < end; ++i) {
    const char* own = default_source(layout, i);
    if (!tokens[i][0] || std::strcmp(tokens[i], own) == 0) continue;
    for (int j = first; j < end; ++j) {
      if (j == i) continue;
      const char* dj = default_source(layout, j);
      if (*dj && std::strcmp(tokens[j], dj) == 0 && std::strcmp(tokens[i], dj) == 0) {
        copy(tokens[i], own);
        changed = true;
        break;
      }
    }
  }
  return changed;
}

// Names the sections that write_ini drops and regenerates; the rest of the file is carried over.
bool owned_section(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "gamepads" || name == "mapping" || name.compare(0, 8, "mapping.") == 0;
}

void write_ini(PadBindsStore* st) {
  const PadBindsLayout* layout = st->layout;
  std::string old, out;
  // Without the old text the foreign sections would be lost, so an unreadable file is left as it
  // is. The change then lives in memory only.
  if (launcher_files::read_text(st->path, &old) == launcher_files::ReadState::kUnreadable) {
    std::fprintf(stderr, "[pad_binds] %s cannot be read; left unchanged\n", st->path);
    return;
  }
  bool keep = true;
  for (size_t start = 0; start < old.size();) {
    size_t nl = old.find('\n', start);
    if (nl == std::string::npos) nl = old.size();
    std::string line = old.substr(start, nl - start);
    start = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t a = line.find_first_not_of(" \t");
    if (a != std::string::npos && line[a] == '[') {
      const size_t close = line.find(']', a);
      keep = !owned_section(line.substr(a + 1, close == std::string::npos ? std::string::npos : close - a - 1));
    }
    if (keep && line.find_first_not_of(" \t") != std::string::npos) out += line + "\n";
  }
  // The header is used just when nothing was kept, such as for a new file, so it is not repeated
  // on later saves.
  if (out.empty() && layout->file_header) out = layout->file_header;
  int width = layout->key_width;
  if (width <= 0) {
    // 11 is the length of name_custom, the longer of the two fixed keys, so the equals signs line
    // up.
    width = 11;
    for (int b = 0; b < buttons(layout); ++b) width = std::max(width, static_cast<int>(std::strlen(layout->button_names[b])));
  }
  char line[1200];
  bool named = false;
  for (const PadBindsMap& m : st->pads) named = named || (m.in_use && m.name[0]);
  if (named) {
    out += "[gamepads]\n";
    for (const PadBindsMap& m : st->pads)
      if (m.in_use && m.name[0]) {
        std::snprintf(line, sizeof line, "%s = %s\n", launcher_files::ini_clean(m.guid).c_str(),
                      launcher_files::ini_clean(m.name).c_str());
        out += line;
      }
    out += "\n";
  }
  // Writes each button, with none for an empty token; parse_mapping_line turns none back into
  // empty, so an unbound entry survives a reload.
  auto mapping_lines = [&](const char (*tokens)[kToken]) {
    for (int b = 0; b < buttons(layout); ++b) {
      std::snprintf(line, sizeof line, "%-*s = %s\n", width, layout->button_names[b],
                    tokens[b][0] ? launcher_files::ini_clean(tokens[b]).c_str() : "none");
      out += line;
    }
    out += "\n";
  };
  out += "[mapping]\n";
  mapping_lines(st->general);
  for (const PadBindsMap& m : st->pads) {
    if (!m.in_use) continue;
    out += "[mapping." + launcher_files::ini_clean(m.guid) + "]\n";
    std::snprintf(line, sizeof line, "%-*s = %d\n%-*s = %d\n", width, "deadzone", clamp100(m.deadzone), width,
                  "name_custom", m.custom ? 1 : 0);
    out += line;
    mapping_lines(m.sources);
  }
  launcher_files::publish_text(st->path, out, "[pad_binds] ");
}

// Looks for a line, in whatever section, that starts with a marker after leading blanks. The match
// is case-sensitive, and a commented-out line does not count.
bool has_marker_line(const PadBindsLayout* layout, const std::string& text) {
  if (!layout->marker_prefixes) return false;
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    size_t a = start;
    while (a < nl && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
    for (const char* const* p = layout->marker_prefixes; *p; ++p)
      if (text.compare(a, std::strlen(*p), *p) == 0) return true;
    start = nl + 1;
  }
  return false;
}

// Returns the store for a layout, loading it if needed, or null when layout is null or all four
// stores are taken. Stores are found by the layout's address, so a copy of a layout would get a
// store of its own.
PadBindsStore* ensure_init(const PadBindsLayout* layout, const char* path) {
  if (!layout) return nullptr;
  PadBindsStore* st = nullptr;
  for (PadBindsStore& s : s_stores)
    if (s.layout == layout) st = &s;
  if (!st) {
    for (PadBindsStore& s : s_stores)
      if (!s.layout && !st) st = &s;
    if (!st) {
      std::fprintf(stderr, "[pad_binds] no free store for layout %p \u2014 raise KESH_PAD_MAX_STORES\n",
                   static_cast<const void*>(layout));
      return nullptr;
    }
    *st = PadBindsStore{};
    st->layout = layout;
  }
  const char* p = path ? path : "input.ini";
  // The cached store is reused just for the same non-null path. A different path reloads into the
  // same store; a null path reads input.ini again on each call.
  if (st->loaded && path && std::strcmp(st->path, p) == 0) return st;
  copy(st->path, p);
  std::string text;
  const launcher_files::ReadState state = launcher_files::read_text(st->path, &text);
  load_ini(st, text);
  bool repaired = heal_cardinals(layout, st->general);
  // heal_cardinals stands left of the || because it must run for each pad in use, even once
  // repaired is true.
  for (PadBindsMap& m : st->pads)
    if (m.in_use) repaired = heal_cardinals(layout, m.sources) || repaired;
  const bool exists = state != launcher_files::ReadState::kMissing;
  // A good file is not touched on load. It is written when missing, when a repair changed
  // something, or when a layout with markers finds no marker line. An unreadable file may reach
  // write_ini too, which declines to overwrite it.
  const bool fine = exists && !repaired && (!layout->marker_prefixes || has_marker_line(layout, text));
  if (!fine) write_ini(st);
  // Set even if the write did not succeed, so later calls with the same path work from memory.
  st->loaded = 1;
  return st;
}

}  // namespace

// Seeds the [controller] block when the file is new; write_ini does not own that section, so later
// edits to it stay.
#define PSX_HEADER_LINES                                                  \
  "; Tessivane input mapping. PSX buttons are active when any listed\n"  \
  "; source is pressed. Per-device overrides live in [mapping.<guid>].\n" \
  "; [gamepads] lists previously used pads (guid = display name).\n"      \
  "\n[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n"

const PadBindsLayout kPsxPadLayout = {kPsxButtons, kPsxSources, 24, 4, 10, 9, PSX_HEADER_LINES, kPsxMarkers, 0};
const PadBindsLayout kSnesPadLayout = {
    kSnesButtons, kSnesSources, 12, 4, 10, 0,
    "; Tessivane SNES runner input mapping. A SNES button is active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n\n",
    nullptr, 0};
// The final 4 is where the direction group starts: dpad_up is index 4 in kN64Buttons, while the
// other two layouts have up at 0.
const PadBindsLayout kN64PadLayout = {
    kN64Buttons, kN64Sources, 18, 4, 15, 0,
    "; Tessivane N64 runner input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \u2014 they stay in the runners' own input.cfg.\n\n",
    nullptr, 4};

// Builds a name from the last 8 characters of the GUID when it has at least 8: 03000000c0de gives
// the tail 0000c0de. A shorter GUID is shown whole, and an empty or null one leaves the bare word.
void pad_binds_fallback_label(const char* guid, char* buffer, int size) {
  const size_t n = guid ? std::strlen(guid) : 0;
  if (!buffer || size <= 0) return;
  if (n > 7) std::snprintf(buffer, static_cast<size_t>(size), "Controller \u2026%s", guid + n - 8);
  else if (n > 0) std::snprintf(buffer, static_cast<size_t>(size), "Controller %s", guid);
  else std::snprintf(buffer, static_cast<size_t>(size), "Controller");
}

// Drops memory without writing anything; the next call for a layout reads its file again.
void kesh_pad_binds_forget_all() {
  for (PadBindsStore& s : s_stores) s = PadBindsStore{};
}

// Clearing loaded forces a fresh read even for the same path, which picks up edits made outside.
void kesh_pad_binds_init(const PadBindsLayout* layout, const char* path) {
  for (PadBindsStore& s : s_stores)
    if (layout && s.layout == layout) s.loaded = 0;
  ensure_init(layout, path);
}

void kesh_pad_binds_remember(const PadBindsLayout* layout, const char* path, const char* guid, const char* device_name,
                             int deadzone) {
  PadBindsStore* st = ensure_init(layout, path);
  if (!st || !guid || !*guid) return;
  PadBindsMap* m = alloc_map(st, guid);
  if (!m) return;
  // A placeholder name changes nothing, and a name marked custom stays; the custom flag with an
  // empty name does not block the device's own name.
  if (!placeholder(device_name) && (!m->custom || !m->name[0])) copy(m->name, device_name);
  if (deadzone >= 0) m->deadzone = std::min(deadzone, 100);
  write_ini(st);
}

void kesh_pad_binds_save_profile(const PadBindsLayout* layout, const char* path, const char* guid, const char* name,
                                 int custom, int deadzone) {
  PadBindsStore* st = ensure_init(layout, path);
  if (!st || !guid || !*guid) return;
  PadBindsMap* m = alloc_map(st, guid);
  if (!m) return;
  if (name && *name) copy(m->name, name);
  m->custom = custom ? 1 : 0;
  // Unlike in kesh_pad_binds_remember, a negative deadzone here means the layout default, not the
  // current value.
  m->deadzone = clamp100(deadzone < 0 ? layout->default_deadzone : deadzone);
  write_ini(st);
}

void kesh_pad_binds_rename(const PadBindsLayout* layout, const char* path, const char* guid, const char* new_name) {
  PadBindsStore* st = ensure_init(layout, path);
  if (!st || !guid || !*guid || !new_name || !*new_name) return;
  PadBindsMap* m = alloc_map(st, guid);
  if (!m) return;
  copy(m->name, new_name);
  m->custom = 1;
  write_ini(st);
}

// An unknown pad or a missing store returns without a write. Clearing the slot is enough to remove
// both the [gamepads] line and the pad's section, since write_ini lists used slots only.
void kesh_pad_binds_delete(const PadBindsLayout* layout, const char* path, const char* guid) {
  PadBindsStore* st = ensure_init(layout, path);
  PadBindsMap* m = find_pad(st, guid);
  if (!m) return;
  *m = PadBindsMap{};
  write_ini(st);
}

// kind 1 stores a gamepad button, kind 2 an axis with its sign; other kinds clear the source. An
// unknown device is created first. Axis lefty with direction -1 becomes lefty-, and direction 0
// counts as +.
void kesh_pad_binds_set(const PadBindsLayout* layout, const char* path, const char* guid, int button, int kind, int code,
                        int direction) {
  PadBindsStore* st = ensure_init(layout, path);
  if (!st || !guid || !*guid || button < 0 || button >= buttons(layout)) return;
  PadBindsMap* m = alloc_map(st, guid);
  if (!m) return;
  m->sources[button][0] = 0;
  if (kind == 1) {
    const char* s = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(code));
    copy(m->sources[button], s);
  } else if (kind == 2) {
    const char* s = SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>(code));
    // 46 characters plus the sign and the terminator fill the 48 bytes, so a long name cannot push
    // the sign out.
    std::snprintf(m->sources[button], kToken, "%.46s%s", s && *s ? s : "axis", direction < 0 ? "-" : "+");
  }
  write_ini(st);
}

void kesh_pad_binds_reset(const PadBindsLayout* layout, const char* path, const char* guid) {
  PadBindsStore* st = ensure_init(layout, path);
  if (!st || !guid || !*guid) return;
  PadBindsMap* m = alloc_map(st, guid);
  if (!m) return;
  // Goes back to the layout defaults, not to the general mapping; name, custom flag and deadzone
  // stay.
  for (int b = 0; b < kMaxButtons; ++b) copy(m->sources[b], b < buttons(layout) ? default_source(layout, b) : "");
  write_ini(st);
}

// Falls back in steps: the pad's own source, then the general one, then the layout default, and
// (unbound) when all are empty or the button is out of range. So an unknown GUID shows the general
// mapping.
void kesh_pad_binds_label(const PadBindsLayout* layout, const char* path, const char* guid, int button, char* buffer,
                          int size) {
  copy_out(buffer, size, "");
  PadBindsStore* st = ensure_init(layout, path);
  const bool valid = st && button >= 0 && button < buttons(layout);
  const PadBindsMap* m = valid ? find_pad(st, guid) : nullptr;
  if (m && m->sources[button][0]) return copy_out(buffer, size, m->sources[button]);
  if (valid && st->general[button][0]) return copy_out(buffer, size, st->general[button]);
  if (valid && *default_source(layout, button)) return copy_out(buffer, size, default_source(layout, button));
  copy_out(buffer, size, "(unbound)");
}

int kesh_pad_binds_known_count(const PadBindsLayout* layout, const char* path) {
  PadBindsStore* st = ensure_init(layout, path);
  if (!st) return 0;
  int n = 0;
  for (const PadBindsMap& m : st->pads) n += m.in_use ? 1 : 0;
  return n;
}

// Returns 1 with the n-th used slot, counted from 0, or 0 past the end, so a caller can count n up
// until it gets 0. Positions follow the slots and can shift after a delete.
int kesh_pad_binds_known_at(const PadBindsLayout* layout, const char* path, int n, char* guid, int guid_size, char* name,
                            int name_size) {
  PadBindsStore* st = ensure_init(layout, path);
  if (!st || n < 0) return 0;
  for (const PadBindsMap& m : st->pads) {
    // Free slots do not count down n, because || stops early. With n = 1 the first used pad lowers
    // it to 0 and is skipped, and the second is returned.
    if (!m.in_use || n-- > 0) continue;
    copy_out(guid, guid_size, m.guid);
    if (name && name_size > 0) {
      if (!placeholder(m.name)) copy_out(name, name_size, m.name);
      else pad_binds_fallback_label(m.guid, name, name_size);
    }
    return 1;
  }
  return 0;
}

void kesh_pad_binds_name(const PadBindsLayout* layout, const char* path, const char* guid, char* buffer, int size) {
  const PadBindsMap* m = find_pad(ensure_init(layout, path), guid);
  copy_out(buffer, size, m ? m->name : "");
}

int kesh_pad_binds_name_is_custom(const PadBindsLayout* layout, const char* path, const char* guid) {
  const PadBindsMap* m = find_pad(ensure_init(layout, path), guid);
  return m ? m->custom : 0;
}

// An unknown pad answers with the layout default, and a null layout with 0.
int kesh_pad_binds_deadzone(const PadBindsLayout* layout, const char* path, const char* guid) {
  const PadBindsMap* m = find_pad(ensure_init(layout, path), guid);
  return m ? clamp100(m->deadzone) : layout ? layout->default_deadzone : 0;
}

// Swaps the last path component: cfg/n64/input.cfg with input.ini gives cfg/n64/input.ini. The + 1
// keeps the slash. A path without a slash gives the bare file name, and a missing file name gives
// an empty string.
void kesh_pad_binds_sibling_path(const char* path, const char* file_name, char* buffer, int size) {
  if (!buffer || size <= 0) return;
  if (!file_name || !*file_name) return copy_out(buffer, size, "");
  const char* slash = path ? std::strrchr(path, '/') : nullptr;
  if (!slash) return copy_out(buffer, size, file_name);
  std::snprintf(buffer, static_cast<size_t>(size), "%.*s%s", static_cast<int>(slash - path + 1), path, file_name);
}

#define KESH_PAD_BINDS_WRAP(prefix, layout)                                                                       \
  void kesh_##prefix##_pad_binds_init(const char* path) { kesh_pad_binds_init(&layout, path); }                   \
  void kesh_##prefix##_pad_binds_set(const char* path, const char* guid, int button, int kind, int code,        \
                                     int direction) {                                                           \
    kesh_pad_binds_set(&layout, path, guid, button, kind, code, direction);                                       \
  }                                                                                                             \
  void kesh_##prefix##_pad_binds_reset(const char* path, const char* guid) { kesh_pad_binds_reset(&layout, path, guid); } \
  void kesh_##prefix##_pad_binds_remember(const char* path, const char* guid, const char* device_name,          \
                                          int deadzone) {                                                       \
    kesh_pad_binds_remember(&layout, path, guid, device_name, deadzone);                                          \
  }                                                                                                             \
  void kesh_##prefix##_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom,  \
                                              int deadzone) {                                                   \
    kesh_pad_binds_save_profile(&layout, path, guid, name, custom, deadzone);                                     \
  }                                                                                                             \
  void kesh_##prefix##_pad_binds_rename(const char* path, const char* guid, const char* new_name) {             \
    kesh_pad_binds_rename(&layout, path, guid, new_name);                                                         \
  }                                                                                                             \
  void kesh_##prefix##_pad_binds_delete(const char* path, const char* guid) { kesh_pad_binds_delete(&layout, path, guid); } \
  int kesh_##prefix##_pad_binds_known_count(const char* path) { return kesh_pad_binds_known_count(&layout, path); } \
  int kesh_##prefix##_pad_binds_known_at(const char* path, int n, char* guid, int guid_size, char* name,        \
                                         int name_size) {                                                       \
    return kesh_pad_binds_known_at(&layout, path, n, guid, guid_size, name, name_size);                           \
  }                                                                                                             \
  void kesh_##prefix##_pad_binds_name(const char* path, const char* guid, char* buffer, int size) {             \
    kesh_pad_binds_name(&layout, path, guid, buffer, size);                                                       \
  }                                                                                                             \
  int kesh_##prefix##_pad_binds_name_is_custom(const char* path, const char* guid) {                            \
    return kesh_pad_binds_name_is_custom(&layout, path, guid);                                                    \
  }                                                                                                             \
  int kesh_##prefix##_pad_binds_deadzone(const char* path, const char* guid) {                                  \
    return kesh_pad_binds_deadzone(&layout, path, guid);                                                          \
  }
KESH_PAD_BINDS_WRAP(psx, kPsxPadLayout)
KESH_PAD_BINDS_WRAP(snes, kSnesPadLayout)
KESH_PAD_BINDS_WRAP(n64, kN64PadLayout)

void kesh_psx_pad_binds_label(const char* path, const char* guid, int button, char* buffer, int size) {
  kesh_pad_binds_label(&kPsxPadLayout, path, guid, button, buffer, size);
}
void kesh_snes_pad_binds_label(const char* path, const char* guid, int button, char* buffer, int size) {
  kesh_pad_binds_label(&kSnesPadLayout, path, guid, button, buffer, size);
}
// Goes through the same fallback as a label, so a button with no source at all yields the text
// (unbound), not an empty string.
void kesh_n64_pad_binds_source(const char* path, const char* guid, int button, char* buffer, int size) {
  kesh_pad_binds_label(&kN64PadLayout, path, guid, button, buffer, size);
}
void kesh_n64_pad_binds_path(const char* path, char* buffer, int size) {
  kesh_pad_binds_sibling_path(path, "input.ini", buffer, size);
}

// Translates an older button name, in whatever case, to the current token: LB and L1 both give
// leftshoulder. Unknown, empty or null input gives null. The results are string literals, so
// callers must not free them.
const char* kesh_snes_pad_binds_legacy_token(const char* token) {
  if (!token || !*token || std::strlen(token) > 23) return nullptr;
  char t[24];
  copy(t, token);
  lower(t);
  static constexpr const char* kLegacyToken[][2] = {
      {"dpadup", "dpup"}, {"dpaddown", "dpdown"}, {"dpadleft", "dpleft"}, {"dpadright", "dpright"}, {"a", "a"},
      {"b", "b"}, {"x", "x"}, {"y", "y"}, {"back", "back"}, {"start", "start"}, {"guide", "guide"},
      {"l1", "leftshoulder"}, {"lb", "leftshoulder"}, {"r1", "rightshoulder"}, {"rb", "rightshoulder"},
      {"l2", "lefttrigger"}, {"r2", "righttrigger"}, {"l3", "leftstick"}, {"r3", "rightstick"}};
  for (const auto& row : kLegacyToken)
    if (std::strcmp(t, row[0]) == 0) return row[1];
  return nullptr;
}

int kesh_snes_pad_binds_index_from_ui(int row) {
  // Rows 0 to 3 agree with kSnesButtons; row 4 is a at index 6, and the last two rows are crossed,
  // row 10 being start at 5 and row 11 select at 4.
  static constexpr int kUiToStore[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
  return row >= 0 && row < 12 ? kUiToStore[row] : -1;
}
