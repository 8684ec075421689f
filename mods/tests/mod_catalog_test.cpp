// The catalogue: roots, folder names against manifests, the older layout moved, links passed over,
// developer features stripped, and removal with its refusals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

#include "mods/mod_packages.h"
#include "mods/tests/mod_manifest_fixture.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

using namespace TessivaneV4;
using namespace mod_test;
namespace fs = std::filesystem;

namespace {

// A package version's manifest: one feature "main" (on by default when asked), dependencies and
// requirements as given.
std::string package_text(const std::string& id, const std::string& version, const std::string& extra = "",
                         bool default_on = false, const std::string& root_keys = "") {
  // The position of the inserted texts matters in TOML: root_keys must stand before the first
  // table header, or they would belong to that table, while extra comes after the feature and may
  // open tables of its own.
  return "format_version = 11\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id + " name\"\n" +
         root_keys + "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = " +
         (default_on ? "true" : "false") + "\n" + extra;
}

// The last scan's ignored entries as "<path>: <reason>", sorted.
std::vector<std::string> texts(const ModPackageManager& manager) {
  // Folder listings come in no fixed order, so the texts are sorted before a case compares them by
  // index.
  std::vector<std::string> out;
  for (const ModIgnoredManifest& m : manager.ignored_manifests) out.push_back(m.text());
  std::sort(out.begin(), out.end());
  return out;
}

// The mods root is not created here; it appears with the first put(). `dir` must stay declared
// before `manager`, whose initialiser uses its path.
class ModCatalog : public ::testing::Test {
 protected:
  TvTempDir dir{"mod_catalog"};
  fs::path root() const { return dir.path() / "mods"; }
  ModPackageManager manager{dir.path() / "mods"};

