// Controller transcripts through the port (what the guest sends, what it gets back, which bytes are
// acknowledged) and the flat API's port rules.
#include <gtest/gtest.h>

#include "input/sio.h"
#include "input/tests/sio_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

class SioPadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sio_test_reset();
    // Buttons are active low. The state is 0xEDCB and goes out low byte first, which is why polls
    // in these tests answer 0xCB, 0xED.
    sio_set_pad_state(0x1234 ^ 0xFFFF);
  }
};

// The low digit of ID 0x41 counts the 16-bit words that follow 0x5A: one word, so five bytes in
// all. The last byte gets no ACK, which tells the guest that the answer is complete.
TEST_F(SioPadTest, DigitalPollAndAckPattern) {
  const std::vector<SioAnswer> a = sio_test_exchange(0, {0x01, 0x42, 0x00, 0x00, 0x00});
  const Bytes want = {0xFF, 0x41, 0x5A, 0xCB, 0xED};
  const bool acks[] = {true, true, true, true, false};
  ASSERT_EQ(a.size(), want.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].rx, want[i]) << i;
    EXPECT_EQ(a[i].ack, acks[i]) << i;
  }
  // Bytes past the answer: 0xFF, no ACK.
  const std::vector<SioAnswer> over = sio_test_exchange(0, {0x01, 0x42, 0, 0, 0, 0});
  EXPECT_EQ(over[5].rx, 0xFF);
  EXPECT_FALSE(over[5].ack);
}

