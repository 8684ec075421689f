/*
 * Draws every frame of the launcher window: header, the page chosen by the model's view number,
 * footer, then the modal dialogs, in that order from draw_ui. Pages built from panels take them
 * from one registry; a system profile's list of ids names the wanted ones, and a row's predicate
 * can still turn its panel down for the current model. Widgets mostly read the model and hand
 * changes back through its functions, so the next frame shows the result. A few globals carry
 * layout hints to the panels and are set just around the draw they are meant for. A confirmation
 * stays up while its flag in the model is set, and the answering buttons go through the model too.
 */
#include "launcher/launcher_screens.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "imgui_internal.h"
#include "common/psx_env.h"
#include "launcher/launcher_assets.h"
#include "launcher/launcher_bios.h"
#include "launcher/launcher_card_manager.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_game_panel.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_input_seats.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_online_screens.h"
#include "launcher/launcher_controllers.h"
#include "launcher/launcher_saves.h"
#include "launcher/launcher_patches.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_settings_audio.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_settings_system.h"
#include "launcher/launcher_settings_video.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/launcher_sidecars.h"
#include "launcher/launcher_start_from.h"
#include "launcher/launcher_widgets.h"

namespace {

// Used for display only: code that compares labels must use the untranslated text, as draw_header
// does.
const char* tr(const char* s) { return launcher_i18n_text(s); }

// ---- Availability predicates

int avail_identity(const LauncherModel* m) { return m->game.offers_identity ? 1 : 0; }
// Kind 2 is enough by itself, kind 1 also needs the host to offer native saves, and kind 0 never
// shows the panel.
int avail_save(const LauncherModel* m) {
  const int kind = launcher_profile_save_kind(m);
  return kind == 2 || (kind == 1 && m->native_saves_offered) ? 1 : 0;
}
// A host that locks the players' devices shows the paks in a panel of their own.
int avail_tpak(const LauncherModel* m) {
  // Without locked devices the panel stays away, whatever paks are enabled. With them, one port
  // that answers 1 is enough.
  if (!m->game.input_device_locked) return 0;
  for (int port = 0; port < launcher_model_pak_ports(m); ++port)
    if (launcher_model_tpak_enabled(m, port) == 1) return 1;
  return 0;
}
int avail_input(const LauncherModel* m) { return launcher_input_card_offered(m) ? 1 : 0; }
int avail_system(const LauncherModel* m) { return launcher_model_bios_applies(m) ? 1 : 0; }
int avail_solar(const LauncherModel* m) { return m->game.offers_solar_sensor ? 1 : 0; }

}  // namespace

// ---- Panel registry

const LauncherPanel kPanelRegistry[13] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

// Sorts consoles by how they save: 2 for "psx", 0 for "cdi" and for a missing model, profile or
// id, 1 for every other id. A new system therefore counts as having a native save file unless it
// is excluded here. avail_save turns this number into the panel's visibility.
int launcher_profile_save_kind(const LauncherModel* m) {
  const LauncherSystemProfile* p = m ? m->system_profile : nullptr;
  if (!p || !p->id) return 0;
  if (std::strcmp(p->id, "psx") == 0) return 2;
  if (std::strcmp(p->id, "cdi") == 0) return 0;
  return 1;  // cartridge consoles keep a native save file
}

const char* launcher_backend_name() { return "Dear ImGui"; }
// The table ends with a row whose id is null. Callers walk until that row, so it must stay last.
const LauncherPanel* launcher_panels_all() { return kPanelRegistry; }

// Returns null for a null or unknown id, which launcher_panel_available accepts and answers with
// 0.
const LauncherPanel* launcher_panel_find(const char* id) {
  if (!id) return nullptr;
  for (const LauncherPanel* r = kPanelRegistry; r->id; ++r)
    if (std::strcmp(r->id, id) == 0) return r;
  return nullptr;
}

// A row without a predicate is available even when there is no model. A row with one needs the
// model, and the predicate is not called without it.
int launcher_panel_available(const LauncherPanel* row, const LauncherModel* m) {
  if (!row) return 0;
  if (!row->available) return 1;
  return m && row->available(m) ? 1 : 0;
}

// Gives a panel only when both sides agree: the profile's null-terminated list names the id, and
// the registry row is available for this model. An id that is listed but missing from the registry
// ends as null as well, so callers need just one null check.
const LauncherPanel* find_composed(const char* const* list, const char* id, const LauncherModel* m) {
  if (!list || !id) return nullptr;
  bool named = false;
  for (const char* const* p = list; *p; ++p)
    if (std::strcmp(*p, id) == 0) named = true;
  if (!named) return nullptr;
  const LauncherPanel* row = launcher_panel_find(id);
  return launcher_panel_available(row, m) ? row : nullptr;
}

// ---- Header

int launcher_back_view(int view) { return view == 3 || view == 9 ? 8 : 0; }

// Fills in the untranslated labels for the current view and returns how many there are. The count
// goes on past capacity while the extra labels are dropped, so a caller must bound its loop by
// both numbers, as draw_header does.
int launcher_header_buttons(const LauncherModel* m, const char** labels, int capacity, float right, float* x0) {
  int n = 0;
  auto add = [&](const char* l) {
    if (n < capacity) labels[n] = l;
    ++n;
  };
  if (m->view == 0) {
    add("Settings");
    if (m->game.mod_provider) add("Mods");
    if (m->game.offers_assist_tools) add("Assist Tools");
    if (m->game.credits_text && m->game.credits_text[0]) add("Credits");
  } else if (m->view == 7) {
    // the lobby's mods label, no back button
  } else {
    // Every view other than the dashboard and the lobby gets this single button;
    // launcher_back_view picks its target, which is view 8 from views 3 and 9 and the dashboard
    // from the rest.
    add("< Back");
  }
  // Left edge of a right-aligned row of 110 wide buttons with gaps of 6. Four buttons take 4 * 110
  // + 3 * 6 = 458, so with right at 1000 the row starts at 542. With no buttons the result is
  // right itself, because the gap count is held at zero.
  if (x0) *x0 = right - (static_cast<float>(n) * 110.0f + 6.0f * static_cast<float>(std::max(0, n - 1)));
  return n;
}

