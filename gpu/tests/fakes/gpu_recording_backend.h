// A back-end table for executor tests: the software back-end with its primitive slots (16-24) and
// its wide clears and feedback rectangle (38, 39, 45) replaced by recorders, plus the last precise-vertex and perspective settings it was given.
#pragma once
#include <cstdint>

struct GpuBackend;

struct GpuDrawRecord {
  int slot;
  int argc;
  int64_t args[20];
};

const GpuBackend* gpu_recording_backend();
void gpu_use_recording_backend();  // selects it as the "opengl" renderer through the installed getter
uint64_t gpu_rec_count();
int gpu_rec_get(int i, GpuDrawRecord* out);  // 0 = newest of the last 256
void gpu_rec_clear();

struct GpuRecExtras {
  int precise_valid;
  int32_t precise[6];
  int perspective_valid;
  float q[3];
  uint64_t precise_calls, perspective_calls;
};
extern GpuRecExtras g_rec_extras;
