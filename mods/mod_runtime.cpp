// The mod session: start-up, the read accessors, preparation progress, commit and plan installation,
// resource preparation and the disc digest.
#include "mods/mod_runtime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "common/psx_env.h"
#include "disc/disc_content.h"
#include "mods/launch_timing.h"
#include "mods/mod_hooks.h"
#include "mods/mod_runtime_netplay.h"
#include "mods/mod_services.h"
#include "mods/mod_texture_packs.h"
#include "mods/netplay_profile.h"

namespace fs = std::filesystem;

namespace TessivaneV4 {

// The progress callback of the launcher call running on this thread, or null.
// mod_runtime_prepare_for_launcher sets and restores it; being per thread, it leaves a commit on
// another thread without progress reports.
thread_local const ModPrepareProgress* active_prepare_progress = nullptr;

namespace {

void copy_error(const std::string& text, std::string* error) {
  if (error) *error = text;
}

// A plan without its borrowed package pointers: they point into the resolving manager's catalogue,
// which a later scan or manager swap frees, so the session never keeps them.
ModResolution without_borrowed(ModResolution plan) {
  // The argument is a copy, so install_plan can store a stripped plan and still read the package
  // pointers from its own.
  plan.packages.clear();
  return plan;
}

bool targets_game(const ModPackage& package, const std::string& game_id) {
  for (const ModTarget& t : package.targets)
    if (t.game_id == "*" || t.game_id == game_id) return true;
  return false;
}

// Turns a game id into one folder name: "AB-12.3" becomes "AB-12_3" and an empty id becomes
// "game". Ids that differ only in replaced characters share a folder.
std::string folder_word(const std::string& game_id) {
  std::string word = game_id;
  // The cast matters because isalnum is undefined for negative char values.
  for (char& c : word)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '_';
  return word.empty() ? "game" : word;
}

// Gives the "pack" resource of a texture plugin a folder of its own when nothing else supplies
// one. Problems are printed and skipped, so they never stop start-up.
void texture_pack_defaults(RuntimeMods& s) {
  const std::string word = folder_word(s.game_id);
  for (const auto& entry : s.manager.catalog) {
    const ModPackage* package = s.manager.selected_package(entry.first);
    if (!package || !targets_game(*package, s.game_id)) continue;
    for (const ModPlugin& plugin : package->plugins) {
      if (plugin.id != "psx.hd-textures") continue;
      // A path the user chose or the package already supplies is left alone, and no folders are
      // created in it.
      if (!s.manager.feature_resource_path(package->id, plugin.feature, "pack").empty()) continue;
      const ModResource* pack = nullptr;
      for (const ModResource& r : package->resources)
        if (r.feature == plugin.feature && r.id == "pack" && (r.format == "directory" || r.format == "folder")) {
          pack = &r;
          break;
        }
      if (!pack) continue;
      std::string error;
      if (!s.manager.set_generated_feature_resource_default(package->id, plugin.feature, "pack",
                                                             fs::path("texture-packs") / word, &error)) {
        std::fprintf(stderr, "tessivane: texture pack folder: %s\n", error.c_str());
        continue;
      }
      // The default set above is relative, so the full path is asked back from the manager before
      // folders are created under it.
      const fs::path folder = s.manager.feature_resource_path(package->id, plugin.feature, "pack");
      std::error_code ec;
      for (const char* sub : {"replacements", "dumps"}) {
        fs::create_directories(folder / sub, ec);
        if (ec) {
          std::fprintf(stderr, "tessivane: texture pack folder: %s\n", ec.message().c_str());
          break;
        }
      }
    }
  }
}

}  // namespace

// Shared by initialization and install_plan, so extents, replacements and audio tracks of an
// earlier plan do not mix with those of the next one.
void drop_appended_content(RuntimeMods& s) {
  s.disc_extents.clear();
  s.replaced_ranges.clear();
  s.replaced_sectors.clear();
  s.audio_tracks.clear();
  s.extent_start_lba = 0;
}

void clear_disc_request_provider();  // mod_runtime_disc.cpp
void clear_mounted_disc_resolver();  // mod_runtime_files.cpp

// Takes down the previous session completely before it loads the new one, so hooks, plans and
// digests of another game cannot leak in. Scan comes before the saved state, and both before the
// texture defaults, which read the catalogue and the selections.
bool mod_runtime_initialize(const fs::path& mods_root, const std::string& game_id, uint32_t entry_pc,
                            const fs::path& main_exe, std::string* error) {
  clear_disc_request_provider();
  clear_mounted_disc_resolver();
  psx_mod_netplay_set_active(0);
  psx_mod_netplay_set_options_identity("");
  RuntimeMods& s = state();
  offline_manager_drop();
  session_plan_fp().clear();
  s.manager.set_root(fs::path());
  clear_function_entry_hooks();
  drop_appended_content(s);
  psx_mod_clear_function_replacements();
  s.committed_plan = ModResolution{};
  s.committed_packages.clear();
  s.plan_installed = false;
  reset_live_option_overrides();
  s.latest_plan = ModResolution{};
  s.raw_write_index.clear();
  s.user_write_index.clear();
  s.raw_overlay_index.clear();
  s.user_overlay_index.clear();
  s.game_id.clear();
  s.last_error.clear();
  s.exe_sha256.clear();
  s.measured_disc_sha256.clear();
  s.measured_disc_path.clear();
  s.effective_disc_path.clear();
  s.main_writes_done = s.main_writes_rejected = false;
  // initialised stays false until the end. If scan or load_state fails, preparation and commit
  // therefore treat mods as off, and run overrides are refused.
  s.disc_patches_enabled = s.initialised = s.disc_plan_rejected = false;
  s.refusal_to_show.clear();
  note_main_writes_due(s);
  s.netplay_view = false;
  s.main_entry = 0;

  s.manager.set_root(mods_root);
  s.manager.excluded_package_ids.clear();
  s.game_id = game_id;
  // The mask drops the top three address bits, so 0x80010000 and 0xA0010000 both become
  // 0x00010000.
  s.main_entry = entry_pc & 0x1FFFFFFFu;
  // Tested on the unmasked argument: an entry of 0 means the configuration gave none.
  s.entry_from_config = entry_pc != 0;
  if (!s.manager.scan(&s.last_error) || !s.manager.load_state(&s.last_error)) {
    copy_error(s.last_error, error);
    return false;
  }
  std::string why;
  // A failed migration is only reported; the session starts without it.
  if (!migrate_legacy_video_settings(s.manager, mods_root.parent_path() / "settings.toml", &why))
    std::fprintf(stderr, "tessivane: %s\n", why.c_str());
  for (const ModIgnoredManifest& ignored : s.manager.ignored_manifests)
    std::fprintf(stderr, "tessivane: mod manifest ignored: %s\n", ignored.text().c_str());
  for (const std::string& id : s.manager.dormant_selections())
    std::printf("tessivane: mod selection kept but inactive: %s is not in this build's mod catalog\n", id.c_str());
  texture_pack_defaults(s);
  // An executable that cannot be hashed does not stop start-up. Its digest stays empty and the
  // error is dropped, so a later failure does not report this one.
  if (!disc_content_sha256(main_exe, &s.exe_sha256, &s.last_error)) {
    s.exe_sha256.clear();
    s.last_error.clear();
  }
  s.initialised = true;
  note_main_writes_due(s);
  psx_mod_netplay_set_profile_selector(&requested_netplay_profile);
  psx_mod_netplay_set_player_count_selector(&requested_netplay_players);
  return true;
}

bool mod_runtime_add_run_override(const std::string& feature, const std::string& key, const std::string& value,
                                  std::string* error) {
  RuntimeMods& s = state();
  if (!s.initialised) {
    copy_error("mods are off for this run", error);
    return false;
  }
  return s.manager.add_run_override(feature, key, value, error);
}

fs::path mod_runtime_state_dir() { return state().manager.state_dir(); }
bool mod_runtime_try_prepare_cached(const fs::path&) { return false; }

// True means go on, which is also the answer when there is no callback or an empty one. Only a
// callback that returns false cancels.
bool preparation_continues(float progress, const std::string& step, std::string* error) {
  const ModPrepareProgress* callback = active_prepare_progress;
  if (!callback || !*callback) return true;
  if ((*callback)(progress, step)) return true;
  copy_error("Preparation canceled.", error);
  return false;
}

// ---- Disc digest and resource preparation ----

bool measured_disc_digest(const fs::path& disc, std::string* digest, std::string* error) {
  HostLaunchTimingScope scope(kHostLaunchDiscHash, nullptr, nullptr);
  // Counted before hashing, so failed attempts are included; an empty path is not counted.
  if (!disc.empty()) psx_mod_counter_add("startup.disc_hash", 1);
  const bool ok = disc_content_sha256(disc, digest, error);
  if (ok) scope.set_ok();
  return ok;
}

// The digest is remembered by path. A failed hash stores the path with an empty digest, which
// makes the next call try again instead of reusing it.
bool ensure_measured_disc(RuntimeMods& s, const fs::path& disc, std::string* error) {
  if (disc == s.measured_disc_path && !s.measured_disc_sha256.empty()) return true;
  std::string digest;
  const bool ok = measured_disc_digest(disc, &digest, error);
  s.measured_disc_path = disc;
  s.measured_disc_sha256 = ok ? digest : std::string();
  return ok;
}

fs::path mod_import_cache_folder(std::string* error) {
  return mod_import_cache_folder(psx_env_get("XDG_CACHE_HOME"), psx_env_get("HOME"), fs::path(), error);
}

// With HOME=/home/u and no XDG_CACHE_HOME the result is /home/u/.cache/tessivane/imports. An
// XDG_CACHE_HOME that is set but empty leads to the temporary folder, without a look at HOME.
fs::path mod_import_cache_folder(const char* xdg_cache_home, const char* home, const fs::path& temporary,
                                 std::string* error) {
  fs::path base;
  if (xdg_cache_home) {
    base = xdg_cache_home;
  } else if (home) {
    base = fs::path(home) / ".cache";
  }
  if (base.empty()) {
    // The shared temporary folder: a folder of this user's own, closed to everyone else, so no
    // other account can plant or read prepared content.
    std::error_code ec;
    const fs::path tmp = temporary.empty() ? fs::temp_directory_path(ec) : temporary;
    // For user id 1000 this is normally /tmp/tessivane-1000; /tmp also serves when the system
    // names no temporary folder.
    base = (ec ? fs::path("/tmp") : tmp) / ("tessivane-" + std::to_string(getuid()));
    // An existing entry is no error yet, because the check below decides whether it can be used.
    if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
      if (error) *error = "cannot create import cache folder " + base.string() + ": " + std::strerror(errno);
      return {};
    }
    struct stat st {};
    // lstat does not follow links, so a link planted under this name is not taken for a folder.
    // The order matters: the mode is changed only after type and owner have passed. A mode of 0755
    // has 055 left under the 077 mask and is tightened to 0700.
    if (lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        ((st.st_mode & 077) != 0 && chmod(base.c_str(), 0700) != 0)) {
      if (error) *error = "import cache folder " + base.string() + " is not a private folder of this user";
      return {};
    }
  }
  // The two subfolders are only named here, not created.
  return base / "tessivane" / "imports";
}

