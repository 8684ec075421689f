// Screenshot and display-ring commands, and the native-wide capture. Every picture is encoded in
// memory and published atomically inside the debug output folder: a refused or failed request
// leaves no file behind.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "common/png_write.h"
#include "debug/debug_commands.h"
#include "debug/debug_host.h"
#include "debug/debug_server_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "overlay/host_osd.h"
#include "overlay/psx_savestate_menu.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "state/psx_rewind.h"

namespace {

// Limits for pictures in native pixels. The handlers clamp the reported display size to them
// before any scaling, so an unscaled RGB image takes at most 640 * 512 * 3 = 983040 bytes. The
// wide captures do not use them.
constexpr int kMaxShotWidth = 640;
constexpr int kMaxShotHeight = 512;

// text goes to the file functions and escaped goes only into JSON replies; mixing them up would
// break a reply or open a differently named file.
struct ShotPath {
  char text[512];
  char escaped[3 * 512];
};

// The request's path (or the default) and its escaped form for the reply; false when absent and no
// default is given.
bool read_path(const char* request, const char* fallback, ShotPath* p) {
  // With a default, an empty path counts as absent and the result is true. Without one, an empty
  // path is accepted, so handle_overlay_image tests for it itself.
  if (!json_get_str(request, "path", p->text, sizeof p->text) || (fallback && !p->text[0])) {
    if (!fallback) return false;
    std::snprintf(p->text, sizeof p->text, "%s", fallback);
  }
  psx::json_escape(p->escaped, sizeof p->escaped, p->text);
  return true;
}

// Encodes and publishes; null on success, else the reply's error text (kept in `detail`).
const char* publish_png(const char* path, const uint8_t* rgb, int w, int h, std::string* detail) {
  std::string png;
  if (w <= 0 || h <= 0 || !png_encode_channels(rgb, static_cast<uint32_t>(w), static_cast<uint32_t>(h), &png))
    return "png encode failed";
  // The returned pointer may point into the caller's detail string, so it must be used before that
  // string changes or goes out of scope.
  if (!debug_output_write_file(path, png.data(), png.size(), detail)) return detail->c_str();
  return nullptr;
}


// 0x??RRGGBB pixels to R, G, B bytes.
std::vector<uint8_t> argb_to_rgb(const uint32_t* px, size_t count) {
  // The top byte is dropped whatever it holds: 0xFF204060 becomes the bytes 20, 40, 60 in
  // hexadecimal. The allocation may throw std::bad_alloc, which send_argb_png turns into an error
  // reply.
  std::vector<uint8_t> rgb(count * 3);
  for (size_t i = 0; i < count; ++i) {
    rgb[3 * i] = static_cast<uint8_t>(px[i] >> 16);
    rgb[3 * i + 1] = static_cast<uint8_t>(px[i] >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(px[i]);
  }
  return rgb;
}

// Publishes an ARGB image as PNG and replies with its size, or with one of the two errors.
void send_argb_png(int id, const char* path, const uint32_t* pixels, int w, int h, const char* alloc_error,
                   const char* write_error) {
  // Callers must have checked that w and h are positive, since both are cast to size_t before
  // publish_png tests them. A failed write is answered with the caller's fixed text, not with the
  // reason in detail.
  std::vector<uint8_t> rgb;
  try {
    rgb = argb_to_rgb(pixels, static_cast<size_t>(w) * static_cast<size_t>(h));
  } catch (const std::bad_alloc&) {
    return debug_send_error(id, alloc_error);
  }
  std::string detail;
  if (publish_png(path, rgb.data(), w, h, &detail)) return debug_send_error(id, write_error);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

template <typename Pixel>
std::vector<uint8_t> display_rgb(const GpuDisplayInfo& info, int w, int h, Pixel pixel) {
  // w and h may be smaller than the display in info, which crops at the right and bottom. The
  // callable gets the addresses of three neighbouring bytes, so the result is packed RGB without
  // row padding, from live VRAM or from a ring copy.
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  uint8_t* out = rgb.data();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x, out += 3) pixel(&info, x, y, out, out + 1, out + 2);
  return rgb;
}

bool display_shown(const GpuDisplayInfo& info) { return !info.disabled && info.width > 0 && info.height > 0; }

// The path and the current display of a picture of what is shown; false after the error reply.
bool shown_display_request(int id, const char* request, const char* fallback, ShotPath* path, GpuDisplayInfo* info) {
  read_path(request, fallback, path);
  gpu_get_display_info(info);
  if (display_shown(*info)) return true;
  debug_send_error(id, "display disabled");
  return false;
}

const DebugDisplaySlot* ring_slot(int frame) {
  // The mask picks a slot as a modulo would, which needs a power-of-two slot count. Frames that
  // far apart share a slot, so the stored number must match: with 8 slots, frames 5 and 13 would
  // both map to slot 5.
  const DebugDisplaySlot& s = s_display_ring[frame & (kDebugDisplaySlots - 1)];
  return s.valid && s.frame == static_cast<uint32_t>(frame) ? &s : nullptr;
}
const uint16_t* ring_vram(int frame) {
  // No check is made here: the ring memory must exist and ring_slot must have accepted the frame,
  // as ring_request ensures. The offset counts 16-bit words.
  return s_display_ring_vram + static_cast<size_t>(frame & (kDebugDisplaySlots - 1)) * kDebugVramWords;
}

// display_ring_get and display_ring_aux: the shared argument checks, in reply order.
const DebugDisplaySlot* ring_request(int id, const char* request, int* frame, ShotPath* path) {
  *frame = json_get_int(request, "frame", -1);
  // A null result means the error reply has been sent, so a caller just returns. The ring memory
  // is checked before the slots, which tells a ring that was not started from a frame the ring
  // does not hold.
  const DebugDisplaySlot* slot = nullptr;
  if (*frame < 0) debug_send_error(id, "missing frame");
  else if (!read_path(request, nullptr, path)) debug_send_error(id, "missing path");
  else if (!s_display_ring_vram) debug_send_error(id, "display ring not started");
  else if (!(slot = ring_slot(*frame))) debug_send_error(id, "frame not in display ring");
  return slot;
}

}  // namespace

const char* write_wide_png(const char* path, int* out_width, int* out_height) {
  const int extra = ws_nw_extra();
  if (extra <= 0) return "native-wide not engaged (extra=0; need a wide game frame)";
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  if (!display_shown(info)) return "display disabled";
  const int scale = gr_scale() > 0 ? gr_scale() : 1;
  int x = info.display_x;
  // The call may move x along with the width. If it gives no usable width, both are set afresh, so
  // that x does not keep a value meant for another width. With a 320 pixel display, 106 extra and
  // scale 2, the picture is 852 pixels wide.
  int width = gpu_ws_netplay_local_viewport_width(&x);
  if (width <= 0) width = info.width + extra, x = info.display_x;
  const size_t w = static_cast<size_t>(width) * static_cast<size_t>(scale);
  const size_t h = static_cast<size_t>(info.height) * static_cast<size_t>(scale);
  std::vector<uint32_t> px;
  try {
    px.assign(w * h, 0);
  } catch (const std::bad_alloc&) {
    return "alloc failed";
  }
  if (gr_render_wide_display(px.data(), static_cast<int>(w * 4), x, info.display_y, info.height) <= 0)
    return "no wide surface for displayed buffer";
  const std::vector<uint8_t> rgb = argb_to_rgb(px.data(), px.size());
  // Static because the returned error may point into it after the function has returned; the text
  // holds until a later call overwrites it.
  static std::string detail;
  if (const char* error = publish_png(path, rgb.data(), static_cast<int>(w), static_cast<int>(h), &detail)) return error;
  if (out_width) *out_width = static_cast<int>(w);
  if (out_height) *out_height = static_cast<int>(h);
  return nullptr;
}

void handle_present_screenshot(int id, const char* request) {
  // The request is passed on unchanged, so the default file name is the chosen handler's:
  // psx_wide.png for the wide capture, psx_screenshot.png otherwise.
  if (gr_wide_supported() && ws_nw_extra() > 0) return handle_wide_shot(id, request);
  handle_screenshot_file(id, request);
}

void handle_screenshot_file(int id, const char* request) {
  ShotPath path;
  GpuDisplayInfo info{};
  if (!shown_display_request(id, request, "psx_screenshot.png", &path, &info)) return;
  if (!info.depth24) {
    // A hardware back-end's picture is copied back into the CPU VRAM first; movies are read as they stand.
    gl_renderer_sync_cpu();
    vk_renderer_sync_cpu();
  }
  const int w = info.width < kMaxShotWidth ? info.width : kMaxShotWidth;
  const int h = info.height < kMaxShotHeight ? info.height : kMaxShotHeight;
  const std::vector<uint8_t> rgb = display_rgb(info, w, h, gpu_display_pixel_rgb);
  std::string detail;
  if (const char* error = publish_png(path.text, rgb.data(), w, h, &detail)) return debug_send_error(id, error);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, path.escaped,
                        static_cast<unsigned>(w), static_cast<unsigned>(h));
}

