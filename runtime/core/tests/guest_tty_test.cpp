// The guest TTY: lines echoed to stderr, the 256-character line limit, the 64 KiB ring, and the
// console port's transmit register feeding it.
#include <string>

#include "runtime/core/guest_tty.h"
#include "runtime/core/tests/bus_fixture.h"

namespace {

// Captures stderr around the writes, so it returns just what these characters caused to be echoed.
// Characters that end without a newline stay gathered in the TTY and come out in a later call.
std::string print(const std::string& text) {
  ::testing::internal::CaptureStderr();
  // Plain char may be signed; the cast keeps bytes from 0x80 up from turning negative.
  for (char c : text) psx_guest_tty_putchar(static_cast<unsigned char>(c));
  return ::testing::internal::GetCapturedStderr();
}

TEST(GuestTty, LinesAreEchoedWithoutCarriageReturns) {
  psx_guest_tty_reset();
  // The carriage return is dropped from the echo only: the ring still holds it, hence 7 bytes
  // below.
  EXPECT_EQ(print("ab\r\ncd\n"), "tty: ab\ntty: cd\n");
  char buf[16];
  uint64_t total = 0;
  ASSERT_EQ(psx_guest_tty_snapshot(buf, sizeof buf, &total), 7u);
  EXPECT_EQ(total, 7u);
  EXPECT_EQ(std::string(buf, 7), "ab\r\ncd\n");
}

TEST(GuestTty, LongLinesArePrintedInPiecesOf256) {
  psx_guest_tty_reset();
  EXPECT_EQ(print(std::string(300, 'x')), "tty: " + std::string(256, 'x') + "\n");
  // 300 is 256 plus 44, so the newline prints the 44 still held.
  EXPECT_EQ(print("\n"), "tty: " + std::string(44, 'x') + "\n");
}

TEST(GuestTty, TheRingKeepsTheLast64KiB) {
  psx_guest_tty_reset();
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 70000; ++i) psx_guest_tty_putchar('a' + i % 26);
  ::testing::internal::GetCapturedStderr();
  std::string buf(100000, '\0');
  uint64_t total = 0;
  ASSERT_EQ(psx_guest_tty_snapshot(buf.data(), buf.size(), &total), 65536u);
  EXPECT_EQ(total, 70000u);
  // 70000 - 65536 = 4464 characters were overwritten, and 4464 % 26 is 18, so the oldest one kept
  // is 's'.
  EXPECT_EQ(buf[0], 'a' + (70000 - 65536) % 26);
  EXPECT_EQ(psx_guest_tty_snapshot(nullptr, 10, nullptr), 10u);
}

using GuestTtyPort = BusTest;

TEST_F(GuestTtyPort, ByteStoresToTheConsoleTransmitRegisterArePrinted) {
  psx_guest_tty_reset();
  ::testing::internal::CaptureStderr();
  for (char c : std::string("hi\n")) psx_write_byte(0xBF802023u, static_cast<uint8_t>(c));
  psx_write_byte(0xBF802021u, 'z');  // another register of the port: not the console
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tty: hi\n");
}

}  // namespace
