/*
 * Runs the launcher's long setup work on a detached worker thread and brings the result back into
 * the model. lm_job_start fills the one shared record and starts the thread, prep_thread_main runs
 * the host callback chosen by the job's kind, and launcher_model_poll_prepare_disc, called
 * repeatedly, copies progress and applies the result once the worker reports it done. g_prep_lock
 * guards what both sides touch during the run, and a generation number ties the record to the
 * model that started it. A BIOS path on trial is kept or reverted with the job's outcome. The last
 * functions decide whether the game may launch and step a launch request through its states.
 */
#include "launcher/launcher_jobs.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "launcher/launcher_bios.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"
#include "launcher/launcher_rom.h"
#include "launcher/launcher_sidecars.h"

const char* const kLauncherWaitForJob = "Wait for the current job to finish";

namespace {

// The one job record. Inputs are written by the window thread before the worker starts and not
// changed while it runs; the worker writes output, message and ok before it sets done under the lock.
struct SetupJob {
  const LauncherModel* model;  // owner; null when no job is held (guarded)
  uint32_t generation;         // the owner's job_generation (guarded)
  bool running;                // a worker has not finished yet (guarded)
  char input[512];
  char output[512];
  char message[640];
  char progress_text[256];  // guarded
  char toolchain_archive[512];
  char package_id[96];
  char feature_id[96];
  char resource_id[96];
  char source_file[1024];
  // Negative means the step has no known fraction.
  float progress_fraction;  // guarded
  int32_t kind;
  int32_t toolchain_mode;
  int32_t ok;
  // Set while the record is claimed for an import whose worker waits for lm_job_start_thread.
  int32_t import_pending;
  int32_t done;              // guarded
  int32_t progress_updated;  // guarded
  // The host's callback for the kind, copied from the game information at the start.
  KeshLauncherCFn callback;
  KeshLauncherCFn plain_prepare;  // kind 0 without its progress form
  void* provider_user;
};

SetupJob g_prep_job;
std::mutex g_prep_lock;
// Number of the latest job. 0 is skipped, because a model holding 0 owns no job.
uint32_t s_generation = 0;

// Nobody joins the thread, so its end is visible through the record's done and running fields
// alone. Returns 0 when the thread was started, otherwise non-zero.
int lm_start_detached(void* (*body)(void*), void* arg) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return -1;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, body, arg);
  pthread_attr_destroy(&attr);
  return rc;
}

// Any replacement must keep the same contract: 0 means the body will run with the given argument,
// anything else means it will not.
int (*s_thread_starter)(void* (*)(void*), void*) = lm_start_detached;

const char* lm_missing_text(int kind) {
  switch (kind) {
    case kSetupJobRebuild: return "No rebuild callback.";
    case kSetupJobToolchain: return "No toolchain ensure callback.";
    case kSetupJobPgoOptimize: return "No PGO optimize callback.";
    case kSetupJobFmvTiming: return "No FMV timing optimize callback.";
    case kSetupJobBiosPrepare: return "No BIOS prepare callback.";
    default: return "No prepare callback.";
  }
}

// Call with g_prep_lock held. The address alone is not enough: a later model may sit at the same
// address, but its generation differs.
bool lm_job_owned(const LauncherModel* m) {
  return g_prep_job.model == m && g_prep_job.generation == m->job_generation && m->job_generation != 0;
}

// The callback a kind runs, from the model's copy of the game information.
void lm_job_callbacks(const LauncherModel* m, int kind, SetupJob* j) {
  const KeshLauncherCGameInfo& g = m->game;
  switch (kind) {
    case kSetupJobRebuild: j->callback = g.rebuild_game; break;
    case kSetupJobToolchain: j->callback = g.ensure_toolchain; break;
    case kSetupJobPgoOptimize: j->callback = g.pgo_optimize; break;
    case kSetupJobFmvTiming: j->callback = g.fmv_timing; break;
    case kSetupJobBiosPrepare: j->callback = g.bios_prepare; break;
    case kSetupJobModImport:
      // Without a mod provider the callback stays null, and the worker then ends the import as
      // failed.
      if (g.mod_provider) {
        j->callback = reinterpret_cast<KeshLauncherCFn>(g.mod_provider->slots[35]);
        j->provider_user = g.mod_provider->slots[0];
      }
      break;
    default:
      // Both forms are copied; the worker uses the plain one when the form with progress is null.
      j->callback = g.prepare_generate;
      j->plain_prepare = g.prepare_disc;
      break;
  }
}

