// The setup sidecars: the disc roster read from game.toml, the persist callbacks' files in their
// four places, the hand-over before a relaunch, and the one-time copies of disc.cfg and
// settings.toml for the product. Cases that write into the working directory run in a child.
#include "launcher/codegen_sidecars.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "launcher/tests/codegen_test_support.h"
#include "testing/child_process.h"
#include "testing/test_time.h"

namespace fs = std::filesystem;

namespace {

// Loads `toml` as the project's game.toml and returns the roster's paths. The paths are copied
// into strings, so a later load cannot change what an earlier call returned. Along the way it
// checks what holds for each roster: the two counts agree, numbers start at 1, and labels are
// null.
std::vector<std::string> roster_of(const CodegenTree& t, const std::string& toml) {
  tessivane_codegen_host_reset(&kCodegenConfig);
  g_project_root = t.root.string();
  g_game_toml = t.write("game.toml", toml);
  const int n = load_game_toml_disc_roster();
  // Starts at -1 so that a count the call leaves unset shows up in the comparison, and the loop
  // below then does nothing.
  int count = -1;
  const KeshLauncherCDisc* discs = codegen_disc_roster(&count);
  EXPECT_EQ(n, count);
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(discs[i].number, i + 1);
    EXPECT_EQ(discs[i].label, nullptr);
    paths.push_back(discs[i].path);
  }
  return paths;
}

// The rows show how the reader treats odd input. It takes the first discs array in the [game]
// table, drops a string left open at the end of its line, keeps at most eight entries, and gives
// no roster for a single disc.
TEST(CodegenSidecars, DiscRosterFromGameToml) {
  CodegenTree t;
  // Relative entries are joined to the project root, so "d1.cue" becomes r + "d1.cue" and an empty
  // entry becomes r itself. Paths starting with a slash or a drive letter stay as written.
  const std::string r = t.root.string() + "/";
  // Too long for an entry, so it is skipped without using up a number: the "a" and "b" after it
  // become discs 1 and 2.
  const std::string long_path(1100, 'l');
  struct Case {
    const char* what;
    std::string toml;
    std::vector<std::string> discs;
  };
  const Case cases[] = {
      {"only the game table's, across lines and comments",
       "discs = [\"top1\", \"top2\"]\n[other]\ndiscs = [\"o1\", \"o2\"]\n[game] # the game\n  name = \"x\"\n"
       "\tdiscs = [ # the set\n  \"d1.cue\",  # first\n\n  \"/abs/d2.cue\", \"C:/win/d3.cue\" ,\n]\n[later]\n"
       "discs = [\"l1\", \"l2\"]\n",
       {r + "d1.cue", "/abs/d2.cue", "C:/win/d3.cue"}},
      {"a ninth disc is ignored", "[game]\ndiscs=[\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\"]\n",
       {r + "1", r + "2", r + "3", r + "4", r + "5", r + "6", r + "7", r + "8"}},
      {"one disc is no roster", "[game]\ndiscs = [\"only.cue\"]\n", {}},
      {"an unterminated string is dropped", "[game]\ndiscs = [\"a.cue\", \"broken\n \"b.cue\",\r\n \"c.cue\"]\r\n",
       {r + "a.cue", r + "b.cue", r + "c.cue"}},
      {"a bracket inside a string", "[game]\ndiscs = [\"a]b.cue\", \"c\"]\n", {r + "a]b.cue", r + "c"}},
      {"an empty entry", "[game]\ndiscs = [\"\", \"b\"]\n", {r, r + "b"}},
      {"a path too long is skipped", "[game]\ndiscs = [\"" + long_path + "\", \"a\", \"b\"]\n", {r + "a", r + "b"}},
      {"not the game table", "[gamer]\ndiscs = [\"a\", \"b\"]\n[game]\ndiscsx = [\"c\", \"d\"]\n", {}},
      {"the reading ends at the array's end", "[game]\ndiscs = [\"a\", \"b\"]\ndiscs = [\"c\", \"d\", \"e\"]\n",
       {r + "a", r + "b"}},
      {"no game.toml", "", {}},
  };
  // The rows share one tree and overwrite its game.toml, and roster_of resets the host each time
  // so that one row's roster does not carry over.
  for (const Case& c : cases) EXPECT_EQ(roster_of(t, c.toml), c.discs) << c.what;
  g_game_toml = t.at("gone.toml");
  EXPECT_EQ(load_game_toml_disc_roster(), 0);
}

