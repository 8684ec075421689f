// The precision layer's tables, settings, invalidation, statistics and trace rings.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/wide/pgxp_internal.h"
#include "runtime/core/memory.h"

// Holds the shadow tables that pair integer words with precise values, and decides which of those
// shadows count. A shadow is tied to a generation number, so raising s_gen drops the old ones
// without touching memory, and a gen of 0 marks a single shadow dead. shadow_at maps a guest
// address to its shadow, while reconcile, consistent and tolerance_ok judge whether precise data
// still fits an integer. The settings feed those checks, and changes that would leave misleading
// shadows behind invalidate everything, at once or when suppression ends. This flag is the short
// test for enabled and not suppressed.
int g_pgxp_active = 0;

namespace pgxp {

PGXPValue s_gpr[34], s_gte[32], s_gtc[32];
PgxpScalar s_gpr_s[34], s_gte_s[32], s_gtc_s[32];
PGXPValue* s_ram = nullptr;
PGXPValue s_scratch[kScratchShadows];
uint32_t s_gen = 1;
int s_enabled = 0, s_cpu_mode = 0, s_projection_tracking = 0, s_position_fallback = 1, s_preserve_projection = 0,
    s_culling = 0;
// Measured in whole integer units; a negative value switches the tolerance check off.
float s_tolerance = 0.5f;
uint32_t s_suppress = 0;
int s_deferred_invalidate = 0;
PgxpStats s_stats{};

namespace {

PgxpStoreRecord* s_store_ring = nullptr;
uint64_t s_store_seq = 0;
PgxpTriangleRecord s_tri_ring[kTriRing];
uint64_t s_tri_seq = 0;
const uint32_t* s_trace_pc = nullptr;
const uint64_t* s_trace_frame = nullptr;

// Must return zeroed memory that std::free accepts: the tables are used without clearing, and the
// checkpoint log frees its old buffer that way.
void* (*s_alloc)(size_t, size_t) = std::calloc;

void clear_tables() {
  if (s_ram) std::memset(static_cast<void*>(s_ram), 0, sizeof(PGXPValue) * kRamShadows);
  std::memset(static_cast<void*>(s_scratch), 0, sizeof s_scratch);
  std::memset(static_cast<void*>(s_gpr), 0, sizeof s_gpr);
  std::memset(static_cast<void*>(s_gte), 0, sizeof s_gte);
  std::memset(static_cast<void*>(s_gtc), 0, sizeof s_gtc);
  std::memset(static_cast<void*>(s_gpr_s), 0, sizeof s_gpr_s);
  std::memset(static_cast<void*>(s_gte_s), 0, sizeof s_gte_s);
  std::memset(static_cast<void*>(s_gtc_s), 0, sizeof s_gtc_s);
}

}  // namespace

void ck_mark_lossy();

void* layer_alloc(size_t count, size_t size) { return s_alloc(count, size); }

// Only the RAM table decides success. Without the store ring the layer still works, since
// store_record returns early. A repeated call allocates just what is still null.
bool ensure_tables() {
  if (!s_store_ring) s_store_ring = static_cast<PgxpStoreRecord*>(s_alloc(kStoreRing, sizeof(PgxpStoreRecord)));
  if (!s_ram) s_ram = static_cast<PGXPValue*>(s_alloc(kRamShadows, sizeof(PGXPValue)));
  return s_ram != nullptr;
}

void bump_generation() {
  // When the counter wraps from 0xFFFFFFFF to 0, old stamps could match again, so the tables are
  // zeroed and counting restarts at 1, keeping 0 free as the dead mark.
  if (++s_gen != 0) return;
  clear_tables();
  s_gen = 1;
  // clear_tables bypasses the undo log, so an open checkpoint can no longer restore the old
  // shadows from it.
  if (s_ck_depth) ck_mark_lossy();
}

// Finds the shadow of the word containing an address, or null where none is kept. The optional bit
// receives an index that is distinct across RAM and scratchpad, which the checkpoint uses for its
// marks.
PGXPValue* shadow_at(uint32_t address, uint64_t* bit) {
  if ((address & 0x1F800000u) == 0) {
    if (!s_ram) return nullptr;
    // Segment bits fall away and RAM mirrors fold through the mask: 0x80012344 becomes word index
    // 0x48D1.
    const uint32_t i = (address >> 2) & 0x1FFFFFu & (g_psx_ram_mask >> 2);
    if (bit) *bit = i;
    return &s_ram[i];
  }
  const uint32_t phys = address & 0x1FFFFFFFu;
  uint32_t i;
  if (phys >= 0x00800000u && phys <= 0x00FFFFFFu) {
    // The two extra ranges follow the RAM words in the same table: 0x00800000 starts at index
    // 0x200000, and 0x1F000010 gives 0x400004.
    i = 0x200000u + ((phys - 0x800000u) >> 2);
  } else if (phys >= 0x1F000000u && phys <= 0x1F0FFFFFu) {
    i = 0x400000u + ((phys - 0x1F000000u) >> 2);
  } else if ((address & 0x1FFFFC00u) == 0x1F800000u) {
    const uint32_t s = (address >> 2) & 0xFFu;
    // Scratchpad words are numbered after all the RAM shadows, and they work even when s_ram is
    // null.
    if (bit) *bit = kRamShadows + s;
    return &s_scratch[s];
  } else {
    return nullptr;
  }
  if (!s_ram) return nullptr;
  if (bit) *bit = i;
  return &s_ram[i];
}

// Adapts a shadow to a new word and keeps the half that did not change. Going from 0x00500064 to
// 0x00510064 leaves X valid but drops Y and the depth, because the depth belongs to the complete
// vertex.
void reconcile(PGXPValue& s, uint32_t v) {
  if (s.value == v) return;
  s.flags &= uint16_t(~(PGXP_PROJECTION | PGXP_UNCLAMPED));
  if ((s.flags & PGXP_X_VALID) && ((s.value ^ v) & 0xFFFFu))
    s.flags &= uint16_t(~(PGXP_X_VALID | PGXP_Z_VALID | PGXP_PROJECTION | PGXP_X_OFFCELL | PGXP_UNCLAMPED));
  if ((s.flags & PGXP_Y_VALID) && ((s.value ^ v) >> 16))
    s.flags &= uint16_t(~(PGXP_Y_VALID | PGXP_Z_VALID | PGXP_Y_OFFCELL));
  s.value = v;
}

bool consistent(int32_t p, int32_t h, bool offcell, bool in_range) {
  // p is 16.16 fixed point. With h = 10, the normal rule accepts 10.0 up to just below 11; an
  // off-cell half may lie strictly between 9 and 12, and preserved projection strictly between 6
  // and 15.
  const int64_t d = int64_t(p) - int64_t(h) * 65536;
  if (offcell) return d > -65536 && d < 131072;
  if (s_preserve_projection && in_range) return d > -262144 && d < 327680;
  return (p >> 16) == h;
}

// The error is the distance from the integer's cell [h, h+1], not from h itself: the GTE floors, so
// a precise value 0.7 above its integer is exactly where it belongs. Measuring from h would refuse
// every vertex whose fraction passes 0.5, about three quarters of them with both halves checked.
bool tolerance_ok(int32_t p, int32_t h) {
  if (s_tolerance < 0) return true;
  const double d = double(p) / 65536.0 - double(h);
  // With h = 10, a value of 10.7 has error 0, 11.25 has 0.25, and 9.25 has 0.75, which fails the
  // default of 0.5.
  const double err = d < 0 ? -d : d > 1 ? d - 1 : 0;
  return err <= double(s_tolerance);
}

void store_record(uint8_t op, uint32_t address, uint32_t value, uint8_t reg, const PGXPValue* src,
                  const PGXPValue& dst) {
  if (!s_store_ring) return;
  // Masking works as a modulo only while kStoreRing is a power of two. The sequence keeps
  // counting, so new records overwrite the oldest.
  PgxpStoreRecord& r = s_store_ring[s_store_seq & (kStoreRing - 1)];
  r.seq = s_store_seq++;
  r.frame = s_trace_frame ? uint32_t(*s_trace_frame) : 0;
  r.pc = s_trace_pc ? *s_trace_pc : 0;
  r.address = address;
  r.value = value;
  r.op = op;
  r.reg = reg;
  r.src_live = src && current(*src);
  r.src_flags = src ? src->flags : 0;
  const bool live = current(dst);
  r.dst_flags = live ? dst.flags : 0;
  // Copied even when the shadow is not live; dst_flags is then 0.
  r.x16 = dst.x16;
  r.y16 = dst.y16;
}

}  // namespace pgxp

