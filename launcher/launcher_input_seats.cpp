/*
 * Changes and reports the launcher's input settings: the device, pad mode and dead zone of each
 * seat, the mouse and gyro options, and the captures that rebind controls. All state lives in the
 * LauncherModel passed in, and only constant tables are kept here. To rebind a button or shortcut,
 * a begin call records the target in m->capture and a set_captured call stores the code for that
 * target. Storing does not end the capture; it runs on until it is advanced, cancelled or
 * replaced. A map-all run repeats these steps over 24 positions, moved on by
 * launcher_model_map_all_advance.
 */
#include "launcher/launcher_input_seats.h"

#include <algorithm>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"

const char* const kSrcNames[5] = {"None", "Keyboard", "Gamepad", "PS1 Mouse", "GunCon"};
const char* const kButtonNames[12] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
const char* const kHotkeyNames[27] = {
    "Fullscreen", "Reset", "Pause", "Pause (dimmed)", "Fast-forward", "Window bigger", "Window smaller",
    "Volume up", "Volume down", "FPS readout", "Toggle renderer", "Solar level up", "Solar level down",
    "Resume live solar", "Rewind", "Save states menu", "Open launcher", "Fast-forward toggle", "Quick save",
    "Quick load", "Toggle scanlines", "Record replay", "Analog button", "Runtime menu", "Swap controller ports",
    "Capture mouse", "Diagnostic capture mark"};
// Turns a map-all position into a button index, with each of 0..23 appearing once; position 4, for
// example, binds button 16. launcher_model_begin_map_all passes 0 for its first step without
// reading the table, so the first entry has to stay 0.
const int kPsxGamepadBindOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

namespace {

// Keeps a seat number usable as an index into the per-seat arrays: -1 becomes 0 and 9 becomes 7.
int seat_of(int seat) { return std::clamp(seat, 0, 7); }

bool psx_offer(const LauncherModel* m, int32_t flag) { return m && flag && launcher_model_is_psx(m); }

bool modes_offered(const LauncherModel* m) { return m->game.offers_input_sources && m->game.offers_analog; }

int assist_count(const LauncherModel* m) { return std::clamp(m->game.host_shortcut_count, 0, 16); }

// The bound of a capture's button index.
int capture_bound(const LauncherModel* m) {
  // This is the profile's overall count. store_captured checks against the count of the seat's
  // current mode, so a capture can start for a button which that mode lacks, and then nothing is
  // stored.
  return m->system_profile ? std::clamp(m->system_profile->pad_button_count, 0, 24) : 12;
}

void clear_device(LauncherModel* m, int s) {
  m->device_index[s] = 0;
  // PadSlot is the device id plus 1, which leaves 0 for no pad; launcher_model_set_source stores
  // device 0 as slot 1.
  m->settings.PadSlot[s] = 0;
  m->device_name[s][0] = 0;
  m->settings.PadGuid[s][0] = 0;
}

void run_default_mode(LauncherModel* m, int s) {
  if (modes_offered(m)) apply_default_pad_mode_for_source(m, s);
}

// Clears assist, so a button capture that follows a shortcut capture writes to the seat's own
// bindings again. The map-all fields are left alone, because each step of a map-all run starts
// through here.
void start_capture(LauncherModel* m, int button, int slot, bool pad) {
  LauncherCapture& c = m->capture;
  c.capturing = 1;
  c.button = button;
  c.slot = slot;
  c.pad = pad ? 1 : 0;
  c.mouse_allowed = 1;
  c.assist = 0;
  c.wait_release = 0;
}

// The map-all step for the current position: a pad run when the seat plays a known gamepad.
void map_all_capture(LauncherModel* m, int button) {
  const int s = seat_of(m->configured_player);
  const bool pad = m->settings.Source[s] == 2 && m->settings.PadGuid[s][0];
  m->capture.map_all_pad = pad ? 1 : 0;
  if (pad) launcher_model_begin_pad_capture(m, button);
  else launcher_model_begin_capture(m, button);
}

}  // namespace

