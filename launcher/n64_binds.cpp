/*
 * Keeps the N64 input bindings in one in-memory table, indexed by device, input and slot, and
 * mirrors it to a small text file. Loading fills the table with defaults and then lets the file's
 * lines override them. Reading, setting and resetting load the table on first use, and each change
 * rewrites the whole file. The kind number ties the parts together: it indexes the file's field
 * words and selects the wording of the on-screen label.
 */
#include "launcher/n64_binds.h"

#include <SDL3/SDL_keyboard.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_ini.h"

// The order defines the input index. Both default tables and the saved file rely on it, so a new
// or moved entry needs the same change in the default rows.
const char* const kN64InputKey[kN64Inputs] = {
    "A",     "B",       "Z",     "START",   "DPAD_UP",  "DPAD_DOWN",  "DPAD_LEFT",  "DPAD_RIGHT",  "L",
    "R",     "C_UP",    "C_DOWN", "C_LEFT", "C_RIGHT",  "STICK_UP",   "STICK_DOWN", "STICK_LEFT",  "STICK_RIGHT"};

namespace {

// kind is an index into kField; kind 0 with value -1 is an empty slot.
struct Bind {
  int32_t kind = 0, value = -1;
};
using Table = Bind[2][kN64Inputs][2];

// The builders' kinds 1 to 4 must stay in step with kField and with the switch in
// kesh_n64_binds_label.
constexpr Bind K(int v) { return {1, v}; }
constexpr Bind B(int v) { return {2, v}; }
constexpr Bind P(int v) { return {3, v}; }
constexpr Bind N(int v) { return {4, v}; }
constexpr Bind U{0, -1};

const Bind kN64DefaultsKb[kN64Inputs][2] = {
    {K(27), U}, {K(29), U}, {K(225), K(44)}, {K(40), K(88)}, {K(82), U}, {K(81), U}, {K(80), U}, {K(79), U}, {K(20), U},
    {K(8), U},  {K(12), U}, {K(14), U},      {K(13), U},     {K(15), U}, {K(26), U}, {K(22), U}, {K(4), U},  {K(7), U}};
// Rows follow kN64InputKey. The third row, Z, fills both slots with axes 4 and 5, so either one
// triggers it.
const Bind kN64DefaultsPad[kN64Inputs][2] = {
    {B(0), U}, {B(1), U}, {P(4), P(5)}, {B(6), U}, {B(11), U}, {B(12), U}, {B(13), U}, {B(14), U}, {B(9), U},
    {B(10), U}, {N(3), U}, {P(3), U},    {N(2), U}, {P(2), U},  {N(1), U},  {P(1), U},  {N(0), U},  {P(0), U}};

const char* const kDevice[2] = {"kb", "pad"};
// The position is the kind stored in Bind, and the words are the file format, so reordering or
// renaming them changes how existing files are read.
const char* const kField[8] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

Table g_table;
// Once set, ensure() no longer reads a file, whatever path it is given; only kesh_n64_binds_init
// forces a reload.
bool g_loaded = false;

const char* file_of(const char* path) { return path && *path ? path : "input.cfg"; }

// Replaces both slots of every input for one device, in memory only; callers save when the change
// should last.
void defaults(int device) {
  for (int i = 0; i < kN64Inputs; ++i)
    for (int s = 0; s < 2; ++s) g_table[device][i][s] = device == 0 ? kN64DefaultsKb[i][s] : kN64DefaultsPad[i][s];
}

bool parse_line(const std::string& line) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  const std::string left = line.substr(0, eq), field = line.substr(eq + 1);
  // The input name is what lies between the first and last dot. "pad.Z.1=axis+:5" gives device 1,
  // input Z, slot 1, kind 3 and value 5.
  const size_t first = left.find('.'), last = left.rfind('.');
  if (first == std::string::npos || first == last) return false;
  const std::string dev = left.substr(0, first), input = left.substr(first + 1, last - first - 1),
                    slot_text = left.substr(last + 1);
  const int device = dev == "kb" ? 0 : dev == "pad" ? 1 : -1;
  int input_index = -1;
  for (int i = 0; i < kN64Inputs; ++i)
    if (input == kN64InputKey[i]) input_index = i;
  if (device < 0 || input_index < 0 || (slot_text != "0" && slot_text != "1")) return false;
  const int slot = slot_text[0] - '0';
  Bind b;
  if (field != "none") {
    const size_t colon = field.find(':');
    if (colon == std::string::npos) return false;
    const std::string word = field.substr(0, colon), number = field.substr(colon + 1);
    int kind = 0;
    // Starts at 1 because "none" was handled above without a colon, so a kind still 0 afterwards
    // marks an unknown word.
    for (int k = 1; k < 8; ++k)
      if (word == kField[k]) kind = k;
    char* end = nullptr;
    const long v = std::strtol(number.c_str(), &end, 10);
    // Rejects a field without digits and a number that the 32-bit cast could not hold.
    if (!kind || end == number.c_str() || v < INT32_MIN || v > INT32_MAX) return false;
    b = {kind, static_cast<int32_t>(v)};
  }
  g_table[device][input_index][slot] = b;
  // A line for slot 0 replaces the input's whole binding, so a default second slot does not
  // linger: START defaults to keys 40 and 88, and "kb.START.0=key:41" alone leaves just 41. Lines
  // for slot 1 must therefore follow slot 0, the order save_file writes.
  if (slot == 0) g_table[device][input_index][1] = Bind{};
  return true;
}