using namespace pgxp;

// ---- settings ----

void pgxp_invalidate_all() {
  if (s_suppress) {
    s_deferred_invalidate = 1;
    return;
  }
  bump_generation();
}

void pgxp_set_enabled(int on) {
  if (on) {
    if (!ensure_tables()) {
      // A failed allocation continues into the switch-off path below.
      on = 0;
    } else {
      if (s_enabled) return;
      s_enabled = 1;
      // Shadows from an earlier enabled period did not follow the writes made since, so they must
      // not come alive again.
      pgxp_invalidate_all();
      g_pgxp_active = s_suppress ? 0 : 1;
      return;
    }
  }
  if (!s_enabled) return;
  s_enabled = 0;
  pgxp_invalidate_all();
  g_pgxp_active = 0;
}

int pgxp_enabled() { return s_enabled; }
int pgxp_active() { return g_pgxp_active; }
void pgxp_set_cpu_mode(int on) { s_cpu_mode = on != 0; }
int pgxp_cpu_mode() { return s_cpu_mode; }
void pgxp_set_position_fallback(int on) { s_position_fallback = on != 0; }
int pgxp_position_fallback() { return s_position_fallback; }
void pgxp_set_preserve_projection(int on) { s_preserve_projection = on != 0; }
int pgxp_preserve_projection() { return s_preserve_projection; }
void pgxp_set_culling(int on) { s_culling = on != 0; }
int pgxp_culling() { return s_culling; }
void pgxp_set_tolerance(float tolerance) { s_tolerance = tolerance; }
float pgxp_tolerance() { return s_tolerance; }
void pgxp_set_projection_tracking(int on) {
  const int v = on != 0;
  // Setting the same value again must not cost all the live shadows.
  if (v == s_projection_tracking) return;
  s_projection_tracking = v;
  pgxp_invalidate_all();
}
int pgxp_projection_tracking() { return s_projection_tracking; }

