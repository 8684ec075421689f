// The game panel, the disc verdict block, the pick requests with the built-in browser, artwork, and
// the setup wizard with its progress dialog, over a headless ImGui. Cases that need their own
// environment (the desktop dialogs on PATH, KESH_BUILTIN_FILE_PICKER) run in a child.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/png_write.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "launcher/launcher_cover.h"
#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_game_panel.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"
#include "launcher/launcher_rom.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/launcher_sidecars.h"
#include "launcher/tests/launcher_headless.h"
#include "launcher/tests/launcher_test_support.h"

namespace fs = std::filesystem;

namespace {

std::unique_ptr<LauncherModel> model_with(const KeshLauncherCGameInfo& g, const char* rom = nullptr) {
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &g, rom);
  // Without a disc of its own the model starts from the disc remembered beside the program, which
  // other launcher tests running at the same time write there: start with none.
  if (!rom) {
    for (int i = 0; i < m->disc_count; ++i) launcher_model_set_disc_path(m.get(), i, "");
    launcher_model_set_rom(m.get(), "");
  }
  return m;
}

// Whether any vertex of the last frame was drawn in this colour.
bool drawn_in(const LngColor& c) {
  const ImU32 want = lng_u32(c);
  const ImDrawData* d = ImGui::GetDrawData();
  for (int i = 0; d && i < d->CmdListsCount; ++i)
    for (const ImDrawVert& v : d->CmdLists[i]->VtxBuffer)
      if (v.col == want) return true;
  return false;
}

// A loaded disc with the verifier's answers set by hand (the model keeps what the verifier said).
void load_disc(LauncherModel* m, int verdict) {
  m->rom_loaded = 1;
  lm_copy(m->rom_path, "/games/x.cue");
  lm_copy(m->rom_name, "x.cue");
  m->disc_verdict = verdict;
}

// ---- Verdict block

TEST(DiscVerdict, HeadlineTable) {
  struct Case {
    bool loaded;
    int verdict;
    const char* text;
    int picture;
    const LngColor* color;
    int rom_verdict = 0;  // 6: the file does not open
  };
  const Case cases[] = {
      {true, 0, "Disc not recognized", 3, &kPs.warn},  {true, 1, "Disc verified", 0, &kPs.ok},
      {true, 2, "Disc verified (warnings)", 1, &kPs.warn}, {true, 3, "Disc verification failed", 2, &kLngFailureRed},
      {true, 7, "Disc not recognized", 3, &kPs.warn},  {false, 1, "No disc selected", 3, &kPs.text_muted},
      {true, 3, "Disc image not found", 2, &kLngFailureRed, 6},
  };
  auto m = launcher_test_model();
  for (const Case& c : cases) {
    m->rom_loaded = c.loaded;
    m->disc_verdict = c.verdict;
    m->rom_verdict = c.rom_verdict;
    const DiscHeadline h = disc_headline(m.get(), kPs);
    EXPECT_STREQ(h.text, c.text) << c.verdict;
    EXPECT_EQ(h.picture, c.picture) << c.verdict;
    EXPECT_EQ(std::memcmp(&h.color, c.color, sizeof(LngColor)), 0) << c.verdict;
  }
}

TEST(DiscVerdict, MarksWithoutPicturesAndTheirColours) {
  Headless h;
  auto m = model_with(launcher_test_ps1_info());
  ASSERT_EQ(g_verdict_ok.name, 0u);  // no pictures loaded in this binary
  // A verified disc without a region: the headline tick and the region's warning cross, no red.
  load_disc(m.get(), 1);
  lm_copy(m->disc_serial, "SLUS_000.01");
  m->disc_is_expected = 1;
  h.frame([&] { draw_verdict_block(m.get(), kPs, 360, false, false); });
  EXPECT_TRUE(drawn_in(kPs.ok));
  EXPECT_FALSE(drawn_in(kLngFailureRed));
  // A serial of another disc is refused: its cross (and the headline's) in failure red.
  m->disc_verdict = 3;
  m->disc_serial_state = 2;
  h.frame([&] { draw_verdict_block(m.get(), kPs, 360, false, false); });
  EXPECT_TRUE(drawn_in(kLngFailureRed));
  // Merely unverified (no serial read, verdict 2): warning crosses only.
  m->disc_verdict = 2;
  m->disc_serial_state = 0;
  m->disc_serial[0] = '\0';
  h.frame([&] { draw_verdict_block(m.get(), kPs, 360, false, false); });
  EXPECT_FALSE(drawn_in(kLngFailureRed));
  EXPECT_TRUE(drawn_in(kPs.warn));
  // No disc: no marks at all.
  m->rom_loaded = 0;
  h.frame([&] { draw_verdict_block(m.get(), kPs, 360, false, false); });
  EXPECT_FALSE(drawn_in(kPs.ok));
  EXPECT_FALSE(drawn_in(kPs.warn));
}

