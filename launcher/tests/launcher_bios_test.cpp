/*
 * Drives the launcher model's BIOS selection and checks the path, the flags and the status text it
 * leaves behind. Two fakes answer for the verifier and the prepare job from file-level variables,
 * so a test sets those before the call that consults them. The pick tests let launcher_model_init
 * run with a plain usable answer and swap in the answer under test afterwards. A pick enters
 * through launcher_model_request_bios_path, may then be accepted or cancelled, and a job it starts
 * is polled until it is no longer busy. The last test uses the host's own verifier in a child
 * process and compares the lines the child prints.
 */
#include "launcher/launcher_bios.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/bios_selection.h"
#include "host/host_main.h"
#include "host/launcher_block.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_setup.h"
#include "launcher/tests/launcher_test_support.h"
#include "runtime/core/psx_bios_registry.h"
#include "testing/child_process.h"
#include "testing/crc_forge.h"
#include "testing/test_time.h"

namespace fs = std::filesystem;

namespace {

// What the fake verifier answers for a non-empty path.
struct Answer {
  // The defaults describe a BIOS that verifies and is ready to use. The order of the members
  // matters because the cases fill them by position: {1, 0, 1, 0, "..."} is ok, not usable, needs
  // regeneration, not supplied by the build.
  int ok = 1, usable = 1, regen = 0, built = 0;
  std::string message;
};
// fake_verify reads this on each call with a path, so a value stays in force until it is replaced,
// also for the check that launcher_model_init makes on the path in the settings.
Answer s_answer;
// Has to be set before a confirmation is accepted, because accepting starts the job that reads it.
// Zero makes the preparation fail.
int s_prepare_ok = 1;

// Clears the result first, so a field that is not set below cannot carry over from an earlier
// call. A null or empty path is answered as usable without looking at s_answer; any other path
// gets the scripted fields, with the ok member as return value.
int fake_verify(const char* path, KeshLauncherCBiosVerify* out) {
  *out = KeshLauncherCBiosVerify{};
  if (!path || !path[0]) {
    out->usable = 1;
    return 1;
  }
  out->usable = s_answer.usable;
  out->needs_regeneration = s_answer.regen;
  out->build_supplied = s_answer.built;
  std::snprintf(out->message, sizeof out->message, "%s", s_answer.message.c_str());
  return s_answer.ok;
}

// On failure it writes its text into the caller's buffer, bounded by size, and the trial test
// expects the same words in job_error. On success the buffer is left alone, which goes with the
// empty job_error expected there.
int fake_prepare(const char*, char* msg, size_t size, KeshSetupProgressFn, void*) {
  if (!s_prepare_ok) std::snprintf(msg, size, "%s", "compiler missing");
  return s_prepare_ok;
}

// The condition polls the job before it reads job_busy, so each try looks at the model's latest
// state. The assertion reports a wait that gave up too early; in a void helper it leaves this
// function only, and the calling test goes on.
void wait_job(LauncherModel* m) {
  tv_wait_until([m] {
    launcher_model_poll_prepare_disc(m);
    return !m->job_busy;
  }, 600, 1);
  ASSERT_EQ(m->job_busy, 0);
}

}  // namespace

