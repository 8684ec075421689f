// The gamepad bind store (input.ini), checked against the runtime's reader of the same file.
#include <gtest/gtest.h>

#include <SDL3/SDL_gamepad.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/host_input.h"
#include "host/host_paths.h"
#include "launcher/pad_binds.h"
#include "launcher/tests/launcher_test_support.h"
#include "testing/temp_dir.h"

namespace {

// Edits a gamepad bind file through the launcher's calls, then checks the result both as text and
// by loading it with the runtime's own reader. The store caches what it has loaded, so a test that
// changes the file by hand calls kesh_pad_binds_forget_all before the next call that should see
// it. An empty guid stands for the general mapping, and a real one selects that pad's own section.
// The set calls take a row, a source kind (0 none, 1 button, 2 axis), an index and a direction.
constexpr const char* kGuid = "030000005e0400008e02000010010000";

// The cached binds and g_user_data_dir are global, so both are put back after each test; otherwise
// a later test could see binds or a folder from an earlier one.
class PadBinds : public testing::Test {
 protected:
  void SetUp() override { kesh_pad_binds_forget_all(); }
  void TearDown() override {
    kesh_pad_binds_forget_all();
    g_user_data_dir.clear();
  }
  std::string read() { return launcher_test_read(path); }
  // The runtime's map row `key` of `guid` ("" for the general mapping) as source kinds and indices.
  const PsxButtonMap& runtime_row(const char* guid, const char* key) {
    // The runtime finds input.ini through this global folder, so it must be set before the load.
    // Each call loads again, so take what you need from a returned row before asking for the next
    // one.
    g_user_data_dir = dir.path();
    load_input_config("tessivane");
    const PsxButtonMap* rows = controller_map;
    if (*guid) {
      auto it = controller_maps_by_guid.find(guid);
      // A missing guid records a failure but does not stop the test, so the check below keeps the
      // end iterator from being dereferenced and the general rows are used.
      EXPECT_NE(it, controller_maps_by_guid.end()) << guid;
      if (it != controller_maps_by_guid.end()) rows = it->second.data();
    }
    for (int i = 0; i < kControllerMapRows; ++i)
      if (std::strcmp(rows[i].key, key) == 0) return rows[i];
    // A key that matches no row gives row 0 without a failure, so the key must be spelled as in
    // the runtime's table.
    return controller_map[0];
  }
  // Members are built in the order they are declared, so dir has to stand before path, which is
  // made from it.
  TvTempDir dir;
  std::string path = dir.file("input.ini");
};

TEST_F(PadBinds, FreshPs1FileIsReadByTheRuntime) {
  kesh_psx_pad_binds_init(path.c_str());
  const std::string text = read();
  EXPECT_EQ(text.rfind("; Tessivane input mapping.", 0), 0u);
  EXPECT_NE(text.find("\n[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n[mapping]\n"), std::string::npos);
  EXPECT_NE(text.find("\ncross     = a\n"), std::string::npos);
  // Pad sections appear only once a pad has been remembered or bound.
  EXPECT_EQ(text.find("\n[gamepads]"), std::string::npos);
  EXPECT_EQ(text.find("\n[mapping."), std::string::npos);
  const PsxButtonMap& ls = runtime_row("", "ls_left");
  ASSERT_EQ(ls.sources.size(), 1u);
  EXPECT_EQ(ls.sources[0].kind, 3u);  // negative half of axis 0
  EXPECT_EQ(ls.sources[0].index, 0u);
}

TEST_F(PadBinds, LongLinesSurviveAnEdit) {
  // Both a comment and a value of 3000 characters must come through whole, which a reader with a
  // shorter fixed line buffer would cut or split.
  const std::string note = "; " + std::string(3000, 'n'), value = "x = " + std::string(3000, 'v');
  kesh_psx_pad_binds_init(path.c_str());
  launcher_test_write(path, read() + "\n[mine]\n" + note + "\n" + value + "\n");
  // Without this the edit would start from the cached copy and the added [mine] section would not
  // be seen.
  kesh_pad_binds_forget_all();
  kesh_psx_pad_binds_set(path.c_str(), kGuid, 6, 1, 1, 0);
  const std::string text = read();
  EXPECT_NE(text.find("[mine]\n" + note + "\n" + value + "\n"), std::string::npos);
  EXPECT_EQ(runtime_row(kGuid, "cross").sources.size(), 1u);
}

TEST_F(PadBinds, PerPadSectionsRoundTrip) {
  kesh_psx_pad_binds_set(path.c_str(), kGuid, 6, 1, SDL_GAMEPAD_BUTTON_EAST, 0);       // cross = b
  // Direction -1 picks the negative half of the axis and 0 the positive half, which the runtime
  // reports as kinds 3 and 2.
  kesh_psx_pad_binds_set(path.c_str(), kGuid, 18, 2, SDL_GAMEPAD_AXIS_LEFTX, -1);      // ls_left = leftx-
  kesh_psx_pad_binds_set(path.c_str(), kGuid, 19, 2, SDL_GAMEPAD_AXIS_LEFTX, 0);       // ls_right = leftx+
  kesh_psx_pad_binds_set(path.c_str(), kGuid, 7, 0, 0, 0);                             // square unbound
  char label[32];
  kesh_psx_pad_binds_label(path.c_str(), kGuid, 6, label, sizeof label);
  EXPECT_STREQ(label, "b");
  kesh_psx_pad_binds_label(path.c_str(), kGuid, 7, label, sizeof label);
  EXPECT_STREQ(label, "x");  // an unbound pad row shows the general mapping
  const std::string text = read();
  // Binding a pad that was never remembered creates its section with a deadzone of 10 and no
  // custom name.
  EXPECT_NE(text.find(std::string("[mapping.") + kGuid + "]\ndeadzone  = 10\nname_custom = 0\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nsquare    = none\n"), std::string::npos);
  EXPECT_EQ(runtime_row(kGuid, "cross").sources[0].index, 1u);
  // The label falls back to the general mapping, but the file says none, so the runtime gives
  // square no source at all.
  EXPECT_EQ(runtime_row(kGuid, "square").sources.size(), 0u);
  EXPECT_EQ(runtime_row(kGuid, "ls_right").sources[0].kind, 2u);
  EXPECT_EQ(runtime_row("", "cross").sources[0].index, 0u);  // the general mapping is untouched
}

TEST_F(PadBinds, LegacyFileUpgradedOnceAndForeignSectionsKept) {
  // The upgrade finds [Mapping] whatever its case, keeps only the first source of "A, x" in lower
  // case, and turns NONE, disabled and an empty value into none. Rows that are absent, such as
  // ls_up, get their default.
  launcher_test_write(path, "; my note\n[controller]\nenabled = true\n\ndeadzone = 5000\n[Mapping]\ncross = A, x\n"
                            "circle = NONE\nsquare = disabled\ntriangle =\n[mine]\nk = v\n");
  kesh_psx_pad_binds_init(path.c_str());
  const std::string text = read();
  // The blank line inside [controller] is dropped, and the rebuilt [mapping] goes behind the
  // foreign section.
  EXPECT_EQ(text.rfind("; my note\n[controller]\nenabled = true\ndeadzone = 5000\n[mine]\nk = v\n[mapping]\n", 0), 0u)
      << text;
  EXPECT_NE(text.find("\ntriangle  = none\ncircle    = none\ncross     = a\nsquare    = none\n"), std::string::npos);
  EXPECT_NE(text.find("\nls_up     = lefty-\n"), std::string::npos);
  // Comparing the text alone would miss a rewrite with the same bytes, so the write time is
  // compared too.
  const auto mtime = std::filesystem::last_write_time(path);
  kesh_pad_binds_forget_all();
  kesh_psx_pad_binds_init(path.c_str());  // upgraded already: not written again
  EXPECT_EQ(read(), text);
  EXPECT_EQ(std::filesystem::last_write_time(path), mtime);
}

TEST_F(PadBinds, HealCardinals) {
  // Only a clash is repaired: with both directions on dpdown, up returns to dpup. A full swap has
  // no clash and is kept as a choice, and up = a stays because it is not a d-pad source.
  const struct {
    const char* body;
    const char* up;
    const char* down;
  } cases[] = {
      {"up = dpdown\ndown = dpdown\n", "dpup", "dpdown"},
      {"up = dpdown\ndown = dpup\n", "dpdown", "dpup"},
      {"up = a\n", "a", "dpdown"},
  };
  for (const auto& c : cases) {
    kesh_pad_binds_forget_all();
    launcher_test_write(path, std::string("[mapping]\nls_up = lefty-\n") + c.body);
    char label[48];
    kesh_psx_pad_binds_label(path.c_str(), "", 0, label, sizeof label);
    EXPECT_STREQ(label, c.up) << c.body;
    kesh_psx_pad_binds_label(path.c_str(), "", 1, label, sizeof label);
    EXPECT_STREQ(label, c.down) << c.body;
  }
  // The N64 layout repairs its d-pad rows 4..7, not the first four inputs.
  kesh_pad_binds_forget_all();
  const std::string n64 = dir.file("n64.ini");
  // Both a and b on the same button is allowed here and must stay; only dpad_up, row 4, is put
  // back.
  launcher_test_write(n64, "[mapping]\na = b\nb = b\ndpad_up = dpdown\n");
  char label[48];
  kesh_n64_pad_binds_source(n64.c_str(), "", 0, label, sizeof label);
  EXPECT_STREQ(label, "b");
  kesh_n64_pad_binds_source(n64.c_str(), "", 4, label, sizeof label);
  EXPECT_STREQ(label, "dpup");
}

TEST_F(PadBinds, NamesSlotsAndListing) {
  // The generic name Gamepad is not stored, and a deadzone of 120 is limited to 100.
  kesh_psx_pad_binds_remember(path.c_str(), kGuid, "Gamepad", 120);
  char name[64], guid[40];
  kesh_psx_pad_binds_name(path.c_str(), kGuid, name, sizeof name);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(kesh_psx_pad_binds_deadzone(path.c_str(), kGuid), 100);
  ASSERT_EQ(kesh_psx_pad_binds_known_at(path.c_str(), 0, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(name, "Controller \u202610010000");
  kesh_psx_pad_binds_rename(path.c_str(), kGuid, "Couch pad");
  // A name the user gave wins over the device name reported later.
  kesh_psx_pad_binds_remember(path.c_str(), kGuid, "Xbox Controller", -1);
  kesh_psx_pad_binds_name(path.c_str(), kGuid, name, sizeof name);
  EXPECT_STREQ(name, "Couch pad");
  EXPECT_EQ(kesh_psx_pad_binds_name_is_custom(path.c_str(), kGuid), 1);

  // A device name with line breaks and a bracket stays one line of [gamepads].
  kesh_psx_pad_binds_remember(path.c_str(), "abcde", "Evil\r\n[mapping]\ncross = x", -1);
  const std::string text = read();
  EXPECT_NE(text.find("\nabcde = Evil  [mapping] cross = x\n"), std::string::npos) << text;
  // Forgetting first makes the name come back from the file rather than from memory.
  kesh_pad_binds_forget_all();
  kesh_psx_pad_binds_name(path.c_str(), "abcde", name, sizeof name);
  EXPECT_STREQ(name, "Evil  [mapping] cross = x");
  EXPECT_EQ(runtime_row("", "cross").sources[0].index, 0u);

  // Sixteen pads fill the store; the seventeenth is refused and nothing is written.
  for (int i = 2; i < 16; ++i) kesh_psx_pad_binds_remember(path.c_str(), ("pad" + std::to_string(i)).c_str(), "P", -1);
  EXPECT_EQ(kesh_psx_pad_binds_known_count(path.c_str()), 16);
  const std::string full = read();
  kesh_psx_pad_binds_remember(path.c_str(), "pad16", "P", -1);
  kesh_psx_pad_binds_rename(path.c_str(), "pad16", "P");
  kesh_psx_pad_binds_save_profile(path.c_str(), "pad16", "P", 0, 5);
  kesh_psx_pad_binds_set(path.c_str(), "pad16", 0, 1, 0, 0);
  EXPECT_EQ(read(), full);
  // Deleting frees the slot; the next new pad takes its place in the listing.
  kesh_psx_pad_binds_delete(path.c_str(), "abcde");
  kesh_psx_pad_binds_remember(path.c_str(), "pad16", "P", -1);
  ASSERT_EQ(kesh_psx_pad_binds_known_at(path.c_str(), 1, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(guid, "pad16");
  kesh_psx_pad_binds_known_at(path.c_str(), 15, guid, sizeof guid, name, sizeof name);
  EXPECT_STREQ(guid, "pad15");
}

TEST_F(PadBinds, UnreadableFileIsNeverReplaced) {
  // A directory at the path makes the read fail in a way that differs from a missing file. The
  // store must then report it and write nothing, because saving would replace content it could not
  // read.
  std::filesystem::create_directory(path);
  testing::internal::CaptureStderr();
  kesh_psx_pad_binds_remember(path.c_str(), kGuid, "Pad", 5);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_EQ(err.rfind("[pad_binds] ", 0), 0u) << err;
}

TEST(PadBindsHelpers, SiblingPathAndSnesTables) {
  char out[64];
  kesh_pad_binds_sibling_path("/a/b/keybinds.ini", "input.ini", out, sizeof out);
  EXPECT_STREQ(out, "/a/b/input.ini");
  // With no folder in the path the result is the bare file name, and an empty name gives an empty
  // result.
  kesh_pad_binds_sibling_path("keybinds.ini", "input.ini", out, sizeof out);
  EXPECT_STREQ(out, "input.ini");
  kesh_pad_binds_sibling_path("/a/x", "", out, sizeof out);
  EXPECT_STREQ(out, "");
  EXPECT_STREQ(kesh_snes_pad_binds_legacy_token("LB"), "leftshoulder");
  EXPECT_EQ(kesh_snes_pad_binds_legacy_token("nope"), nullptr);
  EXPECT_EQ(kesh_snes_pad_binds_index_from_ui(11), 4);
  // Index 11 is the last one accepted; anything without a match gives -1, or null for a token.
  EXPECT_EQ(kesh_snes_pad_binds_index_from_ui(12), -1);
}

}  // namespace
