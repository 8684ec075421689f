// Recording fakes of the per-VBlank host work's neighbours, with scripted answers.
#include "host/tests/fakes/frame_neighbour_fakes.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_init.h>

#include <stdexcept>

#include "diag/frame_diagnostics.h"
#include "gpu/gpu_debug.h"
#include "host/dynres.h"
#include "host/frame_loop.h"
#include "host/host_window.h"
#include "host/machine_run.h"
#include "host/mod_frame_hooks.h"
#include "host/mod_host_setters.h"
#include "host/netplay_glue.h"
#include "host/netplay_present.h"
#include "host/openxr_ready.h"
#include "host/pause_loops.h"
#include "host/replay_frame.h"
#include "host/savestate_menu.h"
#include "host/speed_modes.h"
#include "host/vblank_input.h"
#include "input/input_route.h"
#include "overlay/host_osd.h"
#include "overlay/psx_disc_tray.h"
#include "overlay/psx_runtime_menu.h"
#include "state/psx_selfcheck.h"

// Shared by all fakes here: a test sets the answers before it runs the code, then reads the log
// and the recorded messages.
FrameFakes g_frame_fakes;

int fake_drain_host_events();
void fake_cdrom_savestate_boost_vblank();

// Assigning a fresh object empties the logs and restores every default answer at once. The two
// hooks are set again as well, so a test that replaced them does not affect the next. The plain
// globals below are not part of FrameFakes and keep whatever a test last gave them.
void frame_fakes_reset() {
  g_frame_fakes = FrameFakes{};
  g_frame_drain_host_events = fake_drain_host_events;
  g_frame_cdrom_boost_vblank = fake_cdrom_savestate_boost_vblank;
}

// Appends only, so the position in the log is the call order a test can assert. Fakes that do not
// call this leave no trace there.
static void note(const char* what) { g_frame_fakes.log.emplace_back(what); }

// A null window and both backend flags off describe a host that has nothing to draw to.
SDL_Window* sdl_window = nullptr;
bool g_gl_active = false;
bool g_vk_active = false;
int32_t g_mod_texfilter = -1;  // no mod forces the texture filter (the mod setters are not linked)
// The mod setters' values a session start puts back.
std::string g_bezel_path;
int32_t g_frame_interpolation_source = 0;
int32_t g_mod_load_wall_multiplier = -1, g_mod_load_release_frames = -1;
int32_t g_mod_disc_speed_divisor = -1, g_mod_disc_instant_rate = -1;
void apply_netplay_local_viewport_aspect(bool) {}
int psx_mod_set_fixed_display_aspect(uint32_t, uint32_t) { return 1; }
void mod_host_setters_install() {}  // plug-ins keep the idle host
// Only records the call and returns, so the code after it still runs and the test process stays
// alive.
void shutdown_runtime() { note("shutdown_runtime"); }

int fake_drain_host_events() {
  note("drain_host_events");
  // Polling is only done once SDL video is up, which lets tests without SDL use this fake. The
  // events are thrown away; the answer comes from drain_answer, as 1 or 0.
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {}
  }
  return g_frame_fakes.drain_answer;
}
int input_route_session_boundary() {
  note("input_route_session_boundary");
  return g_frame_fakes.route_status;
}
int input_route_session_armed() { return 0; }
// Not logged, unlike the boundary call above: a test sees its effect only through what the caller
// does with route_word.
int input_route_session_release_override() { return g_frame_fakes.route_word; }
void vblank_input_frame_begin(int) { note("vblank_input_frame_begin"); }
void vblank_shortcuts_begin() { note("vblank_shortcuts_begin"); }
void vblank_hotkeys_and_menus() { note("vblank_hotkeys_and_menus"); }
void vblank_offline_frame_step(int) { note("vblank_offline_frame_step"); }
void vblank_rumble_step() {
  note("vblank_rumble_step");
  // The call is logged before the throw, so the log shows how far the frame got. The flag stays
  // set, and each further call throws too until a reset.
  if (g_frame_fakes.throw_in_rumble) throw std::runtime_error("rumble");
}
void vblank_load_detection(VblankLoadState* out) {
  note("vblank_load_detection");
  *out = g_frame_fakes.load;
}
void vblank_audio_and_fast_forward(int) { note("vblank_audio_and_fast_forward"); }
// The frame is always reported as not paced; only the skip answer can be scripted.
int vblank_speed_frame_skip(int, int* paced) {
  note("vblank_speed_frame_skip");
  *paced = 0;
  return g_frame_fakes.skip_frame;
}
// Logged on each call, with a fixed answer of true that no knob changes.
bool vblank_low_latency_input() {
  note("vblank_low_latency_input");
  return true;
}
void exit_after_tick() { note("exit_after_tick"); }
void openxr_ready_report_tick(uint64_t) { note("openxr_ready_report_tick"); }
void runtime_menu_host_loop() { note("runtime_menu_host_loop"); }
void dynres_tick() { note("dynres_tick"); }
void dynres_setup() {}
DynresHost g_dynres;
void mod_frame_hooks_run() { note("mod_frame_hooks_run"); }

