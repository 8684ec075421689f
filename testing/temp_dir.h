// Scratch folders for tests.
//
// A folder is made under the system's temporary folder and removed with everything in it when its
// owner goes, or at exit when a fixture keeps it for the whole run. Only the process that made a
// folder removes it: a forked child that exits leaves its parent's folders alone.
#pragma once

#include <filesystem>
#include <string>

class TvTempDir {
 public:
  explicit TvTempDir(const char* prefix = "tv_test");
  ~TvTempDir();
  TvTempDir(const TvTempDir&) = delete;
  TvTempDir& operator=(const TvTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A folder that lives until the process that made it exits.
std::string tv_temp_dir(const char* prefix);
