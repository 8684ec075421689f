/*
 * Turns the guest's display state into one presented picture per VBlank. vblank_present reads the
 * display info, classifies the picture as blank, 24-bit, framed, 4:3 or wide, and hands it to
 * OpenGL, to Vulkan, or to the SDL renderer by way of the staging buffer sdl_pixel_buf. The SDL
 * objects are created on demand and shared by the helpers, so a caller must ensure texture and
 * buffer size before writing to them. Screenshots pass through a one-slot request: any thread
 * files it, the next present takes it, and a sequence number announces the result. The aspect
 * phase keeps the renderers and the widescreen projection in step with the window.
 */
#include "host/sw_present.h"

#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_render.h>
#include <SDL3/SDL_video.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "common/png_write.h"
#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/frame_diagnostics.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "host/frame_loop.h"
#include "host/frame_pacing.h"
#include "host/host_window.h"
#include "host/netplay_glue.h"
#include "host/speed_modes.h"
#include "host/start_refusal.h"
#include "host/video_resolution.h"
#include "media/mdec.h"
#include "overlay/host_osd.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_present_settings.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/host_time.h"
#include "render/vk/vk_renderer.h"
#include "runtime/core/gte.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/exec/fntrace.h"

SDL_Renderer* sdl_renderer = nullptr;
SDL_Texture* sdl_texture = nullptr;
int sdl_texture_width = 0, sdl_texture_height = 0;
uint32_t* sdl_pixel_buf = nullptr;
size_t sdl_pixel_buf_capacity = 0;
// Width of the logical canvas, whose height is 480 times the present scale; 640 is 4:3 at scale 1.
int g_logical_w = 640;

int g_video_depth24_trailing_margin = 0;
bool g_video_depth24_margin_explicit = false;
bool g_video_fmv_crop = false;
// Count of 24-bit pictures still to be painted black: note_depth24_start sets it to 2 and
// depth24_stage_scanout counts it down.
int s_d24_cutover_blank = 0;

// When 0, OpenGL pictures skip the direct path in vblank_present and go through the CPU staging
// buffer.
int g_gl_fbo_present = 1;
bool g_ws_adaptive_view = false;
// Widest aspect the adaptive view may take; a value below 1 in either means no cap, and the
// picture follows the window.
int g_ws_adaptive_max_num = 0, g_ws_adaptive_max_den = 0;
int g_netplay_local_viewport = 0, g_netplay_local_viewport_projection = 0;
// The first flag lets a run of blank VBlanks draw black once; the second overrides it, so a blank
// display is drawn again after a load.
bool s_disabled_frame_presented = false, s_force_present_after_load = false;
bool s_sw_hold_valid = false;
int s_sw_hold_src[4] = {}, s_sw_hold_dst[4] = {};
uint64_t s_fmv_timeline_epoch = 0;

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;
// Multiplied by the square of the scale: at 4x the staging buffer starts with 16 * 368,640 =
// 5,898,240 pixels.
constexpr size_t kStagingPixelsPerScale = 640 * 576;  // 368,640
constexpr uint64_t kSlowPresentMs = 251;
constexpr size_t kBlendMaxPixels = 640 * 512;  // 327,680
constexpr size_t kPresentRingSize = 4096;

// Movie-start detection: whether the decoder was active at the previous 24-bit VBlank, and whether
// a pause or another picture kind has been seen since the last cut-over.
int s_d24_prev_mdec = 0, s_d24_saw_gap = 0;
// Filter last set on sdl_texture: 1 nearest, 0 linear, -1 not known yet, which makes the first
// texture_scale_mode call go through.
int s_sw_scale_nearest = -1;
// -1 until decided; the first frame_blend call then reads the environment.
int s_blend_cfg = -1;
// Pixel count of the frame kept in s_blend_prev; 0 means there is none to blend with.
size_t s_blend_prev_px = 0;
std::vector<uint32_t> s_blend_prev;  // sized at the first blended frame: most runs never blend
std::vector<uint32_t> s_black_pad;

// Screenshot request, shared with other threads.
std::mutex s_present_shot_mtx;
int s_present_shot_pending = 0;
char s_present_shot_path[512];
// Written before the sequence number is raised, so a thread that sees a new number finds the
// result already stored.
std::atomic<int> s_present_shot_ok{0};
std::atomic<uint32_t> s_present_shot_seq{0};

PsxPresentRecord s_pres_ring[kPresentRingSize];
// Counts records ever written, not those held; record n lives at index n % 4096.
uint64_t s_pres_ring_total = 0;

int present_scale() { return g_video_scale > 0 ? g_video_scale : 1; }

// The width follows from the aspect with integer division: 16:9 at scale 1 gives 16 * 480 / 9 =
// 853. A zero or negative term falls back to 640.
void set_logical_presentation(int num, int den) {
  const int k = present_scale();
  g_logical_w = den > 0 && num > 0 ? k * num * 480 / den : 640;
  if (g_logical_w <= 0) g_logical_w = 640;
  SDL_SetRenderLogicalPresentation(sdl_renderer, g_logical_w, k * 480, SDL_LOGICAL_PRESENTATION_LETTERBOX);
}

