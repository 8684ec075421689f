// The setup-job thread and the launch hand-off, against recording host callbacks. These run under
// ThreadSanitizer too (the tsan preset).
#include "launcher/launcher_jobs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/launcher_bios.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_rom.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/tests/launcher_test_support.h"
#include "testing/test_time.h"

namespace {

// What the fake callbacks answer; written before a job starts, read by its worker.
struct Fake {
  int ok = 1;
  std::string message;
  std::string output = "/out/product";
  bool overrun = false;  // fill the whole message buffer without a terminator
  int progress_calls = 0;
};
Fake s_fake;

// A callback that waits until the test lets it go.
std::mutex s_gate_lock;
std::condition_variable s_gate;
bool s_gate_open = true;
int s_gate_tickets = 0;   // callbacks let through a closed gate, one each
bool s_entered = false;
void* s_job = nullptr;  // the job of the callback that entered last, for its progress reports

void fake_answer(char* out, size_t out_size, char* msg, size_t msg_size, KeshSetupProgressFn progress, void* job) {
  for (int i = 0; progress && i < s_fake.progress_calls; ++i)
    progress(job, i % 2 ? "" : ("step " + std::to_string(i)).c_str(), i == s_fake.progress_calls - 1 ? -1.0f : i / 1000.0f);
  {
    std::unique_lock<std::mutex> lock(s_gate_lock);
    s_entered = true;
    s_job = job;
    s_gate.notify_all();
    s_gate.wait(lock, [] { return s_gate_open || s_gate_tickets > 0; });
    if (!s_gate_open) --s_gate_tickets;
  }
  if (out) std::snprintf(out, out_size, "%s", s_fake.output.c_str());
  if (s_fake.overrun) std::memset(msg, 'm', msg_size);
  else std::snprintf(msg, msg_size, "%s", s_fake.message.c_str());
}

int fake_job(const char*, char* out, size_t out_size, char* msg, size_t msg_size, KeshSetupProgressFn progress,
             void* job) {
  fake_answer(out, out_size, msg, msg_size, progress, job);
  return s_fake.ok;
}
int fake_plain(const char*, char* out, size_t out_size, char* msg, size_t msg_size) {
  fake_answer(out, out_size, msg, msg_size, nullptr, nullptr);
  return s_fake.ok;
}
int fake_toolchain(int, const char*, char* msg, size_t msg_size, KeshSetupProgressFn progress, void* job) {
  fake_answer(nullptr, 0, msg, msg_size, progress, job);
  return s_fake.ok;
}
int fake_bios_prepare(const char*, char* msg, size_t msg_size, KeshSetupProgressFn progress, void* job) {
  fake_answer(nullptr, 0, msg, msg_size, progress, job);
  return s_fake.ok;
}
int fake_import(void*, const char*, const char*, const char*, const char*, const char*, KeshSetupProgressFn progress,
                void* job, char* msg, size_t msg_size) {
  fake_answer(nullptr, 0, msg, msg_size, progress, job);
  return s_fake.ok;
}

template <typename F>
KeshLauncherCFn fn(F f) {
  return reinterpret_cast<KeshLauncherCFn>(f);
}

KeshLauncherCGameInfo setup_info() {
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.codegen_host = 1;
  g.prepare_generate = fn(&fake_job);
  g.rebuild_game = fn(&fake_job);
  g.pgo_optimize = fn(&fake_job);
  g.fmv_timing = fn(&fake_job);
  g.ensure_toolchain = fn(&fake_toolchain);
  g.bios_prepare = fn(&fake_bios_prepare);
  return g;
}

// Polls as the frame loop does until the job is collected (a clock limit only a fault reaches).
void wait_job(LauncherModel* m) {
  tv_wait_until(
      [m] {
        launcher_model_poll_prepare_disc(m);
        return m->job_busy == 0;
      },
      240, 1);
  ASSERT_EQ(m->job_busy, 0);
}

void hold_gate() {
  std::lock_guard<std::mutex> lock(s_gate_lock);
  s_gate_open = false;
  s_entered = false;
}
void wait_entered() {
  std::unique_lock<std::mutex> lock(s_gate_lock);
  s_gate.wait(lock, [] { return s_entered; });
}
void open_gate() {
  std::lock_guard<std::mutex> lock(s_gate_lock);
  s_gate_open = true;
  s_gate_tickets = 0;
  s_gate.notify_all();
}
// Lets the waiting callback go and holds the next one.
void pass_one() {
  std::lock_guard<std::mutex> lock(s_gate_lock);
  ++s_gate_tickets;
  s_entered = false;
  s_gate.notify_all();
}

int refuse_threads(void* (*)(void*), void*) { return EAGAIN; }

class SetupJob : public ::testing::Test {
 protected:
  void SetUp() override {
    s_fake = Fake{};
    open_gate();
  }
  void TearDown() override { launcher_jobs_set_thread_starter(nullptr); }
  KeshLauncherCGameInfo info = setup_info();
  std::unique_ptr<LauncherModel> m = launcher_test_model();
  LauncherScratch scratch;
};

}  // namespace

