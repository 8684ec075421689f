// The GTE's side of precise geometry: sandbox and speculation, the geometry-correction table with its
// checkpoint, the NCLIP latches, the exact sign and the NCLIP statistics.
#include "runtime/core/gte_precision.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "diag/diag_services.h"
#include "gpu/gpu_ws.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte.h"
#include "runtime/core/gte_precision_internal.h"
#include "runtime/core/guest_hooks.h"

// Keeps precise companions to the GTE's integer results. gte_precision_project takes one projected
// vertex, pushes its fractional position to the PGXP layer and may record it in a table indexed by
// integer screen point, which the lookups read back. gte_precision_nclip then recomputes a
// triangle's winding from the pushed positions and latches the sign, and later sign queries answer
// from that latch only while MAC0 still matches. A generation number ties table and latches
// together, so raising it discards both at once. Speculation and the replay sandbox hold back
// these effects, and a checkpoint logs table entries before they change so that rollback can
// restore them.
int psx_overlay_shadow_diff_active();

int g_gte_geom_enabled = 0;
int g_gte_replay_sandbox = 0;
int g_gte_fg_enabled = 0;

namespace {

// One precise 16.16 position for one integer screen point. The entry counts only while gen equals
// s_geom_gen; ambiguous means two different positions landed on the same point in that generation,
// so neither can be given out.
struct GeomEntry {
  int32_t x, y;
  uint32_t gen, ambiguous;
};
static_assert(sizeof(GeomEntry) == 16, "16-byte entries");
// 2048 x 2048 points, covering -1024..1023 on both axes. At 16 bytes an entry the table takes 64
// MiB.
constexpr uint32_t kGeomEntries = 0x400000;

struct GeomUndo {
  GeomEntry* entry;
  GeomEntry saved;
};

// Must return zeroed memory: generation 0, an empty frame tag and a clear logged bit all mean
// "nothing here yet".
void* (*s_alloc)(size_t, size_t) = std::calloc;

uint32_t s_saved_call_site = 0;
uint32_t s_spec_depth = 0;
int s_invalidated = 0;
// Starts at 1 and never stays at 0, because zeroed table entries carry generation 0 and must read
// as stale.
uint32_t s_geom_gen = 1;
GeomEntry* s_geom = nullptr;
uint32_t s_geom_lookups = 0, s_geom_hits = 0, s_geom_unrecorded = 0, s_geom_ambiguous = 0;

// Checkpoint state: the nesting depth, one bit per table entry already logged, the undo log, and
// the values saved by the outermost begin. s_ck_lossy means the log is incomplete and the table
// can't be restored from it.
uint32_t s_ck_depth = 0;
uint8_t* s_ck_bits = nullptr;
GeomUndo* s_ck_log = nullptr;
size_t s_ck_n = 0, s_ck_cap = 0;
uint32_t s_ck_gen = 0, s_ck_spec = 0;
int s_ck_invalidated = 0, s_ck_lossy = 0;
GeomEntry* s_ck_table = nullptr;

// The outcome of one NCLIP. native is the MAC0 it returned and serves as the key a later query
// must match; sign is the exact winding; saturated and zero_safe say which special queries may
// rely on it.
struct NclipLatch {
  int32_t native = 0;
  int32_t sign = 0;
  int valid = 0, saturated = 0, zero_safe = 0;
  uint32_t gen = 0;
};
NclipLatch s_last, s_prev;
uint64_t s_nclip_hits = 0, s_nclip_fallbacks = 0, s_nclip_disagreements = 0;
int s_nclip_exact = 1;

struct StatTable {
  GteNclipStat items[256];
  uint32_t dropped;
};
StatTable s_func_stats{}, s_site_stats{};

// Open addressing over 256 slots: the top eight bits of the product pick the start, then the probe
// walks forward and wraps. Key 0 marks a free slot, so a caller's 0 is stored as 1 and shares that
// entry. A new key arriving at a full table is counted in dropped and gets null.
GteNclipStat* stat_entry(StatTable& t, uint32_t key) {
  if (key == 0) key = 1;
  uint32_t slot = (key * 0x9E3779B1u) >> 24;
  for (int i = 0; i < 256; ++i, slot = (slot + 1) & 255) {
    GteNclipStat& e = t.items[slot];
    if (e.key == key) return &e;
    if (e.key == 0) {
      e.key = key;
      return &e;
    }
  }
  ++t.dropped;
  return nullptr;
}

int copy_stats(const StatTable& t, GteNclipStat* items, int capacity) {
  if (capacity <= 0 || !items) return 0;
  int n = 0;
  for (const GteNclipStat& e : t.items)
    if (e.key && n < capacity) items[n++] = e;
  return n;
}

// Makes every table entry stale without touching it and drops both NCLIP latches. When the counter
// wraps, the table has to be cleared, or entries from long ago would match a reused generation
// number.
void geom_bump() {
  const uint32_t old = s_geom_gen++;
  s_last.valid = s_prev.valid = 0;
  s_last.zero_safe = 0;
  if (old == 0xFFFFFFFFu) {
    if (s_geom) std::memset(static_cast<void*>(s_geom), 0, sizeof(GeomEntry) * kGeomEntries);
    s_geom_gen = 1;
  }
}

inline bool on_screen(int32_t sx, int32_t sy) { return sx >= -1024 && sx <= 1023 && sy >= -1024 && sy <= 1023; }
// Row-major index: (-1024, -1024) gives 0, (0, 0) gives 1024 * 2048 + 1024 = 2098176 and (1023,
// 1023) gives 4194303, the last entry. Call on_screen first; nothing is checked here.
inline uint32_t geom_index(int32_t sx, int32_t sy) { return uint32_t(sy + 1024) * 2048 + uint32_t(sx + 1024); }

// Saves an entry before its first change under the checkpoint. If the table was allocated after
// the checkpoint began, or memory runs out, it sets s_ck_lossy instead of failing, and rollback
// then discards the whole table.
void geom_log(GeomEntry* e) {
  if (s_ck_lossy) return;
  if (s_geom != s_ck_table || !s_ck_bits) {
    s_ck_lossy = 1;
    return;
  }
  const size_t i = size_t(e - s_geom);
  const uint8_t m = uint8_t(1u << (i & 7));
  // Already logged: the log must keep the value from before the checkpoint, not one written since.
  if (s_ck_bits[i >> 3] & m) return;
  if (s_ck_n == s_ck_cap) {
    const size_t cap = s_ck_cap ? s_ck_cap * 2 : 16384;
    auto* grown = static_cast<GeomUndo*>(s_alloc(cap, sizeof(GeomUndo)));
    if (!grown) {
      s_ck_lossy = 1;
      return;
    }
    if (s_ck_n) std::memcpy(static_cast<void*>(grown), s_ck_log, s_ck_n * sizeof(GeomUndo));
    std::free(s_ck_log);
    s_ck_log = grown;
    s_ck_cap = cap;
  }
  s_ck_bits[i >> 3] |= m;
  s_ck_log[s_ck_n++] = {e, *e};
}

// Returns 1 and the position only for a current, unambiguous entry; otherwise x and y are left
// untouched. Off-screen points aren't counted at all, so lookups equals hits plus unrecorded plus
// ambiguous. The probe variant passes counted = false to leave the statistics alone.
int geom_lookup(uint32_t point, int32_t* x, int32_t* y, bool counted) {
  if (s_spec_depth || !g_gte_geom_enabled || !s_geom) return 0;
  const int32_t sx = int16_t(point & 0xFFFF), sy = int16_t(point >> 16);
  if (!on_screen(sx, sy)) return 0;
  if (counted) ++s_geom_lookups;
  const GeomEntry& e = s_geom[geom_index(sx, sy)];
  if (e.gen != s_geom_gen) {
    if (counted) ++s_geom_unrecorded;
    return 0;
  }
  if (e.ambiguous) {
    if (counted) ++s_geom_ambiguous;
    return 0;
  }
  if (x) *x = e.x;
  if (y) *y = e.y;
  if (counted) ++s_geom_hits;
  return 1;
}

// Frame-generation sources: per screen point the best and second record of this frame.
struct FgSlot {
  uint32_t best, second, tag;  // tag: frame * 2 | ambiguous
};
// A projected vertex in view space. seq is also its identity: the ring slot is seq modulo the ring
// size, so a slot holding another seq shows that the record has been overwritten.
struct FgRecord {
  uint32_t seq, hash, site;
  int32_t x, y, z, h;
};
constexpr uint32_t kFgRing = 0x20000;
FgSlot* s_fg_slots = nullptr;
FgRecord* s_fg_ring = nullptr;
uint32_t s_fg_seq = 0;

// 32-bit FNV-1a, with a result of 0 replaced by 1.
uint32_t fnv1a(const uint8_t* p, size_t n) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x01000193u;
  return h ? h : 1;
}

