// Which mod features and packages the mod screens list.
#pragma once

#include <cstdint>

struct KeshLauncherCModProvider;
struct KeshLauncherCModFeature;

// 1 when the feature is hidden and the provider asks for hidden features to be concealed.
int32_t launcher_mod_feature_concealed(const KeshLauncherCModProvider* provider, const KeshLauncherCModFeature* feature);
// A visible feature is listed; a hidden one only while hiding is off and it is enabled. The host's
// player-settings pseudo package is never listed.
int32_t launcher_mod_feature_listed(const KeshLauncherCModProvider* provider, const KeshLauncherCModFeature* feature);
// While hiding is on, a package whose features are all hidden is not listed; otherwise 1.
int32_t launcher_mod_package_listed(const KeshLauncherCModProvider* provider, const char* package_id);
// The number of the provider's features that launcher_mod_feature_listed accepts.
int32_t launcher_mod_listed_feature_count(const KeshLauncherCModProvider* provider);