// The window's side of a failed thread start.
void lm_job_thread_failed(LauncherModel* m) {
  {
    // No worker exists to clear running, so without this each later lm_job_start would be refused.
    std::lock_guard<std::mutex> lock(g_prep_lock);
    g_prep_job.running = false;
  }
  m->job_busy = 0;
  m->job_status[0] = '\0';
  lm_copy(m->job_error, "Failed to start prepare thread.");
}

// Puts the user back on wizard step 1 when the BIOS was confirmed from the setup or the game still
// has to be generated. The confirmation flag is used up here, so it affects one outcome.
void lm_wizard_rule(LauncherModel* m) {
  if (m->bios_confirm_from_setup || m->setup_requires_generate) {
    m->setup_wizard_open = 1;
    m->setup_wizard_step = 1;
  }
  m->bios_confirm_from_setup = 0;
}

// An empty text counts as missing, so a callback that fails without a message still gets the
// fallback.
const char* lm_or(const char* text, const char* fallback) { return text && text[0] ? text : fallback; }

// Applies the end of a rebuild or of either optimize job. Here ok already requires a non-empty
// output path. Success settles the BIOS trial and marks the setup as generated; failure restores
// the previous BIOS path and may reopen the wizard.
void lm_finish_build(LauncherModel* m, int kind, bool ok, const char* output, const char* message) {
  const KeshLauncherCGameInfo& g = m->game;
  if (ok) {
    lm_copy(m->last_job_output, output);
    if (m->bios_trial) {
      lm_bios_trial_keep(m);
      lm_persist_setup_sidecars(m);
    }
    m->bios_confirm_from_setup = 0;
    lm_persist_setup_sidecars(m);
    m->setup_generated = 1;
    if (g.relaunch_after_rebuild) {
      lm_copy(m->job_status, kind == kSetupJobPgoOptimize ? "FMV optimize complete \xE2\x80\x94 restarting\xE2\x80\xA6"
                             : kind == kSetupJobFmvTiming ? "FMV timing applied \xE2\x80\x94 restarting\xE2\x80\xA6"
                                                          : "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6");
      // A non-zero exit request also keeps launcher_model_launch_due from releasing a launch.
      m->exit_request = 3;
    } else {
      lm_copy(m->job_status, kind == kSetupJobPgoOptimize ? lm_or(g.pgo_done_text, "FMV optimize complete.")
                             : kind == kSetupJobFmvTiming ? lm_or(g.fmv_timing_done_text, "FMV timing applied.")
                                                          : lm_or(g.rebuild_done_text, "Build complete."));
    }
    m->job_error[0] = '\0';
    return;
  }
  lm_bios_trial_revert(m);
  m->job_status[0] = '\0';
  lm_copy(m->job_error, lm_or(message, kind == kSetupJobPgoOptimize ? "FMV optimize failed."
                                       : kind == kSetupJobFmvTiming ? "FMV timing apply failed."
                                                                    : "Rebuild failed."));
  lm_wizard_rule(m);
}

