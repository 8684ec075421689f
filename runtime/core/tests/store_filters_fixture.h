// The store-filter tests' machine: a BIOS image holding the ROM words the SCPH1001 rows compare,
// the game-start mark under the test's control, and one word store from a chosen PC.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diag/diag_services.h"
#include "gpu/source_gpu_runtime.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/store_filters.h"
#include "runtime/exec/fntrace.h"
#include "testing/temp_dir.h"

// The game-start mark under the test's control.
inline void set_game_started(int started) { fntrace_restore_game_started(started); }

namespace {

// ROM words the SCPH1001 rows compare the code at the store PC with.
struct RomWord {
  uint32_t offset, word;
};
constexpr RomWord kRomWords[] = {{0x10A00, 0xAC200000}, {0x3EEB4, 0xAC400000}, {0x405E4, 0xAC600000},
                                 {0x40788, 0xAC800000}, {0x41C50, 0xACA00000}, {0x117E4, 0xACC00000}};

class StoreFilters : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::vector<uint8_t> rom(0x80000, 0);
    for (const RomWord& w : kRomWords) std::memcpy(rom.data() + w.offset, &w.word, 4);
    std::FILE* f = std::fopen(bios_path().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(rom.data(), 1, rom.size(), f);
    std::fclose(f);
  }
  static void TearDownTestSuite() { std::remove(bios_path().c_str()); }
  static const std::string& bios_path() {
    static const std::string path = tv_temp_dir("tv_store_filters") + "/bios.bin";
    return path;
  }
  void SetUp() override { fresh(); }
  void TearDown() override {
    set_game_started(0);
    g_source_gpu_runtime_running = 0;
    psx_bios_image.crc32 = 0;
  }
  static void fresh() {
    memory_init(bios_path().c_str());
    g_overlay_region_floor = 0x800000;
    g_text_image_lo = 0x10000;
  }
  // Puts the ROM word at the RAM address of pc, as the BIOS's own copy of its code would be.
  static void place_code(uint32_t pc, uint32_t rom_offset) {
    uint32_t word = 0;
    for (const RomWord& w : kRomWords)
      if (w.offset == rom_offset) word = w.word;
    std::memcpy(memory_get_ram_ptr() + (pc & 0x1FFFFF), &word, 4);
  }
  static uint32_t ram_word(uint32_t p) {
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + p, 4);
    return v;
  }
  // One word store from pc; true when it reached RAM.
  static bool store_from(uint32_t pc, uint32_t p, uint32_t value) {
    g_debug_last_store_pc = pc;
    const uint64_t stores = g_guest_store_count;
    psx_write_word(0x80000000u + p, value);
    EXPECT_EQ(g_guest_store_count, stores + 1);  // counted either way
    return ram_word(p) == value;
  }
};

}  // namespace
