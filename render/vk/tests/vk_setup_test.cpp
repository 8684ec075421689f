// Set-up stops at its first failing step with that step's line, returns 0, makes no later step's
// calls and leaves every entry point inert; without any Vulkan driver the tools refuse with the
// loader's line.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "render/vk/tests/vk_test_support.h"
#include "render/vk/vk_renderer.h"
#include "render/vk/vk_test_hooks.h"
#include "render/vk/vk_window.h"
#include "testing/child_process.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"

namespace {

// Makes set-up fail at one chosen step per case and checks what it prints and what state it
// leaves. Each row of the table runs in a child process, where a hook upsets just the row's entry
// point, set-up is tried, and a few entry points are then called on the renderer that is down. The
// child reports through its exit code, and the parent compares the back-end's printed lines with
// the row. A last case runs the trace tool with no driver to be found.
struct Step {
  const char* name;  // the entry point or SDL step the hook acts on
  // A hidden entry point is reported by name as missing, while a failing one gives the line of the
  // step that called it.
  int mode;
  const char* line;      // the one failure line
  bool device_line;      // the device was chosen before the failure
};

// The rows up to the queue family check come before a device is chosen, and those from
// vkCreateDevice on come after it. The names also become test names, so they must be unique and
// made of letters, digits or underscores.
const Step kSteps[] = {
    {"SDL_Vulkan_LoadLibrary", kVkResolveFail, "SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)", false},
    {"SDL_Vulkan_GetVkGetInstanceProcAddr", kVkResolveFail, "no vkGetInstanceProcAddr from SDL", false},
    {"vkEnumerateInstanceLayerProperties", kVkResolveHide, "missing vkEnumerateInstanceLayerProperties", false},
    {"SDL_Vulkan_GetInstanceExtensions", kVkResolveFail, "SDL_Vulkan_GetInstanceExtensions failed", false},
    {"vkCreateInstance", kVkResolveFail, "vkCreateInstance failed", false},
    {"vkGetDeviceProcAddr", kVkResolveHide, "missing vkGetDeviceProcAddr", false},
    {"SDL_Vulkan_CreateSurface", kVkResolveFail, "SDL_Vulkan_CreateSurface failed", false},
    {"vkEnumeratePhysicalDevices", kVkResolveFail, "no Vulkan physical devices", false},
    {"vkGetPhysicalDeviceSurfaceSupportKHR", kVkResolveFail, "no graphics+present queue family", false},
    {"vkCreateDevice", kVkResolveFail, "vkCreateDevice failed", true},
    {"vkCmdClearAttachments", kVkResolveHide, "missing vkCmdClearAttachments", true},
    {"vkCreateCommandPool", kVkResolveFail, "vkCreateCommandPool failed", true},
    {"vkCreateSwapchainKHR", kVkResolveFail, "vkCreateSwapchainKHR failed", true},
    {"vkAllocateCommandBuffers", kVkResolveFail, "vkAllocateCommandBuffers failed", true},
    {"vkCreateFence", kVkResolveFail, "sync object creation failed", true},
    {"vkCreateImage", kVkResolveFail, "vram image create failed", true},
    {"vkAllocateMemory", kVkResolveFail, "vram memory alloc failed", true},
    {"vkCreateImageView", kVkResolveFail, "vram image view failed", true},
    {"vkCreateRenderPass", kVkResolveFail, "render pass failed", true},
    {"vkCreateFramebuffer", kVkResolveFail, "framebuffer failed", true},
    {"vkCreateSampler", kVkResolveFail, "sampler failed", true},
    {"vkCreateDescriptorSetLayout", kVkResolveFail, "dsl tex", true},
    {"vkCreateDescriptorPool", kVkResolveFail, "desc pool", true},
    {"vkCreatePipelineLayout", kVkResolveFail, "pl geo", true},
    {"vkCreateShaderModule", kVkResolveFail, "shader module failed", true},
    {"vkCreateComputePipelines", kVkResolveFail, "pack pipeline failed", true},
    {"vkCreateBuffer", kVkResolveFail, "vertex buffer failed", true},
};

// The hook receives nothing but a name, so the row reaches it through this pointer, which must be
// set before the child starts.
const Step* s_step = nullptr;

// Every other name resolves normally, so the steps before the chosen one really run.
int step_hook(const char* name) { return std::strcmp(name, s_step->name) == 0 ? s_step->mode : kVkResolveNormal; }

// Keeps the back-end's own lines without their 19-character prefix; other output, such as the
// window system's, is left out of the comparison.
std::vector<std::string> vulkan_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("tessivane: vulkan: ", 0) == 0) lines.push_back(l.substr(19));
  return lines;
}

