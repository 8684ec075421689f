// The debug server's host table for host tests that serve a client beside the real host: the host's
// own event posting, pause stack, presenter checks and menu host; the rest as the idle host answers
// (the program's full table would bring in modules these tests replace).
#pragma once

#include "debug/debug_host.h"
#include "host/host_events.h"
#include "host/host_overlay.h"
#include "host/menu_host.h"
#include "host/sw_present.h"

inline DebugHost host_test_debug_host() {
  DebugHost host = debug_host_idle();
  host.push_key = psx_debug_push_host_key;
  host.push_button = psx_debug_push_host_button;
  host.push_mouse = psx_debug_push_host_mouse;
  host.pause_push = psx_host_pause_push;
  host.pause_pop = psx_host_pause_pop;
  host.pause_depth = psx_host_pause_depth;
  host.window_size = psx_debug_window_size;
  host.display_aspect = psx_debug_display_aspect;
  host.menu_host_json = psx_debug_menu_host_json;
  return host;
}
