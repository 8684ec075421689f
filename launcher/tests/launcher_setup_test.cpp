/*
 * Drives the launcher model through its setup jobs, build-tools step, finish gates and mod import,
 * with stub callbacks that return at once so that the model's own checks decide the outcome. Each
 * test fills a game info, hands it to launcher_model_init, calls a starter or a gate, and reads
 * the result from fields such as job_busy, job_error and job_status. A started job has to be
 * polled to its end before the next one is started, which settle does.
 */
#include "launcher/launcher_setup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "launcher/launcher_jobs.h"
#include "launcher/tests/launcher_test_support.h"
#include "testing/test_time.h"

namespace {

// Every job callback fails at once: these tests look at the starters, not the jobs.
int no_job(const char*, char*, size_t, char* msg, size_t size, KeshSetupProgressFn, void*) {
  // The tests look for this text in job_error after a job has ended, which shows that the
  // callback's message reached the model.
  std::snprintf(msg, size, "%s", "stopped");
  return 0;
}
int no_toolchain(int, const char*, char* msg, size_t size, KeshSetupProgressFn, void*) {
  std::snprintf(msg, size, "%s", "stopped");
  return 0;
}
// Shared by the whole process, so BuildToolsStep sets it itself before an init that should find
// the tools missing or ready.
int s_ready = 0;
int toolchain_ready() { return s_ready; }
int toolchain_update(char* a, size_t as, char* b, size_t bs) {
  std::snprintf(a, as, "1.0");
  std::snprintf(b, bs, "2.0");
  return 1;
}

// The game info holds its callbacks under one generic function type, so the compiler no longer
// checks their parameters. A stub needs exactly the signature the launcher casts back to, since a
// call through another function type is undefined behaviour.
template <typename F>
KeshLauncherCFn fn(F f) {
  return reinterpret_cast<KeshLauncherCFn>(f);
}

// The predicate does the polling itself and then reads job_busy again, so the poll that ends a job
// also ends the wait. With no job running it is satisfied on its first pass. It serves toolchain
// and mod import jobs as well as disc preparation.
void settle(LauncherModel* m) {
  EXPECT_TRUE(tv_wait_until([m] {
    if (m->job_busy) launcher_model_poll_prepare_disc(m);
    return !m->job_busy;
  }, 60, 1)) << "the disc preparation job never ended";
}

}  // namespace

TEST(LauncherSetup, StartersAndTheirRefusals) {
  LauncherScratch t;
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.codegen_host = 1;
  // With all four callbacks present, the refusals below come from the missing disc and not from a
  // missing callback.
  g.rebuild_game = g.pgo_optimize = g.fmv_timing = g.prepare_generate = fn(&no_job);
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  launcher_model_start_rebuild(m.get());
  EXPECT_STREQ(m->job_error, "Select a ROM before rebuilding.");
  EXPECT_EQ(m->job_busy, 0);
  // Asking only opens the confirmation; the disc is checked on accept, which closes the dialog
  // even though it then refuses.
  launcher_model_request_fmv_timing_optimize(m.get());
  EXPECT_EQ(m->fmv_timing_confirm_open, 1);
  launcher_model_fmv_timing_confirm_accept(m.get());
  EXPECT_EQ(m->fmv_timing_confirm_open, 0);
  EXPECT_STREQ(m->job_error, "Select a disc image before applying FMV timing.");
  launcher_model_request_pgo_optimize(m.get());
  launcher_model_pgo_confirm_accept(m.get());
  EXPECT_STREQ(m->job_error, "Select a disc image before optimizing FMV.");

  const std::string disc = launcher_test_write(t.path("g.cue"), "cue");
  launcher_model_start_prepare_disc(m.get(), disc.c_str());  // loads the disc first
  EXPECT_STREQ(m->rom_path, disc.c_str());
  EXPECT_EQ(m->job_busy, 1);
  EXPECT_STREQ(m->job_status, "Preparing disc image\xE2\x80\xA6");
  // This test sets no config_path, so the choice lands in the program's folder, as the path and a
  // newline.
  EXPECT_EQ(launcher_test_read(t.program() / "disc.cfg"), disc + "\n");
  launcher_model_start_rebuild(m.get());  // refused while a job runs
  launcher_model_request_pgo_optimize(m.get());
  EXPECT_EQ(m->pgo_confirm_open, 0);
  // The running job must end here, or the accept below would be refused like the two calls above.
  settle(m.get());
  EXPECT_STREQ(m->job_error, "stopped");
  // Accept does not depend on the dialog being open: pgo_confirm_open is still 0 here, and the job
  // starts because a disc is loaded and nothing else runs.
  launcher_model_pgo_confirm_accept(m.get());
  EXPECT_EQ(m->job_busy, 1);
  EXPECT_STREQ(m->job_title, "Optimize FMV Playback");
  EXPECT_STREQ(m->job_status, "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6");
  settle(m.get());
  EXPECT_STREQ(m->job_error, "stopped");
}

