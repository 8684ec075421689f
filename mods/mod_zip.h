// The subset of ZIP that package archives use, and a DEFLATE decoder of the project's own.
//
// Only the central directory is trusted for sizes and checksums (members written with a trailing
// data descriptor read correctly); ZIP64 records are not read. The decoder never writes past the
// size it is given and refuses a stream that produces more or fewer bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TessivaneV4 {

// One accepted central-directory entry.
struct ZipEntry {
  std::string name;  // as stored, every "\" turned into "/"; a folder keeps its trailing "/"
  uint16_t method = 0;  // 0 stored, 8 deflate
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_header_offset = 0;
  uint64_t data_offset = 0;  // where the member's bytes start, past its local header
  bool directory = false;
};

// The decoder's input: bits are taken least significant first.
struct DeflateBits {
  const uint8_t* data;
  const uint8_t* end;
  uint64_t bit_buffer = 0;
  int bit_count = 0;
  // The next n bits (0 to 32), the first in bit 0; false at the end of the input.
  bool read(int n, uint32_t* out);
};

// One canonical Huffman code: counts[n] symbols of code length n, symbols by length then value.
struct DeflateHuffman {
  uint16_t counts[16] = {};
  std::vector<uint16_t> symbols;
};

// Entries in central-directory order, or false with one of the reader's messages. Refused besides a
// malformed archive: more than 4096 entries, an unsafe name (safe_archive_name), a symbolic link, a
// name that repeats another or differs from it only in case, a member whose local header or bytes lie
// outside the archive, a deflated member above 64 KiB that expands more than kZipMaxRatio times, and more than
// kZipExpandedLimit bytes expanded in all.
inline constexpr uint64_t kZipExpandedLimit = 0x10000000;  // bytes, all members together
inline constexpr uint32_t kZipMaxRatio = 200;
bool parse_zip(const std::vector<uint8_t>& archive, std::vector<ZipEntry>* entries, std::string* error);
// Exactly `expected` bytes from a raw DEFLATE stream, or false.
bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>* out);
// False for a length above 15, no code at all, or an over-subscribed set (an incomplete one is fine).
bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman* code);
bool decode_symbol(DeflateBits& bits, const DeflateHuffman& code, uint16_t* symbol);

}  // namespace TessivaneV4
