// A PNG file read back as RGB rows (top first), for tests that check a picture a program wrote. The
// including test binary compiles stb_image's implementation once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <stb_image.h>

struct TestPng {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;  // empty when the file could not be read
  uint32_t at(int x, int y) const {
    const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
};

inline TestPng test_png_load(const std::string& path) {
  TestPng img;
  int n = 0;
  if (uint8_t* px = stbi_load(path.c_str(), &img.w, &img.h, &n, 3)) {
    img.rgb.assign(px, px + size_t(img.w) * img.h * 3);
    stbi_image_free(px);
  }
  return img;
}