int launcher_model_source_is_pointer(int type) { return type == 3 || type == 4; }
int launcher_model_mouse_source_available(const LauncherModel* m) { return m && psx_offer(m, m->game.offers_mouse_pairing); }
int launcher_model_guncon_source_available(const LauncherModel* m) { return m && psx_offer(m, m->game.offers_guncon); }
int launcher_model_negcon_mode_available(const LauncherModel* m) { return m && psx_offer(m, m->game.offers_negcon); }

void launcher_model_set_source(LauncherModel* m, int seat, int type, int device_id, const char* name, const char* guid) {
  if (!m) return;
  const int s = seat_of(seat);
  // A pointer source that the game does not offer becomes None instead of being refused, so the
  // seat's earlier source and device are dropped in that case too.
  if (type == 3) type = launcher_model_mouse_source_available(m) ? 3 : 0;
  else if (type == 4) type = launcher_model_guncon_source_available(m) ? 4 : 0;
  else if (type < 0) type = 0;
  else type = std::min(type, 4);
  m->settings.Source[s] = type;
  if (type == 2) {
    m->device_index[s] = device_id;
    m->settings.PadSlot[s] = device_id + 1;
    lm_copy(m->device_name[s], name ? name : "Gamepad");
    lm_copy(m->settings.PadGuid[s], guid ? guid : "");
  } else {
    clear_device(m, s);
  }
  run_default_mode(m, s);
}

void launcher_model_cycle_player_src(LauncherModel* m, int seat) {
  if (!m) return;
  const int s = seat_of(seat);
  // Steps None, Keyboard, Gamepad, PS1 Mouse, GunCon and round again. The two tests below run in
  // this order so that one can lead to the other: from 2, with neither pointer on offer, next goes
  // 3, 4, 0. The device fields are not cleared here, so a gamepad chosen earlier is still recorded
  // when the cycle returns to Gamepad.
  int next = (std::max(m->settings.Source[s], 0) + 1) % 5;
  if (next == 3 && !launcher_model_mouse_source_available(m)) next = 4;
  if (next == 4 && !launcher_model_guncon_source_available(m)) next = 0;
  m->settings.Source[s] = next;
  run_default_mode(m, s);
}

void launcher_model_set_primary_source(LauncherModel* m, int type, int device_id, const char* name, const char* guid) {
  if (!m) return;
  // The pairing rules below matter only where a mouse and a pad can share the game; elsewhere this
  // is a plain change of the first seat.
  if (!launcher_model_mouse_pair_available(m)) return launcher_model_set_source(m, 0, type, device_id, name, guid);
  KeshLauncherCSettings& st = m->settings;
  auto clear_seat2 = [&] {
    st.Source[1] = 0;
    clear_device(m, 1);
    run_default_mode(m, 1);
  };
  if (st.Source[0] == 3) {
    // The mouse already holds the first seat, so choosing it again changes nothing, while any
    // other type takes its place there.
    if (type == 3) return;
    launcher_model_set_source(m, 0, type, device_id, name, guid);
  } else if (st.Source[1] == 3) {
    if (type == 3) return;
    // Choosing another device here ends the pair: the mouse leaves the second seat before the
    // first seat is set.
    clear_seat2();
    launcher_model_set_source(m, 0, type, device_id, name, guid);
  } else if (type == 3) {
    // With the second seat empty, the swap comes first so that the present device is not
    // overwritten: a keyboard in the first seat ends up in the second, and the mouse takes the
    // first.
    if (st.Source[1] == 0 && st.Source[0] != 0) swap_seats_0_1(m);
    launcher_model_set_source(m, 0, 3, 0, nullptr, nullptr);
    return;
  } else {
    launcher_model_set_source(m, 0, type, device_id, name, guid);
  }
  // One gamepad never serves two seats.
  if (type == 2 && guid && *guid && st.Source[1] == 2 && std::strcmp(st.PadGuid[1], st.PadGuid[0]) == 0) clear_seat2();
}

