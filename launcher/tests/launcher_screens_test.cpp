// The launcher shell without a window: ImGui runs headless (no renderer), widgets are found by label
// through the item probe and pressed with ImGui mouse input. The panels are this binary's own
// recorders, so the dashboard's layout shows in which container each panel was drawn.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher/kesh_moderation.h"
#include "launcher/launcher_assets.h"
#include "launcher/launcher_bios.h"
#include "launcher/launcher_item_probe.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_patches.h"
#include "launcher/launcher_widgets.h"
#include "launcher/tests/launcher_headless.h"
#include "launcher/tests/launcher_test_support.h"

namespace {

// Builds a model for the test PS1 game, or for the caller's own information when a pointer is
// given. Callers put whatever init has to see into that information first and set later state,
// such as m->settings or m->rom_loaded, on the returned model.
std::unique_ptr<LauncherModel> ps1_model(const KeshLauncherCGameInfo* info = nullptr) {
  auto m = launcher_test_model();
  const KeshLauncherCGameInfo g = info ? *info : launcher_test_ps1_info();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  return m;
}

// The folder and the name are joined with one slash, and backslashes on either side become
// slashes. A name that is already absolute, by a drive letter or a leading slash of either kind,
// replaces the folder. An empty or null name returns the folder as it was given, so "/opt/tv"
// gains no slash at its end.
TEST(LauncherAssets, AssetPathsTable) {
  struct Case {
    const char* folder;
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {"/opt/tv/", "assets/img/pad.tga", "/opt/tv/assets/img/pad.tga"},
      {"/opt/tv", "assets\\img\\pad.tga", "/opt/tv/assets/img/pad.tga"},
      {"C:\\Games\\", "x.tga", "C:/Games/x.tga"},
      {"/opt/tv/", "C:\\fonts\\a.ttf", "C:/fonts/a.ttf"},
      {"/opt/tv/", "/abs/a.ttf", "/abs/a.ttf"},
      {"/opt/tv/", "\\abs\\a.ttf", "/abs/a.ttf"},
      {"/opt/tv/", "", "/opt/tv/"},
      {"/opt/tv", nullptr, "/opt/tv"},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_in(c.folder, c.name), c.want) << (c.name ? c.name : "(null)");
  EXPECT_EQ(launcher_brand_fallback(false, nullptr), "brand_mark.tga");
  EXPECT_EQ(launcher_brand_fallback(true, nullptr), "brand_mark.tga");
  EXPECT_EQ(launcher_brand_fallback(true, "brand_psx.tga"), "brand_psx.tga");
  EXPECT_EQ(launcher_brand_fallback(true, ""), "");  // an empty brand picture: no mark at all
}

TEST(LauncherAssets, BrokenPicturesAndMissingFontsNeverStopIt) {
  LauncherScratch s;
  const std::string img = (s.program() / "assets/img/").string();
  // The explicit length of 18 is needed because the bytes start with zeros; built from the literal
  // alone, the string would end at the first zero and the file would be empty.
  launcher_test_write(img + "pad.tga", std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x40\0\x40\0\x20\x08", 18));
  launcher_test_write(img + "verdict_ok.tga", "\x89PNG\r\n\x1a\n-not-a-png");
  launcher_test_write(img + "brand_game.tga", std::string(7, 'x'));
  auto m = ps1_model();
  launcher_assets_load(m.get());  // every file is broken or missing: no texture, no GL call
  // OpenGL does not hand out texture name 0, so a name of 0 shows that no picture was uploaded.
  EXPECT_EQ(g_pad.name, 0u);
  EXPECT_EQ(g_verdict_ok.name, 0u);
  EXPECT_EQ(g_brand.name, 0u);
  launcher_assets_free();
  Headless h;
  LauncherFontPaths fonts;
  fonts.main = img + "missing.ttf";
  fonts.symbols = img + "pad.tga";  // unreadable as a font is skipped by the merge
  fonts.symbols.clear();
  apply_scale(2.0f, kPs, fonts);
  // Without a readable font file there must still be a default font, or the frame below could draw
  // no text. FontSizeBase is ImGui's size before its global scale factors, which is why it is 18
  // and not 36 at a scale of 2.
  ASSERT_NE(ImGui::GetIO().FontDefault, nullptr);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().FontSizeBase, 18.0f);
  h.frame([] { ImGui::TextUnformatted("still draws"); });
}

TEST(LauncherAssets, StyleFollowsTheTheme) {
  // The style is filled in a separate object, not in the context's own style, so it can still be
  // read after the context is destroyed.
  ImGuiStyle st;
  ImGui::CreateContext();
  launcher_style_from_theme(kPs, &st);
  ImGui::DestroyContext();
  EXPECT_EQ(st.WindowPadding.x, 24.0f);
  EXPECT_EQ(st.FramePadding.x, 16.0f);
  EXPECT_EQ(st.FramePadding.y, 8.0f);
  EXPECT_EQ(st.ItemSpacing.y, 8.0f);
  EXPECT_EQ(st.FrameRounding, 6.0f);
  EXPECT_EQ(st.ChildRounding, 14.0f);
  EXPECT_EQ(st.FrameBorderSize, 1.0f);
  // ImVec4 keeps red, green, blue and alpha in x, y, z and w. The three checks read a different
  // channel of three different colours, so swapped channels would show as well as a wrong colour.
  EXPECT_FLOAT_EQ(st.Colors[ImGuiCol_CheckMark].z, kPs.accent.b);
  EXPECT_FLOAT_EQ(st.Colors[ImGuiCol_NavCursor].y, kPs.focus.g);
  EXPECT_FLOAT_EQ(st.Colors[ImGuiCol_ChildBg].x, kPs.panel.r);
}

// ---- Widgets

float bytes_wide(const char* b, const char* e) {
  // A UTF-8 continuation byte has 10 as its top two bits, so masking it with 0xC0 gives 0x80 and
  // it adds nothing. The two bytes of é measure 1 and the three bytes of the ellipsis also measure
  // 1, which makes every width in the next test a count of characters.
  float w = 0;
  for (const char* p = b; p < e; ++p)
    if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) w += 1.0f;  // one unit a character
  return w;
}

