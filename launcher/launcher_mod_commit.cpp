// The commit before PLAY. The worker alone calls the provider while a job runs (the UI thread then
// draws only the progress dialog and starts no background work), so the provider never sees two
// threads at once.

#include "launcher/launcher_mod_commit.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "imgui.h"
#include "launcher/launcher_assets.h"
#include "launcher/launcher_bios.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_mods_internal.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_widgets.h"

// Runs the mod provider's commit ahead of the game, on the calling thread or on a worker thread,
// and turns the outcome into an exit request or a message on view 4. A job passes through fixed
// stages: set_up_job arms it, mod_commit_after_frame starts its thread, run() raises done, and
// mod_commit_handle_finished joins the thread and acts on the result. This pointer is the state
// those stages share with PLAY and the progress dialog; while it is null the frame loop's steps do
// nothing and PLAY commits directly.
LauncherModPreparation* s_launch_commit = nullptr;

namespace {

constexpr const char* kFailed = "The mod operation failed.";
constexpr const char* kPrepareThrew = "The mod preparation callback raised an exception.";

// Null becomes an empty string, and longer text is cut to 1023 characters plus the terminator. The
// array reference lets only 1024-byte buffers compile.
void copy_text(char (&out)[1024], const char* text) { std::snprintf(out, sizeof out, "%s", text ? text : ""); }

bool online_view(int view) { return view == 3 || view == 7 || view == 8 || view == 9; }

void show_failure(LauncherModel* m, const LauncherModPreparation& P) {
  mod_message_set(m, "%s", P.error_text[0] ? P.error_text : P.job.error_text);
  launcher_model_set_view(m, 4);
}

// The returned text may belong to the provider, so callers copy it at once. A null or empty error
// is replaced by kFailed, so the user never gets a blank message from here.
const char* provider_error(const KeshLauncherCModProvider* p) {
  auto fn = mod_slot<KeshModErrorFn>(p, kModError);
  const char* e = fn ? fn(p->slots[0]) : nullptr;
  return e && *e ? e : kFailed;
}

// A job set up to run the provider's commit for `rom`; its worker starts after the frame.
void set_up_job(LauncherModCommitJob& J, const KeshLauncherCModProvider* p, const char* rom) {
  // Copied first because the allocation may throw: running and start_pending are then still false,
  // and request() can report the failure without leaving a half-armed job.
  J.rom_path = rom ? rom : "";
  J.commit_fn = mod_slot<KeshModCommitFn>(p, kModCommit);
  J.commit_progress_fn = mod_slot<KeshModCommitProgressFn>(p, kModCommitWithProgress);
  J.error_fn = mod_slot<KeshModErrorFn>(p, kModError);
  J.user_data = p->slots[0];
  J.cancel.store(false);
  {
    std::lock_guard<std::mutex> g(J.lock);
    J.status[0] = '\0';
    // A negative value means that no fraction is known; the dialog then draws a moving bar.
    J.progress = -1.0f;
  }
  J.error_text[0] = '\0';
  J.succeeded = false;
  J.done.store(false);
  // Set before any thread exists, so the job counts as active from here on; start_pending records
  // that its thread is still owed.
  J.running = true;
  J.start_pending = true;
}

}  // namespace

// ---- The job

void LauncherModCommitJob::start() { worker = std::thread([this] { run(); }); }

// Both kinds of exception are turned into error text here, because one that leaves a std::thread
// function ends the process through std::terminate.
void LauncherModCommitJob::run() {
  try {
    // The progress variant is preferred when the provider has one: it is the one that receives
    // report(), through which a cancel request reaches the provider.
    const int r = commit_progress_fn ? commit_progress_fn(user_data, rom_path.c_str(), &report, this)
                                     : commit_fn(user_data, rom_path.c_str());
    succeeded = r != 0;
    if (!succeeded) {
      const char* e = error_fn ? error_fn(user_data) : nullptr;
      copy_text(error_text, e && *e ? e : kFailed);
    }
  } catch (const std::exception& e) {
    succeeded = false;
    copy_text(error_text, e.what()[0] ? e.what() : kFailed);
  } catch (...) {
    succeeded = false;
    copy_text(error_text, "The mod operation raised an exception.");
  }
  // The worker's last write. The UI thread reads succeeded and error_text without the lock, which
  // works because it does so only after seeing done set.
  done.store(true);
}

