// The launcher's view of the BIOS choice: the game's BIOS verifier is asked about an empty path (the
// built-in HomeBIOS) and the chosen path, and its answers become a few flags and one status text. A
// pick that must first be prepared for this build is taken on trial (the earlier path comes back when
// the preparation does not happen or fails) after a confirmation, or at once inside the setup wizard.
// While a setup job runs, BIOS picks are refused.
#pragma once

#include <cstdint>

struct LauncherModel;

void launcher_model_refresh_bios_status(LauncherModel* model);
void launcher_model_set_bios_path(LauncherModel* model, const char* path);
void launcher_model_request_bios_path(LauncherModel* model, const char* path);
void launcher_model_bios_confirm_accept(LauncherModel* model);
void launcher_model_bios_confirm_cancel(LauncherModel* model);
void launcher_model_bios_play_prompt(LauncherModel* model);
void launcher_model_bios_play_cancel(LauncherModel* model);
void launcher_model_bios_play_use_homebios(LauncherModel* model);
void launcher_model_bios_play_generate(LauncherModel* model);
void launcher_model_setup_start_bios_regen(LauncherModel* model);
uint8_t launcher_model_bios_applies(const LauncherModel* model);
uint8_t launcher_model_bundled_bios_offered(const LauncherModel* model);
uint8_t launcher_model_bios_missing(const LauncherModel* model);
uint8_t launcher_model_setup_bios_blocks_generate(const LauncherModel* model);
uint8_t launcher_model_bios_blocks_play(const LauncherModel* model);
uint8_t launcher_model_setup_needs_bios_regen(const LauncherModel* model);
uint8_t launcher_model_bios_prepare_available(const LauncherModel* model);
const char* launcher_model_bios_prepare_title(const LauncherModel* model);
const char* launcher_model_bios_prepare_note(const LauncherModel* model);
const char* launcher_model_bios_prepare_button(const LauncherModel* model);
// Why BIOS regeneration cannot start, or null.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* model);
uint8_t launcher_model_can_start_bios_regen(const LauncherModel* model);
void launcher_model_begin_bios_prepare(LauncherModel* model);
