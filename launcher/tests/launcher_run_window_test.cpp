// The run window's verdicts, each in a child with its own environment. The window cases need a
// display (scripts/run-tests starts a private Xvfb) and skip without one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/psx_env.h"
#include "launcher/launcher_entry.h"
#include "launcher/tests/launcher_test_support.h"
#include "testing/child_process.h"

namespace {

// A DISPLAY that is set but empty counts as no display.
bool have_display() {
  const char* d = psx_env_get("DISPLAY");
  return d && *d;
}

// SDL cannot start with a driver name it does not know, so no window opens and the verdict is 2.
// The settings and the output path must then be just as the caller left them. The child folds its
// checks into the exit code, because a failed expectation inside it would not reach the parent's
// test result.
TEST(LauncherRunWindow, NoVideoMeansNoWindow) {
  const TvChildResult r = tv_run_in_child({{{"SDL_VIDEODRIVER", "no-such-driver"}}, {"KESH_NETPLAY_LAUNCH"}}, [] {
    KeshLauncherCSettings settings{};
    settings.Volume = 77;
    char out[32] = "x";
    const int verdict = kesh_launcher_run_window("t", &settings, nullptr, nullptr, "disc.cue", out, sizeof out);
    return verdict == 2 && settings.Volume == 77 && std::strcmp(out, "x") == 0 ? 0 : 1;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
  EXPECT_NE(r.err.find("[launcher] SDL_Init failed: "), std::string::npos) << r.err;
}

// With KESH_NETPLAY_LAUNCH set, the call works from the record and writes its outcome to a
// ".status" file beside it. The verdict is 1 although that outcome is a failure, and the variable
// is gone afterwards. The impossible video driver makes a mistaken attempt at a window visible,
// since it would print an "[launcher] SDL_Init failed" line.
TEST(LauncherRunWindow, HandOffRunsInsteadOfTheWindow) {
  LauncherScratch s;
  const std::string record = launcher_test_write(s.path("m.json"), "");
  const TvChildResult r = tv_run_in_child({{{"KESH_NETPLAY_LAUNCH", record}, {"SDL_VIDEODRIVER", "no-such-driver"}}, {}}, [] {
    const KeshLauncherCGameInfo info = launcher_test_ps1_info();
    const int verdict = kesh_launcher_run_window("t", nullptr, &info, nullptr, nullptr, nullptr, 0);
    return verdict == 1 && !std::getenv("KESH_NETPLAY_LAUNCH") ? 0 : 1;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
  EXPECT_NE(launcher_test_read(record + ".status").find("\"ok\":false"), std::string::npos);
  EXPECT_EQ(r.err.find("[launcher]"), std::string::npos) << r.err;  // no window was opened
}

TEST(LauncherRunWindow, ScriptEndClosesAndCommits) {
  if (!have_display()) GTEST_SKIP() << "no display";
  LauncherScratch s;
  const std::string config = (s.path() / "config.ini").string();
  const TvChildResult r = tv_run_in_child(launcher_test_window_env({}, "wait:1;shot:" + s.path("l.png").string()), [&] {
    KeshLauncherCGameInfo info = launcher_test_ps1_info();
    info.config_path = config.c_str();
    KeshLauncherCSettings settings{};
    // Goes in as 1 and must come back as 0, which shows that the settings were written back on
    // closing.
    settings.MatchBlock[0] = 1;
    setenv("PSX_LOAD_SLOT", "4", 1);  // the user's own: a closed launcher leaves it
    char out[64] = "x";
    const int verdict = kesh_launcher_run_window("t", &settings, &info, nullptr, nullptr, out, sizeof out);
    // Each failure has its own exit code: an unexpected verdict 2 gives 12, while 20 to 22 name
    // the checks below.
    if (verdict != 1) return 10 + verdict;
    if (settings.MatchBlock[0] != 0) return 20;
    if (std::strcmp(out, "x") != 0) return 21;
    const char* slot = std::getenv("PSX_LOAD_SLOT");
    return slot && std::strcmp(slot, "4") == 0 ? 0 : 22;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.exit_code << r.err;
  EXPECT_NE(r.err.find("[dbg] script: 2 commands"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[dbg] shot -> " + s.path("l.png").string() + " ("), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::exists(s.path("l.png")));
  // The window's size is kept beside the launcher settings file.
  EXPECT_NE(launcher_test_read(s.path("launcher-window.ini")).find("logical_width="), std::string::npos);
}

TEST(LauncherRunWindow, ShotIntoAMissingFolderFailsAndGoesOn) {
  if (!have_display()) GTEST_SKIP() << "no display";
  // The quit after the failing shot shows that the script carries on: the window still closes with
  // verdict 1.
  const TvChildResult r = tv_run_in_child(launcher_test_window_env({}, "shot:/nonexistent-dir/x/l.png;quit"), [] {
    return kesh_launcher_run_window(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0) == 1 ? 0 : 1;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
  EXPECT_NE(r.err.find("[dbg] shot FAILED -> /nonexistent-dir/x/l.png"), std::string::npos) << r.err;
}

// Stands in for the disc check: the disc passes, but a restart is asked for.
int restart_verify(const char*, KeshLauncherCDiscVerify* out) {
  *out = KeshLauncherCDiscVerify{};
  out->verdict = 1;
  out->restart_requested = 1;
  return 1;
}

TEST(LauncherRunWindow, RegionalRestartCommitsNothing) {
  if (!have_display()) GTEST_SKIP() << "no display";
  LauncherScratch s;
  const std::string disc = launcher_test_write(s.path("disc.cue"), "FILE \"disc.bin\" BINARY\n");
  // The long wait keeps the script from ending first. A script that ran out would close the window
  // with verdict 1, and the child would exit with 11.
  const TvChildResult r = tv_run_in_child(launcher_test_window_env({}, "wait:100"), [&] {
    KeshLauncherCGameInfo info = launcher_test_ps1_info();
    info.verify_disc = restart_verify;
    KeshLauncherCSettings settings{};
    settings.Volume = 33;
    settings.MatchBlock[0] = 1;
    char out[64] = "x";
    const int verdict = kesh_launcher_run_window("t", &settings, &info, nullptr, disc.c_str(), out, sizeof out);
    if (verdict != 4) return 10 + verdict;
    // The same MatchBlock value that an ordinary close sets to 0 has to survive here, because a
    // restart hands nothing back.
    return settings.Volume == 33 && settings.MatchBlock[0] == 1 && std::strcmp(out, "x") == 0 ? 0 : 20;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.exit_code << r.err;
}

}  // namespace
