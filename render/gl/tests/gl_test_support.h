// One hidden window and GL context per test process, and a clean back-end state per test.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "render/gl/gl_internal.h"

bool gl_test_display_present();  // false: no display at all, the only reason to skip

class GlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  std::vector<uint16_t> vram_ = std::vector<uint16_t>(1024 * 512);
  const GpuBackend& gl_ = GL_BACKEND;
};

// Opens a hidden window and initialises the back-end at the given scale; for child processes of a
// program whose own process never opened a window (0 in a child of one that did).
int gl_test_init_in_child(int scale);

// The RGBA bytes of a framebuffer's rectangle, rows bottom up.
std::vector<uint8_t> gl_test_read_rgba(GLuint fbo, int x, int y, int w, int h);

// Configures the wide surfaces (width native pixels, margin off) and makes base's current; 1 when a
// surface is current.
int gl_test_wide_current(int width, int off, int base);
// No wide surfaces, no view, nothing suppressed.
void gl_test_wide_reset();
// A scene of primitives mostly inside the 4:3 centre of a 320-wide picture, some reaching a margin,
// opaque and blended, flat and textured (texture page 12 at 8 bits: put texels at 768, 0 first).
void gl_test_margin_scene(const GpuBackend& gl);
