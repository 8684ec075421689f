// GL_RT_BACKEND: each slot either writes one ring record for the render thread or, when it cannot
// record, does its GL_BACKEND twin's work on the calling thread. The executor runs every record
// with the same GL_BACKEND code, so both roads draw the same pixels.
#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_triangle_record.h"
#include "media/mdec.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_rt_internal.h"
#include "render/gl/gl_fg_internal.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_present_settings.h"
#include "render/gl/gl_rt_records.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "textures/gpu_hd_textures.h"

namespace {

// Turns renderer calls into numbered ring records and, at the far end, back into calls. On the
// producer rth_recording decides call by call, and RTB_RECORD writes the arguments as 32-bit
// words. On the render thread gl_rth_exec sets the primitive's role, offers the record to frame
// generation and passes it through exec_kind's timing to exec_record, whose word indices have to
// match the writer's. Scale and draw area are answered from producer-side mirrors, since the
// render thread may lag behind.
enum RthKind : uint16_t {
  kSemi = 1, kMaskBits, kTexWindow, kColorMod, kPreciseTri, kPerspectiveTri, kFill, kCopy, kFlatTri, kGouraudTri,
  kTexTri, kShadedTexTri, kFlatRect, kTexRect, kTexRectScaled, kLine, kShadedLine, kPoke, kUpload, kDrawArea,
  kDrawOffset, kProjected = 28, kPeek = 34, kDepthTri = 39, kDither = 41, kPublishVram = 43, kSkipField = 44,
};

// Drawing records carry the primitive's widescreen role in their header flags.
template <typename... A>
void put(uint16_t kind, A... args) {
  // The range test depends on the enum order: kFlatTri (9) to kShadedLine (17) carry the role, so
  // a drawing kind numbered outside would lose it. kProjected (28) lies outside and passes
  // rth_role_flags itself.
  rth_put(kind, kind >= kFlatTri && kind <= kShadedLine ? rth_role_flags() : 0, args...);
}

// A deferred framebuffer peek: the producer posts a rectangle, the render thread reads it into this
// buffer, and a later call for the same rectangle takes the result. No caller address crosses the
// ring, so a caller's buffer is never written after its call returned.
struct RthPeek {
  // Ownership follows this value: at 1 the pixels and ok belong to the render thread, at 0 or 2 to
  // the producer. The rectangle is the producer's throughout; the render thread takes its own from
  // the record.
  std::atomic<int> state{0};  // 0 none, 1 posted, 2 result ready
  int x = 0, y = 0, w = 0, h = 0, ok = 0;
  std::vector<uint16_t> pixels;
};
RthPeek s_peek;

// A 24-bit display is drawn by the emulator thread, which keeps the context until the boundary.
// With a wide target the render thread gets the widescreen frame state before the first record that
// follows a change.
bool rth_record_mode() {
  if (gpu_display_is_depth24()) {
    gl_rth_guard("depth24");
    return false;
  }
  rth_send_wide_frame_state();
  return true;
}

// The producer side while the render thread runs and the emulator thread does not hold the context.
bool producer_records() { return s_rth_on && !rt_on_render_thread() && !rt_held(); }

}  // namespace

// More than a question: it may take the context or write a frame-state record, so callers ask
// right before writing. The producer test comes first, which keeps both effects off the render
// thread.
bool rth_recording() { return producer_records() && rth_record_mode(); }

// Ring order is call order, so a draw finds the state that was set before it. The words land in
// the slot's argument order, which exec_record counts on.
#define RTB_RECORD(kind, slot, ...)  \
  do {                               \
    if (rth_recording())             \
      put(kind, __VA_ARGS__);        \
    else                             \
      GL_BACKEND.slot(__VA_ARGS__);  \
  } while (0)

