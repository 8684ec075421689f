// Named keyboard profiles: one file per profile, "<name>.ini", in one folder for every game.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "common/psx_env.h"
#include "launcher/psx_binds.h"

namespace {

// Paths of this length or longer are refused by the find, save and rename steps.
constexpr size_t kPathMax = 1024;

bool is_reserved(const char* name) { return strcasecmp(name, "Default") == 0; }

// Returns 0 for a usable name, else 1 or 2, the values of kKbpInvalidName and kKbpReservedName, so
// callers can hand the result straight on.
int kbp_check_name(const char* name) {
  if (!name) return 1;
  const size_t n = std::strlen(name);
  if (n == 0 || n > kPsxKbProfileNameMax) return 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // Only ASCII letters, digits and these few signs pass. With no slash or backslash allowed,
    // folder + "/" + name always names an entry directly in the folder.
    if (!(std::isalnum(c) && c < 0x80) && !std::strchr(" ()+-._", c)) return 1;
  }
  if (name[0] == ' ' || name[0] == '.' || name[n - 1] == '.' || name[n - 1] == ' ') return 1;
  // Windows reserves device names whatever extension follows, so only the part before the first
  // dot counts: "con.old" has a stem of 3 and is refused, "console" passes, and "LPT1.bak" falls
  // to the check for stems of 4.
  const char* dot = std::strchr(name + 1, '.');
  const size_t stem = dot ? static_cast<size_t>(dot - name) : n;
  if (stem == 3) {
    for (const char* r : {"con", "prn", "aux", "nul"})
      if (strncasecmp(name, r, 3) == 0) return 1;
  }
  if (stem == 4 && (strncasecmp(name, "com", 3) == 0 || strncasecmp(name, "lpt", 3) == 0) &&
      std::isdigit(static_cast<unsigned char>(name[3])))
    return 1;
  if (is_reserved(name)) return 2;
  return 0;
}

// Ignores case first, then puts the shorter name ahead, so "Pad" comes before "pad 2". The final
// byte comparison separates names that differ only in case, which keeps the order the same
// whatever order the folder is read in.
bool kbp_order(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::vector<std::string> kbp_files(const char* folder) {
  std::vector<std::string> names;
  if (!folder || !*folder) return names;
  DIR* d = ::opendir(folder);
  // A folder that does not exist yet simply means no profiles.
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    // The cap counts accepted names and applies before sorting, so beyond 128 the folder's own
    // order decides which are listed.
    if (names.size() >= 128) break;
    const size_t n = std::strlen(e->d_name);
    // At least one character before ".ini", and at most 32 + 4 = 36 in total.
    if (n < 5 || n > 36 || strcasecmp(e->d_name + n - 4, ".ini") != 0) continue;
    const std::string stem(e->d_name, n - 4);
    // Files whose names could not be saved from here are hidden. That includes "Default.ini",
    // which would otherwise appear beside the built-in "Default".
    if (kbp_check_name(stem.c_str()) == 0) names.push_back(stem);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end(), kbp_order);
  return names;
}

// The path of the listed profile equal to `name` ignoring case; false when none (or it does not fit).
bool kbp_find(const char* folder, const char* name, std::string* path) {
  for (const std::string& stem : kbp_files(folder)) {
    // The path is built from the stem found on disk, so asking for "arcade" finds "Arcade.ini" and
    // an overwrite keeps that spelling.
    if (strcasecmp(stem.c_str(), name) != 0) continue;
    *path = std::string(folder) + "/" + stem + ".ini";
    return path->size() < kPathMax;
  }
  return false;
}

void make_folders(const std::string& folder) {
  // Creates each level in turn: "/a/b" gives "/a", then "/a/b". Results are ignored because
  // existing levels fail as a matter of course; a folder that is really absent shows up when the
  // file is written.
  for (size_t i = 1; i <= folder.size(); ++i)
    if (i == folder.size() || folder[i] == '/' || folder[i] == '\\') ::mkdir(folder.substr(0, i).c_str(), 0755);
}

}  // namespace

int kesh_psx_kb_profiles_dir(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  std::string dir;
  if (const char* v = psx_env_string("TESSIVANE_KEYBOARD_PROFILES_DIR", nullptr)) dir = v;
  else if (const char* x = psx_env_string("XDG_CONFIG_HOME", nullptr)) dir = std::string(x) + "/tessivane/keyboard-profiles";
  else if (const char* h = psx_env_string("HOME", nullptr)) dir = std::string(h) + "/.config/tessivane/keyboard-profiles";
  else return 0;
  // Equal length is refused too, because the terminator needs a byte; the buffer then stays an
  // empty string.
  if (dir.size() >= static_cast<size_t>(size)) return 0;
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return 1;
}

