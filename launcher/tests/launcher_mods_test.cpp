// The mod screens without a window: a scripted provider table, headless ImGui with the item probe,
// and the built-in file browser (forced for this binary) answered by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_mod_text_path.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_screens.h"
#include "launcher/tests/launcher_fake_mods.h"
#include "launcher/tests/launcher_headless.h"
#include "launcher/tests/launcher_test_support.h"
#include "testing/temp_dir.h"

namespace {

// Every pick goes to the built-in browser, answered by the test.
const bool kBuiltinPicker = [] {
  // The lambda runs while the variable is initialised, so the setting is in place before a test
  // opens a picker. The last argument overwrites a value inherited from the shell.
  setenv("KESH_BUILTIN_FILE_PICKER", "1", 1);
  return true;
}();

// Shared by the whole binary and not reset by mods_model, so a test sets it to zero just before
// the step it measures.
int s_bios_checks = 0;
int count_bios(const char*, KeshLauncherCBiosVerify* out) {
  ++s_bios_checks;
  out->usable = 1;
  return 1;
}

// Builds a model with a loaded, accepted disc and a BIOS check that passes. The provider is handed
// over as the address of fake.table, and tests change the fake after this call and expect the
// model to see it, so the fake must outlive the model. The global picker is reset too, or one left
// open by an earlier test would spoil the checks on g_picker.open.
std::unique_ptr<LauncherModel> mods_model(FakeMods& fake) {
  (void)kBuiltinPicker;
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.mod_provider = &fake.table;
  g.uses_bios = 1;
  g.verify_bios = &count_bios;
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  m->rom_loaded = 1;
  std::snprintf(m->rom_path, sizeof m->rom_path, "%s", "/games/demo.cue");
  m->disc_verdict = 1;
  g_picker = BuiltinPickerState{};
  return m;
}

// Answers the open built-in browser (null: cancel).
void answer_pick(const char* path) {
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_TRUE(g_picker.open);
  // The callback is moved out and the picker reset before the call, because the callback may open
  // the next picker of a prompt chain. Resetting afterwards would close that new one.
  PickCallback cb = std::move(g_picker.on_pick);
  g_picker = BuiltinPickerState{};
  if (cb) cb(path);
}

std::string last_opened;
// Stands in for the system's link opener and reports success, so a refused link must have been
// stopped before it got here. Tests clear last_opened first to see whether a call arrived.
bool record_open(const char* url, std::string*) {
  last_opened = url;
  return true;
}

// ---- Shared operations

TEST(ModOps, MessagesAndFeatureSwitches) {
  FakeMods fake;
  fake.add_feature("p", "a", "Alpha");
  auto m = mods_model(fake);
  // With no error text from the provider the generic sentence is used; once the fake has a text,
  // that text is shown word for word.
  mod_note_error(m.get());
  EXPECT_STREQ(m->mod_message, "The mod operation failed.");
  fake.error = "disc missing";
  mod_note_error(m.get());
  EXPECT_STREQ(m->mod_message, "disc missing");

  // Switching off never prompts and still re-checks the BIOS.
  fake.features[0].resources.push_back(FakeMods::resource("r", "Donor", true));
  s_bios_checks = 0;
  // The feature now has a required resource without a path, which would bring up a picker when
  // switching on. That gives the closed picker below its meaning.
  change_mod_feature(m.get(), fake.features[0].rec, false);
  EXPECT_FALSE(g_picker.open);
  EXPECT_EQ(s_bios_checks, 1);
  EXPECT_EQ(fake.calls.back(), "off p/a");

  // Locked mods: the provider is not asked.
  fake.calls.clear();
  fake.error = "";
  m->job_busy = 1;
  change_mod_feature(m.get(), fake.features[0].rec, true);
  // The lock is lifted before the runtime-settings case, so that case depends on the package id
  // and not on the busy job.
  m->job_busy = 0;
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_STREQ(m->mod_message, "The mod operation failed.");
  // A runtime-settings feature is never switched here.
  KeshLauncherCModFeature settings = fake.features[0].rec;
  std::snprintf(settings.package_id, sizeof settings.package_id, "%s", "psx.runtime.settings");
  change_mod_feature(m.get(), settings, true);
  EXPECT_TRUE(fake.calls.empty());
}

TEST(ModOps, ResourcePatternsSplitAsWritten) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"*.bin", {"*.bin"}},
      {"*.bin, *.img", {"*.bin", " *.img"}},
      {"a,,b,", {"a", "b"}},
      {",", {}},
      {"", {}},
  };
  // The text is split at commas, empty parts are dropped and blanks are kept: "a,,b," gives "a"
  // and "b", while "*.bin, *.img" keeps the blank before the second pattern.
  for (const Case& c : cases) EXPECT_EQ(mod_resource_patterns(c.text), c.want) << c.text;
  // The id must match exactly. A trailing blank or a capital letter already gives null.
  EXPECT_STREQ(launcher_settings_group("psx.feature.rewind"), "General");
  EXPECT_EQ(launcher_settings_group("psx.feature.rewind "), nullptr);
  EXPECT_EQ(launcher_settings_group("PSX.runtime.settings"), nullptr);
}

