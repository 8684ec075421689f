// The debug server's transport: the loopback listener and the I/O thread "psx-dbg-io". It serves
// every connection at once without blocking on any: each reads its one request line, waits its turn
// for the emulator thread (one request runs at a time), gets its reply sent, and is closed. A client
// that stalls while sending its line or reading its reply holds only its own connection.
//
// A finished reply is copied to its connection, so the emulator thread may run the next request
// while a slow reader still takes the last one. Connections from another user's socket are closed
// unanswered: loopback is shared.
//
// One connection at a time may instead ask for the event stream ({"cmd":"events"}): it stays open as
// the persistent client, and the event lines the emulator thread posts (watchpoint hits) are written
// to it as they come. A stream client that takes nothing for the send deadline, or lets a megabyte
// of lines pile up, is dropped (counted as a dropped client).
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_server_internal.h"
#include "diag/diag_services.h"
#include "runtime/core/starvation_ring.h"

namespace {

constexpr int kPollSliceMs = 200;
constexpr size_t kSendChunk = 1u << 20;
constexpr uint64_t kSendDeadlineMs = 15000;
constexpr size_t kDrainMax = 1u << 20;

const char kPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
const char kTooLong[] = "{\"id\":0,\"ok\":false,\"error\":\"request line too long\"}\n";
const char kStreamTaken[] = "another client holds the event stream";

int s_listen = -1;
int s_port = kDebugDefaultPort;
int s_listen_err = 0;
std::atomic<int> s_client{-1};  // the event stream's socket, -1 while none is open
std::atomic<uint64_t> s_client_drops{0};
// Event lines the emulator thread posted and the I/O thread has not taken yet.
std::mutex s_event_mutex;
std::string s_event_lines;
bool s_event_overflow = false;
constexpr size_t kEventBacklogMax = 1u << 20;
std::atomic<int> s_io_running{0};
std::thread* s_io_thread = nullptr;  // never destroyed while running: a program may exit with it
std::atomic<uint64_t> s_tcp_send_stall_ms{0};
std::atomic<int> s_handoff_limit_ms{30000};
std::atomic<int> s_read_limit_ms{5000};  // for one request line
std::atomic<bool> s_peer_table_only{false};
int s_wake_fd = -1;  // an eventfd the emulator thread writes when the hand-off moves

uint64_t now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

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

// One client connection: it reads its line, waits its turn for the emulator thread, gets its reply
// sent, then reads what the client still sends (bounded) so that closing does not reset the
// connection before the client has read the reply. Every phase has a deadline of its own, so a
// client that stalls holds only its own connection.
struct Conn {
  enum Phase { kReading, kQueued, kPosted, kSending, kDraining, kEvents };
  int fd = -1;
  Phase phase = kReading;
  uint64_t deadline = 0;  // of the current phase; the hand-off's counts from when the line arrived
  uint64_t send_start = 0;
  uint64_t ticket = 0;    // the hand-off's number of the posted request
  size_t fill = 0, sent = 0, drained = 0;
  std::string out;
  char line[kDebugRequestMax + 2];
};

constexpr size_t kMaxConnections = 64;  // more wait in the listen backlog
constexpr int kDrainMs = 1000;

void start_reply(Conn& c, const char* data, size_t n, uint64_t now) {
  c.out.assign(data, n);
  c.sent = 0;
  c.phase = Conn::kSending;
  c.send_start = now;
  c.deadline = now + kSendDeadlineMs;
}

constexpr uint64_t kNoDeadline = ~uint64_t{0};

// The request line names the event stream: {"cmd":"events"}.
bool asks_for_events(const char* line) {
  char name[16];
  return json_get_str(line, "cmd", name, sizeof name) && std::strcmp(name, "events") == 0;
}

// The connection becomes the persistent client, or is told another one is.
void start_events(Conn& c, uint64_t now) {
  const int id = json_get_int(c.line, "id", 0);
  char text[128];
  int expected = -1;
  if (!s_client.compare_exchange_strong(expected, c.fd)) {
    const int n = std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":false,\"error\":\"%s\"}\n", id, kStreamTaken);
    return start_reply(c, text, static_cast<size_t>(n), now);
  }
  const int n = std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"events\":true}\n", id);
  start_reply(c, text, static_cast<size_t>(n), now);
  c.phase = Conn::kEvents;
}