namespace {

// Works in window-local coordinates: right is the content's right edge, and y0 is the top shared
// by the logo, the title block and the buttons. Since the parts are placed by moving the cursor by
// hand, the position below the title block is saved and restored before the rule is drawn.
void draw_header(LauncherModel* m, const LauncherTheme& th, float right) {
  const float y0 = ImGui::GetCursorPosY();
  const float x_start = ImGui::GetCursorPosX();
  const float L = ImGui::GetTextLineHeight();
  const float sp = ImGui::GetStyle().ItemSpacing.y;
  const char* version = kesh_launcher_get_game_version();
  // Expected height of the text block, needed before the text is drawn so that the logo can be
  // centred against it: a title at 1.55 lines, spacing and one line, plus another line when a
  // version is shown.
  float T = 1.55f * L + sp + L;
  if (version && *version) T += L + sp;
  const LauncherSystemProfile* p = m->system_profile;
  if (launcher_texture_present(g_brand)) {
    ImVec2 box(44.0f, 33.0f);
    // A profile with its own brand image gets a box 32 high whose width follows the picture, up to
    // 130. A 256 by 64 image gives 128 by 32; a 512 by 64 image would need 256 and is held at 130,
    // so it is drawn lower than 32.
    if (p && p->brand_image && *p->brand_image && g_brand.height > 0)
      box = ImVec2(std::min(130.0f, 32.0f * static_cast<float>(g_brand.width) / static_cast<float>(g_brand.height)),
                   32.0f);
    // The smaller ratio is the scale at which the whole picture fits the box. The drawn height,
    // not the box height, is then centred in T. Dividing by the size relies on a present texture
    // having nonzero dimensions.
    const float s = std::min(box.x / static_cast<float>(g_brand.width), box.y / static_cast<float>(g_brand.height));
    ImGui::SetCursorPosY(y0 + (T - static_cast<float>(g_brand.height) * s) * 0.5f);
    image_fit(g_brand, box.x, box.y);
    ImGui::SameLine(0.0f, 12.0f);
    // Undoes the logo's vertical offset, which SameLine would otherwise pass on to the title.
    ImGui::SetCursorPosY(y0);
  }
  ImGui::BeginGroup();
  ImGui::PushFont(nullptr, ImGui::GetStyle().FontSizeBase * 1.55f);
  ImGui::TextUnformatted(launcher_model_shown_title(m));
  ImGui::PopFont();
  if (launcher_texture_present(g_wordmark)) {
    ImGui::Dummy(ImVec2(0.0f, 2.0f));
    image_fit(g_wordmark, 240.0f, 20.0f);
  } else if (m->game.platform_name && *m->game.platform_name) {
    ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.text_muted));
    ImGui::TextUnformatted(m->game.platform_name);
    ImGui::PopStyleColor();
  }
  if (version && *version) {
    ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.text_muted));
    ImGui::TextWrapped("%s %s", tr("Version"), version);
    ImGui::PopStyleColor();
  }
  ImGui::EndGroup();
  // Taken after the group, so it lies below the whole title block; the buttons move the cursor
  // back up to y0.
  const ImVec2 after = ImGui::GetCursorPos();

  // Header buttons, right-aligned.
  const char* labels[4];
  float bx = 0.0f;
  const int n = launcher_header_buttons(m, labels, 4, right, &bx);
  for (int i = 0; i < n && i < 4; ++i) {
    // The step of 116 is the 110 button width plus the gap of 6 and must match the sum in
    // launcher_header_buttons, or the row no longer ends at right.
    ImGui::SetCursorPos(ImVec2(bx + static_cast<float>(i) * 116.0f, y0 + 6.0f));
    const char* l = labels[i];
    const bool mods = std::strcmp(l, "Mods") == 0;
    // Worked out once before the button, so BeginDisabled and EndDisabled stay paired even if the
    // click changes the model.
    const bool disabled = mods && !launcher_model_can_open_mods(m);
    if (disabled) ImGui::BeginDisabled(true);
    char id[64];
    // The index after ## keeps the ids apart should two labels translate to the same word.
    std::snprintf(id, sizeof id, "%s##hdr%d", tr(l), i);
    if (ImGui::Button(id, ImVec2(110.0f, 34.0f))) {
      // Compares the untranslated label, so the choice of view does not depend on the language.
      // Whatever matches none of the names is the back button.
      if (std::strcmp(l, "Settings") == 0) launcher_model_set_view(m, 1);
      else if (mods) launcher_model_set_view(m, 4);
      else if (std::strcmp(l, "Assist Tools") == 0) launcher_model_set_view(m, 5);
      else if (std::strcmp(l, "Credits") == 0) launcher_model_set_view(m, 6);
      else launcher_model_set_view(m, launcher_back_view(m->view));
    }
    if (disabled) {
      ImGui::EndDisabled();
      // ImGui reports no hover for a disabled item unless this flag is given, and the reason would
      // never be seen.
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", tr("Please select a valid game disc first."));
    }
  }

  if (m->game.netplay_enabled && (m->view == 3 || m->view == 8)) {
    // Leaves 110 for the back button, a gap of 6 and 170 for the name button to its left.
    draw_netplay_name_button(m, th, right - 110.0f - 170.0f - 6.0f, y0 + 6.0f);
  } else if (m->view == 7) {
    char label[200];
    np_lobby_mods_label(m, label, sizeof label);
    // Right-aligns the label by its measured width and centres one text line in the 34 high button
    // row, though no button is drawn in this view.
    ImGui::SetCursorPos(ImVec2(right - ImGui::CalcTextSize(label).x, y0 + 6.0f + (34.0f - ImGui::GetTextLineHeight()) * 0.5f));
    ImGui::TextColored(lng_vec4(th.accent_text), "%s", label);
  }

  // The accent rule.
  ImGui::SetCursorPos(after);
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const float w = right - x_start;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 l90 = lng_u32(th.accent_text, 0.9f), l15 = lng_u32(th.accent_text, 0.15f);
  // Each entry is a spread in pixels and an opacity. The widest and faintest layer is drawn first
  // and the smaller ones lie on top, so the glow grows stronger towards the rule. The layers cover
  // only its left half, where the rule itself is brightest.
  const float glow[3][2] = {{6.0f, 0.017f}, {4.0f, 0.033f}, {2.0f, 0.05f}};
  for (const auto& g : glow)
    dl->AddRectFilled(ImVec2(a.x - g[0], a.y - g[0]), ImVec2(a.x + w * 0.5f + g[0], a.y + 2.0f + g[0]),
                      lng_u32(th.accent_text, g[1]), g[0]);
  // The colours go clockwise from the top left corner, so the line fades from 0.9 on the left to
  // 0.15 on the right.
  dl->AddRectFilledMultiColor(a, ImVec2(a.x + w, a.y + 2.0f), l90, l15, l15, l90);
  ImGui::Dummy(ImVec2(w, 2.0f));
  ImGui::Dummy(ImVec2(0.0f, 12.0f));
}

