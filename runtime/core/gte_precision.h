// The GTE's side of precise geometry: the replay sandbox and speculative sections that keep side
// effects out of re-executed code, the geometry-correction table of precise projected positions,
// checkpoints of that table, and the exact NCLIP sign with its latches and statistics.
#pragma once

#include <cstddef>
#include <cstdint>

// Replay sandbox: every precision notification and statistic is skipped inside it.
int gte_replay_side_effects_begin();   // 0 when already active
uint32_t gte_replay_side_effects_end();  // the call-site value saved at begin, 0 when not active
int gte_replay_sandbox_active();

void gte_precision_speculative_begin();
void gte_precision_speculative_end();
void gte_precision_timeline_invalidate();
void gte_precision_tracking_set(int on);
void gte_precision_store_word(uint32_t address, uint32_t data_reg);  // after SWC2
void gte_precision_invalidate_word();
// 0 while speculative; `flags` receives the word's depth.
int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x16, int32_t* y16, int16_t* flags);
void gte_precision_checkpoint_begin();
void gte_precision_checkpoint_rollback();

// Geometry correction: a table of precise 16.16 positions indexed by the integer screen point.
void gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled();
uint32_t gte_geometry_correction_hits();
void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* unrecorded, uint32_t* ambiguous);
// `point` holds sx in its low half and sy in its high half.
int gte_geometry_correction_lookup(uint32_t point, int32_t* x, int32_t* y);
int gte_geometry_correction_lookup_probe(uint32_t point, int32_t* x, int32_t* y);
// Tests stand in an allocator (calloc semantics); null restores calloc.
void gte_precision_test_set_allocator(void* (*alloc)(size_t count, size_t size));

// Frame-generation sources: which model vertex (site and vector) produced a screen point, kept for
// 4 frames. The tables are allocated when tracking is switched on and freed when it is switched off.
struct GteFgSource {
  uint32_t hash, site;
  int32_t view_x, view_y, view_z, scaled_h;
};
void gte_fg_source_set(int on);
int gte_fg_source_enabled();
int gte_fg_source_lookup(uint32_t point, GteFgSource out[2]);  // 0-2 records

// Exact NCLIP.
struct GteNclipStat {
  uint32_t key, count, disagreements, clamped, frame;  // per site: corrections, unresolved
};
void gte_nclip_exact_set_enabled(int on);
int gte_nclip_exact_enabled();
int gte_nclip_exact_sign(int32_t native_mac0, uint32_t call_site);
// The answers the widescreen NCLIP hook asks for (gpu/gpu_ws_hooks.cpp).
int gte_nclip_zero_positive(int32_t native_mac0, uint32_t call_site);
int gte_nclip_native_wide_sign(int32_t native_mac0, int32_t* sign, int site);
int gte_nclip_native_wide_previous_sign(int32_t native_mac0, int32_t* sign, int site);
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);
int gte_nclip_func_stats(GteNclipStat* items, int capacity);
int gte_nclip_site_stats(GteNclipStat* items, int capacity);
void gte_nclip_stats_reset();