TEST(DiscVerdict, TracksRowOnlyWithOnlinePlay) {
  Headless h;
  auto m = model_with(launcher_test_ps1_info());
  load_disc(m.get(), 1);
  m->disc_netplay_tracks = 3;
  m->disc_netplay_ok = 1;  // no disc note below the list
  auto height = [&] {
    float y0 = 0, y1 = 0;
    h.frame([&] {
      y0 = ImGui::GetCursorPosY();
      draw_verdict_block(m.get(), kPs, 360, false, false);
      y1 = ImGui::GetCursorPosY();
    });
    return y1 - y0;
  };
  m->netplay_available = 0;
  const float without = height();
  m->netplay_available = 1;
  const float with = height();
  EXPECT_GT(with, without);
  m->disc_netplay_tracks = 0;  // no count and no note: no row
  EXPECT_EQ(height(), without);
  lm_copy(m->disc_netplay_note, "Track 2 is missing.");  // the note alone gives the dash row
  EXPECT_EQ(height(), with);
}

KeshLauncherCGameInfo three_discs() {
  static const KeshLauncherCDisc kDiscs[] = {{1, nullptr, "/nowhere/g1.cue"},
                                             {2, nullptr, "/nowhere/g2.cue"},
                                             {3, nullptr, "/nowhere/g3.cue"}};
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.discs = kDiscs;
  g.disc_count = 3;
  return g;
}

TEST(DiscVerdict, SelectorAndBrowseLabelFollowTheDiscSet) {
  Headless h;
  // Combos report no label: the selector is found by its id in the test window.
  bool shown = false;
  auto draw = [&](LauncherModel* m, bool boxed) {
    h.frame([&] {
      if (boxed)
        draw_disc_selector(m, kPs, 360, true);
      else
        draw_verdict_block(m, kPs, 360, true, false);
      shown = launcher_probe_find_id(ImGui::GetID("##disc_selection")) != nullptr;
    });
    return shown;
  };
  auto one = model_with(launcher_test_ps1_info());
  EXPECT_EQ(game_panel_browse_label(one.get()), "Browse For Disc");
  EXPECT_FALSE(draw(one.get(), false));
  EXPECT_FALSE(draw(one.get(), true));

  auto three = model_with(three_discs());
  launcher_model_select_disc(three.get(), 1);
  EXPECT_EQ(game_panel_browse_label(three.get()), "Browse For Disc 2");
  EXPECT_TRUE(draw(three.get(), false));
  EXPECT_TRUE(draw(three.get(), true));

  three->rom_locked = 1;  // chosen on the command line: nothing to choose, in either form
  EXPECT_FALSE(draw(three.get(), false));
  EXPECT_FALSE(draw(three.get(), true));
}

TEST(GamePanel, LockedDiscShowsNoBrowseButtonAndShortPanelNoCover) {
  Headless h;
  auto m = model_with(launcher_test_ps1_info());
  g_boxart = LauncherTexture{1, 100, 140};  // never rendered: this binary has no GL
  g_game_visible_h = 800;
  auto frame = [&] { draw_game_panel(m.get(), kPs, false); };
  h.frame(frame);  // the panel sizes itself on its first frame
  h.frame(frame);
  EXPECT_NE(launcher_probe_find("Browse For Disc"), nullptr);
  EXPECT_NE(launcher_probe_find("##enlarge_cover"), nullptr);
  m->rom_locked = 1;
  g_game_visible_h = 300;  // H below 96: no cover, the rest still drawn
  h.frame(frame);
  EXPECT_EQ(launcher_probe_find("Browse For Disc"), nullptr);
  EXPECT_EQ(launcher_probe_find("##enlarge_cover"), nullptr);
  g_boxart = LauncherTexture{};
}

// A data folder that keeps nothing is said on the game panel, beside PLAY, whatever the disc.
TEST(GamePanel, DataFolderNoteOnlyWhenGiven) {
  Headless h;
  g_game_visible_h = 800;
  for (const char* note : {static_cast<const char*>(nullptr), "", "Read-only data folder: /x keeps nothing"}) {
    SCOPED_TRACE(note ? note : "(null)");
    KeshLauncherCGameInfo g = launcher_test_ps1_info();
    g.data_folder_note = note;
    auto m = model_with(g);
    auto frame = [&] { draw_game_panel(m.get(), kPs, false); };
    h.frame(frame);
    const std::string text = h.frame_text(frame);
    EXPECT_EQ(text.find("Read-only data folder") != std::string::npos, note && *note) << text;
  }
}

