// Window mode: VRAM stays at 1x and the displayed columns live again at the output scale in up to
// four tiles. Draws go to the 1x target and into a deferred queue that is replayed into the tiles
// they touch (and into the current wide target) before anything reads them.
#include "render/gl/gl_tiles.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "render/gl/gl_bloom.h"
#include "render/wide/wide_state.h"

// Holds up to four render targets, each covering a range of native columns over all 512 lines at
// s_out_scale, and a queue of draw commands with their vertex data. hiw_ensure finds or builds the
// tile for a column range and hiw_enqueue records draws. hiw_drain replays them, first tile by
// tile and then into the wide targets, and empties the queue. Fills, uploads and copies write
// straight into the tiles, so they drain first to keep drawing order. Tiles, queue and counters
// are globals here, and hiw_free_all releases the tiles and both queue arrays.
HiwTile s_hiw_t[4];
int s_hiw_n = 0, s_hiw_grows = 0, s_hiw_refused_logged = 0, s_hiw_last_x0 = 0, s_hiw_last_x1 = 0;
HiwCmd* s_hq = nullptr;
int s_hq_n = 0, s_hq_cap = 0;
// Vertex data of all queued commands back to back; s_hq_vn and s_hq_vcap count floats, not
// vertices or bytes.
float* s_hq_v = nullptr;
uint64_t s_hq_vn = 0, s_hq_vcap = 0, s_hq_cmds = 0, s_hq_flushes = 0;
// Depth mode that hiw_enqueue stamps on each new command.
int s_hq_depth_cur = 0;

static int s_hiw_alloc_logged = 0;
static constexpr uint64_t kMiB = 1048576;

// Frees the GL objects only while a context exists but zeroes the record either way, so a second
// call on the same record does nothing.
static void delete_tile(HiwTile& t) {
  GLuint fbo = t.framebuffer, rb = t.renderbuffer, tex = t.texture;
  if (s_ctx) {
    if (fbo) p_glDeleteFramebuffers(1, &fbo);
    if (rb) p_glDeleteRenderbuffers(1, &rb);
    if (tex) glDeleteTextures(1, &tex);
  }
  t = {};
}

static int tile_w(const HiwTile& t) { return (t.x1 - t.x0) * s_out_scale; }

// Builds a tile for [x0, x1) and drops those whose index bit is set in replace. The replaced tiles
// live until their pixels are copied over, so a failure returns null with the old set intact.
// Success compacts s_hiw_t, so tile pointers and indices taken earlier no longer hold.
HiwTile* hiw_alloc_tile(int x0, int x1, uint32_t replace) {
  const int S = s_out_scale;
  int kept = 0, kept_cols = 0;
  for (int i = 0; i < s_hiw_n; ++i)
    if (!((replace >> i) & 1)) ++kept, kept_cols += s_hiw_t[i].x1 - s_hiw_t[i].x0;
  if (kept > 3) return nullptr;
  const int w = (x1 - x0) * S, h = 512 * S;
  if (s_gl_max_dim > 0 && std::max(w, h) > s_gl_max_dim) return nullptr;
  // A column costs 512 lines of 8 bytes (4 colour, 4 depth and stencil) times S squared. 64
  // columns at S = 4 need 4096 * 16 * 64 bytes, or 4 MiB. Tiles about to be replaced are not
  // counted, and a budget of 0 means no limit.
  if (s_vram_budget && s_vram_budget < 4096ull * S * S * (uint64_t)(x1 - x0 + kept_cols)) return nullptr;
  // Both blit sources must be current. A command left queued is already in the 1x pixels and would
  // be applied a second time if replayed into the new tile.
  if (s_fb_n || s_tb_n) flush_batches(kSiteRead);
  hiw_drain();
  // Old errors are cleared so that the glGetError check below reports on this allocation alone.
  gl_drain_errors();
  HiwTile t{x0, x1, 0, 0, 0};
  GLuint tex = new_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE), rb = 0, fbo = 0;
  p_glGenRenderbuffers(1, &rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, rb);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  t.texture = tex, t.renderbuffer = rb;
  if (glGetError() != GL_NO_ERROR || !make_fbo(&fbo, tex, rb)) {
    delete_tile(t);
    if (!s_hiw_alloc_logged) {
      printf("tessivane: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n", w, h);
      s_hiw_alloc_logged = 1;
    }
    return nullptr;
  }
  t.framebuffer = fbo;
  // The 1x columns scaled up, then the detail of overlapping tiles at tile resolution.
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  glClearDepth(1.0);
  glStencilMask(255);
  glClearStencil(0);
  glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  p_glBlitFramebuffer(x0, 0, x1, 512, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  for (int i = 0; i < s_hiw_n; ++i) {
    const HiwTile& o = s_hiw_t[i];
    // Every old tile is copied, kept or replaced. For a new tile [0,256) over an old [64,192) at S
    // = 4, source pixels 0 to 512 land at 256 to 768.
    const int a = std::max(x0, o.x0), b = std::min(x1, o.x1);
    if (a >= b) continue;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, o.framebuffer);
    p_glBlitFramebuffer((a - o.x0) * S, 0, (b - o.x0) * S, h, (a - x0) * S, 0, (b - x0) * S, h, GL_COLOR_BUFFER_BIT,
                        GL_NEAREST);
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  int n = 0;
  // n never passes i, so survivors move down without overwriting a tile still to be visited.
  for (int i = 0; i < s_hiw_n; ++i) {
    if ((replace >> i) & 1) delete_tile(s_hiw_t[i]);
    else s_hiw_t[n++] = s_hiw_t[i];
  }
  s_hiw_t[n++] = t;
  s_hiw_n = n;
  ++s_hiw_grows;
  // The blits carried colour only and the stencil was cleared to 0, so it has to be rebuilt before
  // mask-checked draws use this tile.
  rebuild_target_stencil_tiled(fbo, w, h, 0, 0, w, h);
  printf("tessivane: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0, x1, S, w, h,
         (unsigned long long)((uint64_t)(x1 - x0) * S * S * 4096 / kMiB), s_hiw_n, s_hiw_n == 1 ? "" : "s");
  return &s_hiw_t[n - 1];
}

