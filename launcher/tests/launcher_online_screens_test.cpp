// The online screens' decisions against a scripted callback table: mode card states, naming, ports,
// room cells, automatic delay, seat drops, chat sending, host and direct-join results, lobby file
// parity; and a few frames drawn headless.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/kesh_moderation.h"
#include "imgui_internal.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_online_screens.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/tests/launcher_fake_mods.h"
#include "launcher/tests/launcher_headless.h"
#include "launcher/tests/launcher_test_support.h"

namespace {

struct Fake {
  int signin_available = 1;
  // The tests script 0 for signed out, 1 while a saved sign-in is being checked and 2 once signed
  // in; 3 gives the online card yet another line.
  int auth = 0;
  std::string account;
  int validate = 0;
  std::vector<std::string> names_sent;
  std::vector<KeshLauncherCNetplayMember> members;
  std::vector<KeshLauncherCNetplayLobbyMod> mods;
  std::vector<std::string> calls;
  int move_result = 0, seat_result = 0, swap_result = 0, may_spectate = 0;
  int create_result = 0;
  std::string created_endpoint;
  // Stays at -1 until create_room is called, a value different from both LAN answers.
  int created_lan = -1;
  int join_result = 0;
  std::string joined;
  int send_result = 0;
  std::vector<std::string> sent;
};
// The table's lambdas cannot capture, so they share this global. SetUp resets it, but not the
// separate g_ variables further down, which their tests reset themselves.
Fake g;

KeshLauncherCNetplayCallbacks make_table() {
  KeshLauncherCNetplayCallbacks t{};
  // Does nothing, but has to be there: with a null connect the online card is switched off.
  t.connect = [](void*) {};
  t.is_connected = [](void*) { return 1; };
  t.signin_available = [](void*) { return g.signin_available; };
  t.start_signin = [](void*) { return 0; };
  t.auth_state = [](void*) { return g.auth; };
  // Points into g.account, so the text is good only until a test changes that string.
  t.account_name = [](void*) { return g.account.c_str(); };
  t.set_player_name = [](void*, const char* n) { g.names_sent.emplace_back(n); };
  t.member_count = [](void*) { return static_cast<int>(g.members.size()); };
  t.get_member = [](void*, int i, KeshLauncherCNetplayMember* out) {
    if (i < 0 || i >= static_cast<int>(g.members.size())) return 0;
    *out = g.members[static_cast<size_t>(i)];
    return 1;
  };
  t.lobby_mod_count = [](void*) { return static_cast<int>(g.mods.size()); };
  t.lobby_mod_get = [](void*, int i, KeshLauncherCNetplayLobbyMod* out) {
    if (i < 0 || i >= static_cast<int>(g.mods.size())) return 0;
    *out = g.mods[static_cast<size_t>(i)];
    return 1;
  };
  // Notes the endpoint and the LAN flag before answering, so an empty created_endpoint means the
  // room was never asked for.
  t.create_room = [](void*, const char*, const char* endpoint, const char*, KeshLauncherCSettings*, int lan, int) {
    g.created_endpoint = endpoint;
    g.created_lan = lan;
    return g.create_result;
  };
  t.join_room = [](void*, const char* id, const char*, const char*) {
    g.joined = id;
    return g.join_result;
  };
  return t;
}

class OnlineScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script and the table come first because launcher_model_init below is given the table and
    // may call it.
    g = Fake{};
    table_ = make_table();
    info_ = launcher_test_ps1_info();
    info_.netplay_enabled = 1;
    info_.netplay_callbacks = &table_;
    m_ = launcher_test_model();
    launcher_model_init(m_.get(), &settings_, &info_, nullptr);
  }
  LauncherScratch scratch_;
  KeshLauncherCNetplayCallbacks table_{};
  KeshLauncherCGameInfo info_{};
  // The settings the model starts from. Choices made on the screens are checked in m_->settings,
  // not here.
  KeshLauncherCSettings settings_{};
  std::unique_ptr<LauncherModel> m_;
};

// A negative latency stands for one not known yet.
KeshLauncherCNetplayMember member(int seat, const char* name, int latency, bool self = false, bool host = false) {
  KeshLauncherCNetplayMember r{};
  r.seat = seat;
  std::snprintf(r.name, sizeof r.name, "%s", name);
  r.latency_ms = latency;
  r.is_self = self;
  r.is_host = host;
  return r;
}

