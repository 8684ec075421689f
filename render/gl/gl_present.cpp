// The VBlank presents: a VRAM rectangle from the high-resolution target, a wide surface, or a CPU
// picture (24-bit movies, perhaps replaced by an HD movie frame), each fitted into the window with a
// letterbox, drawn with the present program and swapped; the skip rule that leaves an unchanged
// window alone; stereo and split views from the render passes' pairs.
#include "render/gl/gl_present.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstring>

#include "common/psx_env.h"
#include "diag/frame_diagnostics.h"
#include "gpu/gpu.h"
#include "gpu/gpu_triangle_record.h"
#include "media/mdec.h"
#include "overlay/host_osd.h"
#include "render/gl/gl_present_host.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_rt_internal.h"
#include "render/gl/gl_rt_records.h"
#include "render/gl/gl_tiles.h"
#include "render/gl/gl_wide.h"
#include "render/pass/pass_state.h"
#include "render/pass/psx_openxr.h"
#include "render/wide/pgxp.h"
#include "render/wide/wide_state.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "textures/gpu_fmv_hd.h"
#include "textures/gpu_hd_textures.h"

// Size for which s_present_tex was last allocated. draw_picture reallocates when the picture's
// size differs, and present_free_objects zeroes both so the next CPU picture allocates again.
int s_present_w = 0, s_present_h = 0;
// What the window last showed: rectangle and path. Path -1 equals no real path, so the next
// present has to draw. s_force_present_remaining is the number of coming presents that may not be
// skipped; real presents count it down.
int s_last_dx = 0, s_last_dy = 0, s_last_dw = 0, s_last_dh = 0, s_last_present_path = -1, s_force_present_remaining = 0;
uint64_t s_probe_swap = 0, s_probe_skip = 0, s_stereo_presents = 0;
// The last VRAM rectangle: its offset from the display origin, and its size. Written in
// present_vram_impl off the render thread only.
int s_present_crop_dx = 0, s_present_crop_dy = 0, s_present_crop_w = 0, s_present_crop_h = 0;

namespace {

GLuint s_fmvhd_tex = 0;
int s_fmvhd_w = 0, s_fmvhd_h = 0;
// Serial of the HD frame now in s_fmvhd_tex; an equal serial at an equal size means no upload is
// needed.
uint64_t s_fmvhd_serial = 0;
// -2 means the variable has not been read yet; xr_mirror fills it on its first call.
int s_xr_mirror = -2;  // PSX_VR_DESKTOP_MIRROR: 0 side by side, 1 left eye, 2 right eye
int s_last_win_w = 0, s_last_win_h = 0;  // the window the last present drew into

// Values for s_last_present_path and pres_record. The timeline notes use their own numbers, where
// VRAM is 2 and not 0.
enum PresentPath { kPathVram = 0, kPathWide = 1, kPathCpu = 2, kPathStereo = 5 };

void clear_black() {
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

// The window framebuffer with the whole window as viewport; cleared when the picture leaves bars.
void window_begin(int win_w, int win_h, const GlViewport& v, bool always_clear) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // glClear obeys the scissor box, so a scissor left on by earlier drawing would leave part of the
  // bars uncleared.
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, win_w, win_h);
  if (always_clear || v.x > 0 || v.y > 0 || v.w < win_w || v.h < win_h) clear_black();
}

// False for a window without area, so no bezel is drawn into it.
bool letterboxed(int win_w, int win_h, const GlViewport& v) {
  return win_w > 0 && win_h > 0 && (v.x > 0 || v.y > 0 || v.w < win_w || v.h < win_h);
}

// Whether the window still shows exactly this present (all but the dirty test). A window that changed
// size since holds no picture worth keeping, and a screenshot request waits for a present.
bool unchanged(int path, int x, int y, int w, int h) {
  int W, H;
  present_window_size(&W, &H);
  // An overlay that wants to be redrawn, or vsync or interpolation owning the cadence, also rules
  // out a skip, because each needs a swap even for the same picture.
  return s_force_present_remaining < 1 && s_last_present_path == path && s_last_dx == x && s_last_dy == y &&
         s_last_dw == w && s_last_dh == h && W == s_last_win_w && H == s_last_win_h && !ov_needs_present() &&
         !gl_present_host_vsync_owns_cadence() && !gl_renderer_interpolation_owns_cadence() && !gl_present_host_shot_pending();
}

