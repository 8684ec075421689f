// Inactive faithful runtime: the GPU core runs in direct or timed-queue mode.
#include "gpu/source_gpu_runtime.h"

static SourceGpuDispatchSink s_sink = nullptr;

int g_source_gpu_runtime_running = 0;
int source_gpu_runtime_active() { return g_source_gpu_runtime_running; }
void source_gpu_runtime_advance() {}
uint32_t source_gpu_runtime_cycles_to_event() { return 0xFFFFFFFFu; }
void source_gpu_runtime_set_dispatch_sink(SourceGpuDispatchSink sink) { s_sink = sink; }
void source_gpu_runtime_gp0(uint32_t) {}
void source_gpu_runtime_gp1(uint32_t) {}
uint32_t source_gpu_runtime_status_bits() { return 0; }
void source_gpu_runtime_read(uint32_t) {}
int source_gpu_runtime_ready() { return -2; }
uint32_t source_gpu_runtime_snapshot_bytes() { return 0; }
int source_gpu_runtime_snapshot_read(const uint8_t*, uint32_t size, int) { return size == 0; }
void source_gpu_runtime_snapshot_write(uint8_t*) {}
uint32_t sw_source_texture_snapshot_bytes() { return 0; }
