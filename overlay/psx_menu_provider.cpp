/*
 * Implements the in-game menu as a provider table on top of a runtime UI model. Attaching builds
 * the rows from what the host offers and creates the model, which then calls back here for values,
 * changes, enabled states, actions and visibility. SDL events and direct input codes drive the
 * model, and the results go out through the host's table. Changes that need a restart gather in
 * g_restart and are carried out when the menu closes. One mutex guards the model; toggle() and
 * input() leave locking to their caller.
 */
#include "overlay/psx_menu_provider.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_video.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "overlay/kesh_runtime_ui.h"
#include "state/launcher_interface.h"

namespace kesh_psx {
namespace {

KeshRuntimeUi* g_ui = nullptr;
const PsxMenuHost* g_host = nullptr;
// Working copy of the host's settings: read afresh when the menu opens, edited by the rows and
// sent back whole through video_apply.
PsxHostVideoSettings g_video{};
// The disc chosen in the "Selected disc" row, counted from 1. It can differ from the mounted disc
// until the insert action runs.
int32_t g_disc = 1;
bool g_pause_in_menu = true;
// True while the host has granted this menu a pause; set_paused(0) is sent only then.
bool g_paused = false;
int32_t g_restart = 0;  // bits 0-2: the video answer; bit 16: a session setting's quick restart
// Set by the first press of "Restart game". Another action or reopening the menu clears it.
bool g_restart_armed = false;
char g_status[160];
char g_subtitle[96];
bool g_vsync_overridden = false;
int32_t g_renderers = 2;
SDL_Window* g_window = nullptr;
bool g_image = false;  // attached without an OpenGL context: shown as the host's menu image
float g_display_scale = 1.0f;
// One bit per gamepad button, tracked while the menu is closed too, so that the opening chord can
// be recognised.
uint32_t g_pad_held = 0;

constexpr const char* kRestartStatus = "Applies with a quick restart when you close the menu";

const char* const kRenderers[] = {"Software", "OpenGL", "Vulkan"};
const int32_t kRendererValues[] = {0, 1, 2};
const char* const kVsync[] = {"Off", "On", "Adaptive", "VRR"};
// Runs parallel to kVsync, since the setting is not the label's index: "Adaptive" is -1. VRR
// stands last so that p_attach() can leave it out by shortening the count.
const int32_t kVsyncValues[] = {0, 1, -1, 2};
const char* const kPorts[] = {"Port 1", "Port 2"};
const char* const kResolutions[] = {"1x (Native)", "2x", "3x", "4x", "5x", "6x", "8x"};
const char* const kAa[] = {"Off", "FXAA", "FXAA (high quality)"};
const char* const kSmoothing[] = {"Game default", "Smooth", "Sharp"};
const char* const kTexFilter[] = {"Game default", "Nearest", "Bilinear", "xBR"};
const char* const kDither[] = {"Off (true colour)", "Console", "Fine"};

// The six fixed rows, filled at attach (their choice tables depend on the game record).
KeshRuntimeUiItem g_extra[6];
// Static because the Renderer row keeps this array's address after p_attach() returns. The strings
// may be the host's own and must stay valid as long as the row does.
const char* g_renderer_labels[3];
// Session rows from "Restart game" on.
const KeshRuntimeUiItem g_session_rows[] = {
    {"system.restart_game", "System", "Restart game",
     "Reset the console: the game starts again from its boot screen. Unsaved progress is lost.", KESH_RUI_ACTION, 0, 0,
     0, nullptr, 0, nullptr},
    {"graphics.internal_resolution", "Graphics", "Internal resolution",
     "Render the 3D picture at a higher scale. Higher is sharper and uses more GPU.", KESH_RUI_CHOICE, 0, 6, 1,
     kResolutions, 7, nullptr},
    {"graphics.pgxp", "Graphics", "PGXP precision",
     "Steadier 3D: polygons stop wobbling and textures stop warping. Applies with a quick restart.", KESH_RUI_TOGGLE,
     0, 1, 1, nullptr, 0, nullptr},
    {"graphics.antialiasing", "Graphics", "Antialiasing", "Smooth jagged edges of the finished picture.",
     KESH_RUI_CHOICE, 0, 2, 1, kAa, 3, nullptr},
    {"graphics.crt_filter", "Graphics", "CRT filter",
     "A period TV look (colour and scanlines). Applies with a quick restart.", KESH_RUI_TOGGLE, 0, 1, 1, nullptr, 0,
     nullptr},
    {"display.scanlines", "Display", "Scanlines", "Dark gaps between display lines, like a CRT. Uses the CRT filter.",
     KESH_RUI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"display.smoothing", "Display", "Smoothing",
     "How the picture is scaled to the window: Smooth blends pixels, Sharp keeps hard edges.", KESH_RUI_CHOICE, 0, 2,
     1, kSmoothing, 3, nullptr},
    {"display.texture_filtering", "Display", "Texture filtering",
     "Nearest is the console's look; Bilinear softens; xBR rounds pixel-art edges.", KESH_RUI_CHOICE, 0, 3, 1,
     kTexFilter, 4, nullptr},
    {"display.dithering", "Display", "Dithering",
     "The console's dither pattern. Off shows true colour; Fine dithers at the internal resolution.", KESH_RUI_CHOICE,
     0, 2, 1, kDither, 3, nullptr},
};
const KeshRuntimeUiItem kReinsert = {"media.reinsert", "Disc", "Reinsert current disc",
                                     "Open and close the lid with the same disc.", KESH_RUI_ACTION, 0, 0, 0, nullptr,
                                     0, nullptr};
const KeshRuntimeUiItem kPort = {"input.controller_port", "Input", "Controller 1 port",
                                 "Move controller 1 to console port 2 or back, as if the plug were moved. Some games "
                                 "ask for it.",
                                 KESH_RUI_CHOICE, 0, 1, 1, kPorts, 2, nullptr};
// Room for the fullest menu: 6 fixed rows, the re-insert row, the port row and 9 session rows.
KeshRuntimeUiItem g_items[17];

struct Key {
  const char* id;
  int key;
};
// These numbers are passed to the host's session_get, session_set and session_enabled, so both
// sides must agree on them.
const Key kLook[] = {{"system.restart_game", 5},     {"graphics.internal_resolution", 6}, {"graphics.pgxp", 7},
                     {"graphics.crt_filter", 8},     {"graphics.antialiasing", 9},        {"display.scanlines", 10},
                     {"display.smoothing", 11},      {"display.texture_filtering", 12},   {"display.dithering", 14}};

bool is(const KeshRuntimeUiItem* item, const char* id) { return item && item->id && std::strcmp(item->id, id) == 0; }

// Gives the host's session key for a row, or 0 when the row is handled here. Callers use the
// result directly as a condition, so 0 must never become a real key.
int key_of(const KeshRuntimeUiItem* item) {
  if (!item || !item->id) return 0;
  if (is(item, "display.window_scale")) return 1;
  if (is(item, "audio.volume")) return 2;
  if (is(item, "input.controller_port")) return 3;
  if (is(item, "media.reinsert")) return 4;
  for (const Key& k : kLook)
    if (is(item, k.id)) return k.key;
  return 0;
}

bool session_api() { return g_host && g_host->session_get && g_host->session_set && g_host->session_enabled; }
bool online() { return g_host && g_host->netplay_active && g_host->netplay_active(); }
int disc_count() { return g_host && g_host->disc_count ? g_host->disc_count() : 0; }

void status(const char* text) {
  std::snprintf(g_status, sizeof g_status, "%s", text);
  kesh_runtime_ui_set_status(g_ui, g_status);
}

void close_menu() { kesh_runtime_ui_close(g_ui); }

void release_hold() {
  if (g_paused && g_host && g_host->set_paused) g_host->set_paused(0);
  g_paused = false;
}

// Session rows are read live from the host, the others from the copies kept here. The result is 1
// when *out was filled and 0 for an unknown row or a host without the session functions.
int cb_get(void*, const KeshRuntimeUiItem* item, int* out) {
  if (const int key = key_of(item)) return session_api() ? g_host->session_get(key, out) : 0;
  if (is(item, "display.fullscreen")) return *out = g_video.fullscreen, 1;
  if (is(item, "graphics.renderer")) return *out = g_video.renderer, 1;
  if (is(item, "graphics.render_thread")) return *out = g_video.render_thread, 1;
  if (is(item, "graphics.present_thread")) return *out = g_video.present_thread, 1;
  if (is(item, "graphics.vsync")) return *out = g_video.vsync, 1;
  if (is(item, "system.pause_in_menu")) return *out = g_pause_in_menu ? 1 : 0, 1;
  if (is(item, "media.disc")) return *out = g_disc, 1;
  return 0;
}

// Returns 1 when the value was accepted. Session rows go to the host one at a time, while a video
// row changes g_video and submits the whole record.
int cb_set(void*, const KeshRuntimeUiItem* item, int value) {
  if (const int key = key_of(item)) {
    if (!g_host) return 0;
    if (session_api()) {
      const int r = g_host->session_set(key, value);
      // An answer of 2 means the value was taken but needs a quick restart. Bit 16 remembers that
      // until the menu closes.
      if (r == 2) {
        g_restart |= 1 << 16;
        status(kRestartStatus);
        return 1;
      }
      if (r) return 1;
    }
    if (online()) status("Unavailable online");
    return 0;
  }
  const bool video = is(item, "display.fullscreen") || is(item, "graphics.renderer") ||
                     is(item, "graphics.render_thread") || is(item, "graphics.present_thread") ||
                     is(item, "graphics.vsync");
  if (video) {
    if (is(item, "display.fullscreen")) g_video.fullscreen = value;
    if (is(item, "graphics.renderer")) {
      // g_renderers is the count found at attach, so a renderer the host did not offer is refused
      // before g_video changes.
      if (value < 0 || value >= g_renderers) return 0;
      g_video.renderer = value;
    }
    if (is(item, "graphics.render_thread")) g_video.render_thread = value != 0;
    if (is(item, "graphics.present_thread")) g_video.present_thread = value != 0;
    if (is(item, "graphics.vsync")) g_video.vsync = value;
    if (g_host && g_host->video_apply) {
      const int r = g_host->video_apply(&g_video);
      // A negative answer means the host is holding the change back, so the pending restart bits
      // stay as they were.
      if (r < 0) {
        status("Applies after the match");
      } else {
        // The newest video answer replaces the previous one, while the session bit survives. With
        // g_restart at 0x10002, an answer of 0 leaves 0x10000, so undoing a video change can
        // cancel its own restart but not one that a session row needs.
        g_restart = (g_restart & (1 << 16)) | (r & 7);
        if (g_restart) status(kRestartStatus);
      }
    }
    return 1;
  }
  if (is(item, "system.pause_in_menu")) {
    g_pause_in_menu = value != 0;
    // The setting takes effect at once: switching it on in an open menu asks for the pause now,
    // and switching it off gives the pause back.
    if (g_pause_in_menu && kesh_runtime_ui_is_open(g_ui)) {
      if (!g_paused && g_host && g_host->set_paused) g_paused = g_host->set_paused(1) != 0;
    } else {
      release_hold();
    }
    return 1;
  }
  if (is(item, "media.disc")) {
    // Without a roster the count is 0, so even disc 1 is refused. This only records the choice;
    // inserting is a separate action.
    if (value < 1 || disc_count() < value) return 0;
    g_disc = value;
    return 1;
  }
  return 0;
}

int cb_enabled(void*, const KeshRuntimeUiItem* item) {
  if (const int key = key_of(item)) return session_api() && g_host->session_enabled(key) ? 1 : 0;
  if (is(item, "graphics.render_thread")) return g_video.renderer == 1;
  // The present thread depends on the render thread, which in turn needs the OpenGL renderer (1).
  if (is(item, "graphics.present_thread")) return g_video.renderer == 1 && g_video.render_thread;
  if (is(item, "graphics.vsync")) return !g_vsync_overridden;
  if (is(item, "media.insert")) return disc_count() > 0 && !online() && g_host && g_host->disc_insert;
  if (is(item, "media.disc")) return disc_count() > 0 && !online();
  return 1;
}

// Runs the action rows. Restarting takes two presses in a row, because the first only arms it and
// shows a warning; any other action disarms it again.
int cb_action(void*, const KeshRuntimeUiItem* item) {
  if (!item || !item->id) {
    g_restart_armed = false;
    return 0;
  }
  if (is(item, "system.restart_game")) {
    if (!session_api() || !g_host->session_enabled(5)) {
      status("Restart is unavailable online");
      return 0;
    }
    if (!g_restart_armed) {
      status("Press again to restart the game. Unsaved progress is lost.");
      g_restart_armed = true;
      return 0;
    }
    g_restart_armed = false;
    // Cleared before closing, because cb_visibility() would otherwise see a pending restart and
    // ask the host for one in addition to the request below.
    g_restart = 0;
    close_menu();
    g_host->session_set(5, 1);
    if (g_host->request_exit) g_host->request_exit(2);
    return 0;
  }
  g_restart_armed = false;
  if (is(item, "system.resume")) {
    close_menu();
  } else if (is(item, "system.return_to_launcher")) {
    // Closing comes first so that the game's pause is released before the host is asked to leave.
    close_menu();
    if (g_host && g_host->request_exit) g_host->request_exit(1);
  } else if (is(item, "system.quit")) {
    close_menu();
    if (g_host && g_host->request_exit) g_host->request_exit(0);
  } else if (is(item, "media.reinsert")) {
    if (session_api() && g_host->session_set(4, 1))
      close_menu();
    else
      status("Disc changes are unavailable in this game mode.");
  } else if (is(item, "media.insert")) {
    const int n = disc_count();
    const char* path = g_host && g_host->disc_path && g_disc >= 1 && g_disc <= n ? g_host->disc_path(g_disc) : nullptr;
    // A non-null path implies that g_host is set, so the last test can read disc_insert without
    // checking g_host again.
    if (online() || g_disc < 1 || g_disc > n || !path || !*path || !g_host->disc_insert) {
      status(n ? "No valid disc is selected, or disc changes are unavailable."
               : "This game has one disc only.");
      return 0;
    }
    const int r = g_host->disc_insert(g_disc);
    if (r == 0)
      close_menu();
    else
      status(r == 3 ? "Disc changes are unavailable in this game mode." : "That disc could not be inserted.");
  }
  return 0;
}

// Opening starts from a clean state: first section, fresh video settings, no armed or pending
// restart, and the mounted disc selected. Closing releases the pause and then carries out a
// restart that changes made in the meantime have asked for.
void cb_visibility(void*, int open) {
  if (!g_host) return;
  if (open) {
    g_ui->current_section = 0;
    g_ui->focus = 0;
    if (g_host->video_get) g_host->video_get(&g_video);
    g_restart_armed = false;
    g_restart = 0;
    const int mounted = g_host->disc_mounted ? g_host->disc_mounted() : 0;
    // With no disc mounted from a roster the selection falls back to 1, the lowest value the row
    // allows.
    g_disc = mounted >= 1 ? mounted : 1;
    // One disc played without a roster leaves nothing to say about discs.
    if (disc_count() > 0)
      std::snprintf(g_subtitle, sizeof g_subtitle, "Mounted: Disc %d", mounted);
    else
      g_subtitle[0] = '\0';
    if (g_pause_in_menu && g_host->set_paused) {
      // The host may refuse the pause. g_paused then stays false and closing will not try to lift
      // it.
      if (g_host->set_paused(1))
        g_paused = true;
      else
        status("Online: the game keeps running");
    }
    return;
  }
  if (g_paused && g_host->set_paused) g_host->set_paused(0);
  g_paused = false;
  if (g_restart) {
    // Cleared before the request, so one closing asks for the restart only once.
    g_restart = 0;
    if (g_host->request_exit) g_host->request_exit(2);
  }
}

void toggle() {
  if (kesh_runtime_ui_is_open(g_ui))
    kesh_runtime_ui_close(g_ui);
  else
    kesh_runtime_ui_open(g_ui);
}

void read_display_scale() {
  float s = g_window ? SDL_GetWindowDisplayScale(g_window) : 1.0f;
  // SDL reports 0 when it cannot tell the scale, and 1 is used instead.
  g_display_scale = s > 0.0f ? s : 1.0f;
}

// Can be called again: the earlier model is destroyed before the new one is made. A missing host
// or another table version is refused before anything changes. The host pointer is kept, not
// copied, so the table must outlive the attachment.
int p_attach(void*, SDL_Window* window, void* gl_context, const PsxMenuHost* host) {
  std::lock_guard<std::mutex> guard(lock());
  if (!host || host->version != 2) return 0;
  set_window(window);
  g_image = gl_context == nullptr;
  kesh_runtime_ui_destroy(g_ui);
  g_ui = nullptr;
  g_host = host;
  const int n = host->disc_count ? host->disc_count() : 0;
  KeshLauncherCGameInfo info{};
  int renderers = 2, vsyncs = 3;
  const char* const* labels = nullptr;
  g_vsync_overridden = false;
  if (host->launcher_game_info) {
    host->launcher_game_info(&info);
    // A count outside 1..3 is ignored and the default of 2 stays, which also keeps the label loop
    // below within its three entries.
    if (info.renderer_count >= 1 && info.renderer_count <= 3) renderers = info.renderer_count;
    labels = info.renderer_labels;
    if (info.offers_vrr) vsyncs = 4;
    const KeshLauncherCModProvider* mods = info.mod_provider;
    // Slots 14 and 15 hold functions that the casts give back their types, and slot 0 is the
    // context passed to both. Either function missing skips the search.
    auto count_fn = mods ? reinterpret_cast<KeshModFeatureCountFn>(mods->slots[14]) : nullptr;
    auto get_fn = mods ? reinterpret_cast<KeshModFeatureGetFn>(mods->slots[15]) : nullptr;
    if (count_fn && get_fn) {
      const int features = count_fn(mods->slots[0]);
      for (int i = 0; i < features; ++i) {
        KeshLauncherCModFeature f{};
        // A single enabled feature that turns vsync off is enough to grey out the VSync row
        // through cb_enabled().
        if (get_fn(mods->slots[0], i, &f) && f.enabled && f.vsync_off) g_vsync_overridden = true;
      }
    }
  }
  g_renderers = renderers;
  // Each label falls back on its own, so a host may name some renderers and leave the rest null.
  for (int i = 0; i < 3; ++i) g_renderer_labels[i] = labels && i < renderers && labels[i] ? labels[i] : kRenderers[i];
  g_extra[0] = {"graphics.renderer", "Graphics", "Renderer", "Applies with a restart when the menu closes.",
                KESH_RUI_CHOICE, 0, renderers - 1, 1, g_renderer_labels, size_t(renderers), kRendererValues};
  g_extra[1] = {"graphics.render_thread", "Graphics", "Render thread",
                "Use a second CPU thread for OpenGL; restarts when this menu closes.", KESH_RUI_TOGGLE, 0, 1, 1,
                nullptr, 0, nullptr};
  g_extra[2] = {"graphics.present_thread", "Graphics", "Present thread",
                "Present OpenGL frames on another thread. Requires Render thread; restarts when this menu closes.",
                KESH_RUI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr};
  g_extra[3] = {"graphics.vsync", "Graphics", "VSync", "Driver synchronization and variable-refresh presentation.",
                KESH_RUI_CHOICE, 0, vsyncs - 1, 1, kVsync, size_t(vsyncs), kVsyncValues};
  // The range is fixed at attach from the disc count at that time; without a roster it is 1..1.
  g_extra[4] = {"media.disc", "Disc", "Selected disc", "Choose a disc, then Insert disc and resume.", KESH_RUI_RANGE, 1,
                n > 0 ? n : 1, 1, nullptr, 0, nullptr};
  g_extra[5] = {"media.insert", "Disc", "Insert disc and resume", "Change the disc while the game keeps running.",
                KESH_RUI_ACTION, 0, 0, 0, nullptr, 0, nullptr};
  // Rows are copied in display order. The session rows join only when the host has all three
  // session functions, and the re-insert row also needs a disc roster.
  size_t count = 0;
  for (const KeshRuntimeUiItem& it : g_extra) g_items[count++] = it;
  const bool session = session_api();
  if (session) {
    if (n >= 1) g_items[count++] = kReinsert;
    g_items[count++] = kPort;
    for (const KeshRuntimeUiItem& it : g_session_rows) g_items[count++] = it;
  }
  KeshRuntimeUiStandardDesc d{};
  d.base.title = "Game menu";
  d.base.subtitle = g_subtitle;
  d.base.get = cb_get, d.base.set = cb_set, d.base.action = cb_action, d.base.enabled = cb_enabled;
  d.base.visibility = cb_visibility;
  d.base.theme_name = "psx";
  d.base.accept_label = "Enter / Cross";
  d.base.back_label = "Esc / Circle";
  d.window_scale_max = 4;
  d.standard_flags = session ? 0x161803 : 0x161001;
  d.extra_items = g_items;
  d.extra_count = count;
  g_ui = kesh_runtime_ui_create_standard(&d);
  if (!g_ui) {
    // With g_host null again, the helpers behave as if nothing had been attached.
    g_host = nullptr;
    return 0;
  }
  return 1;
}

// Takes no lock here because sdl_event() does, and a std::mutex must not be locked twice by one
// thread.
int p_event(void*, const void* event) { return sdl_event(static_cast<const SDL_Event*>(event)); }

int p_is_open(void*) {
  std::lock_guard<std::mutex> guard(lock());
  return kesh_runtime_ui_is_open(g_ui);
}

void p_set_open(void*, int open) {
  std::lock_guard<std::mutex> guard(lock());
  if (open)
    kesh_runtime_ui_open(g_ui);
  else
    kesh_runtime_ui_close(g_ui);
}

void p_draw(void*, int width, int height) { draw(width, height); }

void p_detach(void*) {
  release_gl();
  std::lock_guard<std::mutex> guard(lock());
  // Closed while g_host is still set, so that cb_visibility() can release the pause before the
  // pointers are cleared.
  kesh_runtime_ui_close(g_ui);
  kesh_runtime_ui_destroy(g_ui);
  g_ui = nullptr;
  g_host = nullptr;
  g_paused = false;
}

const PsxMenuProvider g_provider = {2, "kesh", nullptr, p_attach, p_event, p_is_open, p_set_open, p_draw, p_detach};

}  // namespace

// A function-local static is constructed on first use, so the order in which source files are
// initialised does not matter.
std::mutex& lock() {
  static std::mutex m;
  return m;
}

KeshRuntimeUi* model() { return g_ui; }

// Gives the model only when the menu is open and was attached without an OpenGL context; otherwise
// null.
KeshRuntimeUi* image_model() { return g_image && kesh_runtime_ui_is_open(g_ui) ? g_ui : nullptr; }

// Code 0 toggles the menu and other codes are passed on as a fresh key press. The caller must hold
// lock().
void input(int code) {
  if (code == 0)
    toggle();
  else
    kesh_runtime_ui_handle_input(g_ui, code, 1, 0);
}

void set_window(SDL_Window* window) {
  g_window = window;
  read_display_scale();
}

float display_scale() { return g_display_scale; }

// Returns 1 when the menu consumed the event. While it is open it takes all key, text, mouse
// button, wheel and gamepad button or axis events listed here, even those without a function, so
// they do not reach the game as well.
int sdl_event(const SDL_Event* e) {
  if (!e) return 0;
  if (e->type == SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED || e->type == SDL_EVENT_WINDOW_DISPLAY_SCALE_CHANGED)
    read_display_scale();
  std::lock_guard<std::mutex> guard(lock());
  if (!g_ui) return 0;
  const bool open = kesh_runtime_ui_is_open(g_ui);
  switch (e->type) {
    case SDL_EVENT_KEY_DOWN: {
      const SDL_Keycode k = e->key.key;
      // F10 and Ctrl+L work with the menu closed too. Repeats are left out so that holding the key
      // does not flip the menu open and shut.
      if (!e->key.repeat && (k == SDLK_F10 || (k == SDLK_L && (e->key.mod & SDL_KMOD_CTRL)))) {
        toggle();
        return 1;
      }
      if (!open) return 0;
      int in = -1;
      if (k == SDLK_BACKSPACE || k == SDLK_ESCAPE) in = KESH_RUI_IN_BACK;
      if (k == SDLK_RETURN || k == SDLK_SPACE || k == SDLK_KP_ENTER) in = KESH_RUI_IN_ACCEPT;
      if (k == SDLK_UP) in = KESH_RUI_IN_UP;
      if (k == SDLK_DOWN) in = KESH_RUI_IN_DOWN;
      if (k == SDLK_LEFT) in = KESH_RUI_IN_LEFT;
      if (k == SDLK_RIGHT) in = KESH_RUI_IN_RIGHT;
      if (in >= 0) kesh_runtime_ui_handle_input(g_ui, in, 1, e->key.repeat ? 1 : 0);
      return 1;
    }
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN: {
      const uint32_t before = g_pad_held;
      // The limit keeps the shift within the 32 bits of the mask.
      if (e->gbutton.button < 32) g_pad_held |= 1u << e->gbutton.button;
      constexpr uint32_t kChord = (1u << SDL_GAMEPAD_BUTTON_BACK) | (1u << SDL_GAMEPAD_BUTTON_LEFT_STICK);
      // Only the press that completes the chord toggles. With Back held, pressing the left stick
      // does so; a third button pressed while both stay down does not, since both bits were
      // already set before it.
      if ((g_pad_held & kChord) == kChord && (before & kChord) != kChord) {
        toggle();
        return 1;
      }
      if (!open) return 0;
      int in = -1;
      switch (e->gbutton.button) {
        case SDL_GAMEPAD_BUTTON_SOUTH: in = KESH_RUI_IN_ACCEPT; break;
        case SDL_GAMEPAD_BUTTON_EAST: in = KESH_RUI_IN_BACK; break;
        case SDL_GAMEPAD_BUTTON_DPAD_UP: in = KESH_RUI_IN_UP; break;
        case SDL_GAMEPAD_BUTTON_DPAD_DOWN: in = KESH_RUI_IN_DOWN; break;
        case SDL_GAMEPAD_BUTTON_DPAD_LEFT: in = KESH_RUI_IN_LEFT; break;
        case SDL_GAMEPAD_BUTTON_DPAD_RIGHT: in = KESH_RUI_IN_RIGHT; break;
        default: break;
      }
      if (in >= 0) kesh_runtime_ui_handle_input(g_ui, in, 1, 0);
      return 1;
    }
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
      // Recorded even when the menu is closed, or a released button would go on counting towards
      // the chord.
      if (e->gbutton.button < 32) g_pad_held &= ~(1u << e->gbutton.button);
      return open ? 1 : 0;
    case SDL_EVENT_KEY_UP:
    case SDL_EVENT_TEXT_INPUT:
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
    case SDL_EVENT_MOUSE_WHEEL:
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
      return open ? 1 : 0;
    default:
      return 0;
  }
}

// Scales with the window relative to 1280 by 720, but not below the display scale, and then caps
// the result so that a 640 by 480 area still fits. At 1920 by 1080 with display scale 1 this gives
// 1.5; at 800 by 600 with display scale 2 the cap brings it down to 1.25.
float draw_scale(int width, int height, float ds) {
  if (!std::isfinite(ds) || ds <= 0.0f) ds = 1.0f;
  const float fit = std::fmin(float(height) / 480.0f, float(width) / 640.0f);
  const float want = std::fmax(std::fmin(float(height) / 720.0f, float(width) / 1280.0f), ds);
  float s = std::fmin(fit, want);
  // A window without width or height would give 0, so the scale stops at 0.1 and stays usable as a
  // divisor.
  if (!(s >= 0.1f)) s = 0.1f;
  return s;
}

}  // namespace kesh_psx

const PsxMenuProvider* kesh_psx_menu_provider() { return &kesh_psx::g_provider; }

// Takes the lock that input() relies on, for callers outside the SDL event path.
void kesh_psx_menu_input(int input) {
  std::lock_guard<std::mutex> guard(kesh_psx::lock());
  kesh_psx::input(input);
}
