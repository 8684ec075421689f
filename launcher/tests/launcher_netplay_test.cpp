// The online-play helpers against a scripted callback table.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/kesh_moderation.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_netplay.h"
#include "launcher/tests/launcher_test_support.h"

namespace {

// What the scripted host answers and what it was asked.
struct FakeNet {
  // The defaults describe a host that is already connected and idle, so a test sets only the
  // answers it cares about.
  int connected = 1;
  int connecting = 0;
  int connects = 0;
  int room_lists = 0;
  std::vector<KeshLauncherCNetplayRoom> rooms;
  std::vector<KeshLauncherCNetplayMember> members;
  // Handed back by f_join_room as it stands: 0 is a successful join, and JoinSelectedRoom scripts
  // -2 and -3 as failures.
  int join_result = 0;
  std::string joined_id, joined_password, joined_bind;
  std::string error;
  int clears = 0;
  std::string matchmaking;
  int max_players = 0;
  int room_max = 0;
  std::vector<std::string> blocked_sent;
  std::vector<KeshLauncherCNetplayAddress> addresses;
  KeshLauncherCNetplayLaunch launch{};
  int launch_clears = 0;
};
// The callbacks ignore their void* argument and reach the script through this global, so SetUp has
// to replace it before each test.
FakeNet g_net;
// Keeps the text that f_last_error handed out. Without this copy, f_clear_error would empty the
// very string a caller may still be reading.
std::string g_returned;

int f_is_connected(void*) { return g_net.connected; }
int f_is_connecting(void*) { return g_net.connecting; }
void f_connect(void*) { ++g_net.connects; }
void f_request_room_list(void*) { ++g_net.room_lists; }
void f_set_player_name(void*, const char*) {}
const char* f_default_player_name(void*) { return "Defaulty"; }
int f_room_count(void*) { return static_cast<int>(g_net.rooms.size()); }
// An index outside the list returns 0 and leaves *out untouched, which is how the helpers learn
// that a selected room is gone.
int f_get_room(void*, int i, KeshLauncherCNetplayRoom* out) {
  if (i < 0 || i >= static_cast<int>(g_net.rooms.size())) return 0;
  *out = g_net.rooms[static_cast<size_t>(i)];
  return 1;
}
// Records the arguments before answering, so a refused join is seen as well. All three pointers
// must be non-null, because assigning a null pointer to a std::string is undefined.
int f_join_room(void*, const char* id, const char* pw, const char* bind) {
  g_net.joined_id = id, g_net.joined_password = pw, g_net.joined_bind = bind;
  return g_net.join_result;
}
int f_member_count(void*) { return static_cast<int>(g_net.members.size()); }
int f_get_member(void*, int i, KeshLauncherCNetplayMember* out) {
  if (i < 0 || i >= static_cast<int>(g_net.members.size())) return 0;
  *out = g_net.members[static_cast<size_t>(i)];
  return 1;
}
const char* f_last_error(void*) { return (g_returned = g_net.error).c_str(); }
void f_clear_error(void*) { g_net.error.clear(), ++g_net.clears; }
const char* f_matchmaking_text(void*) { return g_net.matchmaking.c_str(); }
// The LAN answer is one higher on purpose, so a test can tell which kind of room was asked about:
// with max_players at 5, LAN gives 6.
int f_max_players_for(void*, int lan) { return lan ? g_net.max_players + 1 : g_net.max_players; }
int f_room_max_players(void*) { return g_net.room_max; }
// Appends instead of overwriting, so the vector's size counts the sends and a needless repeat
// shows up.
void f_set_blocked_list(void*, const char* text) { g_net.blocked_sent.emplace_back(text); }
int f_host_address(void*, int i, KeshLauncherCNetplayAddress* out) {
  if (i < 0 || i >= static_cast<int>(g_net.addresses.size())) return 0;
  *out = g_net.addresses[static_cast<size_t>(i)];
  return 1;
}
int f_local_address(void*, char* buffer, int capacity) {
  std::snprintf(buffer, static_cast<size_t>(capacity), "192.168.1.9");
  return 1;
}
// Fills *out even when nothing is pending; the return value is what says whether the record
// counts.
int f_get_launch(void*, KeshLauncherCNetplayLaunch* out) {
  *out = g_net.launch;
  return g_net.launch.pending;
}
// Resets the whole record and not just pending, so a test that wants a second launch has to fill
// in the seat again too.
void f_clear_launch(void*) { ++g_net.launch_clears, g_net.launch = KeshLauncherCNetplayLaunch{}; }
int f_relay_guest_pending(void*) { return 1; }

KeshLauncherCNetplayCallbacks full_table() {
  // Value-initialised, so slots not assigned below, such as in_room and input_delay, stay null
  // until a test sets them.
  KeshLauncherCNetplayCallbacks t{};
  t.is_connected = f_is_connected;
  t.is_connecting = f_is_connecting;
  t.connect = f_connect;
  t.request_room_list = f_request_room_list;
  t.set_player_name = f_set_player_name;
  t.default_player_name = f_default_player_name;
  t.room_count = f_room_count;
  t.get_room = f_get_room;
  t.join_room = f_join_room;
  t.member_count = f_member_count;
  t.get_member = f_get_member;
  t.last_error = f_last_error;
  t.clear_error = f_clear_error;
  t.matchmaking_text = f_matchmaking_text;
  t.max_players_for = f_max_players_for;
  t.room_max_players = f_room_max_players;
  t.set_blocked_list = f_set_blocked_list;
  t.host_address = f_host_address;
  t.local_address = f_local_address;
  t.get_launch = f_get_launch;
  t.clear_launch = f_clear_launch;
  t.relay_guest_pending = f_relay_guest_pending;
  return t;
}

class NetplayHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before init(), because the model asks the table for the default player name while
    // it is being initialised.
    g_net = FakeNet{};
    table_ = full_table();
    init();
  }
  // Separate from SetUp so that a test can change g_net and initialise again. It rebuilds info_
  // from scratch, which drops edits made there, but reuses the same model object.
  void init() {
    info_ = launcher_test_ps1_info();
    info_.netplay_enabled = 1;
    info_.netplay_callbacks = &table_;
    // Borrows the buffer of config_, so that string must not change or go away while the model
    // uses it.
    info_.config_path = config_.c_str();
    launcher_model_init(m_.get(), nullptr, &info_, nullptr);
  }
  // Declared before config_, whose initialiser calls scratch_.path(); members are initialised in
  // declaration order.
  LauncherScratch scratch_;
  std::string config_ = (scratch_.path("game") / "config.toml").string();
  KeshLauncherCNetplayCallbacks table_{};
  KeshLauncherCGameInfo info_{};
  std::unique_ptr<LauncherModel> m_ = launcher_test_model();
};

