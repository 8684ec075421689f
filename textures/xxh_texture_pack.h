// The XXH3-named texture pack: a folder with "replacements" (images named by what they replace,
// with XXH3-64 hashes), an optional "config.yaml" and "dumps". Flat functions on a handle; a null
// pack is accepted everywhere. The pack always exists in a session because it also writes dumps.
#pragma once
#include <cstddef>
#include <cstdint>

#include "textures/hd_texture_records.h"

struct XxhTexturePack;
using XxhTexturePixels = TexturePixelsRecord;

// What one replacement name states.
struct XxhTextureKey {
  uint64_t texture_hash;
  uint64_t palette_hash;  // 0 for C16
  uint16_t source_width;  // VRAM halfwords, 1..1024
  uint16_t source_height; // rows, 1..512
  uint16_t rect_x, rect_y, rect_width, rect_height;  // texels inside the source
  uint8_t kind;    // 0 texupload, 1 texpage
  uint8_t format;  // 0 P4, 1 P8, 2 C16
  uint8_t semi_transparent;
  uint8_t palette_min, palette_max;
};

// config.yaml settings, in file order of their members.
struct XxhTexturePackConfig {
  uint16_t MaxVRAMWriteSplits, MaxVRAMWriteCoalesceWidth, MaxVRAMWriteCoalesceHeight;
  uint16_t DumpTextureWidthThreshold, DumpTextureHeightThreshold;
  uint16_t DumpVRAMWriteWidthThreshold, DumpVRAMWriteHeightThreshold;
  bool DumpTexturePages, DumpFullTexturePages, DumpTextureForceAlphaChannel, DumpVRAMWriteForceAlphaChannel,
      DumpC16Textures, ReducePaletteRange, ConvertCopiesToWrites, ReplacementScaleLinearFilter;
};

struct XxhTexturePackInfo {
  const char* root;
  const char* diagnostic;  // valid until the next get_info on this pack
  uint64_t replacement_count, ambiguous, ignored, dumped_textures, pending_dump_sources, pending_palette_records,
      snapshot_bytes, decoded_images, decode_evictions, decoded_bytes;
};

// ---- Names -------------------------------------------------------------------------------------
// 1 and *key for a valid name (with or without an image extension); 0 otherwise, key untouched.
int xxh_texture_parse_name(const char* name, XxhTextureKey* key);
// The canonical name of a valid key; 1 when it fit the buffer (else the buffer holds it cut).
int xxh_texture_format_name(const XxhTextureKey* key, char* buffer, size_t size);

// ---- Catalogue and configuration ---------------------------------------------------------------
// root names the pack folder or its "replacements" folder; a missing folder gives an empty pack.
int xxh_texture_pack_create(const char* root, XxhTexturePack** out, char* error, size_t error_size);
void xxh_texture_pack_destroy(XxhTexturePack* pack);  // flushes pending dumps first
void xxh_texture_pack_get_info(XxhTexturePack* pack, XxhTexturePackInfo* info);
void xxh_texture_pack_get_config(XxhTexturePack* pack, XxhTexturePackConfig* out);
int xxh_texture_pack_linear_filter(XxhTexturePack* pack);
uint64_t xxh_texture_pack_revision(XxhTexturePack* pack);

// ---- Hashing and matching ----------------------------------------------------------------------
// XXH3-64 (seed 0) of count 16-bit words as little-endian bytes; 0 past one whole VRAM (524,288).
uint64_t xxh_texture_hash_words_le(const uint16_t* words, size_t count);
// XXH3-64 of a VRAM rectangle's rows; 0 for an empty rectangle, one past the VRAM edge or a short VRAM.
uint64_t xxh_texture_hash_rect(const uint16_t* vram, uint64_t vram_words, uint32_t x, uint32_t y, uint32_t w,
                               uint32_t h);

// One candidate replacement of a draw; u and v are texels of the draw's texture page.
struct XxhTextureMatch {
  XxhTextureKey key;
  uint64_t entry_number;  // entry index + 1, the decode handle
  const char* path;       // valid while the pack lives
  int32_t origin_u, origin_v;
  uint16_t width, height;
  int32_t covered_u, covered_v;
  uint16_t covered_width, covered_height;
};

// 1 sorted candidates, 0 none, 2 one of them is ambiguous, -1 no usable answer (*count 0).
int xxh_texture_pack_match_parts(XxhTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                 XxhTextureMatch* out, size_t capacity, size_t* count);
// The single candidate covering the draw's whole UV range: 1, 0 none, 2 more than one or ambiguous, -1.
int xxh_texture_pack_match_draw(XxhTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                XxhTextureMatch* match);
int xxh_texture_pack_match(XxhTexturePack* pack, const HdTextureDrawQuery* query, XxhTextureMatch* match);

// ---- Preload, decoding, VRAM source tracking and dumps -----------------------------------------
int xxh_texture_pack_preload(XxhTexturePack* pack, uint64_t cap_bytes, int max_threads, TexturePreloadStats* stats);
// Decoding on the pack's worker; entry numbers are XxhTextureMatch::entry_number.
// 1 ready, 0 pending (or not queued at a limit), -1 unavailable or failed.
int xxh_texture_pack_request_decode(XxhTexturePack* pack, uint64_t entry_number);
// 1 and the pixels (release them), 0 not ready, -1 failed or bad arguments. Queues nothing.
int xxh_texture_pack_acquire_decoded(XxhTexturePack* pack, uint64_t entry_number, XxhTexturePixels* pixels);
void xxh_texture_pixels_release(XxhTexturePixels* pixels);
// Bytes that decodes on demand may hold (at most 64 MiB; 0 turns them off); evicts down to it.
void xxh_texture_pack_set_decode_budget(XxhTexturePack* pack, uint64_t bytes);
int xxh_texture_pack_track_upload(XxhTexturePack* pack, int x, int y, int w, int h, const uint16_t* vram,
                                  size_t vram_count);
void xxh_texture_pack_invalidate(XxhTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
int xxh_texture_pack_begin_copy(XxhTexturePack* pack, uint32_t src_x, uint32_t src_y, uint32_t dst_x, uint32_t dst_y,
                                uint32_t w, uint32_t h, const uint16_t* vram, size_t vram_count);
int xxh_texture_pack_end_copy(XxhTexturePack* pack, const uint16_t* vram, size_t vram_count);
void xxh_texture_pack_reset_tracking(XxhTexturePack* pack);
int xxh_texture_pack_copy_tracking(XxhTexturePack* new_pack, XxhTexturePack* old_pack);
// 1 a usage record changed, 0 nothing to dump, -1 the writer failed (message in the buffer).
int xxh_texture_pack_dump_draw(XxhTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                               char* message, size_t size);
// Queues the pending usage records and keeps them: 1 or -1.
int xxh_texture_pack_checkpoint_dumps(XxhTexturePack* pack, char* message, size_t size);
// Queues every usage record, drops them and waits until the worker wrote everything: 1 or -1.
// A worker error it reports into the buffer is cleared, so dumping can resume.
int xxh_texture_pack_flush_dumps(XxhTexturePack* pack, char* message, size_t size);
// Flushes, forgets the names already dumped and clears the dump errors (files on disk are kept
// and never rewritten).
void xxh_texture_pack_reset_dump(XxhTexturePack* pack);
