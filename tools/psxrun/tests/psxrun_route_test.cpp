// psxrun --route: the pad program receives a route's words through the pad port, markers print and
// compare RAM digests, and disc events run through the drive on mkdisc discs.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "runtime/core/psx_sha256.h"
#include "testing/run_command.h"
#include "testing/test_time.h"

namespace {

namespace fs = std::filesystem;

class PsxrunRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/tv_psxrun_route_XXXXXX";
    dir_ = mkdtemp(t);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string route(const std::string& name, const std::string& desc) {
    const std::string s = (dir_ / (name + ".desc")).string(), out = (dir_ / name).string();
    std::ofstream(s) << desc;
    EXPECT_EQ(tv_run_command(std::string(ROUTETOOL_BIN) + " make " + s + " " + out).status, 0);
    return out;
  }
  // psxrun over the pad program with a route; the status and what it printed.
  TvCommandResult run(const std::string& route_file, const std::string& env = "", const std::string& more = "",
                      bool cards = true) {
    const std::string card_args =
        cards ? "--card1 " + (dir_ / "c1.mcd").string() + " --card2 " + (dir_ / "c2.mcd").string() : "";
    TvCommandResult r = tv_run_command(env + " " + PSXRUN_BIN + " --stop-at-break --max-insns 60000000 --expect-exit 0 " +
                                       card_args + " --route " + route_file + " " + more + " " + PAD_CARD_EXE);
    r.status = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
    return r;
  }
  fs::path dir_;
};

// The pad program polls digital at the first VBlank, then switches the pad to analog and polls the
// sticks at the second: the words and sticks are the route's, axis bytes pairwise swapped and scaled.
const char* kDualShock = "format PSXRTI2\nrun 1 0xFFBE 128 128 128 128 0\nrun 1 0x7FFD 0x20 0x10 0xF1 0xE1 0\n"
                         "run 1 0xFFFF 128 128 128 128 0\n";

std::string read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Two mkdisc images in `dir`/a.bin and b.bin (different files); false when mkdisc fails.
bool make_two_discs(const fs::path& dir, std::string* a, std::string* b) {
  fs::create_directories(dir / "files");
  std::ofstream(dir / "files" / "A.TXT") << "a";
  *a = (dir / "a.bin").string(), *b = (dir / "b.bin").string();
  if (tv_run_command(std::string(MKDISC_BIN) + " build --from " + (dir / "files").string() + " --bin " + *a).status)
    return false;
  std::ofstream(dir / "files" / "B.TXT") << "b";
  return tv_run_command(std::string(MKDISC_BIN) + " build --from " + (dir / "files").string() + " --bin " + *b).status == 0;
}

