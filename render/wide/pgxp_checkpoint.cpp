// Checkpoints (an undo log of memory shadows plus copies of the register tables), word capture and
// restore, suppression and the projective scope.
#include <cstdlib>
#include <cstring>

#include "disc/cdrom.h"
#include "gpu/gpu_ws.h"
#include "gpu/source_gpu_runtime.h"
#include "input/sio.h"
#include "media/audio_trace.h"
#include "media/spu.h"
#include "render/wide/pgxp_internal.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/overlay_capture.h"

namespace pgxp {

// Makes changes to the precision shadows reversible. The outermost begin copies the register
// tables and the generation, suppression and deferral state; from then on ck_log saves a memory
// shadow before its first change, and the matching rollback writes both back. When the log is
// incomplete, s_ck_lossy makes rollback request an invalidation as well. Word captures can be put
// back only while a checkpoint is open. Suppression postpones invalidations until it ends, and the
// projective scope switches the layer on for a limited time.
uint32_t s_ck_depth = 0;
extern int s_deferred_invalidate;
void bump_generation();
void* layer_alloc(size_t count, size_t size);

namespace {

struct PgxpUndoEntry {
  PGXPValue* shadow;
  uint64_t bit;
  PGXPValue saved;
};

constexpr uint64_t kBits = uint64_t(kRamShadows) + kScratchShadows;
uint8_t* s_ck_bits = nullptr;
PgxpUndoEntry* s_ck_log = nullptr;
size_t s_ck_n = 0, s_ck_cap = 0;
PGXPValue* s_ck_ram = nullptr;
uint32_t s_ck_gen = 0, s_ck_suppress = 0;
int s_ck_deferred = 0, s_ck_lossy = 0;
PGXPValue s_ck_gpr[34], s_ck_gte[32], s_ck_gtc[32];
PgxpScalar s_ck_gpr_s[34], s_ck_gte_s[32], s_ck_gtc_s[32];

PgxpProjectiveScope s_scope_record{};

void invalidate_or_defer() {
  if (s_suppress) s_deferred_invalidate = 1;
  else bump_generation();
}

// Folds segment mirrors into one key: with a 2 MB mask, 0x80012340 and 0xA0012340 both give
// 0x00012340, so a capture made through one can be restored through the other.
uint32_t canonical(uint32_t address) {
  if ((address & 0x1F800000u) == 0) return address & 0x7FFFFFu & g_psx_ram_mask;
  return address & 0x1FFFFFFFu;
}

bool word_acceptable(uint32_t address) {
  if ((address & 3) || address > 0xBFFFFFFFu) return false;
  if ((address & 0x1F800000u) == 0) return true;
  if ((address & 0x1FFFFC00u) == 0x1F800000u) return true;
  return psx_mod_gpu_dma_memory_contains(address, 4) != 0;
}

int restore(uint32_t address, uint32_t word, const PgxpWordCapture* c, bool relocated) {
  if (!c || !s_ck_depth || s_ck_lossy || !word_acceptable(address)) return 0;
  if (!relocated && c->address != canonical(address)) return 0;
  // The generation must be the one in force when the checkpoint began, which refuses captures made
  // before an earlier invalidation.
  if (c->word != word || c->valid > 1 || c->gen != s_ck_gen) return 0;
  if (c->valid && !s_enabled) return 0;
  uint64_t bit = 0;
  PGXPValue* s = shadow_at(address, &bit);
  // With no shadow at this address, a capture without precise data is already satisfied, while one
  // with data cannot be.
  if (!s) return c->valid ? 0 : 1;
  ck_log(s, bit);
  // Logging may have just failed, and writing now would make a change that rollback cannot undo.
  if (s_ck_lossy) return 0;
  if (c->valid) {
    *s = PGXPValue{};
    s->x16 = c->x16, s->y16 = c->y16, s->z = c->z, s->flags = c->flags;
    std::memcpy(s->projection, c->projection, sizeof s->projection);
    s->value = word;
    s->gen = s_gen;
  } else {
    *s = PGXPValue{};
  }
  return 1;
}

}  // namespace

void ck_mark_lossy() { s_ck_lossy = 1; }

// Logs a shadow once per checkpoint, so the entry holds its state from begin. The depth is not
// tested here: a mark set with no checkpoint open would keep the next one from logging that
// shadow.
void ck_log(PGXPValue* shadow, uint64_t bit) {
  if (s_ck_lossy) return;
  // A RAM table allocated after begin is not the one the checkpoint knows, so logging gives up.
  if (!s_ck_bits || s_ram != s_ck_ram) {
    s_ck_lossy = 1;
    return;
  }
  uint8_t& b = s_ck_bits[bit >> 3];
  const uint8_t m = uint8_t(1u << (bit & 7));
  if (b & m) return;
  if (s_ck_n == s_ck_cap) {
    // Starts at 65536 entries and doubles. The old log is freed only after the copy, so a failed
    // allocation leaves its entries for rollback.
    const size_t cap = s_ck_cap ? s_ck_cap * 2 : 0x10000;
    auto* grown = static_cast<PgxpUndoEntry*>(layer_alloc(cap, sizeof(PgxpUndoEntry)));
    if (!grown) {
      s_ck_lossy = 1;
      return;
    }
    if (s_ck_n) std::memcpy(static_cast<void*>(grown), s_ck_log, s_ck_n * sizeof(PgxpUndoEntry));
    std::free(s_ck_log);
    s_ck_log = grown;
    s_ck_cap = cap;
  }
  b |= m;
  s_ck_log[s_ck_n++] = {shadow, bit, *shadow};
}

}  // namespace pgxp

using namespace pgxp;

