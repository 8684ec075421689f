/*
 * Takes a start from the launcher window to a machine ready to boot. The launcher half builds a
 * settings snapshot from the file and the running values, converts it to the window's block, and
 * on Play reads the block back, applies it and saves it. The session half commits the mods, resets
 * the switches, activates the plug-ins, chooses a BIOS and settles the boot, in that order,
 * because each step uses what the earlier ones left. Both halves share one return rule: -1 means
 * the start goes on, and a value of 0 or more is the status to exit with.
 */
#include "host/session_start.h"

#include <SDL3/SDL_init.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "config/game_toml_upsert.h"
#include "config/user_settings.h"
#include "diag/exit_origin.h"
#include "host/bios_selection.h"
#include "host/card_service.h"
#include "host/disc_validation.h"
#include "host/game_config_push.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "host/host_paths.h"
#include "host/host_video_globals.h"
#include "host/launcher_block.h"
#include "host/mod_host_setters.h"
#include "host/player_settings_provider.h"
#include "host/player_start.h"
#include "host/replay_host.h"
#include "host/session_resets.h"
#include "host/start_refusal.h"
#include "host/sw_present.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "launcher/codegen_front_door.h"
#include "launcher/launcher_entry.h"
#include "launcher/start_refusal.h"
#include "mods/launch_timing.h"
#include "mods/mod_hooks.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_runtime_netplay.h"
#include "mods/mod_runtime_provider.h"
#include "mods/mod_services.h"
#include "mods/netplay_profile.h"
#include "overlay/host_osd.h"
#include "overlay/text_xlate.h"
#include "render/gl/gl_context_attributes.h"
#include "runtime/core/psx_bios_module.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/exec/func_override.h"
#include "state/psx_netplay.h"
#include "state/savestate_slots.h"

namespace fs = std::filesystem;

// Resolved against argv[0] by session_homebios, and handed on as the BIOS text by launcher_apply
// when the snapshot names no other image.
std::string s_bundled_bios_rel = "bios/homebios.bin";

namespace {

bool session_exists(const fs::path& p) {
  // The error_code overload keeps a file system error from throwing; such a path counts as not
  // there, just like an empty one.
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec);
}

// The settings snapshot is saved with the player settings written while the window was open.
void launcher_save_settings(const char* argv0, TessivaneV4::UserSettings us) {
  // The settings arrive by value, so this merge changes only the copy that is written and not the
  // caller's snapshot.
  player_settings_merge(us);
  TessivaneV4::save_user_settings(user_dir_from_argv(argv0) / "settings.toml", us);
}

// Whether the player may choose a BIOS other than the open one.
bool launcher_bios_choice(const char* argv0) {
  // One of three conditions is enough: a selectable BIOS is linked in, the registry is empty (the
  // setup host), or BIOS modules can be used from the program's folder. When this is false,
  // launcher_snapshot neither proposes nor searches for an image.
  return psx_bios_has_selectable() || psx_bios_registry_at(0) == nullptr ||
         psx_bios_module_supported(exe_dir_from_argv(argv0).c_str());
}

// What the block needs of the start besides the snapshot.
LauncherBlockContext launcher_context(const LauncherHandoffInputs& in) {
  LauncherBlockContext ctx;
  ctx.argv0 = in.argv0;
  ctx.memcard_dir = in.memcard_dir;
  ctx.renderer_named = in.renderer_named;
  ctx.vulkan_offered = in.vulkan_offered;
  ctx.bios_choice = launcher_bios_choice(in.argv0);
  ctx.selected_disc = in.selected_disc;
  ctx.record_replay = g_launcher_record_replay;
  ctx.mode_override = g_mod_controller_mode_override[0];
  ctx.force_digital = g_force_digital_pads != 0;
  // Without a player start the language list and the mode lock keep the context's own defaults.
  if (in.player) {
    ctx.language_codes = in.player->language_codes;
    ctx.mode_locked = in.player->lock_mode;
    ctx.locked_mode = in.player->title_mode;
  }
  return ctx;
}

// The values the start runs with now, as the launcher block shows them.
void read_running_values(TessivaneV4::UserSettings* out) {
  // Several values are written without raising their has_ flag: the two thread switches, frame
  // generation, FMV skipping, turbo loads and frame interpolation. The flag then stays as the
  // caller left it. launcher_snapshot depends on this for FMV skipping and turbo loads, whose
  // flags it clears beforehand so that the values reach the window without being saved.
  TessivaneV4::UserSettings& us = *out;
  us.audio_volume = host_volume_get(), us.has_audio_volume = true;
  us.video_vsync = g_video_vsync, us.has_video_vsync = true;
  us.video_renderer = g_video_renderer, us.has_video_renderer = true;
  us.video_render_thread = g_render_thread != 0;
  us.video_present_thread = g_present_thread != 0;
  us.video_frame_generation = g_frame_generation != 0;
  us.video_auto_skip_fmv = g_auto_skip_fmv != 0;
  us.video_turbo_loads = g_turbo_loads_enabled != 0;
  us.video_fullscreen = g_fullscreen, us.has_video_fullscreen = true;
  us.video_frame_interpolation = g_frame_interpolation != 0;
  us.video_frame_interpolation_fps = g_frame_interpolation_fps;
  us.video_aspect_width = g_video_aspect_num, us.video_aspect_height = g_video_aspect_den;
  us.has_video_aspect_ratio = true;
  us.hotkeys_rewind_pad = uint32_t(g_hotkey_pad_rewind), us.has_hotkeys_rewind_pad = true;
  us.hotkeys_save_state_menu_pad = uint32_t(g_hotkey_pad_save_state_menu), us.has_hotkeys_save_state_menu_pad = true;
  us.hotkeys_fast_forward_pad = uint32_t(g_hotkey_pad_fast_forward), us.has_hotkeys_fast_forward_pad = true;
  us.hotkeys_fast_forward_toggle_pad = uint32_t(g_hotkey_pad_fast_forward_toggle);
  us.has_hotkeys_fast_forward_toggle_pad = true;
  us.hotkeys_fast_forward_speed = g_fast_forward_preference, us.has_hotkeys_fast_forward_speed = true;
  us.hotkeys_fast_forward_mode = g_fast_forward_toggle_mode, us.has_hotkeys_fast_forward_mode = true;
  us.video_window_width = g_video_win_w, us.has_video_window_width = true;
}

