// The debug server's transport: the loopback listener and the I/O thread "psx-dbg-io", which serves
// one connection at a time: read one request line, hand it to the emulator thread, send the reply.
//
// The reply is sent without the hand-off lock (the emulator thread cannot touch the reply buffer
// until the next request is posted, which only this thread does), so a slow reader never stalls the
// emulator. Connections from another user's socket are closed unanswered: loopback is shared.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "debug/debug_server_internal.h"
#include "debug/debug_services.h"
#include "runtime/core/starvation_ring.h"

namespace {

constexpr int kPollSliceMs = 200;
constexpr int kReadDeadlineMs = 5000;
constexpr int kHandoffSliceMs = 1000;
constexpr size_t kSendChunk = 1u << 20;
constexpr uint64_t kSendDeadlineMs = 15000;
constexpr size_t kDrainMax = 1u << 20;

const char kPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
const char kTooLong[] = "{\"id\":0,\"ok\":false,\"error\":\"request line too long\"}\n";

int s_listen = -1;
int s_port = kDebugDefaultPort;
int s_listen_err = 0;
int s_client = -1;  // no persistent client is ever opened
std::atomic<int> s_io_running{0};
std::thread* s_io_thread = nullptr;  // never destroyed while running: a program may exit with it
std::atomic<uint64_t> s_tcp_send_stall_ms{0};
std::atomic<int> s_handoff_limit_ms{30000};
std::atomic<bool> s_peer_table_only{false};

uint64_t now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int send_all_blocking(int fd, const char* data, size_t length) {
  const uint64_t start = now_ms();
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int result = 0;
  while (length > 0) {
    if (now_ms() - start > kSendDeadlineMs) {
      result = -1;
      break;
    }
    const ssize_t n = send(fd, data, length < kSendChunk ? length : kSendChunk, MSG_NOSIGNAL);
    if (n <= 0) {
      result = -1;
      break;
    }
    data += n;
    length -= static_cast<size_t>(n);
    starvation_watchdog_heartbeat();
  }
  if (flags >= 0) fcntl(fd, F_SETFL, flags);
  s_tcp_send_stall_ms.fetch_add(now_ms() - start, std::memory_order_relaxed);
  return result;
}

bool uid_allowed(unsigned uid) { return uid == geteuid() || uid == 0; }

// The owner of the peer's socket from the kernel's socket diagnostics: an exact lookup of the
// socket whose local end is our remote end. 1 allowed, 0 refused, -1 when the query gave no answer.
int peer_allowed_diag(const sockaddr_in& self, const sockaddr_in& peer) {
  const int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return -1;
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } q{};
  q.nlh.nlmsg_len = sizeof q;
  q.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  q.nlh.nlmsg_flags = NLM_F_REQUEST;
  q.req.sdiag_family = AF_INET;
  q.req.sdiag_protocol = IPPROTO_TCP;
  q.req.idiag_states = ~0u;
  q.req.id.idiag_sport = peer.sin_port;
  q.req.id.idiag_dport = self.sin_port;
  q.req.id.idiag_src[0] = peer.sin_addr.s_addr;
  q.req.id.idiag_dst[0] = self.sin_addr.s_addr;
  q.req.id.idiag_cookie[0] = q.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  int result = -1;
  alignas(nlmsghdr) char buf[8192];
  timeval tv{1, 0};
  setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (sendto(nl, &q, sizeof q, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof q) {
    const ssize_t n = recv(nl, buf, sizeof buf, 0);
    const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buf);
    if (n >= static_cast<ssize_t>(sizeof(nlmsghdr)) && NLMSG_OK(h, static_cast<unsigned>(n))) {
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        result = uid_allowed(static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid) ? 1 : 0;
      }
      // An error (also ENOENT, which a kernel without TCP diagnostics gives too) leaves it to the table.
    }
  }
  close(nl);
  return result;
}

