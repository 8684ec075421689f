// Image files for the texture tests, made with stb's writer and libwebp's encoder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes fixture_png(int w, int h);
Bytes fixture_png_pixels(int w, int h, const Bytes& rgba);  // rgba: w * h * 4 bytes
Bytes fixture_jpeg(int w, int h);
Bytes fixture_webp(int w, int h);
Bytes fixture_animated_webp(int w, int h);  // a valid lossless frame inside an animation
Bytes fixture_png_header(uint32_t w, uint32_t h);  // signature and IHDR only
void fixture_write(const std::string& path, const Bytes& bytes);