TEST_F(SetupJob, EachKindAppliesItsResult) {
  const struct {
    const char* name;
    int kind;
    int ok;
    const char* message;
    const char* want_status;
    const char* want_error;
  } cases[] = {
      {"rebuild ok", kSetupJobRebuild, 1, "", "Build complete.", ""},
      {"rebuild failed", kSetupJobRebuild, 0, "cmake said no", "", "cmake said no"},
      {"rebuild failed quietly", kSetupJobRebuild, 0, "", "", "Rebuild failed."},
      {"pgo failed", kSetupJobPgoOptimize, 0, "", "", "FMV optimize failed."},
      {"pgo ok", kSetupJobPgoOptimize, 1, "", "FMV optimize complete.", ""},
      {"fmv timing failed", kSetupJobFmvTiming, 0, "", "", "FMV timing apply failed."},
      {"toolchain ok", kSetupJobToolchain, 1, "", "Build tools ready \xE2\x80\x94 continue with BIOS and disc.", ""},
      {"toolchain failed", kSetupJobToolchain, 0, "", "", "Toolchain install failed."},
      {"bios ok", kSetupJobBiosPrepare, 1, "", "BIOS ready.", ""},
      {"bios failed", kSetupJobBiosPrepare, 0, "", "", "BIOS prepare failed."},
      {"disc failed", kSetupJobPrepareDisc, 0, "", "", "Disc prepare failed."},
  };
  for (const auto& c : cases) {
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    s_fake.ok = c.ok;
    s_fake.message = c.message;
    ASSERT_TRUE(lm_job_start(m.get(), c.kind, "/in/disc.cue", "Title", "Working")) << c.name;
    EXPECT_EQ(m->job_busy, 1);
    EXPECT_STREQ(m->job_status, "Working");
    wait_job(m.get());
    EXPECT_STREQ(m->job_status, c.want_status) << c.name;
    EXPECT_STREQ(m->job_error, c.want_error) << c.name;
    EXPECT_FLOAT_EQ(m->job_progress, -1.0f);
    if (c.ok && c.kind == kSetupJobRebuild) {
      EXPECT_STREQ(m->last_job_output, "/out/product");
      EXPECT_EQ(m->setup_generated, 1);
    }
    if (c.ok && c.kind == kSetupJobToolchain) {
      EXPECT_EQ(m->toolchain_ready, 1);
    }
  }
  // A missing callback fails with the kind's text.
  const struct {
    int kind;
    const char* text;
  } missing[] = {{kSetupJobPrepareDisc, "No prepare callback."}, {kSetupJobRebuild, "No rebuild callback."},
                 {kSetupJobToolchain, "No toolchain ensure callback."}, {kSetupJobPgoOptimize, "No PGO optimize callback."},
                 {kSetupJobFmvTiming, "No FMV timing optimize callback."},
                 {kSetupJobBiosPrepare, "No BIOS prepare callback."}};
  const KeshLauncherCGameInfo bare = launcher_test_ps1_info();
  for (const auto& c : missing) {
    launcher_model_init(m.get(), nullptr, &bare, nullptr);
    ASSERT_TRUE(lm_job_start(m.get(), c.kind, "/in", nullptr, ""));
    wait_job(m.get());
    EXPECT_STREQ(m->job_error, c.text);
  }
  // The plain prepare form serves a game without the progress form.
  info.prepare_generate = nullptr;
  info.prepare_disc = fn(&fake_plain);
  info.rebuild_after_generate = 0;
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  s_fake = Fake{};
  s_fake.output = launcher_test_write(scratch.path("prepared.cue"), "cue");
  launcher_model_start_prepare_disc(m.get(), "/in/raw.bin");
  wait_job(m.get());
  EXPECT_STREQ(m->job_status, "Disc ready.");
  EXPECT_STREQ(m->rom_path, s_fake.output.c_str());
  EXPECT_EQ(m->setup_generated, 1);
}

