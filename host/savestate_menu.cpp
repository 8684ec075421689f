/*
 * Keeps the save-state menu's shared state, turns its actions into save, load and replay requests,
 * and does the host's share of the work around each load. A submit only queues a slot request; the
 * outcome comes back through the notify or refused hook, which puts it on the on-screen display.
 * The loaded hooks reset the pacing, audio and picture state that followed the old timeline. A
 * disc change takes two calls: the mount hook picks an image and remembers it, and the result hook
 * records it for the session only if the load succeeded.
 */
#include "host/savestate_menu.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_stdinc.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/crc32.h"
#include "common/psx_env.h"
#include "debug/crash_trace.h"
#include "disc/cdrom.h"
#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "gpu/gpu.h"
#include "host/disc_validation.h"
#include "host/dynres.h"
#include "host/frame_loop.h"
#include "host/frame_pacing.h"
#include "host/host_audio.h"
#include "host/host_input.h"
#include "host/host_video_globals.h"
#include "host/host_window.h"
#include "host/menu_host.h"
#include "host/replay_host.h"
#include "host/sw_present.h"
#include "input/local_mouse_sdl.h"
#include "input/psx_keybinds.h"
#include "media/mdec.h"
#include "mods/mod_runtime_hooks.h"
#include "overlay/host_osd.h"
#include "overlay/psx_savestate_menu.h"
#include "render/gl/gl_renderer.h"
#include "render/pass/projection_capture.h"
#include "render/vk/vk_renderer.h"
#include "runtime/core/memory.h"
#include "state/netplay_state_digest.h"
#include "state/psx_netplay.h"
#include "state/psx_rewind.h"
#include "state/replay_session.h"
#include "state/savestate.h"
#include "state/savestate_slots.h"

int savestate_menu_open = 0;
int savestate_menu_slot = 0;
int savestate_menu_replays = 0;
int savestate_menu_renaming = 0;
char savestate_menu_name[97] = {};
int savestate_menu_delete_confirm = -1;
int savestate_menu_open_key = 0;
// While non-zero, the pad shortcut cannot close the menu; the navigation clears it once the
// shortcut is seen released.
int savestate_menu_ignore_toggle_release = 0;
int savestate_menu_key_direction = 0;

// Written when a mount begins and read when its result arrives, so the two calls must come as a
// pair.
std::string g_restore_mount_image, g_restore_mount_serial;
std::map<int, std::string> g_session_disc_images;

// Neighbours this module calls that are not declared by a header of theirs yet.
int psx_mod_netplay_savestates_supported();

namespace {


// The machine the kept game holds, as fingerprints a resumed run must show again.
void kept_game_line(const char* what) {
  // The checksum covers 2 MiB (2u << 20) of guest RAM and prints as 0 when there is no RAM
  // pointer.
  const uint8_t* ram = memory_get_ram_ptr();
  std::printf("tessivane: game %s (RAM %08X, picture %08X, sound %08X)\n", what,
              ram ? crc32_compute(ram, 2u << 20) : 0u, netplay_av_digest(), netplay_spu_digest());
  // Flushed at once, so that a process reading the output need not wait for the buffer to fill.
  std::fflush(stdout);
}

}  // namespace

bool savestate_menu_netplay_guest() { return psx_netplay_active() && !psx_netplay_is_host(); }

bool savestate_menu_blocked() { return savestate_title_blocked() || psx_mod_netplay_savestates_supported() == 0; }

void savestate_menu_close(bool notice) {
  if (sdl_window) SDL_StopTextInput(sdl_window);
  savestate_menu_renaming = 0;
  savestate_menu_delete_confirm = -1;
  savestate_menu_open = 0;
  savestate_menu_key_direction = 0;
  // Comes after the fields are cleared, because the overlay is handed their current values.
  savestate_menu_sync_overlay();
  if (notice) host_osd_push("Save states closed", 800);
}

// In the replay view a save means export and a load means play. A replay that cannot start leaves
// the menu open with a notice.
void savestate_menu_submit(int save) {
  if (savestate_menu_replays) {
    if (save) return savestate_menu_export_replay();
    if (!replay_session_play_slot(savestate_menu_slot)) {
      psx_savestate_menu_set_notice("Replay could not start; see its reported error");
      return;
    }
    return savestate_menu_close(true);
  }
  // Closes only when the request was queued, and without the closing message, since the result
  // brings its own. A refused request leaves the menu up.
  if (savestate_submit_slot(savestate_menu_slot, save) && savestate_menu_open) savestate_menu_close(false);
}

