/*
 * Splits a semicolon-separated script into commands and plays them back against the launcher, at
 * most one per frame. Simulated input is pushed into SDL's event queue, so it reaches the launcher
 * the way real events do, while view, tab and capture commands call the model directly. The two
 * step functions differ in whether a model exists yet. Both go through the same prelude and the
 * same dispatcher, and all progress sits in one static state that the init call must fill first.
 * Screenshots read the current GL framebuffer, so they need a current context with the frame
 * already drawn.
 */
#include "launcher/launcher_debug.h"

#include <GL/gl.h>
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/png_write.h"
#include "common/psx_env.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_input_seats.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_rom.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_setup.h"

namespace {

constexpr int kMaxCommands = 64;
constexpr SDL_JoystickID kScriptPad = 42;

struct DebugState {
  // The tokenizer cuts this buffer in place and cmds points into it, so it must neither move nor
  // be rewritten while a script runs.
  char script[2048];
  const char* cmds[kMaxCommands];
  int count, index, wait_frames;
  // Non-zero means a key-up is still owed; the next step sends it and does nothing else.
  SDL_Keycode release_key;
  int active;
  bool trace;
  // SDL queues the event struct but not the characters it points to, so the typed text needs
  // storage that outlives the push. The next text: command overwrites it.
  char text[256];
  // Index set by mod-select: and read later by resource-import:, so the script must give them in
  // that order; it starts at 0.
  int mod_selected;
};
DebugState s_dbg;

// On a match, arg points into cmd just behind the prefix, so it lives as long as the command text.
// On a mismatch it is left untouched.
bool starts(const char* cmd, const char* prefix, const char** arg) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(cmd, prefix, n) != 0) return false;
  *arg = cmd + n;
  return true;
}

// Text that does not start with a number gives 0, so "tab:x" acts like "tab:0".
int number(const char* text) {
  int v = 0;
  std::sscanf(text, "%d", &v);
  return v;
}

SDL_WindowID window_id(LauncherPlatform* p) { return p && p->window ? SDL_GetWindowID(p->window) : 0; }

void push_key(LauncherPlatform* p, SDL_Keycode key, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
  e.key.windowID = window_id(p);
  e.key.key = key;
  e.key.scancode = SDL_GetScancodeFromKey(key, nullptr);
  e.key.down = down;
  const bool queued = SDL_PushEvent(&e);
  if (s_dbg.trace)
    std::fprintf(stderr, "[dbg] key %s sc=%d down=%d window=%u queued=%d\n", SDL_GetKeyName(key),
                 static_cast<int>(e.key.scancode), down ? 1 : 0, e.key.windowID, queued ? 1 : 0);
}

// Takes "x,y", as in "click:120,45", and ignores anything without both numbers. Motion is queued
// before press and release so that the pointer is already at the target when the button goes down.
void click(LauncherPlatform* p, const char* arg) {
  float x = 0, y = 0;
  if (std::sscanf(arg, "%f,%f", &x, &y) != 2) return;
  // Moving the real pointer keeps it in agreement with the simulated position; a hidden window
  // gets the events alone.
  if (p && p->window && !p->hidden) SDL_WarpMouseInWindow(p->window, x, y);
  SDL_Event e{};
  e.type = SDL_EVENT_MOUSE_MOTION;
  e.motion.windowID = window_id(p);
  e.motion.x = x;
  e.motion.y = y;
  SDL_PushEvent(&e);
  for (const bool down : {true, false}) {
    SDL_Event b{};
    b.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
    b.button.windowID = window_id(p);
    b.button.button = SDL_BUTTON_LEFT;
    b.button.down = down;
    b.button.clicks = 1;
    b.button.x = x;
    b.button.y = y;
    SDL_PushEvent(&b);
  }
}

int view_number(const char* name) {
  static const char* const kViews[] = {"dashboard", "settings", "controller", "netplay",     "mods",
                                       "assist_tools", "credits", "lobby",  "netplay_mode"};
  // The position in the table is the model's view number, so "netplay" gives 3. The bound must
  // follow the table's length, and reordering names changes what scripts open.
  for (int i = 0; i < 9; ++i)
    if (std::strcmp(name, kViews[i]) == 0) return i;
  return -1;
}

// Anything not listed as free counts as needing the model, including "wait-ready" and misspelt
// commands, so those stay in place until a model exists.
bool needs_model(const char* cmd) {
  const char* arg;
  static const char* const kFree[] = {"size:", "click:", "key:", "text:", "wait:", "shot:"};
  for (const char* prefix : kFree)
    if (starts(cmd, prefix, &arg)) return false;
  return std::strcmp(cmd, "quit") != 0;
}

// kGoOn means the step was spent, kEnd that the script is over, and kLeft that the command was not
// consumed because it needs a model.
enum class Ran { kGoOn, kEnd, kLeft };

