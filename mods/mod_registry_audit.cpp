// The plug-in audit: the registered ids against what the manifests under some roots declare. Apart
// from the registry so that dispatching plug-in callbacks does not link the manifest reader.
#include <set>
#include <system_error>

#include "mods/mod_plugins.h"

namespace TessivaneV4 {

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& roots) {
  namespace fs = std::filesystem;
  ModPluginAudit audit;
  std::set<std::string> declared;
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(fs::status(root, ec))) {
      audit.errors.push_back(root.string() + ": not a directory");
      continue;
    }
    fs::recursive_directory_iterator it(root, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename() != "manifest.toml") continue;
      std::error_code type_ec;
      if (!fs::is_regular_file(fs::status(it->path(), type_ec))) continue;
      ModPackage package;
      std::string error;
      if (ModPackageManager::read_manifest(it->path(), package, &error)) {
        ++audit.manifests;
        for (const ModPlugin& plugin : package.plugins) declared.insert(plugin.id);
      } else {
        audit.errors.push_back(it->path().string() + ": " + error);
      }
    }
    if (ec) audit.errors.push_back(root.string() + ": " + ec.message());
  }
  audit.declared.assign(declared.begin(), declared.end());
  for (const std::string& id : mod_registered_plugin_ids())
    if (!declared.count(id)) audit.undeclared.push_back(id);
  return audit;
}

}  // namespace TessivaneV4
