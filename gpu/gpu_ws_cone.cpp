// The aspect cone (a 3D view-cone cull decided again in floating point, with a guard band,
// hysteresis and a render-queue budget) and angle widening (a Q12 half-angle constant opened by the
// screen-widening factor).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "gpu/gpu_ws_internal.h"
#include "gpu/gpu_ws_sites_internal.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"

namespace {

// Drops the segment bits, so 0x80010000 and 0xA0010000 name the same code address.
constexpr uint32_t kMask = 0x1FFFFFFFu;
// The order is the index into the site counters and the totals, and the debug copy exports it
// unchanged.
enum { kCalls, kIdentity43, kVanillaKeep, kVisibleKeep, kGuardKeep, kHysteresisKeep, kOutsideReject, kQueueReject };

// A margin in 320-pixel units.
int32_t to_320(int32_t v) {
  // Rescales to a half width of 160 with rounding: at a half width of 256, 64 becomes (10240 +
  // 128) / 256 = 40. The 64-bit product avoids overflow.
  const int64_t h = ws_cull_half_width();
  if (h == 160 || h <= 0) return v;
  return int32_t((int64_t(v) * 160 + h / 2) / h);
}

void count(WsAspectConeSite& s, int which) {
  ++s.counters[which];
  ++ws_aspect_cone_totals[which];
}

// Finds or creates the memory of one object at one site, probing eight slots. A free slot, or one
// unused for more than 120 frames, is taken over; if all eight are busy the oldest is evicted.
// Object 0 marks a free slot, so it never matches and has no history.
WsAspectConeState& cone_slot(uint32_t site, uint32_t object) {
  const uint32_t now = ws_frame();
  const uint32_t hash = ((object >> 2) * 0x9E3779B1u) ^ ((site >> 2) * 0x85EBCA77u);
  WsAspectConeState* oldest = nullptr;
  for (uint32_t i = 0; i < 8; ++i) {
    WsAspectConeState& e = ws_aspect_cone_state[(hash + i) & 511];
    if (e.site == site && e.object == object && e.object != 0) {
      e.frame = now;
      return e;
    }
    if (e.object == 0 || now - e.frame > 120) {
      e = {site, object, now, 0};
      return e;
    }
    if (!oldest || e.frame < oldest->frame) oldest = &e;
  }
  *oldest = {site, object, now, 0};
  return *oldest;
}

// Whether an object kept only by widening still fits its render queue.
bool queue_fits(uint32_t object) {
  // The first queue whose mask contains the type decides. A missing capacity or count address
  // means no limit. Capacity 64 with reserve 8 accepts a count below 56; testing cap <= reserve
  // first prevents the unsigned subtraction from wrapping.
  if (object == 0) return false;
  const uint32_t type = psx_read_byte(object + uint32_t(ws_aspect_cone_object_type_offset)) & 0xFF;
  if (type > 31) return true;
  for (int q = 0; q < 3; ++q) {
    if (!(ws_aspect_cone_queue_type_masks[q] & (1u << type))) continue;
    const uint32_t cap = ws_aspect_cone_queue_capacities[q], addr = ws_aspect_cone_queue_count_addrs[q];
    if (cap == 0 || addr == 0) return true;
    const uint32_t reserve = uint32_t(ws_aspect_cone_queue_reserve);
    if (cap <= reserve) return false;
    return (psx_read_half(addr) & 0xFFFF) < cap - reserve;
  }
  return true;
}

}  // namespace

WsAspectConeSite ws_aspect_cone_sites[256];
uint32_t ws_aspect_cone_forward_addr = 0;
int32_t ws_aspect_cone_forward_offsets[3] = {0, 2, 4};
int32_t ws_aspect_cone_object_type_offset = 0, ws_aspect_cone_hysteresis_pixels = 0, ws_aspect_cone_queue_reserve = 0;
uint32_t ws_aspect_cone_queue_count_addrs[3], ws_aspect_cone_queue_capacities[3], ws_aspect_cone_queue_type_masks[3];
WsAspectConeState ws_aspect_cone_state[512];
uint64_t ws_aspect_cone_totals[8];
uint32_t ws_aspect_cone_queue_highwater[3];
// Set while the margin is positive, so the history is cleared once on the return to the unwidened
// view and not on each call.
int ws_aspect_cone_wide_latched = 0;
WsAngleSite ws_angle_sites[256];
int32_t ws_angle_n = 0, ws_aspect_cone_n = 0;
uint64_t ws_angle_calls = 0, ws_angle_43_identity = 0;
uint32_t ws_angle_max_vanilla = 0, ws_angle_max_widened = 0;

