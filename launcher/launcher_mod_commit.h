// The mod commit that runs before the game starts: the decision taken when PLAY is acted upon, the
// worker thread a long commit runs on while the window draws "Preparing game", cancellation, and the
// background preparation a provider that prepares ahead of PLAY is asked for while the launcher idles.
// A provider without preparation (this build's) commits synchronously on the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "overlay/launcher_theme.h"
#include "state/launcher_interface.h"

struct LauncherModel;

struct LauncherModCommitJob {
  std::thread worker;
  std::atomic<bool> done{false};
  std::atomic<bool> cancel{false};
  std::mutex lock;  // progress and status
  float progress = -1.0f;
  char status[1024] = {};
  bool running = false;
  bool start_pending = false;
  bool succeeded = false;
  KeshModCommitFn commit_fn = nullptr;
  KeshModCommitProgressFn commit_progress_fn = nullptr;
  KeshModErrorFn error_fn = nullptr;
  void* user_data = nullptr;
  std::string rom_path;
  char error_text[1024] = {};

  void start();
  // The progress callback handed to commit_with_progress; 0 asks the provider to stop.
  static int report(void* context, float fraction, const char* text);

 private:
  void run();
};

struct LauncherModPreparation {
  LauncherModCommitJob job;
  const KeshLauncherCModProvider* provider = nullptr;
  std::string rom_path;
  uint64_t revision = 0;
  bool observed = false;
  bool for_launch = false;
  bool failed = false;
  char error_text[1024] = {};
  bool close_when_done = false;

  LauncherModPreparation() = default;
  LauncherModPreparation(const LauncherModPreparation&) = delete;
  LauncherModPreparation& operator=(const LauncherModPreparation&) = delete;
  ~LauncherModPreparation();

  void copy_error(const char* text);
  bool read_revision(const KeshLauncherCModProvider* p, uint64_t* out);
  bool observe(const KeshLauncherCModProvider* p, const char* rom, uint64_t rev);
  // 1 ready, 2 commit job set up (start pending), 3 failure or nothing to do.
  int request(const KeshLauncherCModProvider* p, const char* rom, bool for_launch);
};

// Set while a launcher frame loop runs.
extern LauncherModPreparation* s_launch_commit;

// Synchronous commit with the BIOS re-check; true when the game may start.
bool mod_commit_launch(LauncherModel* model);
// The mod branch of PLAY: true when the game starts now or a commit job runs for it.
bool mod_launch_commit(LauncherModel* model);
// Drawn instead of the launcher window while a job runs.
void draw_launch_commit_progress(const LauncherTheme& th);

// ---- The frame loop's steps
// True while a job is set up, running or not yet handled.
bool mod_commit_job_running();
// Top of a frame: a finished job is joined and its outcome handled. Sets *quit when the launcher is to
// close now.
void mod_commit_handle_finished(LauncherModel* model, bool* quit);
// A quit or close event during a job: remembered, the launcher closes when the job ends.
void mod_commit_close_requested();
// Before drawing the progress dialog: a cancellable job is cancelled when the window is to close.
void mod_commit_cancel_if_closing(bool quit_requested);
// After the frame is rendered: background preparation when the launcher idles, then the pending start.
// `ui_busy`: an ImGui item is active or a popup is open.
void mod_commit_after_frame(LauncherModel* model, bool quit_requested, bool ui_busy);
