/*
 * Drains SDL's event queue and turns it into hotkey actions, device changes and the end of the
 * run. An event first passes the echo guard, the local mouse and the input sink; what none of them
 * takes reaches the switch, and key presses go on to the hotkey chain. The debug functions push
 * their made-up events into the same queue, so these travel the same path as real input. A soft
 * exit request only sets a flag and posts a quit, and the next drain carries it out. Mouse capture
 * is kept as a wish plus an actual state, which mouse_capture_sync brings together.
 */
#include "host/host_events.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "common/psx_env.h"
#include "diag/exit_origin.h"
#include "host/frame_pacing.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "host/host_overlay.h"
#include "host/host_paths.h"
#include "host/host_video_settings.h"
#include "host/host_window.h"
#include "host/machine_run.h"
#include "host/netplay_glue.h"
#include "host/pad_external_input.h"
#include "host/savestate_menu.h"
#include "host/start_refusal.h"
#include "host/video_display_info.h"
#include "input/host_keymap.h"
#include "input/local_mouse_sdl.h"
#include "input/sio.h"
#include "overlay/host_osd.h"
#include "overlay/psx_disc_tray.h"
#include "overlay/psx_runtime_menu.h"
#include "render/gl/gl_renderer.h"
#include "runtime/core/psx_cycles.h"
#include "state/psx_netplay.h"
#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"
#include "state/replay_session.h"