TEST(LauncherSetup, BuildToolsStep) {
  LauncherScratch t;
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.codegen_host = 1;
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &g, nullptr);  // no build-tools step: ready at once
  launcher_model_start_ensure_toolchain(m.get());
  EXPECT_EQ(m->toolchain_ready, 1);
  EXPECT_EQ(m->setup_wizard_step, 1);

  // Each change to g in this test is followed by a new init before the model is used again.
  g.toolchain_step = 1;
  g.toolchain_is_ready = fn(&toolchain_ready);
  s_ready = 0;
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  // Set after init, so that init cannot overwrite it. With no download, no zip and no ready tools,
  // the step has nothing to go on.
  m->toolchain_download_allowed = 0;
  EXPECT_EQ(launcher_model_can_advance_toolchain(m.get()), 0);
  launcher_model_start_ensure_toolchain(m.get());
  EXPECT_STREQ(m->job_error, "Toolchain install is not available in this build.");
  // Once an installer exists, the refusal changes from "not available" to asking for a source,
  // either a zip or the download.
  g.ensure_toolchain = fn(&no_toolchain);
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  m->toolchain_download_allowed = 0;
  launcher_model_start_ensure_toolchain(m.get());
  EXPECT_STREQ(m->job_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
  // A path in the field is enough for the gate; the test never creates this file, and the stub
  // ignores its arguments.
  std::strcpy(m->toolchain_zip_path, "/dl/tools.zip");
  EXPECT_EQ(launcher_model_can_advance_toolchain(m.get()), 1);
  launcher_model_start_ensure_toolchain(m.get());
  EXPECT_STREQ(m->job_title, "Installing build tools\xE2\x80\xA6");
  EXPECT_STREQ(m->job_status, "Installing toolchain from zip\xE2\x80\xA6");
  settle(m.get());
  // Ready tools with an update on offer: the update downloads unless skipped.
  s_ready = 1;
  g.toolchain_update_available = fn(&toolchain_update);
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  EXPECT_EQ(m->toolchain_update_available, 1);
  EXPECT_STREQ(m->toolchain_available_version, "2.0");
  launcher_model_start_ensure_toolchain(m.get());
  EXPECT_STREQ(m->job_title, "Updating build tools\xE2\x80\xA6");
  EXPECT_STREQ(m->job_status, "Downloading toolchain update\xE2\x80\xA6");
  settle(m.get());
  // After the skip, the same starter that downloaded the update a moment ago keeps the present
  // tools and starts no job.
  launcher_model_skip_toolchain_update(m.get());
  EXPECT_STREQ(m->job_status, "Keeping current toolchain \xE2\x80\x94 continue with BIOS and disc.");
  launcher_model_start_ensure_toolchain(m.get());
  EXPECT_STREQ(m->job_status, "Using existing portable toolchain.");
  EXPECT_EQ(m->job_busy, 0);
}