TEST_F(OnlineScreens, OnlineCardFollowsTheSignInStateWithAFiveSecondGrace) {
  // Zero means no check is being timed. The caller owns this value, and np_online_card writes the
  // start time into it.
  double since = 0.0;
  g.auth = 1;
  NpOnlineCard c = np_online_card(m_.get(), 100.0, &since);
  EXPECT_FALSE(c.enabled);
  EXPECT_STREQ(c.description, "Checking your saved sign-in\u2026");
  EXPECT_EQ(since, 100.0);
  // 4.9 seconds after the start at 100.0 the card is still off; at 105.5 the five seconds are over
  // and it can be used.
  c = np_online_card(m_.get(), 104.9, &since);
  EXPECT_FALSE(c.enabled);
  c = np_online_card(m_.get(), 105.5, &since);
  EXPECT_TRUE(c.enabled);
  EXPECT_EQ(c.line, 2);  // "Still checking…"
  g.auth = 2;
  c = np_online_card(m_.get(), 106.0, &since);
  // Leaving the checking state resets the start time, so a later check gets its full five seconds
  // again.
  EXPECT_EQ(since, 0.0);
  EXPECT_EQ(c.line, 3);
  g.auth = 3;
  EXPECT_EQ(np_online_card(m_.get(), 107.0, &since).line, 4);
  g.signin_available = 0;
  c = np_online_card(m_.get(), 108.0, &since);
  // Sign-in being unavailable changes the description but does not switch the card off.
  EXPECT_TRUE(c.enabled);
  EXPECT_STREQ(c.description, "Online play requires Discord sign-in. Sign-in is currently unavailable.");
  // Without connect the card stays off whatever the sign-in says.
  table_.connect = nullptr;
  for (int state : {0, 1, 2, 3}) {
    g.auth = state;
    g.signin_available = 1;
    c = np_online_card(m_.get(), 200.0, &since);
    EXPECT_FALSE(c.enabled) << state;
    EXPECT_STREQ(c.description, "Online play is not available in this build.");
  }
}

TEST_F(OnlineScreens, RenamingFollowsOnlyADefaultLobbyName) {
  np_store_typed_name(m_.get(), "Ann");
  EXPECT_STREQ(m_->netplay_lobby_name, "Ann's Lobby");
  // "Ann's Lobby" is what the old name produces, so it counts as untouched and follows the rename.
  // "Friday racing" does not match that pattern and is kept.
  np_store_typed_name(m_.get(), "Bob");
  EXPECT_STREQ(m_->settings.NetplayName, "Bob");
  EXPECT_STREQ(m_->netplay_lobby_name, "Bob's Lobby");
  std::strcpy(m_->netplay_lobby_name, "Friday racing");
  np_store_typed_name(m_.get(), "Cy");
  EXPECT_STREQ(m_->netplay_lobby_name, "Friday racing");
  EXPECT_EQ(g.names_sent.back(), "Cy");
}

TEST(OnlineCells, PortsLatencySpectatorsQueueAndLayout) {
  // Digits only, with a value from 1 to 65535. Leading zeros are accepted, as "00080" shows, but a
  // sign or a space is not.
  for (const char* bad : {"0", "65536", "12a", "", "-1", "123456", " 80"}) EXPECT_FALSE(np_port_text_valid(bad)) << bad;
  for (const char* good : {"65535", "1", "7777", "00080"}) EXPECT_TRUE(np_port_text_valid(good)) << good;

  char text[32];
  bool dim = false;
  // An unknown latency shows as a dash and an estimated one gets a tilde. Both are dimmed, so only
  // a measured value such as 25 ms is drawn at full strength.
  np_latency_text(-1, false, text, sizeof text, &dim);
  EXPECT_STREQ(text, "\u2014");
  EXPECT_TRUE(dim);
  np_latency_text(40, true, text, sizeof text, &dim);
  EXPECT_STREQ(text, "~40 ms");
  EXPECT_TRUE(dim);
  np_latency_text(25, false, text, sizeof text, &dim);
  EXPECT_STREQ(text, "25 ms");
  EXPECT_FALSE(dim);

  KeshLauncherCNetplayRoom r{};
  // The flag alone is not enough: with max_spectators at 0 there is no place to watch from, so the
  // cell says "No".
  r.allows_spectators = 1;
  np_spectators_text(r, text, sizeof text);
  EXPECT_STREQ(text, "No");
  r.max_spectators = 4, r.spectators = 1;
  np_spectators_text(r, text, sizeof text);
  EXPECT_STREQ(text, "1/4");

  // 75 seconds is 1 * 60 + 15, shown as 1:15. When not queued, the same seconds are ignored.
  np_automatch_label(1, 75, text, sizeof text);
  EXPECT_STREQ(text, "\u26a1 Queued 1:15");
  np_automatch_label(0, 75, text, sizeof text);
  EXPECT_STREQ(text, "\u26a1 Automatch");

  // The panels move beside the list exactly at 880 and 920; one unit less keeps them stacked.
  EXPECT_FALSE(np_players_panel_beside(879.0f));
  EXPECT_TRUE(np_players_panel_beside(880.0f));
  EXPECT_FALSE(np_lobby_side_beside(919.0f));
  EXPECT_TRUE(np_lobby_side_beside(920.0f));

  // 9 is outside the list of reasons. The helper resets the caller's variable to 0 and returns
  // that label, so the text shown and the stored value agree.
  int32_t reason = 9;
  EXPECT_STREQ(np_report_reason_label(&reason), "Harassment");
  EXPECT_EQ(reason, 0);

  char a = 0, b = 0;
  EXPECT_TRUE(np_flag_letters("us", &a, &b));
  // The empty string in front makes this string concatenation; a + b alone would add two integers.
  EXPECT_EQ(std::string() + a + b, "US");
  EXPECT_FALSE(np_flag_letters("u1", &a, &b));
  EXPECT_FALSE(np_flag_letters("u", &a, &b));
  EXPECT_FALSE(np_flag_letters(nullptr, &a, &b));
}