// Treats two records as the same place when each view axis differs by at most 2. The subtraction
// is done in 64 bits because the distance between two int32 values can exceed int32.
bool fg_near(const FgRecord& a, const FgRecord& b) {
  const auto d = [](int32_t p, int32_t q) { return p > q ? int64_t(p) - q : int64_t(q) - p; };
  return d(a.x, b.x) <= 2 && d(a.y, b.y) <= 2 && d(a.z, b.z) <= 2;
}

// Files the vertex under its screen point. A slot keeps at most two distinct places per frame; a
// third one marks it ambiguous for that frame, and lookups then refuse it.
void fg_note(const GteProjectNote& n) {
  const int32_t sx = int16_t(n.sxy2 & 0xFFFF), sy = int16_t(n.sxy2 >> 16);
  if (!s_fg_slots || !on_screen(sx, sy)) return;
  // Sequence 0 means "no record" in a slot, so the counter skips it when it wraps.
  if (++s_fg_seq == 0) s_fg_seq = 1;
  const uint32_t seq = s_fg_seq;
  const uint32_t site = g_gte_call_site & 0x1FFFFFFFu;
  // Hashes the call site and the model vector, not the transformed position, so the same vertex
  // keeps its hash while it or the camera moves. The bytes are laid out low first on any host.
  const uint32_t words[4] = {site, uint16_t(n.v[0]), uint16_t(n.v[1]), uint16_t(n.v[2])};
  uint8_t bytes[16];
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = uint8_t(words[i] >> (8 * b));
  FgRecord r{seq, fnv1a(bytes, 16), site, 0, 0, 0, int32_t(n.h)};
  int32_t* view[3] = {&r.x, &r.y, &r.z};
  for (int row = 0; row < 3; ++row)
    *view[row] = int32_t((int64_t(n.tr[row]) * 0x1000 + int64_t(n.rt[3 * row]) * n.v[0] +
                          int64_t(n.rt[3 * row + 1]) * n.v[1] + int64_t(n.rt[3 * row + 2]) * n.v[2]) >> 12);
  s_fg_ring[seq & (kFgRing - 1)] = r;
  FgSlot& slot = s_fg_slots[geom_index(sx, sy)];
  // The + 1 keeps frame 0 apart from the zero tag of a slot that was never written.
  const uint32_t frame = uint32_t(s_frame_count + 1) & 0x7FFFFFFFu;
  if ((slot.tag >> 1) != frame) {
    slot = {seq, 0, frame * 2};
    return;
  }
  const auto live = [](uint32_t s) { return s != 0 && s_fg_ring[s & (kFgRing - 1)].seq == s; };
  // Among records at nearly the same place the lowest hash wins, which makes the choice
  // independent of drawing order.
  const auto take = [&](uint32_t& which) {
    if (r.hash < s_fg_ring[which & (kFgRing - 1)].hash) which = seq;
  };
  if (live(slot.best) && fg_near(s_fg_ring[slot.best & (kFgRing - 1)], r)) return take(slot.best);
  if (slot.second == 0) {
    slot.second = seq;
  } else if (live(slot.second) && fg_near(s_fg_ring[slot.second & (kFgRing - 1)], r)) {
    take(slot.second);
  } else {
    slot.tag |= 1;
  }
}