TEST_F(PsxrunRoute, DualShockRouteReachesThePadProgram) {
  const TvCommandResult r = run(route("ds.bin", kDualShock));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("input_route_preloaded: start_frame=0 frames=3 steps=3 format=PSXRTI2 product=release\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("exit: 0x00000000"), std::string::npos) << r.out;
}

TEST_F(PsxrunRoute, DigitalRouteFirstWordThenNoAnalog) {
  // A digital route owns the port with a pad that cannot configure: the first word arrives (checks 2
  // to 4 pass), the analog switch of check 5 fails.
  const TvCommandResult r =
      run(route("d.bin", "format PSXRTI3\nlayout 1 1\nrun 1 0xFFBE\nrun 2 0x7FFD\n"));
  EXPECT_NE(r.out.find("exit: 0x00000005"), std::string::npos) << r.out;
}

TEST_F(PsxrunRoute, TwoPadRouteGivesPortOneItsWords) {
  // Port 1 gets the first column only (checks 2 to 4 pass on 0xFFBE, not port 2's 0x1234); its pad
  // cannot configure, so the analog switch of check 5 fails as with a digital route.
  const TvCommandResult r = run(route("two.bin", "format PSXRTI3\nlayout 2 1 1\ntwo 1 0xFFBE 0x1234\n"
                                                 "two 2 0x7FFD 0xFFFF\n"));
  EXPECT_NE(r.out.find("input_route_preloaded: start_frame=0 frames=3 steps=2 format=PSXRTI3 product=release\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exit: 0x00000005"), std::string::npos) << r.out;
}

TEST_F(PsxrunRoute, MarkersPrintThenMatchTheirCheckpoints) {
  const std::string body = "format PSXRTI3\nlayout 1 2\nrun 1 0xFFBE 128 128 128 128 0\nrun 1 0x7FFD 0x20 0x10 0xF1 0xE1 0\n"
                           "run 1 0xFFFF 128 128 128 128 0\nmarker 1 2\n";
  TvCommandResult r = run(route("m.bin", body));
  const std::regex line("input_route_marker: frame=1 kind=gameplay cycle=([0-9]+) ram_sha256=([0-9a-f]{64}) "
                        "checkpoint=unrecorded\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, line)) << r.out;
  EXPECT_NE(r.out.find("input_route_markers_complete: markers=1 result=match\n"), std::string::npos);
  const std::string cycle = m[1], sha = m[2];
  r = run(route("ok.bin", body + "checkpoint 1 " + cycle + " " + sha + "\n"), "PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS=1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("checkpoint=match\ninput_route_markers_complete: markers=1 result=match\n"), std::string::npos);
  r = run(route("bad.bin", body + "checkpoint 1 " + cycle + "1 " + sha + "\n"), "PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS=1");
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("input_route_marker_expected: frame=1 cycle=" + cycle + "1 ram_sha256=" + sha), std::string::npos);
  EXPECT_NE(r.out.find("input_route_markers_complete: markers=1 result=mismatch\n"), std::string::npos);
}

TEST_F(PsxrunRoute, DiscEventsRunThroughTheDrive) {
  std::string a, b;
  ASSERT_TRUE(make_two_discs(dir_, &a, &b));
  const std::string body = std::string("format PSXRTI3\nlayout 1 2\nrun 1 0xFFBE 128 128 128 128 0\n"
                                       "run 1 0x7FFD 0x20 0x10 0xF1 0xE1 0\nrun 1 0xFFFF 128 128 128 128 0\n") +
                           "discs @" + a + " @" + b + "\n";
  const std::string discs = "--disc " + a + " --disc " + b;
  const std::string capture = (dir_ / "capture").string();
  fs::create_directories(capture);
  // Captured without memory cards (a DualShock capture checks the initial cards): the pad program
  // then fails its card checks, after the events.
  TvCommandResult r = run(route("e.bin", body + "events 0:2:0 1:4:2 1:3:2\n"),
                          "PSX_INPUT_ROUTE_FULL_AUDIT=1 PSX_INPUT_ROUTE_CAPTURE_DIR=" + capture, discs, false);
  EXPECT_EQ(r.status, 1) << r.out;
  std::ifstream receipts(capture + "/disc-events.jsonl");
  std::string all((std::istreambuf_iterator<char>(receipts)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("\"ordinal\":0,\"event\":2,\"disc_index\":0"), std::string::npos) << all;
  EXPECT_NE(all.find("\"ordinal\":1,\"event\":4,\"disc_index\":2"), std::string::npos) << all;
  EXPECT_NE(all.find("\"ordinal\":2,\"event\":3,\"disc_index\":2,\"cycle\":"), std::string::npos) << all;
  EXPECT_NE(all.find("\"actual_bin_path\":\"" + b + "\""), std::string::npos) << all;
  EXPECT_NE(all.find("\"tray_open_after\":0,\"media_ready_after\":1"), std::string::npos) << all;
  // The same roster in another order: the disc set no longer matches at admission.
  r = run(route("e2.bin", body + "events 1:2:0\n"), "", "--disc " + b + " --disc " + a);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("input route rejected: console event disc roster digest"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tessivane: prestart input route rejected\n"), std::string::npos);
}

// Waits (up to `seconds`, scaled for the build) for `pid` to stop or end; its status, or -1 when
// neither happened in time (then it is killed).
int wait_stop_or_end(pid_t pid, unsigned seconds) {
  int status = 0;
  pid_t r = 0;
  tv_wait_until([&] { return (r = waitpid(pid, &status, WNOHANG | WUNTRACED)) != 0; }, seconds, 10);
  if (r == pid) return status;
  if (r == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return -1;
}

TEST_F(PsxrunRoute, DiscChangedAfterAdmissionFailsItsEvent) {
  std::string a, b;
  ASSERT_TRUE(make_two_discs(dir_, &a, &b));
  // psxrun stops itself after VBlank 2, whose route step printed the marker of frame 1: admission is
  // over. Disc 2 changes while it is stopped, then the event of frame 3 finds the change.
  const std::string file = route("late.bin", "format PSXRTI3\nlayout 1 1\nrun 20 0xFFFF\nmarker 1 2\ndiscs @" + a +
                                                 " @" + b + "\nevents 3:4:2\n");
  const std::string out = (dir_ / "out.txt").string();
  const std::vector<std::string> args = {PSXRUN_BIN, "--max-insns", "400000000", "--sigstop-at", "2", "--disc", a,
                                         "--disc", b, "--route", file, STATE_BUSY_EXE};
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    setenv("PSX_HLE_SCHEDULER", "1", 1);
    std::vector<char*> argv;
    for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = wait_stop_or_end(pid, 120);
  ASSERT_TRUE(status != -1 && WIFSTOPPED(status)) << status << read_file(out);
  EXPECT_NE(read_file(out).find("input_route_marker: frame=1 "), std::string::npos) << read_file(out);
  std::ofstream(b, std::ios::app) << 'x';
  kill(pid, SIGCONT);
  status = wait_stop_or_end(pid, 120);
  const std::string printed = read_file(out);
  ASSERT_TRUE(status != -1 && WIFEXITED(status)) << status << printed;
  EXPECT_EQ(WEXITSTATUS(status), 2) << printed;
  EXPECT_NE(printed.find("input route event failed: frame=3 kind=4 disc=2 reason=disc changed after admission\n"),
            std::string::npos) << printed;
}

TEST_F(PsxrunRoute, CaptureDirectoryRecordsTheObservation) {
  const std::string capture = (dir_ / "capture").string();
  fs::create_directories(capture);
  const std::string file = route("busy.bin", "format PSXRTI3\nlayout 1 1\nrun 5 0xFFFE\nrun 5 0xFFFD\n");
  const std::string cmd = "PSX_HLE_SCHEDULER=1 PSX_INPUT_ROUTE_CAPTURE_DIR=" + capture +
                          " PSX_INPUT_ROUTE_CAPTURE_EVERY=4 PSX_INPUT_ROUTE_NEUTRAL_TAIL=0 " +
                          PSXRUN_BIN + " --max-insns 400000000 --route " + file + " " + STATE_BUSY_EXE;
  TvCommandResult r = tv_run_command(cmd);
  ASSERT_EQ(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, 0) << r.out;
  // The applied words, recomputed: ten little-endian words.
  std::string words;
  for (int i = 0; i < 10; ++i) words += i < 5 ? std::string("\xFE\xFF", 2) : std::string("\xFD\xFF", 2);
  uint8_t d[32];
  psx_sha256_compute(words.data(), words.size(), d);
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  EXPECT_NE(r.out.find("input_route_capture: product=release frames=10\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("input_route_first_non_neutral: record=1 buttons=FFFE connected=1 analog=0\n"), std::string::npos);
  EXPECT_NE(r.out.find("input_route_complete: frames=10 words_sha256=" + std::string(hex) + "\n"), std::string::npos);
  std::ifstream lines(capture + "/checkpoints.jsonl");
  std::vector<uint32_t> frames;
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json j = nlohmann::json::parse(line);
    frames.push_back(j["frame"]);
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%06u.png", frames.back());
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load((capture + name).c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << name;
    stbi_image_free(px);
    EXPECT_EQ(w, j["width"].get<int>());
    EXPECT_EQ(h, j["height"].get<int>());
    EXPECT_EQ(j["input_frames"].get<uint32_t>(), std::min<uint32_t>(frames.back(), 10));
  }
  EXPECT_EQ(frames, (std::vector<uint32_t>{0, 4, 8, 10}));
  const nlohmann::json end = nlohmann::json::parse(read_file(capture + "/input-end.json"));
  EXPECT_EQ(end["frame"], 10);
  EXPECT_EQ(end["applied_words_sha256"], hex);
  const nlohmann::json done = nlohmann::json::parse(read_file(capture + "/complete.json"));
  EXPECT_EQ(done["frame"], 10);
  EXPECT_EQ(done["neutral_tail_ticks"], 0);
  EXPECT_EQ(done["stop_reason"], "declared_observation_end_before_next_sample");
  // A second run into the same folder: nothing is overwritten.
  fs::remove(capture + "/complete.json");
  r = tv_run_command(cmd);
  EXPECT_EQ(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, 3);
  EXPECT_NE(r.out.find("input route observation failed: cannot create new output\n"), std::string::npos) << r.out;
}

}  // namespace
