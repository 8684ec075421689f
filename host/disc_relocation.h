// The disc relocation file of a resumed state (its format: host/disc_relocation.cpp).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace psx_tas_disc_relocation {
// True with the relocated roster when the relocation file is valid for these digests.
bool load(const std::string& file, const std::string& config_digest, const std::string& route_digest,
          const std::vector<std::filesystem::path>& discs, const std::string& disc,
          std::string (*disc_digest)(const std::string& path), std::vector<std::filesystem::path>* out);
}  // namespace psx_tas_disc_relocation
