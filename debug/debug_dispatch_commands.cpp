// Dispatch, function trace and quit commands: how guest addresses were dispatched (static hits,
// unknown dispatches, segment misses), the function entry and exit traces the server keeps, and the
// command that ends the program after its reply went out.
#include <cstdlib>
#include <string>

#include "debug/crash_trace.h"
#include "debug/debug_commands.h"
#include "debug/debug_server_internal.h"
#include "diag/dispatch_rings.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/overlay_loader.h"

namespace {

// Null until debug_server_set_shutdown stores a function; handle_quit then calls that one in place
// of debug_server_shutdown.
void (*s_shutdown)() = nullptr;

// Dispatched-address set: open addressing from (address >> 2), linear probing, 0 = free.
constexpr uint32_t kDispatchedSlots = 4096;
// Nothing takes an address out of this table, so a probe chain has no gaps and a lookup may stop
// at the first free slot. Removing entries would need a marker other than 0.
uint32_t s_dispatched[kDispatchedSlots];

// The fn_entry_dump / fn_exit_dump range, moved inside what the trace still holds.
struct FnRange {
  // lo and hi are sequence numbers and addr_lo and addr_hi bound the function address; in both
  // pairs the upper bound is exclusive. count limits the entries written, not the entries looked
  // at.
  uint64_t total, oldest, lo, hi;
  uint32_t addr_lo, addr_hi;
  int count;
};
// With total 1000 and capacity 256 the oldest entry still held is 744, so a request for 100 to
// 2000 becomes 744 to 1000. A request for 100 to 500 ends up as lo 744 and hi 500, and the dump
// loops then run zero times.
FnRange fn_range(const char* request, uint64_t total, uint64_t capacity) {
  FnRange r{};
  r.total = total;
  r.oldest = total > capacity ? total - capacity : 0;
  fn_dump_parse(request, total, &r.lo, &r.hi, &r.addr_lo, &r.addr_hi, &r.count);
  if (r.lo < r.oldest) r.lo = r.oldest;
  if (r.hi > total) r.hi = total;
  return r;
}

// Leaves the entries array open: the caller appends the entries and closes both the array and the
// object. The bounds written are the clamped ones, so the client sees which range was really
// searched.
void fn_range_head(std::string* out, int id, const FnRange& r) {
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[",
                id, static_cast<unsigned long long>(r.total), static_cast<unsigned long long>(r.oldest),
                static_cast<unsigned long long>(r.lo), static_cast<unsigned long long>(r.hi));
}

// Both branches of full close the object, so a new field has to go before them or into each one.
// first suppresses the comma, which keeps the list valid when leading entries were skipped.
void append_fn_entry(std::string* out, const DebugFnEntry& e, bool first, bool full) {
  debug_appendf(out,
                "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",",
                first ? "" : ",", static_cast<unsigned long long>(e.seq), e.func, e.ra, e.a0, e.a1, e.a2, e.a3, e.t1,
                e.s0, e.s1, e.s2, e.s3);
  if (full)
    debug_appendf(out, "\"depth\":%u,\"frame\":%u,\"exit_seq\":%llu}", e.depth, e.frame,
                  static_cast<unsigned long long>(e.exit_seq));
  else
    debug_appendf(out, "\"frame\":%u}", e.frame);
}

}  // namespace

void debug_server_set_shutdown(void (*shutdown)()) { s_shutdown = shutdown; }

// Addresses 0x4000 apart share a home slot: 0x80010000 and 0x80014000 both map to slot 0, so the
// second one lands in slot 1. Address 0 is refused because it would look like a free slot.
void debug_dispatched_insert(uint32_t address) {
  if (address == 0) return;
  // The loop visits each slot at most once, so it ends even when the table is full; a new address
  // is then not stored.
  for (uint32_t i = 0, slot = (address >> 2) % kDispatchedSlots; i < kDispatchedSlots; ++i) {
    uint32_t& s = s_dispatched[(slot + i) % kDispatchedSlots];
    if (s == address) return;
    if (s == 0) {
      s = address;
      return;
    }
  }
}

// The order matters: the reply is sent and handed over while the server still runs, then the exit
// origin is recorded, then one of the two shutdown routes runs, and the process exits last.
void handle_quit(int id, const char*) {
  debug_send_ok(id);
  // The client gets its answer before the listener goes away.
  debug_server_hand_over_reply(5000);
  // Recorded before the shutdown call and std::exit, so code that runs during either one already
  // finds the origin set.
  psx_crash_trace_set_exit_origin("tcp_quit");
  if (s_shutdown) s_shutdown();
  else debug_server_shutdown();
  // Does not return. It runs the atexit handlers and static destructors but does not unwind the
  // stack, so destructors of local objects in the callers are skipped.
  std::exit(0);
}

void handle_dispatch_stats(int id, const char*) {
  // The casts make the 64-bit counters match %llu whatever type uint64_t has on the platform; a
  // mismatch in a variadic call is undefined behaviour.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d,\"segment_miss_total\":%llu,"
      "\"segment_miss_unique\":%u}",
      id, static_cast<unsigned long long>(g_dispatch_static_hits),
      static_cast<unsigned long long>(crash_trace_unknown_seq_get()), static_cast<int>(psx_unknown_dispatch_unique()),
      static_cast<unsigned long long>(psx_segment_miss_total()), psx_segment_miss_unique());
}

