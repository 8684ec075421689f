// Phase A of the start-up, run in a child against the recording fakes of its neighbours.
#include "host/host_main.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "host/start_refusal.h"
#include "mods/mod_runtime.h"
#include "host/tests/fakes/startup_fakes.h"
#include "host/tests/host_test_support.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;

namespace {

const char kGameToml[] =
    "[game]\nname = \"Varnock II\"\nid = \"SLUS-01234\"\nexe = \"main.exe\"\nload_address = \"0x80010000\"\n"
    "text_size = \"0x1000\"\nentry_pc = \"0x80010010\"\n[recompiler]\nseeds = \"s\"\n";

struct MainRun {
  TvChildResult r;
  std::vector<std::string> calls;
  bool called(const std::string& prefix) const {
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  }
  // Index of the first call beginning with `prefix`, or -1.
  int at(const std::string& prefix) const {
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  }
};

// A program folder "bin" in a temporary root; the program runs as root/bin/<name>.
class HostMain : public ::testing::Test {
 protected:
  HostTempDir t;
  fs::path bin() const { return t.root / "bin"; }
  void SetUp() override { fs::create_directories(bin()); }

  MainRun run(std::vector<std::string> args, TvChildEnv env = {}, const std::function<void()>& script = {},
          const std::string& name = "tessivane") {
    args.insert(args.begin(), (bin() / name).string());
    for (const char* v : {"PSX_HEADLESS", "PSX_HIDDEN_WINDOW", "PSX_NO_LAUNCHER", "PSX_GAME_MODE", "XDG_CURRENT_DESKTOP",
                          "GAMESCOPE_WAYLAND_DISPLAY", "SteamGamepadUI", "APPIMAGE", "PSX_NETPLAY"})
      if (std::none_of(env.set.begin(), env.set.end(), [&](const auto& kv) { return kv.first == v; }))
        env.unset.push_back(v);
    // Without an OpenGL context the launcher window cannot open, so a start on the launcher path goes
    // on at once instead of waiting for a person.
    if (std::none_of(env.set.begin(), env.set.end(), [](const auto& kv) { return kv.first == "SDL_VIDEO_DRIVER"; }))
      env.set.emplace_back("SDL_VIDEO_DRIVER", "dummy");
    MainRun out;
    out.r = tv_run_in_child(env, [&] {
      if (script) script();
      HostArgv a(args);
      const int status = tessivane_main(a.argc(), a.argv());
      std::printf("## fullscreen=%d headless=%d hidden=%d\n", g_fullscreen, g_headless, g_hidden_window);
      std::printf("## mod_state_dir=%s\n", TessivaneV4::g_user_state_dir.c_str());
      // The real mod session: what start-up initialised it with.
      const RuntimeMods& mods = TessivaneV4::state();
      std::printf("## mod_session %s id=%s entry=%08X initialised=%d\n",
                  mods.manager.root.filename().c_str(), mods.game_id.c_str(), mods.main_entry, mods.initialised);
      startup_fakes_dump();
      return status;
    });
    out.calls = startup_fakes_parse(out.r.out);
    return out;
  }
};

TEST_F(HostMain, HelpAnywhereButNotAsAValue) {
  const MainRun help = run({"--headless", "-h"});
  EXPECT_EQ(help.r.exit_code, 0);
  EXPECT_EQ(help.r.out.rfind("Usage: tessivane [options] [bios-path]\n", 0), 0u) << help.r.out;
  EXPECT_FALSE(help.called("regional_startup"));
  const MainRun value = run({"--set", "--help", "--headless"});
  EXPECT_EQ(value.r.exit_code, 1);
  EXPECT_EQ(value.r.out.find("Usage:"), std::string::npos);
  EXPECT_NE(value.r.err.find("tessivane: warning: --set --help ignored: expected SECTION.KEY=VALUE"), std::string::npos)
      << value.r.err;
}

TEST_F(HostMain, RegionalAnswerEndsBeforeTheBanner) {
  for (int answer : {0, 1}) {
    const MainRun r = run({}, {}, [answer] { startup_fakes().regional_result = answer; });
    EXPECT_EQ(r.r.exit_code, answer);
    EXPECT_EQ(r.r.err, "");
    EXPECT_EQ(r.calls, (std::vector<std::string>{"disc_warning ", "regional_startup"}));
  }
}

TEST_F(HostMain, PhaseACallsInOrderOnTheLauncherPath) {
  t.write("bin/game.toml", kGameToml);
  // SDL's dummy video driver lets the host's SDL start succeed; the launcher window then cannot get
  // an OpenGL context, so the start goes on without it.
  const MainRun r = run({"--launcher"}, {{{"PSX_LAUNCHER_BOOT_TIMING", "1"}, {"SDL_VIDEO_DRIVER", "dummy"}}, {}});
  EXPECT_EQ(r.r.exit_code, 1);
  const std::vector<std::string> expected = {
      "disc_warning ",
      "regional_startup",
      "mark host:main_enter",
      "codegen_forward",
      "crash_handlers",
      "bios_phase_report",
      "mark host:crash_handlers",
      "mark host:game_config_done",
      "mark host:pre_overlay_worker",
      "mark host:before_sdl_init",
      "mark host:after_sdl_init",
      "mark host:setup_checks_done",
      "mark host:before_run_window",
      "mark kesh:run_window:enter",
      "mark kesh:platform_open:begin",
      "mark host:after_run_window",
      "refusal no_disc / No disc selected / No disc image was selected, so the game cannot start.",
      "box No disc selected / No disc image was selected, so the game cannot start.",
      "exit_origin start_refused",
  };
  EXPECT_EQ(r.calls, expected);
  EXPECT_NE(r.r.out.find("## mod_session mods id=SLUS-01234 entry=00010010 initialised=1\n"), std::string::npos)
      << r.r.out;
  const std::string& err = r.r.err;
  EXPECT_EQ(err.rfind("tessivane: main() entered\ntessivane: execution=ENHANCED identity=", 0), 0u) << err;
  const size_t id_at = err.find("identity=") + 9;
  EXPECT_EQ(err.find_first_not_of("0123456789abcdef", id_at), id_at + 64);
  EXPECT_NE(r.r.out.find("tessivane: loaded game config " + (bin() / "game.toml").string() +
                         " (Varnock II, SLUS-01234)\n"),
            std::string::npos)
      << r.r.out;
  // No window: the start goes on as one without a launcher, here to the disc choice.
  EXPECT_NE(err.find("tessivane: no disc image selected; exiting.\n"), std::string::npos) << err;
}

TEST_F(HostMain, DataDirectory) {
  t.write("bin/keybinds.ini", "shipped keys");
  t.write("bin/config.ini", "shipped config");
  t.write("bin/mods/state.toml", "shipped state");
  t.write("bin/user/config.ini", "my config");
  const MainRun ok = run({"--data-dir", "user", "--headless"});
  const fs::path user = bin() / "user";
  EXPECT_NE(ok.r.out.find("tessivane: data directory = " + user.string() + "\n"), std::string::npos) << ok.r.out;
  EXPECT_EQ(host_slurp(user / "keybinds.ini"), "shipped keys");
  EXPECT_EQ(host_slurp(user / "config.ini"), "my config");
  EXPECT_EQ(host_slurp(user / "mods" / "state.toml"), "shipped state");
  EXPECT_NE(ok.r.out.find("## mod_state_dir=" + (user / "mods").string() + "\n"), std::string::npos) << ok.r.out;

  t.write("file", "x");
  struct Case {
    std::string dir, error;
  };
  const Case bad[] = {{(t.root / "file").string(), "not a folder"}, {(t.root / "file" / "sub").string(), ""}};
  for (const Case& c : bad) {
    const MainRun r = run({"--data-dir", c.dir, "--headless"});
    EXPECT_EQ(r.r.exit_code, 1);
    const std::string line = "tessivane: cannot create --data-dir " + c.dir + ": " + c.error;
    EXPECT_NE(r.r.err.find(line), std::string::npos) << r.r.err;
    EXPECT_NE(r.r.out.find("## mod_session  id= entry=00000000 initialised=0\n"), std::string::npos) << r.r.out;
  }
}

TEST_F(HostMain, SetOverridesThenWindowed) {
  const MainRun r = run({"--windowed", "--set", "audio.volume=50", "--set", "nonsense", "--headless"});
  const std::string& out = r.r.out;
  const size_t volume = out.find("tessivane: --set audio.volume=50 (this run only)\n");
  const size_t windowed = out.find("tessivane: --set video.fullscreen=0 (this run only)\n");
  EXPECT_NE(volume, std::string::npos) << out;
  EXPECT_NE(windowed, std::string::npos) << out;
  EXPECT_LT(volume, windowed);
  EXPECT_NE(r.r.err.find("tessivane: warning: --set nonsense ignored: expected SECTION.KEY=VALUE"), std::string::npos);
}

TEST_F(HostMain, BrokenGameTomlIsRecordedWithoutARefusalLine) {
  const fs::path game = t.write("bin/game.toml", "[game\n");
  const MainRun r = run({"--headless"});
  EXPECT_EQ(r.r.exit_code, 1);
  EXPECT_NE(r.r.err.find("tessivane: failed to load --game " + game.string() + ": "), std::string::npos) << r.r.err;
  EXPECT_EQ(r.r.err.find("start refused"), std::string::npos);
  ASSERT_TRUE(r.called("refusal config_unreadable / Configuration could not be read / This program could not read "
                       "its configuration file and cannot start.||" + game.string() + "||"));
  EXPECT_TRUE(r.called("exit_origin start_refused"));
  EXPECT_FALSE(r.called("box"));
  EXPECT_FALSE(r.called("mark host:game_config_done"));
}

TEST_F(HostMain, GameTomlDiscovery) {
  t.write("game.toml", std::string(kGameToml));  // above the program folder
  std::string own = kGameToml;
  own.replace(own.find("Varnock II"), 10, "Own");
  t.write("bin/mygame.game.toml", own);
  struct Case {
    std::string name, loaded;
  };
  const Case cases[] = {{"mygame", "bin/mygame.game.toml"},
                        {"mygame.exe", "bin/mygame.game.toml"},
                        {"tessivane", "game.toml"}};
  for (const Case& c : cases) {
    const MainRun r = run({"--headless"}, {}, {}, c.name);
    EXPECT_NE(r.r.out.find("tessivane: loaded game config " + (t.root / c.loaded).string()), std::string::npos)
        << c.name << ": " << r.r.out;
  }
  // A relative --game is looked up like a runtime file, else used as given.
  const MainRun rel = run({"--game", "game.toml", "--headless"});
  EXPECT_NE(rel.r.out.find("loaded game config " + (t.root / "game.toml").string()), std::string::npos) << rel.r.out;
}

TEST_F(HostMain, DirectBootDiscChoice) {
  // No game.toml: the start goes on without a disc.
  const MainRun none = run({"--no-launcher"});
  EXPECT_FALSE(none.called("refusal no_disc"));
  EXPECT_NE(none.r.err.find("no graphical file picker on this platform — 'Select the game disc image"),
            std::string::npos)
      << none.r.err;
  // The test program links no BIOS back-end: it is the setup host, which refuses at the BIOS choice
  // with the warning it showed.
  EXPECT_TRUE(none.called("refusal setup_program / Setup host — finish Generate & rebuild / This executable is the first-run setup host"));

  t.write("bin/game.toml", kGameToml);
  const MainRun no_disc = run({"--headless"});
  EXPECT_EQ(no_disc.r.exit_code, 1);
  EXPECT_NE(no_disc.r.err.find("tessivane: headless — cannot prompt for 'Select Varnock II disc image (.cue / .bin / "
                               ".img / .iso / .car / .chd)'.\n  Supply it on the command line:  --disc <path>"),
            std::string::npos)
      << no_disc.r.err;
  EXPECT_NE(no_disc.r.err.find("tessivane: no disc image selected; exiting.\ntessivane: start refused (no_disc)\n"),
            std::string::npos);
  EXPECT_TRUE(no_disc.called("refusal no_disc / No disc selected / No disc image was selected, so the game cannot start."));
  EXPECT_FALSE(no_disc.called("box"));
  EXPECT_FALSE(no_disc.called("mark host:before_sdl_init"));

  // A remembered disc in settings.toml, then the disc.cfg sidecar (an image without a disc header
  // still starts; a cue sheet naming no track file would not read).
  const fs::path disc = t.write("discs/game.iso", "x");
  t.write("bin/settings.toml", "[disc]\npath = \"" + disc.string() + "\"\n");
  EXPECT_TRUE(run({"--headless"}).called("refusal setup_program"));
  fs::remove(bin() / "settings.toml");
  t.write("bin/disc.cfg", "../discs/game.iso\n");
  EXPECT_TRUE(run({"--headless"}).called("refusal setup_program"));
}

TEST_F(HostMain, OnlyAnInteractiveRefusalShowsABox) {
  t.write("file", "x");
  const std::string cards = (t.root / "file" / "cards").string();
  const MainRun shown = run({"--memcard-dir", cards});  // the launcher would be shown: somebody watches
  EXPECT_EQ(std::count_if(shown.calls.begin(), shown.calls.end(),
                          [](const std::string& c) { return c.rfind("box Save folder could not be created", 0) == 0; }),
            1);
  EXPECT_FALSE(run({"--memcard-dir", cards, "--launcher", "--headless"}).called("box"));
  t.write("bin/game.toml", kGameToml);
  // PSX_NO_LAUNCHER skips the launcher but the start stays non-interactive: no box.
  const MainRun quiet = run({}, {{{"PSX_NO_LAUNCHER", ""}}, {}});
  EXPECT_TRUE(quiet.called("refusal no_disc"));
  EXPECT_FALSE(quiet.called("box"));
  // The skip-launcher setting makes the start non-interactive too.
  t.write("bin/settings.toml", "[launcher]\nskip_launcher = true\n");
  const MainRun setting = run({});
  EXPECT_TRUE(setting.called("refusal no_disc"));
  EXPECT_FALSE(setting.called("box"));
}

TEST_F(HostMain, MemcardDirThatCannotBeCreatedIsRefused) {
  t.write("file", "x");
  const std::string dir = (t.root / "file" / "cards").string();
  const MainRun r = run({"--memcard-dir", dir, "--headless"});
  EXPECT_EQ(r.r.exit_code, 1);
  EXPECT_NE(r.r.err.find("tessivane: cannot create --memcard-dir " + dir + ": "), std::string::npos) << r.r.err;
  EXPECT_TRUE(r.called("refusal memcard_dir / Save folder could not be created / The folder for memory cards could "
                       "not be created, so the game cannot start.||" + dir + "||"));
  const MainRun ok = run({"--memcard-dir", "cards", "--headless"});
  EXPECT_NE(ok.r.out.find("tessivane: CLI writable-state directory = " + (bin() / "cards").string()), std::string::npos);
  EXPECT_TRUE(fs::is_directory(bin() / "cards"));
}

TEST_F(HostMain, AuditOfModPlugins) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* verdict;
  };
  // The thirteen built-in plug-ins are registered before main's work; roots without their bundled
  // manifests declare none of them ("-x" is a root too: only "--" ends the list).
  const std::string empty_root = (t.root / "no-mods").string();
  const Case cases[] = {{{"--audit-mod-plugins"}, 1, "FAIL"},
                        {{"--set", "--audit-mod-plugins", empty_root, "-x", "--headless"}, 1, "FAIL"}};
  const char* const sorted[] = {"psx.8mb-ram",     "psx.bezel",       "psx.cd-speed",
                                "psx.crt-filter",  "psx.debug-server", "psx.enhanced-audio",
                                "psx.fast-loading", "psx.hd-textures", "psx.image-filtering",
                                "psx.internal-resolution", "psx.pgxp", "psx.post-processing", "psx.rewind"};
  std::string undeclared;
  for (const char* id : sorted) undeclared += std::string("  UNDECLARED (can never run): ") + id + "\n";
  for (const Case& c : cases) {
    const MainRun r = run(c.args);
    EXPECT_EQ(r.r.exit_code, c.status);
    EXPECT_NE(r.r.out.find(" 13 registered id(s)\n"), std::string::npos) << r.r.out;
    EXPECT_NE(r.r.out.find(undeclared), std::string::npos) << r.r.out;
    EXPECT_NE(r.r.out.find("mod plugin audit: " + std::string(c.verdict) + "\n"), std::string::npos) << r.r.out;
    EXPECT_FALSE(r.called("crash_handlers"));
  }
  // A broken manifest under a root and a file given as a root: both are named, the audit fails.
  const fs::path broken = t.write("mods/bad/manifest.toml", "id =");
  const fs::path file = t.write("plain.txt", "x");
  const MainRun r = run({"--audit-mod-plugins", (t.root / "mods").string(), file.string()});
  EXPECT_EQ(r.r.exit_code, 1);
  EXPECT_NE(r.r.out.find("  manifest error: " + broken.string() + ": "), std::string::npos) << r.r.out;
  EXPECT_NE(r.r.out.find("  manifest error: " + file.string() + ": not a directory\n"), std::string::npos) << r.r.out;
  EXPECT_NE(r.r.out.find("mod plugin audit: FAIL\n"), std::string::npos) << r.r.out;
}

