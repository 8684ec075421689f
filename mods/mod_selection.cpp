// Reading a selection (enabled features, effective option values, condition sets) and the
// effective selections: disables applied, features other packages require switched on.
#include <algorithm>

#include "mods/mod_packages.h"

namespace TessivaneV4 {

// A non-legacy feature follows the selection only when its entry carries an explicit on or off. An
// entry that merely holds option values leaves enabled unset, so the manifest default still
// applies.
bool is_feature_enabled(const ModPackage& package, const ModSelection& selection, const ModFeature& feature) {
  const ModFeature* f = find_feature(package, feature.id);
  if (f && !f->legacy) {
    const auto entry = selection.features.find(feature.id);
    if (entry != selection.features.end() && entry->second.enabled.has_value()) return *entry->second.enabled;
  }
  return feature.default_enabled;
}

// Legacy features share the package-wide switch, while the others ignore it entirely. Turning a
// whole package off therefore means clearing both the switch and each feature's own flag.
bool feature_on(const ModPackage& package, const ModSelection& selection, const ModFeature& feature) {
  return feature.legacy ? selection.enabled : is_feature_enabled(package, selection, feature);
}

bool has_enabled_feature(const ModPackage& package, const ModSelection& selection) {
  return std::any_of(package.features.begin(), package.features.end(),
                     [&](const ModFeature& f) { return feature_on(package, selection, f); });
}

// Falls back in order: stored value, then the option's default, then an empty string for an
// unknown option. Legacy features keep their values on the selection itself, the others in their
// own feature entry.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature, const std::string& option) {
  if (const ModFeature* f = find_feature(package, feature)) {
    const std::map<std::string, std::string>* values = nullptr;
    if (f->legacy) {
      values = &selection.values;
    } else if (const auto entry = selection.features.find(feature); entry != selection.features.end()) {
      values = &entry->second.values;
    }
    if (values)
      if (const auto stored = values->find(option); stored != values->end()) return stored->second;
  }
  const ModOption* o = find_option(package, feature, option);
  return o ? o->default_value : std::string();
}

// An empty condition set matches. Comparison is exact text against the effective value, so an
// option left untouched matches through its default.
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                      const ModConditions& conditions) {
  return std::all_of(conditions.begin(), conditions.end(), [&](const auto& entry) {
    return effective_option_value(package, selection, feature, entry.first) == entry.second;
  });
}

namespace {

// Returned by reference when a package has no entry, so it has to outlive the calls.
const ModSelection kNoSelection{};

// One computation of the effective selections: the working sets of the six steps.
struct ModEffective {
  const ModPackageManager& manager;
  std::vector<ModResolution::ImplicitFeature>* implicit;
  std::vector<ModResolution::Diagnostic>* diagnostics;
  std::vector<std::string>* errors;
  // Starts as a copy of the user's selections and takes the edits, so the manager's own selections
  // stay as they were.
  std::map<std::string, ModSelection> result;
  std::set<std::string> active, suppressed;
  std::map<std::string, unsigned> visit;  // 1 being visited, 2 finished
  std::vector<std::string> finish_order;
  // Owner package, owner feature, required package, required feature: a key already present is not
  // judged again, which bounds the passes and keeps a refusal from being reported on each one.
  std::set<std::tuple<std::string, std::string, std::string, std::string>> processed;

  const ModSelection& user(const std::string& id) const {
    const auto it = manager.selections.find(id);
    return it == manager.selections.end() ? kNoSelection : it->second;
  }
  const ModSelection& current(const std::string& id) const {
    const auto it = result.find(id);
    return it == result.end() ? kNoSelection : it->second;
  }

  // Depth-first walk over the disables between active packages; the id must be active, since its
  // selected package is dereferenced unchecked. If A and B disable each other, starting at A
  // reports the cycle once and finishes B, then A, so the reversed order lets A suppress B.
  void visit_suppression(const std::string& id) {
    unsigned& state = visit[id];
    if (state == 2) return;
    if (state == 1) {
      if (errors) errors->push_back("cyclic package suppression: " + id);
      return;
    }
    state = 1;
    for (const std::string& d : manager.selected_package(id)->disables)
      if (active.count(d)) visit_suppression(d);
    visit[id] = 2;
    finish_order.push_back(id);
  }

  void report(const std::string& id, const ModFeatureRequirement& r, const std::string& reason) {
    const std::string message = id + "/" + r.feature + " requires " + r.package + "/" + r.requires_feature + ", but " + reason;
    if (errors) errors->push_back(message);
    if (diagnostics)
      diagnostics->push_back({message, "requirement:" + r.package + "/" + r.requires_feature, id, r.feature, r.package,
                              r.requires_feature});
  }

