// The flat interface's small services and the run window's size file and online-play hand-off.
#include "launcher/launcher_entry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/atomic_file.h"
#include "common/json_text.h"

namespace {

char g_last_relaunch_exe[512];
char s_game_version[128];

constexpr int kSizeMin = 200, kSizeMax = 16384;
constexpr const char* kSizeFile = "launcher-window.ini";

void copy_cut(char* out, size_t size, const char* text) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", text ? text : "");
}

// "key=" then a whole number and nothing but blanks: the value, else -1.
int size_value(const char* line, const char* key) {
  const size_t n = std::strlen(key);
  // -2 must stay distinct from -1: the reader skips lines with another key but treats -1 as a bad
  // value for this one.
  if (std::strncmp(line, key, n) != 0) return -2;  // another line
  const char* p = line + n;
  // strtol would accept leading blanks and a sign, so the first character has to be a digit.
  if (*p < '0' || *p > '9') return -1;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(p, &end, 10);
  if (errno) return -1;
  for (; *end; ++end)
    if (*end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') return -1;
  return v >= kSizeMin && v <= kSizeMax ? static_cast<int>(v) : -1;
}

void write_status(const char* record_path, const std::string& line) {
  const std::string path = std::string(record_path) + ".status";
  // A longer path gets no status file, and the caller is not told.
  if (path.size() > 1099) return;
  psx::atomic_write_file(path, line.data(), line.size());  // an unwritable status is not an error
}

}  // namespace

void launcher_set_relaunch_exe(const char* path) { copy_cut(g_last_relaunch_exe, sizeof g_last_relaunch_exe, path); }

int kesh_launcher_relaunch_exe(char* out, size_t size) {
  if (!out || size == 0 || !g_last_relaunch_exe[0]) return 0;
  copy_cut(out, size, g_last_relaunch_exe);
  return 1;
}

// Compacts argv in place and ends it with a null. With "game --launcher a -- --no-launcher" the
// result is "game a -- --no-launcher", the count goes from 5 to 4 and the mode is 1. When several
// switches are given, the last one wins.
int kesh_launcher_parse_cli_args(int* argc, char** argv) {
  if (!argc || !argv || *argc < 1) return 0;
  // Checked before anything is moved, so a vector with a null entry is returned unchanged with
  // mode 0.
  for (int i = 1; i < *argc; ++i)
    if (!argv[i]) return 0;
  int mode = 0, kept = 1, i = 1;
  for (; i < *argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--") == 0) break;
    if (std::strcmp(a, "--no-launcher") == 0 || std::strcmp(a, "--skip-launcher") == 0) {
      mode = 2;
    } else if (std::strcmp(a, "--launcher") == 0) {
      mode = 1;
    } else {
      argv[kept++] = argv[i];
    }
  }
  for (; i < *argc; ++i) argv[kept++] = argv[i];
  // Stays in bounds because kept never exceeds the old count, where a main-style argv already has
  // its null slot.
  argv[kept] = nullptr;
  *argc = kept;
  return mode;
}

int kesh_launcher_cli_should_skip(int mode, int skip_by_default, const char*) {
  if (mode == 2) return 1;
  // An explicit --launcher overrides the default, which decides only when no switch was given.
  return skip_by_default && mode != 1 ? 1 : 0;
}

// Returns the static copy, cut to 127 characters. The pointer stays valid, but its text changes
// with the next call.
const char* kesh_launcher_set_game_version(const char* text) {
  copy_cut(s_game_version, sizeof s_game_version, text);
  return s_game_version;
}

const char* kesh_launcher_get_game_version() { return s_game_version; }

bool launcher_window_size_folder(const char* settings_path, char* out, size_t size) {
  if (!out || size == 0) return false;
  out[0] = '\0';
  if (!settings_path || !*settings_path) return false;
  const char* slash = std::strrchr(settings_path, '/');
  const char* back = std::strrchr(settings_path, '\\');
  // With mixed separators the later one ends the folder: "a/b\c.ini" gives "a/b\".
  if (back && (!slash || back > slash)) slash = back;
  const size_t n = slash ? static_cast<size_t>(slash - settings_path) + 1 : 0;
  // Leaves room for the size file's name: the folder part may have at most 1003 characters and
  // must also fit out with its terminator.
  if (n + 21 > 1024 || n + 1 > size) return false;
  std::memcpy(out, settings_path, n);
  out[n] = '\0';
  return true;
}

bool launcher_window_size_read(const char* folder, int* width, int* height, std::string* problem) {
  if (problem) problem->clear();
  const std::string path = std::string(folder ? folder : "") + kSizeFile;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    // A missing file is the normal first-run case, so it leaves problem empty.
    if (problem && errno != ENOENT) *problem = path + ": " + std::strerror(errno);
    return false;
  }
  int w = -1, h = -1;
  std::string why;
  char line[256];
  for (int number = 1; std::fgets(line, sizeof line, f); ++number) {
    const int lw = size_value(line, "logical_width=");
    // The last line for a key counts, even a bad one, which replaces an earlier good value with
    // -1.
    if (lw != -2) w = lw;
    const int lh = size_value(line, "logical_height=");
    if (lh != -2) h = lh;
    // Keeps the first bad line for the message; it goes unused if later lines supply both values
    // properly.
    if ((lw == -1 || lh == -1) && why.empty())
      why = "line " + std::to_string(number) + ": not a whole number in 200..16384";
  }
  std::fclose(f);
  if (w < 0 || h < 0) {
    if (problem) *problem = path + ": " + (why.empty() ? std::string("no logical_width and logical_height") : why);
    return false;
  }
  *width = w;
  *height = h;
  return true;
}

bool launcher_window_size_write(const char* folder, int width, int height) {
  // Uses the same bounds as the reader, so a size that is written can be read back.
  if (width < kSizeMin || width > kSizeMax || height < kSizeMin || height > kSizeMax) return false;
  const std::string text = "# Launcher dimensions in logical UI units.\nlogical_width=" + std::to_string(width) +
                           "\nlogical_height=" + std::to_string(height) + "\n";
  return psx::atomic_write_file(std::string(folder ? folder : "") + kSizeFile, text.data(), text.size());
}

int launcher_netplay_handoff(const char* record_path, const KeshLauncherCGameInfo* info, KeshLauncherCSettings*,
                             const char*, char*, int) {
  // This build carries no online-play callback table, so every hand-off takes the refusal; the record
  // is not even opened.
  (void)info;
  const char* why = "this build of the game cannot start a match it did not negotiate itself; update the game";
  std::fprintf(stderr, "netplay handoff: %s\n", why);
  std::string line = "{\"ok\":false,\"why\":\"";
  // The reason is escaped so that the status line stays valid JSON if its wording ever gains
  // quotes or backslashes.
  psx::json_escape_append(&line, why);
  write_status(record_path, line + "\"}\n");
  return 1;
}
