// Eye and split-view images: captured into a staging slot at the end of each view pass, published as a
// set (an index swap), shown by the presentation while fresh, read back for mods and dumped as PNGs.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/png_write.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_tiles.h"
#include "render/pass/pass_state.h"

// Two slots alternate: one holds the published set, the other is staging. Each view pass ends in
// gl_renderer_stereo_end, which captures into staging and sets that view's ready bit; a publish
// call checks the bits and sizes, records the set's details and flips s_stereo_current. The split
// modes can also show one shared image, copied from the window and drawn once per view. The slots,
// mode and dump state are shared by these entry points.
int s_stereo_valid = 0, s_stereo_current = 0, s_stereo_mode = 0;
PassStereoPair s_stereo_pair[2];

namespace {

// Per-slot data kept beside PassStereoPair. Bit v of ready_mask means view v has been captured, so
// 3 stands for views 0 and 1.
struct SlotTargets {
  GLuint fbo[4] = {};
  uint32_t ready_mask = 0;
  uint64_t pair_id = 0;
  int32_t view_offset[4][3] = {};
};
SlotTargets s_slot[2];
// Copied into the pair on publishing, so it must be set before then to apply to that set.
int s_stage_rect[4] = {};

GLuint s_local_shared_tex = 0;
int s_local_shared_w = 0, s_local_shared_h = 0;
GLuint s_capture_read_tex = 0, s_capture_read_fbo = 0;
int s_capture_read_w = 0, s_capture_read_h = 0;

std::string s_stereo_dump_dir;
int s_stereo_dump_left = 0;
std::vector<GlStereoCapture> s_stereo_captures;

int staging() { return s_stereo_current ^ 1; }

void guard(const char* label) { gl_rth_guard(label); }

// Queued draws and uploads have to reach GL before a pass is captured or restored, or they would
// miss the image they belong to.
void flush_queued() {
  if (s_fb_n) flush_flat_batch_impl();
  if (s_tb_n) flush_tex_batch_impl();
  if (s_up_nrects) flush_cpu_upload();
}

void publish_png(const std::string& path, const uint8_t* rgb, int w, int h) {
  std::string png;
  if (!png_encode_channels(rgb, uint32_t(w), uint32_t(h), &png)) return;
  // A new file only: an existing name, or a link planted there, is left alone.
  psx::atomic_create_file(path, png.data(), png.size());
}

// Writes left, right and side-by-side images. An early return leaves the remaining dump count as
// it was, so a later publish can still use it.
void dump_pair(int slot) {
  const PassStereoPair& p = s_stereo_pair[slot];
  const int w = p.w[0], h = p.h[0];
  if (w <= 0 || h <= 0 || p.w[1] != w || p.h[1] != h) return;
  std::vector<uint8_t> eyes, sbs;
  try {
    // Starting with size_t(2) makes the whole product size_t. If memory runs out, the dump is
    // skipped and rendering goes on.
    eyes.resize(size_t(2) * w * h * 3);
    sbs.resize(size_t(2) * w * h * 3);
  } catch (...) {
    return;
  }
  // Rows are packed without padding: at an alignment of 4, a row 5 pixels wide would take 16 bytes
  // instead of 15.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  for (int e = 0; e < 2; ++e) {
    glBindTexture(GL_TEXTURE_2D, p.tex[e]);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, eyes.data() + size_t(e) * w * h * 3);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  char name[512];
  const unsigned long long id = (unsigned long long)s_slot[slot].pair_id;
  for (int e = 0; e < 2; ++e) {
    std::snprintf(name, sizeof(name), "%s/p%06llu_%s.png", s_stereo_dump_dir.c_str(), id, e ? "right" : "left");
    publish_png(name, eyes.data() + size_t(e) * w * h * 3, w, h);
  }
  // Row r of the output holds left row r, then right row r. With w = 4 and r = 1, the left half
  // starts at pixel 8 and the right at pixel 12.
  for (int r = 0; r < h; ++r) {
    std::copy_n(eyes.data() + size_t(r) * w * 3, size_t(w) * 3, sbs.data() + size_t(r) * 2 * w * 3);
    std::copy_n(eyes.data() + (size_t(h) + r) * w * 3, size_t(w) * 3, sbs.data() + (size_t(r) * 2 + 1) * w * 3);
  }
  std::snprintf(name, sizeof(name), "%s/p%06llu_sbs.png", s_stereo_dump_dir.c_str(), id);
  publish_png(name, sbs.data(), 2 * w, h);
  if (s_stereo_captures.size() < 100) {
    GlStereoCapture c{};
    c.pair_id = s_slot[slot].pair_id;
    c.guest_cycle = p.stamp;
    c.width = uint32_t(w), c.height = uint32_t(h);
    for (int e = 0; e < 2; ++e)
      for (int k = 0; k < 3; ++k) c.view_offset[e][k] = s_slot[slot].view_offset[e][k];
    s_stereo_captures.push_back(c);
  }
  --s_stereo_dump_left;
}

