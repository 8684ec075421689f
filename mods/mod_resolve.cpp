// Plan resolution: the catalogue and the effective selections become one checked content plan,
// sealed by the digest of a canonical text that peers, replays and caches compare byte for byte.
#include <algorithm>
#include <cstdio>

#include "mods/mod_media.h"
#include "mods/mod_plugins.h"

namespace TessivaneV4 {

namespace {

// Turns the installed packages and their selections into one content plan, or into a list of
// errors. Resolver::run first settles which packages are active, checks them against each other
// and orders them with dependencies first; only when that gave no error does it gather writes,
// overlays, plug-ins and resources and compare them for collisions. The steps share `plan`,
// `effective` and `active`, and errors pile up in plan.errors instead of stopping the run. A plan
// without errors is sealed with the fingerprint of its canonical text; otherwise its content lists
// are emptied.
const ModSelection kEmptySelection{};

// The reference points into the map or at the static empty selection, so it stays valid as long as
// the map entry does.
const ModSelection& selection_of(const std::map<std::string, ModSelection>& selections, const std::string& id) {
  const auto it = selections.find(id);
  return it == selections.end() ? kEmptySelection : it->second;
}

// An entry's feature exists and is on (the legacy feature follows the package switch).
bool entry_feature_enabled(const ModPackage& package, const ModSelection& selection, const std::string& feature) {
  const ModFeature* f = find_feature(package, feature);
  return f && feature_on(package, selection, *f);
}

// Entries with equal `order` keep their sequence in the package: orders 5, 1, 5 come out as 1,
// then the first 5, then the second. The plan's text depends on this sequence.
template <typename T>
std::vector<const T*> stable_by_order(std::vector<const T*> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const T* a, const T* b) { return a->order < b->order; });
  return entries;
}

