#include "common/stb_input_check.h"

#include <cstring>

bool image_is_jpeg(const uint8_t* data, size_t size) { return size >= 2 && data[0] == 0xFF && data[1] == 0xD8; }

namespace {

const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

bool image_is_png(const uint8_t* data, size_t size) { return size >= 8 && std::memcmp(data, kPng, 8) == 0; }

// stb_image sizes its buffer for the compressed picture from the chunks' declared lengths before it
// reads them: a small file that declares a huge chunk costs up to 1 GiB. A chunk that runs past the end
// of the file is refused first.
bool png_chunks_inside(const uint8_t* data, size_t size) {
  for (size_t at = 8; at + 12 <= size;) {
    const uint64_t length = uint64_t(data[at]) << 24 | uint64_t(data[at + 1]) << 16 | uint64_t(data[at + 2]) << 8 | data[at + 3];
    if (length > size - at - 12) return false;
    if (std::memcmp(data + at + 4, "IEND", 4) == 0) return true;
    at += 12 + size_t(length);
  }
  return true;
}

// stb_image 2.27 builds a Huffman table from its 16 code counts before it checks them: a table of more
// than 256 codes writes past its arrays; and a scan that names a table no DHT segment defined decodes
// with uninitialised memory as its table, indexing its arrays with whatever lies there. Every DHT and
// SOS segment is read here as stb reads it (also those between the scans of a progressive file), and
// such a file is refused first; anything else that is malformed is left to stb, which refuses it.
bool jpeg_huffman_tables_sane(const uint8_t* data, size_t size) {
  const auto byte = [&](size_t at) -> unsigned { return at < size ? data[at] : 0u; };
  bool defined[2][4] = {}, progressive = false;
  // A progressive scan decodes with its DC tables when it starts at coefficient 0, else its AC
  // tables; a baseline scan with both.
  const auto scan_tables_defined = [&](size_t at) {
    const unsigned count = byte(at);
    const bool dc_scan = byte(at + 1 + 2 * count) == 0;
    for (unsigned c = 0; c < count; ++c) {
      const unsigned tables = byte(at + 2 + 2 * c), dc = tables >> 4, ac = tables & 15;
      const bool need_dc = !progressive || dc_scan, need_ac = !progressive || !dc_scan;
      if ((need_dc && (dc > 3 || !defined[0][dc])) || (need_ac && (ac > 3 || !defined[1][ac]))) return false;
    }
    return true;
  };
  size_t i = 2;
  while (i + 1 < size) {
    const unsigned m = data[i + 1];
    if (data[i] != 0xFF || m == 0xFF) {  // entropy-coded data, a fill byte
      ++i;
      continue;
    }
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {  // stuffed zero, TEM, RSTn, SOI
      i += 2;
      continue;
    }
    if (m == 0xD9 || i + 4 > size) return true;
    const long length = long(byte(i + 2) << 8 | byte(i + 3));
    if (m == 0xC2) progressive = true;
    if (m == 0xDA && !scan_tables_defined(i + 4)) return false;
    if (m != 0xC4) {
      i += 2 + size_t(length);
      continue;
    }
    long left = length - 2;
    size_t at = i + 4;
    while (left > 0) {
      const unsigned q = byte(at++);
      if ((q >> 4) > 1 || (q & 15) > 3) return true;
      unsigned codes = 0;
      for (int k = 0; k < 16; ++k) codes += byte(at++);
      if (codes > 256) return false;
      defined[q >> 4][q & 15] = true;
      at += codes;
      left -= 17 + long(codes);
    }
    if (left != 0) return true;
    i = at;
  }
  return true;
}