void read_player_values(const PlayerStart& p, TessivaneV4::UserSettings* out) {
  // Only player 1's entries, index 0, are filled; other players' entries keep what the settings
  // already held. Both the snapshot and the defaults pass through here, so the two show the same
  // set of player values.
  TessivaneV4::UserSettings& us = *out;
  us.controller_multitap = p.multitap, us.has_controller_multitap = true;
  us.controller_multitap_analog = p.multitap_analog, us.has_controller_multitap_analog = true;
  us.localization_language = p.language, us.has_localization_language = true;
  us.controller_device[0] = p.p1_device, us.has_controller_device[0] = true;
  us.controller_mode[0] = p.p1_mode, us.has_controller_mode[0] = true;
  us.controller_deadzone_player[0] = p.p1_deadzone, us.has_controller_deadzone_player[0] = true;
  us.controller_deadzone = p.deadzone, us.has_controller_deadzone = true;
}

// The settings now in effect: settings.toml's player settings under the running values. It starts
// from the file itself, so that a save keeps the keys the launcher does not show.
TessivaneV4::UserSettings launcher_snapshot(const LauncherHandoffInputs& in, const TessivaneV4::UserSettings& file,
                                            const LauncherBlockContext& ctx) {
  // The layers go on in a fixed order: the file, then the stored player settings, then the running
  // values, and after those the start's own inputs. A later layer wins. A file that failed to load
  // is replaced by fresh settings, and load_failed is cleared so that the snapshot itself does not
  // count as broken.
  TessivaneV4::UserSettings us = file.load_failed ? TessivaneV4::UserSettings{} : file;
  us.load_failed = false;
  us.has_video_auto_skip_fmv = us.has_video_turbo_loads = false;  // carried, never saved
  us.bios_path.clear(), us.has_bios_path = false;
  player_settings_merge(us);
  read_running_values(&us);
  // Value and flag both come from the file again. When the flag is still unset after the window,
  // launcher_apply uses in.fast_boot and in.bios_hle instead.
  us.video_fast_boot = file.video_fast_boot, us.has_video_fast_boot = file.has_video_fast_boot;
  us.video_bios_hle = file.video_bios_hle, us.has_video_bios_hle = file.has_video_bios_hle;
  us.launcher_skip_launcher = in.skip_launcher, us.has_launcher_skip_launcher = true;
  if (file.has_netplay_player_name && !file.netplay_player_name.empty())
    us.netplay_player_name = file.netplay_player_name, us.has_netplay_player_name = true;
  if (!g_lnch_lobby_url.empty()) us.netplay_lobby_url = g_lnch_lobby_url, us.has_netplay_lobby_url = true;
  if (ctx.bios_choice) {
    // An explicit proposal wins over the path remembered in bios.cfg. Either one is kept only if
    // the resolved file exists, so a remembered image that was moved away leaves has_bios_path
    // false and the start falls to the next choice.
    const fs::path proposal =
        in.bios_proposal.empty() ? read_cached_path(in.argv0, "bios.cfg") : fs::path(in.bios_proposal);
    if (!proposal.empty()) {
      const fs::path p = resolve_bios_path(proposal.string().c_str(), in.argv0);
      if (session_exists(p)) us.bios_path = launcher_canonical_path(p), us.has_bios_path = true;
    }
  }
  std::error_code ec;
  // The search runs only while there is no bios.cfg at all. One that exists stops it, even if its
  // path no longer leads to a file. A found image is written to bios.cfg at once, so the search is
  // not repeated on the next start.
  if (ctx.bios_choice && !us.has_bios_path && !fs::exists(sidecar_cfg_path(in.argv0, "bios.cfg"), ec)) {
    const fs::path found = launcher_retail_bios_search(fs::absolute(exe_dir_from_argv(in.argv0), ec));
    if (!found.empty()) {
      us.bios_path = found, us.has_bios_path = true;
      write_cached_path(in.argv0, "bios.cfg", found);
      std::fprintf(stderr, "tessivane: setup adopted retail BIOS %s\n", found.c_str());
    }
  }
  if (!in.disc_proposal.empty()) us.disc_path = in.disc_proposal, us.has_disc_path = true;
  us.memcard_dir = in.memcard_dir, us.has_memcard_dir = true;
  us.memcard_enable1 = in.card_enabled[0], us.has_memcard_enable1 = true;
  us.memcard_enable2 = in.card_enabled[1], us.has_memcard_enable2 = true;
  // The has_ flags follow the "set" globals here, so a sensitivity or capture value that was never
  // set is carried without being marked as the player's.
  us.controller_mouse_sensitivity = g_mouse_sensitivity, us.has_controller_mouse_sensitivity = g_mouse_sensitivity_set;
  us.controller_mouse_capture = g_mouse_capture_wanted, us.has_controller_mouse_capture = g_mouse_capture_set;
  if (!in.cards[0].empty()) us.memcard_card1 = in.cards[0], us.has_memcard_card1 = true;
  if (!in.cards[1].empty()) us.memcard_card2 = in.cards[1], us.has_memcard_card2 = true;
  if (in.player) {
    read_player_values(*in.player, &us);
    // A pad mode the title locks holds for this game only; the player's own choice stays in the file.
    if (in.player->lock_mode && file.has_controller_mode[0]) us.controller_mode[0] = file.controller_mode[0];
  }
  return us;
}