// Null views store zero offsets. After the flip, the other slot becomes staging and still carries
// the ready bits of its earlier set until gl_renderer_stereo_stage_reset clears them.
void make_current(int slot, uint64_t pair_id, uint64_t cycle, const int32_t (*views)[3], int count) {
  PassStereoPair& p = s_stereo_pair[slot];
  p.x = s_stage_rect[0], p.y = s_stage_rect[1], p.width = s_stage_rect[2], p.height = s_stage_rect[3];
  p.views = count;
  p.stamp = cycle;
  s_slot[slot].pair_id = pair_id;
  for (int v = 0; v < count; ++v)
    for (int k = 0; k < 3; ++k) s_slot[slot].view_offset[v][k] = views ? views[v][k] : 0;
  s_stereo_current = slot;
  s_stereo_valid = 1;
}

}  // namespace

void pass_stereo_stage_rect(int x, int y, int w, int h) {
  s_stage_rect[0] = x, s_stage_rect[1] = y, s_stage_rect[2] = w, s_stage_rect[3] = h;
}

int gl_renderer_stereo_end(int view, int keep) {
  guard("stereo_end");
  if (!s_pass_active) return 0;
  flush_queued();
  // Dropping a pass on purpose (keep 0) counts as success, while a bad view index fails; both
  // still restore the state.
  if (!keep || view < 0 || view > 3) {
    transaction_restore_ex(0);
    return keep ? 0 : 1;
  }
  const int s = s_hr_scale, w = s_pass_w * s, h = s_pass_h * s;
  int ok = 0;
  // At 32 bytes per pixel, a 1024 x 512 pass at scale 4 comes to exactly 268435456 and still fits.
  // The 64-bit product keeps larger scales from overflowing.
  if (int64_t(w) * h * 32 <= 268435456) {
    const int slot = staging();
    PassStereoPair& p = s_stereo_pair[slot];
    GLuint tex = p.tex[view];
    int tw = p.w[view], th = p.h[view];
    if (pass_make_color_fbo(&tex, nullptr, &s_slot[slot].fbo[view], &tw, &th, w, h, GL_RGBA8, GL_RGBA,
                            GL_UNSIGNED_BYTE)) {
      // Older errors are drained first, so the check below reports only on this capture.
      gl_drain_errors();
      pass_capture_rect(tex, s_pass_x, s_pass_y, s_pass_w, s_pass_h);
      if (glGetError() == GL_NO_ERROR) {
        s_slot[slot].ready_mask |= 1u << view;
        ok = 1;
      }
    }
    // Stored even on failure, because the helper takes these by pointer and may have changed them.
    p.tex[view] = tex, p.w[view] = tw, p.h[view] = th;
  }
  transaction_restore_ex(0);
  return ok;
}

void gl_renderer_stereo_stage_reset() {
  guard("stereo_stage_reset");
  s_slot[staging()].ready_mask = 0;
}

int gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t (*views)[3]) {
  guard("stereo_publish");
  const int slot = staging();
  const PassStereoPair& p = s_stereo_pair[slot];
  // The mask must be exactly 3, so a set that also has view 2 or 3 is refused here.
  if (s_slot[slot].ready_mask != 3 || p.w[0] != p.w[1] || p.h[0] != p.h[1]) return 0;
  make_current(slot, pair_id, guest_cycle, views, 2);
  if (s_stereo_dump_left > 0) dump_pair(slot);
  return 1;
}

