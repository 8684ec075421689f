// The generator runner on small shell scripts standing in for the generator, its JSON scanner and its
// UTF-8 trimming.
#include "launcher/codegen_cli.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "launcher/tests/codegen_test_support.h"

namespace {

using Reports = std::vector<std::pair<std::string, float>>;

void record(void* user, const char* text, float fraction) {
  static_cast<Reports*>(user)->push_back({text ? text : "<none>", fraction});
}

struct CliRun {
  int ok;
  std::string err;
  Reports reports;
};

// The script travels as one argument of sh -c, so its quotes are read by the shell alone. The
// buffer is zero-filled and one byte larger than the size told to the runner, so err still reads
// as an empty string when a successful run writes nothing.
CliRun run_script(const std::string& script, const char* label = "tessivane generate", size_t err_size = 1024) {
  CliRun r;
  std::vector<char> err(err_size + 1, '\0');
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  r.ok = run_cli_posix(argv, record, &r.reports, err.data(), err_size, label);
  r.err = err.data();
  return r;
}

TEST(CodegenCli, ExitStatusesBecomeReasons) {
  struct Case {
    const char* what;
    std::string script;
    const char* label;
    int ok;
    int64_t code;
    int refused;
    std::string err;
  };
  // Two rows depend on exact lengths. The 16383 bytes from head carry no newline, so "FAILED tail"
  // continues the same line, and the expected reason holds just the second piece. In the last row
  // 478 letters plus a two-byte character make a 480-byte line, of which 478 bytes may remain.
  const Case cases[] = {
      {"success leaves err alone", "echo fine", "tessivane generate", 1, 0, 0, ""},
      {"traceback", "echo Starting; echo 'Traceback (most recent call last):'; echo '  File \"x\"'; "
                    "echo 'ValueError: bad'; echo done; exit 1",
       "tessivane generate", 0, 1, 0, "tessivane generate failed (exit 1): ValueError: bad"},
      {"refused disc", "echo '{\"event\":\"error\",\"message\":\"wrong disc\",\"refused_given_disc\":true}'; exit 3",
       "tessivane generate", 0, 3, 1, "Disc verification failed: wrong disc"},
      {"refused flag needs the error event",
       "echo '{\"event\":\"log\",\"message\":\"x\",\"refused_given_disc\":true}'; exit 3", "tessivane generate", 0, 3, 0,
       "Disc verification failed: x"},
      {"status 3 without detail", "exit 3", "tessivane generate", 0, 3, 0, "Disc verification failed (wrong dump)."},
      {"other status without detail", "exit 5", "tessivane rebuild", 0, 5, 0, "tessivane rebuild failed (exit 5)."},
      {"stderr is read too", "echo 'fatal: no space' >&2; exit 4", "tessivane rebuild", 0, 4, 0,
       "tessivane rebuild failed (exit 4): fatal: no space"},
      {"an error event is the detail", "echo '{\"event\":\"error\",\"message\":\"cmake failed\"}'; echo trailing; exit 2",
       "tessivane rebuild", 0, 2, 0, "tessivane rebuild failed (exit 2): cmake failed"},
      {"a signal is named", "echo working; kill -9 $$", "tessivane generate", 0, 1, 0,
       "tessivane generate failed (signal 9): working"},
      {"a line of 20000 bytes arrives in two pieces",
       "head -c 16383 /dev/zero | tr '\\0' a; echo 'FAILED tail'; exit 1", "tessivane generate", 0, 1, 0,
       "tessivane generate failed (exit 1): FAILED tail"},
      {"a cut character is dropped", "printf '%0478d\\303\\251\\n' 0 | tr 0 a; exit 3", "tessivane generate", 0, 3, 0,
       "Disc verification failed: " + std::string(478, 'a')},
  };
  for (const Case& c : cases) {
    const CliRun r = run_script(c.script, c.label);
    EXPECT_EQ(r.ok, c.ok) << c.what;
    // The exit code and the refusal flag are globals of the runner, so they are read here before
    // the next case starts another child.
    EXPECT_EQ(g_cli_last_exit_code, c.code) << c.what;
    EXPECT_EQ(g_cli_refused_given_disc, c.refused) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
  // A reason cut inside a character ends before it.
  const CliRun cut = run_script("echo 'caf\303\251'; exit 3", "x", std::strlen("Disc verification failed: caf") + 2);
  // The prefix with "caf" is 29 bytes, so the size passed is 31: room for those, one byte of the
  // two-byte character and the terminator. Half a character would be invalid UTF-8, so the text
  // must stop at 29 bytes.
  EXPECT_EQ(cut.err, "Disc verification failed: caf");
  const char* missing[] = {"/nonexistent/python3", "x", nullptr};
  char err[128] = "";
  // The callback may be null when nobody wants progress. A child that never started has no status
  // of its own, hence the -1 checked below, which no real exit status can equal.
  EXPECT_EQ(run_cli_posix(missing, nullptr, nullptr, err, sizeof err, "tessivane generate"), 0);
  EXPECT_STREQ(err, "Failed to spawn tessivane generate: No such file or directory");
  EXPECT_EQ(g_cli_last_exit_code, -1);
}

TEST(CodegenCli, EventsBecomeProgress) {
  const CliRun r = run_script(
      "echo '{\"event\":\"phase\",\"phase\":\"a\",\"message\":\"Alpha\",\"pct\":0.5}';"
      "echo '{\"event\":\"phase\",\"phase\":\"b\"}';"
      "echo '{\"event\":\"phase\",\"message\":\"\",\"pct\": 0.25}';"
      "echo '{\"event\":\"phase\",\"phase\":\"c\",\"pct\":\"half\"}';"
      "echo '{\"event\":\"log\",\"message\":\"compiling x.c\"}';"
      "echo '{\"event\":\"log\",\"message\":\"\"}';"
      "echo '{\"event\":\"result\",\"message\":\"done\"}';"
      "echo plain text is no event");
  EXPECT_EQ(r.ok, 1);
  // A phase without a message falls back to its phase name, but one with an empty message reports
  // no text. A missing or non-numeric pct becomes -1. Empty log messages, result events and plain
  // text give no report. 0.5 and 0.25 are exact in a float, so comparing with == is sound.
  const Reports expected = {{"Alpha", 0.5f}, {"b", -1.0f}, {"<none>", 0.25f}, {"c", -1.0f}, {"compiling x.c", -1.0f}};
  EXPECT_EQ(r.reports, expected);
}

TEST(CodegenCli, ReportedToolchainReachesLaterChildrenOnly) {
  CodegenTree t;
  const std::string bin = t.dir("tc/bin");
  // The remembered toolchain outlives a single run, so it is cleared before the first check and
  // again at the end; otherwise the outcome would depend on which tests ran earlier.
  codegen_cli_forget_toolchain();
  // This folder was never created in the scratch tree, so the report must leave the remembered
  // value empty.
  CliRun r = run_script("echo '{\"event\":\"result\",\"toolchain_bin\":\"" + t.at("gone/bin") + "\"}'");
  EXPECT_EQ(codegen_cli_toolchain_bin(), "");
  r = run_script("echo '{\"event\":\"result\",\"toolchain_bin\":\"" + bin + "\"}'");
  EXPECT_EQ(codegen_cli_toolchain_bin(), bin);
  EXPECT_EQ(codegen_reported_toolchain_dir(), t.at("tc"));
  EXPECT_EQ(getenv("TESSIVANE_TOOLCHAIN_DIR"), nullptr);  // this process's environment stays
  // The JSON is in double quotes inside the script so that the child's shell expands the variable.
  // The log event then carries back what the child really saw in its environment.
  r = run_script("echo \"{\\\"event\\\":\\\"log\\\",\\\"message\\\":\\\"dir=$TESSIVANE_TOOLCHAIN_DIR\\\"}\"");
  EXPECT_EQ(r.reports, (Reports{{"dir=" + t.at("tc"), -1.0f}}));
  codegen_cli_forget_toolchain();
  EXPECT_EQ(codegen_cli_toolchain_bin(), "");
}

TEST(CodegenCli, JsonStrings) {
  struct Case {
    const char* line;
    size_t size;
    int ok;
    const char* out;
  };
  // Size counts the terminator: with 3, "a" leaves one byte for a two-byte character, which is
  // dropped whole, while the same character placed first fits exactly and the z is lost. A
  // surrogate pair joins into one four-byte character; a lone half becomes "?", and the text after
  // it is still read.
  const Case cases[] = {
      {R"({"message":"a\nb\tc"})", 64, 1, "a b c"},
      {R"({"message":"q\" s\\ f\/"})", 64, 1, "q\" s\\ f/"},
      {R"({"message":"caf\u00e9 \u00E9"})", 64, 1, "caf\xC3\xA9 \xC3\xA9"},
      {R"({"message":"\u20ac"})", 64, 1, "\xE2\x82\xAC"},
      {R"({"message":"\ud83c\udfae!"})", 64, 1, "\xF0\x9F\x8E\xAE!"},
      {R"({"message":"\ud83cx"})", 64, 1, "?x"},
      {R"({"message":"\ud83c\u0041"})", 64, 1, "?A"},
      {R"({"message":"\udc00"})", 64, 1, "?"},
      {R"({"message":"\u0001\u001f"})", 64, 1, "  "},
      {R"({"message":"\u00zz"})", 64, 1, "u00zz"},
      {"{\"message\":\"\\\x01\\\xC3\"}", 64, 1, " \xC3\x83"},
      {R"({"message":"\q"})", 64, 1, "q"},
      {R"({"message":"unterminated)", 64, 1, "unterminated"},
      {"{\"message\":\"end\\", 64, 1, "end\\"},
      {R"({"message":""})", 64, 0, ""},
      {R"({"message":")", 64, 0, ""},
      {R"({"message" : "spaced"})", 64, 1, "spaced"},
      {R"({"note":"\"message\":\"no\"","message":"yes"})", 64, 1, "yes"},
      {R"({"other":"x"})", 64, 0, "unchanged"},
      {R"({"message":"a\u00e9"})", 3, 1, "a"},
      {R"({"message":"\u00e9z"})", 3, 1, "\xC3\xA9"},
      {R"({"xmessage":"no","message":"yes"})", 64, 1, "yes"},
  };
  for (const Case& c : cases) {
    // The preset text separates two failures that both return 0: a missing key leaves the buffer
    // untouched, while an empty value clears it.
    char out[64] = "unchanged";
    EXPECT_EQ(json_get_string(c.line, "message", out, c.size), c.ok) << c.line;
    EXPECT_STREQ(out, c.out) << c.line;
  }
}

