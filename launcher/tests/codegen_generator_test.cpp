// The stand-in code generator in a copy of the staged demo project, run through the setup host's
// runner with the command lines the setup host passes: generate with a retail BIOS (progress, the
// sources test), a disc that boots another file (exit 3, refused), the disc-set recorder, and one
// real CMake + Ninja product build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/codegen_cli.h"
#include "launcher/codegen_sidecars.h"
#include "launcher/tests/codegen_test_support.h"
#include "testing/run_command.h"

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
    a.insert(a.end(), {"--gen-marker", "DEMO.EXE_dispatch.c", "--json-progress"});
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
  EXPECT_NE(codegen_slurp(root + "/generated/DEMO.EXE_dispatch.c").find("tessivane_game_boot_file[] = \"DEMO.EXE\""),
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
  EXPECT_EQ(err, "Disc verification failed: This disc boots OTHER.EXE; this game needs the disc that boots DEMO.EXE.");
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

}  // namespace
