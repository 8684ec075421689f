// The launcher hand-off's verdicts, the BIOS choice after the launcher, the built-in plug-ins, and the
// machine stage's pure rules (window size, disc speed, PSX_LOAD_SLOT, the exit trace). Cases that
// start SDL, register BIOS back-ends or exit run in a child.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "common/crc32.h"
#include "common/psx_env.h"
#include "config/user_settings.h"
#include "diag/diag_services.h"
#include "diag/parity_trace.h"
#include "disc/cdrom.h"
#include "disc/tests/disc_test_util.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "host/bios_selection.h"
#include "host/builtin_plugins.h"
#include "host/disc_tray_hook.h"
#include "host/fntrace_tail.h"
#include "host/frame_loop.h"
#include "host/frame_pacing.h"
#include "host/game_config_push.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "host/host_video_globals.h"
#include "host/machine_run.h"
#include "host/menu_host.h"
#include "host/mod_host_setters.h"
#include "host/pad_external_input.h"
#include "host/pad_shortcuts.h"
#include "host/player_settings_provider.h"
#include "host/session_resets.h"
#include "host/session_start.h"
#include "host/speed_modes.h"
#include "host/start_refusal.h"
#include "host/sw_present.h"
#include "host/tests/host_test_support.h"
#include "host/video_resolution.h"
#include "host/video_start.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "launcher/launcher_entry.h"
#include "launcher/start_refusal.h"
#include "mods/mod_builtins.h"
#include "mods/mod_hooks.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_services.h"
#include "mods/mod_texture_banks.h"
#include "mods/netplay_profile.h"
#include "overlay/host_osd.h"
#include "overlay/psx_disc_tray.h"
#include "overlay/text_xlate.h"
#include "render/gl/gl_present_settings.h"
#include "render/gl/gl_renderer.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/starvation_ring.h"
#include "runtime/exec/overlay_loader.h"
#include "state/psx_lobby_client.h"
#include "state/psx_netplay.h"
#include "state/psx_rewind.h"
#include "state/replay_session.h"
#include "testing/child_process.h"
#include "testing/crc_forge.h"
#include "testing/test_time.h"
#include "tools/lobbyd/lobbyd_server.h"

namespace fs = std::filesystem;

// ---- Recording fakes of the launcher window and the function-trace ring ----

namespace {
int s_verdict = 2;
std::string s_path_out;
std::string s_disc_in;
std::function<void(KeshLauncherCSettings*)> s_edit;  // what the player changes in the window
KeshLauncherCSettings s_shown{};                      // the block as the window received it
KeshLauncherCGameInfo s_info{};                       // the game information as the window received it
int s_setup_required = -1;
uint64_t s_fntrace_counter = 0;
bool s_rebuild_job = false;           // the setup host installs its Generate & rebuild job
void fake_rebuild() {}
}  // namespace

int psx_game_codegen_setup_apply(KeshLauncherCGameInfo* info) {
  if (s_rebuild_job) info->rebuild_game = fake_rebuild;
  return 0;
}

namespace {
void (*s_activate)() = nullptr;  // what the selected mods do when activated
}  // namespace

namespace {
int s_tray_resets = 0;                  // disc-tray session resets
}  // namespace

void psx_disc_tray_reset_session() { ++s_tray_resets; }

// ---- Recording fakes of the mod enhancements a session starts without ----
namespace {
std::vector<std::string> s_calls;  // the mod enhancement calls of a session start, in order
void call(const std::string& what) { s_calls.push_back(what); }
int s_immediate_valid = 1;
}  // namespace

void psx_mod_set_texture_bank_resolver(int (*resolve)(uint32_t)) { call(resolve ? "bank_resolver" : "bank_resolver=none"); }
void psx_mod_set_texture_bank_batching(int on) { call("bank_batching=" + std::to_string(on)); }
void psx_mod_set_adaptive_backdrop_preload(int on) { call("backdrop=" + std::to_string(on)); }
int psx_mod_set_draw_distance_clamp(int on) {
  call("clamp=" + std::to_string(on));
  return 0;
}
void psx_mod_immediate_reset() { call("immediate_reset"); }
void psx_mod_immediate_begin_session(int online) { call("immediate_begin=" + std::to_string(online)); }
int psx_mod_immediate_session_valid() { return s_immediate_valid; }
void text_xlate_set_language(const char* code) { call(std::string("language=") + (code ? code : "none")); }
namespace {
void plugin_idle() {}
// The title's online profile, registered with its simulation plug-in over a mod session on an empty
// mods folder (as start-up leaves it), so that the title commit of an online start goes through.
void title_profile(VIZOveNetplayProfile* profile, const fs::path& root, bool simulation_registered = true) {
  profile->id = "t.sim";
  profile->version = "1";
  if (simulation_registered) psx_mod_register_activation_plugin("t.sim", &plugin_idle);
  psx_mod_register_netplay_profile(profile);
  std::string error;
  fs::create_directories(root / "mods");
  TessivaneV4::mod_runtime_initialize(root / "mods", "X", 0x80010000u, "", &error);
}
}  // namespace

namespace TessivaneV4 {
void mod_runtime_activate_plugins() {
  if (s_activate) s_activate();
}
}  // namespace TessivaneV4

int kesh_launcher_run_window(const char*, KeshLauncherCSettings* block, const KeshLauncherCGameInfo* info,
                             const char*, const char* disc_in, char* path_out, int size) {
  s_disc_in = disc_in ? disc_in : "";
  s_shown = *block;
  s_info = *info;
  s_setup_required = info->setup_required;
  if (s_edit) s_edit(block);
  std::snprintf(path_out, static_cast<size_t>(size), "%s", s_path_out.c_str());
  return s_verdict;
}

std::vector<std::string> s_tray_log;  // what a disc swap tells the player
void host_osd_push(const char* text, int ms) { s_tray_log.push_back(std::string(text) + " " + std::to_string(ms)); }

uint64_t fntrace_counter() { return s_fntrace_counter; }
int fntrace_entry(uint64_t seq, FnTraceEntry* out) {
  const uint32_t s = static_cast<uint32_t>(seq);
  *out = FnTraceEntry{s, 0x80010000u + s, 0x80020000u + s, 0x801FFF00u, s, s + 1};
  return 1;
}

