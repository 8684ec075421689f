/* Keeps the whole machine busy for save-state checks, forever: every frame it clears an ordering
 * table by DMA channel 6, links moving primitives into it and sends it to the GPU by DMA channel 2
 * (linked-list mode), plays and retunes SPU voices and uploads sound data, decodes a macroblock on
 * the MDEC, runs two root counters, polls pad 1 and keeps a running state in the scratchpad and RAM.
 * Nothing in it depends on host time, so two runs with the same pad input are identical cycle for
 * cycle. */

#define IO32(a) (*(volatile unsigned int *)(a))
#define IO16(a) (*(volatile unsigned short *)(a))
#define I_STAT IO32(0x1F801070)
#define GP0 IO32(0x1F801810)
#define GP1 IO32(0x1F801814)
#define MDEC_DATA IO32(0x1F801820)
#define MDEC_CTRL IO32(0x1F801824)
#define D_MADR(c) IO32(0x1F801080 + 0x10 * (c))
#define D_BCR(c) IO32(0x1F801084 + 0x10 * (c))
#define D_CHCR(c) IO32(0x1F801088 + 0x10 * (c))
#define DPCR IO32(0x1F8010F0)
#define T_COUNT(n) IO32(0x1F801100 + 0x10 * (n))
#define T_MODE(n) IO32(0x1F801104 + 0x10 * (n))
#define T_TARGET(n) IO32(0x1F801108 + 0x10 * (n))
#define SPU(off) IO16(0x1F801C00u + (off))
#define SCRATCH ((volatile unsigned int *)0x1F800000u)
#define SIO_DATA (*(volatile unsigned char *)0x1F801040)
#define SIO_STAT IO16(0x1F801044)
#define SIO_MODE IO16(0x1F801048)
#define SIO_CTRL IO16(0x1F80104A)
#define SIO_BAUD IO16(0x1F80104E)

#define XY(x, y) ((((unsigned int)(y)) & 0xFFFF) << 16 | (((unsigned int)(x)) & 0xFFFF))
#define OT_LEN 16

static unsigned int ot[OT_LEN];
static unsigned int prims[OT_LEN][5];
static unsigned int sound[64];
static unsigned int frame_sum;

static void wait_vblank(void)
{
    I_STAT = ~1u;
    while (!(I_STAT & 1u))
        ;
    I_STAT = ~1u;
}

static void dma_wait(int c)
{
    while (D_CHCR(c) & 0x01000000u)
        ;
}

/* One byte to pad 1 and its answer; the pad's acknowledge (line 7) is waited for a bounded time. */
static unsigned int pad_byte(unsigned int b)
{
    SIO_DATA = (unsigned char)b;
    while (!(SIO_STAT & 2))
        ;
    const unsigned int r = SIO_DATA;
    for (int i = 0; i < 400 && !(I_STAT & 0x80u); i++)
        ;
    I_STAT = ~0x80u;
    SIO_CTRL = 0x1013;
    return r;
}

/* Pad 1's buttons and sticks folded into one word (all ones when no pad answers). */
static unsigned int pad_poll(void)
{
    SIO_CTRL = 0x1003;
    pad_byte(0x01);
    const unsigned int id = pad_byte(0x42);
    unsigned int sum = id;
    for (int i = 0; i < 2 + ((id & 0x0F) == 3 ? 4 : 0); i++)
        sum = sum * 257 + pad_byte(0);
    SIO_CTRL = 0;
    return sum;
}