// A project at proj/ with its product in proj/build-release/, the working directory cwd/ and the
// shared BIOS folder shared/.
struct SidecarWorld {
  // The tree must stay the first member: members are initialised in declaration order, and the
  // paths below are made from it. `product` is just a path, with no file created there.
  CodegenTree t;
  std::string root = t.project("proj"), build = t.dir("proj/build-release"), cwd = t.dir("cwd");
  std::string product = build + "/varnock_ii", shared = t.at("shared");
  // The three folders that receive the cfg files: project, working directory and product folder.
  // The fourth place, shared/, holds the BIOS image itself.
  std::vector<std::string> places(const char* name) const {
    return {root + "/" + name, cwd + "/" + name, build + "/" + name};
  }
  // Runs `body` in a child set up as the setup host in this world.
  TvChildResult run(const std::function<void()>& body) const {
    // The child keeps the changed directory and host globals away from the other tests. The bodies
    // print their findings instead of using expectations, because a failed expectation in the
    // child would not reach the parent.
    return tv_run_in_child({{{"TESSIVANE_BIOS_DIR", shared}}, {}}, [&] {
      // A distinct exit code for a failed chdir, since a body that ran gives 0.
      if (chdir(cwd.c_str()) != 0) return 90;
      tessivane_codegen_host_reset(&kCodegenConfig);
      g_project_root = root;
      g_build_dir = build;
      g_exe_path = product;
      body();
      return 0;
    });
  }
};

// Three children in one world, so files persist from one to the next while the host state starts
// afresh. The printed pair is whether the choice was explicit, then the staged path.
TEST(CodegenSidecars, BiosChoiceInEveryPlace) {
  SidecarWorld w;
  const std::string retail = codegen_write_bios(w.t.at("dumps/SCPH5552.BIN"));
  TvChildResult r = w.run([&] {
    // Resolved from cwd/, "../dumps" is the tree's dumps folder, and what is staged and written to
    // bios.cfg is the absolute path.
    host_persist_setup(nullptr, nullptr, "../dumps/SCPH5552.BIN");  // relative to the working directory
    std::printf("%d|%s", codegen_wizard_bios_explicit(), codegen_wizard_bios().c_str());
  });
  EXPECT_EQ(r.out, "1|" + retail);
  for (const std::string& p : w.places("bios.cfg")) EXPECT_EQ(codegen_slurp(p), retail + "\n") << p;
  EXPECT_EQ(codegen_slurp(w.shared + "/SCPH5552.BIN"), codegen_slurp(retail));
  // The disc argument was null, so no disc.cfg is written.
  EXPECT_FALSE(codegen_exists(w.root + "/disc.cfg"));
  // "No retail BIOS" removes the choice everywhere; a null BIOS leaves it alone.
  r = w.run([&] {
    host_persist_setup(nullptr, "/discs/game.cue", nullptr);
    std::printf("%d|%s;", codegen_wizard_bios_explicit(), codegen_wizard_bios().c_str());
    host_persist_setup(nullptr, "", "");
    std::printf("%d|%s", codegen_wizard_bios_explicit(), codegen_wizard_bios().c_str());
  });
  EXPECT_EQ(r.out, "0|;1|");
  for (const std::string& p : w.places("bios.cfg")) EXPECT_FALSE(codegen_exists(p)) << p;
  for (const std::string& p : w.places("disc.cfg")) EXPECT_EQ(codegen_slurp(p), "/discs/game.cue\n") << p;
  // A BIOS that does not resolve stages nothing and removes bios.cfg.
  w.t.write("proj/bios.cfg", "old\n");
  // The result "1|" means that the user did choose, but no usable path came of it. The older
  // bios.cfg must go, or its path would outlive the new choice.
  r = w.run([&] {
    host_persist_setup(nullptr, nullptr, "/gone/SCPH5552.BIN");
    std::printf("%d|%s", codegen_wizard_bios_explicit(), codegen_wizard_bios().c_str());
  });
  EXPECT_EQ(r.out, "1|");
  EXPECT_FALSE(codegen_exists(w.root + "/bios.cfg"));
}