TEST(GamePanel, CartridgeDetailLineAndMsu1Offer) {
  Headless h;
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.platform_name = "Super Nintendo";
  g.platform_code = "snes";
  g.media_word = "ROM";
  auto m = model_with(g);
  ASSERT_FALSE(launcher_model_disc_based(m.get()));
  g_game_visible_h = 200;  // no cover: the whole panel stays inside the test window
  auto frame = [&] { draw_game_panel(m.get(), kPs, false); };
  h.frame(frame);
  h.frame(frame);
  EXPECT_EQ(launcher_probe_find("Copy details"), nullptr);  // no detail, no button
  m->rom_loaded = 1;
  lm_copy(m->rom_path, "/games/x.sfc");
  lm_copy(m->rom_sha256, "abc123");
  lm_copy(m->rom_report, "This file matches no known dump.");
  h.frame(frame);
  h.click("Copy details", frame);
  const std::string copied = ImGui::GetClipboardText() ? ImGui::GetClipboardText() : "";
  EXPECT_NE(copied.find("File: /games/x.sfc\n"), std::string::npos) << copied;
  EXPECT_NE(copied.find("SHA-256: abc123\n"), std::string::npos) << copied;
  EXPECT_NE(copied.find("This file matches no known dump.\n"), std::string::npos) << copied;

  // The MSU-1 offer: both answers shown; declining hides it for this ROM.
  EXPECT_EQ(launcher_probe_find("Patch ROM"), nullptr);
  m->msu1_patch_offered = 1;
  for (int k = 0; k < 4; ++k) h.frame(frame);  // the block inside the growing panel settles its size
  EXPECT_NE(launcher_probe_find("Patch ROM"), nullptr);
  // Its message is the game's MSU-1 note, or the default one without.
  for (const char* note : {static_cast<const char*>(nullptr), "", "Patch in the orchestral soundtrack."}) {
    SCOPED_TRACE(note ? note : "(null)");
    m->game.msu1_help = note;
    const std::string text = h.frame_text(frame);
    const bool own = note && *note;
    EXPECT_EQ(text.find("orchestral soundtrack") != std::string::npos, own) << text;
    EXPECT_EQ(text.find("An MSU-1 patch exists") != std::string::npos, !own) << text;
  }
  h.click("Skip (Play Unpatched)", frame);
  EXPECT_EQ(m->msu1_patch_offered, 0);
  EXPECT_EQ(m->msu1_patch_decided, 1);
  h.frame(frame);
  EXPECT_EQ(launcher_probe_find("Patch ROM"), nullptr);
}

