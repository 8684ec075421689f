// The hooks that replace a guest instruction's result at a site: each widens the game's own test by
// the margin M, computed afresh on every call so a change of frame decision applies at once. With
// M = 0 each gives exactly the instruction's result.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gpu/gpu_triangle_record.h"
#include "gpu/gpu_ws_internal.h"
#include "gpu/gpu_ws_sites_internal.h"
#include "media/mdec.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"

// Replaces guest compares, branches and loaded bounds so that objects in the widened side margins
// are kept instead of culled. The simple hooks work on register values alone; the site hooks look
// up the guest address and instruction word in a table and leave the result alone, or report no
// match, when nothing fits. The backdrop hooks move background coordinates, and
// psx_ws_backdrop_value logs its replacements in a 512-entry ring that psx_ws_backdrop_ring_json
// prints.
int32_t g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0, g_ws_backdrop_hi = 0;

namespace {

// Drops the segment bits, so 0x80010000 and 0xA0010000 both become 0x00010000. Only the incoming
// pc is masked, so table entries must already be in this form.
constexpr uint32_t kMask = 0x1FFFFFFFu;

inline int32_t s16(uint32_t v) { return int16_t(v & 0xFFFF); }
inline int32_t margin() { return psx_ws_x_margin(); }

// Division rounded half away from zero.
int64_t div_round(int64_t num, int64_t den) {
  // half takes den's sign, and the sign test below moves num away from zero: 7 / 2 gives 8 / 2 =
  // 4, and -7 / 2 gives -8 / 2 = -4. den must not be zero.
  const int64_t half = den / 2;
  return (num >= 0) == (den > 0) ? (num + half) / den : (num - half) / den;
}

// M in 320-pixel units from M and the cull half width.
int32_t margin_320(int32_t m) {
  // With h = 192 and M = 64 the result is (64 * 160 + 96) / 192 = 53.
  const int64_t h = ws_cull_half_width();
  if (h == 160 || h <= 0) return m;
  return int32_t((int64_t(m) * 160 + h / 2) / h);
}

// Multiplies v by (h + m320) / h in 64 bits, truncating, and clamps because the result can exceed
// a register. v = 100, h = 160, m320 = 53 gives 21300 / 160 = 133.
int64_t scale_value(int32_t v, int32_t h, int32_t m320) {
  if (m320 <= 0 || h <= 0) return v;
  const int64_t r = int64_t(v) * (int64_t(h) + m320) / h;
  return std::clamp<int64_t>(r, INT32_MIN, INT32_MAX);
}

struct WsBackdropNote {
  uint32_t frame, pc;
  int32_t input, replaced;
  uint32_t base, dl;
  int32_t kind, extent, ext, cam;
  uint32_t cnt;
};
// The size is a power of two, so masking the sequence number with 511 finds the slot even after
// the number wraps.
WsBackdropNote s_bd_ring[512];
uint32_t s_bd_ring_seq = 0;

}  // namespace

void ws_hooks_reset() {
  std::memset(s_bd_ring, 0, sizeof s_bd_ring);
  s_bd_ring_seq = 0;
}

// The bound is added to unsigned, so an overflowing sum wraps instead of being undefined.
uint32_t psx_ws_cull_slti(uint32_t value, uint32_t bound) {
  return int32_t(value) < int32_t(bound + uint32_t(margin())) ? 1u : 0u;
}

uint32_t psx_ws_cull_slti_lower(uint32_t value, uint32_t imm) {
  return int32_t(value) < int32_t(uint32_t(s16(imm)) - uint32_t(margin())) ? 1u : 0u;
}

uint32_t psx_ws_cull_sltiu(uint32_t value, uint32_t imm) {
  const int32_t m = margin();
  // Off: the instruction itself, over the whole register.
  if (m == 0) return value < uint32_t(s16(imm)) ? 1u : 0u;
  // Adding M moves the window's left edge to 0, so one unsigned compare tests both ends. With
  // immediate 320 and M = 53, x from -53 to 372 passes: 372 becomes 425 < 426, while -54 becomes
  // -1, huge once unsigned.
  return uint32_t(s16(value) + m) < uint32_t(s16(imm) + 2 * m) ? 1u : 0u;
}