TEST_F(OnlineScreens, AutomaticDelayAndPredictionIgnoreUnknownLatencies) {
  EXPECT_EQ(np_auto_input_delay(100, true), 7);
  EXPECT_EQ(np_auto_prediction(7), 11);
  EXPECT_EQ(np_auto_input_delay(100, false), 7);  // (100 + 32) / 33 + 3
  // The formula gives (0 + 32) / 33 + 3 = 3, which is raised to the minimum of 4. At the other
  // end, 600 gives 632 / 33 + 3 = 22, cut to 20.
  EXPECT_EQ(np_auto_input_delay(0, false), 4);
  EXPECT_EQ(np_auto_input_delay(600, false), 20);
  EXPECT_EQ(np_auto_input_delay(250, true), 10);
  EXPECT_EQ(np_auto_prediction(14), 16);
  EXPECT_EQ(np_auto_prediction(1), 6);
  // Unknown latencies (negative) are not a 20-frame delay.
  EXPECT_EQ(np_auto_input_delay(-1, false), 4);
  g.members = {member(0, "Me", 5, true, true), member(1, "Ann", -1), member(2, "Bo", -1)};
  // With both peers unknown the answer is 0, not -1 and not the local player's 5, so the automatic
  // delay stays at its minimum.
  EXPECT_EQ(np_highest_peer_latency(&table_), 0);
  EXPECT_EQ(np_auto_input_delay(np_highest_peer_latency(&table_), false), 4);
  g.members.push_back(member(3, "Cy", 90));
  g.members[0].latency_ms = 500;  // the local player's own number never counts
  EXPECT_EQ(np_highest_peer_latency(&table_), 90);
}

TEST(OnlineCells, HostWithoutBiosReportCountsAsOnHomeBios) {
  LobbySnapshot s{};
  s.seat_count = 2;
  // The snapshot is built by hand with two taken seats, because the note depends on nothing but
  // its contents.
  s.seat_taken[0] = s.seat_taken[1] = true;
  s.seats[0] = member(0, "Host", 0, true, true);
  s.seats[1] = member(1, "Ann", 0);
  s.seats[1].bios_reported = s.seats[1].has_scph_dump = 1;
  EXPECT_EQ(np_lobby_bios_note(s), 1);
  s.seats[0].bios_reported = s.seats[0].has_scph_dump = 1;
  EXPECT_EQ(np_lobby_bios_note(s), 2);
  // The guest has still reported, but now without a dump, so the two sides differ the other way
  // round from the first check and get their own note.
  s.seats[1].has_scph_dump = 0;
  EXPECT_EQ(np_lobby_bios_note(s), 3);
}

// Seat drops: who may move, who must ask, and what the status line says.
struct DropCase {
  const char* name;
  bool host;
  bool to_spectators;  // the target is in the spectator table (the source is the local player's P2 row)
  // Whether the target place is occupied, which decides between asking for the seat and asking for
  // a swap.
  bool taken;
  bool swap;  // the table offers request_swap
  bool move;  // the table offers move_member
  int may_spectate;
  const char* call;    // the table call made, "" none
  const char* status;  // np_status afterwards
};

