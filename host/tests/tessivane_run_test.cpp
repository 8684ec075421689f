// The product program end to end: the demo disc booted from reset through HomeBIOS, headless
// and in a window, ended by SIGTERM; a PS-X EXE started through the BIOS; the start refusals that need
// a real machine (a second process on the same cards, a disc the drive cannot mount, no display).
#include <fcntl.h>
#include <sys/mount.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/le_bytes.h"
#include "common/png_write.h"
#include "debug/debug_client.h"
#include "debug/tests/debug_test_support.h"
#include "demo/title_picture.h"
#include "host/tests/png_image.h"
#include "host/tests/tone_pitch.h"
#include "config/user_settings.h"
#include "overlay/launcher_theme.h"
#include "state/launcher_interface.h"
#include "mods/mod_packages.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_runtime_provider.h"
#include "mods/tests/mods_guide_example.h"
#include "mods/tests/zip_writer.h"
#include "state/psx_lobby_client.h"
#include "testing/crc_forge.h"
#include "testing/full_disk.h"
#include "testing/run_command.h"
#include "testing/test_time.h"
#ifdef TV_HAVE_X11_GRAB
#include "testing/x11_grab.h"
#endif
#include "tools/lobbyd/lobbyd_server.h"

namespace fs = std::filesystem;