// Two independent parts: the ROM patch box and the mod lists. Either can be offered without the
// other, and the page stays empty when neither is.
void draw_mods_view(LauncherModel* m, const LauncherTheme& th) {
  const bool patch = m->game.offers_rom_patch != 0;
  KeshLauncherCModProvider* prov = m->game.mod_provider;
  if (!prov && !patch) return;
  if (patch) {
    ImGui::BeginChild("##rom_patch", ImVec2(0.0f, 170.0f), ImGuiChildFlags_Borders);
    eyebrow_tracked("ROM PATCH");
    // The checkbox works on a local copy; the click only asks the model to toggle, and the next
    // frame reads the setting again.
    bool on = m->settings.RomPatchEnabled != 0;
    if (ImGui::Checkbox(tr("Enable ROM patch"), &on)) launcher_model_toggle_rom_patch(m);
    // After the checkbox the cursor is at the start of the next line, so the available width is
    // that of the whole row. Taking off both buttons and their gap right-aligns them: 400 wide
    // gives 400 - 95 - 70 - 8 = 227.
    ImGui::SameLine(ImGui::GetContentRegionAvail().x - 95.0f - 70.0f - 8.0f);
    if (ImGui::Button(tr("Browse..."), ImVec2(95.0f, 28.0f))) {
      // The callback treats a null path as no choice and leaves the current patch alone. It holds
      // the model pointer, so the model has to outlive the pick.
      ui_pick_file(m, tr("Select ROM patch"), {"*.ips", "*.ips32", "*.bps"}, tr("ROM patches"), [m](const char* path) {
        if (path) launcher_model_set_rom_patch(m, path);
      });
    }
    ImGui::SameLine(0.0f, 8.0f);
    ImGui::BeginDisabled(m->settings.RomPatch[0] == '\0');
    if (ImGui::Button(tr("Clear"), ImVec2(70.0f, 28.0f))) launcher_model_clear_rom_patch(m);
    ImGui::EndDisabled();
    ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.text_muted));
    if (m->settings.RomPatch[0]) {
      char buf[384];
      // A long path loses its beginning so that the file name stays readable; the tooltip has the
      // full path.
      ImGui::TextUnformatted(elide_left(m->settings.RomPatch, ImGui::GetContentRegionAvail().x, buf, sizeof buf));
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m->settings.RomPatch);
    } else {
      ImGui::TextUnformatted(tr("No patch selected"));
    }
    ImGui::PopStyleColor();
    if (m->game.rom_patch_note && *m->game.rom_patch_note) ImGui::TextWrapped("%s", m->game.rom_patch_note);
    if (m->patch_status[0]) ImGui::TextColored(lng_vec4(th.accent), "%s", m->patch_status);
    ImGui::EndChild();
  }
  if (!prov) return;
  if (patch) ImGui::Dummy(ImVec2(0.0f, 8.0f));
  // Both functions are optional for a provider. The failure list needs the pair, since a count
  // without the entries could not be shown.
  const KeshModFailedCountFn failed_count = prov->failed_package_count;
  const KeshModFailedGetFn failed_get = prov->failed_package_get;
  if (const int failed = failed_count && failed_get ? failed_count(prov->slots[0]) : 0; failed > 0) {
    char head[96];
    std::snprintf(head, sizeof head,
                  tr(failed == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded"),
                  failed);
    if (ImGui::CollapsingHeader(head, ImGuiTreeNodeFlags_DefaultOpen)) {
      ImGui::TextColored(lng_vec4(th.text_muted), "%s",
                         tr("These are not installed. Fix the manifest and restart, or run: vizove validate <path>"));
      for (int i = 0; i < failed; ++i) {
        // Cleared for every entry, so no text is carried over from the one before. An entry the
        // provider cannot deliver is skipped, although the heading still counts it.
        KeshLauncherCModLoadFailure f{};
        if (!failed_get(prov->slots[0], i, &f)) continue;
        ImGui::TextColored(lng_vec4(th.warn), "%s", f.package);
        if (f.reason[0]) ImGui::TextWrapped("%s", f.reason);
      }
      ImGui::Spacing();
      ImGui::Separator();
      ImGui::Spacing();
    }
  }
  // The feature list is offered only if all five of these provider slots are set. If one is null
  // the choice disappears and the state is forced to the package list, so a state of 0 left from
  // earlier cannot reach draw_mod_features.
  const bool features = prov->slots[14] && prov->slots[15] && prov->slots[16] && prov->slots[18] && prov->slots[19];
  if (features) {
    if (ImGui::RadioButton(tr("Features"), m->mods_list_state == 0)) m->mods_list_state = 0;
    ImGui::SameLine();
    if (ImGui::RadioButton(tr("Installed packages"), m->mods_list_state == 1)) m->mods_list_state = 1;
    ImGui::Spacing();
  } else {
    m->mods_list_state = 1;
  }
  if (m->mods_list_state == 0)
    draw_mod_features(m, th);
  else
    draw_mod_packages(m, th);
}

void draw_credits(const LauncherModel* m, const LauncherTheme& th) {
  ImGui::BeginChild("credits_page", ImVec2(0.0f, 0.0f), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked("CREDITS");
  ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.text));
  const char* text = m->game.credits_text;
  // The text goes through "%s" because credits may contain percent signs, which would otherwise be
  // read as format codes. Null and empty text both show the fallback sentence.
  ImGui::TextWrapped("%s", text && text[0] ? text : tr("Credits have not been supplied for this title."));
  ImGui::PopStyleColor();
  ImGui::EndChild();
}

