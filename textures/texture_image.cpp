#include "textures/texture_image.h"

#include <webp/decode.h>

#include <cstring>
#include <fstream>
#include <new>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

constexpr uint64_t kEncodedLimit = 64ull << 20;
constexpr uint64_t kDecodedLimit = 64ull << 20;
constexpr int kMaxSide = 8192;

bool fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

bool is_jpeg(const uint8_t* data, size_t size) { return size >= 2 && data[0] == 0xFF && data[1] == 0xD8; }

const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool is_png(const uint8_t* data, size_t size) { return size >= 8 && std::memcmp(data, kPng, 8) == 0; }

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

bool probe_impl(const uint8_t* data, size_t size, uint64_t budget, TextureImageProbe* out, std::string* error) {
  if (!data || size == 0) return fail(error, "texture image is empty");
  if (size > kEncodedLimit) return fail(error, "texture image exceeds 64 MiB encoded limit");
  TextureImageProbe p{};
  int w = 0, h = 0, comp = 0;
  if (is_png(data, size)) {
    if (!png_chunks_inside(data, size)) return fail(error, "malformed PNG texture image: a chunk runs past the end");
    if (!stbi_info_from_memory(data, int(size), &w, &h, &comp)) return fail(error, "malformed PNG texture image header");
    p.format = 0;
  } else if (is_jpeg(data, size)) {
    if (!jpeg_huffman_tables_sane(data, size)) return fail(error, "malformed JPEG texture image Huffman table");
    if (!stbi_info_from_memory(data, int(size), &w, &h, &comp))
      return fail(error, "malformed JPEG texture image header");
    p.format = 1;
  } else if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
    WebPBitstreamFeatures f;
    if (WebPGetFeatures(data, size, &f) != VP8_STATUS_OK) return fail(error, "malformed WebP texture image header");
    if (f.has_animation) return fail(error, "animated WebP texture images are unsupported");
    w = f.width, h = f.height;
    p.format = 2;
  } else {
    return fail(error, "texture image must be PNG, JPEG, or WebP");
  }
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
    return fail(error, "texture image dimensions exceed 8192 pixels per side");
  const uint64_t limit = budget < kDecodedLimit ? budget : kDecodedLimit;
  if (uint64_t(w) * uint64_t(h) * 4 > limit)
    return fail(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
  p.width = w, p.height = h;
  *out = p;
  return true;
}

bool decode_impl(const uint8_t* data, size_t size, uint64_t budget, DecodedTextureImage* image, std::string* error) {
  TextureImageProbe p{};
  if (!probe_impl(data, size, budget, &p, error)) return false;
  const size_t bytes = size_t(p.width) * size_t(p.height) * 4;
  std::vector<uint8_t> rgba;
  if (p.format == 2) {
    rgba.assign(bytes, 0);
    if (!WebPDecodeRGBAInto(data, size, rgba.data(), bytes, p.width * 4))
      return fail(error, "malformed WebP texture image payload");
  } else {
    int w = 0, h = 0, comp = 0;
    stbi_uc* pixels = stbi_load_from_memory(data, int(size), &w, &h, &comp, 4);
    if (!pixels) return fail(error, "malformed PNG/JPEG texture image payload");
    if (w != p.width || h != p.height) {
      stbi_image_free(pixels);
      return fail(error, "texture dimensions changed during decode");
    }
    try {
      rgba.assign(pixels, pixels + bytes);
    } catch (...) {
      stbi_image_free(pixels);
      throw;
    }
    stbi_image_free(pixels);
  }
  image->width = uint32_t(p.width);
  image->height = uint32_t(p.height);
  image->rgba = std::move(rgba);
  return true;
}

}  // namespace

bool texture_image_probe(const uint8_t* data, size_t size, uint64_t budget, TextureImageProbe* probe,
                         std::string* error) {
  if (error) error->clear();
  TextureImageProbe scratch{};
  if (!probe) probe = &scratch;
  *probe = {};
  return probe_impl(data, size, budget, probe, error);
}

bool texture_image_decode(const uint8_t* data, size_t size, uint64_t budget, DecodedTextureImage* image,
                          std::string* error) {
  if (error) error->clear();
  DecodedTextureImage scratch;
  if (!image) image = &scratch;
  image->width = image->height = 0;
  std::vector<uint8_t>().swap(image->rgba);
  try {
    return decode_impl(data, size, budget, image, error);
  } catch (const std::bad_alloc&) {
    return fail(error, "texture image allocation failed");
  }
}

bool texture_image_stb_info(const uint8_t* data, size_t size, int* width, int* height) {
  int n = 0, w = 0, h = 0;
  // Only what the leading bytes call PNG or JPEG reaches stb (which would also take a JPEG behind
  // fill bytes), and only after the checks above.
  if (!data || size > kEncodedLimit || !(is_png(data, size) || is_jpeg(data, size)) ||
      (is_jpeg(data, size) && !jpeg_huffman_tables_sane(data, size)) || (is_png(data, size) && !png_chunks_inside(data, size)) ||
      stbi_info_from_memory(data, int(size), &w, &h, &n) != 1)
    return false;
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || uint64_t(w) * uint64_t(h) * 4 > kDecodedLimit) return false;
  *width = w, *height = h;
  return true;
}

uint8_t* texture_image_stb_load_rgba(const uint8_t* data, size_t size, int* width, int* height) {
  int n = 0, w = 0, h = 0;
  // The header's size is checked before anything is decoded.
  if (!texture_image_stb_info(data, size, &w, &h)) return nullptr;
  return stbi_load_from_memory(data, int(size), width, height, &n, 4);
}

void texture_image_stb_free(uint8_t* pixels) { stbi_image_free(pixels); }

bool texture_image_read_file(const std::string& path, std::vector<uint8_t>* data) {
  constexpr uint64_t kMaxFileBytes = 64ull << 20;
  try {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 1 || uint64_t(size) > kMaxFileBytes) return false;
    data->resize(size_t(size));
    in.seekg(0);
    return bool(in.read(reinterpret_cast<char*>(data->data()), size));
  } catch (const std::bad_alloc&) {
    return false;
  }
}
