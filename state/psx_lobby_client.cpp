/*
 * Keeps one TCP connection to a lobby server and offers it to the launcher as a table of
 * callbacks. Commands are text lines queued by send(); pump() does the socket work and passes each
 * complete line to line(), which updates the cached rooms, players, members, chat and events that
 * the getters read. Nothing moves unless pump() runs, so the launcher has to call the pump
 * callback regularly. Creating, joining, seating and swapping go through ask(), which pumps by
 * itself until the answer comes or time runs out. The state has no lock, so calls must not overlap
 * between threads.
 */
#include "state/psx_lobby_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "state/psx_lobby_wire.h"

namespace {

constexpr size_t kMaxLine = 8192;       // a longer line from the server ends the connection
constexpr size_t kMaxListed = 256;      // rooms and players kept from one listing
// Lines kept in each chat log; the oldest goes first.
constexpr size_t kMaxChat = 200;
// The longest time ask() holds up its caller.
constexpr int kAnswerWaitMs = 3000;

// Filled by position from an R line, so the order of the members must match the order of the
// fields sent.
struct LobbyRoom {
  std::string id, name;
  int players = 0, max_players = 0, locked = 0, lan = 0;
};

// Filled by position from an M line; keep the member order in step with it.
struct LobbyMember {
  int seat = -1;
  std::string name, account;
  int ready = 0, is_host = 0, is_self = 0;
};

struct LobbyLine {
  uint32_t serial = 0;
  std::string name, account, id, text;
  int notice = 0;
};

// Copies into a fixed record field, always terminated.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
  // Text longer than N - 1 bytes is cut to fit.
  std::snprintf(field, N, "%s", text.c_str());
}

// Field text for the wire.
std::string wire(const char* text, size_t max) { return lobby_wire_text(text ? text : "", max); }

// A missing or non-numeric field reads as 0 and a missing text as empty, so a short line from the
// server is accepted rather than rejected.
int num(const std::vector<std::string>& f, size_t i) { return i < f.size() ? std::atoi(f[i].c_str()) : 0; }
std::string field(const std::vector<std::string>& f, size_t i) { return i < f.size() ? f[i] : std::string(); }

// The steady clock keeps the latency and the answer timeout right when the wall clock is changed.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// All state of one client. table.user_data points back to this object, so it must stay where it
// was allocated and must not be copied.
struct PsxLobbyClient {
  KeshLauncherCNetplayCallbacks table{};
  std::string address, host;
  int port = 0;
  int fd = -1;
  bool connecting = false, connected = false;
  // Bytes received but not yet cut into lines, and bytes queued but not yet accepted by the
  // socket.
  std::string in, out;
  std::string account;
  std::string name;
  std::string error;
  std::string returned;  // keeps a returned text alive until the next call

  // Listing
  std::vector<LobbyRoom> rooms, rooms_next;
  // A listing is collected in the _next list and swapped in at its end line, so the getters never
  // see half a listing.
  std::vector<KeshLauncherCNetplayPlayer> players, players_next;
  // 0 lists all rooms, 1 only LAN rooms, 2 only the others.
  int room_source = 0;
  // Time of the unanswered PING, 0 when none is waiting.
  int64_t ping_sent = 0;
  // Round trip to the server in milliseconds, -1 until the first PONG.
  int latency = -1;

  // Current room
  bool in_room = false, room_lan = false;
  std::string room_id, room_name, endpoint;
  // The room's settings as last announced by the server. The setters only send a request and leave
  // these values alone.
  int room_max = 0, delay = 6, rollback = 1, prediction = 10, multitap = 0;
  std::vector<LobbyMember> members, members_next;
  // True between ROOM_BEGIN and ROOM_END; member lines outside that span are ignored.
  bool reading_room = false;
  std::vector<LobbyLine> lobby_chat, server_chat;

