// The launcher's mod provider over a real session: an archive made here installed through the table,
// its features and options read back, edits saved and refused with reasons, and the launch commit.
#include "mods/mod_runtime_provider.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "state/launcher_interface.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_texture_packs.h"
#include "textures/gpu_hd_textures.h"
#include "mods/tests/zip_writer.h"
#include "runtime/core/memory.h"
#include "testing/temp_dir.h"

using namespace TessivaneV4;
namespace fs = std::filesystem;

namespace {
// Counts calls to the validator below, so a test can tell a fresh check from a cached answer.
// SetUp does not reset it: zero it first or compare with a saved value.
int g_validations = 0;
}  // namespace

// A texture pack here is a folder holding "pack.ok", or a folder whose "inner" folder holds it.
int gpu_hd_textures_validate_install(const char* root, const char*, char* path_out, size_t path_out_size,
                                     char* status, size_t status_size) {
  // Counted before the folder is looked at, so refused folders count too.
  ++g_validations;
  std::error_code ec;
  // The root is tried before its "inner" folder, so a marker directly in the root wins. An empty
  // root matches nothing; without that test the relative "pack.ok" would be looked up in the
  // working directory.
  for (const fs::path& folder : {fs::path(root), fs::path(root) / "inner"})
    if (*root && fs::is_regular_file(folder / "pack.ok", ec)) {
      // The caller gets the folder that matched, which may be the inner one and not the root it
      // passed.
      std::snprintf(path_out, path_out_size, "%s", folder.c_str());
      std::snprintf(status, status_size, "Installed - %s", folder.c_str());
      return 1;
    }
  // A failure writes the status alone and leaves path_out as the caller filled it.
  std::snprintf(status, status_size, "No texture pack in %s", root);
  return 0;
}

namespace {

// "main" has no default_enabled and "extra" turns itself on, so a fresh install has one feature
// off and one on. The first 18 characters, "format_version = 5", are replaced by position in the
// load-failure test, so that line must stay first and keep its length.
const char kManifest[] = R"(format_version = 5
id = "demo.pack"
version = "1.0.0"
name = "Demo Pack"
author = "Ann"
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

// The slot's function type is lost in the table, so F must be the type that belongs to that slot
// number. The compiler cannot catch a wrong pairing.
template <typename F>
F fn(const KeshLauncherCModProvider* p, int slot) {
  return reinterpret_cast<F>(p->slots[slot]);
}

// Runs each test on a session over its own temporary folder. The tmp member must stay declared
// before root, because root is built from its path.
class ModProvider : public ::testing::Test {
 protected:
  TvTempDir tmp{"tv_mod_provider"};
  fs::path root = tmp.path() / "mods";
  const KeshLauncherCModProvider* p = mod_runtime_launcher_provider();

