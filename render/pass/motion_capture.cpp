/*
 * Keeps two buffers of captured guest values and blends between them. The calls run in a fixed
 * order: begin flips the buffers, track reads guest memory at the moment it is called, prepare
 * sorts both buffers and records matching entries as index pairs, and apply or blend_at computes
 * values from those pairs. Pairs index the sorted buffers, so they hold only until the next begin,
 * prepare or invalidate. Blending reads only captured values, so it can be repeated with different
 * fractions even after apply has overwritten guest memory.
 */
#include "render/pass/motion_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mods/mod_services.h"
#include "render/pass/motion_internal.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

int32_t round_i32(double v) { return int32_t(std::llround(v)); }
int32_t lerp_i32(int32_t a, int32_t b, double t) { return motion_lerp(a, b, t); }

double distance3(const int32_t* a, const int32_t* b) {
  double sum = 0;
  for (int i = 0; i < 3; ++i) {
    const double d = double(b[i]) - double(a[i]);
    sum += d * d;
  }
  return std::sqrt(sum);
}

// The change of a 12-bit angle along the shorter arc, in -2047..2048.
int32_t arc_delta(int32_t from, int32_t to) {
  // The mask wraps the difference into one turn before the sign is chosen. From 4000 to 100 gives
  // 196, and from 100 to 4000 gives 3900, which becomes -196. An exact half turn stays +2048.
  int32_t d = (to - from) & 0xFFF;
  return d > 2048 ? d - 4096 : d;
}

int32_t sx16(uint32_t v) { return int32_t(int16_t(uint16_t(v))); }

void read_entry(PsxMotionEntry* e) {
  const uint32_t a = e->address;
  // Components a type does not fill stay zero. blend_entry copies all twelve, and values_out hands
  // out 9..11 as the translation even for a plain rotation.
  std::memset(e->values, 0, sizeof(e->values));
  switch (e->type) {
    case PSX_MOTION_MATRIX:
    // The rotation is captured for the translation-only type too, because values_out returns a
    // whole matrix with the current rotation in it.
    case PSX_MOTION_MATRIX_TRANSLATION:
      for (int i = 0; i < 9; ++i) e->values[i] = sx16(psx_mod_read_half(a + 2 * i));
      for (int i = 0; i < 3; ++i) e->values[9 + i] = int32_t(psx_mod_read_word(a + 20 + 4 * i));
      break;
    case PSX_MOTION_VEC32:
      for (int i = 0; i < 3; ++i) e->values[i] = int32_t(psx_mod_read_word(a + 4 * i));
      break;
    case PSX_MOTION_VEC16:
    case PSX_MOTION_ANGLES:
      for (int i = 0; i < 3; ++i) e->values[i] = sx16(psx_mod_read_half(a + 2 * i));
      break;
    case PSX_MOTION_WORD:
      e->values[0] = int32_t(psx_mod_read_word(a));
      break;
    case PSX_MOTION_ROTATION:
      for (int i = 0; i < 9; ++i) e->values[i] = sx16(psx_mod_read_half(a + 2 * i));
      break;
  }
}

void blend_entry(const PsxMotionEntry& p, const PsxMotionEntry& c, double t, int32_t out[12]) {
  // Starting from the current values means whatever the type does not blend, such as the rotation
  // of PSX_MOTION_MATRIX_TRANSLATION, comes from the current frame.
  std::copy_n(c.values, 12, out);
  switch (c.type) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_ROTATION:
      // The caller's angle limit was already applied when prepare formed the pair. The blend
      // measures at most pi, so 2 pi never refuses on angle here, and any other refusal leaves the
      // current rotation in out.
      motion_blend_rotation(p.values, c.values, out, t, 2 * kPi);
      if (c.type == PSX_MOTION_MATRIX)
        for (int i = 9; i < 12; ++i) out[i] = lerp_i32(p.values[i], c.values[i], t);
      break;
    case PSX_MOTION_MATRIX_TRANSLATION:
      for (int i = 9; i < 12; ++i) out[i] = lerp_i32(p.values[i], c.values[i], t);
      break;
    case PSX_MOTION_ANGLES:
      // The result can leave the 0..4095 range: halfway from 4000 to 100 is 4098. write_values
      // masks that to 2 for the guest, while values_out passes it on unmasked.
      for (int i = 0; i < 3; ++i) out[i] = round_i32(p.values[i] + arc_delta(p.values[i], c.values[i]) * t);
      break;
    default:
      for (int i = 0; i < 3; ++i) out[i] = lerp_i32(p.values[i], c.values[i], t);
      break;
  }
}