TEST_F(SetupJob, RunningJobPulsesAndTakesProgress) {
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  launcher_model_poll_prepare_disc(m.get());  // no job: nothing moves
  EXPECT_FLOAT_EQ(m->job_pulse, 0.0f);
  prep_progress_cb(nullptr, "ignored", 0.5f);
  hold_gate();
  s_fake.progress_calls = 500;  // a flood; the last report has no measure
  ASSERT_TRUE(lm_job_start(m.get(), kSetupJobRebuild, "/in", nullptr, "Building"));
  wait_entered();
  launcher_model_poll_prepare_disc(m.get());
  EXPECT_STREQ(m->job_status, "step 498");    // the last text, not the empty ones
  EXPECT_FLOAT_EQ(m->job_progress, -1.0f);    // a fraction below 0 is never shown
  float pulse = m->job_pulse;
  bool wrapped = false;
  for (int i = 0; i < 60; ++i) {
    launcher_model_poll_prepare_disc(m.get());
    if (m->job_pulse < pulse) {
      wrapped = true;
    } else {
      EXPECT_NEAR(m->job_pulse, pulse + 0.02f, 1e-4);
    }
    pulse = m->job_pulse;
  }
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(m->job_busy, 1);
  EXPECT_EQ(launcher_model_can_launch(m.get()), 0);
  // Choices that would change what the job works on wait for it.
  const std::string disc = launcher_test_write(scratch.path("d.cue"), "x");
  launcher_model_set_rom(m.get(), disc.c_str());
  EXPECT_STREQ(m->rom_path, "");
  EXPECT_STREQ(m->job_error, kLauncherWaitForJob);
  launcher_model_request_bios_path(m.get(), disc.c_str());
  EXPECT_STREQ(m->settings.BiosPath, "");
  open_gate();
  wait_job(m.get());
  EXPECT_STREQ(m->job_status, "Build complete.");
  EXPECT_STREQ(m->job_error, "");
}

TEST_F(SetupJob, GenerateChainsTheBuildAndTheRelaunch) {
  info.rebuild_after_generate = 1;
  info.relaunch_after_rebuild = 1;
  info.rebuild_busy_text = "Building the product";
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  s_fake.output = launcher_test_write(scratch.path("gen.cue"), "cue");
  hold_gate();
  launcher_model_start_prepare_disc(m.get(), s_fake.output.c_str());
  wait_entered();
  launcher_model_launch_request(m.get());
  open_gate();
  // The poll that collects the generate starts the build at once.
  tv_wait_until(
      [&] {
        launcher_model_poll_prepare_disc(m.get());
        return std::strcmp(m->job_status, "Building the product") == 0;
      },
      240, 1);
  EXPECT_STREQ(m->job_status, "Building the product");
  EXPECT_EQ(m->job_busy, 1);
  wait_job(m.get());
  EXPECT_EQ(m->exit_request, 3);
  EXPECT_STREQ(m->job_status, "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6");
  // A launch asked for earlier never becomes due once the window is ending.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(launcher_model_launch_due(m.get()), 0);
}