// A pick is taken, refused, or asked about (outside the wizard) / taken on trial (inside it).
TEST(LauncherBios, PickDecisions) {
  LauncherScratch t;
  const std::string old_bios = launcher_test_write(t.path("old.bin"), "o");
  const std::string pick = launcher_test_write(t.path("pick.bin"), "p");
  // want_path names one of the two scratch files: "pick" when the pick becomes the setting, "old"
  // when the earlier path must stay. The three ints are the expected bios_trial, bios_confirm_open
  // and bios_rejected, and no row has more than one of them at 1.
  const struct {
    const char* name;
    Answer answer;
    bool wizard;
    const char* want_path;
    int trial, confirm, rejected;
    const char* want_status;
  } cases[] = {
      {"usable", {1, 1, 0, 0, "SCPH (CRC OK)."}, false, "pick", 0, 0, 0, "SCPH (CRC OK)."},
      {"unusable", {1, 0, 0, 0, ""}, false, "old", 0, 0, 1, "That file is not a usable BIOS."},
      {"unusable with reason", {1, 0, 0, 0, "Wrong size."}, false, "old", 0, 0, 1, "Wrong size."},
      {"needs preparing", {1, 0, 1, 0, ""}, false, "old", 0, 1, 0,
       "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use HomeBIOS)."},
      {"needs preparing, usable", {1, 1, 1, 0, "Prepare it."}, false, "old", 0, 1, 0, "Prepare it."},
      {"verifier failed", {0, 1, 0, 0, ""}, false, "old", 0, 1, 0, "BIOS verification failed."},
      {"needs preparing in the wizard", {1, 0, 1, 0, "Prepare it."}, true, "pick", 1, 0, 0, "Prepare it."},
  };
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.uses_bios = 1;
  g.verify_bios = fake_verify;
  auto m = launcher_test_model();
  for (const auto& c : cases) {
    // old.bin has to be accepted as the current BIOS during init. With the row's answer already in
    // place, init would judge the old path by it and the pick would start from another state.
    s_answer = Answer{};
    KeshLauncherCSettings s{};
    std::strcpy(s.BiosPath, old_bios.c_str());
    launcher_model_init(m.get(), &s, &g, nullptr);
    // Written after init, because init with no disc opens the wizard by itself. This flag decides
    // whether a BIOS that needs preparing is asked about or taken on trial.
    m->setup_wizard_open = c.wizard ? 1 : 0;
    s_answer = c.answer;
    launcher_model_request_bios_path(m.get(), pick.c_str());
    const std::string want = std::string(c.want_path) == "pick" ? pick : old_bios;
    EXPECT_STREQ(m->settings.BiosPath, want.c_str()) << c.name;
    EXPECT_EQ(m->bios_trial, c.trial) << c.name;
    EXPECT_EQ(m->bios_confirm_open, c.confirm) << c.name;
    EXPECT_EQ(m->bios_rejected, c.rejected) << c.name;
    EXPECT_STREQ(m->bios_status, c.want_status) << c.name;
    // A trial has already replaced the setting, so the old path must be remembered for the case
    // that the preparation fails.
    if (c.trial) {
      EXPECT_STREQ(m->bios_previous_path, old_bios.c_str());
    }
    // While the question is open the pick waits in the pending path and the setting still names
    // the old file.
    if (c.confirm) {
      EXPECT_STREQ(m->bios_pending_path, pick.c_str());
    }
  }
  // Clearing the field is always taken, also when the verifier fails.
  s_answer = Answer{0, 0, 0, 0, ""};
  launcher_model_request_bios_path(m.get(), "");
  EXPECT_STREQ(m->settings.BiosPath, "");
  EXPECT_STREQ(m->bios_status, "Using HomeBIOS.");
  EXPECT_EQ(m->bios_ready, 1);
  // The same pick again changes nothing.
  m->bios_status[0] = '\0';
  // The status was emptied just before, so text found afterwards would show that the repeated pick
  // had been processed again.
  launcher_model_request_bios_path(m.get(), "");
  EXPECT_STREQ(m->bios_status, "");
}

