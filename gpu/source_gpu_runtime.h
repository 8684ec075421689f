// The faithful GPU timing runtime's surface as the GPU core sees it. The runtime itself is not
// built yet: it reports itself inactive, and every hook below is the inactive answer.
#pragma once
#include <cstdint>

struct SourceGpuDispatchRecord {
  uint32_t kind;   // 1 whole command, 2 first triangle, 3 second triangle of a quad, 4 one raw word
  uint32_t count;  // words in `words`
  uint32_t words[12];
};

using SourceGpuDispatchSink = int (*)(const SourceGpuDispatchRecord* record);

// Nonzero while the runtime drives the GPU; source_gpu_runtime_active() reports it. The GP0 port
// reads it directly, once per word.
extern int g_source_gpu_runtime_running;
int source_gpu_runtime_active();
// Timeline hooks: the runtime keeps no events while it is off.
void source_gpu_runtime_advance();
uint32_t source_gpu_runtime_cycles_to_event();
void source_gpu_runtime_set_dispatch_sink(SourceGpuDispatchSink sink);
void source_gpu_runtime_gp0(uint32_t word);
void source_gpu_runtime_gp1(uint32_t word);
uint32_t source_gpu_runtime_status_bits();  // GPUSTAT bits 25-28
void source_gpu_runtime_read(uint32_t word);
int source_gpu_runtime_ready();  // -2 while the runtime is off
uint32_t source_gpu_runtime_snapshot_bytes();
int source_gpu_runtime_snapshot_read(const uint8_t* buf, uint32_t size, int apply);
void source_gpu_runtime_snapshot_write(uint8_t* buf);
uint32_t sw_source_texture_snapshot_bytes();
