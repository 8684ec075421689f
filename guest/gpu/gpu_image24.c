/* Builds the picture upload program for 24-bit colour, each 960-byte row sent as 240 GP0 words. */
#define GPU_IMAGE_DEPTH24 1
#include "gpu_image.h"