void write_values(uint8_t type, uint32_t a, const int32_t v[12]) {
  switch (type) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_ROTATION:
      for (int i = 0; i < 9; ++i) psx_mod_write_half(a + 2 * i, uint32_t(v[i]) & 0xFFFF);
      // A plain rotation covers only 18 bytes, so it must stop before the translation words at
      // +20.
      if (type == PSX_MOTION_ROTATION) break;
      [[fallthrough]];
    // Reached directly, this leaves the guest's rotation elements untouched.
    case PSX_MOTION_MATRIX_TRANSLATION:
      for (int i = 0; i < 3; ++i) psx_mod_write_word(a + 20 + 4 * i, uint32_t(v[9 + i]));
      break;
    case PSX_MOTION_VEC32:
      for (int i = 0; i < 3; ++i) psx_mod_write_word(a + 4 * i, uint32_t(v[i]));
      break;
    case PSX_MOTION_VEC16:
      for (int i = 0; i < 3; ++i) psx_mod_write_half(a + 2 * i, uint32_t(v[i]) & 0xFFFF);
      break;
    case PSX_MOTION_ANGLES:
      for (int i = 0; i < 3; ++i) psx_mod_write_half(a + 2 * i, uint32_t(v[i]) & 0xFFF);
      break;
    case PSX_MOTION_WORD:
      psx_mod_write_word(a, uint32_t(v[0]));
      break;
  }
}

void values_out(uint8_t type, const int32_t v[12], void* out) {
  if (type == PSX_MOTION_MATRIX || type == PSX_MOTION_MATRIX_TRANSLATION || type == PSX_MOTION_ROTATION) {
    MotionMatrix* m = static_cast<MotionMatrix*>(out);
    for (int i = 0; i < 9; ++i) m->m[i] = int16_t(v[i]);
    for (int i = 0; i < 3; ++i) m->t[i] = v[9 + i];
  } else if (type == PSX_MOTION_WORD) {
    *static_cast<int32_t*>(out) = v[0];
  } else {
    std::memcpy(out, v, 3 * sizeof(int32_t));
  }
}

// std::sort is not stable, so the sequence number settles ties. Within one address and type the
// last tracked entry therefore sorts last, which sort_buffer relies on when it drops duplicates.
bool entry_less(const PsxMotionEntry& a, const PsxMotionEntry& b) {
  if (a.address != b.address) return a.address < b.address;
  if (a.type != b.type) return a.type < b.type;
  return a.sequence < b.sequence;
}

// Sorted by address, type and tracking order, each (address, type) reduced to its last entry.
void sort_buffer(PsxMotionBuffer* b) {
  if (b->sorted) return;
  std::sort(b->entries, b->entries + b->count, entry_less);
  uint32_t n = 0;
  for (uint32_t i = 0; i < b->count; ++i) {
    // Compacts in place: n never passes i, so no entry is overwritten before it is read. If a
    // location was tracked with sequences 3 and 7, entry 7 replaces entry 3 and one slot becomes
    // free again.
    if (n > 0 && b->entries[n - 1].address == b->entries[i].address && b->entries[n - 1].type == b->entries[i].type)
      b->entries[n - 1] = b->entries[i];
    else
      b->entries[n++] = b->entries[i];
  }
  b->count = n;
  b->sorted = 1;
}

// Both entries must have the same type, which prepare has checked. Translations, vectors and words
// are held to the distance limit, rotations and angles to the angle limit.
bool continuous(const PsxMotionEntry& p, const PsxMotionEntry& c, double limit, double angle_limit) {
  switch (c.type) {
    case PSX_MOTION_MATRIX:
      return distance3(p.values + 9, c.values + 9) <= limit && motion_rotation_continuous(p.values, c.values, angle_limit);
    case PSX_MOTION_MATRIX_TRANSLATION:
      return distance3(p.values + 9, c.values + 9) <= limit;
    case PSX_MOTION_VEC32:
    case PSX_MOTION_VEC16:
      return distance3(p.values, c.values) <= limit;
    case PSX_MOTION_ANGLES:
      // Converts radians to 4096 units per turn: pi/2 becomes 1024. The default limit of pi
      // becomes 2048, which no arc_delta exceeds, so it accepts every change. Each axis is tested
      // on its own.
      for (int i = 0; i < 3; ++i)
        if (std::abs(arc_delta(p.values[i], c.values[i])) > angle_limit * 4096 / (2 * kPi)) return false;
      return true;
    case PSX_MOTION_WORD:
      return std::fabs(double(c.values[0]) - double(p.values[0])) <= limit;
    default:
      return motion_rotation_continuous(p.values, c.values, angle_limit);
  }
}

}  // namespace