void texture_scale_mode(bool nearest) {
  if (!sdl_texture || int(nearest) == s_sw_scale_nearest) return;
  SDL_SetTextureScaleMode(sdl_texture, nearest ? SDL_SCALEMODE_NEAREST : SDL_SCALEMODE_LINEAR);
  s_sw_scale_nearest = nearest;
}

// Present state of the current VBlank, handed from the picture staging to the software present.
struct Staged {
  // out_w and out_h are the staged size after scaling; height is the unscaled guest height, which
  // the pillarbox placement needs.
  int out_w = 0, out_h = 0, height = 0;
  bool pillar = false, depth24 = false;
};

void software_present_frame(const Staged& st) {
  // The objects are checked again after the creation attempt, so a failed set-up drops this
  // picture and the next VBlank tries again.
  if ((!sdl_renderer || !sdl_texture) && (ensure_sw_sdl_present() != 0 || !sdl_renderer || !sdl_texture)) return;
  if (ensure_sdl_present_texture(std::max(st.out_w, 1), std::max(st.out_h, 1)) != 0) return;
  const SDL_Rect src_area{0, 0, st.out_w, st.out_h};
  SDL_UpdateTexture(sdl_texture, &src_area, sdl_pixel_buf, st.out_w * 4);
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  gpu_timeline_note(6, 3, uint32_t(di.display_y) << 16 | uint32_t(di.display_x));
  if (present_image_ring_recording())
    present_image_ring_push_argb(uint32_t(s_frame_count), reinterpret_cast<const uint32_t*>(sdl_pixel_buf), st.out_w,
                                 st.out_h, st.out_w);
  const int k = present_scale();
  // The texture can be taller than the picture and still hold rows of an earlier one. Linear
  // filtering at the lower edge may reach one row past the source, so that row is made black. The
  // comparison with the texture height guarantees that the row exists.
  if (st.out_h < k * 576 && st.out_h < sdl_texture_height) {
    if (s_black_pad.size() < size_t(st.out_w)) s_black_pad.assign(size_t(st.out_w), kOpaqueBlack);
    const SDL_Rect pad{0, st.out_h, st.out_w, 1};
    SDL_UpdateTexture(sdl_texture, &pad, s_black_pad.data(), st.out_w * 4);
  }
  SDL_FRect dst{0, 0, float(g_logical_w), float(k * 480)};
  // A pillarboxed picture keeps a 4:3 area in the middle of the canvas: with a width of 853 at
  // scale 1 it starts at x = 106 and is 640 wide. Heights below 240 are not stretched to fill it:
  // 224 lines become 448 of 480, with 16 black above and below.
  if (st.pillar) {
    dst.x = float((g_logical_w - k * 640) / 2);
    dst.w = float(k * 640);
    if (st.height >= 1 && st.height <= 239) {
      dst.h = float(std::max(1, st.height * k * 480 / 240));
      dst.y = (float(k * 480) - dst.h) / 2;
    }
  }
  // 24-bit pictures use nearest filtering even when smoothing is on.
  texture_scale_mode(st.depth24 || !g_video_aa);
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl_renderer);
  const SDL_FRect src{0, 0, float(st.out_w), float(st.out_h)};
  SDL_RenderTexture(sdl_renderer, sdl_texture, &src, &dst);
  host_osd_draw_sdl(sdl_renderer);
  s_sw_hold_src[0] = 0, s_sw_hold_src[1] = 0, s_sw_hold_src[2] = st.out_w, s_sw_hold_src[3] = st.out_h;
  s_sw_hold_dst[0] = int(dst.x), s_sw_hold_dst[1] = int(dst.y), s_sw_hold_dst[2] = int(dst.w), s_sw_hold_dst[3] = int(dst.h);
  s_sw_hold_valid = true;

  latency_ring_mark(2);
  const int64_t t0 = psx_host_mono_ms();
  software_present_with_telemetry(sdl_renderer);
  const uint64_t took = uint64_t(psx_host_mono_ms() - t0);
  latency_ring_mark(3);
  netplay_note_present();
  // After three slow presents VSync is switched off, so a blocking swap cannot keep stalling the
  // emulator thread. The count is not reset by fast presents in between. The flag is set only if
  // SDL accepts the change, so a refusal is retried at the next slow present.
  if (took >= kSlowPresentMs && !g_present_vsync_disabled && ++g_present_slow_count >= 3 &&
      SDL_SetRenderVSync(sdl_renderer, 0))
    g_present_vsync_disabled = 1;
}