// Returns a tile that covers all of [x0, x1) after clamping to 0..1024, or null when the mode is
// off, the range is empty or nothing fits. The pointer is good until the next tile allocation.
HiwTile* hiw_ensure(int x0, int x1) {
  x0 = std::max(x0, 0), x1 = std::min(x1, 1024);
  if (x0 >= x1 || !s_hiw || !gl_ready()) return nullptr;
  // Drained even when a tile already covers the range, so the tile returned holds every draw
  // queued so far.
  hiw_drain();
  // Ends are widened to multiples of 64, so small shifts of the window do not force a new tile:
  // [100,420) becomes [64,448). The cover test below still uses the unrounded range.
  const int d = x0 & ~63, e = (x1 + 63) & ~63;
  if (!s_hiw_n) return hiw_alloc_tile(d, e, 0);
  for (int i = 0; i < s_hiw_n; ++i)
    if (s_hiw_t[i].x0 <= x0 && x1 <= s_hiw_t[i].x1) return &s_hiw_t[i];
  HiwTile* got = nullptr;
  // A lone tile grows to the union, even across a gap; columns it did not have are filled from 1x.
  if (s_hiw_n == 1) {
    got = hiw_alloc_tile(std::min(d, s_hiw_t[0].x0), std::max(e, s_hiw_t[0].x1), 1);
  } else {
    // u is the union of the request with every tile, o with just those it overlaps. With tiles
    // [0,320) and [640,960) and a request of [256,576), u is [0,960) and o is [0,576). At scale 6
    // and a GPU limit of 4096, u needs 5760 pixels and is refused, while o needs 3456 and passes
    // the size check.
    int u0 = d, u1 = e, o0 = d, o1 = e;
    uint32_t overlapping = 0;
    for (int i = 0; i < s_hiw_n; ++i) {
      const HiwTile& t = s_hiw_t[i];
      u0 = std::min(u0, t.x0), u1 = std::max(u1, t.x1);
      if (t.x0 < e && d < t.x1) overlapping |= 1u << i, o0 = std::min(o0, t.x0), o1 = std::max(o1, t.x1);
    }
    const uint32_t all = (1u << s_hiw_n) - 1;
    got = hiw_alloc_tile(u0, u1, all);
    // Skipped when all tiles overlap, since that would repeat the request just refused.
    if (!got && overlapping && overlapping != all) got = hiw_alloc_tile(o0, o1, overlapping);
  }
  // Last resort: a separate tile beside the others. It may overlap them, which is why replay,
  // fills and copies visit every tile instead of stopping at the first match.
  if (!got && s_hiw_n) got = hiw_alloc_tile(d, e, 0);
  if (!got && !s_hiw_refused_logged) {
    printf("tessivane: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, %llu MiB "
           "budget); that display presents at 1x\n",
           d, e, s_out_scale, s_hiw_n, s_hiw_n == 1 ? "" : "s", s_gl_max_dim,
           (unsigned long long)(s_vram_budget / kMiB));
    s_hiw_refused_logged = 1;
  }
  return got;
}