void load_file(const char* path) {
  // Defaults go in first, so a missing file, or an input without a line, keeps them.
  defaults(0);
  defaults(1);
  // Set before the file is opened, so a missing file counts as loaded and is not looked for on
  // each access.
  g_loaded = true;
  std::FILE* f = std::fopen(file_of(path), "rb");
  if (!f) return;
  char buf[256];
  while (launcher_files::ini_next_line(f, buf, sizeof buf)) {
    std::string line = buf;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // The result is ignored: a line that does not parse leaves the table as it was and reading
    // goes on.
    parse_line(line);
  }
  std::fclose(f);
}

void ensure(const char* path) {
  if (!g_loaded) load_file(path);
}

void save_file(const char* path) {
  std::string text =
      "# N64 runner input bindings - managed by the launcher's\n"
      "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
      "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
      "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
  // The longest line, a joyaxis+ bind on STICK_RIGHT with an eleven-character number, takes 39
  // characters.
  char line[96];
  for (int d = 0; d < 2; ++d)
    for (int i = 0; i < kN64Inputs; ++i)
      for (int s = 0; s < 2; ++s) {
        const Bind& b = g_table[d][i][s];
        // A cleared first slot is written as "none": without a line the reader would bring the
        // default back.
        if (b.kind == 0 && s == 1) continue;
        // kesh_n64_binds_set stores kinds unchecked, so this test keeps kField from being indexed
        // outside its eight words.
        if (b.kind <= 0 || b.kind > 7)
          std::snprintf(line, sizeof line, "%s.%s.%d=none\n", kDevice[d], kN64InputKey[i], s);
        else
          std::snprintf(line, sizeof line, "%s.%s.%d=%s:%d\n", kDevice[d], kN64InputKey[i], s, kField[b.kind], b.value);
        text += line;
      }
  launcher_files::publish_text(file_of(path), text, "[N64 binds] ");
}

bool in_range(int device, int input, int slot) {
  // The unsigned casts turn negative indices into huge values, so one comparison covers both ends
  // of the range.
  return static_cast<unsigned>(device) < 2 && static_cast<unsigned>(input) < kN64Inputs &&
         static_cast<unsigned>(slot) < 2;
}

}  // namespace

void kesh_n64_binds_init(const char* path) { load_file(path); }

void kesh_n64_binds_get(const char* path, int device, int input, int slot, int32_t* kind, int32_t* value) {
  // The outputs are set to an empty binding first, so an index out of range still gives the caller
  // defined values. Either pointer may be null.
  if (kind) *kind = 0;
  if (value) *value = -1;
  if (!in_range(device, input, slot)) return;
  ensure(path);
  if (kind) *kind = g_table[device][input][slot].kind;
  if (value) *value = g_table[device][input][slot].value;
}

void kesh_n64_binds_set(const char* path, int device, int input, int slot, int32_t kind, int32_t value) {
  if (!in_range(device, input, slot)) return;
  // Loads before writing; otherwise the save below would replace the file with a table lacking its
  // other bindings.
  ensure(path);
  g_table[device][input][slot] = {kind, value};
  save_file(path);
}

void kesh_n64_binds_reset_device(const char* path, int device) {
  if (static_cast<unsigned>(device) >= 2) return;
  // The save writes both devices, so the other one's bindings must be loaded before this device is
  // reset.
  ensure(path);
  defaults(device);
  save_file(path);
}

void kesh_n64_binds_label(int32_t kind, int32_t value, char* out, size_t size) {
  if (!out || size == 0) return;
  static const char* const kButtons[15] = {"A",  "B",  "X",        "Y",          "Back",       "Guide",
                                           "Start", "L3", "R3",    "LB",         "RB",         "D-Pad Up",
                                           "D-Pad Down", "D-Pad Left", "D-Pad Right"};
  static const char* const kPlus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
  static const char* const kMinus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
  // Guards both six-entry axis tables; kinds 3 and 4 fall back to a generic name outside 0 to 5.
  const bool small = value >= 0 && value < 6;
  switch (kind) {
    case 1: {
      const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(value));
      // SDL returns an empty name for scancodes it does not know, in which case the number is
      // shown, as in "Key 300".
      if (name && *name)
        std::snprintf(out, size, "%s", name);
      else
        std::snprintf(out, size, "Key %d", value);
      return;
    }
    case 2: std::snprintf(out, size, "%s", value >= 0 && value < 15 ? kButtons[value] : "Button"); return;
    case 3: std::snprintf(out, size, "%s", small ? kPlus[value] : "Axis+"); return;
    case 4: std::snprintf(out, size, "%s", small ? kMinus[value] : "Axis-"); return;
    case 5: std::snprintf(out, size, "Btn %d", value); return;
    case 6: std::snprintf(out, size, "Axis %d+", value); return;
    case 7: std::snprintf(out, size, "Axis %d-", value); return;
    default: std::snprintf(out, size, "%s", "\xE2\x80\x94"); return;
  }
}
