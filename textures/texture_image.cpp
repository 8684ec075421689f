/*
 * Recognises an image by its leading bytes, checks its structure and header against the limits,
 * and only then hands it to stb_image or libwebp for the pixels. Probe and decode share one check,
 * so a decode never starts on data the probe would refuse. The stb calls apply the same limits for
 * PNG and JPEG but return stb's own buffer, which has to come back through the matching free call.
 * Reading a file is a separate step whose bytes the caller passes on.
 */
#include "textures/texture_image.h"

#include <webp/decode.h>

#include <cstring>
#include <fstream>
#include <new>

#include "common/stb_input_check.h"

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

// This limit also keeps the size within int, which stb's length argument requires.
constexpr uint64_t kEncodedLimit = 64ull << 20;
// Needed besides the side limit: 8192 x 8192 x 4 would be 256 MiB, while 4096 x 4096 x 4 is
// exactly 64 MiB and still passes.
constexpr uint64_t kDecodedLimit = 64ull << 20;
constexpr int kMaxSide = 8192;

// Returns false so that a caller can report and leave in one statement; error may be null.
bool fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

// Writes out only on success, so the zeroed probe its callers prepare stays zero on failure.
bool probe_impl(const uint8_t* data, size_t size, uint64_t budget, TextureImageProbe* out, std::string* error) {
  if (!data || size == 0) return fail(error, "texture image is empty");
  if (size > kEncodedLimit) return fail(error, "texture image exceeds 64 MiB encoded limit");
  TextureImageProbe p{};
  int w = 0, h = 0, comp = 0;
  if (image_is_png(data, size)) {
    // The chunk lengths are checked before stb parses the data, as the Huffman tables are for JPEG
    // below.
    if (!png_chunks_inside(data, size)) return fail(error, "malformed PNG texture image: a chunk runs past the end");
    if (!stbi_info_from_memory(data, int(size), &w, &h, &comp)) return fail(error, "malformed PNG texture image header");
    p.format = 0;
  } else if (image_is_jpeg(data, size)) {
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
  // The caller's budget can lower the limit but never raise it.
  const uint64_t limit = budget < kDecodedLimit ? budget : kDecodedLimit;
  if (uint64_t(w) * uint64_t(h) * 4 > limit)
    return fail(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
  p.width = w, p.height = h;
  *out = p;
  return true;
}

// The image is filled only at the very end, so each failure leaves it as empty as the caller made
// it.
bool decode_impl(const uint8_t* data, size_t size, uint64_t budget, DecodedTextureImage* image, std::string* error) {
  TextureImageProbe p{};
  if (!probe_impl(data, size, budget, &p, error)) return false;
  const size_t bytes = size_t(p.width) * size_t(p.height) * 4;
  std::vector<uint8_t> rgba;
  if (p.format == 2) {
    rgba.assign(bytes, 0);
    // libwebp gets the exact buffer size and row length, so an image that does not fit is refused
    // instead of written past the end.
    if (!WebPDecodeRGBAInto(data, size, rgba.data(), bytes, p.width * 4))
      return fail(error, "malformed WebP texture image payload");
  } else {
    int w = 0, h = 0, comp = 0;
    // The final 4 asks for RGBA whatever the file holds; comp would only tell the file's own
    // channel count.
    stbi_uc* pixels = stbi_load_from_memory(data, int(size), &w, &h, &comp, 4);
    if (!pixels) return fail(error, "malformed PNG/JPEG texture image payload");
    // The copy below uses the byte count from the probed size, so a smaller decoded image would be
    // read past its end.
    if (w != p.width || h != p.height) {
      stbi_image_free(pixels);
      return fail(error, "texture dimensions changed during decode");
    }
    // The copy may run out of memory. stb's buffer is freed before the exception goes on to
    // texture_image_decode, which turns it into an error text.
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
  // Swapping with an empty vector gives the old memory back before the new image is decoded;
  // clear() would keep it.
  std::vector<uint8_t>().swap(image->rgba);
  try {
    return decode_impl(data, size, budget, image, error);
  } catch (const std::bad_alloc&) {
    return fail(error, "texture image allocation failed");
  }
}

// Both size pointers must be valid; they are written only on success.
bool texture_image_stb_info(const uint8_t* data, size_t size, int* width, int* height) {
  int n = 0, w = 0, h = 0;
  // Only what the leading bytes call PNG or JPEG reaches stb (which would also take a JPEG behind
  // fill bytes), and only after the checks above.
  if (!data || size > kEncodedLimit || !(image_is_png(data, size) || image_is_jpeg(data, size)) ||
      (image_is_jpeg(data, size) && !jpeg_huffman_tables_sane(data, size)) || (image_is_png(data, size) && !png_chunks_inside(data, size)) ||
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
  // stb is compiled privately into this unit, so the buffer belongs to its allocator here.
  return stbi_load_from_memory(data, int(size), width, height, &n, 4);
}

void texture_image_stb_free(uint8_t* pixels) { stbi_image_free(pixels); }

bool texture_image_read_file(const std::string& path, std::vector<uint8_t>* data) {
  constexpr uint64_t kMaxFileBytes = 64ull << 20;
  try {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    // Opened at the end, so the position is the size. A failed tellg gives -1, which the next
    // check rejects.
    const std::streamoff size = in.tellg();
    if (size < 1 || uint64_t(size) > kMaxFileBytes) return false;
    data->resize(size_t(size));
    in.seekg(0);
    // A file that shrank since it was measured gives a short read, which sets the fail bit and
    // returns false.
    return bool(in.read(reinterpret_cast<char*>(data->data()), size));
  } catch (const std::bad_alloc&) {
    return false;
  }
}
