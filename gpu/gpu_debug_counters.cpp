// The GPU's counter accessors, in a file of their own: host tests stand in their own counts.
#include "gpu/gpu_debug.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"

uint64_t gpu_get_gp0_count() { return g_gpu.gp0_write_count; }

void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy) {
  const GpuCore& s = g_gpu;
  if (nop) *nop = s.gp0_nop_count;
  if (fill) *fill = s.gp0_fill_count;
  if (draw) *draw = s.gp0_draw_count;
  if (env) *env = s.gp0_env_count;
  if (copy) *copy = s.gp0_copy_count;
}

uint32_t gpu_get_opcode_count(uint32_t opcode) { return g_gpu.gp0_opcode_count[opcode & 0xFF]; }
int gpu_gp0_command_word_count(uint32_t opcode) { return gp0_command_word_count(opcode & 0xFF); }

void gpu_get_draw_area(GpuDrawArea* out) {
  const GpuCore& s = g_gpu;
  *out = GpuDrawArea{s.draw_area_left, s.draw_area_top, s.draw_area_right, s.draw_area_bottom, s.draw_offset_x,
                     s.draw_offset_y};
}