KeshLauncherCNetplayRoom room(const char* id, int max_players, int locked = 0) {
  KeshLauncherCNetplayRoom r{};
  std::snprintf(r.id, sizeof r.id, "%s", id);
  r.max_players = max_players;
  r.has_password = locked;
  return r;
}

TEST_F(NetplayHelpers, InitTakesTheTablesDefaults) {
  EXPECT_STREQ(m_->settings.NetplayName, "Defaulty");
  EXPECT_STREQ(m_->netplay_player_name, "Defaulty");
  EXPECT_STREQ(m_->netplay_lobby_name, "Defaulty's Lobby");
  EXPECT_STREQ(np_effective_name(m_.get()), "Defaulty");
  // Only a second init() picks the new limit up as room capacity. The query with lan set to 1 then
  // goes through f_max_players_for and gives 5 + 1 = 6.
  g_net.max_players = 5;
  init();
  EXPECT_EQ(m_->netplay_room_capacity, 5);
  EXPECT_EQ(launcher_model_netplay_room_max_players(m_.get(), 1), 6);
}

// A game that starts online play at once opens on the room list with its lobby name; one shown again
// after a match also comes back to the room it was in, LAN or not, with that room's settings.
TEST_F(NetplayHelpers, AutostartAndReturnToLobbyOpenOnline) {
  EXPECT_EQ(m_->view, 0) << "neither: the dashboard";
  // Static because a callback slot holds a plain function pointer: the lambda may not capture, yet
  // it can still read a static local.
  static int in_room = 0;
  table_.in_room = [](void*) { return in_room; };
  // The value 3 is the marker looked for in netplay_room_settings[1] below, to see whether the
  // room's own settings were taken.
  table_.input_delay = [](void*) { return 3; };
  struct Case {
    int autostart, back, room;
    const char* lan;
    int is_lan;
    bool room_settings;  // the room's input delay taken
    const char* endpoint;
  };
  const Case cases[] = {
      {1, 0, 0, nullptr, 0, true, ""},
      {0, 1, 0, "10.0.0.5:7777", 0, false, ""},  // the room is gone: only the list
      {0, 1, 1, "10.0.0.5:7777", 1, true, "10.0.0.5:7777"},
      {0, 1, 1, "", 0, true, ""},
  };
  for (const Case& c : cases) {
    in_room = c.room;
    info_.netplay_autostart = c.autostart;
    info_.autostart_lobby_name = "Quick Room";
    info_.netplay_return_to_lobby = c.back;
    info_.netplay_return_lan_endpoint = c.lan;
    // A new model for each row, so an endpoint or view left by the row before cannot make this one
    // pass.
    m_ = launcher_test_model();
    launcher_model_init(m_.get(), nullptr, &info_, nullptr);
    // Names the row in a failure message, for example "100" for autostart. The last two rows both
    // read "011" and differ only in their endpoint.
    const std::string what = std::to_string(c.autostart) + std::to_string(c.back) + std::to_string(c.room);
    EXPECT_EQ(m_->view, 3) << what;
    EXPECT_EQ(m_->netplay_screen, 1) << what;
    EXPECT_EQ(m_->np_room_is_lan, c.is_lan) << what;
    EXPECT_STREQ(m_->np_lan_endpoint, c.endpoint) << what;
    // Compares two truth values, so the row with false also proves that the delay of 3 was not
    // taken when the room no longer exists.
    EXPECT_EQ(m_->netplay_room_settings[1] == 3, c.room_settings) << what;
    if (c.autostart) {
      EXPECT_STREQ(m_->netplay_lobby_name, "Quick Room");
    }
  }
}

