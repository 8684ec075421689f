// Small decisions shared by the render transaction, the OpenGL pass back-end and frame blending:
// which phases of a frame span get a frame pass, which generated images bracket a phase, which
// generation slot to overwrite, a self-correcting pass cost estimate, where a guest store made during
// a pass goes, whether a VRAM write during a pass may proceed, and the VRAM write journal. Stateless
// apart from the records callers own; only the journal allocates.
#pragma once
#include <cstdint>

#include "runtime/core/pass_store.h"

// Times share one unit (performance-counter ticks in practice).
struct PassPlanRequest {
  double next_present;  // next present slot
  double present_step;  // time between present slots, > 0
  double span_start;    // start of the frame span
  double span;          // length of the frame span, > 0
  double pass_cost;     // cost of one pass, <= 0 when unknown
  double budget;        // time left for passes in this span, < 0 for no limit
  uint32_t limit;       // most phases the caller accepts, > 0
};

// Zero-initialised by its owner.
struct PassCostModel {
  double estimate;
  double samples[3];
  uint32_t count;    // warm-up samples taken (0..3)
  uint32_t skipped;  // cold samples skipped in a row
  uint32_t plans_since_rewarm;
  uint32_t rewarm_interval;  // plans between re-measurements; 0 means 30
  double rewarm_reference;   // the estimate when the last re-measurement began
};

constexpr int kPassJournalSlots = 64;
// VRAM saved before writes outside a pass rectangle, newest last. Zero-initialised by its owner.
struct PassWriteJournal {
  int32_t count;
  int32_t x[kPassJournalSlots], y[kPassJournalSlots], w[kPassJournalSlots], h[kPassJournalSlots];
  uint16_t* buffers[kPassJournalSlots];
  uint64_t capacities[kPassJournalSlots];  // pixels each buffer holds
};

// Write classes (index into g_render_pass_dropped_writes): 0 SPU, 1 CD-ROM, 2 timers, 3 DMA, 4 GPU,
// 5 other; -1 handled (stored or forwarded). The memory bus builds the store target of every guest store
// made during a pass and calls render_pass_store_to (runtime/core/pass_store.h) with it.
using PassStoreTarget = PsxRenderPassStoreContext;

// Phases (Q16, 1..65535) the span's present slots want, at most 16 and at most the budget allows.
int render_pass_plan_phases(const PassPlanRequest* request, uint32_t* out_q16, uint32_t* out_wanted);
// The two images of a sorted Q16 list bracketing phase, and the weight of the upper one.
int render_pass_select(const uint32_t* list, uint32_t count, int* lower, int* upper, float* weight, double phase);
int render_pass_gen_select(const uint32_t* list, uint32_t count, int* lower, int* upper, float* weight,
                           double phase);
int render_pass_gen_select_mode(const uint32_t* list, uint32_t count, int hold, int* lower, int* upper,
                                float* weight, double phase);
// Index of the oldest candidate (bit i of mask) by stamp, or -1.
int render_pass_generation_oldest(unsigned mask, const uint64_t* stamps, int count);
// A free slot other than current, else the oldest other slot; -1 when none.
int render_pass_generation_write(int current, unsigned mask, const uint64_t* stamps, int count);
// Whether a generation drawn for flip (gx, gy, ga, gb, gc) fits the current flip; with swapped it was
// drawn for the other buffer of a double-buffered display, so a differing origin matches.
int render_pass_gen_flip_matches(int swapped, int gx, int gy, int ga, int gb, int gc, int cx, int cy, int ca,
                                 int cb, int cc);
// 0.75 old + 0.25 sample; the sample when old is not positive; a negative or non-finite sample keeps old.
double render_pass_ema(double average, double sample);
double render_pass_cost_add(PassCostModel* model, int allocated, double sample);
double render_pass_cost_estimate(const PassCostModel* model);
// 1 when a re-measurement starts (the caller then plans without a cost).
int render_pass_cost_note_plan(PassCostModel* model);
double render_pass_budget(double spare, double previous, double span, double fraction);
// 0 proceed, 1 journal then proceed, 2 refuse. The write rectangle may be clipped or widened in place.
int render_pass_vram_policy(const PassWriteJournal* journal, int pass_x, int pass_y, int pass_w, int pass_h,
                            int vram_w, int vram_h, int allowed, int* x, int* y, int* w, int* h);
int render_pass_journal_add(PassWriteJournal* journal, const uint16_t* vram, int stride, int x, int y, int w,
                            int h);
void render_pass_journal_rollback(PassWriteJournal* journal, uint16_t* vram, int stride);
void render_pass_journal_free(PassWriteJournal* journal);
// 1 when now >= stamp and the pair is at most 24 VBlank lengths old.
int render_pass_stereo_pair_fresh(uint64_t stamp, uint64_t now, uint32_t vblank_cycles);