// The cover button's tooltip names its source only when the build has one ("from [nothing]" before);
// without one the button is off and the tooltip says why.
TEST(GamePanel, CoverButtonNamesItsSourceOnlyWhenThereIsOne) {
  Headless h;
  auto m = model_with(launcher_test_ps1_info());
  lm_copy(m->disc_serial, "SLUS-12345");
  g_game_visible_h = 800;
  auto frame = [&] { draw_game_panel(m.get(), kPs, false); };
  const struct {
    const char* source;
    const char* said;  // what the tooltip has to say, else the no-curl text
  } cases[] = {{"", "This build names no cover collection to fetch covers from."},
               {"https://covers.example/", "Downloads this game's cover from https://covers.example/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    launcher_cover_set_base_url(c.source);
    h.frame(frame);
    const LauncherProbeItem* b = launcher_probe_find("##cover_fetch");
    ASSERT_NE(b, nullptr);
    ImGui::GetIO().AddMousePosEvent((b->x0 + b->x1) * 0.5f, (b->y0 + b->y1) * 0.5f);
    for (int i = 0; i < 30; ++i) h.frame(frame);  // past the tooltip's delay
    const std::string text = h.frame_text(frame);
    if (!*c.source) {  // nothing to fetch from: a press starts nothing
      h.click("##cover_fetch", frame);
      EXPECT_STRNE(cover_status_line(), "Fetching the cover...");
    }
    EXPECT_TRUE(text.find(c.said) != std::string::npos ||
                (*c.source && text.find("This system has no curl") != std::string::npos))
        << text;
    EXPECT_EQ(text.find("from \n"), std::string::npos) << text;
    ImGui::GetIO().AddMousePosEvent(-1.0f, -1.0f);
  }
  launcher_cover_set_base_url(nullptr);
}

TEST(GamePanel, DesktopIconMenuOffers) {
  LauncherScratch s;
  Headless h;
  const fs::path game = s.path("game");
  fs::create_directories(game);
  const std::string cfg = (game / "config.ini").string();
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.config_path = cfg.c_str();
  auto m = model_with(g);
  lm_copy(m->disc_serial, "SLUS-12345");
  const std::string card1 = launcher_test_write(s.path("c1.mcd"), launcher_test_card({{1, "BASLUS-99999A", true, 3}}));
  const std::string card2 = launcher_test_write(s.path("c2.mcd"), launcher_test_card({{4, "BASLUS-12345A", true, 3}}));
  g_game_visible_h = 800;
  cover_show(m.get());  // no cover yet: the path is known, the box art stays
  auto frame = [&] { draw_game_panel(m.get(), kPs, false); };
  auto open_menu = [&] {
    h.frame([&] {
      if (GImGui->OpenPopupStack.Size > 0) ImGui::ClosePopupToLevel(0, false);  // the menu left open before
      frame();
    });
    h.frame(frame);
    h.click("##desk_icon", frame);
    h.frame(frame);
  };
  const fs::path ico = game / "launcher-icon.ico";

  // Neither cover nor save: the cover entry does nothing, no save entry.
  open_menu();
  EXPECT_NE(launcher_probe_find("Icon from the cover"), nullptr);
  EXPECT_EQ(launcher_probe_count_label("Icon from the game's save (Card 1)") +
                launcher_probe_count_label("Icon from the game's save (Card 2)"),
            0);
  h.click("Icon from the cover", frame);
  EXPECT_FALSE(fs::exists(ico));

  // The save on card 2 only.
  lm_copy(m->settings.Memcard1Path, card1.c_str());
  lm_copy(m->settings.Memcard2Path, card2.c_str());
  open_menu();
  EXPECT_EQ(icon_save_card(), 2);
  h.click("Icon from the game's save (Card 2)", frame);
  EXPECT_TRUE(fs::exists(ico));
  EXPECT_TRUE(fs::exists(game / "launcher-icon.png"));
  EXPECT_STREQ(cover_status_line(), "Icon saved in the game folder: launcher-icon.ico");

  // With the save on card 1 too, card 1 is offered; a cover makes its entry work.
  lm_copy(m->settings.Memcard1Path, card2.c_str());
  std::vector<uint8_t> px(64 * 64 * 4, 200);
  std::string picture;
  ASSERT_TRUE(png_encode_channels(px.data(), 64, 64, &picture, 4));
  launcher_test_write(game / "launcher-cover.jpg", picture);
  fs::remove(ico);
  open_menu();
  EXPECT_EQ(icon_save_card(), 1);
  h.click("Icon from the cover", frame);
  EXPECT_TRUE(fs::exists(ico));
}

// ---- Pick requests

TEST(PickRequests, RomAndBiosRequests) {
  auto m = model_with(launcher_test_ps1_info());
  PickRequest r = rom_pick_request(m.get(), "", nullptr, 0, nullptr, false);
  EXPECT_EQ(r.title, "Select game file");
  EXPECT_TRUE(r.patterns.empty());
  EXPECT_EQ(r.start_path, "");  // no ROM and (in this process) no usable hint
  const char* const pats[] = {"*.cue", nullptr, "*.chd"};
  r = rom_pick_request(m.get(), "T", pats, 3, "Discs", true);
  EXPECT_EQ(r.patterns, (std::vector<std::string>{"*.cue", "*.chd"}));
  EXPECT_TRUE(r.embedded);
  r = bios_pick_request(m.get(), nullptr, false);
  EXPECT_EQ(r.title, "Select BIOS file");
  EXPECT_EQ(r.patterns, (std::vector<std::string>{"*.bin", "*.rom"}));
  EXPECT_EQ(r.filter_label, "BIOS image (.bin .rom)");
}

// ---- The built-in browser

PickRequest request(int kind, std::string start, std::string* seen = nullptr) {
  PickRequest r;
  r.kind = kind;
  r.start_path = std::move(start);
  r.patterns = {"*.cue"};
  r.filter_label = "Disc image";
  if (seen)
    r.on_pick = [seen](const char* p) {
      *seen = g_picker.open ? "still open" : p ? p : "null";
    };
  return r;
}

TEST(BuiltinBrowser, Matcher) {
  struct Case {
    std::vector<std::string> patterns;
    const char* name;
    bool pass;
  };
  const Case cases[] = {
      {{"*.CUE"}, "/a/Game.cue", true}, {{"*.cue"}, "/a/Game.CUE", true}, {{"*.cue"}, "/a/.cue", true},
      {{"*.cue"}, "/a/cue", false},     {{"*.*"}, "/a/README", true},     {{"*"}, "/a/x", true},
      {{"SYSTEM.CNF"}, "/a/system.cnf", true}, {{"SYSTEM.CNF"}, "/a/my_system.cnf", false},
      {{}, "/a/anything", true},        {{"*.bin", "*.cue"}, "/a/t.bin", true},
  };
  for (const Case& c : cases) {
    g_picker.patterns = c.patterns;
    EXPECT_EQ(builtin_picker_matches(c.name), c.pass) << c.name;
  }
  g_picker = BuiltinPickerState{};
}

TEST(BuiltinBrowser, StartsAtTheFileAndListsFoldersFirstWithoutDanglingLinks) {
  LauncherScratch s;
  const fs::path d = s.path("discs");
  launcher_test_write(d / "b.cue", "x");
  launcher_test_write(d / "A.CUE", "x");
  launcher_test_write(d / "notes.txt", "x");
  fs::create_directories(d / "zeta");
  fs::create_directories(d / "Alpha");
  fs::create_symlink(d / "gone.cue", d / "dangling.cue");
  fs::create_symlink(d / "b.cue", d / "link.cue");
  open_builtin_picker(nullptr, request(0, (d / "b.cue").string()));
  EXPECT_EQ(std::string(g_picker.directory), d.string());
  EXPECT_EQ(std::string(g_picker.selected), (d / "b.cue").string());
  bool opened = false;
  std::vector<std::string> names;
  for (const PickerEntry& e : builtin_picker_list(g_picker.directory, 0, &opened))
    names.push_back(fs::path(e.path).filename().string());
  EXPECT_TRUE(opened);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "zeta", "A.CUE", "b.cue", "link.cue"}));
  // A folder request opens the same folder with nothing selected and lists folders only.
  open_builtin_picker(nullptr, request(2, (d / "b.cue").string()));
  EXPECT_EQ(std::string(g_picker.directory), d.string());
  EXPECT_EQ(g_picker.selected[0], '\0');
  EXPECT_EQ(builtin_picker_list(g_picker.directory, 2, &opened).size(), 2u);
  builtin_picker_list((d / "missing").c_str(), 0, &opened);
  EXPECT_FALSE(opened);
  g_picker = BuiltinPickerState{};
}

