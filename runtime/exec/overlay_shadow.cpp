// The shadow diff, tier holds and prepared publication around the native shard loader.
#include "runtime/exec/overlay_shadow.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_sites.h"
#include "gpu/source_gpu_runtime.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/memory.h"
#include "runtime/core/mmio.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/traps.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dirty_ram_probes.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/json_out.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_loader_internal.h"
#include "runtime/exec/overlay_path_canon.h"
#include "runtime/exec/overlay_posix.h"
#include "runtime/exec/precise_slice.h"

// Owns one open library between prepare and commit or discard. It comes from calloc and goes to
// free, so it must not gain members that need a constructor or destructor.
struct PsxOverlayPrepared {
  void* library;
  char path[768];
};

// ---- Shadow diff state ----
int s_diff_mode = 0;
// Counters and violations run on across hold intervals, while the begin and end values describe
// the latest interval.
PsxOverlayTierWitness s_tier_witness{};

namespace {
// Zero puts no limit on which candidates are diffed.
uint32_t s_diff_addr = 0;
int s_in_shadow = 0;
// Zero or more only while native_replay runs candidate code, and -1 during the interpreted run.
// The escape and thread switch paths use this to tell the two halves of a diff apart.
int s_shadow_cand = -1;
// Epoch at the start of the current run; overlay_loader_shadow_escape_fixup compares it with the
// epoch of an escape.
uint64_t s_shadow_epoch = 0;
int s_shadow_scheduler_bail = 0;

// Globals as they were before a shadow run. save_values fills this by position, so the field order
// here and the list there must change together.
struct Saved {
  int suppress_irq, native_exec;
  uint32_t mmio_watch;
  int exec_phase;
  int32_t call_bail;
  uint32_t func_addr;
  uint32_t irq_callcount;
  uint64_t irq_suppressed;
};
Saved s_saved{};

// s_shadow_skipped_dev counts runs that ended without a comparison, and s_diffgate_interp counts
// calls where the gate could not start a run. Skipped runs are also part of s_shadow_calls.
uint64_t s_shadow_calls = 0, s_shadow_divs = 0, s_shadow_skipped_dev = 0, s_diffgate_interp = 0;
uint32_t s_shadow_escapes = 0, s_shadow_escapes_native = 0;

// The detail arrays hold the registers of the first divergence only; later ones do not overwrite
// them.
int s_detail_captured = 0;
uint32_t s_detail_addr = 0;
uint32_t s_detail_nat_gpr[32], s_detail_int_gpr[32];
uint32_t s_detail_nat_hi, s_detail_int_hi, s_detail_nat_lo, s_detail_int_lo;

PsxOverlayShadowRecord s_sdiv[kShadowRecordCap];
int s_sdiv_n = 0;

// ---- Tier holds and publication ----
int s_tier_native_saved = 1;
// The caller's own freeze request, kept apart from tier holds, which freeze loading whatever its
// value.
int s_load_freeze = 0;
char s_cache_root_canon[768];
int s_cache_root_canon_ok = 0;

// Drops the segment bits and the low 16 bits. 0x80001234 gives 0, so it lies in the first 64 KB
// and is not diffed; 0x80010000 gives 0x00010000 and may be.
constexpr uint32_t kKernelWindowMask = 0x1FFF0000u;

void save_values() {
  s_saved = {s_suppress_irq, s_native_exec, g_shadow_mmio_watch, g_exec_phase, g_psx_call_bail,
             g_debug_current_func_addr, s_irq_callcount, s_irq_suppressed};
}

// Full restore for an escape, which skips the restoring code in native_replay. A run that ends
// normally uses finish_diff instead.
void restore_values() {
  s_suppress_irq = s_saved.suppress_irq;
  overlay_native_exec_store(s_saved.native_exec);
  g_shadow_mmio_watch = s_saved.mmio_watch;
  g_exec_phase = s_saved.exec_phase;
  g_psx_call_bail = s_saved.call_bail;
  g_debug_current_func_addr = s_saved.func_addr;
  s_irq_callcount = s_saved.irq_callcount;
  s_irq_suppressed = s_saved.irq_suppressed;
}

bool ranges_overlap(const PsxOverlayCandidate& a, const PsxOverlayCandidate& b) {
  for (int i = 0; i < a.nranges; ++i)
    for (int j = 0; j < b.nranges; ++j) {
      // The ends are 64-bit so that a range reaching the top of the address space does not wrap:
      // 0xFFFFF000 plus 0x1000 is 0x100000000. Ends are exclusive, so ranges that merely touch do
      // not overlap.
      const uint64_t as = a.range_addr[i], ae = as + a.range_len[i];
      const uint64_t bs = b.range_addr[j], be = bs + b.range_len[j];
      if (as < be && bs < ae) return true;
    }
  return false;
}

// With an address set, a candidate is chosen when it starts there, when one of its ranges covers
// the address, or when it shares bytes with another candidate that starts there. The last case
// brings in code that overlaps the requested function without containing its entry.
bool cand_selected_for_diff(int c) {
  if (s_diff_addr == 0) return true;
  const PsxOverlayCandidate& cand = s_cand[c];
  // Candidate addresses carry no segment bits, so 0x80012340 is compared as 0x00012340.
  const uint32_t d = s_diff_addr & 0x1FFFFFFFu;
  if (cand.addr == d) return true;
  // Subtracting after the lower bound check avoids forming range_addr + range_len, which could
  // wrap in 32 bits.
  for (int r = 0; r < cand.nranges; ++r)
    if (d >= cand.range_addr[r] && d - cand.range_addr[r] < cand.range_len[r]) return true;
  for (int o = 0; o < s_cand_n; ++o)
    if (s_cand[o].addr == d && ranges_overlap(s_cand[o], cand)) return true;
  return false;
}

// The first difference between the native copy and the interpreted state, in the kind table's
// order: kind (0 none) and its index, with the two values of a general register.
int compare_states(const CPUState& n, const CPUState& i, int* index) {
  *index = -1;
  // The pc comes first, so a wrong exit is reported as kind 1 even when registers differ too. In
  // the loops below, the comma expression stores the index and returns the kind.
  if (n.pc != i.pc) return 1;
  for (int r = 0; r < 32; ++r)
    if (n.gpr[r] != i.gpr[r]) return *index = r, 2;
  if (n.hi != i.hi) return 3;
  if (n.lo != i.lo) return 4;
  for (int r = 0; r < 32; ++r)
    if (n.cop0[r] != i.cop0[r]) return *index = r, 5;
  for (int r = 0; r < 32; ++r)
    if (n.gte_data[r] != i.gte_data[r]) return *index = r, 6;
  for (int r = 0; r < 32; ++r)
    if (n.gte_ctrl[r] != i.gte_ctrl[r]) return *index = r, 7;
  if (n.muldiv_ready_cycle != i.muldiv_ready_cycle) return 8;
  if (n.gte_ready_cycle != i.gte_ready_cycle) return 9;
  for (int e = 0; e < 33; ++e)
    if (n.read_absorb[e] != i.read_absorb[e]) return *index = e, 10;
  if (n.read_absorb_which != i.read_absorb_which) return 11;
  if (n.read_fudge != i.read_fudge) return 12;
  if (n.ld_which != i.ld_which) return 13;
  if (n.ld_absorb != i.ld_absorb) return 14;
  return 0;
}

// Where the replay stood against the recorded trace when it ended; it stays all zero if the trace
// replay never began.
struct ReplayOutcome {
  uint32_t position = 0;
  int kind = 0;
  uint32_t pc = 0, address = 0, expected = 0, actual = 0;
};

// Counts the divergence, makes the candidate earn its passes again and, where the limits allow,
// adds a record. Every divergence is counted even when its record is dropped, so s_shadow_divs can
// exceed s_sdiv_n.
void record_divergence(int c, int kind, int index, const CPUState& native, const CPUState& interp,
                       uint64_t cycles_native, uint64_t cycles_interp, uint32_t trace_ops, const ReplayOutcome& r) {
  PsxOverlayCandidate& cand = s_cand[c];
  // Rebuilds the full address: segment 0x80000000 and address 0x00012340 give 0x80012340.
  const uint32_t entry = cand.seg | cand.addr;
  ++s_shadow_divs;
  cand.diff_passes = 0;
  overlay_cand_note_device_touch(c);
  // A candidate whose replay hit a thread switch is taken out of use, not merely reported. The
  // state test keeps s_valid_count from falling twice for the same candidate.
  if (s_shadow_scheduler_bail && cand.state != 2) {
    cand.state = 2;
    if (s_valid_count > 0) --s_valid_count;
    loader_log("blacklist shadow scheduler divergence 0x%08X", entry);
  }
  if (!s_detail_captured) {
    s_detail_captured = 1;
    s_detail_addr = entry;
    std::memcpy(s_detail_nat_gpr, native.gpr, sizeof s_detail_nat_gpr);
    std::memcpy(s_detail_int_gpr, interp.gpr, sizeof s_detail_int_gpr);
    s_detail_nat_hi = native.hi;
    s_detail_int_hi = interp.hi;
    s_detail_nat_lo = native.lo;
    s_detail_int_lo = interp.lo;
  }
  if (s_sdiv_n >= kShadowRecordCap) return;
  int same = 0;
  for (int k = 0; k < s_sdiv_n; ++k) same += s_sdiv[k].addr == entry;
  // The limit per entry keeps one function that diverges on each call from filling the table and
  // hiding the others.
  if (same >= kShadowRecordsPerEntry) return;
  PsxOverlayShadowRecord& rec = s_sdiv[s_sdiv_n++];
  rec = {};
  // run_shadow_diff has already counted this run, so the first run has seq 1.
  rec.seq = s_shadow_calls;
  rec.addr = entry;
  rec.kind = kind;
  rec.index = index;
  rec.cycle_native = cycles_native;
  rec.cycle_interp = cycles_interp;
  rec.trace_ops = trace_ops;
  rec.replay_ops = r.position;
  rec.trace_kind = r.kind;
  rec.trace_pc = r.pc;
  rec.trace_addr = r.address;
  rec.trace_expected = r.expected;
  rec.trace_actual = r.actual;
  // kind 2 is a general register difference, and compare_states then gives an index from 0 to 31.
  // For other kinds index may be -1 or belong to another array, so gpr must not be read with it.
  rec.reg = kind == 2 ? index : -1;
  rec.reg_native = kind == 2 ? native.gpr[index] : 0;
  rec.reg_interp = kind == 2 ? interp.gpr[index] : 0;
  rec.hi = kind == 3;
  rec.lo = kind == 4;
  // No RAM comparison is made here, so the offset is marked as absent; the trace fields carry what
  // the replay reported.
  rec.ram_off = -1;
}

// Puts back just the flags that run_shadow_diff changed. The other effects of the interpreted run
// are the real progress of the guest and must stay.
void finish_diff() {
  s_in_shadow = 0;
  overlay_native_exec_store(s_saved.native_exec);
  s_suppress_irq = s_saved.suppress_irq;
}

// Runs candidate c's native code on `copy` against the recorded trace; 0 when a replay did not start.
int native_replay(CPUState* copy, int c, uint32_t a, uint32_t ret, uint64_t start, uint64_t* end_cycle,
                  int* replay_ok, ReplayOutcome* out) {
  PsxOverlayCandidate& cand = s_cand[c];
  // Each stage starts only if the one before it did, so gte is non-zero only when all four are
  // running. The code after the block uses the same flags to end just the stages that began.
  const int ls = ls_shadow_replay_begin();
  const int ic = ls && psx_icache_shadow_replay_begin();
  const int cy = ic && psx_cycle_replay_begin(start);
  const int gte = cy && gte_replay_side_effects_begin();
  if (gte) {
    // The replay repeats work the interpreted run has already accounted for, so its changes to
    // these globals are undone afterwards.
    const uint32_t func_addr = g_debug_current_func_addr;
    const uint32_t callcount = s_irq_callcount;
    const uint64_t suppressed = s_irq_suppressed;
    const int32_t bail = g_psx_call_bail;
    s_shadow_cand = c;
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    PsxOverlayFlushFn outer = g_overlay_flush_pending_cycles;
    // The candidate's code keeps its own pending cycles, so its flush function must be installed
    // while it runs. It is called once more before the outer hook returns, or the last cycles
    // would be missing from the native count.
    g_overlay_flush_pending_cycles = cand.flush;
    const int phase = g_exec_phase;
    g_exec_phase = 2;
    copy->pc = a;
    cand.fn(copy);
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = outer;
    g_exec_phase = phase;
    // Native code can return with pc set to a further target. The loop follows such targets until
    // pc is zero or the return address, or a bail is raised. The limit of 8192 stops a chain that
    // never returns.
    for (int k = 0; k < 8192 && copy->pc != 0 && copy->pc != ret && !g_psx_call_bail; ++k) {
      const uint32_t at = copy->pc;
      // Cleared before the dispatch so that a value found afterwards is a new target and not the
      // one just taken.
      copy->pc = 0;
      g_exec_phase = 3;
      psx_dispatch_call(copy, at, ret);
      g_exec_phase = phase;
    }
    s_shadow_cand = -1;
    gte_replay_side_effects_end();
    g_debug_current_func_addr = func_addr;
    s_irq_callcount = callcount;
    s_irq_suppressed = suppressed;
    g_psx_call_bail = bail;
  }
  *end_cycle = cy ? psx_cycle_replay_end() : 0;
  *replay_ok = ls && ls_shadow_replay_end(&out->position, &out->kind, &out->pc, &out->address, &out->expected,
                                          &out->actual);
  // Needed on every path, since run_shadow_diff started the recording before the call, even when
  // no replay stage began.
  psx_icache_shadow_abort();
  return gte;
}

// Interprets the function on the live state while recording a trace, then replays it natively on a
// copy of the starting state and compares the two. The guest always continues from the interpreted
// result; the native copy is dropped even when it matches.
void run_shadow_diff(CPUState* cpu, int c, uint32_t a) {
  const uint32_t ret = cpu->gpr[31];
  s_in_shadow = 1;
  s_shadow_epoch = psx_exception_setjmp_epoch();
  s_shadow_scheduler_bail = 0;
  save_values();
  // Must be taken before the interpreter runs, as it is the only copy of the input state for the
  // replay.
  const CPUState before = *cpu;
  // Interrupts are held off for both runs, and native execution is off so that the reference run
  // stays in the interpreter.
  s_suppress_irq = 1;
  overlay_native_exec_store(0);
  const uint64_t start = psx_get_cycle_count();

  const int ic = psx_icache_shadow_record_begin();
  const int ls = ic && ls_shadow_record_begin();
  // Without a recording there is nothing to compare, but the call still has to happen, so it is
  // interpreted and counted as skipped.
  if (!ls) {
    dirty_ram_dispatch(cpu, a, ret);
    ++s_shadow_calls;
    ++s_shadow_skipped_dev;
    psx_icache_shadow_abort();
    finish_diff();
    return;
  }
  dirty_ram_dispatch(cpu, a, ret);
  uint32_t trace_ops = 0;
  int saw_exception = 0;
  const int recorded = ls_shadow_record_end(&trace_ops, &saw_exception);
  ++s_shadow_calls;
  const CPUState interp = *cpu;
  const uint64_t end_interp = psx_get_cycle_count();
  // A failed recording or an exception leaves no usable trace. The interpreted state already
  // stands in cpu, so returning here loses no guest work.
  if (!recorded || saw_exception) {
    ++s_shadow_skipped_dev;
    psx_icache_shadow_abort();
    finish_diff();
    return;
  }

  CPUState copy = before;
  uint64_t end_native = 0;
  int replay_ok = 0;
  ReplayOutcome r;
  const int started = native_replay(&copy, c, a, ret, start, &end_native, &replay_ok, &r);
  // Both counts are relative to the common start: from 1000, ends of 1236 and 1240 give 236 and
  // 240, which is kind 15 when the states agree.
  const uint64_t cycles_native = end_native - start, cycles_interp = end_interp - start;
  // 16 stands when the replay did not start or did not match the trace; the states are compared
  // only when it did. Cycle and scheduler differences, 15 and 18, are looked at only for states
  // that agree.
  int kind = 16, index = -1;
  if (started && replay_ok) {
    kind = compare_states(copy, interp, &index);
    if (kind == 0 && cycles_native != cycles_interp) kind = 15;
    if (kind == 0 && s_shadow_scheduler_bail) kind = 18;
  }
  if (kind == 0) {
    // Stops at the limit. When an address is set, the gate goes on diffing past it, so the counter
    // would otherwise keep growing.
    if (s_cand[c].diff_passes < kShadowDiffPasses) ++s_cand[c].diff_passes;
  } else {
    record_divergence(c, kind, index, copy, interp, cycles_native, cycles_interp, trace_ops, r);
  }
  finish_diff();
}

// Undoes a run that was left by a non-local jump, where neither native_replay nor run_shadow_diff
// reaches its own ending. It closes all stages without knowing which were open, then restores all
// saved globals.
void escape_cleanup() {
  // Read before s_shadow_cand is reset below; it tells whether the jump came out of native code or
  // out of the interpreted run.
  const bool native = s_shadow_cand >= 0;
  if (native) {
    s_cand[s_shadow_cand].diff_passes = 0;
    overlay_cand_note_device_touch(s_shadow_cand);
  }
  gte_replay_side_effects_end();
  psx_cycle_replay_end();
  psx_icache_shadow_abort();
  ls_shadow_abort();
  ++s_shadow_escapes;
  if (native) {
    ++s_shadow_escapes_native;
    gte_precision_speculative_end();
  }
  s_in_shadow = 0;
  s_shadow_cand = -1;
  restore_values();
}

// ---- Tier witness helpers ----

bool hold_active() { return overlay_tier_hold_active() != 0; }

// Stays at the maximum and sets overflow, so a full counter never wraps to a small, believable
// number.
void sat_add(uint64_t* v) {
  if (*v == ~0ull) s_tier_witness.overflow = 1;
  else ++*v;
}

uint64_t native_entries() { return s_native_calls_total; }

// Compares the present state with the begin values of the hold and gathers the differences as
// bits. Native execution being on together with one more library gives 1 | 4 = 5. The bits add up
// over time, but frame, cycle and pc belong to the first violation alone.
void tier_check(uint32_t pc) {
  PsxOverlayTierWitness& w = s_tier_witness;
  uint32_t bits = 0;
  if (s_native_exec) bits |= 1;
  if (static_cast<uint32_t>(s_cand_n) != w.begin_candidates) bits |= 2;
  if (static_cast<uint32_t>(s_ndlls) != w.begin_dlls) bits |= 4;
  if (native_entries() != w.begin_native_entries) bits |= 8;
  if (!bits) return;
  if (w.violations == 0) {
    w.first_violation_frame = s_frame_count;
    w.first_violation_cycle = psx_get_cycle_count();
    w.first_violation_pc = pc;
  }
  w.violations |= bits;
}

// The value goes into JSON without escaping, so one with a quote, a backslash or other unlisted
// character, or longer than 96 characters, is replaced by an empty string.
const char* witness_measurement() {
  const char* v = psx_env_get("PSX_TIER_WITNESS_ID");
  if (!v || std::strlen(v) > 96) return "";
  for (const char* p = v; *p; ++p) {
    const char ch = *p;
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                    ch == '.' || ch == ':' || ch == '_';
    if (!ok) return "";
  }
  return v;
}

// ---- Publication helpers ----

bool canonical_root() {
  if (s_cache_root_canon_ok) return true;
  if (!overlay_path_canonicalize(s_cache_dir, s_cache_root_canon, sizeof s_cache_root_canon)) {
    loader_log("publication rejected: cache root %s does not canonicalize", s_cache_dir);
    return false;
  }
  s_cache_root_canon_ok = 1;
  return true;
}

// The canonical form of path when it lies under the canonical root and names a shard file.
bool publishable(const char* path, char* canon, size_t size) {
  if (!overlay_path_canonicalize(path, canon, size)) return false;
  // Relies on canonical_root having filled s_cache_root_canon. Dropping trailing separators turns
  // "/" into length 0, which still works because the next test then looks for the slash at
  // canon[0].
  size_t root_len = std::strlen(s_cache_root_canon);
  while (root_len > 0 && (s_cache_root_canon[root_len - 1] == '/' || s_cache_root_canon[root_len - 1] == '\\'))
    --root_len;
  if (std::strncmp(canon, s_cache_root_canon, root_len) != 0) return false;
  // Without this, /c/shards2/x would pass for the root /c/shards: the first 9 characters match,
  // but the tenth is '2'.
  if (canon[root_len] != '/' && canon[root_len] != '\\') return false;
  const char* name = canon;
  for (const char* p = canon; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  uint32_t region, crc;
  return psx_overlay_cache_name_parse(name, &region, &crc) != 0;
}

}  // namespace

// ---- Hooks of the dispatch decision and the loader ----

void overlay_tier_note_blocked_dispatch(uint32_t pc) {
  tier_check(pc);
  sat_add(&s_tier_witness.dispatch_checks);
  sat_add(&s_tier_witness.blocked_dispatches);
}

// Counts as well as answers, so call it once for each attempted load.
int overlay_tier_admission_refused() {
  if (!hold_active()) return 0;
  tier_check(0);
  sat_add(&s_tier_witness.admission_checks);
  sat_add(&s_tier_witness.blocked_admissions);
  return 1;
}

void overlay_tier_note_blocked_flag_change() { sat_add(&s_tier_witness.blocked_flag_changes); }

int overlay_shadow_running() { return s_in_shadow; }
int overlay_shadow_native_candidate() { return s_shadow_cand; }

// Returns -1 when no diff applies and the caller must decide by itself, 0 when one is due but
// cannot run now, with a reason, and 1 when the call has been carried out and cpu holds the
// interpreted result.
int overlay_shadow_gate_slow(CPUState* cpu, int c, uint32_t a, int allow_run, int* reason) {
  // s_in_shadow keeps calls made inside a diff from starting another, which would overwrite the
  // single saved state.
  if (!s_diff_mode || s_in_shadow || (a & kKernelWindowMask) == 0 || !cand_selected_for_diff(c)) return -1;
  // In the unrestricted mode a candidate that has passed often enough is left alone; a chosen
  // address is diffed on every call.
  if (s_diff_addr == 0 && s_cand[c].diff_passes >= kShadowDiffPasses) return -1;
  if (!allow_run || psx_get_in_exception()) {
    ++s_diffgate_interp;
    *reason = 6;
    return 0;
  }
  run_shadow_diff(cpu, c, a);
  return 1;
}

void overlay_shadow_init_from_env() {
  // Forces the root to be resolved again, as the cache folder may differ from that of an earlier
  // start.
  s_cache_root_canon_ok = 0;
  if (psx_env_enabled("PSX_OVERLAY_DIFF")) {
    overlay_diff_mode_store(1);
    loader_log("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
  }
  if (const char* d = psx_env_get("PSX_OVERLAY_DIFF_ADDR"); d && *d) {
    // Base 0 accepts hexadecimal with 0x as well as decimal. Text that is not a number gives 0,
    // which means no restriction.
    s_diff_addr = static_cast<uint32_t>(std::strtoul(d, nullptr, 0));
    if (s_diff_addr) loader_log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", s_diff_addr);
  }
}

// ---- Shadow diff interface ----

void overlay_loader_set_diff_mode(int on) { overlay_diff_mode_store(on); }

// The rare flag must follow s_diff_mode, so all changes of the mode go through here.
void overlay_diff_mode_store(int on) {
  s_diff_mode = on != 0;
  psx_native_dispatch_rare_set(kNativeRareDiffMode, s_diff_mode != 0);
}
void overlay_loader_set_diff_addr(uint32_t address) { s_diff_addr = address; }
int psx_overlay_shadow_diff_active() { return s_in_shadow; }

// Applies only during the native replay. Setting the bail ends the dispatch loop in native_replay,
// which then restores the old value, while s_shadow_scheduler_bail remains and turns an otherwise
// equal result into kind 18.
int overlay_loader_shadow_native_thread_switch_bail() {
  if (!s_in_shadow || s_shadow_cand < 0) return 0;
  s_shadow_scheduler_bail = 1;
  g_psx_call_bail = 1;
  return 1;
}

void overlay_loader_shadow_escape_fixup(uint64_t escape_epoch) {
  if (PsxOverlayFlushFn flush = g_overlay_flush_pending_cycles) {
    // Cleared before the call so that the hook does not outlive the native code that was left and
    // cannot be entered again from within the flush.
    g_overlay_flush_pending_cycles = nullptr;
    flush();
  }
  // A run begun at epoch 5 is cleaned up for an escape epoch of 5 or 4, but goes on for 6.
  if (s_in_shadow && s_shadow_epoch >= escape_epoch) escape_cleanup();
}

void overlay_loader_shadow_scheduler_escape_fixup() {
  if (PsxOverlayFlushFn flush = g_overlay_flush_pending_cycles) {
    g_overlay_flush_pending_cycles = nullptr;
    flush();
  }
  // No epoch is compared here: this kind of escape ends whatever run is active.
  if (s_in_shadow) escape_cleanup();
}

void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* address) {
  if (calls) *calls = s_shadow_calls;
  if (divergences) *divergences = s_shadow_divs;
  if (address) *address = s_detail_captured ? s_detail_addr : 0;
}

void overlay_loader_get_shadow_counts(uint64_t* calls, uint64_t* divergences, uint64_t* skipped, uint64_t* gated) {
  if (calls) *calls = s_shadow_calls;
  if (divergences) *divergences = s_shadow_divs;
  if (skipped) *skipped = s_shadow_skipped_dev;
  if (gated) *gated = s_diffgate_interp;
}

int overlay_loader_shadow_record_count() { return s_sdiv_n; }
// Entries are only appended, so a returned pointer keeps its contents until the table is reset.
const PsxOverlayShadowRecord* overlay_loader_shadow_record(int index) {
  return index >= 0 && index < s_sdiv_n ? &s_sdiv[index] : nullptr;
}

int overlay_loader_dump_shadow(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  JsonOut o{buffer, static_cast<size_t>(size), 0};
  // skipped_device also covers runs whose recording could not start or saw an exception, and
  // interior_gated is the gate's count of calls it could not diff at that moment.
  o.add("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"interior_gated\":%llu,"
        "\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,\"records\":[",
        s_diff_mode, static_cast<unsigned long long>(s_shadow_calls), static_cast<unsigned long long>(s_shadow_divs),
        static_cast<unsigned long long>(s_shadow_skipped_dev), static_cast<unsigned long long>(s_diffgate_interp),
        s_in_shadow, s_native_exec, s_shadow_escapes, s_shadow_escapes_native);
  for (int k = 0; k < s_sdiv_n && o.remaining() >= 200; ++k) {
    const PsxOverlayShadowRecord& r = s_sdiv[k];
    o.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
          "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\",\"ram_interp\":"
          "\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,\"replay_ops\":%u,\"trace_kind\":%d,"
          "\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\",\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
          k ? "," : "", static_cast<unsigned long long>(r.seq), r.addr, r.kind, r.index, r.reg, r.reg_native,
          r.reg_interp, r.hi, r.lo, static_cast<long long>(r.ram_off), r.ram_native, r.ram_interp,
          static_cast<unsigned long long>(r.cycle_native), static_cast<unsigned long long>(r.cycle_interp),
          r.trace_ops, r.replay_ops, r.trace_kind, r.trace_pc, r.trace_addr, r.trace_expected, r.trace_actual);
  }
  o.add("]}");
  return static_cast<int>(o.len);
}

