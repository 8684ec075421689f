#include "runtime/core/gte.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "diag/diag_services.h"
#include "gpu/gpu_ws.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/gte_precision_internal.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/psx_cpu_timing.h"

PsxProjectionCommand g_psx_projection_command = nullptr;
uint32_t g_gte_call_site = 0;

// ---- Projection adjustment state ----
namespace {

int32_t s_ws_xnum = 1, s_ws_xden = 1;
uint64_t s_ws_xrecip = 0;  // gte_ratio_recip of the X ratio
// The X ratio for the RTPT lanes, which take it only while num <= 2^18 (s_ws_x_lanes).
double s_ws_xnum_d = 1, s_ws_xden_d = 1;
bool s_ws_x_lanes = true;
int s_ws_suppress = 0;
int32_t s_ws_far_threshold = 900;
int s_ws_dome_on = 0;
int32_t s_ws_dome_num = 1, s_ws_dome_den = 1;
uint64_t s_ws_dome_recip = 0;
uint32_t s_ws_dome_sites[32];
int s_ws_dome_site_count = 0;
uint32_t s_sz_min = 0x7FFFFFFF, s_sz_max = 0, s_sz_count = 0, s_sz_far = 0;
// New depths a planned command leaves for the statistics, taken in under the plan they were queued
// with: before the plan changes, before a read and a full queue at a time (the two slots past the
// end take an RTPT's overflow, and one more the fourth depth of a vector store).
constexpr uint32_t kSzPendingCap = 192;
uint16_t s_sz_pending[kSzPendingCap + 3];
uint32_t s_sz_pending_n = 0;
struct DomeProbeEntry {
  uint32_t site, count, max_sz;
};
int s_probe_on = 0;
int32_t s_probe_threshold = 4000;
DomeProbeEntry s_probe[48];
int32_t s_h_scale_num = 1, s_h_scale_den = 1;
bool s_fov_netplay_warned = false;
PsxGteRenderPose s_pose = {};
int s_render_rotate = 0;
PsxGteRenderView s_view = {};
// Publication for post-processing: bit 0 of the generation word enables it, the rest counts.
std::atomic<uint32_t> s_postfx_gen{0}, s_postfx_seq{0}, s_postfx_pub_gen{0}, s_postfx_h{0};
std::atomic<int32_t> s_postfx_ofx{0}, s_postfx_ofy{0};
uint32_t s_postfx_last_gen = 0xFFFFFFFFu, s_postfx_last_h = 0;
int32_t s_postfx_last_ofx = 0, s_postfx_last_ofy = 0;

// Which copy of the projection runs: 0 none of the adjustments, 1 those that need only per-command
// values, 2 all of them (a render pose, rotation or view offset). Any setter that changes an input
// refreshes it.
int s_gte_adjust = 0;
void gte_rtpt_entry_refresh();  // after the plan or the lanes' level changes

// What an adjusted command does with X and the SZ statistics as far as the setters alone decide it.
// It holds for a command while no per-command input can change it: no engine question may answer
// (g_ws_gte_questions clear), no replay, no call-site list and no probe (`per_command` clear); with
// the engine's 4:3 decision the only input asked, it holds unless that decision is native.
struct GteFixedPlan {
  int per_command = 0;
  int off = 0;    // an adjusted command does not take the plan: a pose, a view or per_command
  int lanes_off = 0;  // off, or the dome ratio, which the RTPT lanes leave to the scalar path
  int aside = 0;  // the plan's command scales H or publishes the projection (out of line)
  bool widen = false, suppress = false, dome = false;
  uint32_t far = 0;
  uint32_t x_below = 0, dome_from = UINT32_MAX;  // the per-vertex ratio choice as two bounds on SZ3
  uint64_t x_below_wide = 0;                     // x_below as the RTPT lanes broadcast it
  uint32_t tally_near = 0, tally_far = 0;        // SZ statistics samples of a near and of a far point
  uint32_t tally_more = 0;                       // tally_far - tally_near, never negative
};
GteFixedPlan s_plan;

// The statistics of n queued depths, kept free of branches so that a full queue is taken a vector
// at a time. The depths are compared with the top bit flipped, where a signed 16-bit order is theirs.
[[gnu::always_inline]] inline void gte_sz_take(const uint16_t* z, uint32_t n) {
  const uint32_t far = s_plan.far;
  // Beyond 0xFFFF no depth is far.
  const int16_t far16 = static_cast<int16_t>((far > 0xFFFFu ? 0xFFFFu : far) ^ 0x8000u);
  const int16_t none_far = far > 0xFFFFu ? 0 : 1;
  int16_t lo = INT16_MAX, hi = INT16_MIN, nfar = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int16_t v = static_cast<int16_t>(z[i] ^ 0x8000u);
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
    nfar = static_cast<int16_t>(nfar + (v >= far16 ? none_far : 0));
  }
  const uint32_t near = s_plan.tally_near, more = s_plan.tally_more;
  const uint32_t zlo = uint16_t(lo) ^ 0x8000u, zhi = uint16_t(hi) ^ 0x8000u;
  s_sz_min = zlo < s_sz_min ? zlo : s_sz_min;
  s_sz_max = zhi > s_sz_max ? zhi : s_sz_max;
  s_sz_count += n * near + uint32_t(nfar) * more;
  s_sz_far += uint32_t(nfar) * (near + more);
}

// A full queue taken in, the overflow of n moved to its start.
[[gnu::always_inline]] inline void gte_sz_take_queue(uint32_t n) {
  gte_sz_take(s_sz_pending, kSzPendingCap);
  s_sz_pending[0] = s_sz_pending[kSzPendingCap], s_sz_pending[1] = s_sz_pending[kSzPendingCap + 1];
  s_sz_pending_n = n - kSzPendingCap;
}
[[gnu::noinline]] void gte_sz_take_full(uint32_t n) { gte_sz_take_queue(n); }

void gte_sz_take_pending() {
  if (!s_sz_pending_n) return;
  gte_sz_take(s_sz_pending, s_sz_pending_n);
  s_sz_pending_n = 0;
}

void gte_adjust_refresh() {
  gte_sz_take_pending();
  const bool posed = s_pose.active || s_render_rotate || s_view.x || s_view.y || s_view.z;
  const bool adjust = s_ws_xnum != s_ws_xden || s_ws_dome_on || s_probe_on || (s_postfx_gen.load() & 1) ||
                      s_h_scale_num != s_h_scale_den;
  s_gte_adjust = posed ? 2 : adjust ? 1 : 0;
  GteFixedPlan p;
  p.per_command = s_ws_dome_site_count != 0 || s_probe_on;
  p.widen = s_ws_xnum != s_ws_xden;
  p.dome = s_ws_dome_on && s_ws_dome_num != s_ws_dome_den;
  if (p.widen || p.dome) {
    p.far = uint32_t(s_ws_far_threshold);
    p.suppress = p.widen && s_ws_suppress;
    if (p.widen) p.x_below = p.suppress ? p.far : 0x10000u;
    if (p.dome) p.dome_from = p.far;
    // The rule of gte_sz_tally with the point's distance fixed.
    p.tally_near = p.suppress + (p.dome && !p.widen);
    p.tally_far = p.suppress + (p.dome && (!p.widen || p.suppress));
    p.tally_more = p.tally_far - p.tally_near;
  }
  p.off = s_gte_adjust != 1 || p.per_command;
  p.lanes_off = p.off | int(p.dome);
  p.aside = (s_h_scale_num != s_h_scale_den) | int(s_postfx_gen.load() & 1);
  p.x_below_wide = p.x_below;
  s_plan = p;
  gte_rtpt_entry_refresh();
}

// A projected X (IR1 * q) is at most 2^32 in magnitude. floor(2^64 / den) + 1 then divides
// num * x exactly while num * x * den stays under 2^64, which num * den <= 2^30 ensures; 0 keeps
// the plain division.
uint64_t gte_ratio_recip(int32_t num, int32_t den) {
  if (num <= 0 || den < 2 || int64_t(num) * den > (int64_t{1} << 30)) return 0;
  return ~uint64_t{0} / uint64_t(den) + 1;
}

// x * num / den, truncated toward zero like the division it replaces.
inline int64_t gte_ratio_apply(int64_t x, int32_t num, int32_t den, uint64_t recip) {
  const int64_t n = x * num;
  if (!recip) return n / den;
  const uint64_t a = n < 0 ? 0 - uint64_t(n) : uint64_t(n);
  const auto q = int64_t((static_cast<unsigned __int128>(a) * recip) >> 64);
  return n < 0 ? -q : q;
}

uint32_t gte_gcd(uint32_t a, uint32_t b) {
  while (b) {
    const uint32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

}  // namespace

namespace Tessivane::GTE {
namespace {

constexpr uint32_t kFlagSummary = 0x80000000u;
constexpr uint32_t kFlagErrorMask = 0x7F87E000u;  // bits 30-23 and 18-13 feed bit 31
constexpr uint32_t kFlagWritable = 0x7FFFF000u;
constexpr uint32_t kFlagSz3Otz = 1u << 18;
constexpr uint32_t kFlagDivide = 1u << 17;
constexpr uint32_t kFlagMac0Pos = 1u << 16;
constexpr uint32_t kFlagMac0Neg = 1u << 15;
constexpr uint32_t kFlagSx2 = 1u << 14;
constexpr uint32_t kFlagSy2 = 1u << 13;
constexpr uint32_t kFlagIr0 = 1u << 12;

constexpr int64_t kMacMax = (int64_t{1} << 43) - 1;
constexpr int64_t kMacMin = -(int64_t{1} << 43);

constexpr uint8_t kCmdRtps = 0x01;
constexpr uint8_t kCmdRtpt = 0x30;
constexpr uint8_t kCmdMvmva = 0x12;

// Newton iteration on d = 256 + i; it reproduces the console's published reciprocal seeds for
// entries 0-255. Entry 256 (reached only by d = 0xFFC0..0xFFFF) wraps in the iteration, so it
// copies entry 255. u holds each entry plus 0x101, the form the divide uses.
struct GteDivTable {
  uint8_t v[257] = {};
  uint16_t u[257] = {};
  constexpr GteDivTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t d = 256 + i;
      uint32_t y = 1024 - d;
      for (int k = 0; k < 3; ++k) y = ((0x80000u - d * y) * y) >> 18;
      v[i] = static_cast<uint8_t>(((y + 1) >> 1) - 1);
    }
    v[256] = v[255];
    for (uint32_t i = 0; i < 257; ++i) u[i] = static_cast<uint16_t>(v[i] + 0x101);
  }
};
constexpr GteDivTable s_gte_div_table;

// The divide's seeds a dword each, for the RTPT lanes' broadcast loads. Integers in the bits of
// floats: the float broadcast is a plain load and leaves the compiler's register choice as it was.
struct GteLanesSeed {
  float u[257] = {};
  constexpr GteLanesSeed() {
    for (uint32_t i = 0; i < 257; ++i) u[i] = std::bit_cast<float>(uint32_t{s_gte_div_table.u[i]});
  }
};

inline int gte_shift(uint32_t command) { return (command & (1u << 19)) ? 12 : 0; }
inline bool gte_lm(uint32_t command) { return (command & (1u << 10)) != 0; }

inline int64_t gte_wrap44(int64_t x) { return static_cast<int64_t>(static_cast<uint64_t>(x) << 20) >> 20; }

// n is 1-3 (MAC1-MAC3).
inline void gte_check_mac(GTEState* g, int n, int64_t x) {
  if (x > kMacMax) g->FLAG |= 1u << (31 - n);
  else if (x < kMacMin) g->FLAG |= 1u << (28 - n);
}

// Every product fed to an accumulation is at most 2^30 in magnitude (16 x 16 bits), so a start
// value this far inside the 44-bit range can neither overflow nor wrap in three steps.
constexpr int64_t kMacSafeStart = kMacMax - (int64_t{1} << 32);
inline bool gte_acc_safe(int64_t t) { return t >= -kMacSafeStart && t <= kMacSafeStart; }
// All three terms of a translation safe: the tests combined without a branch between them.
[[gnu::always_inline]] inline bool gte_tr_safe(const int64_t* tr) {
  return (int{gte_acc_safe(tr[0])} & int{gte_acc_safe(tr[1])} & int{gte_acc_safe(tr[2])}) != 0;
}

// 44-bit accumulation: every partial sum is checked, then wrapped, before the next term.
inline int64_t gte_acc(GTEState* g, int n, int64_t t, int64_t p1, int64_t p2, int64_t p3) {
  if (gte_acc_safe(t)) return t + p1 + p2 + p3;
  t += p1;
  gte_check_mac(g, n, t);
  t = gte_wrap44(t) + p2;
  gte_check_mac(g, n, t);
  t = gte_wrap44(t) + p3;
  gte_check_mac(g, n, t);
  return gte_wrap44(t);
}

inline int16_t gte_sat_ir(GTEState* g, int n, int64_t x, bool lm) {
  const int64_t lo = lm ? 0 : -0x8000;
  if (x < lo) {
    g->FLAG |= 1u << (25 - n);
    return static_cast<int16_t>(lo);
  }
  if (x > 0x7FFF) {
    g->FLAG |= 1u << (25 - n);
    return 0x7FFF;
  }
  return static_cast<int16_t>(x);
}

inline uint32_t gte_sat_colour(GTEState* g, uint32_t bit, int32_t x) {
  if (x < 0) {
    g->FLAG |= bit;
    return 0;
  }
  if (x > 0xFF) {
    g->FLAG |= bit;
    return 0xFF;
  }
  return static_cast<uint32_t>(x);
}

// MACn = sum >> s (kept as its low 32 bits), IRn = Sat(MACn).
inline void gte_store_mac_ir(GTEState* g, const int64_t sum[3], int s, bool lm) {
  g->MAC1 = static_cast<int32_t>(sum[0] >> s);
  g->MAC2 = static_cast<int32_t>(sum[1] >> s);
  g->MAC3 = static_cast<int32_t>(sum[2] >> s);
  g->IR1 = gte_sat_ir(g, 1, g->MAC1, lm);
  g->IR2 = gte_sat_ir(g, 2, g->MAC2, lm);
  g->IR3 = gte_sat_ir(g, 3, g->MAC3, lm);
}

inline void gte_begin(GTEState* g) { g->FLAG = 0; }
inline void gte_end(GTEState* g) {
  if (g->FLAG & kFlagErrorMask) g->FLAG |= kFlagSummary;
}

// Leading bits equal to bit 31; 32 for 0 and for all ones.
inline uint32_t gte_lzc(uint32_t x) {
  if (x & 0x80000000u) x = ~x;
  return x == 0 ? 32u : static_cast<uint32_t>(__builtin_clz(x));
}

inline uint32_t gte_colour_component(int32_t ir) {
  if (ir < 0) return 0;
  if (ir > 0xFFF) return 31;
  return static_cast<uint32_t>(ir) >> 7;
}

inline uint32_t gte_ir_to_rgb15(int32_t ir1, int32_t ir2, int32_t ir3) {
  return gte_colour_component(ir1) | gte_colour_component(ir2) << 5 | gte_colour_component(ir3) << 10;
}

inline uint32_t gte_sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }
inline uint32_t gte_zext16(uint32_t v) { return v & 0xFFFFu; }
inline uint32_t gte_pair(int16_t lo, int16_t hi) {
  return static_cast<uint16_t>(lo) | static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16;
}
inline int16_t gte_lo16(uint32_t v) { return static_cast<int16_t>(v); }
inline int16_t gte_hi16(uint32_t v) { return static_cast<int16_t>(v >> 16); }

inline uint32_t gte_bytes_word(const uint8_t b[4]) {
  return b[0] | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}
inline void gte_word_bytes(uint32_t v, uint8_t b[4]) {
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
  b[3] = static_cast<uint8_t>(v >> 24);
}

// The halves of a register word read straight from the block (one sign-extending load each).
inline int16_t gte_lo16_at(const uint32_t* w) {
  int16_t v;
  std::memcpy(&v, w, sizeof v);
  return v;
}
inline int16_t gte_hi16_at(const uint32_t* w) {
  int16_t v;
  std::memcpy(&v, reinterpret_cast<const char*>(w) + 2, sizeof v);
  return v;
}

// Matrix control words: element e (row-major 0-8) sits in word e / 2, low half when e is even,
// which on a little-endian host is the byte image of the int16 array itself.
static_assert(std::endian::native == std::endian::little, "GTE register images assume a little-endian host");

inline void gte_matrix_unpack(const uint32_t* words, int16_t m[3][3]) {
  std::memcpy(&m[0][0], words, 8 * sizeof(int16_t));
  m[2][2] = static_cast<int16_t>(words[4]);
}
inline void gte_matrix_pack(const int16_t m[3][3], uint32_t* words) {
  std::memcpy(words, &m[0][0], 8 * sizeof(int16_t));
  words[4] = static_cast<uint32_t>(int32_t{m[2][2]});
}

inline uint32_t gte_matrix_word(const int16_t m[3][3], int k) {
  const int e = 2 * k;
  if (k == 4) return gte_sext16(static_cast<uint16_t>(m[2][2]));
  return gte_pair(m[e / 3][e % 3], m[(e + 1) / 3][(e + 1) % 3]);
}
inline void gte_matrix_set_word(int16_t m[3][3], int k, uint32_t v) {
  const int e = 2 * k;
  if (k == 4) {
    m[2][2] = gte_lo16(v);
    return;
  }
  m[e / 3][e % 3] = gte_lo16(v);
  m[(e + 1) / 3][(e + 1) % 3] = gte_hi16(v);
}

// Unsigned Newton-Raphson reciprocal: q ~ (Hs * 0x20000 / SZ3 + 1) / 2 for 1 <= SZ3, Hs < 2 * SZ3.
inline uint32_t gte_unr_divide(uint32_t h, uint32_t sz3) {
  const int z = __builtin_clzll(sz3) - 48;
  const int64_t n = static_cast<int64_t>(h) << z;
  int64_t d = static_cast<int64_t>(sz3) << z;
  const int64_t u = s_gte_div_table.u[(d - 0x7FC0) >> 7];
  d = (0x2000080 - d * u) >> 8;
  d = (0x80 + d * u) >> 8;
  const int64_t q = (n * d + 0x8000) >> 16;
  return q > 0x1FFFF ? 0x1FFFFu : static_cast<uint32_t>(q);
}

