// The in-game overlay's on-screen display, fallback menu, save-state panel and disc tray, idle and weak: a test that
// records some of them defines those, and these keep the real modules (and what they draw from) out.
#include "overlay/host_osd.h"
#include "overlay/psx_disc_tray.h"
#include "overlay/psx_runtime_menu.h"
#include "overlay/psx_savestate_menu.h"

// Lets a test link against the overlay's functions without its real modules: setters drop their
// arguments, and queries answer that nothing is open, shown or waiting to be presented. The
// functions are weak, so a test can define any of them normally and the linker takes that
// definition instead of reporting a duplicate. Nothing here keeps state, so what is set through
// one function is never seen through another.
#define TV_WEAK __attribute__((weak))

namespace {
// The common answer for "no image": null pixels, 0 x 0 and a return of 0. Each pointer may be
// null, so a caller can ask for the size alone.
int no_image(const uint32_t** pixels, int* width, int* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}
}  // namespace

TV_WEAK void host_osd_push(const char*, int) {}
TV_WEAK void host_osd_set_status(const char*) {}
TV_WEAK void host_osd_set_diagnostics(const char*, const char*) {}
TV_WEAK void host_osd_show_volume(int, int) {}
TV_WEAK int host_volume_get() { return 100; }
TV_WEAK void host_volume_set(int) {}
// Returns the same constant as host_volume_get whatever the step, so the two agree; a test that
// checks volume changes needs its own definitions.
TV_WEAK int host_volume_adjust(int) { return 100; }
TV_WEAK void host_osd_set_rec(int) {}
TV_WEAK int host_osd_image(const uint32_t** p, int* w, int* h) { return no_image(p, w, h); }
TV_WEAK int host_osd_volume_image(const uint32_t** p, int* w, int* h) { return no_image(p, w, h); }
TV_WEAK int host_osd_rec_image(const uint32_t** p, int* w, int* h) { return no_image(p, w, h); }
TV_WEAK int host_osd_needs_present() { return 0; }
TV_WEAK int host_osd_present_done() { return 0; }
TV_WEAK void host_osd_draw_sdl(SDL_Renderer*) {}
TV_WEAK void host_osd_set_clock(uint32_t (*)()) {}

TV_WEAK void psx_runtime_menu_set_host(const PsxRuntimeMenuHost*) {}
TV_WEAK void psx_runtime_menu_init() {}
TV_WEAK int psx_runtime_menu_open() { return 0; }
TV_WEAK void psx_runtime_menu_close() {}
TV_WEAK int psx_runtime_menu_is_open() { return 0; }
TV_WEAK void psx_runtime_menu_input(int, int) {}
TV_WEAK int psx_runtime_menu_select_disc(int) { return 0; }
TV_WEAK int psx_runtime_menu_insert() { return 0; }
TV_WEAK int psx_runtime_menu_selected_disc() { return 0; }
// No model exists here, so code under test gets null and takes its path without a menu.
TV_WEAK KeshRuntimeUi* psx_runtime_menu_model() { return nullptr; }
TV_WEAK void psx_runtime_menu_set_fallback_enabled(int) {}
TV_WEAK int psx_runtime_menu_overlay_image(const uint32_t** p, int* w, int* h) { return no_image(p, w, h); }
TV_WEAK int psx_host_menu_overlay_image(const uint32_t** p, int* w, int* h) { return no_image(p, w, h); }

// Matches the disc count of 0 below: with no discs listed there is nothing to cycle to.
TV_WEAK int psx_disc_tray_cycle(uint32_t, uint32_t) { return PSX_TRAY_NO_ROSTER; }
TV_WEAK int psx_disc_tray_auto_poll(int, int) { return -1; }
TV_WEAK int psx_disc_tray_disc_count() { return 0; }
TV_WEAK int psx_disc_tray_mounted_disc() { return 0; }
TV_WEAK const char* psx_disc_tray_disc_path(int) { return nullptr; }
TV_WEAK void psx_disc_tray_set_host_hook(PsxDiscTrayHostHook, void*) {}
TV_WEAK void psx_disc_tray_reset_session() {}
// Clears the caller's pointer as well as returning 0, so it is never left uninitialised.
TV_WEAK uint64_t psx_disc_tray_log(const PsxDiscTrayEvent** ring) {
  if (ring) *ring = nullptr;
  return 0;
}
// A fixed text instead of null, so callers can print the result directly.
TV_WEAK const char* psx_disc_tray_result_name(uint32_t) { return "unknown"; }
TV_WEAK const char* psx_disc_tray_origin_name(uint32_t) { return "unknown"; }

TV_WEAK void psx_savestate_menu_set_state(int, int) {}
TV_WEAK void psx_savestate_menu_note_slots_changed() {}
TV_WEAK void psx_savestate_menu_set_notice(const char*) {}
TV_WEAK void psx_savestate_menu_set_unavailable(const char*) {}
TV_WEAK void psx_savestate_menu_set_replays(int) {}
TV_WEAK void psx_savestate_menu_set_runtime_settings(int, int, int) {}
TV_WEAK void psx_savestate_menu_set_runtime_ui(KeshRuntimeUi*) {}
TV_WEAK void psx_savestate_menu_note_runtime_changed() {}
TV_WEAK int psx_savestate_menu_needs_present() { return 0; }
// Writes the closed state through each non-null pointer, so the caller's variables hold defined
// values after the call.
TV_WEAK void psx_savestate_menu_get_state(int* open, int* selected, int* unavailable) {
  if (open) *open = 0;
  if (selected) *selected = 0;
  if (unavailable) *unavailable = 0;
}
TV_WEAK int psx_savestate_menu_overlay_image(const uint32_t** p, int* w, int* h) { return no_image(p, w, h); }
