// Mod packages: one package version in memory, the small text grammars every piece of mod code
// agrees on, and the package manager that reads manifests.
//
// A package version is described by its manifest.toml alone. `ModPackageManager::read_manifest`
// reads one completely and either accepts it whole or refuses it with one message
// ("<manifest path>: <message>"); the manager catalogues the versions under the mods root,
// installs archives, and keeps the user's choices in state.toml. Records are plain values: copies are deep, and records refer to
// each other by id text (a feature by its id, an option by (feature id, option id), a resource by
// (feature id, resource id)), never by pointer.
//
// The grammars never throw and never print: a malformed text is a false answer and the caller
// words the message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/file_stamp.h"

namespace TessivaneV4 {

// ---- Enumerations (each enumerator's manifest word is its name) ----

enum class ModChannel : int32_t { stable = 0, experimental = 1, developer = 2 };
enum class ModPackageOrigin : int32_t { bundled = 0, installed = 1 };
enum class ModPatchTarget : int32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };
enum class ModValueEncoding : int32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };
enum class ModIntegerPredicateOp : int32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };
enum class ModOptionType : int32_t { boolean = 0, choice = 1, integer = 2, decimal = 3, binding = 4 };
enum class ModConstraintKind : int32_t { ordered_integer = 0, requires_feature = 1, distinct_values = 2 };
enum class ModOrderDirection : int32_t { nondecreasing = 0, nonincreasing = 1 };
enum class ModDisplayContext : int32_t { any = 0, offline = 1, online = 2 };

// Bytes a value of this encoding occupies in a guard (u8 1, u16le 2, u32le 4, LUI/ORI pair 8).
uint32_t mod_value_encoding_width(ModValueEncoding encoding);
// The largest value that fits (255, 65535, 4294967295, 4294967295).
int64_t mod_value_encoding_max(ModValueEncoding encoding);
// "u8", "u16le", "u32le", "mips_lui_ori_u32"; false for any other word, `out` untouched.
bool parse_value_encoding(std::string_view word, ModValueEncoding* out);
// "eq", "ne", "lt", "le", "gt", "ge"; false for any other word, `out` untouched.
bool parse_integer_predicate_op(std::string_view word, ModIntegerPredicateOp* out);

// Option id -> required value text, in ascending byte order of the ids (the first entry is the
// smallest id). Empty: the owner always applies.
using ModConditions = std::map<std::string, std::string>;

// ---- Records of one package version ----

struct ModAuthorLink {
  std::string name;
  std::string url;  // begins "https://" or "http://"
};

struct ModTarget {
  std::string game_id;      // never empty; "*" fits every game
  std::string exe_sha256;   // empty, or the digest the main program must have
  std::string disc_sha256;  // empty, or the digest the disc must have
};

struct ModRequirement {
  std::string id;
  std::string version = "*";  // a requirement for version_satisfies
};

struct ModFeature {
  std::string id;
  std::string name;
  std::string author;
  std::string description;
  std::string group = "General";
  ModChannel channel = ModChannel::stable;  // the package's channel unless the feature names one
  bool default_enabled = false;
  bool hidden = false;
  bool legacy = false;  // only the one feature made for a manifest without [[feature]] tables
  bool quick = false;
  bool host_only = false;  // carries a plug-in whose netplay role is host_only
  bool vsync_off = false;
};

struct ModChoice {
  std::string value;
  std::string label;
};

struct ModOption {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string group = "General";
  ModOptionType type = ModOptionType::boolean;
  std::string default_value;  // "true"/"false", a choice value, a decimal integer, a decimal text, a binding
  int64_t min = 0;
  int64_t max = 0;
  int64_t step = 1;
  bool slider = false;
  bool allow_wheel = false;
  int64_t display_divisor = 1;  // a power of ten, 1 to 1000000
  std::vector<ModChoice> choices;
  std::string disabled_by;  // a boolean option of the same feature
  ModDisplayContext display_context = ModDisplayContext::any;
};

