// The GPU's debug accessors: counters, whether the GP0 port is between commands, the VRAM upload and
// download histories, the shaded-quad capture, the widescreen census and the render passes'
// checkpoint and state hash. Emulator thread.
#pragma once
#include <cstdint>

struct GpuDrawArea {
  int32_t left, top, right, bottom, offset_x, offset_y;
};

struct GpuShadedQuadRecord {
  int32_t x[4], y[4];
  uint32_t colour[4];
};

uint64_t gpu_get_gp0_count();
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);
uint32_t gpu_get_opcode_count(uint32_t opcode);  // opcode AND FFh
int gpu_gp0_command_word_count(uint32_t opcode);
// 1 when no GP0 command or CPU-to-VRAM transfer is half written (nothing queued either): words from
// outside the guest's own stream go in there without splitting one of its commands.
int gpu_gp0_between_commands();
void gpu_get_draw_area(GpuDrawArea* out);

// Upload history: 128 records, filled once per run.
uint32_t gpu_get_a0_count();
int gpu_get_a0_history(int index, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* word0, uint32_t* word1,
                       uint32_t* words);
int gpu_get_a0_extra(int index, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1, uint32_t stack[10]);
int gpu_get_a0_src(int index, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint64_t* frame);
// Download history: a ring of 256; index 0 is the oldest kept.
uint64_t gpu_get_c0_total();
uint32_t gpu_get_c0_count();
int gpu_get_c0_history(int index, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* func, uint32_t* sp,
                       uint32_t* s1, uint32_t* word0, uint32_t* word1, uint32_t* words);
uint64_t gpu_get_c0_frame(int index);

void gpu_arm_shaded_quad_capture();
uint32_t gpu_get_shaded_quad_capture(const GpuShadedQuadRecord** records);

uint32_t gpu_texture_correction_hits();

// The widescreen census ring, allocated and filled by the widescreen steps of GP0 execution (null
// until they record); recording is on from power-on where a debug server will listen, from the
// server's start otherwise, and off where nothing can read it.
constexpr uint64_t kGpuWsCensusEntries = 0x200000;
struct GpuWsCensusEntry {
  uint32_t frame, src_addr;
  int16_t cam_x, cam_y, x, y, xmin, xmax, base_x;
  uint8_t opcode, tagged;
};
extern GpuWsCensusEntry* g_ws_census_ring;
extern uint64_t ws_census_seq;
extern int ws_census_on;
void gpu_ws_census_set(int on);
uint64_t gpu_ws_census_seq();
uint32_t gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char* path);

void gpu_gp0_ring_set_frozen(int frozen);
uint64_t gpu_gp0_ring_total();
uint32_t gpu_gp0_ring_capacity();
uint32_t gpu_gp0_ring_dump_frame(uint64_t frame, const char* path);
uint32_t gpu_gp0_ring_max_words();
void gpu_gp0_ring_frame_span(uint64_t* first, uint64_t* last);

int gpu_pass_checkpoint_save();
void gpu_pass_checkpoint_restore();
uint64_t gpu_pass_state_hash();

// Hooks of the GPU core's transfer paths.
void gpu_history_upload_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void gpu_history_upload_word(uint32_t word);
void gpu_history_upload_end();
void gpu_history_download_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void gpu_history_download_word(uint32_t word, int transfer_ended);
void gpu_shaded_quad_capture_note(const int32_t x[4], const int32_t y[4], const uint32_t colour[4]);