void start_drain(Conn& c, uint64_t now) {
  shutdown(c.fd, SHUT_WR);
  c.phase = Conn::kDraining;
  c.drained = 0;
  c.deadline = now + kDrainMs;
}

// Reads what is there; false when the connection is to be closed unanswered (an error, the peer
// closed, or nothing more may come).
bool read_some(Conn& c, uint64_t now) {
  for (;;) {
    const ssize_t n = recv(c.fd, c.line + c.fill, kDebugRequestMax + 1 - c.fill, MSG_DONTWAIT);
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;
    if (void* lf = std::memchr(c.line + c.fill, '\n', static_cast<size_t>(n))) {
      char* end = static_cast<char*>(lf);
      *end = '\0';
      if (end > c.line && end[-1] == '\r') end[-1] = '\0';
      // Liveness answers from this thread, even while the emulator thread is stalled.
      if (std::strstr(c.line, "\"ping\"")) {
        start_reply(c, kPong, sizeof kPong - 1, now);
      } else if (asks_for_events(c.line)) {
        start_events(c, now);
      } else {
        c.phase = Conn::kQueued;
        c.deadline = now + static_cast<uint64_t>(s_handoff_limit_ms.load());
      }
      return true;
    }
    c.fill += static_cast<size_t>(n);
    if (c.fill > kDebugRequestMax) {
      start_reply(c, kTooLong, sizeof kTooLong - 1, now);
      return true;
    }
  }
}

// Sends what the socket takes now; false when the connection failed or the client took nothing for
// the send deadline (a client that keeps reading is never cut off, however long the reply).
bool send_some(Conn& c, uint64_t now) {
  while (c.sent < c.out.size()) {
    if (now > c.deadline) return false;
    const size_t left = c.out.size() - c.sent;
    const ssize_t n =
        send(c.fd, c.out.data() + c.sent, left < kSendChunk ? left : kSendChunk, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) return false;
    c.sent += static_cast<size_t>(n);
    c.deadline = now + kSendDeadlineMs;
    starvation_watchdog_heartbeat();
  }
  return true;
}

