/* COP0 status access and the RAM exception vector, shared by the interrupt test programs. */
#ifndef IRQ_COMMON_H
#define IRQ_COMMON_H

#include "../timing/timing_regs.h"

#define SR_IEC 0x001u
#define SR_IM2 0x400u

static inline u32 get_sr(void)
{
    u32 v;
    __asm__ volatile("mfc0 %0, $12\n nop" : "=r"(v));
    return v;
}

static inline void set_sr(u32 sr) { __asm__ volatile("mtc0 %0, $12\n nop\n nop" : : "r"(sr) : "memory"); }

/* The vector at 0x80000080 loads the handler address into k0 and jumps there. */
static inline void install_vector(const void *handler)
{
    u32 h = (u32)handler;
    volatile u32 *v = (volatile u32 *)0x80000080;
    v[0] = 0x3C1A0000u | ((h + 0x8000u) >> 16);   /* lui   k0, hi */
    v[1] = 0x275A0000u | (h & 0xFFFFu);          /* addiu k0, k0, lo */
    v[2] = 0x03400008u;                          /* jr    k0 */
    v[3] = 0;
}

#endif