std::string hex_number(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

bool integer_holds(int64_t left, ModIntegerPredicateOp op, int64_t right) {
  switch (op) {
    case ModIntegerPredicateOp::eq: return left == right;
    case ModIntegerPredicateOp::ne: return left != right;
    case ModIntegerPredicateOp::lt: return left < right;
    case ModIntegerPredicateOp::le: return left <= right;
    case ModIntegerPredicateOp::gt: return left > right;
    case ModIntegerPredicateOp::ge: return left >= right;
  }
  // Reached only by a value outside the enumeration, which then holds for nothing.
  return false;
}

// The option's integer text plus the addend, in the encoding's range; false otherwise.
bool encoded_value(const std::string& text, int64_t addend, ModValueEncoding encoding, uint64_t* out) {
  int64_t v = 0;
  // `out` is written only on success. For an encoding with a maximum of 255, "250" with addend 5
  // gives 255, while addend 10 is refused.
  if (!parse_canonical_int64(text, &v)) return false;
  int64_t sum = 0;
  if (__builtin_add_overflow(v, addend, &sum)) return false;
  if (sum < 0 || sum > mod_value_encoding_max(encoding)) return false;
  *out = static_cast<uint64_t>(sum);
  return true;
}

// Low byte first: 0x1234 with width 2 is stored as 34 12. The caller must make sure that `at +
// width` lies inside `bytes`.
void put_le(std::vector<uint8_t>& bytes, size_t at, uint64_t value, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The state of one resolution. It holds references to the manager and to the caller's strings, and
// `active` points into the manager's catalogue, so it must not outlive them. The maps are ordered
// by id, which makes the passes over them run in the same order each time.
struct Resolver {
  const ModPackageManager& manager;
  const std::string& game_id;
  const std::string& exe_sha256;
  const std::string& disc_sha256;
  bool skip_prepared_media;
  ModResolution plan;
  std::map<std::string, ModSelection> effective;
  std::map<std::string, const ModPackage*> active;

  // Only records the line. The caller must still skip or return, and the passes carry on so that
  // one run can report several problems.
  void error(std::string line) { plan.errors.push_back(std::move(line)); }

  // Fills `active` with the packages that are selected, have a feature on and fit this game and
  // image.
  void admit() {
    for (const auto& [id, versions] : manager.catalog) {
      (void)versions;
      const ModSelection& s = selection_of(effective, id);
      const ModPackage* p = find_selected(manager.catalog, id, s);
      if (!p) {
        // Only an id with an entry in the selections is worth an error; without one, nobody asked
        // for the package.
        if (effective.count(id)) error("selected package/version is not installed: " + id);
        continue;
      }
      // Comes before the target test, so a switched-off package for another game is no error.
      if (!has_enabled_feature(*p, s)) continue;
      const bool matches = std::any_of(p->targets.begin(), p->targets.end(), [&](const ModTarget& t) {
        // One target must match in all three parts. "*" stands for any game, and an empty hash for
        // any executable or disc.
        return (t.game_id == "*" || t.game_id == game_id) && (t.exe_sha256.empty() || t.exe_sha256 == exe_sha256) &&
               (t.disc_sha256.empty() || t.disc_sha256 == disc_sha256);
      });
      if (matches)
        active[id] = p;
      else
        error("package does not target this game/image: " + id);
    }
  }

  // Tests the active packages against each other and their own settings without changing them, so
  // the order of these tests affects only the order of the errors.
  void check() {
    for (const auto& [id, p] : active) {
      const ModSelection& s = selection_of(effective, id);
      for (const ModRequirement& d : p->dependencies) {
        // Looks among the active packages, so a dependency that is installed but switched off
        // counts as missing.
        const auto other = active.find(d.id);
        if (other == active.end())
          error(id + " requires enabled package " + d.id);
        else if (!version_satisfies(other->second->version, d.version))
          error(id + " requires " + d.id + " " + d.version);
      }
      // It is enough for one side to declare the conflict. If both do, each adds its own line.
      for (const std::string& c : p->conflicts)
        if (active.count(c)) error(id + " conflicts with " + c);
      std::string feature, message;
      if (!package_constraints_satisfied(*p, s, &feature, &message)) error(id + "/" + feature + ": " + message);
      if (effective.count(id)) {
        for (const ModOption& o : p->options) {
          const ModFeature* f = find_feature(*p, o.feature);
          if (!f) continue;
          // Stays null when the feature is off or has no stored values, so a bad value left in a
          // disabled feature does not block the plan.
          const std::map<std::string, std::string>* values = nullptr;
          if (f->legacy) {
            if (s.enabled) values = &s.values;
          } else if (is_feature_enabled(*p, s, *f)) {
            if (const auto fs = s.features.find(f->id); fs != s.features.end()) values = &fs->second.values;
          }
          if (!values) continue;
          const auto v = values->find(o.id);
          if (v != values->end() && !valid_option_value(o, v->second))
            error(id + "/" + o.feature + ": invalid value for " + o.id);
        }
      }
      // The prefix "builtin:" is 8 characters long, hence substr(8) here and in content().
      if (p->resolver.rfind("builtin:", 0) == 0 && !mod_builtin_resolver(p->resolver.substr(8)))
        error(id + ": built-in resolver is unavailable: " + p->resolver.substr(8));
    }
  }

  enum class Visit { unvisited, visiting, done };
  std::map<std::string, Visit> visits;

  // Depth-first walk that appends a package after its dependencies. If A needs C and B, the plan
  // lists B, C, A.
  void visit(const std::string& id) {
    Visit& state = visits[id];
    if (state == Visit::done) return;
    // Meeting a package whose own walk is still open means that it depends on itself through
    // others. Returning here ends the recursion.
    if (state == Visit::visiting) {
      error("dependency cycle includes " + id);
      return;
    }
    state = Visit::visiting;
    std::vector<std::string> deps;
    // Inactive dependencies were already reported by check(); visiting one would make active.at
    // throw.
    for (const ModRequirement& d : active.at(id)->dependencies)
      if (active.count(d.id)) deps.push_back(d.id);
    // Sorting makes the plan's order independent of how a package lists its dependencies.
    std::sort(deps.begin(), deps.end());
    for (const std::string& d : deps) visit(d);
    visits[id] = Visit::done;
    plan.packages.push_back(active.at(id));
  }

  // Only a package whose first feature is the legacy one can supply derived discs, and the package
  // switch must be on.
  void derived_discs(const ModPackage& p, const ModSelection& s) {
    if (p.features.empty() || !p.features.front().legacy || !s.enabled) return;
    for (const ModDerivedDisc& d : p.derived_discs) {
      if (!conditions_match(p, s, "legacy", d.conditions)) continue;
      plan.derived_discs.push_back({d.kind, d.patch, d.patch_sha256, static_cast<uint64_t>(d.output_size),
                                    d.output_sha256, p.id});
    }
  }

  // Collects the patches whose feature and conditions hold, then turns them into writes in their
  // `order`.
  void patches(const ModPackage& p, const ModSelection& s) {
    std::vector<const ModPatch*> on;
    for (const ModPatch& patch : p.patches) {
      if (!entry_feature_enabled(p, s, patch.feature) || !conditions_match(p, s, patch.feature, patch.conditions))
        continue;
      if (patch.has_when_integer) {
        int64_t v = 0;
        // An option text that is no canonical integer makes the patch drop out quietly, just like
        // a comparison that fails.
        if (!parse_canonical_int64(effective_option_value(p, s, patch.feature, patch.when_integer_option), &v) ||
            !integer_holds(v, patch.when_integer_op, patch.when_integer_value))
          continue;
      }
      on.push_back(&patch);
    }
    for (const ModPatch* patch : stable_by_order(on)) write_of(p, s, *patch);
  }

  // Makes at most one write from a patch, in one of three forms: the guard with an option's value
  // put in, a set of separate fields, or fixed replacement bytes. `expected` is the guard, the
  // bytes that should be there beforehand.
  void write_of(const ModPackage& p, const ModSelection& s, const ModPatch& patch) {
    ModResolution::Write w;
    w.target = patch.target;
    w.offset = static_cast<uint64_t>(patch.offset);
    w.expected = patch.expected;
    w.package = p.id;
    w.feature = patch.feature;
    const std::string owner = p.id + "/" + patch.feature;
    if (!patch.replace_from_option.empty()) {
      const std::string text = effective_option_value(p, s, patch.feature, patch.replace_from_option);
      const ModOption* o = find_option(p, patch.feature, patch.replace_from_option);
      // The texts are compared, before any encoding; the default then leaves no write and no guard
      // in the plan.
      if (patch.omit_when_default && o && text == o->default_value) return;
      uint64_t value = 0;
      if (!encoded_value(text, patch.replace_from_addend, patch.replace_from_encoding, &value)) {
        error(owner + ": could not encode replace_from option " + patch.replace_from_option);
        return;
      }
      // Starting from the guard keeps the bytes around the encoded value as they are.
      w.replacement = w.expected;
      // Splits a 32-bit value over the immediates of two neighbouring MIPS instructions:
      // 0x80123456 puts 12 80 at byte 0 and 56 34 at byte 4, leaving the opcode halves alone. ORI
      // zero-extends, so the upper half needs no correction. This form starts at the write's first
      // byte and does not use replace_from_offset.
      if (patch.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32) {
        put_le(w.replacement, 0, value >> 16, 2);
        put_le(w.replacement, 4, value & 0xFFFF, 2);
      } else {
        put_le(w.replacement, static_cast<size_t>(patch.replace_from_offset), value,
               mod_value_encoding_width(patch.replace_from_encoding));
      }
      // A write that changes nothing is left out. With omit_when_default the default was handled
      // above, so another value that encodes to the guard's bytes is still emitted and takes part
      // in the collision checks.
      if (w.replacement == w.expected && !patch.omit_when_default) return;
    } else if (!patch.fields.empty()) {
      for (const ModPatchField& f : patch.fields) {
        const uint64_t at = static_cast<uint64_t>(f.offset);
        std::vector<ModResolution::Write::Field> spans;
        if (!f.replace.empty()) {
          spans.push_back({at, f.replace});
        } else {
          uint64_t value = 0;
          if (!encoded_value(effective_option_value(p, s, patch.feature, f.option), f.addend, f.encoding, &value)) {
            error(owner + ": could not encode sparse field option " + f.option);
            return;
          }
          if (f.encoding == ModValueEncoding::mips_lui_ori_u32) {
            // The same split as above, as two spans, so the opcode halves between them are not
            // claimed by this write.
            spans.push_back({at, {static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)}});
            spans.push_back({at + 4, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}});
          } else {
            std::vector<uint8_t> bytes(mod_value_encoding_width(f.encoding));
            put_le(bytes, 0, value, static_cast<uint32_t>(bytes.size()));
            spans.push_back({at, std::move(bytes)});
          }
        }
        // A span equal to the guard is dropped, so the write does not own bytes it leaves
        // unchanged and another package may alter them. Each span must lie inside the guard.
        for (auto& span : spans)
          if (!std::equal(span.bytes.begin(), span.bytes.end(), w.expected.begin() + span.offset))
            w.fields.push_back(std::move(span));
      }
      if (w.fields.empty()) return;
      // valid_write wants the fields in rising order, whatever order the patch lists them in.
      std::stable_sort(w.fields.begin(), w.fields.end(),
                       [](const auto& a, const auto& b) { return a.offset < b.offset; });
    } else {
      w.replacement = patch.replace;
    }
    plan.writes.push_back(std::move(w));
  }

  // Verified media of one resource, loaded at most once per package.
  std::map<std::pair<std::string, std::string>, std::shared_ptr<const std::vector<uint8_t>>> media_cache;

  std::filesystem::path resource_path(const ModPackage& p, const ModSelection& s, const ModResource& r,
                                      const std::filesystem::path& fallback) const {
    return effective_resource_path(p, s, r.feature, r.id, fallback);
  }

  // Returns null and sets `why` on failure. Failures are not kept, so the next request for the
  // resource tries again.
  std::shared_ptr<const std::vector<uint8_t>> load_media(const ModPackage& p, const ModSelection& s,
                                                         const ModResource& r, std::string* why) {
    // The key has no package id, so content() has to clear the cache between packages; otherwise
    // two packages with the same feature and resource ids would share bytes.
    const auto key = std::make_pair(r.feature, r.id);
    if (const auto hit = media_cache.find(key); hit != media_cache.end()) return hit->second;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    if (!load_mod_media(resource_path(p, s, r, {}), r.format, static_cast<uint64_t>(r.size), r.sha256, &bytes, why))
      return nullptr;
    media_cache[key] = bytes;
    return bytes;
  }

  // A package that is not active counts as off, so an overlay that asks for the feature to be
  // disabled also applies when that package is absent.
  bool when_feature_state(const ModOverlay& o) const {
    const auto pkg = active.find(o.when_feature_package);
    if (pkg == active.end()) return false;
    const ModFeature* f = find_feature(*pkg->second, o.when_feature_id);
    return f && feature_on(*pkg->second, selection_of(effective, pkg->first), *f);
  }

  // Loads the payload of each overlay in force, from a slice of a resource or from its own file. A
  // failing overlay adds an error and the loop goes on to the next.
  void overlays(const ModPackage& p, const ModSelection& s) {
    std::vector<const ModOverlay*> on;
    for (const ModOverlay& o : p.overlays) {
      // Skips only overlays that draw on resources of packages with a prepare step; those with
      // their own file are still processed.
      if (!o.resource.empty() && skip_prepared_media && !p.prepare.empty()) continue;
      if (!entry_feature_enabled(p, s, o.feature) || !conditions_match(p, s, o.feature, o.conditions)) continue;
      if (o.has_when_feature && when_feature_state(o) != o.when_feature_enabled) continue;
      on.push_back(&o);
    }
    for (const ModOverlay* o : stable_by_order(on)) {
      const std::string owner = p.id + "/" + o->feature;
      std::vector<uint8_t> payload;
      std::string why;
      if (!o->resource.empty()) {
        const ModResource* r = find_resource(p, o->feature, o->resource);
        std::shared_ptr<const std::vector<uint8_t>> media;
        if (r) media = load_media(p, s, *r, &why);
        if (r && !media && why.empty()) why = "overlay resource is unavailable or out of bounds";
        // The signs are tested before the casts, where a negative number would turn huge. Offset
        // 4096 with size 2048 needs at least 6144 bytes of media.
        if (!r || (media && (o->resource_offset < 0 || o->size < 0 ||
                             static_cast<uint64_t>(o->resource_offset) + static_cast<uint64_t>(o->size) >
                                 media->size()))) {
          why = "overlay resource is unavailable or out of bounds";
          media.reset();
        }
        if (!media) {
          error(owner + ": " + why);
          continue;
        }
        payload.assign(media->begin() + o->resource_offset, media->begin() + o->resource_offset + o->size);
      } else if (!read_file(o->file, &payload, &why)) {
        error(owner + ": " + why);
        continue;
      }
      // The hash covers the overlay's own slice and not the whole resource. It is checked on every
      // resolve, because the files on disk may have changed since the last one.
      if (static_cast<int64_t>(payload.size()) != o->size ||
          fingerprint_text(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size())) !=
              o->sha256) {
        error(owner + ": overlay payload changed after installation");
        continue;
      }
      plan.overlays.push_back(
          {o->target, static_cast<uint64_t>(o->offset), std::move(payload), o->sha256, o->expected_sha256, p.id,
           o->feature});
    }
  }

  // Requires each plug-in in force to be registered in this program; one that is not becomes an
  // error and is not passed over.
  void plugins(const ModPackage& p, const ModSelection& s) {
    std::vector<const ModPlugin*> on;
    for (const ModPlugin& g : p.plugins)
      if (entry_feature_enabled(p, s, g.feature) && conditions_match(p, s, g.feature, g.conditions))
        on.push_back(&g);
    for (const ModPlugin* g : stable_by_order(on)) {
      if (mod_plugin_registered(g->id))
        plan.plugins.push_back({g->id, p.id, g->feature, g->local_view, g->input, g->host_output, g->host_only});
      else
        error(p.id + "/" + g->feature + ": trusted plugin is unavailable: " + g->id);
    }
  }

  // Adds the resources of the features that are on, verified when they carry a hash.
  void resources(const ModPackage& p, const ModSelection& s) {
    for (const ModResource& r : p.resources) {
      if (r.input_only || (skip_prepared_media && !p.prepare.empty())) continue;
      if (!entry_feature_enabled(p, s, r.feature) || !conditions_match(p, s, r.feature, r.conditions)) continue;
      const std::filesystem::path path =
          resource_path(p, s, r, manager.generated_resource_default(p.id, r.feature, r.id));
      // No choice and no generated default: an error for a required resource, while an optional
      // one is just left out.
      if (path.empty()) {
        if (r.required) error(p.id + "/" + r.feature + ": required resource not selected: " + r.id);
        continue;
      }
      std::shared_ptr<const std::vector<uint8_t>> media;
      // Without a hash nothing is loaded here and `media` stays null; the canonical text then uses
      // the path.
      if (!r.sha256.empty()) {
        std::string why;
        media = load_media(p, s, r, &why);
        if (!media) {
          error(p.id + "/" + r.feature + ": " + r.id + ": " + why);
          continue;
        }
      }
      plan.resources.push_back({p.id, r.feature, r.id, path, r.format, r.sha256, media});
    }
  }

  void content() {
    const ModBuiltinResolverContext context{&active, &effective};
    // Goes through the packages with dependencies first, so when two of them claim the same thing,
    // the dependency's entry is the one kept and the later package is named first in the report.
    for (const ModPackage* p : plan.packages) {
      const ModSelection& s = selection_of(effective, p->id);
      if (p->resolver == "declarative") {
        derived_discs(*p, s);
        patches(*p, s);
      } else if (const ModBuiltinResolver* r = mod_builtin_resolver(p->resolver.substr(8))) {
        // A built-in resolver appends to the plan's writes and errors itself. The general line is
        // added only if no error exists yet, which is enough to make the plan fail.
        if (!(*r)(*p, s, context, plan.writes, plan.errors) && plan.errors.empty())
          error(p->id + ": built-in resolver failed");
      }
      media_cache.clear();
      overlays(*p, s);
      plugins(*p, s);
      resources(*p, s);
      media_cache.clear();
    }
    if (plan.derived_discs.size() > 1) {
      std::string line = "more than one derived-disc provider is active: ";
      for (size_t i = 0; i < plan.derived_discs.size(); ++i)
        line += (i ? ", " : "") + plan.derived_discs[i].package;
      error(line);
    }
  }

  // Stores the collision both as a structured diagnostic and as an error, so each report makes the
  // plan fail. The line reads like "b/gfx collides at plugin:x with a/main".
  void report(const std::string& what, const std::string& resource, const std::string& package,
              const std::string& feature, const std::string& other_package, const std::string& other_feature) {
    const std::string line = package + "/" + feature + " " + what + " " + resource + " with " + other_package + "/" +
                             other_feature;
    plan.diagnostics.push_back({line, resource, package, feature, other_package, other_feature});
    error(line);
  }

  // The first entry of each id is kept. A repeat from the same package and feature is merged
  // silently; one from another owner is a collision, since their settings might differ.
  void unique_plugins() {
    std::vector<ModResolution::Plugin> kept;
    for (ModResolution::Plugin& g : plan.plugins) {
      const auto first = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.id == g.id; });
      if (first == kept.end()) {
        kept.push_back(std::move(g));
      } else if (first->package != g.package || first->feature != g.feature) {
        report("collides at", "plugin:" + g.id, g.package, g.feature, first->package, first->feature);
      }
    }
    plan.plugins = std::move(kept);
  }

  // Accepts either a replacement as long as the guard or an empty replacement with fields.
  // Built-in resolvers append writes directly, so the later byte comparisons depend on this check.
  static bool valid_write(const ModResolution::Write& w) {
    if (w.expected.empty()) return false;
    if (w.fields.empty()) return w.replacement.size() == w.expected.size();
    if (!w.replacement.empty()) return false;
    uint64_t end = 0;
    for (const auto& f : w.fields) {
      // Fields must be non-empty, rising and apart, though they may touch. In an 8-byte guard, two
      // bytes at 0 and two at 4 pass, but a second field at 1 fails because `end` is 2. Testing
      // the offset first keeps the subtraction from wrapping.
      if (f.bytes.empty() || f.offset < end || f.offset > w.expected.size() ||
          f.bytes.size() > w.expected.size() - f.offset)
        return false;
      end = f.offset + f.bytes.size();
    }
    return true;
  }

  // The sizes are compared first because std::equal reads as many elements from `b` as `a` has.
  static bool same_fields(const ModResolution::Write& a, const ModResolution::Write& b) {
    return a.fields.size() == b.fields.size() &&
           std::equal(a.fields.begin(), a.fields.end(), b.fields.begin(),
                      [](const auto& x, const auto& y) { return x.offset == y.offset && x.bytes == y.bytes; });
  }

  // Compares each write with those kept so far. An exact duplicate goes quietly, while a write
  // that disagrees is dropped with a report.
  void check_writes() {
    std::vector<ModResolution::Write> kept;
    kept.reserve(plan.writes.size());
    for (ModResolution::Write& w : plan.writes) {
      if (!valid_write(w)) {
        error(w.package + "/" + w.feature + ": resolver emitted invalid write");
        continue;
      }
      bool drop = false;
      for (const ModResolution::Write& a : kept) {
        if (a.target != w.target) continue;
        // Owned spans lie inside the guard, so writes whose guards are apart cannot interact.
        if (a.offset + a.expected.size() <= w.offset || w.offset + w.expected.size() <= a.offset) continue;
        if (a.offset == w.offset && a.expected == w.expected && a.replacement == w.replacement &&
            same_fields(a, w)) {
          drop = true;
          break;
        }
        const uint64_t lo = std::max(a.offset, w.offset);
        const uint64_t hi = std::min(a.offset + a.expected.size(), w.offset + w.expected.size());
        // Where two guards overlap they must expect the same bytes, as both cannot hold otherwise.
        // Guards over 100 to 107 and 104 to 111 are compared at 104 to 107, and the first
        // difference ends the loop.
        for (uint64_t at = lo; at < hi && !drop; ++at) {
          if (a.expected[at - a.offset] != w.expected[at - w.offset]) {
            report("has an incompatible guard at", overlap_resource(w.target, at, 1, at, 1), w.package, w.feature,
                   a.package, a.feature);
            drop = true;
          }
        }
        if (drop) break;
        uint64_t at = 0;
        // Sharing bytes is no collision by itself; it is reported only if the two writes also
        // disagree.
        if (writes_overlap(w, a) && write_overlap_mismatch(w, a, &at)) {
          report("collides at", overlap_resource(w.target, at, 1, at, 1), w.package, w.feature, a.package,
                 a.feature);
          drop = true;
          break;
        }
      }
      // Moved only after all comparisons, since they read `w`.
      if (!drop) kept.push_back(std::move(w));
    }
    plan.writes = std::move(kept);
  }

  // Must run after check_writes, because it compares the overlays with the writes that were kept.
  // Overlays may share bytes with writes and with each other as long as the contents agree.
  void check_overlays() {
    std::vector<ModResolution::Overlay> kept;
    for (ModResolution::Overlay& o : plan.overlays) {
      const uint64_t o_end = o.offset + o.payload.size();
      bool drop = false;
      for (const ModResolution::Write& a : plan.writes) {
        if (a.target != o.target) continue;
        for_each_owned_span(a, [&](uint64_t start, const uint8_t*, const uint8_t* bytes, uint64_t length) {
          // Testing `drop` in the loop turns the remaining spans into no-ops after the first
          // difference, so an overlay is reported once.
          for (uint64_t at = std::max(start, o.offset); !drop && at < std::min(start + length, o_end); ++at) {
            if (o.payload[at - o.offset] != bytes[at - start]) {
              report("collides at", overlap_resource(o.target, at, 1, at, 1), o.package, o.feature, a.package,
                     a.feature);
              drop = true;
            }
          }
        });
        if (drop) break;
      }
      for (size_t i = 0; !drop && i < kept.size(); ++i) {
        const ModResolution::Overlay& b = kept[i];
        const uint64_t b_end = b.offset + b.payload.size();
        // Ends are exclusive, so overlays that only touch do not count as overlapping.
        if (b.target != o.target || !(o.offset < b_end && b.offset < o_end)) continue;
        // Two packages may ship the same overlay; the second copy adds nothing and is dropped
        // without a report.
        if (b.offset == o.offset && b.payload == o.payload && b.expected_sha256 == o.expected_sha256) {
          drop = true;
          break;
        }
        for (uint64_t at = std::max(o.offset, b.offset); at < std::min(o_end, b_end); ++at) {
          if (o.payload[at - o.offset] != b.payload[at - b.offset]) {
            report("collides at", overlap_resource(o.target, at, 1, at, 1), o.package, o.feature, b.package,
                   b.feature);
            drop = true;
            break;
          }
        }
      }
      if (!drop) kept.push_back(std::move(o));
    }
    plan.overlays = std::move(kept);
  }

  void run() {
    effective = manager.effective_selections(&plan.implicit_features, &plan.diagnostics, &plan.errors);
    admit();
    check();
    // Also runs after earlier errors, so that dependency cycles are reported along with them.
    for (const auto& entry : active) visit(entry.first);
    // Content is gathered only for a consistent set of packages; content() calls the built-in
    // resolvers without looking for problems that check() has already reported.
    if (plan.errors.empty()) {
      content();
      unique_plugins();
      check_writes();
      check_overlays();
    }
    if (plan.errors.empty()) {
      // Must come before the next line: the canonical text reads the selections from the plan.
      plan.selections = effective;
      plan.fingerprint = fingerprint_text(mod_plan_canonical_text(plan, disc_sha256));
      plan.ok = true;
      return;
    }
    // A failed plan keeps its errors and diagnostics but offers no content that could be applied
    // in part.
    plan.packages.clear();
    plan.writes.clear();
    plan.overlays.clear();
    plan.derived_discs.clear();
    plan.plugins.clear();
    plan.resources.clear();
  }
};

}  // namespace