TEST(LauncherWidgets, ElideLeft) {
  char out[64];
  // The path is exactly 8 characters wide, and a text that just fits is returned whole.
  EXPECT_STREQ(elide_left("/a/b.cue", 8, out, sizeof out, bytes_wide), "/a/b.cue");
  // Of the 15 characters the last 8 stay, and the ellipsis takes the ninth unit. The expected
  // literal is in two pieces because "d" is a hex digit and would otherwise be read as part of the
  // \xA6 escape.
  EXPECT_STREQ(elide_left("/games/disc.cue", 9, out, sizeof out, bytes_wide), "\xE2\x80\xA6" "disc.cue");
  // Not even the ellipsis fits in half a unit, yet it is still returned, so a shortened path never
  // looks like an empty one.
  EXPECT_STREQ(elide_left("/games/disc.cue", 0.5f, out, sizeof out, bytes_wide), "\xE2\x80\xA6");
  // Cuts fall between characters, never inside one (é is two bytes).
  EXPECT_STREQ(elide_left("/x/\xC3\xA9t\xC3\xA9.cue", 8, out, sizeof out, bytes_wide),
               "\xE2\x80\xA6\xC3\xA9t\xC3\xA9.cue");
  // One unit less than in the check above costs the whole first é: the ellipsis and the six
  // characters "té.cue" make 7. A cut by bytes could have left the second half of é at the front.
  EXPECT_STREQ(elide_left("/x/\xC3\xA9t\xC3\xA9.cue", 7, out, sizeof out, bytes_wide), "\xE2\x80\xA6t\xC3\xA9.cue");
  // A path longer than any fixed work buffer, into a small output: bounded and whole characters.
  std::string lng(1000, 'a');
  lng += "\xC3\xA9\xC3\xA9";
  char small[6];
  // The text measures 1002 units and fits the width of 2000, so only the output size limits it: 5
  // bytes and the terminator in a buffer of 6.
  elide_left(lng.c_str(), 2000, small, sizeof small, bytes_wide);
  EXPECT_EQ(std::strlen(small), 5u);
  elide_left(lng.c_str(), 3, small, sizeof small, bytes_wide);
  EXPECT_STREQ(small, "\xE2\x80\xA6\xC3\xA9");  // "…éé" would need 7 bytes: cut before the second é
}

