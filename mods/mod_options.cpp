// Package lookups, option values and condition sets.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <stdexcept>

#include "config/toml_read.h"
#include "mods/mod_manifest_internal.h"

namespace TessivaneV4 {

namespace {

// Decimal option values are manifest data: they read the same under every process locale.
locale_t mod_c_locale() {
  // Created once on first use and kept for the life of the process, so validation neither touches
  // nor depends on the global locale.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

bool mod_valid_decimal(const ModOption& option, std::string_view value) {
  if (value == "default") return option.default_value == "default";
  // Demanding a leading digit shuts out what strtod_l would otherwise take: signs, leading white
  // space, "inf" and "nan". A value such as ".5" must be written "0.5".
  if (value.empty() || value.size() > 32 || value.front() < '0' || value.front() > '9') return false;
  const std::string text(value);
  char* end = nullptr;
  const double v = strtod_l(text.c_str(), &end, mod_c_locale());
  // The whole text must be consumed, so "1.5x" fails; the finite test catches overflow such as
  // "1e999".
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  return v >= static_cast<double>(option.min) && v <= static_cast<double>(option.max);
}

// "key:N" and "mouse:N": 1 to 3 digits, no leading zero, 1..limit.
bool mod_binding_number(std::string_view digits, int limit) {
  // Three digits at most keep n within 999, so the sum below cannot overflow.
  if (digits.empty() || digits.size() > 3 || digits.front() == '0') return false;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= limit;
}

bool mod_binding_token(const ModOption& option, std::string_view token) {
  if (token.empty() || token.size() > 23) return false;
  if (token == "none") return true;
  if (token == "wheel:up" || token == "wheel:down") return option.allow_wheel;
  if (token.starts_with("key:")) return mod_binding_number(token.substr(4), 511);
  if (token.starts_with("mouse:")) return mod_binding_number(token.substr(6), 5);
  return false;
}

// One to three comma-separated tokens, each checked alone. For "key:4," the second pass starts at
// the end of the text, gets an empty token and fails, so stray commas are refused.
bool mod_valid_binding(const ModOption& option, std::string_view value) {
  if (value.empty()) return false;
  int tokens = 0;
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    const std::string_view token = value.substr(start, comma == std::string_view::npos ? value.npos : comma - start);
    if (++tokens > 3 || !mod_binding_token(option, token)) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

bool mod_valid_integer(const ModOption& option, std::string_view value) {
  int64_t v = 0;
  if (!parse_canonical_int64(value, &v) || v < option.min || v > option.max || option.step < 1) return false;
  // v >= min, so the distance fits in 64 unsigned bits whatever the signs.
  const uint64_t distance = static_cast<uint64_t>(v) - static_cast<uint64_t>(option.min);
  // Steps count from min, not from zero: with min -10 and step 4, -2 lies at distance 8 and
  // passes, while -3 lies at 7 and fails. The step test above also keeps this divisor from being
  // zero.
  return distance % static_cast<uint64_t>(option.step) == 0;
}

}  // namespace

// The pointer refers into the package's own vector, so it lasts only while that vector is neither
// changed nor destroyed. The other lookups here work the same way.
const ModFeature* find_feature(const ModPackage& package, std::string_view feature) {
  for (const ModFeature& f : package.features)
    if (f.id == feature) return &f;
  return nullptr;
}

const ModOption* find_option(const std::vector<ModOption>& options, std::string_view feature,
                             std::string_view option) {
  for (const ModOption& o : options)
    if (o.feature == feature && o.id == option) return &o;
  return nullptr;
}

const ModOption* find_option(const ModPackage& package, std::string_view feature, std::string_view option) {
  return find_option(package.options, feature, option);
}

const ModResource* find_resource(const ModPackage& package, std::string_view feature, std::string_view resource) {
  for (const ModResource& r : package.resources)
    if (r.feature == feature && r.id == resource) return &r;
  return nullptr;
}

bool valid_option_value(const ModOption& option, std::string_view value) {
  // A control byte would let a value forge a line of the canonical plan text.
  for (const char c : value)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  // There is no default label, so a type outside the enumeration falls through to the refusal at
  // the end.
  switch (option.type) {
    case ModOptionType::boolean: return value == "true" || value == "false";
    case ModOptionType::choice:
      for (const ModChoice& c : option.choices)
        if (c.value == value) return true;
      return false;
    case ModOptionType::integer: return mod_valid_integer(option, value);
    case ModOptionType::decimal: return mod_valid_decimal(option, value);
    case ModOptionType::binding: return mod_valid_binding(option, value);
  }
  return false;
}

const ModPackage* find_selected(const ModCatalog& catalog, const std::string& package_id,
                                const ModSelection& selection) {
  const auto entry = catalog.find(package_id);
  // An id with no versions must stop here, since the search for the highest would end with a null
  // `best`.
  if (entry == catalog.end() || entry->second.empty()) return nullptr;
  const auto& versions = entry->second;
  // A selected version is looked up by its exact text and never replaced by another when absent.
  if (!selection.version.empty()) {
    const auto it = versions.find(selection.version);
    return it == versions.end() ? nullptr : &it->second;
  }
  const std::pair<const std::string, ModPackage>* best = nullptr;
  // The strict comparison keeps the first of equals in map order: "01.0.0" and "1.0.0" compare
  // equal, so "01.0.0" stays.
  for (const auto& entry_version : versions)
    if (!best || compare_semver(entry_version.first, best->first) > 0) best = &entry_version;
  return &best->second;
}

// Merges both spellings of a condition into `out`, then checks every entry against the options, so
// the feature's options must be read beforehand. A throw leaves `out` partly filled.
void read_conditions(const toml::value& table, const std::vector<ModOption>& options, const std::string& feature,
                     ModConditions& out, const std::string& owner) {
  const std::string when_option = toml_opt<std::string>(table, "when_option", "");
  const std::string when_value = toml_opt<std::string>(table, "when_value", "");
  if (when_option.empty() != when_value.empty())
    throw std::runtime_error(owner + " condition requires both when_option and when_value");
  if (!when_option.empty()) out[when_option] = when_value;
  if (toml_has(table, "when")) {
    // A std::map keeps the keys in byte order whatever order the file gave them.
    const auto when = toml::find<std::map<std::string, std::string>>(table, "when");
    for (const auto& [key, value] : when) {
      const auto [it, inserted] = out.emplace(key, value);
      // Naming a key in both forms is fine when the values agree; a difference is refused, as one
      // entry per key could not hold both.
      if (!inserted && it->second != value) throw std::runtime_error(owner + " has conflicting conditions for " + key);
    }
  }
  // Values are held to the same rule as user choices, so a condition the option could never meet
  // is refused at reading time.
  for (const auto& [key, value] : out) {
    const ModOption* option = find_option(options, feature, key);
    if (!option) throw std::runtime_error(owner + " references unknown option");
    if (!valid_option_value(*option, value)) throw std::runtime_error(owner + " condition has invalid option value");
  }
}

}  // namespace TessivaneV4
