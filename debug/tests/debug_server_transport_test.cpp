// The server over real loopback sockets with a polling host thread.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "debug/debug_client.h"
#include "debug/debug_server.h"
#include "debug/tests/debug_test_support.h"
#include "runtime/core/memory.h"
#include "testing/child_process.h"
#include "testing/test_time.h"

namespace {

// Gives each test a fresh server on its own port, with a second thread polling it as the emulator
// would. The test body acts as the client, so requests cross real sockets and then the hand-off to
// that thread.
class DebugServerSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init("/dev/zero");  // write_bulk may reach RAM
    port_ = tv_free_loopback_port();
    ASSERT_GT(port_, 0);
    debug_server_init(port_);
    int listening = 0;
    // Start-up reports no failure by itself, so the flag is checked; otherwise each test would
    // fail later on its connection.
    debug_server_get_status(&listening, nullptr, nullptr);
    ASSERT_EQ(listening, 1);
    // Set before the polling thread starts, so that thread sees 42 from its first request on. The
    // expected frame replies rely on it.
    s_frame_count = 42;
    host_.start();
  }
  void TearDown() override {
    // The host stops first, so that nothing polls a server that is being shut down.
    host_.stop();
    debug_server_shutdown();
    // Both limits outlive the server object of one test, so a value shortened or lengthened by a
    // test is put back here.
    debug_io_set_handoff_limit_ms(30000);
    debug_io_set_read_limit_ms(5000);
  }
  // Sends raw bytes and reads until the server closes (a limit only a fault reaches).
  std::string exchange(const std::string& bytes, int timeout_ms = 1000 * static_cast<int>(tv_test_seconds(60))) {
    const int fd = debug_client_connect(port_);
    EXPECT_GE(fd, 0);
    std::string reply;
    // The function returns a value, so a fatal assertion cannot be used here and the failure is
    // left by hand.
    if (fd < 0) return reply;
    // The reply decides, not the send: the server may answer after the first line and close while
    // the rest of a long input is still on its way.
    debug_client_send(fd, bytes);
    EXPECT_TRUE(debug_client_read_all(fd, timeout_ms, &reply)) << "no close within the time";
    close(fd);
    return reply;
  }
  int port_ = 0;
  PollingHost host_;
};

// Fills up with trailing blanks, which the parser ignores. The length must not be below the
// request's own, or the resize would cut it.
std::string padded(const std::string& request, size_t length) {
  std::string s = request;
  s.resize(length, ' ');
  return s;
}