static void draw_frame(unsigned int f)
{
    D_MADR(6) = (unsigned int)&ot[OT_LEN - 1];
    D_BCR(6) = OT_LEN;
    D_CHCR(6) = 0x11000002u;
    dma_wait(6);
    for (int i = 0; i < 8; i++) {
        unsigned int *p = prims[i];
        const int z = (int)((f + (unsigned int)i * 5) % OT_LEN);
        p[1] = 0x60000000u | ((f * 7 + (unsigned int)i * 40) & 0xFFFFFF);
        p[2] = XY((f * 3 + (unsigned int)i * 37) % 300, (f + (unsigned int)i * 29) % 220);
        p[3] = XY(16 + i * 3, 12 + i * 2);
        p[0] = 3u << 24 | (ot[z] & 0x00FFFFFFu);
        ot[z] = (ot[z] & 0xFF000000u) | ((unsigned int)p & 0x00FFFFFFu);
    }
    while (!(GP1 & (1u << 26)))
        ;
    GP1 = 0x04000002;                    /* DMA to GP0 */
    D_MADR(2) = (unsigned int)&ot[OT_LEN - 1];
    D_BCR(2) = 0;
    D_CHCR(2) = 0x01000401u;
    dma_wait(2);
}

static void sound_frame(unsigned int f)
{
    for (int i = 0; i < 64; i++)
        sound[i] = (f * 0x01010101u + (unsigned int)i * 0x11111111u) & 0xF7F7F7F7u;
    sound[0] = 0x00000000u | ((f & 3) << 4);
    SPU(0x1A6) = (unsigned short)(0x2000 / 8 + (f & 7) * 32);
    SPU(0x1AA) = 0xC020;
    D_MADR(4) = (unsigned int)sound;
    D_BCR(4) = (4u << 16) | 16u;
    D_CHCR(4) = 0x01000201u;
    dma_wait(4);
    SPU(0x1AA) = 0xC000;
    const int v = (int)(f % 8);
    SPU(v * 16 + 4) = (unsigned short)(0x400 + (f * 97) % 0x2000);
    SPU(v * 16 + 6) = (unsigned short)(0x2000 / 8 + (f & 7) * 32);
    if ((f & 15) == 0)
        SPU(0x188) = (unsigned short)(0xFF);
    if ((f & 15) == 8)
        SPU(0x18C) = (unsigned short)(0x0F);
}

static void mdec_frame(unsigned int f)
{
    MDEC_CTRL = 0x80000000u;             /* reset */
    MDEC_CTRL = 0x60000000u;
    MDEC_DATA = 0x30000006u | 2u << 27;  /* decode 6 words of parameters, 24-bit */
    for (int b = 0; b < 6; b++)          /* per block: a DC coefficient, then the end code */
        MDEC_DATA = 0xFE000000u | ((f * 13 + (unsigned int)b * 71) & 0x3FF) | 1u << 10;
    unsigned int sum = 0;
    for (int i = 0; i < 96; i++)
        sum += MDEC_DATA;
    SCRATCH[2] = sum;
}

int main(void)
{
    DPCR = 0x0BBBBBBBu;
    GP1 = 0x00000000;
    GP1 = 0x03000000;                    /* display on */
    GP1 = 0x08000001;                    /* 320 x 240 */
    GP0 = 0xE3000000;
    GP0 = 0xE4000000 | 239u << 10 | 319u;
    SPU(0x1AA) = 0xC000;
    SPU(0x180) = 0x3FFF;
    SPU(0x182) = 0x3FFF;
    SPU(0x1AC) = 0x0004;
    for (int v = 0; v < 8; v++) {
        SPU(v * 16 + 0) = 0x1800;
        SPU(v * 16 + 2) = 0x1800;
        SPU(v * 16 + 8) = 0x80FF;
        SPU(v * 16 + 10) = 0x5FC8;
    }
    SIO_CTRL = 0x40;
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    T_MODE(1) = 0x0058;                  /* reset at target, IRQ repeat */
    T_TARGET(1) = 0x0100;
    T_MODE(2) = 0x0208;                  /* system clock / 8 */
    T_TARGET(2) = 0x1234;
    for (unsigned int f = 0;; f++) {
        draw_frame(f);
        sound_frame(f);
        mdec_frame(f);
        SCRATCH[0] = f;
        SCRATCH[1] = T_COUNT(1) ^ T_COUNT(2) << 16;
        SCRATCH[4] = pad_poll();
        frame_sum = frame_sum * 31 + SCRATCH[1] + SCRATCH[2] + SCRATCH[4];
        SCRATCH[3] = frame_sum;
        wait_vblank();
    }
    return 0;
}
