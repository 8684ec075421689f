// The memory-card event filter's switch, read once per process: every case runs in a child forked
// from a parent that never read it.
#include "runtime/core/tests/store_filters_fixture.h"
#include "testing/child_process.h"

namespace {

TEST_F(StoreFilters, MemoryCardEventFilterFollowsItsSwitch) {
  const auto body = [] {
    fresh();
    set_game_started(1);
    psx_bios_image.crc32 = kPsxScph1001Crc;
    place_code(0x1CE4, 0x117E4);
    const uint32_t p = 0x9000;
    const uint32_t block[4] = {0xF0000011, 0x4000, 0x2000, 0x2000};  // class, status, kind, mode
    std::memcpy(memory_get_ram_ptr() + p - 4, block, sizeof block);
    int result = 0;
    if (store_from(0x1CE4, p, 0x2001)) result |= 1;  // another value: always performed
    std::memcpy(memory_get_ram_ptr() + p, &block[1], 4);
    if (store_from(0x1CE4, p, 0x2000)) result |= 2;
    std::memcpy(memory_get_ram_ptr() + p + 4, "\x01\x00\x00\x00", 4);  // a mode the kernel never sets
    if (store_from(0x1CE4, p, 0x2000)) result |= 4;
    return result;
  };
  EXPECT_EQ(tv_run_in_child({{{"PSX_ORVEN_CARD_EVCB_PROTECT", "1"}}, {}}, body).exit_code, 5);
  EXPECT_EQ(tv_run_in_child({{}, {"PSX_ORVEN_CARD_EVCB_PROTECT"}}, body).exit_code, 7);
  EXPECT_EQ(tv_run_in_child({{{"PSX_ORVEN_CARD_EVCB_PROTECT", "true"}}, {}}, body).exit_code, 7);
}

}  // namespace
