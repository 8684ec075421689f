// The ImGui renderer of the runtime menu. Colours come from the same theme table as the software
// renderer; metrics 1-6 scale with the display.
#include "overlay/runtime_ui_imgui.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>

#include "overlay/kesh_runtime_ui.h"
#include "overlay/launcher_theme.h"

namespace {

// Draws one frame of the runtime menu straight from the model. kesh_runtime_ui_render_imgui picks
// the theme, asks for the layout, opens the window and hands the section list to draw_sections and
// the settings page to draw_items. Clicks and hovering write back to the model while the frame is
// still being drawn, so model state read before a widget may be out of date after it. The status
// countdown runs only while the menu window is drawn, whereas the toast is drawn last and also
// appears with the menu closed.
ImVec4 col(const LngColor& c, float alpha_scale = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }
ImU32 col32(const LngColor& c, float alpha_scale = 1.0f) { return ImGui::GetColorU32(col(c, alpha_scale)); }

// The array order gives the metric indexes used below their meaning: 1 to 3 are spacings, 4 and 5
// corner radii, 6 the row height. Reordering it changes the layout without any compile error. An
// index outside 0..10 gives 0.
float theme_metric(const LauncherTheme& t, int i) {
  const float m[11] = {t.space_xs, t.space_s,    t.space_m,    t.space_l,    t.radius_s,        t.radius_l,
                       t.row_height, t.font_px, t.aux_size_a, t.aux_size_b, t.focus_ring_width};
  return i >= 0 && i < 11 ? m[i] : 0.0f;
}

// Scrolls the selected row to the centre once per change of selection.
void scroll_once(const char* key, int id) {
  ImGuiStorage* st = ImGui::GetStateStorage();
  const ImGuiID k = ImGui::GetID(key);
  if (st->GetInt(k, -1) != id) {
    // Acts on the item submitted last, so callers have to call this after the row's Selectable and
    // before the next item.
    ImGui::SetScrollHereY(0.5f);
    st->SetInt(k, id);
  }
}

// With enter_on_click false the list stands beside the items pane, and a click only switches the
// page shown there. With it true the list fills the window, and a click has to open the section
// even if it is already the current one.
void draw_sections(KeshRuntimeUi* ui, const KeshRuntimeUiImguiLayout& L, bool enter_on_click) {
  for (size_t i = 0; i < ui->section_count; ++i) {
    ImGui::PushID(int(i));
    const bool selected = i == ui->current_section;
    if (ImGui::Selectable(ui->section_names[i], selected, 0, ImVec2(0, L.metric[6]))) {
      const int focus = ui->focus;
      if (i != ui->current_section || enter_on_click) {
        kesh_runtime_ui_enter_section(ui, i);
        // Entering a section may move the focus; beside the items pane it is put back, so that
        // browsing sections leaves it where it was.
        if (!enter_on_click) ui->focus = focus;
      }
    } else if (ImGui::IsItemHovered() && !selected) {
      ui->current_section = i;
    }
    if (selected) scroll_once("##visible-selection", int(i));
    ImGui::PopID();
  }
}

// Formats what the row shows at its right edge. A value that can't be read still gives a text:
// "(not set)" for text items, "Off" for toggles because v stays 0, "Unavailable" for choices and
// "?" for the rest.
void value_text(KeshRuntimeUi* ui, const KeshRuntimeUiItem* item, char* out, size_t size) {
  int v = 0;
  switch (item->kind) {
    case KESH_RUI_ACTION: std::snprintf(out, size, "OPEN"); return;
    case KESH_RUI_TEXT:
      if (!kesh_runtime_ui_current_text(ui, item, out, size) || !out[0]) std::snprintf(out, size, "(not set)");
      return;
    case KESH_RUI_TOGGLE:
      std::snprintf(out, size, "%s", kesh_runtime_ui_current_value(ui, item, &v) && v ? "On" : "Off");
      return;
    case KESH_RUI_CHOICE: {
      char tmp[96];
      kesh_runtime_ui_item_value(ui, item, tmp, sizeof tmp);
      std::snprintf(out, size, "%s", std::strcmp(tmp, "?") == 0 ? "Unavailable" : tmp);
      return;
    }
    default:
      if (!kesh_runtime_ui_current_value(ui, item, &v)) {
        std::snprintf(out, size, "?");
      } else if (item->id && std::strcmp(item->id, "input.gyro_sensitivity") == 0) {
        // This one setting is held in hundredths: a value of 150 is shown as "1.50x".
        std::snprintf(out, size, "%.2fx", v / 100.0);
      } else {
        std::snprintf(out, size, "%d", v);
      }
  }
}

// Draws the rows of the current page. A row without an item is a folder and needs only its name; a
// setting is one wide Selectable with its label, value and help painted over it, and for ranges
// and text edits real widgets placed on top.
void draw_items(KeshRuntimeUi* ui, const LauncherTheme& t, const KeshRuntimeUiImguiLayout& L, bool touch) {
  const size_t n = kesh_runtime_ui_page_entry_count(ui);
  const float s = L.scale;
  for (size_t r = 0; r < n; ++r) {
    char name[96];
    const KeshRuntimeUiItem* item = kesh_runtime_ui_page_entry(ui, r, name, sizeof name);
    ImGui::PushID(int(r));
    const bool selected = ui->focus && ui->selected_row == r;
    if (!item) {
      char label[128];
      std::snprintf(label, sizeof label, "%s  >", name);
      bool entered = false;
      if (ImGui::Selectable(label, selected, 0, ImVec2(0, L.metric[6]))) {
        ui->selected_row = r;
        ui->focus = 1;
        entered = kesh_runtime_ui_enter_folder(ui, r) != 0;
      } else if (ImGui::IsItemHovered()) {
        ui->selected_row = r;
      }
      ImGui::PopID();
      // The count n and the remaining rows belong to the page just left, so the loop ends here.
      // PopID has already run, which keeps ImGui's ID stack balanced.
      if (entered) return;
      continue;
    }
    char value[128];
    // Formatted before the click is handled, so a changed value appears in the next frame.
    value_text(ui, item, value, sizeof value);
    const float row_w = ImGui::GetContentRegionAvail().x;
    float h = L.metric[6];
    if (item->help && item->help[0]) {
      const float wrap = row_w - 2 * L.metric[2];
      const float help_h = ImGui::CalcTextSize(item->help, nullptr, false, wrap).y;
      // The base height already has room for one line of help, so only the further lines are
      // added: with 13 pixel text, help wrapped to three lines measures 39 and adds 26.
      h = L.metric[6] + L.metric[1] + std::max(0.0f, help_h - ImGui::GetTextLineHeight());
    }
    const bool enabled = kesh_runtime_ui_item_enabled(ui, item) != 0;
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // A disabled row can't be clicked and doesn't count as hovered, so the mouse never selects it.
    ImGui::BeginDisabled(!enabled);
    // The buttons and the edit box are submitted later inside the same rectangle; without the
    // overlap flag the row itself would take their clicks.
    const ImGuiSelectableFlags flags =
        item->kind == KESH_RUI_RANGE || item->kind == KESH_RUI_TEXT ? ImGuiSelectableFlags_AllowOverlap : 0;
    if (ImGui::Selectable("##setting", selected, flags, ImVec2(0, h))) {
      ui->selected_row = r;
      ui->focus = 1;
      // Clicking a range row only selects it, since its value moves through the two buttons. For
      // other kinds a click counts as one step forward.
      if (item->kind != KESH_RUI_RANGE) kesh_runtime_ui_adjust_current(ui, 1, 1, 0);
    } else if (ImGui::IsItemHovered()) {
      ui->selected_row = r;
    }
    if (selected) scroll_once("##visible-selection-item", int(r));
    ImGui::EndDisabled();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float right = pos.x + row_w - L.metric[2];
    const float button_w = touch ? std::max(0.9f * h, 76.0f) : 38 * s;
    const float gap = touch ? 12.0f : 6 * s;
    const bool ranges = item->kind == KESH_RUI_RANGE && enabled;
    // Space kept free at the right so that the value ends before the buttons. On touch the buttons
    // are at least 76 wide, so this is at least 2 * 76 + 12 = 164 plus the small spacing.
    const float area = ranges ? 2 * button_w + gap + L.metric[1] : 0.0f;
    // Painted after EndDisabled, so ImGui's fading of disabled items doesn't apply here and the
    // muted colour has to be chosen by hand.
    dl->AddText(ImVec2(pos.x + L.metric[2], pos.y + L.metric[1]),
                enabled ? col32(t.text) : col32(t.text_muted, 0.65f), item->label ? item->label : "");
    const bool editing = ui->text_active && selected && item->kind == KESH_RUI_TEXT;
    if (!editing) {
      const float vw = ImGui::CalcTextSize(value).x;
      dl->AddText(ImVec2(right - area - vw, pos.y + L.metric[1]),
                  selected && enabled ? col32(t.accent_text) : col32(t.text_muted), value);
    }
    if (item->help && item->help[0]) {
      const float wrap = row_w - 2 * L.metric[2];
      // A null font and size 0 mean the current font at its current size, which keeps this text in
      // step with the wrapped height measured above.
      dl->AddText(nullptr, 0.0f, ImVec2(pos.x + L.metric[2], pos.y + L.metric[1] + ImGui::GetTextLineHeight() + 2 * s),
                  col32(t.text_muted), item->help, nullptr, wrap);
    }
    const float bh = touch ? std::max(0.72f * h, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
    if (ranges) {
      // Remembers where the next row starts, because the buttons are placed by moving the cursor
      // back up into this row.
      const ImVec2 after = ImGui::GetCursorScreenPos();
      ImGui::SetCursorScreenPos(ImVec2(right - 2 * button_w - gap, pos.y + (h - bh) / 2));
      if (ImGui::Button("-", ImVec2(button_w, bh))) {
        // kesh_runtime_ui_adjust_current takes no row and works on the selection, so the row must
        // be selected first or another setting would change.
        ui->selected_row = r, ui->focus = 1;
        kesh_runtime_ui_adjust_current(ui, -1, 1, 0);
      }
      ImGui::SameLine(0, gap);
      if (ImGui::Button("+", ImVec2(button_w, bh))) {
        ui->selected_row = r, ui->focus = 1;
        kesh_runtime_ui_adjust_current(ui, 1, 1, 0);
      }
      // Back below the row through an empty item: ImGui grows a window through items, not a moved cursor.
      ImGui::SetCursorScreenPos(ImVec2(after.x, after.y - ImGui::GetStyle().ItemSpacing.y));
      // Even an empty item moves the cursor down by one ItemSpacing.y. That amount was subtracted
      // above, so the next row starts exactly at after.y.
      ImGui::Dummy(ImVec2(0, 0));
    }
    if (editing) {
      const float w = touch ? std::clamp(0.42f * row_w, 240.0f, 520.0f) : 200 * s;
      const ImVec2 after = ImGui::GetCursorScreenPos();
      ImGui::SetCursorScreenPos(ImVec2(right - w, pos.y + (h - bh) / 2));
      ImGui::SetNextItemWidth(w);
      // Gives the focus to the next item, the edit box, so typing works at once. Once the box is
      // active this is skipped, otherwise it would ask for focus again in each frame.
      if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
      if (ImGui::InputText("##edit", ui->text_buf, sizeof ui->text_buf,
                           ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll)) {
        // Only Enter commits. Enter can also deactivate the box, so it has to be tested before the
        // branch below, which ends the edit on Escape or loss of focus and drops the typed text.
        kesh_runtime_ui_commit_text(ui, item, ui->text_buf);
        ui->text_active = 0;
      } else if (ImGui::IsKeyPressed(ImGuiKey_Escape) || ImGui::IsItemDeactivated()) {
        ui->text_active = 0;
      }
      // Back below the row through an empty item: ImGui grows a window through items, not a moved cursor.
      ImGui::SetCursorScreenPos(ImVec2(after.x, after.y - ImGui::GetStyle().ItemSpacing.y));
      ImGui::Dummy(ImVec2(0, 0));
    }
    ImGui::PopID();
  }
}

// The toast sits centred at the top edge and sizes itself to its text. Its flags keep it from
// taking mouse input, navigation or focus away from the menu or whatever else is on screen.
void draw_toast(KeshRuntimeUi* ui, const LauncherTheme& t, const float* metric) {
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, metric[3]), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, col(t.panel, 0.92f * ui->menu_opacity));
  ImGui::PushStyleColor(ImGuiCol_Border, col(t.accent_text, 0.85f));
  ImGui::PushStyleColor(ImGuiCol_Text, col(t.text));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, metric[5]);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(metric[3], metric[2]));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs |
                                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                 ImGuiWindowFlags_AlwaysAutoResize;
  if (ImGui::Begin("##kesh-runtime-ui-toast", nullptr, flags)) {
    if (ui->toast_title[0]) ImGui::TextColored(col(t.accent_text), "%s", ui->toast_title);
    if (ui->toast_title[0] && ui->toast_text[0]) ImGui::Separator();
    if (ui->toast_text[0]) ImGui::TextUnformatted(ui->toast_text);
  }
  ImGui::End();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(3);
}

}  // namespace

