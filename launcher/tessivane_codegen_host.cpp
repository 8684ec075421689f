/*
 * Locates the game's project tree, derives the build folder and product path from it, and supplies
 * the path and file helpers these searches rest on. A reset makes a configuration active and
 * empties the shared globals; discovery then fills g_project_root, and resolve_build_paths reads
 * it to set g_build_dir and g_exe_path, so the calls build on each other in that order.
 * Configuration fields are read with a default for null or empty ones, which lets the same code
 * run with no configuration at all. Paths are formed by codegen_join, which refuses a result over
 * its limit, so callers must test its return value before using the output.
 */
#include "launcher/tessivane_codegen_host.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/psx_env.h"
#include "host/bios_selection.h"
#include "host/host_paths.h"
#include "launcher/codegen_cli.h"
#include "launcher/codegen_toolchain.h"

const CodegenHostConfig* g_cfg = nullptr;
std::string g_project_root;
std::string g_cli_path, g_game_toml, g_build_dir, g_exe_path;
std::string g_exe_basename, g_cmake_target, g_display;
int g_ready = 0;

namespace {

constexpr size_t kDiagnosticExeSize = 1300;
constexpr size_t kMkdirPathSize = 1400;

const CodegenHostConfig& host_cfg() {
  // An empty configuration stands in while g_cfg is null, so callers read fields without testing
  // the pointer; the fields themselves may still be null.
  static const CodegenHostConfig none{};
  return g_cfg ? *g_cfg : none;
}

bool host_is_separator(char c) { return c == '/' || c == '\\'; }

// The last name of a path, trailing separators ignored.
std::string host_last_name(const std::string& path) {
  // For "/opt/releases/" end stops at 13 and begin at 5, which gives "releases". A path made only
  // of separators gives an empty name.
  size_t end = path.size();
  while (end > 0 && host_is_separator(path[end - 1])) --end;
  size_t begin = end;
  while (begin > 0 && !host_is_separator(path[begin - 1])) --begin;
  return path.substr(begin, end - begin);
}

// A folder found by searching (not named by the user) must not be one another user could have
// planted: its game.toml and script would run.
bool host_root_trusted(const std::string& folder) {
  std::string marker, script;
  if (!codegen_join(folder, codegen_marker_relpath(), kCodegenWorkPathSize, &marker)) return false;
  if (!path_entry_usable(marker)) return false;
  // Only the first script that exists is checked, in the order looks_like_project_root uses. When
  // the configured script exists but fails the check, the default one is not tried in its place.
  for (const char* rel : {codegen_cli_relpath(), "tessivane/tessivane_cli.py"})
    if (codegen_join(folder, rel, kCodegenWorkPathSize, &script) && path_is_file(script.c_str()))
      return path_entry_usable(script);
  return false;
}

bool host_take_root(const std::string& folder) {
  // The limit counts the terminator, so the longest root kept is 1023 bytes; a longer one leaves
  // g_project_root as it was.
  if (folder.size() >= kCodegenRootSize) return false;
  g_project_root = folder;
  return true;
}

// The exe name: the configured one, or the bare file name the build left in the name file.
std::string host_exe_name(const std::string& build_dir) {
  const CodegenHostConfig& c = host_cfg();
  std::string name = codegen_or(c.exe_basename, "");
  // The name file carries the target in its own name, so without a target there is nothing to look
  // up and the configured name stands.
  if (!c.cmake_target || !*c.cmake_target) return name;
  std::string file, line;
  const std::string leaf = std::string("tessivane_exe_name-") + c.cmake_target + ".txt";
  if (!codegen_join(build_dir, leaf, kCodegenWorkPathSize, &file) || !path_is_file(file.c_str())) return name;
  // An empty or unreadable name file falls back to the configured name instead of failing the
  // caller.
  if (!read_line_file(file.c_str(), &line, kCodegenNameSize)) return name;
  // The name is joined to the build folder: a folder part or a dot name would point elsewhere.
  if (line.find_first_of("/\\") != std::string::npos || line == "." || line == "..") {
    std::fprintf(stderr, "tessivane-codegen: ignoring %s: it must name a file in the build folder\n", file.c_str());
    return name;
  }
  return line;
}

// Reads at most size - 1 bytes, up to the first line feed or the end of the file, then trims the
// end. strchr also matches the terminator of its list, so trailing NUL bytes are trimmed along
// with the blanks. A line of blanks alone therefore counts as nothing read.
bool host_open_line(const char* path, std::string* out, size_t size) {
  out->clear();
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return false;
  // An int, so that EOF stays distinct from a 0xFF byte in the file.
  int c;
  while (out->size() + 1 < size && (c = std::fgetc(f)) != EOF && c != '\n') out->push_back(static_cast<char>(c));
  std::fclose(f);
  while (!out->empty() && std::strchr(" \t\r\n", out->back())) out->pop_back();
  return !out->empty();
}

}  // namespace