TEST(BuiltinBrowser, ConfirmRules) {
  LauncherScratch s;
  const fs::path d = s.path("f");
  launcher_test_write(d / "game.cue", "x");
  std::string seen;

  // Open: a relative name means the folder shown; a missing file names the filter.
  open_builtin_picker(nullptr, request(0, d.string(), &seen));
  lm_copy(g_picker.selected, "nothere.cue");
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_STREQ(g_picker.message, "Select an existing file matching: Disc image");
  lm_copy(g_picker.selected, "game.cue");
  EXPECT_TRUE(builtin_picker_confirm());
  EXPECT_EQ(seen, (d / "game.cue").string());  // the browser had closed before the callback

  // Save: an existing file asks once, then overwrites; a missing sub-folder is refused.
  open_builtin_picker(nullptr, request(1, d.string(), &seen));
  lm_copy(g_picker.selected, "sub/new.cue");
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_STREQ(g_picker.message, "That folder does not exist.");
  lm_copy(g_picker.selected, "game.cue");
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_TRUE(g_picker.overwrite_armed);
  EXPECT_TRUE(builtin_picker_confirm());
  EXPECT_EQ(seen, (d / "game.cue").string());

  // Folder: only an existing folder.
  open_builtin_picker(nullptr, request(2, d.string(), &seen));
  lm_copy(g_picker.directory, (d / "nope").c_str());
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_STREQ(g_picker.message, "Open an existing folder first.");

  // A new request drops the old one without calling it.
  seen = "untouched";
  open_builtin_picker(nullptr, request(0, d.string()));
  EXPECT_EQ(seen, "untouched");
  g_picker = BuiltinPickerState{};
}

TEST(BuiltinBrowser, DrawnOverwriteAfterEditUpAtRootAndCancel) {
  LauncherScratch s;
  const fs::path d = s.path("f");
  launcher_test_write(d / "game.cue", "x");
  std::string seen;
  Headless h;
  h.wrap = false;
  auto frame = [&] { draw_builtin_picker_modal(nullptr, kPs); };

  open_builtin_picker(nullptr, request(1, (d / "game.cue").string(), &seen));
  h.frame(frame);
  h.frame(frame);
  h.click("Save here", frame);
  h.frame(frame);
  EXPECT_TRUE(g_picker.overwrite_armed);
  EXPECT_NE(launcher_probe_find("Overwrite"), nullptr);
  // Typing into the name field takes the warning back.
  h.click("##builtin_picker_selected", frame);
  ImGui::GetIO().AddInputCharacter('x');
  h.frame(frame);
  h.frame(frame);
  EXPECT_FALSE(g_picker.overwrite_armed);
  EXPECT_NE(launcher_probe_find("Save here"), nullptr);

  lm_copy(g_picker.directory, "/");
  h.frame(frame);
  h.click("Up", frame);
  EXPECT_STREQ(g_picker.directory, "/");

  h.click("Cancel", frame);
  EXPECT_FALSE(g_picker.open);
  EXPECT_EQ(seen, "null");
}

