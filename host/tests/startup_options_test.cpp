/*
 * Covers the command line scan. Each argument list is scanned in a child process and the outcome
 * is flattened into one line of text, which the tables compare exactly. Most fields appear only
 * when they differ from their unset value, so an option that disturbs another field shows up as
 * extra text. The second test needs real files, because joining split paths depends on what exists
 * on disk.
 */
#include "host/startup_options.h"

#include <gtest/gtest.h>

#include "host/start_refusal.h"
#include "host/tests/host_test_support.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;

namespace {

struct Scan {
  StartupOptions o;
  std::string err;
};

// Scans in a child (the scan writes globals and the environment) and reports the fields as text.
std::string scan_summary(std::vector<std::string> args) {
  // The scan expects a program name in front, as in a real argv.
  args.insert(args.begin(), "tessivane");
  // The variable is removed from the child first, so a pregame entry in the summary can come only
  // from the scan.
  const TvChildResult r = tv_run_in_child({{}, {"KESH_LAUNCHER_PREGAME"}}, [&] {
    HostArgv a(args);
    StartupOptions o;
    // Defaults go in before the scan, which then overwrites just the fields its options name. That
    // is why --netplay alone still reports delay=2 and session=1.
    psx_netplay_config_defaults(&o.netplay);
    startup_scan_options(a.argc(), a.argv(), &o);
    // The star marks a BIOS picked on the command line, as opposed to the default path.
    std::string s = "bios=" + o.bios_path + (o.bios_chosen ? "*" : "");
    // Tells an absent option from one given an empty value: the first is left out, the second
    // prints as name= with nothing after it.
    const auto opt = [&](const char* name, const std::optional<std::string>& v) {
      if (v) s += std::string(" ") + name + "=" + *v;
    };
    opt("game", o.game_path);
    opt("disc", o.disc_path);
    opt("memcard", o.memcard_dir);
    opt("data", o.data_dir);
    opt("title", o.window_title);
    for (const std::string& set : o.set_overrides) s += " set=" + set;
    // For this and the other integer options, -1 means not given, so 0 stays a real answer such as
    // gamemode=0.
    if (o.fullscreen_override != -1) s += " fs=" + std::to_string(o.fullscreen_override);
    if (o.renderer_override != -1) s += " renderer=" + std::to_string(o.renderer_override);
    if (o.debug_port != -1) s += " port=" + std::to_string(o.debug_port);
    if (!o.debug_dir.empty()) s += " debugdir=" + o.debug_dir;
    if (!o.refused.empty()) s += " refused=" + o.refused;
    if (o.game_mode != -1) s += " gamemode=" + std::to_string(o.game_mode);
    if (o.launcher_forced) s += " forced";
    if (o.launcher_skip) s += " skip";
    if (o.launcher_disc_check) s += " disccheck";
    if (g_headless) s += " headless";
    if (g_headless_opengl) s += " headless_gl";
    if (g_hidden_window) s += " hidden";
    if (!g_replay_cli_path.empty()) s += " replay=" + g_replay_cli_path;
    if (!g_replay_cli_verdict.empty()) s += " verdict=" + g_replay_cli_verdict;
    if (g_replay_cli_fast) s += " fast";
    const PsxNetplayConfig& n = o.netplay;
    // Netplay is reported only when enabled. The table shows that --net-bind by itself is enough
    // to enable it, without --netplay.
    if (n.enabled)
      s += " net(slot=" + std::to_string(n.local_slot) + " player=" + std::to_string(n.input_player) + " delay=" +
           std::to_string(n.delay) + " session=" + std::to_string(n.session_id) + " bind=" + n.bind +
           " peer=" + n.peer + ")";
    if (const char* pregame = getenv("KESH_LAUNCHER_PREGAME")) s += std::string(" pregame=") + pregame;
    std::printf("%s", s.c_str());
    return 0;
  });
  // Anything on stderr is appended after a bar, so an unexpected message fails the row too.
  return r.out + (r.err.empty() ? "" : " | " + r.err);
}

TEST(StartupOptions, ScanTable) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // Longer than the bind field can hold: 70 characters go in and the expected value keeps the
  // first 63.
  const std::string seventy(70, 'x');
  // An option takes the next argument as its value even if that looks like a flag, so --set --help
  // stores --help. When options conflict or repeat, the last one wins, and a trailing --renderer
  // with no value changes nothing. A bad port is recorded as refused but the scan carries on, so
  // the title after x12 is still read. The first positional argument is the BIOS; a later --bios
  // replaces it silently, whereas a positional after a choice is ignored with a message.
  const Case cases[] = {
      {{}, "bios=bios/SCPH5552.BIN"},
      {{"--bios", "b.bin", "--game", "g.toml", "--disc", "d.cue", "--memcard-dir", "m", "--data-dir", "dd"},
       "bios=b.bin* game=g.toml disc=d.cue memcard=m data=dd"},
      {{"--set", "a.b=1", "--windowed", "--set", "--help", "--fullscreen"}, "bios=bios/SCPH5552.BIN set=a.b=1 set=--help fs=1"},
      {{"--renderer", "vulkan", "--renderer", "metal"}, "bios=bios/SCPH5552.BIN renderer=2"},
      {{"--renderer"}, "bios=bios/SCPH5552.BIN"},
      {{"--debug-port", "x12", "--window-title", "T"},
       "bios=bios/SCPH5552.BIN title=T refused=--debug-port x12: not a port number (1..65535)"},
      {{"--debug-port", "479451927"}, "bios=bios/SCPH5552.BIN refused=--debug-port 479451927: not a port number (1..65535)"},
      {{"--debug-port", "0"}, "bios=bios/SCPH5552.BIN refused=--debug-port 0: not a port number (1..65535)"},
      {{"--debug-port", "-1"}, "bios=bios/SCPH5552.BIN refused=--debug-port -1: not a port number (1..65535)"},
      {{"--debug-port", "65535", "--debug-dir", "out"}, "bios=bios/SCPH5552.BIN port=65535 debugdir=out"},
      {{"--debug-port", "4370"}, "bios=bios/SCPH5552.BIN port=4370"},
      {{"--launcher"}, "bios=bios/SCPH5552.BIN forced pregame=1"},
      {{"--netplay-query", "lobby"}, "bios=bios/SCPH5552.BIN forced"},
      {{"--no-launcher", "--game-mode"}, "bios=bios/SCPH5552.BIN gamemode=1 skip"},
      {{"--no-game-mode", "--launcher-disc-check"}, "bios=bios/SCPH5552.BIN gamemode=0 disccheck"},
      {{"--headless-opengl"}, "bios=bios/SCPH5552.BIN skip headless headless_gl"},
      {{"--headless"}, "bios=bios/SCPH5552.BIN skip headless"},
      {{"--hidden-window"}, "bios=bios/SCPH5552.BIN skip hidden"},
      {{"--replay", "r.bin", "--replay-verdict", "v.json", "--replay-fast"},
       "bios=bios/SCPH5552.BIN replay=r.bin verdict=v.json fast"},
      {{"--net-slot", "1", "--net-input-player", "0", "--net-delay", "5", "--net-session-id", "4000000000",
        "--net-peer", "10.0.0.2:7777"},
       "bios=bios/SCPH5552.BIN net(slot=1 player=0 delay=5 session=4000000000 bind=0.0.0.0:7777 peer=10.0.0.2:7777)"},
      {{"--net-bind", seventy},
       "bios=bios/SCPH5552.BIN net(slot=0 player=-1 delay=2 session=1 bind=" + std::string(63, 'x') + " peer=)"},
      {{"--netplay"}, "bios=bios/SCPH5552.BIN net(slot=0 player=-1 delay=2 session=1 bind=0.0.0.0:7777 peer=)"},
      {{"--unknown", "-x"}, "bios=bios/SCPH5552.BIN"},
      {{"one.bin", "two.bin"},
       "bios=one.bin* | tessivane: ignoring unexpected positional argument after BIOS selection: two.bin\n"},
      {{"bios.bin", "--bios", "other.bin"}, "bios=other.bin*"},
      {{"--bios", "other.bin", "bios.bin"},
       "bios=other.bin* | tessivane: ignoring unexpected positional argument after BIOS selection: bios.bin\n"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    EXPECT_EQ(scan_summary(c.args), c.expected) << joined;
  }
}

TEST(StartupOptions, PathValuesSplitByTheShellAreJoined) {
  HostTempDir t;
  // No file has this name; only the version joined with the next argument, My Game.cue, exists.
  const std::string my = (t.root / "My").string();
  t.write("My Game.cue", "");
  // Bait for the third case: a file really exists under the joined name, yet --bios must still be
  // read as an option.
  t.write("a.cue --bios", "");
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // A value is joined with the following argument only when that names an existing file. My
  // Other.cue does not exist, so Other.cue falls through and becomes the positional BIOS. In the
  // last case joining ends at My Game.cue, which leaves extra as the BIOS.
  const Case cases[] = {
      {{"--disc", my, "Game.cue"}, "bios=bios/SCPH5552.BIN disc=" + my + " Game.cue"},
      {{"--disc", my, "Other.cue"}, "bios=Other.cue* disc=" + my},
      {{"--disc", (t.root / "a.cue").string(), "--bios", "b.bin"},
       "bios=b.bin* disc=" + (t.root / "a.cue").string()},
      {{"--game", my, "Game.cue", "extra"},
       "bios=extra* game=" + my + " Game.cue"},
  };
  for (const Case& c : cases) EXPECT_EQ(scan_summary(c.args), c.expected) << c.args[1];
}

}  // namespace
