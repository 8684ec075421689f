/*
 * Draws first-run setup as a modal popup and replaces it with a progress dialog while a job runs.
 * draw_setup_wizard_modal is the per-frame entry: it polls the job, then shows the progress
 * dialog, the embedded file picker, the build tools page or the media page. The page functions act
 * on the shared LauncherModel and return true once a job is busy, which makes the entry close the
 * wizard popup and draw the progress dialog in the same frame. The setup_ functions hold the
 * decisions the drawing code relies on, such as the platform class, the offered buttons and the
 * text that fits the status box.
 */
#include "launcher/launcher_setup_wizard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher/launcher_bios.h"
#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_game_panel.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"
#include "launcher/launcher_rom.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_sidecars.h"
#include "launcher/launcher_widgets.h"

namespace {

// Many results are used as printf formats, so a translation must keep the same conversions in the
// same order.
const char* tr(const char* s) { return launcher_i18n_text(s); }
// These names are both the window titles and the popup ids: IsPopupOpen, OpenPopup and
// BeginPopupModal must receive the same text or the popup does not appear.
const char* kWizard = "First-run setup";
const char* kProgress = "Setup progress";
const char* kEllipsis = "\xE2\x80\xA6";

const char* or_text(const char* text, const char* fallback) { return text && *text ? text : fallback; }
const char* game_title(const LauncherModel* m) { return or_text(m->game.title, "this game"); }
const char* noun(const LauncherModel* m) { return or_text(m->media_word, "ROM"); }
bool uses_bios(const LauncherModel* m) { return m->game.uses_bios != 0; }
bool disc_console(const LauncherModel* m) { return launcher_model_disc_based(m) != 0; }
// A disc-prepare job of the game (the generate step's work).
bool has_prepare_job(const LauncherModel* m) { return m->game.prepare_generate || m->game.prepare_disc; }
// The text "--" stands in the CRC field while no checksum is known. As long as it is there, the
// media row shows Needed and the generate button that works on the chosen disc stays disabled.
bool crc_unknown(const LauncherModel* m) { return std::strcmp(m->rom_crc32, "--") == 0; }
bool file_chosen(const LauncherModel* m) { return m->rom_loaded && m->rom_path[0]; }
// A game without a toolchain step goes to the media page whatever setup_wizard_step holds.
bool toolchain_page(const LauncherModel* m) { return m->game.toolchain_step && m->setup_wizard_step == 0; }

void gap(float h) { ImGui::Dummy(ImVec2(0.0f, h)); }
void wrapped(const LngColor& c, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(c));
  // Passing the text through "%s" keeps a percent sign in a path or job message from being read as
  // a conversion.
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}
void tooltip_if_hovered(const char* text) {
  // ImGui does not report a disabled item as hovered by default. The flag is needed because most
  // of these tooltips explain why a button is disabled. A null text shows nothing, and the call
  // must directly follow the item it describes.
  if (text && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}
bool big_button(const char* label, ImVec2 size) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.0f, 6.0f));
  const bool pressed = ImGui::Button(label, size);
  ImGui::PopStyleVar();
  return pressed;
}

const char* const kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};

void draw_notices(LauncherModel* m, const LauncherTheme& th) {
  if (m->job_status[0]) {
    gap(8.0f);
    wrapped(th.ok, m->job_status);
  }
  if (m->job_error[0]) {
    gap(6.0f);
    wrapped(th.warn, m->job_error);
  }
}

// Returns true when a job started (the caller stops drawing the wizard).
bool draw_toolchain_page(LauncherModel* m, const LauncherTheme& th) {
  ImGui::TextColored(lng_vec4(th.accent), "%s", tr("Build tools"));
  char line[512];
  std::snprintf(line, sizeof line,
                tr("%s builds game sources on your machine. Linux and macOS use build tools installed on your system."),
                game_title(m));
  wrapped(th.text_muted, line);
  gap(12.0f);
  ImGui::TextUnformatted(tr("1. Native build tools"));
  wrapped(th.text_muted, tr("Install CMake, Ninja, Python 3, and either Clang or GCC with your package manager. Make "
                            "sure they are on PATH, then select Check tools."));
  draw_notices(m, th);
  gap(14.0f);
  // The part after ## belongs to the ImGui id and is not displayed, but it is part of the text
  // looked up for translation.
  if (big_button(tr("Check tools##tc_next"), ImVec2(140.0f, 34.0f))) {
    launcher_model_start_ensure_toolchain(m);
    // The check can succeed without a job, by setting the wizard step to 1. The rest of this page
    // is then still drawn, and the media page appears on the next frame.
    if (m->job_busy) return true;
  }
  ImGui::SameLine();
  if (big_button(tr("Quit"), ImVec2(100.0f, 34.0f))) m->exit_request = 2;
  return false;
}