TEST(CodegenCli, DropsACutCharacter) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Just an incomplete sequence at the end is removed: three bytes of a four-byte character leave
  // nothing, the full four stay. A run of four continuation bytes has no lead byte within reach
  // and is kept as it is.
  const Case cases[] = {
      {"abc", "abc"},
      {"ab\xC3", "ab"},
      {"ab\xC3\xA9", "ab\xC3\xA9"},
      {"x\xE2\x82", "x"},
      {"\xF0\x9F\x8E", ""},
      {"\xF0\x9F\x8E\xAE", "\xF0\x9F\x8E\xAE"},
      {"a\x80\x80\x80\x80", "a\x80\x80\x80\x80"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The trimming works in place, so each literal is first copied to writable memory. The longest
    // row needs six bytes with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%s", c.in);
    psx_text_drop_cut_character(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

TEST(CodegenCli, ChildEnvironment) {
  // An entry passed here must replace the inherited one of the same name, and the later of two
  // equal names wins. The counts below matter because with a duplicate left in the block, which
  // value a child sees would depend on how it searches.
  const std::vector<std::string> env = codegen_child_environment({"PATH=/only/here", "TV_EXTRA=1", "TV_EXTRA=2"});
  int paths = 0, extras = 0;
  for (const std::string& e : env) {
    if (e.rfind("PATH=", 0) == 0) {
      EXPECT_EQ(e, "PATH=/only/here");
      ++paths;
    }
    if (e.rfind("TV_EXTRA=", 0) == 0) {
      EXPECT_EQ(e, "TV_EXTRA=2");
      ++extras;
    }
  }
  EXPECT_EQ(paths, 1);
  EXPECT_EQ(extras, 1);
}

}  // namespace
