// The setup host's project discovery, build folder and product path, the sources test and its path
// helpers, on scratch project trees. Cases that need their own environment or working directory
// run in a child.
#include "launcher/tessivane_codegen_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "launcher/tests/codegen_test_support.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;

namespace {

// The table drives dirname_copy through separators of both kinds. Trailing ones go first, then the
// last name, then the whole run of separators before it, so "a/b/" and "a//b" both give "a". A
// root stays "/", and a path with no folder part gives ".".
TEST(CodegenHost, DirectoryPart) {
  struct Case {
    const char* path;
    const char* dir;
  };
  const Case cases[] = {
      {"a/b/", "a"},   {"a/b", "a"},    {"a//b", "a"}, {"/a", "/"},     {"//a/", "/"},
      {"/", "/"},      {"a", "."},      {"", "."},     {"/x/y/z", "/x/y"}, {"c:\\g\\f.bin", "c:\\g"},
  };
  for (const Case& c : cases) {
    // Filled beforehand so that a call which returns 1 without writing its result fails the
    // comparison.
    std::string out = "unchanged";
    ASSERT_EQ(dirname_copy(c.path, &out, 64), 1) << c.path;
    EXPECT_EQ(out, c.dir) << c.path;
  }
  // A result that does not fit is refused whole: the return is 0 and the caller's string keeps its
  // old value, so callers must test the return before using it.
  std::string out = "unchanged";
  EXPECT_EQ(dirname_copy("abcd/e", &out, 4), 0);  // "abcd" needs 5 bytes
  EXPECT_EQ(out, "unchanged");
}

// A first part that already ends in "/" or "\" gets no second separator, and an empty first part
// gets none at all. The size counts the terminating byte.
TEST(CodegenHost, JoinNeverCutsAPath) {
  std::string out;
  ASSERT_TRUE(codegen_join("a", "b", 16, &out));
  EXPECT_EQ(out, "a/b");
  ASSERT_TRUE(codegen_join("a/", "b", 16, &out));
  EXPECT_EQ(out, "a/b");
  ASSERT_TRUE(codegen_join("a\\", "b", 16, &out));
  EXPECT_EQ(out, "a\\b");
  ASSERT_TRUE(codegen_join("", "b", 16, &out));
  EXPECT_EQ(out, "b");
  EXPECT_FALSE(codegen_join("abc", "def", 7, &out));  // "abc/def" needs 8 bytes
  // Still the result of the join before, because a refused join leaves its output alone.
  EXPECT_EQ(out, "b");
}

// One scratch tree and the surroundings in which discovery is started. `build` fills the tree in
// the test process before the child starts.
struct DiscoveryCase {
  const char* what;
  std::function<void(const CodegenTree&)> build;
  const char* variable;  // relative to the tree, or null
  const char* cwd;       // relative to the tree
  const char* appimage;  // relative to the tree, or null
  const char* root;      // expected, relative to the tree; null: none
  // Checked both ways: a row with false also fails when the line does appear.
  bool skipped_line;     // a "skipping" line on stderr
};

TEST(CodegenHost, DiscoveryTrees) {
  // Gives "p/1/2/.../levels", so the project p lies `levels` folders above the deepest one.
  const auto deep = [](int levels) {
    std::string rel = "p";
    for (int i = 1; i <= levels; ++i) rel += "/" + std::to_string(i);
    return rel;
  };
  // From deep(9) the walk meets p as its tenth folder, counting the starting one; from deep(10) it
  // would be the eleventh. Both are static so that the lambdas in the table can use them without a
  // capture, and the c_str() pointers in the rows stay valid while they are used.
  static const std::string nine = deep(9), ten = deep(10);
  const DiscoveryCase cases[] = {
      {"variable", [](const CodegenTree& t) { t.project("p"); t.dir("elsewhere"); }, "p", "elsewhere", nullptr, "p",
       false},
      {"variable without the script is ignored",
       [](const CodegenTree& t) { t.write("v/game.toml", ""); t.project("w"); t.dir("w/x/y"); }, "v", "w/x/y", nullptr,
       "w", false},
      {"walk up", [](const CodegenTree& t) { t.project("p"); t.dir("p/a/b/c"); }, nullptr, "p/a/b/c", nullptr, "p",
       false},
      {"ten folders in all", [](const CodegenTree& t) { t.project("p"); t.dir(nine); }, nullptr, nine.c_str(), nullptr,
       "p", false},
      {"not an eleventh", [](const CodegenTree& t) { t.project("p"); t.dir(ten); }, nullptr, ten.c_str(), nullptr,
       nullptr, false},
      {"installed layout", [](const CodegenTree& t) { t.project("base/src/current"); t.dir("base/releases/1.2/bin"); },
       nullptr, "base/releases/1.2/bin", nullptr, "base/src/current", false},
      {"program folder",
       [](const CodegenTree& t) { t.project("app"); t.write("app/bin/prog", ""); t.dir("elsewhere"); }, nullptr,
       "elsewhere", "app/bin/prog", "app", false},
      {"foreign game.toml",
       [](const CodegenTree& t) { t.project("p"); ASSERT_EQ(chown(t.at("p/game.toml").c_str(), 4242, 4242), 0); },
       nullptr, "p", nullptr, nullptr, true},
      {"script others may write",
       [](const CodegenTree& t) { t.project("p"); chmod(t.at("p/tessivane/tessivane_cli.py").c_str(), 0666); },
       nullptr, "p", nullptr, nullptr, true},
      {"foreign folder: the walk goes on",
       [](const CodegenTree& t) {
         // Two nested projects: the inner one is turned down for its owner, and the search must
         // then still reach the outer one instead of giving up.
         t.project("p");
         t.project("p/q");
         // Giving a folder to another owner needs root rights or the matching capability, so this
         // row cannot pass for an ordinary user.
         ASSERT_EQ(chown(t.at("p/q").c_str(), 4242, 4242), 0);
       },
       nullptr, "p/q", nullptr, "p", true},
  };
  for (const DiscoveryCase& c : cases) {
    CodegenTree t;
    c.build(t);
    // Both names are listed here for every row, so that values from the shell running the tests do
    // not steer discovery; rows that need one put it in `set` below.
    TvChildEnv env{{}, {"VARNOCK_II_PROJECT_ROOT", "APPIMAGE"}};
    if (c.variable) env.set.push_back({"VARNOCK_II_PROJECT_ROOT", t.at(c.variable)});
    if (c.appimage) env.set.push_back({"APPIMAGE", t.at(c.appimage)});
    const std::string cwd = t.at(c.cwd);
    const TvChildResult r = tv_run_in_child(env, [&] {
      // A separate exit code for a bad starting folder; the exit code check after the child then
      // stops the test before its output is compared.
      if (chdir(cwd.c_str()) != 0) return 90;
      tessivane_codegen_host_reset(&kCodegenConfig);
      const int found = discover_project_root();
      std::printf("%d %s\n", found, g_project_root.c_str());
      return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << c.what;
    // With no project found the expected text is "0", a space and nothing more, so g_project_root
    // must also be empty after a failed search.
    EXPECT_EQ(r.out, c.root ? "1 " + t.at(c.root) + "\n" : std::string("0 \n")) << c.what;
    EXPECT_EQ(r.err.find("skipping") != std::string::npos, c.skipped_line) << c.what << ": " << r.err;
  }
}

// Which folder is taken as the build folder, and which file in it as the product, for different
// folders on disk, an override variable and a recorded program name.
TEST(CodegenHost, BuildFolderAndProductPath) {
  struct Case {
    std::vector<const char*> dirs;
    const char* variable;   // absolute value, or null
    const char* name_file;  // content of build-release's name file, or null
    const char* build;      // expected, relative to the project
    const char* exe;
  };
  // build-release wins over build, and it is also the answer when no folder exists. A recorded
  // name loses its trailing blanks, so "renamed \t\r\n" gives "renamed"; one that is blank, is
  // ".." or holds a separator falls back to varnock_ii, which keeps the product inside the build
  // folder. The variable wins over an existing build-release even though its own folder is never
  // made.
  const Case cases[] = {
      {{"build-release", "build"}, nullptr, nullptr, "build-release", "build-release/varnock_ii"},
      {{}, nullptr, nullptr, "build-release", "build-release/varnock_ii"},
      {{"build"}, nullptr, nullptr, "build", "build/varnock_ii"},
      {{"build-ci"}, nullptr, nullptr, "build-ci", "build-ci/varnock_ii"},
      {{"build-release"}, nullptr, "x\n", "build-release", "build-release/x"},
      {{"build-release"}, nullptr, "renamed \t\r\n", "build-release", "build-release/renamed"},
      {{"build-release"}, nullptr, "../x\n", "build-release", "build-release/varnock_ii"},
      {{"build-release"}, nullptr, "..\n", "build-release", "build-release/varnock_ii"},
      {{"build-release"}, nullptr, "sub\\x\n", "build-release", "build-release/varnock_ii"},
      {{"build-release"}, nullptr, " \n", "build-release", "build-release/varnock_ii"},
      {{"build-release"}, "out", nullptr, "out", "out/varnock_ii"},
  };
  for (const Case& c : cases) {
    CodegenTree t;
    const std::string root = t.project("proj");
    for (const char* d : c.dirs) t.dir(std::string("proj/") + d);
    if (c.name_file) t.write("proj/build-release/tessivane_exe_name-psx-runtime.txt", c.name_file);
    TvChildEnv env{{}, {"VARNOCK_II_BUILD_DIR"}};
    if (c.variable) env.set.push_back({"VARNOCK_II_BUILD_DIR", root + "/" + c.variable});
    const TvChildResult r = tv_run_in_child(env, [&] {
      tessivane_codegen_host_reset(&kCodegenConfig);
      // Set by hand, so this test does not depend on discovery.
      g_project_root = root;
      const int ok = resolve_build_paths();
      std::printf("%d|%s|%s", ok, g_build_dir.c_str(), g_exe_path.c_str());
      return 0;
    });
    EXPECT_EQ(r.out, "1|" + root + "/" + c.build + "|" + root + "/" + c.exe) << (c.name_file ? c.name_file : "");
    // Working out the paths must not create the folder: where the row made none, build-release is
    // still absent afterwards.
    EXPECT_FALSE(fs::exists(root + "/build-release") && c.dirs.empty());
  }
  CodegenTree t;
  tessivane_codegen_host_reset(&kCodegenConfig);
  g_project_root = t.project("");
  std::string diagnostic;
  ASSERT_EQ(resolve_diagnostic_exe_path(&diagnostic), 1);
  EXPECT_EQ(diagnostic, t.at("build-diagnostic/varnock_ii"));
  // A root too long for the host's path limit must make both functions return 0 rather than yield
  // a shortened path.
  g_project_root = std::string(1100, 'r');
  EXPECT_EQ(resolve_diagnostic_exe_path(&diagnostic), 0);
  EXPECT_EQ(resolve_build_paths(), 0);
}

// The sources count as present when the game's dispatch file, the BIOS back-end's full source and
// its dispatch file all exist and the last one names the back-end's entry. The row with
// "SCPH5552_psx_bios" has every file but not the full entry name, so it still reports missing.
TEST(CodegenHost, SourcesTest) {
  const std::string backend = "const PsxBiosBackend* SCPH5552_psx_bios_backend(void);\n";
  struct Case {
    const char* what;
    bool dispatch, full;
    const char* bios_dispatch;  // content, or null
    int missing;
  };
  const Case cases[] = {
      {"nothing", false, false, nullptr, 1},
      {"game only", true, false, nullptr, 1},
      {"both", true, true, backend.c_str(), 0},
      {"backend entry never named", true, true, "/* SCPH5552_psx_bios */\n", 1},
      {"backend dispatch without its full source", true, false, backend.c_str(), 1},
      {"backend only", false, true, backend.c_str(), 1},
  };
  for (const Case& c : cases) {
    CodegenTree t;
    tessivane_codegen_host_reset(&kCodegenConfig);
    g_project_root = t.project("");
    t.write("bios.cfg", "/x/SCPH5552.BIN\n");  // a retail choice: the back-end is needed
    if (c.dispatch) t.write("generated/TSVN_000.01_dispatch.c", "");
    if (c.full) t.write("tessivane/generated/SCPH5552_full.c", "");
    if (c.bios_dispatch) t.write("tessivane/generated/SCPH5552_dispatch.c", c.bios_dispatch);
    EXPECT_EQ(tessivane_codegen_host_sources_missing(&kCodegenConfig), c.missing) << c.what;
    // With an empty build target the answer is 0 for every row, even for the one with no files at
    // all.
    CodegenHostConfig no_target = kCodegenConfig;
    no_target.cmake_target = "";
    EXPECT_EQ(tessivane_codegen_host_sources_missing(&no_target), 0) << c.what;
  }
}

TEST(CodegenHost, WriteProbe) {
  CodegenTree t;
  tessivane_codegen_host_reset(&kCodegenConfig);
  g_project_root = t.project("");
  // Success must leave the message buffer alone, hence the text put in beforehand.
  char error[512] = "untouched";
  EXPECT_EQ(host_preflight_project_root(error, sizeof error), 1);
  EXPECT_STREQ(error, "untouched");
  // The check tries a real write in the project folder, and its file must be gone afterwards.
  EXPECT_FALSE(codegen_exists(t.at(".tessivane_write_probe")));
  // Not writable even for root.
  g_project_root = "/proc";
  EXPECT_EQ(host_preflight_project_root(error, sizeof error), 0);
  EXPECT_STREQ(error,
               "The install folder is not writable: /proc. Move the game folder somewhere writable (e.g. your user "
               "folder) or fix its permissions, then retry.");
}

TEST(CodegenHost, FilesAndFolders) {
  CodegenTree t;
  tessivane_codegen_host_reset(&kCodegenConfig);
  g_project_root = t.project("proj");
  // A relative name is looked up in the project root and also beside the product, so both places
  // are set before the lookups.
  g_exe_path = t.at("proj/build-release/varnock_ii");
  t.write("proj/in_root.bin", "r");
  t.write("proj/build-release/beside.bin", "p");
  std::string out;
  ASSERT_EQ(absolutize_existing_file("in_root.bin", &out), 1);
  EXPECT_EQ(out, t.at("proj/in_root.bin"));
  ASSERT_EQ(absolutize_existing_file("beside.bin", &out), 1);
  EXPECT_EQ(out, t.at("proj/build-release/beside.bin"));
  // The path returned for a link is that of its target, not of the link.
  fs::create_symlink(t.at("proj/in_root.bin"), t.at("link.bin"));
  ASSERT_EQ(absolutize_existing_file(t.at("link.bin").c_str(), &out), 1);
  EXPECT_EQ(out, t.at("proj/in_root.bin"));
  EXPECT_EQ(host_paths_same_file(t.at("link.bin").c_str(), t.at("proj/in_root.bin").c_str()), 1);
  EXPECT_EQ(absolutize_existing_file("gone.bin", &out), 0);
  // Unlike dirname_copy, a failed lookup clears the output, which held the path from the call
  // before.
  EXPECT_EQ(out, "");
  EXPECT_EQ(absolutize_existing_file("build-release", &out), 0);  // a folder is no file

  EXPECT_EQ(mkdir_p(t.at("a/b/c").c_str()), 1);
  // Repeated on purpose: folders that already exist count as success.
  EXPECT_EQ(mkdir_p(t.at("a/b/c").c_str()), 1);
  EXPECT_TRUE(fs::is_directory(t.at("a/b/c")));
  // A plain file stands where a parent folder is needed, so nothing can be made below it.
  EXPECT_EQ(mkdir_p(t.at("proj/in_root.bin/x").c_str()), 0);
  EXPECT_EQ(mkdir_p(std::string(1400, 'd').c_str()), 0);

  // The first line counts alone, with trailing blanks and line ends removed. If nothing is left
  // the read fails, even when a later line has text.
  struct Line {
    const char* content;
    int ok;
    const char* line;
  };
  const Line lines[] = {
      {"/path/to/file.bin\r\nsecond\n", 1, "/path/to/file.bin"},
      {"spaced name \t \n", 1, "spaced name"},
      {"\nsecond\n", 0, ""},
      {"", 0, ""},
  };
  for (const Line& l : lines) {
    const std::string p = t.write("line.txt", l.content);
    EXPECT_EQ(read_line_file(p.c_str(), &out, 64), l.ok) << l.content;
    // `out` carries over from row to row, so the empty first line after "spaced name" also shows
    // that a failure clears it.
    EXPECT_EQ(out, l.line) << l.content;
  }
  EXPECT_EQ(read_line_file(t.at("proj").c_str(), &out, 64), 0);  // a folder reads as nothing
  EXPECT_EQ(read_line_file(t.at("gone").c_str(), &out, 64), 0);
  // Here an overlong line is cut and not refused: of 300 characters the first 255 are returned,
  // and the call still succeeds.
  t.write("long.txt", std::string(300, 'x') + "\n");
  EXPECT_EQ(read_first_line(t.at("long.txt").c_str(), &out), 1);
  EXPECT_EQ(out, std::string(255, 'x'));
}

}  // namespace
