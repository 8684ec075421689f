// The mod session: start-up, commit and installation (all or nothing), the disc measurement, and
// the main-program writes at the entry and after save-state loads.
#include "mods/mod_runtime.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "mods/launch_timing.h"
#include "mods/tests/mod_manifest_fixture.h"
#include "mods/tests/mod_package_fixture.h"
#include "runtime/core/memory.h"
#include "testing/temp_dir.h"

using namespace TessivaneV4;
namespace fs = std::filesystem;

namespace {

// The entry as a KSEG0 address. Masked with 0x1FFFFFFF it is the physical 0x00010000, the form the
// session keeps.
constexpr uint32_t kEntry = 0x80010000u;

// Builds a write guarded by the bytes expected in place. The offset is a memory address for
// main_exe and a byte position in the user data for disc_user.
ModPatch patch(ModPatchTarget target, uint64_t offset, std::vector<uint8_t> expected, std::vector<uint8_t> replace) {
  ModPatch p;
  p.feature = "legacy";
  p.target = target;
  p.offset = static_cast<int64_t>(offset);
  p.expected = std::move(expected);
  p.replace = std::move(replace);
  return p;
}

// Counts the recorded disc-hash steps. The ring is shared by the whole process, so compare two
// counts instead of relying on one.
uint64_t disc_hash_count() {
  static HostLaunchTimingEntry entries[256];
  const uint32_t n = host_launch_timing_snapshot(entries, 256, nullptr, nullptr);
  uint64_t count = 0;
  for (uint32_t i = 0; i < n; ++i) count += entries[i].stage == kHostLaunchDiscHash;
  return count;
}

// Reads guest memory through the runtime's own accessor, so an address works in its KSEG0 form.
std::vector<uint8_t> ram(uint32_t address, size_t n) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(psx_read_byte(address + static_cast<uint32_t>(i))));
  return out;
}

// Puts bytes into guest memory from the host side, to act as a loaded program or a restored save
// state.
void poke(uint32_t address, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) psx_host_write_byte(address + static_cast<uint32_t>(i), bytes[i]);
}

// Gives each test fresh guest memory and a session whose main entry is kEntry.
class ModSession : public ::testing::Test {
 protected:
  TvTempDir tmp{"tv_mod_session"};
  fs::path root = tmp.path() / "mods";

  void SetUp() override {
    memory_init("/dev/zero");
    fs::create_directories(root);
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root, "SLUS-00000", kEntry, "", &error)) << error;
  }
  // Starts the session over with no root, so that it stops pointing at this test's temporary
  // folder before the folder goes.
  void TearDown() override {
    std::string error;
    mod_runtime_initialize(fs::path(), "", 0, "", &error);
  }
  // Selects the package and stores it in the catalog without touching the disk. The result refers
  // to the stored copy, so later changes must go through it and not through p.
  ModPackage& add(const ModPackage& p) {
    RuntimeMods& s = state();
    s.manager.selections[p.id].enabled = true;
    return s.manager.catalog[p.id][p.version] = p;
  }
  // A plan with one main-program write at the entry.
  void commit_entry_write(std::vector<uint8_t> expected, std::vector<uint8_t> replace) {
    ModPackage p = mod_test::legacy_package("code");
    // The write lands only where memory holds the expected bytes, so callers pass zeros for memory
    // that nothing has written to yet.
    p.patches.push_back(patch(ModPatchTarget::main_exe, kEntry, std::move(expected), std::move(replace)));
    add(p);
    std::string error;
    ASSERT_TRUE(mod_runtime_commit("", &error, true)) << error;
  }
};

