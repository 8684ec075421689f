// The gamepad map: input.ini, source lists, and a gamepad's state as a pad word and stick bytes.
#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "common/atomic_file.h"
#include "host/host_input.h"
#include "host/host_input_internal.h"
#include "host/host_paths.h"
#include "host/pad_shortcuts.h"
#include "input/psx_keybinds.h"
#include "input/psx_stick.h"

namespace {

// Turns input.ini text into rows of gamepad sources, and reads a gamepad through those rows as a
// pad word with cleared bits for pressed buttons and as stick bytes centred on 0x80. Text goes
// through parse_source_list into the default map or into a per-GUID copy of it; controller_map_for
// then picks the map that the button and stick readers evaluate. The default rows must exist
// before a source list can be applied, which s_maps_ready tracks. The last lookup is cached as a
// pointer into the maps, so code that clears or adds a map has to drop that pointer too.
struct MapRowDefault {
  const char* key;
  uint16_t pad_bit, dpad_bit;
  const char* sources;
};
// The order matters: kLsUp and kRsUp index into this table, and map_stick expects up, down, left,
// right from there. The right-stick rows carry neither bit, so they leave the pad word unchanged.
constexpr MapRowDefault kMapRows[kControllerMapRows] = {
    {"up", 0x0010, 0, "dpup"},
    {"down", 0x0040, 0, "dpdown"},
    {"left", 0x0080, 0, "dpleft"},
    {"right", 0x0020, 0, "dpright"},
    {"cross", 0x4000, 0, "a"},
    {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},
    {"triangle", 0x1000, 0, "y"},
    {"l1", 0x0400, 0, "leftshoulder"},
    {"r1", 0x0800, 0, "rightshoulder"},
    {"l2", 0x0100, 0, "lefttrigger"},
    {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},
    {"r3", 0x0004, 0, "rightstick"},
    {"start", 0x0008, 0, "start"},
    {"select", 0x0001, 0, "back"},
    {"ls_up", 0, 0x0010, "lefty-"},
    {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},
    {"ls_right", 0, 0x0020, "leftx+"},
    {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"},
    {"rs_left", 0, 0, "rightx-"},
    {"rs_right", 0, 0, "rightx+"},
};

// Row indices of the stick directions.
constexpr int kLsUp = 16, kRsUp = 20;

struct SourceName {
  const char* name;
  uint32_t kind;  // 1 button, 2 axis (direction from the suffix), 3 stick axis needing a suffix, 4 fixed direction
  uint32_t index;
  uint32_t fixed_kind;  // for kind 4
};
// Several names share one index, for example "lb", "l1" and "leftshoulder" for button 9. A kind 4
// name brings its own direction: "lsup" is axis 1 with fixed_kind 3, the same source as "lefty-".
constexpr SourceName kSourceNames[] = {
    {"a", 1, 0, 0},           {"b", 1, 1, 0},           {"x", 1, 2, 0},          {"y", 1, 3, 0},
    {"back", 1, 4, 0},        {"view", 1, 4, 0},        {"select", 1, 4, 0},     {"guide", 1, 5, 0},
    {"start", 1, 6, 0},       {"menu", 1, 6, 0},        {"leftstick", 1, 7, 0},  {"rightstick", 1, 8, 0},
    {"leftshoulder", 1, 9, 0}, {"lb", 1, 9, 0},         {"l1", 1, 9, 0},         {"rightshoulder", 1, 10, 0},
    {"rb", 1, 10, 0},         {"r1", 1, 10, 0},         {"dpup", 1, 11, 0},      {"dpadup", 1, 11, 0},
    {"dpdown", 1, 12, 0},     {"dpaddown", 1, 12, 0},   {"dpleft", 1, 13, 0},    {"dpadleft", 1, 13, 0},
    {"dpright", 1, 14, 0},    {"dpadright", 1, 14, 0},  {"lefttrigger", 2, 4, 0}, {"lt", 2, 4, 0},
    {"l2", 2, 4, 0},          {"righttrigger", 2, 5, 0}, {"rt", 2, 5, 0},        {"r2", 2, 5, 0},
    {"leftx", 3, 0, 0},       {"lefty", 3, 1, 0},       {"rightx", 3, 2, 0},     {"righty", 3, 3, 0},
    {"lsleft", 4, 0, 3},      {"lsright", 4, 0, 2},     {"lsup", 4, 1, 3},       {"lsdown", 4, 1, 2},
    {"rsleft", 4, 2, 3},      {"rsright", 4, 2, 2},     {"rsup", 4, 3, 3},       {"rsdown", 4, 3, 2},
};

// The cast to unsigned char matters because std::tolower is undefined for negative values other
// than EOF, which a plain char of UTF-8 text can be.
std::string map_lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void map_reset_rows(PsxButtonMap* rows) {
  for (int i = 0; i < kControllerMapRows; ++i) {
    rows[i].key = kMapRows[i].key;
    rows[i].pad_bit = kMapRows[i].pad_bit;
    rows[i].dpad_bit = kMapRows[i].dpad_bit;
    rows[i].sources.clear();
  }
}

// Claimed buttons read as released, so a held hotkey chord does not reach the game. The index test
// keeps the shift below 32. Axes compare strictly: with a deadzone of 3277, 3277 is still idle and
// 3278 is pressed.
bool map_source_pressed(SDL_Gamepad* g, const ControllerSource& s, int deadzone, bool analog, uint32_t claimed) {
  if (s.kind == 1) {
    if (s.index < 32 && (claimed >> s.index & 1)) return false;
    return SDL_GetGamepadButton(g, static_cast<SDL_GamepadButton>(s.index));
  }
  // Axes 0 to 3 are the sticks. In analog mapping they travel as stick bytes, so they must not
  // press buttons as well; the triggers, 4 and 5, still count.
  if (analog && s.index <= 3) return false;
  const int v = SDL_GetGamepadAxis(g, static_cast<SDL_GamepadAxis>(s.index));
  return s.kind == 2 ? v > deadzone : v < -deadzone;
}

bool map_row_pressed(SDL_Gamepad* g, const PsxButtonMap& row, int deadzone, bool analog, uint32_t claimed) {
  for (const ControllerSource& s : row.sources)
    if (map_source_pressed(g, s, deadzone, analog, claimed)) return true;
  return false;
}

bool map_single(const PsxButtonMap& row, uint32_t kind, uint32_t index) {
  return row.sources.size() == 1 && row.sources[0].kind == kind && row.sources[0].index == index;
}

// One stick pair from a map: analog when its four rows hold exactly the standard axes, else digital.
void map_stick(SDL_Gamepad* g, const PsxButtonMap* map, int first_row, uint32_t axis_x, int deadzone, uint8_t* out,
               bool single_axis) {
  const PsxButtonMap* r = map + first_row;  // up, down, left, right
  const uint32_t axis_y = axis_x + 1;
  // One extra or different source makes the whole stick digital: "lefty-,dpup" on ls_up fails this
  // test even when the other three rows are standard.
  if (map_single(r[0], 3, axis_y) && map_single(r[1], 2, axis_y) && map_single(r[2], 3, axis_x) &&
      map_single(r[3], 2, axis_x)) {
    const int x = SDL_GetGamepadAxis(g, static_cast<SDL_GamepadAxis>(axis_x));
    const int y = SDL_GetGamepadAxis(g, static_cast<SDL_GamepadAxis>(axis_y));
    psx_stick_to_dualshock(x, y, deadzone, controller_anti_deadzone, &out[0], &out[1]);
    // The pair conversion above takes both axes together. Here the X byte is replaced by one
    // computed from X alone, while Y keeps the paired result.
    if (single_axis) out[0] = psx_stick_axis_to_byte(x, deadzone, controller_anti_deadzone);
    return;
  }
  // Nothing is written for an idle direction, so the caller must have set the centre value first.
  // With opposite directions held, the later test wins: right over left, down over up. Passing
  // false for analog lets stick axes count here.
  if (map_row_pressed(g, r[2], deadzone, false, 0)) out[0] = 0x00;
  if (map_row_pressed(g, r[3], deadzone, false, 0)) out[0] = 0xFF;
  if (map_row_pressed(g, r[0], deadzone, false, 0)) out[1] = 0x00;
  if (map_row_pressed(g, r[1], deadzone, false, 0)) out[1] = 0xFF;
}

bool s_maps_ready = false;
// The last GUID looked up, so that a frame's lookups allocate nothing.
char s_cached_guid[40];
// Points at controller_map or into a vector of controller_maps_by_guid, and is valid only together
// with s_cached_guid. Clearing the GUID maps would leave it dangling, and a newly added GUID could
// make a cached fallback wrong.
const PsxButtonMap* s_cached_map = nullptr;

void map_ensure_defaults() {
  if (s_maps_ready) return;
  // Must be set before the loop below: apply_sources_to_map calls back into this function while
  // the flag is false, which would recurse without end.
  s_maps_ready = true;
  map_reset_rows(controller_map);
  for (const MapRowDefault& d : kMapRows) apply_sources_to_map(d.key, d.sources);
}

// The result says whether the word was recognised; the flag itself goes to out, which stays as it
// was for other text.
bool map_flag(const std::string& v, bool* out) {
  const std::string l = map_lower(v);
  if (l == "1" || l == "true" || l == "yes" || l == "on") return *out = true, true;
  if (l == "0" || l == "false" || l == "no" || l == "off") return *out = false, true;
  return false;
}

// Replaces the row's whole list instead of adding to it, so an empty value or "none" leaves the
// row without sources. An unknown key matches no row and is ignored.
void map_apply_to(PsxButtonMap* rows, const std::string& key, const std::string& value) {
  for (int i = 0; i < kControllerMapRows; ++i)
    if (key == rows[i].key) rows[i].sources = parse_source_list(value);
}

// The stream's state after reading the whole file; false when reading failed midway.
bool map_read(std::istream& in) {
  std::string line, section;
  PsxButtonMap* device = nullptr;
  bool enabled = true;
  while (std::getline(in, line)) {
    const size_t cut = line.find_first_of(";#");
    if (cut != std::string::npos) line.resize(cut);
    line = trim_copy(line);
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      section = map_lower(trim_copy(line.substr(1, line.size() - 2)));
      device = nullptr;
      if (section.compare(0, 8, "mapping.") == 0) {
        const std::string guid = section.substr(8);
        // A new device section starts as a copy of controller_map as read up to this point. A
        // [mapping] section further down the file therefore does not change devices already listed
        // above it.
        auto it = controller_maps_by_guid.find(guid);
        if (it == controller_maps_by_guid.end())
          s_cached_map = nullptr, it = controller_maps_by_guid.emplace(guid, std::vector<PsxButtonMap>(controller_map, controller_map + kControllerMapRows)).first;
        device = it->second.data();
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = map_lower(trim_copy(line.substr(0, eq)));
    const std::string value = trim_copy(line.substr(eq + 1));
    if (section == "controller") {
      if (key == "enabled") map_flag(value, &enabled);
      else if (key == "deadzone") {
        // Out-of-range numbers are clamped, so 40000 becomes 32767 and -5 becomes 0. Text that
        // does not start with a number gives 0.
        long v = std::strtol(value.c_str(), nullptr, 10);
        controller_deadzone = static_cast<int>(v < 0 ? 0 : v > 32767 ? 32767 : v);
      }
    } else if (section == "mapping") {
      map_apply_to(controller_map, key, value);
    } else if (device) {
      map_apply_to(device, key, value);
    }
  }
  // Applied after the whole file is read, so the position of "enabled" does not matter. Without
  // sources the button word stays all ones and the gamepad's sticks stay centred.
  if (!enabled) {
    for (PsxButtonMap& row : controller_map) row.sources.clear();
    for (auto& [guid, rows] : controller_maps_by_guid)
      for (PsxButtonMap& row : rows) row.sources.clear();
  }
  // getline also ends the loop by setting the end and fail bits at a normal end of file; the bad
  // bit alone marks a read error.
  return !in.bad();
}

}  // namespace

ControllerMap controller_map;
std::unordered_map<std::string, std::vector<PsxButtonMap>> controller_maps_by_guid;

const std::string& input_ini_default_text() {
  static const std::string s_text = [] {
    std::string t =
        "; Tessivane input mapping. PSX buttons are active when any listed source is pressed.\n"
        "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
        "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
        "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
        "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
        "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
        "\n"
        "[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n[mapping]\n";
    // Built from the same table as the defaults, so the published file and the built-in map agree
    // row by row.
    for (const MapRowDefault& d : kMapRows) t += std::string(d.key) + " = " + d.sources + "\n";
    return t;
  }();
  return s_text;
}

std::vector<ControllerSource> parse_source_list(const std::string& text) {
  std::vector<ControllerSource> out;
  size_t start = 0;
  // The "<=" lets an empty text or a trailing comma yield one last empty item, which is skipped;
  // start then passes the size and the loop ends. "a, leftx-" gives button 0 and axis 0 negative.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = map_lower(trim_copy(text.substr(start, comma - start)));
    start = comma + 1;
    if (item.empty() || item == "none" || item == "disabled") continue;
    int dir = 0;
    // The sign is stripped only after a letter, digit or underscore, so a lone "+" or a doubled
    // sign keeps its text and its direction stays 0.
    if (item.size() > 1 && (item.back() == '+' || item.back() == '-')) {
      const unsigned char before = static_cast<unsigned char>(item[item.size() - 2]);
      if (std::isalnum(before) || before == '_') {
        dir = item.back() == '+' ? 1 : -1;
        item.pop_back();
      }
    }
    const SourceName* hit = nullptr;
    for (const SourceName& n : kSourceNames)
      if (item == n.name) hit = &n;
    if (hit) {
      if (hit->kind == 1) out.push_back({1, hit->index});
      else if (hit->kind == 2) out.push_back({dir < 0 ? 3u : 2u, hit->index});
      else if (hit->kind == 3 && dir != 0) out.push_back({dir < 0 ? 3u : 2u, hit->index});
      else if (hit->kind == 4) out.push_back({hit->fixed_kind, hit->index});
      // Taken even when nothing was added: a bare "leftx" has no direction and must not reach the
      // SDL lookup below, which knows that name and would make it positive.
      continue;
    }
    const SDL_GamepadButton button = SDL_GetGamepadButtonFromString(item.c_str());
    if (button != SDL_GAMEPAD_BUTTON_INVALID) {
      out.push_back({1, static_cast<uint32_t>(button)});
      continue;
    }
    const SDL_GamepadAxis axis = SDL_GetGamepadAxisFromString(item.c_str());
    if (axis != SDL_GAMEPAD_AXIS_INVALID) out.push_back({dir < 0 ? 3u : 2u, static_cast<uint32_t>(axis)});
  }
  return out;
}

void apply_sources_to_map(const char* row_key, const std::string& text) {
  if (!s_maps_ready) map_ensure_defaults();
  map_apply_to(controller_map, row_key, text);
}

void load_input_config(const char* program_path) {
  s_maps_ready = false;
  map_ensure_defaults();
  controller_maps_by_guid.clear();
  // The cached pointer may lead into the vectors just cleared.
  s_cached_map = nullptr;
  const std::string path = (user_dir_from_argv(program_path) / "input.ini").string();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // First start: publish the built-in text; the defaults are already in force.
    const std::string& text = input_ini_default_text();
    psx::atomic_write_file(path, text.data(), text.size());
  } else {
    std::ifstream in(path);
    if (!in || !map_read(in)) {
      // The user's file stays untouched and nothing half-read stays in force.
      std::fprintf(stderr, "tessivane input: cannot read %s; using the built-in gamepad map\n", path.c_str());
      s_maps_ready = false;
      map_ensure_defaults();
      controller_maps_by_guid.clear();
      s_cached_map = nullptr;
    }
  }
  const std::string anchor =
      g_user_data_dir.empty() ? std::string(program_path ? program_path : "") : g_user_data_dir.string() + "/";
  psx_keybinds_init(anchor.c_str());
}