TEST_F(NetplayHelpers, JoinSelectedRoom) {
  g_net.rooms = {room("lan:10.0.0.5:7777", 4), room("r-2", 1), room("r-3", 4, 1)};
  m_->netplay_room_selected = -1;
  np_join_selected(m_.get());
  EXPECT_STREQ(m_->np_status, "Select a lobby from the server list.");

  m_->netplay_room_selected = 0;
  np_join_selected(m_.get());
  EXPECT_EQ(g_net.joined_id, "lan:10.0.0.5:7777");
  EXPECT_EQ(g_net.joined_password, "");
  // rfind with position 0 tests for a prefix. Only the address is fixed; the port depends on which
  // ones are free on the machine.
  EXPECT_EQ(g_net.joined_bind.rfind("0.0.0.0:", 0), 0u);
  EXPECT_EQ(m_->np_room_is_lan, 1);
  EXPECT_STREQ(m_->np_lan_endpoint, "10.0.0.5:7777");
  EXPECT_EQ(m_->np_room_max_players, 4);

  // Another id clears the LAN state; a limit of 1 means unknown.
  g_net.max_players = 3;
  // Room r-2 reports a limit of 1, so the table is asked instead. The answer 3, not 4, also shows
  // that it was asked about an online room.
  m_->netplay_room_selected = 1;
  np_join_selected(m_.get());
  EXPECT_EQ(m_->np_room_is_lan, 0);
  EXPECT_STREQ(m_->np_lan_endpoint, "");
  EXPECT_EQ(m_->np_room_max_players, 3);

  m_->netplay_room_selected = 2;  // locked: the password prompt finishes the join
  // Still holds "r-2" from the join above. Emptied so that the check below can prove no join was
  // sent while the prompt is open.
  g_net.joined_id.clear();
  // A password typed for an earlier room must not be carried into the new prompt.
  std::strcpy(m_->np_password, "old");
  np_join_selected(m_.get());
  EXPECT_EQ(m_->np_join_password_open, 1);
  EXPECT_STREQ(m_->np_password, "");
  EXPECT_EQ(g_net.joined_id, "");

  // Only three rooms are listed, so index 7 stands for a selection that outlived a shorter list.
  m_->netplay_room_selected = 7;
  np_join_selected(m_.get());
  EXPECT_STREQ(m_->np_status, "Selected lobby is no longer available.");
  // Both failures are tried on room 0, the LAN one, and each code must give its own sentence in
  // np_status.
  for (const auto& [code, text] : std::vector<std::pair<int, const char*>>{
           {-3, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list."},
           {-2, "Could not join lobby."}}) {
    g_net.join_result = code;
    m_->netplay_room_selected = 0;
    np_join_selected(m_.get());
    EXPECT_STREQ(m_->np_status, text);
  }
}

TEST_F(NetplayHelpers, ErrorCodesBecomeSentencesAndAreCleared) {
  struct Case {
    const char* code;
    const char* matchmaking;
    const char* status;
  };
  // The two cooldown rows differ only in the matchmaking text: when the host supplies one it
  // replaces the built-in wording.
  const Case cases[] = {
      {"foo", "", "Lobby error: foo"},
      {"%s%n%s", "", "Lobby error: %s%n%s"},  // never a format
      {"cooldown", "", "Matchmaking: Cooldown For Declining"},
      {"cooldown", "wait 30 s", "Matchmaking: wait 30 s"},
      {"need_players", "", "Need two players before starting."},
      {"not_host", "", "Only the host can start the match."},
      {"relay_unavailable", "",
       "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to show connected "
       "and remove any spectators."},
      {"need_players2", "", "Lobby error: need_players2"},  // whole codes only
  };
  for (const Case& c : cases) {
    g_net.error = c.code;
    g_net.matchmaking = c.matchmaking;
    // Emptied for each row, so a sentence left by the previous code cannot satisfy the check.
    m_->np_status[0] = '\0';
    const int clears = g_net.clears;
    np_ingest_last_error(m_.get(), &table_);
    EXPECT_STREQ(m_->np_status, c.status) << c.code;
    EXPECT_EQ(g_net.clears, clears + 1) << c.code;
  }
  // A rejected name is handled apart from the other codes: the stored name is wiped and the name
  // dialog opens with its own message.
  g_net.error = "name_rejected";
  np_ingest_last_error(m_.get(), &table_);
  EXPECT_STREQ(m_->settings.NetplayName, "");
  EXPECT_EQ(m_->np_player_dialog_open, 1);
  EXPECT_EQ(m_->np_name_prompted, 1);
  EXPECT_STREQ(m_->np_player_dialog_msg, "That name can't be used. Please pick another one.");
  // The call above already cleared the error through f_clear_error, so this one reads an empty
  // text and the count has to stand still.
  const int clears = g_net.clears;
  np_ingest_last_error(m_.get(), &table_);  // nothing pending: nothing cleared
  EXPECT_EQ(g_net.clears, clears);
}

TEST_F(NetplayHelpers, ConnectAndList) {
  g_net.connected = 0;
  np_connect_and_list(m_.get());
  EXPECT_EQ(g_net.connects, 1);
  // The room list is asked for even though the connection is not up yet.
  EXPECT_EQ(g_net.room_lists, 1);
  EXPECT_EQ(m_->netplay_screen, 1);
  EXPECT_STREQ(m_->np_status, "Connecting to lobby server\u2026");
  // connected is still 0 here, so the connecting flag alone must hold back a second connect.
  g_net.connecting = 1;
  np_connect_and_list(m_.get());
  EXPECT_EQ(g_net.connects, 1);  // already connecting
}

TEST_F(NetplayHelpers, BlockedListOncePerConnectionAndOnChange) {
  // Loads the moderation list from the scratch folder before any entry is set.
  kesh_moderation_load(scratch_.path().c_str());
  kesh_moderation_set("acct-1", "Mallory", 2);
  g_net.connected = 1;
  np_push_blocks(m_.get());
  np_push_blocks(m_.get());
  ASSERT_EQ(g_net.blocked_sent.size(), 1u);
  EXPECT_EQ(g_net.blocked_sent[0], "acct-1");
  kesh_moderation_set("acct-2", "Eve", 2);
  np_push_blocks(m_.get());
  ASSERT_EQ(g_net.blocked_sent.size(), 2u);
  EXPECT_EQ(g_net.blocked_sent[1], "acct-1;acct-2");
  // The push made while disconnected lets the helper notice the drop. Over the two calls the count
  // goes from 2 to 3, so the same list is sent once more after reconnecting.
  g_net.connected = 0;
  np_push_blocks(m_.get());
  g_net.connected = 1;
  np_push_blocks(m_.get());  // a new connection hears it again
  EXPECT_EQ(g_net.blocked_sent.size(), 3u);
  // The moderation calls take no model, so their entries are not tied to this fixture. Level 0
  // takes both players off the list again for later tests.
  kesh_moderation_set("acct-1", "", 0);
  kesh_moderation_set("acct-2", "", 0);
}

TEST_F(NetplayHelpers, HostAddresses) {
  KeshLauncherCNetplayAddress a{}, b{};
  std::strcpy(a.address, "10.0.0.2"), std::strcpy(a.label, "LAN");
  std::strcpy(b.address, "10.0.0.3"), std::strcpy(b.label, "VPN");
  g_net.addresses = {a, a, KeshLauncherCNetplayAddress{}, b};
  std::strcpy(m_->np_preferred_ip, "10.0.0.3");
  np_refresh_host_ip(m_.get());
  EXPECT_EQ(m_->np_host_addr_count, 2);
  EXPECT_STREQ(m_->netplay_public_address, "10.0.0.3");
  // With no addresses from the host the helper falls back to local_address, which yields a single
  // entry with a label of its own.
  g_net.addresses.clear();
  np_refresh_host_ip(m_.get());
  ASSERT_EQ(m_->np_host_addr_count, 1);
  EXPECT_STREQ(m_->np_host_addrs[0].label, "Local network");
  EXPECT_STREQ(m_->netplay_public_address, "192.168.1.9");
  // Takes effect without another init(), because the model keeps a pointer to table_ and not a
  // copy of it.
  table_.local_address = nullptr;
  np_refresh_host_ip(m_.get());
  EXPECT_STREQ(m_->netplay_public_address, "Unavailable");
}

TEST_F(NetplayHelpers, SnapshotPlacesSeatsAndIgnoresStrayRecords) {
  auto member = [](int seat, const char* name, int ready, int host = 0) {
    KeshLauncherCNetplayMember r{};
    r.seat = seat, r.ready = ready, r.is_host = host;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    return r;
  };
  // Seat 9 lies outside the four-seat room. That record must count neither as seated, nor as
  // waiting although it is not ready, nor as a spectator.
  g_net.members = {member(0, "Host", 1, 1), member(1, "Ann", 0), member(9, "Stray", 0), member(3, "Bo", 1)};
  KeshLauncherCNetplayMember files = member(2, "Cy", 1);
  files.has_files_info = 1, files.missing_files = 1;
  std::strcpy(files.missing_files_text, "pkg/bios");  // no mod provider: the feature id is the label
  // Added last but seated at 2: the snapshot places members by their seat, not by their position
  // in the list.
  g_net.members.push_back(files);
  g_net.room_max = 4;
  LobbySnapshot s;
  np_lobby_snapshot(m_.get(), &table_, &s);
  EXPECT_EQ(s.seat_count, 4);
  EXPECT_EQ(m_->np_room_max_players, 4);
  // Host, Ann, Cy and Bo. Only Ann is not ready, so she alone makes up the waiting text.
  EXPECT_EQ(s.seated, 4);
  EXPECT_FALSE(s.seat_taken[5]);
  EXPECT_EQ(s.waiting_count, 1);
  EXPECT_STREQ(s.waiting_names, "Ann");
  EXPECT_EQ(s.needs_files_count, 1);
  EXPECT_STREQ(s.needs_files_text, "Cy (bios)");
  EXPECT_EQ(s.spectator_count, 0);
}

TEST_F(NetplayHelpers, LaunchIsTakenOnlyWhenTheGameCanStart) {
  g_net.launch.pending = 1;
  g_net.launch.seat = 1;
  g_net.launch.session = 77;
  np_try_launch(m_.get());  // no disc loaded in the scratch model
  EXPECT_STREQ(m_->np_status, "Cannot start: select your Disc first.");
  // A launch that cannot start is still cleared; otherwise it would stay pending and fail again on
  // each later call.
  EXPECT_EQ(g_net.launch_clears, 1);
  EXPECT_EQ(m_->exit_request, 0);
  // f_clear_launch wiped the record, so it is filled again. With no members scripted, the seat can
  // only come from the pending launch.
  g_net.launch.pending = 1;
  g_net.launch.seat = 2;
  EXPECT_EQ(np_guess_local_seat(m_.get()), 2);
}

// With any one slot missing, every helper still takes its neutral path.
TEST_F(NetplayHelpers, EachSingleSlotMayBeNull) {
  g_net.rooms = {room("r-1", 2)};
  g_net.error = "foo";
  for (int slot = 1; slot <= 124; ++slot) {
    table_ = full_table();
    // Treats the table as an array of pointers, which holds only while its members are
    // pointer-sized. The loop bound has to follow the struct: an index past its end would write
    // outside table_.
    reinterpret_cast<void**>(&table_)[slot] = nullptr;
    m_->netplay_room_selected = 0;
    np_connect_and_list(m_.get());
    np_push_blocks(m_.get());
    np_refresh_host_ip(m_.get());
    np_join_selected(m_.get());
    np_automatch_queue(m_.get(), "");
    np_ingest_last_error(m_.get(), &table_);
    np_try_launch(m_.get());
    (void)np_guess_local_seat(m_.get());
    (void)np_effective_name(m_.get());
    LobbySnapshot s;
    np_lobby_snapshot(m_.get(), &table_, &s);
    // room_max is 0 in this test, so the snapshot has to supply at least two seats by itself.
    EXPECT_GE(s.seat_count, 2) << slot;
  }
}

TEST_F(NetplayHelpers, WithoutTableNothingHappens) {
  info_.netplay_callbacks = nullptr;
  // Calls launcher_model_init directly, since init() would put &table_ back into info_.
  launcher_model_init(m_.get(), nullptr, &info_, nullptr);
  EXPECT_EQ(np_table(m_.get()), nullptr);
  np_connect_and_list(m_.get());
  EXPECT_STREQ(m_->np_status, "");
  EXPECT_EQ(g_net.connects, 0);
}

TEST_F(NetplayHelpers, NetworkSettingsFile) {
  char path[1024];
  ASSERT_TRUE(np_network_settings_path(m_.get(), path, sizeof path));
  EXPECT_EQ(std::string(path), (scratch_.path("game") / "saves/netplay/network settings").string());
  std::strcpy(m_->netplay_host_name, "127.0.0.1:7700");
  std::strcpy(m_->np_preferred_ip, "10.0.0.3");
  std::strcpy(m_->netplay_port_text, "7780");
  ASSERT_TRUE(np_save_network_settings(m_.get()));
  EXPECT_EQ(launcher_test_read(path), "lobby_url=127.0.0.1:7700\npreferred_ip=10.0.0.3\npreferred_port=7780\n");
  EXPECT_FALSE(std::filesystem::exists(scratch_.work() / "saves"));  // never the working folder

  const std::string long_value(400, 'x');
  launcher_test_write(path, "junk\r\nunknown=1\r\nlobby_url=example.net:7000\r\npreferred_ip=\r\nbogus=" + long_value +
                                "preferred_port=9\r\npreferred_port=7790\r\n");
  init();
  ASSERT_TRUE(np_load_network_settings(m_.get()));
  EXPECT_STREQ(m_->netplay_host_name, "example.net:7000");
  EXPECT_STREQ(m_->np_preferred_ip, "");  // an empty value is ignored
  EXPECT_STREQ(m_->netplay_port_text, "7790");  // the tail of a long line is no key

  launcher_test_write(path, "lobby_url=" + long_value + "\n");
  ASSERT_TRUE(np_load_network_settings(m_.get()));
  // The value of 400 characters is cut to 255 instead of the line being dropped.
  EXPECT_EQ(std::strlen(m_->netplay_host_name), 255u);
}

// ---- UDP ports and endpoints ----

// Holds a UDP port bound on 0.0.0.0 for the test's life; port 0 picks a free one.
struct HeldPort {
  explicit HeldPort(int want) {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(want));
    socklen_t n = sizeof a;
    // When 0 was asked for, the kernel chooses the port, and getsockname reads back which one. If
    // either call fails, port stays 0, which the test can check.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port = ntohs(a.sin_port);
  }
  ~HeldPort() { ::close(fd); }
  int fd = -1;
  int port = 0;
};