// ---- invalidation ----

void pgxp_invalidate_word(uint32_t address) {
  if (!g_pgxp_active) return;
  uint64_t bit = 0;
  PGXPValue* s = shadow_at(address, &bit);
  if (!s) return;
  // Has to come before the change, so that a checkpoint can save the old generation stamp.
  ck_note(s, bit);
  s->gen = 0;
}

// ---- statistics and traces ----

void pgxp_get_stats(PgxpStats* out) {
  if (out) *out = s_stats;
}
void pgxp_note_rect_bypass(int whole) { ++(whole ? s_stats.rect_bypass : s_stats.rect_partial); }
void pgxp_note_triangle(int n) { ++(n >= 3 ? s_stats.tri_precise : n <= 0 ? s_stats.tri_native : s_stats.tri_mixed); }
void pgxp_note_triangle_detail(const PgxpTriangleRecord* record) {
  if (!record) return;
  PgxpTriangleRecord& r = s_tri_ring[s_tri_seq & (kTriRing - 1)];
  r = *record;
  // The ring assigns seq and pass itself, replacing what the caller put there; pass is 1 while a
  // checkpoint is open.
  r.seq = s_tri_seq++;
  r.pass = s_ck_depth ? 1 : 0;
}
void pgxp_note_nclip(int disagree, int corrected) {
  if (disagree) ++s_stats.nclip_disagree;
  if (corrected) ++s_stats.nclip_corrected;
}
// Returns the number of records ever written, not the number held, so the newest sits at (count -
// 1) & (capacity - 1).
uint64_t pgxp_store_ring(const PgxpStoreRecord** ring, uint32_t* capacity) {
  if (ring) *ring = s_store_ring;
  if (capacity) *capacity = s_store_ring ? kStoreRing : 0;
  return s_store_ring ? s_store_seq : 0;
}
uint64_t pgxp_tri_ring(const PgxpTriangleRecord** ring, uint32_t* capacity) {
  if (ring) *ring = s_tri_ring;
  if (capacity) *capacity = kTriRing;
  return s_tri_seq;
}
void pgxp_set_trace_sources(const uint32_t* last_store_pc, const uint64_t* frame_count) {
  // The pointers are kept and read at each store, so their targets must outlive the tracing; null
  // records 0.
  s_trace_pc = last_store_pc;
  s_trace_frame = frame_count;
}