PsxMotionSet* psx_motion_set_create(uint32_t capacity) {
  if (capacity == 0) return nullptr;
  // Zeroed memory matters: destroy may meet pointers that were never allocated, and the first
  // begin must find the other buffer inactive.
  PsxMotionSet* set = static_cast<PsxMotionSet*>(std::calloc(1, sizeof(PsxMotionSet)));
  if (!set) return nullptr;
  set->capacity = capacity;
  set->buffers[0].entries = static_cast<PsxMotionEntry*>(std::calloc(capacity, sizeof(PsxMotionEntry)));
  set->buffers[1].entries = static_cast<PsxMotionEntry*>(std::calloc(capacity, sizeof(PsxMotionEntry)));
  set->pairs = static_cast<uint32_t(*)[2]>(std::calloc(capacity, sizeof(uint32_t[2])));
  if (!set->buffers[0].entries || !set->buffers[1].entries || !set->pairs) {
    psx_motion_set_destroy(set);
    return nullptr;
  }
  return set;
}

void psx_motion_set_destroy(PsxMotionSet* set) {
  if (!set) return;
  std::free(set->buffers[0].entries);
  std::free(set->buffers[1].entries);
  std::free(set->pairs);
  std::free(set);
}

// With both buffers inactive, track refuses entries until the next begin, and that begin finds no
// previous frame. The allocations are kept for reuse.
void psx_motion_invalidate(PsxMotionSet* set) {
  if (!set) return;
  set->has_previous = 0;
  for (PsxMotionBuffer& b : set->buffers) b.active = 0, b.count = 0;
  set->pair_count = set->gap = 0;
}

void psx_motion_begin(PsxMotionSet* set, uint32_t frame) {
  if (!set) return;
  // Must be read before the flip, while current still names the buffer of the frame that is about
  // to become the previous one.
  set->has_previous = set->buffers[set->current].active;
  set->current ^= 1;
  PsxMotionBuffer& b = set->buffers[set->current];
  b.count = 0;
  b.frame = frame;
  b.active = 1;
  b.sorted = 0;
  set->pair_count = set->gap = 0;
}

// Returns 0 without storing anything for a null set, an unknown type, a set with no frame begun or
// a full buffer.
int psx_motion_track(PsxMotionSet* set, uint8_t type, uint32_t address, uint32_t identity) {
  if (!set || type < PSX_MOTION_MATRIX || type > PSX_MOTION_ROTATION) return 0;
  PsxMotionBuffer& b = set->buffers[set->current];
  if (!b.active || b.count >= set->capacity) return 0;
  PsxMotionEntry& e = b.entries[b.count];
  e.address = address, e.identity = identity, e.type = type;
  e.sequence = b.count ? b.entries[b.count - 1].sequence + 1 : 0;
  // While unsorted, the last entry holds the highest sequence. After prepare has sorted by address
  // it can be anywhere, so the maximum is searched once. The appended entry then carries it, and
  // the next call can use the short way again.
  if (b.sorted && b.count) {
    uint32_t last = 0;
    for (uint32_t i = 0; i < b.count; ++i) last = std::max(last, b.entries[i].sequence);
    e.sequence = last + 1;
  }
  read_entry(&e);
  ++b.count;
  // The new entry sits outside the sorted order, so blend_at returns unblended values until
  // prepare runs again.
  b.sorted = 0;
  return 1;
}

