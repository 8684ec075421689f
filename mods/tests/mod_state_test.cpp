// The user's choices: getters, the checking setters and their refusals, state.toml written and read
// back, and the carry-over of older settings.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <toml.hpp>

#include "common/atomic_file.h"
#include "mods/mod_packages.h"
#include "mods/tests/mod_manifest_fixture.h"
#include "testing/child_process.h"
#include "testing/full_disk.h"
#include "testing/temp_dir.h"

using namespace TessivaneV4;
using namespace mod_test;
namespace fs = std::filesystem;

namespace {

// A package in the older style: options but no [[feature]] table, so it is switched as a whole
// with set_enabled and set_option. The 1 to 4 range of speed is what makes the value 9 refusable
// later.
const char kLegacy[] = R"(format_version = 2
id = "legacy.pkg"
version = "1.0.0"
name = "Legacy"
[[target]]
game_id = "*"
[[option]]
id = "speed"
label = "Speed"
type = "integer"
min = 1
max = 4
default = 2
[[option]]
id = "music"
label = "Music"
type = "boolean"
)";

// Every part serves some test. The defaults level=2 and cap=5 satisfy their nondecreasing order.
// needy pulls main on with mode slow. extra is on and quick-visible unless chosen otherwise. tex
// is active only while mode is slow. src stores its path under the shared source "disc". The first
// "1.0.0" in the text has to be the package version, because SetUp makes the older version by
// replacing that occurrence.
const char kFeatures[] = R"(format_version = 11
id = "feat.pkg"
version = "1.0.0"
name = "Featured"
prepare = "prep"
[[target]]
game_id = "*"
[[feature]]
id = "main"
name = "Main"
[[feature]]
id = "extra"
name = "Extra"
default_enabled = true
quick = true
[[feature]]
id = "needy"
name = "Needy"
[[option]]
feature = "main"
id = "mode"
label = "Mode"
type = "choice"
default = "fast"
[[option.choice]]
value = "fast"
label = "Fast"
[[option.choice]]
value = "slow"
label = "Slow"
[[option]]
feature = "main"
id = "level"
label = "Level"
type = "integer"
min = 0
max = 10
default = 2
[[option]]
feature = "main"
id = "cap"
label = "Cap"
type = "integer"
min = 0
max = 10
default = 5
[[option]]
feature = "main"
id = "a.b"
label = "Dotted"
type = "boolean"
[[resource]]
feature = "main"
id = "rom"
label = "ROM"
[[resource]]
feature = "main"
id = "pack"
label = "Pack"
format = "folder"
[[resource]]
feature = "main"
id = "src"
label = "Source"
input_only = true
shared_source = "disc"
[[resource]]
feature = "main"
id = "tex"
label = "Textures"
when = { mode = "slow" }
[[constraint]]
feature = "main"
kind = "ordered_integer"
direction = "nondecreasing"
options = ["level", "cap"]
[[constraint]]
feature = "needy"
kind = "requires_feature"
requires_feature = "main"
requires_option = "mode"
requires_value = "slow"
)";

// A package that disables one given id. Its feature is off by default, so it suppresses nothing
// until a test switches it on.
std::string blocker(const std::string& disables) {
  return "format_version = 11\nid = \"blocker.pkg\"\nversion = \"1.0.0\"\nname = \"Blocker\"\ndisables = [\"" + disables +
         "\"]\n[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n";
}

// Runs against real manifests in a temporary folder. dir is declared before m because m's
// initializer uses its path, and it is destroyed after m for the same reason.
class ModState : public ::testing::Test {
 protected:
  TvTempDir dir{"mod_state"};
  fs::path root() const { return dir.path() / "mods"; }
  fs::path state() const { return root() / "state.toml"; }
  ModPackageManager m{dir.path() / "mods"};

  void SetUp() override {
    write_text(root() / "bundled/legacy.pkg/1.0.0/manifest.toml", kLegacy);
    write_text(root() / "bundled/feat.pkg/1.0.0/manifest.toml", kFeatures);
    // An older version of the same package in the installed folder. It gives the highest-version
    // rule something to choose between: 1.0.0 must win over 0.9.0.
    write_text(root() / "installed/feat.pkg/0.9.0/manifest.toml",
               std::string(kFeatures).replace(std::string(kFeatures).find("1.0.0"), 5, "0.9.0"));
    write_text(root() / "bundled/blocker.pkg/1.0.0/manifest.toml", blocker("feat.pkg"));
    // The resource setters check what is on disk, so a real file and a real folder are needed,
    // both for the paths they accept and for the wrong-kind refusals.
    write_text(dir.path() / "rom.bin", "rom");
    fs::create_directories(dir.path() / "pack");
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;
    // scan can succeed while it sets a manifest aside, so this is checked separately; otherwise a
    // mistake in the texts above would show up as puzzling failures in the tests.
    ASSERT_TRUE(m.ignored_manifests.empty()) << m.ignored_manifests[0].text();
  }
  // Reads state.toml into a new manager and copies the three stored maps back into m, so whatever
  // the file did not hold is gone from m afterwards. The catalog is copied to avoid a second scan.
  // The maps are copied even if loading failed, so callers check the result first.
  bool reload(std::string* error = nullptr) {
    ModPackageManager fresh(root());
    fresh.catalog = m.catalog;
    const bool ok = fresh.load_state(error);
    m.selections = fresh.selections;
    m.quick_visibility = fresh.quick_visibility;
    m.shared_sources = fresh.shared_sources;
    return ok;
  }
};

// Nothing is chosen, so the answers come from the manifests. Unknown ids are not errors for these
// getters: an unknown feature is off and an option of an unknown package is an empty string.
TEST_F(ModState, GettersWithoutChoices) {
  EXPECT_EQ(m.selected_package("feat.pkg")->version, "1.0.0") << "the highest version";
  EXPECT_FALSE(m.feature_enabled("feat.pkg", "main"));
  EXPECT_TRUE(m.feature_enabled("feat.pkg", "extra")) << "default_enabled";
  EXPECT_FALSE(m.feature_enabled("feat.pkg", "nope"));
  EXPECT_TRUE(m.quick_visible("feat.pkg", "extra"));
  EXPECT_EQ(m.feature_option_value("feat.pkg", "main", "cap"), "5");
  EXPECT_EQ(m.feature_option_value("nope", "main", "cap"), "");
  // tex is tied to mode being slow and the default is fast, while rom has no condition.
  EXPECT_FALSE(m.feature_resource_active("feat.pkg", "main", "tex"));
  EXPECT_TRUE(m.feature_resource_active("feat.pkg", "main", "rom"));
  // The overload that takes a plan reads the plan's own selections: cap is 9 there, although m
  // itself still answers the default 5.
  ModResolution plan;
  plan.selections["feat.pkg"].features["main"].values["cap"] = "9";
  EXPECT_EQ(m.feature_option_value(plan, "feat.pkg", "main", "cap"), "9");
  std::string error;
  EXPECT_TRUE(m.load_state(&error)) << "no state.toml: nothing chosen";
  EXPECT_TRUE(m.selections.empty());
}

