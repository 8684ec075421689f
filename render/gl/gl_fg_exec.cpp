// Frame generation on the render thread: every real frame's records are kept as a scene list with a
// table of its triangles; at a real present the step finds the flip, plans how many pictures fit
// before the next real frame, fits the camera between the two latest frames, keeps the real picture
// aside and lets the ring's timer show the pictures at their refreshes, the real one last.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/psx_env.h"
#include "render/gl/gl_fg_internal.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_rt_internal.h"
#include "render/gl/gl_rt_records.h"
#include "render/gl/render_thread.h"
#include "render/wide/wide_state.h"

// Drawing records enter through fg_exec_before, which copies them into the open scene list and
// notes the triangles among them; fg_rotate closes that list when drawing moves to another display
// buffer or the buffer is presented. Present records go to fg_present, which compares the two
// closed lists and either shows the picture in the ordinary way or arms a generation. From then on
// fg_tick does one step per call until fg_end_pending shows the kept picture and releases the
// lists. The lists are shared and addressed by index, so an index or reference taken before a
// rotation may name a different role afterwards.
int s_fg_capture_real = 0, s_fg_real_kept = 0;
char s_fg_frame_kind = 'r';
uint64_t s_fg_frame_flip = 0;
// Four lists are needed because one is being recorded, two are the latest closed frames, and a
// generation under way may still hold an older one through s_fg_pa or s_fg_pb.
FgSceneList s_fg_l[4];
int s_fg_pa = -1, s_fg_pb = -1, s_fg_src_older = 0;
std::vector<uint32_t> s_fg_real_p;
std::vector<FgVertMark> s_fg_verts;
std::vector<float> s_fg_px, s_fg_py;
float s_fg_margin[16];
uint64_t s_fg_last_gen_ns = 0;
std::atomic<int> s_fg_broken{0};

