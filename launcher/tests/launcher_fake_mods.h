// A scripted mod provider table for the mod screen tests: packages, features with options, choices and
// resources held in vectors, every call recorded, and refusals where a test asks for them.
#pragma once

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "state/launcher_interface.h"

// Stands in for a mod provider by filling a slot table with captureless functions that find their
// state through the pointer in slot 0. Reads copy records out of the vectors a test has filled and
// answer 0 for a bad index or unknown name, while accepted changes to features are written back so
// that later reads see them. Calls that change something go through record, which logs them before
// the answer is decided. A test adds packages and features first, sets the refusal fields, then
// hands over table; enable_prepare is a separate step for tests that need slots 30 to 32.
struct FakeMods {
  struct Feature {
    KeshLauncherCModFeature rec{};
    std::vector<KeshLauncherCModOption> options;
    std::vector<KeshLauncherCModChoice> choices;  // every option's, unless option_choices names it
    // An entry here replaces the shared choices for that option, even when its own list is empty.
    std::vector<std::pair<std::string, std::vector<KeshLauncherCModChoice>>> option_choices;
    // The reference points into this feature, so it lasts only until the feature or its lists
    // change. A null option gets the shared list.
    const std::vector<KeshLauncherCModChoice>& choices_of(const char* option) const {
      for (const auto& oc : option_choices)
        if (option && oc.first == option) return oc.second;
      return choices;
    }
    std::vector<KeshLauncherCModResource> resources;
    std::vector<KeshLauncherCModDiagnostic> diagnostics;
  };
  std::vector<KeshLauncherCModPackage> packages;
  // Matched to packages by position, so versions[1] belongs to packages[1]. A list shorter than
  // packages is fine: the packages past its end report no versions.
  std::vector<std::vector<KeshLauncherCModVersion>> versions;  // per package, may be empty
  std::vector<Feature> features;
  std::string error;
  std::vector<std::string> calls;
  // The counter starts at 0, so -1 matches no call. With 1, the first call passes, the second is
  // refused and the third passes again.
  int enable_refuse_at = -1;  // the k-th feature_enable call (0-based) is refused
  int enable_calls = 0;
  int set_refuse_at = -1;  // the k-th feature_set_option call (0-based) is refused
  int set_calls = 0;
  bool install_ok = true, remove_ok = true, commit_ok = true, set_path_ok = true;
  int prepare_answer = 0;
  uint64_t revision = 1;
  bool revision_throws = false;
  KeshLauncherCModProvider table{};