const char* launcher_model_player_src_label(const LauncherModel* m, int seat) {
  if (!m) return "None";
  const int s = seat_of(seat);
  const int src = m->settings.Source[s];
  if (src <= 0) return "None";
  if (src == 1)
    return seat <= 0 && m->game.offers_mouse && m->settings.KeyboardMouse ? "Keyboard + Mouse" : "Keyboard";
  if (src == 2) {
    // The placeholder name tells one pad from another no better than nothing, so the GUID is shown
    // in its place when there is one.
    if (m->device_name[s][0] && std::strcmp(m->device_name[s], "Gamepad") != 0) return m->device_name[s];
    return m->settings.PadGuid[s][0] ? m->settings.PadGuid[s] : "Gamepad";
  }
  // A stored pointer source reads as None while the current game does not offer it; the setting
  // itself stays as it is.
  if (src == 3) return launcher_model_mouse_source_available(m) ? "PS1 Mouse" : "None";
  return launcher_model_guncon_source_available(m) ? "GunCon" : "None";
}

void launcher_model_set_pad_mode(LauncherModel* m, int seat, int mode) {
  if (!m || !modes_offered(m)) return;
  const int s = seat_of(seat);
  const LauncherSystemProfile* p = m->system_profile;
  // When the profile lists its modes, only a listed id is taken, or 3 where that mode is on offer.
  // Anything else leaves the setting unchanged and is not clamped.
  if (p && p->pad_modes && p->pad_mode_count > 0) {
    bool listed = mode == 3 && launcher_model_negcon_mode_available(m);
    for (int i = 0; i < p->pad_mode_count && !listed; ++i) listed = p->pad_modes[i].id == mode;
    if (listed) m->settings.PadMode[s] = mode;
    return;
  }
  if (mode == 3) {
    if (p && launcher_model_negcon_mode_available(m)) m->settings.PadMode[s] = 3;
    return;
  }
  // Without a mode list, a keyboard seat accepts only mode 2. Other sources get the nearest of 1
  // and 2, so 0 becomes 1 and 7 becomes 2.
  if (m->settings.Source[s] == 1 && mode != 2) return;
  m->settings.PadMode[s] = std::clamp(mode, 1, 2);
}

int launcher_model_active_button_count(const LauncherModel* m, int seat) {
  if (!m) return 0;
  const LauncherSystemProfile* p = m->system_profile;
  // Without a profile the count is 12, the same fallback as in capture_bound. With one, the entry
  // for the seat's mode decides, and a mode that is not listed falls back to the profile's overall
  // count.
  if (!p) return 12;
  const int mode = m->settings.PadMode[seat_of(seat)];
  for (int i = 0; p->pad_modes && i < p->pad_mode_count; ++i)
    if (p->pad_modes[i].id == mode) return std::clamp(p->pad_modes[i].buttons, 0, 24);
  return std::clamp(p->pad_button_count, 0, 24);
}

const char* launcher_model_analog_note(const LauncherModel* m) {
  if (!m || !modes_offered(m) || !launcher_model_is_psx(m) || !m->title || std::strcmp(m->title, "Ferrow Tide") != 0)
    return nullptr;
  return "this game does not use the analog stick";
}

void launcher_model_deadzone_delta(LauncherModel* m, int seat, int d) {
  if (!m) return;
  int32_t& dz = m->settings.Deadzone[seat_of(seat)];
  // The sum is made in 64 bits so that a large step cannot overflow before the clamp; 95 plus 10
  // gives 100.
  dz = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(dz) + d, 0, 100));
}

void launcher_model_set_deadzone(LauncherModel* m, int seat, int value) {
  if (m) m->settings.Deadzone[seat_of(seat)] = std::clamp(value, 0, 100);
}