TEST(ModOps, PromptChainWalksRequiredResources) {
  FakeMods fake;
  fake.add_feature("p", "f", "Feature");
  // A reference to the fake's own vector, so the path stored through the provider can be read back
  // at res[1]. With the optional entry at 0 and the filled one at 2, the chain has to go from
  // index 1 straight to 3.
  auto& res = fake.features[0].resources;
  res.push_back(FakeMods::resource("opt", "Optional", false));
  res.push_back(FakeMods::resource("one", "First file", true));
  res.push_back(FakeMods::resource("set", "Already set", true, "file", "/x/set.bin"));
  res.push_back(FakeMods::resource("two", "Second folder", true, "folder"));
  std::snprintf(res[1].file_patterns, sizeof res[1].file_patterns, "%s", "*.bin, *.img");
  auto m = mods_model(fake);

  change_mod_feature(m.get(), fake.features[0].rec, true);
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "First file");
  EXPECT_EQ(g_picker.kind, 0);
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.bin", " *.img"}));
  EXPECT_TRUE(g_picker.filter_label.empty());
  answer_pick("/d/first.bin");
  EXPECT_EQ(fake.calls.back(), "path one=/d/first.bin");
  // Accepted: the next missing required one (the set one is skipped) opens a folder picker.
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Second folder");
  EXPECT_EQ(g_picker.kind, 2);
  // Cancelling ends the chain but undoes nothing: the feature stays on and the first path stays
  // stored, as the checks below show.
  answer_pick(nullptr);
  EXPECT_FALSE(g_picker.open);
  EXPECT_STREQ(m->mod_message, "Second folder not selected. Select it under Files before PLAY.");
  EXPECT_STREQ(res[1].path, "/d/first.bin");
  EXPECT_TRUE(fake.features[0].rec.enabled);

  // A refused path ends the chain with the provider's reason.
  std::snprintf(res[1].path, sizeof res[1].path, "%s", "");
  fake.set_path_ok = false;
  fake.error = "wrong size";
  // Emptying res[1] makes it the first missing required entry again. "two" is missing as well, so
  // the picker staying closed after the refusal shows that the chain stopped rather than moved on.
  prompt_missing_mod_resources(m.get(), "p", "f", 0);
  answer_pick("/d/bad.bin");
  EXPECT_FALSE(g_picker.open);
  EXPECT_STREQ(m->mod_message, "wrong size");
}

TEST(ModOps, PickKindsImportAndMissingSlots) {
  FakeMods fake;
  fake.add_feature("p", "f", "Feature");
  auto m = mods_model(fake);
  // "Folder" is not a folder kind: the file picker opens.
  KeshLauncherCModResource r = FakeMods::resource("r", "Capital", true, "Folder");
  std::snprintf(r.file_description, sizeof r.file_description, "%s", "Disc images");
  // Here the resource's own description becomes the filter label; in the prompt chain test, where
  // none was set, the label stayed empty.
  pick_mod_feature_resource(m.get(), "p", "f", r, nullptr);
  EXPECT_EQ(g_picker.kind, 0);
  EXPECT_EQ(g_picker.filter_label, "Disc images");
  answer_pick(nullptr);  // a cancelled pick outside a prompt says nothing
  EXPECT_STREQ(m->mod_message, "");

  // Import mode: the model's import takes the file, the provider's path is not touched, ok is false.
  int import_slot = 0;
  // The slot receives the address of a plain int, which could not be called as a function. A
  // filled slot together with importable is what puts the pick into import mode.
  fake.table.slots[35] = &import_slot;
  r.importable = 1;
  std::string got;
  // Starts as true so that the false checked below must come from the callback.
  bool got_ok = true;
  pick_mod_feature_resource(m.get(), "p", "f", r, [&](const char* path, bool ok) {
    got = path ? path : "(null)";
    got_ok = ok;
  });
  answer_pick("/d/donor.bin");
  EXPECT_EQ(got, "/d/donor.bin");
  EXPECT_FALSE(got_ok);
  EXPECT_TRUE(fake.calls.empty());

  // Without feature_resource_set_path neither the pick nor the prompt does anything.
  fake.table.slots[27] = nullptr;
  // This required resource has no path, so the prompt would have something to ask for if the
  // setter slot were still filled.
  fake.features[0].resources.push_back(FakeMods::resource("q", "Needed", true));
  pick_mod_feature_resource(m.get(), "p", "f", r, nullptr);
  prompt_missing_mod_resources(m.get(), "p", "f", 0);
  EXPECT_FALSE(g_picker.open);
}

