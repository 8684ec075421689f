// The recorder behind the machine's trace reports (diag/guest_trace.h): it appends to the server's
// rings what the machine saw. A trace records from the command by which a client first asks for it
// (or the start-up variable that arms it) until the server stops; nothing is reported otherwise.
#include <algorithm>
#include <cstring>

#include "debug/debug_server_internal.h"
#include "diag/diag_services.h"
#include "diag/frame_diagnostics.h"
#include "diag/guest_trace.h"
#include "input/sio.h"
#include "media/audio_trace.h"
#include "runtime/core/dispatch_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"

namespace {

uint32_t s_asked = 0;
bool s_installed = false;

constexpr uint32_t kGp1Port = 0x1F801814;

// A guest word (or byte) by peeking, 0 where nothing is mapped: a trace never disturbs the bus.
uint32_t peek(uint32_t address) {
  uint32_t v = 0;
  return psx_peek_word(address & ~3u, &v) ? v : 0;
}
uint32_t peek_byte(uint32_t address) { return (peek(address) >> ((address & 3) * 8)) & 0xFF; }

struct Regs {
  const CPUState* cpu;
  uint32_t r(int index) const { return cpu ? cpu->gpr[index] : 0; }
  uint32_t pc() const { return cpu ? cpu->pc : 0; }
  uint32_t sr() const { return cpu ? cpu->cop0[PSX_COP0_SR] : 0; }
  uint32_t epc() const { return cpu ? cpu->cop0[PSX_COP0_EPC] : 0; }
};
Regs regs() { return Regs{debug_cpu_ptr}; }
uint32_t frame() { return static_cast<uint32_t>(s_frame_count); }

// The next entry of a sequence-numbered ring, its sequence stored and the head (the next slot) moved
// with it; null while the ring is unmapped.
template <typename T>
T* next_entry(DebugRingId id) {
  DebugRing& ring = g_debug_rings[id];
  T* e = debug_ring_entry<T>(id, ring.seq);
  if (!e) return nullptr;
  *e = T{};
  e->seq = ring.seq++;
  ring.head = ring.seq % ring.entries;
  return e;
}

bool in_ranges(const PsxDebugRange* ranges, int count, uint32_t address) {
  for (int i = 0; i < count; ++i)
    if (address >= ranges[i].lo && address < ranges[i].hi) return true;
  return false;
}

void record_ram_write(uint32_t offset, uint32_t old_value, uint32_t value, uint32_t width) {
  const Regs c = regs();
  const uint32_t pc = g_debug_last_store_pc, func = g_debug_current_func_addr, f = frame();
  const DebugWriteRanges& w = g_debug_ranges;
  auto fill = [&](DebugWriteTraceEntry& e) {
    e.addr = offset, e.old_value = old_value, e.new_value = value, e.ra = c.r(31), e.func = func, e.pc = pc;
    e.cpu_pc = c.pc(), e.sp = c.r(29), e.v0 = c.r(2), e.v1 = c.r(3), e.a0 = c.r(4), e.a1 = c.r(5), e.a2 = c.r(6);
    e.a3 = c.r(7), e.t0 = c.r(8), e.t1 = c.r(9), e.frame = f, e.width = width;
  };
  if (in_ranges(w.write, w.write_count, offset))
    if (DebugWriteTraceEntry* e = next_entry<DebugWriteTraceEntry>(kRingWrite)) fill(*e);
  if (in_ranges(w.boot, w.boot_count, offset)) {
    // The boot store keeps the first writes and then only counts.
    DebugRing& boot = g_debug_rings[kRingBootWrite];
    if (boot.base && boot.count < boot.entries) {
      DebugWriteTraceEntry& e = *debug_ring_entry<DebugWriteTraceEntry>(kRingBootWrite, boot.count++);
      e = DebugWriteTraceEntry{};
      e.seq = boot.seq;
      fill(e);
    }
    ++boot.seq;
  }
  if (old_value != value && in_ranges(w.trans, w.trans_count, offset))
    if (DebugTransWriteEntry* e = next_entry<DebugTransWriteEntry>(kRingTransWrite)) {
      const uint32_t sp = c.r(29);
      e->addr = offset, e->old_value = old_value, e->new_value = value, e->pc = pc, e->func = func, e->ra = c.r(31);
      e->sp = sp, e->s0 = c.r(16), e->s1 = c.r(17), e->s2 = c.r(18), e->s3 = c.r(19), e->stk20 = peek(sp + 0x20);
      e->stk40 = peek(sp + 0x40), e->frame = f, e->width = static_cast<uint8_t>(width);
    }
  if (DebugAllWritesEntry* e = next_entry<DebugAllWritesEntry>(kRingAllWrites))
    e->addr = offset, e->new_value = value, e->pc = pc, e->ra = c.r(31), e->frame = f, e->width = width;
}

void fill_io(DebugMmioEntry& e, uint32_t address, uint32_t value, uint32_t width) {
  const Regs c = regs();
  e.addr = address, e.value = value, e.func = g_debug_current_func_addr, e.pc = g_debug_last_store_pc;
  e.cpu_pc = c.pc(), e.ra = c.r(31), e.sp = c.r(29), e.a0 = c.r(4), e.a1 = c.r(5), e.a2 = c.r(6), e.a3 = c.r(7);
  e.sr = c.sr(), e.epc = c.epc(), e.i_stat = i_stat, e.i_mask = i_mask, e.frame = frame();
  e.width = static_cast<uint8_t>(width);
}

void record_io(uint32_t address, uint32_t value, uint32_t width, int write) {
  if (!write) {
    const DebugWriteRanges& w = g_debug_ranges;
    if ((s_asked & kDebugAskIoReads) && in_ranges(w.mmio_read, w.mmio_read_count, address))
      if (DebugMmioEntry* e = next_entry<DebugMmioEntry>(kRingMmioRead)) fill_io(*e, address, value, width);
    return;
  }
  if (s_asked & kDebugAskIoWrites)
    if (DebugMmioEntry* e = next_entry<DebugMmioEntry>(kRingMmioWrite)) fill_io(*e, address, value, width);
  if ((s_asked & kDebugAskGp1) && address == kGp1Port)
    if (DebugGp1Entry* e = next_entry<DebugGp1Entry>(kRingGp1)) {
      const Regs c = regs();
      e->val = value, e->func = g_debug_current_func_addr, e->pc = g_debug_last_store_pc, e->cpu_pc = c.pc();
      e->ra = c.r(31), e->sp = c.r(29), e->a0 = c.r(4), e->a1 = c.r(5), e->sr = c.sr(), e->epc = c.epc();
      e->frame = frame();
    }
}

// Function entries within the filter, open until their return: a return reaches the address the call
// linked with the caller's stack pointer back (a JR RA, a call the machine ran whole, or the dispatch
// of that address after native code returned). An entry whose return is never seen (a longjmp, a
// context switch) is closed by the next entry at or above its stack pointer.
struct OpenEntry {
  uint32_t sp, ret, func;
  uint64_t seq;
};
constexpr uint32_t kOpenEntries = 256;
OpenEntry s_open[kOpenEntries];

// The kernel event call waiting for its return.
struct PendingEvent {
  uint32_t sp, ret;
};
PendingEvent s_event;

void record_fn_entry(const Regs& c, uint32_t target) {
  DebugFnTraceCounters& t = g_debug_fn_trace;
  const uint32_t sp = c.r(29);
  while (t.stack_top > 0 && s_open[t.stack_top - 1].sp <= sp) --t.stack_top;
  DebugFnEntry* e = debug_ring_entry<DebugFnEntry>(kRingFnEntry, t.entry_seq);
  if (!e) return;
  *e = DebugFnEntry{};
  e->seq = t.entry_seq++;
  e->exit_seq = ~0ull;  // none yet
  e->func = target, e->ra = c.r(31), e->a0 = c.r(4), e->a1 = c.r(5), e->a2 = c.r(6), e->a3 = c.r(7);
  e->t1 = c.r(9), e->frame = frame(), e->s0 = c.r(16), e->s1 = c.r(17), e->s2 = c.r(18), e->s3 = c.r(19);
  e->depth = t.stack_top;
  if (t.stack_top < kOpenEntries)
    s_open[t.stack_top++] = {sp, e->ra, target, e->seq};
  else
    ++t.overflows;
}

// Closes the innermost open entry this return ends (and the ones opened inside it, which never
// returned on their own); false when it ends none.
bool record_fn_exit(const Regs& c, uint32_t target) {
  DebugFnTraceCounters& t = g_debug_fn_trace;
  const uint32_t sp = c.r(29);
  uint32_t k = t.stack_top;
  while (k > 0 && !(s_open[k - 1].ret == target && s_open[k - 1].sp == sp)) --k;
  if (k == 0) return false;
  t.stack_top = k - 1;
  const OpenEntry& o = s_open[k - 1];
  DebugFnExit* e = debug_ring_entry<DebugFnExit>(kRingFnExit, t.exit_seq);
  if (!e) return true;
  *e = DebugFnExit{};
  e->seq = t.exit_seq++;
  e->entry_seq = o.seq, e->func = o.func, e->v0 = c.r(2), e->v1 = c.r(3), e->depth = k - 1, e->frame = frame();
  if (DebugFnEntry* in = debug_ring_entry<DebugFnEntry>(kRingFnEntry, o.seq); in && in->seq == o.seq)
    in->exit_seq = e->seq;
  return true;
}

// The calls the function trace keeps, with a0 taken as the object they work on.
void record_call_focus(const Regs& c, uint32_t target) {
  DebugCallFocusEntry* e = next_entry<DebugCallFocusEntry>(kRingCallFocus);
  if (!e) return;
  const uint32_t sp = c.r(29), o = c.r(4);
  e->func = target, e->ra = c.r(31), e->pc = c.pc(), e->frame = frame(), e->sp = sp, e->v0 = c.r(2), e->v1 = c.r(3);
  e->a0 = o, e->a1 = c.r(5), e->a2 = c.r(6), e->a3 = c.r(7), e->t0 = c.r(8), e->t1 = c.r(9), e->s0 = c.r(16);
  e->s1 = c.r(17), e->s2 = c.r(18), e->s3 = c.r(19), e->stk10 = peek(sp + 0x10), e->stk14 = peek(sp + 0x14);
  e->stk18 = peek(sp + 0x18), e->stk20 = peek(sp + 0x20), e->stk40 = peek(sp + 0x40), e->obj = o;
  e->obj10 = peek(o + 0x10), e->obj14 = peek(o + 0x14), e->obj18 = peek(o + 0x18), e->obj30 = peek(o + 0x30);
  e->obj30_0 = peek_byte(o + 0x30), e->obj30_1 = peek_byte(o + 0x31), e->obj34 = peek_byte(o + 0x34);
  e->obj35 = peek_byte(o + 0x35), e->obj36 = peek_byte(o + 0x36), e->obj37 = peek_byte(o + 0x37);
  e->obj38 = peek_byte(o + 0x38), e->obj3c = peek(o + 0x3C), e->obj40 = peek(o + 0x40), e->obj44 = peek_byte(o + 0x44);
  e->obj45 = peek_byte(o + 0x45), e->obj46 = peek_byte(o + 0x46), e->obj49 = peek_byte(o + 0x49);
  e->obj4a = peek_byte(o + 0x4A), e->obj50 = peek_byte(o + 0x50), e->obje0 = peek_byte(o + 0xE0);
  e->obje3 = peek_byte(o + 0xE3), e->obje4 = peek_byte(o + 0xE4), e->obje5 = peek_byte(o + 0xE5);
  e->obje6 = peek_byte(o + 0xE6), e->obje8 = peek_byte(o + 0xE8), e->obje9 = peek_byte(o + 0xE9);
  e->objea = peek_byte(o + 0xEA);
}

// A pass of an armed probe address: counted, sampled (t0, fp and v0, with a0..a3 as the mode, depth
// and ordering-table words) and appended to the probe ring.
void record_probe_pass(const Regs& c, uint32_t target) {
  DebugPcProbes& p = g_debug_pc_probes;
  const uint32_t phys = target & 0x1FFFFFFFu;
  for (int i = 0; i < p.count; ++i) {
    if ((p.pcs[i] & 0x1FFFFFFFu) != phys) continue;
    DebugPcProbeSlot& s = p.slots[i];
    ++s.count;
    s.last_t0 = c.r(8), s.last_fp = c.r(30), s.last_v0 = c.r(2), s.last_mode = c.r(4), s.last_depth = c.r(5);
    s.last_ot_base = c.r(6), s.last_ot_index = c.r(7), s.last_frame = frame();
    ++(s.last_t0 ? s.t0_nonzero : s.t0_zero);
    if (p.sample_count < static_cast<int>(std::min<uint32_t>(p.sample_limit, kDebugPcProbeSamples)))
      p.samples[p.sample_count++] = {phys,         s.last_frame, s.last_t0,      s.last_fp,      s.last_v0,
                                     s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index};
    if (DebugProbeEntry* e = next_entry<DebugProbeEntry>(kRingProbe)) {
      e->pc = phys, e->func = g_debug_current_func_addr, e->store_pc = g_debug_last_store_pc, e->byte_seq = sio_get_seq();
      e->ra = c.r(31), e->sp = c.r(29), e->v0 = c.r(2), e->v1 = c.r(3), e->a0 = c.r(4), e->a1 = c.r(5), e->a2 = c.r(6);
      e->a3 = c.r(7), e->sr = c.sr(), e->epc = c.epc(), e->istat = i_stat, e->imask = i_mask, e->frame = frame();
      e->in_exc = static_cast<uint8_t>(psx_get_in_exception() != 0);
    }
  }
}

// A snapshot of the kernel's event blocks into the event ring, tagged entry (0) or exit (1).
DebugEvcbSnapshot* record_evcb_snapshot(const CPUState* cpu, uint32_t tag) {
  DebugEvcbSnapshot* s = next_entry<DebugEvcbSnapshot>(kRingEvcb);
  if (!s) return nullptr;
  const uint64_t seq = s->seq;
  debug_evcb_take_snapshot(cpu, s);
  s->seq = seq;
  s->tag = tag;
  s->fn_entry_seq = g_debug_fn_trace.entry_seq;
  return s;
}

// The kernel's event calls (table B, functions 7 to 13) as the dispatcher enters them; the one before
// that never came back is counted as unwound.
void record_event_call(const CPUState* cpu, uint32_t target) {
  const uint32_t function = cpu ? cpu->gpr[9] : 0;
  if ((target & 0x1FFFFFFFu) != 0xB0 || function < 0x07 || function > 0x0D) return;
  if (!record_evcb_snapshot(cpu, 0)) return;
  ++g_debug_evcb.entries;
  if (g_debug_evcb.pending) ++g_debug_evcb.unwound;
  g_debug_evcb.pending = 1;
  s_event = {cpu->gpr[29], cpu->gpr[31]};
}

// A return to `target`: the function trace's open entry it ends, and the pending event call's exit.
bool record_return(const CPUState* cpu, uint32_t target) {
  const Regs c{cpu};
  const bool ended = g_debug_fn_trace.stack_top > 0 && record_fn_exit(c, target);
  if (g_debug_evcb.pending && target == s_event.ret && c.r(29) == s_event.sp) {
    g_debug_evcb.pending = 0;
    if (record_evcb_snapshot(cpu, 1)) ++g_debug_evcb.exits;
  }
  return ended;
}

void record_exit(CPUState* cpu, uint32_t target) {
  if (!record_return(cpu, target) && g_debug_fn_trace.filter_active) ++g_debug_fn_trace.unmatched;
}

void record_entry(CPUState* cpu, uint32_t target, int call) {
  const Regs c{cpu};
  const DebugFnTraceCounters& t = g_debug_fn_trace;
  // Native code returns by the dispatch of the address its caller linked.
  if (!call && (t.stack_top > 0 || g_debug_evcb.pending)) record_return(cpu, target);
  if (call && t.filter_active && target >= t.filter_lo && target < t.filter_hi) {
    record_fn_entry(c, target);
    if (s_asked & kDebugAskCallFocus) record_call_focus(c, target);
  }
  if (g_debug_pc_probes.armed) record_probe_pass(c, target);
  if (!call && (s_asked & kDebugAskEvents)) record_event_call(cpu, target);
  if (g_debug_cyc_watch.armed || g_debug_dirty_break.active) debug_server_dirty_break_maybe_pause(target, cpu);
}

void fill_thread(DebugThreadEntry& e, const CPUState* cpu, int kind, uint32_t from, uint32_t to, uint32_t pc) {
  const Regs c{cpu};
  e.kind = static_cast<uint32_t>(kind), e.current_tcb = from, e.target_tcb = to, e.current_state = from ? peek(from) : 0;
  e.target_state = to ? peek(to) : 0, e.current_ptr = peek(0x108), e.target_pc = pc;
  e.func = g_debug_current_func_addr, e.store_pc = g_debug_last_store_pc, e.ra = c.r(31), e.sp = c.r(29);
  e.a0 = c.r(4), e.a1 = c.r(5), e.a2 = c.r(6), e.a3 = c.r(7), e.s0 = c.r(16), e.s1 = c.r(17), e.s2 = c.r(18);
  e.s3 = c.r(19), e.sr = c.sr(), e.epc = c.epc();
  // What the target thread's control block holds: registers at +8 + 4 r, resume pc at +136, status at +148.
  if (to) {
    const auto saved = [to](int r) { return peek(to + 8 + 4 * static_cast<uint32_t>(r)); };
    e.saved_a0 = saved(4), e.saved_a1 = saved(5), e.saved_a2 = saved(6), e.saved_a3 = saved(7);
    e.saved_s0 = saved(16), e.saved_s1 = saved(17), e.saved_s2 = saved(18), e.saved_s3 = saved(19);
    e.saved_sp = saved(29), e.saved_ra = saved(31), e.saved_pc = peek(to + 136), e.saved_sr = peek(to + 148);
  }
  e.task_ptr = to, e.task_state = e.target_state, e.istat = i_stat, e.imask = i_mask, e.frame = frame();
  e.in_exc = static_cast<uint8_t>(psx_get_in_exception() != 0);
}

// The callee-saved registers at each context save (reason 1) and restore (reason 2), with the
// s0..s3 the same thread had at its previous one.
struct LastSaved {
  uint32_t tcb, s[4];
};
constexpr int kLastSavedSlots = 32;
LastSaved s_last_saved[kLastSavedSlots];

void record_saved_regs(const CPUState* cpu, int reason, uint32_t tcb) {
  DebugSavedRegsEntry* e = next_entry<DebugSavedRegsEntry>(kRingSavedRegs);
  if (!e) return;
  const Regs c{cpu};
  const uint32_t sp = c.r(29);
  e->tcb = tcb, e->func = g_debug_current_func_addr, e->ra = c.r(31), e->sp = sp;
  for (int i = 0; i < 8; ++i) e->s[i] = c.r(16 + i);
  for (int i = 0; i < 4; ++i) e->a[i] = c.r(4 + i);
  e->stk10 = peek(sp + 0x10), e->stk14 = peek(sp + 0x14), e->stk18 = peek(sp + 0x18), e->stk1c = peek(sp + 0x1C);
  e->stk20 = peek(sp + 0x20), e->stk28 = peek(sp + 0x28), e->stk40 = peek(sp + 0x40);
  e->task_ptr = tcb, e->task_state = peek(tcb), e->frame = frame(), e->reason = static_cast<uint8_t>(reason);
  LastSaved* slot = nullptr;
  for (LastSaved& l : s_last_saved)
    if (l.tcb == tcb || (!slot && l.tcb == 0)) slot = &l;
  if (!slot) slot = &s_last_saved[tcb / 4 % kLastSavedSlots];
  if (slot->tcb == tcb) std::copy(slot->s, slot->s + 4, e->prev_s);
  *slot = {tcb, {e->s[0], e->s[1], e->s[2], e->s[3]}};
}

void record_thread(CPUState* cpu, int kind, uint32_t from, uint32_t to, uint32_t pc) {
  if (DebugThreadEntry* e = next_entry<DebugThreadEntry>(kRingThread)) fill_thread(*e, cpu, kind, from, to, pc);
  if (kind == 1 || kind == 2) record_saved_regs(cpu, kind, to);
}

void record_restore(int kind, uint32_t pc, int code) {
  DebugRestoreEntry* e = next_entry<DebugRestoreEntry>(kRingRestore);
  if (!e) return;
  const Regs c = regs();
  e->kind = static_cast<uint32_t>(kind), e->jmp = static_cast<uint32_t>(code), e->target = pc, e->cpu_pc = c.pc();
  e->func = g_debug_current_func_addr, e->store_pc = g_debug_last_store_pc, e->byte_seq = sio_get_seq();
  e->ra = c.r(31), e->sp = c.r(29), e->sr = c.sr(), e->epc = c.epc(), e->istat = i_stat, e->imask = i_mask;
  e->frame = frame(), e->in_exc = static_cast<uint8_t>(psx_get_in_exception() != 0);
}

const GuestTraceRecorder kRecorder = {record_ram_write, record_io,     record_entry,
                                       record_thread,    record_restore, record_exit};

}  // namespace

