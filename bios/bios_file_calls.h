/* The BIOS's file and memory-card calls, for guest programs that read and write "bu00:" files (the
 * demo and HomeBIOS's card tests). Include it from one source file of a program only: each call is
 * a global stub. */
#ifndef BIOS_FILE_CALLS_H
#define BIOS_FILE_CALLS_H

#include "bios_calls.h"

BIOS_STUB(b_open, 0xA0, 0x00);
BIOS_STUB(b_lseek, 0xA0, 0x01);
BIOS_STUB(b_read, 0xA0, 0x02);
BIOS_STUB(b_write, 0xA0, 0x03);
BIOS_STUB(b_close, 0xA0, 0x04);
BIOS_STUB(b_bu_init, 0xA0, 0x55);
BIOS_STUB(b_init_card, 0xB0, 0x4A);
BIOS_STUB(b_start_card, 0xB0, 0x4B);

int b_open(const char *, u32), b_lseek(int, s32, int), b_read(int, void *, u32), b_write(int, const void *, u32);
int b_close(int);
u32 b_bu_init(void), b_init_card(u32), b_start_card(void);

#endif
