/*
 * Runs a text-line lobby over non-blocking loopback sockets with one poll loop and no locks. Each
 * lobbyd_step accepts, reads, then writes; every whole line read goes to command, which changes
 * clients and rooms and queues replies through send, leaving the sockets to the write pass. A
 * client that fails, floods or stays silent is first marked closing and then removed at the end of
 * the step, so client pointers hold while commands run. Room pointers are weaker: leave may erase
 * a room, so they must be looked up again afterwards.
 */
#include "tools/lobbyd/lobbyd_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "state/psx_lobby_wire.h"

namespace {

constexpr size_t kMaxLine = 2048;         // a longer command ends the connection
constexpr size_t kMaxOutput = 1 << 20;    // a client that reads nothing is dropped
constexpr size_t kMaxClients = 64;
constexpr size_t kMaxRooms = 64;
constexpr size_t kMaxChat = 200;
constexpr int kMaxSeats = 8;
// A connection that says nothing is dropped, so silent sockets cannot hold every client slot: one
// that never sent a whole line after this long, and any after a long silence (the launcher asks for
// the room list while its online screen is open).
constexpr int64_t kSilentMs = 10 * 1000;
constexpr int64_t kIdleMs = 15 * 60 * 1000;

// The steady clock keeps changes of the system time from dropping clients early or keeping them
// too long.
int64_t lobbyd_steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct ChatLine {
  uint32_t serial;
  std::string name, account, id, text;
  int notice;
};

struct Client {
  int fd = -1;
  // Counts up from 1 and is not reused, so a number kept in swap_from or Room::host after its
  // client has gone cannot match a newcomer, and -1 matches nobody.
  int number = 0;
  std::string account;
  std::string name;
  // `in` keeps an unfinished line between reads; `out` keeps the bytes the socket has not taken
  // yet.
  std::string in, out;
  int room = -1;  // room number
  int seat = -1;
  int ready = 0;
  int swap_from = -1;  // the client number asking this one to swap
  std::set<std::string> blocked;
  bool closing = false;
  bool spoke = false;     // sent a whole line
  int64_t heard_ms = 0;   // when accepted, then when its last whole line came
};

struct Room {
  int number = 0;
  std::string id, name, endpoint, password;
  bool lan = false;
  int max_players = 2;
  // The role is not handed on: when this client goes, leave closes the room.
  int host = -1;  // client number
  int delay = 6, rollback = 1, prediction = 10, multitap = 0;
  uint32_t chat_serial = 0;
  std::deque<ChatLine> chat;
};

std::string clean(const std::string& s, size_t max) { return lobby_wire_text(s, max); }

// Takes the whole string or nothing: "12" gives 12, while "", "12x" and "2000000" give the
// fallback. errno is cleared first because strtol sets it on overflow but does not reset it on
// success.
int to_int(const std::string& s, int fallback) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (errno || end == s.c_str() || *end || v < -1000000 || v > 1000000) return fallback;
  return static_cast<int>(v);
}

// Reading bytes as unsigned lets UTF-8 names through: 0xC3 as a signed char would be negative and
// count as below 0x20.
bool has_control(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// The limit counts bytes, not letters. Names are refused rather than altered, since a tab inside
// one would shift the fields of the lines it is later sent in.
bool name_ok(const std::string& s, size_t max) { return !s.empty() && s.size() <= max && !has_control(s); }

}  // namespace

struct Lobbyd {
  int listen_fd = -1;
  int port = 0;
  int next_client = 1;
  int next_room = 1;
  uint32_t next_session = 1;
  std::vector<Client> clients;
  std::vector<Room> rooms;
  uint32_t server_serial = 0;
  std::deque<ChatLine> server_chat;
  int64_t (*now_ms)() = lobbyd_steady_ms;