TEST_F(OnlineScreens, DropRules) {
  const DropCase cases[] = {
      {"host moves a guest", true, false, true, true, true, 0, "move 2>1", ""},
      {"host crosses without spectating", true, true, false, true, true, 0, "",
       "This room cannot run the match with the host in the spectator table."},
      {"host crosses with spectating", true, true, false, true, true, 1, "move 0>5", ""},
      {"guest asks for a free seat", false, false, false, true, false, 0, "seat 0", ""},
      {"guest asks to swap", false, false, true, true, false, 0, "swap 0", ""},
      {"guest, taken, no swaps", false, false, true, false, false, 0, "", "P1 is taken."},
      {"guest crosses to a free place", false, true, false, false, false, 0, "seat 5", ""},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.name);
    g.calls.clear();
    g.may_spectate = c.may_spectate;
    m_->np_status[0] = '\0';
    // A new table for each case, so a request_swap or move_member slot set by an earlier case is
    // null again.
    KeshLauncherCNetplayCallbacks t = make_table();
    t.user_data = nullptr;
    // The request callbacks write down what was asked and return 0, so np_status stays empty
    // unless lobby_drop itself refuses.
    t.request_seat = [](void*, int p) { g.calls.push_back("seat " + std::to_string(p)); return g.seat_result; };
    if (c.swap) t.request_swap = [](void*, int p) { g.calls.push_back("swap " + std::to_string(p)); return g.swap_result; };
    if (c.move)
      t.move_member = [](void*, int a, int b) {
        g.calls.push_back("move " + std::to_string(a) + ">" + std::to_string(b));
        return g.move_result;
      };
    t.host_may_spectate = [](void*) { return g.may_spectate; };
    // Rows 0 to 2 are the host, the local guest and Ann. When the case is run as the host, the
    // guest's row is no longer the local player.
    KeshLauncherCNetplayMember seats[3] = {member(0, "Host", 0, c.host, true), member(1, "Me", 0, !c.host),
                                           member(2, "Ann", 0)};
    if (c.host) seats[1].is_self = 0;
    bool taken[3] = {true, true, true};
    KeshLauncherCNetplayMember spectators[2] = {};
    bool spectator_taken[2] = {c.taken, false};
    if (c.taken) spectators[0] = member(5, "Watcher", 0);
    // Each view pairs its rows with their taken flags, a count, the first seat number and a
    // letter. Row 0 of the spectator view is therefore seat 5, which gives "move 0>5", while row 0
    // of the first view is called P1.
    const LobbySeatView views[2] = {{seats, taken, 3, 0, false, "P"}, {spectators, spectator_taken, 2, 5, true, "S"}};
    int source = 0, target_index = 0;
    const LobbySeatView* target = &views[0];
    if (c.to_spectators) {
      source = c.host ? 0 : 1;  // the local player's own row
      target = &views[1];
      target_index = 0;
    } else if (c.host) {
      // The host drags Ann from row 2 onto the occupied row 1, which should be recorded as "move
      // 2>1".
      source = 2;
      target_index = 1;
    } else {
      source = 1;
      target_index = 0;
      // The views hold pointers to these arrays, so freeing the host's seat here is still seen by
      // lobby_drop.
      taken[0] = c.taken;
    }
    if (c.host && c.to_spectators) seats[0].is_self = 1;
    lobby_drop(m_.get(), &t, views, 2, *target, target_index, source, c.host);
    // An empty list stands for "no call", so the refused cases also prove that nothing was sent to
    // the host.
    EXPECT_EQ(g.calls.empty() ? std::string() : g.calls.back(), c.call);
    EXPECT_STREQ(m_->np_status, c.status);
  }
}

TEST_F(OnlineScreens, ChatSendTrimsAndKeepsAFailedLine) {
  // Only the send function is filled in; the context and the other two members are null because
  // sending a line does not need them.
  ChatPanelIo io{nullptr, [](void*, const char* text) {
                   g.sent.emplace_back(text);
                   return g.send_result;
                 },
                 nullptr, nullptr};
  char input[256] = "   ";
  // A line of blanks is not sent, but the box is still emptied.
  EXPECT_FALSE(chat_send_input(m_.get(), io, input, "fail"));
  EXPECT_TRUE(g.sent.empty());
  EXPECT_STREQ(input, "");
  std::strcpy(input, "  hi there  ");
  EXPECT_TRUE(chat_send_input(m_.get(), io, input, "fail"));
  EXPECT_EQ(g.sent.back(), "hi there");
  EXPECT_STREQ(input, "");
  // A failed send leaves the typed line in the box so the player can try again, and the caller's
  // own text goes to the status line.
  g.send_result = -1;
  std::strcpy(input, "again");
  EXPECT_FALSE(chat_send_input(m_.get(), io, input, "Chat is not available in this room."));
  EXPECT_STREQ(input, "again");
  EXPECT_STREQ(m_->np_status, "Chat is not available in this room.");
}

// A UDP port held for the test's lifetime.
struct HeldPort {
  int fd = -1;
  int port = 0;
  explicit HeldPort(int from) {
    // Tries up to five ports, 40 apart: from 47777 they are 47817, 47857, 47897 and 47937. If none
    // fits, port stays 0 and the test's ASSERT_GT stops it.
    for (int p = from; p < from + 200 && fd < 0; p += 40) {
      // Both this port and the next must be free, so the room can move one up.
      const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      a.sin_port = htons(static_cast<uint16_t>(p));
      // The second condition is tested while the first port is already bound, so the pair is known
      // to be one held port followed by a free one.
      if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && launcher_udp_port_available(p + 1)) {
        fd = s;
        port = p;
      } else {
        ::close(s);
      }
    }
  }
  ~HeldPort() {
    // No descriptor is kept when all tries failed, as each unsuitable socket was closed inside the
    // loop.
    if (fd >= 0) ::close(fd);
  }
};

