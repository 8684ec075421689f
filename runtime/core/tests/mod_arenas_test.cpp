// Mod arenas over the real bus: allocation, what the bus sees, the snapshot section, and the
// render-pass store path with its page journal.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "disc/cdrom.h"
#include "gpu/gpu_triangle_record.h"
#include "gpu/gpu_ws.h"
#include "gpu/source_gpu_runtime.h"
#include "input/sio.h"
#include "media/audio_trace.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/pass_store.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/exec/overlay_capture.h"

namespace {

// Stores the render pass's store path drops, all classes.
uint64_t dropped_writes() {
  uint64_t n = 0;
  for (uint64_t d : g_render_pass_dropped_writes) n += d;
  return n;
}

}  // namespace

namespace {

class ModArenas : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init("/dev/zero");
    psx_cycles_reset_for_boot();
    ASSERT_EQ(psx_mod_memory_begin_session(1), 1);
    g_mod_arena_journal_realloc = std::realloc;
  }
  void TearDown() override {
    if (g_psx_render_pass_active) psx_cycle_freeze_end(&freeze_);
    render_pass_mod_arenas_rollback();
    g_mod_arena_journal_realloc = std::realloc;
  }
  void begin_pass() { ASSERT_EQ(psx_cycle_freeze_begin(&freeze_, 1u << 30, nullptr), 1); }
  void end_pass() { psx_cycle_freeze_end(&freeze_); }
  PsxCycleFreeze freeze_{};
};

TEST_F(ModArenas, AllocationAndWhatTheBusSees) {
  struct Case {
    uint32_t length, alignment, expect;
  };
  const Case cases[] = {{16, 8, 0x9F000000}, {4, 16, 0x9F000010}, {4, 3, 0}, {0, 4, 0}, {4, 8192, 0},
                        {4, 0, 0x9F000014}, {kPsxModMemoryBytes, 1, 0}};
  for (const Case& c : cases) EXPECT_EQ(psx_mod_memory_alloc(c.length, c.alignment), c.expect) << c.length;
  EXPECT_EQ(mod_memory_used, 0x18u);
  psx_write_word(0x9F000010, 0xCAFEF00D);
  EXPECT_EQ(psx_read_word(0x9F000010), 0xCAFEF00Du);
  EXPECT_EQ(psx_read_word(0xBF000010), 0xCAFEF00Du);
  EXPECT_EQ(psx_read_word(0x9F000020), 0xFFFFFFFFu);  // past the prefix: expansion region 1
  // The arena fills exactly: the rest of the megabyte, then nothing.
  EXPECT_EQ(psx_mod_memory_alloc(kPsxModMemoryBytes - 0x18, 1), 0x9F000018u);
  EXPECT_EQ(psx_mod_memory_alloc(1, 1), 0u);
  // A new session empties and zeroes both arenas.
  ASSERT_EQ(psx_mod_memory_begin_session(1), 1);
  EXPECT_EQ(mod_memory_used, 0u);
  EXPECT_EQ(psx_mod_memory_alloc(32, 4), 0x9F000000u);
  EXPECT_EQ(psx_read_word(0x9F000010), 0u);
}

TEST_F(ModArenas, GpuDrawArenaQueriesAndHostCopies) {
  EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x00800000), 0u);  // the RAM fold
  EXPECT_EQ(psx_gpu_packet_key(0x80800010), 0x10u);
  EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(16, 4), 0x80800000u);
  EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x00800000), 0x00800000u);
  EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x0080000F), 0x0080000Cu);
  EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x00800010), 0x10u);
  EXPECT_EQ(psx_gpu_packet_key(0xA080000C), 0x0080000Cu);
  EXPECT_EQ(psx_gpu_packet_key(0x80800010), 0x10u);
  EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000, 16), 1);
  EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800004, 16), 0);
  EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000, 0), 0);

  const uint8_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(psx_mod_write_gpu_draw_memory(0x80800004, words, 8), 1);
  EXPECT_EQ(psx_read_word(0x80800008), 0x08070605u);
  ASSERT_NE(psx_mod_gpu_dma_read_view(0x80800004, 8), nullptr);
  EXPECT_EQ(std::memcmp(psx_mod_gpu_dma_read_view(0x80800004, 8), words, 8), 0);
  EXPECT_EQ(psx_mod_gpu_dma_read_view(0x8080000C, 8), nullptr);
  EXPECT_EQ(psx_mod_write_gpu_draw_memory(0x8080000C, words, 8), 0);  // runs past the prefix
  EXPECT_EQ(psx_mod_write_gpu_draw_memory(0xC0800000, words, 4), 0);
  EXPECT_EQ(psx_mod_write_gpu_draw_memory(0x80800000, nullptr, 4), 0);
  EXPECT_EQ(psx_mod_write_gpu_draw_memory(0x80800000, words, 0), 0);
}