void savestate_menu_sync_overlay() {
  const char* unavailable = nullptr;
  // The game mode's refusal takes precedence over the guest's; null tells the overlay that the
  // menu is usable.
  if (savestate_menu_blocked()) unavailable = "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE";
  else if (savestate_menu_netplay_guest()) unavailable = "ONLY THE NETPLAY HOST CAN SAVE OR LOAD";
  psx_savestate_menu_set_unavailable(unavailable);
  psx_savestate_menu_set_state(savestate_menu_open, savestate_menu_slot);
  psx_savestate_menu_set_replays(savestate_menu_replays);
}

void savestate_menu_export_replay() {
  char path[1024] = {};
  const int ok = replay_session_export_slot(savestate_menu_slot, path, sizeof path);
  psx_savestate_menu_set_notice(ok ? "Replay exported to the saves/replays folder" : "Could not export replay");
}

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
  // A save changes the slot's picture; a load notes or clears the slot's reason it cannot load.
  if (ok || is_load) psx_savestate_menu_note_slots_changed();
  // Only a successful load needs this: the game continues from another moment, and the button that
  // confirmed the load may still be down. After a failed load the running game keeps its input.
  if (ok && is_load) {
    psx_local_mouse_reset();
    host_input_guard_start();
  }
  char text[64];
  if (slot == kSavestateResumeSlot) {
    // Resumed once, then gone: gone before the line, so whoever reads the line finds no kept file.
    if (is_load && ok) savestate_resume_remove(nullptr);
    if (ok) kept_game_line(is_load ? "resumed" : "kept for the launcher");
    // Called for a failed save too, with `ok` telling the outcome.
    if (!is_load) mh_game_kept(ok);
    std::snprintf(text, sizeof text, "%s",
                  is_load ? (ok ? "Game resumed" : "The kept game could not be resumed")
                          : (ok ? "Game kept for the launcher" : "The game could not be kept; it goes on"));
  } else if (slot == kSavestateQuickSlot) {
    std::snprintf(text, sizeof text, "%s",
                  is_load ? (ok ? "Quick loaded" : "Quick load failed") : (ok ? "Quick saved" : "Quick save failed"));
  } else {
    const char* form = is_load ? (ok ? "Loaded slot %d" : "Load failed slot %d") : (ok ? "Saved slot %d" : "Save failed slot %d");
    std::snprintf(text, sizeof text, form, slot);  // the number the log and the slot's file name carry
  }
  host_osd_push(text, 2000);
}

void psx_frontend_on_savestate_refused(int, int, const char* message) {
  host_osd_push(message, 3000);
  psx_savestate_menu_note_slots_changed();  // a refused load may be noted on its slot
}

// The full reset after a state load. Compare the rollback hook below, which leaves the mouse,
// mods, projection capture and frame pacing alone.
void psx_frontend_on_savestate_loaded() {
  ++s_fmv_timeline_epoch;
  psx_projection_reset_session();
  psx_local_mouse_reset();
  mod_runtime_on_savestate_loaded();
  s_disabled_frame_presented = false;
  // Paired with the cleared flag above, so that the restored picture is asked for even if the
  // display was disabled before.
  s_force_present_after_load = true;
  dynres_post_pause_hold(2.0);
  smooth_60_reset();
  s_frame_pacer = 0;
  vblank_diagnostics_session_reset();
  g_audio_cycle_resync = 1;
  gpu_depth24_on_savestate_loaded();
  present_depth24_after_load(gpu_display_is_depth24() != 0);
  gl_renderer_restage_vram_after_savestate();
  vk_renderer_restage_vram_after_savestate();
  gl_renderer_invalidate_present();
  // Read once, at the first load; a later change of the environment has no effect.
  static const bool s_probe = psx_env_leading_one("PSX_POST_LOAD_PROBE");
  if (s_probe) {
    post_load_probe_arm();
    std::fputs("savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n", stderr);
  }
}

