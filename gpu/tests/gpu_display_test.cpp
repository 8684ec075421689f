// Display information, the VBlank edge and its deferred present.
#include <vector>

#include "gpu/tests/gpu_test_support.h"

TEST_F(GpuTest, DisplayInfoTable) {
  struct Row {
    uint32_t mode;  // GP1 08h bits
    int x1, x2, y1, y2;
    int width, height, screen_height, offset, frame_valid;
  };
  // The width is the range divided by the clocks per pixel, plus 2, rounded down to a multiple of
  // 4. For 1000..2000 that is 125 + 2 = 127, so 124; for 608..610 it is 2, which rounds to 0 and
  // is raised to 4. The vertical offset is (y1 + y2 - 272) / 2 for NTSC, so 16..100 gives -78.
  const Row rows[] = {
      {0x01, 608, 3168, 16, 256, 320, 240, 240, 0, 0},       // NTSC 320: 2560/8 + 2 rounded to 320
      {0x00, 608, 3168, 16, 256, 256, 240, 240, 0, 0},       // hres 0: 2560/10 + 2 = 258 -> 256
      {0x02, 608, 3168, 16, 256, 512, 240, 240, 0, 0},       // hres 2: 512 + 2 -> 512
      {0x03, 608, 3168, 16, 256, 640, 240, 240, 0, 0},       // hres 3: 642 -> 640
      {0x40, 608, 3168, 16, 256, 364, 240, 240, 0, 0},       // 368 flag: 2560/7 + 2 = 367 -> 364
      {0x01, 700, 700, 16, 256, 320, 240, 240, 0, 0},        // empty range: nominal width
      {0x40, 700, 700, 16, 256, 368, 240, 240, 0, 0},        // empty range with the 368 flag
      {0x01, 608, 610, 16, 256, 4, 240, 240, 0, 1},          // a tiny range still shows 4 pixels
      {0x09, 608, 3168, 20, 308, 320, 288, 288, 1, 0},       // PAL: (20 + 308 - 326) / 2 = 1
      {0x01, 608, 3168, 100, 50, 320, 240, 240, 0, 0},       // inverted range: 240 rows, no centring
      {0x05, 608, 3168, 16, 256, 320, 480, 480, 0, 0},       // 480 lines double rows
      {0x01, 608, 3168, 0, 10, 320, 0, 0, 0, 0},             // clamped range is empty
      {0x01, 608, 3168, 40, 240, 320, 200, 200, 4, 0},       // offset (40 + 240 - 272) / 2 = 4
      {0x01, 1000, 2000, 16, 100, 124, 84, 84, -78, 1},      // narrow and short: overscan frame
  };
  for (const Row& r : rows) {
    // Each row begins from the reset state, since a mode or range left by the previous one would
    // change the result.
    gpu_test_reset();
    gpu_write_gp1(0x08000000 | r.mode);
    gpu_write_gp1(0x06000000 | (uint32_t)r.x2 << 12 | (uint32_t)r.x1);
    gpu_write_gp1(0x07000000 | (uint32_t)r.y2 << 10 | (uint32_t)r.y1);
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    EXPECT_EQ(std::vector<int>({d.width, d.height, d.screen_height, d.screen_offset_y, d.frame_valid}),
              std::vector<int>({r.width, r.height, r.screen_height, r.offset, r.frame_valid}))
        << std::hex << r.mode << std::dec << " " << r.x1 << ".." << r.x2 << " " << r.y1 << ".." << r.y2;
  }
}

TEST_F(GpuTest, OverscanFrameAndTwentyFourBitFrame) {
  gpu_write_gp1(0x08000001);
  gpu_write_gp1(0x06000000 | 2000u << 12 | 1000u);
  gpu_write_gp1(0x07000000 | 100u << 10 | 16u);
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  EXPECT_EQ(std::vector<int>({d.width, d.frame_width, d.frame_height, d.frame_left, d.frame_top}),
            std::vector<int>({124, 320, 240, 49, 0}));  // (1000 - 608) / 8 = 49
  gpu_write_gp1(0x08000011);                       // 24-bit: frame rows, picture placed at its top line
  gpu_write_gp1(0x07000000 | 250u << 10 | 10u);
  gpu_get_display_info(&d);
  EXPECT_EQ(std::vector<int>({d.screen_height, d.screen_origin_y, d.height, d.skip_rows, d.depth24}),
            std::vector<int>({240, 0, 234, 6, 1}));
}

TEST_F(GpuTest, TwentyFourBitReaders) {
  // Writes VRAM as bytes because 24-bit pixels are packed three bytes each across the 16-bit
  // cells. Pixel 1 is bytes 3 to 5, so 40, 50, 60 becomes 0x28323C.
  uint8_t* row = (uint8_t*)gpu_get_vram();
  row[0] = 10, row[1] = 20, row[2] = 30, row[3] = 40, row[4] = 50, row[5] = 60;
  gpu_write_gp1(0x08000010);
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  EXPECT_EQ(gpu_display_pixel_argb(&d, 1, 0), 0xFF28323Cu);
  uint32_t out[4];
  gpu_depth24_present_row(&d, 0, out, 4);
  EXPECT_EQ(out[0], 0xFF0A141Eu);
  gpu_write_gp1(0x050003FF);  // display x 1023: every pixel is black
  gpu_get_display_info(&d);
  for (int x : {0, 1, 100}) EXPECT_EQ(gpu_display_pixel_argb(&d, x, 0), 0xFF000000u);
}