// Maps the model's view number to its page. The same numbers are used by the header buttons,
// launcher_back_view and the footer, so a new view has to be considered in all of them. An unknown
// number leaves the body empty.
void draw_body(LauncherModel* m, const LauncherTheme& th, float width) {
  switch (m->view) {
    case 0: draw_dashboard(m, th, width); break;
    case 1: draw_settings(m, th); break;
    case 2:
      // The controller page is composed like the dashboard, but from a list of its own; it stays
      // empty if the profile has no such list or the list does not name the panel.
      if (m->system_profile && m->system_profile->controller_panels)
        if (const LauncherPanel* p = find_composed(m->system_profile->controller_panels, "controller_config", m))
          p->draw(m, th);
      break;
    case 3: draw_netplay(m, th); break;
    case 4: draw_mods_view(m, th); break;
    case 5: draw_assist_tools(m, th); break;
    case 6: draw_credits(m, th); break;
    case 7: draw_lobby(m, th); break;
    case 8: draw_netplay_mode_page(m, th); break;
    case 9: draw_netplay_signin_page(m, th); break;
    default: break;
  }
}

}  // namespace

// Draws one whole frame and must run between ImGui's NewFrame and Render. The body is a child of
// its own, so a long page scrolls while header and footer stay put. The dialogs come last, still
// inside the root window.
void draw_ui(LauncherModel* m, const LauncherTheme& th, float width) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  draw_crt_background(vp->Pos, vp->Size);
  // A clear background leaves what draw_crt_background painted visible. Begin reads the colour, so
  // it is popped straight afterwards and windows opened later keep the theme's own.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::PopStyleColor();
  // Entering or leaving a room switches views before anything is drawn.
  np_route_lobby(m);

  // Taken before anything moves the cursor; the header aligns to this edge.
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  draw_header(m, th, right);

  // The 92 held back is the footer's height: a rule of 1.5, a margin of 22.25, buttons of 46 and a
  // margin of 22.25 again. A change to the footer's measures belongs here too. In a very low
  // window the body still keeps 80.
  begin_container("body", ImVec2(0.0f, std::max(80.0f, ImGui::GetContentRegionAvail().y - 92.0f)),
                  ImGuiChildFlags_None);
  draw_body(m, th, width);
  if (g_disc_note_reveal) {
    // A new refusal note of the game panel is brought into view once.
    g_disc_note_reveal = false;
    // Inside the body child these calls give the body's own screen position and height, so the
    // note's bounds must be screen coordinates as well.
    const float top = ImGui::GetWindowPos().y;
    const float delta =
        launcher_model_scroll_into_view(g_disc_note_top, g_disc_note_bottom, top, top + ImGui::GetWindowHeight(), 12.0f);
    // Has to happen before EndChild; afterwards the call would scroll the root window instead of
    // the body.
    if (delta != 0.0f) ImGui::SetScrollY(ImGui::GetScrollY() + delta);
  }
  ImGui::EndChild();
  // Takes back the style colour that begin_container leaves pushed, the same pair of steps as in
  // end_container.
  ImGui::PopStyleColor();
  draw_footer(m, th);

  // Each of these draws nothing unless its own state in the model asks for it, so calling them all
  // on every frame is the normal case.
  draw_setup_wizard_modal(m, th);
  draw_frame_confirmations(m, th);
  // While the card manager's modal is up, the browser opens inside it (a second root modal closes it).
  if (!card_manager_ui::open) draw_builtin_picker_modal(m, th);
  draw_skip_confirm(m);
  draw_restore_defaults_confirm(m);
  draw_online_dialogs(m, th);
  ImGui::End();
}

// ---- Dashboard

int launcher_start_from_beside(float avail_w, float gap) { return avail_w >= 608.0f + gap + 300.0f ? 1 : 0; }

namespace {

// Closes what begin_container opened. Every begin_container needs exactly one such close, or
// ImGui's window and colour stacks go out of step.
void end_container() {
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

// A positive h gives a box of fixed height. With zero the box grows with its content up to 330 and
// scrolls beyond that. A width of zero takes what is left of the row.
void start_from_child(LauncherModel* m, const LauncherTheme& th, float w, float h) {
  // Applies to the next window begun, so nothing may come between this and BeginChild.
  if (h <= 0.0f) ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, 330.0f));
  ImGui::BeginChild("start_from", ImVec2(w, h > 0.0f ? h : 0.0f),
                    ImGuiChildFlags_Borders | (h > 0.0f ? ImGuiChildFlags_None : ImGuiChildFlags_AutoResizeY));
  draw_start_from(m, th);
  ImGui::EndChild();
}

}  // namespace

