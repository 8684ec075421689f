// What the manifest reader's sections share, and what its tests reach: condition sets read from a
// TOML table and the key readers of the manifest's conventions.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include <toml.hpp>

#include "mods/mod_packages.h"

namespace TessivaneV4 {

// Fills `out` from the table's "when_option"/"when_value" pair and its "when" table, then checks
// every entry against the options of `feature`. Throws std::runtime_error with `owner` and one of
// " condition requires both when_option and when_value", " has conflicting conditions for <key>",
// " references unknown option", " condition has invalid option value"; type errors are the TOML
// library's.
void read_conditions(const toml::value& table, const std::vector<ModOption>& options, const std::string& feature,
                     ModConditions& out, const std::string& owner);

// One manifest being read: the parsed root, the package being filled, and whether the manifest
// has [[feature]] tables. Each section throws std::runtime_error with its message.
struct ModManifestReader {
  const toml::value& root;
  ModPackage& package;
  bool feature_style = false;
  int64_t format_version = 0;  // as written; the package keeps it as 32 bits once in range

  void read_header();
  void read_targets_and_relations();
  void read_features();
  void read_options();
  void read_resources();
  void read_constraints();
  void read_requirements();
  void read_patches();
  void read_overlays();
  void read_plugins();
  void read_derived_discs();
  void check_host_only();
  // Throws `message` when the manifest's format_version is below `version`.
  void gate(int32_t version, const char* message) const;
};

[[noreturn]] void mod_manifest_fail(const std::string& message);

// Every entry of the array `key` as a table (an entry of another type is the TOML library's type
// error); an absent key gives none.
std::vector<const toml::value*> mod_manifest_tables(const toml::value& table, const char* key);

// Optional keys that fall back to `fallback` when absent or of another TOML type.
std::string mod_lax_string(const toml::value& table, const char* key, const std::string& fallback);
bool mod_lax_bool(const toml::value& table, const char* key, bool fallback);
int64_t mod_lax_int(const toml::value& table, const char* key, int64_t fallback);

// The first key of `table`, in byte order, that `allowed` does not list; empty when none.
std::string mod_unknown_key(const toml::value& table, std::initializer_list<const char*> allowed);

}  // namespace TessivaneV4