namespace {

// A started program; one still running when the test leaves (a failed assertion) is killed.
struct ProgramRun {
  pid_t pid = -1;
  fs::path out;
  ProgramRun() = default;
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
  ProgramRun(ProgramRun&& o) noexcept : pid(o.pid), out(std::move(o.out)) { o.pid = -1; }
  ~ProgramRun() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Starts the program in `dir` with stdout and stderr in a file; `env` adds NAME=VALUE entries.
// `program`: the path the program is started by (its folder is the one it looks beside).
ProgramRun start(const fs::path& dir, const std::string& name, std::vector<std::string> args,
          const std::vector<std::string>& env = {}, const std::string& program = TESSIVANE_BIN) {
  ProgramRun r;
  r.out = dir / (name + ".out");
  args.insert(args.begin(), program);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int fd = open(r.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    // Sanitizer builds: SDL keeps a few allocations past its shutdown.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  r.pid = pid;
  return r;
}

std::string text_of(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Waits for `line` in the run's output while it runs; false when it ended or the time (scaled for the
// build) ran out.
bool wait_for(const ProgramRun& r, const std::string& line, unsigned seconds = 240) {
  bool ended = false;
  return tv_wait_until([&] {
    if (text_of(r.out).find(line) != std::string::npos) return true;
    return ended = waitpid(r.pid, nullptr, WNOHANG) == r.pid;
  }, seconds, 100) && !ended;
}

// The exit status after SIGTERM, or -1 when it ended by a signal or did not end.
int terminate(ProgramRun& r) {
  kill(r.pid, SIGTERM);
  int status = 0;
  tv_wait_until([&] { return waitpid(r.pid, &status, WNOHANG) != 0; }, 30, 100);
  if (kill(r.pid, 0) == 0) {
    kill(r.pid, SIGKILL);
    waitpid(r.pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The exit status of a run that ends by itself, or -1 when it did not within two minutes (scaled for
// the build).
int finish(ProgramRun& r) {
  int status = 0;
  if (tv_wait_until([&] { return waitpid(r.pid, &status, WNOHANG) == r.pid; }, 120, 100))
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  kill(r.pid, SIGKILL);
  waitpid(r.pid, &status, 0);
  return -1;
}

// Loopback ports for runs started side by side, none twice.
std::vector<int> free_ports(size_t n) {
  std::vector<int> ports;
  for (int tries = 0; ports.size() < n && tries < 100; ++tries) {
    const int port = tv_free_loopback_port();
    if (port > 0 && std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  }
  ports.resize(n);
  return ports;
}

class TessivaneRun : public testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("tessivane_run_" + std::to_string(getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Runs side by side take data folders of their own: one process holds a folder's cards.
  std::vector<std::string> demo(const std::string& mode, const std::string& user = "user") const {
    return {mode, "--data-dir", (dir / user).string(), "--bios", HOMEBIOS_BIN, "--disc", DEMO_CUE};
  }
};

TEST_F(TessivaneRun, HeadlessDemoBootsFromResetAndEndsOnSigterm) {
  ProgramRun r = start(dir, "a", demo("--headless"), {"PSX_RB_SELFCHECK=1"});
  ASSERT_TRUE(wait_for(r, "tty: HomeBIOS: booting cdrom:\\TSVN_000.01;1")) << text_of(r.out);
  // A second program on the same memory-card folder is refused while the first runs.
  ProgramRun second = start(dir, "b", demo("--headless"));
  EXPECT_EQ(finish(second), 1);
  const std::string refused = text_of(second.out);
  EXPECT_NE(refused.find("tessivane: start refused (already_running)"), std::string::npos) << refused;
  EXPECT_EQ(terminate(r), 0);
  const std::string out = text_of(r.out);
  EXPECT_NE(out.find("tessivane: headless frontend enabled\n"), std::string::npos) << out;
  EXPECT_NE(out.find("tessivane runtime: executing from PC=0xBFC00000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("tty: HomeBIOS: booting cdrom:\\TSVN_000.01;1"), std::string::npos) << out;
  EXPECT_NE(out.find("tessivane: bios_backend="), std::string::npos) << out;
  // Without a game configuration too, the thread model is the one that can load states and record.
  EXPECT_NE(out.find("tessivane: thread scheduler = HLE (deterministic TCB) (PSX_HLE_SCHEDULER)\n"), std::string::npos)
      << out;
  // The self-check was told about the CPU record before the guest started.
  EXPECT_NE(out.find("tessivane: selfcheck "), std::string::npos) << out;
  // The run ended itself on the signal, and its report (in the data folder, not the working folder)
  // names the signal.
  EXPECT_FALSE(fs::exists(dir / "psx_last_run_report.json"));
  const std::string report = text_of(dir / "user" / "psx_last_run_report.json");
  EXPECT_NE(report.find("signal_sigterm"), std::string::npos) << report;
}

// Built-in features switched on through the launcher's mod provider (state.toml in the user's
// folder) reach the next run: rewind is on, and bezel artwork without an image says so.
TEST_F(TessivaneRun, BuiltinFeaturesChosenThroughTheProvider) {
  const fs::path mods_root = fs::path(TESSIVANE_BIN).parent_path() / "mods";
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "features on" : "features off");
    const fs::path state_dir = dir / "user" / "mods";
    fs::remove_all(dir / "user");
    fs::create_directories(state_dir);
    TessivaneV4::ModPackageManager::set_user_state_dir(state_dir);
    std::string error;
    ASSERT_TRUE(TessivaneV4::mod_runtime_initialize(mods_root, "", 0, "", &error)) << error;
    if (on) {
      const KeshLauncherCModProvider* p = TessivaneV4::mod_runtime_launcher_provider();
      ASSERT_EQ(p->feature_enable(nullptr, "psx.feature.rewind", "rewind", 1), 1) << p->error(nullptr);
      ASSERT_EQ(p->feature_enable(nullptr, "psx.enhancement.bezel", "bezel", 1), 1) << p->error(nullptr);
      ASSERT_TRUE(fs::is_regular_file(state_dir / "state.toml"));
    }
    TessivaneV4::ModPackageManager::set_user_state_dir({});
    const int port = tv_free_loopback_port();
    std::vector<std::string> args = demo("--headless");
    args.insert(args.end(), {"--debug-port", std::to_string(port)});
    ProgramRun r = start(dir, on ? "on" : "off", args);
    ASSERT_TRUE(wait_for(r, "tty: demo: title")) << text_of(r.out);
    nlohmann::json status;
    tv_wait_until([&] {
      std::string reply;
      if (debug_client_request(port, R"({"cmd":"rewind_status","id":1})", 10000, &reply))
        status = nlohmann::json::parse(reply, nullptr, false);
      return status.is_object();
    }, 240, 100);
    ASSERT_TRUE(status.is_object()) << text_of(r.out);
    EXPECT_EQ(status.value("enabled", !on), on) << status.dump();
    EXPECT_EQ(terminate(r), 0);
    const std::string out = text_of(r.out);
    EXPECT_EQ(out.find("tessivane: bezel artwork enabled with no image selected\n") != std::string::npos, on) << out;
  }
}

// A built-in feature switched for one run with --set by the names state.toml keeps it under: an
// option turns rewind on, a key the feature lacks is named, post-processing's option and resource
// both named "shader" are each reached by their own form, and state.toml keeps nothing of the run.
TEST_F(TessivaneRun, BuiltinFeatureSwitchedForOneRunWithSet) {
  const int port = tv_free_loopback_port();
  const std::string shader = (dir / "crt.glsl").string();
  std::ofstream(shader) << "void main() {}\n";
  std::vector<std::string> args = demo("--headless");
  args.insert(args.end(), {"--set", "rewind.interval=4", "--set", "rewind.colour=1", "--set",
                           "post-processing.shader=on", "--set", "post-processing.resource.shader=" + shader,
                           "--debug-port", std::to_string(port)});
  ProgramRun r = start(dir, "a", args);
  ASSERT_TRUE(wait_for(r, "tty: demo: title")) << text_of(r.out);
  nlohmann::json status;
  tv_wait_until(
      [&] {
        std::string reply;
        if (debug_client_request(port, R"({"cmd":"rewind_status","id":1})", 10000, &reply))
          status = nlohmann::json::parse(reply, nullptr, false);
        return status.is_object();
      },
      240, 100);
  ASSERT_TRUE(status.is_object()) << text_of(r.out);
  EXPECT_TRUE(status.value("enabled", false)) << status.dump();
  EXPECT_EQ(terminate(r), 0);
  const std::string out = text_of(r.out);
  EXPECT_NE(out.find("tessivane: --set rewind.interval=4 (this run only)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("tessivane: warning: --set rewind.colour=1 ignored: feature 'rewind' has no option or resource "
                     "'colour'\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("tessivane: warning: --set post-processing.shader=on ignored: feature 'post-processing' has an "
                     "option and a resource named 'shader': write post-processing.option.shader=… or "
                     "post-processing.resource.shader=…\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("tessivane: --set post-processing.resource.shader=" + shader + " (this run only)\n"),
            std::string::npos)
      << out;
  const std::string state = text_of(dir / "user" / "mods" / "state.toml");
  EXPECT_EQ(state.find("rewind"), std::string::npos) << state;
  EXPECT_EQ(state.find("post-processing"), std::string::npos) << state;
}

// HD textures and post-processing chosen with a renderer that cannot draw them are said to be off, once,
// where before the pack's own line said it was loaded and nothing else was said.
TEST_F(TessivaneRun, FeaturesTheRendererCannotDrawAreSaidOff) {
  const fs::path mods_root = fs::path(TESSIVANE_BIN).parent_path() / "mods";
  const fs::path state_dir = dir / "user" / "mods", pack = dir / "pack";
  fs::create_directories(state_dir);
  fs::create_directories(pack / "replacements");
  TessivaneV4::ModPackageManager::set_user_state_dir(state_dir);
  std::string error;
  ASSERT_TRUE(TessivaneV4::mod_runtime_initialize(mods_root, "", 0, "", &error)) << error;
  const KeshLauncherCModProvider* p = TessivaneV4::mod_runtime_launcher_provider();
  ASSERT_EQ(p->feature_enable(nullptr, "psx.enhancement.hd-textures", "hd-textures", 1), 1) << p->error(nullptr);
  ASSERT_EQ(p->feature_resource_set_path(nullptr, "psx.enhancement.hd-textures", "hd-textures", "pack",
                                         pack.c_str()),
            1)
      << p->error(nullptr);
  ASSERT_EQ(p->feature_enable(nullptr, "psx.enhancement.post-processing", "post-processing", 1), 1)
      << p->error(nullptr);
  ASSERT_EQ(p->feature_set_option(nullptr, "psx.enhancement.post-processing", "post-processing", "bloom", "on"), 1)
      << p->error(nullptr);
  TessivaneV4::ModPackageManager::set_user_state_dir({});
  ProgramRun r = start(dir, "a", demo("--headless"));
  const std::string line = "tessivane: HD textures and post-processing need the OpenGL renderer: off on the software renderer\n";
  ASSERT_TRUE(wait_for(r, line)) << text_of(r.out);
  ASSERT_TRUE(wait_for(r, "tty: demo: running")) << text_of(r.out);
  EXPECT_EQ(terminate(r), 0);
  const std::string out = text_of(r.out);
  EXPECT_EQ(out.find(line), out.rfind(line)) << "said once";
}

// What the player asked for and does not get, or cannot keep, is said once at the start: a wide picture
// for a game without a widescreen profile, and a data folder that keeps nothing. The game runs on.
TEST_F(TessivaneRun, WhatThePlayerDoesNotGetIsSaidOnce) {
  const std::string no_profile = "tessivane: widescreen 16:9 asked, but this game has no widescreen profile: the "
                                 "picture stays 4:3\n";
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string said, not_said;
  };
  const Case cases[] = {
      {"16:9 without a game config", {"--set", "video.aspect_ratio=16:9"}, no_profile, "tessivane: widescreen 16:9 ("},
      {"16:9 with the demo's profile", {"--game", DEMO_GAME_TOML, "--set", "video.aspect_ratio=16:9"},
       "tessivane: widescreen 16:9 (", "no widescreen profile"},
      {"4:3 without a game config", {}, "tty: demo: running", "widescreen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = demo("--headless");
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ProgramRun r = start(dir, std::to_string(&c - cases), args);  // an output of its own: no earlier run's lines
    ASSERT_TRUE(wait_for(r, "tty: demo: running")) << text_of(r.out);
    EXPECT_EQ(terminate(r), 0);
    const std::string out = text_of(r.out);
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_EQ(out.find(c.said), out.rfind(c.said)) << "said once";
    EXPECT_EQ(out.find(c.not_said), std::string::npos) << out;
  }
  // A read-only data folder: named once, and the game still runs.
  const TvFullDiskResult ro = tv_on_small_disk(1 << 20, [this](const fs::path& folder) -> std::string {
    if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return "no read-only remount";
    std::vector<std::string> args = demo("--headless");
    args[2] = folder.string();
    ProgramRun r = start(dir, "ro", args);
    if (!wait_for(r, "tty: demo: running")) return "the game did not run: " + text_of(r.out);
    if (terminate(r) != 0) return "no clean end: " + text_of(r.out);
    const std::string out = text_of(r.out), line = "tessivane: Read-only data folder: " + folder.string() +
                                                       " keeps no memory cards, save states or settings\n";
    return out.find(line) != std::string::npos && out.find(line) == out.rfind(line) ? "" : "not said once: " + out;
  });
  if (ro.skipped) GTEST_SKIP() << "no right to mount a tmpfs here";
  EXPECT_EQ(ro.failure, "");
}

// A mods/state.toml that cannot be read (nested past the reader's limit) turns mods off for the run:
// the file is named and kept, and the game still starts.
TEST_F(TessivaneRun, UnreadableModStateTurnsModsOffAndTheGameRuns) {
  const fs::path state = dir / "user" / "mods" / "state.toml";
  fs::create_directories(state.parent_path());
  const std::string deep = "a = " + std::string(5000, '[') + std::string(5000, ']') + "\n";
  std::ofstream(state) << deep;
  ProgramRun r = start(dir, "a", demo("--headless"));
  ASSERT_TRUE(wait_for(r, "tty: demo: running")) << text_of(r.out);
  EXPECT_EQ(terminate(r), 0);
  const std::string out = text_of(r.out);
  EXPECT_NE(out.find("Mods are off for this run"), std::string::npos) << out;
  EXPECT_NE(out.find(state.string() + ":1: arrays or inline tables nested deeper than 64"), std::string::npos) << out;
  EXPECT_EQ(text_of(state), deep);
}

// OpenGL drawn on the CPU is said once, with the renderer that keeps full speed, unless software
// OpenGL was asked for by name.
TEST_F(TessivaneRun, SoftwareOpenGlAdvisesTheSoftwareRenderer) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const std::string advice = "tessivane: OpenGL in software (";
  // putenv with a bare name removes the variable from the child's environment.
  const std::vector<std::string> envs[] = {{"LIBGL_ALWAYS_SOFTWARE"}, {"LIBGL_ALWAYS_SOFTWARE=1"}};
  std::vector<ProgramRun> runs;
  for (int n = 0; n < 2; ++n) {
    std::vector<std::string> args = demo("--no-launcher", "user" + std::to_string(n));
    args.insert(args.end(), {"--renderer", "opengl"});
    std::vector<std::string> env = envs[n];
    env.push_back("SDL_AUDIO_DRIVER=dummy");
    runs.push_back(start(dir, "run" + std::to_string(n), args, env));
  }
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(envs[n][0]);
    ASSERT_TRUE(wait_for(runs[n], "tty: demo: running")) << text_of(runs[n].out);
    EXPECT_EQ(terminate(runs[n]), 0);
    const std::string out = text_of(runs[n].out);
    if (out.find("OpenGL context created") == std::string::npos) GTEST_SKIP() << "no OpenGL here: " << out;
    const bool software = out.find("llvmpipe") != std::string::npos || out.find("softpipe") != std::string::npos;
    if (n == 0 && !software) GTEST_SKIP() << "this display's OpenGL is a GPU's";
    EXPECT_EQ(out.find(advice) != std::string::npos, n == 0) << out;
    EXPECT_EQ(out.find(advice), out.rfind(advice)) << "said once";
  }
}

// The debug server writes into the data folder's "debug" folder only: a request naming the player's
// files reaches none of them, and nothing there before is replaced. A port that is no port ends the
// start with a word.
TEST_F(TessivaneRun, DebugServerWritesOnlyIntoTheDataFoldersDebugFolder) {
  for (const char* bad : {"abc", "479451927"}) {
    ProgramRun r = start(dir, "refused", {"--headless", "--debug-port", bad});
    EXPECT_EQ(finish(r), 2) << bad;
    const std::string out = text_of(r.out);
    EXPECT_NE(out.find(std::string("tessivane: --debug-port ") + bad + ": not a port number (1..65535)\n"),
              std::string::npos)
        << out;
  }
  const fs::path debug_dir = dir / "user" / "debug";
  fs::create_directories(debug_dir);
  std::ofstream(debug_dir / "kept.png") << "kept";
  std::ofstream(dir / "user" / "card1.mcd") << "MC";
  const int port = tv_free_loopback_port();
  std::vector<std::string> args = demo("--headless");
  args.insert(args.end(), {"--debug-port", std::to_string(port)});
  ProgramRun r = start(dir, "a", args);
  const auto ask = [&](const std::string& path) {
    std::string reply;
    const std::string request = R"({"cmd":"event_ring_dump","id":1,"path":")" + path + "\"}";
    tv_wait_until([&] { return debug_client_request(port, request, 10000, &reply); }, 240, 100);
    return reply;
  };
  EXPECT_NE(ask("ring.json").find("\"ok\":true"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(debug_dir / "ring.json"));
  EXPECT_NE(ask("user/card1.mcd").find("\"ok\":true"), std::string::npos);  // a new file under debug/
  EXPECT_NE(ask("../card1.mcd").find("path outside the debug output folder"), std::string::npos);
  EXPECT_NE(ask("kept.png").find("file exists and is not one the debug server wrote in this run"), std::string::npos);
  EXPECT_EQ(terminate(r), 0);
  EXPECT_EQ(text_of(dir / "user" / "card1.mcd"), "MC");
  EXPECT_EQ(text_of(debug_dir / "kept.png"), "kept");
  EXPECT_TRUE(fs::is_regular_file(debug_dir / "user" / "card1.mcd"));
}

// The demo's disc has a boot serial, so the program records a replay of it from power-on (its replay
// variables) and plays it back in sync (--replay); without a game config its save states are named by
// the disc's boot executable.
TEST_F(TessivaneRun, DemoReplayRecordsAndPlaysInSync) {
  ProgramRun rec = start(dir, "rec", demo("--headless"),
                         {"PSX_REPLAY_RECORD_BOOT=1", "PSX_REPLAY_RECORD_FRAMES=120", "PSX_REPLAY_EXIT_AT_END=1"});
  ASSERT_EQ(finish(rec), 0) << text_of(rec.out);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir / "user" / "replays"))
    if (e.path().extension() == ".psxrpl") files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u) << text_of(rec.out);
  std::vector<std::string> args = demo("--headless");
  args.insert(args.end(), {"--replay", files[0].string(), "--replay-fast"});
  ProgramRun play = start(dir, "play", args, {"PSX_REPLAY_EXIT_AT_END=1"});
  EXPECT_EQ(finish(play), 0) << text_of(play.out);
  EXPECT_NE(text_of(play.out).find("result=in_sync"), std::string::npos) << text_of(play.out);
}

// A mod installed beside the program whose plan writes into the main program: on a plain disc boot
// (no game config names the entry) the writes land once the BIOS has loaded the program and reaches
// its entry when the guard holds the program's own first word; with another guard the plan is
// refused and the game boots unmodified. modtool, given the same folders, EXE and disc, prints the
// fingerprint the program applies, or the refused guard with the bytes it found.
TEST_F(TessivaneRun, ModMainProgramWritesLandOnADiscBootThroughTheBios) {
  std::ifstream exe(DEMO_EXE, std::ios::binary);
  uint8_t header[2052] = {};
  ASSERT_TRUE(exe.read(reinterpret_cast<char*>(header), sizeof header));
  char first[12];
  std::snprintf(first, sizeof first, "%02X %02X %02X %02X", header[2048], header[2049], header[2050], header[2051]);
  const uint32_t entry = uint32_t(header[16]) | uint32_t(header[17]) << 8 | uint32_t(header[18]) << 16 |
                         uint32_t(header[19]) << 24;
  char at[16];
  std::snprintf(at, sizeof at, "0x%08X", entry);
  for (const bool holds : {true, false}) {
    SCOPED_TRACE(holds ? "guard holds" : "guard refused");
    const fs::path app = dir / (holds ? "app" : "app2"), package = app / "mods" / "installed" / "t.code" / "1.0.0";
    const fs::path user = dir / (holds ? "user" : "user2");
    fs::create_directories(package);
    fs::create_symlink(TESSIVANE_BIN, app / "tessivane");
    fs::create_directory_symlink(fs::path(HOMEBIOS_BIN).parent_path(), app / "bios");
    const std::string expected = holds ? first : "DE AD BE EF";
    std::ofstream(package / "manifest.toml")
        << "format_version = 13\nid = \"t.code\"\nversion = \"1.0.0\"\nname = \"Code\"\n[[target]]\ngame_id = \"*\"\n"
           "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
           "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = "
        << entry << "\nexpected = \"" << expected << "\"\nreplace = \"" << expected << "\"\n";
    const TvCommandResult plan =
        tv_run_command(std::string(MODTOOL_BIN) + " --data-dir " + user.string() + " plan " + (app / "mods").string() +
                       " --exe " DEMO_EXE " --disc " DEMO_CUE);
    ProgramRun r = start(dir, holds ? "a" : "b", {"--headless", "--data-dir", user.string(), "--disc", DEMO_CUE}, {},
                         (app / "tessivane").string());
    const std::string applied = "tessivane: applied mod plan ", refused = "tessivane: mod plan ";
    ASSERT_TRUE(wait_for(r, holds ? applied : " rejected at ")) << text_of(r.out);
    EXPECT_EQ(terminate(r), 0);
    const std::string out = text_of(r.out);
    const std::string in_use = "tessivane: mods in use: Code 1.0.0 (t.code)\n";
    EXPECT_NE(out.find(in_use), std::string::npos) << out;
    EXPECT_EQ(out.find(in_use), out.rfind(in_use)) << "said once";
    const size_t fp = plan.out.find("fingerprint: ");
    ASSERT_NE(fp, std::string::npos) << plan.out;
    const std::string fingerprint = plan.out.substr(fp + 13, 64);
    if (holds) {
      EXPECT_EQ(plan.status, 0) << plan.out;
      EXPECT_LT(out.find("tty: HomeBIOS: booting cdrom:"), out.find(applied)) << out;
      EXPECT_NE(out.find(applied + fingerprint + "\n"), std::string::npos) << out << plan.out;
      EXPECT_EQ(out.find("rejected"), std::string::npos) << out;
    } else {
      EXPECT_NE(plan.status, 0) << plan.out;
      EXPECT_NE(plan.out.find(std::string("guard: t.code/main at ") + at + ": expected DE AD BE EF, found " + first +
                              "\n"),
                std::string::npos)
          << plan.out;
      EXPECT_NE(out.find(refused + fingerprint + " rejected at " + at), std::string::npos) << out << plan.out;
      EXPECT_EQ(out.find(applied), std::string::npos) << out;
    }
  }
}

// game.toml naming the program and a disc made of it with a serial: identity, region, text guard.
TEST_F(TessivaneRun, GameConfigAndItsDisc) {
  fs::create_directories(dir / "empty");
  const std::string mk = std::string(MKDISC_BIN) + " build --from " + (dir / "empty").string() +
                         " --volume SLUS_01234 --exe " + DEMO_EXE + " --boot SLUS_012.34 --cue " +
                         (dir / "g.cue").string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(mk.c_str()), 0);
  std::ofstream(dir / "game.toml") << "[game]\nname = \"Demo\"\nid = \"SLUS-01234\"\nexe = \"" << DEMO_EXE
                                   << "\"\nload_address = \"0x80010000\"\ntext_size = \"0x1000\"\n"
                                      "entry_pc = \"0x80010000\"\n[recompiler]\nseeds = \"s\"\n";
  ProgramRun r = start(dir, "a", {"--headless", "--game", (dir / "game.toml").string(), "--data-dir",
                                  (dir / "user").string(), "--bios", HOMEBIOS_BIN, "--disc", (dir / "g.cue").string()});
  ASSERT_TRUE(wait_for(r, "tty: HomeBIOS: booting cdrom:\\SLUS_012.34;1")) << text_of(r.out);
  // Without a compiled-code cache the game's own code is interpreted from its entry on.
  ASSERT_TRUE(wait_for(r, "tty: demo: title")) << text_of(r.out);
  EXPECT_EQ(terminate(r), 0);
  const std::string out = text_of(r.out);
  EXPECT_EQ(out.find("execution completed"), std::string::npos) << out;
  EXPECT_NE(out.find("tessivane: disc region NTSC-U (serial SLUS-01234)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("tessivane: text image guard armed (0x80010000..0x"), std::string::npos) << out;
}

// A retail-sized image this build does not carry (CRC made that of the expected model): its module is
// prepared by the stand-in toolchain once (the cache beside the program may already hold it), then
// found ready; the machine runs the image from reset.
TEST_F(TessivaneRun, ForeignBiosImageIsPreparedOnce) {
  std::ifstream in(HOMEBIOS_BIN, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(image.size(), 524288u);
  tv_forge_crc32(&image, 0xD786F0B9u);
  std::ofstream(dir / "SCPH5552.BIN", std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  for (int run = 0; run < 2; ++run) {
    ProgramRun r = start(dir, "a" + std::to_string(run), {"--headless", "--data-dir", (dir / "user").string(), "--bios",
                                                         (dir / "SCPH5552.BIN").string()});
    ASSERT_TRUE(wait_for(r, "tty: HomeBIOS: ")) << text_of(r.out);
    EXPECT_EQ(terminate(r), 0);
    const std::string out = text_of(r.out);
    EXPECT_NE(out.find("psx_bios_module: loaded "), std::string::npos) << out;
    if (run == 1) {
      EXPECT_EQ(out.find("Preparing your BIOS"), std::string::npos) << out;
    }
    EXPECT_NE(out.find("image=SCPH-5552"), std::string::npos) << out;
  }
}

// A guest whose top-level dispatch returns (a ROM that jumps to 0): the exit trace, the completion
// line and status 1, or the fatal halt with PSX_EXIT_HALT.
TEST_F(TessivaneRun, ReturnedGuestWritesTheExitTrace) {
  std::vector<uint8_t> image(524288, 0);
  image[0] = 0x08;  // jr $zero (its delay slot is the nop after it)
  tv_forge_crc32(&image, 0xD786F0B9u);
  std::ofstream(dir / "SCPH5552.BIN", std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  struct Case {
    const char* env;
    bool halted;
  };
  const Case cases[] = {{"PSX_EXIT_HALT=0", false}, {"PSX_EXIT_HALT=1", true}};
  for (const Case& c : cases) {
    fs::remove(dir / "psx_cps_exit_trace.json");
    ProgramRun r = start(dir, "a", {"--headless", "--data-dir", (dir / "user").string(), "--bios",
                                    (dir / "SCPH5552.BIN").string()},
                         {c.env});
    EXPECT_EQ(finish(r), 1) << c.env;
    const std::string out = text_of(r.out);
    EXPECT_EQ(out.find("tessivane runtime: execution completed, PC=0x00000000\n") != std::string::npos, !c.halted)
        << c.env << ": " << out;
    EXPECT_EQ(out.find("top-level dispatch returned PC=0") != std::string::npos, c.halted) << c.env << ": " << out;
    const nlohmann::json trace = nlohmann::json::parse(text_of(dir / "psx_cps_exit_trace.json"));
    EXPECT_EQ(trace["final_pc"], "0x00000000");
    EXPECT_EQ(trace["stack"].size(), 40u);
  }
}

TEST_F(TessivaneRun, ExeIsStartedThroughTheBios) {
  ProgramRun r = start(dir, "a", {"--headless", "--data-dir", (dir / "user").string(), "--bios", HOMEBIOS_BIN, "--disc",
                           DEMO_EXE});
  ASSERT_TRUE(wait_for(r, "tty: demo: title")) << text_of(r.out);
  EXPECT_EQ(terminate(r), 0);
  const std::string out = text_of(r.out);
  EXPECT_NE(out.find("started through the BIOS at its shell entry"), std::string::npos) << out;
  EXPECT_EQ(out.find("booting cdrom"), std::string::npos) << out;
}

TEST_F(TessivaneRun, DiscTheDriveCannotMountIsRefused) {
  std::ofstream(dir / "bad.cue") << "FILE \"missing.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  ProgramRun r = start(dir, "a", {"--headless", "--data-dir", (dir / "user").string(), "--bios", HOMEBIOS_BIN, "--disc",
                                  "bad.cue"});
  EXPECT_EQ(finish(r), 1);
  const std::string out = text_of(r.out);
  EXPECT_NE(out.find("tessivane: start refused (disc_not_mounted)"), std::string::npos) << out;
  // One message, and a true one: the drive never saw the image.
  EXPECT_NE(out.find("Disc Could Not Be Mounted: The disc image cannot be read, so the game cannot start."),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("verified"), std::string::npos) << out;
  EXPECT_EQ(out.find("Disc Image Warning"), std::string::npos) << out;
  // The resolution's note says why.
  EXPECT_NE(out.find("Selected:\n" + (dir / "bad.cue").string() + "\n\nThe cue sheet \"bad.cue\" references files that "
                     "are not next to it: \"missing.bin\"."),
            std::string::npos)
      << out;
  // The run report keeps the refusal without the user's folders.
  const nlohmann::json report = nlohmann::json::parse(text_of(dir / "user" / "psx_last_run_report.json"));
  const nlohmann::json& refused = report["start_refused"];
  EXPECT_EQ(refused["kind"], "disc_not_mounted");
  EXPECT_EQ(refused["title"], "Disc Could Not Be Mounted");
  const std::string message = refused["message"];
  EXPECT_NE(message.find("Selected:\nbad.cue\n"), std::string::npos) << message;
  EXPECT_EQ(message.find(dir.string()), std::string::npos) << message;
  EXPECT_TRUE(report["launcher_status"].is_null());
}

TEST_F(TessivaneRun, InputRoutesEndTheStartWithStatusTwo) {
  struct Case {
    const char* env;
    const char* line;
  };
  const Case cases[] = {{"PSX_INPUT_ROUTE_FILE=", "tessivane: prestart input route rejected\n"},
                        {"PSX_INPUT_ROUTE_FILE=route.bin", "tessivane: prestart input route rejected\n"},
                        {"PSX_INPUT_ROUTE_RECORD=out.bin",
                         "input route recording refused: recording needs the diagnostic product (out.bin)\n"}};
  for (const Case& c : cases) {
    ProgramRun r = start(dir, "a", demo("--headless"), {c.env});
    EXPECT_EQ(finish(r), 2) << c.env;
    const std::string out = text_of(r.out);
    EXPECT_NE(out.find(c.line), std::string::npos) << c.env << ": " << out;
    EXPECT_EQ(out.find("executing from"), std::string::npos) << out;
  }
}

TEST_F(TessivaneRun, NoDisplayIsAClearRefusal) {
  ProgramRun r = start(dir, "a", demo("--no-launcher"),
                {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEO_DRIVER=x11"});
  EXPECT_EQ(finish(r), 1);
  const std::string out = text_of(r.out);
  EXPECT_NE(out.find("SDL_Init failed: "), std::string::npos) << out;
  EXPECT_NE(out.find("tessivane: start refused (video_init)"), std::string::npos) << out;
}

// The window opens, the demo's frames change over time (two screenshots through the debug server),
// and SIGTERM ends the run with status 0.
TEST_F(TessivaneRun, WindowedDemoFramesChange) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const int port = tv_free_loopback_port();
  std::vector<std::string> args = demo("--no-launcher");
  args.insert(args.end(), {"--debug-port", std::to_string(port)});
  ProgramRun r = start(dir, "a", args, {"SDL_AUDIO_DRIVER=dummy"});
  ASSERT_TRUE(wait_for(r, "tty: demo: title")) << text_of(r.out);
  const auto shot = [&](const std::string& name) {
    std::string reply;
    debug_client_request(port, R"({"cmd":"screenshot","id":1,"path":")" + name + "\"}", 10000, &reply);
    return text_of(dir / "user" / "debug" / name);  // the server writes into the data folder's debug/
  };
  const std::string a = shot("a.png");
  std::string b;
  tv_wait_until([&] {
    b = shot("b.png");
    return !b.empty() && b != a;
  }, 240, 200);
  EXPECT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(terminate(r), 0);
  const std::string out = text_of(r.out);
  EXPECT_NE(out.find("tessivane: present cadence:"), std::string::npos) << out;  // a window presents
}

// --hidden-window runs the whole presenter in a window the desktop never shows: the window exists
// (the X server knows it by its title) but is never mapped, and the pictures still come from it.
TEST_F(TessivaneRun, HiddenWindowIsNeverShown) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const int port = tv_free_loopback_port();
  const std::string title = "tessivane hidden " + std::to_string(getpid());
  std::vector<std::string> args = demo("--no-launcher");
  args.insert(args.end(), {"--hidden-window", "--window-title", title, "--debug-port", std::to_string(port)});
  ProgramRun r = start(dir, "hidden", args, {"SDL_AUDIO_DRIVER=dummy"});
  ASSERT_TRUE(wait_for(r, "tty: demo: title")) << text_of(r.out);
  // xdotool walks every window on the display: one that another test closes during the walk ends it
  // with an X error, so the walk is made again until one ends without.
  const auto windows = [&](const char* only) {
    std::string out;
    for (int walk = 0; walk < 50; ++walk) {
      out = tv_run_command("xdotool search " + std::string(only) + "--name '^" + title + "$'").out;
      if (out.find("X Error") == std::string::npos) break;
    }
    return out;
  };
  EXPECT_FALSE(windows("").empty()) << text_of(r.out);
  EXPECT_EQ(windows("--onlyvisible "), "");
  // Asked until it answers: a loaded machine may keep the reply past one request's limit.
  std::string reply;
  tv_wait_until([&] {
    return debug_client_request(port, R"({"cmd":"screenshot","id":1,"path":"hidden.png"})", 10000, &reply) &&
           reply.find("\"ok\":true") != std::string::npos;
  }, 240, 100);
  EXPECT_FALSE(text_of(dir / "user" / "debug" / "hidden.png").empty()) << reply;
  EXPECT_EQ(terminate(r), 0);
}

// The command line's window mode holds for the run over the settings': the window starts in it.
TEST_F(TessivaneRun, WindowStartsInTheCommandLinesMode) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const struct {
    std::vector<std::string> args;
    int fullscreen;
  } rows[] = {{{"--fullscreen"}, 1}, {{"--set", "video.fullscreen=1", "--windowed"}, 0}};
  for (const auto& row : rows) {
    const int port = tv_free_loopback_port();
    std::vector<std::string> args = demo("--no-launcher");
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.insert(args.end(), {"--debug-port", std::to_string(port)});
    ProgramRun r = start(dir, "mode" + std::to_string(row.fullscreen), args, {"SDL_AUDIO_DRIVER=dummy"});
    ASSERT_TRUE(wait_for(r, "tty: demo: title")) << text_of(r.out);
    nlohmann::json host;
    ASSERT_TRUE(tv_wait_until(
        [&] {
          std::string reply;
          if (debug_client_request(port, R"({"cmd":"menu_host","id":1})", 10000, &reply))
            host = nlohmann::json::parse(reply, nullptr, false);
          return host.is_object() && host.contains("fullscreen");
        },
        240, 100))
        << text_of(r.out);
    EXPECT_EQ(host["fullscreen"], row.fullscreen) << host.dump();
    EXPECT_EQ(terminate(r), 0);
    EXPECT_EQ(text_of(r.out).find("Fullscreen setup failed"), std::string::npos) << text_of(r.out);
  }
}

// The demo's row of markers near the bottom of a window picture: how many there are and how far out
// they reach. Markers are flat yellow or cyan squares; the cube above them ends higher up.
struct MarkerRow {
  int count = 0, left = -1, right = -1;
  int widest_gap = 0;  // between the left edges of neighbouring markers
  int last_start = -1;
};

bool marker_pixel(uint32_t c) {
  const int r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
  return (r > 160 && g > 160 && b < 110) || (r < 110 && g > 140 && b > 160);
}

MarkerRow marker_row(const TestPng& img) {
  MarkerRow row;
  bool in_marker = false;
  for (int x = 0; x < img.w; ++x) {
    bool lit = false;
    for (int y = img.h * 82 / 100; y < img.h * 97 / 100 && !lit; ++y) {
      lit = marker_pixel(img.at(x, y));
    }
    if (lit && !in_marker) {
      if (row.count++) row.widest_gap = std::max(row.widest_gap, x - row.last_start);
      row.last_start = x;
    }
    if (lit) {
      if (row.left < 0) row.left = x;
      row.right = x;
    }
    in_marker = lit;
  }
  return row;
}

// The demo at 16:9 with its game.toml: a 16:9 window, and the markers the demo culls at its listed
// screen-x site reach past the 4:3 picture's edges on both sides, with both presenters. Without the
// site the game's own cull still drops the outer markers.
TEST_F(TessivaneRun, WidescreenDemoReachesTheWideEdgesAtItsListedSite) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  std::string toml = text_of(DEMO_GAME_TOML);
  ASSERT_NE(toml.find("screen_x_sites"), std::string::npos) << toml;
  std::ofstream(dir / "nosites.game.toml") << toml.substr(0, toml.find("[widescreen.cull]"));
  struct Case {
    const char* renderer;
    std::string game;
    bool sites;
  };
  const Case cases[] = {{"software", DEMO_GAME_TOML, true},
                        {"opengl", DEMO_GAME_TOML, true},
                        {"software", (dir / "nosites.game.toml").string(), false}};
  // The runs wait on the paced demo more than they compute: all three go at once.
  constexpr int kRuns = sizeof cases / sizeof cases[0];
  const std::vector<int> ports = free_ports(kRuns);
  std::vector<ProgramRun> runs;
  for (int n = 0; n < kRuns; ++n) {
    const Case& c = cases[n];
    std::vector<std::string> args = demo("--no-launcher", "user" + std::to_string(n));
    args.insert(args.end(), {"--game", c.game, "--renderer", c.renderer, "--set", "video.aspect_ratio=16:9",
                             "--debug-port", std::to_string(ports[n])});
    runs.push_back(start(dir, "run" + std::to_string(n), args, {"SDL_AUDIO_DRIVER=dummy"}));
  }
  for (int n = 0; n < kRuns; ++n) {
    const Case& c = cases[n];
    ProgramRun& r = runs[n];
    const int port = ports[n];
    const std::string name = "run" + std::to_string(n);
    SCOPED_TRACE(std::string(c.renderer) + (c.sites ? " with the site" : " without the site"));
    ASSERT_TRUE(wait_for(r, "tty: demo: running")) << text_of(r.out);
    // The cube scene's first frames may still be on their way: shoot until the row settles.
    TestPng shot;
    MarkerRow row;
    int shots = 0;
    tv_wait_until(
        [&] {
          const std::string png = name + "_" + std::to_string(shots++) + ".png";
          std::string reply;
          debug_client_request(port, R"({"cmd":"present_shot","path":")" + png + "\"}", 10000, &reply);
          // The run's data folder; a picture is published whole, by a rename.
          const fs::path written = dir / ("user" + std::to_string(n)) / "debug" / png;
          if (!tv_wait_until([&] { return fs::exists(written); }, 60)) return false;
          shot = test_png_load(written.string());
          if (shot.rgb.empty()) return false;
          row = marker_row(shot);
          return row.count >= (c.sites ? 11 : 8);
        },
        120, 100);
    ASSERT_FALSE(shot.rgb.empty()) << text_of(r.out);
    EXPECT_NEAR(shot.w * 9.0 / shot.h, 16.0, 0.1) << shot.w << "x" << shot.h;
    if (c.sites) {
      EXPECT_EQ(row.count, 11);
      EXPECT_LT(row.left, shot.w / 8) << "the left edge beyond the 4:3 picture";
      EXPECT_GT(row.right, shot.w * 7 / 8) << "the right edge beyond the 4:3 picture";
    } else {
      EXPECT_LT(row.count, 11);
    }
    EXPECT_EQ(terminate(r), 0) << text_of(r.out);
  }
}

// The demo's HUD boxes: magenta squares near the picture's corners.
bool hud_pixel(uint32_t c) {
  const int r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
  return r > 200 && g < 80 && b > 200;
}

// The box of the pixels above the marker row that differ from the top-left corner's colour.
struct Box {
  int left = -1, top = -1, right = -1, bottom = -1;
  double width() const { return right - left + 1; }
  double height() const { return bottom - top + 1; }
};

Box scene_box(const TestPng& img) {
  Box b;
  const uint32_t back = img.at(0, 0);
  for (int y = 0; y < img.h * 80 / 100; ++y)
    for (int x = 0; x < img.w; ++x) {
      if (img.at(x, y) == back || hud_pixel(img.at(x, y))) continue;
      if (b.left < 0 || x < b.left) b.left = x;
      if (x > b.right) b.right = x;
      if (b.top < 0) b.top = y;
      b.bottom = y;
    }
  return b;
}

// The demo in native wide on every back-end: the screenshot is the wide target, 320 + 2 x 53 columns
// times the scale, with the 4:3 picture centred in it (the cube turns about x 213), the markers culled
// at the listed site drawn in both 53-column margins and the row evenly spaced across the whole width,
// and the HUD boxes, listed as the HUD's packets, at the wide picture's outer corners (8 pixels in, as
// at 4:3).
TEST_F(TessivaneRun, NativeWideDemoDrawsItsMarginsAndHudAtTheWideCorners) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  // The runs wait on the paced demo more than they compute: all six go at once, software first.
  struct Run {
    const char* renderer;
    int scale, port;
    std::string name;
    ProgramRun program;
  };
  std::vector<Run> runs;
  const std::vector<int> ports = free_ports(6);
  for (const char* renderer : {"software", "opengl", "vulkan"}) {
    for (int scale : {1, 2}) {
      const int port = ports[runs.size()];
      const std::string name = std::string("wide_") + renderer + std::to_string(scale);
      std::vector<std::string> args = demo("--no-launcher", name);
      args.insert(args.end(), {"--game", DEMO_NATIVE_WIDE_GAME_TOML, "--renderer", renderer, "--set",
                               "video.aspect_ratio=16:9", "--debug-port", std::to_string(port)});
      runs.push_back(Run{renderer, scale, port, name,
                         start(dir, name, args,
                               {"SDL_AUDIO_DRIVER=dummy", "PSX_INTERNAL_RESOLUTION=" + std::to_string(scale) + "x"})});
    }
  }
  std::map<int, MarkerRow> software_rows;
  for (Run& run : runs) {
    const char* renderer = run.renderer;
    const int scale = run.scale, port = run.port;
    const std::string& name = run.name;
    ProgramRun& r = run.program;
    SCOPED_TRACE(std::string(renderer) + " at " + std::to_string(scale) + "x");
    ASSERT_TRUE(wait_for(r, "tty: demo: running")) << text_of(r.out);
    TestPng shot;
    MarkerRow row;
    int i = 0;
    tv_wait_until([&] {
      const std::string name_i = name + "_" + std::to_string(i++) + ".png";
      const std::string png = (dir / name / "debug" / name_i).string();  // the run's data folder
      std::string reply;
      debug_client_request(port, R"({"cmd":"screenshot","path":")" + name_i + "\"}", 10000, &reply);
      shot = fs::exists(png) ? test_png_load(png) : TestPng{};
      if (shot.rgb.empty() || shot.w != 426 * scale) return false;
      row = marker_row(shot);
      return row.left >= 0 && row.left < 53 * scale && row.right > 373 * scale;
    }, 240, 200);
    ASSERT_FALSE(shot.rgb.empty()) << text_of(r.out);
    EXPECT_EQ(shot.w, 426 * scale);
    EXPECT_EQ(shot.h, 240 * scale);
    EXPECT_LT(row.left, 53 * scale) << "a marker in the left margin";
    EXPECT_GT(row.right, 373 * scale) << "a marker in the right margin";
    EXPECT_EQ(row.count, 11);
    EXPECT_NEAR(row.widest_gap, 40 * scale, 2 * scale) << "markers 40 apart all along the row";
    const Box cube = scene_box(shot);
    EXPECT_NEAR((cube.left + cube.right) / 2.0, 213 * scale, 16 * scale) << "the 4:3 picture centred";
    const int s = scale;
    for (int x : {8, 426 - 8 - 16})
      for (int y : {8, 240 - 8 - 16}) {
        EXPECT_TRUE(hud_pixel(shot.at(s * (x + 8), s * (y + 8)))) << x << "," << y;
        EXPECT_FALSE(hud_pixel(shot.at(s * (x - 2), s * (y + 8)))) << x << "," << y;
        EXPECT_TRUE(hud_pixel(shot.at(s * x, s * y)) && hud_pixel(shot.at(s * (x + 16) - 1, s * (y + 16) - 1)))
            << x << "," << y << ": a whole 16 x 16 box";
      }
    if (std::string(renderer) == "software") {
      software_rows[scale] = row;
    } else if (software_rows.count(scale)) {
      EXPECT_NEAR(row.left, software_rows[scale].left, scale) << "the software picture's reach";
      EXPECT_NEAR(row.right, software_rows[scale].right, scale) << "the software picture's reach";
    }
    EXPECT_EQ(terminate(r), 0);
  }
}

// The first `n` lines of a file, or fewer when it has fewer.
std::vector<std::string> first_lines(const fs::path& p, size_t n) {
  std::vector<std::string> out;
  std::ifstream f(p);
  for (std::string line; out.size() < n && std::getline(f, line);) out.push_back(line);
  return out;
}

// The demo's game.toml with the widescreen engine idle (a 4:3 picture) takes the same guest path frame
// for frame as the demo without any game.toml: the frame logs of the first 300 VBlanks are equal.
TEST_F(TessivaneRun, FrameLogWithTheWidescreenEngineIdleEqualsThePlainRun) {
  constexpr size_t kFrames = 300;
  std::vector<std::string> logs[2];
  std::vector<ProgramRun> runs;
  for (int i = 0; i < 2; ++i) {  // side by side
    std::vector<std::string> args = demo("--headless", "user" + std::to_string(i));
    args.insert(args.end(), {"--frame-log", (dir / ("frames" + std::to_string(i) + ".log")).string()});
    if (i) args.insert(args.end(), {"--game", DEMO_GAME_TOML});
    runs.push_back(start(dir, "run" + std::to_string(i), args));
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i ? "with the game.toml" : "without a game.toml");
    const fs::path log = dir / ("frames" + std::to_string(i) + ".log");
    tv_wait_until([&] { return first_lines(log, kFrames).size() >= kFrames; }, 240, 100);
    EXPECT_EQ(terminate(runs[i]), 0) << text_of(runs[i].out);
    logs[i] = first_lines(log, kFrames);
    ASSERT_EQ(logs[i].size(), kFrames) << text_of(runs[i].out);
  }
  for (size_t f = 0; f < kFrames; ++f) ASSERT_EQ(logs[0][f], logs[1][f]) << "VBlank " << f + 1;
}

// The box of the marker nearest the picture's middle column.
Box middle_marker_box(const TestPng& img) {
  Box b;
  for (int y = img.h * 82 / 100; y < img.h * 97 / 100; ++y)
    for (int x = img.w / 2 - 12; x <= img.w / 2 + 12; ++x) {
      if (!marker_pixel(img.at(x, y))) continue;
      if (b.left < 0 || x < b.left) b.left = x;
      if (b.top < 0) b.top = y;
      b.right = std::max(b.right, x);
      b.bottom = y;
    }
  return b;
}

// The box of the HUD pixels in one quarter of a picture (right and bottom pick the quarter).
Box hud_box(const TestPng& img, bool right, bool bottom) {
  Box b;
  const int x0 = right ? img.w / 2 : 0, y0 = bottom ? img.h / 2 : 0;
  for (int y = y0; y < y0 + img.h / 2; ++y)
    for (int x = x0; x < x0 + img.w / 2; ++x) {
      if (!hud_pixel(img.at(x, y))) continue;
      if (b.left < 0 || x < b.left) b.left = x;
      if (b.top < 0) b.top = y;
      b.right = std::max(b.right, x);
      b.bottom = y;
    }
  return b;
}

// The cube at one VBlank, drawn at 4:3 and at 16:9 (the GTE's projection narrowed by 3:4, the picture
// stretched by 4:3 when shown): shown at 16:9 it keeps the 4:3 run's width to height within 2 %.
TEST_F(TessivaneRun, WidescreenCubeKeepsItsProportions) {
  constexpr int kVblank = 600;
  Box boxes[2], huds[2][4], markers[2];
  int widths[2] = {0, 0};
  TvCommandResult results[2];
  std::vector<std::thread> shots;  // side by side
  for (int i = 0; i < 2; ++i) {
    std::vector<std::string> args = {DEMO_FRAME_SHOT_BIN, (dir / ("cube" + std::to_string(i) + ".png")).string(),
                                     std::to_string(kVblank), "--headless", "--data-dir",
                                     (dir / ("user" + std::to_string(i))).string(), "--bios", HOMEBIOS_BIN, "--disc",
                                     DEMO_CUE, "--game", DEMO_GAME_TOML};
    if (i) args.insert(args.end(), {"--set", "video.aspect_ratio=16:9"});
    std::string command;
    for (const std::string& a : args) command += "'" + a + "' ";
    shots.emplace_back([command, &result = results[i]] { result = tv_run_command(command); });
  }
  for (std::thread& t : shots) t.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i ? "16:9" : "4:3");
    const fs::path png = dir / ("cube" + std::to_string(i) + ".png");
    const TvCommandResult& r = results[i];
    ASSERT_EQ(r.status, 0) << r.out;
    const TestPng img = test_png_load(png.string());
    ASSERT_FALSE(img.rgb.empty()) << r.out;
    boxes[i] = scene_box(img);
    ASSERT_GT(boxes[i].width(), 20) << r.out;
    ASSERT_GT(boxes[i].height(), 20) << r.out;
    for (int corner = 0; corner < 4; ++corner) huds[i][corner] = hud_box(img, corner & 1, corner >> 1);
    markers[i] = middle_marker_box(img);
    widths[i] = img.w;
  }
  const double plain = boxes[0].width() / boxes[0].height();
  const double wide = boxes[1].width() * 4.0 / 3.0 / boxes[1].height();
  EXPECT_LT(boxes[1].width(), boxes[0].width()) << "narrowed in the guest's picture";
  EXPECT_NEAR(wide / plain, 1.0, 0.02) << plain << " " << wide;
  // The middle marker, a flat 8 x 8 rectangle at a projected place: square at 4:3, and narrowed about
  // its centre at 16:9 so that the window's stretch makes it square again.
  EXPECT_EQ(markers[0].width(), markers[0].height());
  EXPECT_NEAR(markers[1].width() * 4.0 / 3.0, markers[1].height(), 1.0) << markers[1].width();
  EXPECT_NEAR((markers[1].left + markers[1].right) / 2.0, (markers[0].left + markers[0].right) / 2.0, 1.0);
  // The automatic UI squash: each HUD box, stretched back by 4/3 in the 16:9 window, is square within a
  // pixel and as far from its side as at 4:3.
  for (int corner = 0; corner < 4; ++corner) {
    SCOPED_TRACE(corner);
    const Box& a = huds[0][corner];
    const Box& b = huds[1][corner];
    ASSERT_GT(a.width(), 0);
    ASSERT_GT(b.width(), 0);
    EXPECT_EQ(a.width(), a.height());
    EXPECT_NEAR(b.width() * 4.0 / 3.0, b.height(), 1.0);
    const double side_a = corner & 1 ? widths[0] - 1 - a.right : a.left;
    const double side_b = corner & 1 ? widths[1] - 1 - b.right : b.left;
    EXPECT_NEAR(side_b * 4.0 / 3.0, side_a, 1.0);
    EXPECT_EQ(b.top, a.top);
  }
}

