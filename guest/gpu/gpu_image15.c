/* Builds the picture upload program for 15-bit pixels, packed two per GP0 word. */
#define GPU_IMAGE_DEPTH24 0
#include "gpu_image.h"
