// ISO 9660 access over the reader's own sector reads, so it works alike on every image form.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "disc/iso_reader.h"

namespace PS1 {

namespace {

// toupper is undefined for negative values, so each char passes through unsigned char first.
std::string iso_upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Matches without regard to case; the size test spares the uppercase copy of names that cannot
// match. The result points into entries, so it holds only while that vector lives unchanged.
const ISOFileEntry* iso_find_name(const std::vector<ISOFileEntry>& entries, const std::string& name) {
  const std::string want = iso_upper(name);
  for (const ISOFileEntry& e : entries)
    if (e.name.size() == want.size() && iso_upper(e.name) == want) return &e;
  return nullptr;
}

}  // namespace

// ISO 9660 stores such numbers twice, little-endian then big-endian, in eight bytes; only the
// first half is read. 14 00 00 00 in front gives 20.
uint32_t ISOReader::Read733(const uint8_t* field) {
  return static_cast<uint32_t>(field[0]) | static_cast<uint32_t>(field[1]) << 8 | static_cast<uint32_t>(field[2]) << 16 |
         static_cast<uint32_t>(field[3]) << 24;
}

bool ISOReader::ParseVolumeDescriptor() {
  uint8_t pvd[kSectorUserBytes];
  if (!ReadSector(16, pvd)) return false;
  if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return false;
  // Reached only with a valid descriptor, so a failed read or signature leaves the previous
  // volume_id and root extent as they were. The loop drops spaces and zeros anywhere in the field:
  // "MY DISC" becomes "MYDISC".
  volume_id.clear();
  for (int i = 40; i < 72; i++)
    if (pvd[i] != 0x00 && pvd[i] != 0x20) volume_id.push_back(static_cast<char>(pvd[i]));
  root_lba = Read733(pvd + 156 + 2);
  root_size = Read733(pvd + 156 + 10);
  return true;
}

void ISOReader::GetRootDirectory(uint32_t* lba, uint32_t* size) const {
  if (lba) *lba = root_lba;
  if (size) *size = root_size;
}

bool ISOReader::ParseDirectoryRecord(const uint8_t* record, ISOFileEntry& entry) {
  // A record needs 33 fixed bytes and at least one identifier byte: length 33 passes this test but
  // leaves n at 0 and fails below.
  const uint32_t length = record[0];
  if (length <= 32) return false;
  entry.lba = Read733(record + 2);
  entry.size = Read733(record + 10);
  entry.is_directory = (record[25] & 0x02) != 0;
  // The identifier never reaches past the record's own length.
  const uint32_t n = std::min<uint32_t>(record[32], length - 33);
  if (n == 0) return false;
  const uint8_t* id = record + 33;
  if (n == 1 && id[0] == 0x00) {
    entry.name = ".";
  } else if (n == 1 && id[0] == 0x01) {
    entry.name = "..";
  } else {
    // Cuts the version suffix, so "NAME.EXT;1" is listed as "NAME.EXT"; a name without a semicolon
    // stays whole.
    uint32_t end = 0;
    while (end < n && id[end] != ';') end++;
    entry.name.assign(reinterpret_cast<const char*>(id), end);
  }
  return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size) {
  std::vector<ISOFileEntry> out;
  if (!is_open || lba == 0 || size == 0) return out;
  const uint64_t sectors = (static_cast<uint64_t>(size) + kSectorUserBytes - 1) / kSectorUserBytes;
  // The extent size comes from the disc: it must lie inside the image before it sizes a buffer.
  if (static_cast<uint64_t>(lba) + sectors > GetSectorCount()) return out;
  std::vector<uint8_t> buffer(sectors * kSectorUserBytes, 0);
  for (uint64_t i = 0; i < sectors; i++)
    if (!ReadSector(lba + static_cast<uint32_t>(i), buffer.data() + i * kSectorUserBytes)) return out;

  size_t pos = 0;
  while (pos < size) {
    const uint32_t len = buffer[pos];
    if (len == 0) {
      // A zero length in mid-sector is padding: from pos 2000 the walk resumes at 2048. A zero at
      // a sector's first byte ends the listing.
      if (pos % kSectorUserBytes == 0) break;
      pos = (pos / kSectorUserBytes + 1) * kSectorUserBytes;  // records never cross a sector
      continue;
    }
    if (pos + len > buffer.size()) break;
    if (len >= 33) {
      ISOFileEntry entry;
      if (ParseDirectoryRecord(buffer.data() + pos, entry) && entry.name != "." && entry.name != "..")
        out.push_back(std::move(entry));
    }
    pos += len;
  }
  return out;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& directory) {
  if (!is_open) return {};
  std::vector<ISOFileEntry> root = ListFilesByLBA(root_lba, root_size);
  if (directory.empty()) return root;
  const std::string want = iso_upper(directory);
  // A directory recorded with size 0 is read as one sector, since ListFilesByLBA answers nothing
  // for size 0.
  for (const ISOFileEntry& e : root)
    if (e.is_directory && iso_upper(e.name) == want) return ListFilesByLBA(e.lba, e.size == 0 ? kSectorUserBytes : e.size);
  return {};
}

// Splits at the first '/', or at the first '\' when there is no '/', and looks one folder level
// down. "/A.TXT" has an empty folder part, so the root is searched.
bool ISOReader::FindFile(const std::string& path, ISOFileEntry& entry) {
  if (!is_open) return false;
  size_t sep = path.find('/');
  if (sep == std::string::npos) sep = path.find('\\');
  const ISOFileEntry* found = nullptr;
  std::vector<ISOFileEntry> listing;
  if (sep == std::string::npos) {
    listing = ListFiles("");
    found = iso_find_name(listing, path);
  } else {
    listing = ListFiles(path.substr(0, sep));
    found = iso_find_name(listing, path.substr(sep + 1));
  }
  if (!found) return false;
  entry = *found;
  return true;
}

uint64_t ISOReader::ReadFile(const std::string& path, uint8_t* buffer, uint64_t max_bytes) {
  ISOFileEntry entry;
  if (!buffer || !FindFile(path, entry)) return 0;
  const uint64_t count = std::min<uint64_t>(max_bytes, entry.size);
  uint64_t copied = 0;
  uint8_t sector[kSectorUserBytes];
  for (uint32_t lba = entry.lba; copied < count; lba++) {
    if (!ReadSector(lba, sector)) break;
    // Passing through sector keeps the last copy from overrunning the caller's buffer: 3000 bytes
    // go as 2048 and 952. A failed read ends the loop with a short count.
    const uint64_t n = std::min<uint64_t>(kSectorUserBytes, count - copied);
    std::memcpy(buffer + copied, sector, n);
    copied += n;
  }
  return copied;
}

uint64_t ISOReader::GetFileSize(const std::string& path) {
  ISOFileEntry entry;
  return FindFile(path, entry) ? entry.size : 0;
}

}  // namespace PS1
