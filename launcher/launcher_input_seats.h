// The controller pages' model side: each player's input source, pad mode and deadzone, the mouse
// pairing of one-port games, the binding capture state machine (keys, gamepad inputs, assist slots,
// hotkeys, camera binds, map-all) and the name tables. Seats are 0-7 and clamp into that range.
#pragma once

struct LauncherModel;

extern const char* const kSrcNames[5];
extern const char* const kButtonNames[12];
extern const char* const kHotkeyNames[27];
extern const int kPsxGamepadBindOrder[24];

int launcher_model_source_is_pointer(int type);
int launcher_model_mouse_source_available(const LauncherModel* model);
int launcher_model_guncon_source_available(const LauncherModel* model);
int launcher_model_negcon_mode_available(const LauncherModel* model);
void launcher_model_cycle_player_src(LauncherModel* model, int seat);
void launcher_model_set_source(LauncherModel* model, int seat, int type, int device_id, const char* name,
                               const char* guid);
void launcher_model_set_primary_source(LauncherModel* model, int type, int device_id, const char* name,
                                       const char* guid);
const char* launcher_model_player_src_label(const LauncherModel* model, int seat);
void launcher_model_set_pad_mode(LauncherModel* model, int seat, int mode);
int launcher_model_active_button_count(const LauncherModel* model, int seat);
const char* launcher_model_analog_note(const LauncherModel* model);
void launcher_model_deadzone_delta(LauncherModel* model, int seat, int d);
void launcher_model_set_deadzone(LauncherModel* model, int seat, int value);

int launcher_model_mouse_pair_available(const LauncherModel* model);
int launcher_model_mouse_pair_port(const LauncherModel* model);
int launcher_model_mouse_pair_pad_seat(const LauncherModel* model);
void launcher_model_set_mouse_pair_port(LauncherModel* model, int port);
void launcher_model_set_mouse_source(LauncherModel* model, int on);
void launcher_model_set_mouse_sensitivity(LauncherModel* model, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel* model);
void launcher_model_toggle_mouse_invert_y(LauncherModel* model);
void launcher_model_set_mouse_bind(LauncherModel* model, int n, int code);
void launcher_model_set_gyro_sensitivity(LauncherModel* model, float value);
void launcher_model_request_skip_toggle(LauncherModel* model);
void launcher_model_skip_confirm(LauncherModel* model);
void launcher_model_skip_cancel(LauncherModel* model);

void launcher_model_begin_capture(LauncherModel* model, int button);
void launcher_model_begin_capture_slot(LauncherModel* model, int button, int slot);
void launcher_model_begin_pad_capture(LauncherModel* model, int button);
void launcher_model_begin_map_all(LauncherModel* model);
void launcher_model_map_all_advance(LauncherModel* model);
void launcher_model_begin_assist_capture(LauncherModel* model, int n, int pad);
void launcher_model_set_captured_key(LauncherModel* model, int key);
void launcher_model_set_captured_pad(LauncherModel* model, int code);
// The code stored for gamepad button `button` captured for an assist slot: 1000 + 2^button for the
// game's combination slot, else button + 1; 0 for a button above 30 (2^31 does not fit the field).
int launcher_model_assist_pad_button_capture_binding(const LauncherModel* model, int assist_slot, int button);
void launcher_model_cancel_capture(LauncherModel* model);
void launcher_model_begin_hk_capture(LauncherModel* model, int n);
void launcher_model_cancel_hk_capture(LauncherModel* model);
void launcher_model_begin_camera_capture(LauncherModel* model, int n);
void launcher_model_cancel_camera_capture(LauncherModel* model);
void launcher_model_reset_player_bindings(LauncherModel* model, int seat);
void launcher_model_reset_assist_bindings(LauncherModel* model);

const char* launcher_button_name(int n);
const char* launcher_hotkey_name(int n);
const char* launcher_model_relay_error_text(const char* code, int flag);
