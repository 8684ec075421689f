// The settings controls: toggles, cycles (each press moves to the next value of a fixed order),
// clamping setters and the label each control shows, plus the plain model queries the same screens
// use, restore defaults, the start-from accessors and launcher_model_each_cycle_label. An operation
// whose capability the game does not offer changes nothing. Label getters that format a number
// return a static buffer that the next call of the same getter overwrites; UI thread only.
#pragma once

#include <cstdint>

struct LauncherModel;
struct LauncherStartEntry;
struct LauncherStartStats;

// Shared checks of stored values.
bool launcher_rewind_interval_valid(int32_t interval);  // 1, 4, 8, 12, 15 or 30
bool launcher_interp_fps_valid(int32_t fps);            // 0, 90, 120, 144, 165 or 240

// ---- Model queries and navigation
const char* launcher_model_rom_path(const LauncherModel* model);
const char* launcher_model_effective_rom_path(const LauncherModel* model);
int launcher_model_rom_verified(const LauncherModel* model);
// The user's folder: the folder of the game's launcher settings file ("" when none).
const char* launcher_model_user_dir(const LauncherModel* model);
float launcher_model_scroll_into_view(float item_top, float item_bottom, float view_top, float view_bottom,
                                      float margin);
void launcher_model_set_view(LauncherModel* model, int view);
const char* launcher_view_name(int view);
void launcher_model_open_config(LauncherModel* model, int player);

// ---- Restore defaults
int launcher_model_can_restore_defaults(const LauncherModel* model);
void launcher_model_request_restore_defaults(LauncherModel* model);
void launcher_model_cancel_restore_defaults(LauncherModel* model);
void launcher_model_restore_defaults(LauncherModel* model);

// ---- Start-from list
int launcher_model_start_from_available(const LauncherModel* model);
void launcher_model_set_start_entries(LauncherModel* model, const LauncherStartEntry* entries, int count,
                                      const LauncherStartStats* stats);
int launcher_model_start_count(const LauncherModel* model);
const LauncherStartEntry* launcher_model_start_entry(const LauncherModel* model, int n);
int launcher_model_start_selected(const LauncherModel* model);
// 1 with the slot (and its file's path) for a selected save state, 2 with the path for a selected
// replay, else 0.
int launcher_model_start_handover(const LauncherModel* model, int* out_slot, const char** out_path);

// ---- Toggles
void launcher_model_toggle_filter(LauncherModel* model);
void launcher_model_toggle_affine_filter(LauncherModel* model);
void launcher_model_toggle_frame_blend(LauncherModel* model);
void launcher_model_toggle_record_replay(LauncherModel* model);
void launcher_model_toggle_widescreen(LauncherModel* model);
void launcher_model_toggle_adaptive_view(LauncherModel* model);
void launcher_model_toggle_automatic_quality(LauncherModel* model);
void launcher_model_toggle_scanlines(LauncherModel* model);
void launcher_model_toggle_frame_interp(LauncherModel* model);
void launcher_model_toggle_spu_hq(LauncherModel* model);
void launcher_model_toggle_rewind_enabled(LauncherModel* model);
void launcher_model_toggle_vsync(LauncherModel* model);
void launcher_model_toggle_skip_fmv(LauncherModel* model);
void launcher_model_toggle_turbo_loads(LauncherModel* model);
void launcher_model_toggle_fullscreen(LauncherModel* model);

// ---- Cycles
void launcher_model_cycle_scale(LauncherModel* model);
void launcher_model_cycle_scaling_filter(LauncherModel* model);
void launcher_model_cycle_freq(LauncherModel* model);
void launcher_model_cycle_window_size(LauncherModel* model);
void launcher_model_cycle_supersampling(LauncherModel* model);
void launcher_model_cycle_aa(LauncherModel* model);
void launcher_model_toggle_texture_filter(LauncherModel* model);
void launcher_model_cycle_fmv_filter(LauncherModel* model);
void launcher_model_cycle_screen_kind(LauncherModel* model);
void launcher_model_cycle_interp_fps(LauncherModel* model);
void launcher_model_cycle_rewind_depth(LauncherModel* model);
void launcher_model_cycle_rewind_interval(LauncherModel* model);
void launcher_model_cycle_vsync(LauncherModel* model);
void launcher_model_cycle_fullscreen(LauncherModel* model);
void launcher_model_cycle_language(LauncherModel* model);
void launcher_model_cycle_deadzone_pct(LauncherModel* model);
void launcher_model_cycle_display_layout(LauncherModel* model);
void launcher_model_cycle_aspect(LauncherModel* model);
void launcher_model_cycle_view_mode(LauncherModel* model);

