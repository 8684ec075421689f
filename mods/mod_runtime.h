// The process's one mod session: the catalogue loaded at start-up, the plan committed for the
// running game, and what applying it to the main program and the disc needs. Every part of the mod
// runtime reaches it through `state()`. No lock: start-up, commits and activation never overlap,
// and the per-sector paths run on the emulator thread after the plan is installed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "mods/mod_runtime_hooks.h"
#include "runtime/core/dispatch_hooks.h"

struct CPUState;

namespace PS1 {
class ISOReader;
}

// A byte range of the disc's user data that a replaced file rewrites (its directory record).
struct DiscByteRange {
  uint64_t offset = 0;  // LBA * 2048 + offset in the sector
  std::vector<uint8_t> bytes;
};

// A CD audio track appended after the data track.
struct CddaTrack {
  uint32_t start = 0;  // in the CD audio address space
  uint32_t sectors = 0;
  uint32_t source_lba = 0;             // where on the disc its sectors are read without samples
  const uint8_t* samples = nullptr;    // sectors * 2352 bytes, or null
};

// What a plug-in passes to append audio tracks: a resource slice (name set, track 0) or a track of
// the effective disc (name null, offset 0, sectors 0, track >= 1).
struct VIZOveCddaTrack {
  const char* resource;
  uint64_t offset;
  uint32_t sectors;
  uint32_t track;
};

struct RuntimeMods {
  struct DiscExtent {
    uint32_t first_lba = 0;
    uint32_t sectors = 0;
    const uint8_t* data = nullptr;  // sectors * 2336 bytes (Mode 2 without sync and header)
  };
  using SectorIndex = std::map<uint32_t, std::vector<uint64_t>>;

  std::vector<DiscExtent> disc_extents;
  std::vector<DiscByteRange> replaced_ranges;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> replaced_sectors;  // stable while extents point in
  std::vector<CddaTrack> audio_tracks;
  uint32_t extent_start_lba = 0;
  bool activating = false;
  TessivaneV4::ModPackageManager manager{std::filesystem::path()};
  TessivaneV4::ModResolution committed_plan;
  // The committed plan's packages (the plan keeps no pointers into the catalogue).
  struct PlanPackage {
    std::string id;
    std::string save_compatibility;
    std::string name, version;  // for the start's "mods in use" line
  };
  std::vector<PlanPackage> committed_packages;
  TessivaneV4::ModResolution latest_plan;
  SectorIndex raw_write_index;
  SectorIndex user_write_index;
  SectorIndex raw_overlay_index;
  SectorIndex user_overlay_index;
  std::string game_id;
  std::string last_error;
  std::string exe_sha256;
  std::string measured_disc_sha256;
  std::filesystem::path measured_disc_path;
  std::filesystem::path effective_disc_path;
  uint32_t main_entry = 0;
  // The game config named the entry; otherwise each run's booted program gives it.
  bool entry_from_config = false;
  bool initialised = false;
  bool plan_installed = false;
  bool main_writes_done = false;
  // The main-program writes were refused at the entry: no later load applies them.
  bool main_writes_rejected = false;
  bool disc_patches_enabled = false;
  bool disc_plan_rejected = false;
  // Why a guard refused the plan, until the host has shown it to the player once.
  std::string refusal_to_show;
  bool netplay_view = false;
  bool launcher_netplay_context = false;
  const TessivaneV4::ModResolution::Plugin* current_plugin = nullptr;
  CPUState* current_cpu = nullptr;
  bool finish_requested = false;
};

using PsxModDiscRequestFn = int32_t (*)(int32_t* switch_now);
using ModPrepareProgress = std::function<bool(float, const std::string&)>;

