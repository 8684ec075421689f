/*
 * Builds the fixture disc and reads and writes the files the disc tests work on. Contents are
 * computed from fixed formulas, so the same arguments give the same bytes in each run. The usual
 * path is standard_spec for a layout, build for an image, then write_all_forms to store that image
 * in each format. Failures are reported through EXPECT, which lets the helpers return a value but
 * does not stop the calling test.
 */
#include "disc/tests/disc_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace disc_test {

void write_bytes(const std::string& path, const std::vector<uint8_t>& data) {
  // Truncating matters when a test replaces a file with a shorter one: no old tail is left behind.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void write_text(const std::string& path, const std::string& text) {
  write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A file that cannot be opened gives an empty vector, so check the size before indexing from the
// end.
std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> make_exe(uint32_t body_bytes, uint8_t seed) {
  std::vector<uint8_t> exe(2048 + body_bytes, 0);
  std::memcpy(exe.data(), "PS-X EXE", 8);
  // With seed 1 the body runs 1, 8, 15 and so on, modulo 256. Another seed shifts the values,
  // which makes two executables of equal size differ.
  for (uint32_t i = 0; i < body_bytes; i++) exe[2048 + i] = static_cast<uint8_t>(i * 7 + seed);
  return exe;
}

// Expects at least the 2048 header bytes; a shorter vector would put the start beyond its end.
std::vector<uint8_t> exe_body(const std::vector<uint8_t>& exe) { return std::vector<uint8_t>(exe.begin() + 2048, exe.end()); }

mkdisc::DiscLayout standard_spec(int audio_tracks) {
  mkdisc::DiscLayout layout;
  layout.volume_id = "VARNOCK II";
  // The boot path must name the executable added below, and tests rely on the resulting serial
  // SLUS-12345.
  const std::string cnf = "BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
  layout.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
  layout.files.push_back({"SLUS_123.45", make_exe(6000)});
  std::string text;
  // 300 lines come to 2590 bytes, so the file runs into a second 2048-byte sector.
  for (int i = 0; i < 300; i++) text += "line " + std::to_string(i) + "\n";
  layout.files.push_back({"README.TXT", std::vector<uint8_t>(text.begin(), text.end())});
  std::vector<uint8_t> level(5000);
  // Mixing in the higher byte keeps neighbouring 256-byte blocks from being equal: offset 0 holds
  // 0 and offset 256 holds 1.
  for (size_t i = 0; i < level.size(); i++) level[i] = static_cast<uint8_t>(i ^ (i >> 8));
  layout.files.push_back({"DATA/LEVEL1.DAT", level});
  for (int t = 0; t < audio_tracks; t++) {
    // Whole sectors of 2352 bytes: 20 for the first track, 25 for the second. The factor t + 3 in
    // the samples makes the tracks differ.
    std::vector<uint8_t> pcm(2352 * (20 + 5 * t));
    for (size_t i = 0; i < pcm.size(); i++) pcm[i] = static_cast<uint8_t>(i * (t + 3) + (i >> 9));
    layout.audio_tracks.push_back(pcm);
  }
  return layout;
}

mkdisc::Image build(const mkdisc::DiscLayout& layout) {
  mkdisc::Image image;
  std::string error;
  EXPECT_TRUE(mkdisc::mkdisc_build(layout, image, error)) << error;
  return image;
}

DiscForms write_all_forms(const mkdisc::Image& image, const TempDir& dir, const std::string& stem) {
  // The values are positional, so their order must follow the members of DiscForms.
  DiscForms f{dir.file(stem + ".cue"), dir.file(stem + ".bin"), dir.file(stem + ".iso"), dir.file(stem + ".chd"),
              dir.file(stem + "_z.chd")};
  std::string error;
  EXPECT_TRUE(mkdisc::mkdisc_write_cue(image, dir.path().string(), stem, error)) << error;
  EXPECT_TRUE(mkdisc::mkdisc_write_bin(image, f.bin, error)) << error;
  EXPECT_TRUE(mkdisc::mkdisc_write_iso(image, f.iso, error)) << error;
  EXPECT_TRUE(mkdisc::mkdisc_write_chd(image, f.chd, false, error)) << error;
  EXPECT_TRUE(mkdisc::mkdisc_write_chd(image, f.chd_zlib, true, error)) << error;
  return f;
}

}  // namespace disc_test