TEST(LauncherUdp, Probes) {
  HeldPort held(0);
  ASSERT_GT(held.port, 0);
  EXPECT_EQ(launcher_udp_port_available(held.port), 0);
  // The search covers this one port only, so finding it held leaves nothing to return but -1.
  EXPECT_EQ(launcher_udp_find_free_port(held.port, 1), -1);  // a held port is skipped
  for (int bad : {0, -1, 65536}) EXPECT_EQ(launcher_udp_port_available(bad), 0);

  const int found = launcher_udp_find_free_port(0, 0);  // from 7777, 32 ports
  EXPECT_TRUE(found == -1 || (found >= 7777 && found < 7777 + 32)) << found;
  // Near the top: nothing past 65535, so with all six held (by us or anyone) there is none.
  std::vector<std::unique_ptr<HeldPort>> top;
  // Held through unique_ptr because a copied HeldPort would close the same descriptor twice. A
  // port that cannot be bound here is held by someone else, which serves just as well.
  for (int p = 65530; p <= 65535; ++p) top.push_back(std::make_unique<HeldPort>(p));
  EXPECT_EQ(launcher_udp_find_free_port(65530, 100), -1);

  char bind[64];
  ASSERT_EQ(launcher_udp_prepare_guest_bind(bind, sizeof bind), 0);
  int port = 0;
  ASSERT_EQ(std::sscanf(bind, "0.0.0.0:%d", &port), 1);
  // Guests search 32 ports from 7778, one above the default 7777: 7778 + 31 = 7809.
  EXPECT_TRUE(port >= 7778 && port <= 7809) << bind;
  EXPECT_EQ(launcher_udp_prepare_guest_bind(bind, 15), -1);
  EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 64), -1);
}