std::mutex& codegen_host_lock() {
  // Built on the first call, so the lock exists even for code that runs during static
  // initialisation.
  static std::mutex lock;
  return lock;
}

const char* codegen_or(const char* value, const char* fallback) { return value && *value ? value : fallback; }
const char* codegen_cli_relpath() { return codegen_or(host_cfg().cli_relpath, "tessivane/tessivane_cli.py"); }
const char* codegen_marker_relpath() { return codegen_or(host_cfg().marker_relpath, "game.toml"); }
const char* codegen_config_relpath() { return codegen_or(host_cfg().config_relpath, "game.toml"); }
const char* codegen_dispatch_relpath() {
  return codegen_or(host_cfg().dispatch_relpath, "generated/SLUS_045.17_dispatch.c");
}

void tessivane_codegen_host_reset(const CodegenHostConfig* cfg) {
  // Only the pointer is kept, so the configuration must outlive its use here. It is set first
  // because host_cfg() below reads it.
  g_cfg = cfg;
  g_project_root.clear();
  g_cli_path.clear();
  g_game_toml.clear();
  g_build_dir.clear();
  g_exe_path.clear();
  g_python.clear();
  g_cmake.clear();
  g_toolchain_bin.clear();
  codegen_cli_forget_toolchain();
  g_ready = 0;
  const CodegenHostConfig& c = host_cfg();
  g_display = std::string(codegen_or(c.display_name, "Game")).substr(0, 127);
  g_cmake_target = std::string(codegen_or(c.cmake_target, "")).substr(0, kCodegenNameSize - 1);
  g_exe_basename = std::string(codegen_or(c.exe_basename, "")).substr(0, kCodegenNameSize - 1);
}

bool codegen_join(const std::string& base, const std::string& name, size_t size, std::string* out) {
  // The result is formed in a copy, so out may be the same string as base or name, and it stays
  // unchanged when the result does not fit. With a size of 1100 the longest accepted path is 1099
  // bytes.
  std::string joined = base;
  if (!base.empty() && !host_is_separator(base.back())) joined += '/';
  joined += name;
  if (joined.size() >= size) return false;
  *out = std::move(joined);
  return true;
}

int dirname_copy(const char* path, std::string* out, size_t size) {
  // Copied first, so path may point into *out.
  const std::string p = path ? path : "";
  size_t end = p.size();
  while (end > 0 && host_is_separator(p[end - 1])) --end;
  std::string result;
  if (end == 0) {
    result = p.empty() ? "." : "/";  // only separators: the root's parent is the root
  } else {
    size_t name = end;
    while (name > 0 && !host_is_separator(p[name - 1])) --name;
    // Skips the whole run of separators before the name. For "/a//b/" end is 5, name is 4 and run
    // is 2, which gives "/a"; for "/a" run reaches 0 and the result is "/".
    size_t run = name;
    while (run > 0 && host_is_separator(p[run - 1])) --run;
    if (name == 0) result = ".";
    else if (run == 0) result = "/";
    else result = p.substr(0, run);
  }
  if (result.size() >= size) return 0;
  *out = result;
  return 1;
}

int looks_like_project_root(const char* folder) {
  if (!folder || !*folder) return 0;
  std::string marker, script;
  if (!codegen_join(folder, codegen_marker_relpath(), kCodegenWorkPathSize, &marker) ||
      !path_is_file(marker.c_str()))
    return 0;
  for (const char* rel : {codegen_cli_relpath(), "tessivane/tessivane_cli.py"})
    if (codegen_join(folder, rel, kCodegenWorkPathSize, &script) && path_is_file(script.c_str())) return 1;
  return 0;
}

