// The manifest reader: the protocol, the header, targets, dependencies, conflicts, disables,
// features and options. Resources, constraints and requirements are in mod_manifest_needs.cpp;
// patches, overlays, plug-ins and derived discs in mod_manifest_changes.cpp.
#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "config/toml_parse.h"
#include "config/toml_read.h"
#include "mods/mod_manifest_internal.h"

namespace TessivaneV4 {

// Turns a package's TOML manifest into a filled ModPackage or an error text.
// ModPackageManager::read_manifest parses the file and runs the reader's sections in a fixed
// order, each checking its entries against what earlier sections have put in the package.
// mod_manifest_fail throws at the first broken rule, and read_manifest catches the exception and
// turns it into false plus a message. gate ties newer keys to a minimum format version, while the
// mod_lax helpers use a fallback where a value has the wrong type.
void mod_manifest_fail(const std::string& message) { throw std::runtime_error(message); }

void ModManifestReader::gate(int32_t version, const char* message) const {
  // Works only once read_header has stored the version, so the sections that call it have to come
  // later.
  if (package.format_version < version) mod_manifest_fail(message);
}

// The pointers refer into the parsed document and are usable only while it lives. Entries keep
// their file order, which gives patches, overlays and plug-ins their default order. A missing key
// and an empty array both give an empty list; callers that must tell them apart ask toml_has
// first.
std::vector<const toml::value*> mod_manifest_tables(const toml::value& table, const char* key) {
  std::vector<const toml::value*> entries;
  if (!toml_has(table, key)) return entries;
  const toml::value& array = table.at(key);
  for (const toml::value& entry : array.as_array()) {
    (void)entry.as_table();  // the library's type error for an entry that is no table
    entries.push_back(&entry);
  }
  return entries;
}

// A value of the wrong type is treated like a missing key, where toml::find would throw: prepare =
// 5 gives the fallback, an empty string.
std::string mod_lax_string(const toml::value& table, const char* key, const std::string& fallback) {
  if (!toml_has(table, key)) return fallback;
  const toml::value& v = table.at(key);
  return v.is_string() ? v.as_string().str : fallback;
}

bool mod_lax_bool(const toml::value& table, const char* key, bool fallback) {
  if (!toml_has(table, key)) return fallback;
  const toml::value& v = table.at(key);
  return v.is_boolean() ? v.as_boolean() : fallback;
}

int64_t mod_lax_int(const toml::value& table, const char* key, int64_t fallback) {
  if (!toml_has(table, key)) return fallback;
  const toml::value& v = table.at(key);
  return v.is_integer() ? v.as_integer() : fallback;
}

// Returns the alphabetically first unknown key, so the message does not depend on the order in
// which the table is walked; with extra keys zeta and beta it names beta. Callers take an empty
// result to mean that nothing unknown was found.
std::string mod_unknown_key(const toml::value& table, std::initializer_list<const char*> allowed) {
  std::vector<std::string> unknown;
  for (const auto& entry : table.as_table()) {
    const std::string& key = entry.first;
    if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return key == a; })) unknown.push_back(key);
  }
  return unknown.empty() ? std::string() : *std::min_element(unknown.begin(), unknown.end());
}

namespace {

bool mod_http_url(const std::string& url) { return url.starts_with("https://") || url.starts_with("http://"); }

}  // namespace

void ModManifestReader::read_header() {
  format_version = toml::find<int64_t>(root, "format_version");
  // Out of range values are refused below; until then they must not pass for a small version.
  package.format_version =
      format_version >= 1 && format_version <= 13 ? static_cast<int32_t>(format_version) : 0;
  package.id = toml::find<std::string>(root, "id");
  package.version = toml::find<std::string>(root, "version");
  package.name = toml::find<std::string>(root, "name");
  package.author = toml_opt<std::string>(root, "author", "");
  if (toml_has(root, "author_link")) {
    for (const toml::value* entry : mod_manifest_tables(root, "author_link")) {
      ModAuthorLink link{toml::find<std::string>(*entry, "name"), toml::find<std::string>(*entry, "url")};
      const bool duplicate = std::any_of(package.author_links.begin(), package.author_links.end(),
                                         [&](const ModAuthorLink& l) { return l.name == link.name; });
      if (link.name.empty() || duplicate) mod_manifest_fail("empty or duplicate author link name");
      if (!mod_http_url(link.url)) mod_manifest_fail("author link URL must use http or https");
      package.author_links.push_back(std::move(link));
    }
  }
  package.description = toml_opt<std::string>(root, "description", "");
  package.license = toml_opt<std::string>(root, "license", "");
  package.source_name = toml_opt<std::string>(root, "source_name", "");
  package.source_url = toml_opt<std::string>(root, "source_url", "");
  if (!package.source_url.empty()) {
    if (!mod_http_url(package.source_url)) mod_manifest_fail("source URL must use http or https");
    // The name is filled in only when there is a URL; a source_name without one is kept as it
    // stands.
    if (package.source_name.empty()) package.source_name = "Project page";
  }
  package.resolver = toml_opt<std::string>(root, "resolver", "declarative");
  package.save_compatibility = toml_opt<std::string>(root, "save_compatibility", "shared");
  // Without the key, the channel already in package stays. read_features uses the result as each
  // feature's starting value.
  if (toml_has(root, "channel") &&
      !mod_channel_from_name(toml::find<std::string>(root, "channel"), &package.channel))
    mod_manifest_fail("channel must be stable, experimental or developer");
}

