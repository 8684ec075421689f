/*
 * Draws the launcher's themed controls by submitting a plain ImGui item for layout and input, then
 * painting over its rectangle through the window draw list. Pieces that only paint, such as marks,
 * dots and captions, reserve their space with a Dummy, because draw-list calls do not move the
 * layout cursor. Setting rows come in two layouts chosen by g_psx_compact_settings, and the width
 * helpers and the label helper read the same flag so that label and control agree. Labels go
 * through tr() just before measuring or drawing, so widths match the translated text. Tab rows
 * settle their column count first and then lay the tabs out in that grid.
 */
#include "launcher/launcher_widgets.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "imgui_internal.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_settings_ops.h"

const LauncherTheme* g_th = nullptr;
bool g_psx_compact_settings = false;

namespace {

// The fallback is built once, on the first call, and lets widgets without a theme argument draw
// while g_th is null. The reference follows g_th, so fetch it again on each draw instead of
// storing it.
const LauncherTheme& theme() {
  static const LauncherTheme fallback = launcher_theme_for_code("PS");
  return g_th ? *g_th : fallback;
}

const char* tr(const char* s) { return launcher_i18n_text(s ? s : ""); }

// label holds the untranslated row label, because row_label_right compares it with its raw
// argument. Rewording a row's label without changing it here silently drops the tooltip.
struct RowTip {
  const char* label;
  const char* tip;
};
const RowTip kRowTips[] = {
    {"Volume", "Adjust output volume without changing game speed."},
    {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
    {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
    {"VSync",
     "Synchronize presentation with the display to reduce tearing. This does not increase game simulation speed."},
    {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
    {"Internal resolution", "Choose the resolution used to draw the game; higher settings require more GPU work."},
    {"Dynamic resolution", "Allow internal resolution to decrease when the GPU cannot keep up."},
    {"Lowest resolution", "Lowest resolution permitted by dynamic resolution."},
    {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
    {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
    {"Language", "Select the launcher interface language. The game's own language may be selected separately."},
};

// Measured from the current cursor position, so call it at the start of a row. With 300 px
// available the column is 144 px; with 500 px, 48% would be 240 and the cap gives 190.
float compact_label_w() { return std::min(0.48f * ImGui::GetContentRegionAvail().x, 190.0f); }

// Text drawn at a position rounded down to whole pixels, so it stays crisp.
ImVec2 centred_text_pos(ImVec2 min, ImVec2 size, ImVec2 text) {
  return ImVec2(std::floor(min.x + (size.x - text.x) * 0.5f), std::floor(min.y + (size.y - text.y) * 0.5f));
}

// Gives CalcTextSize the two-argument shape elide_left takes, since a function pointer cannot
// carry default arguments.
float imgui_measure(const char* b, const char* e) { return ImGui::CalcTextSize(b, e).x; }

}  // namespace

// ---- Rows and measurement

void row_label_right(const char* label, const LauncherTheme& th, float control_width) {
  const char* text = tr(label);
  // The compact layout gives the label a fixed column and ignores control_width. It returns before
  // the tooltip lookup, so compact rows show no tips.
  if (g_psx_compact_settings) {
    const float col = compact_label_w();
    const float x0 = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.text_muted));
    // The wrap position is in window coordinates like x0, so a long label breaks onto further
    // lines and stops space_s short of the control column.
    ImGui::PushTextWrapPos(x0 + col - th.space_s);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    // A nonzero offset places the control at the column edge however long the label is, which
    // keeps the controls of successive rows aligned.
    ImGui::SameLine(x0 + col);
    return;
  }
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.text_muted));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
  // The hover test refers to the last submitted item, so it has to stay directly after the label
  // text. The null check protects strcmp, which tr() does not cover.
  if (label && ImGui::IsItemHovered()) {
    for (const RowTip& t : kRowTips)
      if (std::strcmp(t.label, label) == 0) ImGui::SetTooltip("%s", tr(t.tip));
  }
  ImGui::SameLine(0.0f, 0.0f);
  // Pushes the control against the right edge: with 400 px left after the label and a 150 px
  // control, the cursor moves 250 px. When the label leaves too little room, the gap stays at
  // space_m and the control runs past the edge instead of over the label.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                       std::max(th.space_m, ImGui::GetContentRegionAvail().x - control_width));
}

// Left-packed variant: the control follows the label after space_m, with no alignment between
// rows.
void row_label(const char* label, const LauncherTheme& th) {
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.text_muted));
  ImGui::TextUnformatted(tr(label));
  ImGui::PopStyleColor();
  ImGui::SameLine(0.0f, th.space_m);
}