uint32_t psx_ws_cull_vxrange(uint32_t value, uint32_t imm) {
  const int32_t m = margin();
  if (m == 0) return value < uint32_t(s16(imm)) ? 1u : 0u;
  // Here the sum wraps at 16 bits: a zero-extended 0xFFCB (-53) plus 53 is 0x10000, masked to 0,
  // and passes.
  return ((value + uint32_t(m)) & 0xFFFF) < uint32_t(s16(imm) + 2 * m) ? 1u : 0u;
}

uint32_t psx_ws_cull_sltu_band(uint32_t rs, uint32_t rt) {
  const int32_t m = margin();
  if (m <= 0) return rs < rt ? 1u : 0u;
  const int32_t s = s16(rs);
  // An unsigned compare reads a negative x as a huge number. This one lets x down to -4M through,
  // -212 for M = 53, and leaves the upper bound rt unwidened.
  if (int64_t(s) < -4 * int64_t(m)) return 0;
  return s < int32_t(rt) ? 1u : 0u;
}

int psx_ws_cull_bltz(uint32_t value) { return int64_t(int32_t(value)) < -int64_t(margin()) ? 1 : 0; }

// The coordinate sits in the upper halfword, so M is shifted up with it; 64 bits hold the shifted
// margin without overflow.
int psx_ws_cull_bltz_hi(uint32_t value) {
  const int64_t m = std::max(margin(), 0);
  return int64_t(int32_t(value)) < -(m << 16) ? 1 : 0;
}

int psx_ws_cull_bgez(uint32_t value) {
  const int64_t m = std::max(margin(), 0);
  return int64_t(int32_t(value)) >= -m ? 1 : 0;
}

// Moves the bound away from zero: for M = 53, 320 becomes 373 and -320 becomes -373 in the upper
// half. Zero has no side and stays.
uint32_t psx_ws_cull_lui_hi(uint32_t imm) {
  const int32_t m = margin(), s = s16(imm);
  if (m <= 0) return uint32_t(s) << 16;
  if (s > 0) return uint32_t(s + m) << 16;
  if (s == 0) return 0;
  return uint32_t(s - m) << 16;
}

// Bit 15 of the AND survives only if both packed x values are negative. It is cleared when the
// vertex's x is at least -M, such as -10 with M = 53; the other bits, y's sign included, pass
// through.
uint32_t psx_ws_cull_sxy_and(uint32_t other, uint32_t vertex_sxy) {
  uint32_t r = other & vertex_sxy;
  const int32_t m = margin();
  if (m > 0 && (r & 0x8000u) && s16(vertex_sxy) >= -m) r &= ~0x8000u;
  return r;
}

uint32_t psx_ws_xclip_bound(uint32_t loaded) { return margin() > 0 ? 0x7FFFFFFFu : loaded; }

uint32_t psx_ws_clip_edge_x(uint32_t loaded, int32_t edge) {
  const int32_t m = margin();
  if (m <= 0) return loaded;
  // Zero is tested before edge, so a loaded 0 is the left side even if edge is 0 too. For edge 320
  // and M = 53 the two sides become -53 and 373.
  if (loaded == 0) return uint32_t(-m);
  if (int32_t(loaded) == edge) return loaded + uint32_t(m);
  return loaded;
}

uint32_t psx_ws_screen_x_bound(uint32_t bound) {
  const int32_t v = int32_t(bound), m = margin();
  if (v < 0) return uint32_t(v) - uint32_t(m);
  if (v > 0) return uint32_t(v) + uint32_t(m);
  return 0;
}

// Counts the margin on both sides: a bound of 160 with m320 = 53 becomes 160 * 426 / 320 = 213.
uint32_t psx_ws_player_x_bound(uint32_t bound) {
  const int32_t m320 = psx_ws_x_margin_320();
  if (m320 <= 0) return bound;
  return uint32_t(int64_t(int32_t(bound)) * (320 + 2 * int64_t(m320)) / 320);
}