// The live processes whose parent is `pid` (a zombie has ended).
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = text_of(e.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid && state != 'Z')
      out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

bool process_alive(pid_t pid) {
  const std::string stat = text_of(fs::path("/proc") / std::to_string(pid) / "stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A start refusal shown in a box (SDL's X11 box runs in a child it forks): SIGTERM or SIGINT ends the
// program and the box's child with it, so nothing is left holding the program's output.
TEST_F(TessivaneRun, RefusalBoxEndsWithTheProgramOnASignal) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  for (int sig : {SIGTERM, SIGINT}) {
    ProgramRun r = start(dir, "box", {"--no-launcher", "--data-dir", (dir / "user").string(), "--bios", HOMEBIOS_BIN,
                                      "--disc", (dir / "missing.cue").string()});
    std::vector<pid_t> box;
    tv_wait_until([&] { return !(box = children_of(r.pid)).empty(); }, 120, 100);
    ASSERT_EQ(box.size(), 1u) << sig << ": " << text_of(r.out);
    kill(r.pid, sig);
    const bool ended = tv_wait_until([&] { return waitpid(r.pid, nullptr, WNOHANG) == r.pid; }, 60, 100);
    EXPECT_TRUE(ended) << sig << ": " << text_of(r.out);
    const bool gone = tv_wait_until([&] { return !process_alive(box[0]); }, 60, 100);
    EXPECT_TRUE(gone) << sig << ": the box's process " << box[0] << " outlived the program";
    if (!gone) kill(box[0], SIGKILL);
  }
}

// The Settings page driven as a player would, in the launcher window at 1280x800: Display Mode
// "Borderless" and internal resolution "4x" chosen on the Display tab land in settings.toml and the
// mod provider's store, the next start shows them, and "Restore Defaults" (confirmed) brings the
// display mode back. The clicks are window positions of this layout; a tab takes a hover first.
TEST_F(TessivaneRun, SettingsPageChoicesPersistAndRestoreDefaults) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const fs::path user = dir / "user";
  const auto launcher_run = [&](const std::string& name, const std::string& script) {
    ProgramRun r = start(dir, name, {"--data-dir", user.string(), "--game", DEMO_GAME_TOML, "--disc", DEMO_CUE},
                         {"SDL_AUDIO_DRIVER=dummy", "LNG_FORCE_SCALE=1", "LNG_TEST_HIDDEN=1",
                          "LIBGL_ALWAYS_SOFTWARE=1", "LNG_SCRIPT=" + script});
    EXPECT_EQ(finish(r), 0) << text_of(r.out);
    EXPECT_NE(text_of(r.out).find("tessivane: launcher closed; exiting."), std::string::npos) << text_of(r.out);
  };
  const std::string shot = (dir / "").string();
  const std::string open_display = "size:1280x800;wait:10;view:settings;wait:10;shot:" + shot +
                                   "general.png;click:153,149;wait:3;click:153,149;wait:5;shot:" + shot;
  launcher_run("first", open_display +
                            "display.png;click:352,401;wait:5;click:290,477;wait:5;click:352,527;wait:5;"
                            "click:262,681;wait:5;quit");
  TessivaneV4::UserSettings us = TessivaneV4::load_user_settings(user / "settings.toml");
  EXPECT_TRUE(us.has_video_fullscreen && us.video_fullscreen == 1) << text_of(user / "settings.toml");
  EXPECT_NE(text_of(user / "mods" / "state.toml").find("\"resolution\" = \"4x\""), std::string::npos)
      << text_of(user / "mods" / "state.toml");

  // The selected tab is underlined in the theme's accent, the others are not.
  const LngColor a = launcher_theme_for_code("PS").accent;
  const uint32_t accent = uint32_t(a.r * 255 + 0.5f) << 16 | uint32_t(a.g * 255 + 0.5f) << 8 | uint32_t(a.b * 255 + 0.5f);
  const TestPng general = test_png_load((dir / "general.png").string());
  const TestPng display = test_png_load((dir / "display.png").string());
  ASSERT_EQ(general.w, 1280);
  ASSERT_EQ(display.w, 1280);
  EXPECT_EQ(general.at(66, 164), accent);
  EXPECT_NE(general.at(153, 164), accent);
  EXPECT_EQ(display.at(153, 164), accent);
  EXPECT_NE(display.at(66, 164), accent);

  // The next start shows both; then Restore Defaults and its confirmation.
  launcher_run("second", open_display + "second.png;click:98,738;wait:10;click:640,443;wait:10;shot:" + shot +
                             "restored.png;quit");
  const TestPng second = test_png_load((dir / "second.png").string());
  const TestPng restored = test_png_load((dir / "restored.png").string());
  ASSERT_EQ(second.w, 1280);
  ASSERT_EQ(restored.w, 1280);
  // The text inside a combo's box: Display Mode, then internal resolution.
  const auto same_box = [](const TestPng& x, const TestPng& y, int top) {
    for (int yy = top; yy < top + 24; ++yy)
      for (int xx = 246; xx < 430; ++xx)
        if (x.at(xx, yy) != y.at(xx, yy)) return false;
    return true;
  };
  EXPECT_FALSE(same_box(display, second, 389));  // "Windowed" -> "Borderless"
  EXPECT_FALSE(same_box(display, second, 515));  // "1x (Native)" -> "4x"
  EXPECT_TRUE(same_box(display, restored, 389));  // "Windowed" again
  us = TessivaneV4::load_user_settings(user / "settings.toml");
  EXPECT_TRUE(us.has_video_fullscreen && us.video_fullscreen == 0) << text_of(user / "settings.toml");
  EXPECT_NE(us.disc_path.string().find("demo.cue"), std::string::npos) << text_of(user / "settings.toml");  // kept
}