  // Judges one requirement of package `id`; true when it switched a feature on.
  bool judge(const std::string& id, const ModFeatureRequirement& r) {
    const std::string& x = r.package;
    const std::string& f = r.requires_feature;
    // Suppression is tested first, so a requirement never revives a package that an active mod
    // disables.
    if (suppressed.count(x)) return report(id, r, "the package is disabled by an active mod"), false;
    const auto versions = manager.catalog.find(x);
    if (versions == manager.catalog.end() || versions->second.empty())
      return report(id, r, "package " + x + " is not in this build's mod catalog"), false;
    const ModPackage* package = find_selected(manager.catalog, x, current(x));
    if (!package) return report(id, r, "the selected version of " + x + " is not installed"), false;
    const std::string& v = package->version;
    if (!version_satisfies(v, r.version)) return report(id, r, x + " " + v + " does not satisfy " + r.version), false;
    const ModFeature* feature = find_feature(*package, f);
    if (!feature || feature->legacy) return report(id, r, x + " " + v + " has no feature " + f), false;
    // Already on counts as satisfied: no change, no error and no implicit entry.
    if (is_feature_enabled(*package, current(x), *feature)) return false;
    bool blocked = false;
    for (const std::string& d : package->disables) {
      const ModPackage* other = manager.selected_package(d);
      // A requirement may not push out a package that is in use. The loop carries on after a hit
      // so that each such conflict is reported.
      if (other && has_enabled_feature(*other, current(d))) {
        report(id, r, "the dependency would disable active package " + d);
        blocked = true;
      }
    }
    if (blocked) return false;
    // Work on a copy: if the nested requirements fail, the result keeps its previous entry.
    ModSelection copy = current(x);
    copy.features[f].enabled = true;
    std::set<std::string> visiting;
    std::string error;
    if (!apply_feature_requirements(*package, copy, f, visiting, &error)) return report(id, r, error), false;
    result[x] = std::move(copy);
    // Later requirements on these packages are now refused by the first check above. Their
    // selections need no edit, as the loop above found none of them with an enabled feature.
    suppressed.insert(package->disables.begin(), package->disables.end());
    if (implicit) implicit->push_back({x, f, id, r.feature});
    return true;
  }

  void run() {
    result = manager.selections;
    for (const auto& [id, versions] : manager.catalog) {
      (void)versions;
      const ModPackage* p = manager.selected_package(id);
      if (p && has_enabled_feature(*p, user(id))) active.insert(id);
    }
    for (const std::string& id : active) visit_suppression(id);
    // Reverse finish order puts a disabler before its targets. If A disables B and B disables C,
    // the order is A, B, C: A suppresses B, B is skipped, and C stays on.
    for (auto it = finish_order.rbegin(); it != finish_order.rend(); ++it) {
      if (suppressed.count(*it)) continue;
      const auto& disables = manager.selected_package(*it)->disables;
      suppressed.insert(disables.begin(), disables.end());
    }
    for (const std::string& id : suppressed) {
      const ModPackage* p = manager.selected_package(id);
      if (!p) continue;
      ModSelection& entry = result[id];
      // An explicit off is needed, because an unset flag would fall back to the feature's default.
      for (const ModFeature& f : p->features) entry.features[f.id].enabled = false;
      entry.enabled = false;
    }
    // Repeats until a pass switches nothing on, since a newly enabled feature can bring
    // requirements of its own in a package this pass has already gone by.
    for (bool changed = true; changed;) {
      changed = false;
      for (const auto& [id, versions] : manager.catalog) {
        (void)versions;
        const ModPackage* p = find_selected(manager.catalog, id, current(id));
        if (!p) continue;
        for (const ModFeatureRequirement& r : p->requirements) {
          const ModFeature* owner = find_feature(*p, r.feature);
          if (!owner || !feature_on(*p, current(id), *owner)) continue;
          if (!conditions_match(*p, current(id), r.feature, r.conditions)) continue;
          // Recorded only after the owner and condition tests, so a requirement that does not
          // apply yet can still be judged in a later pass.
          if (!processed.insert({id, r.feature, r.package, r.requires_feature}).second) continue;
          // judge() may replace result entries; `p` points into the catalogue, which stays.
          changed |= judge(id, r);
        }
      }
    }
  }
};

}  // namespace

// Each output pointer may be null, which drops that list without changing the resulting
// selections.
std::map<std::string, ModSelection> ModPackageManager::effective_selections(
    std::vector<ModResolution::ImplicitFeature>* implicit, std::vector<ModResolution::Diagnostic>* diagnostics,
    std::vector<std::string>* errors) const {
  ModEffective work{*this, implicit, diagnostics, errors, {}, {}, {}, {}, {}, {}};
  work.run();
  // A member of a local is not moved implicitly, so without the move the map would be copied.
  return std::move(work.result);
}

// True only for a feature that is off in the user's own selection but switched on by a
// requirement. Each such query runs the whole computation again.
bool ModPackageManager::feature_implicitly_enabled(const std::string& id, const std::string& feature) const {
  if (feature_enabled(id, feature)) return false;
  std::vector<ModResolution::ImplicitFeature> implicit;
  effective_selections(&implicit, nullptr, nullptr);
  return std::any_of(implicit.begin(), implicit.end(), [&](const ModResolution::ImplicitFeature& i) {
    return i.package == id && i.feature == feature;
  });
}

}  // namespace TessivaneV4
