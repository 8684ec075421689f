// A headless ImGui context for launcher screen tests: no renderer, the PS palette, and the item
// probe on, so widgets are found by label and pressed with ImGui mouse input.
#pragma once

#include <string>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher/launcher_assets.h"
#include "launcher/launcher_item_probe.h"
#include "launcher/launcher_widgets.h"

inline const LauncherTheme kPs = launcher_theme_for_code("PS");

// A headless ImGui context for one test.
class Headless {
 public:
  Headless() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    apply_scale(1.0f, kPs, LauncherFontPaths{});
    g_th = &kPs;
    launcher_probe_enable(true);
  }
  ~Headless() {
    g_th = nullptr;
    ImGui::DestroyContext();
  }
  // One frame with body() inside a window of the given width; with `wrap` off the body draws its own
  // windows (the whole launcher frame).
  bool wrap = true;
  template <typename F>
  void frame(F body, float width = 1280.0f) {
    launcher_probe_clear();
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    if (wrap) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(width, 800));
      ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration);
    }
    body();
    if (wrap) ImGui::End();
    ImGui::Render();
  }
  // The texts one frame of body() renders, as ImGui's log writes them (one line per line drawn).
  template <typename F>
  std::string frame_text(F body, float width = 1280.0f) {
    std::string text;
    frame(
        [&] {
          ImGui::LogToBuffer();
          body();
          text = ImGui::GetCurrentContext()->LogBuffer.c_str();
          ImGui::LogFinish();
        },
        width);
    return text;
  }
  template <typename F>
  void click(const char* label, F body) {
    const LauncherProbeItem* it = launcher_probe_find(label);
    ASSERT_NE(it, nullptr) << label;
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent((it->x0 + it->x1) * 0.5f, (it->y0 + it->y1) * 0.5f);
    frame(body);
    io.AddMouseButtonEvent(0, true);
    frame(body);
    io.AddMouseButtonEvent(0, false);
    frame(body);
  }
};
