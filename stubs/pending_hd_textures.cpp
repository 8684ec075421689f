// HD texture replacement before it lands (weak): no replacement for any draw or movie frame.
#include "textures/gpu_hd_textures.h"

#define TV_WEAK __attribute__((weak))

TV_WEAK int gpu_hd_textures_acquire_gl_draw(uint16_t, int, int, int, int, int, int, uint32_t, int,
                                            GpuHdTextureImage* out) {
  if (out) *out = {};
  return 0;
}
TV_WEAK void gpu_hd_textures_release_image(GpuHdTextureImage* image) {
  if (image) *image = {};
}
TV_WEAK void gpu_hd_textures_note_applied() {}
TV_WEAK void gpu_hd_textures_note_gl_cache(int) {}
TV_WEAK int gpu_fmv_hd_lookup(const uint32_t*, int, int, int, GpuFmvHdImage* out, uint64_t, uint64_t, uint64_t,
                              uint64_t, uint64_t, uint64_t, uint64_t) {
  if (out) *out = {};
  return 0;
}
TV_WEAK void gpu_fmv_hd_debug_json(char* buf, size_t size) {
  if (buf && size) buf[0] = '\0';
}
