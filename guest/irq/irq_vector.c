/* Interrupts, system calls and breaks through a RAM exception vector: root counter 2 raises its line,
 * the handler counts, acknowledges I_STAT and returns with RFE; SYSCALL and BREAK enter the same
 * handler, which steps over them. main returns 0 when every check passes, else the failing check. */
#include "irq_common.h"

volatile u32 irq_count, sys_count, brk_count, last_cause;

/* k0/k1 only: the interrupted code's registers are its own. */
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl irq_handler\n"
    "irq_handler:\n"
    "  mfc0  $k1, $13\n"
    "  lui   $k0, %hi(last_cause)\n"
    "  sw    $k1, %lo(last_cause)($k0)\n"
    "  andi  $k1, $k1, 0x7C\n"
    "  beqz  $k1, 2f\n"
    "  addiu $k1, $k1, -0x20\n"
    "  beqz  $k1, 1f\n"
    "  lui   $k0, %hi(brk_count)\n"
    "  lw    $k1, %lo(brk_count)($k0)\n"
    "  nop\n"
    "  addiu $k1, $k1, 1\n"
    "  b     3f\n"
    "  sw    $k1, %lo(brk_count)($k0)\n"
    "1:lui   $k0, %hi(sys_count)\n"
    "  lw    $k1, %lo(sys_count)($k0)\n"
    "  nop\n"
    "  addiu $k1, $k1, 1\n"
    "  b     3f\n"
    "  sw    $k1, %lo(sys_count)($k0)\n"
    "2:lui   $k0, %hi(irq_count)\n"
    "  lw    $k1, %lo(irq_count)($k0)\n"
    "  nop\n"
    "  addiu $k1, $k1, 1\n"
    "  sw    $k1, %lo(irq_count)($k0)\n"
    "  lui   $k0, 0x1F80\n"
    "  sw    $zero, 0x1070($k0)\n" /* acknowledge every line */
    "  mfc0  $k0, $14\n"
    "  nop\n"
    "  jr    $k0\n"
    "  rfe\n"
    "3:mfc0  $k0, $14\n" /* synchronous: continue after the trapping instruction */
    "  nop\n"
    "  addiu $k0, $k0, 4\n"
    "  jr    $k0\n"
    "  rfe\n"
    ".set pop\n");
extern char irq_handler[];

static u32 do_syscall(u32 fn)
{
    register u32 a0 __asm__("$a0") = fn;
    __asm__ volatile("syscall 0\n nop" : "+r"(a0) : : "memory");
    return a0;
}

int main(void)
{
    install_vector(irq_handler);
    I_STAT = 0;
    I_MASK = 1u << 6;
    T_TARGET(2) = 0x800;
    T_MODE(2) = 0x0058; /* reset at target, IRQ at target, repeat */
    set_sr(SR_IM2 | SR_IEC);

    /* Work that must survive every interrupt untouched. */
    u32 sum = 0, polls = 0;
    for (u32 i = 0; irq_count < 4 && polls < 4000000u; ++i, ++polls)
        sum += i ^ (sum << 1);
    set_sr(0);
    I_MASK = 0;
    CHECK(1, irq_count >= 4);
    CHECK(2, (last_cause & 0x7C) == 0);
    u32 check = 0;
    for (u32 i = 0; i < polls; ++i)
        check += i ^ (check << 1);
    CHECK(3, check == sum);

    /* Critical sections are serviced by the runtime, the rest by the guest handler. */
    do_syscall(1);
    do_syscall(2);
    CHECK(4, sys_count == 0);
    do_syscall(7);
    CHECK(5, sys_count == 1 && (last_cause & 0x7C) == 0x20);

    __asm__ volatile("break 0x3\n nop" ::: "memory");
    CHECK(6, brk_count == 1 && (last_cause & 0x7C) == 0x24);

    /* The start-up code's own BREAK must end the program, not enter the handler. */
    *(volatile u32 *)0x80000080 = 0;
    return 0;
}
