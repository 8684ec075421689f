#include "testing/temp_dir.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// Folders still to remove at exit, with the process that made them.
struct Pending {
  std::mutex mu;
  std::vector<std::pair<pid_t, std::filesystem::path>> dirs;
  ~Pending() {
    for (const auto& [pid, dir] : dirs)
      if (pid == ::getpid()) remove_tree(dir);
  }
  static void remove_tree(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A test may have taken its own permissions away to provoke a failure: give them back on the way
    // down (links are never followed).
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->symlink_status(ec).type() == fs::file_type::directory)
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }
};

Pending& pending() {
  static Pending p;
  return p;
}

std::filesystem::path make(const char* prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / (std::string(prefix) + "_XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  Pending& p = pending();
  std::lock_guard<std::mutex> lock(p.mu);
  p.dirs.emplace_back(::getpid(), pattern);
  return pattern;
}

}  // namespace

TvTempDir::TvTempDir(const char* prefix) : path_(make(prefix)) {}

TvTempDir::~TvTempDir() {
  Pending& p = pending();
  std::lock_guard<std::mutex> lock(p.mu);
  for (auto it = p.dirs.begin(); it != p.dirs.end(); ++it)
    if (it->second == path_) {
      if (it->first == ::getpid()) Pending::remove_tree(path_);
      p.dirs.erase(it);
      break;
    }
}

std::string tv_temp_dir(const char* prefix) { return make(prefix).string(); }
