/* DMA from the guest's side: ordering-table clears of several sizes, DICR flags and the DMA
 * interrupt, a GPU linked list walked to its end, and a cyclic list that the triggering store
 * leaves running until the guest stops it. */
#include "timing_regs.h"

#define LIST_END 0x00FFFFFFu

static u32 table[300];
static u32 list[16];
static u32 ring[2];

static int otc(u32 words, int id)
{
    u32 top = (u32)&table[words - 1];
    table[words] = 0xDEADBEEFu;
    D_MADR(6) = top;
    D_BCR(6) = words;
    D_CHCR(6) = 0x11000002u;
    CHECK(id + 1, !(D_CHCR(6) & 0x01000000u));
    for (u32 i = 1; i < words; i++)
        CHECK(id + 2, table[i] == (((u32)&table[i - 1]) & 0x00FFFFFFu));
    CHECK(id + 3, table[0] == LIST_END);
    CHECK(id + 4, table[words] == 0xDEADBEEFu);
    return 0;
}

int main(void)
{
    I_MASK = 0;
    DPCR = 0x08888888u;
    DICR = 0x7F000000u; /* acknowledge anything left over, all enables off */
    int r;
    if ((r = otc(1, 10)) || (r = otc(2, 20)) || (r = otc(256, 30)))
        return r;
    CHECK(40, (DICR & 0xFF000000u) == 0); /* no enable: no flag, no output */

    /* Enable + master: a flag, the output bit and line 3. */
    ack_irq(3);
    DICR = 0x00C00000u;
    if ((r = otc(8, 50)))
        return r;
    CHECK(60, (DICR & 0xFF000000u) == 0xC0000000u);
    CHECK(61, I_STAT & (1u << 3));
    DICR = 0x40C00000u; /* acknowledge */
    CHECK(62, (DICR & 0xFF000000u) == 0);

    /* A GPU linked list: two NOP packets and an empty node. */
    list[0] = 2u << 24 | ((u32)&list[3] & 0xFFFFFF);
    list[1] = 0;
    list[2] = 0;
    list[3] = 0u << 24 | ((u32)&list[4] & 0xFFFFFF);
    list[4] = 1u << 24 | LIST_END;
    list[5] = 0;
    DICR = 0x00840000u;
    ack_irq(3);
    D_MADR(2) = (u32)&list[0];
    D_BCR(2) = 0;
    D_CHCR(2) = 0x01000401u;
    for (u32 i = 0; i < 100000 && (D_CHCR(2) & 0x01000000u); i++)
        ;
    CHECK(70, !(D_CHCR(2) & 0x01000000u));
    CHECK(71, D_MADR(2) == LIST_END);
    CHECK(72, (DICR & 0xFF000000u) == 0x84000000u);
    CHECK(73, I_STAT & (1u << 3));
    DICR = 0x04840000u;

    /* A cyclic list never ends: the channel stays busy until the guest clears it. */
    ring[0] = (u32)&ring[1] & 0xFFFFFF;
    ring[1] = (u32)&ring[0] & 0xFFFFFF;
    D_MADR(2) = (u32)&ring[0];
    D_CHCR(2) = 0x01000401u;
    CHECK(80, D_CHCR(2) & 0x01000000u);
    D_CHCR(2) = 0x00000401u;
    CHECK(81, !(D_CHCR(2) & 0x01000000u));
    CHECK(82, (DICR & 0x04000000u) == 0); /* stopped, not completed */
    return 0;
}
