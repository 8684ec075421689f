// Shared fixtures of the disc tests: a scratch folder and the standard fixture disc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/mkdisc.h"
#include "testing/temp_dir.h"

namespace disc_test {

class TempDir : public TvTempDir {
 public:
  TempDir() : TvTempDir("tv_disc") {}
};

void write_bytes(const std::string& path, const std::vector<uint8_t>& data);
void write_text(const std::string& path, const std::string& text);
std::vector<uint8_t> read_bytes(const std::string& path);

// A PS-X EXE: the 2048-byte header ("PS-X EXE") and a body of `body_bytes` counting bytes.
std::vector<uint8_t> make_exe(uint32_t body_bytes, uint8_t seed = 1);
std::vector<uint8_t> exe_body(const std::vector<uint8_t>& exe);

// The fixture disc: SYSTEM.CNF booting SLUS_123.45, the executable, a text file, a folder DATA
// with a 5000-byte file, and `audio_tracks` short CD-DA tracks.
mkdisc::DiscLayout standard_spec(int audio_tracks);
mkdisc::Image build(const mkdisc::DiscLayout& layout);

// The same image written in every accepted form; returns the paths (cue, bin, iso, chd, chd zlib).
struct DiscForms {
  std::string cue, bin, iso, chd, chd_zlib;
};
DiscForms write_all_forms(const mkdisc::Image& image, const TempDir& dir, const std::string& stem);

}  // namespace disc_test