TEST_F(HostMain, LauncherDiscCheck) {
  t.write("bin/game.toml", std::string(kGameToml) + "");
  const fs::path disc = t.write("d.cue", "");
  struct Case {
    int result, verdict, iso, handoff, status;
  };
  const Case cases[] = {{1, 1, 1, 0, 0}, {1, 2, 1, 0, 1}, {1, 1, 0, 0, 1}, {1, 1, 1, 1, 1}, {0, 1, 1, 0, 1}};
  for (const Case& c : cases) {
    const MainRun r = run({"--launcher-disc-check", "--disc", disc.string()}, {}, [c] {
      StartupFakes& f = startup_fakes();
      f.verify_result = c.result;
      std::snprintf(f.verify.serial, sizeof f.verify.serial, "SLUS_012.34");
      f.verify.verdict = c.verdict;
      f.verify.expected_disc = c.iso;
      f.verify.restart_requested = c.handoff;
    });
    EXPECT_EQ(r.r.exit_code, c.status) << c.verdict << c.iso << c.handoff;
    char line[512];
    std::snprintf(line, sizeof line,
                  "launcher-disc-check expected=SLUS-01234 serial=SLUS_012.34 verdict=%d iso=%d handoff=%d "
                  "crc_required=0 config=%s\n",
                  c.verdict, c.iso, c.handoff, (bin() / "game.toml").c_str());
    EXPECT_NE(r.r.out.find(line), std::string::npos) << r.r.out;
    EXPECT_TRUE(r.called("ae_disc_verify " + disc.string()));
    EXPECT_FALSE(r.called("mark host:before_sdl_init"));
  }
}