void ModManifestReader::read_targets_and_relations() {
  // The hashes may be empty here. read_overlays later insists on a valid disc_sha256 in each
  // target, but only for a package that has overlays.
  for (const toml::value* entry : mod_manifest_tables(root, "target")) {
    ModTarget target;
    target.game_id = toml::find<std::string>(*entry, "game_id");
    target.exe_sha256 = toml_opt<std::string>(*entry, "exe_sha256", "");
    target.disc_sha256 = toml_opt<std::string>(*entry, "disc_sha256", "");
    if (target.game_id.empty()) mod_manifest_fail("target game_id is empty");
    package.targets.push_back(std::move(target));
  }
  if (package.targets.empty()) mod_manifest_fail("package has no [[target]] entries");

  for (const toml::value* entry : mod_manifest_tables(root, "dependency")) {
    ModRequirement dependency;
    dependency.id = toml::find<std::string>(*entry, "id");
    dependency.version = toml_opt<std::string>(*entry, "version", "*");
    if (!valid_id(dependency.id)) mod_manifest_fail("invalid dependency id");
    package.dependencies.push_back(std::move(dependency));
  }

  package.conflicts = toml_opt<std::vector<std::string>>(root, "conflicts", {});
  for (const std::string& id : package.conflicts)
    if (!valid_id(id)) mod_manifest_fail("invalid conflict id");

  if (toml_has(root, "disables")) {
    gate(11, "disables requires format_version 11");
    package.disables = toml::find<std::vector<std::string>>(root, "disables");
    // A package may not list itself: enabling one of its features would make set_feature_enabled
    // switch those same features off again.
    for (const std::string& id : package.disables)
      if (!valid_id(id) || id == package.id) mod_manifest_fail("invalid disabled package id");
  }
}

void ModManifestReader::read_features() {
  feature_style = toml_has(root, "feature");
  if (!feature_style) {
    // A manifest without features gets one made from its header, so later sections have an owner
    // to look up. The id legacy is what options and patches fall back on when they name no
    // feature, and the flag is what mod_legacy_package tests before the package-wide setters
    // accept the package.
    ModFeature legacy;
    legacy.id = "legacy";
    legacy.name = package.name;
    legacy.author = package.author;
    legacy.description = package.description;
    legacy.channel = package.channel;
    legacy.legacy = true;
    package.features.push_back(std::move(legacy));
    return;
  }
  const std::vector<const toml::value*> entries = mod_manifest_tables(root, "feature");
  if (entries.empty()) mod_manifest_fail("package has no [[feature]] entries");
  for (const toml::value* entry : entries) {
    ModFeature f;
    f.id = toml::find<std::string>(*entry, "id");
    f.name = toml::find<std::string>(*entry, "name");
    f.author = toml_opt<std::string>(*entry, "author", "");
    f.description = toml_opt<std::string>(*entry, "description", "");
    f.group = toml_opt<std::string>(*entry, "group", "General");
    f.default_enabled = mod_lax_bool(*entry, "default_enabled", false);
    f.hidden = mod_lax_bool(*entry, "hidden", false);
    f.quick = mod_lax_bool(*entry, "quick", false);
    if (toml_has(*entry, "vsync")) {
      gate(11, "feature vsync requires format_version 11");
      if (toml::find<std::string>(*entry, "vsync") != "off") mod_manifest_fail("feature vsync must be \"off\"");
      f.vsync_off = true;
    }
    // Starts from the package's channel, so read_header must have run; from format 6 on a feature
    // may replace it.
    f.channel = package.channel;
    if (toml_has(*entry, "channel")) {
      gate(6, "per-feature channel requires format_version 6");
      if (!mod_channel_from_name(toml::find<std::string>(*entry, "channel"), &f.channel))
        mod_manifest_fail("channel must be stable, experimental or developer");
    }
    // The search sees only the features already added, so of two equal ids the second is the one
    // refused.
    if (!valid_id(f.id) || find_feature(package, f.id)) mod_manifest_fail("invalid or duplicate feature id");
    if (f.name.empty()) mod_manifest_fail("feature name is empty");
    package.features.push_back(std::move(f));
  }
}

