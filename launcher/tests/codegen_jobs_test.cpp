// The setup jobs against a small Python script standing in for the code
// generator: it logs the arguments it received and answers as its mode file
// says. Also the refused-disc marker, the generate stamp and the loop-breaker
// note.
#include "launcher/codegen_jobs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/codegen_sidecars.h"
#include "launcher/start_refusal.h"
#include "launcher/tests/codegen_test_support.h"
#include "testing/child_process.h"

namespace {

// argv after the script goes to args.log, one a line; mode.txt picks the
// answer.
constexpr const char *kFakeGenerator = R"(import json, os, sys
j = lambda o: json.dumps(o, separators=(",", ":"))
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "args.log"), "w") as f:
    f.write("\n".join(sys.argv[1:]))
mode = open(os.path.join(here, "mode.txt")).read().strip()
if mode == "refuse":
    print(j({"event": "error", "message": "not this game", "refused_given_disc": True}))
    sys.exit(3)
if mode == "fail":
    print(j({"event": "error", "message": "boom"}))
    sys.exit(2)
if mode == "product":
    open(sys.argv[sys.argv.index("--build-dir") + 1] + "/game", "w").write("x")
print(j({"event": "phase", "phase": "work", "pct": 50, "message": "half"}))
)";

// Host state lives in globals such as g_project_root and g_ready, so SetUp points them at a new
// tree for the case and TearDown resets the host and drops the inner verifier before the fixture
// goes away. Cases pick the script's answer with mode(), run a job, then compare its return value,
// out, err, the progress in reports and the arguments the script logged.
struct JobsFixture : ::testing::Test {
  CodegenTree t;
  std::vector<std::pair<std::string, float>> reports;
  char out[1100] = {};
  char err[1024] = {};
  CodegenHostConfig cfg{};

  void SetUp() override {
    cfg.dispatch_relpath = "generated/DEMO.EXE_dispatch.c";
    cfg.cmake_target = "game";
    cfg.exe_basename = "game";
    // The config is a member rather than a local of SetUp, so the pointer passed here stays valid
    // for the whole case; TearDown passes null before the member is destroyed.
    tessivane_codegen_host_reset(&cfg);
    codegen_stage_bios("");
    t.write("game.toml", "[game]\nname = \"x\"\n");
    t.write("disc.cue", "x");
    g_project_root = t.root.string();
    g_cli_path = t.write("tessivane/tessivane_cli.py", kFakeGenerator);
    g_game_toml = t.at("game.toml");
    g_build_dir = t.dir("build");
    g_exe_path = t.at("build/game");
    // Jobs need this flag: GenerateRefusesBeforeRunning sets it to 0 and the same call then stops
    // with "Local codegen tools are not available."
    g_ready = 1;
  }
  void TearDown() override {
    codegen_set_inner_disc_verify(nullptr);
    tessivane_codegen_host_reset(nullptr);
  }
  // Must come before a job that runs the script. The script opens mode.txt unconditionally, so
  // without the file it would end in a Python error instead of a chosen answer.
  void mode(const char *m) { t.write("tessivane/mode.txt", m); }
  // The script reopens args.log for writing on each run, so this shows the latest run's arguments.
  // They are joined by newlines with none at the end, which is why expected texts stop right after
  // --json-progress.
  std::string args() { return codegen_slurp(t.at("tessivane/args.log")); }
  // The jobs hand back the fixture as `user`, which lets a static function collect the reports. A
  // null text is stored as "", since building a std::string from a null pointer is undefined.
  static void record(void *user, const char *text, float fraction) {
    static_cast<JobsFixture *>(user)->reports.push_back(
        {text ? text : "", fraction});
  }
  // Generate may keep a retail image in the shared BIOS folder: cases that run
  // it use a scratch one.
  void isolated(const std::function<void()> &body) {
    // A failed expectation in the child does not mark the parent's test by itself. The child
    // therefore turns HasFailure into exit code 1, and the parent fails on it with the child's
    // output. An ASSERT inside the body leaves just the body, so it still reaches that return.
    const TvChildResult r =
        tv_run_in_child({{{"TESSIVANE_BIOS_DIR", t.at("shared")}}, {}}, [&] {
          body();
          return ::testing::Test::HasFailure() ? 1 : 0;
        });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
  }
  int generate(const std::string &disc) {
    return host_prepare_generate(disc.c_str(), out, sizeof out, err, sizeof err,
                                 record, this);
  }
};

