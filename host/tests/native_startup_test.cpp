/*
 * Checks which capture store, compiler tier and compile command the native start-up chooses, and
 * what it prints about them. Layout builds a program folder and a project folder, and each test
 * puts its files there before start-up runs in a child process. dry_run passes 0 as the last
 * argument and sends the report back through the child's stdout, where the parent searches the
 * text. The tests that pass 1 go on to use what start-up set up, by compiling in the background or
 * writing a snapshot.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "host/native_startup.h"
#include "runtime/exec/autocompile.h"
#include "runtime/exec/overlay_capture.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Layout {
  TvTempDir tmp{"tv_native_startup"};
  // Members are initialised in the order they are declared, so tmp must stay above root, which
  // takes its path.
  fs::path root = tmp.path(), program, project;
  Layout() {
    program = root / "prog";
    project = root / "proj";
    fs::create_directories(program);
    fs::create_directories(project);
  }
  // Nothing is created at argv0. The tests need only its folder, where the default store and the
  // bundled toolchain are looked for.
  NativeStartupInputs inputs() const {
    NativeStartupInputs in;
    in.argv0 = (program / "tessivane").string();
    in.project_dir = project;
    in.game_key = "varnock2";
    return in;
  }
  void file(const fs::path& p, const std::string& text) const {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  // Builds the least that counts as a bundled toolchain: an empty python3 file and a header with
  // the expected hash. An empty compiler_txt writes no compiler.txt, which leads to gcc from PATH.
  void toolchain(const std::string& compiler_txt) const {
    file(program / "overlay_toolchain/python/bin/python3", "");
    file(program / "overlay_toolchain/include/overlay_codegen_hash.h", "#define PSX_OVERLAY_CODEGEN_HASH 0x68AD6057u\n");
    if (!compiler_txt.empty()) file(program / "overlay_toolchain/compiler.txt", compiler_txt);
  }
};

// Runs the decision in a child (the loader and back-end choice are process-wide) and returns stdout.
std::string dry_run(const NativeStartupInputs& in, const NativeStartupEnv& env, std::string* store = nullptr) {
  std::string out_store;
  // The report is printed because variables changed inside the child do not reach the parent.
  const TvChildResult r = tv_run_in_child({}, [&] {
    const NativeStartupReport rep = native_startup_run(in, env, 0);
    std::printf("STORE[%s]\nCMD[%s]\n", rep.store.c_str(), rep.command.c_str());
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  if (store) {
    // Skips the six characters of "STORE[" and reads up to the next closing bracket, so a store
    // path containing that bracket would be cut short.
    const size_t a = r.out.find("STORE[") + 6;
    *store = r.out.substr(a, r.out.find(']', a) - a);
  }
  return r.out;
}

TEST(NativeStartup, CaptureStoreSources) {
  Layout l;
  std::string store;
  dry_run(l.inputs(), {}, &store);
  EXPECT_EQ(store, (l.program / "overlay_captures.json").string());

  // The comment and the line without an equals sign are passed over. Blanks around the key and
  // value and the single quotes are removed, leaving caps/store.json, which is taken relative to
  // the project folder.
  l.file(l.project / ".tessivane.env", "# comment\nnoequals\n  PSX_OVERLAY_CAPTURES = 'caps/store.json'  \n");
  dry_run(l.inputs(), {}, &store);
  EXPECT_EQ(store, (l.project / "caps/store.json").string());

  NativeStartupEnv env;
  // The env file from the step above is still there and names a store, but the capture root given
  // in the environment wins. The path is the root, then the game key, then the default file name.
  env.capture_root = "roots";
  dry_run(l.inputs(), env, &store);
  EXPECT_EQ(store, (l.project / "roots/varnock2/overlay_captures.json").string());
}

TEST(NativeStartup, BlocklistWording) {
  Layout l;
  NativeStartupInputs in = l.inputs();
  in.blocklist = {0x80010000u};
  // The newline is part of the searched text, so the plural form or any extra words would fail.
  EXPECT_NE(dry_run(in, {}).find("seeded with 1 entry\n"), std::string::npos);
  in.blocklist = {1, 2, 3};
  EXPECT_NE(dry_run(in, {}).find("seeded with 3 entries\n"), std::string::npos);
}

TEST(NativeStartup, TierAndCommand) {
  Layout l;
  l.toolchain("");
  NativeStartupEnv env;
  std::string out = dry_run(l.inputs(), env);
  EXPECT_NE(out.find("gcc tier using bundled toolchain (" + (l.program / "overlay_toolchain").string() +
                     ") with gcc from PATH"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("overlay autocompile enabled (gcc); cache=" + (l.program / "cache").string()), std::string::npos);

  env.autocompile_off = true;
  out = dry_run(l.inputs(), env);
  EXPECT_NE(out.find("overlay autocompile disabled by environment"), std::string::npos);
  EXPECT_EQ(out.find("overlay autocompile enabled"), std::string::npos);

  // env is reused from step to step, so the earlier switch has to be undone before the command
  // override can be tested.
  env.autocompile_off = false;
  env.autocompile_cmd = "make shards";
  out = dry_run(l.inputs(), env);
  EXPECT_NE(out.find("command overridden by environment"), std::string::npos);
  EXPECT_NE(out.find("CMD[make shards]"), std::string::npos);

  NativeStartupInputs in = l.inputs();
  in.backend_name = "tcc";
  // An override replaces the whole command, so it is cleared to let the built-in tcc command show.
  env.autocompile_cmd.clear();
  out = dry_run(in, env);
  EXPECT_NE(out.find("tcc tier using bundled toolchain"), std::string::npos) << out;
  EXPECT_NE(out.find("--compiler tcc --tcc"), std::string::npos);
}

// Overwrites the header with another hash. The toolchain is then passed over unless the
// environment allows a stale one.
TEST(NativeStartup, StaleToolchainIsNotUsable) {
  Layout l;
  l.toolchain("");
  l.file(l.program / "overlay_toolchain/include/overlay_codegen_hash.h", "#define PSX_OVERLAY_CODEGEN_HASH 0x1\n");
  EXPECT_EQ(dry_run(l.inputs(), {}).find("tier using bundled toolchain"), std::string::npos);
  NativeStartupEnv env;
  env.allow_stale_toolchain = true;
  EXPECT_NE(dry_run(l.inputs(), env).find("gcc tier using bundled toolchain"), std::string::npos);
}

TEST(NativeStartup, MissingRelativeCompilerStopsStartUp) {
  Layout l;
  // The blank and the line ending must be stripped from the name, and the relative path joined to
  // the toolchain folder, for the error text below to match.
  l.toolchain("bin/missing-gcc \r\n");
  const TvChildResult r = tv_run_in_child({}, [&] {
    try {
      native_startup_run(l.inputs(), {}, 0);
    } catch (const std::runtime_error& e) {
      std::printf("ERR[%s]\n", e.what());
      return 0;
    }
    // Reached when nothing was thrown, so a start-up that carries on without the compiler fails
    // the exit code check.
    return 1;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("ERR[bundled overlay compiler is missing: " +
                       (l.program / "overlay_toolchain/bin/missing-gcc").string() + "]"),
            std::string::npos)
      << r.out;
}

}  // namespace

namespace {

// The start-up's own command runs the stand-in compile script through background compilation.
TEST(NativeStartup, BundledCommandRunsToASuccessfulResult) {
  Layout l;
  // Links a prepared toolchain into place instead of the empty files from Layout, because this
  // test really runs the command.
  fs::create_directory_symlink(TV_OVERLAY_TOOLCHAIN_DIR, l.program / "overlay_toolchain");
  const TvChildResult r = tv_run_in_child({}, [&] {
    const NativeStartupReport rep = native_startup_run(l.inputs(), {}, 1);
    // Exit code 1 means the compile never started, and 2 below means it ended without the wanted
    // status.
    if (!rep.autocompile_configured || !autocompile_request()) return 1;
    while (autocompile_busy()) {
      autocompile_poll_main();
      usleep(5000);
    }
    char buf[8192];
    autocompile_status_json(buf, sizeof buf);
    std::printf("STATUS %s\n", buf);
    // The comma after the 0 belongs to the search and makes it match the whole number.
    return std::strstr(buf, "\"fails\":0,") && std::strstr(buf, "\"shard_result_seen\":1") ? 0 : 2;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace

namespace {

TEST(NativeStartup, EnvFileAboveTheProgramMustBeTrusted) {
  Layout l;
  const fs::path env_file = l.program / ".tessivane.env";
  l.file(env_file, "PSX_OVERLAY_CAPTURES=caps/planted.json\n");
  std::string store;
  dry_run(l.inputs(), {}, &store);
  // A relative path in the program folder's env file is resolved against that folder, not against
  // the project.
  EXPECT_EQ(store, (l.program / "caps/planted.json").string());

  // Writable by others: anyone could have put it there, so it is skipped with a line.
  fs::permissions(env_file, fs::perms::others_write, fs::perm_options::add);
  // dry_run returns only stdout, and this case also needs the line on stderr.
  const TvChildResult r = tv_run_in_child({}, [&] {
    std::printf("STORE[%s]\n", native_startup_run(l.inputs(), {}, 0).store.c_str());
    return 0;
  });
  EXPECT_NE(r.out.find("STORE[" + (l.program / "overlay_captures.json").string() + "]"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("tessivane: skipping " + env_file.string() + ": it or its folder is not owned by you or root"),
            std::string::npos)
      << r.err;

  // The project folder's own file is read as it stands.
  l.file(l.project / ".env", "PSX_OVERLAY_CAPTURE_ROOT=\"roots\"\n");
  dry_run(l.inputs(), {}, &store);
  EXPECT_EQ(store, (l.project / "roots/varnock2/overlay_captures.json").string());
}

// A store path that already holds something other than a capture file is never replaced.
TEST(NativeStartup, StoreThatIsNotACaptureFileIsKept) {
  Layout l;
  const fs::path store = l.project / "notes.txt";
  l.file(store, "my notes\n");
  NativeStartupEnv env;
  env.captures = "notes.txt";
  const TvChildResult r = tv_run_in_child({}, [&] {
    native_startup_run(l.inputs(), env, 1);
    const uint32_t none = 0;
    OverlayCaptureParts parts;
    parts.pages = &none;
    // The child succeeds only if the write reports 0, which here means that the snapshot was
    // refused.
    return write_and_commit_snapshot(parts, "shutdown-or-manual", overlay_capture_next_seq()) == 0 ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("tessivane: ERROR: latest capture write failed: " + store.string()), std::string::npos) << r.err;
  std::ifstream in(store);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "my notes\n");
  // The refused write must not leave a temporary file beside the store either.
  for (const auto& e : fs::directory_iterator(l.project))
    EXPECT_EQ(e.path().extension().string() == ".tmp", false) << e.path();
}

}  // namespace