// Online play through the window against the stand-in lobby: a second player hosts a LAN room; the
// program, driven as a player would, picks LAN on the mode page, sees the room in the list, joins it,
// is seated beside the host and says hello in the lobby chat; the host starts the match, and the
// program takes it, refuses it (no peer transport is linked) and goes back to the lobby.
TEST_F(TessivaneRun, OnlineLobbyJoinChatAndMatchStartThroughTheWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  std::string error;
  Lobbyd* server = lobbyd_create(0, &error);
  ASSERT_NE(server, nullptr) << error;
  std::atomic<bool> stop{false};
  std::thread serve([&] {
    while (!stop) lobbyd_step(server, 5);
  });
  const std::string address = "127.0.0.1:" + std::to_string(lobbyd_port(server));
  PsxLobbyClient* bob = psx_lobby_client_create(address.c_str());
  KeshLauncherCNetplayCallbacks* t = psx_lobby_client_table(bob);
  void* ud = t->user_data;
  auto pump_until = [&](const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      t->pump(ud);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  t->set_player_name(ud, "Bob");
  t->connect(ud);
  ASSERT_TRUE(pump_until([&] { return t->is_connected(ud) != 0; }, 20));
  ASSERT_EQ(t->create_room(ud, "Bob's Lobby", "127.0.0.1:7790", "", nullptr, 1, 2), 0);

  // Mode page: the LAN card; room list: the room's Join; lobby: the chat field, a line, Return. Each
  // screen starts with the "Your display" choice.
  const std::string script =
      "size:1280x800;wait:10;view:netplay_mode;wait:10;click:234,285;wait:30;shot:" + (dir / "rooms.png").string() +
      ";click:1215,240;wait:40;shot:" + (dir / "lobby.png").string() +
      ";click:1025,665;wait:5;text:hello from the window;wait:2;key:Return;wait:3000";
  ProgramRun r = start(dir, "guest", {"--data-dir", (dir / "user").string(), "--game", DEMO_GAME_TOML, "--disc", DEMO_CUE},
                       {"SDL_AUDIO_DRIVER=dummy", "LNG_FORCE_SCALE=1", "LNG_TEST_HIDDEN=1", "LIBGL_ALWAYS_SOFTWARE=1",
                        "PSX_LOBBY_STANDIN=" + address, "LNG_SCRIPT=" + script});
  const bool seated = pump_until([&] { return t->member_count(ud) == 2; }, 240);
  const auto chat_has = [&](const char* text) {
    for (int i = 0; i < t->lobby_chat_count(ud); ++i) {
      KeshLauncherCNetplayChatLine line{};
      if (t->lobby_chat_line(ud, i, &line) && std::strstr(line.text, text)) return true;
    }
    return false;
  };
  const bool said = seated && pump_until([&] { return chat_has("hello from the window"); }, 240);
  // The pictures are read before the match starts: the launcher that comes back after it runs the
  // script again, and its shots replace these with the room as it looks then.
  const bool shot = said && wait_for(r, "lobby.png (");
  const TestPng rooms = shot ? test_png_load((dir / "rooms.png").string()) : TestPng{};
  const TestPng lobby = shot ? test_png_load((dir / "lobby.png").string()) : TestPng{};
  // The guest reports ready once its disc verified (the server refuses a start before that); the
  // host asks again until the start reaches the program.
  bool taken = false;
  for (int i = 0; said && !taken && i < 120; ++i) {
    KeshLauncherCSettings settings{};
    t->start_match(ud, &settings);
    pump_until([] { return false; }, 2);
    taken = text_of(r.out).find("taken from the lobby") != std::string::npos;
  }
  // The match is refused and the launcher shows the lobby again; the run report names the refusal once
  // the program ends.
  const bool back = taken && wait_for(r, "back to the lobby");
  terminate(r);
  const std::string report = text_of(dir / "user" / "psx_last_run_report.json");
  const bool refused = report.find("netplay_no_transport") != std::string::npos;
  psx_lobby_client_destroy(bob);
  stop = true;
  serve.join();
  lobbyd_destroy(server);
  const std::string out = text_of(r.out);
  ASSERT_TRUE(seated) << out;
  EXPECT_TRUE(said) << out;
  ASSERT_TRUE(taken) << out;
  EXPECT_TRUE(back) << out;
  EXPECT_TRUE(refused) << report;
  EXPECT_EQ(rooms.w, 1280);
  // The seat rows' status texts ("Host", "Connected") in the theme's `ok` colour.
  ASSERT_EQ(lobby.w, 1280);
  const LngColor ok = launcher_theme_for_code("PS").ok;
  int ok_pixels = 0;
  for (int y = 214; y < 304; ++y)
    for (int x = 600; x < 720; ++x) {
      const uint32_t c = lobby.at(x, y);
      ok_pixels += std::abs(int(c >> 16) - int(ok.r * 255)) <= 8 && std::abs(int((c >> 8) & 0xFF) - int(ok.g * 255)) <= 8 &&
                   std::abs(int(c & 0xFF) - int(ok.b * 255)) <= 8;
    }
  EXPECT_GE(ok_pixels, 40);
}

// A save state the program made lists in the launcher's start-from list (the launcher reads the
// folder the program keeps its states in); choosing it and PLAY starts from it.
TEST_F(TessivaneRun, SaveStateStartsFromTheLaunchersList) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const fs::path user = dir / "user";
  const int port = tv_free_loopback_port();
  ProgramRun a = start(dir, "save", {"--no-launcher", "--data-dir", user.string(), "--game", DEMO_GAME_TOML, "--disc",
                                     DEMO_CUE, "--debug-port", std::to_string(port)},
                       {"SDL_AUDIO_DRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1"});
  ASSERT_TRUE(wait_for(a, "tty: demo: running")) << text_of(a.out);
  std::string reply;
  debug_client_request(port, R"({"cmd":"savestate","id":1,"slot":3,"op":"save"})", 10000, &reply);
  ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
  // The save is written on the emulator's own time: a loaded machine may take a while.
  tv_wait_until([&] {
    debug_client_request(port, R"({"cmd":"savestate_status","id":2})", 10000, &reply);
    return reply.find("\"last_op\":\"save\"") != std::string::npos;
  }, 120, 100);
  EXPECT_NE(reply.find("\"last_op\":\"save\""), std::string::npos) << reply;
  EXPECT_EQ(terminate(a), 0);
  ProgramRun b = start(dir, "launch", {"--data-dir", user.string(), "--game", DEMO_GAME_TOML, "--disc", DEMO_CUE},
                       {"SDL_AUDIO_DRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1", "LNG_TEST_HIDDEN=1",
                        "LNG_SCRIPT=wait:10;start:0;wait:3;key:Return"});
  EXPECT_TRUE(wait_for(b, "savestate: LOADED slot 3")) << text_of(b.out);
  // Handed over as the file chosen, not only as a slot number the mods of the run would name again.
  const std::string out = text_of(b.out);
  const size_t staged = out.find("PSX_LOAD_SLOT=3 staged from " + user.string());
  EXPECT_NE(staged, std::string::npos) << out;
  EXPECT_NE(out.find("_slot03.pst\n", staged), std::string::npos) << out;
  terminate(b);
}

