/*
 * Builds a whole PNG in memory, then hands it to a stdio stream or to the atomic file writer. The
 * rows, each led by a filter byte, go into stored deflate blocks between a two-byte zlib header
 * and an Adler-32 sum, and that stream becomes the one IDAT chunk between IHDR and IEND. Both
 * writers encode first, so a failed encoding leaves the stream or the path untouched.
 */
#include "common/png_write.h"

#include <algorithm>
#include <new>

#include "common/atomic_file.h"
#include "common/crc32.h"

namespace {

constexpr size_t kStoredBlockMax = 65535;
constexpr uint32_t kAdlerModulus = 65521;
constexpr size_t kAdlerRun = 5552;  // longest run before the sums can overflow 32 bits

void put_be32(std::string* s, uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  s->append(b, 4);
}

// The length counts the data alone, but the CRC covers type and data, so `body` is taken after the
// length is written.
void put_chunk(std::string* out, const char* type, const std::string& data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  const size_t body = out->size();
  out->append(type, 4);
  out->append(data);
  put_be32(out, crc32_compute(out->data() + body, out->size() - body));
}

uint32_t adler32(const std::string& data) {
  uint32_t a = 1, b = 0;
  size_t i = 0;
  while (i < data.size()) {
    const size_t end = std::min(data.size(), i + kAdlerRun);
    for (; i < end; ++i) {
      a += static_cast<uint8_t>(data[i]);
      b += a;
    }
    a %= kAdlerModulus;
    b %= kAdlerModulus;
  }
  return b << 16 | a;
}

}  // namespace

bool png_encode_channels(const uint8_t* rgb, uint32_t width, uint32_t height, std::string* out, int channels) {
  if (width == 0 || height == 0 || !rgb || (channels != 3 && channels != 4)) return false;
  try {
    const size_t row = static_cast<size_t>(width) * static_cast<size_t>(channels);
    std::string raw;
    raw.reserve((row + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
      // Filter type 0: the row's bytes follow unchanged.
      raw.push_back('\0');
      raw.append(reinterpret_cast<const char*>(rgb) + row * y, row);
    }
    std::string z;
    // Five header bytes per full block; the 16 covers the last block's header, the zlib header and
    // the checksum.
    z.reserve(raw.size() + raw.size() / kStoredBlockMax * 5 + 16);
    z.append("\x78\x01", 2);
    for (size_t pos = 0; pos < raw.size();) {
      const size_t n = std::min(kStoredBlockMax, raw.size() - pos);
      // Final-block flag, then the length and its complement, low byte first. 70000 raw bytes give
      // a block of 65535 with flag 0 and one of 4465 with flag 1.
      const char head[5] = {char(pos + n == raw.size() ? 1 : 0), char(n & 0xFF), char(n >> 8), char(~n & 0xFF),
                            char((~n >> 8) & 0xFF)};
      z.append(head, 5);
      z.append(raw, pos, n);
      pos += n;
    }
    // The checksum covers the raw rows, not the block headers, and is big-endian unlike the block
    // lengths.
    put_be32(&z, adler32(raw));
    std::string ihdr;
    put_be32(&ihdr, width);
    put_be32(&ihdr, height);
    // 8 bits, RGB (2) or RGBA (6), deflate, no filter set, no interlace
    ihdr.append(channels == 4 ? "\x08\x06\x00\x00\x00" : "\x08\x02\x00\x00\x00", 5);
    out->append("\x89PNG\r\n\x1a\n", 8);
    put_chunk(out, "IHDR", ihdr);
    put_chunk(out, "IDAT", z);
    put_chunk(out, "IEND", std::string());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

int png_write_channels(std::FILE* stream, const uint8_t* rgb, uint32_t width, uint32_t height, int channels) {
  std::string png;
  if (!stream || !png_encode_channels(rgb, width, height, &png, channels)) return 0;
  if (std::fwrite(png.data(), 1, png.size(), stream) != png.size()) return 0;
  return std::ferror(stream) ? 0 : 1;
}

bool png_publish_channels(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height,
                          std::string* error) {
  std::string png;
  if (!png_encode_channels(rgb, width, height, &png)) {
    if (error) *error = "PNG encoding failed";
    return false;
  }
  return psx::atomic_write_file(path, png.data(), png.size(), error);
}
