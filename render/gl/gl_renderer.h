// The OpenGL back-end: VRAM at an internal scale in a GL target, kept coherent with the software
// rasterizer's CPU copy, which stays the authority. Everything runs on the thread that holds the GL
// context (the emulator thread).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "gpu/gpu_backend.h"

struct SDL_Window;

// Context, entry points and programs.
int gl_renderer_init_context(SDL_Window* window);  // 1 = ready; 0 = no context, keep software
// The software rasteriser a GL_RENDERER string names ("llvmpipe", "softpipe", "swrast"): that
// OpenGL draws on the CPU. Null for a GPU's driver or no string.
inline const char* gl_software_driver_name(const char* renderer) {
  struct Name {
    const char *in, *name;
  };
  if (renderer)
    for (const Name n : {Name{"llvmpipe", "llvmpipe"}, Name{"softpipe", "softpipe"}, Name{"swrast", "swrast"},
                         Name{"Software Rasterizer", "swrast"}})
      if (std::strstr(renderer, n.in)) return n.name;
  return nullptr;
}
// The software rasteriser of the context in use, or null (a GPU's driver, or no context).
const char* gl_renderer_software_driver();
void gl_renderer_shutdown();
const GpuBackend* gl_backend_get();  // &GL_BACKEND while ready, else null
extern const GpuBackend GL_BACKEND;

// Requested internal scale (1..32), read by the next init.
void glb_set_scale(int scale);
int glb_scale();

// A 1:1 framebuffer blit, nearest, scissor off, after the window draw queue is flushed; both
// framebuffers are unbound afterwards. Render passes save and restore target areas with it (mask:
// GL_COLOR_BUFFER_BIT, with GL_STENCIL_BUFFER_BIT to keep the mask-bit mirror).
void pass_blit(uint32_t read_fbo, uint32_t draw_fbo, int sx, int sy, int dx, int dy, int w, int h, uint32_t mask);

// What the back-end reports about its target: 21 signed 32-bit fields.
struct GlScaleInfo {
  int32_t requested, output_scale, max_scale, max_dim, clamp_reason, alloc_retries, budget_mib, fbo_w, fbo_h,
      window_w, window_h, hr_scale, windowed, tile_x, tile_w, tile_fbo_w, tile_fbo_h, tile_grows, tile_count,
      tile_mib, alloc_scale;
};
static_assert(sizeof(GlScaleInfo) == 21 * 4, "twenty-one signed 32-bit fields");
int gl_renderer_scale_info(GlScaleInfo* out);
// The swap interval the window presents with: -2 without a context or when SDL cannot tell.
int gl_renderer_get_swap_interval();
// A VRAM rectangle (inside VRAM) at the output scale s as opaque ARGB, rows s·w pixels apart into
// out (capacity pixels); the pixels written (s·w by s·h, also through out_w, out_h), 0 when refused.
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* out, size_t capacity, int* out_w,
                                   int* out_h);

// Coherence.
struct GlDirtyRect {
  int32_t x0, y0, x1, y1, valid;  // inclusive
};
struct GlCohEvent {
  uint32_t frame;
  uint8_t kind, pad;
  int16_t x0, y0, x1, y1;
  uint16_t pad2;
};
static_assert(sizeof(GlCohEvent) == 16, "16-byte ring entries");
void gl_renderer_sync_cpu();
void gl_renderer_flush_cpu_uploads();
// What the window shows is forgotten (after a state load, or when the window lost its picture): the
// next 8 presents draw and the hold image goes.
void gl_renderer_invalidate_present();
void gl_renderer_restage_vram_after_savestate();
int gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual();
void gl_renderer_set_hd_texture_mode(int mode);
uint64_t gl_renderer_coh_total();
int gl_renderer_coh_get(uint64_t index, GlCohEvent* out);

// Settings.
void gl_renderer_set_texture_lod(int enable, int anisotropy);
int gl_renderer_texture_lod();
int gl_renderer_anisotropy();
void gl_renderer_set_accurate_blending(int on);
int gl_renderer_accurate_blending();
void gl_renderer_set_dithering(int mode);
int gl_renderer_dithering();

// Diagnostics.
void gl_renderer_runtime_diag(uint64_t out[6]);
void gl_renderer_readback_diag(uint64_t out[2]);
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out);
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out);
struct GlPerfAggregate {
  double entries, frame_mean, frame_max, frame_minus_present_mean, present_cpu_mean, scene_gpu_mean, scene_gpu_max,
      present_gpu_mean, present_gpu_max, prims_mean, mirror_gpu_mean, mirror_gpu_max, mirror_spans_mean,
      batch_flush_mean, wide_mean, batches_mean, wide_settings_mean, fbos_created_mean;
};
static_assert(sizeof(GlPerfAggregate) == 18 * 8, "eighteen doubles");
int gl_renderer_perf_aggregate(int wide_filter, GlPerfAggregate* out);
int gl_renderer_perf_latest_gpu(double* scene_ms, double* present_ms, int32_t* age);
// A timed span around a draw mirrored into a wide target or replayed from the window queue: the
// end closes an open span with a GPU timestamp.
void gl_perf_mirror_begin();
void gl_perf_mirror_end();
int gl_renderer_vram_diff(uint32_t* count, int32_t box[4], int32_t samples[16], uint16_t values[16]);
void gl_renderer_diag(uint32_t* gpu_dirty, int32_t upload[5], int32_t pack[5]);
uint64_t gl_renderer_perf_prim_split(double* textured_share);
void gl_renderer_scene_prim_counts(uint64_t* all, uint64_t* textured);
int gl_renderer_batch_sites(int flat, uint32_t* ids, uint64_t* counts, int capacity);
struct GlBatchDiag {
  uint64_t textured_flushes, reasons[8];  // reasons: texture, class, set-mask, filter, gate, window, capacity, depth
};
void gl_renderer_batch_diag(GlBatchDiag* out);
void gl_renderer_set_texture_window_batching(bool on);
int gl_renderer_get_texture_window_batching();
// Mod texture banks and the HD replacement texture cache.
int gl_renderer_select_texture_bank(uint32_t bank);
int gl_renderer_select_texture_bank_live_clut(uint32_t bank);
void gl_renderer_forget_texture_bank_range(uint32_t first, uint32_t count);
int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, int* width, int* height);
void gl_renderer_clear_hd_texture_cache();
// Draws a clip-space textured triangle clipped to the drawing area and the near plane w = 1.
void gl_renderer_draw_projected_triangle(const GpuProjectedVertex v[3], int tpage, int clut_x, int clut_y, int raw, int semi,
                                         int perspective);