// Chooses among four layouts: one stacked column for narrow windows or a missing list, two columns
// without a save panel, the tabbed layout with the start-from box, and the remaining dashboards
// with a save panel. Panels are looked up first, so each layout only tests pointers and leaves no
// gap for an absent one.
void draw_dashboard(LauncherModel* m, const LauncherTheme& th, float width) {
  // Read before any column is opened, while the current window is still the body; inside a column
  // it would be that column's height.
  g_game_visible_h = ImGui::GetWindowHeight();
  const float G = th.space_m;
  const char* const* list = m->system_profile ? m->system_profile->dashboard_panels : nullptr;
  const LauncherPanel* game = list ? find_composed(list, "game", m) : nullptr;
  const LauncherPanel* ctrl = list ? find_composed(list, "controller", m) : nullptr;
  const LauncherPanel* tpak = list ? find_composed(list, "tpak", m) : nullptr;
  const LauncherPanel* ident = list ? find_composed(list, "identity", m) : nullptr;
  const LauncherPanel* save = list ? find_composed(list, "save", m) : nullptr;
  const bool start_from = launcher_model_start_from_available(m) != 0;

  // The limit is inclusive: 819 stacks the panels and 820 gives columns. Without a panel list only
  // the start-from box can appear.
  if (!list || width <= 819.0f) {
    if (list) {
      // In a stacked column the game panel must take its natural height, or it would push the
      // panels after it out of sight.
      g_game_fill_h = false;
      bool first = true;
      for (const LauncherPanel* p : {game, ctrl, tpak, ident, save}) {
        if (!p) continue;
        if (!first) ImGui::Spacing();
        p->draw(m, th);
        first = false;
      }
    }
    if (start_from) {
      ImGui::Spacing();
      start_from_child(m, th, 0.0f, 0.0f);
    }
    return;
  }
  if (!save) {
    if (!game && !ctrl) return;
    if (game) {
      // Set for this one draw and cleared right after, because the other layouts want the panel at
      // its natural height. The column itself, with height zero, takes all that remains of the
      // body.
      g_game_fill_h = true;
      begin_container("dash_l", ImVec2(400.0f, 0.0f), ImGuiChildFlags_None);
      game->draw(m, th);
      end_container();
      g_game_fill_h = false;
    }
    if (ctrl) {
      // The gap belongs to a left neighbour; without a game panel the controller column starts at
      // the left edge.
      if (game) ImGui::SameLine(0.0f, G);
      begin_container("dash_r", ImVec2(0.0f, 0.0f), ImGuiChildFlags_None);
      ctrl->draw(m, th);
      for (const LauncherPanel* p : {tpak, ident}) {
        if (!p) continue;
        ImGui::Dummy(ImVec2(0.0f, G));
        p->draw(m, th);
      }
      end_container();
    }
    return;
  }
  if (launcher_model_dashboard_tabbed(m)) {
    // Stays zero without a game panel, so the later maximum falls back to the right column's
    // height.
    float game_h = 0.0f;
    if (game) {
      g_game_fill_h = false;
      begin_container("dash_l", ImVec2(400.0f, 0.0f), ImGuiChildFlags_AutoResizeY);
      game->draw(m, th);
      // Read inside the child. ImGui sizes an auto-resizing child from the content of the frame
      // before, so a change in height reaches the start-from box one frame late.
      game_h = ImGui::GetWindowHeight();
      end_container();
      ImGui::SameLine(0.0f, G);
    }
    const float avail = ImGui::GetContentRegionAvail().x;
    // The right column is at most 608 wide, and a third column needs the gap and 300 more. With a
    // gap of 16 and 1000 available, 1000 is at least 924, so the start-from box stands beside with
    // 1000 - 608 - 16 = 376. With 700 it goes below the panels.
    const float R = std::min(608.0f, avail);
    const bool beside = start_from && launcher_start_from_beside(avail, G);
    begin_container("dash_r", ImVec2(R, 0.0f), ImGuiChildFlags_AutoResizeY);
    bool drawn = false;
    // The flag marks whether something is already above, so the first panel present gets no gap,
    // whichever it is.
    for (const LauncherPanel* p : {ctrl, tpak, ident, save}) {
      if (!p) continue;
      if (drawn) ImGui::Dummy(ImVec2(0.0f, G));
      p->draw(m, th);
      drawn = true;
    }
    if (start_from && !beside) {
      if (drawn) ImGui::Dummy(ImVec2(0.0f, G));
      start_from_child(m, th, R, 0.0f);
    }
    const float right_h = ImGui::GetWindowHeight();
    end_container();
    if (beside) {
      ImGui::SameLine(0.0f, G);
      // The taller neighbour sets the height, so the box ends level with it and scrolls its own
      // content instead of making the page longer.
      start_from_child(m, th, 0.0f, std::max(right_h, game_h));
    }
    return;
  }
  // Other dashboards with a save panel.
  const float A = ImGui::GetContentRegionAvail().y;
  const int P = launcher_model_visible_player_count(m);
  if (game) {
    begin_container("dash_l", ImVec2(400.0f, 0.0f), ImGuiChildFlags_AutoResizeY);
    game->draw(m, th);
    end_container();
  }
  if (!ctrl) return;
  ImGui::SameLine(0.0f, G);
  // Up to two players the column grows with its content and the whole body scrolls. With more, the
  // column below gets a fixed height and the controllers scroll by themselves, which keeps the
  // save panel in view.
  if (P <= 2) {
    begin_container("dash_r", ImVec2(0.0f, 0.0f), ImGuiChildFlags_AutoResizeY);
    ctrl->draw(m, th);
    for (const LauncherPanel* p : {tpak, ident}) {
      if (!p) continue;
      ImGui::Dummy(ImVec2(0.0f, G));
      p->draw(m, th);
    }
    ImGui::Dummy(ImVec2(0.0f, G));
    save->draw(m, th);
    end_container();
    return;
  }
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild("dash_r", ImVec2(0.0f, std::max(A, 80.0f)), ImGuiChildFlags_None,
                    ImGuiWindowFlags_NoScrollbar);
  // Keeps 300 and one gap for what stands below the controllers. With 700 available and a gap of
  // 16 they get 700 - 300 - 16 = 384; in low windows they keep at least 100.
  begin_container("dash_ctrl", ImVec2(0.0f, std::max(100.0f, ImGui::GetContentRegionAvail().y - 300.0f - G)),
                  ImGuiChildFlags_None);
  ctrl->draw(m, th);
  end_container();
  for (const LauncherPanel* p : {tpak, ident}) {
    if (!p) continue;
    ImGui::Dummy(ImVec2(0.0f, G));
    p->draw(m, th);
  }
  ImGui::Dummy(ImVec2(0.0f, G));
  // True only during this draw: here the column has a fixed height with a remainder to fill, while
  // in auto-height columns there is none.
  g_save_fill_h = true;
  save->draw(m, th);
  g_save_fill_h = false;
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

// ---- Footer and Play

const char* launcher_play_tooltip(const LauncherModel* m, char* out, int size) {
  // Writes the first reason that applies, from the most basic to the most specific: BIOS, game
  // image, disc check, running job, ROM report. The order matters, since several can hold at once
  // and the player should solve the earliest first. Null is returned only when there is no model
  // or no buffer to write to.
  if (!m || !out || size <= 0) return nullptr;
  const char* noun = launcher_model_media_noun(m);
  const char* bios_name = m->game.bios_name;
  if (bios_name && *bios_name && launcher_model_bios_missing(m)) {
    // The translated text is itself the format string here, so each translation must keep exactly
    // one %s. The same goes for the noun messages below.
    std::snprintf(out, static_cast<size_t>(size), tr("Select the %s first"), bios_name);
  } else if (m->game.uses_bios && !m->bios_ready) {
    std::snprintf(out, static_cast<size_t>(size), "%s",
                  launcher_model_bundled_bios_offered(m)
                      ? tr("Select a valid BIOS first (or Use HomeBIOS when this build allows it).")
                      : tr("Select a valid BIOS first."));
  } else if (!m->rom_loaded || std::strcmp(m->rom_crc32, "--") == 0) {
    std::snprintf(out, static_cast<size_t>(size), tr("Select a valid %s first"), noun);
  } else if (m->system_profile && m->system_profile->disc_verification &&
             (m->disc_verdict == 0 || m->disc_verdict == 3)) {
    // Only profiles that verify discs get here, and only with verdict 0 or 3; other verdicts fall
    // through to the later reasons.
    std::snprintf(out, static_cast<size_t>(size), tr("Select a verified %s first"), noun);
  } else if (m->job_busy) {
    std::snprintf(out, static_cast<size_t>(size), "%s", tr("Wait for the current setup job to finish"));
  } else if (m->rom_report[0]) {
    // The headline goes above the full report, and it starts out empty so the output is defined
    // even if nothing is written to it.
    char head[65] = "";
    launcher_model_rom_headline(m, head, sizeof head);
    std::snprintf(out, static_cast<size_t>(size), "%s\n%s", head, m->rom_report);
  } else {
    std::snprintf(out, static_cast<size_t>(size), tr("Select a valid %s first"), noun);
  }
  return out;
}

// Prepares the ROM patch before the mods are committed, and a failure stops the launch. With the
// patch enabled the player is taken to the mods view, where the patch box and its status line are
// shown. The result is false when nothing was started.
bool launch_play_now(LauncherModel* m) {
  if (!launcher_model_prepare_rom_patch(m)) {
    if (m->game.offers_rom_patch && m->settings.RomPatchEnabled) launcher_model_set_view(m, 4);
    return false;
  }
  // The mod commit: at once, or on a worker while "Preparing game" shows.
  return mod_launch_commit(m);
}

// Draws the rule and a single row: options on the left, the main buttons on the right. Positions
// are set by hand from x0 and row_local, so each part can be left out without moving the others.
// The online views return early and have no PLAY; view 8 returns just before it.
void draw_footer(LauncherModel* m, const LauncherTheme& th) {
  const ImVec2 o = ImGui::GetCursorScreenPos();
  const float W = ImGui::GetContentRegionAvail().x;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 lc = lng_u32(th.border, 0.2f), rc = lng_u32(th.accent_text, 0.7f);
  dl->AddRectFilledMultiColor(o, ImVec2(o.x + W, o.y + 1.5f), lc, rc, rc, lc);
  const float x0 = ImGui::GetCursorPosX();
  // Top of the button row: the rule's 1.5 and a margin of 22.25. Lower controls are centred
  // against the 46 high buttons, for example the 34 high Restore Defaults button with an offset of
  // 6.
  const float row_local = ImGui::GetCursorPosY() + 1.5f + 22.25f;
  if (m->view == 0) {
    ImGui::SetCursorPos(ImVec2(x0, row_local + (46.0f - ImGui::GetFrameHeight()) * 0.5f));
    // A local copy again: the click is only a request, and the box keeps showing the model's
    // setting until that really changes.
    bool skip = m->settings.SkipLauncher != 0;
    if (ImGui::Checkbox(tr("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(m);
    if (m->game.offers_record_replay) {
      ImGui::SameLine(0.0f, 18.0f);
      bool rec = m->settings.RecordReplay != 0;
      if (ImGui::Checkbox(tr("Record replay"), &rec)) launcher_model_toggle_record_replay(m);
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
        ImGui::SetTooltip(
            "%s",
            tr("Record this session from power-on until you quit, or stop\nwith the replay hotkey (F12 by default). "
               "Files go to\nsaves/replays in the\ngame folder. Only for this launch: it is not remembered.\n\n"
               "Recorded: Player 1's pad, the memory cards at boot and the\nsettings that change game timing.\n"
               "Not recorded: Player 2 (port 2 gets no input while\nrecording).\nNeeds a pad or the keyboard in "
               "port 1: with a mouse, neGcon\nor GunCon in either port, nothing is recorded.\n\nThe replay plays "
               "on this build for Windows, Linux and\nmacOS, with the same disc file and BIOS. A later build may\n"
               "not stay in sync with it: record again on that build.\n\nWhile it records, save states and rewind "
               "are off, and\noverlays run interpreted, so some games run slower."));
    }
  } else if (m->view == 1 && launcher_model_can_restore_defaults(m)) {
    ImGui::SetCursorPos(ImVec2(x0, row_local + 6.0f));
    if (ImGui::Button(tr("Restore Defaults"), ImVec2(150.0f, 34.0f))) launcher_model_request_restore_defaults(m);
  }
  if (m->view == 3 || m->view == 7) {  // the online footers own the row
    if (m->game.netplay_enabled) {
      if (m->view == 3)
        draw_netplay_footer(m, th, x0, row_local, W);
      else
        draw_lobby_footer(m, th, x0, row_local, W);
    }
    return;
  }

  // The internal context is needed for the active item, the focused item and the cursor's
  // visibility.
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const bool pad_back = ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, false) ||
                        ImGui::IsKeyPressed(ImGuiKey_GamepadStart, false);
  const bool backspace = ImGui::IsKeyPressed(ImGuiKey_Backspace, false);
  // Backspace, the pad's right face button or Start brings the focus back to PLAY. This is held
  // off while text is typed, a widget is active or a popup is open, because there the same keys
  // have their own meaning.
  const bool rehome = !g.IO.WantTextInput && g.ActiveId == 0 && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup) &&
                      (pad_back || backspace);
  // Left edge of the 210 wide PLAY button at the row's right end. The second button is 170 wide
  // and sits 12 to its left; it is QUIT GAME while a game runs, so NETPLAY is not offered then.
  const float P = x0 + W - 210.0f;
  if (m->game.game_running) {
    ImGui::SetCursorPos(ImVec2(P - 170.0f - 12.0f, row_local));
    if (ImGui::Button(tr("QUIT GAME"), ImVec2(170.0f, 46.0f))) m->exit_request = 2;
  } else if (m->game.netplay_enabled && m->view <= 2) {
    ImGui::SetCursorPos(ImVec2(P - 170.0f - 12.0f, row_local));
    if (ImGui::Button(tr("NETPLAY"), ImVec2(170.0f, 46.0f))) launcher_model_set_view(m, 8);
  }
  if (m->view == 8) return;
  ImGui::SetCursorPos(ImVec2(P, row_local));
  if (rehome) {
    // Focuses the next widget submitted, so it must stay directly before the PLAY button.
    ImGui::SetKeyboardFocusHere();
    ImGui::SetNavCursorVisible(true);
  }
  const bool announced = launcher_model_launch_announced(m) != 0;
  const bool bios_block = launcher_model_bios_blocks_play(m) != 0;
  // A BIOS that blocks play leaves the button enabled on purpose: the click then opens the prompt
  // that offers a way out. An announced launch disables it in every case, so it cannot be started
  // twice.
  const bool enabled = !announced && (launcher_model_can_launch(m) || bios_block);
  const char* label = announced ? "Launching..." : m->game.game_running ? "RESUME" : "PLAY";
  bool clicked = neon_cta("##play", label, ImVec2(210.0f, 46.0f), enabled, !announced);
  // Must be read directly after the button, while PLAY is still the last item; the Enter check and
  // the trace compare it with the focused id.
  const ImGuiID play_id = ImGui::GetItemID();
  const bool enter = ImGui::IsKeyPressed(ImGuiKey_Enter, false) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false);
  // Enter presses the default-focused PLAY even before the navigation cursor is shown (ImGui would
  // only reveal the cursor with that press), as Return always played from the launcher.
  if (enter && enabled && !clicked && g.NavId == play_id && !g.NavCursorVisible && !g.IO.WantTextInput &&
      g.ActiveId == 0 && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup))
    clicked = true;
  // The BIOS block is tested first and so wins over resuming. A running game goes straight through
  // launch_play_now, while a fresh start only hands the model a launch request.
  if (clicked) {
    if (bios_block)
      launcher_model_bios_play_prompt(m);
    else if (m->game.game_running)
      launch_play_now(m);
    else
      launcher_model_launch_request(m);
  }
  if (!enabled && !announced) {
    // Still refers to the PLAY button, so no other widget may be added between it and this test.
    // The flag is needed because the button is disabled here.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      char tip[1400];
      if (launcher_play_tooltip(m, tip, sizeof tip)) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(32.0f * ImGui::GetFontSize());
        ImGui::TextUnformatted(tip);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
      }
    }
    // In setup mode a click on the disabled button opens the setup wizard. The button itself
    // reports no click while disabled, hence the test of hover and mouse.
    if (m->setup_mode && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) &&
        ImGui::IsMouseClicked(ImGuiMouseButton_Left))
      m->setup_wizard_open = 1;
  }
  // Gives PLAY the focus when the window first appears, which the Enter handling above builds on.
  ImGui::SetItemDefaultFocus();
  // The trace is on for any value that is not empty and not "0", and it writes a line only in
  // frames where one of the watched keys was pressed.
  const char* trace = psx_env_get("LNG_SETTINGS_ACTIONS_TRACE");
  const bool space = ImGui::IsKeyPressed(ImGuiKey_Space, false);
  // No trace while a text field has focus: the keys could be a password.
  if (trace && *trace && std::strcmp(trace, "0") != 0 && !g.IO.WantTextInput && (rehome || enter || space)) {
    std::fprintf(stderr,
                 "[settings-actions-trace] play backspace=%d enter=%d space=%d rehome=%d item=%u focused=%d "
                 "clicked=%d enabled=%d can_launch=%d bios_block=%d rom_present=%d rom_size=%s verify=%d "
                 "has_bios=%d bios_ok=%d preparing=%d launch_pending=%d setup_open=%d nav_cursor=%d\n",
                 backspace ? 1 : 0, enter ? 1 : 0, space ? 1 : 0, rehome ? 1 : 0, play_id, g.NavId == play_id ? 1 : 0,
                 clicked ? 1 : 0, enabled ? 1 : 0, launcher_model_can_launch(m), bios_block ? 1 : 0, m->rom_loaded,
                 m->rom_crc32[0] ? m->rom_crc32 : "<empty>", m->disc_verdict, m->game.uses_bios, m->bios_ready,
                 m->job_busy, m->launch_state, m->setup_wizard_open, g.NavCursorVisible ? 1 : 0);
  }
}