  // Clients marked closing are skipped here and in the other lookups, so they stop counting as
  // members or seat holders before they are removed.
  Client* client(int number) {
    for (Client& c : clients)
      if (c.number == number && !c.closing) return &c;
    return nullptr;
  }
  Room* room(int number) {
    for (Room& r : rooms)
      if (r.number == number) return &r;
    return nullptr;
  }
  // Only queues the line; write_client sends it later. A client whose queue would pass kMaxOutput
  // is marked closing instead, so a reader that stalls cannot grow memory without end.
  void send(Client& c, const std::string& line) {
    if (c.closing) return;
    if (c.out.size() + line.size() + 1 > kMaxOutput) {
      c.closing = true;
      return;
    }
    c.out += line;
    c.out += '\n';
  }
  // The pointers lead into the clients vector and last until accept_clients or drop_closed changes
  // it.
  std::vector<Client*> members(const Room& r) {
    std::vector<Client*> out;
    for (Client& c : clients)
      if (!c.closing && c.room == r.number) out.push_back(&c);
    return out;
  }
  // Picks the lowest empty seat: with seats 0 and 2 taken in a room for four it returns 1. -1
  // means the room is full.
  int free_seat(const Room& r) {
    for (int s = 0; s < r.max_players; ++s) {
      bool taken = false;
      for (Client& c : clients)
        if (!c.closing && c.room == r.number && c.seat == s) taken = true;
      if (!taken) return s;
    }
    return -1;
  }
  Client* at_seat(const Room& r, int seat) {
    for (Client& c : clients)
      if (!c.closing && c.room == r.number && c.seat == seat) return &c;
    return nullptr;
  }

  // Sends each member the whole room rather than a change, so any edit can end with this one call.
  // The last field of an M line marks the receiver's own entry, which is why the lines are built
  // anew per receiver: Alice hosting as client 1 and not ready sees herself as seat 0, Alice,
  // lobbyd-1, 0, 1, 1.
  void push_room(Room& r) {
    for (Client* to : members(r)) {
      send(*to, "ROOM_BEGIN " + r.id + "\t" + r.name + "\t" + std::to_string(r.max_players) + "\t" +
                    std::to_string(r.delay) + "\t" + std::to_string(r.rollback) + "\t" + std::to_string(r.prediction) +
                    "\t" + std::to_string(r.multitap) + "\t" + (r.lan ? "1" : "0") + "\t" + r.endpoint);
      for (Client* m : members(r))
        send(*to, "M " + std::to_string(m->seat) + "\t" + m->name + "\t" + m->account + "\t" +
                      std::to_string(m->ready) + "\t" + (m->number == r.host ? "1" : "0") + "\t" +
                      (m == to ? "1" : "0"));
      send(*to, "ROOM_END");
    }
  }

  // Takes the client out of its room, then erases the room if it is empty or lost its host, or
  // else updates those who stay. Any Room pointer the caller holds may be invalid afterwards.
  void leave(Client& c, bool tell) {
    Room* r = room(c.room);
    // Cleared before members is called, so the leaver is not counted among the rest.
    c.room = -1, c.seat = -1, c.swap_from = -1;
    if (tell) send(c, "LEFT");
    if (!r) return;
    std::vector<Client*> rest = members(*r);
    if (rest.empty()) {
      // Copied out first because r points into the vector that erase_if is shifting.
      const int number = r->number;
      std::erase_if(rooms, [number](const Room& x) { return x.number == number; });
      return;
    }
    if (r->host == c.number) {
      // The room closes with its host, as a host's game would.
      for (Client* m : rest) m->room = -1, m->seat = -1, send(*m, "LEFT");
      const int number = r->number;
      std::erase_if(rooms, [number](const Room& x) { return x.number == number; });
      return;
    }
    push_room(*r);
  }