// The ring gets its record before the early return, so blank VBlanks are logged even when nothing
// is drawn.
void present_blank(const GpuDisplayInfo& di) {
  smooth_60_present(nullptr, 0, 0, false);
  present_ring_commit(0, uint16_t(di.width), uint16_t(di.height), 0);
  if (s_disabled_frame_presented && !s_force_present_after_load) return;
  s_disabled_frame_presented = true;
  s_force_present_after_load = false;
  if (g_gl_active) return gl_renderer_present_blank();
  if (g_vk_active) return vk_renderer_present_blank();
  if (!sdl_renderer && ensure_sw_sdl_present() != 0) return;
  if (!sdl_renderer) return;
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl_renderer);
  host_osd_draw_sdl(sdl_renderer);
  software_present_with_telemetry(sdl_renderer);
}

// Arms the black cut-over at the start of a movie. It needs the decoder to become active while a
// gap is on record; a gap is a picture that is not 24-bit, or a decoder idle over the longer
// window of 30. A short decoder pause inside a movie therefore does not blank it again. It must
// run before staging, because the current picture is the first to be blanked.
void note_depth24_start(const GpuDisplayInfo& di) {
  if (!di.depth24) {
    s_d24_prev_mdec = 0;
    s_d24_cutover_blank = 0;
    s_d24_saw_gap = 1;
    return;
  }
  const int recent = mdec_recently_active(3);
  if (!mdec_recently_active(30)) s_d24_saw_gap = 1;
  if (recent && s_d24_saw_gap && !s_d24_prev_mdec) {
    s_d24_cutover_blank = 2;
    s_d24_saw_gap = 0;
  }
  s_d24_prev_mdec = recent;
}

void frame_blend(uint32_t* px, size_t n) {
  if (s_blend_cfg < 0) s_blend_cfg = psx_env_leading_one("PSX_FRAME_BLEND") ? 1 : 0;
  if (!s_blend_cfg || n > kBlendMaxPixels) return;
  if (s_blend_prev_px == n) {
    for (size_t i = 0; i < n; ++i) {
      const uint32_t cur = px[i];
      // Halves both pixels before adding, so no channel can overflow; the mask removes the bit
      // shifted in from the neighbouring channel. 255 and 0 give 127, and 255 with 255 gives 254.
      px[i] = (((cur >> 1) & 0x7F7F7F) + ((s_blend_prev[i] >> 1) & 0x7F7F7F)) | kOpaqueBlack;
      // The unblended pixel is kept, so a picture mixes with just one predecessor and trails do
      // not build up.
      s_blend_prev[i] = cur;
    }
  } else {
    // The first frame, or one with a different pixel count, is stored and shown unblended. The
    // buffer is resized straight to the maximum, so later size changes need no further allocation.
    if (s_blend_prev.size() < n) s_blend_prev.resize(kBlendMaxPixels);
    std::memcpy(s_blend_prev.data(), px, n * 4);
    s_blend_prev_px = n;
  }
}

}  // namespace

void sw_present_set_frame_blend(bool on) {
  s_blend_cfg = psx_env_present("PSX_FRAME_BLEND") ? (psx_env_leading_one("PSX_FRAME_BLEND") ? 1 : 0) : (on ? 1 : 0);
}

// ---- software presenter objects ----

int ensure_sw_sdl_present() {
  // Returns 0 when renderer, texture and staging buffer all exist, else -1. Each part is created
  // only if missing, so a call after a partial failure resumes where the last one stopped.
  if (!sdl_window) return -1;
  const int k = present_scale();
  if (!sdl_renderer) {
    SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetPointerProperty(props, SDL_PROP_RENDERER_CREATE_WINDOW_POINTER, sdl_window);
    if (present_effective_swap_interval() != 0) SDL_SetNumberProperty(props, SDL_PROP_RENDERER_CREATE_PRESENT_VSYNC_NUMBER, 1);
    // The OpenGL back-end draws in its own context on this thread. SDL's OpenGL renderer, and the
    // OpenGL texture behind an accelerated window surface, would make their context current under
    // it and its drawing would land there, so this window presents without OpenGL.
    const bool gl_draws = gr_backend() == 1;
    if (gl_draws) {
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      SDL_SetStringProperty(props, SDL_PROP_RENDERER_CREATE_NAME_STRING, SDL_SOFTWARE_RENDERER);
    }
    sdl_renderer = SDL_CreateRendererWithProperties(props);
    SDL_DestroyProperties(props);
    // The plain retry is left out when OpenGL draws, because SDL could then choose its own OpenGL
    // renderer.
    if (!sdl_renderer && !gl_draws) sdl_renderer = SDL_CreateRenderer(sdl_window, nullptr);
    if (!sdl_renderer) {
      std::fprintf(stderr, "tessivane: netplay SW present: SDL_CreateRenderer failed: %s\n", SDL_GetError());
      return -1;
    }
    set_logical_presentation(g_video_aspect_num, g_video_aspect_den);
  }
  if (!sdl_texture && ensure_sdl_present_texture(640 * k, 576 * k) != 0) {
    std::fprintf(stderr, "tessivane: netplay SW present: SDL_CreateTexture failed: %s\n", SDL_GetError());
    return -1;
  }
  if (!sdl_pixel_buf) {
    // Capped at 4 like the scale in vblank_present, which enlarges the buffer itself if a picture
    // needs more.
    const size_t s = size_t(std::min(k, 4));
    if (!ensure_sdl_pixel_buf_capacity(s * s * kStagingPixelsPerScale)) {
      std::fprintf(stderr, "tessivane: netplay SW present: staging alloc failed\n");
      return -1;
    }
  }
  return 0;
}

