// The VBlank clock (interrupt line 0), the video-standard constants and the mid-frame audio pump.
//
// The default clock raises one edge every g_psx_vblank_cycles guest cycles. Two opt-in NTSC
// comparison clocks (PSX_INPUT_ROUTE_FIELD_MODEL) model field lengths or the whole raster from the
// GPU clock (103896/65536 of the CPU clock); they end the program with status 4 whenever the guest
// leaves what they model. An edge sets I_STAT bit 0 and runs the GPU's per-VBlank work, which runs
// the host's frame work synchronously. Emulator thread only.
#pragma once

#include <cstdint>

constexpr uint32_t kPsxNtscVblankCycles = 564480;  // 33,868,800 / 60
constexpr uint32_t kPsxPalVblankCycles = 677376;   // 33,868,800 / 50
constexpr uint32_t kPsxNtscHblankCycles = 2146;
constexpr uint32_t kPsxPalHblankCycles = 2157;
constexpr uint32_t kPsxNtscLinesPerFrame = 263;
constexpr uint32_t kPsxPalLinesPerFrame = 314;
constexpr uint32_t kPsxSpuSampleCycles = 768;  // one 44.1 kHz sample

constexpr uint32_t kRasterWireBytes = 80;
constexpr uint32_t kIsrSectionBytes = 92;
constexpr uint32_t kInterruptTimingWireBytes = 64;

extern uint32_t g_psx_vblank_cycles;
extern uint32_t g_psx_hblank_cycles;
extern uint32_t g_psx_lines_per_frame;
extern uint64_t g_vblank_raise_count;

// Video standard: set by the GPU; returns 1 when the standard changed (and raises the generation).
int psx_video_timing_set_pal(int pal);
int psx_video_timing_is_pal();
uint32_t psx_video_timing_generation();

// The VBlank share of the interrupt controller's power-on: reads PSX_INPUT_ROUTE_FIELD_MODEL and
// PSX_GPU_STATUS_MODEL (refusals exit with status 4), starts the chosen clock, zeroes the phase.
void psx_video_timing_init();

// Timeline hooks.
void interrupts_advance_cycles(uint32_t cycles);
void interrupts_service_scheduled_events();
uint32_t interrupts_cycles_to_vblank();  // 0 = due now, all ones = none
// Cycles until the next enabled device interrupt (VBlank, counters, CD-ROM, DMA, serial port).
uint32_t cycles_to_next_event();

uint32_t interrupts_get_cycles_since_vblank();
void interrupts_set_cycles_since_vblank(uint32_t cycles);
// The same without the state-load check: a render pass puts back the value it saved moments before.
void interrupts_restore_cycles_since_vblank(uint32_t cycles);

using PsxMidframeAudioPump = void (*)();
void psx_set_midframe_audio_pump(PsxMidframeAudioPump pump);
uint32_t psx_spu_sample_event_cycles_to_next();
void psx_spu_sample_event_service();

// Raster comparison clock.
void interrupts_raster_gp1(uint32_t word);
int interrupts_raster_gpu_status(uint32_t* status);
bool interrupts_raster_comparison_active();
// cycles since VBlank; the period (all ones = none); the field (all ones on the default clock).
void interrupts_observer_field_state(uint32_t out[3]);

// Snapshot sections. Reads validate first; a refusal returns 0/false and changes nothing.
uint32_t interrupts_raster_wire_bytes();
void interrupts_raster_wire_write(uint8_t* buf);
bool interrupts_raster_wire_read(const uint8_t* buf, uint32_t size);
// The record's rules without applying it (the refusal line is printed the same way).
bool interrupts_raster_wire_check(const uint8_t* buf, uint32_t size);
uint32_t interrupts_source_snapshot_bytes();  // 92 with the raster clock, else 0
void interrupts_source_snapshot_write(uint8_t* buf);
int interrupts_source_snapshot_read(const uint8_t* buf, uint32_t size, int apply);
uint32_t interrupts_timing_wire_bytes();
void interrupts_timing_wire_write(uint8_t* buf);
bool interrupts_timing_wire_read(const uint8_t* buf, uint32_t size);
void interrupts_note_state_load(bool raster_present);

// Co-simulation and negative-control hooks kept for tools.
uint64_t interrupts_cosim_hash(uint64_t seed);
void interrupts_cosim_dump(uint32_t* since, uint32_t* in_exception);
bool interrupts_raster_perturb(const char* name);
bool interrupts_timing_perturb(const char* name);

// Diagnostics of the sample-boundary events.
extern uint64_t g_spu_sample_deadline_queries, g_spu_sample_mode_rejects, g_spu_sample_pump_null_rejects,
    g_spu_sample_ctrl_rejects, g_spu_sample_enabled_queries, g_spu_sample_service_checks,
    g_spu_sample_enabled_services, g_spu_sample_raw_boundaries, g_spu_sample_deferred_mismatches,
    g_spu_sample_service_pumps;
extern uint32_t g_spu_sample_last_query_phase, g_spu_sample_last_query_delta, g_spu_sample_last_service_phase;