void light_transform(GTEState* g, const int16_t v[3], uint32_t command) {
  int64_t sum[3];
  for (int n = 0; n < 3; ++n)
    sum[n] = gte_acc(g, n + 1, 0, int64_t{g->LLM[n][0]} * v[0], int64_t{g->LLM[n][1]} * v[1],
                     int64_t{g->LLM[n][2]} * v[2]);
  gte_store_mac_ir(g, sum, gte_shift(command), gte_lm(command));
}

void light_color(GTEState* g, uint32_t command) {
  const int64_t bk[3] = {g->RBK, g->GBK, g->BBK};
  const int64_t ir[3] = {g->IR1, g->IR2, g->IR3};
  int64_t sum[3];
  for (int n = 0; n < 3; ++n)
    sum[n] = gte_acc(g, n + 1, bk[n] * 0x1000, g->LCM[n][0] * ir[0], g->LCM[n][1] * ir[1], g->LCM[n][2] * ir[2]);
  gte_store_mac_ir(g, sum, gte_shift(command), gte_lm(command));
}

// The colour bytes of RGBC times IR1-IR3 (4.12 times 8.4): the product that both colour
// multiply and the depth-cued colour commands start from.
inline void gte_colour_products(const GTEState* g, int64_t out[3]) {
  out[0] = int64_t{g->RGBC[0]} * g->IR1 * 16;
  out[1] = int64_t{g->RGBC[1]} * g->IR2 * 16;
  out[2] = int64_t{g->RGBC[2]} * g->IR3 * 16;
}

void color_multiply(GTEState* g, uint32_t command) {
  int64_t sum[3];
  gte_colour_products(g, sum);
  gte_store_mac_ir(g, sum, gte_shift(command), gte_lm(command));
}

// Interpolates each M toward the far colour by IR0. The far-colour difference passes through the
// 32-bit MAC register (so with sf = 0 a difference beyond 32 bits keeps only its low word) and
// saturates to IR range regardless of lm before the blend.
void depth_cue_from_mac(GTEState* g, const int64_t m[3], uint32_t command) {
  const int s = gte_shift(command);
  const bool lm = gte_lm(command);
  const int64_t fc[3] = {g->RFC, g->GFC, g->BFC};
  int64_t sum[3];
  for (int n = 0; n < 3; ++n) {
    int64_t t = fc[n] * 0x1000 - m[n];
    gte_check_mac(g, n + 1, t);
    const int32_t mac = static_cast<int32_t>(gte_wrap44(t) >> s);
    const int64_t ir = gte_sat_ir(g, n + 1, mac, false);
    sum[n] = gte_wrap44(m[n] + g->IR0 * ir);
  }
  gte_store_mac_ir(g, sum, s, lm);
}

void push_rgb_from_mac(GTEState* g) {
  const uint32_t r = gte_sat_colour(g, 1u << 21, g->MAC1 >> 4);
  const uint32_t gr = gte_sat_colour(g, 1u << 20, g->MAC2 >> 4);
  const uint32_t b = gte_sat_colour(g, 1u << 19, g->MAC3 >> 4);
  g->RGB0 = g->RGB1;
  g->RGB1 = g->RGB2;
  g->RGB2 = r | gr << 8 | b << 16 | static_cast<uint32_t>(g->RGBC[3]) << 24;
}

void gte_depth_cue_colour_products(GTEState* g, uint32_t command) {
  int64_t m[3];
  gte_colour_products(g, m);
  depth_cue_from_mac(g, m, command);
}

inline void gte_mac0_check(GTEState* g, int64_t x) {
  if (x > INT32_MAX) g->FLAG |= kFlagMac0Pos;
  else if (x < INT32_MIN) g->FLAG |= kFlagMac0Neg;
}

void gte_average_depth(GTEState* g, int64_t sum) {
  g->MAC0 = static_cast<int32_t>(sum);
  if (sum > INT32_MAX) {
    g->OTZ = 0xFFFF;
    g->FLAG |= kFlagMac0Pos | kFlagSz3Otz;
  } else if (sum < INT32_MIN) {
    g->OTZ = 0;
    g->FLAG |= kFlagMac0Neg | kFlagSz3Otz;
  } else {
    const int64_t otz = sum >> 12;
    if (otz < 0 || otz > 0xFFFF) g->FLAG |= kFlagSz3Otz;
    g->OTZ = static_cast<uint16_t>(otz < 0 ? 0 : otz > 0xFFFF ? 0xFFFF : otz);
  }
}

}  // namespace

const uint8_t* gte_div_table() { return s_gte_div_table.v; }

// ---- perspective transformation ----

