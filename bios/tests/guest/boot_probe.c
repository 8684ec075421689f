/* Booted from a test disc: names on the TTY the stack page it was started with, then idles. */
#include "../../bios_calls.h"

BIOS_STUB(b_printf, 0xA0, 0x3F);
int b_printf(const char *, ...);

int main(void)
{
    u32 sp;
    __asm__ volatile("move %0, $sp" : "=r"(sp));
    b_printf("boot probe: stack page %08X\n", sp & 0xFFFFF000u);
    for (;;) {}
}
