// The dispatcher and the primitive executors as a recording back-end sees them.
#include <vector>

#include "gpu/tests/gpu_test_support.h"
#include "testing/child_process.h"

// Drives the GPU with GP0 and GP1 words and checks what reaches the renderer. Some cases install a
// recording back-end and read its newest call through last_call; others look at VRAM, at the
// stub's texture tracker or at hardware tables installed for the case. When nothing was recorded,
// last_call returns no arguments and leaves the slot untouched, so a caller presets it to -1 to
// recognise a dropped primitive.
static std::vector<int64_t> last_call(int* slot) {
  GpuDrawRecord r{};
  if (!gpu_rec_get(0, &r)) return {};
  *slot = r.slot;
  return std::vector<int64_t>(r.args, r.args + r.argc);
}

TEST(GpuRender, SelectingAnUnavailableRendererFallsBackToSoftware) {
  struct Row {
    int n;
    const char* out;
  };
  const Row rows[] = {
      {0, ""},
      {1, "tessivane: renderer = opengl requested but unavailable — falling back to software\n"},
      {2, "tessivane: renderer = vulkan requested but unavailable — falling back to software\n"},
  };
  for (const Row& r : rows) {
    // The child's output is captured for the message check, and its exit code carries
    // gr_backend(), where 0 is software.
    TvChildResult res = tv_run_in_child({}, [&] {
      gpu_stub_reset();  // no hardware table, whatever an earlier case installed
      gr_set_backend(r.n);
      return gr_backend();
    });
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_EQ(res.out, r.out);
  }
}

TEST_F(GpuTest, PrimitivesReachTheBackEndDecoded) {
  struct Row {
    std::vector<uint32_t> words;
    int slot;
    std::vector<int64_t> args;
  };
  // With the offset (10, 20), vertex word 0x000003FF arrives as x 1023 + 10 = 1033, y 20, and
  // colour 0x0000F8 as 0xF8 >> 3 = 0x1F. In the textured rows the palette half-word 0x7FC0 gives
  // CLUT row 0x7FC0 >> 6 = 511.
  const Row rows[] = {
      {{0x200000F8, 0x00000000, 0x000003FF, 0x000A0000}, 16, {10, 20, 1033, 20, 10, 30, 0x1F}},  // offset applied
      {{0x20000000, 0x00000000, 0x000003FF, 0x00000400}, -1, {}},  // x extent 1024: dropped
      {{0x300000F8, 0, 0x0000F800, 0x00000010, 0x00F80000, 0x00100000}, 17,
       {10, 20, 0x1F, 26, 20, 0x3E0, 10, 36, 0x7C00}},
      {{0x2D808080, 0x00000000, 0x7FC00000, 0x00000040, 0x00090040, 0x00200000, 0x00002000, 0x00200040,
        0x00002040},
       21, {10, 20, 64, 32, 0, 0, 0, 511, 9}},  // textured quad as an exact rectangle
      {{0x7C808080, 0x00000000, 0x7FC00000}, 21, {10, 20, 16, 16, 0, 0, 0, 511, 0}},
      {{0x60000010, 0x00000000, 0x01FF0400}, 20, {10, 20, 1023, 511, 0x2}},  // clamped flat size
      {{0x400000FF, 0x00000000, 0x00000005}, 23, {10, 20, 15, 20, 0x1F}},
  };
  for (const Row& r : rows) {
    // The set-up is repeated for each row because the -1 row passes only if no record is left from
    // the row before.
    gpu_test_reset();
    gpu_use_recording_backend();
    gp0({0xE4000000 | 511u << 10 | 1023u, 0xE5000000 | 20u << 11 | 10u});
    for (uint32_t w : r.words) gpu_write_gp0(w);
    int slot = -1;
    std::vector<int64_t> args = last_call(&slot);
    EXPECT_EQ(slot, r.slot) << std::hex << r.words[0];
    if (r.slot >= 0) {
      EXPECT_EQ(args, r.args) << std::hex << r.words[0];
    }
  }
}

TEST_F(GpuTest, QuadWithOversizedFirstHalfDrawsOnlyTheSecond) {
  gpu_use_recording_backend();
  gp0({0xE4000000 | 511u << 10 | 1023u});
  // V0 far left makes (V0, V1, V2) too wide; (V2, V1, V3) fits.
  gp0({0x28000000, 0x00000400, 0x00000200, 0x00100200, 0x00100210});
  // Coordinates are signed 11-bit values, so 0x400 is x -1024 and the first half spans 1536
  // pixels, while the second spans 16.
  ASSERT_EQ(gpu_rec_count(), 1u);
  int slot;
  EXPECT_EQ(last_call(&slot), std::vector<int64_t>({512, 16, 512, 0, 528, 16, 0}));
}

