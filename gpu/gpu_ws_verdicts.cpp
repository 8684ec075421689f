// The engine's answers that the renderer back-ends ask per primitive and per frame. A file of their
// own: the renderer tests stand in scripted answers for exactly these.
#include "gpu/gpu_ws_internal.h"

int psx_ws_prim_is_tagged() { return ws_prim_is_tagged_impl(); }
int psx_ws_prim_in_backdrop() { return ws_prim_in_backdrop_impl(); }
int psx_ws_dbg_gate_frame_snapshot() { return ws_dbg_gate_frame_snapshot_impl(); }
int gpu_ws_background_requires_full_composite() { return ws_background_requires_full_composite_impl(); }
int gpu_ws_nw_flat_backdrop_enabled() { return ws_nw_flat_backdrop; }

int gpu_ws_netplay_local_viewport_width(int* base_x) {
  int x = 0, width = 0;
  if (!ws_local_viewport_layout(&x, nullptr, &width, nullptr)) return 0;
  if (base_x) *base_x = x;
  return width;
}
