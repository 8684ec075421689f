// The precision layer's file-scope state, shared by its source files (pgxp*.cpp) only.
#pragma once

#include <cstdint>

#include "render/wide/pgxp.h"

namespace pgxp {

constexpr uint32_t kRamShadows = 0x440000;  // main RAM, the mods' GPU-DMA memory, expansion 1
constexpr uint32_t kScratchShadows = 256;
constexpr uint32_t kStoreRing = 0x40000;
constexpr uint32_t kTriRing = 0x10000;
constexpr uint32_t kMissRing = 8192;

extern PGXPValue s_gpr[34], s_gte[32], s_gtc[32];
extern PgxpScalar s_gpr_s[34], s_gte_s[32], s_gtc_s[32];
extern PGXPValue* s_ram;
extern PGXPValue s_scratch[kScratchShadows];
extern uint32_t s_gen;
extern int s_enabled, s_cpu_mode, s_projection_tracking, s_position_fallback, s_preserve_projection, s_culling;
extern float s_tolerance;
extern uint32_t s_suppress;
extern PgxpStats s_stats;
extern uint32_t s_ck_depth;

// The zero record: never current.
inline constexpr PGXPValue kNoShadow{};

// The shadow of a guest word, or null (I/O, BIOS, other regions, or no table yet). `bit` receives
// the checkpoint bit index when not null.
PGXPValue* shadow_at(uint32_t address, uint64_t* bit = nullptr);

inline bool current(const PGXPValue& v) { return v.gen == s_gen && s_gen != 0; }
inline bool scalar_current(const PgxpScalar& s, uint32_t v) { return s.gen == s_gen && uint32_t(s.value) == v; }
inline PGXPValue plain(uint32_t v) {
  PGXPValue p{};
  p.value = v;
  p.gen = s_gen;
  return p;
}

// In place: drops what no longer matches `v` and takes `v` as the value.
void reconcile(PGXPValue& s, uint32_t v);
// Precise half p (16.16) against integer half h; `in_range` says whether the half lies strictly
// inside the 11-bit coordinate range (by the caller's rule below).
bool consistent(int32_t p, int32_t h, bool offcell, bool in_range);
// The CPU and GPU rule: bits 10-12 of the half equal and its 11-bit value in [-1023, 1022].
inline bool in_range_11(uint32_t half) {
  const uint32_t top = (half >> 10) & 7u;
  const int32_t v = int32_t(half << 21) >> 21;
  return (top == 0 || top == 7) && v >= -1023 && v <= 1022;
}
// The GTE's own rule: the whole signed half in [-1023, 1022].
inline bool in_range_16(int32_t h) { return h >= -1023 && h <= 1022; }
bool tolerance_ok(int32_t p, int32_t h);

// Records the shadow's old contents in an open checkpoint before it changes.
void ck_log(PGXPValue* shadow, uint64_t bit);
inline void ck_note(PGXPValue* shadow, uint64_t bit) {
  if (s_ck_depth) ck_log(shadow, bit);
}

void store_record(uint8_t op, uint32_t address, uint32_t value, uint8_t reg, const PGXPValue* src,
                  const PGXPValue& dst);

// Allocates the shadow table and the store ring when missing; false when the table cannot be made.
bool ensure_tables();

}  // namespace pgxp
