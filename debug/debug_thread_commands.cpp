// Guest thread, restore and register trace commands: escapes and resumptions around state restores,
// guest thread switches, the BIOS thread-context ring, callee-saved register snapshots per task,
// register probes and interrupt-mask writes.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "debug/debug_commands.h"
#include "debug/debug_server_internal.h"
#include "runtime/core/mmio.h"
#include "runtime/core/psx_threads.h"

namespace {

// The ring's seq is the number the next entry will get, so it also counts everything recorded.
// Once it passes the capacity only the last r.entries survive: with 4096 slots and seq 5000, 4096
// are held and the oldest is 904; with seq 10, 10 are held from 0. Callers use this only when the
// ring has a base and report 0 otherwise.
uint64_t held(const DebugRing& r) { return std::min<uint64_t>(r.seq, r.entries); }

// The caller passes first for the opening element of the array; every later element brings its own
// leading comma, so no trailing comma has to be removed.
void append_restore(std::string* out, const DebugRestoreEntry& e, bool first) {
  debug_appendf(out,
                "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
                "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                "\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,"
                "\"in_exc\":%u}",
                first ? "" : ",", static_cast<unsigned long long>(e.seq), e.kind, debug_restore_kind_name(e.kind), e.jmp,
                e.target, e.cpu_pc, e.func, e.store_pc, e.byte_seq, e.ra, e.sp, e.sr, e.epc, e.istat, e.imask, e.frame,
                e.in_exc);
}

// The entry is formatted into a stack buffer and appended by the returned length, so that length
// must stay within the 1536 bytes. Adding fields to the thread entry means checking this size
// again.
void append_thread(std::string* out, const DebugThreadEntry& e, bool first) {
  char text[1536];
  const size_t n = append_thread_entry(text, 0, sizeof text, e, first);
  out->append(text, n);
}

// The saved-register filters of sreg_trace_dump and sreg_trace_find.
struct SregFilter {
  // A separate flag, because 0 is a value a client may filter on and so can't stand for "no
  // filter".
  bool by_tcb = false;
  uint32_t tcb = 0, func_lo = 0, func_hi = 0xFFFFFFFFu;
  uint64_t frame_lo = 0, frame_hi = 0xFFFFFFFFu;
  // The function range excludes its upper end while the frame range includes it. With func_lo
  // 0x80010000 and func_hi 0x80010004 only 0x80010000 passes; with frame_lo and frame_hi both 100,
  // frame 100 passes.
  bool keeps(const DebugSavedRegsEntry& e) const {
    return (!by_tcb || e.tcb == tcb) && e.func >= func_lo && e.func < func_hi && e.frame >= frame_lo &&
           e.frame <= frame_hi;
  }
  // Compares against the defaults, so a limit explicitly sent with its default value counts as no
  // filter. The dump uses this to decide how far back to start, and a new filter field must be
  // added both here and in keeps.
  bool any() const { return by_tcb || func_lo != 0 || func_hi != 0xFFFFFFFFu || frame_lo != 0 || frame_hi != 0xFFFFFFFFu; }
};
// Relies on the argument readers leaving a field alone when the request lacks it, so the defaults
// in SregFilter stay in force. Only tcb needs the return value, to set its flag.
SregFilter sreg_filter(const char* request) {
  SregFilter f;
  f.by_tcb = debug_get_hex_arg(request, "tcb", &f.tcb);
  debug_get_hex_arg(request, "func_lo", &f.func_lo);
  debug_get_hex_arg(request, "func_hi", &f.func_hi);
  debug_get_number_arg(request, "frame_lo", &f.frame_lo);
  debug_get_number_arg(request, "frame_hi", &f.frame_hi);
  return f;
}

// A slot is reused once the ring wraps, so the entry counts only if it still carries the sequence
// number asked for. Callers must skip a null result.
const DebugSavedRegsEntry* sreg_at(uint64_t q) {
  const DebugSavedRegsEntry* e = debug_ring_entry<DebugSavedRegsEntry>(kRingSavedRegs, q);
  return e && e->seq == q ? e : nullptr;
}

void clear_ring(int id, DebugRingId ring) {
  debug_ring_discard(ring);
  debug_send_ok(id);
}

}  // namespace

