/* Uploads the pattern of gpu_image_pattern.h to VRAM (0, 0) through GP0 and displays it at 320x240,
 * in 24-bit mode when GPU_IMAGE_DEPTH24 is 1. Returns 0x1AA6E015 (0x1AA6E024 in 24-bit mode) once the upload is done. */
#include "gpu_image_pattern.h"

#define IO32(a) (*(volatile unsigned int *)(a))
#define GP0 IO32(0x1F801810)
#define GP1 IO32(0x1F801814)

#define XY(x, y) ((((unsigned int)(y)) & 0xFFFF) << 16 | (((unsigned int)(x)) & 0xFFFF))

static void gp0_wait_ready(void)
{
    while (!(GP1 & (1u << 26)))
        ;
}

int main(void)
{
    GP1 = 0x00000000;                                   /* reset */
    GP1 = 0x05000000;                                   /* display at (0, 0) */
    GP1 = 0x06C60260;                                   /* horizontal range: 320 pixels */
    GP1 = 0x07040010;                                   /* vertical range: lines 16-255, 240 rows */
    GP1 = GPU_IMAGE_DEPTH24 ? 0x08000011 : 0x08000001;  /* 320x240, NTSC */
    GP1 = 0x03000000;                                   /* display on */
    gp0_wait_ready();
#if GPU_IMAGE_DEPTH24
    /* 960 bytes a row are 480 VRAM pixels. */
    GP0 = 0xA0000000;
    GP0 = XY(0, 0);
    GP0 = XY(480, GPU_IMAGE_HEIGHT);
    for (unsigned int y = 0; y < GPU_IMAGE_HEIGHT; y++)
        for (unsigned int c = 0; c < 960; c += 4)
            GP0 = gpu_image_byte24(c, y) | gpu_image_byte24(c + 1, y) << 8 | gpu_image_byte24(c + 2, y) << 16 |
                  gpu_image_byte24(c + 3, y) << 24;
#else
    GP0 = 0xA0000000;
    GP0 = XY(0, 0);
    GP0 = XY(GPU_IMAGE_WIDTH, GPU_IMAGE_HEIGHT);
    for (unsigned int y = 0; y < GPU_IMAGE_HEIGHT; y++)
        for (unsigned int x = 0; x < GPU_IMAGE_WIDTH; x += 2)
            GP0 = gpu_image_pixel15(x, y) | gpu_image_pixel15(x + 1, y) << 16;
#endif
    gp0_wait_ready();
    return GPU_IMAGE_DEPTH24 ? 0x1AA6E024 : 0x1AA6E015;
}
