// modtool over the package manager: an archive made by Debian's zip installed, listed, a feature
// switched on and read back by a new process; refusals print their message and write nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "mods/mod_packages.h"
#include "mods/tests/mod_manifest_fixture.h"
#include "mods/tests/mods_guide_example.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Runs the modtool program as a separate process for each command and compares its output, exit
// status and the files it leaves. Since no process outlives its command, whatever one step passes
// to the next goes through the mods root: installed packages in folders by id and version, and
// choices in state.toml. The fixture gives each test its own temporary root and packs archives
// with the system's zip, and tests that need zip skip when it fails. Statuses are raw wait
// statuses, so exit code 1 reads as 1 << 8.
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
  // Adds the test's own mods root to the command. The arguments are joined into one command line
  // without quoting, so one string can carry several of them.
  TvCommandResult tool(const std::string& args) {
    return tv_run_command(std::string(MODTOOL_BIN) + " --mods-root " + root().string() + " " + args);
  }
  // Returns an empty path when zip fails, which the caller turns into a skip instead of a failure.
  fs::path archive() {
    mod_test::write_text(dir.path() / "src" / "manifest.toml", kManifest);
    // 4000 equal bytes compress well, and the size is checked again after installation to show the
    // entry was unpacked in full.
    mod_test::write_text(dir.path() / "src" / "data" / "notes.txt", std::string(4000, 'n'));
    // Zipping from inside the folder puts manifest.toml at the root of the archive, and writing to
    // the parent folder keeps the archive from being added to itself.
    const TvCommandResult zip = tv_run_command("cd " + (dir.path() / "src").string() + " && zip -q -r ../pack.vizove .");
    if (zip.status != 0) return {};
    return dir.path() / "pack.vizove";
  }
  // Installs a package folder as an archive made by Debian's zip; false when zip is missing.
  bool install_zip(const std::string& name, const std::map<std::string, std::string>& files) {
    const fs::path src = dir.path() / ("src_" + name);
    for (const auto& [file, text] : files) mod_test::write_text(src / file, text);
    if (tv_run_command("cd " + src.string() + " && zip -q -r ../" + name + ".zip .").status != 0) return false;
    const TvCommandResult r = tool("install " + (dir.path() / (name + ".zip")).string());
    // A fatal assertion can't be used in a function that returns bool. A failed install is
    // recorded here and true is still returned, so the caller doesn't mistake it for a missing zip
    // and skip.
    EXPECT_EQ(r.status, 0) << r.out;
    return true;
  }
};

TEST_F(ModTool, InstallListEnableAndAgain) {
  const fs::path pack = archive();
  if (pack.empty()) GTEST_SKIP() << "Debian's zip is not installed";
  // The same id and version also exists as a bundled package, which is why the listing says the
  // installed one is over a bundled copy.
  mod_test::write_text(root() / "bundled/demo.pack/1.0.0/manifest.toml", kManifest);

  TvCommandResult r = tool("install " + pack.string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "installed demo.pack 1.0.0\n");
  const fs::path installed = root() / "installed/demo.pack/1.0.0";
  EXPECT_EQ(mod_test::slurp(installed / "manifest.toml"), kManifest);
  EXPECT_EQ(fs::file_size(installed / "data/notes.txt"), 4000u);

  r = tool("list");
  // Nothing has been chosen yet, so these are the manifest defaults: main has no default_enabled
  // and is off, extra sets it and is on.
  EXPECT_EQ(r.out, "demo.pack 1.0.0 installed, over a bundled copy, in use\n  main off\n  extra on\n");

  r = tool("enable demo.pack main on");
  ASSERT_EQ(r.status, 0) << r.out;
  // Only the feature that was switched is written. extra is on by default and gets no entry, so a
  // later change of its default would still reach this user.
  EXPECT_EQ(mod_test::slurp(root() / "state.toml"), "format_version = 2\n\n[[package]]\nid = \"demo.pack\"\n\n[[feature]]\n"
                                          "package_id = \"demo.pack\"\nid = \"main\"\nenabled = true\n");
  r = tool("set demo.pack main level 7");
  ASSERT_EQ(r.status, 0) << r.out;
  r = tool("list");
  // main was switched on by an earlier process, so reading "on" here proves the choice came back
  // from state.toml.
  EXPECT_EQ(r.out, "demo.pack 1.0.0 installed, over a bundled copy, in use\n  main on\n  extra on\n");

  r = tool("install " + pack.string());
  EXPECT_EQ(r.status, 1 << 8);
  EXPECT_EQ(r.out, "modtool: package version is already installed\n");
  // A refused install must not leave a half-unpacked package behind in the staging folder.
  EXPECT_TRUE(fs::is_empty(root() / ".staging"));

  // The manifest allows 0 to 10, so 11 is the first value above the range.
  r = tool("set demo.pack main level 11");
  EXPECT_EQ(r.out, "modtool: invalid feature option value\n");
  r = tool("enable demo.pack legacy on");
  EXPECT_EQ(r.out, "modtool: unknown package feature\n");
}