namespace {

// Runs in two roles. On the emulator thread it takes the context and remembers the caller's VRAM
// as the public copy. On the render thread s_rth_vram_pub stays as it is, and the software
// renderer and HD textures end up on the private VRAM because they are bound after init.
void rtb_init(uint16_t* vram) {
  if (s_rth_on && !rt_on_render_thread()) {
    gl_rth_guard("init");
    s_rth_vram_pub = vram;
  }
  GL_BACKEND.init(vram);
  rth_upload_window_reset();
  if (s_rth_on && rt_on_render_thread()) {
    sw_renderer_rebind_vram(s_rth_vram_priv);
    gpu_hd_textures_bind_vram(s_rth_vram_priv);
  }
}

void rtb_set_scale(int scale) {
  gl_rth_guard("set_scale");
  GL_BACKEND.set_scale(scale);
}

// Asks producer_records and not rth_recording, so reading the scale neither takes the context nor
// writes a record.
int rtb_scale() { return producer_records() ? s_rth_m_scale : GL_BACKEND.scale(); }

void rtb_set_texture_filter(int filter) {
  gl_rth_guard("texture_filter");
  GL_BACKEND.set_texture_filter(filter);
}

int rtb_texture_filter() { return GL_BACKEND.texture_filter(); }

void rtb_set_semi_transparency(int en, int mode) { RTB_RECORD(kSemi, set_semi_transparency, en, mode); }
void rtb_set_mask_bits(int set, int check) { RTB_RECORD(kMaskBits, set_mask_bits, set, check); }
void rtb_set_texture_window(uint32_t v) { RTB_RECORD(kTexWindow, set_texture_window, v); }
void rtb_set_color_modulation(int r, int g, int b, int raw) {
  RTB_RECORD(kColorMod, set_color_modulation, r, g, b, raw);
}
void rtb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  RTB_RECORD(kPreciseTri, set_precise_triangle, valid, x0, y0, x1, y1, x2, y2);
}
void rtb_set_perspective_triangle(int valid, float w0, float w1, float w2) {
  RTB_RECORD(kPerspectiveTri, set_perspective_triangle, valid, w0, w1, w2);
}
void rtb_set_dither(int on) { RTB_RECORD(kDither, set_dither, on); }
void rtb_set_skip_field(int parity) { RTB_RECORD(kSkipField, set_skip_field, parity); }
void rtb_fill_rect(int x, int y, int w, int h, uint16_t c) { RTB_RECORD(kFill, fill_rect, x, y, w, h, c); }
void rtb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) { RTB_RECORD(kCopy, copy_rect, sx, sy, dx, dy, w, h); }
void rtb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  RTB_RECORD(kFlatTri, draw_flat_triangle, x0, y0, x1, y1, x2, y2, c);
}
void rtb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
  RTB_RECORD(kGouraudTri, draw_gouraud_triangle, x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void rtb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, int cx, int cy, uint16_t page) {
  RTB_RECORD(kTexTri, draw_textured_triangle, x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page);
}
void rtb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int cx, int cy,
                                       uint16_t page, int raw) {
  RTB_RECORD(kShadedTexTri, draw_shaded_textured_triangle, x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
             cx, cy, page, raw);
}
void rtb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
  RTB_RECORD(kFlatRect, draw_flat_rect, x, y, w, h, c);
}
void rtb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int cx, int cy, uint16_t page) {
  RTB_RECORD(kTexRect, draw_textured_rect, x, y, w, h, u, v, cx, cy, page);
}
void rtb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int cx, int cy,
                                   uint16_t page) {
  RTB_RECORD(kTexRectScaled, draw_textured_rect_scaled, x, y, w, h, u0, v0, u1, v1, cx, cy, page);
}
void rtb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) { RTB_RECORD(kLine, draw_line, x0, y0, x1, y1, c); }
void rtb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  RTB_RECORD(kShadedLine, draw_shaded_line, x0, y0, c0, x1, y1, c1);
}

int rtb_render_display(uint32_t* argb, int stride, int x, int y, int w, int h) {
  gl_rth_guard("render_display");
  return GL_BACKEND.render_display(argb, stride, x, y, w, h);
}
int rtb_render_display_hires(uint32_t* argb, int stride, int x, int y, int w, int h) {
  gl_rth_guard("render_display_hires");
  return GL_BACKEND.render_display_hires(argb, stride, x, y, w, h);
}

void rtb_vram_write(int x, int y, uint16_t v) { RTB_RECORD(kPoke, vram_write, x, y, v); }

uint16_t rtb_vram_read(int x, int y) {
  gl_rth_guard("vram_read");
  return GL_BACKEND.vram_read(x, y);
}

// The pixels are copied into the record behind four words of rectangle, so src may be reused as
// soon as this returns. A 64x32 upload takes 16 + 2048 * 2 = 4112 bytes. With w or h below 1 the
// record is just the 16-byte head and src is not read here.
void rtb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  if (!rth_recording()) return GL_BACKEND.vram_transfer_in(x, y, w, h, src);
  const uint64_t pixels = w >= 1 && h >= 1 ? (uint64_t)w * (uint64_t)h : 0;
  const uint64_t bytes = 16 + pixels * 2;
  // The size stays in 64 bits until it is known to fit the 32-bit length; a plain cast could wrap
  // a huge rectangle to a small record that the copy below would overrun.
  auto* p = bytes <= UINT32_MAX ? static_cast<uint8_t*>(rt_cmd_begin(kUpload, 0, (uint32_t)bytes)) : nullptr;
  if (!p) {  // larger than half the ring: done here, with the context
    gl_rth_guard("oversize_upload");
    return GL_BACKEND.vram_transfer_in(x, y, w, h, src);
  }
  const uint32_t head[4] = {rth_word(x), rth_word(y), rth_word(w), rth_word(h)};
  std::memcpy(p, head, sizeof head);
  if (pixels) std::memcpy(p + 16, src, pixels * 2);
  rt_cmd_commit();
}