// Chooses a control's width from its content. Call it before the label is drawn, because it takes
// the whole row's available width and subtracts the label itself.
float settings_fit_w(const char* label, const LauncherTheme& th, bool has_arrow, float content_width) {
  const float avail = ImGui::GetContentRegionAvail().x;
  // Compact rows ignore the content and fill what the label column leaves, up to 230 px.
  if (g_psx_compact_settings) return std::min(avail - compact_label_w(), 230.0f);
  const ImGuiStyle& st = ImGui::GetStyle();
  float w = 2.0f * st.FramePadding.x + content_width + (has_arrow ? ImGui::GetFrameHeight() : 0.0f);
  w = std::max(w, 150.0f);
  const float room = avail - ImGui::CalcTextSize(tr(label)).x - th.space_m;
  // The label wins over the content, but the control keeps at least 150 px. With 500 px available,
  // a 100 px label and a 12 px gap, room is 388, so a 420 px control shrinks to 388; with room of
  // 120 it stays at 150.
  if (w > room) w = room > 150.0f ? room : 150.0f;
  return w;
}

// Callback that keeps a running maximum in the float behind user_width, so the caller must
// initialise that float before the first call.
void settings_measure_label(const char* label, void* user_width) {
  if (!user_width) return;
  float* w = static_cast<float*>(user_width);
  *w = std::max(*w, ImGui::CalcTextSize(tr(label)).x);
}

// Sizes the control for the widest label reported to the callback, not the current one, so its
// width does not jump as the user steps through the values.
float settings_cycle_w(const LauncherModel* model, const char* label, const LauncherTheme& th,
                       void (*step)(LauncherModel*), const char* (*label_fn)(const LauncherModel*)) {
  float widest = 0.0f;
  launcher_model_each_cycle_label(model, step, label_fn, settings_measure_label, &widest);
  return settings_fit_w(label, th, false, widest);
}

void kv_row(const char* key, const char* value, const LauncherTheme& th, bool show_mark, bool ok,
            const LngColor* cross) {
  // Must run inside a table with three columns. The third column is entered even without a mark,
  // so every row has the same cells.
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.text_muted));
  ImGui::TextUnformatted(tr(key));
  ImGui::PopStyleColor();
  ImGui::TableNextColumn();
  // The value is shown as given; only the key is translated.
  ImGui::TextUnformatted(value ? value : "");
  ImGui::TableNextColumn();
  if (show_mark) state_mark(ok, th, cross);
}

// ---- Captions and marks

void eyebrow_tracked(const char* text) {
  const LauncherTheme& th = theme();
  const char* s = tr(text);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float lh = ImGui::GetTextLineHeight();
  const ImU32 col = lng_u32(th.accent_text);
  dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * lh), ImVec2(p.x + 3.0f, p.y + 0.90f * lh), col, 1.5f);
  float x = p.x + 10.0f;
  // ImGui has no letter spacing, so each character is drawn alone and x advances by its width plus
  // 2.2 px. The bytes from c to next form one UTF-8 character; splitting one would draw invalid
  // text.
  for (const char* c = s; *c;) {
    const char* next = c + 1;
    while (*next && (static_cast<unsigned char>(*next) & 0xC0) == 0x80) ++next;  // whole characters
    dl->AddText(ImVec2(x, p.y), col, c, next);
    x += ImGui::CalcTextSize(c, next).x + 2.2f;
    c = next;
  }
  // Reserves the painted width, including the accent bar and the gap after the last character.
  ImGui::Dummy(ImVec2(x - p.x, lh));
  ImGui::Spacing();
}

void state_mark(bool ok, const LauncherTheme& th, const LngColor* cross) {
  const float h = ImGui::GetTextLineHeight();
  const ImVec2 o = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Points are fractions of the line height, so the mark scales with the font: at a 20 px line,
  // the tick's corner (0.40, 0.76) lands 8 px right and 15.2 px down.
  auto pt = [&](float x, float y) { return ImVec2(o.x + x * h, o.y + y * h); };
  if (ok) {
    const ImU32 c = lng_u32(th.ok);
    dl->AddLine(pt(0.16f, 0.5f), pt(0.40f, 0.76f), c, 2.0f);
    dl->AddLine(pt(0.40f, 0.76f), pt(0.84f, 0.24f), c, 2.0f);
  } else {
    // The override colour affects the cross only; a tick uses th.ok whatever the caller passes.
    const ImU32 c = lng_u32(cross ? *cross : th.warn);
    dl->AddLine(pt(0.22f, 0.26f), pt(0.78f, 0.74f), c, 2.0f);
    dl->AddLine(pt(0.22f, 0.74f), pt(0.78f, 0.26f), c, 2.0f);
  }
  ImGui::Dummy(ImVec2(h, h));
}

