// Options and features for running plug-ins: queries over the committed plan, live option changes
// through the override table, the vsync note, saving the selection, and the feature plan text the
// netplay commits read.
#include <cstdio>
#include <cstring>
#include <map>

#include "diag/dispatch_rings.h"
#include "diag/parity_trace.h"
#include "mods/mod_hook_tables.h"
#include "mods/mod_packages.h"
#include "mods/mod_runtime_netplay.h"
#include "mods/mod_services.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/psx_abi.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"
#include "state/psx_netplay.h"

using namespace TessivaneV4;

namespace {

// Copies `text` whole into the buffer, or refuses (the buffer then holds an empty text).
int copy_text(const std::string& text, char* out, size_t size) {
  // Cleared before the checks, so a caller that ignores a 0 still reads a terminated text.
  if (out && size) out[0] = '\0';
  // The terminator counts: a text of 7 bytes needs a size of 8 and is refused at 7. An empty text
  // is refused as well, so callers cannot tell an empty value from a missing one.
  if (!out || text.empty() || text.size() + 1 > size) return 0;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 1;
}

bool plan_usable() {
  const RuntimeMods& s = state();
  return s.initialised && s.committed_plan.ok;
}

// Both names must be non-null, because they are compared with std::string; the callers check them
// first.
bool plan_has_feature(const char* package, const char* feature) {
  for (const PlanPlugin& p : state().committed_plan.plugins)
    if (p.package == package && p.feature == feature) return true;
  return false;
}

// The plan's resource of the current plug-in named `id`, in plan order.
const ModResolution::Resource* current_resource(const char* id) {
  const RuntimeMods& s = state();
  // Resources are looked up for the running plug-in, so outside a plug-in's context there is
  // nothing to find.
  if (!id || !*id || !s.initialised || !s.committed_plan.ok || !s.current_plugin) return nullptr;
  for (const ModResolution::Resource& r : s.committed_plan.resources)
    if (r.package == s.current_plugin->package && r.feature == s.current_plugin->feature && r.id == id)
      return &r;
  return nullptr;
}

}  // namespace


int psx_mod_option_value(const char* package, const char* feature, const char* option, char* out, uint32_t size) {
  if (out && size) out[0] = '\0';
  if (!package || !feature || !option || !out || size == 0 || !plan_usable()) return 0;
  const RuntimeMods& s = state();
  // A live override hides the committed value until it is erased; the plan itself is never edited
  // here.
  const auto live = live_option_values().find(live_option_key(package, feature, option));
  const std::string value = live != live_option_values().end()
                                ? live->second
                                : s.manager.feature_option_value(s.committed_plan, package, feature, option);
  return copy_text(value, out, size);
}

int psx_mod_current_option_value(const char* option, char* out, int size) {
  if (out && size > 0) out[0] = '\0';
  const PlanPlugin* p = state().current_plugin;
  // Sizes of zero or below stop here, before the cast to uint32_t could turn -1 into 4294967295.
  if (!p || size <= 0) return 0;
  return psx_mod_option_value(p->package.c_str(), p->feature.c_str(), option, out, uint32_t(size));
}

int psx_mod_feature_selected(const char* package, const char* feature) {
  if (!package || !feature || !state().initialised) return 0;
  // Reads the user's selection, which can differ from what runs; psx_mod_feature_active asks the
  // committed plan instead.
  return state().manager.feature_enabled(package, feature) ? 1 : 0;
}

int psx_mod_feature_active(const char* package, const char* feature) {
  if (!package || !feature || !plan_usable()) return 0;
  return plan_has_feature(package, feature) ? 1 : 0;
}

int psx_mod_current_resource_path(const char* resource, char* out, int size) {
  if (out && size > 0) out[0] = '\0';
  if (!out || size <= 0) return 0;
  const ModResolution::Resource* r = current_resource(resource);
  return r ? copy_text(r->path.string(), out, size_t(size)) : 0;
}

// One plug-in of the feature with a registered change callback makes the whole feature live
// capable.
int psx_mod_option_live_capable(const char* package, const char* feature) {
  if (!package || !feature || !plan_usable()) return 0;
  for (const PlanPlugin& p : state().committed_plan.plugins)
    if (p.package == package && p.feature == feature && option_changed_plugins().count(p.id)) return 1;
  return 0;
}

int psx_mod_option_live_host_only(const char* package, const char* feature) {
  if (!package || !feature || !plan_usable()) return 0;
  bool matched = false;
  for (const PlanPlugin& p : state().committed_plan.plugins) {
    if (p.package != package || p.feature != feature) continue;
    // A single plug-in that is not host-only decides against the feature, even after others
    // matched.
    if (!p.host_only) return 0;
    matched = true;
  }
  return matched ? 1 : 0;
}

int psx_mod_set_option_live(const char* package, const char* feature, const char* option, const char* value) {
  if (!package || !feature || !option || !value) return 0;
  // This test comes before the plan checks, so during a match a feature that is not host-only, or
  // not selected at all, yields -1 rather than 0.
  if (psx_netplay_active() && !mod_runtime_feature_host_only(package, feature)) return -1;
  if (!plan_usable() || !plan_has_feature(package, feature) || !psx_mod_option_live_capable(package, feature)) return 0;
  std::map<std::string, std::string>& table = live_option_values();
  const std::string key = live_option_key(package, feature, option);
  const auto before = table.find(key);
  const bool existed = before != table.end();
  // Copied now, because the write below overwrites the string that `before` points to.
  const std::string previous = existed ? before->second : std::string();
  // The new value is in the table before the callbacks run, so a callback that reads the option
  // back through psx_mod_option_value already sees it.
  table[key] = value;
  bool accepted = false;
  // The loop does not stop at the first acceptance: each plug-in of the feature with a callback is
  // told about the change.
  for (const PlanPlugin& p : state().committed_plan.plugins) {
    if (p.package != package || p.feature != feature) continue;
    const auto callback = option_changed_plugins().find(p.id);
    if (callback == option_changed_plugins().end()) continue;
    run_in_context(&p, nullptr, [&] {
      if (callback->second(option, value)) accepted = true;
    });
  }
  // One acceptance keeps the new value, even if another plug-in of the feature refused it.
  if (accepted) return 1;
  // Everyone refused, so the table goes back to its earlier state. An override of "2" returns
  // after a refused "3"; with no earlier override the key is erased, and reads fall through to the
  // committed plan again.
  if (existed)
    table[key] = previous;
  else
    table.erase(key);
  return 0;
}

int psx_mod_save_selection() {
  RuntimeMods& s = state();
  if (!s.initialised) return 0;
  std::string error;
  // The selection is what gets written; values in the live override table are not passed to the
  // manager here.
  if (s.manager.save_state(&error)) return 1;
  std::fprintf(stderr, "tessivane: mods: could not save state.toml: %s\n", error.c_str());
  return 0;
}
