// The stand-in code generator in a copy of the staged demo project, run through the setup host's
// runner with the command lines the setup host passes: generate with a retail BIOS (progress, the
// sources test), a disc that boots another file (exit 3, refused), the disc-set recorder, and one
// real CMake + Ninja product build; and the setup program's first run end to end in such a copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/codegen_cli.h"
#include "launcher/codegen_sidecars.h"
#include "launcher/tests/codegen_test_support.h"
#include "testing/run_command.h"
#include "testing/test_time.h"

namespace fs = std::filesystem;

namespace {

struct Progress {
  std::vector<float> fractions;
  std::vector<std::string> texts;
};

void note(void* user, const char* text, float fraction) {
  auto* p = static_cast<Progress*>(user);
  if (fraction >= 0) p->fractions.push_back(fraction);
  p->texts.push_back(text ? text : "");
}

class Generator : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(DEMO_PROJECT, root, fs::copy_options::recursive);
    tessivane_codegen_host_reset(&kCodegenConfig);
    g_project_root = root;
    g_game_toml = root + "/game.toml";
  }

  int run(const std::vector<std::string>& args, Progress* progress, std::string* err) {
    std::vector<const char*> argv{PYTHON3_BIN, script.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    char reason[1024] = "";
    const int ok = run_cli_posix(argv.data(), note, progress, reason, sizeof reason, "tessivane generate");
    *err = reason;
    return ok;
  }

  std::vector<std::string> generate_args(const std::string& disc, const std::string& bios) const {
    std::vector<std::string> a{"generate", "--project-root", root, "--config", root + "/game.toml", "--disc", disc};
    if (!bios.empty()) a.insert(a.end(), {"--bios", bios, "--bios-stem", "SCPH5552"});
    a.insert(a.end(), {"--gen-marker", "TSVN_000.01_dispatch.c", "--json-progress"});
    return a;
  }

  CodegenTree t;
  std::string root = t.at("project"), script = root + "/tessivane/tessivane_cli.py";
};

TEST_F(Generator, GenerateWritesTheSourcesTheHostLooksFor) {
  EXPECT_EQ(tessivane_codegen_host_sources_missing(&kCodegenConfig), 1);
  const std::string bios = codegen_write_bios(t.at("SCPH5552.BIN"));
  Progress progress;
  std::string err;
  ASSERT_EQ(run(generate_args(DEMO_CUE, bios), &progress, &err), 1) << err;
  ASSERT_FALSE(progress.fractions.empty());
  for (size_t i = 1; i < progress.fractions.size(); ++i) EXPECT_GE(progress.fractions[i], progress.fractions[i - 1]);
  EXPECT_EQ(progress.fractions.back(), 1.0f);
  EXPECT_EQ(g_cli_last_exit_code, 0);
  EXPECT_EQ(tessivane_codegen_host_sources_missing(&kCodegenConfig), 0);
  // No game code in the dispatch file; the back-end names its entry.
  EXPECT_NE(codegen_slurp(root + "/generated/TSVN_000.01_dispatch.c")
                .find("tessivane_game_boot_file[] = \"TSVN_000.01\""),
            std::string::npos);
}

TEST_F(Generator, ADiscThatBootsAnotherFileIsRefused) {
  const std::string files = t.dir("files"), cue = t.dir("other") + "/other.cue";
  const TvCommandResult made = tv_run_command(std::string(MKDISC_BIN) + " build --from " + files + " --exe " +
                                              DEMO_EXE + " --boot OTHER.EXE --cue " + cue);
  ASSERT_EQ(made.status, 0) << made.out;
  Progress progress;
  std::string err;
  EXPECT_EQ(run(generate_args(cue, ""), &progress, &err), 0);
  EXPECT_EQ(g_cli_last_exit_code, 3);
  EXPECT_EQ(g_cli_refused_given_disc, 1);
  EXPECT_EQ(err, "Disc verification failed: This disc boots OTHER.EXE; this game needs the disc that boots TSVN_000.01.");
  EXPECT_FALSE(fs::exists(root + "/generated"));
  // A CHD is not read by the stand-in: bad input, not a wrong disc.
  EXPECT_EQ(run(generate_args(t.write("x.chd", "x"), ""), &progress, &err), 0);
  EXPECT_EQ(g_cli_last_exit_code, 2);
  EXPECT_EQ(g_cli_refused_given_disc, 0);
}

TEST_F(Generator, DiscSetRecorder) {
  const std::string recorder = root + "/tessivane/tools/new_project_layout/update_disc_set.py";
  const std::string toml = root + "/game.toml";
  const auto record = [&](const std::vector<std::string>& discs) {
    std::vector<const char*> argv{PYTHON3_BIN, recorder.c_str(), "--game-toml", toml.c_str()};
    for (const std::string& d : discs) argv.push_back(d.c_str());
    argv.push_back(nullptr);
    return codegen_run_quiet(argv.data());
  };
  EXPECT_EQ(record({"/d/disc1.cue", "/d/disc2.cue"}), 0);
  int count = 0;
  EXPECT_EQ(load_game_toml_disc_roster(), 2);
  EXPECT_STREQ(codegen_disc_roster(&count)[1].path, "/d/disc2.cue");
  EXPECT_EQ(record({"/d/a.cue", "/d/b.cue", "/d/c.cue"}), 0);  // replaced, not added
  EXPECT_EQ(load_game_toml_disc_roster(), 3);
  const std::string before = codegen_slurp(toml);
  EXPECT_EQ(record({"/d/a.cue", "/d/quote\".cue"}), 1);
  EXPECT_EQ(codegen_slurp(toml), before);
}