namespace {

// One triangle as captured, before the list it belongs to is closed.
struct FgRawPrim {
  // Index of the record in its scene list, which fg_rotate uses to link the record to its triangle
  // through the list's map.
  int32_t record;
  uint32_t hash;
  uint32_t src_id[3];
  float x[3], y[3];
  float src_pos[9];
  float proj_h[3];
  float depth[3];
  // Drawing area as left, top, right, bottom in absolute coordinates, with right and bottom
  // inclusive.
  int32_t box[4];
};
static_assert(sizeof(FgRawPrim) == 120, "FgRawPrim is a 120-byte record");

// These three indices must stay distinct; fg_rotate picks the next open list so that they do.
int s_fg_cur = 2, s_fg_newer = 1, s_fg_older = 0;
std::vector<FgRawPrim> s_fg_raw;
uint32_t s_fg_nraw = 0;

// Side data for the next triangle only: positions in 16.16 fixed point, depths, and source data.
// fg_clear_pending_side drops it after a triangle has been captured, so it can't stick to a later
// one.
int32_t s_fg_pc[6];
int s_fg_pc_valid = 0;
float s_fg_dz[3];
int s_fg_dz_valid = 0;
// Layout in words: 0 to 2 vertex ids, 3 to 8 integer x and y pairs, 9 to 17 source positions as
// float bits, 18 to 20 one projection float per vertex.
uint32_t s_fg_src[21];
int s_fg_src_valid = 0;

int32_t s_fg_buf[4][4];
int s_fg_nbuf = 0, s_fg_cur_buf = -1;
int s_fg_have_last = 0, s_fg_last_dx = 0, s_fg_last_dy = 0, s_fg_vblanks = 0;
int s_fg_partial = 0;

// The plan of the generation under way.
int s_fg_pending = 0, s_fg_n = 0, s_fg_k = 0;
// All are nanoseconds of the render thread's clock except s_fg_bp_seen, which is an event count.
uint64_t s_fg_due = 0, s_fg_t0 = 0, s_fg_step_ns = 0, s_fg_flip_ns = 0, s_fg_bp_seen = 0, s_fg_bp_ns_seen = 0;

GLuint s_fg_real_tex = 0, s_fg_real_fbo = 0;
int s_fg_real_w = 0, s_fg_real_h = 0;

// A rate of 1 or less counts as not known yet and gives 59.94, so callers can divide by the
// result.
double fg_guest_hz() {
  const double g = s_fg_guest_hz.load(std::memory_order_relaxed);
  return g > 1 ? g : 59.94;
}

void fg_clear_pending_side() { s_fg_pc_valid = s_fg_dz_valid = s_fg_src_valid = 0; }

// Only the counters go back to zero; the vectors keep their size, so later frames reuse the
// storage.
void fg_list_reset(FgSceneList& l) {
  l.used = 0;
  l.count = 0;
  l.valid = 0;
  fg_prims_reset(&l.prims);
}

// Throws away what has been recorded and takes the start state afresh, since the list has to begin
// from the state in force at its first record.
void fg_restart_current() {
  fg_list_reset(s_fg_l[s_fg_cur]);
  fg_state_capture(&s_fg_l[s_fg_cur].start);
  s_fg_nraw = 0;
  fg_clear_pending_side();
  s_fg_partial = 0;
}

// Ends a generation: the kept real picture is shown at once.
void fg_end_pending(bool count_flush) {
  // Counts as flushed only if generated pictures were still owed: with s_fg_n = 2, s_fg_k = 2
  // counts, but 3 means that just the real picture was left.
  if (count_flush && s_fg_pending && s_fg_k <= s_fg_n) ++s_fg_c.flushed;
  s_fg_pending = 0;
  s_fg_pa = s_fg_pb = -1;
  if (s_fg_real_kept) fg_present_real();
}

int32_t fg_word_i(const uint32_t* p, int k) { return (int32_t)p[k]; }

// Appends an 8-byte header (kind in the low half of word 0, flags in the high half, then the byte
// length) and the payload, padded to 4 bytes. A 5-byte payload takes 16 bytes while its header
// still says 5. If memory runs out it returns false with used and count unchanged, so the list
// stays readable.
bool fg_append(FgSceneList& l, int kind, uint16_t flags, const uint32_t* p, uint32_t bytes) {
  const uint64_t padded = (bytes + 3u) & ~3ull, need = l.used + 8 + padded;
  try {
    if (need > l.records.size()) {
      size_t cap = l.records.empty() ? (1u << 20) : l.records.size();
      while (cap < need) cap *= 2;
      l.records.resize(cap);
    }
    if ((size_t)l.count >= l.offsets.size()) l.offsets.resize(l.offsets.empty() ? 8192 : l.offsets.size() * 2);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const uint32_t head[2] = {(uint32_t)kind | ((uint32_t)flags << 16), bytes};
  std::memcpy(&l.records[l.used], head, 8);
  if (bytes) std::memcpy(&l.records[l.used + 8], p, bytes);
  l.offsets[(size_t)l.count++] = (uint32_t)l.used;
  l.used = need;
  return true;
}

// Builds a key from the parts of a triangle that don't depend on its position, so the same
// triangle can be recognised in the next frame after it has moved. Records that are too short, and
// other kinds, are left without a primitive.
void fg_capture_prim(int kind, const uint32_t* p, uint32_t bytes, int record) {
  FgRawPrim r{};
  r.record = record;
  uint32_t key[8];
  int nkey = 0;
  int xs[3] = {}, ys[3] = {};
  auto pos = [&](int x0, int y0, int x1, int y1, int x2, int y2) {
    xs[0] = x0, ys[0] = y0, xs[1] = x1, ys[1] = y1, xs[2] = x2, ys[2] = y2;
  };
  const uint32_t words = bytes / 4;
  switch (kind) {
    case 9:
      if (words < 7) return;
      key[0] = 9, key[1] = p[6], nkey = 2;
      pos(0, 1, 2, 3, 4, 5);
      break;
    case 10:
      if (words < 9) return;
      // No payload word enters this key, so triangles of this kind all hash alike and differ in
      // identity only by their drawing area.
      key[0] = 10, nkey = 1;
      pos(0, 1, 3, 4, 6, 7);
      break;
    case 11:
      if (words < 15) return;
      // Packs a pair of values into one word, the second in the high half: 5 and 2 give 2 * 65536
      // + 5 = 131077.
      for (int v = 0; v < 3; ++v) key[v] = p[4 * v + 3] * 65536u | (p[4 * v + 2] & 0xffffu);
      key[3] = 11, key[4] = p[12], key[5] = p[13], key[6] = p[14], nkey = 7;
      pos(0, 1, 4, 5, 8, 9);
      break;
    case 12:
      if (words < 19) return;
      for (int v = 0; v < 3; ++v) key[v] = p[5 * v + 3] * 65536u | (p[5 * v + 2] & 0xffffu);
      key[3] = 12, key[4] = p[15], key[5] = p[16], key[6] = p[17], key[7] = p[18], nkey = 8;
      pos(0, 1, 5, 6, 10, 11);
      break;
    case 28: {
      // The key reads words 48 to 51, so 52 words, or 208 bytes, must be there.
      if (bytes < 208) return;
      GpuProjectedVertex v[3];
      std::memcpy(v, p, sizeof v);
      for (int i = 0; i < 3; ++i) {
        // Coordinates are fractional here and are keyed in sixteenths: u = 1.25 and v = 2.5 become
        // 20 and 40, giving 40 * 65536 + 20 = 2621460. Smaller differences within a sixteenth
        // don't change the key.
        key[i] = (uint32_t)(int32_t)std::floor(v[i].v * 16) * 65536u | ((uint32_t)(int32_t)std::floor(v[i].u * 16) & 0xffffu);
        r.x[i] = (float)v[i].x, r.y[i] = (float)v[i].y;
      }
      key[3] = 28;
      for (int i = 0; i < 4; ++i) key[4 + i] = p[48 + i];
      nkey = 8;
      break;
    }
    default: return;
  }
  r.hash = fg_hash(2166136261u, key, nkey);
  if (kind != 28)
    for (int i = 0; i < 3; ++i) r.x[i] = (float)fg_word_i(p, xs[i]), r.y[i] = (float)fg_word_i(p, ys[i]);
  // The finer positions replace the record's own ones for whichever kind follows; 98304 / 65536 is
  // 1.5.
  if (s_fg_pc_valid)
    for (int i = 0; i < 3; ++i) r.x[i] = s_fg_pc[2 * i] / 65536.0f, r.y[i] = s_fg_pc[2 * i + 1] / 65536.0f;
  // A depth below 1 is stored as 0.
  if (s_fg_dz_valid)
    for (int i = 0; i < 3; ++i) r.depth[i] = s_fg_dz[i] >= 1 ? s_fg_dz[i] : 0;
  if (s_fg_src_valid) {
    // Source data is taken only if all three of its vertices lie within 1.5 pixels of the triangle
    // in x and y. Otherwise it belongs to something else, and the ids and source positions stay
    // zero.
    bool near = true;
    for (int i = 0; i < 3; ++i)
      near = near && std::fabs((float)(int32_t)s_fg_src[3 + 2 * i] - r.x[i]) <= 1.5f &&
             std::fabs((float)(int32_t)s_fg_src[4 + 2 * i] - r.y[i]) <= 1.5f;
    if (near) {
      for (int i = 0; i < 3; ++i) r.src_id[i] = s_fg_src[i], r.proj_h[i] = std::bit_cast<float>(s_fg_src[18 + i]);
      for (int i = 0; i < 9; ++i) r.src_pos[i] = std::bit_cast<float>(s_fg_src[9 + i]);
      ++s_fg_c.src_seen;
    }
  }
  r.box[0] = s_area_x1, r.box[1] = s_area_y1, r.box[2] = s_area_x2, r.box[3] = s_area_y2;
  try {
    if (s_fg_nraw >= s_fg_raw.size()) s_fg_raw.resize(s_fg_raw.empty() ? 4096 : s_fg_raw.size() * 2);
  } catch (const std::bad_alloc&) {
    // The record itself is already in the list, so it is merely missing from the triangle table.
    return;
  }
  s_fg_raw[s_fg_nraw++] = r;
}

// Display-buffer selection: a record drawn into another displayed buffer ends the current frame.
void fg_select_buffer(int px, int py) {
  // The first buffer holding the point decides. A point outside the known buffers, as with
  // off-screen drawing, leaves the current frame open.
  for (int i = 0; i < s_fg_nbuf; ++i) {
    const int32_t* b = s_fg_buf[i];
    if (px < b[0] || px >= b[0] + b[2] || py < b[1] || py >= b[1] + b[3]) continue;
    if (i == s_fg_cur_buf) return;
    // With no current buffer, what was recorded so far belongs to no known frame, so it is dropped
    // instead of being closed as one.
    if (s_fg_cur_buf < 0)
      fg_restart_current();
    else
      fg_rotate();
    s_fg_cur_buf = i;
    return;
  }
}

}  // namespace

// Closes the list being recorded (building its primitive table) and opens the next free one.
void fg_rotate() {
  FgSceneList& l = s_fg_l[s_fg_cur];
  l.valid = 1;
  if (s_fg_cur_buf >= 0) std::memcpy(l.disp, s_fg_buf[s_fg_cur_buf], sizeof l.disp);
  l.wide_w = g_wide_w, l.wide_off = g_wide_off, l.scale = s_out_scale;
  try {
    if (l.map.size() < (size_t)l.count) l.map.resize((size_t)l.count);
  } catch (const std::bad_alloc&) {
    l.valid = 0;
  }
  fg_prims_reset(&l.prims);
  if (l.valid) {
    // -1 marks a record without a triangle in the table.
    std::fill(l.map.begin(), l.map.begin() + l.count, -1);
    const int32_t x = l.disp[0], y = l.disp[1], w = l.disp[2], h = l.disp[3];
    for (uint32_t i = 0; i < s_fg_nraw; ++i) {
      const FgRawPrim& r = s_fg_raw[i];
      // Triangles whose drawing area lies wholly outside the displayed buffer aren't part of the
      // visible scene and are kept out of the match.
      if (r.box[2] < x || r.box[0] >= x + w || r.box[3] < y || r.box[1] >= y + h) continue;
      // Relative to the buffer's origin, so that double buffering doesn't change the identity: an
      // area with top 0 in a buffer at y = 0 and one with top 240 in a buffer at y = 240 both give
      // 0.
      const uint32_t rel[4] = {(uint32_t)(r.box[0] - x), (uint32_t)(r.box[1] - y), (uint32_t)(r.box[2] - x),
                               (uint32_t)(r.box[3] - y)};
      FgPrim p{};
      p.raw_index = r.record;
      // Primitives drawn with one drawing area share a view; their own hash tells them apart in it.
      p.ident = fg_hash(r.hash, rel, 4);
      p.view_key = fg_hash(2166136261u, rel, 4);
      for (int k = 0; k < 4; ++k) p.view_rect[k] = (float)(int32_t)rel[k];
      for (int k = 0; k < 3; ++k) {
        p.src_id[k] = r.src_id[k];
        p.sx[k] = r.x[k] - (float)x, p.sy[k] = r.y[k] - (float)y;
        for (int c = 0; c < 3; ++c) p.src_pos[k][c] = r.src_pos[3 * k + c];
        p.proj_h[k] = r.proj_h[k];
        p.pgxp_z[k] = r.depth[k];
      }
      if (!fg_prims_add(&l.prims, &p)) {
        l.valid = 0;
        break;
      }
      if (r.record >= 0 && r.record < l.count) l.map[(size_t)r.record] = (int32_t)l.prims.count - 1;
    }
  }
  // Recording of this frame was disturbed partway, so it is closed as invalid; the list opened
  // next starts whole.
  if (s_fg_partial) s_fg_partial = 0, l.valid = 0;
  s_fg_older = s_fg_newer;
  s_fg_newer = s_fg_cur;
  int next = -1;
  for (int i = 0; i < 4 && next < 0; ++i)
    if (i != s_fg_newer && i != s_fg_older && i != s_fg_pa && i != s_fg_pb) next = i;
  // A second rotation during one generation finds all four lists taken: two by the new pair and
  // two by the generation. The generation is ended, which clears s_fg_pa and s_fg_pb and so frees
  // a list.
  if (next < 0) {
    fg_end_pending(true);
    for (int i = 0; i < 4 && next < 0; ++i)
      if (i != s_fg_newer && i != s_fg_older) next = i;
  }
  s_fg_cur = next;
  fg_list_reset(s_fg_l[s_fg_cur]);
  fg_state_capture(&s_fg_l[s_fg_cur].start);
  s_fg_nraw = 0;
  fg_clear_pending_side();
}

void fg_invalidate() {
  fg_end_pending(false);  // its lists go: a generation left pending would draw from the next session's
  for (FgSceneList& l : s_fg_l) l.valid = 0;
  s_fg_have_last = 0;
  s_fg_nbuf = 0;  // the display buffers are learnt again from the next presents
  s_fg_cur_buf = -1;
  s_fg_partial = 0;
  fg_restart_current();
}

// Also forgets the kept picture, since its texture is gone. fg_keep_real_picture uses this as well
// when the size changes or the framebuffer is incomplete.
void fg_free_surfaces() {
  fg_gen_free();
  if (s_fg_real_fbo) p_glDeleteFramebuffers(1, &s_fg_real_fbo);
  if (s_fg_real_tex) glDeleteTextures(1, &s_fg_real_tex);
  s_fg_real_fbo = s_fg_real_tex = 0;
  s_fg_real_w = s_fg_real_h = 0;
  s_fg_real_kept = 0;
}

// Copies the picture in framebuffer 0 into a texture of the same size, so it must run after the
// picture is drawn and before a swap. Returns 1 only if the copy was made; 0 leaves nothing newly
// kept.
int fg_keep_real_picture(int w, int h) {
  if (w < 1 || h < 1) return 0;
  if (!s_fg_real_fbo || w != s_fg_real_w || h != s_fg_real_h) {
    fg_free_surfaces();
    s_fg_real_tex = new_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    p_glGenFramebuffers(1, &s_fg_real_fbo);
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_fg_real_fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_fg_real_tex, 0);
    const bool ok = p_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) {
      fg_free_surfaces();
      return 0;
    }
    s_fg_real_w = w, s_fg_real_h = h;
  }
  // The scissor test also clips blits, so leaving it on could copy only part of the picture.
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, s_fg_real_fbo);
  p_glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  s_fg_real_kept = 1;
  return 1;
}

