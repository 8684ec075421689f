// Donor media loading and the ISO 9660 view over Mode 2 data.
#include "mods/mod_media.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "disc/iso_reader.h"
#include "mods/mod_packages.h"

namespace TessivaneV4 {

namespace {

// A 2352-byte raw sector without its 16-byte sync and header: 8 bytes of subheader, then the
// payload, whose first 2048 bytes are the user data in Form 1.
constexpr uint32_t kMode2Bytes = 2336;
constexpr uint32_t kUserBytes = 2048;
constexpr uint64_t kMode2Limit = 450000ull * kMode2Bytes;
constexpr uint64_t kOtherLimit = 512ull << 20;
// load_file applies this to ROMs on top of the wider kOtherLimit.
constexpr uint64_t kN64Limit = 64ull << 20;
// 16 MiB. It bounds directory extents in find() and the buffer in read(); find() itself can still
// report a larger file.
constexpr uint32_t kMaxIsoFile = 16777216;

[[noreturn]] void refuse(const char* text) { throw std::runtime_error(text); }

// The top byte is cast before shifting because a promoted int would shift into its sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint32_t be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// An ISO 9660 primary volume descriptor: type 1, identifier "CD001", version 1.
bool volume_header(const uint8_t* d) { return d[0] == 1 && std::memcmp(d + 1, "CD001", 5) == 0 && d[6] == 1; }
// The block size is stored in both byte orders, so 2048 (0x0800) reads 00 08 and then 08 00.
bool block_size_2048(const uint8_t* d) { return d[128] == 0 && d[129] == 8 && d[130] == 8 && d[131] == 0; }

// The data track runs up to the second track's pregap; it must be a data track at LBA 0.
uint32_t data_track_length(PS1::ISOReader& disc, bool* usable) {
  // At least 17 sectors are needed because the volume descriptor sits in sector 16.
  const uint32_t length = disc.TrackCount() < 2 ? disc.GetSectorCount() : disc.TrackPregapLBA(2);
  *usable = !disc.TrackIsAudio(1) && disc.TrackStartLBA(1) == 0 && length >= 17;
  return length;
}

// Fills `bytes` with sector n at n × 2336, subheader first, which is the layout ModMode2Disc
// indexes. The track length is compared with `size` before the buffer is allocated.
void load_mode2(const std::filesystem::path& path, uint64_t size, std::vector<uint8_t>& bytes) {
  PS1::ISOReader disc;
  if (!disc.Open(path.string())) refuse("cannot open Mode-2 donor disc");
  bool usable = false;
  const uint32_t length = data_track_length(disc, &usable);
  if (!usable || static_cast<uint64_t>(length) * kMode2Bytes != size)
    refuse("Mode-2 donor data-track size does not match");
  bytes.resize(size);
  uint8_t raw[PS1::kSectorRawBytes];
  for (uint32_t n = 0; n < length; ++n) {
    // Byte 15 of a raw sector is its mode, and the 4-byte subheader is stored twice, at 16 and 20.
    // A failed read short-circuits, so `raw` isn't examined unfilled.
    if (!disc.ReadRawSector(n, raw) || raw[15] != 2 || std::memcmp(raw + 16, raw + 20, 4) != 0)
      refuse("donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
    std::memcpy(bytes.data() + static_cast<size_t>(n) * kMode2Bytes, raw + 16, kMode2Bytes);
  }
  // 16 × 2336 + 8 = 37384, past sector 16's subheader. The volume's own sector count must cover
  // the track and agree in both byte orders.
  const uint8_t* pvd = bytes.data() + 16 * kMode2Bytes + 8;
  if (!volume_header(pvd) || le32(pvd + 80) < length || le32(pvd + 80) != be32(pvd + 84) || !block_size_2048(pvd))
    refuse("Mode-2 donor has an invalid ISO9660 volume");
}

// Gives 2048 user bytes whatever the image type: after the 16-byte header in Mode 1, after header
// and subheader (24) in Mode 2. An image that can't deliver raw sectors falls back to ReadSector.
void donor_sector(PS1::ISOReader& disc, uint32_t lba, uint8_t* user) {
  uint8_t raw[PS1::kSectorRawBytes];
  if (disc.ReadRawSector(lba, raw)) {
    if (raw[15] == 1) return void(std::memcpy(user, raw + 16, kUserBytes));
    if (raw[15] == 2) return void(std::memcpy(user, raw + 24, kUserBytes));
    refuse("donor volume contains a non-data sector");
  }
  if (!disc.ReadSector(lba, user)) refuse("cannot read donor volume sector");
}

// Produces a plain image of 2048 bytes per sector, so raw and cooked copies of a disc with the
// same user data give the same bytes to hash.
void load_disc(const std::filesystem::path& path, uint64_t size, std::vector<uint8_t>& bytes) {
  PS1::ISOReader disc;
  if (!disc.Open(path.string())) refuse("cannot open donor disc");
  uint8_t pvd[kUserBytes];
  donor_sector(disc, 16, pvd);
  if (!volume_header(pvd) || !block_size_2048(pvd)) refuse("donor disc is not a 2048-byte ISO9660 volume");
  bool usable = false;
  const uint32_t length = data_track_length(disc, &usable);
  const uint32_t space = le32(pvd + 80);
  if (!usable || space != be32(pvd + 84) || space < length || static_cast<uint64_t>(length) * kUserBytes != size)
    refuse("donor data-track size does not match");
  bytes.resize(size);
  for (uint32_t n = 0; n < length; ++n) donor_sector(disc, n, bytes.data() + static_cast<size_t>(n) * kUserBytes);
}

// ROMs are rewritten into 80 37 12 40 byte order before the caller hashes them, so the expected
// SHA-256 has to be that of this order. Other files keep their bytes.
void load_file(const std::filesystem::path& path, const std::string& kind, uint64_t size, std::vector<uint8_t>& bytes) {
  if (std::filesystem::file_size(path) != size) refuse("donor file size does not match");
  // Four-byte alignment keeps the swap loops below inside the buffer, and the 64-byte minimum
  // covers the magic bytes.
  if (kind == "n64-rom" && (size < 64 || size > kN64Limit || size % 4 != 0)) refuse("invalid N64 ROM size");
  std::ifstream in(path, std::ios::binary);
  bytes.resize(size);
  char extra = 0;
  // Trying to read one more byte detects a file that is longer than the size checked above.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)) || in.read(&extra, 1))
    refuse("cannot read complete donor file");
  if (kind != "n64-rom") return;
  const uint8_t* b = bytes.data();
  if (b[0] == 0x80 && b[1] == 0x37 && b[2] == 0x12 && b[3] == 0x40) return;
  if (b[0] == 0x37 && b[1] == 0x80 && b[2] == 0x40 && b[3] == 0x12) {
    // Swapping pairs turns 37 80 40 12 into 80 37 12 40.
    for (size_t i = 0; i < size; i += 2) std::swap(bytes[i], bytes[i + 1]);
  } else if (b[0] == 0x40 && b[1] == 0x12 && b[2] == 0x37 && b[3] == 0x80) {
    // Reversing each word turns 40 12 37 80 into 80 37 12 40.
    for (size_t i = 0; i < size; i += 4) std::reverse(bytes.begin() + i, bytes.begin() + i + 4);
  } else {
    refuse("unrecognized N64 ROM byte order");
  }
}

// ASCII only and independent of locale; other bytes pass through unchanged.
std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

// `out` and `error` may both be null. The result is published after the hash matches, so on
// failure `*out` stays empty and `*error` has the reason. Standard exceptions, including
// filesystem and allocation errors, become a false return.
bool load_mod_media(const std::filesystem::path& path, const std::string& kind, uint64_t size,
                    const std::string& sha256, std::shared_ptr<const std::vector<uint8_t>>* out,
                    std::string* error) {
  if (out) out->reset();
  if (error) error->clear();
  try {
    const uint64_t limit = kind == "psx-mode2" ? kMode2Limit : kOtherLimit;
    // Bounding the size here comes before any loader allocates a buffer of that size.
    if (size == 0 || size > limit || !valid_sha256(sha256)) refuse("invalid donor size or SHA-256");
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    if (kind == "psx-mode2") {
      load_mode2(path, size, *bytes);
    } else if (kind == "psx-disc") {
      load_disc(path, size, *bytes);
    } else if (kind == "file" || kind == "n64-rom") {
      load_file(path, kind, size, *bytes);
    } else {
      refuse("unsupported donor media format");
    }
    if (fingerprint_text(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())) != sha256)
      refuse("donor SHA-256 does not match");
    if (out) *out = std::move(bytes);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

// Walks the directory tree from the root record, one path component at a time, ignoring ASCII
// case. Both outputs are zero unless a non-empty file is found whose extent lies within the data.
bool ModMode2Disc::find(const std::string& path, uint32_t& lba, uint32_t& bytes) const {
  lba = 0;
  bytes = 0;
  if (!data || size % kMode2Bytes != 0 || size / kMode2Bytes < 17) return false;
  const uint64_t sectors = size / kMode2Bytes;
  const auto user = [&](uint64_t n) { return data + n * kMode2Bytes + 8; };
  const auto form2 = [&](uint64_t n) { return (data[n * kMode2Bytes + 2] & 0x20) != 0; };
  // Rounds the length up to sectors: 2049 bytes take 2. The 64-bit sum can't wrap on large values
  // from the disc.
  const auto inside = [&](uint32_t start, uint32_t length) {
    return static_cast<uint64_t>(start) + (static_cast<uint64_t>(length) + kUserBytes - 1) / kUserBytes <= sectors;
  };
  const uint8_t* pvd = user(16);
  if (!volume_header(pvd)) return false;
  // The root directory record is embedded at offset 156; within a record, the extent starts at 2
  // and the length at 10.
  uint32_t cur_lba = le32(pvd + 156 + 2), cur_size = le32(pvd + 156 + 10);
  bool cur_dir = true;
  bool any = false;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find_first_of("/\\", at);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(at, end - at);
    at = end + 1;
    // Skipping empty parts makes leading, doubled and trailing separators harmless.
    if (component.empty()) continue;
    if (component == "." || component == ".." || !cur_dir) return false;
    if (cur_size == 0 || cur_size > kMaxIsoFile || !inside(cur_lba, cur_size)) return false;
    const std::string want = upper(component);
    bool found = false;
    const uint32_t count = (cur_size + kUserBytes - 1) / kUserBytes;
    for (uint32_t i = 0; i < count && !found; ++i) {
      const uint64_t n = static_cast<uint64_t>(cur_lba) + i;
      // Submode bit 0x20 marks a Form 2 sector, which is passed over instead of being parsed as
      // directory records.
      if (form2(n)) continue;
      const uint8_t* sector = user(n);
      // The last sector may be partly used: a 3000-byte directory gives spans of 2048 and 952.
      const uint32_t span = std::min<uint32_t>(kUserBytes, cur_size - i * kUserBytes);
      for (uint32_t off = 0; off < span;) {
        const uint8_t* rec = sector + off;
        const uint32_t len = rec[0];
        // Records don't cross sectors, so a zero length means padding and the search moves on to
        // the next sector.
        if (len == 0) break;
        // The test order matters: the length must fit the span before byte 32, the name length, is
        // read. A malformed record ends the whole lookup.
        if (len <= 33 || len > span - off || len < 33u + rec[32]) return false;
        std::string name(reinterpret_cast<const char*>(rec + 33), rec[32]);
        // Drops the version suffix, so "DATA.BIN;1" matches DATA.BIN. A requested path that
        // includes ";1" therefore doesn't match.
        name = upper(name.substr(0, name.find(';')));
        if (name == want) {
          if (le32(rec + 2) != be32(rec + 6) || le32(rec + 10) != be32(rec + 14)) return false;
          cur_lba = le32(rec + 2);
          cur_size = le32(rec + 10);
          cur_dir = (rec[25] & 2) != 0;
          found = true;
          break;
        }
        off += len;
      }
    }
    if (!found) return false;
    any = true;
  }
  if (!any || cur_dir || cur_size == 0 || !inside(cur_lba, cur_size)) return false;
  lba = cur_lba;
  bytes = cur_size;
  return true;
}

// Builds the file in a local buffer and moves it out at the end, so `out` is empty on failure.
// find() has already checked that the extent lies within the data.
bool ModMode2Disc::read(const std::string& path, std::vector<uint8_t>& out) const {
  out.clear();
  uint32_t lba = 0, bytes = 0;
  if (!find(path, lba, bytes) || bytes > kMaxIsoFile) return false;
  std::vector<uint8_t> buffer(bytes, 0);
  for (uint32_t done = 0, n = lba; done < bytes; done += kUserBytes, ++n) {
    const uint8_t* sector = data + static_cast<size_t>(n) * kMode2Bytes;
    // A Form 2 sector carries 2324-byte payloads, so a file containing one can't be assembled from
    // 2048-byte pieces.
    if (sector[2] & 0x20) return false;
    // The minimum trims the final sector: a 3000-byte file copies 2048 bytes and then 952.
    std::memcpy(buffer.data() + done, sector + 8, std::min<uint32_t>(kUserBytes, bytes - done));
  }
  out = std::move(buffer);
  return true;
}

}  // namespace TessivaneV4
