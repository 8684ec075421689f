// The per-session switches of the clamp and the immediate selectors the host resets at every start
// (an object of its own: the host's tests stand in for them).
#include <algorithm>
#include <iterator>

#include "mods/mod_immediate_internal.h"

int g_psx_draw_distance_clamp = 0;

using namespace TessivaneV4;

int psx_mod_set_draw_distance_clamp(int on) {
  ClampTable& t = clamp_table();
  t.requested = on ? 1 : 0;
  g_psx_draw_distance_clamp = t.requested;
  g_psx_draw_distance_clamp_live = t.requested && t.count > 0 ? 1 : 0;
  return t.count > 0 ? 1 : 0;
}

int psx_mod_draw_distance_clamp_enabled() { return clamp_table().requested; }

void psx_mod_immediate_reset() {
  immediate_session().online = immediate_session().rejected_online = immediate_session().activating = false;
  std::fill(std::begin(immediate_table().selectors), std::end(immediate_table().selectors), 0);
  g_psx_mod_immediate_live = 0;
}

void psx_mod_immediate_begin_session(int online) {
  psx_mod_immediate_reset();
  immediate_session().online = online != 0;
}

int psx_mod_immediate_session_valid() { return immediate_session().rejected_online ? 0 : 1; }