bool prepare_resources(const fs::path& disc, std::string* error, bool measure) {
  HostLaunchTimingScope scope(kHostLaunchPrepareResources, nullptr, nullptr);
  RuntimeMods& s = state();
  // With mods off there is nothing to prepare, and that counts as success.
  if (!s.initialised) {
    scope.set_ok();
    return true;
  }
  // measure is false when commit has found that no selected content depends on the disc digest. An
  // empty disc path is not hashed either.
  if (measure && !disc.empty() && !ensure_measured_disc(s, disc, &s.last_error)) {
    copy_error(s.last_error, error);
    return false;
  }
  // Without an active callback this stays an empty function, which the manager skips.
  ModPrepareProgress progress;
  if (active_prepare_progress && *active_prepare_progress) progress = *active_prepare_progress;
  const fs::path imports = mod_import_cache_folder(&s.last_error);
  if (imports.empty() || !s.manager.prepare_resources(s.game_id, disc, imports, &s.last_error, false, progress)) {
    copy_error(s.last_error, error);
    return false;
  }
  scope.set_ok();
  return true;
}

bool mod_runtime_prepare_resources(const fs::path& disc, std::string* error) {
  return prepare_resources(disc, error, true);
}

// ---- Commit ----

bool mod_runtime_commit(const std::string& disc_path, std::string* error, bool for_launch) {
  HostLaunchTimingScope scope(kHostLaunchCommit, nullptr, nullptr);
  // The required disc is checked first, and also when mods are off, because the requirement does
  // not come from the mod session.
  if (!required_disc_content_matches(disc_path, required_disc_sha256(), error, required_disc_fps())) return false;
  RuntimeMods& s = state();
  s.netplay_view = false;
  if (!s.initialised) {
    scope.set_ok();
    return true;
  }
  if (!preparation_continues(-1.0f, "Checking selected content", error)) return false;
  const fs::path disc = disc_path;
  bool measure = true;
  // A commit that is not for launch hashes the disc every time, even when the path is unchanged.
  bool measure_now = !for_launch;
  if (for_launch) {
    // At launch the full hash is skipped unless netplay, a session plan, a required disc or the
    // selected mods need it.
    const bool needed = psx_mod_netplay_is_active() || !session_plan_fp().empty() || !required_disc_sha256().empty() ||
                        s.manager.launch_needs_disc_digest(s.game_id);
    if (!needed) {
      s.measured_disc_path = disc;
      // Clearing the old digest keeps a value measured for another disc from reaching resolve
      // below.
      s.measured_disc_sha256.clear();
      measure = false;
    } else {
      // The launch reuses a digest already measured for this path.
      measure_now = !(disc == s.measured_disc_path && !s.measured_disc_sha256.empty());
    }
  }
  if (measure_now) {
    std::string digest;
    s.measured_disc_path = disc;
    // The error is passed over here. The digest stays empty, so prepare_resources tries again for
    // a non-empty path and reports the failure itself.
    s.measured_disc_sha256 = measured_disc_digest(disc, &digest, nullptr) ? digest : std::string();
  }
  // Has to run before resolve, because the prepared files are written into the selections that
  // resolve reads.
  if (!prepare_resources(disc, error, measure)) return false;
  ModResolution plan;
  {
    HostLaunchTimingScope resolve(kHostLaunchResolve, nullptr, nullptr);
    plan = s.manager.resolve(s.game_id, s.exe_sha256, s.measured_disc_sha256, false);
    if (plan.ok) resolve.set_ok();
  }
  // A launch saves the selections and skips the netplay check inside install_plan; any other
  // commit does the opposite.
  const bool ok = install_plan(s, std::move(plan), for_launch, !for_launch, error);
  if (ok) scope.set_ok();
  return ok;
}