  // Stores the line in the given log and sends it to `to`, the sender included. Room and server
  // chat each pass their own log and serial. Blocking works on the receiver's side, by the
  // sender's account.
  void add_chat(std::deque<ChatLine>& log, uint32_t& serial, const Client& from, const std::string& text, char scope,
                const std::vector<Client*>& to) {
    // Braced initialisers run left to right, so the id uses the serial already raised: the first
    // line, from client 2, gets serial 1 and id "m1-2".
    ChatLine line{++serial, from.name, from.account, "m" + std::to_string(serial) + "-" + std::to_string(from.number),
                  clean(text, 255), 0};
    log.push_back(line);
    while (log.size() > kMaxChat) log.pop_front();
    const std::string msg = std::string("LINE ") + scope + "\t" + std::to_string(line.serial) + "\t" + line.name +
                            "\t" + line.account + "\t" + line.id + "\t0\t" + line.text;
    for (Client* c : to)
      if (!c->blocked.count(from.account)) send(*c, msg);
  }

  void send_lists(Client& c) {
    send(c, "ROOMS_BEGIN");
    for (Room& r : rooms) {
      // Listings carry just this flag, not the password itself.
      const bool locked = !r.password.empty();
      send(c, "R " + r.id + "\t" + r.name + "\t" + std::to_string(members(r).size()) + "\t" +
                  std::to_string(r.max_players) + "\t" + (locked ? "1" : "0") + "\t" + (r.lan ? "1" : "0"));
    }
    send(c, "ROOMS_END");
    send(c, "PLAYERS_BEGIN");
    for (Client& p : clients) {
      // A connection that has not given a name yet stays out of the player list.
      if (p.closing || p.name.empty()) continue;
      Room* r = room(p.room);
      send(c, "P " + p.name + "\t" + p.account + "\t" + (r ? r->name : "") + "\t" + (r ? "1" : "0") + "\t" +
                  (r && r->host == p.number ? "1" : "0") + "\t" + (&p == &c ? "1" : "0"));
    }
    send(c, "PLAYERS_END");
  }

