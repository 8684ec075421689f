#include "render/gl/tests/fakes/rt_fakes.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "gpu/gpu_triangle_record.h"
#include "media/mdec.h"
#include "overlay/host_osd.h"
#include "overlay/psx_runtime_menu.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_rt_records.h"
#include "render/gl/render_thread.h"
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

RtFakeImage g_rt_fake_images[5];
int g_rt_fake_needs_present = 0, g_rt_fake_present_done = 0;
int g_rt_fake_tagged = 0, g_rt_fake_in_backdrop = 0, g_rt_fake_flat_backdrop = 0, g_rt_fake_viewport_w = 0,
    g_rt_fake_full_composite = 0;
std::function<void()> g_rt_fake_view_hook;

namespace {

// Guards the log alone, which both threads may write. The settings above are plain variables, to
// be changed while no record is running.
std::mutex s_mu;
std::vector<RtFakeCall> s_calls;

// Formats on the calling thread's stack before taking the lock, so the log's order is the order in
// which callers got the lock. Text beyond 511 characters is cut. The format attribute lets the
// compiler check the arguments against the format string.
__attribute__((format(printf, 1, 2))) void note(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> lock(s_mu);
  s_calls.push_back({buf, rt_on_render_thread() != 0});
}

// The overlay as the present sees it: from the record's view on the render thread.
std::string overlay_text() {
  std::string s;
  char buf[96];
  std::snprintf(buf, sizeof buf, " ov=%d needs=%d", s_rth_ov.active, s_rth_ov.needs_present);
  s += buf;
  for (int i = 0; i < 5; ++i) {
    // A picture without pixels is left out of the text, so its absence can be tested too.
    if (!s_rth_ov.pixels[i]) continue;
    const uint32_t* px = s_rth_ov.pixels[i];
    const size_t n = (size_t)s_rth_ov.w[i] * s_rth_ov.h[i];
    // The size and the first and last pixel stand for the whole picture: a 2x1 image in slot 0
    // holding 1 and 2 gives " img0=2x1:00000001..00000002". The last index is n - 1, so a picture
    // with pixels needs a width and height of at least 1.
    std::snprintf(buf, sizeof buf, " img%d=%dx%d:%08x..%08x", i, s_rth_ov.w[i], s_rth_ov.h[i], px[0], px[n - 1]);
    s += buf;
  }
  return s;
}

// Lends the test's own pixel storage: the pointer holds until that image is reassigned or
// rt_fake_reset clears it. The width and height are passed on as the test set them and must match
// the number of pixels.
int give(int i, const uint32_t** pixels, int* w, int* h) {
  const RtFakeImage& im = g_rt_fake_images[i];
  *pixels = im.pixels.empty() ? nullptr : im.pixels.data();
  *w = im.w, *h = im.h;
  return !im.pixels.empty();
}

}  // namespace

std::vector<RtFakeCall> rt_fake_take() {
  std::lock_guard<std::mutex> lock(s_mu);
  std::vector<RtFakeCall> out;
  // Swapping under the lock empties the log and hands it over in one step, so a call noted
  // meanwhile lands either in this result or in the next.
  out.swap(s_calls);
  return out;
}

std::vector<std::string> rt_fake_texts(const std::vector<RtFakeCall>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.text);
  return out;
}

// Restores the settings and drops the log, but leaves the present and wide slots as
// rt_fake_presents last set them.
void rt_fake_reset() {
  rt_fake_take();
  for (auto& im : g_rt_fake_images) im = {};
  g_rt_fake_needs_present = g_rt_fake_present_done = 0;
  g_rt_fake_tagged = g_rt_fake_in_backdrop = g_rt_fake_flat_backdrop = g_rt_fake_viewport_w = 0;
  g_rt_fake_full_composite = 0;
  // An empty function tests false, which turns the hook off in fake_wide_set_view.
  g_rt_fake_view_hook = nullptr;
}

