/*
 * Covers choosing the overlay compiler inside a toolchain directory, the error for a damaged
 * shared store, the overlay compile command and shell quoting. The path tests write small files
 * into a fresh temporary directory and resolve against it. The command test compares strings
 * without running anything, while the quoting test sends its result through a real shell.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "host/shard_compile.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
  TvTempDir tmp{"tv_shard_compile"};
  // Members are initialised in declaration order, so tmp has to stay above dir.
  fs::path dir = tmp.path();
  void file(const fs::path& rel, const std::string& text) {
    fs::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary) << text;
  }
};

// Returns the error text, or an empty string when resolving succeeds. Other exception types pass
// through and fail the test.
std::string thrown(const fs::path& t, const std::string& configured) {
  try {
    resolve_overlay_compiler_path(t, configured);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(ShardCompile, CompilerDiscovery) {
  TempDir t;
  t.file("bin/gcc", "");
  fs::create_directories(t.dir / "dir");
  EXPECT_EQ(resolve_overlay_compiler_path(t.dir, "bin/gcc"), t.dir / "bin/gcc");
  // Path equality compares element by element without touching the disk, so this holds only if the
  // dot segments are removed from the result.
  EXPECT_EQ(resolve_overlay_compiler_path(t.dir, "./bin/../bin/gcc"), t.dir / "bin/gcc");
  EXPECT_EQ(resolve_overlay_compiler_path(t.dir, "dir"), fs::path());
  EXPECT_EQ(resolve_overlay_compiler_path(t.dir, "missing"), fs::path());
  EXPECT_EQ(resolve_overlay_compiler_path(t.dir, ""), fs::path());
}

TEST(ShardCompile, SharedStoreAlwaysThrowsNamingTheFault) {
  const std::string hash(64, 'a');
  struct Row {
    std::string store;
    std::string configured;
    std::string names;  // relative to the toolchain dir, or absolute
  };
  // A record that is not 64 hex digits blames the record itself. With a well-formed record, a
  // relative compiler blames compiler.txt, and an absolute one blames the directory above its bin.
  const Row rows[] = {
      {"short\n", "bin/gcc", "compiler-store.sha256"},
      {hash + "\n", "bin/gcc", "compiler.txt"},
      {hash + "\n", "/opt/overlay-clang-x/bin/clang.exe", "/opt/overlay-clang-x"},
      {std::string(64, 'G') + "\n", "bin/gcc", "compiler-store.sha256"},
  };
  for (const Row& r : rows) {
    TempDir t;
    t.file("compiler-store.sha256", r.store);
    const fs::path named = r.names[0] == '/' ? fs::path(r.names) : t.dir / r.names;
    EXPECT_EQ(thrown(t.dir, r.configured),
              "shared overlay compiler unavailable or corrupt: " + named.string() +
                  "; re-run the Loomhall with --repair-shared-toolchain, or rebuild as portable");
  }
}

TEST(ShardCompile, CommandLine) {
  OverlayCompileInputs in;
  in.interpreter = "/t/python/bin/python3";
  in.toolchain_dir = "/t";
  in.capture_store = "/p/it's here.json";
  // The output directory sits beside the program: /g/tessivane gives /g/cache.
  in.argv0 = "/g/tessivane";
  EXPECT_EQ(overlay_compile_command(in, "gcc"),
            "'/t/python/bin/python3' '/t/compile_overlays.py' --captures '/p/it'\\''s here.json' --game-toml "
            "'game.toml' --recompiler '/t/tessivane-game' --runtime-include '/t/include' --project-root '/t' "
            "--out-dir '/g/cache' --compiler gcc");
  in.resolved_compiler = "/t/bin/gcc";
  in.cps_mode = 1;
  // The resolved gcc path is still set here, yet tcc must ignore it and use the copy under the
  // toolchain directory.
  const std::string tcc = overlay_compile_command(in, "tcc");
  EXPECT_NE(tcc.find(" --cps --compiler tcc --tcc '/t/tcc/tcc'"), std::string::npos) << tcc;
  EXPECT_EQ(tcc.find("--gcc"), std::string::npos);
  EXPECT_NE(overlay_compile_command(in, "gcc").find("--compiler gcc --gcc '/t/bin/gcc'"), std::string::npos);
}

// Whatever the value holds, the shell hands it to the program unchanged.
TEST(ShardCompile, ShellQuoteRoundTrips) {
  for (const std::string v : {"plain", "a b", "it's", "$(touch /tmp/x)", "\"q\" `b` \\ ; & | *", "'", ""}) {
    const std::string cmd = "printf %s " + shell_quote(v);
    std::FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256] = "";
    // Built from the byte count, so the comparison does not depend on a terminator.
    const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    EXPECT_EQ(std::string(buf, n), v);
  }
}

}  // namespace
