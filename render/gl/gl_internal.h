// State and helpers shared by the OpenGL back-end's files. Not for use outside render/gl.
#pragma once
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "gpu/gpu_sw_renderer.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"

// Entry points resolved by name at context creation: 47 required, then 9 optional.
#define TV_GL_REQUIRED(X)                                                                                            \
  X(glCreateShader, PFNGLCREATESHADERPROC)                                                                         \
  X(glShaderSource, PFNGLSHADERSOURCEPROC)                                                                         \
  X(glCompileShader, PFNGLCOMPILESHADERPROC)                                                                       \
  X(glGetShaderiv, PFNGLGETSHADERIVPROC)                                                                           \
  X(glGetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC)                                                                 \
  X(glDeleteShader, PFNGLDELETESHADERPROC)                                                                         \
  X(glCreateProgram, PFNGLCREATEPROGRAMPROC)                                                                       \
  X(glAttachShader, PFNGLATTACHSHADERPROC)                                                                         \
  X(glLinkProgram, PFNGLLINKPROGRAMPROC)                                                                           \
  X(glGetProgramiv, PFNGLGETPROGRAMIVPROC)                                                                         \
  X(glGetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC)                                                               \
  X(glUseProgram, PFNGLUSEPROGRAMPROC)                                                                             \
  X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC)                                                             \
  X(glUniform1i, PFNGLUNIFORM1IPROC)                                                                               \
  X(glUniform1f, PFNGLUNIFORM1FPROC)                                                                               \
  X(glUniform2i, PFNGLUNIFORM2IPROC)                                                                               \
  X(glUniform4i, PFNGLUNIFORM4IPROC)                                                                               \
  X(glUniform2f, PFNGLUNIFORM2FPROC)                                                                               \
  X(glUniform4f, PFNGLUNIFORM4FPROC)                                                                               \
  X(glUniform3f, PFNGLUNIFORM3FPROC)                                                                               \
  X(glUniform4fv, PFNGLUNIFORM4FVPROC)                                                                             \
  X(glBlendColor, PFNGLBLENDCOLORPROC)                                                                             \
  X(glBlendFuncSeparate, PFNGLBLENDFUNCSEPARATEPROC)                                                               \
  X(glBlendEquationSeparate, PFNGLBLENDEQUATIONSEPARATEPROC)                                                       \
  X(glGenVertexArrays, PFNGLGENVERTEXARRAYSPROC)                                                                   \
  X(glBindVertexArray, PFNGLBINDVERTEXARRAYPROC)                                                                   \
  X(glActiveTexture, PFNGLACTIVETEXTUREPROC)                                                                       \
  X(glGenBuffers, PFNGLGENBUFFERSPROC)                                                                             \
  X(glGenerateMipmap, PFNGLGENERATEMIPMAPPROC)                                                                     \
  X(glDeleteBuffers, PFNGLDELETEBUFFERSPROC)                                                                       \
  X(glDeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC)                                                             \
  X(glBindBuffer, PFNGLBINDBUFFERPROC)                                                                             \
  X(glBufferData, PFNGLBUFFERDATAPROC)                                                                             \
  X(glVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC)                                                           \
  X(glEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC)                                                   \
  X(glBindFragDataLocationIndexed, PFNGLBINDFRAGDATALOCATIONINDEXEDPROC)                                           \
  X(glGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC)                                                                   \
  X(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC)                                                                   \
  X(glDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC)                                                             \
  X(glFramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC)                                                         \
  X(glCheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC)                                                     \
  X(glBlitFramebuffer, PFNGLBLITFRAMEBUFFERPROC)                                                                   \
  X(glGenRenderbuffers, PFNGLGENRENDERBUFFERSPROC)                                                                 \
  X(glDeleteRenderbuffers, PFNGLDELETERENDERBUFFERSPROC)                                                           \
  X(glBindRenderbuffer, PFNGLBINDRENDERBUFFERPROC)                                                                 \
  X(glRenderbufferStorage, PFNGLRENDERBUFFERSTORAGEPROC)                                                           \
  X(glFramebufferRenderbuffer, PFNGLFRAMEBUFFERRENDERBUFFERPROC)

