// The stand-in lobby server with two of the project's lobby clients on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include "state/psx_lobby_client.h"
#include "testing/test_time.h"
#include "tools/lobbyd/lobbyd_server.h"

namespace {

// The server runs on its own thread; clients are pumped from the test thread, as the launcher would.
class LobbydTest : public ::testing::Test {
 protected:
  // Port 0 avoids clashes with other programs or tests running at once. The thread starts after
  // the server exists, and from then on it alone steps the server.
  void SetUp() override {
    std::string error;
    server_ = lobbyd_create(0, &error);
    ASSERT_NE(server_, nullptr) << error;
    address_ = "127.0.0.1:" + std::to_string(lobbyd_port(server_));
    thread_ = std::thread([this] {
      while (!stop_) lobbyd_step(server_, 5);
    });
  }
  // The order matters: clients go while the server still runs, then the thread is joined, and the
  // server is freed last because the thread uses it. If SetUp failed there is no thread to join,
  // and lobbyd_destroy accepts null.
  void TearDown() override {
    for (PsxLobbyClient* c : clients_) psx_lobby_client_destroy(c);
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    lobbyd_destroy(server_);
  }

  // Returns once the connection is up, so clients made one after another reach the server in that
  // order. The tests rely on this for list positions.
  KeshLauncherCNetplayCallbacks* client(const char* name) {
    PsxLobbyClient* c = psx_lobby_client_create(address_.c_str());
    clients_.push_back(c);
    KeshLauncherCNetplayCallbacks* t = psx_lobby_client_table(c);
    t->set_player_name(t->user_data, name);
    t->connect(t->user_data);
    EXPECT_TRUE(pump_until([t] { return t->is_connected(t->user_data) != 0; }));
    return t;
  }

  // Pumps every client until the condition holds; false after a limit only a fault reaches, even on
  // two busy cores.
  bool pump_until(const std::function<bool()>& done) {
    // Pumps all clients, not just those in the condition, because one client's action also sends
    // lines to others.
    return tv_wait_until([&] {
      for (PsxLobbyClient* c : clients_) {
        KeshLauncherCNetplayCallbacks* t = psx_lobby_client_table(c);
        t->pump(t->user_data);
      }
      return done();
    }, 30);
  }

  // Copies the text before clearing, as the pointer belongs to the client. Clearing lets the next
  // wait for an error see a new one.
  static std::string error_of(KeshLauncherCNetplayCallbacks* t) {
    const char* e = t->last_error(t->user_data);
    std::string s = e ? e : "";
    t->clear_error(t->user_data);
    return s;
  }

  // Searches by seat because the server sends members in the order they connected, which differs
  // from seat order after a move. A seat nobody holds gives a zeroed member, so waiting conditions
  // can call this early.
  static KeshLauncherCNetplayMember member_at(KeshLauncherCNetplayCallbacks* t, int seat) {
    KeshLauncherCNetplayMember m{};
    for (int i = 0; i < t->member_count(t->user_data); ++i) {
      KeshLauncherCNetplayMember x{};
      if (t->get_member(t->user_data, i, &x) && x.seat == seat) return x;
    }
    return m;
  }