// Call it only after a real present: the next VRAM or wide present compares itself with these
// values to decide whether it may skip.
void remember(int path, int x, int y, int w, int h, int win_w, int win_h) {
  s_last_dx = x, s_last_dy = y, s_last_dw = w, s_last_dh = h;
  s_last_present_path = path;
  s_last_win_w = win_w, s_last_win_h = win_h;
}

// A skipped present: counted, noted in the timeline (path 2 VRAM, 1 wide) and timed; no swap.
int skipped(int timeline_path, int x, int y, int wide) {
  ++s_probe_skip;
  // x goes in the low 16 bits and y above them: x 320, y 240 gives 0x00F00140.
  gpu_timeline_note(7, (uint32_t)timeline_path, (uint32_t)(x & 0xFFFF) | (uint32_t)y << 16);
  gl_perf_present_enter();
  gl_perf_present_exit(wide);
  return 1;
}

int rows_dirty(int y, int h) {
  const int y0 = std::max(y, 0), y1 = std::min(y + h - 1, 511);
  for (int r = y0 / 16; r <= y1 / 16 && y0 <= y1; ++r)
    if (s_present_dirty[r]) return 1;
  return 0;
}

// Counterpart of rows_dirty with the same clamping; it drops the marks of every column in the
// touched rows, including rows only partly covered.
void rows_clear(int y, int h) {
  const int y0 = std::max(y, 0), y1 = std::min(y + h - 1, 511);
  for (int r = y0 / 16; r <= y1 / 16 && y0 <= y1; ++r) s_present_dirty[r] = 0;
}

// Read once and cached, so later changes of the variable have no effect. The accepted digits
// differ from the result: "2" gives 0 (side by side) and "3" gives 2 (right eye). Unset or unknown
// text gives 1.
int xr_mirror() {
  if (s_xr_mirror != -2) return s_xr_mirror;
  const char* v = psx_env_get("PSX_VR_DESKTOP_MIRROR");
  s_xr_mirror = 1;
  if (v && *v) {
    if (!strcmp(v, "0") || !strcmp(v, "sbs") || !strcmp(v, "both") || !strcmp(v, "2")) s_xr_mirror = 0;
    else if (!strcmp(v, "right") || !strcmp(v, "r") || !strcmp(v, "3")) s_xr_mirror = 2;
  }
  return s_xr_mirror;
}

// The pair the render passes made for this VBlank, when it fits this present; else null.
const PassStereoPair* stereo_pair_for(int w, int h) {
  if (!s_stereo_valid || s_stereo_mode == 0 || s_pass_active) return nullptr;
  if (s_stereo_current < 0 || s_stereo_current >= (int)(sizeof s_stereo_pair / sizeof s_stereo_pair[0]))
    return nullptr;
  const PassStereoPair& p = s_stereo_pair[s_stereo_current];
  // Mode 4 has three views, mode 3 has four, the others two. A pair made under another mode fails
  // the count below and is not shown.
  const int views = s_stereo_mode == 4 ? 3 : s_stereo_mode == 3 ? 4 : 2;
  // The stamp must be recent in guest cycles, and the first view must match the current scale: a
  // 320-wide present at scale 4 needs a 1280-wide view. After a scale change, older pairs are
  // refused and the ordinary VRAM path draws.
  if (!render_pass_stereo_pair_fresh(p.stamp, psx_cycle_count, g_psx_vblank_cycles) || p.views != views ||
      p.width != w || p.height != h || p.w[0] != s_hr_scale * w)
    return nullptr;
  if (s_stereo_mode <= 1 ? gl_renderer_stereo_unavailable() : gl_renderer_local_pair_unavailable()) return nullptr;
  return &p;
}

