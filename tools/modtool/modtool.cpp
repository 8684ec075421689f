// modtool: mod packages from the command line, through the same package manager as the program.
//
//   modtool check PATH...  reads each package folder's manifest.toml (or the manifest named) and
//                          prints its summary, or the reader's one line "<path>: <message>" on
//                          stderr; exit 1 when any was refused.
//   modtool [--mods-root DIR] [--data-dir DIR | --state-dir DIR] COMMAND
//     install ARCHIVE | list | remove ID VERSION | select ID VERSION | enable ID [FEATURE] on|off
//     | set ID [FEATURE] OPTION VALUE | resource ID FEATURE RESOURCE PATH | migrate SETTINGS
//                          the folders are the program's: the mods root is mods/ beside the
//                          program (the build puts modtool beside it); state.toml lives in the
//                          data folder's mods/ (--data-dir, as the program's option), else in the
//                          state folder named, else in the mods root. Each edit saves state.toml;
//                          a state.toml that cannot be read stops every edit before anything is
//                          written.
//   modtool [--data-dir DIR | --state-dir DIR] plan ROOT [--game ID] [--exe FILE] [--disc IMAGE] [--preview]
//                          resolves the content plan of the mods root ROOT for a game (none: a
//                          disc without a game configuration) as the program does, with the same
//                          fingerprint: error lines, diagnostics, then the canonical text and its
//                          fingerprint, and the disc's digest; exit 1 when the plan is rejected or
//                          a guarded byte of the EXE or disc given differs from `expected`.
//                          --preview leaves out the media of packages with a preparer.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/ps1_exe_parser.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"
#include "host/builtin_plugins.h"
#include "host/disc_roster.h"
#include "host/host_paths.h"
#include "mods/mod_packages.h"

namespace fs = std::filesystem;
using namespace TessivaneV4;

