// modtool over the package manager: an archive made by Debian's zip installed, listed, a feature
// switched on and read back by a new process; refusals print their message and write nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "mods/tests/mod_manifest_fixture.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const char kManifest[] = R"(format_version = 5
id = "demo.pack"
version = "1.0.0"
name = "Demo Pack"
[[target]]
game_id = "*"
[[feature]]
id = "main"
name = "Main"
[[feature]]
id = "extra"
name = "Extra"
default_enabled = true
[[option]]
feature = "main"
id = "level"
label = "Level"
type = "integer"
min = 0
max = 10
default = 2
)";

class ModTool : public ::testing::Test {
 protected:
  TvTempDir dir{"mod_tool"};
  fs::path root() const { return dir.path() / "mods"; }
  TvCommandResult tool(const std::string& args) {
    return tv_run_command(std::string(MODTOOL_BIN) + " --mods-root " + root().string() + " " + args);
  }
  fs::path archive() {
    mod_test::write_text(dir.path() / "src" / "manifest.toml", kManifest);
    mod_test::write_text(dir.path() / "src" / "data" / "notes.txt", std::string(4000, 'n'));
    const TvCommandResult zip = tv_run_command("cd " + (dir.path() / "src").string() + " && zip -q -r ../pack.vizove .");
    if (zip.status != 0) return {};
    return dir.path() / "pack.vizove";
  }
};

TEST_F(ModTool, InstallListEnableAndAgain) {
  const fs::path pack = archive();
  if (pack.empty()) GTEST_SKIP() << "Debian's zip is not installed";
  mod_test::write_text(root() / "bundled/demo.pack/1.0.0/manifest.toml", kManifest);

  TvCommandResult r = tool("install " + pack.string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "installed demo.pack 1.0.0\n");
  const fs::path installed = root() / "installed/demo.pack/1.0.0";
  EXPECT_EQ(mod_test::slurp(installed / "manifest.toml"), kManifest);
  EXPECT_EQ(fs::file_size(installed / "data/notes.txt"), 4000u);

  r = tool("list");
  EXPECT_EQ(r.out, "demo.pack 1.0.0 installed, over a bundled copy, in use\n  main off\n  extra on\n");

  r = tool("enable demo.pack main on");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(mod_test::slurp(root() / "state.toml"), "format_version = 2\n\n[[package]]\nid = \"demo.pack\"\n\n[[feature]]\n"
                                          "package_id = \"demo.pack\"\nid = \"main\"\nenabled = true\n");
  r = tool("set demo.pack main level 7");
  ASSERT_EQ(r.status, 0) << r.out;
  r = tool("list");
  EXPECT_EQ(r.out, "demo.pack 1.0.0 installed, over a bundled copy, in use\n  main on\n  extra on\n");

  r = tool("install " + pack.string());
  EXPECT_EQ(r.status, 1 << 8);
  EXPECT_EQ(r.out, "modtool: package version is already installed\n");
  EXPECT_TRUE(fs::is_empty(root() / ".staging"));

  r = tool("set demo.pack main level 11");
  EXPECT_EQ(r.out, "modtool: invalid feature option value\n");
  r = tool("enable demo.pack legacy on");
  EXPECT_EQ(r.out, "modtool: unknown package feature\n");
}

TEST_F(ModTool, CorruptStateStopsEveryEdit) {
  mod_test::write_text(root() / "installed/demo.pack/1.0.0/manifest.toml", kManifest);
  mod_test::write_text(root() / "state.toml", "format_version = 7\n");
  const TvCommandResult r = tool("enable demo.pack main on");
  EXPECT_EQ(r.status, 1 << 8);
  EXPECT_EQ(r.out, "modtool: " + (root() / "state.toml").string() + ": unsupported state format_version\n");
  EXPECT_EQ(mod_test::slurp(root() / "state.toml"), "format_version = 7\n") << "nothing written";
}

TEST_F(ModTool, StateFolderAndRemoval) {
  mod_test::write_text(root() / "installed/demo.pack/1.0.0/manifest.toml", kManifest);
  const fs::path state = dir.path() / "user" / "mods";
  TvCommandResult r = tv_run_command(std::string(MODTOOL_BIN) + " --mods-root " + root().string() + " --state-dir " +
                                     state.string() + " enable demo.pack extra off");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::exists(state / "state.toml"));
  EXPECT_FALSE(fs::exists(root() / "state.toml"));
  r = tool("remove demo.pack 1.0.0");
  EXPECT_EQ(r.status, 1 << 8) << "extra is on by default in the mods root's state";
  EXPECT_EQ(r.out, "modtool: cannot remove an active package version\n");
  r = tool("enable demo.pack extra off");
  ASSERT_EQ(r.status, 0) << r.out;
  r = tool("remove demo.pack 1.0.0");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(fs::exists(root() / "installed/demo.pack/1.0.0"));
  EXPECT_EQ(tool("list").out, "demo.pack: selection kept, not in the catalogue\n");
}

}  // namespace
