// The display aspect presentation fits pictures to, and that window-mode captures are sized by.
#include "host/frame_neighbours.h"
#include "render/gl/gl_internal.h"

int s_aspect_num = 4, s_aspect_den = 3;

void gl_renderer_set_display_aspect(int num, int den) {
  gl_rth_guard("set_display_aspect");
  if (num <= 0 || den <= 0) num = 4, den = 3;
  s_aspect_num = num, s_aspect_den = den;
}
