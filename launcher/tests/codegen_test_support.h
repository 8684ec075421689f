// Small helpers of the setup host tests: a scratch project tree, forged BIOS images and a clean
// setup host state.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/bios_selection.h"
#include "launcher/codegen_setup.h"
#include "launcher/tessivane_codegen_host.h"
#include "testing/crc_forge.h"
#include "testing/temp_dir.h"

struct CodegenTree {
  TvTempDir tmp{"tv_codegen"};
  std::filesystem::path root = std::filesystem::canonical(tmp.path());
  std::string at(const std::string& rel) const { return rel.empty() ? root.string() : (root / rel).string(); }
  // Writes `text` to root / rel, creating folders; returns the path.
  std::string write(const std::string& rel, const std::string& text) const {
    const std::filesystem::path p = root / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  // A project (game.toml and the generator script) at root / rel.
  std::string project(const std::string& rel) const {
    write(rel.empty() ? "game.toml" : rel + "/game.toml", "[game]\nname = \"x\"\n");
    write(rel.empty() ? "tessivane/tessivane_cli.py" : rel + "/tessivane/tessivane_cli.py", "");
    return at(rel);
  }
  std::string dir(const std::string& rel) const {
    std::filesystem::create_directories(root / rel);
    return at(rel);
  }
};

// An image of `size` bytes whose CRC-32 is `crc` (the expected BIOS's by default).
inline std::string codegen_write_bios(const std::string& path, uint32_t crc = kExpectedBiosCrc,
                                      size_t size = kExpectedBiosSize) {
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  tv_forge_crc32(&image, crc);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  return path;
}

inline std::string codegen_slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool codegen_exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}