  // Splits a line at its first space, so "PING 7" gives verb "PING" and rest "7"; a line without a
  // space is all verb. `rest` keeps its tabs for commands that take free text, and `f` holds the
  // same text as fields. r and host describe the state before the command acts.
  void command(Client& c, const std::string& line) {
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    const std::vector<std::string> f = lobby_wire_split(rest);
    Room* r = room(c.room);
    const bool host = r && r->host == c.number;
    if (verb == "PING") {
      send(c, "PONG " + clean(rest, 32));
    } else if (verb == "NAME") {
      if (!name_ok(rest, 63)) return send(c, "ERROR name_rejected");
      c.name = rest;
      if (r) push_room(*r);
    } else if (verb == "LIST") {
      send_lists(c);
    } else if (verb == "BLOCK") {
      // Each BLOCK replaces the whole list, so an empty one unblocks everybody. For
      // "lobbyd-1;lobbyd-2" the first pass finds the separator at 8 and the next starts at 9;
      // empty pieces are skipped.
      c.blocked.clear();
      size_t b = 0;
      while (b <= rest.size() && c.blocked.size() < 512) {
        const size_t e = rest.find(';', b);
        const std::string id = rest.substr(b, e == std::string::npos ? std::string::npos : e - b);
        if (!id.empty()) c.blocked.insert(id);
        if (e == std::string::npos) break;
        b = e + 1;
      }
    } else if (verb == "CREATE") {
      // name, endpoint, password, LAN only, max players
      if (f.size() < 5) return send(c, "RESULT create -1");
      // The ERROR line goes before the RESULT line, so the reason has arrived by the time the
      // client learns that its request failed.
      if (c.name.empty()) return send(c, "ERROR name_rejected"), send(c, "RESULT create -1");
      if (!name_ok(f[0], 95)) return send(c, "ERROR lobby_name_rejected"), send(c, "RESULT create -1");
      if (f[2].size() > 63 || has_control(f[2])) return send(c, "ERROR password_invalid"), send(c, "RESULT create -1");
      if (rooms.size() >= kMaxRooms || f[1].empty() || f[1].size() > 90) return send(c, "RESULT create -1");
      const bool lan = f[3] == "1";
      for (Room& other : rooms)
        if (other.endpoint == f[1]) return send(c, "RESULT create -4");
      // Done after the checks, so a refused CREATE leaves the client in its present room.
      if (r) leave(c, false);
      Room n;
      n.number = next_room++;
      n.id = lan ? "lan:" + f[1] : "room-" + std::to_string(n.number);
      n.name = f[0], n.endpoint = f[1], n.password = f[2], n.lan = lan;
      // Clamped to 2..8: "1" gives 2, "20" gives 8, and text that is not a number gives 2.
      n.max_players = std::max(2, std::min(kMaxSeats, to_int(f[4], 2)));
      n.host = c.number;
      rooms.push_back(n);
      c.room = n.number, c.seat = 0;
      send(c, "RESULT create 0");
      push_room(rooms.back());
    } else if (verb == "JOIN") {
      if (f.size() < 2) return send(c, "RESULT join -1");
      if (c.name.empty()) return send(c, "ERROR name_rejected"), send(c, "RESULT join -1");
      Room* target = nullptr;
      for (Room& x : rooms)
        if (x.id == f[0]) target = &x;
      // A "lan:" id also finds a room by its endpoint, even one that was created without the LAN
      // flag and is listed under a "room-" id.
      if (!target && f[0].rfind("lan:", 0) == 0)
        for (Room& x : rooms)
          if (x.endpoint == f[0].substr(4)) target = &x;
      if (!target) return send(c, "RESULT join -3");
      if (target->password != f[1]) return send(c, "RESULT join -2");
      if (target == r) return send(c, "RESULT join 0");
      // The seat is found before the old room is left, so a full target does not cost the client
      // its place.
      const int seat = free_seat(*target);
      if (seat < 0) return send(c, "RESULT join -1");
      // leave may erase the old room and shift the vector, so the target is remembered by number
      // and looked up again.
      const int number = target->number;
      if (r) leave(c, false);
      target = room(number);
      c.room = number, c.seat = seat, c.ready = 0;
      send(c, "RESULT join 0");
      push_room(*target);
    } else if (verb == "LEAVE") {
      if (r) leave(c, true);
    } else if (verb == "READY") {
      c.ready = rest == "1" ? 1 : 0;
      if (r) push_room(*r);
    } else if (verb == "SEAT") {
      const int place = to_int(rest, -1);
      // at_seat also finds the asker, so asking for one's own seat is refused like any taken one.
      if (!r || place < 0 || place >= r->max_players || at_seat(*r, place)) return send(c, "RESULT seat -1");
      if (host) return send(c, "ERROR host_slot_fixed"), send(c, "RESULT seat -1");
      c.seat = place;
      send(c, "RESULT seat 0");
      push_room(*r);
    } else if (verb == "SWAP") {
      const int place = to_int(rest, -1);
      Client* other = r && place >= 0 ? at_seat(*r, place) : nullptr;
      if (!other || other == &c) return send(c, "RESULT swap -1");
      if (host || other->number == r->host) return send(c, "ERROR host_slot_fixed"), send(c, "RESULT swap -1");
      // One request is held at a time; a later asker replaces an earlier one.
      other->swap_from = c.number;
      send(*other, "SWAPASK " + c.name + "\t" + std::to_string(c.seat));
      send(c, "RESULT swap 0");
    } else if (verb == "ANSWER") {
      // With no request open swap_from is -1, and client returns null. It is cleared at once so
      // that one request gets one answer.
      Client* asker = client(c.swap_from);
      c.swap_from = -1;
      // The asker may have left or changed rooms since asking, and then the answer is dropped.
      if (!asker || !r || asker->room != c.room) return;
      // Swaps the seats as they are now, not as they were when the request was made.
      if (rest == "1") std::swap(asker->seat, c.seat);
      send(*asker, rest == "1" ? "SWAPDONE 2" : "SWAPDONE -1");
      if (rest == "1") push_room(*r);
    } else if (verb == "KICK" || verb == "MOVE") {
      if (!r) return;
      if (!host) return send(c, "ERROR not_host");
      Client* who = at_seat(*r, to_int(f[0], -1));
      if (!who) return;
      if (verb == "KICK") {
        if (who == &c) return;
        return leave(*who, true);
      }
      const int to = f.size() > 1 ? to_int(f[1], -1) : -1;
      // The host took seat 0 on CREATE, and SEAT, SWAP and MOVE all refuse to change that.
      if (who == &c || to == 0) return send(c, "ERROR host_slot_fixed");
      if (to < 0 || to >= r->max_players) return;
      // Moving onto a taken seat trades places: moving seat 1 to 3 puts the member from 3 on 1.
      // This must come before who->seat changes, or at_seat could find `who` itself.
      if (Client* there = at_seat(*r, to)) there->seat = who->seat;
      who->seat = to;
      push_room(*r);
    } else if (verb == "SET") {
      if (!r || f.size() < 2) return;
      if (!host) return send(c, "ERROR not_host");
      const int v = to_int(f[1], -1);
      if (f[0] == "delay" && v >= 0 && v <= 30) r->delay = v;
      else if (f[0] == "rollback") r->rollback = v != 0;
      else if (f[0] == "prediction" && v >= 0 && v <= 30) r->prediction = v;
      else if (f[0] == "multitap") r->multitap = v != 0;
      // Sent even when the value was refused, so clients see the setting that is in force.
      push_room(*r);
    } else if (verb == "CHAT") {
      if (r && !rest.empty()) add_chat(r->chat, r->chat_serial, c, rest, 'L', members(*r));
    } else if (verb == "SCHAT") {
      if (rest.empty()) return;
      std::vector<Client*> all;
      for (Client& x : clients)
        if (!x.closing) all.push_back(&x);
      add_chat(server_chat, server_serial, c, rest, 'S', all);
    } else if (verb == "START") {
      if (!r) return;
      if (!host) return send(c, "ERROR not_host");
      std::vector<Client*> m = members(*r);
      if (m.size() < 2) return send(c, "ERROR need_players");
      // The host is exempt, since sending START already shows that it is ready.
      for (Client* x : m)
        if (x != &c && !x->ready) return send(c, "ERROR peer_not_ready");
      // All members get the same session number but each its own seat. The room stays open after
      // the launch.
      const uint32_t session = next_session++;
      for (Client* x : m) send(*x, "LAUNCH " + std::to_string(session) + "\t" + std::to_string(x->seat));
    } else {
      send(c, "ERROR unknown_command");
    }
  }

