/*
 * Draws the Settings view, handing PS1 models to a tabbed page and other models to a column page.
 * The tabbed page nests tabs, columns and cards, and raises the shared g_psx_compact_settings flag
 * only while cards are drawn, so shared widgets know which layout they are in. Two remembered
 * frame numbers tell when a page comes back on screen, which selects its first tab again. The
 * column page looks its panels up by name in the profile's list and tracks each column's bottom
 * edge itself to stack further panels.
 */
#include "launcher/launcher_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_psx_cards.h"
#include "launcher/launcher_psx_features.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_controllers.h"
#include "launcher/launcher_patches.h"
#include "launcher/launcher_settings_audio.h"
#include "launcher/launcher_settings_system.h"
#include "launcher/launcher_settings_video.h"
#include "launcher/launcher_widgets.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

// ImGui frame in which display_tab last ran. Starting at -10 makes the very first draw count as
// entering, even in frame 0.
int s_last_display_tab_frame = -10;

// The selected tab's bar along its bottom edge, in the accent colour.
void tab_underline(const LauncherTheme& th) {
  // The rectangle read here is that of the last item, so this must run straight after BeginTabItem
  // and before the tab's content. The bar is inset by the tab rounding at both ends to stay within
  // the corners.
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  const float r = ImGui::GetStyle().TabRounding;
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(a.x + r, b.y - 3.0f), ImVec2(b.x - r, b.y), lng_u32(th.accent),
                                            1.5f);
}

// True only for the tab whose content shows, and the caller then owes an EndTabItem. Pass `select`
// for a single frame: asking for the selection every frame would keep the user from leaving the
// tab.
bool begin_tab(const LauncherTheme& th, const char* label, bool select) {
  if (!ImGui::BeginTabItem(tr(label), nullptr, select ? ImGuiTabItemFlags_SetSelected : 0)) return false;
  tab_underline(th);
  return true;
}

// Full width, with the height following the content. The caller closes the card with EndChild.
void begin_card(const char* id) {
  ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
}

// A game that names its BIOS file gets the row for that file, with roomier frame padding for that
// row alone; a null or empty name falls back to the general system controls.
void system_card(LauncherModel* m, const LauncherTheme& th) {
  begin_card("System");
  eyebrow_tracked("SYSTEM");
  if (m->game.bios_name && *m->game.bios_name) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14.0f, 8.0f));
    draw_named_system_file(m, th);
    ImGui::PopStyleVar();
  } else {
    draw_system_controls(m, th);
  }
  psx_runtime_rows(m, "general", "System", false);
  psx_advanced_section(m, "general", "System");
  ImGui::EndChild();
}

void audio_card(LauncherModel* m, const LauncherTheme& th) {
  begin_card("Audio");
  draw_audio_controls(m, th);
  psx_runtime_rows(m, "general", "Audio", false);
  psx_package_switch_row(m);
  psx_advanced_section(m, "general", "Audio");
  ImGui::EndChild();
}

// Cards are laid into table cells in order and wrap to a new row when the columns run out: at
// width 900 with the input card, System and Audio fill the first row, Rewind and Input the second.
void general_tab(LauncherModel* m, const LauncherTheme& th) {
  const bool input = launcher_input_card_offered(m);
  const int cols = launcher_settings_general_columns(ImGui::GetContentRegionAvail().x, input);
  // Global state read by widgets outside this function, so it must be lowered again before
  // returning or the next page would draw in compact form.
  g_psx_compact_settings = true;
  if (ImGui::BeginTable("psx_general_groups", cols, ImGuiTableFlags_SizingStretchSame)) {
    ImGui::TableNextColumn();
    system_card(m, th);
    ImGui::TableNextColumn();
    audio_card(m, th);
    ImGui::TableNextColumn();
    psx_feature_card(m, th, "REWIND", "psx.feature.rewind");
    // Uses the same answer that chose the column count, so a four-column table has its fourth
    // card.
    if (input) {
      ImGui::TableNextColumn();
      begin_card("Input card");
      draw_input_controls(m, th.space_s);
      ImGui::EndChild();
    }
    ImGui::EndTable();
  }
  g_psx_compact_settings = false;
}

using CardFn = void (*)(LauncherModel*, const LauncherTheme&);