// What "Restore Defaults" puts back: the game's own values with the player values it started from;
// the disc, BIOS, memory-card files and player name stay as they are.
void launcher_defaults_fill(const LauncherHandoffInputs& in, const TessivaneV4::UserSettings& now,
                            const LauncherBlockContext& ctx, KeshLauncherCSettings* out) {
  // in.defaults must not be null; launcher_handoff_records tests it before calling. The player
  // values the start began with are laid over it first, and then the fields that a restore must
  // not touch are copied back from the current snapshot.
  TessivaneV4::UserSettings us = *in.defaults;
  if (in.default_player) read_player_values(*in.default_player, &us);
  us.bios_path = now.bios_path, us.has_bios_path = now.has_bios_path;
  us.disc_path = now.disc_path, us.has_disc_path = now.has_disc_path;
  us.memcard_dir = now.memcard_dir, us.has_memcard_dir = now.has_memcard_dir;
  us.memcard_card1 = now.memcard_card1, us.has_memcard_card1 = now.has_memcard_card1;
  us.memcard_card2 = now.memcard_card2, us.has_memcard_card2 = now.has_memcard_card2;
  us.memcard_enable1 = now.memcard_enable1, us.memcard_enable2 = now.memcard_enable2;
  us.netplay_player_name = now.netplay_player_name, us.has_netplay_player_name = now.has_netplay_player_name;
  launcher_block_fill(us, ctx, out);
}

// The setup checks: an unusable BIOS proposal is dropped from the block, a remembered disc that does
// not read or is another title's from the proposal (a disc named on the command line stays, so the
// launcher says what is wrong with it); the first-run set-up is asked for when no BIOS is usable,
// while a missing disc is chosen on the dashboard.
void launcher_setup_checks(KeshLauncherCSettings* b, KeshLauncherCGameInfo* info, std::string* disc, bool disc_given,
                           const char* argv0, const std::string& expected_serial) {
  // Edits the block after it has been filled, so the window opens with a BIOS path that was just
  // verified or with none. For example, a proposed image that is not usable is blanked, the second
  // verify below then runs without a path, and only if that one also fails is setup_required set
  // to 1.
  KeshLauncherCBiosVerify verify{};
  bool bios_ready = false;
  if (b->BiosPath[0]) {
    ae_bios_verify(b->BiosPath, &verify);
    if (verify.usable) {
      const fs::path p = resolve_bios_path(b->BiosPath, argv0);
      // The path is made canonical only when the resolved file exists. Otherwise the text stays as
      // given, and the BIOS still counts as ready because the verify accepted it.
      if (session_exists(p)) std::snprintf(b->BiosPath, sizeof b->BiosPath, "%s", launcher_canonical_path(p).c_str());
      bios_ready = true;
    } else {
      b->BiosPath[0] = '\0';
    }
  }
  if (!b->BiosPath[0]) {
    ae_bios_verify("", &verify);
    bios_ready = verify.usable != 0;
  }
  // A remembered disc is kept only when it is both readable and of the expected serial. Clearing
  // it does not ask for the set-up, since setup_required depends on the BIOS alone.
  if (!disc->empty() && !disc_given) {
    const DiscValidation v = session_exists(*disc) ? validate_disc_image(*disc, expected_serial) : DiscValidation{};
    if (!v.readable || !v.serial_ok) disc->clear();
  }
  info->setup_required = bios_ready ? 0 : 1;
}

// The settings page's "HD texture pack" row is the bundled texture-pack feature and its pack folder, as
// the mods view edits them: what the row showed when the window opened, so that only the player's own
// change to it is written back.
constexpr char kHdPackage[] = "psx.enhancement.hd-textures", kHdFeature[] = "hd-textures", kHdPack[] = "pack";
// These three are written by hd_pack_fill and compared by hd_pack_read_back, so the fill must run
// before each window whose result is read back. While the first is false, the read-back returns
// without touching the mod session.
bool s_hd_offered = false;
int32_t s_hd_shown = 0;
std::string s_hd_dir_shown;

// Offered while the mod session knows the feature (its catalogue was read).
bool hd_pack_fill(KeshLauncherCSettings* b) {
  const KeshLauncherCModProvider* p = TessivaneV4::mod_runtime_launcher_provider();
  // The provider's function pointers may be null, so each is tested before its call. Without a
  // count function the row is simply not offered.
  s_hd_offered = p->feature_resource_count && p->feature_resource_count(p->user_data, kHdPackage, kHdFeature) > 0;
  if (!s_hd_offered) return false;
  b->HdPack = psx_mod_feature_selected(kHdPackage, kHdFeature) ? 1 : 0;
  KeshLauncherCModResource r{};
  // Walks the feature's resources by index until the provider returns 0 or the pack folder is
  // found.
  for (int i = 0; p->feature_resource_get && p->feature_resource_get(p->user_data, kHdPackage, kHdFeature, i, &r); ++i)
    if (std::strcmp(r.id, kHdPack) == 0) {
      // A folder longer than the row holds is not shown (nor written back) rather than cut.
      if (const size_t n = std::strlen(r.path); n < sizeof b->HdPackDir) std::memcpy(b->HdPackDir, r.path, n + 1);
      break;
    }
  // Remembered from the block and not from the resource. A folder too long for the row therefore
  // compares as unchanged later, and the stored one is left alone.
  s_hd_shown = b->HdPack;
  s_hd_dir_shown = b->HdPackDir;
  return true;
}