  // Accepts until the non-blocking listener has no more to give, since several connections may be
  // waiting behind one poll event.
  void accept_clients() {
    for (;;) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      // A connection over the limit is closed without HELLO, so its client reads end of file.
      if (clients.size() >= kMaxClients) {
        ::close(fd);
        continue;
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Client c;
      c.fd = fd;
      c.number = next_client++;
      c.account = "lobbyd-" + std::to_string(c.number);
      c.heard_ms = now_ms();
      send(c, "HELLO " + c.account);
      clients.push_back(std::move(c));
    }
  }

  // Reads until the socket is empty and runs each complete line at once; a partial line waits in
  // c.in for the next read.
  void read_client(Client& c) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n == 0) return void(c.closing = true);
      if (n < 0) {
        // These three errors are passing ones: poll will report the socket again, so the client
        // stays.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.closing = true;
        return;
      }
      c.in.append(buffer, static_cast<size_t>(n));
      size_t nl;
      // Tested on each round because command may mark this client closing when its output
      // overflows, and its remaining lines must then not run.
      while (!c.closing && (nl = c.in.find('\n')) != std::string::npos) {
        std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > kMaxLine) return void(c.closing = true);
        // Any whole line counts, even an unknown command, and moves the client from the 10 second
        // limit to the 15 minute one.
        c.spoke = true;
        c.heard_ms = now_ms();
        command(c, line);
      }
      // Bounds the unfinished tail too; otherwise a sender that leaves out the newline could grow
      // the buffer forever.
      if (c.in.size() > kMaxLine) return void(c.closing = true);
    }
  }

  // The kernel may take part of the queue, so just the bytes sent are erased. The rest waits, and
  // lobbyd_step asks poll for POLLOUT while it does.
  void write_client(Client& c) {
    while (!c.out.empty()) {
      const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.closing = true;
        return;
      }
      c.out.erase(0, static_cast<size_t>(n));
    }
  }

  void drop_silent() {
    const int64_t now = now_ms();
    for (Client& c : clients)
      if (now - c.heard_ms > (c.spoke ? kIdleMs : kSilentMs)) c.closing = true;
  }

  // Lets rooms know first, then closes the sockets, then erases the records, because the records
  // hold the descriptors. This is the one place where clients leave the vector.
  void drop_closed() {
    for (Client& c : clients)
      if (c.closing && c.room >= 0) {
        c.closing = false;  // let the room hear about it
        c.out.clear();
        leave(c, false);
        c.closing = true;
      }
    for (Client& c : clients)
      if (c.closing) ::close(c.fd);
    std::erase_if(clients, [](const Client& c) { return c.closing; });
  }
};

