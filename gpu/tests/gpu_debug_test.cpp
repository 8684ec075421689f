// The GPU's debug accessors: histories, captures, the census dump and the render passes' checkpoint.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/gpu_debug.h"
#include "gpu/tests/gpu_test_support.h"
#include "testing/temp_dir.h"

namespace {

// Packs y above x as GP0 coordinate words expect. Masking keeps the sign bits of a negative x from
// running into y.
uint32_t xy(int x, int y) { return (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF); }

TEST_F(GpuTest, DownloadHistoryKeepsTheLast256) {
  // The total is compared with its earlier value because other tests in this process may already
  // have made downloads.
  const uint64_t before = gpu_get_c0_total();
  for (int i = 0; i < 300; ++i) gp0({0xC0000000u, xy(i, 7), xy(1, 1)});
  ASSERT_EQ(gpu_get_c0_total(), before + 300);
  EXPECT_EQ(gpu_get_c0_count(), 256u);
  uint16_t x, y, w, h;
  uint32_t func, sp, s1, w0, w1, words;
  ASSERT_EQ(gpu_get_c0_history(0, &x, &y, &w, &h, &func, &sp, &s1, &w0, &w1, &words), 1);
  EXPECT_EQ(x, 44) << "index 0 is the 45th of the 300: the oldest kept";
  ASSERT_EQ(gpu_get_c0_history(255, &x, &y, &w, &h, &func, &sp, &s1, &w0, &w1, &words), 1);
  EXPECT_EQ(x, 299);
  EXPECT_EQ(gpu_get_c0_history(256, &x, &y, &w, &h, &func, &sp, &s1, &w0, &w1, &words), 0);
  EXPECT_EQ(gpu_get_c0_history(-1, &x, &y, &w, &h, &func, &sp, &s1, &w0, &w1, &words), 0);

  // The words read back are counted in the current record.
  gp0({0xC0000000u, xy(0, 0), xy(2, 1)});
  // One GPUREAD word carries two 16-bit pixels, so a single read takes the whole 2 x 1 area and
  // the newest record, index 255, counts one word.
  gpu_read_gpuread();
  ASSERT_EQ(gpu_get_c0_history(255, &x, &y, &w, &h, &func, &sp, &s1, &w0, &w1, &words), 1);
  EXPECT_EQ(words, 1u);
}

TEST_F(GpuTest, UploadHistoryStopsAt128) {
  const uint32_t before = gpu_get_a0_count();
  // Unlike the download ring, this history keeps the first 128 uploads and drops later ones, so
  // the count stops although 130 are sent.
  for (int i = 0; i < 130; ++i) gp0({0xA0000000u, xy(i, 3), xy(2, 1), 0x12345678u});
  EXPECT_EQ(gpu_get_a0_count(), 128u);
  uint16_t x, y, w, h;
  uint32_t w0, w1, words;
  // Record 0 belongs to this test only if nothing was uploaded earlier in the process; otherwise
  // its contents are not checked.
  if (before == 0) {
    ASSERT_EQ(gpu_get_a0_history(0, &x, &y, &w, &h, &w0, &w1, &words), 1);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(w0, 0x12345678u);
    EXPECT_EQ(words, 1u);
  }
  EXPECT_EQ(gpu_get_a0_history(128, &x, &y, &w, &h, &w0, &w1, &words), 0);
}

TEST_F(GpuTest, CountersPeekAndShadedQuadCapture) {
  gp0({0xE2000000u});
  // The index is reduced to 8 bits, so 0x1E2 reads the same counter as 0xE2.
  EXPECT_EQ(gpu_get_opcode_count(0x1E2), gpu_get_opcode_count(0xE2));
  EXPECT_GE(gpu_get_opcode_count(0xE2), 1u);
  // VRAM is 1024 pixels wide, so x 1024 is the first column outside it and must give 0 instead of
  // wrapping to column 0.
  EXPECT_EQ(gpu_vram_peek(1024, 0), 0);
  EXPECT_EQ(gpu_gp0_command_word_count(0x28), 5);

  // Opens the drawing area fully and sets an x offset of 10, so the last vertex at x 20 must be
  // recorded as 30.
  gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u | 10u});
  gpu_arm_shaded_quad_capture();
  gp0({0x38000010u, xy(0, 0), 0x20, xy(20, 0), 0x30, xy(0, 20), 0x40, xy(20, 20)});
  const GpuShadedQuadRecord* rec = nullptr;
  ASSERT_EQ(gpu_get_shaded_quad_capture(&rec), 1u);
  EXPECT_EQ(rec[0].x[3], 30);  // the drawing offset applied
  EXPECT_EQ(rec[0].colour[0], 0x10u);
  // Reading the capture above disarmed it, so this second quad must leave the count at 1.
  gp0({0x38000010u, xy(0, 0), 0x20, xy(20, 0), 0x30, xy(0, 20), 0x40, xy(20, 20)});
  EXPECT_EQ(gpu_get_shaded_quad_capture(&rec), 1u) << "disarmed by the read";
}