// Follows one successful generate through its traces: the exact arguments, the disc in `out`, the
// first and last progress reports, the time stamp and disc.cfg. It then adds a staged BIOS and
// takes that file away again.
TEST_F(JobsFixture, GenerateRunsTheGeneratorAndStampsSuccess) {
  isolated([&] {
    mode("ok");
    const std::string disc = t.at("disc.cue");
    // Whole seconds taken before and after the run bracket the stamp, so the check does not depend
    // on how long the run takes.
    const long long started = static_cast<long long>(std::time(nullptr));
    ASSERT_EQ(generate(disc), 1) << err;
    const long long ended = static_cast<long long>(std::time(nullptr));
    // Comparing the whole log also proves that no --bios argument is passed while nothing is
    // staged. The marker is the file name of dispatch_relpath, without its generated/ folder.
    EXPECT_EQ(args(),
              "generate\n--project-root\n" + g_project_root + "\n--config\n" +
                  g_game_toml + "\n--disc\n" + disc +
                  "\n--gen-marker\nDEMO.EXE_dispatch.c\n--json-progress");
    EXPECT_STREQ(out, disc.c_str());
    ASSERT_FALSE(reports.empty());
    // The host adds its own first and last reports around the script's: the script itself prints
    // just one phase, at 50 percent, and does not announce completion.
    EXPECT_EQ(reports.front().first, "Starting tessivane generate\xE2\x80\xA6");
    EXPECT_EQ(reports.back(),
              std::make_pair(std::string("Generate complete"), 1.0f));
    // A missing stamp file reads as "" and atoll makes that 0, which is below `started`, so a run
    // that wrote no stamp fails here as well.
    const long long stamp =
        std::atoll(codegen_slurp(t.at(".tessivane_last_generate")).c_str());
    // Stamped during the run, however long a loaded machine took over it.
    EXPECT_GE(stamp, started);
    EXPECT_LE(stamp, ended);
    EXPECT_EQ(codegen_slurp(t.at("disc.cfg")), disc + "\n");

    // A staged BIOS is passed with the expected stem; a staged one that
    // vanished stops the job.
    const std::string bios = codegen_write_bios(t.at("bios/b.bin"));
    codegen_stage_bios(bios);
    ASSERT_EQ(generate(disc), 1) << err;
    // The newlines around each piece make the search match whole arguments, in this order,
    // directly before --gen-marker.
    EXPECT_NE(args().find("\n--bios\n" + bios +
                          "\n--bios-stem\nSCPH5552\n--gen-marker\n"),
              std::string::npos);
    codegen_stage_bios(t.at("bios/gone.bin"));
    EXPECT_EQ(generate(disc), 0);
    EXPECT_EQ(std::string(err),
              "Staged BIOS not found: " + t.at("bios/gone.bin"));
  });
}

// The empty disc is tried while g_ready is still 1, so its message cannot come from the readiness
// check. The script writes args.log before it does anything else, so the missing log proves that
// neither call started it.
TEST_F(JobsFixture, GenerateRefusesBeforeRunning) {
  mode("ok");
  EXPECT_EQ(generate(""), 0);
  EXPECT_STREQ(err, "No disc selected.");
  g_ready = 0;
  EXPECT_EQ(generate(t.at("disc.cue")), 0);
  EXPECT_STREQ(err, "Local codegen tools are not available.");
  EXPECT_FALSE(codegen_exists(t.at("tessivane/args.log")));
}

// Accepts whatever path it is given, with verdict 1 and return value 1, and does not open the
// file. A verdict of 3 in the test below can therefore come just from the host's wrapper. The
// structure is cleared first because the caller reuses it from one call to the next.
int fake_inner(const char *, KeshLauncherCDiscVerify *v) {
  std::memset(v, 0, sizeof *v);
  std::strcpy(v->serial, "SLUS_000.01");
  std::strcpy(v->accepted_serials, "SLUS_045.17");
  v->verdict = 1;
  v->track_count = 2;
  return 1;
}