// Refusals are said; the mods view shows the same feature with the reason.
void hd_pack_read_back(const KeshLauncherCSettings& b) {
  if (!s_hd_offered) return;
  const KeshLauncherCModProvider* p = TessivaneV4::mod_runtime_launcher_provider();
  const auto refused = [p](const char* what) {
    const char* why = p->error ? p->error(p->user_data) : nullptr;
    std::fprintf(stderr, "tessivane: HD texture pack %s: %s\n", what, why && *why ? why : "refused");
  };
  // An emptied folder field is not written, so the row can replace the folder but cannot clear it.
  // The folder goes before the switch, so a pack turned on in the same visit already has its new
  // folder. The two are independent: a refused folder is reported and the switch is still tried.
  if (b.HdPackDir[0] && s_hd_dir_shown != b.HdPackDir &&
      !(p->feature_resource_set_path && p->feature_resource_set_path(p->user_data, kHdPackage, kHdFeature, kHdPack,
                                                                     b.HdPackDir)))
    refused("folder not taken");
  if ((b.HdPack != 0) != (s_hd_shown != 0) && !psx_mod_feature_enable(kHdPackage, kHdFeature, b.HdPack != 0))
    refused(b.HdPack ? "not switched on" : "not switched off");
}

// Verdicts 0 and 1: the block's values into the snapshot; the volume and the multitap-analog choice
// take effect at once.
void launcher_read_back(const KeshLauncherCSettings& b, const LauncherHandoffInputs& in,
                        const LauncherBlockContext& ctx, const char* path_out, TessivaneV4::UserSettings* us,
                        LauncherHandoffResult* out) {
  // Quitting passes an empty path_out, which leaves the snapshot's disc as it was.
  if (path_out[0]) us->disc_path = path_out, us->has_disc_path = true;
  // A disc number is taken only for a title with several discs and only when it is above 0, so a
  // block without a choice does not overwrite an earlier one.
  if (in.disc_count > 1 && b.SelectedDisc > 0) us->disc_selected = b.SelectedDisc, us->has_disc_selected = true;
  LauncherBlockBack back;
  // Settings go straight into the snapshot. What is not a setting, such as the replay recording
  // choice, the frame blend and the device id, comes back separately in "back" and is handed out
  // below.
  launcher_block_read_back(b, ctx, us, &back);
  hd_pack_read_back(b);
  g_launcher_record_replay = back.record_replay;
  sw_present_set_frame_blend(back.frame_blend);
  // An empty folder writes nothing, so an entry from an earlier run stays in the settings.
  // launcher_handoff_records reads the same two keys at the next start.
  for (int which = 0; which < 2; ++which)
    if (const std::string folder = psx_card_service_backup_folder(which); !folder.empty())
      us->extra_settings[which ? "memcard.backup_secondary" : "memcard.backup_primary"] = folder;
  out->p1_device_id = back.p1_device_id;
  host_volume_set(us->audio_volume);
  sio_set_multitap_analog(us->controller_multitap_analog ? 1 : 0);
  // game.toml gets the choice only when a config file is active. With pads forced to digital it is
  // left alone, so that a forced run does not alter the stored value.
  if (!g_active_config_path.empty() && !ctx.force_digital)
    TessivaneV4::upsert_game_toml_controller_bool(g_active_config_path, "multitap_analog",
                                                  us->controller_multitap_analog);
}

// "Play": the snapshot becomes the running values and the start's, bios.cfg and disc.cfg remember
// the choice.
void launcher_apply(TessivaneV4::UserSettings* snapshot, const LauncherHandoffInputs& in, LauncherHandoffResult* out) {
  // The snapshot is changed by the merge first and then only read, through "us". launcher_handoff
  // saves it after this call, so what is saved includes the merged values.
  const char* argv0 = in.argv0;
  // The player settings written while the window was open count from this start on.
  player_settings_merge(*snapshot);
  const TessivaneV4::UserSettings& us = *snapshot;
  // The start's own values go in first as the fallback; apply_extra_player_settings then receives
  // pointers to both and may replace them.
  out->keep_intro = in.keep_intro, out->audio_buffer_ms = in.audio_buffer_ms;
  apply_extra_player_settings(us, &out->keep_intro, &out->audio_buffer_ms);
  out->fast_boot = us.has_video_fast_boot ? us.video_fast_boot : in.fast_boot;
  out->bios_hle = us.has_video_bios_hle ? us.video_bios_hle : in.bios_hle;
  apply_user_settings_values(us, in.vulkan_offered);
  // A folder named on the command line wins: the result is left untouched here and the snapshot's
  // folder is ignored.
  if (us.has_memcard_dir && !in.memcard_dir_from_cli) out->memcard_dir = anchor_card_path(argv0, us.memcard_dir);
  // Both branches write bios.cfg. Without a chosen image the remembered path is replaced by an
  // empty one, so that session_choose_bios does not pick up the old image and goes on to the
  // bundled one.
  if (us.has_bios_path) {
    out->bios_text = us.bios_path.string();
    write_cached_path(argv0, "bios.cfg", us.bios_path);
    store_shared_retail_bios(us.bios_path);
  } else {
    out->bios_text = s_bundled_bios_rel;
    write_cached_path(argv0, "bios.cfg", fs::path());
  }
  if (us.has_disc_path) {
    // The normalised path goes both to the result and to disc.cfg, so the next start proposes
    // exactly what this one launched.
    out->disc_out = normalize_disc_path_for_launch(us.disc_path.string());
    write_cached_path(argv0, "disc.cfg", out->disc_out);
  }
  out->card_enabled[0] = us.memcard_enable1;
  out->card_enabled[1] = us.memcard_enable2;
  if (us.has_memcard_card1) out->cards[0] = anchor_card_path(argv0, us.memcard_card1).string();
  if (us.has_memcard_card2) out->cards[1] = anchor_card_path(argv0, us.memcard_card2).string();
  if (us.has_disc_selected) out->selected_disc = us.disc_selected;
  // Starts from the incoming player values and replaces only what the snapshot carries. Language,
  // device, mode and dead zones need their has_ flag, while the card switches and the multitap
  // values are copied regardless.
  if (in.player) out->player = *in.player;
  PlayerStart& p = out->player;
  if (!out->memcard_dir.empty()) p.has_memcard_dir = true, p.memcard_dir = out->memcard_dir;
  p.card1_enabled = us.memcard_enable1, p.card2_enabled = us.memcard_enable2;
  if (!out->cards[0].empty()) p.card1 = out->cards[0];
  if (!out->cards[1].empty()) p.card2 = out->cards[1];
  p.multitap = us.controller_multitap;
  p.multitap_analog = us.controller_multitap_analog;
  if (us.has_localization_language) p.language = us.localization_language;
  if (us.has_controller_device[0]) p.p1_device = us.controller_device[0];
  if (us.has_controller_mode[0]) p.p1_mode = us.controller_mode[0];
  if (us.has_controller_deadzone_player[0]) p.p1_deadzone = us.controller_deadzone_player[0];
  if (us.has_controller_deadzone) p.deadzone = us.controller_deadzone;
}

