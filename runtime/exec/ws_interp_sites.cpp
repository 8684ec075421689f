// The interpreter's widescreen code-shape analyses and their caches.
#include "runtime/exec/ws_interp_sites.h"

#include <algorithm>
#include <cstring>

#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_sites.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"

namespace {

// Decides for the interpreter whether the guest code around an address looks like a screen cull,
// and from that how a BLTZ there resolves. A lookup picks one slot by word address, and the slot
// answers only while its pc, the code generation and the RAM word still match. Otherwise the words
// around the address are copied into s_window and analysed again. The window is shared, so each
// fill must be used before the next. The RAM pointer is kept after first use until
// ws_interp_sites_reset drops it.
struct SiteCacheEntry {
  uint32_t pc, gen, word;
  int32_t result;
};
constexpr uint32_t kCacheSize = 8192;
SiteCacheEntry s_cull_cache[kCacheSize], s_bltz_cache[kCacheSize];
bool s_cache_valid = false;  // the entries hold the impossible pc until first used
uint32_t s_window[258];
const uint8_t* s_ram = nullptr;

const uint8_t* ram() {
  if (!s_ram) s_ram = memory_get_ram_ptr();
  return s_ram;
}

uint32_t ram_word(uint32_t physical) {
  uint32_t w;
  std::memcpy(&w, ram() + (physical & g_psx_ram_mask & ~3u), 4);
  return w;
}

// The words from start up to (not past) end, at most max of them.
int fill_window(uint32_t start, uint32_t end, int max) {
  int n = 0;
  for (uint32_t a = start; a + 4 <= end && n < max; a += 4) s_window[n++] = ram_word(a);
  return n;
}

void init_caches() {
  if (s_cache_valid) return;
  // An impossible pc keeps a zeroed entry from answering for address 0.
  for (uint32_t i = 0; i < kCacheSize; ++i) s_cull_cache[i] = s_bltz_cache[i] = {0xFFFFFFFFu, 0, 0, 0};
  s_cache_valid = true;
}

}  // namespace

void ws_interp_sites_reset() {
  s_cache_valid = false, s_ram = nullptr;
  ws_backdrop_cache_reset();
}

uint32_t sxy_fold_word(uint32_t position) {
  if (position > 0x7FFFFF) return 0xFFFFFFFFu;
  return ram_word(position);
}

int ws_cull_site(uint32_t address) {
  const uint32_t p = address & 0x1FFFFFFFu;
  if (p >= g_psx_ram_size) return 0;
  init_caches();
  // Direct-mapped: addresses 32 KiB apart share a slot (8192 words of 4 bytes) and evict each
  // other, so the full address is compared below.
  SiteCacheEntry& e = s_cull_cache[(address >> 2) & (kCacheSize - 1)];
  const uint32_t word = ram_word(p);
  if (e.pc == address && e.gen == g_dirty_ram_code_gen && e.word == word) return e.result;
  const uint32_t start = p > 512 ? p - 512 : 0;
  const int n = fill_window(start, std::min(p + 512, g_psx_ram_size), 256);
  e = {address, g_dirty_ram_code_gen, word, psx_ws_func_has_screen_cull(s_window, n)};
  return e.result;
}

namespace {

// Whether the BLTZ at physical p is an automatically found screen-x cull.
int auto_bltz(uint32_t pc, uint32_t p) {
  if (p >= g_psx_ram_size) return 0;
  init_caches();
  SiteCacheEntry& e = s_bltz_cache[(pc >> 2) & (kCacheSize - 1)];
  const uint32_t word = ram_word(p);
  if (e.pc == pc && e.gen == g_dirty_ram_code_gen && e.word == word) return e.result;
  const uint32_t start = p > 512 ? p - 512 : 0;
  const int n = fill_window(start, std::min(p + 512, g_psx_ram_size), 257);
  // The branch's own place in the window: the window starts 512 bytes earlier, 512 / 4 = 128
  // words. Near address 0 it starts at 0 instead, so p = 0x40 gives index 16.
  const int index = p > 512 ? 128 : int(p / 4);
  const int result = psx_ws_func_has_screen_cull(s_window, n) && psx_ws_cull_bltz_at(s_window, n, index);
  e = {pc, g_dirty_ram_code_gen, word, result};
  return result;
}

}  // namespace

int dirty_ram_bltz_taken(uint32_t pc, uint32_t word, uint32_t rs_value) {
  int d;
  if (psx_ws_is_cull_bltz_site(pc))
    d = psx_ws_cull_bltz(rs_value);
  else if (psx_ws_is_cull_screen_x_site(pc))
    d = psx_ws_cull_bltz_hi(rs_value);
  else if (psx_ws_auto_cull_on() && auto_bltz(pc, pc & 0x1FFFFFFFu))
    d = psx_ws_cull_bltz(rs_value);
  else
    d = int32_t(rs_value) < 0;
  // Applied after the choice above, so a keep site falls through whichever rule said taken, but
  // only while the margin is positive.
  if (d && psx_ws_is_cull_branch_keep_site(pc) && psx_ws_x_margin() > 0) d = 0;
  return psx_ws_nclip_branch(pc, word, rs_value, psx_ws_masked_reject_site(pc, word, rs_value, d));
}
