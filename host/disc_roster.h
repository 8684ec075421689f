// The game's disc set: which roster disc a path is, which serial it must carry, and whether an
// image is the supported original by content digest or by its table of contents. No state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/disc_content.h"  // disc_content_sha256, required_disc_* (the disc library owns them)

namespace TessivaneV4 {

// 0-based roster index of the disc at `path`, or -1: same location (extension ignored), else the
// only roster entry with the same file stem (case-insensitive).
int disc_roster_index(const std::vector<std::filesystem::path>& roster, const std::filesystem::path& path);
// The path to boot for disc number `selected` (1-based); the current path when it is that disc
// already, the roster has fewer than two discs or the number is out of range.
std::filesystem::path disc_roster_selected(const std::vector<std::filesystem::path>& roster, int selected,
                                           const std::filesystem::path& current);
// The serial the disc at `path` must carry; `fallback` when the set has no serials or the disc is
// one another program of the set boots; empty for a disc outside the roster.
std::string disc_roster_expected_serial(const std::vector<std::filesystem::path>& roster,
                                        const std::vector<std::string>& serials,
                                        const std::vector<int32_t>& program_discs, const std::filesystem::path& path,
                                        const std::string& fallback);
// The roster entries this program boots, in the program-disc order (all when that list is empty).
std::vector<std::filesystem::path> disc_roster_program_subset(const std::vector<std::filesystem::path>& roster,
                                                              const std::vector<int32_t>& program_discs);
// "ABCD-12345" for any spelling of a serial; other texts upper-cased as they are.
std::string disc_roster_serial_key(const std::string& serial);
// The non-empty serials joined with ", ", each in key form when it has one.
std::string disc_roster_serial_list(const std::vector<std::string>& serials);

}  // namespace TessivaneV4