  // Pending answers and events
  std::string result_verb;
  int result = 0;
  bool has_result = false;
  bool swap_asked = false;
  std::string swap_name;
  int swap_member = -1;
  int swap_state = 0;
  // Stays pending until the launcher clears it or another LAUNCH line replaces it.
  KeshLauncherCNetplayLaunch launch{};

  // Also leaves the room and drops unsent commands, so a new connection starts with empty buffers.
  // The listings, the chat logs and a pending launch remain.
  void close_socket() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    connecting = connected = false;
    in.clear(), out.clear();
    in_room = false;
    members.clear();
  }

  // Only queues; the bytes leave at the next pump(). It works while the connection is still being
  // made, but without a socket the line is dropped. A newline inside the text would split the
  // command, which is why user text goes through wire() first.
  void send(const std::string& line) {
    if (fd < 0) return;
    out += line;
    out += '\n';
  }

  // Applies one server line, without its newline. The verb ends at the first space and the rest is
  // split into fields; a line with an unknown verb changes nothing.
  void line(const std::string& l) {
    const size_t space = l.find(' ');
    const std::string verb = l.substr(0, space);
    const std::vector<std::string> f = lobby_wire_split(space == std::string::npos ? "" : l.substr(space + 1));
    if (verb == "HELLO") {
      account = field(f, 0);
    } else if (verb == "PONG") {
      // A PONG with no PING waiting leaves the last latency in place.
      if (ping_sent) latency = static_cast<int>(now_ms() - ping_sent);
      ping_sent = 0;
    } else if (verb == "ROOMS_BEGIN") {
      rooms_next.clear();
    } else if (verb == "R") {
      // Rooms past the limit are dropped, but the rest of the listing is still read.
      if (rooms_next.size() < kMaxListed)
        rooms_next.push_back({field(f, 0), field(f, 1), num(f, 2), num(f, 3), num(f, 4), num(f, 5)});
    } else if (verb == "ROOMS_END") {
      rooms.swap(rooms_next);
    } else if (verb == "PLAYERS_BEGIN") {
      players_next.clear();
    } else if (verb == "P") {
      if (players_next.size() >= kMaxListed) return;
      KeshLauncherCNetplayPlayer p{};
      put(p.name, field(f, 0));
      put(p.account_id, field(f, 1));
      put(p.room_name, field(f, 2));
      p.in_room = num(f, 3), p.hosting = num(f, 4), p.is_self = num(f, 5);
      players_next.push_back(p);
    } else if (verb == "PLAYERS_END") {
      players.swap(players_next);
    } else if (verb == "ROOM_BEGIN") {
      const std::string id = field(f, 0);
      // The server can send the block again for the same room, for example with new settings, and
      // the chat survives that; another id means another room, so its chat starts empty.
      if (id != room_id) lobby_chat.clear();
      room_id = id, room_name = field(f, 1);
      room_max = num(f, 2), delay = num(f, 3), rollback = num(f, 4), prediction = num(f, 5), multitap = num(f, 6);
      room_lan = num(f, 7) != 0;
      endpoint = field(f, 8);
      members_next.clear();
      reading_room = true;
    } else if (verb == "M") {
      if (reading_room && members_next.size() < 16)
        members_next.push_back({num(f, 0), field(f, 1), field(f, 2), num(f, 3), num(f, 4), num(f, 5)});
    } else if (verb == "ROOM_END") {
      members.swap(members_next);
      reading_room = false;
      // Set only once the member list is complete, so a new room does not show up with members
      // missing.
      in_room = true;
    } else if (verb == "LEFT") {
      in_room = false;
      members.clear();
      lobby_chat.clear();
      room_id.clear();
    } else if (verb == "LINE") {
      // "S" selects the server-wide chat; any other value goes to the room's chat.
      std::vector<LobbyLine>& log = field(f, 0) == "S" ? server_chat : lobby_chat;
      LobbyLine x;
      // strtoul covers the whole unsigned 32-bit range, where atoi would stop at 2147483647.
      x.serial = static_cast<uint32_t>(std::strtoul(field(f, 1).c_str(), nullptr, 10));
      x.name = field(f, 2), x.account = field(f, 3), x.id = field(f, 4), x.notice = num(f, 5), x.text = field(f, 6);
      log.push_back(x);
      // Dropping the oldest line shifts every index down by one, while the serial stays with its
      // line.
      if (log.size() > kMaxChat) log.erase(log.begin());
    } else if (verb == "ERROR") {
      error = field(f, 0);
    } else if (verb == "RESULT") {
      // "RESULT create 0": the verb and the code are space-separated
      const std::string rest = l.substr(space + 1);
      const size_t sp = rest.find(' ');
      // "RESULT create 0" gives the verb "create" and the code 0. Without a code the result is -1,
      // the same value ask() returns when no answer comes.
      result_verb = rest.substr(0, sp);
      result = sp == std::string::npos ? -1 : std::atoi(rest.c_str() + sp + 1);
      has_result = true;
    } else if (verb == "SWAPASK") {
      // A newer request replaces one that has not been answered.
      swap_asked = true, swap_name = field(f, 0), swap_member = num(f, 1);
    } else if (verb == "SWAPDONE") {
      swap_state = num(f, 0);
    } else if (verb == "LAUNCH") {
      launch = KeshLauncherCNetplayLaunch{};
      launch.pending = 1;
      launch.session = static_cast<uint32_t>(std::strtoul(field(f, 0).c_str(), nullptr, 10));
      launch.seat = num(f, 1);
    }
  }

  // Does one round of socket work: waits up to timeout_ms for activity, finishes a pending
  // connect, sends the queue, reads what has arrived and handles the complete lines. A timeout or
  // a poll error ends the round with nothing changed.
  void pump(int timeout_ms) {
    if (fd < 0) return;
    // Writability is asked for only while connecting or with output queued. An idle socket is
    // nearly always writable, so poll would otherwise return at once and the wait in ask() would
    // become a busy loop.
    pollfd p{fd, static_cast<short>(POLLIN | (connecting || !out.empty() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return;
    if (connecting && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
      // A non-blocking connect reports its end as writability, for success and failure alike;
      // SO_ERROR tells which it was.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        error = "connect_failed";
        return close_socket();
      }
      connecting = false, connected = true;
    }
    if (!connected) return;
    while (!out.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
      // SIGPIPE that would end the process. The socket may take only part of the queue; the rest
      // stays for the next round.
      const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
        return close_socket();
      }
      out.erase(0, static_cast<size_t>(n));
    }
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      // Zero bytes means the server has closed its side.
      if (n == 0) return close_socket();
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
        return close_socket();
      }
      in.append(buffer, static_cast<size_t>(n));
    }
    size_t nl;
    while ((nl = in.find('\n')) != std::string::npos) {
      const std::string l = in.substr(0, nl);
      // The line is taken out of the buffer before it is handled, and a partial line stays until
      // its newline arrives.
      in.erase(0, nl + 1);
      line(l);
      if (fd < 0) return;
    }
    // Measures only the unfinished tail, since complete lines are already gone, and so bounds the
    // memory a line without an end can take.
    if (in.size() > kMaxLine) close_socket();
  }

  // Sends a command and pumps until its answer comes; -1 when none comes in time.
  int ask(const std::string& command, const char* verb) {
    if (fd < 0 || !connected) return -1;
    // Forgets an earlier answer so that it cannot be taken for this one.
    has_result = false;
    send(command);
    const int64_t until = now_ms() + kAnswerWaitMs;
    while (fd >= 0 && !(has_result && result_verb == verb)) {
      const int64_t left = until - now_ms();
      if (left <= 0) return -1;
      // Waits in slices of at most 50 ms; with 30 ms left it waits 30. Other lines are handled
      // meanwhile, so rooms, members and chat may have changed by the time ask() returns.
      pump(static_cast<int>(left < 50 ? left : 50));
    }
    has_result = false;
    // A connection lost during the wait counts as no answer.
    return fd >= 0 ? result : -1;
  }

  // Null until a member list marks one entry as this player. The pointer is good only until the
  // list changes, so do not keep it across a pump.
  const LobbyMember* self() const {
    for (const LobbyMember& m : members)
      if (m.is_self) return &m;
    return nullptr;
  }

  // The rooms that pass the source filter, as pointers into rooms; they become stale when the next
  // listing is swapped in.
  std::vector<const LobbyRoom*> listed() const {
    std::vector<const LobbyRoom*> out_rooms;
    for (const LobbyRoom& r : rooms)
      if (room_source == 0 || (room_source == 1) == (r.lan != 0)) out_rooms.push_back(&r);
    return out_rooms;
  }
};

