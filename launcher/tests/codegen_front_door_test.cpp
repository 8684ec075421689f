// The setup host's front door on scratch projects with a small Python script standing in for the
// code generator: apply's slots, the forwarding (arguments, guards, exec), the relaunch, the
// self-check report and the headless prepare. Every case runs in a child: these paths read the
// environment (kept for the run once read, so this binary never reads it itself), change the
// working directory, exec or exit.
#include "launcher/codegen_front_door.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/codegen_jobs.h"
#include "launcher/launcher_entry.h"
#include "launcher/tests/codegen_test_support.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;

namespace {

// Logs each run's arguments (one a line, runs separated by "--") to runs.log; mode.txt picks the
// answer: "refuse" (exit 3, refused_given_disc), "noproduct" (a build without the product), else
// generate writes the dispatch file (and the back-end with --bios) and rebuild the product.
constexpr const char* kFakeGenerator = R"(import json, os, sys
j = lambda o: print(json.dumps(o, separators=(",", ":")), flush=True)
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "runs.log"), "a") as f:
    f.write("\n".join(sys.argv[1:]) + "\n--\n")
try:
    mode = open(os.path.join(here, "mode.txt")).read().strip()
except OSError:
    mode = ""
arg = lambda k: sys.argv[sys.argv.index(k) + 1] if k in sys.argv else None
cmd = sys.argv[1]
if cmd == "diagnostics":
    print("diagnostics for " + arg("--project-root"))
    sys.exit(0)
if mode == "refuse" and cmd == "generate":
    j({"event": "error", "message": "not this game", "refused_given_disc": True})
    sys.exit(3)
j({"event": "phase", "phase": "work", "pct": 0.5, "message": "half"})
j({"event": "log", "message": "a line without a measure"})
root = arg("--project-root")
if cmd == "generate":
    os.makedirs(os.path.join(root, "generated"), exist_ok=True)
    open(os.path.join(root, "generated", arg("--gen-marker")), "w").write("x")
    if arg("--bios"):
        g = os.path.join(root, "tessivane", "generated")
        os.makedirs(g, exist_ok=True)
        open(os.path.join(g, "SCPH5552_full.c"), "w").write("x")
        open(os.path.join(g, "SCPH5552_dispatch.c"), "w").write("SCPH5552_psx_bios_backend\n")
elif cmd == "rebuild" and mode != "noproduct" and "--diagnostic-only" not in sys.argv:
    os.makedirs(arg("--build-dir"), exist_ok=True)
    p = os.path.join(arg("--build-dir"), arg("--exe-basename"))
    open(p, "w").write("#!/bin/sh\nexit 0\n")
    os.chmod(p, 0o755)
)";

// A product that records its arguments and working directory, then ends with status 7.
constexpr const char* kRecordingProduct =
    "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$d/argv.log\"\npwd > \"$d/cwd.log\"\nexit 7\n";

// Gives each test its own scratch project "p" with the fake generator in place, and helpers that
// bring it to a chosen state: sources present, product built, or both. A test then runs the front
// door in a child and judges it by exit status, by what it printed and by the files that the fake
// generator or product left in the tree.
struct FrontDoor : ::testing::Test {
  CodegenTree t;
  // Initialised from t, so it has to stay declared after it: members are built in declaration
  // order.
  std::string root = t.project("p");

  void SetUp() override { t.write("p/tessivane/tessivane_cli.py", kFakeGenerator); }
  // Leaves the same files as a successful generate with a BIOS, including the back-end's name
  // inside its dispatch file, so a test can start from "sources present" without running the
  // generator.
  void sources() const {
    t.write("p/generated/TSVN_000.01_dispatch.c", "x");
    t.write("p/tessivane/generated/SCPH5552_full.c", "x");
    t.write("p/tessivane/generated/SCPH5552_dispatch.c", "SCPH5552_psx_bios_backend\n");
  }
  // The default script ends with status 7, which the tests use as proof that the product really
  // replaced the setup host. Passing 0644 gives a file that exists but cannot be executed.
  std::string product(const char* text = kRecordingProduct, mode_t mode = 0755) const {
    const std::string p = t.write("p/build-release/varnock_ii", text);
    chmod(p.c_str(), mode);
    return p;
  }
  std::string runs() const { return codegen_slurp(root + "/tessivane/runs.log"); }
  // Runs `body` in a child whose working directory is the project (discovery finds it there).
  TvChildResult child(const std::function<int()>& body, TvChildEnv env = {}, unsigned timeout = 120) const {
    // Points the shared BIOS folder into the scratch tree, so a dump on the developer's machine
    // cannot change a result. env is a copy, so the caller's case is not altered.
    env.set.push_back({"TESSIVANE_BIOS_DIR", t.at("shared")});
    const std::string cwd = root;
    // 99 marks a failed chdir, a value the tests do not expect from the front door, so a broken
    // setup is not mistaken for a result.
    return tv_run_in_child(
        env, [&] { return chdir(cwd.c_str()) == 0 ? body() : 99; }, timeout);
  }
  // The pointers refer into the strings of args, so args must outlive the result and must not grow
  // afterwards. That is why callers finish their inserts first. The closing null is what exec
  // expects, and callers leave it out of argc.
  static std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> v;
    for (std::string& a : args) v.push_back(a.data());
    v.push_back(nullptr);
    return v;
  }
};