// The rows meet the line limit from both sides: 8191 bytes and a line feed are accepted, while
// 8192 bytes without one are refused with id 0. The rows with much text after the first line
// matter because TCP may discard a reply when a socket closes with unread input, so that input
// must not cost the client its answer.
TEST_F(DebugServerSocket, WireTable) {
  const std::string frame7 = "{\"id\":7,\"ok\":true,\"frame\":42}\n";
  const struct {
    const char* name;
    std::string sent;
    std::string expected;
  } cases[] = {
      {"line feed", "{\"cmd\":\"frame\",\"id\":7}\n", frame7},
      {"carriage return and line feed", "{\"cmd\":\"frame\",\"id\":7}\r\n", frame7},
      {"bare command name", "frame\n", "{\"id\":0,\"ok\":true,\"frame\":42}\n"},
      {"8191 bytes and a line feed", padded("{\"cmd\":\"frame\",\"id\":7}", 8191) + "\n", frame7},
      {"8192 bytes without a line feed", std::string(8192, 'a'),
       "{\"id\":0,\"ok\":false,\"error\":\"request line too long\"}\n"},
      {"empty line", "\n", ""},
      {"unknown command keeps its id", "{\"cmd\":\"nope\",\"id\":31}\n",
       "{\"id\":31,\"ok\":false,\"error\":\"unknown command\"}\n"},
      {"command refusal", "{\"cmd\":\"ws_hud_mode\",\"id\":4}\n",
       "{\"id\":4,\"ok\":false,\"error\":\"missing tag_rects (0|1)\"}\n"},
      {"only the first line", "frame\n{\"cmd\":\"nope\"}\n", "{\"id\":0,\"ok\":true,\"frame\":42}\n"},
      {"100 KB after the first line", "frame\n" + std::string(100000, 'j'), "{\"id\":0,\"ok\":true,\"frame\":42}\n"},
      {"ping with more lines", "{\"cmd\":\"ping\"}\n" + std::string(20000, 'j'),
       "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(exchange(c.sent), c.expected) << c.name;
}

TEST_F(DebugServerSocket, PingAnswersWithIdZeroWhileTheHostIsHeld) {
  // With the host held, only the server's own thread can answer, so a reply proves that ping needs
  // no hand-off.
  host_.hold(true);
  EXPECT_EQ(exchange("{\"cmd\":\"ping\",\"id\":5}\n"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
  // Ping is found by its quoted word anywhere in the line, so this frame request takes the same
  // path. The id is not read there, which is why the 5 above came back as 0.
  EXPECT_EQ(exchange("{\"cmd\":\"frame\",\"note\":\"ping\"}\n"),
            "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
}

TEST_F(DebugServerSocket, BusyAnswerThenTheNextClientGetsItsOwnReply) {
  // Short, so that the wait for the held host ends soon with the busy answer.
  debug_io_set_handoff_limit_ms(300);
  host_.hold(true);
  // The busy answer comes from the server's thread and carries neither the id nor the usual
  // "error" key.
  EXPECT_EQ(exchange("{\"cmd\":\"frame\",\"id\":1}\n"), "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
  // A new number separates a result made after the release from one that belongs to the time
  // before.
  s_frame_count = 43;
  // A limit only a fault reaches: a loaded machine may keep the host thread waiting long.
  debug_io_set_handoff_limit_ms(1000 * static_cast<int>(tv_test_seconds(300)));
  // Released only after the limit is raised, so the next request waits for the host and cannot get
  // a busy answer as well.
  host_.hold(false);
  // The abandoned request still runs, but its result is dropped rather than sent here.
  EXPECT_EQ(exchange("{\"cmd\":\"frame\",\"id\":2}\n"), "{\"id\":2,\"ok\":true,\"frame\":43}\n");
  // A second round shows that the replies did not slip by one: a late result would surface here
  // with the wrong id.
  EXPECT_EQ(exchange("{\"cmd\":\"frame\",\"id\":3}\n"), "{\"id\":3,\"ok\":true,\"frame\":43}\n");
}

TEST_F(DebugServerSocket, SilentAndVanishingClientsHarmNothing) {
  {  // connects, says nothing, leaves
    const int fd = debug_client_connect(port_);
    ASSERT_GE(fd, 0);
    // Gives the server time to accept the connection and begin waiting for a line before it goes
    // away.
    usleep(200000);
    close(fd);
  }
  {  // leaves mid-line
    const int fd = debug_client_connect(port_);
    ASSERT_GE(fd, 0);
    debug_client_send(fd, "{\"cmd\":\"fra");
    // The part of a line should have arrived before the close, so that the server holds an
    // unfinished request when the stream ends.
    usleep(50000);
    close(fd);
  }
  for (int i = 0; i < 20; ++i) {  // leaves before reading the reply, with a reset
    const int fd = debug_client_connect(port_);
    ASSERT_GE(fd, 0);
    // Lingering for zero seconds makes close send a reset, so the server's write may meet a broken
    // connection instead of an orderly end.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    debug_client_send(fd, "{\"cmd\":\"frame\"}\n");
    close(fd);
  }
  // The harm would show here: a crash, a stuck thread or a leftover reply would spoil this plain
  // request.
  EXPECT_EQ(exchange("{\"cmd\":\"frame\",\"id\":8}\n"), "{\"id\":8,\"ok\":true,\"frame\":42}\n");
}

// The event stream: the connection that asks for it stays open as the one persistent client and gets
// the lines posted for it in order, while other requests are served as before; a second asker is
// refused; closing it ends it, and one that stops reading is dropped and counted once a megabyte of
// lines waits for it.
TEST_F(DebugServerSocket, EventStreamReachesOneClientAndDropsOneThatStopsReading) {
  const int limit_ms = 1000 * static_cast<int>(tv_test_seconds(60));
  // Leaves the connection open, as the stream lives as long as its socket; the caller closes it.
  const auto open_stream = [&](int id) {
    const int fd = debug_client_connect(port_);
    EXPECT_GE(fd, 0);
    if (fd >= 0) debug_client_send(fd, "{\"cmd\":\"events\",\"id\":" + std::to_string(id) + "}\n");
    return fd;
  };
  ASSERT_EQ(debug_server_is_connected(), 0);
  // The counter only makes sense as a difference, since earlier tests in the process may have
  // raised it.
  const uint64_t drops = debug_server_get_tcp_drops();
  const int fd = open_stream(5);
  // pending keeps bytes received beyond the line just returned, so it must be passed on from call
  // to call for the same connection.
  std::string pending, line;
  ASSERT_TRUE(debug_client_read_line(fd, limit_ms, &pending, &line));
  EXPECT_EQ(line, "{\"id\":5,\"ok\":true,\"events\":true}");
  EXPECT_EQ(debug_server_is_connected(), 1);
  EXPECT_EQ(exchange("{\"cmd\":\"events\",\"id\":6}\n"),
            "{\"id\":6,\"ok\":false,\"error\":\"another client holds the event stream\"}\n");
  // One event goes before an ordinary request and one after it, to show that serving others
  // neither loses nor reorders the lines.
  debug_server_send_event("{\"event\":\"one\"}");
  EXPECT_EQ(exchange("{\"cmd\":\"frame\",\"id\":7}\n"), "{\"id\":7,\"ok\":true,\"frame\":42}\n");
  debug_server_send_event("{\"event\":\"two\"}");
  for (const char* want : {"{\"event\":\"one\"}", "{\"event\":\"two\"}"}) {
    ASSERT_TRUE(debug_client_read_line(fd, limit_ms, &pending, &line));
    EXPECT_EQ(line, want);
  }
  close(fd);
  // The server notices the close on its own thread and at its own time, so the state is polled,
  // not read once.
  EXPECT_TRUE(tv_wait_until([] { return debug_server_is_connected() == 0; }, tv_test_seconds(60)));
  EXPECT_EQ(debug_server_get_tcp_drops(), drops) << "a client that closed was not dropped";

  // Accepted only because the first stream has ended; a slot that was not freed would refuse it as
  // it refused id 6.
  const int silent = open_stream(8);
  // Bytes kept from the old connection must not be read as the start of the new one's first line.
  pending.clear();
  ASSERT_TRUE(debug_client_read_line(silent, limit_ms, &pending, &line));
  const std::string kilobyte = "{\"event\":\"" + std::string(1000, 'x') + "\"}";
  // The socket's buffers take some megabytes first; 256 MiB is far beyond any.
  for (int i = 0; i < 256 * 1024 && debug_server_is_connected(); ++i) debug_server_send_event(kilobyte.c_str());
  EXPECT_TRUE(tv_wait_until([] { return debug_server_is_connected() == 0; }, tv_test_seconds(60)));
  // Exactly one more: the drop is counted once, however many events were still posted while it
  // happened.
  EXPECT_EQ(debug_server_get_tcp_drops(), drops + 1);
  std::string rest;
  // Lines already in the buffers arrive first, so everything is read up to the end of the stream
  // to prove that the server closed it.
  EXPECT_TRUE(debug_client_read_all(silent, limit_ms, &rest)) << "the server closed it";
  close(silent);
}

// Connections are served side by side: clients holding half a line keep only their own
// connections waiting, while the others are answered; each then gets its own reply.
TEST_F(DebugServerSocket, HalfLinesBlockNobodyElse) {
  debug_io_set_read_limit_ms(600000);  // only a fault may let a half line run out
  std::vector<int> halves;
  // Each client sends all but the closing brace and the line feed. Ids from 100 to 107 tell the
  // later replies apart.
  for (int i = 0; i < 8; ++i) {
    const int fd = debug_client_connect(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(debug_client_send(fd, "{\"cmd\":\"frame\",\"id\":" + std::to_string(100 + i)));
    halves.push_back(fd);
  }
  // With eight connections waiting, a server that read them one after another would get no further
  // than the first half line.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(exchange("{\"cmd\":\"frame\",\"id\":" + std::to_string(i) + "}\n"),
              "{\"id\":" + std::to_string(i) + ",\"ok\":true,\"frame\":42}\n");
  for (size_t i = 0; i < halves.size(); ++i) {
    // The missing end completes each request, and its own id must come back on the same socket.
    ASSERT_TRUE(debug_client_send(halves[i], "}\n"));
    std::string reply;
    EXPECT_TRUE(debug_client_read_all(halves[i], 1000 * static_cast<int>(tv_test_seconds(60)), &reply));
    EXPECT_EQ(reply, "{\"id\":" + std::to_string(100 + i) + ",\"ok\":true,\"frame\":42}\n");
    close(halves[i]);
  }
}

// select cannot handle descriptors of 1024 or more with its usual fixed set, so this fails if the
// server waits in that way.
TEST_F(DebugServerSocket, ServesDescriptorsAbove1024) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  // Only the soft limit is raised here, and it cannot go above the hard one without privilege.
  if (lim.rlim_max < 2048) GTEST_SKIP() << "the descriptor limit is below 2048";
  const rlimit saved = lim;
  lim.rlim_cur = 2048;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
  // Fill every descriptor below 1024, so that accept hands out a larger one.
  std::vector<int> fillers;
  // open returns the lowest free number, so going up to 1100 leaves no gap below. The server runs
  // in this process and shares the table, so the descriptor it accepts lies above that too.
  for (int fd; fillers.empty() || fillers.back() < 1100;) {
    if ((fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0) break;
    fillers.push_back(fd);
  }
  // open may have failed early and ended the loop, in which case the exchange would prove nothing.
  ASSERT_GE(fillers.back(), 1100);
  EXPECT_EQ(exchange("{\"cmd\":\"frame\",\"id\":12}\n"), "{\"id\":12,\"ok\":true,\"frame\":42}\n");
  // The fillers go before the limit is put back, so that later tests have free descriptors again.
  for (int fd : fillers) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(DebugServerSocket, ListensOnLoopbackOnly) {
  // The kernel's table holds the listening socket (state 0A) on 127.0.0.1 at our port.
  FILE* f = std::fopen("/proc/net/tcp", "r");
  ASSERT_NE(f, nullptr);
  char line[512];
  int found = 0;
  while (std::fgets(line, sizeof line, f)) {
    unsigned ip, port, state;
    // The heading line does not match the pattern and is skipped here. The remote address is
    // parsed but not stored.
    if (std::sscanf(line, " %*u: %X:%X %*X:%*X %X", &ip, &port, &state) != 3) continue;
    if (static_cast<int>(port) != port_ || state != 0x0A) continue;
    ++found;
    // The table prints the address as the integer held in memory in network order, so it is
    // compared with the converted constant and not with INADDR_LOOPBACK itself.
    EXPECT_EQ(ip, htonl(INADDR_LOOPBACK)) << "listening on another address";
  }
  std::fclose(f);
  EXPECT_EQ(found, 1);
}

TEST_F(DebugServerSocket, PeersOfAnotherUserAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  // A local copy, so that the child's lambda captures a plain number and not the fixture.
  const int port = port_;
  // The server's check of the peer is run both in its normal way and with the table as its only
  // source, and each must refuse on its own.
  for (bool table_only : {false, true}) {
    debug_io_set_peer_table_only(table_only);
    auto r = tv_run_in_child({}, [port]() -> int {
      // The group is changed first, because a process that has given up root may no longer change
      // it. 3 tells a failed switch from a reply that was received.
      if (setgid(65534) != 0 || setuid(65534) != 0) return 3;
      std::string reply;
      return debug_client_request(port, "{\"cmd\":\"frame\"}", 3000, &reply) ? 1 : 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0) << "a client of uid nobody got a reply; table only: " << table_only;
    // The test's own user must still be served, which shows that the refusal above was not just a
    // server that answers nobody.
    EXPECT_EQ(exchange("frame\n"), "{\"id\":0,\"ok\":true,\"frame\":42}\n") << "table only: " << table_only;
  }
  debug_io_set_peer_table_only(false);
}

// Seeded malformed and truncated requests; replies are empty or JSON lines, and the server still
// answers afterwards. Clients close with a reset so that no connection lingers.
TEST_F(DebugServerSocket, FuzzedRequests) {
  // The empty name and "xyz" match no command, so the refusal path is exercised along with the
  // handlers.
  const char* names[] = {"frame", "write_bulk", "read_ram", "ping", "xyz", "get_registers", "mem_words", "",
                         "vram_peek", "record_frame", "record_frame_dump", "record_reads_dump", "frame_fingerprint",
                         "history", "get_frame", "frame_range", "frame_timeseries", "read_frame_ram", "set_snapshot",
                         "get_snapshots", "dirty_break_state", "display_ring_stats", "ce_profile", "snapshot_status",
                         "rewind_status", "overlay_status", "overlay_image", "idle_skip", "lockstep", "xprobe_watch",
                         "func_override", "parity_dump", "devtrace_dump", "dispatch_check", "segment_misses",
                         "fn_entry_dump", "fn_entry_tail", "fn_filter", "guest_tty_dump", "hle_dump", "bioscall_dump",
                         "unknown_dispatch_log", "evcb_snapshot", "fntrace_dump", "dirty_ram_stats", "dirty_insn_log",
                         "callret_watch", "insn_freeze", "watch", "wtrace_dump", "wtrace_boot_summary",
                         "call_focus_dump", "mmio_dump", "pc_probe_arm", "pc_probe_dump", "cyc_watch", "thread_trace",
                         "sreg_trace_find", "imask_trace", "freeze_check", "irqctx_ring", "cdrom_timing_dump",
                         "overlay_loader_status", "overlay_native_block", "event_ring_tail", "autocompile_status",
                         "cdrom_state", "cdrom_sector_dump", "cdrom_sector_history", "cdrom_command_history",
                         "cdrom_trace_dump", "dma_trace_dump", "dma_cdrom_history", "cd_read_log", "disc_tray_log",
                         "disc_select", "runtime_menu", "cdrom_bursts", "cdrom_timing", "load_transitions",
                         "sio_trace", "sio_trace_window", "sio_irq_dump", "sio_irq_window", "sio_ctrl_reg_window",
                         "card_buffer_dump", "card_txn_dump", "card_data_writes", "card_handoff", "card_mgr_trace",
                         "gpu_state", "geom_correction", "pgxp_tri_ring", "pgxp_store_ring", "pgxp_miss_ring",
                         "pgxp_shadow", "nclip_stats", "batch_sites", "ws_tag_stats", "ws_aspect_cone_site",
                         "ws_backdrop_ring", "ws_ui_groups", "ws_dome_probe", "gl_present_ring", "gl_interp",
                         "frame_gen", "render_thread", "fmv_hd", "hd_uploads", "render_pass_stats", "stereo_stats",
                         "openxr_stats", "openxr_views", "openxr_input", "openxr_hands"};
  // Syntax marks, argument names and extreme values, among them a number beyond 64 bits and bytes
  // that are not allowed in a request.
  const char* pieces[] = {"{", "}", "\"", ":", ",", "\\", "\r", " ", "\"cmd\"", "\"id\"", "\"addr\"", "\"hex\"",
                          "0x", "-", "9999999999999999999999", "\"frame\"", "\"count\"", "\"len\"", "\"start\"", "\"80010000\"", "\x01", "\xff", "null",
                          "\"panel\"", "\"rewind\"", "\"save_states\"", "\"tail\"", "\"lo\"", "\"hi\"",
                          "\"seq_lo\"", "\"target\"", "\"window\"", "\"offset\"", "\"lba\"", "\"byte_seq\"",
                          "\"before\"", "\"after\"", "\"slot\"", "\"seq\"", "\"newest\"", "\"x0\"", "\"space\"",
                          "\"address\"", "\"gte\"", "\"n\""};
  // A fixed seed repeats the sequence, so a failure reported by its request number can be
  // reproduced.
  std::mt19937 rng(12345);
  constexpr int kRequests = 100000;
  int replies = 0;
  for (int i = 0; i < kRequests; ++i) {
    std::string req = "{\"cmd\":\"" + std::string(names[rng() % (sizeof names / sizeof names[0])]) + "\",\"id\":" + std::to_string(rng() % 100);
    // Inserts none to seven pieces. The position may equal the size, which appends, and hence the
    // + 1.
    for (unsigned k = rng() % 8; k > 0; --k) {
      const std::string piece = pieces[rng() % (sizeof pieces / sizeof pieces[0])];
      req.insert(rng() % (req.size() + 1), piece);
    }
    // About a quarter are cut and get no line feed. No reply is awaited for them, since the server
    // would first wait for the rest of the line.
    const bool truncated = rng() % 4 == 0;
    if (truncated) req.resize(rng() % (req.size() + 1));
    else req += "\n";
    const int fd = debug_client_connect(port_);
    ASSERT_GE(fd, 0) << "request " << i;
    // An ordinary close would leave each connection in TIME_WAIT, and 100000 of them could use up
    // the local ports.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    debug_client_send(fd, req);
    if (!truncated) {
      std::string reply;
      // Silence is allowed for one request, so the result is not checked here; the total below
      // catches a server that stops answering.
      debug_client_read_all(fd, 1000 * static_cast<int>(tv_test_seconds(300)), &reply);
      if (!reply.empty()) {
        ++replies;
        ASSERT_EQ(reply.back(), '\n') << req;
        // One JSON object: on its first line, or over several lines for replies sent in pieces.
        ASSERT_TRUE(nlohmann::json::accept(reply.substr(0, reply.find('\n'))) || nlohmann::json::accept(reply))
            << req << " -> " << reply;
      }
    }
    close(fd);
  }
  // About 75000 requests are complete, so more than 50000 replies leave room for silent ones but
  // not for a server that died on the way.
  EXPECT_GT(replies, kRequests / 2);
  EXPECT_EQ(exchange("frame\n"), "{\"id\":0,\"ok\":true,\"frame\":42}\n");
}

}  // namespace