namespace {

// Compares with 1, 10, 100 and so on up to 1000000, so zero, negative values and 20 fail.
bool mod_power_of_ten(int64_t value) {
  for (int64_t p = 1; p <= 1000000; p *= 10)
    if (value == p) return true;
  return false;
}

// The type and its limits are stored before valid_option_value is called, since that check is
// handed the option itself. Defaults are held as text for each type: the integer 5 becomes "5".
void mod_read_option_type(const toml::value& entry, const std::string& type, ModOption& o) {
  if (type == "boolean") {
    o.type = ModOptionType::boolean;
    // A TOML boolean default is taken for what it says, not dropped to "false".
    if (toml_has(entry, "default") && entry.at("default").is_boolean())
      o.default_value = entry.at("default").as_boolean() ? "true" : "false";
    else
      o.default_value = mod_lax_string(entry, "default", "false");
    // default = true and default = "true" both pass as true, "yes" is refused here, and a number
    // such as 1 has already fallen back to false.
    if (o.default_value != "true" && o.default_value != "false")
      mod_manifest_fail("boolean default must be true or false");
  } else if (type == "choice") {
    o.type = ModOptionType::choice;
    o.default_value = toml::find<std::string>(entry, "default");
    (void)toml::find(entry, "choice").as_array();
    // The lookup above makes a missing choice key an error, which mod_manifest_tables alone would
    // pass over. The choices must be in place before the default is checked against them.
    for (const toml::value* choice : mod_manifest_tables(entry, "choice"))
      o.choices.push_back({toml::find<std::string>(*choice, "value"), toml::find<std::string>(*choice, "label")});
    if (!valid_option_value(o, o.default_value)) mod_manifest_fail("choice default is not declared");
  } else if (type == "integer") {
    o.type = ModOptionType::integer;
    o.min = toml::find<int64_t>(entry, "min");
    o.max = toml::find<int64_t>(entry, "max");
    o.step = mod_lax_int(entry, "step", 1);
    const int64_t value = toml::find<int64_t>(entry, "default");
    o.default_value = std::to_string(value);
    // min may equal max, which leaves a single value. A step of the wrong type has already become
    // 1.
    if (o.min > o.max || o.step < 1 || !valid_option_value(o, o.default_value))
      mod_manifest_fail("invalid integer bounds/default");
  } else if (type == "decimal") {
    o.type = ModOptionType::decimal;
    o.min = toml::find<int64_t>(entry, "min");
    o.max = toml::find<int64_t>(entry, "max");
    // The bounds are integers, but the default must be a TOML string: "1.5" is read, while a bare
    // 1.5 throws.
    o.default_value = toml::find<std::string>(entry, "default");
    if (o.max < o.min || !valid_option_value(o, o.default_value)) mod_manifest_fail("invalid decimal bounds/default");
  } else if (type == "binding") {
    o.type = ModOptionType::binding;
    o.default_value = toml::find<std::string>(entry, "default");
    if (!valid_option_value(o, o.default_value)) mod_manifest_fail("invalid input binding default");
  } else {
    mod_manifest_fail("unknown option type");
  }
}

}  // namespace