int walk_up_for_project_root(const char* start) {
  std::string folder = start ? start : "";
  for (int i = 0; i < 10 && !folder.empty(); ++i) {
    // host_take_root comes last because it changes g_project_root. A folder that fails one of the
    // tests does not end the walk; its parent is tried next.
    if (looks_like_project_root(folder.c_str()) && host_root_trusted(folder) && host_take_root(folder)) return 1;
    std::string parent;
    // The parent of "/" is "/" and the parent of "." is ".", so the comparison ends the walk at
    // the top of an absolute or a relative path.
    if (!dirname_copy(folder.c_str(), &parent, kCodegenRootSize) || parent == folder) break;
    folder = parent;
  }
  return 0;
}

int try_ostrevo_src_current(const char* start) {
  std::string folder = start ? start : "";
  // The root is stored only after the candidate has passed the other tests, so a failed try leaves
  // g_project_root alone.
  const auto test = [](const std::string& base) {
    std::string candidate;
    return codegen_join(base, "src/current", kCodegenRootSize, &candidate) &&
           looks_like_project_root(candidate.c_str()) && host_root_trusted(candidate) && host_take_root(candidate);
  };
  for (int step = 0; step < 8 && !folder.empty(); ++step) {
    std::string parent, grandparent;
    if (!dirname_copy(folder.c_str(), &parent, kCodegenRootSize)) break;
    // Covers a start in the releases folder itself; the next test covers a start in one version.
    // From "/opt/game/releases/1.2" the parent is named "releases", the grandparent is
    // "/opt/game", and the candidate is "/opt/game/src/current". Deeper starts climb until one of
    // the two matches.
    if (host_last_name(folder) == "releases" && test(parent)) return 1;
    if (parent != folder && host_last_name(parent) == "releases" &&
        dirname_copy(parent.c_str(), &grandparent, kCodegenRootSize) && test(grandparent))
      return 1;
    if (parent == folder) break;
    folder = parent;
  }
  return 0;
}

int discover_project_root() {
  g_project_root.clear();
  const char* var = psx_env_string(codegen_or(host_cfg().project_root_env, "TESSIVANE_PROJECT_ROOT"), nullptr);
  // A variable whose folder fails the project test or is too long does not stop discovery; the
  // walks below still run.
  if (var && looks_like_project_root(var) && host_take_root(var)) return 1;
  char cwd[PATH_MAX];
  // getcwd fails when the working directory was removed or its path is too long; the program's own
  // folder is then the remaining start.
  if (getcwd(cwd, sizeof cwd) && (walk_up_for_project_root(cwd) || try_ostrevo_src_current(cwd))) return 1;
  std::string own;
  if (resolve_host_exe_dir(&own) &&
      (walk_up_for_project_root(own.c_str()) || try_ostrevo_src_current(own.c_str())))
    return 1;
  g_project_root.clear();
  return 0;
}

int host_preflight_project_root(char* error, size_t error_size) {
  std::string probe;
  int fd = -1;
  // A real file is created because permission bits alone do not show a read-only mount. O_NOFOLLOW
  // makes the open fail on a symbolic link, so O_TRUNC cannot empty the file such a link points
  // at. A probe path that does not fit leaves fd at -1 and ends in the same message.
  if (codegen_join(g_project_root, ".tessivane_write_probe", kCodegenWorkPathSize, &probe))
    fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error && error_size)
      std::snprintf(error, error_size,
                    "The install folder is not writable: %s. Move the game folder somewhere writable (e.g. your user "
                    "folder) or fix its permissions, then retry.",
                    g_project_root.c_str());
    return 0;
  }
  close(fd);
  unlink(probe.c_str());
  return 1;
}