// ---- Confirmations

namespace {

// Opens the popup when the model's flag is set and returns whether its content is to be drawn.
// OpenPopup is skipped while it is open, so the popup is not restarted every frame. The title is
// also the popup's id and must differ between dialogs. end_confirm may be called only after this
// returned true.
bool begin_confirm(const char* title, bool flag) {
  if (flag && !ImGui::IsPopupOpen(title)) {
    ImGui::OpenPopup(title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  }
  return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

// Expects the flag as it is after the buttons ran: an answer that clears it closes the popup in
// the same frame. If the flag is cleared elsewhere, the dialog is drawn once more and then closes
// here.
void end_confirm(bool flag) {
  if (!flag) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// One body for two questions: play asks about the BIOS in use when PLAY was pressed, the other
// about a newly chosen one. Each has its own title, flag and model functions, so both can be
// called every frame.
void bios_dialog(LauncherModel* m, const LauncherTheme& th, bool play) {
  const char* title = play ? "BIOS not ready to Play" : "Switch BIOS?";
  const bool flag = play ? m->bios_play_prompt_open : m->bios_confirm_open;
  if (!begin_confirm(title, flag)) return;
  const bool homebios = launcher_model_bundled_bios_offered(m) != 0;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + (play ? 440.0f : 420.0f));
  // A preparation offered by the model replaces the built-in text, and the same test further down
  // replaces the button, so note and button always belong together.
  if (launcher_model_bios_prepare_available(m)) {
    ImGui::TextUnformatted(launcher_model_bios_prepare_note(m));
  } else if (play) {
    ImGui::TextUnformatted(
        homebios ? tr("The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same "
                      "disc and toolchain), switch to HomeBIOS to Play without rebuilding, or cancel and keep the "
                      "current selection.")
                 : tr("The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same "
                      "disc and toolchain), or cancel and keep the current selection."));
  } else {
    ImGui::TextUnformatted(
        homebios ? tr("This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its "
                      "BIOS C and rebuild the game binary with your current disc and toolchain. HomeBIOS switches "
                      "never need this \xE2\x80\x94 use Use HomeBIOS instead.")
                 : tr("This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its "
                      "BIOS C and rebuild the game binary with your current disc and toolchain."));
  }
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  // When playing, the selection already in the settings is shown; when switching, the pending
  // path, which is not the setting yet. An empty path is shown as HomeBIOS.
  const char* sel = play ? m->settings.BiosPath : m->bios_pending_path;
  ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.text_muted));
  if (sel[0])
    ImGui::TextWrapped("%s %s", tr(play ? "Current selection:" : "Selected:"), sel);
  else
    ImGui::TextWrapped("%s", tr(play ? "Current selection: HomeBIOS" : "Selected: HomeBIOS"));
  ImGui::PopStyleColor();
  if (m->bios_status[0]) {
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    ImGui::TextColored(lng_vec4(th.warn), "%s", m->bios_status);
  }
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0.0f, 12.0f));
  // One of the two hooks is enough. Without either, rebuilding is impossible and the button is
  // drawn disabled with that reason.
  const bool generate = m->game.prepare_disc || m->game.prepare_generate;
  // Shared by both accept buttons, so they cannot differ in which question they answer.
  auto accept = [&] {
    if (play)
      launcher_model_bios_play_generate(m);
    else
      launcher_model_bios_confirm_accept(m);
  };
  if (launcher_model_bios_prepare_available(m)) {
    if (ImGui::Button(launcher_model_bios_prepare_button(m), ImVec2(200.0f, 32.0f))) accept();
  } else if (m->rom_loaded && m->rom_path[0] && generate) {
    if (ImGui::Button(tr("Generate & rebuild\xE2\x80\xA6"), ImVec2(200.0f, 32.0f))) accept();
  } else {
    ImGui::BeginDisabled(true);
    ImGui::Button(tr("Generate & rebuild\xE2\x80\xA6"), ImVec2(200.0f, 32.0f));
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      // In this branch, generate being possible means the disc is what is missing; otherwise the
      // tools themselves are.
      if (generate)
        ImGui::SetTooltip("%s", tr("Select a disc image first"));
      else
        ImGui::SetTooltip("%s\n%s", tr("Generate is unavailable (project/SDK not found)."),
                          tr("Start the game through the launcher it was installed with, or from its source tree "
                             "\"src/current\"."));
    }
  }
  if (homebios) {
    ImGui::SameLine();
    if (ImGui::Button(tr("Use HomeBIOS"), ImVec2(130.0f, 32.0f))) {
      if (play) {
        launcher_model_bios_play_use_homebios(m);
      } else {
        // When switching, the pending choice is dropped first and HomeBIOS is then requested like
        // any other selection. When playing there is no pending path, so one model call does it.
        launcher_model_bios_confirm_cancel(m);
        launcher_model_request_bios_path(m, "");
      }
    }
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Cancel"), ImVec2(100.0f, 32.0f))) {
    if (play)
      launcher_model_bios_play_cancel(m);
    else
      launcher_model_bios_confirm_cancel(m);
  }
  // The flag is read again rather than reusing the value from the top, which would keep the dialog
  // up for another frame after an answer.
  end_confirm(play ? m->bios_play_prompt_open : m->bios_confirm_open);
}

