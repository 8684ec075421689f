// The session's module state and predicates, the draw description and the hand-over to the dump
// writer, and image release.
#include <algorithm>

#include "textures/gpu_hd_textures_internal.h"

// Keeps the state the session, event and draw code share, and turns a renderer's raw draw values
// into the query that either pack is matched with. Queries point at the bound VRAM, so none can be
// described while g_hd_native_vram is null. A dump failure is remembered in the session, and
// releasing an image frees whatever its owner kept alive.
HdTextureSession* g_hd_session = nullptr;
uint16_t* g_hd_native_vram = nullptr;
uint8_t g_hd_dumps_suppressed = 0;
uint64_t g_hd_generation = 1;
uint64_t g_hd_composition_serial = 0;

HdTextureSession::~HdTextureSession() {
  hd_texture_pack_destroy(hd_pack);
  xxh_texture_pack_destroy(xxh_pack);
}

int gpu_hd_textures_replacements_enabled() { return g_hd_session && g_hd_session->replacements_enabled; }
int gpu_hd_textures_dump_enabled() { return g_hd_session && g_hd_session->dump_enabled; }
void hd_textures_note_active() {
  g_hd_textures_active = g_hd_session && (g_hd_session->replacements_enabled || g_hd_session->dump_enabled);
}

// ---- Draw description and dumps ----------------------------------------------------------------

bool hd_textures_describe_draw(uint16_t page, uint16_t clut_x, uint16_t clut_y, const int range[4], uint32_t window,
                               HdTextureDrawQuery* out) {
  const int depth = (page >> 7) & 3;
  if (!g_hd_native_vram || !range || depth == 3) return false;
  const int u_min = range[0], v_min = range[1], u_max = range[2], v_max = range[3];
  if (u_min < 0 || v_min < 0 || u_max > 255 || v_max > 255 || u_min > u_max || v_min > v_max) return false;
  const int mask_x = window & 31, mask_y = (window >> 5) & 31, off_x = (window >> 10) & 31, off_y = (window >> 15) & 31;
  const auto windowed = [](int lo, int hi, int mask, int off, uint8_t* out_lo, uint8_t* out_hi) {
    // Masking can fold the range, so every coordinate is tried, not just the two ends. For 6 to 9
    // with mask 1 and offset 0 the results are 6, 7, 0 and 1: the bounds are 0 and 7, where the
    // ends alone would give 1 and 6.
    int a = 255, b = 0;
    for (int t = lo; t <= hi; ++t) {
      const int w = (t & ~(mask * 8)) | ((off & mask) * 8);
      a = std::min(a, w), b = std::max(b, w);
    }
    *out_lo = uint8_t(a), *out_hi = uint8_t(b);
  };
  *out = {};
  windowed(u_min, u_max, mask_x, off_x, &out->u_min, &out->u_max);
  windowed(v_min, v_max, mask_y, off_y, &out->v_min, &out->v_max);
  out->page_x = uint16_t((page & 15) * 64);
  out->page_y = (page & 16) ? 256 : 0;
  out->depth = uint8_t(depth);
  out->clut_x = clut_x, out->clut_y = clut_y;
  out->vram = g_hd_native_vram;
  out->vram_words = kHdVramWords;
  return true;
}

void hd_textures_dump_query(HdTextureSession* s, const HdTextureDrawQuery& query, int semi_transparent) {
  if (!s->dump_enabled || s->dump_failed || g_hd_dumps_suppressed) return;
  char text[256] = {};
  // A failure latches dump_failed, so later draws skip the writer although dump_enabled stays on.
  if (xxh_texture_pack_dump_draw(s->xxh_pack, &query, semi_transparent, text, sizeof text) < 0) {
    s->dump_failed = 1;
    s->dump_error = text;
  }
}

// Clearing the struct drops the owner pointer, so releasing it twice is harmless; a copy would
// still point at the deleted owner.
void gpu_hd_textures_release_image(GpuHdTextureImage* image) {
  if (!image) return;
  if (AcquiredImage* owner = image->owner) {
    hd_texture_pixels_release(&owner->hd_pixels);
    xxh_texture_pixels_release(&owner->xxh_pixels);
    owner->composition.reset();
    delete owner;
  }
  *image = {};
}
