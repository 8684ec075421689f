// The render-thread records of modules beside the drawing core: the widescreen slots and their
// main-thread mirrors, the HD-texture note, wide-triangle recovery, interpolation suspend, the VRAM
// and wide-surface presents with their overlay pictures, the widescreen frame state, dynamic-
// resolution steps and frame-generation sources. Writers run on the producer, the executor part on
// the render thread; a slot that cannot record does the same work directly.
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_triangle_record.h"
#include "media/mdec.h"
#include "overlay/host_osd.h"
#include "overlay/psx_runtime_menu.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_rt_internal.h"
#include "render/gl/gl_rt_records.h"
#include "render/gl/gl_wide.h"
#include "render/wide/pgxp.h"
#include "render/wide/wide_state.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "state/psx_rewind.h"
#include "textures/gpu_fmv_hd.h"
#include "textures/gpu_hd_textures.h"

// Carries widescreen, present and bookkeeping calls across the ring. The widescreen slots that
// affect surfaces move s_rth_m_wide to what the render thread is expected to find; done directly,
// they copy the real state back into it. Presents take the overlay pictures along and resolution
// steps the display values of the moment, and the executor exposes these in s_rth_ov and
// s_rth_disp only while the call that needs them runs. s_rth_ws_sent belongs to the producer,
// s_rth_ws to the render thread.
RthWideMirror s_rth_m_wide = {0, {-1, -1, -1, -1}, 0, 0};
RthWideFrame s_rth_ws = {0, 0, 0}, s_rth_ws_sent = {-1, -1, -1};
int s_rth_prim = 0, s_rth_prim_tagged = 0, s_rth_bd_class = 0;
RthOverlayView s_rth_ov = {};
RthDisplaySnapshot s_rth_disp = {};
std::atomic<uint64_t> s_rth_presents{0}, s_rth_presents_stale{0};
int (*g_rth_present_vram)(int, int, int, int, int, int) = present_vram_impl;
int (*g_rth_present_wide)(int, int, int, int) = present_wide_fbo_impl;
int s_interp_suspended = 0;

namespace {

int s_present_dropped = 0;  // render thread: the previous present was dropped

// 22 words: 0 the needs-present flag, 1 a bit mask of the pictures, 2 to 6 their widths, 7 to 11
// their heights, 12 the rewind slide, 13 to 18 the present's arguments; 19 to 21 stay 0. The
// pixels follow the head, and rth_overlay_load reads the same layout.
constexpr uint32_t kPresentHeadBytes = 88;

// The mirror's prediction that base takes a surface: it holds one, or one more fits under the GPU
// limit at the scale the render thread draws at and a slot is free. adopt: the free slot takes base.
int mirror_predicts_surface(int base) {
  RthWideMirror& m = s_rth_m_wide;
  if (!gl_ready() || m.w <= 0) return 0;
  for (int b : m.base)
    if (b == base) return 1;
  if (!wide_fits_limit(m.w, std::max(s_alloc_scale, s_rth_m_scale))) return 0;
  // Taking the slot makes later calls for this base succeed in the first loop. With bases {0, -1,
  // -1, -1}, asking for 256 yields {0, 256, -1, -1} and 1; once four are held, a fifth gets 0.
  for (int& b : m.base)
    if (b < 0) {
      b = base;
      return 1;
    }
  return 0;
}

template <typename F, typename... A>
void record_or_direct(uint16_t kind, F direct, A... args) {
  if (rth_recording())
    rth_put(kind, 0, args...);
  else
    direct(args...);
}

// Off the recording road the wide state is the caller's: the mirror copies it.
void mirror_from_state() {
  // The mirror is the producer's; a slot running directly on the render thread must leave it
  // alone.
  if (rt_on_render_thread()) return;
  s_rth_m_wide.cur = g_wide_cur != 0;
  s_rth_m_wide.w = g_wide_w, s_rth_m_wide.off = g_wide_off;
  for (int i = 0; i < 4; ++i) s_rth_m_wide.base[i] = s_wide_fbo[i] ? s_wide_base[i] : -1;
}

}  // namespace