// Under HD-native authority the render thread copies its private VRAM over the public one and this
// thread reads from there, leaving the context where it is. Otherwise the guard takes the context
// and GL_BACKEND fills dst.
void rtb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  if (s_rth_on && s_hd_native_authority && rth_recording()) {
    if (w <= 0 || h <= 0 || !dst) return;
    put(kPublishVram, 0);
    // The reads below rely on the drain returning only after kPublishVram has run; without it they
    // would race the copy and could see old pixels.
    rt_drain();
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
      std::memcpy(dst, s_rth_vram_pub, kRthVramBytes);
      return;
    }
    // Coordinates wrap at the VRAM edges while dst stays tightly packed at w pixels a row: with x
    // = 1020 and w = 8, columns 1020 to 1023 are followed by 0 to 3 of the same row.
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) dst[(size_t)r * w + c] = s_rth_vram_pub[((y + r) & 511) * 1024 + ((x + c) & 1023)];
    return;
  }
  gl_rth_guard("vram_transfer_out");
  GL_BACKEND.vram_transfer_out(x, y, w, h, dst);
}

void rtb_set_draw_area(int x1, int y1, int x2, int y2) {
  // The mirror is written before the record is tried, because trying it on a 24-bit display takes
  // the context, and producer_records can then say no. It therefore follows the direct path of
  // that case as well.
  if (producer_records()) s_rth_m_area[0] = x1, s_rth_m_area[1] = y1, s_rth_m_area[2] = x2, s_rth_m_area[3] = y2;
  RTB_RECORD(kDrawArea, set_draw_area, x1, y1, x2, y2);
}

void rtb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
  if (!producer_records()) return GL_BACKEND.get_draw_area(x1, y1, x2, y2);
  *x1 = s_rth_m_area[0], *y1 = s_rth_m_area[1], *x2 = s_rth_m_area[2], *y2 = s_rth_m_area[3];
}

void rtb_set_draw_offset(int x, int y) { RTB_RECORD(kDrawOffset, set_draw_offset, x, y); }

void rtb_set_depth_triangle(int valid, float z0, float z1, float z2) {
  RTB_RECORD(kDepthTri, set_depth_triangle, valid, z0, z1, z2);
}

void gl_rth_display_mode_changed() {
  gl_rth_guard("display_mode_changed");
  GL_BACKEND.display_mode_changed();
}

}  // namespace

int gl_rth_record_projected(const GpuProjectedVertex v[3], int tpage, int clut_x, int clut_y, int raw, int semi,
                            int perspective) {
  if (!rth_recording()) return 0;
  static_assert(sizeof(GpuProjectedVertex) * 3 == 192, "three vertices of eight doubles");
  // Six words follow the 192 bytes of vertices, 192 + 24 = 216 in all. The executor finds them
  // from word 192 / 4 = 48 on: tpage at 48, perspective at 53.
  const uint32_t tail[6] = {rth_word((uint16_t)tpage), rth_word((uint16_t)clut_x), rth_word((uint16_t)clut_y),
                            rth_word(raw), rth_word(semi), rth_word(perspective)};
  if (auto* p = static_cast<uint8_t*>(rt_cmd_begin(kProjected, rth_role_flags(), 216))) {
    std::memcpy(p, v, 192);
    std::memcpy(p + 192, tail, sizeof tail);
    rt_cmd_commit();
  }
  return 1;
}

void rth_peek_reset() {
  s_peek.state.store(0, std::memory_order_relaxed);
  rth_records_reset();
}

