/*
 * Builds the tests' image files in memory and writes them to disk on request. A fixed gradient
 * goes through stb's PNG or JPEG writer, whose output arrives through a callback, or through
 * libwebp's lossless encoder. The animated WebP wraps such a lossless frame in hand-made RIFF
 * chunks, and the bare PNG header is laid out byte by byte, little-endian for RIFF and big-endian
 * for PNG.
 */
#include "textures/tests/texture_fixtures.h"

#include <webp/encode.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// Red encodes the column and green the row, so a test can tell from one pixel where it came from:
// (1, 2) is 16, 32, 77, 255. Both wrap at 256, so positions repeat from the 17th column or row.
Bytes gradient(int w, int h) {
  Bytes rgba(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 16), p[1] = uint8_t(y * 16), p[2] = 77, p[3] = 255;
    }
  return rgba;
}

// Appends rather than assigns, because stb's JPEG writer delivers a file in many pieces.
void sink(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Writes the n lowest bytes, lowest first: 0x0102 with n = 3 becomes 02 01 00.
void put_le(Bytes& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put_be32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
// The stored size leaves out the pad byte that keeps RIFF chunks at even offsets.
void chunk(Bytes& out, const char* tag, const Bytes& payload) {
  out.insert(out.end(), tag, tag + 4);
  put_le(out, uint32_t(payload.size()), 4);
  out.insert(out.end(), payload.begin(), payload.end());
  if (payload.size() & 1) out.push_back(0);
}

}  // namespace

Bytes fixture_png(int w, int h) {
  Bytes out;
  const Bytes rgba = gradient(w, h);
  stbi_write_png_to_func(sink, &out, w, h, 4, rgba.data(), w * 4);
  return out;
}

Bytes fixture_png_pixels(int w, int h, const Bytes& rgba) {
  Bytes out;
  stbi_write_png_to_func(sink, &out, w, h, 4, rgba.data(), w * 4);
  return out;
}

Bytes fixture_jpeg(int w, int h) {
  Bytes out;
  const Bytes rgba = gradient(w, h);
  stbi_write_jpg_to_func(sink, &out, w, h, 4, rgba.data(), 90);
  return out;
}

Bytes fixture_webp(int w, int h) {
  const Bytes rgba = gradient(w, h);
  uint8_t* data = nullptr;
  const size_t size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &data);
  Bytes out(data, data + size);
  WebPFree(data);
  return out;
}

Bytes fixture_animated_webp(int w, int h) {
  const Bytes still = fixture_webp(w, h);
  // Skips "RIFF", the file size and "WEBP", 4 bytes each.
  const Bytes frame(still.begin() + 12, still.end());  // the VP8L chunk
  Bytes vp8x, anim, anmf, body;
  vp8x.push_back(0x02);  // animation
  put_le(vp8x, 0, 3);
  // Canvas and frame sizes are stored minus one in 24 bits: 4 becomes 3.
  put_le(vp8x, uint32_t(w - 1), 3);
  put_le(vp8x, uint32_t(h - 1), 3);
  put_le(anim, 0, 4);  // background
  put_le(anim, 0, 2);  // loop count
  put_le(anmf, 0, 3);  // x / 2
  put_le(anmf, 0, 3);  // y / 2
  put_le(anmf, uint32_t(w - 1), 3);
  put_le(anmf, uint32_t(h - 1), 3);
  put_le(anmf, 100, 3);  // duration
  anmf.push_back(0);
  anmf.insert(anmf.end(), frame.begin(), frame.end());
  body.insert(body.end(), {'W', 'E', 'B', 'P'});
  chunk(body, "VP8X", vp8x);
  chunk(body, "ANIM", anim);
  chunk(body, "ANMF", anmf);
  Bytes out{'R', 'I', 'F', 'F'};
  // Counts from "WEBP" on, without the 8 bytes of tag and size before it.
  put_le(out, uint32_t(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes fixture_png_header(uint32_t w, uint32_t h) {
  Bytes out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  put_be32(out, 13);
  out.insert(out.end(), {'I', 'H', 'D', 'R'});
  put_be32(out, w);
  put_be32(out, h);
  // 8 bits per channel, colour type 6 (RGBA), then default compression, filter and interlace.
  out.insert(out.end(), {8, 6, 0, 0, 0});
  put_be32(out, 0);  // CRC, not checked by a header read
  return out;
}

void fixture_write(const std::string& path, const Bytes& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