// "Return to launcher" from the in-game menu, pressed as a player does: the game is kept and the launcher
// opens over it. RESUME goes on from the machine as it was kept (RAM, picture and sound the same) and
// the kept game is gone; QUIT GAME ends the program and drops the kept game as well.
TEST_F(TessivaneRun, ReturnToLauncherKeepsTheGameForResumeOrQuit) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  struct Case {
    const char* name;
    const char* script;  // the launcher's at 1280x800, once it opens over the kept game
    bool resumed;
  } cases[] = {
      // Return presses RESUME; QUIT GAME stands left of it. A script that runs out quits, so each
      // ends with a wait that only a missed press reaches.
      {"resume", "wait:10;key:Return;wait:3000", true},
      {"quit", "wait:10;click:948,738;wait:3000", false},
  };
  const auto kept_files = [](const fs::path& folder) {
    int n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      n += it->path().filename().string().rfind("resume", 0) == 0;
    return n;
  };
  const auto fingerprints = [](const std::string& out, const std::string& what) {
    const size_t at = out.find("tessivane: game " + what + " (");
    return at == std::string::npos ? std::string() : out.substr(out.find('(', at), out.find('\n', at) - out.find('(', at));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path user = dir / c.name;
    const int port = tv_free_loopback_port();
    ProgramRun r = start(dir, c.name,
                         {"--no-launcher", "--data-dir", user.string(), "--memcard-dir", (user / "cards").string(),
                          "--game", DEMO_GAME_TOML, "--disc", DEMO_CUE, "--debug-port", std::to_string(port)},
                         {"SDL_AUDIO_DRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1", "LNG_TEST_HIDDEN=1", "LNG_FORCE_SCALE=1",
                          "LNG_SCRIPT=size:1280x800;" + std::string(c.script)});
    ASSERT_TRUE(wait_for(r, "tessivane: in-game menu ready")) << text_of(r.out);
    ASSERT_TRUE(wait_for(r, "tty: demo: running")) << text_of(r.out);
    // F10 opens the menu; the third section is System, whose third row is "Return to launcher",
    // which asks to be pressed again.
    for (const char* key : {"F10", "Down", "Down", "Return", "Down", "Down", "Return", "Return"}) {
      std::string reply;
      debug_client_request(port, std::string(R"({"cmd":"host_key","id":1,"name":")") + key + "\"}", 10000, &reply);
      ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << key << ": " << reply;
    }
    ASSERT_TRUE(wait_for(r, "tessivane: game kept for the launcher (")) << text_of(r.out);
    if (c.resumed) {
      ASSERT_TRUE(wait_for(r, "tessivane: game resumed (")) << text_of(r.out);
      const std::string out = text_of(r.out);
      EXPECT_EQ(fingerprints(out, "resumed"), fingerprints(out, "kept for the launcher")) << out;
      EXPECT_NE(out.find("tessivane: in-game menu -> relaunch to the launcher\n"), std::string::npos) << out;
      EXPECT_EQ(kept_files(user / "cards"), 0) << out;
      EXPECT_EQ(terminate(r), 0);
    } else {
      EXPECT_EQ(finish(r), 0) << text_of(r.out);
      EXPECT_NE(text_of(r.out).find("tessivane: the game kept for the launcher was quit\n"), std::string::npos)
          << text_of(r.out);
      EXPECT_EQ(kept_files(user / "cards"), 0);
    }
  }
}