void present_stereo(const PassStereoPair& p) {
  int W, H;
  present_window_size(&W, &H);
  gl_perf_present_enter();
  const int n = p.views;
  GlViewport box;
  // -1 draws every view; 0 or 1 shows that eye alone across the whole box.
  int eye = -1;
  if (s_stereo_mode >= 2) {
    // Two 4:3 views side by side make 8:3; three or four views stand in two rows and make 8:6.
    box = present_fit_aspect(W, H, 8, n < 3 ? 3 : 6);
  } else {
    if (xr_mirror() != 0 && psx_openxr_session_active()) eye = xr_mirror() == 2 ? 1 : 0;
    box = eye >= 0 ? present_fit_aspect(W, H, p.w[eye], p.h[eye]) : present_fit_aspect(W, H, 2 * s_aspect_num, s_aspect_den);
  }
  // Always cleared, since a view without a texture is passed over below and three views leave the
  // lower corners empty.
  window_begin(W, H, box, true);
  for (int i = 0; i < n; ++i) {
    if (eye >= 0 && i != eye) continue;
    const GlViewport r = eye >= 0 ? box : present_view_rect(box, n, i);
    if (!p.tex[i] || p.w[i] <= 0 || p.h[i] <= 0) continue;
    present_target_quad(p.tex[i], 0, 0, (float)p.w[i], (float)p.h[i], 0, (float)p.w[i], (float)p.h[i], r.x, r.y, r.w,
                        r.h, 1, 1, 1);
  }
  pres_record(kPathStereo, p.x, p.y, p.width, p.height, box);
  hold_capture_drawable();
  present_swap();
  ++s_stereo_presents;
  gl_perf_present_exit(0);
  present_tiles_clear(p.x, p.y, p.width, p.height);
  present_count_forced();
  // Only the path is stored. No VRAM or wide present compares equal to it, so the old rectangle in
  // s_last_dx and its neighbours cannot cause a skip.
  s_last_present_path = kPathStereo;
}

}  // namespace

void present_window_size(int* w, int* h) {
  *w = *h = 0;
  // The size is in pixels, not window units, because GL viewports need pixels and the two differ
  // on high-density displays. Without a window both stay 0.
  if (s_win) SDL_GetWindowSizeInPixels(s_win, w, h);
}

// Tries the full width first and falls back to the full height when that is too tall. 4:3 in
// 1920x1080 would need 1440 lines, so the result is 1440x1080 at x 240. The products are 64-bit to
// avoid overflow, and a ratio that is not positive fills the window.
GlViewport present_fit_aspect(int W, int H, int num, int den) {
  if (num <= 0 || den <= 0) return {0, 0, W, H};
  const int vh = (int)((int64_t)W * den / num);
  if (H < vh) {
    const int vw = (int)((int64_t)num * H / den);
    return {(W - vw) / 2, 0, vw, H};
  }
  return {0, (H - vh) / 2, W, vh};
}

GlViewport present_fit_4_3(int W, int H) {
  int vh = W * 3 / 4, vw = W;
  if (H < vh) vh = H, vw = H * 4 / 3;
  return {(W - vw) / 2, (H - vh) / 2, vw, vh};
}

GlViewport present_fit(int W, int H, int force_4_3) {
  return force_4_3 ? present_fit_4_3(W, H) : present_fit_aspect(W, H, s_aspect_num, s_aspect_den);
}

// Keeps a picture of fewer than 192 lines from being stretched to full height, by measuring it
// against 240 lines: 160 lines in a 1080-high box become 720, moved by 180. Taller pictures, and
// results below one pixel, leave the box as it was.
GlViewport present_fit_short(GlViewport v, int lines) {
  if (lines < 1 || lines > 191 || (int64_t)lines * v.h < 240) return v;
  const int ph = std::max((int)((int64_t)lines * v.h / 240), 1);
  v.y += (v.h - ph) / 2;
  v.h = ph;
  return v;
}