// Applies the end of a disc preparation. When the game rebuilds after generating, success is just
// the first half: the rebuild starts here, and the BIOS trial stays open until lm_finish_build
// settles it.
void lm_finish_prepare_disc(LauncherModel* m, bool ok, const char* output, const char* message) {
  const KeshLauncherCGameInfo& g = m->game;
  if (ok) {
    launcher_model_set_rom(m, output);
    m->job_error[0] = '\0';
    if (g.rebuild_after_generate && g.rebuild_game) {
      // Read after launcher_model_set_rom, so the rebuild gets the path the model now holds for
      // the prepared disc.
      char rom[512];
      lm_copy(rom, m->rom_path);
      if (lm_job_start(m, kSetupJobRebuild, rom, m->job_title, lm_or(g.rebuild_busy_text, "Building game\xE2\x80\xA6"))) {
        // lm_job_start resets the position to 0 and the progress to -1 for a rebuild, so both must
        // be set after it. Position 2 is the second half, which begins at 0.5.
        m->job_chain_pos = 2;
        m->job_progress = 0.5f;
      }
      return;
    }
    if (m->bios_trial) {
      lm_bios_trial_keep(m);
      lm_persist_setup_sidecars(m);
    }
    m->bios_confirm_from_setup = 0;
    m->setup_generated = 1;
    lm_copy(m->job_status, lm_or(g.generate_done_text, "Disc ready."));
    return;
  }
  lm_bios_trial_revert(m);
  m->job_status[0] = '\0';
  lm_copy(m->job_error, lm_or(message, "Disc prepare failed."));
  lm_wizard_rule(m);
  // disc_refused is raised when the verdict turns to 3 here, and otherwise keeps its value while
  // the verdict stays 3. Going from 1 to 3 gives 1; staying at 3 with the flag at 0 leaves 0; a
  // verdict other than 3 clears it.
  const int old_verdict = m->disc_verdict;
  if (launcher_model_disc_based(m)) run_verify(m);
  if (m->disc_verdict == 3) m->disc_refused = old_verdict != 3 || m->disc_refused ? 1 : 0;
  else m->disc_refused = 0;
}

}  // namespace

// Besides answering, it puts the wait text into job_error, so a caller can simply return when it
// gets true.
bool lm_refuse_while_busy(LauncherModel* m) {
  if (!m || !m->job_busy) return false;
  lm_copy(m->job_error, kLauncherWaitForJob);
  return true;
}

// Null restores the detached pthread starter.
void launcher_jobs_set_thread_starter(int (*start)(void* (*)(void*), void*)) {
  s_thread_starter = start ? start : lm_start_detached;
}

// Claims the record under the lock, fills it, then starts the worker. False means no job runs: a
// null or busy model is refused silently, while a record still in use or a failed thread start
// leaves a text in job_error. With extra.import_pending it returns true with the model busy but no
// thread started.
bool lm_job_start(LauncherModel* m, int kind, const char* input, const char* title, const char* status,
                  const SetupJobExtra& extra) {
  if (!m || m->job_busy) return false;
  {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    // The record is still read by a worker of an earlier model.
    if (g_prep_job.running) {
      lm_copy(m->job_error, kLauncherWaitForJob);
      return false;
    }
    // Also clears done and progress_updated, so the poll can't take the previous job's result for
    // this one's.
    std::memset(static_cast<void*>(&g_prep_job), 0, sizeof g_prep_job);
    if (++s_generation == 0) ++s_generation;
    g_prep_job.model = m;
    g_prep_job.generation = s_generation;
    // Set before the thread exists, so the worker's own clearing of it can't be overwritten later.
    g_prep_job.running = !extra.import_pending;
  }
  SetupJob& j = g_prep_job;
  j.kind = kind;
  j.progress_fraction = -1.0f;
  lm_copy(j.input, input);
  j.toolchain_mode = extra.toolchain_mode;
  lm_copy(j.toolchain_archive, extra.toolchain_archive);
  lm_copy(j.package_id, extra.package_id);
  lm_copy(j.feature_id, extra.feature_id);
  lm_copy(j.resource_id, extra.resource_id);
  lm_copy(j.source_file, extra.source_file);
  j.import_pending = extra.import_pending ? 1 : 0;
  lm_job_callbacks(m, kind, &j);
  // From here lm_job_owned accepts this model, and the poll can collect the job.
  m->job_generation = j.generation;
  m->job_busy = 1;
  m->job_pulse = 0.0f;
  m->job_progress = m->job_step_progress = -1.0f;
  // Position 1 marks a disc preparation that a rebuild will follow, so its progress fills the
  // first half of the bar. 0 is a job of a single step.
  m->job_chain_pos = kind == kSetupJobPrepareDisc && m->game.rebuild_after_generate && m->game.rebuild_game ? 1 : 0;
  m->job_error[0] = '\0';
  lm_copy(m->job_title, title);
  lm_copy(m->job_status, status);
  m->job_error_reveal[0] = '\0';
  m->job_error_reveal_count = 0;
  if (extra.import_pending) return true;
  if (s_thread_starter(prep_thread_main, &g_prep_job) != 0) {
    lm_job_thread_failed(m);
    return false;
  }
  return true;
}