// The program in a folder of its own under `dir`, with its BIOS and assets, as a player unpacks it.
fs::path program_folder(const fs::path& dir) {
  const fs::path app = dir / "app", built = fs::path(TESSIVANE_BIN).parent_path();
  fs::create_directories(app);
  fs::create_symlink(TESSIVANE_BIN, app / "tessivane");
  fs::create_directory_symlink(fs::path(HOMEBIOS_BIN).parent_path(), app / "bios");
  fs::create_directory_symlink(built / "assets", app / "assets");
  return app;
}

// A mod package installed from the launcher's mods view as a player does it (the built-in browser, the
// feature's switch, PLAY): the run it starts shows the mod, and so does the next one, started without
// the launcher. The package changes the words the demo prints once it runs. The program runs from a
// folder of its own: with --data-dir the package goes into the data folder's mods, not beside it.
TEST_F(TessivaneRun, ModZipInstalledFromTheLauncherShowsInThisAndTheNextRun) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const fs::path app = program_folder(dir);
  std::ifstream exe(DEMO_EXE, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(exe)), std::istreambuf_iterator<char>());
  const size_t at = image.find("demo: running");
  ASSERT_NE(at, std::string::npos);
  const uint32_t load = uint32_t(uint8_t(image[0x18])) | uint32_t(uint8_t(image[0x19])) << 8 |
                        uint32_t(uint8_t(image[0x1A])) << 16 | uint32_t(uint8_t(image[0x1B])) << 24;
  const std::string manifest =
      "format_version = 13\nid = \"t.words\"\nversion = \"1.0.0\"\nname = \"Patched words\"\n[[target]]\n"
      "game_id = \"*\"\n[[feature]]\nid = \"words\"\nname = \"Patched words\"\ndefault_enabled = false\n[[patch]]\n"
      "feature = \"words\"\ntarget = \"main_exe\"\naddress = " +
      std::to_string(load + uint32_t(at + 6 - 2048)) +
      "\nexpected = \"72756E6E696E67\"\nreplace = \"70617463686564\"\n";  // "running" -> "patched"
  const std::vector<uint8_t> zip = mod_test::make_zip({{"manifest.toml", manifest}});
  std::ofstream(dir / "words.vizove", std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), zip.size());

  // At 1280x800: "Install a mod package", the path typed into the browser's file field, "Use selected
  // file", the search field, the one feature's switch, PLAY.
  const std::string script = "size:1280x800;wait:10;view:mods;wait:10;click:139,199;wait:10;text:" +
                             (dir / "words.vizove").string() +
                             ";wait:3;click:393,668;wait:10;click:536,199;wait:3;text:Patched;wait:10;click:65,341;"
                             "wait:10;click:1150,738;wait:3000";
  const std::vector<std::string> args = {"--data-dir", (dir / "user").string(), "--game", DEMO_GAME_TOML, "--disc",
                                         DEMO_CUE};
  ProgramRun first = start(dir, "first", args,
                           {"SDL_AUDIO_DRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1", "LNG_TEST_HIDDEN=1", "LNG_FORCE_SCALE=1",
                            "KESH_BUILTIN_FILE_PICKER=1", "LNG_SCRIPT=" + script},
                           (app / "tessivane").string());
  ASSERT_TRUE(wait_for(first, "tty: demo: patched")) << text_of(first.out);
  EXPECT_EQ(terminate(first), 0);
  EXPECT_TRUE(fs::is_directory(dir / "user" / "mods" / "installed" / "t.words")) << text_of(first.out);
  EXPECT_FALSE(fs::exists(app / "mods" / "installed")) << text_of(first.out);

  std::vector<std::string> again = args;
  again.insert(again.begin(), "--no-launcher");
  ProgramRun next = start(dir, "next", again, {"SDL_AUDIO_DRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1"},
                          (app / "tessivane").string());
  ASSERT_TRUE(wait_for(next, "tty: demo: patched")) << text_of(next.out);
  EXPECT_EQ(terminate(next), 0);
  EXPECT_EQ(text_of(next.out).find("tty: demo: running"), std::string::npos) << text_of(next.out);
}