// Two rebuild questions with the same layout; timing selects the title, texts, flag and the accept
// and cancel pair. Those choices must stay in step, or a button would answer the other question.
void pgo_dialog(LauncherModel* m, const LauncherTheme& th, bool timing) {
  const char* title = timing ? "Apply FMV Timing Opt?" : "Optimize FMV Playback?";
  if (!begin_confirm(title, timing ? m->fmv_timing_confirm_open : m->pgo_confirm_open)) return;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
  ImGui::TextUnformatted(
      timing ? tr("This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then rebuilds. "
                  "It does not disable load-delay and does not run PGO training.")
             : tr("This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window "
                  "open \xE2\x80\x94 do not close or interact with it), then rebuild the game with those profiles. "
                  "Existing generated C is reused; the setup wizard is not run."));
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  ImGui::TextColored(lng_vec4(th.warn), "%s",
                     timing ? tr("Expect a few minutes for generate + rebuild. The launcher will relaunch the new "
                                 "binary when done.")
                            : tr("Expect several minutes. Keep this launcher open until training finishes, then the "
                                 "optimized binary relaunches."));
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.text_muted));
  ImGui::TextUnformatted(timing ? tr("Both peers need the same load_charge_batch setting for matching rollback digests.")
                                : tr("Each peer may run this independently for rollback netplay. Digests must still "
                                     "match."));
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0.0f, 12.0f));
  if (timing) {
    if (ImGui::Button(tr("Generate & rebuild"), ImVec2(180.0f, 32.0f))) launcher_model_fmv_timing_confirm_accept(m);
    ImGui::SameLine();
    if (ImGui::Button(tr("Cancel"), ImVec2(100.0f, 32.0f))) launcher_model_fmv_timing_confirm_cancel(m);
  } else {
    if (ImGui::Button(tr("Start training"), ImVec2(160.0f, 32.0f))) launcher_model_pgo_confirm_accept(m);
    ImGui::SameLine();
    if (ImGui::Button(tr("Cancel"), ImVec2(100.0f, 32.0f))) launcher_model_pgo_confirm_cancel(m);
  }
  end_confirm(timing ? m->fmv_timing_confirm_open : m->pgo_confirm_open);
}