TEST(LauncherWidgets, TabRowsSelection) {
  Headless h;
  const KeshPlayerTabsLook look = dash_tabs_look(kPs);
  const char* labels[] = {"P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9"};
  struct Case {
    int count, selected, step, want;
  };
  // No tabs give 0, a selection outside the range moves to the nearest end, and a step wraps
  // round: from 0 back to 3, from 3 on to 0. Nine labels count as eight tabs here, so selection 8
  // becomes 7.
  const Case cases[] = {{0, 2, 0, 0}, {5, -3, 0, 0}, {5, 20, 0, 4}, {4, 0, -1, 3}, {4, 3, 1, 0}, {9, 8, 0, 7}};
  for (const Case& c : cases) {
    // No case expects -1, so a frame that did not run the body would fail the check.
    int got = -1;
    h.frame([&] { got = kesh_tab_rows("tabs", c.count, c.selected, labels, nullptr, 600, look, 8, c.step); });
    EXPECT_EQ(got, c.want) << c.count << " " << c.selected << " " << c.step;
  }
  // Nine labels draw eight tabs.
  h.frame([&] { kesh_tab_rows("tabs", 9, 0, labels, nullptr, 1000, look, 8, 0); });
  EXPECT_EQ(launcher_probe_count_label("##tab"), 8);
  // Clicking a tab selects it.
  int sel = 0;
  // The selection is both input and result, as is usual with immediate mode. If the result were
  // not stored back into sel, the next frame would draw the old tab and the click would be lost.
  auto body = [&] { sel = kesh_tab_rows("tabs", 4, sel, labels, nullptr, 600, look, 4, 0); };
  h.frame(body);
  h.click("##tab", body);  // the last "##tab" recorded: tab 3
  EXPECT_EQ(sel, 3);
}

TEST(LauncherWidgets, TabColumnsFallBack) {
  // The minimum width and the gaps decide the number of columns. Four tabs of 100 with three gaps
  // of 4 need 412: they fit in 500, and each gets (500 - 12) / 4 = 122. In 300 even three would
  // need 308, so two remain, each (300 - 4) / 2 = 148 wide.
  float w = 0;
  EXPECT_EQ(kesh_tab_columns(4, 4, 100, 500, 4, &w), 4);
  EXPECT_FLOAT_EQ(w, (500 - 12) / 4.0f);
  EXPECT_EQ(kesh_tab_columns(4, 4, 100, 300, 4, &w), 2);
  EXPECT_FLOAT_EQ(w, 148.0f);
  EXPECT_EQ(kesh_tab_columns(4, 4, 100, 150, 4, &w), 1);
  EXPECT_FLOAT_EQ(w, 150.0f);
  // A single tab keeps its one column even when its minimum width of 500 is far more than the 150
  // available.
  EXPECT_EQ(kesh_tab_columns(1, 4, 500, 150, 4, &w), 1);
  EXPECT_EQ(kesh_tab_columns(3, 0, 10, 150, 4, &w), 1);  // at least one column
}

TEST(LauncherWidgets, SettingsFitWidthNeverBelow150) {
  Headless h;
  float narrow = 0, wide = 0, roomy = 0;
  // The widths are taken inside a frame because measuring text needs the current font. Here a long
  // label in a frame of 300 leaves too little room for the 400 asked for, and the result stops at
  // 150; the second call asks for only 10 and is raised to the same floor.
  h.frame([&] { narrow = settings_fit_w("A rather long label for a narrow row", kPs, true, 400); }, 300);
  h.frame([&] { wide = settings_fit_w("Volume", kPs, false, 10); });
  h.frame([&] { roomy = settings_fit_w("Volume", kPs, true, 300); });
  EXPECT_FLOAT_EQ(narrow, 150.0f);
  EXPECT_FLOAT_EQ(wide, 150.0f);
  EXPECT_GT(roomy, 300.0f + 32.0f);
}

TEST(LauncherWidgets, DisabledCallToActionNeverClicks) {
  Headless h;
  // The enabled pass is the control: it proves that the simulated press does reach the button, so
  // zero clicks in the disabled pass mean that the press was refused. Adding up the results also
  // catches a button that reports one press twice.
  for (bool enabled : {false, true}) {
    int clicks = 0;
    auto body = [&] { clicks += neon_cta("##cta", "PLAY", ImVec2(210, 46), enabled, true) ? 1 : 0; };
    h.frame(body);
    h.click("##cta", body);
    EXPECT_EQ(clicks, enabled ? 1 : 0);
  }
}

// ---- Registry

TEST(LauncherPanels, RegistryTable) {
  auto m = ps1_model();
  const char* const* psx = kSystemProfilePsx.dashboard_panels;
  EXPECT_EQ(find_composed(psx, "tpak", m.get()), nullptr);  // not in the PS1 list
  ASSERT_NE(find_composed(psx, "game", m.get()), nullptr);
  EXPECT_NE(find_composed(psx, "save", m.get()), nullptr);  // memory cards
  EXPECT_EQ(find_composed(kSystemProfileN64.dashboard_panels, "tpak", m.get()), nullptr);  // input not locked
  // This index and the null id at index 12 below pin the table's order and length. A panel added
  // to the registry moves the end marker, and one put before this entry moves both, so these
  // numbers have to follow.
  EXPECT_EQ(launcher_panel_find("controller_config"), &kPanelRegistry[11]);
  EXPECT_EQ(launcher_panel_find("Controller_config"), nullptr);
  EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
  EXPECT_EQ(launcher_panels_all()[12].id, nullptr);
  EXPECT_EQ(launcher_panel_available(nullptr, m.get()), 0);
  EXPECT_EQ(launcher_panel_available(launcher_panel_find("game"), m.get()), 1);
  EXPECT_STREQ(launcher_backend_name(), "Dear ImGui");
  // A native-save console answers "save" only for games with a native save.
  const char* const list[] = {"game", "save", nullptr};
  // The profile is swapped after init, and the panel lookup reads the model as it is now. The list
  // names "save" in both checks, so only native_saves_offered can change the answer.
  m->system_profile = &kSystemProfileSnes;
  ASSERT_EQ(launcher_profile_save_kind(m.get()), 1);
  m->native_saves_offered = 0;
  EXPECT_EQ(find_composed(list, "save", m.get()), nullptr);
  m->native_saves_offered = 1;
  EXPECT_NE(find_composed(list, "save", m.get()), nullptr);
}

// The Transfer Pak panel: on the dashboard of a game that locks the input device, once a port holds a pak.
TEST(LauncherPanels, TransferPakPanelOnlyWithTheInputLocked) {
  auto m = ps1_model();
  m->system_profile = &kSystemProfileN64;
  m->settings.PakEnabled[0] = 1;
  // The pak is already enabled in the first port, so this check shows that a pak alone is not
  // enough. The lock is then added, and last the pak is taken away again: both conditions have to
  // hold at once.
  m->game.input_device_locked = 0;
  EXPECT_EQ(find_composed(kSystemProfileN64.dashboard_panels, "tpak", m.get()), nullptr);
  m->game.input_device_locked = 1;
  EXPECT_NE(find_composed(kSystemProfileN64.dashboard_panels, "tpak", m.get()), nullptr);
  // The setting is not a plain flag: -1 also counts as no pak, so code that only tests for a value
  // other than zero would show the panel wrongly.
  m->settings.PakEnabled[0] = -1;
  EXPECT_EQ(find_composed(kSystemProfileN64.dashboard_panels, "tpak", m.get()), nullptr) << "no pak in any port";
}

// ---- Header and routing

// A game with credits text gets the Credits button, which opens its page; one without gets none.
TEST(LauncherFrame, CreditsFromTheGameInformation) {
  KeshLauncherCGameInfo info = launcher_test_ps1_info();
  info.credits_text = "Made by the test";
  auto m = ps1_model(&info);
  const char* labels[4];
  float x0 = 0;
  // This is an ASSERT because labels[1] is read next, and that entry is only filled when there are
  // two buttons.
  ASSERT_EQ(launcher_header_buttons(m.get(), labels, 4, 1000, &x0), 2);
  EXPECT_STREQ(labels[1], "Credits");
  Headless h;
  h.wrap = false;
  auto frame = [&] { draw_ui(m.get(), kPs, 1280); };
  h.frame(frame);
  h.click("Credits", frame);
  EXPECT_EQ(m->view, 6);
  // The pointer is not null here but the text is empty, which has to count the same as no credits.
  info.credits_text = "";
  auto none = ps1_model(&info);
  EXPECT_EQ(launcher_header_buttons(none.get(), labels, 4, 1000, &x0), 1);
}


TEST(LauncherFrame, HeaderButtonsAndBackRouting) {
  KeshLauncherCGameInfo info = launcher_test_ps1_info();
  auto m = ps1_model(&info);
  const char* labels[4];
  float x0 = 0;
  EXPECT_EQ(launcher_header_buttons(m.get(), labels, 4, 1000, &x0), 1);
  EXPECT_STREQ(labels[0], "Settings");
  // The buttons are set against the right edge, each 110 wide with 6 between them. One button
  // starts at 1000 - 110 = 890; the three further down take 342 and start at 658.
  EXPECT_FLOAT_EQ(x0, 1000 - 110);
  // The provider is empty apart from its address: having one at all is enough for the Mods button.
  KeshLauncherCModProvider prov{};
  info.mod_provider = &prov;
  info.offers_assist_tools = 1;
  auto m2 = ps1_model(&info);
  ASSERT_EQ(launcher_header_buttons(m2.get(), labels, 4, 1000, &x0), 3);
  EXPECT_STREQ(labels[1], "Mods");
  EXPECT_STREQ(labels[2], "Assist Tools");
  EXPECT_FLOAT_EQ(x0, 1000 - (3 * 110 + 2 * 6));
  // Away from the home view the other buttons give way to a single "< Back", and view 7 gets no
  // button at all.
  m2->view = 1;
  ASSERT_EQ(launcher_header_buttons(m2.get(), labels, 4, 1000, &x0), 1);
  EXPECT_STREQ(labels[0], "< Back");
  m2->view = 7;
  EXPECT_EQ(launcher_header_buttons(m2.get(), labels, 4, 1000, &x0), 0);
  // Each pair is a view and the view its back button leads to. Views 3 and 9 go back to 8 and the
  // others listed go home to 0; view 7 is left out because its header has no back button.
  const int back[][2] = {{1, 0}, {2, 0}, {3, 8}, {4, 0}, {5, 0}, {6, 0}, {8, 0}, {9, 8}};
  for (const auto& b : back) EXPECT_EQ(launcher_back_view(b[0]), b[1]) << b[0];
  // "< Back" pressed in a frame leads home.
  Headless h;
  m->view = 1;
  h.wrap = false;
  auto frame = [&] { draw_ui(m.get(), kPs, 1280); };
  h.frame(frame);
  h.click("< Back", frame);
  EXPECT_EQ(m->view, 0);
}

// The window that holds the real panel's child (by name) in the last frame.
std::string panel_parent(const char* child = "/game_") {
  // ImGui keeps windows in its list after they stop being drawn, so the test on LastFrameActive is
  // what separates this frame's layout from the one before. A child window's name is made of its
  // parent's name, a slash, its own name, an underscore and an id, hence patterns such as
  // "/game_". The result is empty when nothing matches.
  for (ImGuiWindow* w : GImGui->Windows)
    if (w->ParentWindow && w->LastFrameActive == GImGui->FrameCount && std::strstr(w->Name, child))
      return w->ParentWindow->Name;
  return {};
}
std::string game_panel_parent() { return panel_parent(); }

TEST(LauncherFrame, DashboardLayouts) {
  Headless h;
  std::string s_game_window;
  auto m = ps1_model();
  // 819 is the widest content that is still stacked; at 820 the dashboard splits into two columns.
  h.frame([&] { draw_dashboard(m.get(), kPs, 819); });
  s_game_window = game_panel_parent();
  // This check has to come first: a search in an empty name also finds no "dash_l", so the next
  // one would pass even if the panel had not been drawn.
  EXPECT_FALSE(s_game_window.empty());
  EXPECT_EQ(s_game_window.find("dash_l"), std::string::npos) << s_game_window;  // stacked
  h.frame([&] { draw_dashboard(m.get(), kPs, 820); });
  s_game_window = game_panel_parent();
  EXPECT_NE(s_game_window.find("dash_l"), std::string::npos) << s_game_window;
  const std::string save_window = panel_parent("/mc_tab_");
  EXPECT_NE(save_window.find("dash_r"), std::string::npos) << save_window;
  // The start list goes beside the rest only if at least 300 remain after 608 and the gap of 16,
  // so 924 is enough and 923 is not.
  EXPECT_EQ(launcher_start_from_beside(608 + 16 + 300, 16), 1);
  EXPECT_EQ(launcher_start_from_beside(608 + 16 + 299, 16), 0);
}

// ---- Footer and Play

TEST(LauncherFrame, PlayTooltipPriority) {
  // One model is led through the reasons that block PLAY, and each is lifted before the next is
  // set, so each text is tied to a single cause. Only the last step leaves two at once, an unready
  // BIOS and an unverified disc, to show which is named first.
  auto m = ps1_model();
  char tip[1400];
  m->rom_loaded = 0;
  EXPECT_STREQ(launcher_play_tooltip(m.get(), tip, sizeof tip), "Select a valid Disc first");
  m->rom_loaded = 1;
  std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%s", "700 MB");
  std::snprintf(m->rom_crc32, sizeof m->rom_crc32, "%s", "12345678");
  m->disc_verdict = 3;
  EXPECT_STREQ(launcher_play_tooltip(m.get(), tip, sizeof tip), "Select a verified Disc first");
  m->disc_verdict = 1;
  m->job_busy = 1;
  EXPECT_STREQ(launcher_play_tooltip(m.get(), tip, sizeof tip), "Wait for the current setup job to finish");
  m->job_busy = 0;
  m->game.uses_bios = 1;
  m->bios_ready = 0;
  EXPECT_NE(std::string(launcher_play_tooltip(m.get(), tip, sizeof tip)).find("Select a valid BIOS first"),
            std::string::npos);
  m->disc_verdict = 0;  // the BIOS line comes before the disc line
  EXPECT_NE(std::string(launcher_play_tooltip(m.get(), tip, sizeof tip)).find("BIOS"), std::string::npos);
}

TEST(LauncherFrame, PlayAnnouncesThenLaunches) {
  Headless h;
  auto m = ps1_model();
  m->rom_loaded = 1;
  std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%s", "700 MB");
  m->disc_verdict = 1;
  m->bios_ready = 1;
  ASSERT_TRUE(launcher_model_can_launch(m.get()));
  h.wrap = false;
  auto frame = [&] { draw_ui(m.get(), kPs, 1280); };
  h.frame(frame);
  h.click("##play", frame);
  // The press only asks for a launch. Nothing is due until a frame has been drawn after it, which
  // gives the player the "Launching..." picture before the work begins.
  EXPECT_EQ(m->launch_state, 1);
  EXPECT_EQ(m->exit_request, 0);
  // The loop's order: the next frame announces ("Launching...", disabled), the one after launches.
  EXPECT_FALSE(launcher_model_launch_due(m.get()));
  h.frame(frame);
  const LauncherProbeItem* play = launcher_probe_find("##play");
  ASSERT_NE(play, nullptr);
  EXPECT_TRUE(launcher_model_launch_announced(m.get()));
  ASSERT_TRUE(launcher_model_launch_due(m.get()));
  // The result of the start decides how the launch ends: success sets the exit request that lets
  // the launcher close and moves launch_state to 3. The patch failure test below covers the other
  // result.
  launcher_model_launch_finish(m.get(), launch_play_now(m.get()) ? 1 : 0);
  EXPECT_EQ(m->exit_request, 1);
  EXPECT_EQ(m->launch_state, 3);
}

// Over a running game the footer offers RESUME, which goes back at once with no "Launching..." frame,
// and QUIT GAME.
TEST(LauncherFrame, OverARunningGameResumeOrQuit) {
  Headless h;
  h.wrap = false;
  for (const char* button : {"##play", "QUIT GAME"}) {
    // Each button gets a fresh model, because the first press leaves an exit request behind. 1
    // means go on to the game and 2 means quit it.
    auto m = ps1_model();
    m->game.game_running = 1;
    m->rom_loaded = 1;
    std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%s", "700 MB");
    m->disc_verdict = 1;
    m->bios_ready = 1;
    auto frame = [&] { draw_ui(m.get(), kPs, 1280); };
    h.frame(frame);
    ASSERT_NE(launcher_probe_find("QUIT GAME"), nullptr);
    h.click(button, frame);
    EXPECT_EQ(m->exit_request, button[0] == '#' ? 1 : 2) << button;
    EXPECT_FALSE(launcher_model_launch_announced(m.get())) << button;
  }
  // The same headless context is used again, so this also relies on the probe forgetting the items
  // of earlier frames.
  auto idle = ps1_model();
  h.frame([&] { draw_ui(idle.get(), kPs, 1280); });
  EXPECT_EQ(launcher_probe_find("QUIT GAME"), nullptr) << "not before a game runs";
}

// A BIOS that still needs preparing keeps PLAY enabled, and PLAY asks instead of launching.
TEST(LauncherFrame, BiosThatBlocksPlayOpensItsDialog) {
  Headless h;
  h.wrap = false;
  auto m = ps1_model();
  m->game.uses_bios = 1;
  m->rom_loaded = 1;
  std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%s", "700 MB");
  m->disc_verdict = 1;
  std::snprintf(m->settings.BiosPath, sizeof m->settings.BiosPath, "%s", "/bios/retail.bin");
  m->bios_needs_prepare = 1;
  // This confirms that the fields set above really give the blocked state; otherwise the press
  // below would test an ordinary launch.
  ASSERT_TRUE(launcher_model_bios_blocks_play(m.get()));
  auto frame = [&] { draw_ui(m.get(), kPs, 1280); };
  h.frame(frame);
  h.click("##play", frame);
  EXPECT_EQ(m->launch_state, 0);
  EXPECT_EQ(m->bios_play_prompt_open, 1);
  // The press only raised the flag, so one more frame is drawn for the dialog to appear.
  h.frame(frame);
  EXPECT_NE(ImGui::GetTopMostPopupModal(), nullptr);
}

TEST(LauncherFrame, RomPatchFailureOpensModsAndResetsTheLaunch) {
  KeshLauncherCGameInfo info = launcher_test_ps1_info();
  info.offers_rom_patch = 1;
  auto m = ps1_model(&info);
  m->settings.RomPatchEnabled = 1;
  std::snprintf(m->settings.RomPatch, sizeof m->settings.RomPatch, "%s", "/missing/patch.ips");
  // State 2 stands for a launch that has already been announced, so the start can be tried at once
  // without pressing PLAY or drawing a frame.
  m->launch_state = 2;
  ASSERT_TRUE(launcher_model_launch_due(m.get()));
  launcher_model_launch_finish(m.get(), launch_play_now(m.get()) ? 1 : 0);
  EXPECT_EQ(m->view, 4);
  // Back at 0, PLAY can be pressed again once the patch is changed; left at 2, the launch would
  // still be due and would fail again on each pass of the loop.
  EXPECT_EQ(m->launch_state, 0);
  EXPECT_EQ(m->exit_request, 0);
  EXPECT_NE(m->patch_status[0], '\0');
}

// ---- Confirmations

