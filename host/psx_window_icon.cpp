/*
 * Finds the icon file beside the program, decodes it through stb_image and hands it to SDL as a
 * window icon. The path is searched once and kept; the decoder also serves other pictures, and its
 * caller owns the pixels until psx_image_free. Each failure ends in an empty path or a null
 * picture, which leaves the window's icon as it was.
 */
#include "host/psx_window_icon.h"

#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_surface.h>
#include <SDL3/SDL_video.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "common/psx_env.h"

namespace {

std::string folder_of_absolute(const char* path) {
  if (!path || !*path) return {};
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return {};
  return abs.parent_path().string();
}

std::string find_icon(const char* argv0) {
  // Inside an AppImage the program runs from a temporary mount, so the folder of the AppImage file
  // itself comes first. The first base that resolves is the one searched, even if it holds no
  // icon.
  std::string base = folder_of_absolute(psx_env_get("APPIMAGE"));
  if (base.empty()) base = folder_of_absolute(argv0);
  if (base.empty())
    if (const char* sdl_base = SDL_GetBasePath()) base = sdl_base;  // owned by SDL
  if (base.empty()) base = ".";
  for (const char* rel : {"assets/tessivane.png", "tessivane.png", "../assets/tessivane.png"}) {
    const std::filesystem::path candidate = std::filesystem::path(base) / rel;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
  }
  return {};
}

}  // namespace

const char* psx_window_icon_path(const char* argv0) {
  static const std::string s_path = find_icon(argv0);
  return s_path.c_str();
}

uint8_t* psx_image_load_rgba(const char* path, int* w, int* h) {
  *w = *h = 0;
  std::FILE* f = path && *path ? std::fopen(path, "rb") : nullptr;
  if (!f) return nullptr;
  std::vector<unsigned char> bytes;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size > 0 && std::fseek(f, 0, SEEK_SET) == 0) {
    bytes.resize(size_t(size));
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
  }
  std::fclose(f);
  // stb_image takes the length as an int, so a larger file is refused before the cast.
  if (bytes.empty() || bytes.size() > size_t(INT32_MAX)) return nullptr;
  int n = 0;
  // The final 4 asks for four channels whatever the file holds, so a row is w * 4 bytes.
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), w, h, &n, 4);
  if (pixels && *w > 0 && *h > 0) return pixels;
  stbi_image_free(pixels);
  *w = *h = 0;
  return nullptr;
}

void psx_image_free(uint8_t* pixels) { stbi_image_free(pixels); }

void psx_apply_window_icon(SDL_Window* window, const char* argv0) {
  if (!window) return;
  int w = 0, h = 0;
  uint8_t* pixels = psx_image_load_rgba(psx_window_icon_path(argv0), &w, &h);
  if (!pixels) return;
  // The surface borrows the pixels instead of copying them, so they are freed after it is
  // destroyed.
  if (SDL_Surface* s = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_ABGR8888, pixels, w * 4)) {
    SDL_SetWindowIcon(window, s);
    SDL_DestroySurface(s);
  }
  psx_image_free(pixels);
}