TEST(BuiltinBrowser, ANewFileShowsOnTheNextFrame) {
  LauncherScratch s;
  const fs::path d = s.path("f");
  launcher_test_write(d / "one.cue", "x");
  Headless h;
  h.wrap = false;
  auto frame = [&] { draw_builtin_picker_modal(nullptr, kPs); };
  open_builtin_picker(nullptr, request(0, d.string()));
  h.frame(frame);
  h.frame(frame);
  EXPECT_NE(launcher_probe_find("one.cue"), nullptr);
  EXPECT_EQ(launcher_probe_find("two.cue"), nullptr);
  launcher_test_write(d / "two.cue", "x");
  h.frame(frame);
  EXPECT_NE(launcher_probe_find("two.cue"), nullptr);
  g_picker = BuiltinPickerState{};
}

// ---- Artwork

TEST(Artwork, ScanRankAndBudget) {
  LauncherScratch s;
  const fs::path root = s.path("art");
  const fs::path d = root / "ABCD_123.45";
  for (const char* n : {"art.tga", "disc1.jpeg", "back.jpg", "Front.PNG", "notes.txt", "frontback.png"})
    launcher_test_write(d / n, "x");
  fs::create_symlink(d / "Front.PNG", d / "front_link.png");
  {
    std::ofstream big(d / "huge_front.png", std::ios::binary);
    big.seekp(33 * 1024 * 1024);
    big.put('\0');
  }
  std::vector<std::string> names;
  for (const std::string& p : launcher_artwork::scan(root.string(), "ABCD_123.45"))
    names.push_back(fs::path(p).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"Front.PNG", "frontback.png", "back.jpg", "disc1.jpeg", "art.tga"}));
  for (const std::string& bad : {std::string(".x"), std::string("a/b"), std::string(65, 'a'), std::string(), std::string("..")})
    EXPECT_TRUE(launcher_artwork::scan(root.string(), bad).empty()) << bad;
  EXPECT_TRUE(launcher_artwork::scan(root.string(), "NONE_000.00").empty());
  // Large images stop at the budget; a later small one still fits.
  EXPECT_EQ(launcher_artwork::within_budget({20, 20, 5, 30}, 30), (std::vector<size_t>{0, 2}));
}

// ---- Setup wizard

TEST(SetupWizard, PlatformClass) {
  struct Case {
    const char* name;
    int cls;
  };
  for (const Case c : {Case{"the playstation", 1}, Case{"psx-like", 1}, Case{"Sony PS1", 1}, Case{"GBA", 2},
                       Case{"game boy advance", 2}, Case{"SNES", 3}, Case{"Super Nintendo", 3}, Case{"Genesis", 0},
                       Case{nullptr, 0}})
    EXPECT_EQ(setup_platform_class(c.name), c.cls) << (c.name ? c.name : "(null)");
}

void fake_job() {}

TEST(SetupWizard, HeaderAndRebuildOffer) {
  auto m = model_with(launcher_test_ps1_info());
  m->setup_mode = 1;
  m->game.uses_bios = 1;
  lm_copy(m->settings.BiosPath, "/bios/retail.bin");
  struct Case {
    bool R, C, G;
    int header;
    bool rebuild;
  };
  const KeshLauncherCFn job = &fake_job;
  for (const Case c : {Case{false, false, false, 0, false}, Case{false, true, true, 1, false},
                       Case{true, false, false, 2, true}, Case{true, false, true, 2, false},
                       Case{true, true, true, 2, true}}) {
    m->bios_needs_prepare = c.R;
    // C: the build is ready and only the media is confirmed (a prepare job without generate).
    m->game.prepare_disc = c.G ? job : nullptr;
    m->game.prepare_generate = c.G && !c.C ? job : nullptr;
    EXPECT_EQ(setup_header_kind(m.get()), c.header) << c.R << c.C << c.G;
    EXPECT_EQ(setup_offers_rebuild(m.get()), c.rebuild) << c.R << c.C << c.G;
  }
}