// The restart verdict: the same program with the same arguments, nothing saved.
[[noreturn]] void launcher_restart() {
  // Buffered output would be lost in the exec. execv returns only on failure, so the error line
  // below is reached then, or when no argument vector was kept.
  std::fflush(stdout);
  if (g_main_argv) execv("/proc/self/exe", g_main_argv);
  std::fprintf(stderr, "tessivane: restart failed: %s\n", std::strerror(errno));
  std::exit(1);
}

// HomeBIOS beside the program, activated; false with the player told when it is missing.
bool session_homebios(const SessionInputs& in, fs::path* bios) {
  // Call only when a bundled BIOS is linked in, as session_choose_bios ensures through
  // open_usable: the failure text reads its identity without a null test. The image must exist, be
  // recognised as that same back-end, and activate; failing one of the three leads to the warning.
  const PsxBiosBackend* bundled = psx_bios_bundled();
  const fs::path path = resolve_bios_path(s_bundled_bios_rel.c_str(), in.argv0);
  if (session_exists(path) && bios_backend_for_file(path) == bundled && psx_bios_activate(bundled)) {
    *bios = path;
    return true;
  }
  const std::string text = "This build ships its own BIOS (" + std::string(bundled->identity->image_id) +
                           "), but the bundled image is missing or does not match.\n\nExpected next to the "
                           "executable:\n" +
                           (s_bundled_bios_rel.empty() ? std::string("(default path)") : s_bundled_bios_rel) +
                           "\n\nReinstall or rebuild.";
  launcher_warning("Bundled BIOS Missing", text.c_str());
  return false;
}

// No HomeBIOS: the first image of the shared folder that a retail back-end runs, else the player is
// told what is needed.
bool session_shared_bios(const SessionInputs& in, fs::path* bios) {
  const fs::path folder = shared_bios_folder();
  std::error_code ec;
  // File system errors end the walk through ec instead of throwing, and the player is then told
  // what is needed just as for an empty folder.
  if (!folder.empty() && fs::is_directory(folder, ec))
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path p = it->path();
      // The cheap tests come first, so that files of another size are never opened for
      // identification. Names ending in ".part" are skipped whatever their size.
      if (!it->is_regular_file(ec) || p.extension() == ".part" || fs::file_size(p, ec) != kExpectedBiosSize) continue;
      const PsxBiosBackend* b = bios_backend_for_file(p);
      if (!b || b->identity->bundled) continue;
      // The first recognised retail image decides: if it does not validate, the search ends and
      // later files are not tried.
      if (!validate_bios_for_launch(p)) break;
      // Remembered, so the next start finds this image through bios.cfg and does not search the
      // folder.
      write_cached_path(in.argv0, "bios.cfg", p);
      *bios = p;
      return true;
    }
  const std::string accepted = bios_accepted_images();
  const std::string title = s_picker_game_name + " — PlayStation BIOS needed";
  const std::string text = s_picker_game_name +
                           " requires a PlayStation BIOS.\n\nStep 1 of 2 — PlayStation BIOS\n\nIn the next window, "
                           "select your PlayStation BIOS dump. This build requires the exact image it was compiled "
                           "from: " +
                           accepted + ". Usually named " + psx_expected_bios_label() +
                           " and exactly 512 KB. Dump from your own console or otherwise legally obtain it.\n\n(This "
                           "is NOT the game disc — that is asked for next.)";
  // The text goes to stderr in each case, while the message box needs a visible window. The line
  // after it tells a headless or hidden run apart from one that merely has no file picker.
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  if (!g_headless && !g_hidden_window) host_message_box_info(title.c_str(), text.c_str());
  const std::string prompt = s_picker_game_name + " — Step 1 of 2: select PlayStation BIOS (" + accepted + ")";
  if (g_headless || g_hidden_window)
    std::fprintf(stderr,
                 "tessivane: headless — cannot prompt for '%s'.\n  Supply it on the command line:  %s <path>   (or "
                 "set it in game.toml).\n",
                 prompt.c_str(), "--bios");
  else
    std::fprintf(stderr,
                 "tessivane: no graphical file picker on this platform — '%s'\n  must be supplied on the command "
                 "line:  %s <path>\n",
                 prompt.c_str(), "--bios");
  return false;
}

}  // namespace