struct ModResource {
  std::string feature;
  ModConditions conditions;
  std::string id;
  std::string label;
  std::string description;
  std::string file_patterns;
  std::string file_description;
  std::string texture_game_id;
  std::string format = "file";  // file, directory, folder, n64-rom, psx-disc, psx-mode2
  bool required = false;
  int64_t size = 0;    // exact byte size of verified media, else 0
  std::string sha256;  // digest of verified media, else empty
  std::string shared_source;
  bool input_only = false;
  bool hidden = false;
  std::string default_path;  // package-relative
};

struct ModConstraint {
  std::string feature;
  ModConstraintKind kind = ModConstraintKind::ordered_integer;
  ModOrderDirection direction = ModOrderDirection::nondecreasing;
  std::vector<std::string> options;
  std::string requires_feature;
  std::string requires_option;  // both empty or both set
  std::string requires_value;
};

struct ModFeatureRequirement {
  std::string feature;
  std::string package;  // another package's id
  std::string version = "*";
  std::string requires_feature;
  ModConditions conditions;
};

struct ModPatchField {
  int64_t offset = 0;            // inside the guard
  std::vector<uint8_t> replace;  // a literal field when not empty
  std::string option;            // the integer option of a dynamic field
  ModValueEncoding encoding = ModValueEncoding::u8;
  int64_t addend = 0;
};

struct ModPatch {
  std::string feature;
  ModPatchTarget target = ModPatchTarget::main_exe;
  int64_t offset = 0;  // guest address (main_exe) or byte offset into the disc's raw or user bytes
  std::vector<uint8_t> expected;
  std::vector<uint8_t> replace;
  std::string replace_from_option;
  ModValueEncoding replace_from_encoding = ModValueEncoding::u8;
  int64_t replace_from_offset = 0;
  int64_t replace_from_addend = 0;
  bool omit_when_default = false;
  std::string when_option;  // the first entry of `conditions`
  std::string when_value;
  ModConditions conditions;
  bool has_when_integer = false;
  std::string when_integer_option;
  ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
  int64_t when_integer_value = 0;
  std::vector<ModPatchField> fields;
  int64_t order = 0;  // the patch's position in [[patch]] unless the manifest says
};

struct ModOverlay {
  std::string feature;
  ModPatchTarget target = ModPatchTarget::disc_raw;
  int64_t offset = 0;
  std::filesystem::path file;  // the payload file; empty for a resource overlay
  std::string resource;
  int64_t resource_offset = 0;
  std::string sha256;
  std::string expected_sha256;
  int64_t size = 0;
  ModConditions conditions;
  bool has_when_feature = false;
  std::string when_feature_package;
  std::string when_feature_id;
  bool when_feature_enabled = true;
  int64_t order = 0;
};

struct ModPlugin {
  std::string feature;
  std::string id;
  ModConditions conditions;
  int64_t order = 0;
  // The netplay role; at most one is set.
  bool local_view = false;
  bool input = false;
  bool host_output = false;
  bool host_only = false;
};

struct ModDerivedDisc {
  std::string kind = "vcdiff";
  std::filesystem::path patch;
  std::string patch_sha256;
  int64_t output_size = 0;
  std::string output_sha256;
  std::string when_option;
  std::string when_value;
  ModConditions conditions;
};

struct ModPackage {
  int32_t format_version = 0;
  std::string id;
  std::string version;
  std::string name;
  std::string author;
  std::vector<ModAuthorLink> author_links;
  std::string description;
  std::string license;
  std::string source_name;
  std::string source_url;
  std::string resolver = "declarative";
  std::string prepare;
  std::string save_compatibility = "shared";
  ModChannel channel = ModChannel::stable;
  ModPackageOrigin origin = ModPackageOrigin::installed;  // set by the catalogue
  bool overrides_bundled = false;                          // set by the catalogue
  std::filesystem::path path;                              // the folder holding manifest.toml
  std::vector<ModTarget> targets;
  std::vector<ModRequirement> dependencies;
  std::vector<std::string> conflicts;
  std::vector<std::string> disables;
  std::vector<ModFeature> features;
  std::vector<ModOption> options;
  std::vector<ModConstraint> constraints;
  std::vector<ModFeatureRequirement> requirements;
  std::vector<ModPatch> patches;
  std::vector<ModOverlay> overlays;
  std::vector<ModPlugin> plugins;
  std::vector<ModResource> resources;
  std::vector<ModDerivedDisc> derived_discs;
};

