/*
 * Turns a source ROM and a patch into a new ROM in memory. rom_patch_apply picks the format from
 * the first bytes and hands over to bps_apply or ips_apply. The BPS path compares two checksums
 * before it runs the patch's commands and a third over the result, while the IPS path walks its
 * records twice, first to check and measure, then to write. Both build the result in a local
 * buffer and move it to the caller last, so a refusal part-way leaves the output empty.
 */
#include "launcher/rom_patch.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/crc32.h"
#include "common/le_bytes.h"

namespace {

// Big-endian, with n at most 4 to fit the result: bytes 01 02 03 give 65536 + 512 + 3 = 66051.
uint32_t be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

bool source_ok(const uint8_t* source, size_t size) { return source || size == 0; }

// A BPS number: at most 10 bytes, no 64-bit overflow, all before `end`.
bool bps_number(const uint8_t* patch, size_t* at, size_t end, uint64_t* value) {
  // Seven bits per byte, lowest group first, and a set high bit ends the number. Each further byte
  // also adds the new shift, so longer encodings begin where shorter ones stop: 0x80 is 0, 0xFF is
  // 127, and 0x00 0x81 is 128 + 1 * 128 = 256.
  uint64_t v = 0, shift = 1;
  for (int i = 0; i < 10; ++i) {
    if (*at >= end) return false;
    const uint8_t b = patch[(*at)++];
    const uint64_t part = static_cast<uint64_t>(b & 0x7F);
    // Dividing tests the product before it can wrap; a zero part is skipped because it cannot be a
    // divisor.
    if (part && shift > UINT64_MAX / part) return false;
    if (v > UINT64_MAX - part * shift) return false;
    v += part * shift;
    if (b & 0x80) {
      *value = v;
      return true;
    }
    if (shift > UINT64_MAX / 128) return false;
    shift *= 128;
    if (v > UINT64_MAX - shift) return false;
    v += shift;
  }
  return false;
}

// Moves a relative pointer by an encoded distance (bit 0 the direction); false outside int64.
bool bps_move(int64_t* pointer, uint64_t code) {
  // Code 4 moves 2 forward and code 5 moves 2 back. With the distance capped at INT64_MAX, the
  // limits computed below cannot overflow themselves.
  const uint64_t distance = code >> 1;
  if (distance > static_cast<uint64_t>(INT64_MAX)) return false;
  const int64_t d = static_cast<int64_t>(distance);
  if (code & 1) {
    if (*pointer < INT64_MIN + d) return false;
    *pointer -= d;
  } else {
    if (*pointer > INT64_MAX - d) return false;
    *pointer += d;
  }
  return true;
}

int bps_run(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
            RomBytes* out) {
  // The last 12 bytes hold the checksums of source, target and patch, the last one covering all
  // but its own 4 bytes. The subtraction needs the minimum length that bps_apply has already
  // checked.
  const size_t footer = patch_size - 12;
  if (psx_le_get32(patch + footer + 8) != crc32_compute(patch, patch_size - 4)) return 0;
  if (psx_le_get32(patch + footer) != crc32_compute(source, source_size)) return 0;
  size_t at = 4;
  uint64_t src_size = 0, target_size = 0, meta_size = 0;
  if (!bps_number(patch, &at, footer, &src_size) || !bps_number(patch, &at, footer, &target_size) ||
      !bps_number(patch, &at, footer, &meta_size))
    return 0;
  // bps_number stops at the footer, so at is no larger than footer and the subtraction cannot
  // wrap. The metadata is skipped unread.
  if (src_size != source_size || meta_size > footer - at) return 0;
  if (target_size > kRomPatchMaxTarget) return 0;
  at += static_cast<size_t>(meta_size);
  const size_t target = static_cast<size_t>(target_size);
  RomBytes output;
  try {
    // At least one byte, so that data() points at real storage even for an empty target; the
    // resize at the end trims it back to 0.
    output.resize(target ? target : 1);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  uint8_t* o = output.data();
  size_t written = 0;
  int64_t source_rel = 0, target_rel = 0;
  while (written < target) {
    uint64_t action = 0;
    if (!bps_number(patch, &at, footer, &action)) return 0;
    const uint64_t length64 = (action >> 2) + 1;
    // Bounds every command by the room left in the output, so the cases below need to check just
    // where they read from.
    if (length64 > target - written) return 0;
    const size_t length = static_cast<size_t>(length64);
    switch (action & 3) {
      case 0:  // source read
        // Reads the source at the output's own position. The first test keeps the subtraction from
        // wrapping once the output is longer than the source.
        if (written > source_size || length > source_size - written) return 0;
        std::memcpy(o + written, source + written, length);
        break;
      case 1:  // target read
        if (length > footer - at) return 0;
        std::memcpy(o + written, patch + at, length);
        at += length;
        break;
      case 2: {  // source copy
        uint64_t code = 0;
        // source_rel carries over from one source copy to the next: the distance is relative to
        // where the last one ended. target_rel works the same way for target copies.
        if (!bps_number(patch, &at, footer, &code) || !bps_move(&source_rel, code)) return 0;
        if (source_rel < 0 || static_cast<uint64_t>(source_rel) > source_size ||
            length > source_size - static_cast<size_t>(source_rel))
          return 0;
        std::memcpy(o + written, source + source_rel, length);
        source_rel += static_cast<int64_t>(length);
        break;
      }
      default: {  // target copy: byte by byte, so it may repeat what it writes
        uint64_t code = 0;
        if (!bps_number(patch, &at, footer, &code) || !bps_move(&target_rel, code)) return 0;
        if (target_rel < 0 || static_cast<uint64_t>(target_rel) >= written) return 0;
        const size_t from = static_cast<size_t>(target_rel);
        // memcpy may not overlap. With 1 byte written, from 0 and length 4, the loop repeats that
        // first byte four times, each step reading what the step before wrote.
        if (from + length <= written) {
          std::memcpy(o + written, o + from, length);
        } else {
          for (size_t i = 0; i < length; ++i) o[written + i] = o[from + i];
        }
        target_rel += static_cast<int64_t>(length);
        break;
      }
    }
    written += length;
  }
  // The commands must fill the target and use up the patch at the same moment; leftover bytes mean
  // refusal.
  if (at != footer) return 0;
  if (psx_le_get32(patch + footer + 4) != crc32_compute(o, target)) return 0;
  output.resize(target);
  *out = std::move(output);
  return 1;
}

}  // namespace

namespace {
constexpr size_t kHugeFrom = size_t{4} << 20, kHugePage = size_t{2} << 20;
// aligned_alloc wants a size that is a multiple of the alignment: 5 MiB becomes 6 MiB.
size_t huge_round(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }
}  // namespace

void* rom_buffer_allocate(size_t bytes) {
  if (bytes < kHugeFrom) return ::operator new(bytes);
  // Keeps the sum inside huge_round from wrapping to a tiny size.
  if (bytes > SIZE_MAX - kHugePage) throw std::bad_alloc();
  void* p = std::aligned_alloc(kHugePage, huge_round(bytes));
  if (!p) throw std::bad_alloc();
  ::madvise(p, huge_round(bytes), MADV_HUGEPAGE);  // a hint; without it the pages are small
  return p;
}

// The size decides which allocator the memory came from, so it must be the one given to
// rom_buffer_allocate.
void rom_buffer_free(void* p, size_t bytes) {
  if (bytes < kHugeFrom)
    ::operator delete(p);
  else
    std::free(p);
}

int ips_detect_format(const uint8_t* patch, size_t size) {
  if (!patch || size < 4) return 0;
  if (size >= 5 && std::memcmp(patch, "PATCH", 5) == 0) return 1;
  if (size >= 5 && std::memcmp(patch, "IPS32", 5) == 0) return 2;
  if (std::memcmp(patch, "BPS1", 4) == 0) return 3;
  return 0;
}

int ips_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
              RomBytes* out) {
  if (!out) return 0;
  // The output is cleared before the source is read, so source must not point into *out.
  out->clear();
  if (!source_ok(source, source_size) || !patch || patch_size <= 4) return 0;
  const int format = ips_detect_format(patch, patch_size);
  if (format != 1 && format != 2) return 0;
  const bool wide = format == 2;
  // The least a patch can hold is its 5-byte magic and the end marker, 3 or 4 bytes.
  if (patch_size < (wide ? 9u : 8u) || source_size > kRomPatchMaxTarget) return 0;
  const int offset_bytes = wide ? 4 : 3;
  const char* end_marker = wide ? "EEOF" : "EOF";
  // A first pass checks every record and finds the final size, so nothing is allocated for a patch
  // that is refused.
  size_t final_size = source_size;
  for (int pass = 0; pass < 2; ++pass) {
    RomBytes output;
    if (pass == 1) {
      try {
        // Reserving the measured size means the resizes below need no further allocation, which
        // would happen outside this try.
        output.reserve(final_size ? final_size : 4096);
        output.assign(source, source + source_size);
      } catch (const std::bad_alloc&) {
        return 0;
      }
    }
    size_t at = 5;
    while (true) {
      // The records end at the marker, or when too few bytes remain for another offset; both count
      // as success.
      if (patch_size - at < static_cast<size_t>(offset_bytes) ||
          std::memcmp(patch + at, end_marker, offset_bytes) == 0)
        break;
      const size_t offset = be(patch + at, offset_bytes);
      at += offset_bytes;
      if (patch_size - at < 2) return 0;
      size_t size = be(patch + at, 2);
      at += 2;
      const uint8_t* data = nullptr;
      uint8_t fill = 0;
      // A size of 0 marks a run instead: a 2-byte count and one fill byte follow in place of data.
      if (size) {
        if (patch_size - at < size) return 0;
        data = patch + at;
        at += size;
      } else {
        if (patch_size - at < 3) return 0;
        size = be(patch + at, 2);
        fill = patch[at + 2];
        at += 3;
      }
      const size_t end = offset + size;
      if (end > kRomPatchMaxTarget) return 0;
      if (pass == 0) {
        if (end > final_size) final_size = end;
        continue;
      }
      // A record past the end grows the ROM and zeroes the gap: 100 source bytes and 10 bytes at
      // offset 200 give 210 bytes, with 100 to 199 zero. Later records overwrite earlier ones.
      if (end > output.size()) output.resize(end, 0);
      if (data)
        std::memcpy(output.data() + offset, data, size);
      else
        std::memset(output.data() + offset, fill, size);
    }
    if (pass == 1) *out = std::move(output);
  }
  return 1;
}

int bps_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
              RomBytes* out) {
  if (!out) return 0;
  out->clear();
  // 4 bytes of magic, three numbers of at least 1 byte and the 12-byte footer make 19 the smallest
  // length.
  if (!source_ok(source, source_size) || !patch || patch_size <= 18 || std::memcmp(patch, "BPS1", 4) != 0) return 0;
  return bps_run(source, source_size, patch, patch_size, out);
}

int rom_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                    RomBytes* out) {
  // Unknown formats go to ips_apply too, which empties the output and refuses them.
  if (ips_detect_format(patch, patch_size) == 3) return bps_apply(source, source_size, patch, patch_size, out);
  return ips_apply(source, source_size, patch, patch_size, out);
}
