// The lobby in a real launcher window: a room on the stand-in lobbyd, a chat line carrying a flag
// sequence, and the window's own shot checked for the flag sheet's colours. Needs a display
// (scripts/run-tests starts a private Xvfb) and skips without one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "common/psx_env.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_image.h"
#include "launcher/launcher_sidecars.h"
#include "launcher/tests/launcher_test_support.h"
#include "state/psx_lobby_client.h"
#include "testing/child_process.h"
#include "testing/test_time.h"
#include "tools/lobbyd/lobbyd_server.h"

namespace {

bool have_display() {
  const char* d = psx_env_get("DISPLAY");
  return d && *d;
}

// In a child: lobbyd, one client hosting a LAN room with `line` in its chat, and the launcher window
// running `script` over that client's table.
TvChildResult run_lobby_window(const std::string& script, const std::string& line) {
  return tv_run_in_child(launcher_test_window_env({}, script), [&] {
    lm_set_program_folder_for_tests(TV_HOST_BUILD_DIR);  // assets/img/flags.png beside tessivane
    std::string error;
    Lobbyd* server = lobbyd_create(0, &error);
    if (!server) return 2;
    std::atomic<bool> stop{false};
    std::thread serve([&] {
      while (!stop) lobbyd_step(server, 5);
    });
    const std::string address = "127.0.0.1:" + std::to_string(lobbyd_port(server));
    PsxLobbyClient* client = psx_lobby_client_create(address.c_str());
    KeshLauncherCNetplayCallbacks* t = psx_lobby_client_table(client);
    // A loopback answer: a loaded machine may keep it waiting, so the limit is a clock's, not a count's.
    auto pump_until = [&](const std::function<bool()>& done) {
      return tv_wait_until([&] {
        t->pump(t->user_data);
        return done();
      }, 20);
    };
    int code = 0;
    t->set_player_name(t->user_data, "Alice");
    t->connect(t->user_data);
    if (!pump_until([&] { return t->is_connected(t->user_data) != 0; })) code = 3;
    if (!code && t->create_room(t->user_data, "Alice's Lobby", "127.0.0.1:7777", "", nullptr, 1, 2) != 0) code = 4;
    if (!code) t->lobby_chat_send(t->user_data, line.c_str());
    if (!code && !pump_until([&] { return t->lobby_chat_count(t->user_data) == 1; })) code = 5;
    if (!code) {
      KeshLauncherCGameInfo info = launcher_test_ps1_info();
      info.netplay_enabled = 1;
      info.netplay_callbacks = t;
      KeshLauncherCSettings settings{};
      std::strcpy(settings.NetplayName, "Alice");
      kesh_launcher_run_window("t", &settings, &info, nullptr, nullptr, nullptr, 0);
    }
    psx_lobby_client_destroy(client);
    stop = true;
    serve.join();
    lobbyd_destroy(server);
    return code;
  });
}

// Pixels within 8 of the colour on every channel.
int count_colour(const std::string& png, int r, int g, int b) {
  int w = 0, h = 0;
  uint8_t* px = launcher_image_load_rgba(png.c_str(), &w, &h);
  if (!px) return -1;
  int count = 0;
  for (int i = 0; i < w * h; ++i) {
    const uint8_t* p = px + 4 * i;
    if (std::abs(p[0] - r) <= 8 && std::abs(p[1] - g) <= 8 && std::abs(p[2] - b) <= 8) ++count;
  }
  launcher_image_free(px);
  return count;
}

TEST(LobbyWindow, ChatLineShowsTheFlagSheetsUsFlag) {
  if (!have_display()) GTEST_SKIP() << "no display";
  LauncherScratch s;
  // The "Game ROM needed" prompt opens over the lobby (no disc here): "Later" is the second
  // button, reached with the keyboard.
  const std::string keys = "size:1280x800;wait:20;key:Tab;wait:2;key:Tab;wait:2;key:Return;wait:20;shot:";
  const std::string flag_png = s.path("flag.png").string(), plain_png = s.path("plain.png").string();
  const TvChildResult with_flag = run_lobby_window(keys + flag_png, "hello \U0001F1FA\U0001F1F8");
  ASSERT_TRUE(with_flag.exited && with_flag.exit_code == 0) << with_flag.exit_code << with_flag.err;
  const TvChildResult plain = run_lobby_window(keys + plain_png, "hello");
  ASSERT_TRUE(plain.exited && plain.exit_code == 0) << plain.exit_code << plain.err;
  // The sheet's US flag: a blue canton on red and white stripes.
  const int blue = count_colour(flag_png, 0, 40, 104), red = count_colour(flag_png, 200, 16, 46);
  const int blue0 = count_colour(plain_png, 0, 40, 104), red0 = count_colour(plain_png, 200, 16, 46);
  ASSERT_GE(blue0, 0);
  EXPECT_GE(blue - blue0, 40) << blue << " vs " << blue0;
  EXPECT_GE(red - red0, 60) << red << " vs " << red0;
}

}  // namespace