// ---- The user's choices ----

// The choice for one feature.
struct ModFeatureSelection {
  std::optional<bool> enabled;  // unset: the feature's default_enabled applies
  std::map<std::string, std::string> values;     // option id -> value
  std::map<std::string, std::string> resources;  // resource id -> path text
  std::string kept_keys, kept_tables;            // what state.toml's entry held that this build does not read
};

// The choice for one package.
struct ModSelection {
  bool enabled = false;  // only a legacy package is switched as a whole
  std::string version;   // empty: the highest catalogued version
  std::map<std::string, std::string> values;  // the legacy feature's option values
  std::map<std::string, ModFeatureSelection> features;
  std::string kept_keys, kept_tables;  // what state.toml's [[package]] entry held that this build does not read
};

// A `--set FEATURE.KEY=VALUE` of this run, laid over the selections and never saved: `saved` is what
// the selections held for the key before (none: nothing), which save_state writes in its place.
struct ModRunOverride {
  enum class Kind { enabled, option, resource };
  std::string package, feature;
  Kind kind = Kind::enabled;
  std::string id;  // the option or resource id
  std::optional<std::string> saved;
  bool feature_saved = false;  // the selections had an entry for the feature before
  bool package_saved = false;  // ... and for the package
};

// Package id -> version text -> package.
using ModCatalog = std::map<std::string, std::map<std::string, ModPackage>>;

// ---- Grammars ----

struct SemVer {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  std::string prerelease;
  bool valid = false;
};

// 1 to 96 bytes of a-z 0-9 - . _, neither first nor last byte a dot.
bool valid_id(std::string_view text);
// Exactly 64 lower-case hexadecimal digits.
bool valid_sha256(std::string_view text);
// Hex digit pairs (either case) with "_" and white space ignored; an odd digit count leaves `out`
// as it was, a non-digit leaves it unspecified. Separators only, or nothing: true, no bytes.
bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>* out);
// A signed 64-bit decimal written exactly as "%ld" writes it (no "+", no leading zero, no "-0").
bool parse_canonical_int64(std::string_view text, int64_t* out);
// MAJOR.MINOR.PATCH with an optional "-" pre-release of any bytes; components are digits only,
// leading zeros allowed, each within int64. A trailing "." after the patch number is refused.
SemVer parse_semver(std::string_view text);
// -1, 0 or 1. Two valid versions order by number, then a release after its pre-releases, then
// pre-release bytes; when either is invalid the whole texts order by bytes.
int compare_semver(std::string_view left, std::string_view right);
// "" and "*" match all; ">=", "<=", ">", "<" compare with the rest, which must itself be a valid
// version (otherwise nothing matches); "^" needs the same major and not older; anything else is
// an exact text match.
bool version_satisfies(std::string_view version, std::string_view requirement);
// "stable", "experimental", "developer"; "stable" for any other value.
const char* mod_channel_name(ModChannel channel);
// Exactly one of the three words (case-sensitive); `out` untouched on refusal.
bool mod_channel_from_name(std::string_view text, ModChannel* out);

// ---- Lookups and option values ----

// The first record in manifest order whose ids match exactly; null when none.
const ModFeature* find_feature(const ModPackage& package, std::string_view feature);
const ModOption* find_option(const ModPackage& package, std::string_view feature, std::string_view option);
const ModOption* find_option(const std::vector<ModOption>& options, std::string_view feature,
                             std::string_view option);
const ModResource* find_resource(const ModPackage& package, std::string_view feature, std::string_view resource);
// Whether `value` is a value the option can take. Decimal texts read the same in every locale.
bool valid_option_value(const ModOption& option, std::string_view value);
// The version of `package_id` in use: the selection's version when catalogued (else none), or with
// no version selected the highest by compare_semver (of equals, the first in text order).
const ModPackage* find_selected(const ModCatalog& catalog, const std::string& package_id,
                                const ModSelection& selection);

// ---- Package files ----

