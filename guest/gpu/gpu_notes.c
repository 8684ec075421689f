/* GPU behaviour from the hardware notes, each case a table row: the textured rectangle flips of
 * GP0(E1h) bits 12-13 (texels counted down, in x from U OR 1), GPUSTAT bit 15 from a textured
 * polygon's texture page (with GP1(09h) allowing it), GPUSTAT bit 13 reading 1 after GP1(00h)
 * (interlace off on the GPU version GP1(10h) reports), and DMA channel 2 in block mode carrying a
 * VRAM upload and drawing commands. Pixels are read back with GP0(C0h). main returns 0x6B1D when
 * every case passes, else 100 x case + check. */
#include "gpu_ports.h"

#define XY(x, y) ((((u32)(y)) & 0xFFFF) << 16 | (((u32)(x)) & 0xFFFF))
#define DMA2_MADR IO32(0x1F8010A0)
#define DMA2_BCR IO32(0x1F8010A4)
#define DMA2_CHCR IO32(0x1F8010A8)
#define DPCR IO32(0x1F8010F0)

static void wait_cmd(void)
{
    while (!(GPUSTAT & (1u << 26))) {
    }
}

/* Pixels x, y (w x 1, w even) into dst, through GP0(C0h) and GPUREAD. */
static void read_row(u32 x, u32 y, u32 w, unsigned short *dst)
{
    wait_cmd();
    GP0 = 0xC0000000u;
    GP0 = XY(x, y);
    GP0 = XY(w, 1);
    while (!(GPUSTAT & (1u << 27))) {
    }
    for (u32 i = 0; i < w; i += 2) {
        const u32 v = GPUREAD;
        dst[i] = (unsigned short)v;
        dst[i + 1] = (unsigned short)(v >> 16);
    }
}

/* A 15-bit probe texture at VRAM (640, 0), texture page 10: texel (u, v) = 8000h | u | v << 6. */
static void upload_probe(void)
{
    wait_cmd();
    GP0 = 0xA0000000u;
    GP0 = XY(640, 0);
    GP0 = XY(64, 64);
    for (u32 v = 0; v < 64; v++)
        for (u32 u = 0; u < 64; u += 2) GP0 = (0x8000u | u | v << 6) | (0x8000u | (u + 1) | v << 6) << 16;
}

static void set_up(void)
{
    GP1 = 0x00000000u;
    wait_cmd();
    GP0 = 0xE3000000u;
    GP0 = 0xE4000000u | 511u << 10 | 1023u; /* area 0,0 - 1023,511 */
    GP0 = 0xE5000000u;
}

struct flip_row {
    u32 flip;  /* E1h bits 12-13 */
    u32 u, v;  /* texture word */
    u32 first_u, first_v, second_u, second_v; /* texels of the first two pixels of the top row, and of the next row */
};

static const struct flip_row k_flips[] = {
    {0, 10, 20, 10, 20, 11, 21},
    {1, 10, 20, 11, 20, 10, 21}, /* x counts down from U OR 1 */
    {1, 13, 20, 13, 20, 12, 21},
    {2, 10, 20, 10, 20, 11, 19}, /* y counts down from V */
    {3, 10, 20, 11, 20, 10, 19},
};

static int case_flips(void)
{
    upload_probe();
    for (u32 i = 0; i < sizeof k_flips / sizeof k_flips[0]; i++) {
        const struct flip_row *r = &k_flips[i];
        wait_cmd();
        GP0 = 0xE100010Au | r->flip << 12; /* page 10, 15-bit */
        GP0 = 0x65808080u;                 /* textured rectangle, raw-looking modulation */
        GP0 = XY(100, 100);
        GP0 = r->u | r->v << 8;
        GP0 = XY(8, 8);
        unsigned short top[8], next[8];
        read_row(100, 100, 8, top);
        read_row(100, 101, 8, next);
        if (top[0] != (0x8000u | r->first_u | r->first_v << 6)) return (int)(10 * i + 1);
        if (top[1] != (0x8000u | r->second_u | r->first_v << 6)) return (int)(10 * i + 2);
        if (next[0] != (0x8000u | r->first_u | r->second_v << 6)) return (int)(10 * i + 3);
    }
    return 0;
}

static int case_texpage_bit15(void)
{
    GP1 = 0x09000001u; /* allow texture disable */
    wait_cmd();
    GP0 = 0xE1000000u;
    if (GPUSTAT & (1u << 15)) return 1;
    GP0 = 0x24808080u; /* textured triangle whose page word sets bit 11 */
    GP0 = XY(0, 0);
    GP0 = 0;
    GP0 = XY(4, 0);
    GP0 = (0x0800u | 10u) << 16;
    GP0 = XY(0, 4);
    GP0 = 0;
    wait_cmd();
    if (!(GPUSTAT & (1u << 15))) return 2;
    GP0 = 0xE1000000u;
    wait_cmd();
    if (GPUSTAT & (1u << 15)) return 3;
    GP1 = 0x09000000u;
    return 0;
}

static int case_reset_bit13(void)
{
    GP1 = 0x08000024u; /* interlaced 480 lines */
    GP1 = 0x00000000u; /* reset: interlace off */
    if (!(GPUSTAT & (1u << 13))) return 1;
    return 0;
}

static u32 s_block[64] __attribute__((aligned(4)));

/* Channel 2 from s_block in block mode, `blocks` of `size` words; 0 once it has finished. The words
 * reach RAM before the start. */
static int block_dma(u32 blocks, u32 size)
{
    __asm__ volatile("" : : : "memory");
    DMA2_MADR = (u32)s_block;
    DMA2_BCR = blocks << 16 | size;
    DMA2_CHCR = 0x01000201u; /* from RAM, block mode, start */
    for (u32 spin = 0; DMA2_CHCR & 0x01000000u; spin++)
        if (spin > 1000000u) return 1;
    return 0;
}

static int case_block_dma(void)
{
    for (u32 i = 0; i < 64; i++) s_block[i] = (0x0100u + i * 2) | (0x0101u + i * 2) << 16;
    GP1 = 0x04000002u; /* DMA towards GP0 */
    wait_cmd();
    GP0 = 0xA0000000u;
    GP0 = XY(200, 300);
    GP0 = XY(16, 8);
    DPCR |= 0x800u;
    if (block_dma(4, 16)) return 1;
    unsigned short row[16];
    for (u32 y = 0; y < 8; y++) {
        read_row(200, 300 + y, 16, row);
        for (u32 x = 0; x < 16; x++)
            if (row[x] != 0x0100u + y * 16 + x) return 2;
    }
    /* Drawing commands by block DMA: a fill, then NOPs to the end of the block. */
    for (u32 i = 0; i < 16; i++) s_block[i] = 0;
    s_block[0] = 0x020000F8u;
    s_block[1] = XY(240, 300);
    s_block[2] = XY(16, 8);
    GP1 = 0x04000002u;
    if (block_dma(1, 16)) return 3;
    GP1 = 0x04000000u;
    read_row(240, 307, 16, row);
    for (u32 x = 0; x < 16; x++)
        if (row[x] != 0x001Fu) return 4;
    return 0;
}

static int (*const k_cases[])(void) = {case_flips, case_texpage_bit15, case_reset_bit13, case_block_dma};

int main(void)
{
    for (unsigned i = 0; i < sizeof k_cases / sizeof k_cases[0]; i++) {
        set_up();
        const int r = k_cases[i]();
        if (r) return (int)(100 * (i + 1)) + r;
    }
    return 0x6B1D;
}
