// Host-side profiling: spans that time slow host operations from any thread and one frame stamp per
// VBlank. The phase sampler of the emulator thread is debug/phase_sampler.h.
#pragma once

#include <cstdint>

struct HostSpan {
  uint64_t start;     // host microseconds
  uint32_t duration;  // microseconds, 0xFFFFFFFF when longer
  uint32_t frame;
  uint32_t value;
  uint16_t kind;
  uint8_t on_emulator_thread;
};

uint64_t host_clock_us();
// host_span_begin and host_span_end are declared in diag/diag_services.h.
void host_span_record(int kind, uint64_t start, uint64_t duration, int value);
uint64_t host_span_total();
int host_span_get(uint64_t sequence, HostSpan* out);
const char* host_span_kind_name(int kind);

void host_frame_stamp(uint32_t frame, uint32_t instructions, uint32_t value);
uint64_t host_frame_stamp_total();
int host_frame_stamp_get(uint64_t sequence, uint32_t* frame, uint64_t* time, uint32_t* instructions, uint32_t* value,
                         uint32_t* faults, uint32_t* input_kib);

// The host PC sampler is not supported on this platform.
struct HostSample {
  uint64_t address;
  uint32_t frame, pass;
};
void host_sampler_start();
int host_sampler_supported();
uint64_t host_sampler_image_base();
uint64_t host_sampler_seq();
int host_sampler_get(uint64_t sequence, HostSample* out);