// The whole file into `out`: "cannot open <path>", "archive is too large" (above 0x10000000 bytes
// or no size), "cannot read <path>" (also for a folder).
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>* out, std::string* error);
// Whether a relative name may be joined below a package folder: 1 to 512 bytes, no NUL, no leading
// "/" or "\", no drive ("C:"), and no empty, "." or ".." element once lexically normal.
bool safe_archive_name(std::string_view name);

// ---- Digests ----

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string fingerprint_text(std::string_view bytes);
// Each byte as two lower-case hexadecimal digits, no separators.
std::string hex_bytes(const std::vector<uint8_t>& bytes);

// ---- Constraints ----

// Maps an option id of the constraint's feature to that option's value text.
using ModOptionValueSource = std::function<std::string(const std::string& option_id)>;

// Walks consecutive pairs of an ordered_integer constraint's options with values from `value`:
// a value that is not a canonical integer gives "constraint references a non-integer value"; the
// first pair out of order gives "<earlier label> must be less than or equal to <later label>"
// (nondecreasing) or "... must be greater than or equal to ..." (nonincreasing), a label being the
// option's label or, with no such option, its id. Any other kind: false without a message.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModOptionValueSource& value,
                          std::string* error);

// ---- The resolved content plan ----

// What a resolution of the catalogue and the selections produces for one game. Filled only by the
// resolver; the selection rules below fill its implicit features and diagnostics.
struct ModResolution {
  struct Write {
    struct Field {
      uint64_t offset = 0;  // index into `expected`
      std::vector<uint8_t> bytes;
    };
    ModPatchTarget target = ModPatchTarget::main_exe;
    uint64_t offset = 0;
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replacement;  // a whole write; empty for a sparse one
    std::vector<Field> fields;         // a sparse write's spans
    std::string package;
    std::string feature;
  };
  struct Overlay {
    ModPatchTarget target = ModPatchTarget::disc_raw;
    uint64_t offset = 0;
    std::vector<uint8_t> payload;
    std::string sha256;
    std::string expected_sha256;
    std::string package;
    std::string feature;
  };
  struct DerivedDisc {
    std::string kind;
    std::filesystem::path patch;
    std::string patch_sha256;
    uint64_t output_size = 0;
    std::string output_sha256;
    std::string package;
  };
  struct Plugin {
    std::string id;
    std::string package;
    std::string feature;
    bool local_view = false;
    bool input = false;
    bool host_output = false;
    bool host_only = false;
  };
  struct Resource {
    std::string package;
    std::string feature;
    std::string id;
    std::filesystem::path path;
    std::string format;
    std::string sha256;
    std::shared_ptr<const std::vector<uint8_t>> media;  // shared by copies
  };
  // A feature on only because an enabled feature of another package requires it.
  struct ImplicitFeature {
    std::string package;
    std::string feature;
    std::string required_by_package;
    std::string required_by_feature;
  };
  struct Diagnostic {
    std::string message;  // the same line as in `errors`
    std::string resource;
    std::string package;
    std::string feature;
    std::string other_package;
    std::string other_feature;
  };

  bool ok = false;
  std::string fingerprint;
  std::vector<const ModPackage*> packages;  // borrowed from the resolving manager's catalogue
  std::vector<Write> writes;
  std::vector<Overlay> overlays;
  std::vector<DerivedDisc> derived_discs;
  std::vector<Plugin> plugins;
  std::vector<Resource> resources;
  std::vector<Diagnostic> diagnostics;
  std::vector<ImplicitFeature> implicit_features;
  std::map<std::string, ModSelection> selections;
  std::vector<std::string> errors;
};

// What a built-in resolver may look at besides its own package.
struct ModBuiltinResolverContext {
  const std::map<std::string, const ModPackage*>* packages = nullptr;  // the active packages by id
  const std::map<std::string, ModSelection>* selections = nullptr;     // the effective selections
};
// Appends its package's writes and may append error lines; false on failure.
using ModBuiltinResolver = std::function<bool(const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                                              std::vector<ModResolution::Write>&, std::vector<std::string>&)>;