int overlay_loader_dump_shadow_detail(char* buffer, int size) {
  static const char* const kNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                         "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                         "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  JsonOut o{buffer, static_cast<size_t>(size), 0};
  o.add("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", s_detail_captured, s_detail_addr);
  const char* sep = "";
  for (int r = 0; r < 32; ++r) {
    // Only registers that differ are listed, while hi and lo are printed either way. Check
    // captured first: with 0 the values do not describe a divergence.
    if (s_detail_nat_gpr[r] == s_detail_int_gpr[r]) continue;
    o.add("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", sep, r, kNames[r],
          s_detail_nat_gpr[r], s_detail_int_gpr[r]);
    sep = ",";
  }
  o.add("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
        s_detail_nat_hi, s_detail_int_hi, s_detail_nat_lo, s_detail_int_lo);
  return static_cast<int>(o.len);
}

// ---- Tier holds ----

int overlay_loader_tier_hold(int holder) {
  if (holder < 0 || holder > 1) return 0;
  PsxOverlayTierWitness& w = s_tier_witness;
  if (w.holders[holder] == 0xFFFFFFFFu) {
    w.overflow = 1;
    return 0;
  }
  // Only the first hold saves the native setting and the begin values. A nested one would save the
  // 0 stored here, and the release would then leave native execution off.
  if (!hold_active()) {
    s_tier_native_saved = s_native_exec;
    w.begin_frame = s_frame_count;
    w.begin_cycle = psx_get_cycle_count();
    w.begin_candidates = static_cast<uint32_t>(s_cand_n);
    w.begin_dlls = static_cast<uint32_t>(s_ndlls);
    w.begin_native_entries = native_entries();
    sat_add(&w.intervals);
    overlay_native_exec_store(0);
  }
  ++w.holders[holder];
  psx_native_dispatch_rare_set(kNativeRareTierHold, true);
  tier_check(0);
  return 1;
}