namespace {

// Valid because psx_lobby_client_create stores the client itself as user_data.
PsxLobbyClient* C(void* ud) { return static_cast<PsxLobbyClient*>(ud); }

void fill_line(const LobbyLine& l, const std::string& self, KeshLauncherCNetplayChatLine* out) {
  put(out->name, l.name);
  put(out->message_id, l.id);
  put(out->account_id, l.account);
  put(out->text, l.text);
  // Before HELLO has given this client an account, no line counts as its own.
  out->own = !self.empty() && l.account == self;
  out->notice = l.notice;
  out->serial = l.serial;
}

// The address never changes after creation, so the pointer stays good until the client is
// destroyed.
const char* cb_get_lobby_url(void* ud) { return C(ud)->address.c_str(); }

const char* cb_default_player_name(void*) { return "Player"; }

// Starts a connection and does nothing when a socket already exists. The name lookup blocks the
// caller, but the connect itself does not; pump() completes it.
void cb_connect(void* ud) {
  PsxLobbyClient* c = C(ud);
  if (c->fd >= 0) return;
  addrinfo hints{};
  // IPv4 only, matching the socket created below; only the first address found is tried.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(c->host.c_str(), std::to_string(c->port).c_str(), &hints, &found) != 0 || !found) {
    c->error = "connect_failed";
    return;
  }
  c->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (c->fd >= 0) {
    // Commands are short lines, so they are sent at once instead of being held back to be merged.
    const int one = 1;
    ::setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(c->fd, found->ai_addr, found->ai_addrlen) == 0) {
      // The connect can finish immediately; otherwise EINPROGRESS leaves the outcome to pump().
      c->connected = true;
    } else if (errno == EINPROGRESS) {
      c->connecting = true;
    } else {
      c->error = "connect_failed";
      c->close_socket();
    }
  }
  ::freeaddrinfo(found);
  if (c->name.empty()) c->name = cb_default_player_name(ud);  // lobbyd seats only named players
  // The queue is empty at this point, so NAME is the first command the server gets.
  if (c->fd >= 0) c->send("NAME " + c->name);
}

