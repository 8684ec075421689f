// settings.toml's memory-card, controller and language values over the title's, and the title's
// controller lock after them.
#include "host/player_start.h"

#include <gtest/gtest.h>

#include "config/tests/config_test_util.h"
#include "config/user_settings.h"
#include "host/host_input.h"
#include "input/sio.h"

namespace {

// Works on a copy of the title's values, but applying also writes the multitap state in sio, which
// outlasts the call. The program path passed in supplies the folder for relative card paths.
PlayerStart applied(const std::string& toml, const PlayerStart& title = {}) {
  config_test::TempProject project;
  const auto path = project.write("settings.toml", toml);
  PlayerStart s = title;
  apply_player_start_settings(TessivaneV4::load_user_settings(path), "/opt/tv/tessivane", &s);
  return s;
}

}  // namespace

TEST(HostPlayerStart, SettingsOverTheTitle) {
  PlayerStart title;
  title.multitap = false;
  title.language = "de";
  title.p1_mode = 2;
  // This state is shared by the whole process, so it is cleared first; the 1 found later must come
  // from the file.
  sio_set_multitap_analog(0);
  const PlayerStart s = applied(
      "[memcard]\ndir = \"cards\"\ncard1 = \"/saves/one.mcd\"\ncard2 = \"two.mcd\"\nenable2 = false\n"
      "[controller]\nmultitap = true\nmultitap_analog = true\np1_device = \"gamepad\"\np1_mode = \"analog\"\n"
      "p1_deadzone = 1000\ndeadzone = 2000\n[localization]\nlanguage = \"fr\"\n",
      title);
  EXPECT_TRUE(s.has_memcard_dir);
  EXPECT_EQ(s.memcard_dir, "/opt/tv/cards");
  EXPECT_EQ(s.card1, "/saves/one.mcd");
  // A relative card name is joined to the program's folder, not to the memcard dir: "two.mcd" does
  // not land in /opt/tv/cards.
  EXPECT_EQ(s.card2, "/opt/tv/two.mcd");
  // The file has no enable1 key, so the first card stays enabled.
  EXPECT_TRUE(s.card1_enabled);
  EXPECT_FALSE(s.card2_enabled);
  EXPECT_TRUE(s.multitap);
  EXPECT_TRUE(s.multitap_analog);
  EXPECT_EQ(sio_get_multitap_analog(), 1);
  EXPECT_EQ(s.language, "fr");
  EXPECT_EQ(s.p1_device, "gamepad");
  // "analog" is mode 1 and replaces the title's 2.
  EXPECT_EQ(s.p1_mode, 1);
  EXPECT_EQ(s.p1_deadzone, 1000);
  EXPECT_EQ(s.deadzone, 2000);

  // Absent keys leave the title's values.
  const PlayerStart kept = applied("", title);
  EXPECT_FALSE(kept.has_memcard_dir);
  EXPECT_TRUE(kept.card1.empty());
  EXPECT_FALSE(kept.multitap);
  EXPECT_EQ(kept.language, "de");
  EXPECT_EQ(kept.p1_mode, 2);
  EXPECT_EQ(kept.p1_device, "keyboard");
}

TEST(HostPlayerStart, ControllerLock) {
  const struct {
    bool lock;
    int32_t title_mode, player_mode;
    int32_t mode, force_digital;
    bool multitap_analog;
  } cases[] = {
      {false, 2, 1, 1, 0, true},  // unlocked: the player's choice stands
      {true, 1, 2, 1, 0, true},   // locked analog
      {true, 2, 1, 2, 1, false},  // locked digital: digital pads, no multitap analog
  };
  for (const auto& c : cases) {
    sio_set_multitap_analog(1);
    // Neither 0 nor 1, so a case that left the global unwritten would fail, the unlocked one
    // included.
    g_force_digital_pads = 7;
    PlayerStart s;
    s.lock_mode = c.lock;
    s.title_mode = c.title_mode;
    s.p1_mode = c.player_mode;
    // When locked, the title's mode replaces the player's. In the last row title 2 beats player 1,
    // which forces digital pads and turns multitap analog off both in s and in sio.
    apply_controller_lock(&s);
    EXPECT_EQ(g_controller_mode_locked, c.lock);
    EXPECT_EQ(s.p1_mode, c.mode);
    EXPECT_EQ(g_force_digital_pads, c.force_digital);
    EXPECT_EQ(s.multitap_analog, c.multitap_analog);
    EXPECT_EQ(sio_get_multitap_analog(), c.multitap_analog ? 1 : 0);
  }
}