// Evaluated on the producer as the record is written, since the primitive's state may have moved
// on by the time the record runs. In phase mode a psx_ws_prim_in_backdrop of 2 gives 1 | 8 = 9;
// the mask keeps two bits of it. Otherwise a tagged primitive gives 3 and an untagged one 1.
uint16_t rth_role_flags() {
  if (s_rth_m_wide.w < 1 || !g_ws_bd_stretch_on) return 0;
  if (g_ws_bd_phase_mode) return (uint16_t)(1 | ((psx_ws_prim_in_backdrop() * 4) & 12));
  return psx_ws_prim_is_tagged() ? 3 : 1;
}

void rth_send_wide_frame_state() {
  if (s_rth_m_wide.w <= 0) return;
  const RthWideFrame now = {gpu_ws_nw_flat_backdrop_enabled(), gpu_ws_netplay_local_viewport_width(nullptr),
                            gpu_ws_background_requires_full_composite()};
  if (now.flat_backdrop == s_rth_ws_sent.flat_backdrop && now.local_viewport_w == s_rth_ws_sent.local_viewport_w &&
      now.full_composite == s_rth_ws_sent.full_composite)
    return;
  s_rth_ws_sent = now;
  // Written without an rth_recording test, because rth_recording itself leads to this function and
  // would recurse.
  rth_put(kRthWideFrameState, 0, now.flat_backdrop, now.local_viewport_w, now.full_composite);
}

void rth_records_reset() {
  s_rth_ws_sent = {-1, -1, -1};
  mirror_from_state();
  s_present_dropped = 0;
  s_rth_presents.store(0), s_rth_presents_stale.store(0);
}

// 1 means the call was handed to the ring; on 0 the caller does the work itself.
int rth_record_word(uint16_t kind, int value) {
  if (!rth_recording()) return 0;
  rth_put(kind, 0, value);
  return 1;
}

RthWideOps g_rth_wide = {glb_wide_configure,    glb_wide_set_view,      glb_wide_set_target,   glb_wide_disable_target,
                         glb_wide_clear,        glb_wide_clear_margins, glb_wide_feedback_rect};