int ensure_sdl_present_texture(int w, int h) {
  if (sdl_texture && sdl_texture_width >= w && sdl_texture_height >= h) return 0;
  // Each side grows independently and never shrinks: a 640x576 texture asked for 720x480 becomes
  // 720x576. Callers therefore must draw with a source rectangle, not the whole texture.
  const int nw = std::max(sdl_texture_width, w), nh = std::max(sdl_texture_height, h);
  SDL_Texture* t = sdl_renderer ? SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888,
                                                    SDL_TEXTUREACCESS_STREAMING, nw, nh)
                                : nullptr;
  if (!t) {
    std::fprintf(stderr, "tessivane: SDL_CreateTexture %dx%d failed: %s\n", nw, nh, SDL_GetError());
    return -1;
  }
  // The filter belongs to the texture object, so the cached value is renewed together with it;
  // otherwise texture_scale_mode could skip a needed change.
  SDL_SetTextureScaleMode(t, g_video_aa ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
  s_sw_scale_nearest = g_video_aa ? 0 : 1;
  // The old texture is released only after the new one exists, so a failed creation leaves the
  // presenter usable at its former size.
  if (sdl_texture) SDL_DestroyTexture(sdl_texture);
  sdl_texture = t;
  sdl_texture_width = nw;
  sdl_texture_height = nh;
  return 0;
}

// Returns 1 on success and 0 on failure, unlike the two functions above, where 0 is success. If
// realloc fails, the old block and its capacity stay valid.
int ensure_sdl_pixel_buf_capacity(size_t n) {
  if (sdl_pixel_buf && sdl_pixel_buf_capacity >= n) return 1;
  void* p = std::realloc(sdl_pixel_buf, n * sizeof(uint32_t));
  if (!p) {
    std::fprintf(stderr, "tessivane: failed to allocate %zu present pixels\n", n);
    return 0;
  }
  sdl_pixel_buf = static_cast<uint32_t*>(p);
  sdl_pixel_buf_capacity = n;
  return 1;
}

void depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* pixels, uint32_t width) {
  // With movie cropping on, the trailing margin counts only if it was set explicitly.
  const int margin = !g_video_fmv_crop || g_video_depth24_margin_explicit ? g_video_depth24_trailing_margin : 0;
  if (!gpu_depth24_stage_scanout(info, pixels, int(width), margin) || width <= 7) return;
  // The scan-out is staged first and then overwritten, so a picture that could not be staged does
  // not use up one of the blank frames.
  if (s_d24_cutover_blank >= 1) {
    --s_d24_cutover_blank;
    std::fill_n(pixels, size_t(width) * size_t(std::max(info->screen_height, 0)), kOpaqueBlack);
  }
}

void software_present_with_telemetry(SDL_Renderer* renderer) {
  // The capture has to come before SDL_RenderPresent, since the back buffer's contents are not
  // defined after it.
  software_present_capture(renderer);
  int w = 0, h = 0;
  SDL_GetCurrentRenderOutputSize(renderer, &w, &h);
  psx_video_telemetry_compose(1, gr_scale(), 0, 0, w, h, 0, 0);
  psx_video_telemetry_present(SDL_RenderPresent(renderer) ? 1 : 0);
}

void software_present_capture(SDL_Renderer* renderer) {
  char path[512];
  // Taking the request clears it, so each way out from here on must reach present_shot_done, or
  // the requester would wait for a result that does not come.
  if (!present_shot_take(path, sizeof path)) return;
  bool ok = false;
  // The picture is read in the letterboxed frame and placed into a window-sized image with its black
  // bars, as the window shows it.
  int win_w = 0, win_h = 0;
  SDL_GetRenderOutputSize(renderer, &win_w, &win_h);
  // Starts as the whole window and is narrowed to the letterbox: a 4:3 canvas in a 1920x1080
  // window gives x = 240 and a width of 1440.
  SDL_FRect frame{0, 0, float(win_w), float(win_h)};
  SDL_GetRenderLogicalPresentationRect(renderer, &frame);
  if (SDL_Surface* s = SDL_RenderReadPixels(renderer, nullptr)) {
    SDL_Surface* rgb = SDL_ConvertSurface(s, SDL_PIXELFORMAT_RGB24);
    if (rgb && win_w > 0 && win_h > 0) {
      // Zero-filled, which supplies the black bars; only the part inside the frame is copied over.
      std::vector<uint8_t> rows(size_t(win_w) * win_h * 3, 0);
      // Origin and size are clamped so that rounding of the frame rectangle cannot push the row
      // copies outside the image.
      const int x0 = std::clamp(int(frame.x), 0, win_w), y0 = std::clamp(int(frame.y), 0, win_h);
      const int w = std::min(rgb->w, win_w - x0), h = std::min(rgb->h, win_h - y0);
      for (int y = 0; y < h; ++y)
        std::memcpy(&rows[(size_t(y0 + y) * win_w + x0) * 3],
                    static_cast<const uint8_t*>(rgb->pixels) + size_t(y) * rgb->pitch, size_t(w) * 3);
      std::string error;
      ok = png_publish_channels(path, rows.data(), uint32_t(win_w), uint32_t(win_h), &error);
      if (!ok) std::fprintf(stderr, "tessivane: screenshot %s: %s\n", path, error.c_str());
    }
    if (rgb) SDL_DestroySurface(rgb);
    SDL_DestroySurface(s);
  }
  present_shot_done(ok ? 1 : 0);
}

