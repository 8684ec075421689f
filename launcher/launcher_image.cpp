#include "launcher/launcher_image.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_TGA
#include <stb_image.h>

namespace {

// The header's size, before any pixel is decoded: false for an unknown format or an empty picture.
bool probe(std::FILE* f, int* w, int* h) {
  int n = 0;
  const long at = std::ftell(f);
  const bool ok = stbi_info_from_file(f, w, h, &n) != 0;
  std::fseek(f, at, SEEK_SET);
  return ok && *w > 0 && *h > 0;
}

bool within_cap(int w, int h) { return static_cast<int64_t>(w) * static_cast<int64_t>(h) <= kLauncherImageMaxPixels; }

uint8_t* decode(const char* path, int* width, int* height, int max_side) {
  if (!path || !*path) return nullptr;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return nullptr;
  int w = 0, h = 0, n = 0;
  uint8_t* pixels = nullptr;
  if (probe(f, &w, &h) && within_cap(w, h) && (max_side <= 0 || (w <= max_side && h <= max_side)))
    pixels = stbi_load_from_file(f, &w, &h, &n, 4);
  std::fclose(f);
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
  t->name = 0;
}