// A trial ends with the preparation: kept when it succeeds, the earlier path back when it fails.
TEST(LauncherBios, TrialFollowsThePreparation) {
  LauncherScratch t;
  const std::string old_bios = launcher_test_write(t.path("old.bin"), "o");
  const std::string pick = launcher_test_write(t.path("pick.bin"), "p");
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.uses_bios = 1;
  g.codegen_host = 1;
  g.verify_bios = fake_verify;
  // The field has a general function pointer type and the cast hides the real signature from the
  // compiler. A changed parameter list in fake_prepare would therefore still compile, and the call
  // through the launcher's own type would go wrong.
  g.bios_prepare = reinterpret_cast<KeshLauncherCFn>(&fake_prepare);
  auto m = launcher_test_model();
  for (const int ok : {1, 0}) {
    s_answer = Answer{};
    KeshLauncherCSettings s{};
    std::strcpy(s.BiosPath, old_bios.c_str());
    launcher_model_init(m.get(), &s, &g, nullptr);
    m->setup_wizard_open = 0;  // no disc yet opened it; the pick is made from the dashboard
    s_answer = Answer{1, 0, 1, 0, "Prepare it once."};
    launcher_model_request_bios_path(m.get(), pick.c_str());
    ASSERT_EQ(m->bios_confirm_open, 1);
    // Round one lets the job succeed and must end on pick.bin; round two makes it fail with
    // "compiler missing" and must end on old.bin.
    s_prepare_ok = ok;
    launcher_model_bios_confirm_accept(m.get());
    EXPECT_EQ(m->bios_trial, 1);
    EXPECT_EQ(m->job_busy, 1);  // the follow-up started the preparation
    EXPECT_STREQ(m->job_status, "Compiling your BIOS for this build\xE2\x80\xA6");
    EXPECT_STREQ(m->job_title, "Prepare this BIOS");
    // From here on the file verifies as ready, as it would once it had been prepared. The pick
    // itself was made under the "needs preparing" answer.
    s_answer = Answer{1, 1, 0, 0, "Ready."};
    wait_job(m.get());
    EXPECT_EQ(m->bios_trial, 0);
    EXPECT_STREQ(m->settings.BiosPath, ok ? pick.c_str() : old_bios.c_str()) << ok;
    EXPECT_STREQ(m->job_error, ok ? "" : "compiler missing");
    // The outcome must reach bios.cfg in the program folder too, as one line with the path that
    // won. A trial that was rolled back must not leave the pick in that file.
    EXPECT_EQ(launcher_test_read(t.program() / "bios.cfg"), (ok ? pick : old_bios) + "\n");
  }
  // Outside a setup host a confirmed pick goes back at once.
  g.codegen_host = 0;
  s_answer = Answer{};
  KeshLauncherCSettings s{};
  std::strcpy(s.BiosPath, old_bios.c_str());
  launcher_model_init(m.get(), &s, &g, nullptr);
  s_answer = Answer{1, 0, 1, 0, ""};
  launcher_model_request_bios_path(m.get(), pick.c_str());
  // bios_prepare is still set here, but with codegen_host at 0 accepting starts no job, so nothing
  // could ever end a trial and the old path has to be back when the call returns.
  launcher_model_bios_confirm_accept(m.get());
  EXPECT_STREQ(m->settings.BiosPath, old_bios.c_str());
  EXPECT_EQ(m->bios_trial, 0);
  EXPECT_EQ(m->job_busy, 0);
}

// Without a BIOS-prepare job, build-tools step or disc, accepting gives the earlier BIOS back and
// shows the wizard's BIOS and disc page; cancelling from the wizard shows the wizard again.
TEST(LauncherBios, FollowUpWithoutAWayToPrepare) {
  LauncherScratch t;
  const std::string old_bios = launcher_test_write(t.path("old.bin"), "o");
  const std::string pick = launcher_test_write(t.path("pick.bin"), "p");
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.uses_bios = 1;
  g.codegen_host = 1;
  g.verify_bios = fake_verify;
  KeshLauncherCSettings s{};
  std::strcpy(s.BiosPath, old_bios.c_str());
  auto m = launcher_test_model();
  // Puts each scenario back to old.bin with the wizard closed and the next check answering "needs
  // preparing". Init must come between the two answers: it checks old.bin under the usable one,
  // and it may open the wizard, so the flag is cleared after it.
  const auto fresh = [&] {
    s_answer = Answer{};
    launcher_model_init(m.get(), &s, &g, nullptr);
    m->setup_wizard_open = 0;
    s_answer = Answer{1, 0, 1, 0, ""};
  };
  // Accepting the confirmation.
  fresh();
  launcher_model_request_bios_path(m.get(), pick.c_str());
  launcher_model_bios_confirm_accept(m.get());
  EXPECT_STREQ(m->settings.BiosPath, old_bios.c_str());
  EXPECT_EQ(m->bios_trial, 0);
  EXPECT_EQ(m->setup_wizard_open, 1);
  EXPECT_EQ(m->setup_wizard_step, 1);
  // The PLAY prompt's generate after a pick on trial inside the wizard.
  fresh();
  m->setup_wizard_open = 1;
  launcher_model_request_bios_path(m.get(), pick.c_str());
  ASSERT_EQ(m->bios_trial, 1);
  // The pick was taken on trial because the wizard was open. Closing the wizard leaves that trial
  // pending, and this is the state the PLAY prompt has to deal with.
  m->setup_wizard_open = 0;
  launcher_model_bios_play_prompt(m.get());
  launcher_model_bios_play_generate(m.get());
  EXPECT_STREQ(m->settings.BiosPath, old_bios.c_str());
  EXPECT_EQ(m->bios_play_prompt_open, 0);
  EXPECT_EQ(m->setup_wizard_open, 1);
  EXPECT_EQ(m->setup_wizard_step, 1);
  // Cancelling a confirmation that came from the wizard shows the wizard again.
  fresh();
  // Says that the question came from the wizard while setup_wizard_open stays 0, so the open
  // wizard seen below can only be the work of the cancel call.
  m->bios_confirm_from_setup = 1;
  launcher_model_request_bios_path(m.get(), pick.c_str());
  launcher_model_bios_confirm_cancel(m.get());
  EXPECT_EQ(m->setup_wizard_open, 1);
  EXPECT_EQ(m->bios_confirm_open, 0);
  EXPECT_STREQ(m->bios_pending_path, "");
  EXPECT_STREQ(m->settings.BiosPath, old_bios.c_str());
}