inline int sign_of(int64_t v) { return (v > 0) - (v < 0); }
inline bool quiet() { return s_spec_depth != 0 || g_gte_replay_sandbox != 0; }

}  // namespace

// ---- sandbox and speculation ----

int gte_replay_side_effects_begin() {
  // Sandboxes don't nest: a caller that gets 0 must not call the end function, or it would close
  // the outer sandbox early.
  if (g_gte_replay_sandbox) return 0;
  s_saved_call_site = g_gte_call_site;
  g_gte_replay_sandbox = 1;
  pgxp_suppress_begin();
  return 1;
}

uint32_t gte_replay_side_effects_end() {
  if (!g_gte_replay_sandbox) return 0;
  pgxp_suppress_end();
  g_gte_replay_sandbox = 0;
  g_gte_call_site = s_saved_call_site;
  return s_saved_call_site;
}

int gte_replay_sandbox_active() { return g_gte_replay_sandbox; }

void gte_precision_speculative_begin() {
  // Only the outermost section clears the pending invalidation; inner ones must keep a request
  // raised earlier in the same speculation.
  if (s_spec_depth++ == 0) s_invalidated = 0;
  pgxp_suppress_begin();
}

void gte_precision_speculative_end() {
  if (!s_spec_depth) return;
  pgxp_suppress_end();
  if (--s_spec_depth == 0 && s_invalidated) {
    s_invalidated = 0;
    geom_bump();
  }
}

