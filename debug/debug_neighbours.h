// What the debug server's start-up calls of diagnostics modules that live beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "input/input_route.h"
#include "input/sio.h"
#include "overlay/host_osd.h"
#include "overlay/psx_savestate_menu.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_postfx.h"
#include "render/gl/gl_renderer.h"  // dynamic resolution's statistics and immediate step
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_loader.h"

void phase_sampler_start();        // the detached phase sampler thread, started once
void fntrace_arm_from_env(const char* name);  // PSX_FNTRACE_ARM
uint32_t guest_cycle_profile_install();  // diag/frame_diagnostics.h
void pgxp_set_trace_sources(const uint32_t* last_store_pc, const uint64_t* frame_count);

// The dirty-RAM interpreter's block and flow logs: runtime/exec/dirty_ram_interp.h.

// What the frame recorder and the screenshot commands read of the pad port and the OpenGL renderer.
int gl_renderer_render_thread_active();
void gl_renderer_render_thread_sync(const char* reason);
void gl_renderer_sync_cpu();
int gl_renderer_fbo_peek_deferred(int x, int y, int width, int height, uint16_t* out);
// Widescreen: the native-wide extra width and the local split view.
int ws_nw_extra();
int gpu_ws_netplay_local_viewport_width(int* base_x);
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* out, size_t capacity, int* out_w, int* out_h);
// Online play: never active in this program.
int psx_netplay_is_host();
// Pad port readers and setters of the debug pad commands (slot 0 = port 1).
int ws_nw_present_width();
// The on-screen display's text image and the save-state panel: the overlay's headers.
// Input-route observer: input/input_route.h.

// What the video commands read of the OpenGL renderer.
int gl_renderer_get_swap_interval();

// Exception delivery counters the interrupt check keeps (interrupts_check.cpp): exits and cycles
// spent in handlers, deliveries and cycles per interrupt source (vblank .. sw, 12), and why nested
// deliveries were refused.
extern uint64_t g_exc_exits_total, g_exc_cycles_total;
extern uint64_t g_exc_src_deliveries[12], g_exc_src_cycles[12];
extern uint64_t g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;
// VBlank interrupts raised by the cycle-paced edge (psx_video_timing.cpp) and delivered by the
// interrupt check (interrupts_check.cpp).
extern uint64_t g_vblank_raise_count, g_vblank_deliver_count;
// The mod runtime's counters and commands and the resident package cache. Counters: names, counts
// and last frames of at most `capacity`; returns how many exist (more than `capacity` overflow).
// A command answers -1 when none of that name is registered. The JSON writers answer 0 when their
// text did not fit.
#include "mods/mod_services.h"  // psx_mod_counters_snapshot, psx_mod_run_command
#include "mods/mod_resident.h"  // psx_resident_status_json, psx_resident_events_json

// Widescreen state the widescreen commands read that has no owner yet, and the OpenGL wide target's
// count of stretched backdrop batches (render/gl/gl_wide.cpp). The UI-group writer answers 0 when it
// wrote nothing.
uint64_t gl_renderer_backdrop_applied();
extern int g_bdg_prims;
int psx_ws_ui_groups_json(char* buffer, int size);

// Frame generation's diagnostics, which the video commands read; until it lands it writes nothing (0).
// Post-processing's settings and diagnostics are the OpenGL presenter's (render/gl/gl_postfx.h).
int gl_renderer_frame_gen_json(char* buffer, int size);

// Render passes, stereo pairs and the frame-pass planner are render/pass/render_pass.h's and
// render/gl/gl_pass.h's; the VR interface is render/pass/psx_openxr.h's, its mod entry points
// render/gl/gl_openxr.h's.
#include "render/gl/gl_openxr.h"
#include "render/pass/psx_openxr.h"