// The staged list and disc.cfg are checked separately because they can differ. A null second entry
// leaves one staged disc but still an empty second line in the file, and a set whose text is too
// long is staged without being written.
TEST(CodegenSidecars, DiscSets) {
  struct Case {
    const char* what;
    std::vector<const char*> discs;
    const char* written;  // disc.cfg, or null for none
    int staged;
  };
  // Three of these make more than 9000 characters, too much for disc.cfg although all three
  // entries are staged.
  const std::string huge(3000, 'h');
  const Case cases[] = {
      {"an empty second entry", {"/d/a.cue", "", "/d/c.cue"}, "/d/a.cue\n\n/d/c.cue\n", 3},
      {"a missing entry", {"/d/a.cue", nullptr}, "/d/a.cue\n\n", 1},
      {"every entry empty", {"", ""}, nullptr, 0},
      {"at most eight", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, "1\n2\n3\n4\n5\n6\n7\n8\n", 8},
      {"a text too long", {huge.c_str(), huge.c_str(), huge.c_str()}, nullptr, 3},
  };
  for (const Case& c : cases) {
    // A new world for each row, since a disc.cfg left by an earlier row could hide one that was
    // not written.
    SidecarWorld w;
    const TvChildResult r = w.run([&] {
      // The BIOS argument is null throughout, hence the "|0" in each expected output: choosing
      // discs does not count as a BIOS choice.
      host_persist_setup_discs(nullptr, c.discs.data(), static_cast<int>(c.discs.size()), nullptr);
      const std::vector<std::string> staged = codegen_wizard_discs();
      std::printf("%zu|%d", staged.size(), codegen_wizard_bios_explicit());
    });
    EXPECT_EQ(r.out, std::to_string(c.staged) + "|0") << c.what;
    for (const std::string& p : w.places("disc.cfg")) {
      EXPECT_EQ(codegen_exists(p), c.written != nullptr) << c.what;
      if (c.written) {
        EXPECT_EQ(codegen_slurp(p), c.written) << c.what;
      }
    }
  }
}

// Each row runs in a child in three steps: an optional BIOS choice, the row's own files, then the
// hand-over. The row's check runs afterwards in the parent, on the files left on disk and the
// child's output.
TEST(CodegenSidecars, HandOverBeforeARelaunch) {
  struct Case {
    const char* what;
    std::function<void(SidecarWorld&)> build;
    const char* disc_text;
    const char* explicit_bios;  // passed to host_persist_setup first, or null
    std::function<void(const SidecarWorld&, const TvChildResult&)> check;
  };
  const Case cases[] = {
      {"the disc text goes beside the product, here and to the project",
       [](SidecarWorld&) {}, "/d/a.cue\n/d/b.cue", nullptr,
       [](const SidecarWorld& w, const TvChildResult&) {
         // The text is passed without a final newline, and the files gain one.
         for (const std::string& p : {w.build + "/disc.cfg", w.cwd + "/disc.cfg", w.root + "/disc.cfg"})
           EXPECT_EQ(codegen_slurp(p), "/d/a.cue\n/d/b.cue\n") << p;
       }},
      {"an explicit \"no retail BIOS\" removes bios.cfg everywhere",
       [](SidecarWorld& w) {
         // CodegenTree::write takes paths relative to the tree while places() gives absolute ones,
         // hence the conversion.
         for (const std::string& p : w.places("bios.cfg")) w.t.write(fs::relative(p, w.t.root).string(), "/x\n");
       },
       "", "",
       [](const SidecarWorld& w, const TvChildResult&) {
         for (const std::string& p : w.places("bios.cfg")) EXPECT_FALSE(codegen_exists(p)) << p;
       }},
      {"the remembered BIOS is staged and handed over",
       [](SidecarWorld& w) {
         // A one-byte file is enough: the remembered path is handed over without the file having
         // to be the expected BIOS image.
         w.t.write("dumps/mine.bin", "m");
         w.t.write("proj/bios.cfg", w.t.at("dumps/mine.bin") + "\n");
       },
       "", nullptr,
       [](const SidecarWorld& w, const TvChildResult& r) {
         EXPECT_EQ(r.out, w.t.at("dumps/mine.bin"));
         EXPECT_EQ(codegen_slurp(w.build + "/bios.cfg"), w.t.at("dumps/mine.bin") + "\n");
         EXPECT_EQ(codegen_slurp(w.cwd + "/bios.cfg"), w.t.at("dumps/mine.bin") + "\n");
       }},
  };
  for (const Case& c : cases) {
    SidecarWorld w;
    const TvChildResult r = w.run([&] {
      // Null skips the choice, while "" makes an explicit choice of no BIOS. Only in the latter
      // case does the hand-over remove the bios.cfg files; with no choice made it uses the
      // remembered one.
      if (c.explicit_bios) host_persist_setup(nullptr, nullptr, c.explicit_bios);
      c.build(w);  // after the choice, so that only the hand-over can remove these
      persist_relaunch_sidecars(w.product.c_str(), c.disc_text);
      std::printf("%s", codegen_wizard_bios().c_str());
    });
    ASSERT_EQ(r.exit_code, 0) << c.what;
    c.check(w, r);
  }
}