int LauncherModCommitJob::report(void* context, float fraction, const char* text) {
  auto* job = static_cast<LauncherModCommitJob*>(context);
  if (job->cancel.load()) return 0;
  std::lock_guard<std::mutex> g(job->lock);
  // A fraction of 0.4 is kept as it is, while 1.5 or -0.2 becomes -1, the unknown state.
  job->progress = fraction >= 0.0f && fraction <= 1.0f ? fraction : -1.0f;  // NaN fails both tests
  copy_text(job->status, text);
  // Asked again because Cancel may have been pressed since the first check, for instance while
  // this thread waited for the lock.
  return job->cancel.load() ? 0 : 1;
}

// ---- The preparation record

LauncherModPreparation::~LauncherModPreparation() {
  // The flag is raised only if report() can pass it on; a plain commit is simply waited for. The
  // join is required, since destroying a joinable std::thread terminates the process.
  if (job.commit_progress_fn) job.cancel.store(true);
  if (job.worker.joinable()) job.worker.join();
}

void LauncherModPreparation::copy_error(const char* text) { copy_text(error_text, text && *text ? text : kFailed); }

// The slot is called without a null check, so callers test kModPrepareRevision first. On an
// exception *out is left alone, the error text is copied and failed is set.
bool LauncherModPreparation::read_revision(const KeshLauncherCModProvider* p, uint64_t* out) {
  try {
    *out = mod_slot<KeshModPrepareRevisionFn>(p, kModPrepareRevision)(p->slots[0]);
    return true;
  } catch (const std::exception& e) {
    copy_error(e.what());
  } catch (...) {
    copy_error(kPrepareThrew);
  }
  failed = true;
  return false;
}

bool LauncherModPreparation::observe(const KeshLauncherCModProvider* p, const char* rom, uint64_t rev) {
  try {
    provider = p;
    // This copy can throw, so the revision and the flags are changed only after it has succeeded.
    rom_path = rom ? rom : "";
    revision = rev;
    observed = true;
    failed = false;
    return true;
  } catch (const std::exception& e) {
    copy_error(e.what());
    return false;
  }
}

// The provider's answer 1 is passed through as ready, 0 leads to a commit job, and any other value
// is reported as an error. The old error text is cleared first, otherwise it would later hide the
// error of the job set up here.
int LauncherModPreparation::request(const KeshLauncherCModProvider* p, const char* rom, bool launch) {
  error_text[0] = '\0';
  int r = 0;
  try {
    r = mod_slot<KeshModPrepareFn>(p, kModPrepare)(p->slots[0], rom ? rom : "");
  } catch (const std::exception& e) {
    copy_error(e.what());
    failed = true;
    return 3;
  } catch (...) {
    copy_error(kPrepareThrew);
    failed = true;
    return 3;
  }
  if (r == 1) return 1;
  if (r != 0) {
    copy_error(provider_error(p));
    return 3;
  }
  // Decides whether the job's success starts the game. PLAY can still turn it on while the job
  // runs.
  for_launch = launch;
  if (!p->slots[kModCommit] || job.running) return 3;
  try {
    set_up_job(job, p, rom);
  } catch (const std::exception& e) {
    copy_text(job.error_text, e.what()[0] ? e.what() : kFailed);
    return 3;
  }
  return 2;
}

// ---- Launch

