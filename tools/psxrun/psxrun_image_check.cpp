// psxrun_image_check PNG 15|24|vram: checks that a picture written by psxrun shows the gpu_image
// pattern pixel for pixel: a --display-png picture of the 15- or 24-bit program, or the --vram-png
// picture of the 15-bit one (pattern at the top left, the rest of VRAM black). Exit 0 on a match, 1 on
// a mismatch, 2 on a bad argument.
#include <cstdio>
#include <string>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "guest/gpu/gpu_image_pattern.h"

namespace {

constexpr int kVram = 1;  // "depth" of the whole-VRAM check

void expected_rgb(int depth, unsigned x, unsigned y, unsigned out[3]) {
  if (depth == kVram && (x >= GPU_IMAGE_WIDTH || y >= GPU_IMAGE_HEIGHT)) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  if (depth == 24) {
    for (unsigned c = 0; c < 3; ++c) out[c] = gpu_image_byte24(3 * x + c, y);
    return;
  }
  const unsigned p = gpu_image_pixel15(x, y);
  for (unsigned c = 0; c < 3; ++c) {
    const unsigned v = (p >> (5 * c)) & 31;
    out[c] = v << 3 | v >> 2;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int depth = 0;
  if (argc == 3) {
    const std::string mode = argv[2];
    depth = mode == "15" ? 15 : mode == "24" ? 24 : mode == "vram" ? kVram : 0;
  }
  if (depth == 0) {
    std::fprintf(stderr, "usage: psxrun_image_check PNG 15|24|vram\n");
    return 2;
  }
  const int want_w = depth == kVram ? 1024 : GPU_IMAGE_WIDTH, want_h = depth == kVram ? 512 : GPU_IMAGE_HEIGHT;
  int w = 0, h = 0, n = 0;
  unsigned char* rgb = stbi_load(argv[1], &w, &h, &n, 3);
  if (!rgb) {
    std::fprintf(stderr, "psxrun_image_check: %s: %s\n", argv[1], stbi_failure_reason());
    return 1;
  }
  int status = 0;
  if (w != want_w || h != want_h) {
    std::fprintf(stderr, "psxrun_image_check: picture is %dx%d, expected %dx%d\n", w, h, want_w, want_h);
    status = 1;
  }
  long mismatches = 0;
  for (int y = 0; status == 0 && y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned want[3];
      expected_rgb(depth, static_cast<unsigned>(x), static_cast<unsigned>(y), want);
      const unsigned char* got = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      if (got[0] == want[0] && got[1] == want[1] && got[2] == want[2]) continue;
      if (mismatches++ == 0)
        std::fprintf(stderr, "psxrun_image_check: first mismatch at (%d, %d): %02x%02x%02x, expected %02x%02x%02x\n", x,
                     y, got[0], got[1], got[2], want[0], want[1], want[2]);
    }
  stbi_image_free(rgb);
  if (mismatches) {
    std::fprintf(stderr, "psxrun_image_check: %ld pixels differ\n", mismatches);
    status = 1;
  }
  if (status == 0) std::printf("psxrun_image_check: %dx%d %s picture matches\n", w, h, argv[2]);
  return status;
}
