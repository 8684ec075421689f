// The draw callbacks over each presented frame, replaced while another thread draws.
#include "overlay/overlay_draw.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// These tests swap draw callbacks through the setter, partly while a presenter thread keeps
// drawing, and check that once the setter has returned the old callback is neither running nor
// called again. The HUD callback has to keep the same rule, and a callback that replaces itself
// during its own draw must not wait for itself. The counters and flags are file globals that are
// not reset, so each test uses its own set.
std::atomic<int> s_first_calls{0}, s_second_calls{0};
std::atomic<bool> s_first_gone{false}, s_use_after_remove{false};

void first_draw(int, int, void*) {
  s_first_calls++;
  // Tested on both sides of the sleep: here it catches a draw that began after the setter
  // returned, below one still running then. The sleep makes it likely that the swap falls inside a
  // draw.
  if (s_first_gone.load()) s_use_after_remove = true;
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  if (s_first_gone.load()) s_use_after_remove = true;
}
void second_draw(int, int, void*) { s_second_calls++; }

TEST(OverlayDraw, RemovedDrawCallbackNeverRunsAfterItsSetterReturns) {
  psx_host_overlay_set_draw_cb(first_draw, nullptr);
  EXPECT_EQ(psx_host_overlay_has_draw(), 1);
  std::atomic<bool> stop{false};
  std::thread presenter([&] {
    while (!stop) psx_host_overlay_draw(640, 480);
  });
  while (s_first_calls < 3) std::this_thread::yield();
  psx_host_overlay_set_draw_cb(second_draw, nullptr);
  s_first_gone = true;
  while (s_second_calls < 3) std::this_thread::yield();
  stop = true;
  presenter.join();
  EXPECT_FALSE(s_use_after_remove.load());
  const int before = s_second_calls;
  psx_host_overlay_draw(0, 480);
  psx_host_overlay_draw(640, -1);
  EXPECT_EQ(s_second_calls, before);
  psx_host_overlay_set_draw_cb(nullptr, nullptr);
  EXPECT_EQ(psx_host_overlay_has_draw(), 0);
}

int s_replaced_calls = 0;
void replacement(int, int, void*) { s_replaced_calls++; }
void replaces_itself(int, int, void*) { psx_host_overlay_set_draw_cb(replacement, nullptr); }

TEST(OverlayDraw, ACallbackMayReplaceItselfWithoutWaiting) {
  psx_host_overlay_set_draw_cb(replaces_itself, nullptr);
  psx_host_overlay_draw(10, 10);  // would deadlock if the setter waited for its own draw
  psx_host_overlay_draw(10, 10);
  // The first draw runs only the replacing callback and the second the replacement, hence one
  // call.
  EXPECT_EQ(s_replaced_calls, 1);
  psx_host_overlay_set_draw_cb(nullptr, nullptr);
}

std::atomic<int> s_hud_running{0};
std::atomic<bool> s_hud_returned{false};
void slow_hud(int, int, void*) {
  s_hud_running = 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  s_hud_returned = true;
}

TEST(OverlayDraw, RemovingTheHudWaitsForARunningDraw) {
  psx_host_set_hud_draw_cb(slow_hud, nullptr);
  std::thread presenter([] { psx_host_hud_draw(320, 240); });
  while (!s_hud_running) std::this_thread::yield();
  psx_host_set_hud_draw_cb(nullptr, nullptr);
  EXPECT_TRUE(s_hud_returned.load());
  presenter.join();
}

}  // namespace
