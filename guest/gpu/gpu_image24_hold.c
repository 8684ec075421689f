/* The 24-bit picture of gpu_image24.c held on screen: after the upload the program spins, so a run
 * shows it for as many VBlanks as it asks for. */
#define main gpu_image24_draw
#include "gpu_image24.c"
#undef main

int main(void)
{
    gpu_image24_draw();
    for (;;)
        ;
}
