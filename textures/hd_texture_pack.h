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

// One catalogue entry as a lookup hands it out; texts live as long as the pack.
struct HdTextureLookup {
  uint32_t texture_hash, clut_hash;
  const char* path;
  const char* ini_value;
};

// The replacement one draw matched: the entry and the upload whose pixels the draw samples.
struct HdTextureMatch {
  uint32_t texture_hash, clut_hash;  // clut_hash 0xFFFFFFFF: the index entry was used
  const char* path;
  const char* ini_value;
  uint64_t upload_serial;
  uint16_t upload_width, upload_height;  // words, lines
  uint16_t source_x, source_y;           // the draw's first texel inside the upload's block
};

// CRC-32 over 16-bit words taken low byte first.
uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count);
// CRC of the draw's palette (16 or 256 entries, wrapping at column 1024); 0 for 15-bit draws.
uint32_t hd_texture_hash_clut(const uint16_t* vram, uint64_t vram_words, uint16_t clut_x, uint16_t clut_y,
                              uint8_t depth);

int hd_texture_pack_create(const char* root, HdTexturePack** out, char* err, size_t err_size);
void hd_texture_pack_destroy(HdTexturePack* pack);
void hd_texture_pack_get_info(HdTexturePack* pack, HdTexturePackInfo* out);
uint32_t hd_texture_pack_identity(HdTexturePack* pack);
int hd_texture_pack_has_texture(HdTexturePack* pack, uint32_t texture_crc);
// -1 no pack, 0 absent, 2 ambiguous (out cleared), 1 found.
int hd_texture_pack_lookup(HdTexturePack* pack, uint32_t texture_crc, uint32_t clut_crc, HdTextureLookup* out);
int hd_texture_pack_preload(HdTexturePack* pack, uint64_t cap_bytes, int max_threads, TexturePreloadStats* stats);

int hd_texture_pack_track_upload(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                 const uint16_t* pixels, uint64_t count, uint32_t* crc_out);
void hd_texture_pack_invalidate(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void hd_texture_pack_reset_tracking(HdTexturePack* pack);
uint64_t hd_texture_pack_tracking_upload_count(HdTexturePack* pack);
int hd_texture_pack_debug_uploads_at(HdTexturePack* pack, uint32_t x, uint32_t y, char* out, size_t out_size);

// Tracking state: a malloc'd block the caller frees.
int hd_texture_pack_tracking_state_save(HdTexturePack* pack, void** block, uint64_t* size);
int hd_texture_pack_tracking_state_check(const void* block, uint64_t size);
int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const void* block, uint64_t size);

// Matching: -1 bad arguments, 0 none, 1 out filled, 2 ambiguous.
int hd_texture_pack_match(HdTexturePack* pack, const HdTextureDrawQuery* query, HdTextureMatch* out);
int hd_texture_pack_match_draw(HdTexturePack* pack, uint16_t page, uint16_t clut_x, uint16_t clut_y, uint8_t u_min,
                               uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram, uint64_t vram_words,
                               HdTextureMatch* out);

// Decoding on the pack's thread: 1 ready, 0 pending, -1 unavailable or failed.
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_crc, uint32_t clut_crc);
// 1 and the pixels (release them), 0 not ready, -1 failed or bad arguments. Queues nothing.
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_crc, uint32_t clut_crc,
                                    HdTexturePixels* pixels);
void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes);
void hd_texture_pixels_release(HdTexturePixels* pixels);
