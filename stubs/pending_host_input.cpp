// Host input's neighbours before they land: no window, menus, replays, self-check, online play or
// input routes; the OSD shows nothing. The pad record setters and the pad-extension resolution
// carry their owners' behaviour, since the pad sampling depends on them. Weak, so that the real
// modules and the tests' recording fakes replace them.
#include <SDL3/SDL_events.h>

#include "host/host_input_neighbours.h"
#include "host/pad_external_input.h"
#include "input/sio.h"

#define TV_WEAK __attribute__((weak))

TV_WEAK SDL_Window* sdl_window = nullptr;
TV_WEAK int g_headless = 0;
TV_WEAK int savestate_menu_open = 0;
TV_WEAK int g_video_aspect_num = 4;
TV_WEAK int g_video_aspect_den = 3;
TV_WEAK int savestate_input_guard_active() { return 0; }
TV_WEAK void apply_replay_p1_to_sio() {}
TV_WEAK void savestate_menu_toggle(int) {}
TV_WEAK int savestate_submit_slot(int, int) { return 0; }
TV_WEAK void fast_forward_toggle_flip() {}
TV_WEAK void apply_present_cadence() {}
TV_WEAK void log_present_cadence() {}
TV_WEAK void netplay_soft_exit(const char*) {}
TV_WEAK void host_window_title_set(const char*) {}
TV_WEAK void host_osd_set_status(const char*) {}
TV_WEAK int host_volume_adjust(int) { return 0; }
TV_WEAK int psx_disc_tray_cycle(int, int) { return 1; }
TV_WEAK int psx_runtime_menu_open() { return 0; }
TV_WEAK int psx_runtime_menu_is_open() { return 0; }
TV_WEAK int input_route_session_release_dualshock(uint16_t) { return 0; }
TV_WEAK int input_route_session_owns_ports() { return 0; }
TV_WEAK int input_route_session_release_port2(uint16_t*) { return 0; }
TV_WEAK int input_route_session_preserves_ports_on_refresh() { return 0; }
TV_WEAK int input_route_session_recording() { return 0; }
TV_WEAK int g_controller_route_input = 0;

// ---- Pad extensions: no controller source, no pad transform ----

TV_WEAK int mod_controller_source_present(int) { return 0; }
TV_WEAK int mod_controller_source_connected(int) { return 0; }
TV_WEAK int mod_controller_source_sample(int, VIZOveControllerState*, int* released) {
  if (released) *released = 0;
  return 0;
}
TV_WEAK int mod_pad_transform_initial_type(int) { return -1; }
TV_WEAK int mod_pad_transform_run(int, const VIZOvePadFrame*, const VIZOvePadOutput*, VIZOvePadOutput*) { return 0; }

TV_WEAK int pad_ext_live(const PadExtBlockers* b) {
  if (!b) return 0;
  for (int v : b->v)
    if (v) return 0;
  return 1;
}

TV_WEAK int pad_ext_resolve(const PadExtOps* ops, int player, PsxNetPad* pad) {
  const int guard = ops->guard_active ? ops->guard_active(ops->context) : 0;
  VIZOveControllerState state{};
  int released = 0, from_source = 0;
  if (ops->source_sample && ops->source_sample(ops->context, player, &state, &released)) {
    if (released) {
      ops->source_release(ops->context, player, pad);
      if (player == 0) ops->mouse_reset(ops->context);
      return 1;
    }
    PsxNetPad local = kPsxNetPadNeutral;
    const int have_local = ops->capture_local(ops->context, player, &local, guard);
    pad->buttons = static_cast<uint16_t>(state.buttons & (have_local ? local.buttons : 0xFFFFu));
    ops->source_resolve(ops->context, player, &state, guard, pad);
    from_source = 1;
  } else if (!ops->capture_local(ops->context, player, pad, guard)) {
    if (player == 0) ops->mouse_reset(ops->context);
    return 0;
  }
  if (ops->pad_transform) {
    VIZOvePadFrame frame = {44, static_cast<uint32_t>(player), pad->buttons, pad->lx, pad->ly, pad->rx, pad->ry,
                            pad->type, 0, 0, 0};
    const VIZOvePadOutput suggested = {40, pad->buttons, pad->type, pad->lx, pad->ly, pad->rx, pad->ry, 0, 0, 0};
    if (pad->type == 0 && !guard && !from_source && ops->host_pad) {
      uint16_t b = 0;
      uint8_t axes[4];
      if (ops->host_pad(ops->context, player, &b, axes)) {
        frame.buttons = b;
        frame.lx = axes[0], frame.ly = axes[1], frame.rx = axes[2], frame.ry = axes[3];
      }
    }
    if (ops->host_extras) ops->host_extras(ops->context, player, &frame.flags, &frame.extra1, &frame.extra2);
    if (from_source) frame.flags |= 8;
    if (guard) frame.extra1 = frame.extra2 = 0;
    VIZOvePadOutput out{};
    if (ops->pad_transform(ops->context, player, &frame, &suggested, &out)) {
      if (guard) out.buttons = 0xFFFF, out.lx = out.ly = out.rx = out.ry = 128, out.v1 = out.v2 = out.v3 = 0;
      pad->buttons = static_cast<uint16_t>(out.buttons);
      pad->type = static_cast<uint8_t>(out.type);
      if (out.type == 3) {
        pad->lx = static_cast<uint8_t>(out.lx), pad->ly = static_cast<uint8_t>(out.v3);
        pad->rx = static_cast<uint8_t>(out.v1), pad->ry = static_cast<uint8_t>(out.v2);
      } else if (out.type == 0) {
        pad->lx = pad->ly = pad->rx = pad->ry = 128;
      } else {
        pad->lx = static_cast<uint8_t>(out.lx), pad->ly = static_cast<uint8_t>(out.ly);
        pad->rx = static_cast<uint8_t>(out.rx), pad->ry = static_cast<uint8_t>(out.ry);
      }
    }
  }
  if (player != 0) return 1;
  if (guard || pad->type == 3) ops->mouse_reset(ops->context);
  else ops->mouse_fold(ops->context, pad->present, pad->type, pad->buttons, &pad->rx, &pad->ry);
  return 1;
}
