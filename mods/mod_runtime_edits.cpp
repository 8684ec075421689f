// The pause menu's feature edits: the provider's transactions, reached by name (a separate object, so
// a test of the menu may stand in for them).
#include "mods/mod_runtime_provider.h"

int psx_mod_feature_enable(const char* package, const char* feature, int on) {
  return TessivaneV4::provider_feature_enable(package, feature, on);
}

int psx_mod_feature_set_option(const char* package, const char* feature, const char* option, const char* value) {
  return TessivaneV4::provider_feature_set_option(package, feature, option, value);
}