// The port's word counter is exact after every word, on the direct port and on the draw-timing
// route, whatever the word starts or ends: the direct port takes a command's first and later words
// on paths of their own.
TEST_F(GpuTest, Gp0WordCounterCountsEveryWordOnBothRoutes) {
  const std::vector<uint32_t> words = {
      0xE1000000u,                                                  // one word
      0x34FFFFFFu, xy(0, 0), 0, 0x10, xy(8, 0), 0, 0x20, xy(0, 8), 0,  // nine-word triangle
      0x02000000u, 0, 0x00010010u,                                  // fill
      0x48000000u, xy(0, 0), xy(4, 4), 0x50005000u,                 // polyline and its terminator
      0xA0000000u, 0, 0x00010002u, 0x12345678u,                     // upload of one word
      0x00000000u};
  for (int timing : {0, 1}) {
    gpu_test_reset();
    gpu_set_draw_timing(timing);
    // Taken after the reset and used as a baseline, so the test does not depend on whether a reset
    // clears the counters.
    const uint64_t base = gpu_get_gp0_count(), triangles = gpu_get_opcode_count(0x34);
    for (size_t i = 0; i < words.size(); ++i) {
      gpu_write_gp0(words[i]);
      // Checked after every word, so a miscount is reported at the word that caused it and cannot
      // cancel out by the end of the list.
      ASSERT_EQ(gpu_get_gp0_count() - base, i + 1) << "timing " << timing << ", word " << i;
    }
    EXPECT_EQ(g_gpu.gp0_state, 0);
    // Nine words reached the port for the triangle, but its opcode is counted once.
    EXPECT_EQ(gpu_get_opcode_count(0x34) - triangles, 1u);
    gpu_set_draw_timing(0);
  }
}

TEST_F(GpuTest, PassCheckpointAndHash) {
  gp0({0xE3000000u | 4u, 0xE4000000u | 100u | 100u << 10});
  ASSERT_EQ(gpu_snapshot_bytes(), 296u);
  // The hash: FNV-1a over the 296-byte register block, then the poll count.
  std::vector<uint8_t> image(gpu_snapshot_bytes());
  gpu_snapshot_write(image.data());
  uint64_t want = 0x14650FB0739D0383ull;
  for (uint8_t b : image) want = (want ^ b) * 0x100000001B3ull;
  // This poll happens after the image was taken, so the expected value holds only if the count
  // enters the hash through the final step and is not also part of the register block.
  gpu_read_gpustat();
  GpuDrawArea area;
  gpu_get_draw_area(&area);
  // The cast through uint32_t keeps a negative count from filling the upper 32 bits.
  want = (want ^ (uint64_t)(uint32_t)g_gpu.gpustat_poll_count) * 0x100000001B3ull;
  EXPECT_EQ(gpu_pass_state_hash(), want);

  ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
  // Changes the left edge from 4 to 9 so that the restore has something visible to undo.
  gp0({0xE3000000u | 9u});
  gpu_pass_checkpoint_restore();
  gpu_get_draw_area(&area);
  EXPECT_EQ(area.left, 4);
  gp0({0xE3000000u | 9u});
  gpu_pass_checkpoint_restore();  // consumed: nothing to put back
  gpu_get_draw_area(&area);
  EXPECT_EQ(area.left, 9);
}

TEST_F(GpuTest, CensusDumpIsPublishedWhole) {
  // The ring pointer and its sequence number are globals that other tests fill, so both are saved
  // here and put back at the end.
  GpuWsCensusEntry* const recorded = g_ws_census_ring;  // earlier drawing commands of this process
  g_ws_census_ring = nullptr;
  EXPECT_EQ(gpu_ws_census_dump(0, 10, "/tmp/never-written.csv"), 0u) << "no census ring";
  auto* ring = static_cast<GpuWsCensusEntry*>(std::calloc(kGpuWsCensusEntries, sizeof(GpuWsCensusEntry)));
  ASSERT_NE(ring, nullptr);
  g_ws_census_ring = ring;
  const uint64_t seq = ws_census_seq;
  // The sequence number tells the dump how many entries were written, here three. Frames 1, 5 and
  // 2 against the inclusive range 1 to 2 leave two rows, in ring order.
  ws_census_seq = 3;
  ring[0] = {1, 0x80010000u, 1, 2, 3, 4, 5, 6, 7, 0x2C, 1};
  ring[1] = {5, 0x80010004u, -1, 0, 0, 0, 0, 0, 0, 0x30, 0};
  ring[2] = {2, 0x80010008u, 0, 0, 0, 0, 0, 0, 0, 0x64, 0};
  const TvTempDir tmp("tv_census");
  const std::string dir = tmp.str();
  const std::string path = dir + "/census.csv";
  EXPECT_EQ(gpu_ws_census_dump(1, 2, path.c_str()), 2u);
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[512];
    text.assign(buf, std::fread(buf, 1, sizeof buf, f));
    std::fclose(f);
  }
  EXPECT_EQ(text,
            "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n"
            "1,0x80010000,1,2,3,4,5,6,7,0x2C,1\n"
            "2,0x80010008,0,0,0,0,0,0,0,0x64,0\n");
  // A path that cannot be opened returns 0xFFFFFFFF, which keeps it distinct from 0, the answer
  // when there is nothing to write.
  EXPECT_EQ(gpu_ws_census_dump(0, 10, (dir + "/missing/census.csv").c_str()), 0xFFFFFFFFu);
  // The globals are restored before the test ring is freed, so g_ws_census_ring does not point at
  // released memory.
  g_ws_census_ring = recorded;
  ws_census_seq = seq;
  std::free(ring);
}

}  // namespace