void handle_screenshot_hires(int id, const char* request) {
  // Tries three sources in turn: the GL read-back, the renderer's scaled output and the native
  // picture. A display of 320 by 240 at scale 4 gives 1280 by 960, or 320 by 240 with scale 1 if
  // only the last one works.
  ShotPath path;
  GpuDisplayInfo info{};
  if (!shown_display_request(id, request, "psx_screenshot_hires.png", &path, &info)) return;
  if (info.depth24) return debug_send_error(id, "24bpp scanout (unsupported)");
  int scale = gr_scale() > 0 ? gr_scale() : 1;
  int w = info.width < kMaxShotWidth ? info.width : kMaxShotWidth;
  int h = info.height < kMaxShotHeight ? info.height : kMaxShotHeight;
  const size_t sw = static_cast<size_t>(w) * scale, sh = static_cast<size_t>(h) * scale;
  std::vector<uint32_t> px;
  try {
    px.assign(sw * sh, 0);
  } catch (const std::bad_alloc&) {
    return debug_send_error(id, "alloc failed");
  }
  bool done = false;
  if (gr_backend() == 1 && scale > 1) {
    int rw = 0, rh = 0;
    // A read-back of another size is rejected, because px is later walked with sw as the row
    // length and a different one would shear the picture.
    done = gl_renderer_read_display_hires(info.display_x, info.display_y, w, h, px.data(), px.size(), &rw, &rh) > 0 &&
           static_cast<size_t>(rw) == sw && static_cast<size_t>(rh) == sh;
  }
  if (!done)
    done = gr_render_display_hires(px.data(), static_cast<int>(sw * 4), info.display_x, info.display_y, w, h) >=
           static_cast<int>(sw * sh);
  if (!done) {
    // The native picture goes into the front of the same buffer, which is large enough as scale is
    // at least 1.
    if (gr_render_display(px.data(), w * 4, info.display_x, info.display_y, w, h) < w * h)
      return debug_send_error(id, "no display surface");
    // Output size and reply are derived from scale below, so it must describe the picture that was
    // really made.
    scale = 1;
  }
  const size_t ow = static_cast<size_t>(w) * scale, oh = static_cast<size_t>(h) * scale;
  const std::vector<uint8_t> rgb = argb_to_rgb(px.data(), ow * oh);
  std::string detail;
  if (const char* error = publish_png(path.text, rgb.data(), static_cast<int>(ow), static_cast<int>(oh), &detail))
    return debug_send_error(id, error);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"scale\":%d}", id,
                        path.escaped, static_cast<unsigned>(ow), static_cast<unsigned>(oh), scale);
}