// GL's y runs upward, so views 0 and 1 of a two-row layout sit at b.y + bottom, the upper half.
// With an odd size the right column and the top row take the spare pixel, leaving no gap. A third
// view is centred below: in a 1440-wide box it starts 360 in.
GlViewport present_view_rect(GlViewport b, int views, int i) {
  const int left = b.w / 2, right = b.w - b.w / 2;
  if (views < 3) return i == 0 ? GlViewport{b.x, b.y, left, b.h} : GlViewport{b.x + left, b.y, right, b.h};
  const int bottom = b.h / 2, top = b.h - b.h / 2;
  if (i < 2) return i == 0 ? GlViewport{b.x, b.y + bottom, left, top} : GlViewport{b.x + left, b.y + bottom, right, top};
  if (views == 3) return {b.x + right / 2, b.y, left, bottom};
  return i == 2 ? GlViewport{b.x, b.y, left, bottom} : GlViewport{b.x + left, b.y, right, bottom};
}

// The rectangle is clipped to the 1024x512 VRAM first; one that lies wholly outside, or is empty,
// counts as clean.
int present_tiles_dirty(int x, int y, int w, int h) {
  const int x0 = std::max(x, 0), x1 = std::min(x + w - 1, 1023), y0 = std::max(y, 0), y1 = std::min(y + h - 1, 511);
  if (x0 > x1 || y0 > y1) return 0;
  const uint64_t bits = dirty_tile_bits(x0, x1);
  for (int r = y0 / 16; r <= y1 / 16; ++r)
    if (s_present_dirty[r] & bits) return 1;
  return 0;
}

// Clears every tile the rectangle touches, even partly covered ones. Call it after the present:
// cleared earlier, the marks would be lost to the dirty tests that decide on skipping.
void present_tiles_clear(int x, int y, int w, int h) {
  const int x0 = std::max(x, 0), x1 = std::min(x + w - 1, 1023), y0 = std::max(y, 0), y1 = std::min(y + h - 1, 511);
  if (x0 > x1 || y0 > y1) return;
  const uint64_t bits = dirty_tile_bits(x0, x1);
  for (int r = y0 / 16; r <= y1 / 16; ++r) s_present_dirty[r] &= ~bits;
}

int ov_needs_present() {
  // On the render thread the answer comes from the overlay state handed over with the frame, not
  // from the live overlay.
  if (rt_on_render_thread() && s_rth_ov.active) return s_rth_ov.needs_present;
  return host_osd_needs_present();
}

void present_swap() {
  latency_ring_mark(2);
  gl_swap_with_osd();
  latency_ring_mark(3);
  ++s_probe_swap;
}

void present_count_forced() {
  if (s_force_present_remaining > 0) --s_force_present_remaining;
}

// Path -1 and all tiles marked dirty make the next VRAM or wide present draw; a forced count above
// 1 keeps the following ones from being skipped too.
void present_forget(int forced) {
  s_last_present_path = -1;
  s_force_present_remaining = forced;
  std::fill(std::begin(s_present_dirty), std::end(s_present_dirty), ~0ull);
  hold_drop();
}

void present_free_objects() {
  // Deleting needs a context. Without one the names are only forgotten, and the zeroed sizes and
  // serial make the next use allocate and upload again.
  if (s_fmvhd_tex && s_ctx) glDeleteTextures(1, &s_fmvhd_tex);
  if (s_bezel_tex && s_ctx) glDeleteTextures(1, &s_bezel_tex);
  s_fmvhd_tex = s_bezel_tex = 0;
  s_fmvhd_w = s_fmvhd_h = 0;
  s_fmvhd_serial = 0;
  s_present_w = s_present_h = 0;
  hold_free_objects();
  osd_free_objects();
}

void present_take_dyn_step() {
  // With the render thread on, any other thread may apply the step only while that thread is held;
  // otherwise the step stays pending for a later present.
  if (!s_dyn_pending || (s_rth_on && !rt_on_render_thread() && !rt_held())) return;
  const int scale = s_dyn_pending;
  // Cleared before the call, so a new step requested while this one is applied is not wiped out.
  s_dyn_pending = 0;
  g_dyn_apply(scale);
}

// ---- VRAM rectangle ------------------------------------------------------------------------------

