// The OpenGL back-end table and its draw state. Every state setter also forwards to the software
// rasterizer, which keeps the CPU copy of VRAM; setters of state that a batch does not carry empty
// the open batch first. The four renderer settings reach the primitive programs as uniforms.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "gpu/gpu_sw_renderer.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_settings.h"
#include "render/gl/gl_wide.h"
#include "render/wide/wide_state.h"

int s_semi_en = 0, s_semi_mode = 0, s_mask_set = 0, s_mask_check = 0, s_tw_mask_x = 0, s_tw_mask_y = 0,
    s_tw_off_x = 0, s_tw_off_y = 0;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0, s_area_x1 = 0, s_area_y1 = 0, s_area_x2 = 1023,
    s_area_y2 = 511, s_off_x = 0, s_off_y = 0;
int s_pc_valid = 0, s_pq_valid = 0, s_pz_valid = 0, s_dither_bit = 0, s_skip_field = -1, s_tex_filter = 0;
// The pc arrays keep the last valid triangle's corners after their flag drops to 0, so read them
// only while the flag is set.
float s_pc_x[3], s_pc_y[3], s_pq[3], s_pz[3];
int s_tex_lod = 0, s_tex_aniso = 1, s_accurate_blend = 1, s_dither_mode = 1;
uint32_t s_ws_ablate = 0;

// ---- Flush sites -------------------------------------------------------------------------------

namespace {
struct SiteCount {
  uint32_t id;
  uint64_t count;
};
// Two hash tables of 128 slots each, the upper one for flat batches. An id of 0 marks a free slot,
// so site ids must be nonzero.
SiteCount s_batch_sites[256];
}  // namespace

// Probes linearly from the low seven bits of the id: sites 2 and 130 both start at slot 2, and the
// later one moves on to slot 3. Entries are not removed, so the first free slot proves that a site
// is new. Once 128 different sites fill a half, further new ones go uncounted.
void record_flush_site(uint32_t site, int flat) {
  SiteCount* half = s_batch_sites + (flat ? 128 : 0);
  for (uint32_t i = 0, slot = site & 127; i < 128; ++i, slot = (slot + 1) & 127) {
    if (half[slot].id == site) {
      ++half[slot].count;
      return;
    }
    if (half[slot].id == 0) {
      half[slot] = {site, 1};
      return;
    }
  }
}

// Writes id and count pairs in slot order, not sorted by count, and returns how many it wrote.
// Both arrays need room for capacity entries.
int gl_renderer_batch_sites(int flat, uint32_t* ids, uint64_t* counts, int capacity) {
  gl_rth_guard("diag");
  int n = 0;
  const SiteCount* half = s_batch_sites + (flat ? 128 : 0);
  for (int i = 0; i < 128 && n < capacity; ++i)
    if (half[i].id) {
      ids[n] = half[i].id;
      counts[n++] = half[i].count;
    }
  return n;
}

// ---- Uniform appliers --------------------------------------------------------------------------

// Sets one integer uniform in each existing primitive program, keeping the current program.
static void apply_int(GLint GlGeoUniforms::*loc, const char* name, int value) {
  // Without a context the value stays in its static variable, from which geo_apply_uniforms can
  // send it later.
  if (!s_ctx) return;
  GLint current = 0;
  // glUniform1i acts on the program in use, so each program must be bound in turn and the caller's
  // binding put back at the end.
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  for (const auto& [prog, u] : {std::pair{s_tex_prog, &s_tex_u}, std::pair{s_geo_prog, &s_geo_u}}) {
    if (!prog) continue;
    // The location is looked up on first use and cached in the program's own record. A name the
    // program lacks stays at -1, which glUniform1i ignores.
    if (u->*loc < 0) u->*loc = p_glGetUniformLocation(prog, name);
    p_glUseProgram(prog);
    p_glUniform1i(u->*loc, value);
  }
  p_glUseProgram((GLuint)current);
}

// Only the texture program receives the anisotropy, so this does not go through apply_int, which
// visits both programs.
static void lod_apply_uniforms() {
  if (!s_ctx || !s_tex_prog) return;
  static GLint s_uAniso = -1;
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  if (s_uAniso < 0) s_uAniso = p_glGetUniformLocation(s_tex_prog, "u_aniso");
  p_glUseProgram(s_tex_prog);
  p_glUniform1i(s_uAniso, s_tex_aniso);
  p_glUseProgram((GLuint)current);
}

