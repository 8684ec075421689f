/* Sub-pixel drift: one flat quad per frame, each a band of 8 rows lower and a quarter pixel further
 * right than the one before. The GTE places the corners (identity rotation, depth equal to the
 * projection distance, so one unit is one pixel, and the quarter pixel comes from OFX's fraction);
 * SWC2 stores them straight into the packet, which reaches the GPU by DMA. At native resolution
 * the left edge moves one pixel every fourth band; at a higher internal resolution with geometry
 * correction it can move one high-resolution column per band. Returns 0xD21F7 after 24 bands. */

#define IO32(a) (*(volatile unsigned int *)(a))
#define GP0 IO32(0x1F801810)
#define GP1 IO32(0x1F801814)
#define I_STAT IO32(0x1F801070)
#define D2_MADR IO32(0x1F8010A0)
#define D2_BCR IO32(0x1F8010A4)
#define D2_CHCR IO32(0x1F8010A8)
#define DPCR IO32(0x1F8010F0)

#define STR_(x) #x
#define STR(x) STR_(x)
#define MTC2(reg, v) __asm__ volatile("mtc2 %0, $" STR(reg) "\n\tnop\n\tnop" : : "r"(v))
#define CTC2(reg, v) __asm__ volatile("ctc2 %0, $" STR(reg) "\n\tnop\n\tnop" : : "r"(v))
#define COP2(cmd) __asm__ volatile("nop\n\t.word " STR(cmd) "\n\tnop\n\tnop" : : : "memory")
#define SWC2(reg, p) __asm__ volatile("swc2 $" STR(reg) ", 0(%0)\n\tnop" : : "r"(p) : "memory")

#define XY(x, y) ((((unsigned int)(y)) & 0xFFFF) << 16 | (((unsigned int)(x)) & 0xFFFF))
#define RTPS 0x4A180001
#define RTPT 0x4A280030

static unsigned int packet[6];

static void wait_vblank(void)
{
    I_STAT = ~1u;
    while (!(I_STAT & 1))
        ;
}

int main(void)
{
    unsigned int sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr | 0x40000000u));

    GP1 = 0x00000000;
    GP1 = 0x05000000;
    GP1 = 0x06C60260;
    GP1 = 0x07042018;
    GP1 = 0x08000001;                    /* 320x240, NTSC, 15-bit */
    GP1 = 0x03000000;
    GP1 = 0x04000002;
    GP0 = 0xE1000400;                    /* drawing to the display area allowed */
    GP0 = 0xE3000000;
    GP0 = 0xE4000000 | 239u << 10 | 319u;
    GP0 = 0xE5000000;
    GP0 = 0x02101010;                    /* dark background */
    GP0 = XY(0, 0);
    GP0 = XY(320, 240);
    DPCR = DPCR | 0x800;

    CTC2(0, 0x1000);                     /* identity rotation */
    CTC2(1, 0);
    CTC2(2, 0x1000);
    CTC2(3, 0);
    CTC2(4, 0x1000);
    CTC2(5, 0);
    CTC2(6, 0);
    CTC2(7, 1000);                       /* depth 1000 ... */
    CTC2(26, 1000);                      /* ... at distance 1000 */

    for (int band = 0; band < 24; band++) {
        CTC2(24, (40u << 16) + (unsigned int)band * 0x4000u);
        CTC2(25, (unsigned int)(16 + 8 * band) << 16);
        MTC2(0, XY(0, 0));
        MTC2(1, 0);
        MTC2(2, XY(160, 0));
        MTC2(3, 0);
        MTC2(4, XY(0, 8));
        MTC2(5, 0);
        COP2(RTPT);
        packet[0] = 5u << 24 | 0x00FFFFFFu;
        packet[1] = 0x28E0C060;
        SWC2(12, &packet[2]);
        SWC2(13, &packet[3]);
        SWC2(14, &packet[4]);
        MTC2(0, XY(160, 8));
        COP2(RTPS);
        SWC2(14, &packet[5]);
        D2_MADR = (unsigned int)packet & 0x00FFFFFFu;
        D2_BCR = 0;
        D2_CHCR = 0x01000401;
        while (D2_CHCR & 0x01000000)
            ;
        wait_vblank();
    }
    return 0xD21F7;
}