bool mod_commit_launch(LauncherModel* m) {
  if (!m) return true;
  const KeshLauncherCModProvider* p = m->game.mod_provider;
  if (auto commit = mod_slot<KeshModCommitFn>(p, kModCommit)) {
    if (!commit(p->slots[0], launcher_model_effective_rom_path(m))) {
      mod_note_error(m);
      return false;
    }
  }
  if (m->game.uses_bios && (m->game.verify_bios || m->game.resolve_bios)) {
    // Refreshed after the commit, so the BIOS is judged by the state the commit left behind.
    launcher_model_refresh_bios_status(m);
    if (!m->bios_ready) {
      mod_message_set(m, "%s", m->bios_status);
      return false;
    }
  }
  return true;
}

bool mod_launch_commit(LauncherModel* m) {
  LauncherModPreparation* P = s_launch_commit;
  const char* rom = launcher_model_effective_rom_path(m);
  // Without a record there is no job to hand the work to, so the commit blocks this call.
  if (!P) {
    if (mod_commit_launch(m)) m->exit_request = 1;
    return m->exit_request == 1;
  }
  if (P->job.running) {
    // PLAY during a background preparation: that job's success starts the game.
    P->for_launch = true;
    return true;
  }
  P->failed = false;
  P->error_text[0] = '\0';
  const KeshLauncherCModProvider* p = m->game.mod_provider;
  if (!p || !p->slots[kModCommit]) {
    m->mod_message[0] = '\0';
    m->exit_request = 1;
    return true;
  }
  // Commits on this thread and blocks until the provider returns; both a zero result and an
  // exception end up in the record's error text.
  if (m->game.game_running || !mod_prepare_supported(p)) {
    bool ok = false;
    try {
      ok = mod_slot<KeshModCommitFn>(p, kModCommit)(p->slots[0], rom ? rom : "") != 0;
      if (!ok) P->copy_error(provider_error(p));
    } catch (const std::exception& e) {
      P->copy_error(e.what());
    } catch (...) {
      P->copy_error("The mod operation raised an exception.");
    }
    if (ok) {
      m->mod_message[0] = '\0';
      m->exit_request = 1;
      return true;
    }
    show_failure(m, *P);
  } else if (p->slots[kModPrepare] && p->slots[kModPrepareRevision]) {
    uint64_t rev = 0;
    int r = 3;
    // The revision is recorded before the request, so the idle check finds it unchanged afterwards
    // and does not ask again.
    if (P->read_revision(p, &rev) && P->observe(p, rom, rev)) r = P->request(p, rom, true);
    if (r == 1) {
      m->mod_message[0] = '\0';
      m->exit_request = 1;
      return true;
    }
    if (r == 3) show_failure(m, *P);
  } else {
    // No way to ask whether the selection is ready: a commit run is needed.
    P->for_launch = true;
    set_up_job(P->job, p, rom);
  }
  return m->exit_request == 1 || P->job.running;
}

// ---- The frame loop's steps

bool mod_commit_job_running() { return s_launch_commit && s_launch_commit->job.running; }

void mod_commit_handle_finished(LauncherModel* m, bool* quit) {
  LauncherModPreparation* P = s_launch_commit;
  if (!P || !P->job.running || !P->job.done.load()) return;
  if (P->job.worker.joinable()) P->job.worker.join();
  P->job.running = false;
  // Closing outranks the outcome: neither a message nor a launch follows.
  if (P->close_when_done) {
    if (quit) *quit = true;
    return;
  }
  // A commit that completed in spite of the cancel still counts as failed, so it cannot start the
  // game.
  if (P->job.cancel.load()) {
    copy_text(P->error_text, "Preparation canceled.");
    P->job.succeeded = false;
  }
  if (!P->job.succeeded) {
    mod_message_set(m, "%s", P->error_text[0] ? P->error_text : P->job.error_text);
    launcher_model_launch_finish(m, 0);
    launcher_model_set_view(m, 4);
    return;
  }
  m->mod_message[0] = '\0';
  if (P->for_launch) m->exit_request = 1;
}