void vulkan_present_capture() {
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
  // Yields a picture only if a capture was asked for before the present; it serves both the image
  // ring and a waiting screenshot.
  if (!vk_renderer_take_window_capture(&rgb, &w, &h)) return;
  if (present_image_ring_recording()) present_image_ring_push_rgb(uint32_t(s_frame_count), rgb.data(), w, h);
  char path[512];
  if (!present_shot_take(path, sizeof path)) return;
  std::string error;
  const bool ok = png_publish_channels(path, rgb.data(), uint32_t(w), uint32_t(h), &error);
  if (!ok) std::fprintf(stderr, "tessivane: screenshot %s: %s\n", path, error.c_str());
  present_shot_done(ok ? 1 : 0);
}

void present_session_reset() {
  vblank_diagnostics_session_reset();
  s_disabled_frame_presented = false;
  s_force_present_after_load = false;
  s_sw_hold_valid = false;
  s_frame_pacer = 0;
  s_d24_prev_mdec = 0;
  // With the gap flag down, the cut-over stays unarmed until note_depth24_start has seen a gap in
  // the new session.
  s_d24_saw_gap = 0;
  s_d24_cutover_blank = 0;
  smooth_60_reset();
  gpu_vblank_clear_deferred_present();
  speed_modes_session_reset();
}

void present_depth24_after_load(bool previous_movie) {
  // Clearing the gap keeps a movie that was already running in the loaded state from being blanked
  // as if it had just begun.
  s_d24_cutover_blank = 0;
  s_d24_saw_gap = 0;
  s_d24_prev_mdec = previous_movie ? 1 : 0;
}

// ---- VBlank phases ----

void vblank_adaptive_aspect_and_widescreen() {
  if (g_ws_adaptive_view && sdl_window) {
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    if (w > 0 && h > 0) {
      int num = 4, den = 3;
      // The one-pixel allowance keeps a window that rounds slightly wide at 4:3: 641x480 gives
      // 1920 > 1920, which is false. Narrower windows also stay at 4:3.
      if (3 * (w - 1) > 4 * h) {
        // Compares the window with the cap by cross-multiplying in 64 bits. With a cap of 16:9,
        // 2560x1080 gives 23,040 >= 17,280 and is held at 16:9; 1600x1000 stays below it and
        // reduces to 8:5.
        if (g_ws_adaptive_max_num >= 1 && g_ws_adaptive_max_den >= 1 &&
            int64_t(w) * g_ws_adaptive_max_den >= int64_t(h) * g_ws_adaptive_max_num) {
          num = g_ws_adaptive_max_num, den = g_ws_adaptive_max_den;
        } else {
          const int g = std::gcd(w, h);
          num = w / g, den = h / g;
        }
        if (g_ws_native_wide && num * 3 > den * 4) gl_renderer_fit_wide_aspect(gpu_ws_display_width(), &num, &den);
      }
      // OpenGL, Vulkan, the SDL canvas and the projection must agree on the aspect, so they are
      // updated together, and only when it changes.
      if (num != g_video_aspect_num || den != g_video_aspect_den) {
        g_video_aspect_num = num, g_video_aspect_den = den;
        gl_renderer_set_display_aspect(num, den);
        vk_renderer_set_display_aspect(num, den);
        if (sdl_renderer) set_logical_presentation(num, den);
        refresh_widescreen_projection();
      }
    }
  }
  // Widescreen engages at the first VBlank that finds the game started; from then on the
  // projection is refreshed at each one.
  if (!g_ws_engaged) {
    if (fntrace_is_game_started()) {
      g_ws_engaged = true;
      g_ws_projection_mode = -1;
      refresh_widescreen_projection();
    }
  } else {
    refresh_widescreen_projection();
  }
}