TEST_F(ModSession, StartUpFailureLeavesTheSessionIdleAndCommitsDoNothing) {
  mod_test::write_text(root / "state.toml", "this is [not toml");
  std::string error;
  // SetUp had already started a good session. The failed start must not leave that one half alive,
  // so initialised has to drop to false.
  EXPECT_FALSE(mod_runtime_initialize(root, "SLUS-00000", kEntry, "", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(state().initialised);
  // An idle session reports success, so the game can still be launched, just without a plan and
  // with an empty fingerprint.
  EXPECT_TRUE(mod_runtime_commit("", &error, true));
  EXPECT_TRUE(mod_runtime_fingerprint().empty());
  EXPECT_EQ(mod_test::slurp(root / "state.toml"), "this is [not toml");  // not rewritten
}

TEST_F(ModSession, InitialisationMeasuresTheProgramAndMasksTheEntry) {
  // The three bytes "abc" are the well-known SHA-256 test input, so the digest below can be
  // checked against the standard.
  mod_test::write_text(tmp.path() / "main.exe", "abc");
  std::string error;
  // The entry is given in its uncached KSEG1 form; 0xA0010000 masked with 0x1FFFFFFF is
  // 0x00010000.
  ASSERT_TRUE(mod_runtime_initialize(root, "X", 0xA0010000u, tmp.path() / "main.exe", &error));
  EXPECT_EQ(state().exe_sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(state().main_entry, 0x00010000u);
  // A missing program file is no error. The digest measured by the previous start must be cleared,
  // or it would be taken for this program's.
  ASSERT_TRUE(mod_runtime_initialize(root, "X", kEntry, tmp.path() / "missing.exe", &error));
  EXPECT_TRUE(state().exe_sha256.empty());
  EXPECT_TRUE(state().last_error.empty());
}

TEST_F(ModSession, TexturePackFoldersFollowTheGameWord) {
  const std::string manifest =
      "format_version = 13\nid = \"hd.pack\"\nversion = \"1.0.0\"\nname = \"HD\"\n"
      "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
      "[[resource]]\nfeature = \"main\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
      "[[plugin]]\nfeature = \"main\"\nid = \"psx.hd-textures\"\n";
  // Written before the session is started again, so the scan finds the package with its feature
  // on.
  mod_test::write_text(root / "installed" / "hd.pack" / "1.0.0" / "manifest.toml", manifest);
  // In "AB 12.3" the space and the dot both become underscores, giving "AB_12_3". An empty game id
  // uses the word "game", so the folder still has a name.
  for (const auto& [game, word] : {std::pair<std::string, std::string>{"AB 12.3", "AB_12_3"}, {"", "game"}}) {
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root, game, kEntry, "", &error)) << error;
    // No path was chosen for the resource: starting the session supplies one and creates its two
    // subfolders.
    const fs::path folder = state().manager.feature_resource_path("hd.pack", "main", "pack");
    EXPECT_EQ(folder.filename(), word) << folder;
    EXPECT_TRUE(fs::is_directory(folder / "replacements")) << folder;
    EXPECT_TRUE(fs::is_directory(folder / "dumps")) << folder;
  }
}

TEST_F(ModSession, EntryWritesApplyOnceAtThePhysicalEntry) {
  commit_entry_write({0, 0, 0, 0}, {1, 2, 3, 4});
  const std::string fp = mod_runtime_fingerprint();
  // The fingerprint is 64 characters long.
  ASSERT_EQ(fp.size(), 64u);
  EXPECT_TRUE(fs::exists(root / "state.toml"));       // a launch commit saves the selection
  EXPECT_TRUE(state().measured_disc_sha256.empty());  // only main-program content: no disc digest

  testing::internal::CaptureStdout();
  mod_runtime_on_dispatch(0x00020000u);  // another function
  EXPECT_EQ(ram(kEntry, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  // Both forms of the address mask to 0x00010000, so this call applies the writes and the next
  // one, at the same physical entry, prints nothing more.
  mod_runtime_on_dispatch(0xA0010000u);  // the entry through KSEG1
  mod_runtime_on_dispatch(0x80010000u);  // only once
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tessivane: applied mod plan " + fp + "\n");
  EXPECT_EQ(ram(kEntry, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

// A disc booted without a game config: the session starts without an entry and takes each run's
// booted program's before the run; one named by the config stays.
TEST_F(ModSession, EntryWritesWaitForTheBootedProgramsEntryWhenTheConfigNamesNone) {
  // A config_entry of 0 means that the config names none. The booted list is given in order, one
  // entry per run: with 0x80020000 then 0x80010000 the last one counts, and a final 0 forgets the
  // earlier entry.
  const struct {
    const char* name;
    uint32_t config_entry;
    std::vector<uint32_t> booted;
    uint32_t lands_at;
  } cases[] = {
      {"entry taken from the booted program", 0, {0x80010000u}, 0x00010000u},
      {"a later run's program replaces an earlier one's", 0, {0x80020000u, 0x80010000u}, 0x00010000u},
      {"config's entry kept", 0x80010000u, {0x80020000u, 0}, 0x00010000u},
      {"a run whose program is unknown", 0, {0x80010000u, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case wrote at the entry; the guard expects zeros there and would
    // otherwise fail.
    memory_init("/dev/zero");
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root, "", c.config_entry, "", &error)) << error;
    commit_entry_write({0, 0, 0, 0}, {1, 2, 3, 4});
    for (const uint32_t booted : c.booted) mod_runtime_set_program_entry(booted);
    EXPECT_EQ(state().main_entry, c.lands_at);
    // The dispatcher compares against its own copy of the entry, so the two must move together.
    EXPECT_EQ(g_psx_dispatch_main_entry, c.lands_at);
    // The hook is up while writes are waiting, even when the entry is unknown and they have
    // nowhere to land.
    EXPECT_TRUE(psx_dispatch_hook_up(kDispatchHookModMainWrites));
    testing::internal::CaptureStdout();
    mod_runtime_on_dispatch(0x00020000u);
    EXPECT_EQ(ram(kEntry, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    mod_runtime_on_dispatch(kEntry);
    // The text is not checked, but the capture has to be ended before the next case starts one.
    testing::internal::GetCapturedStdout();
    // Both sides are compared in physical form. The run with an unknown program has 0 here, so
    // even a dispatch at kEntry leaves memory alone.
    const bool landed = c.lands_at == (kEntry & 0x1FFFFFFFu);
    EXPECT_EQ(ram(kEntry, 4), (landed ? std::vector<uint8_t>{1, 2, 3, 4} : std::vector<uint8_t>{0, 0, 0, 0}));
    // Once landed the dispatcher no longer asks, and chained entries go on everywhere.
    EXPECT_EQ(psx_dispatch_hook_up(kDispatchHookModMainWrites), !landed);
  }
}

TEST_F(ModSession, EntryGuardFailureWritesNothingForTheRestOfTheRun) {
  ModPackage p = mod_test::legacy_package("code");
  p.patches.push_back(patch(ModPatchTarget::main_exe, kEntry, {0, 0}, {1, 1}));
  // The second write is the one that will fail, to show that all guards are checked before the
  // first byte is written.
  p.patches.push_back(patch(ModPatchTarget::main_exe, kEntry + 0x100, {0, 0}, {2, 2}));
  add(p);
  std::string error;
  ASSERT_TRUE(mod_runtime_commit("", &error, true)) << error;
  // The guard covers 0x80010100 and 0x80010101. The first byte still matches, so the message must
  // name the second.
  poke(kEntry + 0x101, {0x77});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  mod_runtime_on_dispatch(kEntry);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tessivane: mod plan " + mod_runtime_fingerprint() +
                " rejected at 0x80010101 (expected-byte guard failed; booting unmodified)\n");
  EXPECT_EQ(ram(kEntry, 2), (std::vector<uint8_t>{0, 0}));  // the write before the failing one too
  // The guard would pass again now, so what holds the writes back is the remembered rejection.
  poke(kEntry + 0x101, {0});
  mod_runtime_on_savestate_loaded();  // a later load applies none of them, silently
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(ram(kEntry, 2), (std::vector<uint8_t>{0, 0}));
}

TEST_F(ModSession, LoadsCheckGuardedBytesAgainstStockAndPlanValues) {
  commit_entry_write({0, 0, 0, 0}, {1, 2, 3, 4});
  const std::string fp = mod_runtime_fingerprint();
  // A state saved after the writes, loaded in a run that has not reached the entry yet.
  poke(kEntry, {1, 2, 3, 4});
  testing::internal::CaptureStdout();
  // Memory already holds the plan's values and not the stock ones. The load accepts either, and
  // marks the writes as done although the entry was never dispatched.
  mod_runtime_on_savestate_loaded();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tessivane: reapplied mod plan " + fp + " after savestate restore\n");
  EXPECT_TRUE(state().main_writes_done);

  // A state from before the program was loaded: the writes wait for the entry instead of landing now.
  poke(kEntry, {9, 9, 9, 9});
  testing::internal::CaptureStdout();
  // The bytes are neither stock nor plan values. As the writes had landed earlier in this run,
  // this is no rejection: they go back to waiting for the entry.
  mod_runtime_on_savestate_loaded();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(ram(kEntry, 4), (std::vector<uint8_t>{9, 9, 9, 9}));
  poke(kEntry, {0, 0, 0, 0});  // the BIOS loads the program
  testing::internal::CaptureStdout();
  // The program is back with its stock bytes, so the waiting writes land and are announced as at a
  // first start.
  mod_runtime_on_dispatch(kEntry);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tessivane: applied mod plan " + fp + "\n");
  EXPECT_EQ(ram(kEntry, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(ModSession, ALoadBeforeAnyApplicationRejectsForeignBytes) {
  commit_entry_write({0, 0, 0, 0}, {1, 2, 3, 4});
  // Bytes 0, 1 and 3 hold the plan's values, but 5 is neither the stock 0 nor the plan's 3, so the
  // message names 0x80010002.
  poke(kEntry, {1, 2, 5, 4});
  testing::internal::CaptureStderr();
  mod_runtime_on_savestate_loaded();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tessivane: mod plan " + mod_runtime_fingerprint() +
                " rejected after savestate restore at 0x80010002 (expected-byte guard failed)\n");
  // Nothing was applied earlier in this run, so foreign bytes reject the plan here, unlike the
  // load after an application above.
  EXPECT_FALSE(state().main_writes_done);
  EXPECT_EQ(ram(kEntry, 4), (std::vector<uint8_t>{1, 2, 5, 4}));
}

TEST_F(ModSession, DiscOnlyPlansStillAnnounceAtTheEntry) {
  ModPackage p = mod_test::legacy_package("disc");
  // No main-program write is in this plan, yet reaching the entry must still print the line that
  // names it.
  p.patches.push_back(patch(ModPatchTarget::disc_user, 100, {0}, {1}));
  add(p);
  std::string error;
  ASSERT_TRUE(mod_runtime_commit("", &error, true)) << error;
  testing::internal::CaptureStdout();
  mod_runtime_on_dispatch(kEntry);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tessivane: applied mod plan " + mod_runtime_fingerprint() + "\n");
}

TEST_F(ModSession, TheDiscIsMeasuredOncePerPath) {
  // Two files of equal size, so nothing but the path and the content tells them apart.
  mod_test::write_text(tmp.path() / "a.iso", std::string(4096, 'a'));
  mod_test::write_text(tmp.path() / "b.iso", std::string(4096, 'b'));
  ModPackage p = mod_test::legacy_package("disc");
  p.patches.push_back(patch(ModPatchTarget::disc_user, 100, {'a'}, {'z'}));
  add(p);
  std::string error;
  host_launch_timing_reset();  // the ring keeps the newest steps: earlier cases' would push these out
  // Taken after the reset, so the checks below count the steps added by this test.
  const uint64_t before = disc_hash_count();
  ASSERT_TRUE(mod_runtime_commit((tmp.path() / "a.iso").string(), &error, true)) << error;
  ASSERT_TRUE(mod_runtime_commit((tmp.path() / "a.iso").string(), &error, true)) << error;
  // The second commit with the same path reuses the digest, so two commits add one hash step.
  EXPECT_EQ(disc_hash_count(), before + 1);
  EXPECT_EQ(state().measured_disc_sha256.size(), 64u);
  ASSERT_TRUE(mod_runtime_commit((tmp.path() / "b.iso").string(), &error, true)) << error;
  // Another path is measured afresh, which makes two steps for three commits.
  EXPECT_EQ(disc_hash_count(), before + 2);
}

// Every failing installation leaves the committed plan, the indices and the disc path as they were.
TEST_F(ModSession, FailedInstallationsChangeNothingInstalled) {
  RuntimeMods& s = state();
  ModResolution first;
  first.ok = true;
  // Repeated digits make the two plans easy to tell apart: 1 for the installed one, 2 for the
  // candidates.
  first.fingerprint = std::string(64, '1');
  ModResolution::Write w;
  w.target = ModPatchTarget::disc_user;
  // From 2040, 16 bytes run to 2056: 8 at the end of the first 2048-byte sector and 8 in the next,
  // hence two index entries.
  w.offset = 2040;
  w.expected.assign(16, 0);
  w.replacement.assign(16, 1);
  first.writes.push_back(w);
  std::string error;
  ASSERT_TRUE(install_plan(s, first, false, false, &error)) << error;
  // Set by hand, as this plan derives no disc. The failures below must leave it alone.
  s.effective_disc_path = "/kept/derived.bin";
  const auto user_index = s.user_write_index;
  ASSERT_EQ(user_index.size(), 2u);  // the write crosses into the next sector

  // A plan that would install cleanly; each case below spoils one thing, so the refusal has one
  // cause.
  auto candidate = [] {
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = std::string(64, '2');
    return plan;
  };
  // Both errors must reach the caller, joined by a line break in their order.
  ModResolution not_ok = candidate();
  not_ok.ok = false;
  not_ok.errors = {"a/b: first", "c/d: second"};
  // The resource carries no size or checksum. That matters when netplay is on, so its case sets
  // the flag.
  ModResolution unverified = candidate();
  unverified.resources.push_back({"pkg", "feat", "donor", "", "file", "", nullptr});
  // The overlay names a checksum for the stock bytes it covers. The zero-filled disc below does
  // not hash to a row of f digits, so the check fails.
  ModResolution bad_overlay = candidate();
  bad_overlay.overlays.push_back({ModPatchTarget::disc_raw, 0, {1}, "", std::string(64, 'f'), "pkg", "feat"});
  // The overlay check reads this file. It holds one raw sector of 2352 bytes, enough for the
  // overlay at offset 0.
  s.measured_disc_path = tmp.path() / "stock.bin";
  mod_test::write_text(s.measured_disc_path, std::string(2352, '\0'));

  struct Case {
    ModResolution plan;
    bool netplay;
    bool cancel;
    std::string want;
  };
  const Case cases[] = {
      {not_ok, false, false, "a/b: first\nc/d: second"},
      {unverified, true, false, "pkg/feat: netplay requires a verified size and SHA-256 for resource donor"},
      {bad_overlay, false, false, "pkg/feat: stock overlay range checksum failed"},
      {candidate(), false, true, "Preparation canceled."},
  };
  for (const Case& c : cases) {
    // Goes on at each step until "Content ready", so the cancel comes late, after content was
    // prepared and before the plan is installed.
    const ModPrepareProgress progress = [](float, const std::string& step) { return step != "Content ready"; };
    active_prepare_progress = c.cancel ? &progress : nullptr;
    error.clear();
    EXPECT_FALSE(install_plan(s, c.plan, true, c.netplay, &error));
    // The pointer refers to a variable of this loop pass, so it must be cleared before that
    // variable goes.
    active_prepare_progress = nullptr;
    EXPECT_EQ(error, c.want);
    EXPECT_EQ(s.last_error, c.want);
    EXPECT_EQ(s.committed_plan.fingerprint, first.fingerprint);
    EXPECT_EQ(s.user_write_index, user_index);
    EXPECT_EQ(s.effective_disc_path, "/kept/derived.bin");
    EXPECT_EQ(s.latest_plan.fingerprint, c.plan.fingerprint);  // the launcher still lists its diagnostics
    // A refused plan must not save the selection either.
    EXPECT_FALSE(fs::exists(root / "state.toml"));
  }
  // A later success without a derived disc clears the derived path.
  ASSERT_TRUE(install_plan(s, candidate(), false, false, &error)) << error;
  EXPECT_TRUE(s.effective_disc_path.empty());
  // The candidate has no writes, so the index entries of the first plan must be gone as well.
  EXPECT_TRUE(s.user_write_index.empty());
}

TEST_F(ModSession, InstalledPlansKeepNoBorrowedPackages) {
  add(mod_test::legacy_package("code"));
  std::string error;
  ASSERT_TRUE(mod_runtime_commit("", &error, true)) << error;
  // The installed plan drops its package list and keeps the selections, so it does not rely on
  // catalog entries that may change later.
  EXPECT_TRUE(state().committed_plan.packages.empty());
  EXPECT_TRUE(state().latest_plan.packages.empty());
  EXPECT_EQ(state().committed_plan.selections.count("code"), 1u);
}

TEST(ModSessionImports, TheCacheFolderFollowsTheEnvironment) {
  TvTempDir tmp{"tv_mod_imports"};
  const std::string home = (tmp.path() / "home").string(), xdg = tmp.str();
  // The user id is part of the name, so accounts sharing one temporary folder do not meet in the
  // same place.
  const fs::path own = tmp.path() / ("tessivane-" + std::to_string(getuid()));
  struct Case {
    const char* xdg;
    const char* home;
    fs::path want;
  };
  // Listed by precedence: a filled XDG folder is used directly, and the home folder's .cache
  // serves when XDG is not set at all.
  const Case cases[] = {
      {xdg.c_str(), home.c_str(), tmp.path() / "tessivane/imports"},
      {nullptr, home.c_str(), tmp.path() / "home/.cache/tessivane/imports"},
      {"", home.c_str(), own / "tessivane/imports"},  // set but empty: the temporary folder
      {nullptr, nullptr, own / "tessivane/imports"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(mod_import_cache_folder(c.xdg, c.home, tmp.path(), &error), c.want) << error;
  }
  // The temporary-folder base is this user's own and closed to others, even when it was left open.
  struct stat st {};
  // lstat looks at the entry itself and does not follow a link, so this tests the folder that was
  // really made.
  ASSERT_EQ(lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Opens the folder to others; the next call must close it again instead of accepting what it
  // finds.
  chmod(own.c_str(), 0755);
  std::string error;
  EXPECT_EQ(mod_import_cache_folder(nullptr, nullptr, tmp.path(), &error), own / "tessivane/imports");
  ASSERT_EQ(lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A link in its place (another account's trap) is refused.
  fs::remove(own);
  // The removal above takes an empty folder only, so it relies on nothing having been created
  // below the base. The link then stands under the same name.
  fs::create_symlink(tmp.path() / "home", own);
  EXPECT_TRUE(mod_import_cache_folder(nullptr, nullptr, tmp.path(), &error).empty());
  EXPECT_EQ(error, "import cache folder " + own.string() + " is not a private folder of this user");
}

}  // namespace