  Lobbyd* server_ = nullptr;
  std::string address_;
  // Atomic because the test thread sets it while the server thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<PsxLobbyClient*> clients_;
};

TEST_F(LobbydTest, CreateListJoinAndChat) {
  KeshLauncherCNetplayCallbacks* a = client("Alice");
  KeshLauncherCNetplayCallbacks* b = client("Bob");
  ASSERT_EQ(a->create_room(a->user_data, "Alice's Lobby", "127.0.0.1:7777", "", nullptr, 0, 4), 0);
  EXPECT_TRUE(pump_until([a] { return a->in_room(a->user_data) && a->is_host(a->user_data); }));

  b->request_room_list(b->user_data);
  ASSERT_TRUE(pump_until([b] { return b->room_count(b->user_data) == 1; }));
  KeshLauncherCNetplayRoom room{};
  ASSERT_EQ(b->get_room(b->user_data, 0, &room), 1);
  EXPECT_STREQ(room.name, "Alice's Lobby");
  EXPECT_EQ(room.players, 1);
  EXPECT_EQ(room.max_players, 4);
  EXPECT_EQ(room.has_password, 0);
  EXPECT_GE(room.latency_ms, 0);  // the round trip of the listing's ping
  EXPECT_EQ(room.latency_estimated, 1);

  ASSERT_EQ(b->join_room(b->user_data, room.id, "", "0.0.0.0:7778"), 0);
  // Each member gets its own copy of the room, so one client seeing two members does not show that
  // the other does.
  ASSERT_TRUE(pump_until([a, b] { return a->member_count(a->user_data) == 2 && b->member_count(b->user_data) == 2; }));
  EXPECT_STREQ(member_at(b, 0).name, "Alice");
  EXPECT_EQ(member_at(b, 0).is_host, 1);
  // Alice holds seat 0 as host, so the lowest free seat for Bob is 1.
  EXPECT_STREQ(member_at(b, 1).name, "Bob");
  EXPECT_EQ(member_at(b, 1).is_self, 1);
  EXPECT_EQ(b->is_host(b->user_data), 0);
  EXPECT_EQ(b->room_max_players(b->user_data), 4);

  // Tab separates fields and newline ends a line in the protocol, so this text would break both if
  // it were sent raw.
  ASSERT_EQ(b->lobby_chat_send(b->user_data, "hi\tthere\n"), 0);
  ASSERT_TRUE(pump_until([a, b] { return a->lobby_chat_count(a->user_data) == 1 && b->lobby_chat_count(b->user_data) == 1; }));
  KeshLauncherCNetplayChatLine line{};
  ASSERT_EQ(a->lobby_chat_line(a->user_data, 0, &line), 1);
  EXPECT_STREQ(line.name, "Bob");
  EXPECT_STREQ(line.text, "hi there ");  // control characters never travel
  // Sender and receiver get the same line back from the server; the two checks show that each
  // client works out for itself whether it is its own.
  EXPECT_EQ(line.own, 0);
  EXPECT_GT(line.serial, 0u);
  EXPECT_NE(line.message_id[0], '\0');
  ASSERT_EQ(b->lobby_chat_line(b->user_data, 0, &line), 1);
  EXPECT_EQ(line.own, 1);

  ASSERT_EQ(a->server_chat_send(a->user_data, "server hello"), 0);
  ASSERT_TRUE(pump_until([b] { return b->server_chat_count(b->user_data) == 1; }));

  b->request_room_list(b->user_data);
  ASSERT_TRUE(pump_until([b] { return b->online_player_count(b->user_data) == 2; }));
  KeshLauncherCNetplayPlayer p{};
  // The server lists players in the order they connected, so index 0 is Alice.
  ASSERT_EQ(b->get_online_player(b->user_data, 0, &p), 1);
  EXPECT_STREQ(p.name, "Alice");
  EXPECT_STREQ(p.room_name, "Alice's Lobby");
  EXPECT_EQ(p.hosting, 1);
}

TEST_F(LobbydTest, JoinRefusalsAndLanRooms) {
  KeshLauncherCNetplayCallbacks* a = client("Alice");
  KeshLauncherCNetplayCallbacks* b = client("Bob");
  // The 1 asks for a LAN room, whose id is "lan:" plus the endpoint. Bob can therefore name it
  // without fetching a list. The 2 leaves room for one guest.
  ASSERT_EQ(a->create_room(a->user_data, "Locked", "10.0.0.5:7777", "pw", nullptr, 1, 2), 0);
  // join_room returns the server's own code: -2 for a wrong password, and below -3 for a room that
  // does not exist.
  EXPECT_EQ(b->join_room(b->user_data, "lan:10.0.0.5:7777", "wrong", "0.0.0.0:7778"), -2);
  EXPECT_EQ(b->join_room(b->user_data, "lan:10.0.0.9:7777", "", "0.0.0.0:7778"), -3);
  EXPECT_EQ(b->create_room(b->user_data, "Other", "10.0.0.5:7777", "", nullptr, 0, 2), -4);  // endpoint taken

  b->set_room_source(b->user_data, 2);  // lobby-server rooms only
  b->request_room_list(b->user_data);
  // The server sends the players after the rooms, so once both players show, the rooms have
  // arrived as well. The zero count below then comes from the filter and not from a list still on
  // its way.
  ASSERT_TRUE(pump_until([b] { return b->online_player_count(b->user_data) == 2; }));
  EXPECT_EQ(b->room_count(b->user_data), 0);
  b->set_room_source(b->user_data, 1);
  // No new request is made: changing the source back shows the room from the list already
  // received.
  ASSERT_EQ(b->room_count(b->user_data), 1);
  KeshLauncherCNetplayRoom room{};
  ASSERT_EQ(b->get_room(b->user_data, 0, &room), 1);
  EXPECT_STREQ(room.id, "lan:10.0.0.5:7777");
  EXPECT_EQ(room.has_password, 1);
  ASSERT_EQ(b->join_room(b->user_data, room.id, "pw", "0.0.0.0:7778"), 0);
  KeshLauncherCNetplayCallbacks* c = client("Carol");
  // Alice and Bob fill both seats, so the right password does not help and free_seat finds
  // nothing.
  EXPECT_EQ(c->join_room(c->user_data, room.id, "pw", "0.0.0.0:7779"), -1);  // full
}

TEST_F(LobbydTest, ErrorCodesAndStart) {
  KeshLauncherCNetplayCallbacks* a = client("Alice");
  KeshLauncherCNetplayCallbacks* b = client("Bob");
  // An empty name fails name_ok, which makes this the shortest way to a name_rejected answer.
  b->set_player_name(b->user_data, "");
  ASSERT_TRUE(pump_until([b] { return b->last_error(b->user_data)[0] != '\0'; }));
  EXPECT_EQ(error_of(b), "name_rejected");
  b->set_player_name(b->user_data, "Bob");
  // 120 bytes is over the limit of 95 for a room name. The call reports the -1, and the reason
  // waits in last_error.
  EXPECT_EQ(a->create_room(a->user_data, std::string(120, 'n').c_str(), "127.0.0.1:7777", "", nullptr, 0, 2), -1);
  EXPECT_EQ(error_of(a), "lobby_name_rejected");
  ASSERT_EQ(a->create_room(a->user_data, "Room", "127.0.0.1:7777", "", nullptr, 0, 2), 0);
  // Here 0 does not mean that the match started: the refusal comes later as an ERROR line, so the
  // test has to pump for it.
  ASSERT_EQ(a->start_match(a->user_data, nullptr), 0);
  ASSERT_TRUE(pump_until([a] { return a->last_error(a->user_data)[0] != '\0'; }));
  EXPECT_EQ(error_of(a), "need_players");

  a->request_room_list(a->user_data);
  ASSERT_TRUE(pump_until([a] { return a->room_count(a->user_data) == 1; }));
  KeshLauncherCNetplayRoom room{};
  a->get_room(a->user_data, 0, &room);
  ASSERT_EQ(b->join_room(b->user_data, room.id, "", "0.0.0.0:7778"), 0);
  ASSERT_TRUE(pump_until([a] { return a->member_count(a->user_data) == 2; }));
  b->set_input_delay(b->user_data, 3);
  ASSERT_TRUE(pump_until([b] { return b->last_error(b->user_data)[0] != '\0'; }));
  EXPECT_EQ(error_of(b), "not_host");
  // The same setting from the host is accepted, and Bob learns of it through the room update sent
  // to all members.
  a->set_input_delay(a->user_data, 3);
  ASSERT_TRUE(pump_until([b] { return b->input_delay(b->user_data) == 3; }));

  // JOIN resets the ready flag to 0, so Bob is not ready yet. Alice's own flag is not asked for.
  a->start_match(a->user_data, nullptr);
  ASSERT_TRUE(pump_until([a] { return a->last_error(a->user_data)[0] != '\0'; }));
  EXPECT_EQ(error_of(a), "peer_not_ready");
  b->set_local_ready(b->user_data, 1);
  // The two clients use separate connections with no order between them. Waiting until Alice sees
  // the flag proves that the server handled READY before her START.
  ASSERT_TRUE(pump_until([a] { return member_at(a, 1).ready == 1; }));
  a->start_match(a->user_data, nullptr);
  ASSERT_TRUE(pump_until([a, b] { return a->launch_pending(a->user_data) && b->launch_pending(b->user_data); }));
  KeshLauncherCNetplayLaunch la{}, lb{};
  ASSERT_EQ(a->get_launch(a->user_data, &la), 1);
  ASSERT_EQ(b->get_launch(b->user_data, &lb), 1);
  EXPECT_EQ(la.seat, 0);
  EXPECT_EQ(lb.seat, 1);
  // The session is what ties the players together, so it must match while the seats differ.
  EXPECT_EQ(la.session, lb.session);
  b->clear_launch(b->user_data);
  EXPECT_EQ(b->launch_pending(b->user_data), 0);
}

TEST_F(LobbydTest, SeatsSwapsKickAndBlocks) {
  KeshLauncherCNetplayCallbacks* a = client("Alice");
  KeshLauncherCNetplayCallbacks* b = client("Bob");
  KeshLauncherCNetplayCallbacks* c = client("Carol");
  ASSERT_EQ(a->create_room(a->user_data, "Room", "127.0.0.1:7777", "", nullptr, 0, 4), 0);
  a->request_room_list(a->user_data);
  ASSERT_TRUE(pump_until([a] { return a->room_count(a->user_data) == 1; }));
  KeshLauncherCNetplayRoom room{};
  a->get_room(a->user_data, 0, &room);
  ASSERT_EQ(b->join_room(b->user_data, room.id, "", "0.0.0.0:7778"), 0);
  ASSERT_EQ(c->join_room(c->user_data, room.id, "", "0.0.0.0:7779"), 0);
  // Seats now follow the joins: Alice 0, Bob 1, Carol 2. Later checks build on this.
  ASSERT_TRUE(pump_until([a] { return a->member_count(a->user_data) == 3; }));

  EXPECT_EQ(b->request_seat(b->user_data, 0), -1);  // taken
  // Seat 3 is the last of four and empty, which leaves seat 1 free and Carol still on 2.
  EXPECT_EQ(b->request_seat(b->user_data, 3), 0);
  ASSERT_TRUE(pump_until([a] { return std::strcmp(member_at(a, 3).name, "Bob") == 0; }));

  // Carol, on seat 2, names the seat she wants, and the server passes the question to Bob, who
  // holds it. State 1 means that she is waiting for the answer.
  ASSERT_EQ(c->request_swap(c->user_data, 3), 0);
  EXPECT_EQ(c->swap_request_state(c->user_data), 1);
  char name[64] = {};
  int member = -1;
  ASSERT_TRUE(pump_until([&] { return b->swap_request(b->user_data, name, sizeof name, &member) != 0; }));
  EXPECT_STREQ(name, "Carol");
  // This is the asker's seat, as sent in the SWAPASK line.
  EXPECT_EQ(member, 2);
  b->answer_swap(b->user_data, 1);
  // State 2 comes from the server's "SWAPDONE 2" after a yes; a no would send -1.
  ASSERT_TRUE(pump_until([c] { return c->swap_request_state(c->user_data) == 2; }));
  ASSERT_TRUE(pump_until([a] { return std::strcmp(member_at(a, 3).name, "Carol") == 0; }));
  EXPECT_STREQ(member_at(a, 2).name, "Bob");

  // Alice blocks Carol: Carol's chat no longer reaches her, Bob's does.
  char carol[40] = {};
  // Blocking goes by account, not by name, and Carol sits on seat 3 since the swap.
  std::snprintf(carol, sizeof carol, "%s", member_at(a, 3).account_id);
  ASSERT_NE(carol[0], '\0');
  a->set_blocked_list(a->user_data, carol);
  c->lobby_chat_send(c->user_data, "from carol");
  b->lobby_chat_send(b->user_data, "from bob");
  // Bob blocks nobody, so his two lines show that the server has handled both messages. Alice's
  // count of 1 below then means that a line was held back, not that it is late.
  ASSERT_TRUE(pump_until([b] { return b->lobby_chat_count(b->user_data) == 2; }));
  ASSERT_TRUE(pump_until([a] { return a->lobby_chat_count(a->user_data) == 1; }));
  KeshLauncherCNetplayChatLine line{};
  a->lobby_chat_line(a->user_data, 0, &line);
  EXPECT_STREQ(line.text, "from bob");

  // Kicks by seat, so this removes Carol. She is told with LEFT, and the others get the smaller
  // member list.
  a->kick_member(a->user_data, 3);
  ASSERT_TRUE(pump_until([c] { return c->in_room(c->user_data) == 0; }));
  ASSERT_TRUE(pump_until([a] { return a->member_count(a->user_data) == 2; }));
  // The host leaving closes the room for everyone.
  a->leave_room(a->user_data);
  ASSERT_TRUE(pump_until([b] { return b->in_room(b->user_data) == 0; }));
}

TEST_F(LobbydTest, OverlongLineDropsOnlyThatConnection) {
  KeshLauncherCNetplayCallbacks* a = client("Alice");
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(lobbyd_port(server_)));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // There is no newline in the 64 KiB, so this tests the limit on an unfinished line, which is
  // 2048 bytes.
  const std::string junk(64 * 1024, 'x');
  (void)::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
  char buffer[256];
  ssize_t n;
  // Reads past the HELLO greeting, then blocks until the server closes. That can show up as end of
  // file or as a reset, because the server may close with junk still unread, so both are accepted.
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
  }
  EXPECT_EQ(n == 0 || n < 0, true);  // the server hung up
  ::close(fd);
  a->request_room_list(a->user_data);
  EXPECT_TRUE(pump_until([a] { return a->online_player_count(a->user_data) == 1; }));
  EXPECT_EQ(a->is_connected(a->user_data), 1);
}