// The widescreen engine.
int psx_ws_prim_is_tagged() { return g_rt_fake_tagged; }
int psx_ws_prim_in_backdrop() { return g_rt_fake_in_backdrop; }
int gpu_ws_nw_flat_backdrop_enabled() { return g_rt_fake_flat_backdrop; }
int gpu_ws_netplay_local_viewport_width(int*) { return g_rt_fake_viewport_w; }
int gpu_ws_background_requires_full_composite() { return g_rt_fake_full_composite; }
int psx_ws_dbg_gate_frame_snapshot() {
  note("ws_gate_snapshot");
  return 0;
}
namespace {
void fake_wide_configure(int w, int off) { note("wide_configure %d %d", w, off); }
void fake_wide_set_view(int en, int shift, int l, int r) {
  // The role values are read from the render thread's state at the moment of the call, which shows
  // whether the record's role was in place before the view was set.
  note("wide_set_view %d %d %d %d role=%d/%d/%d", en, shift, l, r, s_rth_prim, s_rth_prim_tagged, s_rth_bd_class);
  // Runs after the note and outside the log's lock, so while the hook holds the render thread a
  // test can already read this call and other threads can still log.
  if (g_rt_fake_view_hook) g_rt_fake_view_hook();
}
void fake_wide_set_target(int base) { note("wide_set_target %d", base); }
void fake_wide_disable_target() { note("wide_disable_target"); }
void fake_wide_clear(int base, int y, int h, uint16_t c) { note("wide_clear %d %d %d %04x", base, y, h, c); }
void fake_wide_clear_margins(int base, int y, int h, uint16_t c, int sides) {
  note("wide_clear_margins %d %d %d %04x %d", base, y, h, c, sides);
}
void fake_wide_feedback_rect(int sb, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                             int blend) {
  note("wide_feedback_rect %d %d %d %d %d %d %d %d %d %d %d %d", sb, sx, sy, dx, dy, w, h, r, g, b, raw, blend);
}
}  // namespace

// Presentation and dynamic resolution.
int fake_present_vram(int x, int y, int w, int h, int smooth, int force_4_3) {
  // The overlay state is part of the same line, tying the pictures to the present that would show
  // them.
  note("present_vram %d %d %d %d %d %d%s", x, y, w, h, smooth, force_4_3, overlay_text().c_str());
  return 1;
}
int fake_present_wide(int base_x, int y, int h, int smooth) {
  note("present_wide %d %d %d %d%s", base_x, y, h, smooth, overlay_text().c_str());
  return 1;
}
// Declared early because rt_fake_presents takes its address before the definition below.
int fake_dyn_apply(int scale);
void rt_fake_presents(bool on) {
  g_rth_present_vram = on ? fake_present_vram : present_vram_impl;
  g_rth_present_wide = on ? fake_present_wide : present_wide_fbo_impl;
  g_dyn_apply = on ? fake_dyn_apply : dyn_apply;
  // Both tables are filled by position, so their entries must follow the member order of
  // RthWideOps.
  const RthWideOps real = {glb_wide_configure, glb_wide_set_view,      glb_wide_set_target,   glb_wide_disable_target,
                           glb_wide_clear,     glb_wide_clear_margins, glb_wide_feedback_rect};
  g_rth_wide = on ? RthWideOps{fake_wide_configure,   fake_wide_set_view,      fake_wide_set_target,
                               fake_wide_disable_target, fake_wide_clear, fake_wide_clear_margins,
                               fake_wide_feedback_rect}
                  : real;
}
int fake_dyn_apply(int scale) {
  // Logs the display snapshot next to the scale, so a test can check which display area was in
  // force when the scale was applied.
  note("dyn_apply %d snapshot=%d %d %d %d %d %d", scale, s_rth_disp.valid, s_rth_disp.disabled, s_rth_disp.x,
       s_rth_disp.y, s_rth_disp.w, s_rth_disp.h);
  return 1;
}
void gpu_fmv_hd_reset_tracking() { note("fmv_reset"); }

// The overlay pictures.
int host_osd_image(const uint32_t** pixels, int* w, int* h) { return give(0, pixels, w, h); }
// The index is the picture's slot in g_rt_fake_images. No provider here reads slot 2, so an image
// set there is not handed out.
int host_osd_volume_image(const uint32_t** pixels, int* w, int* h) { return give(1, pixels, w, h); }
int psx_host_menu_overlay_image(const uint32_t** pixels, int* w, int* h) { return give(3, pixels, w, h); }
int host_osd_rec_image(const uint32_t** pixels, int* w, int* h) { return give(4, pixels, w, h); }
int host_osd_needs_present() { return g_rt_fake_needs_present; }
// The comma expression counts the call and then returns 0.
int host_osd_present_done() { return ++g_rt_fake_present_done, 0; }

// HD-texture bookkeeping: the VRAM transfer events (their own object in tv_textures, so these win).
void gpu_hd_textures_track_upload(int x, int y, int w, int h) { note("hd_track_upload %d %d %d %d", x, y, w, h); }
void gpu_hd_textures_begin_upload(int x, int y, int w, int h) { note("hd_begin_upload %d %d %d %d", x, y, w, h); }
void gpu_hd_textures_begin_copy(int sx, int sy, int x, int y, int w, int h) {
  note("hd_begin_copy %d %d %d %d %d %d", sx, sy, x, y, w, h);
}
void gpu_hd_textures_end_copy() { note("hd_end_copy"); }
void gpu_hd_textures_invalidate(int x, int y, int w, int h) { note("hd_invalidate %d %d %d %d", x, y, w, h); }
