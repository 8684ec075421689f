/*
 * Builds the fallback menu as a model whose rows call back into this code: disc rows work on
 * s_disc, host rows go through the installed PsxRuntimeMenuHost table. The order is set_host,
 * init, then open, since init fixes the rows and open needs the model. Choosing a disc only moves
 * s_disc; inserting it is a separate step that asks the disc tray and closes the menu on success.
 * For presentation, one static buffer takes the picture of this model or the provider's, with the
 * save-state panel as the last choice.
 */
#include "overlay/psx_runtime_menu.h"

#include <cstdio>
#include <cstring>

#include "overlay/kesh_runtime_ui.h"
#include "overlay/psx_disc_tray.h"
#include "overlay/psx_menu_provider.h"
#include "overlay/psx_savestate_menu.h"
#include "state/psx_netplay.h"

namespace {

KeshRuntimeUi* s_ui = nullptr;
PsxRuntimeMenuHost s_host{};
int s_have_host = 0;
int s_disc = 0;
int s_fallback_enabled = 1;
char s_mounted[64];
char s_status[128];
// Six is the exact maximum: two disc rows, three host rows and Resume. Another row needs a larger
// array.
KeshRuntimeUiItem s_items[6];
uint32_t s_image[640 * 480];

const char* const kFullscreen[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kScales[] = {"1x", "2x", "3x", "4x"};

// Host setting keys of the three host rows; -1 for the disc rows and Resume.
int host_key(const KeshRuntimeUiItem* item) {
  if (!item || !item->id) return -1;
  if (!std::strcmp(item->id, "display.fullscreen")) return 0;
  if (!std::strcmp(item->id, "display.window_scale")) return 1;
  if (!std::strcmp(item->id, "audio.volume")) return 2;
  return -1;
}

// The menu image: a model drawn by the software renderer over the image's own background.
int render_image(KeshRuntimeUi* ui, const uint32_t** pixels, int* width, int* height) {
  // The buffer still holds the previous picture, so it is painted over first. The pitch below is
  // in bytes: 640 * 4 = 2560.
  for (uint32_t& p : s_image) p = 0xFF10151Cu;
  kesh_runtime_ui_render_argb8888(ui, s_image, 640, 480, 640 * 4);
  if (pixels) *pixels = s_image;
  if (width) *width = 640;
  if (height) *height = 480;
  return 1;
}

// Discs count from 1: with three discs, 0 and 4 are refused. Netplay refuses every number.
bool disc_allowed(int n) { return n >= 1 && n <= psx_disc_tray_disc_count() && !psx_netplay_active(); }

// Without an enabled callback the host rows count as usable; disc rows need at least one disc and
// no netplay.
int cb_enabled(void*, const KeshRuntimeUiItem* item) {
  const int key = host_key(item);
  if (key >= 0) return s_host.enabled ? s_host.enabled(s_host.context, key) : 1;
  if (item && item->id && !std::strncmp(item->id, "media.", 6))
    return psx_disc_tray_disc_count() >= 1 && !psx_netplay_active();
  return 1;
}

int cb_get(void*, const KeshRuntimeUiItem* item, int* out) {
  const int key = host_key(item);
  // get is called unchecked: host rows exist only if init saw an installed table, so a table must
  // stay installed as long as those rows do.
  if (key >= 0) return s_host.get(s_host.context, key, out);
  *out = s_disc;
  return 1;
}

// A disabled host row gives 0 without calling the host's set. A refused disc leaves s_disc as it
// was, yet the result is still 1.
int cb_set(void*, const KeshRuntimeUiItem* item, int value) {
  const int key = host_key(item);
  if (key >= 0) return cb_enabled(nullptr, item) ? s_host.set(s_host.context, key, value) : 0;
  if (kesh_runtime_ui_is_open(s_ui) && disc_allowed(value)) s_disc = value;
  return 1;
}

int cb_action(void*, const KeshRuntimeUiItem* item) {
  if (item && item->id && !std::strcmp(item->id, "media.insert"))
    psx_runtime_menu_insert();
  else
    psx_runtime_menu_close();
  return 0;
}

}  // namespace

void psx_runtime_menu_set_host(const PsxRuntimeMenuHost* table) {
  if (table && table->get && table->set) {
    s_host = *table;
    s_have_host = 1;
  } else {
    s_host = PsxRuntimeMenuHost{};
    s_have_host = 0;
  }
}

void psx_runtime_menu_init() {
  // A repeated init replaces the model, so a pointer taken earlier from psx_runtime_menu_model
  // goes stale.
  kesh_runtime_ui_destroy(s_ui);
  s_ui = nullptr;
  s_disc = 0;
  s_fallback_enabled = 1;
  const int count = psx_disc_tray_disc_count();
  size_t n = 0;
  // With no disc or one disc the range is 1 to 1, so it is never empty.
  s_items[n++] = {"media.disc", "Disc", "Selected disc", "Choose a disc, then select Insert disc and resume.",
                  KESH_RUI_RANGE, 1, count > 1 ? count : 1, 1, nullptr, 0, nullptr};
  s_items[n++] = {"media.insert", "Disc", "Insert disc and resume", "Change the disc while keeping your game running.",
                  KESH_RUI_ACTION, 0, 0, 0, nullptr, 0, nullptr};
  if (s_have_host) {
    s_items[n++] = {"display.fullscreen", "Display", "Fullscreen", "Windowed, borderless or exclusive fullscreen.",
                    KESH_RUI_CHOICE, 0, 2, 1, kFullscreen, 3, nullptr};
    s_items[n++] = {"display.window_scale", "Display", "Window size",
                    "Window width in steps of 320 pixels; windowed mode only.", KESH_RUI_CHOICE, 1, 4, 1, kScales, 4,
                    nullptr};
    s_items[n++] = {"audio.volume", "Audio", "Volume", "Host output volume.", KESH_RUI_RANGE, 0, 100, 5, nullptr, 0,
                    nullptr};
  }
  s_items[n++] = {"system.resume", "Game", "Resume", "Return to your game without changing discs.", KESH_RUI_ACTION, 0,
                  0, 0, nullptr, 0, nullptr};
  KeshRuntimeUiDesc d{};
  d.title = "Game menu";
  d.subtitle = s_mounted;
  d.items = s_items;
  d.item_count = n;
  d.get = cb_get;
  d.set = cb_set;
  d.action = cb_action;
  d.enabled = cb_enabled;
  d.theme_name = "psx";
  d.accept_label = "Enter / Cross";
  d.back_label = "Esc / Circle";
  s_ui = kesh_runtime_ui_create(&d);
}

int psx_runtime_menu_open() {
  if (!s_ui || !s_fallback_enabled || psx_netplay_active()) return 0;
  s_disc = psx_disc_tray_mounted_disc();
  if (s_disc > 0)
    std::snprintf(s_mounted, sizeof s_mounted, "Mounted: Disc %d", s_disc);
  else
    // One disc played without a roster leaves nothing to say about discs.
    std::snprintf(s_mounted, sizeof s_mounted, "%s", psx_disc_tray_disc_count() < 1 ? "" : "No disc inserted");
  // Comes after the text is chosen, which must still see 0 as no disc; the Disc row's range starts
  // at 1.
  if (s_disc < 1) s_disc = 1;
  kesh_runtime_ui_open(s_ui);
  // Drops the message that a failed insert may have left from the last time.
  kesh_runtime_ui_set_status(s_ui, nullptr);
  return 1;
}

void psx_runtime_menu_close() { kesh_runtime_ui_close(s_ui); }

int psx_runtime_menu_is_open() { return kesh_runtime_ui_is_open(s_ui); }

void psx_runtime_menu_input(int input, int repeat) {
  if (input < 0 || input > 6) return;
  kesh_runtime_ui_handle_input(s_ui, input, 1, repeat);
}

int psx_runtime_menu_select_disc(int n) {
  if (!kesh_runtime_ui_is_open(s_ui) || !disc_allowed(n)) return 0;
  s_disc = n;
  return 1;
}

// On failure the menu stays open with the reason in its status line, so another disc can be
// chosen.
int psx_runtime_menu_insert() {
  if (!kesh_runtime_ui_is_open(s_ui)) return 0;
  const int r = psx_disc_tray_cycle(uint32_t(s_disc), PSX_TRAY_FROM_MENU);
  if (r == PSX_TRAY_OK) {
    kesh_runtime_ui_close(s_ui);
    return 1;
  }
  // The change may have failed with nothing mounted, in which case the text from open no longer
  // holds.
  if (psx_disc_tray_mounted_disc() < 1) std::snprintf(s_mounted, sizeof s_mounted, "No disc inserted");
  std::snprintf(s_status, sizeof s_status, "%s",
                r == PSX_TRAY_OPEN_FAILED ? "Could not open that disc. Check its image files and try again."
                                          : "Disc changes are unavailable in this game mode.");
  kesh_runtime_ui_set_status(s_ui, s_status);
  return 0;
}

int psx_runtime_menu_selected_disc() { return s_disc; }

KeshRuntimeUi* psx_runtime_menu_model() { return s_ui; }

// Switching on only permits a later open, it does not open the menu. Init also switches it back
// on.
void psx_runtime_menu_set_fallback_enabled(int on) {
  s_fallback_enabled = on != 0;
  if (!s_fallback_enabled) kesh_runtime_ui_close(s_ui);
}

int psx_runtime_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (!kesh_runtime_ui_is_open(s_ui)) return 0;
  return render_image(s_ui, pixels, width, height);
}

int psx_host_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (psx_runtime_menu_is_open()) return psx_runtime_menu_overlay_image(pixels, width, height);
  {
    // The provider's model can be changed from another thread, so the mutex stays held until the
    // picture is finished, not just while the pointer is fetched.
    std::lock_guard<std::mutex> guard(kesh_psx::lock());
    if (KeshRuntimeUi* ui = kesh_psx::image_model()) return render_image(ui, pixels, width, height);
  }
  return psx_savestate_menu_overlay_image(pixels, width, height);
}