// ---- Option rows

TEST(ModOptions, IntegerAndBindingRules) {
  KeshLauncherCModOption o = FakeMods::option("n", 2, "", 0, 100, 5);
  struct Parse {
    const char* text;
    int64_t want;
  };
  // The range is 0 to 100. Text with trailing letters, or a number too large for 64 bits, gives 0,
  // while a leading blank is accepted. A number that parses is clamped, so "-4" becomes 0 and
  // "250" becomes 100. Parsing does not snap to the step: " 7" stays 7.
  for (const Parse& c : {Parse{"", 0}, Parse{"12abc", 0}, Parse{"35", 35}, Parse{"-4", 0}, Parse{"250", 100},
                         Parse{" 7", 7}, Parse{"99999999999999999999", 0}})
    EXPECT_EQ(mod_integer_value(o, c.text), c.want) << c.text;
  EXPECT_EQ(mod_integer_commit(o, 7), 5);
  EXPECT_EQ(mod_integer_commit(o, 100), 100);
  o.min = 3;
  // The step grid starts at min, not at zero: 12 lies 9 above 3, one whole step of 5 fits, and the
  // result is 3 + 5 = 8.
  EXPECT_EQ(mod_integer_commit(o, 12), 8);
  o.min = INT64_MIN;
  o.max = INT64_MAX;
  o.step = 10;
  // The distance 18446744073709551615 leaves a remainder of 5 when divided by 10, hence the 5
  // taken off.
  EXPECT_EQ(mod_integer_commit(o, INT64_MAX), INT64_MAX - 5);  // 2^64 - 1 above min, snapped by 10: no overflow

  struct Join {
    std::string t[3];
    const char* want;
  };
  const Join joins[] = {
      {{"a", "none", "none"}, "a"},
      {{"none", "b", "none"}, "none,b"},
      {{"a", "", "c"}, "a,none,c"},
      {{"none", "none", "none"}, "none"},
  };
  // The position in the list is the slot number, so an empty slot before a used one is written as
  // "none". Empty slots at the end are dropped, and three empty ones collapse to a single "none".
  for (const Join& j : joins) EXPECT_EQ(mod_binding_join(j.t), j.want);
}

TEST(ModOptions, IntegerCommitsWhenLeftButtonsAtOnce) {
  FakeMods fake;
  fake.add_feature("p", "f", "Feature", "", true);
  fake.features[0].options.push_back(FakeMods::option("n", 2, "5", 0, 100, 5));
  auto m = mods_model(fake);
  Headless h;
  bool focus = false;
  auto body = [&] {
    // Asks for focus on the next widget drawn, for one frame only. Repeating the request each
    // frame would keep pulling the focus back to the field.
    if (focus) ImGui::SetKeyboardFocusHere();
    focus = false;
    draw_mod_feature_option(m.get(), fake.features[0].rec, fake.features[0].options[0]);
  };
  h.frame(body);
  h.click("+", body);
  // Reading back() of an empty vector is undefined, so the test stops here if the click stored
  // nothing.
  ASSERT_FALSE(fake.calls.empty());
  EXPECT_EQ(fake.calls.back(), "set p/f n=10");
  fake.calls.clear();

  focus = true;
  h.frame(body);
  // ImGui carries out a focus request on the following frame, so a second frame is drawn before
  // any characters are queued.
  h.frame(body);
  ImGui::GetIO().AddInputCharactersUTF8("17");
  h.frame(body);
  h.frame(body);
  EXPECT_TRUE(fake.calls.empty()) << "typing must not store half a value";
  // Enter ends the edit, and only then is the typed 17 committed. Press and release go to separate
  // frames so that ImGui sees both.
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true);
  h.frame(body);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
  h.frame(body);
  ASSERT_FALSE(fake.calls.empty());
  EXPECT_EQ(fake.calls.back(), "set p/f n=15");  // snapped down to the step grid

  // A disabled option never stores.
  fake.calls.clear();
  fake.features[0].options[0].disabled = 1;
  h.frame(body);
  h.click("+", body);
  EXPECT_TRUE(fake.calls.empty());
}

