// Which path a feature resource has, whether a launch must hash the whole disc, and the media
// preparers that turn the user's inputs into verified resource files before a plan is resolved.
#include <exception>
#include <system_error>

#include "mods/launch_timing.h"
#include "mods/mod_plugins.h"

namespace TessivaneV4 {

namespace fs = std::filesystem;

namespace {

// Stands in for a package that has no entry in selections. Callers bind it by const reference, so
// a lookup never has to insert an empty entry into the map just to read from it.
const ModSelection kEmptySelection{};

// A package default must exist with the declared type and, links resolved, stay inside the folder.
fs::path package_default(const ModPackage& package, const ModResource& r) {
  // An absolute default_path replaces package.path in this join, and one with ".." can climb out
  // of it, so the containment test below works on the resolved path and not on this text.
  const fs::path candidate = package.path / r.default_path;
  const bool want_dir = r.format == "directory" || r.format == "folder";
  std::error_code ec;
  // status follows links, so a link to a folder counts as a folder. A missing file fails the type
  // test and ends as an empty path.
  const fs::file_status st = fs::status(candidate, ec);
  if (ec || (want_dir ? !fs::is_directory(st) : !fs::is_regular_file(st))) return {};
  const fs::path real = fs::canonical(candidate, ec);
  if (ec) return {};
  const fs::path base = fs::canonical(package.path, ec);
  if (ec) return {};
  // With base /m/pack, /m/pack/tex/a.png gives tex/a.png and is kept, while /m/pack2/a.png gives
  // ../pack2/a.png and is refused. Comparing path elements avoids the mistake a plain text prefix
  // would make with pack2.
  const fs::path rel = real.lexically_relative(base);
  if (rel.empty() || rel.has_root_directory() || *rel.begin() == "..") return {};
  return candidate;
}

// A package without targets matches no game; "*" matches every one.
bool targets_game(const ModPackage& p, const std::string& game_id) {
  for (const ModTarget& t : p.targets)
    if (t.game_id == "*" || t.game_id == game_id) return true;
  return false;
}

}  // namespace

// The user's non-empty choice wins, then the package default, then the fallback. A chosen path is
// returned as it stands, without a check that it exists.
fs::path effective_resource_path(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                                 const std::string& resource, const fs::path& fallback) {
  const ModFeature* f = find_feature(package, feature);
  // An unknown or legacy feature has no resource path, even if a selection still holds one for it.
  if (!f || f->legacy) return {};
  if (const auto fs_it = selection.features.find(feature); fs_it != selection.features.end())
    if (const auto chosen = fs_it->second.resources.find(resource);
        chosen != fs_it->second.resources.end() && !chosen->second.empty())
      return chosen->second;
  const ModResource* r = find_resource(package, feature, resource);
  // A declared default that fails its checks gives an empty path here; it does not drop through to
  // the fallback.
  if (r && !r->default_path.empty() && !package.path.empty()) return package_default(package, *r);
  return fallback;
}

fs::path ModPackageManager::feature_resource_path(const std::string& id, const std::string& feature,
                                                  const std::string& resource) const {
  const ModPackage* package = selected_package(id);
  if (!package) return {};
  const ModResource* r = find_resource(*package, feature, resource);
  // A shared resource takes its path from its shared_source name. The path registered for that
  // name comes first, then the first non-empty path that a selected package gives for a resource
  // with the same name.
  if (r && !r->shared_source.empty()) {
    if (const auto it = shared_sources.find(r->shared_source); it != shared_sources.end()) return it->second;
    for (const auto& [other_id, versions] : catalog) {
      (void)versions;
      const ModPackage* other = selected_package(other_id);
      const auto sel = selections.find(other_id);
      // A package without an entry in selections cannot supply the shared path, even if it has a
      // usable default. The asking package is part of this walk too, so its own choice counts when
      // its turn comes.
      if (!other || sel == selections.end()) continue;
      for (const ModResource& o : other->resources) {
        if (o.shared_source != r->shared_source) continue;
        const fs::path path = effective_resource_path(*other, sel->second, o.feature, o.id,
                                                      generated_resource_default(other_id, o.feature, o.id));
        if (!path.empty()) return path;
      }
    }
    // With no supplier the result is empty; the generated default of the asking resource is not
    // tried.
    return {};
  }
  const auto sel = selections.find(id);
  return effective_resource_path(*package, sel == selections.end() ? kEmptySelection : sel->second, feature, resource,
                                 generated_resource_default(id, feature, resource));
}

// Asks the question for one known executable: a digest is needed if a package with an enabled
// feature derives discs, or if its fitting targets can only be told apart by disc.
bool ModPackageManager::needs_disc_digest(const std::string& game_id, const std::string& exe_sha256) const {
  for (const auto& [id, versions] : catalog) {
    (void)versions;
    const ModPackage* p = selected_package(id);
    const auto sel = selections.find(id);
    if (!p || !has_enabled_feature(*p, sel == selections.end() ? kEmptySelection : sel->second)) continue;
    if (!p->derived_discs.empty()) return true;
    // Two fitting targets, one naming a disc digest and one leaving it empty, set both flags and
    // need no hash, since the second fits whatever the disc is. Only the first alone forces the
    // hash.
    bool named = false, unnamed = false;
    for (const ModTarget& t : p->targets) {
      if (!(t.game_id == "*" || t.game_id == game_id) || !(t.exe_sha256.empty() || t.exe_sha256 == exe_sha256))
        continue;
      (t.disc_sha256.empty() ? unnamed : named) = true;
    }
    if (named && !unnamed) return true;
  }
  return false;
}

// The wider test that mod_runtime_commit uses to skip hashing at launch. It has no executable
// digest to narrow the targets, and it answers true as soon as one selected package gives a
// reason.
bool ModPackageManager::launch_needs_disc_digest(const std::string& game_id) const {
  // Features switched on because another one requires them count like those the user enabled.
  const auto counts = [&](const std::string& id, const std::string& feature) {
    return feature_enabled(id, feature) || feature_implicitly_enabled(id, feature);
  };
  for (const auto& entry : catalog) {
    const ModPackage* p = selected_package(entry.first);
    if (!p) continue;
    bool matches = false;
    for (const ModTarget& t : p->targets)
      if (t.game_id == "*" || t.game_id == game_id) {
        matches = true;
        // This returns before any feature is looked at, so a selected package that names a disc
        // for this game forces the hash even with its features off.
        if (!t.disc_sha256.empty()) return true;
      }
    if (!matches) continue;
    bool any = false;
    for (const ModFeature& f : p->features) any = any || counts(p->id, f.id);
    if (!any) continue;
    if (p->resolver != "declarative" || !p->prepare.empty() || !p->derived_discs.empty()) return true;
    for (const ModResource& r : p->resources)
      if (counts(p->id, r.feature) && feature_resource_active(p->id, r.feature, r.id)) return true;
    for (const ModOverlay& o : p->overlays)
      if (counts(p->id, o.feature)) return true;
    // Patches to the main executable alone do not ask for the disc digest; a patch to any other
    // target does.
    for (const ModPatch& patch : p->patches)
      if (patch.target != ModPatchTarget::main_exe && counts(p->id, patch.feature)) return true;
  }
  return false;
}

bool ModPackageManager::prepare_resources(const std::string& game_id, const fs::path& disc,
                                          const fs::path& import_folder, std::string* error, bool second,
                                          const std::function<bool(float, const std::string&)>& progress) {
  const auto fail = [error](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  try {
    const std::map<std::string, ModSelection> effective = effective_selections(nullptr, nullptr, nullptr);
    // Outputs collect in this copy and reach selections only at the very end, so an error, a
    // cancel or an exception halfway leaves the stored selections as they were.
    std::map<std::string, ModSelection> work = selections;
    for (const auto& [id, versions] : catalog) {
      (void)versions;
      const ModPackage* p = selected_package(id);
      if (!p || p->prepare.empty() || !targets_game(*p, game_id)) continue;
      const auto eff_it = effective.find(id);
      const ModSelection& eff = eff_it == effective.end() ? kEmptySelection : eff_it->second;
      for (const ModFeature& feature : p->features) {
        if (!feature_on(*p, eff, feature)) continue;
        // Looked up per enabled feature, so a missing preparer is an error only when something
        // that is switched on needs it.
        const MediaPreparer* preparer = mod_media_preparer(p->prepare);
        if (!preparer) return fail(p->name + ": media preparer is not installed");
        if (progress && !progress(-1.0f, "Preparing " + feature.name)) return fail("Preparation canceled.");
        ModPrepareContext context;
        context.package = p;
        context.feature = feature.id;
        context.disc_path = disc;
        context.import_folder = import_folder;
        context.data_folder = root.parent_path();
        context.progress = progress;
        for (const ModResource& r : p->resources) {
          if (r.feature != feature.id || !r.input_only || !conditions_match(*p, eff, r.feature, r.conditions)) continue;
          // This reads the member selections, not work, so an output stored earlier in this same
          // call is not seen here. Shared sources and defaults do count as inputs.
          fs::path path = feature_resource_path(id, feature.id, r.id);
          if (path.empty() && r.required) return fail(p->name + ": select " + r.label);
          // An optional input without a path is still entered, with an empty path.
          context.inputs[r.id] = std::move(path);
        }
        std::map<std::string, fs::path> outputs;
        std::string why;
        const ModPrepareFn& fn = second ? preparer->second : preparer->first;
        bool ok = false;
        {
          HostLaunchTimingScope phase(kHostLaunchMediaProvider, p->id.c_str(), feature.id.c_str());
          // An empty function counts as failure and leaves why empty, so the message then ends
          // after the package name.
          ok = fn && fn(context, outputs, why);
          if (ok) phase.set_ok();
        }
        if (!ok) return fail(p->name + ": " + why);
        for (const auto& [rid, path] : outputs) {
          const ModResource* r = find_resource(*p, feature.id, rid);
          // An output is accepted only for a declared resource of this feature that is no input,
          // carries a digest and has matching conditions. The file itself is not hashed here.
          if (!r || r->input_only || r->sha256.empty() || !conditions_match(*p, eff, r->feature, r->conditions))
            return fail("preparer returned an undeclared or unverified output");
          work[id].features[feature.id].resources[rid] = path.string();
        }
        // The reverse check: each required output whose conditions match must have been returned
        // by id.
        for (const ModResource& r : p->resources)
          if (r.feature == feature.id && r.required && !r.input_only &&
              conditions_match(*p, eff, r.feature, r.conditions) && !outputs.count(r.id))
            return fail(p->name + ": preparer omitted " + r.label);
      }
    }
    // The last point where the user can cancel, before the results replace the stored selections.
    if (progress && !progress(-1.0f, "Verifying prepared content")) return fail("Preparation canceled.");
    selections = std::move(work);
    return true;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace TessivaneV4
