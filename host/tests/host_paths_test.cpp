/*
 * Checks how the program's folder is derived, how user files are seeded and anchored, and how
 * runtime files are searched for from that folder upwards. Each test that touches files builds its
 * own temporary tree. Checks that need another environment or working directory, or that read
 * printed output, run in a child process so the test process stays unchanged. The global
 * g_user_data_dir decides between the data folder and the program's folder, so the seeding test
 * sets it, checks, and clears it again.
 */
#include "host/host_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "host/tests/host_test_support.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;

namespace {

TEST(HostPaths, ExecutableFolder) {
  HostTempDir t;
  fs::create_directories(t.root / "home");
  const fs::path proc_dir = fs::read_symlink("/proc/self/exe").parent_path();
  struct Case {
    // When set, this wins over argv0, even an empty one. An empty string counts as unset: the last
    // row falls back to argv0.
    const char* appimage;  // null: unset
    const char* argv0;
    fs::path expected;
  };
  const Case cases[] = {
      {"/opt/app/Game.AppImage", "./game", "/opt/app"},
      {"/opt/app/Game.AppImage", "", "/opt/app"},
      {nullptr, "./game", t.root / "home"},
      {nullptr, "bin/../game", t.root / "home"},
      {nullptr, "/usr/games/tessivane", "/usr/games"},
      // A bare name came through PATH and an empty one says nothing: the kernel knows.
      {nullptr, "tessivane", proc_dir},
      {nullptr, "", proc_dir},
      {"", "./game", t.root / "home"},
  };
  for (const Case& c : cases) {
    TvChildEnv env;
    if (c.appimage) env.set.push_back({"APPIMAGE", c.appimage});
    else env.unset.push_back("APPIMAGE");
    const TvChildResult r = tv_run_in_child(env, [&] {
      // Relative argv0 values resolve against this folder, so "./game" and "bin/../game" both give
      // root/home, though neither bin nor game exists there. Exit code 2 tells a failed chdir from
      // a wrong path, which is 1.
      if (chdir((t.root / "home").c_str()) != 0) return 2;
      const fs::path got = exe_dir_from_argv(c.argv0);
      std::printf("%s", got.c_str());
      return got == c.expected ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << c.argv0 << " -> " << r.out << " (want " << c.expected << ")";
  }
  EXPECT_EQ(exe_dir_from_argv(nullptr), proc_dir);
}

TEST(HostPaths, SeedingNeverOverwritesAndNeedsADataDir) {
  HostTempDir t;
  t.write("bin/keybinds.ini", "shipped");
  t.write("bin/config.ini", "shipped");
  t.write("data/config.ini", "mine");
  const std::string argv0 = (t.root / "bin" / "tessivane").string();
  seed_user_file_from_exe_dir(argv0.c_str(), "keybinds.ini");  // no data dir: nothing happens
  EXPECT_FALSE(fs::exists(t.root / "data" / "keybinds.ini"));
  g_user_data_dir = t.root / "data";
  // The three names cover the three outcomes: keybinds.ini is copied, config.ini already exists
  // and is kept, and input.ini has no shipped copy, so nothing is created.
  for (const char* name : {"keybinds.ini", "config.ini", "input.ini"}) seed_user_file_from_exe_dir(argv0.c_str(), name);
  EXPECT_EQ(host_slurp(t.root / "data" / "keybinds.ini"), "shipped");
  EXPECT_EQ(host_slurp(t.root / "data" / "config.ini"), "mine");
  EXPECT_FALSE(fs::exists(t.root / "data" / "input.ini"));
  // disc.cfg exists in neither folder: the path is composed, not searched for.
  EXPECT_EQ(sidecar_cfg_path(argv0.c_str(), "disc.cfg"), t.root / "data" / "disc.cfg");
  EXPECT_EQ(keybinds_anchor("keybinds.ini"), (t.root / "data").string() + "/keybinds.ini");
  EXPECT_EQ(anchor_card_path(argv0.c_str(), "/cards/a.mcd"), "/cards/a.mcd");
  // A relative card path goes under the data folder with its ".." folded away.
  EXPECT_EQ(anchor_card_path(argv0.c_str(), "cards/../cards/a.mcd"), t.root / "data" / "cards" / "a.mcd");
  EXPECT_EQ(anchor_on_exe_dir(argv0.c_str(), ""), "");
  // Without a data folder the fallbacks differ: the keybinds name stays relative, while a card
  // path lands beside the program in bin.
  g_user_data_dir.clear();
  EXPECT_EQ(keybinds_anchor("keybinds.ini"), "keybinds.ini");
  EXPECT_EQ(keybinds_anchor(nullptr), "");
  EXPECT_EQ(anchor_card_path(argv0.c_str(), "a.mcd"), t.root / "bin" / "a.mcd");
}

TEST(HostPaths, RuntimeFilesAreFoundUpwards) {
  HostTempDir t;
  const fs::path game = t.write("a/b/game.toml", "x");
  fs::create_directories(t.root / "a/b/c/d");
  const std::string argv0 = (t.root / "a/b/c/d/tessivane").string();
  // The search starts in a/b/c/d and climbs two folders to a/b. The program file need not exist;
  // only its path is used.
  EXPECT_EQ(resolve_existing_runtime_path("game.toml", argv0.c_str()), game.string());
  EXPECT_EQ(resolve_existing_runtime_path("missing.toml", argv0.c_str()), "");
  EXPECT_EQ(resolve_existing_runtime_path("", argv0.c_str()), "");
  EXPECT_EQ(resolve_existing_runtime_path(game.string(), argv0.c_str()), game.string());
  EXPECT_EQ(resolve_existing_runtime_path((t.root / "none").string(), argv0.c_str()), "");
  // Nearer copies win; a start that is a file searches from its folder.
  const fs::path near = t.write("a/b/c/d/game.toml", "y");
  EXPECT_EQ(resolve_existing_runtime_path("game.toml", argv0.c_str()), near.string());
  // The result is the folder that holds the name, not the file itself, and an empty path when
  // nothing is found.
  EXPECT_EQ(find_upward(near, "game.toml"), t.root / "a/b/c/d");
  EXPECT_EQ(find_upward(t.root / "a/b/c", "nothing-here"), fs::path());
}

// A game.toml that another user could have put above the program is skipped with a line.
TEST(HostPaths, UpwardSearchSkipsEntriesOthersControl) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  HostTempDir t;
  // The planted file in a/b lies between the program and this one, so reaching this file proves
  // that the search goes on past a skipped entry.
  const fs::path safe = t.write("a/game.toml", "safe");
  fs::create_directories(t.root / "a/b/c");
  const std::string argv0 = (t.root / "a/b/c/tessivane").string();
  struct Case {
    const char* what;
    // Run only when its row's turn comes, so one planted file exists at a time.
    std::function<fs::path()> plant;
  };
  const Case cases[] = {
      {"writable by others",
       [&] {
         const fs::path p = t.write("a/b/game.toml", "planted");
         // Set with chmod because the umask could strip write bits from a newly created file.
         chmod(p.c_str(), 0666);
         return p;
       }},
      {"owned by another user",
       [&] {
         const fs::path p = t.write("a/b/game.toml", "planted");
         EXPECT_EQ(chown(p.c_str(), 65534, 65534), 0);
         return p;
       }},
      {"in a folder others may write",
       [&] {
         const fs::path p = t.write("a/b/game.toml", "planted");
         // The file's own mode is left alone here; write access to the folder is enough to replace
         // it.
         chmod((t.root / "a/b").c_str(), 0777);
         return p;
       }},
  };
  for (const Case& c : cases) {
    const fs::path planted = c.plant();
    const TvChildResult r = tv_run_in_child({}, [&] {
      std::printf("%s", resolve_existing_runtime_path("game.toml", argv0.c_str()).c_str());
      return 0;
    });
    EXPECT_EQ(r.out, safe.string()) << c.what;
    EXPECT_NE(r.err.find("tessivane: skipping " + planted.string()), std::string::npos) << c.what << ": " << r.err;
    fs::remove(planted);
    // Without this reset, later files in a/b would be skipped for the folder's mode and not for
    // their own.
    chmod((t.root / "a/b").c_str(), 0755);
  }
  // Root's own files and a sticky world-writable folder are fine.
  const fs::path mine = t.write("a/b/game.toml", "mine");
  // The sticky bit stops other users from renaming or deleting files they do not own, so root's
  // file cannot be swapped despite the open folder.
  chmod((t.root / "a/b").c_str(), 01777);
  EXPECT_EQ(resolve_existing_runtime_path("game.toml", argv0.c_str()), mine.string());
}

TEST(HostPaths, TextHelpers) {
  EXPECT_EQ(trim_copy(" \t\v\f\r\nab c\n "), "ab c");
  EXPECT_EQ(trim_copy("  "), "");
  // Only ASCII letters change; the two UTF-8 bytes of the accented letter must pass through
  // untouched.
  EXPECT_EQ(uppercase_ascii("scph-5552.bin\xC3\xA9"), "SCPH-5552.BIN\xC3\xA9");
}

}  // namespace
