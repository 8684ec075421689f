// Any bytes from one client of the lobby server, over a real loopback connection: the server answers
// or hangs up, never crashes, and keeps serving the next connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/lobbyd/lobbyd_server.h"

namespace {

Lobbyd* lobby_fuzz_server() {
  static Lobbyd* server = [] {
    std::string error;
    Lobbyd* s = lobbyd_create(0, &error);
    if (!s) std::abort();
    return s;
  }();
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Lobbyd* server = lobby_fuzz_server();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(lobbyd_port(server)));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) std::abort();
  size_t sent = 0;
  bool shut = false, closed = false;
  // The input, then the end of it; the server hangs up once it has read everything.
  while (!closed) {
    lobbyd_step(server, 1);
    if (sent < size) {
      const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    }
    if (sent == size && !shut) {
      ::shutdown(fd, SHUT_WR);
      shut = true;
    }
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
      break;
    }
  }
  ::close(fd);
  lobbyd_step(server, 0);
  return 0;
}