  // The folder is named by id and version while the manifest says whatever text holds, so a case
  // can make the two disagree.
  fs::path put(const char* where, const std::string& id, const std::string& version, const std::string& text) {
    const fs::path folder = root() / where / id / version;
    write_text(folder / "manifest.toml", text);
    return folder;
  }
  void scan() {
    // A failed assertion returns only from this helper; the calling case goes on with its own
    // checks.
    std::string error;
    ASSERT_TRUE(manager.scan(&error)) << error;
  }
};

TEST_F(ModCatalog, NoRootIsAnEmptyCatalogue) {
  // A missing root is not an error: the scan succeeds and reports nothing as ignored.
  scan();
  EXPECT_TRUE(manager.catalog.empty());
  EXPECT_TRUE(manager.ignored_manifests.empty());
  EXPECT_EQ(manager.state_dir(), root()) << "the mods root until a state folder is set";
}

TEST_F(ModCatalog, FoldersAndManifestsAgree) {
  // The same version sits in both roots: the installed copy wins and is marked as overriding the
  // bundled one.
  put("bundled", "ex", "1.0.0", package_text("ex", "1.0.0"));
  put("installed", "ex", "1.0.0", package_text("ex", "1.0.0"));
  // The folder says 1.1.0 and the manifest 1.0.1, so this version is ignored under either number.
  put("installed", "ex", "1.1.0", package_text("ex", "1.0.1"));
  // The first 19 characters are the text "format_version = 11", so only the format number changes
  // and the rest of the manifest stays valid.
  put("installed", "bad", "1.0.0", package_text("bad", "1.0.0").replace(0, 19, "format_version = 0\n"));
  // A version folder without a manifest and a plain file among the id folders are passed over
  // silently: neither appears among the two ignored entries below.
  fs::create_directories(root() / "installed" / "empty" / "1.0.0");
  write_text(root() / "installed" / "plain-file", "x");
  put("installed", "dev", "1.0.0", package_text("dev", "1.0.0", "", false, "channel = \"developer\"\n"));
  put("installed", "skip", "1.0.0", package_text("skip", "1.0.0"));
  // Excluded ids and developer packages are left out without an ignored entry, since nothing is
  // wrong with their manifests.
  manager.excluded_package_ids = {"skip"};
  scan();
  ASSERT_EQ(manager.catalog.size(), 1u);
  const ModPackage& ex = manager.catalog.at("ex").at("1.0.0");
  EXPECT_EQ(ex.origin, ModPackageOrigin::installed);
  EXPECT_TRUE(ex.overrides_bundled);
  EXPECT_EQ(ex.path, root() / "installed" / "ex" / "1.0.0");
  const std::string mismatch = (root() / "installed" / "ex" / "1.1.0" / "manifest.toml").string();
  const std::string broken = (root() / "installed" / "bad" / "1.0.0" / "manifest.toml").string();
  std::vector<std::string> ignored = texts(manager);
  ASSERT_EQ(ignored.size(), 2u);
  EXPECT_EQ(ignored[0], broken + ": unsupported format_version") << "the path once";
  EXPECT_EQ(ignored[1], mismatch + ": package path does not match manifest id/version");

  // Both settings act during a scan, so the catalogue has to be read again before "dev" and "skip"
  // appear.
  manager.allow_developer_features = true;
  manager.excluded_package_ids.clear();
  scan();
  EXPECT_EQ(manager.catalog.count("dev"), 1u);
  EXPECT_EQ(manager.catalog.count("skip"), 1u);
}

// A manifest too deep for any reader is ignored with its reason, the rest of the catalogue stands, and
// the broken version can still be removed; nothing else is removed that way.
TEST_F(ModCatalog, UnreadableManifestIsIgnoredAndItsVersionRemovable) {
  put("installed", "good", "1.0.0", package_text("good", "1.0.0"));
  const fs::path bad = put("installed", "deep", "1.0.0", "a = " + std::string(10000, '['));
  put("installed", "deep", "2.0.0", package_text("deep", "2.0.0"));
  scan();
  EXPECT_EQ(manager.catalog.count("good"), 1u);
  EXPECT_EQ(manager.catalog.at("deep").count("2.0.0"), 1u);
  ASSERT_EQ(manager.ignored_manifests.size(), 1u);
  const std::string manifest = (bad / "manifest.toml").string();
  EXPECT_EQ(manager.ignored_manifests[0].path, bad / "manifest.toml");
  EXPECT_EQ(manager.ignored_manifests[0].reason, "1: arrays or inline tables nested deeper than 64");
  std::string error;
  // Joined to installed/, the first three would lead to real folders: "deep/.." is installed/
  // itself, "deep/1.0.0/.." is the id folder and "../installed/deep" comes back to the broken
  // version. They must be refused as unknown names, not resolved as paths; the last is simply a
  // version that is not there.
  for (const auto& [id, version] : std::vector<std::pair<std::string, std::string>>{
           {"deep", ".."}, {"deep", "1.0.0/.."}, {"../installed/deep", "1.0.0"}, {"good", "9.9.9"}}) {
    EXPECT_FALSE(manager.remove_version(id, version, &error)) << id << " " << version;
    EXPECT_EQ(error, "package version is not installed") << id << " " << version;
  }
  EXPECT_TRUE(fs::exists(bad));
  // The broken version is not in the catalogue, yet it can be removed by id and version. Its
  // ignored entry goes with it, its sibling 2.0.0 stays, and a second removal is refused.
  ASSERT_TRUE(manager.remove_version("deep", "1.0.0", &error)) << error;
  EXPECT_FALSE(fs::exists(bad));
  EXPECT_TRUE(manager.ignored_manifests.empty());
  EXPECT_TRUE(fs::exists(root() / "installed" / "deep" / "2.0.0" / "manifest.toml"));
  EXPECT_FALSE(manager.remove_version("deep", "1.0.0", &error));
  // With a data folder in use, a broken one beside the program is named and kept, as a readable one is.
  const fs::path beside = put("installed", "deep", "3.0.0", "a = " + std::string(10000, '['));
  ModPackageManager::set_user_state_dir(dir.path() / "data" / "mods");
  // The data folder is a static setting shared by all managers; the destructor puts it back even
  // when a failed assertion leaves the case early.
  struct Reset {
    ~Reset() { ModPackageManager::set_user_state_dir({}); }
  } reset;
  scan();
  // Installed packages now belong below the data folder, so a version beside the program lies
  // outside the folder removal may delete from.
  EXPECT_FALSE(manager.remove_version("deep", "3.0.0", &error));
  EXPECT_EQ(error, "cannot remove package version: " + beside.string() + " is not a folder in " +
                       (dir.path() / "data" / "mods" / "installed").string());
  EXPECT_TRUE(fs::exists(beside / "manifest.toml"));
}

TEST_F(ModCatalog, LinkedFoldersAreSkippedWithAMessage) {
  const fs::path outside = dir.path() / "outside";
  write_text(outside / "1.0.0" / "manifest.toml", package_text("far", "1.0.0"));
  fs::create_directories(root() / "installed");
  // The manifest behind this link says "far" 1.0.0, which matches the path through the link, so
  // only the link check keeps it out of the catalogue.
  fs::create_directory_symlink(outside, root() / "installed" / "far");
  put("installed", "near", "1.0.0", package_text("near", "1.0.0"));
  // A link at version level is skipped as well. Its manifest would not match near/2.0.0 either,
  // but the reported reason is the link, so that check comes first.
  fs::create_directory_symlink(outside / "1.0.0", root() / "installed" / "near" / "2.0.0");
  scan();
  EXPECT_EQ(manager.catalog.count("far"), 0u);
  EXPECT_EQ(manager.catalog.at("near").count("2.0.0"), 0u);
  std::vector<std::string> ignored = texts(manager);
  ASSERT_EQ(ignored.size(), 2u);
  EXPECT_EQ(ignored[0], (root() / "installed" / "far").string() + ": symbolic link skipped");
  EXPECT_EQ(ignored[1], (root() / "installed" / "near" / "2.0.0").string() + ": symbolic link skipped");
}

// An id folder that cannot be listed stops the whole root, and installed/ is not read. Descriptors
// run out in a child so that the case does not depend on who runs it.
TEST_F(ModCatalog, AnUnreadableIdFolderStopsTheScan) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own memory probes need descriptors the case takes away";
#endif
  put("bundled", "a", "1.0.0", package_text("a", "1.0.0"));
  put("installed", "b", "1.0.0", package_text("b", "1.0.0"));
  const TvChildResult child = tv_run_in_child({}, [&] {
    // Finds the lowest free descriptor number: fcntl fails with EBADF on the first one that is not
    // open.
    int lowest = 0;
    while (fcntl(lowest, F_GETFD) != -1 || errno != EBADF) ++lowest;
    // One free number remains below the limit; with 0 to 2 open, lowest is 3 and the limit 4. One
    // folder can then be listed, but an id folder inside it needs a second descriptor and fails.
    // The lowered limit ends with the child.
    const rlimit limit{static_cast<rlim_t>(lowest + 1), static_cast<rlim_t>(lowest + 1)};
    setrlimit(RLIMIT_NOFILE, &limit);
    std::string error;
    const bool ok = manager.scan(&error);
    std::printf("%d|%s|%zu\n", ok, error.c_str(), manager.catalog.size());
    return 0;
  });
  // The scan answers false with the system's reason, and the catalogue is empty: "b" from
  // installed/ is missing as well.
  EXPECT_EQ(child.out, "0|cannot scan packages: Too many open files|0\n") << child.err;
}

