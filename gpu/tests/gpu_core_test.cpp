// Set-up, word assembly, the decoder's tables, the fatal paths and the timed queue's cost model.
#include <cstring>
#include <vector>

#include "gpu/tests/gpu_test_support.h"
#include "testing/child_process.h"

// Bit 13 reads 1 with interlace off, as on the GPU version GP1(10h) reports (2).
TEST_F(GpuTest, InitAndGp1ResetLeaveTheDocumentedDisplayState) {
  EXPECT_EQ(gpu_read_gpustat(), 0x14802000u);  // disabled, ready for commands, bit 28, bit 13
  gpu_get_vram()[5] = 0x1234;
  // Moves the drawing state away from its defaults (E5h here sets an offset of 1, 1), so the
  // comparison after the reset can fail if something is left over.
  gp0({0xE1000FFF, 0xE5000801});
  gpu_write_gp1(0x08000039);  // PAL, 24-bit, interlace, hres 1
  gpu_write_gp1(0x03000000);
  gpu_write_gp1(0x06ABC123);
  gpu_write_gp1(0x40000000);  // bits 30-31 ignored: a reset
  EXPECT_EQ(vram_at(5, 0), 0x1234) << "GP1 reset keeps VRAM";
  EXPECT_EQ(gpu_read_gpustat(), 0x14802000u);
  int x1, x2, y1, y2;
  gpu_get_crtc_debug(&x1, &x2, &y1, &y2, nullptr, nullptr);
  // The horizontal range was overwritten by the GP1(06h) word above, so seeing 512 to 3072 again
  // shows that the reset rewrites the ranges too.
  EXPECT_EQ(std::vector<int>({x1, x2, y1, y2}), std::vector<int>({512, 3072, 16, 256}));
  EXPECT_EQ(g_gpu_stub.pal, 0) << "a reset returns the video timing to NTSC";
}

