// Diagnostics the dispatcher and the interpreter keep for the debug server and the crash report:
// the JALR call/return ring, per-frame counters of the two watched game addresses, the
// function-pointer log around native dispatch with the instruction-freeze watch, and the preload
// report handed over when the game starts. None of them changes guest behaviour; the hooks in the
// hot paths are guarded by a cheap armed/enabled test. Emulator thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/psx_abi.h"

// ---- JALR call/return ring ----

// One JALR made from the watched range. The "after" fields are written when the call ends; until
// then the three counter fields hold their values at the call.
struct DirtyRamCallret {
  uint64_t cycle;  // guest cycle at the call
  uint32_t frame;  // low 32 bits of the frame counter
  uint32_t pc;     // the JALR's address
  uint32_t target;
  uint32_t sp_before, ra_before, s0_before, s3_before;
  uint32_t exit_code;
  uint32_t pc_after, ra_after, sp_after, s0_after, s3_after, v0_after;
  uint32_t call_bail, rfe_escape, escape_reason, in_exception;
  uint32_t static_hits, blocks, freeze_count;  // changes during the call
  uint32_t current_func;
};
static_assert(sizeof(DirtyRamCallret) == 96, "the debug server reads 96-byte records");

constexpr uint32_t kCallretRingSize = 64;

// Watch range [lo, hi) of JALR addresses (set by the debug server); empty = not recording.
extern uint32_t g_callret_lo;
extern uint32_t g_callret_hi;
extern uint64_t g_callret_seq;  // records opened; the newest is g_callret_ring[(seq - 1) & 63]
extern DirtyRamCallret g_callret_ring[kCallretRingSize];

inline int callret_armed() { return g_callret_lo < g_callret_hi ? 1 : 0; }

// Opens a record when `pc` lies in the watch range; the handle (0 = none) goes to the close.
uint64_t dirty_ram_callret_open(const CPUState* cpu, uint32_t pc, uint32_t target);
void dirty_ram_callret_close(uint64_t handle, const CPUState* cpu, uint32_t exit_code);

// ---- Per-frame site counters ----

struct DirtyRamSiteEntry {
  uint32_t frame;
  uint32_t count;
  uint64_t cycle;  // guest cycle when the frame was pushed
};
struct DirtyRamSite {
  DirtyRamSiteEntry history[32];
  uint64_t pushed;
  uint32_t cur_count;
  int32_t cur_frame;  // -1 = no frame open yet
  uint32_t max_count;  // largest count of a finished frame
};

constexpr uint32_t kSiteDispatchA954 = 0x8001A954u;
constexpr uint32_t kSiteDispatch6264 = 0x80046264u;

extern DirtyRamSite g_site_dd954;
extern DirtyRamSite g_site_dd264;
extern DirtyRamSite g_site_interp;  // nothing counts it in this build

void dirty_ram_site_count(DirtyRamSite* site);
// Whether a dispatch entry at `address` is counted by a watched site (its count cannot be taken back).
inline bool dirty_ram_dispatch_watched(uint32_t address) {
  return address == kSiteDispatchA954 || address == kSiteDispatch6264;
}
inline void dirty_ram_note_watched_dispatch(uint32_t address) {
  if (address == kSiteDispatchA954) [[unlikely]]
    dirty_ram_site_count(&g_site_dd954);
  else if (address == kSiteDispatch6264) [[unlikely]]
    dirty_ram_site_count(&g_site_dd264);
}

// The three site objects for the crash report; returns the length written (never more than
// size - 1; 0 without a buffer).
int dirty_ram_re954_json(char* buffer, size_t size);

// ---- Function-pointer log and instruction-freeze watch ----

// The instruction-freeze watch: the n-th logged dispatch of the (physical) address freezes the
// instruction log. Address 0 = not armed.
extern uint32_t g_insn_freeze_addr;
extern uint32_t g_insn_freeze_nth;
extern uint32_t g_insn_freeze_count;
extern int g_insn_log_frozen;

// overlay_fp_enabled, cached here so that the dispatcher's test is one load.
extern int g_dirty_ram_fp_log;  // -1 until resolved
int dirty_ram_fp_log_resolve();
inline bool dirty_ram_fp_logging() {
  return g_dirty_ram_fp_log > 0 || (g_dirty_ram_fp_log < 0 && dirty_ram_fp_log_resolve());
}

