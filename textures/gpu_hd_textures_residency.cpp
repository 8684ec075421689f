// The residency blob that save states and rewind keep beside a snapshot: the hash-named pack's
// upload tracking, bound to the pack's identity and to the VRAM it describes.
#include <cstdlib>
#include <cstring>

#include "common/le_bytes.h"
#include "textures/gpu_hd_textures_internal.h"

namespace {

constexpr uint32_t kResidencyVersion = 2;
// The header holds the tag "PHDR" in bytes 0 to 3, the version in 4 to 7, the CRC of VRAM in 8 to
// 11 and the pack identity in 12 to 15, each number little-endian; the tracking block starts at
// byte 16.
constexpr size_t kResidencyHeader = 16;

}  // namespace

int gpu_hd_textures_residency_save(void** out, size_t* out_len) {
  if (!out) {
    if (out_len) *out_len = 0;
    return 0;
  }
  *out = nullptr;
  if (!out_len) return 0;
  *out_len = 0;
  HdTextureSession* s = g_hd_session;
  if (!s || !s->hd_pack || !g_hd_native_vram) return 0;
  void* block = nullptr;
  uint64_t size = 0;
  if (!hd_texture_pack_tracking_state_save(s->hd_pack, &block, &size)) return 0;
  // The blob comes from malloc and nothing here keeps it, so the caller has to release it with
  // free.
  auto* blob = static_cast<uint8_t*>(std::malloc(size_t(size) + kResidencyHeader));
  if (!blob) {
    std::free(block);
    return 0;
  }
  std::memcpy(blob, "PHDR", 4);
  psx_le_put32(blob + 4, kResidencyVersion);
  psx_le_put32(blob + 8, hd_texture_crc32_words_le(g_hd_native_vram, kHdVramWords));
  psx_le_put32(blob + 12, hd_texture_pack_identity(s->hd_pack));
  if (size) std::memcpy(blob + kResidencyHeader, block, size_t(size));
  std::free(block);
  *out = blob;
  *out_len = size_t(size) + kResidencyHeader;
  return 1;
}

// VRAM must already hold the restored contents when this runs, because the stored CRC is compared
// with the array as it is now.
int gpu_hd_textures_residency_load(const void* blob, size_t len) {
  HdTextureSession* s = g_hd_session;
  if (!blob || len < kResidencyHeader || !s || !s->hd_pack || !g_hd_native_vram) return 0;
  const auto* b = static_cast<const uint8_t*>(blob);
  if (std::memcmp(b, "PHDR", 4) != 0 || psx_le_get32(b + 4) != kResidencyVersion) return 0;
  if (psx_le_get32(b + 12) != hd_texture_pack_identity(s->hd_pack)) return 0;
  if (psx_le_get32(b + 8) != hd_texture_crc32_words_le(g_hd_native_vram, kHdVramWords)) return 0;
  // The block is checked before the pack is asked to load it, so a block that is turned down
  // leaves the present tracking as it was.
  if (!hd_texture_pack_tracking_state_check(b + kResidencyHeader, len - kResidencyHeader)) return 0;
  return hd_texture_pack_tracking_state_load(s->hd_pack, b + kResidencyHeader, len - kResidencyHeader);
}
