// Which image to mount for the path a user chose: the owning cue sheet of a chosen BIN (so every
// track is there), a plain image in place of a broken cue sheet, or the path itself. Never fails;
// the note explains to the user what was done or why nothing usable was found.
#pragma once

#include <filesystem>
#include <string>

namespace TessivaneV4 {

struct DiscPathResolution {
  std::filesystem::path requested;   // the chosen path made absolute
  std::filesystem::path mount_path;  // what the disc reader opens: cue sheet, image or CHD
  std::filesystem::path data_path;   // the file holding the data track; empty when a cue sheet names none that exists
  bool mounted_via_cue = false;
  bool switched_to_cue = false;
  bool cue_fallback = false;
  std::string note;
};

DiscPathResolution resolve_disc_path(const std::filesystem::path& chosen);

}  // namespace TessivaneV4
