/*
 * Runs at guest dispatches and feeds several recorders from one call, fntrace_record. Each call
 * goes into a short tail ring, a change of stack region goes into a second ring, and targets that
 * are armed go into a large ring allocated on demand. The same call watches for the game's entry
 * address and runs the start actions once when it is reached. The rings are indexed by
 * ever-growing sequence numbers masked to a power-of-two size, so the newest entries overwrite the
 * oldest.
 */
#include "runtime/exec/fntrace.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "diag/guest_trace.h"
#include "diag/parity_trace.h"
#include "diag/ring_copy.h"
#include "disc/cdrom.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dispatch_hooks.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/traps.h"
#include "runtime/exec/dirty_ram_probes.h"
#include "runtime/exec/overlay_loader.h"

FntraceEntry* g_fntrace_ring = nullptr;
uint64_t g_fntrace_seq = 0;
void (*g_fntrace_game_entry_hook)() = nullptr;

namespace {

// Physical address, 0 while no entry is set; the start is awaited only when this is non-zero and
// s_game_started is 0.
uint32_t s_game_entry = 0;
int s_game_started = 0;
uint32_t s_arm[kFntraceArmMax];
int s_arm_count = 0;
int s_record_all = 0;
// -1 until PSX_FNTRACE_ALL has been read, then the cached 0 or 1.
int s_env_all = -1;

FntraceTailEntry s_tail[kFntraceTail];
uint64_t s_tail_seq = 0;
FntraceStackEntry s_stack[kFntraceStack];
uint64_t s_stack_seq = 0;
// Stack pointer at the last change of region, not at the last dispatch, because it is updated only
// when the upper 16 bits differ.
uint32_t s_prev_sp = 0;
int32_t s_last_bail = 0;

bool env_all() {
  if (s_env_all < 0) s_env_all = psx_env_enabled("PSX_FNTRACE_ALL") ? 1 : 0;
  return s_env_all != 0;
}

// Follows two pointers: the word at 0x80000108 gives a table address, which is moved into the
// 0x80000000 segment, and the table's first word is the answer. A null record, a missing reader or
// a zero table address gives 0.
uint32_t current_thread(CPUState* cpu) {
  if (!cpu || !cpu->read_word) return 0;
  const uint32_t table = cpu->read_word(0x80000108u);
  return table ? cpu->read_word(0x80000000u | (table & 0x1FFFFFFFu)) : 0;
}

// Compares whole addresses, segment bits included: arming 0x80012340 does not match a dispatch to
// 0x00012340.
bool armed_for(uint32_t target) {
  for (int i = 0; i < s_arm_count; ++i)
    if (s_arm[i] == target) return true;
  return false;
}

// The dispatcher asks fntrace_maybe_mark_game_started only while the game's start is awaited.
void note_game_start_awaited() { psx_dispatch_hook_set(kDispatchHookGameStart, s_game_entry != 0 && !s_game_started); }

void start_actions(CPUState* cpu) {
  // Set before the callbacks run, so a callback that marks the start again finds it done and does
  // not repeat these actions.
  s_game_started = 1;
  note_game_start_awaited();
  if (g_fntrace_game_entry_hook) g_fntrace_game_entry_hook();
  dirty_ram_clear_image_baseline();
  memory_note_game_entry();
  dirty_ram_pc_table_game_load();
  cdrom_notify_game_started();
  if (cpu) machine_session().game_started(cpu);  // a boot-state capture needs the registers
}

}  // namespace

void fntrace_record(CPUState* cpu, uint32_t target) {
  guest_hooks().on_dispatch(target);
  const uint32_t ra = cpu ? cpu->gpr[31] : 0, sp = cpu ? cpu->gpr[29] : 0;
  const uint64_t cycle = psx_get_cycle_count();
  // With 128 entries, sequence number 130 lands in slot 2.
  s_tail[s_tail_seq & (kFntraceTail - 1)] = {cycle, target, ra, sp};
  ++s_tail_seq;
  // Only the upper halves count: 0x801FFFF0 to 0x801FFF00 is no change, while 0x801FFFF0 to
  // 0x8000E000 is one. A previous value of 0 means there is nothing to compare with, so it is
  // replaced without a record.
  if ((sp >> 16) != (s_prev_sp >> 16)) {
    if (s_prev_sp != 0) {
      s_stack[s_stack_seq & (kFntraceStack - 1)] = {
          s_stack_seq, cycle, s_prev_sp, sp, target, ra, current_thread(cpu), static_cast<uint32_t>(s_frame_count)};
      ++s_stack_seq;
    }
    s_prev_sp = sp;
  }
  psx_dispatch_notes_run(cpu, target);
  if (g_parity_trace_armed && cpu) parity_trace_record(0, target, ra, sp, target, cpu->read_word);
  // However far the counter moved since the last dispatch, one record is made, attributed to this
  // target.
  if (g_psx_bail_flattened != s_last_bail) {
    s_last_bail = g_psx_bail_flattened;
    psx_bail_record(g_debug_current_func_addr, sp, target, ra);
  }
  if (!s_game_started && s_game_entry) fntrace_maybe_mark_game_started(cpu, target);
  if (psx_dispatch_hook_up(kDispatchHookTrace)) [[unlikely]]
    guest_trace_entry(cpu, target, 1);
  // Read before the vector test below, so the dispatch that freezes the log can still be recorded
  // and only later ones are dropped.
  const int was_frozen = g_insn_log_frozen;
  // A jump into the exception vectors (0x00 and 0x80) freezes the instruction log.
  if ((target & 0x1FFFFFFFu) < 0x100) g_insn_log_frozen = 1;
  const bool record = env_all() || s_record_all || (s_arm_count && armed_for(target));
  if (!record || was_frozen) return;
  if (!g_fntrace_ring) {
    // 4194304 entries of 36 bytes take 144 MiB, hence the wait for a first entry. If the
    // allocation fails the sequence number stays put and the next recorded dispatch tries again.
    g_fntrace_ring = static_cast<FntraceEntry*>(std::calloc(kFntraceRing, sizeof(FntraceEntry)));
    if (!g_fntrace_ring) return;
  }
  g_fntrace_ring[g_fntrace_seq & (kFntraceRing - 1)] = {
      static_cast<uint32_t>(s_frame_count), target, ra, cpu ? cpu->gpr[4] : 0, cpu ? cpu->gpr[5] : 0,
      cpu ? cpu->gpr[6] : 0, cpu ? cpu->gpr[7] : 0, cpu ? cpu->gpr[19] : 0, sp};
  ++g_fntrace_seq;
}

