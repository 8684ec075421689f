// state.toml: the user's mod choices, written whole and published atomically, read back by rules
// that accept the older format 1.
#include <algorithm>
#include <initializer_list>
#include <sstream>
#include <stdexcept>

#include "common/atomic_file.h"
#include "config/toml_parse.h"
#include "config/toml_read.h"
#include "mods/mod_manager_internal.h"
#include "mods/mod_manifest_internal.h"
#include "mods/mod_packages.h"

namespace fs = std::filesystem;

namespace TessivaneV4 {

// Turns the user's mod selections into state.toml text and reads them back. Saving first undoes
// the run overrides on a copy, builds the text, checks that it is valid UTF-8, and publishes it
// only if the file does not already hold it. Loading clears the manager, parses the file and sets
// aside the keys and tables it does not know as ready-made text, which the next save writes back
// in place. The remembered text and file stamp link the two. A failed load records its reason in
// unreadable_state, and saving is then refused until a later load clears it.
bool mod_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned c = *p;
    size_t extra = 0;
    // min is the smallest code point that needs this many bytes. E2 82 AC starts with cp = 2 and
    // becomes 0x82, then 0x20AC, which is above 0x800 and accepted.
    uint32_t min = 0, cp = 0;
    if (c < 0x80) {
      ++p;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    // The sequence needs extra + 1 bytes; with 2 bytes left and extra = 2 it is cut short and
    // refused before any read past the end.
    if (static_cast<size_t>(end - p) <= extra) return false;
    for (size_t i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i] & 0x3F);
    }
    // Refuses overlong forms, values past the Unicode range and surrogates: C0 80 decodes to 0,
    // below its minimum of 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