void mod_commit_close_requested() {
  if (s_launch_commit) s_launch_commit->close_when_done = true;
}

void mod_commit_cancel_if_closing(bool quit_requested) {
  LauncherModPreparation* P = s_launch_commit;
  if (P && (P->close_when_done || quit_requested) && P->job.commit_progress_fn) P->job.cancel.store(true);
}

void mod_commit_after_frame(LauncherModel* m, bool quit_requested, bool ui_busy) {
  LauncherModPreparation* P = s_launch_commit;
  if (!P) return;
  const KeshLauncherCModProvider* p = m->game.mod_provider;
  const char* rom = launcher_model_effective_rom_path(m);
  const bool idle = !P->job.running && m->exit_request == 0 && !quit_requested && m->rom_loaded && !m->job_busy &&
                    !online_view(m->view) && !ui_busy && !m->game.game_running && p && mod_prepare_supported(p) &&
                    p->slots[kModCommit] && p->slots[kModPrepare] && p->slots[kModPrepareRevision] && rom && *rom;
  // After a failed preparation the same provider and ROM are left alone, otherwise the error would
  // return every idle frame. A change of either, or PLAY clearing failed, opens the way again.
  if (idle && !(P->failed && P->observed && P->provider == p && P->rom_path == rom)) {
    uint64_t rev = 0;
    int r = 3;
    if (!P->read_revision(p, &rev)) {
      P->observe(p, rom, 0);
      // Must follow observe(), which resets the flag.
      P->failed = true;
    } else if (!(P->observed && P->provider == p && P->rom_path == rom && P->revision == rev)) {
      r = P->observe(p, rom, rev) ? P->request(p, rom, false) : 3;
      if (r == 1) m->mod_message[0] = '\0';
    } else {
      r = 0;  // nothing changed since the last observation
    }
    if (r == 3) show_failure(m, *P);
  }
  if (P->job.start_pending) {
    P->job.start_pending = false;
    // The job still starts when a quit arrives in the same frame; the closing is remembered and
    // takes effect once the job has ended.
    if (quit_requested) P->close_when_done = true;
    P->job.start();
  }
}

// ---- Progress dialog

void draw_launch_commit_progress(const LauncherTheme& th) {
  LauncherModPreparation* P = s_launch_commit;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  draw_crt_background(vp->Pos, vp->Size);
  if (!P) return;
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(420.0f, 0.0f));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, lng_vec4(th.window_bg));
  ImGui::Begin(mod_tr("Preparing game##launch_commit"), nullptr,
               ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings);
  ImGui::TextUnformatted(mod_tr("Preparing your game..."));
  float progress;
  char status[1024];
  {
    // Copied out under the lock and drawn afterwards, so the worker's report() is not held up by
    // the drawing.
    std::lock_guard<std::mutex> g(P->job.lock);
    progress = P->job.progress;
    std::memcpy(status, P->job.status, sizeof status);
  }
  // ImGui draws an indeterminate bar for a negative fraction, and the running time makes it move.
  ImGui::ProgressBar(progress >= 0.0f ? progress : -static_cast<float>(ImGui::GetTime()), ImVec2(-1.0f, 12.0f), "");
  if (status[0]) ImGui::TextWrapped("%s", status);
  ImGui::TextWrapped("%s", mod_tr(P->close_when_done ? "Closing when preparation finishes."
                                                     : "Checking and preparing your selected content. Please wait."));
  // Offered only when the commit can learn of the cancel, and gone once it has been requested.
  if (P->job.commit_progress_fn && !P->job.cancel.load()) {
    if (ImGui::Button(mod_tr("Cancel"))) P->job.cancel.store(true);
  }
  if (P->job.cancel.load()) ImGui::TextUnformatted(mod_tr("Canceling preparation..."));
  ImGui::End();
  ImGui::PopStyleColor();
}