void draw_header(LauncherModel* m, const LauncherTheme& th, int P) {
  char title[256], text[1024];
  const int kind = setup_header_kind(m);
  // Kind 2 is a BIOS that needs a rebuild or preparation, 1 is a ready build whose media only need
  // confirming, and 0 is ordinary setup.
  if (kind == 2) {
    if (launcher_model_bios_prepare_available(m)) {
      std::snprintf(title, sizeof title, "%s", tr(launcher_model_bios_prepare_title(m)));
      std::snprintf(text, sizeof text, "%s", tr(launcher_model_bios_prepare_note(m)));
    } else {
      std::snprintf(title, sizeof title, "%s", tr("Rebuild required for this BIOS"));
      std::snprintf(text, sizeof text,
                    launcher_model_bundled_bios_offered(m)
                        ? tr("%s was built against a different BIOS. Keep your selection below and choose Generate & "
                             "rebuild to compile this one in (you need a disc image for that), or switch back to "
                             "HomeBIOS to play now.")
                        : tr("%s was built against a different BIOS. Keep your selection below and choose Generate & "
                             "rebuild to compile this one in (you need a disc image for that)."),
                    game_title(m));
    }
  } else if (kind == 1) {
    std::snprintf(title, sizeof title, uses_bios(m) ? tr("Confirm BIOS and %s") : tr("Confirm %s"), noun(m));
    // The formats in these three branches each take one argument, but not the same one: the first
    // names the game, the other two name the media word. Moving a text between branches means
    // changing its argument too.
    if (P == 1 && uses_bios(m)) {
      std::snprintf(text, sizeof text,
                    launcher_model_bundled_bios_offered(m)
                        ? tr("This build is already generated. Select a PlayStation BIOS (or keep HomeBIOS) and a "
                             "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS "
                             "picks were cleared from settings.")
                        : tr("This build is already generated. Select a PlayStation BIOS and a Redump-style .cue with "
                             "sibling .bin tracks so %s can launch. Your previous disc/BIOS picks were cleared from "
                             "settings."),
                    game_title(m));
    } else if (P != 1 && uses_bios(m)) {
      std::snprintf(text, sizeof text,
                    tr("This build is already ready. Confirm a BIOS image and a playable %s below \xE2\x80\x94 "
                       "previous picks were cleared from settings."),
                    noun(m));
    } else {
      std::snprintf(text, sizeof text,
                    tr("This build is already ready. Confirm a playable %s below \xE2\x80\x94 the previous pick was "
                       "cleared from settings."),
                    noun(m));
    }
  } else {
    std::snprintf(title, sizeof title, "%s", tr("Setup required"));
    const char* fmt;
    // Tested before the BIOS question, so class 3 gets this text whether or not the game uses a
    // BIOS. Class 1 reaches its own text only with a BIOS; without one it gets the general media
    // text.
    if (P == 3)
      fmt = "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must legally own "
            "this dump).";
    else if (!uses_bios(m))
      fmt = "%s needs a playable %s before you can launch. Pick your file below (you must legally own this dump).";
    else if (P == 1)
      fmt = "%s needs a %s to launch. You must legally own the dumps.";
    else if (P == 2)
      fmt = "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both below (you "
            "must legally own these dumps).";
    else
      fmt = "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must legally own "
            "these dumps).";
    // Every format chosen above takes exactly two strings, the game title and then the media word.
    // A new text must do the same, because the compiler cannot check a format picked at run time.
    std::snprintf(text, sizeof text, tr(fmt), game_title(m), noun(m));
  }
  ImGui::TextColored(lng_vec4(th.accent), "%s", title);
  wrapped(th.text_muted, text);
}