TEST_F(GpuTest, TwentyFourBitHeightChangeHoldsThreePresents) {
  gpu_write_gp1(0x08000010);
  gpu_write_gp1(0x07000000 | 256u << 10 | 16u);  // 240 rows remembered
  gpu_write_gp1(0x07000000 | 240u << 10 | 16u);  // now 224: hold 3
  std::vector<int> skips;
  for (int i = 0; i < 4; ++i) {
    // The VBlank comes before the hold is asked for, as in a real present. The change from 240 to
    // 224 rows holds three presents, and the fourth goes through.
    gpu_vblank_tick();
    skips.push_back(gpu_depth24_present_hold_tick());
  }
  EXPECT_EQ(skips, std::vector<int>({1, 1, 1, 0}));
}

TEST_F(GpuTest, RasterSkippedRowFollowsFieldAndDisplayOrigin) {
  // -1 means that no row is skipped, which is the answer while interlace is off.
  EXPECT_EQ(gpu_raster_skipped_row(), -1);
  gpu_write_gp1(0x08000024);  // 480 lines, interlaced
  gpu_write_gp1(0x05000400);  // display y 1
  // The result is the parity of the rows to leave out. Display y 1 makes it 1 for the first field,
  // and the VBlank below switches the field and so the parity.
  EXPECT_EQ(gpu_raster_skipped_row(), 1);
  gpu_vblank_tick();
  EXPECT_EQ(gpu_raster_skipped_row(), 0);
  gp0({0xE1000400});  // drawing to the displayed field allowed
  EXPECT_EQ(gpu_raster_skipped_row(), -1);
}

// The callback is a plain function without a context argument, so the count lives in a static that
// each test using it sets to zero first.
static int s_presents = 0;
static void count_present() { ++s_presents; }

TEST_F(GpuTest, VblankEdge) {
  s_presents = 0;
  gpu_vblank_tick();  // no callback yet
  EXPECT_EQ(gpu_read_gpustat() >> 31, 1u);
  EXPECT_EQ(g_gpu_stub.irq_raises[0], 1u);
  EXPECT_EQ(g_gpu_stub.mod_vblanks, 1u);
  EXPECT_EQ(g_gpu.interlace_field, 0) << "no interlace: the field stays";
  gpu_set_vblank_callback(count_present);
  gpu_vblank_tick();
  EXPECT_EQ(s_presents, 1);
  gpu_write_gp1(0x08000020);
  // The third tick: bit 31 went to 1, back to 0 and now to 1 again, which is why the field is 0
  // even with interlace on.
  gpu_vblank_tick();
  EXPECT_EQ(g_gpu.interlace_field, 0) << "field = NOT lcf with lcf now 1";
  // Sets the y offset to 5 and then to -3, encoded as 0x7FD in 11 bits. The minimum, maximum and
  // count are published at the next VBlank, so the tick has to come before the check.
  gp0({0xE5000000 | (5u << 11), 0xE5000000 | ((uint32_t)-3 & 0x7FF) << 11});
  gpu_vblank_tick();
  EXPECT_EQ(std::vector<int>({g_doff_min_last, g_doff_max_last, g_doff_cnt_last}), std::vector<int>({-3, 5, 2}));
}

TEST_F(GpuTest, DeferredPresentArmFlushAndGuard) {
  s_presents = 0;
  gpu_set_vblank_callback(count_present);
  // The return value tells whether a present was already pending. Arming twice still leads to a
  // single present at the flush.
  EXPECT_EQ(gpu_vblank_arm_deferred_present(), 0);
  EXPECT_EQ(gpu_vblank_arm_deferred_present(), 1);
  g_gpu_stub.in_exception = 1;
  // Inside an exception the flush does nothing and keeps the request, so the later flush presents
  // without being armed again.
  gpu_vblank_flush_present();
  EXPECT_EQ(s_presents, 0);
  g_gpu_stub.in_exception = 0;
  gpu_vblank_flush_present();
  EXPECT_EQ(s_presents, 1);
  EXPECT_EQ(gpu_vblank_present_pending(), 0);
  g_gpu_stub.netplay = 1;  // presents are deferred at the edge
  // With netplay on, the edge only arms the present; the count stays at 1 until the flush.
  gpu_vblank_tick();
  EXPECT_EQ(s_presents, 1);
  EXPECT_EQ(gpu_vblank_present_pending(), 1);
  gpu_vblank_flush_present();
  EXPECT_EQ(s_presents, 2);
}

TEST_F(GpuTest, SplitTraceSeesBothHalvesOfA320Display) {
  gpu_write_gp1(0x03000000);
  gpu_write_gp1(0x08000001);
  gpu_write_gp1(0x06000000 | 3168u << 12 | 608u);
  // The two drawing areas meet at x 160 and together cover the 320 x 240 picture, which is what
  // the trace takes for a vertical split.
  gp0({0xE3000000, 0xE4000000 | 239u << 10 | 159u});  // left half
  gp0({0xE3000000 | 160u, 0xE4000000 | 239u << 10 | 319u});  // right half
  gpu_vblank_tick();
  int active, left, right;
  gpu_vertical_split_debug(&active, &left, &right);
  // The last two values are the ages of the halves in frames, both 0 because each was drawn in the
  // frame that just ended.
  EXPECT_EQ(std::vector<int>({active, left, right}), std::vector<int>({1, 0, 0}));
  // Nine VBlanks without new drawing areas take the ages from 0 to 9, just over the limit.
  for (int i = 0; i < 9; ++i) gpu_vblank_tick();
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0) << "ages past 8 frames";
}