// Whether projected triangles can be drawn now: a wide target is current and the GPU copy is the
// authority. Wide-triangle recoveries count only with a wide target current.
int gl_renderer_projective_supported();
void gl_renderer_note_wide_triangle_recovery(int flag);
uint64_t gl_renderer_wide_triangle_recovery_count();
// Precise-geometry depth buffer, seams and their counters.
int gl_renderer_set_pgxp_depth(int on);  // these setters return whether PGXP data is wanted
int gl_renderer_get_pgxp_depth();
int gl_renderer_set_pgxp_color_perspective(int on);
int gl_renderer_get_pgxp_color_perspective();
int gl_renderer_set_pgxp_seam(int mode);
int gl_renderer_get_pgxp_seam();
void gl_renderer_set_pgxp_depth_threshold(float threshold);
int gl_renderer_pgxp_render_wanted();
void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]);
void gl_renderer_pgxp_render_stats(uint64_t* triangles, uint64_t* clears, uint64_t* seam_triangles);
void gl_renderer_set_wide_fast(bool on);
int gl_renderer_get_wide_fast();
void gl_renderer_set_ws_ablate(uint32_t value);
uint32_t gl_renderer_get_ws_ablate();
// Temporal frame blending: on a display faster than the game each guest frame is captured and the
// interval up to the next one is shown as cross-fades of the last two, the presenter waiting for each
// present's deadline. blend: 1 change-adaptive, 2 in-between frames from render passes, other linear;
// target_hz 0 means the host rate. Invalid rates turn blending off.
void gl_renderer_set_interpolation(int on, int blend, double host_hz, double target_hz, double source_hz);
void gl_renderer_set_interpolation_blend(int mode);
void gl_renderer_set_interpolation_suspended(int suspended);
void gl_renderer_set_interpolation_source(int source);  // 1 guest frame flips, other every present
// 1 while blending paces the presents itself (the host's pacer then defers to it).
int gl_renderer_interpolation_owns_cadence();
void gl_renderer_interpolation_source_diag(int* source, uint32_t* frames_per_flip, uint64_t* captures,
                                           uint64_t* duplicates);
void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* valid, double* host_hz, double* target_hz,
                                    uint64_t* swaps);

// Dynamic resolution: the internal scale changes while the game runs, the picture kept (reduced to
// 1x and blown up again, the displayed rectangle and the drawing area rescaled at full detail).
struct GlDynresStats {
  int32_t current, ceiling, pending;  // ceiling 0 while the live switch is not prepared
  uint64_t steps, deferred, refused;
  int32_t from, to;                                   // the last applied step
  double total_ms, drain_ms, resample_ms, rects_back_ms, wide_ms;  // of the last step
  int32_t rects;                                      // rectangles kept at full detail (0-2)
  uint64_t target_reallocations, wide_reallocations;
};
// Turns it on (the ceiling becomes the current scale, which is returned; 0 at 1x or without the
// step resources) or off (a step back to the ceiling is scheduled). Before init it is only stored.
int gl_renderer_set_dynamic_resolution(int on);
int gl_renderer_dynamic_resolution_ceiling();
int gl_renderer_request_internal_scale(int scale);   // applied after the next present
int gl_renderer_step_internal_scale_now(int scale);  // 1 when the scale is in force
int gl_renderer_internal_scale_live_capable();
// The user's change of the internal scale without a restart: the scale in force, 0 when refused.
int gl_renderer_set_internal_scale_live(int scale);
void gl_renderer_dynres_stats(GlDynresStats* out);
// Host cost ledger in performance-counter ticks: idle, render-pass cost, blended presents without the
// swap, swaps, blended presents, swaps counted.
void gl_renderer_host_ledger(uint64_t out6[6]);

// Test hooks: faults the real driver never shows on demand.
struct GlTestHooks {
  const char* missing_proc;     // this entry point resolves to null
  int fail_shader;              // every shader compile fails
  int fail_fbo;                 // every framebuffer reports incomplete
  uint32_t fail_alloc_scales;   // bit s: the target cannot be allocated at scale s
  int fail_wide_alloc;          // no wide surface can be made
};
extern GlTestHooks g_gl_test_hooks;