int gl_renderer_local_grid_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t (*views)[3], int count) {
  guard("local_grid_publish");
  if (count != 3 && count != 4) return 0;
  const int slot = staging();
  const PassStereoPair& p = s_stereo_pair[slot];
  // Requires exactly the first count views: 7 for three, 15 for four.
  if (s_slot[slot].ready_mask != (1u << count) - 1) return 0;
  for (int v = 1; v < count; ++v)
    if (p.w[v] != p.w[0] || p.h[v] != p.h[0]) return 0;
  make_current(slot, pair_id, guest_cycle, views, count);
  return 1;
}

// Reads views 0 and 1 from staging, so it has to run after both captures and before the publish
// that flips the slots. out must hold w * 2h * 4 bytes, with view 0 in the first h rows.
int gl_renderer_stereo_stage_readback_pair(int w, int h, uint8_t* out) {
  guard("capture_readback_pair");
  const int slot = staging();
  if (w < 1 || w > 1024 || h < 1 || h > 512 || !out || (s_slot[slot].ready_mask & 3) != 3) return 0;
  // The caller's bindings and pack settings are saved here and put back at the end, also when the
  // target cannot be made.
  GLint read_fbo = 0, draw_fbo = 0, tex = 0, align = 0, pbo = 0, row = 0, skip_rows = 0, skip_px = 0;
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
  glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pbo);
  glGetIntegerv(GL_PACK_ROW_LENGTH, &row);
  glGetIntegerv(GL_PACK_SKIP_ROWS, &skip_rows);
  glGetIntegerv(GL_PACK_SKIP_PIXELS, &skip_px);
  int ok = pass_make_color_fbo(&s_capture_read_tex, nullptr, &s_capture_read_fbo, &s_capture_read_w,
                               &s_capture_read_h, w, 2 * h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
  if (ok) {
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    const PassStereoPair& p = s_stereo_pair[slot];
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_capture_read_fbo);
    for (int v = 0; v < 2; ++v) {
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_slot[slot].fbo[v]);
      // View v lands in rows v * h to v * h + h, scaled to the requested size by the linear
      // filter.
      p_glBlitFramebuffer(0, 0, p.w[v], p.h[v], 0, v * h, w, v * h + h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_capture_read_fbo);
    // With a pack buffer bound, glReadPixels would take out as an offset into that buffer, not as
    // a memory address.
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glReadPixels(0, 0, w, 2 * h, GL_RGBA, GL_UNSIGNED_BYTE, out);
  }
  if (scissor) glEnable(GL_SCISSOR_TEST);
  if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fbo));
  glBindTexture(GL_TEXTURE_2D, GLuint(tex));
  glPixelStorei(GL_PACK_ALIGNMENT, align);
  p_glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pbo));
  glPixelStorei(GL_PACK_ROW_LENGTH, row);
  glPixelStorei(GL_PACK_SKIP_ROWS, skip_rows);
  glPixelStorei(GL_PACK_SKIP_PIXELS, skip_px);
  return ok;
}

// Textures and their sizes are kept, so later captures can reuse them.
void gl_renderer_stereo_reset() {
  guard("stereo_reset");
  s_stereo_valid = 0;
  s_slot[0].ready_mask = s_slot[1].ready_mask = 0;
  s_stereo_mode = 0;
  s_stereo_dump_left = 0;
  s_stereo_captures.clear();
  s_stereo_presents = 0;
}

int gl_renderer_stereo_set_presentation(int mode) {
  guard("stereo_set_presentation");
  if (mode < 0 || mode > 1) return 0;
  s_stereo_mode = mode;
  return 1;
}

namespace {
// A change of mode drops both the published and the staged set, so images made for one layout are
// not shown in another. Setting the same mode again keeps them.
int set_split_mode(int on, int mode) {
  const int next = on ? mode : 0;
  if (next != s_stereo_mode) {
    s_stereo_valid = 0;
    s_slot[0].ready_mask = s_slot[1].ready_mask = 0;
  }
  s_stereo_mode = next;
  return 1;
}
}  // namespace

int gl_renderer_local_pair_set_presentation(int on) {
  guard("local_pair_set_presentation");
  return set_split_mode(on, 2);
}
int gl_renderer_local_grid_set_presentation(int on) {
  guard("local_grid_set_presentation");
  return set_split_mode(on, 3);
}
int gl_renderer_local_triple_set_presentation(int on) {
  guard("local_triple_set_presentation");
  return set_split_mode(on, 4);
}

