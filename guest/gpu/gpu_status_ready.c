/* GPUSTAT's request bits around commands the CPU writes to GP0, against the hardware notes: bit 26
 * (ready for a command word) and bit 28 (ready for a DMA block) are both set once a command has
 * completed; a polygon or line clears bit 28 from its command word until its last vertex, other
 * commands keep it while their parameters arrive; bit 27 shows a pending VRAM read; bit 25 is the
 * request GP1(04h) selects. Each row writes one GP0 word (or reads GPUREAD) and checks bits 25-28.
 * main returns 0x5747 when every row passes, else the number of the first failing row. */
#include "gpu_ports.h"

#define READ 0xFFFFFFFFu /* the row reads GPUREAD instead of writing GP0 */
#define DIR(d) (0x04000000u | (d)) /* rows whose word has this tag go to GP1 */
#define B25 (1u << 25)
#define B26 (1u << 26)
#define B27 (1u << 27)
#define B28 (1u << 28)
#define IDLE (B26 | B28)

struct ready_row {
    u32 word;
    u32 bits; /* bits 25-28 expected after it */
};

static const struct ready_row k_rows[] = {
    {DIR(0), IDLE},
    /* Flat triangle: the command word stops DMA blocks until the last vertex. */
    {0x20FF8040u, 0}, {0x00100010u, 0}, {0x00100040u, 0}, {0x00400010u, IDLE},
    /* Shaded quad. */
    {0x38102030u, 0}, {0x00200020u, 0}, {0x00405060u, 0}, {0x00200060u, 0}, {0x00708090u, 0},
    {0x00600020u, 0}, {0x00A0B0C0u, 0}, {0x00600060u, IDLE},
    /* Line and a flat polyline ended by its terminator. */
    {0x40FFFFFFu, 0}, {0x00000000u, 0}, {0x00300030u, IDLE},
    {0x48FFFFFFu, 0}, {0x00000000u, 0}, {0x00100020u, 0}, {0x00200010u, 0}, {0x55555555u, IDLE},
    /* Rectangle and fill: bit 28 stays set while the parameters arrive. */
    {0x60FF0000u, B28}, {0x00080008u, B28}, {0x00040004u, IDLE},
    {0x02000000u, B28}, {0x00000000u, B28}, {0x00100010u, IDLE},
    /* Environment commands complete at once. */
    {0xE1000000u, IDLE}, {0xE3000000u, IDLE}, {0xE4077D3Fu, IDLE},
    /* CPU to VRAM: the data phase takes DMA blocks but no command word. */
    {0xA0000000u, B28}, {0x00000000u, B28}, {0x00010003u, B28}, {0x11112222u, B28}, {0x33334444u, IDLE},
    /* Direction 2: bit 25 follows bit 28. */
    {DIR(2), B25 | IDLE}, {0x20FF8040u, 0}, {0x00100010u, 0}, {0x00100040u, 0}, {0x00400010u, B25 | IDLE},
    {0x60FF0000u, B25 | B28}, {0x00080008u, B25 | B28}, {0x00040004u, B25 | IDLE},
    /* Direction 3: bit 25 follows bit 27 while a VRAM read is pending. */
    {DIR(3), IDLE}, {0xC0000000u, B28}, {0x00000000u, B28}, {0x00010003u, B25 | B27 | IDLE},
    {READ, B25 | B27 | IDLE}, {READ, IDLE},
    /* Direction 1: the FIFO is never full here. */
    {DIR(1), B25 | IDLE}, {0x20FF8040u, B25}, {0x00100010u, B25}, {0x00100040u, B25}, {0x00400010u, B25 | IDLE},
};

int main(void)
{
    GP1 = 0x00000000u;
    GP0 = 0xE3000000u;
    GP0 = 0xE4077D3Fu;
    for (unsigned i = 0; i < sizeof k_rows / sizeof k_rows[0]; i++) {
        const struct ready_row *r = &k_rows[i];
        if (r->word == READ)
            (void)GPUREAD;
        else if ((r->word & 0xFFFFFFFCu) == 0x04000000u)
            GP1 = r->word;
        else
            GP0 = r->word;
        if ((GPUSTAT & (B25 | B26 | B27 | B28)) != r->bits) return (int)i + 1;
    }
    return 0x5747;
}
