/* The test scene of gpu_scene.c held on screen: after drawing it the program spins, so a run shows
 * the picture for as many VBlanks as it asks for. */
#define main gpu_scene_draw
#include "gpu_scene.c"
#undef main

int main(void)
{
    gpu_scene_draw();
    for (;;)
        ;
}
