/*
 * Holds keyboard and gamepad binds for four players and merges them into their sections of a
 * settings file shared with other code. The first use loads the file over the defaults; after
 * that, getters read memory. A set or reset changes the table, then rereads the file and rewrites
 * the entries of that one player, so edits made elsewhere since the load are kept. The table is
 * not refreshed from that reread; calling init again does that. Unlike a table with unique keys,
 * this one lets several buttons share a key.
 */
#include "launcher/genesis_binds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_ini.h"

namespace {

const char* const kGenKeyName[12] = {"Up", "Down", "Left", "Right", "A", "B", "C", "Start", "X", "Y", "Z", "Mode"};
constexpr int32_t kGenDefaultKeyP1[12] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
constexpr int32_t kGenDefaultKeyP2[12] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
constexpr int32_t kGenDefaultPad[12] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

struct Control {
  int32_t kind = 0, index = 0, direction = 0;
};

int32_t s_key[4][12];
Control s_pad[4][12];
bool s_ready = false;

const char* file_of(const char* path) { return path && *path ? path : "settings.ini"; }

// Both the keys and the pad controls are replaced. Players 3 and 4 get no keys, but the pad
// defaults are the same for all four.
void default_player(int p) {
  for (int b = 0; b < 12; ++b) {
    s_key[p][b] = p == 0 ? kGenDefaultKeyP1[b] : p == 1 ? kGenDefaultKeyP2[b] : 0;
    s_pad[p][b] = {1, kGenDefaultPad[b], 0};
  }
}

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

std::string left_trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a);
}

void gen_load_ini(const char* path) {
  std::string text;
  if (launcher_files::read_text(path, &text) != launcher_files::ReadState::kRead) return;
  int player = -1;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // A header without "]" is skipped and the section before it stays in force.
      if (close == std::string::npos) continue;
      const std::string name = line.substr(1, close - 1);
      // "input.p3" gives player 2. Any other section gives -1, so same-named keys in the runtime's
      // own sections are not taken for binds.
      player = name.size() == 8 && name.compare(0, 7, "input.p") == 0 && name[7] >= '1' && name[7] <= '4' ? name[7] - '1'
                                                                                                          : -1;
      continue;
    }
    const size_t eq = line.find('=');
    if (player < 0 || eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    for (int b = 0; b < 12; ++b) {
      if (key == std::string("key.") + kGenKeyName[b]) {
        s_key[player][b] = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
      } else if (key == std::string("pad.") + kGenKeyName[b]) {
        // Starts as no control, so "none" and any unknown form unbind the button; the default
        // stays only when the entry is absent.
        Control c;
        if (value.rfind("button:", 0) == 0) {
          c = {1, static_cast<int32_t>(std::strtol(value.c_str() + 7, nullptr, 10)), 0};
        } else if (value.rfind("axis:", 0) == 0) {
          // The sign follows the last colon: "axis:2:-" gives axis 2, direction -1. In "axis:2"
          // the last colon is the one before the number, so the direction falls back to 1. strtol
          // stops at the second colon by itself.
          const size_t colon = value.rfind(':');
          c = {2, static_cast<int32_t>(std::strtol(value.c_str() + 5, nullptr, 10)),
               colon + 1 < value.size() && value[colon + 1] == '-' ? -1 : 1};
        }
        s_pad[player][b] = c;
      }
    }
  }
}

void ensure(const char* path) {
  if (!s_ready) kesh_genesis_binds_init(path);
}

// Must stay the inverse of the parsing in gen_load_ini: axis 3 with direction -1 becomes
// "axis:3:-" and reads back the same.
std::string control_text(const Control& c) {
  if (c.kind == 1) return "button:" + std::to_string(c.index);
  if (c.kind == 2) return "axis:" + std::to_string(c.index) + ":" + (c.direction < 0 ? "-" : "+");
  return "none";
}

// Does `line` (after leading blanks) hold the entry `key`, followed by optional blanks and "="?
bool entry_of(const std::string& line, const std::string& key) {
  const std::string l = left_trimmed(line);
  if (l.compare(0, key.size(), key) != 0) return false;
  const size_t after = l.find_first_not_of(" \t", key.size());
  return after != std::string::npos && l[after] == '=';
}