namespace {

uint32_t gte_scaled_h(uint32_t h) {
  if (s_h_scale_num == s_h_scale_den || h == 0) return h;
  if (machine_session().netplay_active()) {
    if (!s_fov_netplay_warned) {
      s_fov_netplay_warned = true;
      std::fputs("tessivane: fov_scale ignored while netplay is active\n", stderr);
    }
    return h;
  }
  const int64_t v = int64_t(h) * s_h_scale_num / s_h_scale_den;
  return uint32_t(v < 1 ? 1 : v > 0xFFFF ? 0xFFFF : v);
}

// What a projection needs from outside the GTE, read once per command: none of it changes between
// the vertices of one RTPT, and the engine's decision gives the same answer on a repeated call.
struct GteProjectSetup {
  uint32_t h = 0;          // H after the fov scale
  uint32_t far = 0;        // SZ3 from which a point is far (compared unsigned)
  bool widen = false;      // the X ratio applies at this call site
  bool suppress = false;   // far points keep their X (only with widen)
  bool dome = false;       // the dome ratio may apply
  bool note_sxy = false;   // the engine tracks screen positions (never inside a replay)
  bool probe = false;      // the dome probe counts far vertices (never inside a replay)
  bool after = false;      // either of the two above
  bool sample = false;     // the SZ statistics take samples (never inside a replay)
  // The same per vertex as two bounds on the new SZ3: below x_below the X ratio applies, else from
  // dome_from the dome ratio (SZ3 never exceeds 0xFFFF).
  uint32_t x_below = 0, dome_from = UINT32_MAX;
};

// Per-command values of the projection: the sf and lm bits, and TR in MAC units with whether all
// three rows can skip the 44-bit checks.
struct GteProjectCmd {
  int s;
  bool lm;
  bool safe;
  int64_t tr[3];
};

// Which copy of the projection runs (s_gte_adjust's values).
// kDeferredX is the plain vertex body for an adjusted command without precision notes: it keeps
// X = IR1 * q and leaves X's flags and SXY's X half to a pass after the vertices.
enum class GteProjectKind { kPlain, kDeferredX, kAdjusted, kPosed };

[[gnu::always_inline]] inline GteProjectCmd gte_project_cmd(const GTEState* g, uint32_t command) {
  GteProjectCmd c;
  c.s = gte_shift(command);
  c.lm = gte_lm(command);
  c.tr[0] = int64_t{g->TRX} * 0x1000, c.tr[1] = int64_t{g->TRY} * 0x1000, c.tr[2] = int64_t{g->TRZ} * 0x1000;
  c.safe = gte_tr_safe(c.tr);
  return c;
}

[[gnu::always_inline]] inline uint32_t gte_project_h(uint32_t h) {
  return s_h_scale_num == s_h_scale_den ? h : gte_scaled_h(h);
}

// scaled_h is H after the fov scale (gte_project_h).
[[gnu::always_inline]] inline GteProjectSetup gte_project_setup(uint32_t scaled_h) {
  GteProjectSetup p;
  p.h = scaled_h;
  p.probe = s_probe_on && !g_gte_replay_sandbox;
  if (s_ws_xnum == s_ws_xden && (!s_ws_dome_on || s_ws_dome_num == s_ws_dome_den)) {
    p.after = p.probe;
    return p;
  }
  p.far = uint32_t(s_ws_far_threshold);
  p.sample = !g_gte_replay_sandbox;
  // The engine publishes which questions can have a non-zero answer at all.
  const int asks = g_ws_gte_questions;
  const bool native = (asks & kWsGteAskNative43) && gpu_ws_present_native_43() != 0;
  p.dome = s_ws_dome_on && s_ws_dome_num != s_ws_dome_den && !native;
  if (s_ws_xnum != s_ws_xden && !native) {
    const uint32_t site = (g_gte_call_site - 8) & 0x1FFFFFFFu;
    bool listed = false;
    for (int i = 0; i < s_ws_dome_site_count; ++i) listed |= s_ws_dome_sites[i] == site;
    p.widen = !listed;
    p.suppress = s_ws_suppress;
  }
  if (s_ws_xnum != s_ws_xden && !g_gte_replay_sandbox && (asks & kWsGteAskSxy))
    p.note_sxy = gpu_ws_gte_sxy_wanted() != 0;
  p.after = p.probe || p.note_sxy;
  // Narrowed unless far under suppression; a point not narrowed takes the dome ratio when far.
  if (p.widen) p.x_below = p.suppress ? p.far : 0x10000u;
  if (p.dome) p.dome_from = p.far;
  return p;
}

// X = IR1 * q narrowed for widescreen (far points keep it under suppression), or widened by the
// dome ratio when far and not narrowed; sz is the new SZ3. num/den receive the ratio applied.
[[gnu::always_inline]] inline int64_t gte_widen_x(int64_t x, uint32_t sz, const GteProjectSetup& p, int64_t& num,
                                                  int64_t& den) {
  if (sz < p.x_below) {
    num = s_ws_xnum, den = s_ws_xden;
    return gte_ratio_apply(x, s_ws_xnum, s_ws_xden, s_ws_xrecip);
  }
  if (sz >= p.dome_from) [[unlikely]] {
    num = s_ws_dome_num, den = s_ws_dome_den;
    return gte_ratio_apply(x, s_ws_dome_num, s_ws_dome_den, s_ws_dome_recip);
  }
  return x;
}

// The SZ statistics of one command's new depths, in one step after its vertices: a suppressing
// widening samples every point and counts it when far, and a point that reaches the dome step
// (no widening here, or far under suppression) is sampled and counted again. Far counts go on
// inside a replay; the samples do not.
[[gnu::always_inline]] inline void gte_sz_tally(const GteProjectSetup& p, const uint16_t* sz, int n) {
  const uint32_t sampled = p.widen && p.suppress;
  if (!sampled && !p.dome) return;
  uint32_t lo = s_sz_min, hi = s_sz_max, count = s_sz_count, far_count = s_sz_far;
  for (int i = 0; i < n; ++i) {
    const uint32_t z = sz[i];
    const bool far = z >= p.far;
    const uint32_t samples = sampled + uint32_t(p.dome && (!p.widen || (p.suppress && far)));
    far_count += far ? samples : 0;
    const bool take = samples != 0 && p.sample;
    lo = take && z < lo ? z : lo;
    hi = take && z > hi ? z : hi;
    count += take ? samples : 0;
  }
  s_sz_min = lo, s_sz_max = hi, s_sz_count = count, s_sz_far = far_count;
}

void gte_dome_probe_note(uint32_t sz) {
  if (!s_probe_on || sz < uint32_t(s_probe_threshold)) return;
  DomeProbeEntry* free_slot = nullptr;
  for (DomeProbeEntry& e : s_probe) {
    if (e.count && e.site == g_gte_call_site) {
      free_slot = &e;
      break;
    }
    if (!e.count && !free_slot) free_slot = &e;
  }
  if (!free_slot) return;
  ++free_slot->count;
  free_slot->site = g_gte_call_site;
  if (sz > free_slot->max_sz) free_slot->max_sz = sz;
}

void gte_postfx_publish_now(uint32_t gen, uint32_t h, int32_t ofx, int32_t ofy) {
  if (gen == s_postfx_last_gen && h == s_postfx_last_h && ofx == s_postfx_last_ofx && ofy == s_postfx_last_ofy) return;
  s_postfx_seq.fetch_add(1);
  s_postfx_h.store(h);
  s_postfx_ofx.store(ofx);
  s_postfx_ofy.store(ofy);
  s_postfx_pub_gen.store(gen);
  s_postfx_seq.fetch_add(1);
  s_postfx_last_gen = gen, s_postfx_last_h = h, s_postfx_last_ofx = ofx, s_postfx_last_ofy = ofy;
}

[[gnu::always_inline]] inline void gte_postfx_publish(uint32_t h, int32_t ofx, int32_t ofy) {
  const uint32_t gen = s_postfx_gen.load(std::memory_order_relaxed);
  if (gen & 1) [[unlikely]] gte_postfx_publish_now(gen, h, ofx, ofy);
}

int64_t gte_round_half_away(double v) { return int64_t(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

// The rotation and translation: MAC1-3 before the shift. Like the 44-bit accumulation, except that
// the final sum is checked but kept unwrapped.
[[gnu::always_inline]] inline void gte_project_sum(GTEState* g, const int16_t v[3], const GteProjectCmd& c,
                                                   int64_t sum[3]) {
  const int64_t v0 = v[0], v1 = v[1], v2 = v[2];
  if (c.safe) [[likely]] {
    sum[0] = c.tr[0] + g->RT[0][0] * v0 + g->RT[0][1] * v1 + g->RT[0][2] * v2;
    sum[1] = c.tr[1] + g->RT[1][0] * v0 + g->RT[1][1] * v1 + g->RT[1][2] * v2;
    sum[2] = c.tr[2] + g->RT[2][0] * v0 + g->RT[2][1] * v1 + g->RT[2][2] * v2;
    return;
  }
  // A row whose start is safe passes these checks untouched, so every row can take them.
  for (int n = 0; n < 3; ++n) {
    int64_t t = c.tr[n] + g->RT[n][0] * v0;
    gte_check_mac(g, n + 1, t);
    t = gte_wrap44(t) + g->RT[n][1] * v1;
    gte_check_mac(g, n + 1, t);
    t = gte_wrap44(t) + g->RT[n][2] * v2;
    gte_check_mac(g, n + 1, t);
    sum[n] = t;
  }
}

// One copy per kind, so none pays for another's branches.
template <GteProjectKind kind>
[[gnu::always_inline]] inline void gte_project(GTEState* g, const int16_t v[3], bool last, const GteProjectCmd& c,
                                               const GteProjectSetup& p, int64_t* deferred_xq = nullptr) {
  constexpr bool deferred = kind == GteProjectKind::kDeferredX;
  constexpr bool adjust = kind == GteProjectKind::kAdjusted || kind == GteProjectKind::kPosed;
  constexpr bool posed = kind == GteProjectKind::kPosed;
  const int s = c.s;
  const bool lm = c.lm;
  bool projective = false, dbl = false;
  int64_t sum[3];
  if (posed) {
    projective = s_pose.active && gpu_render_projective_enabled();
    dbl = projective && s_pose.double_mode;
    GteProjectCmd moved = c;
    if (!s_render_rotate && !dbl) {
      moved.tr[0] = (int64_t{g->TRX} + s_view.x) * 0x1000;
      moved.tr[1] = (int64_t{g->TRY} + s_view.y) * 0x1000;
      moved.tr[2] = (int64_t{g->TRZ} + s_view.z) * 0x1000;
      moved.safe = gte_tr_safe(moved.tr);
    }
    gte_project_sum(g, v, moved, sum);
  } else {
    gte_project_sum(g, v, c, sum);
  }
  if (posed && (s_render_rotate || dbl)) [[unlikely]] {
    const int64_t s0[3] = {sum[0], sum[1], sum[2]};
    const int32_t view[3] = {s_pose.view_x, s_pose.view_y, s_pose.view_z};
    for (int n = 0; n < 3; ++n) {
      if (s_render_rotate) {
        const int32_t* r = &s_pose.rotation[3 * n];
        sum[n] = ((r[0] * s0[0] + r[1] * s0[1] + r[2] * s0[2]) >> 12) + int64_t(view[n]) * 0x1000;
      } else {
        const double* m = &s_pose.matrix[3 * n];
        sum[n] = gte_round_half_away(4096.0 * s_pose.translation[n] + m[0] * double(s0[0]) + m[1] * double(s0[1]) +
                                     m[2] * double(s0[2]));
      }
    }
  }
  g->MAC1 = static_cast<int32_t>(sum[0] >> s);
  g->MAC2 = static_cast<int32_t>(sum[1] >> s);
  g->MAC3 = static_cast<int32_t>(sum[2] >> s);
  g->IR1 = gte_sat_ir(g, 1, g->MAC1, lm);
  g->IR2 = gte_sat_ir(g, 2, g->MAC2, lm);
  // IR3 follows lm, but its flag looks only at the depth in 4.12 units, as if lm were 0.
  const int32_t ir3_lo = lm ? 0 : -0x8000;
  g->IR3 = static_cast<int16_t>(g->MAC3 < ir3_lo ? ir3_lo : g->MAC3 > 0x7FFF ? 0x7FFF : g->MAC3);
  const int32_t z12 = static_cast<int32_t>(sum[2] >> 12);
  if (z12 < -0x8000 || z12 > 0x7FFF) g->FLAG |= 1u << 22;

  // SZ3 comes from MAC3's 32 bits, which a sum past them has wrapped.
  const int32_t z = g->MAC3 >> (12 - s);
  g->SZ0 = g->SZ1;
  g->SZ1 = g->SZ2;
  g->SZ2 = g->SZ3;
  if (z < 0 || z > 0xFFFF) g->FLAG |= kFlagSz3Otz;
  g->SZ3 = static_cast<uint16_t>(z < 0 ? 0 : z > 0xFFFF ? 0xFFFF : z);

  // H is unsigned here even though CFC2 shows it sign-extended.
  const uint32_t h = g->H;  // the adjusted copies hold the scaled H there for the command
  uint32_t q;
  if (h < 2u * g->SZ3) {
    q = gte_unr_divide(h, g->SZ3);
  } else {
    q = 0x1FFFF;
    g->FLAG |= kFlagDivide;
  }

  int64_t xq = int64_t{g->IR1} * q;
  int64_t ratio_num = 1, ratio_den = 1;
  if (adjust) xq = gte_widen_x(xq, g->SZ3, p, ratio_num, ratio_den);
  if (deferred) *deferred_xq = xq;
  bool pose_projected = false;
  int64_t x = xq + g->OFX;
  int64_t y = int64_t{g->IR2} * q + g->OFY;
  if (posed && s_pose.active && g->SZ3 != 0) [[unlikely]] {
    pose_projected = true;
    const int64_t ox = int64_t{g->OFX} + s_pose.offset_x, oy = int64_t{g->OFY} + s_pose.offset_y;
    if (projective && s == 12 && !lm && sum[2] > 4095) {
      const double k = s_pose.reference_h ? double(h) / double(s_pose.reference_h) : 1.0;
      x = gte_round_half_away(double(s_pose.focal_x) * double(sum[0]) / double(sum[2]) * k) + ox;
      y = gte_round_half_away(double(s_pose.focal_y) * double(sum[1]) / double(sum[2]) * k) + oy;
    } else {
      int64_t tx = int64_t{s_pose.focal_x} * g->IR1 / g->SZ3, ty = int64_t{s_pose.focal_y} * g->IR2 / g->SZ3;
      if (s_pose.reference_h) tx = tx * h / s_pose.reference_h, ty = ty * h / s_pose.reference_h;
      x = ox + tx;
      y = oy + ty;
    }
  }
  if ((!deferred && x > INT32_MAX) || y > INT32_MAX) g->FLAG |= kFlagMac0Pos;
  if ((!deferred && x < INT32_MIN) || y < INT32_MIN) g->FLAG |= kFlagMac0Neg;
  int64_t sx = deferred ? 0 : x >> 16;
  int64_t sy = y >> 16;
  if (!deferred && (sx < -0x400 || sx > 0x3FF)) {
    g->FLAG |= kFlagSx2;
    sx = sx < -0x400 ? -0x400 : 0x3FF;
  }
  if (sy < -0x400 || sy > 0x3FF) {
    g->FLAG |= kFlagSy2;
    sy = sy < -0x400 ? -0x400 : 0x3FF;
  }
  g->SXY0 = g->SXY1;
  g->SXY1 = g->SXY2;
  g->SXY2 = gte_pair(static_cast<int16_t>(sx), static_cast<int16_t>(sy));
  g->SXYP = g->SXY2;
  if (adjust && p.after) {
    if (p.probe) [[unlikely]] gte_dome_probe_note(g->SZ3);
    if (p.note_sxy) gpu_ws_note_gte_sxy(int(sx), int(sy));
  }
  if (!deferred && (g_pgxp_active | g_gte_geom_enabled | g_gte_fg_enabled) && !g_gte_replay_sandbox) [[unlikely]] {
    GteProjectNote n;
    n.x = x, n.y = y;
    n.mac[0] = sum[0], n.mac[1] = sum[1], n.mac[2] = sum[2];
    n.shift = s, n.lm = lm, n.pose_projected = pose_projected;
    n.ir1 = g->IR1, n.ir2 = g->IR2, n.mac1 = g->MAC1, n.mac2 = g->MAC2;
    n.sz3 = g->SZ3, n.h = h, n.ofx = g->OFX, n.ofy = g->OFY;
    n.ratio_num = ratio_num, n.ratio_den = ratio_den;
    n.sxy2 = g->SXY2;
    for (int k = 0; k < 3; ++k) n.v[k] = v[k];
    n.tr[0] = g->TRX, n.tr[1] = g->TRY, n.tr[2] = g->TRZ;
    for (int k = 0; k < 9; ++k) n.rt[k] = g->RT[k / 3][k % 3];
    gte_precision_project(n);
  }

  if (last) {
    const int64_t m0 = int64_t{g->DQB} + int64_t{g->DQA} * q;
    g->MAC0 = static_cast<int32_t>(m0);
    gte_mac0_check(g, m0);
    const int64_t ir0 = m0 >> 12;
    if (ir0 < 0 || ir0 > 0x1000) g->FLAG |= kFlagIr0;
    g->IR0 = static_cast<int16_t>(ir0 < 0 ? 0 : ir0 > 0x1000 ? 0x1000 : ir0);
  }
}

// X's part of one vertex of a deferred command: the ratio its new depth takes, the MAC0 and SX2
// flags, SXY's X half and, with `notes`, the engine's notes, as the adjusted copy gives them.
template <bool notes>
[[gnu::always_inline]] inline void gte_finish_x(GTEState* g, uint32_t& sxy, int64_t xq, uint32_t sz,
                                                const GteProjectSetup& p) {
  int64_t num, den;
  const int64_t x = gte_widen_x(xq, sz, p, num, den) + g->OFX;
  if (x > INT32_MAX) g->FLAG |= kFlagMac0Pos;
  if (x < INT32_MIN) g->FLAG |= kFlagMac0Neg;
  int64_t sx = x >> 16;
  if (sx < -0x400 || sx > 0x3FF) {
    g->FLAG |= kFlagSx2;
    sx = sx < -0x400 ? -0x400 : 0x3FF;
  }
  sxy = (sxy & 0xFFFF0000u) | static_cast<uint16_t>(sx);
  if (notes && p.after) {
    if (p.probe) [[unlikely]] gte_dome_probe_note(sz);
    if (p.note_sxy) gpu_ws_note_gte_sxy(int(sx), int(gte_hi16(sxy)));
  }
}

// The set-up when a per-command input can change it. With the engine's 4:3 decision the only one
// (a widescreen game's usual case) it is the setters' plan with that decision applied.
[[gnu::noinline]] GteProjectSetup gte_project_setup_every(uint32_t scaled_h) { return gte_project_setup(scaled_h); }

[[gnu::noinline]] GteProjectSetup gte_project_setup_asked(uint32_t scaled_h) {
  const int asks = g_ws_gte_questions;
  if (((asks & kWsGteAskSxy) | g_gte_replay_sandbox | s_plan.per_command) != 0)
    return gte_project_setup_every(scaled_h);
  GteProjectSetup p;
  p.h = scaled_h;
  if (!s_plan.widen && !s_plan.dome) return p;
  const bool native = (asks & kWsGteAskNative43) && gpu_ws_present_native_43() != 0;
  p.far = s_plan.far;
  p.sample = true;
  p.widen = s_plan.widen && !native;
  p.suppress = p.widen && s_plan.suppress;
  p.dome = s_plan.dome && !native;
  p.x_below = native ? 0 : s_plan.x_below;
  p.dome_from = native ? UINT32_MAX : s_plan.dome_from;
  return p;
}

// An adjusted command without precision notes runs the plain vertex body under the scaled H and
// applies the ratio to X afterwards, so its vertices cost what plain ones do. Nothing the vertices
// do reaches outside the GTE, so the set-up can come after them.
[[gnu::always_inline]] inline void gte_project_command_deferred_x(GTEState* g, const GteProjectCmd& c, bool rtpt) {
  const uint16_t h = g->H;
  const uint32_t scaled_h = gte_project_h(h);
  g->H = static_cast<uint16_t>(scaled_h);
  int64_t xq[3];
  const GteProjectSetup none;
  if (rtpt) {
    gte_project<GteProjectKind::kDeferredX>(g, g->V0, false, c, none, &xq[0]);
    gte_project<GteProjectKind::kDeferredX>(g, g->V1, false, c, none, &xq[1]);
    gte_project<GteProjectKind::kDeferredX>(g, g->V2, true, c, none, &xq[2]);
  } else {
    gte_project<GteProjectKind::kDeferredX>(g, g->V0, true, c, none, &xq[2]);
  }
  g->H = h;
  if ((g_ws_gte_questions | g_gte_replay_sandbox | s_plan.per_command) == 0) [[likely]] {
    // Nothing listens and nothing is asked: the setters' plan, no notes, one tally rule.
    GteProjectSetup p;
    p.x_below = s_plan.x_below, p.dome_from = s_plan.dome_from;
    gte_postfx_publish(scaled_h, g->OFX, g->OFY);
    if (rtpt) {
      gte_finish_x<false>(g, g->SXY0, xq[0], g->SZ1, p);
      gte_finish_x<false>(g, g->SXY1, xq[1], g->SZ2, p);
    }
    gte_finish_x<false>(g, g->SXY2, xq[2], g->SZ3, p);
    g->SXYP = g->SXY2;
    // A plan samples either every point or none.
    const uint32_t near = s_plan.tally_near, far_samples = s_plan.tally_far;
    if (near | far_samples) {
      const uint32_t far = s_plan.far;
      uint32_t lo = s_sz_min, hi = s_sz_max, nfar = 0;
      const uint32_t z[3] = {g->SZ1, g->SZ2, g->SZ3};
      for (int i = rtpt ? 0 : 2; i < 3; ++i) {
        nfar += z[i] >= far;
        lo = z[i] < lo ? z[i] : lo;
        hi = z[i] > hi ? z[i] : hi;
      }
      const uint32_t n = rtpt ? 3 : 1;
      s_sz_min = lo, s_sz_max = hi;
      s_sz_count += (n - nfar) * near + nfar * far_samples;
      s_sz_far += nfar * far_samples;
    }
    return;
  }
  const GteProjectSetup p = gte_project_setup_asked(scaled_h);
  if (!g_gte_replay_sandbox) gte_postfx_publish(p.h, g->OFX, g->OFY);
  if (rtpt) {
    gte_finish_x<true>(g, g->SXY0, xq[0], g->SZ1, p);
    gte_finish_x<true>(g, g->SXY1, xq[1], g->SZ2, p);
  }
  gte_finish_x<true>(g, g->SXY2, xq[2], g->SZ3, p);
  g->SXYP = g->SXY2;
  if (p.widen || p.dome) {
    const uint16_t sz[3] = {g->SZ1, g->SZ2, g->SZ3};
    if (rtpt)
      gte_sz_tally(p, sz, 3);
    else
      gte_sz_tally(p, sz + 2, 1);
  }
}

// One RTPS (V0) or RTPT (V0-V2) command of one kind. H and the offsets stay put for the whole
// command, so the set-up and its publication do too.
template <GteProjectKind kind>
[[gnu::always_inline]] inline void gte_project_command(GTEState* g, uint32_t command, bool rtpt) {
  gte_begin(g);
  const GteProjectCmd c = gte_project_cmd(g, command);
  GteProjectSetup p;
  const uint16_t h = g->H;
  if (kind == GteProjectKind::kDeferredX) {
    gte_project_command_deferred_x(g, c, rtpt);
    gte_end(g);
    return;
  }
  if (kind != GteProjectKind::kPlain) {
    p = gte_project_setup(gte_project_h(h));
    if (!g_gte_replay_sandbox) gte_postfx_publish(p.h, g->OFX, g->OFY);
    g->H = static_cast<uint16_t>(p.h);
  }
  if (rtpt) {
    gte_project<kind>(g, g->V0, false, c, p);
    gte_project<kind>(g, g->V1, false, c, p);
    gte_project<kind>(g, g->V2, true, c, p);
  } else {
    gte_project<kind>(g, g->V0, true, c, p);
  }
  if (kind != GteProjectKind::kPlain && (p.widen || p.dome)) {
    const uint16_t sz[3] = {g->SZ1, g->SZ2, g->SZ3};
    if (rtpt)
      gte_sz_tally(p, sz, 3);
    else
      gte_sz_tally(p, sz + 2, 1);
  }
  g->H = h;
  gte_end(g);
}

// The rarely used copies stay out of line.
[[gnu::noinline]] void gte_project_command_posed(GTEState* g, uint32_t command, bool rtpt) {
  gte_project_command<GteProjectKind::kPosed>(g, command, rtpt);
}

[[gnu::always_inline]] inline void gte_project_any(GTEState* g, uint32_t command, bool rtpt) {
  if (s_gte_adjust == 0) [[likely]]
    gte_project_command<GteProjectKind::kPlain>(g, command, rtpt);
  else if (s_gte_adjust == 1)
    gte_project_command<GteProjectKind::kAdjusted>(g, command, rtpt);
  else
    gte_project_command_posed(g, command, rtpt);
}

}  // namespace

void gte_rtps_internal(GTEState* g, const int16_t v[3], bool last, uint32_t command) {
  const GteProjectCmd c = gte_project_cmd(g, command);
  if (s_gte_adjust == 0) {
    gte_project<GteProjectKind::kPlain>(g, v, last, c, GteProjectSetup{});
    return;
  }
  const GteProjectSetup p = gte_project_setup(gte_project_h(g->H));
  if (!g_gte_replay_sandbox) gte_postfx_publish(p.h, g->OFX, g->OFY);
  const uint16_t h = g->H;
  g->H = static_cast<uint16_t>(p.h);
  if (s_gte_adjust == 1)
    gte_project<GteProjectKind::kAdjusted>(g, v, last, c, p);
  else
    gte_project<GteProjectKind::kPosed>(g, v, last, c, p);
  g->H = h;
  gte_sz_tally(p, &g->SZ3, 1);
}

void gte_rtps(GTEState* g, uint32_t command) { gte_project_any(g, command, false); }

void gte_rtpt(GTEState* g, uint32_t command) { gte_project_any(g, command, true); }

// ---- screen-space and depth commands ----

void gte_nclip(GTEState* g, uint32_t) {
  gte_begin(g);
  const int64_t x0 = gte_lo16(g->SXY0), y0 = gte_hi16(g->SXY0);
  const int64_t x1 = gte_lo16(g->SXY1), y1 = gte_hi16(g->SXY1);
  const int64_t x2 = gte_lo16(g->SXY2), y2 = gte_hi16(g->SXY2);
  const int64_t m0 = x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1);
  g->MAC0 = static_cast<int32_t>(m0);
  gte_mac0_check(g, m0);
  const uint32_t sxy[3] = {g->SXY0, g->SXY1, g->SXY2};
  const uint16_t sz[3] = {g->SZ1, g->SZ2, g->SZ3};
  g->MAC0 = gte_precision_nclip(sxy, sz, s_gte_adjust ? gte_scaled_h(g->H) : g->H, g->MAC0);
  if (s_pose.active && gpu_render_projective_enabled()) [[unlikely]]
    g->MAC0 = gte_precision_nclip_render(sxy, g->MAC0);
  gte_end(g);
}

void gte_avsz3(GTEState* g, uint32_t) {
  gte_begin(g);
  gte_average_depth(g, int64_t{g->ZSF3} * (int64_t{g->SZ1} + g->SZ2 + g->SZ3));
  gte_end(g);
}

void gte_avsz4(GTEState* g, uint32_t) {
  gte_begin(g);
  gte_average_depth(g, int64_t{g->ZSF4} * (int64_t{g->SZ0} + g->SZ1 + g->SZ2 + g->SZ3));
  gte_end(g);
}

// ---- vector commands ----

void gte_op(GTEState* g, uint32_t command) {
  gte_begin(g);
  const int64_t d1 = g->RT[0][0], d2 = g->RT[1][1], d3 = g->RT[2][2];
  const int64_t sum[3] = {d2 * g->IR3 - d3 * g->IR2, d3 * g->IR1 - d1 * g->IR3, d1 * g->IR2 - d2 * g->IR1};
  gte_store_mac_ir(g, sum, gte_shift(command), gte_lm(command));
  gte_end(g);
}

void gte_sqr(GTEState* g, uint32_t command) {
  gte_begin(g);
  const int64_t sum[3] = {int64_t{g->IR1} * g->IR1, int64_t{g->IR2} * g->IR2, int64_t{g->IR3} * g->IR3};
  gte_store_mac_ir(g, sum, gte_shift(command), gte_lm(command));
  gte_end(g);
}

void gte_mvmva(GTEState* g, uint32_t command) {
  gte_begin(g);
  const int s = gte_shift(command);
  const uint32_t mx = (command >> 17) & 3;
  const uint32_t vx = (command >> 15) & 3;
  const uint32_t cv = (command >> 13) & 3;

  int32_t m[3][3];
  if (mx == 3) {
    // The unusable fourth matrix: what the hardware's selector actually delivers.
    const int32_t r = g->RGBC[0];
    const int32_t rows[3][3] = {{-16 * r, 16 * r, g->IR0},
                                {g->RT[0][2], g->RT[0][2], g->RT[0][2]},
                                {g->RT[1][1], g->RT[1][1], g->RT[1][1]}};
    std::memcpy(m, rows, sizeof m);
  } else {
    const int16_t(*src)[3] = mx == 0 ? g->RT : mx == 1 ? g->LLM : g->LCM;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m[r][c] = src[r][c];
  }

  int64_t u[3];
  const int16_t* vs = vx == 0 ? g->V0 : vx == 1 ? g->V1 : vx == 2 ? g->V2 : nullptr;
  if (vs) {
    u[0] = vs[0], u[1] = vs[1], u[2] = vs[2];
  } else {
    u[0] = g->IR1, u[1] = g->IR2, u[2] = g->IR3;
  }

  int64_t t[3] = {0, 0, 0};
  if (cv == 0) t[0] = g->TRX, t[1] = g->TRY, t[2] = g->TRZ;
  else if (cv == 1) t[0] = g->RBK, t[1] = g->GBK, t[2] = g->BBK;
  else if (cv == 2) t[0] = g->RFC, t[1] = g->GFC, t[2] = g->BFC;

  int64_t sum[3];
  for (int n = 0; n < 3; ++n) {
    if (cv != 2) {
      sum[n] = gte_acc(g, n + 1, t[n] * 0x1000, m[n][0] * u[0], m[n][1] * u[1], m[n][2] * u[2]);
      continue;
    }
    // With the far-colour vector the first column only raises flags; its sum never reaches MAC.
    int64_t first = t[n] * 0x1000 + m[n][0] * u[0];
    gte_check_mac(g, n + 1, first);
    first = gte_wrap44(first) >> s;
    if (first < -0x8000 || first > 0x7FFF) g->FLAG |= 1u << (25 - (n + 1));
    sum[n] = gte_acc(g, n + 1, 0, 0, m[n][1] * u[1], m[n][2] * u[2]);
  }
  gte_store_mac_ir(g, sum, s, gte_lm(command));
  gte_end(g);
}

// ---- colour commands ----

void gte_ncs_internal(GTEState* g, const int16_t v[3], uint32_t command) {
  light_transform(g, v, command);
  light_color(g, command);
  push_rgb_from_mac(g);
}

void gte_nccs_internal(GTEState* g, const int16_t v[3], uint32_t command) {
  light_transform(g, v, command);
  light_color(g, command);
  color_multiply(g, command);
  push_rgb_from_mac(g);
}

void gte_ncds_internal(GTEState* g, const int16_t v[3], uint32_t command) {
  light_transform(g, v, command);
  light_color(g, command);
  gte_depth_cue_colour_products(g, command);
  push_rgb_from_mac(g);
}

void gte_ncs(GTEState* g, uint32_t command) {
  gte_begin(g);
  gte_ncs_internal(g, g->V0, command);
  gte_end(g);
}

void gte_nct(GTEState* g, uint32_t command) {
  gte_begin(g);
  gte_ncs_internal(g, g->V0, command);
  gte_ncs_internal(g, g->V1, command);
  gte_ncs_internal(g, g->V2, command);
  gte_end(g);
}

void gte_nccs(GTEState* g, uint32_t command) {
  gte_begin(g);
  gte_nccs_internal(g, g->V0, command);
  gte_end(g);
}

void gte_ncct(GTEState* g, uint32_t command) {
  gte_begin(g);
  gte_nccs_internal(g, g->V0, command);
  gte_nccs_internal(g, g->V1, command);
  gte_nccs_internal(g, g->V2, command);
  gte_end(g);
}

void gte_ncds(GTEState* g, uint32_t command) {
  gte_begin(g);
  gte_ncds_internal(g, g->V0, command);
  gte_end(g);
}

void gte_ncdt(GTEState* g, uint32_t command) {
  gte_begin(g);
  gte_ncds_internal(g, g->V0, command);
  gte_ncds_internal(g, g->V1, command);
  gte_ncds_internal(g, g->V2, command);
  gte_end(g);
}

void gte_cc(GTEState* g, uint32_t command) {
  gte_begin(g);
  light_color(g, command);
  color_multiply(g, command);
  push_rgb_from_mac(g);
  gte_end(g);
}

void gte_cdp(GTEState* g, uint32_t command) {
  gte_begin(g);
  light_color(g, command);
  gte_depth_cue_colour_products(g, command);
  push_rgb_from_mac(g);
  gte_end(g);
}

void gte_dpcl(GTEState* g, uint32_t command) {
  gte_begin(g);
  gte_depth_cue_colour_products(g, command);
  push_rgb_from_mac(g);
  gte_end(g);
}

void gte_dpcs(GTEState* g, uint32_t command) {
  gte_begin(g);
  const int64_t m[3] = {int64_t{g->RGBC[0]} << 16, int64_t{g->RGBC[1]} << 16, int64_t{g->RGBC[2]} << 16};
  depth_cue_from_mac(g, m, command);
  push_rgb_from_mac(g);
  gte_end(g);
}

void gte_dpct(GTEState* g, uint32_t command) {
  gte_begin(g);
  for (int i = 0; i < 3; ++i) {
    // Always the oldest FIFO entry, which each push replaces.
    const int64_t m[3] = {int64_t{g->RGB0 & 0xFF} << 16, int64_t{(g->RGB0 >> 8) & 0xFF} << 16,
                          int64_t{(g->RGB0 >> 16) & 0xFF} << 16};
    depth_cue_from_mac(g, m, command);
    push_rgb_from_mac(g);
  }
  gte_end(g);
}

void gte_intpl(GTEState* g, uint32_t command) {
  gte_begin(g);
  const int64_t m[3] = {int64_t{g->IR1} * 0x1000, int64_t{g->IR2} * 0x1000, int64_t{g->IR3} * 0x1000};
  depth_cue_from_mac(g, m, command);
  push_rgb_from_mac(g);
  gte_end(g);
}

void gte_gpf(GTEState* g, uint32_t command) {
  gte_begin(g);
  const int64_t sum[3] = {int64_t{g->IR0} * g->IR1, int64_t{g->IR0} * g->IR2, int64_t{g->IR0} * g->IR3};
  gte_store_mac_ir(g, sum, gte_shift(command), gte_lm(command));
  push_rgb_from_mac(g);
  gte_end(g);
}

void gte_gpl(GTEState* g, uint32_t command) {
  gte_begin(g);
  const int s = gte_shift(command);
  const int64_t sum[3] = {(int64_t{g->MAC1} << s) + int64_t{g->IR0} * g->IR1,
                          (int64_t{g->MAC2} << s) + int64_t{g->IR0} * g->IR2,
                          (int64_t{g->MAC3} << s) + int64_t{g->IR0} * g->IR3};
  gte_store_mac_ir(g, sum, s, gte_lm(command));
  push_rgb_from_mac(g);
  gte_end(g);
}

// ---- register moves on a copy ----

uint32_t gte_mfc2(GTEState* g, uint8_t reg) {
  switch (reg) {
    case 0: return gte_pair(g->V0[0], g->V0[1]);
    case 1: return gte_sext16(static_cast<uint16_t>(g->V0[2]));
    case 2: return gte_pair(g->V1[0], g->V1[1]);
    case 3: return gte_sext16(static_cast<uint16_t>(g->V1[2]));
    case 4: return gte_pair(g->V2[0], g->V2[1]);
    case 5: return gte_sext16(static_cast<uint16_t>(g->V2[2]));
    case 6: return gte_bytes_word(g->RGBC);
    case 7: return g->OTZ;
    case 8: return gte_sext16(static_cast<uint16_t>(g->IR0));
    case 9: return gte_sext16(static_cast<uint16_t>(g->IR1));
    case 10: return gte_sext16(static_cast<uint16_t>(g->IR2));
    case 11: return gte_sext16(static_cast<uint16_t>(g->IR3));
    case 12: return g->SXY0;
    case 13: return g->SXY1;
    case 14: return g->SXY2;
    case 15: return g->SXYP;
    case 16: return g->SZ0;
    case 17: return g->SZ1;
    case 18: return g->SZ2;
    case 19: return g->SZ3;
    case 20: return g->RGB0;
    case 21: return g->RGB1;
    case 22: return g->RGB2;
    case 23: return g->RES1;
    case 24: return static_cast<uint32_t>(g->MAC0);
    case 25: return static_cast<uint32_t>(g->MAC1);
    case 26: return static_cast<uint32_t>(g->MAC2);
    case 27: return static_cast<uint32_t>(g->MAC3);
    case 28:
    case 29: return gte_ir_to_rgb15(g->IR1, g->IR2, g->IR3);
    case 30: return g->LZCS;
    case 31: return gte_lzc(g->LZCS);
    default: return 0;
  }
}

void gte_mtc2(GTEState* g, uint8_t reg, uint32_t v) {
  switch (reg) {
    case 0: g->V0[0] = gte_lo16(v), g->V0[1] = gte_hi16(v); break;
    case 1: g->V0[2] = gte_lo16(v); break;
    case 2: g->V1[0] = gte_lo16(v), g->V1[1] = gte_hi16(v); break;
    case 3: g->V1[2] = gte_lo16(v); break;
    case 4: g->V2[0] = gte_lo16(v), g->V2[1] = gte_hi16(v); break;
    case 5: g->V2[2] = gte_lo16(v); break;
    case 6: gte_word_bytes(v, g->RGBC); break;
    case 7: g->OTZ = static_cast<uint16_t>(v); break;
    case 8: g->IR0 = gte_lo16(v); break;
    case 9: g->IR1 = gte_lo16(v); break;
    case 10: g->IR2 = gte_lo16(v); break;
    case 11: g->IR3 = gte_lo16(v); break;
    case 12: g->SXY0 = v; break;
    case 13: g->SXY1 = v; break;
    case 14: g->SXY2 = g->SXYP = v; break;
    case 15:
      g->SXY0 = g->SXY1;
      g->SXY1 = g->SXY2;
      g->SXY2 = g->SXYP = v;
      break;
    case 16: g->SZ0 = static_cast<uint16_t>(v); break;
    case 17: g->SZ1 = static_cast<uint16_t>(v); break;
    case 18: g->SZ2 = static_cast<uint16_t>(v); break;
    case 19: g->SZ3 = static_cast<uint16_t>(v); break;
    case 20: g->RGB0 = v; break;
    case 21: g->RGB1 = v; break;
    case 22: g->RGB2 = v; break;
    case 23: g->RES1 = v; break;
    case 24: g->MAC0 = static_cast<int32_t>(v); break;
    case 25: g->MAC1 = static_cast<int32_t>(v); break;
    case 26: g->MAC2 = static_cast<int32_t>(v); break;
    case 27: g->MAC3 = static_cast<int32_t>(v); break;
    case 28:
      g->IR1 = static_cast<int16_t>((v & 0x1F) << 7);
      g->IR2 = static_cast<int16_t>(((v >> 5) & 0x1F) << 7);
      g->IR3 = static_cast<int16_t>(((v >> 10) & 0x1F) << 7);
      break;
    case 30:
      g->LZCS = v;
      g->LZCR = gte_lzc(v);
      break;
    default: break;  // ORGB and LZCR are read-only; 32 and above do not exist
  }
}

uint32_t gte_cfc2(GTEState* g, uint8_t reg) {
  if (reg <= 4) return gte_matrix_word(g->RT, reg);
  if (reg >= 8 && reg <= 12) return gte_matrix_word(g->LLM, reg - 8);
  if (reg >= 16 && reg <= 20) return gte_matrix_word(g->LCM, reg - 16);
  switch (reg) {
    case 5: return static_cast<uint32_t>(g->TRX);
    case 6: return static_cast<uint32_t>(g->TRY);
    case 7: return static_cast<uint32_t>(g->TRZ);
    case 13: return static_cast<uint32_t>(g->RBK);
    case 14: return static_cast<uint32_t>(g->GBK);
    case 15: return static_cast<uint32_t>(g->BBK);
    case 21: return static_cast<uint32_t>(g->RFC);
    case 22: return static_cast<uint32_t>(g->GFC);
    case 23: return static_cast<uint32_t>(g->BFC);
    case 24: return static_cast<uint32_t>(g->OFX);
    case 25: return static_cast<uint32_t>(g->OFY);
    case 26: return gte_sext16(g->H);
    case 27: return gte_sext16(static_cast<uint16_t>(g->DQA));
    case 28: return static_cast<uint32_t>(g->DQB);
    case 29: return gte_sext16(static_cast<uint16_t>(g->ZSF3));
    case 30: return gte_sext16(static_cast<uint16_t>(g->ZSF4));
    case 31: return g->FLAG;
    default: return 0;
  }
}

void gte_ctc2(GTEState* g, uint8_t reg, uint32_t v) {
  if (reg <= 4) return gte_matrix_set_word(g->RT, reg, v);
  if (reg >= 8 && reg <= 12) return gte_matrix_set_word(g->LLM, reg - 8, v);
  if (reg >= 16 && reg <= 20) return gte_matrix_set_word(g->LCM, reg - 16, v);
  switch (reg) {
    case 5: g->TRX = static_cast<int32_t>(v); break;
    case 6: g->TRY = static_cast<int32_t>(v); break;
    case 7: g->TRZ = static_cast<int32_t>(v); break;
    case 13: g->RBK = static_cast<int32_t>(v); break;
    case 14: g->GBK = static_cast<int32_t>(v); break;
    case 15: g->BBK = static_cast<int32_t>(v); break;
    case 21: g->RFC = static_cast<int32_t>(v); break;
    case 22: g->GFC = static_cast<int32_t>(v); break;
    case 23: g->BFC = static_cast<int32_t>(v); break;
    case 24: g->OFX = static_cast<int32_t>(v); break;
    case 25: g->OFY = static_cast<int32_t>(v); break;
    case 26: g->H = static_cast<uint16_t>(v); break;
    case 27: g->DQA = gte_lo16(v); break;
    case 28: g->DQB = static_cast<int32_t>(v); break;
    case 29: g->ZSF3 = gte_lo16(v); break;
    case 30: g->ZSF4 = gte_lo16(v); break;
    case 31: g->FLAG = (v & kFlagWritable) | ((v & kFlagErrorMask) ? kFlagSummary : 0); break;
    default: break;
  }
}

// ---- stored block ----

void gte_unpack(const CPUState* cpu, GTEState* g) {
  const uint32_t* d = cpu->gte_data;
  const uint32_t* c = cpu->gte_ctrl;
  g->V0[0] = gte_lo16(d[0]), g->V0[1] = gte_hi16(d[0]), g->V0[2] = gte_lo16(d[1]);
  g->V1[0] = gte_lo16(d[2]), g->V1[1] = gte_hi16(d[2]), g->V1[2] = gte_lo16(d[3]);
  g->V2[0] = gte_lo16(d[4]), g->V2[1] = gte_hi16(d[4]), g->V2[2] = gte_lo16(d[5]);
  gte_word_bytes(d[6], g->RGBC);
  g->OTZ = static_cast<uint16_t>(d[7]);
  g->IR0 = gte_lo16(d[8]), g->IR1 = gte_lo16(d[9]), g->IR2 = gte_lo16(d[10]), g->IR3 = gte_lo16(d[11]);
  // The stored SXYP, IRGB, ORGB and LZCR words are never trusted: they are derived.
  g->SXY0 = d[12], g->SXY1 = d[13], g->SXY2 = d[14], g->SXYP = d[14];
  g->SZ0 = static_cast<uint16_t>(d[16]), g->SZ1 = static_cast<uint16_t>(d[17]);
  g->SZ2 = static_cast<uint16_t>(d[18]), g->SZ3 = static_cast<uint16_t>(d[19]);
  g->RGB0 = d[20], g->RGB1 = d[21], g->RGB2 = d[22], g->RES1 = d[23];
  g->MAC0 = static_cast<int32_t>(d[24]), g->MAC1 = static_cast<int32_t>(d[25]);
  g->MAC2 = static_cast<int32_t>(d[26]), g->MAC3 = static_cast<int32_t>(d[27]);
  g->LZCS = d[30];
  g->LZCR = gte_lzc(d[30]);

  gte_matrix_unpack(c, g->RT);
  gte_matrix_unpack(c + 8, g->LLM);
  gte_matrix_unpack(c + 16, g->LCM);
  g->TRX = static_cast<int32_t>(c[5]), g->TRY = static_cast<int32_t>(c[6]), g->TRZ = static_cast<int32_t>(c[7]);
  g->RBK = static_cast<int32_t>(c[13]), g->GBK = static_cast<int32_t>(c[14]), g->BBK = static_cast<int32_t>(c[15]);
  g->RFC = static_cast<int32_t>(c[21]), g->GFC = static_cast<int32_t>(c[22]), g->BFC = static_cast<int32_t>(c[23]);
  g->OFX = static_cast<int32_t>(c[24]), g->OFY = static_cast<int32_t>(c[25]);
  g->H = static_cast<uint16_t>(c[26]);
  g->DQA = gte_lo16(c[27]);
  g->DQB = static_cast<int32_t>(c[28]);
  g->ZSF3 = gte_lo16(c[29]), g->ZSF4 = gte_lo16(c[30]);
  g->FLAG = c[31] & kFlagWritable;
}

void gte_pack(const GTEState* g, CPUState* cpu) {
  uint32_t* d = cpu->gte_data;
  uint32_t* c = cpu->gte_ctrl;
  d[0] = gte_pair(g->V0[0], g->V0[1]), d[1] = gte_sext16(static_cast<uint16_t>(g->V0[2]));
  d[2] = gte_pair(g->V1[0], g->V1[1]), d[3] = gte_sext16(static_cast<uint16_t>(g->V1[2]));
  d[4] = gte_pair(g->V2[0], g->V2[1]), d[5] = gte_sext16(static_cast<uint16_t>(g->V2[2]));
  d[6] = gte_bytes_word(g->RGBC);
  d[7] = g->OTZ;
  d[8] = gte_sext16(static_cast<uint16_t>(g->IR0));
  d[9] = gte_sext16(static_cast<uint16_t>(g->IR1));
  d[10] = gte_sext16(static_cast<uint16_t>(g->IR2));
  d[11] = gte_sext16(static_cast<uint16_t>(g->IR3));
  d[12] = g->SXY0, d[13] = g->SXY1, d[14] = g->SXY2, d[15] = g->SXYP;
  d[16] = g->SZ0, d[17] = g->SZ1, d[18] = g->SZ2, d[19] = g->SZ3;
  d[20] = g->RGB0, d[21] = g->RGB1, d[22] = g->RGB2, d[23] = g->RES1;
  d[24] = static_cast<uint32_t>(g->MAC0), d[25] = static_cast<uint32_t>(g->MAC1);
  d[26] = static_cast<uint32_t>(g->MAC2), d[27] = static_cast<uint32_t>(g->MAC3);
  d[28] = d[29] = gte_ir_to_rgb15(g->IR1, g->IR2, g->IR3);
  d[30] = g->LZCS;
  d[31] = g->LZCR;

  gte_matrix_pack(g->RT, c);
  gte_matrix_pack(g->LLM, c + 8);
  gte_matrix_pack(g->LCM, c + 16);
  c[5] = static_cast<uint32_t>(g->TRX), c[6] = static_cast<uint32_t>(g->TRY), c[7] = static_cast<uint32_t>(g->TRZ);
  c[13] = static_cast<uint32_t>(g->RBK), c[14] = static_cast<uint32_t>(g->GBK), c[15] = static_cast<uint32_t>(g->BBK);
  c[21] = static_cast<uint32_t>(g->RFC), c[22] = static_cast<uint32_t>(g->GFC), c[23] = static_cast<uint32_t>(g->BFC);
  c[24] = static_cast<uint32_t>(g->OFX), c[25] = static_cast<uint32_t>(g->OFY);
  c[26] = gte_sext16(g->H);
  c[27] = gte_sext16(static_cast<uint16_t>(g->DQA));
  c[28] = static_cast<uint32_t>(g->DQB);
  c[29] = gte_sext16(static_cast<uint16_t>(g->ZSF3));
  c[30] = gte_sext16(static_cast<uint16_t>(g->ZSF4));
  c[31] = g->FLAG;
}

}  // namespace Tessivane::GTE