// The same from the kernel's TCP table, where socket diagnostics are not available.
bool peer_allowed_table(const sockaddr_in& self, const sockaddr_in& peer) {
  FILE* f = std::fopen("/proc/net/tcp", "re");
  if (!f) return false;
  char line[512];
  bool allowed = false;
  while (std::fgets(line, sizeof line, f)) {
    unsigned lip, lport, rip, rport, state, uid;
    if (std::sscanf(line, " %*u: %X:%X %X:%X %X %*X:%*X %*X:%*X %*X %u", &lip, &lport, &rip, &rport, &state, &uid) !=
        6)
      continue;
    if (lip != peer.sin_addr.s_addr || lport != ntohs(peer.sin_port) || rip != self.sin_addr.s_addr ||
        rport != ntohs(self.sin_port))
      continue;
    allowed = uid_allowed(uid);
    break;
  }
  std::fclose(f);
  return allowed;
}

// Loopback is shared by every user of the machine: serve only sockets of this user or of root.
bool peer_allowed(int fd) {
  sockaddr_in self{}, peer{};
  socklen_t a = sizeof self, b = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &a) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &b) != 0 || peer.sin_family != AF_INET)
    return false;
  const int diag = s_peer_table_only.load() ? -1 : peer_allowed_diag(self, peer);
  return diag >= 0 ? diag == 1 : peer_allowed_table(self, peer);
}

enum ReadResult { kLine, kLineTooLong, kNoLine };

// Reads one line into `buf` (kDebugRequestMax + 1 bytes, plus room for the line feed) within the
// read deadline; the line feed and a carriage return before it are cut.
ReadResult read_request(int fd, char* buf) {
  size_t fill = 0;
  const uint64_t deadline = now_ms() + kReadDeadlineMs;
  for (;;) {
    if (!s_io_running.load()) return kNoLine;
    const uint64_t now = now_ms();
    if (now >= deadline) return kNoLine;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(deadline - now < kPollSliceMs ? deadline - now : kPollSliceMs));
    if (r == 0) continue;
    if (r < 0) {
      if (errno == EINTR) continue;
      return kNoLine;
    }
    const ssize_t n = recv(fd, buf + fill, kDebugRequestMax + 1 - fill, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return kNoLine;
    }
    if (n == 0) return kNoLine;
    if (void* lf = std::memchr(buf + fill, '\n', static_cast<size_t>(n))) {
      char* end = static_cast<char*>(lf);
      *end = '\0';
      if (end > buf && end[-1] == '\r') end[-1] = '\0';
      return kLine;
    }
    fill += static_cast<size_t>(n);
    if (fill > kDebugRequestMax) return kLineTooLong;
  }
}

// Stop sending, then read what the client still sends (bounded) so that closing does not reset the
// connection before the client has read what was sent.
void drain(int fd) {
  shutdown(fd, SHUT_WR);
  char sink[4096];
  size_t total = 0;
  const uint64_t deadline = now_ms() + 1000;
  while (total < kDrainMax && now_ms() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
    if (n > 0) total += static_cast<size_t>(n);
  }
}

// Waits on the response signal while `busy` holds, counting only waits that time out against the
// hand-off limit. Returns false when the limit was reached or the server is stopping.
template <class Busy>
bool wait_handoff(std::unique_lock<std::mutex>& lock, int* waited, Busy busy) {
  DebugHandoff& h = debug_handoff();
  const int limit = s_handoff_limit_ms.load();
  while (busy()) {
    if (!s_io_running.load() || *waited >= limit) return false;
    const int slice = limit - *waited < kHandoffSliceMs ? limit - *waited : kHandoffSliceMs;
    if (h.response_cv.wait_for(lock, std::chrono::milliseconds(slice)) == std::cv_status::timeout) *waited += slice;
  }
  return true;
}

void serve(int fd, const char* request) {
  DebugHandoff& h = debug_handoff();
  std::unique_lock<std::mutex> lock(h.mutex);
  int waited = 0;
  // A request given up on earlier may still hold the slot until the emulator thread runs it.
  if (wait_handoff(lock, &waited, [&] { return h.state != 0; })) {
    std::memcpy(h.request, request, kDebugRequestMax + 1);
    h.request[kDebugRequestMax] = '\0';
    h.state = 1;
    h.abandoned = false;
    g_debug_posted.store(1, std::memory_order_release);
    h.request_cv.notify_all();
    if (wait_handoff(lock, &waited, [&] { return h.state != 3; })) {
      lock.unlock();
      if (g_debug_reply.len) send_all_blocking(fd, g_debug_reply.buf, g_debug_reply.len);
      lock.lock();
      h.state = 0;
      lock.unlock();
      h.response_cv.notify_all();
      return;
    }
    h.abandoned = true;
  }
  lock.unlock();
  if (s_io_running.load()) send_all_blocking(fd, kBusy, sizeof kBusy - 1);
}