// Compares the whole file text, so any change to section order, quoting or blank lines has to be
// made here too. Packages come out sorted by id, with the [[feature]] entries after all of them.
TEST_F(ModState, GoldenStateText) {
  std::string error;
  ASSERT_TRUE(m.set_enabled("legacy.pkg", true, &error)) << error;
  ASSERT_TRUE(m.set_option("legacy.pkg", "speed", "3", &error)) << error;
  ASSERT_TRUE(m.select_version("feat.pkg", "1.0.0", &error)) << error;
  // This one call accounts for three parts of the expected text: needy is on, main is on because
  // needy requires it, and main's mode is stored as slow.
  ASSERT_TRUE(m.set_feature_enabled("feat.pkg", "needy", true, &error)) << error;
  ASSERT_TRUE(m.set_feature_option("feat.pkg", "main", "a.b", "true", &error)) << error;
  ASSERT_TRUE(m.set_feature_resource_path("feat.pkg", "main", "rom", dir.path() / "rom.bin", &error)) << error;
  // src names the shared source "disc", so its path lands in [sources] and not under main's
  // [feature.resources], where rom goes.
  ASSERT_TRUE(m.set_feature_resource_path("feat.pkg", "main", "src", dir.path() / "rom.bin", &error)) << error;
  // No manifest provides gone.pkg. Its choice must survive the save, but reduced to id and
  // version, so the enabled flag set next does not reach the file.
  m.selections["gone.pkg"].version = "2.0.0";
  m.selections["gone.pkg"].enabled = true;
  // This setter saves state.toml itself, which is why the text can be compared below without a
  // call to save_state.
  ASSERT_TRUE(m.set_quick_visible("feat.pkg", "main", true, &error)) << error;
  const std::string rom = (dir.path() / "rom.bin").string();
  EXPECT_EQ(slurp(state()), "format_version = 2\n"
                            "\n[quick_mods]\n\"feat.pkg/main\" = true\n"
                            "\n[sources]\n\"disc\" = \"" + rom + "\"\n"
                            "\n[[package]]\nid = \"feat.pkg\"\nversion = \"1.0.0\"\n"
                            "\n[[package]]\nid = \"gone.pkg\"\nversion = \"2.0.0\"\n"
                            "\n[[package]]\nid = \"legacy.pkg\"\nenabled = true\n[package.values]\n\"speed\" = \"3\"\n"
                            "\n[[feature]]\npackage_id = \"feat.pkg\"\nid = \"main\"\nenabled = true\n"
                            "[feature.values]\n\"a.b\" = \"true\"\n\"mode\" = \"slow\"\n"
                            "[feature.resources]\n\"rom\" = \"" + rom + "\"\n"
                            "\n[[feature]]\npackage_id = \"feat.pkg\"\nid = \"needy\"\nenabled = true\n");
  // Taken before reload replaces m.selections, so that the values read back can be compared with
  // the ones that were written.
  const auto before = m.selections;
  ASSERT_TRUE(reload(&error)) << error;
  EXPECT_EQ(m.selections.at("feat.pkg").features.at("main").values, before.at("feat.pkg").features.at("main").values);
  EXPECT_EQ(m.selections.at("legacy.pkg").values.at("speed"), "3");
  EXPECT_FALSE(m.selections.at("gone.pkg").enabled) << "a dormant legacy package keeps only its id and version";
  EXPECT_EQ(m.dormant_selections(), std::vector<std::string>{"gone.pkg"});
  EXPECT_EQ(m.shared_sources.at("disc"), dir.path() / "rom.bin");
}

TEST_F(ModState, TextsRoundTrip) {
  // Holds characters that a TOML basic string must escape (control characters, DEL, quote,
  // backslash, line breaks) and text beyond ASCII. A writer that missed one would produce a file
  // that fails to parse or reads back differently.
  const std::string tricky[] = {"tab\there", std::string("one\x01two"), "quote\"and\\back", "line\nfeed\rreturn",
                                "del\x7f", "ümlaut ✓"};
  for (const std::string& text : tricky) {
    // Stored straight into the maps, past the setters, which would refuse such text: rom must name
    // an existing file and a.b is a boolean. This tests the writer and reader alone.
    m.selections["feat.pkg"].features["main"].resources["rom"] = text;
    m.selections["feat.pkg"].features["main"].values["a.b"] = text;
    std::string error;
    ASSERT_TRUE(m.save_state(&error)) << error;
    ASSERT_TRUE(reload(&error)) << error;
    EXPECT_EQ(m.selections.at("feat.pkg").features.at("main").resources.at("rom"), text);
    EXPECT_EQ(m.selections.at("feat.pkg").features.at("main").values.at("a.b"), text);
  }
}