void overlay_loader_tier_release(int holder) {
  if (holder < 0 || holder > 1) return;
  PsxOverlayTierWitness& w = s_tier_witness;
  if (w.holders[holder] == 0) return;
  // Checked while the interval is still open, so that a change made since the last check is not
  // missed.
  if (hold_active()) tier_check(0);
  --w.holders[holder];
  // Other holds remain, so the end values and the native setting wait for the last release.
  if (hold_active()) return;
  psx_native_dispatch_rare_set(kNativeRareTierHold, false);
  w.end_frame = s_frame_count;
  w.end_cycle = psx_get_cycle_count();
  w.end_candidates = static_cast<uint32_t>(s_cand_n);
  w.end_dlls = static_cast<uint32_t>(s_ndlls);
  w.end_native_entries = native_entries();
  // Comes after the count has dropped, so the store is made with no hold active, just as in
  // overlay_loader_tier_hold.
  overlay_native_exec_store(s_tier_native_saved);
}

void overlay_loader_tier_witness(PsxOverlayTierWitness* out) {
  if (!out) return;
  const bool active = hold_active();
  if (active) tier_check(0);
  *out = s_tier_witness;
  out->native_exec = static_cast<uint32_t>(s_native_exec);
  out->candidates = static_cast<uint32_t>(s_cand_n);
  out->dlls = static_cast<uint32_t>(s_ndlls);
  out->native_entries = native_entries();
  out->load_frozen = active ? 1u : static_cast<uint32_t>(s_load_freeze);
  // An open interval has no end yet, so the present values are reported as its end. Only the copy
  // is changed.
  if (active) {
    out->end_frame = s_frame_count;
    out->end_cycle = psx_get_cycle_count();
    out->end_candidates = out->candidates;
    out->end_dlls = out->dlls;
    out->end_native_entries = out->native_entries;
  }
}

