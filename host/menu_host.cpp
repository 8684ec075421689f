/*
 * Joins an in-game menu provider to the running game. The provider's calls answer from a snapshot
 * guarded by g_ovl_mu and leave their requests in atomics or guarded queues. host_pause_service
 * collects those requests, applies them in a fixed order, refreshes the snapshot and serves an
 * exit last, because an exit may not return. Attaching passes the provider the call table and
 * installs the input sink and draw callback; until that succeeds the service does nothing.
 */
#include "host/menu_host.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_video.h>

#include "common/psx_env.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/user_settings.h"
#include "diag/exit_origin.h"
#include "disc/cdrom.h"
#include "host/frame_pacing.h"
#include "host/host_events.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "host/host_overlay.h"
#include "host/host_paths.h"
#include "host/host_video_globals.h"
#include "host/host_video_settings.h"
#include "host/host_window.h"
#include "host/machine_run.h"
#include "host/netplay_glue.h"
#include "host/pause_loops.h"
#include "host/savestate_menu.h"
#include "host/self_relaunch.h"
#include "host/start_refusal.h"
#include "host/video_resolution.h"
#include "input/host_keymap.h"
#include "input/psx_keybinds.h"
#include "input/sio.h"
#include "mods/mod_runtime_provider.h"
#include "mods/mod_services.h"
#include "overlay/host_osd.h"
#include "overlay/overlay_draw.h"
#include "overlay/psx_disc_tray.h"
#include "overlay/psx_menu_host.h"
#include "overlay/psx_menu_provider.h"
#include "overlay/psx_runtime_menu.h"
#include "render/gl/gl_postfx.h"
#include "render/gl/gl_renderer.h"
#include "runtime/core/psx_scheduler.h"
#include "state/launcher_interface.h"
#include "state/psx_netplay.h"
#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"
#include "state/savestate.h"
#include "state/savestate_slots.h"

const PsxMenuProvider* g_ovl = nullptr;
bool g_ovl_on = false;
std::string g_ovl_session_disc;

std::mutex g_ovl_mu;
MenuHostSnapshot g_ovl_snapshot;

// A slot holds its empty value until something is posted. Slots where 0 is a real choice, such as
// volume or port order, use -1 as empty; the others use 0.
std::atomic<int> g_ovl_state_req{0}, g_ovl_exit{0}, g_ovl_reload_binds{0}, g_ovl_disc_req{0}, g_ovl_pause_wanted{0};
std::atomic<int> g_ovl_sess_scale{0}, g_ovl_sess_volume{-1}, g_ovl_sess_port{-1}, g_ovl_sess_reinsert{0},
    g_ovl_sess_aa{-1}, g_ovl_sess_dither{-1}, g_ovl_restart_cold{0};
// True while this code owes one psx_host_pause_pop. It is set only by a successful push, so pushes
// and pops stay paired.
bool g_ovl_pause_held = false;