int cb_is_connected(void* ud) { return C(ud)->connected ? 1 : 0; }
int cb_is_connecting(void* ud) { return C(ud)->connecting ? 1 : 0; }
// A timeout of 0, so the launcher's own loop is never held up here.
void cb_pump(void* ud) { C(ud)->pump(0); }

void cb_set_player_name(void* ud, const char* name) {
  PsxLobbyClient* c = C(ud);
  const std::string n = wire(name, 63);
  // Compares the cleaned text, so a repeated call with the same name sends nothing. Without a
  // connection the name is only remembered, and cb_connect sends it later.
  if (n == c->name) return;
  c->name = n;
  c->send("NAME " + n);
}

void cb_request_room_list(void* ud) {
  PsxLobbyClient* c = C(ud);
  if (!c->connected && !c->connecting) return;
  // The clock starts when the PING is queued, so any time until it is actually sent counts towards
  // the latency. PING goes ahead of LIST so that it does not wait behind the listing.
  c->ping_sent = now_ms();
  c->send("PING 1");
  c->send("LIST");
}

// Counts after the source filter, matching the indices cb_get_room takes.
int cb_room_count(void* ud) { return static_cast<int>(C(ud)->listed().size()); }

// The index refers to the filtered list as it is now; a pump or a change of source between calls
// can put another room there.
int cb_get_room(void* ud, int index, KeshLauncherCNetplayRoom* out) {
  PsxLobbyClient* c = C(ud);
  const std::vector<const LobbyRoom*> list = c->listed();
  if (!out || index < 0 || index >= static_cast<int>(list.size())) return 0;
  const LobbyRoom& r = *list[static_cast<size_t>(index)];
  put(out->id, r.id);
  put(out->name, r.name);
  out->players = r.players;
  out->max_players = r.max_players;
  out->has_password = r.locked;
  out->latency_ms = c->latency;
  out->latency_estimated = 1;  // the round trip to the server, not to the room's host
  return 1;
}

