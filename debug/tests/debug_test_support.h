// Test support for the debug server: free loopback ports and a host thread that polls like the
// emulator thread's service points, and can be held to play a stalled emulator.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "debug/debug_server_internal.h"
#include "debug/debug_services.h"

// A port the kernel just handed out on 127.0.0.1, closed again for the server to take.
inline int tv_free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t n = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

class PollingHost {
 public:
  void start() {
    stop_ = false;
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        if (!held_.load()) debug_server_poll();
        std::this_thread::yield();
      }
    });
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void hold(bool on) { held_ = on; }
  ~PollingHost() { stop(); }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> held_{false};
};
