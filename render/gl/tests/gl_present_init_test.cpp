// Presentation cases that need the back-end at another internal scale, each in a child of a process
// that never opened a window itself.
#include <gtest/gtest.h>

#include <vector>

#include "render/gl/gl_present_internal.h"
#include "render/gl/tests/gl_test_support.h"
#include "testing/child_process.h"

namespace {

// At internal scale 2 a stride of 8w pixels writes 4 x w x h pixels, rows 8w apart.
TEST(GlPresentScale, DisplayReadBackAtScaleTwo) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display";
  const TvChildResult r = tv_run_in_child({}, [] {
    if (!gl_test_init_in_child(2)) return 3;
    int w = 0, h = 0;
    std::vector<uint32_t> out(8 * 5 * 2 * 3, 0);
    const int n = gl_read_display_argb(10, 20, 5, 3, out.data(), 8 * 5 * 4, (int)out.size(), &w, &h);
    if (n != 4 * 5 * 3 || w != 10 || h != 6) return 4;
    // Alpha is forced on the pixels written; the gap between rows is left alone.
    if (out[0] != 0xFF000000u || out[10] != 0) return 5;
    return 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace
