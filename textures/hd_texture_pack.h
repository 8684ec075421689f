// The hash-named pack: CRC-32-named PNG files with Hashes.ini, recognised by the CRC of each
// CPU-to-VRAM upload. What the session and the residency blob use of it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "textures/hd_texture_records.h"

struct HdTexturePack;
using HdTexturePixels = TexturePixelsRecord;

struct HdTexturePackInfo {
  const char* root;
  const char* replacements_dir;
  uint64_t png_count, replacement_count, ambiguous_count, ini_count;
};

// CRC-32 over 16-bit words taken low byte first.
uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count);

int hd_texture_pack_create(const char* root, HdTexturePack** out, char* err, size_t err_size);
void hd_texture_pack_destroy(HdTexturePack* pack);
void hd_texture_pack_get_info(HdTexturePack* pack, HdTexturePackInfo* out);
uint32_t hd_texture_pack_identity(HdTexturePack* pack);
int hd_texture_pack_has_texture(HdTexturePack* pack, uint32_t texture_crc);
int hd_texture_pack_preload(HdTexturePack* pack, uint64_t cap_bytes, int max_threads, TexturePreloadStats* stats);

int hd_texture_pack_track_upload(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                 const uint16_t* pixels, uint64_t count, uint32_t* crc_out);
void hd_texture_pack_invalidate(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void hd_texture_pack_reset_tracking(HdTexturePack* pack);
int hd_texture_pack_debug_uploads_at(HdTexturePack* pack, uint32_t x, uint32_t y, char* out, size_t out_size);

// Tracking state: a malloc'd block the caller frees.
int hd_texture_pack_tracking_state_save(HdTexturePack* pack, void** block, uint64_t* size);
int hd_texture_pack_tracking_state_check(const void* block, uint64_t size);
int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const void* block, uint64_t size);

void hd_texture_pixels_release(HdTexturePixels* pixels);