void draw_bios_step(LauncherModel* m, const LauncherTheme& th, int P) {
  const bool open_bios = launcher_model_bundled_bios_offered(m) != 0;
  const char *title, *help, *none, *picker;
  // The BIOS is optional only for class 1 with a bundled BIOS on offer; the text shown for an
  // empty path then names HomeBIOS instead of saying that nothing is selected.
  if (P == 1 && open_bios) {
    title = "1. PlayStation BIOS (optional)";
    help = "Optional \xE2\x80\x94 HomeBIOS is used unless you browse for a retail dump (exactly 512 KB).";
    none = "HomeBIOS";
    picker = "Select PlayStation BIOS";
  } else if (P == 1) {
    title = "1. PlayStation BIOS";
    help = "This build needs a PlayStation BIOS image (exactly 512 KB). Select your own dump.";
    none = "(none selected)";
    picker = "Select PlayStation BIOS";
  } else if (P == 2) {
    title = "1. GBA BIOS (required)";
    help = "Select gba_bios.bin (16 KB), dumped from your own Game Boy Advance; its digest must match the known "
           "dump. Setup packages ship no redistributable GBA BIOS.";
    none = "(none selected)";
    picker = "Select GBA BIOS (gba_bios.bin)";
  } else {
    title = "1. BIOS";
    help = "Browse for a BIOS image required by this console.";
    none = "(none selected)";
    picker = "Select BIOS file";
  }
  ImGui::TextUnformatted(tr(title));
  wrapped(th.text_muted, tr(help));
  ImGui::AlignTextToFramePadding();
  // The mark follows bios_ready while the text beside it follows BiosPath, so a chosen file that
  // is not accepted shows Needed next to its path.
  if (m->bios_ready)
    ImGui::TextColored(lng_vec4(th.ok), "%s", tr("OK"));
  else
    ImGui::TextColored(lng_vec4(th.warn), "%s", tr("Needed"));
  ImGui::SameLine();
  if (m->settings.BiosPath[0]) {
    char shown[512];
    ImGui::TextUnformatted(elide_left(m->settings.BiosPath, 300.0f, shown, sizeof shown));
  } else {
    ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr(none));
  }
  ImGui::SameLine();
  if (big_button(tr("Browse BIOS##setup"), ImVec2(120.0f, 32.0f))) request_bios_picker(m, tr(picker), true);
  if (P == 1 && open_bios) {
    ImGui::SameLine();
    const bool set = m->settings.BiosPath[0] != '\0';
    // With no path set HomeBIOS is already in use, so the button is disabled and the tooltip says
    // so.
    ImGui::BeginDisabled(!set);
    if (ImGui::Button(tr("Use HomeBIOS##setup"), ImVec2(128.0f, 32.0f))) launcher_model_request_bios_path(m, "");
    ImGui::EndDisabled();
    tooltip_if_hovered(set ? tr("Switch to bundled HomeBIOS (no rebuild).") : tr("HomeBIOS is already selected."));
  }
  // The status turns to the warning colour for a CRC warning and also for a BIOS that still needs
  // preparing; otherwise it stays muted.
  if (m->bios_status[0]) wrapped(m->bios_crc_warning || m->bios_needs_prepare ? th.warn : th.text_muted, m->bios_status);
  gap(12.0f);
}

void draw_discs_list(LauncherModel* m, const LauncherTheme& th, int step, int count) {
  char line[256];
  // The step goes in as text because the format takes %s; the temporary string lives until
  // snprintf returns. The number comes from the caller, since it depends on whether a BIOS step
  // precedes this one.
  std::snprintf(line, sizeof line, tr("%s. Disc images (%d)"), std::to_string(step).c_str(), count);
  ImGui::TextUnformatted(line);
  const int ready = launcher_model_discs_ready_count(m);
  std::snprintf(line, sizeof line, tr("%d of %d located"), ready, count);
  ImGui::TextColored(lng_vec4(ready == count ? th.ok : th.warn), "%s", line);
  ImGui::SameLine();
  ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr("- all discs are required."));
  ImGui::SameLine();
  ImGui::TextColored(lng_vec4(th.text_muted), "%s", "(?)");
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    // The wrap width scales with the font: at a font size of 16 the tooltip wraps at 512 pixels.
    ImGui::PushTextWrapPos(32.0f * ImGui::GetFontSize());
    ImGui::TextUnformatted(tr(
        "This game needs a .cue + .bin dump, a .chd compressed dump or an official re-release image (.car). A "
        "single-track .bin or .iso cannot be converted to multitrack. Redump-style dumps are the usual source; you "
        "can make one from your original disc with a disc-dumping tool. Always point Generate at the .cue when one "
        "exists."));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  const ImGuiStyle& st = ImGui::GetStyle();
  // The height covers the top and bottom padding and one framed row per disc, because the child
  // window has no scrollbar. With padding 8, a row height of 27 and 3 discs it is 16 + 81 = 97.
  const float h = 2.0f * st.WindowPadding.y + count * ImGui::GetFrameHeightWithSpacing();
  ImGui::BeginChild("##setup_discs", ImVec2(0.0f, h), ImGuiChildFlags_Borders, ImGuiWindowFlags_NoScrollbar);
  for (int i = 0; i < count; ++i) {
    // Every row has a button labelled Browse, so the index is pushed to give each its own ImGui
    // id.
    ImGui::PushID(i);
    const float row_x = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(launcher_model_disc_label(m, i));
    ImGui::SameLine(row_x + 72.0f);
    if (launcher_model_disc_ready(m, i)) {
      char shown[512];
      const char* path = launcher_model_disc_path(m, i);
      // Reserves 88 pixels for the Browse button and 12 for a gap: 400 pixels available leave 300
      // for the path. The lower bound of 1 keeps the width positive in a narrow window. The hover
      // text below shows the whole path.
      ImGui::TextUnformatted(
          elide_left(path, std::max(1.0f, ImGui::GetContentRegionAvail().x - 88.0f - 12.0f), shown, sizeof shown));
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
    } else if (const char* want = launcher_model_disc_suggested_name(m, i); want && *want) {
      // A disc that is not ready shows the file name to look for when one is known, in the muted
      // colour so that it does not pass for a chosen path.
      ImGui::TextColored(lng_vec4(th.text_muted), "%s", want);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip(tr("Look for a file named:\n%s"), want);
    } else {
      ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr("(not selected)"));
    }
    // Places the button's left edge one button width before the content edge, so the buttons line
    // up whatever the path length.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 88.0f);
    if (ImGui::Button(tr("Browse"), ImVec2(88.0f, 0.0f))) {
      char title[160];
      std::snprintf(title, sizeof title, tr("Select %s (.cue/.bin/.car/.chd)"), launcher_model_disc_label(m, i));
      PickRequest r;
      r.title = title;
      r.patterns.assign(std::begin(kDiscPatterns), std::end(kDiscPatterns));
      r.filter_label = tr("Disc image (.cue .bin .img .iso .car .chd)");
      r.embedded = true;
      // The index is captured by value because the embedded picker is answered in a later frame,
      // after the loop has ended. A null path leaves the disc as it was.
      r.on_pick = [m, i](const char* path) {
        if (path) launcher_model_set_disc_path(m, i, path);
      };
      ui_pick(m, std::move(r));
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
  const bool enabled = setup_find_discs_enabled(m);
  ImGui::BeginDisabled(!enabled);
  if (ImGui::Button(tr("Find other discs"), ImVec2(150.0f, 28.0f))) {
    const int found = launcher_model_autofill_sibling_discs(m);
    // The result counts newly located discs; zero or less leads to the advice to browse by hand.
    if (found > 0)
      std::snprintf(m->job_status, sizeof m->job_status, tr("Located %d more disc image(s)."), found);
    else
      lm_copy(m->job_status, tr("No sibling disc images found next to the one you picked -- browse for them."));
  }
  ImGui::EndDisabled();
  // The button is also disabled when every disc is located, but the hint would be wrong then, so
  // it appears only when none is ready.
  if (!enabled && ready == 0) tooltip_if_hovered(tr("Pick one disc first, then this looks for the rest."));
}