void handle_restore_trace(int id, const char* request) {
  const DebugRing& r = g_debug_rings[kRingRestore];
  const uint64_t available = r.base ? held(r) : 0;
  // The clamp comes before the cast because a negative count would turn into a huge unsigned
  // number; -5 becomes 0 and yields an empty array. Limiting to available keeps r.seq - n from
  // wrapping below zero.
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(std::clamp(json_get_int(request, "count", 200), 0, 65536)),
                                        available);
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(available));
  // Oldest first over the last n entries: with seq 5000 and n 200 this covers 4800 to 4999. With n
  // 0, as for a ring without a base, no entry is dereferenced.
  for (uint64_t q = r.seq - n; q < r.seq; ++q)
    append_restore(&out, *debug_ring_entry<DebugRestoreEntry>(kRingRestore, q), q == r.seq - n);
  out += "]}";
  debug_server_send_line(out.c_str());
}

// Selects by the byte_seq stored in each entry, not by ring position, so the whole held range is
// scanned and several entries may share one value.
void handle_restore_trace_window(int id, const char* request) {
  const int byte_seq = json_get_int(request, "byte_seq", -1);
  // The default of -1 marks an absent argument, so a negative value sent by the client gets the
  // same error.
  if (byte_seq < 0) return debug_send_error(id, "missing byte_seq");
  const int before = std::max(0, json_get_int(request, "before", 8));
  const int after = json_get_int(request, "after", 16);
  // Both ends are inclusive and computed in 64 bits, so adding a large after can't overflow.
  // byte_seq 100 with the defaults gives 92 to 116; byte_seq 5 with before 8 starts at 0. A
  // negative after ends the window at byte_seq itself.
  const int64_t lo = before >= byte_seq ? 0 : static_cast<int64_t>(byte_seq) - before;
  const int64_t hi = after < 0 ? byte_seq : static_cast<int64_t>(byte_seq) + after;
  const DebugRing& r = g_debug_rings[kRingRestore];
  const uint64_t available = r.base ? held(r) : 0;
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
                static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(available), byte_seq);
  int emitted = 0;
  for (uint64_t q = r.seq - available; q < r.seq; ++q) {
    const DebugRestoreEntry& e = *debug_ring_entry<DebugRestoreEntry>(kRingRestore, q);
    if (e.seq != q || e.byte_seq < lo || e.byte_seq > hi) continue;
    append_restore(&out, e, emitted++ == 0);
  }
  // The number of matches is known only after the scan, so it follows the array instead of
  // standing in the header.
  debug_appendf(&out, "],\"emitted\":%d}", emitted);
  debug_server_send_line(out.c_str());
}

void handle_thread_trace(int id, const char* request) {
  const DebugRing& r = g_debug_rings[kRingThread];
  const uint64_t total = r.seq;
  const uint64_t available = r.base ? held(r) : 0;
  const uint64_t oldest = total - available;
  uint64_t count = static_cast<uint64_t>(std::clamp(json_get_int(request, "count", 200), 0, 2048));
  count = std::min(count, available);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  uint64_t seq_lo = 0, frame_lo = 0, frame_hi = 0xFFFFFFFFu, kind = 0, current = 0, target = 0, tcb = 0;
  const bool has_seq_lo = debug_get_number_arg(request, "seq_lo", &seq_lo);
  debug_get_number_arg(request, "frame_lo", &frame_lo);
  debug_get_number_arg(request, "frame_hi", &frame_hi);
  const bool by_kind = debug_get_number_arg(request, "kind", &kind);
  const bool by_current = debug_get_number_arg(request, "current_tcb", &current);
  const bool by_target = debug_get_number_arg(request, "target_tcb", &target);
  const bool by_tcb = debug_get_number_arg(request, "tcb", &tcb);
  // seq_lo is left out on purpose of this test: it sets the starting point directly in the branch
  // below, whatever the filters are.
  const bool filtered = by_kind || by_current || by_target || by_tcb || frame_lo != 0 || frame_hi != 0xFFFFFFFFu;
  uint64_t start;
  // An explicit seq_lo is pulled into the held range: with oldest 904 and total 5000, 100 becomes
  // 904, and 6000 becomes 5000, which gives an empty list. Without it, a filtered request starts
  // at the oldest entry, because matches may lie further back than the last count entries; an
  // unfiltered one takes just those.
  if (has_seq_lo) {
    start = std::min(std::max(seq_lo, oldest), total);
    count = std::min(count, total - start);
  } else {
    start = filtered ? oldest : total - count;
  }
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(available));
  int emitted = 0;
  // The count limits entries emitted, not entries scanned, so a rare match is still found deep in
  // the ring.
  for (uint64_t k = 0; k < total - start && static_cast<uint64_t>(emitted) < count; ++k) {
    // With newest set the walk runs down from total - 1 and start becomes the lower bound; k <
    // total - start keeps q from dropping below it.
    const uint64_t q = newest ? total - 1 - k : start + k;
    const DebugThreadEntry& e = *debug_ring_entry<DebugThreadEntry>(kRingThread, q);
    if (e.seq != q || e.frame < frame_lo || e.frame > frame_hi) continue;
    // The tcb filter accepts an entry with that thread on either side of the switch, while
    // current_tcb and target_tcb each test one side. All given filters must hold together.
    if ((by_kind && e.kind != kind) || (by_current && e.current_tcb != current) ||
        (by_target && e.target_tcb != target) || (by_tcb && e.current_tcb != tcb && e.target_tcb != tcb))
      continue;
    append_thread(&out, e, emitted++ == 0);
  }
  // oldest_seq lets a client that polls with seq_lo see whether entries it had not yet read were
  // overwritten.
  debug_appendf(&out, "],\"emitted\":%d,\"oldest_seq\":%llu}", emitted, static_cast<unsigned long long>(oldest));
  debug_server_send_line(out.c_str());
}