// ---- The queue ---------------------------------------------------------------------------------

HiwCmd* hiw_enqueue(int kind, const float* words, int count, int per_vertex) {
  // The words are copied, so the caller's buffer is free on return. Null means out of memory with
  // the queued commands unchanged. The returned pointer lasts only until the next enqueue, whose
  // realloc may move the array.
  const uint64_t need = (uint64_t)count * per_vertex;
  if (s_hq_n == s_hq_cap) {
    const int cap = s_hq_cap ? s_hq_cap * 2 : 256;
    HiwCmd* grown = (HiwCmd*)realloc(s_hq, (size_t)cap * sizeof(HiwCmd));
    if (!grown) return nullptr;
    s_hq = grown, s_hq_cap = cap;
  }
  // Doubles until the data fits: an empty store asked for 100000 floats gets 131072. The old block
  // stays in use if realloc fails.
  if (s_hq_vn + need > s_hq_vcap) {
    uint64_t cap = s_hq_vcap ? s_hq_vcap : 65536;
    while (cap < s_hq_vn + need) cap *= 2;
    float* grown = (float*)realloc(s_hq_v, (size_t)cap * sizeof(float));
    if (!grown) return nullptr;
    s_hq_v = grown, s_hq_vcap = cap;
  }
  memcpy(s_hq_v + s_hq_vn, words, (size_t)need * sizeof(float));
  HiwCmd& c = s_hq[s_hq_n++];
  // Zero is meaningful in replay: wide_fbo 0 keeps a command out of the wide pass and hd_tex 0
  // selects s_up_tex.
  c = {};
  c.kind = (uint8_t)kind;
  c.mask_check = (uint8_t)s_mask_check;
  // Mask check, drawing area and depth mode are captured now because the globals may have changed
  // by the time of replay.
  c.area_x1 = s_area_x1, c.area_y1 = s_area_y1, c.area_x2 = s_area_x2, c.area_y2 = s_area_y2;
  // An index rather than a pointer, as s_hq_v can move when it grows.
  c.first = s_hq_vn;
  c.count = count;
  c.xscale = 1.0f;
  c.depth = (uint8_t)s_hq_depth_cur;
  s_hq_vn += need;
  ++s_hq_cmds;
  return &c;
}

// The area's right and bottom edges are inclusive, so an area ending at column 63 misses a tile
// that starts at 64. An inverted area draws nothing.
int hiw_area_overlaps_tile() {
  if (s_area_x1 > s_area_x2 || s_area_y1 > s_area_y2) return 0;
  for (int i = 0; i < s_hiw_n; ++i)
    if (s_area_x1 < s_hiw_t[i].x1 && s_area_x2 + 1 > s_hiw_t[i].x0) return 1;
  return 0;
}

// Queues untextured triangles of 6 floats per vertex. Returns 1 only if the command was recorded
// for the wide target; a command for tiles alone returns 0, just as when nothing was queued. A
// wide of 2 means the wide target only, so tiles skip it.
int hiw_enqueue_geo(const float* words, int count, int blend, int mask_set, int wide, int stretch, int variant) {
  HiwCmd* c = nullptr;
  bool tried = false;
  if (wide && g_wide_cur && s_ws_ablate == 0) {
    tried = true;
    if ((c = hiw_enqueue(2, words, count, 6))) {
      // A negative blend means opaque; it is kept as bit 0x80 because the field is unsigned, and
      // replay tests that bit.
      c->blend = (uint8_t)(blend < 0 ? 0x80 : blend), c->mask_set = (uint8_t)mask_set;
      c->variant = (uint8_t)variant;
      c->wide_only = (uint8_t)(wide == 2);
      hiw_wide_set(c, stretch);
      return 1;
    }
  } else if (wide != 2 && hiw_area_overlaps_tile()) {
    tried = true;
    if ((c = hiw_enqueue(2, words, count, 6))) {
      c->blend = (uint8_t)(blend < 0 ? 0x80 : blend), c->mask_set = (uint8_t)mask_set;
      return 0;
    }
  }
  // Reached when a wanted command could not be stored. Draining puts the earlier commands on their
  // targets now, ahead of whatever follows, and empties the queue for reuse.
  if (tried && s_hq_n) hiw_drain();
  return 0;
}

