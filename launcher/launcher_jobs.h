// The setup jobs and the launch hand-off. Long setup steps (disc preparation, rebuild, build tools,
// the two optimisation builds, BIOS preparation, mod content import) are host callbacks that run one
// at a time on a detached worker thread while the window draws; the window thread polls the one job
// record once per frame and applies a finished job to the model. The worker never touches the model:
// the callbacks and their arguments are copied into the record when the job starts.
//
// Each job carries a generation, so a worker whose model was discarded never completes into a later
// model, even one at the same address. The window must not be torn down while `job_busy` is set.
#pragma once

#include <cstdint>

struct LauncherModel;

enum SetupJobKind : int32_t {
  kSetupJobPrepareDisc = 0,
  kSetupJobRebuild = 1,
  kSetupJobToolchain = 2,
  kSetupJobPgoOptimize = 3,
  kSetupJobFmvTiming = 4,
  kSetupJobBiosPrepare = 5,
  kSetupJobModImport = 6,
};

// What a starter hands to the job start besides the kind and input path.
struct SetupJobExtra {
  int32_t toolchain_mode = 0;
  const char* toolchain_archive = nullptr;
  const char* package_id = nullptr;
  const char* feature_id = nullptr;
  const char* resource_id = nullptr;
  const char* source_file = nullptr;
  bool import_pending = false;  // set up now, thread started by launcher_model_start_pending_mod_import
};

// Starts a job of `kind` on `input` with the given title (null empties it) and status: sets
// `job_busy`, resets the progress and error and starts the worker. Nothing while a job runs; a worker
// of an earlier model still running refuses with "Wait for the current job to finish". False when no
// job was started.
bool lm_job_start(LauncherModel* model, int kind, const char* input, const char* title, const char* status,
                  const SetupJobExtra& extra = {});
// Starts the worker of a job set up with `import_pending`.
bool lm_job_start_thread(LauncherModel* model);
// 1 when the job record holds a job of this model that waits for its thread.
int lm_job_import_pending(const LauncherModel* model);

// The worker's body and the progress callback handed to the host; `job` is the job record.
void* prep_thread_main(void* job);
void prep_progress_cb(void* job, const char* text, float fraction);

// Once per frame: moves the pulse, takes progress, and applies a finished job to the model.
void launcher_model_poll_prepare_disc(LauncherModel* model);
int launcher_model_can_launch(const LauncherModel* model);

// The launch: 0 idle -> 1 requested -> 2 announced -> 3 due, so one full frame shows the request.
void launcher_model_launch_request(LauncherModel* model);
int launcher_model_launch_announced(const LauncherModel* model);
int launcher_model_launch_due(LauncherModel* model);
void launcher_model_launch_finish(LauncherModel* model, uint8_t ok);

// Ends a BIOS trial: keeping the chosen path, or putting the earlier one back (then the status is
// refreshed and the sidecars written).
void lm_bios_trial_keep(LauncherModel* model);
void lm_bios_trial_revert(LauncherModel* model);

// The refusal text of choices that would change what a running job works on.
extern const char* const kLauncherWaitForJob;
// True (with the refusal in `job_error`) while a job runs.
bool lm_refuse_while_busy(LauncherModel* model);

// Tests only: how a worker thread is started (0 on success, like pthread_create); null restores the
// detached POSIX thread.
void launcher_jobs_set_thread_starter(int (*start)(void* (*body)(void*), void* arg));
