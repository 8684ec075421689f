// The frame trace: one record per extra-view frame the render passes produce (timing per stage,
// primitive and cycle counts per eye, GPU timings, outcome flags), in a power-of-two ring, exported
// as JSON, CSV or a Chrome trace-event file.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kFrameTraceStages = 33;
constexpr uint32_t kFrameTraceStorage = 4096;

struct PsxFrameTraceRecord {
  uint64_t seq, open_ms, guest_frame, guest_cycle, attempt, pair_id, pair_age_ms;
  uint32_t stages_us[kFrameTraceStages];
  uint32_t shed, shed_ms, prims, tex_prims, prims_l, prims_r, tex_prims_l, tex_prims_r, cycles_l, cycles_r;
  uint32_t vram_leaks;
  uint64_t tex_bytes;
  uint32_t gpu_scene_us, gpu_present_us, gpu_sample_age_frames, xr_display_delta_us, flags;
  int32_t eye_failed;
  uint8_t source, xr_submit_fresh;
  char note[24], failure[24];
};

enum : uint32_t {
  kFrameTracePublished = 1,
  kFrameTraceStale = 2,
  kFrameTraceShed = 4,
  kFrameTraceFailed = 8,
  kFrameTraceXrEmpty = 16,
  kFrameTraceScene = 32,
  kFrameTraceIo = 64,
  kFrameTraceNoTelemetry = 128,
  kFrameTraceBaselineReused = 256,
  kFrameTraceXrRepeat = 512,
};

void psx_frame_trace_configure_from_env();
void psx_frame_trace_set_clock(uint64_t (*clock_ms)());
int psx_frame_trace_set_enabled(int enabled);
int psx_frame_trace_enabled();
void psx_frame_trace_reset();
int psx_frame_trace_open();
void psx_frame_trace_add(int stage, uint32_t us);
void psx_frame_trace_ids(uint64_t guest_frame, uint64_t guest_cycle);
void psx_frame_trace_attempt(uint64_t attempt, uint32_t shed, uint32_t shed_streak_ms);
void psx_frame_trace_result(int published, uint64_t pair_id, int failed_eye, const char* reason);
void psx_frame_trace_source(int value);
void psx_frame_trace_draw(int eye, uint32_t prims, uint32_t tex_prims);
void psx_frame_trace_eye_cycles(int eye, uint32_t cycles);
void psx_frame_trace_gpu(uint64_t bytes, uint32_t leaks);
void psx_frame_trace_gpu_sample(uint32_t scene_us, uint32_t present_us, uint32_t age_frames);
void psx_frame_trace_xr_cadence(uint32_t delta_us, int fresh);
// ORs flag bits into the open record; whether one is open.
int psx_frame_trace_flag(uint32_t bits);
void psx_frame_trace_note(const char* text);
void psx_frame_trace_io(const char* text);
void psx_frame_trace_session(const char* runtime_name, uint32_t target_period_us);
void psx_frame_trace_commit();

uint32_t psx_frame_trace_capacity();
uint64_t psx_frame_trace_committed();
uint64_t psx_frame_trace_missing();
uint64_t psx_frame_trace_dropped();
int psx_frame_trace_read(PsxFrameTraceRecord* out, int n);
const char* psx_frame_trace_stage_name(int index);
void psx_frame_trace_flag_names(uint32_t flags, char* text, size_t size);
// Exports of the last `max` records (0: all kept): the full length needed; nothing written with a
// null buffer; never past `size`.
int psx_frame_trace_to_json(char* buffer, int size, int max);
int psx_frame_trace_to_csv(char* buffer, int size, int max);
int psx_frame_trace_to_chrome_json(char* buffer, int size, int max);