namespace {

int s_perf_state = -1;  // unset until the first toggle
// Rises with each toggle, so a reader that remembers the last value can tell that the setting
// changed.
uint64_t s_perf_generation = 0;

bool events_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool events_focused_or_windowless() { return host_input_focused_or_windowless(); }

void events_disc_change() {
  host_osd_push(psx_disc_tray_cycle(0, 2) != 0 ? "Disc changes are unavailable in this game mode." : "CD reinsert", 1500);
}

void events_perf_toggle() {
  // This is the state before the press. The first toggle starts from the environment: with
  // PSX_FPS_TELEMETRY enabled, it switches the readout off.
  const bool on = s_perf_state < 0 ? psx_env_enabled("PSX_FPS_TELEMETRY") : s_perf_state != 0;
  s_perf_state = on ? 0 : 1;
  ++s_perf_generation;
  // The readout itself (title and status line) follows at the next VBlank's tick.
  host_osd_push(on ? "FPS readout off" : "FPS readout on", 1500);
}

void events_fullscreen() {
  // The window itself is asked, not the setting, so the toggle is right even if the window's state
  // was changed elsewhere. Going to fullscreen uses the configured mode when it is above 0,
  // otherwise mode 1.
  const bool full = sdl_window && (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN);
  const int mode = full ? 0 : (g_fullscreen > 0 ? g_fullscreen : 1);
  if (psx_window_fullscreen_set(sdl_window, mode) != 0) {
    host_osd_push("Fullscreen change failed", 1500);
    return;
  }
  apply_present_cadence();
  log_present_cadence();
  host_osd_push(mode == 0 ? "Windowed" : "Fullscreen", 1500);
}

bool events_match(int action, const SDL_KeyboardEvent& k) {
  return host_keymap_match_event(action, static_cast<int32_t>(k.key), static_cast<int32_t>(k.scancode), k.mod) != 0;
}

bool events_ctrl_c(const SDL_KeyboardEvent& k) { return k.key == 0x63 && (k.mod & SDL_KMOD_CTRL); }

// Returns true when the drain must return at once.
bool events_key_down(const SDL_KeyboardEvent& k) {
  const bool repeat = k.repeat;
  // These two are toggles and act on a fresh press only; a held key would otherwise flip them at
  // every repeat.
  if (!repeat) {
    if (events_focused_or_windowless() && events_match(kHotkeyAnalogMode, k)) {
      toggle_live_pad_mode();
      return false;
    }
    if (events_match(kHotkeyMouseCapture, k)) {
      // The key is consumed even when player 1 does not use the mouse device, so it cannot trigger
      // another action bound to it.
      if (g_players[0].device == 3) mouse_capture_toggle();
      return false;
    }
  }
  const bool menu = events_match(kHotkeyOpenLauncher, k) || events_match(kHotkeyRuntimeMenu, k);
  const bool save = events_match(kHotkeyQuickSave, k), load = events_match(kHotkeyQuickLoad, k);
  // A key bound both to a menu and to a quick state does neither. The test precedes the repeat
  // handling so that holding the key stays without effect too, and the message appears just once.
  if (menu && (save || load)) {
    if (!repeat) host_osd_push("Hotkey conflict: change the menu or quick-state binding in Settings", 2500);
    return false;
  }
  // A held key may leave netplay, change the disc or step the volume. All else stops here, which
  // keeps the toggles below from flickering.
  if (repeat) {
    if (k.key == 0x1B && psx_netplay_active()) {
      netplay_soft_exit("netplay_escape");
      return true;
    }
    if (events_ctrl_c(k)) events_disc_change();
    else if (events_match(kHotkeyVolumeUp, k)) host_volume_adjust(5);
    else if (events_match(kHotkeyVolumeDown, k)) host_volume_adjust(-5);
    return false;
  }
  // The key is used up only if the runtime menu really opens. With another menu open, or when
  // opening fails, it goes on to the actions below.
  if (menu && !savestate_menu_open && !psx_rewind_is_open() && psx_runtime_menu_open()) return false;
  if (k.key == 0x1B && psx_netplay_active()) {
    netplay_soft_exit("netplay_escape");
    return true;
  }
  if (events_match(kHotkeyReplayRecord, k)) {
    if (savestate_menu_open || psx_rewind_is_open() || psx_runtime_menu_is_open())
      host_osd_push("Close the menu to record a replay", 1500);
    else replay_session_toggle_record();
  } else if (events_match(kHotkeyRewind, k)) {
    psx_local_mouse_reset();
    if (replay_session_state() != 0) host_osd_push("Rewind is off while a replay records or plays", 1500);
    else psx_rewind_toggle();
  } else if (events_match(kHotkeySaveStateMenu, k)) {
    psx_local_mouse_reset();
    savestate_menu_toggle(static_cast<int>(k.key));
  } else if (events_match(kHotkeySwapControllerPorts, k)) {
    controller_port_swap_toggle();
  } else if (events_ctrl_c(k)) {
    events_disc_change();
  } else if (save || load) {
    // Both flags are set when one key is bound to save and load; guessing could overwrite a state,
    // so neither runs. Otherwise slot 12 is used, with 1 to save and 0 to load.
    if (save && load) host_osd_push("Quick save/load bindings conflict", 2000);
    else savestate_submit_slot(12, save ? 1 : 0);
  } else if (events_match(kHotkeyTurboToggle, k)) {
    fast_forward_toggle_flip();
  } else if (events_match(kHotkeyCaptureMark, k)) {
    host_osd_push("Capture mark needs a debug-tools build", 2000);
  } else if (events_match(kHotkeyDisplayPerf, k)) {
    events_perf_toggle();
  } else if (events_match(kHotkeyScanlines, k)) {
    const int on = !psx_video_scanlines_on();
    // The present strength is passed back in, so the toggle changes only whether scanlines are
    // shown.
    psx_video_set_scanlines(on, psx_video_scanlines_strength());
    char text[32];
    std::snprintf(text, sizeof text, "Scanlines %s", on ? "on" : "off");
    host_osd_push(text, 1200);
  } else if (events_match(kHotkeyVolumeUp, k)) {
    host_volume_adjust(5);
  } else if (events_match(kHotkeyVolumeDown, k)) {
    host_volume_adjust(-5);
  } else if (events_match(kHotkeyFullscreen, k)) {
    events_fullscreen();
  }
  return false;
}

void events_set_relative(bool on) {
  if (sdl_window) SDL_SetWindowRelativeMouseMode(sdl_window, on);
  g_mouse_captured = on;
}

bool events_mouse_player_active() { return g_players[0].device == 3 && !g_headless && !psx_netplay_active(); }

}  // namespace

void load_host_keymap(const char* program_path) {
  // The user data folder, or the program's folder when none is set, comes before the working
  // directory. Only a regular file counts, so a directory named config.ini is passed over.
  const std::string folder =
      g_user_data_dir.empty() ? exe_dir_from_argv(program_path).string() : g_user_data_dir.string();
  const std::string first = folder + "/config.ini";
  if (events_regular_file(first)) host_keymap_load(first.c_str());
  else if (events_regular_file("config.ini")) host_keymap_load("config.ini");
  else host_keymap_load(nullptr);
}

namespace {
// Stays set once requested, which lets the drain tell a requested quit from a closed window.
std::atomic<int> s_soft_exit_requested{0};
// A quit asked while SDL's event queue is not running (a headless run starts none).
std::atomic<bool> s_quit_waiting{false};

// Real events come first. The exchange clears the waiting flag as it reads it, so a waiting quit
// is delivered once.
bool next_event(SDL_Event* e) {
  if (SDL_PollEvent(e)) return true;
  if (!s_quit_waiting.exchange(false)) return false;
  *e = SDL_Event{};
  e->type = SDL_EVENT_QUIT;
  return true;
}

// The debug server's injected input needs the queue; a headless run starts it at the first.
bool event_queue_ready() {
  return SDL_WasInit(SDL_INIT_EVENTS) != 0 || SDL_InitSubSystem(SDL_INIT_EVENTS);
}
}  // namespace