// The native-shard step of a dispatch while the log is on: shard candidates in the low 64 KiB, at
// or above the overlay floor or in dirty pages are logged with the registers in `before`.
int dirty_ram_probe_native_dispatch(CPUState* cpu, uint32_t address, const uint32_t before[34]);

// ---- Preload report ----

// Layout of the 41-counter report: the frame at which it was closed plus one (0 = still open),
// then kernel, text and overlay places (addresses, dispatches, fresh entries each), the five
// interpreter counters, the 13 + 13 shard-loader miss reasons.
constexpr int kPreloadReportWords = 41;
enum : int {
  kPreloadClosedFrame = 0,
  kPreloadPlaces = 1,        // 3 places x {addresses, dispatches, entries}
  kPreloadInterpreter = 10,  // blocks, instructions, aborts, guard yields, native handoffs
  kPreloadMisses = 15,       // 13 outside the kernel window, then 13 inside
};

void dirty_ram_pc_table_preload(uint64_t* out);
void dirty_ram_pc_table_game_load();

// The report's place of a physical address: 0 kernel, 1 text [text_lo, text_hi), 2 overlay.
inline int psx_interp_place(uint32_t pc, uint32_t kernel_end, uint32_t text_lo, uint32_t text_hi) {
  if (pc < kernel_end) return 0;
  return pc >= text_lo && pc < text_hi ? 1 : 2;
}
// The counters are copied until the report is closed; the close sweeps the PC table into it (each
// used entry into its place) and clears the entries (interp_preload.cpp).
struct DirtyRamPcEntry;
void psx_interp_preload_counters(uint64_t* report, const uint64_t counters[5], const uint64_t misses[26]);
void psx_interp_preload_close(DirtyRamPcEntry* table, uint32_t entries, uint32_t threshold, uint32_t text_lo,
                              uint32_t overlay_floor, uint64_t frame, uint64_t* report);

// ---- Watch print ----

// For the pc named by SD_WATCH_PC (hexadecimal), at most 8 times per run: one line on stderr with
// the interrupt state at that point and the caller's result (-1 = no test made).
void sd_watch_print(const char* tag, const uint32_t* sr, uint32_t pc, int result);
extern int g_sd_watch_off;  // raised once the watch can print nothing more (asked before every precise instruction)
inline void sd_watch(const char* tag, const uint32_t* sr, uint32_t pc, int result) {
  if (!g_sd_watch_off) sd_watch_print(tag, sr, pc, result);
}

// ---- Call probe (crossings between native and interpreted code) ----

constexpr int kXprobeWatchCap = 32;
constexpr uint32_t kXprobeSummaryRing = 512;
constexpr uint32_t kXprobeDetailRing = 16384;

struct DirtyRamXprobeSummary {
  uint32_t frame, crossings, crossings_a954;
  int32_t depth_max;
  uint32_t stack_kb;
  uint64_t cycles;
};
struct DirtyRamXprobeDetail {
  uint32_t frame;
  uint64_t cycle;
  uint32_t src, target, arg, sp, ra, stack, istat, imask;
  uint16_t depth;
  uint8_t op, site;
};

extern int g_xprobe_frame_trip;
extern int g_xprobe_stk_kb;
extern int g_xprobe_warmup;
extern int g_xprobe_tripped;

void dirty_ram_xprobe_arm(int frame_trip, int stack_kb, int warmup_frames);
// Replaces the watch list (null empties it); the environment is not read afterwards.
void dirty_ram_xprobe_watch_set(const char* text);
int dirty_ram_xprobe_watch_get(int index, uint32_t* out_address);
int dirty_ram_xprobe_watch_count();
// Kind 0 before a guest call from native code is dispatched, 1 after it returned.
void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t source_pc, int kind);
int dirty_ram_xprobe_json(char* buffer, size_t size);

// ---- Instruction log ----

struct DirtyRamInsnLog {
  uint64_t seq;
  uint32_t pc, insn, next_pc, target, before_s0, after_s0, sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0, k1,
      current_tcb, task_ptr, task_mode, task_submode, frame;
  uint8_t transferred;
};
extern DirtyRamInsnLog g_dirty_ram_insn_log;
extern uint64_t g_dirty_ram_insn_log_seq;
// A marker record (pc, word, frame, tag - 56) unless the log is frozen.
void dirty_ram_log_marker(uint32_t pc, uint32_t word, char tag);
