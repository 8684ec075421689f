#include "host/frame_loop.h"
#include "host/input_route_start.h"

#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "diag/diag_services.h"
#include "diag/frame_diagnostics.h"
#include "diag/host_spans.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/dynres.h"
#include "host/frame_log.h"
#include "host/frame_pacing.h"
#include "host/host_events.h"
#include "host/host_paths.h"
#include "host/host_video_globals.h"
#include "host/host_window.h"
#include "host/mod_frame_hooks.h"
#include "host/netplay_glue.h"
#include "host/netplay_present.h"
#include "host/openxr_ready.h"
#include "host/pause_loops.h"
#include "host/replay_frame.h"
#include "host/speed_modes.h"
#include "host/start_refusal.h"
#include "host/sw_present.h"
#include "host/vblank_input.h"
#include "host/video_resolution.h"
#include "mods/mod_runtime_hooks.h"
#include "overlay/host_osd.h"
#include "overlay/psx_disc_tray.h"
#include "overlay/psx_runtime_menu.h"
#include "render/gl/gl_context_attributes.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/host_time.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/exec/autocompile.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_capture.h"
#include "state/psx_netplay.h"
#include "state/psx_selfcheck.h"
#include "textures/gpu_hd_textures.h"

// Two neighbours the frame tests replace with recording fakes: the event drain and the CD boost step.
int (*g_frame_drain_host_events)() = drain_host_events;
void (*g_frame_cdrom_boost_vblank)() = cdrom_savestate_boost_vblank;
int g_render_thread = 0, g_render_thread_frames = 2, g_present_thread = 0, g_present_thread_slots = 2;
int g_frame_generation = 0, g_frame_generation_method = 0;
uint64_t g_frame_report_wait_ticks = 0;
int g_frame_pad_word = -1;
bool g_frame_pad_from_route = false;

namespace {

int s_render_thread_tried = 0;

// The last step of every VBlank, also when a phase returns early or throws.
struct FrameEnd {
  int load_accelerated = 0;
  int presented = 0;
  ~FrameEnd() {
    runtime_perf_frame_end();
    post_load_probe_on_vblank(load_accelerated, presented);
  }
};

void background_code_work() {
  uint64_t span = host_span_begin();
  uint64_t perf = runtime_perf_section_begin();
  overlay_autocapture_tick();
  host_span_end(1, span, 0);
  if (perf) runtime_perf_section_end(perf, &g_runtime_perf.autocapture_main);
  PsxCodeProvider* provider = code_provider_active();
  if (provider && provider->poll) {
    span = host_span_begin();
    perf = runtime_perf_section_begin();
    provider->poll();
    host_span_end(2, span, 0);
    if (perf) runtime_perf_section_end(perf, &g_runtime_perf.provider_poll);
  }
}

void disc_request_step() {
  int auto_insert = 0;
  const int disc = mod_runtime_disc_request(&auto_insert);
  if (psx_disc_tray_auto_poll(disc, auto_insert) > 0)
    host_osd_push("Disc unavailable. Open game menu to choose another.", 5000);
}

void wall_clock_wait() {
  const uint64_t perf = runtime_perf_section_begin();
  const uint64_t start = psx_host_counter();
  frame_pacer_wait(&s_frame_pacer, g_frame_period_ms);
  g_frame_report_wait_ticks += psx_host_counter() - start;
  if (perf) runtime_perf_section_end(perf, &g_runtime_perf.pacer);
  latency_ring_mark(1);
}

// Features the renderer in use cannot draw, instead of staying silently off while their own start
// lines say they are on; empty when there are none.
std::string what_the_renderer_cannot_draw() {
  if (g_gl_active) return "";
  std::string missing;
  if (gpu_hd_textures_replacements_enabled()) missing = "HD textures";
  if (g_video_post_aa || g_video_bloom > 0 || !g_video_post_shader.empty())
    missing += missing.empty() ? "Post-processing" : " and post-processing";
  if (missing.empty()) return "";
  return missing + " need the OpenGL renderer: off on " + (g_vk_active ? "Vulkan" : "the software renderer");
}

// What the player asked for and does not get, or cannot keep, said once: in the log at the first
// VBlank, on screen one after another (a message replaces the one shown).
void say_start_notes() {
  constexpr int kShownVblanks = 360;  // each note's 6 s on screen
  static std::vector<std::string> s_notes;
  static bool s_gathered = false;
  static int s_next_in = 0;
  if (!s_gathered) {
    s_gathered = true;
    if (std::string t = what_the_renderer_cannot_draw(); !t.empty()) {
      std::printf("tessivane: %s\n", t.c_str());
      s_notes.push_back(std::move(t));
    }
    // Software OpenGL costs several times the software renderer's CPU time per frame, and falls
    // below full speed where the software renderer keeps it.
    if (const char* d = g_gl_active ? host_software_gl_to_advise(gl_renderer_software_driver()) : nullptr) {
      std::string t = std::string("OpenGL in software (") + d + "): choose the Software renderer for full speed";
      std::printf("tessivane: %s (--renderer software, or the launcher's Display settings)\n", t.c_str());
      s_notes.push_back(std::move(t));
    }
    // The log said it when the video settings were composed.
    if (g_ws_no_profile) s_notes.push_back("This game has no widescreen profile: the picture stays 4:3");
    if (!g_data_folder_problem.empty()) s_notes.push_back(g_data_folder_problem);
    std::fflush(stdout);
  }
  // A mod plan an expected-byte guard refused (at the program's entry, later) leaves the game
  // unmodified: the log said why, the screen says it too.
  if (std::string t; TessivaneV4::mod_runtime_take_refusal(&t)) s_notes.push_back(std::move(t));
  if (s_notes.empty() || --s_next_in > 0) return;
  host_osd_push(s_notes.front().c_str(), kShownVblanks * 1000 / 60);
  s_notes.erase(s_notes.begin());
  s_next_in = kShownVblanks;
}

void render_thread_step() {
  if (!s_render_thread_tried) {
    s_render_thread_tried = 1;
    gl_renderer_set_present_thread(g_present_thread, g_present_thread_slots);
    if (g_gl_active && gr_backend() == 1 && gl_renderer_render_thread_start(g_render_thread_frames)) {
      apply_present_cadence();
      log_present_cadence();
      std::printf("tessivane: render thread on (OpenGL, %d frame(s) in flight)\n", g_render_thread_frames);
      if (g_frame_generation) {
        gl_renderer_set_frame_generation_method(g_frame_generation_method);
        gl_renderer_set_frame_generation(1);
        std::printf("tessivane: Smooth motion (frame generation) on (render thread, from surplus only)\n");
        if (!(g_host_refresh_hz > 0))
          std::printf("tessivane: Smooth motion: the display reports no refresh rate; planning for 60 Hz\n");
      }
    } else {
      std::printf("tessivane: render thread requested but not started (needs the OpenGL backend without netplay, "
                  "frame interpolation or a 24-bit display)\n");
      if (g_frame_generation) std::printf("tessivane: Smooth motion (frame generation) needs the render thread; off\n");
    }
    std::fflush(stdout);
  }
  if (g_frame_generation) {
    const double guest_hz = g_guest_frame_period_ms > 0 ? 1000.0 / g_guest_frame_period_ms : 0.0;
    double host_hz = g_video_vsync == 2 && g_host_refresh_max_hz > 0 ? g_host_refresh_max_hz : g_host_refresh_hz;
    // A display that reports no rate (a virtual one) would leave no slot to fill: plan for the usual 60 Hz.
    if (!(host_hz > 0)) host_hz = 60.0;
    gl_renderer_frame_gen_configure(host_hz, guest_hz);
  }
  gl_renderer_render_thread_frame_boundary();
}

}  // namespace