#define TV_GL_OPTIONAL(X)                                                                                            \
  X(glGenQueries, PFNGLGENQUERIESPROC)                                                                             \
  X(glBeginQuery, PFNGLBEGINQUERYPROC)                                                                             \
  X(glEndQuery, PFNGLENDQUERYPROC)                                                                                 \
  X(glGetQueryObjectui64v, PFNGLGETQUERYOBJECTUI64VPROC)                                                           \
  X(glQueryCounter, PFNGLQUERYCOUNTERPROC)                                                                         \
  X(glDeleteProgram, PFNGLDELETEPROGRAMPROC)                                                                       \
  X(glFenceSync, PFNGLFENCESYNCPROC)                                                                               \
  X(glWaitSync, PFNGLWAITSYNCPROC)                                                                                 \
  X(glDeleteSync, PFNGLDELETESYNCPROC)

#define TV_GL_DECLARE(name, type) extern type p_##name;
TV_GL_REQUIRED(TV_GL_DECLARE)
TV_GL_OPTIONAL(TV_GL_DECLARE)
#undef TV_GL_DECLARE
extern PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw;

// ---- Context, limits, programs (gl_context.cpp) ----
extern SDL_Window* s_win;
extern void* s_ctx;
extern int s_raster_ok, s_vendor_nvidia, s_swap_interval;
extern int s_gl_max_dim;
extern uint64_t s_vram_budget;
extern uint8_t s_glcap_stencil, s_glcap_blend;
extern GLuint s_present_prog, s_interp_prog, s_geo_prog, s_tex_prog, s_blit_prog, s_blit_hi_prog, s_pack_prog,
    s_stencil_prog;
extern GLuint s_up_tex, s_raw_tex, s_raw_fbo, s_present_tex, s_interp_tex[3];
// The textured program without filters, for batches that sample nearest texels only, and without
// dither for those where no vertex dithers (gl_tex_nearest.cpp): enter stands one in for s_tex_prog
// with the general program's uniform values, leave undoes that.
extern GLuint s_tex_near_prog;
void tex_nearest_build();
bool tex_nearest_enter(bool dithers);  // false when another stands in already or none is built
void tex_nearest_leave();
void tex_nearest_disable(bool off);
// One-pass CPU uploads through a stencil-exporting shader (gl_upload_export.cpp): begin binds it and
// returns false where the driver has no stencil export, draw draws the bound quad.
void upload_export_build();
bool upload_export_begin(int scale);
void upload_export_draw();
void upload_export_disable(bool off);
extern GLuint s_geo_vao, s_geo_vbo, s_tex_vao, s_tex_vbo, s_blit_vao, s_blit_vbo, s_empty_vao, s_present_vao;
extern GLenum s_last_fbo_status;
extern uint32_t* s_conv;
extern float s_shift_hr, s_shift_hi;
// Cached uniform locations.
struct GlGeoUniforms {
  GLint bcls, badd, xoff, xhalf, xscale, xcenter, shift, zbias, accurate, dither, skip_field;
};
struct GlBlitUniforms {
  GLint src, stp_pass, maskset, src_div, src_off, shift, xoff, xhalf;
};
extern GlGeoUniforms s_geo_u, s_tex_u;
// Compiled-out copies of a primitive program (gl_prog_variant.cpp). Build returns an id or -1; enter
// stands the variant in for *base (name and cached locations) with the general program's uniform
// values, false where it cannot; leave undoes that.
void prog_variants_reset();
int prog_variant_build(GLuint* base, GlGeoUniforms* base_u, const char* vs, const char* fs, int dual_source,
                       const char* defines);
bool prog_variant_enter(int id);
void prog_variant_leave(int id);
GLuint prog_variant_prog(int id);
// The geometry program without dither or colour perspective, for batches where no vertex takes them.
void geo_variants_build();
bool geo_variant_enter(bool dithers, bool cp);
void geo_variant_leave();
void geo_variant_disable(bool off);
extern GlBlitUniforms s_blit_u, s_blit_hi_u;
extern GLint s_pack_u_hr, s_pack_u_scale, s_stencil_u_src, s_stencil_u_off;

GLuint compile_shader(GLenum stage, const char* source);
GLuint build_program_ex(const char* vs, const char* fs, int dual_source);
int make_fbo(GLuint* fbo, GLuint texture, GLuint renderbuffer);
int stage_tex_grow(GLuint texture, int* w, int* h, int want_w, int want_h, const char* label, int* logged);
void gl_cap(GLenum cap, int on);  // every enable/disable of blend and stencil test goes through here
int gl_cap_enabled(GLenum cap);
void gl_drain_errors();
// A 2D texture, nearest filtering, clamped to the edge; no storage when w is 0.
GLuint new_texture(GLint format, int w, int h, GLenum fmt, GLenum type);
int gl_ready();  // context and raster ok