using namespace Tessivane::GTE;

namespace {

using GteCommandFn = void (*)(GTEState*, uint32_t);

struct GteCommandTable {
  GteCommandFn fn[64];
  constexpr GteCommandTable() : fn{} {
    fn[0x01] = gte_rtps;
    fn[0x06] = gte_nclip;
    fn[0x0C] = gte_op;
    fn[0x10] = gte_dpcs;
    fn[0x11] = gte_intpl;
    fn[0x12] = gte_mvmva;
    fn[0x13] = gte_ncds;
    fn[0x14] = gte_cdp;
    fn[0x16] = gte_ncdt;
    fn[0x1B] = gte_nccs;
    fn[0x1C] = gte_cc;
    fn[0x1E] = gte_ncs;
    fn[0x20] = gte_nct;
    fn[0x28] = gte_sqr;
    fn[0x29] = gte_dpcl;
    fn[0x2A] = gte_dpct;
    fn[0x2D] = gte_avsz3;
    fn[0x2E] = gte_avsz4;
    fn[0x30] = gte_rtpt;
    fn[0x3D] = gte_gpf;
    fn[0x3E] = gte_gpl;
    fn[0x3F] = gte_ncct;
  }
};

constexpr GteCommandTable s_gte_commands;

// The MVMVA record the precision layer reads: the selected inputs and the results.
void gte_note_mvmva(const GTEState& in, const GTEState& out, uint32_t command) {
  PgxpMvmvaRecord r{};
  r.mx = int32_t((command >> 17) & 3), r.v = int32_t((command >> 15) & 3), r.cv = int32_t((command >> 13) & 3);
  r.shift = (command & (1u << 19)) ? 12 : 0;
  const int16_t(*m)[3] = r.mx == 0 ? in.RT : r.mx == 1 ? in.LLM : in.LCM;
  for (int i = 0; i < 9; ++i) r.matrix[i] = r.mx == 3 ? 0 : m[i / 3][i % 3];
  const int16_t* v = r.v == 0 ? in.V0 : r.v == 1 ? in.V1 : r.v == 2 ? in.V2 : nullptr;
  for (int i = 0; i < 3; ++i) r.vector[i] = v ? v[i] : (i == 0 ? in.IR1 : i == 1 ? in.IR2 : in.IR3);
  const int32_t t[4][3] = {{in.TRX, in.TRY, in.TRZ}, {in.RBK, in.GBK, in.BBK}, {in.RFC, in.GFC, in.BFC}, {0, 0, 0}};
  for (int i = 0; i < 3; ++i) r.translation[i] = int64_t(t[r.cv][i]) * 0x1000;
  r.mac[0] = out.MAC1, r.mac[1] = out.MAC2, r.mac[2] = out.MAC3;
  r.ir[0] = out.IR1, r.ir[1] = out.IR2, r.ir[2] = out.IR3;
  r.flag = out.FLAG;
  pgxp_gte_mvmva(&r);
}

// The words a projection leaves alone, in the form a full pack gives them (part of the canonical form).
[[gnu::always_inline]] inline void gte_pack_untouched_words(uint32_t* d, uint32_t* c) {
  d[1] = gte_sext16(d[1]), d[3] = gte_sext16(d[3]), d[5] = gte_sext16(d[5]);
  d[7] = gte_zext16(d[7]);
  d[31] = gte_lzc(d[30]);
  c[4] = gte_sext16(c[4]), c[12] = gte_sext16(c[12]), c[20] = gte_sext16(c[20]);
  c[26] = gte_sext16(c[26]), c[27] = gte_sext16(c[27]), c[29] = gte_sext16(c[29]), c[30] = gte_sext16(c[30]);
}

// Canonical form: every derived or narrow register holds exactly what a read would return.
void gte_canonicalize_words(CPUState* cpu) {
  uint32_t* d = cpu->gte_data;
  uint32_t* c = cpu->gte_ctrl;
  gte_pack_untouched_words(d, c);
  d[8] = gte_sext16(d[8]), d[9] = gte_sext16(d[9]), d[10] = gte_sext16(d[10]), d[11] = gte_sext16(d[11]);
  d[16] = gte_zext16(d[16]), d[17] = gte_zext16(d[17]), d[18] = gte_zext16(d[18]), d[19] = gte_zext16(d[19]);
  d[15] = d[14];
  d[28] = d[29] = gte_ir_to_rgb15(static_cast<int32_t>(d[9]), static_cast<int32_t>(d[10]), static_cast<int32_t>(d[11]));
  c[31] = (c[31] & kFlagWritable) | ((c[31] & kFlagErrorMask) ? kFlagSummary : 0);
}

// A register move changes only its word and the words derived from it, which keeps a canonical
// block canonical.
[[gnu::always_inline]] inline void gte_store_data(CPUState* cpu, uint32_t reg, uint32_t value) {
  uint32_t* d = cpu->gte_data;
  switch (reg) {
    case 1: case 3: case 5: case 8:
      d[reg] = gte_sext16(value);
      break;
    case 9: case 10: case 11:
      d[reg] = gte_sext16(value);
      d[28] = d[29] = gte_ir_to_rgb15(static_cast<int32_t>(d[9]), static_cast<int32_t>(d[10]), static_cast<int32_t>(d[11]));
      break;
    case 7: case 16: case 17: case 18: case 19:
      d[reg] = gte_zext16(value);
      break;
    case 12: case 13:
      d[reg] = value;
      break;
    case 14:
      d[14] = d[15] = value;
      break;
    case 15:
      d[12] = d[13];
      d[13] = d[14];
      d[14] = d[15] = value;
      break;
    case 28:
      d[9] = (value & 0x1F) << 7;
      d[10] = ((value >> 5) & 0x1F) << 7;
      d[11] = ((value >> 10) & 0x1F) << 7;
      d[28] = d[29] = value & 0x7FFF;
      break;
    case 29: case 31:
      break;
    case 30:
      d[30] = value;
      d[31] = gte_lzc(value);
      break;
    default:
      d[reg] = value;
      break;
  }
}

[[gnu::always_inline]] inline void gte_store_ctrl(CPUState* cpu, uint32_t reg, uint32_t value) {
  switch (reg) {
    case 4: case 12: case 20: case 26: case 27: case 29: case 30:
      cpu->gte_ctrl[reg] = gte_sext16(value);
      break;
    case 31:
      cpu->gte_ctrl[31] = (value & kFlagWritable) | ((value & kFlagErrorMask) ? kFlagSummary : 0);
      break;
    default:
      cpu->gte_ctrl[reg] = value;
      break;
  }
}

// Words written raw are brought to canonical form first, all of them, once. Kept out of line, with
// the precision layer's note, so a move on a known-canonical block needs no stack frame.
[[gnu::noinline, gnu::cold]] void gte_write_data_slow(CPUState* cpu, uint32_t reg, uint32_t value) {
  if (g_pgxp_active && !g_gte_replay_sandbox) pgxp_gte_reg_written(reg, value);
  if (!cpu->gte_canonical) {
    gte_canonicalize_words(cpu);
    cpu->gte_canonical = 1;
  }
  gte_store_data(cpu, reg, value);
}

[[gnu::noinline, gnu::cold]] void gte_write_ctrl_from_raw(CPUState* cpu, uint32_t reg, uint32_t value) {
  gte_canonicalize_words(cpu);
  cpu->gte_canonical = 1;
  gte_store_ctrl(cpu, reg, value);
}

// The projection commands work on a copy holding only what they read and write; every other word
// of the block is given the form a full pack would give it.
inline void gte_unpack_projection(const CPUState* cpu, GTEState* g) {
  const uint32_t* d = cpu->gte_data;
  const uint32_t* c = cpu->gte_ctrl;
  g->V0[0] = gte_lo16(d[0]), g->V0[1] = gte_hi16(d[0]), g->V0[2] = gte_lo16(d[1]);
  g->V1[0] = gte_lo16(d[2]), g->V1[1] = gte_hi16(d[2]), g->V1[2] = gte_lo16(d[3]);
  g->V2[0] = gte_lo16(d[4]), g->V2[1] = gte_hi16(d[4]), g->V2[2] = gte_lo16(d[5]);
  g->SXY1 = d[13], g->SXY2 = d[14];
  g->SZ1 = static_cast<uint16_t>(d[17]), g->SZ2 = static_cast<uint16_t>(d[18]), g->SZ3 = static_cast<uint16_t>(d[19]);
  gte_matrix_unpack(c, g->RT);
  g->TRX = static_cast<int32_t>(c[5]), g->TRY = static_cast<int32_t>(c[6]), g->TRZ = static_cast<int32_t>(c[7]);
  g->OFX = static_cast<int32_t>(c[24]), g->OFY = static_cast<int32_t>(c[25]);
  g->H = static_cast<uint16_t>(c[26]);
  g->DQA = gte_lo16(c[27]);
  g->DQB = static_cast<int32_t>(c[28]);
}

inline void gte_pack_projection(const GTEState* g, CPUState* cpu) {
  uint32_t* d = cpu->gte_data;
  uint32_t* c = cpu->gte_ctrl;
  d[8] = gte_sext16(static_cast<uint16_t>(g->IR0));
  d[9] = gte_sext16(static_cast<uint16_t>(g->IR1));
  d[10] = gte_sext16(static_cast<uint16_t>(g->IR2));
  d[11] = gte_sext16(static_cast<uint16_t>(g->IR3));
  d[12] = g->SXY0, d[13] = g->SXY1, d[14] = g->SXY2, d[15] = g->SXYP;
  d[16] = g->SZ0, d[17] = g->SZ1, d[18] = g->SZ2, d[19] = g->SZ3;
  d[24] = static_cast<uint32_t>(g->MAC0), d[25] = static_cast<uint32_t>(g->MAC1);
  d[26] = static_cast<uint32_t>(g->MAC2), d[27] = static_cast<uint32_t>(g->MAC3);
  d[28] = d[29] = gte_ir_to_rgb15(g->IR1, g->IR2, g->IR3);
  c[31] = g->FLAG;
  gte_pack_untouched_words(d, c);
}

// One copy per kind and command, the working copy never leaving it.
template <GteProjectKind kind, bool rtpt>
[[gnu::always_inline]] inline void gte_run_projection_kind(CPUState* cpu, uint32_t command) {
  GTEState g;
  gte_unpack_projection(cpu, &g);
  gte_project_command<kind>(&g, command, rtpt);
  gte_pack_projection(&g, cpu);
}

// The widescreen engine's count of projected vertices, its common case in line.
[[gnu::always_inline]] inline void gte_note_projected(uint32_t vertices) {
  psx_ws_note_gte_project_at(vertices, static_cast<int32_t>(static_cast<uint32_t>(s_frame_count)));
}

// What every kind does after its projection.
template <bool rtpt>
[[gnu::always_inline]] inline void gte_projection_done() {
  if (g_pgxp_active) [[unlikely]] pgxp_gte_op_end(rtpt ? kCmdRtpt : kCmdRtps);
  if (!g_gte_replay_sandbox) gte_note_projected(rtpt ? 3 : 1);
}

template <GteProjectKind kind, bool rtpt>
[[gnu::noinline]] void gte_run_projection_copy(CPUState* cpu, uint32_t command) {
  gte_run_projection_kind<kind, rtpt>(cpu, command);
}

// The plain kind (and an adjusted command that takes the setters' plan) on the register words
// themselves, for its common case: TR far enough inside the 44-bit range that no sum needs a check.
// The command's constants are read once, every vertex stays in registers and each saturation is a
// test that is not taken. The results are the working copy's, flag for flag.
struct GtePlainConst {
  int64_t tr[3];
  int64_t rt[9];
  int s;
  int32_t ir_lo;
  uint32_t ir_span;  // 0x7FFF - ir_lo: one unsigned test per IR
  uint32_t h;
  int64_t ofx, ofy;
  GteProjectSetup plan;  // a planned command's two bounds on SZ3 for the X ratios
};

struct GtePlainVertex {
  int32_t mac[3], ir[3];
  uint32_t sz, sxy, q;
};

[[gnu::always_inline]] inline int32_t gte_plain_clamp(int32_t x, int32_t lo, int32_t hi) {
  return x < lo ? lo : x > hi ? hi : x;
}

// v is the vertex's two data words (X and Y, then Z); its flags are ORed into flag. A
// planned vertex takes the X ratio its new depth chooses under the setters' plan (gte_widen_x's
// choice; without the dome ratio only its first bound can choose). Each range is one unsigned test
// on the common path, with the exact flags worked out only when it fails.
template <bool planned, bool dome>
[[gnu::always_inline]] inline GtePlainVertex gte_plain_vertex(const GtePlainConst& k, const uint32_t* v,
                                                              uint32_t& flag) {
  const int64_t v0 = gte_lo16_at(v), v1 = gte_hi16_at(v), v2 = gte_lo16_at(v + 1);
  // -O2 keeps short loops as loops, so the rows are written out.
  const int64_t sum0 = k.tr[0] + k.rt[0] * v0 + k.rt[1] * v1 + k.rt[2] * v2;
  const int64_t sum1 = k.tr[1] + k.rt[3] * v0 + k.rt[4] * v1 + k.rt[5] * v2;
  const int64_t sum2 = k.tr[2] + k.rt[6] * v0 + k.rt[7] * v1 + k.rt[8] * v2;
  GtePlainVertex o;
  o.mac[0] = static_cast<int32_t>(sum0 >> k.s);
  o.mac[1] = static_cast<int32_t>(sum1 >> k.s);
  o.mac[2] = static_cast<int32_t>(sum2 >> k.s);
  o.ir[0] = o.mac[0], o.ir[1] = o.mac[1], o.ir[2] = o.mac[2];
  const uint32_t lo = static_cast<uint32_t>(k.ir_lo);
  if (static_cast<uint32_t>(o.mac[0]) - lo > k.ir_span) [[unlikely]] {
    flag |= 1u << 24;
    o.ir[0] = gte_plain_clamp(o.mac[0], k.ir_lo, 0x7FFF);
  }
  if (static_cast<uint32_t>(o.mac[1]) - lo > k.ir_span) [[unlikely]] {
    flag |= 1u << 23;
    o.ir[1] = gte_plain_clamp(o.mac[1], k.ir_lo, 0x7FFF);
  }
  if (static_cast<uint32_t>(o.mac[2]) - lo > k.ir_span) [[unlikely]]
    o.ir[2] = gte_plain_clamp(o.mac[2], k.ir_lo, 0x7FFF);
  const int64_t z = sum2 >> 12;
  uint32_t sz = static_cast<uint32_t>(z);
  // A depth in 0..0x7FFF sets neither IR3's flag nor SZ3's, and MAC3 holds it whole.
  if (uint64_t(z) > 0x7FFFu) [[unlikely]] {
    // IR3's flag looks at the depth in 4.12 units whatever lm says.
    if (uint32_t(static_cast<int32_t>(z)) + 0x8000u > 0xFFFFu) flag |= 1u << 22;
    // SZ3 comes from MAC3's 32 bits, which a sum past them has wrapped (only with sf=0 here: TR
    // within kTrSafe keeps the sum within 44 bits).
    const int64_t m = k.s ? z : int64_t{static_cast<int32_t>(sum2) >> 12};
    sz = static_cast<uint32_t>(m);
    if (uint64_t(m) > 0xFFFFu) {
      flag |= kFlagSz3Otz;
      sz = m < 0 ? 0u : 0xFFFFu;
    }
  }
  uint32_t q = 0x1FFFF;
  if (k.h < 2u * sz) [[likely]] q = gte_unr_divide(k.h, sz);
  else flag |= kFlagDivide;
  int64_t xq = int64_t{o.ir[0]} * q;
  if (planned) {
    if (sz < k.plan.x_below)
      xq = gte_ratio_apply(xq, s_ws_xnum, s_ws_xden, s_ws_xrecip);
    else if (dome && sz >= k.plan.dome_from) [[unlikely]]
      xq = gte_ratio_apply(xq, s_ws_dome_num, s_ws_dome_den, s_ws_dome_recip);
  }
  int64_t x = xq + k.ofx;
  const int64_t y = int64_t{o.ir[1]} * q + k.ofy;
  constexpr uint64_t kMin = uint64_t{1} << 31;  // -INT32_MIN: x + kMin is below 2^32 when x fits
  if (((uint64_t(x) + kMin) | (uint64_t(y) + kMin)) >> 32) [[unlikely]] {
    if (x > INT32_MAX || y > INT32_MAX) flag |= kFlagMac0Pos;
    if (x < INT32_MIN || y < INT32_MIN) flag |= kFlagMac0Neg;
    // A ratio far above 1 (an aspect far narrower than 4:3) takes X past 2^47; off screen is off
    // screen on the same side at MAC0's bounds.
    x = x < INT32_MIN ? INT32_MIN : x > INT32_MAX ? INT32_MAX : x;
  }
  // |x| < 2^31 and |y| < 2^34 here, so the shifted values fit 32 bits.
  int32_t sx = static_cast<int32_t>(x >> 16), sy = static_cast<int32_t>(y >> 16);
  if (((uint32_t(sx) + 0x400u) | (uint32_t(sy) + 0x400u)) > 0x7FFu) [[unlikely]] {
    if (uint32_t(sx) + 0x400u > 0x7FFu) {
      flag |= kFlagSx2;
      sx = sx < 0 ? -0x400 : 0x3FF;
    }
    if (uint32_t(sy) + 0x400u > 0x7FFu) {
      flag |= kFlagSy2;
      sy = sy < 0 ? -0x400 : 0x3FF;
    }
  }
  o.sxy = gte_pair(static_cast<int16_t>(sx), static_cast<int16_t>(sy));
  o.sz = sz, o.q = q;
  return o;
}

// The setters' plan's SZ statistics of one command's new depths (a plan samples every point or
// none): queued, and taken in a queue at a time.
template <bool rtpt>
[[gnu::always_inline]] inline void gte_plain_tally(uint32_t z1, uint32_t z2, uint32_t z3) {
  if (!s_plan.tally_far) return;  // tally_far >= tally_near
  uint32_t n = s_sz_pending_n;
  if (rtpt) {
    s_sz_pending[n] = static_cast<uint16_t>(z1);
    s_sz_pending[n + 1] = static_cast<uint16_t>(z2);
    n += 2;
  }
  s_sz_pending[n] = static_cast<uint16_t>(z3);
  s_sz_pending_n = ++n;
  if (n >= kSzPendingCap) [[unlikely]] gte_sz_take_full(n);
}

// A planned command's H after the fov scale, with the projection published.
[[gnu::noinline]] uint32_t gte_plain_aside(uint32_t h, int32_t ofx, int32_t ofy) {
  h = gte_project_h(h);
  gte_postfx_publish(h, ofx, ofy);
  return h;
}

// The command's translation, H and offsets; false when TR lies too near the 44-bit edge for the
// register-word path.
template <bool planned>
[[gnu::always_inline]] inline bool gte_plain_entry(const uint32_t* c, GtePlainConst& k) {
  k.tr[0] = int64_t{static_cast<int32_t>(c[5])} * 0x1000;
  k.tr[1] = int64_t{static_cast<int32_t>(c[6])} * 0x1000;
  k.tr[2] = int64_t{static_cast<int32_t>(c[7])} * 0x1000;
  if (!gte_tr_safe(k.tr)) [[unlikely]] return false;
  k.h = static_cast<uint16_t>(c[26]);  // unsigned here even though CFC2 shows it sign-extended
  k.ofx = static_cast<int32_t>(c[24]), k.ofy = static_cast<int32_t>(c[25]);
  if (planned && s_plan.aside) [[unlikely]]
    k.h = gte_plain_aside(k.h, static_cast<int32_t>(k.ofx), static_cast<int32_t>(k.ofy));
  return true;
}

// The rest of the constants the scalar vertices read.
template <bool planned, bool dome>
[[gnu::always_inline]] inline void gte_plain_matrix(const uint32_t* c, uint32_t command, GtePlainConst& k) {
  k.rt[0] = gte_lo16_at(c), k.rt[1] = gte_hi16_at(c), k.rt[2] = gte_lo16_at(c + 1);
  k.rt[3] = gte_hi16_at(c + 1), k.rt[4] = gte_lo16_at(c + 2), k.rt[5] = gte_hi16_at(c + 2);
  k.rt[6] = gte_lo16_at(c + 3), k.rt[7] = gte_hi16_at(c + 3), k.rt[8] = gte_lo16_at(c + 4);
  k.s = gte_shift(command);
  k.ir_lo = gte_lm(command) ? 0 : -0x8000;
  k.ir_span = static_cast<uint32_t>(0x7FFF - k.ir_lo);
  if (planned) k.plan.x_below = s_plan.x_below;
  if (dome) k.plan.dome_from = s_plan.dome_from;
}

// MAC0's flag bits by where the depth cue's sum lies: below INT32_MIN, in range, above INT32_MAX. Read
// by index rather than worked out by compares, which compiled to jumps.
constexpr uint32_t kGteMac0Flags[3] = {kFlagSummary | 1u << 15, 0, kFlagSummary | 1u << 16};

// The depth cue from the last vertex's quotient (at most 0x1FFFF), FLAG and the words a full pack
// would touch.
[[gnu::always_inline]] inline void gte_plain_close(uint32_t* d, uint32_t* c, uint32_t flag, uint32_t q,
                                                   bool canonical) {
  const int64_t m0 = int64_t{static_cast<int32_t>(c[28])} + int64_t{gte_lo16(c[27])} * q;
  // |DQA * q| < 2^32, so the sum lies within 2^32 of the int32 range: the index is 0, 1 or 2.
  const uint32_t mac0_flags = kGteMac0Flags[((m0 + 0x80000000LL) >> 32) + 1];
  const int64_t ir0 = m0 >> 12;
  d[8] = static_cast<uint32_t>(ir0 < 0 ? 0 : ir0 > 0x1000 ? 0x1000 : ir0);
  d[24] = static_cast<uint32_t>(static_cast<int32_t>(m0));
  c[31] = flag | mac0_flags | uint32_t(uint64_t(ir0) > 0x1000u) << 12 | ((flag & kFlagErrorMask) ? kFlagSummary : 0);
  // A canonical block already holds the untouched words in that form.
  if (!canonical) [[unlikely]] gte_pack_untouched_words(d, c);
}

// Everything after the vertices: the last vertex's registers, the depth cue, FLAG and the words a
// full pack would touch. z1 and z2 are an RTPT's first two depths (for the statistics).
template <bool rtpt, bool planned>
[[gnu::always_inline]] inline void gte_plain_finish(uint32_t* d, uint32_t* c, uint32_t flag, const GtePlainVertex& last,
                                                    uint32_t z1, uint32_t z2, bool canonical) {
  d[19] = last.sz;
  d[14] = d[15] = last.sxy;
  if (planned) gte_plain_tally<rtpt>(z1, z2, last.sz);
  d[9] = static_cast<uint32_t>(last.ir[0]), d[10] = static_cast<uint32_t>(last.ir[1]);
  d[11] = static_cast<uint32_t>(last.ir[2]);
  d[25] = static_cast<uint32_t>(last.mac[0]), d[26] = static_cast<uint32_t>(last.mac[1]);
  d[27] = static_cast<uint32_t>(last.mac[2]);
  d[28] = d[29] = gte_ir_to_rgb15(last.ir[0], last.ir[1], last.ir[2]);
  gte_plain_close(d, c, flag, last.q, canonical);
}

// planned: an adjusted command without precision notes whose set-up is the setters' plan alone
// (gte_run_projection_adjusted has seen to that); dome: the plan has the dome ratio.
template <bool rtpt, bool planned, bool dome = false>
[[gnu::always_inline]] inline void gte_project_plain_words(CPUState* cpu, uint32_t command) {
  constexpr GteProjectKind kCopy = planned ? GteProjectKind::kDeferredX : GteProjectKind::kPlain;
  uint32_t* d = cpu->gte_data;
  uint32_t* c = cpu->gte_ctrl;
  GtePlainConst k;
  if (!gte_plain_entry<planned>(c, k)) [[unlikely]] {
    gte_run_projection_copy<kCopy, rtpt>(cpu, command);
    return;
  }
  gte_plain_matrix<planned, dome>(c, command, k);
  uint32_t flag = 0;
  GtePlainVertex last;
  uint32_t z1 = 0, z2 = 0;
  if (rtpt) {
    const GtePlainVertex a = gte_plain_vertex<planned, dome>(k, d, flag);
    const GtePlainVertex b = gte_plain_vertex<planned, dome>(k, d + 2, flag);
    last = gte_plain_vertex<planned, dome>(k, d + 4, flag);
    z1 = a.sz, z2 = b.sz;
    d[16] = gte_zext16(d[19]), d[17] = a.sz, d[18] = b.sz;
    d[12] = a.sxy, d[13] = b.sxy;
  } else {
    last = gte_plain_vertex<planned, dome>(k, d, flag);
    d[16] = gte_zext16(d[17]), d[17] = gte_zext16(d[18]), d[18] = gte_zext16(d[19]);
    d[12] = d[13], d[13] = d[14];
  }
  gte_plain_finish<rtpt, planned>(d, c, flag, last, z1, z2, cpu->gte_canonical != 0);
}

// Declared before the lanes' target region, so that nothing of it takes that target.
template <bool rtpt>
void gte_run_projection_adjusted(CPUState* cpu, uint32_t command);

// GCC's target pragma covers the templates the region instantiates; clang's does not, so a clang
// build (the fuzz preset) takes the scalar path, which gives the same results.
#if defined(__x86_64__) && !defined(__clang__)
#define TV_GTE_LANES 1
// An RTPT's three vertices side by side, one 64-bit lane each, for hosts with AVX2. The lanes give
// the scalar results exactly while a vertex sets no flag; a vertex that would (a saturated IR, a
// depth outside 0..0x7FFF, a divide overflow, a screen point off the +-0x400 range) goes back to
// the scalar path, which works out the flags.
#pragma GCC push_options
#pragma GCC target("avx2")

// Row r of RT times each lane's vertex, plus TR's row in 4.12 units. The vertex words, Z's upper
// half cleared, meet the row's three coefficients as they lie in the register words (RTr1 RTr2 RTr3
// and one word of the next row, at bytes 0, 6 and 12): one vpmaddwd gives X*RTr1+Y*RTr2 in each
// lane's low dword and Z*RTr3 in its high one. The pair sum lies in -2^31+2^16..2^31 (it wraps only
// when all four are -0x8000) and the Z product in -2^30+2^15..2^30, so each is biased into 0..2^32-1
// (kLkRowBias, whose dwords add up to 2^32); the low one then read with all ones above it (minus
// 2^32) and the high one shifted down add up to the exact sum.
// tr4096 holds TRX, TRY and TRZ times 0x1000 in its first three lanes.
template <int r>
[[gnu::always_inline]] inline __m256i gte_lanes_row(const uint32_t* c, __m256i v, __m256i bias, __m256i ones,
                                                   __m256i tr4096) {
  uint64_t rt;
  std::memcpy(&rt, reinterpret_cast<const char*>(c) + 6 * r, sizeof rt);
  const __m256i p = _mm256_add_epi32(_mm256_madd_epi16(v, _mm256_set1_epi64x(static_cast<int64_t>(rt))), bias);
  const __m256i tr = _mm256_permute4x64_epi64(tr4096, r * 0x55);
  return _mm256_add_epi64(_mm256_add_epi64(_mm256_blend_epi32(p, ones, 0xAA), tr), _mm256_srli_epi64(p, 32));
}

// What the lanes read besides the register words: H after any fov scale.
struct GteLanesConst {
  uint32_t h;
};

// Two adjacent register words as one, for a broadcast straight from the block.
[[gnu::always_inline]] inline uint64_t gte_lanes_word_pair(const uint32_t* w) {
  uint64_t v;
  std::memcpy(&v, w, sizeof v);
  return v;
}

// The lanes' results by lane, for a command some of whose vertices need the scalar path.
struct GteLanesResult {
  uint64_t mac[3][4], q[4], sz[4], sxy[4];
};

// The lanes' constants as whole vectors in memory, read through a pointer the compiler cannot see
// through: it would otherwise build each dword splat through a general register, three instructions
// where a memory operand costs none.
struct alignas(32) GteLanesVec {
  uint32_t w[8];
};
constexpr GteLanesVec gte_lanes_splat64(uint64_t v) {
  const uint32_t lo = static_cast<uint32_t>(v), hi = static_cast<uint32_t>(v >> 32);
  return {{lo, hi, lo, hi, lo, hi, lo, hi}};
}
constexpr GteLanesVec gte_lanes_splat32(uint32_t v) { return gte_lanes_splat64(uint64_t{v} << 32 | v); }

// gte_plain_entry's test on TR, on the words: |TR| <= kTrSafe is one unsigned test, TR + kTrSafe
// <= 2 * kTrSafe, made signed by flipping the top bit.
constexpr int64_t kTrSafe = kMacSafeStart >> 12;
static_assert(kTrSafe * 0x1000 <= kMacSafeStart && (kTrSafe + 1) * 0x1000 > kMacSafeStart);

enum GteLanesK : int {
  kLkTrBias, kLkTrSpan, kLkIrBias, kLkIrBiasLm, kLkIrOut, kLkIrOutLm, kLkMantissa, kLkSeedRound, kLkNormBit,
  kLkShiftBase, kLkNewton, kLkHalf, kLkRound16, kLkQMax, kLkScreenBias, kLkRgbMax, kLkToDouble, kLkVertexMask,
  kLkRowBias, kLkOnes, kLkRgbWeights, kLkHMask, kLkVertexLanes, kLkTallyPick, kLkIr0Max, kLkCount
};
// The lanes' constants, the divide's seeds and MAC0's flag table, behind one base address.
struct GteLanesTables {
  GteLanesVec k[kLkCount];
  GteLanesSeed seed;
  uint32_t mac0_flags[3];
};
constexpr GteLanesTables kGteLanesTables = {{
    gte_lanes_splat32(static_cast<uint32_t>(kTrSafe) + 0x80000000u),
    gte_lanes_splat32(static_cast<uint32_t>(2 * kTrSafe) ^ 0x80000000u),
    gte_lanes_splat32(0x8000),
    gte_lanes_splat32(0),
    gte_lanes_splat64(0xFFFF0000u),
    gte_lanes_splat64(0xFFFF8000u),
    gte_lanes_splat64(0x7FFFFF),
    gte_lanes_splat64(0x4000),
    gte_lanes_splat64(0x8000),
    gte_lanes_splat64(142),
    gte_lanes_splat64(0x2000080),
    gte_lanes_splat64(0x80),
    gte_lanes_splat64(0x8000),
    gte_lanes_splat64(0x1FFFF),
    gte_lanes_splat64(uint64_t{1} << 26),
    gte_lanes_splat32(0x001F001F),
    gte_lanes_splat64(0x4338000000000000),  // 1.5 * 2^52
    gte_lanes_splat64(0x0000FFFFFFFFFFFF),
    gte_lanes_splat64(0x800100007FFF0000),
    gte_lanes_splat64(~uint64_t{0}),
    gte_lanes_splat64(0x0000040000200001),
    gte_lanes_splat64(0xFFFF),
    {{~0u, ~0u, ~0u, ~0u, ~0u, ~0u, 0, 0}},
    {{0x09080504u, 0x80800D0Cu, 0x80808080u, 0x80808080u, 0, 0, 0, 0}},  // words 2, 4, 6 of four dwords
    gte_lanes_splat32(0x1000),
}, GteLanesSeed{}, {kGteMac0Flags[0], kGteMac0Flags[1], kGteMac0Flags[2]}};

[[gnu::always_inline]] inline const GteLanesTables* gte_lanes_k_table() {
  const GteLanesTables* t = &kGteLanesTables;
  asm("" : "+r"(t));
  return t;
}
[[gnu::always_inline]] inline __m256i gte_lanes_k(const GteLanesTables* t, GteLanesK i) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(t->k + i));
}
[[gnu::always_inline]] inline __m128i gte_lanes_k128(const GteLanesTables* t, GteLanesK i) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(t->k + i));
}

