// The OpenGL side of a render pass: while the game's drawing code re-runs off the timeline, every VRAM
// change lands in the real targets; the pass backs up its rectangle first, journals (or refuses)
// writes outside it, and puts everything back when it closes.
#include "render/gl/gl_pass.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/psx_env.h"
#include "gpu/gpu.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_rt_internal.h"
#include "render/gl/gl_rt_records.h"
#include "render/gl/gl_tiles.h"
#include "render/gl/render_thread.h"
#include "render/pass/pass_state.h"
#include "render/wide/wide_state.h"

// Runs drawing as a transaction on one VRAM rectangle. transaction_begin picks its rules by class
// (0 frame pass, 1 stereo, 2 local view, 3 local pair), flushes queued work, opens or continues a
// generation for class 0, and copies the GL targets, CPU VRAM and dirty trackers into one backup
// set. While s_pass_active is set, pass_refuse_write lets a write through, saves what it would
// overwrite, or refuses it. The end flushes again, then transaction_restore_ex undoes the journal
// and copies the backups back, keeping the drawn colour on a commit. Passes cannot nest, since
// they share these globals.
int s_pass_active = 0, s_pass_x = 0, s_pass_y = 0, s_pass_w = 0, s_pass_h = 0;
// s_pass_local marks a pass that gl_renderer_local_view_end may close. s_pass_allocs counts target
// and texture creations; s_pass_allocs_begin is its value when the latest begin got past its range
// check.
int s_pass_local = 0, s_pass_allocs = 0, s_pass_allocs_begin = 0;
GlPassBeginDiag s_pass_begin_diag;