TessivaneV4::UserSettings launcher_game_defaults() {
  // Copies the globals as they stand at the call, so the moment matters: values that the player's
  // settings have already changed would be returned as defaults.
  TessivaneV4::UserSettings us;
  read_running_values(&us);
  return us;
}

// Builds what the window needs without opening it; sdl_started says whether questions that need
// SDL may be asked. The order counts: the context feeds the snapshot, the snapshot fills the
// block, and the setup checks then edit that block. The info record ends up pointing into *r, so
// the records must stay in place for as long as the window uses them.
void launcher_handoff_records(const LauncherHandoffInputs& in, bool sdl_started, LauncherHandoffRecords* r) {
  // What the launcher's disc-verify and BIOS-verify callbacks compare against.
  g_lnch_expected_serial = in.game.id;
  g_lnch_has_crc = in.has_disc_crc;
  g_lnch_expected_crc = in.disc_crc;
  g_lnch_argv0 = in.argv0 ? in.argv0 : "";
  const fs::path settings_path = user_dir_from_argv(in.argv0) / "settings.toml";
  const TessivaneV4::UserSettings file = TessivaneV4::load_user_settings(settings_path);
  // True only for a file that exists but could not be read. launcher_handoff then never saves, so
  // the player's unreadable file is not overwritten by a snapshot built from fresh settings.
  r->file_broken = file.load_failed && session_exists(settings_path);
  // The card manager finds the backup folders chosen in an earlier run.
  const auto extra = [&](const char* id) {
    const auto it = file.extra_settings.find(id);
    return it == file.extra_settings.end() ? std::string() : it->second;
  };
  psx_card_service_restore_backups(extra("memcard.backup_primary"), extra("memcard.backup_secondary"));
  r->ctx = launcher_context(in);
  r->snapshot = launcher_snapshot(in, file, r->ctx);
  launcher_game_info_fill(in.game, &r->store, &r->info);
  r->info.verify_bios = ae_bios_verify;
  r->info.game_running = in.resume_game ? 1 : 0;
  launcher_block_fill(r->snapshot, r->ctx, &r->settings);
  r->info.offers_hd_pack = hd_pack_fill(&r->settings) ? 1 : 0;
  if (in.defaults) {
    launcher_defaults_fill(in, r->snapshot, r->ctx, &r->defaults);
    r->info.settings_defaults = &r->defaults;
  }
  r->disc = in.disc_proposal;
  launcher_setup_checks(&r->settings, &r->info, &r->disc, in.disc_given, in.argv0, in.game.id);
  launcher_setup_offers(&r->info, in.argv0, sdl_started);
  // The renderer advice asks about OpenGL, so it is left out when SDL was not started.
  if (sdl_started) {
    const std::string software_gl = host_software_gl_to_advise();
    launcher_renderer_advice(software_gl, &r->info);
    if (!software_gl.empty())
      std::printf("tessivane: OpenGL draws on the CPU here (%s): the launcher recommends the software renderer\n",
                  software_gl.c_str());
  }
  r->exe_dir = exe_dir_from_argv(in.argv0).string();
}

