// Constraints among the options and features of one package, and keeping a selection consistent
// with the requires_feature constraints.
#include <map>

#include "mods/mod_packages.h"

namespace TessivaneV4 {

namespace {

// An option's label within the constraint's feature (even an empty one), else its id.
std::string mod_option_display(const ModPackage& package, const std::string& feature, const std::string& option) {
  const ModOption* o = find_option(package, feature, option);
  return o ? o->label : option;
}

// A feature's name when it has one, else its id.
std::string mod_feature_display(const ModPackage& package, const std::string& feature) {
  const ModFeature* f = find_feature(package, feature);
  return f && !f->name.empty() ? f->name : feature;
}

// A feature the package does not have counts as off.
bool mod_feature_on(const ModPackage& package, const ModSelection& selection, const std::string& feature) {
  const ModFeature* f = find_feature(package, feature);
  return f && feature_on(package, selection, *f);
}

}  // namespace

// Checks neighbouring pairs only, which is enough because the order is transitive; fewer than two
// options pass without any value being read. The values come from the caller's function, so the
// check does not depend on a selection.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModOptionValueSource& value,
                          std::string* error) {
  // Other kinds are refused with error left untouched; runtime_constraint_satisfied handles them
  // itself.
  if (constraint.kind != ModConstraintKind::ordered_integer) return false;
  const bool nondecreasing = constraint.direction == ModOrderDirection::nondecreasing;
  for (size_t i = 1; i < constraint.options.size(); ++i) {
    const std::string& earlier = constraint.options[i - 1];
    const std::string& later = constraint.options[i];
    int64_t a = 0, b = 0;
    if (!parse_canonical_int64(value(earlier), &a) || !parse_canonical_int64(value(later), &b)) {
      if (error) *error = "constraint references a non-integer value";
      return false;
    }
    // Equal neighbours pass in both directions. For nondecreasing, 2, 2, 5 passes, while 2, 5, 3
    // fails at the second pair and the message names the options holding 5 and 3.
    if (nondecreasing ? b >= a : b <= a) continue;
    if (error)
      *error = mod_option_display(package, constraint.feature, earlier) +
               (nondecreasing ? " must be less than or equal to " : " must be greater than or equal to ") +
               mod_option_display(package, constraint.feature, later);
    return false;
  }
  return true;
}

// Judges one constraint against the values in effect for the selection. error may be null, as it
// is when the cascade below calls this.
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* error) {
  // A constraint binds only while its own feature is on, so leftover values of a disabled feature
  // cannot block a selection.
  if (!mod_feature_on(package, selection, constraint.feature)) return true;
  switch (constraint.kind) {
    case ModConstraintKind::ordered_integer:
      return constraint_satisfied(
          package, constraint,
          [&](const std::string& option) { return effective_option_value(package, selection, constraint.feature, option); },
          error);
    case ModConstraintKind::distinct_values: {
      std::map<std::string, std::string> seen;  // value -> the option that gave it first
      for (const std::string& option : constraint.options) {
        const std::string value = effective_option_value(package, selection, constraint.feature, option);
        // emplace keeps the first owner of a value, so with A=x, B=y, C=x the message names A and
        // C. Two empty values clash like any others.
        const auto [it, inserted] = seen.emplace(value, option);
        if (inserted) continue;
        if (error)
          *error = mod_option_display(package, constraint.feature, it->second) + " and " +
                   mod_option_display(package, constraint.feature, option) + " must use different choices";
        return false;
      }
      return true;
    }
    case ModConstraintKind::requires_feature: {
      const std::string& required = constraint.requires_feature;
      const std::string name = mod_feature_display(package, required);
      if (!mod_feature_on(package, selection, required)) {
        if (error) *error = "requires " + name + " to be enabled";
        return false;
      }
      if (constraint.requires_option.empty()) return true;
      // The values are compared as text, so "1" does not meet a required "01".
      if (effective_option_value(package, selection, required, constraint.requires_option) == constraint.requires_value)
        return true;
      if (error) {
        const ModOption* o = find_option(package, required, constraint.requires_option);
        // Unlike mod_option_display, an empty label falls back to the id here.
        const std::string option = o && !o->label.empty() ? o->label : constraint.requires_option;
        *error = "requires " + name + " " + option + " = " + constraint.requires_value;
      }
      return false;
    }
  }
  if (error) *error = "unsupported constraint kind";
  return false;
}

// Stops at the first failure in the package's constraint order. Both out-pointers must be valid,
// since they are written without a test, and they keep their old contents on success.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection, std::string* feature,
                                   std::string* error) {
  for (const ModConstraint& c : package.constraints) {
    std::string message;
    if (runtime_constraint_satisfied(package, selection, c, &message)) continue;
    *feature = c.feature;
    *error = message;
    return false;
  }
  return true;
}

// Switches on what a feature needs, depth first, changing the selection in place. With A requiring
// B and B requiring C, a call for A enables B and then C but does not set A itself. On failure the
// entries already changed stay changed, so a caller wanting all or nothing must work on a copy.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature,
                                std::set<std::string>& visiting, std::string* error) {
  if (!visiting.insert(feature).second) return true;  // a requirement cycle ends here
  for (const ModConstraint& c : package.constraints) {
    if (c.kind != ModConstraintKind::requires_feature || c.feature != feature) continue;
    const ModFeature* required = find_feature(package, c.requires_feature);
    if (!required || required->legacy) {
      if (error) *error = feature + ": has an invalid feature requirement";
      visiting.erase(feature);
      return false;
    }
    ModFeatureSelection& entry = selection.features[c.requires_feature];
    entry.enabled = true;
    // The required value replaces the user's choice; if two constraints set the same option, the
    // one applied last wins.
    if (!c.requires_option.empty()) entry.values[c.requires_option] = c.requires_value;
    if (!apply_feature_requirements(package, selection, c.requires_feature, visiting, error)) {
      visiting.erase(feature);
      return false;
    }
  }
  // visiting holds only the current path, so a feature needed by two branches is walked for both
  // and not mistaken for a cycle.
  visiting.erase(feature);
  return true;
}

// Works the opposite way to apply_feature_requirements: it switches off the feature whose
// requirement fails instead of enabling what is missing.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection) {
  // Switching a feature off can break a constraint already passed, so the list is walked until
  // nothing changes. With A requires B listed before B requires C and C off, the first pass drops
  // B, the second drops A and the third ends the loop.
  for (bool changed = true; changed;) {
    changed = false;
    for (const ModConstraint& c : package.constraints) {
      if (c.kind != ModConstraintKind::requires_feature) continue;
      const ModFeature* owner = find_feature(package, c.feature);
      // Legacy features are left as they are even when their requirement fails.
      if (!owner || owner->legacy || !is_feature_enabled(package, selection, *owner)) continue;
      if (runtime_constraint_satisfied(package, selection, c, nullptr)) continue;
      selection.features[c.feature].enabled = false;
      changed = true;
    }
  }
}

}  // namespace TessivaneV4
