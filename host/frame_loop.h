// The per-VBlank host work. The GPU's VBlank edge calls `sdl_vblank_present` on the emulator thread;
// that one call does the frame's host work in a fixed order (debug requests, input routes,
// diagnostics, host events and menus, replay and pads, rumble, load acceleration, audio, pacing,
// presentation) and returns to the guest. Also the VBlank diagnostics (frame report, FPS readout,
// audio-buffer line, stack profile, load transitions) and the runtime performance diagnostics.
#pragma once

#include <cstdint>

// How the body ended a VBlank.
struct VblankOutcome {
  int32_t netplay_frame;   // netplay was active after the pause loops (never in this system)
  int32_t present_skipped; // nothing presented: headless, or skipped for speed
  int32_t admit_pad_word;  // this VBlank's pad override word, -1 when the host is stopping
};

void sdl_vblank_present();
VblankOutcome sdl_vblank_present_body();

// Settings the entry reads (live video settings and start-up own them).
extern int g_render_thread, g_render_thread_frames, g_present_thread, g_present_thread_slots;
extern int g_frame_generation, g_frame_generation_method;
// The VBlank's pad override word (-1 none) and whether a released input route gave it.
extern int g_frame_pad_word;
extern bool g_frame_pad_from_route;
extern uint64_t g_frame_report_wait_ticks;  // counter ticks spent in the normal wall-clock wait

// VBlank diagnostics.
void frame_report_tick();
void audio_buffer_diagnostics_tick();
void fps_telemetry_tick();
void stack_profile_stamp();
struct PsxLoadTransition {
  uint32_t frame, ticks;
  uint16_t window_reads;
  uint8_t read_active, loading, turbo;
};
void load_transition_note(int read_active, int loading, int turbo, int window_reads);
uint64_t load_transition_total();
int load_transition_get(uint64_t seq, PsxLoadTransition* out);
void vblank_diagnostics_session_reset();  // the FPS title base and counters

extern int g_stack_used_now_kb;
extern uint32_t g_stack_frame_now;
struct PsxStackSample {
  uint32_t frame, kb;
};
extern PsxStackSample g_stack_prof[512];
extern uint32_t g_stack_prof_seq;

// Runtime performance diagnostics.
struct RuntimePerfSnapshot {
  uint64_t counter, frames;
  uint64_t guest_work, pacer, canonical, autocapture_main, provider_poll;
  uint64_t dirty_insns, dirty_dispatches;
  uint32_t loads, invalidations, unregistered;
  uint64_t native, interp, stale;
  uint32_t revalidations;
  uint32_t hot_owner;
  uint64_t activations;
};
struct RuntimePerf {
  uint8_t initialised, enabled;
  uint32_t interval_ms = 5000;
  uint64_t frequency;
  uint64_t frame_end_stamp;
  uint64_t guest_work, pacer, canonical, autocapture_main, provider_poll;
  uint8_t bench_on, bench_started, bench_reported;
  uint64_t bench_start_frame, bench_end_frame;
  RuntimePerfSnapshot bench_start;
};
extern RuntimePerf g_runtime_perf;
void runtime_perf_frame_begin();
void runtime_perf_section_end(uint64_t start, uint64_t* accumulator);
RuntimePerfSnapshot runtime_perf_snapshot(uint64_t counter);
void runtime_perf_diag_tick();
void runtime_perf_frame_end();
uint64_t runtime_perf_section_begin();  // the counter when enabled, else 0
void runtime_perf_section_end_present(uint64_t start);
extern "C" int stack_profile_json(char* buf, int size);
void post_load_probe_on_vblank(int turbo, int reached);
void post_load_probe_arm();  // 300 VBlanks from now (the save-state glue arms it after a load)
extern int s_post_load_probe_left;

// The event drain and the CD boost step the body calls (replaceable in tests).
extern int (*g_frame_drain_host_events)();
extern void (*g_frame_cdrom_boost_vblank)();