namespace {

class SessionStart : public ::testing::Test {
 protected:
  HostTempDir t;
  fs::path bin() const { return t.root / "bin"; }
  std::string argv0() const { return (bin() / "tessivane").string(); }
  void SetUp() override { fs::create_directories(bin()); }
  // The hand-off with the window's verdict; `prepare` fills the inputs beyond the program path.
  int handoff(int verdict, LauncherHandoffResult* out,
              const std::function<void(LauncherHandoffInputs&)>& prepare = {}) const {
    s_verdict = verdict;
    LauncherHandoffInputs in;
    const std::string a0 = argv0();
    in.argv0 = a0.c_str();
    if (prepare) prepare(in);
    return launcher_handoff(in, out);
  }
};

TEST_F(SessionStart, LauncherVerdicts) {
  struct Case {
    int verdict;
    std::string path_out;
    int status;         // what launcher_handoff answers, or the child's exit status
    bool played;
    const char* line;   // on stdout or stderr
  };
  const Case cases[] = {
      {0, "/discs/chosen.cue", -1, true, ""},
      {1, "", 0, false, "tessivane: launcher closed; exiting.\n"},
      {2, "", -1, false, ""},
      {9, "", -1, false, ""},  // unknown verdicts act as "no window"
      {3, "", 1, false, "tessivane: relaunch after generate/rebuild\n"},
  };
  for (const Case& c : cases) {
    const std::string proposed = t.write("discs/proposed.iso", "x").string();
    const TvChildResult r = tv_run_in_child({{{"SDL_VIDEO_DRIVER", "dummy"}}, {}}, [&] {
      s_verdict = c.verdict;
      s_path_out = c.path_out;
      LauncherHandoffInputs in;
      const std::string a0 = argv0();
      in.argv0 = a0.c_str();
      in.title = "Varnock II";
      in.disc_proposal = proposed;
      LauncherHandoffResult out;
      const int status = launcher_handoff(in, &out);
      std::printf("status=%d played=%d disc=%s in=%s\n", status, out.played, out.disc_out.c_str(), s_disc_in.c_str());
      return 0;
    });
    const std::string all = r.out + r.err;
    if (c.verdict == 3) {
      EXPECT_EQ(r.exit_code, 1);
    } else {
      char expect[200];
      std::snprintf(expect, sizeof expect, "status=%d played=%d disc=%s in=%s\n", c.status, c.played,
                    c.path_out.c_str(), proposed.c_str());
      EXPECT_NE(r.out.find(expect), std::string::npos) << c.verdict << ": " << all;
    }
    if (*c.line) {
      EXPECT_NE(all.find(c.line), std::string::npos) << c.verdict << ": " << all;
    }
    // "Play" and "closed" save settings.toml; the others leave it alone.
    EXPECT_EQ(fs::exists(bin() / "settings.toml"), c.verdict <= 1) << c.verdict;
    fs::remove(bin() / "settings.toml");
  }
}

// A match the lobby hands over cannot be played without a peer transport: the launcher opens again on
// the lobby and says why, back in the LAN room the player hosted, the refusal is recorded, and closing
// it then ends the program as usual.
TEST_F(SessionStart, AMatchTheBuildCannotPlayGoesBackToTheLobby) {
  const TvChildResult r = tv_run_in_child({{{"SDL_VIDEO_DRIVER", "dummy"}}, {}}, [&] {
    std::string error;
    Lobbyd* server = lobbyd_create(0, &error);
    if (!server) return std::printf("lobbyd: %s\n", error.c_str()), 1;
    std::atomic<bool> stop{false};
    std::thread serve([&] {
      while (!stop) lobbyd_step(server, 5);
    });
    setenv("PSX_LOBBY_STANDIN", ("127.0.0.1:" + std::to_string(lobbyd_port(server))).c_str(), 1);
    psx_env_forget_answers();
    int windows = 0;
    std::string second;
    s_edit = [&](KeshLauncherCSettings* b) {
      if (++windows == 1) {
        auto* t = static_cast<KeshLauncherCNetplayCallbacks*>(const_cast<void*>(s_info.netplay_callbacks));
        t->connect(t->user_data);
        tv_wait_until([&] { return t->pump(t->user_data), t->is_connected(t->user_data) != 0; }, 60);
        t->create_room(t->user_data, "Ann's Lobby", "127.0.0.1:7790", "", nullptr, 1, 2);
        tv_wait_until([&] { return t->pump(t->user_data), t->in_room(t->user_data) != 0; }, 60);
        KeshLauncherCNetplayLaunch match{};
        match.pending = 1;
        match.session = 77;
        std::memcpy(b->MatchBlock, &match, sizeof match);
        s_verdict = 0;  // the lobby's start: "play" with the match
      } else {
        int32_t pending = 0;
        std::memcpy(&pending, b->MatchBlock, sizeof pending);
        const char* lan = s_info.netplay_return_lan_endpoint;
        second = std::to_string(s_info.netplay_return_to_lobby) + "|" +
                 (s_info.netplay_return_reason ? s_info.netplay_return_reason : "") + "|" + std::to_string(pending) +
                 "|" + (lan ? lan : "none");
        s_verdict = 1;  // then the player closes the window
      }
    };
    LauncherHandoffInputs in;
    const std::string a0 = argv0();
    in.argv0 = a0.c_str();
    LauncherHandoffResult out;
    const int status = launcher_handoff(in, &out);
    const char* refusal = psx_start_refusal_kind();
    std::printf("windows=%d status=%d played=%d second=%s refusal=%s\n", windows, status, out.played ? 1 : 0,
                second.c_str(), refusal ? refusal : "");
    std::fflush(stdout);
    stop = true;
    serve.join();
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("windows=2 status=0 played=0 second=1|The lobby started a match, but this build has no "
                       "peer-to-peer transport, so the match cannot be played.|0|127.0.0.1:7790 "
                       "refusal=netplay_no_transport"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_NE(r.err.find("taken from the lobby; no peer transport; back to the lobby"), std::string::npos) << r.err;
}

// What the player leaves in the block after "play" becomes the start's BIOS, cards and disc, and is
// remembered in settings.toml, bios.cfg and disc.cfg.
TEST_F(SessionStart, LauncherBlockReadBack) {
  const std::string long_card = (t.root / std::string(600, 'c')).string() + ".mcd";
  struct Case {
    const char* name;
    std::function<void(KeshLauncherCSettings*)> edit;
    const char* bios;  // the start's BIOS text afterwards
    std::string card1;
  };
  const std::string other = t.write("bin/other.bin", "x").string();
  const Case cases[] = {
      {"unchanged: the long card path is kept whole", {}, "bios/homebios.bin", long_card},
      {"BIOS cleared: HomeBIOS", [](KeshLauncherCSettings* b) { b->BiosPath[0] = '\0'; }, "bios/homebios.bin",
       long_card},
      {"card and BIOS chosen", [&](KeshLauncherCSettings* b) {
         std::snprintf(b->BiosPath, sizeof b->BiosPath, "%s", other.c_str());
         std::snprintf(b->Memcard1Path, sizeof b->Memcard1Path, "%s", "cards/one.mcd");
         b->Memcard2Enabled = 0;
       }, "other.bin", "cards/one.mcd"},
  };
  for (const Case& c : cases) {
    const TvChildResult r = tv_run_in_child({{{"SDL_VIDEO_DRIVER", "dummy"}}, {}}, [&] {
      s_verdict = 0;
      s_edit = c.edit;
      LauncherHandoffInputs in;
      const std::string a0 = argv0();
      in.argv0 = a0.c_str();
      in.cards[0] = long_card;
      LauncherHandoffResult out;
      launcher_handoff(in, &out);
      std::printf("shown=%zu setup=%d bios=%s card1=%s card2=%d\n", std::strlen(s_shown.Memcard1Path),
                  s_setup_required, fs::path(out.bios_text).filename().c_str(), out.cards[0].c_str(),
                  out.card_enabled[1]);
      return 0;
    });
    // The start's card file is anchored on the user folder; settings.toml keeps the text.
    const std::string start_card = fs::path(c.card1).is_absolute() ? c.card1 : (bin() / c.card1).string();
    EXPECT_NE(r.out.find("shown=511 setup=0 bios=" + fs::path(c.bios).filename().string() + " card1=" + start_card +
                         " card2=" + (c.edit && c.card1 != long_card ? "0" : "1")),
              std::string::npos)
        << c.name << ": " << r.out << r.err;
    const std::string saved = host_slurp(bin() / "settings.toml");
    EXPECT_NE(saved.find(c.card1), std::string::npos) << c.name << ": " << saved;
    fs::remove(bin() / "settings.toml");
  }
}

// The block shows the running values; "launcher closed" saves what the player changed.
TEST_F(SessionStart, LauncherBlockShowsTheRunningValuesAndClosedSavesTheChanges) {
  t.write("bin/settings.toml", "[video]\nfov_scale = 1.5\n");  // a key the launcher does not show
  const TvChildResult r = tv_run_in_child({{{"SDL_VIDEO_DRIVER", "dummy"}}, {}}, [&] {
    s_verdict = 1;
    s_edit = [](KeshLauncherCSettings* b) {
      b->DisplayAspect = 1;
      b->Deadzone[0] = 20;
      b->VSync = 2;
      b->SkipLauncher = 1;
      std::snprintf(b->NetplayName, sizeof b->NetplayName, "%s", "Ilse");
    };
    g_video_win_w = 1000;
    g_video_vsync = -1;
    g_video_aspect_num = 21, g_video_aspect_den = 9;
    PlayerStart player;
    player.p1_device = "Pad Z";
    player.language_codes = {"en", "de"};
    player.language = "de";
    LauncherHandoffInputs in;
    const std::string a0 = argv0();
    in.argv0 = a0.c_str();
    in.player = &player;
    in.memcard_dir = "/saves";
    LauncherHandoffResult out;
    const int status = launcher_handoff(in, &out);
    std::printf("status=%d scale=%d vsync=%d view=%d source=%d pad=%s lang=%d card2=%s\n", status,
                s_shown.WindowScale, s_shown.VSync, s_shown.DisplayAspect, s_shown.Source[0], s_shown.PadGuid[0],
                s_shown.Language, s_shown.Memcard2Path);
    return 0;
  });
  EXPECT_NE(r.out.find("status=0 scale=3 vsync=3 view=2 source=2 pad=Pad Z lang=1 card2=/saves/card2.mcd"),
            std::string::npos)
      << r.out << r.err;
  const std::string saved = host_slurp(bin() / "settings.toml");
  for (const char* line : {"aspect_ratio      = \"16:9\"", "vsync             = \"immediate\"", "skip_launcher = true",
                           "player_name = \"Ilse\"", "p1_deadzone = 6553", "fov_scale         = 1.5"})
    EXPECT_NE(saved.find(line), std::string::npos) << line << "\n" << saved;
}

// Without a bios.cfg beside the program, a retail image of the expected model in a folder above it
// is adopted; an existing bios.cfg, even an empty one, means the player already chose.
TEST_F(SessionStart, RetailBiosNearTheProgramIsAdoptedOnce) {
  std::vector<uint8_t> image(kExpectedBiosSize, 0x5A);
  tv_forge_crc32(&image, kExpectedBiosCrc);
  fs::create_directories(t.root / "system");
  const fs::path retail = t.root / "system" / "SCPH-5552.bin";
  std::ofstream(retail, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  t.write("bios/SCPH5552.BIN", "too short");  // the wrong size is passed over
  for (const bool sidecar : {false, true}) {
    if (sidecar) t.write("bin/bios.cfg", "");
    const TvChildResult r = tv_run_in_child({{{"SDL_VIDEO_DRIVER", "dummy"}}, {}}, [&] {
      LauncherHandoffResult out;
      handoff(2, &out);
      return 0;
    });
    const std::string line = "tessivane: setup adopted retail BIOS " + retail.string() + "\n";
    EXPECT_EQ(r.err.find(line) != std::string::npos, !sidecar) << r.err;
    EXPECT_EQ(host_slurp(bin() / "bios.cfg").find(retail.string()) != std::string::npos, !sidecar);
  }
}

// A remembered disc that does not read or is another title's is not offered; the disc named on the
// command line is, whatever it is, so the launcher says what is wrong with it. A missing disc never
// asks for the first-run set-up (the dashboard asks for it); a disc recorded beside the program does
// not change that.
TEST_F(SessionStart, ProposedDiscsAndTheSetUp) {
  disc_test::TempDir discs;
  const std::string other = disc_test::write_all_forms(disc_test::build(disc_test::standard_spec(0)), discs, "d").cue;
  const std::string gone = discs.file("gone.cue");
  struct Row {
    const char* name;
    std::string proposal;
    bool given;
    std::string offered;
    std::string disc_cfg;
  } rows[] = {
      {"remembered disc of another title", other, false, "", ""},
      {"the same disc named on the command line", other, true, other, ""},
      {"a missing disc named on the command line", gone, true, gone, ""},
      {"no disc, a readable one recorded", "", false, "", other},
      {"no disc, a missing one recorded", "", false, "", gone},
  };
  for (const Row& row : rows) {
    fs::remove(bin() / "disc.cfg");
    if (!row.disc_cfg.empty()) t.write("bin/disc.cfg", row.disc_cfg + "\n");
    const TvChildResult r = tv_run_in_child({{{"SDL_VIDEO_DRIVER", "dummy"}}, {}}, [&] {
      s_verdict = 2;
      LauncherHandoffInputs in;
      const std::string a0 = argv0();
      in.argv0 = a0.c_str();
      in.disc_proposal = row.proposal;
      in.disc_given = row.given;
      in.game.id = "SLUS-99999";
      LauncherHandoffResult out;
      launcher_handoff(in, &out);
      std::printf("in=[%s] setup=%d\n", s_disc_in.c_str(), s_setup_required);
      return 0;
    });
    EXPECT_NE(r.out.find("in=[" + row.offered + "] setup=0\n"), std::string::npos) << row.name << ": " << r.out << r.err;
  }
}

TEST_F(SessionStart, RestartVerdictRunsTheSameArgumentsAgain) {
  const TvChildResult r = tv_run_in_child({{{"SDL_VIDEO_DRIVER", "dummy"}}, {}}, [&] {
    s_verdict = 4;
    // The same program with its arguments: here this test binary, asked only to list one test.
    static std::string self = fs::read_symlink("/proc/self/exe").string(), filter = "--gtest_list_tests",
                       one = "--gtest_filter=SessionStart.RestartVerdict*";
    static char* args[] = {self.data(), filter.data(), one.data(), nullptr};
    g_main_argv = args;
    LauncherHandoffInputs in;
    LauncherHandoffResult out;
    return launcher_handoff(in, &out);
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("RestartVerdictRunsTheSameArgumentsAgain"), std::string::npos) << r.out;
}

// A BIOS image of 512 KiB and the back-end record that matches it.
struct FakeBios {
  PsxBiosIdentity identity{};
  PsxBiosBackend backend{};
  fs::path file;
};

void fake_bios(FakeBios* b, const fs::path& file, uint8_t fill, int bundled, const char* id) {
  std::vector<uint8_t> image(524288, fill);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  b->file = file;
  b->identity.size = 524288;
  b->identity.crc32 = crc32_compute(image.data(), image.size());
  b->identity.sha256 = "";
  b->identity.image_id = id;
  b->identity.bundled = bundled;
  b->backend.identity = &b->identity;
}

// What the launcher offers for the set-up: Generate & rebuild, the BIOS choice, and preparing a BIOS
// module when modules can be built beside the program and the setup host has no rebuild job.
TEST_F(SessionStart, SetupOffers) {
  for (const char* file : {"python/bin/python3", "bios_module_build.py", "tessivane-bios", "tcc/tcc"})
    t.write("toolchain/" + std::string(file), "");
  struct Case {
    const char* name;
    bool open, retail, toolchain, rebuild_job;
    const char* want;
  };
  const Case cases[] = {
      {"setup host", false, false, false, false, "regen=1 shown=1 prepare=0"},
      {"setup host with its rebuild job", false, false, false, true, "regen=1 shown=1 prepare=0"},
      {"HomeBIOS alone", true, false, false, false, "regen=0 shown=0 prepare=0"},
      {"a retail back-end to choose", true, true, false, false, "regen=0 shown=1 prepare=0"},
      {"BIOS modules can be built", true, false, true, false, "regen=0 shown=1 prepare=1 Prepare BIOS"},
      {"modules, but the rebuild job is installed", true, false, true, true, "regen=1 shown=1 prepare=0"},
  };
  for (const Case& c : cases) {
    const TvChildResult r = tv_run_in_child({{{"SDL_VIDEO_DRIVER", "dummy"}}, {}}, [&] {
      static FakeBios open, retail;
      fs::create_directories(bin() / "bios");
      fake_bios(&open, bin() / "bios" / "homebios.bin", 0x11, 1, "HomeBIOS");
      fake_bios(&retail, bin() / "retail.bin", 0x22, 0, "SCPH-5552");
      if (c.open) psx_bios_register(&open.backend);
      if (c.retail) psx_bios_register(&retail.backend);
      if (c.toolchain) fs::create_directory_symlink(t.root / "toolchain", bin() / "overlay_toolchain");
      s_rebuild_job = c.rebuild_job;
      LauncherHandoffResult out;
      handoff(2, &out);
      std::printf("regen=%d shown=%d prepare=%d%s%s\n", g_lnch_can_regen, s_info.uses_bios,
                  s_info.bios_prepare != nullptr, s_info.bios_prepare ? " " : "",
                  s_info.bios_prepare ? s_info.bios_prepare_button : "");
      // Without SDL the rebuild job is not offered.
      KeshLauncherCGameInfo info{};
      launcher_setup_offers(&info, argv0().c_str(), false);
      std::printf("no SDL: regen=%d\n", g_lnch_can_regen);
      return 0;
    });
    EXPECT_NE(r.out.find(std::string(c.want) + "\n"), std::string::npos) << c.name << ": " << r.out << r.err;
    if (c.rebuild_job) {
      EXPECT_NE(r.out.find("no SDL: regen=0\n"), std::string::npos) << c.name << ": " << r.out;
    }
    fs::remove(bin() / "overlay_toolchain");
  }
}

// The launcher's mod screens get the mod runtime's table with the player settings beside it, and the
// mod runtime is told that this launcher plays offline.
TEST_F(SessionStart, ModProviderAndOfflineContext) {
  const TvChildResult r = tv_run_in_child({{{"SDL_VIDEO_DRIVER", "dummy"}}, {}}, [&] {
    LauncherHandoffResult out;
    handoff(2, &out);
    const auto count = reinterpret_cast<KeshModFeatureCountFn>(s_info.mod_provider->slots[14]);
    std::printf("features=%d context=%d\n", count(s_info.mod_provider->slots[0]),
                int(TessivaneV4::state().launcher_netplay_context));
    reinterpret_cast<void (*)(int)>(s_info.netplay_context_changed)(1);
    std::printf("changed=%d\n", int(TessivaneV4::state().launcher_netplay_context));
    return 0;
  });
  EXPECT_NE(r.out.find("features=3 context=0\nchanged=1\n"), std::string::npos) << r.out << r.err;
}

// After "play" the player settings written while the window was open count for this start, and the
// card folder and files the player chose are anchored on the user folder (unless --memcard-dir).
TEST_F(SessionStart, PlayAppliesThePlayerSettingsAndAnchorsTheCards) {
  for (const bool cli_folder : {false, true}) {
    t.write("bin/settings.toml", "");
    const TvChildResult r = tv_run_in_child({{{"SDL_VIDEO_DRIVER", "dummy"}}, {}}, [&] {
      player_settings_load(bin() / "settings.toml");
      s_edit = [&](KeshLauncherCSettings* b) {
        // The launcher's settings pages write settings.toml while the window is open.
        t.write("bin/settings.toml",
                "settings_format = 2\n[video]\nfast_boot = true\ndithering = \"fine\"\n[audio]\nbuffer_ms = 64\n"
                "[runtime]\nbios_hle_keep_intro = true\n[memcard]\ndir = \"saves/../cards\"\n");
        std::snprintf(b->Memcard1Path, sizeof b->Memcard1Path, "%s", "cards/../cards/one.mcd");
        std::snprintf(b->Memcard2Path, sizeof b->Memcard2Path, "%s", "/abs/two.mcd");
      };
      g_video_dithering = 1;
      LauncherHandoffResult out;
      handoff(0, &out, [&](LauncherHandoffInputs& in) {
        in.memcard_dir = "/start/cards";
        in.memcard_dir_from_cli = cli_folder;
        in.audio_buffer_ms = 120;
      });
      std::printf("buffer=%d intro=%d fast_boot=%d hle=%d dither=%d\nfolder=[%s] player=[%s]\ncards=%s %s\n",
                  out.audio_buffer_ms, out.keep_intro, out.fast_boot, out.bios_hle, g_video_dithering,
                  out.memcard_dir.c_str(), out.player.memcard_dir.c_str(), out.cards[0].c_str(), out.cards[1].c_str());
      return 0;
    });
    const std::string folder = cli_folder ? "" : (bin() / "cards").string();
    EXPECT_NE(r.out.find("buffer=64 intro=1 fast_boot=1 hle=1 dither=2\nfolder=[" + folder + "] player=[" + folder +
                         "]\ncards=" + (bin() / "cards" / "one.mcd").string() + " /abs/two.mcd\n"),
              std::string::npos)
        << cli_folder << ": " << r.out << r.err;
  }
}

TEST_F(SessionStart, BiosChoiceMatrix) {
  fs::create_directories(bin() / "bios");
  struct Case {
    const char* name;
    bool open_registered, open_file, homebios_allowed, retail_registered;
    std::string cli;  // --bios text ("" none)
    int status;
    const char* chosen;  // file name of the chosen BIOS, or the refusal kind
  };
  const Case cases[] = {
      {"setup host", false, false, true, false, "", 1, "setup_program"},
      {"HomeBIOS taken directly", true, true, true, false, "", -1, "homebios.bin"},
      {"HomeBIOS image missing", true, false, true, false, "", 1, "no_bios"},
      {"HomeBIOS not allowed, nothing else", true, true, false, false, "", 1, "no_bios"},
      {"retail image from the command line", true, true, true, true, "retail.bin", -1, "retail.bin"},
      {"unknown image falls back to HomeBIOS", true, true, true, true, "other.bin", -1, "homebios.bin"},
      {"missing command-line image falls back", true, true, true, true, "missing.bin", -1, "homebios.bin"},
  };
  for (const Case& c : cases) {
    const TvChildResult r = tv_run_in_child({{{"TESSIVANE_BIOS_DIR", (t.root / "shared").string()}}, {}}, [&] {
      g_headless = 1;  // no message boxes
      if (chdir(t.root.c_str()) != 0) return 2;  // relative BIOS paths resolve here, not in the build folder
      static FakeBios open, retail, other;
      fake_bios(&open, bin() / "bios" / "homebios.bin", 0x11, 1, "HomeBIOS");
      fake_bios(&retail, bin() / "retail.bin", 0x22, 0, "SCPH-5552");
      fake_bios(&other, bin() / "other.bin", 0x33, 0, "other");
      if (c.open_registered) psx_bios_register(&open.backend);
      if (c.retail_registered) psx_bios_register(&retail.backend);
      if (!c.open_file) fs::remove(open.file);
      s_homebios_allowed = c.homebios_allowed;
      SessionInputs in;
      const std::string a0 = argv0();
      in.argv0 = a0.c_str();
      in.bios_text = c.cli.empty() ? "" : (bin() / c.cli).string();
      in.bios_from_cli = !c.cli.empty();
      fs::path bios;
      const int status = session_choose_bios(in, &bios);
      std::printf("status=%d bios=%s active=%s\n", status, bios.filename().c_str(),
                  psx_bios_active ? psx_bios_active->identity->image_id : "none");
      return 0;
    });
    EXPECT_NE(r.out.find("status=" + std::to_string(c.status)), std::string::npos) << c.name << ": " << r.out << r.err;
    if (c.status < 0) {
      EXPECT_NE(r.out.find(std::string("bios=") + c.chosen), std::string::npos) << c.name << ": " << r.out;
    } else {
      EXPECT_NE(r.err.find(std::string("tessivane: start refused (") + c.chosen + ")"), std::string::npos)
          << c.name << ": " << r.err;
    }
  }
}

TEST(BuiltinPlugins, ThirteenIdsSortedAndRegisteredOnce) {
  const TvChildResult r = tv_run_in_child({}, [] {
    psx_register_builtin_plugins();
    psx_register_builtin_plugins();
    for (const std::string& id : TessivaneV4::mod_registered_plugin_ids()) std::printf("%s\n", id.c_str());
    // A second activation for an id is refused; the first stays.
    std::printf("again=%d\n", psx_mod_register_activation_plugin("psx.rewind", builtin_pgxp_activate));
    return 0;
  });
  EXPECT_EQ(r.out,
            "psx.8mb-ram\npsx.bezel\npsx.cd-speed\npsx.crt-filter\npsx.debug-server\npsx.enhanced-audio\n"
            "psx.fast-loading\npsx.hd-textures\npsx.image-filtering\npsx.internal-resolution\npsx.pgxp\n"
            "psx.post-processing\npsx.rewind\nagain=0\n");
}

TEST(MachineRun, WindowSizeTable) {
  struct Case {
    int uw, uh, setting, num, den, w, h;
  };
  const Case cases[] = {
      {1920, 1080, 0, 4, 3, 960, 720},    // k = 3
      {1920, 1080, 0, 16, 9, 1280, 720},
      {1920, 1080, 500, 4, 3, 640, 480},  // raised to 640
      {1024, 768, 1600, 4, 3, 1024, 768}, // limited to the usable width
      {1280, 600, 0, 4, 3, 640, 480},     // k = 2 below 720 lines
      {1920, 600, 1000, 4, 3, 800, 600},  // the height limits the width
      {0, 0, 0, 4, 3, 640, 480},          // no usable bounds
      {0, 0, 1000, 16, 9, 1000, 562},
      {0, 0, 0, 16, 9, 854, 480},         // even sides, not 853 x 479
      {853, 479, 0, 16, 9, 852, 478},     // even and inside an odd usable area
  };
  for (const Case& c : cases) {
    const WindowSize s = machine_window_size(c.uw, c.uh, c.setting, c.num, c.den);
    EXPECT_EQ(s.width, c.w) << c.uw << "x" << c.uh << " " << c.setting;
    EXPECT_EQ(s.height, c.h) << c.uw << "x" << c.uh << " " << c.setting;
  }
}

// The game window is named by the player or the game; a disc nobody named is called by its serial,
// else by its file ("Varnock II" was the title of every disc).
TEST(MachineRun, WindowTitleTable) {
  const struct {
    const char *named, *serial, *disc, *title;
  } cases[] = {{"Mine", "SLUS-12345", "/g/x.cue", "Mine"},
               {"", "SLUS-12345", "/g/Crash (USA).cue", "SLUS-12345"},
               {"", "", "/g/Crash (USA).cue", "Crash (USA)"},
               {"", "", "", "Varnock II"}};
  for (const auto& c : cases) EXPECT_EQ(machine_window_title(c.named, c.serial, c.disc), c.title) << c.disc;
}

// Player 1 at machine set-up: the settings' device, the launcher's gamepad (1-based) and the dead zone;
// a mod's pad mode wins over the player's; a replay or input route marks the pad as driven by it. The
// emulated pad's type and connection are set here, so a headless run has them too.
TEST(MachineRun, LocalPlayerTakesTheModsModeAndTheLaunchersGamepad) {
  struct Case {
    TvChildEnv env;
    const char* device;
    int32_t mode, gamepad, deadzone, mod_mode;
    const char* want;
  };
  const Case cases[] = {
      {{}, "gamepad", 1, 2, 5000, 2, "device=2 mode=2 wanted=1 dz=5000 route=0 type=0 connected=1\n"},
      {{{{"PSX_REPLAY_FILE", "run.rpl"}}, {}}, "keyboard", 3, 0, 3277, -1,
       "device=1 mode=3 wanted=-1 dz=3277 route=1 type=3 connected=1\n"},
      {{{{"PSX_INPUT_ROUTE_FILE", ""}}, {}}, "none", 1, 0, 0, -1,
       "device=0 mode=1 wanted=-1 dz=0 route=1 type=1 connected=0\n"},
      // Pad modes switched live: the pad starts as a DualShock.
      {{}, "gamepad", 1, 0, 0, -1, "device=2 mode=1 wanted=-1 dz=0 route=0 type=0 connected=1\n"},
  };
  for (const Case& c : cases) {
    const TvChildResult r = tv_run_in_child(c.env, [&] {
      g_mod_controller_mode_override[0] = c.mod_mode;
      MachineRunInputs in;
      in.p1_device = c.device, in.p1_mode = c.mode, in.p1_gamepad = c.gamepad, in.p1_deadzone = c.deadzone;
      sio_init();
      sio_set_pad_type(0, 2, 0, 0, 0, 0);  // a type the rules never give
      machine_local_player(in);
      const PlayerInput& p = g_players[0];
      std::printf("device=%u mode=%u wanted=%d dz=%d route=%d type=%d connected=%d\n", p.device, p.pad_mode,
                  p.wanted_instance_id, p.deadzone, g_controller_route_input, sio_get_pad_analog(0),
                  sio_get_pad_connected(0));
      return 0;
    });
    EXPECT_EQ(r.out, c.want) << c.device << r.err;
  }
}

// The drive's speed and instant budget: the title's, or a mod's when it set one.
TEST(MachineRun, ModDiscSpeedAndBudgetWinOverTheTitles) {
  struct Case {
    const char* text;
    int32_t mod_divisor, mod_rate;
    uint32_t title_rate;
    const char* want;
  };
  const Case cases[] = {
      {"4x", -1, -1, 0, "tessivane: disc speed divisor=4 (applied post-BIOS, instant budget 100/frame)\nspeed=4\n"},
      {"instant", -1, -1, 60,
       "tessivane: disc speed divisor=0 (applied post-BIOS, instant budget 60/frame)\nspeed=0\n"},
      {"1x", 0, 200, 60, "tessivane: disc speed divisor=0 (applied post-BIOS, instant budget 200/frame)\nspeed=0\n"},
      {"instant", 1, -1, 0, "speed=1\n"},
  };
  for (const Case& c : cases) {
    const TvChildResult r = tv_run_in_child({}, [&] {
      cdrom_set_instant_rate(100);
      g_mod_disc_speed_divisor = c.mod_divisor, g_mod_disc_instant_rate = c.mod_rate;
      MachineRunInputs in;
      in.disc_speed = c.text;
      in.instant_max_per_frame = c.title_rate;
      machine_disc_speed(in);
      std::printf("speed=%d\n", cdrom_get_game_speed());
      return 0;
    });
    EXPECT_EQ(r.out, c.want) << c.text << " " << c.mod_divisor << r.err;
  }
}

TEST(MachineRun, DiscSpeedAndLoadSlotTables) {
  const std::pair<const char*, int> speeds[] = {{"instant", 0}, {"4x", 4}, {"2x", 2}, {"1x", 1}, {"fast", 1}, {"", 1}};
  for (const auto& [text, divisor] : speeds) EXPECT_EQ(machine_disc_speed_divisor(text), divisor) << text;
  const std::pair<const char*, int> slots[] = {{"0", 0}, {"11", 11}, {"12", -1}, {"-1", -1}, {"3x", -1},
                                               {"", -1}, {"007", 7}, {"99999999999", -1}};
  for (const auto& [text, slot] : slots) EXPECT_EQ(machine_load_slot(text), slot) << text;
}

// The BIOS back-end plan's inputs. An online match boots with game.toml's own three and says so when
// the player's differ; the environment still has the last word. The image here has no anchors, so a
// wish for high-level calls or a skip shows as its "unavailable" line.
TEST(MachineRun, OnlineMatchBootsWithTheGamesOwnBiosChoice) {
  struct Case {
    TvChildEnv env;
    bool online;
    bool settings[3], game[3];  // high-level emulation, keep the intro, fast boot
    const char* want;           // settled, calls wished, skip wished, on-screen text
    bool profile_fast_boot = false;  // the title's online profile boots the real BIOS fast
  };
  const Case cases[] = {
      {{}, false, {true, false, false}, {false, true, false}, "settled=0 calls=1 skip=1 osd=0\n"},
      {{}, true, {true, false, false}, {false, true, false}, "settled=1 calls=0 skip=0 osd=1\n"},
      {{}, true, {false, false, true}, {false, false, true}, "settled=0 calls=0 skip=1 osd=0\n"},
      {{{{"PSX_BIOS_HLE", "0"}}, {}}, true, {false, false, false}, {true, false, false},
       "settled=1 calls=0 skip=0 osd=1\n"},
      // The title profile forces kernel calls off and fast boot on, over the environment too.
      {{{{"PSX_BIOS_HLE", "1"}}, {}}, true, {true, false, false}, {true, false, false},
       "settled=0 calls=0 skip=1 osd=0\n", true},
      {{}, false, {true, true, false}, {true, true, false}, "settled=0 calls=1 skip=0 osd=0\n", true},
  };
  for (const Case& c : cases) {
    const TvChildResult r = tv_run_in_child(c.env, [&] {
      PsxNetplayConfig netplay{};
      netplay.enabled = 1;
      MachineRunInputs in;
      in.netplay = c.online ? &netplay : nullptr;
      in.entry_pc = 0x80010000u;
      in.bios_hle = c.settings[0], in.keep_intro = c.settings[1], in.fast_boot = c.settings[2];
      in.game_bios_hle = c.game[0], in.game_keep_intro = c.game[1], in.game_fast_boot = c.game[2];
      static VIZOveNetplayProfile profile{};
      profile.fast_boot = 1;
      profile.id = "t.sim", profile.version = "1";
      if (c.profile_fast_boot) psx_mod_register_netplay_profile(&profile);
      s_tray_log.clear();
      machine_bios_hle(in);
      for (const std::string& line : s_tray_log) std::printf("osd %s\n", line.c_str());
      return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << c.want << r.out;
    const auto has = [&](const char* text) { return r.out.find(text) != std::string::npos ? 1 : 0; };
    char got[96];
    std::snprintf(got, sizeof got, "settled=%d calls=%d skip=%d osd=%d\n",
                  has("tessivane: Netplay: this match uses the game's own BIOS setting.\n"),
                  has("kernel-call tier unavailable"), has("BIOS boot-skip unavailable"),
                  has("osd Netplay: this match uses the game's own BIOS setting. 8000\n"));
    EXPECT_EQ(std::string(got), c.want) << r.out;
  }
}

// The diagnostic traces the environment arms at the guest start, with their defaults and lines.
TEST(MachineRun, DiagnosticTracesFromTheEnvironment) {
  struct Case {
    TvChildEnv env;
    const char* want;
  };
  const Case cases[] = {
      {{}, "parity=0 device=0\n"},
      {{{{"PSX_PARITY_TRACE", "0"}, {"PSX_DEVTRACE", ""}}, {}}, "parity=0 device=0\n"},
      {{{{"PSX_DEVTRACE", "yes"}}, {}}, "tessivane: device-event trace ARMED\nparity=0 device=1\n"},
      {{{{"PSX_PARITY_TRACE", "1"}, {"PSX_PARITY_TCB", ""}}, {}},
       "tessivane: parity trace ARMED tcb=0xA000E35C trigger=0x800CD3F8 (6 watch)\n"
       "tessivane: device-event trace ARMED\nparity=1 device=1\n"},
      // Base detection (hex, octal), empty watch items skipped.
      {{{{"PSX_PARITY_TRACE", "1"}, {"PSX_PARITY_TCB", "0x80001000"}, {"PSX_PARITY_TRIGGER", "010"},
         {"PSX_PARITY_WATCH", "0x80000010,,0x80000020,"}},
        {}},
       "tessivane: parity trace ARMED tcb=0x80001000 trigger=0x00000008 (2 watch)\n"
       "tessivane: device-event trace ARMED\nparity=1 device=1\n"},
      {{{{"PSX_PARITY_TRACE", "1"}, {"PSX_PARITY_WATCH", "1,2,3,4,5,6,7,8"}}, {}},
       "tessivane: parity trace ARMED tcb=0xA000E35C trigger=0x800CD3F8 (6 watch)\n"
       "tessivane: device-event trace ARMED\nparity=1 device=1\n"},
  };
  for (const Case& c : cases) {
    const TvChildResult r = tv_run_in_child(c.env, [] {
      machine_diagnostic_traces();
      std::printf("parity=%d device=%d\n", parity_trace_is_armed(), device_trace_is_armed());
      return 0;
    });
    EXPECT_EQ(r.out, c.want) << r.err;
  }
}

uint32_t stack_word(uint32_t address) { return address ^ 0xA5A5A5A5u; }

TEST(MachineRun, ExitTraceTailAndStack) {
  struct Case {
    uint64_t counter;
    size_t entries;
    uint64_t first;
  };
  const Case cases[] = {{0, 0, 0}, {5, 5, 0}, {1000, 128, 872}};
  for (const Case& c : cases) {
    s_fntrace_counter = c.counter;
    CPUState cpu{};
    cpu.pc = 0x80001234;
    cpu.gpr[31] = 0x80005678;
    cpu.gpr[29] = 0x1002;
    cpu.read_word = stack_word;
    const nlohmann::json j = nlohmann::json::parse(machine_exit_trace_json(cpu));
    EXPECT_EQ(j["final_pc"], "0x80001234");
    EXPECT_EQ(j["final_ra"], "0x80005678");
    EXPECT_EQ(j["final_sp"], "0x00001002");
    EXPECT_EQ(j["fntrace_seq"], c.counter);
    ASSERT_EQ(j["tail"].size(), c.entries);
    if (c.entries) {
      EXPECT_EQ(j["tail"].front()["seq"], c.first);
      EXPECT_EQ(j["tail"].back()["seq"], c.counter - 1);
      char target[16];
      std::snprintf(target, sizeof target, "0x%08X", 0x80010000u + static_cast<uint32_t>(c.first));
      EXPECT_EQ(j["tail"].front()["target"], target);
    }
    ASSERT_EQ(j["stack"].size(), 40u);
    EXPECT_EQ(j["stack"].front()["addr"], "0x00000FC0");
    EXPECT_EQ(j["stack"].back()["addr"], "0x0000105C");
    char val[16];
    std::snprintf(val, sizeof val, "0x%08X", stack_word(0xFC0));
    EXPECT_EQ(j["stack"].front()["val"], val);
  }
}

std::vector<std::string> s_shutdown_calls;

template <size_t I>
void record_shutdown_step() {
  size_t n = 0;
  s_shutdown_calls.push_back(shutdown_runtime_steps(&n)[I].name);
}

template <size_t... I>
void record_shutdown_steps(std::index_sequence<I...>) {
  size_t n = 0;
  ShutdownStep* steps = shutdown_runtime_steps(&n);
  ((I < n ? void(steps[I].run = record_shutdown_step<I>) : void()), ...);
}

// The order cards, captures, audio and the player's devices are released in; a second call (the pause
// loop's quit after a failed relaunch, say) leaves the player's devices alone.
TEST(MachineRun, ShutdownOrderAndSecondCall) {
  const TvChildResult r = tv_run_in_child({}, [] {
    size_t n = 0;
    shutdown_runtime_steps(&n);
    if (n > 16) return 3;
    record_shutdown_steps(std::make_index_sequence<16>());
    shutdown_runtime();
    shutdown_runtime();
    for (const std::string& c : s_shutdown_calls) std::printf("%s\n", c.c_str());
    return 0;
  });
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
  const std::string once =
      "replay_session_shutdown\npsx_local_mouse_clear\npsx_netplay_shutdown\nnetplay_overlay_unpin\n"
      "psx_rewind_shutdown\nmemcard_flush_all\noverlay_capture\nhost_audio_stop\n";
  EXPECT_EQ(r.out, once + "close_player\nmenu_provider_detach\ndebug_server_shutdown\n" + once +
                       "menu_provider_detach\ndebug_server_shutdown\n");
}

// The real steps on a machine that never started: nothing to release, nothing fails.
TEST(MachineRun, ShutdownOfAPartialStartTwice) {
  const TvChildResult r = tv_run_in_child({}, [] {
    shutdown_runtime();
    shutdown_runtime();
    return 0;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
}

}  // namespace

TEST(VideoStart, SupersampleTextAndRendererLimits) {
  const std::pair<const char*, int> texts[] = {{"2", 2000},  {"2.5x", 2500}, {"1.125", 1125}, {"4.0", 4000},
                                               {"1.0009", 1000}, {"0.5", 0},  {"4.5", 0},      {".5", 0},
                                               {"2.5.1", 0}, {"101", 0},    {"", 0},        {"2y", 0}};
  for (const auto& [text, milli] : texts) EXPECT_EQ(video_supersample_parse(text), milli) << text;
  struct Case {
    int scale, renderer, out;
  };
  const Case cases[] = {{8, 0, 4}, {8, 2, 4}, {40, 1, 32}, {3, 0, 3}, {32, 1, 32}};
  for (const Case& c : cases) EXPECT_EQ(video_scale_clamp(c.scale, c.renderer), c.out) << c.scale << " " << c.renderer;
}

TEST(VideoStart, TitleScaleAndEnvironment) {
  const TvChildResult r = tv_run_in_child(
      {{{"PSX_INTERNAL_RESOLUTION", "sharp"}, {"PSX_SUPERSAMPLE", "9"}, {"PSX_AA_MODE", "msaa"}}, {}}, [] {
        g_title_scale = 8;
        video_start_compose(0, false, true);
        std::printf("scale=%d gr=%d\n", g_video_scale, gr_scale());
        return 0;
      });
  EXPECT_NE(r.out.find("tessivane: PSX_INTERNAL_RESOLUTION=sharp not understood (native, 720p"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("tessivane: PSX_SUPERSAMPLE=9 not understood (1.0..4.0)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tessivane: PSX_AA_MODE=msaa not understood (off, fxaa, fxaa_hq)\n"), std::string::npos);
  EXPECT_NE(r.out.find("tessivane: supersampling 8x clamped to 4x (software maximum)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("scale=4 gr=4\n"), std::string::npos) << r.out;
}

namespace {

// Every session starts from the player's own values: what a mod changed in the previous session of
// the process is put back.
// The environment's renderer switches over the composed values; out-of-range counts fall back.
TEST(VideoStart, RendererSwitchesFromTheEnvironment) {
  struct Case {
    TvChildEnv env;
    const char* want;
  };
  const Case cases[] = {
      {{{}, {}}, "depth=0 seam=0 slots=2 frames=2 gen=0 method=0 scan=0 strength=0.50 rt=0 lod=0 aniso=1 gl=0/0.50 "
                 "chroma=0\n"},
      {{{{"PSX_PGXP_DEPTH", "1"}, {"PSX_PGXP_SEAM", "2"}, {"PSX_PRESENT_THREAD_SLOTS", "0"},
         {"PSX_RENDER_THREAD_FRAMES", "-4"}, {"PSX_FRAME_GEN", "yes"}, {"PSX_FRAME_GEN_METHOD", "reprojection"},
         {"PSX_SCANLINES", "1"}, {"PSX_SCANLINE_STRENGTH", "0.25"}, {"PSX_RENDER_THREAD", "1"},
         {"PSX_TEXTURE_LOD", "1"}, {"PSX_ANISO", "8"}, {"PSX_FMV_CHROMA", "1"}},
        {}},
       "depth=1 seam=2 slots=3 frames=2 gen=1 method=1 scan=1 strength=0.25 rt=1 lod=1 aniso=8 gl=1/0.25 chroma=1\n"},
      {{{{"PSX_PGXP_DEPTH", "0"}, {"PSX_PRESENT_THREAD_SLOTS", "5"}, {"PSX_RENDER_THREAD_FRAMES", "3"},
         {"PSX_FRAME_GEN_METHOD", "warp"}, {"PSX_SCANLINE_STRENGTH", "1.5"}, {"PSX_RENDER_THREAD", ""}},
        {}},
       "depth=0 seam=0 slots=5 frames=3 gen=0 method=0 scan=0 strength=0.50 rt=0 lod=0 aniso=1 gl=0/0.50 chroma=0\n"},
  };
  for (const Case& c : cases) {
    const TvChildResult r = tv_run_in_child(c.env, [] {
      g_video_scanline_strength = 0.5;
      video_start_renderer_switches();
      float gl_strength = -1;
      const int gl_on = gl_renderer_get_scanlines(&gl_strength);
      std::printf("depth=%d seam=%d slots=%d frames=%d gen=%d method=%d scan=%d strength=%.2f rt=%d lod=%d aniso=%d "
                  "gl=%d/%.2f chroma=%d\n",
                  gl_renderer_get_pgxp_depth(), gl_renderer_get_pgxp_seam(), g_present_thread_slots,
                  g_render_thread_frames, g_frame_generation, g_frame_generation_method, g_video_scanlines,
                  g_video_scanline_strength, g_render_thread, g_video_texture_lod, g_video_aniso, gl_on, gl_strength,
                  gl_renderer_fmv_chroma_smoothing());
      return 0;
    });
    EXPECT_EQ(r.out, c.want) << r.err;
  }
  const TvChildResult bad = tv_run_in_child({{{"PSX_FRAME_GEN_METHOD", "warp"}}, {}}, [] {
    video_start_renderer_switches();
    return 0;
  });
  EXPECT_NE(bad.err.find("tessivane: PSX_FRAME_GEN_METHOD=warp ignored (redraw|reprojection)\n"), std::string::npos)
      << bad.err;
}

TEST(SessionResets, LaterSessionsPutThePlayersValuesBack) {
  const TvChildResult r = tv_run_in_child({}, [] {
    g_video_vsync = 1, g_frame_interpolation = 0, g_frame_interpolation_fps = 0, g_auto_skip_fmv = 0;
    g_frame_period_ms = 16.0;
    session_reset_switches(false);
    // A mod's session changes.
    g_video_vsync = 0, g_frame_interpolation = 1, g_frame_interpolation_fps = 120, g_auto_skip_fmv = 1;
    g_frame_period_ms = 20.0;
    g_mod_controller_mode_override[0] = 2;
    g_turbo_loads_enabled = 1, g_turbo_load_release_frames = 2, g_turbo_load_wall_multiplier = 4;
    g_direct_shortcut_allowed = 1;
    g_ws_adaptive_view = true, g_ws_adaptive_max_num = 21;
    g_mod_load_wall_multiplier = 4, g_mod_load_release_frames = 3, g_mod_disc_speed_divisor = 0;
    g_mod_disc_instant_rate = 50;
    g_bezel_path = "bezel.png", g_frame_interpolation_blend = 2, g_frame_interpolation_source = 1;
    session_reset_switches(false);
    std::printf("load=%d/%d disc=%d/%d bezel=[%s] blend=%d source=%d\n", g_mod_load_wall_multiplier,
                g_mod_load_release_frames, g_mod_disc_speed_divisor, g_mod_disc_instant_rate, g_bezel_path.c_str(),
                g_frame_interpolation_blend, g_frame_interpolation_source);
    std::printf("vsync=%d interp=%d fps=%d fmv=%d period=%g\n", g_video_vsync, g_frame_interpolation,
                g_frame_interpolation_fps, g_auto_skip_fmv, g_frame_period_ms);
    // The periods come back only after a mod set the native VBlank rate.
    g_mod_native_vblank_rate = true;
    session_reset_switches(false);
    std::printf("period=%g native=%d\n", g_frame_period_ms, g_mod_native_vblank_rate);
    std::printf("mode=%d turbo=%d release=%d wall=%d shortcut=%u adaptive=%d max=%d:%d\n",
                g_mod_controller_mode_override[0], g_turbo_loads_enabled, g_turbo_load_release_frames,
                g_turbo_load_wall_multiplier, g_direct_shortcut_allowed, g_ws_adaptive_view, g_ws_adaptive_max_num,
                g_ws_adaptive_max_den);
    return 0;
  });
  EXPECT_NE(r.out.find("vsync=1 interp=0 fps=0 fmv=0 period=20\n"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("load=-1/-1 disc=-1/-1 bezel=[] blend=0 source=0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("period=16 native=0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mode=-1 turbo=0 release=6 wall=0 shortcut=0 adaptive=0 max=16:9\n"), std::string::npos)
      << r.out;
}

// A mod's load acceleration after activation: uncapped, with and without the audio sink, nothing
// requested, and a title that opted out.
TEST(SessionResets, ModLoadAccelerationAndTheTitlesOptOut) {
  struct Case {
    int32_t multiplier, release, optout;
    const char* want;
  };
  const Case cases[] = {
      {0, 8, 0, "tessivane: mod selected uncapped load acceleration (8 release frames)\non=1 wall=0 release=8 sink=0\n"},
      {1, 4, 0, "tessivane: mod selected 1x load acceleration (4 release frames)\non=1 wall=1 release=4 sink=0\n"},
      {4, 6, 0, "tessivane: mod selected 4x load acceleration (6 release frames)\non=1 wall=4 release=6 sink=1\n"},
      {-1, -1, 0, "on=0 wall=0 release=6 sink=0\n"},
      {4, 6, 1,
       "tessivane: Fast Loading is off for this title (game.toml [runtime] fast_loading_optout)\n"
       "on=0 wall=0 release=6 sink=0\n"},
  };
  for (const Case& c : cases) {
    const TvChildResult r = tv_run_in_child({}, [&] {
      g_turbo_audio_sink_config_enabled = 0;
      session_reset_switches(false);
      g_mod_load_wall_multiplier = c.multiplier, g_mod_load_release_frames = c.release;
      g_fast_loading_optout = c.optout;
      session_load_acceleration();
      std::printf("on=%d wall=%d release=%d sink=%d\n", g_turbo_loads_enabled, g_turbo_load_wall_multiplier,
                  g_turbo_load_release_frames, g_turbo_audio_sink_enabled);
      return 0;
    });
    EXPECT_EQ(r.out, c.want) << c.multiplier << " " << c.optout << r.err;
  }
}

// A plug-in's controller source and pad transform from the last session are dropped, each with one
// neutral release frame, so the next session's player 1 is the player's own pad again.
TEST(SessionResets, PluginSourceAndTransformAreDroppedWithOneRelease) {
  const TvChildResult r = tv_run_in_child({}, [] {
    const VIZOvePadTransformDesc desc = {24, 0x3, 1, 0, [](const VIZOvePadFrame*, VIZOvePadOutput*) { return 1; }};
    psx_mod_set_controller_source(0, [](VIZOveControllerState* s) {
      *s = {28, 0x1234, 1, 2, 3, 4, 1};
      return 1;
    });
    if (!psx_mod_set_pad_transform(0, &desc)) return 3;
    session_reset_switches(false);
    VIZOveControllerState st{};
    int released = 0;
    const int sampled = mod_controller_source_sample(0, &st, &released);
    const VIZOvePadFrame frame{};
    VIZOvePadOutput out{};
    const int ran = mod_pad_transform_run(0, &frame, nullptr, &out);
    std::printf("source=%d connected=%d sample=%d released=%d buttons=%x type=%d ran=%d out=%x\n",
                mod_controller_source_present(0), mod_controller_source_connected(0), sampled, released,
                unsigned(st.buttons), mod_pad_transform_initial_type(0), ran, unsigned(out.buttons));
    // The release is given once; after it the player's pad is untouched.
    mod_controller_source_begin_frame();
    std::printf("again=%d ran=%d\n", mod_controller_source_sample(0, &st, &released),
                mod_pad_transform_run(0, &frame, nullptr, &out));
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("source=0 connected=0 sample=1 released=1 buttons=ffff type=-1 ran=1 out=ffff\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("again=0 ran=0\n"), std::string::npos) << r.out;
}

TEST(SessionResets, SecondBootIsARematchAndAnUnusableBiosIsRefused) {
  HostTempDir t;
  const TvChildResult r = tv_run_in_child({}, [&] {
    g_headless = 1;
    static FakeBios retail;
    fake_bios(&retail, t.root / "retail.bin", 0x22, 0, "SCPH-5552");
    retail.identity.shell_entry_phys = 0x80030000u;
    psx_bios_register(&retail.backend);
    // A resolver the last run installed; each boot clears it (the mod session then answers disc 0).
    TessivaneV4::mod_runtime_set_mounted_disc_resolver(nullptr, [] { return 2; });
    std::string resolvers;
    for (int i = 0; i < 2; ++i) {
      if (session_settle_boot("", retail.file) != -1) return 3;
      resolvers += (i ? "," : "") + std::to_string(psx_mod_mounted_disc());
      TessivaneV4::mod_runtime_set_mounted_disc_resolver(nullptr, [] { return 2; });
    }
    std::printf("sessions=%d disc=%s\n", session_count(), g_ovl_session_disc.c_str());
    // Each boot forgets the tray's poll and the last run's disc resolver.
    std::printf("tray resets=%d resolvers=%s\n", s_tray_resets, resolvers.c_str());
    const fs::path junk = t.write("junk.bin", "not a BIOS");
    return session_settle_boot("/discs/game.cue", junk);
  });
  EXPECT_NE(r.out.find("tessivane runtime: loading BIOS from " + (t.root / "retail.bin").string() + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("retail.bin (rematch)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tessivane: rematch BIOS activated id=SCPH-5552 bundled=0 deliver_event_ret=0x0 "
                       "shell_entry=0x80030000\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("sessions=2 disc=\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tray resets=2 resolvers=0,0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("tessivane: BIOS activate failed for " + (t.root / "junk.bin").string() + " (rematch)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("tessivane: start refused (bios_mismatch)"), std::string::npos) << r.err;
}

// Headless, with a retail BIOS registered from `root` (once per child): the inputs that start on it.
SessionInputs headless_retail_start(const fs::path& root) {
  static FakeBios retail;
  static std::string a0;
  g_headless = 1;
  fake_bios(&retail, root / "retail.bin", 0x22, 0, "SCPH-5552");
  psx_bios_register(&retail.backend);
  a0 = (root / "tessivane").string();
  SessionInputs si;
  si.argv0 = a0.c_str();
  si.bios_text = retail.file.string();
  si.bios_from_cli = true;
  return si;
}

// Two sessions through the real session start and machine stage in one process: the first registers
// the exit handlers and admits the prestart input route (an empty one is refused, ending the start
// with 2); the second is a rematch that does neither and goes on to the guest start (a missing
// program ends it).
TEST(SessionResets, RematchSkipsTheExitHandlersAndThePrestartRoute) {
  HostTempDir t;
  const TvChildResult r = tv_run_in_child({{{"PSX_INPUT_ROUTE_FILE", ""}}, {"PSX_INPUT_ROUTE_RECORD"}}, [&] {
    const SessionInputs start = headless_retail_start(t.root);
    g_machine_register_exit_handler = [](void (*)()) {
      std::printf("exit handler registered\n");
      return 0;
    };
    for (int session = 1; session <= 2; ++session) {
      fs::path bios;
      if (session_start(start, &bios) >= 0) return 3;
      MachineRunInputs m;
      m.argv0 = start.argv0;
      m.bios_path = bios.string();
      m.debug_port = -1;
      m.exe_program = (t.root / "missing.exe").string();
      const int status = machine_run(m);
      std::printf("session %d ended with %d\n", session, status);
      std::fflush(stdout);
    }
    return 0;
  });
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
  const std::string bios = (t.root / "retail.bin").string();
  const size_t first = r.out.find("tessivane runtime: loading BIOS from " + bios + "\n");
  const size_t first_end = r.out.find("session 1 ended with 2\n");
  const size_t rematch = r.out.find("tessivane runtime: loading BIOS from " + bios + " (rematch)\n");
  const size_t second_end = r.out.find("session 2 ended with 1\n");
  ASSERT_NE(first, std::string::npos) << r.out;
  ASSERT_NE(first_end, std::string::npos) << r.out << r.err;
  ASSERT_NE(rematch, std::string::npos) << r.out;
  ASSERT_NE(second_end, std::string::npos) << r.out << r.err;
  EXPECT_TRUE(first < first_end && first_end < rematch && rematch < second_end) << r.out;
  // Both handlers once, in the first session only.
  const std::string first_session = r.out.substr(first, first_end - first);
  EXPECT_NE(first_session.find("exit handler registered\nexit handler registered\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("exit handler registered", first_end), std::string::npos) << r.out;
  // The empty prestart route is refused once: the rematch never asks for it.
  const size_t refused = r.err.find("tessivane: prestart input route rejected\n");
  EXPECT_NE(refused, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("prestart input route", refused + 20), std::string::npos) << r.err;
}

// A mod with extended memory cards ends an online start (status 1) but not an offline one; the per-boot
// counters start over with every boot.
TEST(SessionResets, ExtendedCardsEndAnOnlineStartAndTheBootCountersStartOver) {
  HostTempDir t;
  for (const bool online : {false, true}) {
    const TvChildResult r = tv_run_in_child({}, [&] {
      s_activate = [] {
        memcard_set_extension_codec([](int, uint8_t*, const uint8_t*, uint32_t) { return 1; },
                                    [](int, const uint8_t*, uint8_t*, uint32_t) { return 0; });
      };
      s_frame_count = 99, g_debug_current_func_addr = 0x80010000u, g_debug_last_store_pc = 0x80020000u;
      g_call_unit_depth = 3, g_psx_dispatch_depth = 2;
      SessionInputs si = headless_retail_start(t.root);
      si.online = online;
      fs::path bios;
      const int end = session_start(si, &bios);
      std::printf("end=%d frames=%llu func=%x store=%x unit=%d dispatch=%d\n", end,
                  static_cast<unsigned long long>(s_frame_count), g_debug_current_func_addr, g_debug_last_store_pc,
                  g_call_unit_depth, g_psx_dispatch_depth);
      return 0;
    });
    const std::string line = "tessivane: selected mod uses extended memory cards, which are unsupported in netplay\n";
    if (online) {
      EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
      EXPECT_NE(r.out.find("end=1 frames=99 "), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.err.find(line), std::string::npos) << r.err;
      EXPECT_NE(r.out.find("end=-1 frames=0 func=0 store=0 unit=0 dispatch=0\n"), std::string::npos) << r.out << r.err;
    }
  }
}

// The mod enhancements every session starts without, in order; the texture banks are dropped from
// the second session on, and an online session may keep the widened view local.
TEST(SessionResets, ModEnhancementsAreClearedInOrder) {
  HostTempDir t;
  const TvChildResult r = tv_run_in_child({}, [&] {
    const SessionInputs start = headless_retail_start(t.root);
    const auto print = [] {
      // The mod session's progress hook comes first: the watchdog's heartbeat.
      if (g_progress_hook) std::printf("progress_hook=%s ", g_progress_hook == starvation_watchdog_heartbeat ? "heartbeat" : "?");
      g_progress_hook = nullptr;
      for (const std::string& c : s_calls) std::printf("%s ", c.c_str());
      std::printf("local_view=%d \n", gpu_ws_local_view_only());
      s_calls.clear();
    };
    g_hotkey_claimed_pad_buttons = 0x10;
    session_reset_switches(false);
    std::printf("claimed=%x ", g_hotkey_claimed_pad_buttons);
    print();
    if (session_settle_boot("", start.bios_text) != -1) return 3;
    RuntimeMods& mods = TessivaneV4::state();  // a committed own-view plan
    mods.netplay_view = true, mods.committed_plan.ok = true;
    mods.committed_plan.plugins.emplace_back();
    session_reset_switches(true);
    print();
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string widescreen = "backdrop=0 clamp=0 immediate_reset ";
  EXPECT_NE(r.out.find("claimed=0 progress_hook=heartbeat " + widescreen + "immediate_begin=0 local_view=0 \n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("progress_hook=heartbeat bank_resolver=none bank_batching=0 " + widescreen +
                       "immediate_begin=1 local_view=1 \n"),
            std::string::npos)
      << r.out;
}

// The session start's mod steps after activation: an immediate selector refused online ends it; the
// start's language is set; a derived disc is mounted while the stock disc stays the session's.
TEST(SessionResets, ImmediateSelectorsLanguageAndDerivedDisc) {
  HostTempDir t;
  struct Case {
    int valid;
    const char* language;
    const char* derived;
    const char* want;  // what the start answers, the calls and the disc to mount
  };
  const Case cases[] = {
      {1, "fr", "", "end=-1 language=fr mount=/discs/game.cue disc=/discs/game.cue\n"},
      {1, "", "/cache/derived.cue", "end=-1 language=none mount=/cache/derived.cue disc=/discs/game.cue\n"},
      {0, "fr", "", "end=1 mount=? disc=\n"},
  };
  for (const Case& c : cases) {
    const TvChildResult r = tv_run_in_child({}, [&] {
      s_immediate_valid = c.valid;
      TessivaneV4::state().effective_disc_path = c.derived;
      SessionInputs si = headless_retail_start(t.root);
      si.disc_path = "/discs/game.cue";
      si.language = c.language;
      fs::path bios;
      std::string mount = "?";
      s_calls.clear();
      const int end = session_start(si, &bios, &mount);
      std::printf("end=%d ", end);
      for (const std::string& call : s_calls)
        if (call.rfind("language=", 0) == 0) std::printf("%s ", call.c_str());
      std::printf("mount=%s disc=%s\n", mount.c_str(), g_ovl_session_disc.c_str());
      return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(c.want), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.err.find("tessivane: immediate-selector enhancements are offline-only\n") != std::string::npos,
              c.valid == 0)
        << r.err;
    EXPECT_EQ(r.out.find("tessivane: stock disc remains /discs/game.cue; mounting private mod cache "
                         "/cache/derived.cue\n") != std::string::npos,
              *c.derived != 0)
        << r.out;
  }
}

// An online start commits the mods its own way: a title profile takes the match aspect (the lobby's
// when the match carries capabilities, else the player's; the standard picture when the profile
// refuses it), otherwise the content negotiation decides between the host's offer and a direct
// match's own plan; a failed commit refuses the start with the text that fits.
TEST(SessionResets, OnlineStartCommitsTheMatchsMods) {
  HostTempDir t;
  struct Case {
    bool profile;
    uint32_t mask;  // the aspect choices the profile allows
    int num, den, negotiation;
    int caps;  // -1: none; else a 21:9 match offering this many packages (without a fingerprint)
    bool registered;
    const char* want;
    const char* err;  // null: none
  };
  const Case cases[] = {
      {true, 7, 16, 9, 0, -1, true, "end=-1 aspect=1 title=1 fp=0", nullptr},
      {true, 1, 21, 9, 1, -1, true, "end=-1 aspect=0 title=1 fp=0", nullptr},
      {true, 7, 16, 9, 0, 0, true, "end=-1 aspect=2 title=1 fp=0", nullptr},
      {false, 0, 4, 3, 1, -1, true, "end=-1 aspect=0 title=0 fp=64", nullptr},  // a direct match's own plan
      {false, 0, 4, 3, 1, 1, true, "end=1 ", "tessivane: cannot apply netplay mods: Netplay mod plan is missing its fingerprint.\n"},
      {false, 0, 4, 3, 0, 1, true, "end=-1 aspect=0 title=0 fp=0", nullptr},  // no negotiation: the offer is not read
      {true, 7, 4, 3, 0, -1, false, "end=1 ", "tessivane: cannot clear mods for netplay: Title netplay simulation plugin is not registered\n"},
  };
  for (const Case& c : cases) {
    const TvChildResult r = tv_run_in_child({}, [&] {
      static VIZOveNetplayProfile profile{};
      profile.aspect_mask = c.mask;
      if (c.profile) {
        title_profile(&profile, t.root, c.registered);
      } else {
        std::string error;
        fs::create_directories(t.root / "mods");
        TessivaneV4::mod_runtime_initialize(t.root / "mods", "X", 0x80010000u, "", &error);
      }
      static PsxLobbyMatchCaps match{};
      match.valid = 1, match.aspect_width = 21, match.aspect_height = 9, match.offer_count = c.caps;
      if (c.caps >= 0) psx_lobby_set_match_caps_for_tests(&match);
      g_video_aspect_num = c.num, g_video_aspect_den = c.den;
      g_netplay_content_negotiation = c.negotiation;
      SessionInputs si = headless_retail_start(t.root);
      si.online = true;
      fs::path bios;
      const int end = session_start(si, &bios);
      std::printf("end=%d ", end);
      if (end == -1)
        std::printf("aspect=%u title=%d fp=%zu", psx_mod_netplay_aspect(), psx_mod_netplay_is_active(),
                    TessivaneV4::mod_runtime_session_plan_fp().size());
      std::printf("\n");
      return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string(c.want) + "\n"), std::string::npos) << c.want << "\n" << r.out << r.err;
    if (c.err) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("tessivane: start refused (mods)"), std::string::npos) << r.err;
    }
  }
  const int sides[][3] = {{16, 9, 1}, {1920, 1080, 1}, {21, 9, 2}, {2560, 1080, 0}, {4, 3, 0}, {0, 9, 0}, {-16, 9, 0}};
  for (const auto& s : sides) EXPECT_EQ(session_match_aspect(s[0], s[1]), uint32_t(s[2])) << s[0] << ":" << s[1];
}

// An online match of a title whose profile needs retained texture banks ends once the presentation
// path is ready when the renderer cannot give them (here: headless software), before the match starts;
// without that need the match start is reached (and refused: no disc).
TEST(MachineRun, OnlineProfileNeedingTextureBanksEndsWithoutThem) {
  HostTempDir t;
  for (const bool banks : {true, false}) {
    const TvChildResult r = tv_run_in_child({{}, {"PSX_INPUT_ROUTE_FILE", "PSX_INPUT_ROUTE_RECORD"}}, [&] {
      g_machine_register_exit_handler = [](void (*)()) { return 0; };
      static VIZOveNetplayProfile profile{};
      profile.texture_banks = banks ? 1 : 0;
      title_profile(&profile, t.root);
      SessionInputs si = headless_retail_start(t.root);
      si.online = true;
      fs::path bios;
      if (session_start(si, &bios) >= 0) return 3;
      PsxNetplayConfig netplay{};
      netplay.enabled = 1;
      MachineRunInputs m;
      m.argv0 = si.argv0;
      m.bios_path = bios.string();
      m.debug_port = -1;
      m.netplay = &netplay;
      std::printf("status=%d\n", machine_run(m));
      return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("status=1\n"), std::string::npos) << r.out << r.err;
    const bool refused = r.err.find("tessivane: this title's netplay profile requires OpenGL retained texture banks; "
                                    "the backend is unavailable\n") != std::string::npos;
    EXPECT_EQ(refused, banks) << r.err;
    EXPECT_EQ(r.err.find("netplay refused") != std::string::npos, !banks) << r.err;
  }
}

// An online start of a title with an online profile fixes the picture to the match's aspect; an
// offline start, or a title without a profile, leaves the aspect alone.
TEST(SessionResets, OnlineTitleProfileFixesTheAspect) {
  HostTempDir t;
  struct Case {
    bool online, profile;
    uint32_t aspect;
    const char* line;  // null: none
  };
  const Case cases[] = {
      {true, true, 0, "4:3"}, {true, true, 1, "16:9"}, {true, true, 2, "21:9"},
      {false, true, 2, nullptr}, {true, false, 2, nullptr},
  };
  for (const Case& c : cases) {
    const TvChildResult r = tv_run_in_child({}, [&] {
      static VIZOveNetplayProfile profile{};
      profile.aspect_mask = 7;
      if (c.profile) title_profile(&profile, t.root);
      g_video_aspect_num = c.aspect == 2 ? 21 : c.aspect == 1 ? 16 : 4;
      g_video_aspect_den = c.aspect ? 9 : 3;
      SessionInputs si = headless_retail_start(t.root);
      si.online = c.online;
      fs::path bios;
      return session_start(si, &bios) == -1 ? 0 : 3;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const size_t at = r.out.find("tessivane: mod selected fixed display aspect ");
    if (c.line)
      EXPECT_NE(r.out.find(std::string("fixed display aspect ") + c.line + "\n"), std::string::npos) << r.out;
    else
      EXPECT_EQ(at, std::string::npos) << r.out;
  }
}

// The online admission before the first guest frame, with a match forced on: the first match arms
// lockstep; a rematch adds its diagnostic line on stderr; a lobby return asked for while waiting skips
// the run. Offline nothing happens.
TEST(SessionResets, OnlineAdmissionArmsLockstepAndARematchSaysSo) {
  const TvChildResult r = tv_run_in_child({}, [] {
    std::printf("offline=%d\n", machine_online_admission(2));
    g_machine_netplay_active = [] { return 1; };
    g_video_vsync = 1, g_auto_skip_fmv = 1, g_idle_skip_enabled = 1;
    std::printf("first=%d\n", machine_online_admission(1));
    std::printf("vsync_off=%d idle=%d fmv=%d\n", g_netplay_vsync_forced_off, g_idle_skip_enabled, g_auto_skip_fmv);
    std::fflush(stdout);
    std::fprintf(stderr, "-- rematch\n");
    std::printf("rematch=%d\n", machine_online_admission(2));
    std::fflush(stdout);
    psx_request_return_to_lobby();
    std::printf("lobby=%d\n", machine_online_admission(2));
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string waiting = "tessivane: netplay waiting for peer START + tick-0 admit…\n";
  const std::string armed = "tessivane: netplay — idle_skip forced off\n"
                            "tessivane: netplay lockstep armed (sim_tick=0, vsync off)\n";
  EXPECT_EQ(r.out, "offline=0\n" + waiting + armed + "first=0\nvsync_off=1 idle=0 fmv=0\n" + waiting + armed +
                       "rematch=0\n" + waiting + "lobby=1\n");
  // One rematch line, from the second call only.
  const size_t split = r.err.find("-- rematch\n");
  ASSERT_NE(split, std::string::npos) << r.err;
  const size_t line =
      r.err.find("tessivane: rematch enter-guest sim=0 stall=off lead=0 device_svc=0 call_unit=0 cyc=");
  ASSERT_NE(line, std::string::npos) << r.err;
  EXPECT_GT(line, split) << r.err;
  EXPECT_EQ(r.err.find("rematch enter-guest", line + 30), std::string::npos) << r.err;
}

}  // namespace

namespace {

TEST(DiscTrayHook, SwapRemembersTheDiscAndTellsThePlayer) {
  HostTempDir t;
  const fs::path settings = t.write("settings.toml", "[video]\nvsync = \"on\"\n");
  int32_t disc = 1;
  std::string mounted = "/discs/one.cue";
  fs::path path = mounted;
  DiscTrayHookContext ctx{&disc, &mounted, &path, settings};
  s_tray_log.clear();
  disc_tray_host_hook(&ctx, 2, "/discs/two.cue");
  EXPECT_EQ(disc, 2);
  EXPECT_EQ(mounted, "/discs/two.cue");
  EXPECT_EQ(path, "/discs/two.cue");
  EXPECT_EQ(s_tray_log, (std::vector<std::string>{"Disc 2 inserted 2500"}));
  const TessivaneV4::UserSettings us = TessivaneV4::load_user_settings(settings);
  EXPECT_EQ(us.disc_selected, 2);
  EXPECT_EQ(us.disc_path, "/discs/two.cue");
  EXPECT_EQ(us.video_vsync, 1);  // the rest of the file stays
  // A settings.toml that does not parse is not touched; the message still shows.
  const std::string broken = "[video\nvsync = ";
  std::ofstream(settings) << broken;
  s_tray_log.clear();
  disc_tray_host_hook(&ctx, 1, "/discs/one.cue");
  EXPECT_EQ(host_slurp(settings), broken);
  EXPECT_EQ(s_tray_log.back(), "Disc 1 inserted 2500");
}

}  // namespace
