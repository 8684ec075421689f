// The backdrop classifier: finds the game's backdrop position computation (a camera halfword from
// the scratchpad, divided by ten through a multiply-high with 0x66666667 and a shift by 5, then
// offset by two add-immediates) and tells whether an address is one of the two offset sites. The
// traces walk backwards over a copied window of guest code, bounded by their depth budgets.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/exec/ws_interp_sites.h"

namespace {

constexpr uint32_t kCameraHalf = 0x1F800176u;
constexpr uint32_t kDivideByTen = 0x66666667u;
constexpr int kNoReg = 32;

uint32_t s_words[258];  // the code window the traces read; s_words[0] is the window's start

inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t fn_of(uint32_t w) { return w & 63; }
inline int32_t simm_of(uint32_t w) { return int16_t(w & 0xFFFF); }

inline bool is_special(uint32_t w, uint32_t fn) { return op_of(w) == 0 && fn_of(w) == fn; }
inline bool is_call(uint32_t w) { return op_of(w) == 3 || is_special(w, 0x09); }
inline bool is_jr_jalr(uint32_t w) { return is_special(w, 0x08) || is_special(w, 0x09); }
inline bool is_branch(uint32_t w) { return op_of(w) == 1 || (op_of(w) >= 4 && op_of(w) <= 7); }

// The register an instruction writes, or kNoReg.
int written_reg(uint32_t w) {
  const uint32_t op = op_of(w);
  if (op == 0) {
    const uint32_t fn = fn_of(w);
    if (fn <= 7 || fn == 0x09 || fn == 0x10 || fn == 0x12 || (fn >= 0x20 && fn <= 0x2B)) return int(rd_of(w));
    return kNoReg;
  }
  if ((op >= 8 && op <= 15) || (op >= 0x20 && op <= 0x26)) return int(rt_of(w));
  if ((op == 0x10 || op == 0x12) && rs_of(w) < 3) return int(rt_of(w));
  if (op == 3) return 31;
  return kNoReg;
}

// A move: ADDU or OR with one source r0. *from gets the other source.
bool is_move(uint32_t w, uint32_t* from) {
  if (!is_special(w, 0x21) && !is_special(w, 0x25)) return false;
  if (rs_of(w) != 0 && rt_of(w) != 0) return false;
  *from = rs_of(w) ? rs_of(w) : rt_of(w);
  return true;
}

// The nearest writer of reg before index end, not below start, or -1. Code after an unconditional
// jump's delay slot is reached only by a branch: the walk continues before the one branch that
// targets it, paying one level of depth.
int find_writer(int end, int start, uint32_t reg, int* depth) {
  int j = end - 1;
  while (j >= start) {
    if (j >= 1 && op_of(s_words[j - 1]) == 2) {
      int from = -1, found = 0;
      for (int b = j - 2; b >= start; --b)
        if (is_branch(s_words[b]) && b + 1 + simm_of(s_words[b]) == j + 1) ++found, from = b;
      if (found != 1 || *depth <= 1) return -1;
      --*depth;
      j = from + 1;  // the branch's delay slot first
      continue;
    }
    const uint32_t w = s_words[j];
    if (is_call(w) && (reg < 16 || reg > 23)) return -1;
    if (written_reg(w) == int(reg)) return j;
    --j;
  }
  return -1;
}

}  // namespace

bool psx_ws_bd_constant(int end, int start, uint32_t reg, int depth, uint32_t* value) {
  if (reg == 0) return *value = 0, true;
  const int at = find_writer(end, start, reg, &depth);
  if (at < 0) return false;
  const uint32_t w = s_words[at];
  const uint32_t op = op_of(w), rs = rs_of(w);
  uint32_t from = 0;
  if (op == 0x0F) return *value = (w & 0xFFFF) << 16, true;
  if (op == 0x0D || op == 0x09) {
    const uint32_t imm = op == 0x0D ? (w & 0xFFFF) : uint32_t(simm_of(w));
    if (rs == 0) return *value = imm, true;
    uint32_t v = 0;
    if (depth <= 1 || !psx_ws_bd_constant(at, start, rs, depth - 1, &v)) return false;
    *value = op == 0x0D ? (v | imm) : v + imm;
    return true;
  }
  if (is_move(w, &from)) {
    if (from == 0) return *value = 0, true;
    return depth > 1 && psx_ws_bd_constant(at, start, from, depth - 1, value);
  }
  return false;
}

