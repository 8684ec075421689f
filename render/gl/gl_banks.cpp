// Textures that take the raw VRAM texture's place in textured draws: mod texture banks (whole pages
// of VRAM words) and the cache of HD replacement images, kept under a memory budget with
// least-recently-used eviction and a hint table that makes a hit one probe.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/psx_env.h"
#include "mods/mod_texture_banks.h"
#include "mods/netplay_profile.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_tiles.h"
#include "textures/gpu_hd_textures.h"

// Replacement textures are kept by number here: a bank id indexes a table of 16-bit word textures,
// and a key with its generation finds an RGBA image in a fixed array of slots. Bank words are
// fetched when a bank is first selected, while HD pixels are pushed in through hd_cache_insert,
// which evicts old images until the new one fits. Both halves share one rule of order: queued
// batches and tile draws are flushed before a texture is deleted, since they may still refer to
// it.
GLuint s_bank_tex[65536];
GLuint s_selected_bank_tex = 0, s_tb_bank_tex = 0, s_tb_hd_tex = 0;
int s_selected_bank_live_clut = 0, s_tb_bank_live_clut = 0;
GlHdCacheEntry s_hd_gl_cache[kHdCacheEntries];
int16_t s_hd_gl_hint[8192];
uint64_t s_hd_gl_cache_clock = 0, s_hd_gl_cache_bytes = 0;
// Whether any entry or hint was written since the last clear: entries and hints are written only
// after an insert, so a clear before that (every session start) finds them zero and touches nothing.
static bool s_hd_gl_cache_written = false;

// ---- Banks -------------------------------------------------------------------------------------

int gl_renderer_texture_banks_supported() {
  // Under HD native authority banks are refused outright. With the dual CPU authority they are
  // refused too, unless a netplay session is active and its profile requires them.
  if (!gl_ready() || s_hd_native_authority) return 0;
  return !s_cpu_auth_dual || (psx_mod_netplay_is_active() && psx_mod_netplay_requires_texture_banks());
}

// The id is cut to 16 bits, so 0x10001 selects bank 1 and 0x10000 selects bank 0, which stands for
// plain VRAM and succeeds even without a context. Any other bank is uploaded once and then reused
// until its range is forgotten, so changed words show up after a forget and a new select.
static int select_bank(uint32_t bank, int live) {
  bank &= 0xFFFF;
  s_selected_bank_live_clut = 0;
  if (bank == 0) {
    s_selected_bank_tex = 0;
    return 1;
  }
  if (!gl_renderer_texture_banks_supported()) return 0;
  if (!s_bank_tex[bank]) {
    int w = 0, h = 0;
    const uint16_t* words = mod_texture_bank_pixels(bank, &w, &h);
    if (!words || w <= 0 || h <= 0) return 0;
    // Errors left by earlier calls are cleared first, so that the check after the upload reports
    // this upload alone.
    gl_drain_errors();
    GLint align = 4, row = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row);
    p_glActiveTexture(GL_TEXTURE0);
    GLuint t = new_texture(GL_R16UI, 0, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    // Rows of 16-bit words need not end on a 4-byte boundary: a bank 3 words wide has 6-byte rows,
    // and the default alignment of 4 would read each next row 2 bytes late. The previous settings
    // are put back afterwards.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, w, h, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, words);
    glPixelStorei(GL_UNPACK_ALIGNMENT, align);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row);
    if (glGetError() != GL_NO_ERROR) {
      glDeleteTextures(1, &t);
      return 0;
    }
    s_bank_tex[bank] = t;
  }
  s_selected_bank_tex = s_bank_tex[bank];
  s_selected_bank_live_clut = live;
  return 1;
}

int gl_renderer_select_texture_bank(uint32_t bank) { gl_rth_guard("texture_bank"); return select_bank(bank, 0); }
int gl_renderer_select_texture_bank_live_clut(uint32_t bank) {
  gl_rth_guard("texture_bank");
  return select_bank(bank, 1);
}