int cb_local_address(void*, char* buffer, int capacity) {
  if (!buffer || capacity < 10) return 0;
  std::snprintf(buffer, static_cast<size_t>(capacity), "127.0.0.1");
  return 1;
}

int cb_host_address(void*, int index, KeshLauncherCNetplayAddress* out) {
  if (!out || index != 0) return 0;
  put(out->address, "127.0.0.1");
  put(out->label, "This machine");
  return 1;
}

// Blocks until the server answers and returns its code, or -1 without a connection or an answer.
// Commands leave in order, so a changed name reaches the server before CREATE.
int cb_create_room(void* ud, const char* name, const char* endpoint, const char* password, KeshLauncherCSettings* settings,
                   int lan_only, int max_players) {
  // A LAN host never went through the server list, which is where the player's name is sent.
  if (settings && settings->NetplayName[0]) cb_set_player_name(ud, settings->NetplayName);
  return C(ud)->ask("CREATE " + wire(name, 159) + "\t" + wire(endpoint, 95) + "\t" + wire(password, 63) + "\t" +
                        (lan_only ? "1" : "0") + "\t" + std::to_string(max_players),
                    "create");
}

// Blocks like cb_create_room. The room itself is filled in by the ROOM lines, not by this result.
int cb_join_room(void* ud, const char* id, const char* password, const char*) {
  return C(ud)->ask("JOIN " + wire(id, 39) + "\t" + wire(password, 63), "join");
}

void cb_leave_room(void* ud) {
  PsxLobbyClient* c = C(ud);
  c->send("LEAVE");
  // The room is left locally at once, without waiting for the server's LEFT line.
  c->in_room = false;
  c->members.clear();
  c->lobby_chat.clear();
}

int cb_in_room(void* ud) { return C(ud)->in_room ? 1 : 0; }

// 0 as long as no member entry is marked as this player.
int cb_is_host(void* ud) {
  const LobbyMember* me = C(ud)->self();
  return me && me->is_host ? 1 : 0;
}

int cb_member_count(void* ud) { return static_cast<int>(C(ud)->members.size()); }

int cb_get_member(void* ud, int index, KeshLauncherCNetplayMember* out) {
  PsxLobbyClient* c = C(ud);
  if (!out || index < 0 || index >= static_cast<int>(c->members.size())) return 0;
  const LobbyMember& m = c->members[static_cast<size_t>(index)];
  out->seat = m.seat;
  put(out->name, m.name);
  put(out->account_id, m.account);
  out->ready = m.ready;
  out->is_host = m.is_host;
  out->is_self = m.is_self;
  // Member lines carry no latency, so the others are shown with this client's own round trip to
  // the server.
  out->latency_ms = m.is_self ? 0 : c->latency;
  return 1;
}

// Only sends the request; the seats shown change when the server sends a new member list.
int cb_move_member(void* ud, int from, int to) {
  C(ud)->send("MOVE " + std::to_string(from) + "\t" + std::to_string(to));
  return 0;
}