// gte_ratio_apply on the lanes where near is set. |X| <= 2^32 there (IR1 and the quotient in range)
// and num <= 2^18, so num * X is exact in a double and the quotient's rounding error stays below
// 1/den, too little to move its truncation; integers below 2^51 cross between the two forms by
// adding 1.5 * 2^52.
[[gnu::always_inline]] inline __m256i gte_lanes_ratio(__m256i x, __m256i near, const GteLanesTables* kt) {
  const __m256i bias = gte_lanes_k(kt, kLkToDouble);
  const __m256d bias_d = _mm256_castsi256_pd(bias);
  const __m256d xd = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(x, bias)), bias_d);
  const __m256d n = _mm256_mul_pd(xd, _mm256_broadcast_sd(&s_ws_xnum_d));
  const __m256d qd =
      _mm256_round_pd(_mm256_div_pd(n, _mm256_broadcast_sd(&s_ws_xden_d)), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256i r = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(qd, bias_d)), bias);
  return _mm256_castpd_si256(
      _mm256_blendv_pd(_mm256_castsi256_pd(x), _mm256_castsi256_pd(r), _mm256_castsi256_pd(near)));
}

// The plan's per-command parts as an adjusted RTPT entry takes them: read from s_plan as the command
// runs (kPlanRead), or fixed when gte_rtpt_entry_refresh chose the entry (bits: the SZ tally, the H
// scale or publication aside), the entry then being replaced whenever the plan changes.
enum : int { kPlanRead = -1, kPlanTally = 1, kPlanAside = 2 };
template <int plan>
[[gnu::always_inline]] inline bool gte_plan_tally() {
  return plan == kPlanRead ? s_plan.tally_far != 0 : (plan & kPlanTally) != 0;
}
template <int plan>
[[gnu::always_inline]] inline bool gte_plan_aside() {
  return plan == kPlanRead ? s_plan.aside != 0 : (plan & kPlanAside) != 0;
}

