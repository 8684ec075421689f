#include "common/png_write.h"

#include <array>
#include <cstring>
#include <new>

namespace {

using CrcTable = std::array<uint32_t, 256>;

const CrcTable& crc_table() {
  static const CrcTable table = [] {
    CrcTable t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

uint32_t chunk_crc(const uint8_t* p, size_t n) {
  const CrcTable& t = crc_table();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = t[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

constexpr size_t kStoredBlock = 65535;

// A chunk's length, type and CRC around `size` data bytes already placed at `data`.
void close_chunk(uint8_t* start, const char* type, size_t size) {
  put_be32(start, static_cast<uint32_t>(size));
  std::memcpy(start + 4, type, 4);
  put_be32(start + 8 + size, chunk_crc(start + 4, size + 4));
}

}  // namespace

bool png_encode_rgb(const uint8_t* rgb, int width, int height, std::vector<uint8_t>* out) {
  if (!out) return false;
  out->clear();
  if (!rgb || width <= 0 || height <= 0) return false;
  const uint64_t row = 1 + 3 * static_cast<uint64_t>(width);
  const uint64_t raw = row * static_cast<uint64_t>(height);
  const uint64_t blocks = raw / kStoredBlock + (raw % kStoredBlock ? 1 : 0);
  const uint64_t zlib = 2 + blocks * 5 + raw + 4;
  const uint64_t total = 8 + (12 + 13) + (12 + zlib) + 12;
  if (zlib > 0x7FFFFFFFu || total > SIZE_MAX) return false;
  try {
    out->resize(static_cast<size_t>(total));
  } catch (const std::bad_alloc&) {
    out->clear();
    return false;
  }
  uint8_t* p = out->data();
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::memcpy(p, kSignature, 8);
  uint8_t* ihdr = p + 8;
  put_be32(ihdr + 8, static_cast<uint32_t>(width));
  put_be32(ihdr + 12, static_cast<uint32_t>(height));
  const uint8_t kFormat[5] = {8, 2, 0, 0, 0};  // depth 8, RGB, deflate, filter 0, no interlace
  std::memcpy(ihdr + 16, kFormat, 5);
  close_chunk(ihdr, "IHDR", 13);

  uint8_t* idat = ihdr + 12 + 13;
  uint8_t* z = idat + 8;
  *z++ = 0x78;
  *z++ = 0x01;
  // The stored blocks take the rows as they are built: filter byte 0, then the row's pixels. The
  // Adler-32 sums are reduced after every 5,552 bytes, the longest run that cannot overflow.
  uint32_t a = 1, b = 0;
  size_t in_block = 0, adler_run = 0;
  uint64_t remaining = raw;
  uint8_t* block_header = nullptr;
  auto emit = [&](const uint8_t* src, size_t n) {
    while (n > 0) {
      if (in_block == 0) {
        const size_t len = remaining < kStoredBlock ? static_cast<size_t>(remaining) : kStoredBlock;
        block_header = z;
        block_header[0] = remaining <= kStoredBlock ? 1 : 0;
        block_header[1] = static_cast<uint8_t>(len);
        block_header[2] = static_cast<uint8_t>(len >> 8);
        block_header[3] = static_cast<uint8_t>(~len);
        block_header[4] = static_cast<uint8_t>(~len >> 8);
        z += 5;
        in_block = len;
      }
      const size_t take = n < in_block ? n : in_block;
      std::memcpy(z, src, take);
      for (size_t done = 0; done < take;) {
        const size_t run = take - done < 5552 - adler_run ? take - done : 5552 - adler_run;
        const uint8_t* q = z + done;
        size_t i = 0;
        // Four bytes per step keep the two sums off one long dependency chain.
        for (; i + 4 <= run; i += 4) {
          b += 4 * a + 4u * q[i] + 3u * q[i + 1] + 2u * q[i + 2] + q[i + 3];
          a += static_cast<uint32_t>(q[i]) + q[i + 1] + q[i + 2] + q[i + 3];
        }
        for (; i < run; ++i) {
          a += q[i];
          b += a;
        }
        done += run;
        adler_run += run;
        if (adler_run == 5552) a %= 65521, b %= 65521, adler_run = 0;
      }
      z += take;
      src += take;
      n -= take;
      in_block -= take;
      remaining -= take;
    }
  };
  const uint8_t filter = 0;
  for (int y = 0; y < height; ++y) {
    emit(&filter, 1);
    emit(rgb + static_cast<size_t>(y) * (row - 1), static_cast<size_t>(row - 1));
  }
  a %= 65521;
  b %= 65521;
  put_be32(z, (b << 16) | a);
  close_chunk(idat, "IDAT", static_cast<size_t>(zlib));
  close_chunk(idat + 12 + zlib, "IEND", 0);
  return true;
}

int png_write_channels(std::FILE* stream, const uint8_t* rgb, int width, int height) {
  std::vector<uint8_t> png;
  if (!stream || !png_encode_rgb(rgb, width, height, &png)) return 0;
  return std::fwrite(png.data(), 1, png.size(), stream) == png.size() && std::fflush(stream) == 0 ? 1 : 0;
}