bool psx_ws_bd_camera(int end, int start, uint32_t reg, int depth) {
  if (reg == 0 || depth <= 0) return false;
  const int at = find_writer(end, start, reg, &depth);
  if (at < 0) return false;
  const uint32_t w = s_words[at];
  const uint32_t op = op_of(w), rs = rs_of(w), rt = rt_of(w);
  uint32_t from = 0;
  if (op == 0x21 || op == 0x25) {
    uint32_t base = 0;
    if (rs != 0 && !psx_ws_bd_constant(at, start, rs, 3, &base)) return false;
    return base + uint32_t(simm_of(w)) == kCameraHalf;
  }
  if (op == 0x08 || op == 0x09) return psx_ws_bd_camera(at, start, rs, depth - 1);
  if (is_special(w, 0x21)) return psx_ws_bd_camera(at, start, rs, depth - 1) || psx_ws_bd_camera(at, start, rt, depth - 1);
  if (is_special(w, 0x23)) return psx_ws_bd_camera(at, start, rs, depth - 1);
  if (is_special(w, 0x25) && is_move(w, &from)) return psx_ws_bd_camera(at, start, from, depth - 1);
  return false;
}

namespace {

struct BdSite {
  uint32_t address;
  int32_t kind, width;
};

// The index k of the SRA that ends the divide after the MULT at i, with R its result register; -1 when
// the shape is broken (no MFHI then SRA by 5 of it, or control flow first).
int divide_step(int count, int i, uint32_t* r) {
  int m = -1;
  for (int k = i + 1; k < std::min(count, i + 17); ++k) {
    const uint32_t w = s_words[k];
    if ((op_of(w) >= 1 && op_of(w) <= 7) || is_jr_jalr(w)) return -1;
    if (is_special(w, 0x10)) {
      m = int(rd_of(w));
    } else if (m >= 0 && is_special(w, 0x03) && ((w >> 6) & 31) == 5 && rt_of(w) == uint32_t(m)) {
      *r = rd_of(w);
      return k;
    }
  }
  return -1;
}

// The idiom that clamps the divided value at zero around a move of it: the six words from k.
bool clamp_idiom(int k, uint32_t x, uint32_t r) {
  const uint32_t* w = s_words + k;
  const uint32_t sll = r << 16 | r << 11 | 16u << 6;
  const uint32_t bgez = 1u << 26 | r << 21 | 1u << 16 | 3u;
  const bool addiu = op_of(w[3]) == 0x09 && rs_of(w[3]) == x && rt_of(w[3]) == r;
  const uint32_t clear = x << 11 | 0x21;
  return w[1] == sll && w[2] == bgez && addiu && w[4] == clear && w[5] == w[3];
}

struct Offsets {
  int32_t a = 0, b = 0;
  uint32_t first = 0, second = 0;
};

// The two offset sites after the divide's SRA at k. False when the shape is broken.
bool offset_step(int count, int k, uint32_t r, uint32_t window_start, Offsets* out) {
  int limit = std::min(count, k + 9);
  bool have_first = false;
  uint32_t d = kNoReg;
  for (int idx = k + 1; idx < limit; ++idx) {
    const uint32_t w = s_words[idx];
    const uint32_t op = op_of(w), address = window_start + 4 * uint32_t(idx);
    uint32_t from = 0;
    if (op == 2) {
      limit = std::min(limit, idx + 2);  // still see the delay slot
      continue;
    }
    if (op == 1 || (op >= 3 && op <= 7) || is_jr_jalr(w)) return false;
    if ((op == 0x08 || op == 0x09) && rs_of(w) == r) {
      if (have_first) {
        if (rt_of(w) == d) return false;
        out->b = simm_of(w), out->second = address;
        return true;
      }
      if (rt_of(w) == r) return false;
      have_first = true, out->a = simm_of(w), out->first = address, d = rt_of(w);
      continue;
    }
    if (is_move(w, &from) && from == r) {
      const uint32_t x = rd_of(w);
      if (x == r) return false;
      if (!have_first) {
        if (idx + 6 < count && clamp_idiom(idx, x, r)) {
          limit = std::min(count, idx + 14);
          idx += 5;
          continue;
        }
        have_first = true, out->a = 0, out->first = address, d = x;
        continue;
      }
      if (x == d) continue;
      out->b = 0, out->second = address;
      return true;
    }
    if ((is_special(w, 0x21) || is_special(w, 0x23)) && (rs_of(w) == r || rt_of(w) == r)) {
      if (have_first) return false;
      r = rd_of(w);  // the tracked value moved on
      continue;
    }
    const bool alu = (op == 0 && written_reg(w) != kNoReg && !is_call(w)) || (op >= 8 && op <= 15);
    const int written = written_reg(w);
    if (alu && written != kNoReg && (uint32_t(written) == r || uint32_t(written) == d)) return false;
  }
  return false;
}

// Whether the MULT's operands are the divide-by-ten constant and a camera-derived value.
bool mult_operands(int i, uint32_t w) {
  const int bound = std::max(0, i - 48);
  const uint32_t pairs[2][2] = {{rs_of(w), rt_of(w)}, {rt_of(w), rs_of(w)}};
  for (const auto& p : pairs) {
    uint32_t v = 0;
    if (p[0] == 0 || !psx_ws_bd_constant(i, bound, p[0], 2, &v) || v != kDivideByTen) continue;
    if (p[1] != 0 && psx_ws_bd_camera(i, bound, p[1], 7)) return true;
  }
  return false;
}

void add_site(BdSite* table, int* n, uint32_t address, int32_t kind, int32_t width) {
  for (int k = 0; k < *n; ++k)
    if (table[k].address == address) return;
  if (*n < 32) table[(*n)++] = {address, kind, width};
}

}  // namespace