namespace TessivaneV4 {

RuntimeMods& state();
// After any change of initialised or main_writes_done: the dispatcher asks mod_runtime_on_dispatch
// only while the main-program writes may still be due.
inline void note_main_writes_due(const RuntimeMods& s) {
  g_psx_dispatch_main_entry = s.main_entry;
  psx_dispatch_hook_set(kDispatchHookModMainWrites, s.initialised && !s.main_writes_done);
}
// "package/feature" of every feature whose plug-in forced vsync off in this run.
std::set<std::string>& vsync_forced_features();

const std::filesystem::path& mod_runtime_root();
std::filesystem::path mod_runtime_state_dir();
void mod_runtime_set_session_plan_fp(const std::string& fp);
const std::string& mod_runtime_session_plan_fp();
std::string& session_plan_fp();
// Always false: no prepared content is cached between sessions.
bool mod_runtime_try_prepare_cached(const std::filesystem::path& disc);

// This thread's preparation progress callback; null when none.
extern thread_local const ModPrepareProgress* active_prepare_progress;
// False (with "Preparation canceled." in `error`) when this thread's callback cancels.
bool preparation_continues(float progress, const std::string& step, std::string* error);

// Commits with `progress` as this thread's callback for the call.
bool mod_runtime_prepare_for_launcher(const std::filesystem::path& disc, std::string* error,
                                      const ModPrepareProgress& progress);
// Installs a resolved plan: checks, derived disc, state.toml (persist), then the switch-over.
bool install_plan(RuntimeMods& session, ModResolution plan, bool persist, bool verify_netplay, std::string* error);

// The disc digest plans are resolved against (timed, counted).
bool measured_disc_digest(const std::filesystem::path& disc, std::string* digest, std::string* error);
// The session's disc digest for `disc`, measured only when it is not already the recorded disc's;
// a failed measure leaves the digest empty.
bool ensure_measured_disc(RuntimeMods& session, const std::filesystem::path& disc, std::string* error);
bool prepare_resources(const std::filesystem::path& disc, std::string* error, bool measure);
bool mod_runtime_prepare_resources(const std::filesystem::path& disc, std::string* error);
// XDG_CACHE_HOME, else HOME/.cache, else this user's private folder in the temporary folder (made
// 0700; empty with `error` when another user owns it); then tessivane/imports.
std::filesystem::path mod_import_cache_folder(std::string* error);
// The same for given variables (null: unset) and temporary folder (empty: the system's).
std::filesystem::path mod_import_cache_folder(const char* xdg_cache_home, const char* home,
                                              const std::filesystem::path& temporary, std::string* error);

// Installation's two checks against the stock disc (`measured_disc_path`); failures in last_error.
bool verify_stock_overlays(RuntimeMods& session, const ModResolution& plan);
bool build_derived_disc(RuntimeMods& session, const ModResolution& plan, std::filesystem::path* out);

// Drops the extents, replaced files and audio tracks plug-ins appended to the disc.
void drop_appended_content(RuntimeMods& session);
// The sector indices of the committed plan's disc writes and overlays.
void build_disc_index(RuntimeMods& session);
void apply_main_write(const ModResolution::Write& write);

// The image a disc path names: a cue sheet's first FILE, else the path; empty with `error` on failure.
std::filesystem::path raw_image_path(const std::filesystem::path& disc, std::string* error);
std::filesystem::path mounted_disc_path(const RuntimeMods& session);
bool read_effective_user_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* buffer);
bool find_effective_file(PS1::ISOReader& reader, const std::string& path, uint32_t* lba, uint32_t* size,
                         bool* directory, uint64_t* record_offset);

// Keeps one disc image open per thread across the reads made while an object lives.
class ModDiscReadSession {
 public:
  ModDiscReadSession();
  ~ModDiscReadSession();
  ModDiscReadSession(const ModDiscReadSession&) = delete;
  ModDiscReadSession& operator=(const ModDiscReadSession&) = delete;
};
PS1::ISOReader* mod_disc_read_reader(const std::string& image, PS1::ISOReader& own);
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t limit, std::vector<uint8_t>* bytes,
                                        uint32_t* lba, uint32_t* size, std::string* error);

// ---- Plug-ins ----

// Empties the activated hook tables (the game's netplay hooks stay) and removes the PCM overlay.
void clear_function_entry_hooks();
// Drops every live option override.
void reset_live_option_overrides();
// The live override key: package, 0x1F, feature, 0x1F, option.
std::string live_option_key(const std::string& package, const std::string& feature, const std::string& option);
// The feature plan text netplay offers carry: "feature=option~value+option~value,feature".
void feat_token_split(const std::string& entry, std::string* name, std::string* rest);
bool feat_csv_wants(const std::string& text, const std::string& feature);
bool feat_csv_apply_options(ModPackageManager& manager, const std::string& package, const std::string& feature,
                            const std::string& text, std::string* error);

}  // namespace TessivaneV4

extern void (*g_progress_hook)();

// ---- Plug-in services over the disc (valid during activation unless noted) ----

int psx_mod_append_disc_extent(const char* resource, uint64_t offset, uint32_t sectors, uint32_t* first_lba);
int psx_mod_append_cdda_tracks(const VIZOveCddaTrack* tracks, uint32_t count, uint32_t* starts, uint32_t* sectors);
void psx_mod_set_disc_request_provider(PsxModDiscRequestFn provider);
int psx_mod_mounted_disc();
int psx_mod_read_disc_file(const char* path, uint8_t* buffer, uint32_t capacity, uint32_t* size);
int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size);
int psx_mod_replace_disc_file(const char* path, const uint8_t* data, uint32_t size, uint32_t* new_lba);
// The loaded bytes of the current plug-in's resource `id` in the committed plan (any time).
int psx_mod_current_resource_bytes(const char* id, const uint8_t** data, uint64_t* size);
int psx_mod_game_started();