// Runs the window until it gives a verdict that ends the stay in the launcher. Verdict 0 is Play,
// 1 is quit, 3 relaunches after a rebuild and 4 restarts the program; others go on without a
// launcher. The loop repeats in one case only, when Play carried an online match that is refused.
// out->played tells the caller whether a -1 came from Play or from a window that never decided.
int launcher_handoff(const LauncherHandoffInputs& in, LauncherHandoffResult* out) {
  launcher_boot_timing_mark("host:before_sdl_init");
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) return -1;  // no launcher: a start without one
  launcher_boot_timing_mark("host:after_sdl_init");
  kesh_launcher_set_preserve_sdl(1);
  // Save states and replays live below the memory-card folder; the start-from list reads them there.
  kesh_launcher_set_saves_folder(in.memcard_dir.c_str());
  LauncherHandoffRecords r;
  launcher_handoff_records(in, true, &r);
  const LauncherBlockContext& ctx = r.ctx;
  TessivaneV4::UserSettings& snapshot = r.snapshot;
  KeshLauncherCSettings& settings = r.settings;
  const std::string& disc = r.disc;
  const bool file_broken = r.file_broken;
  launcher_boot_timing_mark("host:setup_checks_done");
  char path_out[1024] = {};
  int verdict = 0;
  for (;;) {
    // Cleared on each round, so a disc path from a refused match is not taken for a new choice.
    std::memset(path_out, 0, sizeof path_out);
    launcher_boot_timing_mark("host:before_run_window");
    verdict = kesh_launcher_run_window(in.title.c_str(), &settings, &r.info, r.exe_dir.c_str(), disc.c_str(), path_out,
                                       sizeof path_out);
    launcher_boot_timing_mark("host:after_run_window");
    path_out[sizeof path_out - 1] = '\0';
    if (verdict != 0) break;
    out->played = true;
    // Read back, apply, save: applying merges the latest player settings into the snapshot, so
    // saving earlier would miss them.
    launcher_read_back(settings, in, ctx, path_out, &snapshot, out);
    launcher_apply(&snapshot, in, out);
    if (!file_broken) launcher_save_settings(in.argv0, snapshot);
    KeshLauncherCNetplayLaunch match;
    // Copied out of the block's bytes instead of being read through a cast pointer, which avoids
    // alignment and aliasing trouble.
    std::memcpy(&match, settings.MatchBlock, sizeof match);
    // An ordinary Play has no match pending and leaves here, with SDL still running for the
    // session.
    if (!match.pending) return -1;
    // The lobby handed over a match, but no peer transport is linked to play it: the match is refused
    // and the player is back in the lobby with the reason, the run report naming the refusal.
    std::fprintf(stderr,
                 "tessivane: online match %u (seat %d) taken from the lobby; no peer transport; back to the lobby\n",
                 match.session, match.seat);
    static const char kNoTransport[] =
        "The lobby started a match, but this build has no peer-to-peer transport, so the match cannot be played.";
    psx_start_refusal_set("netplay_no_transport", "Online play is not available", kNoTransport);
    launcher_netplay_return(&r.info, kNoTransport);
    // Without this, the next Play press would find the same match still pending and be refused
    // again.
    std::memset(settings.MatchBlock, 0, sizeof settings.MatchBlock);
    out->played = false;
  }
  switch (verdict) {
    case 1:
      // Quitting keeps the changed settings but applies none to a start: launcher_apply is not
      // called, so bios.cfg and disc.cfg stay as they are.
      launcher_read_back(settings, in, ctx, "", &snapshot, out);
      if (!file_broken) launcher_save_settings(in.argv0, snapshot);
      // QUIT GAME: the kept game goes with the launcher.
      if (in.resume_game && savestate_resume_remove(in.memcard_dir.c_str()) > 0)
        std::printf("tessivane: the game kept for the launcher was quit\n");
      std::printf("tessivane: launcher closed; exiting.\n");
      psx_crash_trace_set_exit_origin("launcher_closed");
      // The worker is joined before SDL_Quit, so it is not still running while SDL shuts down. The
      // relaunch and restart verdicts join it as well before the process is replaced.
      if (in.join_worker) in.join_worker();
      SDL_Quit();
      return 0;
    case 3:
      std::printf("tessivane: relaunch after generate/rebuild\n");
      psx_crash_trace_set_exit_origin("setup_relaunch");
      if (in.join_worker) in.join_worker();
      // A disc picked in the window goes first; otherwise the proposal that survived the setup
      // checks is passed on.
      psx_game_codegen_relaunch_or_exit(path_out[0] ? path_out : disc.c_str());
    case 4:
      if (in.join_worker) in.join_worker();
      SDL_Quit();
      launcher_restart();
    default:
      return -1;  // no window: the start goes on as one without a launcher
  }
}

// Tries the sources in order: an existing path from the command line, the path in bios.cfg, then
// HomeBIOS if it is linked in and allowed, else the shared folder. A setup host has no BIOS code
// and gets only a warning. Returns -1 with *bios set, or the status from refuse_start.
int session_choose_bios(const SessionInputs& in, fs::path* bios) {
  // Read before the warnings below can be shown; refuse_start is given this earlier value.
  const uint32_t seq = s_player_message_seq;
  s_bios_exe_dir = exe_dir_from_argv(in.argv0);
  const bool open_usable = psx_bios_bundled() != nullptr && s_homebios_allowed;
  const bool setup_host = psx_bios_registry_at(0) == nullptr;
  bool chosen = false;
  if (setup_host) {
    launcher_warning("Setup host — finish Generate & rebuild",
                     "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & "
                     "rebuild in the launcher. After that succeeds, open this same shortcut again — it starts the "
                     "game from build-release/ (where bios/, mods/, and settings live).\n\nOr run "
                     "build-release/<game>.exe directly.");
  } else if (!psx_bios_has_selectable() && !psx_bios_module_supported(s_bios_exe_dir.c_str()) && open_usable) {
    chosen = session_homebios(in, bios);
  } else {
    fs::path candidate;
    if (in.bios_from_cli && !in.bios_text.empty()) candidate = resolve_bios_path(in.bios_text.c_str(), in.argv0);
    // A command-line path that does not exist is not fatal; the remembered image takes its place.
    if (candidate.empty() || !session_exists(candidate)) {
      candidate.clear();
      const fs::path cached = read_cached_path(in.argv0, "bios.cfg");
      if (session_exists(cached)) candidate = cached;
    }
    // The second argument is passed only when HomeBIOS can step in. If the candidate fails and
    // HomeBIOS cannot be used, no branch below applies: the shared folder is searched only when
    // there was no candidate at all, so a rejected choice is not silently swapped for another
    // image.
    if (!candidate.empty() && validate_bios_for_launch(candidate, open_usable ? "The game starts on HomeBIOS instead." : nullptr)) {
      *bios = candidate;
      chosen = true;
    } else if (open_usable) {
      chosen = session_homebios(in, bios);
    } else if (candidate.empty()) {
      chosen = session_shared_bios(in, bios);
    }
  }
  if (chosen) return -1;
  std::fprintf(stderr, "tessivane: no BIOS selected; exiting.\n");
  return refuse_start(setup_host ? "setup_program" : "no_bios", "No PlayStation BIOS selected",
                      "No PlayStation BIOS was selected, so the game cannot start.", seq);
}

// Gives 2 for 21:9, 1 for 16:9 and 0 for the rest, compared exactly by cross-multiplying.
// 1920x1080 gives 17280 on both sides and so 1, while 2560x1080 gives 23040 against 22680 and so
// 0. Sizes of zero or below also give 0, which session_start later maps to 4:3.
uint32_t session_match_aspect(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  if (width * 9 == height * 21) return 2;
  if (width * 9 == height * 16) return 1;
  return 0;
}