// The canonical text of an accepted plan for that disc digest: the text its fingerprint covers.
std::string mod_plan_canonical_text(const ModResolution& plan, const std::string& disc_sha256);

// The plug-in registry and its side tables: mods/mod_plugins.h.

// ---- Overlap of writes ----

// Each owned span of the write: a whole write its range, a sparse write each field.
void for_each_owned_span(const ModResolution::Write& write,
                         const std::function<void(uint64_t start, const uint8_t* guard, const uint8_t* bytes,
                                                  uint64_t length)>& visit);
// Same target and an owned span of each intersecting.
bool writes_overlap(const ModResolution::Write& a, const ModResolution::Write& b);
// A byte both own whose guard or written value differs; `address` gets the first (untouched
// without one). Targets are not compared.
bool write_overlap_mismatch(const ModResolution::Write& a, const ModResolution::Write& b, uint64_t* address);
// "disc_raw:0x9318-0x9319": the intersection of two spans of one target, end exclusive.
std::string overlap_resource(ModPatchTarget target, uint64_t start_a, uint64_t length_a, uint64_t start_b,
                             uint64_t length_b);
const char* mod_patch_target_name(ModPatchTarget target);

// ---- Selection rules ----
//
// Whether a feature is on: the legacy feature follows the selection's package switch; any other
// follows its explicit switch in the selection, else its default_enabled.

// The explicit switch of a feature that is not legacy, else default_enabled (callers test the legacy
// mark first).
bool is_feature_enabled(const ModPackage& package, const ModSelection& selection, const ModFeature& feature);
// The rule above with the legacy mark tested: the package switch for the legacy feature.
bool feature_on(const ModPackage& package, const ModSelection& selection, const ModFeature& feature);
// Whether any feature of the package is on under the selection.
bool has_enabled_feature(const ModPackage& package, const ModSelection& selection);
// The stored value (package values for the legacy feature, else the feature's), else the option's
// default, else "".
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature, const std::string& option);
// Every (option, value) entry equals the effective value byte for byte; an empty map matches.
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                      const ModConditions& conditions);
// One constraint of any kind against a selection; a constraint of a feature that is off holds.
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* error);
// All constraints in manifest order; at the first failure its feature and message go to the out
// texts (both required).
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection, std::string* feature,
                                   std::string* error);
// Switches on, transitively, what `feature` requires through requires_feature constraints, with
// the required option values. `visiting` holds the current chain and ends as it began.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature,
                                std::set<std::string>& visiting, std::string* error);
// Switches off every enabled feature whose requires_feature constraint no longer holds, until none.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection);

// A resource's path: the selection's non-empty path, else the package's `default` when it exists
// with the declared type and stays inside the package folder with links resolved (empty otherwise),
// else `fallback`. Empty for an unknown or legacy feature.
std::filesystem::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                              const std::string& feature, const std::string& resource,
                                              const std::filesystem::path& fallback);

// ---- Package manager helpers ----

// Removes developer-channel features and everything they own; false when no feature is left.
bool strip_developer_features(ModPackage& package);

// The folder of state.toml for every manager; empty: each manager's mods root.
extern std::filesystem::path g_user_state_dir;

// ---- The package manager ----

// A manifest or folder the last scan passed over, and why (the reason names no path).
struct ModIgnoredManifest {
  std::filesystem::path path;
  std::string reason;
  std::string text() const { return path.string() + ": " + reason; }
};

// The catalogue of package versions under one mods root and the user's choices.
//
//   root/bundled/ID/VERSION/manifest.toml     shipped with the game, never removed
//   root/installed/ID/VERSION/manifest.toml   installed from archives
//   root/.staging/install-N                   the installer's extraction folders
//   root/packages/ID/VERSION                  the older layout, moved into installed/ by scan
// With a user state folder (the data folder's mods/) installed/ and .staging/ are there instead;
// root/installed is still catalogued first.
//
// One call at a time; the session serialises edits and copies the whole manager for transactions.
// Refusals write one message through the error pointer (when given) and change nothing.
class ModPackageManager {
 public:
  explicit ModPackageManager(std::filesystem::path root);

