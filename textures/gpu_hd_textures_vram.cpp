// Module state of the VRAM events: the VRAM array, the tracking reset, the draw observer of
// renderers that do not ask for replacements, the restage after a state load and the upload list.
#include <cstdlib>
#include <new>

#include "render/gl/gl_renderer.h"
#include "textures/gpu_hd_textures_internal.h"

// The caller owns the returned array and frees it with delete[]; null means the allocation failed.
// g_hd_native_vram must be set, as it is read without a check.
uint16_t* hd_textures_copy_block(int x, int y, int w, int h) {
  uint16_t* block = new (std::nothrow) uint16_t[size_t(w) * size_t(h)];
  if (!block) return nullptr;
  // Both coordinates wrap: with x = 1020 and w = 8 a row is read from columns 1020 to 1023 and
  // then 0 to 3 of the same line.
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) block[size_t(i) * w + j] = g_hd_native_vram[((y + i) & 511) * 1024 + ((x + j) & 1023)];
  return block;
}

// The composition list and its byte count are cleared together so that they agree. The staged
// upload list is left alone on purpose of gpu_hd_textures_restage, which resets first and then
// walks that list.
void hd_textures_reset_tracking(HdTextureSession* s) {
  gl_renderer_clear_hd_texture_cache();
  s->compositions.clear();
  s->composition_bytes = 0;
  s->copy_pending = 0;
  hd_texture_pack_reset_tracking(s->hd_pack);
  xxh_texture_pack_reset_tracking(s->xxh_pack);
}

// Only the pointer changes here and the tracking stays, whereas gpu_hd_textures_set_vram also
// resets the tracking.
void gpu_hd_textures_bind_vram(uint16_t* vram) { g_hd_native_vram = vram; }

void gpu_hd_textures_set_vram(uint16_t* vram) {
  g_hd_native_vram = vram;
  if (g_hd_session) hd_textures_reset_tracking(g_hd_session);
}

void gpu_hd_textures_reset_tracking() {
  if (g_hd_session) hd_textures_reset_tracking(g_hd_session);
}

void gpu_hd_textures_observe_draw(uint16_t page, uint16_t clut_x, uint16_t clut_y, const int range[4],
                                  uint32_t texture_window, int semi_transparent) {
  HdTextureSession* s = g_hd_session;
  if (!s || !s->dump_enabled || s->dump_failed) return;
  HdTextureDrawQuery query;
  if (!hd_textures_describe_draw(page, clut_x, clut_y, range, texture_window, &query)) return;
  ++s->diag.draw_queries;
  hd_textures_dump_query(s, query, semi_transparent);
}

void gpu_hd_textures_suppress_dumps(int on) { g_hd_dumps_suppressed = on != 0; }

void gpu_hd_textures_restage() {
  HdTextureSession* s = g_hd_session;
  if (!s) return;
  // Tracking is rebuilt from the present contents of VRAM, so the loaded state must be in the
  // array before this is called.
  hd_textures_reset_tracking(s);
  if (!s->hd_pack || !g_hd_native_vram) return;
  for (const HdStagedUpload& r : s->staged_uploads) {
    uint16_t* block = hd_textures_copy_block(r.x, r.y, r.w, r.h);
    // A failed allocation costs only this rectangle; the others are still tried.
    if (!block) continue;
    const uint64_t count = uint64_t(r.w) * r.h;
    // A rectangle is tracked again only when its words now hash to a texture the pack names.
    if (hd_texture_pack_has_texture(s->hd_pack, hd_texture_crc32_words_le(block, count)))
      hd_texture_pack_track_upload(s->hd_pack, r.x, r.y, r.w, r.h, block, count, nullptr);
    delete[] block;
  }
}

unsigned gpu_hd_textures_debug_uploads_at(int x, int y, char* out, size_t out_size) {
  if (out && out_size) out[0] = 0;
  if (!g_hd_session) return 0;
  const int n = hd_texture_pack_debug_uploads_at(g_hd_session->hd_pack, uint32_t(x), uint32_t(y), out, out_size);
  return n > 0 ? unsigned(n) : 0;
}
