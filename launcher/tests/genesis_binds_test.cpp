// The Genesis entries of settings.ini: defaults without a file, reading controls, and one player
// section rewritten in place with the runtime's lines kept.
#include "launcher/genesis_binds.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/tests/launcher_test_support.h"

namespace {

// A control as the getter reports it. In the cases below kind 0 is unbound, and kind 2 is an axis
// whose direction is -1 or 1. The defaulted comparison lets one EXPECT_EQ check all three values.
struct Pad {
  int32_t kind, index, direction;
  bool operator==(const Pad&) const = default;
};
Pad pad(const std::string& path, int player, int button) {
  Pad p{};
  kesh_genesis_binds_get_pad(path.c_str(), player, button, &p.kind, &p.index, &p.direction);
  return p;
}

TEST(GenesisBinds, ReadAndRewriteInPlace) {
  LauncherScratch t;
  const std::string path = t.path("settings.ini").string();
  kesh_genesis_binds_init(path.c_str());
  EXPECT_EQ(kesh_genesis_binds_get_key(path.c_str(), 0, 6), 6);   // C
  // Player arguments count from 0, so 2 is the third player, who has pad defaults but no default
  // key.
  EXPECT_EQ(kesh_genesis_binds_get_key(path.c_str(), 2, 6), 0);
  EXPECT_EQ(pad(path, 3, 9), (Pad{1, 9, 0}));
  EXPECT_EQ(kesh_genesis_binds_get_key(path.c_str(), 4, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(path));  // nothing created by reading

  // The first set creates the file and writes the player's whole section, so Down appears with its
  // default 81.
  kesh_genesis_binds_set_key(path.c_str(), 0, 0, 26);
  std::string text = launcher_test_read(path);
  EXPECT_EQ(text.rfind("[input.p1]\nkey.Up = 26\nkey.Down = 81\n", 0), 0u) << text;
  EXPECT_NE(text.find("\npad.Mode = button:4\n"), std::string::npos);

  const std::string file =
      "[video]\nscale = 3\n\n[input.p2]\n# my keys\n  key.C = 99\npad.Y = axis:2:-\npad.Z = axis:2\npad.Start = start\n"
      "pad.Mode = none\nkey.Cx = 1\n\n[Input.P1]\nkey.Up = 5\n[audio]\nrate = " + std::string(700, '4') + "\n";
  launcher_test_write(path, file);
  kesh_genesis_binds_init(path.c_str());
  EXPECT_EQ(kesh_genesis_binds_get_key(path.c_str(), 1, 6), 99);
  EXPECT_EQ(pad(path, 1, 9), (Pad{2, 2, -1}));
  EXPECT_EQ(pad(path, 1, 10), (Pad{2, 2, 1}));
  EXPECT_EQ(pad(path, 1, 7), (Pad{0, 0, 0}));
  // The 26 set earlier is gone as well, because init starts again from the defaults.
  EXPECT_EQ(kesh_genesis_binds_get_key(path.c_str(), 0, 0), 82);  // [Input.P1] is no player section

  // One changed key rewrites every known entry of the section in normal form: the indent goes,
  // axis:2 gains its plus sign and the unreadable start becomes none. The comment and key.Cx stay.
  kesh_genesis_binds_set_key(path.c_str(), 1, 6, 7);
  text = launcher_test_read(path);
  EXPECT_EQ(text.rfind("[video]\nscale = 3\n\n[input.p2]\n# my keys\nkey.C = 7\npad.Y = axis:2:-\npad.Z = axis:2:+\n"
                       "pad.Start = none\npad.Mode = none\nkey.Cx = 1\nkey.Up = 12\n",
                       0),
            0u)
      << text;
  // The missing entries went after the body's last line, before the blank line and the next section.
  EXPECT_NE(text.find("pad.X = button:3\n\n[Input.P1]\nkey.Up = 5\n[audio]\nrate = " + std::string(700, '4') + "\n"),
            std::string::npos)
      << text;

  // A button has no direction, so the -1 passed here reads back as 0.
  kesh_genesis_binds_set_pad(path.c_str(), 1, 0, 1, 5, -1);
  EXPECT_EQ(pad(path, 1, 0), (Pad{1, 5, 0}));
  kesh_genesis_binds_reset(path.c_str(), 2);
  text = launcher_test_read(path);
  EXPECT_NE(text.find("[input.p3]\nkey.Up = 0\n"), std::string::npos);
  // Searching from the section header keeps an earlier section's line from matching.
  EXPECT_NE(text.find("pad.Mode = button:4\n", text.find("[input.p3]")), std::string::npos);
}

}  // namespace