int psx_ws_backdrop_kind_at(int count, uint32_t window_start, uint32_t address, int32_t* width) {
  BdSite table[32];
  int n = 0;
  count = std::clamp(count, 0, 258);
  for (int i = 0; i < count; ++i) {
    const uint32_t w = s_words[i];
    if (!is_special(w, 0x18) || rs_of(w) == rt_of(w)) continue;
    if (!mult_operands(i, w)) continue;
    uint32_t r = 0;
    const int k = divide_step(count, i, &r);
    if (k < 0) continue;
    Offsets o;
    if (!offset_step(count, k, r, window_start, &o) || o.a == o.b) continue;
    const int32_t span = std::abs(o.b - o.a);
    add_site(table, &n, o.first, o.a < o.b ? 1 : 2, span);
    add_site(table, &n, o.second, o.a < o.b ? 2 : 1, span);
  }
  for (int k = 0; k < n; ++k)
    if (table[k].address == address) {
      if (width) *width = table[k].width;
      return table[k].kind;
    }
  if (width) *width = 0;
  return 0;
}

uint32_t* ws_backdrop_window() { return s_words; }

// ---- The interpreter's cached answer ----

namespace {

struct BdCacheEntry {
  uint32_t pc, gen, word;
  int8_t kind;
  int16_t value;
};
BdCacheEntry s_bd_cache[8192];
bool s_bd_cache_valid = false;

}  // namespace

int ws_backdrop_site_kind(uint32_t pc, int32_t* value) {
  *value = 0;
  const uint32_t p = pc & 0x1FFFFFFFu;
  if (p >= g_psx_ram_size) return 0;
  const uint8_t* ram = memory_get_ram_ptr();
  if (!ram) return 0;
  if (!s_bd_cache_valid) {
    for (BdCacheEntry& e : s_bd_cache) e = {0xFFFFFFFFu, 0, 0, 0, 0};
    s_bd_cache_valid = true;
  }
  const auto word_at = [&](uint32_t a) {
    uint32_t w;
    std::memcpy(&w, ram + (a & g_psx_ram_mask & ~3u), 4);
    return w;
  };
  BdCacheEntry& e = s_bd_cache[(pc >> 2) & 0x1FFF];
  const uint32_t word = word_at(p);
  if (e.pc == pc && e.gen == g_dirty_ram_code_gen && e.word == word) return *value = e.value, e.kind;
  const uint32_t start = p > 0x200 ? p - 0x200 : 0, end = std::min(p + 0x204, g_psx_ram_size);
  int count = 0;
  for (uint32_t a = start; a + 4 <= end && count < 258; a += 4) s_words[count++] = word_at(a);
  int32_t width = 0;
  const int kind = psx_ws_backdrop_kind_at(count, start, p, &width);
  e = {pc, g_dirty_ram_code_gen, word, int8_t(kind), int16_t(width)};
  *value = e.value;
  return kind;
}

void ws_backdrop_cache_reset() { s_bd_cache_valid = false; }
