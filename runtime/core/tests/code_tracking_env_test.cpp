// Code tracking's two switches, read once per process: each case runs in a child forked from a
// parent that never read them.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "testing/child_process.h"

namespace {

// Answers as bits: 1 a page above the kernel is dirty, 2 the shell window is dirty, 4 a page below
// 64 KiB is dirty, 8 native text is allowed in a clean image page, 16 the image's range test passes.
int probe() {
  memory_init("/dev/zero");
  g_overlay_region_floor = 0x800000;
  g_text_image_lo = 0x10000;
  static std::vector<uint8_t> image(0x1000, 0);
  dirty_ram_register_text_image(0x80000, image.data(), uint32_t(image.size()));
  const uint32_t range[2] = {0x80000, 0x100};
  return (dirty_ram_is_dirty(0x80090000u) ? 1 : 0) | (dirty_ram_is_dirty(0x80040000u) ? 2 : 0) |
         (dirty_ram_is_dirty(0x8000F000u) ? 4 : 0) | (dirty_ram_text_native_ok(0x80010) ? 8 : 0) |
         (dirty_ram_text_native_ok_ranges(range, 1) ? 16 : 0);
}

TEST(CodeTrackingSwitches, ForceInterpAndShellWindow) {
  struct Case {
    const char* name;
    const char* value;
    int expect;
  };
  const Case cases[] = {
      {"PSX_FORCE_INTERP", "1", 1 | 2},       {"PSX_FORCE_INTERP", "yes", 1 | 2}, {"PSX_FORCE_INTERP", "0", 8 | 16},
      {"PSX_FORCE_INTERP", "", 8 | 16},       {"PSX_SHELLWIN_INTERP", "1", 2 | 8 | 16},
      {"PSX_SHELLWIN_INTERP", "0", 8 | 16},
  };
  for (const Case& c : cases) {
    TvChildEnv env;
    env.set.push_back({c.name, c.value});
    env.unset = {std::string(c.name) == "PSX_FORCE_INTERP" ? "PSX_SHELLWIN_INTERP" : "PSX_FORCE_INTERP"};
    EXPECT_EQ(tv_run_in_child(env, probe).exit_code, c.expect) << c.name << "=" << c.value;
  }
}

}  // namespace