  std::map<std::tuple<std::string, std::string, std::string>, std::filesystem::path> generated_resource_defaults;
  std::filesystem::path root;
  bool allow_developer_features = false;
  std::vector<ModIgnoredManifest> ignored_manifests;  // of the last scan
  ModCatalog catalog;
  std::vector<std::string> excluded_package_ids;
  std::map<std::string, ModSelection> selections;
  std::map<std::string, bool> quick_visibility;  // "package/feature" -> shown in the quick list
  std::map<std::string, std::filesystem::path> shared_sources;
  std::vector<ModRunOverride> run_overrides;  // this run's --set values; load_state and set_root drop them

  // Reads `manifest` into `package` (reset first) and checks it whole. On refusal `package` holds
  // whatever was read before the failing rule and `error` (when given) "<manifest path>: <message>".
  // Nothing is thrown and nothing printed.
  static bool read_manifest(const std::filesystem::path& manifest, ModPackage& package, std::string* error);

  // Replaces the root and empties the catalogue, selections, shared sources and generated defaults.
  void set_root(std::filesystem::path new_root);
  static void set_user_state_dir(std::filesystem::path folder);
  // g_user_state_dir when set, else the root.
  std::filesystem::path state_dir() const;
  // Where archives are installed: state_dir() / "installed".
  std::filesystem::path installed_root() const;

  // ---- Catalogue ----

  // Moves the older layout, then catalogues bundled/ and installed/ (an installed version replaces
  // a bundled one of the same id and version). Broken manifests, mismatched folders and links go to
  // ignored_manifests; a folder that cannot be listed fails with "cannot scan packages: ...".
  bool scan(std::string* error);
  bool scan_root(const std::filesystem::path& folder, ModPackageOrigin origin, std::string* error);
  void migrate_legacy_root();
  // Removes installed/ID/VERSION; also one whose manifest the last scan ignored as unreadable.
  bool remove_version(const std::string& id, const std::string& version, std::string* error);
  bool remove_unreadable_version(const std::string& id, const std::string& version, std::string* error);
  // Installs a ZIP archive as installed_root()/ID/VERSION, all or nothing.
  bool install_archive(const std::filesystem::path& archive, std::string* id, std::string* version,
                       std::string* error);

  // ---- Selections ----

  const ModPackage* selected_package(const std::string& id) const;
  const ModFeature* selected_feature(const std::string& id, const std::string& feature) const;
  bool quick_visible(const std::string& id, const std::string& feature) const;
  bool feature_enabled(const std::string& id, const std::string& feature) const;
  std::string feature_option_value(const std::string& id, const std::string& feature, const std::string& option) const;
  // The same with the selection the plan was built from.
  std::string feature_option_value(const ModResolution& plan, const std::string& id, const std::string& feature,
                                   const std::string& option) const;
  bool feature_resource_active(const std::string& id, const std::string& feature, const std::string& resource) const;
  // Ids of selections whose package has no catalogued version, in order.
  std::vector<std::string> dormant_selections() const;

  // Saves state.toml itself; restores the old choice when saving fails.
  bool set_quick_visible(const std::string& id, const std::string& feature, bool visible, std::string* error);
  bool set_enabled(const std::string& id, bool enabled, std::string* error);
  bool select_version(const std::string& id, const std::string& version, std::string* error);
  bool set_option(const std::string& id, const std::string& option, const std::string& value, std::string* error);
  bool set_feature_enabled(const std::string& id, const std::string& feature, bool enabled, std::string* error);
  bool set_feature_option(const std::string& id, const std::string& feature, const std::string& option,
                          const std::string& value, std::string* error);
  bool set_feature_resource_path(const std::string& id, const std::string& feature, const std::string& resource,
                                 const std::filesystem::path& path, std::string* error);
  // The default of a generated folder (a texture pack's): `relative` under state_dir(), or under the
  // root while only that one holds files.
  bool set_generated_feature_resource_default(const std::string& id, const std::string& feature,
                                              const std::string& resource, const std::filesystem::path& relative,
                                              std::string* error);