// The commands that leave the model alone.
void run_free(LauncherPlatform* p, const char* cmd) {
  const char* arg;
  if (starts(cmd, "size:", &arg)) {
    int w = 0, h = 0;
    if (std::sscanf(arg, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && p && p->window) {
      SDL_SetWindowSize(p->window, w, h);
      // Window resizing may be asynchronous; waiting here lets the metrics refresh pick up the new
      // size instead of the old one.
      SDL_SyncWindow(p->window);
      launcher_platform_refresh_metrics(p);
    }
  } else if (starts(cmd, "click:", &arg)) {
    click(p, arg);
  } else if (starts(cmd, "key:", &arg)) {
    const SDL_Keycode key = std::strcmp(arg, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(arg);
    if (key == SDLK_UNKNOWN) {
      std::fprintf(stderr, "[dbg] unknown key: %s\n", arg);
      return;
    }
    push_key(p, key, true);
    // The release goes out in the next step, so the key stays down across a frame boundary.
    s_dbg.release_key = key;
  } else if (starts(cmd, "text:", &arg)) {
    std::snprintf(s_dbg.text, sizeof s_dbg.text, "%s", arg);
    SDL_Event e{};
    e.type = SDL_EVENT_TEXT_INPUT;
    e.text.windowID = window_id(p);
    e.text.text = s_dbg.text;
    SDL_PushEvent(&e);
  } else if (starts(cmd, "wait:", &arg)) {
    // The count starts with the following step: after "wait:3" three steps pass idle and the next
    // command runs in the fourth. Zero or a negative count adds no delay.
    s_dbg.wait_frames = number(arg);
  } else if (starts(cmd, "shot:", &arg)) {
    // The size is in pixels, not logical window units, because the framebuffer is read pixel by
    // pixel.
    if (p && p->pixel_width > 0 && p->pixel_height > 0) launcher_capture_png(arg, p->pixel_width, p->pixel_height);
  }
}

void push_pad_button(int button) {
  for (const bool down : {true, false}) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
    e.gbutton.which = kScriptPad;
    e.gbutton.button = static_cast<Uint8>(button);
    e.gbutton.down = down;
    SDL_PushEvent(&e);
  }
}

void run_model(LauncherModel* m, const char* cmd) {
  const char* arg;
  if (starts(cmd, "view:", &arg)) {
    const int v = view_number(arg);
    if (v < 0) return;
    // The netplay view starts from its screen 0, whatever screen was left open earlier.
    if (v == 3) m->netplay_screen = 0;
    launcher_model_set_view(m, v);
  } else if (starts(cmd, "mod-select:", &arg)) {
    s_dbg.mod_selected = number(arg);
  } else if (starts(cmd, "resource-import:", &arg)) {
    // Only the first colon separates name from path, so the path may contain colons itself. The
    // name may have at most 95 characters.
    const char* colon = std::strchr(arg, ':');
    if (!colon || colon - arg > 95) return;
    const std::string name(arg, colon);
    const KeshLauncherCModProvider* provider = m->game.mod_provider;
    if (!provider || !provider->slots[15]) return;
    KeshLauncherCModFeature feature{};
    // The provider's table holds the getter in slot 15 and the value passed as its first argument
    // in slot 0. The feature it fills supplies the two ids for the import.
    const auto get = reinterpret_cast<KeshModFeatureGetFn>(provider->slots[15]);
    if (!get(provider->slots[0], s_dbg.mod_selected, &feature)) return;
    launcher_model_import_mod_resource(m, feature.package_id, feature.id, name.c_str(), colon + 1);
  } else if (starts(cmd, "player:", &arg)) {
    const int n = number(arg);
    // Clamped to 0..7 rather than refused: "player:9" selects 7 and "player:-2" selects 0.
    m->configured_player = n < 0 ? 0 : n > 7 ? 7 : n;
  } else if (starts(cmd, "tab:", &arg)) {
    launcher_model_set_player_tab(m, number(arg));
  } else if (starts(cmd, "start:", &arg)) {
    launcher_model_select_start(m, number(arg));
  } else if (starts(cmd, "disc:", &arg)) {
    launcher_model_select_disc(m, number(arg));
  } else if (starts(cmd, "cardtab:", &arg)) {
    launcher_model_set_card_tab(m, number(arg));
  } else if (starts(cmd, "capbtn:", &arg)) {
    launcher_model_begin_capture(m, number(arg));
  } else if (starts(cmd, "cappad:", &arg)) {
    launcher_model_begin_pad_capture(m, number(arg));
  } else if (starts(cmd, "caphk:", &arg)) {
    launcher_model_begin_hk_capture(m, number(arg));
  } else if (starts(cmd, "capassist:", &arg)) {
    int n = 0, pad = 0;
    if (std::sscanf(arg, "%d,%d", &n, &pad) == 2) launcher_model_begin_assist_capture(m, n, pad != 0);
  } else if (starts(cmd, "padbutton:", &arg)) {
    const int n = number(arg);
    if (n >= 0 && n <= 31) push_pad_button(n);
  } else if (starts(cmd, "padaxis:", &arg)) {
    int a = 0, v = 0;
    // Out-of-range values drop the command, since the narrowing casts below would otherwise turn
    // them into different, valid-looking axes or positions.
    if (std::sscanf(arg, "%d,%d", &a, &v) != 2 || a < 0 || a > 5 || v < -32768 || v > 32767) return;
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
    e.gaxis.which = kScriptPad;
    e.gaxis.axis = static_cast<Uint8>(a);
    e.gaxis.value = static_cast<Sint16>(v);
    SDL_PushEvent(&e);
  } else {
    std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
  }
}

Ran run_next(LauncherPlatform* p, LauncherModel* m) {
  if (s_dbg.index >= s_dbg.count) return Ran::kEnd;
  const char* cmd = s_dbg.cmds[s_dbg.index];
  // Checked before the index moves, so the same command is found again once a model is passed. It
  // also guarantees a non-null model for "wait-ready" and run_model.
  if (!m && needs_model(cmd)) return Ran::kLeft;
  ++s_dbg.index;
  if (std::strcmp(cmd, "quit") == 0) return Ran::kEnd;
  if (std::strcmp(cmd, "wait-ready") == 0) {
    // Stepping back makes the next frame meet "wait-ready" again until the job is no longer busy.
    if (m->job_busy) --s_dbg.index;
    return Ran::kGoOn;
  }
  if (needs_model(cmd))
    run_model(m, cmd);
  else
    run_free(p, cmd);
  return Ran::kGoOn;
}

// Steps 1, 2 and 4 of a frame: true when the frame's step is used up.
bool step_prelude(LauncherPlatform* p) {
  if (!s_dbg.active) return true;
  if (s_dbg.release_key) {
    push_key(p, s_dbg.release_key, false);
    s_dbg.release_key = 0;
    return true;
  }
  return false;
}

}  // namespace