TEST_F(ModCatalog, OlderLayoutMovesIntoInstalled) {
  put("packages", "ex", "1.0.0", package_text("ex", "1.0.0"));
  put("packages", "dup", "1.0.0", package_text("dup", "1.0.0"));
  // The option marks the installed copy: one option after the move means it was kept, none would
  // mean the older copy had replaced it.
  put("installed", "dup", "1.0.0", package_text("dup", "1.0.0", "[[option]]\nfeature = \"main\"\nid = \"keep\"\nlabel = \"K\"\ntype = \"boolean\"\n"));
  // A loose file is no package version and does not keep the old folder alive; packages/ goes away
  // whole.
  write_text(root() / "packages" / "stray.txt", "x");
  scan();
  EXPECT_FALSE(fs::exists(root() / "packages"));
  EXPECT_EQ(manager.catalog.at("ex").at("1.0.0").origin, ModPackageOrigin::installed);
  EXPECT_TRUE(fs::exists(root() / "installed" / "ex" / "1.0.0" / "manifest.toml"));
  EXPECT_EQ(manager.catalog.at("dup").at("1.0.0").options.size(), 1u) << "the installed copy stays";
  EXPECT_TRUE(manager.ignored_manifests.empty());
}

TEST_F(ModCatalog, PartialMigrationKeepsTheOldFolder) {
  put("packages", "ex", "1.0.0", package_text("ex", "1.0.0"));
  put("packages", "ok", "1.0.0", package_text("ok", "1.0.0"));
  // A file in the place of the id folder blocks the move of "ex" alone. "ok" still moves, and the
  // count of 1 in the message covers only the version left behind.
  write_text(root() / "installed" / "ex", "a file where the id folder belongs");
  scan();
  EXPECT_TRUE(fs::exists(root() / "packages" / "ex" / "1.0.0"));
  EXPECT_TRUE(fs::exists(root() / "installed" / "ok" / "1.0.0"));
  ASSERT_EQ(manager.ignored_manifests.size(), 1u);
  EXPECT_EQ(manager.ignored_manifests[0].text(), (root() / "packages").string() + ": could not migrate 1 package version(s) to " +
                                              (root() / "installed").string() + "; the old catalog was left in place");
}