// gte_plain_entry's test on TR (kTrSafe), a dword per word.
[[gnu::always_inline]] inline bool gte_lanes_tr_out(const uint32_t* c, const GteLanesTables* kt) {
  const __m128i tr_bad = _mm_cmpgt_epi32(
      _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 5)), gte_lanes_k128(kt, kLkTrBias)),
      gte_lanes_k128(kt, kLkTrSpan));
  return (_mm_movemask_ps(_mm_castsi128_ps(tr_bad)) & 7) != 0;
}

// Vertex i of a command the lanes gave back: the scalar path where its bit in bad is set.
template <bool planned>
[[gnu::always_inline]] inline GtePlainVertex gte_lanes_vertex(const GtePlainConst& k, const uint32_t* d, int i, int bad,
                                                              const GteLanesResult& part, uint32_t& flag) {
  if (bad & (1 << i)) return gte_plain_vertex<planned, false>(k, d + 2 * i, flag);
  GtePlainVertex o;
  for (int j = 0; j < 3; ++j) o.mac[j] = o.ir[j] = static_cast<int32_t>(part.mac[j][i]);
  o.q = static_cast<uint32_t>(part.q[i]), o.sz = static_cast<uint32_t>(part.sz[i]);
  o.sxy = static_cast<uint32_t>(part.sxy[i]);
  return o;
}

// gte_sz_take_full in the lanes' encoding, which takes the queue twice as many depths at a time.
[[gnu::noinline]] void gte_sz_take_full_lanes(uint32_t n) { gte_sz_take_queue(n); }

