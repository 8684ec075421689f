// Host overlay services: the pause stack and its refusal probe, the input sink, the video change
// classification and the menu registrations.
#include <gtest/gtest.h>

#include <SDL3/SDL_events.h>

#include "host/host_overlay.h"
#include "host/host_video_settings.h"
#include "overlay/psx_menu_host.h"

namespace {

// The pause stack and its probe outlive a single check, so the test calls this before, between and
// after its parts. The loop ends only because a pop lowers the depth.
void empty_stack() {
  psx_host_pause_set_refuse_probe(nullptr);
  while (psx_host_pause_depth() > 0) psx_host_pause_pop();
}

TEST(HostOverlay, PauseStackTable) {
  empty_stack();
  EXPECT_EQ(psx_host_pause_reason(), nullptr);
  // A pop on an empty stack must leave the depth at 0, not take it to -1.
  psx_host_pause_pop();
  EXPECT_EQ(psx_host_pause_depth(), 0);
  EXPECT_EQ(psx_host_pause_push(nullptr), 1);
  EXPECT_STREQ(psx_host_pause_reason(), "host");
  // The null push above took one place, so the seven here (i = 1 to 7) fill the stack to 8. The
  // ninth push returns 0 and must leave both the depth and the top reason as they were.
  for (int i = 1; i < 8; ++i) EXPECT_EQ(psx_host_pause_push("debug"), 1);
  EXPECT_EQ(psx_host_pause_depth(), 8);
  EXPECT_EQ(psx_host_pause_push("overlay"), 0);
  EXPECT_EQ(psx_host_pause_depth(), 8);
  EXPECT_STREQ(psx_host_pause_reason(), "debug");
  empty_stack();
  // The probe is asked first, even on an empty stack, with the reason.
  static const char* asked = nullptr;
  // The callback is a plain function pointer, so the lambda can capture nothing and `asked` has to
  // be static. Returning 1 refuses the push.
  psx_host_pause_set_refuse_probe([](const char* reason) {
    asked = reason;
    return 1;
  });
  EXPECT_EQ(psx_host_pause_push("overlay"), 0);
  EXPECT_STREQ(asked, "overlay");
  EXPECT_EQ(psx_host_pause_depth(), 0);
  // Removes the probe as well; left in place it would refuse pushes made later in the same
  // process.
  empty_stack();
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
  // A null event gives 0 even though the installed sink answers 1.
  EXPECT_EQ(psx_host_input_sink_dispatch(nullptr), 0);
  psx_host_set_input_sink(nullptr, nullptr);
  // The flag is normalised: 5 goes in and 1 is read back.
  psx_host_set_ui_capture(5);
  EXPECT_EQ(psx_host_ui_capture_active(), 1);
  psx_host_set_ui_capture(0);
  EXPECT_EQ(psx_host_ui_capture_active(), 0);
}

TEST(HostOverlay, VideoChangeClassificationTable) {
  // Each edit below must set a value that differs from this base, or its row would behave like
  // "same".
  const PsxHostVideoSettings base{0, 0, 1, 0, 2, 0, 0, 1000, 1};
  struct Case {
    const char* what;
    void (*edit)(PsxHostVideoSettings*);
    // The last two columns are the restart bits for a backend argument of 0 and 1. Resolution and
    // supersampling are live changes (0x080) with no general restart bit, yet argument 0 turns
    // them into restart bit 2. Renderer, scale and the two threads give 1, 2 and 4 whichever
    // argument is passed.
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
  // A refused registration must not disturb the provider already set, which the next line checks
  // by address.
  EXPECT_EQ(psx_menu_set_provider(&v1), 0);
  EXPECT_EQ(psx_menu_provider(), &v2);
  // The registration holds the address of a local, so it is cleared before the test returns.
  EXPECT_EQ(psx_menu_set_provider(nullptr), 1);
  EXPECT_EQ(psx_menu_provider(), nullptr);
  // Static, because this pointer is still registered when the test ends.
  static const int ops = 7;
  psx_menu_set_disc_ops(&ops);
  EXPECT_EQ(psx_menu_disc_ops(), &ops);
}

}  // namespace