// The site tables keep their entries; the zero counts are what disables them.
void ws_cone_reset() {
  ws_aspect_cone_n = ws_angle_n = 0;
  ws_aspect_cone_forward_addr = 0;
  ws_aspect_cone_forward_offsets[0] = 0, ws_aspect_cone_forward_offsets[1] = 2, ws_aspect_cone_forward_offsets[2] = 4;
  ws_aspect_cone_object_type_offset = ws_aspect_cone_hysteresis_pixels = ws_aspect_cone_queue_reserve = 0;
  for (int i = 0; i < 3; ++i)
    ws_aspect_cone_queue_count_addrs[i] = ws_aspect_cone_queue_capacities[i] = ws_aspect_cone_queue_type_masks[i] =
        ws_aspect_cone_queue_highwater[i] = 0;
  std::fill(std::begin(ws_aspect_cone_state), std::end(ws_aspect_cone_state), WsAspectConeState{});
  std::fill(std::begin(ws_aspect_cone_totals), std::end(ws_aspect_cone_totals), uint64_t{0});
  ws_aspect_cone_wide_latched = 0;
  ws_angle_calls = ws_angle_43_identity = 0, ws_angle_max_vanilla = ws_angle_max_widened = 0;
}

// Tests a camera-relative point against a cone split into a vertical and a sideways limit, of
// which only the sideways one widens. The forward vector is scaled so that 4096 is 1. With
// cosine_q10 = 724 the tangent is about 1, so at depth 1000 and margin 53 the sideways limit is
// about 1331 while the vertical one stays near 1000.
int psx_ws_aspect_cone_contains(int x, int z, int y, int fx, int fz, int fy, int cosine_q10, int margin) {
  if (cosine_q10 < 1 || cosine_q10 > 1023 || margin < 0) return 0;
  const double t = std::hypot(double(fx), double(fz));
  // A view straight up or down has no horizontal direction to measure sideways from, and t is a
  // divisor below.
  if (t < 1) return 0;
  const double d = (double(fx) * x + double(fz) * z + double(fy) * y) / 4096.0;
  if (d <= 0) return 0;
  const double k = cosine_q10 / 1024.0;
  const double tan_theta = std::sqrt((1 - k * k) / (k * k));
  const double v = (double(fy) * (double(fx) * x + double(fz) * z) - double(y) * t * t) / (4096.0 * t);
  if (std::fabs(v) > d * tan_theta) return 0;
  const double l = std::fabs(double(fz) * x - double(fx) * z) / t;
  return ((margin + 160) / 160.0) * d * tan_theta >= l ? 1 : 0;
}

// Returns 0 to keep the object and 1 to cull it, the same sense as vanilla. An unregistered pc
// gets the vanilla answer back.
int psx_ws_aspect_cone_result(uint32_t pc, int vanilla, uint32_t object, int32_t x, int32_t z, int32_t y) {
  pc &= kMask;
  WsAspectConeSite* site = nullptr;
  for (int i = 0; i < ws_aspect_cone_n && !site; ++i)
    if (ws_aspect_cone_sites[i].pc == pc) site = &ws_aspect_cone_sites[i];
  if (!site) return vanilla;
  count(*site, kCalls);
  const int32_t m = to_320(psx_ws_x_margin());
  if (m <= 0) {
    count(*site, kIdentity43);
    if (ws_aspect_cone_wide_latched) {
      ws_aspect_cone_wide_latched = 0;
      std::memset(ws_aspect_cone_state, 0, sizeof ws_aspect_cone_state);
    }
    return vanilla;
  }
  ws_aspect_cone_wide_latched = 1;
  for (int q = 0; q < 3; ++q)
    if (const uint32_t a = ws_aspect_cone_queue_count_addrs[q])
      ws_aspect_cone_queue_highwater[q] = std::max(ws_aspect_cone_queue_highwater[q], psx_read_half(a) & 0xFFFF);
  // Taken before the vanilla check, so objects the game keeps itself also build up history for the
  // hysteresis band.
  WsAspectConeState& slot = cone_slot(pc, object);
  const bool was_kept = slot.kept != 0;
  const auto keep = [&](int which) {
    slot.kept = 1;
    count(*site, which);
    return 0;
  };
  const auto reject = [&](int which) {
    slot.kept = 0;
    count(*site, which);
    return 1;
  };
  // Widening can add objects but never removes one the game would draw.
  if (vanilla == 0) return keep(kVanillaKeep);
  const uint32_t f = ws_aspect_cone_forward_addr;
  const int fx = int16_t(psx_read_half(f + uint32_t(ws_aspect_cone_forward_offsets[0])));
  const int fz = int16_t(psx_read_half(f + uint32_t(ws_aspect_cone_forward_offsets[1])));
  const int fy = int16_t(psx_read_half(f + uint32_t(ws_aspect_cone_forward_offsets[2])));
  const int c = site->cosine_threshold;
  const int32_t g = to_320(ws_cull_guard_pixels), h = to_320(ws_aspect_cone_hysteresis_pixels);
  // Three nested limits. With m = 53, g = 16 and h = 8, up to 37 is plainly visible and skips the
  // queue budget, 37 to 53 is the guard band, and 53 to 61 is open only to objects kept last time.
  const int32_t inner = g < m ? m - g : 0;
  if (psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, c, inner)) return keep(kVisibleKeep);
  int band;
  if (psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, c, m)) {
    band = kGuardKeep;
  } else if (!was_kept) {
    return reject(kOutsideReject);
  } else if (psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, c, m + h)) {
    band = kHysteresisKeep;
  } else {
    return reject(kOutsideReject);
  }
  if (!site->queue_guard) return keep(band);
  // A full queue also clears the kept flag, so the object cannot use the hysteresis band next
  // time.
  return queue_fits(object) ? keep(band) : reject(kQueueReject);
}