// Each row starts from a model that may regenerate its BIOS, changes one thing and expects the
// matching blocker text. launcher_model_can_start_bios_regen must agree with it: 0 with a blocker,
// 1 without.
TEST(LauncherBios, BlockersAndPlayGate) {
  LauncherScratch t;
  const std::string disc = launcher_test_write(t.path("g.cue"), "cue");
  const std::string bios = launcher_test_write(t.path("b.bin"), "b");
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.uses_bios = 1;
  g.codegen_host = 1;
  g.verify_bios = fake_verify;
  // The unary plus turns the lambda into a plain function pointer, which the cast needs. The field
  // just has to be non-null, since the test asks whether a job could start and starts none.
  g.prepare_generate = reinterpret_cast<KeshLauncherCFn>(+[] {});
  KeshLauncherCSettings s{};
  std::strcpy(s.BiosPath, bios.c_str());
  const struct {
    const char* name;
    void (*tweak)(LauncherModel*);
    const char* blocker;
  } cases[] = {
      {"ready to regenerate", [](LauncherModel*) {}, nullptr},
      {"job running", [](LauncherModel* m) { m->job_busy = 1; }, "Wait for the current job to finish"},
      {"no generate", [](LauncherModel* m) { m->game.prepare_generate = nullptr; },
       "Generate is unavailable (project/SDK not found)"},
      {"disc gone", [](LauncherModel* m) { std::strcpy(m->rom_size_text, "--"); }, "Select a disc image first"},
      {"disc refused", [](LauncherModel* m) { m->disc_verdict = 3; }, "Disc image not accepted"},
      {"prepare job", [](LauncherModel* m) { m->game.bios_prepare = m->game.prepare_generate; }, nullptr},
  };
  auto m = launcher_test_model();
  for (const auto& c : cases) {
    s_answer = Answer{1, 0, 1, 0, "Needs preparing."};
    launcher_model_init(m.get(), &s, &g, disc.c_str());
    ASSERT_EQ(m->bios_needs_prepare, 1);
    // Applied to the model after init, so a change lasts for one row: the next init puts job_busy,
    // the disc texts and the game's callbacks back.
    c.tweak(m.get());
    const char* b = launcher_model_setup_bios_regen_blocker(m.get());
    EXPECT_STREQ(b ? b : "(none)", c.blocker ? c.blocker : "(none)") << c.name;
    EXPECT_EQ(launcher_model_can_start_bios_regen(m.get()), c.blocker ? 0 : 1) << c.name;
  }
  launcher_model_init(m.get(), &s, &g, disc.c_str());
  EXPECT_EQ(launcher_model_bios_blocks_play(m.get()), 1);
  // "--" is the size text of a missing disc. An unprepared BIOS holds PLAY back while there is a
  // disc, and no longer does so without one.
  std::strcpy(m->rom_size_text, "--");
  EXPECT_EQ(launcher_model_bios_blocks_play(m.get()), 0);
  EXPECT_STREQ(launcher_model_bios_prepare_button(nullptr), "Prepare BIOS");
}