// The lanes' results of a command they give back. A file-scope record (the GTE runs on the emulator
// thread alone) rather than one in the lanes' frame or vector arguments, either of which makes the
// lanes realign the stack on every command.
GteLanesResult s_lanes_part;

// The vertices the lanes gave back (bits of bad), the others' results in s_lanes_part; h is H after
// any fov scale. TR too near the 44-bit edge for the register-word path sends the whole command to
// the working copy (the common form's lanes leave that test to here).
template <bool planned>
[[gnu::noinline]] void gte_lanes_scalar(CPUState* cpu, uint32_t command, uint32_t h, int bad) {
  constexpr GteProjectKind kCopy = planned ? GteProjectKind::kDeferredX : GteProjectKind::kPlain;
  uint32_t* d = cpu->gte_data;
  uint32_t* c = cpu->gte_ctrl;
  GtePlainConst k;
  for (int i = 0; i < 3; ++i) k.tr[i] = int64_t{static_cast<int32_t>(c[5 + i])} * 0x1000;
  if (!gte_tr_safe(k.tr)) {
    gte_run_projection_copy<kCopy, true>(cpu, command);
    return;
  }
  const GteLanesResult& part = s_lanes_part;
  k.h = h, k.ofx = static_cast<int32_t>(c[24]), k.ofy = static_cast<int32_t>(c[25]);
  gte_plain_matrix<planned, false>(c, command, k);
  uint32_t flag = 0;
  const GtePlainVertex a = gte_lanes_vertex<planned>(k, d, 0, bad, part, flag);
  const GtePlainVertex b = gte_lanes_vertex<planned>(k, d, 1, bad, part, flag);
  const GtePlainVertex last = gte_lanes_vertex<planned>(k, d, 2, bad, part, flag);
  d[16] = gte_zext16(d[19]), d[17] = a.sz, d[18] = b.sz;
  d[12] = a.sxy, d[13] = b.sxy;
  gte_plain_finish<true, planned>(d, c, flag, last, a.sz, b.sz, cpu->gte_canonical != 0);
}

// gte_plain_close for a command whose vertices set no flag, from the lanes' quotients (the third in
// lane 2): the depth cue's sum and IR0 in a vector register, and only the flags in general ones.
[[gnu::always_inline]] inline void gte_lanes_close(uint32_t* d, uint32_t* c, __m256i q, bool canonical,
                                                   const GteLanesTables* kt) {
  const __m128i dqa = _mm_cvtepi16_epi64(_mm_loadu_si32(c + 27));
  const __m128i dqb = _mm_cvtepi32_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + 28)));
  const __m128i m0 = _mm_add_epi64(_mm_mul_epi32(_mm256_extracti128_si256(q, 1), dqa), dqb);
  d[24] = static_cast<uint32_t>(_mm_cvtsi128_si32(m0));
  // |m0| < 2^33, so the low dword of the logical shift is IR0 before its clamp.
  const __m128i ir0 = _mm_min_epi32(_mm_max_epi32(_mm_srli_epi64(m0, 12), _mm_setzero_si128()),
                                    gte_lanes_k128(kt, kLkIr0Max));
  d[8] = static_cast<uint32_t>(_mm_cvtsi128_si32(ir0));
  const int64_t s = _mm_cvtsi128_si64(m0);
  // IR0 saturates where the sum lies outside 0..0x1000FFF.
  c[31] = kt->mac0_flags[((s + 0x80000000LL) >> 32) + 1] | uint32_t(uint64_t(s) > 0x1000FFFu) << 12;
  if (!canonical) [[unlikely]] gte_pack_untouched_words(d, c);
}

// The command form nearly every RTPT has: sf set, lm clear. Its lanes shift by constants and test
// no translation: a vertex with IR1-IR3 in range under sf has a sum within 2^27 of zero, so TR * 4096
// lies within 2^27 + 3 * 2^30 of zero, far inside the 44-bit range, and a command with any other
// vertex goes to gte_lanes_scalar, which tests TR.
constexpr uint32_t kLanesFormBits = 1u << 19 | 1u << 10, kLanesForm = 1u << 19;

// The whole command with every data and FLAG word written, the vertices that would set a flag by
// the scalar path. common: the command has kLanesForm.
template <bool planned, int plan, bool common>
[[gnu::always_inline]] inline void gte_lanes_rtpt(CPUState* cpu, uint32_t command, const GteLanesConst& k,
                                                  const GteLanesTables* kt) {
  uint32_t* d = cpu->gte_data;
  const uint32_t* c = cpu->gte_ctrl;
  // XY0 Z0 XY1 Z1 XY2 Z2 and two words no lane looks at: the even dword of lane i is XYi.
  const __m256i v =
      _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d)), gte_lanes_k(kt, kLkVertexMask));
  const __m256i row_bias = gte_lanes_k(kt, kLkRowBias), ones = gte_lanes_k(kt, kLkOnes);
  const __m256i tr4096 =
      _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 5))), 12);
  const __m256i sum0 = gte_lanes_row<0>(c, v, row_bias, ones, tr4096);
  const __m256i sum1 = gte_lanes_row<1>(c, v, row_bias, ones, tr4096);
  const __m256i sum2 = gte_lanes_row<2>(c, v, row_bias, ones, tr4096);
  // The low dword of a logical shift is the arithmetic shift's: the MACs.
  __m256i mac0, mac1, mac2;
  if (common) {
    mac0 = _mm256_srli_epi64(sum0, 12), mac1 = _mm256_srli_epi64(sum1, 12), mac2 = _mm256_srli_epi64(sum2, 12);
  } else {
    const __m128i sh = _mm_cvtsi32_si128(gte_shift(command));
    mac0 = _mm256_srl_epi64(sum0, sh), mac1 = _mm256_srl_epi64(sum1, sh), mac2 = _mm256_srl_epi64(sum2, sh);
  }
  // IR1-IR3 in range (-0x8000, or 0 with lm, to 0x7FFF): each MAC's low dword plus the bias has no
  // bit of the out-of-range mask set. The high dwords are not looked at.
  const int lm = common ? 0 : gte_lm(command);
  const __m256i ir_bias = gte_lanes_k(kt, GteLanesK(kLkIrBias + lm));
  __m256i out = _mm256_and_si256(
      _mm256_or_si256(_mm256_or_si256(_mm256_add_epi32(mac0, ir_bias), _mm256_add_epi32(mac1, ir_bias)),
                      _mm256_add_epi32(mac2, ir_bias)),
      gte_lanes_k(kt, GteLanesK(kLkIrOut + lm)));
  // A depth in 0..0x7FFF (sum2 in 0..2^27-1); then SZ3's high dword is zero.
  out = _mm256_or_si256(out, _mm256_srli_epi64(sum2, 27));
  const __m256i sz = _mm256_srli_epi64(sum2, 12);
  // H, unsigned, from its word unless the plan scaled it.
  const __m256i h = planned && gte_plan_aside<plan>()
                        ? _mm256_set1_epi64x(k.h)
                        : _mm256_and_si256(_mm256_set1_epi64x(static_cast<int64_t>(gte_lanes_word_pair(c + 26))),
                                           gte_lanes_k(kt, kLkHMask));
  // H < 2 * SZ3, else the divide overflows: where the depth is in range, 2 * SZ3 + ~H (2 * SZ3 - H - 1)
  // is negative exactly then.
  const __m256i divide_over = _mm256_add_epi64(_mm256_add_epi64(sz, sz), _mm256_xor_si256(h, ones));
  out = _mm256_or_si256(out, _mm256_srli_epi64(divide_over, 63));
  // The divide (gte_unr_divide). A depth below 2^15 converts to float exactly: the exponent gives
  // its leading zeros, the top of the mantissa the normalised divisor and the seed's index.
  const __m256i f = _mm256_castps_si256(_mm256_cvtepi32_ps(sz));
  const __m256i m = _mm256_and_si256(f, gte_lanes_k(kt, kLkMantissa));
  const __m256i idx = _mm256_srli_epi64(_mm256_add_epi64(m, gte_lanes_k(kt, kLkSeedRound)), 15);
  // Three broadcast loads and two blends rather than a gather, which microcode mitigations make slow
  // on some hosts, or inserts through general registers, which crowd the shuffle port. Any float's
  // mantissa gives an index of at most 256, so even a lane that is not used reads in bounds; only the
  // low dword of each lane is multiplied.
  const __m128i i01 = _mm256_castsi256_si128(idx), i2 = _mm256_extracti128_si256(idx, 1);
  const float* seed = kt->seed.u;
  const __m256i u = _mm256_blend_epi32(
      _mm256_blend_epi32(_mm256_castps_si256(_mm256_broadcast_ss(seed + _mm_cvtsi128_si64(i01))),
                         _mm256_castps_si256(_mm256_broadcast_ss(seed + _mm_extract_epi64(i01, 1))), 0x0C),
      _mm256_castps_si256(_mm256_broadcast_ss(seed + _mm_cvtsi128_si64(i2))), 0x30);
  const __m256i dn = _mm256_or_si256(_mm256_srli_epi64(m, 8), gte_lanes_k(kt, kLkNormBit));
  const __m256i n = _mm256_sllv_epi64(h, _mm256_sub_epi64(gte_lanes_k(kt, kLkShiftBase), _mm256_srli_epi64(f, 23)));
  // Every step stays positive and, but for the last product, below 2^32.
  const __m256i t = _mm256_srli_epi64(_mm256_sub_epi64(gte_lanes_k(kt, kLkNewton), _mm256_mul_epu32(dn, u)), 8);
  const __m256i r = _mm256_srli_epi64(_mm256_add_epi64(gte_lanes_k(kt, kLkHalf), _mm256_mul_epu32(t, u)), 8);
  __m256i q = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epu32(n, r), gte_lanes_k(kt, kLkRound16)), 16);
  q = _mm256_min_epi32(q, gte_lanes_k(kt, kLkQMax));
  __m256i xq = _mm256_mul_epi32(mac0, q);
  // TR's test after the lanes' work rather than before it: the vertices' dependency chain then starts
  // with the command's first instructions.
  int tr_bad = 0;
  if (!common) tr_bad = gte_lanes_tr_out(c, kt) ? 7 : 0;
  // The X ratio of a planned command, for the vertices nearer than its bound (often none). It sees
  // only vertices whose IR1 and divide are in range; otherwise the near ones go the scalar way too.
  if (planned) {
    const __m256i near = _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<int64_t>(s_plan.x_below_wide)), sz);
    if (!_mm256_testz_si256(near, gte_lanes_k(kt, kLkVertexLanes))) {
      if (!_mm256_testz_si256(out, gte_lanes_k(kt, kLkVertexLanes)) || !s_ws_x_lanes) [[unlikely]]
        out = _mm256_or_si256(out, near);
      else
        xq = gte_lanes_ratio(xq, near, kt);
    }
  }
  // OFX and OFY sign-extended by one load, then each broadcast.
  const __m256i of = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 24)));
  const __m256i x = _mm256_add_epi64(xq, _mm256_permute4x64_epi64(of, 0x00));
  const __m256i y = _mm256_add_epi64(_mm256_mul_epi32(mac1, q), _mm256_permute4x64_epi64(of, 0x55));
  // SX and SY in -0x400..0x3FF: X and Y in -2^26..2^26-1, which also keeps MAC0 in range.
  const __m256i bias = gte_lanes_k(kt, kLkScreenBias);
  out = _mm256_or_si256(
      out, _mm256_srli_epi64(_mm256_or_si256(_mm256_add_epi64(x, bias), _mm256_add_epi64(y, bias)), 27));
  // SX from X's bits 16-31 and SY from Y's in each lane's low dword; the high dwords are never read.
  const __m256i sxy = _mm256_blend_epi16(_mm256_srli_epi64(x, 16), y, 0xAA);
  // Every vertex in range: no bit of out set in the three lanes.
  if (!_mm256_testz_si256(out, gte_lanes_k(kt, kLkVertexLanes)) | (tr_bad != 0)) [[unlikely]] {
    const __m256i good = _mm256_cmpeq_epi64(out, _mm256_setzero_si256());
    const int bad = (~_mm256_movemask_pd(_mm256_castsi256_pd(good)) & 7) | tr_bad;
    GteLanesResult& part = s_lanes_part;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(part.mac[0]), mac0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(part.mac[1]), mac1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(part.mac[2]), mac2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(part.q), q);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(part.sz), sz);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(part.sxy), sxy);
    gte_lanes_scalar<planned>(cpu, command, k.h, bad);
    return;
  }
  // The third vertex's MAC1-MAC3, which are its IR1-IR3 in range: the 16-byte stores of them reach
  // SXY0 and IRGB, both written after.
  const __m128i m3 = _mm256_extracti128_si256(_mm256_unpacklo_epi64(_mm256_unpacklo_epi32(mac0, mac1), mac2), 1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 9), m3);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 25), m3);
  // SXY0 SXY1 SXY2 SXY2, then SZ0 (the old SZ3, put in after) SZ1 SZ2 SZ3: one permute of the screen
  // points with the depths in their odd dwords, and one store.
  const uint32_t sz0 = gte_zext16(d[19]);
  const __m256i pick = _mm256_setr_epi32(0, 2, 4, 4, 0, 1, 3, 5);
  const __m256i screen = _mm256_blend_epi32(sxy, _mm256_slli_epi64(sz, 32), 0xAA);
  const __m256i placed = _mm256_permutevar8x32_epi32(screen, pick);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 12), placed);
  d[16] = sz0;
  // gte_ir_to_rgb15 on the three IRs: each IR / 128 as a word (negatives saturated to 0) at most 31,
  // then R + 32 G and 1024 B (the fourth word weighed by 0) by one multiply-add and one pair sum.
  const __m128i ir7 = _mm_srai_epi32(m3, 7);
  const __m128i comp = _mm_min_epu16(_mm_packus_epi32(ir7, ir7), gte_lanes_k128(kt, kLkRgbMax));
  const __m128i rgb = _mm_madd_epi16(comp, gte_lanes_k128(kt, kLkRgbWeights));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 28), _mm_hadd_epi32(rgb, rgb));
  // gte_plain_tally's queue, the three depths in one store; from the register, since a load of the
  // words just stored in two parts waits for both stores.
  if (planned && gte_plan_tally<plan>()) {
    const uint32_t nq = s_sz_pending_n;
    const __m128i sz4 = _mm256_extracti128_si256(placed, 1);
    const __m128i z3 = _mm_shuffle_epi8(sz4, gte_lanes_k128(kt, kLkTallyPick));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(s_sz_pending + nq), z3);
    s_sz_pending_n = nq + 3;
    if (nq + 3 >= kSzPendingCap) [[unlikely]] gte_sz_take_full_lanes(nq + 3);
  }
  gte_lanes_close(d, cpu->gte_ctrl, q, cpu->gte_canonical != 0, kt);
}

// Plain or planned RTPT without the dome ratio, the lanes first.
template <bool planned, int plan = kPlanRead, bool common = true>
[[gnu::always_inline]] inline void gte_project_rtpt_lanes(CPUState* cpu, uint32_t command);

// Every other command form, out of line.
template <bool planned, int plan>
[[gnu::noinline]] void gte_project_rtpt_lanes_any_form(CPUState* cpu, uint32_t command) {
  gte_project_rtpt_lanes<planned, plan, false>(cpu, command);
}

template <bool planned, int plan, bool common>
[[gnu::always_inline]] inline void gte_project_rtpt_lanes(CPUState* cpu, uint32_t command) {
  if (common && (command & kLanesFormBits) != kLanesForm) [[unlikely]] {
    gte_project_rtpt_lanes_any_form<planned, plan>(cpu, command);
    return;
  }
  const uint32_t* c = cpu->gte_ctrl;
  const GteLanesTables* kt = gte_lanes_k_table();
  GteLanesConst k;
  k.h = static_cast<uint16_t>(c[26]);
  // The fov scale's call first, so that nothing of the lanes has to survive it (a command that then
  // takes the working copy publishes the same values again, which changes nothing).
  if (planned && gte_plan_aside<plan>()) [[unlikely]]
    k.h = gte_plain_aside(k.h, static_cast<int32_t>(c[24]), static_cast<int32_t>(c[25]));
  gte_lanes_rtpt<planned, plan, common>(cpu, command, k, kt);
}


// The plain kind's RTPT under the precision layer, its notes or the replay sandbox.
[[gnu::noinline]] void gte_run_rtpt_lanes_noted(CPUState* cpu, uint32_t command) {
  const bool notes = (g_pgxp_active | g_gte_geom_enabled | g_gte_fg_enabled) && !g_gte_replay_sandbox;
  if (!notes)
    gte_project_rtpt_lanes<false>(cpu, command);
  else
    gte_run_projection_copy<GteProjectKind::kPlain, true>(cpu, command);
  gte_projection_done<true>();
}

// An RTPT entered straight from the command. The plain kind (gte_run_projection_out's work) has one
// test for everything that notes the command or mutes its count; an adjusted one takes the setters'
// plan without the dome ratio in the lanes, everything else as gte_run_projection_adjusted decides.
// charge: the GTE's busy cycles too, as gte_execute charges them, so that the command ends here. A
// fixed plan (not kPlanRead) is one the lanes take.
template <bool adjusted, bool charge, int plan = kPlanRead>
[[gnu::always_inline]] inline void gte_rtpt_lanes_entry(CPUState* cpu, uint32_t command) {
  if (!adjusted) {
    if ((g_pgxp_active | g_gte_geom_enabled | g_gte_fg_enabled | g_gte_replay_sandbox) != 0) [[unlikely]] {
      gte_run_rtpt_lanes_noted(cpu, command);
    } else {
      gte_project_rtpt_lanes<false>(cpu, command);
      gte_note_projected(3);
    }
  } else if (((plan == kPlanRead ? s_plan.lanes_off : 0) | g_ws_gte_questions | g_gte_replay_sandbox |
              g_pgxp_active | g_gte_geom_enabled | g_gte_fg_enabled) == 0) [[likely]] {
    gte_project_rtpt_lanes<true, plan>(cpu, command);
    gte_note_projected(3);
  } else {
    gte_run_projection_adjusted<true>(cpu, command);
  }
  if (charge) psx_gte_set(cpu, psx_gte_cmd_latency(kCmdRtpt));
}

