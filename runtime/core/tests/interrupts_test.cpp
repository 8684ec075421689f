/*
 * Checks that the IP2 bit of Cause is set exactly while a raised line is also enabled in the mask.
 * The steps of the first test run in order on shared status, mask and Cause words, so a row's
 * expected values build on the rows before it. The second test swaps in another Cause word and
 * expects it to be brought up to date without a further raise.
 */
#include "runtime/core/tests/bus_fixture.h"

namespace {

struct Ip2Step {
  const char* what;
  void (*apply)();
  uint32_t i_stat, i_mask;
  bool ip2;
};

TEST_F(BusTest, CausePendingBitFollowsStatusAndMask) {
  const Ip2Step steps[] = {
      {"raise a masked line", [] { psx_irq_raise(2, 0); }, 0x004, 0x000, false},
      {"enable it", [] { psx_write_half(0x1F801074, 0x0004); }, 0x004, 0x004, true},
      {"raise another", [] { psx_irq_raise(0, 0); }, 0x005, 0x004, true},
      {"ack line 2", [] { psx_write_word(0x1F801070, ~0x4u); }, 0x001, 0x004, false},
      {"enable VBlank", [] { psx_write_word(0x1F801074, 0x0005); }, 0x001, 0x005, true},
      {"disable all", [] { psx_write_byte(0x1F801074, 0x00); }, 0x001, 0x000, false},
      {"line 31 keeps IP2 off", [] { psx_irq_raise(31, 0); }, 0x80000001, 0x000, false},
  };
  cause = 0x300 | 0x7C;  // software-interrupt and code bits are the guest's own
  for (const Ip2Step& s : steps) {
    s.apply();
    EXPECT_EQ(i_stat, s.i_stat) << s.what;
    EXPECT_EQ(i_mask, s.i_mask) << s.what;
    EXPECT_EQ((cause & kPsxCauseIp2) != 0, s.ip2) << s.what;
    EXPECT_EQ(cause & ~kPsxCauseIp2, 0x37Cu) << s.what;
  }
}

TEST_F(BusTest, AttachingCauseRefreshesAtOnce) {
  psx_irq_set_cause_ptr(nullptr);
  i_stat = 0x8;
  i_mask = 0x8;
  psx_irq_raise(3, 1);  // no Cause yet: nothing to write
  uint32_t fresh = 0;
  psx_irq_set_cause_ptr(&fresh);
  EXPECT_EQ(fresh, kPsxCauseIp2);
  // The fixture's Cause goes back before fresh leaves scope, or later updates would write through
  // a dangling pointer.
  psx_irq_set_cause_ptr(&cause);
}

}  // namespace