void draw_dot(bool lit, const LngColor& lit_color, const LngColor& unlit_color) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float lh = ImGui::GetTextLineHeight();
  const ImVec2 c(p.x + 5.0f, p.y + lh * 0.5f);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (lit)
    dl->AddCircleFilled(c, 5.0f, lng_u32(lit_color));
  else
    dl->AddCircle(c, 5.0f, lng_u32(unlit_color), 0, 1.5f);
  // The 10 px cell matches the dot's diameter and the full line height centres it on the text. The
  // SameLine after it leaves the cursor 8 px to the right, ready for the caller's label.
  ImGui::Dummy(ImVec2(10.0f, lh));
  ImGui::SameLine(0.0f, 8.0f);
}

// ---- Buttons

bool segment_button(const char* id, const char* label, ImVec2 size, bool selected, bool enabled,
                    const LauncherTheme& th) {
  // Keeps keyboard and gamepad navigation off the segment. The flag is popped right after the
  // button so that later items stay reachable.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const bool pressed = ImGui::InvisibleButton(id, size);
  ImGui::PopItemFlag();
  // A disabled segment is still submitted, so layout and id do not change; enabled is applied here
  // for the hover look and again in the return value for the press.
  const bool hovered = enabled && ImGui::IsItemHovered();
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Selection outranks hover, so the selected segment does not change colour under the pointer.
  const LngColor& fill = selected ? th.accent : hovered ? th.control_hover : th.control;
  dl->AddRectFilled(a, b, lng_u32(fill), th.radius_s);
  dl->AddRect(a, b, lng_u32(th.border), th.radius_s);
  const char* text = tr(label);
  const ImVec2 ts = ImGui::CalcTextSize(text);
  const LngColor& tc = selected ? th.on_accent : enabled ? th.text : th.text_muted;
  dl->AddText(centred_text_pos(a, size, ts), lng_u32(tc), text);
  return pressed && enabled;
}

bool glyph_button(const char* id, const char* glyph, ImVec2 size) {
  // ImGui draws the id as the button's own caption up to any "##", so an id starting with "##"
  // leaves the face free for the glyph.
  const bool pressed = ImGui::Button(id, size);
  const ImVec2 a = ImGui::GetItemRectMin();
  const ImVec2 ts = ImGui::CalcTextSize(glyph);
  // Centres on the item's real rectangle, because Button accepts a zero or negative size and works
  // out the final one itself.
  ImGui::GetWindowDrawList()->AddText(centred_text_pos(a, ImGui::GetItemRectSize(), ts),
                                      ImGui::GetColorU32(ImGuiCol_Text), glyph);
  return pressed;
}

bool centered_button(const char* id, const char* label, ImVec2 size) {
  const bool pressed = ImGui::Button(id, size);
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  const char* text = tr(label);
  const ImVec2 ts = ImGui::CalcTextSize(text);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Cuts a translation wider than the button at its edges. Passing true intersects with the
  // current clip rectangle, so a partly scrolled-out button does not paint outside its window.
  dl->PushClipRect(a, b, true);
  dl->AddText(centred_text_pos(a, ImGui::GetItemRectSize(), ts), ImGui::GetColorU32(ImGuiCol_Text), text);
  dl->PopClipRect();
  return pressed;
}

