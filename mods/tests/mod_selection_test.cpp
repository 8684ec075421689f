// The selection rules: effective selections with disables and cross-package requirements, package
// constraints, and the requirement cascades.
#include <gtest/gtest.h>

#include "mods/mod_packages.h"

using namespace TessivaneV4;

namespace {

// One feature line for package(). The flag defaults to false, so {"f"} describes a feature that is
// off by default and {"f", true} one that is on without any user choice.
struct FeatureRow {
  const char* id;
  bool on = false;
};

// Builds a catalog entry in memory, with no manifest behind it. Package and feature names are the
// id plus " name", so an expected message such as "requires b name to be enabled" proves that the
// name was printed and not the id.
ModPackage package(const std::string& id, std::vector<FeatureRow> features, std::vector<std::string> disables = {},
                   const std::string& version = "1.0.0") {
  ModPackage p;
  p.id = id;
  p.name = id + " name";
  p.version = version;
  for (const FeatureRow& f : features) {
    ModFeature feature;
    feature.id = f.id;
    feature.name = std::string(f.id) + " name";
    feature.default_enabled = f.on;
    p.features.push_back(feature);
  }
  p.disables = std::move(disables);
  return p;
}

// Reads as "feature of the owning package requires other/other_feature": requirement("e", "x",
// "f") stored in package a means a/e requires x/f. The default version "*" puts no limit on x's
// version.
ModFeatureRequirement requirement(const std::string& feature, const std::string& other, const std::string& other_feature,
                               const std::string& version = "*") {
  ModFeatureRequirement r;
  r.feature = feature;
  r.package = other;
  r.requires_feature = other_feature;
  r.version = version;
  return r;
}

// Holds the returned selections beside the three lists that effective_selections fills through
// pointers, so a test can check all four results of one call together.
struct Effective {
  std::map<std::string, ModSelection> result;
  std::vector<ModResolution::ImplicitFeature> implicit;
  std::vector<ModResolution::Diagnostic> diagnostics;
  std::vector<std::string> errors;
};

// Works on a const manager, so the result is a snapshot: after a test changes m.selections or
// m.catalog it has to call this again to see the effect.
Effective effective(const ModPackageManager& m) {
  Effective e;
  e.result = m.effective_selections(&e.implicit, &e.diagnostics, &e.errors);
  return e;
}

// Answers from the effective result and not from m.selections. A package missing from the result
// is judged with an empty selection, so its default_enabled flags decide. An unknown package or
// feature counts as off, which means a mistyped id would let an EXPECT_FALSE pass.
bool on(const ModPackageManager& m, const Effective& e, const std::string& id, const std::string& feature) {
  const auto it = e.result.find(id);
  const ModSelection none;
  // The selection goes into the lookup because it may name a version; feature_on then has to judge
  // the same version with the same selection.
  const ModPackage* p = find_selected(m.catalog, id, it == e.result.end() ? none : it->second);
  const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
  return f && feature_on(*p, it == e.result.end() ? none : it->second, *f);
}

// The tests fill m.catalog directly, by id and then version, and do not scan, so the folder need
// not exist. Adding the same id and version twice replaces the earlier package.
class ModSelectionRules : public ::testing::Test {
 protected:
  ModPackageManager m{"/nonexistent"};
  void add(const ModPackage& p) { m.catalog[p.id][p.version] = p; }
};

TEST_F(ModSelectionRules, NothingChosenNothingReported) {
  const Effective e = effective(m);
  EXPECT_TRUE(e.result.empty() && e.implicit.empty() && e.diagnostics.empty() && e.errors.empty());
}

TEST_F(ModSelectionRules, Suppression) {
  // The off and on lists hold package ids, and the loop checks feature f of each. In both cyclic
  // rows one error naming a is expected and one package still ends up on: a in the pair, c in the
  // ring of three.
  const struct {
    const char* name;
    std::vector<ModPackage> packages;
    std::vector<std::string> errors;
    std::vector<const char*> off, on;
  } cases[] = {
      {"mutual", {package("a", {{"f", true}}, {"b"}), package("b", {{"f", true}}, {"a"})},
       {"cyclic package suppression: a"}, {"b"}, {"a"}},
      {"chain: a suppressed package's list is ignored",
       {package("a", {{"f", true}}, {"b"}), package("b", {{"f", true}}, {"c"}), package("c", {{"f", true}})},
       {}, {"b"}, {"a", "c"}},
      {"ring", {package("a", {{"f", true}}, {"b"}), package("b", {{"f", true}}, {"c"}), package("c", {{"f", true}}, {"a"})},
       {"cyclic package suppression: a"}, {"a", "b"}, {"c"}},
      {"an inactive package is switched off too", {package("a", {{"f", true}}, {"b"}), package("b", {{"f", false}, {"g", false}})},
       {}, {"b"}, {"a"}},
  };
  for (const auto& c : cases) {
    // The rows share the fixture's manager, so packages and choices of the previous row must go
    // first, or its disables lists would act on this row too.
    m.catalog.clear();
    m.selections.clear();
    for (const ModPackage& p : c.packages) add(p);
    m.selections["b"].version = "1.0.0";  // the user picks b's version
    const Effective e = effective(m);
    EXPECT_EQ(e.errors, c.errors) << c.name;
    for (const char* id : c.off) EXPECT_FALSE(on(m, e, id, "f")) << c.name << " " << id;
    for (const char* id : c.on) EXPECT_TRUE(on(m, e, id, "f")) << c.name << " " << id;
  }
  // Every feature of a suppressed package the user picked is set off explicitly.
  const Effective e = effective(m);
  // Uses the catalog and selections the loop left behind, so the row whose b has a feature g must
  // stay last. Features f and g of that b are off by default anyway; the stored false is what
  // shows that suppression reached them.
  EXPECT_EQ(e.result.at("b").features.at("g").enabled, std::optional<bool>(false));
}

// a/e and b/e both need x/f, and x/f needs y/g. Only a/e and b/e are on by default, so x and y can
// come on through requirements alone: x/f first, then y/g because x/f is now on.
TEST_F(ModSelectionRules, RequirementsSwitchOtherPackagesOn) {
  ModPackage a = package("a", {{"e", true}});
  a.requirements = {requirement("e", "x", "f")};
  ModPackage b = package("b", {{"e", true}});
  b.requirements = {requirement("e", "x", "f")};
  ModPackage x = package("x", {{"f"}});
  x.requirements = {requirement("f", "y", "g")};
  add(a);
  add(b);
  add(x);
  add(package("y", {{"g"}}));
  const Effective e = effective(m);
  // The streamed e.errors[0] is evaluated only if the check fails, and then the list has an
  // element, so indexing does not break the passing run.
  EXPECT_TRUE(e.errors.empty()) << e.errors[0];
  EXPECT_TRUE(on(m, e, "x", "f"));
  EXPECT_TRUE(on(m, e, "y", "g")) << "a chain is followed over passes";
  // Must be an ASSERT: the following lines index entries 0 and 1, and a shorter list has to end
  // the test here.
  ASSERT_EQ(e.implicit.size(), 2u) << "the second package requiring x/f finds it on";
  EXPECT_EQ(e.implicit[0].package, "x");
  EXPECT_EQ(e.implicit[0].required_by_package, "a");
  EXPECT_EQ(e.implicit[1].package, "y");
  // Asks the manager itself, not the snapshot e, so the change to m.selections below shows in the
  // next call without another effective().
  EXPECT_TRUE(m.feature_implicitly_enabled("x", "f"));
  std::string error;
  m.selections["x"].features["f"].enabled = true;
  EXPECT_FALSE(m.feature_implicitly_enabled("x", "f")) << "the user's own choice";
}

// Two ways a requirement stays idle: its condition does not match (mode is "fast" by default, the
// condition wants "slow"), or the feature that owns it is off. Storing "slow" then wakes the first
// one.
TEST_F(ModSelectionRules, ConditionsAndOwnersGateRequirements) {
  ModPackage a = package("a", {{"e", true}, {"off"}});
  ModOption mode;
  mode.feature = "e";
  mode.id = "mode";
  mode.type = ModOptionType::choice;
  mode.default_value = "fast";
  a.options = {mode};
  a.requirements = {requirement("e", "x", "f"), requirement("off", "x", "g")};
  // Index 0 is the e to x/f requirement from the line before, so reordering that list would put
  // the condition on the wrong one.
  a.requirements[0].conditions = {{"mode", "slow"}};
  add(a);
  add(package("x", {{"f"}, {"g"}}));
  Effective e = effective(m);
  EXPECT_FALSE(on(m, e, "x", "f"));
  EXPECT_FALSE(on(m, e, "x", "g"));
  m.selections["a"].features["e"].values["mode"] = "slow";
  e = effective(m);
  EXPECT_TRUE(on(m, e, "x", "f"));
}

// Package a's six requirements each fail for a different reason, and the expected messages stand
// in the same order as a.requirements. A requirement added in the middle needs its message at the
// same place.
TEST_F(ModSelectionRules, UnmetRequirementsAreReported) {
  ModPackage blocked = package("blocked", {{"f"}});
  // The feature is on by default, which makes blocker an active mod without a user choice; that is
  // what turns blocked off.
  add(package("blocker", {{"f", true}}, {"blocked"}));
  add(blocked);
  add(package("old", {{"f"}}, {}, "0.5.0"));
  add(package("plain", {{"f"}}));
  // Nothing has switched takes on yet. Doing so for a's sake would disable victim, which is active
  // by default, so the requirement is refused and victim is left alone.
  add(package("takes", {{"f"}}, {"victim"}));
  add(package("victim", {{"f", true}}));
  ModPackage a = package("a", {{"e", true}});
  a.requirements = {requirement("e", "blocked", "f"), requirement("e", "ghost", "f"), requirement("e", "old", "f", ">=1.0.0"),
                    requirement("e", "plain", "nope"), requirement("e", "takes", "f"), requirement("e", "chosen", "f")};
  add(a);
  add(package("chosen", {{"f"}}));
  // The catalog holds only version 1.0.0 of chosen. The pick is not replaced by the installed
  // version; the requirement fails instead.
  m.selections["chosen"].version = "9.9.9";
  const Effective e = effective(m);
  const std::vector<std::string> expected = {
      "a/e requires blocked/f, but the package is disabled by an active mod",
      "a/e requires ghost/f, but package ghost is not in this build's mod catalog",
      "a/e requires old/f, but old 0.5.0 does not satisfy >=1.0.0",
      "a/e requires plain/nope, but plain 1.0.0 has no feature nope",
      "a/e requires takes/f, but the dependency would disable active package victim",
      "a/e requires chosen/f, but the selected version of chosen is not installed",
  };
  EXPECT_EQ(e.errors, expected);
  // One diagnostic per error, in the same order, so index 1 below is the ghost requirement. The
  // ASSERT guards that indexing.
  ASSERT_EQ(e.diagnostics.size(), expected.size());
  EXPECT_EQ(e.diagnostics[1].resource, "requirement:ghost/f");
  EXPECT_EQ(e.diagnostics[1].other_package, "ghost");
  EXPECT_TRUE(on(m, e, "a", "e")) << "the requiring feature stays on";
}

// With an empty option the constraint asks only that the other feature is on. With an option it
// also asks for that value, so requires_feature("a", "b", "mode", "slow") needs b on and b's mode
// at slow.
ModConstraint requires_feature(const std::string& feature, const std::string& required, const std::string& option = "",
                               const std::string& value = "") {
  ModConstraint c;
  c.feature = feature;
  c.kind = ModConstraintKind::requires_feature;
  c.requires_feature = required;
  c.requires_option = option;
  c.requires_value = value;
  return c;
}

// Checks constraints against an empty selection, so defaults decide: a is on, b and off are off,
// and the options are x=a, y=b, z=a. Only x and z collide, which is why the message names those
// two.
TEST(ModConstraintRules, RuntimeChecks) {
  ModPackage p = package("p", {{"a", true}, {"b"}, {"off"}});
  for (const char* id : {"x", "y", "z"}) {
    ModOption o;
    o.feature = "a";
    o.id = id;
    o.label = std::string("Label ") + id;
    o.type = ModOptionType::choice;
    // Comparing with a std::string compares the text; id is a plain pointer, and == between two
    // pointers would compare addresses.
    o.default_value = id == std::string("y") ? "b" : "a";
    p.options.push_back(o);
  }
  ModConstraint distinct;
  distinct.feature = "a";
  distinct.kind = ModConstraintKind::distinct_values;
  distinct.options = {"x", "y", "z"};
  // Its options do not exist in the package, so the constraint can pass only because its owning
  // feature is off and the options are not looked at.
  ModConstraint ordered_off;
  ordered_off.feature = "off";
  ordered_off.options = {"nope", "nope2"};
  // The order matters to the checks below: ordered_off passes, distinct is the first to fail and
  // gives the reported error, and index 2 fails as well but is tested on its own.
  p.constraints = {ordered_off, distinct, requires_feature("a", "b")};
  const ModSelection none;
  std::string feature, error;
  EXPECT_TRUE(runtime_constraint_satisfied(p, none, ordered_off, &error)) << "a feature that is off";
  EXPECT_FALSE(package_constraints_satisfied(p, none, &feature, &error));
  EXPECT_EQ(feature, "a");
  EXPECT_EQ(error, "Label x and Label z must use different choices") << "only the first failing constraint";
  EXPECT_FALSE(runtime_constraint_satisfied(p, none, p.constraints[2], &error));
  EXPECT_EQ(error, "requires b name to be enabled");
  // Feature a is on, so the first half holds; y's default is b and not the wanted a, so the value
  // alone makes it fail.
  ModConstraint with_value = requires_feature("a", "a", "y", "a");
  EXPECT_FALSE(runtime_constraint_satisfied(p, none, with_value, &error));
  EXPECT_EQ(error, "requires a name Label y = a");
  ModConstraint odd;
  odd.feature = "a";
  // Casts a bare number into the enum to reach the answer for a kind the checker does not handle:
  // it must refuse, not pass.
  odd.kind = static_cast<ModConstraintKind>(9);
  EXPECT_FALSE(runtime_constraint_satisfied(p, none, odd, &error));
  EXPECT_EQ(error, "unsupported constraint kind");
}

TEST(ModConstraintRules, ApplyAndCascade) {
  ModPackage p = package("p", {{"a"}, {"b"}, {"c"}});
  ModOption mode;
  mode.feature = "b";
  mode.id = "mode";
  mode.type = ModOptionType::choice;
  mode.default_value = "fast";
  p.options = {mode};
  // a and b require each other; c requires a; a needs b's mode slow.
  p.constraints = {requires_feature("a", "b", "mode", "slow"), requires_feature("b", "a"), requires_feature("c", "a")};
  ModSelection s;
  // Guards the recursion: a and b require each other, so without a record of the features in
  // progress the walk from c to a to b and back to a would not end.
  std::set<std::string> visiting;
  std::string error;
  // The test switches c on itself; the call then brings on a, from a brings on b, and sets b's
  // mode from its default fast to slow.
  s.features["c"].enabled = true;
  ASSERT_TRUE(apply_feature_requirements(p, s, "c", visiting, &error)) << error;
  EXPECT_TRUE(visiting.empty());
  EXPECT_EQ(s.features.at("a").enabled, std::optional<bool>(true));
  EXPECT_EQ(s.features.at("b").enabled, std::optional<bool>(true));
  EXPECT_EQ(effective_option_value(p, s, "b", "mode"), "slow");
  std::string feature;
  EXPECT_TRUE(package_constraints_satisfied(p, s, &feature, &error)) << error;

  // Switching b off breaks a's requirement, and a going off breaks c's. c does not name b, so the
  // cascade has to look again after its first change.
  s.features["b"].enabled = false;
  cascade_unsatisfied_feature_requirements(p, s);
  EXPECT_EQ(s.features.at("a").enabled, std::optional<bool>(false));
  EXPECT_EQ(s.features.at("c").enabled, std::optional<bool>(false));

  p.constraints.push_back(requires_feature("c", "nope"));
  // The set must be empty after a failure too, since the same one is handed to the next call.
  EXPECT_FALSE(apply_feature_requirements(p, s, "c", visiting, &error));
  EXPECT_EQ(error, "c: has an invalid feature requirement");
  EXPECT_TRUE(visiting.empty());
}

// A legacy feature takes its state from the package-level enabled and values, not from the
// features map, which stays empty throughout.
TEST(ModSelectionQueries, ValuesAndConditions) {
  ModPackage legacy = package("l", {});
  ModFeature lf;
  lf.id = "legacy";
  lf.legacy = true;
  legacy.features = {lf};
  ModOption speed;
  speed.feature = "legacy";
  speed.id = "speed";
  speed.default_value = "2";
  legacy.options = {speed};
  ModSelection s;
  EXPECT_FALSE(has_enabled_feature(legacy, s));
  s.enabled = true;
  EXPECT_TRUE(has_enabled_feature(legacy, s));
  EXPECT_EQ(effective_option_value(legacy, s, "legacy", "speed"), "2");
  s.values["speed"] = "";
  EXPECT_EQ(effective_option_value(legacy, s, "legacy", "speed"), "") << "a stored empty value stands";
  // An unknown option also gives "", so a caller cannot tell it from a stored empty value by the
  // result alone.
  EXPECT_EQ(effective_option_value(legacy, s, "legacy", "nope"), "");
  EXPECT_TRUE(conditions_match(legacy, s, "legacy", {}));
  EXPECT_TRUE(conditions_match(legacy, s, "legacy", {{"speed", ""}}));
  // The default is 2, but the stored empty value takes its place, so a condition on the default no
  // longer matches.
  EXPECT_FALSE(conditions_match(legacy, s, "legacy", {{"speed", "2"}}));
}

}  // namespace