// ---- Presentation settings (gl_present_settings.cpp) ----
extern int s_aspect_num, s_aspect_den;  // the display aspect, 4:3 until set

// ---- Scale and target (gl_scale.cpp) ----
extern int s_req_scale, s_hr_scale, s_out_scale, s_hr_alloc, s_scale_clamp_reason, s_scale_alloc_retries,
    s_alloc_scale, s_hiw;
extern GLuint s_hr_tex, s_hr_rb, s_hr_fbo, s_scratch_tex, s_scratch_fbo;
extern int s_scratch_w, s_scratch_h, s_scratch_logged;
struct GlScaleChoice {
  int hr_scale, out_scale, reason, hiw;
};
GlScaleChoice gl_choose_scale(int request, int max_dim, uint64_t budget, int window_env);  // prints its line
int gl_max_reachable_scale(int max_dim, uint64_t budget);
uint64_t gl_parse_budget(const char* value);  // bytes, 0 = no budget
int gl_alloc_target();                        // allocation ladder; 0 = not even at 1x
int hr_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo);
void delete_surface(GLuint* tex, GLuint* rb, GLuint* fbo);  // any of the three may be 0; all become 0
void hr_free_target();
void clear_colour_stencil(GLuint fbo);  // the whole target to 0
void hr_begin(int clip);
void hr_end();

// ---- Coherence (gl_coherence.cpp) ----
extern uint16_t* s_vram;
extern GlDirtyRect s_cpu_dirty, s_pack_dirty, s_stencil_stale, s_d24_skip_fb;
extern int s_gpu_dirty, s_stencil_valid;
extern GlDirtyRect s_up_rects[16];
extern int s_up_nrects;
extern GLuint s_raw_pbo;
extern uint64_t s_present_dirty[32], s_probe_dirty_marks;
extern int s_cpu_auth_dual, s_hd_native_authority, s_hd_authority_pending, s_depth24_skip_up;
extern uint64_t s_coh_seq;
extern uint64_t s_rt_up_diag[6], s_readback_diag[2];
void dirty_add(GlDirtyRect* r, int x0, int y0, int x1, int y1);
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void flush_cpu_upload();
void flush_pack_if_sampling(int page_x, int page_y, int mode, int clut_x, int clut_y);
void pack_flush();
void ensure_cpu();
void coh_record(int kind, int x0, int y0, int x1, int y1);
// The present dirty map's bits of VRAM columns x0..x1 (inside VRAM): one bit per 16 columns.
inline uint64_t dirty_tile_bits(int x0, int x1) {
  const int c0 = x0 / 16, n = x1 / 16 - c0 + 1;
  return n >= 64 ? ~0ull : ((1ull << n) - 1) << c0;
}
void coh_reset();
void mark_gpu_write(int x0, int y0, int x1, int y1, int kind);
int authority_mode();  // dual, HD-native or 24-bit policy: the CPU copy stays authoritative
// Dual or HD-native authority outside a render pass and a generated frame: drawing reaches the
// software copy as well.
int authority_mirrors();
void depth24_upload_policy();
void depth24_mark_scanout_band();
void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);

// ---- VRAM operations (gl_vram_ops.cpp) ----
// Splits a w x h rectangle at (x, y) at column 1024 and line 512: up to four pieces, each with its
// offset inside the rectangle.
struct Piece {
  int x, y, w, h, ox, oy;
};
inline int wrap_pieces(int x, int y, int w, int h, Piece out[4]) {
  const int wa = std::min(w, 1024 - x), ha = std::min(h, 512 - y);
  int n = 0;
  out[n++] = {x, y, wa, ha, 0, 0};
  if (w > wa) out[n++] = {0, y, w - wa, ha, wa, 0};
  if (h > ha) out[n++] = {x, 0, wa, h - ha, 0, ha};
  if (w > wa && h > ha) out[n++] = {0, 0, w - wa, h - ha, wa, ha};
  return n;
}

