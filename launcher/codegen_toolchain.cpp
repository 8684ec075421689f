/*
 * Looks for build tools in two independent ways. The system checks find bare names on PATH and
 * start them with "--version". The portable search puts a bin folder into g_toolchain_bin through
 * tc_take_bin, and host_portable_toolchain_ready then tests that folder step by step, up to
 * compiling and linking a small program. The g_ strings are shared results with no lock taken
 * here, and both resolve_toolchain_bin and the portable check clear g_toolchain_bin before
 * searching. A filled g_toolchain_bin therefore means a folder was found, not that it passed the
 * later tests.
 */
#include "launcher/codegen_toolchain.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/psx_env.h"
#include "launcher/codegen_cli.h"

std::string g_python, g_cmake, g_toolchain_bin, g_tc_repair_note;

namespace {

constexpr size_t kToolPathSize = 1400;
constexpr size_t kToolNameSize = 512;

// Uses lstat because stat would follow the link and report its target instead.
bool tc_is_link(const char* path) {
  struct stat st{};
  return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

int tc_runs(const std::string& program) { return cmake_path_runs(program.c_str()); }

// The first of `names` on PATH that runs.
bool tc_first_running(std::initializer_list<const char*> names) {
  // The first name found on PATH decides: if python3 is there but fails to run, python is not
  // tried.
  std::string found;
  for (const char* name : names)
    if (find_on_path(name, &found)) return tc_runs(found);
  return false;
}

bool tc_take_bin(const std::string& bin) {
  // A path that is too long is refused and g_toolchain_bin keeps its value.
  if (bin.size() >= kToolPathSize) return false;
  g_toolchain_bin = bin;
  return true;
}

// A null or empty folder is a plain miss, so callers can pass the value of an unset variable
// directly.
bool tc_search(const char* folder) {
  std::string bin;
  return folder && *folder && resolve_toolchain_bin_under(folder, &bin) && tc_take_bin(bin);
}

// The "version" string of the toolchain root's ostrevo-toolchain.json; empty when none.
std::string tc_installed_version(const std::string& root) {
  std::string path;
  if (!codegen_join(root, "ostrevo-toolchain.json", kToolPathSize, &path)) return {};
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  char text[4096];
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  // A text search, not a JSON parser: it takes what stands between the next two quotes after the
  // first "version" key in the first 4095 bytes. In `"version": "1.0.14"` the +9 steps over the
  // quoted key, so the next quote opens 1.0.14.
  const char* key = std::strstr(text, "\"version\"");
  if (!key) return {};
  const char* open = std::strchr(key + 9, '"');
  if (!open) return {};
  const char* close = std::strchr(open + 1, '"');
  if (!close || close - open - 1 > 63) return {};
  return std::string(open + 1, close);
}

bool tc_write_probe_source(const std::string& path) {
  static const char kSource[] = "int main(void){return 0;}\n";
  // O_NOFOLLOW makes the open fail if the name is a symbolic link, so no file elsewhere gets
  // truncated; a plain leftover is simply overwritten.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = write(fd, kSource, sizeof kSource - 1) == static_cast<ssize_t>(sizeof kSource - 1);
  // close stands first so that the descriptor is released even after a short write.
  return close(fd) == 0 && ok;
}

bool tc_probe_compile(const std::string& bin) {
  char src_name[64], out_name[64];
  // The process id keeps two setup programs probing at once from sharing file names.
  std::snprintf(src_name, sizeof src_name, "tessivane-tc-probe-%d.c", static_cast<int>(getpid()));
  std::snprintf(out_name, sizeof out_name, "tessivane-tc-probe-%d", static_cast<int>(getpid()));
  std::string temp_folder, src, out, clang;
  // Both calls pass the same temp_folder: if the first has to create a private folder, the second
  // reuses it.
  bool ok = toolchain_scratch_file(&src, src_name, &temp_folder) &&
            toolchain_scratch_file(&out, out_name, &temp_folder) &&
            codegen_join(bin, "clang", kToolPathSize, &clang) && tc_write_probe_source(src);
  if (ok) {
    const char* path = psx_env_string("PATH", "");
    const char* argv[] = {clang.c_str(), "-fuse-ld=lld", src.c_str(), "-o", out.c_str(), nullptr};
    // The tested bin goes first in PATH, so helper programs looked up by name come from it before
    // the system's. With an empty PATH no colon is added, since an empty entry would mean the
    // current directory.
    ok = codegen_run_quiet(argv, {"PATH=" + bin + (*path ? std::string(":") + path : std::string())}) == 0;
  }
  // Cleanup runs on success and failure alike. The files must go first because rmdir only removes
  // an empty folder; temp_folder stays empty when the project's toolchain folder was used, so that
  // one is kept.
  if (!src.empty()) unlink(src.c_str());
  if (!out.empty()) unlink(out.c_str());
  if (!temp_folder.empty()) rmdir(temp_folder.c_str());
  return ok;
}

}  // namespace

int find_on_path(const char* name, std::string* out) {
  if (!name || !*name || std::strchr(name, '/')) return 0;
  const std::string path = psx_env_string("PATH", "");
  size_t begin = 0;
  // The <= lets an empty last entry be searched: for "/a:" the second pass starts at 3, the
  // length, and looks in ".". An empty PATH likewise searches the current directory.
  while (begin <= path.size()) {
    const size_t end = std::min(path.find(':', begin), path.size());
    const std::string dir = end > begin ? path.substr(begin, end - begin) : ".";
    std::string candidate;
    if (codegen_join(dir, name, kToolPathSize, &candidate) && path_is_file(candidate.c_str()) &&
        access(candidate.c_str(), X_OK) == 0) {
      *out = name;
      return 1;
    }
    begin = end + 1;
  }
  return 0;
}

int cmake_path_runs(const char* program) {
  if (!program || !*program) return 0;
  const char* argv[] = {program, "--version", nullptr};
  return codegen_run_quiet(argv) == 0 ? 1 : 0;
}

int find_python(std::string* out) {
  for (const char* var : {"OSTREVO_PYTHON", "PYTHON"}) {
    const char* value = psx_env_string(var, nullptr);
    // A value that is no regular file, or is too long, is passed over and the search goes on.
    // Nothing is started here, so a hit only means that the file exists.
    if (value && path_is_file(value) && std::strlen(value) < kToolNameSize) {
      *out = value;
      return 1;
    }
  }
  for (const char* name : {"python3", "python"})
    if (find_on_path(name, out)) return 1;
  return 0;
}

int host_system_toolchain_ready() {
  return tc_first_running({"python3", "python"}) && tc_first_running({"ninja"}) &&
                 tc_first_running({"cc", "gcc", "clang"}) && tc_first_running({"c++", "g++", "clang++"})
             ? 1
             : 0;
}

int host_toolchain_is_ready() {
  if (g_project_root.empty()) return 0;
  g_tc_repair_note.clear();
  std::string cmake;
  if (!find_on_path("cmake", &cmake)) return 0;
  // Set before the run test, so g_cmake may hold "cmake" even when this returns 0.
  g_cmake = cmake;
  return tc_runs(g_cmake) && host_system_toolchain_ready() ? 1 : 0;
}

int host_ensure_toolchain_with_progress(int, const char*, char* error, size_t error_size, CodegenProgressFn progress,
                                        void* user) {
  // Always returns 0, so a failing path can set the message and leave in one statement; on success
  // the error buffer is left untouched.
  const auto fail = [&](const char* text) {
    if (error && error_size) std::snprintf(error, error_size, "%s", text);
    return 0;
  };
  if (g_project_root.empty()) return fail("Project root is not available.");
  if (progress) progress(user, "Checking native build tools\xE2\x80\xA6", 0.02f);
  std::string cmake;
  // Makes the same checks as host_toolchain_is_ready but sets neither g_cmake nor the repair note.
  if (find_on_path("cmake", &cmake) && tc_runs(cmake) && host_system_toolchain_ready()) return 1;
  return fail(
      "Native build tools are missing. Install CMake, Ninja, Python 3, and C/C++ compilers with your package "
      "manager, then check tools again.");
}

const char* host_toolchain_repair_note() { return g_tc_repair_note.empty() ? nullptr : g_tc_repair_note.c_str(); }

int host_toolchain_update_available(char* out, size_t out_size, char* out2, size_t out2_size) {
  if (out && out_size) out[0] = '\0';
  if (out2 && out2_size) out2[0] = '\0';
  return 0;
}

// The presence of cmake is what marks a folder as a toolchain's bin; whether it runs is not tested
// here.
int toolchain_bin_has_cmake(const char* folder) {
  std::string cmake;
  return folder && codegen_join(folder, "cmake", kToolPathSize, &cmake) && path_is_file(cmake.c_str()) ? 1 : 0;
}

int resolve_toolchain_bin_under(const char* folder, std::string* out) {
  if (!folder || !codegen_path_is_dir(folder)) return 0;
  std::string bin;
  if (codegen_join(folder, "bin", kToolPathSize, &bin) && toolchain_bin_has_cmake(bin.c_str())) {
    *out = bin;
    return 1;
  }
  DIR* dir = opendir(folder);
  if (!dir) return 0;
  int found = 0;
  // Looks one level down only: for /tc, /tc/x/bin can be found but /tc/x/y/bin cannot. A hit
  // breaks out of the loop instead of returning, so closedir still runs.
  while (const dirent* e = readdir(dir)) {
    std::string entry;
    if (e->d_name[0] == '.' || !codegen_join(folder, e->d_name, kToolPathSize, &entry) ||
        !codegen_path_is_dir(entry.c_str()) || !codegen_join(entry, "bin", kToolPathSize, &bin))
      continue;
    if (toolchain_bin_has_cmake(bin.c_str())) {
      *out = bin;
      found = 1;
      break;
    }
  }
  closedir(dir);
  return found;
}

int collect_toolchain_cache_bases(std::vector<std::string>* list) {
  list->clear();
  // A null or empty base adds nothing, so unset variables need no test at the calls. Order is
  // priority, and duplicates are matched by exact text: with HOME=/h and
  // XDG_DATA_HOME=/h/.local/share, the HOME paths repeat the XDG ones and are dropped.
  const auto add = [list](const char* base, const char* rel) {
    std::string path = base ? base : "";
    if (path.empty() || path.size() >= kToolPathSize || (rel && !codegen_join(base, rel, kToolPathSize, &path)))
      return;
    for (const std::string& seen : *list)
      if (seen == path) return;
    list->push_back(path);
  };
  add(psx_env_string("OSTREVO_TOOLCHAIN_CACHE", nullptr), nullptr);
  add(psx_env_string("OSTREVO_DATA_HOME", nullptr), "toolchains/cmake-clang-v1");
  if (!g_project_root.empty()) add(g_project_root.c_str(), "toolchain");
  const char* xdg = psx_env_string("XDG_DATA_HOME", nullptr);
  add(xdg, "ostrevo/toolchains/cmake-clang-v1");
  add(xdg, "tessivane/toolchains/cmake-clang-v1");
  const char* home = psx_env_string("HOME", nullptr);
  add(home, ".local/share/ostrevo/toolchains/cmake-clang-v1");
  add(home, ".local/share/tessivane/toolchains/cmake-clang-v1");
  return static_cast<int>(list->size());
}

int resolve_shared_toolchain_cache() {
  std::vector<std::string> bases;
  collect_toolchain_cache_bases(&bases);
  // Each base is tried in all three forms before the next base. Searching the base alone could
  // also reach latest/bin, but in directory order; naming latest and offline first fixes the
  // preference.
  for (const std::string& base : bases)
    for (const char* sub : {"latest", "offline", ""}) {
      std::string folder = base;
      if (*sub && !codegen_join(base, sub, kToolPathSize, &folder)) continue;
      if (tc_search(folder.c_str())) return 1;
    }
  return 0;
}

int resolve_toolchain_bin() {
  g_toolchain_bin.clear();
  const std::string reported = codegen_cli_toolchain_bin();
  // A reported folder that has gone or no longer holds cmake is ignored and the search goes on.
  if (!reported.empty() && codegen_path_is_dir(reported.c_str()) && toolchain_bin_has_cmake(reported.c_str()))
    return tc_take_bin(reported) ? 1 : 0;
  const std::string reported_dir = codegen_reported_toolchain_dir();
  for (const char* var : {"OSTREVO_TOOLCHAIN_DIR", "TESSIVANE_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "QRV_TOOLCHAIN_DIR"}) {
    // A reported folder takes this variable's turn and the variable itself is not read.
    // OSTREVO_TOOLCHAIN_DIR still comes before it.
    const bool reported_here = std::strcmp(var, "TESSIVANE_TOOLCHAIN_DIR") == 0 && !reported_dir.empty();
    if (tc_search(reported_here ? reported_dir.c_str() : psx_env_string(var, nullptr))) return 1;
  }
  std::string pointer, line;
  // The line must name the bin folder itself; unlike the variables' folders, it is not searched
  // for a bin below it.
  if (!g_project_root.empty() && codegen_join(g_project_root, "toolchain/.tessivane-bin", kToolPathSize, &pointer) &&
      path_is_file(pointer.c_str()) && read_line_file(pointer.c_str(), &line, kToolPathSize) &&
      toolchain_bin_has_cmake(line.c_str()) && codegen_path_is_dir(line.c_str()))
    return tc_take_bin(line) ? 1 : 0;
  return resolve_shared_toolchain_cache();
}

int toolchain_scratch_file(std::string* out, const char* name, std::string* temp_folder) {
  if (!out || !name || !*name) return 0;
  if (!psx_env_enabled("TESSIVANE_TOOLCHAIN_READONLY") && !g_project_root.empty()) {
    std::string project_tc, cache;
    if (codegen_join(g_project_root, "toolchain", kToolPathSize, &project_tc)) {
      if (const char* c = psx_env_string("OSTREVO_TOOLCHAIN_CACHE", nullptr)) cache = c;
      else if (const char* d = psx_env_string("OSTREVO_DATA_HOME", nullptr))
        codegen_join(d, "toolchains/cmake-clang-v1", kToolPathSize, &cache);
      else cache = project_tc;
      // The project folder is used only when no variable names another cache, and it is created
      // here if absent.
      if (cache == project_tc && !tc_is_link(project_tc.c_str()) && mkdir_p(project_tc.c_str()) &&
          codegen_join(project_tc, std::string(".") + name, kToolPathSize, out))
        return 1;
    }
  }
  // Shared temporary folders are open to every user: the names are fixed, so they go into a
  // folder of our own rather than straight into TMPDIR.
  if (temp_folder && temp_folder->empty()) {
    std::string pattern;
    if (!codegen_join(psx_env_string("TMPDIR", "/tmp"), "tessivane-tc-XXXXXX", kToolPathSize, &pattern)) return 0;
    // mkdtemp replaces the X's in pattern in place and creates the folder for this user only; the
    // finished name then goes to the caller, who must remove it even if the join below fails.
    if (!mkdtemp(pattern.data())) return 0;
    *temp_folder = pattern;
  }
  // Without a temp_folder the caller could not remove a private folder, so only the project
  // location can succeed.
  if (!temp_folder) return 0;
  return codegen_join(*temp_folder, name, kToolPathSize, out) ? 1 : 0;
}

int toolchain_version_satisfies(const char* installed, const char* minimum) {
  const auto skip_v = [](const char* s) {
    return (s[0] == 'v' || s[0] == 'V') && std::isdigit(static_cast<unsigned char>(s[1])) ? s + 1 : s;
  };
  const char* a = skip_v(installed ? installed : "");
  const char* b = skip_v(minimum ? minimum : "");
  for (;;) {
    const bool more_a = std::isdigit(static_cast<unsigned char>(*a)), more_b = std::isdigit(static_cast<unsigned char>(*b));
    if (!more_b) return 1;  // both ran out, or the installed version has more components
    if (!more_a) return 0;  // 1.0 does not satisfy 1.0.0
    unsigned long long x = 0, y = 0;
    for (; std::isdigit(static_cast<unsigned char>(*a)); ++a) x = x * 10 + static_cast<unsigned>(*a - '0');
    for (; std::isdigit(static_cast<unsigned char>(*b)); ++b) y = y * 10 + static_cast<unsigned>(*b - '0');
    // The first differing component decides, compared as numbers: 1.0.14 passes a minimum of 1.0.9
    // because 14 > 9, although "14" sorts before "9" as text.
    if (x != y) return x > y ? 1 : 0;
    if (*a == '.') ++a;
    if (*b == '.') ++b;
  }
}

int host_portable_toolchain_ready() {
  g_tc_repair_note.clear();
  g_toolchain_bin.clear();
  const char* cmake_var = psx_env_string("CMAKE", nullptr);
  std::string cmake;
  // A CMAKE value that is not a regular file falls back to PATH. This cmake only has to run; the
  // one in the portable bin is tested separately below.
  if (cmake_var && path_is_file(cmake_var)) cmake = cmake_var;
  else if (!find_on_path("cmake", &cmake)) return 0;
  if (!tc_runs(cmake) || !resolve_toolchain_bin()) return 0;
  const std::string bin = g_toolchain_bin;
  std::string root;
  // The version file lies in the parent of bin, so the root is taken from the resolved path.
  if (!dirname_copy(bin.c_str(), &root, kToolPathSize)) return 0;
  const char* minimum = psx_env_string("OSTREVO_TOOLCHAIN_MIN_VERSION", "1.0.14");
  if (std::strcmp(minimum, "0") != 0 && strcasecmp(minimum, "off") != 0 && strcasecmp(minimum, "none") != 0) {
    const std::string installed = tc_installed_version(root);
    // A missing or unreadable version counts as too old.
    if (installed.empty() || !toolchain_version_satisfies(installed.c_str(), minimum)) return 0;
  }
  std::string bin_cmake, clang, lld;
  if (!codegen_join(bin, "cmake", kToolPathSize, &bin_cmake) || !codegen_join(bin, "clang", kToolPathSize, &clang) ||
      !codegen_join(bin, "ld.lld", kToolPathSize, &lld))
    return 0;
  // ld.lld is only checked for presence here; the probe that follows shows whether clang can link
  // with it.
  if (!path_is_file(bin_cmake.c_str()) || !tc_runs(bin_cmake) || !path_is_file(clang.c_str()) ||
      !path_is_file(lld.c_str()) || !tc_runs(clang))
    return 0;
  return tc_probe_compile(bin) ? 1 : 0;
}