// Separates what the reader rejects from what it tolerates. Bad ids, values that are not scalars
// and resource paths that are not strings fail the load with an exact message; a quick_mods entry
// of the wrong type is passed over.
TEST_F(ModState, ReaderRules) {
  const struct {
    const char* name;
    std::string text;
    std::string error;  // after "<path>: "; empty: loads
  } cases[] = {
      {"format 3", "format_version = 3\n", "unsupported state format_version"},
      {"quick string skipped", "format_version = 2\n[quick_mods]\n\"a/b\" = \"yes\"\n\"c/d\" = false\n", ""},
      {"source id", "format_version = 2\n[sources]\n\"Bad\" = \"/x\"\n", "invalid shared source binding"},
      {"source value", "format_version = 2\n[sources]\n\"ok\" = 5\n", "invalid shared source binding"},
      {"package id", "format_version = 2\n[[package]]\nid = \"Bad\"\n", "invalid state package id"},
      {"package float value", "format_version = 2\n[[package]]\nid = \"p\"\n[package.values]\nscale = 1.5\n",
       "state option values must be scalar"},
      {"feature identity", "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"F\"\nenabled = true\n",
       "invalid state feature identity"},
      {"feature value", "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n[feature.values]\nx = [1]\n",
       "state feature option values must be scalar"},
      {"resource id", "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n[feature.resources]\n\"R\" = \"/x\"\n",
       "invalid state feature resource id"},
      {"resource path", "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n[feature.resources]\nr = 1\n",
       "state feature resource paths must be strings"},
  };
  for (const auto& c : cases) {
    write_text(state(), c.text);
    std::string error;
    const bool ok = m.load_state(&error);
    // An empty expected error means the text must load, so one table covers both outcomes.
    EXPECT_EQ(ok, c.error.empty()) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(error, state().string() + ": " + c.error) << c.name;
    }
  }
  // The table only showed that this text loads. Here the result is checked: the string entry is
  // dropped and the boolean one is kept.
  write_text(state(), "format_version = 2\n[quick_mods]\n\"a/b\" = \"yes\"\n\"c/d\" = false\n");
  ASSERT_TRUE(m.load_state(nullptr));
  EXPECT_EQ(m.quick_visibility, (std::map<std::string, bool>{{"c/d", false}}));

  // enabled is required in a [[feature]] entry. The wording belongs to the TOML library, so the
  // test looks only for the key's name in it.
  write_text(state(), "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\n");
  std::string error;
  EXPECT_FALSE(m.load_state(&error));
  EXPECT_NE(error.find("enabled"), std::string::npos) << "the TOML library's missing-key message: " << error;

  // A [[package]] entry is read more loosely than a feature entry: enabled = "yes" counts as false
  // and version = 3 as no version. Integer and boolean option values become text, so scale = 2 is
  // kept as "2" and on = true as "true". q/f is listed twice to settle which entry counts.
  write_text(state(), "format_version = 2\n[[package]]\nid = \"p\"\nenabled = \"yes\"\nversion = 3\n"
                      "[package.values]\nscale = 2\non = true\n"
                      "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = false\n"
                      "[[package]]\nid = \"q\"\n"
                      "[[feature]]\npackage_id = \"q\"\nid = \"f\"\nenabled = true\n"
                      "[[feature]]\npackage_id = \"q\"\nid = \"f\"\nenabled = false\n");
  ASSERT_TRUE(m.load_state(&error)) << error;
  // Refers into m.selections, so it must not be used after the next load_state, which replaces the
  // choices.
  const ModSelection& p = m.selections.at("p");
  EXPECT_FALSE(p.enabled);
  EXPECT_EQ(p.version, "");
  EXPECT_EQ(p.values, (std::map<std::string, std::string>{{"on", "true"}, {"scale", "2"}}));
  EXPECT_EQ(p.features.at("f").enabled, std::optional<bool>(false));
  EXPECT_EQ(m.selections.at("q").features.at("f").enabled, std::optional<bool>(false)) << "the later entry wins";

  // Format 1 is still accepted, but only its package entries are read; the feature entry in this
  // text has to be ignored without an error.
  write_text(state(), "format_version = 1\n[[package]]\nid = \"p\"\nenabled = true\n"
                      "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n");
  ASSERT_TRUE(m.load_state(&error)) << error;
  EXPECT_TRUE(m.selections.at("p").enabled);
  EXPECT_TRUE(m.selections.at("p").features.empty()) << "format 1 has no [[feature]] entries";
}

// Each call is refused for one reason, and the choices made before must come through unchanged.
// The successful calls at the start give main a stored cap to compare against.
TEST_F(ModState, SetterRefusalsChangeNothing) {
  std::string error;
  ASSERT_TRUE(m.set_feature_enabled("feat.pkg", "main", true, &error)) << error;
  // Makes cap 6 so that level 7 later fails for one reason only: it lies within its own 0 to 10
  // range but is above cap.
  ASSERT_TRUE(m.set_feature_option("feat.pkg", "main", "cap", "6", &error)) << error;
  // Five characters of "/tmp/" plus two bytes that cannot occur in UTF-8 make the length of 7.
  const std::string bad_utf8("/tmp/\xff\xfe", 7);
  // Runs in parallel with messages below: call i must fail with message i. A new call needs its
  // message at the same position, because the loop takes its length from this array alone.
  const std::function<bool(std::string*)> calls[] = {
      [&](std::string* e) { return m.set_enabled("nope", true, e); },
      [&](std::string* e) { return m.set_enabled("feat.pkg", true, e); },
      [&](std::string* e) { return m.select_version("feat.pkg", "3.0.0", e); },
      [&](std::string* e) { return m.set_option("feat.pkg", "mode", "fast", e); },
      [&](std::string* e) { return m.set_option("legacy.pkg", "nope", "1", e); },
      [&](std::string* e) { return m.set_option("legacy.pkg", "speed", "9", e); },
      [&](std::string* e) { return m.set_option("gone.pkg", "speed", "1", e); },
      [&](std::string* e) { return m.set_feature_enabled("legacy.pkg", "legacy", true, e); },
      [&](std::string* e) { return m.set_feature_enabled("feat.pkg", "nope", true, e); },
      [&](std::string* e) { return m.set_feature_option("feat.pkg", "main", "nope", "1", e); },
      [&](std::string* e) { return m.set_feature_option("feat.pkg", "main", "level", "11", e); },
      [&](std::string* e) { return m.set_feature_option("feat.pkg", "main", "level", "7", e); },
      [&](std::string* e) { return m.set_feature_resource_path("feat.pkg", "main", "nope", "/x", e); },
      [&](std::string* e) { return m.set_feature_resource_path("feat.pkg", "main", "rom", "", e); },
      [&](std::string* e) { return m.set_feature_resource_path("feat.pkg", "main", "rom", dir.path() / "pack", e); },
      [&](std::string* e) { return m.set_feature_resource_path("feat.pkg", "main", "pack", dir.path() / "rom.bin", e); },
      [&](std::string* e) { return m.set_feature_resource_path("feat.pkg", "main", "rom", bad_utf8, e); },
      [&](std::string* e) { return m.set_generated_feature_resource_default("feat.pkg", "main", "rom", "/abs", e); },
      [&](std::string* e) { return m.set_generated_feature_resource_default("feat.pkg", "main", "src", "x", e); },
      [&](std::string* e) { return m.set_generated_feature_resource_default("feat.pkg", "main", "rom", "a/../b", e); },
      [&](std::string* e) { return m.set_quick_visible("feat.pkg", "nope", true, e); },
  };
  // Kept in the order of the calls above. Where a text appears twice, two neighbouring calls are
  // refused for the same reason.
  const char* messages[] = {"package is not installed",
                            "feature-style packages must be enabled per feature",
                            "package version is not installed",
                            "feature-style package options must name a feature",
                            "unknown package option",
                            "invalid option value",
                            "package/version is not installed",
                            "unknown package feature",
                            "unknown package feature",
                            "unknown feature option",
                            "invalid feature option value",
                            "feat.pkg/main: Level must be less than or equal to Cap",
                            "unknown feature resource",
                            "resource path is empty",
                            "selected resource path is not a file",
                            "selected resource path is not a directory",
                            "resource path is not valid UTF-8",
                            "invalid generated resource default",
                            "invalid generated resource default",
                            "generated resource default must stay relative to mods root",
                            "unknown feature: feat.pkg/nope"};
  const auto before = m.selections;
  for (size_t i = 0; i < std::size(calls); ++i) {
    std::string e;
    EXPECT_FALSE(calls[i](&e)) << messages[i];
    EXPECT_EQ(e, messages[i]);
    // Catches a setter that creates an entry for an unknown package, such as nope or gone.pkg,
    // before it notices that it must refuse.
    EXPECT_EQ(m.selections.size(), before.size()) << messages[i];
    EXPECT_EQ(m.selections.at("feat.pkg").features.at("main").values, before.at("feat.pkg").features.at("main").values);
  }
  EXPECT_TRUE(m.generated_resource_defaults.empty());
  // The two successful setters at the start changed memory only; the file does not appear until
  // something saves.
  EXPECT_FALSE(fs::exists(state()));
  // The relative folder is taken from the mods root and kept as an absolute path in
  // generated_resource_defaults, apart from the user's own choices.
  ASSERT_TRUE(m.set_generated_feature_resource_default("feat.pkg", "main", "rom", "texture-packs/x", &error)) << error;
  EXPECT_EQ(m.generated_resource_defaults.at({"feat.pkg", "main", "rom"}), fs::absolute(root() / "texture-packs/x"));
  // With a user folder of its own (--data-dir) the default follows it, as installed packages do; a
  // pack beside the program (a folder holding files) is kept until the user's folder has its own,
  // folders left empty beside it are not.
  const fs::path user = dir.path() / "data" / "mods";
  // A static setting that applies to every manager in the process, so it has to be undone before
  // another test runs.
  ModPackageManager::set_user_state_dir(user);
  // Undoes the setting in a destructor, because a failed ASSERT below returns from the test early
  // and would skip a plain call at the end.
  struct Reset {
    ~Reset() { ModPackageManager::set_user_state_dir({}); }
  } reset;
  // Has subfolders but no file anywhere, the case that must not count as an existing pack; the
  // next line gives "old" one file, which does count.
  fs::create_directories(root() / "texture-packs/empty/replacements");
  write_text(root() / "texture-packs/old/replacements/texupload-C16-0-1x1-0-0-1x1.png", "x");
  const struct {
    const char* folder;
    bool users_own;
    fs::path want;
  } rows[] = {{"texture-packs/new", false, user / "texture-packs/new"},
              {"texture-packs/empty", false, user / "texture-packs/empty"},
              {"texture-packs/old", false, root() / "texture-packs/old"},
              {"texture-packs/old", true, user / "texture-packs/old"}};
  // The rows build on each other. The last one creates the user's own folder for "old", so it has
  // to follow the row that expects the pack beside the program.
  for (const auto& row : rows) {
    if (row.users_own) fs::create_directories(user / row.folder);
    ASSERT_TRUE(m.set_generated_feature_resource_default("feat.pkg", "main", "rom", row.folder, &error)) << error;
    EXPECT_EQ(m.generated_resource_defaults.at({"feat.pkg", "main", "rom"}), fs::absolute(row.want)) << row.folder;
  }
}