// PGXP is invalidated at once, but during speculation the table's turn waits for the outermost
// end. That delay can't show, since lookups and recording are both off until then, and a rollback
// can still withdraw the request.
void gte_precision_timeline_invalidate() {
  pgxp_invalidate_all();
  if (s_spec_depth) s_invalidated = 1;
  else geom_bump();
}

void gte_precision_tracking_set(int on) { pgxp_set_enabled(on); }

void gte_precision_store_word(uint32_t address, uint32_t data_reg) {
  // Data registers 12 to 15 are SXY0, SXY1, SXY2 and SXYP, the ones that hold a screen position.
  if (g_gte_replay_sandbox || data_reg < 12 || data_reg > 15) return;
  pgxp_store_gte_reg(address, data_reg);
}

void gte_precision_invalidate_word() {}

int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x16, int32_t* y16, int16_t* flags) {
  if (s_spec_depth) return 0;
  uint16_t z = 0;
  const int r = pgxp_load_precise_word(address, word, x16, y16, &z);
  if (flags) *flags = int16_t(z);
  return r;
}

// Only the outermost begin takes the snapshot, while PGXP is told of every level. A failed bitmap
// allocation is tolerated: the first logged write then turns the checkpoint lossy.
void gte_precision_checkpoint_begin() {
  pgxp_checkpoint_begin();
  if (s_ck_depth++) return;
  if (s_geom && !s_ck_bits) s_ck_bits = static_cast<uint8_t*>(s_alloc(kGeomEntries / 8, 1));
  s_ck_table = s_geom;
  s_ck_gen = s_geom_gen;
  s_ck_spec = s_spec_depth;
  s_ck_invalidated = s_invalidated;
  s_ck_n = 0;
  s_ck_lossy = 0;
}

void gte_precision_checkpoint_rollback() {
  if (s_ck_depth && --s_ck_depth == 0) {
    for (size_t i = s_ck_n; i-- > 0;) {
      const size_t at = size_t(s_ck_log[i].entry - s_ck_table);
      *s_ck_log[i].entry = s_ck_log[i].saved;
      // Clearing the bits here leaves the bitmap empty for the next checkpoint, which doesn't
      // clear it itself.
      s_ck_bits[at >> 3] &= uint8_t(~(1u << (at & 7)));
    }
    s_ck_n = 0;
    s_spec_depth = s_ck_spec;
    s_invalidated = s_ck_invalidated;
    // With a complete log the old generation can return, since entries written under newer numbers
    // have just been put back. Otherwise, or if the counter wrapped, a fresh generation hides
    // whatever could not be restored.
    if (!s_ck_lossy && s_geom == s_ck_table && s_geom_gen >= s_ck_gen) {
      s_geom_gen = s_ck_gen;
    } else {
      s_last = s_prev = NclipLatch{};
      s_ck_lossy = 0;
      geom_bump();
    }
  }
  pgxp_checkpoint_rollback();
}

// ---- geometry correction ----

void gte_geometry_correction_set(int on) {
  s_geom_lookups = s_geom_hits = s_geom_unrecorded = s_geom_ambiguous = 0;
  g_gte_geom_enabled = 0;
  if (on) {
    if (!s_geom) s_geom = static_cast<GeomEntry*>(s_alloc(kGeomEntries, sizeof(GeomEntry)));
    g_gte_geom_enabled = s_geom != nullptr;
  }
  geom_bump();
  gpu_pgxp_rederive_enable();
}