void debug_trace_update() {
  const uint32_t a = s_asked;
  uint32_t on = 0;
  if (a & kDebugAskWrites) on |= kGuestTraceRamWrites;
  if (a & (kDebugAskIoWrites | kDebugAskGp1)) on |= kGuestTraceIoWrites;
  if (a & kDebugAskIoReads) on |= kGuestTraceIoReads;
  if (a & kDebugAskThreads) on |= kGuestTraceThreads;
  if (g_debug_fn_trace.filter_active || (a & kDebugAskEvents)) on |= kGuestTraceReturns;
  guest_trace_set(on);
  present_image_ring_set_wanted((a & kDebugAskPresented) != 0);
  audio_trace_keep_samples((a & kDebugAskAudio) != 0);
  const bool entries = s_installed && (g_debug_fn_trace.filter_active || g_debug_pc_probes.armed ||
                                       (a & kDebugAskEvents) != 0 || g_debug_cyc_watch.armed ||
                                       g_debug_dirty_break.active);
  psx_dispatch_hook_set(kDispatchHookTrace, entries);
}

bool debug_trace_asked(uint32_t asks) { return (s_asked & asks) != 0; }

void debug_trace_ask_for(const char* name) {
  static const struct {
    const char* prefix;
    uint32_t asks;
  } kFamilies[] = {
      {"wtrace_", kDebugAskWrites},       {"mmio_", kDebugAskIoWrites},        {"gp1_dump", kDebugAskGp1},
      {"rtrace_", kDebugAskIoReads},      {"thread_trace", kDebugAskThreads},  {"restore_trace", kDebugAskThreads},
      {"sreg_trace", kDebugAskThreads},   {"call_focus_", kDebugAskCallFocus}, {"evcb_walk_", kDebugAskEvents},
      {"display_ring_", kDebugAskDisplay}, {"present_image_ring_", kDebugAskPresented}, {"audio_", kDebugAskAudio},
  };
  for (const auto& f : kFamilies)
    if (std::strncmp(name, f.prefix, std::strlen(f.prefix)) == 0 && (s_asked & f.asks) == 0) {
      s_asked |= f.asks;
      debug_trace_update();
    }
}

void debug_trace_recorder_start() {
  guest_trace_set_recorder(&kRecorder);
  s_installed = true;
  s_asked = g_debug_ranges.boot_accepted > 0 ? uint32_t{kDebugAskWrites} : 0u;
  std::fill(std::begin(s_last_saved), std::end(s_last_saved), LastSaved{});
  s_event = PendingEvent{};
  debug_trace_update();
}

void debug_trace_recorder_stop() {
  s_asked = 0;
  s_installed = false;
  guest_trace_set_recorder(nullptr);
  present_image_ring_set_wanted(0);
  audio_trace_keep_samples(0);
  psx_dispatch_hook_set(kDispatchHookTrace, false);
}