int resolve_build_paths() {
  const CodegenHostConfig& c = host_cfg();
  std::string build;
  const char* var = psx_env_string(codegen_or(c.build_dir_env, "TESSIVANE_BUILD_DIR"), nullptr);
  if (var) {
    build = var;
  } else {
    if (g_project_root.empty()) return 0;
    // The first folder that exists wins, so a configured "out" is tried before the three usual
    // names. A name whose path does not fit is skipped.
    for (const char* name : {codegen_or(c.build_dir_name, "build"), "build-release", "build", "build-ci"}) {
      std::string candidate;
      if (codegen_join(g_project_root, name, kCodegenPathSize, &candidate) && codegen_path_is_dir(candidate.c_str())) {
        build = candidate;
        break;
      }
    }
    // No candidate exists yet, so the path of a folder still to be made is used; this function
    // does not create it.
    if (build.empty() &&
        !codegen_join(g_project_root, codegen_or(c.build_dir_name, "build-release"), kCodegenPathSize, &build))
      return 0;
  }
  // The variable's value did not pass through codegen_join, so its length is tested here.
  if (build.size() >= kCodegenPathSize) return 0;
  std::string exe;
  if (!codegen_join(build, host_exe_name(build), kCodegenPathSize, &exe)) return 0;
  // Both are set after the last step that can fail, so a failed call leaves the earlier pair
  // together.
  g_build_dir = build;
  g_exe_path = exe;
  return 1;
}

int resolve_diagnostic_exe_path(std::string* out) {
  std::string folder;
  if (g_project_root.empty() || !codegen_join(g_project_root, "build-diagnostic", kCodegenPathSize, &folder)) return 0;
  return codegen_join(folder, host_exe_name(folder), kDiagnosticExeSize, out) ? 1 : 0;
}

int tessivane_codegen_host_sources_missing(const CodegenHostConfig* cfg) {
  if (!cfg || !cfg->cmake_target || !*cfg->cmake_target || !cfg->exe_basename || !*cfg->exe_basename) return 0;
  // Set before discovery, which reads the marker and script names through it. A root found earlier
  // is reused, because only an empty one starts a search.
  g_cfg = cfg;
  if (g_project_root.empty() && !discover_project_root()) return 0;
  std::string dispatch, generated;
  if (!codegen_join(g_project_root, codegen_dispatch_relpath(), kCodegenWorkPathSize, &dispatch) ||
      !path_is_file(dispatch.c_str()))
    return 1;
  if (codegen_join(g_project_root, "tessivane/generated", kCodegenWorkPathSize, &generated) &&
      generated_bios_backend_linkable(generated.c_str(), kExpectedBiosStem))
    return 0;
  std::string bios_cfg;
  // Reached only without a linkable back-end. The answer is 0 when HomeBIOS is allowed and no
  // bios.cfg exists, and 1 in the other cases.
  return codegen_homebios_allowed() && !codegen_project_file("bios.cfg", &bios_cfg) ? 0 : 1;
}

int codegen_project_file(const char* rel, std::string* out) {
  std::string path;
  if (g_project_root.empty() || !rel || !codegen_join(g_project_root, rel, kCodegenPathSize, &path) ||
      !path_is_file(path.c_str()))
    return 0;
  *out = path;
  return 1;
}

// *value_begins is written only when a line matches, so a caller must preset it or test the return
// value first. For "homebios = false # off" the value starts at "false # off", so the prefix
// "false" matches and the rest is ignored.
int codegen_toml_line_flag(const char* path, const char* key, const char* prefix, bool* value_begins) {
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return 0;
  const size_t key_len = std::strlen(key), prefix_len = std::strlen(prefix);
  int found = 0;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (std::strncmp(p, key, key_len) != 0) continue;
    p += key_len;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '=') continue;
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    // The loop goes on after a match, so a later line with the same key overwrites this answer.
    found = 1;
    *value_begins = std::strncmp(p, prefix, prefix_len) == 0;
  }
  std::fclose(f);
  return found;
}

bool codegen_homebios_allowed() {
  std::string toml;
  bool is_false = false;
  // Without a configuration file nothing forbids HomeBIOS.
  if (!codegen_project_file(codegen_config_relpath(), &toml)) return true;
  return !(codegen_toml_line_flag(toml.c_str(), "homebios", "false", &is_false) && is_false);
}

int generated_bios_backend_linkable(const char* folder, const char* stem) {
  if (!folder || !stem) return 0;
  std::string full, dispatch;
  if (!codegen_join(folder, std::string(stem) + "_full.c", kCodegenWorkPathSize, &full) ||
      !path_is_file(full.c_str()) ||
      !codegen_join(folder, std::string(stem) + "_dispatch.c", kCodegenWorkPathSize, &dispatch))
    return 0;
  FILE* f = std::fopen(dispatch.c_str(), "rb");
  if (!f) return 0;
  // The two files alone are not enough: a dispatch file that does not name this symbol counts as
  // not linkable.
  const std::string symbol = std::string(stem) + "_psx_bios_backend";
  char piece[4096];
  int found = 0;
  while (!found && std::fgets(piece, sizeof piece, f)) found = std::strstr(piece, symbol.c_str()) != nullptr;
  std::fclose(f);
  return found;
}