TEST_F(OnlineScreens, HostCreateMovesAnOnlineRoomOffAHeldPortAndRefusesALanOne) {
  // Stages a loaded and accepted disc with a fingerprint, so that the port alone decides the
  // outcomes below.
  m_->rom_loaded = 1;
  m_->disc_verdict = 1;
  m_->disc_netplay_ok = 1;
  std::strcpy(m_->disc_fingerprint, "f");
  HeldPort held(47777);
  ASSERT_GT(held.port, 0);
  std::strcpy(m_->netplay_public_address, "10.0.0.5");
  std::snprintf(m_->netplay_port_text, sizeof m_->netplay_port_text, "%d", held.port);
  m_->np_host_lan_only = 0;
  m_->np_host_dialog_open = 1;
  ASSERT_TRUE(np_host_create(m_.get()));
  // The online room moves to the next port, and the port field is rewritten to match, so what the
  // player sees is what was announced.
  EXPECT_EQ(g.created_endpoint, "10.0.0.5:" + std::to_string(held.port + 1));
  EXPECT_EQ(std::string(m_->netplay_port_text), std::to_string(held.port + 1));
  EXPECT_EQ(m_->np_host_dialog_open, 0);

  // Emptied so that it can prove create_room was not reached when the LAN room is refused.
  g.created_endpoint.clear();
  std::snprintf(m_->netplay_port_text, sizeof m_->netplay_port_text, "%d", held.port);
  m_->np_host_lan_only = 1;
  EXPECT_FALSE(np_host_create(m_.get()));
  EXPECT_TRUE(g.created_endpoint.empty());
  EXPECT_EQ(std::string(np_host_create_status()),
            "Port " + std::to_string(held.port) + " is already in use. Choose a different port for this LAN lobby.");

  // The host's own refusal of the port reads the same.
  std::snprintf(m_->netplay_port_text, sizeof m_->netplay_port_text, "%d", held.port + 1);
  // Port + 1 is free, so the launcher's own check passes and create_room is called this time. Its
  // -4 has to lead to the same sentence.
  g.create_result = -4;
  EXPECT_FALSE(np_host_create(m_.get()));
  EXPECT_EQ(std::string(np_host_create_status()),
            "Port " + std::to_string(held.port + 1) + " is already in use. Choose a different port for this LAN lobby.");
}

TEST_F(OnlineScreens, DirectJoinResults) {
  std::strcpy(m_->netplay_direct_address, "10.0.0.5");
  std::strcpy(m_->netplay_direct_port, "7777");
  // The same codes are worded differently here than in np_join_selected: -2 means a wrong password
  // for a typed address, but a general failure for a listed room.
  g.join_result = -2;
  EXPECT_EQ(np_direct_join(m_.get()), -2);
  EXPECT_EQ(g.joined, "lan:10.0.0.5:7777");
  EXPECT_STREQ(m_->np_status, "Incorrect password.");
  g.join_result = -3;
  np_direct_join(m_.get());
  EXPECT_EQ(std::string(m_->np_status).rfind("No response from that IP:port.", 0), 0u);
  // Success has to undo what the failures left behind: the old message goes away, the dialog
  // closes and the LAN endpoint is stored.
  g.join_result = 0;
  m_->np_direct_dialog_open = 1;
  EXPECT_EQ(np_direct_join(m_.get()), 0);
  EXPECT_EQ(m_->np_room_is_lan, 1);
  EXPECT_STREQ(m_->np_lan_endpoint, "10.0.0.5:7777");
  EXPECT_EQ(m_->np_direct_dialog_open, 0);
  EXPECT_STREQ(m_->np_status, "");
}

// features is a comma-separated list of feature ids; the parity test also puts an empty entry in
// it.
KeshLauncherCNetplayLobbyMod lobby_mod(const char* pkg, const char* name, int installed, const char* features) {
  KeshLauncherCNetplayLobbyMod r{};
  std::snprintf(r.package_id, sizeof r.package_id, "%s", pkg);
  std::snprintf(r.name, sizeof r.name, "%s", name);
  r.installed = installed;
  std::snprintf(r.features, sizeof r.features, "%s", features);
  return r;
}

