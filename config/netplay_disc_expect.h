// What online play requires of a disc: filled from game.toml's [netplay] section (and a roster disc's
// own fingerprint), read by disc identification. A plain value record.
#pragma once

#include <cstdint>
#include <string>

namespace TessivaneV4 {

struct NetplayDiscExpect {
  bool require_cue = false;           // mounted through its whole cue sheet, or a CHD image
  int32_t required_tracks = 0;        // 0 or less: any number
  bool has_required_leadout = false;  // whether required_leadout_lba is a requirement
  uint32_t required_leadout_lba = 0;
  std::string required_disc_fp;  // table-of-contents fingerprint, lower case; empty: none
};

}  // namespace TessivaneV4