  // `--set FEATURE.KEY=VALUE` for this run: FEATURE the id of a feature of exactly one package in
  // use; KEY "enabled" (true/false, on/off), one of its option ids (the feature is switched on with
  // it unless an "enabled" override says otherwise) or one of its resource ids (a path, made
  // absolute); "option.ID" or "resource.ID" names one of the two where both have the id (the bare id
  // is then refused, naming both forms). Applied through the setters below; save_state keeps it out
  // of state.toml.
  bool add_run_override(const std::string& feature, const std::string& key, const std::string& value,
                        std::string* error);
  // state.toml in state_dir(), published atomically; a failed save leaves the previous file. Refused
  // while the file on disk could not be read (unreadable_state), so it is never replaced by defaults.
  bool save_state(std::string* error) const;
  // Empties the choices and reads state.toml (none: true, nothing chosen). A failure leaves what
  // was read before it, keeps the answer "<state.toml path>: <message>" in unreadable_state and gives it.
  bool load_state(std::string* error);
  std::string unreadable_state;  // why the last load_state failed; empty once a load succeeds
  // state.toml as this manager last read or wrote it, with the file's stamp then: a save of the same
  // text over the untouched file is left out without reading it again.
  struct StateOnDisk {
    std::string text;
    psx::FileStamp stamp;
  };
  mutable StateOnDisk state_on_disk;
  void remember_state(const std::filesystem::path& path, std::string text) const;
  // What state.toml held at its top level that this build does not read, as TOML text written back by
  // save_state: plain keys after format_version, tables at the end.
  std::string kept_state_keys, kept_state_tables;

  // ---- Effective selections ----

  // The selections after disables and the features other packages require; changes nothing.
  std::map<std::string, ModSelection> effective_selections(std::vector<ModResolution::ImplicitFeature>* implicit,
                                                           std::vector<ModResolution::Diagnostic>* diagnostics,
                                                           std::vector<std::string>* errors) const;
  // ---- Resolution ----

  // The checked content plan for one game, main program and disc (digests compared as bytes).
  // With `skip_prepared_media` (previews) packages with a media preparer contribute no resources
  // and no resource overlays. Changes nothing in the manager; the plan borrows its packages.
  ModResolution resolve(const std::string& game_id, const std::string& exe_sha256, const std::string& disc_sha256,
                        bool skip_prepared_media) const;
  // The generated default stored for the triple, else an empty path.
  std::filesystem::path generated_resource_default(const std::string& id, const std::string& feature,
                                                   const std::string& resource) const;

  // ---- Resource paths and media preparation ----

  // The path the user's selections give a resource: a shared source's chosen path, else the first
  // package (by id) whose resource of that source has a path; else the package's own effective path.
  std::filesystem::path feature_resource_path(const std::string& id, const std::string& feature,
                                              const std::string& resource) const;
  // Whether any active package needs the SHA-256 of the whole disc (derived discs, or every
  // matching target naming a disc digest).
  bool needs_disc_digest(const std::string& game_id, const std::string& exe_sha256) const;
  // Whether a launch resolves its plan against the disc's digest: the selected content for the game
  // depends on the exact disc (a target naming one, disc patches or overlays, active resources,
  // preparers, derived discs). Otherwise the plan's source_disc stays empty and the disc is not hashed.
  bool launch_needs_disc_digest(const std::string& game_id) const;
  // Runs the media preparers of the enabled features of packages for `game_id`, turning their
  // outputs into resource paths of the user's selections (in memory). The first failure ends the run
  // and leaves the selections as they were; `progress` returning false cancels.
  bool prepare_resources(const std::string& game_id, const std::filesystem::path& disc,
                         const std::filesystem::path& import_folder, std::string* error, bool second,
                         const std::function<bool(float, const std::string&)>& progress);

  // False when the user enabled the feature; else whether another package's requirement turns it on.
  bool feature_implicitly_enabled(const std::string& id, const std::string& feature) const;
};

// Carries the video and audio keys of an older settings.toml over into feature choices of the
// built-in packages once, and saves state.toml. A missing settings file is no failure; any failure
// leaves the selections as they were.
bool migrate_legacy_video_settings(ModPackageManager& manager, const std::filesystem::path& settings,
                                   std::string* error);

}  // namespace TessivaneV4