const PsxButtonMap* controller_map_for(const PlayerInput& player) {
  map_ensure_defaults();
  if (!player.guid[0]) return controller_map;
  if (s_cached_map && std::strcmp(s_cached_guid, player.guid) == 0) return s_cached_map;
  auto it = controller_maps_by_guid.find(map_lower(player.guid));
  // A GUID without its own section caches the default map, so the miss is not searched for again
  // either.
  s_cached_map = it != controller_maps_by_guid.end() ? it->second.data() : controller_map;
  std::snprintf(s_cached_guid, sizeof s_cached_guid, "%s", player.guid);
  return s_cached_map;
}

int host_input_player_deadzone(int player_deadzone) {
  return player_deadzone > 0 ? player_deadzone : controller_deadzone;
}

uint32_t controller_map_buttons(const PsxButtonMap* map, SDL_Gamepad* g, int deadzone, bool analog, uint32_t claimed) {
  // Pressed buttons clear bits. With cross held, 0x4000 is removed and the word becomes
  // 0xFFFFBFFF; without a gamepad nothing is pressed.
  uint32_t word = 0xFFFFFFFFu;
  if (!g) return word;
  for (int i = 0; i < kControllerMapRows; ++i) {
    if (map[i].sources.empty() || !map_row_pressed(g, map[i], deadzone, analog, claimed)) continue;
    word &= ~static_cast<uint32_t>(map[i].pad_bit);
    if (!analog) word &= ~static_cast<uint32_t>(map[i].dpad_bit);
  }
  return word;
}