// Generate then build is one job of two steps: each step's report fills its half of the whole, and a
// report without a measure leaves the bar at the whole.
TEST_F(SetupJob, GenerateThenBuildIsOneJobOfTwoHalves) {
  info.rebuild_after_generate = 1;
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  s_fake.output = launcher_test_write(scratch.path("gen.cue"), "cue");
  hold_gate();
  launcher_model_start_prepare_disc(m.get(), s_fake.output.c_str());
  wait_entered();
  auto bar = [&] { return setup_progress_value(m->job_step_progress, m->job_progress, m->job_pulse); };
  auto report = [&](float fraction) {
    prep_progress_cb(s_job, "", fraction);
    launcher_model_poll_prepare_disc(m.get());
  };
  struct Step {
    float reported, step, whole;
  };
  const Step generate[] = {{0.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.25f}, {-1.0f, -1.0f, 0.25f}, {1.0f, 1.0f, 0.5f}};
  const Step build[] = {{0.5f, 0.5f, 0.75f}, {-1.0f, -1.0f, 0.75f}, {1.0f, 1.0f, 1.0f}};
  for (const Step& c : generate) {
    report(c.reported);
    EXPECT_FLOAT_EQ(m->job_step_progress, c.step) << "generate " << c.reported;
    EXPECT_FLOAT_EQ(m->job_progress, c.whole) << "generate " << c.reported;
  }
  EXPECT_FLOAT_EQ(bar(), 1.0f);
  pass_one();
  // The poll that collects the generate starts the build.
  tv_wait_until(
      [&] {
        launcher_model_poll_prepare_disc(m.get());
        return m->job_chain_pos == 2;
      },
      240, 1);
  ASSERT_EQ(m->job_chain_pos, 2);
  wait_entered();
  EXPECT_FLOAT_EQ(m->job_progress, 0.5f);
  EXPECT_FLOAT_EQ(bar(), 0.5f);  // the build has said nothing yet: half the job is done
  for (const Step& c : build) {
    report(c.reported);
    EXPECT_FLOAT_EQ(m->job_step_progress, c.step) << "build " << c.reported;
    EXPECT_FLOAT_EQ(m->job_progress, c.whole) << "build " << c.reported;
  }
  report(-1.0f);
  EXPECT_FLOAT_EQ(bar(), 1.0f);
  open_gate();
  wait_job(m.get());
  EXPECT_STREQ(m->job_status, "Build complete.");
}

TEST_F(SetupJob, LaunchHandOff) {
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  EXPECT_EQ(launcher_model_launch_announced(m.get()), 0);
  launcher_model_launch_request(m.get());
  EXPECT_EQ(launcher_model_launch_announced(m.get()), 1);
  EXPECT_EQ(launcher_model_launch_due(m.get()), 0);  // one frame shows the request first
  EXPECT_EQ(launcher_model_launch_due(m.get()), 1);
  EXPECT_EQ(launcher_model_launch_due(m.get()), 0);
  launcher_model_launch_finish(m.get(), 0);
  EXPECT_EQ(m->launch_state, 0);
  launcher_model_launch_request(m.get());
  launcher_model_launch_due(m.get());
  launcher_model_launch_due(m.get());
  launcher_model_launch_finish(m.get(), 1);
  EXPECT_EQ(m->launch_state, 3);
}

TEST_F(SetupJob, CanLaunchGates) {
  const std::string disc = launcher_test_write(scratch.path("g.cue"), "cue");
  const struct {
    const char* name;
    void (*tweak)(LauncherModel*);
    int want;
  } cases[] = {
      {"ready", [](LauncherModel*) {}, 1},
      {"no disc", [](LauncherModel* m) { m->rom_loaded = 0; }, 0},
      {"vanished disc", [](LauncherModel* m) { std::strcpy(m->rom_size_text, "--"); }, 0},
      {"unchecked disc", [](LauncherModel* m) { m->disc_verdict = 0; }, 0},
      {"refused disc", [](LauncherModel* m) { m->disc_verdict = 3; }, 0},
      {"warned disc", [](LauncherModel* m) { m->disc_verdict = 2; }, 1},
      {"BIOS not ready", [](LauncherModel* m) { m->bios_ready = 0; }, 0},
      {"patch without file", [](LauncherModel* m) { m->game.offers_rom_patch = 1, m->settings.RomPatchEnabled = 1; }, 0},
      {"job running", [](LauncherModel* m) { m->job_busy = 1; }, 0},
  };
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.uses_bios = 1;
  for (const auto& c : cases) {
    launcher_model_init(m.get(), nullptr, &g, disc.c_str());
    c.tweak(m.get());
    EXPECT_EQ(launcher_model_can_launch(m.get()), c.want) << c.name;
  }
  KeshLauncherCGameInfo cart{};
  cart.platform_name = "SUPER NINTENDO";
  cart.has_expected_crc32 = 1;
  launcher_model_init(m.get(), nullptr, &cart, disc.c_str());
  EXPECT_EQ(m->rom_verdict, 4);
  EXPECT_EQ(launcher_model_can_launch(m.get()), 0);
  EXPECT_EQ(launcher_model_can_launch(nullptr), 0);
}

