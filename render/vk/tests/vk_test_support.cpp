/*
 * Runs the Vulkan renderer tests against one hidden window and device shared by the whole process.
 * Suite set-up is tried once and its outcome kept with a reason, so later suites reuse a success
 * and tests skip after a failure. Before each test the CPU copy of VRAM is zeroed and restaged and
 * the draw state reset; after it, a sync comes before the validation message count is compared
 * with the one saved at the start.
 */
#include "render/vk/tests/vk_test_support.h"

#include <SDL3/SDL.h>

#include <string>

#include "common/psx_env.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/vk/vk_renderer.h"
#include "render/vk/vk_test_hooks.h"
#include "render/vk/vk_window.h"

namespace {
SDL_Window* s_window = nullptr;
int s_state = 0;  // 0 not tried, 1 ready, -1 unavailable
std::string s_reason;
uint32_t s_messages_before = 0;
}  // namespace

bool vk_test_display_present() { return psx_env_present("DISPLAY") || psx_env_present("WAYLAND_DISPLAY"); }

VkTest::VkTest() : vk_(VK_BACKEND) {}

uint16_t* VkTest::vram() { return gpu_get_vram(); }

void VkTest::SetUpTestSuite() {
  if (s_state) return;
  // Marked unavailable before the first step, so each early return below leaves the failed state
  // behind.
  s_state = -1;
  if (!vk_test_display_present()) {
    s_reason = "no display (DISPLAY and WAYLAND_DISPLAY unset)";
    return;
  }
  s_window = vk_open_hidden_window();
  if (!s_window) {
    s_reason = "no window";
    return;
  }
  vk_test_enable_validation(1);
  gr_install_hardware(nullptr, vk_backend_get);
  gr_set_backend(2);
  gpu_init();
  if (!vk_renderer_init_context(s_window)) {
    s_reason = "no Vulkan device";
    return;
  }
  s_state = 1;
}

void VkTest::SetUp() {
  if (s_state != 1) GTEST_SKIP() << s_reason;
  vk_test_present_pass_renew();  // a case that made the present pass fail leaves blits to the next
  // Every test starts from zeroed VRAM, both copies, and the console's default draw state.
  vk_renderer_sync_cpu();
  std::fill(vram(), vram() + 1024 * 512, 0);
  vk_renderer_restage_vram_after_savestate();
  vk_.set_semi_transparency(0, 0);
  vk_.set_mask_bits(0, 0);
  vk_.set_texture_window(0);
  vk_.set_color_modulation(128, 128, 128, 0);
  vk_.set_texture_filter(0);
  vk_.set_draw_area(0, 0, 1023, 511);
  vk_renderer_sync_cpu();
  // Read after the sync, so messages from the reset work above are not charged to this test.
  s_messages_before = vk_test_validation_messages();
}

void VkTest::TearDown() {
  if (s_state != 1) return;
  vk_renderer_sync_cpu();
  EXPECT_EQ(vk_test_validation_messages(), s_messages_before) << "the validation layer reported messages";
}

uint16_t VkTest::at(int x, int y) { return vk_.vram_read(x, y); }
