// The render-thread tests' fixture: the OpenGL back-end selected, and every switch a test may turn
// (render pass, 24-bit display, authorities, blending, OpenXR, measuring) back off afterwards.
#pragma once
#include <nlohmann/json.hpp>

#include <string>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/render_thread.h"
#include "render/gl/tests/fakes/openxr_fake.h"
#include "render/gl/tests/gl_test_support.h"
#include "runtime/core/psx_cycles.h"

class GlRenderThreadTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (!IsSkipped()) gr_set_backend(1);
  }
  void TearDown() override {
    gl_renderer_render_thread_stop();
    g_psx_render_pass_active = 0;
    gpu_write_gp1(0x08000000);
    gl_renderer_set_cpu_auth_dual(0);
    gl_renderer_set_hd_texture_mode(0);
    gl_renderer_set_interpolation(0, 0, 60, 0, 60);
    g_fake_openxr_session = 0;
    gl_renderer_render_thread_measure(0);
    gr_set_backend(0);
  }
  static RtStats stats() {
    RtStats s;
    rt_get_stats(&s);
    return s;
  }
  static nlohmann::json status() {
    char buf[8192];
    const int n = gl_renderer_render_thread_json(buf, sizeof buf);
    return nlohmann::json::parse("{" + std::string(buf, (size_t)n) + "}");
  }
  const GpuBackend* table() const { return gr_active_table(); }
  uint16_t word(int x, int y) const { return vram_[(size_t)y * 1024 + x]; }
};