uint32_t psx_motion_prepare(PsxMotionSet* set, const PsxMotionLimits* limits, PsxMotionStats* stats) {
  PsxMotionStats st{};
  if (!set || !set->buffers[set->current].active) {
    if (stats) *stats = st;
    return 0;
  }
  PsxMotionBuffer& cur = set->buffers[set->current];
  PsxMotionBuffer& prev = set->buffers[set->current ^ 1];
  sort_buffer(&cur);
  set->pair_count = 0;
  st.entries = cur.count;
  // Signed 64-bit arithmetic makes a frame number that went backwards a negative gap, which the
  // range check refuses, as it does a repeated frame or one more than 8 frames on.
  const int64_t gap = int64_t(cur.frame) - int64_t(prev.frame);
  if (!set->has_previous || !prev.active || gap < 1 || gap > 8) {
    set->gap = 0;
    st.unmatched = cur.count;
    if (stats) *stats = st;
    return 0;
  }
  set->gap = uint32_t(gap);
  st.gap = set->gap;
  sort_buffer(&prev);
  const double step = limits ? limits->max_step : 0, angle = limits ? limits->max_angle : 0;
  // The distance allowance grows with the gap: a max_step of 100 over 3 frames permits 300. The
  // angle limit is not scaled.
  const double limit = step > 0 ? double(gap) * step : INFINITY;
  const double angle_limit = angle > 0 ? angle : kPi;
  for (uint32_t i = 0; i < cur.count; ++i) {
    const PsxMotionEntry& c = cur.entries[i];
    // Sorting left at most one entry per address and type, so the first one not less than c is the
    // only candidate. Identity is compared afterwards: the same location under another identity
    // counts as unmatched, not rejected.
    const PsxMotionEntry* at = std::lower_bound(
        prev.entries, prev.entries + prev.count, c, [](const PsxMotionEntry& a, const PsxMotionEntry& b) {
          return a.address != b.address ? a.address < b.address : a.type < b.type;
        });
    const uint32_t j = uint32_t(at - prev.entries);
    if (j >= prev.count || prev.entries[j].address != c.address || prev.entries[j].type != c.type ||
        prev.entries[j].identity != c.identity) {
      ++st.unmatched;
      continue;
    }
    if (!continuous(prev.entries[j], c, limit, angle_limit)) {
      ++st.rejected;
      continue;
    }
    // Each current entry adds at most one pair, so the count cannot exceed the capacity the array
    // was allocated with.
    set->pairs[set->pair_count][0] = j;
    set->pairs[set->pair_count][1] = i;
    ++set->pair_count;
  }
  st.pairs = set->pair_count;
  if (stats) *stats = st;
  return set->pair_count;
}

// Writes go out in order of address, then type, so where tracked ranges overlap the later pair
// wins. Unpaired entries are not written and keep what the guest has there.
void psx_motion_apply(PsxMotionSet* set, double t) {
  if (!set) return;
  const PsxMotionBuffer& cur = set->buffers[set->current];
  const PsxMotionBuffer& prev = set->buffers[set->current ^ 1];
  for (uint32_t k = 0; k < set->pair_count; ++k) {
    const PsxMotionEntry& p = prev.entries[set->pairs[k][0]];
    const PsxMotionEntry& c = cur.entries[set->pairs[k][1]];
    int32_t v[12];
    blend_entry(p, c, t, v);
    write_values(c.type, c.address, v);
  }
}

int psx_motion_blend_at(PsxMotionSet* set, uint8_t type, uint32_t address, void* out, double t) {
  if (!set || !out) return -1;
  const PsxMotionBuffer& cur = set->buffers[set->current];
  if (!cur.active) return -1;
  int found = -1;
  // A linear scan works whether or not the buffer is sorted. Taking the highest sequence gives the
  // same entry that sort_buffer would keep.
  for (uint32_t i = 0; i < cur.count; ++i)
    if (cur.entries[i].address == address && cur.entries[i].type == type &&
        (found < 0 || cur.entries[i].sequence > cur.entries[found].sequence))
      found = int(i);
  if (found < 0) return -1;
  const PsxMotionEntry& c = cur.entries[found];
  // Pair indices refer to sorted positions. An entry tracked since prepare clears the flag, and
  // the current values are then returned instead.
  if (cur.sorted)
    for (uint32_t k = 0; k < set->pair_count; ++k)
      if (set->pairs[k][1] == uint32_t(found)) {
        int32_t v[12];
        blend_entry(set->buffers[set->current ^ 1].entries[set->pairs[k][0]], c, t, v);
        values_out(type, v, out);
        return 1;
      }
  values_out(type, c.values, out);
  return 0;
}

void psx_motion_read_matrix(uint32_t address, MotionMatrix* out) {
  if (!out) return;
  for (int i = 0; i < 9; ++i) out->m[i] = int16_t(psx_mod_read_half(address + 2 * i));
  for (int i = 0; i < 3; ++i) out->t[i] = int32_t(psx_mod_read_word(address + 20 + 4 * i));
}

// Without with_rotation only the translation words change, and the two bytes at +18 are never
// written.
void psx_motion_write_matrix(uint32_t address, const MotionMatrix* m, int with_rotation) {
  if (!m) return;
  if (with_rotation)
    for (int i = 0; i < 9; ++i) psx_mod_write_half(address + 2 * i, uint16_t(m->m[i]));
  for (int i = 0; i < 3; ++i) psx_mod_write_word(address + 20 + 4 * i, uint32_t(m->t[i]));
}

// Bytes are mixed in low first and a before b before c, so swapping arguments generally changes
// the result.
uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t h = 2166136261u;
  for (uint32_t v : {a, b, c})
    for (int i = 0; i < 4; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 16777619u;
  return h;
}
