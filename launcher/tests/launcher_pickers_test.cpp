// The desktop file dialogs against fake zenity and kdialog programs first on PATH that record their
// argument vector and environment and answer as told (real dialogs need a person).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_pickers.h"
#include "launcher/tests/launcher_test_support.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;

namespace {

// Each test installs fake dialogs in a scratch bin directory, runs the picker in a child process
// whose PATH starts there, and then reads back in the parent what the fakes recorded. The child's
// lambda reports through its exit code, 0 for success, and the gtest checks stay in the parent.
class Pickers : public ::testing::Test {
 protected:
  LauncherScratch s;
  fs::path bin() const { return s.path("bin"); }
  // A fake dialog: records argv (one per line) and its environment, prints `answer`, exits `code`.
  void fake(const char* name, const std::string& answer, int code) {
    // The script truncates its .argv file before anything else, so a stale record cannot survive a
    // run and the file's existence proves the program was started. The answer is pasted into a
    // quoted printf format: callers write \\n in C++ to get a line break, and must avoid % and
    // single quotes.
    const std::string script = "#!/bin/sh\n: > \"$0.argv\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.argv\"; done\n"
                               "env > \"$0.env\"\nprintf '" + answer + "'\necho 'detail line' >&2\nexit " +
                               std::to_string(code) + "\n";
    const std::string path = launcher_test_write(bin() / name, script);
    ::chmod(path.c_str(), 0755);
  }
  // Splits the record at newlines. An empty argument comes back as an empty string, while an
  // argument containing a newline would come back as two.
  std::vector<std::string> argv_of(const char* name) {
    std::vector<std::string> lines;
    std::string text = launcher_test_read(bin() / (std::string(name) + ".argv")), line;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return lines;
  }
  TvChildEnv env(std::vector<std::pair<std::string, std::string>> extra = {}) {
    // The fakes come first so they win over installed dialogs; the system directories follow
    // because the script itself runs env.
    extra.emplace_back("PATH", bin().string() + ":/usr/bin:/bin");
    // The second list names variables to remove, so the desktop session of the machine running the
    // tests cannot change which dialog is tried first.
    return {extra, {"XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP", "KESH_PICKER_SELFTEST", "APPIMAGE"}};
  }
};

TEST_F(Pickers, ZenityGetsOneFilterAndThePathIsTheFirstLine) {
  fake("zenity", "/games/Disc.CUE\\nsecond\\n", 0);
  const TvChildResult r = tv_run_in_child(env({{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}), [] {
    // The empty pattern must vanish from the filter: three go in, and "*.cue *.bin" comes out.
    const char* const patterns[] = {"*.cue", "", "*.bin"};
    char out[512];
    const int a = launcher_try_pick_file("Pick disc", patterns, 3, "Disc images", out, sizeof out);
    // The picker returns 1 for a chosen path, 0 for a cancel and -1 when no dialog gave an answer.
    // Disc.CUE passing "*.cue" also shows that case is ignored.
    return a == 1 && std::strcmp(out, "/games/Disc.CUE") == 0 ? 0 : 1;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
  EXPECT_EQ(argv_of("zenity"), (std::vector<std::string>{"--file-selection", "--title=Pick disc",
                                                         "--file-filter=Disc images | *.cue *.bin"}));
}

TEST_F(Pickers, KdialogFirstOnKdeSessionsWithPatternsBeforeTheName) {
  // Both fakes work and answer differently, so the returned path tells which one was asked.
  fake("zenity", "/z\\n", 0);
  fake("kdialog", "/k/x.bin\\n", 0);
  const TvChildResult r =
      tv_run_in_child(env({{"XDG_SESSION_DESKTOP", "plasmawayland"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}), [] {
        const char* const patterns[] = {"*.cue", "*.bin"};
        char out[512];
        return launcher_try_pick_file(nullptr, patterns, 2, "Disc images", out, sizeof out) == 1 &&
                       std::strcmp(out, "/k/x.bin") == 0
                   ? 0
                   : 1;
      });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
  // kdialog takes the patterns before the name, the reverse of zenity's filter. The null title
  // becomes "Select file".
  EXPECT_EQ(argv_of("kdialog"), (std::vector<std::string>{"--getopenfilename", ".", "*.cue *.bin | Disc images",
                                                          "--title", "Select file"}));
  EXPECT_FALSE(fs::exists(bin() / "zenity.argv"));
}

TEST_F(Pickers, CancelIsFinalAndAnEmptyAnswerFallsBack) {
  fake("zenity", "", 1);
  fake("kdialog", "", 0);
  TvChildResult r = tv_run_in_child(env(), [] {
    // Starts non-empty so that the !out[0] check proves the picker cleared the buffer.
    char out[512] = "x";
    return launcher_try_pick_folder_in("Where", "/srv/games", out, sizeof out) == 0 && !out[0] ? 0 : 1;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
  EXPECT_EQ(r.err, "");  // a cancel logs nothing
  // The start folder gets a trailing slash: /srv/games is passed as /srv/games/.
  EXPECT_EQ(argv_of("zenity"), (std::vector<std::string>{"--file-selection", "--directory", "--title=Where",
                                                         "--filename=/srv/games/"}));
  EXPECT_FALSE(fs::exists(bin() / "kdialog.argv"));

  // Exit code 0 with no path is no cancel, unlike exit code 1 above. The picker moves on to
  // kdialog, which prints nothing either, and the result is -1.
  fake("zenity", "", 0);
  r = tv_run_in_child(env(), [] {
    char out[512];
    return launcher_try_pick_save_file("Save", nullptr, 0, nullptr, out, sizeof out) == -1 && !out[0] ? 0 : 1;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
  // The log line ends with what the dialog wrote to stderr, here the fake's "detail line", after a
  // UTF-8 em dash.
  EXPECT_NE(r.err.find("[launcher] file picker: zenity exited 0 without printing a path; falling back to the built-in "
                       "browser \xE2\x80\x94 detail line\n"),
            std::string::npos)
      << r.err;
  // With neither patterns nor a name, the filter falls back to a bare "*", followed by an "All
  // files" entry.
  EXPECT_EQ(argv_of("zenity"), (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite",
                                                         "--title=Save", "--file-filter=*",
                                                         "--file-filter=All files | *"}));
  EXPECT_EQ(argv_of("kdialog"), (std::vector<std::string>{"--getsavefilename", ".", "*", "--title", "Save"}));

  fake("zenity", "", 3);
  r = tv_run_in_child(env(), [] {
    char out[512];
    // The return value becomes the exit code directly, so the check below requires 0 here, where
    // the save call above gave -1 for the same lack of an answer.
    return launcher_pick_rom(out, sizeof out);
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;  // kdialog still prints nothing
  EXPECT_NE(r.err.find("zenity exited 3;"), std::string::npos) << r.err;
}

TEST_F(Pickers, DialogsRunWithTheDesktopsEnvironment) {
  fake("zenity", "/a.cue\\n", 0);
  struct Case {
    bool bundle;
    bool host_libs_given;
  };
  // The same variables are set in both runs; only APPIMAGE differs. The saved host library path
  // may reach the dialog only when running from a bundle.
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    std::vector<std::pair<std::string, std::string>> extra = {
        {"GTK_PATH", "/bundle/gtk"}, {"GTK_THEME", "Adwaita"}, {"LD_PRELOAD", "/bundle/x.so"},
        {"KESH_HOST_LD_LIBRARY_PATH", "/host/lib"}};
    if (c.bundle) extra.emplace_back("APPIMAGE", "/x.AppImage");
    TvChildEnv e = env(extra);
    // env() lists APPIMAGE for removal, so it has to come off that list for the bundle run to see
    // it.
    if (c.bundle) e.unset.erase(std::find(e.unset.begin(), e.unset.end(), "APPIMAGE"));
    const TvChildResult r = tv_run_in_child(e, [] {
      char out[512];
      return launcher_pick_file(nullptr, nullptr, 0, nullptr, out, sizeof out) == 1 ? 0 : 1;
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
    const std::string child = launcher_test_read(bin() / "zenity.env");
    EXPECT_EQ(child.find("GTK_PATH="), std::string::npos);
    EXPECT_EQ(child.find("LD_PRELOAD="), std::string::npos);
    EXPECT_EQ(child.find("KESH_HOST_LD_LIBRARY_PATH="), std::string::npos);
    EXPECT_EQ(child.find("APPIMAGE="), std::string::npos);
    // An ordinary user setting must survive, so the clean-up cannot simply drop everything that
    // starts with GTK_.
    EXPECT_NE(child.find("GTK_THEME=Adwaita"), std::string::npos);
    // KESH_HOST_LD_LIBRARY_PATH=/host/lib contains this search text too, so the result means
    // LD_LIBRARY_PATH only because the check above has ruled that variable out.
    EXPECT_EQ(child.find("LD_LIBRARY_PATH=/host/lib") != std::string::npos, c.host_libs_given) << c.bundle;
  }
}

TEST_F(Pickers, PatternCheckAndSelfTest) {
  const char* const cue[] = {"*.cue"};
  // The null entry is skipped, and "*.*" then accepts the file.
  const char* const any[] = {nullptr, "*.*"};
  const char* const twice[] = {"*.tar.gz"};
  EXPECT_TRUE(launcher_picker_accepts("/g/Disc.CUE", cue, 1));
  // A matching ending on a directory does not count; the file name itself has no extension.
  EXPECT_FALSE(launcher_picker_accepts("/g.cue/disc", cue, 1));
  EXPECT_FALSE(launcher_picker_accepts("/g/a.bin", cue, 1));
  EXPECT_TRUE(launcher_picker_accepts("/g/a.bin", any, 2));
  // A two-part extension is not matched, even by a pattern that spells it out.
  EXPECT_FALSE(launcher_picker_accepts("/g/a.tar.gz", twice, 1));
  EXPECT_TRUE(launcher_picker_accepts("/g/a", nullptr, 0));

  // PATH holds only a scratch directory without dialogs, so the self-test must report none
  // available, a result of -1 and the built-in fallback.
  const TvChildResult none = tv_run_in_child({{{"KESH_PICKER_SELFTEST", "1"}, {"PATH", s.path("empty").string()}}, {}},
                                             [] { return launcher_file_picker_selftest() == 1 ? 0 : 1; });
  EXPECT_TRUE(none.exited && none.exit_code == 0) << none.err;
  EXPECT_EQ(none.out, "[picker-selftest] native_available=0\n[picker-selftest] result=-1 path=[]\n"
                      "[picker-selftest] builtin_fallback=yes\n");
  // The value "false" counts as off, so the self-test returns 0 instead of 1.
  const TvChildResult off = tv_run_in_child({{{"KESH_PICKER_SELFTEST", "false"}}, {}},
                                            [] { return launcher_file_picker_selftest(); });
  EXPECT_TRUE(off.exited && off.exit_code == 0);
  const TvChildResult no_path = tv_run_in_child({{}, {"PATH"}}, [] {
    char out[8];
    return launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out, sizeof out) == -1 ? 0 : 1;
  });
  EXPECT_TRUE(no_path.exited && no_path.exit_code == 0);

  fake("zenity", "/g/pic.png\\n", 0);
  // A file that fits no pattern gives 0 and an empty buffer, the same as a cancel, and not the -1
  // that asks for the fallback. The made-up video driver keeps SDL video from starting in the
  // child.
  const TvChildResult wrong = tv_run_in_child(env({{"SDL_VIDEODRIVER", "no-such-driver"}}), [] {
    const char* const patterns[] = {"*.cue"};
    char out[64];
    return launcher_try_pick_file("Disc", patterns, 1, nullptr, out, sizeof out) == 0 && !out[0] ? 0 : 1;
  });
  EXPECT_TRUE(wrong.exited && wrong.exit_code == 0) << wrong.err;
}

}  // namespace