static void skip_field_apply_uniforms() { apply_int(&GlGeoUniforms::skip_field, "u_skip_field", s_skip_field); }

// Brings the programs into line with the static settings, which the setters may have changed while
// there was no context or no program to receive them.
void geo_apply_uniforms() {
  lod_apply_uniforms();
  apply_int(&GlGeoUniforms::accurate, "u_accurate", s_accurate_blend);
  apply_int(&GlGeoUniforms::dither, "u_dither", s_dither_mode);
  skip_field_apply_uniforms();
}

// ---- State slots -------------------------------------------------------------------------------

static void glb_init(uint16_t* vram) {
  // Keeps the pointer rather than a copy, so the caller's VRAM array must outlive the back end's
  // use of it.
  s_vram = vram;
  sw_renderer_init(vram);
}

static void glb_set_texture_filter(int mode) {
  s_tex_filter = mode < 4 && mode >= 0 ? mode : 0;
  sw_set_texture_filter(mode != 0);
}
static int glb_texture_filter() { return s_tex_filter; }

static void glb_set_semi_transparency(int enabled, int mode) {
  s_semi_en = enabled;
  s_semi_mode = mode & 3;
  sw_set_semi_transparency(enabled, mode);
}

static void glb_set_mask_bits(int set, int check) {
  // Only a change of the check flag costs a flush; a change of the set flag alone leaves the batch
  // open. The order matters: queued primitives are flushed while s_mask_check still holds the old
  // value, then pending CPU uploads go out, and only then are invalid stencils rebuilt, so the
  // rebuild comes after both.
  if ((check != 0) != s_mask_check) {
    if (s_fb_n || s_tb_n) flush_batches(kSiteMaskBits);
    if (check && gl_ready() && s_up_nrects) flush_cpu_upload();
    if (check && gl_ready() && !s_stencil_valid) rebuild_mask_stencils();
  }
  s_mask_check = check != 0;
  s_mask_set = set != 0;
  sw_set_mask_bits(set, check);
}

static void glb_set_texture_window(uint32_t w) {
  // Unpacks four five-bit fields, lowest first: 0x8823 gives masks 3 and 1, then offsets 2 and 1.
  s_tw_mask_x = w & 31, s_tw_mask_y = (w >> 5) & 31, s_tw_off_x = (w >> 10) & 31, s_tw_off_y = (w >> 15) & 31;
  sw_set_texture_window(w);
}

static void glb_set_color_modulation(int r, int g, int b, int raw) {
  s_mod_r = r, s_mod_g = g, s_mod_b = b, s_mod_raw = raw;
  sw_set_color_modulation(r, g, b, raw);
}