// Metrics are looked up with a null theme name, so the model's theme has no part in the layout.
// The window is the preferred size cut to the display less the margin, and the width left after
// that cut decides between one pane and two.
KeshRuntimeUiImguiLayout kesh_runtime_ui_imgui_layout(float W, float H, bool touch) {
  LauncherTheme t{};
  launcher_theme_by_name(&t, nullptr);
  KeshRuntimeUiImguiLayout L{};
  const float m = std::min(W, H);
  float width = 0, height = 0, factor = 1;
  if (!touch) {
    // For 1920 x 1080 the scale is 1.5: the preferred window is 1170 x 1020, the margin of 72 cuts
    // the height to 1008, and 1170 reaches the threshold of 960, giving two panes. A shorter side
    // below 720 keeps scale 1.
    L.scale = std::clamp(m / 720.0f, 1.0f, 3.0f);
    factor = L.scale;
    width = 780 * L.scale, height = 680 * L.scale;
    L.margin = 48 * L.scale;
    L.two_pane_threshold = 640 * L.scale;
  } else {
    const float r = std::clamp(0.085f * m, 92.0f, 124.0f);
    factor = r / 44.0f;
    // On touch only the theme metrics grow, through factor; sizes multiplied by scale stay as they
    // are. A shorter side of 1200 gives r = 102 and a factor of about 2.32.
    L.scale = 1.0f;
    width = W, height = H;
    L.margin = 0.025f * m > 20 ? 2 * 0.025f * m : 40.0f;
    L.two_pane_threshold = 900.0f;
  }
  L.metric[0] = theme_metric(t, 0);
  for (int i = 1; i <= 6; ++i) L.metric[i] = theme_metric(t, i) * factor;
  L.window_w = std::min(W - L.margin, width);
  L.window_h = std::min(H - L.margin, height);
  L.two_panes = L.window_w >= L.two_pane_threshold;
  L.section_pane_w = touch ? std::clamp(0.2f * L.window_w, 280.0f, 520.0f) : 190 * L.scale;
  return L;
}