int cb_start_match(void* ud, KeshLauncherCSettings*) {
  PsxLobbyClient* c = C(ud);
  if (!c->connected) return -1;
  c->send("START");
  // 0 means that START was queued, not that a match begins; that is announced by a LAUNCH line.
  return 0;
}

int cb_launch_pending(void* ud) { return C(ud)->launch.pending ? 1 : 0; }
void cb_clear_launch(void* ud) { C(ud)->launch = KeshLauncherCNetplayLaunch{}; }

// Reading does not consume the launch. It stays pending until cb_clear_launch, so it would be
// reported again without that call.
int cb_get_launch(void* ud, KeshLauncherCNetplayLaunch* out) {
  if (!out || !C(ud)->launch.pending) return 0;
  *out = C(ud)->launch;
  return 1;
}

void cb_kick_member(void* ud, int member) { C(ud)->send("KICK " + std::to_string(member)); }

const char* cb_last_error(void* ud) {
  PsxLobbyClient* c = C(ud);
  // A copy, so that clearing the error or pumping does not invalidate the text; it lasts until the
  // next call of this function.
  c->returned = c->error;
  return c->returned.c_str();
}

void cb_clear_error(void* ud) { C(ud)->error.clear(); }

int cb_input_delay(void* ud) { return C(ud)->delay; }
// The value read by cb_input_delay changes only when the server announces the room again; the
// other setting pairs below work the same way.
void cb_set_input_delay(void* ud, int v) { C(ud)->send("SET delay\t" + std::to_string(v)); }
// room_max keeps its last value after leaving, hence the check.
int cb_room_max_players(void* ud) { return C(ud)->in_room ? C(ud)->room_max : 0; }
int cb_rollback_enabled(void* ud) { return C(ud)->rollback; }
void cb_set_rollback(void* ud, int v) { C(ud)->send(std::string("SET rollback\t") + (v ? "1" : "0")); }
int cb_input_prediction(void* ud) { return C(ud)->prediction; }
void cb_set_input_prediction(void* ud, int v) { C(ud)->send("SET prediction\t" + std::to_string(v)); }
int cb_multitap_analog(void* ud) { return C(ud)->multitap; }
void cb_set_multitap_analog(void* ud, int v) { C(ud)->send(std::string("SET multitap\t") + (v ? "1" : "0")); }

int cb_request_seat(void* ud, int place) { return C(ud)->ask("SEAT " + std::to_string(place), "seat"); }

int cb_request_swap(void* ud, int place) {
  PsxLobbyClient* c = C(ud);
  const int r = c->ask("SWAP " + std::to_string(place), "swap");
  // 1 is set only when the server took the request with code 0; a SWAPDONE line or
  // cb_clear_swap_result replaces it.
  if (r == 0) c->swap_state = 1;
  return r;
}

// Reports the request without consuming it, so it can be polled until cb_answer_swap. Either
// output may be null, and a long name is cut to the capacity.
int cb_swap_request(void* ud, char* name, int capacity, int* member) {
  PsxLobbyClient* c = C(ud);
  if (!c->swap_asked) return 0;
  if (name && capacity > 0) std::snprintf(name, static_cast<size_t>(capacity), "%s", c->swap_name.c_str());
  if (member) *member = c->swap_member;
  return 1;
}

void cb_answer_swap(void* ud, int accept) {
  PsxLobbyClient* c = C(ud);
  if (!c->swap_asked) return;
  // Cleared before sending, so a second answer to the same request is not sent.
  c->swap_asked = false;
  c->send(accept ? "ANSWER 1" : "ANSWER 0");
}

int cb_swap_request_state(void* ud) { return C(ud)->swap_state; }
void cb_clear_swap_result(void* ud) { C(ud)->swap_state = 0; }