int gte_geometry_correction_enabled() { return g_gte_geom_enabled; }
uint32_t gte_geometry_correction_hits() { return s_geom_hits; }
void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* unrecorded, uint32_t* ambiguous) {
  if (lookups) *lookups = s_geom_lookups;
  if (hits) *hits = s_geom_hits;
  if (unrecorded) *unrecorded = s_geom_unrecorded;
  if (ambiguous) *ambiguous = s_geom_ambiguous;
}
int gte_geometry_correction_lookup(uint32_t point, int32_t* x, int32_t* y) { return geom_lookup(point, x, y, true); }
int gte_geometry_correction_lookup_probe(uint32_t point, int32_t* x, int32_t* y) {
  return geom_lookup(point, x, y, false);
}
void gte_precision_test_set_allocator(void* (*alloc)(size_t, size_t)) { s_alloc = alloc ? alloc : std::calloc; }

// ---- the GTE's precision steps ----

void gte_precision_project(const GteProjectNote& n) {
  if (g_gte_fg_enabled) fg_note(n);
  // Limits a 16.16 coordinate to -4096 up to just under 4096 pixels, so the 64-bit sum fits an
  // int32.
  const auto clampc = [](int64_t v) { return int32_t(v < -0x10000000 ? -0x10000000 : v > 0x0FFFFFFF ? 0x0FFFFFFF : v); };
  const int32_t xc = clampc(n.x), yc = clampc(n.y);
  if (g_pgxp_active) {
    // Whichever branch runs, exactly one position is pushed per vertex, which keeps the precise
    // entries in step with the integer SXY FIFO. The clamped sums are the fallback when no better
    // projection is accepted.
    if (n.pose_projected) {
      pgxp_gte_push_sxy(xc, yc, n.sz3, n.sxy2);
    } else {
      int32_t px = 0, py = 0;
      const int r = pgxp_preserve_projection()
                        ? pgxp_project_precise(n.mac[0], n.mac[1], n.mac[2], n.shift, n.ir1, n.ir2, n.sz3, n.h, n.ofx,
                                               n.ofy, n.ratio_num, n.ratio_den, &px, &py)
                        : 0;
      if (r == 2) {
        pgxp_gte_push_sxy(px, py, n.sz3, n.sxy2);
        pgxp_gte_mark_unclamped(uint32_t(n.mac[2] >> 12));
      } else if (r == 1 && pgxp_ppp_accept(px, py, n.sxy2)) {
        pgxp_gte_push_sxy(px, py, n.sz3, n.sxy2);
      } else {
        pgxp_gte_push_sxy(xc, yc, n.sz3, n.sxy2);
      }
      // With a shift of 12, MAC1, MAC2 and the depth share one scale, so the record is the screen
      // position before division by w. With OFX 160 pixels, w 1000, MAC1 100, H 200 and ratio 1, x
      // is 160000 + 20000, and dividing by w gives pixel 180.
      if (pgxp_projection_tracking() && n.shift == 12 && !n.lm) {
        const float w = float(n.mac[2] >> 12);
        const float f = float(double(n.ratio_num) / double(n.ratio_den));
        const float rec[4] = {float(n.ofx) / 65536.0f * w + float(n.mac1) * float(n.h) * f,
                              float(n.ofy) / 65536.0f * w + float(n.mac2) * float(n.h), w, float(n.h) / 2.0f};
        pgxp_gte_set_projection(rec);
      }
    }
  }
  const int32_t sx = int16_t(n.sxy2 & 0xFFFF), sy = int16_t(n.sxy2 >> 16);
  if (s_spec_depth || !g_gte_geom_enabled || !s_geom || !pgxp_position_fallback()) return;
  // One point narrower than the table on every side: -1024 and 1023 are where saturated
  // coordinates pile up, so the true position there is unknown.
  if (sx < -1023 || sx > 1022 || sy < -1023 || sy > 1022) return;
  GeomEntry* e = &s_geom[geom_index(sx, sy)];
  // Must come before the write below, because it saves the entry's old contents.
  if (s_ck_depth) geom_log(e);
  const int32_t x = int32_t(uint32_t(uint64_t(n.x))), y = int32_t(uint32_t(uint64_t(n.y)));
  // The first vertex of a generation claims the point and an identical one changes nothing. A
  // different one marks it ambiguous until the generation changes.
  if (e->gen != s_geom_gen) *e = {x, y, s_geom_gen, 0};
  else if (e->x != x || e->y != y) e->ambiguous = 1;
}