int launcher_model_mouse_pair_available(const LauncherModel* m) {
  return launcher_model_mouse_source_available(m) && m->port_count == 1;
}

int launcher_model_mouse_pair_port(const LauncherModel* m) {
  if (!launcher_model_mouse_pair_available(m)) return 0;
  // Ports count from 1, and 0 means that no mouse is paired. If both seats held the mouse, the
  // first would win.
  return m->settings.Source[0] == 3 ? 1 : m->settings.Source[1] == 3 ? 2 : 0;
}

int launcher_model_mouse_pair_pad_seat(const LauncherModel* m) {
  const int port = launcher_model_mouse_pair_port(m);
  // Gives the seat opposite the mouse, counted from 0: a mouse in port 1 leaves seat 1 for the
  // pad. -1 means there is no pair.
  return port == 1 ? 1 : port == 2 ? 0 : -1;
}

void launcher_model_set_mouse_pair_port(LauncherModel* m, int port) {
  const int now = launcher_model_mouse_pair_port(m);
  // With two ports, moving the mouse is a swap of the seats, so the pad moves to the other port
  // with it. Without a pair, or for a port other than 1 or 2, nothing changes.
  if (now != 0 && (port == 1 || port == 2) && port != now) swap_seats_0_1(m);
}

void launcher_model_set_mouse_source(LauncherModel* m, int on) {
  if (!m || !m->game.offers_mouse) return;
  // Switching the mouse on or off puts the first seat on the keyboard and drops its gamepad in
  // both cases; only KeyboardMouse, set at the end, differs.
  m->settings.Source[0] = 1;
  clear_device(m, 0);
  // The keyboard case of the default pad mode rule.
  const LauncherSystemProfile* p = m->system_profile;
  int32_t& mode = m->settings.PadMode[0];
  // Mode 2 is forced here, except where the profile lists its own modes or mode 3 is already set.
  // The one title tested below may also keep mode 1.
  if (modes_offered(m) && !(p && p->pad_modes && p->pad_mode_count > 0) && mode != 3) {
    if (launcher_model_is_psx(m) && std::strcmp(m->title, "Ferrow Tide") == 0) {
      if (mode != 1 && mode != 2) mode = 2;
    } else {
      mode = 2;
    }
  }
  m->settings.KeyboardMouse = on ? 1 : 0;
}

void launcher_model_set_mouse_sensitivity(LauncherModel* m, float v) {
  // v == v is false only for NaN, which std::clamp would pass through into the settings.
  if (m && v == v) m->settings.MouseSensitivity = std::clamp(v, 0.01f, 0.5f);
}
void launcher_model_toggle_mouse_invert_x(LauncherModel* m) {
  if (m) m->settings.MouseInvertX = m->settings.MouseInvertX ? 0 : 1;
}
void launcher_model_toggle_mouse_invert_y(LauncherModel* m) {
  if (m) m->settings.MouseInvertY = m->settings.MouseInvertY ? 0 : 1;
}
void launcher_model_set_mouse_bind(LauncherModel* m, int n, int code) {
  // All negative codes are stored as -1, so an unbound button has a single value.
  if (m && n >= 0 && n <= 2) m->settings.MouseBinds[n] = code < 0 ? -1 : code;
}
void launcher_model_set_gyro_sensitivity(LauncherModel* m, float v) {
  if (m && m->game.offers_gyro && v == v) m->settings.GyroSensitivity = std::clamp(v, 0.25f, 4.0f);
}
void launcher_model_request_skip_toggle(LauncherModel* m) {
  if (!m) return;
  // Switching the skip off takes effect at once. Switching it on only opens the question, and
  // launcher_model_skip_confirm then sets it.
  if (m->settings.SkipLauncher) m->settings.SkipLauncher = 0;
  else m->skip_confirm_open = 1;
}
void launcher_model_skip_confirm(LauncherModel* m) {
  if (!m) return;
  m->settings.SkipLauncher = 1;
  m->skip_confirm_open = 0;
}
void launcher_model_skip_cancel(LauncherModel* m) {
  if (m) m->skip_confirm_open = 0;
}