void gen_write_player(const char* path, int p) {
  std::string text;
  // An unreadable file is left as it is, since publishing now would drop the runtime's settings.
  if (launcher_files::read_text(path, &text) == launcher_files::ReadState::kUnreadable) return;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  std::vector<std::pair<std::string, std::string>> entries;  // key, line
  for (int b = 0; b < 12; ++b)
    entries.emplace_back(std::string("key.") + kGenKeyName[b],
                         std::string("key.") + kGenKeyName[b] + " = " + std::to_string(s_key[p][b]));
  for (int b = 0; b < 12; ++b)
    entries.emplace_back(std::string("pad.") + kGenKeyName[b],
                         std::string("pad.") + kGenKeyName[b] + " = " + control_text(s_pad[p][b]));
  const std::string header = "[input.p" + std::to_string(p + 1) + "]";
  // lines.size() stands for "no such section"; the loop stops at the first match.
  size_t head = lines.size();
  for (size_t i = 0; i < lines.size() && head == lines.size(); ++i)
    if (left_trimmed(lines[i]).compare(0, header.size(), header) == 0) head = i;
  if (head == lines.size()) {
    // Sets the new section off with one blank line, unless the file is empty or already ends with
    // one.
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back(header);
    for (const auto& e : entries) lines.push_back(e.second);
  } else {
    for (const auto& e : entries) {
      // The section's end is searched again for each entry, because an insertion moves it.
      size_t end = head + 1;
      while (end < lines.size() && left_trimmed(lines[end]).rfind('[', 0) != 0) ++end;
      size_t found = end, last = head;
      // `last` is the section's last non-blank line, or the header if there is none, so new
      // entries go above the blank lines before the next section. With "[input.p1]", "key.Up =
      // 82", "" and "[video]", end is 3 and last is 1, so key.Down goes in at 2. The next missing
      // entry then lands below it, which keeps the entries in order.
      for (size_t i = head + 1; i < end; ++i) {
        if (found == end && entry_of(lines[i], e.first)) found = i;
        if (!trim(lines[i]).empty()) last = i;
      }
      if (found != end)
        lines[found] = e.second;
      else
        lines.insert(lines.begin() + static_cast<long>(last + 1), e.second);
    }
  }
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  launcher_files::publish_text(path, out, "[Genesis binds] ");
}

bool in_range(int player, int button) { return player >= 0 && player < 4 && button >= 0 && button < 12; }

}  // namespace

void kesh_genesis_binds_init(const char* path) {
  // Defaults come first on every init, so an entry since deleted from the file goes back to its
  // default instead of keeping the old bind.
  for (int p = 0; p < 4; ++p) default_player(p);
  gen_load_ini(file_of(path));
  s_ready = true;
}

int32_t kesh_genesis_binds_get_key(const char* path, int player, int button) {
  ensure(path);
  return in_range(player, button) ? s_key[player][button] : 0;
}

void kesh_genesis_binds_get_pad(const char* path, int player, int button, int32_t* kind, int32_t* index,
                                int32_t* direction) {
  ensure(path);
  // Out of range reads as kind 0 with index and direction 0. Each output pointer may be null.
  const Control c = in_range(player, button) ? s_pad[player][button] : Control{};
  if (kind) *kind = c.kind;
  if (index) *index = c.index;
  if (direction) *direction = c.direction;
}

void kesh_genesis_binds_set_key(const char* path, int player, int button, int32_t scancode) {
  // Loading must come before the change, or the first load would overwrite it.
  ensure(path);
  if (!in_range(player, button)) return;
  s_key[player][button] = scancode;
  gen_write_player(file_of(path), player);
}

void kesh_genesis_binds_set_pad(const char* path, int player, int button, int32_t kind, int32_t index,
                                int32_t direction) {
  ensure(path);
  if (!in_range(player, button)) return;
  // The direction is normalized to what the file can hold: -1 or 1 for an axis, with 0 counted as
  // 1, and 0 for other kinds.
  s_pad[player][button] = {kind, index, kind == 2 ? (direction < 0 ? -1 : 1) : 0};
  gen_write_player(file_of(path), player);
}

void kesh_genesis_binds_reset(const char* path, int player) {
  ensure(path);
  if (player < 0 || player > 3) return;
  default_player(player);
  gen_write_player(file_of(path), player);
}
