// The ImGui renderer of the runtime menu: a centred window with title, subtitle, sections and items
// (side by side when wide enough), a footer with hints, the status line and "Resume", plus the toast
// as a separate small window. Drawn inside the caller's ImGui frame and context; mouse clicks and
// hovering change the model, keys and pads reach it through the caller.
#pragma once

struct KeshRuntimeUi;

// Nothing for a null model or without a current ImGui context.
void kesh_runtime_ui_render_imgui(KeshRuntimeUi* ui);

// The layout of one frame as a pure function of the display size and the touch flag.
struct KeshRuntimeUiImguiLayout {
  float scale;                        // s
  float metric[7];                    // theme metrics 0..6, scaled (1..6)
  float window_w, window_h, margin;   // the window actually used
  float two_pane_threshold;
  bool two_panes;
  float section_pane_w;
};
KeshRuntimeUiImguiLayout kesh_runtime_ui_imgui_layout(float display_w, float display_h, bool touch);
// Counts the status line down by dt seconds at 60 frames per second, carrying the fraction.
void kesh_runtime_ui_imgui_tick_status(KeshRuntimeUi* ui, float dt);
