// The launcher screens' shell: the panel registry, the screen frame with its header and view routing,
// the dashboard layout, the footer with PLAY, the confirmation dialogs, and the frame loop's steps
// (launcher_backend_run in launcher_backend.h runs them; tests drive them one frame at a time).
#pragma once

#include <cstdint>

#include "overlay/launcher_theme.h"

struct LauncherModel;
struct LauncherPlatform;
struct LauncherGamepadInfo;

// ---- Panel registry
struct LauncherPanel {
  const char* id;
  int32_t page;  // 0 dashboard, 1 settings page, 2 controller page
  int32_t size_class;
  int (*available)(const LauncherModel* model);  // null: always
  void (*draw)(LauncherModel* model, const LauncherTheme& th);
};
extern const LauncherPanel kPanelRegistry[13];  // ends with an all-zero row

// The row for `id` when the profile list names it and the panel is available for the model, else null.
const LauncherPanel* find_composed(const char* const* list, const char* id, const LauncherModel* model);
const char* launcher_backend_name();
const LauncherPanel* launcher_panels_all();
const LauncherPanel* launcher_panel_find(const char* id);
int launcher_panel_available(const LauncherPanel* row, const LauncherModel* model);
// The profile's kind of save: 0 none, 1 a native save file, 2 memory cards.
int launcher_profile_save_kind(const LauncherModel* model);

// ---- Screen frame (inside an ImGui frame)
void draw_ui(LauncherModel* model, const LauncherTheme& th, float width);
// The header buttons' row for the view: count, labels and the left edge of the first button for a
// content edge `right` (buttons 110 wide, gap 6).
int launcher_header_buttons(const LauncherModel* model, const char** labels, int capacity, float right, float* x0);
// Where "< Back" leads from a view.
int launcher_back_view(int view);
void draw_dashboard(LauncherModel* model, const LauncherTheme& th, float width);
// Where the dashboard puts the start-from list on a tabbed dashboard: 1 beside the panels, 0 below.
int launcher_start_from_beside(float avail_w, float gap);
void draw_footer(LauncherModel* model, const LauncherTheme& th);
// The tooltip a disabled PLAY shows (buffer of `size`), or null when none applies.
const char* launcher_play_tooltip(const LauncherModel* model, char* out, int size);
// Prepares and commits the launch; true when the game will start.
bool launch_play_now(LauncherModel* model);
void draw_frame_confirmations(LauncherModel* model, const LauncherTheme& th);
void draw_skip_confirm(LauncherModel* model);
void draw_restore_defaults_confirm(LauncherModel* model);
// "Ignored & Blocked", open while the model's np_moderation_dialog_open is set.
void draw_moderation_dialog(LauncherModel* model, const LauncherTheme& th);

// ---- Frame loop pieces
// The mod-option key capture the loop feeds (the option control reads `result`).
// An option's capture (active_id non-zero) ends when that option is not drawn for a frame.
struct LauncherModBindingCapture {
  bool active;
  bool allow_wheel;
  char result[32];
  uint32_t active_id;  // ImGui id of the capturing binding option; 0 none
  int32_t slot;        // 0..2
  int32_t last_frame;  // ImGui frame the option was last drawn
};
extern LauncherModBindingCapture s_mod_binding_capture;
extern LauncherGamepadInfo g_pads[8];
extern int g_pad_count;

// One launcher window's loop state. launcher_loop_begin sets up ImGui over the platform's window;
// each launcher_loop_frame runs one frame (false once the loop is left); launcher_loop_end tears down
// and returns the verdict.
struct LauncherLoop;
LauncherLoop* launcher_loop_begin(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
bool launcher_loop_frame(LauncherLoop* loop);
int launcher_loop_end(LauncherLoop* loop);
int launcher_loop_frames(const LauncherLoop* loop);
// Between frames: while the window is idle (no input for half a second, no job, script, launch or
// active widget), waits for an event instead of drawing, at most a second or until a redraw asked for
// by launcher_redraw_within; returns at once otherwise.
void launcher_loop_wait_idle(LauncherLoop* loop);
// How long launcher_loop_wait_idle would wait now (ms; 0 while something moves).
int launcher_loop_idle_ms(const LauncherLoop* loop);
// Whatever changes on screen without input (an animation, a note that times out, state polled from
// elsewhere) asks to be drawn again within `seconds` (0: the next frame). UI thread only.
void launcher_redraw_within(double seconds);
// True while a note that goes away at `until` (ImGui time) shows; asks for the redraw that removes it.
bool launcher_note_shows(double until);