namespace {

// The kept picture onto the window and swapped, as a picture of the given kind.
void fg_show_kept(char kind) {
  if (!s_fg_real_fbo) return;
  int W = 0, H = 0;
  present_window_size(&W, &H);
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // The blit doesn't scale, so after a window resize the kept picture may not cover the window;
  // clearing keeps old contents out of the rest.
  if (W != s_fg_real_w || H != s_fg_real_h) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_fg_real_fbo);
  p_glBlitFramebuffer(0, 0, s_fg_real_w, s_fg_real_h, 0, 0, s_fg_real_w, s_fg_real_h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // The kind is set just for the swap and then returned to 'r', the value that ordinary presents
  // rely on.
  s_fg_frame_kind = kind;
  gl_swap_screenshots(W, H);
  s_fg_frame_kind = 'r';
}

}  // namespace

void fg_present_real() {
  // Cleared before anything else, so one kept picture is shown at most once even if several paths
  // end the generation.
  s_fg_real_kept = 0;
  if (!s_fg_real_fbo) return;
  fg_show_kept('r');
  s_fg_real_presents.fetch_add(1, std::memory_order_relaxed);
  // Moves the due time on past this picture, so that the next generation can continue the same
  // rhythm.
  s_fg_due = fg_next_due(s_fg_due, rt_now_ns(), s_fg_step_ns);
}

