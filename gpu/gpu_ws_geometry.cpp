// The effective display width with local split-screen viewports, and the native-wide geometry:
// the 4:3 area's offset inside the wide target, the camera view split, the renderer's wide target
// and the widened drawing-area bounds.
#include <algorithm>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_triangle_record.h"
#include "gpu/gpu_ws_internal.h"
#include "media/mdec.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"

// True only in mode 2 while neither ws_native_scene() nor ws_frame_native_43() holds. It gates the
// native-wide path: when it is false, ws_nw_offset() is 0 and ws_nw_sync_target() switches the
// wide target off.
int ws_nw_not_native() { return ws_mode == 2 && !ws_native_scene() && !ws_frame_native_43(); }

// ---- Local split-screen viewports ----

namespace {

// x is the left edge of the local half in display coordinates and half is its unwidened width.
// extra is the full gain, possibly odd, while width adds the same margin on both sides, so width
// can be one less than half + extra.
struct WsSplitGeometry {
  int x, half, width, margin, extra;
};

// The geometry of an engaged local viewport; 0 when not engaged or the display cannot carry one.
int ws_split_geometry(WsSplitGeometry* g) {
  if (!ws_split_screen_active()) return 0;
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  const int w = di.width;
  if (di.depth24 || di.disabled || w < 2 || (w & 1) || di.height == 0) return 0;
  const int half = w / 2;
  // Scales the display width by the configured aspect over 4:3, rounded to nearest. At 320 wide
  // and 16:9 this is (15360 + 18) / 36 = 427, so half is 160, extra 267, margin 133 and width 426.
  const int wide = int((int64_t(w) * ws_cfg_num * 3 + int64_t(ws_cfg_den) * 2) / (int64_t(ws_cfg_den) * 4));
  g->extra = std::max(wide, half) - half;
  g->half = half;
  g->margin = g->extra / 2;
  g->width = half + 2 * g->margin;
  g->x = di.display_x + (ws_local_viewport_slot ? half : 0);
  return 1;
}

int ws_display_width_or_320() {
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  return di.width != 0 ? di.width : 320;
}

}  // namespace

int ws_local_viewport_layout(int* x_out, int* half_out, int* width_out, int* margin_out) {
  WsSplitGeometry g;
  // An extra of 0 or 1 halves to a zero margin, so it counts as not engaged. On a 0 return no
  // output is written, and a caller may pass null for outputs it does not need.
  if (!ws_split_geometry(&g) || g.extra <= 1 || g.half >= g.width) return 0;
  if (x_out) *x_out = g.x;
  if (half_out) *half_out = g.half;
  if (width_out) *width_out = g.width;
  if (margin_out) *margin_out = g.margin;
  return 1;
}

int gpu_ws_netplay_local_viewport_base_x() {
  WsSplitGeometry g;
  return ws_split_geometry(&g) && g.extra > 1 ? g.x : 0;
}

// While a local viewport is engaged, the display width is that of one half, so the offsets and
// edge tests built on it work per view.
int ws_disp_w() {
  WsSplitGeometry g;
  if (ws_split_geometry(&g) && g.extra > 1) return g.half;
  return ws_display_width_or_320();
}

int gpu_ws_display_width() { return ws_disp_w(); }

int ws_local_viewport_draw_target(int* x_out) {
  WsSplitGeometry g;
  if (!ws_split_geometry(&g) || g.extra <= 1) return 0;
  const GpuCore& s = g_gpu;
  // The drawing-area edges are inclusive and the viewport's right edge is exclusive. Any
  // horizontal overlap is enough, and an area whose bottom lies above its top never matches.
  if (!(s.draw_area_right >= g.x && s.draw_area_left < g.x + g.half && s.draw_area_bottom >= s.draw_area_top)) return 0;
  if (x_out) *x_out = g.x;
  return 1;
}

int ws_display_viewport_draw_target(int* x_out) {
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  if (di.depth24 || di.disabled || di.width <= 0 || di.height <= 0) return 0;
  const GpuCore& s = g_gpu;
  if (!(s.draw_area_right >= di.display_x && s.draw_area_left < di.display_x + di.width &&
        s.draw_area_bottom >= di.display_y && s.draw_area_top < di.display_y + di.height))
    return 0;
  if (x_out) *x_out = di.display_x;
  return 1;
}