int lm_job_import_pending(const LauncherModel* m) {
  if (!m || !m->job_busy) return 0;
  std::lock_guard<std::mutex> lock(g_prep_lock);
  return lm_job_owned(m) && g_prep_job.import_pending ? 1 : 0;
}

// Second half of a deferred import. It needs the owner's pending record, and since the flag is
// cleared under the lock, a second call returns false instead of starting another worker.
bool lm_job_start_thread(LauncherModel* m) {
  {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    if (!lm_job_owned(m) || !g_prep_job.import_pending) return false;
    g_prep_job.import_pending = 0;
    g_prep_job.running = true;
  }
  m->job_error_reveal[0] = '\0';
  m->job_error_reveal_count = 0;
  if (s_thread_starter(prep_thread_main, &g_prep_job) != 0) {
    lm_job_thread_failed(m);
    return false;
  }
  return true;
}

// Worker thread body. It works on the record alone and does not touch the model, which may be gone
// before the callback returns. Every path has to reach the end, where done and running are
// updated; otherwise the model stays busy and new jobs are refused.
void* prep_thread_main(void* arg) {
  SetupJob* j = static_cast<SetupJob*>(arg);
  j->output[0] = j->message[0] = '\0';
  int ok = 0;
  // Callbacks are stored under one generic function type and must be cast back to the signature
  // that belongs to the kind before the call.
  const KeshLauncherCFn cb = j->callback;
  const size_t out_size = sizeof j->output, message_size = sizeof j->message;
  switch (j->kind) {
    case kSetupJobModImport:
      if (cb)
        ok = reinterpret_cast<KeshModImportFn>(cb)(j->provider_user, j->package_id, j->feature_id, j->resource_id,
                                                   j->source_file, j->input, prep_progress_cb, j, j->message,
                                                   message_size);
      break;
    case kSetupJobToolchain:
      // An empty archive path is passed as nullptr.
      if (cb)
        ok = reinterpret_cast<KeshEnsureToolchainFn>(cb)(j->toolchain_mode,
                                                         j->toolchain_archive[0] ? j->toolchain_archive : nullptr,
                                                         j->message, message_size, prep_progress_cb, j) != 0;
      break;
    case kSetupJobRebuild:
    case kSetupJobPgoOptimize:
    case kSetupJobFmvTiming:
      if (cb)
        ok = reinterpret_cast<KeshSetupJobFn>(cb)(j->input, j->output, out_size, j->message, message_size,
                                                  prep_progress_cb, j) != 0;
      break;
    case kSetupJobBiosPrepare:
      if (cb) ok = reinterpret_cast<KeshBiosPrepareFn>(cb)(j->input, j->message, message_size, prep_progress_cb, j) != 0;
      break;
    default:
      // The plain form gets no progress callback, so the status text and bar stay as lm_job_start
      // left them.
      if (cb)
        ok = reinterpret_cast<KeshSetupJobFn>(cb)(j->input, j->output, out_size, j->message, message_size,
                                                  prep_progress_cb, j) != 0;
      else if (j->plain_prepare)
        ok = reinterpret_cast<KeshPrepareDiscFn>(j->plain_prepare)(j->input, j->output, out_size, j->message,
                                                                   message_size) != 0;
      break;
  }
  // A disc preparation lacks a callback only when both forms are null. A mod import without one
  // keeps an empty message, and the poll supplies the failure text.
  const bool missing = j->kind == kSetupJobPrepareDisc ? !cb && !j->plain_prepare : !cb;
  if (missing && j->kind != kSetupJobModImport) lm_copy(j->message, lm_missing_text(j->kind));
  // A callback that filled its buffers to the brim is cut, never read past.
  j->output[out_size - 1] = '\0';
  j->message[message_size - 1] = '\0';
  // These two callbacks get no output buffer, so a success is given a fixed output text.
  if (ok && (j->kind == kSetupJobToolchain || j->kind == kSetupJobBiosPrepare)) lm_copy(j->output, "ok");
  j->ok = ok;
  // Output, message and ok are written before this lock, so a poll that sees done under it sees
  // them complete. Once it is released the record may be reused for another job, so nothing may
  // touch j afterwards.
  std::lock_guard<std::mutex> lock(g_prep_lock);
  j->done = 1;
  j->running = false;
  return nullptr;
}