namespace {

const char* modtool_option_type(ModOptionType type) {
  switch (type) {
    case ModOptionType::boolean: return "boolean";
    case ModOptionType::choice: return "choice";
    case ModOptionType::integer: return "integer";
    case ModOptionType::decimal: return "decimal";
    case ModOptionType::binding: return "binding";
  }
  return "?";
}

const char* modtool_target(ModPatchTarget target) {
  switch (target) {
    case ModPatchTarget::main_exe: return "main_exe";
    case ModPatchTarget::disc_raw: return "disc_raw";
    case ModPatchTarget::disc_user: return "disc_user";
  }
  return "?";
}

const char* modtool_encoding(ModValueEncoding encoding) {
  switch (encoding) {
    case ModValueEncoding::u8: return "u8";
    case ModValueEncoding::u16le: return "u16le";
    case ModValueEncoding::u32le: return "u32le";
    case ModValueEncoding::mips_lui_ori_u32: return "mips_lui_ori_u32";
  }
  return "?";
}

std::string modtool_conditions(const ModConditions& conditions) {
  std::string text;
  for (const auto& [option, value] : conditions) text += " when " + option + "=" + value;
  return text;
}

std::string modtool_join(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

std::string modtool_relative(const ModPackage& package, const fs::path& path) {
  return path.lexically_relative(package.path).generic_string();
}

void modtool_print_option(const ModOption& o) {
  std::printf("  option %s %s default %s", o.id.c_str(), modtool_option_type(o.type), o.default_value.c_str());
  if (o.type == ModOptionType::integer)
    std::printf(" (%" PRId64 "..%" PRId64 " step %" PRId64 "%s)", o.min, o.max, o.step, o.slider ? ", slider" : "");
  if (o.type == ModOptionType::decimal) std::printf(" (%" PRId64 "..%" PRId64 ")", o.min, o.max);
  if (o.type == ModOptionType::choice) {
    std::vector<std::string> values;
    for (const ModChoice& c : o.choices) values.push_back(c.value);
    std::printf(" (%s)", modtool_join(values).c_str());
  }
  if (o.display_divisor != 1) std::printf(" /%" PRId64, o.display_divisor);
  if (!o.disabled_by.empty()) std::printf(" disabled_by %s", o.disabled_by.c_str());
  std::printf("\n");
}

void modtool_print_constraint(const ModConstraint& c) {
  switch (c.kind) {
    case ModConstraintKind::ordered_integer:
      std::printf("  constraint ordered_integer %s %s\n",
                  c.direction == ModOrderDirection::nondecreasing ? "nondecreasing" : "nonincreasing",
                  modtool_join(c.options).c_str());
      break;
    case ModConstraintKind::distinct_values:
      std::printf("  constraint distinct_values %s\n", modtool_join(c.options).c_str());
      break;
    case ModConstraintKind::requires_feature:
      std::printf("  constraint requires_feature %s%s%s%s\n", c.requires_feature.c_str(),
                  c.requires_option.empty() ? "" : " ", c.requires_option.c_str(),
                  c.requires_option.empty() ? "" : ("=" + c.requires_value).c_str());
      break;
  }
}

void modtool_print_patch(const ModPackage& package, size_t index) {
  const ModPatch& p = package.patches[index];
  std::printf("  patch #%zu %s 0x%" PRIX64 " %zu bytes order %" PRId64, index, modtool_target(p.target),
              static_cast<uint64_t>(p.offset), p.expected.size(), p.order);
  if (!p.replace.empty()) std::printf(" replace");
  if (!p.replace_from_option.empty())
    std::printf(" replace_from %s %s at %" PRId64 " addend %" PRId64 "%s", p.replace_from_option.c_str(),
                modtool_encoding(p.replace_from_encoding), p.replace_from_offset, p.replace_from_addend,
                p.omit_when_default ? " omit_when_default" : "");
  if (!p.fields.empty()) std::printf(" fields %zu", p.fields.size());
  if (p.has_when_integer) std::printf(" when_integer %s", p.when_integer_option.c_str());
  std::printf("%s\n", modtool_conditions(p.conditions).c_str());
}

void modtool_print_summary(const ModPackage& package) {
  std::printf("id: %s\nversion: %s\nname: %s\nchannel: %s\nformat_version: %d\n", package.id.c_str(),
              package.version.c_str(), package.name.c_str(), mod_channel_name(package.channel), package.format_version);
  std::printf("targets:\n");
  for (const ModTarget& t : package.targets)
    std::printf("  %s%s%s%s%s\n", t.game_id.c_str(), t.exe_sha256.empty() ? "" : " exe ", t.exe_sha256.c_str(),
                t.disc_sha256.empty() ? "" : " disc ", t.disc_sha256.c_str());
  for (const ModRequirement& d : package.dependencies) std::printf("dependency: %s %s\n", d.id.c_str(), d.version.c_str());
  if (!package.conflicts.empty()) std::printf("conflicts: %s\n", modtool_join(package.conflicts).c_str());
  if (!package.disables.empty()) std::printf("disables: %s\n", modtool_join(package.disables).c_str());
  for (const ModFeature& f : package.features) {
    std::printf("feature %s \"%s\" (%s%s%s%s%s%s)\n", f.id.c_str(), f.name.c_str(), mod_channel_name(f.channel),
                f.default_enabled ? ", on" : "", f.quick ? ", quick" : "", f.hidden ? ", hidden" : "",
                f.host_only ? ", host_only" : "", f.vsync_off ? ", vsync off" : "");
    for (const ModOption& o : package.options)
      if (o.feature == f.id) modtool_print_option(o);
    for (const ModResource& r : package.resources)
      if (r.feature == f.id)
        std::printf("  resource %s %s%s%s%s%s%s%s\n", r.id.c_str(), r.format.c_str(), r.required ? " required" : "",
                    r.size ? (" size " + std::to_string(r.size)).c_str() : "",
                    r.default_path.empty() ? "" : (" default " + r.default_path).c_str(),
                    r.input_only ? " input_only" : "",
                    r.shared_source.empty() ? "" : (" shared " + r.shared_source).c_str(),
                    modtool_conditions(r.conditions).c_str());
    for (const ModConstraint& c : package.constraints)
      if (c.feature == f.id) modtool_print_constraint(c);
    for (size_t i = 0; i < package.patches.size(); ++i)
      if (package.patches[i].feature == f.id) modtool_print_patch(package, i);
    for (size_t i = 0; i < package.overlays.size(); ++i) {
      const ModOverlay& o = package.overlays[i];
      if (o.feature != f.id) continue;
      std::printf("  overlay #%zu %s %" PRId64 " %" PRId64 " bytes order %" PRId64 " %s%s\n", i,
                  modtool_target(o.target), o.offset, o.size, o.order,
                  o.file.empty() ? ("resource " + o.resource).c_str()
                                 : ("file " + modtool_relative(package, o.file)).c_str(),
                  modtool_conditions(o.conditions).c_str());
    }
    for (const ModPlugin& p : package.plugins)
      if (p.feature == f.id)
        std::printf("  plugin %s order %" PRId64 "%s%s%s%s%s\n", p.id.c_str(), p.order, p.local_view ? " local_view" : "",
                    p.input ? " input" : "", p.host_output ? " host_output" : "", p.host_only ? " host_only" : "",
                    modtool_conditions(p.conditions).c_str());
    for (const ModFeatureRequirement& r : package.requirements)
      if (r.feature == f.id)
        std::printf("  requires %s/%s %s%s\n", r.package.c_str(), r.requires_feature.c_str(), r.version.c_str(),
                    modtool_conditions(r.conditions).c_str());
  }
  for (const ModDerivedDisc& d : package.derived_discs)
    std::printf("derived_disc %s %s %" PRId64 " bytes%s\n", d.kind.c_str(), modtool_relative(package, d.patch).c_str(),
                d.output_size, modtool_conditions(d.conditions).c_str());
}

int modtool_check(const fs::path& path) {
  std::error_code ec;
  const fs::path manifest = fs::is_directory(path, ec) ? path / "manifest.toml" : path;
  ModPackage package;
  std::string error;
  if (!ModPackageManager::read_manifest(manifest, package, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  modtool_print_summary(package);
  return 0;
}

int modtool_usage() {
  std::fprintf(stderr,
               "usage: modtool check PATH...\n"
               "       modtool [--mods-root DIR] [--data-dir DIR | --state-dir DIR] install ARCHIVE | list\n"
               "               | remove ID VERSION | select ID VERSION | enable ID [FEATURE] on|off\n"
               "               | set ID [FEATURE] OPTION VALUE | resource ID FEATURE RESOURCE PATH | migrate SETTINGS\n"
               "       modtool [--data-dir DIR | --state-dir DIR] plan ROOT [--game ID] [--exe FILE] [--disc IMAGE]\n"
               "               [--preview]\n");
  return 2;
}

int modtool_fail(const std::string& message) {
  std::fprintf(stderr, "modtool: %s\n", message.c_str());
  return 1;
}

void modtool_list(const ModPackageManager& m) {
  for (const auto& [id, versions] : m.catalog) {
    const ModPackage* in_use = m.selected_package(id);
    for (const auto& [version, package] : versions) {
      std::printf("%s %s %s%s%s\n", id.c_str(), version.c_str(),
                  package.origin == ModPackageOrigin::bundled ? "bundled" : "installed",
                  package.overrides_bundled ? ", over a bundled copy" : "", &package == in_use ? ", in use" : "");
      if (&package != in_use) continue;
      for (const ModFeature& f : package.features)
        std::printf("  %s %s\n", f.id.c_str(), m.feature_enabled(id, f.id) ? "on" : "off");
    }
  }
  for (const std::string& id : m.dormant_selections())
    std::printf("%s: selection kept, not in the catalogue\n", id.c_str());
}

// One edit through the manager's setters, then state.toml saved.
int modtool_edit(ModPackageManager& m, const std::vector<std::string>& a) {
  const auto on_off = [](const std::string& word, bool* on) {
    *on = word == "on";
    return word == "on" || word == "off";
  };
  std::string error;
  bool ok = false, on = false;
  const std::string& command = a[0];
  if (command == "remove" && a.size() == 3) {
    ok = m.remove_version(a[1], a[2], &error);
  } else if (command == "select" && a.size() == 3) {
    ok = m.select_version(a[1], a[2], &error);
  } else if (command == "enable" && a.size() == 3 && on_off(a[2], &on)) {
    ok = m.set_enabled(a[1], on, &error);
  } else if (command == "enable" && a.size() == 4 && on_off(a[3], &on)) {
    ok = m.set_feature_enabled(a[1], a[2], on, &error);
  } else if (command == "set" && a.size() == 4) {
    ok = m.set_option(a[1], a[2], a[3], &error);
  } else if (command == "set" && a.size() == 5) {
    ok = m.set_feature_option(a[1], a[2], a[3], a[4], &error);
  } else if (command == "resource" && a.size() == 5) {
    ok = m.set_feature_resource_path(a[1], a[2], a[3], a[4], &error);
  } else if (command == "migrate" && a.size() == 2) {
    // The migration saves state.toml itself when it changed anything.
    return migrate_legacy_video_settings(m, a[1], &error) ? 0 : modtool_fail(error);
  } else {
    return modtool_usage();
  }
  if (!ok) return modtool_fail(error);
  // A removal changes no choice: an unreadable state.toml stays as it is without failing it.
  if ((command != "remove" || m.unreadable_state.empty()) && !m.save_state(&error)) return modtool_fail(error);
  return 0;
}

std::string modtool_hex(const uint8_t* bytes, size_t n) {
  std::string text;
  char two[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, i ? " %02X" : "%02X", bytes[i]);
    text += two;
  }
  return text;
}

// The bytes each write of the plan guards, from the files given: a main-program write from the PS-X
// EXE's text at its load address, a disc write from the image's sector. One "guard:" line per write
// whose bytes differ (with the bytes found) or lie outside the file; false when there was any.
bool modtool_guards_hold(const ModResolution& plan, const std::vector<uint8_t>& exe, const std::string& disc) {
  std::optional<Tessivane::PS1Executable> program;
  if (!exe.empty()) {
    std::string why;
    program = Tessivane::PS1ExeParser::parse_buffer(exe, why);
    if (!program) std::printf("guard: the EXE given is no PS-X EXE (%s): its guards are not checked\n", why.c_str());
  }
  PS1::ISOReader image;
  const bool have_disc = !disc.empty() && image.Open(resolve_disc_path(disc).mount_path.string());
  bool held = true;
  for (const ModResolution::Write& w : plan.writes) {
    const size_t n = w.expected.size();
    std::vector<uint8_t> found(n);
    const char* where = nullptr;
    char at[48];
    if (w.target == ModPatchTarget::main_exe) {
      if (!program) continue;
      std::snprintf(at, sizeof at, "0x%08" PRIX64, static_cast<uint64_t>(w.offset));
      const uint64_t start = program->header.load_address() & 0x1FFFFFFFu, address = w.offset & 0x1FFFFFFFu;
      if (address < start || address - start + n > program->text.size()) where = "outside the EXE's program text";
      else std::memcpy(found.data(), program->text.data() + (address - start), n);
    } else {
      if (!have_disc) continue;
      const bool raw = w.target == ModPatchTarget::disc_raw;
      const uint64_t sector = raw ? 2352 : 2048;
      std::vector<uint8_t> bytes(sector);
      const uint32_t lba = static_cast<uint32_t>(w.offset / sector);
      std::snprintf(at, sizeof at, "%s offset 0x%" PRIX64, modtool_target(w.target), static_cast<uint64_t>(w.offset));
      if (w.offset / sector > UINT32_MAX || !(raw ? image.ReadRawSector(lba, bytes.data()) : image.ReadSector(lba, bytes.data())))
        where = "outside the disc";
      else std::memcpy(found.data(), bytes.data() + w.offset % sector, n);
    }
    if (!where && found == w.expected) continue;
    held = false;
    if (where)
      std::printf("guard: %s/%s at %s: %s\n", w.package.c_str(), w.feature.c_str(), at, where);
    else
      std::printf("guard: %s/%s at %s: expected %s, found %s\n", w.package.c_str(), w.feature.c_str(), at,
                  modtool_hex(w.expected.data(), n).c_str(), modtool_hex(found.data(), n).c_str());
  }
  return held;
}

// The plan the program would resolve for this game, main program and disc, with its fingerprint.
int modtool_plan(const fs::path& state_dir, const std::vector<std::string>& a) {
  if (a.size() < 2) return modtool_usage();
  std::string game, exe, disc;
  bool preview = false;
  for (size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "--preview") preview = true;
    else if (i + 1 < a.size() && a[i] == "--game") game = a[++i];
    else if (i + 1 < a.size() && a[i] == "--exe") exe = a[++i];
    else if (i + 1 < a.size() && a[i] == "--disc") disc = a[++i];
    else return modtool_usage();
  }
  std::string error, exe_sha, disc_sha;
  std::vector<uint8_t> exe_bytes;
  if (!exe.empty()) {
    if (!read_file(exe, &exe_bytes, &error)) return modtool_fail(error);
    exe_sha = fingerprint_text(std::string_view(reinterpret_cast<const char*>(exe_bytes.data()), exe_bytes.size()));
  }
  if (!disc.empty() && !disc_content_sha256(disc, &disc_sha, &error)) return modtool_fail(error);
  if (!state_dir.empty()) ModPackageManager::set_user_state_dir(state_dir);
  ModPackageManager m(a[1]);
  if (!m.scan(&error) || !m.load_state(&error)) return modtool_fail(error);
  for (const ModIgnoredManifest& ignored : m.ignored_manifests)
    std::fprintf(stderr, "modtool: ignored %s\n", ignored.text().c_str());
  // The program's compiled-in plug-ins, so that packages naming them resolve as they do there.
  psx_register_builtin_plugins();
  // As a launch does: the disc's digest enters the plan only when the selected content depends on it.
  const std::string source_disc = m.launch_needs_disc_digest(game) ? disc_sha : std::string();
  const ModResolution plan = m.resolve(game, exe_sha, source_disc, preview);
  for (const std::string& line : plan.errors) std::printf("error: %s\n", line.c_str());
  for (const ModResolution::Diagnostic& d : plan.diagnostics)
    std::printf("diagnostic: %s/%s %s/%s %s\n", d.package.c_str(), d.feature.c_str(), d.other_package.c_str(),
                d.other_feature.c_str(), d.resource.c_str());
  for (const ModResolution::ImplicitFeature& f : plan.implicit_features)
    std::printf("implicit: %s/%s required by %s/%s\n", f.package.c_str(), f.feature.c_str(),
                f.required_by_package.c_str(), f.required_by_feature.c_str());
  if (!plan.ok) return 1;
  std::fputs(mod_plan_canonical_text(plan, source_disc).c_str(), stdout);
  std::printf("fingerprint: %s\n", plan.fingerprint.c_str());
  if (!disc_sha.empty()) std::printf("disc_sha256: %s\n", disc_sha.c_str());
  return modtool_guards_hold(plan, exe_bytes, disc) ? 0 : 1;
}

int modtool_manage(const fs::path& root, const fs::path& state_dir, const std::vector<std::string>& a) {
  if (!state_dir.empty()) ModPackageManager::set_user_state_dir(state_dir);
  ModPackageManager m(root);
  std::string error;
  if (!m.scan(&error)) return modtool_fail(error);
  for (const ModIgnoredManifest& ignored : m.ignored_manifests)
    std::fprintf(stderr, "modtool: ignored %s\n", ignored.text().c_str());
  if (a[0] == "install") {
    if (a.size() != 2) return modtool_usage();
    std::string id, version;
    if (!m.install_archive(a[1], &id, &version, &error)) return modtool_fail(error);
    std::printf("installed %s %s\n", id.c_str(), version.c_str());
    return 0;
  }
  // An unreadable state.toml is named and kept: listing and removing still work, and an edit that
  // would save the choices is refused by the manager.
  if (!m.load_state(&error)) std::fprintf(stderr, "modtool: %s\n", error.c_str());
  if (a[0] == "list") {
    if (a.size() != 1) return modtool_usage();
    modtool_list(m);
    return 0;
  }
  return modtool_edit(m, a);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "check") == 0) {
    int status = 0;
    for (int i = 2; i < argc; ++i) status |= modtool_check(argv[i]);
    return status;
  }
  fs::path root = exe_dir_from_argv(argv[0]) / "mods", state_dir;
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mods-root") == 0) root = argv[i + 1];
    else if (std::strcmp(argv[i], "--state-dir") == 0) state_dir = argv[i + 1];
    // The program's own option, read as it reads it (a relative folder from the program's folder):
    // the choices live in the data folder's mods/.
    else if (std::strcmp(argv[i], "--data-dir") == 0)
      state_dir = (exe_dir_from_argv(argv[0]) / argv[i + 1]).lexically_normal() / "mods";
    else break;
  }
  if (i >= argc) return modtool_usage();
  // Say which folders a run without --mods-root works on, so they can be matched to the program's.
  if (std::strcmp(argv[i], "plan") != 0 && root == exe_dir_from_argv(argv[0]) / "mods")
    std::fprintf(stderr, "modtool: mods root %s, choices in %s (--mods-root, --data-dir and --state-dir name others)\n",
                 root.c_str(), (state_dir.empty() ? root : state_dir).c_str());
  if (std::strcmp(argv[i], "plan") == 0) return modtool_plan(state_dir, std::vector<std::string>(argv + i, argv + argc));
  return modtool_manage(root, state_dir, std::vector<std::string>(argv + i, argv + argc));
}