uint32_t psx_ws_cull_scale(uint32_t value, uint32_t half_extent) {
  return uint32_t(scale_value(int32_t(value), int32_t(half_extent), psx_ws_x_margin_320()));
}

// Scales by the aspect relative to 4:3, so at 16:9 a bound of 300 becomes 14400 / 36 = 400.
int32_t psx_ws_depth_bound(int32_t bound) {
  if (margin() <= 0 || 4 * int64_t(ws_cfg_den) <= 0) return bound;
  return int32_t(div_round(int64_t(bound) * 3 * ws_cfg_num, 4 * int64_t(ws_cfg_den)));
}

uint32_t psx_ws_plane_nx(uint32_t loaded) {
  if (margin() <= 0) return loaded;
  const int64_t nx = int32_t(loaded);
  if (const int w = ws_split_display_width()) {
    // In split screen f is half the display and g is f plus two equal whole-pixel sides. For w =
    // 320 at 16:9, f = 160, e = 427, x = 267 and g = 426, so 4096 becomes 1538.
    const int64_t f = w / 2, e = div_round(int64_t(w) * 3 * ws_cfg_num, 4 * int64_t(ws_cfg_den));
    const int64_t x = std::max(e, f) - f, g = f + 2 * (x / 2);
    if (f < g && x > 1) return uint32_t(div_round(nx * f, g));
  }
  if (3 * int64_t(ws_cfg_num) <= 0) return loaded;
  return uint32_t(div_round(nx * 4 * ws_cfg_den, 3 * int64_t(ws_cfg_num)));
}

uint32_t psx_ws_cull_keep_result(uint32_t vanilla, uint32_t keep) {
  return margin() > 0 ? (keep != 0 ? 1u : 0u) : vanilla;
}

uint32_t psx_ws_masked_reject(uint32_t value, uint32_t mask) {
  return margin() > 0 ? ((value & mask) != 0 ? 1u : 0u) : (value != 0 ? 1u : 0u);
}

// ---- Table-searching hooks ----

int psx_ws_masked_reject_site(uint32_t pc, uint32_t insn, uint32_t value, int vanilla) {
  if (ws_masked_reject_n == 0 || margin() <= 0) return vanilla;
  pc &= kMask;
  for (int i = 0; i < ws_masked_reject_n; ++i) {
    const WsMaskedRejectSite& s = ws_masked_reject_sites[i];
    // The instruction word must match as well as the address, so different code loaded at the same
    // address keeps its own result.
    if (s.pc == pc && s.expected == insn)
      return margin() > 0 ? ((value & s.reject_mask) != 0) : (value != 0);
  }
  return vanilla;
}

int psx_ws_cull_packed_x_site(uint32_t pc, uint32_t insn, uint32_t rs, uint32_t rt, int* out) {
  pc &= kMask;
  for (int i = 0; i < ws_packed_x_n; ++i) {
    const WsPackedXSite& s = ws_packed_x_sites[i];
    if (s.pc != pc || s.expected != insn) continue;
    if (!out) return 1;
    const int32_t m = margin();
    // Widens only when both low halves are zero and the bound in the upper half is 1 to 1024;
    // otherwise the plain unsigned compare stands.
    if (m > 0 && (rs & 0xFFFF) == 0 && (rt & 0xFFFF) == 0 && rt != 0 && rt <= 0x0400FFFFu)
      *out = uint64_t(int64_t(s16(rs >> 16)) + m) < uint64_t(int64_t(rt >> 16) + 2 * int64_t(m));
    else
      *out = rs < rt;
    return 1;
  }
  return 0;
}

int psx_ws_cull_keep_site(uint32_t pc, uint32_t insn, int vanilla, int* out) {
  pc &= kMask;
  for (int i = 0; i < ws_cull_keep_n; ++i) {
    const WsCullKeepSite& s = ws_cull_keep_sites[i];
    if (s.pc != pc || s.expected != insn) continue;
    if (out) *out = margin() > 0 ? int(s.result) : vanilla;
    return 1;
  }
  return 0;
}

