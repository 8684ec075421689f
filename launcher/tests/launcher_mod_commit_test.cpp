// The commit before PLAY over a scripted provider: the launch decision's branches, the worker and
// its outcomes, progress reports and background preparation. The tsan preset runs these.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <thread>

#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_model.h"
#include "launcher/tests/launcher_fake_mods.h"
#include "launcher/tests/launcher_test_support.h"
#include "testing/test_time.h"

namespace {

// One launcher run's preparation record, as the frame loop holds it.
struct LaunchRun {
  LauncherModPreparation prep;
  // The commit functions find the run through this global, not through a parameter, so each test
  // builds a LaunchRun before it presses PLAY. The destructor puts null back; otherwise the next
  // test would inherit a pointer to a dead record.
  LaunchRun() { s_launch_commit = &prep; }
  ~LaunchRun() { s_launch_commit = nullptr; }
  // The loop's steps until the running job is handled.
  bool finish(LauncherModel* m) {
    // A launch leaves its job with start_pending set, and this frame step lets the worker begin;
    // without it the wait below would run out. Some tests have already made the call, so it also
    // has to be harmless while a job is under way.
    mod_commit_after_frame(m, false, false);
    // The worker thread sets done, hence the atomic load. A timeout is recorded with EXPECT
    // because ASSERT needs a void function, so the handling step below runs even then.
    EXPECT_TRUE(tv_wait_until([this] { return prep.job.done.load(); }, 60, 1)) << "the commit job never ended";
    bool quit = false;
    mod_commit_handle_finished(m, &quit);
    // True means the launcher itself should close. A successful launch is reported through
    // m->exit_request instead, so finish() returns false for it.
    return quit;
  }
};

// Builds a model with a loaded, accepted disc, ready for PLAY. The provider table is handed over
// by address, so the fake has to be declared before the model and outlive it.
std::unique_ptr<LauncherModel> commit_model(FakeMods& fake) {
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.mod_provider = &fake.table;
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  m->rom_loaded = 1;
  std::snprintf(m->rom_path, sizeof m->rom_path, "%s", "/games/demo.cue");
  m->disc_verdict = 1;
  // Stale text put there on purpose: a test can then tell a message that was cleared or replaced
  // from one that was never touched.
  std::snprintf(m->mod_message, sizeof m->mod_message, "%s", "old message");
  return m;
}

// Each block has its own fake, model and run, so no state leaks between branches. The return value
// says whether the launch goes ahead; on these paths it is decided before the call returns, and
// exit_request agrees with it.
TEST(ModCommit, LaunchBranchesWithoutAWorker) {
  {
    FakeMods fake;
    fake.table.slots[12] = nullptr;  // no commit: play at once
    auto m = commit_model(fake);
    LaunchRun run;
    EXPECT_TRUE(mod_launch_commit(m.get()));
    EXPECT_EQ(m->exit_request, 1);
    EXPECT_STREQ(m->mod_message, "");
  }
  {
    FakeMods fake;  // prepare_supported 0: synchronous on this thread
    auto m = commit_model(fake);
    LaunchRun run;
    EXPECT_TRUE(mod_launch_commit(m.get()));
    EXPECT_EQ(fake.calls.back(), "commit /games/demo.cue");
    EXPECT_EQ(m->exit_request, 1);
    // No job may be left behind by a synchronous commit, or the frame loop would go on to handle a
    // result that was already dealt with.
    EXPECT_FALSE(run.prep.job.running);
  }
  {
    FakeMods fake;
    // A refusal keeps the launcher open: exit_request stays 0, the view changes to 4 and the
    // provider's error text replaces the old message.
    fake.commit_ok = false;
    fake.error = "plan refused: missing donor";
    auto m = commit_model(fake);
    LaunchRun run;
    EXPECT_FALSE(mod_launch_commit(m.get()));
    EXPECT_EQ(m->exit_request, 0);
    EXPECT_EQ(m->view, 4);
    EXPECT_STREQ(m->mod_message, "plan refused: missing donor");
    EXPECT_FALSE(run.prep.job.running);
  }
  {
    FakeMods fake;  // outside a frame loop: the synchronous commit with its own message
    fake.commit_ok = false;
    auto m = commit_model(fake);
    // No LaunchRun exists here, so s_launch_commit is null and there is no record that could carry
    // a job.
    EXPECT_FALSE(mod_launch_commit(m.get()));
    EXPECT_STREQ(m->mod_message, "refused");
  }
  {
    FakeMods fake;
    fake.enable_prepare();
    fake.prepare_answer = 1;  // already prepared
    auto m = commit_model(fake);
    LaunchRun run;
    EXPECT_TRUE(mod_launch_commit(m.get()));
    EXPECT_EQ(m->exit_request, 1);
    // An answer of 1 skips the commit altogether: the game starts although the provider received
    // no commit call.
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_FALSE(run.prep.job.running);
  }
  {
    FakeMods fake;
    fake.enable_prepare();
    // 7 stands for a failed preparation query. It is handled like a refused commit, on the calling
    // thread, with the provider's error shown and no exit request.
    fake.prepare_answer = 7;
    fake.error = "cannot read the donor disc";
    auto m = commit_model(fake);
    LaunchRun run;
    EXPECT_FALSE(mod_launch_commit(m.get()));
    EXPECT_STREQ(m->mod_message, "cannot read the donor disc");
    EXPECT_EQ(m->view, 4);
  }
}

// Runs the same launch through the worker with four endings. A null commit keeps the fake's own
// function, whose result follows commit_ok; the other two rows replace slot 12 with a function
// that throws.
TEST(ModCommit, WorkerOutcomes) {
  struct Case {
    const char* name;
    KeshModCommitFn commit;
    bool ok;
    const char* message;
  };
  const Case cases[] = {
      {"success", nullptr, true, ""},
      {"refused", nullptr, false, "refused"},
      {"throws", +[](void*, const char*) -> int { throw std::runtime_error("boom"); }, false, "boom"},
      {"throws other", +[](void*, const char*) -> int { throw 42; }, false, "The mod operation raised an exception."},
  };
  for (const Case& c : cases) {
    FakeMods fake;
    fake.enable_prepare();
    fake.commit_ok = c.ok;
    if (c.commit) fake.table.slots[12] = reinterpret_cast<void*>(c.commit);
    auto m = commit_model(fake);
    // A nonzero state set by hand, so that the reset to 0 after a failure can be seen.
    m->launch_state = 3;
    LaunchRun run;
    EXPECT_TRUE(mod_launch_commit(m.get())) << c.name;  // a job runs for the launch
    // This has to be an ASSERT: without a job, finish() would wait its full time for a done flag
    // that nobody sets.
    ASSERT_TRUE(run.prep.job.running && run.prep.job.start_pending) << c.name;
    EXPECT_FALSE(run.finish(m.get())) << c.name;
    EXPECT_FALSE(run.prep.job.running) << c.name;
    EXPECT_EQ(m->exit_request, c.ok ? 1 : 0) << c.name;
    EXPECT_STREQ(m->mod_message, c.message) << c.name;
    if (!c.ok) {
      EXPECT_EQ(m->launch_state, 0) << c.name << ": the PLAY request is released";
      EXPECT_EQ(m->view, 4) << c.name;
    }
  }
}

// The runtime's own provider supports preparation but cannot be asked whether a selection is ready:
// PLAY always commits on the worker, never on the UI thread.
TEST(ModCommit, PreparationWithoutAReadinessQuestionCommitsOnTheWorker) {
  FakeMods fake;
  fake.enable_prepare();
  // With these two slots empty the launch decision has nobody to ask, so it queues a job instead
  // of answering at once as it does for prepare_answer 1.
  fake.table.slots[31] = fake.table.slots[32] = nullptr;
  auto m = commit_model(fake);
  LaunchRun run;
  EXPECT_TRUE(mod_launch_commit(m.get()));
  EXPECT_TRUE(run.prep.job.running && run.prep.job.start_pending);
  EXPECT_TRUE(fake.calls.empty()) << "nothing committed on the UI thread";
  EXPECT_FALSE(run.finish(m.get()));
  EXPECT_EQ(fake.calls.back(), "commit /games/demo.cue");
  EXPECT_EQ(m->exit_request, 1);
}

// A commit with progress that runs until it is told to stop.
int commit_until_cancelled(void*, const char*, KeshModProgressFn report, void* ctx) {
  while (report(ctx, 0.5f, "Verifying prepared content")) std::this_thread::yield();
  // Reached once report() returns 0, which happens when job.cancel is set. Without a cancel the
  // loop would spin forever, so a test using this function must request one before it waits.
  return 0;
}

TEST(ModCommit, CancelAndCloseDuringAJob) {
  {
    FakeMods fake;
    fake.enable_prepare();
    fake.table.slots[34] = reinterpret_cast<void*>(&commit_until_cancelled);
    auto m = commit_model(fake);
    LaunchRun run;
    mod_launch_commit(m.get());
    // Starts the worker first, so the cancel reaches a commit that is already queued to run and
    // not merely a launch request.
    mod_commit_after_frame(m.get(), false, false);
    run.prep.job.cancel.store(true);  // the dialog's Cancel
    EXPECT_FALSE(run.finish(m.get()));
    // The commit returned 0, the same value as a refusal, yet the cancel flag takes precedence and
    // the message names the cancellation.
    EXPECT_STREQ(m->mod_message, "Preparation canceled.");
    EXPECT_EQ(m->exit_request, 0);
  }
  {
    FakeMods fake;  // closing: cancelled, and the launcher closes even though nothing failed
    fake.enable_prepare();
    fake.table.slots[34] = reinterpret_cast<void*>(&commit_until_cancelled);
    auto m = commit_model(fake);
    LaunchRun run;
    mod_launch_commit(m.get());
    mod_commit_after_frame(m.get(), false, false);
    // Closing takes two steps: the request is noted first, then the second call turns it into a
    // cancel. Neither takes the run as an argument; they reach it through s_launch_commit.
    mod_commit_close_requested();
    mod_commit_cancel_if_closing(false);
    EXPECT_TRUE(run.finish(m.get()));
  }
  {
    FakeMods fake;  // a plain commit cannot be cancelled; closing waits for it
    fake.enable_prepare();
    auto m = commit_model(fake);
    LaunchRun run;
    mod_launch_commit(m.get());
    // The close is requested before finish() makes the frame step, and the commit is still carried
    // out, as the last recorded call shows.
    mod_commit_close_requested();
    mod_commit_cancel_if_closing(true);
    EXPECT_FALSE(run.prep.job.cancel.load());
    EXPECT_TRUE(run.finish(m.get()));
    EXPECT_EQ(fake.calls.back(), "commit /games/demo.cue");
  }
}

TEST(ModCommit, ReportKeepsOnlyFractions) {
  // The job is used without a thread: report() is a static callback that gets the job as its
  // context pointer.
  LauncherModCommitJob job;
  struct Case {
    float fraction;
    const char* text;
    float progress;
    const char* status;
  };
  // Fractions from 0 to 1 are stored as they are; 1.5, -0.2 and NaN all become -1. NaN fails every
  // comparison, so the check must accept what lies inside the range, not reject what lies outside.
  // Null text is stored as an empty status.
  const Case cases[] = {{0.25f, "Reading", 0.25f, "Reading"},
                        {1.5f, "x", -1.0f, "x"},
                        {-0.2f, "y", -1.0f, "y"},
                        {std::nanf(""), "z", -1.0f, "z"},
                        {1.0f, nullptr, 1.0f, ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(LauncherModCommitJob::report(&job, c.fraction, c.text), 1);
    EXPECT_EQ(job.progress, c.progress);
    EXPECT_STREQ(job.status, c.status);
  }
  // From here report() returns 0, which tells the provider to stop. The last table row left the
  // status empty, so "late" would show up if it were written.
  job.cancel.store(true);
  EXPECT_EQ(LauncherModCommitJob::report(&job, 0.5f, "late"), 0);
  EXPECT_STREQ(job.status, "") << "a cancelled job's status is left alone";
}

TEST(ModCommit, BackgroundPreparationWaitsForAChange) {
  FakeMods fake;
  fake.enable_prepare();
  // Another failing answer, this time met by the idle frame step and not by PLAY. The error is
  // shown, and the attempt counts as done for this revision.
  fake.prepare_answer = 9;
  fake.error = "donor disc changed";
  auto m = commit_model(fake);
  LaunchRun run;
  mod_commit_after_frame(m.get(), false, false);
  EXPECT_EQ(fake.prepare_calls, 1);
  EXPECT_STREQ(m->mod_message, "donor disc changed");
  EXPECT_EQ(m->view, 4);
  for (int i = 0; i < 3; ++i) mod_commit_after_frame(m.get(), false, false);
  EXPECT_EQ(fake.prepare_calls, 1) << "not retried every frame";
  mod_commit_after_frame(m.get(), false, true);  // the user is typing: nothing
  // The revision changes while the user types. The typing frame must not mark it as seen, or the
  // next idle frame would skip the attempt that brings the count to 2.
  fake.revision = 2;
  mod_commit_after_frame(m.get(), false, true);
  EXPECT_EQ(fake.prepare_calls, 1);
  mod_commit_after_frame(m.get(), false, false);
  EXPECT_EQ(fake.prepare_calls, 2);

  // A revision that cannot be read waits for another game file.
  fake.revision_throws = true;
  fake.revision = 3;
  mod_commit_after_frame(m.get(), false, false);
  EXPECT_STREQ(m->mod_message, "revision unreadable");
  fake.revision_throws = false;
  mod_commit_after_frame(m.get(), false, false);
  EXPECT_EQ(fake.prepare_calls, 2);
  // The revision is readable again but still 3, and that alone did not bring a retry. A new path
  // does, taking the count from 2 to 3.
  std::snprintf(m->rom_path, sizeof m->rom_path, "%s", "/games/other.cue");
  mod_commit_after_frame(m.get(), false, false);
  EXPECT_EQ(fake.prepare_calls, 3);
}

TEST(ModCommit, PlayDuringABackgroundJobStartsTheGameWhenItSucceeds) {
  FakeMods fake;
  fake.enable_prepare();
  auto m = commit_model(fake);
  LaunchRun run;
  mod_commit_after_frame(m.get(), false, false);  // background: a commit run is needed
  ASSERT_TRUE(run.prep.job.running);
  EXPECT_FALSE(run.prep.for_launch);
  m->launch_state = 3;
  // PLAY adopts the running job instead of starting another, so its success now sets exit_request.
  EXPECT_TRUE(mod_launch_commit(m.get()));  // PLAY while it runs
  EXPECT_FALSE(run.finish(m.get()));
  EXPECT_EQ(m->exit_request, 1);

  FakeMods idle;  // a background job alone never starts the game
  idle.enable_prepare();
  auto m2 = commit_model(idle);
  // The global moves to this second record while the first is still alive. That works because the
  // first job has already been handled.
  LaunchRun run2;
  mod_commit_after_frame(m2.get(), false, false);
  ASSERT_TRUE(run2.prep.job.running);
  EXPECT_FALSE(run2.finish(m2.get()));
  EXPECT_EQ(m2->exit_request, 0);
  EXPECT_STREQ(m2->mod_message, "");
}

}  // namespace