void launcher_debug_init(const char* script) {
  std::memset(&s_dbg, 0, sizeof s_dbg);
  // A non-null but empty script still overrides the environment, which gives an inactive state.
  const char* text = script ? script : psx_env_get("LNG_SCRIPT");
  const char* trace = psx_env_get("LNG_SCRIPT_TRACE");
  s_dbg.trace = trace && *trace && std::strcmp(trace, "0") != 0;
  if (!text || !*text) return;
  std::snprintf(s_dbg.script, sizeof s_dbg.script, "%s", text);
  char* save = nullptr;
  // Empty pieces vanish and leading spaces are skipped, so "view:mods;; quit" yields two commands.
  // Text past 2047 bytes and commands past the 64th are dropped.
  for (char* piece = strtok_r(s_dbg.script, ";", &save); piece && s_dbg.count < kMaxCommands;
       piece = strtok_r(nullptr, ";", &save)) {
    while (*piece == ' ') ++piece;
    if (*piece) s_dbg.cmds[s_dbg.count++] = piece;
  }
  s_dbg.active = s_dbg.count > 0;
  if (s_dbg.active) std::fprintf(stderr, "[dbg] script: %d commands\n", s_dbg.count);
}

int launcher_debug_active() { return s_dbg.active; }
int launcher_debug_command_count() { return s_dbg.count; }
const char* launcher_debug_command(int index) {
  return index >= 0 && index < s_dbg.count ? s_dbg.cmds[index] : nullptr;
}

void launcher_debug_step(LauncherPlatform* p, LauncherModel* m) {
  // The prelude runs first, so an owed key release is sent even when an exit has already been
  // requested.
  if (step_prelude(p) || !m || m->exit_request != 0) return;
  if (s_dbg.wait_frames > 0) {
    --s_dbg.wait_frames;
    return;
  }
  if (run_next(p, m) == Ran::kEnd) m->exit_request = 2;
}

int launcher_debug_step_pending(LauncherPlatform* p) {
  if (step_prelude(p)) return 0;
  if (s_dbg.wait_frames > 0) {
    --s_dbg.wait_frames;
    return 0;
  }
  // kLeft also gives 0: the script simply holds at that command while the setup job runs.
  return run_next(p, nullptr) == Ran::kEnd ? 1 : 0;
}

int launcher_capture_png(const char* path, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const size_t row = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> rgba(row * static_cast<size_t>(height));
  // Rows must be packed without padding, because the copy below assumes exactly width * 4 bytes
  // per row.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  // The framebuffer's first row is the bottom one.
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3 * static_cast<size_t>(height));
  // Flips the picture while dropping alpha: with height 3, output row 0 comes from framebuffer row
  // 2.
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = rgba.data() + row * static_cast<size_t>(height - 1 - y);
    uint8_t* dst = rgb.data() + static_cast<size_t>(width) * 3 * static_cast<size_t>(y);
    for (int x = 0; x < width; ++x) {
      dst[x * 3 + 0] = src[x * 4 + 0];
      dst[x * 3 + 1] = src[x * 4 + 1];
      dst[x * 3 + 2] = src[x * 4 + 2];
    }
  }
  std::string error;
  if (!path || !*path ||
      !png_publish_channels(path, rgb.data(), static_cast<uint32_t>(width), static_cast<uint32_t>(height), &error)) {
    std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path ? path : "");
    return 0;
  }
  std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
  return 1;
}