// The settings page's HD texture pack row as a player uses it (Display tab: the switch, then Browse and
// a folder in the built-in browser; PLAY): the renderer loads that folder as its texture pack, in that
// run and in the next one, started without the launcher.
TEST_F(TessivaneRun, HdTexturePackChosenOnTheSettingsPageIsWhatTheRendererLoads) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const fs::path pack = dir / "pack";
  fs::create_directories(pack);
  // At 1280x800: Settings, its Display tab (taken at the second click), the switch, Browse, the browser's
  // Home (the pack folder here), "Use this folder", PLAY.
  const std::string script =
      "size:1280x800;wait:10;view:settings;wait:10;click:153,149;wait:5;click:153,149;wait:10;click:65,611;wait:5;"
      "click:566,611;wait:10;click:442,274;wait:5;click:393,634;wait:10;click:1150,738;wait:3000";
  const std::vector<std::string> args = {"--data-dir", (dir / "user").string(), "--game", DEMO_GAME_TOML, "--disc",
                                         DEMO_CUE};
  const std::string loaded = "tessivane: HD textures: " + pack.string() + " (replacements on, dumping off)";
  ProgramRun first = start(dir, "first", args,
                           {"SDL_AUDIO_DRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1", "LNG_TEST_HIDDEN=1", "LNG_FORCE_SCALE=1",
                            "KESH_BUILTIN_FILE_PICKER=1", "HOME=" + pack.string(), "LNG_SCRIPT=" + script});
  ASSERT_TRUE(wait_for(first, loaded)) << text_of(first.out);
  EXPECT_NE(text_of(first.out).find("tessivane: texture pack '" + pack.string() + "': 0 replacements"),
            std::string::npos)
      << text_of(first.out);
  EXPECT_EQ(terminate(first), 0);

  std::vector<std::string> again = args;
  again.insert(again.begin(), "--no-launcher");
  ProgramRun next = start(dir, "next", again, {"SDL_AUDIO_DRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1"});
  ASSERT_TRUE(wait_for(next, loaded)) << text_of(next.out);
  EXPECT_EQ(terminate(next), 0);
}