VblankOutcome sdl_vblank_present_body() {
  FrameEnd end;
  // 1. Debug request (it still sees the previous frame's stamp), then the new frame number.
  psx_scheduler_top_level_resume_clear();
  debug_server_poll();
  debug_server_record_frame();
  // 2. Input-route completion.
  // 3. Pad override word and frame stamp.
  int w = host_input_route_vblank_word();
  g_frame_pad_from_route = w >= 0;
  if (w < 0) w = debug_server_get_input_override();
  host_frame_stamp(uint32_t(s_frame_count), uint32_t(g_dirty_ram_insns_run), 0);
  vblank_input_frame_begin(w);
  // 4-6. Receipts, reports, exit timer and diagnostics.
  openxr_ready_report_tick(s_frame_count);
  frame_report_tick();
  exit_after_tick();
  runtime_perf_frame_begin();
  runtime_perf_diag_tick();
  audio_buffer_diagnostics_tick();
  fps_telemetry_tick();
  stack_profile_stamp();
  // 7-9. Background code work, disc requests, the headless runtime menu.
  background_code_work();
  disc_request_step();
  if (g_headless && psx_runtime_menu_is_open()) runtime_menu_host_loop();
  // 10. Host events, hotkeys, menus and pause loops.
  vblank_shortcuts_begin();
  if (!g_frame_drain_host_events()) return {0, 0, -1};
  vblank_hotkeys_and_menus();
  // 11-12. The frame's input, replay and rumble.
  const int netplay_frame = psx_netplay_active() ? 1 : 0;
  if (netplay_frame) psx_netplay_finish_frame();
  else vblank_offline_frame_step(w);
  vblank_rumble_step();
  // 13-16. Latency record, load acceleration, audio and speed, mod hooks.
  latency_ring_frame_begin();
  const bool resim = psx_netplay_is_resimulating() || psx_selfcheck_resim_active();
  if (!resim) g_frame_cdrom_boost_vblank();
  VblankLoadState load{};
  vblank_load_detection(&load);
  end.load_accelerated = load.turbo;
  load_transition_note(load.read_active, load.loading, load.turbo, load.window_reads);
  vblank_audio_and_fast_forward(load.turbo);
  mod_frame_hooks_run();
  host_frame_log_vblank();
  // 17-18. Aspect and widescreen; a headless run stops here.
  vblank_adaptive_aspect_and_widescreen();
  say_start_notes();
  if (g_headless) return {netplay_frame, 1, w};
  // 19-22. Display cadence, frame skipping, pacing.
  refresh_host_display_cadence(0, 0);
  int paced = 0;
  if (vblank_speed_frame_skip(load.turbo, &paced)) return {netplay_frame, 1, w};
  if (netplay_frame && netplay_fmv_present_skip()) return {netplay_frame, 1, w};
  if (!netplay_frame && !resim) {
    if (!paced && present_should_wall_pace()) wall_clock_wait();
    if (!vblank_low_latency_input()) return {netplay_frame, 0, w};
  }
  // 23-25. A held 24-bit picture, the netplay hold, presentation.
  if (gpu_depth24_present_hold_tick()) return {netplay_frame, 0, w};
  if (netplay_frame && netplay_hold_last_present_tick()) return {netplay_frame, 0, w};
  end.presented = 1;
  vblank_present();
  return {netplay_frame, 0, w};
}

void sdl_vblank_present() {
  sync_guest_cadence_to_video_standard();
  const VblankOutcome o = sdl_vblank_present_body();
  if (g_render_thread) render_thread_step();
  psx_selfcheck_flush_load();
  dynres_tick();
  if (!o.netplay_frame) return;
  netplay_vblank_pace(o.present_skipped, o.admit_pad_word);
}
