// Presentation at VBlank: the choice of presenter and picture kind, the software presenter through
// an SDL renderer (streaming ARGB8888 texture, letterboxed logical presentation), screenshots, the
// present ring and the debug setters around them. Emulator thread, except the screenshot request,
// which any thread may make.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/gl/present_vsync.h"

struct SDL_Renderer;
struct SDL_Texture;
struct GpuDisplayInfo;

// The software presenter's objects; they only ever grow.
extern SDL_Renderer* sdl_renderer;
extern SDL_Texture* sdl_texture;
extern int sdl_texture_width, sdl_texture_height;
extern uint32_t* sdl_pixel_buf;
extern size_t sdl_pixel_buf_capacity;  // pixels
extern int g_logical_w;

// 24-bit (movie) staging.
extern int g_video_depth24_trailing_margin;
extern bool g_video_depth24_margin_explicit;
extern bool g_video_fmv_crop;
extern int s_d24_cutover_blank;

// Presentation settings and state.
extern int g_gl_fbo_present;
extern bool g_ws_adaptive_view;
extern int g_ws_adaptive_max_num, g_ws_adaptive_max_den;
extern int g_netplay_local_viewport, g_netplay_local_viewport_projection;
extern bool s_disabled_frame_presented, s_force_present_after_load;
extern bool s_sw_hold_valid;
extern int s_sw_hold_src[4], s_sw_hold_dst[4];
extern uint64_t s_fmv_timeline_epoch;

int ensure_sw_sdl_present();
int ensure_sdl_present_texture(int width, int height);
int ensure_sdl_pixel_buf_capacity(size_t pixels);
void depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* pixels, uint32_t width);
void software_present_with_telemetry(SDL_Renderer* renderer);
void software_present_capture(SDL_Renderer* renderer);
// A pending window screenshot from the frame Vulkan just presented (asked for before that present).
void vulkan_present_capture();
void present_session_reset();
// After a state load: the 24-bit cut-over blank and gap flags cleared, the previous-movie flag set.
void present_depth24_after_load(bool previous_movie);

// The launcher's "Frame blending" switch: each software-presented frame averaged with the previous
// one. PSX_FRAME_BLEND, when set, wins over it.
void sw_present_set_frame_blend(bool on);

// The VBlank phases: adaptive aspect and widescreen engage (17), presentation (25).
void vblank_adaptive_aspect_and_widescreen();
void vblank_present();

// Screenshots: a request is served by whichever presenter presents next.
int present_shot_request(const char* path);
int psx_video_telemetry_capture(const char* path);
int present_shot_take(char* buffer, int size);
int present_shot_pending();  // a request waits for the next present
void present_shot_done(int ok);
uint32_t present_shot_seq();
int present_shot_ok();

// One record per present.
struct PsxPresentRecord {
  uint32_t frame;
  uint16_t a, b, c;  // display width, presented height, presented width (blank: width, height, 0)
  uint16_t nw_offset;
  uint8_t path;  // 0 blank, 1 native43, 2 wide, 3 canonical
  uint8_t fallback;
  uint8_t ws_game_mode, native_43;
  int32_t frames_since_tag;
  uint16_t prev_gte_vertices, prev_overhang;
  uint8_t view_flag;
};
void present_ring_commit(uint8_t path, uint16_t a, uint16_t b, uint16_t c);
uint64_t present_ring_total();
int present_ring_get(uint64_t seq, PsxPresentRecord* out);

struct PsxVideoConfigTelemetry {
  uint8_t path;  // 2 OpenGL, 3 Vulkan, 1 software with a window, 0 headless
  int32_t internal_resolution;
  int32_t aspect_num, aspect_den;
  uint8_t wide;
};
void psx_video_config_telemetry(PsxVideoConfigTelemetry* out);
void psx_display_timing_json(char* buffer, int size);
int psx_debug_display_aspect(int num, int den, int adaptive);
int psx_debug_window_size(uint32_t width, uint32_t height);