// Walks the refused-disc mark through its life: an ordinary failure does not set it, a refusal
// does, and verifying another disc or generating successfully clears it. While it is set, the
// wrapper overrides the inner verifier's verdict for that disc.
TEST_F(JobsFixture, ARefusedDiscIsReportedUntilAnotherDiscIsVerified) {
  isolated([&] {
    psx_start_refusal_reset();
    codegen_set_inner_disc_verify(fake_inner);
    KeshLauncherCDiscVerify v{};
    mode("fail");
    ASSERT_EQ(generate(t.at("disc.cue")), 0);
    EXPECT_EQ(codegen_refused_disc(), "") << "other failures leave no mark";

    mode("refuse");
    const std::string disc = t.at("disc.cue");
    // Unlike "fail", this answer carries refused_given_disc, which is what sets the mark. The
    // script's message reaches err behind the "Disc verification failed: " prefix.
    ASSERT_EQ(generate(disc), 0);
    EXPECT_STREQ(err, "Disc verification failed: not this game");
    EXPECT_EQ(codegen_refused_disc(), disc);

    // The same path spelled with backslashes must still count as the refused disc, so /a/disc.cue
    // and \a\disc.cue compare equal.
    std::string other_slash = disc;
    for (char &c : other_slash)
      if (c == '/')
        c = '\\';
    ASSERT_EQ(host_disc_verify(other_slash.c_str(), &v), 1);
    EXPECT_EQ(v.verdict, 3);
    // The function's return value serves as the text's length, so the resize cuts off the unused
    // part of the buffer before the search.
    std::string json(8192, '\0');
    json.resize(psx_start_launcher_status_json(json.data(), json.size()));
    EXPECT_NE(
        json.find("verdict=refused serial=SLUS_000.01 expected=SLUS_045.17 "
                  "tracks=2; setup refused the selected "
                  "disc"),
        std::string::npos)
        << json;

    // No other.cue exists in the tree, which does not matter because fake_inner ignores the path.
    // Verifying it clears the mark, so the first disc gets the inner verdict 1 again below.
    ASSERT_EQ(host_disc_verify(t.at("other.cue").c_str(), &v), 1);
    EXPECT_EQ(v.verdict, 1);
    EXPECT_EQ(codegen_refused_disc(), "");
    ASSERT_EQ(host_disc_verify(disc.c_str(), &v), 1);
    EXPECT_EQ(v.verdict, 1);

    // A successful generate forgets it too; without an inner verifier the
    // wrapper answers 0.
    ASSERT_EQ(generate(disc), 0);
    mode("ok");
    ASSERT_EQ(generate(disc), 1);
    EXPECT_EQ(codegen_refused_disc(), "");
    codegen_set_inner_disc_verify(nullptr);
    EXPECT_EQ(host_disc_verify(disc.c_str(), &v), 0);
  });
}

// The note appears when a recent generate stamp exists and something it should have produced is
// still missing. The case varies the stamp's age first, then which files are present, and last
// removes the stamp.
TEST_F(JobsFixture, LoopBreakerNoteNamesWhatIsMissing) {
  const long long now = static_cast<long long>(std::time(nullptr));
  // Ages count back from one fixed `now`, and a negative age puts the stamp in the future.
  const auto stamp = [&](long long age) {
    t.write(".tessivane_last_generate", std::to_string(now - age) + "\n");
  };
  // The host answers null when it has nothing to say; mapping that to "" lets a plain string
  // comparison cover both outcomes.
  const auto note = [] {
    const char *n = host_loop_breaker_note();
    return std::string(n ? n : "");
  };
  EXPECT_EQ(note(), "") << "no stamp";
  t.write("generated/OTHER.EXE_dispatch.c", "");
  t.write("generated/_dispatch.c", ""); // too short a name to count
  // A stamp of 5 hours (18000 s) still counts, while one of 6 hours and a second (21601 s) is too
  // old, and one 600 s ahead is rejected. Time passing during the loop only makes stamps older,
  // which leaves these margins intact.
  struct Case {
    long long age;
    bool expect;
  } const ages[] = {
      {5 * 3600, true}, {6 * 3600 + 1, false}, {-600, false}, {1, true}};
  for (const Case &c : ages) {
    stamp(c.age);
    const std::string n = note();
    EXPECT_EQ(!n.empty(), c.expect) << c.age;
    if (c.expect) {
      EXPECT_EQ(n, "A Generate completed here recently, yet the launcher still "
                   "cannot find generated/DEMO.EXE_dispatch.c "
                   "and the BIOS backends under tessivane/generated/. "
                   "generated/ contains: OTHER.EXE_dispatch.c. "
                   "Running Generate again will very likely loop \xE2\x80\x94 "
                   "please report this to the port "
                   "maintainer: the project's boot-EXE names disagree.");
    }
  }
  // With the game's dispatch file present, the note names just the BIOS backends, and its advice
  // changes to checking the BIOS image and generating again.
  stamp(60);
  t.write("generated/DEMO.EXE_dispatch.c", "");
  EXPECT_NE(note().find("cannot find the BIOS backends under "
                        "tessivane/generated/. generated/ contains: "),
            std::string::npos);
  EXPECT_NE(note().find("it must be exactly 512 KB) in the launcher, then run "
                        "Generate again."),
            std::string::npos);
  // The BIOS half needs both files, and the dispatch file has to contain the backend's symbol. The
  // leading "x " shows that the symbol is found away from the start of the file.
  t.write("tessivane/generated/SCPH5552_full.c", "");
  t.write("tessivane/generated/SCPH5552_dispatch.c",
          "x SCPH5552_psx_bios_backend\n");
  EXPECT_EQ(note(), "") << "both present";
  std::filesystem::remove(t.at("generated/DEMO.EXE_dispatch.c"));
  EXPECT_NE(
      note().find(
          "cannot find generated/DEMO.EXE_dispatch.c. generated/ contains"),
      std::string::npos);
  // The game's dispatch file is still missing here, so the empty note afterwards is due to the
  // removed stamp alone.
  host_clear_generate_stamp();
  EXPECT_FALSE(codegen_exists(t.at(".tessivane_last_generate")));
  EXPECT_EQ(note(), "");
}