int psx_ws_cull_scale_site(uint32_t pc, uint32_t insn, uint32_t rs, uint32_t rt, int* out) {
  pc &= kMask;
  for (int i = 0; i < ws_cull_scale_n; ++i) {
    const WsCullScaleSite& s = ws_cull_scale_sites[i];
    if (s.pc != pc || s.expected != insn) continue;
    if (!out) return 1;
    const int32_t m320 = margin_320(margin());
    uint32_t a = rs, b = rt;
    // The reference selects which copy is scaled and leaves the other operand alone. Function code
    // 0x2A is slt and compares signed; other words compare unsigned.
    uint32_t& scaled = s.operand ? b : a;
    scaled = uint32_t(scale_value(int32_t(scaled), s.half_extent, m320));
    *out = (insn & 63) == 0x2A ? int32_t(a) < int32_t(b) : a < b;
    return 1;
  }
  return 0;
}

int psx_ws_nclip_branch(uint32_t pc, uint32_t word, uint32_t nclip_value, int vanilla_taken) {
  if (!ws_precise_nclip_cfg || margin() <= 0) return vanilla_taken;
  pc &= kMask;
  for (int i = 0; i < ws_nclip_zero_site_count; ++i)
    if (ws_nclip_zero_sites[i].pc == pc && ws_nclip_zero_sites[i].expected == word) {
      // At these sites only an integer product of exactly zero is reconsidered, and a positive
      // precise sign makes the branch fall through. A match here never reaches the second table.
      if (nclip_value != 0) return vanilla_taken;
      if (gte_nclip_zero_positive(0, pc) > 0) {
        ++ws_nclip_rescues;
        return 0;
      }
      return vanilla_taken;
    }
  for (int i = 0; i < ws_nclip_site_count; ++i) {
    if (ws_nclip_sites[i].pc != pc || ws_nclip_sites[i].expected != word) continue;
    int32_t e = 0;
    const int precise = ws_nclip_previous[i] ? gte_nclip_native_wide_previous_sign(int32_t(nclip_value), &e, i)
                                             : gte_nclip_native_wide_sign(int32_t(nclip_value), &e, i);
    if (!precise) return vanilla_taken;
    // Redecides the branch on the precise sign e: opcode 6 is blez, 7 is bgtz, and otherwise bit
    // 16 tells bgez from bltz.
    const uint32_t op = word >> 26;
    int taken;
    if (op == 6) taken = e <= 0;
    else if (op == 7) taken = e > 0;
    else if (word & (1u << 16)) taken = e >= 0;
    else taken = e < 0;
    if (taken != (vanilla_taken != 0)) ++ws_nclip_rescues;
    return taken;
  }
  return vanilla_taken;
}

// ---- Backdrop and sprite hooks ----

uint32_t psx_ws_backdrop_x(uint32_t value) {
  const int32_t s = s16(value);
  if (ws_nw_not_native()) {
    const int32_t b = gpu_ws_netplay_local_viewport_base_x(), w = ws_disp_w(), off = ws_nw_offset();
    if (w <= 0) return uint32_t(s);
    const int32_t f = s - b - w / 2;
    const int64_t num = int64_t(w + 2 * off) * f;
    // Stretches about the viewport centre, rounding half away from zero. With b = 0, w = 320 and
    // off = 53, s = 0 gives f = -160 and lands on 160 - 213 = -53, the wide left edge.
    return uint32_t(b + w / 2 + int32_t((num + (f >= 0 ? w / 2 : -(w / 2))) / w));
  }
  if (!ws_squash_active()) return uint32_t(s);
  if (ws_mode == 1 && (ws_native_scene() || ws_frame_native_43())) return uint32_t(s);
  if (ws_mode == 2) return uint32_t(s);
  int vx = 0, half = 0, width = 0, mar = 0;
  const int32_t c = (ws_local_viewport_layout(&vx, &half, &width, &mar) ? vx : 0) + ws_disp_w() / 2;
  const int32_t d = s - c;
  const int64_t num = int64_t(ws_xnum) * d;
  return uint32_t(c + int32_t((num + (d >= 0 ? ws_xden / 2 : -(ws_xden / 2))) / ws_xden));
}