// The lighter counterpart for rollback snapshots: it resyncs audio and restages VRAM, but forces a
// present only in the case tested below.
void psx_frontend_on_rb_snap_loaded() {
  ++s_fmv_timeline_epoch;
  g_audio_cycle_resync = 1;
  const bool d24 = gpu_display_is_depth24() != 0, mdec = mdec_recently_active(8) != 0;
  // A 24-bit display alone is not enough: either the movie decoder was recently active or XA audio
  // is streaming. Otherwise only the pending cutover blank is cleared.
  if (d24 && (mdec || cdrom_xa_stream_active())) {
    present_depth24_after_load(d24 || mdec);
    s_disabled_frame_presented = false;
    s_force_present_after_load = true;
  } else {
    s_d24_cutover_blank = 0;
  }
  gl_renderer_restage_vram_after_savestate();
  vk_renderer_restage_vram_after_savestate();
  gl_renderer_invalidate_present();
  psx_netplay_on_rb_snap_loaded();
}

// Returns 1 once a mount has begun, or 0 with the cause in `reason`. `disc` counts from 1, so the
// roster and serial lists are indexed with disc - 1.
int psx_frontend_savestate_mount_disc(int disc, char* reason, uint32_t reason_size) {
  auto say = [&](const char* text) {
    if (reason && reason_size) std::snprintf(reason, reason_size, "%s", text);
    return 0;
  };
  // Empties the reason first, so that a success does not leave old text in the caller's buffer.
  say("");
  const int roster = static_cast<int>(g_disc_metadata_roster.size());
  bool ours = disc >= 1 && disc <= roster;
  // A program disc list narrows the roster: with four discs and a list of 1 and 2, disc 3 is
  // refused. An empty list allows the whole roster.
  if (ours && !g_program_discs.empty()) {
    ours = false;
    for (int32_t d : g_program_discs) ours = ours || d == disc;
  }
  if (!ours) return say("it is not a disc of this game");
  if (psx_netplay_active()) return say("the disc cannot change during netplay");
  if (replay_session_state() != 0) return say("the disc cannot change while a replay records or plays");
  // The serial list may be shorter than the roster. The serial is then empty, and the identity
  // check below is skipped.
  const std::string serial =
      disc - 1 < static_cast<int>(g_disc_serials.size()) ? g_disc_serials[static_cast<size_t>(disc - 1)] : "";
  std::vector<std::filesystem::path> candidates;
  // The image already used for this disc in the session is tried before the roster's path.
  if (auto it = g_session_disc_images.find(disc); it != g_session_disc_images.end() && !it->second.empty())
    candidates.emplace_back(it->second);
  candidates.push_back(g_disc_metadata_roster[static_cast<size_t>(disc - 1)]);
  bool wrong_disc = false;
  for (const auto& candidate : candidates) {
    if (candidate.empty()) continue;
    const TessivaneV4::DiscPathResolution res = TessivaneV4::resolve_disc_path(candidate);
    const TessivaneV4::DiscIdentity id = TessivaneV4::identify_disc(res.mount_path, serial, 0, false, false, nullptr);
    if (!id.toc_available || res.mount_path.empty()) continue;
    // An image that opens but lacks the expected serial is remembered, so the final message can
    // say "not that disc" instead of "not found". The next candidate is still tried.
    if (!serial.empty() && !(id.opened && id.iso_header_found && id.expected_serial_found)) {
      wrong_disc = true;
      continue;
    }
    const std::string image = res.mount_path.string();
    // If this mount cannot begin, the next candidate gets its turn; the globals below change only
    // on success.
    if (!cdrom_restore_mount_begin(image.c_str())) continue;
    g_restore_mount_image = image;
    g_restore_mount_serial = id.serial;
    return 1;
  }
  const char* open = serial.empty() ? "" : " (";
  const char* close = serial.empty() ? "" : ")";
  if (reason && reason_size) {
    if (wrong_disc) std::snprintf(reason, reason_size, "the image at its path is not that disc%s%s%s", open, serial.c_str(), close);
    else std::snprintf(reason, reason_size, "its image%s%s%s was not found", open, serial.c_str(), close);
  }
  return 0;
}

void psx_frontend_savestate_mount_result(int disc, int loaded) {
  // Called for both outcomes, since each begun mount has to be ended; everything after it is for a
  // successful load only.
  cdrom_restore_mount_end(loaded);
  if (!loaded) return;
  g_session_disc_images[disc] = g_restore_mount_image;
  replay_identity_follow_disc(g_restore_mount_serial.c_str(), g_restore_mount_image.c_str());
  std::printf("tessivane: disc %d mounted for a save state (%s)\n", disc, g_restore_mount_image.c_str());
  std::fflush(stdout);
  psx_savestate_menu_note_slots_changed();
}
