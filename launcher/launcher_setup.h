// The setup wizard's actions and the dashboard's later jobs: when each job may start, the
// confirmations some need, and the queries that gate the wizard and other screens. Every starter
// refuses while a job runs.
#pragma once

#include <cstdint>

struct LauncherModel;

void launcher_model_start_prepare_disc(LauncherModel* model, const char* path);
void launcher_model_start_rebuild(LauncherModel* model);
void launcher_model_start_ensure_toolchain(LauncherModel* model);
void launcher_model_skip_toolchain_update(LauncherModel* model);
int launcher_model_can_advance_toolchain(const LauncherModel* model);  // 1 for a null model
void launcher_model_request_pgo_optimize(LauncherModel* model);
void launcher_model_pgo_confirm_cancel(LauncherModel* model);
void launcher_model_pgo_confirm_accept(LauncherModel* model);
void launcher_model_request_fmv_timing_optimize(LauncherModel* model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* model);
// Sets up a mod content import; its thread starts on the frame loop's next
// launcher_model_start_pending_mod_import.
void launcher_model_import_mod_resource(LauncherModel* model, const char* package, const char* feature,
                                        const char* resource, const char* file);
void launcher_model_start_pending_mod_import(LauncherModel* model);
uint8_t launcher_model_can_finish_setup(const LauncherModel* model);
void launcher_model_finish_setup(LauncherModel* model);
uint8_t launcher_model_setup_media_confirm_only(const LauncherModel* model);
int launcher_model_can_open_mods(const LauncherModel* model);
uint8_t launcher_model_netplay_disc_ok(const LauncherModel* model);
// 1 on exactly two consecutive calls after a new job error, so the screen scrolls it into view.
int launcher_model_setup_error_reveal(LauncherModel* model);