int cb_lobby_chat_send(void* ud, const char* text) {
  PsxLobbyClient* c = C(ud);
  if (!c->in_room || !text || !text[0]) return -1;
  // Nothing is added to the log here; the line shows up only if the server sends it back as a
  // LINE.
  c->send("CHAT " + wire(text, 255));
  return 0;
}

int cb_lobby_chat_count(void* ud) { return static_cast<int>(C(ud)->lobby_chat.size()); }

int cb_lobby_chat_line(void* ud, int index, KeshLauncherCNetplayChatLine* out) {
  PsxLobbyClient* c = C(ud);
  if (!out || index < 0 || index >= static_cast<int>(c->lobby_chat.size())) return 0;
  fill_line(c->lobby_chat[static_cast<size_t>(index)], c->account, out);
  return 1;
}

int cb_online_player_count(void* ud) { return static_cast<int>(C(ud)->players.size()); }

int cb_get_online_player(void* ud, int index, KeshLauncherCNetplayPlayer* out) {
  PsxLobbyClient* c = C(ud);
  if (!out || index < 0 || index >= static_cast<int>(c->players.size())) return 0;
  *out = c->players[static_cast<size_t>(index)];
  return 1;
}

int cb_server_chat_send(void* ud, const char* text) {
  PsxLobbyClient* c = C(ud);
  // Needs only a connection, not a room.
  if (!c->connected || !text || !text[0]) return -1;
  c->send("SCHAT " + wire(text, 255));
  return 0;
}

int cb_server_chat_count(void* ud) { return static_cast<int>(C(ud)->server_chat.size()); }

int cb_server_chat_line(void* ud, int index, KeshLauncherCNetplayChatLine* out) {
  PsxLobbyClient* c = C(ud);
  if (!out || index < 0 || index >= static_cast<int>(c->server_chat.size())) return 0;
  fill_line(c->server_chat[static_cast<size_t>(index)], c->account, out);
  return 1;
}

// Accepts 1 to 63 bytes, the same limit cb_set_player_name cuts to, and refuses control
// characters.
int cb_validate_name(void*, const char* name) {
  // The loop reads unsigned bytes: with a signed char, UTF-8 bytes from 0x80 up would be negative
  // and fail the test against 0x20.
  if (!name || !name[0] || std::strlen(name) > 63) return -1;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
    if (*p < 0x20 || *p == 0x7f) return -1;
  return 0;
}

// The blocked list is ';'-joined ids; the server hides their chat from this client.
void cb_set_blocked_list(void* ud, const char* text) { C(ud)->send("BLOCK " + wire(text, 10495)); }

void cb_set_room_source(void* ud, int source) {
  PsxLobbyClient* c = C(ud);
  const int next = source == 1 || source == 2 ? source : 0;
  // The stand-in lobby also serves the LAN rooms, so the LAN list needs the connection too.
  if (next == 1 && c->room_source != 1 && !c->connected && !c->connecting) cb_connect(ud);
  // Stored after the connect check, which needs the old value: only a change to LAN connects, so a
  // failed attempt is not repeated each time the same source is set.
  c->room_source = next;
}

void cb_set_local_ready(void* ud, int ready) {
  PsxLobbyClient* c = C(ud);
  const LobbyMember* me = c->self();
  // Sends only when the wish differs from the state the server last reported, so it can be called
  // repeatedly without sending once they agree.
  if (c->in_room && me && me->ready != (ready ? 1 : 0)) c->send(ready ? "READY 1" : "READY 0");
}

}  // namespace