// Writes out what determines the plan's effect, leaving out host-only parts, so that two sides
// differing only in those get the same text. Any change to the wording, the order or the
// separators changes the fingerprint of existing plans.
std::string mod_plan_canonical_text(const ModResolution& plan, const std::string& disc_sha256) {
  const std::map<std::string, ModSelection>& effective = plan.selections;
  std::string text = "source_disc=" + disc_sha256 + "\n";
  for (const ModPackage* p : plan.packages) {
    // Also true for a package without features, which is therefore left out as well.
    if (std::all_of(p->features.begin(), p->features.end(), [](const ModFeature& f) { return f.host_only; }))
      continue;
    text += p->id + "@" + p->version + "\n";
    const auto entry = effective.find(p->id);
    for (const ModFeature& f : p->features) {
      if (f.host_only) continue;
      // The default holds until a stored choice overrides it: the package switch for the legacy
      // feature, or the feature's own switch if it has been set.
      bool on = f.default_enabled;
      const std::map<std::string, std::string>* values = nullptr;
      if (entry != effective.end()) {
        if (f.legacy) {
          on = entry->second.enabled;
          values = &entry->second.values;
        } else if (const auto fs = entry->second.features.find(f.id); fs != entry->second.features.end()) {
          if (fs->second.enabled.has_value()) on = *fs->second.enabled;
          values = &fs->second.values;
        }
      }
      text += "feature:" + f.id + "=" + (on ? "enabled" : "disabled") + "\n";
      for (const ModOption& o : p->options) {
        if (o.feature != f.id) continue;
        // Defaults are written out too, so choosing the default explicitly gives the same text as
        // choosing nothing.
        std::string value = o.default_value;
        if (values)
          if (const auto v = values->find(o.id); v != values->end()) value = v->second;
        text += "feature:" + f.id + ":" + o.id + "=" + value + "\n";
      }
    }
  }
  for (const ModResolution::Write& w : plan.writes) {
    // Offsets are in hexadecimal, so 496 appears as 1f0. In the sparse form the offsets after
    // "owned=" count from the start of the write.
    if (w.fields.empty()) {
      text += std::string(mod_patch_target_name(w.target)) + "@" + hex_number(w.offset) + ":" +
              hex_bytes(w.expected) + ">" + hex_bytes(w.replacement);
    } else {
      text += "sparse_" + std::string(mod_patch_target_name(w.target)) + "@" + hex_number(w.offset) +
              ":guard=" + hex_bytes(w.expected) + ":owned=";
      for (const auto& f : w.fields) text += hex_number(f.offset) + "=" + hex_bytes(f.bytes) + ",";
    }
    text += ":" + w.package + ":" + w.feature + "\n";
  }
  for (const ModResolution::Overlay& o : plan.overlays)
    text += std::string(o.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay") + "@" +
            hex_number(o.offset) + ":" + o.sha256 + ":" + o.expected_sha256 + ":" + o.package + ":" + o.feature +
            "\n";
  for (const ModResolution::DerivedDisc& d : plan.derived_discs)
    text += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) + ":" +
            d.output_sha256 + ":" + d.package + "\n";
  for (const ModResolution::Plugin& g : plan.plugins)
    if (!g.host_only) text += "plugin:" + g.id + ":" + g.package + ":" + g.feature + "\n";
  for (const ModResolution::Resource& r : plan.resources) {
    const auto owner = std::find_if(plan.packages.begin(), plan.packages.end(),
                                    [&](const ModPackage* p) { return p->id == r.package; });
    if (owner != plan.packages.end()) {
      const ModFeature* f = find_feature(**owner, r.feature);
      if (f && f->host_only) continue;
    }
    text += "resource:" + r.package + ":" + r.feature + ":" + r.id + "=";
    // Verified media are described by format, size and hash, so the same content in different
    // folders gives the same text. Without media the path itself goes in, and the text then
    // depends on where the file lies.
    if (r.media)
      text += r.format + ":" + std::to_string(r.media->size()) + ":" + r.sha256;
    else
      text += r.path.string();
    text += "\n";
  }
  return text;
}


// Gives an empty path when nothing was generated; resources() treats that as not selected.
std::filesystem::path ModPackageManager::generated_resource_default(const std::string& id, const std::string& feature,
                                                                    const std::string& resource) const {
  const auto it = generated_resource_defaults.find({id, feature, resource});
  return it == generated_resource_defaults.end() ? std::filesystem::path() : it->second;
}

ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256, bool skip_prepared_media) const {
  // The braces fill the members in the order of their declaration, so a member added to Resolver
  // has to be matched here.
  Resolver r{*this, game_id, exe_sha256, disc_sha256, skip_prepared_media, {}, {}, {}, {}, {}};
  r.run();
  // A member of a local is not moved implicitly on return, so without std::move the whole plan
  // would be copied.
  return std::move(r.plan);
}

}  // namespace TessivaneV4
