/*
 * Blocking TCP client for a line-based protocol on the loopback address. A request connects, sends
 * one line, gathers bytes until the peer closes, then closes its socket. The whole-reply and line
 * readers both loop over the single-chunk reader, turning their timeout into one fixed deadline
 * and passing down only the time left.
 */
#include "debug/debug_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

int debug_client_connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool debug_client_send(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, which
    // would end the process by default.
    const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int debug_client_read_some(int fd, int timeout_ms, std::string* out) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    // Must precede poll, where a negative timeout means wait forever; a timeout of 0 therefore
    // returns -1 without checking the socket.
    if (left <= 0) return -1;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;  // closed, or reset by the server: what arrived is all there is
    out->append(buf, static_cast<size_t>(n));
    return 1;
  }
}

bool debug_client_read_all(int fd, int timeout_ms, std::string* out) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    const int r = left > 0 ? debug_client_read_some(fd, static_cast<int>(left), out) : -1;
    if (r <= 0) return r == 0;
  }
}

bool debug_client_read_line(int fd, int timeout_ms, std::string* pending, std::string* line) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Searching before reading serves buffered lines even with no time left: "a\nb\nc" yields "a",
    // then "b", and keeps "c" until its line feed arrives.
    const size_t lf = pending->find('\n');
    if (lf != std::string::npos) {
      line->assign(*pending, 0, lf);
      pending->erase(0, lf + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    // On failure a partial line stays in `pending`, so a later call can complete it.
    if (left <= 0 || debug_client_read_some(fd, static_cast<int>(left), pending) != 1) return false;
  }
}

bool debug_client_request(int port, const std::string& line, int timeout_ms, std::string* reply) {
  reply->clear();
  const int fd = debug_client_connect(port);
  if (fd < 0) return false;
  const std::string data = !line.empty() && line.back() == '\n' ? line : line + "\n";
  // The read's result is not needed: a reply cut short by the timeout still counts as success if
  // any bytes came.
  if (debug_client_send(fd, data)) debug_client_read_all(fd, timeout_ms, reply);
  close(fd);
  return !reply->empty();
}