void handle_dump_buffer(int id, const char* request) {
  const int y = json_get_int(request, "y", 0);
  ShotPath path;
  read_path(request, "psx_buffer.png", &path);
  gl_renderer_sync_cpu();
  vk_renderer_sync_cpu();
  GpuDisplayInfo info{};
  // A made-up display record points the pixel reader at row y of VRAM, whether or not a display is
  // shown. Its other fields are zero, so the area is not read as 24-bit.
  info.display_x = 0;
  info.display_y = y;
  info.width = 512;
  info.height = 240;
  const std::vector<uint8_t> rgb = display_rgb(info, 512, 240, gpu_display_pixel_rgb);
  std::string detail;
  if (const char* error = publish_png(path.text, rgb.data(), 512, 240, &detail)) return debug_send_error(id, error);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, path.escaped, y);
}

void handle_wide_shot(int id, const char* request) {
  ShotPath path;
  read_path(request, "psx_wide.png", &path);
  if (!gr_wide_supported()) return debug_send_error(id, "active backend has no wide compositor");
  gl_renderer_sync_cpu();
  int w = 0, h = 0;
  if (const char* error = write_wide_png(path.text, &w, &h)) return debug_send_error(id, error);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, path.escaped, w, h);
}

void handle_display_ring_get(int id, const char* request) {
  gl_renderer_render_thread_sync("display_ring");
  int frame = 0;
  ShotPath path;
  const DebugDisplaySlot* slot = ring_request(id, request, &frame, &path);
  if (!slot) return;
  const GpuDisplayInfo& info = slot->info;
  const int w = info.width < kMaxShotWidth ? info.width : kMaxShotWidth;
  const int h = info.height < kMaxShotHeight ? info.height : kMaxShotHeight;
  const uint16_t* vram = ring_vram(frame);
  // Reads the slot's own VRAM copy with the display record saved beside it, so the picture is of
  // that frame and not of the current one.
  const std::vector<uint8_t> rgb =
      display_rgb(info, w, h, [vram](const GpuDisplayInfo* i, int x, int y, uint8_t* r, uint8_t* g, uint8_t* b) {
        gpu_display_pixel_rgb_in(vram, i, x, y, r, g, b);
      });
  std::string detail;
  if (const char* error = publish_png(path.text, rgb.data(), w, h, &detail)) return debug_send_error(id, error);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"depth24\":%d}", id, frame,
      path.escaped, static_cast<unsigned>(w), static_cast<unsigned>(h), info.depth24 ? 1 : 0);
}