TEST(SetupWizard, MediaHintsAndFinishTooltips) {
  EXPECT_EQ(setup_track_image_extension("/d/Track 01.BIN"), ".BIN");
  EXPECT_EQ(setup_track_image_extension("/d/x.img"), ".img");
  EXPECT_EQ(setup_track_image_extension("/d/x.cue"), "");

  auto m = model_with(three_discs());
  EXPECT_FALSE(setup_find_discs_enabled(m.get()));  // none located
  LauncherScratch s;
  launcher_model_set_disc_path(m.get(), 0, launcher_test_write(s.path("g1.cue"), "x").c_str());
  EXPECT_TRUE(setup_find_discs_enabled(m.get()));  // one of three

  auto p = model_with(launcher_test_ps1_info());
  p->game.uses_bios = 1;
  EXPECT_STREQ(setup_finish_tooltip(p.get()), "Select a Disc first");
  load_disc(p.get(), 1);
  p->job_busy = 1;
  EXPECT_STREQ(setup_finish_tooltip(p.get()), "Wait for the current job to finish");
  p->job_busy = 0;
  p->bios_ready = 0;
  EXPECT_STREQ(setup_finish_tooltip(p.get()), "BIOS check required");
  p->bios_needs_prepare = 1;
  p->open_bios_offered = 1;
  EXPECT_STREQ(setup_finish_tooltip(p.get()), "Generate & rebuild with this BIOS first, or switch to HomeBIOS");
  p->open_bios_offered = 0;
  EXPECT_STREQ(setup_finish_tooltip(p.get()), "Generate & rebuild with this BIOS first");
  p->bios_needs_prepare = 0;
  p->bios_ready = 1;
  p->netplay_available = 1;
  EXPECT_STREQ(setup_finish_tooltip(p.get()), "Disc mount / track layout not accepted");
}

TEST(SetupWizard, DrawsTheWizardThenTheProgressDialog) {
  Headless h;
  h.wrap = false;
  auto m = model_with(launcher_test_ps1_info());
  m->setup_mode = 1;
  m->setup_wizard_open = 1;
  m->setup_wizard_step = 1;
  bool wizard = false, progress = false;
  auto frame = [&] {
    draw_setup_wizard_modal(m.get(), kPs);
    wizard = ImGui::IsPopupOpen("First-run setup");
    progress = ImGui::IsPopupOpen("Setup progress");
  };
  h.frame(frame);  // the wizard sizes itself on its first frame
  h.frame(frame);
  EXPECT_TRUE(wizard);
  EXPECT_NE(launcher_probe_find("Quit"), nullptr);
  EXPECT_NE(launcher_probe_find("Browse Disc##setup"), nullptr);
  h.click("Quit", frame);
  EXPECT_EQ(m->exit_request, 2);
  // While a job runs the progress dialog takes the wizard's place.
  m->job_busy = 1;
  h.frame(frame);
  EXPECT_TRUE(progress);
  EXPECT_FALSE(wizard);
  m->job_busy = 0;
}

int tools_ready(int, const char*, char*, size_t, KeshSetupProgressFn, void*) { return 1; }
int tools_missing() { return 0; }
// The worker runs at once on the starting thread; the model takes the result on its next poll.
int run_now(void* (*body)(void*), void* arg) {
  body(arg);
  return 0;
}

TEST(SetupWizard, CheckToolsShowsProgressInTheSameFrameAndTheBrowserEmbeds) {
  Headless h;
  h.wrap = false;
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.toolchain_step = 1;
  g.toolchain_is_ready = reinterpret_cast<KeshLauncherCFn>(&tools_missing);
  g.ensure_toolchain = reinterpret_cast<KeshLauncherCFn>(&tools_ready);
  g.codegen_host = 1;
  auto m = model_with(g);
  ASSERT_EQ(m->game.toolchain_step, 1);
  m->setup_wizard_open = 1;
  m->setup_wizard_step = 0;
  m->toolchain_download_allowed = 1;
  bool progress = false;
  auto frame = [&] {
    draw_setup_wizard_modal(m.get(), kPs);
    progress = ImGui::IsPopupOpen("Setup progress");
  };
  h.frame(frame);
  h.frame(frame);
  launcher_jobs_set_thread_starter(run_now);
  h.click("Check tools##tc_next", frame);
  launcher_jobs_set_thread_starter(nullptr);
  EXPECT_TRUE(progress);  // drawn in the frame the button started the job
  h.frame(frame);  // the job's result is taken: the media page follows
  h.frame(frame);
  EXPECT_EQ(m->setup_wizard_step, 1);
  EXPECT_NE(launcher_probe_find("Quit"), nullptr);

  PickRequest r;
  r.embedded = true;
  open_builtin_picker(m.get(), std::move(r));
  h.frame(frame);
  h.frame(frame);
  EXPECT_NE(launcher_probe_find("Use selected file"), nullptr);
  EXPECT_EQ(launcher_probe_find("Quit"), nullptr);  // the browser takes the wizard's place
  h.click("Cancel", frame);
  h.frame(frame);
  EXPECT_NE(launcher_probe_find("Quit"), nullptr);
}

std::string g_prepared;
int record_prepare(const char* in, char*, size_t, char*, size_t, KeshSetupProgressFn, void*) {
  g_prepared = in;
  return 1;
}