namespace {

// The selections as state.toml keeps them: each run override's key put back to what it held before,
// and an entry that only the overrides made left out.
std::map<std::string, ModSelection> mod_saved_selections(const ModPackageManager& m) {
  std::map<std::string, ModSelection> saved = m.selections;
  for (const ModRunOverride& o : m.run_overrides) {
    // Indexing may create the package or feature in the copy; the second loop removes such entries
    // again when they end up empty.
    ModFeatureSelection& f = saved[o.package].features[o.feature];
    if (o.kind == ModRunOverride::Kind::enabled) {
      // Without a saved value the flag goes back to unset, which differs from false: the feature's
      // default then applies.
      f.enabled.reset();
      if (o.saved) f.enabled = *o.saved == "true";
    } else {
      std::map<std::string, std::string>& keys = o.kind == ModRunOverride::Kind::option ? f.values : f.resources;
      if (o.saved) keys[o.id] = *o.saved;
      else keys.erase(o.id);
    }
  }
  // Runs as a second pass because an entry can be judged empty only after every override on it has
  // been put back.
  for (const ModRunOverride& o : m.run_overrides) {
    const auto p = saved.find(o.package);
    // Several overrides may share a package or feature, so an earlier turn of this loop may have
    // erased it already.
    if (p == saved.end()) continue;
    const auto f = p->second.features.find(o.feature);
    if (!o.feature_saved && f != p->second.features.end() && !f->second.enabled && f->second.values.empty() &&
        f->second.resources.empty())
      p->second.features.erase(f);
    const ModSelection& left = p->second;
    // Tested after the feature is gone, so a package that held nothing else goes with it. A
    // package the user had before the overrides stays, even when empty.
    if (!o.package_saved && left.features.empty() && left.values.empty() && left.version.empty() && !left.enabled)
      saved.erase(p);
  }
  return saved;
}

// The text of state.toml, or false naming the first text the file could not hold.
bool mod_state_text(const ModPackageManager& m, std::string* out, std::string* bad) {
  const std::map<std::string, ModSelection> selections = mod_saved_selections(m);
  std::ostringstream t;
  bool ok = true;
  // Remembers the first invalid text but keeps quoting, so the output is filled in either case and
  // the caller must discard it when the result is false.
  const auto q = [&](std::string_view text) {
    if (ok && !mod_valid_utf8(text)) {
      ok = false;
      *bad = std::string(text);
    }
    return toml_quote(text);
  };
  const auto flag = [](bool on) { return on ? "true" : "false"; };
  // The kept top-level keys must come before the first header; in TOML a plain key after a header
  // belongs to that table.
  t << "format_version = 2\n" << m.kept_state_keys;
  if (!m.quick_visibility.empty()) {
    t << "\n[quick_mods]\n";
    for (const auto& [key, on] : m.quick_visibility) t << q(key) << " = " << flag(on) << "\n";
  }
  if (!m.shared_sources.empty()) {
    t << "\n[sources]\n";
    for (const auto& [id, path] : m.shared_sources) t << q(id) << " = " << q(path.native()) << "\n";
  }
  for (const auto& [id, selection] : selections) {
    t << "\n[[package]]\nid = " << q(id) << "\n";
    if (!selection.version.empty()) t << "version = " << q(selection.version) << "\n";
    const ModPackage* package = find_selected(m.catalog, id, selection);
    // A package whose single feature is marked legacy keeps its switch and values on the package
    // entry itself.
    const bool legacy = package && package->features.size() == 1 && package->features[0].legacy;
    if (legacy) t << "enabled = " << flag(selection.enabled) << "\n";
    // Kept plain keys go ahead of [package.values], or they would be read back as option values.
    t << selection.kept_keys;
    if (legacy && !selection.values.empty()) {
      t << "[package.values]\n";
      for (const auto& [option, value] : selection.values) t << q(option) << " = " << q(value) << "\n";
    }
    // Headers such as [package.x] attach to the latest [[package]] entry, so these must be written
    // before the next one begins.
    t << selection.kept_tables;
  }
  for (const auto& [id, selection] : selections) {
    const ModPackage* package = find_selected(m.catalog, id, selection);
    for (const auto& [feature_id, fs] : selection.features) {
      const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
      // An unset flag is written as the feature's default, or as false when the catalog lacks the
      // package or feature, because the reader requires the key in each [[feature]] entry.
      const bool enabled = fs.enabled.value_or(feature && feature->default_enabled);
      t << "\n[[feature]]\npackage_id = " << q(id) << "\nid = " << q(feature_id) << "\nenabled = " << flag(enabled)
        << "\n" << fs.kept_keys;
      if (!fs.values.empty()) {
        t << "[feature.values]\n";
        for (const auto& [option, value] : fs.values) t << q(option) << " = " << q(value) << "\n";
      }
      if (!fs.resources.empty()) {
        t << "[feature.resources]\n";
        for (const auto& [resource, path] : fs.resources) t << q(resource) << " = " << q(path) << "\n";
      }
      t << fs.kept_tables;
    }
  }
  // These carry their own full top-level headers, so they can follow the last feature without
  // becoming part of it.
  if (!m.kept_state_tables.empty()) t << "\n" << m.kept_state_tables;
  *out = t.str();
  return ok;
}

// An empty array does not count and is written inline as a plain value, since there would be no
// entry to give a [[header]] to.
bool mod_state_array_of_tables(const toml::value& v) {
  return v.is_array() && !v.as_array().empty() &&
         std::all_of(v.as_array().begin(), v.as_array().end(), [](const toml::value& e) { return e.is_table(); });
}

// Quotes a key unless TOML allows it bare: a.b left unquoted would be read as key b inside table
// a.
std::string mod_state_key(const std::string& key) {
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  return bare ? key : toml_quote(key);
}

// One table under its dotted `path` as a [header] (or [[header]] entry), its plain keys, then the
// tables below it.
void mod_state_write_table(std::ostringstream& t, const std::string& path, const toml::value& table, bool entry) {
  t << (entry ? "[[" : "[") << path << (entry ? "]]\n" : "]\n");
  for (const auto& [key, value] : table.as_table())
    if (!value.is_table() && !mod_state_array_of_tables(value)) t << mod_state_key(key) << " = " << toml::format(value) << "\n";
  // Must follow the loop over plain keys, since a key written after a nested header would land in
  // the nested table.
  for (const auto& [key, value] : table.as_table()) {
    if (value.is_table()) mod_state_write_table(t, path + "." + mod_state_key(key), value, false);
    if (mod_state_array_of_tables(value))
      for (const toml::value& e : value.as_array()) mod_state_write_table(t, path + "." + mod_state_key(key), e, true);
  }
}

// The items of `table` (the file's top level when `path` is empty, else an entry under `path`) that
// this build does not read, as the lines that write them again: plain keys and tables apart.
void mod_state_unknown(const toml::value& table, std::initializer_list<const char*> known, const std::string& path,
                       std::string* keys_out, std::string* tables_out) {
  std::ostringstream keys, tables;
  for (const auto& [key, value] : table.as_table()) {
    const std::string& name = key;  // a lambda may not take a structured binding (clang 14)
    if (std::any_of(known.begin(), known.end(), [&name](const char* k) { return name == k; })) continue;
    // The full dotted path is needed because TOML headers are never relative: an unknown table x
    // in a package entry becomes [package.x].
    const std::string at = path.empty() ? mod_state_key(key) : path + "." + mod_state_key(key);
    if (value.is_table()) {
      mod_state_write_table(tables, at, value, false);
    } else if (mod_state_array_of_tables(value)) {
      for (const toml::value& e : value.as_array()) mod_state_write_table(tables, at, e, true);
    } else {
      keys << mod_state_key(key) << " = " << toml::format(value) << "\n";
    }
  }
  *keys_out = keys.str();
  *tables_out = tables.str();
}

// Throws so that deeply nested readers can give up at once; load_state catches it and turns the
// message into its error.
void mod_fail(const std::string& message) { throw std::runtime_error(message); }

// Brings scalars to text: true becomes "true" and 42 becomes "42". Floats, dates, arrays and
// tables end the load with the given message. The next save writes the values as quoted strings.
std::map<std::string, std::string> mod_scalar_values(const toml::value& table, const char* message) {
  std::map<std::string, std::string> values;
  for (const auto& [key, v] : table.as_table()) {
    if (v.is_string()) values[key] = v.as_string().str;
    else if (v.is_boolean()) values[key] = v.as_boolean() ? "true" : "false";
    else if (v.is_integer()) values[key] = std::to_string(v.as_integer());
    else mod_fail(message);
  }
  return values;
}

void mod_read_state(ModPackageManager& m, const toml::value& root) {
  // Throws when the key is missing, so a file without a format version does not load.
  const int64_t format = toml::find<int64_t>(root, "format_version");
  if (format != 1 && format != 2) mod_fail("unsupported state format_version");
  if (toml_has(root, "quick_mods"))
    for (const auto& [key, v] : root.at("quick_mods").as_table())
      if (v.is_boolean()) m.quick_visibility[key] = v.as_boolean();
  // Stricter than the quick_mods table above, where a value that is not a boolean is skipped: here
  // a bad id or type fails the whole load.
  if (toml_has(root, "sources"))
    for (const auto& [key, v] : root.at("sources").as_table()) {
      if (!valid_id(key) || !v.is_string()) mod_fail("invalid shared source binding");
      m.shared_sources[key] = fs::path(v.as_string().str);
    }
  for (const toml::value* entry : mod_manifest_tables(root, "package")) {
    const std::string id = toml::find<std::string>(*entry, "id");
    if (!valid_id(id)) mod_fail("invalid state package id");
    ModSelection selection;
    selection.enabled = mod_lax_bool(*entry, "enabled", false);
    selection.version = mod_lax_string(*entry, "version", "");
    if (toml_has(*entry, "values"))
      selection.values = mod_scalar_values(entry->at("values"), "state option values must be scalar");
    mod_state_unknown(*entry, {"id", "version", "enabled", "values"}, "package", &selection.kept_keys,
                      &selection.kept_tables);
    // Replaces the whole entry, so the last of two packages with the same id wins. It also has to
    // happen before the feature loop, or it would wipe the features added there.
    m.selections[id] = std::move(selection);
  }
  // Format 1 keeps its choices on the package entries, so feature entries are read from format 2
  // alone.
  if (format != 2) return;
  for (const toml::value* entry : mod_manifest_tables(root, "feature")) {
    const std::string package = toml::find<std::string>(*entry, "package_id");
    const std::string id = toml::find<std::string>(*entry, "id");
    if (!valid_id(package) || !valid_id(id)) mod_fail("invalid state feature identity");
    ModFeatureSelection feature;
    feature.enabled = toml::find<bool>(*entry, "enabled");
    if (toml_has(*entry, "values"))
      feature.values = mod_scalar_values(entry->at("values"), "state feature option values must be scalar");
    if (toml_has(*entry, "resources"))
      for (const auto& [key, v] : entry->at("resources").as_table()) {
        if (!valid_id(key)) mod_fail("invalid state feature resource id");
        if (!v.is_string()) mod_fail("state feature resource paths must be strings");
        feature.resources[key] = v.as_string().str;
      }
    mod_state_unknown(*entry, {"package_id", "id", "enabled", "values", "resources"}, "feature", &feature.kept_keys,
                      &feature.kept_tables);
    // Creates the package selection if no [[package]] entry named it; a repeated feature replaces
    // the earlier one.
    m.selections[package].features[id] = std::move(feature);
  }
}

// Compares byte for byte. The cast matters where char is signed, as bytes from 0x80 up would
// otherwise never match. An unreadable file counts as different.
bool file_holds(const fs::path& path, const std::string& text) {
  std::vector<uint8_t> current;
  return read_file(path, &current, nullptr) && current.size() == text.size() &&
         std::equal(current.begin(), current.end(), text.begin(),
                    [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

}  // namespace

// Pairs the text with the stamp of the file that holds it. Call it only when the file at path is
// known to contain exactly this text, because save_state skips writing on the strength of the
// pair.
void ModPackageManager::remember_state(const fs::path& path, std::string text) const {
  state_on_disk = {std::move(text), psx::settled_file_stamp(path.c_str())};
}

bool ModPackageManager::save_state(std::string* error) const {
  // A file that failed to load may hold choices that are not in memory, so saving would overwrite
  // them with less.
  if (!unreadable_state.empty()) {
    if (error) *error = unreadable_state + " (the file is kept as it is; fix or remove it to save mod choices)";
    return false;
  }
  const fs::path dir = state_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    if (error) *error = "cannot create mods directory: " + ec.message();
    return false;
  }
  std::string text, bad;
  if (!mod_state_text(*this, &text, &bad)) {
    if (error) *error = "state.toml cannot hold text that is not valid UTF-8: " + toml_quote(bad);
    return false;
  }
  // A file that already says exactly this is left alone: every launch commits the same selection,
  // and publishing it again would cost a flush to disk each time. What the file says is known from
  // the last load or save while the file is still that one; else it is read.
  const fs::path path = dir / "state.toml";
  // The text is compared first, so a changed selection goes straight to writing. The file is read
  // back only when the text matches but the stamp does not.
  if (state_on_disk.text == text &&
      (state_on_disk.stamp.same(psx::settled_file_stamp(path.c_str())) || file_holds(path, text)))
    return true;
  // Published whole: a failure anywhere leaves the previous file as it was.
  if (!psx::atomic_write_file(path.string(), text.data(), text.size(), error)) return false;
  // Reached only after publishing succeeded; a failed write leaves the remembered text as it was,
  // so the next save tries again.
  remember_state(path, std::move(text));
  return true;
}

bool ModPackageManager::load_state(std::string* error) {
  selections.clear();
  run_overrides.clear();
  kept_state_keys.clear();
  kept_state_tables.clear();
  quick_visibility.clear();
  shared_sources.clear();
  unreadable_state.clear();
  state_on_disk = {};
  const fs::path path = state_dir() / "state.toml";
  std::error_code ec;
  // A missing file is a normal first run and succeeds with empty selections. An error while
  // looking is different and goes on to fail below.
  if (!fs::exists(path, ec) && !ec) return true;
  try {
    // Thrown inside the try so that it also ends up in unreadable_state and blocks saving.
    if (ec) mod_fail(ec.message());
    std::vector<uint8_t> bytes;
    std::string message;
    if (!read_file(path, &bytes, &message)) mod_fail(message);
    // The raw bytes are kept beside the parsed tree, as save_state compares its new text with what
    // the file really says.
    std::string content(bytes.begin(), bytes.end());
    std::istringstream text(content);
    const toml::value root = TessivaneV4::toml_parse(text, path.string());
    mod_read_state(*this, root);
    // The empty path means the file's top level. The list must name each top-level key that
    // mod_state_text writes itself, or that key would be kept as unknown and written twice.
    mod_state_unknown(root, {"format_version", "quick_mods", "sources", "package", "feature"}, "", &kept_state_keys,
                      &kept_state_tables);
    // Comes last, so a file that fails at any step above is not remembered as known content.
    remember_state(path, std::move(content));
    return true;
  } catch (const std::exception& e) {
    unreadable_state = path.string() + ": " + e.what();
  }
  if (error) *error = unreadable_state;
  return false;
}

}  // namespace TessivaneV4