// Narrow pages stack the two sides with a gap. Wide ones give each side half of what the gap
// leaves: width 1000 with a gap of 16 makes two columns of 492. Each begin_container needs both
// the EndChild and the PopStyleColor that follow it.
void two_columns(LauncherModel* m, const LauncherTheme& th, const char* prefix, CardFn left, CardFn right) {
  const float gap = th.space_m;
  const float w = ImGui::GetContentRegionAvail().x;
  if (!launcher_settings_side_by_side(w)) {
    left(m, th);
    ImGui::Dummy(ImVec2(0.0f, gap));
    right(m, th);
    return;
  }
  const float half = (w - gap) * 0.5f;
  // The prefix keeps the child ids distinct between the sub-tabs, as in "psxdisp_l" and
  // "psxdisp_r".
  char id[32];
  std::snprintf(id, sizeof id, "%s_l", prefix);
  begin_container(id, ImVec2(half, 0.0f), ImGuiChildFlags_AutoResizeY);
  left(m, th);
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::SameLine(0.0f, gap);
  std::snprintf(id, sizeof id, "%s_r", prefix);
  begin_container(id, ImVec2(half, 0.0f), ImGuiChildFlags_AutoResizeY);
  right(m, th);
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

// Takes the runtime rows filed under the "Display" group; those under "Effects" go to
// presentation_left.
void pgxp_left(LauncherModel* m, const LauncherTheme& th) {
  psx_dynamic_resolution_card(m, th);
  begin_card("PGXP");
  eyebrow_tracked("PGXP");
  psx_runtime_rows(m, "display", "Display", false);
  psx_advanced_section(m, "display", "Display");
  ImGui::EndChild();
}

void presentation_left(LauncherModel* m, const LauncherTheme&) {
  begin_card("Presentation");
  eyebrow_tracked("PRESENTATION");
  psx_runtime_rows(m, "display", "Effects", false);
  psx_advanced_section(m, "display", "Effects");
  ImGui::EndChild();
}

void preset_rows(LauncherModel* m) {
  ImGui::TextUnformatted(tr("Picture preset"));
  ImGui::SameLine();
  ImGui::TextDisabled("%s", tr(psx_preset_name(psx_current_preset(m))));
  const bool available = psx_preset_available(m);
  ImGui::BeginDisabled(!available);
  // Presses are only noted here and applied after the tooltip. `best` then doubles as the choice:
  // when it is false, the press was Faithful.
  const bool faithful = ImGui::Button(tr("Faithful"));
  ImGui::SameLine();
  const bool best = ImGui::Button(tr("Best"));
  ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(360.0f);
    ImGui::TextUnformatted(
        tr("Faithful: native resolution, 4:3, original geometry, nearest filtering and PS1 dithering.\nBest: 4x "
           "resolution, corrected geometry/textures and higher-quality filtering. More GPU work; hardware may limit "
           "resolution.\nBoth use 4:3 and keep original game timing and motion. Audio, bindings, cards and "
           "game-specific tuning are retained. Applies next launch; explicit command-line and environment overrides "
           "still win."));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  // Availability can change within the frame (a job starting); a stale click does nothing.
  if ((faithful || best) && psx_preset_available(m)) psx_apply_preset(m, best);
}

void display_tab(LauncherModel* m, const LauncherTheme& th) {
  preset_rows(m);
  const int frame = ImGui::GetFrameCount();
  // Also true on returning from another Settings tab, since only this function records the frame.
  // Last drawn in frame 100, frame 101 gives 100 < 100 and keeps the chosen sub-tab, while frame
  // 150 gives 100 < 149 and selects Screen.
  const bool entering = s_last_display_tab_frame < frame - 1;
  s_last_display_tab_frame = frame;
  g_psx_compact_settings = true;
  if (ImGui::BeginTabBar("PSX display tabs")) {
    // "Screen", not a second "Display" inside the Display tab.
    if (begin_tab(th, "Screen", entering)) {
      two_columns(m, th, "psxdisp", psx_display_card, psx_image_quality_card);
      ImGui::EndTabItem();
    }
    if (begin_tab(th, "PGXP", false)) {
      two_columns(m, th, "psxpgxp", pgxp_left, psx_pgxp_cpu_card);
      ImGui::EndTabItem();
    }
    if (begin_tab(th, "Presentation", false)) {
      two_columns(m, th, "psxpres", presentation_left, psx_crt_card);
      ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
  }
  g_psx_compact_settings = false;
}

void psx_layout(LauncherModel* m, const LauncherTheme& th) {
  static int last_settings_frame = -10;
  // Leaving before the frame is recorded means a frame without a visible tab bar counts as
  // absence, so General is selected when the bar shows again.
  if (!ImGui::BeginTabBar("Settings tabs")) return;
  const int frame = ImGui::GetFrameCount();
  // A frame may draw the page twice (a measuring pass); only a frame without it re-enters.
  const bool entering = last_settings_frame < frame - 1;
  last_settings_frame = frame;
  if (begin_tab(th, "General", entering)) {
    general_tab(m, th);
    ImGui::EndTabItem();
  }
  if (begin_tab(th, "Display", false)) {
    display_tab(m, th);
    ImGui::EndTabItem();
  }
  if (begin_tab(th, "Hotkeys", false)) {
    panel_hotkeys_draw(m, th);
    ImGui::EndTabItem();
  }
  ImGui::EndTabBar();
}

// True when the panel has rows that call for a height following its content instead of the fixed
// 240. panel_audio_draw sizes its inner child by an identical test, so the two must change
// together.
bool audio_tall(const LauncherModel* m) {
  return m->game.offers_spu_high_quality || m->game.language_count > 0 || m->game.audio_device_count > 0;
}

// Draws one registry panel inside a container; returns its bottom edge (screen y).
float panel_in(const LauncherPanel* row, LauncherModel* m, const LauncherTheme& th, const char* id, float w,
               float fixed_h) {
  // A `fixed_h` of 0 lets the container grow with its content. The row must not be null.
  begin_container(id, ImVec2(w, fixed_h), fixed_h > 0.0f ? ImGuiChildFlags_None : ImGuiChildFlags_AutoResizeY);
  row->draw(m, th);
  ImGui::EndChild();
  ImGui::PopStyleColor();
  // The container is still the last item after EndChild, so this is its own bottom edge, not that
  // of a widget inside it.
  return ImGui::GetItemRectMax().y;
}

void column_layout(LauncherModel* m, const LauncherTheme& th) {
  const float gap = th.space_m;
  const float w = ImGui::GetContentRegionAvail().x;
  // Narrowest usable column: this label in the current language, 150 for its control and three
  // gaps. A label 200 wide with a gap of 16 needs 398, so two columns start at a page width of
  // 812.
  const float label_w = ImGui::CalcTextSize(tr("Affine background smoothing")).x + 150.0f + 3.0f * gap;
  const float half = (w - gap) * 0.5f;
  const bool two = half >= label_w;
  // Must be set before the panels draw, because panel_audio_draw reads it to choose its height.
  g_settings_two_col = two;
  const float col = two ? half : w;
  const char* const* list = m->system_profile ? m->system_profile->settings_panels : nullptr;
  const LauncherPanel* video = find_composed(list, "video", m);
  const LauncherPanel* audio = find_composed(list, "audio", m);
  const LauncherPanel* hotkeys = find_composed(list, "hotkeys", m);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // A column without a panel keeps the page top as its bottom edge, so the later maximum still
  // works.
  float left_bottom = start.y, right_bottom = start.y, right_x = start.x;
  // Side by side, panels without extra rows share a height of 240 so their boxes line up; a tall
  // or stacked panel sizes itself.
  if (video) left_bottom = panel_in(video, m, th, "set_l", col, two && !launcher_video_tall(m) ? 240.0f : 0.0f);
  if (audio) {
    // SameLine refers to the last item, so nothing may be drawn between the video container and
    // this. Without a video panel the audio panel starts at the page's own corner.
    if (two && video) {
      ImGui::SameLine(0.0f, gap);
    } else if (video) {
      ImGui::SetCursorScreenPos(ImVec2(start.x, left_bottom + gap));
    }
    right_x = ImGui::GetCursorScreenPos().x;
    right_bottom = panel_in(audio, m, th, "set_r", col, two && !audio_tall(m) ? 240.0f : 0.0f);
  }
  bool further = false;
  // The remaining panels follow in list order up to the terminating null, limited to size class 1,
  // and stack under the audio panel in its column.
  for (const char* const* name = list; name && *name; ++name) {
    if (!**name || !std::strcmp(*name, "video") || !std::strcmp(*name, "audio") || !std::strcmp(*name, "hotkeys"))
      continue;
    const LauncherPanel* row = find_composed(list, *name, m);
    if (!row || row->size_class != 1) continue;
    further = true;
    // With no audio column to stack under, the panel is drawn in the normal page flow without a
    // container.
    if (!audio) {
      row->draw(m, th);
      continue;
    }
    char id[48];
    std::snprintf(id, sizeof id, "set_r_%s", *name);
    ImGui::SetCursorScreenPos(ImVec2(right_x, right_bottom + gap));
    right_bottom = panel_in(row, m, th, id, col, 0.0f);
  }
  // Hotkeys must start below the taller column, not below the last stacked panel: bottoms of 700
  // and 560 with a gap of 16 put the cursor at 716. The empty Dummy makes ImGui count the moved
  // cursor as content. Without further panels, video and audio share one line whose height already
  // covers both.
  if (further && audio) {
    ImGui::SetCursorScreenPos(ImVec2(start.x, std::max(left_bottom, right_bottom) + gap));
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
  }
  if (hotkeys) hotkeys->draw(m, th);
}

}  // namespace

// The input card matters only from 1180 up: width 1200 gives 4 columns with it and 3 without, 900
// gives 2 and 700 gives 1 either way.
int launcher_settings_general_columns(float width, bool input_card) {
  if (width >= 1180.0f) return input_card ? 4 : 3;
  return width >= 760.0f ? 2 : 1;
}

bool launcher_settings_side_by_side(float width) { return width >= 760.0f; }

void draw_settings(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  if (launcher_model_is_psx(m))
    psx_layout(m, th);
  else
    column_layout(m, th);
}
