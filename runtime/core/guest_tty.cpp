/*
 * Feeds each character both to a ring, which keeps carriage returns, and to a line buffer, which
 * drops them. The running total serves as write position and as the measure of how much of the
 * ring is valid.
 */
#include "runtime/core/guest_tty.h"

#include <cstdio>

namespace {

constexpr size_t kRingBytes = 65536;
constexpr uint32_t kLineMax = 256;

char s_guest_tty_ring[kRingBytes];
uint64_t s_guest_tty_total = 0;
char s_guest_tty_line[kLineMax + 1];
uint32_t s_guest_tty_line_len = 0;

void print_line() {
  s_guest_tty_line[s_guest_tty_line_len] = '\0';
  std::fprintf(stderr, "tty: %s\n", s_guest_tty_line);
}

}  // namespace

void psx_guest_tty_putchar(int c) {
  const char ch = static_cast<char>(c);
  // The mask works as a modulo because the ring size is a power of two: character 65536 lands in
  // slot 0.
  s_guest_tty_ring[s_guest_tty_total & (kRingBytes - 1)] = ch;
  ++s_guest_tty_total;
  if (ch == '\n') {
    print_line();
    s_guest_tty_line_len = 0;
  } else if (s_guest_tty_line_len < kLineMax) {
    if (ch != '\r') s_guest_tty_line[s_guest_tty_line_len++] = ch;
  } else {
    // A full line is printed without waiting for a newline, and the 257th character starts the
    // next one.
    print_line();
    s_guest_tty_line_len = 0;
    if (ch != '\r') s_guest_tty_line[s_guest_tty_line_len++] = ch;
  }
}

size_t psx_guest_tty_snapshot(char* buffer, size_t size, uint64_t* total) {
  if (total) *total = s_guest_tty_total;
  size_t n = size < kRingBytes ? size : kRingBytes;
  if (n > s_guest_tty_total) n = static_cast<size_t>(s_guest_tty_total);
  if (buffer)
    for (size_t i = 0; i < n; ++i) buffer[i] = s_guest_tty_ring[(s_guest_tty_total - n + i) & (kRingBytes - 1)];
  return n;
}

void psx_guest_tty_reset() {
  s_guest_tty_total = 0;
  s_guest_tty_line_len = 0;
}