// Asks before the launcher stops appearing, because afterwards the checkbox that turns it back on
// is out of reach; the text therefore names the command-line way back.
void skip_dialog(LauncherModel* m) {
  if (!begin_confirm("Skip the launcher on boot?", m->skip_confirm_open)) return;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420.0f);
  ImGui::TextUnformatted(tr("The launcher will no longer appear - the game boots straight in. Run with "
                            "\"--launcher\" to bring it back."));
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) launcher_model_skip_cancel(m);
  ImGui::SameLine();
  if (ImGui::Button(tr("Skip on Boot"), ImVec2(140.0f, 0.0f))) launcher_model_skip_confirm(m);
  end_confirm(m->skip_confirm_open);
}

}  // namespace

// Each dialog checks its own flag, so at rest these four calls draw nothing.
void draw_frame_confirmations(LauncherModel* m, const LauncherTheme& th) {
  bios_dialog(m, th, false);
  bios_dialog(m, th, true);
  pgo_dialog(m, th, false);
  pgo_dialog(m, th, true);
}

void draw_skip_confirm(LauncherModel* m) { skip_dialog(m); }

// Follows the pattern of the other confirmations: the buttons only call the model, and the flag,
// read again at the end, decides whether the popup closes.
void draw_restore_defaults_confirm(LauncherModel* m) {
  if (!begin_confirm("Restore default settings?", m->restore_defaults_confirm)) return;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420.0f);
  ImGui::TextUnformatted(tr("This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, "
                            "and save states are not changed."));
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) launcher_model_cancel_restore_defaults(m);
  ImGui::SameLine();
  if (ImGui::Button(tr("Restore Defaults"), ImVec2(150.0f, 0.0f))) launcher_model_restore_defaults(m);
  end_confirm(m->restore_defaults_confirm);
}
