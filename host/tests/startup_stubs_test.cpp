// The stand-ins of phase A's neighbours that keep a contract: launch marks, online play's
#include "host/game_mode.h"
#include "launcher/launcher_entry.h"
// configuration, game-mode detection and the plug-in registry.
#include <gtest/gtest.h>

#include <cstring>

#include "testing/child_process.h"

namespace {

// Each case runs in a child process, so the marks start from a clean clock and the environment
// holds only what the case sets. PSX_LAUNCHER_BOOT_TIMING decides when it is not empty: "0"
// silences the marks even with LNG_BOOT_TIMING=1, while an empty value passes the decision on to
// LNG_BOOT_TIMING.
TEST(StartupStubs, LaunchMarksFollowTheTimingSwitch) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> set;
    bool printed;
  };
  const Case cases[] = {
      {{}, false},
      {{{"PSX_LAUNCHER_BOOT_TIMING", "1"}}, true},
      {{{"PSX_LAUNCHER_BOOT_TIMING", "yes"}}, true},
      {{{"PSX_LAUNCHER_BOOT_TIMING", "0"}, {"LNG_BOOT_TIMING", "1"}}, false},
      {{{"PSX_LAUNCHER_BOOT_TIMING", ""}, {"LNG_BOOT_TIMING", "1"}}, true},
      {{{"LNG_BOOT_TIMING", "0"}}, false},
      {{{"LNG_BOOT_TIMING", "2"}}, true},
  };
  for (const Case& c : cases) {
    TvChildEnv env{c.set, {}};
    // A variable the case does not name is removed, or a value from the shell running the tests
    // would change the result.
    for (const char* name : {"PSX_LAUNCHER_BOOT_TIMING", "LNG_BOOT_TIMING"}) {
      bool given = false;
      for (const auto& kv : c.set) given |= kv.first == name;
      if (!given) env.unset.push_back(name);
    }
    const TvChildResult r = tv_run_in_child(env, [] {
      launcher_boot_timing_mark("host:main_enter");
      launcher_boot_timing_mark("");
      return 0;
    });
    const std::string first = c.set.empty() ? "" : c.set[0].first + "=" + c.set[0].second;
    if (!c.printed) {
      EXPECT_EQ(r.err, "") << first;
      continue;
    }
    double a = -1, b = -1, d = -1, e = -1;
    char name1[64] = {}, name2[64] = {};
    // Blanks in the format match any run of blanks, so this reads the numbers whatever their
    // padding; the exact columns are checked by the find below.
    ASSERT_EQ(std::sscanf(r.err.c_str(), "[boot-timing] +%lf ms  total %lf ms  %63s\n[boot-timing] +%lf ms  total %lf ms  %63s",
                          &a, &b, name1, &d, &e, name2),
              6)
        << r.err;
    EXPECT_STREQ(name1, "host:main_enter");
    // An empty mark name is printed as a question mark.
    EXPECT_STREQ(name2, "?");
    // The first mark starts the clock, so its step is zero; the second's total can't be less than
    // its step.
    EXPECT_EQ(a, 0.0);
    EXPECT_GE(e, d);
    EXPECT_NE(r.err.find("[boot-timing] +    0.0 ms  total     0.0 ms  host:main_enter\n"), std::string::npos) << r.err;
  }
}

// The child's exit code tells which stage failed: 1 the defaults, 2 the numbers and transport, 3
// the mode and strings.
TEST(StartupStubs, NetplayDefaultsThenEnvironment) {
  const TvChildResult r = tv_run_in_child(
      {{{"PSX_NETPLAY", "1"},
        {"PSX_NET_SLOT", "1"},
        {"PSX_NET_SLOTS", "4"},
        {"PSX_NET_DELAY", "3"},
        {"PSX_NET_SESSION_ID", "77"},
        {"PSX_NET_TRANSPORT", "LAN"},
        {"PSX_NET_MODE", "rollback"},
        {"PSX_NET_PEER", std::string(80, 'p')},
        {"PSX_NET_BIND", ""}},
       {}},
      [] {
        PsxNetplayConfig c;
        // Filled with junk first, so a field the defaults forget to set shows up.
        std::memset(&c, 0xAB, sizeof c);
        psx_netplay_config_defaults(&c);
        if (c.enabled || c.local_slot || c.slots != 2 || c.input_player != -1 || c.delay != 2 || c.prediction != 4 ||
            c.session_id != 1 || std::string(c.bind) != "0.0.0.0:7777" || c.peer[0] || c.transport || c.mode)
          return 1;
        psx_netplay_apply_env(&c);
        if (!c.enabled || c.local_slot != 1 || c.slots != 4 || c.delay != 3 || c.session_id != 77 || c.transport != 2)
          return 2;
        // Without a title profile rollback is allowed; an empty bind keeps the default.
        if (c.mode != 1 || std::string(c.bind) != "0.0.0.0:7777" || std::string(c.peer) != std::string(63, 'p'))
          return 3;
        // Both calls must accept null; a crash here would give a nonzero exit code.
        psx_netplay_config_defaults(nullptr);
        psx_netplay_apply_env(nullptr);
        return 0;
      });
  EXPECT_EQ(r.exit_code, 0);
}

TEST(StartupStubs, GameModeDetection) {
  struct Case {
    PsxGameModeEnv env;
    int on;
    const char* reason;
  };
  // The rows fix the order of precedence. The last field overrules all (0 off, 1 on, -1 no
  // choice), then PSX_GAME_MODE, then the signs of a session. Only an exact "0" turns the mode
  // off, so "00" is on, and only an exact "1" marks the gamepad session, so "10" is not one.
  const Case cases[] = {
      {{"1", "gamescope", nullptr, "1", 0}, 0, "--no-game-mode"},
      {{"0", "gamescope", nullptr, nullptr, 1}, 1, "--game-mode"},
      {{"0", "gamescope", nullptr, nullptr, -1}, 0, "PSX_GAME_MODE"},
      {{"00", nullptr, nullptr, nullptr, -1}, 1, "PSX_GAME_MODE"},
      {{"", "KDE:gamescope", nullptr, nullptr, -1}, 1, "gamescope session"},
      {{nullptr, "GNOME", "gamescope-0", nullptr, -1}, 1, "gamescope session"},
      {{nullptr, "GNOME", "", "1", -1}, 1, "Steam gamepad session"},
      {{nullptr, "GNOME", "", "10", -1}, 0, "desktop"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the text of the previous one can't pass.
    const char* reason = nullptr;
    EXPECT_EQ(psx_game_mode_detect(&c.env, &reason), c.on) << c.reason;
    EXPECT_STREQ(reason, c.reason);
    EXPECT_EQ(psx_game_mode_detect(&c.env, nullptr), c.on);
  }
  const char* reason = nullptr;
  EXPECT_EQ(psx_game_mode_detect(nullptr, &reason), 0);
  EXPECT_STREQ(reason, "no environment");
}

}  // namespace