int overlay_loader_tier_witness_json(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  PsxOverlayTierWitness w;
  overlay_loader_tier_witness(&w);
  using ull = unsigned long long;
  const int n = std::snprintf(
      buffer, static_cast<size_t>(size),
      "{\"schema\":\"overlay-tier-witness-v1\",\"source\":\"%s\",\"tree\":\"%s\",\"measurement\":\"%s\",\"holders\":{"
      "\"replay\":%u,\"netplay\":%u},\"native_exec\":%u,\"load_frozen\":%u,\"candidates\":%u,\"dlls\":%u,"
      "\"native_entries\":%llu,\"intervals\":%llu,\"admission_checks\":%llu,\"blocked_admissions\":%llu,"
      "\"dispatch_checks\":%llu,\"blocked_dispatches\":%llu,\"blocked_flag_changes\":%llu,\"begin\":{\"frame\":%llu,"
      "\"cycle\":%llu,\"candidates\":%u,\"dlls\":%u,\"native_entries\":%llu},\"end\":{\"frame\":%llu,\"cycle\":%llu,"
      "\"candidates\":%u,\"dlls\":%u,\"native_entries\":%llu},\"violations\":%u,\"first_violation\":{\"frame\":%llu,"
      "\"cycle\":%llu,\"pc\":%u},\"overflow\":%u}",
      "", "", witness_measurement(), w.holders[0], w.holders[1], w.native_exec, w.load_frozen, w.candidates, w.dlls,
      ull(w.native_entries), ull(w.intervals), ull(w.admission_checks), ull(w.blocked_admissions),
      ull(w.dispatch_checks), ull(w.blocked_dispatches), ull(w.blocked_flag_changes), ull(w.begin_frame),
      ull(w.begin_cycle), w.begin_candidates, w.begin_dlls, ull(w.begin_native_entries), ull(w.end_frame),
      ull(w.end_cycle), w.end_candidates, w.end_dlls, ull(w.end_native_entries), w.violations,
      ull(w.first_violation_frame), ull(w.first_violation_cycle), w.first_violation_pc, w.overflow);
  // A cut document would not parse, so the caller gets all of it or an empty string and 0.
  if (n < 0 || n >= size) {
    buffer[0] = '\0';
    return 0;
  }
  return n;
}

