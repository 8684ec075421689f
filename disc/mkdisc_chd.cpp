// CHD v5 writer for CD images: frames of 2352 sector bytes plus 96 (zero) subcode bytes, each track
// starting on a frame divisible by 4, audio stored big-endian, CHT2 metadata per track.
#include <zlib.h>

#include <cstring>

#include "common/atomic_file.h"
#include "disc/mkdisc.h"

namespace mkdisc {

namespace {

constexpr uint32_t kFrame = 2448;
constexpr uint32_t kFramesPerHunk = 8;
constexpr uint32_t kHunkBytes = kFrame * kFramesPerHunk;
constexpr uint32_t kHeaderBytes = 124;
constexpr uint32_t kCodecZlib = 0x7A6C6962;  // "zlib"
constexpr uint8_t kCompressionType0 = 0;
constexpr uint8_t kCompressionNone = 4;

// Keeps the low `bytes` bytes of v, most significant first, and drops whatever lies above them.
void put_be(uint8_t* p, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; i--, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// CRC-16/CCITT-FALSE, the checksum of hunks and of the decoded map.
uint16_t chd_crc16(const uint8_t* data, size_t size) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < size; i++) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int b = 0; b < 8; b++) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// Packs values most significant bit first; unused bits of the last byte stay zero. put(4, 4) twice
// yields 0x44.
struct BitWriter {
  std::vector<uint8_t> bytes;
  uint32_t bits = 0;
  void put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; i--) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
      bits++;
    }
  }
};

std::vector<uint8_t> metadata_chain(const Image& image, uint64_t first_offset) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < image.tracks.size(); i++) {
    const Track& t = image.tracks[i];
    char text[256];
    // FRAMES counts the stored pregap but not the padding that rounds a track up to four frames.
    // The V in PGTYPE marks a pregap whose data is present.
    std::snprintf(text, sizeof(text), "TRACK:%d TYPE:%s SUBTYPE:NONE FRAMES:%u PREGAP:%u PGTYPE:%s PGSUB:RW POSTGAP:0",
                  t.number, t.audio ? "AUDIO" : "MODE2_RAW", t.sectors(), t.pregap,
                  t.pregap > 0 ? (t.audio ? "VAUDIO" : "VMODE2_RAW") : "MODE1");
    const uint32_t length = static_cast<uint32_t>(std::strlen(text) + 1);
    const size_t at = out.size();
    out.resize(at + 16 + length, 0);
    // out already includes this entry, so its size is where the next one begins; first_offset must
    // be the file offset at which the chain is inserted. The last entry links to 0.
    const uint64_t next = i + 1 < image.tracks.size() ? first_offset + out.size() : 0;
    put_be(&out[at], 0x43485432, 4);  // "CHT2"
    put_be(&out[at + 4], (0x01u << 24) | length, 4);
    put_be(&out[at + 8], next, 8);
    std::memcpy(&out[at + 16], text, length);
  }
  return out;
}

}  // namespace