// Works in two steps: it may first replace MAC0 when the precise winding contradicts it, then it
// latches the exact sign for later queries. Muted runs skip the first step and leave both latches
// invalid.
int32_t gte_precision_nclip(const uint32_t sxy[3], const uint16_t sz[3], uint32_t hs, int32_t mac0) {
  const bool outside = !quiet();
  if (g_gte_geom_enabled && outside && !psx_overlay_shadow_diff_active()) {
    int64_t p = 0;
    if (pgxp_gte_nclip_precise(sxy, &p) && p != 0 && sign_of(p) != sign_of(mac0)) {
      const int cull = pgxp_culling();
      if (cull) {
        // Rounds the 32.32 area to an integer but never to 0, so the sign survives. For p = -1.5
        // the magnitude becomes 2 and MAC0 -2; a tiny positive p gives 1.
        const uint64_t mag = ((p < 0 ? uint64_t(-p) : uint64_t(p)) + 0x80000000u) >> 32;
        const int32_t m = int32_t(mag < 1 ? 1 : mag > 0x7FFFFFFF ? 0x7FFFFFFF : mag);
        mac0 = p < 0 ? -m : m;
      }
      pgxp_note_nclip(1, cull);
    }
  }
  // Keeps the preceding result for gte_nclip_native_wide_previous_sign before this one overwrites
  // it.
  s_prev = s_last;
  if (!outside) s_prev.valid = 0;
  s_last.native = mac0;
  s_last.valid = s_last.saturated = s_last.zero_safe = 0;
  if (!outside || !gpu_ws_precise_nclip_enabled()) return mac0;
  int32_t xs[3], ys[3];
  for (int i = 0; i < 3; ++i) {
    // One missing vertex is enough to give up: the latch stays invalid and queries fall back to
    // the integer sign.
    if (!pgxp_get_gte_sxy_checked(uint32_t(i), sxy[i], 1, &xs[i], &ys[i])) {
      ++s_nclip_fallbacks;
      return mac0;
    }
  }
  ++s_nclip_hits;
  // Twice the signed area in 32.32. Points (0,0), (1,0), (0,1) in pixels give 65536 * 65536, hence
  // sign +1.
  const int64_t d = (int64_t(xs[1]) - xs[0]) * (int64_t(ys[2]) - ys[0]) - (int64_t(xs[2]) - xs[0]) * (int64_t(ys[1]) - ys[0]);
  s_last.sign = sign_of(d);
  s_last.valid = 1;
  s_last.gen = s_geom_gen;
  bool pass_prev = true, saturated = false, wide_ok = false, edge[3], beyond[3];
  bool clamped = false;
  for (int i = 0; i < 3; ++i) {
    const int32_t SX = int16_t(sxy[i] & 0xFFFF), SY = int16_t(sxy[i] >> 16);
    clamped |= SX == -1024 || SX == 1023 || SY == -1024 || SY == 1023;
    // Checks that the precise point really belongs to this integer point and that its depth is
    // usable. pass_prev chains the vertices, so ok on the third one vouches for all three.
    const bool ok = SY == (ys[i] >> 16) && (xs[i] >> 16) >= -4095 && (xs[i] >> 16) <= 4095 && sz[i] != 0 &&
                    sz[i] >= (hs >> 1) && pass_prev;
    edge[i] = SX == -1024 || SX == 1023;
    // The screen X was clamped and the precise X lies past the limit. SX 1023 with a precise X of
    // 1100 pixels qualifies; 1023.5 doesn't and has to match exactly below.
    beyond[i] = (SX == 1023 && xs[i] > 0x3FFFFFF) || (SX == -1024 && xs[i] < -0x4000000);
    bool pass;
    if (edge[i] && beyond[i]) {
      pass = ok;
      saturated = true;
    } else {
      pass = ok && SX == (xs[i] >> 16);
    }
    const bool sy_in = SY >= -1023 && SY <= 1022;
    // wide_ok is stricter: no vertex may sit on a clamp limit in X or Y, and H must be below twice
    // SZ, the point from which the GTE's divide saturates.
    if (i == 0) wide_ok = !edge[0] && sy_in && hs < 2u * sz[0];
    else if (edge[i] || !sy_in) wide_ok = false;
    else wide_ok = wide_ok && hs < 2u * sz[i];
    pass_prev = pass;
    if (i == 2) {
      const int32_t SX2 = SX;
      const bool ok2 = ok;
      // saturated needs all three vertices to pass and at least one clamped X. zero_safe is the
      // opposite case: nothing clamped and MAC0 exactly 0, so the zero comes from rounding to
      // whole pixels or a truly flat triangle.
      if (edge[2] && beyond[2]) s_last.saturated = ok2;
      else s_last.saturated = ok2 && SX2 == (xs[2] >> 16) && saturated;
      if (!edge[2]) s_last.zero_safe = ok2 && SX2 == (xs[2] >> 16) && wide_ok && mac0 == 0 && !saturated;
    }
  }
  // A zero MAC0 counts as a disagreement when the exact area isn't zero; an exact area of zero
  // never does.
  const bool disagree = (d > 0 && mac0 <= 0) || (d < 0 && mac0 >= 0);
  if (disagree) ++s_nclip_disagreements;
  if (GteNclipStat* e = stat_entry(s_func_stats, g_debug_last_store_pc)) {
    ++e->count;
    if (disagree) ++e->disagreements;
    if (clamped) ++e->clamped;
    e->frame = uint32_t(s_frame_count);
  }
  return mac0;
}