int host_self_exe_path(std::string* out) {
  // In an AppImage /proc/self/exe leads into the temporary mount, while APPIMAGE names the image
  // file the user started.
  const char* appimage = psx_env_string("APPIMAGE", nullptr);
  if (appimage && path_is_file(appimage)) {
    if (std::strlen(appimage) >= kCodegenPathSize) return 0;
    *out = appimage;
    return 1;
  }
  char buf[kCodegenPathSize];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // readlink adds no terminator and cuts a long target without an error, so a completely filled
  // buffer is taken as cut and refused.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return 0;
  out->assign(buf, static_cast<size_t>(n));
  return 1;
}

int resolve_host_exe_dir(std::string* out) {
  std::string self;
  return host_self_exe_path(&self) && dirname_copy(self.c_str(), out, kCodegenPathSize);
}

int absolutize_existing_file(const char* name, std::string* out) {
  // Cleared before name is read, so name must not point into *out.
  out->clear();
  if (!name || !*name) return 0;
  std::string candidates[3];
  int n = 0;
  candidates[n++] = name;
  if (name[0] != '/') {
    // n advances only when the join fits, so a failed candidate leaves no gap and its slot is used
    // by the next one.
    if (!g_project_root.empty() && codegen_join(g_project_root, name, kCodegenWorkPathSize, &candidates[n])) ++n;
    std::string product_dir;
    if (!g_exe_path.empty() && dirname_copy(g_exe_path.c_str(), &product_dir, kCodegenPathSize) &&
        codegen_join(product_dir, name, kCodegenWorkPathSize, &candidates[n]))
      ++n;
  }
  for (int i = 0; i < n; ++i) {
    if (!path_is_file(candidates[i].c_str())) continue;
    char resolved[PATH_MAX];
    // When realpath fails, the candidate is kept as written. A result over the limit passes the
    // turn to the next candidate.
    std::string result = realpath(candidates[i].c_str(), resolved) ? std::string(resolved) : candidates[i];
    if (result.size() >= kCodegenPathSize) continue;
    *out = result;
    return 1;
  }
  return 0;
}

int mkdir_p(const char* path) {
  if (!path || !*path || std::strlen(path) >= kMkdirPathSize) return 0;
  const std::string p = path;
  const auto make = [](const std::string& folder) {
    // EEXIST is accepted for a plain file too. In the middle of the path the next mkdir then
    // fails, and at the end the folder test below fails.
    return mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST || codegen_path_is_dir(folder.c_str());
  };
  // Starts at 1 to skip a leading '/', and makes a folder only at the first separator of a run.
  // "/a//b/c" makes "/a", then "/a//b", and the full path last.
  for (size_t i = 1; i < p.size(); ++i)
    if (p[i] == '/' && p[i - 1] != '/' && !make(p.substr(0, i))) return 0;
  return make(p) && codegen_path_is_dir(path) ? 1 : 0;
}

int read_line_file(const char* path, std::string* out, size_t size) {
  return size > 1 && host_open_line(path, out, size) ? 1 : 0;
}

int read_first_line(const char* path, std::string* out) {
  if (!host_open_line(path, out, 256)) out->clear();
  return out->empty() ? 0 : 1;
}

int path_is_file(const char* path) {
  struct stat st{};
  // stat follows links, so a link to a regular file counts as one.
  return path && *path && stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int codegen_path_is_dir(const char* path) {
  struct stat st{};
  return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int host_paths_same_file(const char* a, const char* b) {
  if (!a || !b) return 0;
  char ra[PATH_MAX], rb[PATH_MAX];
  // realpath needs both paths to exist, so a missing file equals nothing, not even itself. Two
  // hard links to one file have different paths and compare as different.
  return realpath(a, ra) && realpath(b, rb) && std::strcmp(ra, rb) == 0 ? 1 : 0;
}