void kesh_runtime_ui_imgui_tick_status(KeshRuntimeUi* ui, float dt) {
  if (!ui || ui->status_frames <= 0) return;
  const float elapsed = dt * 60.0f + ui->status_fraction;
  const int whole = int(elapsed);
  // At dt = 0.025 the first call has 1.5 frames, takes 1 and carries 0.5; the second has 2.0,
  // takes 2 and carries nothing. On expiry the fraction is cleared too, so the next message starts
  // afresh.
  if (whole >= ui->status_frames) {
    ui->status_frames = 0;
    ui->status_fraction = 0.0f;
    return;
  }
  ui->status_frames -= whole;
  ui->status_fraction = elapsed - float(whole);
}

void kesh_runtime_ui_render_imgui(KeshRuntimeUi* ui) {
  if (!ui || !ImGui::GetCurrentContext()) return;
  LauncherTheme t{};
  launcher_theme_by_name(&t, ui->desc.theme_name);
  const ImGuiIO& io = ImGui::GetIO();
  const float W = io.DisplaySize.x, H = io.DisplaySize.y;
  const bool touch = (ui->desc.layout_flags & 1) != 0;
  const KeshRuntimeUiImguiLayout L = kesh_runtime_ui_imgui_layout(W, H, touch);
  const bool open = kesh_runtime_ui_is_open(ui) && W > 0 && H > 0;
  if (open) {
    // The background list lies behind all ImGui windows, so this dims the picture and not the
    // menu. Adding 0.5 rounds: a dim of 0.5 gives alpha 128.
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(W, H),
                                                  IM_COL32(0, 0, 0, int(255.0f * ui->backdrop_dim + 0.5f)));
    ImGui::SetNextWindowPos(ImVec2(W / 2, H / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(L.window_w, L.window_h), ImGuiCond_Always);
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings;
    // ImGui's own navigation stays off while no text is edited, because keys and pads already move
    // the selection in the model and a second focus would compete with it.
    if (!ui->text_active) flags |= ImGuiWindowFlags_NoNav;
    const ImGuiStyle& base = ImGui::GetStyle();
    const float s = L.scale;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, L.metric[5]);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, L.metric[4]);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, L.metric[4]);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(L.metric[3], L.metric[3]));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(L.metric[1], L.metric[1]));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(base.FramePadding.x * s, base.FramePadding.y * s));
    // base refers to the live style, so the scrollbar and grab sizes must be read before the
    // pushes below replace them.
    const float bar = touch ? std::max(30.0f, 1.5f * L.metric[3]) : base.ScrollbarSize * s;
    const float grab = touch ? std::max(30.0f, 1.5f * L.metric[3]) : base.GrabMinSize * s;
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(t.window_bg, 0.98f * ui->menu_opacity));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, col(t.panel, 0.96f * ui->menu_opacity));
    ImGui::PushStyleColor(ImGuiCol_Border, col(t.border));
    ImGui::PushStyleColor(ImGuiCol_Text, col(t.text));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, col(t.text_muted));
    ImGui::PushStyleColor(ImGuiCol_Header, col(t.control_hover));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, col(t.panel_raised));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, col(t.accent_deep));
    ImGui::PushStyleColor(ImGuiCol_Button, col(t.control));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(t.control_hover));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(t.accent_deep));
    if (ImGui::Begin("##kesh-runtime-ui", nullptr, flags)) {
      const float global = io.FontGlobalScale > 0 ? io.FontGlobalScale : 1.0f;
      if (!touch) {
        // ImGui multiplies the window scale by the global one, so the global part is divided out:
        // s = 1.5 with a global scale of 1.2 sets 1.25.
        ImGui::SetWindowFontScale(std::max(1.0f, s / global));
      } else {
        const float target = std::clamp(0.036f * std::min(W, H), 34.0f, 48.0f);
        ImGui::SetWindowFontScale(std::clamp(target / (ImGui::GetFontSize() * global), 1.0f, 4.0f));
      }
      ImGui::TextColored(col(t.accent_text), "%s", ui->desc.title ? ui->desc.title : "Settings");
      if (ui->desc.subtitle && ui->desc.subtitle[0]) {
        ImGui::SameLine(ImGui::GetWindowWidth() - L.metric[3] - ImGui::CalcTextSize(ui->desc.subtitle).x);
        ImGui::TextDisabled("%s", ui->desc.subtitle);
      }
      ImGui::Separator();
      // Footer geometry.
      const float content_w = ImGui::GetContentRegionAvail().x;
      float button_w = ImGui::CalcTextSize("Resume").x + 2 * L.metric[3];
      if (touch) button_w = std::max(button_w, 320.0f);
      // The cap comes last and wins over the touch minimum: a content width of 700 gives 280, not
      // 320, so the hint keeps most of the row.
      button_w = std::min(button_w, 0.4f * content_w);
      const float button_h = touch ? std::max(0.82f * L.metric[6], ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
      char hint[160];
      if (touch)
        std::snprintf(hint, sizeof hint, "Tap a section or setting");
      else
        kesh_runtime_ui_hint(ui, hint, sizeof hint);
      // Measured at the width the footer will really have, because the body above it is sized
      // first and takes whatever height is left.
      float text_h = ImGui::CalcTextSize(hint, nullptr, false, content_w - button_w - L.metric[1]).y;
      if (ui->status_frames > 0) text_h += ImGui::GetTextLineHeight() + L.metric[1];
      const float footer_h = std::max(button_h, text_h) + L.metric[3] + 2;
      // Held at 1 or more because ImGui reads a child size of zero or below as "fill" or "leave
      // this much free" instead of a height.
      const float body_h = std::max(1.0f, ImGui::GetContentRegionAvail().y - footer_h);
      if (L.window_w >= L.two_pane_threshold) {
        ImGui::BeginChild("##sections", ImVec2(L.section_pane_w, body_h), ImGuiChildFlags_Borders);
        draw_sections(ui, L, false);
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("##items", ImVec2(0, body_h), ImGuiChildFlags_Borders);
        // Handled before the title and rows are fetched, so both already reflect the page after
        // the click.
        if (ui->folder_path[0] && ImGui::SmallButton("< Back")) kesh_runtime_ui_leave_folder(ui);
        char title[192];
        kesh_runtime_ui_page_title(ui, title, sizeof title);
        ImGui::TextColored(col(t.accent_text), "%s", title);
        ImGui::Separator();
        draw_items(ui, t, L, touch);
        ImGui::EndChild();
      } else {
        ImGui::BeginChild("##content", ImVec2(0, body_h), ImGuiChildFlags_Borders);
        // With one pane the focus chooses the page: items when set, else the section list. Back
        // climbs out of a folder first and leaves the section only from its top level.
        if (ui->focus) {
          if (ImGui::SmallButton("< Back")) {
            if (ui->folder_path[0])
              kesh_runtime_ui_leave_folder(ui);
            else
              kesh_runtime_ui_leave_section(ui);
          }
          char title[192];
          kesh_runtime_ui_page_title(ui, title, sizeof title);
          ImGui::TextColored(col(t.accent_text), "%s", title);
          ImGui::Separator();
          draw_items(ui, t, L, touch);
        } else {
          draw_sections(ui, L, true);
        }
        ImGui::EndChild();
      }
      ImGui::Separator();
      ImGui::BeginChild("##footer", ImVec2(content_w - button_w - L.metric[1], footer_h - L.metric[3]),
                        ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
      ImGui::PushTextWrapPos(0.0f);
      ImGui::TextDisabled("%s", hint);
      ImGui::PopTextWrapPos();
      if (ui->status_frames > 0) ImGui::TextColored(col(t.accent_text), "%s", ui->status);
      ImGui::EndChild();
      // Counts down after the status line is drawn, so even a message on its last frame is shown
      // once more.
      kesh_runtime_ui_imgui_tick_status(ui, io.DeltaTime);
      ImGui::SameLine();
      if (ImGui::Button("Resume", ImVec2(button_w, button_h))) kesh_runtime_ui_close(ui);
    }
    ImGui::End();
    // These counts must equal the pushes above, 11 colours and 8 variables. Both pops stay outside
    // the Begin test, as the pushes ran whatever it returned.
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(8);
  }
  if (kesh_runtime_ui_toast_visible(ui)) {
    float metric[7];
    // With the menu closed the toast uses the theme's plain metrics, with it open the scaled ones.
    // The flag dates from the start of the frame, so pressing Resume changes the toast only in the
    // next one.
    for (int i = 0; i < 7; ++i) metric[i] = open ? L.metric[i] : theme_metric(t, i);
    draw_toast(ui, t, metric);
  }
}