template <bool adjusted, bool charge, int plan = kPlanRead>
[[gnu::noinline]] void gte_run_rtpt_lanes(CPUState* cpu, uint32_t command) {
  gte_rtpt_lanes_entry<adjusted, charge, plan>(cpu, command);
}

// The same lanes in AVX-512's encodings, still 256 bits wide (so no lower clock than AVX2's):
// shifts and broadcasts straight from memory and general registers, about 5 % of an RTPT.
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512vl,avx512bw,avx512dq")
template <bool adjusted, bool charge, int plan = kPlanRead>
[[gnu::noinline]] void gte_run_rtpt_lanes_evex(CPUState* cpu, uint32_t command) {
  gte_rtpt_lanes_entry<adjusted, charge, plan>(cpu, command);
}
#pragma GCC pop_options

#pragma GCC pop_options
#else
#define TV_GTE_LANES 0
#endif

#if TV_GTE_LANES
// The best lanes the host has (gte_rtpt_lanes_enable's levels), asked once.
int gte_lanes_host_level() {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return 0;
  const bool evex = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                    __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
  return evex ? 2 : 1;
}
const int s_gte_lanes_host = gte_lanes_host_level();
int s_gte_lanes = s_gte_lanes_host;

// RTPT's entries for each level, by s_gte_adjust != 0: without the busy-cycle charge, then with it;
// and charged under a plan the lanes take, by its fixed parts.
using GteRtptEntry = void (*)(CPUState*, uint32_t);
struct GteRtptEntries {
  GteRtptEntry run[2], charged[2], planned[4];
};
constexpr GteRtptEntries kGteRtptEntries[3] = {
    {},
    {{gte_run_rtpt_lanes<false, false>, gte_run_rtpt_lanes<true, false>},
     {gte_run_rtpt_lanes<false, true>, gte_run_rtpt_lanes<true, true>},
     {gte_run_rtpt_lanes<true, true, 0>, gte_run_rtpt_lanes<true, true, 1>, gte_run_rtpt_lanes<true, true, 2>,
      gte_run_rtpt_lanes<true, true, 3>}},
    {{gte_run_rtpt_lanes_evex<false, false>, gte_run_rtpt_lanes_evex<true, false>},
     {gte_run_rtpt_lanes_evex<false, true>, gte_run_rtpt_lanes_evex<true, true>},
     {gte_run_rtpt_lanes_evex<true, true, 0>, gte_run_rtpt_lanes_evex<true, true, 1>,
      gte_run_rtpt_lanes_evex<true, true, 2>, gte_run_rtpt_lanes_evex<true, true, 3>}},
};
const GteRtptEntries* s_gte_rtpt = &kGteRtptEntries[s_gte_lanes_host];
#endif

// A planned command on the register words, out of line so that its caller stays light.
template <bool rtpt, bool dome>
[[gnu::noinline]] void gte_project_planned(CPUState* cpu, uint32_t command) {
  gte_project_plain_words<rtpt, true, dome>(cpu, command);
}

// charge: the GTE's busy cycles too, as gte_execute charges them.
template <GteProjectKind kind, bool rtpt, bool charge = false>
[[gnu::noinline]] void gte_run_projection_out(CPUState* cpu, uint32_t command) {
  const bool notes = (g_pgxp_active | g_gte_geom_enabled | g_gte_fg_enabled) && !g_gte_replay_sandbox;
  if (kind == GteProjectKind::kPlain && !notes) [[likely]]
    gte_project_plain_words<rtpt, false>(cpu, command);
  else
    gte_run_projection_copy<kind, rtpt>(cpu, command);
  gte_projection_done<rtpt>();
  if (charge) psx_gte_set(cpu, psx_gte_cmd_latency(rtpt ? kCmdRtpt : kCmdRtps));
}

// The adjusted kinds, each in its own function so that none crowds another's registers. The
// deferred one is the common case (widescreen without the precision layer).
template <bool rtpt>
[[gnu::noinline]] void gte_run_projection_adjusted(CPUState* cpu, uint32_t command) {
  // Everything that keeps a command off the setters' plan, in one test; nothing notes it either.
  if ((s_plan.off | g_ws_gte_questions | g_gte_replay_sandbox | g_pgxp_active | g_gte_geom_enabled |
       g_gte_fg_enabled) == 0) [[likely]] {
    if (s_plan.dome)
      gte_project_planned<rtpt, true>(cpu, command);
    else
      gte_project_planned<rtpt, false>(cpu, command);
    gte_note_projected(rtpt ? 3 : 1);
    return;
  }
  const bool notes = (g_pgxp_active | g_gte_geom_enabled | g_gte_fg_enabled) && !g_gte_replay_sandbox;
  if (s_gte_adjust == 1 && !notes) {
    // Asked, replayed or per-command: the working copy sets itself up.
    gte_run_projection_copy<GteProjectKind::kDeferredX, rtpt>(cpu, command);
    gte_projection_done<rtpt>();
  } else if (s_gte_adjust == 1) {
    gte_run_projection_out<GteProjectKind::kAdjusted, rtpt>(cpu, command);
  } else {
    gte_run_projection_out<GteProjectKind::kPosed, rtpt>(cpu, command);
  }
}

// The render-pass hook may rewrite RT/TR for this one command.
template <bool rtpt>
[[gnu::noinline]] void gte_run_projection_hooked(CPUState* cpu, uint32_t command) {
  uint32_t saved[8];
  std::memcpy(saved, cpu->gte_ctrl, sizeof saved);
  const int restore = g_psx_projection_command(cpu, command, rtpt);
  if (s_gte_adjust == 0)
    gte_run_projection_out<GteProjectKind::kPlain, rtpt>(cpu, command);
  else
    gte_run_projection_adjusted<rtpt>(cpu, command);
  if (restore) std::memcpy(cpu->gte_ctrl, saved, sizeof saved);
}

// Chosen before any kind's function is entered, so none pays for another's frame.
template <bool rtpt>
[[gnu::always_inline]] inline void gte_run_projection(CPUState* cpu, uint32_t command) {
  if (g_psx_projection_command) [[unlikely]]
    gte_run_projection_hooked<rtpt>(cpu, command);
#if TV_GTE_LANES
  else if (rtpt && s_gte_lanes)
    s_gte_rtpt->run[s_gte_adjust != 0](cpu, command);
#endif
  else if (s_gte_adjust != 0) [[unlikely]]
    gte_run_projection_adjusted<rtpt>(cpu, command);
  else
    gte_run_projection_out<GteProjectKind::kPlain, rtpt>(cpu, command);
}

[[gnu::noinline]] void gte_run_other(CPUState* cpu, uint32_t command) {
  const uint32_t op = command & 0x3F;
  const GteCommandFn fn = s_gte_commands.fn[op];
  // A stray COP2 word must leave a crash report rather than vanish.
  if (!fn)
    psx_fatal_haltf("GTE: unknown command 0x%02X (command word 0x%07X, cpu pc 0x%08X)", op, command & 0x1FFFFFFu,
                    cpu->pc);

  GTEState g;
  gte_unpack(cpu, &g);
  if (g_pgxp_active && op == kCmdMvmva && !g_gte_replay_sandbox) [[unlikely]] {
    const GTEState before = g;
    fn(&g, command);
    gte_note_mvmva(before, g, command);
  } else {
    fn(&g, command);
  }
  gte_pack(&g, cpu);
  if (g_pgxp_active) [[unlikely]] pgxp_gte_op_end(op);
}

inline void gte_run(CPUState* cpu, uint32_t command) {
  const uint32_t op = command & 0x3F;
  if (op == kCmdRtpt) return gte_run_projection<true>(cpu, command);
  if (op == kCmdRtps) return gte_run_projection<false>(cpu, command);
  gte_run_other(cpu, command);
}

// Every command with its busy cycles.
[[gnu::noinline]] void gte_execute_any(CPUState* cpu, uint32_t command) {
  gte_run(cpu, command);
  psx_gte_set(cpu, psx_gte_cmd_latency(command));
}

// RTPT's entry from gte_execute, busy cycles charged, for the lanes' level, s_gte_adjust and the
// plan as they stand, so that the entry tests only the render-pass hook.
void (*gte_rtpt_execute_entry())(CPUState*, uint32_t) {
#if TV_GTE_LANES
  if (s_gte_lanes && s_gte_adjust != 0 && !s_plan.lanes_off)
    return s_gte_rtpt->planned[(s_plan.tally_far ? kPlanTally : 0) | (s_plan.aside ? kPlanAside : 0)];
  if (s_gte_lanes) return s_gte_rtpt->charged[s_gte_adjust != 0];
#endif
  return gte_execute_any;
}
void (*s_gte_rtpt_execute)(CPUState*, uint32_t) = gte_rtpt_execute_entry();
void gte_rtpt_entry_refresh() { s_gte_rtpt_execute = gte_rtpt_execute_entry(); }

}  // namespace

extern "C" {

void gte_execute(CPUState* cpu, uint32_t command) {
  // The common projections charge their busy cycles themselves, so that this frameless entry
  // only jumps.
  const uint32_t op = command & 0x3F;
  if (op == kCmdRtpt) {
    if (!g_psx_projection_command) return s_gte_rtpt_execute(cpu, command);
  } else if (op == kCmdRtps) {
    if ((s_gte_adjust == 0) & !g_psx_projection_command)
      return gte_run_projection_out<GteProjectKind::kPlain, false, true>(cpu, command);
  }
  gte_execute_any(cpu, command);
}

void psx_hle_gte_execute(CPUState* cpu, uint32_t command) { gte_run(cpu, command); }

uint32_t gte_read_data(CPUState* cpu, uint32_t reg) {
  const uint32_t* d = cpu->gte_data;
  switch (reg) {
    case 1: case 3: case 5: case 8: case 9: case 10: case 11:
      return gte_sext16(d[reg]);
    case 7: case 16: case 17: case 18: case 19:
      return gte_zext16(d[reg]);
    case 15:
      return d[14];
    case 28: case 29:
      return gte_ir_to_rgb15(gte_lo16(d[9]), gte_lo16(d[10]), gte_lo16(d[11]));
    case 31:
      return gte_lzc(d[30]);
    default:
      return reg < 32 ? d[reg] : 0;
  }
}

uint32_t gte_read_ctrl(CPUState* cpu, uint32_t reg) {
  switch (reg) {
    case 4: case 12: case 20: case 26: case 27: case 29: case 30:
      return gte_sext16(cpu->gte_ctrl[reg]);
    default:
      return reg < 32 ? cpu->gte_ctrl[reg] : 0;
  }
}

void gte_write_data(CPUState* cpu, uint32_t reg, uint32_t value) {
  if (reg >= 32) return;
  if ((g_pgxp_active && !g_gte_replay_sandbox) | !cpu->gte_canonical) [[unlikely]]
    return gte_write_data_slow(cpu, reg, value);
  gte_store_data(cpu, reg, value);
}

void gte_write_ctrl(CPUState* cpu, uint32_t reg, uint32_t value) {
  if (reg >= 32) return;
  if (!cpu->gte_canonical) [[unlikely]] return gte_write_ctrl_from_raw(cpu, reg, value);
  gte_store_ctrl(cpu, reg, value);
}

void gte_canonicalize_cpu_state(CPUState* cpu) {
  gte_canonicalize_words(cpu);
  cpu->gte_canonical = 1;
  gte_precision_timeline_invalidate();
}

uint64_t gte_get_exec_count(void) { return 0; }

}  // extern "C"

// ---- Projection adjustments ----

int gte_rtpt_lanes_enable(int level) {
#if TV_GTE_LANES
  const int was = s_gte_lanes;
  s_gte_lanes = level < 0 ? 0 : level < s_gte_lanes_host ? level : s_gte_lanes_host;
  s_gte_rtpt = &kGteRtptEntries[s_gte_lanes];
  gte_rtpt_entry_refresh();
  return was;
#else
  (void)level;
  return 0;
#endif
}

void gte_set_display_aspect(int num, int den) {
  if (num <= 0 || den <= 0) {
    s_ws_xnum = s_ws_xden = 1;
  } else {
    const uint32_t a = 4u * uint32_t(den), b = 3u * uint32_t(num), g = gte_gcd(a, b);
    s_ws_xnum = int32_t(a / g);
    s_ws_xden = int32_t(b / g);
  }
  s_ws_xrecip = gte_ratio_recip(s_ws_xnum, s_ws_xden);
  s_ws_xnum_d = s_ws_xnum, s_ws_xden_d = s_ws_xden;
  s_ws_x_lanes = s_ws_xnum <= (1 << 18);
  gte_adjust_refresh();
}

int gte_ws_set_suppress(int on) {
  s_ws_suppress = on != 0;
  gte_adjust_refresh();
  return s_ws_suppress;
}
void gte_ws_set_far_threshold(int threshold) {
  s_ws_far_threshold = threshold;
  gte_adjust_refresh();
}
int gte_ws_get_far_threshold() { return s_ws_far_threshold; }

void gte_ws_get_sz_stats(uint32_t* min, uint32_t* max, uint32_t* count, uint32_t* far_count) {
  gte_sz_take_pending();
  if (min) *min = s_sz_count ? s_sz_min : 0;
  if (max) *max = s_sz_max;
  if (count) *count = s_sz_count;
  if (far_count) *far_count = s_sz_far;
  s_sz_min = 0x7FFFFFFF;
  s_sz_max = s_sz_count = s_sz_far = 0;
}

void gte_ws_set_dome_expand(int on, int num, int den) {
  s_ws_dome_on = on != 0;
  if (den > 0 && 4 * int64_t(den) < 3 * int64_t(num)) {
    s_ws_dome_num = 3 * num;
    s_ws_dome_den = 4 * den;
  } else {
    s_ws_dome_num = s_ws_dome_den = 1;
  }
  s_ws_dome_recip = gte_ratio_recip(s_ws_dome_num, s_ws_dome_den);
  gte_adjust_refresh();
}

void gte_ws_configure_dome_sites(const uint32_t* sites, int count) {
  count = count < 0 || !sites ? 0 : count > 32 ? 32 : count;
  for (int i = 0; i < count; ++i) s_ws_dome_sites[i] = sites[i] & 0x1FFFFFFFu;
  s_ws_dome_site_count = count;
  gte_adjust_refresh();
}

void gte_dome_probe(int on, int threshold) {
  s_probe_on = on != 0;
  if (threshold > 0) s_probe_threshold = threshold;
  if (s_probe_on) std::memset(s_probe, 0, sizeof s_probe);
  gte_adjust_refresh();
}

int gte_dome_probe_dump(int32_t* sites, int32_t* counts, int32_t* max_sz, int capacity) {
  int n = 0;
  for (const DomeProbeEntry& e : s_probe) {
    if (n >= capacity) break;
    if (!e.count) continue;
    if (sites) sites[n] = int32_t(e.site);
    if (counts) counts[n] = int32_t(e.count);
    if (max_sz) max_sz[n] = int32_t(e.max_sz);
    ++n;
  }
  return n;
}

void gte_set_fov_scale(int num, int den) {
  if (num > 0 && den > 0) s_h_scale_num = num, s_h_scale_den = den;
  else s_h_scale_num = s_h_scale_den = 1;
  gte_adjust_refresh();
}

void gte_render_pose_set(const PsxGteRenderPose* pose) {
  if (!pose) return;
  s_pose = *pose;
  static constexpr int32_t kIdentity[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  s_render_rotate = s_pose.size != 0 && std::memcmp(s_pose.rotation, kIdentity, sizeof kIdentity) != 0;
  s_view = {s_pose.view_x, s_pose.view_y, s_pose.view_z};
  gte_adjust_refresh();
}

void gte_render_pose_get(PsxGteRenderPose* out) {
  if (out) *out = s_pose;
}

void gte_render_view_set(const PsxGteRenderView* view) {
  if (!view) return;
  s_view = *view;
  s_pose.view_x = view->x, s_pose.view_y = view->y, s_pose.view_z = view->z;
  gte_adjust_refresh();
}

void gte_render_view_get(PsxGteRenderView* out) {
  if (out) *out = s_view;
}

void gte_postfx_projection_enable(int on) {
  const uint32_t word = s_postfx_gen.load();
  if ((word & 1) == uint32_t(on != 0)) return;
  s_postfx_gen.store(((word + 2) & ~1u) | (on != 0 ? 1u : 0u));
  std::atomic_thread_fence(std::memory_order_seq_cst);
  gte_adjust_refresh();
}

int gte_postfx_projection_read(GtePostfxProjection* out) {
  if (!out) return 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const uint32_t gen = s_postfx_gen.load();
    if (!(gen & 1)) return 0;
    const uint32_t seq = s_postfx_seq.load();
    if (seq & 1) continue;
    const uint32_t pub = s_postfx_pub_gen.load();
    const GtePostfxProjection v = {s_postfx_h.load(), s_postfx_ofx.load(), s_postfx_ofy.load()};
    if (s_postfx_seq.load() != seq || pub != gen) continue;
    *out = v;
    return 1;
  }
  return 0;
}

int gte_rtp_ring_total() { return 0; }
int gte_latch_total() { return 0; }
int gte_intpl_ring_total() { return 0; }
namespace {
int gte_empty_dump(char* buffer, int size) {
  if (buffer && size != 0) buffer[0] = '\0';
  return 0;
}
}  // namespace
int gte_rtp_ring_dump_json(char* buffer, int size, int) { return gte_empty_dump(buffer, size); }
int gte_latch_dump_json(char* buffer, int size, int) { return gte_empty_dump(buffer, size); }
int gte_intpl_ring_dump_json(char* buffer, int size, int) { return gte_empty_dump(buffer, size); }
int gte_fstat_dump_json(char* buffer, int size, int) { return gte_empty_dump(buffer, size); }
