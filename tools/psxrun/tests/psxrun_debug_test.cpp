// psxrun with the debug server: a guest spinning with interrupts masked still answers, a guest's calls
// and returns reach the traces, --debug-hold serves after the guest stopped, and psxdbg prints the
// replies.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "debug/debug_client.h"
#include "debug/tests/debug_test_support.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"
#include "testing/test_time.h"

namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;  // the child's stdout
};

Child spawn(const std::vector<std::string>& args) {
  int p[2];
  if (pipe(p) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(p[1]);
  fcntl(p[0], F_SETFL, O_NONBLOCK);
  return {pid, p[0]};
}

void finish(Child& c) {
  if (c.pid > 0) {
    kill(c.pid, SIGKILL);
    waitpid(c.pid, nullptr, 0);
  }
  if (c.out >= 0) close(c.out);
  c = {};
}

// Asks until the server answers or the time (scaled for the build) runs out.
std::string ask(int port, const std::string& request, unsigned seconds = 20) {
  std::string reply;
  tv_wait_until([&] { return debug_client_request(port, request, 5000, &reply); }, seconds, 50);
  return reply;
}

std::string read_available(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  return s;
}

// The guest images live in a folder of this process's own: the cases run side by side, and a
// rewrite under a starting psxrun would hand it a cut image.
std::string image_dir() {
  static const TvTempDir dir("tv_psxrun_debug");
  return dir.str();
}

// `j 0x80010000; nop`: a loop that never ends, run with SR 0 (interrupts masked).
std::string spin_image() {
  const std::string path = image_dir() + "/spin.bin";
  const uint8_t code[8] = {0x00, 0x40, 0x00, 0x08, 0, 0, 0, 0};
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(code), sizeof code);
  return path;
}

TEST(PsxrunDebug, MaskedSpinStillAnswersFrame) {
  const int port = tv_free_loopback_port();
  Child c = spawn({PSXRUN_BIN, "--raw", "0x80010000", spin_image(), "--debug-port", std::to_string(port)});
  ASSERT_GT(c.pid, 0);
  const std::string reply = ask(port, "{\"cmd\":\"frame\",\"id\":11}");
  EXPECT_EQ(reply.rfind("{\"id\":11,\"ok\":true,\"frame\":", 0), 0u) << reply;
  // Each VBlank edge counts a frame.
  const auto frame_of = [](const std::string& r) { return std::strtoull(r.c_str() + r.rfind(':') + 1, nullptr, 10); };
  std::string later = reply;
  tv_wait_until([&] { return frame_of(later = ask(port, "frame")) > frame_of(reply); }, 20, 100);
  EXPECT_GT(frame_of(later), frame_of(reply)) << reply << later;
  finish(c);
}

// --texture-pack makes the pack's folders, prints the pack line, and the debug server sees the
// session; dumping can be switched on through it.
TEST(PsxrunDebug, TexturePackSessionIsLiveAndSwitchable) {
  TvTempDir pack("tv_psxrun_pack");
  const int port = tv_free_loopback_port();
  Child c = spawn({PSXRUN_BIN, "--raw", "0x80010000", spin_image(), "--debug-port", std::to_string(port),
                   "--texture-pack", pack.str()});
  ASSERT_GT(c.pid, 0);
  const std::string reply = ask(port, R"({"id":3,"cmd":"hd_textures","dump":1})");
  EXPECT_NE(reply.find("\"root\":\"" + pack.str() + "\""), std::string::npos) << reply;
  EXPECT_NE(reply.find("\"format\":2"), std::string::npos) << reply;
  EXPECT_NE(reply.find("\"replacements\":true,\"dump\":true"), std::string::npos) << reply;
  const std::string out = read_available(c.out);
  EXPECT_NE(out.find("tessivane: texture pack '" + pack.str() + "': 0 replacements, 0 ambiguous, 0 ignored"),
            std::string::npos)
      << out;
  EXPECT_TRUE(std::filesystem::is_directory(pack.path() / "replacements"));
  EXPECT_TRUE(std::filesystem::is_directory(pack.path() / "dumps"));
  finish(c);

  const std::string lone = std::string(PSXRUN_BIN) + " --raw 0x80010000 " + spin_image() +
                           " --max-insns 1000 --texture-dump >/dev/null 2>&1";
  const int status = system(lone.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2) << "--texture-dump without a pack is refused";
}

// Stores 0xCAFEBABE at 0x80020000, then spins until the byte at 0x80020004 is non-zero and copies it
// to 0x80020008.
std::string flag_image() {
  const std::string path = image_dir() + "/flag.bin";
  const uint32_t words[] = {0x3C088002, 0x3C09CAFE, 0x3529BABE, 0xAD090000, 0x910A0004, 0x00000000,
                            0x1140FFFD, 0x00000000, 0xAD0A0008, 0x08004009, 0x00000000};
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words), sizeof words);
  return path;
}

