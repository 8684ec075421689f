// The precision layer: beside every guest register and shadowable memory word, a shadow that keeps
// the unrounded (sub-pixel) screen position and depth the word was produced from. The GTE creates
// shadows, the CPU hooks carry them through loads, stores, coprocessor moves and simple arithmetic,
// and the GPU looks them up per vertex. Everything runs on the emulator thread; every refusal is a
// return value of 0 and the caller falls back to integer coordinates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/gpu_triangle_record.h"
#include "runtime/core/psx_abi.h"

// One shadow. A shadow applies only while the real word equals `value` and `gen` equals the
// layer's generation.
struct PGXPValue {
  int32_t x16, y16;  // precise halves, 16.16
  uint16_t z;        // screen Z carried with the word
  uint16_t flags;
  uint32_t value;
  uint32_t gen;
  float projection[4];  // homogeneous x, y, depth w, half the projection distance
};

enum : uint16_t {
  PGXP_X_VALID = 0x01,
  PGXP_Y_VALID = 0x02,
  PGXP_Z_VALID = 0x04,
  PGXP_PROJECTION = 0x08,
  PGXP_X_OFFCELL = 0x10,
  PGXP_Y_OFFCELL = 0x20,
  PGXP_UNCLAMPED = 0x40,
};

// A real-valued scalar for a register holding a small integer (CPU mode only).
struct PgxpScalar {
  double precise;
  int32_t value;
  uint32_t gen;
};

// The counters, in the order the debug server reports them; never reset.
struct PgxpStats {
  uint64_t lookups, dataflow_hit, fallback_hit, native, value_mismatch, trunc_reject, tolerance_reject, depth_only,
      w_valid, produced, swc2_stores, ppp_produced, ppp_window_fallback, tri_precise, tri_mixed, tri_native,
      rect_bypass, rect_partial, nclip_precise, nclip_disagree, nclip_corrected;
  uint64_t word_lookups, word_hit, word_untracked, word_mismatch, word_partial, word_no_z;
};
static_assert(sizeof(PgxpStats) == 27 * 8, "27 counters");

struct PgxpStoreRecord {
  uint64_t seq;
  uint32_t frame, pc, address, value;
  uint8_t op, reg, src_live;
  uint16_t src_flags, dst_flags;
  int32_t x16, y16;
};

struct PgxpWordMiss {
  uint64_t seq;
  uint32_t addr, packet, shadow;
  uint8_t flags, live, reason;  // reason 1 untracked, 2 mismatch, 3 partial, 4 no_z
};

// A guest word's shadow taken while a checkpoint is open, to be put back with the word.
struct PgxpWordCapture {
  uint32_t address, word, gen, valid;
  int32_t x16, y16;
  uint16_t z, flags;
  float projection[4];
};

// Owned by the caller of the projective scope.
struct PgxpProjectiveScope {
  int32_t saved_enabled, saved_cpu_mode, open;
};

// What the GTE hands over after every MVMVA.
struct PgxpMvmvaRecord {
  int32_t mx, v, cv, shift;
  int16_t matrix[9];
  int16_t vector[3];
  int64_t translation[3];  // already multiplied by 0x1000
  int32_t mac[3];
  int32_t ir[3];
  uint32_t flag;
};

// ---- settings ----
extern int g_pgxp_active;  // hooks run: enabled and not suppressed
void pgxp_set_enabled(int on);
int pgxp_enabled();
int pgxp_active();
void pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode();
void pgxp_set_position_fallback(int on);
int pgxp_position_fallback();
void pgxp_set_preserve_projection(int on);
int pgxp_preserve_projection();
void pgxp_set_culling(int on);
int pgxp_culling();
void pgxp_set_tolerance(float tolerance);
float pgxp_tolerance();
void pgxp_set_projection_tracking(int on);
int pgxp_projection_tracking();

// ---- invalidation ----
void pgxp_invalidate_word(uint32_t address);
void pgxp_invalidate_all();

// ---- statistics and traces ----
void pgxp_get_stats(PgxpStats* out);
void pgxp_note_rect_bypass(int whole);
void pgxp_note_triangle(int precise_vertices);
void pgxp_note_triangle_detail(const PgxpTriangleRecord* record);
void pgxp_note_nclip(int disagree, int corrected);
uint64_t pgxp_store_ring(const PgxpStoreRecord** ring, uint32_t* capacity);
uint64_t pgxp_tri_ring(const PgxpTriangleRecord** ring, uint32_t* capacity);
uint64_t pgxp_word_miss_ring(const PgxpWordMiss** ring, uint32_t* capacity);
// The debug server passes its last-store pc and frame counters; a store record keeps the frame's low
// 32 bits.
void pgxp_set_trace_sources(const uint32_t* last_store_pc, const uint64_t* frame_count);

