// The Settings view without a window: the PS1 tabs and cards over a scripted provider holding the
// built-in features, the column layout's panels, the shader folder of a scratch program folder, and
// the tables the page decides by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/player_settings_provider.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_runtime_provider.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_psx_cards.h"
#include "launcher/launcher_psx_features.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_settings_audio.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_settings_system.h"
#include "launcher/launcher_settings_video.h"
#include "launcher/launcher_shaders.h"
#include "launcher/tests/launcher_fake_mods.h"
#include "launcher/tests/launcher_headless.h"
#include "launcher/tests/launcher_test_support.h"

namespace fs = std::filesystem;

namespace {

// This lambda runs while the program's statics are initialised, before a test body starts, so the
// variable is already set when a test first draws a Browse or Folder button. The last argument of
// setenv replaces a value that came in from the shell. ps1_model casts the constant to void so
// that it counts as used.
const bool kBuiltinPicker = [] {
  setenv("KESH_BUILTIN_FILE_PICKER", "1", 1);
  return true;
}();

// Zeroes the record first, then copies both strings cut to the size of their fields. Most callers
// leave the label empty, and InternalResolutionChoiceTexts relies on that: an empty label lets the
// page build its own text, while "Double" is shown as given.
KeshLauncherCModChoice choice(const char* value, const char* label = "") {
  KeshLauncherCModChoice c{};
  std::snprintf(c.value, sizeof c.value, "%s", value);
  std::snprintf(c.label, sizeof c.label, "%s", label);
  return c;
}

// Appends one option and keeps rec.option_count equal to the length of the list. Each option gets
// the range 0 to 100 in steps of 1, so a test that needs another range, such as AudioRows with 20
// to 180, builds its option itself. In the calls here type 0 holds "true" or "false", 1 a value
// from a list, 2 a number and 3 free text.
void add_option(FakeMods::Feature& f, const char* id, int type, const char* value,
                std::initializer_list<const char*> choices = {}) {
  KeshLauncherCModOption o = FakeMods::option(id, type, value, 0, 100, 1);
  if (type == 1) {
    std::vector<KeshLauncherCModChoice> cs;
    for (const char* c : choices) cs.push_back(choice(c));
    o.choice_count = static_cast<int32_t>(cs.size());
    // Filled for type 1 alone, so an index into option_choices counts the choice options and not
    // all options. In the "display" feature video.dithering is options[3] but option_choices[1].
    f.option_choices.emplace_back(id, cs);
  }
  f.options.push_back(o);
  f.rec.option_count = static_cast<int32_t>(f.options.size());
}

// The built-in features the PS1 page shows, holding the Faithful preset; `runtime` adds the host's
// player settings too (else the player-settings provider supplies them).
void add_builtins(FakeMods& fake, bool runtime = true) {
  // Each returned reference is filled before the next add_feature call, so nothing here depends on
  // the features keeping their place in memory. The last argument is the on/off state the feature
  // starts with.
  auto& ir = fake.add_feature(kPsxIrPackage, "internal-resolution", "Internal resolution", "", true);
  add_option(ir, "resolution", 1, "1x", {"native", "1x", "2x", "4x", "1080p", "5x", "9x"});
  add_option(ir, "dynamic_resolution", 1, "off", {"off", "on"});
  auto& img = fake.add_feature("psx.enhancement.image-filtering", "image-filtering", "Image filtering", "", true);
  add_option(img, "smoothing", 1, "sharp", {"sharp", "smooth"});
  add_option(img, "texture_filtering", 1, "nearest", {"nearest", "bilinear"});
  add_option(img, "fmv_filtering", 1, "nearest", {"nearest", "bilinear", "bicubic"});
  fake.add_feature("psx.enhancement.pgxp", "pgxp", "PGXP", "", false);
  fake.add_feature("psx.enhancement.crt-filter", "crt-filter", "CRT", "", false);
  auto& rw = fake.add_feature("psx.feature.rewind", "rewind", "Rewind", "", false);
  // Gives the rewind feature a diagnostic text while it is off. WithoutProviderAndWithIssue checks
  // that its card still draws a working switch in that state.
  std::snprintf(rw.rec.diagnostic, sizeof rw.rec.diagnostic, "%s", "Rewind is off during netplay.");
  fake.add_feature("psx.enhancement.enhanced-audio", "enhanced-audio", "Enhanced audio", "", false);
  if (!runtime) return;
  auto& gen = fake.add_feature(kPsxRuntimePackage, "general", "General", "", true);
  add_option(gen, "video.fast_boot", 0, "false");
  add_option(gen, "video.bios_hle", 0, "true");
  auto& disp = fake.add_feature(kPsxRuntimePackage, "display", "Display", "", true);
  add_option(disp, "video.geometry_correction", 0, "false");
  add_option(disp, "video.perspective_texturing", 0, "false");
  add_option(disp, "video.antialiasing_mode", 1, "off", {"off", "fxaa", "fxaa_hq"});
  add_option(disp, "video.dithering", 1, "on", {"off", "on", "fine"});
  add_option(disp, "video.texture_lod", 1, "off", {"off", "mipmap"});
  add_option(disp, "video.anisotropic_filtering", 2, "1");
  add_option(disp, "video.fmv_chroma_smoothing", 0, "false");
  add_option(disp, "video.accurate_blending", 0, "true");
  add_option(disp, "video.bloom", 2, "0");
  add_option(disp, "video.post_shader", 3, "");
  add_option(disp, "video.supersample", 2, "1");
}

// Returns a pointer into the fake's own list, so reading it after a click or a preset shows the
// value now stored. An unknown package, feature or id gives null. The tests read the value
// straight from the result, so the names they pass must match the ones used in add_builtins.
const KeshLauncherCModOption* find_opt(FakeMods& fake, const char* pkg, const char* feat, const char* id) {
  FakeMods::Feature* f = fake.find(pkg, feat);
  if (!f) return nullptr;
  for (const auto& o : f->options)
    if (std::strcmp(o.id, id) == 0) return &o;
  return nullptr;
}

std::unique_ptr<LauncherModel> ps1_model(KeshLauncherCModProvider* provider,
                                         KeshLauncherCGameInfo g = launcher_test_ps1_info()) {
  (void)kBuiltinPicker;
  // The game info is the function's own copy, so the caller's g stays without a provider. It has
  // to be set before launcher_model_init, which receives the info.
  g.mod_provider = provider;
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  // The state of a loaded game is written by hand. No test here creates /games/demo.cue, so the
  // path is text for the page and not a file to open.
  m->rom_loaded = 1;
  std::snprintf(m->rom_path, sizeof m->rom_path, "%s", "/games/demo.cue");
  std::snprintf(m->rom_crc32, sizeof m->rom_crc32, "%s", "1234abcd");
  m->disc_verdict = 1;
  // Written after the init so that whatever it put there is replaced and each test starts from the
  // same values. RendererIndex counts towards the presets: PsxPresets sets it to 0 and the current
  // preset turns from 1 into -1.
  m->settings.RendererIndex = 1;
  m->settings.DisplayAspect = 0;
  m->settings.Widescreen = 0;
  m->settings.FrameInterpolation = 0;
  m->settings.FrameGeneration = 0;
  // The picker's state is a global, so what an earlier test left open would otherwise show up in
  // this one.
  g_picker = BuiltinPickerState{};
  return m;
}

// Hands over the address of the fake's table, not a copy. The fake must therefore outlive the
// model, which is why the tests declare it first. A null fake gives a model without a provider.
std::unique_ptr<LauncherModel> ps1_model(FakeMods* fake, KeshLauncherCGameInfo g = launcher_test_ps1_info()) {
  return ps1_model(fake ? &fake->table : nullptr, g);
}

// The cast picks the overload. A bare nullptr would convert equally well to both pointer types and
// the call would not compile.
std::unique_ptr<LauncherModel> no_mods_model(KeshLauncherCGameInfo g = launcher_test_ps1_info()) {
  return ps1_model(static_cast<KeshLauncherCModProvider*>(nullptr), g);
}

// Combos report no label: they are found by their id under a window ("test", or a child whose name
// starts with "test/<child>_") and the ids pushed on the way.
const LauncherProbeItem* combo(const char* window, std::initializer_list<const char*> path) {
  ImGuiWindow* w = nullptr;
  // ImGui names a child window after its parent, a slash, its own name, an underscore and its id
  // in hex. For "Display" the prefix is "test/Display_", which matches whatever id follows. The
  // main window has no such suffix and is compared as a whole. When several windows match, the
  // last one in the list is taken.
  const std::string prefix = std::string("test/") + window + "_";
  for (ImGuiWindow* c : ImGui::GetCurrentContext()->Windows)
    if (std::strcmp(window, "test") == 0 ? std::strcmp(c->Name, "test") == 0 : std::strncmp(c->Name, prefix.c_str(), prefix.size()) == 0)
      w = c;
  if (!w) return nullptr;
  ImGuiID id = w->ID;
  // Each hash is the seed for the next, the way ImGui builds ids from its stack. {"shader",
  // "##shader_preset"} is therefore the window's id, then a pushed "shader", then the combo's own
  // label. A missing or extra step in the path gives another id and the lookup finds nothing.
  for (const char* p : path) id = ImHashStr(p, 0, id);
  return launcher_probe_find_id(id);
}

// A window's first frame lays out its children without recording their items; a few frames settle
// nested ones.
template <typename F>
void settle(Headless& h, F body) {
  for (int i = 0; i < 3; ++i) h.frame(body);
}

// Clicks the middle of an item by id or pointer, for widgets Headless::click can't find by label.
// The body runs three times, once per frame. On a null item the assertion leaves this helper but
// not the calling test, which goes on after the reported failure.
void click_item(Headless& h, const LauncherProbeItem* it, const std::function<void()>& body) {
  ASSERT_NE(it, nullptr);
  // The position is worked out before the first frame, so the probe's item is not read again once
  // a new frame has been drawn.
  const float x = (it->x0 + it->x1) * 0.5f, y = (it->y0 + it->y1) * 0.5f;
  ImGuiIO& io = ImGui::GetIO();
  io.AddMousePosEvent(x, y);
  h.frame(body);
  // Move, press and release each get a frame. ImGui must have seen the mouse over the widget
  // before the press, and an ordinary button reacts on the release.
  io.AddMouseButtonEvent(0, true);
  h.frame(body);
  io.AddMouseButtonEvent(0, false);
  h.frame(body);
}

bool drawn(const char* label) { return launcher_probe_find(label) != nullptr; }
// An item that was not drawn also gives false. A check that something is unlocked says little
// about its presence, so the FMV filter test asks drawn() for the same label as well.
bool disabled(const char* label) {
  const LauncherProbeItem* it = launcher_probe_find(label);
  return it && it->disabled;
}

// ---- Tables

TEST(SettingsTables, ColumnsAndGroups) {
  // Tests both sides of each limit. 759 gives one column and 760 two; 1180 gives three, or four
  // when the input flag is set. At 1179 the flag adds nothing, so the fourth column needs the wide
  // layout.
  struct {
    float w;
    bool input;
    int cols;
  } const kCols[] = {{759, false, 1}, {760, false, 2}, {1179, true, 2}, {1180, false, 3}, {1180, true, 4}};
  for (const auto& c : kCols) EXPECT_EQ(launcher_settings_general_columns(c.w, c.input), c.cols) << c.w;
  EXPECT_FALSE(launcher_settings_side_by_side(759));
  EXPECT_TRUE(launcher_settings_side_by_side(760));

  // The prefix does not decide the group: the "video." ids are spread over Picture, Display,
  // System, Image and Effects. Even close names part ways, with video.pgxp_seam in Display and
  // video.pgxp in Effects.
  struct {
    const char* id;
    const char* group;
    bool advanced;
  } const kGroups[] = {
      {"audio.buffer_ms", "Audio", false},         {"controller.select_shortcuts", "Input", false},
      {"video.geometry_correction", "Picture", false}, {"video.pgxp_seam", "Display", false},
      {"video.fast_boot", "System", false},        {"video.bios_hle", "System", true},
      {"runtime.autosave", "System", false},       {"memcard.dir", "System", false},
      {"video.dithering", "Image", false},         {"video.texture_lod", "Image", true},
      {"video.bloom", "Effects", false},           {"video.pgxp", "Effects", false},
  };
  for (const auto& g : kGroups) {
    EXPECT_STREQ(psx_option_group(g.id), g.group) << g.id;
    EXPECT_EQ(psx_option_advanced(g.id), g.advanced) << g.id;
  }
  // Package ids are compared exactly. A trailing space or another letter case finds no group and
  // gives null, not a default group.
  EXPECT_EQ(launcher_settings_group("psx.feature.rewind "), nullptr);
  EXPECT_EQ(launcher_settings_group("PSX.feature.rewind"), nullptr);
  EXPECT_STREQ(launcher_settings_group("psx.enhancement.pgxp"), "Display");
}

// The expected positions are steps of 5 ms from 20, rounded down and held between 0 and 32. 72
// gives 52 / 5 = 10, the same position as 70; 10 ms is held at 0, and 200 at 32, the position of
// 180. The text is built from the stored milliseconds instead, so 72 and 70 read differently at
// one position.
TEST(SettingsTables, AudioBufferSlider) {
  struct {
    int ms, pos;
    const char* text;
  } const kCases[] = {
      {72, 10, "72 ms - More reserve"}, {10, 0, "10 ms - Experimental"}, {20, 0, "20 ms - Experimental / Unstable"},
      {45, 5, "45 ms - Experimental"},  {70, 10, "70 ms - Recommended"}, {200, 32, "200 ms - More reserve"},
  };
  char text[96];
  for (const auto& c : kCases) {
    EXPECT_EQ(launcher_audio_buffer_position(c.ms), c.pos) << c.ms;
    launcher_audio_buffer_text(c.ms, text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(SettingsTables, InternalResolutionChoiceTexts) {
  char t[300];
  // A label that merely repeats the value counts as no label, so "9x" still gets its "(4K)". A
  // label of its own, as with "Double", replaces the built text.
  psx_ir_choice_text(choice("9x", "9x"), t, sizeof t);
  EXPECT_STREQ(t, "9x (4K)");
  psx_ir_choice_text(choice("5x"), t, sizeof t);
  EXPECT_STREQ(t, "5x (1080p)");
  psx_ir_choice_text(choice("2x", "Double"), t, sizeof t);
  EXPECT_STREQ(t, "Double");
  EXPECT_TRUE(psx_ir_choice_legacy("1080p"));
  EXPECT_FALSE(psx_ir_choice_legacy("5x"));
}

// ---- Shader presets

TEST(ShaderPresets, ScanNamesOrderAndMatching) {
  LauncherScratch s;
  const fs::path root = s.program() / "assets/shaders";
  // Covers what the scan takes and skips. Names starting with an underscore or a dot are left out,
  // as a folder or as a file, and so is notes.txt. The extension may be in capitals, as in
  // C/D.GLSLP.
  for (const char* f : {"b.glsl", "a.glsl", "a/b.glsl", "mY-shader.glsl", "_private/test.glsl", ".git/x.glsl",
                        "a/_b.glslp", "C/D.GLSLP", "notes.txt"})
    launcher_test_write(root / f, "void main() {}\n");
  refresh_shader_presets();
  std::vector<std::string> names;
  for (const auto& p : g_shader_presets) names.push_back(p.name);
  // Folder separators and hyphens turn into spaces and each word's first letter is raised while
  // the rest stays: mY-shader.glsl becomes "MY Shader". The order matters below, where index 1 is
  // taken to be a/b.glsl.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "A B", "B", "C D", "MY Shader"}));

  // A preset is stored under assets/shaders, so a start from another working folder keeps it.
  const ShaderPresetEntry& ab = g_shader_presets[1];
  EXPECT_EQ(launcher_shader_stored_path(ab), "assets/shaders/a/b.glsl");
  EXPECT_TRUE(shader_path_matches(ab.path.c_str(), "assets/shaders/a/b.glsl"));
  EXPECT_TRUE(shader_path_matches(ab.path.c_str(), ab.path.c_str()));
  // An old path relative to the working folder still reads.
  fs::create_directories(s.work());
  // Entering a folder that doesn't exist throws, so it is created first. From here "../prog" leads
  // back to the scratch program folder, which must therefore sit beside the work folder under that
  // name.
  fs::current_path(s.work());
  EXPECT_TRUE(shader_path_matches(ab.path.c_str(), "../prog/assets/shaders/a/b.glsl"));
  // A copy of the file and a missing file are not the preset.
  const std::string copy = launcher_test_write(s.path("copy.glsl"), "void main() {}\n");
  // The copy has the same contents as the preset, so a match has to come from the file's location
  // and not from what is in it.
  EXPECT_FALSE(shader_path_matches(ab.path.c_str(), copy.c_str()));
  EXPECT_FALSE(shader_path_matches(ab.path.c_str(), "assets/shaders/gone.glsl"));
  EXPECT_FALSE(shader_path_matches(ab.path.c_str(), ""));
}

TEST(ShaderPresets, RowPicksClearsAndMakesTheFolder) {
  LauncherScratch s;
  Headless h;
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.offers_shader = 1;
  auto m = no_mods_model(g);
  const fs::path root = s.program() / "assets/shaders";
  auto body = [&] { draw_shader_row(m.get(), kPs); };
  h.frame(body);
  // No shader is set yet, so there is nothing to clear.
  EXPECT_TRUE(disabled("Clear"));
  h.click("Folder", body);
  EXPECT_TRUE(fs::is_directory(root));

  launcher_test_write(root / "crt/royale-fast.glslp", "x");
  // The path names no real file. "Clear" still becomes available, so it depends on a path being
  // stored and not on the file being there. That lets a player drop a shader that has since been
  // deleted.
  std::snprintf(m->settings.Shader, sizeof m->settings.Shader, "%s", "/nowhere/custom.glsl");
  h.frame(body);
  EXPECT_FALSE(disabled("Clear"));
  h.click("Clear", body);
  EXPECT_STREQ(m->settings.Shader, "");

  // The first click opens the list, and the extra frame lets its entries be drawn before one is
  // clicked by name. The test doesn't call refresh_shader_presets after writing the file, so the
  // row itself has to find it. The setting then holds the path from the program folder, not the
  // absolute one.
  click_item(h, combo("test", {"shader", "##shader_preset"}), body);
  h.frame(body);
  h.click("Crt Royale Fast", body);
  EXPECT_STREQ(m->settings.Shader, "assets/shaders/crt/royale-fast.glslp");
}

// ---- Video panel

KeshLauncherCGameInfo bare_info() {
  // Zeroing the record leaves each offers_ flag at 0 and each pointer null. A test then turns on
  // just the rows it is about, and a row that appears unasked is a failure it can see.
  KeshLauncherCGameInfo g{};
  g.title = "Cart";
  g.platform_name = "SUPER NINTENDO";
  return g;
}

TEST(VideoPanel, FormChoiceAndWriteBacks) {
  Headless h;
  KeshLauncherCGameInfo basic = bare_info();
  basic.offers_integer_scale = 1;
  basic.offers_hd_pack = 1;
  basic.offers_run_ahead = 1;
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &basic, nullptr);
  // Both start outside their range on purpose. Drawing the panel writes the corrected values back
  // to the settings: the scale goes from 0 up to 1 and run-ahead from 7 down to 4.
  m->settings.WindowScale = 0;
  m->settings.RunAhead = 7;
  m->settings.Fullscreen = 0;
  h.frame([&] { draw_display_controls(m.get(), kPs); });
  EXPECT_FALSE(launcher_video_full_form(m.get()));
  EXPECT_TRUE(drawn("Browse"));
  EXPECT_TRUE(drawn("##intscale"));
  EXPECT_EQ(m->settings.WindowScale, 1);
  EXPECT_EQ(m->settings.RunAhead, 4);

  // In full screen the scale row is locked and leaves the value alone.
  m->settings.Fullscreen = 1;
  m->settings.WindowScale = 0;
  h.frame([&] { draw_display_controls(m.get(), kPs); });
  ASSERT_NE(combo("test", {"##window_scale"}), nullptr);
  EXPECT_TRUE(combo("test", {"##window_scale"})->disabled);
  EXPECT_EQ(m->settings.WindowScale, 0);

  // The one added flag is what moves the panel to its full form. The HD pack is still offered, yet
  // its "Browse" button is gone, so that button belongs to the basic form.
  KeshLauncherCGameInfo full = basic;
  full.offers_rewind = 1;
  auto f = launcher_test_model();
  launcher_model_init(f.get(), nullptr, &full, nullptr);
  h.frame([&] { draw_display_controls(f.get(), kPs); });
  EXPECT_TRUE(launcher_video_full_form(f.get()));
  EXPECT_FALSE(drawn("Browse"));
  EXPECT_TRUE(drawn("##rewind_enabled"));
}

TEST(VideoPanel, VsyncOverrideFmvFilterAndInterpolation) {
  Headless h;
  FakeMods fake;
  auto& v = fake.add_feature("p", "nosync", "No sync", "", true);
  // While this feature is on, the V-Sync combo gives way to one under another id. The test checks
  // that exactly one of the two ids is present, so it catches both a missing override and a
  // doubled row.
  v.rec.vsync_off = 1;
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.offers_antialiasing = 1;
  auto m = ps1_model(&fake, g);
  auto body = [&] { draw_display_controls(m.get(), kPs); };
  h.frame(body);
  EXPECT_NE(combo("test", {"##vsync_overridden"}), nullptr);
  EXPECT_EQ(combo("test", {"##vsync_mode"}), nullptr);
  // The card draws into a child window, so it needs the settling frames where the plain panel
  // above needed one.
  settle(h, [&] { psx_display_card(m.get(), kPs); });
  EXPECT_NE(combo("Display", {"##vsync_overridden"}), nullptr);
  EXPECT_EQ(combo("Display", {"psx_vsync", "##vsync"}), nullptr);
  // Changes the fake's record and nothing in the model. The normal combo must return on the next
  // frame, so the panel has to ask the provider as it draws and not keep the answer from the init.
  fake.features[0].rec.enabled = 0;
  h.frame(body);
  EXPECT_EQ(combo("test", {"##vsync_overridden"}), nullptr);
  EXPECT_NE(combo("test", {"##vsync_mode"}), nullptr);

  // Antialiasing off: FMV filtering is a locked "Nearest" whatever the stored filter.
  m->settings.AntiAliasing = 0;
  m->settings.FmvFilter = 2;
  h.frame(body);
  EXPECT_TRUE(disabled("Nearest"));
  m->settings.AntiAliasing = 2;
  h.frame(body);
  // The label comes from the model, so the check follows whatever text filter 2 has.
  EXPECT_FALSE(disabled(launcher_model_fmv_filter_label(m.get())));
  EXPECT_TRUE(drawn(launcher_model_fmv_filter_label(m.get())));

  // The interpolation row is tied to the renderer: index 0 hides it and index 1 brings it back
  // without a new model.
  m->settings.RendererIndex = 0;
  h.frame(body);
  EXPECT_FALSE(drawn("##fi"));
  m->settings.RendererIndex = 1;
  h.frame(body);
  EXPECT_TRUE(drawn("##fi"));
}

// ---- Audio, system, input

TEST(AudioRows, VolumeBufferAndSampleRate) {
  Headless h;
  FakeMods fake;
  auto& lla = fake.add_feature("psx.audio.low-latency", "low-latency-audio", "Low latency", "", true);
  lla.options.push_back(FakeMods::option("target_ms", 2, "72", 20, 180, 5));
  lla.options.push_back(FakeMods::option("diagnostics", 0, "false"));
  // These options are pushed without add_option, so the count has to be set by hand to match the
  // two entries.
  lla.rec.option_count = 2;
  auto m = ps1_model(&fake);
  auto body = [&] { draw_audio_controls(m.get(), kPs); };
  m->settings.Volume = 100;
  h.frame(body);
  EXPECT_FALSE(drawn("44100 Hz"));  // the PS1 has a fixed rate: no "Sample rate" row
  EXPECT_TRUE(drawn("##buffer"));
  // The buttons stop at the ends of the range: plus at 100 stays at 100, and minus at 3 lands on 0
  // instead of going below it.
  h.click("##plus", body);
  EXPECT_EQ(m->settings.Volume, 100);
  m->settings.Volume = 3;
  h.click("##minus", body);
  EXPECT_EQ(m->settings.Volume, 0);

  h.click("Reset to Defaults", body);
  // The default is 70, the value the slider's text calls "Recommended", and it replaces the 72 the
  // option started with.
  EXPECT_STREQ(lla.options[0].value, "70");

  // Another range hides the slider, not the rest.
  lla.options[0].max = 200;
  h.frame(body);
  EXPECT_FALSE(drawn("##buffer"));
  EXPECT_TRUE(drawn("Option diagnostics"));

  // While a setup job runs the rows are locked.
  lla.options[0].max = 180;
  // The range goes back to 180 first, because a slider that isn't drawn would make disabled()
  // false whatever the job does.
  m->job_busy = 1;
  h.frame(body);
  EXPECT_TRUE(disabled("##buffer"));
}

// The MSU-1 row's "(?)" shows the game's note when hovered, and is not drawn without a note.
TEST(AudioRows, Msu1NoteOnlyWhenGiven) {
  // Null and an empty string must behave alike. The cast on the first entry is needed because the
  // list's elements must all deduce to one type, and a bare nullptr has its own.
  for (const char* note : {static_cast<const char*>(nullptr), "", "Music folder of the MSU-1 tracks."}) {
    SCOPED_TRACE(note ? note : "(null)");
    // A new context for each note, so the mouse position of the last round can't open a tooltip in
    // this one.
    Headless h;
    KeshLauncherCGameInfo g = launcher_test_ps1_info();
    g.offers_msu1 = 1;
    g.msu1_help = note;
    auto m = no_mods_model(g);
    auto body = [&] { draw_audio_controls(m.get(), kPs); };
    h.frame(body);
    const LauncherProbeItem* row = launcher_probe_find("Enable MSU-1 music");
    ASSERT_NE(row, nullptr);
    // The "(?)" follows the checkbox 6 pixels on.
    ImGui::GetIO().AddMousePosEvent(row->x1 + 6.0f + ImGui::CalcTextSize("(?)").x * 0.5f, (row->y0 + row->y1) * 0.5f);
    // This frame takes in the new mouse position; the text is read from the one after it, when the
    // tooltip is up.
    h.frame(body);
    const std::string text = h.frame_text(body);
    const bool own = note && *note;
    EXPECT_EQ(text.find("(?)") != std::string::npos, own) << text;
    EXPECT_EQ(text.find("Music folder of the MSU-1 tracks.") != std::string::npos, own) << text;
  }
}

TEST(SystemRows, HomeBiosAndFmvButton) {
  Headless h;
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.uses_bios = 1;
  // The unary plus turns the lambda into a plain function pointer, which can then be cast to the
  // callback's type. The test looks at the button's state and doesn't click it, so the function is
  // not called here.
  g.pgo_optimize = reinterpret_cast<KeshLauncherCFn>(+[] {});
  auto m = no_mods_model(g);
  m->open_bios_offered = 1;
  auto body = [&] { draw_system_controls(m.get(), kPs); };
  h.frame(body);
  EXPECT_TRUE(disabled("Use HomeBIOS"));
  EXPECT_FALSE(disabled("Optimize FMV Playback"));
  // The two buttons have separate conditions. A stored BIOS path unlocks "Use HomeBIOS" even while
  // a job runs, and the running job locks the FMV button, with the reason given by
  // launcher_pgo_blocker.
  std::snprintf(m->settings.BiosPath, sizeof m->settings.BiosPath, "%s", "/bios/scph1001.bin");
  m->job_busy = 1;
  h.frame(body);
  EXPECT_FALSE(disabled("Use HomeBIOS"));
  EXPECT_TRUE(disabled("Optimize FMV Playback"));
  EXPECT_STREQ(launcher_pgo_blocker(m.get()), "A build job is already running.");
}

TEST(InputRows, OfferedSwitches) {
  Headless h;
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.max_players = 2;
  auto m = no_mods_model(g);
  h.frame([&] { draw_input_controls(m.get(), 4.0f); });
  EXPECT_FALSE(launcher_input_card_offered(m.get()));
  EXPECT_FALSE(drawn("Multitap"));
  // ps1_model works on a copy of the info, so the new player count needs a new model; the first
  // one keeps its two players.
  g.max_players = 4;
  auto four = no_mods_model(g);
  h.frame([&] { draw_input_controls(four.get(), 4.0f); });
  EXPECT_TRUE(drawn("Multitap"));
  // ps1_model doesn't set the multitap, so the test compares with the state found here and doesn't
  // assume on or off.
  const int before = launcher_model_multitap_enabled(four.get());
  h.click("Multitap", [&] { draw_input_controls(four.get(), 4.0f); });
  EXPECT_NE(launcher_model_multitap_enabled(four.get()), before);
}

// ---- Presets and cards

TEST(PsxPresets, AvailabilityCurrentAndApply) {
  FakeMods fake;
  add_builtins(fake);
  auto m = ps1_model(&fake);
  ASSERT_TRUE(psx_preset_available(m.get()));
  // The current preset is 0 for Faithful, 1 for Best and -1 when the settings match neither. The
  // flag of psx_apply_preset picks between the two: true is Best, false Faithful.
  EXPECT_EQ(psx_current_preset(m.get()), 0);

  ASSERT_TRUE(psx_apply_preset(m.get(), true));
  EXPECT_EQ(psx_current_preset(m.get()), 1);
  EXPECT_STREQ(find_opt(fake, kPsxIrPackage, "internal-resolution", "resolution")->value, "4x");
  EXPECT_STREQ(find_opt(fake, kPsxRuntimePackage, "display", "video.dithering")->value, "fine");

  // The renderer and a runtime value outside the preset both make it "Custom".
  m->settings.RendererIndex = 0;
  EXPECT_EQ(psx_current_preset(m.get()), -1);
  m->settings.RendererIndex = 1;
  FakeMods::Feature* disp = fake.find(kPsxRuntimePackage, "display");
  std::snprintf(disp->options[8].value, sizeof disp->options[8].value, "%s", "1");  // video.bloom
  EXPECT_EQ(psx_current_preset(m.get()), -1);
  std::snprintf(disp->options[8].value, sizeof disp->options[8].value, "%s", "0");

  // A refusal on the third row puts the first two back and reports it.
  fake.set_calls = 0;
  fake.set_refuse_at = 2;
  fake.error = "image filtering is locked";
  EXPECT_FALSE(psx_apply_preset(m.get(), false));
  fake.set_refuse_at = -1;
  // "4x" and "smooth" are the values of Best. Had the rows not been put back, the Faithful values
  // "1x" and "sharp" would be here, and the current preset below would be -1.
  EXPECT_STREQ(find_opt(fake, kPsxIrPackage, "internal-resolution", "resolution")->value, "4x");
  EXPECT_STREQ(find_opt(fake, "psx.enhancement.image-filtering", "image-filtering", "smoothing")->value, "smooth");
  EXPECT_STREQ(m->mod_message, "image filtering is locked");
  EXPECT_EQ(psx_current_preset(m.get()), 1);

  // Dithering with only on/off leaves both presets unavailable.
  disp->option_choices[1].second = {choice("off"), choice("on")};
  // The count has to shrink along with the list replaced above. Without "fine" among the choices,
  // Best can't be applied, as it sets dithering to that value.
  disp->options[3].choice_count = 2;
  EXPECT_FALSE(psx_preset_available(m.get()));
  EXPECT_EQ(psx_current_preset(m.get()), -1);
}

TEST(PsxCards, ResolutionRowSwitchOnAndLegacyEntries) {
  Headless h;
  FakeMods fake;
  add_builtins(fake);
  auto m = ps1_model(&fake);
  FakeMods::Feature* ir = fake.find(kPsxIrPackage, "internal-resolution");
  ir->rec.enabled = 0;
  std::snprintf(ir->options[0].value, sizeof ir->options[0].value, "%s", "1080p");
  auto body = [&] { psx_display_card(m.get(), kPs); };
  h.frame(body);
  // Drawing the card is enough, with no click. A feature found off is switched on, and the stored
  // "1080p" is dropped for "1x", so turning it on doesn't bring in a higher resolution.
  EXPECT_EQ(ir->rec.enabled, 1);
  EXPECT_STREQ(ir->options[0].value, "1x");  // switched on at 1x

  // The feature is on now, so the same old value is kept. It stays in the list while it is the
  // current choice and disappears once "5x" has been picked, which the second opening checks.
  std::snprintf(ir->options[0].value, sizeof ir->options[0].value, "%s", "1080p");
  h.frame(body);
  // Looks the combo up anew for each click, since the probe's items belong to the last drawn
  // frame.
  auto ir_combo = [] { return combo("Display", {"psx_internal_resolution", "##choice"}); };
  click_item(h, ir_combo(), body);
  h.frame(body);
  EXPECT_TRUE(drawn("1080p"));
  EXPECT_FALSE(drawn("native"));
  h.click("5x (1080p)", body);
  EXPECT_STREQ(ir->options[0].value, "5x");
  click_item(h, ir_combo(), body);
  h.frame(body);
  EXPECT_TRUE(drawn("5x (1080p)"));
  EXPECT_FALSE(drawn("1080p"));
}

TEST(PsxCards, WithoutProviderAndWithIssue) {
  Headless h;
  auto bare = no_mods_model();
  // Without a provider these four cards must draw neither a switch nor a choice. The Display card
  // still shows its mode row, which works on the launcher's own settings, but leaves out the
  // internal resolution.
  h.frame([&] {
    psx_feature_card(bare.get(), kPs, "REWIND", "psx.feature.rewind");
    psx_pgxp_cpu_card(bare.get(), kPs);
    psx_dynamic_resolution_card(bare.get(), kPs);
    psx_crt_card(bare.get(), kPs);
  });
  EXPECT_FALSE(drawn("##switch"));
  EXPECT_FALSE(drawn("##choice"));
  settle(h, [&] { psx_display_card(bare.get(), kPs); });
  EXPECT_NE(combo("Display", {"psx_display_mode", "##mode"}), nullptr);
  EXPECT_EQ(combo("Display", {"psx_internal_resolution", "##choice"}), nullptr);

  FakeMods fake;
  add_builtins(fake);
  auto m = ps1_model(&fake);
  // The image-filtering feature turned off elsewhere comes back on with the card.
  fake.find("psx.enhancement.image-filtering", "image-filtering")->rec.enabled = 0;
  h.frame([&] { psx_image_quality_card(m.get(), kPs); });
  EXPECT_EQ(fake.find("psx.enhancement.image-filtering", "image-filtering")->rec.enabled, 1);

  auto rewind = [&] { psx_feature_card(m.get(), kPs, "REWIND", "psx.feature.rewind"); };
  h.frame(rewind);
  ASSERT_TRUE(drawn("##switch"));
  h.click("##switch", rewind);
  EXPECT_EQ(fake.find("psx.feature.rewind", "rewind")->rec.enabled, 1);
}

TEST(PsxCards, WindowSizeLockedOutsideWindowedAndVrrHidden) {
  Headless h;
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.offers_vrr = 0;
  auto m = no_mods_model(g);
  auto body = [&] { psx_display_card(m.get(), kPs); };
  m->settings.Fullscreen = 1;
  settle(h, body);
  // The window size is a button under the model's own label. Full screen locks it, and going back
  // to a window frees it on the next frame.
  EXPECT_TRUE(disabled(launcher_model_window_size_label(m.get())));
  m->settings.Fullscreen = 0;
  h.frame(body);
  EXPECT_FALSE(disabled(launcher_model_window_size_label(m.get())));
  // Opens the V-Sync list. "Adaptive" shows that the list really is open, so the missing "VRR"
  // comes from offers_vrr being 0.
  click_item(h, combo("Display", {"psx_vsync", "##vsync"}), body);
  h.frame(body);
  EXPECT_TRUE(drawn("Adaptive"));
  EXPECT_FALSE(drawn("VRR"));
}

// A game without a widescreen profile says so under the aspect choice, only while a wider view is chosen.
TEST(PsxCards, AspectNoteUnderAWideView) {
  Headless h;
  struct Case {
    const char* note;
    int32_t aspect;  // 0 4:3, 1 16:9, 2 21:9
    bool shown;
  };
  const Case cases[] = {{"No widescreen profile here.", 0, false},
                        {"No widescreen profile here.", 1, true},
                        {"No widescreen profile here.", 2, true},
                        {nullptr, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.aspect) + (c.note ? " with a note" : " without a note"));
    KeshLauncherCGameInfo g = launcher_test_ps1_info();
    g.aspect_note = c.note;
    auto m = no_mods_model(g);
    m->settings.DisplayAspect = c.aspect;
    auto body = [&] { psx_display_card(m.get(), kPs); };
    settle(h, body);
    const std::string text = h.frame_text(body);
    // Makes sure the aspect row was drawn at all. Otherwise an empty card would pass the two cases
    // that expect no note.
    ASSERT_NE(text.find("Aspect ratio"), std::string::npos) << text;
    EXPECT_EQ(text.find("No widescreen profile here.") != std::string::npos, c.shown) << text;
  }
}

// The presets and the runtime rows over the host's player-settings provider: settings.toml holds the
// changes.
TEST(PsxPresets, PlayerSettingsProviderWritesSettingsToml) {
  LauncherScratch s;
  Headless h;
  FakeMods fake;
  // The general and display features are left out of the fake so that the player-settings provider
  // has to supply them. It wraps the fake's table, so the page sees both sets.
  add_builtins(fake, false);
  const fs::path toml = s.path("settings.toml");
  // The settings are loaded from the scratch path before the provider is used, so what it saves
  // goes there.
  player_settings_load(toml);
  auto m = ps1_model(player_settings_provider(&fake.table));
  ASSERT_TRUE(psx_preset_available(m.get()));
  ASSERT_TRUE(psx_apply_preset(m.get(), true)) << m->mod_message;
  EXPECT_EQ(psx_current_preset(m.get()), 1);
  std::string text = launcher_test_read(toml);
  // The preset's values end up in two places: antialiasing and dithering in the file, and the
  // resolution in the wrapped fake, where find_opt reads it.
  EXPECT_NE(text.find("fxaa_hq"), std::string::npos) << text;
  EXPECT_NE(text.find("fine"), std::string::npos) << text;
  EXPECT_STREQ(find_opt(fake, kPsxIrPackage, "internal-resolution", "resolution")->value, "4x");

  // "Skip BIOS" on the General tab's System card.
  auto body = [&] { draw_settings(m.get(), kPs); };
  h.frame(body);
  h.click("##boolean", body);
  EXPECT_EQ(player_settings_shown("video.fast_boot"), "true");
  text = launcher_test_read(toml);
  EXPECT_NE(text.find("fast_boot"), std::string::npos) << text;
}

// ---- The page

TEST(SettingsPage, Ps1TabsComeBackToGeneral) {
  Headless h;
  FakeMods fake;
  add_builtins(fake);
  auto m = ps1_model(&fake);
  auto body = [&] { draw_settings(m.get(), kPs); };
  settle(h, body);
  EXPECT_TRUE(drawn("##switch"));
  // Tabs report no label either: the id is the label under the tab bar's.
  click_item(h, combo("test", {"Settings tabs", "Display"}), body);
  settle(h, body);
  // A tab's contents sit under the tab's id, so the path to an inner tab runs through the outer
  // bar, the outer tab and the inner bar.
  EXPECT_NE(combo("test", {"Settings tabs", "Display", "PSX display tabs", "PGXP"}), nullptr);
  EXPECT_TRUE(drawn("Faithful"));
  h.click("Best", body);
  EXPECT_EQ(psx_current_preset(m.get()), 1);
  // A frame without the page, then back: General again (the tab bar switches on the next frame).
  h.frame([] {});
  // The frame without the page is what resets the tab. The first frame back can still show
  // Display, so the check waits for the settling frames.
  settle(h, body);
  EXPECT_FALSE(drawn("Faithful"));
  EXPECT_TRUE(drawn("##switch"));
}

// The Display tab over the packages shipped with the program and the host's player settings, as a
// player sees it: its sub-tabs are not named like the tab they sit in, and the Image Quality card
// names each row once (Image Filtering's dither pattern and the renderer's dithering setting both
// read "Dithering" before).
TEST(SettingsPage, ShippedDisplayTabNamesEachRowOnce) {
  LauncherScratch s;
  const fs::path root = s.path("mods");
  // The parent has to exist first: a recursive copy creates the target folder but not the folders
  // above it. The runtime is then started on this copy and not on the shipped folder itself.
  fs::create_directories(root);
  fs::copy(TV_BUNDLED_MODS_DIR, root / "bundled", fs::copy_options::recursive);
  std::string error;
  ASSERT_TRUE(TessivaneV4::mod_runtime_initialize(root, "", 0, "", &error)) << error;
  player_settings_load(s.path("settings.toml"));
  Headless h;
  auto m = ps1_model(player_settings_provider(TessivaneV4::mod_runtime_launcher_provider()));
  auto body = [&] { draw_settings(m.get(), kPs); };
  settle(h, body);
  click_item(h, combo("test", {"Settings tabs", "Display"}), body);
  settle(h, body);
  EXPECT_NE(combo("test", {"Settings tabs", "Display", "PSX display tabs", "Screen"}), nullptr);
  EXPECT_EQ(combo("test", {"Settings tabs", "Display", "PSX display tabs", "Display"}), nullptr);
  // One line per row: its name, then the control's text in brackets.
  const std::string text = h.frame_text(body);
  std::vector<std::string> names;
  for (size_t at = 0; at < text.size();) {
    // The last line may have no newline; find then gives npos, and the minimum turns it into the
    // end of the text. The step past it ends the loop.
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    // Cuts at whichever bracket comes first. A line with neither is kept whole, since substr
    // accepts npos as a length. Comparing whole names keeps "Dither pattern" and "Dithering"
    // apart.
    names.push_back(line.substr(0, std::min(line.find(" {"), line.find(" ["))));
    at = end + 1;
  }
  for (const char* row : {"Smoothing", "Texture filtering", "Movie filtering", "Dither pattern", "Dithering"})
    EXPECT_EQ(std::count(names.begin(), names.end(), row), 1) << row << " in\n" << text;
  // The runtime is global and outlives the test, so it is given an empty root before the scratch
  // folder goes away.
  TessivaneV4::mod_runtime_initialize(fs::path(), "", 0, "", &error);
}

TEST(SettingsPage, ColumnLayoutAndSolarPanel) {
  Headless h;
  KeshLauncherCGameInfo g = bare_info();
  g.platform_name = "GAME BOY ADVANCE";
  g.offers_solar_sensor = 1;
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  // The profile is found from the platform name, and the solar panel checks below rest on it being
  // the right one.
  ASSERT_STREQ(m->system_profile->id, "gba");
  m->settings.SolarSource = 0;
  m->settings.SolarFullSun = 0;
  auto body = [&] { draw_settings(m.get(), kPs); };
  settle(h, body);
  EXPECT_TRUE(g_settings_two_col);
  EXPECT_TRUE(drawn("##solarfullsun"));
  // 500 is under the 760 limit for two columns. The flag is updated by drawing, so it is read
  // after the frame, and the settling frames that follow return to the default width for the
  // clicks.
  h.frame(body, 500.0f);
  EXPECT_FALSE(g_settings_two_col);
  settle(h, body);

  h.click("Edit##cc", body);
  settle(h, body);
  h.click("##solarcc", body);
  // The click before gives the field the focus; the typed text arrives with the next frame. Saving
  // trims the spaces, so " de " is stored as "de".
  ImGui::GetIO().AddInputCharactersUTF8(" de ");
  h.frame(body);
  h.click("Save##cc", body);
  EXPECT_STREQ(m->settings.SolarCountry, "de");
  // The tab and the space are trimmed and the rest is cut to 15 characters, so the 20 digits end
  // at the second 5.
  launcher_model_set_solar_zip(m.get(), "\t12345678901234567890 ");
  EXPECT_STREQ(m->settings.SolarZip, "123456789012345");
  h.click("Fixed", body);
  EXPECT_EQ(m->settings.SolarSource, 1);
  EXPECT_TRUE(drawn("##solarlevel"));
}

}  // namespace