// Follows the same probe sequence as debug_dispatched_insert, so the hash and the step must be
// changed in both places together.
void handle_dispatch_check(int id, const char* request) {
  char text[32];
  uint32_t address = 0;
  // Base 0 lets the prefix choose the radix: "0x80010000" is read as hexadecimal, while "80010000"
  // is decimal and becomes 0x04C4DB10. A missing or unreadable address stays 0.
  if (json_get_str(request, "addr", text, sizeof text))
    address = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
  bool found = false;
  for (uint32_t i = 0, slot = (address >> 2) % kDispatchedSlots; i < kDispatchedSlots; ++i) {
    const uint32_t s = s_dispatched[(slot + i) % kDispatchedSlots];
    // The free test comes before the comparison, so address 0 is reported as not found instead of
    // matching a free slot.
    if (s == 0) break;
    if (s == address) {
      found = true;
      break;
    }
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":0}", id, address,
                        found ? "true" : "false");
}

void handle_dispatch_tail(int id, const char* request) {
  (void)json_get_int(request, "count", 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[", id);
  debug_server_send_line("]}");
}

// A missing, zero or negative tail selects the summary grouped by the owner; a positive tail lists
// the newest single misses, oldest of them first.
void handle_segment_misses(int id, const char* request) {
  const int tail = json_get_int(request, "tail", 0);
  const uint64_t total = psx_segment_miss_total();
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", id, static_cast<unsigned long long>(total),
                psx_segment_miss_unique());
  if (tail <= 0) {
    constexpr int kRows = 200;
    uint32_t pcs[kRows], homes[kRows], kinds[kRows];
    uint64_t counts[kRows];
    // kRows is passed as the limit for all four parallel arrays, and the return value says how
    // many rows to print.
    const int rows = psx_segment_miss_summary(pcs, homes, counts, kinds, kRows);
    out += "\"summary\":[";
    for (int i = 0; i < rows; ++i)
      debug_appendf(&out, "%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i ? "," : "",
                    pcs[i], homes[i], static_cast<unsigned long long>(counts[i]), psx_segment_miss_kind_name(kinds[i]));
    out += "]}";
  } else {
    uint64_t n = static_cast<uint64_t>(tail);
    // Keeping n at or below total stops the unsigned total - n from wrapping. With total 10, a
    // tail of 3 lists 7, 8 and 9, and a tail of 50 lists 0 to 9.
    if (n > total) n = total;
    // Entries further back than the ring size have been overwritten, so the walk starts no earlier
    // than that.
    if (n > kSegmentMissRing) n = kSegmentMissRing;
    // Reports the clamped number, which can be smaller than the tail asked for.
    debug_appendf(&out, "\"tail\":%d,\"entries\":[", static_cast<int>(n));
    for (uint64_t i = total - n; i < total; ++i) {
      SegmentMissEntry e{};
      psx_segment_miss_get(&e, i);
      debug_appendf(&out,
                    "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                    "\"frame\":%u,\"kind\":\"%s\"}",
                    i == total - n ? "" : ",", static_cast<unsigned long long>(e.seq), e.pc, e.home, e.ra, e.sp, e.frame,
                    psx_segment_miss_kind_name(e.kind));
    }
    out += "]}";
  }
  debug_server_send_line(out.c_str());
}

// Each bound is optional and keeps its former value when left out, so one end of the range can be
// moved alone. The reply shows the range now in force.
void handle_fn_filter(int id, const char* request) {
  DebugFnTraceCounters& t = g_debug_fn_trace;
  char text[32];
  if (json_get_str(request, "lo", text, sizeof text)) t.filter_lo = debug_parse_hex(text);
  if (json_get_str(request, "hi", text, sizeof text)) t.filter_hi = debug_parse_hex(text);
  // Switched on even when the request names no bound, which resumes filtering with the stored
  // range.
  t.filter_active = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":1}", id, t.filter_lo,
                        t.filter_hi);
}

// Clears just the flag; the bounds stay, so a later fn_filter without arguments brings the same
// range back.
void handle_fn_disable(int id, const char*) {
  g_debug_fn_trace.filter_active = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}", id);
}

// Restarts both sequences at 0 and forgets the calls still open on the trace stack. The filter and
// its bounds are left as they are.
void handle_fn_clear(int id, const char*) {
  DebugFnTraceCounters& t = g_debug_fn_trace;
  t.entry_seq = t.exit_seq = 0;
  t.stack_top = 0;
  t.unmatched = t.overflows = t.tail_calls = t.direct_seen = t.direct_no_cpu = t.direct_filtered = 0;
  // Old entries carry sequence numbers that will be handed out again, so the rings have to be
  // dropped together with the counters.
  debug_ring_discard(kRingFnEntry);
  debug_ring_discard(kRingFnExit);
  debug_send_ok(id);
}