int ws_local_native_split() {
  return ws_local_viewport_cfg && ws_local_viewport_native && ws_split_detected() && ws_local_viewport_state_ok();
}

int ws_local_viewport_divider(int x0, int y0, int x1, int y1, uint32_t colour, int semi) {
  // Only an opaque black shape can be the divider, since the colour test ignores bit 15 alone.
  if ((colour & 0x7FFF) != 0 || semi || !ws_nw_not_native()) return 0;
  if (!ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr)) return 0;
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  const int centre = di.display_x + di.width / 2;
  const int dx = g_gpu.draw_offset_x;
  // Only x takes the drawing offset. On a 320-wide display at x 0 the centre is 160, so the shape
  // must lie within 159 to 161, at most two pixels wide, and span the whole display height.
  return x0 + dx >= centre - 1 && x1 + dx <= centre + 1 && x0 < x1 && y0 <= 0 && y1 >= di.height;
}

int32_t psx_ws_local_viewport_width(int32_t width) {
  if (!ws_local_viewport_cfg || ws_mode != 1 || !ws_split_detected() || !ws_local_viewport_state_ok() || width <= 0)
    return width;
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  // Only a width of exactly half the display is taken as a split viewport; other widths pass
  // through unchanged.
  if (2 * width != di.width) return width;
  // Rounds up so that the widened view does not fall short of the edge. With ws_xnum 3 and ws_xden
  // 4, a width of 160 gives (640 + 2) / 3 = 214.
  return (width * ws_xden + ws_xnum - 1) / ws_xnum;
}

// ---- Native-wide geometry ----

int ws_nw_configured_offset() {
  if (ws_mode != 2 || !ws_wide_aspect()) return 0;
  int margin = 0;
  if (ws_local_viewport_layout(nullptr, nullptr, nullptr, &margin)) return margin;
  const int64_t w = ws_disp_w();
  const int64_t den = ws_cfg_den;
  // Half of the width gained over 4:3, rounded to nearest. At 320 wide and 16:9 this is (12 * 320
  // + 36) / 72 = 53, which makes the wide picture 320 + 106 = 426.
  return int(((3 * int64_t(ws_cfg_num) - 4 * den) * w + 4 * den) / (8 * den));
}

int ws_nw_offset() { return ws_nw_not_native() ? ws_nw_configured_offset() : 0; }
int ws_nw_extra() { return 2 * ws_nw_offset(); }

int ws_nw_present_width() {
  int width = 0;
  if (ws_local_viewport_layout(nullptr, nullptr, &width, nullptr)) return width;
  return ws_disp_w() + 2 * ws_nw_offset();
}

int gpu_ws_configured_x_reveal() {
  if (ws_mode != 2 || !ws_wide_aspect()) return 0;
  return ws_nw_configured_offset();
}

void ws_view_sample() {
  ws_view = {};
  // The frame is recorded before any early return, so view_step() does not sample again for every
  // command of a frame that ends up with no view.
  ws_view_frame = ws_frame();
  if (!ws_nw_not_native()) return;
  const int off = ws_nw_configured_offset();
  // Memory is read as aligned words and the wanted byte shifted down. A zero byte means the camera
  // is not active, and the view then grows equally on both sides.
  if (ws_view_active_addr != 0 && ((psx_read_word(ws_view_active_addr & ~3u) >> ((ws_view_active_addr & 3) * 8)) & 0xFF) == 0) {
    ws_view.left = ws_view.right = off;
    return;
  }
  auto half = [](uint32_t a) {
    const uint32_t w = psx_read_word(a & ~3u);
    return int32_t(int16_t(uint16_t(w >> ((a & 2) * 8))));
  };
  const int32_t lo = ws_view_bounds_override ? ws_view_bounds_min : half(ws_view_min_addr);
  const int32_t hi = ws_view_bounds_override ? ws_view_bounds_max : half(ws_view_max_addr);
  const int32_t cam = half(ws_view_camera_addr);
  // Without a margin, or with bounds that are inverted or do not contain the camera, the limits
  // cannot be used, so the symmetric view is kept.
  if (off < 1 || hi < lo || cam < lo || cam > hi) {
    ws_view.left = ws_view.right = off;
    return;
  }
  const int32_t room_left = cam - lo, extra = 2 * off;
  // Each side gets off columns if the world has room, and room missing on one side is given to the
  // other. With off 53, bounds 0 to 1000 and camera 20, right is min(980, 106 - 20) = 86 and left
  // is 20.
  ws_view.right = std::min(hi - cam, extra - std::min(off, room_left));
  ws_view.left = std::min(room_left, extra - ws_view.right);
  const int32_t rest = extra - ws_view.left - ws_view.right;
  // A world narrower than the wide view leaves columns that are split into padding. left, right
  // and both pads always sum to 2 * off here.
  ws_view.pad_left = rest / 2;
  ws_view.pad_right = rest - ws_view.pad_left;
  // How far the picture moves from the centred position. In the example above it is 20 + 0 - 53 =
  // -33; with enough room on both sides it is 0.
  ws_view.shift = ws_view.left + ws_view.pad_left - off;
}