void draw_single_media(LauncherModel* m, const LauncherTheme& th, int step, int P) {
  char line[256];
  std::snprintf(line, sizeof line, tr("%s. %s image"), std::to_string(step).c_str(), noun(m));
  ImGui::TextUnformatted(line);
  if (P == 1) {
    wrapped(th.text_muted,
            tr("This game needs a .cue + .bin dump, a .chd compressed dump or an official re-release image (.car). "
               "The number of tracks matters: multitrack discs are usually Redump-formatted dumps. You can make your "
               "own dump from the original disc with a disc-dumping tool; a single-track .bin or .iso cannot be "
               "converted to multitrack."));
    const char* url = "https://redump.org/";
    ImGui::TextLinkOpenURL(tr("Disc-dumping guide"), url);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", url);
  } else {
    wrapped(th.text_muted, P == 2   ? tr("Select your verified Game Boy Advance ROM (.gba).")
                           : P == 3 ? tr("Select your Super Nintendo ROM (.sfc / .smc).")
                                    : tr("Select your game ROM file."));
  }
  // A file needs a known CRC as well as a path. Disc consoles add the verdict test with the same
  // blocking values, 0 and 3, that lm_setup_complete uses, so OK here does not contradict the
  // Continue button over the verdict.
  const bool needed = !file_chosen(m) || crc_unknown(m) ||
                      (disc_console(m) && (m->disc_verdict == 0 || m->disc_verdict == 3));
  ImGui::AlignTextToFramePadding();
  if (needed)
    ImGui::TextColored(lng_vec4(th.warn), "%s", tr("Needed"));
  else
    ImGui::TextColored(lng_vec4(th.ok), "%s", tr("OK"));
  ImGui::SameLine();
  if (m->rom_path[0]) {
    char shown[512];
    ImGui::TextUnformatted(elide_left(m->rom_path, 360.0f, shown, sizeof shown));
  } else {
    ImGui::TextUnformatted(tr("(none selected)"));
  }
  ImGui::SameLine();
  char label[96];
  std::snprintf(label, sizeof label, "%s %s##setup", tr("Browse"), noun(m));
  if (big_button(label, ImVec2(128.0f, 32.0f))) {
    char title[128];
    std::snprintf(title, sizeof title, P == 1 ? tr("Select %s (.cue/.bin/.car/.chd)") : tr("Select %s"), noun(m));
    // The system profile may be null; the picker is then opened with no patterns, a count of 0 and
    // no filter label.
    const LauncherSystemProfile* prof = m->system_profile;
    request_rom_picker(m, title, prof ? prof->rom_patterns : nullptr, prof ? prof->rom_pattern_count : 0,
                       prof ? prof->rom_filter_label : nullptr, true);
  }
  if (disc_console(m)) draw_verdict_block(m, th, ImGui::GetContentRegionAvail().x, true, false);
  // Only a hint: a .bin or .img file draws the warning but is not rejected here.
  if (P == 1) {
    const std::string ext = setup_track_image_extension(m->rom_path);
    if (!ext.empty()) {
      std::snprintf(line, sizeof line,
                    tr("You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack "
                       "discs are handled correctly."),
                    ext.c_str());
      wrapped(th.warn, line);
    }
  }
}

