// The catalogue: the package versions under the mods root's bundled/ and installed/ folders, the
// move of the older packages/ layout, the removal of an installed version, and the stripping of
// developer-channel features from a freshly read package.
//
// None of these follows a symbolic link out of its root: a linked folder or manifest is passed
// over with a message, and removal deletes only a real folder two levels below installed/.
#include <algorithm>
#include <exception>
#include <system_error>
#include <vector>

#include "common/parallel_run.h"
#include "mods/mod_packages.h"

namespace fs = std::filesystem;

namespace TessivaneV4 {

bool strip_developer_features(ModPackage& package) {
  std::set<std::string> developer;
  for (const ModFeature& f : package.features)
    if (f.channel == ModChannel::developer) developer.insert(f.id);
  if (developer.empty()) return !package.features.empty();
  const auto strip = [&](auto& items, auto owner) {
    items.erase(std::remove_if(items.begin(), items.end(), [&](const auto& item) { return developer.count(owner(item)); }),
                items.end());
  };
  strip(package.features, [](const ModFeature& f) { return f.id; });
  strip(package.options, [](const ModOption& o) { return o.feature; });
  strip(package.constraints, [](const ModConstraint& c) { return c.feature; });
  strip(package.requirements, [](const ModFeatureRequirement& r) { return r.feature; });
  strip(package.patches, [](const ModPatch& p) { return p.feature; });
  strip(package.overlays, [](const ModOverlay& o) { return o.feature; });
  strip(package.plugins, [](const ModPlugin& p) { return p.feature; });
  strip(package.resources, [](const ModResource& r) { return r.feature; });
  return !package.features.empty();
}

namespace {

enum class ModEntry { other, folder, link };

// A folder entry, its link status not followed: a real folder, a link to a folder, or anything else.
ModEntry mod_entry_kind(const fs::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_directory(ec)) return ModEntry::other;
  return entry.is_symlink(ec) ? ModEntry::link : ModEntry::folder;
}

ModIgnoredManifest mod_link_skipped(const fs::path& path) { return {path, "symbolic link skipped"}; }

// A reader's refusal without the "<manifest path>:" it begins with ("12: ..." keeps its line).
std::string mod_reason_after(const fs::path& manifest, const std::string& message) {
  const std::string prefix = manifest.string() + ":";
  if (message.rfind(prefix, 0) != 0) return message;
  const size_t at = prefix.size() + (message.size() > prefix.size() && message[prefix.size()] == ' ' ? 1 : 0);
  return message.substr(at);
}

}  // namespace

bool ModPackageManager::scan(std::string* error) {
  catalog.clear();
  ignored_manifests.clear();
  migrate_legacy_root();
  if (!scan_root(root / "bundled", ModPackageOrigin::bundled, error)) return false;
  // With a user folder of its own, what was installed beside the program is still offered; the
  // user's copy of a version wins.
  if (installed_root() != root / "installed" && !scan_root(root / "installed", ModPackageOrigin::installed, error))
    return false;
  return scan_root(installed_root(), ModPackageOrigin::installed, error);
}

