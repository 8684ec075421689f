/*
 * Turns GPU and renderer state into files. Each picture writer unpacks its source into a tightly
 * packed RGB buffer, three bytes a pixel and row by row, and hands it to one shared PNG call; the
 * high-resolution writer goes through the ARGB one. The VRAM digest and the WAV writer stand apart
 * from that path.
 */
#include "tools/psxrun/psxrun_output.h"

#include <algorithm>
#include <cstdio>

#include "common/atomic_file.h"
#include "common/png_write.h"
#include "common/wav_file.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/gl/gl_present_settings.h"
#include "render/gl/gl_renderer.h"
#include "runtime/core/psx_sha256.h"

namespace {

constexpr int kVramWidth = 1024;
constexpr int kVramHeight = 512;

bool write_png(const char* path, int width, int height, const std::vector<uint8_t>& rgb, std::string* error) {
  return png_publish_channels(path, rgb.data(), uint32_t(width), uint32_t(height), error);
}

// Repeats the top bits in the low ones so that the full range is reached: 31 gives 248 | 7 = 255,
// 16 gives 128 | 4 = 132, and 0 stays 0.
uint8_t widen5(uint32_t v) { return static_cast<uint8_t>(v << 3 | v >> 2); }

}  // namespace

std::string psxrun_vram_sha256() {
  uint8_t digest[32];
  psx_sha256_compute(gpu_get_vram(), gpu_get_vram_bytes(), digest);
  std::string hex;
  // Two hex digits and the terminating NUL.
  char byte[3];
  for (uint8_t b : digest) {
    std::snprintf(byte, sizeof byte, "%02x", b);
    hex += byte;
  }
  return hex;
}

bool psxrun_write_argb_png(const char* path, const uint32_t* pixels, int width, int height, std::string* error) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    // Red is in bits 16-23, so 0xFF102030 is stored as 10 20 30.
    rgb[3 * i] = uint8_t(pixels[i] >> 16);
    rgb[3 * i + 1] = uint8_t(pixels[i] >> 8);
    rgb[3 * i + 2] = uint8_t(pixels[i]);
  }
  return write_png(path, width, height, rgb, error);
}

bool psxrun_write_vram_png(const char* path, std::string* error) {
  const uint16_t* vram = gpu_get_vram();
  std::vector<uint8_t> rgb(static_cast<size_t>(kVramWidth) * kVramHeight * 3);
  for (size_t i = 0; i < static_cast<size_t>(kVramWidth) * kVramHeight; ++i) {
    const uint16_t p = vram[i];
    // Red is in the lowest five bits and blue in bits 10-14: 0x7C00 comes out as pure blue, 0 0
    // 255.
    rgb[3 * i] = widen5(p & 31);
    rgb[3 * i + 1] = widen5((p >> 5) & 31);
    rgb[3 * i + 2] = widen5((p >> 10) & 31);
  }
  return write_png(path, kVramWidth, kVramHeight, rgb, error);
}

bool psxrun_write_display_png(const char* path, std::string* error) {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  // Checked before the sizes are used, since a negative one would turn into a huge allocation when
  // cast to size_t.
  if (info.width <= 0 || info.height <= 0) {
    *error = "the display has no visible area";
    return false;
  }
  std::vector<uint8_t> rgb(static_cast<size_t>(info.width) * info.height * 3);
  for (int y = 0; y < info.height; ++y)
    for (int x = 0; x < info.width; ++x) {
      uint8_t* px = &rgb[(static_cast<size_t>(y) * info.width + x) * 3];
      gpu_display_pixel_rgb(&info, x, y, &px[0], &px[1], &px[2]);
    }
  return write_png(path, info.width, info.height, rgb, error);
}

bool psxrun_write_hires_png(const char* path, bool opengl, std::string* error) {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  if (info.width <= 0 || info.height <= 0) {
    *error = "the display has no visible area";
    return false;
  }
  GlScaleInfo gl{};
  // The comma operator fills gl before its output_scale is read. The lower limit of 1 keeps the
  // picture at least at native size if a scale of 0 is reported.
  const int scale = std::max(opengl ? (gl_renderer_scale_info(&gl), gl.output_scale) : gr_scale(), 1);
  const int w = info.width * scale, h = info.height * scale;
  std::vector<uint32_t> argb(static_cast<size_t>(w) * h);
  const int x = info.display_x, y = info.display_y;
  // The OpenGL call is given the size of the whole buffer in bytes, the other one the bytes of a
  // single row.
  const int n = opengl ? gl_renderer_capture_display_hires(argb.data(), w * h * 4, x, y, info.width, info.height)
                       : gr_render_display_hires(argb.data(), w * 4, x, y, info.width, info.height);
  // Both calls must report the full pixel count: a 320x240 display at scale 2 needs 640 * 480 =
  // 307200. Anything else is treated as no picture.
  if (n != w * h) {
    *error = "the renderer gave no high-resolution picture";
    return false;
  }
  return psxrun_write_argb_png(path, argb.data(), w, h, error);
}

bool psxrun_write_wav(const char* path, const std::vector<int16_t>& samples, std::string* error) {
  const std::string bytes = psx_wav_encode(samples);
  return psx::atomic_write_file(path, bytes.data(), bytes.size(), error);
}