namespace {

int ws_draw_area_is_fb_base() {
  for (int i = 0; i < ws_fb_n; ++i)
    if (ws_fb_base[i] == g_gpu.draw_area_left) return 1;
  return 0;
}

}  // namespace

void ws_nw_sync_target() {
  if (!ws_nw_not_native()) {
    gr_wide_set_view(0, 0, 0, 0);
    gr_wide_disable_target();
    return;
  }
  int lv_width = 0, lv_x = 0;
  const int engaged = ws_local_viewport_layout(nullptr, nullptr, &lv_width, nullptr);
  // The target's size is configured before a base is chosen below, and the engaged layout's own
  // width replaces the display-based sum.
  gr_wide_configure(engaged ? lv_width : ws_disp_w() + 2 * ws_nw_offset(), ws_nw_offset());
  int x = 0;
  if (ws_local_viewport_draw_target(&lv_x)) {
    x = lv_x;
  } else if (ws_local_viewport_cfg) {
    // With local viewports configured, a drawing area outside the local half must not write to the
    // wide target, so the display and framebuffer tests are not tried.
    return gr_wide_disable_target();
  } else if (!ws_display_viewport_draw_target(&x)) {
    if (!ws_draw_area_is_fb_base()) return gr_wide_disable_target();
    x = g_gpu.draw_area_left;
  }
  gr_wide_set_target(x);
}

void draw_area_host_x_bounds(int* left_out, int* right_out) {
  const GpuCore& s = g_gpu;
  int left = s.draw_area_left, right = s.draw_area_right;
  const int off = ws_nw_offset();
  const int target = ws_local_viewport_draw_target(nullptr) || ws_display_viewport_draw_target(nullptr) ||
                     ws_draw_area_is_fb_base();
  if (off >= 1 && target) {
    const int shift = ws_view.shift;
    int half = 0;
    int w = ws_local_viewport_layout(nullptr, &half, nullptr, nullptr) ? half : 0;
    if (!w) {
      GpuDisplayInfo di;
      gpu_get_display_info(&di);
      w = di.width != 0 ? di.width : 320;
    }
    const int l = left;
    // The margins are measured from the drawing area's left edge, and a shift widens the bound on
    // one side only. With left 0, off 53, w 320 and shift -33, the inclusive bounds become -53 and
    // 405. min and max keep the bounds from ever shrinking.
    left = std::min(l, l - off - std::max(shift, 0));
    right = std::max(right, l + off + w - std::min(shift, 0) - 1);
  }
  if (left_out) *left_out = left;
  if (right_out) *right_out = right;
}

int draw_area_out_rect(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return 1;
  int l = 0, r = 0;
  draw_area_host_x_bounds(&l, &r);
  const GpuCore& s = g_gpu;
  // The rectangle's far edges are exclusive while the area's are inclusive, hence the mix of < and
  // >=. Empty rectangles were already reported as outside.
  return !(l < x + w && r >= x && s.draw_area_top < y + h && s.draw_area_bottom >= y);
}

int draw_area_out_bbox(const int32_t xs[3], const int32_t ys[3]) {
  int l = 0, r = 0;
  draw_area_host_x_bounds(&l, &r);
  const GpuCore& s = g_gpu;
  const int32_t minx = std::min({xs[0], xs[1], xs[2]}), maxx = std::max({xs[0], xs[1], xs[2]});
  const int32_t miny = std::min({ys[0], ys[1], ys[2]}), maxy = std::max({ys[0], ys[1], ys[2]});
  return maxx < l || minx > r || maxy < s.draw_area_top || miny > s.draw_area_bottom;
}