namespace {

char g_ovl_disc_paths[8][1024];  // under g_ovl_mu, refreshed with the snapshot
PsxHostVideoSettings g_ovl_video_post{};
struct ModPost {
  std::string package, feature, option, value;  // option empty: an on/off post
};
std::vector<ModPost> g_ovl_mod_posts;  // under g_ovl_mu
// Guarded by g_ovl_mu together with g_ovl_video_post. A second post before the next service turn
// replaces the whole struct, so only the latest settings are applied.
bool g_ovl_video_pending = false;

void post(std::atomic<int>& slot, int value) {
  slot.store(value, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

// Reads and empties the slot in one step, so a request is served once and a post landing at the
// same moment is not wiped unseen.
int take(std::atomic<int>& slot, int empty) { return slot.exchange(empty, std::memory_order_acq_rel); }

MenuHostSnapshot snapshot() {
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  return g_ovl_snapshot;
}

// The window width as a scale in multiples of 320: 4 from 1120, 1 below 480.
int scale_of_width(int w) {
  // This is rounding to the nearest multiple of 320, held to 1 through 4. The limits are the
  // half-way points 1.5 x 320 = 480 and 3.5 x 320 = 1120. A width of 800 gives 960 / 320 = 3,
  // while 799 gives 959 / 320, cut down to 2.
  if (w <= 0) return 1;
  if (w >= 1120) return 4;
  if (w < 480) return 1;
  return (w + 160) / 320;
}

bool state_allowed(const MenuHostSnapshot& s) { return !s.netplay && !savestate_title_blocked(); }

void apply_window_scale(int scale) {
  if (!sdl_window || s_window_fullscreen.mode != 0) return;
  const int num = g_video_aspect_num < 1 ? 1 : g_video_aspect_num;
  // With a 4:3 aspect, scale 3 gives 960 wide and 960 * 3 / 4 = 720 high. The line above keeps the
  // divisor at 1 or more.
  const int width = scale * 320, height = width * g_video_aspect_den / num;
  SDL_SetWindowSize(sdl_window, width, height);
  // The width that host_window_fit answers is stored, and the scale readers prefer it to the size
  // SDL reports.
  g_video_win_w = host_window_fit(sdl_window, width, height);
}

// Does not return: the process is either replaced or ends through std::exit. serve_exit depends on
// this, as its launcher and relaunch branches would otherwise run on into the quit path.
void relaunch_with(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  // The pointers refer into copy, so copy must not change or grow after this loop. The null pushed
  // afterwards ends the list and is not part of the count passed on.
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  psx_relaunch_self_with(int(copy.size()), argv.data(), nullptr, 0);
  std::fprintf(stderr, "tessivane: relaunch failed (%s)\n", std::strerror(errno));
  std::exit(0);
}

// "Return to launcher" keeps the game in its save-state slot first: 0 nothing kept, 1 its save is
// queued (the game runs on to the next safe point), 2 written, so this turn hands over.
int s_keep = 0;

// Only queues the save. mh_game_kept later moves s_keep to 2 or back to 0, and host_pause_service
// relaunches on 2. False means nothing was queued, and serve_exit then opens the launcher without
// the game.
bool keep_game() {
  if (!state_allowed(snapshot()) || !psx_hle_scheduler_enabled() || !savestate_configured()) return false;
  savestate_resume_remove(nullptr);  // one kept game: none of another disc is left to be found first
  if (!savestate_request_save(kSavestateResumeSlot)) return false;
  s_keep = 1;
  std::printf("tessivane: in-game menu -> keeping the game for the launcher\n");
  return true;
}

// Relaunches to the launcher, over the kept game when there is one.
void relaunch_to_launcher(bool kept) {
  std::printf("tessivane: in-game menu -> relaunch to the launcher\n");
  std::fflush(stdout);
  psx_crash_trace_set_exit_origin("menu_to_launcher");
  shutdown_runtime();
  std::vector<std::string> extra = {"--launcher"};
  if (kept) {
    extra.push_back("--resume-game");
    // The kept game is where the next run goes on, not a slot or replay this run was started with.
    unsetenv("PSX_LOAD_SLOT");
    unsetenv("PSX_LOAD_STATE");
    unsetenv("PSX_REPLAY_FILE");
  }
  relaunch_with(relaunch_arguments(g_main_argc, g_main_argv, extra));
}

// Clears the wish as well as the held pause, so the next service turn does not take the pause
// again. A queued save needs this, since the game must run on to its next safe point.
void close_menu_pause() {
  g_ovl_pause_wanted.store(0);
  if (g_ovl_pause_held) {
    psx_host_pause_pop();
    g_ovl_pause_held = false;
  }
  if (g_ovl && g_ovl->set_open) g_ovl->set_open(g_ovl->context, 0);
}

// The kinds are one above those given to mh_request_exit, leaving 0 for no request: 1 quits, 2
// goes to the launcher and 3 relaunches into the game. During netplay, 1 and 2 become a soft exit
// and the process is kept.
void serve_exit(int kind) {
  if (kind == 0) return;
  if (kind == 2) {
    close_menu_pause();
    if (psx_netplay_active()) return netplay_soft_exit("menu_to_frontend");
    // Where states cannot be kept the launcher opens without the game, as the menu's help says.
    if (s_keep == 1 || keep_game()) return;
    relaunch_to_launcher(false);
  }
  if (kind == 3) {
    std::printf("tessivane: in-game menu -> relaunch into the game\n");
    std::fflush(stdout);
    psx_crash_trace_set_exit_origin("menu_relaunch");
    shutdown_runtime();
    std::fprintf(stderr, "tessivane: relaunching\n");
    // Posted by session item 5. Without it the load and replay variables stay in the environment
    // for the relaunched run; with it they are removed first.
    if (take(g_ovl_restart_cold, 0)) {
      unsetenv("PSX_LOAD_SLOT");
      unsetenv("PSX_LOAD_STATE");
      unsetenv("PSX_REPLAY_FILE");
    }
    std::string disc;
    // The disc in the tray wins over the one the session began with, so a disc changed during play
    // is kept across the relaunch. If both paths are empty, no --disc argument is added.
    const int mounted = psx_disc_tray_mounted_disc();
    const char* path = mounted > 0 ? psx_disc_tray_disc_path(mounted) : nullptr;
    disc = path && *path ? path : g_ovl_session_disc;
    std::vector<std::string> extra = {"--no-launcher"};
    if (!disc.empty()) extra.insert(extra.end(), {"--disc", disc});
    relaunch_with(relaunch_arguments(g_main_argc, g_main_argv, extra));
  }
  if (psx_netplay_active()) return netplay_soft_exit("menu_quit");
  psx_crash_trace_set_exit_origin("menu_quit");
  shutdown_runtime();
  std::exit(0);
}

}  // namespace

// Gathers everything into locals first and takes the lock only to publish. Readers therefore see
// the disc count and paths from the same refresh, and do not wait on the window or disc queries.
void mh_refresh_snapshot() {
  MenuHostSnapshot s;
  psx_video_current(&s.current);
  psx_video_boot_settings(&s.boot);
  s.netplay = psx_netplay_active() != 0;
  s.disc_count = psx_disc_tray_disc_count();
  s.disc_mounted = psx_disc_tray_mounted_disc();
  s.multitap = sio_get_multitap() != 0;
  s.input_locked = psx_selfcheck_input_locked() != 0;
  s.disc_present = cdrom_has_disc() != 0;
  s.ports_swapped = g_controller_ports_swapped;
  if (sdl_window) {
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    s.window_width = g_video_win_w > 0 ? g_video_win_w : w;
    s.window_fullscreen = (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN) != 0 || s.current.fullscreen;
  }
  char paths[8][1024] = {};
  for (int d = 1; d <= s.disc_count && d <= 8; ++d)
    if (const char* p = psx_disc_tray_disc_path(d)) std::snprintf(paths[d - 1], sizeof paths[0], "%s", p);
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  g_ovl_snapshot = s;
  std::memcpy(g_ovl_disc_paths, paths, sizeof paths);
}

// Records a wish only; host_pause_service takes the pause, and only while the menu is open.
// Pausing is refused during netplay, but releasing is accepted at any time.
int mh_set_paused(int paused) {
  if (paused && snapshot().netplay) return 0;
  post(g_ovl_pause_wanted, paused ? 1 : 0);
  return 1;
}

int mh_netplay_active() { return snapshot().netplay ? 1 : 0; }

void mh_video_get(PsxHostVideoSettings* out) {
  if (out) *out = snapshot().current;
}

uint32_t mh_restart_bits(const PsxHostVideoSettings* requested) {
  if (!requested) return 0;
  const MenuHostSnapshot s = snapshot();
  PsxHostVideoSettings boot = s.boot;
  // boot is a local copy, so filling in the applied resolution leaves the stored boot settings
  // alone.
  psx_video_resolution_applied(&boot.internal_resolution, &boot.supersample_milli, nullptr, nullptr);
  // The AND keeps a bit only when both comparisons report it, against the boot settings and
  // against the current ones. A request that matches either side for some setting does not ask for
  // a restart on its account.
  uint32_t r = psx_host_video_restart_bits_backend(&boot, requested, 0) & psx_host_video_restart_bits(&s.current, requested);
  // A resolution that differs from the current one takes its scale bit from the boot comparison
  // alone, even where the AND above dropped it.
  if (requested->internal_resolution != s.current.internal_resolution ||
      requested->supersample_milli != s.current.supersample_milli)
    r |= psx_host_video_restart_bits_backend(&boot, requested, 0) & kVideoRestartScale;
  // During netplay only the fullscreen and vsync changes that the live apply accepts go through.
  if (s.netplay && (psx_host_video_live_changes(&s.current, requested) & ~0x101u)) r |= 0x80000000u;
  return r;
}

int mh_video_apply(const PsxHostVideoSettings* settings) {
  if (!settings) return 0;
  {
    // The inner block must end before mh_restart_bits runs: that call takes g_ovl_mu again through
    // snapshot(), and a std::mutex locked twice by one thread would hang.
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    g_ovl_video_post = *settings;
    g_ovl_video_pending = true;
  }
  return int(mh_restart_bits(settings));
}

// The return value is not a plain success flag. An on/off post is queued and still returns 0,
// while an option post returns the answer of psx_mod_option_live_capable. During netplay only
// options that psx_mod_option_live_host_only accepts are queued.
int mh_mod_set(const char* package, const char* feature, const char* option, const char* value) {
  if (!package || !feature || !value) return 0;
  if (snapshot().netplay && !(option && psx_mod_option_live_host_only(package, feature))) return 0;
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  g_ovl_mod_posts.push_back({package, feature, option ? option : "", value});
  return option ? psx_mod_option_live_capable(package, feature) : 0;
}

void mh_reload_bindings() { post(g_ovl_reload_binds, 1); }

// Shifted by one because 0 means empty: kind 2 is stored as 3. A kind outside 0 to 2 is stored as
// 1, a quit.
void mh_request_exit(int kind) { post(g_ovl_exit, kind >= 0 && kind <= 2 ? kind + 1 : 1); }

int mh_disc_count() { return snapshot().disc_count; }
int mh_disc_mounted() { return snapshot().disc_mounted; }

// 0 means queued, not inserted; a failure shows up later as an on-screen message from the service.
// -1 is a number outside the disc list, and 3 is a refusal during netplay.
int mh_disc_insert(int disc) {
  if (disc < 1 || disc > snapshot().disc_count) return -1;
  if (psx_netplay_active()) return 3;
  post(g_ovl_disc_req, disc);
  return 0;
}

const char* mh_disc_path(int disc) {
  // The paths are copied at each refresh into storage that lives as long as the program.
  static char paths[8][1024];
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  if (disc < 1 || disc > 8 || disc > g_ovl_snapshot.disc_count || !g_ovl_disc_paths[disc - 1][0]) return nullptr;
  // Copied out so that the caller can read the path after the lock is gone, while a refresh
  // rewrites the guarded one. A later call for the same disc reuses this buffer.
  std::memcpy(paths[disc - 1], g_ovl_disc_paths[disc - 1], sizeof paths[0]);
  return paths[disc - 1];
}

int mh_state_slot_count() { return 12; }

// An existing slot returns 1 even when its time cannot be read; the time is then 0.
int mh_state_info(int slot, long long* mtime) {
  if (slot < 0 || slot > 11 || !savestate_slot_exists(slot)) return 0;
  if (mtime) {
    time_t t = 0;
    *mtime = savestate_slot_mtime(slot, &t) ? (long long)t : 0;
  }
  return 1;
}

int mh_state_thumb(int slot, uint32_t* pixels, int width, int height) {
  if (slot < 0 || slot > 11 || !pixels || width <= 0 || height <= 0) return 0;
  return savestate_read_thumb(slot, pixels, width, height);
}

// Key 0 is the fullscreen mode, 1 the window scale and 2 the volume. Unlike the mh_session calls,
// this get and set pair works on the live values directly, without snapshot or posts.
int runtime_menu_setting_get(void*, int key, int* out) {
  if (!out) return 0;
  if (key == 0) *out = s_window_fullscreen.mode;
  else if (key == 2) *out = host_volume_get();
  else if (key == 1) {
    int w = 0, h = 0;
    if (sdl_window) SDL_GetWindowSize(sdl_window, &w, &h);
    *out = sdl_window ? scale_of_width(g_video_win_w > 0 ? g_video_win_w : w) : 1;
  } else {
    return 0;
  }
  return 1;
}

int runtime_menu_setting_set(void*, int key, int value) {
  if (key == 1) {
    if (!sdl_window || s_window_fullscreen.mode != 0 || value < 1 || value > 4) return 0;
    apply_window_scale(value);
    return 1;
  }
  if (key == 0) {
    if (!sdl_window || value < 0 || value > 2) return 0;
    // The mode is recorded and the presentation cadence set again only when the switch answers 0.
    if (psx_window_fullscreen_set(sdl_window, value) == 0) {
      g_fullscreen = value;
      apply_present_cadence();
    }
    return 1;
  }
  if (key == 2) {
    if (value < 0 || value > 100) return 0;
    host_volume_set(value);
    return 1;
  }
  return 0;
}

int runtime_menu_setting_enabled(void*, int key) { return key == 1 ? s_window_fullscreen.mode == 0 : 1; }

const PsxRuntimeMenuHost kRuntimeMenuHost = {nullptr, runtime_menu_setting_get, runtime_menu_setting_set,
                                             runtime_menu_setting_enabled};

int mh_state_available() { return state_allowed(snapshot()) ? 1 : 0; }

int mh_state_save(int slot) {
  if (slot < 0 || slot > 11 || !state_allowed(snapshot())) return 0;
  // The low byte carries slot + 1 and bit 8 marks a save. Saving slot 4 posts 0x105, which the
  // service splits into slot 5 - 1 = 4 and save flag 1; loading slot 4 posts 5. The added one
  // keeps a load of slot 0 apart from an empty request.
  post(g_ovl_state_req, (slot + 1) + 0x100);
  return 1;
}

int mh_state_load(int slot) {
  if (slot < 0 || slot > 11 || !state_allowed(snapshot()) || !savestate_slot_exists(slot)) return 0;
  post(g_ovl_state_req, slot + 1);
  return 1;
}

// Repeats the state conditions that mh_session_set checks for these ids, so a change to one
// belongs in the other. Ids without a case here go to the mh_look functions.
int mh_session_enabled(int id) {
  const MenuHostSnapshot s = snapshot();
  switch (id) {
    case 1: return s.window_width > 0 && !s.window_fullscreen;
    case 3: return !s.netplay && !s.multitap && !s.input_locked;
    case 4: return !s.netplay && s.disc_present;
    case 5: return !s.netplay;
    case 2:
    case 9:
    case 14: return 1;
    default: return mh_look_enabled(id, s.netplay);  // 0 and 13: none
  }
}

// A value still waiting for the service is reported before the live one, so the menu shows its own
// change at once.
int mh_session_get(int id, int* value) {
  if (!value) return 0;
  const MenuHostSnapshot s = snapshot();
  switch (id) {
    case 1: {
      const int posted = g_ovl_sess_scale.load();
      *value = posted ? posted : scale_of_width(s.window_width);
      return 1;
    }
    case 2: {
      const int posted = g_ovl_sess_volume.load();
      *value = posted >= 0 ? posted : host_volume_get();
      return 1;
    }
    case 3: {
      const int posted = g_ovl_sess_port.load();
      *value = posted >= 0 ? posted : s.ports_swapped ? 1 : 0;
      return 1;
    }
    case 9: {
      const int posted = g_ovl_sess_aa.load();
      *value = posted >= 0 ? posted : g_video_post_aa;
      return 1;
    }
    case 14: {
      const int posted = g_ovl_sess_dither.load();
      *value = posted >= 0 ? posted : g_video_dithering;
      return 1;
    }
    default: return mh_look_get(id, value);
  }
}

int mh_session_set(int id, int value) {
  const MenuHostSnapshot s = snapshot();
  switch (id) {
    case 1:
      if (s.window_width <= 0 || s.window_fullscreen || value < 1 || value > 4) return 0;
      post(g_ovl_sess_scale, value);
      return 1;
    case 2:
      if (value < 0 || value > 100) return 0;
      post(g_ovl_sess_volume, value);
      return 1;
    case 3:
      if (s.netplay || s.multitap || s.input_locked || (value != 0 && value != 1)) return 0;
      post(g_ovl_sess_port, value);
      return 1;
    case 4:
      if (s.netplay || !s.disc_present || value != 1) return 0;
      post(g_ovl_sess_reinsert, 1);
      return 1;
    case 5:
      // Sets a flag and nothing more. The restart itself needs mh_request_exit(2).
      if (s.netplay || value != 1) return 0;
      post(g_ovl_restart_cold, 1);
      return 1;
    case 9:
    case 14:
      if (value < 0 || value > 2) return 0;
      post(id == 9 ? g_ovl_sess_aa : g_ovl_sess_dither, value);
      return 1;
    default: return mh_look_set(id, value, s.netplay);
  }
}

int host_pause_refuse_netplay(const char*) { return psx_netplay_active() ? 1 : 0; }

void host_pause_service() {
  if (!g_ovl_on) return;
  // Refreshed here and again near the end, so the menu also sees what this turn's requests
  // changed.
  mh_refresh_snapshot();
  if (const int scale = take(g_ovl_sess_scale, 0)) apply_window_scale(scale);
  if (const int volume = take(g_ovl_sess_volume, -1); volume >= 0) host_volume_set(volume);
  // The only operation is a toggle, so it runs just when the wanted order differs from the present
  // one. Posting 1 while the ports are already swapped does nothing.
  if (const int port = take(g_ovl_sess_port, -1); port >= 0 && (port != 0) != g_controller_ports_swapped)
    controller_port_swap_toggle();
  if (take(g_ovl_sess_reinsert, 0))
    host_osd_push(psx_disc_tray_cycle(0, 1) == 0 ? "Current disc reinserted"
                                                 : "Disc changes are unavailable in this game mode.",
                  1800);
  const int aa = take(g_ovl_sess_aa, -1), dither = take(g_ovl_sess_dither, -1);
  if (aa >= 0 && aa <= 2) g_video_post_aa = aa, gl_renderer_set_post_aa(aa);
  if (dither >= 0 && dither <= 2) g_video_dithering = dither, gl_renderer_set_dithering(dither);
  if ((aa >= 0 || dither >= 0) && !g_overlay_settings_path.empty()) {
    // The file is loaded, changed and saved again, so settings not posted in this turn keep their
    // stored values.
    TessivaneV4::UserSettings us = TessivaneV4::load_user_settings(g_overlay_settings_path);
    if (aa >= 0) us.extra_settings["video.antialiasing_mode"] = aa == 0 ? "off" : aa == 1 ? "fxaa" : "fxaa_hq";
    if (dither >= 0) us.extra_settings["video.dithering"] = dither == 0 ? "off" : dither == 1 ? "on" : "fine";
    TessivaneV4::save_user_settings(g_overlay_settings_path, us);
  }
  if (const int disc = take(g_ovl_disc_req, 0)) {
    const int r = psx_disc_tray_cycle(disc, 1);
    // Any result but 0 is a failure: the player is told, and the menu is opened again for another
    // choice.
    if (r) {
      host_osd_push("Disc unavailable. Check files and choose again.", 5000);
      if (g_ovl && g_ovl->set_open) g_ovl->set_open(g_ovl->context, 1);
    }
    std::printf("tessivane: in-game menu disc %d -> %d\n", disc, r);
  }
  const int open = g_ovl && g_ovl->is_open ? g_ovl->is_open(g_ovl->context) : 0;
  psx_host_set_ui_capture(open);
  // The pause needs both the wish and an open menu, so a menu that closes without withdrawing its
  // wish still lets the game go on. A refused push is tried again next turn.
  const bool want = g_ovl_pause_wanted.load() && open;
  if (want && !g_ovl_pause_held) {
    g_ovl_pause_held = psx_host_pause_push("overlay") != 0;
  } else if (!want && g_ovl_pause_held) {
    psx_host_pause_pop();
    g_ovl_pause_held = false;
  }
  PsxHostVideoSettings video{};
  bool video_pending = false;
  std::vector<ModPost> mods;
  {
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    video = g_ovl_video_post;
    video_pending = g_ovl_video_pending;
    g_ovl_video_pending = false;
    // Swapping takes the whole list and leaves an empty one. The changes run after the lock is
    // released, in posting order, and later posts wait for the next turn.
    mods.swap(g_ovl_mod_posts);
  }
  KeshLauncherCSettings launcher_post;
  const bool launcher_pending = mh_take_launcher_settings(&launcher_post);
  if (video_pending) psx_video_apply_live(&video);
  if (launcher_pending) mh_apply_launcher_settings(launcher_post);
  for (const ModPost& m : mods) {
    // An empty option marks an on/off post, where only the exact text "true" switches the feature
    // on.
    if (m.option.empty()) {
      psx_mod_feature_enable(m.package.c_str(), m.feature.c_str(), m.value == "true");
    } else {
      psx_mod_feature_set_option(m.package.c_str(), m.feature.c_str(), m.option.c_str(), m.value.c_str());
      psx_mod_set_option_live(m.package.c_str(), m.feature.c_str(), m.option.c_str(), m.value.c_str());
    }
  }
  if (!mods.empty()) psx_mod_save_selection();
  if (const int req = take(g_ovl_state_req, 0)) savestate_submit_slot((req & 0xFF) - 1, (req >> 8) & 1);
  if (take(g_ovl_reload_binds, 0)) {
    const char* argv0 = g_main_argv && g_main_argv[0] ? g_main_argv[0] : "tessivane";
    psx_keybinds_init(keybinds_anchor(argv0).c_str());
    load_input_config(argv0);
    load_host_keymap(argv0);
  }
  mh_refresh_snapshot();
  // Comes before the exit slot, so a finished save leads to the launcher even if another exit was
  // posted meanwhile.
  if (s_keep == 2) relaunch_to_launcher(true);
  serve_exit(take(g_ovl_exit, 0));
}

// Answers only a save that keep_game queued; in any other state it changes nothing. After a failed
// write the game runs on, and the player has to ask again.
void mh_game_kept(int ok) {
  if (s_keep == 1) s_keep = ok ? 2 : 0;
}

int ovl_sink(const void* event, void*) {
  if (!g_ovl || !g_ovl->event || !event) return 0;
  const auto* e = static_cast<const SDL_Event*>(event);
  const bool blocked = savestate_menu_open || psx_rewind_is_open();
  const int open = g_ovl->is_open ? g_ovl->is_open(g_ovl->context) : 0;
  // Events other than key presses go straight to the provider, as do all events when it has no
  // set_open for the host to call.
  if (!g_ovl->set_open || e->type != SDL_EVENT_KEY_DOWN) return g_ovl->event(g_ovl->context, event);
  const int32_t key = int32_t(e->key.key), scan = int32_t(e->key.scancode);
  const uint32_t mod = e->key.mod;
  const bool menu = host_keymap_match_event(kHotkeyOpenLauncher, key, scan, mod) ||
                    host_keymap_match_event(kHotkeyRuntimeMenu, key, scan, mod);
  if (menu) {
    // A key bound to both the menu and a quick state does neither and shows a message instead. Key
    // repeats are swallowed, so holding it shows the message once.
    if (host_keymap_match_event(kHotkeyQuickSave, key, scan, mod) ||
        host_keymap_match_event(kHotkeyQuickLoad, key, scan, mod)) {
      if (!e->key.repeat) host_osd_push("Hotkey conflict: change the menu or quick-state binding in Settings", 2500);
      return 1;
    }
    // Repeats are ignored, or holding the key would make the menu flicker. The toggle is also
    // skipped while the save-state menu or rewind is open.
    if (!e->key.repeat && !blocked) g_ovl->set_open(g_ovl->context, !open);
    return 1;
  }
  // Reached only when these keys are not bound to the menu. They are withheld from the provider,
  // and the answer is simply whether the menu is open.
  if (e->key.key == SDLK_F1 || e->key.key == SDLK_F10 || (e->key.key == SDLK_L && (mod & SDL_KMOD_CTRL)))
    return open;
  return g_ovl->event(g_ovl->context, event);
}

void ovl_draw(int width, int height, void*) {
  if (g_ovl && g_ovl->draw) g_ovl->draw(g_ovl->context, width, height);
}

// The entries are positional and must follow the field order of PsxMenuHost. The table is not
// const because menu_host_attach_provider fills in assets_dir and default_selection before handing
// it over.
PsxMenuHost g_menu_host = {
    2,
    mh_set_paused,
    mh_netplay_active,
    mh_video_get,
    mh_video_apply,
    mh_mod_set,
    mh_reload_bindings,
    mh_request_exit,
    mh_disc_count,
    mh_disc_mounted,
    mh_disc_path,
    mh_disc_insert,
    mh_launcher_game_info,
    mh_launcher_settings_get,
    mh_launcher_settings_apply,
    nullptr,
    0,
    mh_state_slot_count,
    mh_state_available,
    mh_state_info,
    mh_state_thumb,
    mh_state_save,
    mh_state_load,
    mh_session_get,
    mh_session_set,
    mh_session_enabled,
};

// Writes the fields without enclosing braces. The result is the full length the text needs, so a
// value of size or more means the buffer cut it short.
int psx_debug_menu_host_json(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  const MenuHostSnapshot s = snapshot();
  const PsxMenuProvider* registered = psx_menu_provider();
  const char* name = g_ovl_on && g_ovl && g_ovl->name ? g_ovl->name : registered && registered->name ? registered->name : "";
  const int open = g_ovl_on && g_ovl && g_ovl->is_open ? g_ovl->is_open(g_ovl->context) : 0;
  int cross_scancode = 0, cross_button = -1;
  for (int i = 0; i < psx_keybinds_button_count(); ++i)
    if (!strcasecmp(psx_keybinds_button_name(i), "Cross")) cross_scancode = psx_keybinds_get_button(0, i);
  // Only the first row for this pad bit counts, and only its first source; -1 stays when that
  // source is missing or of another kind.
  for (const PsxButtonMap& row : controller_map)
    if (row.pad_bit == 0x4000) {
      if (!row.sources.empty() && row.sources[0].kind == 1) cross_button = int(row.sources[0].index);
      break;
    }
  const int n = std::snprintf(
      buf, size,
      "\"provider\":\"%s\",\"attached\":%d,\"default_selection\":%u,\"open\":%d,\"paused\":%d,\"pause_depth\":%d,"
      "\"ui_capture\":%d,\"netplay\":%d,\"internal_resolution\":%d,\"fullscreen\":%d,\"render_thread\":%d,"
      "\"frame_generation\":%d,\"disc_count\":%d,\"disc_mounted\":%d,\"volume\":%d,\"p1_deadzone\":%d,"
      "\"p2_device\":%d,\"p1_cross_scancode\":%d,\"p1_cross_button\":%d",
      name, g_ovl_on ? 1 : 0, g_menu_host.default_selection, open, g_ovl_pause_held ? 1 : 0, psx_host_pause_depth(),
      psx_host_ui_capture_active(), s.netplay ? 1 : 0, s.current.internal_resolution, s.current.fullscreen,
      s.current.render_thread, s.current.frame_generation, s.disc_count, s.disc_mounted, host_volume_get(),
      g_players[0].deadzone, 0, cross_scancode, cross_button);
  return n < 0 ? 0 : n;
}

void menu_host_attach_provider() {
  if (g_ovl_on || g_headless || !sdl_window) return;
  const char* env = psx_env_string("PSX_OVERLAY", nullptr);
  if (env && env[0] == '0') return;
  // A registered provider draws with OpenGL; without it the built-in one shows the same menu as the
  // host's menu image, which every presenter composites.
  const PsxMenuProvider* provider = g_gl_active ? psx_menu_provider() : nullptr;
  g_menu_host.default_selection = provider ? 0 : 1;
  if (!provider) provider = kesh_psx_menu_provider();
  if (!provider || !provider->attach) return;
  // Static because the call table keeps a pointer into this string after the function returns.
  static std::string s_assets;
  const char* argv0 = g_main_argv && g_main_argv[0] ? g_main_argv[0] : "tessivane";
  s_assets = (exe_dir_from_argv(argv0) / "assets").string();
  g_menu_host.assets_dir = s_assets.c_str();
  // Fills the snapshot first, so calls the provider makes from inside attach already get real
  // values.
  mh_refresh_snapshot();
  if (!provider->attach(provider->context, sdl_window, g_gl_active ? SDL_GL_GetCurrentContext() : nullptr,
                        &g_menu_host))
    return;
  // Set only after attach succeeds. A failed attach leaves the service idle, and the fallback menu
  // is not switched off.
  g_ovl = provider;
  g_ovl_on = true;
  psx_host_set_input_sink(ovl_sink, nullptr);
  if (g_gl_active) psx_host_overlay_set_draw_cb(ovl_draw, nullptr);
  psx_runtime_menu_set_fallback_enabled(0);
  std::printf("tessivane: in-game menu ready (%s)\n", provider->name ? provider->name : "provider");
}

void menu_host_detach_provider() {
  if (!g_ovl_on) return;
  // The draw callback and input sink go first, so no frame or event reaches the provider once it
  // is detached. The held pause is released too, or the game would stay stopped with no menu to
  // resume it.
  psx_host_overlay_set_draw_cb(nullptr, nullptr);
  psx_host_set_input_sink(nullptr, nullptr);
  psx_host_set_ui_capture(0);
  if (g_ovl_pause_held) {
    psx_host_pause_pop();
    g_ovl_pause_held = false;
  }
  g_ovl_pause_wanted.store(0);
  if (g_ovl && g_ovl->detach) g_ovl->detach(g_ovl->context);
  g_ovl_on = false;
  g_ovl = nullptr;
  psx_runtime_menu_set_fallback_enabled(1);
}