TEST(ModOptions, BindingCaptureAndClear) {
  FakeMods fake;
  fake.add_feature("p", "f", "Feature", "", true);
  // Two tokens fill two of the three slots. The third is empty and therefore shows "Add...".
  KeshLauncherCModOption b = FakeMods::option("bind", 4, "key:4,key:5");
  std::snprintf(b.default_value, sizeof b.default_value, "%s", "key:6");
  fake.features[0].options.push_back(b);
  auto m = mods_model(fake);
  Headless h;
  bool draw = true;
  auto body = [&] {
    if (draw) draw_mod_feature_option(m.get(), fake.features[0].rec, fake.features[0].options[0]);
  };
  h.frame(body);
  ASSERT_NE(launcher_probe_find("Add..."), nullptr);  // the empty third slot
  h.click("Add...", body);
  ASSERT_TRUE(s_mod_binding_capture.active);
  // The frame loop delivers a token; the next draw stores it in that slot.
  std::snprintf(s_mod_binding_capture.result, sizeof s_mod_binding_capture.result, "%s", "mouse:2");
  h.frame(body);
  EXPECT_EQ(fake.calls.back(), "set p/f bind=key:4,key:5,mouse:2");
  EXPECT_FALSE(s_mod_binding_capture.active);

  // A capture whose option is not drawn for a frame ends without a change.
  fake.calls.clear();
  h.frame(body);
  // This is the label of "mouse:2", the token just stored in the third slot; clicking it starts a
  // new capture for that slot.
  h.click("Middle mouse", body);
  ASSERT_TRUE(s_mod_binding_capture.active);
  draw = false;
  h.frame(body);
  h.frame(body);
  // While draw is off the frames go on without the option. The test then makes the settle call
  // itself and expects an inactive capture and no provider call.
  mod_binding_capture_settle(true);
  EXPECT_FALSE(s_mod_binding_capture.active);
  EXPECT_TRUE(fake.calls.empty());

  // Right-clicking the first of two real tokens stores "none" before the second.
  draw = true;
  std::snprintf(fake.features[0].options[0].value, 128, "%s", "key:4,key:5");
  h.frame(body);
  const LauncherProbeItem* first = nullptr;
  for (const char* name : {"4", "A"}) {  // the scancode's name as the system gives it
    if ((first = launcher_probe_find(name))) break;
  }
  ASSERT_NE(first, nullptr);
  ImGuiIO& io = ImGui::GetIO();
  // The right click is built by hand from the rectangle the probe recorded. Move, press and
  // release each get their own frame, and button 1 is the right one in ImGui.
  io.AddMousePosEvent((first->x0 + first->x1) * 0.5f, (first->y0 + first->y1) * 0.5f);
  h.frame(body);
  io.AddMouseButtonEvent(1, true);
  h.frame(body);
  io.AddMouseButtonEvent(1, false);
  h.frame(body);
  // Clearing the first slot must not move the second token up, so "none" holds its place, just as
  // mod_binding_join writes it.
  EXPECT_EQ(fake.calls.back(), "set p/f bind=none,key:5");
}

TEST(ModOptions, TextPathOverLongIsRefused) {
  FakeMods fake;
  fake.add_feature("p", "f", "Feature", "", true);
  fake.features[0].options.push_back(FakeMods::option("file", 3, "old.bin"));
  auto m = mods_model(fake);
  fake.error = "value too long";
  KeshLauncherCModTextPath desc{};
  std::snprintf(desc.title, sizeof desc.title, "%s", "Tables");
  desc.pattern_count = 1;
  std::snprintf(desc.patterns[0], sizeof desc.patterns[0], "%s", "*.tbl");
  // The description is registered for this provider table, package, feature and option, and
  // supplies the pattern the Browse picker shows. The table belongs to a local fake, so the entry
  // is unregistered at the end of the test, before that address goes away.
  ASSERT_EQ(kesh_launcher_register_mod_text_path_v1(&fake.table, "p", "f", "file", &desc), 1);
  Headless h;
  auto body = [&] { draw_mod_feature_option(m.get(), fake.features[0].rec, fake.features[0].options[0]); };
  h.frame(body);
  h.click("Browse", body);
  ASSERT_TRUE(g_picker.open);
  EXPECT_EQ(g_picker.patterns, std::vector<std::string>{"*.tbl"});
  // A slash and 127 letters make 128 characters, which need 129 bytes with the terminator. The
  // path is refused before the provider is called instead of being stored cut short.
  const std::string longpath = "/" + std::string(127, 'a');
  answer_pick(longpath.c_str());
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_STREQ(m->mod_message, "value too long");
  h.click("Browse", body);
  answer_pick("/t/ok.tbl");
  EXPECT_EQ(fake.calls.back(), "set p/f file=/t/ok.tbl");
  h.click("Clear", body);
  EXPECT_EQ(fake.calls.back(), "set p/f file=");
  kesh_launcher_unregister_mod_text_paths(&fake.table);
}