// Returns 1 if the pc is a registered site, even when no result is requested. An insn of 0 skips
// the comparison with the expected instruction. Coordinates are the signed low halves of the
// registers.
int psx_ws_aspect_cone_site(CPUState* cpu, uint32_t pc, uint32_t insn, int vanilla, int* out) {
  const uint32_t p = pc & kMask;
  for (int i = 0; i < ws_aspect_cone_n; ++i) {
    const WsAspectConeSite& s = ws_aspect_cone_sites[i];
    if (s.pc != p || (insn != 0 && s.expected != insn)) continue;
    if (out && cpu)
      *out = psx_ws_aspect_cone_result(pc, vanilla, cpu->gpr[s.object_reg], int16_t(cpu->gpr[s.x_reg]),
                                       int16_t(cpu->gpr[s.z_reg]), int16_t(cpu->gpr[s.y_reg]));
    return 1;
  }
  return 0;
}

int gpu_ws_get_aspect_cone_site_debug(uint32_t pc, void* out) {
  if (!out) return 0;
  pc &= kMask;
  for (int i = 0; i < ws_aspect_cone_n; ++i)
    if (ws_aspect_cone_sites[i].pc == pc) {
      const uint32_t head = pc | 0x80000000u;
      // out needs 68 bytes: the address, then eight 64-bit counters from offset 4, copied with
      // memcpy because that offset may be unaligned.
      std::memcpy(out, &head, 4);
      std::memcpy(static_cast<char*>(out) + 4, ws_aspect_cone_sites[i].counters, sizeof(uint64_t) * 8);
      return 1;
    }
  return 0;
}

// ---- Angle widening ----

uint32_t psx_ws_widen_angle_q12(uint32_t angle, int margin320) {
  if (margin320 <= 0 || angle == 0) return angle;
  // 4096 is a full turn, so 1024 is a right angle, where the tangent has no finite value.
  if (angle >= 1024) return 1023;
  const double theta = angle * 2 * M_PI / 4096.0;
  // Widens the tangent, not the angle. With margin 53, 512 (45 degrees) has its tangent raised to
  // 1.331, which is about 53.1 degrees or 604.
  const double wide = std::atan(((margin320 + 160) / 160.0) * std::tan(theta));
  const long r = std::lround(wide * 4096.0 / (2 * M_PI));
  return uint32_t(std::clamp<long>(r, 1, 1023));
}

namespace {

uint32_t widen_counted(uint32_t v, int32_t m) {
  if (m <= 0) {
    ++ws_angle_43_identity;
    return v;
  }
  const uint32_t r = psx_ws_widen_angle_q12(v, m);
  ws_angle_max_vanilla = std::max(ws_angle_max_vanilla, v);
  ws_angle_max_widened = std::max(ws_angle_max_widened, r);
  return r;
}

}  // namespace

int psx_ws_angle_site(uint32_t pc, uint32_t insn, uint32_t* out) {
  pc &= kMask;
  for (int i = 0; i < ws_angle_n; ++i) {
    if (ws_angle_sites[i].pc != pc || ws_angle_sites[i].expected != insn) continue;
    // Without out this only asks whether the site matches, and the call is not counted. Otherwise
    // the angle is the instruction's sign-extended 16-bit immediate.
    if (!out) return 1;
    ++ws_angle_calls;
    *out = widen_counted(uint32_t(int32_t(int16_t(insn & 0xFFFF))), to_320(psx_ws_x_margin()));
    return 1;
  }
  return 0;
}

// For callers that already hold the angle; no site table is consulted, but the same counters and
// maxima are updated.
uint32_t psx_ws_angle_widen(uint32_t angle) {
  ++ws_angle_calls;
  return widen_counted(angle, psx_ws_x_margin_320());
}