// Handed to the host's callbacks with the record as job. The lock keeps fraction and text together
// for the poll. An empty text leaves the previous one in place, while the fraction is replaced
// each time.
void prep_progress_cb(void* job, const char* text, float fraction) {
  if (!job) return;
  SetupJob* j = static_cast<SetupJob*>(job);
  std::lock_guard<std::mutex> lock(g_prep_lock);
  j->progress_fraction = fraction;
  if (text && text[0]) lm_copy(j->progress_text, text);
  j->progress_updated = 1;
}

// Takes over progress and, once the worker is done, applies the result to the model. Call it
// regularly while a job is busy: job_busy stays set until this function has collected the result.
void launcher_model_poll_prepare_disc(LauncherModel* m) {
  if (!m || !m->job_busy) return;
  // Moves by 0.02 a call and wraps past 1, so one cycle takes about 50 calls whatever the job's
  // real progress.
  m->job_pulse += 0.02f;
  if (m->job_pulse > 1.0f) m->job_pulse = 0.0f;
  char output[512], message[640];
  int kind, ok;
  {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    if (!lm_job_owned(m)) return;
    SetupJob& j = g_prep_job;
    if (j.progress_updated) {
      const float f = j.progress_fraction;
      m->job_step_progress = f >= 0.0f ? std::min(f, 1.0f) : -1.0f;
      // The chain's steps are halves of the whole job.
      if (f >= 0.0f)
        m->job_progress = m->job_chain_pos == 0 ? m->job_step_progress
                                                : (m->job_chain_pos - 1 + m->job_step_progress) * 0.5f;
      if (j.progress_text[0]) lm_copy(m->job_status, j.progress_text);
      j.progress_updated = 0;
    }
    if (!j.done) return;
    // Copied out under the lock, because finishing a disc preparation may start a rebuild that
    // wipes the record.
    lm_copy(output, j.output);
    lm_copy(message, j.message);
    kind = j.kind;
    ok = j.ok;
    j.model = nullptr;
  }
  // Cleared before the result is applied: lm_job_start refuses a busy model, so a chained rebuild
  // could not start otherwise.
  m->job_busy = 0;
  m->job_progress = m->job_step_progress = -1.0f;
  m->job_chain_pos = 0;
  m->job_generation = 0;
  const KeshLauncherCGameInfo& g = m->game;
  switch (kind) {
    case kSetupJobModImport:
      // An import reports through mod_message, for success and failure alike, and leaves job_error
      // alone.
      m->job_title[0] = m->job_status[0] = '\0';
      lm_copy(m->mod_message, ok ? "Content imported. Changes apply on PLAY."
                                 : lm_or(message, "Content import failed; previous selection retained."));
      break;
    case kSetupJobToolchain:
      m->job_title[0] = '\0';
      if (ok) {
        m->toolchain_ready = 1;
        m->toolchain_update_available = 0;
        m->toolchain_update_skipped = 0;
        m->setup_wizard_step = 1;
        lm_copy(m->job_status, "Build tools ready \xE2\x80\x94 continue with BIOS and disc.");
        m->job_error[0] = '\0';
      } else {
        m->job_status[0] = '\0';
        lm_copy(m->job_error, lm_or(message, "Toolchain install failed."));
      }
      break;
    case kSetupJobBiosPrepare:
      m->job_title[0] = '\0';
      if (ok) {
        if (m->bios_trial) {
          lm_bios_trial_keep(m);
          lm_persist_setup_sidecars(m);
        }
        launcher_model_refresh_bios_status(m);
        m->job_error[0] = '\0';
        lm_copy(m->job_status, lm_or(g.bios_prepare_done_text, "BIOS ready."));
      } else {
        lm_bios_trial_revert(m);
        m->job_status[0] = '\0';
        lm_copy(m->job_error, lm_or(message, "BIOS prepare failed."));
      }
      // Runs after success too, so a BIOS confirmed from the setup leads back to the wizard either
      // way.
      lm_wizard_rule(m);
      break;
    case kSetupJobRebuild:
    case kSetupJobPgoOptimize:
    case kSetupJobFmvTiming:
      // A callback that reports success but leaves the output empty counts as failed.
      lm_finish_build(m, kind, ok && output[0], output, message);
      break;
    default:
      lm_finish_prepare_disc(m, ok && output[0], output, message);
      break;
  }
}

