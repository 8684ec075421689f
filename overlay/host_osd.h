// The on-screen display: pushed messages, the status line, two diagnostic lines, the volume bar and
// the REC badge, each composed into a static ARGB image (0xAARRGGBB words, rows packed) that every
// presenter composites over the game picture. It also owns the host's output volume.
//
// A getter returns 1 with its image, valid until the next call of that getter, or 0 with null/0/0;
// null out-pointers are skipped. Expiry is lazy: getters and host_osd_needs_present test it against
// the low 32 bits of SDL's millisecond tick, so the comparison survives the wrap. No lock: setters
// run on the emulator thread, and a presenter on another thread copies the images there.
#pragma once

#include <cstdint>

struct SDL_Renderer;

// Null or empty text is ignored; duration <= 0 means 2000 ms. Replaces the current message.
void host_osd_push(const char* text, int duration_ms);
// Null or empty clears the line.
void host_osd_set_status(const char* text);
void host_osd_set_diagnostics(const char* line1, const char* line2);
void host_osd_show_volume(int percent, int duration_ms);
int host_volume_get();  // 0..100
void host_volume_set(int percent);
// Changes the volume by delta (clamped), shows the bar for 2000 ms; the new volume.
int host_volume_adjust(int delta);
void host_osd_set_rec(int on);

int host_osd_image(const uint32_t** pixels, int* width, int* height);
int host_osd_volume_image(const uint32_t** pixels, int* width, int* height);
int host_osd_rec_image(const uint32_t** pixels, int* width, int* height);

// 1 when a frame must be presented even without a new game picture.
int host_osd_needs_present();
// After each presented frame: whether anything is still shown.
int host_osd_present_done();
// Composites every overlay with the SDL renderer; null does nothing.
void host_osd_draw_sdl(SDL_Renderer* renderer);

// Tests: replaces the millisecond clock (null restores SDL's).
void host_osd_set_clock(uint32_t (*now_ms)());
