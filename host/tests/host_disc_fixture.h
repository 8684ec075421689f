// Fixture discs for the host's disc tests: the disc tests' standard disc with its boot serial
// replaced, written in every accepted form.
#pragma once

#include <string>

#include "disc/tests/disc_test_util.h"

inline mkdisc::DiscLayout host_disc_layout(const std::string& boot_file, int audio_tracks = 0) {
  mkdisc::DiscLayout layout = disc_test::standard_spec(audio_tracks);
  const std::string cnf = "BOOT = cdrom:\\" + boot_file + ";1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
  layout.files[0].data.assign(cnf.begin(), cnf.end());
  layout.files[1].path = boot_file;
  return layout;
}

inline disc_test::DiscForms host_disc(const disc_test::TempDir& dir, const std::string& stem,
                                      const std::string& boot_file, int audio_tracks = 0) {
  return disc_test::write_all_forms(disc_test::build(host_disc_layout(boot_file, audio_tracks)), dir, stem);
}