// Under a render pose the integer sign was taken from the game's own view; the sign of the projected
// triangle in the pose's clip space decides instead when all three points carry their projection.
int32_t gte_precision_nclip_render(const uint32_t sxy[3], int32_t mac0) {
  guest_hooks().counter_add("vr.nclip.render.total", 1);
  float p[3][4];
  bool all = true;
  for (uint32_t i = 0; i < 3 && all; ++i) all = pgxp_get_gte_projection(i, sxy[i], p[i]) != 0;
  if (all) {
    guest_hooks().counter_add("vr.nclip.render.precise", 1);
    const double x0 = p[0][0], y0 = p[0][1], w0 = p[0][2], x1 = p[1][0], y1 = p[1][1], w1 = p[1][2];
    const double x2 = p[2][0], y2 = p[2][1], w2 = p[2][2];
    // Determinant of the three (x, y, w) rows, which gives the winding without dividing by w. With
    // every w at 1 it reduces to the ordinary NCLIP area.
    const double e = (y1 * w2 - y2 * w1) * x0 - (x1 * w2 - x2 * w1) * y0 + (x1 * y2 - x2 * y1) * w0;
    const int es = (e > 0) - (e < 0);
    if (es != 0 && es != sign_of(mac0)) {
      guest_hooks().counter_add("vr.nclip.render.corrected", 1);
      guest_hooks().counter_add(e > 0 ? "vr.nclip.render.positive" : "vr.nclip.render.negative", 1);
      // Only the sign is meaningful here; the size of the original MAC0 is lost.
      return e > 0 ? 1 : -1;
    }
  } else {
    guest_hooks().counter_add("vr.nclip.render.miss", 1);
  }
  guest_hooks().counter_add(mac0 > 0 ? "vr.nclip.render.positive" : mac0 < 0 ? "vr.nclip.render.negative"
                                                                      : "vr.nclip.render.zero",
                      1);
  return mac0;
}

// ---- frame-generation sources ----

void gte_fg_source_set(int on) {
  if (on && !s_fg_slots) {
    s_fg_slots = static_cast<FgSlot*>(s_alloc(kGeomEntries, sizeof(FgSlot)));
    s_fg_ring = static_cast<FgRecord*>(s_alloc(kFgRing, sizeof(FgRecord)));
    // If either table is missing, the block below frees the other, so both exist or neither does.
    if (!s_fg_slots || !s_fg_ring) on = 0;
  }
  if (!on) {
    std::free(s_fg_slots);
    std::free(s_fg_ring);
    s_fg_slots = nullptr;
    s_fg_ring = nullptr;
  }
  g_gte_fg_enabled = s_fg_slots != nullptr;
}

int gte_fg_source_enabled() { return g_gte_fg_enabled; }

