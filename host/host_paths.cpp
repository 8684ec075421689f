#include "host/host_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "common/atomic_file.h"
#include "common/psx_env.h"
#include "config/config_paths.h"
#include "host/disc_validation.h"

namespace fs = std::filesystem;
using TessivaneV4::host_absolute;
using TessivaneV4::host_resolve;

fs::path g_user_data_dir;
std::string g_data_folder_problem;

namespace {

fs::path paths_parent_of_absolute(const fs::path& p) {
  std::error_code ec;
  const fs::path abs = host_absolute(p, ec);
  return ec ? fs::path() : abs.lexically_normal().parent_path();
}

bool paths_owner_ok(const struct stat& st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

// An entry another user could have placed or changed: not ours or root's, or writable by others
// (a world-writable folder with the sticky bit only lets owners replace their own entries).
bool paths_trusted(const fs::path& entry) {
  struct stat st{}, dir{};
  if (stat(entry.c_str(), &st) != 0) return false;
  const fs::path folder = entry.parent_path().empty() ? fs::path(".") : entry.parent_path();
  if (stat(folder.c_str(), &dir) != 0) return false;
  if (!paths_owner_ok(st) || (st.st_mode & S_IWOTH)) return false;
  if (!paths_owner_ok(dir) || ((dir.st_mode & S_IWOTH) && !(dir.st_mode & S_ISVTX))) return false;
  return true;
}

}  // namespace

bool path_entry_usable(const fs::path& entry) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(entry, ec)) && !fs::exists(entry, ec)) return false;
  if (paths_trusted(entry)) return true;
  std::fprintf(stderr, "tessivane: skipping %s: it or its folder is not owned by you or root, or others may write it\n",
               entry.c_str());
  return false;
}

fs::path exe_dir_from_argv(const char* argv0) {
  fs::path dir;
  if (const char* appimage = psx_env_string("APPIMAGE", nullptr)) dir = paths_parent_of_absolute(appimage);
  if (!dir.empty()) return dir;
  if (argv0 && *argv0 && std::string(argv0).find('/') != std::string::npos) {
    dir = paths_parent_of_absolute(argv0);
  } else {
    // A bare name was found through PATH (or none was given): only the kernel knows where it is.
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) dir = exe.lexically_normal().parent_path();
  }
  return dir.empty() ? fs::path(".") : dir;
}

fs::path user_dir_from_argv(const char* argv0) {
  return g_user_data_dir.empty() ? exe_dir_from_argv(argv0) : g_user_data_dir;
}

std::string data_folder_problem(const fs::path& folder) {
  const fs::path probe = folder / (".tessivane-write-check-" + std::to_string(getpid()));
  int error = 0;
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = errno;
  } else {
    errno = 0;
    // One byte needs a block of its own: a full disk refuses it where an empty file would pass. The
    // local file systems reserve the block at the write; a network one says it at the close. No
    // flush to the disk: it held up every start for milliseconds (tens on a busy disk).
    if (::write(fd, "x", 1) != 1) error = errno ? errno : ENOSPC;
    if (::close(fd) != 0 && error == 0) error = errno ? errno : EIO;
    ::unlink(probe.c_str());
  }
  if (error == 0) return "";
  // The kind first: on the game's screen the words before the colon are the message's title line.
  const std::string rest = ": " + folder.string() + " keeps no memory cards, save states or settings";
  if (error == ENOSPC || error == EDQUOT) return "Data folder's disk full" + rest;
  if (error == EROFS || error == EACCES || error == EPERM) return "Read-only data folder" + rest;
  return std::string("Data folder not writable (") + std::strerror(error) + ")" + rest;
}

fs::path sidecar_cfg_path(const char* argv0, const std::string& name) { return user_dir_from_argv(argv0) / name; }

void seed_user_file_from_exe_dir(const char* argv0, const std::string& name) {
  if (g_user_data_dir.empty()) return;
  const fs::path dst = g_user_data_dir / name;
  const fs::path src = exe_dir_from_argv(argv0) / name;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dst, ec)) || !fs::is_regular_file(src, ec)) return;
  // Never over a file that appeared meanwhile: the player's own stays.
  std::string error;
  if (!psx::atomic_create_copy(src.string(), dst.string(), &error) && errno != EEXIST)
    std::fprintf(stderr, "tessivane: warning: %s not copied into the data folder: %s\n", name.c_str(), error.c_str());
}

fs::path find_upward(const fs::path& start, const fs::path& name) {
  std::error_code ec;
  fs::path dir = start.has_root_directory() ? start : fs::absolute(start, ec);
  if (ec) dir = fs::current_path(ec);
  if (!fs::is_directory(dir, ec)) dir = dir.parent_path();
  while (!dir.empty()) {
    if (path_entry_usable(dir / name)) return dir;
    if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return {};
}

std::string resolve_existing_runtime_path(const std::string& name, const char* argv0) {
  if (name.empty()) return {};
  const fs::path p(name);
  std::error_code ec;
  if (p.has_root_directory()) return fs::exists(p, ec) ? p.string() : std::string();
  const fs::path exe_dir = exe_dir_from_argv(argv0);
  // find_upward starts in the executable's folder itself, so one search covers both places.
  const fs::path found = find_upward(exe_dir, p);
  if (found.empty()) return {};
  return host_absolute(found / p, ec).string();
}

std::string resolve_persisted_disc_path(const std::string& remembered, const fs::path& base) {
  if (remembered.empty()) return {};
  return normalize_disc_path_for_launch(host_resolve(base, remembered).string());
}

fs::path anchor_on_exe_dir(const char* argv0, const fs::path& path) {
  if (path.empty()) return {};
  return host_resolve(user_dir_from_argv(argv0), path);
}

fs::path anchor_card_path(const char* argv0, const fs::path& path) {
  if (path.empty() || path.has_root_directory()) return path;
  return anchor_on_exe_dir(argv0, path).lexically_normal();
}

std::string keybinds_anchor(const char* name) {
  if (!name) return {};
  if (g_user_data_dir.empty()) return name;
  return g_user_data_dir.string() + "/" + name;
}

std::string trim_copy(const std::string& text) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = text.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(ws) - b + 1);
}

std::string uppercase_ascii(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}