// ---- debug and test accessors ----

int pgxp_debug_shadow(int kind, uint32_t key, int* live, uint32_t* value, uint32_t* flags, int32_t* x16, int32_t* y16,
                      uint32_t* z) {
  const PGXPValue* s = nullptr;
  if (kind == 0) s = shadow_at(key);
  else if (kind == 1 && key < 34) s = &s_gpr[key];
  else if (kind == 2 && key < 32) s = &s_gte[key];
  if (!s) return 0;
  *live = current(*s);
  *value = s->value, *flags = s->flags, *x16 = s->x16, *y16 = s->y16, *z = s->z;
  return 1;
}

void pgxp_test_seed_gte_sxy(uint32_t index, uint32_t word, int32_t x16, int32_t y16, uint32_t z, int current_) {
  if (index > 3) return;
  // Indices 0 to 3 select GTE data registers 12 to 15.
  PGXPValue& s = s_gte[12 + index];
  s = PGXPValue{};
  s.x16 = x16, s.y16 = y16, s.z = uint16_t(z);
  s.flags = uint16_t(PGXP_X_VALID | PGXP_Y_VALID | ((z & 0xFFFF) ? PGXP_Z_VALID : 0));
  s.value = word;
  s.gen = current_ ? s_gen : 0;
}

void pgxp_test_get_gte_sxy(uint32_t index, uint32_t* word, int32_t* x16, int32_t* y16, uint32_t* z, int* live) {
  if (index > 3) return;
  const PGXPValue& s = s_gte[12 + index];
  if (word) *word = s.value;
  if (x16) *x16 = s.x16;
  if (y16) *y16 = s.y16;
  if (z) *z = s.z;
  if (live) *live = current(s) && (s.flags & (PGXP_X_VALID | PGXP_Y_VALID));
}

uint32_t pgxp_test_generation() { return s_gen; }
// Setting 0xFFFFFFFF makes the next bump take the wrap path.
void pgxp_test_set_generation(uint32_t gen) { s_gen = gen; }
uint32_t pgxp_test_suppress_depth() { return s_suppress; }
int pgxp_test_active() { return g_pgxp_active; }
void pgxp_test_set_allocator(void* (*alloc)(size_t, size_t)) { s_alloc = alloc ? alloc : std::calloc; }

// ---- ordering-table hints and replay checkpoint stubs ----

namespace {
uint32_t s_intro_batch_ot = 0, s_intro_code = 0, s_intro_glow = 0, s_intro_box = 0, s_intro_sibling = 0;
bool intro_ot_ok(uint32_t a) { return (a & 3) == 0 && a >= 0x800F0000u && a <= 0x800F7FFFu; }
// Packs the first character into the lowest byte, so "CODE" becomes 0x45444F43.
constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}
}  // namespace

void psx_intro_ot_note_batch(uint32_t address) {
  if (intro_ot_ok(address)) s_intro_batch_ot = address;
}
void psx_intro_ot_note_batch_tagged(uint32_t address, uint32_t tag) {
  if (!intro_ot_ok(address)) return;
  // An unknown tag still updates the general address, just none of the tagged ones.
  s_intro_batch_ot = address;
  if (tag == fourcc("CODE")) s_intro_code = address;
  else if (tag == fourcc("GLOW")) s_intro_glow = address;
  else if (tag == fourcc("BOX_")) s_intro_box = address;
}
uint32_t psx_intro_ot_batch() {
  // Tagged addresses win in the order CODE, GLOW, BOX_, however recent the others are; the last
  // noted batch serves only when none was tagged.
  return s_intro_code ? s_intro_code : s_intro_glow ? s_intro_glow : s_intro_box ? s_intro_box : s_intro_batch_ot;
}
void psx_intro_ot_note_sibling_hint(uint32_t address) {
  if (intro_ot_ok(address)) s_intro_sibling = address;
}
uint32_t psx_intro_ot_sibling_hint() { return s_intro_sibling; }
int tas_checkpoint_start() { return 0; }
void tas_checkpoint_on_frame() {}