bool corner_button(const char* id, bool enabled, int glyph_kind, const LauncherTheme& th) {
  const bool pressed = ImGui::InvisibleButton(id, ImVec2(30.0f, 30.0f));
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, lng_u32(enabled && hovered ? th.control_hover : th.control), th.radius_s);
  dl->AddRect(a, b, lng_u32(th.border), th.radius_s);
  // The disabled test comes first, so a disabled button keeps its faded glyph even while hovered.
  const ImU32 gc = !enabled ? lng_u32(th.text_muted, 0.45f) : hovered ? lng_u32(th.accent) : lng_u32(th.text);
  const ImVec2 c((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
  // Kind 0 draws a downward arrow above an open tray; any other value draws a filled square inside
  // a frame. All offsets are from the centre c of the fixed 30 px button.
  if (glyph_kind == 0) {
    dl->AddLine(ImVec2(c.x, c.y - 8.0f), ImVec2(c.x, c.y + 3.0f), gc, 2.0f);
    dl->AddLine(ImVec2(c.x - 5.0f, c.y - 2.0f), ImVec2(c.x, c.y + 3.5f), gc, 2.0f);
    dl->AddLine(ImVec2(c.x + 5.0f, c.y - 2.0f), ImVec2(c.x, c.y + 3.5f), gc, 2.0f);
    const ImVec2 tray[] = {ImVec2(c.x - 8.0f, c.y + 4.0f), ImVec2(c.x - 8.0f, c.y + 8.0f),
                           ImVec2(c.x + 8.0f, c.y + 8.0f), ImVec2(c.x + 8.0f, c.y + 4.0f)};
    // Without the closed flag the polyline leaves the tray's top side open for the arrow.
    dl->AddPolyline(tray, 4, gc, ImDrawFlags_None, 2.0f);
  } else {
    dl->AddRect(ImVec2(c.x - 8.0f, c.y - 8.0f), ImVec2(c.x + 8.0f, c.y + 8.0f), gc, 3.0f, 0, 2.0f);
    dl->AddRectFilled(ImVec2(c.x - 4.0f, c.y - 4.0f), ImVec2(c.x + 4.0f, c.y + 4.0f), gc, 1.0f);
  }
  return pressed && enabled;
}

bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool play_glyph) {
  const LauncherTheme& th = theme();
  // Must be matched by the EndDisabled near the end, so do not return early between them. The
  // dimming it applies to style alpha does not reach lng_u32 colours, which is why the disabled
  // look is painted separately below.
  if (!enabled) ImGui::BeginDisabled(true);
  const bool pressed = ImGui::InvisibleButton(id, size);
  const bool hovered = enabled && ImGui::IsItemHovered();
  const bool focused = ImGui::IsItemFocused();
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float r = th.radius_s;
  if (enabled) {
    const float g = hovered ? 0.16f : 0.10f;
    // Builds the glow from stacked rectangles, largest and faintest first. With g at 0.10, k = 6
    // extends 12 px at about 0.017 alpha and k = 1 extends 2 px at 0.10; overlapping layers add up
    // towards the button. The glow lies outside the item rectangle, so the layout reserves no
    // space for it.
    for (int k = 6; k >= 1; --k) {
      const float grow = 2.0f * static_cast<float>(k);
      dl->AddRectFilled(ImVec2(a.x - grow, a.y - grow), ImVec2(b.x + grow, b.y + grow),
                        lng_u32(th.accent, static_cast<float>(7 - k) * g / 6.0f), r + grow);
    }
    dl->AddRectFilled(a, b, lng_u32(th.accent_deep), r);
    dl->PushClipRect(a, b, true);
    // The multicolour fill cannot round its corners, so it is inset vertically over the rounded
    // base. Colours run clockwise from the upper left, giving accent at the top and accent_deep at
    // the bottom.
    dl->AddRectFilledMultiColor(ImVec2(a.x, a.y + r * 0.5f), ImVec2(b.x, b.y - r * 0.5f), lng_u32(th.accent),
                                lng_u32(th.accent), lng_u32(th.accent_deep), lng_u32(th.accent_deep));
    dl->PopClipRect();
    // A strip with rounded top corners covers the band above the inset gradient, so the accent
    // colour reaches the top edge.
    dl->AddRectFilled(a, ImVec2(b.x, a.y + r), lng_u32(th.accent), r, ImDrawFlags_RoundCornersTop);
    dl->AddRect(a, b, lng_u32(th.accent, hovered ? 0.9f : 0.5f), r, 0, 1.0f);
  } else {
    dl->AddRectFilled(a, b, lng_u32(th.panel), r);
    dl->PushClipRect(a, b, true);
    dl->AddRectFilledMultiColor(ImVec2(a.x, a.y + r * 0.5f), ImVec2(b.x, b.y - r * 0.5f), lng_u32(th.panel_raised),
                                lng_u32(th.panel_raised), lng_u32(th.panel), lng_u32(th.panel));
    dl->PopClipRect();
    dl->AddRect(a, b, lng_u32(th.border), r, 0, 1.0f);
  }
  // Drawn after the body and 2 px outside it, so the ring stays visible over the glow.
  if (focused)
    dl->AddRect(ImVec2(a.x - 2.0f, a.y - 2.0f), ImVec2(b.x + 2.0f, b.y + 2.0f), lng_u32(th.focus), r + 2.0f, 0,
                th.focus_ring_width);
  const char* text = tr(label);
  const ImVec2 ts = ImGui::CalcTextSize(text);
  // The triangle (11 px) and its gap (10 px) are centred together with the text. For a 200 px
  // button and 79 px of text the group is 100 px wide, so the triangle starts at 50 and the text
  // at 71. This uses size.x, so callers must pass a real width.
  const float glyph_w = play_glyph ? 11.0f + 10.0f : 0.0f;
  const float x = std::floor(a.x + (size.x - (glyph_w + ts.x)) * 0.5f);
  const float mid = (a.y + b.y) * 0.5f;
  const ImU32 tc = enabled ? lng_u32(th.on_accent) : lng_u32(th.text_muted);
  if (play_glyph) {
    const float hh = 0.55f * 11.0f;
    dl->AddTriangleFilled(ImVec2(x, mid - hh), ImVec2(x, mid + hh), ImVec2(x + 11.0f, mid), tc);
  }
  dl->AddText(ImVec2(x + glyph_w, std::floor(mid - ts.y * 0.5f)), tc, text);
  if (!enabled) ImGui::EndDisabled();
  return pressed && enabled;
}