// Returns true when a job started.
bool draw_generate_step(LauncherModel* m, const LauncherTheme& th, int step, int P) {
  gap(12.0f);
  char line[512];
  const char* gt = m->game.generate_title;
  if (gt && *gt)
    std::snprintf(line, sizeof line, "%d. %s", step, gt);
  else
    std::snprintf(line, sizeof line, "%d. %s", step, P == 1 ? tr("Generate from disc") : tr("Convert raw dump (optional)"));
  ImGui::TextUnformatted(line);
  wrapped(th.text_muted,
          or_text(m->game.setup_action_help,
                  P == 1 ? tr("Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) with "
                              "the local SDK, then verifies digests against the game identity. Always point Generate "
                              "at the .cue when one exists.")
                         : tr("If your disc image is a raw dump that this game cannot boot directly, convert it here. "
                              "Output is written next to the game.")));
  // The game's own label comes first. The rebuild wording needs both the rebuild_after_generate
  // flag and a rebuild callback, so the button does not promise a rebuild that cannot run. The
  // platform wording is the last choice.
  const char* label = m->game.setup_action_label && *m->game.setup_action_label ? m->game.setup_action_label
                      : m->game.rebuild_after_generate && m->game.rebuild_game ? "Generate & rebuild\xE2\x80\xA6"
                      : P == 1                                                 ? "Prepare disc\xE2\x80\xA6"
                                                                               : "Convert raw dump\xE2\x80\xA6";
  if (!m->prepare_uses_rom) {
    // The step asks for the dump itself; the job starts with the answer.
    if (big_button(tr(label), ImVec2(240.0f, 32.0f))) ui_pick(m, setup_generate_request(m, P));
    // Reports the job state and not the click, because opening the picker does not start a job by
    // itself.
    return m->job_busy != 0;
  }
  // The generate step works on the disc chosen above.
  const bool blocks = launcher_model_setup_bios_blocks_generate(m) != 0;
  // The disc verdict is not part of this test, so a disc that cannot finish setup yet can still be
  // sent to the job.
  const bool enabled = file_chosen(m) && !crc_unknown(m) && !blocks;
  ImGui::BeginDisabled(!enabled);
  if (big_button(tr(label), ImVec2(240.0f, 32.0f))) {
    char rom[512];
    lm_copy(rom, m->rom_path);
    launcher_model_start_prepare_disc(m, rom);
  }
  ImGui::EndDisabled();
  if (!enabled) {
    char tip[128];
    // Both reasons can hold at once; the BIOS is named first.
    if (blocks)
      std::snprintf(tip, sizeof tip, "%s", tr("Select a PlayStation BIOS first"));
    else
      std::snprintf(tip, sizeof tip, tr("Select a verified %s first"), noun(m));
    tooltip_if_hovered(tip);
  }
  return m->job_busy != 0;
}