// ---- Packages screen

TEST(ModPackages, SearchAuthorLinksAndInstall) {
  KeshLauncherCModPackage p{};
  std::snprintf(p.name, sizeof p.name, "%s", "Faster Loads");
  std::snprintf(p.id, sizeof p.id, "%s", "org.example.loads");
  std::snprintf(p.author, sizeof p.author, "%s", "Ann Lee and Bob");
  std::snprintf(p.description, sizeof p.description, "%s", "Skips the long disc waits.");
  // The search ignores case and looks in name, id, author and description. The query is one piece
  // of text, not a list of words, so "Bob Ann" finds nothing although both names occur.
  for (const char* q : {"", "FASTER", "example.loads", "bob", "disc wait"}) EXPECT_TRUE(mod_text_matches(q, p)) << q;
  for (const char* q : {"zzz", "Bob Ann"}) EXPECT_FALSE(mod_text_matches(q, p)) << q;

  FakeMods fake;
  KeshLauncherCModPackage& pk = fake.add_package("org.example.loads", "Faster Loads");
  std::snprintf(pk.author, sizeof pk.author, "%s", "Ann Lee and Bob");
  // Listed in another order than the text; Zed is never named; the second link is not a web address.
  const char* links[][2] = {{"Bob", "https://bob.example/"}, {"Ann Lee", "https://ann.example/a b"}, {"Zed", "https://z/"}};
  for (int i = 0; i < 3; ++i) {
    std::snprintf(pk.author_links[i].name, sizeof pk.author_links[i].name, "%s", links[i][0]);
    std::snprintf(pk.author_links[i].url, sizeof pk.author_links[i].url, "%s", links[i][1]);
  }
  pk.author_link_count = 3;
  std::snprintf(pk.source_url, sizeof pk.source_url, "%s", "javascript:alert(1)");
  // Pieces follow the order of the author text, and link is an index into the given list, or -1
  // for plain text. "Ann Lee" therefore carries 1 and "Bob" 0, although Bob is listed first.
  const auto pieces = mod_author_pieces(pk.author, pk.author_links, pk.author_link_count);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].text, "Ann Lee");
  EXPECT_EQ(pieces[0].link, 1);
  EXPECT_EQ(pieces[1].text, " and ");
  EXPECT_EQ(pieces[1].link, -1);
  EXPECT_EQ(pieces[2].text, "Bob");
  EXPECT_EQ(pieces[2].link, 0);
  EXPECT_TRUE(mod_author_pieces("", pk.author_links, 3).empty());
  ASSERT_EQ(mod_author_pieces("Nobody", pk.author_links, 3).size(), 1u);

  // Only web addresses reach the opener.
  const LauncherUrlOpener old_opener = g_launcher_url_opener;
  g_launcher_url_opener = &record_open;
  std::string why;
  for (const char* url : {"https://ann.example/a b", "http://x/"}) {
    last_opened.clear();
    EXPECT_TRUE(launcher_open_web_link(url, &why)) << url;
    EXPECT_EQ(last_opened, url);
  }
  for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "HTTPS://upper/", "", "ftp://x/"}) {
    last_opened.clear();
    EXPECT_FALSE(launcher_open_web_link(url, &why)) << url;
    EXPECT_TRUE(last_opened.empty()) << url;
    EXPECT_EQ(why, "Only web links (http or https) can be opened.");
  }
  EXPECT_FALSE(launcher_open_web_link(nullptr, &why));

  auto m = mods_model(fake);
  Headless h;
  auto body = [&] { draw_mod_packages(m.get(), kPs); };
  h.frame(body);

  h.click("Install a mod package (.vizove)", body);
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Install Mod Package");
  EXPECT_EQ(g_picker.patterns, std::vector<std::string>{"*.vizove"});
  EXPECT_EQ(g_picker.filter_label, "Tessivane mod package (.vizove)");
  answer_pick("/d/new.vizove");
  EXPECT_EQ(fake.calls.back(), "install /d/new.vizove");
  EXPECT_STREQ(m->mod_message, "Package installed. Changes apply when you press PLAY.");
  // On success the screen shows its own fixed sentence; on failure it shows the provider's text.
  fake.install_ok = false;
  fake.error = "not a package archive";
  h.click("Install a mod package (.vizove)", body);
  answer_pick("/d/bad.vizove");
  EXPECT_STREQ(m->mod_message, "not a package archive");
  g_launcher_url_opener = old_opener;
}