// ---- Images

bool launcher_texture_present(const LauncherTexture& t) { return t.name != 0 && t.width > 0 && t.height > 0; }

namespace {

// Largest size inside the box that keeps the aspect ratio; small images are enlarged. A 200x100
// texture in a 300x300 box has scales 1.5 and 3, so it becomes 300x150. With no image the whole
// box is returned, matching the blank that image_fit reserves, and the divisions by zero are
// avoided.
ImVec2 fitted(const LauncherTexture& t, float max_w, float max_h) {
  if (!launcher_texture_present(t)) return ImVec2(max_w, max_h);
  const float s = std::min(max_w / static_cast<float>(t.width), max_h / static_cast<float>(t.height));
  return ImVec2(static_cast<float>(t.width) * s, static_cast<float>(t.height) * s);
}

ImTextureRef tex_ref(const LauncherTexture& t) { return ImTextureRef(static_cast<ImTextureID>(t.name)); }

}  // namespace

void image_fit(const LauncherTexture& t, float max_w, float max_h) {
  if (!launcher_texture_present(t)) {
    // Holds the full box open, so the layout around a missing image keeps its place.
    ImGui::Dummy(ImVec2(max_w, max_h));
    return;
  }
  ImGui::Image(tex_ref(t), fitted(t, max_w, max_h), ImVec2(0, 0), ImVec2(1, 1));
}

void image_fit_centered(const LauncherTexture& t, float max_w, float max_h, float avail_w) {
  const float w = fitted(t, max_w, max_h).x;
  // Moves the cursor only when there is spare width; an image wider than avail_w stays at the left
  // edge.
  if (avail_w - w > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail_w - w) * 0.5f);
  image_fit(t, max_w, max_h);
}