// Returns true when a job started.
bool draw_media_page(LauncherModel* m, const LauncherTheme& th) {
  // P is the platform class that selects the wording, C is true when the media only need
  // confirming, and G is true when the game has a disc job.
  const int P = setup_platform_class(m->game.platform_name);
  const bool C = launcher_model_setup_media_confirm_only(m) != 0;
  const bool G = has_prepare_job(m);
  draw_header(m, th, P);
  gap(10.0f);
  if (uses_bios(m)) draw_bios_step(m, th, P);
  // Keeps the numbering continuous: with a BIOS the disc is step 2 and the generate step 3,
  // without one they are 1 and 2.
  const int disc_step = uses_bios(m) ? 2 : 1;
  const int discs = launcher_model_disc_count(m);
  if (discs > 1)
    draw_discs_list(m, th, disc_step, discs);
  else
    draw_single_media(m, th, disc_step, P);
  // The generate step is drawn only when the game has a disc job and more than a confirmation is
  // needed. Once a job is busy the rest of the page is skipped, since the caller is about to close
  // this popup.
  if (!C && G && draw_generate_step(m, th, disc_step + 1, P)) return true;
  draw_notices(m, th);
  gap(14.0f);

  if (m->game.toolchain_step) {
    if (big_button(tr("Back"), ImVec2(100.0f, 34.0f))) {
      // The page changes on the next frame; this frame still draws the remaining buttons. Clearing
      // the skip offers a declined update again, and clearing the messages keeps this page's
      // notices off the build tools page.
      m->setup_wizard_step = 0;
      m->toolchain_update_skipped = 0;
      m->job_error[0] = m->job_status[0] = '\0';
    }
    ImGui::SameLine();
  }
  // Three endings share this row: a rebuild while the BIOS requires one, an automatic finish, or a
  // button to continue. Each branch that draws a button ends with SameLine so that Quit lands
  // beside it.
  if (setup_offers_rebuild(m)) {
    const char* main_label =
        launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_button(m) : "Generate & rebuild";
    // Null means the rebuild may start; otherwise the text is the reason and doubles as the
    // tooltip of the disabled button.
    const char* blocker = launcher_model_setup_bios_regen_blocker(m);
    ImGui::BeginDisabled(blocker != nullptr);
    if (big_button(tr(main_label), ImVec2(220.0f, 34.0f))) launcher_model_setup_start_bios_regen(m);
    ImGui::EndDisabled();
    if (blocker) tooltip_if_hovered(tr(blocker));
    if (m->job_busy) return true;
    if (launcher_model_bundled_bios_offered(m)) {
      ImGui::SameLine();
      if (big_button(tr("Use HomeBIOS"), ImVec2(130.0f, 34.0f))) launcher_model_request_bios_path(m, "");
      tooltip_if_hovered(tr("Play now with the bundled HomeBIOS (no rebuild)."));
    }
    ImGui::SameLine();
  } else if (m->setup_auto_finish) {
    // Tested on every frame the page is drawn, so setup finishes by itself as soon as the
    // conditions hold, unless exit_request is 3.
    if (launcher_model_can_finish_setup(m) && m->exit_request != 3) {
      launcher_model_finish_setup(m);
      ImGui::CloseCurrentPopup();
    }
  } else {
    char label[96];
    if (C)
      std::snprintf(label, sizeof label, uses_bios(m) ? tr("Confirm BIOS and %s") : tr("Confirm %s"), noun(m));
    else
      std::snprintf(label, sizeof label, "%s", tr("Continue to launcher"));
    const bool can = launcher_model_can_finish_setup(m) != 0;
    ImGui::BeginDisabled(!can);
    if (big_button(label, ImVec2(220.0f, 34.0f))) {
      // Finishing clears setup_wizard_open. Closing the popup alone would not be enough, because
      // the next frame would open it again.
      launcher_model_finish_setup(m);
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    // The tooltip can be null for a condition it does not describe; the button is then disabled
    // without a hint.
    if (!can) tooltip_if_hovered(setup_finish_tooltip(m));
    ImGui::SameLine();
  }
  if (big_button(tr("Quit"), ImVec2(100.0f, 34.0f))) m->exit_request = 2;
  // The cursor is at the end of the page here, so an alignment of 1 scrolls to the bottom, near
  // the notices. The query counts its own calls, so it should be asked once per frame.
  if (launcher_model_setup_error_reveal(m)) ImGui::SetScrollHereY(1.0f);
  return false;
}

}  // namespace

// ---- Decisions

bool setup_plat_contains_ci(const char* text, const char* needle) {
  // Finds the needle anywhere in the text, folding only A to Z, so the result does not depend on
  // the locale. "Sony PlayStation" matches "PLAYSTATION" at offset 5. A null argument gives false,
  // while an empty needle matches any text, even an empty one.
  if (!text || !needle) return false;
  const size_t n = std::strlen(needle);
  auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const char* p = text; *p; ++p) {
    size_t i = 0;
    while (i < n && p[i] && low(p[i]) == low(needle[i])) ++i;
    if (i == n) return true;
  }
  return n == 0;
}

// Returns 1 for PlayStation, 2 for Game Boy Advance, 3 for Super Nintendo and 0 for null or
// anything else. The first matching group wins. "Game Boy" alone gives 0, because the whole phrase
// or the short form must occur.
int setup_platform_class(const char* name) {
  if (!name) return 0;
  for (const char* w : {"PLAYSTATION", "PSX", "PS1"})
    if (setup_plat_contains_ci(name, w)) return 1;
  for (const char* w : {"GAME BOY ADVANCE", "GBA"})
    if (setup_plat_contains_ci(name, w)) return 2;
  for (const char* w : {"SUPER NINTENDO", "SNES"})
    if (setup_plat_contains_ci(name, w)) return 3;
  return 0;
}

int setup_header_kind(const LauncherModel* m) {
  // A BIOS rebuild is tested first because a confirm-only game can need one as well, and the
  // header must then explain the rebuild.
  if (launcher_model_setup_needs_bios_regen(m)) return 2;
  return launcher_model_setup_media_confirm_only(m) ? 1 : 0;
}

bool setup_offers_rebuild(const LauncherModel* m) {
  // The second half is the exact opposite of the condition under which draw_media_page shows the
  // generate step, so the page offers one or the other and not both.
  return launcher_model_setup_needs_bios_regen(m) && (launcher_model_setup_media_confirm_only(m) || !has_prepare_job(m));
}

