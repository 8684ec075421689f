/* Registers and small helpers shared by the timing test programs. Each program returns 0 from main
 * when every check passes, otherwise the number of the first failing check. */
#ifndef TIMING_REGS_H
#define TIMING_REGS_H

typedef unsigned int u32;

#define IO32(a) (*(volatile u32 *)(a))
#define I_STAT IO32(0x1F801070)
#define I_MASK IO32(0x1F801074)
#define GP1 IO32(0x1F801814)
#define DPCR IO32(0x1F8010F0)
#define DICR IO32(0x1F8010F4)
#define D_MADR(c) IO32(0x1F801080 + 0x10 * (c))
#define D_BCR(c) IO32(0x1F801084 + 0x10 * (c))
#define D_CHCR(c) IO32(0x1F801088 + 0x10 * (c))
#define T_COUNT(n) IO32(0x1F801100 + 0x10 * (n))
#define T_MODE(n) IO32(0x1F801104 + 0x10 * (n))
#define T_TARGET(n) IO32(0x1F801108 + 0x10 * (n))

#define CHECK(id, cond) \
    do { if (!(cond)) return (id); } while (0)

/* Polls I_STAT for the line; 0 when it did not come within the budget of polls. */
static inline int wait_irq(u32 line, u32 polls)
{
    while (polls--)
        if (I_STAT & (1u << line))
            return 1;
    return 0;
}

static inline void ack_irq(u32 line) { I_STAT = ~(1u << line); }

#endif
