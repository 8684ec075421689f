// The bus's word-store filters, the low-RAM views and the watched-word ring over the real bus.
#include "runtime/core/psx_sha256.h"
#include "runtime/core/tests/store_filters_fixture.h"

namespace {

TEST_F(StoreFilters, LowRamRowsByGameStartFaithfulModelAndBiosCode) {
  struct Row {
    uint32_t pc, p, rom_offset;  // rom_offset 0: no BIOS condition
  };
  const Row rows[] = {{0x00000F00, 12, 0x10A00}, {0x80012434, 0, 0}, {0x800125AC, 0, 0}, {0xBFC04E90, 0, 0},
                      {0xBFC04EF0, 0, 0},        {0xBFC05164, 0, 0}, {0xBFC0D634, 0, 0}, {0x80056EB4, 0, 0x3EEB4},
                      {0x800585E4, 0, 0x405E4},  {0x80058788, 0, 0x40788}, {0x80059C50, 0, 0x41C50}};
  for (const Row& row : rows) {
    for (int started = 0; started < 2; ++started) {
      for (int faithful = 0; faithful < 2; ++faithful) {
        for (int bios = 0; bios < 3; ++bios) {  // 0 other image, 1 SCPH1001 with its code, 2 SCPH1001 code changed
          fresh();
          set_game_started(started);
          g_source_gpu_runtime_running = faithful;
          psx_bios_image.crc32 = bios ? kPsxScph1001Crc : 0x12345678u;
          if (row.rom_offset && bios != 2) place_code(row.pc, row.rom_offset);
          const uint32_t dirty_before = dirty_ram_get_bitmap_word(0);
          const bool dropped_expected = started && !faithful && (row.rom_offset == 0 || bios == 1);
          const bool performed = store_from(row.pc, row.p, 0xDEADBEEF);
          EXPECT_EQ(performed, !dropped_expected)
              << std::hex << row.pc << " started " << started << " faithful " << faithful << " bios " << bios;
          if (dropped_expected) {
            EXPECT_EQ(dirty_ram_get_bitmap_word(0), dirty_before);
            EXPECT_EQ(memory_low_ram_store_copy()[row.p], 0);
          }
        }
      }
    }
  }
}

TEST_F(StoreFilters, OnlyWordStoresToTheListedBytesAreFiltered) {
  set_game_started(1);
  EXPECT_TRUE(store_from(0x80012434, 4, 0x11));   // that PC drops only word 0
  EXPECT_TRUE(store_from(0x80012435, 0, 0x22));   // another PC
  g_debug_last_store_pc = 0x80012434;
  psx_write_byte(0x80000000, 0x33);  // a byte store is never filtered
  EXPECT_EQ(ram_word(0) & 0xFF, 0x33u);
  EXPECT_FALSE(store_from(0x80012434, 0, 0x44));
  EXPECT_EQ(dirty_ram_get_bitmap_word(0) & 1, 1u);  // page 0 was dirtied by the byte store only
}

TEST_F(StoreFilters, WatchedWordRing) {
  const uint64_t seq = g_d44_seq;
  psx_write_word(0x80079D44, 5);
  g_debug_last_store_pc = 0x80012000;
  s_frame_count = 0x100000007ull;
  psx_host_write_word(0x80079D44, 9);
  psx_write_half(0x80079D44, 1);  // word stores only
  ASSERT_EQ(g_d44_seq, seq + 2);
  const PsxWatchedWordEntry& e = g_d44_ring[(seq + 1) % kPsxWatchedWordRing];
  EXPECT_EQ(e.seq, seq + 1);
  EXPECT_EQ(e.value, 9u);
  EXPECT_EQ(e.before, 5u);
  EXPECT_EQ(e.pc, 0x80012000u);
  EXPECT_EQ(e.frame, 7u);
  EXPECT_EQ(e.dma_channel, 0xFFFFFFFFu);
  for (int i = 0; i < 40; ++i) psx_write_word(0x80079D44, i);
  EXPECT_EQ(g_d44_ring[(g_d44_seq - 1) % kPsxWatchedWordRing].value, 39u);
  s_frame_count = 0;
}

// A digest over the low-RAM view and the rest of RAM, as replays and online play take it.
std::string low_view_digest() {
  std::vector<uint8_t> bytes(memory_low_ram_view(), memory_low_ram_view() + 16);
  bytes.insert(bytes.end(), memory_get_ram_ptr() + 16, memory_get_ram_ptr() + g_psx_ram_size);
  uint8_t out[32];
  psx_sha256_compute(bytes.data(), bytes.size(), out);
  return std::string(reinterpret_cast<const char*>(out), 32);
}

TEST_F(StoreFilters, LowRamViewsAndTheAtEntryCopy) {
  uint8_t entry[16];
  EXPECT_EQ(memory_low_ram_at_entry(entry), 0);
  std::string digests[2];
  for (int run = 0; run < 2; ++run) {
    fresh();
    psx_write_word(0x80000000, run ? 0x11111111 : 0x22222222);  // differs before the entry only
    psx_write_byte(0x80000007, 0x40 + run);
    EXPECT_EQ(memory_low_ram_store_copy()[7], 0x40 + run);
    memory_note_game_entry();
    ASSERT_EQ(memory_low_ram_at_entry(entry), 1);
    EXPECT_EQ(entry[7], 0x40 + run);
    EXPECT_EQ(memory_low_ram_store_copy()[7], 0);
    psx_write_word(0x80000100, 0xABCD);  // the same afterwards
    psx_write_byte(0x80000003, 0x9);
    EXPECT_EQ(memory_low_ram_store_copy()[3], 9);
    memory_set_low_ram_view_old(2);
    digests[run] = low_view_digest();
    memory_set_low_ram_view_old(0);
    EXPECT_EQ(memory_low_ram_view(), memory_get_ram_ptr());
  }
  EXPECT_EQ(digests[0], digests[1]);

  // Under the faithful GPU model the store copy survives the entry.
  fresh();
  g_source_gpu_runtime_running = 1;
  psx_write_byte(0x80000002, 0x5);
  memory_note_game_entry();
  EXPECT_EQ(memory_low_ram_store_copy()[2], 5);
  memory_clear_low_boot_scratch();
  EXPECT_EQ(memory_low_ram_store_copy()[2], 0);
  EXPECT_EQ(memory_get_ram_ptr()[2], 0);
  fresh();
  EXPECT_EQ(memory_low_ram_at_entry(entry), 0);
}

}  // namespace