void pgxp_checkpoint_begin() {
  if (s_ck_depth++) return;
  // Needs zeroed memory, and is not cleared again because rollback resets the mark of each entry
  // it undoes.
  if (!s_ck_bits) s_ck_bits = static_cast<uint8_t*>(layer_alloc((kBits + 7) / 8, 1));
  s_ck_lossy = s_ck_bits ? 0 : 1;
  s_ck_n = 0;
  std::memcpy(static_cast<void*>(s_ck_gpr), s_gpr, sizeof s_gpr);
  std::memcpy(static_cast<void*>(s_ck_gte), s_gte, sizeof s_gte);
  std::memcpy(static_cast<void*>(s_ck_gtc), s_gtc, sizeof s_gtc);
  std::memcpy(static_cast<void*>(s_ck_gpr_s), s_gpr_s, sizeof s_gpr_s);
  std::memcpy(static_cast<void*>(s_ck_gte_s), s_gte_s, sizeof s_gte_s);
  std::memcpy(static_cast<void*>(s_ck_gtc_s), s_gtc_s, sizeof s_gtc_s);
  s_ck_ram = s_ram;
  s_ck_gen = s_gen;
  s_ck_suppress = s_suppress;
  s_ck_deferred = s_deferred_invalidate;
}

void pgxp_checkpoint_rollback() {
  if (!s_ck_depth) return;
  // An inner rollback undoes nothing; its changes stay until the outermost one.
  if (--s_ck_depth) return;
  for (size_t i = s_ck_n; i-- > 0;) {
    const PgxpUndoEntry& e = s_ck_log[i];
    *e.shadow = e.saved;
    s_ck_bits[e.bit >> 3] &= uint8_t(~(1u << (e.bit & 7)));
  }
  s_ck_n = 0;
  std::memcpy(static_cast<void*>(s_gpr), s_ck_gpr, sizeof s_gpr);
  std::memcpy(static_cast<void*>(s_gte), s_ck_gte, sizeof s_gte);
  std::memcpy(static_cast<void*>(s_gtc), s_ck_gtc, sizeof s_gtc);
  std::memcpy(static_cast<void*>(s_gpr_s), s_ck_gpr_s, sizeof s_gpr_s);
  std::memcpy(static_cast<void*>(s_gte_s), s_ck_gte_s, sizeof s_gte_s);
  std::memcpy(static_cast<void*>(s_gtc_s), s_ck_gtc_s, sizeof s_gtc_s);
  s_gen = s_ck_gen;
  s_suppress = s_ck_suppress;
  s_deferred_invalidate = s_ck_deferred;
  // s_enabled is not part of the checkpoint, so the flag combines its present value with the
  // restored suppression depth.
  g_pgxp_active = s_enabled && s_suppress == 0;
  // Must follow the restores above: the bump starts from the restored s_gen, and the restored
  // s_suppress decides whether it is deferred.
  if (s_ck_lossy || s_ram != s_ck_ram) {
    s_ck_lossy = 0;
    invalidate_or_defer();
  }
}

int pgxp_capture_word_shadow(uint32_t address, uint32_t word, PgxpWordCapture* out) {
  if (!out || !word_acceptable(address)) return 0;
  *out = PgxpWordCapture{};
  out->address = canonical(address);
  out->word = word;
  out->gen = s_gen;
  const PGXPValue* s = shadow_at(address);
  // Without live data for this exact word, valid stays 0 and the call still succeeds; restoring
  // such a capture clears the shadow.
  if (s_enabled && s && current(*s) && s->value == word) {
    out->valid = 1;
    out->x16 = s->x16, out->y16 = s->y16, out->z = s->z, out->flags = s->flags;
    std::memcpy(out->projection, s->projection, sizeof out->projection);
  }
  return 1;
}

int pgxp_restore_word_shadow(uint32_t address, uint32_t word, const PgxpWordCapture* capture) {
  return restore(address, word, capture, false);
}
int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t word, const PgxpWordCapture* capture) {
  return restore(address, word, capture, true);
}

int pgxp_suppress_begin() {
  ++s_suppress;
  g_pgxp_active = 0;
  return 0;
}

void pgxp_suppress_end() {
  if (!s_suppress) return;
  if (--s_suppress) return;
  // However many invalidations were requested during suppression, one bump covers them.
  if (s_deferred_invalidate) {
    s_deferred_invalidate = 0;
    bump_generation();
  }
  g_pgxp_active = s_enabled;
}

int pgxp_projective_scope_begin(PgxpProjectiveScope** slot) {
  if (!slot) return 0;
  // Callers with an empty slot share one record, so a second such scope is refused while the first
  // is open.
  if (!*slot) *slot = &s_scope_record;
  PgxpProjectiveScope* scope = *slot;
  if (scope->open) return 0;
  scope->saved_enabled = s_enabled;
  scope->saved_cpu_mode = s_cpu_mode;
  if (!s_enabled) {
    // open is still 0 here, so a failed allocation leaves nothing for the end call to undo.
    if (!ensure_tables()) return 0;
    s_enabled = 1;
    invalidate_or_defer();
    g_pgxp_active = s_suppress ? 0 : 1;
  }
  scope->open = 1;
  s_cpu_mode = 1;
  return 1;
}

void pgxp_projective_scope_end(PgxpProjectiveScope** slot) {
  if (!slot || !*slot || !(*slot)->open) return;
  PgxpProjectiveScope* scope = *slot;
  s_cpu_mode = scope->saved_cpu_mode;
  if (!scope->saved_enabled && s_enabled) {
    s_enabled = 0;
    invalidate_or_defer();
    g_pgxp_active = 0;
  }
  scope->open = 0;
}