void fntrace_set_game_range(uint32_t entry) {
  s_game_entry = entry & 0x1FFFFFFFu;
  s_game_started = 0;
  note_game_start_awaited();
}

int fntrace_is_game_started() { return s_game_started; }
// Sets only the flag and the dispatcher's hook; the start actions are not run again for a restored
// state.
void fntrace_restore_game_started(int started) {
  s_game_started = started ? 1 : 0;
  note_game_start_awaited();
}

void fntrace_mark_game_started(CPUState* cpu) {
  if (!s_game_started) start_actions(cpu);
}

void fntrace_mark_game_started() { fntrace_mark_game_started(debug_cpu_ptr); }

void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t target) {
  if (s_game_started || !s_game_entry) return;
  const bool at_entry = (target & 0x1FFFFFFFu) == s_game_entry;
  // The text queries at the end of the file answer 0, so the entry address alone marks the start.
  const bool in_text = dirty_ram_text_image_registered() && psx_game_address_in_text(target) &&
                       psx_game_text_native_ok();
  if (at_entry || in_text) start_actions(cpu);
}

// Two values are commands: 0 disarms everything and 0xFFFFFFFF records every target. Others join
// the list, where a duplicate or a 33rd address is dropped silently.
void fntrace_arm(uint32_t value) {
  if (value == 0) return fntrace_arm_clear();
  if (value == 0xFFFFFFFFu) {
    s_record_all = 1;
    return;
  }
  if (armed_for(value) || s_arm_count >= kFntraceArmMax) return;
  s_arm[s_arm_count++] = value;
}

void fntrace_arm_clear() {
  s_arm_count = 0;
  s_record_all = 0;
}

int fntrace_arm_count() { return s_arm_count; }
uint32_t fntrace_arm_get(int index) { return index >= 0 && index < s_arm_count ? s_arm[index] : 0; }

// Adds to what is already armed. Tokens are split at blanks, commas and semicolons, and "all" in
// any case records everything.
void fntrace_arm_from_env(const char* name) {
  s_env_all = -1;  // PSX_FNTRACE_ALL is read again with the list
  const char* text = name ? psx_env_get(name) : nullptr;
  if (!text) return;
  auto separator = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';'; };
  const char* p = text;
  while (*p) {
    while (*p && separator(*p)) ++p;
    if (!*p) break;
    const char* end = p;
    while (*end && !separator(*end)) ++end;
    const size_t n = static_cast<size_t>(end - p);
    if (n == 3 && std::tolower(static_cast<unsigned char>(p[0])) == 'a' &&
        std::tolower(static_cast<unsigned char>(p[1])) == 'l' && std::tolower(static_cast<unsigned char>(p[2])) == 'l') {
      s_record_all = 1;
    } else {
      char token[32];
      // Longer tokens are cut to 31 characters to leave room for the terminator.
      const size_t k = n < sizeof token - 1 ? n : sizeof token - 1;
      std::memcpy(token, p, k);
      token[k] = '\0';
      char* stop = nullptr;
      // Base 0 takes 0x as hexadecimal and a leading 0 as octal. A token without leading digits is
      // skipped, but a plain 0 reaches fntrace_arm as its clear command, so
      // "0x80010000,0,0x80020000" leaves only the last address armed.
      const unsigned long long v = std::strtoull(token, &stop, 0);
      if (stop != token) fntrace_arm(static_cast<uint32_t>(v));
    }
    p = end;
  }
}

// Restarts the numbering only: the ring stays allocated, and the armed list, tail and stack
// records are kept.
void fntrace_clear() { g_fntrace_seq = 0; }

uint64_t fntrace_tail_total() { return s_tail_seq; }
int fntrace_tail_get(FntraceTailEntry* out, int n) { return ring_copy_newest(s_tail, kFntraceTail, s_tail_seq, out, n); }
uint64_t fntrace_stack_total() { return s_stack_seq; }
int fntrace_stack_get(FntraceStackEntry* out, int n) {
  return ring_copy_newest(s_stack, kFntraceStack, s_stack_seq, out, n);
}


int psx_game_address_in_text(uint32_t) { return 0; }
int psx_game_text_native_ok() { return 0; }
int psx_game_text_native_ok_full(uint32_t) { return 0; }
int psx_game_source_page_crc32(uint32_t* a, uint32_t* b, uint32_t* c) {
  if (a) *a = 0;
  if (b) *b = 0;
  if (c) *c = 0;
  return 0;
}