// Mods must be committed before the switches are reset, and the switches reset before the plug-ins
// activate, or the plug-ins' own changes would be lost. On -1, *bios holds the chosen image and
// mount_disc, if given, the disc to mount.
int session_start(const SessionInputs& in, fs::path* bios, std::string* mount_disc) {
  const uint32_t seq = s_player_message_seq;
  std::string error;
  {
    // The scope times the commit. set_ok is reached only when the commit succeeded, so a refusal
    // returns without marking it.
    TessivaneV4::HostLaunchTimingScope commit(kHostLaunchRuntimeCommit, nullptr, nullptr);
    if (!in.online) {
      if (!TessivaneV4::mod_runtime_commit(in.disc_path, &error, true)) {
        std::fprintf(stderr, "tessivane: cannot launch with selected mods: %s\n", error.c_str());
        return refuse_start("mods", "Mods could not be applied",
                            "The game cannot start with the selected mods.\n\n" + error, seq);
      }
    } else {
      // A match with the lobby's capabilities takes its aspect and the host's offer; without them the
      // player's aspect and a direct match's own plan.
      const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
      const bool caps_valid = caps && caps->valid;
      bool ok;
      // Three ways to commit for a match: a title with an online profile fixes the aspect first,
      // content negotiation uses the lobby's capabilities or a direct match's plan, and otherwise
      // only the netplay view is committed.
      if (psx_mod_netplay_profile()) {
        const uint32_t aspect = caps_valid ? session_match_aspect(caps->aspect_width, caps->aspect_height)
                                           : session_match_aspect(g_video_aspect_num, g_video_aspect_den);
        // An aspect that the profile rejects falls back to 0.
        if (!psx_mod_netplay_set_aspect(aspect)) psx_mod_netplay_set_aspect(0);
        ok = TessivaneV4::mod_runtime_commit_netplay(in.disc_path, &error);
      } else if (g_netplay_content_negotiation) {
        ok = caps_valid ? TessivaneV4::mod_runtime_commit_for_netplay(in.disc_path, &error)
                        : TessivaneV4::mod_runtime_commit_for_direct_netplay(in.disc_path, &error);
      } else {
        ok = TessivaneV4::mod_runtime_commit_netplay_view(in.disc_path, &error);
      }
      if (!ok) {
        std::fprintf(stderr, "tessivane: %s: %s\n",
                     g_netplay_content_negotiation ? "cannot apply netplay mods" : "cannot clear mods for netplay",
                     error.c_str());
        return refuse_start("mods", "Mods could not be switched off",
                            "A netplay match runs without mods, and they could not be switched off, so the match "
                            "cannot start.\n\n" + error,
                            seq);
      }
    }
    commit.set_ok();
  }
  session_reset_switches(in.online);
  TessivaneV4::mod_runtime_activate_plugins();
  // A null result means that the plug-ins activated; otherwise it is the error text to print.
  if (const char* activation = TessivaneV4::mod_runtime_activation_error()) {
    std::fprintf(stderr, "tessivane: %s\n", activation);
    SDL_Quit();
    return 1;
  }
  func_override_install();
  if (!psx_mod_immediate_session_valid()) {
    std::fprintf(stderr, "tessivane: immediate-selector enhancements are offline-only\n");
    SDL_Quit();
    return 1;
  }
  std::string scope;
  // Both steps must succeed. The scope is set to "invalid" before the error exit, so an earlier
  // session's scope does not stay in force.
  if (!TessivaneV4::mod_runtime_savestate_scope(&scope, &error) || !savestate_set_content_scope(scope.c_str())) {
    savestate_set_content_scope("invalid");
    std::fprintf(stderr, "tessivane: cannot establish save-state scope: %s\n",
                 error.empty() ? "invalid scope" : error.c_str());
    SDL_Quit();
    return 1;
  }
  // Extended cards cannot be exchanged with a peer.
  if (in.online && memcard_extension_codec_active()) {
    std::fprintf(stderr, "tessivane: selected mod uses extended memory cards, which are unsupported in netplay\n");
    SDL_Quit();
    return 1;
  }
  // A title's online mode fixes the picture's aspect to the one the match agreed on.
  if (in.online && psx_mod_netplay_profile()) {
    const uint32_t aspect = psx_mod_netplay_aspect();
    // Code 2 becomes 21:9, 1 becomes 16:9 and 0 becomes 4:3.
    psx_mod_set_fixed_display_aspect(aspect == 2 ? 21 : aspect == 1 ? 16 : 4, aspect >= 1 ? 9 : 3);
  }
  apply_netplay_local_viewport_aspect(in.online);
  // Placed after the activation, when the plug-ins have had their chance to request a multiplier.
  session_load_acceleration();
  text_xlate_set_language(in.language.empty() ? nullptr : in.language.c_str());
  if (const int end = session_choose_bios(in, bios); end >= 0) return end;
  // The stock disc stays the session's; a disc the mods derived from it is what the drive mounts.
  std::string mount = in.disc_path;
  if (const fs::path& derived = TessivaneV4::mod_runtime_effective_disc_path(); !derived.empty()) {
    std::printf("tessivane: stock disc remains %s; mounting private mod cache %s\n", in.disc_path.c_str(),
                derived.string().c_str());
    mount = derived.string();
  }
  // Callers that do not need the mounted path may pass null.
  if (mount_disc) *mount_disc = mount;
  // The identity check gets the stock disc and not the derived one, since it compares against the
  // title's original disc.
  return session_settle_boot(in.disc_path, *bios);
}