// Expects "host:port" and returns null for anything else. It opens no connection; that waits for
// the connect callback. The caller owns the client and frees it with psx_lobby_client_destroy.
PsxLobbyClient* psx_lobby_client_create(const char* address) {
  if (!address) return nullptr;
  const std::string a(address);
  // Splits at the last colon: "localhost:7000" gives the host "localhost" and port 7000, while
  // ":7000" has no host and is refused.
  const size_t colon = a.rfind(':');
  if (colon == std::string::npos || colon == 0) return nullptr;
  char* end = nullptr;
  const long port = std::strtol(a.c_str() + colon + 1, &end, 10);
  // Trailing characters, as in "7000x", leave *end nonzero. An empty port parses as 0 and fails
  // the range check.
  if (*end || port < 1 || port > 65535) return nullptr;
  auto* c = new PsxLobbyClient;
  c->address = a;
  c->host = a.substr(0, colon);
  c->port = static_cast<int>(port);
  // The table was zeroed with the client, so an entry not assigned here stays null.
  KeshLauncherCNetplayCallbacks& t = c->table;
  t.user_data = c;
  t.get_lobby_url = cb_get_lobby_url;
  t.connect = cb_connect;
  t.is_connected = cb_is_connected;
  t.pump = cb_pump;
  t.set_player_name = cb_set_player_name;
  t.default_player_name = cb_default_player_name;
  t.request_room_list = cb_request_room_list;
  t.room_count = cb_room_count;
  t.get_room = cb_get_room;
  t.local_address = cb_local_address;
  t.create_room = cb_create_room;
  t.join_room = cb_join_room;
  t.leave_room = cb_leave_room;
  t.in_room = cb_in_room;
  t.is_host = cb_is_host;
  t.member_count = cb_member_count;
  t.get_member = cb_get_member;
  t.move_member = cb_move_member;
  t.start_match = cb_start_match;
  t.launch_pending = cb_launch_pending;
  t.clear_launch = cb_clear_launch;
  t.get_launch = cb_get_launch;
  t.host_address = cb_host_address;
  t.kick_member = cb_kick_member;
  t.last_error = cb_last_error;
  t.clear_error = cb_clear_error;
  t.input_delay = cb_input_delay;
  t.set_input_delay = cb_set_input_delay;
  t.room_max_players = cb_room_max_players;
  t.rollback_enabled = cb_rollback_enabled;
  t.set_rollback = cb_set_rollback;
  t.input_prediction = cb_input_prediction;
  t.set_input_prediction = cb_set_input_prediction;
  t.multitap_analog_enabled = cb_multitap_analog;
  t.set_multitap_analog = cb_set_multitap_analog;
  t.is_connecting = cb_is_connecting;
  t.request_seat = cb_request_seat;
  t.request_swap = cb_request_swap;
  t.swap_request = cb_swap_request;
  t.answer_swap = cb_answer_swap;
  t.swap_request_state = cb_swap_request_state;
  t.clear_swap_result = cb_clear_swap_result;
  t.lobby_chat_send = cb_lobby_chat_send;
  t.lobby_chat_count = cb_lobby_chat_count;
  t.lobby_chat_line = cb_lobby_chat_line;
  t.online_player_count = cb_online_player_count;
  t.get_online_player = cb_get_online_player;
  t.server_chat_send = cb_server_chat_send;
  t.server_chat_count = cb_server_chat_count;
  t.server_chat_line = cb_server_chat_line;
  t.validate_name = cb_validate_name;
  t.set_blocked_list = cb_set_blocked_list;
  t.set_room_source = cb_set_room_source;
  t.set_local_ready = cb_set_local_ready;
  return c;
}

// Closes the socket without sending what is still queued. The table and every text pointer handed
// out end with the client, so the launcher must have stopped using them.
void psx_lobby_client_destroy(PsxLobbyClient* c) {
  if (!c) return;
  c->close_socket();
  delete c;
}

// The table lives inside the client, so it must not be freed separately.
KeshLauncherCNetplayCallbacks* psx_lobby_client_table(PsxLobbyClient* c) { return c ? &c->table : nullptr; }

// Empty unless the client is in a LAN room. The pointer refers to the stored endpoint, which the
// next ROOM_BEGIN overwrites, so copy it before pumping again.
const char* psx_lobby_client_lan_endpoint(const PsxLobbyClient* c) {
  return c && c->in_room && c->room_lan ? c->endpoint.c_str() : "";
}