void serve_connection(int fd) {
  if (!peer_allowed(fd)) return;
  static char request[kDebugRequestMax + 2];
  switch (read_request(fd, request)) {
    case kNoLine: return;
    case kLineTooLong:
      send_all_blocking(fd, kTooLong, sizeof kTooLong - 1);
      drain(fd);
      return;
    case kLine: break;
  }
  // Liveness answers from this thread, even while the emulator thread is stalled.
  if (std::strstr(request, "\"ping\"")) send_all_blocking(fd, kPong, sizeof kPong - 1);
  else serve(fd, request);
  // Bytes after the first line stay unread; closing over them would reset the connection and could
  // cost the client its reply.
  int pending = 0;
  if (ioctl(fd, FIONREAD, &pending) == 0 && pending > 0) drain(fd);
}

void io_thread_main() {
  pthread_setname_np(pthread_self(), "psx-dbg-io");
  while (s_io_running.load()) {
    pollfd p{s_listen, POLLIN, 0};
    const int r = poll(&p, 1, kPollSliceMs);
    if (r == 0) continue;
    if (r < 0) {
      if (errno != EINTR && errno != EAGAIN) sleep_ms(5);
      continue;
    }
    const int fd = accept4(s_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) sleep_ms(5);
      continue;
    }
    serve_connection(fd);
    close(fd);
  }
}

}  // namespace

void debug_io_set_port(int port) {
  if (port > 0) s_port = port;
}

bool debug_io_listen() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    s_listen_err = errno;
    std::printf("tessivane: debug server socket() FAILED\n");
    std::fflush(stdout);
    return false;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(s_port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    s_listen_err = errno;
    std::printf("tessivane: debug server bind(%d) FAILED\n", s_port);
    std::fflush(stdout);
    close(fd);
    return false;
  }
  const int flags = listen(fd, 16) == 0 ? fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    s_listen_err = errno;
    close(fd);
    return false;
  }
  s_listen = fd;
  std::printf("tessivane: debug server LISTENING on 127.0.0.1:%d\n", s_port);
  std::fflush(stdout);
  return true;
}

bool debug_io_start_thread() {
  DebugHandoff& h = debug_handoff();
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    h.state = 0;
    h.abandoned = false;
    g_debug_posted.store(0);
  }
  s_io_running.store(1);
  try {
    s_io_thread = new std::thread(io_thread_main);
  } catch (...) {
    s_io_running.store(0);
    return false;
  }
  g_debug_server_running = 1;
  return true;
}

void debug_io_stop() {
  DebugHandoff& h = debug_handoff();
  s_io_running.store(0);
  {
    std::lock_guard<std::mutex> lock(h.mutex);
  }
  h.response_cv.notify_all();
  if (s_io_thread) {
    s_io_thread->join();
    delete s_io_thread;
    s_io_thread = nullptr;
  }
  g_debug_server_running = 0;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    h.state = 0;
    h.abandoned = false;
    g_debug_posted.store(0);
  }
  if (s_listen >= 0) close(s_listen);
  s_listen = -1;
}

bool debug_io_listening() { return s_listen >= 0; }
int debug_io_port() { return s_port; }
void debug_io_set_handoff_limit_ms(int ms) { s_handoff_limit_ms.store(ms > 0 ? ms : 30000); }
void debug_io_set_peer_table_only(bool on) { s_peer_table_only.store(on); }

void debug_server_get_status(int* listening, int* port, int* error) {
  if (listening) *listening = s_listen >= 0 ? 1 : 0;
  if (port) *port = s_port;
  if (error) *error = s_listen_err;
}

int debug_server_is_connected() { return s_client >= 0 ? 1 : 0; }
uint64_t debug_server_get_tcp_stall_ms() { return s_tcp_send_stall_ms.load(std::memory_order_relaxed); }
uint64_t debug_server_get_tcp_drops() { return 0; }