// Runs the plain, diagnostic and PGO builds, which share the script but differ in their arguments.
// The plain build also shows that the tool's exit code 0 is not enough: the product must exist at
// g_exe_path.
TEST_F(JobsFixture, BuildsPassTheirArgumentsAndCheckTheProduct) {
  mode("ok");
  // In mode "ok" the script succeeds without creating a file, so the host's own look for the
  // binary is what fails.
  ASSERT_EQ(
      host_rebuild_game("", out, sizeof out, err, sizeof err, record, this), 0);
  EXPECT_EQ(std::string(err),
            "Build succeeded but binary missing: " + g_exe_path);
  EXPECT_EQ(
      args(),
      "rebuild\n--project-root\n" + g_project_root + "\n--config\n" +
          g_game_toml + "\n--build-dir\n" + g_build_dir +
          "\n--target\ngame\n--exe-basename\ngame\n--no-pgo\n--prune-after\n"
          "build-intermediates\n--json-progress");

  // The script now writes a file named game into the folder after --build-dir, which is the path
  // g_exe_path holds.
  mode("product");
  const std::string disc = t.at("disc.cue");
  // Dropping the first build's reports makes sure that the last one read below belongs to this
  // build.
  reports.clear();
  ASSERT_EQ(host_rebuild_game(disc.c_str(), out, sizeof out, err, sizeof err,
                              record, this),
            1)
      << err;
  EXPECT_STREQ(out, g_exe_path.c_str());
  EXPECT_NE(
      args().find("\n--exe-basename\ngame\n--disc\n" + disc + "\n--no-pgo\n"),
      std::string::npos);
  EXPECT_EQ(reports.back(),
            std::make_pair(std::string("Build complete"), 1.0f));

  ASSERT_EQ(host_rebuild_game_ex(nullptr, 0, 1, out, sizeof out, err,
                                 sizeof err, nullptr, nullptr),
            1)
      << err;
  // The diagnostic flag follows the basename directly, so neither --disc nor --no-pgo is passed.
  // Null progress arguments are accepted as well.
  EXPECT_NE(
      args().find(
          "\n--exe-basename\ngame\n--diagnostic-only\n--diagnostic-dir\n" +
          g_project_root + "/build-diagnostic\n--json-progress"),
      std::string::npos);

  // PGO: the sources must exist and the disc must be a file, checked before any
  // tool.
  EXPECT_EQ(
      host_pgo_optimize("", out, sizeof out, err, sizeof err, nullptr, nullptr),
      0);
  // The disc is empty too, yet the missing sources are reported, which shows that they are checked
  // first. Once the three files below exist, the same call gets as far as the disc.
  EXPECT_STREQ(err, "Generated game C is missing \xE2\x80\x94 finish Generate "
                    "& rebuild in the setup wizard first.");
  t.write("generated/DEMO.EXE_dispatch.c", "");
  t.write("tessivane/generated/SCPH5552_full.c", "");
  t.write("tessivane/generated/SCPH5552_dispatch.c",
          "SCPH5552_psx_bios_backend\n");
  EXPECT_EQ(
      host_pgo_optimize("", out, sizeof out, err, sizeof err, nullptr, nullptr),
      0);
  EXPECT_STREQ(err, "Select a playable disc image before optimizing FMV.");
  ASSERT_EQ(host_pgo_optimize(disc.c_str(), out, sizeof out, err, sizeof err,
                              nullptr, nullptr),
            1)
      << err;
  EXPECT_NE(args().find("\n--disc\n" + disc +
                        "\n--force-pgo\n--pgo-video\n--json-progress"),
            std::string::npos);

  // An empty build folder stands for a missing build environment, and the job stops there although
  // g_ready is still 1.
  g_build_dir.clear();
  EXPECT_EQ(
      host_rebuild_game("", out, sizeof out, err, sizeof err, nullptr, nullptr),
      0);
  EXPECT_STREQ(err, "CMake build environment is not available.");
}

} // namespace
