// The faithful GPU timing runtime: a cycle-exact model of the GP0 command FIFO, its drawing-time
// budget and the NTSC raster. Off unless the host start-up enables it; once on it owns the CPU step
// boundary for the rest of the process. While off every entry returns at once with its inactive
// answer. One instance per process, emulator thread only.
#pragma once
#include <cstdint>

struct CPUState;

struct SourceGpuDispatchRecord {
  uint32_t kind;   // 0 nothing, 1 whole command, 2 first triangle, 3 second triangle of a quad, 4 one raw word
  uint32_t count;  // words in `words`
  uint32_t words[12];
};

using SourceGpuDispatchSink = int (*)(const SourceGpuDispatchRecord* record);

// The raster as one side sees it, in guest cycles and GPU clocks (103896/65536 clocks a cycle).
struct SourceGpuRaster {
  uint64_t raster_cycle, vblank_cycle;
  uint32_t fraction, remaining, line_phase, line_toggle, scanline, lines, field, mode, start, end, blank,
      vblank_count, y_start, y_offset, readout_y, readout_field;
};

struct SourceGpuClockState {
  SourceGpuRaster raster;
  uint64_t service_cycle, gpu_due, dma_due, frame_request;
  uint32_t field_started, frame_request_pending, frame_returns;
};

struct SourceGpuCommandState {
  int32_t budget;
  uint32_t fifo[32];
  uint32_t queued;
  uint32_t phase;  // 0 none, 2 quad's second triangle pending, 4 CPU-to-VRAM data, 8 VRAM-to-CPU read
  uint32_t last_command;
  uint64_t command_cycle;
  int32_t clip_x0, clip_y0, clip_x1, clip_y1, offset_x, offset_y;
  uint32_t texpage, texture_window, mask, display_mode, dma_direction, interlace_draw_ok, skip_parity;
  uint32_t polygon_count, quad_second_count;
  uint32_t polyline_active, polyline_command, polyline_color, polyline_vertex;
  uint32_t polygon_words[12];
  uint32_t transfer_words;
  SourceGpuDispatchRecord record;
  uint32_t error;  // 1 unsupported command, 2 FIFO overflow, 3 command time ran backwards
};

// Nonzero while the runtime drives the GPU; source_gpu_runtime_active() reports it. The GP0 port
// reads it directly, once per word.
extern int g_source_gpu_runtime_running;

// Start-up: when PSX_GPU_DMA_MODEL selects the bounded-quad model, checks the raster selector and
// enables the runtime (at guest cycle 0, before the guest runs). The program and psxrun call it once
// the devices are set up.
void source_gpu_runtime_start();
void source_gpu_runtime_init();
int source_gpu_runtime_active();
void source_gpu_runtime_set_dispatch_sink(SourceGpuDispatchSink sink);

// Timeline hooks.
void source_gpu_runtime_advance();
uint32_t source_gpu_runtime_cycles_to_event();    // the next due
uint32_t source_gpu_runtime_cycles_to_service();  // the next due that can raise anything (the timeline's)
uint32_t source_gpu_runtime_cycles_to_slice_deadline();  // FFFFFFFFh while off

// Ports.
void source_gpu_runtime_gp0(uint32_t word);
void source_gpu_runtime_gp1(uint32_t word);
void source_gpu_runtime_dma_write();
void source_gpu_runtime_read(uint32_t word);
uint32_t source_gpu_runtime_status_bits();  // GPUSTAT bits 25-28
int source_gpu_runtime_ready();             // -2 while the runtime is off
int source_gpu_service_queue_empty();

// Views of the state and of the copy taken at the last frame boundary.
SourceGpuCommandState* source_gpu_runtime_copy(SourceGpuClockState* clock, SourceGpuCommandState* command);
SourceGpuCommandState* source_gpu_runtime_copy_return(SourceGpuClockState* clock, SourceGpuCommandState* command);
int source_gpu_runtime_set_frame_returns(uint32_t n);
void source_gpu_runtime_rederive_returns();
int source_gpu_service_perturb(const char* name);

// Command side.
int source_gpu_command_process();
int32_t source_gpu_command_polygon_cost(const uint32_t* words, int second);

// CPU boundary and interrupt hand-off.
int source_gpu_runtime_latch_bltz(uint32_t pc, int taken);
void source_gpu_runtime_cpu_boundary();
struct SourceGpuHandoffCounters {
  uint64_t slot_skipped, slot_taken, taken;
  uint32_t first_pc;
};
void source_gpu_runtime_handoff_counters(SourceGpuHandoffCounters* out);

// Wires and snapshot.
uint32_t source_gpu_raster_wire_bytes();
uint32_t source_gpu_service_wire_bytes();
void source_gpu_raster_wire_write(uint8_t* out160);
int source_gpu_raster_wire_read(const uint8_t* buf, uint32_t size);
void source_gpu_service_wire_write(uint8_t* out384);
int source_gpu_service_wire_read(const uint8_t* buf, uint32_t size);
uint32_t source_gpu_runtime_snapshot_bytes();
int source_gpu_runtime_snapshot_read(const uint8_t* buf, uint32_t size, int apply);
void source_gpu_runtime_snapshot_write(uint8_t* buf);
uint32_t sw_source_texture_snapshot_bytes();
void sw_source_texture_snapshot_write(uint8_t* out4624);
int sw_source_texture_snapshot_read(const uint8_t* buf, uint32_t size, int apply);