int present_vram_impl(int x, int y, int w, int h, int smooth, int force_4_3) {
  if (!rt_on_render_thread()) {
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    s_present_crop_dx = x - d.display_x, s_present_crop_dy = y - d.display_y;
    s_present_crop_w = w, s_present_crop_h = h;
  }
  // While recording, the present is only queued, and 1 means accepted, not yet shown. If it cannot
  // be recorded, the code goes on to draw here.
  if (rth_recording()) {
    const int args[6] = {x, y, w, h, smooth, force_4_3};
    if (rth_record_present(kRthPresentVram, 6, args)) return 1;
    gl_rth_guard("present_oversize");
  }
  if (!gl_ready()) return 0;
  // Batched draws and waiting uploads must reach the target before it is sampled, or the picture
  // would lack the newest drawing.
  if (s_fb_n || s_tb_n) flush_batches(kSitePresent);
  if (s_up_nrects) flush_cpu_upload();
  if (const PassStereoPair* pair = stereo_pair_for(w, h)) {
    present_stereo(*pair);
    return 1;
  }
  if (unchanged(kPathVram, x, y, w, h) && !present_tiles_dirty(x, y, w, h)) return skipped(2, x, y, 0);
  gl_perf_present_enter();
  int W, H;
  present_window_size(&W, &H);
  const GlViewport v = present_fit(W, H, force_4_3);
  // The source: the high-resolution target, or in window mode the tile holding the columns.
  GLuint texture = s_hr_tex, capture_fbo = s_hr_fbo;
  float src_x = (float)x, src_w = 1024.0f;
  int scale = s_out_scale;
  if (s_hiw) {
    if (const HiwTile* t = hiw_ensure(x, x + w)) {
      // The tile's texture starts at its own first column, so x becomes relative: x 640 in a tile
      // starting at 512 gives 128.
      texture = t->texture, capture_fbo = t->framebuffer, src_x = (float)(x - t->x0), src_w = (float)(t->x1 - t->x0);
    } else {
      // Without a tile the high-resolution target is shown at its own scale. The zero framebuffer
      // also turns off the frame blending below, which needs one to capture from.
      scale = s_hr_scale, capture_fbo = 0;
    }
    s_hiw_last_x0 = x, s_hiw_last_x1 = x + w;
  }
  window_begin(W, H, v, false);
  // Frame blending takes the frame and presents the interval up to the next one itself.
  if (interp_active() && capture_fbo && w > 0 && h > 0) {
    const int dirty = present_tiles_dirty(x, y, w, h);
    const int r = interp_capture(capture_fbo, (int)src_x, y, w, h, smooth, force_4_3, 0, x, y, dirty);
    // 0 means nothing was captured and the ordinary present follows. 2 means the picture to hold
    // is the current interpolation texture; other results hold it from the source framebuffer. The
    // bookkeeping of a normal present is then repeated here because of the early return.
    if (r) {
      if (r == 2) hold_set_native(s_interp_tex[s_interp_cur], s_interp_w, s_interp_h, force_4_3, smooth);
      else hold_capture_native_fbo(capture_fbo, (int)src_x, y, w, h, force_4_3, smooth);
      interp_present_source_interval();
      gl_perf_present_exit(0);
      present_tiles_clear(x, y, w, h);
      present_count_forced();
      remember(kPathVram, x, y, w, h, W, H);
      return 1;
    }
  }
  if (s_bezel_tex && letterboxed(W, H, v)) present_bezel(W, H);
  float tex_w = src_w, tex_h = 512.0f;
  // The target keeps a larger allocation while dynamic resolution draws at a lower scale.
  if (texture == s_hr_tex && s_hr_alloc > s_hr_scale && s_hr_scale > 0) {
    // Enlarges the nominal texture size so coordinates still hit the used part. With allocation 4
    // and scale 2 the size becomes 2048x1024: column 320 is texel 640 of 4096, which equals
    // 320/2048.
    tex_w *= (float)s_hr_alloc / (float)s_hr_scale;
    tex_h *= (float)s_hr_alloc / (float)s_hr_scale;
  }
  present_target_quad(texture, src_x, (float)y, (float)w, (float)h, smooth, tex_w, tex_h, v.x, v.y, v.w, v.h, 1, 1,
                      scale);
  postfx_note_source(capture_fbo, texture, (int)src_x, y, w, h, (int)tex_w, (int)tex_h);
  pres_record(kPathVram, x, y, w, h, v);
  gpu_timeline_note(6, 2, (uint32_t)(x & 0xFFFF) | (uint32_t)y << 16);
  // Has to come before the swap, after which the back buffer's content is undefined.
  hold_capture_drawable();
  present_swap();
  gl_perf_present_exit(0);
  present_tiles_clear(x, y, w, h);
  present_count_forced();
  remember(kPathVram, x, y, w, h, W, H);
  coh_record(8, x, y, x + w - 1, y + h - 1);
  return 1;
}

