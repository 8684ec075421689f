// The provider's drawing: a private ImGui context with the OpenGL 3 back-end on the host's context.
#include <SDL3/SDL_timer.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <cfloat>
#include <cmath>

#include "overlay/kesh_runtime_ui.h"
#include "overlay/psx_menu_provider.h"
#include "overlay/runtime_ui_imgui.h"

namespace kesh_psx {
namespace {

// Created by the first draw with an open menu and dropped by release_gl, both under lock().
ImGuiContext* g_ctx = nullptr;
bool g_gl_ready = false;
uint64_t g_last_ns = 0;
float g_font_scale = 0.0f;

}  // namespace

void draw(int width, int height) {
  std::lock_guard<std::mutex> guard(lock());
  KeshRuntimeUi* ui = model();
  if (!kesh_runtime_ui_is_open(ui) || width <= 0 || height <= 0) return;
  // ImGui has one current context and the host may use its own, so each return after the switch
  // below puts the caller's back.
  ImGuiContext* caller = ImGui::GetCurrentContext();
  if (!g_ctx) {
    g_ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(g_ctx);
    ImGui::GetIO().IniFilename = nullptr;
  }
  ImGui::SetCurrentContext(g_ctx);
  if (!g_gl_ready) {
    // A failed init leaves g_gl_ready false, so the next draw tries again with the same context.
    if (!ImGui_ImplOpenGL3_Init(nullptr)) {
      ImGui::SetCurrentContext(caller);
      return;
    }
    g_gl_ready = true;
  }
  const float s = draw_scale(width, height, display_scale());
  ImGuiIO& io = ImGui::GetIO();
  // Layout is in units, not pixels: 1280 x 960 at s = 2 gives a 640 x 480 display, scaled back up
  // when drawn.
  io.DisplaySize = ImVec2(float(width) / s, float(height) / s);
  io.DisplayFramebufferScale = ImVec2(s, s);
  if (io.Fonts->Fonts.empty() || std::fabs(g_font_scale - s) > 0.001f) {
    // The atlas is rasterized at the framebuffer's density; the back-end uploads the new texture.
    io.Fonts->Clear();
    ImFontConfig cfg;
    cfg.SizePixels = 18.0f;
    cfg.RasterizerDensity = s;
    io.Fonts->AddFontDefault(&cfg);
    g_font_scale = s;
  }
  io.AddMousePosEvent(-FLT_MAX, -FLT_MAX);
  const uint64_t now = SDL_GetTicksNS();
  // ImGui needs a positive step, so the first frame, or a clock that has not moved, counts as 1/60
  // s.
  io.DeltaTime = g_last_ns && now > g_last_ns ? float(double(now - g_last_ns) / 1e9) : 1.0f / 60.0f;
  g_last_ns = now;
  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();
  kesh_runtime_ui_render_imgui(ui);
  ImGui::Render();
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  ImGui::SetCurrentContext(caller);
}

// The OpenGL context must be current here, since the shutdown deletes GL objects.
void release_gl() {
  std::lock_guard<std::mutex> guard(lock());
  if (!g_ctx) return;
  ImGuiContext* caller = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(g_ctx);
  if (g_gl_ready) ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext(g_ctx);
  // A caller that had the private context current gets null, as that context is gone.
  ImGui::SetCurrentContext(caller == g_ctx ? nullptr : caller);
  g_ctx = nullptr;
  g_gl_ready = false;
  g_last_ns = 0;
  g_font_scale = 0.0f;
}

}  // namespace kesh_psx
