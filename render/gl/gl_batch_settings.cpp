// The batching switches the host pushes from the game configuration. In a file of their own so a
// test that records the host's pushes can stand in for them without the rest of the back-end.
#include "render/gl/gl_internal.h"
#include "render/gl/gl_render_thread.h"

void gl_renderer_set_texture_window_batching(bool on) {
  gl_rth_guard("texwin_batching");
  s_twin_batching = on;
}
int gl_renderer_get_texture_window_batching() { return s_twin_batching; }
void gl_renderer_set_wide_fast(bool on) {
  gl_rth_guard("wide_fast");
  s_wide_fast = on;
}
int gl_renderer_get_wide_fast() { return s_wide_fast; }