void gl_renderer_stereo_diag(GlStereoDiag* out) {
  guard("stereo_diag");
  if (!out) return;
  // Describes the current slot even when valid is 0; staged_mask comes from the other slot.
  const PassStereoPair& p = s_stereo_pair[s_stereo_current];
  *out = GlStereoDiag{};
  out->pair_id = s_slot[s_stereo_current].pair_id;
  out->guest_cycle = p.stamp;
  out->presents = s_stereo_presents;
  out->valid = uint32_t(s_stereo_valid);
  out->staged_mask = s_slot[staging()].ready_mask;
  out->mode = uint32_t(s_stereo_mode);
  out->width = uint32_t(std::max(p.w[0], 0));
  out->height = uint32_t(std::max(p.h[0], 0));
}

void gl_renderer_stereo_dump_arm(const char* folder, int count) {
  guard("stereo_dump_arm");
  // Disarming keeps the records already collected; arming clears them.
  if (!folder || !*folder || count <= 0) {
    s_stereo_dump_left = 0;
    return;
  }
  // The cut at 399 bytes leaves room in the 512-byte name buffer: "/p", up to 20 digits and
  // "_right.png" add at most 32.
  s_stereo_dump_dir.assign(folder, std::min<size_t>(std::char_traits<char>::length(folder), 399));
  s_stereo_captures.clear();
  s_stereo_dump_left = std::min(count, 100);
}

int gl_renderer_stereo_capture_records(GlStereoCapture* out, int maximum) {
  guard("stereo_capture_records");
  if (!out || maximum <= 0) return 0;
  const int n = std::min<int>(maximum, int(s_stereo_captures.size()));
  std::copy_n(s_stereo_captures.begin(), n, out);
  return n;
}

// Fits a centred 8:3 area for mode 2, otherwise 8:6. At 1920 x 1080, mode 2 gives 1920 x 720 at y
// = 180; mode 3 would need 1440 rows, so it becomes 1440 x 1080 at x = 240.
GlViewport local_split_area(int W, int H, int mode) {
  const int f = mode == 2 ? 3 : 6;
  int aw = W, ah = f * W / 8;
  if (ah > H) ah = H, aw = H * 8 / f;
  return {(W - aw) / 2, (H - ah) / 2, aw, ah};
}

// On entry the rectangle is where the shared image lies in the window; on success it becomes the
// whole split area. Early returns leave it unchanged.
void local_pair_present_shared(int* x, int* y, int* w, int* h) {
  if (s_stereo_mode < 2 || s_stereo_mode > 4 || s_pass_active || !s_ctx || !s_win || !x || !y || !w || !h) return;
  int W = 0, H = 0;
  SDL_GetWindowSizeInPixels(s_win, &W, &H);
  // Pixels read from outside the window would be undefined, so such rectangles are refused.
  if (*w <= 0 || *h <= 0 || *x < 0 || *y < 0 || *x + *w > W || *y + *h > H) return;
  glActiveTexture(GL_TEXTURE0);
  if (!s_local_shared_tex) s_local_shared_tex = new_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);
  glBindTexture(GL_TEXTURE_2D, s_local_shared_tex);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // A new size reallocates the texture; the same size only overwrites its pixels.
  if (s_local_shared_w != *w || s_local_shared_h != *h) {
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *x, *y, *w, *h, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    s_local_shared_w = *w, s_local_shared_h = *h;
  } else {
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, *x, *y, *w, *h);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  gl_cap(GL_BLEND, 0);
  glViewport(0, 0, W, H);
  glClearColor(0, 0, 0, 1);
  // Must follow the copy above, which reads the same window framebuffer.
  glClear(GL_COLOR_BUFFER_BIT);
  const GlViewport area = local_split_area(W, H, s_stereo_mode);
  *x = area.x, *y = area.y, *w = area.w, *h = area.h;
  // Modes and view counts differ: mode 3 shows four views and mode 4 shows three.
  const int views = s_stereo_mode == 2 ? 2 : s_stereo_mode == 3 ? 4 : 3;
  for (int i = 0; i < views; ++i) {
    const GlViewport r = present_view_rect(area, views, i);
    present_target_quad(s_local_shared_tex, 0, 0, float(s_local_shared_w), float(s_local_shared_h), 0,
                        float(s_local_shared_w), float(s_local_shared_h), r.x, r.y, r.w, r.h, 0, 0, 1);
  }
}
