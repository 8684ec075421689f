// Guards around native shard code: the shadow diff (a native call checked against the interpreter
// on the same input; the interpreter's result is the one kept), tier holds that demand
// interpreter-only execution with a witness that none ran, and two-step publication of a freshly
// written shard. Emulator thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/psx_abi.h"

constexpr uint32_t kShadowDiffPasses = 32;  // diffs a candidate passes before it runs unchecked
constexpr int kShadowRecordCap = 512;
constexpr int kShadowRecordsPerEntry = 16;

struct PsxOverlayShadowRecord {
  uint64_t seq;
  uint32_t addr;
  int32_t kind;
  int32_t index;
  uint64_t cycle_native, cycle_interp;
  uint32_t trace_ops, replay_ops;
  int32_t trace_kind;
  uint32_t trace_pc, trace_addr, trace_expected, trace_actual;
  int32_t reg;
  uint32_t reg_native, reg_interp;
  int32_t hi, lo;
  int64_t ram_off;
  uint32_t ram_native, ram_interp;
};

struct PsxOverlayTierWitness {
  uint32_t holders[2];  // 0 replay, 1 netplay
  uint32_t native_exec, load_frozen, candidates, dlls;
  uint64_t native_entries;
  uint64_t intervals, admission_checks, blocked_admissions, dispatch_checks, blocked_dispatches,
      blocked_flag_changes;
  uint64_t begin_frame, begin_cycle, end_frame, end_cycle;
  uint64_t begin_native_entries, end_native_entries;
  uint32_t begin_candidates, end_candidates, begin_dlls, end_dlls;
  uint64_t first_violation_frame, first_violation_cycle;
  uint32_t first_violation_pc;
  uint32_t violations;
  uint32_t overflow;
};

struct PsxOverlayPrepared;

// ---- Shadow diff ----
void overlay_loader_set_diff_mode(int on);
void overlay_loader_set_diff_addr(uint32_t address);
int psx_overlay_shadow_diff_active();
int overlay_loader_shadow_native_thread_switch_bail();
void overlay_loader_shadow_escape_fixup(uint64_t escape_epoch);
void overlay_loader_shadow_scheduler_escape_fixup();
void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* address);
void overlay_loader_get_shadow_counts(uint64_t* calls, uint64_t* divergences, uint64_t* skipped, uint64_t* gated);
int overlay_loader_shadow_record_count();
const PsxOverlayShadowRecord* overlay_loader_shadow_record(int index);
int overlay_loader_dump_shadow(char* buffer, int size);
int overlay_loader_dump_shadow_detail(char* buffer, int size);

// ---- Tier holds ----
int overlay_loader_tier_hold(int holder);
void overlay_loader_tier_release(int holder);
void overlay_loader_tier_witness(PsxOverlayTierWitness* out);
int overlay_loader_tier_witness_json(char* buffer, int size);
void overlay_loader_set_load_freeze(int on);
int overlay_loader_load_frozen();

// ---- Publication ----
PsxOverlayPrepared* overlay_loader_prepare_published(const char* path);
int overlay_loader_commit_published(PsxOverlayPrepared* handle);
void overlay_loader_discard_prepared(PsxOverlayPrepared* handle);

// Tests only: every counter, record, hold and switch back to its start-up state.
void overlay_shadow_reset_for_tests();