TEST(LauncherUdp, Endpoints) {
  struct Case {
    const char* in;
    int port;
    int result;
    const char* out;
  } cases[] = {
      {":7777", 7800, 0, "0.0.0.0:7800"},
      {"myhost", 7800, 0, "myhost:7800"},
      {"10.0.0.5:7777", 1, 0, "10.0.0.5:1"},
      {"[::1]:7777", 9000, 0, "[::1]:9000"},
      {"host:1", 0, -1, "host:1"},
      {"host:1", 65536, -1, "host:1"},
  };
  // A refused port, 0 or 65536, must leave the text in the buffer as it was.
  for (const Case& c : cases) {
    char buffer[96];
    std::strcpy(buffer, c.in);
    EXPECT_EQ(launcher_endpoint_set_port(buffer, sizeof buffer, c.port), c.result) << c.in;
    EXPECT_STREQ(buffer, c.out) << c.in;
  }
  // Seven letters and the terminator fill the buffer, so ":7777" cannot be added. The call has to
  // fail without leaving a cut-off endpoint behind.
  char small[8] = "abcdefg";
  EXPECT_EQ(launcher_endpoint_set_port(small, sizeof small, 7777), -1);
  EXPECT_STREQ(small, "abcdefg");
  EXPECT_EQ(launcher_endpoint_set_port(small, 3, 7777), -1);
  // Whatever is not a whole number from 1 to 65535 after the colon gives the default 7777; "a:12x"
  // is not read as 12.
  for (const auto& [text, port] : std::vector<std::pair<const char*, int>>{
           {"a:7800", 7800}, {"a:0", 7777}, {"a:70000", 7777}, {"a:", 7777}, {"", 7777}, {"a:12x", 7777}})
    EXPECT_EQ(launcher_endpoint_port(text), port) << text;
  EXPECT_EQ(launcher_endpoint_port(nullptr), 7777);
}

}  // namespace
