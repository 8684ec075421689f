// The drift program at internal scale 4 through psxrun: without geometry correction the bands' left
// edge moves four high-resolution columns every fourth band; with it, every band is drawn at its own
// column, a quarter pixel right of the last.
#include <gtest/gtest.h>
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <string>
#include <vector>

#include "common/psx_env.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"

namespace {

// The first lit column of each band's middle row, in high-resolution pixels.
std::vector<int> left_edges(const std::string& renderer, int correction) {
  TvTempDir dir;
  const std::string png = (dir.path() / "drift.png").string();
  const TvCommandResult r = tv_run_command("LIBGL_ALWAYS_SOFTWARE=1 PSX_GEOMETRY_CORRECTION=" + std::to_string(correction) +
                                           " " + PSXRUN_BIN +
                                           " --renderer " + renderer + " --scale 4 --stop-at-break --max-insns 60000000" +
                                           " --expect-exit 0xD21F7 --hires-png " + png + " " + DRIFT_EXE);
  EXPECT_EQ(r.status, 0) << r.out;
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(png.c_str(), &w, &h, &n, 3);
  std::vector<int> edges;
  if (!px) return edges;
  for (int band = 0; band < 24; ++band) {
    const int y = 4 * (16 + 8 * band + 4);
    int x = 0;
    while (x < w && px[3 * (y * w + x) + 1] < 0x80) ++x;  // the quad is green-blue
    edges.push_back(x);
  }
  stbi_image_free(px);
  return edges;
}

void check(const std::string& renderer) {
  const std::vector<int> off = left_edges(renderer, 0), on = left_edges(renderer, 1);
  ASSERT_EQ(off.size(), 24u);
  ASSERT_EQ(on.size(), 24u);
  for (int band = 0; band < 24; ++band) {
    EXPECT_EQ(off[size_t(band)], 160 + 4 * (band / 4)) << renderer << " " << band;
    EXPECT_EQ(on[size_t(band)], 160 + band) << renderer << " " << band;
  }
}

TEST(PsxrunDrift, EdgesFollowTheQuarterPixels) {
  check("software");
  if (!psx_env_get("DISPLAY")) GTEST_SKIP() << "OpenGL needs a display";
  check("opengl");
}

}  // namespace