// Widescreen slots. While recording the mirror predicts what the render thread will find; done
// directly, it copies what was done.
void rtb_wide_configure(int wide_width, int offset) {
  if (!rth_recording()) {
    g_rth_wide.configure(wide_width, offset);
    return mirror_from_state();
  }
  RthWideMirror& m = s_rth_m_wide;
  // The executor skips the configure when GL is not ready, so the mirror stays put then too.
  if (gl_ready()) {
    // A new width, or none, gives up every surface; a new offset alone keeps them. Going from 400
    // to 400 with another offset leaves base untouched, 400 to 480 sets all four entries to -1.
    if (wide_width <= 0 || wide_width != m.w) {
      m.cur = 0;
      for (int& b : m.base) b = -1;
    }
    m.w = wide_width <= 0 ? 0 : wide_width, m.off = wide_width <= 0 ? 0 : offset;
  }
  rth_put(kRthWideConfigure, 0, wide_width, offset);
}
void rtb_wide_set_view(int enabled, int shift, int left_pad, int right_pad) {
  if (rth_recording())
    rth_put(kRthWideView, 0, enabled, shift, left_pad, right_pad);
  else
    g_rth_wide.set_view(enabled, shift, left_pad, right_pad);
}
void rtb_wide_set_target(int base) {
  if (!rth_recording()) {
    g_rth_wide.set_target(base);
    return mirror_from_state();
  }
  // A base that gets no surface leaves none current, as if the target had been disabled.
  s_rth_m_wide.cur = mirror_predicts_surface(base);
  rth_put(kRthWideTarget, 0, base);
}
void rtb_wide_disable_target() {
  if (!rth_recording()) {
    g_rth_wide.disable_target();
    return mirror_from_state();
  }
  s_rth_m_wide.cur = 0;
  rth_put(kRthWideDisable, 0, 0);
}
void rtb_wide_clear(int base, int y, int h, uint16_t colour) {
  if (!rth_recording()) {
    g_rth_wide.clear(base, y, h, colour);
    return mirror_from_state();
  }
  // Called for its effect, not its result: the mirror counts a clear as taking a slot for its
  // base, so a later target call finds it there. cur stays as it was.
  if (s_ws_ablate != 1) mirror_predicts_surface(base);
  rth_put(kRthWideClear, 0, base, y, h, colour);
}
void rtb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
  if (!rth_recording()) {
    g_rth_wide.clear_margins(base, y, h, colour, sides);
    return mirror_from_state();
  }
  if (s_ws_ablate != 1 && s_rth_m_wide.off > 0) mirror_predicts_surface(base);
  rth_put(kRthWideClearMargins, 0, base, y, h, colour, sides);
}
void rtb_wide_feedback_rect(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                            int blend) {
  if (rth_recording())
    rth_put(kRthWideFeedback, 0, src_base, sx, sy, dx, dy, w, h, r, g, b, raw, blend);
  else
    g_rth_wide.feedback_rect(src_base, sx, sy, dx, dy, w, h, r, g, b, raw, blend);
}
// The read-backs never record: they take the context back and read at once.
int rtb_render_wide_display(uint32_t* argb, int stride, int base, int y, int h) {
  gl_rth_guard("render_wide_display");
  return glb_render_wide_display(argb, stride, base, y, h);
}
int rtb_wide_dump_full(uint32_t* buf, int capacity, int* w, int* h, int base) {
  gl_rth_guard("wide_dump_full");
  return glb_wide_dump_full(buf, capacity, w, h, base);
}

// The HD-texture bookkeeping runs in order with the uploads and copies it describes. An upload note
// carries the rectangle only: its pixels are in VRAM by the time it runs.
void rth_hd_note(int op, int a, int b, int c, int d, int e, int f) {
  switch (op) {
    case 1: return gpu_hd_textures_track_upload(a, b, c, d);
    case 2: return gpu_hd_textures_begin_upload(a, b, c, d);
    case 3: return gpu_hd_textures_begin_copy(e, f, a, b, c, d);
    case 4: return gpu_hd_textures_end_copy();
    default: return gpu_hd_textures_invalidate(a, b, c, d);
  }
}
void rtb_hd_texture_note(int op, int a, int b, int c, int d, int e, int f) {
  record_or_direct(kRthHdNote, rth_hd_note, op, a, b, c, d, e, f);
}

void gl_renderer_set_interpolation_suspended(int on) {
  // The executor calls this same function: on the render thread rth_recording is false, so it
  // falls through and applies the change instead of recording it again.
  if (rth_record_word(kRthInterpSuspend, on)) return;
  // Resuming starts from one frame: nothing is blended with what was shown before the pause.
  if ((on != 0) != (s_interp_suspended != 0)) interp_reset();
  s_interp_suspended = on != 0;
}

