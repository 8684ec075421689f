// The guest TTY: characters guest code prints on the console port (the expansion port's serial
// transmit register), echoed to stderr line by line as "tty: ..." and kept in a 64 KiB ring for the
// debug server. Emulator thread only.
#pragma once

#include <cstddef>
#include <cstdint>

void psx_guest_tty_putchar(int c);
// Writes the total through `total` (when given); copies the last n = min(size, 64 KiB, total)
// characters, oldest first, into `buffer` (when given) and returns n.
size_t psx_guest_tty_snapshot(char* buffer, size_t size, uint64_t* total);
void psx_guest_tty_reset();