void fg_trip(const char* reason) {
  fg_breaker_for_method();
  // The first letter of the reason picks the counter: 'g' as in "guest late", while other reasons
  // count as back-pressure. New reason texts must respect this.
  if (reason[0] == 'g')
    ++s_fg_c.trip_late;
  else
    ++s_fg_c.trip_bp;
  fg_breaker_trip(&s_fg_brk, reason, (double)rt_now_ns() / 1e9);
  fg_setup_guards();
  // fg_present ends the pending generation before it trips, so there the count comes from last_n,
  // the number planned for the previous flip.
  fg_ceiling_trip(&s_fg_ceil, s_fg_pending ? s_fg_n : s_fg_c.last_n, (double)rt_now_ns() / 1e9);
}

// Returns the time in nanoseconds at which it wants to be called again, or 0 when nothing is left
// to do. With s_fg_n = 2, the steps at s_fg_k = 1 and 2 draw generated pictures and the step at 3
// shows the real one.
uint64_t fg_tick(void*, uint64_t now) {
  if (!s_fg_pending) return 0;
  const uint64_t bp = rt_backpressure_events();
  const int64_t ahead = rt_frames_ahead();
  // Once the guest has queued further frames or had to wait, more pictures would only delay it, so
  // the rest are given up and the real one is shown now. Forced mode ignores this.
  if (!s_fg_force && (ahead > 0 || bp != s_fg_bp_seen)) {
    const bool new_bp = bp != s_fg_bp_seen;
    // The ceiling is tripped only if the guest is more than one frame ahead without a new wait
    // event, and a picture was generated in the last half second; otherwise generation is hardly
    // the cause.
    if (ahead > 1 && !new_bp && now - s_fg_last_gen_ns <= 499'999'999ull) {
      ++s_fg_c.trip_behind;
      fg_setup_guards();
      fg_ceiling_trip(&s_fg_ceil, s_fg_n, (double)now / 1e9);
    }
    if (s_fg_k <= s_fg_n) {
      if (new_bp)
        ++s_fg_c.end_bp;
      else
        ++s_fg_c.end_ahead;
    }
    s_fg_bp_seen = bp;
    fg_end_pending(true);
    return 0;
  }
  if (now < s_fg_due) return s_fg_due;
  if (s_fg_k > s_fg_n) {
    fg_end_pending(false);
    return 0;
  }
  // The phase comes from the time elapsed, not from s_fg_k, so a late tick draws the camera for
  // the present moment. When no usable phase is left, the real picture is shown at once.
  const double phase = fg_clock_phase(now - s_fg_t0, s_fg_step_ns, s_fg_flip_ns);
  if (phase > 0) {
    fg_generate_timed(phase);
    ++s_fg_k;
    s_fg_due = fg_next_due(s_fg_due, now, s_fg_step_ns);
    return s_fg_due;
  }
  ++s_fg_c.end_phase;
  fg_end_pending(true);
  return 0;
}

