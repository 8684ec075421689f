// Small helpers of the host tests: a private temporary folder and argument vectors.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "testing/temp_dir.h"

struct HostTempDir {
  TvTempDir tmp{"tv_host"};
  std::filesystem::path root = tmp.path();
  // Writes `text` to root / rel, creating folders; returns the path.
  std::filesystem::path write(const std::string& rel, const std::string& text) const {
    const std::filesystem::path p = root / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

// A mutable argument vector (argv[argc] is null) over `args`.
struct HostArgv {
  std::vector<std::string> args;
  std::vector<char*> ptrs;
  explicit HostArgv(std::vector<std::string> a) : args(std::move(a)) {
    for (std::string& s : args) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(args.size()); }
  char** argv() { return ptrs.data(); }
};

inline std::string host_slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