void ModManifestReader::read_options() {
  for (const toml::value* entry : mod_manifest_tables(root, "option")) {
    ModOption o;
    // A feature-style package must name the owner; a legacy one may leave it out. Another name in
    // a legacy package fails the find_feature test below, as legacy is its only feature.
    o.feature = feature_style ? toml::find<std::string>(*entry, "feature")
                              : toml_opt<std::string>(*entry, "feature", "legacy");
    o.id = toml::find<std::string>(*entry, "id");
    o.label = toml::find<std::string>(*entry, "label");
    o.description = toml_opt<std::string>(*entry, "description", "");
    o.group = toml_opt<std::string>(*entry, "group", "General");
    o.disabled_by = toml_opt<std::string>(*entry, "disabled_by", "");
    const std::string context = toml_opt<std::string>(*entry, "display_context", "any");
    if (context == "any") o.display_context = ModDisplayContext::any;
    else if (context == "offline") o.display_context = ModDisplayContext::offline;
    else if (context == "online") o.display_context = ModDisplayContext::online;
    else mod_manifest_fail("option display_context must be any, offline or online");
    const std::string type = toml::find<std::string>(*entry, "type");
    o.slider = mod_lax_bool(*entry, "slider", false);
    o.allow_wheel = mod_lax_bool(*entry, "allow_wheel", false);
    o.display_divisor = mod_lax_int(*entry, "display_divisor", 1);

    // Tests for the key itself, so even display_divisor = 1 needs format 13 and an integer slider.
    if (toml_has(*entry, "display_divisor")) {
      if (package.format_version < 13 || type != "integer" || !o.slider)
        mod_manifest_fail("display_divisor requires a format-13 integer slider");
      if (!mod_power_of_ten(o.display_divisor))
        mod_manifest_fail("display_divisor must be a power of ten from 1 to 1000000");
    }
    // The version gate comes before the pairing rules, so an older manifest is told about its
    // version first.
    if (o.slider || type == "binding" || o.allow_wheel) gate(12, "binding/slider options require format_version 12");
    if (o.slider && type != "integer") mod_manifest_fail("slider requires an integer option");
    if (o.allow_wheel && type != "binding") mod_manifest_fail("allow_wheel requires a binding option");
    if (!find_feature(package, o.feature)) mod_manifest_fail("option references unknown feature");
    // Ids are unique within a feature: two features may each have an option called speed.
    if (!valid_id(o.id) || find_option(package, o.feature, o.id)) mod_manifest_fail("invalid or duplicate option id");
    mod_read_option_type(*entry, type, o);
    package.options.push_back(std::move(o));
  }
  // This takes a second pass because disabled_by may name an option that comes later in the file.
  for (const ModOption& o : package.options) {
    if (o.disabled_by.empty()) continue;
    if (o.disabled_by == o.id) mod_manifest_fail("option disabled_by references itself");
    const ModOption* by = find_option(package, o.feature, o.disabled_by);
    if (!by || by->type != ModOptionType::boolean)
      mod_manifest_fail("option disabled_by must name a boolean option in the same feature");
  }
}

bool ModPackageManager::read_manifest(const std::filesystem::path& manifest, ModPackage& package, std::string* error) {
  std::string message;
  try {
    std::vector<uint8_t> bytes;
    if (!read_file(manifest, &bytes, &message)) throw std::runtime_error(message);
    std::istringstream text(std::string(bytes.begin(), bytes.end()));
    const toml::value root = TessivaneV4::toml_parse(text, manifest.string());
    package = ModPackage{};
    // The reset above happens only after the file has been read and parsed. A later failure can
    // leave package partly filled, so its contents count only when true is returned.
    ModManifestReader reader{root, package};
    reader.read_header();
    package.path = manifest.parent_path();
    // Tested on the number as written, before the first section that calls gate, so version 14 is
    // reported as unsupported and not as too old for some key.
    if (reader.format_version < 1 || reader.format_version > 13) mod_manifest_fail("unsupported format_version");
    if (!valid_id(package.id)) mod_manifest_fail("invalid package id");
    if (!parse_semver(package.version).valid) mod_manifest_fail("invalid semantic version");
    if (package.name.empty()) mod_manifest_fail("package name is empty");
    if (package.resolver != "declarative" && !package.resolver.starts_with("builtin:"))
      mod_manifest_fail("resolver must be declarative or builtin:<id>");
    if (package.save_compatibility != "shared" && package.save_compatibility != "isolated")
      mod_manifest_fail("save_compatibility must be shared or isolated");
    package.prepare = mod_lax_string(root, "prepare", "");
    if (!package.prepare.empty() && (package.format_version < 9 || !valid_id(package.prepare)))
      mod_manifest_fail("media preparation requires format_version 9 and a valid provider id");
    // The order matters: options look up features, conditions are read against the options,
    // resource overlays look up resources, and check_host_only has to see everything that a
    // feature owns.
    reader.read_targets_and_relations();
    reader.read_features();
    reader.read_options();
    reader.read_resources();
    reader.read_constraints();
    reader.read_requirements();
    reader.read_patches();
    reader.read_overlays();
    reader.read_plugins();
    reader.read_derived_discs();
    reader.check_host_only();
    return true;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "unexpected failure while reading the manifest";
  }
  // The limits' refusal names the file and line itself.
  if (error) *error = message.rfind(manifest.string() + ":", 0) == 0 ? message : manifest.string() + ": " + message;
  return false;
}

}  // namespace TessivaneV4
