/* DMA channel 6's control register against the hardware notes: only bits 24 (start), 28 (trigger)
 * and 30 are kept, bit 1 (step back) always reads set, the rest read 0; the channel runs only with
 * both 24 and 28 and, whatever else was written, clears the ordering table downwards from MADR.
 * main returns 0x07C6 when every row passes, else 10 x the row number plus the failing check. */
#include "timing_regs.h"

#define LIST_END 0x00FFFFFFu

struct otc_row {
    u32 written;
    u32 read_back; /* right after the write */
    int runs;
};

static const struct otc_row k_rows[] = {
    {0x70770703u, 0x50000002u, 0}, /* armed (28) without start: nothing runs */
    {0x01000000u, 0x01000002u, 0}, /* start without trigger waits */
    {0x11000002u, 0x00000002u, 1}, /* the usual start */
    {0x11000000u, 0x00000002u, 1}, /* bit 1 cannot be cleared */
    {0x11000201u, 0x00000002u, 1}, /* direction and sync mode are not kept: BCR is one block */
    {0x51000703u, 0x40000002u, 1},
    {0xFFFFFFFFu, 0x40000002u, 1},
    {0x00000000u, 0x00000002u, 0},
};

static volatile u32 table[8]; /* written by the DMA behind the compiler's back */

int main(void)
{
    I_MASK = 0;
    DPCR = 0x08888888u;
    DICR = 0x7F000000u;
    for (unsigned i = 0; i < sizeof k_rows / sizeof k_rows[0]; i++) {
        const struct otc_row *r = &k_rows[i];
        const int id = 10 * (int)(i + 1);
        for (int k = 0; k < 8; k++) table[k] = 0xDEADBEEFu;
        D_CHCR(6) = 0;
        D_MADR(6) = (u32)&table[5];
        D_BCR(6) = 0x00030002u; /* two words; three blocks would be six in sync mode 1 */
        D_CHCR(6) = r->written;
        CHECK(id + 1, D_CHCR(6) == r->read_back);
        CHECK(id + 2, table[6] == 0xDEADBEEFu && table[3] == 0xDEADBEEFu);
        if (r->runs) {
            CHECK(id + 3, table[5] == (((u32)&table[4]) & 0x00FFFFFFu));
            CHECK(id + 4, table[4] == LIST_END);
            CHECK(id + 5, D_MADR(6) == ((u32)&table[5] & 0x00FFFFFFu)); /* MADR is left alone */
        } else {
            CHECK(id + 6, table[5] == 0xDEADBEEFu && table[4] == 0xDEADBEEFu);
        }
    }
    return 0x07C6;
}