int gl_renderer_present_vram(int x, int y, int w, int h, int smooth, int force_4_3) {
  if (!s_ctx || !s_raster_ok) return 0;
  gpu_fmv_hd_reset_tracking();
  const int r = present_vram_impl(x, y, w, h, smooth, force_4_3);
  // A pending resolution step waits until the present has finished with the target it would
  // change.
  present_take_dyn_step();
  return r;
}

// ---- Wide surface --------------------------------------------------------------------------------

int present_wide_fbo_impl(int base_x, int y, int h, int smooth) {
  if (rth_recording()) {
    const RthWideMirror& m = s_rth_m_wide;
    // Checked against the recorder's mirror of the wide surfaces, so a base that matches none of
    // its four entries is refused at once and not queued.
    if (!s_ctx || !s_raster_ok || m.w < 1 || std::find(m.base, m.base + 4, base_x) == m.base + 4) return 0;
    const int args[4] = {base_x, y, h, smooth};
    if (rth_record_present(kRthPresentWide, 4, args)) return 1;
    gl_rth_guard("present_oversize");
  }
  if (!gl_ready() || g_wide_w <= 0) return 0;
  int c = 0;
  while (c < 4 && !(s_wide_fbo[c] && s_wide_base[c] == base_x)) ++c;
  if (c == 4) return 0;
  if (s_alloc_scale) {
    // The lines a dynamic-resolution step must carry over.
    const int y0 = std::max(y, 0), y1 = std::min(y + h, 512);
    // An end above the start marks a range in use, which grows to cover both: 0 to 240 joined with
    // 256 to 496 gives 0 to 496. An empty range is replaced instead, so its stale bounds do not
    // count.
    if (s_dyn_wide_y1[c] > s_dyn_wide_y0[c]) {
      s_dyn_wide_y0[c] = std::min(s_dyn_wide_y0[c], y0), s_dyn_wide_y1[c] = std::max(s_dyn_wide_y1[c], y1);
    } else {
      s_dyn_wide_y0[c] = y0, s_dyn_wide_y1[c] = y1;
    }
  }
  if (s_fb_n || s_tb_n) flush_batches(kSitePresent);
  if (s_up_nrects) flush_cpu_upload();
  hiw_drain();
  // Tests whole rows because the wide picture is not a plain VRAM rectangle whose columns could be
  // picked out.
  if (unchanged(kPathWide, base_x, y, g_wide_w, h) && !rows_dirty(y, h)) return skipped(1, base_x, y, 1);
  gl_perf_present_enter();
  int W, H;
  present_window_size(&W, &H);
  const GlViewport v = present_fit(W, H, 0);
  // The centre has to be in the wide surface before it is captured or drawn. window_begin comes
  // after, so the window's framebuffer is bound for the drawing.
  wide_blit_center(s_wide_fbo[c], base_x);
  window_begin(W, H, v, false);
  if (interp_active() && h > 0) {
    const int r = interp_capture(s_wide_fbo[c], 0, y, g_wide_w, h, smooth, 0, 1, base_x, y, rows_dirty(y, h));
    if (r) {
      if (r == 2) hold_set_native(s_interp_tex[s_interp_cur], s_interp_w, s_interp_h, 0, smooth);
      else hold_capture_native_fbo(s_wide_fbo[c], 0, y, g_wide_w, h, 0, smooth);
      interp_present_source_interval();
      gl_perf_present_exit(1);
      rows_clear(y, h);
      present_count_forced();
      remember(kPathWide, base_x, y, g_wide_w, h, W, H);
      return 1;
    }
  }
  if (s_bezel_tex && letterboxed(W, H, v)) present_bezel(W, H);
  const int alloc = s_wide_as[c];
  // How many times larger the allocation is than the scale drawn at: allocation 4 at output scale
  // 2 gives 2, and the doubled nominal size below keeps sampling inside the used part.
  const int g = s_out_scale > 0 && s_out_scale < alloc ? alloc / s_out_scale : 1;
  present_target_quad(s_wide_tex[c], 0.0f, (float)y, (float)g_wide_w, (float)h, smooth, (float)(g_wide_w * g),
                      (float)(512 * g), v.x, v.y, v.w, v.h, 1, 1, s_out_scale);
  postfx_note_source(s_wide_fbo[c], s_wide_tex[c], 0, y, g_wide_w, h, g_wide_w * g, 512 * g);
  if (wide_center_in_hr_target()) {
    // The centre's draws never reached the wide surface's depth-stencil: mask it from the target.
    const int cw = g_wide_w - 2 * g_wide_off;
    const float k = s_hr_alloc > s_hr_scale && s_hr_scale > 0 ? (float)s_hr_alloc / (float)s_hr_scale : 1.0f;
    // The last two values are the centre's left and right edges as fractions of the width: width
    // 428 with offset 54 leaves a centre of 320, from 54/428 to 374/428.
    postfx_note_center(s_hr_fbo, s_hr_tex, base_x, y, cw, h, (int)(1024.0f * k), (int)(512.0f * k),
                       (float)g_wide_off / (float)g_wide_w, (float)(g_wide_off + cw) / (float)g_wide_w);
  }
  pres_record(kPathWide, base_x, y, g_wide_w, h, v);
  gpu_timeline_note(6, 1, (uint32_t)(base_x & 0xFFFF) | (uint32_t)y << 16);
  hold_capture_drawable();
  present_swap();
  gl_perf_present_exit(1);
  rows_clear(y, h);
  present_count_forced();
  remember(kPathWide, base_x, y, g_wide_w, h, W, H);
  coh_record(8, 0, y, g_wide_w - 1, y + h - 1);
  return 1;
}