// ---- Replay ------------------------------------------------------------------------------------

static void both_programs(float shift, float xoff, float xhalf) {
  // Uniforms belong to a program and a queue can mix both kinds, so both are set once per target
  // and replay can switch between them freely.
  for (const auto& [prog, u] : {std::pair{s_geo_prog, &s_geo_u}, std::pair{s_tex_prog, &s_tex_u}}) {
    p_glUseProgram(prog);
    p_glUniform1f(u->shift, shift);
    p_glUniform1f(u->xoff, xoff);
    p_glUniform1f(u->xhalf, xhalf);
  }
}

// Draws one command into the bound target; prev_kind skips program and array binds.
static void replay(const HiwCmd& c, int* prev_kind) {
  const float* v = s_hq_v + c.first;
  if (c.kind == 1) {
    if (*prev_kind != 1) {
      p_glUseProgram(s_tex_prog);
      p_glBindVertexArray(s_tex_vao);
      p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    }
    p_glActiveTexture(GL_TEXTURE2);
    // Unit 0 is bound last and so stays the active unit.
    glBindTexture(GL_TEXTURE_2D, c.hd_tex ? (GLuint)c.hd_tex : s_up_tex);
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, (GLuint)c.palette_tex);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, (GLuint)c.vram_tex);
    // The uniform location is cached and looked up again when s_tex_prog changes.
    static GLint maskset = -1;
    static GLuint owner = 0;
    if (owner != s_tex_prog) owner = s_tex_prog, maskset = p_glGetUniformLocation(s_tex_prog, "u_maskset");
    p_glUniform1i(maskset, c.mask_set);
    // 108 bytes are 27 floats per vertex, which must match the per_vertex passed to hiw_enqueue
    // for kind 1.
    p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)c.count * 108, v, GL_STREAM_DRAW);
    depth_apply_ex(c.depth, 1);
    tex_draw_passes_ex(c.count, (c.blend & 0x80) ? -1 : c.blend, c.mask_set, c.mask_check, 0, 0);
    depth_restore_ex(c.depth, 1, c.count);
  } else {
    if (*prev_kind != 2) {
      p_glUseProgram(s_geo_prog);
      p_glBindVertexArray(s_geo_vao);
      p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    }
    if (c.blend & 0x80) gl_cap(GL_BLEND, 0);
    else apply_psx_blend(c.blend);
    mask_stencil_ex(c.mask_set, c.mask_check);
    p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)c.count * 24, v, GL_STREAM_DRAW);
    depth_apply_ex(c.depth, 0);
    // Depth mode 2 draws no triangles: it resets depth to 1.0 inside the current scissor box. The
    // depth mask must be on, as glClear obeys it.
    if (c.depth == 2) {
      glClearDepth(1.0);
      glDepthMask(GL_TRUE);
      glClear(GL_DEPTH_BUFFER_BIT);
    } else {
      glDrawArrays(GL_TRIANGLES, 0, c.count);
      const int semi = (c.blend & 0x80) ? -1 : c.blend;
      geo_bloom_passes(GL_TRIANGLES, c.count, semi, c.mask_set, c.mask_check, geo_words_b3d(v, c.count), 0);
    }
    depth_restore_ex(c.depth, 0, c.count);
  }
  *prev_kind = c.kind;
}

