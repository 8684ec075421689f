/* Root counter modes against their arithmetic: reset at target, one-shot, repeat, toggle, the wrap
 * flag, the dot clock, the /8 clock and timer 2's stopping synchronisation mode. Timer 0 on the
 * system clock (free running) serves as the stopwatch where one is needed. */
#include "timing_regs.h"

#define POLLS 2000000u

static u32 now(void) { return T_COUNT(1); }

/* Guest cycles between two raises of `line`, on timer 1's system clock (mod 2^16). */
static u32 raise_interval(u32 line)
{
    ack_irq(line);
    if (!wait_irq(line, POLLS))
        return 0xFFFFFFFFu;
    u32 a = now();
    ack_irq(line);
    if (!wait_irq(line, POLLS))
        return 0xFFFFFFFFu;
    return (now() - a) & 0xFFFF;
}

static void spin(u32 cycles)
{
    u32 start = now();
    while (((now() - start) & 0xFFFF) < cycles)
        ;
}

int main(void)
{
    I_MASK = 0;
    T_MODE(1) = 0; /* stopwatch */

    /* Reset at target with a one-shot target interrupt on timer 2's undivided clock. */
    T_TARGET(2) = 1000;
    T_MODE(2) = 0x18;
    ack_irq(6);
    CHECK(1, wait_irq(6, POLLS));
    u32 c = T_COUNT(2);
    CHECK(2, c < 200);
    u32 m = T_MODE(2);
    CHECK(3, (m & 0x0C00) == 0x0C00); /* target reached; pulse left bit 10 high */
    CHECK(4, (T_MODE(2) & 0x1800) == 0); /* reading the mode cleared the flags */
    ack_irq(6);
    spin(3000);
    CHECK(5, !(I_STAT & (1u << 6))); /* a one-shot fires once */

    /* Repeat pulse every 500 cycles, repeat toggle every second reach. */
    T_TARGET(2) = 500;
    T_MODE(2) = 0x58;
    u32 d = raise_interval(6);
    CHECK(6, d >= 450 && d <= 550);
    T_MODE(2) = 0xD8;
    d = raise_interval(6);
    CHECK(7, d >= 950 && d <= 1050);

    /* Wrap interrupt and flag after 0x10000 cycles. */
    T_MODE(0) = 0x20;
    ack_irq(4);
    CHECK(8, wait_irq(4, POLLS));
    CHECK(9, (T_MODE(0) & 0x1000) != 0);

    /* Dot clock (5 cycles a tick) against the /8 clock. */
    T_MODE(0) = 0x100;
    T_MODE(2) = 0x200;
    spin(40000);
    u32 dots = T_COUNT(0), eighths = T_COUNT(2);
    int skew = (int)(dots * 5) - (int)(eighths * 8);
    CHECK(10, skew > -200 && skew < 200);
    CHECK(11, dots > 7000);

    /* Timer 2 does not count in synchronisation modes 0 and 3. */
    T_MODE(2) = 0x1;
    spin(1000);
    CHECK(12, T_COUNT(2) == 0);
    T_MODE(2) = 0x7;
    spin(1000);
    CHECK(13, T_COUNT(2) == 0);
    T_MODE(2) = 0x3;
    spin(1000);
    CHECK(14, T_COUNT(2) > 500);
    return 0;
}
