/*
 * Checks how a BIOS file is found, judged, shared, built into a module and handed to the machine,
 * using forged images in temporary folders. An image is made with a chosen CRC-32, so a test picks
 * the verdict by picking the checksum and the length. Work that touches the back-end registry, the
 * environment, the working folder or the global flags runs in a child process, which reports
 * through its exit code and printed text; the parent compares that text. The order inside a child
 * matters, since registering a back-end or building a module changes what later calls answer.
 */
#include "host/bios_selection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "config/config_paths.h"
#include "host/host_main.h"
#include "host/start_refusal.h"
#include "host/tests/host_test_support.h"
#include "runtime/core/psx_bios_module.h"
#include "runtime/core/psx_bios_registry.h"
#include "state/launcher_interface.h"
#include "testing/child_process.h"
#include "testing/crc_forge.h"

namespace fs = std::filesystem;

namespace {

// An image with this checksum has the right size but is not the one the build expects, which
// separates the checksum verdicts from the size verdicts.
constexpr uint32_t kScph1001Crc = 0x37157331u;

// 512 KiB of own code (the reset vector spins) with the given CRC-32, or `size` bytes of it.
fs::path write_bios(const fs::path& path, uint32_t crc, size_t size = kExpectedBiosSize) {
  // Built at full size whatever `size` asks for, because the checksum is forged over the complete
  // image.
  std::vector<uint8_t> img(kExpectedBiosSize, 0);
  const uint32_t code[] = {0x0BF00000u, 0x00000000u};
  std::memcpy(img.data(), code, sizeof code);
  tv_forge_crc32(&img, crc);
  // Cutting or padding comes after the forging, so an image of 524287 or 524289 bytes no longer
  // has the requested CRC. The tests that use those lengths expect the refusal to speak of the
  // size.
  img.resize(size, 0x55);
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the path is returned. An existing file is truncated and rewritten in place, which the
  // stamp tests below depend on.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(img.data()), img.size());
  return path;
}

// The bundled identity has no size or checksum and ends in 1; the retail one has both and ends in
// 0. Listings of accepted images name the retail one and leave the bundled one out.
const PsxBiosIdentity kBundledIdentity = {0, 0, 0, 0, 0, 0, 0, 0, "", "HOMEBIOS", 1};
const PsxBiosIdentity kRetailIdentity = {0, 0, 0, 0, 0, kExpectedBiosSize, kExpectedBiosCrc, 0, "", "SCPH5552", 0};
// Fills the dispatch slot of both back-ends. The tests select and activate back-ends but run no
// guest code through these two.
void no_dispatch(CPUState*, uint32_t) {}
const PsxBiosBackend kBundled = {&kBundledIdentity, no_dispatch, nullptr, nullptr, 0, nullptr, 0, nullptr};
const PsxBiosBackend kRetail = {&kRetailIdentity, no_dispatch, nullptr, nullptr, 0, nullptr, 0, nullptr};

// Holds the fields that differ between cases and owns its message text, since the launcher's
// struct exists just in the child. The build_supplied field is expected to be 0 throughout and is
// checked inside verify.
struct Verdict {
  int usable, crc_mismatch, needs_regeneration;
  std::string message;
};

// ae_bios_verify in a child (the registry is per process); `setup` registers back-ends and sets flags.
Verdict verify(const char* path, const std::function<void()>& setup = {}) {
  // The verdict travels back as text: four numbers, a bar, then the message, for example "1 0 0
  // 0|SCPH5552.BIN (CRC OK).".
  const TvChildResult r = tv_run_in_child({}, [&] {
    g_lnch_argv0 = "/nonexistent/bin/tessivane";  // no module building beside it
    if (setup) setup();
    KeshLauncherCBiosVerify v;
    // Filled with a pattern so that a field ae_bios_verify forgets to write shows up as a wrong
    // number instead of passing as 0.
    std::memset(&v, 0x5A, sizeof v);
    // The exit code 9 makes the check on the exit code below fail when the call itself reports
    // failure.
    if (ae_bios_verify(path, &v) != 1) return 9;
    std::printf("%d %d %d %d|%s", v.usable, v.crc_mismatch, v.needs_regeneration, v.build_supplied, v.message);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  Verdict v{};
  // Starts at -1, so output that cannot be parsed fails the check for 0 as well.
  int supplied = -1;
  const size_t bar = r.out.find('|');
  std::sscanf(r.out.c_str(), "%d %d %d %d", &v.usable, &v.crc_mismatch, &v.needs_regeneration, &supplied);
  EXPECT_EQ(supplied, 0);
  // Splits at the first bar. Without one the whole output becomes the message, so the failing
  // comparison shows what the child printed instead.
  v.message = bar == std::string::npos ? r.out : r.out.substr(bar + 1);
  return v;
}

}  // namespace

// The expected tokens are the upper-cased text after the last hyphen of the name, without folder
// or extension. That is why PSX-SCPH5552.ROM gives SCPH5552 while SCPH-1001.bin gives just 1001.
TEST(BiosSelection, ModelTokensAndSiblings) {
  const struct {
    const char* name;
    const char* token;
  } cases[] = {{"SCPH5552.BIN", "SCPH5552"}, {"scph5552.bin", "SCPH5552"}, {"PSX-SCPH5552.ROM", "SCPH5552"},
               {"SCPH-1001.bin", "1001"},    {"/x/y/bios", "BIOS"},         {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(TessivaneV4::bios_model_token(c.name), c.token) << c.name;

  HostTempDir t;
  // The spelling asked for below does not exist as such, which needs a file system that
  // distinguishes case. The .txt file has the same token and must not be picked for a ROM.
  t.write("roms/scph5552.bin", "x");
  t.write("roms/SCPH5552.txt", "x");
  t.write("other/bios/psx-scph1001.ROM", "x");
  EXPECT_EQ(TessivaneV4::resolve_bios_rom(t.root / "roms" / "SCPH5552.BIN"), t.root / "roms" / "scph5552.bin");
  // With nothing suitable beside the requested name, the bios folder below it is searched, and the
  // prefixed name matches by its token.
  EXPECT_EQ(TessivaneV4::resolve_bios_rom(t.root / "other" / "SCPH1001.BIN"),
            t.root / "other" / "bios" / "psx-scph1001.ROM");
  // No match gives the request back unchanged, so the caller can still name the file the user
  // asked for.
  EXPECT_EQ(TessivaneV4::resolve_bios_rom(t.root / "roms" / "SCPH5501.BIN"), t.root / "roms" / "SCPH5501.BIN");
  // A file that exists is taken as it is, whatever its extension.
  EXPECT_EQ(TessivaneV4::resolve_bios_rom(t.root / "roms" / "SCPH5552.txt"), t.root / "roms" / "SCPH5552.txt");
  EXPECT_EQ(TessivaneV4::resolve_bios_rom(""), fs::path());
}

TEST(BiosSelection, ResolvingWhatTheUserGave) {
  HostTempDir t;
  const fs::path exe = t.write("pkg/game/bin/tessivane", "");
  t.write("cwd/keep", "");
  const fs::path up = t.write("pkg/game/bios/scph5552.bin", "x");
  // A decoy: the hyphen makes its token 5552, so it does not match a request for SCPH5552.BIN.
  t.write("pkg/game/bios/SCPH-5552.bin", "x");
  const TvChildResult r = tv_run_in_child({}, [&] {
    // Relative names depend on the working folder, so it is changed in the child and the test
    // process keeps its own.
    if (::chdir((t.root / "cwd").c_str()) != 0) return 1;
    const auto show = [&](const char* text) { std::printf("%s\n", resolve_bios_path(text, exe.c_str()).c_str()); };
    show("");
    show("keep");                 // exists in the working folder
    show("SCPH5552.BIN");         // found as a sibling-by-token in an ancestor's bios folder
    show("/nowhere/SCPH5552.BIN");  // absolute: unchanged
    show("SCPH9999.BIN");         // nothing anywhere: unchanged
    // Created between two identical requests: the same name comes back unchanged before and as a
    // full path after, so the earlier miss must not be remembered.
    t.write("pkg/SCPH9999.BIN", "x");
    show("SCPH9999.BIN");  // exact name in an ancestor of the program's folder
    // This folder lies beside pkg, so it is reached from the temporary root, which is an ancestor
    // of the program's folder.
    t.write("tessivane-v4/SCPH0000.BIN", "x");
    show("SCPH0000.BIN");
    return 0;
  });
  EXPECT_EQ(r.out, "\n" + (t.root / "cwd" / "keep").string() + "\n" + up.string() + "\n/nowhere/SCPH5552.BIN\n" +
                       "SCPH9999.BIN\n" + (t.root / "pkg" / "SCPH9999.BIN").string() + "\n" +
                       (t.root / "tessivane-v4" / "SCPH0000.BIN").string() + "\n");
}

// The order of preference is the dedicated variable, then the XDG data folder, then the home
// folder. An empty variable counts as unset, and with none of them the folder is empty.
TEST(BiosSelection, SharedFolderAndRetailNames) {
  const struct {
    // The first list holds variables to set and the second those to remove, so values inherited
    // from the real environment do not decide a row that depends on their absence.
    TvChildEnv env;
    std::string folder;
  } cases[] = {
      {{{{"TESSIVANE_BIOS_DIR", "/b"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, {}}, "/b"},
      {{{{"TESSIVANE_BIOS_DIR", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, {}}, "/x/tessivane/bios"},
      {{{{"HOME", "/h"}}, {"TESSIVANE_BIOS_DIR", "XDG_DATA_HOME"}}, "/h/.local/share/tessivane/bios"},
      {{{}, {"TESSIVANE_BIOS_DIR", "XDG_DATA_HOME", "HOME"}}, ""},
      {{{{"TESSIVANE_BIOS_DIR", std::string(4096, 'a')}}, {}}, ""},
  };
  // The last row gives a 4096-character folder: the answer must be empty, not a cut path and not
  // the next choice in the order.
  for (const auto& c : cases) {
    const TvChildResult r = tv_run_in_child(c.env, [] {
      std::printf("%s", shared_bios_folder().c_str());
      return 0;
    });
    EXPECT_EQ(r.out, c.folder);
  }
  // Compared as a sequence, so the order of the candidate names is part of what is checked.
  EXPECT_EQ(psx_retail_bios_file_names(), (std::vector<std::string>{"SCPH5552.BIN", "scph5552.bin", "SCPH-5552.BIN",
                                                                    "scph-5552.bin", "SCPH5552.bin", "SCPH-5552.bin"}));
  EXPECT_STREQ(psx_expected_bios_label(), "SCPH5552.BIN");
}

TEST(BiosSelection, LauncherVerdicts) {
  HostTempDir t;
  const std::string good = write_bios(t.root / "good.bin", kExpectedBiosCrc).string();
  const std::string other = write_bios(t.root / "other.bin", kScph1001Crc).string();
  // One byte too few and one too many around 512 * 1024 = 524288, so both sides of the exact size
  // are covered.
  const std::string shorter = write_bios(t.root / "short.bin", kExpectedBiosCrc, 524287).string();
  const std::string longer = write_bios(t.root / "long.bin", kExpectedBiosCrc, 524289).string();
  const std::string missing = (t.root / "missing.bin").string();
  // The setups change process-wide state. They run inside the child that verify starts, so one row
  // cannot influence the next.
  const auto no_homebios = [] { s_homebios_allowed = false; };
  const auto bundled = [] { psx_bios_register(&kBundled); };
  const auto retail = [] { psx_bios_register(&kRetail); };
  // The checksum matters differently by registry. With no back-end registered, the other image is
  // usable with a mismatch warning; with the retail back-end registered it is refused; if the
  // launcher can also regenerate, it is refused but offered a rebuild. With just the bundled
  // back-end, even the expected image is refused. A null path and an empty one both mean that
  // nothing is selected.
  const struct {
    const char* path;
    std::function<void()> setup;
    Verdict want;
  } cases[] = {
      {"", {}, {1, 0, 0, "HomeBIOS will be emitted on Generate & rebuild (optional: pick SCPH5552.BIN). Play uses "
                         "build-release/ after rebuild."}},
      {nullptr, no_homebios, {0, 0, 0, "PlayStation BIOS required (SCPH5552.BIN)."}},
      {"", bundled, {1, 0, 0, "Using bundled HomeBIOS."}},
      {"", [&] { bundled(); no_homebios(); }, {0, 0, 0, "PlayStation BIOS required (SCPH5552.BIN)."}},
      {good.c_str(), bundled, {0, 0, 0, "This build runs its bundled HomeBIOS only; a retail BIOS cannot be selected. "
                                        "Clear the BIOS field to play."}},
      {missing.c_str(), {}, {0, 0, 0, "BIOS file not found."}},
      {shorter.c_str(), {}, {0, 0, 0, "BIOS must be exactly 524288 bytes (got 524287). Use SCPH5552.BIN."}},
      {longer.c_str(), {}, {0, 0, 0, "BIOS must be exactly 524288 bytes (got 524289). Use SCPH5552.BIN."}},
      {good.c_str(), {}, {1, 0, 0, "SCPH5552.BIN (CRC OK)."}},
      {other.c_str(), {}, {1, 1, 0, "CRC32 37157331 (this build expects SCPH-5552, CRC32 D786F0B9)."}},
      {good.c_str(), retail, {1, 0, 0, "SCPH5552.BIN (CRC OK)."}},
      {other.c_str(), retail, {0, 1, 0, "This BIOS is not compiled into this build and cannot be added to it. Use one "
                                        "this build accepts, or clear the field for HomeBIOS."}},
      {other.c_str(), [&] { retail(); g_lnch_can_regen = true; },
       {0, 1, 1, "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use HomeBIOS)."}},
  };
  for (const auto& c : cases) {
    // The path is valid for the call because the strings it points into are locals of this test.
    const Verdict v = verify(c.path, c.setup);
    EXPECT_EQ(v.message, c.want.message) << (c.path ? c.path : "(null)");
    EXPECT_EQ(v.usable, c.want.usable) << v.message;
    EXPECT_EQ(v.crc_mismatch, c.want.crc_mismatch) << v.message;
    EXPECT_EQ(v.needs_regeneration, c.want.needs_regeneration) << v.message;
  }
  // No place for the verdict makes the call return 0, where verify insists on 1.
  EXPECT_EQ(ae_bios_verify(good.c_str(), nullptr), 0);
}

TEST(BiosSelection, SharedRetailCopyOnlyForARegisteredImage) {
  HostTempDir t;
  const fs::path good = write_bios(t.root / "in" / "my_dump.bin", kExpectedBiosCrc);
  const fs::path shared = t.root / "shared";
  // Redirects the shared folder into the temporary one; without it the copy would go to the folder
  // of whoever runs the tests.
  const TvChildEnv env{{{"TESSIVANE_BIOS_DIR", shared.string()}}, {}};
  TvChildResult r = tv_run_in_child(env, [&] {
    store_shared_retail_bios(good);  // empty registry: nothing is kept
    // The folder itself must be absent: a call that keeps nothing must not leave an empty folder
    // behind.
    return fs::exists(shared) ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  r = tv_run_in_child(env, [&] {
    psx_bios_register(&kRetail);
    store_shared_retail_bios(good);
    // Throws if the first call did not store the copy under this name, so the rename also checks
    // the name.
    fs::rename(shared / "SCPH5552.BIN", shared / "renamed.rom");
    store_shared_retail_bios(good);  // there already under another name
    // Recognising the image by file name alone would add a second copy here and give 2. The
    // expected "1 1" means one file, and that it is the renamed one.
    int n = 0;
    for (const auto& e : fs::directory_iterator(shared)) n += e.is_regular_file() ? 1 : 0;
    std::printf("%d %d", n, fs::exists(shared / "renamed.rom") ? 1 : 0);
    return 0;
  });
  EXPECT_EQ(r.out, "1 1");
}

// Each BIOS the build cannot use gets one message that names the file and what is wrong with it, and
// what the start does instead when the caller says so.
TEST(BiosSelection, AcceptedImagesAndWhatIsWrongWithAnImage) {
  HostTempDir t;
  const fs::path other = write_bios(t.root / "other.bin", kScph1001Crc);
  const fs::path small = t.root / "small.bin";
  std::ofstream(small, std::ios::binary) << std::string(100000, 'b');
  const TvChildResult r = tv_run_in_child({{{"PSX_HEADLESS", "1"}}, {}}, [&] {
    g_headless = 1;
    std::printf("%s\n", bios_accepted_images().c_str());
    // With an empty registry the list is a sentence about the build's own BIOS. After both
    // registrations just the retail entry is listed, with 524288 / 1024 = 512 KB.
    psx_bios_register(&kBundled);
    psx_bios_register(&kRetail);
    std::printf("%s\n", bios_accepted_images().c_str());
    return 0;
  });
  EXPECT_EQ(r.out, "(this build ships its own BIOS)\nSCPH5552 (512 KB)\n") << r.err;
  struct Row {
    fs::path file;
    // Null leaves the message as it is; otherwise this sentence follows after a blank line, as in
    // the last row.
    const char* instead;
    const char* title;
    std::string text;
  } rows[] = {
      {other, nullptr, "BIOS Not Supported", other.string() + " is a BIOS this build cannot run. It runs: SCPH5552 (512 KB)."},
      {t.root / "gone.bin", nullptr, "BIOS Not Found", (t.root / "gone.bin").string() + " was not found."},
      {small, "The game starts on HomeBIOS instead.", "Not a BIOS Image",
       small.string() + " is not a PlayStation BIOS image: a BIOS image is exactly 512 KiB (524,288 bytes), and this "
                        "file has 100000 bytes.\n\nThe game starts on HomeBIOS instead."},
  };
  for (const Row& row : rows) {
    const TvChildResult w = tv_run_in_child({{{"PSX_HEADLESS", "1"}}, {}}, [&] {
      g_headless = 1;
      psx_bios_register(&kBundled);
      psx_bios_register(&kRetail);
      // Accepting the image would be the failure here. Returning early prints nothing, so the
      // comparison below fails and shows the child's error output.
      if (validate_bios_for_launch(row.file, row.instead)) return 1;
      std::printf("%s|%s", s_player_message_title.c_str(), s_player_message_text.c_str());
      return 0;
    });
    EXPECT_EQ(w.out, std::string(row.title) + "|" + row.text) << w.err;
  }
}

// A forged SCPH-5552 image with the real stand-in toolchain beside the program: the module is
// built once, activated, and reported ready afterwards.
TEST(BiosSelection, KnownRetailImageBuiltOnceAndActivated) {
  HostTempDir t;
  fs::create_directories(t.root / "bin");
  // The toolchain is looked for beside the program, so a link in the temporary folder is enough
  // for the build to find it.
  fs::create_directory_symlink(TV_OVERLAY_TOOLCHAIN_DIR, t.root / "bin" / "overlay_toolchain");
  const fs::path exe = t.write("bin/tessivane", "");
  const fs::path image = write_bios(t.root / "dumps" / "SCPH5552.BIN", kExpectedBiosCrc);
  const TvChildResult r = tv_run_in_child({{{"PSX_HEADLESS", "1"}}, {}}, [&] {
    g_headless = 1;
    // The launcher's path and the start's own folder are separate globals; both point at the
    // temporary program so that the verdict and the build refer to the same place.
    g_lnch_argv0 = exe.string();
    s_bios_exe_dir = t.root / "bin";
    psx_bios_register(&kBundled);  // a product build: the retail image is not compiled in
    KeshLauncherCBiosVerify v{};
    ae_bios_verify(image.c_str(), &v);
    // First verdict, before any build: the image is known and correct but needs preparing, so
    // usable is 0 and needs_regeneration is 1.
    std::printf("%d %d %s\n", v.usable, v.needs_regeneration, v.message);
    std::printf("%s\n", bios_accepted_images().c_str());
    // Builds the module and activates it. The exit codes 2 and 3 separate a refused start from one
    // that went ahead with the wrong back-end.
    if (!validate_bios_for_launch(image)) return 2;
    if (!psx_bios_active || psx_bios_active->identity->crc32 != kExpectedBiosCrc) return 3;
    ae_bios_verify(image.c_str(), &v);
    std::printf("%d %d %s\n", v.usable, v.needs_regeneration, v.message);
    // Starts with text so that the empty brackets expected after the first call prove that success
    // clears the buffer.
    char error[64] = "x";
    std::printf("%d [%s]\n", ae_bios_prepare(image.c_str(), error, sizeof error, nullptr, nullptr), error);
    // The same buffer is used again: an empty path returns 0 and must leave a reason in it.
    std::printf("%d [%s]\n", ae_bios_prepare("", error, sizeof error, nullptr, nullptr), error);
    return 0;
  }, 300);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto has = [&](const std::string& text) { return r.out.find(text) != std::string::npos; };
  EXPECT_TRUE(has("0 1 SCPH-5552 (CRC OK). Prepare it once for this build (about a minute); then it is ready every "
                  "launch.\nSCPH-1001 (512 KB, built on first use), SCPH-5500 (512 KB, built on first use), SCPH-5501 "
                  "(512 KB, built on first use), SCPH-5552 (512 KB, built on first use)\n"))
      << r.out;
  // Once built, the module is a registered back-end for the image: usable, and prepared already.
  EXPECT_TRUE(has("1 0 SCPH5552.BIN (CRC OK).\n1 []\n0 [No BIOS selected.]\n")) << r.out;
  const size_t built = r.out.find("psx_bios_module: building");
  EXPECT_NE(built, std::string::npos);
  // The search resumes one character past the first hit, so a second build line anywhere later in
  // the output fails the test, although verify and prepare were both called after the build.
  EXPECT_EQ(r.out.find("psx_bios_module: building", built + 1), std::string::npos);
  // A later run finds the module cached: ready without preparing.
  const TvChildResult again = tv_run_in_child({}, [&] {
    g_lnch_argv0 = exe.string();
    // A new process starts with the bundled back-end alone, so the answer has to come from the
    // module left on disk. That is why the wording differs from the earlier verdict, where the
    // module was registered.
    psx_bios_register(&kBundled);
    KeshLauncherCBiosVerify v{};
    ae_bios_verify(image.c_str(), &v);
    std::printf("%d %d %d %s\n", v.usable, v.needs_regeneration, v.crc_mismatch, v.message);
    return 0;
  });
  EXPECT_EQ(again.out, "1 0 0 SCPH-5552 (CRC OK, ready).\n");
  // Equal positions mean that the first such line carries the complete text. Two failed searches
  // would also be equal, so the check after this one requires that the line was found.
  EXPECT_EQ(r.err.find("Preparing your BIOS: SCPH-5552 is not part of this build"), r.err.find("Preparing your BIOS"))
      << r.err;
  EXPECT_NE(r.err.find("Preparing your BIOS"), std::string::npos);
}

// The bytes the CRC-32 read are handed to the machine's memory once, and only while the file keeps
// the stamp it had then: a file rewritten since gives none, and the memory reads it itself.
TEST(BiosSelection, KnownImageIsHandedOverOnceWhileTheFileIsUnchanged) {
  HostTempDir t;
  const fs::path path = t.root / "bios.bin";
  // An old time keeps the file from looking freshly written when its stamp is taken.
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const auto file = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  uint32_t crc = 0;
  write_bios(path, kScph1001Crc);
  fs::last_write_time(path, hour_ago);
  // Reading the checksum is what makes the image known; a null size pointer is accepted.
  ASSERT_TRUE(bios_file_crc(path, &crc, nullptr));
  // Ownership of the bytes moves to the caller, which is why the second request below finds
  // nothing.
  const std::unique_ptr<uint8_t[]> image = bios_take_known_image(path);
  ASSERT_TRUE(image);
  EXPECT_EQ(std::vector<uint8_t>(image.get(), image.get() + kExpectedBiosSize), file());
  EXPECT_FALSE(bios_take_known_image(path)) << "handed over once";

  write_bios(t.root / "other.bin", kExpectedBiosCrc);
  // A new image replaces the old one and is read, so there is something to hand over before the
  // rewrite. Without that read, the final refusal would prove nothing.
  fs::rename(t.root / "other.bin", path);
  fs::last_write_time(path, hour_ago);
  ASSERT_TRUE(bios_file_crc(path, &crc, nullptr));
  write_bios(path, kScph1001Crc);  // rewritten after the read
  EXPECT_FALSE(bios_take_known_image(path));
}

// The CRC-32 of an image read once is given again without reading while the file keeps its stamp; an
// image replaced or rewritten since (same size, another CRC) is read again, settled long ago or not.
TEST(BiosSelection, ImageCrcFollowsTheFileAsItIsNow) {
  HostTempDir t;
  const fs::path path = t.root / "bios.bin";
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // True means both that the file was read and that its size is right, so each use below checks
  // the two together.
  const auto crc_of = [&](uint32_t* crc) {
    uint64_t size = 0;
    return bios_file_crc(path, crc, &size) && size == kExpectedBiosSize;
  };
  uint32_t crc = 0;
  write_bios(path, kExpectedBiosCrc);
  fs::last_write_time(path, hour_ago);
  ASSERT_TRUE(crc_of(&crc));
  EXPECT_EQ(crc, kExpectedBiosCrc);
  ASSERT_TRUE(crc_of(&crc));
  EXPECT_EQ(crc, kExpectedBiosCrc) << "known by its stamp";

  write_bios(t.root / "other.bin", kScph1001Crc);  // replaced, with the old time
  fs::rename(t.root / "other.bin", path);
  // The new file now has the same size and modification time as the one already known. A cache
  // keyed on those two alone would answer with the old checksum.
  fs::last_write_time(path, hour_ago);
  ASSERT_TRUE(crc_of(&crc));
  EXPECT_EQ(crc, kScph1001Crc) << "replaced";
  // The opposite case: the same file keeps its place and size, and its modification time moves to
  // now.
  write_bios(path, kExpectedBiosCrc);  // rewritten in place, just now
  ASSERT_TRUE(crc_of(&crc));
  EXPECT_EQ(crc, kExpectedBiosCrc) << "rewritten";
  fs::remove(path);
  // A known checksum must not be given for a file that is gone.
  EXPECT_FALSE(crc_of(&crc)) << "gone";
}