TEST(ModPackages, SelectionRepairAndRemove) {
  FakeMods fake;
  auto m = mods_model(fake);
  Headless h;
  auto body = [&] { draw_mod_packages(m.get(), kPs); };
  h.frame(body);
  EXPECT_EQ(m->mod_selected_package, 0);

  for (const char* id : {"a.one", "b.two", "c.three"}) fake.add_package(id, id).removable = 1;
  fake.versions.resize(3);
  fake.versions[1] = {{"1.0.0", 0, 1}, {"1.1.0", 1, 0}};
  m->mod_selected_package = 2;
  // "two" matches only b.two, so the selected c.three is hidden from the list while this frame is
  // drawn.
  std::snprintf(m->mod_search, sizeof m->mod_search, "%s", "two");
  h.frame(body);
  EXPECT_EQ(m->mod_selected_package, 2) << "a search never moves the selection";
  m->mod_search[0] = '\0';
  m->mod_selected_package = 1;
  h.frame(body);
  // Removing the last listed package moves the selection one up.
  m->mod_selected_package = 2;
  h.frame(body);
  h.click("Remove", body);
  h.frame(body);  // the popup opens
  // ImGui does not display what follows "##". It only keeps the confirming button apart from the
  // "Remove" that opened the popup.
  h.click("Remove##confirm", body);
  EXPECT_EQ(fake.calls.back(), "remove c.three 1.0.0");
  // Index 2 was the last of three. After the removal only 0 and 1 exist, so the selection goes to
  // 1.
  EXPECT_EQ(m->mod_selected_package, 1);
  // A selection past the end is repaired to the first listed package.
  m->mod_selected_package = 7;
  h.frame(body);
  EXPECT_EQ(m->mod_selected_package, 0);
}

// ---- Features screen

TEST(ModFeatures, SearchSortAndSelection) {
  FakeMods fake;
  fake.add_feature("pkg.b", "zeta", "Zeta", "Visual");
  fake.add_feature("pkg.a", "alpha", "Alpha", "");
  fake.add_feature("pkg.a", "beta", "Beta", "Visual").rec.channel = 1;
  fake.add_feature("psx.feature.rewind", "rewind", "Rewind", "");
  std::snprintf(fake.features[0].rec.package_name, 128, "%s", "Graphics Pack");
  auto m = mods_model(fake);
  m->mod_selected_feature = 3;  // a settings-page feature is not listed
  Headless h;
  auto body = [&] { draw_mod_features(m.get(), kPs); };
  h.frame(body);
  // Alpha, at index 1, has no group and sorts ahead of the "Visual" features. The selected index
  // counts positions in the provider's list, not rows on the screen.
  EXPECT_EQ(m->mod_selected_feature, 1) << "repaired to the first sorted item (no group first)";
  EXPECT_EQ(launcher_probe_count_label("##enabled"), 3) << "the settings-page feature is not listed";

  struct Q {
    const char* q;
    std::vector<int> want;
  };
  // "experimental" finds Beta through its channel value and "graphics" finds Zeta through its
  // package name. "visual" finds both by group, and sorting puts Beta (2) before Zeta (0).
  for (const Q& c : {Q{"experimental", {2}}, Q{"graphics", {0}}, Q{"ALPHA", {1}}, Q{"visual", {2, 0}}}) {
    std::vector<int> got;
    std::vector<ModFeatureListItem> items;
    // Stops before index 3, the settings-page feature, which the screen does not list either.
    for (int i = 0; i < 3; ++i)
      if (mod_feature_matches(c.q, fake.features[static_cast<size_t>(i)].rec))
        items.push_back({i, fake.features[static_cast<size_t>(i)].rec});
    std::stable_sort(items.begin(), items.end(), mod_feature_less);
    for (const auto& it : items) got.push_back(it.index);
    EXPECT_EQ(got, c.want) << c.q;
  }
  // The selected feature hidden by the search keeps its details.
  std::snprintf(m->mod_search, sizeof m->mod_search, "%s", "zeta");
  h.frame(body);
  EXPECT_EQ(m->mod_selected_feature, 1);
  m->mod_search[0] = '\0';
  // Features removed so that the index is past the end: last index, then repaired if not listed.
  m->mod_selected_feature = 9;
  h.frame(body);
  EXPECT_EQ(m->mod_selected_feature, 1);
}

