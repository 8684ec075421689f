/*
 * Decides when a setup or dashboard job may run, gathers its arguments from the model and hands
 * them to lm_job_start. A null model or a busy job makes a starter return silently, while
 * something the user can correct, such as a missing disc, is reported in job_error, or in
 * mod_message for a content import. The two optimise jobs first raise a confirmation flag and
 * start only on the accept call. Finishing setup and the query that enables it share
 * lm_setup_complete, so the button and the action apply the same conditions.
 */
#include "launcher/launcher_setup.h"

#include <cstring>

#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"
#include "launcher/launcher_rom.h"
#include "launcher/launcher_sidecars.h"

namespace {

const char* lm_or(const char* text, const char* fallback) { return text && text[0] ? text : fallback; }

// A skipped update no longer counts as wanted, so an installed toolchain passes the checks below
// again.
bool update_wanted(const LauncherModel* m) { return m->toolchain_update_available && !m->toolchain_update_skipped; }

// The conditions Finish needs, in order.
bool lm_setup_complete(const LauncherModel* m) {
  if (m->job_busy || !m->rom_loaded || !m->rom_path[0]) return false;
  if (m->game.uses_bios && !m->bios_ready) return false;
  if (m->disc_count > 1 && launcher_model_discs_ready_count(m) != m->disc_count) return false;
  if (m->setup_requires_generate && !m->setup_generated) return false;
  if (launcher_model_disc_based(m)) {
    // Verdicts 0 and 3 block, any other value passes. launcher_model_can_open_mods is stricter and
    // accepts only 1, so setup can finish with a verdict of 2 while the mods screen stays closed.
    if (m->disc_verdict == 0 || m->disc_verdict == 3) return false;
    if (m->netplay_available && !m->disc_netplay_ok) return false;
  }
  return true;
}

// Kinds 3 and 4 after their confirmation.
void lm_start_optimise(LauncherModel* m, KeshLauncherCFn callback, uint8_t* confirm, int kind, const char* title,
                       const char* busy, const char* fallback_busy, const char* no_disc) {
  // A refusal here leaves the confirmation flag as it was; a missing disc, tested after the flag
  // is cleared, closes the confirmation and leaves the reason in job_error.
  if (!m || m->job_busy || !callback) return;
  *confirm = 0;
  if (!m->rom_path[0]) {
    lm_copy(m->job_error, no_disc);
    return;
  }
  char rom[512];
  lm_copy(rom, m->rom_path);
  lm_job_start(m, kind, rom, title, lm_or(busy, fallback_busy));
}

}  // namespace

void launcher_model_start_prepare_disc(LauncherModel* m, const char* path) {
  if (!m || m->job_busy || (!m->game.prepare_generate && !m->game.prepare_disc) || !path || !path[0]) return;
  if (std::strlen(path) >= sizeof m->rom_path) return;  // never cut into another path
  // The path may point into the model itself, so it is copied before launcher_model_set_rom can
  // overwrite what it points to.
  char input[512];
  lm_copy(input, path);
  // Choosing the path that is already set skips the ROM change and goes straight to the job.
  if (!m->rom_path[0] || std::strcmp(m->rom_path, input) != 0) launcher_model_set_rom(m, input);
  lm_persist_setup_sidecars(m);
  lm_job_start(m, kSetupJobPrepareDisc, input, nullptr,
               lm_or(m->game.generate_busy_text, "Preparing disc image\xE2\x80\xA6"));
}

void launcher_model_start_rebuild(LauncherModel* m) {
  if (!m || m->job_busy || !m->game.rebuild_game) return;
  if (!m->rom_path[0]) {
    lm_copy(m->job_error, "Select a ROM before rebuilding.");
    return;
  }
  char rom[512];
  lm_copy(rom, m->rom_path);
  lm_job_start(m, kSetupJobRebuild, rom, nullptr, lm_or(m->game.rebuild_busy_text, "Building game\xE2\x80\xA6"));
}