// Polls `request` until the reply holds `expected`.
std::string ask_until(int port, const std::string& request, const std::string& expected) {
  std::string reply;
  tv_wait_until([&] { return (reply = ask(port, request)).find(expected) != std::string::npos; }, 20, 20);
  return reply;
}

TEST(PsxrunDebug, ReadsAndWritesGuestMemory) {
  const int port = tv_free_loopback_port();
  Child c = spawn({PSXRUN_BIN, "--raw", "0x80010000", flag_image(), "--debug-port", std::to_string(port)});
  ASSERT_GT(c.pid, 0);
  const std::string pattern = ask_until(port, R"({"cmd":"read_ram","addr":"80020000","len":4})", "bebafeca");
  EXPECT_NE(pattern.find("\"hex\":\"bebafeca\""), std::string::npos) << pattern;
  EXPECT_NE(ask(port, R"({"cmd":"read_ram","addr":"80020008"})").find("\"hex\":\"00\""), std::string::npos);
  EXPECT_EQ(ask(port, R"({"cmd":"write_ram","id":3,"addr":"80020004","val":"5A"})"), "{\"id\":3,\"ok\":true}\n");
  const std::string copied = ask_until(port, R"({"cmd":"read_ram","addr":"80020008"})", "\"hex\":\"5a\"");
  EXPECT_NE(copied.find("\"hex\":\"5a\""), std::string::npos) << copied;
  // The frames psxrun counts are recorded into the history with the guest's registers.
  const std::string frame = ask_until(port, R"({"cmd":"get_frame","frame":1})", "\"ok\":true");
  EXPECT_NE(frame.find("\"frame\":1,"), std::string::npos) << frame;
  finish(c);
}

// Calls 0x80010100 from 0x80010000 for ever; the function sets v0 to 0x2A and returns with JR RA.
std::string call_image() {
  const std::string path = image_dir() + "/call.bin";
  uint32_t words[67] = {0x0C004040, 0x00000000, 0x08004000, 0x00000000};
  words[64] = 0x2402002A, words[65] = 0x03E00008, words[66] = 0x00000000;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words), sizeof words);
  return path;
}

// What the guest's calls and returns give a client once it asks: the function trace with each exit
// matched to its entry and the value returned, the dispatch-range break's one hit and the cycle
// watch's arrivals at the function.
TEST(PsxrunDebug, CallsAndReturnsReachTheFunctionTraceBreakAndCycleWatch) {
  const int port = tv_free_loopback_port();
  Child c = spawn({PSXRUN_BIN, "--raw", "0x80010000", call_image(), "--debug-port", std::to_string(port)});
  ASSERT_GT(c.pid, 0);
  EXPECT_NE(ask(port, R"({"cmd":"fn_filter","lo":"0x80010100","hi":"0x80010104"})").find("\"ok\":true"),
            std::string::npos);
  ask_until(port, R"({"cmd":"fn_exit_dump","seq_lo":0,"count":2})", "\"emitted\":2");
  const nlohmann::json exits = nlohmann::json::parse(ask(port, R"({"cmd":"fn_exit_dump","seq_lo":0,"count":2})"));
  ASSERT_EQ(exits["entries"].size(), 2u) << exits.dump();
  // Each exit names its entry; a call under way when the client asked may have an entry and no exit.
  for (const nlohmann::json& out : exits["entries"]) {
    EXPECT_EQ(out["func"], "0x80010100");
    EXPECT_EQ(out["v0"], "0x0000002A");
    const std::string request = R"({"cmd":"fn_entry_dump","count":1,"seq_lo":)" + out["entry_seq"].dump() + "}";
    const nlohmann::json in = nlohmann::json::parse(ask(port, request))["entries"][0];
    EXPECT_EQ(in["func"], "0x80010100");
    EXPECT_EQ(in["ra"], "0x80010008");
    EXPECT_EQ(in["exit_seq"], out["seq"]);
  }

  ask(port, R"({"cmd":"dirty_break_range","lo":"0x80010100","hi":"0x80010104"})");
  const std::string hit = ask_until(port, R"({"cmd":"dirty_break_state"})", "\"hits\":1");
  EXPECT_NE(hit.find("\"active\":false"), std::string::npos) << hit;
  EXPECT_NE(hit.find("\"target\":\"0x80010100\",\"ra\":\"0x80010008\""), std::string::npos) << hit;

  ask(port, R"({"cmd":"cyc_watch","pc":"0x80010100","n":3})");
  const std::string watch = ask_until(port, R"({"cmd":"cyc_watch_dump"})", "\"hits\":3");
  EXPECT_NE(watch.find("\"armed\":0"), std::string::npos) << watch;
  EXPECT_NE(watch.find("{\"hit_index\":2,\"pc\":\"0x80010100\""), std::string::npos) << watch;
  finish(c);
}