// `--set FEATURE.KEY=VALUE`: laid over the choices for the run (an option switches its feature on),
// kept out of every save while the player's own edits of the run are saved; refusals change nothing.
TEST_F(ModState, RunOverridesHoldForTheRunAndAreNeverSaved) {
  // Feature solo exists in one package only, so an override can find it by feature id. main exists
  // in two packages and supplies the ambiguous case.
  write_text(root() / "bundled/solo.pkg/1.0.0/manifest.toml",
             "format_version = 11\nid = \"solo.pkg\"\nversion = \"1.0.0\"\nname = \"Solo\"\n[[target]]\n"
             "game_id = \"*\"\n[[feature]]\nid = \"solo\"\nname = \"Solo\"\n[[option]]\nfeature = \"solo\"\n"
             "id = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = 2\n"
             "[[resource]]\nfeature = \"solo\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n");
  std::string error;
  ASSERT_TRUE(m.scan(&error)) << error;
  // Stores a value without switching the feature on, so the file says level 5 with solo off. The
  // overrides below change both for the run, and both must be back after the reload.
  ASSERT_TRUE(m.set_feature_option("solo.pkg", "solo", "level", "5", &error)) << error;
  ASSERT_TRUE(m.save_state(&error)) << error;
  const std::string saved = slurp(state());

  // An override names a feature but no package, and "enabled" is the key for the feature's own
  // switch. The rows go wrong in different places: unknown feature, bad switch value, unknown key,
  // ambiguous feature, value out of range.
  const struct {
    const char *feature, *key, *value, *message;
  } refused[] = {
      {"nope", "enabled", "true", "unknown settings.toml key or mod feature 'nope.enabled'"},
      {"solo", "enabled", "maybe", "'solo.enabled' takes true or false"},
      {"solo", "nosuch", "1", "feature 'solo' has no option or resource 'nosuch'"},
      {"main", "enabled", "true", "feature 'main' is in more than one package (blocker.pkg, feat.pkg)"},
      {"solo", "level", "11", "invalid feature option value"},
  };
  for (const auto& r : refused) {
    const auto before = m.selections;
    std::string e;
    EXPECT_FALSE(m.add_run_override(r.feature, r.key, r.value, &e)) << r.message;
    EXPECT_EQ(e, r.message);
    EXPECT_EQ(m.selections.at("solo.pkg").features.at("solo").values, before.at("solo.pkg").features.at("solo").values);
    // A refused override must not be recorded either; a leftover would affect what a later save
    // keeps out of the file.
    EXPECT_TRUE(m.run_overrides.empty()) << r.message;
  }

  ASSERT_TRUE(m.add_run_override("solo", "level", "7", &error)) << error;
  // A resource path is taken from the folder the program was started in.
  const fs::path old_cwd = fs::current_path();
  // Changes the folder just for this one call. The path has to be made absolute when the override
  // is added, since the old folder is back before the path is read.
  fs::current_path(dir.path());
  ASSERT_TRUE(m.add_run_override("solo", "pack", "pack", &error)) << error;
  fs::current_path(old_cwd);
  // "off" works as a spelling of false here, although the refusal text speaks of true or false.
  // extra is on by default, so the override visibly reverses it.
  ASSERT_TRUE(m.add_run_override("extra", "enabled", "off", &error)) << error;
  EXPECT_EQ(m.feature_option_value("solo.pkg", "solo", "level"), "7");
  EXPECT_TRUE(m.feature_enabled("solo.pkg", "solo")) << "an option given switches its feature on";
  EXPECT_FALSE(m.feature_enabled("feat.pkg", "extra"));
  EXPECT_EQ(m.feature_resource_path("solo.pkg", "solo", "pack"), dir.path() / "pack");

  // In memory level is now 7 and solo is on, yet the text must equal the earlier save, which holds
  // level 5.
  ASSERT_TRUE(m.save_state(&error)) << error;
  EXPECT_EQ(slurp(state()), saved) << "nothing of the run reaches the file";
  // The player's own edit during the run is saved; the overridden keys keep the file's values.
  ASSERT_TRUE(m.set_feature_option("feat.pkg", "main", "cap", "6", &error)) << error;
  ASSERT_TRUE(m.save_state(&error)) << error;
  // Reading the file back replaces the overridden choices in m, so the getters below answer what
  // the file holds: level 5 and not 7, solo off, extra at its default.
  ASSERT_TRUE(reload(&error)) << error;
  EXPECT_EQ(m.feature_option_value("feat.pkg", "main", "cap"), "6");
  EXPECT_EQ(m.feature_option_value("solo.pkg", "solo", "level"), "5");
  EXPECT_FALSE(m.feature_enabled("solo.pkg", "solo"));
  EXPECT_TRUE(m.feature_enabled("feat.pkg", "extra"));
  EXPECT_EQ(m.feature_resource_path("solo.pkg", "solo", "pack"), fs::path());
}