void vblank_present() {
  const uint64_t perf_start = runtime_perf_section_begin();
  // Closes the timing section from its destructor, so the many early returns below cannot leave it
  // open.
  struct SectionEnd {
    uint64_t start;
    ~SectionEnd() { runtime_perf_section_end_present(start); }
  } section{perf_start};

  if (s_force_present_after_load && g_gl_active) gl_renderer_flush_cpu_uploads();
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  // Runs before the blank test, so a disabled display that is not 24-bit also counts as a gap
  // between movies.
  note_depth24_start(di);
  if (di.disabled || di.width == 0 || di.height == 0) return present_blank(di);
  s_disabled_frame_presented = false;
  s_force_present_after_load = false;

  const bool d24 = di.depth24 != 0;
  const bool framed = di.frame_valid && !d24;
  int width = di.width, height = di.height;
  if (d24 && di.screen_height != 0) height = di.screen_height;
  else if (framed) width = di.frame_width, height = di.frame_height;
  // The engine answers 0 in mode 0 too; a game running with widescreen off keeps the 4:3 picture it had
  // before it started instead of stretching to the window's height.
  const bool present_43 =
      !(g_ws_engaged && g_ws_projection_mode > 0 && !d24 && !framed && gpu_ws_present_native_43() == 0);
  // Blending suspends for movies only: a 4:3 picture blends like a wide one.
  if (g_gl_active) gl_renderer_set_interpolation_suspended(mdec_recently_active(2));
  // present_43 is true for 24-bit and framed pictures, so wide implies neither; the wide branches
  // below rely on that.
  bool wide = !present_43 && g_ws_engaged && ws_native_wide_active() && gr_wide_supported();
  if (wide) width = di.width + ws_nw_extra();

  // The buffer is sized for the largest scale staged, up to 4x: a 320x240 picture at 2x needs
  // 307,200 pixels.
  const int k = std::clamp(std::max(gr_scale(), g_video_scale), 1, 4);
  if (!ensure_sdl_pixel_buf_capacity(size_t(std::max(height, di.height)) * size_t(width) * size_t(k * k))) return;
  bool pillar = false;
  if (g_ws_engaged)
    pillar = g_netplay_local_viewport == 1 && !g_netplay_local_viewport_projection ? g_ws_projection_mode == 2
                                                                                   : g_ws_native_wide != 0;
  present_ring_commit(present_43 ? 1 : wide ? 2 : 3, uint16_t(di.width), uint16_t(height), uint16_t(width));

  if (g_gl_active && g_gl_fbo_present && !d24 && !framed) {
    if (!wide) {
      gl_renderer_present_vram(di.display_x, di.display_y, width, di.height, g_video_aa, pillar || present_43);
      return netplay_note_present();
    }
    // If the wide framebuffer cannot be presented, control falls through to the CPU path below.
    if (gl_renderer_present_wide_fbo(di.display_x, di.display_y, di.height, g_video_aa)) return netplay_note_present();
  }
  // The software presenter reads the CPU copy, also when the OpenGL back-end draws but does not present.
  if ((g_gl_active || gr_backend() == 1) && !d24) gl_renderer_sync_cpu();
  if (!g_gl_active && g_vk_active) {
    // Vulkan must be told before the present that a capture is wanted; vulkan_present_capture
    // collects it afterwards.
    if (present_shot_pending() || present_image_ring_recording()) vk_renderer_capture_next_present();
    if (d24) {
      depth24_stage_scanout(&di, sdl_pixel_buf, uint32_t(width));
      vk_renderer_present_cpu(sdl_pixel_buf, width, height, 0, present_43);
    } else if (framed) {
      vk_renderer_sync_cpu();
      gpu_display_stage_placed(&di, sdl_pixel_buf);
      vk_renderer_present_cpu(sdl_pixel_buf, width, height, g_video_aa, 1);
    } else if (wide) {
      if (!vk_renderer_present_wide(di.display_x, di.display_y, di.height, g_video_aa))
        vk_renderer_present_vram(di.display_x, di.display_y, width, di.height, g_video_aa, pillar || present_43);
    } else {
      vk_renderer_present_vram(di.display_x, di.display_y, width, di.height, g_video_aa, pillar || present_43);
    }
    vulkan_present_capture();
    return netplay_note_present();
  }

  // The CPU path: the software presenter, and OpenGL for framed, 24-bit or non-FBO pictures.
  const bool software = !g_gl_active;
  // A scaled picture is staged at the scale the back-end draws at (the staging buffer holds at most
  // 4x); a back-end at native scale gives a 1x picture, whatever the host's setting.
  const int drawn = std::min(gr_scale(), 4);
  // Example: a host scale of 4 with a back-end drawing at 2x stages at 2x; a back-end at 1x stages
  // at 1x.
  int s = software && g_video_scale >= 2 && drawn >= 2 && !d24 && !framed ? drawn : 1;
  if (wide) {
    // This scale is not limited to 4, so the capacity test must come before rendering; the width
    // passed on is a pitch in bytes.
    s = std::max(gr_scale(), 1);
    if (size_t(height) * s * width * s > sdl_pixel_buf_capacity ||
        gr_render_wide_display(sdl_pixel_buf, width * s * 4, di.display_x, di.display_y, di.height) < 1) {
      // The wide picture did not fit or could not be rendered: width and scale go back to the
      // canonical picture.
      wide = false;
      width = di.width;
      s = software && g_video_scale >= 2 && drawn >= 2 ? drawn : 1;
      // Amends the record committed earlier in this same VBlank, which is the newest one, so the
      // ring shows the path really taken.
      PsxPresentRecord& r = s_pres_ring[(s_pres_ring_total - 1) % kPresentRingSize];
      r.path = 3, r.c = uint16_t(width), r.fallback = 1;
    }
  }
  if (!wide) {
    if (s >= 2) {
      if (size_t(height) * s * width * s > sdl_pixel_buf_capacity) s = 1;
      else gr_render_display_hires(sdl_pixel_buf, s * width * 4, di.display_x, di.display_y, width, di.height);
    }
    // Not an else: the capacity test above may just have lowered s to 1, and the picture must then
    // be staged here.
    if (s < 2) {
      if (d24) depth24_stage_scanout(&di, sdl_pixel_buf, uint32_t(width));
      else if (framed) gpu_display_stage_placed(&di, sdl_pixel_buf);
      else
        for (int r = 0; r < di.height; ++r)
          for (int c = 0; c < width; ++c) sdl_pixel_buf[size_t(r) * width + c] = gpu_display_pixel_argb(&di, c, r);
    }
  }
  const int out_w = width * s, out_h = height * s;
  if (present_43 || d24) pillar = true;
  // Comes last because pillar may already be set from g_ws_native_wide, while a wide picture fills
  // the canvas by itself.
  if (wide) pillar = false;
  smooth_60_present(sdl_pixel_buf, uint32_t(out_w), uint32_t(out_h), software && !d24 && !present_43);
  // Blending is limited to plain 1x pictures and is skipped while the 60 fps smoothing is on.
  if (software && !g_smooth_60fps && s == 1 && !wide && !d24 && !framed)
    frame_blend(sdl_pixel_buf, size_t(out_w) * size_t(out_h));
  if (!software) {
    gl_renderer_set_fmv_filter(unsigned(g_video_fmv_filter));
    gl_renderer_note_present_depth24(d24);
    gl_renderer_present(sdl_pixel_buf, out_w, out_h, g_video_aa, pillar, 0, psx_cycle_count, s_frame_count,
                        s_fmv_timeline_epoch, cdrom_get_stream_generation(), uint64_t(cdrom_get_stream_start_lba()),
                        uint64_t(cdrom_get_delivered_lba()), mdec_get_decode_count());
    return netplay_note_present();
  }
  Staged st;
  st.out_w = out_w, st.out_h = out_h, st.height = height, st.pillar = pillar, st.depth24 = d24;
  software_present_frame(st);
}