TEST(LauncherSetup, FinishGatesAndReveal) {
  LauncherScratch t;
  const std::string disc = launcher_test_write(t.path("g.cue"), "cue");
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.codegen_host = 1;
  g.uses_bios = 1;
  g.sources_missing = 1;
  // The first row is the passing baseline and each other row spoils one condition, so a failure
  // points to a single gate. The lambdas capture nothing, which lets them convert to the plain
  // function pointer in tweak.
  const struct {
    const char* name;
    void (*tweak)(LauncherModel*);
    int want;
  } cases[] = {
      {"all set", [](LauncherModel*) {}, 1},
      {"job running", [](LauncherModel* m) { m->job_busy = 1; }, 0},
      {"no disc", [](LauncherModel* m) { m->rom_loaded = 0; }, 0},
      {"no BIOS", [](LauncherModel* m) { m->bios_ready = 0; }, 0},
      {"not generated", [](LauncherModel* m) { m->setup_generated = 0; }, 0},
      {"disc refused", [](LauncherModel* m) { m->disc_verdict = 3; }, 0},
      {"online disc not ok", [](LauncherModel* m) { m->netplay_available = 1, m->disc_netplay_ok = 0; }, 0},
  };
  auto m = launcher_test_model();
  for (const auto& c : cases) {
    // A new init for each row keeps one tweak from leaking into the next. setup_generated is set
    // before the tweak, because the "not generated" row has to clear it again.
    launcher_model_init(m.get(), nullptr, &g, disc.c_str());
    m->setup_generated = 1;
    c.tweak(m.get());
    EXPECT_EQ(launcher_model_can_finish_setup(m.get()), c.want) << c.name;
  }
  launcher_model_init(m.get(), nullptr, &g, disc.c_str());
  m->setup_generated = 1;
  m->setup_wizard_open = 1;
  // A leftover error must not survive a successful finish.
  std::strcpy(m->job_error, "old");
  launcher_model_finish_setup(m.get());
  EXPECT_EQ(m->setup_wizard_open, 0);
  EXPECT_STREQ(m->job_error, "");

  // An empty error reveals nothing. A new text answers 1 on two calls and 0 on the third, so it is
  // not revealed for ever.
  EXPECT_EQ(launcher_model_setup_error_reveal(m.get()), 0);
  std::strcpy(m->job_error, "Rebuild failed.");
  EXPECT_EQ(launcher_model_setup_error_reveal(m.get()), 1);
  EXPECT_EQ(launcher_model_setup_error_reveal(m.get()), 1);
  EXPECT_EQ(launcher_model_setup_error_reveal(m.get()), 0);
}

TEST(LauncherSetup, ImportPathLimits) {
  LauncherScratch t;
  static KeshLauncherCModProvider provider{};
  // Slots are untyped pointers, so this parameter list must match what the launcher calls through
  // slot 35. The plus sign turns the lambda into a function pointer, and the returned 1 leads to
  // the "Content imported" message below.
  provider.slots[35] = reinterpret_cast<void*>(+[](void*, const char*, const char*, const char*, const char*,
                                                  const char*, KeshSetupProgressFn, void*, char*, size_t) { return 1; });
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.mod_provider = &provider;
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  launcher_model_import_mod_resource(m.get(), "p", "f", "r", "/a");
  EXPECT_STREQ(m->mod_message, "Select your game image before importing content.");
  const std::string disc = launcher_test_write(t.path("g.cue"), "cue");
  launcher_model_init(m.get(), nullptr, &g, disc.c_str());
  // The longest accepted path has 1 + 1022 = 1023 characters, which fills 1,024 bytes with its
  // terminator. One more character is refused, not cut.
  const std::string at_limit = "/" + std::string(1022, 'f'), over = "/" + std::string(1023, 'f');
  launcher_model_import_mod_resource(m.get(), "p", "f", "r", over.c_str());
  EXPECT_STREQ(m->mod_message, "The selected resource path is too long or invalid.");
  EXPECT_EQ(m->job_busy, 0);
  launcher_model_import_mod_resource(m.get(), "p", "f", std::string(96, 'r').c_str(), "/a");
  EXPECT_EQ(m->job_busy, 0);
  // The import only queues the request but already sets job_busy;
  // launcher_model_start_pending_mod_import is the second step, and settle waits after it.
  launcher_model_import_mod_resource(m.get(), "p", "f", "r", at_limit.c_str());
  EXPECT_EQ(m->job_busy, 1);
  launcher_model_start_pending_mod_import(m.get());
  settle(m.get());
  EXPECT_STREQ(m->mod_message, "Content imported. Changes apply on PLAY.");
}

TEST(LauncherSetup, MediaAndModGates) {
  LauncherScratch t;
  const std::string disc = launcher_test_write(t.path("g.cue"), "cue");
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.codegen_host = 1;
  g.prepare_disc = fn(+[](const char*, char*, size_t, char*, size_t) { return 0; });
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  EXPECT_EQ(launcher_model_setup_media_confirm_only(m.get()), 1);
  EXPECT_EQ(launcher_model_can_open_mods(m.get()), 0);
  EXPECT_EQ(launcher_model_netplay_disc_ok(m.get()), 0);
  launcher_model_init(m.get(), nullptr, &g, disc.c_str());
  EXPECT_EQ(launcher_model_can_open_mods(m.get()), 1);
  // A pending regional restart closes the mods screen even though the disc is still loaded.
  m->regional_restart = 1;
  EXPECT_EQ(launcher_model_can_open_mods(m.get()), 0);
}