// The port is read by the program's own option code: a text that is no port is refused, with a word.
TEST(PsxrunDebug, RefusesAPortThatIsNoPort) {
  for (const char* port : {"abc", "479451927", "0", "12x"}) {
    const TvCommandResult r =
        tv_run_command(std::string(PSXRUN_BIN) + " --raw 0x80010000 " + spin_image() + " --debug-port " + port, 120);
    ASSERT_TRUE(WIFEXITED(r.status)) << port;
    EXPECT_EQ(WEXITSTATUS(r.status), 2) << port;
    EXPECT_NE(r.out.find(std::string("psxrun: --debug-port ") + port + ": not a port number (1..65535)"),
              std::string::npos)
        << r.out;
  }
}

// Requested files land in --debug-dir, and a file that was there before is never replaced.
TEST(PsxrunDebug, WritesOnlyNewFilesIntoItsFolder) {
  namespace fs = std::filesystem;
  const TvTempDir dir("tv_psxrun_debug_dir");
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);
  std::ofstream(out / "card1.mcd", std::ios::binary) << "MC";
  const int port = tv_free_loopback_port();
  Child c = spawn({PSXRUN_BIN, "--raw", "0x80010000", spin_image(), "--debug-port", std::to_string(port),
                   "--debug-dir", out.string()});
  ASSERT_GT(c.pid, 0);
  const std::string wrote = ask(port, R"({"cmd":"event_ring_dump","id":1,"path":"ring.json"})");
  EXPECT_NE(wrote.find("\"ok\":true"), std::string::npos) << wrote;
  EXPECT_TRUE(fs::is_regular_file(out / "ring.json"));
  const struct {
    const char* request;
    const char* error;
  } refused[] = {
      {R"({"cmd":"event_ring_dump","id":2,"path":"card1.mcd"})",
       "file exists and is not one the debug server wrote in this run"},
      {R"({"cmd":"event_ring_dump","id":2,"path":"../card2.mcd"})", "path outside the debug output folder"},
      {R"({"cmd":"event_ring_dump","id":2,"path":"\u0001.json"})", "path holds a control character"},
  };
  for (const auto& r : refused)
    EXPECT_EQ(ask(port, r.request), std::string("{\"id\":2,\"ok\":false,\"error\":\"") + r.error + "\"}\n");
  finish(c);
  std::ifstream card(out / "card1.mcd", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(card), {}), "MC");
  EXPECT_FALSE(fs::exists(dir.path() / "card2.mcd"));
}

TEST(PsxrunDebug, ExitsNormallyWithTheServerUp) {
  const std::string cmd = std::string(PSXRUN_BIN) + " --raw 0x80010000 " + spin_image() +
                          " --max-insns 20000 --debug-port " + std::to_string(tv_free_loopback_port()) + " >/dev/null";
  const int status = system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PsxrunDebug, HoldServesAfterTheGuestStopsAndPsxdbgPrintsTheReply) {
  const int port = tv_free_loopback_port();
  Child c = spawn({PSXRUN_BIN, "--raw", "0x80010000", spin_image(), "--max-insns", "20000", "--hashes", "--debug-port",
                   std::to_string(port), "--debug-hold"});
  ASSERT_GT(c.pid, 0);
  std::string out;
  tv_wait_until([&] { return (out += read_available(c.out)).find("vram_sha256") != std::string::npos; }, 20, 20);
  ASSERT_NE(out.find("stop: instruction-limit"), std::string::npos) << out;
  EXPECT_NE(out.find("tessivane: debug server LISTENING on 127.0.0.1:" + std::to_string(port)), std::string::npos);

  const std::string cmd = std::string(PSXDBG_BIN) + " --port " + std::to_string(port) + " --timeout 10 frame";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  EXPECT_EQ(pclose(p), 0);
  EXPECT_TRUE(got);
  EXPECT_EQ(std::string(line).rfind("{\"id\":0,\"ok\":true,\"frame\":", 0), 0u) << line;
  EXPECT_EQ(waitpid(c.pid, nullptr, WNOHANG), 0) << "psxrun did not hold";
  finish(c);

  // Nobody listens any more: psxdbg says so with status 1.
  const std::string none = std::string(PSXDBG_BIN) + " --port " + std::to_string(port) + " --timeout 2 frame 2>/dev/null";
  EXPECT_EQ(WEXITSTATUS(system(none.c_str())), 1);
}

}  // namespace