TEST_F(SioPadTest, ConfigurationCommands) {
  sio_set_pad_sticks(0, 0x10, 0x20, 0x30, 0x40);
  // Rows share one pad and depend on their order: each is a selection of its own, and the modes
  // and motor map it sets carry over to the next. IDs 0xF3 and 0x73 announce three words, so full
  // answers have nine bytes. 0x4D answers with the map it replaces, so the first one returns all
  // 0xFF and the second returns what the first stored.
  struct Step {
    Bytes sent, want;
  } steps[] = {
      // 0x43 outside configuration answers like a poll; parameter 1 enters configuration mode.
      {{0x01, 0x43, 0x00, 0x01, 0x00}, {0xFF, 0x41, 0x5A, 0xCB, 0xED}},
      {{0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0xCB, 0xED, 0x30, 0x40, 0x10, 0x20}},
      {{0x01, 0x45, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x01, 0x02, 0x00, 0x02, 0x01, 0x00}},
      {{0x01, 0x46, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
      {{0x01, 0x46, 0, 1, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x01, 0x01, 0x14}},
      {{0x01, 0x47, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
      {{0x01, 0x4C, 0, 1, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00}},
      {{0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {{0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}},
      // 0x44: analog on and locked; the next 0x45 reports analog.
      {{0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
      {{0x01, 0x45, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x01, 0x02, 0x01, 0x02, 0x01, 0x00}},
      {{0x01, 0x40}, {0xFF, 0xFF}},
      {{0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
      {{0x01, 0x42, 0x00, 0x40, 0x80, 0, 0, 0, 0}, {0xFF, 0x73, 0x5A, 0xCB, 0xED, 0x30, 0x40, 0x10, 0x20}},
      // Outside configuration the configuration commands answer the ID alone.
      {{0x01, 0x45, 0x00}, {0xFF, 0x73, 0xFF}},
  };
  for (const Step& s : steps) EXPECT_EQ(sio_test_rx(0, s.sent), s.want) << std::hex << int(s.sent[1]);
  EXPECT_EQ(sio_get_pad_analog(0), 1);
  EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
  // The map stored by 0x4D starts 0x00, 0x01, so the first motor byte of the last poll (0x40) went
  // to the small motor and the second (0x80) to the large one.
  uint8_t small = 0, large = 0;
  sio_get_pad_rumble(0, &small, &large);
  EXPECT_EQ(small, 0x40) << "poll byte 2 drives the small motor after 0x4D";
  EXPECT_EQ(large, 0x80);
  // Locked: a toggle request is refused, a type request waits.
  EXPECT_EQ(sio_toggle_pad_mode(0), 0);
  sio_request_pad_type(0, 0);
  // A selection is the point where a waiting request could take effect. The lock holds it back, so
  // the pad stays analog.
  sio_test_rx(0, {0x01, 0x42});
  EXPECT_EQ(sio_get_pad_analog(0), 1);
}

// Requests made through the API are stored and applied around a later selection, not at the call.
// Inside configuration mode they keep waiting, so the guest does not see the pad change type
// halfway through.
TEST_F(SioPadTest, PendingRequestsWaitForConfigurationModeToEnd) {
  sio_test_rx(0, {0x01, 0x43, 0x00, 0x01, 0x00});
  sio_request_pad_type(0, 1);
  sio_test_rx(0, {0x01, 0x42, 0, 0, 0});
  EXPECT_EQ(sio_get_pad_analog(0), 0);
  sio_test_rx(0, {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
  sio_test_rx(0, {0x01, 0x42});
  EXPECT_EQ(sio_get_pad_analog(0), 1);
  // The result 1 means that the request was taken, not that the pad is analog: the call further
  // down also returns 1 and leads to digital.
  EXPECT_EQ(sio_toggle_pad_mode(0), 1);
  EXPECT_EQ(sio_toggle_pad_mode(0), 1) << "a second toggle cancels the first";
  sio_test_rx(0, {0x01, 0x42});
  EXPECT_EQ(sio_get_pad_analog(0), 1);
  EXPECT_EQ(sio_toggle_pad_mode(0), 1);
  sio_test_rx(0, {0x01, 0x42});
  EXPECT_EQ(sio_get_pad_analog(0), 0);
}

TEST_F(SioPadTest, JogConAndNeGconPolls) {
  sio_set_pad_type(0, 2, 0x90, 0x80, 0x80, 0x80);
  sio_test_rx(0, {0x01, 0x43, 0x00, 0x01, 0x00});
  // Only the first poll byte is mapped, to the small motor. The JogCon reads that byte as two
  // digits, so 0x35 in the next poll becomes command 3 with strength 5.
  sio_test_rx(0, {0x01, 0x4D, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  sio_test_rx(0, {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(sio_test_rx(0, {0x01, 0x42, 0x00, 0x35, 0, 0, 0, 0, 0}),
            (Bytes{0xFF, 0xE3, 0x5A, 0xCB, 0xED, 0x10, 0x00, 0x01, 0x00}));
  uint8_t command = 0, strength = 0;
  sio_get_pad_jogcon_motor(0, &command, &strength);
  EXPECT_EQ(command, 3);
  EXPECT_EQ(strength, 5);
  // The wheel is sent as a signed 16-bit distance from 0x80, low byte first: 0x90 gave 0x10, 0x00
  // and 0x70 gives -0x10, or 0xF0, 0xFF. In the byte after it the low digit is 1 for the first and
  // 2 for the second, and the high digit 3 is the motor command from the poll before.
  sio_set_pad_sticks(0, 0x70, 0x80, 0x80, 0x80);
  EXPECT_EQ(sio_test_rx(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}),
            (Bytes{0xFF, 0xE3, 0x5A, 0xCB, 0xED, 0xF0, 0xFF, 0x32, 0x00}));

  // For type 3 the first stick value becomes the first analog byte, 0x11, and the next call
  // supplies the other three.
  sio_set_pad_type(0, 3, 0x11, 0x80, 0x80, 0x80);
  sio_set_pad_negcon(0, 0x22, 0x33, 0x44);
  EXPECT_EQ(sio_test_rx(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}),
            (Bytes{0xFF, 0x23, 0x5A, 0xCB, 0xED, 0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(sio_test_rx(0, {0x01, 0x43, 0x00}), (Bytes{0xFF, 0x23, 0xFF}));
}

TEST_F(SioPadTest, PortDevices) {
  sio_set_port_device(0, 1);
  // One report carries at most 127 per axis and the rest stays queued: 300 goes out as 127, 127
  // and 46, then 0. The -5 fits into the first report as 0xFB.
  sio_mouse_add_motion(0, 300, -5);
  sio_set_mouse_buttons(0, 1, 0);
  const Bytes first = sio_test_rx(0, {0x01, 0x42, 0, 0, 0, 0, 0});
  EXPECT_EQ(first, (Bytes{0xFF, 0x12, 0x5A, 0xFF, 0xF4, 127, 0xFB}));
  EXPECT_EQ(sio_test_rx(0, {0x01, 0x42, 0, 0, 0, 0, 0})[5], 127);
  EXPECT_EQ(sio_test_rx(0, {0x01, 0x42, 0, 0, 0, 0, 0})[5], 46);
  EXPECT_EQ(sio_test_rx(0, {0x01, 0x42, 0, 0, 0, 0, 0})[5], 0);
  // The mouse does not even give its ID to 0x43, unlike the neGcon type above, which answers 0x23
  // first.
  EXPECT_EQ(sio_test_rx(0, {0x01, 0x43, 0}), (Bytes{0xFF, 0xFF, 0xFF}));

  sio_set_port_device(0, 3);
  sio_set_guncon_state(0, 0xFFFF ^ 0x2000, 0x0123, 0x0045);
  EXPECT_EQ(sio_test_rx(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}),
            (Bytes{0xFF, 0x63, 0x5A, 0xFF, 0xDF, 0x23, 0x01, 0x45, 0x00}));
  sio_set_port_device(0, 2);
  // With all buttons held the answer is still 0x07, 0xC7: bits 0-2, 8-10, 14 and 15 stay 1
  // whatever state is passed in.
  sio_set_negcon_state(0, 0x0000, 1, 2, 3, 4);
  EXPECT_EQ(sio_test_rx(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}),
            (Bytes{0xFF, 0x23, 0x5A, 0x07, 0xC7, 1, 2, 3, 4}));
}

TEST_F(SioPadTest, OnlyPortZeroActs) {
  // Calls for port 1 must neither store anything there nor land on port 0, so both are read back:
  // port 1 gives neutral values and port 0 keeps the state from SetUp.
  sio_set_pad_sticks(1, 1, 2, 3, 4);
  sio_set_pad_state_slot(1, 0);
  uint8_t sticks[4];
  sio_get_pad_sticks(1, sticks);
  EXPECT_EQ(sticks[0], 0x80);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFFFFFFu);
  sio_get_pad_sticks(0, sticks);
  EXPECT_EQ(sticks[0], 0x80);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF0000u | (0x1234 ^ 0xFFFF));
  EXPECT_EQ(sio_get_pad_connected(1), 0);
}

TEST_F(SioPadTest, InputHistoryCountsPresses) {
  PadInputHistory h;
  ASSERT_EQ(sio_get_resolved_digital_pad(0, &h), 1);
  // Kept to compare at the end: each of the two mode switches below adds one, so a reader can tell
  // that its older counts no longer apply.
  const uint32_t generation = h.generation;
  sio_set_pad_state(0xFFFF);
  // Bit 0 goes from 1 to 0 twice in this sequence. The repeated 0xFFFE is a held button and adds
  // no press.
  sio_set_pad_state(0xFFFE);
  sio_set_pad_state(0xFFFE);
  sio_set_pad_state(0xFFFF);
  sio_set_pad_state(0xFFFE);
  ASSERT_EQ(sio_get_resolved_digital_pad(0, &h), 1);
  EXPECT_EQ(h.press_count[0], 2u);
  EXPECT_EQ(h.pressed_mask, 1u);
  sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
  EXPECT_EQ(sio_get_resolved_digital_pad(0, &h), 0);
  sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
  ASSERT_EQ(sio_get_resolved_digital_pad(0, &h), 1);
  EXPECT_EQ(h.press_count[0], 0u);
  EXPECT_EQ(h.generation, generation + 2);
}

}  // namespace