TEST_F(ModCatalog, DeveloperFeaturesAreStripped) {
  ModPackage p;
  p.features.resize(3);
  p.features[0].id = "a";
  p.features[1].id = "b";
  p.features[1].channel = ModChannel::developer;
  p.features[2].id = "c";
  p.features[2].channel = ModChannel::experimental;
  // Feature "b" owns two neighbouring items of each kind, so a removal loop that skips the element
  // after an erased one would leave two instead of one.
  for (const char* owner : {"a", "b", "b"}) {
    ModOption o;
    o.feature = owner;
    p.options.push_back(o);
    ModPatch patch;
    patch.feature = owner;
    p.patches.push_back(patch);
    ModPlugin plugin;
    plugin.feature = owner;
    p.plugins.push_back(plugin);
    ModResource r;
    r.feature = owner;
    p.resources.push_back(r);
  }
  // The constraint belongs to "a" and merely mentions "b"; ownership decides what is stripped, not
  // mention.
  ModConstraint kept;
  kept.feature = "a";
  kept.requires_feature = "b";
  p.constraints.push_back(kept);
  EXPECT_TRUE(strip_developer_features(p));
  ASSERT_EQ(p.features.size(), 2u);
  // The experimental "c" moves up into the place of "b": only the developer channel is stripped.
  EXPECT_EQ(p.features[1].id, "c");
  EXPECT_EQ(p.options.size(), 1u);
  EXPECT_EQ(p.patches.size(), 1u);
  EXPECT_EQ(p.plugins.size(), 1u);
  EXPECT_EQ(p.resources.size(), 1u);
  EXPECT_EQ(p.constraints.size(), 1u) << "a kept feature's constraint naming a removed one stays";
  ModPackage all_dev;
  all_dev.features.resize(1);
  all_dev.features[0].channel = ModChannel::developer;
  // False means that no feature is left, so the package as a whole has nothing to offer.
  EXPECT_FALSE(strip_developer_features(all_dev));
}

