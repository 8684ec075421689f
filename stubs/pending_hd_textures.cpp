// HD texture replacement's parts that are not built yet (weak): textured-draw acquisition, the
// hash-named pack (never created, so a session always runs on the XXH3-named pack alone), the
// preloads, and movie-frame replacement (no replacement for any movie frame).
#include "textures/gpu_hd_textures.h"
#include "textures/hd_texture_pack.h"
#include "textures/xxh_texture_pack.h"

#include <cstdio>

// Answers texture lookups, pack calls and preloads with "nothing found" while leaving the callers'
// outputs in a defined state. Results that go through a pointer are cleared before returning, and
// a null output pointer is accepted. No state is kept between calls, so they may come in any
// order. The return codes differ by call: lookups give 0, while a preload can give -1 or 1.
#define TV_WEAK __attribute__((weak))

// Textured draws: no replacement.
TV_WEAK int gpu_hd_textures_acquire_gl_draw(uint16_t, uint16_t, uint16_t, const int*, uint32_t, int,
                                            GpuHdTextureImage* image) {
  // Clearing the image keeps a caller that reuses one structure across draws from seeing an
  // earlier draw's contents.
  if (image) *image = {};
  return 0;
}
TV_WEAK int gpu_hd_textures_acquire_draw(uint16_t, uint16_t, uint16_t, const int*, uint32_t, int,
                                         GpuHdTextureImage* image) {
  if (image) *image = {};
  return 0;
}
TV_WEAK void gpu_hd_textures_note_applied() {}
TV_WEAK void gpu_hd_textures_note_gl_cache(int) {}

// Hash-named pack: creation fails.
TV_WEAK uint32_t hd_texture_crc32_words_le(const uint16_t*, size_t) { return 0; }
// Failure shows in three ways: a 0 return, a null handle and a message. The message is cut to fit
// err_size, terminator included, and is skipped when there is no buffer.
TV_WEAK int hd_texture_pack_create(const char*, HdTexturePack** out, char* err, size_t err_size) {
  if (out) *out = nullptr;
  if (err && err_size) std::snprintf(err, err_size, "%s", "hash-named texture packs are not built into this program");
  return 0;
}
TV_WEAK void hd_texture_pack_destroy(HdTexturePack*) {}
TV_WEAK void hd_texture_pack_get_info(HdTexturePack*, HdTexturePackInfo* out) {
  if (out) *out = {};
}
TV_WEAK uint32_t hd_texture_pack_identity(HdTexturePack*) { return 0; }
TV_WEAK int hd_texture_pack_has_texture(HdTexturePack*, uint32_t) { return 0; }
// Returns -1 rather than the 0 used by the other calls on this pack, and the statistics are zeroed
// as well.
TV_WEAK int hd_texture_pack_preload(HdTexturePack*, uint64_t, int, TexturePreloadStats* stats) {
  if (stats) *stats = {};
  return -1;
}
TV_WEAK int hd_texture_pack_track_upload(HdTexturePack*, uint16_t, uint16_t, uint16_t, uint16_t, const uint16_t*,
                                         uint64_t, uint32_t* crc_out) {
  // The checksum is zeroed along with the 0 return, so the caller does not read an uninitialised
  // value.
  if (crc_out) *crc_out = 0;
  return 0;
}
TV_WEAK void hd_texture_pack_invalidate(HdTexturePack*, uint16_t, uint16_t, uint16_t, uint16_t) {}
TV_WEAK void hd_texture_pack_reset_tracking(HdTexturePack*) {}
TV_WEAK int hd_texture_pack_debug_uploads_at(HdTexturePack*, uint32_t, uint32_t, char* out, size_t out_size) {
  if (out && out_size) out[0] = 0;
  return 0;
}
// Hands back a null block of size 0, so no memory passes to the caller. The matching check and
// load calls return 0 for whatever block they are given.
TV_WEAK int hd_texture_pack_tracking_state_save(HdTexturePack*, void** block, uint64_t* size) {
  if (block) *block = nullptr;
  if (size) *size = 0;
  return 0;
}
TV_WEAK int hd_texture_pack_tracking_state_check(const void*, uint64_t) { return 0; }
TV_WEAK int hd_texture_pack_tracking_state_load(HdTexturePack*, const void*, uint64_t) { return 0; }
TV_WEAK void hd_texture_pixels_release(HdTexturePixels* pixels) {
  if (pixels) *pixels = {};
}

// XXH3-named pack: nothing preloaded.
TV_WEAK int xxh_texture_pack_preload(XxhTexturePack* pack, uint64_t, int, TexturePreloadStats* stats) {
  if (stats) *stats = {};
  // A pack that exists gives 1 even though its statistics are zero; only a null pack gives -1.
  return pack ? 1 : -1;
}
TV_WEAK int gpu_fmv_hd_lookup(const uint32_t*, int, int, int, GpuFmvHdImage* out, uint64_t, uint64_t, uint64_t,
                              uint64_t, uint64_t, uint64_t, uint64_t) {
  if (out) *out = {};
  return 0;
}
TV_WEAK void gpu_fmv_hd_debug_json(char* buf, size_t size) {
  // A one-byte buffer is enough, since only the terminator is written.
  if (buf && size) buf[0] = '\0';
}