void host_soft_exit_request() {
  // The flag is stored before the event is posted, so a drain that receives this quit already
  // finds it set.
  s_soft_exit_requested.store(1);
  SDL_Event quit{};
  quit.type = SDL_EVENT_QUIT;
  // The emulator thread ends the run at its next event drain.
  if (!SDL_PushEvent(&quit)) s_quit_waiting.store(true);
}

bool host_soft_exit_requested() { return s_soft_exit_requested.load() != 0; }

// Every return answers 1. An early return leaves the remaining events in the queue for the next
// drain.
int drain_host_events() {
  SDL_Event e;
  while (next_event(&e)) {
    // Only presses are dropped as echoes; releases still pass, so a key or button held from before
    // can be let go.
    if ((e.type == SDL_EVENT_KEY_DOWN || e.type == SDL_EVENT_MOUSE_BUTTON_DOWN) && steam_desktop_echo_guard()) continue;
    if (psx_local_mouse_event(&e) || psx_host_input_sink_dispatch(&e)) continue;
    switch (e.type) {
      case SDL_EVENT_QUIT:
        // During netplay a quit leaves through the session's soft exit, and the process does not
        // end here.
        if (psx_netplay_active()) {
          netplay_soft_exit("sdl_window_close");
          return 1;
        }
        // A quit posted for SIGINT or SIGTERM keeps the signal as the exit's origin.
        if (!host_soft_exit_requested()) psx_crash_trace_set_exit_origin("sdl_window_close");
        // std::exit runs the destructors of static objects, so the runtime is shut down first,
        // while they still exist.
        shutdown_runtime();
        std::exit(0);
      case SDL_EVENT_GAMEPAD_ADDED:
        refresh_player_devices();
        break;
      case SDL_EVENT_GAMEPAD_REMOVED:
        // The removal of a pad other than player 1's is ignored. The player is closed before the
        // refresh, so the search does not start with the vanished device still held.
        if (g_players[0].gamepad && static_cast<int32_t>(e.gdevice.which) == g_players[0].instance_id) {
          close_player();
          refresh_player_devices();
        }
        break;
      case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        if (e.gbutton.button == SDL_GAMEPAD_BUTTON_MISC1 && g_players[0].gamepad &&
            static_cast<int32_t>(e.gbutton.which) == g_players[0].instance_id && events_focused_or_windowless())
          toggle_live_pad_mode();
        break;
      case SDL_EVENT_KEY_DOWN:
        if (events_key_down(e.key)) return 1;
        break;
      case SDL_EVENT_WINDOW_EXPOSED:
        // Uncovered: without a compositor the window lost that part of its picture, and an
        // unchanged picture would not be presented again.
        if (g_gl_active) gl_renderer_invalidate_present();
        break;
      default:
        break;
    }
  }
  return 1;
}

void mouse_capture_sync() {
  if (!events_mouse_player_active()) {
    if (g_mouse_captured) events_set_relative(false);
    return;
  }
  // The wish survives a loss of focus or an open menu: the mouse is released meanwhile, and a
  // later sync captures it again.
  const bool want = g_mouse_capture_wanted && events_focused_or_windowless() && !savestate_menu_open &&
                    !psx_host_ui_capture_active() && !psx_runtime_menu_is_open() && !psx_rewind_is_open();
  if (want != g_mouse_captured && sdl_window) events_set_relative(want);
}

void mouse_capture_toggle() {
  // The wish flips even when no mouse player is active; in that case a capture still held is let
  // go, and the wish takes effect once a sync finds such a player.
  g_mouse_capture_wanted = !g_mouse_capture_wanted;
  if (events_mouse_player_active()) mouse_capture_sync();
  else if (g_mouse_captured) events_set_relative(false);
  char label[32], text[96];
  host_keymap_label(kHotkeyMouseCapture, label, sizeof label);
  std::snprintf(text, sizeof text, g_mouse_capture_wanted ? "Mouse captured (%s releases)" : "Mouse released (%s captures)",
                label);
  host_osd_push(text, 1500);
}