TEST_F(ModCatalog, RemovalRefusalsAndRemoval) {
  put("bundled", "shipped", "1.0.0", package_text("shipped", "1.0.0"));
  put("installed", "a", "0.9.0", package_text("a", "0.9.0"));
  put("installed", "a", "1.2.0", package_text("a", "1.2.0"));
  // "b" is on by default and needs "a" at 1.0.0 or later, which 1.2.0 meets and 0.9.0 does not.
  // That is why one version of "a" is refused below and the other may go.
  put("installed", "b", "1.0.0", package_text("b", "1.0.0", "", true, "[[dependency]]\nid = \"a\"\nversion = \">=1.0.0\"\n"));
  put("installed", "c", "1.0.0", package_text("c", "1.0.0", "", true));
  put("installed", "idle", "1.0.0", package_text("idle", "1.0.0"));
  scan();
  // The refusals run before any removal, so they all see the same catalogue. "c" is refused
  // because its feature is on by default, and a version that does not exist gets the same message
  // as an unknown id.
  const struct {
    const char* id;
    const char* version;
    const char* message;
  } refusals[] = {
      {"a", "1.2.0", "cannot remove a version required by b"},
      {"c", "1.0.0", "cannot remove an active package version"},
      {"shipped", "1.0.0", "cannot remove a bundled package; it ships with the game"},
      {"idle", "2.0.0", "package version is not installed"},
      {"nope", "1.0.0", "package version is not installed"},
  };
  for (const auto& r : refusals) {
    std::string error;
    EXPECT_FALSE(manager.remove_version(r.id, r.version, &error)) << r.id;
    EXPECT_EQ(error, r.message) << r.id;
  }
  std::string error;
  EXPECT_TRUE(manager.remove_version("a", "0.9.0", &error)) << error;
  EXPECT_FALSE(fs::exists(root() / "installed" / "a" / "0.9.0"));
  EXPECT_EQ(manager.catalog.at("a").count("0.9.0"), 0u);
  EXPECT_TRUE(manager.remove_version("idle", "1.0.0", &error)) << error;
  EXPECT_EQ(manager.catalog.count("idle"), 0u) << "the last version takes the id along";
  // A package switched off may go.
  EXPECT_TRUE(manager.set_feature_enabled("c", "main", false, &error)) << error;
  EXPECT_TRUE(manager.remove_version("c", "1.0.0", &error)) << error;
}

TEST_F(ModCatalog, RemovalOfAFeatureAnotherPackageRequires) {
  put("installed", "base", "1.0.0", package_text("base", "1.0.0"));
  put("installed", "user", "1.0.0",
      package_text("user", "1.0.0", "[[requirement]]\nfeature = \"main\"\npackage = \"base\"\nrequires_feature = \"main\"\n", true));
  scan();
  std::string error;
  // Here the tie is a feature's requirement, not a package dependency, so the message names
  // "user/main", package and feature, where a dependency names the package alone.
  EXPECT_FALSE(manager.remove_version("base", "1.0.0", &error));
  EXPECT_EQ(error, "cannot remove a version required by user/main");
}

TEST_F(ModCatalog, RemovalDeletesOnlyBelowInstalled) {
  put("installed", "ex", "1.0.0", package_text("ex", "1.0.0"));
  scan();
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  // The catalogue entry is pointed at a folder outside installed/, to show that removal checks the
  // path it is about to delete and does not rely on the entry.
  manager.catalog.at("ex").at("1.0.0").path = elsewhere;
  std::string error;
  EXPECT_FALSE(manager.remove_version("ex", "1.0.0", &error));
  // rfind with position 0 tests for a prefix; the rest of the message depends on the temporary
  // folder.
  EXPECT_EQ(error.rfind("cannot remove package version: ", 0), 0u) << error;
  EXPECT_TRUE(fs::exists(elsewhere));
  // A refused removal leaves the catalogue entry in place along with the folder.
  EXPECT_TRUE(manager.catalog.at("ex").count("1.0.0"));
}

TEST_F(ModCatalog, SetRootEmptiesTheCatalogueAndChoices) {
  put("installed", "ex", "1.0.0", package_text("ex", "1.0.0"));
  scan();
  manager.quick_visibility["ex/main"] = true;
  manager.selections["ex"].enabled = true;
  // Changing the root drops the catalogue and the selections at once, without a scan, but keeps
  // the quick-visibility choices; installed_root() follows the new root immediately.
  manager.set_root(dir.path() / "other");
  EXPECT_TRUE(manager.catalog.empty());
  EXPECT_TRUE(manager.selections.empty());
  EXPECT_EQ(manager.quick_visibility.size(), 1u);
  EXPECT_EQ(manager.installed_root(), dir.path() / "other" / "installed");
}

}  // namespace
