// The in-game menu's launcher records: the game information its settings pages need, player 1's and
// the video settings as a launcher block, and a block the menu hands back, posted for the request
// service and applied there on the emulator thread.
#include <cstdio>
#include <cstring>

#include "config/user_settings.h"
#include "host/game_config_push.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "host/host_paths.h"
#include "host/host_video_globals.h"
#include "host/launcher_block.h"
#include "host/launcher_profile.h"
#include "host/menu_host.h"
#include "mods/mod_runtime_provider.h"
#include "overlay/host_osd.h"

std::string g_ovl_name, g_ovl_disc_path, g_ovl_keybinds, g_ovl_config;
bool g_ovl_lock_mode = false, g_ovl_lock_device = false;
int32_t g_ovl_locked_modes = 0;

namespace {

KeshLauncherCSettings g_ovl_ls_post{};  // under g_ovl_mu
// A second block posted before the service turn replaces the first, and taking the block clears
// the flag, so a post is applied at most once.
bool g_ovl_ls_pending = false;

// The position in this table is the renderer number: block_video copies RendererIndex straight
// into the video request, so these entries cannot be reordered on their own.
const char* const kMenuRenderers[] = {"Software", "OpenGL", "Vulkan"};

// The pointer is borrowed from the string, which must neither change nor go away while the record
// is in use.
const char* text_or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// The video request of a launcher block over the current settings.
PsxHostVideoSettings block_video(const KeshLauncherCSettings& b, const PsxHostVideoSettings& current) {
  // Starting from the current settings keeps whatever the block does not set below.
  PsxHostVideoSettings v = current;
  // The block's value counts only as on or off, so a nonzero mode already running is kept: with 2
  // running, a block value of 1 gives 2; with 0 running it gives 1.
  v.fullscreen = b.Fullscreen == 0 ? 0 : current.fullscreen != 0 ? current.fullscreen : 1;
  v.frame_generation = b.FrameGeneration != 0;
  v.render_thread = b.RenderThread != 0;
  v.present_thread = b.PresentThread != 0;
  v.renderer = b.RendererIndex;
  // An unknown code falls back to vsync 1 instead of failing the whole block.
  if (!launcher_vsync_from_code(b.VSync, &v.vsync)) v.vsync = 1;
  return v;
}

}  // namespace

void mh_launcher_game_info(KeshLauncherCGameInfo* info) {
  if (!info) return;
  // The profile goes first, so the assignments below win wherever both write the same field.
  launcher_profile_apply(info);
  info->title = text_or_null(g_ovl_name);
  info->config_path = text_or_null(g_ovl_config);
  info->keybinds_path = text_or_null(g_ovl_keybinds);
  info->offers_analog = g_ovl_lock_mode ? 0 : 1;
  info->multitap_analog_mode = g_ovl_lock_mode ? g_ovl_locked_modes : 0;
  info->input_device_locked = g_ovl_lock_device ? 1 : 0;
  info->game_running = 1;  // mod commits at once, no card editing under the game
  info->offers_frame_interpolation = g_offer_frame_interpolation ? 1 : 0;
  info->verify_disc = ae_disc_verify;
  // Static because the record still points to it after the return; each call refills the same
  // entry.
  static KeshLauncherCDisc disc;
  disc = {1, "Game disc", g_ovl_disc_path.c_str()};
  info->discs = &disc;
  info->disc_count = g_ovl_disc_path.empty() ? 0 : 1;
  info->renderer_labels = kMenuRenderers;
  // Vulkan is last in the label table, so a count of 2 hides it without moving the other indices.
  info->renderer_count = vulkan_offered(g_launcher_vulkan_available) ? 3 : 2;
  info->max_players = 1;
  info->offers_render_pipeline = 1;
  info->offers_vsync = info->offers_vrr = 1;
  info->offers_mouse = info->offers_mouse_pairing = info->offers_guncon = 1;
  info->hides_linear_filter = 1;
  info->hides_frame_generation = 0;
  info->offers_internal_resolution = info->offers_antialiasing = info->offers_texture_filter = 0;
  info->offers_screen_kind = info->offers_fmv_filter = info->offers_scanlines = 0;
  info->offers_spu_high_quality = info->offers_rewind = 0;
  info->mod_provider = launcher_mod_provider(TessivaneV4::mod_runtime_launcher_provider());
}

// Fields not assigned here keep what the caller had in them, so the caller should pass an
// initialised block.
void mh_launcher_settings_get(KeshLauncherCSettings* settings) {
  if (!settings) return;
  PsxHostVideoSettings current{};
  mh_video_get(&current);
  settings->Fullscreen = current.fullscreen;
  settings->FrameGeneration = current.frame_generation;
  settings->RendererIndex = current.renderer;
  settings->RenderThread = current.render_thread;
  settings->PresentThread = current.present_thread;
  settings->Volume = host_volume_get();
  settings->VSync = launcher_vsync_code(current.vsync);
  const PlayerInput& p = g_players[0];
  settings->Source[0] = p.adopted ? 1 : int32_t(p.device);
  settings->PadMode[0] = int32_t(p.pad_mode);
  settings->Deadzone[0] = launcher_deadzone_percent(p.deadzone > 0 ? p.deadzone : controller_deadzone);
  std::snprintf(settings->PadGuid[0], sizeof settings->PadGuid[0], "%.39s", p.guid);
  settings->PadSlot[0] = p.wanted_instance_id;
}

