// The launcher's settings block as the start-up fills it from the settings snapshot, and reads the
// player's choices back into the snapshot afterwards. Also the launcher's numbering of input sources,
// v-sync modes, deadzones and view modes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "state/launcher_interface.h"

namespace TessivaneV4 {
struct UserSettings;

// The launcher's player input source of a device text: 0 none, 1 keyboard, 2 gamepad (any other
// text, a pad name included), 3 mouse, 4 GunCon (0 when not allowed).
int launcher_source_from_device(const std::string& device, bool mouse_allowed, bool guncon_allowed);
// The device text of a launcher source; for the gamepad source a pad name in `current` is kept.
std::string launcher_device_from_source(int source, const std::string& current, bool mouse_allowed,
                                        bool guncon_allowed);
}  // namespace TessivaneV4

// The window scale the launcher shows for a window width: width / 320 within 1..4.
int32_t launcher_window_scale(int32_t width);
// Deadzone 0..32767 as a rounded percentage, and a percentage back.
int32_t launcher_deadzone_percent(int32_t deadzone);
int32_t launcher_deadzone_from_percent(int32_t percent);
// 2 for 21:9, 1 for 16:9, else 0 (4:3).
int32_t launcher_view_mode(int32_t num, int32_t den);
// The launcher's v-sync numbering: 1 on, 2 immediate (0), 3 adaptive (-1), 4 variable refresh (2).
int32_t launcher_vsync_code(int32_t vsync);
// false for a code outside 1..4 (nothing changes).
bool launcher_vsync_from_code(int32_t code, int32_t* vsync);

// What the block needs besides the snapshot.
struct LauncherBlockContext {
  const char* argv0 = "";
  std::string memcard_dir;                  // the default card files' folder
  std::vector<std::string> language_codes;  // the title's language options, in order
  bool renderer_named = false;              // settings.toml itself named the renderer
  bool vulkan_offered = false;
  bool bios_choice = false;  // the player may choose a BIOS other than the open one
  int32_t selected_disc = 1;
  bool record_replay = false;
  // The player-1 pad mode after the run: a mod's override (>= 0) wins, then the title's lock.
  int32_t mode_override = -1;
  bool mode_locked = false;
  int32_t locked_mode = 1;
  bool force_digital = false;  // pads forced digital: no multitap analog
};

// What the read-back gives besides the snapshot.
struct LauncherBlockBack {
  int32_t p1_device_id = 0;
  bool record_replay = false;
  bool frame_blend = false;  // the launcher keeps it in its own config.ini
};

// The memory-card file text the block shows for card `index` (0, 1).
std::string launcher_block_card_text(const TessivaneV4::UserSettings& us, const LauncherBlockContext& ctx, int index);

// Zero-fills `b` and writes the snapshot's values into it.
void launcher_block_fill(const TessivaneV4::UserSettings& us, const LauncherBlockContext& ctx,
                         KeshLauncherCSettings* b);
// The block's values into the snapshot, field by field in the launcher's order; `us` must be the
// snapshot the block was filled from (a text the block had to cut comes back whole when unchanged).
void launcher_block_read_back(const KeshLauncherCSettings& b, const LauncherBlockContext& ctx,
                              TessivaneV4::UserSettings* us, LauncherBlockBack* back);

// A BIOS path as the launcher hand-off keeps it: canonical, else absolute.
std::filesystem::path launcher_canonical_path(const std::filesystem::path& path);

// The retail image of the expected model near the program: from `start` upwards, in the folders
// "bios", the folder itself, "system", "firmware", "tessivane/bios" and "tessivane-v4/bios", under
// the retail file names. A file counts when a retail back-end runs it, or (no back-ends: the setup
// host) when its size and CRC-32 are the expected image's. Empty when none is found.
std::filesystem::path launcher_retail_bios_search(const std::filesystem::path& start);

// What the launcher's game information shows of the title.
struct LauncherGameInfoInputs {
  const char* argv0 = "";
  std::string name, region, id;  // game.toml's name, region and serial
  int32_t players = 2;
  bool lock_device = false;
  std::vector<std::string> language_labels;
  std::vector<std::string> discs;  // the set's discs, as mounted (one disc: none listed)
  std::string config_ini, keybinds_ini;
  bool wide_profile = false;    // the game's entry is known, so a wide picture can engage
  bool vulkan_offered = false;  // the renderer choice lists Vulkan
};
// The texts and lists the record points to; they must outlive the launcher window.
struct LauncherGameInfoStore {
  std::string title, region, icon, artwork;
  std::vector<const char*> languages;
  std::vector<KeshLauncherCDisc> discs;
};
// The region label of a title: game.toml's region, else from the serial's prefix ("(USA)",
// "(Europe)", "(Japan)"), else empty.
std::string launcher_region_label(const std::string& region, const std::string& id);
// The Credits page's text.
extern const char* const kLauncherCredits;
// The display sizes online play offers ("Your display"), and their count.
extern const char* const kLauncherNetplayDisplays[3];
// Fills the game information after the console profile: title, region, players, the offered
// choices, the languages, the disc list, the callbacks, the hotkey tables, the credits and the user's
// own artwork folder ("artwork" in the data folder, when it exists).
void launcher_game_info_fill(const LauncherGameInfoInputs& in, LauncherGameInfoStore* store, KeshLauncherCGameInfo* info);
// The launcher shown again after a match: it opens on the room list saying `reason` (may be null), and
// goes back into the LAN room the player was in.
void launcher_netplay_return(KeshLauncherCGameInfo* info, const char* reason);
// Where the game window's OpenGL draws on the CPU (`software_gl` names the rasteriser; empty: a GPU's
// driver) the software renderer keeps full speed and OpenGL does not: the software renderer carries
// the recommendation and the note under the choice says why. Otherwise nothing changes.
void launcher_renderer_advice(const std::string& software_gl, KeshLauncherCGameInfo* info);
// The table the launcher's mod screens use: when the mod runtime's table serves features (its count,
// feature, option, enable and set slots are all filled), a copy whose feature slots also serve the
// player settings; otherwise the runtime's table itself (null stays null).
KeshLauncherCModProvider* launcher_mod_provider(KeshLauncherCModProvider* runtime);
// The set-up offers after the BIOS and disc checks: the setup host's jobs and texts, whether
// Generate & rebuild is offered (`g_lnch_can_regen`), whether the BIOS choice shows, and the
// BIOS-prepare job when BIOS modules can be built beside the program and no rebuild job is installed.
void launcher_setup_offers(KeshLauncherCGameInfo* info, const char* argv0, bool sdl_started);
// The memory-card inspect callback: 0 for a null or empty path, a null record or an unreadable card.
int ae_memcard_inspect(const char* path, KeshLauncherCMemcard* out);
// The disc-verify callback: 0 for a null or empty path or a null record (nothing touched); else 1
// after filling the record.
int ae_disc_verify(const char* path, KeshLauncherCDiscVerify* out);
