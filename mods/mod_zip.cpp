// Reading a package archive's central directory and inflating its members.
#include "mods/mod_zip.h"

#include <unordered_set>

#include "mods/mod_packages.h"

namespace TessivaneV4 {

namespace {

// Reads the directory of a ZIP archive held in memory and expands raw deflate data. parse_zip
// finds the end record, walks the central records and checks each one before adding it to the
// list, but decompresses nothing. inflate_deflate is a separate step that runs block after block
// through one DeflateBits cursor, which every helper advances, so bits must be read in exactly the
// stream's order. The output vector is also the window for back-references, and no block may grow
// it beyond the expected size.
constexpr size_t kZipEndRecord = 22;       // bytes
constexpr size_t kZipMaxComment = 65535;   // bytes
constexpr size_t kZipCentralRecord = 46;   // bytes before the name
constexpr uint32_t kZipMaxEntries = 4096;
constexpr uint32_t kZipRatioFloor = 0x10000;  // bytes: smaller members may expand any amount

uint16_t zip_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more shifted by
// 24 would not fit a signed int.
uint32_t zip_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Returns false in every case, so that a failed check can set its message and leave in one
// statement.
bool zip_fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// RFC 1951, 3.2.5 and 3.2.7.
const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
// Indexed by symbol - 257. Symbol 265 is entry 8, base 11 with one extra bit, and so stands for a
// length of 11 or 12.
const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// One block's literal/length and distance codes applied to the output.
bool inflate_codes(DeflateBits& bits, const DeflateHuffman& lengths, const DeflateHuffman& distances,
                   std::vector<uint8_t>& out, size_t expected) {
  while (true) {
    uint16_t symbol = 0;
    if (!decode_symbol(bits, lengths, &symbol)) return false;
    if (symbol < 256) {
      if (out.size() >= expected) return false;
      out.push_back(static_cast<uint8_t>(symbol));
      continue;
    }
    if (symbol == 256) return true;
    // The fixed code also has symbols 286 and 287, which lie past the end of the length tables.
    if (symbol > 285) return false;
    uint32_t extra = 0;
    // A width of 0 reads nothing and sets `extra` to 0, so no value from an earlier read is left
    // in it.
    if (!bits.read(kLengthExtra[symbol - 257], &extra)) return false;
    const size_t length = kLengthBase[symbol - 257] + extra;
    uint16_t dsym = 0;
    if (!decode_symbol(bits, distances, &dsym) || dsym > 29) return false;
    if (!bits.read(kDistanceExtra[dsym], &extra)) return false;
    const size_t distance = kDistanceBase[dsym] + extra;
    // A copy may not reach back before the start of the output or run past `expected`. The
    // subtraction cannot wrap, because the output never exceeds `expected`.
    if (distance > out.size() || length > expected - out.size()) return false;
    // Byte by byte, so that a copy overlapping its own output repeats it.
    for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
  }
}

bool inflate_stored(DeflateBits& bits, std::vector<uint8_t>& out, size_t expected) {
  // The shift must come before the count is lowered, as both use the same remainder. With 5 bits
  // left after the 3-bit block header, those 5 are dropped and the length starts on a byte
  // boundary.
  bits.bit_buffer >>= bits.bit_count % 8;  // the rest of the current byte
  bits.bit_count -= bits.bit_count % 8;
  uint32_t len = 0, nlen = 0;
  // The length is followed by its complement: 0x0005 must come with 0xFFFA, or the block is
  // refused.
  if (!bits.read(16, &len) || !bits.read(16, &nlen) || (len ^ 0xFFFF) != nlen) return false;
  if (len > expected - out.size()) return false;
  // Whole bytes may still wait in the bit buffer; take them first.
  while (len > 0 && bits.bit_count >= 8) {
    uint32_t byte = 0;
    bits.read(8, &byte);
    out.push_back(static_cast<uint8_t>(byte));
    --len;
  }
  if (static_cast<size_t>(bits.end - bits.data) < len) return false;
  out.insert(out.end(), bits.data, bits.data + len);
  bits.data += len;
  return true;
}

bool inflate_fixed(DeflateBits& bits, std::vector<uint8_t>& out, size_t expected) {
  // Both fixed codes are the same for every block, so they are built at the first use and kept.
  static const auto codes = [] {
    std::vector<uint8_t> lengths(288);
    for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    std::pair<DeflateHuffman, DeflateHuffman> built;
    build_huffman(lengths, &built.first);
    build_huffman(std::vector<uint8_t>(32, 5), &built.second);
    return built;
  }();
  return inflate_codes(bits, codes.first, codes.second, out, expected);
}

bool inflate_dynamic(DeflateBits& bits, std::vector<uint8_t>& out, size_t expected) {
  uint32_t hlit = 0, hdist = 0, hclen = 0;
  if (!bits.read(5, &hlit) || !bits.read(5, &hdist) || !bits.read(4, &hclen)) return false;
  hlit += 257;
  hdist += 1;
  hclen += 4;
  std::vector<uint8_t> code_lengths(19, 0);
  // Lengths arrive in the order of kOrder, and those not sent stay 0. The count is 4 to 19, so the
  // index stays inside the table.
  for (uint32_t i = 0; i < hclen; ++i) {
    uint32_t len = 0;
    if (!bits.read(3, &len)) return false;
    code_lengths[kOrder[i]] = static_cast<uint8_t>(len);
  }
  DeflateHuffman length_code;
  if (!build_huffman(code_lengths, &length_code)) return false;
  std::vector<uint8_t> lengths;
  lengths.reserve(hlit + hdist);
  // Literal and distance lengths form one run, because a repeat may cross from the first set into
  // the second. They are split at `hlit` only after all have been read.
  while (lengths.size() < hlit + hdist) {
    uint16_t symbol = 0;
    if (!decode_symbol(bits, length_code, &symbol)) return false;
    if (symbol < 16) {
      lengths.push_back(static_cast<uint8_t>(symbol));
      continue;
    }
    uint32_t repeat = 0;
    uint8_t value = 0;
    // Symbol 16 repeats the previous length 3 to 6 times, so it cannot come first. Symbol 17 gives
    // 3 to 10 zeros and 18 gives 11 to 138.
    if (symbol == 16) {
      if (lengths.empty() || !bits.read(2, &repeat)) return false;
      value = lengths.back();
      repeat += 3;
    } else if (symbol == 17) {
      if (!bits.read(3, &repeat)) return false;
      repeat += 3;
    } else {
      if (!bits.read(7, &repeat)) return false;
      repeat += 11;
    }
    if (lengths.size() + repeat > hlit + hdist) return false;
    lengths.insert(lengths.end(), repeat, value);
  }
  DeflateHuffman literal, distance;
  if (!build_huffman({lengths.begin(), lengths.begin() + hlit}, &literal) ||
      !build_huffman({lengths.begin() + hlit, lengths.end()}, &distance))
    return false;
  return inflate_codes(bits, literal, distance, out, expected);
}

}  // namespace

bool DeflateBits::read(int n, uint32_t* out) {
  // Takes in whole bytes only while bits are lacking, new ones above those waiting, so that the
  // lowest bit is the next in the stream. Running out of input fails without writing `out`.
  while (bit_count < n) {
    if (data == end) return false;
    bit_buffer |= static_cast<uint64_t>(*data++) << bit_count;
    bit_count += 8;
  }
  *out = static_cast<uint32_t>(bit_buffer & ((uint64_t{1} << n) - 1));
  bit_buffer >>= n;
  bit_count -= n;
  return true;
}

bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman* code) {
  *code = DeflateHuffman{};
  for (uint8_t len : lengths) {
    if (len > 15) return false;
    ++code->counts[len];
  }
  if (code->counts[0] == lengths.size()) return false;
  // Counts the codes still free at each length. One bit offers two, so three codes of length 1
  // give -1 and are refused; codes left unused are accepted.
  int left = 1;
  for (int len = 1; len <= 15; ++len) {
    left = left * 2 - code->counts[len];
    if (left < 0) return false;
  }
  // Sorts the symbols by code length, then by value, as decode_symbol expects. Lengths {2, 1, 0,
  // 2} give offsets 0 and 1 for lengths 1 and 2, and the symbols {1, 0, 3}.
  uint16_t offsets[16] = {};
  for (int len = 1; len < 15; ++len) offsets[len + 1] = static_cast<uint16_t>(offsets[len] + code->counts[len]);
  code->symbols.assign(lengths.size() - code->counts[0], 0);
  for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
    if (lengths[symbol]) code->symbols[offsets[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
  return true;
}

bool decode_symbol(DeflateBits& bits, const DeflateHuffman& code, uint16_t* symbol) {
  // `first` is the lowest code of the current length and `index` the position of its symbol. Bits
  // go in one at a time from the top of the code. With the symbols {1, 0, 3}, bit 0 gives symbol
  // 1; bits 1, 1 make value 3 against first 2 and index 1, which picks position 2, symbol 3.
  int value = 0, first = 0, index = 0;
  for (int len = 1; len <= 15; ++len) {
    uint32_t bit = 0;
    if (!bits.read(1, &bit)) return false;
    value |= static_cast<int>(bit);
    const int count = code.counts[len];
    if (value - first < count) {
      *symbol = code.symbols[static_cast<size_t>(index + value - first)];
      return true;
    }
    index += count;
    first = (first + count) << 1;
    value <<= 1;
  }
  return false;
}

bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>* out) {
  out->clear();
  out->reserve(expected);
  DeflateBits bits{data, data + size};
  uint32_t final_block = 0;
  do {
    uint32_t type = 0;
    if (!bits.read(1, &final_block) || !bits.read(2, &type)) return false;
    // Stays false for block type 3, which no branch handles.
    bool ok = false;
    if (type == 0) ok = inflate_stored(bits, *out, expected);
    else if (type == 1) ok = inflate_fixed(bits, *out, expected);
    else if (type == 2) ok = inflate_dynamic(bits, *out, expected);
    if (!ok) return false;
  } while (!final_block);
  // Too much output has already failed inside a block; this refuses a stream that ends short.
  // After a failure `out` may hold part of the data.
  return out->size() == expected;
}

bool parse_zip(const std::vector<uint8_t>& archive, std::vector<ZipEntry>* entries, std::string* error) {
  entries->clear();
  const size_t size = archive.size();
  if (size < kZipEndRecord) return zip_fail(error, "not a ZIP archive");
  const uint8_t* a = archive.data();
  // The end record can be followed by a comment of up to 65535 bytes, so the search runs backwards
  // from the last place it fits. In an archive of 100000 bytes it stops at 34443.
  const size_t lowest = size > kZipEndRecord + kZipMaxComment ? size - kZipEndRecord - kZipMaxComment : 0;
  size_t end_record = SIZE_MAX;
  for (size_t at = size - kZipEndRecord;; --at) {
    if (zip_u32(a + at) == 0x06054b50) {
      end_record = at;
      break;
    }
    // Tested before the decrement, since `at` is unsigned and `lowest` can be 0.
    if (at == lowest) break;
  }
  if (end_record == SIZE_MAX) return zip_fail(error, "ZIP end record is missing");
  const uint16_t total = zip_u16(a + end_record + 10);
  const uint32_t directory_size = zip_u32(a + end_record + 12);
  const uint32_t directory_offset = zip_u32(a + end_record + 16);
  if (total > kZipMaxEntries || uint64_t{directory_offset} + directory_size > size)
    return zip_fail(error, "ZIP central directory is invalid");
  uint64_t expanded = 0;
  std::unordered_set<std::string> folded_names;
  size_t at = directory_offset;
  for (uint16_t i = 0; i < total; ++i) {
    // `at` never passes `size`: the directory offset was checked above, and each step forward is a
    // record found to fit. The subtraction therefore cannot wrap.
    if (size - at < kZipCentralRecord || zip_u32(a + at) != 0x02014b50) return zip_fail(error, "ZIP entry record is invalid");
    ZipEntry e;
    if (a[at + 8] & 1) return zip_fail(error, "encrypted ZIP entries are not supported");
    e.method = zip_u16(a + at + 10);
    if (e.method != 0 && e.method != 8) return zip_fail(error, "ZIP compression method is not supported");
    e.crc32 = zip_u32(a + at + 16);
    e.compressed_size = zip_u32(a + at + 20);
    e.uncompressed_size = zip_u32(a + at + 24);
    const size_t name_length = zip_u16(a + at + 28);
    const size_t record = kZipCentralRecord + name_length + zip_u16(a + at + 30) + zip_u16(a + at + 32);
    e.local_header_offset = zip_u32(a + at + 42);
    if (size - at < record) return zip_fail(error, "ZIP entry name is truncated");
    e.name.assign(reinterpret_cast<const char*>(a + at + kZipCentralRecord), name_length);
    // Done before the name check and the duplicate test, so that both see a single kind of
    // separator.
    for (char& c : e.name)
      if (c == '\\') c = '/';
    e.directory = !e.name.empty() && e.name.back() == '/';
    if (!safe_archive_name(e.directory ? std::string_view(e.name).substr(0, e.name.size() - 1) : std::string_view(e.name)))
      return zip_fail(error, "unsafe ZIP path: " + e.name);
    // Unix "made by" keeps the file type in the high half of the external attributes.
    const uint32_t mode = a[at + 5] == 3 ? zip_u32(a + at + 38) >> 16 : 0;
    if ((mode & 0xF000) == 0xA000) return zip_fail(error, "ZIP entry is a symbolic link: " + e.name);
    // Without the final slash, a directory "Data/" and a file "data" count as the same name. Only
    // ASCII letters are folded.
    std::string folded = e.directory ? e.name.substr(0, e.name.size() - 1) : e.name;
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!folded_names.insert(std::move(folded)).second)
      return zip_fail(error, "ZIP entry name repeats another (or differs only in case): " + e.name);
    if (!e.directory) {
      // The offset is compared first so that the subtraction cannot wrap; 30 bytes is the fixed
      // part of a local header, which the reads below rely on.
      if (e.local_header_offset > size || size - e.local_header_offset < 30 ||
          zip_u32(a + e.local_header_offset) != 0x04034b50)
        return zip_fail(error, "ZIP local entry is invalid: " + e.name);
      const uint8_t* local = a + e.local_header_offset;
      // The name and extra lengths come from the local header, as its extra field may differ in
      // length from the central one.
      e.data_offset = uint64_t{e.local_header_offset} + 30 + zip_u16(local + 26) + zip_u16(local + 28);
      if (e.data_offset + e.compressed_size > size) return zip_fail(error, "ZIP entry payload is invalid: " + e.name);
      if (e.method == 8 && e.uncompressed_size > kZipRatioFloor && e.uncompressed_size / kZipMaxRatio > e.compressed_size)
        return zip_fail(error, "ZIP entry expands more than " + std::to_string(kZipMaxRatio) + " times: " + e.name);
    }
    // Adds up the declared sizes in 64 bits, so the limit applies to the archive as a whole before
    // anything is inflated.
    expanded += e.uncompressed_size;
    if (expanded > kZipExpandedLimit) return zip_fail(error, "expanded archive exceeds the size limit");
    entries->push_back(std::move(e));
    at += record;
  }
  return true;
}

}  // namespace TessivaneV4