void launcher_model_start_ensure_toolchain(LauncherModel* m) {
  if (!m || m->job_busy) return;
  if (!m->game.toolchain_step) {
    m->toolchain_ready = 1;
    m->setup_wizard_step = 1;
    return;
  }
  // A wanted update overrides the ready flag: with ready 1, available 1 and skipped 0, ready
  // becomes false here and the install job runs in mode 2. Without an update the stored flag is
  // enough, and the game's check is called only when that flag is 0.
  const bool update = update_wanted(m);
  bool ready = !update && m->toolchain_ready;
  if (!ready && !update && !m->toolchain_ready)
    if (const auto check = reinterpret_cast<KeshToolchainReadyFn>(m->game.toolchain_is_ready)) ready = check() != 0;
  if (ready) {
    m->toolchain_ready = 1;
    m->setup_wizard_step = 1;
    lm_copy(m->job_status, "Using existing portable toolchain.");
    m->job_error[0] = '\0';
    return;
  }
  if (!m->game.ensure_toolchain) {
    lm_copy(m->job_error, "Toolchain install is not available in this build.");
    return;
  }
  SetupJobExtra extra;
  const char* status;
  // Permission to download wins over a chosen zip. The mode is 2 for a downloaded update, 1 for a
  // first download and 0 for a zip, even when the zip serves as an update.
  if (m->toolchain_download_allowed) {
    extra.toolchain_mode = update ? 2 : 1;
    status = update ? "Downloading toolchain update\xE2\x80\xA6" : "Downloading portable cmake/clang\xE2\x80\xA6";
  } else if (m->toolchain_zip_path[0]) {
    extra.toolchain_mode = 0;
    extra.toolchain_archive = m->toolchain_zip_path;
    status = "Installing toolchain from zip\xE2\x80\xA6";
  } else {
    lm_copy(m->job_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    return;
  }
  lm_job_start(m, kSetupJobToolchain, "",
               update ? "Updating build tools\xE2\x80\xA6" : "Installing build tools\xE2\x80\xA6", status, extra);
}

void launcher_model_skip_toolchain_update(LauncherModel* m) {
  if (!m || !m->game.toolchain_step || !m->toolchain_ready || !m->toolchain_update_available) return;
  // Makes update_wanted false until the wizard's Back button clears it, which offers the update
  // again.
  m->toolchain_update_skipped = 1;
  m->setup_wizard_step = 1;
  lm_copy(m->job_status, "Keeping current toolchain \xE2\x80\x94 continue with BIOS and disc.");
  m->job_error[0] = '\0';
}

int launcher_model_can_advance_toolchain(const LauncherModel* m) {
  if (!m || !m->game.toolchain_step) return 1;
  if (m->job_busy) return 0;
  if (!update_wanted(m) && m->toolchain_ready) return 1;
  // Not ready, or an update is wanted: advancing is possible only if
  // launcher_model_start_ensure_toolchain would find a source to install from.
  return m->toolchain_download_allowed || m->toolchain_zip_path[0] ? 1 : 0;
}

void launcher_model_request_pgo_optimize(LauncherModel* m) {
  // Only raises the flag; the job itself waits for launcher_model_pgo_confirm_accept.
  if (m && !m->job_busy && m->game.pgo_optimize) m->pgo_confirm_open = 1;
}

void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
  if (m) m->pgo_confirm_open = 0;
}

void launcher_model_pgo_confirm_accept(LauncherModel* m) {
  if (!m) return;
  lm_start_optimise(m, m->game.pgo_optimize, &m->pgo_confirm_open, kSetupJobPgoOptimize, "Optimize FMV Playback",
                    m->game.pgo_busy_text, "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6",
                    "Select a disc image before optimizing FMV.");
}

void launcher_model_request_fmv_timing_optimize(LauncherModel* m) {
  if (m && !m->job_busy && m->game.fmv_timing) m->fmv_timing_confirm_open = 1;
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) {
  if (m) m->fmv_timing_confirm_open = 0;
}

void launcher_model_fmv_timing_confirm_accept(LauncherModel* m) {
  if (!m) return;
  lm_start_optimise(m, m->game.fmv_timing, &m->fmv_timing_confirm_open, kSetupJobFmvTiming, "Apply FMV Timing Opt",
                    m->game.fmv_timing_busy_text, "Regenerating sources and rebuilding\xE2\x80\xA6",
                    "Select a disc image before applying FMV timing.");
}

