// The online-play helpers over the project's lobby client and the stand-in lobbyd on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "launcher/launcher_netplay.h"
#include "launcher/tests/launcher_test_support.h"
#include "state/psx_lobby_client.h"
#include "testing/test_time.h"
#include "tools/lobbyd/lobbyd_server.h"

namespace {

// Runs two lobby clients against a lobby server stepped on its own thread. The launcher model acts
// for the guest through the np_ helpers, while the test drives the host directly through its
// callback table. The stages build on each other: connect, list, join, chat, a refused launch,
// then an accepted one.
TEST(LobbyLoopback, GuestJoinsChatsAndTakesTheMatch) {
  LauncherScratch scratch;
  std::string error;
  // Port 0 lets the system pick a free port, which lobbyd_port reports for the address below.
  Lobbyd* server = lobbyd_create(0, &error);
  ASSERT_NE(server, nullptr) << error;
  std::atomic<bool> stop{false};
  std::thread serve([&] {
    while (!stop) lobbyd_step(server, 5);
  });
  const std::string address = "127.0.0.1:" + std::to_string(lobbyd_port(server));
  PsxLobbyClient* host_client = psx_lobby_client_create(address.c_str());
  PsxLobbyClient* guest_client = psx_lobby_client_create(address.c_str());
  KeshLauncherCNetplayCallbacks* host = psx_lobby_client_table(host_client);
  KeshLauncherCNetplayCallbacks* guest = psx_lobby_client_table(guest_client);
  // Pumps both clients before each check, since a condition on one side can depend on a message
  // the other has yet to send.
  auto pump_until = [&](const std::function<bool()>& done) {
    return tv_wait_until([&] {
      host->pump(host->user_data);
      guest->pump(guest->user_data);
      return done();
    }, 20);
  };

  KeshLauncherCGameInfo info = launcher_test_ps1_info();
  info.netplay_enabled = 1;
  // The model gets the guest's table, so every np_ call below acts as Bob.
  info.netplay_callbacks = guest;
  KeshLauncherCSettings settings{};
  std::strcpy(settings.NetplayName, "Bob");
  auto m = launcher_test_model();
  launcher_model_init(m.get(), &settings, &info, nullptr);
  EXPECT_STREQ(m->netplay_host_name, address.c_str());  // the lobby URL from the table

  host->set_player_name(host->user_data, "Alice");
  host->connect(host->user_data);
  np_connect_and_list(m.get());
  EXPECT_STREQ(m->np_status, "Connecting to lobby server\u2026");
  ASSERT_TRUE(pump_until([&] { return host->is_connected(host->user_data) && guest->is_connected(guest->user_data); }));
  ASSERT_EQ(host->create_room(host->user_data, "Alice's Lobby", "127.0.0.1:7777", "", nullptr, 1, 2), 0);
  // The first call only got as far as connecting; now that the guest is connected, this one brings
  // in the room list.
  np_connect_and_list(m.get());
  ASSERT_TRUE(pump_until([&] { return guest->room_count(guest->user_data) == 1; }));

  m->netplay_room_selected = 0;
  np_join_selected(m.get());
  EXPECT_EQ(guest->in_room(guest->user_data), 1);
  EXPECT_EQ(m->np_room_is_lan, 1);
  EXPECT_STREQ(m->np_lan_endpoint, "127.0.0.1:7777");
  EXPECT_EQ(m->np_room_max_players, 2);
  // The guest's own state was checked without pumping, but the host learns of the join only
  // through the server.
  ASSERT_TRUE(pump_until([&] { return host->member_count(host->user_data) == 2; }));
  // Seats count from 0: Alice, who made the room, has 0 and Bob has 1.
  EXPECT_EQ(np_guess_local_seat(m.get()), 1);

  guest->lobby_chat_send(guest->user_data, "hello");
  ASSERT_TRUE(pump_until([&] { return host->lobby_chat_count(host->user_data) == 1; }));
  LobbySnapshot snap;
  np_lobby_snapshot(m.get(), guest, &snap);
  EXPECT_EQ(snap.seated, 2);
  EXPECT_STREQ(snap.seats[0].name, "Alice");
  EXPECT_EQ(snap.waiting_count, 1);  // Bob has not selected his game yet
  EXPECT_TRUE(snap.cannot_launch);

  guest->set_local_ready(guest->user_data, 1);
  ASSERT_TRUE(pump_until([&] {
    // Reads Bob's ready flag from the host's side, so it has crossed the server before the host
    // starts the match.
    KeshLauncherCNetplayMember b{};
    return host->get_member(host->user_data, 1, &b) && b.ready == 1;
  }));
  host->start_match(host->user_data, nullptr);
  ASSERT_TRUE(pump_until([&] { return guest->launch_pending(guest->user_data) != 0; }));
  np_try_launch(m.get());  // no disc here: refused and taken off
  EXPECT_STREQ(m->np_status, "Cannot start: select your Disc first.");
  // The refusal has to clear the pending launch, or the wait after the second start would pass on
  // the old one.
  EXPECT_EQ(guest->launch_pending(guest->user_data), 0);
  EXPECT_EQ(m->exit_request, 0);

  // With the game ready the next start ends the launcher with the record in the settings block.
  m->rom_loaded = 1;
  std::strcpy(m->rom_size_text, "700 MB");
  m->disc_verdict = 1;
  m->bios_ready = 1;
  host->start_match(host->user_data, nullptr);
  ASSERT_TRUE(pump_until([&] { return guest->launch_pending(guest->user_data) != 0; }));
  np_try_launch(m.get());
  EXPECT_EQ(m->exit_request, 1);
  KeshLauncherCNetplayLaunch taken;
  // The settings carry the launch record as plain bytes, so it is copied into a typed object
  // before its fields are read.
  std::memcpy(&taken, m->settings.MatchBlock, sizeof taken);
  EXPECT_EQ(taken.pending, 1);
  EXPECT_EQ(taken.seat, 1);
  EXPECT_GT(taken.session, 0u);

  psx_lobby_client_destroy(host_client);
  psx_lobby_client_destroy(guest_client);
  // The serving thread uses the server until its loop sees the flag, so the join must come before
  // lobbyd_destroy.
  stop = true;
  serve.join();
  lobbyd_destroy(server);
}

}  // namespace