namespace {

// A negative reason records text only, and a null text leaves the previous one standing.
void fg_noplan(int reason, const char* why) {
  ++s_fg_c.skipped_plan;
  if (reason >= 0) ++s_fg_c.noplan[reason];
  if (why) std::snprintf(s_fg_c.noplan_why, sizeof s_fg_c.noplan_why, "%s", why);
}

void fg_ordinary_present(int kind, const uint32_t* p, bool stale) {
  s_fg_c.last_n = 0;
  // A zero answer means that this present is dropped and nothing is drawn.
  if (!rth_present_show(stale ? 2 : 0)) return;
  s_fg_frame_flip = s_fg_c.flips;
  rth_present_payload(kind, p);
}

void fg_harvest(double budget) {
  fg_setup_guards();
  uint64_t costs[8];
  const int n = fg_costs_harvest(costs, 8);
  for (int i = 0; i < n; ++i) {
    const double sample = (double)costs[i] / 1e9;
    fg_cost_add(&s_fg_cost, sample, budget);
    // The sequence is odd while the sum and the count are being changed and even again afterwards,
    // so a reader on another thread can tell a half-updated pair and retry.
    s_fg_gen_cost_seq.fetch_add(1, std::memory_order_acq_rel);
    s_fg_gen_cost_ns.fetch_add(costs[i], std::memory_order_relaxed);
    s_fg_gen_measured.fetch_add(1, std::memory_order_relaxed);
    s_fg_gen_cost_seq.fetch_add(1, std::memory_order_acq_rel);
  }
  s_fg_cost_ema_pub.store(s_fg_cost.ema, std::memory_order_relaxed);
}

bool fg_grow_work(uint32_t prims) {
  try {
    if (s_fg_verts.size() < 3 * (size_t)prims) s_fg_verts.resize(3 * (size_t)prims);
    if (s_fg_px.size() < 3 * (size_t)prims) s_fg_px.resize(3 * (size_t)prims), s_fg_py.resize(3 * (size_t)prims);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The camera between the pair; 1 when generation may go on with it.
int fg_fit_pair(FgSceneList& older, FgSceneList& newer, int n, int* src_older) {
  const uint64_t t0 = rt_now_ns();
  if (!fg_grow_work(std::max(older.prims.count, newer.prims.count))) return 0;
  FgFitParams params;
  fg_cam_defaults(&params);
  FgSceneList* placed = &newer;
  *src_older = 0;
  if (s_fg_reproject) {
    params.min_inlier_share = 0.3f, params.partial = 1, params.reproject = 1;
    fg_cam_fit(&older.prims, &newer.prims, &params, &s_fg_fit, s_fg_verts.data());
  } else {
    // The older frame can be drawn only where the newer one is shown: with the two in different
    // display buffers (double buffering) a fit that places it would make no picture at all.
    auto rows = [](const FgSceneList& l, int i) { return std::clamp(i ? l.disp[1] + l.disp[3] : l.disp[1], 0, 512); };
    const bool same_area = older.disp[0] == newer.disp[0] && older.disp[2] == newer.disp[2] &&
                           rows(older, 0) == rows(newer, 0) && rows(older, 1) == rows(newer, 1);
    bool keep = same_area && fg_cam_fit(&newer.prims, &older.prims, &params, &s_fg_fit, s_fg_verts.data()) != 0;
    if (keep) {
      int best = 0;
      for (int v = 1; v < s_fg_fit.views; ++v)
        if (s_fg_fit.view[v].sources > s_fg_fit.view[best].sources) best = v;
      keep = s_fg_fit.view[best].t[2] > 0;
    }
    if (keep) {
      placed = &older, *src_older = 1;
    } else {
      fg_cam_fit(&older.prims, &newer.prims, &params, &s_fg_fit, s_fg_verts.data());
    }
  }
  if (placed->widescreen)
    for (int v = 0; v < s_fg_fit.views; ++v) {
      float* r = s_fg_fit.view[v].rect;
      // A view spanning the whole display width also covers the side margins in widescreen: with
      // width 320 and wide_off 53, 0 to 319 becomes -53 to 372.
      if (r[0] <= 0 && r[2] >= placed->disp[2] - 1) r[0] -= (float)placed->wide_off, r[2] += (float)placed->wide_off;
    }
  s_fg_c.last_match_ms = (double)(rt_now_ns() - t0) / 1e6;
  if (s_fg_fit.ok) {
    // Trial placement at the first evenly spaced step, a third of the way for n = 2. If vertices
    // had to be clamped there, the fit is rejected before anything is armed.
    fg_cam_place(&placed->prims, &s_fg_fit, s_fg_verts.data(), s_fg_px.data(), s_fg_py.data(), nullptr, 1.0 / (n + 1));
    if (s_fg_fit.clamped > 0) {
      s_fg_fit.ok = 0;
      s_fg_fit.reject_why = "camera passes through geometry";
    }
  }
  // Forced mode goes on without a fit only when no view was found at all; a fit that found views
  // and failed still stops it.
  if (!s_fg_fit.ok && (s_fg_fit.views > 0 || !s_fg_force)) {
    ++s_fg_c.rejected;
    s_fg_c.reject_why = s_fg_fit.reject_why;
    return 0;
  }
  return 1;
}

// Handles one present from start to finish: learns the display buffers, separates flips from
// repeats, closes the finished list, runs the trip checks, then plans and arms. Each early return
// after the flip check falls back to an ordinary present, so the real picture isn't lost when
// generation is refused.
void fg_present(int kind, const uint32_t* p, uint32_t bytes) {
  const int64_t ahead = rt_frames_ahead();
  const bool stale = rth_present_stale(ahead) != 0;
  const uint64_t t0 = rt_now_ns();
  const double now = (double)t0 / 1e9;
  const int32_t* a = reinterpret_cast<const int32_t*>(p + 13);
  int32_t rect[4];
  if (kind == kRthPresentVram) {
    rect[0] = a[0], rect[1] = a[1], rect[2] = a[2], rect[3] = a[3];
  } else {
    // The wide record carries no width, so it is derived: 426 with an offset of 53 on each side
    // gives 320, which is also the fallback.
    const int w = g_wide_w - 2 * g_wide_off;
    rect[0] = a[0], rect[1] = a[1], rect[2] = w < 1 ? 320 : w, rect[3] = a[2];
  }
  // The flag is consumed here. Closed lists become invalid at once, while the open one is marked
  // partial and turns invalid when it is closed.
  if (s_fg_broken.exchange(0, std::memory_order_relaxed)) {
    for (int i = 0; i < 4; ++i)
      if (i != s_fg_cur) s_fg_l[i].valid = 0;
    s_fg_have_last = 0;
    s_fg_partial = 1;
  }
  // Display buffers.
  int same = -1;
  for (int i = 0; i < s_fg_nbuf && same < 0; ++i)
    if (s_fg_buf[i][0] == rect[0] && s_fg_buf[i][1] == rect[1]) same = i;
  // Buffers are matched by origin alone, so a changed size updates the entry instead of adding a
  // second one.
  if (same >= 0) {
    std::memcpy(s_fg_buf[same], rect, sizeof rect);
  } else {
    if (s_fg_nbuf == 4) {
      // Drops the oldest entry. The shift moves the indices, so the current buffer must be
      // forgotten too.
      std::memmove(s_fg_buf[0], s_fg_buf[1], 3 * sizeof s_fg_buf[0]);
      s_fg_nbuf = 3;
      s_fg_cur_buf = -1;
    }
    std::memcpy(s_fg_buf[s_fg_nbuf++], rect, sizeof rect);
  }
  // Flip detection.
  ++s_fg_vblanks;
  // The same origin as last time is a repeat, not a new frame. While a generation is pending the
  // ticks own the window, so nothing is shown here.
  if (s_fg_have_last && s_fg_last_dx == rect[0] && s_fg_last_dy == rect[1]) {
    ++s_fg_c.dups;
    if (!s_fg_pending) fg_ordinary_present(kind, p, stale);
    return;
  }
  // The previous real picture has to reach the window before anything of the new flip does.
  if (s_fg_pending) fg_end_pending(true);
  ++s_fg_c.flips;
  // Presents since the last flip, at most 4: the sequence A, A, B, B gives 2 at each steady flip.
  // The first flip has nothing to measure from and counts as 1.
  const int vb = s_fg_have_last ? std::min(s_fg_vblanks, 4) : 1;
  __atomic_store_n(&s_fg_c.flip_vb, vb, __ATOMIC_SEQ_CST);
  s_fg_vblanks = 0;
  s_fg_have_last = 1, s_fg_last_dx = rect[0], s_fg_last_dy = rect[1];

  int flipped = -1;
  for (int i = 0; i < s_fg_nbuf; ++i)
    if (s_fg_buf[i][0] == rect[0] && s_fg_buf[i][1] == rect[1]) flipped = i;
  // The buffer being drawn is now on show, so its frame is finished. If drawing had already moved
  // to another buffer, fg_select_buffer has closed the list before this.
  if (s_fg_cur_buf >= 0 && s_fg_cur_buf == flipped) {
    fg_rotate();
    s_fg_cur_buf = -1;
  }
  FgSceneList& newer = s_fg_l[s_fg_newer];
  FgSceneList& older = s_fg_l[s_fg_older];
  // An invalid list passes here and is refused further down with its own reason.
  const bool usable = !newer.valid || (newer.disp[0] == rect[0] && newer.disp[1] == rect[1]);
  if (usable) {
    newer.widescreen = kind == kRthPresentWide;
    newer.smooth = kind == kRthPresentWide ? a[3] : a[4];
    newer.force43 = kind == kRthPresentWide ? 0 : a[5];
  }

  // Trip checks.
  const bool shown_recently = s_fg_last_gen_ns && t0 - s_fg_last_gen_ns < 500'000'000ull;
  if (s_fg_late.exchange(0)) {
    if ((s_fg_reproject && s_fg_c.gen_cpu_ms < 3) || !shown_recently)
      ++s_fg_c.ignored_late;
    else
      fg_trip("guest late");
  }
  if (const char* h = s_fg_hold_reason.load(std::memory_order_relaxed)) s_fg_c.hold_why = h;
  RtStats st;
  rt_get_stats(&st);
  // Both sums only grow, so the difference from the last flip is the time waited for this frame.
  // More than a quarter of the frame trips: at 60 Hz with vb = 2 that is about 8.3 ms.
  const uint64_t wait_ns = st.frame_wait_ns + st.ring_full_wait_ns;
  const double waited = (double)(wait_ns - s_fg_bp_ns_seen) / 1e9;
  s_fg_bp_ns_seen = wait_ns;
  const double guest = fg_guest_hz();
  if (waited > vb * 0.25 / guest) {
    if (shown_recently)
      fg_trip("queue backed up");
    else
      ++s_fg_c.ignored_bp;
  } else if (waited > 0) {
    ++s_fg_c.ignored_bp;
  }
  if (stale && shown_recently) {
    ++s_fg_c.trip_behind;
    fg_setup_guards();
    fg_ceiling_trip(&s_fg_ceil, s_fg_c.last_n, now);
  }
  fg_breaker_for_method();

  const double interval = vb / guest, refresh = s_fg_refresh_hz.load(std::memory_order_relaxed);
  const int slots = fg_slots(interval, refresh);
  s_fg_c.last_slots = slots;
  double real_cpu = 0, real_gpu = 0;
  rthf_averages(&real_cpu, &real_gpu);
  const double real_cost = s_fg_swap_ema + vb * real_cpu;
  // Time left for generating, within 85% of the interval. With 33.3 ms, a 1 ms swap and 2 * 5 ms
  // of real work, it is 28.3 - 11 - 1 = 16.3 ms.
  s_fg_c.fit_s = 0.85 * interval - real_cost - s_fg_swap_ema;
  fg_harvest(s_fg_c.fit_s);

  if (!usable) {
    fg_noplan(-1, "newer list is another buffer");
    return fg_ordinary_present(kind, p, stale);
  }
  if (!newer.valid || !older.valid) {
    fg_noplan(-1, !newer.valid ? "newer list invalid" : "older list invalid");
    return fg_ordinary_present(kind, p, stale);
  }
  if (older.disp[2] != newer.disp[2] || older.disp[3] != newer.disp[3]) {
    ++s_fg_c.skipped_plan;
    std::snprintf(s_fg_c.noplan_why, sizeof s_fg_c.noplan_why, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d",
                  older.disp[2], older.disp[3], older.disp[0], older.disp[1], newer.disp[2], newer.disp[3],
                  newer.disp[0], newer.disp[1]);
    return fg_ordinary_present(kind, p, stale);
  }
  if (older.wide_w != newer.wide_w) {
    fg_noplan(-1, "wide width changed");
    return fg_ordinary_present(kind, p, stale);
  }
  if (older.scale < 1) {
    fg_noplan(-1, "no scale");
    return fg_ordinary_present(kind, p, stale);
  }
  if (!s_hiw) fg_surfaces_ensure(newer.widescreen);
  int n = 0;
  fg_setup_guards();
  const bool held = t0 < s_fg_hold_until.load(std::memory_order_relaxed);
  // An open breaker here means that generation is allowed.
  const bool open = fg_breaker_open(&s_fg_brk, now);
  if (s_fg_force) {
    n = std::max(1, slots - 1);
  } else if (open && !held && !stale) {
    const double est = fg_cost_estimate(&s_fg_cost, now, s_fg_c.fit_s);
    const double gen_cost = est > 0 ? s_fg_swap_ema + est : 0;
    n = fg_plan(fg_ceiling_get(&s_fg_ceil, now), interval, fg_plan_hz(interval, refresh), real_cost, gen_cost, 0.85);
  }
  if (n <= 0) {
    // The order decides which cause is counted when several apply; 3 means that the planner itself
    // found no room.
    fg_noplan(!open ? 0 : stale ? 1 : held ? 2 : 3, nullptr);
    return fg_ordinary_present(kind, p, stale);
  }
  int src_older = 0;
  if (!fg_fit_pair(older, newer, n, &src_older)) return fg_ordinary_present(kind, p, stale);

  // Arm: the real picture is drawn now but kept aside for after the generated ones.
  try {
    // The payload is copied first, and the present then draws from the copy.
    s_fg_real_p.assign(p, p + bytes / 4);
  } catch (const std::bad_alloc&) {
    return fg_ordinary_present(kind, p, stale);
  }
  rth_present_show(0);  // shown: the next stale present may be dropped again
  s_fg_capture_real = 1;
  s_fg_frame_flip = s_fg_c.flips;
  rth_present_payload(kind, s_fg_real_p.data());
  s_fg_capture_real = 0;
  if (s_fg_reproject && gl_ready()) rp_capture(newer, s_fg_newer, s_fg_c.flips);
  if (!s_fg_real_kept) {  // the present was skipped or nothing could be kept
    s_fg_c.last_n = 0;
    return;
  }
  s_fg_c.last_n = n;
  s_fg_k = 1, s_fg_n = n;
  // The pair is pinned only after the last early return, so a refused plan can't leave lists
  // reserved.
  s_fg_pa = s_fg_older, s_fg_pb = s_fg_newer, s_fg_src_older = src_older;
  // The pictures' clock starts once the real picture is kept: on a machine whose real present
  // takes longer than a frame, a clock started before it leaves no phase for any picture.
  s_fg_t0 = rt_now_ns();
  s_fg_flip_ns = (uint64_t)(interval * 1e9);
  s_fg_step_ns = (uint64_t)(fg_step_s(n, interval, refresh) * 1e9);
  // A due time within one step from now continues the rhythm of the last picture shown; one that
  // has passed or lies further off restarts at s_fg_t0.
  if (!(s_fg_due >= s_fg_t0 && s_fg_due <= s_fg_t0 + s_fg_step_ns)) s_fg_due = s_fg_t0;
  s_fg_pending = 1;
  s_fg_bp_seen = rt_backpressure_events();
  // The first step runs straight away, and the timer is set only if it asks for another.
  if (const uint64_t next = fg_tick(nullptr, rt_now_ns())) rt_tick_at(next);
}

}  // namespace

// Returns 1 for records dealt with entirely here (presents and source data) and 0 for the others,
// including those that were also copied into the list.
int fg_exec_before(int kind, uint16_t flags, const uint32_t* p, uint32_t bytes) {
  if (kind == kRthPresentVram || kind == kRthPresentWide) {
    fg_present(kind, p, bytes);
    return 1;
  }
  if (kind == kRthFgSource) {
    if (bytes >= sizeof s_fg_src) std::memcpy(s_fg_src, p, sizeof s_fg_src), s_fg_src_valid = 1;
    return 1;
  }
  switch (kind) {
    case 0: case 8: case 18: case 19: case 22: case 29: case 30: case 34: case 35: case 36: case 37:
    case 40: case 42: case 43:
      return 0;
    default: break;
  }
  if (kind == 7 && bytes >= 8)
    fg_select_buffer(fg_word_i(p, 0), fg_word_i(p, 1));
  else if ((kind >= 9 && kind <= 17) || kind == 28)
    fg_select_buffer(s_area_x1, s_area_y1);
  // Must be looked up after the buffer selection, which may have rotated to another list; the
  // record then opens the new frame.
  FgSceneList& l = s_fg_l[s_fg_cur];
  // Without a stored record there is no index to link a triangle to, so its capture is skipped.
  if (!fg_append(l, kind, flags, p, bytes)) return 0;
  if (kind == 5 && bytes >= 28) {
    // A zero first word cancels the positions instead of setting them.
    s_fg_pc_valid = p[0] != 0;
    for (int i = 0; i < 6; ++i) s_fg_pc[i] = (int32_t)p[1 + i];
  } else if (kind == 39 && bytes >= 16) {
    s_fg_dz_valid = p[0] != 0;
    for (int i = 0; i < 3; ++i) s_fg_dz[i] = std::bit_cast<float>(p[1 + i]);
  } else if ((kind >= 9 && kind <= 12) || kind == 28) {
    fg_capture_prim(kind, p, bytes, l.count - 1);
    fg_clear_pending_side();
  }
  return 0;
}

// Role 0 is the open list, 1 the newer closed one, and other values the older one. The view points
// at the live triangle table, so it holds only until that list is reset or rebuilt.
void fg_list_view(int role, FgListView* out) {
  const int i = role == 0 ? s_fg_cur : role == 1 ? s_fg_newer : s_fg_older;
  const FgSceneList& l = s_fg_l[i];
  *out = FgListView{i, l.valid, l.count, {l.disp[0], l.disp[1], l.disp[2], l.disp[3]}, &l.prims};
}

// Copies all four rows, but only as many as the return value says are in use; current is -1 when
// no buffer is being drawn.
int fg_buffers(int32_t out[4][4], int* current) {
  std::memcpy(out, s_fg_buf, sizeof s_fg_buf);
  *current = s_fg_cur_buf;
  return s_fg_nbuf;
}

int fg_generation_pending() { return s_fg_pending; }
