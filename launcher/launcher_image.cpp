/*
 * Decodes PNG, JPEG and TGA files into RGBA bytes and turns such bytes into OpenGL textures. Both
 * loading paths go through decode, which checks the file size, the PNG or JPEG structure and the
 * header's dimensions before it decodes any pixels. The texture loaders share load, which adds the
 * GL size limit, applies the colour key if asked, uploads the pixels and frees them. The plain
 * RGBA loader makes no GL calls and leaves the pixels to its caller.
 */
#include "launcher/launcher_image.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/stb_input_check.h"
#include "launcher/launcher_model_util.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#include <stb_image.h>

namespace {

// Widened to 64 bits because the product of two large ints can overflow; 4096 x 4096 is exactly
// 16777216 and still passes.
bool within_cap(int w, int h) { return static_cast<int64_t>(w) * static_cast<int64_t>(h) <= kLauncherImageMaxPixels; }

bool fits(int w, int h, int max_side) {
  return w > 0 && h > 0 && within_cap(w, h) && (max_side <= 0 || (w <= max_side && h <= max_side));
}

// The whole file (a cover is small), so that a PNG or JPEG is checked before stb reads it.
uint8_t* decode(const char* path, int* width, int* height, int max_side) {
  // The 64 MiB ceiling also keeps the int(size) casts below in range.
  constexpr uintmax_t kMaxFileBytes = 64 << 20;
  if (!path || !*path) return nullptr;
  std::error_code ec;
  const uintmax_t file_size = std::filesystem::file_size(path, ec);
  uint8_t* raw = nullptr;
  size_t size = 0;
  if (ec || file_size < 1 || file_size > kMaxFileBytes || !lm_read_whole_file(path, &raw, &size)) return nullptr;
  const std::unique_ptr<uint8_t, decltype(&std::free)> owned(raw, &std::free);
  const uint8_t* data = raw;
  if ((image_is_png(data, size) && !png_chunks_inside(data, size)) ||
      (image_is_jpeg(data, size) && !jpeg_huffman_tables_sane(data, size)))
    return nullptr;
  int w = 0, h = 0, n = 0;
  // Reads only the header, so a picture over the limits is refused before memory for its pixels is
  // allocated.
  if (!stbi_info_from_memory(data, int(size), &w, &h, &n) || !fits(w, h, max_side)) return nullptr;
  uint8_t* pixels = stbi_load_from_memory(data, int(size), &w, &h, &n, 4);
  if (!pixels) return nullptr;
  if (w <= 0 || h <= 0) {
    stbi_image_free(pixels);
    return nullptr;
  }
  *width = w;
  *height = h;
  return pixels;
}

LauncherTexture load(const char* path, bool key, int tolerance) {
  GLint max_side = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
  if (max_side <= 0) return {};
  int w = 0, h = 0;
  uint8_t* pixels = decode(path, &w, &h, max_side);
  if (!pixels) return {};
  if (key) launcher_image_apply_colorkey(pixels, w, h, tolerance);
  const LauncherTexture t = launcher_texture_from_rgba(pixels, w, h);
  stbi_image_free(pixels);
  return t;
}

}  // namespace

uint8_t* launcher_image_load_rgba(const char* path, int* width, int* height) {
  int w = 0, h = 0;
  uint8_t* pixels = decode(path, &w, &h, 0);
  if (!pixels) return nullptr;
  if (width) *width = w;
  if (height) *height = h;
  return pixels;
}

void launcher_image_free(uint8_t* pixels) {
  if (pixels) stbi_image_free(pixels);
}

void launcher_image_apply_colorkey(uint8_t* p, int width, int height, int tolerance) {
  if (!p || width < 1 || height < 1) return;
  tolerance = std::max(tolerance, 0);
  // The key is copied first because p moves on. With key 10, 20, 30 and tolerance 5, a pixel 14,
  // 25, 28 differs by at most 5 and turns transparent, while 16, 20, 30 differs by 6 and stays.
  const uint8_t kr = p[0], kg = p[1], kb = p[2];
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < count; ++i, p += 4) {
    const int d = std::max({std::abs(p[0] - kr), std::abs(p[1] - kg), std::abs(p[2] - kb)});
    if (d <= tolerance) p[3] = 0;
  }
}

LauncherTexture launcher_texture_load(const char* path) { return load(path, false, 0); }

LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance) { return load(path, true, tolerance); }

LauncherTexture launcher_texture_from_rgba(const uint8_t* pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0) return {};
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // GL's default minifying filter expects mipmaps; with only level 0 uploaded, the texture would
  // be incomplete without this line.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glBindTexture(GL_TEXTURE_2D, 0);
  return LauncherTexture{name, width, height};
}

void launcher_texture_free(LauncherTexture* t) {
  if (!t || t->name == 0) return;
  const GLuint name = t->name;
  glDeleteTextures(1, &name);
  // A zeroed name makes a second free of the same texture do nothing.
  t->name = 0;
}
