// The Game Boy entries of runtime_prefs.ini: duplicate ranking at load, one slot per key on set, and
// the rewrite that keeps every other preference line.
#include "launcher/gb_binds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/tests/launcher_test_support.h"

namespace {

TEST(GbBinds, DuplicateRankingAtLoad) {
  LauncherScratch t;
  const std::string path = t.path("runtime_prefs.ini").string();
  struct Case {
    const char* file;
    int action, slot;
    uint32_t want;
  };
  const Case cases[] = {
      {"volume=3\n", 4, 0, 29},                                               // defaults
      {"keyboard.start.0=key:29\n", 6, 0, 29},                                // the user's Z on start...
      {"keyboard.start.0=key:29\n", 4, 0, 0},                                 // ...drops a's default Z
      {"keyboard.a.0 = key:29\nkeyboard.b.1=key:29\n", 5, 1, 29},             // b chose it, a only has it by default
      {"keyboard.a.0 = key:29\nkeyboard.b.1=key:29\n", 4, 0, 0},
      {"keyboard.up.0=none\nKeyboard.down.0=none\nkeyboard.left.0=bogus\n", 0, 0, 0},
      {"keyboard.up.0=none\nKeyboard.down.0=none\nkeyboard.left.0=bogus\n", 1, 0, 81},  // other case: not an entry
      {"keyboard.up.0=none\nKeyboard.down.0=none\nkeyboard.left.0=bogus\n", 2, 0, 80},
  };
  for (const Case& c : cases) {
    launcher_test_write(path, c.file);
    kesh_gb_binds_init(path.c_str());
    EXPECT_EQ(kesh_gb_binds_get_slot(path.c_str(), c.action, c.slot), c.want) << c.file;
    EXPECT_EQ(launcher_test_read(path), c.file);  // loading writes nothing
  }
  EXPECT_EQ(kesh_gb_binds_get_slot(path.c_str(), 8, 0), 0u);
}

TEST(GbBinds, SettersRewriteOnlyTheirEntries) {
  LauncherScratch t;
  const std::string path = t.path("runtime_prefs.ini").string();
  launcher_test_write(path, "# prefs\r\nvolume=3\nkeyboard.up.0 = key:82\nKeyboard.up.1=key:26\nscale=2");
  kesh_gb_binds_init(path.c_str());
  kesh_gb_binds_set_slot(path.c_str(), 0, 1, 82);  // up slot 1 to Up: slot 0 lets it go
  kesh_gb_binds_set_slot(path.c_str(), 1, 0, 512);  // no such key: nothing
  EXPECT_EQ(kesh_gb_binds_get_slot(path.c_str(), 0, 0), 0u);
  EXPECT_EQ(kesh_gb_binds_get_slot(path.c_str(), 1, 0), 81u);
  const std::string text = launcher_test_read(path);
  EXPECT_EQ(text.rfind("# prefs\nvolume=3\nkeyboard.up.0=none\nKeyboard.up.1=key:26\nscale=2\nkeyboard.up.1=key:82\n"
                       "keyboard.down.0=key:81\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("keyboard.start.1=none\nkeyboard.select.0=key:42\nkeyboard.select.1=key:229\n"), std::string::npos);
  kesh_gb_binds_set_slot(path.c_str(), 7, 1, 0);
  EXPECT_EQ(kesh_gb_binds_get_slot(path.c_str(), 7, 0), 42u);
  kesh_gb_binds_reset(path.c_str());
  EXPECT_EQ(kesh_gb_binds_get_slot(path.c_str(), 0, 0), 82u);
  kesh_gb_binds_set(nullptr, 3, 4);  // no path: the store alone
  EXPECT_EQ(kesh_gb_binds_get(nullptr, 3), 4u);
  EXPECT_EQ(kesh_gb_binds_get(nullptr, 2), 80u);
}

}  // namespace
