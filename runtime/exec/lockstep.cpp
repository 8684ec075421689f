/*
 * Checks compiled guest code against the interpreter. While the compiled code runs, the bus hooks
 * record its accesses in one trace; the interpreter then runs the same stretch from a saved CPU
 * record, its reads answered from the trace and its writes compared with it. Block compares run
 * from leader to leader, function compares from the first leader after an entry to the exit, and a
 * shadow owner drives recording and replay itself. The three share the trace, its flags and
 * g_ls_mode (0 off, 1 recording, 2 replaying), so one may start only while the others are idle.
 * The first divergence of each compare is held for the JSON dumps and stops further compares of
 * that sort.
 */
#include "runtime/exec/lockstep.h"

#include <cstdio>
#include <cstring>

#include "diag/diag_services.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dirty_ram_probes.h"
#include "runtime/exec/json_out.h"
#include "runtime/exec/precise_slice.h"

namespace {

// One buffer for whichever user is active: s_trace_n entries are filled and s_trace_idx is the
// next one the replay must match. Starting any recording discards the trace before it.
LsTraceEntry s_trace[kLsTraceCap];
uint32_t s_trace_n = 0, s_trace_idx = 0;
// s_replay_done means the replay asked for an access beyond the end of the trace, not that it
// finished well.
bool s_overflow = false, s_unreplayable = false, s_replay_done = false, s_mismatch = false;
LsMismatch s_mm{};
// Address of the instruction being replayed, so that a mismatch raised inside a bus hook can name
// it.
uint32_t s_cur_pc = 0;

// 0 none, 1 recording, 2 replaying.
int s_owner = 0;
bool s_owner_saw_exception = false;

// Result of the block compares. `position` is the replay's index in the whole trace and can exceed
// trace_n, since just the first kLsTraceKept entries are copied.
struct BlockDiv {
  uint32_t found, kind, frame, block, pc, address, expected, actual, reg;
  uint64_t checked;
  LsTraceEntry trace[kLsTraceKept];
  uint32_t trace_n, position;
};
BlockDiv s_div{};
uint32_t s_win_first = 0, s_win_last = 0;
bool s_record_only = false;
// CPU record at the leader where the recording began; the replay works on a copy of it.
CPUState s_block_snap{};
uint32_t s_block = 0;
bool s_block_recorded = false;

// Result of the function compares, with a counter for each reason a call was passed over, so a low
// `checked` can be explained.
struct FuncDiv {
  uint32_t found, kind, frame, entry, pc, address, expected, actual, reg;
  uint64_t checked, skip_irq, skip_overflow, skip_unhandled, skip_conflict, skip_disabled;
  uint32_t trace_ops, replay_ops, steps;
  LsTraceEntry trace[kLsTraceKept];
  uint32_t trace_n, position;
};
FuncDiv s_fdiv{};
uint32_t s_fwin_first = 0, s_fwin_last = 0;
bool s_frecord_only = false;
CPUState s_func_snap{};
// Active runs from ls_func_enter to ls_func_exit; recording starts later, at the first leader seen
// in between, where a CPU record is at hand.
bool s_func_active = false, s_func_recording = false, s_func_saw_irq = false;
uint32_t s_func_entry = 0, s_func_start = 0, s_func_frame = 0;

// Indexed by BlockDiv::kind. The numbering differs from kFuncKinds: a read at another address is 5
// here and 6 there.
const char* const kBlockKinds[] = {"none",        "reg",         "hi",           "lo",   "write-val",
                                   "read-addr",   "write-addr",  "trace-exhausted", "compiled-extra-ops",
                                   "path-cap"};
const char* const kFuncKinds[] = {"none",      "gpr",        "hi",         "lo",
                                  "pc",        "write-val",  "read-addr",  "write-addr",
                                  "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};

void reset_trace() {
  s_trace_n = s_trace_idx = 0;
  s_overflow = s_unreplayable = s_replay_done = s_mismatch = false;
  s_mm = {};
}

// A full trace drops the access and raises s_overflow instead of overwriting, so the entries held
// are still the first ones in order.
void record(uint8_t kind, uint32_t address, uint32_t size, uint32_t value) {
  if (s_trace_n >= kLsTraceCap) {
    s_overflow = true;
    return;
  }
  s_trace[s_trace_n++] = {kind, static_cast<uint8_t>(size), address, value};
}

// Keeps just the first mismatch, as later ones may follow from it. Kinds: 1 a read that does not
// fit the next entry, 2 a write that does not fit, 3 a write that fits but carries another value.
// `expected` is the replay's side, `actual` the recorded one.
void mismatch(int kind, uint32_t address, uint32_t expected, uint32_t actual) {
  if (s_mismatch) return;
  s_mismatch = true;
  s_mm = {kind, s_cur_pc, address, expected, actual};
}

bool in_window(uint32_t first, uint32_t last) {
  const uint64_t f = s_frame_count;
  return f >= first && f <= last;
}

// A window of 0 to 0 means off, so frame 0 alone cannot be selected; 0 to 5 does count as set.
bool window_set(uint32_t first, uint32_t last) { return first != 0 || last != 0; }

// Drops the segment bits and refuses the low 64 KiB: 0x80012340 becomes 0x00012340 and passes,
// 0x8000A000 becomes 0x0000A000 and does not.
bool in_ram(uint32_t address) {
  const uint32_t p = address & 0x1FFFFFFFu;
  return p >= 0x10000 && p < g_psx_ram_size;
}

struct UnsupportedRecord {
  int seen;
  uint32_t pc, insn;
  const char* reason;
};
// A replay may meet an instruction the interpreter does not support; saving and restoring this
// record keeps that from showing up as an event of the real run.
UnsupportedRecord save_unsupported() {
  return {g_unsupported_seen, g_unsupported_pc, g_unsupported_insn, g_unsupported_reason};
}
void restore_unsupported(const UnsupportedRecord& u) {
  g_unsupported_seen = u.seen;
  g_unsupported_pc = u.pc;
  g_unsupported_insn = u.insn;
  g_unsupported_reason = u.reason;
}

// If the peek supplies nothing the word stays 0, which MIPS executes as a no-op.
uint32_t fetch(uint32_t pc) {
  uint32_t w = 0;
  memory_peek_instruction_word(pc & ~3u, &w);
  return w;
}

// One replayed instruction on the private record, with the precise interrupt test before it.
int replay_step(CPUState* c, uint32_t pc, uint32_t* next) {
  // Tested on the private record before the instruction runs, so the watch sees the status
  // register as it stands ahead of this instruction.
  const int deliverable = precise_irq_deliverable(c);
  sd_watch("exec_ctx", &c->cop0[PSX_COP0_SR], pc, deliverable);
  s_cur_pc = pc;
  *next = pc + 4;
  // Both the record's pc and `next` are set before the call; the callers then read whichever one
  // applies, according to the result.
  c->pc = pc;
  return exec_one_fetched_context(c, pc, fetch(pc), next, 0, 0, 0);
}

// Rewinds the trace but keeps its entries. Must be paired with end_private_replay, or the bus
// hooks would go on answering the real run from the trace.
void begin_private_replay() {
  s_trace_idx = 0;
  s_mismatch = s_replay_done = false;
  s_mm = {};
  g_ls_mode = 2;
  psx_set_ls_replay_active(1);
}

void end_private_replay() {
  g_ls_mode = 0;
  psx_set_ls_replay_active(0);
}

void keep_trace(LsTraceEntry* out, uint32_t* n, uint32_t* position) {
  *n = s_trace_n < kLsTraceKept ? s_trace_n : kLsTraceKept;
  std::memcpy(out, s_trace, *n * sizeof(LsTraceEntry));
  *position = s_trace_idx;
}

// Replays the block that began at s_block up to `current_block`, the leader just reached. Only bus
// accesses are compared here, not the registers at the end.
void replay_block(uint32_t frame, uint32_t current_block) {
  const UnsupportedRecord saved = save_unsupported();
  CPUState c = s_block_snap;
  begin_private_replay();
  // s_block is held without segment bits, so they are put back: 0x00012340 is replayed at
  // 0x80012340.
  uint32_t pc = s_block | 0x80000000u;
  for (int i = 0; i < 512; ++i) {
    uint32_t next;
    const int moved = replay_step(&c, pc, &next);
    if (g_unsupported_seen || moved || s_mismatch || s_replay_done) break;
    pc = next;
    // Compared without the segment bits, so the same leader reached through another mirror still
    // ends the replay.
    if (((pc ^ current_block) & 0x1FFFFFFFu) == 0) break;
  }
  end_private_replay();
  restore_unsupported(saved);
  ++s_div.checked;
  if (!s_mismatch && !s_replay_done) return;
  keep_trace(s_div.trace, &s_div.trace_n, &s_div.position);
  if (s_div.found) return;
  s_div.found = 1;
  // Turns the hook's mismatch kind into an index of kBlockKinds: 1 gives 5 (read-addr), 2 gives 6
  // (write-addr), 3 gives 4 (write-val), and no mismatch leaves 7 (trace-exhausted).
  s_div.kind = !s_mismatch ? 7 : s_mm.kind == 1 ? 5 : s_mm.kind == 2 ? 6 : 4;
  s_div.frame = frame;
  s_div.block = s_block;
  s_div.pc = s_mm.pc;
  s_div.address = s_mm.address;
  s_div.expected = s_mm.expected;
  s_div.actual = s_mm.actual;
  s_div.reg = 0;
}

// Fills in what differs from case to case; replay_function adds the frame, entry, counts and trace
// afterwards, once for all kinds.
void func_div(uint32_t kind, uint32_t pc, uint32_t address, uint32_t expected, uint32_t actual, uint32_t reg) {
  s_fdiv.found = 1;
  s_fdiv.kind = kind;
  s_fdiv.pc = pc;
  s_fdiv.address = address;
  s_fdiv.expected = expected;
  s_fdiv.actual = actual;
  s_fdiv.reg = reg;
}

// Replays from the first recorded leader until the pc meets the one the compiled code left with,
// then compares accesses, pc, registers, hi and lo in that order. The globals the interpreter may
// change on the way are put back, so the real run continues as if no replay had happened.
void replay_function(const CPUState* native, uint32_t frame) {
  const UnsupportedRecord saved = save_unsupported();
  const uint32_t saved_store_pc = g_debug_last_store_pc;
  const uint32_t saved_func = g_debug_current_func_addr;
  CPUState c = s_func_snap;
  begin_private_replay();
  uint32_t pc = s_func_start, steps = 0;
  bool exit_reached = false, unsupported = false, capped = false;
  uint32_t unsupported_word = 0;
  for (;;) {
    // Tested before each step, so the instruction at the exit address is not run: it belongs to
    // whatever follows the function.
    if (((pc ^ native->pc) & 0x1FFFFFFFu) == 0) {
      exit_reached = true;
      break;
    }
    if (s_mismatch || s_replay_done) break;
    // Bounds a replay that has taken another path and would never meet the exit address.
    if (steps >= 250000) {
      capped = true;
      break;
    }
    uint32_t next;
    const int moved = replay_step(&c, pc, &next);
    ++steps;
    if (g_unsupported_seen) {
      unsupported = true;
      unsupported_word = g_unsupported_insn;
      break;
    }
    // When the step itself moved the pc, the target is in the record; otherwise `next` holds it.
    pc = moved ? c.pc : next;
  }
  end_private_replay();
  restore_unsupported(saved);
  g_debug_last_store_pc = saved_store_pc;
  g_debug_current_func_addr = saved_func;
  ++s_fdiv.checked;
  if (s_fdiv.found) return;
  // An access mismatch outranks the other outcomes, because the path and registers after it can no
  // longer be relied on.
  if (s_mismatch) {
    func_div(s_mm.kind == 1 ? 6 : s_mm.kind == 2 ? 7 : 5, s_mm.pc, s_mm.address, s_mm.expected, s_mm.actual, 0);
  } else if (s_replay_done) {
    func_div(8, pc, 0, s_trace_n, s_trace_idx, 0);
  } else if (unsupported) {
    func_div(11, pc, 0, 0, unsupported_word, 0);
  } else if (capped) {
    func_div(10, pc, 0, native->pc, pc, 0);
  } else if (exit_reached) {
    // Accesses left over mean the compiled code did more than the replay, even though both reached
    // the same address.
    if (s_trace_idx != s_trace_n) {
      // The exit test ignored the segment bits, so the full addresses can still differ: 0x80012340
      // against 0x00012340 ends the loop and is reported here as kind 4.
      func_div(9, pc, 0, s_trace_n, s_trace_idx, 0);
    } else if (pc != native->pc) {
      func_div(4, pc, 0, pc, native->pc, 0);
    } else {
      for (uint32_t r = 0; r < 32 && !s_fdiv.found; ++r)
        if (c.gpr[r] != native->gpr[r]) func_div(1, pc, 0, c.gpr[r], native->gpr[r], r);
      if (!s_fdiv.found && c.hi != native->hi) func_div(2, pc, 0, c.hi, native->hi, 0);
      if (!s_fdiv.found && c.lo != native->lo) func_div(3, pc, 0, c.lo, native->lo, 0);
    }
  }
  if (!s_fdiv.found) return;
  s_fdiv.frame = frame;
  s_fdiv.entry = s_func_start | 0x80000000u;
  s_fdiv.trace_ops = s_trace_n;
  s_fdiv.replay_ops = s_trace_idx;
  s_fdiv.steps = steps;
  keep_trace(s_fdiv.trace, &s_fdiv.trace_n, &s_fdiv.position);
}

// Also closes the object its caller opened. An entry such as ,"R4:80012340=00000001" takes 23
// characters, so stopping below 48 leaves room for a whole entry and the closing brackets.
void trace_json(JsonOut& o, const LsTraceEntry* trace, uint32_t n) {
  o.add(",\"trace\":[");
  for (uint32_t i = 0; i < n && o.remaining() >= 48; ++i)
    o.add("%s\"%c%d:%08X=%08X\"", i ? "," : "", trace[i].kind ? 'W' : 'R', trace[i].size, trace[i].address,
          trace[i].value);
  o.add("]}");
}

}  // namespace

// ---- Bus hooks ----

uint32_t ls_read_hook(uint32_t address, uint32_t size, uint32_t value) {
  // Recording passes the value through untouched, so the compiled code sees the same read as
  // without it.
  if (g_ls_mode == 1) {
    record(0, address, size, value);
    return value;
  }
  if (g_ls_mode != 2) return value;
  // After a mismatch the replay gets zeros and the position stays put, which keeps it pointing at
  // the entry that did not fit.
  if (s_mismatch) return 0;
  if (s_trace_idx >= s_trace_n) {
    s_replay_done = true;
    return 0;
  }
  const LsTraceEntry& e = s_trace[s_trace_idx];
  // Kind, size and address must all fit the next entry; a read is not searched for further on, so
  // a change of order counts as a divergence.
  if (e.kind == 0 && e.size == size && e.address == address) {
    ++s_trace_idx;
    return e.value;
  }
  mismatch(1, address, address, e.address);
  return 0;
}

void ls_write_hook(uint32_t address, uint32_t size, uint32_t value) {
  if (g_ls_mode == 1) {
    record(1, address, size, value);
    return;
  }
  if (g_ls_mode != 2) return;
  if (s_trace_idx >= s_trace_n) {
    s_replay_done = true;
    return;
  }
  const LsTraceEntry& e = s_trace[s_trace_idx];
  if (e.kind == 1 && e.size == size && e.address == address) {
    // The entry is consumed before its value is compared, so for a differing value the reported
    // position is one past the entry, while for a differing address it is the entry itself.
    ++s_trace_idx;
    if (e.value != value) mismatch(3, address, value, e.value);
    return;
  }
  mismatch(2, address, address, e.address);
}

// Begin and end nest by counting; an end without a begin is ignored, so the count does not fall
// below zero.
void ls_suppress_begin() { ++g_ls_suppress_record; }
void ls_suppress_end() {
  if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

// ---- Shadow owner ----

int ls_shadow_record_begin() {
  // Refused while a block or function compare holds the trace, since reset_trace would wipe its
  // recording.
  if (s_owner || g_ls_mode || g_ls_replay_active || s_func_active || s_block_recorded) return 0;
  reset_trace();
  s_owner = 1;
  s_owner_saw_exception = false;
  g_ls_mode = 1;
  return 1;
}

// Returns 1 only if the trace can be replayed: nothing overflowed and nothing was marked
// unreplayable. The outputs are written either way, and an exception is reported apart for the
// caller to weigh.
int ls_shadow_record_end(uint32_t* entries, int* saw_exception) {
  if (s_owner != 1) return 0;
  g_ls_mode = 0;
  s_owner = 0;
  if (entries) *entries = s_trace_n;
  if (saw_exception) *saw_exception = s_owner_saw_exception ? 1 : 0;
  return !s_overflow && !s_unreplayable;
}

void ls_shadow_record_unreplayable() {
  if (g_ls_mode == 1) s_unreplayable = true;
}

// Replays the trace held at this moment, so no other recording may start between the owner's
// record end and this call.
int ls_shadow_replay_begin() {
  if (s_owner || g_ls_mode || g_ls_replay_active || s_overflow || s_unreplayable) return 0;
  s_trace_idx = 0;
  s_mismatch = s_replay_done = false;
  s_mm = {};
  s_owner = 2;
  psx_set_ls_replay_active(1);
  g_ls_mode = 2;
  return 1;
}

int ls_shadow_replay_end(uint32_t* position, int* kind, uint32_t* pc, uint32_t* address, uint32_t* expected,
                         uint32_t* actual) {
  if (s_owner != 2) return 0;
  s_owner = 0;
  g_ls_mode = 0;
  psx_set_ls_replay_active(0);
  if (position) *position = s_trace_idx;
  if (kind) *kind = s_mismatch ? s_mm.kind : 0;
  if (pc) *pc = s_mm.pc;
  if (address) *address = s_mm.address;
  if (expected) *expected = s_mm.expected;
  if (actual) *actual = s_mm.actual;
  // Success needs the whole trace used up. A replay that ran short or long returns 0 with kind 0,
  // so the kind alone does not tell a full match.
  return !s_mismatch && !s_replay_done && s_trace_idx == s_trace_n;
}

void ls_shadow_abort() {
  g_ls_mode = 0;
  psx_set_ls_replay_active(0);
  s_owner = 0;
  s_owner_saw_exception = false;
}

// Only leaves a note: a function segment is thrown away at its exit, and a shadow owner learns of
// it from ls_shadow_record_end.
void ls_note_exception_entry() {
  if (s_func_active) s_func_saw_irq = true;
  if (s_owner == 1) s_owner_saw_exception = true;
}

// ---- Debug-server controls ----

void ls_set_window(uint32_t first_frame, uint32_t last_frame) {
  s_win_first = first_frame;
  s_win_last = last_frame;
}
void ls_set_record_only(int flag) { s_record_only = flag != 0; }
void ls_func_set_window(uint32_t first_frame, uint32_t last_frame) {
  s_fwin_first = first_frame;
  s_fwin_last = last_frame;
}
void ls_func_set_record_only(int flag) { s_frecord_only = flag != 0; }

int ls_get_diverge_json(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  JsonOut o{buffer, size, 0};
  const BlockDiv& d = s_div;
  o.add("{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"blocks_checked\":%llu,"
        "\"window\":[%u,%u],\"div_idx\":%d",
        static_cast<int>(d.found), d.kind > 9 ? "none" : kBlockKinds[d.kind], d.frame, d.block, d.pc, d.address,
        d.expected, d.actual, static_cast<int>(d.reg), static_cast<unsigned long long>(d.checked), s_win_first,
        s_win_last, static_cast<int>(d.position));
  trace_json(o, d.trace, d.trace_n);
  return static_cast<int>(o.len);
}

int ls_get_func_json(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  JsonOut o{buffer, size, 0};
  const FuncDiv& d = s_fdiv;
  o.add("{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%llu,"
        "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
        "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,\"div_idx\":%d",
        static_cast<int>(d.found), d.kind > 11 ? "none" : kFuncKinds[d.kind], d.frame, d.entry, d.pc, d.address,
        d.expected, d.actual, static_cast<int>(d.reg), static_cast<unsigned long long>(d.checked),
        static_cast<unsigned long long>(d.skip_irq), static_cast<unsigned long long>(d.skip_overflow),
        static_cast<unsigned long long>(d.skip_unhandled), static_cast<unsigned long long>(d.skip_conflict),
        static_cast<unsigned long long>(d.skip_disabled), s_fwin_first, s_fwin_last, d.trace_ops, d.replay_ops,
        d.steps, static_cast<int>(d.position));
  trace_json(o, d.trace, d.trace_n);
  return static_cast<int>(o.len);
}

// ---- Block and function compares ----

void ls_at_leader(uint32_t block, CPUState* cpu) {
  // Inside a watched function this arms the recording at the first leader and does nothing at
  // later ones; block compares are suspended until the function exits.
  if (s_func_active) {
    if (!s_func_recording && !s_fdiv.found && g_ls_mode == 0 && cpu) {
      s_func_snap = *cpu;
      reset_trace();
      s_func_start = block | 0x80000000u;
      s_func_frame = static_cast<uint32_t>(s_frame_count);
      s_func_recording = true;
      g_ls_mode = 1;
    }
    return;
  }
  if (!window_set(s_win_first, s_win_last) || s_div.found || !cpu || g_ls_replay_active || s_owner) return;
  if (!in_window(s_win_first, s_win_last)) {
    // Leaving the window drops the open recording without a compare. The mode is cleared only if
    // it is still recording, so as not to end a replay.
    if (s_block_recorded) {
      s_block_recorded = false;
      if (g_ls_mode == 1) g_ls_mode = 0;
    }
    return;
  }
  // A leader closes the block before it and opens the next. The old block is replayed first,
  // because the snapshot and the trace it needs are overwritten below.
  if (s_block_recorded && g_ls_mode == 1) {
    g_ls_mode = 0;
    s_block_recorded = false;
    if (s_record_only) ++s_div.checked;
    else replay_block(static_cast<uint32_t>(s_frame_count), block);
    if (s_div.found) return;
  }
  if (in_ram(block)) {
    s_block = block & 0x1FFFFFFFu;
    s_block_snap = *cpu;
    reset_trace();
    g_ls_mode = 1;
    s_block_recorded = true;
  }
}

// Only marks the function as watched. Calls made while one is already active count as conflicts,
// so a nested call is covered by the outer compare instead of getting its own.
void ls_func_enter(uint32_t entry, int enable) {
  if (!window_set(s_fwin_first, s_fwin_last) || s_fdiv.found || !enable) return;
  if (g_ls_replay_active || g_ls_mode || s_func_active || s_owner) {
    ++s_fdiv.skip_conflict;
    return;
  }
  if (psx_get_in_exception()) {
    ++s_fdiv.skip_irq;
    return;
  }
  if (!in_window(s_fwin_first, s_fwin_last)) {
    ++s_fdiv.skip_disabled;
    return;
  }
  if (!in_ram(entry)) return;
  s_func_active = true;
  s_func_recording = false;
  s_func_saw_irq = false;
  s_func_entry = entry;
}

void ls_func_exit(uint32_t entry, CPUState* cpu, int success) {
  if (!s_func_active) return;
  const bool recorded = s_func_recording;
  // Recording stops before any of the tests below, so that no early return leaves the hooks
  // recording.
  if (recorded && g_ls_mode == 1) g_ls_mode = 0;
  s_func_active = false;
  s_func_recording = false;
  // An exit for another entry means the enter and exit calls did not pair up; the segment is
  // dropped, as its bounds are unknown.
  if (entry != s_func_entry) {
    ++s_fdiv.skip_conflict;
    return;
  }
  // Also reached when no leader came between entry and exit, in which case there is no snapshot to
  // replay from.
  if (!recorded || !success || !cpu) {
    ++s_fdiv.skip_unhandled;
    return;
  }
  // An exception during the segment put accesses in the trace that a replay of the function alone
  // would not make.
  if (s_func_saw_irq) {
    ++s_fdiv.skip_irq;
    return;
  }
  if (s_overflow) {
    ++s_fdiv.skip_overflow;
    return;
  }
  if (s_frecord_only) {
    ++s_fdiv.checked;
    return;
  }
  replay_function(cpu, s_func_frame);
}

// Clears the windows, both results and all owners; apart from this, nothing here clears a found
// divergence.
void ls_reset_for_tests() {
  reset_trace();
  s_cur_pc = 0;
  s_owner = 0;
  s_owner_saw_exception = false;
  s_div = {};
  s_fdiv = {};
  s_win_first = s_win_last = s_fwin_first = s_fwin_last = 0;
  s_record_only = s_frecord_only = false;
  s_block_recorded = false;
  s_func_active = s_func_recording = s_func_saw_irq = false;
  g_ls_mode = 0;
  psx_set_ls_replay_active(0);
  g_ls_suppress_record = 0;
}