bool ModPackageManager::scan_root(const fs::path& folder, ModPackageOrigin origin, std::string* error) {
  std::error_code ec;
  if (!fs::exists(fs::status(folder, ec)) || ec) return true;
  // The walk notes each linked folder and each version folder in order; the manifests are then read
  // side by side (each parse stands alone and the parser is slow) and catalogued in that same order.
  struct Step {
    fs::path link;  // a linked folder passed over, or empty for a version folder
    fs::path id_name, version_folder;
    enum { missing, linked, read, unreadable } manifest = missing;
    ModPackage package;
    std::string message;
    std::exception_ptr thrown;  // rethrown in order, as the reading would have thrown it
  };
  std::vector<Step> steps;
  // One error state for both levels: any failure to open or advance stops the whole root.
  for (fs::directory_iterator ids(folder, ec), end; !ec && ids != end; ids.increment(ec)) {
    const ModEntry kind = mod_entry_kind(*ids);
    if (kind == ModEntry::link) steps.emplace_back().link = ids->path();
    if (kind != ModEntry::folder) continue;
    for (fs::directory_iterator versions(ids->path(), ec); !ec && versions != end; versions.increment(ec)) {
      const ModEntry vkind = mod_entry_kind(*versions);
      if (vkind == ModEntry::link) steps.emplace_back().link = versions->path();
      if (vkind == ModEntry::folder) {
        Step& step = steps.emplace_back();
        step.id_name = ids->path().filename();
        step.version_folder = versions->path();
      }
    }
    if (ec) break;
  }
  psx::parallel_run(steps.size(), 4, [&](size_t i) {
    Step& step = steps[i];
    if (!step.link.empty()) return;
    const fs::path manifest = step.version_folder / "manifest.toml";
    std::error_code status_ec;
    const fs::file_status link_status = fs::symlink_status(manifest, status_ec);
    if (status_ec || !fs::exists(link_status)) return;
    if (fs::is_symlink(link_status)) {
      step.manifest = Step::linked;
      return;
    }
    try {
      step.manifest = read_manifest(manifest, step.package, &step.message) ? Step::read : Step::unreadable;
    } catch (...) {
      step.thrown = std::current_exception();
    }
  });
  for (Step& step : steps) {
    if (!step.link.empty()) {
      ignored_manifests.push_back(mod_link_skipped(step.link));
      continue;
    }
    if (step.thrown) std::rethrow_exception(step.thrown);
    const fs::path manifest = step.version_folder / "manifest.toml";
    if (step.manifest == Step::missing) continue;
    if (step.manifest == Step::linked) {
      ignored_manifests.push_back(mod_link_skipped(manifest));
      continue;
    }
    if (step.manifest == Step::unreadable) {
      ignored_manifests.push_back({manifest, mod_reason_after(manifest, step.message)});
      continue;
    }
    ModPackage& package = step.package;
    if (package.id != step.id_name.native() || package.version != step.version_folder.filename().native()) {
      ignored_manifests.push_back({manifest, "package path does not match manifest id/version"});
      continue;
    }
    if (std::find(excluded_package_ids.begin(), excluded_package_ids.end(), package.id) != excluded_package_ids.end())
      continue;
    if (!allow_developer_features && !strip_developer_features(package)) continue;
    package.origin = origin;
    if (origin == ModPackageOrigin::installed) {
      const auto versions = catalog.find(package.id);
      package.overrides_bundled =
          versions != catalog.end() && std::any_of(versions->second.begin(), versions->second.end(), [](const auto& v) {
            return v.second.origin == ModPackageOrigin::bundled;
          });
    }
    const std::string id = package.id, version = package.version;
    catalog[id][version] = std::move(package);
  }
  if (!ec) return true;
  if (error) *error = "cannot scan packages: " + ec.message();
  return false;
}

void ModPackageManager::migrate_legacy_root() {
  const fs::path legacy = root / "packages";
  std::error_code ec;
  if (!fs::exists(fs::status(legacy, ec)) || ec) return;
  const fs::path installed = root / "installed";
  int failures = 0;
  std::error_code op;  // errors of the moves themselves never stop the walk
  const auto migrate = [&](const std::string& id, const fs::path& old_version) {
    const std::string version = old_version.filename().string();
    if (fs::exists(root / "bundled" / id / version, op) || fs::exists(installed / id / version, op)) {
      fs::remove_all(old_version, op);  // a copy is already catalogued
      return;
    }
    const fs::path target = installed / id / version;
    fs::create_directories(target.parent_path(), op);
    if (op) return void(++failures);
    fs::rename(old_version, target, op);
    if (!op) return;
    op.clear();
    // Across file systems: copy, then delete the old folder only once the copy is whole.
    fs::copy(old_version, target, fs::copy_options::recursive, op);
    if (op) return void(++failures);
    fs::remove_all(old_version, op);
  };
  for (fs::directory_iterator ids(legacy, ec), end; !ec && ids != end; ids.increment(ec)) {
    const ModEntry kind = mod_entry_kind(*ids);
    if (kind == ModEntry::link) {
      ignored_manifests.push_back(mod_link_skipped(ids->path()));
      ++failures;
    }
    if (kind != ModEntry::folder) continue;
    for (fs::directory_iterator versions(ids->path(), ec); !ec && versions != end; versions.increment(ec)) {
      const ModEntry vkind = mod_entry_kind(*versions);
      if (vkind == ModEntry::link) {
        ignored_manifests.push_back(mod_link_skipped(versions->path()));
        ++failures;
      }
      if (vkind == ModEntry::folder) migrate(ids->path().filename().string(), versions->path());
    }
    if (ec) break;
  }
  if (failures == 0 && !ec) {
    fs::remove_all(legacy, op);
    return;
  }
  ignored_manifests.push_back({legacy, "could not migrate " + std::to_string(failures) + " package version(s) to " +
                                          installed.string() + "; the old catalog was left in place"});
}