// The window system wants a private runtime folder; the environment's may be missing or another
// user's, so the children get their own (mkdtemp makes it 0700).
const std::string& runtime_dir() {
  // Being static, the folder is made once and shared by the children of all rows.
  static const std::string dir = tv_temp_dir("tv_vk_runtime");
  return dir;
}

class VkSetupFailure : public ::testing::TestWithParam<int> {};

TEST_P(VkSetupFailure, StopsWithItsLine) {
  if (!vk_test_display_present()) GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY unset)";
  s_step = &kSteps[GetParam()];
  const TvChildResult r = tv_run_in_child({{{"XDG_RUNTIME_DIR", runtime_dir()}}, {}}, [] {
    static std::vector<uint16_t> vram(1024 * 512);
    // A parent that opened a window would share its display connection with this child.
    if (SDL_WasInit(SDL_INIT_VIDEO)) return 13;
    SDL_Window* w = vk_open_hidden_window();
    if (!w) return 10;
    VK_BACKEND.init(vram.data());
    vk_test_enable_validation(1);
    // The hook has to be in place before set-up starts, because set-up is where the entry points
    // are looked up.
    vk_test_set_resolve_hook(step_hook);
    const int ok = vk_renderer_init_context(w);
    // Down: every entry point does nothing.
    vk_renderer_present_blank();
    // A crash in one of these calls fails the case through the child's exit, and a further line
    // printed by them fails the comparison of lines.
    vk_renderer_sync_cpu();
    VK_BACKEND.fill_rect(0, 0, 8, 8, 0x7FFF);
    vk_renderer_shutdown();
    // 10 means no window, 11 that set-up claimed success, 12 that it failed but left the renderer
    // ready, and 13 above that video was already running.
    return ok ? 11 : vk_test_ready() ? 12 : 0;
  });
  ASSERT_TRUE(r.exited) << r.out << r.err;
  const std::vector<std::string> lines = vulkan_lines(r.out);
  // On a machine without a driver other rows stop at the loader too, so they are skipped. The
  // loader's own row expects this line and still runs.
  if (!lines.empty() && lines[0] == std::string("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)") &&
      std::strcmp(s_step->name, "SDL_Vulkan_LoadLibrary") != 0)
    GTEST_SKIP() << "no Vulkan driver";
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> expected;
  if (s_step->device_line) {
    ASSERT_FALSE(lines.empty()) << r.out;
    EXPECT_EQ(lines[0].rfind("device = ", 0), 0u) << r.out;
    // The device's name differs between machines, so only the prefix is checked and the line
    // itself is taken as expected.
    expected.push_back(lines[0]);
  }
  expected.push_back(s_step->line);
  // Comparing the whole list also catches a second failure line, which would mean set-up went on
  // after the failing step.
  EXPECT_EQ(lines, expected) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Steps, VkSetupFailure, ::testing::Range(0, (int)(sizeof kSteps / sizeof kSteps[0])),
                         [](const auto& info) { return std::string(kSteps[info.param].name); });

TEST(VkSetup, NoDriverRefusesWithTheLoaderLine) {
  if (!vk_test_display_present()) GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY unset)";
  const TvCommandResult r = tv_run_command(std::string("VK_ICD_FILENAMES=/nonexistent ") + TV_GPU_TRACE + " " + TV_VK_TRACE +
                                           " --renderer vulkan");
  // The status is in the form wait returns, with the exit code in the second byte: 1 << 8 is exit
  // code 1.
  EXPECT_EQ(r.status, 1 << 8) << r.out;
  EXPECT_NE(r.out.find("tessivane: vulkan: SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("gpu_trace: the Vulkan renderer is not available"), std::string::npos) << r.out;
}

}  // namespace