// A row names the feature, then its package and version; a package named like the feature (the
// built-ins) is not named twice.
TEST(ModFeatures, RowNamesThePackageOnlyWhenItDiffers) {
  FakeMods fake;
  fake.add_feature("psx.enhancement.bezel", "bezel", "Bezel Artwork", "Look");
  fake.add_feature("pkg.fx", "bloom", "Bloom", "Look");
  std::snprintf(fake.features[0].rec.package_name, 128, "%s", "Bezel Artwork");
  std::snprintf(fake.features[1].rec.package_name, 128, "%s", "Post-processing");
  for (auto& f : fake.features) std::snprintf(f.rec.package_version, 32, "%s", "1.0.0");
  auto m = mods_model(fake);
  Headless h;
  auto body = [&] { draw_mod_features(m.get(), kPs); };
  h.frame(body);
  h.frame(body);
  // The probe label holds both lines of the row. When the package name equals the feature name,
  // the second line is the version alone; otherwise the package comes first, with two blanks
  // before the version.
  EXPECT_NE(launcher_probe_find("Bezel Artwork\n1.0.0"), nullptr);
  EXPECT_NE(launcher_probe_find("Bloom\nPost-processing  1.0.0"), nullptr);
}

TEST(ModFeatures, DisableAllRollsBackOnARefusal) {
  FakeMods fake;
  fake.add_feature("p", "a", "A", "", true);
  fake.add_feature("p", "b", "B", "", false);
  fake.add_feature("p", "c", "C", "", true);
  fake.add_feature("psx.feature.rewind", "rewind", "Rewind", "", true);
  fake.add_feature("p", "d", "D", "", true);
  auto m = mods_model(fake);
  // The refusals are counted from 0 over the calls made, not over the features. B is already off
  // and Rewind belongs to the settings page, so neither is asked, and D is call 2.
  fake.enable_refuse_at = 2;  // a, c go off; d refuses
  fake.error = "d is locked";
  EXPECT_FALSE(mod_disable_all(m.get()));
  EXPECT_STREQ(m->mod_message, "d is locked");
  // The rollback runs backwards, C before A. D refused and so was not changed, which is why no "on
  // p/d" follows.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"off p/a", "off p/c", "off p/d", "on p/c", "on p/a"}));
  for (int i : {0, 2, 3, 4}) EXPECT_TRUE(fake.features[static_cast<size_t>(i)].rec.enabled) << i;

  fake.calls.clear();
  fake.enable_refuse_at = -1;
  fake.error.clear();
  EXPECT_TRUE(mod_disable_all(m.get()));
  EXPECT_STREQ(m->mod_message, "All mod features disabled. Changes apply on PLAY.");
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"off p/a", "off p/c", "off p/d"}));
  EXPECT_TRUE(fake.features[3].rec.enabled) << "settings-page features stay";
}

TEST(ModFeatures, FolderUrls) {
  // "." disappears and ".." removes the "x" before it. The blank becomes %20, and the accented
  // letter is escaped byte by byte as %C3%A9.
  EXPECT_EQ(launcher_directory_path_url("/a b/caf\xc3\xa9/./x/../y"), "file:///a%20b/caf%C3%A9/y");
  EXPECT_EQ(launcher_directory_path_url("//server/share"), "file:///server/share");  // two slashes are one here
  EXPECT_EQ(launcher_directory_path_url("C:/Games"), "file:///C:/Games");
  // The percent sign itself has to be escaped, or a reader of the URL would take it for the start
  // of an escape.
  EXPECT_EQ(launcher_directory_path_url("/p/100%"), "file:///p/100%25");
  TvTempDir dir("tv_mod_url");
  std::filesystem::create_directories(dir.path() / "pack one");
  std::string url, err;
  const auto old = std::filesystem::current_path();
  // A relative name is resolved against the working directory, so the test moves there. That
  // directory belongs to the whole process and is restored at the end for the tests that follow.
  std::filesystem::current_path(dir.path());
  EXPECT_TRUE(launcher_directory_url("pack one", &url, &err)) << err;
  EXPECT_EQ(url, launcher_directory_path_url((dir.path() / "pack one").string()));
  EXPECT_NE(url.find("pack%20one"), std::string::npos);
  EXPECT_FALSE(launcher_directory_url("missing", &url, &err));
  EXPECT_EQ(err, "The selected folder does not exist.");
  // The earlier success left a URL in this string, so the check shows that a failure empties it.
  EXPECT_TRUE(url.empty());
  EXPECT_FALSE(launcher_directory_url("", &url, &err));
  EXPECT_EQ(err, "No folder selected.");
  std::filesystem::current_path(old);
}