void hero_boxart_centered(const LauncherTexture& t, float height, float avail_w) {
  const LauncherTheme& th = theme();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 cur = ImGui::GetCursorScreenPos();
  if (launcher_texture_present(t)) {
    // Fits the height first and falls back to the width. A 400x300 texture at height 300 wants 400
    // px; with 200 px available it becomes 200x150.
    float w = height / static_cast<float>(t.height) * static_cast<float>(t.width);
    float h = height;
    if (w > avail_w) {
      w = avail_w;
      h = avail_w / static_cast<float>(t.width) * static_cast<float>(t.height);
    }
    const ImVec2 a(cur.x + std::max(0.0f, (avail_w - w) * 0.5f), cur.y);
    const ImVec2 b(a.x + w, a.y + h);
    dl->AddImageRounded(tex_ref(t), a, b, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4.0f);
    dl->AddRect(a, b, lng_u32(th.border), 4.0f, 0, 1.0f);
    // Reserves the full row width but only the image's real height, so content below moves up when
    // the width was the limit.
    ImGui::Dummy(ImVec2(avail_w, h));
    return;
  }
  // The placeholder card is 0.72 times as wide as it is high, or narrower if space is short; its
  // height does not shrink with it.
  const float cw = std::min(avail_w, 0.72f * height);
  const ImVec2 a(cur.x + std::max(0.0f, (avail_w - cw) * 0.5f), cur.y);
  const ImVec2 b(a.x + cw, a.y + height);
  dl->AddRectFilled(a, b, lng_u32(th.panel_raised), 6.0f);
  dl->AddRect(a, b, lng_u32(th.border), 6.0f);
  // The drawn icon is sized from the card width, so every part below scales with s and bh.
  const float s = 0.52f * cw, bh = 1.04f * s;
  const ImVec2 ba((a.x + b.x - s) * 0.5f, (a.y + b.y - bh) * 0.5f);
  dl->AddRectFilled(ba, ImVec2(ba.x + s, ba.y + bh), lng_u32(th.accent_deep), 0.1f * s);
  // Three tabs, each 0.12 of the icon wide, straddle its top edge. They span 0.20 to 0.80, which
  // keeps them centred.
  for (float off : {0.2f, 0.44f, 0.68f})
    dl->AddRectFilled(ImVec2(ba.x + off * s, ba.y - 0.05f * bh), ImVec2(ba.x + (off + 0.12f) * s, ba.y + 0.1f * bh),
                      lng_u32(th.accent), 0.03f * s);
  dl->AddRectFilled(ImVec2(ba.x + 0.16f * s, ba.y + 0.3f * bh), ImVec2(ba.x + s - 0.16f * s, ba.y + bh - 0.16f * bh),
                    lng_u32(th.panel), 0.04f * s);
  ImGui::Dummy(ImVec2(avail_w, height));
}

// ---- Text

const char* elide_left(const char* text, float max_w, char* out, size_t size,
                       float (*measure)(const char* begin, const char* end)) {
  if (!out || size == 0) return out;
  // Cleared before text is read, so null text yields an empty string. It also means out must not
  // overlap text.
  out[0] = '\0';
  if (!text) return out;
  if (!measure) measure = imgui_measure;
  static const char kEllipsis[] = "\xE2\x80\xA6";
  const size_t n = std::strlen(text);
  std::string pick;
  if (measure(text, text + n) <= max_w) {
    pick.assign(text, n);
  } else {
    pick = kEllipsis;
    std::string cand;
    cand.reserve(n + sizeof kEllipsis);
    // Starts at 1 because the whole text has already failed. Dropping characters from the left
    // makes the first fit the longest tail: at one unit per character and max_w 4, "abcdef" is
    // tried with 5, 4 and then 3 letters after the ellipsis, and "def" is kept. If nothing fits,
    // pick is still the bare ellipsis.
    for (size_t i = 1; i < n; ++i) {
      if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
      cand.assign(kEllipsis);
      cand.append(text + i, n - i);
      if (measure(cand.data(), cand.data() + cand.size()) <= max_w) {
        pick.swap(cand);
        break;
      }
    }
  }
  // Copy what fits, never splitting a character.
  size_t len = std::min(pick.size(), size - 1);
  // pick[len] is the first byte left out; if it continues a character, the cut moves back to that
  // character's start. With size 3, the three-byte ellipsis alone gives len 2, then 1, then 0, so
  // out is empty.
  if (len < pick.size())
    while (len > 0 && (static_cast<unsigned char>(pick[len]) & 0xC0) == 0x80) --len;
  std::memcpy(out, pick.data(), len);
  out[len] = '\0';
  return out;
}

// ---- Containers

bool begin_container(const char* id, ImVec2 size, ImGuiChildFlags child_flags) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  // EndChild is due whatever this returns, since false only means the child is clipped or
  // collapsed.
  return ImGui::BeginChild(id, size, child_flags, ImGuiWindowFlags_None);
}

// ---- Tab rows

KeshPlayerTabsLook dash_tabs_look(const LauncherTheme& th) {
  // Colours are packed into plain values here, so a look built earlier does not follow a later
  // theme change.
  KeshPlayerTabsLook l{};
  l.tab_bg = lng_u32(th.control);
  l.tab_hover = lng_u32(th.control_hover);
  l.tab_active_bg = lng_u32(th.panel);
  l.tab_border = lng_u32(th.border);
  l.label = lng_u32(th.text_muted);
  l.label_active = lng_u32(th.text);
  l.underline = lng_u32(th.accent);
  l.dot_on = lng_u32(th.ok);
  l.dot_off = lng_u32(th.text_muted);
  l.height = 34.0f;
  l.gap = 4.0f;
  l.rounding = th.radius_s;
  return l;
}