uint32_t pad_buttons_for(const PlayerInput& player, int port, bool analog_mapping) {
  if (!player.gamepad) return 0xFFFFFFFFu;
  return controller_map_buttons(controller_map_for(player), player.gamepad, host_input_player_deadzone(player.deadzone),
                                analog_mapping, port == 1 ? g_hotkey_claimed_pad_buttons : 0);
}

void pad_sticks_for(const PlayerInput& player, int, uint8_t* out, bool single_axis) {
  // Centre values first: map_stick may write nothing, and the early returns below rely on them.
  out[0] = out[1] = out[2] = out[3] = 0x80;
  if (player.device == 1) {
    if (host_input_focused_or_windowless()) psx_keybinds_sticks(host_input_platform().key_state(), 1, out);
    return;
  }
  if (player.device != 2 || !player.gamepad) return;
  const PsxButtonMap* map = controller_map_for(player);
  const int dz = host_input_player_deadzone(player.deadzone);
  map_stick(player.gamepad, map, kLsUp, 0, dz, out, single_axis);
  map_stick(player.gamepad, map, kRsUp, 2, dz, out + 2, false);
}

bool controller_mapped_dpad_active(const PlayerInput& player, SDL_Gamepad* g, int deadzone) {
  if (!g) return false;
  const PsxButtonMap* map = controller_map_for(player);
  const int dz = host_input_player_deadzone(deadzone);
  for (int i = 0; i < kControllerMapRows; ++i) {
    bool counted = false;
    for (const ControllerSource& s : map[i].sources) {
      // Buttons and triggers count, stick axes do not, so a stick mapped to a d-pad row does not
      // register as d-pad use. The left-stick rows have no pad_bit and fail the mask below.
      if (s.kind == 1) counted = counted || SDL_GetGamepadButton(g, static_cast<SDL_GamepadButton>(s.index));
      else if (s.index == 4 || s.index == 5) counted = counted || map_source_pressed(g, s, dz, false, 0);
    }
    if (counted && (map[i].pad_bit & 0x00F0)) return true;
  }
  return false;
}