int psx_ws_backdrop_preload() {
  return ws_auto_backdrop_on_cfg && ws_mode == 2 && !ws_native_scene() && !ws_frame_native_43() ? 1 : 0;
}

uint32_t psx_ws_backdrop_value(uint32_t value, int32_t right_side, int32_t extent, uint32_t, uint32_t) {
  if (!ws_auto_backdrop_on_cfg || ws_mode != 2) return value;
  if (ws_native_scene() || ws_frame_native_43()) return value;
  const int32_t mag = extent < 0 ? -extent : extent;
  const int32_t from_interp = g_ws_bd_from_interp;
  // The flag is consumed here, so it suppresses the ring note for one call only.
  g_ws_bd_from_interp = 0;
  const int32_t v = int32_t(value);
  int64_t r = v;
  if (g_ws_bd_margin == -2) {
    const int64_t w = ws_disp_w(), m = psx_ws_x_margin();
    int64_t e = 0;
    // The shift is the margin's share of the extent, rounded up and capped: extent 1024, M = 53
    // and w = 320 give 170.
    if (mag > 0 && m > 0 && w > 0) e = std::min<int64_t>((int64_t(mag) * m + w - 1) / w, 0x3FFF);
    r = std::clamp<int64_t>(right_side ? v + e : v - e, 0, 0x7FFF);
  } else if (g_ws_bd_margin < 0) {
    // Other negative settings open the bound fully on its side.
    r = right_side ? 0x7FFF : 0;
  } else if (g_ws_bd_margin > 0) {
    r = right_side ? int64_t(v) + g_ws_bd_margin : int64_t(v) - g_ws_bd_margin;
  }
  if (!from_interp) psx_ws_backdrop_ring_note(0, right_side ? 2 : 1, mag, v, int32_t(r), 0, 0, 0, 0, 0);
  return uint32_t(r);
}

void psx_ws_backdrop_ring_note(uint32_t pc, int32_t kind, int32_t extent, int32_t input, int32_t replaced, int32_t ext,
                               int32_t cam, uint32_t cnt, uint32_t base, uint32_t dl) {
  s_bd_ring[s_bd_ring_seq & 511] = {ws_frame(), pc, input, replaced, base, dl, kind, extent, ext, cam, cnt};
  ++s_bd_ring_seq;
}

int psx_ws_backdrop_ring_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  const uint32_t seq = s_bd_ring_seq;
  const int n = int(std::min<uint32_t>(seq, 512));
  int len = std::snprintf(buf, size_t(size), "\"seq\":%u,\"n\":%d,\"ents\":[", seq, n);
  len = std::min(len, size - 1);
  const uint32_t first = seq > 511 ? seq - 512 : 0;
  for (int i = 0; i < n; ++i) {
    // An entry takes fewer than 200 characters, so stopping here drops whole entries, the newest
    // ones, and never cuts one in half.
    if (size - len < 200) break;
    const WsBackdropNote& e = s_bd_ring[(first + uint32_t(i)) & 511];
    len += std::snprintf(buf + len, size_t(size - len),
                         "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,"
                         "\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                         i ? "," : "", e.frame, e.pc, e.kind, e.extent, s16(uint32_t(e.input)),
                         s16(uint32_t(e.replaced)), e.ext, e.cam, int(e.cnt), e.base, e.dl);
  }
  if (len < size - 1) buf[len++] = ']', buf[len] = 0;
  // The returned size includes the terminating zero.
  return len + 1;
}

void psx_ws_sprite_tag(CPUState* cpu) {
  if (!cpu || ws_mode == 0 || ws_anchor_addr == 0) return;
  const uint32_t packet = cpu->gpr[4];
  // A zero key or a missing read callback leaves the sprite untagged, since the anchor x must be
  // read from guest memory.
  if (psx_gpu_packet_key(packet) == 0 || !cpu->read_word) return;
  ws_tag_guest_sprite(packet, s16(cpu->read_word(ws_anchor_addr)));
}