TEST_F(OnlineScreens, LobbyFileParity) {
  // Without a mod provider nothing is missing and the feature ids are the labels.
  g.mods = {lobby_mod("pack", "Pack", 1, "a")};
  EXPECT_TRUE(lobby_local_missing_files(m_.get(), &table_).empty());
  // Repeats, empty entries and entries without a slash are dropped, so five pieces leave only "a,
  // b".
  EXPECT_EQ(lobby_files_labels(m_.get(), "pack/a;pack/a;;nofeature;other/b"), "a, b");
  EXPECT_EQ(lobby_files_labels(m_.get(), ""), "");

  FakeMods mods;
  // The last argument marks a file as required. An optional one such as r2 is never listed as
  // missing.
  mods.add_feature("pack", "a", "A").resources = {FakeMods::resource("r1", "Other game ROM", true),
                                                  FakeMods::resource("r2", "Optional", false)};
  mods.add_feature("pack", "b", "B").resources = {FakeMods::resource("r3", "Other game ROM", true),
                                                  FakeMods::resource("r4", "Sound bank", true)};
  mods.add_feature("gone", "c", "C").resources = {FakeMods::resource("r5", "Never", true)};
  m_->game.mod_provider = &mods.table;
  // The doubled comma gives an empty feature id, which is skipped. "gone" is not installed, so its
  // required file is not asked for either.
  g.mods = {lobby_mod("pack", "Pack", 1, "a,,b"), lobby_mod("gone", "Gone", 0, "c")};
  std::vector<LobbyMissingFile> list = lobby_local_missing_files(m_.get(), &table_);
  ASSERT_EQ(list.size(), 2u);  // one row per label; the missing package adds none
  EXPECT_STREQ(list[0].resource.label, "Other game ROM");
  // r1 and r3 share one label, so the row belongs to the feature that came first.
  EXPECT_EQ(list[0].feature_id, "a");
  EXPECT_STREQ(list[1].resource.label, "Sound bank");
  EXPECT_EQ(lobby_files_labels(m_.get(), "pack/a;pack/b;pack/a"), "Other game ROM, Sound bank");

  // The prompt opens when the list grows, and "Later" holds while it does not.
  std::string seen;
  bool open = false;
  const std::string two = lobby_files_signature(list);
  lobby_files_decide(two, &seen, &open);
  EXPECT_TRUE(open);
  open = false;  // "Later"
  lobby_files_decide(two, &seen, &open);
  EXPECT_FALSE(open);
  // Selects the "Sound bank" file of feature b, which leaves one missing file. A shorter list must
  // not bring the prompt back.
  mods.features[1].resources[1].ok = 1;  // one of them selected
  list = lobby_local_missing_files(m_.get(), &table_);
  ASSERT_EQ(list.size(), 1u);
  lobby_files_decide(lobby_files_signature(list), &seen, &open);
  EXPECT_FALSE(open);
  mods.features[1].resources[1].ok = 0;
  // This is the same pair of files the player already put off, yet the prompt opens again. The
  // shorter list in between was remembered, so going from one file to two counts as growth.
  lobby_files_decide(lobby_files_signature(lobby_local_missing_files(m_.get(), &table_)), &seen, &open);
  EXPECT_TRUE(open);
  // An empty signature closes the prompt and forgets what was seen, so the next missing file
  // starts afresh.
  lobby_files_decide("", &seen, &open);
  EXPECT_FALSE(open);
  EXPECT_TRUE(seen.empty());
}

// ---- Frames drawn headless

TEST_F(OnlineScreens, OnlineCardLeadsSignedOutPlayersThroughTheSignInPage) {
  Headless ui;
  // View 8 is the mode page, 9 the sign-in page and 3 the room list, so the checks below follow
  // the player from page to page.
  launcher_model_set_view(m_.get(), 8);
  ui.frame([&] { draw_netplay_mode_page(m_.get(), kPs); });
  ui.click("##card", [&] { draw_netplay_mode_page(m_.get(), kPs); });  // the online card is drawn last
  EXPECT_EQ(m_->view, 9);
  // Drawing the page is what polls auth_state. While it still answers 0 the page stays, and the
  // first frame after it turns 2 moves on.
  ui.frame([&] { draw_netplay_signin_page(m_.get(), kPs); });
  EXPECT_EQ(m_->view, 9);
  g.auth = 2;  // the browser sign-in finished
  ui.frame([&] { draw_netplay_signin_page(m_.get(), kPs); });
  EXPECT_EQ(m_->view, 3);
  EXPECT_EQ(m_->np_mode, 2);
  EXPECT_STREQ(m_->np_status, "Connecting to lobby server\u2026");
}

// P2's memory card: what the local card offers, the offer sent every lobby frame, and the card icon in
// P2's row, clicked by P2 (offer or withdraw) and by the host (guest cards off or on).
// A disc that verified, so no "Game ROM needed" prompt covers the lobby.
void make_launchable(LauncherModel* m) {
  m->rom_loaded = 1;
  std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%s", "2 MB");
  m->disc_verdict = 1;
  m->bios_ready = 1;
  // ASSERT macros return from the function they stand in, so this helper has to be void.
  ASSERT_TRUE(launcher_model_can_launch(m));
}

// Each entry is (available, offer). An offer of -1 means the player made no choice in that frame,
// and 1 means the card is offered.
std::vector<std::pair<int, int>> g_offers;
std::vector<int> g_guest_cards;
int g_sharing = 1;
int g_hosting = 0;