const char* setup_finish_tooltip(const LauncherModel* m) {
  // The buffer is static, so the returned text must be used before the next call replaces it.
  static char buf[128];
  // The tests run from the first thing the user can fix to the last, and only the first unmet one
  // is reported.
  if (!file_chosen(m)) {
    std::snprintf(buf, sizeof buf, tr("Select a %s first"), noun(m));
    return buf;
  }
  if (m->job_busy) return tr("Wait for the current job to finish");
  if (uses_bios(m) && !m->bios_ready && !m->bios_needs_prepare) return tr("BIOS check required");
  // A BIOS that was read but does not fit the build gets its own advice: prepare it if the game
  // can, otherwise rebuild, with HomeBIOS as the way out when it is bundled.
  if (uses_bios(m) && m->bios_needs_prepare) {
    const bool prep = launcher_model_bios_prepare_available(m) != 0;
    if (launcher_model_bundled_bios_offered(m))
      return prep ? tr("Prepare this BIOS first, or switch to HomeBIOS")
                  : tr("Generate & rebuild with this BIOS first, or switch to HomeBIOS");
    return prep ? tr("Prepare this BIOS first") : tr("Generate & rebuild with this BIOS first");
  }
  if (m->netplay_available && disc_console(m) && !m->disc_netplay_ok) return tr("Disc mount / track layout not accepted");
  return nullptr;
}

std::string setup_track_image_extension(const char* path) {
  if (!path) return {};
  // The search covers the whole path, so for "/a.b/game" it yields ".b/game", which matches
  // neither extension and gives an empty result.
  const char* dot = std::strrchr(path, '.');
  if (!dot) return {};
  // The comparison ignores case, but the extension is returned as written: "GAME.BIN" gives ".BIN"
  // for the message.
  if (lps_streq_ci(dot, ".bin") || lps_streq_ci(dot, ".img")) return dot;
  return {};
}

bool setup_find_discs_enabled(const LauncherModel* m) {
  const int ready = launcher_model_discs_ready_count(m);
  // There must be one disc to search from and one still to find. With 4 discs the search is
  // enabled for 1 to 3 ready, and disabled for 0 and 4.
  return ready >= 1 && ready < launcher_model_disc_count(m);
}

PickRequest setup_generate_request(LauncherModel* m, int P) {
  PickRequest r;
  r.kind = 0;
  r.embedded = true;
  if (P == 1) {
    r.title = tr("Select disc (.cue/.bin/.car)");
    r.patterns = {"*.cue", "*.bin", "*.car"};
    r.filter_label = tr("PlayStation disc (.cue/.bin/.car)");
  } else {
    r.title = tr("Select raw disc dump to convert");
    // The final pattern lets the user pick a dump with an unlisted extension.
    r.patterns = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
    r.filter_label = tr("Disc dump");
  }
  // The pick starts the job directly, without a second click; launcher_model_start_prepare_disc
  // also makes the file the current ROM. A null path starts nothing. The model is captured as a
  // pointer and must outlive the request.
  r.on_pick = [m](const char* path) {
    if (path) launcher_model_start_prepare_disc(m, path);
  };
  return r;
}

// ---- Progress dialog

bool setup_progress_is_warning(const char* line) {
  if (!line) return false;
  // WARNING counts only at the start of the line, the other two phrases anywhere. Matching is
  // case-sensitive.
  return std::strncmp(line, "WARNING", 7) == 0 || std::strstr(line, "Do not close") || std::strstr(line, "DO NOT");
}

float setup_progress_value(float step, float overall, float pulse) {
  // A negative value means unknown, while 0 is a real position. With step -1 and overall 0.4 the
  // bar shows 0.4; with both at -1 it shows the pulse.
  return step >= 0.0f ? step : overall >= 0.0f ? overall : pulse;
}

