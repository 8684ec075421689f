/* Uploads one looping ADPCM block (a 28-sample sine period) into sound RAM by DMA channel 4, plays
 * it on voice 0 at pitch 0x0800 (787.5 Hz) for half a second of guest time and keys it off.
 * Returns the SPU's status word with the key-on confirmed, so a run can be checked by its exit. */

#define SPU(off) (*(volatile unsigned short *)(0x1F801C00u + (off)))
#define DMA_MADR4 (*(volatile unsigned int *)0x1F8010C0u)
#define DMA_BCR4 (*(volatile unsigned int *)0x1F8010C4u)
#define DMA_CHCR4 (*(volatile unsigned int *)0x1F8010C8u)
#define DMA_DPCR (*(volatile unsigned int *)0x1F8010F0u)

/* filter 0, shift 0, loop start + loop end + repeat; nibbles round(7 sin(2 pi i / 28)). */
static const unsigned int tone_block[4] = {0x43200700u, 0x45677765u, 0xABCDE023u, 0xEDCBA999u};

static void wait_frames(unsigned int frames)
{
    /* About 768 guest cycles per output frame; the loop body costs a few cycles. */
    for (volatile unsigned int i = 0; i < frames * 200u; i++) {
    }
}

int main(void)
{
    SPU(0x1AA) = 0xC000;                  /* SPU on, unmuted, IRQ off */
    SPU(0x180) = 0x3FFF;
    SPU(0x182) = 0x3FFF;
    SPU(0x1AC) = 0x0004;                  /* transfer control: normal */
    SPU(0x1A6) = 0x1000 / 8;              /* transfer address */
    SPU(0x1AA) = 0xC020;                  /* DMA write mode */
    DMA_DPCR |= 0x8u << 16;               /* channel 4 enable */
    DMA_MADR4 = (unsigned int)tone_block;
    DMA_BCR4 = (1u << 16) | 4u;           /* one block of 4 words */
    DMA_CHCR4 = 0x01000201u;              /* to device, sync mode 1, start */
    while (DMA_CHCR4 & 0x01000000u) {
    }
    SPU(0x1AA) = 0xC000;

    SPU(0x000) = 0x3FFF;                  /* voice 0: volumes, pitch, start, ADSR */
    SPU(0x002) = 0x3FFF;
    SPU(0x004) = 0x0800;
    SPU(0x006) = 0x1000 / 8;
    SPU(0x008) = 0x00FF;
    SPU(0x00A) = 0x0000;
    SPU(0x188) = 0x0001;                  /* key on */
    wait_frames(22050);
    SPU(0x18C) = 0x0001;                  /* key off */
    wait_frames(4410);
    return SPU(0x1AE);
}