TEST_F(OnlineScreens, MemoryCardOfferAndP2sCardIcon) {
  struct Case {
    int enabled;
    const char* path;
    int inspected, formatted;
    bool available;
  };
  // A card that was never inspected gets the benefit of the doubt, but one inspected and found
  // unformatted does not. An empty path with the card enabled also counts as available.
  const Case cases[] = {{-1, "/c/card1.mcd", 1, 1, false}, {1, "", 0, 0, true}, {1, "/c/card1.mcd", 1, 1, true},
                        {1, "/c/card1.mcd", 1, 0, false},  {1, "/c/card1.mcd", 0, 0, true}};
  for (const Case& c : cases) {
    m_->settings.Memcard1Enabled = c.enabled;
    std::snprintf(m_->settings.Memcard1Path, sizeof m_->settings.Memcard1Path, "%s", c.path);
    m_->memcard_inspected[0] = static_cast<uint8_t>(c.inspected);
    m_->memcard_formatted[0] = static_cast<uint8_t>(c.formatted);
    EXPECT_EQ(np_memcard_available(m_.get()), c.available) << c.enabled << " " << c.path << " " << c.inspected;
  }
  KeshLauncherCNetplayMember p2 = member(1, "Bob", 20);
  p2.memcard_capable = p2.memcard_present = p2.memcard_offered = 1;
  // The card is in only when P2 offers it and the host allows guest cards; taking away either one
  // is enough to remove it.
  EXPECT_TRUE(np_memcard_in(p2, true));
  EXPECT_FALSE(np_memcard_in(p2, false));
  p2.memcard_offered = 0;
  EXPECT_FALSE(np_memcard_in(p2, true));

  g_offers.clear();
  g_guest_cards.clear();
  g_sharing = 1;
  table_.in_room = [](void*) { return 1; };
  table_.set_memcard_offer = [](void*, int available, int offer) { g_offers.emplace_back(available, offer); };
  table_.memcard_sharing = [](void*) { return g_sharing; };
  table_.set_guest_memcards = [](void*, int allow) { g_guest_cards.push_back(allow); };
  table_.is_host = [](void*) { return g_hosting; };
  g_hosting = 0;
  m_->settings.Memcard1Enabled = 1;
  // Left uninspected, so np_memcard_available answers true, which gives the 1 in each pair checked
  // below.
  m_->memcard_inspected[0] = 0;
  launcher_model_set_view(m_.get(), 7);
  make_launchable(m_.get());
  Headless ui;
  auto lobby = [&] { draw_lobby(m_.get(), kPs); };

  // Local P2 with a card not yet offered: every frame offers availability only; a click offers it.
  KeshLauncherCNetplayMember host = member(0, "Ann", 10, false, true);
  KeshLauncherCNetplayMember self = member(1, "Bob", 20, true);
  self.memcard_capable = self.memcard_present = 1;
  g.members = {host, self};
  ui.frame(lobby);
  ui.frame(lobby);
  ASSERT_FALSE(g_offers.empty());
  EXPECT_EQ(g_offers.back(), std::make_pair(1, -1));
  ui.click("##p2_memcard", lobby);
  // The click draws further frames that may send pairs of their own, so the offer is searched for
  // and not expected at the end.
  EXPECT_NE(std::find(g_offers.begin(), g_offers.end(), std::make_pair(1, 1)), g_offers.end());
  EXPECT_TRUE(g_guest_cards.empty());

  // The host: P2's card in → a click turns guest cards off; guest cards off → a click allows them.
  host.is_self = 1;
  self.is_self = 0;
  // The member rows and the is_host callback both have to change sides, or the screen would be
  // told two different things.
  g_hosting = 1;
  self.memcard_offered = 1;
  // g.members holds copies, so edits to host and self reach the lobby only through this
  // assignment.
  g.members = {host, self};
  ui.frame(lobby);
  ui.click("##p2_memcard", lobby);
  ASSERT_EQ(g_guest_cards.size(), 1u);
  EXPECT_EQ(g_guest_cards[0], 0);
  // The fake records set_guest_memcards without acting on it, so the test switches sharing off by
  // itself before the second click.
  g_sharing = 0;
  ui.click("##p2_memcard", lobby);
  ASSERT_EQ(g_guest_cards.size(), 2u);
  EXPECT_EQ(g_guest_cards[1], 1);

  // Without the offer slot, or on a spectator's row, no icon.
  table_.set_memcard_offer = nullptr;
  ui.frame(lobby);
  EXPECT_EQ(launcher_probe_find("##p2_memcard"), nullptr);
}

// Presses the combo `id` of `window` (combos report no label: found by their id) and draws on until
// its list is open.
template <typename F>
void open_combo(Headless& ui, const char* window, const char* id, F draw) {
  // The window has to have been drawn already, otherwise there is nothing to find under this name.
  ImGuiWindow* w = ImGui::FindWindowByName(window);
  ASSERT_NE(w, nullptr) << window;
  // The id is worked out from the window's own id, so this finds only combos that are not inside a
  // further pushed ID scope.
  const LauncherProbeItem* combo = launcher_probe_find_id(w->GetID(id));
  ASSERT_NE(combo, nullptr) << id;
  ImGuiIO& io = ImGui::GetIO();
  // Move, press and release each get their own frame, because ImGui has to see the combo hovered
  // before the press counts. The last frame draws the opened list.
  io.AddMousePosEvent((combo->x0 + combo->x1) * 0.5f, (combo->y0 + combo->y1) * 0.5f);
  ui.frame(draw);
  io.AddMouseButtonEvent(0, true);
  ui.frame(draw);
  io.AddMouseButtonEvent(0, false);
  ui.frame(draw);
  ui.frame(draw);
}

