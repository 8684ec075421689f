/* An exception handler for the CPU test programs that provoke synchronous exceptions: it records
 * EPC, Cause, BadVaddr and SR in g_exc[0..3], counts its entries in g_exc[5] and leaves the exception
 * with RFE at the address the program stored in g_exc[4]; g_exc[6] is the program's own. */
#ifndef EXC_RECORD_H
#define EXC_RECORD_H

#include "../irq/irq_common.h"

volatile u32 g_exc[7];

__asm__(".set push\n.set noreorder\n.set noat\n"
        ".globl exc_record\n"
        "exc_record:\n"
        " la $k0, g_exc\n"
        " mfc0 $k1, $14\n nop\n sw $k1, 0($k0)\n"
        " mfc0 $k1, $13\n nop\n sw $k1, 4($k0)\n"
        " mfc0 $k1, $8\n nop\n sw $k1, 8($k0)\n"
        " mfc0 $k1, $12\n nop\n sw $k1, 12($k0)\n"
        " lw $k1, 20($k0)\n nop\n addiu $k1, $k1, 1\n sw $k1, 20($k0)\n"
        " lw $k1, 16($k0)\n nop\n"
        " jr $k1\n rfe\n"
        ".set pop\n");
void exc_record(void);

static inline u32 get_badvaddr(void)
{
    u32 v;
    __asm__ volatile("mfc0 %0, $8\n nop" : "=r"(v));
    return v;
}

#endif