void gl_renderer_forget_texture_bank_range(uint32_t first, uint32_t count) {
  gl_rth_guard("texture_bank");
  // Bank 0 owns no texture and cannot be forgotten. The sum is taken in 64 bits so a huge count
  // cannot wrap past the test: first 65535 with count 1 passes, with count 2 it is refused.
  if (first == 0 || count == 0 || (uint64_t)first + count - 1 > 65535) return;
  if (s_ctx && (s_fb_n || s_tb_n)) flush_batches(kSiteBankForget);
  if (s_ctx) hiw_drain();
  for (uint32_t b = first; b < first + count; ++b) {
    if (!s_bank_tex[b]) continue;
    // The current selection and the batch state are reset if they name this texture, because the
    // driver may hand the same name out again for something else.
    if (s_selected_bank_tex == s_bank_tex[b]) s_selected_bank_tex = 0, s_selected_bank_live_clut = 0;
    if (s_tb_bank_tex == s_bank_tex[b]) s_tb_bank_tex = 0, s_tb_bank_live_clut = 0;
    if (s_ctx) glDeleteTextures(1, &s_bank_tex[b]);
    s_bank_tex[b] = 0;
  }
}

// ---- HD texture cache --------------------------------------------------------------------------

uint64_t hd_cache_budget() {
  // Read once and kept for the whole run. Unset gives 2048 MiB; text that is no number, or a value
  // below 64, gives 64 MiB; 100000 is cut to 16384 MiB.
  static const uint64_t budget = [] {
    const char* v = psx_env_get("PSX_HD_GL_CACHE_MIB");
    if (!v) return (uint64_t)2048 << 20;
    char* end = nullptr;
    const long long mib = strtoll(v, &end, 10);
    if (end == v || mib < 64) return (uint64_t)64 << 20;
    return (uint64_t)std::min(mib, 16384LL) << 20;
  }();
  return budget;
}

// The shift by 51 keeps the top 13 bits of the mixed product, so the slot lies in 0..8191, the
// exact size of the hint table.
static int hint_slot(uint64_t key, uint64_t generation) {
  return (int)((((generation * 0x9e3779b97f4a7c15ull) ^ key) * 0xd6e8feb86659fd93ull) >> 51);
}

// Hints hold the entry index plus one, so a zeroed table means no hint. A hint is just a guess:
// the entry is compared in full, which lets evictions leave stale hints behind. On a miss the
// whole array is scanned and the hint is rewritten.
int hd_cache_find(uint64_t key, uint64_t generation) {
  const int slot = hint_slot(key, generation), hint = s_hd_gl_hint[slot] - 1;
  if (hint >= 0) {
    const GlHdCacheEntry& e = s_hd_gl_cache[hint];
    if (e.texture && e.key == key && e.generation == generation) return hint;
  }
  for (int i = 0; i < kHdCacheEntries; ++i) {
    const GlHdCacheEntry& e = s_hd_gl_cache[i];
    if (e.texture && e.key == key && e.generation == generation) {
      s_hd_gl_hint[slot] = (int16_t)(i + 1);
      return i;
    }
  }
  return -1;
}

// This query leaves last_use alone, so asking about an image does not protect it from eviction;
// hd_cache_use does.
int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, int* width, int* height) {
  gl_rth_guard("hd_cache");
  const int i = hd_cache_find(key, generation);
  if (i < 0) return 0;
  if (width) *width = s_hd_gl_cache[i].width;
  if (height) *height = s_hd_gl_cache[i].height;
  return 1;
}

GLuint hd_cache_use(uint64_t key, uint64_t generation) {
  const int i = hd_cache_find(key, generation);
  if (i < 0) return 0;
  s_hd_gl_cache[i].last_use = ++s_hd_gl_cache_clock;
  return (GLuint)s_hd_gl_cache[i].texture;
}