// Does not test rth_recording; that is left to the caller. The overlay pictures are copied into
// the record, so their owners may redraw them once this returns. An OSD of 100x20 and a menu of
// 320x240 set bits 0 and 3 (mask 9) and need 88 + 8000 + 307200 = 315288 bytes.
int rth_record_present(int kind, int argc, const int* args) {
  struct Image {
    const uint32_t* pixels = nullptr;
    int w = 0, h = 0;
  } img[5];
  const uint32_t* osd = nullptr;
  if (host_osd_image(&osd, &img[0].w, &img[0].h)) img[0].pixels = osd;
  if (!host_osd_volume_image(&img[1].pixels, &img[1].w, &img[1].h)) img[1].pixels = nullptr;
  if (!psx_rewind_overlay_image(&img[2].pixels, &img[2].w, &img[2].h)) img[2].pixels = nullptr;
  if (!psx_host_menu_overlay_image(&img[3].pixels, &img[3].w, &img[3].h)) img[3].pixels = nullptr;
  if (!host_osd_rec_image(&img[4].pixels, &img[4].w, &img[4].h)) img[4].pixels = nullptr;
  uint32_t head[kPresentHeadBytes / 4] = {};
  head[0] = rth_word(host_osd_needs_present());
  uint64_t bytes = kPresentHeadBytes;
  for (int i = 0; i < 5; ++i) {
    if (!img[i].pixels || img[i].w < 1 || img[i].h < 1) continue;
    head[1] |= 1u << i;
    head[2 + i] = rth_word(img[i].w), head[7 + i] = rth_word(img[i].h);
    bytes += (uint64_t)img[i].w * (uint64_t)img[i].h * 4;
  }
  head[12] = rth_word(psx_rewind_slide());
  for (int i = 0; i < argc && i < 6; ++i) head[13 + i] = rth_word(args[i]);
  auto* p = bytes <= UINT32_MAX ? static_cast<uint8_t*>(rt_cmd_begin((uint16_t)kind, 0, (uint32_t)bytes)) : nullptr;
  // Leaves before host_osd_present_done, so the overlay is not marked as presented when no record
  // was written.
  if (!p) return 0;
  std::memcpy(p, head, sizeof head);
  p += sizeof head;
  // Packed in bit order without gaps; rth_overlay_load finds each picture by adding up the sizes
  // before it.
  for (int i = 0; i < 5; ++i) {
    if (!(head[1] & (1u << i))) continue;
    const size_t n = (size_t)img[i].w * (size_t)img[i].h * 4;
    std::memcpy(p, img[i].pixels, n);
    p += n;
  }
  rt_cmd_commit();
  host_osd_present_done();
  psx_ws_dbg_gate_frame_snapshot();
  s_rth_presents.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

int rth_record_dyn_step(int scale) {
  if (!rth_recording()) return 0;
  GpuDisplayInfo d;
  // The display values are taken now and travel with the step, because the emulator may have
  // changed them by the time it runs.
  gpu_get_display_info(&d);
  const uint32_t words[6] = {(uint32_t)scale,       rth_word(d.disabled), rth_word(d.display_x),
                             rth_word(d.display_y), rth_word(d.width),    rth_word(d.height)};
  void* p = rt_cmd_begin(kRthDynStep, 0, sizeof words);
  if (!p) return 0;
  std::memcpy(p, words, sizeof words);
  rt_cmd_commit();
  return 1;
}

int rth_record_fg_source(const uint32_t ids[3], const float positions[9], const float distances[3],
                         const int screen_x[3], const int screen_y[3]) {
  if (!rth_recording()) return 0;
  // Layout of the 21 words: 0 to 2 ids, 3 to 8 screen x and y in pairs, 9 to 17 positions, 18 to
  // 20 distances. Vertex 1 has its id in 1, its screen position in 5 and 6 and its distance in 19.
  uint32_t w[21];
  for (int i = 0; i < 3; ++i) {
    w[i] = ids[i];
    w[3 + 2 * i] = rth_word(screen_x[i]), w[4 + 2 * i] = rth_word(screen_y[i]);
    w[18 + i] = rth_word(distances[i]);
  }
  for (int i = 0; i < 9; ++i) w[9 + i] = rth_word(positions[i]);
  void* p = rt_cmd_begin(kRthFgSource, 0, sizeof w);
  if (!p) return 0;
  std::memcpy(p, w, sizeof w);
  rt_cmd_commit();
  return 1;
}

int rth_present_stale(int64_t frames_ahead) { return frames_ahead >= 2 && !s_present_dropped; }

// A present is stale with two or more frames ahead, but two in a row are never dropped, so the
// picture keeps moving under constant lag: with 2, 2, 2, 1 frames ahead, starting after a shown
// one, the results are 0, 1, 0, 1. Call it once per present, as each call moves the state.
int rth_present_show(int64_t frames_ahead) {
  if (frames_ahead >= 2 && !s_present_dropped) {
    s_present_dropped = 1;
    s_rth_presents_stale.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  s_present_dropped = 0;
  return 1;
}

void rth_overlay_load(const uint32_t* p) {
  s_rth_ov.needs_present = (int)p[0];
  const auto* px = reinterpret_cast<const uint8_t*>(p) + kPresentHeadBytes;
  for (int i = 0; i < 5; ++i) {
    const bool in = p[1] & (1u << i);
    s_rth_ov.w[i] = in ? (int)p[2 + i] : 0, s_rth_ov.h[i] = in ? (int)p[7 + i] : 0;
    // Points into the record's payload, so it holds only while that record is being run.
    s_rth_ov.pixels[i] = in ? reinterpret_cast<const uint32_t*>(px) : nullptr;
    if (in) px += (size_t)s_rth_ov.w[i] * s_rth_ov.h[i] * 4;
  }
  s_rth_ov.slide = std::bit_cast<float>(p[12]);
  s_rth_ov.active = 1;
}

void rth_present_payload(int kind, const uint32_t* p) {
  rth_overlay_load(p);
  const int* a = reinterpret_cast<const int*>(p + 13);
  gpu_fmv_hd_reset_tracking();
  if (kind == kRthPresentVram)
    g_rth_present_vram(a[0], a[1], a[2], a[3], a[4], a[5]);
  else
    g_rth_present_wide(a[0], a[1], a[2], a[3]);
  present_take_dyn_step();
  // Drops the picture pointers before the payload can be reused, and active with them.
  s_rth_ov = {};
}

int rth_exec_more(const RtCmdHeader* h, const uint32_t* p) {
  auto I = [p](int k) { return (int)p[k]; };
  auto H = [p](int k) { return (uint16_t)p[k]; };
  switch (h->kind) {
    case kRthWideConfigure:
      if (gl_ready()) g_rth_wide.configure(I(0), I(1));
      return 1;
    case kRthWideView: g_rth_wide.set_view(I(0), I(1), I(2), I(3)); return 1;
    case kRthWideTarget:
      // Without GL no surface can be current, which matches the mirror's prediction of 0.
      if (gl_ready())
        g_rth_wide.set_target(I(0));
      else
        g_wide_cur = 0;
      return 1;
    case kRthWideDisable: g_rth_wide.disable_target(); return 1;
    case kRthWideClear: g_rth_wide.clear(I(0), I(1), I(2), H(3)); return 1;
    case kRthWideClearMargins: g_rth_wide.clear_margins(I(0), I(1), I(2), H(3), I(4)); return 1;
    case kRthWideTriRecovery: gl_renderer_note_wide_triangle_recovery(I(0)); return 1;
    case kRthInterpSuspend: gl_renderer_set_interpolation_suspended(I(0)); return 1;
    case kRthPresentVram:
    case kRthPresentWide:
      if (rth_present_show(rt_frames_ahead())) rth_present_payload(h->kind, p);
      return 1;
    case kRthWideFrameState: s_rth_ws = {I(0), I(1), I(2)}; return 1;
    case kRthDynStep:
      // Set around g_dyn_apply alone, so the recorded display values stand in place during the
      // step and are gone right after it.
      s_rth_disp = {1, I(1), I(2), I(3), I(4), I(5)};
      g_dyn_apply(I(0));
      s_rth_disp = {};
      return 1;
    case kRthFgSource: return 1;  // kept by frame generation's capture while it runs
    case kRthHdNote: rth_hd_note(I(0), I(1), I(2), I(3), I(4), I(5), I(6)); return 1;
    case kRthWideFeedback:
      // Words 5 and 6 are w and h. The record may run when no wide target is current, and is then
      // passed over.
      if (gl_ready() && g_wide_cur && I(5) >= 1 && I(6) >= 1 && g_wide_w > 0)
        g_rth_wide.feedback_rect(I(0), I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8), I(9), I(10), I(11));
      return 1;
    default: return 0;
  }
}
