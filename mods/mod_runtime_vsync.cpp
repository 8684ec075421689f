// The note a plug-in leaves when it forces vsync off: once per feature and run, with a hint when the
// feature's manifest does not declare it (the launcher can only show it from the next session on).
#include <cstdio>
#include <set>
#include <string>

#include "mods/mod_hook_tables.h"
#include "mods/mod_services.h"

using namespace TessivaneV4;

std::set<std::string>& TessivaneV4::vsync_forced_features() {
  static std::set<std::string> keys;
  return keys;
}

void mod_runtime_note_vsync_forced_off() {
  const RuntimeMods& s = state();
  const PlanPlugin* p = s.current_plugin;
  if (!p || p->package.empty() || p->feature.empty()) return;
  const std::string key = p->package + "/" + p->feature;
  if (!vsync_forced_features().insert(key).second) return;
  const ModPackage* package = s.manager.selected_package(p->package);
  const ModFeature* feature = package ? find_feature(*package, p->feature) : nullptr;
  if (!feature || !feature->vsync_off)
    std::printf(
        "tessivane: mod %s forces vsync off but its manifest does not declare [[feature]] vsync = \"off\"; the "
        "launcher can show that only from now on, not before the first session\n",
        key.c_str());
}