  FakeMods() {
    // Slots are untyped, so the compiler cannot check a function against its caller: each
    // signature here has to match the one the table's reader casts back to. The unary plus turns a
    // lambda into a plain function pointer, which works only without captures.
    void** s = table.slots;
    s[0] = this;
    s[1] = reinterpret_cast<void*>(+[](void* u) { return static_cast<int>(self(u).packages.size()); });
    // On 0 the caller's record is left untouched.
    s[2] = reinterpret_cast<void*>(+[](void* u, int i, KeshLauncherCModPackage* out) {
      FakeMods& f = self(u);
      if (i < 0 || i >= static_cast<int>(f.packages.size()) || !out) return 0;
      *out = f.packages[static_cast<size_t>(i)];
      return 1;
    });
    s[5] = reinterpret_cast<void*>(+[](void* u, const char* pkg) {
      const int i = self(u).package_index(pkg);
      return i < 0 || i >= static_cast<int>(self(u).versions.size()) ? 0
                                                                     : static_cast<int>(self(u).versions[static_cast<size_t>(i)].size());
    });
    s[6] = reinterpret_cast<void*>(+[](void* u, const char* pkg, int v, KeshLauncherCModVersion* out) {
      const int i = self(u).package_index(pkg);
      if (i < 0 || i >= static_cast<int>(self(u).versions.size())) return 0;
      const auto& vs = self(u).versions[static_cast<size_t>(i)];
      if (v < 0 || v >= static_cast<int>(vs.size())) return 0;
      *out = vs[static_cast<size_t>(v)];
      return 1;
    });
    // Acceptance is only logged. The packages list stays as the test filled it.
    s[7] = reinterpret_cast<void*>(+[](void* u, const char* path) {
      return self(u).record("install " + std::string(path), self(u).install_ok);
    });
    s[8] = reinterpret_cast<void*>(+[](void* u, const char* pkg, const char* ver) {
      FakeMods& f = self(u);
      // A refused removal returns before the erase, so the package is still listed afterwards.
      if (!f.record(std::string("remove ") + pkg + " " + ver, f.remove_ok)) return 0;
      f.packages.erase(f.packages.begin() + f.package_index(pkg));
      return 1;
    });
    s[10] = reinterpret_cast<void*>(+[](void* u, const char* pkg, const char* ver) {
      return self(u).record(std::string("select ") + pkg + " " + ver, true);
    });
    // Logs the package form "set pkg opt=v", where slot 19 logs "set pkg/feat opt=v". This one is
    // not counted in set_calls, so set_refuse_at does not affect it.
    s[11] = reinterpret_cast<void*>(+[](void* u, const char* pkg, const char* opt, const char* v) {
      return self(u).record(std::string("set ") + pkg + " " + opt + "=" + v, true);
    });
    s[12] = reinterpret_cast<void*>(+[](void* u, const char* game) {
      return self(u).record("commit " + std::string(game), self(u).commit_ok);
    });
    // The pointer belongs to error and holds only until that string is changed.
    s[13] = reinterpret_cast<void*>(+[](void* u) { return self(u).error.c_str(); });
    s[14] = reinterpret_cast<void*>(+[](void* u) { return static_cast<int>(self(u).features.size()); });
    s[15] = reinterpret_cast<void*>(+[](void* u, int i, KeshLauncherCModFeature* out) {
      FakeMods& f = self(u);
      if (i < 0 || i >= static_cast<int>(f.features.size())) return 0;
      *out = f.features[static_cast<size_t>(i)].rec;
      return 1;
    });
    s[16] = reinterpret_cast<void*>(+[](void* u, const char* pkg, const char* feat, int i, KeshLauncherCModOption* out) {
      Feature* f = self(u).find(pkg, feat);
      if (!f || i < 0 || i >= static_cast<int>(f->options.size())) return 0;
      *out = f->options[static_cast<size_t>(i)];
      return 1;
    });
    // The index counts within the list choices_of picks, so the same index can give different
    // choices for two options of one feature.
    s[17] = reinterpret_cast<void*>(+[](void* u, const char* pkg, const char* feat, const char* opt, int i,
                                        KeshLauncherCModChoice* out) {
      Feature* f = self(u).find(pkg, feat);
      if (!f) return 0;
      const auto& cs = f->choices_of(opt);
      if (i < 0 || i >= static_cast<int>(cs.size())) return 0;
      *out = cs[static_cast<size_t>(i)];
      return 1;
    });
    s[18] = reinterpret_cast<void*>(+[](void* u, const char* pkg, const char* feat, int on) {
      FakeMods& m = self(u);
      // Refused calls are counted too, which keeps k equal to the call's position among all enable
      // calls.
      const int k = m.enable_calls++;
      const bool ok = k != m.enable_refuse_at;
      if (!m.record(std::string(on ? "on " : "off ") + pkg + "/" + feat, ok)) return 0;
      // An unknown feature is still logged and answered with 1; there is just nothing to update.
      if (Feature* f = m.find(pkg, feat)) f->rec.enabled = on;
      return 1;
    });
    s[19] = reinterpret_cast<void*>(+[](void* u, const char* pkg, const char* feat, const char* opt, const char* v) {
      FakeMods& m = self(u);
      const int k = m.set_calls++;
      // A refusal leaves the stored value as it was, so a test can check that the screen shows the
      // old one.
      if (!m.record(std::string("set ") + pkg + "/" + feat + " " + opt + "=" + v, k != m.set_refuse_at)) return 0;
      if (Feature* f = m.find(pkg, feat))
        for (auto& o : f->options)
          if (std::strcmp(o.id, opt) == 0) std::snprintf(o.value, sizeof o.value, "%s", v);
      return 1;
    });
    s[20] = reinterpret_cast<void*>(+[](void* u, const char* pkg, const char* feat) {
      Feature* f = self(u).find(pkg, feat);
      return f ? static_cast<int>(f->diagnostics.size()) : 0;
    });
    s[21] = reinterpret_cast<void*>(+[](void* u, const char* pkg, const char* feat, int i,
                                        KeshLauncherCModDiagnostic* out) {
      Feature* f = self(u).find(pkg, feat);
      if (!f || i < 0 || i >= static_cast<int>(f->diagnostics.size())) return 0;
      *out = f->diagnostics[static_cast<size_t>(i)];
      return 1;
    });
    s[25] = reinterpret_cast<void*>(+[](void* u, const char* pkg, const char* feat) {
      Feature* f = self(u).find(pkg, feat);
      return f ? static_cast<int>(f->resources.size()) : 0;
    });
    s[26] = reinterpret_cast<void*>(+[](void* u, const char* pkg, const char* feat, int i,
                                        KeshLauncherCModResource* out) {
      Feature* f = self(u).find(pkg, feat);
      if (!f || i < 0 || i >= static_cast<int>(f->resources.size())) return 0;
      *out = f->resources[static_cast<size_t>(i)];
      return 1;
    });
    s[27] = reinterpret_cast<void*>(+[](void* u, const char* pkg, const char* feat, const char* res, const char* path) {
      FakeMods& m = self(u);
      // The log line carries the resource and path but not the package or feature, for example
      // "path bios=/x.bin".
      if (!m.record(std::string("path ") + res + "=" + path, m.set_path_ok)) return 0;
      if (Feature* f = m.find(pkg, feat))
        for (auto& r : f->resources)
          if (std::strcmp(r.id, res) == 0) std::snprintf(r.path, sizeof r.path, "%s", path);
      return 1;
    });
  }
  // Turns on preparation ahead of PLAY: prepare answers prepare_answer, the revision reads revision.
  int prepare_calls = 0;
  // The constructor does not fill slots 30 to 32, so a test must call this before the table is
  // used for preparation.
  void enable_prepare() {
    // Slot 30 carries two 32-bit integers in place of a pointer, hence the byte copy. Together
    // they take 8 bytes, the size of one slot on a 64-bit build.
    int32_t words[2] = {0, 1};
    std::memcpy(&table.slots[30], words, sizeof words);
    // Preparation is counted in prepare_calls and does not appear in calls.
    table.slots[31] = reinterpret_cast<void*>(+[](void* u, const char*) {
      ++self(u).prepare_calls;
      return self(u).prepare_answer;
    });
    table.slots[32] = reinterpret_cast<void*>(+[](void* u) -> uint64_t {
      // The exception leaves through the function pointer, so it reaches whoever called the slot.
      if (self(u).revision_throws) throw std::runtime_error("revision unreadable");
      return self(u).revision;
    });
  }
  // Slot 0 holds this object's address, so a copied table would still drive the original. Deleting
  // the copy also rules out moves.
  FakeMods(const FakeMods&) = delete;
  FakeMods& operator=(const FakeMods&) = delete;