// The copy fills a gap and does not overwrite a choice: a product disc.cfg that names a path
// stays, and a blank one counts as missing.
TEST(CodegenSidecars, ProductDiscCfgCopy) {
  struct Case {
    const char* what;
    const char* project;  // the project's disc.cfg, or null
    const char* product;  // the product's, or null
    const char* after;    // the product's afterwards, or null for none
  };
  // Blank ends are trimmed on the way, so "/d/a.cue \r\n\n" arrives as "/d/a.cue\n". A source of
  // just a space and a newline counts as empty and creates no file.
  const Case cases[] = {
      {"copied when missing", "/d/a.cue \r\n\n", nullptr, "/d/a.cue\n"},
      {"an empty one is replaced", "/d/a.cue\n/d/b.cue\n", "\n", "/d/a.cue\n/d/b.cue\n"},
      {"a path stays", "/d/a.cue\n", "/mine.cue\n", "/mine.cue\n"},
      {"nothing to copy", " \n", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SidecarWorld w;
    if (c.project) w.t.write("proj/disc.cfg", c.project);
    if (c.product) w.t.write("proj/build-release/disc.cfg", c.product);
    tessivane_codegen_host_reset(&kCodegenConfig);
    g_project_root = w.root;
    sync_project_disc_cfg_to_product(w.product.c_str());
    EXPECT_EQ(codegen_exists(w.build + "/disc.cfg"), c.after != nullptr) << c.what;
    if (c.after) {
      EXPECT_EQ(codegen_slurp(w.build + "/disc.cfg"), c.after) << c.what;
    }
  }
  // The product in the project root itself: one file, left alone.
  SidecarWorld w;
  // Source and target are the same file here. Its lone newline would count as empty and be
  // replaced if the two were taken for different files.
  w.t.write("proj/disc.cfg", "\n");
  sync_project_disc_cfg_to_product((w.root + "/varnock_ii").c_str());
  EXPECT_EQ(codegen_slurp(w.root + "/disc.cfg"), "\n");
}

// Checks the order of precedence twice: a target that exists before the copy stays, and so does
// one that appears while the copy is running. The second part uses a named pipe as the source to
// hold the copy open at a known point.
TEST(CodegenSidecars, SettingsAreNeverReplaced) {
  SidecarWorld w;
  tessivane_codegen_host_reset(&kCodegenConfig);
  g_project_root = w.root;
  const std::string target = w.build + "/settings.toml";
  // rfind with position 0 tests for a prefix, so the part of the name after "settings.toml.tmp."
  // does not matter.
  const auto temporary = [&] {  // the copy's temporary beside the target, "" while there is none
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(w.build, ec))
      if (e.path().filename().string().rfind("settings.toml.tmp.", 0) == 0) return e.path().string();
    return std::string();
  };
  sync_project_settings_to_product(w.product.c_str());  // no source: nothing
  EXPECT_FALSE(codegen_exists(target));
  const std::string big(40000, 's');  // more than one chunk
  w.t.write("proj/settings.toml", big);
  sync_project_settings_to_product(w.product.c_str());
  EXPECT_EQ(codegen_slurp(target), big);
  // The target still holds the 40000 bytes of the first copy, so a newer source must not reach it.
  w.t.write("proj/settings.toml", "newer");
  sync_project_settings_to_product(w.product.c_str());
  EXPECT_EQ(codegen_slurp(target), big);
  // A settings.toml that appears while the copy runs stays: the source is a pipe whose writer
  // creates the target once the copy's temporary exists, then lets the copy finish.
  fs::remove(target);
  fs::remove(w.root + "/settings.toml");
  // Opening a pipe waits for the other end, so the writer needs its own thread and must be started
  // before the sync. The assertion comes ahead of the thread because returning with an unjoined
  // std::thread would end the program.
  ASSERT_EQ(mkfifo((w.root + "/settings.toml").c_str(), 0600), 0);
  std::thread writer([&] {
    FILE* pipe = std::fopen((w.root + "/settings.toml").c_str(), "wb");
    tv_wait_until([&] { return !temporary().empty(); }, 60, 1);  // late or never: the checks below say so
    // The copy cannot see the end of its source until the pipe is closed below, so this file is
    // sure to exist before the copy can finish. The stream is a temporary, closed at the end of
    // this statement, so the text is on disk by then.
    std::ofstream(target) << "the user's own";
    std::fputs("copied", pipe);
    std::fclose(pipe);
  });
  sync_project_settings_to_product(w.product.c_str());
  // The writer uses this function's locals by reference and creates the target, so it has to
  // finish before the checks.
  writer.join();
  EXPECT_EQ(codegen_slurp(target), "the user's own");
  // A copy that finds the target taken must also remove its own temporary file.
  EXPECT_EQ(temporary(), "");
}

}  // namespace