static void evict(int i) {
  GlHdCacheEntry& e = s_hd_gl_cache[i];
  if (s_fb_n || s_tb_n) flush_batches(kSiteHdEvict);
  hiw_drain();  // queued tile draws may still sample it
  GLuint t = (GLuint)e.texture;
  if (s_tb_hd_tex == t) s_tb_hd_tex = 0;
  if (s_ctx) glDeleteTextures(1, &t);
  // The size must come off the total before the entry is reset, as the reset zeroes it.
  s_hd_gl_cache_bytes -= (uint64_t)e.bytes;
  e = {};
  gpu_hd_textures_note_gl_cache(1);
}

// Rows must be tightly packed, and 0 is returned for refused input or a failed upload. The pair is
// not looked up first, so inserting a pair that is already cached takes a second slot.
GLuint hd_cache_insert(uint64_t key, uint64_t generation, const uint8_t* rgba, int w, int h, int stride) {
  if (!rgba || w <= 0 || h <= 0 || stride != 4 * w) return 0;
  // A device without a reported limit admits any size, as every other user of the limit does.
  if (s_gl_max_dim > 0 && std::max(w, h) > s_gl_max_dim) return 0;
  const uint64_t bytes = (uint64_t)w * h * 4, budget = hd_cache_budget();
  // An image larger than the whole budget is turned away before the loop, which would otherwise
  // empty the cache for nothing. One of 4096x4096 takes 64 MiB and just fits the smallest budget,
  // once all else is evicted.
  if (bytes > budget) return 0;
  // Each round looks for a free slot and the least recently used entry, then either uploads or
  // evicts that one entry and tries again. Every eviction shrinks the cache, so the loop ends.
  for (;;) {
    int free_i = -1, oldest = -1;
    for (int i = 0; i < kHdCacheEntries; ++i) {
      const GlHdCacheEntry& e = s_hd_gl_cache[i];
      if (!e.texture) {
        if (free_i < 0) free_i = i;
      } else if (oldest < 0 || e.last_use < s_hd_gl_cache[oldest].last_use) {
        oldest = i;
      }
    }
    if (free_i >= 0 && s_hd_gl_cache_bytes + bytes <= budget) {
      gl_drain_errors();
      GLuint t = 0;
      glGenTextures(1, &t);
      // Unit 2 is the one the textured program reads HD images from, so the bindings on units 0
      // and 1 stay untouched.
      p_glActiveTexture(GL_TEXTURE2);
      glBindTexture(GL_TEXTURE_2D, t);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      if (s_tex_aniso > 1) glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY, (float)s_tex_aniso);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
      if (p_glGenerateMipmap) p_glGenerateMipmap(GL_TEXTURE_2D);
      p_glActiveTexture(GL_TEXTURE0);
      if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &t);
        return 0;
      }
      s_hd_gl_cache_written = true;
      s_hd_gl_cache[free_i] = {generation, key, ++s_hd_gl_cache_clock, (int32_t)t, (int64_t)bytes, w, h};
      s_hd_gl_hint[hint_slot(key, generation)] = (int16_t)(free_i + 1);
      s_hd_gl_cache_bytes += bytes;
      gpu_hd_textures_note_gl_cache(0);
      return t;
    }
    if (oldest < 0) return 0;
    evict(oldest);
  }
}

void gl_renderer_clear_hd_texture_cache() {
  gl_rth_guard("hd_cache");
  if (s_fb_n || s_tb_n) flush_batches(kSiteHdEvict);
  if (s_ctx) hiw_drain();
  if (s_hd_gl_cache_written) {
    for (GlHdCacheEntry& e : s_hd_gl_cache)
      if (e.texture && s_ctx) {
        GLuint t = (GLuint)e.texture;
        glDeleteTextures(1, &t);
      }
    // Entries and hints are zeroed even when the context is gone, since the old texture names mean
    // nothing to a later one.
    std::fill(std::begin(s_hd_gl_cache), std::end(s_hd_gl_cache), GlHdCacheEntry{});
    std::fill(std::begin(s_hd_gl_hint), std::end(s_hd_gl_hint), 0);
    s_hd_gl_cache_written = false;
  }
  s_hd_gl_cache_bytes = 0;
  s_tb_hd_tex = 0;
}
