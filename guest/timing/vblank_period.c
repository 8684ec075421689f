/* VBlank period in both video standards, measured over four frames with two root counters: timer 1
 * on the HBlank clock counts scan lines and timer 2 on the system clock / 8 counts guest time.
 * NTSC: 4 x 564,480 cycles = 1052.1 lines of 2146 cycles and 282,240 eighth-cycles; PAL:
 * 4 x 677,376 cycles = 1256.2 lines of 2157 and 338,688 eighth-cycles. */
#include "timing_regs.h"

#define POLLS 4000000u
#define SLACK 16u /* eighth-cycles of polling jitter at each end */

static int measure(u32 gp1_mode, u32 lines, u32 eighths, int id)
{
    GP1 = 0x08000000u | gp1_mode;
    ack_irq(0);
    CHECK(id + 1, wait_irq(0, POLLS));
    ack_irq(0);
    CHECK(id + 2, wait_irq(0, POLLS));
    u32 l0 = T_COUNT(1), e0 = T_COUNT(2);
    for (int frame = 0; frame < 4; frame++) {
        ack_irq(0);
        CHECK(id + 3, wait_irq(0, POLLS));
    }
    u32 l1 = T_COUNT(1), e1 = T_COUNT(2);
    u32 dl = (l1 - l0) & 0xFFFF, de = (e1 - e0) & 0xFFFF;
    u32 want = eighths & 0xFFFF;
    CHECK(id + 4, dl == lines || dl == lines + 1);
    CHECK(id + 5, de + SLACK >= want && de <= want + SLACK);
    return 0;
}

int main(void)
{
    I_MASK = 0;
    T_MODE(1) = 0x100; /* HBlank clock */
    T_MODE(2) = 0x200; /* system clock / 8 */
    int r = measure(0, 1052, 4 * 70560, 10);
    if (r)
        return r;
    return measure(0x08, 1256, 4 * 84672, 20);
}