// An installed version whose manifest the scan could not read is not catalogued, yet its folder can go.
bool ModPackageManager::remove_unreadable_version(const std::string& id, const std::string& version,
                                                  std::string* error) {
  const auto refuse = [&](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  if (!valid_id(id) || version.empty() || version == "." || version == ".." ||
      version.find_first_of("/\\") != std::string::npos)
    return refuse("package version is not installed");
  const fs::path folder = installed_root() / id / version;
  const auto ignored_in = [&](const fs::path& at) {
    const fs::path manifest = (at / "manifest.toml").lexically_normal();
    return [manifest](const ModIgnoredManifest& m) { return m.path.lexically_normal() == manifest; };
  };
  const auto same = ignored_in(folder);
  if (std::none_of(ignored_manifests.begin(), ignored_manifests.end(), same)) {
    // Beside the program while a data folder is in use: said as for a readable package there.
    const fs::path beside = root / "installed" / id / version;
    if (installed_root() != root / "installed" &&
        std::any_of(ignored_manifests.begin(), ignored_manifests.end(), ignored_in(beside)))
      return refuse("cannot remove package version: " + beside.string() + " is not a folder in " +
                    installed_root().string());
    return refuse("package version is not installed");
  }
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(folder.parent_path(), ec)) || !fs::is_directory(fs::symlink_status(folder, ec)))
    return refuse("cannot remove package version: " + folder.string() + " is not a folder in " +
                  installed_root().string());
  fs::remove_all(folder, ec);
  if (ec) return refuse("cannot remove package version: " + ec.message());
  std::erase_if(ignored_manifests, same);
  return true;
}

bool ModPackageManager::remove_version(const std::string& id, const std::string& version, std::string* error) {
  const auto refuse = [&](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  std::vector<ModResolution::ImplicitFeature> implicit;
  const std::map<std::string, ModSelection> effective = effective_selections(&implicit, nullptr, nullptr);
  const auto effective_of = [&](const std::string& package_id) {
    const auto it = effective.find(package_id);
    return it == effective.end() ? ModSelection{} : it->second;
  };
  const ModSelection own = effective_of(id);
  const ModPackage* in_use = find_selected(catalog, id, own);
  if (in_use && in_use->version == version && has_enabled_feature(*in_use, own)) {
    for (const ModResolution::ImplicitFeature& f : implicit)
      if (f.package == id)
        return refuse("cannot remove a version required by " + f.required_by_package + "/" + f.required_by_feature);
    return refuse("cannot remove an active package version");
  }
  for (const auto& [other_id, versions] : catalog) {
    (void)versions;
    if (other_id == id) continue;
    const ModSelection selection = effective_of(other_id);
    const ModPackage* other = find_selected(catalog, other_id, selection);
    if (!other || !has_enabled_feature(*other, selection)) continue;
    for (const ModRequirement& d : other->dependencies) {
      if (d.id != id || !version_satisfies(version, d.version)) continue;
      return refuse("cannot remove a version required by " + other_id);
    }
  }
  const auto versions = catalog.find(id);
  if (versions == catalog.end() || !versions->second.count(version)) return remove_unreadable_version(id, version, error);
  const ModPackage& package = versions->second.at(version);
  if (package.origin == ModPackageOrigin::bundled) return refuse("cannot remove a bundled package; it ships with the game");
  // Only the real folder installed/ID/VERSION goes, never what a link or a stray path names.
  const fs::path expected = (installed_root() / id / version).lexically_normal();
  std::error_code ec;
  if (package.path.lexically_normal() != expected || fs::is_symlink(fs::symlink_status(expected.parent_path(), ec)) ||
      !fs::is_directory(fs::symlink_status(expected, ec)))
    return refuse("cannot remove package version: " + package.path.string() + " is not a folder in " +
                  installed_root().string());
  fs::remove_all(expected, ec);
  if (ec) return refuse("cannot remove package version: " + ec.message());
  versions->second.erase(version);
  if (versions->second.empty()) catalog.erase(versions);
  return true;
}

}  // namespace TessivaneV4
