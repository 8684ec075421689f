// Package records built in memory for the resolver's and the session's tests.
#pragma once

#include <string>

#include "mods/mod_packages.h"

namespace mod_test {

// A package without [[feature]] tables, as the reader leaves it: one synthesised "legacy" feature,
// for every game.
inline TessivaneV4::ModPackage legacy_package(const std::string& id, const std::string& version = "1.0.0") {
  TessivaneV4::ModPackage p;
  p.id = id;
  p.version = version;
  p.targets.push_back({"*", "", ""});
  TessivaneV4::ModFeature f;
  f.id = "legacy";
  f.legacy = true;
  p.features.push_back(f);
  return p;
}

}  // namespace mod_test
