// The VRAM transfers the renderers report (uploads, fills and writes, copies), passed on to both
// packs of the session in VRAM order, and the staged uploads that rebuild hash-named tracking after
// a state load. Kept apart from the module state so that renderer tests can observe these calls.
#include <algorithm>
#include <vector>

#include "textures/gpu_hd_textures_internal.h"

namespace {

constexpr size_t kStagedMaxRecords = 256;
constexpr uint64_t kStagedMaxTexels = 524288;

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

void gpu_hd_textures_begin_upload(int x, int y, int w, int h) { forget(x, y, w, h); }
void gpu_hd_textures_invalidate(int x, int y, int w, int h) { forget(x, y, w, h); }

void gpu_hd_textures_track_upload(int x, int y, int w, int h) {
  HdTextureSession* s = g_hd_session;
  if (!s || !g_hd_native_vram || w < 1 || w > 1024 || h < 1 || h > 512) return;
  if (w == 1024 && h == 512) return hd_textures_reset_tracking(s);
  uint16_t* block = hd_textures_copy_block(x, y, w, h);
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