// An option and a resource sharing an id (post-processing's "shader"): the bare id names neither and
// says both forms; each form reaches its own, and state.toml stays as it was.
TEST_F(ModState, RunOverrideOfAnIdBothAnOptionAndAResourceNamesWhich) {
  // One feature with a boolean option and a file resource, both with the id shader, so the bare
  // key "shader" matches two things.
  write_text(root() / "bundled/look.pkg/1.0.0/manifest.toml",
             "format_version = 11\nid = \"look.pkg\"\nversion = \"1.0.0\"\nname = \"Look\"\n[[target]]\n"
             "game_id = \"*\"\n[[feature]]\nid = \"look\"\nname = \"Look\"\n[[option]]\nfeature = \"look\"\n"
             "id = \"shader\"\nlabel = \"Shader\"\ntype = \"boolean\"\ndefault = false\n[[resource]]\n"
             "feature = \"look\"\nid = \"shader\"\nlabel = \"Shader file\"\nformat = \"file\"\n");
  std::string error;
  ASSERT_TRUE(m.scan(&error)) << error;
  ASSERT_TRUE(m.save_state(&error)) << error;
  // Saved while no choice has been made; the overrides added later must leave exactly this text.
  const std::string saved = slurp(state());
  // The first row is refused for being ambiguous although "true" would suit the option: the value
  // is not used to guess which was meant. In the other two the prefix picks the kind, and the
  // message names that kind.
  const struct {
    const char *key, *value, *message;
  } refused[] = {
      {"shader", "true",
       "feature 'look' has an option and a resource named 'shader': write look.option.shader=… or "
       "look.resource.shader=…"},
      {"option.nosuch", "true", "feature 'look' has no option 'nosuch'"},
      {"resource.nosuch", "a.glsl", "feature 'look' has no resource 'nosuch'"},
  };
  for (const auto& r : refused) {
    std::string e;
    EXPECT_FALSE(m.add_run_override("look", r.key, r.value, &e)) << r.key;
    EXPECT_EQ(e, r.message);
  }
  EXPECT_TRUE(m.run_overrides.empty());
  const fs::path shader = dir.path() / "crt.glsl";
  // The resource needs a file that exists, because a path is checked when it is set.
  write_text(shader, "void main() {}\n");
  // Both overrides have to stand side by side under one id, so the second must not replace the
  // first.
  ASSERT_TRUE(m.add_run_override("look", "option.shader", "true", &error)) << error;
  ASSERT_TRUE(m.add_run_override("look", "resource.shader", shader.string(), &error)) << error;
  EXPECT_EQ(m.feature_option_value("look.pkg", "look", "shader"), "true");
  EXPECT_EQ(m.feature_resource_path("look.pkg", "look", "shader"), shader);
  ASSERT_TRUE(m.save_state(&error)) << error;
  EXPECT_EQ(slurp(state()), saved);
}

// needy requires main with mode slow. Switching needy on arranges both; breaking either half
// afterwards switches needy off and does not refuse the change.
TEST_F(ModState, RequirementsCascadeOnAndOff) {
  std::string error;
  ASSERT_TRUE(m.set_feature_enabled("feat.pkg", "needy", true, &error)) << error;
  EXPECT_TRUE(m.feature_enabled("feat.pkg", "main")) << "switched on by the requirement";
  EXPECT_EQ(m.feature_option_value("feat.pkg", "main", "mode"), "slow");
  ASSERT_TRUE(m.set_feature_option("feat.pkg", "main", "mode", "fast", &error)) << error;
  EXPECT_FALSE(m.feature_enabled("feat.pkg", "needy")) << "no longer satisfied: switched off";
  // Has to bring mode back from fast to slow, so that needy is on again before the other half of
  // its requirement, main being on, is broken.
  ASSERT_TRUE(m.set_feature_enabled("feat.pkg", "needy", true, &error)) << error;
  ASSERT_TRUE(m.set_feature_enabled("feat.pkg", "main", false, &error)) << error;
  EXPECT_FALSE(m.feature_enabled("feat.pkg", "needy"));
}

// The two directions differ. Enabling the blocker wins and switches the other package off, while
// enabling a feature of a package that is already blocked is refused, with both package names in
// the message.
TEST_F(ModState, DisablesBothWays) {
  std::string error;
  ASSERT_TRUE(m.set_feature_enabled("feat.pkg", "main", true, &error)) << error;
  ASSERT_TRUE(m.set_feature_enabled("blocker.pkg", "main", true, &error)) << error;
  EXPECT_FALSE(m.feature_enabled("feat.pkg", "main")) << "enabling the blocker switches feat off";
  // extra is on by default and was not touched by the user, so being off shows that the whole
  // package is suppressed and not just the chosen feature.
  EXPECT_FALSE(m.feature_enabled("feat.pkg", "extra"));
  EXPECT_FALSE(m.set_feature_enabled("feat.pkg", "main", true, &error));
  EXPECT_EQ(error, "Featured is disabled by Blocker");
}

TEST_F(ModState, QuickVisibleRestoredWhenSavingFails) {
  // A regular file stands where a folder would be needed, so creating the mods folder below it
  // fails whatever the user's rights are.
  write_text(dir.path() / "blocked", "a file where the folder belongs");
  ModPackageManager::set_user_state_dir(dir.path() / "blocked" / "mods");
  std::string error;
  const bool ok = m.set_quick_visible("feat.pkg", "extra", false, &error);
  // Reset before the first check, so the process-wide folder is back to normal whatever the checks
  // say.
  ModPackageManager::set_user_state_dir({});
  EXPECT_FALSE(ok);
  // rfind with position 0 tests for a prefix; the rest of the message is the system's own text and
  // may vary.
  EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
  EXPECT_TRUE(m.quick_visible("feat.pkg", "extra"));
  // The restore has to remove the new entry and not store true in its place. Visibility then comes
  // from quick = true in the manifest, as before the call.
  EXPECT_TRUE(m.quick_visibility.empty());
}

TEST_F(ModState, SaveRefusesTextThatCannotReadBack) {
  std::string error;
  ASSERT_TRUE(m.set_feature_enabled("feat.pkg", "main", true, &error)) << error;
  ASSERT_TRUE(m.save_state(&error)) << error;
  const std::string saved = slurp(state());
  // Two bytes that are not valid UTF-8 (an overlong form). They go into the map directly, because
  // the setter refuses such a path itself and save_state would not be reached.
  m.selections["feat.pkg"].features["main"].resources["rom"] = std::string("\xc0\xaf", 2);
  EXPECT_FALSE(m.save_state(&error));
  EXPECT_EQ(error.rfind("state.toml cannot hold text that is not valid UTF-8", 0), 0u) << error;
  EXPECT_EQ(slurp(state()), saved) << "the previous file stays";
}

