/*
 * Checks how the scanline and chroma smoothing settings are normalised on their way into storage:
 * a value goes in through the setter and is read back through the getter, with nothing drawn.
 */
#include "render/gl/gl_present_settings.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(GlPresentSettings, ScanlineStrengthIsKeptWithinZeroToOne) {
  // A strength given while the switch is off is still stored: {0, 0.6} reads back as 0 and 0.6.
  const struct {
    int on;
    float strength;
    int want_on;
    float want;
  } cases[] = {{1, 1.0f, 1, 1.0f}, {1, 1.7f, 1, 1.0f},  {1, -0.5f, 1, 0.0f},         {1, 0.25f, 1, 0.25f},
               {0, 0.6f, 0, 0.6f}, {7, 0.0f, 1, 0.0f},  {1, std::nanf(""), 1, 0.0f}};
  for (const auto& c : cases) {
    gl_renderer_set_scanlines(c.on, c.strength);
    // -1 lies outside the stored range, so a getter that leaves its output unwritten fails.
    float strength = -1.0f;
    EXPECT_EQ(gl_renderer_get_scanlines(&strength), c.want_on) << c.on << " " << c.strength;
    EXPECT_FLOAT_EQ(strength, c.want) << c.strength;
    EXPECT_EQ(gl_renderer_get_scanlines(nullptr), c.want_on);
  }
}

TEST(GlPresentSettings, ChromaSmoothingAnswersTheStoredValue) {
  EXPECT_EQ(gl_renderer_set_fmv_chroma_smoothing(5), 1);
  EXPECT_EQ(gl_renderer_fmv_chroma_smoothing(), 1);
  EXPECT_EQ(gl_renderer_set_fmv_chroma_smoothing(0), 0);
  EXPECT_EQ(gl_renderer_fmv_chroma_smoothing(), 0);
  EXPECT_EQ(gl_renderer_set_fmv_chroma_smoothing(-1), 1);
  // Nothing is presented here, so no frame was smoothed.
  EXPECT_EQ(gl_renderer_fmv_chroma_frames(), 0u);
}
