// A stand-in for the widescreen engine in the OpenGL tests: it allocates wide targets as the engine
// does and makes one current.
#pragma once
#include <cstdint>

// Allocates slot's wide target of `width` native pixels (margin `off`, 4:3 origin at VRAM x `base`)
// at the output scale and makes it current; 0 when it cannot be made.
int wide_fake_make_current(int slot, int width, int off, int base);
// While set, wide_alloc_surface fails as when the GL cannot make the surface.
extern int g_wide_fake_fail_alloc;
// Frees every wide target and resets the wide state.
void wide_fake_reset();
// The centre blits the presents asked for, and the last one's surface and display column.
extern int g_wide_fake_blits;
extern uint32_t g_wide_fake_blit_fbo;
extern int g_wide_fake_blit_x;