int gl_renderer_present_wide_fbo(int base_x, int y, int h, int smooth) {
  if (!s_ctx || !s_raster_ok) return 0;
  gpu_fmv_hd_reset_tracking();
  const int r = present_wide_fbo_impl(base_x, y, h, smooth);
  present_take_dyn_step();
  return r;
}

// ---- CPU picture ---------------------------------------------------------------------------------

namespace {

// The HD replacement of a movie frame, fitted by its own aspect; the size drawn.
void draw_fmv_hd(const FmvHdFrame& img, int W, int H, GlViewport* out) {
  window_begin(W, H, GlViewport{}, true);
  const GlViewport v = present_fit_aspect(W, H, img.width, img.height);
  p_glActiveTexture(GL_TEXTURE0);
  if (!s_fmvhd_tex) {
    // Created without storage; the zeroed size makes the comparison below allocate it with the
    // first frame.
    s_fmvhd_tex = new_texture(0, 0, 0, 0, 0);
    s_fmvhd_w = s_fmvhd_h = 0;
  }
  glBindTexture(GL_TEXTURE_2D, s_fmvhd_tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // A new size reallocates, a new serial at the same size overwrites, and an unchanged serial
  // uploads nothing, so a movie frame shown over several VBlanks is sent once.
  if (img.width != s_fmvhd_w || img.height != s_fmvhd_h) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, img.pixels);
    s_fmvhd_w = img.width, s_fmvhd_h = img.height, s_fmvhd_serial = img.serial;
  } else if (img.serial != s_fmvhd_serial) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, img.width, img.height, GL_RGBA, GL_UNSIGNED_BYTE, img.pixels);
    s_fmvhd_serial = img.serial;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  present_program_begin(s_fmvhd_tex, 1, s_present_gamma, v.x, v.y, v.w, v.h);
  present_set_scanline(img.height, v.h, (float)img.height);
  const float w = (float)img.width, h = (float)img.height;
  // Half a texel inside each edge, so the outermost samples fall on texel centres: a width of 1280
  // runs from 0.5/1280 to 1279.5/1280.
  present_uv_rect(0.5f / w, 0.5f / h, 1.0f - 0.5f / w, 1.0f - 0.5f / h);
  present_program_draw();
  *out = v;
}