// ---- Apply ----

std::string slots(const KeshLauncherCGameInfo& g) {
  // Flattens the slots to one line, so that a single comparison in the parent covers them together
  // and a mismatch shows the whole state. Function pointers are reduced to set or unset, and a
  // null label prints as "-".
  std::ostringstream s;
  s << "host=" << g.codegen_host << " required=" << g.setup_required << " missing=" << g.sources_missing
    << " generate=" << (g.prepare_generate != nullptr) << " rebuild=" << (g.rebuild_game != nullptr)
    << " toolchain=" << g.toolchain_step << " label=" << (g.setup_action_label ? g.setup_action_label : "-");
  return s.str();
}

TEST_F(FrontDoor, ApplyWritesTheSlotsForEachSituation) {
  struct Case {
    const char* what;
    bool project, sources, no_target;
    TvChildEnv env;
    std::string expected;
  };
  // Far too long for the build folder to be resolved. In that row generating is still offered, but
  // rebuild and the toolchain step disappear and the button's label changes to match.
  const std::string long_build(1200, 'b');
  const Case cases[] = {
      {"sources missing", true, false, false, {},
       "host=1 required=1 missing=1 generate=1 rebuild=1 toolchain=1 label=Generate & rebuild\xE2\x80\xA6"},
      {"sources present", true, true, false, {},
       "host=1 required=0 missing=0 generate=1 rebuild=1 toolchain=1 label=Generate & rebuild\xE2\x80\xA6"},
      {"forced", true, true, false, {{{"VARNOCK_II_FORCE_SETUP", "1"}}, {}},
       "host=1 required=1 missing=1 generate=1 rebuild=1 toolchain=1 label=Generate & rebuild\xE2\x80\xA6"},
      {"forced off with 0", true, true, false, {{{"VARNOCK_II_FORCE_SETUP", "0"}}, {}},
       "host=1 required=0 missing=0 generate=1 rebuild=1 toolchain=1 label=Generate & rebuild\xE2\x80\xA6"},
      {"build folder not resolvable", true, false, false, {{{"VARNOCK_II_BUILD_DIR", long_build}}, {}},
       "host=1 required=1 missing=1 generate=1 rebuild=0 toolchain=0 label=Generate sources\xE2\x80\xA6"},
      {"no project, forced", false, false, false, {{{"VARNOCK_II_FORCE_SETUP", "1"}}, {}},
       "host=1 required=1 missing=1 generate=0 rebuild=0 toolchain=0 label=-"},
      {"no project", false, false, false, {}, "host=1 required=0 missing=0 generate=0 rebuild=0 toolchain=0 label=-"},
      {"no target", true, false, true, {}, "host=0 required=0 missing=0 generate=0 rebuild=0 toolchain=0 label=-"},
  };
  for (const Case& c : cases) {
    // A fresh tree for each case, because sources or a stamp left by one row would change what the
    // next one finds.
    CodegenTree tree;
    const std::string where = c.project ? tree.project("p") : tree.dir("empty");
    if (c.sources) {
      tree.write("p/generated/TSVN_000.01_dispatch.c", "x");
      tree.write("p/.tessivane_last_generate", "1\n");
    }
    const TvChildResult r = tv_run_in_child(c.env, [&] {
      if (chdir(where.c_str()) != 0) return 99;
      // Works on a copy, so that clearing the target for one row does not touch the shared
      // configuration.
      CodegenHostConfig cfg = kCodegenConfig;
      if (c.no_target) cfg.cmake_target = nullptr;
      KeshLauncherCGameInfo g{};
      tessivane_codegen_host_apply(&g, &cfg);
      std::printf("%s", slots(g).c_str());
      return 0;
    });
    EXPECT_EQ(r.out, c.expected) << c.what << "\n" << r.err;
    // Sources seen present without forcing: the generate stamp goes.
    const bool forced = !c.env.set.empty() && c.env.set[0].first == "VARNOCK_II_FORCE_SETUP" && c.env.set[0].second != "0";
    if (c.sources) {
      EXPECT_EQ(codegen_exists(tree.at("p/.tessivane_last_generate")), forced) << c.what;
    }
  }
}