// Each tile is bound at most once and takes its commands in queue order, which blending and mask
// checks depend on. Needs no check for an empty queue, as hiw_drain makes it.
void hiw_flush_queue() {
  ++s_hq_flushes;
  const int S = s_out_scale;
  for (int t = 0; t < s_hiw_n; ++t) {
    const HiwTile& tile = s_hiw_t[t];
    int prev = 0;
    bool bound = false;
    for (int i = 0; i < s_hq_n; ++i) {
      const HiwCmd& c = s_hq[i];
      if (c.wide_only) continue;
      const int c0 = std::max(c.area_x1, tile.x0), c1 = std::min(c.area_x2 + 1, tile.x1);
      const int l0 = std::max(c.area_y1, 0), l1 = std::min(c.area_y2 + 1, 512);
      if (c0 >= c1 || l0 >= l1) continue;
      // Binding waits for the first command that touches the tile, so untouched tiles cost no GL
      // calls.
      if (!bound) {
        p_glBindFramebuffer(GL_FRAMEBUFFER, tile.framebuffer);
        glViewport(0, 0, tile_w(tile), 512 * S);
        glEnable(GL_SCISSOR_TEST);
        // For a tile [256,512) xoff is -256 and xhalf is 128: column 384 shifts to 128, half the
        // tile's width.
        both_programs(s_shift_hi, (float)-tile.x0, (float)(tile.x1 - tile.x0) / 2.0f);
        p_glActiveTexture(GL_TEXTURE0);
        bound = true;
      }
      // An area of columns 200 to 299 on a tile starting at 256, at S = 4, gives x 0 and width
      // (300 - 256) * 4 = 176.
      glScissor((c0 - tile.x0) * S, l0 * S, (c1 - c0) * S, (l1 - l0) * S);
      replay(c, &prev);
    }
  }
  hiw_flush_tail();
}

// Second half of a drain: replays commands that carry a wide target, restores the 1x uniforms and
// empties the queue. It has to run even when no command is wide, because the reset happens here.
void hiw_flush_tail() {
  const int S = s_out_scale;
  int prev = 0, last_fbo = 0;
  bool any = false;
  for (int i = 0; i < s_hq_n; ++i) {
    const HiwCmd& c = s_hq[i];
    if (!c.wide_fbo) continue;
    if (c.wide_fbo != last_fbo) {
      p_glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)c.wide_fbo);
      glViewport(0, 0, S * g_wide_w, 512 * S);
      glEnable(GL_SCISSOR_TEST);
      both_programs(s_shift_hi, 0.0f, (float)g_wide_w / 2.0f);
      if (!any) gl_perf_mirror_begin();
      // A prev of 0 makes replay bind its program and arrays afresh for the new target.
      last_fbo = c.wide_fbo, prev = 0, any = true;
    }
    glScissor(c.sc_x * S, c.sc_y * S, c.sc_w * S, c.sc_h * S);
    // As the batch was drawn into VRAM: the general program pays for every filter per fragment.
    // Only where no batch's variant stands in already (a drain from inside a flush).
    const bool entered = c.kind == 1 ? c.variant && tex_nearest_enter(c.variant == 1)
                                     : (c.variant & 1) && geo_variant_enter((c.variant & 2) != 0, (c.variant & 4) != 0);
    // Picked after the variant is entered, so the uniforms go to the program that will draw. The
    // program is bound explicitly because replay skips that for two commands of the same kind in a
    // row.
    const GlGeoUniforms& u = c.kind == 1 ? s_tex_u : s_geo_u;
    p_glUseProgram(c.kind == 1 ? s_tex_prog : s_geo_prog);
    p_glUniform1f(u.xoff, (float)c.wide_xoff);
    p_glUniform1f(u.xscale, c.xscale);
    p_glUniform1f(u.xcenter, c.xcenter);
    replay(c, &prev);
    if (entered && c.kind == 1) tex_nearest_leave();
    else if (entered) geo_variant_leave();
  }
  if (any) {
    // The tile pass never sets xscale or xcenter, so a stretch left in either program would
    // distort later draws.
    for (const auto& [prog, u] : {std::pair{s_geo_prog, &s_geo_u}, std::pair{s_tex_prog, &s_tex_u}}) {
      p_glUseProgram(prog);
      p_glUniform1f(u->xscale, 1.0f);
      p_glUniform1f(u->xcenter, 0.0f);
    }
    gl_perf_mirror_end();
  }
  if (s_hq_n) {
    // Back to 1x: no offset, and half of the 1024 columns.
    both_programs(s_shift_hr, 0.0f, 512.0f);
    hr_end();
  }
  // Only the counts go to 0; both arrays keep their capacity for the next frame's commands.
  s_hq_n = 0;
  s_hq_vn = 0;
}