// The host's "Lobby Settings": the connection type list with an unknown current id, and the multitap
// analog switch on a four-player PS1 game.
int g_connection = 9;
// -1 means the switch was never sent, as both real values are 0 and 1.
int g_multitap_sent = -1;

TEST_F(OnlineScreens, LobbySettingsConnectionTypeAndMultitapAnalog) {
  info_.max_players = 4;
  // SetUp initialised the model before max_players was raised, so it has to be done again for the
  // four-player game.
  launcher_model_init(m_.get(), &settings_, &info_, nullptr);
  ASSERT_TRUE(launcher_model_multitap_analog_available(m_.get()));
  // 9 matches neither of the two offered ids, 3 and 5; the list must still open and allow a
  // choice.
  g_connection = 9;
  g_multitap_sent = -1;
  table_.in_room = [](void*) { return 1; };
  table_.connection_type_count = [](void*) { return 2; };
  // The ids are not the indexes, so ending up with 5 proves that the chosen entry's id was sent
  // and not its position, 1.
  table_.connection_type_name = [](void*, int index, int* id) {
    *id = index == 0 ? 3 : 5;
    return index == 0 ? "Relay" : "Direct";
  };
  table_.connection_type = [](void*) { return g_connection; };
  table_.set_connection_type = [](void*, int id) { g_connection = id; };
  table_.set_multitap_analog = [](void*, int on) { g_multitap_sent = on; };
  table_.is_host = [](void*) { return 1; };
  g.members = {member(0, "Ann", 10, true, true)};
  launcher_model_set_view(m_.get(), 7);
  make_launchable(m_.get());
  m_->np_lobby_settings_open = 1;
  Headless ui;
  auto lobby = [&] { draw_lobby(m_.get(), kPs); };
  ui.frame(lobby);
  ui.frame(lobby);
  for (int i = 0; i < 3; ++i) ui.frame(lobby);
  open_combo(ui, "Lobby Settings", "##connection_type", lobby);
  EXPECT_NE(launcher_probe_find("Direct"), nullptr);
  ui.click("Direct", lobby);
  EXPECT_EQ(g_connection, 5);
  ui.click("Multitap analog (hack)", lobby);
  // The switch has to do two things: tell the host and keep the choice in the player's own
  // settings.
  EXPECT_EQ(g_multitap_sent, 1);
  EXPECT_EQ(m_->settings.MultitapAnalog, 1);
}

// "Your display" at the top of the mode page, the room list and the lobby when the game offers two or
// more sizes, and none with a single size; on each screen the choice picked is the settings field.
TEST_F(OnlineScreens, YourDisplayOnEachOnlineScreen) {
  struct Screen {
    const char* name;
    int view;
    void (*draw)(LauncherModel*, const LauncherTheme&);
  };
  const Screen screens[] = {{"mode page", 8, draw_netplay_mode_page},
                            {"room list", 3, draw_netplay},
                            {"lobby", 7, draw_lobby}};
  // The model is given a pointer to this array, and static storage keeps it valid for each model
  // made in the loop.
  static const char* const kSizes[] = {"4:3", "16:9", "21:9"};
  table_.in_room = [](void*) { return 1; };
  g.members = {member(0, "Ann", 10, true, true)};
  // make_table has no default_player_name slot, so the player's name has to come from the settings
  // here.
  std::snprintf(settings_.NetplayName, sizeof settings_.NetplayName, "%s", "Ann");
  info_.netplay_seats = kSizes;
  for (const Screen& screen : screens)
    for (const int count : {1, 3}) {
      SCOPED_TRACE(std::string(screen.name) + " with " + std::to_string(count) + " sizes");
      info_.netplay_seat_count = count;
      settings_.NetplaySeat = 0;
      // A new model in each round, so a size picked on one screen cannot show up as already chosen
      // on the next.
      m_ = launcher_test_model();
      launcher_model_init(m_.get(), &settings_, &info_, nullptr);
      m_->np_mode = 1;
      make_launchable(m_.get());  // no "Game ROM needed" prompt over the lobby
      launcher_model_set_view(m_.get(), screen.view);
      Headless ui;
      auto draw = [&] { screen.draw(m_.get(), kPs); };
      ui.frame(draw);
      const std::string text = ui.frame_text(draw);
      // Comparing the two truth values checks both directions: the text must be there with three
      // sizes and must be missing with one.
      ASSERT_EQ(text.find("Your display") != std::string::npos, count > 1) << text;
      if (count < 2) continue;
      // ImGui hashes the whole label, including the part before "##", so the full string is needed
      // to find the combo.
      open_combo(ui, "test", "Your display##netplay_view", draw);
      ui.click("16:9", draw);
      // "16:9" is entry 1 of kSizes, and the setting started at 0, so the value can only come from
      // this click.
      EXPECT_EQ(m_->settings.NetplaySeat, 1);
      EXPECT_EQ(m_->view, screen.view);
    }
}

}  // namespace