// The capacities count entries, not bytes. Once entry_total exceeds entry_capacity, the oldest
// entries have been overwritten.
void handle_fn_stats(int id, const char*) {
  const DebugFnTraceCounters& t = g_debug_fn_trace;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,\"unmatched_returns\":%llu,"
      "\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%llu,\"exit_capacity\":%llu,"
      "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":%llu,\"direct_no_cpu\":%llu,"
      "\"direct_filtered\":%llu}",
      id, static_cast<unsigned long long>(t.entry_seq), static_cast<unsigned long long>(t.exit_seq),
      static_cast<int>(t.stack_top), static_cast<unsigned long long>(t.unmatched),
      static_cast<unsigned long long>(t.overflows), static_cast<unsigned long long>(t.tail_calls),
      static_cast<unsigned long long>(g_debug_rings[kRingFnEntry].entries),
      static_cast<unsigned long long>(g_debug_rings[kRingFnExit].entries), t.filter_lo, t.filter_hi, t.filter_active,
      static_cast<unsigned long long>(t.direct_seen), static_cast<unsigned long long>(t.direct_no_cpu),
      static_cast<unsigned long long>(t.direct_filtered));
}

// entry_seq serves as the exclusive end of the trace. Entries come out in ascending order until
// count of them have matched, so a narrow address range may scan far more entries than it prints.
void handle_fn_entry_dump(int id, const char* request) {
  const DebugRing& ring = g_debug_rings[kRingFnEntry];
  // A ring without memory has nothing to point into, so this check must come before any
  // debug_ring_entry access.
  if (!ring.base) return debug_send_error(id, "not initialized");
  const FnRange r = fn_range(request, g_debug_fn_trace.entry_seq, ring.entries);
  std::string out;
  fn_range_head(&out, id, r);
  int emitted = 0;
  for (uint64_t q = r.lo; q < r.hi && emitted < r.count; ++q) {
    const DebugFnEntry& e = *debug_ring_entry<DebugFnEntry>(kRingFnEntry, q);
    // A slot whose stored number differs from q does not hold the entry asked for and is skipped.
    // For the address, addr_lo 0x80010000 with addr_hi 0x80010004 selects the function at
    // 0x80010000 but not one at 0x80010004.
    if (e.seq != q || e.func < r.addr_lo || e.func >= r.addr_hi) continue;
    append_fn_entry(&out, e, emitted == 0, true);
    ++emitted;
  }
  debug_appendf(&out, "],\"emitted\":%d}", emitted);
  debug_server_send_line(out.c_str());
}

// Exits are numbered independently of entries, so seq_lo and seq_hi mean exit numbers here;
// entry_seq in each row leads back to the matching fn_entry_dump row.
void handle_fn_exit_dump(int id, const char* request) {
  const DebugRing& ring = g_debug_rings[kRingFnExit];
  if (!ring.base) return debug_send_error(id, "not initialized");
  const FnRange r = fn_range(request, g_debug_fn_trace.exit_seq, ring.entries);
  std::string out;
  fn_range_head(&out, id, r);
  int emitted = 0;
  for (uint64_t q = r.lo; q < r.hi && emitted < r.count; ++q) {
    const DebugFnExit& e = *debug_ring_entry<DebugFnExit>(kRingFnExit, q);
    if (e.seq != q || e.func < r.addr_lo || e.func >= r.addr_hi) continue;
    debug_appendf(&out,
                  "%s{\"seq\":%llu,\"entry_seq\":%llu,\"func\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
                  "\"depth\":%u,\"frame\":%u}",
                  emitted ? "," : "", static_cast<unsigned long long>(e.seq),
                  static_cast<unsigned long long>(e.entry_seq), e.func, e.v0, e.v1, e.depth, e.frame);
    ++emitted;
  }
  debug_appendf(&out, "],\"emitted\":%d}", emitted);
  debug_server_send_line(out.c_str());
}

// Applies no address range and writes the short form of each entry, without depth and exit_seq.
void handle_fn_entry_tail(int id, const char* request) {
  const DebugRing& ring = g_debug_rings[kRingFnEntry];
  if (!ring.base) return debug_send_error(id, "not initialized");
  int count = json_get_int(request, "count", 64);
  count = count < 1 ? 1 : (count > 256 ? 256 : count);
  const uint64_t total = g_debug_fn_trace.entry_seq;
  const uint64_t oldest = total > ring.entries ? total - ring.entries : 0;
  // With total 1000 and count 64 the walk starts at 936; with total 10 it starts at 0, because the
  // subtraction would wrap.
  uint64_t start = total > static_cast<uint64_t>(count) ? total - static_cast<uint64_t>(count) : 0;
  // Matters when the ring holds fewer entries than count asks for.
  if (start < oldest) start = oldest;
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
  int emitted = 0;
  for (uint64_t q = start; q < total; ++q) {
    const DebugFnEntry& e = *debug_ring_entry<DebugFnEntry>(kRingFnEntry, q);
    if (e.seq != q) continue;
    append_fn_entry(&out, e, emitted == 0, false);
    ++emitted;
  }
  debug_appendf(&out, "],\"emitted\":%d}", emitted);
  debug_server_send_line(out.c_str());
}