Lobbyd* lobbyd_create(int port, std::string* error) {
  auto fail = [error](const char* what) -> Lobbyd* {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    return nullptr;
  };
  if (port < 0 || port > 65535) {
    // fail builds its text from errno, which no system call has set at this point.
    errno = EINVAL;
    return fail("port");
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket");
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    // Called before close, which could overwrite the errno that the message reports.
    Lobbyd* r = fail("bind");
    ::close(fd);
    return r;
  }
  auto* s = new Lobbyd;
  s->listen_fd = fd;
  // getsockname has written the bound address back into `a`, so this is the real port even when 0
  // was asked for.
  s->port = ntohs(a.sin_port);
  return s;
}

void lobbyd_destroy(Lobbyd* s) {
  if (!s) return;
  for (Client& c : s->clients) ::close(c.fd);
  ::close(s->listen_fd);
  delete s;
}

int lobbyd_port(const Lobbyd* s) { return s ? s->port : 0; }

// Times already stored in heard_ms are not converted, so set the clock before the first client
// connects.
void lobbyd_set_clock(Lobbyd* s, int64_t (*now_ms)()) {
  if (s) s->now_ms = now_ms ? now_ms : lobbyd_steady_ms;
}

void lobbyd_step(Lobbyd* s, int timeout_ms) {
  if (!s) return;
  std::vector<pollfd> fds;
  fds.push_back({s->listen_fd, POLLIN, 0});
  for (Client& c : s->clients)
    fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
  // A signal makes poll fail with EINTR; returning then lets the caller's loop look at its stop
  // flag.
  if (::poll(fds.data(), fds.size(), timeout_ms) < 0) return;
  // Clients accepted below have no entry in fds, so the read loop stops at the count from before.
  // Their references are taken after the accept because push_back may move the vector.
  const size_t known = s->clients.size();
  if (fds[0].revents & POLLIN) s->accept_clients();
  for (size_t i = 0; i < known; ++i) {
    Client& c = s->clients[i];
    if (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) s->read_client(c);
  }
  for (Client& c : s->clients) s->write_client(c);
  s->drop_silent();
  s->drop_closed();
  // The drops above may have queued LEFT or room updates for others; this second pass sends them
  // now instead of after the next poll.
  for (Client& c : s->clients) s->write_client(c);
}
