// The GPU core: VRAM, the GP0/GP1 ports and word assembly, the timed command queue, GPUSTAT and
// GPUREAD, display control and information, the VBlank edge and the GPU state image. One instance
// per process; everything runs on the emulator thread.
#pragma once
#include <cstddef>
#include <cstdint>

struct SourceGpuDispatchRecord;

// What the GPU shows this frame.
struct GpuDisplayInfo {
  int32_t display_x, display_y;  // VRAM origin of the displayed area
  int32_t width, height;         // visible pixels and picture rows
  int32_t screen_height;         // rows of the output frame
  int32_t screen_origin_y;       // first picture row inside the frame (24-bit mode)
  int32_t skip_rows;             // picture rows above the first visible scanline (24-bit mode)
  int32_t screen_offset_y;       // signed vertical centring offset
  int32_t depth24, disabled;
  int32_t frame_valid, frame_width, frame_height, frame_left, frame_top;  // overscan frame
};
static_assert(sizeof(GpuDisplayInfo) == 15 * 4, "fifteen signed 32-bit fields");

// Input-route observer record: mode bits in the GP1 08h layout, display range, field and lcf.
struct GpuObserverVideoState {
  int32_t mode_bits, v_display_y1, v_display_y2, interlace_field, lcf;
};

// Set-up.
void gpu_init();
void gpu_reset_state(int clear_vram);
void gpu_set_power_on_video_mode(int pal);
void gpu_set_screen_kind(unsigned kind);
void gpu_set_draw_timing(int on);
int gpu_draw_timing();
uint16_t* gpu_get_vram();
uint16_t* gpu_get_vram_ptr();
size_t gpu_get_vram_bytes();
// One VRAM word through the active back-end; 0 outside 1,024 x 512 (negative coordinates are outside).
uint16_t gpu_vram_peek(int x, int y);

// Ports.
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
uint32_t gpu_read_gpustat();
uint32_t gpu_read_gpuread();
void gpu_set_gp0_source(uint32_t guest_address);  // 0xFFFFFFFF = unknown

// Scheduler and DMA hooks.
void gpu_queue_service();
uint32_t gpu_queue_cycles_to_event();  // 0xFFFFFFFF = none, else at most 0xFFFFFFF0
// Neither the GPU queue's timing model nor the source GPU runtime runs: both advances do nothing.
int gpu_timing_steps_idle();
int gpu_queue_has_space();
int gpu_dma_walk_ready();
int gpu_dma_source_ll_ready();
uint32_t gpu_dma_vram_upload_words();
void gpu_ws_begin_linked_list();
void gpu_set_gp0_linked_list_node(uint32_t node_address, uint32_t word_count);
void gpu_ws_end_linked_list();
void gpu_ws_restore_linked_list_rank(uint32_t rank);
uint16_t gpu_gp0_ot_rank();
int gpu_source_dispatch(const SourceGpuDispatchRecord* record);

// GP0 decoding: words of a command by opcode (1-12), -1 polyline, 0 unknown.
int gp0_command_word_count(uint32_t opcode);

// Display.
void gpu_get_display_info(GpuDisplayInfo* info);
int gpu_video_standard_is_pal();
int gpu_display_is_interlaced();
int gpu_display_is_depth24();
int gpu_raster_skipped_row();
void gpu_observer_video_state(GpuObserverVideoState* out);
void gpu_get_crtc_debug(int* x1, int* x2, int* y1, int* y2, int* hres1, int* hres2);

// 24-bit (movie) display.
void gpu_set_depth24_crop_to_picture(int on);
int gpu_depth24_crop_to_picture();
void gpu_depth24_upload_span_reset();
int gpu_depth24_rgb_limit(int x, int width);
int gpu_depth24_present_hold_tick();
void gpu_depth24_on_savestate_loaded();
void gpu_depth24_present_row(const GpuDisplayInfo* info, int row, uint32_t* out, int count);
int gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, int frame_width, int right_crop);

// Display pixel readers (ARGB = FF000000h | R << 16 | G << 8 | B).
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g, uint8_t* b);
void gpu_display_pixel_rgb_in(const uint16_t* vram, const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g,
                              uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y);
int gpu_display_stage_placed(const GpuDisplayInfo* info, uint32_t* out);

// Vertical split screen.
int gpu_last_frame_vertical_split_screen();
void gpu_vertical_split_debug(int* active, int* left_age, int* right_age);

// VBlank edge and deferred present.
using GpuVblankCallback = void (*)();
void gpu_set_vblank_callback(GpuVblankCallback callback);
void gpu_vblank_tick();
int gpu_vblank_arm_deferred_present();
int gpu_vblank_present_pending();
void gpu_vblank_flush_present();
void gpu_vblank_clear_deferred_present();
void gpu_vblank_release_present_flush_guard();

// State image (VRAM travels separately through the dispatcher).
uint32_t gpu_snapshot_bytes();
void gpu_snapshot_write(uint8_t* buf);
int gpu_snapshot_validate(const uint8_t* buf, uint32_t size);
int gpu_snapshot_read(const uint8_t* buf, uint32_t size);
void gpu_snapshot_mask_present_helpers(uint8_t* buf, uint32_t size);

// Texture correction: perspective weights for textured triangles from the precise depths.
void gpu_texture_correction_set(int on);
int gpu_texture_correction_enabled();
void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction, uint64_t* no_source,
                                  uint64_t* no_depth);

// Counters for diagnostics.
extern uint64_t g_pollhack_vblank_count;
extern int32_t g_doff_min_last, g_doff_max_last, g_doff_cnt_last;
