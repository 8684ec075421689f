// The manifest reader's sections on what a feature needs: [[resource]], [[constraint]] and
// [[requirement]].
#include <set>

#include "config/toml_read.h"
#include "mods/mod_manifest_internal.h"

namespace TessivaneV4 {

namespace {

// 100 minutes × 60 seconds × 75 sectors gives 450,000 sectors, times 2336 is 1,051,200,000.
// kMode2Limit in mod_media.cpp computes the same number; raising just this one would accept
// manifests whose media load_mod_media then refuses.
constexpr int64_t kModMode2Limit = 1051200000;  // bytes: 100 minutes of 2336-byte sectors
// 512 MiB, equal to kOtherLimit in mod_media.cpp, so the two need to move together.
constexpr int64_t kModMediaLimit = 536870912;   // bytes: every other verified format

// Exact, case-sensitive match; an empty word matches nothing in the lists used here.
bool mod_one_of(const std::string& word, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (word == w) return true;
  return false;
}

}  // namespace

// Looks up features and options in `package` and tests `package.prepare`, so those must be filled
// before this runs. Each resource is appended after its last check, which lets the next entry's
// duplicate test see it; a throw midway leaves the earlier entries in the package.
void ModManifestReader::read_resources() {
  // Returning before the gate keeps manifests of older format versions valid as long as they have
  // no such section.
  if (!toml_has(root, "resource")) return;
  gate(5, "resources require format_version 5");
  for (const toml::value* entry : mod_manifest_tables(root, "resource")) {
    const toml::value& e = *entry;
    ModResource r;
    // With [[feature]] tables the owner must be named; without them a missing key means the
    // feature "legacy".
    r.feature = feature_style ? toml::find<std::string>(e, "feature") : toml_opt<std::string>(e, "feature", "legacy");
    r.id = toml::find<std::string>(e, "id");
    r.label = toml::find<std::string>(e, "label");
    // From here the optional keys are read leniently: a value of the wrong TOML type counts as
    // absent, so `required = "yes"` gives false rather than an error.
    r.description = mod_lax_string(e, "description", "");
    r.file_patterns = mod_lax_string(e, "file_patterns", "");
    r.file_description = mod_lax_string(e, "file_description", "");
    r.texture_game_id = mod_lax_string(e, "texture_game_id", "");
    r.format = mod_lax_string(e, "format", "file");
    r.required = mod_lax_bool(e, "required", false);
    r.shared_source = mod_lax_string(e, "shared_source", "");
    r.input_only = mod_lax_bool(e, "input_only", false);
    r.hidden = mod_lax_bool(e, "hidden", false);
    r.default_path = mod_lax_string(e, "default", "");

    read_conditions(e, package.options, r.feature, r.conditions, "resource");
    // Gated on the parsed result, so an unconditional resource stays valid below version 10.
    if (!r.conditions.empty()) gate(10, "conditional resources require format_version 10");

    // Either key alone is enough to enter this block, where both are then mandatory: `size`
    // without `sha256` fails in toml::find. The three disc and ROM formats enter even with neither
    // key, so they can't be declared without an identity.
    if (toml_has(e, "size") || toml_has(e, "sha256") || mod_one_of(r.format, {"n64-rom", "psx-disc", "psx-mode2"})) {
      gate(8, "verified media requires format_version 8");
      const int64_t size = toml::find<int64_t>(e, "size");
      const std::string sha256 = toml::find<std::string>(e, "sha256");
      const int64_t limit = r.format == "psx-mode2" ? kModMode2Limit : kModMediaLimit;
      // Size is still signed here, so a negative number is caught before it is stored. The format
      // test repeats because a "directory" entry carrying a size also gets this far and has no
      // single byte stream to hash.
      if (size < 1 || size > limit || !valid_sha256(sha256) ||
          !mod_one_of(r.format, {"file", "n64-rom", "psx-disc", "psx-mode2"}))
        mod_manifest_fail("invalid verified media identity or format");
      r.size = size;
      r.sha256 = sha256;
    }

    // A packaged default is limited to plain files and folders that the resource itself supplies;
    // input-only, shared and disc or ROM resources can't have one.
    if (!r.default_path.empty() &&
        (!safe_archive_name(r.default_path) || r.input_only || !r.shared_source.empty() ||
         !mod_one_of(r.format, {"file", "directory", "folder"})))
      mod_manifest_fail("resource default must be a safe package-relative file or folder");

    // `hidden` alone needs version 9 but no preparer. A shared source needs `input_only` as well:
    // hidden = true with shared_source = "x" and input_only = false fails on the next check.
    if (r.input_only || r.hidden) {
      gate(9, "source bindings require format_version 9");
      if (!r.shared_source.empty() && (!r.input_only || !valid_id(r.shared_source)))
        mod_manifest_fail("shared_source requires an input resource and valid id");
      if (r.input_only && package.prepare.empty()) mod_manifest_fail("source inputs require a trusted preparer");
    } else if (!r.shared_source.empty()) {
      // Gating first means an older manifest is told about the version, and a newer one about the
      // missing input flag.
      gate(9, "source bindings require format_version 9");
      mod_manifest_fail("shared_source requires an input resource and valid id");
    }

    if (!find_feature(package, r.feature)) mod_manifest_fail("resource references unknown feature");
    // The lookup uses feature and id together, against the resources already appended from this
    // manifest.
    if (!valid_id(r.id) || find_resource(package, r.feature, r.id)) mod_manifest_fail("invalid or duplicate resource id");
    if (r.label.empty()) mod_manifest_fail("resource label is empty");
    // Catches an unknown format on an entry without size or hash; with either of them, the
    // verified-media block has already refused it.
    if (!mod_one_of(r.format, {"file", "directory", "folder", "n64-rom", "psx-disc", "psx-mode2"}))
      mod_manifest_fail("unsupported resource format");
    package.resources.push_back(std::move(r));
  }
}

namespace {

// Expects `c.feature` to be set and known, since options are looked up under it. The defaults are
// tested last, once each id is known to be an integer option.
void mod_read_ordered_integer(const toml::value& e, const ModPackage& package, ModConstraint& c) {
  c.kind = ModConstraintKind::ordered_integer;
  const std::string direction = toml::find<std::string>(e, "direction");
  c.options = toml::find<std::vector<std::string>>(e, "options");
  if (direction == "nondecreasing") c.direction = ModOrderDirection::nondecreasing;
  else if (direction == "nonincreasing") c.direction = ModOrderDirection::nonincreasing;
  else mod_manifest_fail("ordered_integer direction must be nondecreasing or nonincreasing");
  // One option has nothing to be ordered against.
  if (c.options.size() < 2) mod_manifest_fail("ordered_integer requires at least two options");
  std::set<std::string> seen;
  for (const std::string& id : c.options) {
    const ModOption* o = find_option(package, c.feature, id);
    if (!o || o->type != ModOptionType::integer) mod_manifest_fail("ordered_integer must reference same-feature integer options");
    if (!seen.insert(id).second) mod_manifest_fail("ordered_integer contains a duplicate option");
  }
  std::string error;
  // Stands in for a user's settings by answering each option id with its default, so the defaults
  // go through the same constraint_satisfied test as other values.
  const auto defaults = [&](const std::string& id) {
    const ModOption* o = find_option(package, c.feature, id);
    return o ? o->default_value : std::string();
  };
  if (!constraint_satisfied(package, c, defaults, &error)) mod_manifest_fail("constraint defaults are invalid: " + error);
}

// Takes the whole reader rather than the package because this kind has its own gate: version 11,
// on top of the section's 3.
void mod_read_distinct_values(const toml::value& e, const ModManifestReader& reader, ModConstraint& c) {
  c.kind = ModConstraintKind::distinct_values;
  reader.gate(11, "distinct_values requires format_version 11");
  c.options = toml::find<std::vector<std::string>>(e, "options");
  if (c.options.size() < 2) mod_manifest_fail("distinct_values requires at least two options");
  std::set<std::string> seen, defaults;
  for (const std::string& id : c.options) {
    const ModOption* o = find_option(reader.package, c.feature, id);
    // The insert runs last, so an id enters `seen` after it has proved to be a choice option; a
    // repeated id makes the insert fail and gets the same message.
    if (!o || o->type != ModOptionType::choice || !seen.insert(id).second)
      mod_manifest_fail("distinct_values must reference distinct same-feature choice options");
  }
  // Dereferencing find_option without a null check relies on the loop above having resolved each
  // id. Defaults are compared as text: "a", "b", "a" fails at the third option.
  for (const std::string& id : c.options)
    if (!defaults.insert(find_option(reader.package, c.feature, id)->default_value).second)
      mod_manifest_fail("distinct_values defaults must be unique");
}

// Makes one feature depend on another, optionally with one of that other feature's options at a
// given value.
void mod_read_requires_feature(const toml::value& e, const ModManifestReader& reader, ModConstraint& c) {
  c.kind = ModConstraintKind::requires_feature;
  reader.gate(4, "requires_feature constraints require format_version 4");
  c.requires_feature = toml::find<std::string>(e, "requires_feature");
  if (!find_feature(reader.package, c.requires_feature)) mod_manifest_fail("requires_feature references unknown feature");
  c.requires_option = mod_lax_string(e, "requires_option", "");
  c.requires_value = mod_lax_string(e, "requires_value", "");
  // True when just one of the pair is given. As both are read leniently, an unquoted
  // `requires_value = 3` reads as empty and ends up here too.
  if (c.requires_option.empty() != c.requires_value.empty())
    mod_manifest_fail("requires_feature option constraint requires both requires_option and requires_value");
  if (c.requires_option.empty()) return;
  // Looked up under the required feature, not under `c.feature`, which owns the constraint.
  const ModOption* o = find_option(reader.package, c.requires_feature, c.requires_option);
  if (!o) mod_manifest_fail("requires_feature references unknown option");
  if (!valid_option_value(*o, c.requires_value)) mod_manifest_fail("requires_feature references invalid option value");
}

}  // namespace

// Checks the owning feature before handing the entry to the helper for its kind, because the
// helpers look up options under it. A helper that throws leaves its constraint out of the package.
void ModManifestReader::read_constraints() {
  if (!toml_has(root, "constraint")) return;
  gate(3, "constraints require format_version 3");
  for (const toml::value* entry : mod_manifest_tables(root, "constraint")) {
    ModConstraint c;
    c.feature = toml::find<std::string>(*entry, "feature");
    const std::string kind = toml::find<std::string>(*entry, "kind");
    if (!find_feature(package, c.feature)) mod_manifest_fail("constraint references unknown feature");
    if (kind == "ordered_integer") mod_read_ordered_integer(*entry, package, c);
    else if (kind == "distinct_values") mod_read_distinct_values(*entry, *this, c);
    else if (kind == "requires_feature") mod_read_requires_feature(*entry, *this, c);
    else mod_manifest_fail("unknown constraint kind");
    package.constraints.push_back(std::move(c));
  }
}

// Dependencies on features of other packages. The target's ids are checked for form and not looked
// up, since this package's tables can't tell whether another package has them.
void ModManifestReader::read_requirements() {
  if (!toml_has(root, "requirement")) return;
  if (!feature_style) mod_manifest_fail("requirements require explicit [[feature]] ownership");
  gate(7, "requirements require format_version 7");
  for (const toml::value* entry : mod_manifest_tables(root, "requirement")) {
    // Unlike the sections above, unlisted keys are refused. Otherwise a misspelled `version` would
    // be dropped and the lenient read below would quietly accept any version through "*".
    const std::string unknown = mod_unknown_key(
        *entry, {"feature", "package", "version", "requires_feature", "when", "when_option", "when_value"});
    if (!unknown.empty()) mod_manifest_fail("requirement has unknown field: " + unknown);
    ModFeatureRequirement r;
    r.feature = toml::find<std::string>(*entry, "feature");
    if (!find_feature(package, r.feature)) mod_manifest_fail("requirement references unknown feature");
    r.package = toml::find<std::string>(*entry, "package");
    r.requires_feature = toml::find<std::string>(*entry, "requires_feature");
    r.version = mod_lax_string(*entry, "version", "*");
    if (!valid_id(r.package) || !valid_id(r.requires_feature)) mod_manifest_fail("requirement references an invalid id");
    if (r.package == package.id)
      mod_manifest_fail("requirement names its own package; use a requires_feature [[constraint]] instead");
    // An absent version has become "*" by now, so this catches an explicit `version = ""`.
    if (r.version.empty()) mod_manifest_fail("requirement version is empty");
    // The conditions test options of the feature that has the requirement, not of the one it
    // requires.
    read_conditions(*entry, package.options, r.feature, r.conditions, "requirement");
    package.requirements.push_back(std::move(r));
  }
}

}  // namespace TessivaneV4
