// A small ZIP writer for the installer's tests: real archives (stored or deflated by zlib) and
// archives broken on purpose, field by field.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/crc32.h"

namespace mod_test {

// CRC and uncompressed size come from data even when raw supplies the stored bytes; the compressed
// size counts the bytes really stored.
struct ZipMember {
  ZipMember(std::string name, std::string data, uint16_t method = 8)
      : name(std::move(name)), data(std::move(data)), method(method) {}
  std::string name;
  std::string data;
  uint16_t method = 8;  // 0 stored, 8 deflate (zlib), anything else written as given with stored bytes
  int level = 6;
  // Overrides of what the central directory says.
  std::optional<uint32_t> crc, compressed_size, uncompressed_size;
  uint16_t flags = 0;
  uint32_t external_attributes = 0;  // e.g. a Unix link: (0120777u << 16)
  // Empty means unset, so an entry with no stored bytes comes from method 0 with empty data
  // instead.
  std::string raw;                   // when set, the member's bytes as stored, used unchanged
};

// Window bits of -15 make zlib emit bare deflate data without its own header and checksum, the
// form a ZIP entry holds. One Z_FINISH call is enough because the buffer is at least deflateBound
// long.
inline std::vector<uint8_t> zlib_deflate_raw(const std::string& data, int level, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
  std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Little-endian, as ZIP requires; bits above the low sixteen are dropped, so 0x12345 is written as
// 45 23.
inline void zip_put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8 & 0xFF);
}
inline void zip_put32(std::vector<uint8_t>& b, uint32_t v) {
  zip_put16(b, v & 0xFFFF);
  zip_put16(b, v >> 16);
}

struct ZipOptions {
  // Past 65535 the length field stays at 65535 and the surplus lies after the declared comment:
  // 70000 leaves 4465 such bytes.
  size_t comment = 0;   // bytes of end-record comment
  size_t trailing = 0;  // bytes after the end record and its comment
};

// Local headers and their data go straight into out while the directory entries gather in central,
// which is appended once the last member is written. Names are neither checked nor made unique, so
// duplicates and odd paths reach the archive as given.
inline std::vector<uint8_t> make_zip(const std::vector<ZipMember>& members, const ZipOptions& options = {}) {
  std::vector<uint8_t> out, central;
  for (const ZipMember& m : members) {
    std::vector<uint8_t> stored;
    if (!m.raw.empty()) stored.assign(m.raw.begin(), m.raw.end());
    else if (m.method == 8) stored = zlib_deflate_raw(m.data, m.level);
    else stored.assign(m.data.begin(), m.data.end());
    // Computed once and written to both the local header and the directory, so an override changes
    // the two alike.
    const uint32_t crc = m.crc.value_or(crc32_compute(m.data.data(), m.data.size()));
    const uint32_t csize = m.compressed_size.value_or(static_cast<uint32_t>(stored.size()));
    const uint32_t usize = m.uncompressed_size.value_or(static_cast<uint32_t>(m.data.size()));
    // Taken before the header is written, since the directory entry must point at the local
    // header's first byte.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    zip_put32(out, 0x04034b50);
    zip_put16(out, 20);
    zip_put16(out, m.flags);
    zip_put16(out, m.method);
    zip_put32(out, 0);  // time and date
    zip_put32(out, crc);
    zip_put32(out, csize);
    zip_put32(out, usize);
    zip_put16(out, static_cast<uint32_t>(m.name.size()));
    zip_put16(out, 0);
    out.insert(out.end(), m.name.begin(), m.name.end());
    out.insert(out.end(), stored.begin(), stored.end());
    zip_put32(central, 0x02014b50);
    zip_put16(central, 0x031E);  // made by Unix
    zip_put16(central, 20);
    zip_put16(central, m.flags);
    zip_put16(central, m.method);
    zip_put32(central, 0);
    zip_put32(central, crc);
    zip_put32(central, csize);
    zip_put32(central, usize);
    zip_put16(central, static_cast<uint32_t>(m.name.size()));
    // No extra field, no entry comment, disk 0, no internal attributes.
    zip_put16(central, 0);
    zip_put16(central, 0);
    zip_put16(central, 0);
    zip_put16(central, 0);
    zip_put32(central, m.external_attributes);
    zip_put32(central, offset);
    central.insert(central.end(), m.name.begin(), m.name.end());
  }
  const uint32_t directory_offset = static_cast<uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  zip_put32(out, 0x06054b50);
  zip_put16(out, 0);
  zip_put16(out, 0);
  // Entries on this disk, then in total; both are 16-bit, so 65536 members would be recorded as 0.
  zip_put16(out, static_cast<uint32_t>(members.size()));
  zip_put16(out, static_cast<uint32_t>(members.size()));
  zip_put32(out, static_cast<uint32_t>(central.size()));
  zip_put32(out, directory_offset);
  zip_put16(out, static_cast<uint32_t>(options.comment > 0xFFFF ? 0xFFFF : options.comment));
  out.insert(out.end(), options.comment + options.trailing, 'c');
  return out;
}

}  // namespace mod_test