void handle_display_ring_aux(int id, const char* request) {
  gl_renderer_render_thread_sync("display_ring");
  int frame = 0;
  ShotPath path;
  if (!ring_request(id, request, &frame, &path)) return;
  std::string detail;
  // Writes the raw copy without a header, 2 bytes per word in the machine's byte order; the reply
  // gives the word count.
  if (!debug_output_write_file(path.text, ring_vram(frame), kDebugVramWords * 2, &detail))
    return debug_send_error(id, detail.c_str());
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"vram_words\":%u}", id, frame,
                        path.escaped, static_cast<unsigned>(kDebugVramWords));
}

// Returns the number of valid slots. Both outputs are 0 when there are none, and 0 can also be a
// real frame, so the count must decide.
int debug_display_ring_span(uint32_t* oldest, uint32_t* newest) {
  int valid = 0;
  *oldest = *newest = 0;
  for (int i = 0; s_display_ring_vram && i < kDebugDisplaySlots; ++i) {
    const DebugDisplaySlot& s = s_display_ring[i];
    if (!s.valid) continue;
    // The first valid slot sets both ends, otherwise the starting 0 would stay the minimum. Frames
    // 7, 5, 9 give 5, 9 and a count of 3.
    if (!valid || s.frame < *oldest) *oldest = s.frame;
    if (!valid || s.frame > *newest) *newest = s.frame;
    ++valid;
  }
  return valid;
}

void handle_display_ring_stats(int id, const char*) {
  gl_renderer_render_thread_sync("display_ring");
  uint32_t oldest = 0, newest = 0;
  const int valid = debug_display_ring_span(&oldest, &newest);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}", id,
      kDebugDisplaySlots, valid, oldest, newest);
}

void handle_screenshot_wide_hires(int id, const char* request) {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  if (info.disabled || info.height <= 0) return debug_send_error(id, "display disabled");
  const int scale = gr_scale() > 0 ? gr_scale() : 1;
  const int base_x = json_get_int(request, "base_x", info.display_x);
  ShotPath path;
  read_path(request, "psx_screenshot_wide_hires.png", &path);
  // Exactly the pixels the band needs, checked for overflow, and never more than 256 MiB.
  const int64_t rows_needed = static_cast<int64_t>(scale) * (static_cast<int64_t>(info.display_y > 0 ? info.display_y : 0) + info.height);
  // The buffer starts at surface row 0, so the rows above the band count too. Scale 2, display_y
  // 0, height 240 and a present width of 426 need 480 * 2 * 426 = 408960 pixels. A width of 0
  // gives 0, reported as no surface.
  const int64_t needed = rows_needed * scale * (ws_nw_present_width() > 0 ? ws_nw_present_width() : 0);
  constexpr int64_t kMaxPixels = (256ll << 20) / 4;
  if (needed <= 0) return debug_send_error(id, "no wide surface (native-wide not engaged?)");
  if (needed > kMaxPixels) return debug_send_error(id, "alloc failed");
  std::vector<uint32_t> px;
  try {
    px.assign(static_cast<size_t>(needed), 0);
  } catch (const std::bad_alloc&) {
    return debug_send_error(id, "alloc failed");
  }
  int sw = 0, sh = 0;
  if (gr_wide_dump_full(px.data(), static_cast<int>(needed), &sw, &sh, base_x) <= 0 || sw <= 0 || sh <= 0)
    return debug_send_error(id, "no wide surface (native-wide not engaged?)");
  const int64_t top = static_cast<int64_t>(scale) * (info.display_y > 0 ? info.display_y : 0);
  int64_t rows = static_cast<int64_t>(scale) * info.height;
  // The surface may end inside the band; then only the rows it has are kept. With display_y 240,
  // height 240, scale 2 and sh 900, top is 480 and 420 rows remain.
  if (sh < top + rows) rows = sh - top;
  // The band must lie inside what the dump could fill.
  if (rows <= 0 || (top + rows) * sw > needed) return debug_send_error(id, "display band outside the surface");
  const std::vector<uint8_t> rgb = argb_to_rgb(px.data() + top * sw, static_cast<size_t>(rows * sw));
  std::string detail;
  if (const char* error = publish_png(path.text, rgb.data(), sw, static_cast<int>(rows), &detail))
    return debug_send_error(id, error);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id,
                        path.escaped, sw, static_cast<int>(rows), scale);
}