// ---- screenshots, present ring and debug setters ----

int present_shot_request(const char* path) {
  // There is one slot: a second request made before the next present replaces the first path.
  // Returns 1 when the request is queued, not when the image is written.
  if (!path || !*path || g_headless) return 0;
  std::lock_guard<std::mutex> lock(s_present_shot_mtx);
  std::snprintf(s_present_shot_path, sizeof s_present_shot_path, "%s", path);
  s_present_shot_pending = 1;
  return 1;
}

int psx_video_telemetry_capture(const char* path) {
  // Refuses a path of 512 characters or more, which the request would otherwise cut short; a null
  // path is turned down by the request itself.
  if (path && std::strlen(path) >= sizeof s_present_shot_path) return 0;
  return present_shot_request(path);
}

// Hands a request to a single taker: the flag is cleared under the lock, even if no buffer is
// given.
int present_shot_take(char* buffer, int size) {
  std::lock_guard<std::mutex> lock(s_present_shot_mtx);
  if (!s_present_shot_pending) return 0;
  s_present_shot_pending = 0;
  if (buffer && size > 0) std::snprintf(buffer, size_t(size), "%s", s_present_shot_path);
  return 1;
}

int present_shot_pending() {
  std::lock_guard<std::mutex> lock(s_present_shot_mtx);
  return s_present_shot_pending;
}

void present_shot_done(int ok) {
  s_present_shot_ok.store(ok ? 1 : 0);
  s_present_shot_seq.fetch_add(1);
}

uint32_t present_shot_seq() { return s_present_shot_seq.load(); }
int present_shot_ok() { return s_present_shot_ok.load(); }