void controller_port_swap_toggle() {
  if (psx_netplay_active()) {
    host_osd_push("Port swap is unavailable during netplay", 1800);
    return;
  }
  // Swapping is refused with a multitap, locked self-check input, or a mod's controller source on
  // either of the first two ports.
  if (sio_get_multitap() || psx_selfcheck_input_locked() || mod_controller_source_present(0) ||
      mod_controller_source_present(1)) {
    host_osd_push("Port swap is unavailable with this input setup", 1800);
    return;
  }
  g_controller_ports_swapped = !g_controller_ports_swapped;
  sio_set_pads_swapped(g_controller_ports_swapped);
  psx_local_mouse_reset();
  host_input_guard_start();
  host_osd_push(g_controller_ports_swapped ? "Controller 1 is in console port 2" : "Controller 1 is in console port 1",
                1800);
}

// An override word from 0 up counts as present and is one of the blockers; a negative one means
// there is none.
bool local_mouse_live(int override_word) {
  const PadExtBlockers b = {{override_word >= 0, g_headless != 0, psx_netplay_active(), psx_netplay_is_resimulating(),
                             psx_selfcheck_input_locked(), psx_selfcheck_resim_active(),
                             g_psx_render_pass_active != 0, savestate_menu_open != 0, psx_rewind_is_open(),
                             host_input_guard_holds(), psx_host_ui_capture_active()}};
  return pad_ext_live(&b) != 0;
}

// Answers 0 for a null, empty or unknown name and when no event queue can be started.
int psx_debug_push_host_key(const char* name, int down, uint32_t modifiers) {
  const SDL_Scancode sc = SDL_GetScancodeFromName(name ? name : "");
  if (!name || !*name || sc == SDL_SCANCODE_UNKNOWN || !event_queue_ready()) return 0;
  SDL_Event e{};
  e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
  e.key.timestamp = SDL_GetTicksNS();
  e.key.windowID = sdl_window ? SDL_GetWindowID(sdl_window) : 0;
  e.key.scancode = sc;
  // The key code is looked up without modifiers, which travel in the mod field alone. Key "C" with
  // Ctrl thus arrives as 0x63 plus the Ctrl bit, the form events_ctrl_c tests for.
  e.key.key = SDL_GetKeyFromScancode(sc, SDL_KMOD_NONE, false);
  e.key.mod = static_cast<SDL_Keymod>(modifiers);
  e.key.down = down != 0;
  return SDL_PushEvent(&e) ? 1 : 0;
}

int psx_debug_push_host_button(const char* name, int down) {
  const SDL_GamepadButton b = SDL_GetGamepadButtonFromString(name ? name : "");
  if (b == SDL_GAMEPAD_BUTTON_INVALID || !event_queue_ready()) return 0;
  SDL_Event e{};
  e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
  e.gbutton.timestamp = SDL_GetTicksNS();
  // Carries player 1's instance, because the drain ignores the mode button from other pads.
  e.gbutton.which = static_cast<SDL_JoystickID>(g_players[0].instance_id);
  e.gbutton.button = static_cast<Uint8>(b);
  e.gbutton.down = down != 0;
  return SDL_PushEvent(&e) ? 1 : 0;
}

// Moves the pointer first, then turns the wheel, or clicks the left button when wheel is 0. A push
// that fails midway answers 0, but the events already pushed stay queued.
int psx_debug_push_host_mouse(int wheel, float x, float y) {
  if (!event_queue_ready()) return 0;
  const SDL_WindowID win = sdl_window ? SDL_GetWindowID(sdl_window) : 0;
  SDL_Event e{};
  e.type = SDL_EVENT_MOUSE_MOTION;
  e.motion.timestamp = SDL_GetTicksNS();
  e.motion.windowID = win;
  e.motion.x = x, e.motion.y = y;
  if (!SDL_PushEvent(&e)) return 0;
  if (wheel != 0) {
    e = SDL_Event{};
    e.type = SDL_EVENT_MOUSE_WHEEL;
    e.wheel.timestamp = SDL_GetTicksNS();
    e.wheel.windowID = win;
    e.wheel.y = static_cast<float>(wheel);
    e.wheel.mouse_x = x, e.wheel.mouse_y = y;
    return SDL_PushEvent(&e) ? 1 : 0;
  }
  // Runs twice, with 1 for the press and then 0 for the release, so the button is not left held.
  for (int down = 1; down >= 0; --down) {
    e = SDL_Event{};
    e.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
    e.button.timestamp = SDL_GetTicksNS();
    e.button.windowID = win;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.down = down != 0;
    e.button.clicks = 1;
    e.button.x = x, e.button.y = y;
    if (!SDL_PushEvent(&e)) return 0;
  }
  return 1;
}

// Until the first toggle the environment decides; after that the stored state does.
bool host_perf_readout_on() { return s_perf_state < 0 ? psx_env_enabled("PSX_FPS_TELEMETRY") : s_perf_state != 0; }
uint64_t host_perf_readout_generation() { return s_perf_generation; }