void handle_wide_full(int id, const char* request) {
  const int base_x = json_get_int(request, "base_x", 0), alpha = json_get_int(request, "alpha", 0);
  ShotPath path;
  read_path(request, "psx_wide_full.png", &path);
  gl_renderer_sync_cpu();
  // Room for 2048 by 2048 pixels, 16 MiB. The dump is told this capacity, and the size it reports
  // is multiplied in 64 bits and compared with it before the pixels are read.
  constexpr int kPixels = 4194304;
  std::vector<uint32_t> px;
  try {
    px.assign(kPixels, 0);
  } catch (const std::bad_alloc&) {
    return debug_send_error(id, "alloc failed");
  }
  int w = 0, h = 0;
  if (gr_wide_dump_full(px.data(), kPixels, &w, &h, base_x) <= 0 || w <= 0 || h <= 0 ||
      static_cast<int64_t>(w) * h > kPixels)
    return debug_send_error(id, "no wide surface (SW backend? native-wide engaged?)");
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (alpha)
    for (size_t i = 0; i < n; ++i) {
      const uint32_t a = px[i] >> 24;
      // Shows the alpha channel as grey by copying it to all three colours: a pixel with alpha
      // 0x80 becomes 0x00808080.
      px[i] = a << 16 | a << 8 | a;
    }
  const std::vector<uint8_t> rgb = argb_to_rgb(px.data(), n);
  std::string detail;
  if (const char* error = publish_png(path.text, rgb.data(), w, h, &detail)) return debug_send_error(id, error);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, path.escaped, w, h);
}

void handle_present_shot(int id, const char* request) {
  ShotPath path;
  read_path(request, "psx_present_shot.png", &path);
  // The presenter writes the file later, so the path is checked now.
  std::string resolved, detail;
  if (!debug_output_target(path.text, &resolved, &detail)) return debug_send_error(id, detail.c_str());
  // Read before the request, so the reply carries the counter as it stood then; staged means
  // accepted, not written. A client can poll present_shot_seq for later values.
  const uint32_t seq = debug_host().present_shot_seq();
  // The resolved name is handed over, not the client's text, so the presenter gets the target
  // checked above.
  if (!debug_host().present_shot_request(resolved.c_str()))
    return debug_send_error(id, "present_shot unavailable (headless: no window)");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%d}", id, path.escaped,
                        static_cast<int>(seq));
}

void handle_present_shot_seq(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id, static_cast<int>(debug_host().present_shot_seq()),
                        debug_host().present_shot_ok());
}

void handle_host_osd_shot(int id, const char* request) {
  ShotPath path;
  if (!read_path(request, nullptr, &path)) return debug_send_error(id, "need path");
  const uint32_t* pixels = nullptr;
  int w = 0, h = 0;
  if (!host_osd_image(&pixels, &w, &h) || !pixels || w <= 0 || h <= 0)
    return debug_send_error(id, "no host OSD text image");
  send_argb_png(id, path.text, pixels, w, h, "alloc failed", "png write failed");
}

void handle_overlay_image(int id, const char* request) {
  char panel[32] = "";
  ShotPath path;
  if (!json_get_str(request, "panel", panel, sizeof panel) || !read_path(request, nullptr, &path) || !path.text[0])
    return debug_send_error(id, "panel and path required");
  const uint32_t* pixels = nullptr;
  int w = 0, h = 0, shown = 0;
  if (std::strcmp(panel, "save_states") == 0) {
    shown = psx_savestate_menu_overlay_image(&pixels, &w, &h);
  } else if (std::strcmp(panel, "rewind") == 0) {
    shown = psx_rewind_overlay_image(&pixels, &w, &h);
  } else {
    return debug_send_error(id, "panel must be save_states or rewind");
  }
  // The limits are tested before the product of w and h is formed, which is thus at most 4194304
  // pixels.
  if (!shown || !pixels || w < 1 || w > 2048 || h < 1 || h > 2048) return debug_send_error(id, "overlay is not open");
  send_argb_png(id, path.text, pixels, w, h, "overlay allocation failed", "overlay PNG write failed");
}