bool mkdisc_write_chd(const Image& image, const std::string& path, bool compress, std::string& error) {
  std::vector<uint8_t> frames;
  for (const Track& t : image.tracks) {
    const uint32_t count = t.sectors();
    // Rounds up to four frames: 577 becomes 580.
    const uint32_t padded = (count + 3) & ~3u;
    const size_t at = frames.size();
    frames.resize(at + static_cast<size_t>(padded) * kFrame, 0);
    for (uint32_t i = 0; i < count; i++) {
      uint8_t* f = &frames[at + static_cast<size_t>(i) * kFrame];
      std::memcpy(f, &t.raw[static_cast<size_t>(i) * 2352], 2352);
      // Track::raw holds little-endian samples, so the bytes of each one are swapped.
      if (t.audio)
        for (uint32_t b = 0; b < 2352; b += 2) std::swap(f[b], f[b + 1]);
    }
  }
  // Taken before the last hunk is filled up: 12 frames are 29,376 logical bytes but occupy 2
  // hunks, 39,168 bytes.
  const uint64_t logical = frames.size();
  const uint32_t hunks = static_cast<uint32_t>((logical + kHunkBytes - 1) / kHunkBytes);
  frames.resize(static_cast<size_t>(hunks) * kHunkBytes, 0);

  // Zeros hold the header's place; it is filled last, when map_offset is known.
  std::vector<uint8_t> file(kHeaderBytes, 0);
  const std::vector<uint8_t> meta = metadata_chain(image, kHeaderBytes);
  file.insert(file.end(), meta.begin(), meta.end());
  const uint64_t map_offset = file.size();

  if (!compress) {
    // Raw map entries count hunks from the file start; 0 would mean "all zeros", so data begins later.
    const uint64_t map_end = map_offset + static_cast<uint64_t>(hunks) * 4;
    // A map ending at byte 1000 gives first = 1, and the file is padded to 19,584 so that this
    // index times the hunk size finds the data.
    const uint64_t first = (map_end + kHunkBytes - 1) / kHunkBytes;
    file.resize(map_end, 0);
    for (uint32_t h = 0; h < hunks; h++) put_be(&file[map_offset + h * 4], first + h, 4);
    file.resize(first * kHunkBytes, 0);
    file.insert(file.end(), frames.begin(), frames.end());
  } else {
    std::vector<std::vector<uint8_t>> blocks(hunks);
    std::vector<uint8_t> types(hunks);
    std::vector<uint16_t> crcs(hunks);
    uint32_t max_length = 0;
    for (uint32_t h = 0; h < hunks; h++) {
      const uint8_t* src = &frames[static_cast<size_t>(h) * kHunkBytes];
      // Taken over the uncompressed hunk, so it checks the decoded result.
      crcs[h] = chd_crc16(src, kHunkBytes);
      std::vector<uint8_t> packed(compressBound(kHunkBytes));
      z_stream z{};
      deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);  // raw deflate, as the codec expects
      z.next_in = const_cast<uint8_t*>(src);
      z.avail_in = kHunkBytes;
      z.next_out = packed.data();
      z.avail_out = static_cast<uInt>(packed.size());
      const int result = deflate(&z, Z_FINISH);
      packed.resize(z.total_out);
      deflateEnd(&z);
      // Deflate can enlarge a hunk; one that does not shrink is stored as it is.
      if (result == Z_STREAM_END && packed.size() < kHunkBytes) {
        types[h] = kCompressionType0;
        max_length = std::max(max_length, static_cast<uint32_t>(packed.size()));
        blocks[h] = std::move(packed);
      } else {
        types[h] = kCompressionNone;
        blocks[h].assign(src, src + kHunkBytes);
      }
    }
    // Finds the narrowest width that holds the largest packed length: 5000 needs 13 bits. With no
    // packed hunk it stays 0, and no length is written.
    uint8_t length_bits = 0;
    while ((1u << length_bits) <= max_length) length_bits++;

    // Huffman tree of the 16 compression types: every code 4 bits long, so type n is written as n.
    BitWriter bits;
    for (int i = 0; i < 16; i++) bits.put(4, 4);
    // All types come first, then lengths and checksums in a second pass, because a length is
    // present only for packed hunks and the type tells which those are.
    for (uint32_t h = 0; h < hunks; h++) bits.put(types[h], 4);
    // The decoded map serves only for its checksum in the map header; it is not stored.
    std::vector<uint8_t> raw_map(static_cast<size_t>(hunks) * 12, 0);
    const uint64_t first_offset = map_offset + 16 + 0;  // fixed up below once the map size is known
    for (uint32_t h = 0; h < hunks; h++) {
      if (types[h] == kCompressionType0) bits.put(static_cast<uint32_t>(blocks[h].size()), length_bits);
      bits.put(crcs[h], 16);
    }
    // bits must be complete here, since the data begins right after the 16-byte map header and the
    // packed map.
    const uint64_t data_offset = first_offset + bits.bytes.size();
    uint64_t offset = data_offset;
    for (uint32_t h = 0; h < hunks; h++) {
      uint8_t* e = &raw_map[static_cast<size_t>(h) * 12];
      e[0] = types[h];
      put_be(e + 1, blocks[h].size(), 3);
      // Offsets are running sums, so the blocks must be appended below in this same order without
      // gaps.
      put_be(e + 4, offset, 6);
      put_be(e + 10, crcs[h], 2);
      offset += blocks[h].size();
    }
    uint8_t header[16] = {0};
    put_be(header, bits.bytes.size(), 4);
    // Only the first block's offset is stored; a reader adds up the lengths to find the others.
    put_be(header + 4, data_offset, 6);
    put_be(header + 10, chd_crc16(raw_map.data(), raw_map.size()), 2);
    header[12] = length_bits;
    file.insert(file.end(), header, header + 16);
    file.insert(file.end(), bits.bytes.begin(), bits.bytes.end());
    for (const std::vector<uint8_t>& b : blocks) file.insert(file.end(), b.begin(), b.end());
  }

  std::memcpy(file.data(), "MComprHD", 8);
  put_be(&file[8], kHeaderBytes, 4);
  put_be(&file[12], 5, 4);
  put_be(&file[16], compress ? kCodecZlib : 0, 4);
  put_be(&file[32], logical, 8);
  put_be(&file[40], map_offset, 8);
  // An image without tracks has no metadata chain, which offset 0 says.
  put_be(&file[48], meta.empty() ? 0 : kHeaderBytes, 8);
  put_be(&file[56], kHunkBytes, 4);
  put_be(&file[60], kFrame, 4);
  std::string why;
  if (!psx::atomic_write_file(path, file.data(), file.size(), &why)) {
    error = "cannot write " + path + ": " + why;
    return false;
  }
  return true;
}

}  // namespace mkdisc
