// Cue sheets: the data files and tracks a .cue text describes.
//
// The parser is lenient: it never fails on a malformed line and reports problems only through the
// fields of the result. Names in the sheet are always taken relative to the sheet's own folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TessivaneV4 {

struct CueFileRef {
  std::string name;            // as written in the sheet, quotes removed
  std::filesystem::path path;  // resolved by resolve_cue_relative_file
  bool is_binary = false;      // file type BINARY
  bool exists = false;         // the resolved path is a regular file
};

struct CueTrackRef {
  int32_t number = 0;
  bool audio = false;
  uint64_t file_index = 0;  // FILE in force at the track's INDEX 01
  uint32_t index1 = 0;      // sectors into the file
  uint32_t index0 = 0;
  bool has_index0 = false;
  uint32_t pregap = 0;       // silence not stored in the file, sectors
  uint32_t postgap = 0;      // sectors
  uint32_t sector_size = 0;  // 2048, 2336, 2352, or 0 when the type declares none
};

struct CueSheet {
  bool ok = false;  // the sheet could be opened for reading
  std::vector<CueFileRef> files;
  std::vector<CueTrackRef> tracks;  // committed by INDEX 01, in sheet order
  // Lines refused, each "line N: reason": a FILE naming a place outside the sheet's folder (kept with
  // an empty path, never opened), a time that is negative or out of range (the line is skipped).
  std::vector<std::string> problems;

  // Read, at least one file, and every file BINARY and present.
  bool usable() const;
  bool has_non_binary_file() const;
  // File of the first data track; 0 when there is none.
  uint64_t data_file_index() const;
};

CueSheet parse_cue_sheet(const std::filesystem::path& cue_path);

// Where a FILE name of a sheet in `folder` points: backslashes become separators, the name stays
// inside the folder's tree (a leading root or drive is ignored), and when the name does not exist
// as written its last component is matched without regard to case. A name with a ".." element gives an
// empty path.
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& folder, const std::string& name);

// Case-insensitive test of the path's extension (with its dot) against `extension`.
bool path_has_extension_ci(const std::filesystem::path& path, const char* extension);

}  // namespace TessivaneV4