// A job of a discarded model never completes into a later one, even at the same address.
TEST_F(SetupJob, DiscardedModelsJobStaysItsOwn) {
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  hold_gate();
  ASSERT_TRUE(lm_job_start(m.get(), kSetupJobRebuild, "/in", nullptr, "Building"));
  wait_entered();
  launcher_model_init(m.get(), nullptr, &info, nullptr);  // the window went; a new model in its place
  EXPECT_EQ(m->job_busy, 0);
  EXPECT_FALSE(lm_job_start(m.get(), kSetupJobRebuild, "/in", nullptr, "Building"));
  EXPECT_STREQ(m->job_error, kLauncherWaitForJob);
  open_gate();
  // The new model polls while the old worker finishes; once the worker is gone the record is free
  // again, and by then nothing of the old job has been collected.
  ASSERT_TRUE(tv_wait_until(
      [&] {
        launcher_model_poll_prepare_disc(m.get());
        return lm_job_start(m.get(), kSetupJobRebuild, "/in", nullptr, "Building");
      },
      240, 1));
  EXPECT_STREQ(m->last_job_output, "");
  EXPECT_EQ(m->setup_generated, 0);
  wait_job(m.get());
  EXPECT_STREQ(m->last_job_output, "/out/product");
}

TEST_F(SetupJob, BadStartsAndOverrunMessages) {
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  launcher_jobs_set_thread_starter(refuse_threads);
  EXPECT_FALSE(lm_job_start(m.get(), kSetupJobRebuild, "/in", nullptr, "Building"));
  EXPECT_EQ(m->job_busy, 0);
  EXPECT_STREQ(m->job_status, "");
  EXPECT_STREQ(m->job_error, "Failed to start prepare thread.");
  launcher_jobs_set_thread_starter(nullptr);
  s_fake.ok = 0;
  s_fake.overrun = true;
  ASSERT_TRUE(lm_job_start(m.get(), kSetupJobRebuild, "/in", nullptr, "Building"));
  wait_job(m.get());
  EXPECT_EQ(std::string(m->job_error), std::string(639, 'm'));
}

// A mod import is set up on one frame and gets its thread on the next.
TEST_F(SetupJob, ModImportStartsOnTheNextPass) {
  static KeshLauncherCModProvider provider{};
  provider.slots[35] = reinterpret_cast<void*>(&fake_import);
  info.mod_provider = &provider;
  const std::string disc = launcher_test_write(scratch.path("g.cue"), "cue");
  launcher_model_init(m.get(), nullptr, &info, disc.c_str());
  launcher_model_import_mod_resource(m.get(), "pkg", "feat", "res", "/files/a.bin");
  EXPECT_EQ(m->job_busy, 1);
  EXPECT_EQ(lm_job_import_pending(m.get()), 1);
  launcher_model_poll_prepare_disc(m.get());
  EXPECT_EQ(m->job_busy, 1);  // no thread yet
  launcher_model_start_pending_mod_import(m.get());
  wait_job(m.get());
  EXPECT_STREQ(m->mod_message, "Content imported. Changes apply on PLAY.");
  s_fake.ok = 0;
  launcher_model_import_mod_resource(m.get(), "pkg", "feat", "res", "/files/a.bin");
  launcher_jobs_set_thread_starter(refuse_threads);
  launcher_model_start_pending_mod_import(m.get());
  EXPECT_EQ(m->job_busy, 0);
  EXPECT_STREQ(m->mod_message, "Failed to start prepare thread.");
}