TEST(SetupWizard, AGenerateStepThatAsksForItsFile) {
  struct Case {
    int P;
    const char* title;
    size_t patterns;
    const char* label;
  };
  for (const Case c : {Case{1, "Select disc (.cue/.bin/.car)", 3, "PlayStation disc (.cue/.bin/.car)"},
                       Case{0, "Select raw disc dump to convert", 7, "Disc dump"}}) {
    const PickRequest r = setup_generate_request(nullptr, c.P);
    EXPECT_EQ(r.kind, 0);
    EXPECT_TRUE(r.embedded);
    EXPECT_EQ(r.title, c.title);
    EXPECT_EQ(r.patterns.size(), c.patterns);
    EXPECT_EQ(r.filter_label, c.label);
  }
  LauncherScratch t;
  const std::string disc = launcher_test_write(t.path("g.cue"), "cue");
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.codegen_host = 1;
  g.prepare_generate = reinterpret_cast<KeshLauncherCFn>(&record_prepare);
  auto m = model_with(g);
  EXPECT_EQ(m->prepare_uses_rom, 1);  // this build's generate step takes the disc chosen above
  PickRequest r = setup_generate_request(m.get(), 1);
  r.on_pick(nullptr);
  EXPECT_EQ(m->job_busy, 0);  // a cancel starts nothing
  g_prepared.clear();
  launcher_jobs_set_thread_starter(run_now);
  r.on_pick(disc.c_str());
  launcher_jobs_set_thread_starter(nullptr);
  EXPECT_EQ(g_prepared, disc);
  EXPECT_STREQ(m->rom_path, disc.c_str());
  launcher_model_poll_prepare_disc(m.get());
  EXPECT_EQ(m->job_busy, 0);
}

TEST(SetupWizard, AutoFinishWaitsUntilSetupCanFinishAndNotForARelaunch) {
  Headless h;
  h.wrap = false;
  LauncherScratch t;
  const std::string disc = launcher_test_write(t.path("g.cue"), "cue");
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.codegen_host = 1;
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &g, disc.c_str());
  m->setup_generated = 1;
  m->setup_wizard_open = 1;
  m->setup_wizard_step = 1;
  ASSERT_TRUE(launcher_model_can_finish_setup(m.get()));
  auto frame = [&] { draw_setup_wizard_modal(m.get(), kPs); };
  h.frame(frame);
  h.frame(frame);
  EXPECT_EQ(m->setup_wizard_open, 1);  // the finish button waits for the player
  m->setup_auto_finish = 1;
  m->exit_request = 3;
  h.frame(frame);
  EXPECT_EQ(m->setup_wizard_open, 1);  // a relaunch after a rebuild is coming
  m->exit_request = 0;
  m->job_busy = 1;
  h.frame(frame);
  m->job_busy = 0;
  EXPECT_EQ(m->setup_wizard_open, 1);  // not while a job runs
  h.frame(frame);
  EXPECT_EQ(m->setup_wizard_open, 0);
}

TEST(SetupProgress, LineRules) {
  EXPECT_TRUE(setup_progress_is_warning("WARNING: disk almost full"));
  EXPECT_TRUE(setup_progress_is_warning("Building. DO NOT quit"));
  EXPECT_TRUE(setup_progress_is_warning("Do not close the window"));
  EXPECT_FALSE(setup_progress_is_warning("do not close the window"));
  EXPECT_FALSE(setup_progress_is_warning("Warning: lower case"));
  // step, whole job, pulse -> the bar
  for (const auto& [step, whole, pulse, shown] : std::vector<std::array<float, 4>>{
           {-1.0f, 0.4f, 0.9f, 0.4f}, {0.0f, 0.4f, 0.9f, 0.0f}, {0.25f, 0.6f, 0.9f, 0.25f}, {-1.0f, -1.0f, 0.9f, 0.9f}})
    EXPECT_FLOAT_EQ(setup_progress_value(step, whole, pulse), shown) << step << " " << whole;

  Headless h;
  h.frame([] {
    const float box = 2.0f * ImGui::GetTextLineHeight() + 1.0f;
    EXPECT_EQ(setup_progress_fit("short", 300, box), "short");
    std::string long_line;
    for (int i = 0; i < 200; ++i) long_line += "\xC3\xA9t\xC3\xA9 ";  // "été " in two-byte characters
    const std::string cut = setup_progress_fit(long_line.c_str(), 300, box);
    ASSERT_GE(cut.size(), 3u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
    const std::string kept = cut.substr(0, cut.size() - 3);
    EXPECT_EQ(long_line.compare(0, kept.size(), kept), 0);
    // Never inside a character: the byte after the kept part starts one.
    EXPECT_NE(static_cast<unsigned char>(long_line[kept.size()]) & 0xC0, 0x80);
    EXPECT_LE(ImGui::CalcTextSize(cut.c_str(), nullptr, false, 300).y, box);
    EXPECT_GT(kept.size(), 20u);
  });
}

}  // namespace
