// The overlay's per-frame work: a 640x480 menu frame, an OSD text rebuild, a cached getter, the
// save-state panel's redraw with twelve thumbnails, a 1920x1080 frame blend, and the ImGui menu drawn
// into a 1280x720 OpenGL window (needs a display).
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>

#include <ctime>
#include <vector>

#include "overlay/host_osd.h"
#include "overlay/kesh_frame_blend.h"
#include "overlay/kesh_runtime_ui.h"
#include "overlay/psx_menu_provider.h"
#include "overlay/psx_savestate_menu.h"

// The panel's slot sources: twelve thumbnails, no names or dates.
int savestate_read_thumb(int, uint32_t* px, int w, int h) {
  // The multiplication wraps modulo 2^32 and the shift leaves 24 bits, so neighbouring pixels
  // differ widely while the alpha byte stays 0xFF.
  for (int i = 0; i < w * h; ++i) px[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  return 1;
}
int savestate_slot_mtime(int, time_t*) { return 0; }
int savestate_slot_disc(int) { return 0; }
const char* savestate_slot_load_failure(int) { return ""; }
int savestate_disc_scope() { return 1; }
int replay_session_slot_info(int, char*, size_t, uint32_t*) { return 0; }
int replay_session_slot_exists(int) { return 0; }
int replay_session_slot_path(int, char*, size_t) { return 0; }
// Hands back an empty label in the caller's buffer; the size is ignored, so the buffer needs room
// for one byte.
const char* host_keymap_label(int, char* buffer, uint32_t) { return buffer[0] = '\0', buffer; }
int psx_rewind_needs_present() { return 0; }
int psx_rewind_overlay_image(const uint32_t**, int*, int*) { return 0; }
float psx_rewind_slide() { return 0.0f; }
int psx_host_menu_overlay_image(const uint32_t**, int*, int*) { return 0; }

namespace {

// The clock stands still: a message pushed for 2000 ms expires at 3000, which is never reached, so
// expiry cannot change what a loop measures.
uint32_t g_now = 1000;
uint32_t fake_now() { return g_now; }

int get(void*, const KeshRuntimeUiItem*, int* out) { return *out = 3, 1; }
int set(void*, const KeshRuntimeUiItem*, int) { return 1; }

void BM_MenuFrame640x480(benchmark::State& state) {
  std::vector<KeshRuntimeUiItem> items;
  static const char* const kSections[] = {"Display", "Audio", "System", "Graphics", "Disc", "Input"};
  // Sections repeat with period six, which gives four rows apiece; Display gets items 0, 6, 12 and
  // 18.
  for (int i = 0; i < 24; ++i)
    items.push_back({"id", kSections[i % 6], "A setting row", "Help text of the row.", KESH_RUI_RANGE, 0, 10, 1,
                     nullptr, 0, nullptr});
  KeshRuntimeUiDesc d{};
  d.title = "Game menu";
  d.subtitle = "Mounted: Disc 1";
  d.items = items.data();
  d.item_count = items.size();
  d.get = get, d.set = set;
  d.theme_name = "psx";
  KeshRuntimeUi* ui = kesh_runtime_ui_create(&d);
  kesh_runtime_ui_open_section(ui, "Display");
  std::vector<uint32_t> px(640 * 480);
  for (auto _ : state) {
    // The clear is timed with the render, so a frame starts from the same background.
    std::fill(px.begin(), px.end(), 0xFF10151Cu);
    kesh_runtime_ui_render_argb8888(ui, px.data(), 640, 480, 640 * 4);
    benchmark::DoNotOptimize(px.data());
  }
  kesh_runtime_ui_destroy(ui);
}
BENCHMARK(BM_MenuFrame640x480);

void BM_OsdRebuild(benchmark::State& state) {
  host_osd_set_clock(fake_now);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  for (auto _ : state) {
    // The push marks the image dirty, so the getter lays out and draws it again on each pass.
    // These 59 characters become three lines: the title up to the colon, 36 characters, then the
    // last word, in a 584x64 image.
    host_osd_push("Saved state: slot 3 of the current disc, with its thumbnail", 2000);
    benchmark::DoNotOptimize(host_osd_image(&px, &w, &h));
  }
}
BENCHMARK(BM_OsdRebuild);

void BM_OsdCachedGetter(benchmark::State& state) {
  host_osd_set_clock(fake_now);
  host_osd_push("Saved", 60000);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  // Builds the image before timing starts; the loop then meets only the expiry test and clear
  // dirty flags.
  host_osd_image(&px, &w, &h);
  for (auto _ : state) benchmark::DoNotOptimize(host_osd_image(&px, &w, &h));
}
BENCHMARK(BM_OsdCachedGetter);

void BM_PanelRedrawTwelveThumbnails(benchmark::State& state) {
  psx_savestate_menu_set_state(1, 0);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  for (auto _ : state) {
    // Inside the loop, so the measured time covers the change notice and the image request
    // together.
    psx_savestate_menu_note_slots_changed();
    benchmark::DoNotOptimize(psx_savestate_menu_overlay_image(&px, &w, &h));
  }
}
BENCHMARK(BM_PanelRedrawTwelveThumbnails);

void BM_FrameBlend1920x1080(benchmark::State& state) {
  // Created outside the loop, so a pass measures only the apply call, and any state the object
  // keeps carries over to the next one.
  KeshFrameBlend* b = kesh_frame_blend_create();
  std::vector<uint32_t> px(1920 * 1080, 0xFF336699u);
  for (auto _ : state) benchmark::DoNotOptimize(kesh_frame_blend_apply(b, px.data(), 1920, 1080, 1920 * 4));
  kesh_frame_blend_destroy(b);
}
BENCHMARK(BM_FrameBlend1920x1080);

int bench_paused(int) { return 1; }
// Answers both disc_count and disc_mounted, so the two agree on 2.
int bench_discs() { return 2; }
void bench_exit(int) {}
int bench_session_get(int, int* v) { return *v = 0, 1; }
int bench_session_set(int, int) { return 1; }
int bench_session_enabled(int) { return 1; }

// CPU time on the drawing thread; the software rasterizer's own threads finish each frame untimed.
void BM_ImguiMenuDraw1280x720(benchmark::State& state) {
  if (!SDL_Init(SDL_INIT_VIDEO)) return state.SkipWithError("no display");
  // SDL reads these attributes when the window and its context are created, so they must come
  // first.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_Window* window = SDL_CreateWindow("menu", 1280, 720, SDL_WINDOW_OPENGL);
  SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
  // A failed window leaves gl null as well, so this branch covers both failures and must test the
  // window before destroying it.
  if (!gl) {
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    return state.SkipWithError("no 3.3 core context");
  }
  PsxMenuHost host{};
  host.version = 2;
  host.set_paused = bench_paused, host.request_exit = bench_exit;
  host.disc_count = bench_discs, host.disc_mounted = bench_discs;
  host.session_get = bench_session_get, host.session_set = bench_session_set;
  host.session_enabled = bench_session_enabled;
  const PsxMenuProvider* p = kesh_psx_menu_provider();
  p->attach(p->context, window, gl, &host);
  p->set_open(p->context, 1);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT);
    p->draw(p->context, 1280, 720);
    // Waits for the queued GL work outside the timed span, so one frame's backlog does not slow
    // the next measured draw.
    state.PauseTiming();
    glFinish();
    state.ResumeTiming();
  }
  p->detach(p->context);
  // GL objects can be released only while their context exists, hence before
  // SDL_GL_DestroyContext; the window and SDL follow in reverse order of creation.
  kesh_psx::release_gl();
  SDL_GL_DestroyContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
}
BENCHMARK(BM_ImguiMenuDraw1280x720);

}  // namespace