// Ends the trial by forgetting the old path; settings.BiosPath already holds the one that was
// tried.
void lm_bios_trial_keep(LauncherModel* m) {
  m->bios_trial = 0;
  m->bios_previous_path[0] = '\0';
  m->bios_pending_path[0] = '\0';
}

// Does nothing without a trial, so failure paths may call it freely. The old path must be copied
// back before lm_bios_trial_keep empties it, and the status refresh and saving come last so that
// they work with the restored path.
void lm_bios_trial_revert(LauncherModel* m) {
  if (!m->bios_trial) return;
  lm_copy(m->settings.BiosPath, m->bios_previous_path);
  lm_bios_trial_keep(m);
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

// A ROM must be loaded with a known size, an enabled patch must have a file, the image must pass
// its check, a needed BIOS must be ready and no job may be running.
int launcher_model_can_launch(const LauncherModel* m) {
  if (!m || !m->rom_loaded || std::strcmp(m->rom_size_text, "--") == 0) return 0;
  if (m->game.offers_rom_patch && m->settings.RomPatchEnabled && !m->settings.RomPatch[0]) return 0;
  if (launcher_model_disc_based(m)) {
    // For discs, verdicts 0 and 3 block the launch and other values pass. Other games need verdict
    // 1, but only when a fingerprint exists to compare with.
    if (m->disc_verdict == 0 || m->disc_verdict == 3) return 0;
  } else if (launcher_model_rom_has_fingerprint(m) && m->rom_verdict != 1) {
    return 0;
  }
  if (m->game.uses_bios && !m->bios_ready) return 0;
  return m->job_busy ? 0 : 1;
}

// launch_state goes from 0 (idle) to 1 (requested), 2 (announced) and 3 (released). A request in
// any state but 0 is ignored, so repeated presses start one launch.
void launcher_model_launch_request(LauncherModel* m) {
  if (m && m->launch_state == 0) m->launch_state = 1;
}

int launcher_model_launch_announced(const LauncherModel* m) { return m && m->launch_state != 0 ? 1 : 0; }

// The first call after a request moves 1 to 2 and returns 0; a later one moves 2 to 3 and returns
// 1, once. The gap lets the caller show the announcement before the launch begins. A pending exit
// request holds the state at 2.
int launcher_model_launch_due(LauncherModel* m) {
  if (!m) return 0;
  if (m->launch_state == 1) {
    m->launch_state = 2;
    return 0;
  }
  if (m->launch_state == 2 && m->exit_request == 0) {
    m->launch_state = 3;
    return 1;
  }
  return 0;
}

// Failure returns to 0, so the user can request a launch again; success stays at 3, which blocks
// further requests.
void launcher_model_launch_finish(LauncherModel* m, uint8_t ok) {
  if (m) m->launch_state = ok ? 3 : 0;
}
