// The Vulkan back-end's pure decisions: which device and queue family, how many instance extensions,
// where each overlay goes; and the frame records' JSON before any frame.
#include <gtest/gtest.h>

#include <string>

#include "render/vk/vk_test_hooks.h"

namespace {

// Feeds made-up numbers to the back-end's decision helpers, which need no device or window. Each
// table row gives the input and the answer expected, and this helper builds the device candidates
// from (graphics, present) flag pairs, one pair per queue family. The last case reads the frame
// records and relies on nothing in the process having presented a frame before it.
VkDeviceCandidate device(int discrete, std::initializer_list<std::pair<int, int>> families) {
  VkDeviceCandidate d{};
  d.discrete = discrete;
  for (auto [g, p] : families) {
    d.graphics[d.families] = (uint8_t)g;
    // The count moves on only here, after both flags of the family are stored under the same
    // index.
    d.present[d.families++] = (uint8_t)p;
  }
  return d;
}

TEST(VkDeviceChoice, DiscreteFirstThenEnumerationOrder) {
  struct Case {
    const char* what;
    std::vector<VkDeviceCandidate> devices;
    int device;
    uint32_t family;
  };
  const Case cases[] = {
      {"integrated first, discrete second: the discrete one", {device(0, {{1, 1}}), device(1, {{0, 1}, {1, 1}})}, 1, 1},
      {"two discrete: the first", {device(1, {{1, 1}}), device(1, {{1, 1}})}, 0, 0},
      {"a single integrated device", {device(0, {{1, 1}})}, 0, 0},
      {"graphics that cannot present and presenting without graphics: skipped",
       {device(1, {{1, 0}, {0, 1}}), device(0, {{1, 1}})}, 1, 0},
      {"the first family that does both", {device(0, {{0, 1}, {1, 1}, {1, 1}})}, 0, 1},
      {"nothing usable", {device(1, {{1, 0}})}, -1, 0},
  };
  for (const Case& c : cases) {
    uint32_t family = 0;
    EXPECT_EQ(vk_choose_device(c.devices.data(), (int)c.devices.size(), &family), c.device) << c.what;
    // The family is compared only when a device was chosen; a refusal promises nothing about it.
    if (c.device >= 0) {
      EXPECT_EQ(family, c.family) << c.what;
    }
  }
}

TEST(VkDeviceChoice, InstanceExtensionsCutAtSixteen) {
  EXPECT_EQ(vk_instance_extension_cut(20), 16u);
  EXPECT_EQ(vk_instance_extension_cut(16), 16u);
  EXPECT_EQ(vk_instance_extension_cut(2), 2u);
}

TEST(VkOverlayPlacement, Table) {
  struct Case {
    int kind, W, H, w, h;
    float slide;
    int x, y;
  };
  // Worked from the rows: the Rec box sits 8 from the right, 1280 - 40 - 8 = 1232, and is held at
  // 8 when the image is too narrow. Volume is centred on one axis, (960 - 30) / 2 = 465. Rewind
  // rises from the bottom by slide times its height: 960 - 0.5 x 100 = 910.
  const Case cases[] = {
      {kVkOverlayOsd, 1280, 960, 300, 40, 0, 8, 8},
      {kVkOverlayRec, 1280, 960, 40, 20, 0, 1232, 8},
      {kVkOverlayRec, 40, 960, 40, 20, 0, 8, 8},
      {kVkOverlayVolume, 1280, 960, 1280, 30, 0, 8, 465},
      {kVkOverlayVolume, 1280, 960, 200, 960, 0, 1072, 8},
      {kVkOverlayMenu, 1280, 960, 640, 480, 0, 320, 240},
      {kVkOverlayMenu, 600, 400, 640, 480, 0, 0, 0},
      {kVkOverlayRewind, 1280, 960, 1000, 100, 1.0f, 140, 860},
      {kVkOverlayRewind, 1280, 960, 1000, 100, 0.5f, 140, 910},
      {kVkOverlayRewind, 1280, 60, 1000, 100, 1.0f, 140, -40},  // taller than the image: clipped at the top
  };
  for (const Case& c : cases) {
    int x = -1, y = -1;
    vk_overlay_place(c.kind, c.W, c.H, c.w, c.h, c.slide, &x, &y);
    EXPECT_EQ(x, c.x) << "kind " << c.kind << " " << c.w << "x" << c.h << " in " << c.W << "x" << c.H;
    EXPECT_EQ(y, c.y) << "kind " << c.kind << " " << c.w << "x" << c.h << " in " << c.W << "x" << c.H;
  }
}

TEST(VkPerf, EmptyBeforeAnyFrame) {
  char buf[64];
  EXPECT_EQ(vk_perf_json(buf, sizeof buf, 60), 2);
  EXPECT_STREQ(buf, "[]");
  // One byte cannot hold the two brackets and the terminator, so the result is 0.
  EXPECT_EQ(vk_perf_json(buf, 1, 60), 0);
}

}  // namespace