// Never called by the test below; its address is what shows that the verifier set by the game was
// kept behind the wrapper.
int inner_verify(const char*, KeshLauncherCDiscVerify* v) {
  v->verdict = 1;
  return 1;
}

TEST_F(FrontDoor, ApplyWrapsTheVerifierAndShowsTheLoopBreaker) {
  // Sets up a Generate that finished a minute ago. Together with the dispatch file and the
  // recorded BIOS choice written next, but no back-end, this is the state in which the wizard
  // would otherwise reopen without saying why.
  t.write("p/.tessivane_last_generate", std::to_string(static_cast<long long>(std::time(nullptr)) - 60) + "\n");
  t.write("p/bios.cfg", "/x/SCPH5552.BIN\n");  // a retail choice: the back-end is needed
  t.write("p/generated/TSVN_000.01_dispatch.c", "x");
  const TvChildResult r = child([&] {
    KeshLauncherCGameInfo g{};
    g.verify_disc = inner_verify;
    psx_game_codegen_setup_apply(&g);
    if (g.verify_disc != &host_disc_verify || codegen_inner_disc_verify() != &inner_verify) return 2;
    // Apply can run twice on the same structure. If the second call took the wrapper for the
    // game's verifier, the real one would be lost and host_disc_verify would be recorded as its
    // own inner verifier. The different return values tell which check failed.
    psx_game_codegen_setup_apply(&g);  // the wrapper is never wrapped again
    if (codegen_inner_disc_verify() != &inner_verify) return 3;
    std::printf("%s", g.setup_action_help);
    return g.setup_required == 1 ? 0 : 4;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Generate produced the game code but no BIOS backend"), std::string::npos) << r.out;
}

// Without a retail choice and with HomeBIOS allowed, the game's dispatch file is enough: a Generate
// without a retail BIOS writes no back-end, and asking for one would reopen the wizard every start.
TEST_F(FrontDoor, HomeBiosProjectsNeedOnlyTheGameSources) {
  struct Case {
    const char* what;
    const char* toml;
    bool bios_cfg;
    int missing;
  };
  // No back-end is written in any row, so the answer depends on whether one is required. In the
  // last row the key appears twice and the later line decides: false, then true, leaves nothing
  // missing.
  const Case cases[] = {
      {"HomeBIOS allowed", "[game]\nname = \"x\"\n", false, 0},
      {"a retail choice recorded", "[game]\nname = \"x\"\n", true, 1},
      {"HomeBIOS refused", "[runtime]\n  homebios = false\n", false, 1},
      {"refused, then allowed again", "homebios = false\nhomebios = true\n", false, 0},
  };
  for (const Case& c : cases) {
    t.write("p/game.toml", c.toml);
    // The previous row may have recorded a choice, which would make the back-end required again.
    // Removing a file that does not exist is not an error here.
    fs::remove(root + "/bios.cfg");
    if (c.bios_cfg) t.write("p/bios.cfg", "/x/SCPH5552.BIN\n");
    t.write("p/generated/TSVN_000.01_dispatch.c", "x");
    // The function's answer, 0 or 1, doubles as the child's exit status, so nothing needs to be
    // printed.
    const TvChildResult r = child([&] { return tessivane_codegen_host_sources_missing(&kCodegenConfig); });
    EXPECT_EQ(r.exit_code, c.missing) << c.what;
  }
}

// ---- Forwarding ----

TEST_F(FrontDoor, TheProductsArguments) {
  struct Case {
    std::vector<std::string> args;
    TvChildEnv env;
    const char* expected;  // after the product path, one a line
  };
  // --launcher is appended unless the arguments already settle the matter: --launcher,
  // --no-launcher, --headless, or --replay with a value. The two variables differ: PSX_NO_LAUNCHER
  // counts even when set to "0", PSX_HEADLESS does not. --diagnostic is removed wherever it
  // stands, and a relative data folder is placed under the given base, but "C:x" is left alone.
  const Case cases[] = {
      {{"--disc", "d.cue"}, {}, "--disc d.cue --launcher"},
      {{"--diagnostic", "--disc", "d.cue", "--diagnostic"}, {}, "--disc d.cue --launcher"},
      {{"--data-dir", "saves"}, {}, "--data-dir /own/saves --launcher"},
      {{"--data-dir", "/abs"}, {}, "--data-dir /abs --launcher"},
      {{"--data-dir", "C:x"}, {}, "--data-dir C:x --launcher"},
      {{"--launcher", "--disc", "d"}, {}, "--launcher --disc d"},
      {{"--no-launcher"}, {}, "--no-launcher"},
      {{"--headless"}, {}, "--headless"},
      {{"--replay", "r.psxrpl"}, {}, "--replay r.psxrpl"},
      {{"--replay"}, {}, "--replay --launcher"},
      {{}, {{{"PSX_NO_LAUNCHER", "0"}}, {}}, ""},
      {{}, {{{"PSX_HEADLESS", "0"}}, {}}, "--launcher"},
      {{}, {{{"PSX_HEADLESS", "1"}}, {}}, ""},
  };
  for (const Case& c : cases) {
    const TvChildResult r = tv_run_in_child(c.env, [&] {
      std::vector<std::string> args{"setup"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      // Taken after the insert above, since growing the vector could move the strings and leave
      // these pointers dangling.
      std::vector<char*> v = argv_of(args);
      const std::vector<std::string> out = codegen_product_argv("/p/game", static_cast<int>(args.size()), v.data(), "/own");
      std::string joined;
      for (size_t i = 1; i < out.size(); ++i) joined += (i > 1 ? " " : "") + out[i];
      std::printf("%s|%s", out[0].c_str(), joined.c_str());
      return 0;
    });
    EXPECT_EQ(r.out, std::string("/p/game|") + c.expected) << c.args.size();
  }
  // A relative folder that would not fit is passed as it is.
  const TvChildResult r = tv_run_in_child({}, [&] {
    std::vector<std::string> args{"setup", "--data-dir", std::string(1300, 'd')};
    std::vector<char*> v = argv_of(args);
    // Element 0 is the product and 1 the option, so 2 is the folder, which must come back
    // unshortened. A truncated path would send the saves to some other folder.
    return codegen_product_argv("/p", 3, v.data(), "/own")[2] == args[2] ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(FrontDoor, ForwardsToTheProductFromTheProjectRoot) {
  sources();
  const std::string game = product();
  t.write("p/disc.cfg", "/d/disc.cue\n");
  t.write("p/settings.toml", "[video]\n");
  t.dir("elsewhere");
  const std::string elsewhere = t.at("elsewhere");
  // The child starts outside the project, so the root can come just from this variable. That lets
  // the working directory checked below prove that forwarding changed to the project root.
  const TvChildResult r = tv_run_in_child({{{"VARNOCK_II_PROJECT_ROOT", root}}, {}}, [&] {
    if (chdir(elsewhere.c_str()) != 0) return 99;
    std::vector<std::string> args{"setup", "--diagnostic", "--disc", "d.cue"};
    std::vector<char*> v = argv_of(args);
    // The diagnostic product cannot be built by the fake: the normal product is started.
    psx_game_codegen_forward_if_built(4, v.data());
    // Reached only when forwarding returns. After a successful exec this code no longer exists and
    // the child ends with the product's 7.
    return 0;
  });
  EXPECT_EQ(r.exit_code, 7) << r.err;
  EXPECT_NE(r.err.find("tessivane-codegen: setup host forwarding to product build:\n  " + game), std::string::npos);
  EXPECT_NE(r.err.find("diagnostic build failed"), std::string::npos) << r.err;
  // The option for the setup host is gone and --launcher was added, the same rules as in the
  // argument table above, here seen from the product's side.
  EXPECT_EQ(codegen_slurp(root + "/build-release/argv.log"), "--disc\nd.cue\n--launcher\n");
  EXPECT_EQ(codegen_slurp(root + "/build-release/cwd.log"), root + "\n");
  // The recorded disc and the settings were written in the project root. The product must find
  // copies beside itself.
  EXPECT_EQ(codegen_slurp(root + "/build-release/disc.cfg"), "/d/disc.cue\n");
  EXPECT_TRUE(codegen_exists(root + "/build-release/settings.toml"));
}

TEST_F(FrontDoor, StaysInTheSetupHost) {
  sources();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    TvChildEnv env;
    bool product_is_self, unrunnable;
    int status;           // 7: the product ran
    const char* message;  // on stderr, or null
  };
  // Status 0 means the call returned and the setup host went on. Help counts at any position but
  // only as the exact word, so "-hx" still forwards. A switch set to "0" is off. An exec that
  // fails is reported on stderr and then returns as well, instead of ending the program.
  const Case cases[] = {
      {"-h", {"-h"}, {}, false, false, 0, nullptr},
      {"--help", {"--disc", "x", "--help"}, {}, false, false, 0, nullptr},
      {"an argument that begins with -h", {"-hx"}, {}, false, false, 7, nullptr},
      {"no forward", {}, {{{"TESSIVANE_NO_FORWARD", "1"}}, {}}, false, false, 0, nullptr},
      {"no forward off with 0", {}, {{{"TESSIVANE_NO_FORWARD", "0"}}, {}}, false, false, 7, nullptr},
      {"forced setup", {}, {{{"VARNOCK_II_FORCE_SETUP", "yes"}}, {}}, false, false, 0, nullptr},
      {"the product is this program", {}, {}, true, false, 0, nullptr},
      {"a product that cannot run", {}, {}, false, true, 0, "tessivane-codegen: execv product exe failed: "},
  };
  for (const Case& c : cases) {
    // The row before may have left a symlink to this test binary, and writing the next product
    // through it would aim at the binary itself. Removing the link does not touch its target.
    fs::remove(root + "/build-release/varnock_ii");
    if (c.product_is_self) {
      fs::create_directories(root + "/build-release");
      // Makes the product path lead to the running program. Forwarding there would start the setup
      // host again, which would forward again without end.
      fs::create_symlink(fs::read_symlink("/proc/self/exe"), root + "/build-release/varnock_ii");
    } else {
      product(kRecordingProduct, c.unrunnable ? 0644 : 0755);
    }
    const TvChildResult r = child(
        [&] {
          std::vector<std::string> args{"setup"};
          args.insert(args.end(), c.args.begin(), c.args.end());
          std::vector<char*> v = argv_of(args);
          psx_game_codegen_forward_if_built(static_cast<int>(args.size()), v.data());
          return 0;
        },
        c.env);
    EXPECT_EQ(r.exit_code, c.status) << c.what << "\n" << r.err;
    if (c.message) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
    }
  }
  // Without the sources nothing is forwarded.
  fs::remove(root + "/generated/TSVN_000.01_dispatch.c");
  // Writes a runnable product once more, because the last row left one without the execute bit.
  // With that ruled out, the missing sources are the remaining reason to stay.
  product();
  EXPECT_EQ(child([&] {
              std::vector<std::string> args{"setup"};
              std::vector<char*> v = argv_of(args);
              psx_game_codegen_forward_if_built(1, v.data());
              return 0;
            }).exit_code,
            0);
}

TEST_F(FrontDoor, CollectDiagnosticsRunsTheGenerator) {
  const TvChildResult r = child([&] {
    std::vector<std::string> args{"setup", "--collect-diagnostics"};
    std::vector<char*> v = argv_of(args);
    psx_game_codegen_forward_if_built(2, v.data());
    // The option must end the process itself, so 99 would mean that the call came back. Elsewhere
    // in these tests 98 plays the same part.
    return 99;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "diagnostics for " + root + "\n");
}

// ---- Relaunch ----

TEST_F(FrontDoor, RelaunchRecordsTheChoicesAndStartsTheProduct) {
  const std::string game = product();
  // The return type is spelled out because the body has no return statement: it would otherwise be
  // deduced as void, which does not fit a function that returns int.
  const TvChildResult r = child([&]() -> int {
    KeshLauncherCGameInfo g{};
    tessivane_codegen_host_apply(&g, &kCodegenConfig);
    launcher_set_relaunch_exe(game.c_str());
    psx_game_codegen_relaunch_or_exit("/d/disc.cue");
  });
  EXPECT_EQ(r.exit_code, 7) << r.err;
  EXPECT_NE(r.err.find("tessivane-codegen: relaunching " + game), std::string::npos);
  // The disc is not passed as an argument. It reaches the product through the disc.cfg checked
  // next.
  EXPECT_EQ(codegen_slurp(root + "/build-release/argv.log"), "--launcher\n");
  EXPECT_EQ(codegen_slurp(root + "/build-release/disc.cfg"), "/d/disc.cue\n");

  // The path set in the first child stayed in that process, so this one starts without any. Both
  // failures here end with status 1 rather than returning to a launcher that has already closed.
  const TvChildResult none = child([&]() -> int { psx_game_codegen_relaunch_or_exit(""); });
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("tessivane-codegen: relaunch requested but no path"), std::string::npos);
  const TvChildResult broken = child([&]() -> int {
    launcher_set_relaunch_exe((root + "/missing").c_str());
    psx_game_codegen_relaunch_or_exit("");
  });
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_NE(broken.err.find("tessivane-codegen: execv failed"), std::string::npos);
}

// ---- Self-check ----

TEST_F(FrontDoor, SelfCheckReport) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    TvChildEnv env;
    const char* toml;
    bool sources;
    int status;
    bool diagnostic, overlay_cache;
  };
  // Status 2 reports missing sources and 0 a complete project, so a script can decide without
  // parsing. The overlay rows show that the key is matched whole: a leading tab is accepted, but
  // overlay_cache_dir is another key even though its value reads "true".
  const Case cases[] = {
      {"sources missing", {}, {}, "[game]\n", false, 2, false, false},
      {"sources present", {}, {}, "[game]\n", true, 0, false, false},
      {"--diagnostic", {"--diagnostic"}, {}, "[game]\n", true, 0, true, false},
      {"TESSIVANE_DIAGNOSTIC=0", {}, {{{"TESSIVANE_DIAGNOSTIC", "0"}}, {}}, "[game]\n", true, 0, false, false},
      {"TESSIVANE_DIAGNOSTIC=1", {}, {{{"TESSIVANE_DIAGNOSTIC", "1"}}, {}}, "[game]\n", true, 0, true, false},
      {"overlay cache on", {}, {}, "[runtime]\n\toverlay_cache = true\n", true, 0, false, true},
      {"overlay_cache_dir does not count", {}, {}, "[runtime]\noverlay_cache_dir = \"true\"\n", true, 0, false, false},
  };
  // A project root holding a quote, a backslash and a control byte still gives valid JSON.
  CodegenTree tree;
  // The hex escape ends before "te" because t is not a hexadecimal digit, so the name really
  // contains the single byte 1. The parsed report must give back this exact string.
  const std::string odd = tree.project("q\"u\\o\x01te");
  tree.write("q\"u\\o\x01te/tessivane/generated/SCPH5552_full.c", "x");
  tree.write("q\"u\\o\x01te/tessivane/generated/SCPH5552_dispatch.c", "SCPH5552_psx_bios_backend\n");
  for (const Case& c : cases) {
    tree.write("q\"u\\o\x01te/game.toml", c.toml);
    // The tree is shared by the rows, so the dispatch file of an earlier one is removed before the
    // row decides whether to write it again.
    fs::remove(odd + "/generated/TSVN_000.01_dispatch.c");
    if (c.sources) tree.write("q\"u\\o\x01te/generated/TSVN_000.01_dispatch.c", "x");
    const TvChildResult r = tv_run_in_child(c.env, [&] {
      if (chdir(odd.c_str()) != 0) return 99;
      std::vector<std::string> args{"setup", "--setup-selfcheck"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      std::vector<char*> v = argv_of(args);
      psx_game_codegen_forward_if_built(static_cast<int>(args.size()), v.data());
      return 98;
    });
    EXPECT_EQ(r.exit_code, c.status) << c.what << "\n" << r.err;
    // Exceptions are switched off, so malformed output yields a discarded value and the assertion
    // below can show the raw text. It has to be an ASSERT, since the lookups after it need a real
    // object.
    const nlohmann::json report = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << c.what << "\n" << r.out;
    EXPECT_EQ(report["project_root"], odd) << c.what;
    EXPECT_EQ(report["sources_missing"], !c.sources) << c.what;
    EXPECT_EQ(report["diagnostic_mode_requested"], c.diagnostic) << c.what;
    EXPECT_EQ(report["overlay_cache_configured"], c.overlay_cache) << c.what;
    EXPECT_EQ(report["expected_bios_crc32"], "0xD786F0B9");
    EXPECT_EQ(report["game_dispatch"], "generated/TSVN_000.01_dispatch.c");
    // Stays false even in the rows that request diagnostic mode: the request and the presence of a
    // build are reported separately.
    EXPECT_EQ(report["diagnostic_build_present"], false);
    // Pins the whole set of fields, so adding or dropping one has to be done here too.
    EXPECT_EQ(report.size(), 16u);
  }
  EXPECT_NE(codegen_slurp(odd + "/game.toml").size(), 0u);
  // Without a project: an error object and status 1.
  const std::string empty = tree.dir("empty");
  const TvChildResult r = tv_run_in_child({}, [&] {
    if (chdir(empty.c_str()) != 0) return 99;
    std::vector<std::string> args{"setup", "--setup-selfcheck"};
    std::vector<char*> v = argv_of(args);
    psx_game_codegen_forward_if_built(2, v.data());
    return 98;
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "{\"error\": \"project root not found\"}\n");
}

// ---- Headless prepare ----

std::vector<float> progress_values(const std::string& out) {
  std::vector<float> values;
  std::istringstream in(out);
  std::string line;
  // The prefix is 9 characters with its space, and stof stops at the first character that is no
  // part of a number: "progress 0.48 Starting rebuild (cmake)" gives 0.48.
  while (std::getline(in, line))
    if (line.rfind("progress ", 0) == 0) values.push_back(std::stof(line.substr(9)));
  return values;
}

TEST_F(FrontDoor, PrepareBuildsOnceAndProgressNeverGoesBack) {
  // The BIOS file sits outside the project and is named explicitly, so this run takes the path
  // that also generates the back-end.
  const std::string disc = t.write("disc.cue", "x"), bios = codegen_write_bios(t.at("SCPH5552.BIN"));
  const auto prepare = [&](std::vector<std::string> args) {
    return child([&] {
      args.insert(args.begin(), {"setup", "--prepare"});
      std::vector<char*> v = argv_of(args);
      psx_game_codegen_forward_if_built(static_cast<int>(args.size()), v.data());
      return 98;
    });
  };
  const TvChildResult r = prepare({"--disc", disc, "--bios", bios});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::vector<float> values = progress_values(r.out);
  ASSERT_GE(values.size(), 6u) << r.out;
  // The fake reports 0.5 during generate and again during rebuild, and sends log lines with no
  // fraction at all. Printed as they come, the values would fall back, so both runs must be fitted
  // into one rising scale. Equal neighbours are allowed.
  for (size_t i = 1; i < values.size(); ++i) EXPECT_GE(values[i], values[i - 1]) << r.out;
  EXPECT_NE(r.out.find("progress 0.48 Starting rebuild (cmake)"), std::string::npos) << r.out;
  // Taking the text from the last progress line to the end also proves that nothing is printed
  // after it.
  EXPECT_EQ(r.out.substr(r.out.rfind("progress ")), "progress 1.00 Ready to play\n");
  EXPECT_NE(r.err.find("tessivane-codegen: prepare built " + root + "/build-release/varnock_ii"), std::string::npos);
  EXPECT_EQ(codegen_slurp(root + "/build-release/disc.cfg"), fs::canonical(disc).string() + "\n");
  // The generator got the BIOS; the rebuild the disc.
  const std::string log = runs();
  // The fake logs one argument a line, so this search requires the two options to be adjacent and
  // in this order, with the path in its resolved form.
  EXPECT_NE(log.find("--bios\n" + fs::canonical(bios).string() + "\n--bios-stem\nSCPH5552\n"), std::string::npos) << log;
  EXPECT_NE(log.find("rebuild\n"), std::string::npos);

  // Needs no --bios, since the sources and the product are already there. The output is compared
  // in full, so a second build would show up as extra progress lines.
  const TvChildResult again = prepare({"--disc", disc});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, "progress 1.00 Already set up\n");
}

TEST_F(FrontDoor, PrepareFailures) {
  const std::string disc = t.write("disc.cue", "x");
  const std::string small = t.write("small.bin", "x"), wrong = codegen_write_bios(t.at("other.bin"), 0x12345678u);
  // Nine pairs, one more than the limit. They repeat a disc that exists, so the count is the only
  // thing wrong with them.
  std::vector<std::string> nine;
  for (int i = 0; i < 9; ++i) nine.insert(nine.end(), {"--disc", disc});
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* mode;
    TvChildEnv env;
    int status;
    std::string reason;
  };
  // The folder of this test binary. Named as the build folder, it makes the running program appear
  // to live inside the very folder a rebuild would write to.
  const std::string self_dir = fs::read_symlink("/proc/self/exe").parent_path().string();
  // Status 2 stands for a problem found before any work, 3 for a disc the generator refused, and 1
  // for a build that failed. The last row's generator succeeds but leaves no program, so its exit
  // status alone must not count as success.
  const Case cases[] = {
      {"alone", {}, "", {}, 2, "--prepare needs --disc <your disc image>"},
      {"--disc without value", {"--disc"}, "", {}, 2, "--prepare needs --disc <your disc image>"},
      {"nine discs", nine, "", {}, 2, "at most 8 discs (--disc once per disc)"},
      {"missing disc", {"--disc", "nope.cue"}, "", {}, 2, "disc image not found: nope.cue"},
      {"missing BIOS", {"--disc", disc, "--bios", "nope.bin"}, "", {}, 2, "BIOS file not found: nope.bin"},
      {"wrong-size BIOS", {"--disc", disc, "--bios", small}, "", {}, 2,
       small + " is not the BIOS this game needs (SCPH5552.BIN, 512 KB)"},
      {"wrong BIOS", {"--disc", disc, "--bios", wrong}, "", {}, 2,
       wrong + " is not the BIOS this game needs (SCPH5552.BIN, 512 KB)"},
      {"from inside the build folder", {"--disc", disc}, "", {{{"VARNOCK_II_BUILD_DIR", self_dir}}, {}}, 2,
       "run --prepare from the setup program, not from the build folder"},
      {"refused disc", {"--disc", disc}, "refuse", {}, 3, "Disc verification failed: not this game"},
      {"no product", {"--disc", disc}, "noproduct", {}, 1,
       "Build succeeded but binary missing: " + root + "/build-release/varnock_ii"},
  };
  for (const Case& c : cases) {
    t.write("p/tessivane/mode.txt", c.mode);
    // The log is appended to, so without this a run from an earlier row would look like one of
    // this row's.
    fs::remove(root + "/tessivane/runs.log");
    const TvChildResult r = child(
        [&] {
          std::vector<std::string> args{"setup", "--prepare"};
          args.insert(args.end(), c.args.begin(), c.args.end());
          std::vector<char*> v = argv_of(args);
          psx_game_codegen_forward_if_built(static_cast<int>(args.size()), v.data());
          return 98;
        },
        c.env);
    EXPECT_EQ(r.exit_code, c.status) << c.what << "\n" << r.err;
    // The newline is part of the search, so a reason with anything added at its end does not
    // match.
    EXPECT_NE(r.err.find("tessivane-codegen: prepare failed: " + c.reason + "\n"), std::string::npos)
        << c.what << "\n" << r.err;
    // Argument, project and BIOS errors come before the generator runs.
    if (c.status == 2) {
      EXPECT_FALSE(codegen_exists(root + "/tessivane/runs.log")) << c.what;
    }
  }
}

TEST_F(FrontDoor, PrepareProjectProblems) {
  const std::string disc = t.write("disc.cue", "x");
  // Runs the same command from a chosen folder. The BIOS folder is only named here, not created,
  // so its later existence is the work of prepare.
  const auto prepare = [&](const std::string& cwd) {
    return tv_run_in_child({{{"TESSIVANE_BIOS_DIR", t.at("shared/bios")}}, {}}, [&] {
      if (chdir(cwd.c_str()) != 0) return 99;
      std::vector<std::string> args{"setup", "--prepare", "--disc", disc};
      std::vector<char*> v = argv_of(args);
      psx_game_codegen_forward_if_built(4, v.data());
      return 98;
    });
  };
  // No project anywhere.
  TvChildResult r = prepare(t.dir("empty"));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("the game's project folder (game.toml and tessivane_cli.py) was not found"), std::string::npos);
  // HomeBIOS refused and no retail image: the shared folder is named, and made.
  t.write("p/game.toml", "[runtime]\nhomebios = false\n");
  r = prepare(root);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("no PlayStation BIOS found. Put your SCPH5552.BIN dump (any file name) in " + t.at("shared/bios")),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_directory(t.at("shared/bios")));
  // A project folder that cannot be written (a folder where the probe file goes).
  t.write("p/game.toml", "[game]\n");
  // A folder at the probe's path makes creating the file fail even for root, who would pass a
  // check based on permission bits. game.toml was reset just before, because the BIOS problem
  // would otherwise end the run with status 2 first.
  t.dir("p/.tessivane_write_probe");
  r = prepare(root);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("prepare failed: The install folder is not writable: " + root), std::string::npos) << r.err;
}

}  // namespace