  static FakeMods& self(void* u) { return *static_cast<FakeMods*>(u); }
  // Logs first, so refused calls appear in calls as well. "refused" is filled in only when error
  // is empty, which keeps a message the test set beforehand; a later success does not clear it.
  int record(std::string call, bool ok) {
    calls.push_back(std::move(call));
    if (!ok && error.empty()) error = "refused";
    return ok ? 1 : 0;
  }
  // With duplicate ids the first one wins.
  int package_index(const char* id) const {
    for (size_t i = 0; i < packages.size(); ++i)
      if (std::strcmp(packages[i].id, id) == 0) return static_cast<int>(i);
    return -1;
  }
  // The pointer goes into features, so adding a feature may invalidate it.
  Feature* find(const char* pkg, const char* feat) {
    for (auto& f : features)
      if (std::strcmp(f.rec.package_id, pkg) == 0 && std::strcmp(f.rec.id, feat) == 0) return &f;
    return nullptr;
  }
  // The returned reference lets a test fill in further fields, but the next add_package may move
  // the vector's storage. Finish with one package before adding another.
  KeshLauncherCModPackage& add_package(const char* id, const char* name, const char* version = "1.0.0") {
    KeshLauncherCModPackage p{};
    std::snprintf(p.id, sizeof p.id, "%s", id);
    std::snprintf(p.name, sizeof p.name, "%s", name);
    std::snprintf(p.version, sizeof p.version, "%s", version);
    packages.push_back(p);
    return packages.back();
  }
  // The package id doubles as the package name, and the package need not be in packages. As with
  // add_package, the reference may not survive the next add.
  Feature& add_feature(const char* pkg, const char* id, const char* name, const char* group = "", bool on = false) {
    Feature f;
    std::snprintf(f.rec.package_id, sizeof f.rec.package_id, "%s", pkg);
    std::snprintf(f.rec.package_name, sizeof f.rec.package_name, "%s", pkg);
    std::snprintf(f.rec.id, sizeof f.rec.id, "%s", id);
    std::snprintf(f.rec.name, sizeof f.rec.name, "%s", name);
    std::snprintf(f.rec.group, sizeof f.rec.group, "%s", group);
    f.rec.enabled = on;
    features.push_back(f);
    return features.back();
  }
  // Builds a loose record; the test pushes it into a feature's resources itself. The kind argument
  // lands in format.
  static KeshLauncherCModResource resource(const char* id, const char* label, bool required, const char* kind = "file",
                                           const char* path = "") {
    KeshLauncherCModResource r{};
    std::snprintf(r.id, sizeof r.id, "%s", id);
    std::snprintf(r.label, sizeof r.label, "%s", label);
    std::snprintf(r.format, sizeof r.format, "%s", kind);
    std::snprintf(r.path, sizeof r.path, "%s", path);
    r.required = required;
    return r;
  }
  // The label is derived from the id, so "vol" is shown as "Option vol". Choices are not part of
  // the record and go into the feature's choices or option_choices.
  static KeshLauncherCModOption option(const char* id, int type, const char* value, int64_t min = 0, int64_t max = 100,
                                       int64_t step = 1) {
    KeshLauncherCModOption o{};
    std::snprintf(o.id, sizeof o.id, "%s", id);
    std::snprintf(o.label, sizeof o.label, "Option %s", id);
    std::snprintf(o.value, sizeof o.value, "%s", value);
    o.type = type;
    o.min = min;
    o.max = max;
    o.step = step;
    return o;
  }
};
