/*
 * Matches a disc image against a catalog of executables, so that a start can tell whether this
 * build, another one or none fits the disc. load fills one shared state with the checked profiles,
 * and identify looks a disc up in it. startup and picked build on both, for the command line and
 * for a disc chosen later, and keep the accepted disc with remember. With no profiles in the state
 * both return before they touch a disc, and both turn exceptions from below into a status.
 */
#include "host/regional.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <toml.hpp>

#include "config/toml_parse.h"

#include "common/atomic_file.h"
#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "host/disc_roster.h"
#include "runtime/core/psx_sha256.h"

namespace fs = std::filesystem;

namespace TessivaneV4::regional {

namespace {

struct State {
  std::vector<Profile> profiles;
  fs::path self, root;
  bool disc_selection_locked = false;
  std::string selected_disc;
};

State& state() {
  static State s;
  return s;
}

constexpr const char* kCatalog = "regional-launch.toml";
constexpr const char* kSelection = "europe-selection.toml";

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Equal paths need no file access; otherwise the file system decides, so a link and its target
// count as one file. Paths that cannot be compared count as different.
bool same_file(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

bool is_self(const fs::path& backend) { return same_file(backend, state().self); }

fs::path canonical_or_normal(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

std::string normal_absolute(const std::string& text) {
  // The working folder is resolved into the path, so a remembered disc does not depend on where
  // the next start happens.
  std::error_code ec;
  fs::path abs = fs::absolute(text, ec);
  return (ec ? fs::path(text) : abs).lexically_normal().string();
}

}  // namespace

void load(const char* argv0) {
  State& s = state();
  // Starts from an empty state, so a catalog that fails below leaves no profiles of an earlier
  // load; the new list is stored after its last check.
  s = State{};
  std::error_code ec;
  s.self = canonical_or_normal(fs::absolute(argv0 ? argv0 : "", ec));
  fs::path folder = s.self.parent_path(), catalog;
  for (int i = 0; i < 4 && !folder.empty(); ++i) {
    if (fs::is_regular_file(folder / kCatalog, ec)) {
      catalog = folder / kCatalog;
      break;
    }
    // The root folder is its own parent, so the walk ends there instead of looking at it again.
    if (folder == folder.parent_path()) break;
    folder = folder.parent_path();
  }
  if (catalog.empty()) return;
  s.root = canonical_or_normal(folder);
  const toml::value doc = TessivaneV4::toml_parse(catalog.string());
  if (doc.contains("disc_selection_locked") && doc.at("disc_selection_locked").is_boolean())
    s.disc_selection_locked = doc.at("disc_selection_locked").as_boolean();
  std::vector<Profile> list;
  for (const toml::value& t : doc.at("profile").as_array()) {
    Profile p;
    p.id = toml::get<std::string>(t.at("id"));
    p.sha256 = toml::get<std::string>(t.at("sha256"));
    p.size = t.at("size").as_integer();
    const fs::path backend(toml::get<std::string>(t.at("backend")));
    if (backend.empty() || backend.is_absolute()) fail("Profile backend must be relative");
    p.backend = canonical_or_normal(s.root / backend);
    // Both paths are canonical by now, so a link that leads out is caught as well as plain dots.
    // With the root /pkg, a backend "../x/game" becomes /x/game, and its relative path starts with
    // "..".
    const fs::path rel = p.backend.lexically_relative(s.root);
    if (rel.empty() || rel.begin()->string() == "..") fail("Profile backend escapes package");
    if (p.id.empty() || p.sha256.size() != 64 || p.size == 0) fail("Invalid regional identity");
    // Unique ids leave identify at most one candidate for a serial.
    for (const Profile& earlier : list)
      if (earlier.id == p.id || same_file(earlier.backend, p.backend)) fail("Duplicate regional profile");
    list.push_back(std::move(p));
  }
  bool declared = false;
  // Without its own entry this build would match no profile through is_self and could accept no
  // disc.
  for (const Profile& p : list) declared = declared || is_self(p.backend);
  if (!declared) fail("Executable not declared in regional catalog");
  s.profiles = std::move(list);
}

// The cheap tests come first: the serial, then the size, and the whole file is hashed for a
// profile that passes both. The serial alone is not enough, since an altered image can carry the
// same one. A file that cannot be hashed gives no profile, while a failing size query throws to
// the caller.
std::optional<Profile> identify(const std::string& disc, bool require_backend) {
  const DiscPathResolution r = resolve_disc_path(disc);
  const DiscIdentity id = identify_disc(disc, "", 0, false, false, nullptr);
  if (!id.opened || !id.iso_header_found || r.cue_fallback) return std::nullopt;
  for (const Profile& p : state().profiles) {
    if (p.id != id.serial) continue;
    if (static_cast<int64_t>(fs::file_size(r.data_path)) != p.size) continue;
    uint8_t digest[32];
    if (psx_sha256_file(r.data_path.c_str(), digest) != PSX_FILE_HASH_OK) return std::nullopt;
    std::error_code ec;
    if (sha256_hex(digest) == p.sha256 && (!require_backend || fs::is_regular_file(p.backend, ec))) return p;
  }
  return std::nullopt;
}

void remember(const Profile& profile, const std::string& disc) {
  // startup reads back the disc alone and identifies it afresh, so an image replaced since then is
  // noticed.
  toml::value record(toml::table{{"profile", profile.id}, {"disc", disc}});
  const std::string text = toml::format(record, 0);
  std::string error;
  // Published whole: another instance writing at the same time never leaves a mixed file.
  if (!psx::atomic_write_file((state().root / kSelection).string(), text.data(), text.size(), &error))
    throw std::runtime_error("Cannot save regional selection");
}

int startup(int argc, char** argv) {
  try {
    load(argc > 0 ? argv[0] : nullptr);
    State& s = state();
    if (s.profiles.empty()) return -1;
    std::string disc;
    bool has_disc = false, probe = false, select_only = false, exec = false, ui_route = false;
    for (int i = 1; i < argc; ++i) {
      const char* a = argv[i];
      if (!std::strcmp(a, "--disc") && i + 1 < argc) {
        disc = argv[++i];
        has_disc = true;
      } else if (!std::strcmp(a, "--regional-probe")) {
        probe = true;
      } else if (!std::strcmp(a, "--regional-select-only")) {
        select_only = true;
      } else if (!std::strcmp(a, "--regional-exec-probe")) {
        exec = true;
      } else if (!std::strcmp(a, "--regional-ui-route-probe")) {
        exec = ui_route = true;
      } else if (!std::strcmp(a, "--game") && i + 1 < argc) {
        // Steps over the option's value, so that a value spelled like one of the options here is
        // not taken for it.
        ++i;
      }
    }
    if (!has_disc) {
      std::error_code ec;
      const fs::path record = s.root / kSelection;
      if (fs::exists(record, ec)) {
        // A damaged record is no reason to refuse the start: the disc stays empty and the run goes
        // on as if none had been remembered.
        try {
          const toml::value doc = TessivaneV4::toml_parse(record.string());
          if (!doc.contains("disc") || !doc.at("disc").is_string()) throw std::runtime_error("no disc");
          disc = toml::get<std::string>(doc.at("disc"));
        } catch (const std::exception&) {
          std::fprintf(stderr, "Ignoring unreadable European selection record\n");
        }
      }
      if (disc.empty()) return select_only || probe ? 1 : -1;
    }
    disc = normal_absolute(disc);
    const std::optional<Profile> p = identify(disc, true);
    if (!p) {
      std::fprintf(stderr, "Unsupported European disc or missing backend\n");
      // A disc named on the command line must fit, so it ends the run with 1. One that came from
      // the record may have been moved or deleted since, and then the start goes on without it.
      return select_only || probe || has_disc ? 1 : -1;
    }
    if (select_only || probe) {
      if (select_only) remember(*p, disc);
      std::printf("regional profile=%s backend=%s\n", p->id.c_str(), p->backend.filename().c_str());
      return 0;
    }
    if (is_self(p->backend)) {
      if (exec) {
        std::printf("regional entered=%s\n", p->id.c_str());
        return 0;
      }
      // The normal start keeps the disc for selected_disc, and returns -1 so that main carries on.
      s.selected_disc = disc;
      remember(*p, disc);
      return -1;
    }
    if (ui_route) picked(disc);
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "regional launcher: %s\n", e.what());
    return 1;
  }
}

int picked(const std::string& disc) {
  if (state().profiles.empty()) return 0;
  try {
    const std::string d = normal_absolute(disc);
    // The backend must exist here too, so a disc whose executable is missing from the package
    // gives -1, as an unknown one does.
    const std::optional<Profile> p = identify(d, true);
    if (!p) return -1;
    if (!is_self(p->backend)) return 1;
    remember(*p, d);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "regional selection: %s\n", e.what());
    return -1;
  }
}

bool profiles_loaded() { return !state().profiles.empty(); }
fs::path executable_folder() { return state().self.parent_path(); }
std::string selected_disc() { return state().selected_disc; }
bool disc_selection_locked() { return state().disc_selection_locked; }
const std::vector<Profile>& profiles() { return state().profiles; }

}  // namespace TessivaneV4::regional