void present_ring_commit(uint8_t path, uint16_t a, uint16_t b, uint16_t c) {
  GpuWsDebug ws{};
  gpu_ws_get_debug(&ws);
  PsxPresentRecord& r = s_pres_ring[s_pres_ring_total++ % kPresentRingSize];
  r = PsxPresentRecord{};
  r.frame = uint32_t(s_frame_count);
  r.a = a, r.b = b, r.c = c;
  r.nw_offset = ws.nw_extra > 0 ? uint16_t(std::min(ws.nw_extra, 0xFFFF)) : 0;
  r.path = path;
  r.ws_game_mode = uint8_t(ws.game_mode);
  r.native_43 = uint8_t(ws.present_native_43 ? 1 : 0);
  // Subtracts as unsigned, so a wrapped frame counter does not overflow; the cast then gives the
  // signed distance.
  r.frames_since_tag = int32_t(uint32_t(ws.cur_frame) - uint32_t(ws.last_tag_frame));
  r.prev_gte_vertices = uint16_t(std::min<uint32_t>(ws.gte_verts, 0xFFFF));
  r.prev_overhang = uint16_t(std::min<uint32_t>(ws.ovh_prims, 0xFFFF));
  r.view_flag = ws.view_anchor ? 1 : 0;
}

uint64_t present_ring_total() { return s_pres_ring_total; }

int present_ring_get(uint64_t seq, PsxPresentRecord* out) {
  // Accepts the records still held: with 5000 written, 904 to 4999 can be read, while 903 has been
  // overwritten.
  if (!out || seq >= s_pres_ring_total || s_pres_ring_total - seq > kPresentRingSize) return 0;
  *out = s_pres_ring[seq % kPresentRingSize];
  return 1;
}

void psx_video_config_telemetry(PsxVideoConfigTelemetry* out) {
  if (!out) return;
  out->path = g_gl_active ? 2 : g_vk_active ? 3 : (!g_headless && sdl_window) ? 1 : 0;
  out->internal_resolution = effective_internal_resolution();
  out->aspect_num = g_video_aspect_num;
  out->aspect_den = g_video_aspect_den;
  // Cross-multiplied, so any ratio equal to 4:3, such as 8:6, is not reported as wide.
  out->wide = g_ws_engaged && g_video_aspect_num * 3 != g_video_aspect_den * 4;
}

void psx_display_timing_json(char* buffer, int size) {
  if (!buffer || size <= 0) return;
  const int pal = psx_video_timing_is_pal();
  // Writes object members without the outer braces, for a caller to embed; a small buffer cuts the
  // text short but keeps it terminated.
  std::snprintf(buffer, size_t(size),
                "\"pal\":%d,\"guest_hz\":%.6f,\"pacer_hz\":%.6f,\"host_hz\":%.3f,\"vsync_requested\":%d,"
                "\"swap_requested\":%d,\"vsync_owns_clock\":%d,\"fast_forward\":%d,\"spu_hq_enabled\":%d,"
                "\"spu_hq_proven\":%d,\"spu_hq_reverts\":%llu,\"spu_hq_correlation\":%.6f,\"spu_hq_level_ratio\":%.6f,"
                "\"spu_hq_gain\":%.6f,\"fast_forward_target\":%.1f,\"fast_forward_toggle_mode\":%d,\"swaps\":{%s}",
                pal, pal ? 50.0 : 59.94, g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 0.0, g_host_refresh_hz,
                g_video_vsync, present_effective_swap_interval(), psx_present_vsync_owns_cadence(),
                s_presentation_fast_forward, 0, 0, 0ull, 0.0, 0.0, 0.0, manual_fast_forward_multiplier(),
                g_fast_forward_toggle_mode ? 1 : 0, "");
}

int psx_debug_display_aspect(int num, int den, int adaptive) {
  // Adaptive mode just stores the cap; the next vblank_adaptive_aspect_and_widescreen works out
  // the aspect from the window.
  if (adaptive) {
    g_ws_adaptive_view = true;
    g_ws_adaptive_max_num = num, g_ws_adaptive_max_den = den;
    return 1;
  }
  // A fixed aspect needs terms from 1 to 99 and must not be narrower than 4:3: 4:3 gives 12 < 12
  // and passes, 5:4 gives 15 < 16 and is rejected.
  if (num < 1 || num > 99 || den < 1 || den > 99 || num * 3 < den * 4) {
    std::fprintf(stderr, "tessivane: mod rejected invalid display aspect %u:%u\n", unsigned(num), unsigned(den));
    return 0;
  }
  g_video_aspect_num = num, g_video_aspect_den = den;
  // Adaptive view has to be off, or the next VBlank would replace the fixed aspect with the
  // window's.
  g_ws_adaptive_view = false;
  std::printf("tessivane: mod selected fixed display aspect %u:%u\n", unsigned(num), unsigned(den));
  gl_renderer_set_display_aspect(num, den);
  vk_renderer_set_display_aspect(num, den);
  if (sdl_renderer) set_logical_presentation(num, den);
  g_ws_projection_mode = -1;
  refresh_widescreen_projection();
  return 1;
}

int psx_debug_window_size(uint32_t w, uint32_t h) {
  if (!sdl_window || w < 64 || w > 16384 || h < 64 || h > 16384) return 0;
  return SDL_SetWindowSize(sdl_window, int(w), int(h)) ? 1 : 0;
}