void launcher_model_begin_capture(LauncherModel* m, int button) { launcher_model_begin_capture_slot(m, button, 0); }

void launcher_model_begin_capture_slot(LauncherModel* m, int button, int slot) {
  if (m && button >= 0 && button < capture_bound(m)) start_capture(m, button, slot == 1 ? 1 : 0, false);
}

void launcher_model_begin_pad_capture(LauncherModel* m, int button) {
  if (!m) return;
  // An index out of range starts nothing new, but it turns a capture that is already running into
  // a gamepad capture.
  if (button >= 0 && button < capture_bound(m)) start_capture(m, button, 0, true);
  else if (m->capture.capturing) m->capture.pad = 1;
}

void launcher_model_begin_map_all(LauncherModel* m) {
  if (!m || !launcher_model_is_psx(m)) return;
  m->capture.map_all = 1;
  m->capture.map_all_pad = 0;
  m->capture.map_all_pos = 0;
  // With no buttons to bind, the run is marked as started but no capture begins; one already in
  // progress is switched to the gamepad if the seat plays a known pad.
  if (launcher_model_active_button_count(m, m->configured_player) <= 0) {
    const int s = seat_of(m->configured_player);
    if (m->settings.Source[s] == 2 && m->settings.PadGuid[s][0] && m->capture.capturing) m->capture.pad = 1;
    return;
  }
  map_all_capture(m, 0);
}

void launcher_model_map_all_advance(LauncherModel* m) {
  if (!m || !m->capture.map_all) return;
  LauncherCapture& c = m->capture;
  // The run covers 24 positions whatever the seat's button count is. Moving past position 23
  // clears the capture as well as the run.
  if (++c.map_all_pos >= 24) {
    c.capturing = c.pad = c.map_all = c.map_all_pad = c.wait_release = 0;
    c.map_all_pos = 0;
    return;
  }
  if (launcher_model_active_button_count(m, m->configured_player) <= 0) return;
  // Has to run before wait_release is set, because start_capture clears that flag.
  map_all_capture(m, kPsxGamepadBindOrder[c.map_all_pos]);
  // A held stick or button must not fill the next row too.
  c.wait_release = c.pad;
}

void launcher_model_begin_assist_capture(LauncherModel* m, int n, int pad) {
  if (!m || n < 0 || n >= assist_count(m)) return;
  LauncherCapture& c = m->capture;
  c.capturing = 1;
  // Makes store_captured read button as a shortcut index and write to the shortcut tables instead
  // of a seat's bindings.
  c.assist = 1;
  c.button = n;
  c.slot = 0;
  c.pad = pad ? 1 : 0;
}

namespace {
void store_captured(LauncherModel* m, int code, bool pad) {
  const LauncherCapture& c = m->capture;
  if (c.assist) {
    if (c.button >= 0 && c.button < assist_count(m)) (pad ? m->settings.AssistPadBinds : m->settings.AssistKeyBinds)[c.button] = code;
    return;
  }
  const int s = seat_of(m->configured_player);
  // The pad mode can change while a capture is open, so the index is checked against the current
  // mode before it is used.
  if (c.button >= 0 && c.button < launcher_model_active_button_count(m, s))
    (pad ? m->settings.PadBinds : m->settings.KeyBinds)[s][c.button] = code;
}
}  // namespace

void launcher_model_set_captured_key(LauncherModel* m, int key) {
  // A key is ignored while the capture waits for a gamepad, and launcher_model_set_captured_pad
  // ignores pad codes in the opposite case.
  if (m && m->capture.capturing && !m->capture.pad) store_captured(m, key, false);
}

void launcher_model_set_captured_pad(LauncherModel* m, int code) {
  if (m && m->capture.capturing && m->capture.pad) store_captured(m, code, true);
}

