// Rewind: settings and snapping, capture cadence (movie cadence too), the depth and HD caps, restore
// with history trimming, a damaged snapshot that changes nothing, and the browser (toggle texts,
// held repeat, accept with cancel, slide, the panel's pixels).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "gpu/gpu.h"
#include "runtime/core/psx_scheduler.h"
#include "state/psx_rewind.h"
#include "state/psx_rewind_internal.h"
#include "state/rbe_snap_ring.h"
#include "state/tests/fakes/state_fakes.h"
#include "state/tests/state_machine.h"

namespace {

std::vector<uint32_t> s_resumed;
void fake_resume(uint32_t pc) { s_resumed.push_back(pc); }

class RewindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_hle_scheduler_set_default(1);
    state_fakes_reset();
    state_machine_power_on();
    psx_rewind_set_resume(fake_resume);
    s_resumed.clear();
  }
  void TearDown() override {
    psx_rewind_reset();
    psx_rewind_set_resume(nullptr);
  }
  // Rewind on with the given interval and depth preferences.
  void configure(int interval, int depth) {
    psx_rewind_set_enabled(1);
    psx_rewind_set_interval(interval);
    psx_rewind_set_depth(depth);
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_rewind_configure(kStateTestBios, kStateTestEntry), 1);
    out = testing::internal::GetCapturedStdout();
  }
  // One presented frame followed by an interrupt check.
  void frame() {
    psx_rewind_note_frame();
    psx_rewind_poll(&g_state_cpu, g_state_cpu.pc);
  }
  std::vector<uint32_t> ticks() {
    std::vector<uint32_t> t;
    for (int i = 0; i < psx_rewind_snap_count(); ++i) t.push_back(psx_rewind_tick_at(i));
    return t;
  }
  std::string out;
};

TEST(RewindSettings, SnappingTables) {
  struct Case {
    int value, interval, depth;
  } cases[] = {{10, 8, 50}, {14, 15, 50}, {0, 1, 50}, {125, 15, 100}, {2, 1, 50}, {999, 15, 200}, {6, 4, 50},
               {75, 15, 50}, {175, 15, 150}};
  for (const Case& c : cases) {
    EXPECT_EQ(psx_rewind_snap_interval(c.value), c.interval) << c.value;
    EXPECT_EQ(psx_rewind_snap_depth(c.value), c.depth) << c.value;
  }
}

TEST_F(RewindTest, CapturesEveryIntervalAndTheOldestGoesWhenFull) {
  configure(4, 50);
  EXPECT_EQ(out, "tessivane: rewind on (interval=4 fmv=4 depth=50 ~3.3s) \xE2\x80\x94 F8 / View / L3\n");
  for (int i = 0; i < 12; ++i) frame();
  EXPECT_EQ(ticks(), (std::vector<uint32_t>{1, 5, 9}));
  for (int i = 0; i < 4 * 48; ++i) frame();  // 51 captures in all
  EXPECT_EQ(psx_rewind_snap_count(), 50);
  EXPECT_EQ(psx_rewind_tick_at(0), 5u);
  EXPECT_EQ(psx_rewind_tick_at(49), 201u);
  EXPECT_EQ(psx_rewind_selected(), 49);
}

TEST_F(RewindTest, MovieCadenceWhileA24BitPictureShows) {
  configure(15, 50);
  gpu_write_gp1(0x08000010);  // 24-bit display
  for (int i = 0; i < 16; ++i) frame();
  EXPECT_EQ(ticks(), (std::vector<uint32_t>{1, 5, 9, 13}));
  gpu_write_gp1(0x08000000);
  for (int i = 0; i < 16; ++i) frame();
  EXPECT_EQ(ticks(), (std::vector<uint32_t>{1, 5, 9, 13, 28}));
}

TEST_F(RewindTest, HdResidencyStaysUnder32MiB) {
  configure(1, 50);
  g_state_fakes.residency.assign(5u << 20, 0x5A);
  for (int i = 0; i < 9; ++i) frame();
  EXPECT_EQ(psx_rewind_snap_count(), 6);
  EXPECT_EQ(psx_rewind_hd_residency_bytes(), 6ull * (5u << 20));
  EXPECT_EQ(psx_rewind_tick_at(0), 4u);
}

