/* A root-counter interrupt against a loop of branches whose delay slots do live work. The loop
 * counts each pass twice, once before the branch and once in its delay slot: the counts agree only
 * when no slot instruction is lost or run twice across an interrupt. The handler notes interrupts
 * taken in a delay slot (Cause.BD) with their EPC and branch target (COP0 register 6).
 * main returns 0 when the counts agree and a delay-slot interrupt came back at the branch with the
 * branch's target; 0x100 when the counts agree but no interrupt landed in a slot; else the failing
 * check. */
#include "irq_common.h"

volatile u32 irq_count, bd_count, bd_epc, bd_tar, bd_bad;

__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl slot_handler\n"
    "slot_handler:\n"
    "  mfc0  $k1, $13\n"
    "  nop\n"
    "  bgez  $k1, 1f\n"
    "  lui   $k0, %hi(bd_count)\n"
    "  lw    $k1, %lo(bd_count)($k0)\n"
    "  nop\n"
    "  addiu $k1, $k1, 1\n"
    "  sw    $k1, %lo(bd_count)($k0)\n"
    "  mfc0  $k1, $14\n"
    "  lui   $k0, %hi(bd_epc)\n"
    "  sw    $k1, %lo(bd_epc)($k0)\n"
    "  mfc0  $k1, $6\n"
    "  lui   $k0, %hi(bd_tar)\n"
    "  sw    $k1, %lo(bd_tar)($k0)\n"
    "1:lui   $k0, %hi(irq_count)\n"
    "  lw    $k1, %lo(irq_count)($k0)\n"
    "  nop\n"
    "  addiu $k1, $k1, 1\n"
    "  sw    $k1, %lo(irq_count)($k0)\n"
    "  lui   $k0, 0x1F80\n"
    "  sw    $zero, 0x1070($k0)\n"
    "  mfc0  $k0, $14\n"
    "  nop\n"
    "  jr    $k0\n"
    "  rfe\n"
    /* u32 slot_loop(u32 passes): the passes counted before the branch minus those counted in its slot. */
    ".globl slot_loop\n"
    ".globl slot_top\n"
    ".globl slot_branch\n"
    "slot_loop:\n"
    "  move  $v0, $zero\n"
    "  move  $v1, $zero\n"
    "slot_top:\n"
    "  addiu $v0, $v0, 1\n"
    "slot_branch:\n"
    "  bne   $v0, $a0, slot_top\n"
    "  addiu $v1, $v1, 1\n"
    "  jr    $ra\n"
    "  subu  $v0, $v0, $v1\n"
    ".set pop\n");
extern char slot_handler[], slot_top[], slot_branch[];
u32 slot_loop(u32 passes);

int main(void)
{
    install_vector(slot_handler);
    I_STAT = 0;
    I_MASK = 1u << 6;
    T_TARGET(2) = 0x1F3; /* odd, so interrupts fall on every instruction of the loop */
    T_MODE(2) = 0x0058;
    set_sr(SR_IM2 | SR_IEC);
    u32 diff = 0;
    for (u32 round = 0; round < 64 && (irq_count < 40 || bd_count == 0); ++round)
        diff |= slot_loop(3001);
    set_sr(0);
    I_MASK = 0;
    CHECK(1, diff == 0);
    CHECK(2, irq_count >= 40);
    if (bd_count == 0) return 0x100;
    CHECK(3, bd_epc == (u32)slot_branch);
    CHECK(4, bd_tar == (u32)slot_top || bd_tar == (u32)slot_branch + 8);
    *(volatile u32 *)0x80000080 = 0;
    return 0;
}