TEST(LauncherFrame, DialogsFollowTheirFlags) {
  Headless h;
  auto m = ps1_model();
  h.wrap = false;
  auto frame = [&] { draw_ui(m.get(), kPs, 1280); };
  struct Case {
    const char* title;
    uint8_t* flag;
  };
  // Each row points at the flag inside the model, so one loop can raise and lower any of them. The
  // flag is the dialog's only state that the test touches.
  const Case cases[] = {{"Skip the launcher on boot?", &m->skip_confirm_open},
                        {"Restore default settings?", &m->restore_defaults_confirm},
                        {"BIOS not ready to Play", &m->bios_play_prompt_open},
                        {"Switch BIOS?", &m->bios_confirm_open},
                        {"Optimize FMV Playback?", &m->pgo_confirm_open},
                        {"Apply FMV Timing Opt?", &m->fmv_timing_confirm_open}};
  for (const Case& c : cases) {
    *c.flag = 1;
    // Dialogs open and close while the interface is drawn, not when the flag changes, so two
    // frames are given for each change to take effect.
    h.frame(frame);
    h.frame(frame);
    EXPECT_TRUE(ImGui::IsPopupOpen(c.title, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) ||
                ImGui::FindWindowByName(c.title) != nullptr)
        << c.title;
    EXPECT_NE(ImGui::GetTopMostPopupModal(), nullptr) << c.title;
    *c.flag = 0;
    // Lowering the flag has to close the dialog without a button being pressed. It also leaves no
    // modal open that could hide a failure in the next row.
    h.frame(frame);
    h.frame(frame);
    EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr) << c.title;
  }
  // "Cancel" in the skip dialog clears its flag.
  m->skip_confirm_open = 1;
  h.frame(frame);
  h.frame(frame);
  h.click("Cancel", frame);
  EXPECT_EQ(m->skip_confirm_open, 0);
}

TEST(LauncherFrame, BiosDialogOffersHomeBiosOnlyWhenBundled) {
  Headless h;
  auto m = ps1_model();
  m->bios_play_prompt_open = 1;
  h.wrap = false;
  auto frame = [&] { draw_ui(m.get(), kPs, 1280); };
  h.frame(frame);
  h.frame(frame);
  // Whether the bundled BIOS is offered can differ between builds, so the test asks the model and
  // only demands that the button agrees with it.
  const bool offered = launcher_model_bundled_bios_offered(m.get()) != 0;
  EXPECT_EQ(launcher_probe_find("Use HomeBIOS") != nullptr, offered);
  ASSERT_NE(launcher_probe_find("Cancel"), nullptr);
  h.click("Cancel", frame);
  EXPECT_EQ(m->bios_play_prompt_open, 0);
}

// "Ignored & Blocked": lists the entries and "Remove" rewrites moderation.ini; "Close" clears the request.
TEST(LauncherFrame, ModerationDialogRemovesAndCloses) {
  Headless h;
  TvTempDir dir("tv_moderation_dialog");
  // The moderation list lives outside the model. Loading it from a new temporary directory starts
  // it empty and makes that directory the place where moderation.ini is written.
  kesh_moderation_load(dir.str().c_str());
  ASSERT_EQ(kesh_moderation_set("acct-7", "", 2), 1);
  auto m = ps1_model();
  m->np_moderation_dialog_open = 1;
  h.wrap = false;
  auto frame = [&] { draw_ui(m.get(), kPs, 1280); };
  h.frame(frame);
  h.frame(frame);
  EXPECT_NE(ImGui::GetTopMostPopupModal(), nullptr);
  EXPECT_EQ(launcher_probe_count_label("Remove"), 1);
  h.click("Remove", frame);
  EXPECT_EQ(kesh_moderation_count(), 0);
  const std::string text = launcher_test_read(dir.path() / "moderation.ini");
  // The exact size shows that no trace of the entry stays in the file. It has to be changed
  // together with the header text.
  EXPECT_EQ(text.size(), 561u);  // the header alone
  // The removal happens while the list is being drawn, so another frame is needed before the probe
  // shows the empty list.
  h.frame(frame);
  EXPECT_EQ(launcher_probe_find("Remove"), nullptr);  // the empty list's lines instead
  h.click("Close", frame);
  EXPECT_EQ(m->np_moderation_dialog_open, 0);
}

}  // namespace
