// The controller screens: the dashboard's player cards and input-source lists, pad types, the
// controller configuration page with its binding tables, keyboard profiles and optional cards, the
// binding capture, the hotkeys page, the assist tools and the controller paks. Everything they change
// goes through the model operations (launcher_input_seats.h, launcher_cards.h) and the bind services
// (launcher_binds.h). The pure pieces (lists, labels, capture) are declared here for the tests.
#pragma once

#include <cstdint>

#include "overlay/launcher_theme.h"

struct LauncherModel;
struct LauncherGamepadInfo;
union SDL_Event;

// ---- Panels and views of the registry
void panel_controller_draw(LauncherModel* model, const LauncherTheme& th);
void panel_controller_config_draw(LauncherModel* model, const LauncherTheme& th);
void panel_hotkeys_draw(LauncherModel* model, const LauncherTheme& th);
void panel_tpak_draw(LauncherModel* model, const LauncherTheme& th);
void draw_assist_tools(LauncherModel* model, const LauncherTheme& th);

// ---- Binding capture: offered every event before Dear ImGui; true when the event was taken.
bool try_capture(LauncherModel* model, const SDL_Event* event);

// ---- Controller code texts. Codes: 0 unbound, 1..99 button + 1, 100..999 axis (100 + 2 x axis, +1
// for the positive side), 1000 and above 1000 + a mask of buttons held together.
const char* settings_pad_button_label(int button);
void settings_pad_label(int code, char* out, int size);

// ---- Input sources: the gamepad entries of one source combo.
struct LauncherSourcePad {
  char guid[40];
  char label[64];
  int32_t instance_id;
  bool connected;
};
constexpr int kLauncherSourcePadMax = 32;
// Builds the gamepad list of a player's combo from the connected pads (and, on the PS1, the pads
// input.ini remembers); returns the number of entries.
int launcher_source_pads(const LauncherModel* model, int player, const LauncherGamepadInfo* pads, int pad_count,
                         LauncherSourcePad* out);
// The entry's text: the label, and " (disconnected)" for a pad that is not plugged in.
void launcher_source_pad_text(const LauncherSourcePad& entry, char* out, int size);
// Whether another visible player holds the entry, and whether this player has it.
bool launcher_source_pad_in_use(const LauncherModel* model, int player, const LauncherSourcePad& entry);
bool launcher_source_pad_current(const LauncherModel* model, int player, const LauncherSourcePad& entry);
// Whether the player may not take a pointer device because another visible player holds one.
bool launcher_source_pointer_blocked(const LauncherModel* model, int player);
// The list of a combo's open popup (mode 0 own combo, 1 player 1 with mouse pairing, 2 the pad paired
// with the PS1 Mouse).
void draw_source_selectables(LauncherModel* model, int player, int mode);

// ---- Pad types
struct PadModeOpt {
  int32_t id;
  const char* label;
};
int pad_mode_options(const LauncherModel* model, PadModeOpt* out);
// The keyboard restriction: a keyboard player on a console without a pad-mode table cannot take id 1.
bool pad_mode_option_blocked(const LauncherModel* model, int player, int id);
// The combo's preview ("—" when nothing applies).
const char* pad_mode_preview(const LauncherModel* model, int player, bool show_current);
void pad_mode_combo(LauncherModel* model, int player, float width, bool enabled, bool show_current);
void pad_mode_selector(LauncherModel* model, const LauncherTheme& th, int player, float width);

// ---- Configuration page helpers
// The player row's buttons per line and their width.
int cfg_player_row_columns(float avail_w, float* button_w);
bool cfg_two_columns(const LauncherModel* model, float avail_w);
int cfg_deadzone_max(int stored);
// The "Also bound to:" list of a keyboard slot: the other buttons whose slot 0 or 1 has the same text.
void psx_key_also_bound(const LauncherModel* model, int player, int button, int slot, char* out, int size);
// Whether the slot's text occurs two or more times among the player's 48 key slots.
bool psx_key_bound_twice(const LauncherModel* model, int player, int button, int slot);
// The key hash of a player's keyboard labels (32-bit FNV-1a, see the profile row).
uint32_t kb_profile_key_hash(const LauncherModel* model, int player);
// The name field's verdict: 0 empty, 1 usable, 2 "Default", 3 invalid, 4 exists (message shown;
// usable only when saving). `renaming` names the profile being renamed (else null).
int kb_profile_name_state(const char* edit, char (*names)[33], int count, const char* renaming, char* trimmed,
                          int size);
// The motion card's meter output for a gyro rate (rad/s) at a sensitivity, clamped to -1536..1536.
float motion_gyro_output(float rate, float sensitivity);
// Whether an enabled mod feature gives 3D camera controls (the camera card shows only then).
bool enabled_camera_controls(const LauncherModel* model);

// ---- Hotkeys page
uint32_t hotkeys_mask(const LauncherModel* model);
float hotkey_chip_width(int slots);

// ---- Assist tools
bool assist_pad_column_available(const LauncherModel* model);
void assist_pad_label(const LauncherModel* model, int code, char* out, int size);
// The fast-forward speed stored for a typed value (clamped to the slider's range).
int assist_ff_speed_from_value(const LauncherModel* model, float value);
bool cfg_card_assist(LauncherModel* model, const LauncherTheme& th, int player);
// The 3D camera card (player 1, while an enabled feature gives camera controls); whether it drew.
bool cfg_card_camera(LauncherModel* model, const LauncherTheme& th, int player);

// ---- Controller paks
void pak_kind_picker(LauncherModel* model, int port, float width);
void draw_pak_card(LauncherModel* model, const LauncherTheme& th, int port, float width);
bool cfg_card_pak(LauncherModel* model, const LauncherTheme& th, int port);
// The pak panel's columns and card width for the given number of cards.
int pak_panel_columns(float avail_w, float gap, int cards, float* card_w);