// This ring is a plain global array of 256 slots with its own counter, not a DebugRing, so held
// and the ring accessor don't apply. The 256 here must match the modulus used for the slot.
void handle_thread_ctx_ring(int id, const char* request) {
  const uint64_t total = g_thread_ctx_ring_seq;
  const uint64_t available = std::min<uint64_t>(total, 256);
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(std::clamp(json_get_int(request, "count", 64), 0, 256)),
                                        available);
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(available));
  for (uint64_t q = total - n; q < total; ++q) {
    // With total 300 the held entries are 44 to 299: number 44 sits in slot 44 and number 299 in
    // slot 43.
    const PsxThreadCtxEntry& e = g_thread_ctx_ring[q % 256];
    debug_appendf(&out,
                  "%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
                  "\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
                  q == total - n ? "" : ",", e.seq, e.frame, e.op ? "restore" : "save", e.tcb, e.resume, e.sp, e.ra,
                  e.sr, e.epc);
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

void handle_sreg_trace_dump(int id, const char* request) {
  const DebugRing& r = g_debug_rings[kRingSavedRegs];
  const int count = std::clamp(json_get_int(request, "count", 256), 1, 4096);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  const SregFilter f = sreg_filter(request);
  const uint64_t total = r.seq;
  const uint64_t available = r.base ? held(r) : 0;
  const uint64_t oldest = total - available;
  uint64_t start = 0;
  // Same choice of start as in handle_thread_trace. Here count is not cut to available when seq_lo
  // or a filter is given; the loop's own bound at total ends the scan.
  if (debug_get_number_arg(request, "seq_lo", &start)) start = std::min(std::max(start, oldest), total);
  else start = f.any() ? oldest : total - std::min<uint64_t>(static_cast<uint64_t>(count), available);
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[", id,
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(available),
                static_cast<unsigned long long>(oldest));
  int emitted = 0;
  for (uint64_t k = 0; k < total - start && emitted < count; ++k) {
    const DebugSavedRegsEntry* e = sreg_at(newest ? total - 1 - k : start + k);
    if (!e || !f.keeps(*e)) continue;
    debug_appendf(&out, "%s{\"seq\":%llu,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"",
                  emitted ? "," : "", static_cast<unsigned long long>(e->seq), e->tcb, e->func, e->ra, e->sp);
    for (int i = 0; i < 8; ++i) debug_appendf(&out, ",\"s%d\":\"0x%08X\"", i, e->s[i]);
    for (int i = 0; i < 4; ++i) debug_appendf(&out, ",\"prev_s%d\":\"0x%08X\"", i, e->prev_s[i]);
    for (int i = 0; i < 4; ++i) debug_appendf(&out, ",\"a%d\":\"0x%08X\"", i, e->a[i]);
    debug_appendf(&out,
                  ",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\","
                  "\"stk20\":\"0x%08X\",\"stk28\":\"0x%08X\",\"stk40\":\"0x%08X\",\"task_ptr\":\"0x%08X\","
                  "\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\",\"frame\":%u,"
                  "\"reason\":%u}",
                  e->stk10, e->stk14, e->stk18, e->stk1c, e->stk20, e->stk28, e->stk40, e->task_ptr, e->task_state,
                  e->task_mode, e->task_submode, e->frame, e->reason);
    // Raised only after the entry is written, since the comma at its start depends on the count
    // being 0 for the first one.
    ++emitted;
  }
  debug_appendf(&out, "],\"emitted\":%d}", emitted);
  debug_server_send_line(out.c_str());
}

// Finds one entry that meets the conditions, then returns it with its neighbours in sequence
// order, so the events leading up to it and following it can be read together.
void handle_sreg_trace_find(int id, const char* request) {
  const DebugRing& r = g_debug_rings[kRingSavedRegs];
  const uint64_t total = r.seq;
  const uint64_t available = r.base ? held(r) : 0;
  if (available == 0)
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
  // Only tcb and the frame limits are read here, so the function range stays fully open; functions
  // are narrowed by yield_only instead.
  SregFilter f;
  f.by_tcb = debug_get_hex_arg(request, "tcb", &f.tcb);
  debug_get_number_arg(request, "frame_lo", &f.frame_lo);
  debug_get_number_arg(request, "frame_hi", &f.frame_hi);
  // Both conditions are on by default: a bare request looks for an entry with s0 and s1 both zero
  // in one of the functions listed in the loop. Send 0 to drop either one.
  const bool zero = json_get_int(request, "zero", 1) != 0;
  const bool yield_only = json_get_int(request, "yield_only", 1) != 0;
  const bool newest = json_get_int(request, "newest", 0) != 0;
  const uint64_t window = static_cast<uint64_t>(std::clamp(json_get_int(request, "window", 24), 0, 80));
  const uint64_t oldest = total - available;
  const DebugSavedRegsEntry* match = nullptr;
  // Stops at the first hit, which is the earliest match by default and the latest with newest set.
  for (uint64_t k = 0; k < available && !match; ++k) {
    const DebugSavedRegsEntry* e = sreg_at(newest ? total - 1 - k : oldest + k);
    if (!e || !f.keeps(*e)) continue;
    if (zero && (e->s[0] != 0 || e->s[1] != 0)) continue;
    // These are fixed guest addresses compared exactly with func. For a guest program that records
    // none of them, only yield_only=0 can give a match.
    if (yield_only && e->func != 0x800223E0u && e->func != 0x800171D4u && e->func != 0x8005B40Cu) continue;
    match = e;
  }
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"found\":%s", id,
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(available),
                static_cast<unsigned long long>(oldest), match ? "true" : "false");
  if (match) {
    // The test before subtracting prevents unsigned wrap, and the result is raised to the oldest
    // held entry; to is exclusive. With oldest 904, total 5000, match 910 and window 24, the range
    // is 904 to 934.
    const uint64_t from = std::max(oldest, match->seq > window ? match->seq - window : 0);
    const uint64_t to = std::min(total, match->seq + window + 1);
    debug_appendf(&out, ",\"match_seq\":%llu,\"match_frame\":%u", static_cast<unsigned long long>(match->seq),
                  match->frame);
    out += ",\"entries\":[";
    bool first = true;
    for (uint64_t q = from; q < to; ++q) {
      const DebugSavedRegsEntry* e = sreg_at(q);
      // Neighbours are held only to the tcb filter, so entries that fail the zero, function or
      // frame conditions still appear as context. With a tcb given, fewer entries than the window
      // spans may come back.
      if (!e || (f.by_tcb && e->tcb != f.tcb)) continue;
      debug_appendf(&out,
                    "%s{\"seq\":%llu,\"frame\":%u,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                    "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"prev_s0\":\"0x%08X\","
                    "\"prev_s1\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\","
                    "\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"task_state\":\"0x%08X\","
                    "\"task_mode\":\"0x%08X\",\"reason\":%u}",
                    first ? "" : ",", static_cast<unsigned long long>(e->seq), e->frame, e->tcb, e->func, e->ra, e->sp,
                    e->s[0], e->s[1], e->s[2], e->s[3], e->prev_s[0], e->prev_s[1], e->stk10, e->stk14, e->stk18,
                    e->stk1c, e->stk20, e->stk40, e->task_state, e->task_mode, e->reason);
      first = false;
    }
    out += ']';
  } else {
    out += ",\"entries\":[]";
  }
  out += '}';
  debug_server_send_line(out.c_str());
}