namespace {

uint32_t s_pass_leaks = 0;
uint64_t s_local_commits = 0, s_pj_total = 0, s_pb_reused = 0;
// -1 means the environment has not been read yet. s_pv_ok starts at 1, so a run without
// verification reports success.
int s_pass_force_refuse = -1, s_pass_verify = -1, s_pv_ok = 1;
PassWriteJournal s_journal;

// The backup set, one, reused from pass to pass.
struct ColorTarget {
  // rb stays 0 for the raw targets, which have no depth-stencil buffer. fbo, w and h together tell
  // pass_make_color_fbo whether the target can be kept.
  GLuint tex = 0, rb = 0, fbo = 0;
  int w = 0, h = 0;
};
ColorTarget s_pb_hr, s_pb_raw, s_pb_wide;
// Framebuffer the wide backup was copied from, 0 when there was no wide strip. Reuse and restore
// both compare it, so the backup cannot land in a different strip.
uint32_t s_pb_wide_src = 0;
uint16_t* s_pb_cpu = nullptr;
// Capacity in 16-bit pixels, not bytes.
size_t s_pb_cpu_cap = 0;
int s_pb_valid = 0, s_pb_x = 0, s_pb_y = 0, s_pb_w = 0, s_pb_h = 0, s_pb_scale = 0;
// Bookkeeping that has to go back together with the pixels: restoring the images alone would leave
// marks and rectangles for drawing that no longer exists.
struct Trackers {
  GlDirtyRect cpu_dirty, pack_dirty;
  GlDirtyRect up_rects[16];
  int up_nrects, gpu_dirty, stencil_valid;
  uint64_t present_dirty[32];
  int force_present_remaining, last_present_path, last_dx, last_dy, last_dw, last_dh;
} s_pb_track;

// GL side of the journal: entry i holds the targets of journal entry i from before its write.
ColorTarget s_pj_hr[kPassJournalSlots], s_pj_raw[kPassJournalSlots];

// Verification captures.
std::vector<uint8_t> s_pv_hr_before, s_pv_raw_before, s_pv_hr_after, s_pv_raw_after;
uint64_t s_pv_digest = 0;

// Reads the variable once and caches the answer. Unset, empty or starting with '0' means off, so
// "01" is off too.
int force_refused() {
  if (s_pass_force_refuse < 0) {
    const char* v = psx_env_get("PSX_RENDER_PASS_REFUSE");
    s_pass_force_refuse = v && v[0] != '\0' && v[0] != '0' ? 1 : 0;
    if (s_pass_force_refuse)
      std::fprintf(stderr, "tessivane: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
  }
  return s_pass_force_refuse;
}

int verify_on() {
  if (s_pass_verify < 0) s_pass_verify = psx_env_enabled("PSX_RENDER_PASS_VERIFY") ? 1 : 0;
  return s_pass_verify;
}

void guard(const char* label) { gl_rth_guard(label); }

// Queued batches and uploads must reach the targets before these are copied, or a backup, journal
// entry or captured image would lack them.
void flush_queued() {
  if (s_fb_n) flush_flat_batch_impl();
  if (s_tb_n) flush_tex_batch_impl();
  if (s_up_nrects) flush_cpu_upload();
}

void flush_hiw() { hiw_drain(); }

int class_unavailable(int cls) {
  // Called for its side effect: it turns the initial -1 into 0 or 1. The tests below read
  // s_pass_force_refuse directly, and -1 would count as a refusal.
  force_refused();
  const bool base = s_ctx && s_raster_ok;
  switch (cls) {
    case 0:
      // Frame passes feed frame interpolation, so they need it enabled, not suspended, on source 1
      // and with a known source rate.
      if (!base || !s_interp_enabled || s_interp_suspended || s_interp_source != 1 || !(s_interp_source_hz > 0))
        return 1;
      if ((s_cpu_auth_dual && !render_pass_netplay_enabled()) || s_pass_force_refuse || s_hiw_n > 0) return 2;
      if (s_interp_valid <= 0) return 6;
      return 0;
    case 1:
      // The display depth is asked here only off the render thread; on it, the query is skipped
      // and the other conditions decide.
      if (!base || !s_hr_fbo || (!rt_on_render_thread() && gpu_display_is_depth24())) return 1;
      if (s_cpu_auth_dual || s_hd_native_authority || s_hiw_n > 0 || g_wide_w > 0 || s_pass_force_refuse) return 2;
      return 0;
    case 2:
      if (!base || !s_hr_fbo || gpu_display_is_depth24()) return 1;
      // Class 2 requires s_cpu_auth_dual while class 1 refuses it. Class 3 below takes either, and
      // transaction_begin then marks it local when the flag is set.
      if (!s_cpu_auth_dual || s_hiw_n > 0 || s_pass_force_refuse) return 2;
      return 0;
    default:
      if (!base || !s_hr_fbo || gpu_display_is_depth24()) return 1;
      if (s_hd_native_authority || s_hiw_n > 0 || s_pass_force_refuse) return 2;
      return 0;
  }
}

// A wide strip matches only when its base equals x exactly; -1 means wide drawing is off or no
// strip starts there.
int wide_index_for(int x) {
  if (g_wide_w <= 0) return -1;
  for (int i = 0; i < 4; ++i)
    if (s_wide_fbo[i] && s_wide_base[i] == x) return i;
  return -1;
}

// Folds VRAM into one value, four 16-bit pixels at a time: 1024 * 512 / 4 = 131072 words. The
// multiply after each xor makes the result depend on position as well as content.
uint64_t vram_digest() {
  if (!s_vram) return 0;
  uint64_t h = 0x84222325cbf29ce4ull;
  for (size_t i = 0; i < 1024 * 512 / 4; ++i) {
    uint64_t w;
    std::memcpy(&w, s_vram + i * 4, 8);
    h = (h ^ w) * 0x100000001B3ull;
  }
  return h;
}

// Grows but does not shrink, so a buffer may be longer than the current pass needs and users must
// pass their own byte counts. On a failed allocation the buffer is emptied and its memory
// released.
bool grow(std::vector<uint8_t>& v, size_t n) {
  try {
    if (v.size() < n) v.resize(n);
    return true;
  } catch (...) {
    std::vector<uint8_t>().swap(v);
    return false;
  }
}

bool pass_verify_read(std::vector<uint8_t>& hr, std::vector<uint8_t>& raw) {
  flush_hiw();
  const int s = s_hr_scale, w = s_pass_w, h = s_pass_h;
  if (!grow(hr, size_t(w) * s * h * s * 4) || !grow(raw, size_t(w) * h * 2)) return false;
  // Rows must be tightly packed to match the buffer sizes: with the default alignment of 4, a raw
  // row of 3 pixels (6 bytes) would be padded to 8.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  glReadPixels(s_pass_x * s, s_pass_y * s, w * s, h * s, GL_RGBA, GL_UNSIGNED_BYTE, hr.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
  glReadPixels(s_pass_x, s_pass_y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, raw.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return true;
}

bool take_backups(int x, int y, int w, int h, int wide) {
  const int s = s_hr_scale;
  // Cleared before anything is overwritten, so a failure halfway cannot leave a mixed set that a
  // later begin would reuse. A rollback in transaction_restore_ex sets it again.
  s_pb_valid = 0;
  s_pass_begin_diag.resource = "backup_hr";
  if (!pass_make_color_fbo(&s_pb_hr.tex, &s_pb_hr.rb, &s_pb_hr.fbo, &s_pb_hr.w, &s_pb_hr.h, w * s, h * s, GL_RGBA8,
                           GL_RGBA, GL_UNSIGNED_BYTE)) {
    s_pass_begin_diag.reason = "backup_hr";
    return false;
  }
  s_pass_begin_diag.resource = "backup_raw";
  if (!pass_make_color_fbo(&s_pb_raw.tex, nullptr, &s_pb_raw.fbo, &s_pb_raw.w, &s_pb_raw.h, w, h, GL_R16UI,
                           GL_RED_INTEGER, GL_UNSIGNED_SHORT)) {
    s_pass_begin_diag.reason = "backup_raw";
    return false;
  }
  pass_blit(s_hr_fbo, s_pb_hr.fbo, x * s, y * s, 0, 0, w * s, h * s, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  pass_blit(s_raw_fbo, s_pb_raw.fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
  // Stays 0 unless the wide target below is made, which tells the restore to leave the strips
  // alone.
  s_pb_wide_src = 0;
  if (wide >= 0) {
    s_pass_begin_diag.resource = "backup_wide";
    if (!pass_make_color_fbo(&s_pb_wide.tex, &s_pb_wide.rb, &s_pb_wide.fbo, &s_pb_wide.w, &s_pb_wide.h,
                             g_wide_w * s, h * s, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE)) {
      s_pass_begin_diag.reason = "backup_wide";
      return false;
    }
    s_pb_wide_src = s_wide_fbo[wide];
    pass_blit(s_pb_wide_src, s_pb_wide.fbo, 0, y * s, 0, 0, g_wide_w * s, h * s,
              GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }
  const size_t pixels = size_t(w) * h;
  // The old content is about to be overwritten, so the buffer is freed and allocated anew instead
  // of being resized with a copy. A failure sets the capacity to 0, and the next begin tries
  // again.
  if (s_pb_cpu_cap < pixels) {
    std::free(s_pb_cpu);
    s_pb_cpu = static_cast<uint16_t*>(std::malloc(pixels * 2));
    s_pb_cpu_cap = s_pb_cpu ? pixels : 0;
    if (!s_pb_cpu) {
      s_pass_begin_diag.reason = "backup_cpu";
      return false;
    }
  }
  // Backup rows are packed w pixels apart, while VRAM rows are 1024 apart; the restore uses the
  // same layout.
  for (int r = 0; r < h; ++r) std::memcpy(s_pb_cpu + size_t(r) * w, s_vram + (y + r) * 1024 + x, size_t(w) * 2);
  Trackers& t = s_pb_track;
  t.cpu_dirty = s_cpu_dirty;
  t.pack_dirty = s_pack_dirty;
  std::memcpy(t.up_rects, s_up_rects, sizeof(t.up_rects));
  t.up_nrects = s_up_nrects;
  t.gpu_dirty = s_gpu_dirty;
  t.stencil_valid = s_stencil_valid;
  std::memcpy(t.present_dirty, s_present_dirty, sizeof(t.present_dirty));
  t.force_present_remaining = s_force_present_remaining;
  t.last_present_path = s_last_present_path;
  t.last_dx = s_last_dx, t.last_dy = s_last_dy, t.last_dw = s_last_dw, t.last_dh = s_last_dh;
  s_pb_x = x, s_pb_y = y, s_pb_w = w, s_pb_h = h, s_pb_scale = s;
  return true;
}

}  // namespace

// Keeps the target when its size already matches, otherwise deletes and recreates it. The format
// is not compared, so a given target must be requested with the same format each time. A null rb
// means no depth-stencil buffer. After a failure the size is 0 x 0, so the next call rebuilds
// instead of accepting the incomplete target.
int pass_make_color_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int* width, int* height, int w, int h,
                        GLint internal, GLenum format, GLenum type) {
  if (*fbo && *width == w && *height == h) return 1;
  // Errors left by earlier GL calls are drained first, so the code read after the allocation
  // belongs to this allocation. The first old one is kept for the diagnostics.
  GLenum e = glGetError();
  s_pass_begin_diag.gl_error_before = e;
  while (e != GL_NO_ERROR) e = glGetError();
  s_pass_begin_diag.gl_error = 0;
  s_pass_begin_diag.fbo_status = 0;
  if (*fbo) p_glDeleteFramebuffers(1, fbo);
  if (*tex) glDeleteTextures(1, tex);
  if (rb && *rb) p_glDeleteRenderbuffers(1, rb);
  *fbo = *tex = 0;
  if (rb) *rb = 0;
  ++s_pass_allocs;
  *tex = new_texture(internal, w, h, format, type);
  if (rb) {
    p_glGenRenderbuffers(1, rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  }
  const int ok = make_fbo(fbo, *tex, rb ? *rb : 0);
  s_pass_begin_diag.fbo_status = s_last_fbo_status;
  s_pass_begin_diag.gl_error = glGetError();
  if (ok && s_pass_begin_diag.gl_error == GL_NO_ERROR) {
    *width = w, *height = h;
    return 1;
  }
  *width = *height = 0;
  return 0;
}

// Returns 1 with the pass open, or 0 with the reason in s_pass_begin_diag. Checks come first, then
// flush, generation, backups and verification capture; s_pass_active is set at the end, so until
// then pass_refuse_write lets everything through.
int transaction_begin(int x, int y, int w, int h, int open_generation, int plan_period, int reuse, int cls) {
  GlPassBeginDiag& d = s_pass_begin_diag;
  d = GlPassBeginDiag{};
  d.status = uint32_t(class_unavailable(cls));
  const int local = cls == 2 || (cls == 3 && s_cpu_auth_dual);
  d.active = s_pass_active;
  d.open_gen = open_generation;
  d.hr_scale = s_hr_scale;
  d.out_scale = s_out_scale;
  d.source_path = s_interp_source_path;
  d.capture_w = s_interp_w;
  d.capture_h = s_interp_h;
  // Done before the status check, so the generation fields filled in below describe the newly
  // chosen slot even if this begin is refused.
  if ((cls == 0 || cls == 2) && open_generation) pass_gen_choose_write(s_pgen_cur);
  {
    const PassGeneration& g = s_pgen[s_pgen_write];
    d.generation = s_pgen_write;
    d.valid = g.active, d.promoted = g.presenting;
    std::copy_n(g.source_rect, 4, d.generation_rect);
  }
  if (d.status) {
    d.reason = "gl_status";
    return 0;
  }
  if (s_pass_active) {
    d.reason = "gl_active";
    return 0;
  }
  // The right and bottom edges may touch the VRAM border: x 704 with w 320 gives 1024 and passes,
  // w 321 is refused.
  if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > 1024 || y + h > 512) {
    d.reason = "rect_range";
    return 0;
  }
  s_pass_allocs_begin = s_pass_allocs;
  flush_queued();
  const int s = s_hr_scale;
  // The captured image follows the interpolation source path, whereas wide_now further down looks
  // for a strip regardless of that path, because the pass may draw into it either way.
  const int wide_src = s_interp_source_path == 1 ? wide_index_for(x) : -1;
  d.wide = wide_src >= 0;
  int source[4] = {x, y, w, h};
  if (d.wide) {
    d.requested_w = g_wide_w * s, d.requested_h = h * s;
  } else if (cls != 0) {
    d.requested_w = w * s, d.requested_h = h * s;
  } else {
    // A frame pass captures just the presented part, which must lie inside the pass rectangle. For
    // a 320x240 pass at 0,0 with crop offset 0,8 and size 320x224, the source is 0,8 320x224, and
    // at scale 4 the image is 1280x896.
    if (s_present_crop_w >= 1 && s_present_crop_h >= 1) {
      const int cx = x + s_present_crop_dx, cy = y + s_present_crop_dy;
      if (cx < x || cy < y || cx + s_present_crop_w > x + w || cy + s_present_crop_h > y + h) {
        d.reason = "present_crop";
        return 0;
      }
      source[0] = cx, source[1] = cy, source[2] = s_present_crop_w, source[3] = s_present_crop_h;
    }
    d.requested_w = source[2] * s, d.requested_h = source[3] * s;
  }
  if (cls == 1 || cls == 3) pass_stereo_stage_rect(x, y, w, h);
  // Opening a generation copies its base image from the targets, so this has to happen before the
  // pass draws over them.
  if (cls == 0 && !pass_gen_open(open_generation, x, y, w, h, source, d.wide, d.requested_w, d.requested_h,
                                 plan_period))
    return 0;
  const int wide_now = wide_index_for(x);
  const uint32_t wide_fbo_now = wide_now >= 0 ? s_wide_fbo[wide_now] : 0;
  // reuse is the caller's word that the targets have not changed since the last rollback. Only
  // rectangle, scale and wide strip are checked here; the pixels are not compared.
  if (reuse && s_pb_valid && s_pb_x == x && s_pb_y == y && s_pb_w == w && s_pb_h == h && s_pb_scale == s &&
      s_pb_wide_src == wide_fbo_now) {
    ++s_pb_reused;
  } else if (!take_backups(x, y, w, h, wide_now)) {
    return 0;
  }
  s_pass_x = x, s_pass_y = y, s_pass_w = w, s_pass_h = h;
  if (verify_on()) {
    const bool read = pass_verify_read(s_pv_hr_before, s_pv_raw_before);
    // An empty buffer records the failed read, and the end of the pass then reports verification
    // as failed.
    if (!read) s_pv_hr_before.clear();
    s_pv_digest = vram_digest();
  }
  s_journal.count = 0;
  s_pass_active = 1;
  s_pass_local = local;
  return 1;
}

// Puts everything back when commit is 0. With commit 1 the high-resolution and wide colour inside
// the rectangle stays as drawn, while stencil, raw target, CPU VRAM, trackers and all journaled
// areas are still restored.
void transaction_restore_ex(int commit) {
  if (!s_pass_active) return;
  const int s = s_hr_scale;
  const GLbitfield m = commit ? GLbitfield(GL_STENCIL_BUFFER_BIT) : GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
  // Newest first matters when entries overlap: entry 1 may hold pixels already changed by the
  // write entry 0 was made for, so entry 0 has to be copied back last.
  for (int i = std::min(s_journal.count, kPassJournalSlots) - 1; i >= 0; --i) {
    const int jx = s_journal.x[i], jy = s_journal.y[i], jw = s_journal.w[i], jh = s_journal.h[i];
    pass_blit(s_pj_hr[i].fbo, s_hr_fbo, 0, 0, jx * s, jy * s, jw * s, jh * s,
              GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    pass_blit(s_pj_raw[i].fbo, s_raw_fbo, 0, 0, jx, jy, jw, jh, GL_COLOR_BUFFER_BIT);
  }
  render_pass_journal_rollback(&s_journal, s_vram, 1024);
  const int x = s_pass_x, y = s_pass_y, w = s_pass_w, h = s_pass_h;
  pass_blit(s_pb_hr.fbo, s_hr_fbo, 0, 0, x * s, y * s, w * s, h * s, m);
  pass_blit(s_pb_raw.fbo, s_raw_fbo, 0, 0, x, y, w, h, GL_COLOR_BUFFER_BIT);
  const int wide = wide_index_for(x);
  // The strip is looked up again, and skipped if the slot now has another framebuffer than the one
  // backed up.
  if (s_pb_wide_src && wide >= 0 && s_wide_fbo[wide] == s_pb_wide_src) {
    pass_blit(s_pb_wide.fbo, s_pb_wide_src, 0, 0, 0, y * s, g_wide_w * s, h * s, m);
    const int y0 = std::max(y, 0), y1 = std::min(y + h, 512);
    // Extends the strip's s_wst rectangle over the restored rows. An empty rectangle is replaced,
    // as its old bounds would distort the union; otherwise rows 16..256 joined with 200..300 give
    // 16..300.
    if (s_wst_x0[wide] >= s_wst_x1[wide] || s_wst_y0[wide] >= s_wst_y1[wide]) {
      s_wst_x0[wide] = 0, s_wst_x1[wide] = g_wide_w, s_wst_y0[wide] = y0, s_wst_y1[wide] = y1;
    } else {
      s_wst_x0[wide] = 0, s_wst_x1[wide] = std::max(s_wst_x1[wide], g_wide_w);
      s_wst_y0[wide] = std::min(s_wst_y0[wide], y0), s_wst_y1[wide] = std::max(s_wst_y1[wide], y1);
    }
  }
  for (int r = 0; r < h; ++r) std::memcpy(s_vram + (y + r) * 1024 + x, s_pb_cpu + size_t(r) * w, size_t(w) * 2);
  // Trackers go back after the copies above, which drops whatever the pass marked in them.
  const Trackers& t = s_pb_track;
  s_cpu_dirty = t.cpu_dirty;
  s_pack_dirty = t.pack_dirty;
  std::memcpy(s_up_rects, t.up_rects, sizeof(t.up_rects));
  s_up_nrects = t.up_nrects;
  s_gpu_dirty = t.gpu_dirty;
  s_stencil_valid = t.stencil_valid;
  std::memcpy(s_present_dirty, t.present_dirty, sizeof(t.present_dirty));
  s_force_present_remaining = t.force_present_remaining;
  s_last_present_path = t.last_present_path;
  s_last_dx = t.last_dx, s_last_dy = t.last_dy, s_last_dw = t.last_dw, s_last_dh = t.last_dh;
  s_pass_active = 0;
  s_pass_local = 0;
  // After a rollback the backups equal the targets again and can serve the next pass. After a
  // commit the targets hold new colour, so the set is stale.
  s_pb_valid = commit ? 0 : 1;
  if (commit) {
    const int x0 = std::max(x, 0), x1 = std::min(x + w - 1, 1023), y0 = std::max(y, 0), y1 = std::min(y + h - 1, 511);
    if (x1 >= x0 && y1 >= y0) {
      for (int r = y0 >> 4; r <= y1 >> 4; ++r) s_present_dirty[r] |= dirty_tile_bits(x0, x1);
      ++s_probe_dirty_marks;
    }
    s_pv_ok = 1;
  } else if (verify_on()) {
    s_pass_x = x, s_pass_y = y, s_pass_w = w, s_pass_h = h;
    const bool read = !s_pv_hr_before.empty() && pass_verify_read(s_pv_hr_after, s_pv_raw_after);
    // Lengths come from this pass's size, because the vectors may still have the length of a
    // larger earlier pass.
    const size_t hr_bytes = size_t(w) * s * h * s * 4, raw_bytes = size_t(w) * h * 2;
    s_pv_ok = read && std::memcmp(s_pv_hr_before.data(), s_pv_hr_after.data(), hr_bytes) == 0 &&
              std::memcmp(s_pv_raw_before.data(), s_pv_raw_after.data(), raw_bytes) == 0 &&
              vram_digest() == s_pv_digest;
  }
}

// Returns 0 when the caller may write and 1 when it must drop the write. Policy 0 passes directly;
// policy 1 first saves the area returned in cx, cy, cw and ch. A full journal or a failed
// allocation ends in refusal, since such a write could not be undone.
int pass_refuse_write(const char* kind, int x, int y, int w, int h) {
  if (!s_pass_active) return 0;
  int cx = x, cy = y, cw = w, ch = h;
  const int policy = render_pass_vram_policy(&s_journal, s_pass_x, s_pass_y, s_pass_w, s_pass_h, 1024, 512, 1, &cx,
                                             &cy, &cw, &ch);
  if (policy == 0) return 0;
  if (policy == 1 && s_journal.count < kPassJournalSlots) {
    const int b = s_journal.count, s = s_hr_scale;
    ColorTarget& hr = s_pj_hr[b];
    ColorTarget& raw = s_pj_raw[b];
    // Both GL targets are made before the journal entry, so a failed allocation leaves no entry
    // without its saved images.
    if (pass_make_color_fbo(&hr.tex, &hr.rb, &hr.fbo, &hr.w, &hr.h, cw * s, ch * s, GL_RGBA8, GL_RGBA,
                            GL_UNSIGNED_BYTE) &&
        pass_make_color_fbo(&raw.tex, nullptr, &raw.fbo, &raw.w, &raw.h, cw, ch, GL_R16UI, GL_RED_INTEGER,
                            GL_UNSIGNED_SHORT)) {
      // Draws queued before this write belong to the state being saved, so they are flushed before
      // CPU and GL copies are taken.
      flush_queued();
      // The returned index must equal b: the restore pairs journal entry i with s_pj_hr[i] and
      // s_pj_raw[i].
      if (render_pass_journal_add(&s_journal, s_vram, 1024, cx, cy, cw, ch) == b) {
        pass_blit(s_hr_fbo, hr.fbo, cx * s, cy * s, 0, 0, cw * s, ch * s, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        pass_blit(s_raw_fbo, raw.fbo, cx, cy, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT);
        ++s_pj_total;
        return 0;
      }
    }
  }
  // Messages stop after eight refusals, but the counter goes on.
  if (s_pass_leaks < 8)
    std::fprintf(stderr, "tessivane: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", kind, cx, cy, cw, ch,
                 s_pass_x, s_pass_y, s_pass_w, s_pass_h);
  ++s_pass_leaks;
  return 1;
}

// Copies the scaled rectangle into an existing texture, whose storage must be at least w * s by h
// * s. Leaves the read framebuffer and the 2D texture unbound.
void pass_capture_rect(GLuint texture, int x, int y, int w, int h) {
  flush_hiw();
  const int s = s_hr_scale;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  glBindTexture(GL_TEXTURE_2D, texture);
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x * s, y * s, w * s, h * s);
  glBindTexture(GL_TEXTURE_2D, 0);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

uint64_t gl_renderer_perf_ticks() { return SDL_GetPerformanceCounter(); }
uint64_t gl_renderer_perf_frequency() { return SDL_GetPerformanceFrequency(); }

int gl_renderer_pass_unavailable() {
  guard("pass_unavailable");
  return class_unavailable(0);
}
int gl_renderer_pass_ready() {
  guard("pass_ready");
  return class_unavailable(0) == 0;
}
int gl_renderer_stereo_unavailable() {
  guard("stereo_unavailable");
  return class_unavailable(1);
}
int gl_renderer_local_view_unavailable() { return class_unavailable(2); }
int gl_renderer_local_pair_unavailable() {
  guard("local_pair_unavailable");
  return class_unavailable(3);
}

// Overrides the environment in both directions: once this is called the cached value is no longer
// -1, so the variable is not consulted.
void gl_renderer_pass_force_refuse(int on) {
  guard("pass_force_refuse");
  s_pass_force_refuse = on ? 1 : 0;
}

int gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, int plan_period, int reuse) {
  guard("pass_begin");
  return transaction_begin(x, y, w, h, open_generation, plan_period, reuse, 0);
}
int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse) {
  guard("stereo_begin");
  return transaction_begin(x, y, w, h, 0, 0, reuse, 1);
}
// Passes reuse 0, so a local view takes fresh backups each time; a committed one would have made
// the old set stale anyway.
int gl_renderer_local_view_begin(int x, int y, int w, int h) {
  guard("local_view_begin");
  return transaction_begin(x, y, w, h, 0, 0, 0, 2);
}
int gl_renderer_local_pair_begin(int x, int y, int w, int h, int reuse) {
  guard("local_pair_begin");
  // Runs before take_backups copies s_vram. It is skipped when the caller asks for reuse or when
  // the begin is bound to be refused.
  if (!reuse && !s_pass_active && class_unavailable(3) == 0) ensure_cpu();
  return transaction_begin(x, y, w, h, 0, 0, reuse, 3);
}

void gl_renderer_pass_end(uint32_t alpha, int keep) {
  guard("pass_end");
  if (!s_pass_active) return;
  // The flush has to come before the capture, or the image would lack the pass's last queued
  // draws; the restore in turn must follow the capture.
  flush_queued();
  // Phase 0 is the base image taken when the generation was opened, so it is not appended again.
  if (keep && alpha) pass_gen_append(alpha);
  transaction_restore_ex(0);
}

int gl_renderer_local_view_end(int commit) {
  guard("local_view_end");
  // Closes class 2 passes, and class 3 passes begun under s_cpu_auth_dual. Any other open pass is
  // left open and 0 is returned.
  if (!s_pass_active || !s_pass_local) return 0;
  flush_queued();
  transaction_restore_ex(commit != 0);
  if (commit) ++s_local_commits;
  return 1;
}

void gl_renderer_pass_begin_diag(GlPassBeginDiag* out) {
  guard("pass_begin_diag");
  if (out) *out = s_pass_begin_diag;
}
uint32_t gl_renderer_pass_leaks() {
  guard("pass_leaks");
  return s_pass_leaks;
}
// Result of the last compared rollback. It is also 1 before any comparison and after a commit,
// where there is nothing to compare.
int gl_renderer_pass_verify_vram() {
  guard("pass_verify_vram");
  return s_pv_ok;
}
uint64_t gl_renderer_pass_journaled() {
  guard("pass_journaled");
  return s_pj_total;
}
uint64_t gl_renderer_pass_backups_reused() {
  guard("pass_backups_reused");
  return s_pb_reused;
}
uint64_t gl_renderer_pass_local_commits() { return s_local_commits; }

// Needs the owning GL context to be current. Resetting the targets clears their sizes, so the next
// pass recreates them, and clearing s_pb_valid prevents reuse of deleted backups. s_pb_cpu is
// plain memory and survives a context change.
void pass_free_objects() {
  auto drop = [](ColorTarget& t) {
    if (t.fbo) p_glDeleteFramebuffers(1, &t.fbo);
    if (t.tex) glDeleteTextures(1, &t.tex);
    if (t.rb) p_glDeleteRenderbuffers(1, &t.rb);
    t = ColorTarget{};
  };
  drop(s_pb_hr), drop(s_pb_raw), drop(s_pb_wide);
  for (int i = 0; i < kPassJournalSlots; ++i) drop(s_pj_hr[i]), drop(s_pj_raw[i]);
  s_pb_wide_src = 0;
  s_pb_valid = 0;
  render_pass_journal_free(&s_journal);
}
