/* The picture the gpu_image programs upload, shared with the host check so both sides agree on it.
 * 15-bit: one pixel per (x, y). 24-bit: one byte per (byte column, row) of a 960-byte row. */
#ifndef GPU_IMAGE_PATTERN_H
#define GPU_IMAGE_PATTERN_H

#define GPU_IMAGE_WIDTH 320
#define GPU_IMAGE_HEIGHT 240

static inline unsigned int gpu_image_pixel15(unsigned int x, unsigned int y)
{
    unsigned int r = x & 31, g = y & 31, b = ((x >> 3) + (y >> 3)) & 31;
    return r | g << 5 | b << 10;
}

static inline unsigned int gpu_image_byte24(unsigned int column, unsigned int y)
{
    return (column * 7 + y * 3 + (column >> 5)) & 0xFF;
}

#endif
