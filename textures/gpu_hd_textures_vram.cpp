// VRAM events reported by the renderers, passed on to both packs of the session in VRAM order; the
// staged uploads that rebuild hash-named tracking after a state load; the draw observer of renderers
// that do not ask for replacements.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "render/gl/gl_renderer.h"
#include "textures/gpu_hd_textures_internal.h"

namespace {

constexpr size_t kStagedMaxRecords = 256;
constexpr uint64_t kStagedMaxTexels = 524288;

// The rectangle's words, row by row, wrapping at the VRAM edges; null when it cannot be allocated.
uint16_t* copy_block(int x, int y, int w, int h) {
  uint16_t* block = new (std::nothrow) uint16_t[size_t(w) * size_t(h)];
  if (!block) return nullptr;
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) block[size_t(i) * w + j] = g_hd_native_vram[((y + i) & 511) * 1024 + ((x + j) & 1023)];
  return block;
}

void stage(HdTextureSession* s, const HdStagedUpload& r) {
  auto& list = s->staged_uploads;
  if (std::find(list.begin(), list.end(), r) == list.end()) list.push_back(r);
  const auto texels = [&list] {
    uint64_t sum = 0;
    for (const HdStagedUpload& u : list) sum += uint64_t(u.w) * u.h;
    return sum;
  };
  while (list.size() >= 2 && (list.size() > kStagedMaxRecords || texels() > kStagedMaxTexels)) list.erase(list.begin());
}

// Uploads and invalidations share one rule: nothing for an empty rectangle, a reset for one larger
// than VRAM, else both packs forget what it covers.
void forget(int x, int y, int w, int h) {
  HdTextureSession* s = g_hd_session;
  if (!s || w < 1 || h < 1) return;
  if (w > 1024 || h > 512) return hd_textures_reset_tracking(s);
  hd_texture_pack_invalidate(s->hd_pack, uint16_t(x & 1023), uint16_t(y & 511), uint16_t(w), uint16_t(h));
  xxh_texture_pack_invalidate(s->xxh_pack, uint32_t(x & 1023), uint32_t(y & 511), uint32_t(w), uint32_t(h));
}

}  // namespace

void hd_textures_reset_tracking(HdTextureSession* s) {
  gl_renderer_clear_hd_texture_cache();
  s->compositions.clear();
  s->composition_bytes = 0;
  s->copy_pending = 0;
  hd_texture_pack_reset_tracking(s->hd_pack);
  xxh_texture_pack_reset_tracking(s->xxh_pack);
}

void gpu_hd_textures_bind_vram(uint16_t* vram) { g_hd_native_vram = vram; }

void gpu_hd_textures_set_vram(uint16_t* vram) {
  g_hd_native_vram = vram;
  if (g_hd_session) hd_textures_reset_tracking(g_hd_session);
}

void gpu_hd_textures_reset_tracking() {
  if (g_hd_session) hd_textures_reset_tracking(g_hd_session);
}

void gpu_hd_textures_begin_upload(int x, int y, int w, int h) { forget(x, y, w, h); }
void gpu_hd_textures_invalidate(int x, int y, int w, int h) { forget(x, y, w, h); }

void gpu_hd_textures_track_upload(int x, int y, int w, int h) {
  HdTextureSession* s = g_hd_session;
  if (!s || !g_hd_native_vram || w < 1 || w > 1024 || h < 1 || h > 512) return;
  if (w == 1024 && h == 512) return hd_textures_reset_tracking(s);
  uint16_t* block = copy_block(x, y, w, h);
  if (!block) return hd_textures_reset_tracking(s);
  const HdStagedUpload r{uint16_t(x & 1023), uint16_t(y & 511), uint16_t(w), uint16_t(h)};
  uint32_t crc = 0;
  hd_texture_pack_track_upload(s->hd_pack, r.x, r.y, r.w, r.h, block, uint64_t(w) * h, &crc);
  xxh_texture_pack_track_upload(s->xxh_pack, r.x, r.y, w, h, g_hd_native_vram, kHdVramWords);
  if (s->hd_pack && hd_texture_pack_has_texture(s->hd_pack, crc)) stage(s, r);
  delete[] block;
}

void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
  HdTextureSession* s = g_hd_session;
  if (!s || !g_hd_native_vram) return;
  s->copy_pending = 0;
  if (uint32_t(w) - 1 > 1023 || uint32_t(h) - 1 > 511) return hd_textures_reset_tracking(s);
  const uint32_t sx = src_x & 1023, sy = src_y & 511, dx = dst_x & 1023, dy = dst_y & 511;
  hd_texture_pack_invalidate(s->hd_pack, uint16_t(dx), uint16_t(dy), uint16_t(w), uint16_t(h));
  if (xxh_texture_pack_begin_copy(s->xxh_pack, sx, sy, dx, dy, uint32_t(w), uint32_t(h), g_hd_native_vram,
                                  kHdVramWords) > 0)
    s->copy_pending = 1;
  else
    xxh_texture_pack_invalidate(s->xxh_pack, dx, dy, uint32_t(w), uint32_t(h));
}

void gpu_hd_textures_end_copy() {
  HdTextureSession* s = g_hd_session;
  if (!s || !s->copy_pending) return;
  s->copy_pending = 0;
  (void)xxh_texture_pack_end_copy(s->xxh_pack, g_hd_native_vram, kHdVramWords);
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
  hd_textures_reset_tracking(s);
  if (!s->hd_pack || !g_hd_native_vram) return;
  for (const HdStagedUpload& r : s->staged_uploads) {
    uint16_t* block = copy_block(r.x, r.y, r.w, r.h);
    if (!block) continue;
    const uint64_t count = uint64_t(r.w) * r.h;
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
