// Knobs of the GPU tests' fakes of its neighbour modules (timeline, interrupt lines, video timing,
// movie decoder, mods, netplay, HD textures), which record calls and give scripted answers.
#pragma once
#include <cstdint>

#include "gpu/gpu_triangle_record.h"

struct GpuBackend;

struct GpuStubState {
  int mdec_active;               // mdec_recently_active answer
  int in_exception;              // psx_get_in_exception answer
  int netplay;                   // the session's netplay_active answer
  uint32_t cycles_since_vblank;  // interrupts_get_cycles_since_vblank answer
  int pal;                       // last standard given to psx_video_timing_set_pal
  uint64_t irq_raises[11];       // psx_irq_raise calls per line
  uint64_t mod_vblanks;          // mod_runtime_on_vblank calls
  int hd_active;                 // gpu_hd_textures_active answer (also on while hd_dump): set by gpu_stub_set_hd
  int hd_dump;                   // gpu_hd_textures_dump_enabled answer: set by gpu_stub_set_hd
  uint64_t hd_invalidates;       // gpu_hd_textures_invalidate calls
  int hd_last[7];                // arguments of the last observe_draw (page, clut x/y, u lo, v lo, u hi, v hi)
  uint64_t xlate_uploads;        // text_xlate_vram_upload calls
  const GpuBackend* gl_table;    // the installed OpenGL getter's answer
  int geometry_correction;       // gte_geometry_correction_enabled answer
  struct Precise {
    uint32_t address;  // vertex word address (packet key for the GTE record lookup)
    int32_t x16, y16;
    uint16_t z;
  } precise[8];                  // records that both the GTE and PGXP lookups find
  int precise_count;
  float unclamped_depth;         // pgxp_get_unclamped_depth answer
  int pgxp_triangles[4];         // pgxp_note_triangle calls by precise vertex count
  int triangle_details;          // pgxp_note_triangle_detail calls
  PgxpTriangleRecord last_triangle;  // the last record handed over
  int rect_bypass[2];            // pgxp_note_rect_bypass calls by flag
  uint32_t (*read_word)(uint32_t address);  // psx_read_word answer (null: 0)
  void (*write_half)(uint32_t address, uint32_t value);  // psx_host_write_half target (null: dropped)
  int nclip_sign;                // the GTE's precise NCLIP sign (0: none known)
  int pgxp_enabled;              // last pgxp_set_enabled argument (-1 = never called)
  int pgxp_tracking;             // last pgxp_set_projection_tracking argument (-1 = never called)
  struct Projection {
    uint32_t address;  // vertex word address
    float p[4];        // homogeneous x, y, depth w, near limit
  } projections[8];              // records pgxp_load_projection finds (while projection_tracking)
  int projection_count;
  int projection_tracking;       // pgxp_projection_tracking answer
  int projective_supported;      // the recording table's projective_supported answer
  int projected_triangles;       // the recording table's draw_projected_triangle calls
  double projected_last[3][8];   // the last triangle's vertices (x, y, w, u, v, r, g, b)
  int projected_args[5];         // and its texture page, CLUT x, CLUT y, raw, semi mode
  int projected_perspective;
  int vr_counters[5];            // "vr.projective." packet, miss0, miss1, miss2, draw
};

extern GpuStubState g_gpu_stub;
void gpu_stub_reset();
// The session's switches as the GPU sees them (gpu_hd_textures_active is the session's flag).
void gpu_stub_set_hd(int active, int dump);
