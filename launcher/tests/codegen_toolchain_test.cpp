// Toolchain discovery and readiness: the interpreter search, the portable bin search order, scratch
// placement, version comparison, the system readiness with a PATH of chosen tools, and the probe
// link with the real clang and lld. Environment cases run in children.
#include "launcher/codegen_toolchain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "launcher/codegen_cli.h"
#include "launcher/tests/codegen_test_support.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;

namespace {

// The variables that could let the machine's own setup decide a result; in_child unsets those a
// case does not give. PATH is not among them, so it is inherited unless a case sets it.
const char* const kToolchainVars[] = {"OSTREVO_PYTHON", "PYTHON", "OSTREVO_TOOLCHAIN_DIR", "TESSIVANE_TOOLCHAIN_DIR",
                                      "TOOLCHAIN_DIR", "QRV_TOOLCHAIN_DIR", "OSTREVO_TOOLCHAIN_CACHE",
                                      "OSTREVO_DATA_HOME", "XDG_DATA_HOME", "HOME", "TESSIVANE_TOOLCHAIN_READONLY",
                                      "TMPDIR", "CMAKE", "OSTREVO_TOOLCHAIN_MIN_VERSION"};

// A child with only `set` of the toolchain variables; its stdout is the body's answer.
TvChildResult in_child(const std::vector<std::pair<std::string, std::string>>& set, const std::function<int()>& body) {
  TvChildEnv env{set, {}};
  // A variable the case sets must not land in the unset list as well. The comparison is between a
  // std::string and a C string, so it compares text and not pointers.
  for (const char* v : kToolchainVars) {
    bool given = false;
    for (const auto& kv : set) given |= kv.first == v;
    if (!given) env.unset.push_back(v);
  }
  return tv_run_in_child(env, body);
}

// A folder of links to the named system tools.
std::string tool_folder(const CodegenTree& t, const std::string& rel, std::initializer_list<const char*> tools) {
  // Returns an absolute folder, ready to use as PATH. create_symlink does not check its target, so
  // a tool that is not installed leaves a dangling link and shows up later as a missing tool.
  const std::string dir = t.dir(rel);
  for (const char* tool : tools) {
    const std::string target = std::string("/usr/bin/") + tool;
    fs::create_symlink(target, dir + "/" + tool);
  }
  return dir;
}

// Parts compare as numbers: 1.0.9 is below 1.0.14 because 9 < 14, and 10.0 is above 9.99, where a
// text comparison would say the opposite in both cases. An empty minimum accepts "1.2", and an
// empty installed version fails against "1".
TEST(CodegenToolchain, VersionComparison) {
  struct Case {
    const char* installed;
    const char* minimum;
    int ok;
  };
  // Some edges are stricter than they look. "1.0" does not satisfy "1.0.0" because a part is
  // missing, and "1..5" fails on its empty part. A leading v or V is skipped, and a suffix such as
  // -rc does not lower the version.
  const Case cases[] = {
      {"1.0.14", "1.0.14", 1}, {"1.0.9", "1.0.14", 0},  {"v1.1", "1.0.14", 1},  {"1.0.14.2", "1.0.14", 1},
      {"1.0", "1.0.0", 0},     {"V2", "1.9.9", 1},      {"1.0.15-rc", "1.0.14", 1}, {"1.0.14-rc", "1.0.14", 1},
      {"vx", "1", 0},          {"1.0.14", "v1.0.14", 1}, {"", "1", 0},            {"1.2", "", 1},
      {"10.0", "9.99", 1},     {"1..5", "1.0", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(toolchain_version_satisfies(c.installed, c.minimum), c.ok) << c.installed << " vs " << c.minimum;
}

// The search tries the two variables in order, then PATH for python3, then python. A variable
// yields the full path it holds, while PATH yields the bare name.
TEST(CodegenToolchain, InterpreterSearch) {
  CodegenTree t;
  const std::string python = t.write("py/python-custom", "");
  // The tree writes plain files without the execute bit, which an interpreter needs.
  chmod(python.c_str(), 0755);
  const std::string both = tool_folder(t, "both", {"python3"});
  // This folder has both names, so finding "python3" in it proves the preference; the folder
  // "only" then shows the fallback to "python".
  fs::create_symlink("/usr/bin/python3", both + "/python");
  const std::string only = t.dir("only");
  fs::create_symlink("/usr/bin/python3", only + "/python");
  const std::string none = t.dir("none");
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    const char* found;  // null: none
  };
  // In the first row OSTREVO_PYTHON names a folder and in the third PYTHON names a missing file.
  // Both are passed over, and the search goes on to the next source.
  const Case cases[] = {
      {{{"OSTREVO_PYTHON", t.at("py")}, {"PYTHON", python}, {"PATH", none}}, python.c_str()},
      {{{"OSTREVO_PYTHON", python}, {"PATH", both}}, python.c_str()},
      {{{"PYTHON", t.at("gone")}, {"PATH", both}}, "python3"},
      {{{"PATH", only}}, "python"},
      {{{"PATH", none}}, nullptr},
  };
  for (const Case& c : cases) {
    const TvChildResult r = in_child(c.env, [] {
      std::string out;
      const int ok = find_python(&out);
      std::printf("%d %s", ok, out.c_str());
      return 0;
    });
    // When nothing is found `out` stays empty, so the child prints "0 " with its trailing space.
    EXPECT_EQ(r.out, c.found ? std::string("1 ") + c.found : std::string("0 ")) << c.env[0].first;
  }
}

// Each row leaves several sources available, or just one, and names the bin folder that must win.
// Read from the top, the rows give the order: reported by the tool, variables, pointer file,
// caches, the project's own folder, per-user data.
TEST(CodegenToolchain, PortableBinSearchOrder) {
  CodegenTree t;
  // The cmake files are empty and not executable: at this stage a folder qualifies by containing
  // one, without it being run.
  for (const char* rel : {"reported/bin", "o/bin", "ts/v1/bin", "ptr/bin", "cache/latest/bin", "cache/offline/bin",
                          "offline_only/offline/bin", "xdg/tessivane/toolchains/cmake-clang-v1/bin",
                          "proj/toolchain/bin"})
    t.write(std::string(rel) + "/cmake", "");
  // A dot folder holding an otherwise valid bin must be skipped; ts/v1/bin is the right answer
  // whatever order the directory is read in.
  t.write("ts/.hidden/bin/cmake", "");
  // The trailing space and the CRLF have to be trimmed, or the path would name no existing folder.
  t.write("pointer/toolchain/.tessivane-bin", t.at("ptr/bin") + " \r\n");
  t.project("pointer");
  t.project("plain");
  struct Case {
    const char* what;
    bool reported;
    std::vector<std::pair<std::string, std::string>> env;
    const char* root;  // project root, relative
    const char* bin;   // expected, relative; null: none
  };
  // The second row lists TESSIVANE_TOOLCHAIN_DIR first, yet o/bin wins: precedence goes by the
  // variable's name, not by the order in which they were set.
  const Case cases[] = {
      {"reported first", true, {{"OSTREVO_TOOLCHAIN_DIR", t.at("o")}}, "pointer", "reported/bin"},
      {"variables in order", false,
       {{"TESSIVANE_TOOLCHAIN_DIR", t.at("ts")}, {"OSTREVO_TOOLCHAIN_DIR", t.at("o")}}, "pointer", "o/bin"},
      {"a variable's subfolders", false, {{"TESSIVANE_TOOLCHAIN_DIR", t.at("ts")}}, "pointer", "ts/v1/bin"},
      {"pointer file", false, {{"OSTREVO_TOOLCHAIN_CACHE", t.at("cache")}}, "pointer", "ptr/bin"},
      {"latest before offline", false, {{"OSTREVO_TOOLCHAIN_CACHE", t.at("cache")}}, "plain", "cache/latest/bin"},
      {"offline", false, {{"OSTREVO_TOOLCHAIN_CACHE", t.at("offline_only")}}, "plain", "offline_only/offline/bin"},
      {"the project's toolchain folder", false, {}, "proj", "proj/toolchain/bin"},
      {"per-user data", false, {{"XDG_DATA_HOME", t.at("xdg")}}, "plain", "xdg/tessivane/toolchains/cmake-clang-v1/bin"},
      {"none", false, {{"HOME", t.at("plain")}}, "plain", nullptr},
  };
  for (const Case& c : cases) {
    const std::string root = t.at(c.root), reported = t.at("reported/bin");
    const bool report = c.reported;
    const TvChildResult r = in_child(c.env, [&] {
      tessivane_codegen_host_reset(&kCodegenConfig);
      g_project_root = root;
      if (report) {
        // The shell stands in for the tool and prints one result event, from which run_cli_posix
        // picks up the bin folder. Single quotes keep the shell from eating the JSON's double
        // quotes, and the argument list must end in null.
        const std::string script = "echo '{\"event\":\"result\",\"toolchain_bin\":\"" + reported + "\"}'";
        const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
        run_cli_posix(argv, nullptr, nullptr, nullptr, 0, "x");
      }
      const int ok = resolve_toolchain_bin();
      std::printf("%d %s", ok, g_toolchain_bin.c_str());
      return 0;
    });
    EXPECT_EQ(r.out, c.bin ? "1 " + t.at(c.bin) : std::string("0 ")) << c.what;
  }
  // A base named twice is searched once.
  const TvChildResult r = in_child({{"OSTREVO_DATA_HOME", t.at("d")},
                                    {"OSTREVO_TOOLCHAIN_CACHE", t.at("d/toolchains/cmake-clang-v1")},
                                    {"HOME", t.at("h")}},
                                   [&] {
                                     // OSTREVO_DATA_HOME leads to the same folder that
                                     // OSTREVO_TOOLCHAIN_CACHE names, so those two give one base,
                                     // and HOME adds two more. The count of 3 comes back as the
                                     // exit code; a repeated base would make it 4.
                                     tessivane_codegen_host_reset(&kCodegenConfig);
                                     std::vector<std::string> bases;
                                     const int n = collect_toolchain_cache_bases(&bases);
                                     for (const std::string& b : bases) std::printf("%s\n", b.c_str());
                                     return n;
                                   });
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, t.at("d/toolchains/cmake-clang-v1") + "\n" + t.at("h/.local/share/ostrevo/toolchains/cmake-clang-v1") +
                       "\n" + t.at("h/.local/share/tessivane/toolchains/cmake-clang-v1") + "\n");
}

// Scratch files go into the project's toolchain folder when it may be written, and otherwise into
// a private folder under TMPDIR. Each row is one reason for or against the project.
TEST(CodegenToolchain, ScratchPlacement) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    bool link_toolchain;
    bool has_root;
    bool in_project;
  };
  // READONLY set to "0" counts as not set. A toolchain folder that is a link is avoided, so
  // nothing is written into the place it points to.
  const Case cases[] = {
      {"the project's toolchain folder", {}, false, true, true},
      {"switched off by 0", {{"TESSIVANE_TOOLCHAIN_READONLY", "0"}}, false, true, true},
      {"read-only", {{"TESSIVANE_TOOLCHAIN_READONLY", "1"}}, false, true, false},
      {"a linked toolchain folder", {}, true, true, false},
      {"another cache", {{"OSTREVO_TOOLCHAIN_CACHE", "/nonexistent/cache"}}, false, true, false},
      {"no project", {}, false, false, false},
  };
  for (const Case& c : cases) {
    CodegenTree t;
    const std::string root = t.project("proj"), tmp = t.dir("tmp");
    if (c.link_toolchain) fs::create_directory_symlink(t.dir("elsewhere"), t.at("proj/toolchain"));
    std::vector<std::pair<std::string, std::string>> env = c.env;
    // TMPDIR points into the tree so that the fallback's place is known and is removed with the
    // tree.
    env.push_back({"TMPDIR", tmp});
    const bool has_root = c.has_root;
    const TvChildResult r = in_child(env, [&] {
      tessivane_codegen_host_reset(&kCodegenConfig);
      if (has_root) g_project_root = root;
      std::string a, b, folder;
      // The second call gets the `folder` that the first one filled, so both files end up in one
      // private folder instead of two.
      if (!toolchain_scratch_file(&a, "one.c", &folder) || !toolchain_scratch_file(&b, "one", &folder)) return 1;
      struct stat st{};
      // The mode must be exactly 0700, closed to group and others. In the project case `folder`
      // stays empty and this prints 0.
      const bool private_folder = !folder.empty() && stat(folder.c_str(), &st) == 0 && (st.st_mode & 0777) == 0700;
      std::printf("%s\n%s\n%s\n%d", a.c_str(), b.c_str(), folder.c_str(), private_folder ? 1 : 0);
      return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << c.what;
    if (c.in_project) {
      // Inside the project the names get a leading dot, and the blank line is the empty `folder`:
      // there is no private folder to remove afterwards.
      EXPECT_EQ(r.out, root + "/toolchain/.one.c\n" + root + "/toolchain/.one\n\n0") << c.what;
      EXPECT_TRUE(fs::is_directory(root + "/toolchain")) << c.what;
    } else {
      // The folder's name ends in a part the test cannot predict, so it is taken from the first
      // printed line, checked for its prefix, and then used to build the whole expected output.
      const size_t end = r.out.find('\n');
      const std::string first = r.out.substr(0, end);
      const std::string folder = fs::path(first).parent_path().string();
      EXPECT_EQ(folder.rfind(tmp + "/tessivane-tc-", 0), 0u) << c.what << ": " << r.out;
      EXPECT_EQ(r.out, folder + "/one.c\n" + folder + "/one\n" + folder + "\n1") << c.what;
    }
  }
}

// PATH holds just a folder of chosen links, so a tool left out there cannot be found elsewhere on
// the machine. The plain readiness check and the one with progress must agree in each row.
TEST(CodegenToolchain, SystemReadinessFollowsThePath) {
  CodegenTree t;
  const std::string all = tool_folder(t, "all", {"python3", "ninja", "cc", "c++", "cmake"});
  const std::string no_ninja = tool_folder(t, "no_ninja", {"python3", "cc", "c++", "cmake"});
  const std::string no_cxx = tool_folder(t, "no_cxx", {"python3", "ninja", "cc", "cmake"});
  fs::create_symlink("/bin/false", no_cxx + "/clang++");  // found, but does not run
  const std::string root = t.project("proj");
  struct Case {
    std::string path;
    bool root;
    const char* answer;
  };
  // An answer reads: ready, ensured, the cmake found, then the progress and the error, divided by
  // bars. Without a project root the check stops early, so cmake and progress stay empty.
  const Case cases[] = {
      {all, true, "1 1 cmake|Checking native build tools\xE2\x80\xA6@0.02|"},
      {all, false, "0 0 ||Project root is not available."},
      {no_ninja, true,
       "0 0 cmake|Checking native build tools\xE2\x80\xA6@0.02|Native build tools are missing. Install CMake, Ninja, "
       "Python 3, and C/C++ compilers with your package manager, then check tools again."},
      {no_cxx, true, "0 0 cmake|Checking native build tools\xE2\x80\xA6@0.02|Native build tools are missing. Install "
                     "CMake, Ninja, Python 3, and C/C++ compilers with your package manager, then check tools again."},
  };
  for (const Case& c : cases) {
    const bool with_root = c.root;
    const TvChildResult r = in_child({{"PATH", c.path}}, [&] {
      tessivane_codegen_host_reset(&kCodegenConfig);
      if (with_root) g_project_root = root;
      const int ready = host_toolchain_is_ready();
      std::string progress;
      char error[256] = "";
      // The callback captures nothing so that it can convert to a plain function pointer; the
      // string it appends to travels as the user pointer.
      const int ensured = host_ensure_toolchain_with_progress(
          0, nullptr, error, sizeof error,
          [](void* user, const char* text, float f) {
            char line[128];
            std::snprintf(line, sizeof line, "%s@%.2f", text, f);
            *static_cast<std::string*>(user) += line;
          },
          &progress);
      std::printf("%d %d %s|%s|%s", ready, ensured, g_cmake.c_str(), progress.c_str(), error);
      return 0;
    });
    EXPECT_EQ(r.out, c.answer) << c.path;
  }
  // Both buffers start out non-empty to show that they are cleared even though the answer is 0.
  char a[8] = "x", b[8] = "y";
  EXPECT_EQ(host_toolchain_update_available(a, sizeof a, b, sizeof b), 0);
  EXPECT_STREQ(a, "");
  EXPECT_STREQ(b, "");
  EXPECT_EQ(host_toolchain_repair_note(), nullptr);
}

// Builds a small toolchain folder out of links to the system's clang and lld and asks whether it
// is ready. That takes a recent enough version file and a linker in the folder, and the probe's
// own files must be gone afterwards.
TEST(CodegenToolchain, ProbeLinksWithClangAndLld) {
  // Without this check the links made below would dangle and the "complete" row would fail on
  // machines that lack the tools.
  if (!fs::exists("/usr/bin/clang") || !fs::exists("/usr/bin/ld.lld")) GTEST_SKIP() << "clang and lld not installed";
  struct Case {
    const char* what;
    const char* version;  // ostrevo-toolchain.json's, or null for no file
    std::vector<std::pair<std::string, std::string>> env;
    bool with_lld;
    int ready;
  };
  // With no minimum set, 1.0.14 passes and 1.0.9 does not; "OFF" in capitals lifts the check. The
  // last row shows that an ld.lld in /usr/bin, known to exist by now, does not make up for one
  // missing from the toolchain's bin.
  const Case cases[] = {
      {"complete", "v1.0.14", {}, true, 1},
      {"version check off, probing in TMPDIR", "1.0.9",
       {{"OSTREVO_TOOLCHAIN_MIN_VERSION", "OFF"}, {"TESSIVANE_TOOLCHAIN_READONLY", "1"}}, true, 1},
      {"too old", "1.0.9", {}, true, 0},
      {"no version file", nullptr, {}, true, 0},
      {"no linker", "1.0.14", {}, false, 0},
  };
  for (const Case& c : cases) {
    CodegenTree t;
    const std::string root = t.project("proj"), tmp = t.dir("tmp");
    const std::string bin = tool_folder(t, "tc/bin", {"cmake", "clang"});
    if (c.with_lld) fs::create_symlink("/usr/bin/ld.lld", bin + "/ld.lld");
    // The version file belongs beside bin/, in the folder that OSTREVO_TOOLCHAIN_DIR names, not
    // inside bin/.
    if (c.version) t.write("tc/ostrevo-toolchain.json", std::string("{\"name\": \"x\", \"version\": \"") + c.version + "\"}");
    std::vector<std::pair<std::string, std::string>> env = c.env;
    env.push_back({"OSTREVO_TOOLCHAIN_DIR", t.at("tc")});
    env.push_back({"TMPDIR", tmp});
    const TvChildResult r = in_child(env, [&] {
      tessivane_codegen_host_reset(&kCodegenConfig);
      g_project_root = root;
      // The answer, 0 or 1, becomes the child's exit code, so here exit code 1 means ready and not
      // failure.
      return host_portable_toolchain_ready();
    });
    EXPECT_EQ(r.exit_code, c.ready) << c.what << ": " << r.err;
    // The probe leaves nothing behind.
    EXPECT_TRUE(fs::is_empty(tmp)) << c.what;
    // The probe may create the project's toolchain folder and leave it in place, but no scratch
    // file may remain in it.
    if (fs::exists(root + "/toolchain")) {
      EXPECT_TRUE(fs::is_empty(root + "/toolchain")) << c.what;
    }
  }
}

}  // namespace
