// Frame diagnostics: the latency ring (input sampling to swap end), video telemetry (present cadence
// and composition), the presented-image ring and GPU timeline. The guest cycle profile is
// debug/guest_cycle_profile.h.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Latency ring ----
constexpr uint32_t kLatencyRing = 4096;
void latency_ring_frame_begin();
void latency_ring_mark(int stamp);  // 1 paced, 2 swap begin, 3 swap end
void latency_ring_restamp_input();
void latency_ring_set_backend(const char* name);
void latency_ring_set_present_mode(int mode);
int latency_ring_summary_json(char* buffer, size_t size, int window_frames);
int latency_ring_dump_json(char* buffer, size_t size, int count);
// Tests: the clock in ticks and its frequency (SDL's performance counter unless replaced).
void latency_ring_set_clock(uint64_t (*now)(), uint64_t frequency);

// ---- Video telemetry ----
struct PsxPresentCadence {
  int valid;
  uint32_t swaps, mean_us, median_us, p95_us, p99_us, max_us, hitches;
  double span_ms, present_rate;
};
struct PsxVideoTelemetrySnapshot {
  uint64_t presents, errors;
  int status_available;
  int compose_valid;
  int32_t compose[8];
};
void psx_video_telemetry_compose(int kind, int scale, int a, int b, int c, int d, int e, int f);
void psx_video_telemetry_present(int status);
void psx_video_telemetry_present_at(int status, uint64_t time_us);
void psx_video_telemetry_snapshot(PsxVideoTelemetrySnapshot* out);
void psx_video_telemetry_cadence(int window_ms, int reset, PsxPresentCadence* out);
int psx_video_telemetry_cadence_json(int window_ms, int reset, char* buffer, size_t size);

// ---- Presented-image ring ----
constexpr int kPresentImageSlots = 600;
constexpr int kPresentImageRows = 120;
constexpr int kPresentImageMaxWidth = 720;
void present_image_ring_push(uint32_t frame, const uint8_t* rgba, int width, int stride_bytes, int flip);
void present_image_ring_push_argb(uint32_t frame, const uint32_t* argb, int width, int height, int stride_pixels);
int present_image_ring_thumb_w(int width, int height);
int present_image_ring_accepting();
// Presenters push their pictures only while a client asked for them (the debug server sets it).
void present_image_ring_set_wanted(int wanted);
int present_image_ring_recording();  // wanted and accepting
// An RGB picture, rows top first, scaled as by present_image_ring_push_argb.
void present_image_ring_push_rgb(uint32_t frame, const uint8_t* rgb, int width, int height);
void present_image_ring_set_frozen(int frozen);
int present_image_ring_frozen();
void present_image_ring_span(uint32_t* oldest, uint32_t* newest, int* count);
void present_image_ring_sequence_span(uint32_t* oldest, uint32_t* newest);
int present_image_ring_get_rgb(uint32_t frame, uint8_t** pixels, int* width, int* height);
int present_image_ring_get_sequence_rgb(uint32_t sequence, uint8_t** pixels, int* width, int* height, uint32_t* frame);

// ---- GPU timeline ----
struct GpuTimelineEvent {
  uint64_t cycle;
  uint32_t frame, argument, value;
  uint8_t kind;
};
constexpr uint32_t kGpuTimeline = 32768;
void gpu_timeline_note(int kind, uint32_t argument, uint32_t value);
void gpu_timeline_set_frozen(int frozen);
uint64_t gpu_timeline_total();
int gpu_timeline_get(uint64_t sequence, GpuTimelineEvent* out);
const char* gpu_timeline_kind_name(int kind);