int launcher_model_assist_pad_button_capture_binding(const LauncherModel* m, int assist_slot, int button) {
  if (button < 0 || button > 30) return 0;
  // The direct shortcut stores a bit mask offset by 1000, the others the button number plus 1:
  // button 3 gives 1008 or 4. The limit of 30 keeps the shift and the sum within an int, and 0
  // marks a button out of range.
  if (m && assist_slot == m->direct_shortcut && assist_slot >= 0) return 1000 + (1 << button);
  return button + 1;
}

void launcher_model_cancel_capture(LauncherModel* m) {
  if (!m) return;
  LauncherCapture& c = m->capture;
  // Ends a map-all run along with the single capture; hotkey and camera captures have cancel calls
  // of their own.
  c.capturing = c.assist = c.pad = c.map_all = c.map_all_pad = c.wait_release = 0;
  c.map_all_pos = 0;
}

void launcher_model_begin_hk_capture(LauncherModel* m, int n) {
  if (!m || n < 0 || n > 26) return;
  // Button and camera captures are switched off first, so the next input is not claimed by one of
  // them as well.
  m->capture.capturing = 0;
  m->capture.camera = 0;
  m->capture.hotkey = 1;
  m->capture.hotkey_index = n;
  m->capture.hotkey_slot = 0;
}

void launcher_model_cancel_hk_capture(LauncherModel* m) {
  if (m) m->capture.hotkey = 0;
}

void launcher_model_begin_camera_capture(LauncherModel* m, int n) {
  if (!m || n < 0 || n > 11) return;
  m->capture.capturing = m->capture.pad = m->capture.hotkey = 0;
  m->capture.camera = 1;
  m->capture.camera_index = n;
}

void launcher_model_cancel_camera_capture(LauncherModel* m) {
  if (m) m->capture.camera = 0;
}

void launcher_model_reset_player_bindings(LauncherModel* m, int seat) {
  // Without saved defaults the copy would replace the seat's bindings with values that were never
  // filled in, so nothing is done.
  if (!m || !m->game.offers_host_shortcuts || !m->has_settings_defaults) return;
  const int s = seat_of(seat);
  std::memcpy(m->settings.KeyBinds[s], m->settings_defaults.KeyBinds[s], sizeof m->settings.KeyBinds[s]);
  std::memcpy(m->settings.PadBinds[s], m->settings_defaults.PadBinds[s], sizeof m->settings.PadBinds[s]);
}

void launcher_model_reset_assist_bindings(LauncherModel* m) {
  if (!m) return;
  std::memcpy(m->settings.AssistKeyBinds, m->shortcut_key_defaults, sizeof m->settings.AssistKeyBinds);
  std::memcpy(m->settings.AssistPadBinds, m->shortcut_pad_defaults, sizeof m->settings.AssistPadBinds);
}

const char* launcher_button_name(int n) { return n >= 0 && n < 12 ? kButtonNames[n] : "?"; }
const char* launcher_hotkey_name(int n) { return n >= 0 && n < 27 ? kHotkeyNames[n] : "?"; }

// Returns fixed text that must not be freed. An unknown code gives null just as an empty one does,
// so the caller needs an answer for that case; flag chooses between the two wordings for
// relay_unavailable and has no effect on the other codes.
const char* launcher_model_relay_error_text(const char* code, int flag) {
  if (!code || !*code) return nullptr;
  if (std::strcmp(code, "ice_not_connected") == 0)
    return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
           "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by the host.";
  if (std::strcmp(code, "host_relay_unproven") == 0)
    return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
           "connected, then press Play again.";
  if (std::strcmp(code, "host_relay_spectators") == 0)
    return "A match carried by the host can't include spectators. Remove them and press Play again.";
  if (std::strcmp(code, "relay_unavailable") == 0)
    return flag ? "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to "
                  "show connected and remove any spectators."
                : "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. "
                  "Check port forwarding/UPnP and remove any spectators.";
  return nullptr;
}