// docs/mods.md's complete example as the guide stands, zipped and installed with modtool as the guide
// says, on the demo: the disc patch and the overlay show in the title line, the option's word in the
// running line, and --set chooses the other word for one run.
TEST_F(TessivaneRun, ModsGuideExampleShowsOnTheDemo) {
  const std::map<std::string, std::string> files = mod_test::mods_guide_package(text_of(MODS_GUIDE));
  ASSERT_FALSE(files.empty());
  const fs::path app = program_folder(dir), user = dir / "user", zip_path = dir / "guide.zip";
  const std::vector<uint8_t> zip =
      mod_test::make_zip({{"manifest.toml", files.at("manifest.toml")}, {"title.bin", files.at("title.bin")}});
  std::ofstream(zip_path, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), zip.size());
  const TvCommandResult installed = tv_run_command(std::string(MODTOOL_BIN) + " --mods-root " + (app / "mods").string() +
                                                   " --data-dir " + user.string() + " install " + zip_path.string());
  ASSERT_EQ(installed.status, 0) << installed.out;
  const struct {
    const char* name;
    std::vector<std::string> set;
    const char* word;
  } runs[] = {{"guide", {}, "tty: demo: patched\n"}, {"changed", {"--set", "words.word=changed"}, "tty: demo: changed\n"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    std::vector<std::string> args = {"--no-launcher", "--headless", "--data-dir", user.string(), "--game",
                                     DEMO_GAME_TOML,  "--disc",     DEMO_CUE};
    args.insert(args.end(), run.set.begin(), run.set.end());
    ProgramRun r = start(dir, run.name, args, {"SDL_AUDIO_DRIVER=dummy"}, (app / "tessivane").string());
    ASSERT_TRUE(wait_for(r, run.word)) << text_of(r.out);
    EXPECT_EQ(terminate(r), 0);
    const std::string out = text_of(r.out);
    EXPECT_NE(out.find("tessivane: mods in use: Demo words 1.0.0 (example.demo-words)"), std::string::npos) << out;
    EXPECT_NE(out.find("tty: TESS: Title\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("tty: demo: running"), std::string::npos) << out;
  }
}

// A guest that holds a tone, in a window with SDL's disk audio driver: the recording holds the tone at
// its pitch, and SIGTERM ends the run with status 0.
TEST_F(TessivaneRun, WindowedToneReachesTheAudioDevice) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const fs::path file = dir / "tone.raw";
  ProgramRun r = start(dir, "a",
                       {"--no-launcher", "--data-dir", (dir / "user").string(), "--bios", HOMEBIOS_BIN, "--disc",
                        TONE_HOLD_EXE},
                       {"SDL_AUDIO_DRIVER=disk", "SDL_AUDIO_DISK_OUTPUT_FILE=" + file.string()});
  ASSERT_TRUE(wait_for(r, "tessivane runtime: executing from PC=")) << text_of(r.out);
  // Two seconds of tone after the BIOS start-up; the disk driver writes in real time.
  std::vector<int16_t> left;
  size_t first = 0;
  tv_wait_until([&] {
    left = tone_read_left(file);
    first = tone_first_loud(left);
    return first < left.size() && left.size() - first > 2 * 44100;
  }, 240, 100);
  EXPECT_EQ(terminate(r), 0) << text_of(r.out);
  ASSERT_LT(first, left.size()) << "no tone recorded\n" << text_of(r.out);
  EXPECT_NEAR(tone_pitch_hz(left, first), 787.5, 30.0);
}

#ifdef DEMO_ELF
// The guest address of one of the demo's symbols, from its linked program; 0 when not found.
uint32_t demo_symbol(const std::string& name) {
  const TvCommandResult nm = tv_run_command(std::string(GUEST_NM) + " " + DEMO_ELF);
  std::istringstream lines(nm.out);
  std::string address, kind, symbol;
  while (lines >> address >> kind >> symbol)
    if (symbol == name && address.size() >= 8) return uint32_t(std::stoul(address.substr(address.size() - 8), nullptr, 16));
  return 0;
}

// A debug client watches the byte that says which of the demo's two buffers is shown (it flips every
// frame) and gets each change on the event stream, frame after frame; freeze_check sees the client.
TEST_F(TessivaneRun, WatchpointHitsReachTheEventStream) {
  const uint32_t shown = demo_symbol("s_shown");
  ASSERT_NE(shown, 0u);
  const int port = tv_free_loopback_port();
  std::vector<std::string> args = demo("--headless");
  args.insert(args.end(), {"--debug-port", std::to_string(port)});
  ProgramRun r = start(dir, "watch", args);
  ASSERT_TRUE(wait_for(r, "tty: demo: running")) << text_of(r.out);
  const int limit_ms = 1000 * int(tv_test_seconds(60));
  const int fd = debug_client_connect(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(debug_client_send(fd, "{\"cmd\":\"events\",\"id\":1}\n"));
  std::string pending, line, reply;
  ASSERT_TRUE(debug_client_read_line(fd, limit_ms, &pending, &line));
  EXPECT_EQ(line, "{\"id\":1,\"ok\":true,\"events\":true}");
  char request[96];
  std::snprintf(request, sizeof request, "{\"cmd\":\"watch\",\"id\":2,\"addr\":\"0x%08X\"}", shown);
  ASSERT_TRUE(debug_client_request(port, request, limit_ms, &reply));
  EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
  std::vector<nlohmann::json> hits;
  while (hits.size() < 4 && debug_client_read_line(fd, limit_ms, &pending, &line))
    hits.push_back(nlohmann::json::parse(line, nullptr, false));
  ASSERT_EQ(hits.size(), 4u) << text_of(r.out);
  char addr[16];
  std::snprintf(addr, sizeof addr, "0x%08X", shown);
  for (size_t i = 0; i < hits.size(); ++i) {
    const nlohmann::json& h = hits[i];
    ASSERT_TRUE(h.is_object()) << h.dump();
    EXPECT_EQ(h.value("event", ""), "watchpoint");
    EXPECT_EQ(h.value("addr", ""), addr);
    EXPECT_NE(h.value("old", ""), h.value("new", "")) << h.dump();
    if (i == 0) continue;
    EXPECT_EQ(h.value("old", ""), hits[i - 1].value("new", "")) << h.dump();
    EXPECT_EQ(h.value("frame", 0ull), hits[i - 1].value("frame", 0ull) + 1) << "a change every frame";
  }
  ASSERT_TRUE(debug_client_request(port, "{\"cmd\":\"freeze_check\",\"id\":3}", limit_ms, &reply));
  EXPECT_NE(reply.find("\"client_connected\":1"), std::string::npos) << reply.substr(0, 200);
  close(fd);
  EXPECT_EQ(terminate(r), 0) << text_of(r.out);
}
#endif

#ifdef TV_HAVE_X11_GRAB
// A movie pack for the demo's title: one source frame whose 16 x 12 thumbnail is the title picture's
// (each cell the mean luma of its pixels), found wherever the drive's stream is (the whole disc's
// sector range), and its HD frame, a 640 x 480 board of 80-pixel squares, magenta where the square's
// column and row add up even, else green.
void write_title_movie(const fs::path& root) {
  constexpr int kTw = 16, kTh = 12, kW = kDemoTitleWidth, kH = kDemoTitleHeight;
  const std::vector<uint8_t> title = demo_title_picture();
  std::vector<uint8_t> index(64, 0);
  std::memcpy(index.data(), "FMVHD003", 8);
  const uint32_t fields[] = {1, kTw, kTh, 1, 0, 1, kW, kH, kW, kH, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0x3FFFFFFF};
  for (int i = 0; i < 14; ++i) psx_le_put32(&index[8 + 4 * i], fields[i]);
  for (int j = 0; j < kTh; ++j)
    for (int i = 0; i < kTw; ++i) {
      uint32_t sum = 0, n = 0;
      for (int y = j * kH / kTh; y < (j + 1) * kH / kTh; ++y)
        for (int x = i * kW / kTw; x < (i + 1) * kW / kTw; ++x, ++n) {
          const uint8_t* p = &title[(size_t(y) * kW + x) * 3];
          sum += (77u * p[0] + 150u * p[1] + 29u * p[2]) / 256;
        }
      index.push_back(uint8_t(sum / n));
    }
  index.insert(index.end(), 4, 0);  // the source frame is current from sector 0 on
  fs::create_directories(root / "title" / "frames");
  std::ofstream(root / "liste.txt") << "title\n";
  std::ofstream(root / "title" / "index.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(index.data()), std::streamsize(index.size()));
  std::vector<uint8_t> hd(640 * 480 * 3);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const bool magenta = (x / 80 + y / 80) % 2 == 0;
      uint8_t* p = &hd[(size_t(y) * 640 + x) * 3];
      p[0] = magenta ? 255 : 0, p[1] = magenta ? 0 : 255, p[2] = magenta ? 255 : 0;
    }
  std::string png;
  ASSERT_TRUE(png_encode_channels(hd.data(), 640, 480, &png));
  std::ofstream(root / "title" / "frames" / "000000.png", std::ios::binary).write(png.data(), std::streamsize(png.size()));
}

// The squares of the HD frame where the window shows it, fitted 4:3 into the window: how many of
// their 48 centres have another colour.
int board_misses(const TvX11Image& shown) {
  const int vw = std::min(shown.w, shown.h * 4 / 3), vh = vw * 3 / 4;
  const int vx = (shown.w - vw) / 2, vy = (shown.h - vh) / 2;
  int misses = 0;
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 8; ++i) {
      const uint8_t* p = shown.at(vx + (80 * i + 40) * vw / 640, vy + (80 * j + 40) * vh / 480);
      const bool magenta = (i + j) % 2 == 0;
      const auto near = [](uint8_t v, int want) { return std::abs(int(v) - want) <= 24; };
      misses += !(near(p[0], magenta ? 255 : 0) && near(p[1], magenta ? 0 : 255) && near(p[2], magenta ? 255 : 0));
    }
  return misses;
}

// HD movie frames in the game window: with a movie pack for the demo's title in PSX_FMV_HD_DIR, the
// OpenGL window shows the pack's frame in place of the decoded title picture. The test holds the
// game (a host pause shows the last picture) and lets it on a frame at a time until an HD frame was
// presented, then reads the window back from its private X server.
TEST_F(TessivaneRun, HdMovieFramesShowInTheWindow) {
  TvXServer x(1280, 1024);
  ASSERT_FALSE(x.empty()) << "Xvfb did not start";
  write_title_movie(dir / "movies");
  const struct {
    const char* name;
    std::vector<std::string> env;
  } rows[] = {{"presenting thread", {}}, {"render and present threads", {"PSX_RENDER_THREAD=1", "PSX_PRESENT_THREAD=1"}}};
  int run = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int port = tv_free_loopback_port();
    std::vector<std::string> args = demo("--no-launcher");
    args.insert(args.end(), {"--windowed", "--renderer", "opengl", "--debug-port", std::to_string(port)});
    std::vector<std::string> env = {"DISPLAY=" + x.name(), "LIBGL_ALWAYS_SOFTWARE=1", "SDL_AUDIO_DRIVER=dummy",
                                    "PSX_FMV_HD_DIR=" + (dir / "movies").string()};
    env.insert(env.end(), row.env.begin(), row.env.end());
    ProgramRun r = start(dir, "movie" + std::to_string(++run), args, env);
    ASSERT_TRUE(wait_for(r, "tty: demo: title")) << text_of(r.out);
    const auto ask = [&](const std::string& request) {
      std::string reply;
      debug_client_request(port, request, 1000 * int(tv_test_seconds(60)), &reply);
      return nlohmann::json::parse(reply, nullptr, false);
    };
    ASSERT_EQ(ask(R"({"cmd":"host_pause","on":1})").value("depth", 0), 1);
    nlohmann::json fmv;
    for (int step = 0; step < 60; ++step) {  // the title lasts 60 frames
      fmv = ask(R"({"cmd":"fmv_hd"})");
      if (fmv.value("hd_frames", 0) > 0) break;
      ask(R"({"cmd":"host_pause","on":0})");
      ask(R"({"cmd":"host_pause","on":1})");
    }
    ASSERT_GT(fmv.value("hd_frames", 0), 0) << fmv.dump();
    EXPECT_EQ(fmv.value("movies", 0), 1);
    EXPECT_EQ(fmv.value("last_src", nlohmann::json()), nlohmann::json({320, 240}));
    EXPECT_EQ(fmv.value("cur_src", -1), 0) << "the title is still the picture held";
    TvX11Image shown;
    EXPECT_TRUE(tv_wait_until([&] {
      const unsigned long w = tv_x11_window_of(x.name(), r.pid);
      return w && tv_x11_grab(x.name(), w, &shown) && board_misses(shown) == 0;
    }, 60, 50)) << shown.w << "x" << shown.h << ", " << board_misses(shown) << " squares show something else";
    ask(R"({"cmd":"host_pause","on":0})");
    EXPECT_EQ(terminate(r), 0) << text_of(r.out);
  }
}
#endif

}  // namespace