void overlay_loader_set_load_freeze(int on) {
  // Clearing the flag cannot lift the freeze during a hold, so the attempt is counted. The new
  // value is still stored and takes effect after the last release.
  if (!on && hold_active()) overlay_tier_note_blocked_flag_change();
  s_load_freeze = on != 0;
}

int overlay_loader_load_frozen() { return hold_active() || s_load_freeze ? 1 : 0; }

// ---- Publication ----

PsxOverlayPrepared* overlay_loader_prepare_published(const char* path) {
  if (!s_active || !path || !*path || !canonical_root()) return nullptr;
  char canon[768];
  if (!publishable(path, canon, sizeof canon)) return nullptr;
  char err[512];
  // Must come before the open, because dlopen runs the library's initialisers. The canonical path
  // is used for both, so links in the given path play no part.
  if (!psx_overlay_posix_path_trusted(s_cache_dir, canon, err, sizeof err)) {
    loader_log("untrusted shard %s: %s -- publication refused", canon, err);
    return nullptr;
  }
  void* library = psx_overlay_posix_library_open(canon, err, sizeof err);
  if (!library) {
    loader_log("dlopen(%s) failed: %s", canon, err);
    return nullptr;
  }
  auto* h = static_cast<PsxOverlayPrepared*>(std::calloc(1, sizeof(PsxOverlayPrepared)));
  if (!h) {
    psx_overlay_posix_library_close(library);
    return nullptr;
  }
  h->library = library;
  std::snprintf(h->path, sizeof h->path, "%s", canon);
  return h;
}