// While recording this does not wait: the first call posts the rectangle and returns 0, and a
// later call with the same rectangle gets the pixels, which date from when the record ran. While
// one request is posted, others are turned away with 0 and not queued.
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out) {
  if (!rth_recording()) return gl_renderer_fbo_peek(x, y, w, h, out);
  if (!out || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 || y + h > 512) return 0;
  // Pairs with the release store in exec_record: seeing 2 here also makes the pixels and ok
  // written before it visible.
  const int state = s_peek.state.load(std::memory_order_acquire);
  const bool same = s_peek.x == x && s_peek.y == y && s_peek.w == w && s_peek.h == h;
  if (state == 2 && same) {
    std::memcpy(out, s_peek.pixels.data(), (size_t)w * h * 2);
    s_peek.state.store(0, std::memory_order_relaxed);
    return s_peek.ok;
  }
  if (state != 1) {
    s_peek.x = x, s_peek.y = y, s_peek.w = w, s_peek.h = h;
    // Set before the record is written. The other way round, the render thread could finish and
    // store 2 first, this store would cover it with 1, and no peek would be posted again until a
    // reset.
    s_peek.state.store(1, std::memory_order_relaxed);
    put(kPeek, x, y, w, h);
  }
  return 0;
}

namespace {

void exec_record(const RtCmdHeader* h, const void* payload);

void exec_kind(const RtCmdHeader* h, const void* payload) {
  // The frame-end record only closes the frame's timing; any other record may open it.
  if (h->kind == kRthFrameEndKind) return rthf_end();
  if (!rthf_is_open()) {
    if (rthf_wanted()) rthf_open();
  } else if (!rthf_wanted()) {
    rthf_taint();
  }
  exec_record(h, payload);
}

void exec_record(const RtCmdHeader* h, const void* payload) {
  // An index is the argument's position in the slot's list: in kGouraudTri words 2, 5 and 8 are
  // the colours. H keeps the low 16 bits, and F reinterprets the bits as a float without
  // converting. A changed slot signature has to change here and in its RTB_RECORD line together.
  const auto* p = static_cast<const uint32_t*>(payload);
  auto I = [p](int k) { return (int)p[k]; };
  auto H = [p](int k) { return (uint16_t)p[k]; };
  auto F = [p](int k) { return std::bit_cast<float>(p[k]); };
  const GpuBackend& b = GL_BACKEND;
  switch (h->kind) {
    case kSemi: return b.set_semi_transparency(I(0), I(1));
    case kMaskBits: return b.set_mask_bits(I(0), I(1));
    case kTexWindow: return b.set_texture_window(p[0]);
    case kColorMod: return b.set_color_modulation(I(0), I(1), I(2), I(3));
    case kPreciseTri: return b.set_precise_triangle(I(0), I(1), I(2), I(3), I(4), I(5), I(6));
    case kPerspectiveTri: return b.set_perspective_triangle(I(0), F(1), F(2), F(3));
    case kFill: return b.fill_rect(I(0), I(1), I(2), I(3), H(4));
    case kCopy: return b.copy_rect(I(0), I(1), I(2), I(3), I(4), I(5));
    case kFlatTri: return b.draw_flat_triangle(I(0), I(1), I(2), I(3), I(4), I(5), H(6));
    case kGouraudTri: return b.draw_gouraud_triangle(I(0), I(1), H(2), I(3), I(4), H(5), I(6), I(7), H(8));
    case kTexTri:
      return b.draw_textured_triangle(I(0), I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8), I(9), I(10), I(11), H(12),
                                      H(13), H(14));
    case kShadedTexTri:
      return b.draw_shaded_textured_triangle(I(0), I(1), I(2), I(3), p[4], I(5), I(6), I(7), I(8), p[9], I(10), I(11),
                                             I(12), I(13), p[14], H(15), H(16), H(17), I(18));
    case kFlatRect: return b.draw_flat_rect(I(0), I(1), I(2), I(3), H(4));
    case kTexRect: return b.draw_textured_rect(I(0), I(1), I(2), I(3), I(4), I(5), H(6), H(7), H(8));
    case kTexRectScaled:
      return b.draw_textured_rect_scaled(I(0), I(1), I(2), I(3), I(4), I(5), I(6), I(7), H(8), H(9), H(10));
    case kLine: return b.draw_line(I(0), I(1), I(2), I(3), H(4));
    case kShadedLine: return b.draw_shaded_line(I(0), I(1), H(2), I(3), I(4), H(5));
    case kPoke: return b.vram_write(I(0), I(1), H(2));
    case kUpload: return b.vram_transfer_in(I(0), I(1), I(2), I(3), reinterpret_cast<const uint16_t*>(p + 4));
    case kDrawArea: return b.set_draw_area(I(0), I(1), I(2), I(3));
    case kDrawOffset: return b.set_draw_offset(I(0), I(1));
    case kProjected: {
      // Copied out, since the payload is addressed as 32-bit words and need not have the alignment
      // of doubles.
      GpuProjectedVertex v[3];
      std::memcpy(v, p, sizeof v);
      return gl_renderer_draw_projected_triangle(v, H(48), H(49), H(50), I(51), I(52), I(53));
    }
    case kPeek:
      s_peek.pixels.resize((size_t)I(2) * I(3));
      s_peek.ok = gl_renderer_fbo_peek(I(0), I(1), I(2), I(3), s_peek.pixels.data());
      // Stored last: once the producer sees 2 it may read the buffer and post again, so nothing of
      // s_peek may be touched after this.
      s_peek.state.store(2, std::memory_order_release);
      return;
    case kDepthTri: return b.set_depth_triangle(I(0), F(1), F(2), F(3));
    case kDither: return b.set_dither(I(0));
    // Writes the emulator's own VRAM from the render thread, which relies on the producer sitting
    // in rt_drain meanwhile.
    case kPublishVram: std::memcpy(s_rth_vram_pub, s_rth_vram_priv, kRthVramBytes); return;
    case kSkipField: return b.set_skip_field(I(0));
    default: rth_exec_more(h, p); return;  // kinds 0, 35 and above 44 do nothing there
  }
}

}  // namespace