bool mod_runtime_prepare_for_launcher(const fs::path& disc, std::string* error, const ModPrepareProgress& progress) {
  // The earlier pointer is put back on return and on an exception. Otherwise the thread would keep
  // a pointer to a callback that may be gone after this call.
  const ModPrepareProgress* saved = active_prepare_progress;
  active_prepare_progress = &progress;
  bool ok = false;
  try {
    ok = mod_runtime_commit(disc.string(), error, true);
  } catch (...) {
    active_prepare_progress = saved;
    throw;
  }
  active_prepare_progress = saved;
  return ok;
}

// ---- Installation ----

bool install_plan(RuntimeMods& s, ModResolution plan, bool persist, bool verify_netplay, std::string* error) {
  // Steps that fail leave their text in s.last_error, and this hands it to the caller.
  auto fail = [&]() {
    copy_error(s.last_error, error);
    return false;
  };
  // Recorded even if the plan is refused below, while committed_plan changes only after all the
  // checks have passed.
  s.latest_plan = without_borrowed(plan);
  for (const ModResolution::ImplicitFeature& f : plan.implicit_features)
    std::printf("tessivane: mod feature %s/%s activated implicitly (required by %s/%s)\n", f.package.c_str(),
                f.feature.c_str(), f.required_by_package.c_str(), f.required_by_feature.c_str());
  if (!plan.ok) {
    s.last_error.clear();
    // Joins the errors with line breaks between them, so two errors give two lines and no trailing
    // break.
    for (size_t i = 0; i < plan.errors.size(); ++i) s.last_error += (i ? "\n" : "") + plan.errors[i];
    return fail();
  }
  for (const ModResolution::Plugin& p : plan.plugins)
    if (p.id == "psx.hd-textures" && s.manager.selected_package(p.package) &&
        !texture_install_check(p.package, p.feature, &s.last_error, true))
      return fail();
  if (verify_netplay) {
    for (const ModResolution::Resource& r : plan.resources)
      if (!r.media || r.sha256.size() != 64) {
        s.last_error = r.package + "/" + r.feature + ": netplay requires a verified size and SHA-256 for resource " + r.id;
        return fail();
      }
    if (!mod_runtime_verify_session_plan_fp(&s.last_error)) return fail();
  }
  {
    HostLaunchTimingScope step(kHostLaunchOverlayVerify, nullptr, nullptr);
    // Overlays and the derived disc are handled while the old plan is still installed, so a
    // failure here leaves that plan in place.
    if (!verify_stock_overlays(s, plan)) return fail();
    step.set_ok();
  }
  fs::path derived;
  {
    HostLaunchTimingScope step(kHostLaunchDerivedDisc, nullptr, nullptr);
    if (!build_derived_disc(s, plan, &derived)) return fail();
    step.set_ok();
  }
  // The last chance to cancel, before anything is saved or replaced.
  if (!preparation_continues(1.0f, "Content ready", &s.last_error)) return fail();
  if (persist) {
    // The selection is this run's either way: a data folder that cannot keep it (read-only, full,
    // a state file kept unreadable) loses it for the next start only, and says so.
    HostLaunchTimingScope step(kHostLaunchSaveState, nullptr, nullptr);
    std::string why;
    if (s.manager.save_state(&why)) step.set_ok();
    else std::fprintf(stderr, "tessivane: mod choices not kept for the next start: %s\n", why.c_str());
  }
  // From here on no step returns a failure. What belongs to the old plan is removed before the new
  // one takes its place.
  clear_disc_request_provider();
  clear_function_entry_hooks();
  drop_appended_content(s);
  s.committed_packages.clear();
  // Copies the package details by value while the pointers are still there; the next step clears
  // them from the plan.
  for (const ModPackage* package : plan.packages)
    if (package) s.committed_packages.push_back({package->id, package->save_compatibility, package->name, package->version});
  s.committed_plan = without_borrowed(std::move(plan));
  s.plan_installed = true;
  reset_live_option_overrides();
  psx_mod_clear_function_replacements();
  {
    HostLaunchTimingScope step(kHostLaunchBuildDiscIndex, nullptr, nullptr);
    // The index builder gets only the session, so the committed plan must be stored, and the old
    // content dropped, before this call.
    build_disc_index(s);
    step.set_ok();
  }
  // Stays empty unless build_derived_disc has filled in a path.
  s.effective_disc_path = derived;
  // The new plan starts with its main writes neither done nor rejected, whatever happened under
  // the old one.
  s.main_writes_done = s.main_writes_rejected = false;
  s.refusal_to_show.clear();
  note_main_writes_due(s);
  s.last_error.clear();
  return true;
}

}  // namespace TessivaneV4