TEST(LobbydProgram, PortZeroPrintsItsPort) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(LOBBYD_BIN, "lobbyd", "--port", "0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // The stream takes over the descriptor, so fclose later closes the pipe as well. The write end
  // was closed above so that a child that dies gives end of file here.
  std::FILE* f = ::fdopen(out[0], "r");
  char line[128] = {};
  // A server that never says where it listens fails here, not by hanging.
  pollfd ready{out[0], POLLIN, 0};
  const bool got = ::poll(&ready, 1, static_cast<int>(tv_test_seconds(30) * 1000)) == 1 &&
                   std::fgets(line, sizeof line, f) != nullptr;
  int port = 0;
  // If the text does not match, port stays 0, no client is made, and the checks at the end fail.
  if (got) std::sscanf(line, "lobbyd: listening on 127.0.0.1:%d", &port);
  PsxLobbyClient* c = port > 0 ? psx_lobby_client_create(("127.0.0.1:" + std::to_string(port)).c_str()) : nullptr;
  int connected = 0;
  if (c) {
    KeshLauncherCNetplayCallbacks* t = psx_lobby_client_table(c);
    t->connect(t->user_data);
    // The server is another process: on a loaded machine it may be scheduled late.
    connected = tv_wait_until([t] {
      t->pump(t->user_data);
      return t->is_connected(t->user_data) != 0;
    }, 30);
    psx_lobby_client_destroy(c);
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  // Polls for the exit so that a child ignoring SIGTERM cannot hang the test; it is killed and
  // reaped instead.
  if (!tv_wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30, 5)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  std::fclose(f);
  // The checks come after the cleanup because a failed ASSERT returns at once and would leave the
  // child running.
  ASSERT_TRUE(got);
  EXPECT_GT(port, 0) << line;
  EXPECT_EQ(connected, 1);
  // WIFEXITED tells a normal return from main, after the handler ended the loop, from a death by
  // the signal itself, where the handler did not run.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

namespace {

// lobbyd_set_clock takes a plain function pointer, which cannot carry state, so the fake time is a
// global.
std::atomic<int64_t> g_lobbyd_now{0};
int64_t lobbyd_test_now() { return g_lobbyd_now.load(); }

int lobbyd_connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // The kernel completes the connection from the listen queue, so this blocking call returns
  // before the server accepts. That lets one thread play both sides.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the server did with a connection, stepping it until it greets or hangs up: 1 greeted, 0 closed.
int lobbyd_answer(Lobbyd* server, int fd) {
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  // Uses the real clock, since the fake one stands still unless a test moves it and this loop
  // would then not end.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(tv_test_seconds(30));
  while (std::chrono::steady_clock::now() < until) {
    lobbyd_step(server, 2);
    char buffer[64];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Any bytes count, so the same helper checks for HELLO and, later, for PONG.
    if (n > 0) return 1;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return 0;
  }
  // Neither 1 nor 0, so a timeout fails whichever result the caller expected.
  return -1;
}

}  // namespace

// 64 connections that never speak hold every slot only until the silence limit; one that spoke stays.
TEST(LobbydIdle, SilentConnectionsAreDroppedAndFreeTheirSlots) {
  std::string error;
  Lobbyd* server = lobbyd_create(0, &error);
  ASSERT_NE(server, nullptr) << error;
  // Set before the first connection, so that each client is stamped with fake time from the start.
  g_lobbyd_now = 1000;
  lobbyd_set_clock(server, lobbyd_test_now);
  const int port = lobbyd_port(server);
  std::vector<int> silent;
  // These 63 and the talker below make 64, the server's limit. Waiting for each greeting makes
  // sure that the slot is taken before the next one connects.
  for (int i = 0; i < 63; ++i) {
    silent.push_back(lobbyd_connect(port));
    ASSERT_EQ(lobbyd_answer(server, silent.back()), 1) << i;
  }
  const int talker = lobbyd_connect(port);
  ASSERT_EQ(lobbyd_answer(server, talker), 1);
  const std::string ping = "PING 7\n";
  // One whole line is enough to put this client under the 15 minute limit instead of the 10 second
  // one.
  ASSERT_EQ(::send(talker, ping.data(), ping.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ping.size()));
  ASSERT_EQ(lobbyd_answer(server, talker), 1) << "PONG";
  const int refused = lobbyd_connect(port);
  EXPECT_EQ(lobbyd_answer(server, refused), 0) << "the server is full";
  ::close(refused);

  // The limit has to be passed, not just reached: 11001 - 1000 = 10001 is over 10000. The talker
  // has been quiet just as long, but its limit is 900000.
  g_lobbyd_now += 10 * 1000 + 1;
  for (const int fd : silent) EXPECT_EQ(lobbyd_answer(server, fd), 0);
  const int late = lobbyd_connect(port);
  EXPECT_EQ(lobbyd_answer(server, late), 1) << "a slot is free again";
  // Being heard again restarts the talker's time at 11001, so the next jump of 900001 ms is just
  // over its limit.
  ASSERT_EQ(::send(talker, ping.data(), ping.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ping.size()));
  EXPECT_EQ(lobbyd_answer(server, talker), 1) << "the client that spoke is still served";
  g_lobbyd_now += 15 * 60 * 1000 + 1;
  EXPECT_EQ(lobbyd_answer(server, talker), 0) << "until its own long silence";
  for (const int fd : silent) ::close(fd);
  ::close(talker);
  ::close(late);
  lobbyd_destroy(server);
}
