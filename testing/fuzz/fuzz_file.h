// For fuzz targets whose reader takes a path: the input written to a file of a scratch folder made
// once per process (under TMPDIR) and removed at exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

inline const std::filesystem::path& fuzz_scratch_folder() {
  static const std::filesystem::path folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tv_fuzz.XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(fuzz_scratch_folder(), ec);
    });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

// `name` (may hold a subfolder) in the scratch folder, holding exactly the input.
inline std::filesystem::path fuzz_scratch_file(const std::string& name, const uint8_t* data, size_t size) {
  const std::filesystem::path path = fuzz_scratch_folder() / name;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}
