// Pick requests against fake zenity and kdialog programs first on PATH, and the built-in browser
// switch. Every case runs in a child: the environment is read once per process, so this binary's
// parent process never reads it before forking.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_netplay.h"
#include "launcher/tests/launcher_test_support.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;

namespace {

class PickRequests : public ::testing::Test {
 protected:
  LauncherScratch s;
  fs::path bin() const { return s.path("bin"); }
  // A fake dialog that records its arguments, prints `answer` and exits `code`.
  void fake(const char* name, const std::string& answer, int code) {
    const std::string script = "#!/bin/sh\n: > \"$0.argv\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.argv\"; "
                               "done\nprintf '" + answer + "'\nexit " + std::to_string(code) + "\n";
    const std::string path = launcher_test_write(bin() / name, script);
    ::chmod(path.c_str(), 0755);
  }
  TvChildEnv env(std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("PATH", bin().string() + ":/usr/bin:/bin");
    // No display: a refused file type's message box must not wait for a click.
    return {extra, {"XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP", "KESH_BUILTIN_FILE_PICKER", "KESH_DISC_HINT",
                    "DISPLAY", "WAYLAND_DISPLAY"}};
  }
};

TEST_F(PickRequests, BuiltinSwitchValues) {
  struct Case {
    const char* value;
    bool forced;
  };
  for (const Case c : {Case{"0", false}, Case{"false", false}, Case{"FALSE", false}, Case{"", false},
                       Case{"False", true}, Case{"1", true}, Case{"yes", true}}) {
    const TvChildResult r = tv_run_in_child(env({{"KESH_BUILTIN_FILE_PICKER", c.value}}),
                                            [] { return launcher_builtin_picker_forced() ? 1 : 0; });
    EXPECT_TRUE(r.exited) << c.value;
    EXPECT_EQ(r.exit_code, c.forced ? 1 : 0) << c.value;
  }
}

// Runs one open request in a child and reports what happened: "path:<p>", "null", or "builtin:<title>"
// with the failure flag, and the launcher's message line when one was set.
std::string run_request(const TvChildEnv& e, int kind) {
  const TvChildResult r = tv_run_in_child(e, [kind] {
    auto m = launcher_test_model();
    std::string seen = "none";
    PickRequest q;
    q.kind = kind;
    q.title = "Pick it";
    q.patterns = {"*.cue"};
    q.start_path = "/";
    q.on_pick = [&seen](const char* p) { seen = p ? std::string("path:") + p : "null"; };
    ui_pick(m.get(), std::move(q));
    ui_pick_wait();
    if (g_picker.open)
      seen = std::string("builtin:") + g_picker.title + ":" + g_picker.directory + ":" +
             (g_picker.patterns.size() == 1 ? g_picker.patterns[0] : "?");
    std::printf("%s|%d%s", seen.c_str(), g_native_picker_failed ? 1 : 0, m->job_error[0] ? "|message" : "");
    return 0;
  });
  return r.out;
}

TEST_F(PickRequests, DesktopAnswersAndFallbacks) {
  EXPECT_EQ(run_request(env(), 0), "builtin:Pick it:/:*.cue|0");  // no dialog program: built-in, no failure
  fake("zenity", "/games/a.cue\\n", 0);
  EXPECT_EQ(run_request(env(), 0), "path:/games/a.cue|0");
  fake("zenity", "", 1);
  EXPECT_EQ(run_request(env(), 0), "null|0");
  fake("zenity", "", 5);  // a dialog that fails: the same request in the built-in browser
  EXPECT_EQ(run_request(env(), 0), "builtin:Pick it:/:*.cue|1");
  // A path longer than the result holds is refused, not cut into another path.
  fake("zenity", "/" + std::string(1100, 'a') + ".cue\\n", 0);
  EXPECT_EQ(run_request(env(), 0), "null|0|message");
}

TEST_F(PickRequests, OnlyFolderRequestsCarryTheStartPath) {
  fake("zenity", "/x.cue\\n", 0);
  run_request(env(), 0);
  const std::string file_args = launcher_test_read(bin() / "zenity.argv");
  EXPECT_EQ(file_args.find("--filename"), std::string::npos) << file_args;
  run_request(env(), 2);
  const std::string folder_args = launcher_test_read(bin() / "zenity.argv");
  EXPECT_NE(folder_args.find("--filename=//"), std::string::npos) << folder_args;
}

TEST_F(PickRequests, LobbyRomPickNamesTheMediaAndTakesTheProfilePatterns) {
  const TvChildResult r = tv_run_in_child(env(), [] {
    auto m = launcher_test_model();
    for (const char* word : {"Disc", ""}) {
      m->media_word = word;
      lobby_pick_game_rom(m.get());
      const LauncherSystemProfile* p = m->system_profile;
      const size_t want = p && p->rom_patterns ? size_t(p->rom_pattern_count) : 0;
      std::printf("%s|%d;", g_picker.title, g_picker.open && g_picker.patterns.size() == want ? 1 : 0);
    }
    return 0;
  });
  EXPECT_EQ(r.out, "Select Disc|1;Select ROM|1;");
}

}  // namespace
