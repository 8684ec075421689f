/* Draws a test scene through GPU DMA linked lists: a display set-up over GP1, a 4-bit texture and
 * its CLUT uploaded through GP0, then one linked list (channel 2, mode 2) with a gradient
 * background, Gouraud quads, textured triangles, semi-transparent and masked rectangles, sprites
 * (plain, scaled through a quad, mirrored) and lines. Returns 0x600D5CE1 when the DMA finished. */

#define IO32(a) (*(volatile unsigned int *)(a))
#define GP0 IO32(0x1F801810)
#define GP1 IO32(0x1F801814)
#define D2_MADR IO32(0x1F8010A0)
#define D2_BCR IO32(0x1F8010A4)
#define D2_CHCR IO32(0x1F8010A8)
#define DPCR IO32(0x1F8010F0)

#define XY(x, y) ((((unsigned int)(y)) & 0xFFFF) << 16 | (((unsigned int)(x)) & 0xFFFF))
#define LIST_END 0x00FFFFFFu

static unsigned int list[1024];
static int list_used;
static unsigned int *last_header;

/* Appends one packet of n command words and links it after the previous one. */
static unsigned int *packet(int n)
{
    unsigned int *p = &list[list_used];
    list_used += n + 1;
    p[0] = (unsigned int)n << 24 | LIST_END;
    if (last_header)
        *last_header = (*last_header & 0xFF000000u) | ((unsigned int)p & 0x00FFFFFFu);
    last_header = p;
    return p + 1;
}

static void gp0_wait_ready(void)
{
    while (!(GP1 & (1u << 26)))
        ;
}

static void upload_texture(void)
{
    /* 16x16 4-bit texture at (640, 0): 4 halfwords per row, checker of indices 1..15 and 0. */
    gp0_wait_ready();
    GP0 = 0xA0000000;
    GP0 = XY(640, 0);
    GP0 = XY(4, 16);
    for (int v = 0; v < 16; v++)
        for (int w = 0; w < 2; w++) {
            unsigned int word = 0;
            for (int k = 0; k < 8; k++) {
                int u = w * 8 + k;
                unsigned int idx = ((u >> 2) + (v >> 2)) & 1 ? (unsigned int)((u + v) & 15) : 0;
                word |= idx << (4 * k);
            }
            GP0 = word;
        }
    /* CLUT at (0, 480): entry i is a colour ramp, entries 8..15 semi-transparent (bit 15). */
    gp0_wait_ready();
    GP0 = 0xA0000000;
    GP0 = XY(0, 480);
    GP0 = XY(16, 1);
    for (int i = 0; i < 16; i += 2) {
        unsigned int a = (unsigned int)(i * 2) | (unsigned int)(31 - i * 2) << 10 | (i >= 8 ? 0x8000u : 0);
        unsigned int b = (unsigned int)(i * 2 + 2) | (unsigned int)(29 - i * 2) << 10 | (i >= 8 ? 0x8000u : 0);
        GP0 = a | b << 16;
    }
}

static void build_scene(void)
{
    unsigned int *p;
    p = packet(6);                       /* environment */
    p[0] = 0xE1000000 | 10 | 0 << 7;     /* page 10, 4-bit */
    p[1] = 0xE2000000;
    p[2] = 0xE3000000;
    p[3] = 0xE4000000 | 239u << 10 | 319u;
    p[4] = 0xE5000000;
    p[5] = 0xE6000000;
    p = packet(8);                       /* Gouraud background */
    p[0] = 0x38200000; p[1] = XY(0, 0);
    p[2] = 0x00002000; p[3] = XY(320, 0);
    p[4] = 0x00400000; p[5] = XY(0, 240);
    p[6] = 0x00204020; p[7] = XY(320, 240);
    for (int i = 0; i < 6; i++) {        /* textured triangles, modulated */
        int x = 20 + i * 48, y = 20 + (i & 1) * 12;
        p = packet(7);
        p[0] = 0x24000000 | (unsigned int)(0x40 + i * 24) << 16 | 0x8080;
        p[1] = XY(x, y);       p[2] = (480u << 22) | 0 << 8 | 0;
        p[3] = XY(x + 40, y);  p[4] = (10u << 16) | 0 << 8 | 15;
        p[5] = XY(x, y + 40);  p[6] = 15u << 8 | 0;
    }
    p = packet(9);                       /* shaded textured triangle, raw texture off */
    p[0] = 0x34FF0000; p[1] = XY(40, 90);  p[2] = (480u << 22) | 0;
    p[3] = 0x0000FF00; p[4] = XY(140, 100); p[5] = (10u << 16) | 15;
    p[6] = 0x000000FF; p[7] = XY(60, 180);  p[8] = 15u << 8;
    for (int m = 0; m < 4; m++) {        /* one semi-transparent rectangle per blend mode */
        p = packet(4);
        p[0] = 0xE1000000 | 10 | (unsigned int)m << 5;
        p[1] = 0x62000000 | 0x3060C0;
        p[2] = XY(170 + m * 36, 80);
        p[3] = XY(30, 60);
    }
    p = packet(4);                       /* masked: set the mask bit, then a check-protected draw */
    p[0] = 0xE6000001; p[1] = 0x60FFFFFF; p[2] = XY(170, 150); p[3] = XY(60, 20);
    p = packet(4);
    p[0] = 0xE6000002; p[1] = 0x60FF0000; p[2] = XY(160, 145); p[3] = XY(80, 30);
    p = packet(1);
    p[0] = 0xE6000000;
    for (int i = 0; i < 5; i++) {        /* 16x16 sprites */
        p = packet(3);
        p[0] = 0x7C808080; p[1] = XY(20 + i * 20, 200); p[2] = (480u << 22);
    }
    p = packet(9);                       /* a quad mapping 16 texels onto 32 pixels, mirrored */
    p[0] = 0x2C808080;
    p[1] = XY(170, 190); p[2] = (480u << 22) | 15;
    p[3] = XY(202, 190); p[4] = (10u << 16) | 0;
    p[5] = XY(170, 222); p[6] = 15u << 8 | 15;
    p[7] = XY(202, 222); p[8] = 15u << 8 | 0;
    p = packet(4);                       /* shaded line and a flat polyline */
    p[0] = 0x50FF0000; p[1] = XY(220, 190); p[2] = 0x0000FFFF; p[3] = XY(310, 235);
    p = packet(5);
    p[0] = 0x48FFFF00; p[1] = XY(220, 235); p[2] = XY(260, 195); p[3] = XY(310, 195); p[4] = 0x55555555;
}

int main(void)
{
    GP1 = 0x00000000;                    /* reset */
    GP1 = 0x05000000;                    /* display at (0, 0) */
    GP1 = 0x06C60260;                    /* horizontal range */
    GP1 = 0x07042018;                    /* vertical range */
    GP1 = 0x08000001;                    /* 320x240, NTSC, 15-bit */
    GP1 = 0x03000000;                    /* display on */
    GP1 = 0x04000002;                    /* DMA direction: CPU to GP0 */
    upload_texture();
    build_scene();
    DPCR = DPCR | 0x800;                 /* channel 2 enabled */
    D2_MADR = (unsigned int)list & 0x00FFFFFFu;
    D2_BCR = 0;
    D2_CHCR = 0x01000401;                /* linked list, from RAM, start */
    for (int spin = 0; spin < 1000000 && (D2_CHCR & 0x01000000); spin++)
        ;
    return (D2_CHCR & 0x01000000) ? 0 : 0x600D5CE1;
}
