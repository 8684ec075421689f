// The launcher screens' widget kit, drawn over Dear ImGui in the theme's colours: setting rows,
// captions, marks, segment/glyph/corner buttons, the call-to-action button, images, left-elided
// paths, containers and tab rows. Every widget is called inside an ImGui frame and keeps no state of
// its own beyond ImGui's item state; widgets without a theme argument read g_th.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imgui.h"
#include "overlay/launcher_theme.h"

struct LauncherModel;

// The theme of the running launcher window (set by launcher_backend_run; null outside it).
extern const LauncherTheme* g_th;
// The settings page's compact two-column rows.
extern bool g_psx_compact_settings;

inline ImVec4 lng_vec4(const LngColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
inline ImU32 lng_u32(const LngColor& c, float alpha_scale = 1.0f) {
  return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a * alpha_scale));
}
// The one colour that is not a theme field: failed verification.
constexpr LngColor kLngFailureRed{0.945f, 0.322f, 0.322f, 1.0f};

// ---- Rows and measurement
void row_label_right(const char* label, const LauncherTheme& th, float control_width);
void row_label(const char* label, const LauncherTheme& th);
float settings_fit_w(const char* label, const LauncherTheme& th, bool has_arrow, float content_width);
void settings_measure_label(const char* label, void* user_width);
float settings_cycle_w(const LauncherModel* model, const char* label, const LauncherTheme& th,
                       void (*step)(LauncherModel*), const char* (*label_fn)(const LauncherModel*));
void kv_row(const char* key, const char* value, const LauncherTheme& th, bool show_mark, bool ok,
            const LngColor* cross);

// ---- Captions and marks
void eyebrow_tracked(const char* text);
void state_mark(bool ok, const LauncherTheme& th, const LngColor* cross);
void draw_dot(bool lit, const LngColor& lit_color, const LngColor& unlit_color);

// ---- Buttons
bool segment_button(const char* id, const char* label, ImVec2 size, bool selected, bool enabled,
                    const LauncherTheme& th);
bool glyph_button(const char* id, const char* glyph, ImVec2 size);
bool centered_button(const char* id, const char* label, ImVec2 size);
bool corner_button(const char* id, bool enabled, int glyph_kind, const LauncherTheme& th);
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool play_glyph);

// ---- Images (a texture with name 0 or a size of 0 or less is "no image")
bool launcher_texture_present(const LauncherTexture& t);
void image_fit(const LauncherTexture& t, float max_w, float max_h);
void image_fit_centered(const LauncherTexture& t, float max_w, float max_h, float avail_w);
void hero_boxart_centered(const LauncherTexture& t, float height, float avail_w);

// ---- Text
// The text when it fits max_w, else "…" and the longest tail that fits (cut on character
// boundaries), else "…" alone; written into out (always terminated when size > 0) and returned.
// `measure` gives a text's width (null: ImGui's current font).
const char* elide_left(const char* text, float max_w, char* out, size_t size,
                       float (*measure)(const char* begin, const char* end) = nullptr);

// ---- Containers: a transparent child; the caller ends the child and pops one style colour.
bool begin_container(const char* id, ImVec2 size, ImGuiChildFlags child_flags);

// ---- Tab rows
struct KeshPlayerTabsLook {
  uint32_t tab_bg, tab_hover, tab_active_bg, tab_border, label, label_active, underline, dot_on, dot_off;
  float height, gap, rounding;
};
KeshPlayerTabsLook dash_tabs_look(const LauncherTheme& th);
// Up to eight equal tabs in as many rows as needed; returns the clicked tab, else the (stepped)
// selection. step -1/+1 pages with wrap-around and focuses the new tab.
int kesh_tab_rows(const char* id, int count, int selected, const char* const* labels, const bool* status,
                  float avail_w, const KeshPlayerTabsLook& look, int max_per_row, int step);
// The column count kesh_tab_rows uses for n tabs of the given widest label (+32) in avail_w.
int kesh_tab_columns(int n, int max_per_row, float widest, float avail_w, float gap, float* tab_w);