std::string setup_progress_fit(const char* line, float wrap_w, float box_h) {
  const std::string text = line ? line : "";
  // Measures with the same wrap width the dialog draws with; a different width would make the fit
  // wrong.
  auto height = [wrap_w](const std::string& s) { return ImGui::CalcTextSize(s.c_str(), nullptr, false, wrap_w).y; };
  if (height(text) <= box_h) return text;
  // Bisection over byte lengths; each candidate is moved back to a character boundary.
  auto boundary = [&text](size_t n) {
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
  };
  // lo is a length known to fit, or 0, and hi is the longest one still possible. The ellipsis is
  // measured with each candidate, so it fits as well; if no character fits beside it, the result
  // is the ellipsis alone.
  size_t lo = 0, hi = text.size();
  while (lo < hi) {
    // Rounding up puts the midpoint above lo, so the range shrinks on each pass: from 0 and 10 it
    // tries 5, and if that fits, 8. With lo 9 and hi 10 it tries 10 instead of repeating 9.
    const size_t mid = boundary(lo + (hi - lo + 1) / 2);
    if (mid <= lo) {
      // No character boundary between lo and the midpoint: try the next boundary above lo.
      size_t next = lo + 1;
      while (next < hi && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      // Not even the next character fits, so lo is final. Without this exit the loop would repeat
      // the same midpoint forever.
      if (next > hi || height(text.substr(0, next) + kEllipsis) > box_h) break;
      lo = next;
      continue;
    }
    if (height(text.substr(0, mid) + kEllipsis) <= box_h)
      lo = mid;
    else
      hi = mid - 1;
  }
  // hi can land inside a multi-byte character when it drops to mid - 1, and lo can follow it
  // there. Moving back once more keeps the cut from leaving half a character.
  return text.substr(0, boundary(lo)) + kEllipsis;
}

void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme& th) {
  if (!m->job_busy) return;
  if (!ImGui::IsPopupOpen(kProgress)) ImGui::OpenPopup(kProgress);
  // Set every frame with a pivot of one half, so the dialog stays centred when an error text
  // changes its height.
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(480.0f, 0.0f));
  // The null pointer leaves out the close button. Nothing closes the popup explicitly either: it
  // stops being submitted once job_busy drops.
  if (!ImGui::BeginPopupModal(kProgress, nullptr,
                              ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                  ImGuiWindowFlags_AlwaysAutoResize))
    return;
  const char* title = m->job_title[0] ? m->job_title : or_text(m->game.setup_action_label, "Setup");
  ImGui::TextColored(lng_vec4(th.accent), "%s", tr(title));
  char line[512];
  std::snprintf(line, sizeof line, tr("Please wait \xE2\x80\x94 %s is working. Do not close this window."),
                game_title(m));
  wrapped(th.text_muted, line);
  gap(14.0f);
  const float wrap_w = ImGui::GetContentRegionAvail().x;
  // Room for two text lines and one spare pixel; longer status texts are cut to fit.
  const float box_h = 2.0f * ImGui::GetTextLineHeight() + 1.0f;
  const char* current = m->job_status[0] ? m->job_status : tr("Working\xE2\x80\xA6");
  const float y0 = ImGui::GetCursorPosY();
  const std::string shown = setup_progress_fit(current, wrap_w, box_h);
  // The wrap position is a window coordinate, not a width, so the cursor position is added.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap_w);
  // The warning test reads the full status, so a phrase that was cut from the visible text still
  // changes the colour.
  ImGui::TextColored(lng_vec4(setup_progress_is_warning(current) ? th.warn : th.accent), "%s", shown.c_str());
  ImGui::PopTextWrapPos();
  // Moves to the bottom of the box whatever the text used, so the bar does not jump between
  // one-line and two-line messages.
  ImGui::SetCursorPosY(y0 + box_h);
  gap(8.0f);
  // The width -FLT_MIN fills the row, and the empty overlay text suppresses the percentage ImGui
  // would print.
  ImGui::ProgressBar(setup_progress_value(m->job_step_progress, m->job_progress, m->job_pulse), ImVec2(-FLT_MIN, 14.0f), "");
  if (m->job_error[0]) {
    gap(8.0f);
    wrapped(th.warn, m->job_error);
  }
  ImGui::EndPopup();
}

// ---- The wizard

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  const bool open = m->setup_mode && m->setup_wizard_open;
  // A busy job keeps going past this point even with the wizard closed, because jobs started from
  // the dashboard use the same progress dialog.
  if (!open && !m->job_busy) return;
  // Polled before job_busy is read below, so a job that ends in this call gives way to the wizard
  // in the same frame.
  launcher_model_poll_prepare_disc(m);
  if (m->job_busy) {
    draw_setup_progress_modal(m, th);
    return;
  }
  // Tested again because a dashboard job may just have ended with no wizard to return to, and
  // because polling can change the model.
  if (!(m->setup_mode && m->setup_wizard_open)) return;
  // An embedded picker takes the place of the page inside this popup, which is also made wider for
  // it.
  const bool embedded = g_picker.open && g_picker.embedded;
  if (!ImGui::IsPopupOpen(kWizard)) ImGui::OpenPopup(kWizard);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Limits the height to 92 percent of the viewport, about 994 of 1080 pixels; a longer page
  // scrolls.
  ImGui::SetNextWindowSizeConstraints(ImVec2(520.0f, 0.0f), ImVec2(FLT_MAX, 0.92f * vp->Size.y));
  ImGui::SetNextWindowSize(ImVec2(embedded ? 720.0f : 640.0f, 0.0f));
  if (!ImGui::BeginPopupModal(kWizard, nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize)) return;
  // A wrap position of 0 wraps at the right edge of the window. It is popped before EndPopup,
  // while the same window is current.
  ImGui::PushTextWrapPos(0.0f);
  bool started = false;
  if (embedded) {
    // A pick that starts a job (the generate step's own file request) hands over at once.
    draw_builtin_rom_picker_contents(m, th, false);
    started = m->job_busy != 0;
  } else if (toolchain_page(m))
    started = draw_toolchain_page(m, th);
  else
    started = draw_media_page(m, th);
  ImGui::PopTextWrapPos();
  if (started) {
    // The wizard popup is closed and ended before the progress dialog opens, so the dialog is not
    // nested inside a popup that is going away. Drawing it now avoids a frame with neither.
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    draw_setup_progress_modal(m, th);
    return;
  }
  ImGui::EndPopup();
}
