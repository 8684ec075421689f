// Host overlay services: the pause stack and its refusal probe, draw callbacks replaced while another
// thread draws, the input sink, the video change classification and the menu registrations.
#include <gtest/gtest.h>

#include <SDL3/SDL_events.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/host_overlay.h"
#include "host/host_video_settings.h"
#include "host/psx_menu_host.h"

namespace {

void empty_stack() {
  psx_host_pause_set_refuse_probe(nullptr);
  while (psx_host_pause_depth() > 0) psx_host_pause_pop();
}

TEST(HostOverlay, PauseStackTable) {
  empty_stack();
  EXPECT_EQ(psx_host_pause_reason(), nullptr);
  psx_host_pause_pop();
  EXPECT_EQ(psx_host_pause_depth(), 0);
  EXPECT_EQ(psx_host_pause_push(nullptr), 1);
  EXPECT_STREQ(psx_host_pause_reason(), "host");
  for (int i = 1; i < 8; ++i) EXPECT_EQ(psx_host_pause_push("debug"), 1);
  EXPECT_EQ(psx_host_pause_depth(), 8);
  EXPECT_EQ(psx_host_pause_push("overlay"), 0);
  EXPECT_EQ(psx_host_pause_depth(), 8);
  EXPECT_STREQ(psx_host_pause_reason(), "debug");
  empty_stack();
  // The probe is asked first, even on an empty stack, with the reason.
  static const char* asked = nullptr;
  psx_host_pause_set_refuse_probe([](const char* reason) {
    asked = reason;
    return 1;
  });
  EXPECT_EQ(psx_host_pause_push("overlay"), 0);
  EXPECT_STREQ(asked, "overlay");
  EXPECT_EQ(psx_host_pause_depth(), 0);
  empty_stack();
}

std::atomic<int> s_first_calls{0}, s_second_calls{0};
std::atomic<bool> s_first_gone{false}, s_use_after_remove{false};

void first_draw(int, int, void*) {
  s_first_calls++;
  if (s_first_gone.load()) s_use_after_remove = true;
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  if (s_first_gone.load()) s_use_after_remove = true;
}
void second_draw(int, int, void*) { s_second_calls++; }

TEST(HostOverlay, RemovedDrawCallbackNeverRunsAfterItsSetterReturns) {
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

TEST(HostOverlay, ACallbackMayReplaceItselfWithoutWaiting) {
  psx_host_overlay_set_draw_cb(replaces_itself, nullptr);
  psx_host_overlay_draw(10, 10);  // would deadlock if the setter waited for its own draw
  psx_host_overlay_draw(10, 10);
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

TEST(HostOverlay, RemovingTheHudWaitsForARunningDraw) {
  psx_host_set_hud_draw_cb(slow_hud, nullptr);
  std::thread presenter([] { psx_host_hud_draw(320, 240); });
  while (!s_hud_running) std::this_thread::yield();
  psx_host_set_hud_draw_cb(nullptr, nullptr);
  EXPECT_TRUE(s_hud_returned.load());
  presenter.join();
}

TEST(HostOverlay, InputSinkAndCapture) {
  SDL_Event e{};
  EXPECT_EQ(psx_host_input_sink_dispatch(&e), 0);
  static void* seen_ctx = nullptr;
  static int marker = 0;
  psx_host_set_input_sink(
      [](const void*, void* ctx) {
        seen_ctx = ctx;
        return 1;
      },
      &marker);
  EXPECT_EQ(psx_host_input_sink_dispatch(&e), 1);
  EXPECT_EQ(seen_ctx, &marker);
  EXPECT_EQ(psx_host_input_sink_dispatch(nullptr), 0);
  psx_host_set_input_sink(nullptr, nullptr);
  psx_host_set_ui_capture(5);
  EXPECT_EQ(psx_host_ui_capture_active(), 1);
  psx_host_set_ui_capture(0);
  EXPECT_EQ(psx_host_ui_capture_active(), 0);
}

TEST(HostOverlay, VideoChangeClassificationTable) {
  const PsxHostVideoSettings base{0, 0, 1, 0, 2, 0, 0, 1000, 1};
  struct Case {
    const char* what;
    void (*edit)(PsxHostVideoSettings*);
    uint32_t live, restart, backend0, backend1;
  } cases[] = {
      {"same", [](PsxHostVideoSettings*) {}, 0, 0, 0, 0},
      {"vsync", [](PsxHostVideoSettings* s) { s->vsync = 0; }, 0x100, 0, 0, 0},
      {"fullscreen", [](PsxHostVideoSettings* s) { s->fullscreen = 1; }, 0x001, 0, 0, 0},
      {"frame generation", [](PsxHostVideoSettings* s) { s->frame_generation = 1; }, 0x040, 0, 0, 0},
      {"internal resolution", [](PsxHostVideoSettings* s) { s->internal_resolution = 3; }, 0x080, 0, 2, 0},
      {"supersampling", [](PsxHostVideoSettings* s) { s->supersample_milli = 2000; }, 0x080, 0, 2, 0},
      {"renderer", [](PsxHostVideoSettings* s) { s->renderer = 2; }, 0, 1, 1, 1},
      {"scale", [](PsxHostVideoSettings* s) { s->scale = 3; }, 0, 2, 2, 2},
      {"render thread", [](PsxHostVideoSettings* s) { s->render_thread = 1; }, 0, 4, 4, 4},
      {"present thread", [](PsxHostVideoSettings* s) { s->present_thread = 1; }, 0, 4, 4, 4},
  };
  for (const Case& c : cases) {
    PsxHostVideoSettings want = base;
    c.edit(&want);
    EXPECT_EQ(psx_host_video_live_changes(&base, &want), c.live) << c.what;
    EXPECT_EQ(psx_host_video_restart_bits(&base, &want), c.restart) << c.what;
    EXPECT_EQ(psx_host_video_restart_bits_backend(&base, &want, 0), c.backend0) << c.what;
    EXPECT_EQ(psx_host_video_restart_bits_backend(&base, &want, 1), c.backend1) << c.what;
  }
  EXPECT_EQ(psx_host_video_live_changes(nullptr, &base), 0u);
  EXPECT_EQ(psx_host_video_restart_bits(&base, nullptr), 0u);
  EXPECT_EQ(psx_host_video_restart_bits_backend(nullptr, &base, 0), 0u);
}

TEST(HostOverlay, ProviderRegistrationTakesVersionTwoOnly) {
  const PsxMenuProvider v2{2, "test", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  const PsxMenuProvider v1{1, "old", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(psx_menu_set_provider(&v2), 1);
  EXPECT_EQ(psx_menu_set_provider(&v1), 0);
  EXPECT_EQ(psx_menu_provider(), &v2);
  EXPECT_EQ(psx_menu_set_provider(nullptr), 1);
  EXPECT_EQ(psx_menu_provider(), nullptr);
  static const int ops = 7;
  psx_menu_set_disc_ops(&ops);
  EXPECT_EQ(psx_menu_disc_ops(), &ops);
}

}  // namespace
