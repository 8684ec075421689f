/* Busy-waits between VBlank interrupts, for idle skip: a handler counts VBlanks, the program waits
 * for the count to move (a loop of loads only) and runs a register countdown between frames, as a
 * game's delay loop would. With or without idle skip the run must end in the same state. */
#include "irq_common.h"

volatile u32 vblanks, other_irqs;

/* k0/k1 only: the interrupted code's registers are its own. */
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl idle_handler\n"
    "idle_handler:\n"
    "  lui   $k0, 0x1F80\n"
    "  lw    $k1, 0x1070($k0)\n"
    "  nop\n"
    "  andi  $k1, $k1, 1\n"
    "  beqz  $k1, 1f\n"
    "  sw    $zero, 0x1070($k0)\n" /* acknowledge every line */
    "  lui   $k0, %hi(vblanks)\n"
    "  lw    $k1, %lo(vblanks)($k0)\n"
    "  nop\n"
    "  addiu $k1, $k1, 1\n"
    "  b     2f\n"
    "  sw    $k1, %lo(vblanks)($k0)\n"
    "1:lui   $k0, %hi(other_irqs)\n"
    "  lw    $k1, %lo(other_irqs)($k0)\n"
    "  nop\n"
    "  addiu $k1, $k1, 1\n"
    "  sw    $k1, %lo(other_irqs)($k0)\n"
    "2:mfc0  $k0, $14\n"
    "  nop\n"
    "  jr    $k0\n"
    "  rfe\n"
    ".set pop\n");
extern char idle_handler[];

static void countdown(u32 n)
{
    __asm__ volatile(".set push\n .set noreorder\n"
                     "1: addiu %0, %0, -1\n"
                     "   bnez  %0, 1b\n"
                     "   nop\n"
                     ".set pop\n"
                     : "+r"(n));
}

int main(void)
{
    install_vector(idle_handler);
    I_STAT = 0;
    I_MASK = 1;
    set_sr(SR_IM2 | SR_IEC);
    u32 work = 0;
    for (u32 frame = 0; frame < 12; ++frame) {
        const u32 seen = vblanks;
        while (vblanks == seen)
            ;
        countdown(20000 + frame * 1000);
        work = work * 33 + vblanks;
    }
    set_sr(0);
    I_MASK = 0;
    CHECK(1, vblanks >= 12 && other_irqs == 0);
    return (int)(work & 0xFFFF) << 8;
}
