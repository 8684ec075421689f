// The game's disc set: which roster disc a path is, which serial it must carry, and whether an
// image is the supported original by content digest or by its table of contents. No state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

// SHA-256 (lower-case hex) of the image's data file, or of every raw sector of a CHD. An empty
// path gives true and an empty digest; on failure false, with a reason in `error` when given.
bool disc_content_sha256(const std::filesystem::path& path, std::string* digest, std::string* error = nullptr);
// Whether the image is one of the accepted originals (both lists empty: always).
bool required_disc_content_matches(const std::filesystem::path& path, const std::vector<std::string>& digests,
                                   std::string* error, const std::vector<std::string>& fingerprints);
// The accepted digests and table-of-contents fingerprints of this build (filled from game.toml).
std::vector<std::string>& required_disc_sha256();
std::vector<std::string>& required_disc_fps();
bool required_original_disc_matches(const std::filesystem::path& path, std::string* error = nullptr);

// The 64 lower-case hexadecimal digits of a SHA-256 digest.
std::string sha256_hex(const uint8_t digest[32]);

}  // namespace TessivaneV4