// An unreadable state.toml is named and kept: every edit that would save it is refused, listing and
// removing a package still work.
TEST_F(ModTool, CorruptStateStopsEveryEditButNotListOrRemove) {
  mod_test::write_text(root() / "installed/demo.pack/1.0.0/manifest.toml", kManifest);
  // 10000 open brackets go far beyond the nesting limit of 64, so this package can't be read while
  // demo.pack beside it can.
  mod_test::write_text(root() / "installed/deep.pack/1.0.0/manifest.toml", "a = " + std::string(10000, '['));
  // The tool writes format_version 2, as the test above shows, and doesn't accept 7.
  mod_test::write_text(root() / "state.toml", "format_version = 7\n");
  const std::string why = (root() / "state.toml").string() + ": unsupported state format_version";
  TvCommandResult r = tool("enable demo.pack main on");
  EXPECT_EQ(r.status, 1 << 8);
  // The reason appears twice: once when the state is loaded and once when the edit is refused, the
  // second time with the advice to fix or remove the file.
  EXPECT_NE(r.out.find("modtool: " + why + "\nmodtool: " + why +
                       " (the file is kept as it is; fix or remove it to save mod choices)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(mod_test::slurp(root() / "state.toml"), "format_version = 7\n") << "nothing written";
  r = tool("list");
  EXPECT_EQ(r.status, 0) << r.out;
  // Searched for instead of compared whole, because the same output also holds the error for
  // deep.pack and the entry for demo.pack.
  EXPECT_NE(r.out.find("modtool: " + why + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("deep.pack/1.0.0/manifest.toml: 1: arrays or inline tables nested deeper than 64"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("demo.pack 1.0.0"), std::string::npos) << r.out;
  // The package is found by its id and version even though its manifest can't be parsed, so a
  // broken package can still be removed.
  r = tool("remove deep.pack 1.0.0");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(fs::exists(root() / "installed/deep.pack/1.0.0"));
  EXPECT_EQ(mod_test::slurp(root() / "state.toml"), "format_version = 7\n");
}

// Without --mods-root the tool says which folders it works on; with one it says nothing more.
TEST_F(ModTool, DefaultRootsAreNamed) {
  const std::string beside = (std::filesystem::path(MODTOOL_BIN).parent_path() / "mods").string();
  // Called directly because tool() would add --mods-root and hide the defaults.
  const TvCommandResult r = tv_run_command(std::string(MODTOOL_BIN) + " list");
  // rfind with position 0 is a test for "starts with": the line must open the output, and whatever
  // follows the second folder is left open.
  EXPECT_EQ(r.out.rfind("modtool: mods root " + beside + ", choices in " + beside + " ", 0), 0u) << r.out;
  EXPECT_EQ(tool("list").out.find("mods root"), std::string::npos);
}

TEST_F(ModTool, StateFolderAndRemoval) {
  mod_test::write_text(root() / "installed/demo.pack/1.0.0/manifest.toml", kManifest);
  const fs::path state = dir.path() / "user" / "mods";
  // With --state-dir the choice goes to that folder alone. The package is still looked up under
  // the mods root.
  TvCommandResult r = tv_run_command(std::string(MODTOOL_BIN) + " --mods-root " + root().string() + " --state-dir " +
                                     state.string() + " enable demo.pack extra off");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::exists(state / "state.toml"));
  EXPECT_FALSE(fs::exists(root() / "state.toml"));
  // tool() passes no --state-dir, so this run doesn't see the "off" saved above. By default extra
  // is on, the package counts as active and the removal is refused.
  r = tool("remove demo.pack 1.0.0");
  EXPECT_EQ(r.status, 1 << 8) << "extra is on by default in the mods root's state";
  EXPECT_EQ(r.out, "modtool: cannot remove an active package version\n");
  // The same choice, now saved in the mods root's own state, leaves no feature on and lets the
  // removal through.
  r = tool("enable demo.pack extra off");
  ASSERT_EQ(r.status, 0) << r.out;
  r = tool("remove demo.pack 1.0.0");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(fs::exists(root() / "installed/demo.pack/1.0.0"));
  // Removing the package doesn't delete its entry in state.toml, so the listing still names it.
  EXPECT_EQ(tool("list").out, "demo.pack: selection kept, not in the catalogue\n");
}

// A format 2 package with no [[feature]] table. The plan lists its patch under a feature called
// "legacy", and the package is switched on by id alone. Two packages made here with different
// replace bytes collide, because both write the same two bytes.
std::string legacy_manifest(const std::string& id, const std::string& replace) {
  return "format_version = 2\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
         "\"\n[[target]]\ngame_id = \"SLUS-00000\"\n[[patch]]\ntarget = \"main_exe\"\naddress = 0x80010000\n"
         "expected = \"0000\"\nreplace = \"" + replace + "\"\n";
}

// Feature "main" (on by default): a sparse write, a file overlay and a verified resource; feature
// "host" holds a host-only plug-in, which changes nothing in the canonical text.
std::string feature_manifest(const std::string& disc_sha) {
  // The patch guards four bytes at 0x80020000 but writes two of them: offset 1 gets the constant
  // AB and offset 3 gets the level as one byte. The overlay and the resource declare the same
  // digest because the test gives both the 7-byte content PAYLOAD. The disc digest is a parameter
  // so that the target matches the image the test creates.
  return R"(format_version = 11
id = "feat.pack"
version = "2.0.0"
name = "Feature Pack"
[[target]]
game_id = "*"
disc_sha256 = ")" + disc_sha + R"("
[[feature]]
id = "main"
name = "Main"
default_enabled = true
[[option]]
feature = "main"
id = "level"
label = "Level"
type = "integer"
min = 0
max = 10
default = 3
[[patch]]
feature = "main"
target = "main_exe"
address = 0x80020000
expected = "00000000"
[[patch.fields]]
offset = 1
replace = "AB"
[[patch.fields]]
offset = 3
option = "level"
encoding = "u8"
[[overlay]]
feature = "main"
target = "disc_user"
offset = 4096
file = "payload.bin"
sha256 = "ea36e4da4017000028db7794d946b152540d7c68bbdb6c60e999f1dce19a409b"
[[resource]]
feature = "main"
id = "donor"
label = "Donor"
format = "file"
size = 7
sha256 = "ea36e4da4017000028db7794d946b152540d7c68bbdb6c60e999f1dce19a409b"
[[feature]]
id = "host"
name = "Host"
default_enabled = true
[[plugin]]
feature = "host"
id = "psx.rewind"
netplay = "host_only"
)";
}

TEST_F(ModTool, PlanOfInstalledArchives) {
  if (!install_zip("solo", {{"manifest.toml", legacy_manifest("solo", "1234")}}))
    GTEST_SKIP() << "Debian's zip is not installed";
  // plan takes the mods root as a positional argument, unlike the commands run through tool().
  const auto plan = [&](const std::string& extra = "") {
    return tv_run_command(std::string(MODTOOL_BIN) + " plan " + root().string() + " --game SLUS-00000" + extra);
  };
  // Computes the digest again from everything printed before the fingerprint line, so the checks
  // below show that the fingerprint covers exactly that text. Without such a line it returns an
  // empty string.
  const auto fingerprint_of = [](const std::string& out) {
    const size_t at = out.find("fingerprint: ");
    return at == std::string::npos ? std::string() : TessivaneV4::fingerprint_text(out.substr(0, at));
  };

  // Installed but switched off: only the disc line.
  TvCommandResult r = plan();
  ASSERT_EQ(r.status, 0) << r.out;
  // source_disc is empty because no --disc was given.
  EXPECT_EQ(r.out, "source_disc=\nfingerprint: " + fingerprint_of(r.out) + "\n");

  ASSERT_EQ(tool("enable solo on").status, 0);
  r = plan();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "source_disc=\nsolo@1.0.0\nfeature:legacy=enabled\nmain_exe@80010000:0000>1234:solo:legacy\n"
                   "fingerprint: " + fingerprint_of(r.out) + "\n");

  // The disc: any image file; its digest is the file's.
  const fs::path disc = dir.path() / "disc.bin";
  mod_test::write_text(disc, "DISC");
  const std::string disc_sha = TessivaneV4::fingerprint_text("DISC");
  ASSERT_TRUE(install_zip("feat", {{"manifest.toml", feature_manifest(disc_sha)}, {"payload.bin", "PAYLOAD"}}));
  mod_test::write_text(dir.path() / "donor.bin", "PAYLOAD");
  // A resource is supplied by the user, not by the archive. donor.bin has the 7 bytes and the
  // digest that the manifest declares.
  ASSERT_EQ(tool("resource feat.pack main donor " + (dir.path() / "donor.bin").string()).status, 0);
  // Differs from the default of 3, so the 3=07 in the plan must come from the saved choice.
  ASSERT_EQ(tool("set feat.pack main level 7").status, 0);
  r = plan(" --disc " + disc.string());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string payload_sha = mod_test::kPayloadSha;
  // feat.pack comes before solo although it was installed later. The sparse line lists only the
  // owned bytes, 1=ab and 3=07, and the overlay offset 4096 is printed in hexadecimal as 1000. The
  // disc_sha256 line follows the fingerprint and so isn't covered by it.
  EXPECT_EQ(r.out, "source_disc=" + disc_sha + "\nfeat.pack@2.0.0\nfeature:main=enabled\nfeature:main:level=7\n"
                   "solo@1.0.0\nfeature:legacy=enabled\n"
                   "sparse_main_exe@80020000:guard=00000000:owned=1=ab,3=07,:feat.pack:main\n"
                   "main_exe@80010000:0000>1234:solo:legacy\n"
                   "disc_user_overlay@1000:" + payload_sha + "::feat.pack:main\n"
                   "resource:feat.pack:main:donor=file:7:" + payload_sha + "\n"
                   "fingerprint: " + fingerprint_of(r.out) + "\ndisc_sha256: " + disc_sha + "\n");
  // The preview leaves the resource's media alone only for packages with a preparer: the same text.
  EXPECT_EQ(plan(" --disc " + disc.string() + " --preview").out, r.out);

  // A second legacy package writing other bytes at the same address rejects the plan.
  ASSERT_TRUE(install_zip("rival", {{"manifest.toml", legacy_manifest("rival", "5678")}}));
  // Enabling succeeds: the collision is found only when a plan is built.
  ASSERT_EQ(tool("enable rival on").status, 0);
  r = plan(" --disc " + disc.string());
  EXPECT_EQ(r.status, 1 << 8);
  // The range in the message includes its last byte, so two bytes at 0x80010000 end at 0x80010001.
  // No part of the plan is printed.
  EXPECT_EQ(r.out, "error: solo/legacy collides at main_exe:0x80010000-0x80010001 with rival/legacy\n"
                   "diagnostic: solo/legacy rival/legacy main_exe:0x80010000-0x80010001\n");
}

// plan --exe/--disc reads the bytes each patch guards: one "guard:" line per patch the files refuse,
// with where it is and the bytes found, and exit 1; files that hold the bytes pass.
TEST_F(ModTool, PlanChecksGuardsAgainstTheExeAndTheDisc) {
  // Written straight into the installed folder, so this test needs no zip, and on by default, so
  // it needs no enable step.
  mod_test::write_text(root() / "installed/g.pack/1.0.0/manifest.toml",
                       "format_version = 13\nid = \"g.pack\"\nversion = \"1.0.0\"\nname = \"G\"\n[[target]]\n"
                       "game_id = \"*\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
                       "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                       "expected = \"11 22\"\nreplace = \"00 00\"\n"
                       "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0x1002\n"
                       "expected = \"AA\"\nreplace = \"BB\"\n");
  // A PS-X EXE whose text (0x800 bytes at `load`) starts with `b0 b1`, and an image of 2048-byte
  // sectors holding `d` at 0x1002.
  const auto files = [&](uint32_t load, uint8_t b0, uint8_t b1, uint8_t d) {
    std::string exe(4096, '\0');
    exe.replace(0, 8, "PS-X EXE");
    // The header holds the entry point at 0x10 and the load address at 0x18, both as little-endian
    // words. 0x80010000 is stored as 00 00 01 80.
    for (const int at : {0x10, 0x18})
      for (int i = 0; i < 4; ++i) exe[at + i] = static_cast<char>(load >> (8 * i));
    exe[0x1D] = 0x08;  // text size 0x800
    // The program text follows the 2048-byte header, so these two bytes land at the load address
    // itself.
    exe[2048] = static_cast<char>(b0), exe[2049] = static_cast<char>(b1);
    // Offset 0x1002 is 4098, byte 2 of sector 2. The rest is zero, so only d decides whether the
    // disc guard holds.
    std::string disc(8 * 2048, '\0');
    disc[0x1002] = static_cast<char>(d);
    mod_test::write_text(dir.path() / "g.exe", exe);
    mod_test::write_text(dir.path() / "g.iso", disc);
    return tv_run_command(std::string(MODTOOL_BIN) + " --mods-root " + root().string() + " plan " + root().string() +
                          " --exe " + (dir.path() / "g.exe").string() + " --disc " + (dir.path() / "g.iso").string());
  };
  // The second case breaks both guards, and each gets its own line. In the third the text covers
  // 0x80020000 to 0x800207FF, so the patch address lies outside it and no bytes can be compared,
  // while the disc guard still holds.
  const struct {
    uint32_t load;
    uint8_t b0, b1, d;
    const char* guards;
  } cases[] = {
      {0x80010000, 0x11, 0x22, 0xAA, ""},
      {0x80010000, 0x99, 0x88, 0x00,
       "guard: g.pack/main at 0x80010000: expected 11 22, found 99 88\n"
       "guard: g.pack/main at disc_user offset 0x1002: expected AA, found 00\n"},
      {0x80020000, 0x11, 0x22, 0xAA, "guard: g.pack/main at 0x80010000: outside the EXE's program text\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.guards);
    const TvCommandResult r = files(c.load, c.b0, c.b1, c.d);
    // An empty guards text means the files pass and the exit code is 0; otherwise it is 1.
    EXPECT_EQ(r.status, c.guards[0] ? 1 << 8 : 0) << r.out;
    const size_t end = r.out.find("disc_sha256: ");
    ASSERT_NE(end, std::string::npos) << r.out;
    // Compares everything after the disc_sha256 line, so an extra guard line fails the case just
    // as a missing one does.
    EXPECT_EQ(r.out.substr(r.out.find('\n', end) + 1), c.guards);
  }
}

}  // namespace

// docs/mods.md's complete example, taken from the guide as it stands: accepted by `modtool check`
// with every patch and the overlay read, and installed from a ZIP and switched on as the guide says.
// (TessivaneRun.ModsGuideExampleShowsOnTheDemo runs it on the demo.)
TEST_F(ModTool, GuideExampleIsAccepted) {
  const std::map<std::string, std::string> files = mod_test::mods_guide_package(mod_test::slurp(MODS_GUIDE));
  // An empty result means no package could be taken from the guide, and the steps below would then
  // test nothing.
  ASSERT_FALSE(files.empty());
  for (const auto& [name, body] : files) mod_test::write_text(dir.path() / "guide" / name, body);

  const TvCommandResult r = tv_run_command(std::string(MODTOOL_BIN) + " check " + (dir.path() / "guide").string());
  ASSERT_EQ(r.status, 0) << r.out;
  // Patches 0 and 1 share an address and are told apart by the value of the option word. The
  // overlay covers 2512884 to 2512887 and patch 2 writes at 0x2657FA, which is 2512890, so the two
  // don't overlap.
  for (const char* line : {"id: example.demo-words\n",
                           "feature words \"Running words\" (stable, on)\n",
                           "  option word choice default patched (patched, changed)\n",
                           "  patch #0 main_exe 0x80012016 7 bytes order 0 replace when word=patched\n",
                           "  patch #1 main_exe 0x80012016 7 bytes order 1 replace when word=changed\n",
                           "  patch #2 disc_user 0x2657FA 1 bytes order 2 replace\n",
                           "  overlay #0 disc_user 2512884 4 bytes order 0 file title.bin\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

  // The check above works on a plain folder, so it has already run when a missing zip skips the
  // rest.
  if (!install_zip("guide", files)) GTEST_SKIP() << "Debian's zip is not installed";
  ASSERT_EQ(tool("enable example.demo-words title on").status, 0);
  // Only title was switched on here; words is on by default, as the check output says.
  EXPECT_EQ(tool("list").out, "example.demo-words 1.0.0 installed, in use\n  words on\n  title on\n");
}