void handle_sreg_trace_stats(int id, const char*) {
  const DebugRing& r = g_debug_rings[kRingSavedRegs];
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id,
                        static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.base ? held(r) : 0),
                        static_cast<unsigned>(r.entries));
}

void handle_probe_trace(int id, const char* request) {
  const DebugRing& r = g_debug_rings[kRingProbe];
  const uint64_t available = r.base ? held(r) : 0;
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(std::clamp(json_get_int(request, "count", 200), 0, 65536)),
                                        available);
  // The reply is sent in parts: header, entries if there are some, then the closing brackets. The
  // closing send must happen on every path or the JSON object stays open.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                        static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(available));
  std::string out;
  for (uint64_t q = r.seq - n; q < r.seq; ++q) {
    const DebugProbeEntry& e = *debug_ring_entry<DebugProbeEntry>(kRingProbe, q);
    debug_appendf(&out,
                  "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,"
                  "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
                  "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\","
                  "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                  q == r.seq - n ? "" : ",", static_cast<unsigned long long>(e.seq), e.pc, e.func, e.store_pc,
                  e.byte_seq, e.ra, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.sr, e.epc, e.istat, e.imask, e.frame,
                  e.in_exc);
  }
  if (!out.empty()) debug_server_send_line(out.c_str());
  debug_server_send_line("]}");
}