void launcher_model_import_mod_resource(LauncherModel* m, const char* package, const char* feature,
                                        const char* resource, const char* file) {
  if (!m || m->job_busy || !m->game.mod_provider || !m->game.mod_provider->slots[35]) return;
  // A prepared image takes precedence over the file the user picked.
  const char* base = m->prepared_rom_path[0] ? m->prepared_rom_path : m->rom_path;
  if (!base[0]) {
    lm_copy(m->mod_message, "Select your game image before importing content.");
    return;
  }
  // Overlong values are refused instead of cut. The limits leave room for the terminator: an id
  // may have 95 characters, the file 1023 and the base path 511, which just fills input below.
  const bool fits = package && feature && resource && file && file[0] && std::strlen(package) < 96 &&
                    std::strlen(feature) < 96 && std::strlen(resource) < 96 && std::strlen(file) < 1024 &&
                    std::strlen(base) < 512;
  if (!fits) {
    lm_copy(m->mod_message, "The selected resource path is too long or invalid.");
    return;
  }
  SetupJobExtra extra;
  extra.package_id = package;
  extra.feature_id = feature;
  extra.resource_id = resource;
  extra.source_file = file;
  extra.import_pending = true;
  char input[512];
  lm_copy(input, base);
  lm_job_start(m, kSetupJobModImport, input, "Importing game content", "Checking your files and preparing content...",
               extra);
}

void launcher_model_start_pending_mod_import(LauncherModel* m) {
  // Callable every frame: it does nothing unless a job is busy and its import is still waiting for
  // a thread.
  if (!m || !m->job_busy || !lm_job_import_pending(m)) return;
  // The import's other refusals appear in mod_message, so a failed thread start is copied there
  // too.
  if (!lm_job_start_thread(m)) lm_copy(m->mod_message, m->job_error);
}

uint8_t launcher_model_can_finish_setup(const LauncherModel* m) { return m && lm_setup_complete(m) ? 1 : 0; }

void launcher_model_finish_setup(LauncherModel* m) {
  // Checked again here, so a caller that did not ask launcher_model_can_finish_setup first cannot
  // close an incomplete setup.
  if (!m || !lm_setup_complete(m)) return;
  lm_persist_setup_sidecars(m);
  m->setup_wizard_open = 0;
  m->job_status[0] = m->job_error[0] = '\0';
}

uint8_t launcher_model_setup_media_confirm_only(const LauncherModel* m) {
  // True when the game can prepare a disc but has nothing to generate, so the user only confirms
  // the media.
  return m && m->setup_mode && !m->setup_requires_generate && !m->game.prepare_generate && m->game.prepare_disc ? 1
                                                                                                                : 0;
}

int launcher_model_can_open_mods(const LauncherModel* m) {
  if (!m || m->regional_restart || m->job_busy) return 0;
  if (!launcher_model_disc_based(m)) return 1;
  return m->rom_loaded && m->rom_path[0] && m->disc_verdict == 1 ? 1 : 0;
}

uint8_t launcher_model_netplay_disc_ok(const LauncherModel* m) {
  if (!m || !m->netplay_available) return 0;
  if (!launcher_model_disc_based(m)) return 1;
  // Stricter than opening mods: the disc must also have an accepted layout and a non-empty
  // fingerprint.
  return m->rom_loaded && m->disc_verdict == 1 && m->disc_netplay_ok && m->disc_fingerprint[0] ? 1 : 0;
}

int launcher_model_setup_error_reveal(LauncherModel* m) {
  if (!m) return 0;
  // Clearing the error also forgets the remembered text, so the same message counts as new when it
  // returns.
  if (!m->job_error[0]) {
    m->job_error_reveal[0] = '\0';
    m->job_error_reveal_count = 0;
    return 0;
  }
  // A new text sets the count to 1 and returns 1; the next call lowers it to 0 and returns 1; the
  // third finds 0 and returns 0.
  if (std::strcmp(m->job_error, m->job_error_reveal) != 0) {
    lm_copy(m->job_error_reveal, m->job_error);
    m->job_error_reveal_count = 1;
    return 1;
  }
  if (m->job_error_reveal_count > 0) {
    --m->job_error_reveal_count;
    return 1;
  }
  return 0;
}