// Consumes the handle whatever the result. The library and path are copied out first, so every
// refusal below has just the library left to close.
int overlay_loader_commit_published(PsxOverlayPrepared* handle) {
  if (!handle) return 0;
  void* library = handle->library;
  char path[768];
  std::snprintf(path, sizeof path, "%s", handle->path);
  std::free(handle);
  auto refuse = [library]() {
    if (library) psx_overlay_posix_library_close(library);
    return 0;
  };
  // The hold test stands first so that a refusal under a hold is counted even when another
  // condition would refuse as well.
  if (overlay_tier_admission_refused() || s_load_freeze || machine_session().netplay_resimulating() || !s_active || !path[0])
    return refuse();
  if (!canonical_root()) return refuse();
  char canon[768];
  // Checked again because the files may have changed since prepare. A path that is already loaded
  // is refused, so the same shard is not registered twice.
  if (!publishable(path, canon, sizeof canon) || overlay_path_loaded(canon)) return refuse();
  const uint64_t span = host_span_begin();
  // The open library is handed over here, so refuse must not be used after this call.
  const int result = load_one_dll_impl(canon, library);
  host_span_end(3, span, result);
  return result;
}

void overlay_loader_discard_prepared(PsxOverlayPrepared* handle) {
  if (!handle) return;
  if (handle->library) psx_overlay_posix_library_close(handle->library);
  std::free(handle);
}

// Wiping the witness drops all holds without going through release, so s_native_exec keeps its
// present value. Old register details stay in their arrays but are marked as not captured.
void overlay_shadow_reset_for_tests() {
  overlay_diff_mode_store(0);
  s_diff_addr = 0;
  s_in_shadow = 0;
  s_shadow_cand = -1;
  s_shadow_scheduler_bail = 0;
  s_shadow_calls = s_shadow_divs = s_shadow_skipped_dev = s_diffgate_interp = 0;
  s_shadow_escapes = s_shadow_escapes_native = 0;
  s_detail_captured = 0;
  s_detail_addr = 0;
  s_sdiv_n = 0;
  s_tier_witness = {};
  psx_native_dispatch_rare_set(kNativeRareTierHold, false);
  s_tier_native_saved = 1;
  s_load_freeze = 0;
  s_cache_root_canon_ok = 0;
}
