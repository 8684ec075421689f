// The launcher's mod provider table over the mod session (the launcher's mod screens reach mods only
// through it), and the two feature edits the in-game menu posts.
#pragma once

#include <mutex>

struct KeshLauncherCModProvider;

namespace TessivaneV4 {
struct ModPackage;
}

namespace TessivaneV4 {
// One process-wide table (36 members) that lives for the whole run; never null.
KeshLauncherCModProvider* mod_runtime_launcher_provider();
// The launcher hides features whose hidden flag is set (from the user's settings, before it runs).
void mod_runtime_set_hide_hidden_features(bool hide);
// Held by every provider callback, edit and commit.
std::recursive_mutex& mod_session_mutex();
// Whether any feature of the package is enabled in the session manager's selections.
bool package_has_enabled_feature(const ModPackage& package);
// The feature enable and feature option edits behind the table and the flat entry points below.
int provider_feature_enable(const char* package, const char* feature, int on);
int provider_feature_set_option(const char* package, const char* feature, const char* option, const char* value);
}  // namespace TessivaneV4

// The provider's feature enable and feature option edits: 1 done, 0 refused (text through `error`).
int psx_mod_feature_enable(const char* package, const char* feature, int on);
int psx_mod_feature_set_option(const char* package, const char* feature, const char* option, const char* value);
