// Test support for the debug server: free loopback ports and a host thread that polls like the
// emulator thread's service points, and can be held to play a stalled emulator.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "debug/debug_client.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server_internal.h"
#include "diag/diag_services.h"
#include "testing/test_time.h"

// A loopback port for a debug server the caller starts next. The probe socket the kernel bound it to
// stays bound (SO_REUSEADDR, never listening) for the next 64 calls of this process: a bound port is
// handed to no other bind of port 0 nor to an outgoing connection, so tests running side by side
// never share one, while the server, which sets SO_REUSEADDR too, still binds and listens on it.
inline int tv_free_loopback_port() {
  static std::mutex mutex;
  static int held[64] = {};
  static unsigned next = 0;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t n = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    close(fd);
    return 0;
  }
  std::lock_guard<std::mutex> lock(mutex);
  int& slot = held[next++ % 64];
  if (slot > 0) close(slot);
  slot = fd;
  return ntohs(a.sin_port);
}

// Asks the program behind `port` until its reply holds `needle`; false when `seconds` (scaled for the
// build, tv_test_seconds) pass first.
inline bool tv_debug_wait_reply(int port, const std::string& request, const std::string& needle, int seconds) {
  return tv_wait_until([&] {
    std::string reply;
    return debug_client_request(port, request, 5000, &reply) && reply.find(needle) != std::string::npos;
  }, unsigned(seconds), 50);
}

// Waits until the program behind `port` has counted `frames` VBlanks; false when `seconds` (scaled
// for the build) pass first.
inline bool tv_debug_wait_frames(int port, uint64_t frames, int seconds) {
  return tv_wait_until([&] {
    std::string reply;
    if (!debug_client_request(port, R"({"cmd":"frame"})", 5000, &reply)) return false;
    const size_t at = reply.find("\"frame\":");
    return at != std::string::npos && std::strtoull(reply.c_str() + at + 8, nullptr, 10) >= frames;
  }, unsigned(seconds), 50);
}

class PollingHost {
 public:
  // A spinning host polls without pause, as a busy emulator thread does (the benchmarks' round trip).
  // The others poll so for a moment after each request, so that back-to-back requests meet the same
  // host, and then sleep until the next is posted, leaving the core to the tests running beside them.
  // `at_exit` runs on the host thread as it ends (a thread that called SDL hands back SDL's data of it).
  explicit PollingHost(bool spin = false, void (*at_exit)() = nullptr) : spin_(spin), at_exit_(at_exit) {}
  void start() {
    stop_ = false;
    thread_ = std::thread([this] {
      DebugHandoff& h = debug_handoff();
      auto served = std::chrono::steady_clock::now();
      while (!stop_.load()) {
        if (!held_.load() && g_debug_posted.load() != 0) {
          debug_server_poll();
          served = std::chrono::steady_clock::now();
        }
        if (spin_ || std::chrono::steady_clock::now() - served < std::chrono::milliseconds(2)) {
          std::this_thread::yield();
          continue;
        }
        // The post and its notification happen under the hand-off lock, so none is missed; the
        // timeout notices stop() and hold().
        std::unique_lock<std::mutex> lock(h.mutex);
        h.request_cv.wait_for(lock, std::chrono::milliseconds(2),
                              [this] { return stop_.load() || (!held_.load() && g_debug_posted.load() != 0); });
      }
      if (at_exit_) at_exit_();
    });
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void hold(bool on) { held_ = on; }
  ~PollingHost() { stop(); }

 private:
  bool spin_;
  void (*at_exit_)();
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> held_{false};
};