// Saving the choices the file already holds publishes nothing, whether they were just read or just
// written, a file settled long ago or one written a moment ago; a file changed from outside since
// then, replaced or edited in place to the same length, is written over.
TEST_F(ModState, SameChoicesOverTheUntouchedFileAreNotPublishedAgain) {
  std::string error;
  ASSERT_TRUE(m.set_feature_enabled("feat.pkg", "main", true, &error)) << error;
  ASSERT_TRUE(m.save_state(&error)) << error;
  const std::string saved = slurp(state());
  // Replaces four characters by four, so the file keeps its length and a comparison of sizes alone
  // would miss the change. TRUE is not a TOML boolean, but the edited text is overwritten before
  // anything loads it.
  std::string edited = saved;
  edited.replace(edited.find("true"), 4, "TRUE");
  for (const bool settled : {false, true}) {
    SCOPED_TRACE(settled ? "a file settled long ago" : "a file written a moment ago");
    ASSERT_TRUE(psx::atomic_write_file(state().string(), saved.data(), saved.size(), &error)) << error;
    // Moves the modification time back an hour, so that both an old and a fresh timestamp are
    // covered.
    if (settled) fs::last_write_time(state(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    struct stat before {};
    ASSERT_EQ(::stat(state().c_str(), &before), 0);
    // The inode number serves as evidence. An atomic write puts a new file in place by renaming,
    // which changes the number; the same number means that nothing was published.
    const auto same_file = [&] {
      struct stat now {};
      return ::stat(state().c_str(), &now) == 0 && now.st_ino == before.st_ino;
    };
    // This manager has only read the file and has not written it, so it covers the case of a save
    // straight after a load.
    ModPackageManager fresh(root());
    fresh.catalog = m.catalog;
    ASSERT_TRUE(fresh.load_state(&error)) << error;
    ASSERT_TRUE(fresh.save_state(&error)) << error;
    EXPECT_TRUE(same_file()) << "after a load";
    // m last saved before the file was written again with the same bytes, so the timestamp it
    // could remember is not this file's; it still must not publish.
    ASSERT_TRUE(m.save_state(&error)) << error;
    EXPECT_TRUE(same_file()) << "after a save";

    // Replaces the file by renaming, behind the manager's back. fresh does not load it, so its
    // choices are still the saved ones and must win.
    ASSERT_TRUE(psx::atomic_write_file(state().string(), edited.data(), edited.size(), &error)) << error;
    ASSERT_TRUE(fresh.save_state(&error)) << error;
    EXPECT_EQ(slurp(state()), saved) << "replaced";
    // The save just made a new file with a new timestamp, so the old age has to be set again
    // before the load below takes note of it.
    if (settled) fs::last_write_time(state(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    ASSERT_TRUE(fresh.load_state(&error)) << error;
    // Opening with in and out writes over the existing bytes without truncating, so inode and
    // length stay the same. The stream is a temporary and closes at the end of the statement, so
    // the bytes are in the file before save_state runs.
    std::ofstream(state(), std::ios::in | std::ios::out | std::ios::binary).write(edited.data(), edited.size());
    ASSERT_TRUE(fresh.save_state(&error)) << error;
    EXPECT_EQ(slurp(state()), saved) << "edited in place";
  }
}

// A state.toml that exists but cannot be read is named, kept byte for byte, and never replaced by a
// save of the defaults; once it is fixed, saving works again.
TEST_F(ModState, UnreadableStateIsKeptAndNeverOverwritten) {
  // An empty file, a broken table header, ten thousand open brackets and an unsupported format
  // number. The brackets check that extreme nesting ends in a load error like the others.
  const std::string broken[] = {"", "format_version = 2\n[[package]\n", "a = " + std::string(10000, '['),
                                std::string("format_version = 9\n")};
  for (const std::string& text : broken) {
    // Cuts the trace to 40 characters, as one of the texts is over ten thousand long.
    SCOPED_TRACE(text.substr(0, 40));
    write_text(state(), text);
    std::string error;
    EXPECT_FALSE(m.load_state(&error));
    EXPECT_EQ(error.rfind(state().string() + ": ", 0), 0u) << error;
    // The manager remembers the load error. save_state refuses while it is set and repeats it with
    // the advice, so the text checked below is built from this field.
    EXPECT_EQ(m.unreadable_state, error);
    // Choices can still be changed in memory for the run; it is the save that is refused.
    ASSERT_TRUE(m.set_feature_enabled("feat.pkg", "main", true, &error)) << error;
    EXPECT_FALSE(m.save_state(&error));
    EXPECT_EQ(error, m.unreadable_state + " (the file is kept as it is; fix or remove it to save mod choices)");
    EXPECT_EQ(slurp(state()), text);
  }
  write_text(state(), "format_version = 2\n");
  std::string error;
  // A successful load lifts the refusal. It also replaces the choices, so main is switched on
  // again to give the save something to write.
  ASSERT_TRUE(m.load_state(&error)) << error;
  ASSERT_TRUE(m.set_feature_enabled("feat.pkg", "main", true, &error)) << error;
  EXPECT_TRUE(m.save_state(&error)) << error;
  EXPECT_NE(slurp(state()).find("enabled = true"), std::string::npos);
}

// Keys and tables this build does not read, at the top and inside the package and feature entries,
// survive an edit of the choices.
TEST_F(ModState, UnknownTopLevelItemsSurviveASave) {
  // Places unknown keys and tables at each level: the top, inside a [[package]] entry and inside a
  // [[feature]] entry. main starts as false, so switching it on forces its entry to be rewritten.
  // The stored cap of 3 is still above the default level of 2, so main can be enabled.
  write_text(state(), "format_version = 2\nfuture_key = 7\nnotes = [\"a\", \"b\"]\n"
                      "[[package]]\nid = \"legacy.pkg\"\nenabled = true\nnote = \"mine\"\n[package.later]\nk = 1\n"
                      "[[feature]]\npackage_id = \"feat.pkg\"\nid = \"main\"\nenabled = false\npinned = true\n"
                      "[feature.values]\ncap = \"3\"\n[feature.extra]\nz = 2\n"
                      "[future_table]\nx = \"y\"\n[[future_list]]\nn = 1\n[[future_list]]\nn = 2\n");
  std::string error;
  ASSERT_TRUE(m.load_state(&error)) << error;
  ASSERT_TRUE(m.set_feature_enabled("feat.pkg", "main", true, &error)) << error;
  ASSERT_TRUE(m.save_state(&error)) << error;
  // Parses the saved text and compares values, so the order and spacing of what was carried over
  // may differ from the input.
  const toml::value saved = toml::parse(state().string());
  for (const char* key : {"future_key", "notes", "future_table", "future_list"})
    ASSERT_TRUE(saved.contains(key)) << key << " in\n" << slurp(state());
  EXPECT_EQ(toml::find<int>(saved, "future_key"), 7);
  EXPECT_EQ(toml::find<std::vector<std::string>>(saved, "notes"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(toml::find<std::string>(saved, "future_table", "x"), "y");
  EXPECT_EQ(toml::find(saved, "future_list").as_array().size(), 2u);
  EXPECT_EQ(toml::find<int>(saved, "format_version"), 2);
  // Found by id, so the test does not depend on the position of the entry. If there is no such
  // entry the value stays empty and the is_table check below fails.
  toml::value package;
  for (const toml::value& p : toml::find(saved, "package").as_array())
    if (toml::find<std::string>(p, "id") == "legacy.pkg") package = p;
  ASSERT_TRUE(package.is_table()) << slurp(state());
  EXPECT_EQ(toml::find<std::string>(package, "note"), "mine") << slurp(state());
  EXPECT_EQ(toml::find<int>(package, "later", "k"), 1);
  // The input has one feature entry and the edit concerns that same one, so it is expected first.
  const toml::value& feature = toml::find(saved, "feature").as_array().at(0);
  EXPECT_TRUE(toml::find<bool>(feature, "pinned")) << slurp(state());
  EXPECT_EQ(toml::find<int>(feature, "extra", "z"), 2);
  EXPECT_EQ(toml::find<std::string>(feature, "values", "cap"), "3");
  ASSERT_TRUE(reload(&error)) << error;
  EXPECT_TRUE(m.selections.at("legacy.pkg").enabled);
  EXPECT_EQ(m.selections.at("feat.pkg").features.at("main").enabled, std::optional<bool>(true));
}

// On a full disk a save fails naming the file, and the previous state.toml stays whole and loads.
TEST_F(ModState, FullDiskKeepsThePreviousState) {
  // Gives the body a disk of 256 * 1024 = 262144 bytes. The body returns an empty string when all
  // went well and otherwise a text saying what failed, which ends up in r.failure.
  const TvFullDiskResult r = tv_on_small_disk(256 << 10, [this](const fs::path& folder) -> std::string {
    ModPackageManager::set_user_state_dir(folder);
    std::string error;
    if (!m.set_feature_enabled("feat.pkg", "main", true, &error) || !m.save_state(&error)) return "first save: " + error;
    const std::string before = slurp(folder / "state.toml");
    tv_fill_disk(folder);
    // Succeeds on the full disk because it changes memory only. It also makes the choices differ
    // from the file; without a difference the save below would have nothing to publish and would
    // succeed.
    if (!m.set_feature_option("feat.pkg", "main", "cap", "7", &error)) return "the option: " + error;
    if (m.save_state(&error)) return "saved on a full disk";
    if (error.find((folder / "state.toml").string()) == std::string::npos) return "no path in: " + error;
    if (slurp(folder / "state.toml") != before) return "the previous file changed";
    // A new manager shows that the file loads by itself, without help from what m still holds in
    // memory. It gets the same folder, since the user folder is set for the whole process.
    ModPackageManager fresh(root());
    fresh.catalog = m.catalog;
    if (!fresh.load_state(&error)) return "the previous file does not load: " + error;
    tv_free_disk(folder);
    // The failed save must not block later ones: the same manager, with cap 7 still pending, saves
    // once there is room.
    if (!m.save_state(&error)) return "no save once space is free: " + error;
    return "";
  });
  // Where the small disk cannot be mounted the body's result means nothing, so the test is skipped
  // and does not count as passed.
  if (r.skipped) GTEST_SKIP() << "no right to mount a tmpfs here";
  EXPECT_EQ(r.failure, "");
}

// A process killed at the worst moment of a save leaves the previous state.toml, which loads.
TEST_F(ModState, KilledDuringSaveLeavesALoadableFile) {
  std::string error;
  ASSERT_TRUE(m.set_feature_enabled("feat.pkg", "main", true, &error)) << error;
  ASSERT_TRUE(m.save_state(&error)) << error;
  // Runs in a child process because SIGKILL cannot be caught and would end the whole test program.
  const TvChildResult child = tv_run_in_child({}, [&] {
    // Strikes just before the new file is renamed into place, when its content has been prepared
    // but state.toml is still the old one.
    psx::atomic_file_set_before_rename_hook([](const char*) { raise(SIGKILL); });
    std::string e;
    // Has to be a real change, from true to false: saving unchanged choices publishes nothing, so
    // the hook would not be reached.
    m.set_feature_enabled("feat.pkg", "main", false, &e);
    m.save_state(&e);
    return 0;
  });
  // Also proves that the hook ran; a child that got through its save would return 0 and not die by
  // this signal.
  EXPECT_EQ(child.signal, SIGKILL);
  ASSERT_TRUE(reload(&error)) << error;
  // On is the value from before the child's change, read from the file and not from memory.
  EXPECT_TRUE(m.feature_enabled("feat.pkg", "main"));
}

// settings.toml keys carried over to the built-in packages' features.
const char kBuiltins[] = R"(format_version = 11
id = "psx.enhancement.{pkg}"
version = "1.0.0"
name = "{pkg}"
[[target]]
game_id = "*"
[[feature]]
id = "{pkg}"
name = "{pkg}"
)";

// Fills the template: "pgxp" gives package psx.enhancement.pgxp with a feature pgxp. The loops
// search from the start after each replacement, so the inserted text must not contain what is
// searched for, or they would not end. The 5 and 22 are the lengths of the searched texts. Rewind
// is the exception and gets the id psx.feature.rewind.
std::string builtin(const std::string& pkg, const std::string& options) {
  std::string text = kBuiltins;
  for (size_t at; (at = text.find("{pkg}")) != std::string::npos;) text.replace(at, 5, pkg);
  for (size_t at; (at = text.find("psx.enhancement.rewind")) != std::string::npos;) text.replace(at, 22, "psx.feature.rewind");
  return text + options;
}

// Writes a choice option whose first value is the default and whose values double as labels. The
// list must not be empty, because the first element is read without a check.
std::string choice(const std::string& feature, const std::string& id, std::initializer_list<const char*> values) {
  std::string text = "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
                     "\"\ntype = \"choice\"\ndefault = \"" + *values.begin() + "\"\n";
  for (const char* v : values) text += "[[option.choice]]\nvalue = \"" + std::string(v) + "\"\nlabel = \"" + v + "\"\n";
  return text;
}
// The range runs from 0 to max and the default is 0, so any other stored number in an outcome must
// come from the migration.
std::string integer(const std::string& feature, const std::string& id, int max) {
  return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
         "\"\ntype = \"integer\"\nmin = 0\nmax = " + std::to_string(max) + "\ndefault = 0\n";
}
std::string boolean(const std::string& feature, const std::string& id) {
  return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id + "\"\ntype = \"boolean\"\n";
}

class ModLegacySettings : public ::testing::Test {
 protected:
  TvTempDir dir{"mod_legacy_settings"};
  ModPackageManager m{dir.path() / "mods"};
  void SetUp() override {
    const struct {
      const char* pkg;
      std::string options;
    } packages[] = {
        {"image-filtering", choice("image-filtering", "texture_filtering", {"nearest", "bilinear"}) +
                                choice("image-filtering", "fmv_filtering", {"nearest", "smooth"}) +
                                choice("image-filtering", "dithering", {"off", "native", "fine"}) +
                                choice("image-filtering", "smoothing", {"sharp", "smooth"})},
        {"crt-filter", choice("crt-filter", "screen_model", {"none", "pvm"}) + choice("crt-filter", "scanlines", {"off", "on"}) +
                           integer("crt-filter", "scanline_strength", 100)},
        {"internal-resolution", choice("internal-resolution", "resolution", {"1x", "2x", "4x"}) +
                                    choice("internal-resolution", "dynamic_resolution", {"off", "on"})},
        {"pgxp", boolean("pgxp", "geometry") + boolean("pgxp", "perspective")},
        {"rewind", integer("rewind", "buffer", 1000) + integer("rewind", "interval", 10)},
        {"enhanced-audio", ""},
    };
    for (const auto& p : packages) {
      // Repeats the rewind exception from builtin(), so that the folder is named after the id
      // inside the manifest.
      const std::string id = std::string(p.pkg) == "rewind" ? "psx.feature.rewind" : "psx.enhancement." + std::string(p.pkg);
      write_text(dir.path() / "mods/bundled" / id / "1.0.0/manifest.toml", builtin(p.pkg, p.options));
    }
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;
    ASSERT_TRUE(m.ignored_manifests.empty()) << m.ignored_manifests[0].text();
  }
  // The feature selection of each touched feature, as "package/feature on|off option=value...".
  std::vector<std::string> outcome() const {
    std::vector<std::string> lines;
    for (const auto& [id, s] : m.selections)
      for (const auto& [feature, fs] : s.features) {
        // Inside this loop fs is the feature's selection and hides the filesystem alias of the
        // same name.
        std::string line = id + "/" + feature + (fs.enabled.value_or(false) ? " on" : " off");
        for (const auto& [option, value] : fs.values) line += " " + option + "=" + value;
        lines.push_back(line);
      }
    return lines;
  }
};

TEST_F(ModLegacySettings, MappingTable) {
  const struct {
    const char* settings;
    std::vector<std::string> outcome;
  } cases[] = {
      {"[video]\ntexture_filtering = \"bilinear\"\n", {"psx.enhancement.image-filtering/image-filtering on texture_filtering=bilinear"}},
      {"[video]\ndithering = \"on\"\n", {"psx.enhancement.image-filtering/image-filtering on dithering=native"}},
      {"[video]\ndithering = \"full\"\n", {}},
      {"[video]\nantialiasing = false\n", {"psx.enhancement.image-filtering/image-filtering on smoothing=sharp"}},
      {"[video]\nscanline_strength = 0.35\n", {"psx.enhancement.crt-filter/crt-filter on scanline_strength=35"}},
      {"[video]\nscanline_strength = 0.001\n", {"psx.enhancement.crt-filter/crt-filter on scanline_strength=1"}},
      {"[video]\nscanline_strength = 0\nscanlines = true\n",
       {"psx.enhancement.crt-filter/crt-filter on scanline_strength=1 scanlines=off"}},
      {"[video]\nscanline_strength = 1.5\n", {}},
      {"[video]\nsupersampling = 2\n", {"psx.enhancement.internal-resolution/internal-resolution on resolution=2x"}},
      {"[video]\ngeometry_correction = false\nperspective_texturing = true\n",
       {"psx.enhancement.pgxp/pgxp on geometry=false perspective=true"}},
      {"[video]\ngeometry_correction = false\nperspective_texturing = false\n",
       {"psx.enhancement.pgxp/pgxp off geometry=false perspective=false"}},
      {"[video]\nrewind = false\n", {"psx.feature.rewind/rewind off"}},
      {"[video]\nrewind_depth = 600\n", {"psx.feature.rewind/rewind on buffer=600"}},
      {"[audio]\nspu_hq = true\n", {"psx.enhancement.enhanced-audio/enhanced-audio on"}},
      {"[audio]\nspu_hq = \"yes\"\n", {}},
      {"video = 5\n", {}},
  };
  for (const auto& c : cases) {
    // Both the choices and the file must go, because the migration leaves alone any feature that
    // already has a choice.
    m.selections.clear();
    fs::remove(dir.path() / "mods/state.toml");
    write_text(dir.path() / "settings.toml", c.settings);
    std::string error;
    ASSERT_TRUE(migrate_legacy_video_settings(m, dir.path() / "settings.toml", &error)) << c.settings << error;
    EXPECT_EQ(outcome(), c.outcome) << c.settings;
    // The migration saves by itself, but only if it carried something over; settings without a
    // usable key must not leave a state.toml behind.
    EXPECT_EQ(fs::exists(dir.path() / "mods/state.toml"), !c.outcome.empty()) << c.settings;
  }
}

// Three guards of the migration: a missing settings.toml counts as success, an existing choice is
// not overruled, and an error part way takes back what was already carried over.
TEST_F(ModLegacySettings, SkipsWhatStateAlreadyListsAndRollsBackOnFailure) {
  std::string error;
  EXPECT_TRUE(migrate_legacy_video_settings(m, dir.path() / "absent.toml", &error));
  EXPECT_FALSE(fs::exists(dir.path() / "mods/state.toml"));

  // An explicit off is a choice as well. texture_filtering would switch the feature on if it were
  // carried over, so the unchanged off proves that it was skipped.
  ASSERT_TRUE(m.set_feature_enabled("psx.enhancement.image-filtering", "image-filtering", false, &error)) << error;
  write_text(dir.path() / "settings.toml", "[video]\ntexture_filtering = \"bilinear\"\n");
  ASSERT_TRUE(migrate_legacy_video_settings(m, dir.path() / "settings.toml", &error)) << error;
  EXPECT_EQ(outcome(), std::vector<std::string>{"psx.enhancement.image-filtering/image-filtering off"});

  const auto before = m.selections;
  // Pairs a usable key with a bad one. Rewind alone would be carried over, so its absence below
  // shows that the failure undid the whole run and not just the bad key.
  write_text(dir.path() / "settings.toml", "[video]\nrewind = true\nscanline_strength = \"abc\"\n");
  EXPECT_FALSE(migrate_legacy_video_settings(m, dir.path() / "settings.toml", &error));
  EXPECT_EQ(error, "legacy video settings: scanline_strength is not a number: abc");
  EXPECT_EQ(outcome(), std::vector<std::string>{"psx.enhancement.image-filtering/image-filtering off"});
  // The outcome lists only features, so the count is compared as well; it would reveal a package
  // entry left behind without any feature in it.
  EXPECT_EQ(m.selections.size(), before.size());
}

}  // namespace
