/*
 * Both lookups fill the caller's struct from the image the test has set, or with an empty one
 * while the pointer is null, and return whether there was an image.
 */
#include "render/gl/tests/fakes/hd_fake.h"

const GpuHdTextureImage* g_hd_fake_image = nullptr;
int g_hd_fake_acquired = 0, g_hd_fake_applied = 0;

int gpu_hd_textures_acquire_gl_draw(uint16_t, uint16_t, uint16_t, const int*, uint32_t, int, GpuHdTextureImage* out) {
  // Counts the request even when no image is handed out.
  ++g_hd_fake_acquired;
  *out = g_hd_fake_image ? *g_hd_fake_image : GpuHdTextureImage{};
  return g_hd_fake_image != nullptr;
}
void gpu_hd_textures_note_applied() { ++g_hd_fake_applied; }
void gpu_hd_textures_note_gl_cache(int) {}

const FmvHdFrame* g_hd_fake_movie = nullptr;
int g_hd_fake_movie_lookups = 0;

int gpu_fmv_hd_lookup(const uint32_t*, int, int, int, FmvHdFrame* out, FmvHdTimeline) {
  ++g_hd_fake_movie_lookups;
  *out = g_hd_fake_movie ? *g_hd_fake_movie : FmvHdFrame{};
  return g_hd_fake_movie != nullptr;
}
void gpu_fmv_hd_shutdown() {}
void gpu_fmv_hd_debug_json(char* buf, size_t size) {
  // An empty string, written only if there is room for its terminator.
  if (buf && size) buf[0] = '\0';
}