// Runs in a child because the power-on standard and the queue model are process-wide. The exit
// code tells which step failed: 1 for the initial state, 2 for PAL after gpu_init, 3 for NTSC
// after the GP1 reset.
TEST(GpuInit, PowerOnPalSurvivesInitButNotAGp1Reset) {
  TvChildResult r = tv_run_in_child({{}, {"PSX_GPU_DMA_MODEL"}}, [] {
    gpu_test_init();
    if (gpu_read_gpustat() != 0x14802000u || g_gpu.source_gpu_queue_enabled) return 1;
    gpu_set_power_on_video_mode(1);
    gpu_init();
    // 677376 cycles is the 33.8688 MHz CPU clock divided by 50 fields per second.
    if (!gpu_video_standard_is_pal() || g_psx_vblank_cycles != 677376u) return 2;
    gpu_write_gp1(0);
    return !gpu_video_standard_is_pal() && g_gpu_stub.pal == 0 ? 0 : 3;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// Rows are inclusive opcode ranges. The -1 entries are the polylines, whose length is known only
// when a terminator arrives, and 0 marks opcodes F0h to FEh, which have no length.
TEST(GpuWordCount, Table) {
  struct Row {
    uint32_t first, last;
    int words;
  };
  const Row rows[] = {{0x00, 0x01, 1}, {0x02, 0x02, 3}, {0x03, 0x1F, 1}, {0x20, 0x23, 4}, {0x24, 0x27, 7},
                      {0x28, 0x2B, 5}, {0x2C, 0x2F, 9}, {0x30, 0x33, 6}, {0x34, 0x37, 9}, {0x38, 0x3B, 8},
                      {0x3C, 0x3F, 12}, {0x40, 0x47, 3}, {0x48, 0x4F, -1}, {0x50, 0x57, 4}, {0x58, 0x5F, -1},
                      {0x60, 0x63, 3}, {0x64, 0x67, 4}, {0x68, 0x6B, 2}, {0x6C, 0x6F, 3}, {0x70, 0x73, 2},
                      {0x74, 0x77, 3}, {0x78, 0x7B, 2}, {0x7C, 0x7F, 3}, {0x80, 0x9F, 4}, {0xA0, 0xBF, 3},
                      {0xC0, 0xDF, 3}, {0xE0, 0xEF, 1}, {0xF0, 0xFE, 0}, {0xFF, 0xFF, 1}};
  int covered = 0;
  for (const Row& r : rows)
    for (uint32_t op = r.first; op <= r.last; ++op, ++covered) {
      EXPECT_EQ(gp0_command_word_count(op), r.words) << std::hex << op;
      EXPECT_EQ(gp0_command_word_count(op | 0xABCD00), r.words) << "only the low 8 bits count";
    }
  // The ranges must add up to all 256 opcodes, so a row that is dropped or shortened by mistake
  // shows up here.
  EXPECT_EQ(covered, 256);
}

// Each environment word, read back through GPUSTAT and the GP1 information requests.
TEST_F(GpuTest, EnvironmentCommandsDecode) {
  struct Row {
    uint32_t word;
    uint32_t info;  // GP1 10h request, 0 = GPUSTAT low 16 bits
    uint32_t expect;
  };
  const Row rows[] = {
      {0xE10007FF, 0, 0x27FF},           // page, semi, depth, dither, draw-to-display; bit 11 ignored
      {0xE1003FFF, 0, 0x27FF},           // the rectangle flips (12-13) do not show, texture_disable stays 0
      {0xE2FABCDE, 2, 0xABCDE},          // raw 20 bits
      {0xE3FFFFFF, 3, 0xFFFFF},          // top keeps all 10 bits
      {0xE4000401, 4, 0x00401},          // right 1, bottom 1
      {0xE53FF800, 5, 0x3FF800},        // x 0, y -1
      {0xE50007FF, 5, 0x7FF},            // x -1, y 0
      {0xE6000003, 0, 0x3800},           // set and check mask (bit 13: interlace off)
  };
  for (const Row& r : rows) {
    // Each row starts from a fresh state, so bits set by one environment word cannot satisfy the
    // expectation of the next.
    gpu_test_reset();
    gpu_write_gp0(r.word);
    // The comma expression sends the information request before reading its reply from GPUREAD.
    // The 22-bit mask is wide enough for the drawing offset, two 11-bit fields.
    uint32_t got = r.info ? (gpu_write_gp1(0x10000000 | r.info), gpu_read_gpuread() & 0x3FFFFF)
                          : gpu_read_gpustat() & 0xFFFF;
    EXPECT_EQ(got, r.expect) << std::hex << r.word;
  }
  gpu_test_reset();
  // The offsets are 11-bit two's complement: bits 11-21 of this word are all ones, 0x7FF, which
  // must decode to -1 and not to 2047.
  gp0({0xE53FF800});
  EXPECT_EQ(g_gpu.draw_offset_y, -1);
  EXPECT_EQ(g_gpu.draw_offset_x, 0);
}

TEST_F(GpuTest, InformationRequestsMergeIntoTheLastWordAndSomeChangeNothing) {
  // The order matters: request 7 leaves 2 in the latch, so still reading 2 after request 6 shows
  // that request 6 wrote nothing. Request 8 then replaces it with 0.
  gpu_write_gp1(0x10000007);
  EXPECT_EQ(gpu_read_gpuread(), 2u);
  gpu_write_gp1(0x10000006);
  EXPECT_EQ(gpu_read_gpuread(), 2u);
  gpu_write_gp1(0x10000008);
  EXPECT_EQ(gpu_read_gpuread(), 0u);
}

// GP1(09h) lets GP0(E1h) bit 11 through to GPUSTAT bit 15 and outlives a GP1 reset; the commands the
// console leaves unused change nothing (bits 30-31 mirror the command range).
TEST_F(GpuTest, Gp1TextureDisablePermissionAndUnusedCommands) {
  // Reads GPUSTAT afresh on each call, so every check sees the effect of the word just sent.
  auto bit15 = [] { return (gpu_read_gpustat() >> 15) & 1; };
  gp0({0xE1000800});
  EXPECT_EQ(bit15(), 0u) << "without the permission E1h bit 11 is dropped";
  // 0x49 is 0x40 + 0x09, so this also exercises the mirror of GP1(09h). The E1h word is sent again
  // afterwards so that it is decoded under the new permission.
  gpu_write_gp1(0x49000001);
  gp0({0xE1000800});
  EXPECT_EQ(bit15(), 1u);
  gpu_write_gp1(0x00000000);
  EXPECT_EQ(bit15(), 0u) << "the reset clears the drawing state";
  gp0({0xE1000800});
  EXPECT_EQ(bit15(), 1u) << "but not the permission";
  gpu_write_gp1(0x09000000);
  gp0({0xE1000800});
  EXPECT_EQ(bit15(), 0u);

  const uint32_t before = gpu_read_gpustat(), latch = gpu_read_gpuread();
  // The parameter bits are all ones, so a command that did store something would be likely to show
  // in GPUSTAT or in the latch.
  for (uint32_t cmd : {0x0Au, 0x0Bu, 0x0Fu, 0x20u, 0x2Au, 0x3Fu}) gpu_write_gp1(cmd << 24 | 0x00FFFFFF);
  EXPECT_EQ(gpu_read_gpustat(), before);
  EXPECT_EQ(gpu_read_gpuread(), latch);
}

// A fatal path ends the process, so each word runs in a child. Returning 0 after the write means
// that an accepted word fails the check for exit code 1.
TEST(GpuFatal, GuestFaultsStopWithTheirMessages) {
  struct Row {
    uint32_t word;
    const char* message;
  };
  const Row rows[] = {
      {0xF3123456, "GPU GP0 unknown command 0xF3 (word 0xF3123456)"},
      {0x1F00ABCD, "GPU GP0 unimplemented command 0x1F (word 0x1F00ABCD)"},
  };
  for (const Row& r : rows) {
    TvChildResult res = tv_run_in_child({}, [&] {
      gpu_test_reset();
      gpu_write_gp0(r.word);
      return 0;
    });
    EXPECT_TRUE(res.exited);
    EXPECT_EQ(res.exit_code, 1) << r.message;
    EXPECT_NE(res.err.find(r.message), std::string::npos) << res.err;
  }
}

TEST(GpuFatal, InvalidTimingModelConfiguration) {
  // Each pair is a model name and a route file, where nullptr supplies no route. The second name
  // differs from the one in_timed_queue uses only by its trailing space, so the match has to be
  // exact.
  const char* bad[][2] = {{"source-2.2.2-bounded-quad", nullptr}, {"source-2.2.2-vram-upload ", "r"}, {"x", "r"}};
  for (auto& b : bad) {
    TvChildEnv env{{{"PSX_GPU_DMA_MODEL", b[0]}}, {"PSX_INPUT_ROUTE_FILE"}};
    if (b[1]) env.set.push_back({"PSX_INPUT_ROUTE_FILE", b[1]});
    TvChildResult res = tv_run_in_child(env, [] {
      gpu_test_init();
      return 0;
    });
    EXPECT_EQ(res.exit_code, 1) << b[0];
    EXPECT_NE(res.err.find("invalid source GPU configuration"), std::string::npos);
  }
  TvChildResult empty = tv_run_in_child({{{"PSX_GPU_DMA_MODEL", ""}}, {}}, [] {
    gpu_test_init();
    // The flag itself becomes the exit code, so 0 means the timed queue stayed off.
    return g_gpu.source_gpu_queue_enabled;
  });
  EXPECT_EQ(empty.exit_code, 0) << "an empty model is direct mode";
}

TEST_F(GpuTest, FlatPolylineTerminatorAfterOneVertexIsAVertex) {
  gpu_use_recording_backend();
  // The third word matches the terminator pattern 0x5xxx5xxx, but a line needs two vertices before
  // it can end. Its halves are cut to 11 bits, 0x5005 to 5 and 0x5010 to 16, giving the vertex (5,
  // 16). The last word then ends the line, leaving two segments.
  gp0({0x48000000 | 0x00F800, 0x00000000, 0x50105005, 0x00100010, 0x50005000});
  EXPECT_EQ(g_gpu.gp0_state, 0);
  ASSERT_EQ(gpu_rec_count(), 2u);
  GpuDrawRecord r;
  // Index 1 is the older of the two records, the first segment. The command colour has only green
  // set, which becomes 0x3E0 in 15-bit form.
  gpu_rec_get(1, &r);
  EXPECT_EQ(r.slot, 23);
  EXPECT_EQ(std::vector<int64_t>(r.args, r.args + 5), std::vector<int64_t>({0, 0, 5, 16, 0x3E0}))
      << "the terminator-shaped word was drawn to as a vertex";
}

TEST_F(GpuTest, ShadedPolylineDrawsSegmentsWithPerVertexColours) {
  gpu_use_recording_backend();
  // Colours and vertices alternate, so the terminator arrives where the next colour would be.
  // 0x55555555 qualifies because only the top four bits of each half count.
  gp0({0x580000FF, 0x00000000, 0x0000FF00, 0x00000010, 0x00FF0000, 0x00100010, 0x55555555});
  EXPECT_EQ(g_gpu.gp0_state, 0);
  ASSERT_EQ(gpu_rec_count(), 2u);
  GpuDrawRecord a, b;
  gpu_rec_get(1, &a);
  gpu_rec_get(0, &b);
  EXPECT_EQ(a.slot, 24);
  EXPECT_EQ(std::vector<int64_t>(a.args, a.args + 6), std::vector<int64_t>({0, 0, 0x001F, 0x10, 0, 0x03E0}));
  // The second segment starts from the end point and colour of the first, (16, 0) in green, and
  // runs to (16, 16) in blue, 0x7C00.
  EXPECT_EQ(std::vector<int64_t>(b.args, b.args + 6), std::vector<int64_t>({0x10, 0, 0x03E0, 0x10, 0x10, 0x7C00}));
}

TEST_F(GpuTest, DirectModeWithoutDrawTimingNeverWaits) {
  // A fill covering nearly all of VRAM would be expensive under a cost model. Here the queue still
  // has space at once, and 0xFFFFFFFF means that no event is pending.
  gp0({0x02000000, 0, 0x01FF03FF});
  EXPECT_EQ(gpu_queue_has_space(), 1);
  EXPECT_EQ(gpu_queue_cycles_to_event(), 0xFFFFFFFFu);
}

TEST_F(GpuTest, DrawTimingDelaysDmaByTheCommandCost) {
  gpu_set_draw_timing(1);
  gp0({0x02000000, 0x00000000, 0x000A0001});  // fill 1 x 10: 158 credits
  // The fill is accepted straight away and its cost leaves the credit negative; the delay falls on
  // the command after it.
  EXPECT_EQ(g_gpu.gpu_draw_credit, -158);
  gp0({0x00000000});  // the next command waits (1 + 158) / 2 cycles for its credit
  EXPECT_EQ(g_gpu.gpu_dma_resume_at, 79u);
  EXPECT_EQ(gpu_queue_has_space(), 0);
  EXPECT_EQ(gpu_queue_cycles_to_event(), 79u);
  // Credit returns at two per cycle, so 159 / 2 gives 79 in integer division. The wait ends on
  // cycle 79 itself, not on the one after.
  psx_cycle_count = 79;
  EXPECT_EQ(gpu_queue_has_space(), 1);
  // The switch is turned off again so that tests running later in this process start in direct
  // mode.
  gpu_set_draw_timing(0);
}

TEST_F(GpuTest, CommandBufferResetFreesAWaitingDmaAtOnce) {
  gpu_set_draw_timing(1);
  gp0({0x02000000, 0x00000000, 0x000A0001});
  gp0({0x00000000});
  ASSERT_EQ(gpu_queue_has_space(), 0);
  psx_next_service_cycle = 0x4000;  // set while the transfer waited
  gpu_write_gp1(0x01000000);
  EXPECT_EQ(gpu_queue_has_space(), 1);
  // A next service cycle of 0 is already due, so a transfer that was waiting does not sleep until
  // the old 0x4000.
  EXPECT_EQ(psx_next_service_cycle, 0u);
  gpu_set_draw_timing(0);
}

// The timed queue runs in a child: the model is chosen from the environment once per process.
static int in_timed_queue(const std::function<int()>& body) {
  // Returns 0 when the body passes, -1 when the child did not exit normally, and otherwise the
  // body's own code after reporting the child's stderr. gpu_test_init runs inside the child, once
  // the two variables are in its environment.
  TvChildResult r = tv_run_in_child(
      {{{"PSX_GPU_DMA_MODEL", "source-2.2.2-vram-upload"}, {"PSX_INPUT_ROUTE_FILE", "route"}}, {}}, [&] {
        gpu_test_init();
        return body();
      });
  if (!r.exited) return -1;
  if (r.exit_code != 0) ADD_FAILURE() << r.err;
  return r.exit_code;
}

// 100 cycles give 200 credits. The next 200 cycles would bring the total to 600, so 256 shows the
// cap.
TEST(GpuTimedQueue, CreditGrowsTwoPerCycleUpTo256) {
  EXPECT_EQ(in_timed_queue([] {
              psx_cycle_count = 100;
              gpu_queue_service();
              if (g_gpu.gpu_queue.credit != 200) return 1;
              psx_cycle_count = 300;
              gpu_queue_service();
              return g_gpu.gpu_queue.credit == 256 ? 0 : 2;
            }),
            0);
}

TEST(GpuTimedQueue, CommandCosts) {
  struct Row {
    std::vector<uint32_t> words;
    int32_t cost;
  };
  // A height of 0 leaves the fixed 48 of a fill; the ten rows of the first entry add 110, or 11
  // each. The line to (1023, 0) costs 18 + 2 * 1023 = 2064, while the line to (1000, 600) is
  // taller than the 511 limit and costs only the 18. Starting the semi-transparent sprite at x 1
  // adds 16, one for each of its rows.
  static const Row rows[] = {
      {{0x02000000, 0x00000000, 0x000A0001}, 158},                // fill 1 x 10
      {{0x02000000, 0x00000000, 0x00000010}, 48},                 // fill of height 0
      {{0x80000000, 0, 0, 0}, 2 + 2 * 1024 * 512},                // copy with a zero size word
      {{0x78000000, 0x00000000}, 274},                            // 16x16 opaque
      {{0x7A000000, 0x00000000}, 402},                            // 16x16 semi-transparent
      {{0x7A000000, 0x00000001}, 418},                            // the same at x 1
      {{0x40000000, 0x00000000, 0x025803E8}, 18},                 // line to (1000, 600)
      {{0x40000000, 0x00000000, 0x000003FF}, 2064},               // line to (1023, 0)
      {{0xE3000000}, 0}, {{0xE1000000}, 2}, {{0x00000000}, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(in_timed_queue([&] {
                // The area is opened to the whole VRAM so that clipping does not lower the cost of
                // a primitive.
                gp0({0xE4000000 | (511 << 10) | 1023});  // area to the whole VRAM (E4h costs 0)
                psx_cycle_count = 1000;
                // 1000 cycles are enough to fill the credit to its cap of 256. The clock then
                // stands still, so whatever is missing from 256 afterwards is the cost of the
                // words.
                gpu_queue_service();
                for (uint32_t w : r.words) gpu_write_gp0(w);
                return 256 - g_gpu.gpu_queue.credit == r.cost ? 0 : 3;
              }),
              0)
        << std::hex << r.words[0];
  }
}

TEST(GpuTimedQueue, WordsWaitBehindAVramReadAndOverflowIsFatal) {
  EXPECT_EQ(in_timed_queue([] {
              psx_cycle_count = 1000;
              // A 2 x 1 read is a single GPUREAD word, so the one read further down finishes the
              // transfer and releases the queued E1h word.
              gp0({0xC0000000, 0, 0x00010002});
              gp0({0xE1000001});
              if (g_gpu.gpu_queue.count != 1 || (gpu_read_gpustat() & (1u << 26))) return 1;
              // No cycle can be predicted while the read is open, because only the program taking
              // the data ends it.
              if (gpu_queue_cycles_to_event() != 0xFFFFFFFFu) return 2;
              psx_next_service_cycle = 0x4000;
              gpu_read_gpuread();
              // The word is due now, not at the service cycle set while the read held it.
              if (psx_next_service_cycle != 0) return 4;
              psx_cycle_count = 1001;
              gpu_queue_service();
              return g_gpu.gpu_queue.count == 0 && g_gpu.texpage_x == 1 ? 0 : 3;
            }),
            0);
  // in_timed_queue would report the expected exit code 1 as a failure, so this case starts its own
  // child.
  TvChildResult r = tv_run_in_child(
      {{{"PSX_GPU_DMA_MODEL", "source-2.2.2-vram-upload"}, {"PSX_INPUT_ROUTE_FILE", "route"}}, {}}, [] {
        gpu_test_init();
        gp0({0xC0000000, 0, 0x00010002});
        // The open read keeps the queue from draining, so the words pile up until one no longer
        // fits. If all of them did fit, the child would return 0 and the test would fail.
        for (int i = 0; i < 17; ++i) gpu_write_gp0(0);
        return 0;
      });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("source GPU FIFO overflow"), std::string::npos);
}

TEST_F(GpuTest, LinkedListRankCountsOrderingTableEntries) {
  gpu_ws_begin_linked_list();
  gpu_set_gp0_linked_list_node(0x1000, 0);
  EXPECT_EQ(gpu_gp0_ot_rank(), 0);
  // The node with a second argument of 3 leaves the rank alone; only nodes given 0 advance it.
  gpu_set_gp0_linked_list_node(0x1004, 3);
  EXPECT_EQ(gpu_gp0_ot_rank(), 0);
  // Together with the first node this makes 65536 empty nodes, and the rank reads one less,
  // 0xFFFF.
  for (int i = 0; i < 65535; ++i) gpu_set_gp0_linked_list_node(0x1000, 0);
  EXPECT_EQ(gpu_gp0_ot_rank(), 0xFFFF);
}

TEST_F(GpuTest, PollHackForcesOneVblankPerThousandReads) {
  // The variable is set for a child only, so the forced VBlanks cannot disturb other tests.
  TvChildResult r = tv_run_in_child({{{"PSX_POLLHACK_VBLANK", "1"}}, {}}, [] {
    gpu_test_reset();
    uint32_t lcf0 = gpu_read_gpustat() >> 31;
    // The read that filled lcf0 counts as well: 1 + 999 makes the thousand that force one VBlank.
    // The last read then sees bit 31 flipped.
    for (int i = 0; i < 999; ++i) gpu_read_gpustat();
    if (g_pollhack_vblank_count != 1 || g_gpu_stub.irq_raises[0] != 1) return 1;
    return (gpu_read_gpustat() >> 31) != lcf0 ? 0 : 2;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}