// ---- Labels
const char* launcher_model_scale_label(const LauncherModel* model);
const char* launcher_model_scaling_filter_label(const LauncherModel* model);
const char* launcher_model_freq_label(const LauncherModel* model);
const char* launcher_model_window_size_label(const LauncherModel* model);
const char* launcher_model_supersampling_label(const LauncherModel* model);
const char* launcher_model_aa_label(const LauncherModel* model);
const char* launcher_model_texture_filter_label(const LauncherModel* model);
const char* launcher_model_fmv_filter_label(const LauncherModel* model);
const char* launcher_model_screen_kind_label(const LauncherModel* model);
const char* launcher_model_screen_kind_name(const LauncherModel* model, int n);
int launcher_model_screen_kind_count(const LauncherModel* model);
const char* launcher_model_interp_fps_label(const LauncherModel* model);
const char* launcher_model_rewind_depth_label(const LauncherModel* model);
const char* launcher_model_rewind_interval_label(const LauncherModel* model);
const char* launcher_model_vsync_label(const LauncherModel* model);
const char* launcher_model_fullscreen_label(const LauncherModel* model);
const char* launcher_model_language_label(const LauncherModel* model);
const char* launcher_model_deadzone_pct_label(const LauncherModel* model);
const char* launcher_model_display_layout_label(const LauncherModel* model);
const char* launcher_model_aspect_label(const LauncherModel* model);
const char* launcher_model_view_mode_label(const LauncherModel* model);
const char* launcher_model_ws_cells_label(const LauncherModel* model);

// ---- Setters and other queries
void launcher_model_set_scale(LauncherModel* model, int n);
void launcher_model_set_fullscreen(LauncherModel* model, int n);
void launcher_model_set_run_ahead(LauncherModel* model, int n);
void launcher_model_volume_delta(LauncherModel* model, int d);
void launcher_model_ws_cells_delta(LauncherModel* model, int d);
void launcher_model_set_vsync(LauncherModel* model, int v);
void launcher_model_set_scanline_strength_pct(LauncherModel* model, int p);
int launcher_model_scanline_strength_pct(const LauncherModel* model);
void launcher_model_set_screen_kind(LauncherModel* model, int n);
int launcher_model_aspect_offered(const LauncherModel* model, int kind);
void launcher_model_set_shader_path(LauncherModel* model, const char* path);
void launcher_model_clear_shader_path(LauncherModel* model);
int launcher_model_render_pipeline_offered(const LauncherModel* model);
int launcher_model_render_pipeline_children_enabled(const LauncherModel* model);
int launcher_model_normalize_texture_filter(const LauncherModel* model, int v);
const char* launcher_model_vsync_forced_off_by(const LauncherModel* model);

// Lists the labels of a cycling setting on a scratch copy of the model (the live model is never
// changed): emits each label until one repeats or 64 were listed; returns how many. 0 when any of the
// first four arguments is null.
typedef void (*LauncherCycleFn)(LauncherModel*);
typedef const char* (*LauncherLabelFn)(const LauncherModel*);
int launcher_model_each_cycle_label(const LauncherModel* model, LauncherCycleFn cycle, LauncherLabelFn label,
                                    void (*emit)(const char* text, void* user), void* user);

// ---- Renderer
int launcher_model_renderer_offered(const LauncherModel* model);
int launcher_model_renderer_count(const LauncherModel* model);
const char* launcher_model_renderer_id(const LauncherModel* model);
const char* launcher_model_renderer_note(const LauncherModel* model);
const char* launcher_model_renderer_label_at(const LauncherModel* model, int n);
const char* launcher_model_renderer_label(const LauncherModel* model);
// HD textures and post-processing are drawn by the OpenGL renderer only: the note said beside them
// (untranslated) while another renderer is chosen, else null.
const char* launcher_model_opengl_only_note(const LauncherModel* model);
void launcher_model_set_renderer(LauncherModel* model, int n);
void launcher_model_set_renderer_id(LauncherModel* model, const char* id);
void launcher_model_toggle_renderer(LauncherModel* model);
void launcher_model_apply_renderer_settings(LauncherModel* model);

// ---- Internal resolution
int launcher_model_internal_resolution_offered(const LauncherModel* model);
int launcher_model_internal_resolution_count(const LauncherModel* model);
const char* launcher_model_internal_resolution_label_at(const LauncherModel* model, int n);
int launcher_model_internal_resolution_index(const LauncherModel* model);
const char* launcher_model_internal_resolution_label(const LauncherModel* model);
void launcher_model_set_internal_resolution(LauncherModel* model, int n);
const char* launcher_model_internal_resolution_note(const LauncherModel* model);
void launcher_model_apply_internal_resolution_settings(LauncherModel* model);
