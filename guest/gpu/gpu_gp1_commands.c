/* Every GP1 command 00h-3Fh (and their mirrors 40h-FFh) against the hardware notes: each row writes
 * one GP1 word (and optionally one GP0 word after it), then checks GPUSTAT and, where the command
 * latches one, GPUREAD. Unused commands change nothing and never stop the machine. main returns
 * 0x6901 when every row passes, else the number of the first failing row (x 2, + 1 for GPUREAD). */
#include "gpu_ports.h"

/* The interlace field (13) and the drawing line (31) follow the raster; they are not compared. */
#define STAT_MASK 0x7FFFDFFFu
#define NO_GP0 0xFFFFFFFFu
#define ANY 0xFFFFFFFFu

struct gp1_row {
    u32 gp1, gp0;
    u32 stat, read; /* expected GPUSTAT (masked) and GPUREAD, ANY to skip */
};

static const struct gp1_row k_rows[] = {
    {0x00000000u, NO_GP0, 0x14800000u, ANY},        /* reset: display off, ready */
    {0x03000000u, NO_GP0, 0x14000000u, ANY},        /* display on */
    {0x04000001u, NO_GP0, 0x36000000u, ANY},        /* DMA direction 1: bit 25 = FIFO not full */
    {0x04000002u, NO_GP0, 0x56000000u, ANY},        /* 2: bit 25 = bit 28 */
    {0x04000003u, NO_GP0, 0x74000000u, ANY},        /* 3: bit 25 = bit 27, no VRAM read pending */
    {0x04000000u, NO_GP0, 0x14000000u, ANY},
    {0x08000027u, NO_GP0, 0x144E0000u, ANY},        /* 640 wide, 480 lines, interlaced */
    {0x08000049u, NO_GP0, 0x14130000u, ANY},        /* 368 wide, PAL */
    {0x08000000u, NO_GP0, 0x14000000u, ANY},
    {0x01000000u, 0xE1000123u, 0x14000123u, ANY},   /* command buffer reset keeps the draw mode */
    {0x02000000u, NO_GP0, 0x14000123u, ANY},        /* acknowledge: no IRQ pending */
    {0x05001234u, NO_GP0, 0x14000123u, ANY},        /* display area, ranges: no status bits */
    {0x06C60258u, NO_GP0, 0x14000123u, ANY},
    {0x07040010u, NO_GP0, 0x14000123u, ANY},
    {0x10000007u, NO_GP0, 0x14000123u, 2u},         /* GPU version 2 */
    {0x10000008u, NO_GP0, 0x14000123u, 0u},
    {0x10000006u, NO_GP0, 0x14000123u, 0u},         /* index 6 leaves the latch */
    {0x1F000004u, 0xE4012345u, 0x14000123u, 0u},    /* the latch is not refreshed by GP0 */
    {0x1F000004u, NO_GP0, 0x14000123u, 0x12345u},   /* 1Fh mirrors 10h */
    {0x10000005u, 0xE5000000u, 0x14000123u, ANY},
    {0x09000000u, 0xE1000800u, 0x14000000u, ANY},   /* texture disable not allowed: bit 15 stays 0 */
    {0x09000001u, 0xE1000800u, 0x14008000u, ANY},   /* allowed: E1h bit 11 shows in bit 15 */
    {0x00000000u, NO_GP0, 0x14800000u, ANY},        /* a reset clears the drawing state... */
    {0x03000000u, 0xE1000800u, 0x14008000u, ANY},   /* ...but keeps the permission */
    {0x49000000u, 0xE1000800u, 0x14000000u, ANY},   /* 49h mirrors 09h */
    {0x40000000u, NO_GP0, 0x14800000u, ANY},        /* 40h mirrors 00h */
};

int main(void)
{
    int id = 0;
    for (unsigned i = 0; i < sizeof k_rows / sizeof k_rows[0]; i++) {
        const struct gp1_row *r = &k_rows[i];
        id = 2 * (int)(i + 1);
        GP1 = r->gp1;
        if (r->gp0 != NO_GP0) GP0 = r->gp0;
        if ((GPUSTAT & STAT_MASK) != r->stat) return id;
        if (r->read != ANY && GPUREAD != r->read) return id + 1;
    }

    /* The commands the console leaves unused, each with a busy parameter and in all four mirrors:
     * the status and the latch stay as they were. */
    GP1 = 0x10000007u;
    const u32 stat = GPUSTAT & STAT_MASK;
    id += 2;
    for (u32 cmd = 0x0A; cmd < 0x40; cmd++) {
        if (cmd == 0x10) cmd = 0x20;
        for (u32 mirror = 0; mirror < 4; mirror++) {
            GP1 = (mirror << 30 | cmd << 24) ^ 0x00A5A5A5u;
            if ((GPUSTAT & STAT_MASK) != stat) return id;
            if (GPUREAD != 2u) return id + 1;
        }
    }
    return 0x6901;
}