// Cheap on an empty queue, so callers can use it freely. Without tiles only the wide targets are
// replayed.
void hiw_drain() {
  if (!s_hq_n) return;
  if (s_hiw && s_hiw_n) {
    hiw_flush_queue();
  } else {
    ++s_hq_flushes;
    hiw_flush_tail();
  }
}

// ---- Direct tile updates -----------------------------------------------------------------------

void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b) {
  // Draws queued before the fill must land under it, not over it.
  hiw_drain();
  const int S = s_out_scale;
  for (int i = 0; i < s_hiw_n; ++i) {
    const HiwTile& t = s_hiw_t[i];
    const int a = std::max(x, t.x0), e = std::min(x + w, t.x1);
    if (a >= e) continue;
    p_glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    glViewport(0, 0, tile_w(t), 512 * S);
    glEnable(GL_SCISSOR_TEST);
    glScissor((a - t.x0) * S, y * S, (e - a) * S, h * S);
    // Alpha and stencil are both cleared to 0, so colour and mask state stay in step.
    glClearColor(r, g, b, 0.0f);
    glStencilMask(255);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }
  if (s_hiw_n) {
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
}

// Stencil state holds for a whole draw, so the quad is drawn twice: pass 1 with the caller's set
// flag, pass 2 with it forced to 1. The shader tells the passes apart by stp_pass.
void blit_mask_passes(GLint stp_pass, int set, int check) {
  p_glUniform1i(stp_pass, 1);
  mask_stencil_ex(set, check);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  p_glUniform1i(stp_pass, 2);
  mask_stencil_ex(1, check);
  glDrawArrays(GL_TRIANGLES, 0, 6);
}

// Sets up all that the quads of one source share; vertices, stp_pass and the stencil state follow
// per quad.
void blit_begin(GLuint prog, const GlBlitUniforms& u, GLuint src, int div, int off_x, int off_y, int mask_set) {
  gl_cap(GL_BLEND, 0);
  p_glUseProgram(prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, src);
  p_glUniform1i(u.src, 0);
  p_glUniform1i(u.maskset, mask_set);
  p_glUniform1i(u.src_div, div);
  p_glUniform2i(u.src_off, off_x, off_y);
  p_glBindVertexArray(s_blit_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
}

// The source texel is the tile pixel divided by div, plus the offset. For a 1x source at S = 4 and
// a tile starting at 256, pixel 40 reads column 40 / 4 + 256 = 266. The scissor test is enabled
// here but its box is left to tile_blit_quad.
void hiw_blit_begin(const HiwTile& t, GLuint src, int div, int off_x, int off_y, int mask_set) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
  glViewport(0, 0, tile_w(t), 512 * s_out_scale);
  glEnable(GL_SCISSOR_TEST);
  blit_begin(s_blit_hi_prog, s_blit_hi_u, src, div, off_x, off_y, mask_set);
  p_glUniform1f(s_blit_hi_u.shift, s_shift_hi);
  p_glUniform1f(s_blit_hi_u.xoff, (float)-t.x0);
  p_glUniform1f(s_blit_hi_u.xhalf, (float)(t.x1 - t.x0) / 2.0f);
}

// A quad over native columns [x0, x1) and lines [y0, y1) of the tile begun, scissored to it, in the
// two mask passes.
static void tile_blit_quad(const HiwTile& t, int x0, int y0, int x1, int y1, int set, int check) {
  const int S = s_out_scale;
  glScissor((x0 - t.x0) * S, y0 * S, (x1 - x0) * S, (y1 - y0) * S);
  const float a = (float)x0, b = (float)y0, c = (float)x1, d = (float)y1;
  const float v[12] = {a, b, c, b, a, d, c, b, a, d, c, d};
  p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
  blit_mask_passes(s_blit_hi_u.stp_pass, set, check);
}

// Brings freshly written 1x pixels into the tiles, after a drain so that older draws cannot cover
// them. Rect ends are inclusive, hence the + 1 on x1 and y1.
void hiw_upload_rects(const GlDirtyRect* rects, int n) {
  if (!s_hiw_n) return;
  hiw_drain();
  for (int i = 0; i < s_hiw_n; ++i) {
    const HiwTile& t = s_hiw_t[i];
    bool begun = false;
    for (int k = 0; k < n; ++k) {
      const GlDirtyRect& r = rects[k];
      const int a = std::max(r.x0, t.x0), e = std::min(r.x1 + 1, t.x1);
      if (a >= e) continue;
      if (!begun) hiw_blit_begin(t, s_up_tex, s_out_scale, t.x0, 0, 0), begun = true;
      tile_blit_quad(t, a, r.y0, e, r.y1 + 1, 0, 0);
    }
    if (begun) hr_end();
  }
}

static GLuint s_hiw_scratch_tex = 0, s_hiw_scratch_fbo = 0;
static int s_hiw_scratch_w = 0, s_hiw_scratch_h = 0, s_hiw_scratch_logged = 0;

// The window scratch at least w x h; 0 when it cannot be had.
static int hiw_scratch(int w, int h) {
  if (!s_hiw_scratch_tex) {
    s_hiw_scratch_tex = new_texture(GL_RGBA8, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE);
    s_hiw_scratch_w = s_hiw_scratch_h = 64;
    if (!make_fbo(&s_hiw_scratch_fbo, s_hiw_scratch_tex, 0)) return 0;
  }
  return s_hiw_scratch_fbo && stage_tex_grow(s_hiw_scratch_tex, &s_hiw_scratch_w, &s_hiw_scratch_h, w, h,
                                             "high-resolution copy scratch", &s_hiw_scratch_logged);
}

// One copy whose source and destination do not wrap; its source is in the 1x copy scratch at
// (scr_x, scr_y). Columns whose source lies in a tile are copied from the tile at its resolution.
static void hiw_copy_cell(int sx, int sy, int dx, int dy, int w, int h, int scr_x, int scr_y) {
  const int S = s_out_scale;
  // lo and hi bound the destination columns that lie in tiles; nothing outside them needs work.
  int lo = 1024, hi = 0;
  for (int i = 0; i < s_hiw_n; ++i) {
    const int a = std::max(s_hiw_t[i].x0, dx), b = std::min(s_hiw_t[i].x1, dx + w);
    if (a < b) lo = std::min(lo, a), hi = std::max(hi, b);
  }
  if (lo >= hi) return;
  // A chunk is as many columns as fit a scratch texture at S: a limit of 4096 at S = 8 gives 512,
  // so 640 columns take two chunks. A source column is its destination column plus d.
  const int d = sx - dx, step = s_gl_max_dim > 0 ? std::max(1, s_gl_max_dim / S) : hi - lo;
  const int nchunks = (hi - lo + step - 1) / step;
  uint8_t hi_src[1024];
  for (int k = 0; k < nchunks; ++k) {
    // As in memmove, a copy to the right runs from the last chunk back. Copying 640 columns from 0
    // to 100 in chunks of 512, the first chunk would overwrite columns 512 to 611, which the
    // second still has to read.
    const int j = d < 0 ? nchunks - 1 - k : k;
    const int O = lo + j * step, Q = std::min(O + step, hi);
    // One flag per destination column: 1 when its source was staged from a tile, 0 when it comes
    // from the 1x scratch.
    std::fill(hi_src + O, hi_src + Q, 0);
    bool staged = false, usable = true;
    for (int i = 0; i < s_hiw_n && usable; ++i) {
      const HiwTile& t = s_hiw_t[i];
      const int a = std::max(O + d, t.x0), b = std::min(Q + d, t.x1);
      if (a >= b) continue;
      // The scratch is requested only once a tile holds part of the source. If it cannot be had,
      // the whole chunk falls back to 1x.
      if (!staged && !(usable = hiw_scratch((Q - O) * S, h * S) != 0)) break;
      staged = true;
      glDisable(GL_SCISSOR_TEST);
      // Staged first because source and destination may be the same tile, and a texture cannot be
      // sampled while it is being drawn to.
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer);
      p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hiw_scratch_fbo);
      p_glBlitFramebuffer((a - t.x0) * S, sy * S, (b - t.x0) * S, (sy + h) * S, (a - d - O) * S, 0, (b - d - O) * S,
                          h * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      std::fill(hi_src + a - d, hi_src + b - d, 1);
    }
    if (!usable) std::fill(hi_src + O, hi_src + Q, 0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (int i = 0; i < s_hiw_n; ++i) {
      const HiwTile& t = s_hiw_t[i];
      const int a = std::max(t.x0, O), b = std::min(t.x1, Q);
      if (a >= b) continue;
      // One round per source, so each is set up at most once per tile. With flags 0 0 1 1 0, the
      // first round draws columns 0 to 1 and 4, the second 2 to 3.
      for (int from = 0; from <= 1; ++from) {
        bool begun = false;
        for (int r = a; r < b;) {
          int e = r;
          while (e < b && hi_src[e] == hi_src[r]) ++e;
          if (hi_src[r] == from) {
            if (!begun) {
              // The staged chunk starts at column O and is at output scale, so div is 1 and the
              // offsets are in output pixels. The 1x source below uses div S and native offsets.
              if (from) hiw_blit_begin(t, s_hiw_scratch_tex, 1, S * (t.x0 - O), -S * dy, s_mask_set);
              else hiw_blit_begin(t, s_scratch_tex, S, t.x0 - dx + scr_x, scr_y - dy, s_mask_set);
              begun = true;
            }
            tile_blit_quad(t, r, dy, e, dy + h, s_mask_set, s_mask_check);
          }
          r = e;
        }
      }
      hr_end();
    }
  }
}

void hiw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (!s_hiw_n) return;
  hiw_drain();
  if (!s_hiw_n) return;
  // Cut where the source or the destination wraps, so each cell is contiguous at both ends.
  int xs[4] = {0, std::min(w, 1024 - sx), std::min(w, 1024 - dx), w}, ys[4] = {0, std::min(h, 512 - sy),
                                                                              std::min(h, 512 - dy), h};
  // A 300 column copy from 900 to 1000 has cuts 0, 124, 24, 300, sorted to 0, 24, 124, 300 for
  // three cells. Without a wrap the cuts coincide and the empty cells are skipped.
  std::sort(xs, xs + 4), std::sort(ys, ys + 4);
  for (int yi = 0; yi < 3; ++yi)
    for (int xi = 0; xi < 3; ++xi) {
      const int a = xs[xi], b = xs[xi + 1], c = ys[yi], e = ys[yi + 1];
      if (a < b && c < e)
        hiw_copy_cell((sx + a) & 1023, (sy + c) & 511, (dx + a) & 1023, (dy + c) & 511, b - a, e - c, a, c);
    }
}

