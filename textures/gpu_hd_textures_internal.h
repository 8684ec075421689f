// The live texture-pack session and the module state the session, VRAM-event and draw modules of
// textures/ share. Only those modules include it.
#pragma once
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "textures/gpu_hd_textures.h"
#include "textures/hd_texture_pack.h"
#include "textures/xxh_texture_pack.h"

// A composed replacement image, shared by the session's list and the images handed out from it.
struct HdTextureComposition {
  std::vector<uint64_t> key_words;  // what was composed, compared whole
  std::vector<uint8_t> pixels;      // RGBA8
  uint32_t width = 0, height = 0;
  uint64_t key = 0;        // top bit set
  uint64_t last_use = 0;   // composition_clock at the last build or hit
  uint64_t part_mask = 0;  // candidates drawn in
};

// Keeps an acquired image's pixels alive; at most one member holds something.
struct AcquiredImage {
  HdTexturePixels hd_pixels;
  XxhTexturePixels xxh_pixels;
  std::shared_ptr<HdTextureComposition> composition;
};

struct HdStagedUpload {
  uint16_t x, y, w, h;
  bool operator==(const HdStagedUpload&) const = default;
};

struct HdTextureSession {
  std::string root;  // exactly as configured
  HdTexturePack* hd_pack = nullptr;
  XxhTexturePack* xxh_pack = nullptr;
  uint8_t replacements_enabled = 0, dump_enabled = 0, dump_failed = 0, copy_pending = 0;
  std::vector<std::shared_ptr<HdTextureComposition>> compositions;
  uint64_t composition_bytes = 0, composition_clock = 0;
  std::string dump_error;
  std::deque<std::string> diagnostics;  // handed-out texts never move
  std::vector<HdStagedUpload> staged_uploads;  // oldest first
  GpuHdTextureDiag diag{};

  ~HdTextureSession();
};

extern HdTextureSession* g_hd_session;  // null: no texture pack configured
// Keeps g_hd_textures_active after every change of the session or its switches.
void hd_textures_note_active();
extern uint16_t* g_hd_native_vram;      // 1024 x 512 words, not owned
extern uint8_t g_hd_dumps_suppressed;
extern uint64_t g_hd_generation;          // starts at 1
extern uint64_t g_hd_composition_serial;  // starts at 0

constexpr uint64_t kHdVramWords = 1024 * 512;

// The rectangle's words row by row, wrapping at the VRAM edges (new[]); null when it cannot be allocated.
uint16_t* hd_textures_copy_block(int x, int y, int w, int h);
// Drops the OpenGL replacement cache, every composition and both packs' upload tracking.
void hd_textures_reset_tracking(HdTextureSession* s);
// A textured draw from the renderer's raw values; false when it cannot be described.
bool hd_textures_describe_draw(uint16_t page, uint16_t clut_x, uint16_t clut_y, const int range[4], uint32_t window,
                               HdTextureDrawQuery* out);
// Offers a described draw to the dump writer; a writer failure pauses dumping.
void hd_textures_dump_query(HdTextureSession* s, const HdTextureDrawQuery& query, int semi_transparent);