GlViewport draw_picture(const uint32_t* pixels, int w, int h, int smooth, int force_4_3, int visible_w, int W, int H) {
  window_begin(W, H, GlViewport{}, true);
  GlViewport v = present_fit_short(present_fit(W, H, force_4_3), h);
  const bool crop = visible_w > 0 && visible_w < w;
  // Narrows the viewport in step with the source so the visible part keeps its proportions: 304 of
  // 320 columns in a 1440-wide box give 1368. The left edge stays, and the cut strip remains
  // black.
  if (crop) v.w = std::max((int)((int64_t)v.w * visible_w / w), 1);
  const int mode = smooth ? (int)s_fmv_filter_cfg - 1 : -1;  // -1 nearest, 0 bilinear, 1 sharp, 2 bicubic
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_present_tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The texture is reallocated only on a size change; otherwise the pixels are replaced in place
  // on every call, as there is no serial to compare.
  if (w != s_present_w || h != s_present_h) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    s_present_w = w, s_present_h = h;
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  }
  present_program_begin(s_present_tex, mode >= 0, s_present_gamma, v.x, v.y, v.w, v.h);
  present_set_sharp(mode, w, h, v.w, v.h);
  present_set_scanline(h, v.h, (float)h);
  const float fw = (float)w, fh = (float)h;
  // With a crop, sampling stops at the centre of the last visible column, 303.5/320 for 304 of
  // 320, so hidden columns do not bleed in.
  const float right = crop ? (float)visible_w / fw - 0.5f / fw : 1.0f - 0.5f / fw;
  present_uv_rect(0.5f / fw, 0.5f / fh, right, 1.0f - 0.5f / fh);
  if (s_fmv_chroma && s_present_d24) {
    present_chroma(1, w, h);
    ++s_fmv_chroma_frames;
  }
  present_program_draw();
  return v;
}

}  // namespace

void gl_renderer_present(const uint32_t* pixels, int w, int h, int smooth, int force_4_3, int visible_w,
                         uint64_t guest_cycle, uint64_t host_frame, uint64_t movie_epoch, uint64_t stream_generation,
                         uint64_t stream_start, uint64_t delivered, uint64_t decodes) {
  // CPU pictures are drawn directly here and not recorded like the VRAM and wide presents.
  gl_rth_guard("present");
  // Nothing is uploaded from a missing or empty picture.
  if (!s_ctx || !pixels || w < 1 || h < 1) return;
  FmvHdFrame hd = {};
  int have_hd = 0;
  if (s_present_d24) {
    const FmvHdTimeline timeline{guest_cycle,          host_frame,           movie_epoch,        stream_generation,
                                 int32_t(stream_start), int32_t(delivered), uint32_t(decodes)};
    // Only 24-bit pictures are looked up. An answer without pixels or with an empty size counts as
    // no replacement, and the decoded picture is drawn.
    have_hd = gpu_fmv_hd_lookup(pixels, w, h, visible_w, &hd, timeline) && hd.pixels && hd.width > 0 && hd.height > 0;
  }
  else
    gpu_fmv_hd_reset_tracking();
  interp_reset();  // blending starts afresh after a CPU picture
  int W, H;
  present_window_size(&W, &H);
  GlViewport v;
  if (have_hd)
    draw_fmv_hd(hd, W, H, &v);
  else
    v = draw_picture(pixels, w, h, smooth, force_4_3, visible_w, W, H);
  pres_record(kPathCpu, 0, 0, have_hd ? hd.width : w, have_hd ? hd.height : h, v);
  hold_capture_drawable();
  present_swap();
  present_count_forced();
  // Only the path is stored, which makes the next VRAM or wide present draw. CPU pictures have no
  // skip test, so each call that gets this far swaps.
  s_last_present_path = kPathCpu;
}