TEST_F(GpuTest, InterlacedFillSkipsTheDisplayedFieldRows) {
  // Mode 24h sets 480 lines (bit 2) and interlace (bit 5), the combination in which a fill leaves
  // one field alone. Rows 10 and 12 must keep their 0, rows 11 and 13 take 0x1F.
  gpu_write_gp1(0x08000024);
  uint16_t* v = gpu_get_vram();
  gp0({0x020000F8, 0x000A0000, 0x00040010});  // rows 10-13, skipped parity 0
  for (int y = 10; y < 14; ++y) EXPECT_EQ(v[y * 1024], (y & 1) ? 0x1F : 0) << y;
}

TEST_F(GpuTest, TextureObservationRanges) {
  gpu_stub_set_hd(0, 1);
  struct Row {
    uint32_t tex;
    int u_lo, u_hi;
  };
  // The rectangle is 10 texels wide. From U 250 it would end at 259, past the 8-bit range, so the
  // whole 0-255 is reported; from U 240 it ends at 249 and is reported exactly.
  const Row rows[] = {{250, 0, 255}, {240, 240, 249}};
  for (const Row& r : rows) {
    gp0({0xE4000000 | 511u << 10 | 1023u});
    gp0({0x64808080, 0x00000000, r.tex, 0x0001000A});
    EXPECT_EQ(g_gpu_stub.hd_last[3], r.u_lo) << r.tex;
    EXPECT_EQ(g_gpu_stub.hd_last[5], r.u_hi) << r.tex;
  }
}

TEST_F(GpuTest, HdTrackerHearsDrawsButNotEmptyRectangles) {
  gpu_stub_set_hd(1, 0);
  gp0({0xE4000000 | 511u << 10 | 1023u});
  gp0({0x20000000, 0, 0x00000010, 0x00100000});
  EXPECT_EQ(g_gpu_stub.hd_invalidates, 1u);
  // Calls the renderer entry point directly with width 0; the count must stay at the 1 the
  // triangle left.
  gr_draw_flat_rect(5, 5, 0, 4, 0);
  EXPECT_EQ(g_gpu_stub.hd_invalidates, 1u);
}

// The renderer slots a table may leave empty answer 0 there and reach the active table where it has
// them; a sync reaches every installed hardware table, the inactive one too.
TEST_F(GpuTest, RendererSlotsAskTheActiveTableAndSyncReachesEveryInstalledOne) {
  // The lambdas below capture nothing, so the counters and tables they use need static storage.
  static int s_syncs[2], s_banks;
  s_syncs[0] = s_syncs[1] = s_banks = 0;
  static GpuBackend opengl, vulkan;
  opengl = *gpu_recording_backend();
  opengl.sync_cpu = [] { ++s_syncs[0]; };
  opengl.select_texture_bank = [](uint32_t bank) { return ++s_banks, bank != 7 ? 1 : 0; };
  opengl.frame_generation = [] { return 1; };
  vulkan = *gpu_recording_backend();
  vulkan.sync_cpu = [] { ++s_syncs[1]; };
  gr_install_hardware([]() -> const GpuBackend* { return &opengl; }, []() -> const GpuBackend* { return &vulkan; });
  // Makes the second table active. s_banks staying 0 shows that the first table's slots are not
  // consulted in its place.
  gr_set_backend(2);
  EXPECT_EQ(gr_select_texture_bank(3), 0);
  EXPECT_EQ(gr_frame_generation(), 0);
  EXPECT_EQ(gr_projective_supported(), 0);
  EXPECT_EQ(s_banks, 0);
  gr_sync_cpu();
  EXPECT_EQ(s_syncs[0], 1);
  EXPECT_EQ(s_syncs[1], 1);
  gr_set_backend(1);
  EXPECT_EQ(gr_select_texture_bank(3), 1);
  EXPECT_EQ(gr_select_texture_bank(7), 0);
  EXPECT_EQ(gr_frame_generation(), 1);
  EXPECT_EQ(s_banks, 2);
  // Software is selected before the hardware tables are removed, so the active table is not one of
  // those taken away.
  gr_set_backend(0);
  gr_install_hardware(nullptr, nullptr);
  gr_sync_cpu();  // nothing installed: nothing to sync
  EXPECT_EQ(s_syncs[0] + s_syncs[1], 2);
}
