// Resource paths (user path, package default, generated default, shared sources), the disc-digest
// question, and media preparation with its all-or-nothing outcome.
#include <gtest/gtest.h>

#include "mods/mod_plugins.h"
#include "mods/tests/mod_manifest_fixture.h"
#include "testing/temp_dir.h"

using namespace TessivaneV4;
namespace fs = std::filesystem;

namespace {

ModResource resource(const std::string& id, const std::string& default_path = "", const std::string& format = "file") {
  ModResource r;
  r.feature = "main";
  r.id = id;
  r.label = "Label " + id;
  r.default_path = default_path;
  r.format = format;
  return r;
}

// Builds a package with one version, one feature enabled by default and one target. The target's
// third field, the disc digest, is empty, so the package matches on the game id alone until a test
// replaces it.
ModPackage feature_package(const std::string& id, const fs::path& folder = {}) {
  ModPackage p;
  p.id = id;
  p.version = "1.0.0";
  p.name = "Name " + id;
  p.path = folder;
  p.targets.push_back({"SLUS-00000", "", ""});
  ModFeature f;
  f.id = "main";
  f.name = "Main";
  f.default_enabled = true;
  p.features.push_back(f);
  return p;
}

class ModResources : public ::testing::Test {
 protected:
  TvTempDir tmp;
  // tmp is declared first, so the folder exists when this path is built and is removed only after
  // the manager is gone.
  ModPackageManager m{tmp.path() / "mods"};
  ModPackage& add(const ModPackage& p) {
    // Indexing creates a default selection, so the package counts as known with no paths chosen.
    // The returned reference points into the catalog.
    m.selections[p.id];
    return m.catalog[p.id][p.version] = p;
  }
};

TEST_F(ModResources, EffectivePathTable) {
  const fs::path pkg = tmp.path() / "pkg";
  mod_test::write_text(pkg / "data.bin", "x");
  fs::create_directories(pkg / "dir");
  mod_test::write_text(tmp.path() / "outside.bin", "x");
  // Both links sit inside the package folder and only where they lead differs: escape.bin resolves
  // outside it, inside.bin within it. That alone separates their rows in the table.
  fs::create_symlink(tmp.path() / "outside.bin", pkg / "escape.bin");
  fs::create_symlink(pkg / "data.bin", pkg / "inside.bin");

  ModPackage p = feature_package("p", pkg);
  for (const ModResource& r :
       {resource("file", "data.bin"), resource("missing", "nope.bin"), resource("escape", "escape.bin"),
        resource("inside", "inside.bin"), resource("folder_is_file", "data.bin", "folder"),
        resource("folder", "dir", "folder"), resource("plain")})
    p.resources.push_back(r);
  ModSelection s;
  s.features["main"].resources["chosen"] = "/does/not/exist";
  p.resources.push_back(resource("chosen", "data.bin"));

  struct Case {
    const char* resource;
    fs::path fallback;
    fs::path want;
  };
  const Case cases[] = {
      {"file", "/gen", pkg / "data.bin"},
      {"missing", "/gen", ""},  // a default that is missing never falls back to the generated one
      {"escape", "/gen", ""},   // a link out of the package folder
      {"inside", "/gen", pkg / "inside.bin"},
      {"folder_is_file", "/gen", ""},
      {"folder", "/gen", pkg / "dir"},
      {"plain", "", ""},
      {"plain", "/gen", "/gen"},
      {"chosen", "/gen", "/does/not/exist"},  // the user's path wins even when it does not exist
  };
  for (const Case& c : cases)
    EXPECT_EQ(effective_resource_path(p, s, "main", c.resource, c.fallback), c.want) << c.resource;
  EXPECT_EQ(effective_resource_path(p, s, "nofeature", "file", "/gen"), fs::path());
}

TEST_F(ModResources, SharedSourcesAndTheDiscDigest) {
  ModPackage a = feature_package("a");
  ModResource ra = resource("disc");
  ra.shared_source = "donor";
  a.resources.push_back(ra);
  ModPackage b = feature_package("b");
  ModResource rb = resource("other");
  rb.shared_source = "donor";
  b.resources.push_back(rb);
  add(a);
  add(b);
  EXPECT_EQ(m.feature_resource_path("a", "main", "disc"), fs::path());
  // Package a still has no path of its own and takes the one its sibling b chose for the same
  // donor. The entry in shared_sources, set next, comes before b's path.
  m.selections["b"].features["main"].resources["other"] = "/from/b";
  EXPECT_EQ(m.feature_resource_path("a", "main", "disc"), "/from/b");
  m.shared_sources["donor"] = "/chosen";
  EXPECT_EQ(m.feature_resource_path("a", "main", "disc"), "/chosen");
  EXPECT_EQ(m.feature_resource_path("zzz", "main", "disc"), fs::path());

  EXPECT_FALSE(m.needs_disc_digest("SLUS-00000", ""));  // matching targets name no disc digest
  // The first target matches this game and asks for a digest. The second asks for none but belongs
  // to another game, so it does not count. Package b, which needs no digest, does not change the
  // answer.
  m.catalog["a"]["1.0.0"].targets = {{"SLUS-00000", "", std::string(64, 'd')}, {"SLUS-99999", "", ""}};
  EXPECT_TRUE(m.needs_disc_digest("SLUS-00000", ""));
  // The wildcard matches this game without a digest, so package a applies whatever the disc hashes
  // to and measuring it would decide nothing.
  m.catalog["a"]["1.0.0"].targets.push_back({"*", "", ""});
  EXPECT_FALSE(m.needs_disc_digest("SLUS-00000", ""));
  // The next line restores the digest target that gave true above, so the false answer comes from
  // the disabled feature.
  m.selections["a"].features["main"].enabled = false;
  m.catalog["a"]["1.0.0"].targets = {{"SLUS-00000", "", std::string(64, 'd')}};
  EXPECT_FALSE(m.needs_disc_digest("SLUS-00000", ""));  // no enabled feature
}

// The resource paths of every selection, for comparing before and after.
std::string resource_paths(const std::map<std::string, ModSelection>& selections) {
  // One line per chosen path, such as p/main/input=/in.bin. Comparing the whole text also catches
  // an extra or missing entry, not just a changed value.
  std::string text;
  for (const auto& [id, s] : selections)
    for (const auto& [feature, f] : s.features)
      for (const auto& [resource, path] : f.resources) text += id + "/" + feature + "/" + resource + "=" + path + "\n";
  return text;
}

// The preparer's behaviour is chosen per test through this.
std::map<std::string, fs::path> g_outputs;
std::map<std::string, fs::path> g_seen_inputs;

bool test_preparer(const ModPrepareContext& c, std::map<std::string, fs::path>& out, std::string& error) {
  g_seen_inputs = c.inputs;
  if (c.feature == "fails") {
    error = "broken donor";
    return false;
  }
  out = g_outputs;
  return true;
}

TEST_F(ModResources, PreparationIsAllOrNothing) {
  // The function-local static registers the name once per process, so repeating the test in the
  // same run does not register it twice.
  static const bool registered = mod_register_media_preparer("test.prep", test_preparer, nullptr);
  ASSERT_TRUE(registered);
  ModPackage p = feature_package("p");
  p.prepare = "test.prep";
  ModResource in = resource("input");
  // input_only bars the preparer from returning this resource: the first case below names "input"
  // as an output and is refused.
  in.input_only = true;
  in.required = true;
  ModResource out = resource("output");
  out.sha256 = std::string(64, 'a');
  out.required = true;
  p.resources = {in, out};
  add(p);
  const auto prepare = [&](std::string* error, std::function<bool(float, const std::string&)> progress = {}) {
    return m.prepare_resources("SLUS-00000", "/disc.cue", "/import", error, false, progress);
  };

  std::string error;
  EXPECT_FALSE(prepare(&error));
  EXPECT_EQ(error, "Name p: select Label input");
  m.selections["p"].features["main"].resources["input"] = "/in.bin";
  // Taken after the input is chosen, so a later difference can come only from preparation itself.
  const std::string before = resource_paths(m.selections);

  struct Case {
    std::map<std::string, fs::path> outputs;
    const char* error;
  };
  const Case cases[] = {
      {{{"input", "/x"}}, "preparer returned an undeclared or unverified output"},
      {{{"nothing", "/x"}}, "preparer returned an undeclared or unverified output"},
      {{}, "Name p: preparer omitted Label output"},
  };
  for (const Case& c : cases) {
    g_outputs = c.outputs;
    EXPECT_FALSE(prepare(&error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(resource_paths(m.selections), before);
  }
  EXPECT_EQ(g_seen_inputs, (std::map<std::string, fs::path>{{"input", "/in.bin"}}));

  // Every preparer succeeded, but a cancel while verifying still changes nothing.
  g_outputs = {{"output", "/prepared.bin"}};
  std::vector<std::string> steps;
  EXPECT_FALSE(prepare(&error, [&](float, const std::string& text) {
    steps.push_back(text);
    // Returning false cancels. The preparer has already run and named its output by then, so the
    // unchanged selections show that outputs are stored only after verification.
    return text != "Verifying prepared content";
  }));
  EXPECT_EQ(error, "Preparation canceled.");
  EXPECT_EQ(steps, (std::vector<std::string>{"Preparing Main", "Verifying prepared content"}));
  EXPECT_EQ(resource_paths(m.selections), before);

  ASSERT_TRUE(prepare(&error));
  EXPECT_EQ(m.selections["p"].features["main"].resources["output"], "/prepared.bin");
  EXPECT_EQ(m.feature_resource_path("p", "main", "output"), "/prepared.bin");

  // Another game's package, or a disabled feature, needs no preparer at all.
  m.catalog["p"]["1.0.0"].prepare = "test.absent";
  EXPECT_FALSE(prepare(&error));
  EXPECT_EQ(error, "Name p: media preparer is not installed");
  // The absent preparer stays in place, so success here means it was not needed. The feature is
  // enabled again before the target changes, so each reason to skip is shown on its own.
  m.selections["p"].features["main"].enabled = false;
  EXPECT_TRUE(prepare(&error));
  m.selections["p"].features["main"].enabled = true;
  m.catalog["p"]["1.0.0"].targets = {{"SLES-11111", "", ""}};
  EXPECT_TRUE(prepare(&error));
}

}  // namespace