// Discards what the client still sends; false once it closed, failed, sent too much or took too long.
bool drain_some(Conn& c, uint64_t now) {
  char sink[4096];
  for (;;) {
    if (now > c.deadline || c.drained >= kDrainMax) return false;
    const ssize_t n = recv(c.fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;
    c.drained += static_cast<size_t>(n);
  }
}

// Takes the posted event lines into the stream's output; false when the client let too many pile up.
bool take_events(Conn& c, uint64_t now) {
  std::lock_guard<std::mutex> lock(s_event_mutex);
  if (s_event_overflow || c.out.size() - c.sent + s_event_lines.size() > kEventBacklogMax) return false;
  if (s_event_lines.empty()) return true;
  if (c.sent == c.out.size()) {
    c.out.clear();
    c.sent = 0;
    c.deadline = now + kSendDeadlineMs;
  }
  c.out += s_event_lines;
  s_event_lines.clear();
  return true;
}

enum class Stream { kOpen, kGone, kDropped };

// The stream: sends what there is and discards what the client sends. Gone once the client closed
// or the socket failed; dropped when it took nothing for the send deadline or fell a megabyte behind.
Stream serve_events(Conn& c, uint64_t now) {
  if (!take_events(c, now)) return Stream::kDropped;
  if (!send_some(c, now)) return now > c.deadline ? Stream::kDropped : Stream::kGone;
  if (c.sent == c.out.size()) c.deadline = kNoDeadline;
  char sink[4096];
  for (;;) {
    const ssize_t n = recv(c.fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? Stream::kOpen : Stream::kGone;
    if (n == 0) return Stream::kGone;
  }
}

// The stream's socket is about to close: no persistent client any more.
void end_events(int fd, bool dropped) {
  if (!s_client.compare_exchange_strong(fd, -1)) return;
  if (dropped) s_client_drops.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(s_event_mutex);
  s_event_lines.clear();
  s_event_overflow = false;
}

// The hand-off's side on this thread: posts the oldest queued request when the slot is free, takes
// a finished reply to its connection, and answers busy to requests that waited too long. Under the
// hand-off lock.
void step_handoff(std::vector<Conn*>& queue, std::vector<std::unique_ptr<Conn>>& conns, uint64_t now) {
  DebugHandoff& h = debug_handoff();
  Conn* posted = nullptr;
  for (auto& c : conns)
    if (c->phase == Conn::kPosted) posted = c.get();
  if (h.state == 3) {
    if (posted && posted->ticket == h.ticket) start_reply(*posted, g_debug_reply.buf, g_debug_reply.len, now);
    else h.delivered = h.ticket;  // its client is gone
    h.state = 0;
    posted = nullptr;
    h.response_cv.notify_all();
  }
  if (posted && now >= posted->deadline) {
    // It stays posted (the emulator thread still runs it later) but its result goes nowhere.
    h.abandoned = true;
    start_reply(*posted, kBusy, sizeof kBusy - 1, now);
    posted->ticket = 0;
  }
  for (auto it = queue.begin(); it != queue.end();) {
    Conn& c = **it;
    if (h.state == 0 && !h.abandoned) {
      std::memcpy(h.request, c.line, kDebugRequestMax + 1);
      h.request[kDebugRequestMax] = '\0';
      h.state = 1;
      c.ticket = ++h.ticket;
      c.phase = Conn::kPosted;
      g_debug_posted.store(1, std::memory_order_release);
      h.request_cv.notify_all();
      it = queue.erase(it);
    } else if (now >= c.deadline) {
      start_reply(c, kBusy, sizeof kBusy - 1, now);
      it = queue.erase(it);
    } else {
      ++it;
    }
  }
}

void io_thread_main() {
  pthread_setname_np(pthread_self(), "psx-dbg-io");
  DebugHandoff& h = debug_handoff();
  std::vector<std::unique_ptr<Conn>> conns;
  std::vector<Conn*> queue;  // lines waiting for the emulator thread, oldest first
  std::vector<pollfd> fds;
  while (s_io_running.load()) {
    uint64_t now = now_ms();
    {
      std::lock_guard<std::mutex> lock(h.mutex);
      step_handoff(queue, conns, now);
    }
    fds.clear();
    fds.push_back({s_wake_fd, POLLIN, 0});
    fds.push_back({conns.size() < kMaxConnections ? s_listen : -1, POLLIN, 0});
    uint64_t next = now + kPollSliceMs;
    for (auto& c : conns) {
      if (c->phase == Conn::kEvents) take_events(*c, now);
      short events = c->phase == Conn::kReading || c->phase == Conn::kDraining ? POLLIN
                     : c->phase == Conn::kSending                              ? POLLOUT
                                                                               : 0;
      if (c->phase == Conn::kEvents) events = c->sent < c->out.size() ? POLLIN | POLLOUT : POLLIN;
      fds.push_back({c->fd, events, 0});
      if (c->deadline < next) next = c->deadline;
    }
    const int r = poll(fds.data(), fds.size(), next > now ? static_cast<int>(next - now) : 0);
    if (r < 0 && errno != EINTR) sleep_ms(5);
    now = now_ms();
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      while (read(s_wake_fd, &count, sizeof count) > 0) {}
    }
    for (size_t i = 0; i < conns.size(); ++i) {
      Conn& c = *conns[i];
      const short ready = fds[i + 2].revents;
      bool keep = true;
      if (c.phase == Conn::kReading) {
        keep = (!ready || read_some(c, now)) && (c.phase != Conn::kReading || now < c.deadline);
        if (keep && c.phase == Conn::kQueued) queue.push_back(&c);
      }
      if (keep && c.phase == Conn::kSending) {
        keep = send_some(c, now);
        if (c.sent == c.out.size() || !keep) {
          s_tcp_send_stall_ms.fetch_add(now - c.send_start, std::memory_order_relaxed);
          if (c.ticket) {
            std::lock_guard<std::mutex> lock(h.mutex);
            h.delivered = c.ticket;
            h.response_cv.notify_all();
            c.ticket = 0;
          }
          if (keep) start_drain(c, now);
        }
      }
      if (keep && c.phase == Conn::kDraining) keep = drain_some(c, now);
      if (keep && c.phase == Conn::kEvents) {
        const Stream state = serve_events(c, now);
        keep = state == Stream::kOpen;
        if (!keep) end_events(c.fd, state == Stream::kDropped);
      }
      if (!keep) {
        // A posted request still runs; its reply then goes nowhere.
        queue.erase(std::remove(queue.begin(), queue.end(), &c), queue.end());
        close(c.fd);
        c.fd = -1;
      }
    }
    conns.erase(std::remove_if(conns.begin(), conns.end(), [](const std::unique_ptr<Conn>& c) { return c->fd < 0; }),
                conns.end());
    if (fds[1].revents & POLLIN) {
      for (int fd; conns.size() < kMaxConnections &&
                   (fd = accept4(s_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
        if (!peer_allowed(fd)) {
          close(fd);
          continue;
        }
        auto c = std::make_unique<Conn>();
        c->fd = fd;
        c->deadline = now + static_cast<uint64_t>(s_read_limit_ms.load());
        conns.push_back(std::move(c));
      }
    }
  }
  for (auto& c : conns) {
    end_events(c->fd, false);
    close(c->fd);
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
  s_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s_wake_fd < 0) return false;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    h.state = 0;
    h.abandoned = false;
    h.delivered = h.ticket;
    g_debug_posted.store(0);
  }
  h.wake_fd.store(s_wake_fd);
  s_io_running.store(1);
  try {
    s_io_thread = new std::thread(io_thread_main);
  } catch (...) {
    s_io_running.store(0);
    h.wake_fd.store(-1);
    close(s_wake_fd);
    s_wake_fd = -1;
    return false;
  }
  g_debug_server_running = 1;
  return true;
}

void debug_io_stop() {
  DebugHandoff& h = debug_handoff();
  s_io_running.store(0);
  debug_handoff_wake();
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
    h.delivered = h.ticket;
    g_debug_posted.store(0);
  }
  h.response_cv.notify_all();
  h.wake_fd.store(-1);
  if (s_wake_fd >= 0) close(s_wake_fd);
  s_wake_fd = -1;
  if (s_listen >= 0) close(s_listen);
  s_listen = -1;
}

void debug_handoff_wake() {
  DebugHandoff& h = debug_handoff();
  h.response_cv.notify_all();
  const int fd = h.wake_fd.load();
  const uint64_t one = 1;
  if (fd >= 0 && write(fd, &one, sizeof one) < 0) {}  // a full counter already wakes the thread
}

bool debug_io_listening() { return s_listen >= 0; }
int debug_io_port() { return s_port; }
void debug_io_set_handoff_limit_ms(int ms) { s_handoff_limit_ms.store(ms > 0 ? ms : 30000); }
void debug_io_set_read_limit_ms(int ms) { s_read_limit_ms.store(ms > 0 ? ms : 5000); }
void debug_io_set_peer_table_only(bool on) { s_peer_table_only.store(on); }

void debug_server_get_status(int* listening, int* port, int* error) {
  if (listening) *listening = s_listen >= 0 ? 1 : 0;
  if (port) *port = s_port;
  if (error) *error = s_listen_err;
}

int debug_server_is_connected() { return s_client.load(std::memory_order_relaxed) >= 0 ? 1 : 0; }
uint64_t debug_server_get_tcp_stall_ms() { return s_tcp_send_stall_ms.load(std::memory_order_relaxed); }
uint64_t debug_server_get_tcp_drops() { return s_client_drops.load(std::memory_order_relaxed); }

void debug_server_send_event(const char* line) {
  if (!line || s_client.load(std::memory_order_relaxed) < 0) return;
  {
    std::lock_guard<std::mutex> lock(s_event_mutex);
    const size_t n = std::strlen(line);
    if (s_event_overflow || s_event_lines.size() + n + 1 > kEventBacklogMax) {
      s_event_overflow = true;
    } else {
      s_event_lines.append(line, n);
      s_event_lines += '\n';
    }
  }
  debug_handoff_wake();
}