int gte_fg_source_lookup(uint32_t point, GteFgSource out[2]) {
  const int32_t sx = int16_t(point & 0xFFFF), sy = int16_t(point >> 16);
  if (!s_fg_slots || !out || !on_screen(sx, sy)) return 0;
  const FgSlot& slot = s_fg_slots[geom_index(sx, sy)];
  if (!slot.best || (slot.tag & 1)) return 0;
  // The tag holds the frame count plus one, so this is the record's age in frames. Recorded at
  // frame 10 (tag 11), it is accepted at 14 with 14 - 11 + 1 = 4 and refused at 15.
  if (((uint32_t(s_frame_count) - (slot.tag >> 1) + 1) & 0x7FFFFFFFu) > 4) return 0;
  int n = 0;
  for (const uint32_t s : {slot.best, slot.second}) {
    if (!s) continue;
    const FgRecord& r = s_fg_ring[s & (kFgRing - 1)];
    // The ring has since reused this slot for a newer vertex, so the old record is gone.
    if (r.seq != s) continue;
    out[n++] = {r.hash, r.site, r.x, r.y, r.z, r.h};
  }
  return n;
}

// ---- exact NCLIP ----

void gte_nclip_exact_set_enabled(int on) { s_nclip_exact = on != 0; }
int gte_nclip_exact_enabled() { return s_nclip_exact; }

int gte_nclip_exact_sign(int32_t native_mac0, uint32_t call_site) {
  const int native = sign_of(native_mac0);
  // The latch answers only for the MAC0 it was made from; any other value gets its own integer
  // sign, and the site's clamped field counts it as unresolved.
  const bool use = s_nclip_exact && s_last.valid && native_mac0 == s_last.native;
  const int answer = use ? s_last.sign : native;
  if (!quiet())
    if (GteNclipStat* e = stat_entry(s_site_stats, call_site)) {
      ++e->count;
      if (!use) ++e->clamped;
      else if (answer != native) ++e->disagreements;
      e->frame = uint32_t(s_frame_count);
    }
  return answer;
}

// Returns 1 when MAC0 is 0 but the exact winding is positive, so that a triangle flattened by
// rounding can still be treated as front-facing. Every guard must hold, including an unchanged
// generation; otherwise the answer is 0.
int gte_nclip_zero_positive(int32_t native_mac0, uint32_t call_site) {
  const int answer = native_mac0 == 0 && s_last.native == 0 && s_nclip_exact && gpu_ws_precise_nclip_enabled() &&
                     s_last.valid && s_last.zero_safe && s_last.gen == s_geom_gen &&
                     !psx_overlay_shadow_diff_active() && s_last.sign > 0;
  if (quiet()) return answer;
  if (GteNclipStat* e = stat_entry(s_site_stats, call_site)) {
    ++e->count;
    if (!s_last.zero_safe) ++e->clamped;
    else if (answer) ++e->disagreements;
    e->frame = uint32_t(s_frame_count);
  }
  return answer;
}

namespace {
// Answers only for triangles with a clamped X whose vertices all passed the checks, and leaves
// sign untouched when it returns 0.
int wide_sign(const NclipLatch& l, int32_t native_mac0, int32_t* sign) {
  if (!l.valid || !l.saturated || native_mac0 != l.native || l.gen != s_geom_gen || quiet()) return 0;
  if (sign) *sign = l.sign;
  return 1;
}
}  // namespace

int gte_nclip_native_wide_sign(int32_t native_mac0, int32_t* sign, int) { return wide_sign(s_last, native_mac0, sign); }
int gte_nclip_native_wide_previous_sign(int32_t native_mac0, int32_t* sign, int) {
  return wide_sign(s_prev, native_mac0, sign);
}

void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
  if (hits) *hits = s_nclip_hits;
  if (fallbacks) *fallbacks = s_nclip_fallbacks;
  if (disagreements) *disagreements = s_nclip_disagreements;
}
int gte_nclip_func_stats(GteNclipStat* items, int capacity) { return copy_stats(s_func_stats, items, capacity); }
int gte_nclip_site_stats(GteNclipStat* items, int capacity) { return copy_stats(s_site_stats, items, capacity); }
// Clears the per-function and per-site tables only; the totals reported by gte_nclip_precise_stats
// keep running.
void gte_nclip_stats_reset() {
  s_func_stats = StatTable{};
  s_site_stats = StatTable{};
}
