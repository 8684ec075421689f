/*
 * Keeps a ring of small RGB565 copies of presented images and, beside it, a ring of GPU events
 * with its own freeze flag. The push functions check present_image_ring_accepting(), take a slot
 * with claim() and fill it; lookups scan the slots by frame or by sequence number and expand the
 * pixels to RGB. Each slot has a fixed share of one buffer, which is allocated when it is first
 * needed.
 */
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/psx_env.h"
#include "diag/diag_machine.h"
#include "diag/diag_services.h"
#include "diag/frame_diagnostics.h"

namespace {

struct ImageSlot {
  uint32_t frame, sequence;
  uint16_t width;
  uint8_t valid;
};
constexpr size_t kSlotPixels = static_cast<size_t>(kPresentImageMaxWidth) * kPresentImageRows;
ImageSlot s_slots[kPresentImageSlots];
uint16_t* s_pixels = nullptr;
int s_head = 0;
uint32_t s_sequence = 0;
int s_usable = -1;
int s_frozen = 0;
int s_wanted = 0;

// The ring is on unless PSX_PRESENT_IMAGE_RING starts with 0. A failed allocation turns it off for
// good, so malloc is not tried again on each push.
bool usable() {
  if (s_usable < 0) {
    const char* v = psx_env_get("PSX_PRESENT_IMAGE_RING");
    s_usable = v && v[0] == '0' ? 0 : 1;
  }
  if (s_usable && !s_pixels) {
    s_pixels = static_cast<uint16_t*>(std::malloc(kPresentImageSlots * kSlotPixels * sizeof(uint16_t)));
    if (!s_pixels) s_usable = 0;
  }
  return s_usable == 1;
}

// The head slot, marked valid with its frame, width and the next sequence number.
uint16_t* claim(uint32_t frame, int width) {
  // The pixel buffer has to exist by now, so callers check present_image_ring_accepting() first.
  // Sequence numbers start at 1, which leaves 0 to mean none.
  ImageSlot& s = s_slots[s_head];
  uint16_t* out = s_pixels + static_cast<size_t>(s_head) * kSlotPixels;
  s_head = (s_head + 1) % kPresentImageSlots;
  s = ImageSlot{frame, ++s_sequence, static_cast<uint16_t>(width), 1};
  return out;
}

// Keeps the top 5, 6 and 5 bits: 200, 101, 50 is stored as 25, 25, 6 and comes back from to_rgb()
// as 200, 100, 48.
uint16_t rgb565(uint32_t r, uint32_t g, uint32_t b) { return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)); }

// The caller owns the returned malloc buffer and has to free it. With a null pixels pointer just
// the size is reported.
int to_rgb(int slot, uint8_t** pixels, int* width, int* height) {
  const int w = s_slots[slot].width;
  uint8_t* out = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(w) * kPresentImageRows * 3));
  if (!out) return 0;
  const uint16_t* src = s_pixels + static_cast<size_t>(slot) * kSlotPixels;
  for (int i = 0; i < w * kPresentImageRows; ++i) {
    const uint16_t p = src[i];
    out[3 * i] = static_cast<uint8_t>((p >> 11) << 3);
    out[3 * i + 1] = static_cast<uint8_t>(((p >> 5) & 63) << 2);
    out[3 * i + 2] = static_cast<uint8_t>((p & 31) << 3);
  }
  if (pixels) *pixels = out;
  else std::free(out);
  if (width) *width = w;
  if (height) *height = kPresentImageRows;
  return 1;
}

GpuTimelineEvent s_events[kGpuTimeline];
uint64_t s_timeline_total = 0;
int s_timeline_frozen = 0;

}  // namespace

int present_image_ring_thumb_w(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  // Adding height / 2 rounds to the nearest width. The upper clamp keeps the image inside its
  // slot, at the cost of the aspect ratio.
  const long long w = (static_cast<long long>(width) * kPresentImageRows + height / 2) / height;
  return static_cast<int>(w < 1 ? 1 : w > kPresentImageMaxWidth ? kPresentImageMaxWidth : w);
}

int present_image_ring_accepting() { return !s_frozen && usable() ? 1 : 0; }
void present_image_ring_set_wanted(int wanted) { s_wanted = wanted ? 1 : 0; }
// s_wanted is tested first, so asking here does not allocate the buffer while no images are
// wanted. The push functions do not look at it.
int present_image_ring_recording() { return s_wanted && present_image_ring_accepting(); }
void present_image_ring_set_frozen(int frozen) { s_frozen = frozen ? 1 : 0; }
int present_image_ring_frozen() { return s_frozen; }

// Takes an image already scaled to kPresentImageRows rows; stride is in bytes and flip reads the
// rows bottom up. Bad arguments are turned away before claim(), so they cost no slot.
void present_image_ring_push(uint32_t frame, const uint8_t* rgba, int width, int stride, int flip) {
  if (!rgba || width < 1 || width > kPresentImageMaxWidth || !present_image_ring_accepting()) return;
  uint16_t* out = claim(frame, width);
  for (int r = 0; r < kPresentImageRows; ++r) {
    const uint8_t* row = rgba + static_cast<size_t>(flip ? kPresentImageRows - 1 - r : r) * stride;
    uint16_t* dst = out + static_cast<size_t>(r) * width;
    for (int x = 0; x < width; ++x) dst[x] = rgb565(row[4 * x], row[4 * x + 1], row[4 * x + 2]);
  }
}

