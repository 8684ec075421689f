// Paletted texture pages already looked up through their CLUT, for the common triangle rows and
// unfiltered rectangles: one texel load per pixel in place of a VRAM word, its field and a CLUT
// entry. A page's rows are looked up as primitives first reach them.
//
// Exactness rests on one invariant: no live page or CLUT region overlaps a pixel that VRAM may
// gain. Primitives write native VRAM only inside the drawing area, so a page is never built while
// its regions overlap the area, and a new area drops the pages it overlaps; every write outside the
// primitives (fills, copies, uploads, single pixels) drops the pages it touches, and a write the
// back-end is not told the place of drops them all.
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_sw_internal.h"

namespace {

constexpr int kSlots = 8;  // a page with all its rows keeps 128 KB of its slot in use
// Uses of one page and CLUT before its rows are looked up: a texture row costs about as much as
// a row of a small triangle, and a page rewritten between every few triangles is never built.
constexpr int kBuildAfter = 16;
constexpr size_t kSlotHalfwords = (size_t)256 * 1024 + 64;  // VRAM's row stride, and a fetch's overrun

struct SwBox {
  int x0, y0, x1, y1;  // inclusive native VRAM columns and rows
};

struct SwClutSlot {
  uint32_t key;  // 0: empty
  int uses;
  bool built;             // texels holds this key's page: rows row_lo..row_hi
  int row_lo, row_hi;     // kept one range: a test of two bounds per primitive
  uint32_t last_use;
  SwBox page, clut;
  uint16_t* texels;  // texel (u, v) at [v * 1024 + u]
  uint16_t entries[256];  // the CLUT, and a 4-bit page's texel pairs by byte, while built
  uint32_t pairs[256];
};

SwClutSlot s_slots[kSlots];
uint32_t s_clock;
bool s_any;  // some slot holds a key
SwClutSlot* s_last;  // the slot the last look-up found or took
int s_enabled = 1;

// Columns a0 .. a0 + len - 1 (mod 1024) as one range; all columns where they wrap.
SwBox sw_clut_box(int a0, int len, int y0, int y1) {
  const int a1 = a0 + len - 1;
  return a1 > 1023 ? SwBox{0, y0, 1023, y1} : SwBox{a0, y0, a1, y1};
}

bool sw_clut_overlap(const SwBox& a, const SwBox& b) {
  return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

void sw_clut_forget(SwClutSlot& s) {
  s.key = 0, s.uses = 0, s.built = false;
  s.row_lo = 256, s.row_hi = -1;
  if (&s == s_last) g_sw_clut_hit.key = 0;
}

// The in-line answer follows the last slot, once built.
void sw_clut_hit_follow() {
  SwClutSlot* const s = s_last;
  if (s && s->key && s->built)
    g_sw_clut_hit = {s->key, s->row_lo, s->row_hi, s->texels};
  else
    g_sw_clut_hit.key = 0;
}

void sw_clut_drop_box(const SwBox& w) {
  if (!s_any) return;
  bool any = false;
  for (SwClutSlot& s : s_slots) {
    if (s.key && (sw_clut_overlap(s.page, w) || sw_clut_overlap(s.clut, w))) sw_clut_forget(s);
    any |= s.key != 0;
  }
  s_any = any;
}

SwBox sw_clut_drawing_area() { return {g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2}; }

// Row v of the texels exactly as SwSampler::get reads them. A 4-bit page goes a byte (two texels) at
// a time.
template <int D>
void sw_clut_build_row(const SwSampler& tex, const uint16_t* entries, const uint32_t* pairs, int v, uint16_t* out) {
  constexpr int kWords = D == 0 ? 64 : 128;  // a page row's VRAM words
  const uint16_t* row = tex.vram + ((v + tex.row_off) & 511) * 1024;
  const uint16_t* words = row + tex.base;
  uint16_t wrapped[kWords];
  if (tex.base + kWords > 1024) {
    for (int w = 0; w < kWords; ++w) wrapped[w] = row[(tex.base + w) & 1023];
    words = wrapped;
  }
  uint16_t* dst = out + (size_t)v * 1024;
  for (int w = 0; w < kWords; ++w) {
    const uint16_t word = words[w];
    if constexpr (D == 0) {
      const uint64_t four = pairs[word & 255] | (uint64_t)pairs[word >> 8] << 32;
      memcpy(dst + 4 * w, &four, sizeof four);
    } else {
      const uint32_t two = entries[word & 255] | (uint32_t)entries[word >> 8] << 16;
      memcpy(dst + 2 * w, &two, sizeof two);
    }
  }
}

// Rows lo..hi (within 0..255) built, with those between them and the rows already there.
void sw_clut_build_rows(SwClutSlot& s, const SwSampler& tex, int lo, int hi) {
  auto build = [&](int v0, int v1) {
    for (int v = v0; v <= v1; ++v)
      if (tex.depth == 0)
        sw_clut_build_row<0>(tex, s.entries, s.pairs, v, s.texels);
      else
        sw_clut_build_row<1>(tex, s.entries, s.pairs, v, s.texels);
  };
  if (s.row_lo > s.row_hi) {
    build(lo, hi);
    s.row_lo = lo, s.row_hi = hi;
    return;
  }
  if (lo < s.row_lo) build(lo, s.row_lo - 1), s.row_lo = lo;
  if (hi > s.row_hi) build(s.row_hi + 1, hi), s.row_hi = hi;
}

const uint16_t* sw_clut_page_look_up(const SwSampler& tex, int v_lo, int v_hi, uint32_t key) {
  if (!s_enabled) return nullptr;
  const int clut_row = (int)((tex.clut - tex.vram) >> 10);
  // Hits on the last slot leave its use unstamped: stamped now, it stays the most recent before this.
  if (s_last) s_last->last_use = s_clock;
  ++s_clock;
  if (s_last && s_last->key == key && s_last->built) {
    sw_clut_build_rows(*s_last, tex, v_lo, v_hi);
    return s_last->texels;
  }
  SwClutSlot* victim = nullptr;  // an empty slot, else the least recently used
  for (SwClutSlot& s : s_slots) {
    if (s.key == key) {
      s.last_use = s_clock;
      s_last = &s;
      if (s.built) {
        if (v_lo < s.row_lo || v_hi > s.row_hi) sw_clut_build_rows(s, tex, v_lo, v_hi);
        return s.texels;
      }
      if (++s.uses < kBuildAfter) return nullptr;
      if (sw_clut_overlap(s.page, sw_clut_drawing_area()) || sw_clut_overlap(s.clut, sw_clut_drawing_area()))
        return nullptr;
      if (!s.texels) s.texels = (uint16_t*)calloc(kSlotHalfwords, sizeof(uint16_t));
      if (!s.texels) return nullptr;
      s.built = true;
      for (int i = 0; i < (tex.depth == 0 ? 16 : 256); ++i) s.entries[i] = tex.clut[(tex.clut_x + i) & 1023];
      if (tex.depth == 0)
        for (int b = 0; b < 256; ++b) s.pairs[b] = s.entries[b & 15] | (uint32_t)s.entries[b >> 4] << 16;
      sw_clut_build_rows(s, tex, v_lo, v_hi);
      return s.texels;
    }
    if (!victim || (victim->key && (!s.key || s.last_use < victim->last_use))) victim = &s;
  }
  sw_clut_forget(*victim);
  victim->key = key, victim->uses = 1, victim->last_use = s_clock;
  s_last = victim;
  victim->page = sw_clut_box(tex.base, 256 >> (2 - tex.depth), tex.row_off, tex.row_off + 255);
  victim->clut = sw_clut_box(tex.clut_x & 1023, 16 << (4 * tex.depth), clut_row, clut_row);
  s_any = true;
  return nullptr;
}

}  // namespace

SwClutHit g_sw_clut_hit;

// Out of line: the common answer, the last page again with its rows there, is g_sw_clut_hit's.
const uint16_t* sw_clut_page_miss(const SwSampler& tex, int v_lo, int v_hi, uint32_t key) {
  const uint16_t* const texels = sw_clut_page_look_up(tex, v_lo, v_hi, key);
  sw_clut_hit_follow();
  return texels;
}

void sw_clut_pages_write(int x, int y, int w, int h) {
  if (!s_any || w <= 0 || h <= 0) return;
  const int x0 = x & 1023, y0 = y & 511;
  const bool wraps_x = x0 + w > 1024, wraps_y = y0 + h > 512;
  sw_clut_drop_box({wraps_x ? 0 : x0, wraps_y ? 0 : y0, wraps_x ? 1023 : x0 + w - 1, wraps_y ? 511 : y0 + h - 1});
}

void sw_clut_pages_area_changed() { sw_clut_drop_box(sw_clut_drawing_area()); }

void sw_clut_pages_drop() {
  for (SwClutSlot& s : s_slots) sw_clut_forget(s);
  s_any = false;
}

int sw_clut_pages_set_enabled(int on) {
  const int was = s_enabled;
  s_enabled = on != 0;
  sw_clut_pages_drop();
  return was;
}

int sw_clut_pages_built() {
  int n = 0;
  for (const SwClutSlot& s : s_slots) n += s.key && s.built;
  return n;
}

int sw_clut_pages_rows_built() {
  int n = 0;
  for (const SwClutSlot& s : s_slots)
    if (s.key && s.built) n += s.row_hi - s.row_lo + 1;
  return n;
}
