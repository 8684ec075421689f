// Host-side subsystems that are not built yet: renderers other than software, HD textures, text
// and translation all answer "not available".
#include "stubs/pending.h"

#define TV_WEAK __attribute__((weak))

int gl_renderer_texture_banks_supported() { return 0; }

int gpu_hd_textures_active() { return 0; }
int gpu_hd_textures_dump_enabled() { return 0; }
void gpu_hd_textures_set_vram(uint16_t*) {}
TV_WEAK void gpu_hd_textures_begin_copy(int, int, int, int, int, int) {}
TV_WEAK void gpu_hd_textures_end_copy() {}
TV_WEAK void gpu_hd_textures_begin_upload(int, int, int, int) {}
TV_WEAK void gpu_hd_textures_invalidate(int, int, int, int) {}
TV_WEAK void gpu_hd_textures_track_upload(int, int, int, int, const uint16_t*) {}
void gpu_hd_textures_observe_draw(int, int, int, int, int, int, int, uint32_t, int) {}

void text_xlate_vram_upload(int, int, int, int) {}
