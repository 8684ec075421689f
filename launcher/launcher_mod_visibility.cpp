// Listing rules of the mod screens over the provider's feature table.

#include "launcher/launcher_mod_visibility.h"

#include <cstring>

#include "state/launcher_interface.h"

namespace {

constexpr const char* kSettingsPackage = "psx.runtime.settings";

// Slot 30 carries two int32 words; the first asks for hidden features to be concealed.
bool hiding(const KeshLauncherCModProvider* p) {
  if (!p) return false;
  static_assert(sizeof p->slots[30] >= sizeof(int32_t));
  int32_t first;
  // Only the first word counts: with words 0 and 1 the slot is non-zero, yet nothing is concealed.
  // The copy takes that word in memory order, whatever the pointer size or byte order.
  std::memcpy(&first, &p->slots[30], sizeof first);
  return first != 0;
}

// feature_count and feature_at call these slots unchecked, so callers test this first.
bool can_walk(const KeshLauncherCModProvider* p) { return p && p->slots[14] && p->slots[15]; }

int feature_count(const KeshLauncherCModProvider* p) {
  return reinterpret_cast<KeshModFeatureCountFn>(p->slots[14])(p->slots[0]);
}

bool feature_at(const KeshLauncherCModProvider* p, int i, KeshLauncherCModFeature* f) {
  *f = KeshLauncherCModFeature{};
  return reinterpret_cast<KeshModFeatureGetFn>(p->slots[15])(p->slots[0], i, f) != 0;
}

}  // namespace

int32_t launcher_mod_feature_concealed(const KeshLauncherCModProvider* p, const KeshLauncherCModFeature* f) {
  return f && f->hidden && hiding(p) ? 1 : 0;
}

int32_t launcher_mod_feature_listed(const KeshLauncherCModProvider* p, const KeshLauncherCModFeature* f) {
  if (!f || std::strcmp(f->package_id, kSettingsPackage) == 0) return 0;
  if (!f->hidden) return 1;
  return !hiding(p) && f->enabled ? 1 : 0;
}

int32_t launcher_mod_package_listed(const KeshLauncherCModProvider* p, const char* package_id) {
  // Without a readable feature table the package stays listed rather than vanishing.
  if (!can_walk(p) || !package_id || !hiding(p)) return 1;
  const int n = feature_count(p);
  bool any = false;
  KeshLauncherCModFeature f;
  for (int i = 0; i < n; ++i) {
    if (!feature_at(p, i, &f) || std::strcmp(f.package_id, package_id) != 0) continue;
    if (!f.hidden) return 1;
    any = true;
  }
  // A package with no matching feature leaves any false and stays listed.
  return any ? 0 : 1;
}

int32_t launcher_mod_listed_feature_count(const KeshLauncherCModProvider* p) {
  if (!can_walk(p)) return 0;
  const int n = feature_count(p);
  int32_t listed = 0;
  KeshLauncherCModFeature f;
  // Indexes the provider fails to fill are skipped, as are unlisted features, so the result can be
  // below the provider's own count and is no bound for its indexes.
  for (int i = 0; i < n; ++i)
    if (feature_at(p, i, &f) && launcher_mod_feature_listed(p, &f)) ++listed;
  return listed;
}