void glb_fill_rect(int x, int y, int w, int h, uint16_t colour);
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void glb_vram_write(int x, int y, uint16_t word);
uint16_t glb_vram_read(int x, int y);
void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
int glb_render_display(uint32_t* argb, int stride, int x, int y, int w, int h);
int glb_render_display_hires(uint32_t* argb, int stride, int x, int y, int w, int h);
// Runs a software-rasterizer operation, made exact under HD-native authority. Queued uploads go to
// the GPU first: they are read from the CPU copy when flushed, and must not carry this operation,
// which the GPU performs itself afterwards (a blend would be applied twice).
template <class Op>
inline void software_with_authority(Op op) {
  if (gl_ready() && s_up_nrects) flush_cpu_upload();
  const int saved = sw_faithful_authority();
  if (s_hd_native_authority) sw_set_faithful_authority(1);
  op();
  sw_set_faithful_authority(saved);
}

// ---- Draw state and batches (gl_backend.cpp, gl_geometry.cpp) ----
extern int s_semi_en, s_semi_mode, s_mask_set, s_mask_check, s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
extern int s_mod_r, s_mod_g, s_mod_b, s_mod_raw, s_area_x1, s_area_y1, s_area_x2, s_area_y2, s_off_x, s_off_y;
extern int s_pc_valid, s_pq_valid, s_pz_valid, s_dither_bit, s_skip_field, s_tex_filter;
extern float s_pc_x[3], s_pc_y[3], s_pq[3], s_pz[3];
extern int s_tex_lod, s_tex_aniso, s_accurate_blend, s_dither_mode;
extern int s_fb_n, s_tb_n;
constexpr int kTexBatchVertices = 8190;
extern uint64_t s_batch_reason[8], s_batch_total, s_cw_batches;
extern int s_twin_batching, s_wide_fast, s_bcls_on, s_fg_drawing, s_cw_flush_depth;
extern double s_cw_flush_ms;
extern uint64_t s_scene_prims, s_scene_prims_tex, s_clipped_prims;
extern uint32_t s_ws_ablate;
void flush_batches(int site);  // the open textured and flat batches, counted at the site
void flush_line_batch_at(int site);  // the open flat batch when it holds lines, counted at the site
void flush_flat_batch_impl();
void flush_tex_batch_impl();
void flush_tex_batch(int site);  // the open textured batch, counted at the site
void gl_tex_batch_reset();
void tex_draw_passes_ex(int count, int cls, int set, int check, int invalidate, int bloom);
// Coherence marks of a primitive's box (precise coordinates already widened by one).
void mark_prim_write(int x0, int y0, int x1, int y1, int cpu_mirrored);
bool gl_tri_culled(const int* xs, const int* ys, int n);  // outside the drawing area, counted
// Sampling bounds: the page rule, a sprite axis (returns whether it is flipped) and a triangle's
// gradient bounds (u and v shifted by one on a flipped axis).
void tex_page_bounds(int* lo, int* hi);
int tex_rect_axis(int a0, int a1, int* lo, int* hi);
void tex_tri_bounds(const int x[3], const int y[3], int u[3], int v[3], int perspective, int lim[4]);
// A right triangle with a one-pixel leg: its right-angle, short-leg and long-leg vertices.
int tex_strip_corners(const int x[3], const int y[3], int* r, int* s, int* l);
// Batch policy: the textured batch's blend class (-1 opaque, 0-3 two passes, 4 mixed single pass)
// and whether the primitive must be drawn alone.
struct GlBatchClass {
  int cls, no_batch;
};
GlBatchClass gl_batch_policy_lle(int semi, int check, int batchable);
GlBatchClass gl_batch_policy_hle(int semi, int check, int batchable);
GlBatchClass gl_batch_classify(int semi, int check, int batchable);
const char* gl_batch_policy_name();
void rebuild_target_stencil(GLuint fbo, int w, int h);
void rebuild_target_stencil_tiled(GLuint fbo, int tw, int th, int x, int y, int w, int h);
void rebuild_mask_stencils();
extern uint64_t s_stencil_pieces;  // pieces drawn by tiled rebuilds
void tex_set_semipass(int pass);
// Precise-geometry depth, seams and the triangle log (gl_pgxp.cpp).
extern int s_pgxp_depth, s_pgxp_cpersp, s_pgxp_seam, s_depth_used, s_depth_need_clear, s_depth_need_reason;
extern uint64_t s_depth_clear_reason[5], s_depth_tris, s_depth_clears, s_seam_tris;
int pgxp_tri_depth_mode(int semi);  // 1: the next triangle is depth-tested
void depth_request_clear(int reason);
// The PGXP render want again from depth, perspective, seams and the bloom-class want; gives it.
int pgxp_update_wanted();
void depth_before_tri();
void depth_apply_ex(int mode, int textured);
void depth_restore_ex(int mode, int textured, int count);
float pgxp_depth_tolerance();
float pgxp_seam_width();
int seam_expand(float x[3], float y[3], float weights[3][3], float w);
void seam_sz(const float weights[3][3], float w[3]);
FILE* pgxp_tri_log();
float depth_code(float sz, int cp);
// Projected texture coordinates of the next triangle (one-shot, like the precise positions).
extern int s_puv_valid;
extern float s_pu[3], s_pv[3];
void gpu_textured_triangle(const int xi[3], const int yi[3], int ui[3], int vi[3], const float col[9], uint16_t page,
                           int cx, int cy, int raw, int semi, const int* bounds);