void handle_imask_trace(int id, const char* request) {
  const bool only_cleared = json_get_int(request, "only_b7c", 0) != 0;
  uint32_t index = 0, total = 0;
  const PsxImaskTraceEntry* ring = memory_get_imask_trace(&index, &total);
  int count = json_get_int(request, "count", 64);
  // Limits the request to what has been recorded and to the ring's capacity; comparing in 64 bits
  // keeps a negative count from being treated as a large unsigned one.
  count = std::min<int64_t>(count, std::min<uint32_t>(total, kPsxImaskTraceEntries));
  if (count < 1) count = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,\"entries\":[",
                        id, static_cast<int>(memory_get_imask_bit7_set_count()),
                        static_cast<int>(memory_get_imask_bit7_clear_count()), static_cast<int>(total), count);
  std::string out;
  bool first = true;
  for (int i = 0; ring && i < count; ++i) {
    // index is the slot after the newest entry, so this runs from the oldest of the last count
    // entries up to index - 1. Adding the capacity first keeps the sum from going below zero: with
    // index 2 and count 4 the slots are the last two of the ring, then 0 and 1.
    const PsxImaskTraceEntry& e =
        ring[(index + kPsxImaskTraceEntries - static_cast<uint32_t>(count) + static_cast<uint32_t>(i)) %
             kPsxImaskTraceEntries];
    // Applied after the last count entries were chosen, so the reply can hold fewer than its count
    // field says; a larger count looks further back.
    if (only_cleared && !e.bit7_off) continue;
    debug_appendf(&out,
                  "%s{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,\"b7s\":%d,"
                  "\"b7c\":%d,\"exc\":%d}",
                  first ? "" : ",", e.old_mask, e.new_mask, e.func_addr, e.store_pc, e.width_bits, e.bit7_on, e.bit7_off,
                  e.in_exception);
    first = false;
  }
  if (!out.empty()) debug_server_send_line(out.c_str());
  debug_server_send_line("]}");
}

// The clear commands differ only in the ring id; clear_ring discards first and acknowledges
// afterwards.
void handle_restore_trace_clear(int id, const char*) { clear_ring(id, kRingRestore); }
void handle_thread_trace_clear(int id, const char*) { clear_ring(id, kRingThread); }
void handle_sreg_trace_clear(int id, const char*) { clear_ring(id, kRingSavedRegs); }
void handle_probe_clear(int id, const char*) { clear_ring(id, kRingProbe); }
