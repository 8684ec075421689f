// Effective disc files: the disc as the game sees it (the mounted image with the plan's patches,
// appended extents and replaced files over it), ISO 9660 lookups over that view, plug-in file reads
// and file replacement, the mounted disc of a multi-disc set, and per-thread read sessions.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <system_error>

#include "disc/cd_edc.h"
#include "disc/cue_sheet.h"
#include "disc/iso_reader.h"
#include "mods/mod_runtime.h"

namespace fs = std::filesystem;

namespace {

// While this is null, mounted_disc_path falls back to the session's own image and
// psx_mod_mounted_disc answers 0.
const char* (*g_mounted_disc_path)() = nullptr;
int (*g_mounted_disc_index)() = nullptr;

constexpr uint32_t kMaxFileBytes = 737280000;  // 360000 sectors of 2048 bytes
// An appended sector is kept without sync and header: 8 subheader bytes, 2048 data bytes, the
// 4-byte EDC, then 276 bytes left zero.
constexpr uint32_t kStoredSector = 2336;
constexpr uint32_t kExtentEndLimit = 449850;

// One per thread, so a cached reader is not shared between threads. The reader is reused only
// while path names the image being asked for.
struct ModDiscReadSessionState {
  int32_t depth = 0;
  std::string path;
  std::unique_ptr<PS1::ISOReader> reader;
};

ModDiscReadSessionState& read_session() {
  static thread_local ModDiscReadSessionState s;
  return s;
}

std::string upper(std::string text) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char above 0x7F can hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Refusing 0 and capping the top means a passing size gives at least one sector and that size +
// 2047 cannot wrap.
bool size_ok(uint32_t size) { return size >= 1 && size <= kMaxFileBytes; }

void put_u32_le(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u32_be(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

namespace TessivaneV4 {

void clear_mounted_disc_resolver() {
  g_mounted_disc_path = nullptr;
  g_mounted_disc_index = nullptr;
}

void mod_runtime_set_mounted_disc_resolver(const char* (*path)(), int (*number)()) {
  g_mounted_disc_path = path;
  g_mounted_disc_index = number;
}

// Gives an empty path when a resolver is set but reports no disc. The plan's effective image
// stands in only for the disc that was measured; another disc of the set is returned as mounted.
fs::path mounted_disc_path(const RuntimeMods& s) {
  if (!g_mounted_disc_path) return s.effective_disc_path.empty() ? s.measured_disc_path : s.effective_disc_path;
  const char* now = g_mounted_disc_path();
  if (!now || !*now) return {};
  if (!s.effective_disc_path.empty()) {
    std::error_code ec;
    // With the error_code overload a missing file does not throw; an error simply leaves the
    // mounted path as the answer.
    if (fs::equivalent(now, s.measured_disc_path, ec) && !ec) return s.effective_disc_path;
  }
  return now;
}

// Sources are tried in order: appended extents, a raw read of the image, then a plain 2048-byte
// read. The plan's patches are laid over whichever one serves the sector. Once the plan is marked
// rejected the result is false, even though the buffer has been filled.
bool read_effective_user_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* buffer) {
  RuntimeMods& s = state();
  // The disc reader's hooks act only once patches are enabled; these reads patch regardless.
  const bool enabled = s.disc_patches_enabled;
  s.disc_patches_enabled = true;
  // Puts the flag back on every return path, so a read made before patches are enabled does not
  // leave them enabled.
  struct Restore {
    RuntimeMods& s;
    bool on;
    ~Restore() { s.disc_patches_enabled = on; }
  } restore{s, enabled};
  for (const RuntimeMods::DiscExtent& e : s.disc_extents) {
    // The first test guards the unsigned subtraction in the second. With first_lba 1000 and 3
    // sectors, LBA 1002 is served (2 < 3) and LBA 1003 is not.
    if (lba < e.first_lba || lba - e.first_lba >= e.sectors) continue;
    std::memcpy(buffer, e.data + static_cast<size_t>(lba - e.first_lba) * kStoredSector + 8, 2048);
    mod_runtime_patch_disc_sector(lba, 0, buffer, 2048);
    return !s.disc_plan_rejected;
  }
  uint8_t raw[2352];
  if (reader.ReadRawSector(lba, raw)) {
    // Byte 15 of a raw sector is its mode, and bit 0x20 of submode byte 18 marks form 2. Only mode
    // 1 (data at 16) and mode 2 form 1 (data at 24) carry 2048 user bytes; other sectors fail.
    const bool mode1 = raw[15] == 1, form1 = raw[15] == 2 && (raw[18] & 0x20) == 0;
    if (!mode1 && !form1) return false;
    // Patched as a whole raw sector before the user data is cut out, so the copy below already
    // holds the patched bytes.
    mod_runtime_patch_disc_sector(lba, 1, raw, sizeof raw);
    std::memcpy(buffer, raw + (mode1 ? 16 : 24), 2048);
    return !s.disc_plan_rejected;
  }
  if (!reader.ReadSector(lba, buffer)) return false;
  mod_runtime_patch_disc_sector(lba, 0, buffer, 2048);
  return !s.disc_plan_rejected;
}

bool find_effective_file(PS1::ISOReader& reader, const std::string& path, uint32_t* lba, uint32_t* size,
                         bool* directory, uint64_t* record_offset) {
  // Walks down from the root directory record, matching each path part without regard to case. An
  // empty path yields the root itself, with directory true and record offset 0. The outputs are
  // written only on success.
  uint8_t sector[2048];
  if (!read_effective_user_sector(reader, 16, sector) || sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0)
    return false;
  // The volume descriptor embeds the root's directory record at byte 156; a record holds its
  // extent LBA at offset 2 and its size at offset 10.
  uint32_t cur_lba = PS1::ISOReader::Read733(sector + 156 + 2);
  uint32_t cur_size = PS1::ISOReader::Read733(sector + 156 + 10);
  bool cur_dir = true;
  uint64_t cur_record = 0;
  size_t pos = 0;
  while (pos < path.size()) {
    const size_t end = path.find_first_of("/\\", pos);
    const std::string part = path.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? path.size() : end + 1;
    // Leading, doubled and trailing separators give empty parts, which are skipped.
    if (part.empty()) continue;
    // The bound is 2^32 - 2048, so adding 2047 below cannot wrap.
    if (!cur_dir || cur_size == 0 || cur_size > 4294965248u) return false;
    const std::string want = upper(part);
    const uint32_t sectors = (cur_size + 2047) / 2048;
    bool found = false;
    for (uint32_t k = 0; k < sectors && !found; ++k) {
      if (!read_effective_user_sector(reader, cur_lba + k, sector)) return false;
      // A zero length byte ends the records of this sector only, because a record does not cross a
      // sector boundary; the search goes on with the next sector.
      for (uint32_t off = 0; off < 2048 && sector[off] != 0;) {
        const uint32_t length = sector[off];
        // A record has 33 fixed bytes followed by its name, whose length is byte 32. An
        // 11-character name therefore needs at least 44 bytes. A malformed record fails the whole
        // lookup rather than being skipped.
        if (length <= 33 || off + length > 2048 || length < 33u + sector[off + 32]) return false;
        PS1::ISOFileEntry entry;
        if (PS1::ISOReader::ParseDirectoryRecord(sector + off, entry) && entry.name != "." && entry.name != ".." &&
            upper(entry.name) == want) {
          // Must be computed before cur_lba is overwritten. It counts user data at 2048 bytes a
          // sector: a record at byte 96 of LBA 22 gives 22 * 2048 + 96 = 45152.
          cur_record = (static_cast<uint64_t>(cur_lba) + k) * 2048 + off;
          cur_lba = entry.lba;
          cur_size = entry.size;
          cur_dir = entry.is_directory;
          found = true;
          break;
        }
        off += length;
      }
    }
    if (!found) return false;
  }
  *lba = cur_lba;
  *size = cur_size;
  *directory = cur_dir;
  if (record_offset) *record_offset = cur_record;
  return true;
}

ModDiscReadSession::ModDiscReadSession() { ++read_session().depth; }

ModDiscReadSession::~ModDiscReadSession() {
  ModDiscReadSessionState& t = read_session();
  // Sessions nest; only the end of the outermost one on this thread closes the cached reader.
  if (--t.depth == 0) {
    t.reader.reset();
    t.path.clear();
  }
}

PS1::ISOReader* mod_disc_read_reader(const std::string& image, PS1::ISOReader& own) {
  ModDiscReadSessionState& t = read_session();
  // Outside a session the caller's own reader is opened and returned, so the result lives no
  // longer than that object.
  if (t.depth == 0) return own.Open(image) ? &own : nullptr;
  if (t.reader && t.path == image) return t.reader.get();
  // The old reader goes first, so a failed open leaves the session with no reader instead of one
  // for another image. Pointers handed out earlier for the previous image end here.
  t.reader.reset();
  t.path.clear();
  auto reader = std::make_unique<PS1::ISOReader>();
  if (!reader->Open(image)) return nullptr;
  t.reader = std::move(reader);
  t.path = image;
  return t.reader.get();
}

bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t limit, std::vector<uint8_t>* bytes,
                                        uint32_t* lba, uint32_t* size, std::string* error) {
  // On success bytes holds whole sectors, including whatever follows the file's end in the last
  // one: a 3000-byte file gives 4096 bytes with *size 3000. A limit of 0 means no limit beyond
  // size_ok.
  bytes->clear();
  *lba = 0;
  *size = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    bytes->clear();
    return false;
  };
  try {
    const fs::path disc = mounted_disc_path(state());
    if (disc.empty()) return fail("no disc mounted");
    PS1::ISOReader own;
    PS1::ISOReader* reader = mod_disc_read_reader(disc.string(), own);
    if (!reader) return fail("cannot open disc");
    uint32_t at = 0, length = 0;
    bool directory = false;
    if (!find_effective_file(*reader, path, &at, &length, &directory, nullptr) || directory)
      return fail("not found on the disc");
    if (!size_ok(length) || (limit && length > limit)) return fail("unsupported size " + std::to_string(length));
    const uint32_t sectors = (length + 2047) / 2048;
    bytes->resize(static_cast<size_t>(sectors) * 2048);
    for (uint32_t k = 0; k < sectors; ++k)
      if (!read_effective_user_sector(*reader, at + k, bytes->data() + static_cast<size_t>(k) * 2048))
        return fail("unreadable sector " + std::to_string(at + k));
    *lba = at;
    *size = length;
    return true;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// A CUE resolves to the first file it lists; a path with another extension is returned unchanged.
// An empty result means failure.
fs::path raw_image_path(const fs::path& disc, std::string* error) {
  if (!path_has_extension_ci(disc, ".cue")) return disc;
  const CueSheet sheet = parse_cue_sheet(disc);
  if (!sheet.ok) {
    if (error) *error = "cannot open disc CUE: " + disc.string();
    return {};
  }
  if (sheet.files.empty()) {
    if (error) *error = "disc CUE has no source file: " + disc.string();
    return {};
  }
  return sheet.files.front().path.lexically_normal();
}

}  // namespace TessivaneV4

using namespace TessivaneV4;

namespace {

// A plain file of the mounted disc, on the reader that found it; null when there is none.
PS1::ISOReader* mounted_file(const char* path, PS1::ISOReader& own, uint32_t* at, uint32_t* length) {
  const fs::path disc = mounted_disc_path(state());
  if (disc.empty()) return nullptr;
  PS1::ISOReader* reader = mod_disc_read_reader(disc.string(), own);
  bool directory = false;
  if (!reader || !find_effective_file(*reader, path, at, length, &directory, nullptr) || directory ||
      !size_ok(*length))
    return nullptr;
  return reader;
}

}  // namespace

int psx_mod_mounted_disc() { return g_mounted_disc_index ? g_mounted_disc_index() : 0; }

int psx_mod_read_disc_file(const char* path, uint8_t* buffer, uint32_t capacity, uint32_t* size) {
  if (size) *size = 0;
  // A null buffer with capacity 0 is a size query; a null buffer with a capacity is refused.
  if (!size || !path || !*path || (!buffer && capacity)) return 0;
  try {
    PS1::ISOReader own;
    uint32_t at = 0, length = 0;
    PS1::ISOReader* reader = mounted_file(path, own, &at, &length);
    if (!reader) return 0;
    if (!buffer) {
      *size = length;
      return 1;
    }
    // A buffer that is too small is refused before any copying, and *size stays 0.
    if (capacity < length) return 0;
    uint8_t sector[2048];
    for (uint32_t done = 0, k = 0; done < length; ++k) {
      // done grows by 2048 until the last sector, so it lands exactly on each 2 MiB multiple: a 5
      // MiB file calls the hook at 0, 2 and 4 MiB, and once more at the end.
      if (g_progress_hook && done % (2u << 20) == 0) g_progress_hook();
      if (!read_effective_user_sector(*reader, at + k, sector)) return 0;
      // Each sector goes through a local buffer so that the short last piece does not write past
      // the caller's capacity.
      const uint32_t n = std::min<uint32_t>(2048, length - done);
      std::memcpy(buffer + done, sector, n);
      done += n;
    }
    if (g_progress_hook) g_progress_hook();
    *size = length;
    return 1;
  } catch (...) {
    return 0;
  }
}

int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size) {
  if (lba) *lba = 0;
  if (size) *size = 0;
  if (!path || !lba || !size) return 0;
  try {
    PS1::ISOReader own;
    uint32_t at = 0, length = 0;
    PS1::ISOReader* reader = mounted_file(path, own, &at, &length);
    if (!reader) return 0;
    *lba = at;
    *size = length;
    return 1;
  } catch (...) {
    return 0;
  }
}

int psx_mod_replace_disc_file(const char* path, const uint8_t* data, uint32_t size, uint32_t* new_lba) {
  if (new_lba) *new_lba = 0;
  RuntimeMods& s = state();
  // Replacement is accepted only while a plug-in is being activated. The data is copied below, so
  // the caller keeps its own buffer.
  if (!s.activating || !s.current_plugin || !path || !*path || !size_ok(size) || !data || !new_lba) return 0;
  try {
    PS1::ISOReader reader;
    const fs::path& image = s.effective_disc_path.empty() ? s.measured_disc_path : s.effective_disc_path;
    if (image.empty() || !reader.Open(image.string())) return 0;
    uint32_t at = 0, length = 0;
    bool directory = false;
    uint64_t record = 0;
    if (!find_effective_file(reader, path, &at, &length, &directory, &record) || directory) return 0;
    // Extents are laid end to end after the image. If the image has 200000 sectors, a 5000-byte
    // file takes 3 of them, 200000 to 200002, and the next replacement starts at 200003.
    const uint32_t first =
        s.disc_extents.empty() ? reader.GetSectorCount() : s.disc_extents.back().first_lba + s.disc_extents.back().sectors;
    if (first == 0) return 0;
    const uint32_t sectors = (size + 2047) / 2048;
    if (static_cast<uint64_t>(first) + sectors > kExtentEndLimit) return 0;
    // Skips the record's two length bytes. The 16 bytes from there are the LBA and the size, each
    // stored little-endian and then big-endian.
    const uint64_t patch_at = record + 2;
    DiscByteRange* same = nullptr;
    for (DiscByteRange& r : s.replaced_ranges) {
      // A range on exactly these 16 bytes comes from an earlier replacement of the same file and
      // is updated below; a partial overlap refuses the call before anything has been changed.
      const bool overlaps = r.offset < patch_at + 16 && patch_at < r.offset + r.bytes.size();
      if (!overlaps) continue;
      if (r.offset == patch_at && r.bytes.size() == 16) {
        same = &r;
        continue;
      }
      return 0;
    }
    // Zero filling also pads the last sector's data and the bytes after the EDC.
    auto buffer = std::make_unique<std::vector<uint8_t>>(static_cast<size_t>(sectors) * kStoredSector, 0);
    for (uint32_t k = 0; k < sectors; ++k) {
      uint8_t* sector = buffer->data() + static_cast<size_t>(k) * kStoredSector;
      // The subheader holds its four bytes twice, so the submode sits at 2 and 6; 0x08 is the data
      // flag, with the form 2 bit clear.
      sector[2] = sector[6] = 0x08;
      const uint32_t from = k * 2048, n = std::min<uint32_t>(2048, size - from);
      std::memcpy(sector + 8, data + from, n);
      // The form 1 checksum covers subheader and data, 2056 bytes, so it has to come after both
      // are in place.
      const uint32_t edc = cd_sector_edc(sector, 8 + 2048);
      put_u32_le(sector + 8 + 2048, edc);
    }
    std::vector<uint8_t> patch(16);
    put_u32_le(patch.data(), first);
    put_u32_be(patch.data() + 4, first);
    put_u32_le(patch.data() + 8, size);
    put_u32_be(patch.data() + 12, size);
    if (s.disc_extents.empty()) s.extent_start_lba = first;
    // The extent borrows the vector's storage, which replaced_sectors owns from the next line on.
    // Moving the unique_ptr does not move that storage, so the pointer stays valid.
    s.disc_extents.push_back({first, sectors, buffer->data()});
    s.replaced_sectors.push_back(std::move(buffer));
    if (same) {
      // Replacing the same file again repoints its record to the newest extent; the earlier extent
      // stays in the list.
      same->bytes = std::move(patch);
    } else {
      s.replaced_ranges.push_back({patch_at, std::move(patch)});
    }
    *new_lba = first;
    return 1;
  } catch (...) {
    return 0;
  }
}
