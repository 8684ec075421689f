/*
 * Keeps a table of keyboard scancodes in step with text entries in a preferences file. The first
 * get, reset or valid set fills the table: defaults, then the file's entries over them, then
 * duplicates cleared. Later getters answer from memory and do not use their path. A change edits
 * the table first, then merges it into the file as it stands on disk, so lines that belong to
 * others survive. The table and its init flag are shared by the whole process without a lock.
 */
#include "launcher/gb_binds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_ini.h"

namespace {

const char* const kGbActionName[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
constexpr uint32_t kGbDefaults[8][2] = {{82, 26}, {81, 22}, {80, 4}, {79, 7}, {29, 13}, {27, 14}, {40, 0}, {42, 229}};

uint32_t s_gb_binds[8][2];
bool s_gb_binds_init = false;

std::string entry_key(int action, int slot) {
  return std::string("keyboard.") + kGbActionName[action] + "." + std::to_string(slot);
}

// A final newline adds no empty line: "a\r\n\nb" and "a\r\n\nb\n" both give "a", "" and "b".
// Carriage returns are dropped, so the writer puts lines back with a bare newline.
std::vector<std::string> split_lines(const std::string& text) {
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
  return lines;
}

void gb_load_prefs(const char* path) {
  std::string text;
  if (launcher_files::read_text(path, &text) != launcher_files::ReadState::kRead) return;
  for (const std::string& raw : split_lines(text)) {
    const size_t a = raw.find_first_not_of(" \t");
    if (a == std::string::npos || raw[a] == '#' || raw[a] == ';') continue;
    const std::string line = raw.substr(a);
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    while (!key.empty() && std::strchr(" \t\r\n\f\v", key.back())) key.pop_back();
    // For an all-blank value the search gives npos and the whole string goes. An empty value
    // matches neither form below, so the slot keeps what it had.
    value.erase(0, value.find_first_not_of(" \t"));
    while (!value.empty() && std::strchr(" \t\r\n\f\v", value.back())) value.pop_back();
    for (int act = 0; act < 8; ++act)
      for (int s = 0; s < 2; ++s) {
        if (key != entry_key(act, s)) continue;
        if (value.rfind("key:", 0) == 0)
          s_gb_binds[act][s] = static_cast<uint32_t>(std::strtol(value.c_str() + 4, nullptr, 10));
        else if (value == "none")
          s_gb_binds[act][s] = 0;
      }
  }
}

// Each key kept in one slot: a slot the user chose over a default one, then slot 0, then the lower
// action.
void resolve_duplicates() {
  for (int i = 0; i < 16; ++i) {
    const uint32_t key = s_gb_binds[i / 2][i % 2];
    if (!key) continue;
    int keep = -1;
    // The lowest rank wins: 100 for a slot still at its default, plus 10 for slot 1, plus the
    // action. If the file gives a.1 the key 82, it ranks 0 + 10 + 4 = 14 against 100 for up.0, so
    // up loses its default.
    auto rank = [&](int j) {
      const bool chosen = s_gb_binds[j / 2][j % 2] != kGbDefaults[j / 2][j % 2];
      return (chosen ? 0 : 1) * 100 + (j % 2) * 10 + j / 2;
    };
    for (int j = 0; j < 16; ++j)
      if (s_gb_binds[j / 2][j % 2] == key && (keep < 0 || rank(j) < rank(keep))) keep = j;
    for (int j = 0; j < 16; ++j)
      if (j != keep && s_gb_binds[j / 2][j % 2] == key) s_gb_binds[j / 2][j % 2] = 0;
  }
}

void gb_write_prefs(const char* path) {
  if (!path) return;
  std::string text;
  // Going on without the old text would publish a file that holds these entries and nothing else.
  if (launcher_files::read_text(path, &text) == launcher_files::ReadState::kUnreadable) return;
  std::vector<std::string> lines = split_lines(text);
  for (int act = 0; act < 8; ++act)
    for (int s = 0; s < 2; ++s) {
      const std::string key = entry_key(act, s);
      const std::string entry =
          s_gb_binds[act][s] ? key + "=key:" + std::to_string(s_gb_binds[act][s]) : key + "=none";
      bool replaced = false;
      for (std::string& line : lines) {
        const size_t a = line.find_first_not_of(" \t");
        if (a == std::string::npos || line.compare(a, key.size(), key) != 0) continue;
        // The "=" must follow the key, or a longer name that starts with it would be overwritten.
        const size_t after = line.find_first_not_of(" \t", a + key.size());
        if (after == std::string::npos || line[after] != '=') continue;
        line = entry;
        replaced = true;
        break;
      }
      if (!replaced) lines.push_back(entry);
    }
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  launcher_files::publish_text(path, out, "[Game Boy binds] ");
}

void ensure(const char* path) {
  if (!s_gb_binds_init) kesh_gb_binds_init(path);
}

}  // namespace

void kesh_gb_binds_init(const char* path) {
  std::memcpy(s_gb_binds, kGbDefaults, sizeof s_gb_binds);
  if (path) gb_load_prefs(path);
  resolve_duplicates();
  s_gb_binds_init = true;
}

uint32_t kesh_gb_binds_get_slot(const char* path, int action, int slot) {
  ensure(path);
  return action >= 0 && action < 8 && slot >= 0 && slot < 2 ? s_gb_binds[action][slot] : 0;
}

uint32_t kesh_gb_binds_get(const char* path, int action) { return kesh_gb_binds_get_slot(path, action, 0); }

void kesh_gb_binds_set_slot(const char* path, int action, int slot, uint32_t scancode) {
  if (action < 0 || action > 7 || slot < 0 || slot > 1 || scancode >= 512) return;
  ensure(path);
  // The key leaves its old slot before the new one is set; the other way round would wipe the new
  // bind too. Scancode 0 skips this and just unbinds the slot.
  if (scancode)
    for (auto& row : s_gb_binds)
      for (uint32_t& k : row)
        if (k == scancode) k = 0;
  s_gb_binds[action][slot] = scancode;
  gb_write_prefs(path);
}

void kesh_gb_binds_set(const char* path, int action, uint32_t scancode) {
  kesh_gb_binds_set_slot(path, action, 0, scancode);
}

void kesh_gb_binds_reset(const char* path) {
  // Marks the table as loaded, so a later call does not load the file over the defaults.
  ensure(path);
  std::memcpy(s_gb_binds, kGbDefaults, sizeof s_gb_binds);
  gb_write_prefs(path);
}