int kesh_psx_kb_profile_check_name(const char* name) { return kbp_check_name(name); }

int kesh_psx_kb_profiles_list(const char* folder, char (*names)[kPsxKbProfileNameMax + 1], int capacity) {
  if (!names || capacity <= 0) return 0;
  std::snprintf(names[0], sizeof names[0], "%s", "Default");
  int n = 1;
  for (const std::string& stem : kbp_files(folder)) {
    if (n >= capacity) break;
    std::snprintf(names[n++], sizeof names[0], "%s", stem.c_str());
  }
  return n;
}

int kesh_psx_kb_profile_save_as(const char* folder, const char* name, const char* keybinds_path, int player,
                                int overwrite) {
  if (const int check = kbp_check_name(name)) return check;
  if (!folder || !*folder) return kKbpFailed;
  std::string path;
  // The search ignores case, so "arcade" counts as existing when "Arcade" does. A match whose path
  // is too long is reported as not found and then stopped by the length check below.
  if (kbp_find(folder, name, &path)) {
    if (!overwrite) return kKbpExists;
  } else {
    path = std::string(folder) + "/" + name + ".ini";
    if (path.size() >= kPathMax) return kKbpFailed;
    make_folders(folder);
  }
  return kesh_psx_binds_save_profile(keybinds_path, player, path.c_str()) ? kKbpDone : kKbpFailed;
}

int kesh_psx_kb_profile_load(const char* folder, const char* name, const char* keybinds_path, int player) {
  // "Default" has no file; loading it resets the player. The check afterwards fails only for a
  // player out of range, whom the reset ignores.
  if (name && is_reserved(name)) {
    kesh_psx_binds_reset(keybinds_path, player);
    return kesh_psx_binds_is_default(keybinds_path, player) ? kKbpDone : kKbpFailed;
  }
  if (kbp_check_name(name)) return kKbpInvalidName;
  std::string path;
  if (!kbp_find(folder, name, &path)) return kKbpNotFound;
  // kKbpNoKeys also covers a file that cannot be read and a player out of range, as all of these
  // come back as 0.
  return kesh_psx_binds_load_profile(keybinds_path, player, path.c_str()) ? kKbpDone : kKbpNoKeys;
}

int kesh_psx_kb_profile_rename(const char* folder, const char* old_name, const char* new_name) {
  if (old_name && is_reserved(old_name)) return kKbpReservedName;
  if (const int check = kbp_check_name(new_name)) return check;
  if (kbp_check_name(old_name)) return kKbpInvalidName;
  std::string old_path, other;
  if (!kbp_find(folder, old_name, &old_path)) return kKbpNotFound;
  // A change of case only, such as "arcade" to "Arcade", skips this test, which would find the
  // profile itself. For other names it must come before the rename, because POSIX rename replaces
  // an existing target.
  if (strcasecmp(old_name, new_name) != 0 && kbp_find(folder, new_name, &other)) return kKbpExists;
  const std::string new_path = std::string(folder) + "/" + new_name + ".ini";
  if (new_path.size() >= kPathMax) return kKbpFailed;
  if (old_path != new_path && std::rename(old_path.c_str(), new_path.c_str()) != 0) return kKbpFailed;
  return kKbpDone;
}

int kesh_psx_kb_profile_delete(const char* folder, const char* name) {
  if (name && is_reserved(name)) return kKbpReservedName;
  if (kbp_check_name(name)) return kKbpInvalidName;
  std::string path;
  if (!kbp_find(folder, name, &path)) return kKbpNotFound;
  return std::remove(path.c_str()) == 0 ? kKbpDone : kKbpFailed;
}

int kesh_psx_kb_profile_in_use(const char* folder, const char* keybinds_path, int player, char* out, int out_size) {
  auto answer = [&](const char* name) {
    if (out && out_size > 0) std::snprintf(out, static_cast<size_t>(out_size), "%s", name);
  };
  // Set first, so the caller gets an empty string when nothing matches.
  answer("");
  // Tested before the files, so a saved profile that equals the defaults is reported as "Default".
  // Among the files the first match in list order wins, and each one tried is read from disk
  // again.
  if (kesh_psx_binds_is_default(keybinds_path, player)) {
    answer("Default");
    return 1;
  }
  for (const std::string& stem : kbp_files(folder)) {
    const std::string path = std::string(folder) + "/" + stem + ".ini";
    if (path.size() < kPathMax && kesh_psx_binds_matches_profile(keybinds_path, player, path.c_str())) {
      answer(stem.c_str());
      return 1;
    }
  }
  return 0;
}
