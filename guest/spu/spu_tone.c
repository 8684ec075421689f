/* Uploads one looping ADPCM block (a 28-sample sine period) into sound RAM by DMA channel 4, plays
 * it on voice 0 at pitch 0x0800 (787.5 Hz) for 30 VBlanks (half a second of NTSC guest time) and keys
 * it off. Returns 0x70AE0000 when it got that far, 1 when the DMA transfer never finished, 2 when
 * VBlank never came. */

#define SPU(off) (*(volatile unsigned short *)(0x1F801C00u + (off)))
#define DMA_MADR4 (*(volatile unsigned int *)0x1F8010C0u)
#define DMA_BCR4 (*(volatile unsigned int *)0x1F8010C4u)
#define DMA_CHCR4 (*(volatile unsigned int *)0x1F8010C8u)
#define DMA_DPCR (*(volatile unsigned int *)0x1F8010F0u)
#define I_STAT (*(volatile unsigned int *)0x1F801070u)

/* filter 0, shift 0, loop start + loop end + repeat; nibbles round(7 sin(2 pi i / 28)). */
static const unsigned int tone_block[4] = {0x43200700u, 0x45677765u, 0xABCDE023u, 0xEDCBA999u};

/* Counts VBlank edges by polling and acknowledging I_STAT bit 0; 0 when one never comes. */
static int wait_vblanks(unsigned int count)
{
    I_STAT = ~1u;
    while (count--) {
        unsigned int spin = 0;
        while (!(I_STAT & 1u))
            if (++spin > 2000000u)
                return 0;
        I_STAT = ~1u;
    }
    return 1;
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
    for (unsigned int spin = 0; DMA_CHCR4 & 0x01000000u; spin++)
        if (spin > 1000000u)
            return 1;
    SPU(0x1AA) = 0xC000;

    SPU(0x000) = 0x3FFF;                  /* voice 0: volumes, pitch, start, ADSR */
    SPU(0x002) = 0x3FFF;
    SPU(0x004) = 0x0800;
    SPU(0x006) = 0x1000 / 8;
    SPU(0x008) = 0x00FF;
    SPU(0x00A) = 0x0000;
    SPU(0x188) = 0x0001;                  /* key on */
    if (!wait_vblanks(30))
        return 2;
#ifdef SPU_TONE_HOLD
    for (;;)                              /* held until the program is stopped */
        wait_vblanks(60);
#endif
    SPU(0x18C) = 0x0001;                  /* key off */
    if (!wait_vblanks(6))
        return 2;
    return 0x70AE0000;
}