TEST_F(RewindTest, NothingCountsWhileTheBrowserIsOpen) {
  configure(1, 50);
  frame();
  ASSERT_EQ(psx_rewind_toggle(), 1);
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(psx_rewind_frame(), 1u);
  EXPECT_EQ(psx_rewind_snap_count(), 1);
}

TEST_F(RewindTest, RestoreGoesBackAndTrimsTheHistory) {
  configure(1, 50);
  std::vector<uint8_t> at3;
  for (int i = 1; i <= 6; ++i) {
    state_machine_make_busy(100 + i);
    frame();
    if (i == 3) at3 = state_machine_capture();
  }
  g_state_fakes.residency_loaded.clear();
  ASSERT_EQ(psx_rewind_request_restore(3), 1);
  psx_rewind_poll(&g_state_cpu, g_state_cpu.pc);
  EXPECT_EQ(state_machine_capture(), at3);
  EXPECT_EQ(ticks(), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(psx_rewind_frame(), 3u);
  ASSERT_EQ(s_resumed.size(), 1u);
  EXPECT_EQ(s_resumed[0], g_state_cpu.pc);
  EXPECT_EQ(g_state_fakes.osd, std::vector<std::string>{"Rewind loaded@1200"});
  // Counting goes on from the restored tick.
  frame();
  EXPECT_EQ(ticks(), (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST_F(RewindTest, ADamagedOrMissingSnapshotChangesNothing) {
  configure(1, 50);
  for (int i = 1; i <= 4; ++i) {
    state_machine_make_busy(200 + i);
    frame();
  }
  // Another entry PC in the stored header: the load refuses and the rollback restores.
  uint8_t* snap = const_cast<uint8_t*>(psx_rewind_snapshot(2, nullptr));
  ASSERT_NE(snap, nullptr);
  snap[16] ^= 0x40;
  const std::vector<uint8_t> live = state_machine_capture();
  testing::internal::CaptureStderr();
  psx_rewind_request_restore(2);
  psx_rewind_poll(&g_state_cpu, g_state_cpu.pc);
  psx_rewind_request_restore(77);  // never captured
  psx_rewind_poll(&g_state_cpu, g_state_cpu.pc);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(state_machine_capture(), live);
  EXPECT_EQ(ticks(), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(psx_rewind_frame(), 4u);
  EXPECT_TRUE(s_resumed.empty());
  EXPECT_EQ(psx_rewind_restore_pending(), 0);
}

TEST_F(RewindTest, ToggleTexts) {
  EXPECT_EQ(psx_rewind_toggle(), 0);  // not configured
  configure(1, 50);
  EXPECT_EQ(psx_rewind_toggle(), 1);
  EXPECT_EQ(psx_rewind_accept(), 0);  // nothing to go back to
  EXPECT_EQ(psx_rewind_toggle(), 1);  // closes
  psx_rewind_set_title_blocked(1);
  EXPECT_EQ(psx_rewind_toggle(), 0);
  psx_rewind_set_title_blocked(0);
  frame();
  EXPECT_EQ(psx_rewind_toggle(), 1);
  EXPECT_EQ(g_state_fakes.osd,
            (std::vector<std::string>{"Rewind is off \xE2\x80\x94 enable it in Settings@1800", "Rewind (no snaps yet)@1200",
                                      "Rewind is off in this mode@1500", "Rewind@1200"}));
}

TEST_F(RewindTest, HeldRightRepeatsAfter280ThenEvery70Ms) {
  configure(1, 50);
  for (int i = 0; i < 10; ++i) frame();
  psx_rewind_toggle();
  psx_rewind_nav_held(0, 0, 0, 0, 0);  // keys from the hotkey released
  psx_rewind_move(-9);
  ASSERT_EQ(psx_rewind_selected(), 0);
  std::vector<uint32_t> steps;
  int sel = 0;
  for (uint32_t t = 0; t <= 500; ++t) {
    psx_rewind_nav_held(0, 1, 0, 0, t);
    if (psx_rewind_selected() != sel) steps.push_back(t), sel = psx_rewind_selected();
  }
  EXPECT_EQ(steps, (std::vector<uint32_t>{0, 280, 350, 420, 490}));
  // Move: the count, one less when clamped at the last entry.
  EXPECT_EQ(psx_rewind_move(1), 10);
  EXPECT_EQ(psx_rewind_move(100), 9);
  EXPECT_EQ(psx_rewind_selected(), 9);
}

TEST_F(RewindTest, AcceptWithCancelClosesWithoutRestoring) {
  configure(1, 50);
  for (int i = 0; i < 3; ++i) frame();
  psx_rewind_toggle();
  psx_rewind_nav_held(0, 0, 0, 0, 10);
  psx_rewind_nav_held(0, 0, 1, 1, 20);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  EXPECT_EQ(psx_rewind_restore_pending(), 0);
  psx_rewind_toggle();
  psx_rewind_nav_held(0, 0, 0, 0, 30);
  psx_rewind_nav_held(1, 0, 0, 0, 40);
  psx_rewind_nav_held(0, 0, 1, 0, 50);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  EXPECT_EQ(psx_rewind_restore_pending(), 1);
}

TEST_F(RewindTest, SlideKeepsTheImageUntilItFallsTo001) {
  configure(1, 50);
  const uint32_t* px = nullptr;
  int w = -1, h = -1;
  EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 0);
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
  psx_rewind_toggle();
  psx_rewind_present_tick(1000);
  psx_rewind_present_tick(1090);
  EXPECT_NEAR(psx_rewind_slide(), 0.75f, 1e-4);
  psx_rewind_present_tick(1200);
  EXPECT_EQ(psx_rewind_slide(), 1.0f);
  psx_rewind_toggle();
  psx_rewind_present_tick(2000);
  psx_rewind_present_tick(2160);  // (1 - 160/180)^2 = 0.0123
  EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 1);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 176);
  EXPECT_EQ(psx_rewind_needs_present(), 1);
  psx_rewind_present_tick(2170);
  EXPECT_EQ(psx_rewind_overlay_image(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(psx_rewind_needs_present(), 1);  // still animating
  psx_rewind_present_tick(2181);
  EXPECT_EQ(psx_rewind_needs_present(), 0);
}

uint32_t panel_crc() {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  psx_rewind_present_tick(1);
  psx_rewind_present_tick(500);
  if (!psx_rewind_overlay_image(&px, &w, &h)) return 0;
  return crc32_compute(px, size_t(w) * h * 4);
}

TEST_F(RewindTest, PanelPixels) {
  configure(1, 50);
  psx_rewind_toggle();
  const uint32_t empty = panel_crc();
  const uint32_t* px = nullptr;
  psx_rewind_overlay_image(&px, nullptr, nullptr);
  EXPECT_EQ(px[0], 0xE0101218u);
  EXPECT_EQ(px[163 * 640 + 12 + 9], 0xFFD7DCE6u);   // d-pad centre
  EXPECT_EQ(px[163 * 640 + 216 + 9], 0xE0101218u);  // inside the ring
  EXPECT_EQ(px[163 * 640 + 216 + 9 + 7], 0xFFFF6B6Bu);
  EXPECT_EQ(empty, 0x5A40F354u) << std::hex << empty;
  psx_rewind_toggle();
  // Five entries with the last selected: entry 0 sits at x = -164 and is fully clipped.
  for (int i = 0; i < 5; ++i) frame();
  psx_rewind_toggle();
  const uint32_t five = panel_crc();
  psx_rewind_overlay_image(&px, nullptr, nullptr);
  EXPECT_EQ(px[17 * 640 + 257], 0xFFFFD24Du);  // the selected entry's frame
  EXPECT_EQ(five, 0x9DF9B2D3u) << std::hex << five;
}

}  // namespace