// The result is the restart bits of the requested video settings, worked out at once although the
// block itself is applied later. Null posts nothing and gives 0.
int mh_launcher_settings_apply(const KeshLauncherCSettings* settings) {
  if (!settings) return 0;
  PsxHostVideoSettings current{};
  mh_video_get(&current);
  const PsxHostVideoSettings request = block_video(*settings, current);
  {
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    g_ovl_ls_post = *settings;
    g_ovl_ls_pending = true;
  }
  return int(mh_restart_bits(&request));
}

// With nothing pending, the output is left untouched. Copy and flag change under one lock, so a
// block posted meanwhile is neither torn nor lost.
bool mh_take_launcher_settings(KeshLauncherCSettings* out) {
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  if (!g_ovl_ls_pending) return false;
  *out = g_ovl_ls_post;
  g_ovl_ls_pending = false;
  return true;
}

void mh_apply_launcher_settings(const KeshLauncherCSettings& b) {
  const char* argv0 = g_main_argv && g_main_argv[0] ? g_main_argv[0] : "tessivane";
  const std::filesystem::path path = user_dir_from_argv(argv0) / "settings.toml";
  // The file is read first so that saving it back keeps the settings not changed here.
  TessivaneV4::UserSettings us = TessivaneV4::load_user_settings(path);
  PlayerInput& p = g_players[0];

  const int32_t source = b.Source[0];
  const bool pad = source >= 2;
  // The bounded length copes with a GUID that fills its array without a terminator.
  const std::string name = pad ? std::string(b.PadGuid[0], strnlen(b.PadGuid[0], sizeof b.PadGuid[0])) : "";
  const int32_t index = pad ? b.PadSlot[0] : -1;
  // A mod's override wins over the title's lock, and the lock wins over the mode chosen in the
  // menu.
  const int32_t mode = g_mod_controller_mode_override[0] >= 0 ? g_mod_controller_mode_override[0]
                       : g_ovl_lock_mode                      ? g_ovl_locked_modes
                                                              : b.PadMode[0];
  const int32_t percent = b.Deadzone[0];
  const int32_t deadzone = launcher_deadzone_from_percent(percent);
  const int32_t kind = pad ? 2 : source;
  // Sources from 2 up all count as kind 2, a gamepad, so two pads are told apart by GUID and then
  // by instance. A locked device is never replaced.
  const bool device_change =
      !g_ovl_lock_device && (uint32_t(kind) != p.device ||
                             (kind == 2 && (name != p.guid || (name == p.guid && index != p.wanted_instance_id))));
  const bool mode_change = uint32_t(mode) != p.pad_mode && !mh_netplay_active();
  const int32_t current_dz = p.deadzone > 0 ? p.deadzone : controller_deadzone;
  // Compared as percentages, the form mh_launcher_settings_get hands out, so a block returned
  // unchanged does not count as a change through rounding.
  const bool dz_change = percent != launcher_deadzone_percent(current_dz);
  bool record = false;
  if (device_change || mode_change || dz_change) {
    const std::string device = kind == 0 ? "none" : kind == 1 ? "keyboard" : name.empty() ? "gamepad" : name;
    if (device_change) {
      close_player();
      set_player_device(device.c_str(), p.pad_mode);
      p.wanted_instance_id = index;
      us.controller_device[0] = device, us.has_controller_device[0] = true;
    }
    if (mode_change) p.pad_mode = uint32_t(mode);
    if (dz_change) p.deadzone = deadzone;
    // Taken from the player after the change, so a mode change held back by netplay stores the
    // mode still in force.
    us.controller_mode[0] = int32_t(p.pad_mode), us.has_controller_mode[0] = true;
    us.controller_deadzone_player[0] = p.deadzone, us.has_controller_deadzone_player[0] = true;
    refresh_player_devices();
    controller_deadzone = p.deadzone;
    record = true;
  }
  // The comparison has to come before host_volume_set, or the volume would never look changed.
  if (b.Volume != host_volume_get()) us.audio_volume = b.Volume, us.has_audio_volume = true, record = true;
  // A settings file that failed to load is not overwritten; the changes still take effect for this
  // session.
  if (record && !us.load_failed) TessivaneV4::save_user_settings(path, us);
  host_volume_set(b.Volume);
  PsxHostVideoSettings current{};
  mh_video_get(&current);
  const PsxHostVideoSettings request = block_video(b, current);
  psx_video_apply_live(&request);
}