// Scales by averaging a box of source pixels for each thumbnail pixel. Here stride counts pixels,
// not bytes.
void present_image_ring_push_argb(uint32_t frame, const uint32_t* argb, int W, int H, int stride) {
  if (!argb || W <= 0 || H <= 0 || !present_image_ring_accepting()) return;
  const int w = present_image_ring_thumb_w(W, H);
  uint16_t* out = claim(frame, w);
  for (int r = 0; r < kPresentImageRows; ++r) {
    int y0 = static_cast<int>(static_cast<long long>(r) * H / kPresentImageRows);
    int y1 = static_cast<int>(static_cast<long long>(r + 1) * H / kPresentImageRows);
    if (y0 >= H) y0 = H - 1;
    if (y1 <= y0) y1 = y0 + 1;
    if (y1 > H) y1 = H;
    for (int x = 0; x < w; ++x) {
      // Neighbouring boxes meet without gap or overlap when shrinking: W = 10, w = 4 gives columns
      // 0-1, 2-4, 5-6 and 7-9.
      int x0 = static_cast<int>(static_cast<long long>(x) * W / w);
      int x1 = static_cast<int>(static_cast<long long>(x + 1) * W / w);
      if (x0 >= W) x0 = W - 1;
      // When enlarging, a box can come out empty; one pixel is forced, so n below is never 0. W =
      // 2, w = 4 uses each column twice.
      if (x1 <= x0) x1 = x0 + 1;
      if (x1 > W) x1 = W;
      uint32_t rs = 0, gs = 0, bs = 0;
      for (int y = y0; y < y1; ++y) {
        const uint32_t* row = argb + static_cast<size_t>(y) * stride;
        for (int i = x0; i < x1; ++i) {
          rs += (row[i] >> 16) & 0xFF;
          gs += (row[i] >> 8) & 0xFF;
          bs += row[i] & 0xFF;
        }
      }
      const uint32_t n = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
      out[static_cast<size_t>(r) * w + x] = rgb565(rs / n, gs / n, bs / n);
    }
  }
}

void present_image_ring_push_rgb(uint32_t frame, const uint8_t* rgb, int W, int H) {
  if (!rgb || W <= 0 || H <= 0) return;
  std::vector<uint32_t> argb(static_cast<size_t>(W) * static_cast<size_t>(H));
  for (size_t i = 0; i < argb.size(); ++i, rgb += 3)
    argb[i] = 0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
  present_image_ring_push_argb(frame, argb.data(), W, H, W);
}

void present_image_ring_span(uint32_t* oldest, uint32_t* newest, int* count) {
  uint32_t lo = 0, hi = 0;
  int n = 0;
  for (const ImageSlot& s : s_slots) {
    if (!s.valid) continue;
    if (n == 0 || s.frame < lo) lo = s.frame;
    if (n == 0 || s.frame > hi) hi = s.frame;
    ++n;
  }
  if (oldest) *oldest = n ? lo : 0;
  if (newest) *newest = hi;
  if (count) *count = n;
}

void present_image_ring_sequence_span(uint32_t* oldest, uint32_t* newest) {
  uint32_t lo = 0, hi = 0;
  bool any = false;
  for (const ImageSlot& s : s_slots) {
    if (!s.valid) continue;
    if (!any || s.sequence < lo) lo = s.sequence;
    if (s.sequence > hi) hi = s.sequence;
    any = true;
  }
  if (oldest) *oldest = hi ? lo : 0;
  if (newest) *newest = hi;
}

int present_image_ring_get_rgb(uint32_t frame, uint8_t** pixels, int* width, int* height) {
  if (!s_pixels) return 0;
  // If a frame was pushed twice, the lowest slot wins, which need not be the newer image; the
  // sequence number tells the two apart.
  for (int i = 0; i < kPresentImageSlots; ++i)
    if (s_slots[i].valid && s_slots[i].frame == frame) return to_rgb(i, pixels, width, height);
  return 0;
}

int present_image_ring_get_sequence_rgb(uint32_t sequence, uint8_t** pixels, int* width, int* height,
                                        uint32_t* frame) {
  if (!s_pixels) return 0;
  for (int i = 0; i < kPresentImageSlots; ++i)
    if (s_slots[i].valid && s_slots[i].sequence == sequence) {
      if (frame) *frame = s_slots[i].frame;
      return to_rgb(i, pixels, width, height);
    }
  return 0;
}

void gpu_timeline_note(int kind, uint32_t argument, uint32_t value) {
  // Events are dropped uncounted while frozen, so sequence numbers have no gaps.
  if (s_timeline_frozen) return;
  s_events[s_timeline_total & (kGpuTimeline - 1)] = {diag_cycle(), static_cast<uint32_t>(s_frame_count), argument,
                                                     value, static_cast<uint8_t>(kind)};
  ++s_timeline_total;
}

void gpu_timeline_set_frozen(int frozen) { s_timeline_frozen = frozen ? 1 : 0; }
uint64_t gpu_timeline_total() { return s_timeline_total; }

int gpu_timeline_get(uint64_t sequence, GpuTimelineEvent* out) {
  // After kGpuTimeline + 5 events, sequences 0 to 4 have been overwritten and 5 is the oldest
  // still answered.
  if (sequence >= s_timeline_total || s_timeline_total - sequence > kGpuTimeline) return 0;
  if (out) *out = s_events[sequence & (kGpuTimeline - 1)];
  return 1;
}

const char* gpu_timeline_kind_name(int kind) {
  static const char* const kNames[] = {"?", "vblank", "disp_start", "draw_area", "ll_start", "ll_end",
                                       "present", "present_skip", "disp_capture", "fill"};
  return kind >= 1 && kind <= 9 ? kNames[kind] : "?";
}