// The one full product build: the runtime under the product's name with the back-end module beside
// it, where the runtime's BIOS module cache looks.
TEST_F(Generator, RebuildMakesTheProduct) {
  const std::string bios = codegen_write_bios(t.at("SCPH5552.BIN"));
  Progress progress;
  std::string err;
  ASSERT_EQ(run(generate_args(DEMO_CUE, bios), &progress, &err), 1) << err;
  ASSERT_EQ(resolve_build_paths(), 1);
  progress = {};
  ASSERT_EQ(run({"rebuild", "--project-root", root, "--config", root + "/game.toml", "--build-dir", g_build_dir,
                 "--target", "psx-runtime", "--exe-basename", "varnock_ii", "--disc", DEMO_CUE, "--no-pgo",
                 "--prune-after", "build-intermediates", "--json-progress"},
                &progress, &err),
            1)
      << err;
  EXPECT_EQ(g_exe_path, root + "/build-release/varnock_ii");
  EXPECT_TRUE(path_is_file(g_exe_path.c_str()));
  EXPECT_TRUE(path_is_file((root + "/build-release/bios/homebios.bin").c_str()));
  bool module = false;
  for (const auto& e : fs::recursive_directory_iterator(root + "/build-release/cache/bios"))
    module |= e.path().filename() == "SCPH5552_D786F0B9.so";
  EXPECT_TRUE(module);
  EXPECT_EQ(progress.fractions.back(), 1.0f);
}

// A program started with stdout and stderr in files; killed when still running at the end.
struct Started {
  pid_t pid = -1;
  std::string out, err;
  ~Started() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // The exit status, or -1 when it did not end within `seconds` (then it is killed).
  int finish(int seconds) {
    int status = 0;
    if (!tv_wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, unsigned(seconds), 100)) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool wait_for(const std::string& text, int seconds) {
    bool ended = false;
    const bool said = tv_wait_until([&] {
      if (codegen_slurp(err).find(text) != std::string::npos || codegen_slurp(out).find(text) != std::string::npos)
        return true;
      ended = waitpid(pid, nullptr, WNOHANG) == pid;
      return ended;
    }, unsigned(seconds), 100);
    if (ended) pid = -1;
    return said && !ended;
  }
};

void start(Started* s, const std::string& name, const std::vector<std::string>& args,
           const std::vector<std::string>& env, const std::string& cwd) {
  s->out = cwd + "/" + name + ".out";
  s->err = cwd + "/" + name + ".err";
  s->pid = fork();
  if (s->pid != 0) return;
  const int out = open(s->out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(s->err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
  dup2(out, 1);
  dup2(err, 2);
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

// The setup program in a copy of the demo project: the self-check sees no sources, --prepare
// generates and builds with a retail BIOS image, a second --prepare finds it done, and a plain start
// forwards to the product, which boots the demo on HomeBIOS.
TEST_F(Generator, SetupProgramFirstRun) {
  const std::string setup = root + "/tessivane-setup", work = t.dir("work");
  const std::string bios = codegen_write_bios(t.at("dumps/mine.bin"));
  const std::vector<std::string> env{"TESSIVANE_BIOS_DIR=" + t.at("shared"), "XDG_DATA_HOME=" + t.at("xdg"),
                                     "SDL_AUDIO_DRIVER=dummy"};
  Started check;
  start(&check, "selfcheck", {setup, "--setup-selfcheck"}, env, work);
  ASSERT_EQ(check.finish(120), 2) << codegen_slurp(check.err);
  const nlohmann::json report = nlohmann::json::parse(codegen_slurp(check.out), nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << codegen_slurp(check.out);
  EXPECT_EQ(report["sources_missing"], true);
  EXPECT_EQ(report["project_root"], root);

  Started prepare;
  start(&prepare, "prepare", {setup, "--prepare", "--disc", DEMO_CUE, "--bios", bios}, env, work);
  ASSERT_EQ(prepare.finish(1200), 0) << codegen_slurp(prepare.out) << codegen_slurp(prepare.err);
  const std::string lines = codegen_slurp(prepare.out);
  std::istringstream in(lines);
  std::string line;
  float last = 0;
  int count = 0;
  while (std::getline(in, line)) {
    ASSERT_EQ(line.rfind("progress ", 0), 0u) << line;
    const float value = std::stof(line.substr(9));
    EXPECT_GE(value, last) << lines;
    last = value;
    ++count;
  }
  EXPECT_GT(count, 5);
  EXPECT_EQ(lines.substr(lines.rfind("progress ")), "progress 1.00 Ready to play\n");
  EXPECT_TRUE(path_is_file((root + "/build-release/varnock_ii").c_str()));
  EXPECT_EQ(codegen_slurp(root + "/build-release/disc.cfg"), std::string(DEMO_CUE) + "\n");

  Started again;
  start(&again, "again", {setup, "--prepare", "--disc", DEMO_CUE}, env, work);
  EXPECT_EQ(again.finish(120), 0);
  EXPECT_EQ(codegen_slurp(again.out), "progress 1.00 Already set up\n");

  Started play;
  std::vector<std::string> play_env = env;
  play_env.push_back("PSX_HEADLESS=1");
  start(&play, "play", {setup, "--data-dir", t.at("user"), "--bios", HOMEBIOS_BIN, "--disc", DEMO_CUE}, play_env,
        work);
  EXPECT_TRUE(play.wait_for("tty: HomeBIOS: booting cdrom:\\TSVN_000.01;1", 240)) << codegen_slurp(play.err);
  EXPECT_NE(codegen_slurp(play.err).find("tessivane-codegen: setup host forwarding to product build:\n  " + root +
                                         "/build-release/varnock_ii\n"),
            std::string::npos);
}

}  // namespace