TEST_F(ModArenas, SnapshotSectionFollowsTheSession) {
  EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0u);
  EXPECT_EQ(psx_mod_memory_layout_cookie(), 0u);
  ASSERT_NE(psx_mod_memory_alloc(32, 4), 0u);
  psx_write_word(0x9F000004, 0x11223344);
  ASSERT_EQ(psx_mod_memory_snapshot_bytes(), 48u);
  EXPECT_EQ(psx_mod_memory_layout_cookie(), (32u * 0x01000193u) ^ 0x4D4F4402u);
  std::vector<uint8_t> section(48);
  psx_mod_memory_snapshot_write(section.data());
  const uint32_t header[4] = {1, 0x00800000, 32, 0};
  EXPECT_EQ(std::memcmp(section.data(), header, 16), 0);
  EXPECT_EQ(psx_mod_memory_snapshot_validate(section.data(), 48), 1);
  EXPECT_EQ(psx_mod_memory_snapshot_validate(section.data(), 47), 0);
  EXPECT_EQ(psx_mod_memory_snapshot_validate(nullptr, 48), 0);

  psx_write_word(0x9F000004, 0);
  ASSERT_EQ(psx_mod_memory_snapshot_read(section.data(), 48), 1);
  EXPECT_EQ(psx_read_word(0x9F000004), 0x11223344u);  // contents back, allocation unchanged
  EXPECT_EQ(mod_memory_used, 32u);

  ASSERT_NE(psx_mod_memory_alloc(32, 4), 0u);  // the session grew to 64 bytes
  psx_write_word(0x9F000024, 0x55);
  EXPECT_EQ(psx_mod_memory_snapshot_validate(section.data(), 48), 0);
  EXPECT_EQ(psx_mod_memory_snapshot_read(section.data(), 48), 0);
  EXPECT_EQ(psx_read_word(0x9F000024), 0x55u);
  section[0] = 2;  // a header that does not match is refused even at the right size
  EXPECT_EQ(psx_mod_memory_snapshot_validate(section.data(), 48), 0);
}

TEST_F(ModArenas, RenderPassStoresAreJournalledAndRolledBack) {
  ASSERT_NE(psx_mod_memory_alloc(0x2000, 4), 0u);
  ASSERT_NE(psx_mod_gpu_dma_memory_alloc(64, 4), 0u);
  psx_write_word(0x9F000100, 0xAAAA5555);
  const uint64_t before = render_pass_mod_arenas_hash();
  const uint64_t pages = g_render_pass_mod_pages, dropped = dropped_writes();

  begin_pass();
  EXPECT_EQ(psx_mod_memory_begin_session(1), 0);
  EXPECT_EQ(psx_mod_memory_reset_session(), 0);
  psx_write_word(0x9F000100, 1);
  psx_write_half(0x9F000104, 2);  // same page: journalled once
  psx_write_byte(0x9F001000, 3);  // second page
  psx_host_write_word(0x80800000, 4);
  const uint8_t host[4] = {9, 9, 9, 9};
  EXPECT_EQ(psx_mod_write_gpu_draw_memory(0x80800020, host, 4), 1);
  EXPECT_EQ(g_render_pass_mod_pages - pages, 3u);
  EXPECT_EQ(psx_read_word(0x9F000100), 1u);
  EXPECT_EQ(psx_read_word(0x80800000), 4u);
  EXPECT_NE(render_pass_mod_arenas_hash(), before);
  EXPECT_EQ(dropped_writes(), dropped);  // arena stores stop at the arena
  render_pass_mod_arenas_rollback();
  end_pass();
  EXPECT_EQ(render_pass_mod_arenas_hash(), before);
  EXPECT_EQ(psx_read_word(0x9F000100), 0xAAAA5555u);

  // After the rollback the pages journal again in the next pass.
  begin_pass();
  psx_write_word(0x9F000100, 7);
  EXPECT_EQ(g_render_pass_mod_pages - pages, 4u);
  render_pass_mod_arenas_rollback();
  end_pass();
}

TEST_F(ModArenas, AFailedJournalDropsTheStore) {
  ASSERT_NE(psx_mod_memory_alloc(16, 4), 0u);
  ASSERT_NE(psx_mod_gpu_dma_memory_alloc(kPsxModGpuDmaMemoryBytes, 4096), 0u);
  psx_write_word(0x9F000000, 0x1234);
  std::vector<uint8_t> section(psx_mod_memory_snapshot_bytes());
  psx_mod_memory_snapshot_write(section.data());
  g_mod_arena_journal_realloc = [](void*, size_t) -> void* { return nullptr; };
  begin_pass();
  // Pages journal until the log is full and cannot grow; that store is dropped.
  uint32_t page = 0;
  for (; page < 2048; ++page) {
    psx_write_word(0x80800000 + page * 4096, 0xA5A5A5A5);
    if (psx_read_word(0x80800000 + page * 4096) != 0xA5A5A5A5u) break;
  }
  ASSERT_LT(page, 2048u);
  const uint8_t host[4] = {1, 2, 3, 4};
  EXPECT_EQ(psx_mod_write_gpu_draw_memory(0x80800000 + page * 4096, host, 4), 0);
  psx_write_word(0x9F000000, 0x9999);
  EXPECT_EQ(psx_mod_memory_snapshot_read(section.data(), uint32_t(section.size())), 0);
  EXPECT_EQ(psx_read_word(0x9F000000), 0x1234u);
  render_pass_mod_arenas_rollback();
  end_pass();
  EXPECT_EQ(psx_read_word(0x80800000), 0u);
}

// Other stores take the pass's store path: RAM and the scratchpad are stored, a root counter's
// register and an address past the arena's prefix are dropped and counted by class.
TEST_F(ModArenas, OtherStoresTakeThePassStorePath) {
  ASSERT_NE(psx_mod_memory_alloc(16, 4), 0u);
  begin_pass();
  const uint64_t timers = g_render_pass_dropped_writes[2], other = g_render_pass_dropped_writes[5];
  psx_write_word(0x1F800010, 0x77);   // scratchpad
  psx_write_half(0x1F801100, 0x5);    // a root counter
  psx_write_word(0x9F000020, 0x1);    // mod memory, but past the prefix
  psx_write_word(0x80000100, 0x2);    // RAM
  end_pass();
  EXPECT_EQ(g_render_pass_dropped_writes[2] - timers, 1u);
  EXPECT_EQ(g_render_pass_dropped_writes[5] - other, 1u);
  EXPECT_EQ(psx_read_word(0x1F800010), 0x77u);
  EXPECT_EQ(psx_read_word(0x80000100), 0x2u);
}

}  // namespace