int psx_selfcheck_resim_active() { return 0; }
void psx_selfcheck_flush_load() { note("psx_selfcheck_flush_load"); }
void netplay_vblank_pace(int, int) { note("netplay_vblank_pace"); }
// This and the hold below answer 0 without logging, so netplay neither skips nor holds a present
// in these tests.
int netplay_fmv_present_skip() { return 0; }
int netplay_hold_last_present_tick() { return 0; }
void netplay_note_present() { note("netplay_note_present"); }

void fake_cdrom_savestate_boost_vblank() { note("cdrom_savestate_boost_vblank"); }
// Disc 0 gets -1 whatever the script says; disc_poll_answer counts only for a nonzero disc.
int psx_disc_tray_auto_poll(int disc, int) { return disc ? g_frame_fakes.disc_poll_answer : -1; }
int psx_runtime_menu_is_open() { return 0; }
// A message "Saved" shown for 1500 ms is stored as "Saved@1500". The text must not be null,
// because it goes straight into a std::string; the status setter below turns null into an empty
// line.
void host_osd_push(const char* text, int ms) { g_frame_fakes.osd.emplace_back(std::string(text) + "@" + std::to_string(ms)); }
void host_osd_set_status(const char* text) { g_frame_fakes.status = text ? text : ""; }
void host_osd_draw_sdl(SDL_Renderer*) { note("host_osd_draw_sdl"); }
int host_volume_get() { return 100; }

void latency_ring_frame_begin() { note("latency_ring_frame_begin"); }
// The stage is part of the entry, so stage 3 logs "latency_ring_mark 3". The temporary string
// lives until note has copied it.
void latency_ring_mark(int stage) { note(("latency_ring_mark " + std::to_string(stage)).c_str()); }
// Keeps only the last interval. The field starts at -99, which tells a test that no mode was set
// at all, as opposed to a mode of 0 or -1.
void latency_ring_set_present_mode(int interval) { g_frame_fakes.present_mode = interval; }
void latency_ring_set_backend(const char*) {}
void psx_video_telemetry_cadence(int, int, PsxPresentCadence* out) { *out = PsxPresentCadence{}; }
void psx_video_telemetry_compose(int, int, int, int, int, int, int, int) {}
// The result is folded into the log entry, so a test can tell a failed present from a good one by
// its text.
void psx_video_telemetry_present(int ok) { note(ok ? "present ok" : "present failed"); }
// What the debug server reads of the two rings these fakes replace: nothing recorded.
int latency_ring_summary_json(char* buffer, size_t size, int) { return buffer && size ? (buffer[0] = '\0', 0) : 0; }
int latency_ring_dump_json(char* buffer, size_t size, int) { return buffer && size ? (buffer[0] = '\0', 0) : 0; }
int psx_video_telemetry_cadence_json(int, int, char* buffer, size_t size) {
  return buffer && size ? (buffer[0] = '\0', 0) : 0;
}

// Stands still until a test changes gp0_count, so by default two readings are equal, as if no
// drawing command had arrived between them.
uint64_t gpu_get_gp0_count() { return g_frame_fakes.gp0_count; }

// Neighbours of the input steps, pause loops and menu service, idle here.
void savestate_menu_host_pause_loop() {}
// Leaves the caller's value as it was.
void replay_run_control(int*) {}
void dynres_post_pause_hold(double) {}
void psx_runtime_menu_close() {}
void psx_runtime_menu_input(int, int) {}
void host_volume_set(int) {}
int psx_disc_tray_disc_count() { return 0; }
int psx_disc_tray_mounted_disc() { return 0; }
// Null agrees with the count of 0 above: there is no disc whose path could be asked for.
const char* psx_disc_tray_disc_path(int) { return nullptr; }