// ---- CPU hooks (after the instruction took effect; slot 43 hands them to native code) ----
void psx_pgxp_load(const CPUState* cpu, uint32_t word, uint32_t address, uint32_t value);
void psx_pgxp_store(const CPUState* cpu, uint32_t word, uint32_t address, uint32_t value);
void psx_pgxp_alu(const CPUState* cpu, uint32_t word, uint32_t result, uint32_t operand_a, uint32_t operand_b);
void psx_pgxp_muldiv(const CPUState* cpu, uint32_t word, uint32_t hi, uint32_t lo, uint32_t operand_a,
                     uint32_t operand_b);
void psx_pgxp_cop2(const CPUState* cpu, uint32_t word, uint32_t value, uint32_t address);

// ---- GTE side ----
void pgxp_gte_push_sxy(int32_t x16, int32_t y16, uint32_t z, uint32_t word);
int pgxp_project_precise(int64_t mac_x, int64_t mac_y, int64_t mac_z, int shift, int32_t ir1, int32_t ir2, uint32_t sz3,
                         uint32_t h, int32_t ofx, int32_t ofy, int64_t aspect_num, int64_t aspect_den, int32_t* x16,
                         int32_t* y16);
int pgxp_ppp_accept(int32_t x16, int32_t y16, uint32_t word);
void pgxp_gte_mark_unclamped(uint32_t z_unclamped);
void pgxp_gte_set_projection(const float record[4]);
void pgxp_gte_reg_written(uint32_t reg, uint32_t word);
void pgxp_gte_op_end(uint32_t op);
void pgxp_gte_mvmva(const PgxpMvmvaRecord* record);
int pgxp_gte_nclip_precise(const uint32_t sxy[3], int64_t* out);
int pgxp_get_gte_sxy_checked(uint32_t index, uint32_t word, int check_word, int32_t* x16, int32_t* y16);
int pgxp_get_gte_projection(uint32_t index, uint32_t word, float out[4]);
void pgxp_store_gte_reg(uint32_t address, uint32_t reg);

// ---- GPU side ----
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t* x16, int32_t* y16,
                            uint16_t* z);  // 2 memory shadow, 1 geometry-correction fallback, 0 integer
int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int32_t x, int32_t y);
int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x16, int32_t* y16, uint16_t* z);
float pgxp_get_unclamped_depth(uint32_t address, uint32_t word);
int pgxp_load_projection(uint32_t address, uint32_t word, float out[4]);
int pgxp_get_gte_sxy(uint32_t index, int32_t* x16, int32_t* y16);
int pgxp_store_flagged_gte_sxy(uint32_t address, uint32_t reg, uint32_t gte_word, uint32_t stored_word);

// ---- checkpoints, suppression, scope ----
void pgxp_checkpoint_begin();
void pgxp_checkpoint_rollback();
int pgxp_capture_word_shadow(uint32_t address, uint32_t word, PgxpWordCapture* out);
int pgxp_restore_word_shadow(uint32_t address, uint32_t word, const PgxpWordCapture* capture);
int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t word, const PgxpWordCapture* capture);
int pgxp_suppress_begin();
void pgxp_suppress_end();
// The widescreen engine keeps a pointer slot; the first begin points it at the layer's scope record.
int pgxp_projective_scope_begin(PgxpProjectiveScope** scope);
void pgxp_projective_scope_end(PgxpProjectiveScope** scope);

// ---- mod request ----
void pgxp_mod_request(int requested, int cpu_mode, int culling);
int pgxp_mod_requested(int* cpu_mode, int* culling);
int pgxp_mod_request_take(int* cpu_mode, int* culling);
// The session records (PgxpSessionSettings, PgxpSessionReport): render/wide/pgxp_session.h.
void psx_pgxp_session_request_corrections(int geometry, int texture);

// ---- debug and test accessors ----
int pgxp_debug_shadow(int kind, uint32_t key, int* live, uint32_t* value, uint32_t* flags, int32_t* x16, int32_t* y16,
                      uint32_t* z);
void pgxp_test_seed_gte_sxy(uint32_t index, uint32_t word, int32_t x16, int32_t y16, uint32_t z, int current);
void pgxp_test_get_gte_sxy(uint32_t index, uint32_t* word, int32_t* x16, int32_t* y16, uint32_t* z, int* live);
uint32_t pgxp_test_generation();
void pgxp_test_set_generation(uint32_t gen);
uint32_t pgxp_test_suppress_depth();
int pgxp_test_active();
// Tests stand in an allocator (calloc semantics) to see failed allocations; null restores calloc.
void pgxp_test_set_allocator(void* (*alloc)(size_t count, size_t size));

// ---- ordering-table hints and replay checkpoint stubs (no caller in this program) ----
void psx_intro_ot_note_batch(uint32_t address);
void psx_intro_ot_note_batch_tagged(uint32_t address, uint32_t tag);
uint32_t psx_intro_ot_batch();
void psx_intro_ot_note_sibling_hint(uint32_t address);
uint32_t psx_intro_ot_sibling_hint();
int tas_checkpoint_start();
void tas_checkpoint_on_frame();
