// Whether a disc image is the game this build was made for: the identity check behind every
// verdict, the last check before launch, the launcher's disc-verify and disc-prepare callbacks, and
// the one-line remembered-path files (bios.cfg, disc.cfg).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TessivaneV4 {
struct DiscIdentity;
struct NetplayDiscExpect;
}  // namespace TessivaneV4

// The game's disc set (from game.toml): image paths in disc order, each disc's serial (may be
// empty), and the 1-based disc numbers this program boots (empty: all).
extern std::vector<std::filesystem::path> g_disc_metadata_roster;
extern std::vector<std::string> g_disc_serials;
extern std::vector<int32_t> g_program_discs;
// Whether the launcher offers online play (its disc expectation then applies).
extern bool g_lnch_netplay_available;
// The last path the launcher asked about, the last wrong-disc sentence, and the disc's
// table-of-contents fingerprint for online play with its verdict.
extern std::string g_launcher_disc_path, s_wrong_disc_sentence, g_session_disc_fp;
extern bool g_session_netplay_disc_ok;

struct DiscValidation {
  bool readable = false;
  bool iso_header = false;
  bool serial_ok = false;
  std::string diagnostic;
  std::string wrong_disc_message;
};

// The identity check; every problem lands in the record.
DiscValidation validate_disc_image(const std::string& path, const std::string& expected_serial);
// True when the guest may start with this disc; warns about an image without a disc header, records
// the wrong-disc sentence, and only logs an image that does not read (the caller decides whether the
// player named it).
bool validate_disc_for_launch(const std::string& path, const std::string& expected_serial);
// What the player is told about a disc image they named that does not read; `missing`: no such file.
std::string disc_unreadable_message(const std::string& path, bool* missing);
// The serial used to judge a disc outside the roster against the set.
std::string serial_for_list_judgement(const std::string& path, const TessivaneV4::DiscIdentity& identity);
// How a disc outside the roster, checked without an expected serial, compares with the set's
// serials (all set): 0 not judged, 1 it carries one of them, 2 it does not.
int disc_list_judgement(const std::string& path, const TessivaneV4::DiscIdentity& identity,
                        const std::string& expected, const std::string& list_serial);
// Whether `path` is a disc of the set that another program of the set boots.
bool disc_belongs_to_other_program(const std::string& path);
// Converts a 2448-byte-per-sector dump to a cue sheet and BIN with tools/prepare_disc.py; 1 with
// the image to mount in `result`, else 0 with a reason in `error` (when given).
int ae_prepare_disc(const char* source, char* result, size_t result_size, char* error, size_t error_size);

// The frame loop's online-play disc expectation for the disc at `path` (the disc subsystem's
// record; declared here because game.toml's reader has a record of the same name).
TessivaneV4::NetplayDiscExpect netplay_expect_for_disc(const std::string& path);

// One-line remembered-path files in the user folder: the path, relative to the user folder when
// it lies inside it. Published atomically; an unwritable file is skipped silently.
void write_cached_path(const char* argv0, const std::string& name, const std::filesystem::path& path);
// The remembered path anchored on the user folder; empty when missing or blank.
std::filesystem::path read_cached_path(const char* argv0, const std::string& name);

// The image path the disc subsystem says to mount for `path`.
std::string normalize_disc_path_for_launch(const std::string& path);
