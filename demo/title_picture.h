// The demo's title picture as the build draws it before encoding it for the movie decoder: 320 x 240
// RGB rows, top first. Also what a test's movie pack is made to match.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

constexpr int kDemoTitleWidth = 320;
constexpr int kDemoTitleHeight = 240;

// Concentric rings in shifting colours over a dark vertical gradient: a picture with smooth areas and
// sharp edges for the decoder.
inline std::vector<uint8_t> demo_title_picture() {
  constexpr int w = kDemoTitleWidth, h = kDemoTitleHeight;
  std::vector<uint8_t> rgb(w * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double dx = x - w / 2.0, dy = y - h / 2.0;
      const double r = std::sqrt(dx * dx + dy * dy);
      uint8_t* p = &rgb[(y * w + x) * 3];
      p[0] = 10, p[1] = 12, p[2] = static_cast<uint8_t>(40 + y / 3);
      if (r < 100 && static_cast<int>(r / 12) % 2 == 0) {
        const double a = std::atan2(dy, dx);
        p[0] = static_cast<uint8_t>(128 + 120 * std::cos(a));
        p[1] = static_cast<uint8_t>(128 + 120 * std::cos(a + 2.094));
        p[2] = static_cast<uint8_t>(128 + 120 * std::cos(a + 4.189));
      }
    }
  return rgb;
}