  void SetUp() override {
    memory_init("/dev/zero");
    fs::create_directories(root);
    std::string error;
    // The program path is empty here, so these tests run without a main-program file.
    ASSERT_TRUE(mod_runtime_initialize(root, "SLUS-00000", 0x80010000u, "", &error)) << error;
  }
  // The session outlives the fixture object, so it is started again with an empty root. This
  // happens before the members, and with them tmp, are destroyed.
  void TearDown() override {
    std::string error;
    mod_runtime_initialize(fs::path(), "", 0, "", &error);
  }
  // Writes the manifest as a one-entry zip and returns its path. The stream is a temporary that
  // closes at the end of its statement, so the file is complete before the path is handed out.
  std::string archive() {
    const std::vector<uint8_t> zip = mod_test::make_zip({{"manifest.toml", kManifest}});
    const fs::path path = tmp.path() / "demo.vizove";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
    return path.string();
  }
  // Copies the text into a string, so a later provider call cannot change what a test is
  // comparing.
  std::string error() { return p->error(nullptr); }
  // Reads a record through slot 15. It uses EXPECT because a gtest ASSERT cannot be used in a
  // function that returns a value; after a failed call the caller gets the zeroed record.
  KeshLauncherCModFeature feature(int i) {
    KeshLauncherCModFeature f{};
    EXPECT_EQ(fn<KeshModFeatureGetFn>(p, 15)(nullptr, i, &f), 1);
    return f;
  }
};

TEST_F(ModProvider, InstallListEditAndCommit) {
  EXPECT_EQ(fn<KeshModPackageCountFn>(p, 1)(nullptr), 0);
  // The failure comes first on purpose: it leaves a reason behind, which gives the empty-error
  // check after the good install something to prove.
  EXPECT_EQ(fn<KeshModInstallFn>(p, 7)(nullptr, (tmp.path() / "missing.vizove").c_str()), 0);
  EXPECT_FALSE(error().empty());
  ASSERT_EQ(fn<KeshModInstallFn>(p, 7)(nullptr, archive().c_str()), 1) << error();
  EXPECT_EQ(error(), "") << "a success clears the earlier reason";

  ASSERT_EQ(fn<KeshModPackageCountFn>(p, 1)(nullptr), 1);
  KeshLauncherCModPackage pk{};
  ASSERT_EQ(fn<KeshModPackageGetFn>(p, 2)(nullptr, 0, &pk), 1);
  EXPECT_STREQ(pk.name, "Demo Pack");
  EXPECT_STREQ(pk.version, "1.0.0");
  // One enabled feature is enough for the package to count as enabled: "main" is still off here.
  EXPECT_EQ(pk.enabled, 1) << "\"extra\" is on by default";
  EXPECT_EQ(pk.removable, 0) << "in use";
  // With one package the valid index is 0, so 1 is refused with 0.
  EXPECT_EQ(fn<KeshModPackageGetFn>(p, 2)(nullptr, 1, &pk), 0);

  // Features come back in manifest order: index 0 is "main", index 1 is "extra".
  ASSERT_EQ(fn<KeshModFeatureCountFn>(p, 14)(nullptr), 2);
  KeshLauncherCModFeature main = feature(0);
  EXPECT_STREQ(main.name, "Main");
  EXPECT_STREQ(main.author, "Ann");
  EXPECT_EQ(main.enabled, 0);
  EXPECT_EQ(main.option_count, 1);
  EXPECT_EQ(feature(1).enabled, 1);

  ASSERT_EQ(fn<KeshModFeatureEnableFn>(p, 18)(nullptr, "demo.pack", "main", 1), 1) << error();
  EXPECT_EQ(feature(0).enabled, 1);
  KeshLauncherCModOption o{};
  ASSERT_EQ(fn<KeshModFeatureOptionGetFn>(p, 16)(nullptr, "demo.pack", "main", 0, &o), 1);
  // Nothing has been set yet, so this is the manifest's default. Values cross the table as text,
  // even for an integer option.
  EXPECT_STREQ(o.value, "2");
  EXPECT_EQ(o.type, 2);
  EXPECT_EQ(o.max, 10);
  // The manifest allows 0 to 10, so 7 is taken and 11 on the next line is refused.
  ASSERT_EQ(fn<KeshModFeatureSetOptionFn>(p, 19)(nullptr, "demo.pack", "main", "level", "7"), 1) << error();
  EXPECT_EQ(fn<KeshModFeatureSetOptionFn>(p, 19)(nullptr, "demo.pack", "main", "level", "11"), 0);
  EXPECT_FALSE(error().empty());
  // The refused 11 must not replace the stored 7. The record still holds "2" from the first read,
  // so a read that failed here would show up in the comparison.
  fn<KeshModFeatureOptionGetFn>(p, 16)(nullptr, "demo.pack", "main", 0, &o);
  EXPECT_STREQ(o.value, "7");
  // A null package id is answered with 0 like other bad input.
  EXPECT_EQ(fn<KeshModFeatureEnableFn>(p, 18)(nullptr, nullptr, "main", 1), 0);

  EXPECT_EQ(fn<KeshModRemoveFn>(p, 8)(nullptr, "demo.pack", "1.0.0"), 0) << "an active version stays";
  EXPECT_FALSE(error().empty());

  // The second argument is null here and an empty string in the progress test below; the commit
  // takes both.
  ASSERT_EQ(fn<KeshModCommitFn>(p, 12)(nullptr, nullptr), 1) << error();
  EXPECT_EQ(error(), "");
  EXPECT_FALSE(mod_runtime_fingerprint().empty());

  // The choices were saved: a new session reads them back.
  std::string err;
  ASSERT_TRUE(mod_runtime_initialize(root, "SLUS-00000", 0x80010000u, "", &err)) << err;
  EXPECT_EQ(feature(0).enabled, 1);
  fn<KeshModFeatureOptionGetFn>(p, 16)(nullptr, "demo.pack", "main", 0, &o);
  EXPECT_STREQ(o.value, "7");
}


// A package the scan could not load is listed with its reason; PLAY's commit on the launcher's worker
// reports its progress and stops when the launcher cancels.
TEST_F(ModProvider, LoadFailuresAndTheCommitBehindPreparingGame) {
  // Installed packages live under installed, then id, then version. SetUp has already started the
  // session without this folder, so it is found when the session is started again below.
  const fs::path bad = root / "installed" / "bad.pack" / "1.0.0";
  fs::create_directories(bad);
  std::string text = kManifest;
  // Swaps the 18 characters of "format_version = 5" for the same line with 0; the rest of the
  // manifest stays valid, so the version is the sole reason for the refusal.
  std::ofstream(bad / "manifest.toml") << text.replace(0, 18, "format_version = 0");
  std::string err;
  // One unreadable package does not fail the start-up; it goes to the failure list instead.
  ASSERT_TRUE(mod_runtime_initialize(root, "SLUS-00000", 0x80010000u, "", &err)) << err;
  ASSERT_EQ(p->failed_package_count(nullptr), 1);
  KeshLauncherCModLoadFailure f{};
  ASSERT_EQ(p->failed_package_get(nullptr, 0, &f), 1);
  EXPECT_EQ(std::string(f.package), (bad / "manifest.toml").string());
  EXPECT_STREQ(f.reason, "unsupported format_version");
  // One failure is listed, so 1 is past the end and -1 is before the start; both are refused.
  EXPECT_EQ(p->failed_package_get(nullptr, 1, &f), 0);
  EXPECT_EQ(p->failed_package_get(nullptr, -1, &f), 0);

  ASSERT_EQ(fn<KeshModInstallFn>(p, 7)(nullptr, archive().c_str()), 1) << error();
  EXPECT_EQ(p->background_preparation, 1);
  // Shared between the test and the callback: calls counts the reports, and answer is what each
  // report returns, 1 to go on and 0 to cancel.
  struct Seen {
    int calls = 0;
    int answer = 1;
  } seen;
  // A lambda without captures converts to the plain function pointer the table takes, so its state
  // has to travel through the void pointer.
  const KeshModProgressFn progress = [](void* c, float, const char*) {
    Seen* s = static_cast<Seen*>(c);
    ++s->calls;
    return s->answer;
  };
  ASSERT_EQ(p->commit_with_progress(nullptr, "", progress, &seen), 1) << error();
  EXPECT_GT(seen.calls, 0);
  ASSERT_EQ(fn<KeshModFeatureEnableFn>(p, 18)(nullptr, "demo.pack", "main", 1), 1) << error();
  // Starts the count again and makes the very first report ask for a cancel.
  seen = Seen{0, 0};
  EXPECT_EQ(p->commit_with_progress(nullptr, "", progress, &seen), 0) << "canceled";
  // A cancelled commit leaves a reason like other failures, so the launcher has something to show.
  EXPECT_FALSE(error().empty());
}

// Packages made in memory: catalogue order, versions, holes, texts, options, diagnostics, resources.
class ProviderRecords : public ModProvider {
 protected:
  // A minimal package with the target "*" and one feature "main". Tests change the returned copy
  // before they add it.
  static ModPackage package(const std::string& id, const std::string& version = "1.0.0") {
    ModPackage pk;
    pk.id = id;
    pk.version = version;
    pk.targets.push_back({"*", "", ""});
    ModFeature f;
    f.id = "main";
    f.name = "Main";
    pk.features.push_back(f);
    return pk;
  }
  // The default is given as text whatever the type is, and the id doubles as the label.
  static ModOption option(const std::string& id, ModOptionType type, const std::string& def) {
    ModOption o;
    o.feature = "main";
    o.id = id;
    o.label = id;
    o.type = type;
    o.default_value = def;
    return o;
  }
  // Puts the package straight into the session's catalog under id and version, without an archive
  // or any file on disk. Adding the same pair again replaces the entry.
  void add(const ModPackage& pk) { state().manager.catalog[pk.id][pk.version] = pk; }
  // The index counts the options listed at that moment, not their places in the package, so hidden
  // ones shift it.
  KeshLauncherCModOption feature_option(const char* id, int i) {
    KeshLauncherCModOption o{};
    EXPECT_EQ(p->feature_option_get(nullptr, id, "main", i, &o), 1);
    return o;
  }
  // Carries the same game id the fixture starts the session with, and has no path chosen yet.
  static ModResource texture_pack(const std::string& feature = "main") {
    ModResource r;
    r.feature = feature;
    r.id = "pack";
    r.label = "Pack";
    r.format = "folder";
    r.texture_game_id = "SLUS-00000";
    return r;
  }
};

TEST_F(ProviderRecords, OrderVersionsAndHoles) {
  // Added as b then a, so finding "a" at index 0 shows that the list is ordered by id and not by
  // insertion.
  add(package("b"));
  add(package("a"));
  // Compared as text, "1.9.0" would come after "1.10.0". Compared by number 10 is greater than 9,
  // so 1.10.0 must be listed first and selected.
  add(package("c", "1.9.0"));
  add(package("c", "1.10.0"));
  KeshLauncherCModPackage pk{};
  ASSERT_EQ(p->package_get(nullptr, 0, &pk), 1);
  EXPECT_STREQ(pk.id, "a");
  KeshLauncherCModVersion v{};
  ASSERT_EQ(p->version_count(nullptr, "c"), 2);
  ASSERT_EQ(p->version_get(nullptr, "c", 0, &v), 1);
  EXPECT_STREQ(v.version, "1.10.0");
  EXPECT_EQ(v.selected, 1) << "the highest version by semantic order";
  EXPECT_EQ(v.removable, 1) << "installed and not in use";

  state().manager.selections["b"].version = "0.1.0";  // removed since it was chosen
  // The package whose chosen version is gone keeps its place: index 1 fails while "c" stays at
  // index 2. A caller must step over a failed index and not take it for the end.
  EXPECT_EQ(p->package_get(nullptr, 1, &pk), 0);
  ASSERT_EQ(p->package_get(nullptr, 2, &pk), 1);
  EXPECT_STREQ(pk.id, "c");
  EXPECT_EQ(p->package_get(nullptr, -1, &pk), 0);
}

TEST_F(ProviderRecords, TextsAreCutToTheirFieldsAtACharacterBoundary) {
  ModPackage pk = package("a");
  pk.description = std::string(600, 'd');
  // Nine links against a record that reports eight, so the last one listed is "n7" and "n8" is
  // dropped.
  for (int i = 0; i < 9; ++i) pk.author_links.push_back({"n" + std::to_string(i), "https://example.org"});
  pk.features[0].description = std::string(510, 'x') + "\xC3\xA9";  // 512 bytes: é at 510
  pk.features[0].name = std::string(125, 'n') + "\xC3\xA9\xC3\xA9";   // 129 bytes: é at 125 and 127
  add(pk);
  KeshLauncherCModPackage rec{};
  ASSERT_EQ(p->package_get(nullptr, 0, &rec), 1);
  // The 600 characters are cut to 511, which leaves one byte for the terminator in a field of 512.
  EXPECT_EQ(std::strlen(rec.description), 511u);
  EXPECT_EQ(rec.author_link_count, 8);
  EXPECT_STREQ(rec.author_links[7].name, "n7");
  KeshLauncherCModFeature f{};
  ASSERT_EQ(p->feature_get(nullptr, 0, &f), 1);
  // A plain cut at 511 bytes would keep half of the two-byte character at 510, so the cut moves
  // back to 510.
  EXPECT_EQ(std::string(f.description), std::string(510, 'x')) << "an é that does not fit whole is left out";
  // Here 127 bytes fit. The first two-byte character fills 125 and 126 and is kept whole; the
  // second would start at 127 and is dropped.
  EXPECT_EQ(std::string(f.name), std::string(125, 'n') + "\xC3\xA9");
}

TEST_F(ProviderRecords, OptionsListedTypesAndDisabling) {
  ModPackage pk = package("a");
  // Placed first in the package, so leaving it out moves the place of each option after it.
  ModOption online = option("net", ModOptionType::boolean, "false");
  online.display_context = ModDisplayContext::online;
  ModOption bind = option("key", ModOptionType::binding, "key:44");
  bind.allow_wheel = true;
  ModOption level = option("level", ModOptionType::integer, "3");
  level.slider = true;
  level.display_divisor = 100;
  ModOption on = option("on", ModOptionType::boolean, "false");
  ModOption mode = option("mode", ModOptionType::decimal, "1.5");
  // "mode" is greyed out while "on" is true; with the default of false it starts usable.
  mode.disabled_by = "on";
  pk.options = {online, bind, level, on, mode};
  add(pk);
  KeshLauncherCModPackage rec{};
  ASSERT_EQ(p->package_get(nullptr, 0, &rec), 1);
  EXPECT_EQ(rec.option_count, 4) << "the online option is not listed offline";
  KeshLauncherCModOption o = feature_option("a", 0);
  EXPECT_STREQ(o.id, "key");
  // A binding is reported with type 2, the same number the integer option gets in the install
  // test.
  EXPECT_EQ(o.type, 2);
  // The option allows the wheel, yet the record is expected to hold 0. The slider and divisor set
  // on "level" come back as 0 in the same way.
  EXPECT_EQ(o.allow_wheel, 0);
  o = feature_option("a", 1);
  EXPECT_EQ(o.slider, 0);
  EXPECT_EQ(o.display_divisor, 0);
  // The listed order is key, level, on, mode, so index 3 is "mode".
  o = feature_option("a", 3);
  EXPECT_EQ(o.type, 3);
  EXPECT_EQ(o.disabled, 0);
  // A stored value wins over the default of false, and the disabling follows it at the next read
  // without a commit.
  state().manager.selections["a"].features["main"].values["on"] = "true";
  EXPECT_EQ(feature_option("a", 3).disabled, 1);
  state().launcher_netplay_context = true;
  // In a netplay context the online option is listed again and takes index 0, pushing "key" to 1.
  EXPECT_STREQ(feature_option("a", 0).id, "net");
  // The flag belongs to the shared session state, so it is put back for the tests that follow.
  state().launcher_netplay_context = false;
}

TEST_F(ProviderRecords, DiagnosticsNameBothSides) {
  add(package("p"));
  add(package("q"));
  ModResolution::Diagnostic d;
  d.message = "p/main: conflicts with q/main";
  // The conflict is stored once, with "p" as the package and "q" as the other side.
  d.package = "p", d.feature = "main", d.other_package = "q", d.other_feature = "main";
  ModResolution::Diagnostic later = d;
  later.message = "second";
  // Written straight into the latest plan, which is where the table finds diagnostics.
  state().latest_plan.diagnostics = {d, later};
  KeshLauncherCModDiagnostic rec{};
  // Asking from the "other" side must find both entries as well.
  ASSERT_EQ(p->diagnostic_count(nullptr, "q", "main"), 2);
  ASSERT_EQ(p->diagnostic_get(nullptr, "q", "main", 0, &rec), 1);
  // Seen from "q", the two sides are swapped, so the record names the package the asker conflicts
  // with.
  EXPECT_STREQ(rec.other_package, "p");
  EXPECT_EQ(rec.severity, 2);
  ASSERT_EQ(p->diagnostic_get(nullptr, "p", "main", 0, &rec), 1);
  EXPECT_STREQ(rec.other_package, "q");
  KeshLauncherCModFeature f{};
  // One feature per package in id order puts the feature of "q" at index 1.
  ASSERT_EQ(p->feature_get(nullptr, 1, &f), 1);
  EXPECT_STREQ(f.package_id, "q");
  EXPECT_STREQ(f.diagnostic, "p/main: conflicts with q/main") << "only the first";
  EXPECT_EQ(f.has_diagnostic, 1);
}

TEST_F(ProviderRecords, ResourceStatusAndHiddenResources) {
  ModPackage pk = package("a");
  ModResource folder;
  folder.feature = "main";
  folder.id = "dir";
  folder.format = "folder";
  ModResource hidden = folder;
  hidden.id = "secret";
  hidden.hidden = true;
  // The hidden resource comes first, so index 0 must skip it to reach "dir".
  pk.resources = {hidden, folder};
  add(pk);
  EXPECT_EQ(p->feature_resource_count(nullptr, "a", "main"), 1);
  KeshLauncherCModResource r{};
  ASSERT_EQ(p->feature_resource_get(nullptr, "a", "main", 0, &r), 1);
  EXPECT_STREQ(r.status, "Not selected");
  std::ofstream(tmp.path() / "file.txt") << "x";
  // The file exists, but the resource wants a folder, so a path of the wrong kind counts as
  // missing.
  state().manager.selections["a"].features["main"].resources["dir"] = (tmp.path() / "file.txt").string();
  ASSERT_EQ(p->feature_resource_get(nullptr, "a", "main", 0, &r), 1);
  EXPECT_STREQ(r.status, "Selected path is missing");
  EXPECT_EQ(r.ok, 0);
  EXPECT_STREQ(r.format, "folder");
  EXPECT_EQ(p->feature_resource_get(nullptr, "a", "main", 1, &r), 0);
}

TEST_F(ProviderRecords, AFailedSaveKeepsTheChangeInMemory) {
  add(package("a"));
  // A folder cannot be created below a regular file, so the save fails even for a user whom
  // permissions would not stop.
  std::ofstream(tmp.path() / "blocker") << "x";
  ModPackageManager::set_user_state_dir(tmp.path() / "blocker" / "mods");
  EXPECT_EQ(p->feature_enable(nullptr, "a", "main", 1), 0);
  // The override is static and would outlast this test, so it is lifted before anything else
  // saves.
  ModPackageManager::set_user_state_dir({});
  EXPECT_FALSE(error().empty());
  KeshLauncherCModFeature f{};
  ASSERT_EQ(p->feature_get(nullptr, 0, &f), 1);
  EXPECT_EQ(f.enabled, 1);
  // The feature is already on in memory. Enabling it again must still save, otherwise the earlier
  // failure would never reach the disk.
  ASSERT_EQ(p->feature_enable(nullptr, "a", "main", 1), 1);
  EXPECT_EQ(error(), "");
  EXPECT_TRUE(fs::is_regular_file(root / "state.toml"));
}

TEST_F(ProviderRecords, TexturePackChecks) {
  ModPackage pk = package("a");
  pk.options = {option("replacements", ModOptionType::boolean, "true")};
  pk.resources = {texture_pack()};
  add(pk);
  // The same package with replacements off by default, so "a" needs a pack to be enabled and "b"
  // does not.
  ModPackage off = pk;
  off.id = "b";
  off.options[0].default_value = "false";
  add(off);
  const fs::path parent = tmp.path() / "packs";
  fs::create_directories(parent / "inner");

  // Replacements off: no pack needed, and only "true" exactly asks the validator.
  ASSERT_EQ(p->feature_enable(nullptr, "b", "main", 1), 1) << error();
  g_validations = 0;
  for (const char* skipped : {"True", "1"}) p->feature_set_option(nullptr, "b", "main", "replacements", skipped);
  EXPECT_EQ(g_validations, 0);
  // This value would switch replacements on, and no pack folder is chosen, so the edit is refused
  // with the validator's reason and the value stays "false".
  EXPECT_EQ(p->feature_set_option(nullptr, "b", "main", "replacements", "true"), 0);
  EXPECT_NE(error().find("No texture pack"), std::string::npos);
  EXPECT_EQ(state().manager.feature_option_value("b", "main", "replacements"), "false");

  // The pack folder the validator settled on is stored, not the parent chosen.
  EXPECT_EQ(p->feature_enable(nullptr, "a", "main", 1), 0);
  EXPECT_NE(error().find("No texture pack"), std::string::npos);
  std::ofstream(parent / "inner" / "pack.ok") << "";
  ASSERT_EQ(p->feature_resource_set_path(nullptr, "a", "main", "pack", parent.c_str()), 1) << error();
  EXPECT_EQ(state().manager.feature_resource_path("a", "main", "pack"), parent / "inner");

  // A failed check is answered from the cache until the path is chosen again.
  KeshLauncherCModResource r{};
  // The path was accepted a moment ago; with the marker gone the resource must read as not ok, so
  // the earlier success is not trusted for good.
  fs::remove(parent / "inner" / "pack.ok");
  ASSERT_EQ(p->feature_resource_get(nullptr, "a", "main", 0, &r), 1);
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(p->feature_enable(nullptr, "a", "main", 1), 0);
  std::ofstream(parent / "inner" / "pack.ok") << "";
  // The marker is back, so a fresh check would succeed. A refusal with the same count shows that
  // the validator was not asked.
  const int before = g_validations;
  EXPECT_EQ(p->feature_enable(nullptr, "a", "main", 1), 0) << "still the cached failure";
  EXPECT_EQ(g_validations, before);
  // Choosing a path drops the cached failure. This time the pack folder itself is chosen, so the
  // validator matches it before trying "inner".
  ASSERT_EQ(p->feature_resource_set_path(nullptr, "a", "main", "pack", (parent / "inner").c_str()), 1) << error();
  EXPECT_EQ(p->feature_enable(nullptr, "a", "main", 1), 1) << error();
  ASSERT_EQ(p->feature_resource_get(nullptr, "a", "main", 0, &r), 1);
  EXPECT_EQ(r.ok, 1);
  // Compares the start of the text, because the rest is a temporary path.
  EXPECT_EQ(std::string(r.status).rfind("Installed - ", 0), 0u);
  texture_install_status_clear();
}

TEST_F(ProviderRecords, TableMembersAndFlatEdits) {
  add(package("a"));
  KeshLauncherCModProvider* t = mod_runtime_launcher_provider();
  EXPECT_NE(t->feature_set_quick, nullptr);
  // The numbered slot and the named member must lead to the same function, so callers of either
  // kind get the same answers.
  EXPECT_EQ(t->slots[15], reinterpret_cast<void*>(t->feature_get));
  // The setter changes the table already handed out, so a launcher holding the pointer sees it at
  // once.
  mod_runtime_set_hide_hidden_features(true);
  EXPECT_EQ(t->hide_hidden_features, 1);
  mod_runtime_set_hide_hidden_features(false);
  EXPECT_EQ(t->hide_hidden_features, 0);
  // The plain function edits the same session as the table, and refuses a null package id in the
  // same way.
  EXPECT_EQ(psx_mod_feature_enable("a", "main", 1), 1);
  EXPECT_TRUE(state().manager.feature_enabled("a", "main"));
  EXPECT_EQ(psx_mod_feature_enable(nullptr, "main", 1), 0);
}

}  // namespace