// Clips a projected polygon against w >= 1 and the bounds (VRAM pixels); returns the vertices left.
int gl_clip_projected(const GpuProjectedVertex* in, int n, double xmin, double xmax, double ymin, double ymax,
                      GpuProjectedVertex* out);  // the textured vertex's depth alpha
void pgxp_log_triangle(char letter, int mode, int semi, const float x[3], const float y[3]);
// Mod texture banks and the HD replacement cache (gl_banks.cpp).
struct GlHdCacheEntry {
  uint64_t generation, key, last_use;
  int32_t texture;  // 0 = free
  int64_t bytes;
  int32_t width, height;
};
constexpr int kHdCacheEntries = 4096;
extern GlHdCacheEntry s_hd_gl_cache[kHdCacheEntries];
extern uint64_t s_hd_gl_cache_clock, s_hd_gl_cache_bytes;
extern GLuint s_bank_tex[65536], s_selected_bank_tex, s_tb_bank_tex, s_tb_hd_tex;
extern int s_selected_bank_live_clut, s_tb_bank_live_clut;
uint64_t hd_cache_budget();
int hd_cache_find(uint64_t key, uint64_t generation);  // entry index or -1
GLuint hd_cache_use(uint64_t key, uint64_t generation);  // a hit, its last use advanced; 0 on a miss
// Uploads an RGBA8 image, evicting the least recently used entries to fit; 0 when not cached.
GLuint hd_cache_insert(uint64_t key, uint64_t generation, const uint8_t* rgba, int w, int h, int stride);
// Writes depth only over x0..x1, y0..y1 (exclusive ends) through the flat batch.
void flat_depth_clear_quad(int x0, int y0, int x1, int y1);
void record_flush_site(uint32_t site, int flat);
// The geometry vertex's alpha code with a PGXP depth added (the far form past 65535).
float alpha_with_depth(float base, float sz, int cp);
void apply_psx_blend(int mode);
void mask_stencil_ex(int set, int check);
void geo_apply_uniforms();  // accurate, dither and skip-field uniforms of the two primitive programs
void gl_batches_reset();
void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c);
void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, int cx, int cy, uint16_t page);
void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int cx, int cy,
                                       uint16_t page, int raw);
void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t c);
void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int cx, int cy, uint16_t page);
void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int cx, int cy,
                                   uint16_t page);
void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t c);
void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);

// Flush sites: one id per place that flushes.
enum GlFlushSite : uint32_t {
  kSiteMaskBits = 1, kSiteDrawArea, kSiteDrawOffset, kSiteSkipField, kSiteTexLod, kSiteAccurate, kSiteDither,
  kSiteTexturedPrim, kSiteKeyChange, kSiteBatchFull, kSiteLineImmediate, kSiteUploadPush, kSitePackSampling,
  kSiteEnsureCpu, kSiteDepth24, kSiteHdAuthority, kSiteFill, kSiteCopy, kSiteRead, kSiteFlushUploads,
  kSiteUntexturedPrim, kSiteNoBatch, kSiteDepthClear, kSiteBankForget, kSiteHdEvict,
  kSiteBackdrop, kSiteLineBatch, kSitePresent, kSiteDynStep, kSiteWide,
};

// Shader sources (gl_shaders.cpp).
extern const char* const kFullscreenVs;
extern const char* const kPresentVs;
extern const char* const kPresentFs;
extern const char* const kInterpFs;
extern const char* const kGeoVs;
extern const char* const kGeoFs;
extern const char* const kTexVs;
extern const char* const kTexFs;
extern const char* const kBlitVs;
extern const char* const kBlitHiVs;
extern const char* const kBlitFs;
extern const char* const kPackFs;
extern const char* const kStencilFs;
