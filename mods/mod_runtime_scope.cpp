// The save-state scope of the committed plan (shared: empty; isolated: a digest naming the plan's
// own slots) and which packages take part in the running plan, for the snapshot records.
#include <algorithm>

#include "mods/mod_hook_tables.h"
#include "mods/mod_services.h"
#include "mods/netplay_profile.h"

namespace TessivaneV4 {
namespace {

bool lower_hex_64(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isolated(const RuntimeMods& s) {
  return std::any_of(s.committed_packages.begin(), s.committed_packages.end(),
                     [](const RuntimeMods::PlanPackage& p) { return p.save_compatibility == "isolated"; });
}

}  // namespace

bool mod_runtime_savestate_scope(std::string* scope, std::string* error) {
  std::string own_scope, own_error;
  std::string& out = scope ? *scope : own_scope;
  std::string& err = error ? *error : own_error;
  out.clear();
  err.clear();
  const RuntimeMods& s = state();
  // Mods never set up, or a file they need could not be read: nothing of them is in this run, whose
  // states are the stock game's.
  if (!s.initialised) return true;
  if (!s.plan_installed) {
    err = "Save-state content plan has not been committed";
    return false;
  }
  const ModResolution& plan = s.committed_plan;
  if (isolated(s)) {
    const bool verified =
        plan.ok && lower_hex_64(plan.fingerprint) &&
        std::all_of(plan.resources.begin(), plan.resources.end(),
                    [](const ModResolution::Resource& r) { return r.media && r.sha256.size() == 64; });
    if (!verified) {
      err = "Isolated save states require a verified content plan";
      return false;
    }
    out = plan.fingerprint;
  }
  if (g_psx_mod_immediate_live) {
    std::string text = "tessivane/fixed-immediates/v1\n" + out + "\n";
    for (uint32_t group = 0; group < 64; ++group) text += std::to_string(psx_mod_immediate_select(group)) + ",";
    out = fingerprint_text(text);
  }
  return true;
}

}  // namespace TessivaneV4

int mod_runtime_snapshot_package_active(const char* package) {
  using namespace TessivaneV4;
  const RuntimeMods& s = state();
  if (!package || !s.initialised || !s.committed_plan.ok || s.netplay_view) return 0;
  if (psx_mod_netplay_is_active())
    if (const VIZOveNetplayProfile* profile = psx_mod_netplay_profile())
      return profile->id && std::string(profile->id) == package ? 1 : 0;
  for (const RuntimeMods::PlanPackage& p : s.committed_packages)
    if (p.id == package) return 1;
  return 0;
}