static void glb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                     int32_t y2) {
  s_pc_valid = valid != 0;
  if (s_pc_valid) {
    // The corners arrive as 16.16 fixed point, so 98304 becomes 1.5. Values needing more than 24
    // significant bits are rounded by the conversion to float.
    s_pc_x[0] = (float)x0 / 65536.0f, s_pc_x[1] = (float)x1 / 65536.0f, s_pc_x[2] = (float)x2 / 65536.0f;
    s_pc_y[0] = (float)y0 / 65536.0f, s_pc_y[1] = (float)y1 / 65536.0f, s_pc_y[2] = (float)y2 / 65536.0f;
  }
  sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

// One weight that is zero, negative or NaN rejects the whole triangle, since a NaN fails every
// comparison.
static bool weights_valid(int valid, float a, float b, float c) { return valid && a > 0 && b > 0 && c > 0; }

static void glb_set_perspective_triangle(int valid, float w0, float w1, float w2) {
  s_pq_valid = weights_valid(valid, w0, w1, w2);
  s_pq[0] = w0, s_pq[1] = w1, s_pq[2] = w2;
  sw_set_perspective_triangle(valid, w0, w1, w2);
}

// Unlike the perspective weights, the depths are kept here only and not forwarded to the software
// rasterizer.
static void glb_set_depth_triangle(int valid, float z0, float z1, float z2) {
  s_pz_valid = weights_valid(valid, z0, z1, z2);
  s_pz[0] = z0, s_pz[1] = z1, s_pz[2] = z2;
}

static void glb_set_dither(int on) { s_dither_bit = on != 0; }

static void glb_set_skip_field(int field) {
  // Folds the argument before comparing, so equivalent requests cause no flush: any negative value
  // becomes -1, and 3 becomes 1.
  field = field < 0 ? -1 : field & 1;
  if (field == s_skip_field) return;
  if (!s_ctx) {
    s_skip_field = field;
    return;
  }
  // The field is one uniform for a whole batch, so primitives queued under the old value must be
  // drawn before it changes.
  if (s_fb_n || s_tb_n) flush_batches(kSiteSkipField);
  s_skip_field = field;
  // If either program is still missing, the value waits in s_skip_field for a later
  // geo_apply_uniforms.
  if (s_geo_prog && s_tex_prog) skip_field_apply_uniforms();
}

static void glb_set_draw_area(int x1, int y1, int x2, int y2) {
  // Games may set the same area repeatedly, and an unchanged one keeps the batch open. On a
  // change, the batch is flushed before the new corners are stored, and a depth clear is requested
  // if depth was in use. The software rasterizer is told either way.
  if (x1 != s_area_x1 || y1 != s_area_y1 || x2 != s_area_x2 || y2 != s_area_y2) {
    if (s_fb_n || s_tb_n) flush_batches(kSiteDrawArea);
    if (s_depth_used) depth_request_clear(1);
    s_area_x1 = x1, s_area_y1 = y1, s_area_x2 = x2, s_area_y2 = y2;
  }
  sw_set_draw_area(x1, y1, x2, y2);
}

static void glb_set_draw_offset(int x, int y) {
  if (x != s_off_x || y != s_off_y) {
    // Flushing comes before the store, so the queued primitives are drawn while the old offset is
    // still in place.
    if (s_fb_n || s_tb_n) flush_batches(kSiteDrawOffset);
    s_off_x = x, s_off_y = y;
  }
  sw_set_draw_offset(x, y);
}

// ---- Settings ----------------------------------------------------------------------------------

void gl_renderer_set_texture_lod(int enable, int anisotropy) {
  gl_rth_guard("texture_lod");
  // The flush needs a context; without one, only the stored settings change.
  if (s_ctx && (s_fb_n || s_tb_n)) flush_batches(kSiteTexLod);
  // Clamps to 1..16, so 0 becomes 1 and 40 becomes 16.
  s_tex_aniso = std::clamp(anisotropy, 1, 16);
  s_tex_lod = enable != 0;
  lod_apply_uniforms();
}
int gl_renderer_texture_lod() { return s_tex_lod; }
int gl_renderer_anisotropy() { return s_tex_aniso; }

void gl_renderer_set_accurate_blending(int on) {
  gl_rth_guard("accurate_blending");
  // There is no test for an unchanged value here, so each call made with a context and an open
  // batch flushes it.
  if (s_ctx && (s_fb_n || s_tb_n)) flush_batches(kSiteAccurate);
  s_accurate_blend = on != 0;
  apply_int(&GlGeoUniforms::accurate, "u_accurate", s_accurate_blend);
}
int gl_renderer_accurate_blending() { return s_accurate_blend; }

void gl_renderer_set_dithering(int mode) {
  gl_rth_guard("dithering");
  // Modes other than 1 and 2 become 0 before the comparison, so asking for mode 5 while dithering
  // is at 0 returns without a flush.
  mode = mode == 1 || mode == 2 ? mode : 0;
  if (mode == s_dither_mode) return;
  if (s_ctx && (s_fb_n || s_tb_n)) flush_batches(kSiteDither);
  s_dither_mode = mode;
  // Sent after the flush, so the old batch is drawn with the old mode and later primitives with
  // the new one.
  apply_int(&GlGeoUniforms::dither, "u_dither", s_dither_mode);
}
int gl_renderer_dithering() { return s_dither_mode; }

// ---- The table ---------------------------------------------------------------------------------

extern const GpuBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_set_dither,
    glb_set_skip_field,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    sw_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_view,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
    glb_set_depth_triangle,
    nullptr,  // hd_texture_note
    nullptr,  // vram_upload_open
    glb_wide_feedback_rect,
    depth24_upload_policy,
    gl_renderer_sync_cpu,
    gl_renderer_frame_generation,
    gl_renderer_fg_source,
    gl_renderer_texture_banks_supported,
    gl_renderer_select_texture_bank,
    gl_renderer_projective_supported,
    gl_renderer_draw_projected_triangle,
};