// The worker's exception surfaces at the join before a direct boot: a bundled compiler that the
// toolchain names is missing.
TEST_F(HostMain, OverlayWorkerFailureAtTheJoin) {
  t.write("bin/game.toml", std::string(kGameToml) + "[runtime]\noverlay_cache = true\n");
  t.write("bin/overlay_toolchain/compiler.txt", "bin/missing-gcc\n");
  const MainRun r = run({"--headless", "--disc", t.write("d.cue", "").string()});
  EXPECT_EQ(r.r.exit_code, 1);
  EXPECT_NE(r.r.err.find("tessivane: overlay cache init failed: bundled overlay compiler is missing"), std::string::npos)
      << r.r.err;
  EXPECT_NE(r.r.err.find("tessivane: start refused (overlay_cache)\n"), std::string::npos);
  EXPECT_TRUE(r.called("refusal overlay_cache / Game could not start / The cache of compiled game code could not be "
                       "prepared, so the game cannot start.||bundled overlay compiler is missing"));
}

TEST_F(HostMain, GameModeAndFullscreen) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string line;  // empty: no game-mode line
  };
  const Case cases[] = {
      {{"--game-mode", "--disc", "d.cue"}, {}, "tessivane: game mode (--game-mode): fullscreen, no launcher\n"},
      {{"--game-mode"}, {}, "tessivane: game mode (--game-mode): fullscreen, launcher first (no disc set up yet)\n"},
      {{"--game-mode", "--launcher", "--disc", "d.cue"},
       {},
       "tessivane: game mode (--game-mode): fullscreen, launcher first (no disc set up yet)\n"},
      {{}, {{"SteamGamepadUI", "1"}}, "tessivane: game mode (Steam gamepad session): fullscreen, launcher first"},
      {{"--game-mode", "--headless"}, {}, ""},
      {{"--no-game-mode"}, {{"PSX_GAME_MODE", "1"}}, ""},
  };
  for (const Case& c : cases) {
    const MainRun r = run(c.args, {c.env, {}});
    if (c.line.empty()) EXPECT_EQ(r.r.out.find("game mode"), std::string::npos) << r.r.out;
    else EXPECT_NE(r.r.out.find(c.line), std::string::npos) << r.r.out;
  }
  // The command line wins over game mode's fullscreen.
  EXPECT_NE(run({"--game-mode", "--disc", "d.cue"}).r.out.find("## fullscreen=1 "), std::string::npos);
  EXPECT_NE(run({"--game-mode", "--disc", "d.cue", "--windowed"}).r.out.find("## fullscreen=0 "), std::string::npos);
  EXPECT_NE(run({"--fullscreen", "--headless"}).r.out.find("## fullscreen=1 "), std::string::npos);
}

TEST_F(HostMain, HeadlessAndHiddenSwitches) {
  struct Case {
    const char* var;
    const char* value;
    const char* flags;
  };
  const Case cases[] = {
      {"PSX_HEADLESS", "1", "headless=1 hidden=0"}, {"PSX_HEADLESS", "0", "headless=0 hidden=0"},
      {"PSX_HEADLESS", "", "headless=0 hidden=0"},  {"PSX_HEADLESS", "yes", "headless=1 hidden=0"},
      {"PSX_HIDDEN_WINDOW", "1", "headless=0 hidden=1"}, {"PSX_HIDDEN_WINDOW", "0", "headless=0 hidden=0"},
  };
  for (const Case& c : cases) {
    const MainRun r = run({"--no-launcher"}, {{{c.var, c.value}}, {}});
    EXPECT_NE(r.r.out.find(c.flags), std::string::npos) << c.var << "=" << c.value << ": " << r.r.out;
    const bool quiet = std::string(c.flags) != "headless=0 hidden=0";
    EXPECT_EQ(r.r.err.find("cannot prompt") != std::string::npos, quiet) << c.var << "=" << c.value;
  }
}

}  // namespace