TEST(ModFeatures, DetailsOptionsFilesAndDiagnostics) {
  FakeMods fake;
  fake.add_feature("p", "f", "Feature", "", true);
  FakeMods::Feature& f = fake.features[0];
  f.rec.option_count = 1;
  f.options.push_back(FakeMods::option("mode", 1, "b"));
  f.choices = {{"a", "Mode A"}, {"b", "Mode B"}};
  // "directory" counts as a folder kind, as the "Change folder" button shows. The path does not
  // exist on purpose, so that "Open folder" has to fail.
  f.resources.push_back(FakeMods::resource("pack", "Texture pack", false, "directory", "/no/such/folder"));
  KeshLauncherCModDiagnostic d{};
  d.severity = 2;
  std::snprintf(d.message, sizeof d.message, "%s", "conflicts with another mod");
  std::snprintf(d.other_feature, sizeof d.other_feature, "%s", "g");
  // No expectation reads this entry; it makes the details draw with a diagnostic present.
  f.diagnostics.push_back(d);
  auto m = mods_model(fake);
  const LauncherUrlOpener old_opener = g_launcher_url_opener;
  g_launcher_url_opener = &record_open;
  Headless h;
  auto body = [&] { draw_mod_features(m.get(), kPs); };
  h.frame(body);
  EXPECT_NE(launcher_probe_find("Change folder"), nullptr);
  EXPECT_NE(launcher_probe_find("Clear selection"), nullptr);
  last_opened.clear();
  h.click("Open folder", body);
  EXPECT_TRUE(last_opened.empty()) << "a missing folder is never handed to the opener";
  EXPECT_STREQ(m->mod_message, "Could not open folder: The selected folder does not exist.");
  h.frame(body);  // the message line moved the rows down
  h.click("Clear selection", body);
  ASSERT_FALSE(fake.calls.empty()) << m->mod_message;
  // Clearing is an ordinary path call with an empty path.
  EXPECT_EQ(fake.calls.back(), "path pack=");
  EXPECT_STREQ(m->mod_message, "Texture pack selection cleared. Changes apply on PLAY.");
  // The message has changed again, so the rows are drawn once more before the next click looks up
  // its button.
  h.frame(body);
  h.click("Disable all", body);
  ASSERT_FALSE(fake.calls.empty());
  EXPECT_EQ(fake.calls.back(), "off p/f");
  g_launcher_url_opener = old_opener;
}

// HD textures and post-processing say above their options that only the OpenGL renderer draws them,
// while another renderer is chosen; other features and the OpenGL renderer show no such line.
TEST(ModFeatures, OpenGlOnlyFeaturesSaySoUnderAnotherRenderer) {
  struct Case {
    const char* package;
    int renderer;  // 0 Software, 1 OpenGL
    bool note;
  };
  const Case cases[] = {{"psx.enhancement.post-processing", 0, true},
                        {"psx.enhancement.hd-textures", 0, true},
                        {"psx.enhancement.post-processing", 1, false},
                        {"psx.enhancement.image-filtering", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.package) + " renderer " + std::to_string(c.renderer));
    FakeMods fake;
    fake.add_feature(c.package, "f", "Feature", "", true);
    auto m = mods_model(fake);
    m->settings.RendererIndex = c.renderer;
    Headless h;
    std::string drawn;
    h.frame([&] {
      // Copies the text drawn from here on into ImGui's log buffer, which must happen inside the
      // frame. The buffer is read before LogFinish, because that call empties it.
      ImGui::LogToBuffer();
      draw_mod_features(m.get(), kPs);
      drawn = GImGui->LogBuffer.c_str();
      ImGui::LogFinish();
    });
    EXPECT_EQ(drawn.find("Drawn by the OpenGL renderer only") != std::string::npos, c.note) << drawn;
  }
}

TEST(QuickMods, OnlyMarkedListedFeaturesAndLockedWhileBusy) {
  FakeMods fake;
  fake.add_feature("p", "a", "Marked").rec.quick = 1;
  fake.add_feature("p", "b", "Unmarked");
  // Marked as quick like the first feature, yet not expected in the list because of its package
  // id. The hidden one is left out through the flags set below.
  fake.add_feature("psx.enhancement.pgxp", "pgxp", "Geometry").rec.quick = 1;
  fake.add_feature("p", "h", "Hidden").rec.quick = 1;
  fake.features[3].rec.hidden = 1;
  int32_t words[2] = {1, 0};  // conceal hidden features
  // Slot 30 carries two 32-bit words here instead of a function address, so they are copied in as
  // raw bytes. Together they take 8 bytes, the size of one pointer on a 64-bit system.
  std::memcpy(&fake.table.slots[30], words, sizeof words);
  auto m = mods_model(fake);
  Headless h;
  auto body = [&] { draw_quick_mods(m.get(), kPs); };
  h.frame(body);
  EXPECT_EQ(launcher_probe_count_label("##enabled"), 1) << "only the marked, listed feature";
  h.click("##enabled", body);
  ASSERT_FALSE(fake.calls.empty());
  EXPECT_EQ(fake.calls.back(), "on p/a");
  fake.calls.clear();
  m->disc_verdict = 3;  // no accepted disc: visible, inert
  h.click("##enabled", body);
  EXPECT_TRUE(fake.calls.empty());
}

}  // namespace
