// Memory-card slots, multitap, player and card tabs, the audio device, and the other consoles'
// expansion media (controller paks, battery saves, MSU-1, solar sensor, integer scale, HD packs,
// virtual stylus), which the PS1 game of this build does not offer.
#pragma once

#include <cstdint>

struct LauncherModel;

// Asks the game's card inspector about slot 0 or 1's card again (cleared first).
void lm_inspect_memcard(LauncherModel* model, int slot);

// ---- Memory cards
uint16_t launcher_model_memcard_blocks_used(const LauncherModel* model, int slot);
void launcher_model_set_memcard_path(LauncherModel* model, int slot, const char* path);
// Writes a blank card at `path` (never over an existing file) and puts it in the slot; nothing changes
// when it cannot be written.
void launcher_model_new_memcard(LauncherModel* model, int slot, const char* path);
void launcher_model_toggle_memcard(LauncherModel* model, int slot);
int launcher_model_memcard_slot_count(const LauncherModel* model, int n);

// ---- Players and tabs
int launcher_model_multitap_available(const LauncherModel* model);
int launcher_model_multitap_enabled(const LauncherModel* model);
int launcher_model_multitap_analog_available(const LauncherModel* model);
int launcher_model_multitap_analog_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap(LauncherModel* model);
void launcher_model_toggle_multitap_analog(LauncherModel* model);
int launcher_model_visible_player_count(const LauncherModel* model);  // 1 for a null model
int launcher_model_netplay_room_max_players(const LauncherModel* model, int flag);  // 2 for a null model
int launcher_model_player_tabs(const LauncherModel* model);
int launcher_model_player_tab(const LauncherModel* model);
int launcher_model_card_tabs(const LauncherModel* model);
int launcher_model_card_tab(const LauncherModel* model);
int launcher_model_dashboard_tabbed(const LauncherModel* model);
void launcher_model_set_player_tab(LauncherModel* model, int n);
void launcher_model_set_card_tab(LauncherModel* model, int n);

// ---- Expansion media of other consoles
int launcher_model_pak_ports(const LauncherModel* model);
void launcher_model_set_tpak_rom(LauncherModel* model, int port, const char* path);
void launcher_model_set_tpak_save(LauncherModel* model, int port, const char* path);
void launcher_model_clear_tpak(LauncherModel* model, int port);
void launcher_model_toggle_tpak(LauncherModel* model, int port);
int launcher_model_tpak_enabled(const LauncherModel* model, int port);
int64_t launcher_native_save_size(const char* path);  // -1 when it cannot be measured
const char* launcher_model_native_save_path(const LauncherModel* model);
void launcher_model_import_sram(LauncherModel* model, const char* path);
void launcher_model_clear_sram(LauncherModel* model);
void launcher_model_toggle_msu1(LauncherModel* model);
void launcher_model_set_msu1_dir(LauncherModel* model, const char* path);
void launcher_model_set_solar_zip(LauncherModel* model, const char* text);
void launcher_model_set_solar_country(LauncherModel* model, const char* text);
void launcher_model_set_solar_source(LauncherModel* model, int n);
void launcher_model_set_solar_manual_step(LauncherModel* model, int n);
void launcher_model_set_solar_full_sun(LauncherModel* model, int n);
void launcher_model_toggle_integer_scale(LauncherModel* model);
void launcher_model_toggle_hdpack(LauncherModel* model);
void launcher_model_set_hdpack_dir(LauncherModel* model, const char* path);
int launcher_model_virtual_stylus_available(const LauncherModel* model);
int launcher_model_virtual_stylus_enabled(const LauncherModel* model);
void launcher_model_toggle_virtual_stylus(LauncherModel* model);

// ---- Audio device
void launcher_model_set_audio_device(LauncherModel* model, const char* name);
const char* launcher_model_audio_device_label(const LauncherModel* model);