// The host's own verifier and BIOS-prepare callback, with the stand-in toolchain beside a program:
// the module is built on the worker and the BIOS is ready afterwards.
TEST(LauncherBios, HostPreparesARetailImage) {
  LauncherScratch t;
  fs::create_directories(t.path("bin"));
  fs::create_directory_symlink(TV_OVERLAY_TOOLCHAIN_DIR, t.path("bin") / "overlay_toolchain");
  const std::string exe = launcher_test_write(t.path("bin/tessivane"), "");
  std::vector<uint8_t> img(kExpectedBiosSize, 0);
  const uint32_t spin[] = {0x0BF00000u, 0x00000000u};
  std::memcpy(img.data(), spin, sizeof spin);
  // Has to come after the other changes to the image, because a byte written later would change
  // the CRC-32 again. Size and CRC are what let a made-up image pass as the expected retail BIOS.
  tv_forge_crc32(&img, kExpectedBiosCrc);
  const std::string image = launcher_test_write(t.path("dumps/SCPH5552.BIN"), std::string(img.begin(), img.end()));
  const std::string small = launcher_test_write(t.path("dumps/short.bin"), std::string(1000, 'x'));
  // The BIOS registry and g_lnch_argv0 belong to the whole process, so the child keeps them away
  // from other tests. It reports through printf and its exit code, and the parent does the
  // comparing.
  const TvChildResult r = tv_run_in_child({}, [&] {
    // Static, so that the pointers handed to the registry stay valid for the rest of the child's
    // life.
    static const PsxBiosIdentity kIdentity = {0, 0, 0, 0, 0, 0, 0, 0, "", "HOMEBIOS", 1};
    static const PsxBiosBackend kBundled = {&kIdentity, [](CPUState*, uint32_t) {}, nullptr, nullptr, 0, nullptr, 0,
                                            nullptr};
    psx_bios_register(&kBundled);
    g_lnch_argv0 = exe;
    static KeshLauncherCGameInfo g;
    g = launcher_test_ps1_info();
    g.verify_bios = ae_bios_verify;
    launcher_setup_offers(&g, exe.c_str(), false);
    g.codegen_host = 1;  // the setup host's mark, which its own set-up writes in the program
    auto m = launcher_test_model();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    std::printf("start ready=%d uses=%d [%s]\n", m->bios_ready, g.uses_bios, m->bios_status);
    m->setup_wizard_open = 0;  // the pick is made from the dashboard
    launcher_model_request_bios_path(m.get(), small.c_str());
    std::printf("small rejected=%d [%s]\n", m->bios_rejected, m->bios_status);
    launcher_model_request_bios_path(m.get(), image.c_str());
    std::printf("pick confirm=%d [%s]\n", m->bios_confirm_open, m->bios_status);
    launcher_model_bios_confirm_accept(m.get());
    std::printf("accepted busy=%d [%s]\n", m->job_busy, m->job_status);
    // Polls like wait_job, but prints the end state instead of asserting it, so a job that stays
    // busy shows up as a missing "done" text in the parent.
    tv_wait_until([&] {
      launcher_model_poll_prepare_disc(m.get());
      return !m->job_busy;
    }, 600, 1);
    std::printf("done ready=%d trial=%d [%s] [%s] [%s]\n", m->bios_ready, m->bios_trial, m->job_status, m->job_error,
                m->bios_status);
    return 0;
  }, 300);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("start ready=1 uses=1 [Using bundled HomeBIOS.]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("small rejected=1 [BIOS must be exactly 524288 bytes (got 1000). Use SCPH5552.BIN.]"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("pick confirm=1 [SCPH-5552 (CRC OK). Prepare it once"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("accepted busy=1 [Compiling your BIOS for this build\xE2\x80\xA6]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("done ready=1 trial=0 [BIOS ready \xE2\x80\x94 continue to the launcher.] []"), std::string::npos)
      << r.out << r.err;
  bool module = false;
  // The module must exist on disk and not just be reported: one .so anywhere under bin/cache is
  // enough. If the cache folder is missing, the iterator throws and the test fails as well.
  for (const auto& e : fs::recursive_directory_iterator(t.path("bin") / "cache")) module |= e.path().extension() == ".so";
  EXPECT_TRUE(module);
}