void gl_rth_replay(uint16_t kind, uint16_t flags, const void* payload, uint32_t bytes) {
  RtCmdHeader h{};
  h.kind = kind, h.flags = flags, h.payload_bytes = bytes;
  // Unpacks what rth_role_flags packed: bit 0 prim, bit 1 tagged, bits 2 and 3 the class. Flags 9
  // give prim 1, tagged 0, class 2.
  s_rth_prim = flags & 1, s_rth_prim_tagged = (flags >> 1) & 1, s_rth_bd_class = (flags >> 2) & 3;
  exec_record(&h, payload);
  s_rth_prim = 0;
}

void gl_rth_exec(void*, const RtCmdHeader* h, const void* payload) {
  s_rth_prim = h->flags & 1, s_rth_prim_tagged = (h->flags >> 1) & 1, s_rth_bd_class = (h->flags >> 2) & 3;
  // A nonzero return from fg_exec_before ends the handling here: exec_kind is skipped, so the
  // record is not run and opens no timing frame. The role is set first, so it is already in place
  // for that call.
  if (!s_fg_on || !fg_exec_before(h->kind, h->flags, static_cast<const uint32_t*>(payload), h->payload_bytes))
    exec_kind(h, payload);
  s_rth_prim = 0;
}

// Filled by position, so the entries must stay in the field order of GpuBackend; two slots of
// equal signature swapped would still compile. extern gives the object external linkage, which a
// namespace-scope const lacks by default.
extern const GpuBackend GL_RT_BACKEND = {
    "opengl",
    rtb_init,
    rtb_set_scale,
    rtb_scale,
    rtb_set_texture_filter,
    rtb_texture_filter,
    rtb_set_semi_transparency,
    rtb_set_mask_bits,
    rtb_set_texture_window,
    rtb_set_color_modulation,
    rtb_set_precise_triangle,
    rtb_set_perspective_triangle,
    rtb_set_dither,
    rtb_set_skip_field,
    rtb_fill_rect,
    rtb_copy_rect,
    rtb_draw_flat_triangle,
    rtb_draw_gouraud_triangle,
    rtb_draw_textured_triangle,
    rtb_draw_shaded_textured_triangle,
    rtb_draw_flat_rect,
    rtb_draw_textured_rect,
    rtb_draw_textured_rect_scaled,
    rtb_draw_line,
    rtb_draw_shaded_line,
    rtb_render_display,
    rtb_render_display_hires,
    rtb_vram_write,
    rtb_vram_read,
    rtb_vram_transfer_in,
    rtb_vram_transfer_out,
    rtb_set_draw_area,
    rtb_get_draw_area,
    rtb_set_draw_offset,
    rtb_wide_configure,
    rtb_wide_set_view,
    rtb_wide_set_target,
    rtb_wide_disable_target,
    rtb_wide_clear,
    rtb_wide_clear_margins,
    rtb_render_wide_display,
    rtb_wide_dump_full,
    rtb_set_depth_triangle,
    rtb_hd_texture_note,
    rtb_vram_upload_open,
    rtb_wide_feedback_rect,
    gl_rth_display_mode_changed,
    gl_renderer_sync_cpu,
    gl_renderer_frame_generation,
    gl_renderer_fg_source,
    gl_renderer_texture_banks_supported,
    gl_renderer_select_texture_bank,
    gl_renderer_projective_supported,
    gl_renderer_draw_projected_triangle,
};