// Fits the largest num:den rectangle into W x H and returns it only if its area is below w x h;
// bad input leaves w x h. At 4:3, 1920x1200 gives 1600x1200 and 1000x1000 gives 1000x750.
void hiw_capture_fit(int w, int h, int four_three, int W, int H, int num, int den, int* out_w, int* out_h) {
  *out_w = w, *out_h = h;
  if (W <= 0 || H <= 0) return;
  if (four_three) num = 4, den = 3;
  if (num <= 0 || den <= 0) return;
  if ((int64_t)H * num < (int64_t)W * den) W = (int)((int64_t)H * num / den);
  else H = (int)((int64_t)W * den / num);
  if (W <= 0 || H <= 0) return;
  if ((int64_t)W * H < (int64_t)w * h) *out_w = W, *out_h = H;
}

// Outside window mode W and H stay 0, so the size asked for comes back unchanged.
void hiw_capture_size(int w, int h, int four_three, int* out_w, int* out_h) {
  int W = 0, H = 0;
  if (s_hiw && s_win) SDL_GetWindowSizeInPixels(s_win, &W, &H);
  hiw_capture_fit(w, h, four_three, W, H, s_aspect_num, s_aspect_den, out_w, out_h);
}

// Queued commands are dropped without being replayed.
void hiw_free_all() {
  for (int i = 0; i < s_hiw_n; ++i) delete_tile(s_hiw_t[i]);
  // Wrapped in a tile record to get the same context check. delete_tile zeroes just this local
  // copy, so the globals are reset below.
  HiwTile scratch{0, 0, s_hiw_scratch_tex, s_hiw_scratch_fbo, 0};
  delete_tile(scratch);
  s_hiw_scratch_tex = s_hiw_scratch_fbo = 0;
  s_hiw_scratch_w = s_hiw_scratch_h = s_hiw_scratch_logged = 0;
  s_hiw_n = 0;
  s_hiw_last_x0 = s_hiw_last_x1 = 0;
  free(s_hq);
  free(s_hq_v);
  s_hq = nullptr, s_hq_v = nullptr;
  // Capacities must go to 0 along with the pointers, or the next hiw_enqueue would skip realloc
  // and write through null.
  s_hq_n = s_hq_cap = 0;
  s_hq_vn = s_hq_vcap = 0;
}