int kesh_tab_columns(int n, int max_per_row, float widest, float avail_w, float gap, float* tab_w) {
  int c = std::max(1, std::min(n, max_per_row));
  float w = avail_w;
  if (c > 1) {
    w = (avail_w - static_cast<float>(c - 1) * gap) / static_cast<float>(c);
    // Tries the full column count, then two, then one, with nothing in between. For 4 tabs in 400
    // px with a 4 px gap, w is 97; a widest label of 120 leads to 2 columns of 198, and one of 250
    // to a single 400 px column.
    if (widest > w && c != 2) {
      c = 2;
      w = (avail_w - gap) / 2.0f;
    }
    if (widest > w) {
      c = 1;
      w = avail_w;
    }
  }
  if (tab_w) *tab_w = w;
  return c;
}

int kesh_tab_rows(const char* id, int count, int selected, const char* const* labels, const bool* status,
                  float avail_w, const KeshPlayerTabsLook& look, int max_per_row, int step) {
  if (count <= 0) return 0;
  // Tabs past the eighth are neither drawn nor selectable.
  const int n = std::min(count, 8);
  int sel = std::clamp(selected, 0, n - 1);
  // Wraps in both directions: with 4 tabs, 3 plus 1 gives 0 and 0 minus 1 gives 3. The second
  // addition of n covers steps below -n, where the remainder is negative.
  if (step != 0) sel = ((n + sel + step) % n + n) % n;
  auto label_of = [&](int i) { return labels && labels[i] ? labels[i] : ""; };
  float widest = 0.0f;
  // The extra 32 px is 16 for the dot and its gap plus 8 of margin on either side of the centred
  // content.
  for (int i = 0; i < n; ++i) widest = std::max(widest, ImGui::CalcTextSize(label_of(i)).x + 32.0f);
  float w = avail_w;
  const int c = kesh_tab_columns(n, max_per_row, widest, avail_w, look.gap, &w);
  int result = -1;
  ImGui::PushID(id);
  // Sets the vertical spacing to look.gap, so wrapped rows are as far apart as the columns.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, look.gap));
  for (int i = 0; i < n; ++i) {
    ImGui::PushID(i);
    // The first tab of each row skips SameLine and so starts a new line; with 2 columns those are
    // tabs 0, 2, 4 and 6.
    if (i % c != 0) ImGui::SameLine(0.0f, look.gap);
    // Focuses the next submitted item, so it must come directly before the button. It runs only
    // when paging, so ordinary frames do not steal focus.
    if (step != 0 && i == sel) ImGui::SetKeyboardFocusHere();
    if (ImGui::InvisibleButton("##tab", ImVec2(w, look.height))) result = i;
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The highlight follows sel, not a click made in this frame; the clicked tab lights up once
    // the caller passes the returned index back in.
    if (i == sel) {
      dl->AddRectFilled(a, b, look.tab_active_bg, look.rounding);
      dl->AddRect(a, b, look.tab_border, look.rounding, 0, 1.0f);
      dl->AddRectFilled(ImVec2(a.x + look.rounding, b.y - 3.0f), ImVec2(b.x - look.rounding, b.y), look.underline,
                        1.5f);
    } else {
      dl->AddRectFilled(a, b, hovered ? look.tab_hover : look.tab_bg, look.rounding);
    }
    const char* text = label_of(i);
    const ImVec2 ts = ImGui::CalcTextSize(text);
    const float x0 = a.x + (w - (ts.x + 16.0f)) * 0.5f;
    const float mid = (a.y + b.y) * 0.5f;
    // With a null status array, all tabs show the hollow dot.
    if (status && status[i])
      dl->AddCircleFilled(ImVec2(x0 + 5.0f, mid), 5.0f, look.dot_on);
    else
      dl->AddCircle(ImVec2(x0 + 5.0f, mid), 5.0f, look.dot_off, 0, 1.5f);
    dl->AddText(ImVec2(x0 + 16.0f, mid - ts.y * 0.5f), i == sel ? look.label_active : look.label, text);
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
  return result >= 0 ? result : sel;
}
