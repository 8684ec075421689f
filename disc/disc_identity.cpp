/*
 * Works out what a disc image is: serial, region, volume name, track layout, a fingerprint of that
 * layout and, on request, a CRC-32. identify_disc resolves the path, mounts it for the layout and
 * SYSTEM.CNF, then scans either the decoded sectors of a CHD or the raw bytes of a plain data
 * file. The layout step comes first because a serial from SYSTEM.CNF takes precedence over one
 * found by scanning. Two small lists, each under its own lock, remember finished scans and
 * finished identities while the files stay unchanged. Netplay requirements are applied last, to a
 * copy, so remembered results do not depend on them.
 */
#include "disc/disc_identity.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "common/crc32.h"
#include "common/file_stamp.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"
#include "runtime/core/psx_sha256.h"

namespace fs = std::filesystem;

namespace TessivaneV4 {

namespace {

constexpr size_t kPlainScanBytes = 16u << 20;
// 8192 sectors of 2048 user bytes are 16 MiB, the same amount as kPlainScanBytes. A plain image of
// raw sectors reaches less far into the disc, as its 16 MiB include the sector headers.
constexpr uint32_t kChdScanSectors = 8192;
constexpr size_t kCrcChunkBytes = 1u << 20;

// These helpers know ASCII only, so the result does not change with the C locale.
bool id_is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool id_is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
char id_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char id_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string id_upper_all(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = id_upper(c);
  return out;
}

std::string id_alnum_upper(const std::string& text) {
  std::string out;
  for (char c : text)
    if (id_is_letter(static_cast<unsigned char>(c)) || id_is_digit(static_cast<unsigned char>(c))) out.push_back(id_upper(c));
  return out;
}

// The caller must make sure that from + count lies within the text; it is not checked here.
bool id_all(const std::string& text, size_t from, size_t count, bool (*test)(unsigned char)) {
  for (size_t i = from; i < from + count; i++)
    if (!test(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// The serial in one boot token (the text after "cdrom:" up to its delimiter).
std::string serial_from_boot_token(const std::string& token) {
  // "GAME\SLUS_123.45" loses its folder and its punctuation, becomes "SLUS12345" and is returned
  // as "SLUS-12345".
  const size_t sep = token.find_last_of("/\\");
  const std::string name = sep == std::string::npos ? token : token.substr(sep + 1);
  std::string c = id_alnum_upper(name);
  // Some names carry an extra letter after the prefix. It is dropped only when the first four
  // characters are a known region prefix: "SLUSP12345" becomes "SLUS12345".
  if (c.size() == 10 && id_is_letter(static_cast<unsigned char>(c[4])) && !region_from_serial(c).empty()) c.erase(4, 1);
  const std::string s = c.size() == 9 ? c : name;
  const std::string d = id_alnum_upper(s);
  if (d.size() > 4) {
    if (id_is_letter(static_cast<unsigned char>(d[4]))) {
      // The same extra letter after an unknown prefix: five letters and five digits, where
      // "ABCDE12345" gives "ABCD-12345".
      if (d.size() >= 10 && id_all(d, 0, 5, id_is_letter) && id_all(d, 5, 5, id_is_digit))
        return d.substr(0, 4) + "-" + d.substr(5, 5);
    } else if (d.size() >= 9 && id_all(d, 0, 4, id_is_letter) && id_all(d, 4, 5, id_is_digit)) {
      return d.substr(0, 4) + "-" + d.substr(4, 5);
    }
  }
  const std::string u = id_upper_all(s);
  return (u.size() == 10 && u[4] == '-') ? u : std::string();
}

bool contains_bytes(const uint8_t* data, size_t size, const std::string& needle) {
  // std::search reports an empty needle as found at the start, so it is refused first.
  if (needle.empty() || needle.size() > size) return false;
  return std::search(data, data + size, needle.begin(), needle.end(),
                     [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }) != data + size;
}

// The start of an ISO 9660 primary volume descriptor: type 1, the standard identifier, version 1.
// `block` needs at least 7 bytes.
bool is_primary_descriptor(const uint8_t* block) {
  return block[0] == 1 && std::memcmp(block + 1, "CD001", 5) == 0 && block[6] == 1;
}

std::string descriptor_volume_id(const uint8_t* block) {
  // The volume identifier is a fixed field of 32 bytes at offset 40, padded with blanks that are
  // cut off here.
  std::string id(reinterpret_cast<const char*>(block + 40), 32);
  while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.pop_back();
  return id;
}

// files: gets the image files the reader opened.
void fill_toc_from_mount(DiscIdentity& id, const DiscPathResolution& resolution, std::vector<std::string>* files) {
  id.mounted_via_cue = resolution.mounted_via_cue;
  id.switched_to_cue = resolution.switched_to_cue;
  id.cue_fallback = resolution.cue_fallback;
  PS1::ISOReader reader;
  // A failed mount does not end the identification: the data file may still be readable, so the
  // caller goes on to scan it.
  if (!reader.Open(resolution.mount_path.string())) {
    id.toc_available = false;
    if (id.error.empty())
      id.error = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
    return;
  }
  id.toc_available = true;
  *files = reader.DataFilePaths();
  uint8_t block[PS1::kSectorUserBytes];
  if (reader.ReadSector(16, block) && is_primary_descriptor(block)) {
    std::vector<uint8_t> cnf(4096);
    // Cut to the bytes actually read. A missing SYSTEM.CNF leaves an empty buffer, and the scan
    // then returns an empty serial.
    cnf.resize(static_cast<size_t>(reader.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size())));
    id.serial = scan_boot_serial(cnf.data(), cnf.size());
  }
  // A disc whose reader reports no tracks counts as one track, as it does in disc_toc_fingerprint.
  id.track_count = std::max(reader.TrackCount(), 1);
  id.leadout_lba = reader.GetSectorCount();
  id.toc_fingerprint = disc_toc_fingerprint(reader);
}

void finish_serial(DiscIdentity& id, const std::string& expected_serial) {
  // Promotion comes first because it may supply the serial the region is taken from. The expected
  // serial decides the region only when the disc gave none.
  promote_matching_volume_serial(id, expected_serial);
  id.region = region_from_serial(id.serial.empty() ? expected_serial : id.serial);
}

void finish_crc(DiscIdentity& id, uint32_t crc, uint32_t expected_crc, bool check_crc) {
  id.crc32 = crc;
  id.crc_computed = true;
  // Without a requested check crc_matches keeps its initial value, so it means something only
  // together with crc_check_requested.
  if (check_crc) id.crc_matches = crc == expected_crc;
}

// Works on decoded sectors: user data for the serial scan, raw sectors for the CRC. An early
// return keeps what was found so far and leaves the reason in id.error.
void identify_chd(DiscIdentity& id, const DiscPathResolution& resolution, const std::string& expected_serial,
                  uint32_t expected_crc, bool check_crc, bool compute_crc) {
  PS1::ISOReader reader;
  if (!reader.Open(resolution.mount_path.string())) {
    id.error = "Could not open or decode the CHD disc image.";
    return;
  }
  id.opened = true;
  uint8_t block[PS1::kSectorUserBytes];
  if (!reader.ReadSector(16, block) || !is_primary_descriptor(block)) {
    id.error = "No ISO9660 CD001 header was found in the CHD data track.";
    id.region = region_from_serial(expected_serial);
    return;
  }
  id.iso_header_found = true;
  id.volume_id = descriptor_volume_id(block);
  const uint32_t n = std::min(reader.GetSectorCount(), kChdScanSectors);
  std::vector<uint8_t> scan(static_cast<size_t>(n) * PS1::kSectorUserBytes);
  bool scanned = true;
  for (uint32_t lba = 0; lba < n && scanned; lba++)
    scanned = reader.ReadSector(lba, scan.data() + static_cast<size_t>(lba) * PS1::kSectorUserBytes);
  if (!scanned) {
    id.error = "The CHD header is present, but its data track could not be scanned.";
  } else {
    if (id.serial.empty()) id.serial = scan_boot_serial(scan.data(), scan.size());
    // Runs after the serial is set, because match_expected_serial also accepts a disc serial equal
    // to the expected one.
    if (id.has_expected_serial) match_expected_serial(scan.data(), scan.size(), id, expected_serial);
  }
  // Frees up to 16 MiB before the long CRC pass.
  scan = {};
  finish_serial(id, expected_serial);
  if (!compute_crc) return;
  uint8_t raw[PS1::kSectorRawBytes];
  // The usual CRC-32 convention: start from all ones and invert at the end. The pass covers each
  // sector up to the lead-out, not just the part scanned above.
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t lba = 0, count = reader.GetSectorCount(); lba < count; lba++) {
    if (!reader.ReadRawSector(lba, raw)) {
      // The serial and region already found stay valid; only the CRC is left uncomputed.
      id.error = "The CHD opened, but a raw sector could not be decoded.";
      return;
    }
    crc = crc32_update(crc, raw, sizeof(raw));
  }
  finish_crc(id, ~crc, expected_crc, check_crc);
}

// Reads `size` bytes at `offset`; true only when all of them arrived.
bool read_at(std::ifstream& in, uint64_t offset, uint8_t* out, size_t size) {
  // A read that ran into the end of the file leaves error bits that would make later reads fail,
  // so they are cleared before the seek and again before returning.
  in.clear();
  if (!in.seekg(static_cast<std::streamoff>(offset))) return false;
  in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
  const bool ok = in.gcount() == static_cast<std::streamsize>(size);
  in.clear();
  return ok;
}

// The first boot serial of a "cdrom:" path that starts before `starts`; the path may run on to `size`.
std::string boot_serial_starting_before(const uint8_t* data, size_t size, size_t starts) {
  // The tag alone takes six bytes, so a shorter or equal buffer has no room for a path.
  if (!data || size <= 6) return {};
  static const char kTag[] = "cdrom:";
  // The colons found with memchr, the five bytes before each then compared: the scan reads megabytes
  // of an image whose boot path may sit near its end.
  for (const uint8_t* colon = data + 5; colon < data + size;) {
    colon = static_cast<const uint8_t*>(std::memchr(colon, ':', static_cast<size_t>(data + size - colon)));
    if (!colon) break;
    // The colon is the sixth character of "cdrom:", so the tag begins five bytes earlier. The
    // search starts at data + 5, which keeps this from going below zero.
    const size_t p = static_cast<size_t>(colon - data) - 5;
    ++colon;
    // Tags are met in rising order, so once one starts too late, or has no byte after it, the
    // later ones do as well.
    if (p >= starts || p + 7 > size) break;
    bool match = true;
    for (size_t i = 0; i < 5 && match; i++) match = id_lower(static_cast<char>(data[p + i])) == kTag[i];
    if (!match) continue;
    size_t q = p + 6;
    while (q < size && (data[q] == '\\' || data[q] == '/')) q++;
    std::string token;
    for (; q < size; q++) {
      const uint8_t c = data[q];
      if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
      token.push_back(static_cast<char>(c));
      // The token stops at 33 characters, which bounds the work when the tag is followed by a long
      // run without a delimiter.
      if (token.size() > 32) break;
    }
    const std::string serial = serial_from_boot_token(token);
    // A path that holds no serial, such as "cdrom:\MAIN.EXE;1", does not end the search; the next
    // tag is tried.
    if (!serial.empty()) return serial;
  }
  return {};
}

// The serial scan reads the image's first bytes a chunk at a time, each chunk with the next one's first
// bytes, so a boot path or serial across a boundary is still seen whole. Read, never mapped: a mapping
// of a file that shrinks meanwhile would end the process with SIGBUS.
constexpr size_t kScanChunkBytes = 1u << 20;
// Must cover what can follow a boundary: the six tag bytes, some separators and a token of up to
// 33 characters.
constexpr size_t kScanOverlapBytes = 256;

// False when the bytes could not be read (the file shrank meanwhile, or a read failed).
bool scan_plain(std::ifstream& in, size_t size, DiscIdentity& id, const std::string& expected_serial) {
  std::vector<uint8_t> chunk(std::min(size, kScanChunkBytes + kScanOverlapBytes));
  for (size_t at = 0; at < size; at += kScanChunkBytes) {
    const size_t n = std::min(chunk.size(), size - at);
    if (!read_at(in, at, chunk.data(), n)) return false;
    // A path that starts in the overlap is left to the next chunk, where it lies at the beginning
    // and is seen with more of what follows. A path that starts before the boundary may run on
    // into the overlap.
    if (id.serial.empty()) id.serial = boot_serial_starting_before(chunk.data(), n, std::min(n, kScanChunkBytes));
    // Not asked again after a hit, because match_expected_serial overwrites the flag and a later
    // chunk without the serial would reset it.
    if (id.has_expected_serial && !id.expected_serial_found) match_expected_serial(chunk.data(), n, id, expected_serial);
  }
  return true;
}

// What a plain image's data file holds, as its scan found it.
struct PlainScan {
  bool iso_header_found = false;
  bool scanned = false;  // the serial scan read every byte it asked for
  bool expected_serial_found = false;
  bool crc_computed = false;
  uint32_t crc = 0;
  std::string volume_id, serial;
};

PlainScan scan_data_file(std::ifstream& in, uint64_t size, const std::string& expected_serial, bool compute_crc) {
  PlainScan scan;
  uint8_t block[PS1::kSectorUserBytes];
  // Sector 16 of an image with raw sectors: 16 * 2352 + 24 bytes of sync, header and subheader =
  // 37656, and 2048 more make 39704. The next line tries an image of bare user data: 16 * 2048 =
  // 32768, ending at 34816.
  bool found = size >= 39704 && read_at(in, 37656, block, sizeof(block)) && is_primary_descriptor(block);
  if (!found) found = size >= 34816 && read_at(in, 32768, block, sizeof(block)) && is_primary_descriptor(block);
  // `scanned` is still false here, so remembered_scan does not keep the result of a file without a
  // descriptor.
  if (!found) return scan;
  scan.iso_header_found = true;
  scan.volume_id = descriptor_volume_id(block);
  // Only a carrier for the fields scan_plain fills; the caller's own identity is not touched.
  DiscIdentity found_id;
  found_id.has_expected_serial = !expected_serial.empty();
  scan.scanned = scan_plain(in, static_cast<size_t>(std::min<uint64_t>(size, kPlainScanBytes)), found_id, expected_serial);
  scan.serial = found_id.serial;
  scan.expected_serial_found = found_id.expected_serial_found;
  if (!compute_crc) return scan;
  std::vector<uint8_t> chunk(kCrcChunkBytes);
  uint32_t crc = 0xFFFFFFFFu;
  // The serial scan left the stream somewhere inside the file, and the CRC has to start at byte 0
  // and cover the whole of it.
  in.clear();
  in.seekg(0);
  while (true) {
    in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    const std::streamsize got = in.gcount();
    // The last block is usually short and sets the end and fail bits, so its bytes are added
    // before those bits are tested.
    if (got > 0) crc = crc32_update(crc, chunk.data(), static_cast<size_t>(got));
    if (got <= 0 || in.eof() || in.fail()) break;
  }
  scan.crc = ~crc;
  scan.crc_computed = true;
  return scan;
}

// A start asks for one disc's identity several times (the launch check, the mount, the region, the
// replay identity): the data file is scanned once while it keeps its size and modification time.
struct PlainScanKey {
  // Must name everything the scan's result depends on. A scan made without a CRC therefore does
  // not answer a request for one.
  std::string data_path, expected_serial;
  uint64_t size = 0;
  fs::file_time_type modified;
  bool crc = false;
  bool operator==(const PlainScanKey&) const = default;
};
std::mutex s_scans_lock;
std::vector<std::pair<PlainScanKey, PlainScan>> s_scans;  // the newest last
constexpr size_t kScansKept = 4;

PlainScan remembered_scan(std::ifstream& in, const PlainScanKey& key, bool known_time) {
  // Without a modification time a change could go unnoticed, so such a file is neither looked up
  // nor remembered.
  if (known_time) {
    const std::lock_guard<std::mutex> lock(s_scans_lock);
    for (const auto& [k, scan] : s_scans)
      if (k == key) return scan;
  }
  // A file changed within the clock's step of its last change may keep its time: only a file that
  // was already this old when its scan began is remembered.
  const bool settled = key.modified < fs::file_time_type::clock::now() - std::chrono::seconds(2);
  // Runs without the lock, so other callers need not wait for a long read. Two threads may scan
  // the same file at once and both store it, which costs only a slot.
  PlainScan scan = scan_data_file(in, key.size, key.expected_serial, key.crc);
  if (known_time && settled && scan.scanned) {
    const std::lock_guard<std::mutex> lock(s_scans_lock);
    // The entry stored first goes first; a lookup does not move an entry back.
    if (s_scans.size() == kScansKept) s_scans.erase(s_scans.begin());
    s_scans.emplace_back(key, scan);
  }
  return scan;
}

// Returns false when the data file could not be opened.
bool identify_plain(DiscIdentity& id, const DiscPathResolution& resolution, const std::string& expected_serial,
                    uint32_t expected_crc, bool check_crc, bool compute_crc) {
  std::ifstream in(resolution.data_path, std::ios::binary);
  std::error_code ec;
  // A folder can be opened as a stream on some platforms, so the file type is tested separately.
  const bool regular = fs::is_regular_file(resolution.data_path, ec) && !ec;
  if (!regular || !in) {
    id.error = !resolution.note.empty() ? resolution.note : "Could not open the disc image or its CUE-referenced BIN file.";
    return false;
  }
  in.seekg(0, std::ios::end);
  PlainScanKey key;
  // tellg gives -1 on failure; that becomes size 0, and the descriptor tests then fail.
  key.size = static_cast<uint64_t>(std::max<std::streamoff>(0, in.tellg()));
  in.clear();
  id.opened = true;
  key.data_path = resolution.data_path.string();
  key.expected_serial = expected_serial;
  key.crc = compute_crc;
  // The error code from this call tells remembered_scan whether the time can be used.
  key.modified = fs::last_write_time(resolution.data_path, ec);
  const PlainScan scan = remembered_scan(in, key, !ec);

  if (!scan.iso_header_found) {
    id.error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
    id.region = region_from_serial(expected_serial);
    // Still true: the result only says that the file could be opened, and the missing header is
    // reported through id.error.
    return true;
  }
  id.iso_header_found = true;
  id.volume_id = scan.volume_id;
  // A serial the disc's SYSTEM.CNF already gave wins over the scan's.
  if (id.serial.empty()) id.serial = scan.serial;
  // The serial may come from SYSTEM.CNF and not from the scanned bytes, so it is compared as well.
  id.expected_serial_found =
      scan.expected_serial_found || (!id.serial.empty() && id.serial == id_upper_all(expected_serial));
  if (!scan.scanned) id.error = "The ISO header is present, but the image could not be scanned.";
  finish_serial(id, expected_serial);
  if (scan.crc_computed) finish_crc(id, scan.crc, expected_crc, check_crc);
  return true;
}

}  // namespace

std::string region_from_serial(const std::string& serial) {
  // Only the first four characters count, in any letter case. An unknown prefix gives an empty
  // text, which serial_from_boot_token uses as its test for a known one.
  if (serial.size() < 4) return {};
  const std::string prefix = id_upper_all(serial.substr(0, 4));
  static const struct {
    const char* prefix;
    const char* region;
  } kRegions[] = {{"SCUS", "NTSC-U"}, {"SLUS", "NTSC-U"}, {"LSP9", "NTSC-U"}, {"SCES", "PAL"},
                  {"SLES", "PAL"},    {"SCED", "PAL"},    {"SLED", "PAL"},    {"SCPS", "NTSC-J"},
                  {"SLPS", "NTSC-J"}, {"SLPM", "NTSC-J"}, {"SCPM", "NTSC-J"}, {"ESPM", "NTSC-J"}};
  for (const auto& r : kRegions)
    if (prefix == r.prefix) return r.region;
  return {};
}

std::string normalize_volume_serial(const std::string& text) {
  std::string work;
  // "slus_123.45" gives "SLUS-12345". A blank, or other punctuation than these three characters,
  // rejects the whole text, as do other counts of letters and digits.
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (id_is_letter(u) || id_is_digit(u))
      work.push_back(id_upper(c));
    else if (c != '-' && c != '.' && c != '_')
      return {};
  }
  if (work.size() != 9 || !id_all(work, 0, 4, id_is_letter) || !id_all(work, 4, 5, id_is_digit)) return {};
  return work.substr(0, 4) + "-" + work.substr(4);
}

void promote_matching_volume_serial(DiscIdentity& identity, const std::string& expected_serial) {
  // The volume name is a fallback: it never replaces a serial already found, and it counts only
  // when it equals the expected serial, since a volume name may be free text.
  if (!identity.serial.empty() || expected_serial.empty()) return;
  const std::string volume = normalize_volume_serial(identity.volume_id);
  if (!volume.empty() && volume == normalize_volume_serial(expected_serial)) {
    identity.serial = volume;
    identity.expected_serial_found = true;
  }
}

// The whole buffer is at hand, so a path may start anywhere in it.
std::string scan_boot_serial(const uint8_t* data, size_t size) { return boot_serial_starting_before(data, size, size); }

void match_expected_serial(const uint8_t* data, size_t size, DiscIdentity& identity, const std::string& expected_serial) {
  if (expected_serial.empty()) return;
  const std::string e = id_upper_all(expected_serial);
  // The same serial as a boot file name: "SLUS-12345" becomes "SLUS_123.45". Both forms are
  // searched in upper case, so lower-case text on the disc does not match.
  const std::string a = (e.size() == 10 && e[4] == '-') ? e.substr(0, 4) + "_" + e.substr(5, 3) + "." + e.substr(8, 2) : e;
  // Sets the flag in both directions, so a call that finds nothing clears an earlier hit.
  identity.expected_serial_found =
      contains_bytes(data, size, e) || contains_bytes(data, size, a) || (!identity.serial.empty() && identity.serial == e);
}

std::string disc_toc_fingerprint(PS1::ISOReader& reader) {
  const int n = reader.TrackCount() > 0 ? reader.TrackCount() : 1;
  // The fingerprint is the SHA-256 of this text, so changing a label, the order or a separator
  // invalidates each fingerprint already listed. Only the layout goes in: two images with
  // different data but the same tracks give the same value.
  std::string text = "tessivane-toc-v1\ntracks=" + std::to_string(n) + "\nleadout=" +
                     std::to_string(reader.GetSectorCount()) + "\n";
  for (int i = 1; i <= n; i++)
    text += "t=" + std::to_string(i) + ",a=" + (reader.TrackIsAudio(i) ? "1" : "0") +
            ",start=" + std::to_string(reader.TrackStartLBA(i)) + ",pregap=" + std::to_string(reader.TrackPregapLBA(i)) +
            "\n";
  uint8_t digest[32];
  psx_sha256_compute(text.data(), text.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : digest) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

// The first requirement that fails sets the message and ends the chain. The layout must be
// available first because the later tests read its track count, lead-out and fingerprint. A CHD is
// exempt from the cue requirement, and a required track count below 1 asks for nothing.
void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect) {
  id.netplay_ok = true;
  id.netplay_error.clear();
  char message[160];
  if (!id.toc_available) {
    id.netplay_ok = false;
    id.netplay_error = "Disc TOC could not be opened for netplay.";
  } else if (expect.require_cue && !id.is_chd && (id.cue_fallback || !id.mounted_via_cue)) {
    id.netplay_ok = false;
    id.netplay_error = "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.";
  } else if (expect.required_tracks >= 1 && expect.required_tracks != id.track_count) {
    std::snprintf(message, sizeof(message),
                  "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).", id.track_count,
                  expect.required_tracks);
    id.netplay_ok = false;
    id.netplay_error = message;
  } else if (expect.has_required_leadout && id.leadout_lba != expect.required_leadout_lba) {
    std::snprintf(message, sizeof(message), "Disc lead-out LBA %u != required %u.", id.leadout_lba,
                  expect.required_leadout_lba);
    id.netplay_ok = false;
    id.netplay_error = message;
  } else if (!expect.required_disc_fp.empty() && expect.required_disc_fp != id.toc_fingerprint) {
    id.netplay_ok = false;
    id.netplay_error = "Disc TOC fingerprint does not match this build's required dump.";
  }
}

namespace {

// The last identifications, each with the questions asked and the stamp of every file it read (the
// path chosen, the cue sheet or image mounted, the data file and each track's file): a start asks
// for the same disc several times (the launch checks, the drive, the replay identity), and while
// every file keeps its stamp the answer is the same, so the files are read once.
struct KnownIdentity {
  std::string path, expected_serial;
  uint32_t expected_crc = 0;
  bool check_crc = false, compute_crc = false;
  std::vector<std::pair<std::string, psx::FileStamp>> files;
  DiscIdentity id;  // before any netplay expectation
  // Kept with the identity because `finish` needs it again when a later caller gets the remembered
  // answer without netplay expectations.
  bool clear_netplay_without_toc = false;
};
std::mutex s_known_lock;
std::vector<KnownIdentity> s_known;  // the newest last
constexpr size_t kKnownKept = 4;

bool files_unchanged(const KnownIdentity& k) {
  for (const auto& [file, stamp] : k.files)
    if (!stamp.same(psx::settled_file_stamp(file.c_str()))) return false;
  return true;
}

}  // namespace

DiscIdentity identify_disc(const fs::path& path, const std::string& expected_serial, uint32_t expected_crc,
                           bool check_crc, bool compute_crc, const NetplayDiscExpect* expect) {
  // Takes the identity by value, so one caller's expectations never reach the remembered copy.
  // Without expectations, a missing layout clears netplay_ok only if the second argument asks for
  // it.
  auto finish = [expect](DiscIdentity id, bool clear_netplay_without_toc) {
    if (expect)
      apply_netplay_disc_expect(id, *expect);
    else if (clear_netplay_without_toc && !id.toc_available)
      id.netplay_ok = false;
    return id;
  };
  std::error_code ec;
  // Made absolute so that the same relative path used from another working directory is not taken
  // for the same disc.
  const fs::path absolute = fs::absolute(path, ec);
  const std::string chosen = (ec ? path : absolute).string();
  {
    const std::lock_guard<std::mutex> lock(s_known_lock);
    for (const KnownIdentity& k : s_known)
      if (k.path == chosen && k.expected_serial == expected_serial && k.expected_crc == expected_crc &&
          k.check_crc == check_crc && k.compute_crc == compute_crc && files_unchanged(k))
        return finish(k.id, k.clear_netplay_without_toc);
  }
  // Stamped before they are read: a file changed while it is read gets a stamp of its own.
  const psx::FileStamp chosen_stamp = psx::settled_file_stamp(chosen.c_str());
  DiscIdentity id;
  id.crc_check_requested = check_crc;
  id.has_expected_serial = !expected_serial.empty();
  const DiscPathResolution resolution = resolve_disc_path(path);
  std::vector<std::string> files;
  // Has to run before the scans: they keep a serial found here and only search for one when it is
  // still empty.
  fill_toc_from_mount(id, resolution, &files);
  std::string ext = resolution.mount_path.extension().string();
  for (char& c : ext) c = id_lower(c);
  // The mounted path decides, not the one chosen, as the resolver may have switched to another
  // file.
  id.is_chd = ext == ".chd";
  bool clear_netplay_without_toc = true;
  if (id.is_chd)
    identify_chd(id, resolution, expected_serial, expected_crc, check_crc, compute_crc);
  else
    clear_netplay_without_toc = !identify_plain(id, resolution, expected_serial, expected_crc, check_crc, compute_crc);
  KnownIdentity known{chosen, expected_serial, expected_crc, check_crc, compute_crc, {{chosen, chosen_stamp}}, id,
                      clear_netplay_without_toc};
  files.insert(files.end(), {resolution.mount_path.string(), resolution.data_path.string()});
  // One file without a known stamp keeps the whole answer from being remembered, because a later
  // change to that file could not be noticed.
  bool settled = chosen_stamp.known();
  for (const std::string& file : files) {
    if (file.empty() || file == chosen) continue;
    known.files.emplace_back(file, psx::settled_file_stamp(file.c_str()));
    settled = settled && known.files.back().second.known();
  }
  if (settled) {
    const std::lock_guard<std::mutex> lock(s_known_lock);
    // The oldest entry makes room, so the list never holds more than kKnownKept.
    if (s_known.size() == kKnownKept) s_known.erase(s_known.begin());
    s_known.push_back(std::move(known));
  }
  return finish(std::move(id), clear_netplay_without_toc);
}

}  // namespace TessivaneV4
