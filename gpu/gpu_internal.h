// The GPU core's state, shared by the files of the gpu module only (gpu*.cpp). Nothing outside the
// module includes this header except the module's own tests.
#pragma once
#include <array>
#include <cstdint>

#include "gpu/gpu.h"

struct GpuQueue {
  uint32_t words[16];
  int32_t source[16];
  int32_t rank[16];
  int32_t count;
  int32_t credit;  // two per guest cycle; may go negative
  uint64_t clock;  // guest cycle up to which credit was granted
};

struct GpuSplitTrace {
  int16_t display_w, display_h;
  uint8_t left, right;
};

struct GpuCore {
  // Drawing state.
  int32_t texpage_x, texpage_y, semi_transparency, texpage_colors, dither_enabled, draw_to_display;
  int32_t texture_disable, set_mask_bit, check_mask_bit;
  int32_t texture_disable_allowed;  // GP1(09h) bit 0: GP0(E1h) bit 11 reaches texture_disable; survives GP1(00h)
  int32_t rect_flip;  // GP0(E1h) bits 12-13: textured rectangles count their texels down in x (1), y (2)
  uint32_t texture_window_value;
  int32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom, draw_offset_x, draw_offset_y;
  // Display state.
  int32_t display_disabled, dma_direction, display_area_x, display_area_y;
  int32_t h_display_x1, h_display_x2, v_display_y1, v_display_y2;
  int32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace, reverse_flag;
  int32_t interlace_field, lcf, irq1_flag;
  // Word assembly.
  int32_t gp0_state;  // 0 idle, 1 collecting, 2 CPU-to-VRAM data, 3 flat polyline, 4 shaded polyline
  uint32_t gp0_cmd_buf[16];
  int32_t gp0_words_needed, gp0_words_collected;
  int32_t gp0_next_source_addr, gp0_cmd_source_addr;
  uint16_t gp0_ot_rank;
  int32_t polyline_has_prev, polyline_semi_trans;
  uint16_t polyline_color, polyline_prev_c;
  int32_t polyline_prev_x, polyline_prev_y;
  // Transfer cursors.
  uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
  int32_t vram_write_remaining;
  int32_t vram_read_active;
  uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
  uint32_t gpuread_latch, gpuread_data_last;
  // Timing.
  int32_t source_gpu_queue_enabled, source_gpu_config;
  GpuQueue gpu_queue;
  int32_t gpu_draw_timing_on, gpu_draw_credit;
  uint64_t gpu_draw_cycle, gpu_dma_resume_at;
  int32_t gpu_queue_quad_second, gpu_walk_quad_floor, gpu_walk_quad_pending;
  int32_t source_ll_polyline_vertices, source_ll_incomplete_terminator;
  // Counters.
  uint64_t gp0_write_count, gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_env_count, gp0_copy_count;
  uint32_t gp0_opcode_count[256];
  int32_t gpustat_poll_count;
  int32_t s_power_on_video_mode;
  // 24-bit display.
  uint8_t s_d24_rows[512];
  int32_t s_d24_streaming, s_d24_upload_x1, s_d24_prev_disp_h, s_d24_present_hold, s_d24_present_skip, s_d24_crop;
  // Vertical-split trace.
  GpuSplitTrace split_trace_this, split_trace_last;
  int16_t split_recent_display_w, split_recent_display_h;
  uint8_t split_recent_left_age, split_recent_right_age;
};

extern GpuCore g_gpu;
extern uint16_t g_gpu_vram[1024 * 512];
extern int32_t g_doff_min_this, g_doff_max_this, g_doff_cnt_this;

// Shared between the module's files.
// The state image's register block alone, for the render passes' checkpoint.
uint32_t gpu_snapshot_regs_bytes();
int gpu_snapshot_write_regs(uint8_t* buf, uint32_t size);
int gpu_snapshot_restore_regs(const uint8_t* buf);
void gpu_queue_timing_reset();
void gp0_execute_command();
// Words per GP0 command by opcode: 0 unknown, -1 a polyline (ends at its terminator).
extern const std::array<int8_t, 256> g_gp0_word_counts;
void gp0_commit_cpu_to_vram();
// A CPU-to-VRAM transfer cut short by GP1(00h) or GP1(01h): the back-end gets the pixels written so
// far (the rows done and the start of the row in progress), and the transfer ends.
void gp0_cut_cpu_to_vram();
void gpu_display_reset();           // 24-bit state and the split trace, as a reset leaves them
uint16_t gpu_color15(uint32_t rgb);  // 24-bit command colour to 15 bits, truncating

// Primitive preparation: size limit of the triangle (i, 1, j) of decoded vertices, and the
// per-triangle extras sent to the back-end before each draw (vertex word indices into gp0_cmd_buf).
int gpu_triangle_rejected(const int32_t* xs, const int32_t* ys, int i, int j);
void prepare_precise_triangle(const int idx[3], const int32_t* final_x, const int32_t* final_y);
void prepare_texture_triangle(const int idx[3]);
// A polygon's texture-page half-word (the high half of t1) sets the GPU's texture page.
void gpu_polygon_texpage(uint32_t t1);
