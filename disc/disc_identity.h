// Which disc a file holds and whether it is fit for use: serials, region, CRC-32 and the
// table-of-contents fingerprint. Identification never fails as a whole; every failure is worded for
// the user in the record.
//
// Serials are always in hyphen form: four upper-case letters, a hyphen, five digits (SCES-12345).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/netplay_disc_expect.h"

namespace PS1 {
class ISOReader;
}

namespace TessivaneV4 {

struct DiscPathResolution;

struct DiscIdentity {
  bool opened = false;
  bool iso_header_found = false;
  std::string volume_id;  // trailing spaces and tabs removed
  std::string serial;
  std::string region;  // "NTSC-U", "PAL", "NTSC-J" or empty
  bool has_expected_serial = false;
  bool expected_serial_found = false;
  bool crc_computed = false;
  uint32_t crc32 = 0;
  bool crc_check_requested = false;
  bool crc_matches = false;
  bool mounted_via_cue = false;
  bool is_chd = false;
  bool cue_fallback = false;
  bool switched_to_cue = false;
  bool toc_available = false;
  int32_t track_count = 0;
  uint32_t leadout_lba = 0;
  std::string toc_fingerprint;  // 64 lower-case hex digits
  bool netplay_ok = true;
  std::string netplay_error;
  std::string error;
};

DiscIdentity identify_disc(const std::filesystem::path& path, const std::string& expected_serial,
                           uint32_t expected_crc, bool check_crc, bool compute_crc, const NetplayDiscExpect* expect);

// SHA-256 (hex) of the reader's track list and lead-out in a fixed text form.
std::string disc_toc_fingerprint(PS1::ISOReader& reader);

void apply_netplay_disc_expect(DiscIdentity& identity, const NetplayDiscExpect& expect);

// The serial rules identification applies; pure text functions, exposed for tests and tools.
std::string region_from_serial(const std::string& serial);
std::string normalize_volume_serial(const std::string& text);
void promote_matching_volume_serial(DiscIdentity& identity, const std::string& expected_serial);
std::string scan_boot_serial(const uint8_t* data, size_t size);
void match_expected_serial(const uint8_t* data, size_t size, DiscIdentity& identity,
                           const std::string& expected_serial);

}  // namespace TessivaneV4
