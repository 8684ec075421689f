// Watch, write-trace, boot/all-writes/transition/call-focus, PC probe, cycle watch and I/O trace
// commands: they arm ranges and watches and read the rings the server keeps for guest writes, calls
// and memory-mapped I/O. Resets hand the ring pages back instead of writing zeros over them.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "debug/debug_commands.h"
#include "debug/debug_server_internal.h"
#include "diag/diag_services.h"
#include "runtime/core/memory.h"

// Turns debug requests into changes of shared state and JSON replies. Arming handlers edit the
// range lists, watchpoints, PC probes and cycle watch held in globals, and dump handlers read the
// rings and probe records through those same globals. A dump takes a snapshot of the ring's
// sequence counter, works out which sequences are still held, and lets walk_newest feed them to a
// filter that appends matches until the count is reached. Dumps refuse a ring whose base is null,
// while the stats handlers answer from its counters anyway. The variable below holds the freeze
// frame, where 0 means no freeze.
uint32_t g_capture_freeze_frame = 0;

namespace {

// Keeps the low 29 bits, so the cached and uncached mirrors of an address compare equal:
// 0x80010000 and 0xA0010000 both become 0x00010000.
constexpr uint32_t kPhysMask = 0x1FFFFFFF;
// Capacity passed to add_range for the read ranges; it must not exceed the length of the mmio_read
// array, because add_range has no other bound.
constexpr int kRtraceRangeMax = 8;

bool hex_arg(const char* request, const char* key, uint32_t* out) { return debug_get_hex_arg(request, key, out); }


// The [addr_lo, addr_hi) filter of the write dumps, both masked to 29 bits when given.
struct AddrFilter {
  // With neither bound given, the defaults let through each address below 0xFFFFFFFF.
  uint32_t lo = 0, hi = 0xFFFFFFFFu;
  // The upper bound is exclusive: to see a single word at 0x1000, pass addr_lo 0x1000 and addr_hi
  // 0x1004. Equal bounds keep nothing.
  bool keeps(uint32_t a) const { return a >= lo && a < hi; }
};
// Only the bounds are masked here; keeps() compares them with the entry's address as it was
// recorded.
AddrFilter addr_filter(const char* request) {
  AddrFilter f;
  if (hex_arg(request, "addr_lo", &f.lo)) f.lo &= kPhysMask;
  if (hex_arg(request, "addr_hi", &f.hi)) f.hi &= kPhysMask;
  return f;
}

// Visits the `held` newest sequences of a ring, oldest first or (newest) newest first, until
// `visit` returns false.
template <typename Visit>
void walk_newest(uint64_t total, uint64_t held, bool newest, Visit visit) {
  // `total` is one past the newest sequence, and `held` must not exceed it or the unsigned
  // subtraction wraps. With total 10 and held 4 the visits are 6, 7, 8, 9, or 9, 8, 7, 6 when
  // newest is set.
  for (uint64_t k = 0; k < held; ++k)
    if (!visit(newest ? total - 1 - k : total - held + k)) return;
}

// Shared by the main and boot write dumps, so both give entries the same fields. The caller bases
// `first` on what it has emitted, not on the ring position, because filtered entries must not
// leave a stray comma.
void append_write_entry(std::string* out, const DebugWriteTraceEntry& e, bool first) {
  debug_appendf(out,
                "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
                "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                first ? "" : ",", static_cast<unsigned long long>(e.seq), e.addr, e.old_value, e.new_value, e.ra,
                e.func, e.pc, e.cpu_pc, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.frame, e.width);
}

void send_range_list(int id, const PsxDebugRange* ranges, int count) {
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, count);
  for (int i = 0; i < count; ++i)
    debug_appendf(&out, "%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, ranges[i].lo,
                  ranges[i].hi);
  out += "]}";
  debug_server_send_line(out.c_str());
}

// Appends {lo, hi} to a range list after the checks, in the order the errors are answered.
void add_range(int id, const char* request, PsxDebugRange* ranges, int* count, int capacity, const char* full) {
  if (*count >= capacity) return debug_send_error(id, full);
  uint32_t lo = 0, hi = 0;
  if (!hex_arg(request, "lo", &lo)) return debug_send_error(id, "missing lo");
  if (!hex_arg(request, "hi", &hi)) return debug_send_error(id, "missing hi");
  // The count grows only after both bounds have parsed, so a rejected request leaves the list as
  // it was.
  const int slot = (*count)++;
  // An empty range with lo equal to hi is stored and takes a slot here; only handle_wtrace_range
  // treats equal bounds as a request to disarm.
  ranges[slot] = {lo & kPhysMask, hi & kPhysMask};
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                        ranges[slot].lo, ranges[slot].hi);
}

// Serves both the I/O write ring and the I/O read ring, which share one entry layout. `missing` is
// the error text for a ring that has no storage yet.
void mmio_dump(int id, const char* request, DebugRingId ring_id, const char* missing) {
  const DebugRing& ring = g_debug_rings[ring_id];
  if (!ring.base) return debug_send_error(id, missing);
  uint32_t address = 0;
  // The address is matched exactly as given, without the mask that the range filters apply.
  const bool by_address = hex_arg(request, "addr", &address);
  // A negative bound means no limit on that side. Both frame bounds are inclusive, so equal values
  // select a single frame.
  const int lo = json_get_int(request, "frame_lo", -1);
  const int hi = json_get_int(request, "frame_hi", -1);
  const int count = std::clamp(json_get_int(request, "count", 65536), 1, 262144);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  const uint64_t total = ring.seq;
  // Until the ring has filled, all sequences are held; after that only the last `entries` are.
  // With 1000 slots and a counter of 1500, 1000 are held and the oldest is 500.
  const uint64_t held = std::min<uint64_t>(total, ring.entries);
  std::string out;
  // Reserves about 420 characters per possible entry, to avoid repeated regrowth of a large reply.
  // It is only an estimate: a longer reply still grows the string.
  out.reserve(std::min<uint64_t>(held, static_cast<uint64_t>(count)) * 420 + 256);
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                static_cast<unsigned long long>(total), static_cast<unsigned>(held));
  unsigned emitted = 0;
  walk_newest(total, held, newest, [&](uint64_t q) {
    // The count may go up to 262144, so the text size is limited as well. The check runs before an
    // entry is added, so the reply can pass the limit by one entry, and the closing text is still
    // appended after the walk ends.
    if (out.size() > kDebugReplyListLimit) return false;
    const DebugMmioEntry& e = *debug_ring_entry<DebugMmioEntry>(ring_id, q);
    // Widened to a signed 64-bit value so that the comparison with the int bounds stays signed and
    // large frame numbers do not turn negative.
    const int64_t frame = e.frame;
    // Returning true skips this entry and carries on; only false ends the walk.
    if ((by_address && e.addr != address) || (lo >= 0 && frame < lo) || (hi >= 0 && frame > hi)) return true;
    debug_appendf(&out,
                  "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                  "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                  "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\","
                  "\"i_mask\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                  emitted ? "," : "", static_cast<unsigned long long>(e.seq), e.addr, e.value, e.func, e.pc, e.cpu_pc,
                  e.ra, e.sp, e.a0, e.a1, e.a2, e.a3, e.sr, e.epc, e.i_stat, e.i_mask, e.frame, e.width);
    // Counts matches, not entries looked at. The clamp keeps count at 1 or more, so with count 3
    // the third match yields 3 < 3 and stops the walk.
    return ++emitted < static_cast<unsigned>(count);
  });
  debug_appendf(&out, "],\"emitted\":%u}", emitted);
  debug_server_send_line(out.c_str());
}

}  // namespace

// ---- Watchpoints and the main write trace ----

void handle_watch(int id, const char* request) {
  // Takes the first inactive slot. There is no check for an address that is already watched, so
  // asking twice uses two slots.
  uint32_t address = 0;
  if (!hex_arg(request, "addr", &address)) return debug_send_error(id, "missing addr");
  for (int slot = 0; slot < 8; ++slot) {
    DebugWatchpoint& w = g_debug_watchpoints[slot];
    if (w.active) continue;
    // The byte is read from guest memory at this moment and stored with the address, so the slot
    // starts from the current value rather than a stale one.
    w = {address, static_cast<uint8_t>(psx_read_byte(address)), 1};
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, address);
  }
  debug_send_error(id, "all watchpoint slots full (max 8)");
}

// Releases only the first matching slot, so an address that was watched twice needs two requests.
void handle_unwatch(int id, const char* request) {
  uint32_t address = 0;
  if (!hex_arg(request, "addr", &address)) return debug_send_error(id, "missing addr");
  for (DebugWatchpoint& w : g_debug_watchpoints)
    if (w.active && w.addr == address) {
      w.active = 0;
      return debug_send_ok(id);
    }
  debug_send_error(id, "watchpoint not found");
}

// The 64 in the message is plain text and does not follow kDebugWriteRangeMax; change both
// together.
void handle_wtrace_add(int id, const char* request) {
  DebugWriteRanges& r = g_debug_ranges;
  add_range(id, request, r.write, &r.write_count, kDebugWriteRangeMax, "max ranges reached (64)");
}

void handle_wtrace_del(int id, const char* request) {
  DebugWriteRanges& r = g_debug_ranges;
  const int slot = json_get_int(request, "slot", -1);
  if (slot < 0 || slot >= r.write_count) return debug_send_error(id, "invalid slot");
  // Closes the gap by moving later ranges down one, which renumbers them: deleting slot 1 of 4
  // turns slots 2 and 3 into 1 and 2. A client deleting several should start from the highest
  // slot. The forward copy suits the overlap because the destination begins before the source.
  std::copy(r.write + slot + 1, r.write + r.write_count, r.write + slot);
  --r.write_count;
  debug_send_ok(id);
}

void handle_wtrace_disarm_all(int id, const char*) {
  // Dropping the count is enough, since readers of the list stop at it; the old bounds stay in the
  // array until overwritten. Recorded entries are not touched.
  g_debug_ranges.write_count = 0;
  debug_send_ok(id);
}

// Replaces the whole list with one range, unlike handle_wtrace_add, which appends. Both arguments
// are checked before anything changes.
void handle_wtrace_range(int id, const char* request) {
  uint32_t lo = 0, hi = 0;
  if (!hex_arg(request, "lo", &lo)) return debug_send_error(id, "missing lo");
  if (!hex_arg(request, "hi", &hi)) return debug_send_error(id, "missing hi");
  DebugWriteRanges& r = g_debug_ranges;
  lo &= kPhysMask;
  hi &= kPhysMask;
  r.write[0] = {lo, hi};
  // Equal bounds disarm the trace. The comparison comes after masking, so 0x80010000 and
  // 0x00010000 also count as equal.
  r.write_count = lo == hi ? 0 : 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void handle_wtrace_ranges(int id, const char*) {
  send_range_list(id, g_debug_ranges.write, g_debug_ranges.write_count);
}

void handle_wtrace_clear(int id, const char*) {
  // Only the recorded entries are dropped; the armed ranges are left in place.
  debug_ring_discard(kRingWrite);
  debug_send_ok(id);
}

// With 1000 slots and a counter of 1500, the oldest sequence is 500 and the newest 1499. An empty
// ring and a ring with one entry both report 0 for each, so `total` is what tells them apart.
void handle_wtrace_stats(int id, const char*) {
  const DebugRing& r = g_debug_rings[kRingWrite];
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,\"ranges\":%d}", id,
      static_cast<unsigned long long>(r.seq), static_cast<int>(r.entries),
      static_cast<unsigned long long>(r.seq > r.entries ? r.seq - r.entries : 0),
      static_cast<unsigned long long>(r.seq ? r.seq - 1 : 0), g_debug_ranges.write_count);
}

void handle_wtrace_dump(int id, const char* request) {
  const DebugRing& ring = g_debug_rings[kRingWrite];
  if (!ring.base) return debug_send_error(id, "trace not initialized");
  const AddrFilter addr = addr_filter(request);
  uint32_t pc_lo = 0, pc_hi = 0xFFFFFFFFu;
  const bool has_pc_lo = hex_arg(request, "pc_lo", &pc_lo);
  const bool has_pc_hi = hex_arg(request, "pc_hi", &pc_hi);
  // Remembers whether a pc bound was given at all, since an entry with pc 0 is dropped only when
  // the request filters by pc.
  const bool by_pc = has_pc_lo || has_pc_hi;
  // The filter uses masked copies, while the reply echoes pc_lo and pc_hi as sent. The default
  // upper bound 0x20000000 is one above the largest masked value, so it excludes nothing.
  const uint32_t pc_from = has_pc_lo ? pc_lo & kPhysMask : 0, pc_to = has_pc_hi ? pc_hi & kPhysMask : 0x20000000u;
  const int frame_lo = json_get_int(request, "frame_lo", -1);
  const int frame_hi = json_get_int(request, "frame_hi", -1);
  const int count = std::clamp(json_get_int(request, "count", 256), 1, 2048);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  const uint64_t total = ring.seq;
  const uint64_t held = std::min<uint64_t>(total, ring.entries);
  std::string out;
  debug_appendf(&out,
                "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
                "\"entries\":[",
                id, static_cast<unsigned long long>(total), static_cast<unsigned>(held), pc_lo, pc_hi);
  unsigned emitted = 0;
  walk_newest(total, held, newest, [&](uint64_t q) {
    const DebugWriteTraceEntry& e = *debug_ring_entry<DebugWriteTraceEntry>(kRingWrite, q);
    if (!addr.keeps(e.addr)) return true;
    // Entries without a pc cannot belong to a range, so they are left out even when the range
    // begins at 0. The upper bound is exclusive, unlike frame_hi below.
    if (by_pc && (e.pc == 0 || (e.pc & kPhysMask) < pc_from || (e.pc & kPhysMask) >= pc_to)) return true;
    const int64_t frame = e.frame;
    if ((frame_lo >= 0 && frame < frame_lo) || (frame_hi >= 0 && frame > frame_hi)) return true;
    append_write_entry(&out, e, emitted == 0);
    return ++emitted < static_cast<unsigned>(count);
  });
  debug_appendf(&out, "],\"emitted\":%u}", emitted);
  debug_server_send_line(out.c_str());
}

// ---- Boot, all-writes, transition and call-focus traces ----

void handle_wtrace_boot_clear(int id, const char*) {
  debug_ring_discard(kRingBootWrite);
  debug_send_ok(id);
}
void handle_wtrace_all_reset(int id, const char*) {
  debug_ring_discard(kRingAllWrites);
  debug_send_ok(id);
}
void handle_wtrace_trans_reset(int id, const char*) {
  debug_ring_discard(kRingTransWrite);
  debug_send_ok(id);
}
void handle_call_focus_reset(int id, const char*) {
  debug_ring_discard(kRingCallFocus);
  debug_send_ok(id);
}

// `total` comes from the sequence counter and `stored` from the number of entries kept, so the two
// can differ once the store is full.
void handle_wtrace_boot_stats(int id, const char*) {
  const DebugRing& r = g_debug_rings[kRingBootWrite];
  char error[192];
  // The error text goes inside a JSON string, so quotes and backslashes in it must be escaped
  // first.
  psx::json_escape(error, sizeof error, g_debug_ranges.boot_error);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%d,\"newest_seq\":%llu,\"ranges\":%d,"
      "\"full\":%s,\"env_ranges\":%d,\"env_error\":\"%s\"}",
      id, static_cast<unsigned long long>(r.seq), static_cast<unsigned>(r.count), static_cast<int>(r.entries),
      static_cast<unsigned long long>(r.seq ? r.seq - 1 : 0), g_debug_ranges.boot_count,
      r.count >= r.entries ? "true" : "false", g_debug_ranges.boot_accepted, error);
}

namespace {
// Shared by three stats commands. `ranges` adds the transition range count together with the
// environment result, and the count is trans_count whichever ring is passed, so the flag fits only
// the transition ring.
void ring_stats(int id, DebugRingId ring_id, bool ranges) {
  const DebugRing& r = g_debug_rings[ring_id];
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu", id,
                static_cast<unsigned long long>(r.seq), static_cast<int>(r.entries),
                static_cast<unsigned long long>(r.seq > r.entries ? r.seq - r.entries : 0),
                static_cast<unsigned long long>(r.seq ? r.seq - 1 : 0));
  if (ranges) {
    char error[192];
    psx::json_escape(error, sizeof error, g_debug_ranges.boot_error);
    debug_appendf(&out, ",\"ranges\":%d,\"env_ranges\":%d,\"env_error\":\"%s\"", g_debug_ranges.trans_count,
                  g_debug_ranges.boot_accepted, error);
  }
  out += '}';
  debug_server_send_line(out.c_str());
}
}  // namespace

void handle_wtrace_all_stats(int id, const char*) { ring_stats(id, kRingAllWrites, false); }
void handle_wtrace_trans_stats(int id, const char*) { ring_stats(id, kRingTransWrite, true); }
void handle_call_focus_stats(int id, const char*) { ring_stats(id, kRingCallFocus, false); }

void handle_wtrace_boot_dump(int id, const char* request) {
  const DebugRing& ring = g_debug_rings[kRingBootWrite];
  if (!ring.base) return debug_send_error(id, "boot trace not initialized");
  const AddrFilter addr = addr_filter(request);
  const int count = std::clamp(json_get_int(request, "count", 256), 1, 1024);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  // Uses the stored count instead of the sequence counter. Passing it to the walk as both total
  // and held makes the walk cover indexes 0 to stored - 1 exactly.
  const uint64_t stored = std::min<uint64_t>(ring.count, ring.entries);
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[", id,
                static_cast<unsigned long long>(ring.seq), static_cast<unsigned>(stored));
  unsigned emitted = 0;
  // The boot store is never overwritten: entry i is at slot i.
  walk_newest(stored, stored, newest, [&](uint64_t i) {
    const DebugWriteTraceEntry& e = *debug_ring_entry<DebugWriteTraceEntry>(kRingBootWrite, i);
    if (!addr.keeps(e.addr)) return true;
    append_write_entry(&out, e, emitted == 0);
    return ++emitted < static_cast<unsigned>(count);
  });
  debug_appendf(&out, "],\"emitted\":%u}", emitted);
  debug_server_send_line(out.c_str());
}

// Folds the boot store into one record per distinct address in a single pass, oldest first, so
// records appear in order of first write. The lookup is a linear search, which max_addrs keeps to
// at most 1024 records per entry.
void handle_wtrace_boot_summary(int id, const char* request) {
  const DebugRing& ring = g_debug_rings[kRingBootWrite];
  if (!ring.base) return debug_send_error(id, "boot trace not initialized");
  const AddrFilter addr = addr_filter(request);
  const size_t max_addrs = static_cast<size_t>(std::clamp(json_get_int(request, "max_addrs", 256), 1, 1024));
  struct Summary {
    // These pointers lead into the ring's own storage, so a Summary is usable only while that ring
    // is not discarded; none outlives this call.
    const DebugWriteTraceEntry* first;
    const DebugWriteTraceEntry* last;
    const DebugWriteTraceEntry* first_nonzero;
    uint64_t writes;
    // transition_count is the number of runs of equal values, counting the first run, so it is at
    // least 1.
    uint32_t nonzero, min_new, max_new, or_new, transition_count;
    bool has_ff, has_ffff;
    // Holds the first value of each of the first eight runs.
    std::vector<uint32_t> transitions;
  };
  std::vector<Summary> sums;
  bool overflow = false;
  const uint64_t stored = std::min<uint64_t>(ring.count, ring.entries);
  for (uint64_t i = 0; i < stored; ++i) {
    const DebugWriteTraceEntry& e = *debug_ring_entry<DebugWriteTraceEntry>(kRingBootWrite, i);
    if (!addr.keeps(e.addr)) continue;
    auto it = std::find_if(sums.begin(), sums.end(), [&](const Summary& s) { return s.first->addr == e.addr; });
    if (it == sums.end()) {
      if (sums.size() >= max_addrs) {
        // Once the table is full, only new addresses are skipped; writes to addresses already
        // listed are still counted. The flag tells the client that the summary is incomplete.
        overflow = true;
        continue;
      }
      // The write count and the OR start at 0 because the shared code below also handles this
      // first entry. The transition count starts at 1 and the list holds the first value, since no
      // later step adds them.
      sums.push_back(Summary{&e, &e, nullptr, 0, 0, e.new_value, e.new_value, 0, 1, false, false, {e.new_value}});
      // push_back may move the vector's storage, which makes the old iterator invalid, so it is
      // taken again.
      it = sums.end() - 1;
    } else if (e.new_value != it->last->new_value) {
      // Runs before `last` is updated, as the test needs the previous value. Writes of 0, 0, 5, 5,
      // 0 give transitions 0, 5, 0, a count of 3, five writes and two nonzero ones. Beyond eight
      // values the list stops growing but the count goes on.
      if (it->transitions.size() < 8) it->transitions.push_back(e.new_value);
      ++it->transition_count;
    }
    Summary& s = *it;
    ++s.writes;
    s.last = &e;
    s.min_new = std::min(s.min_new, e.new_value);
    s.max_new = std::max(s.max_new, e.new_value);
    s.or_new |= e.new_value;
    // Compares the whole value, so 0x1FF does not set the flag.
    s.has_ff = s.has_ff || e.new_value == 0xFF;
    s.has_ffff = s.has_ffff || e.new_value == 0xFFFF;
    if (e.new_value != 0) {
      if (!s.first_nonzero) s.first_nonzero = &e;
      ++s.nonzero;
    }
  }
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%d,\"overflow\":%s,\"entries\":[",
                id, static_cast<unsigned long long>(ring.seq), static_cast<unsigned>(stored),
                static_cast<int>(sums.size()), overflow ? "true" : "false");
  for (size_t k = 0; k < sums.size(); ++k) {
    const Summary& s = sums[k];
    const DebugWriteTraceEntry& f = *s.first;
    const DebugWriteTraceEntry& l = *s.last;
    // The object is left open here; the optional fields and the transition list follow, and the
    // last append closes it.
    debug_appendf(&out,
                  "%s{\"addr\":\"0x%08X\",\"writes\":%llu,\"first_seq\":%llu,\"last_seq\":%llu,\"first_new\":\"0x%08X\","
                  "\"last_new\":\"0x%08X\",\"first_pc\":\"0x%08X\",\"last_pc\":\"0x%08X\",\"first_ra\":\"0x%08X\","
                  "\"last_ra\":\"0x%08X\",\"first_func\":\"0x%08X\",\"last_func\":\"0x%08X\",\"first_frame\":%u,"
                  "\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%u,\"min_new\":\"0x%08X\","
                  "\"max_new\":\"0x%08X\",\"or_new\":\"0x%08X\",\"has_ff\":%s,\"has_ffff\":%s",
                  k ? "," : "", f.addr, static_cast<unsigned long long>(s.writes),
                  static_cast<unsigned long long>(f.seq), static_cast<unsigned long long>(l.seq), f.new_value,
                  l.new_value, f.pc, l.pc, f.ra, l.ra, f.func, l.func, f.frame, l.frame, f.width, l.width, s.nonzero,
                  s.min_new, s.max_new, s.or_new, s.has_ff ? "true" : "false", s.has_ffff ? "true" : "false");
    // An address that only ever received zeros has no such entry, so clients must treat these four
    // fields as optional.
    if (s.first_nonzero)
      debug_appendf(&out,
                    ",\"first_nonzero_seq\":%llu,\"first_nonzero_new\":\"0x%08X\",\"first_nonzero_pc\":\"0x%08X\","
                    "\"first_nonzero_frame\":%u",
                    static_cast<unsigned long long>(s.first_nonzero->seq), s.first_nonzero->new_value,
                    s.first_nonzero->pc, s.first_nonzero->frame);
    out += ",\"transitions\":[";
    for (size_t t = 0; t < s.transitions.size(); ++t) debug_appendf(&out, "%s\"0x%08X\"", t ? "," : "", s.transitions[t]);
    debug_appendf(&out, "],\"transition_count\":%u}", s.transition_count);
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

void handle_wtrace_all_dump(int id, const char* request) {
  const DebugRing& ring = g_debug_rings[kRingAllWrites];
  if (!ring.base) return debug_send_error(id, "wtrace_all not initialized");
  const AddrFilter addr = addr_filter(request);
  // This cap is what bounds the reply, as there is no text size check here. A filter that rejects
  // much can still make the walk visit the whole ring.
  const int count = std::clamp(json_get_int(request, "count", 256), 1, 2048);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  const uint64_t total = ring.seq;
  const uint64_t held = std::min<uint64_t>(total, ring.entries);
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                static_cast<unsigned long long>(total), static_cast<unsigned>(held));
  unsigned emitted = 0;
  walk_newest(total, held, newest, [&](uint64_t q) {
    const DebugAllWritesEntry& e = *debug_ring_entry<DebugAllWritesEntry>(kRingAllWrites, q);
    if (!addr.keeps(e.addr)) return true;
    debug_appendf(&out,
                  "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                  "\"frame\":%u,\"w\":%u}",
                  emitted ? "," : "", static_cast<unsigned long long>(e.seq), e.addr, e.new_value, e.pc, e.ra, e.frame,
                  e.width);
    return ++emitted < static_cast<unsigned>(count);
  });
  debug_appendf(&out, "],\"emitted\":%u}", emitted);
  debug_server_send_line(out.c_str());
}

void handle_wtrace_trans_dump(int id, const char* request) {
  const DebugRing& ring = g_debug_rings[kRingTransWrite];
  if (!ring.base) return debug_send_error(id, "wtrace_trans not initialized");
  const AddrFilter addr = addr_filter(request);
  const int count = std::clamp(json_get_int(request, "count", 256), 1, 2048);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  const uint64_t total = ring.seq;
  const uint64_t oldest = total - std::min<uint64_t>(total, ring.entries);
  uint64_t seq_lo = oldest;
  // Clamped to the held range. With 4096 slots and a total of 5000 the oldest is 904: a request
  // for 100 starts at 904, and one for 6000 becomes 5000 and yields no entries.
  if (debug_get_number_arg(request, "seq_lo", &seq_lo)) seq_lo = std::max(oldest, std::min(seq_lo, total));
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(total - oldest));
  int emitted = 0;
  // seq_lo applies only to the oldest-first order, where a client can page on by asking for the
  // last sequence it saw plus one. Newest-first always starts at the end and may reach back to the
  // oldest entry.
  const uint64_t from = newest ? oldest : seq_lo;
  walk_newest(total, total - from, newest, [&](uint64_t q) {
    const DebugTransWriteEntry& e = *debug_ring_entry<DebugTransWriteEntry>(kRingTransWrite, q);
    if (!addr.keeps(e.addr)) return true;
    debug_appendf(&out,
                  "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\","
                  "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                  "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                  emitted ? "," : "", static_cast<unsigned long long>(e.seq), e.addr, e.old_value, e.new_value, e.pc,
                  e.func, e.ra, e.sp, e.s0, e.s1, e.s2, e.s3, e.stk20, e.stk40, e.frame, e.width);
    return ++emitted < count;
  });
  debug_appendf(&out, "],\"emitted\":%d}", emitted);
  debug_server_send_line(out.c_str());
}

void handle_call_focus_dump(int id, const char* request) {
  const DebugRing& ring = g_debug_rings[kRingCallFocus];
  if (!ring.base) return debug_send_error(id, "call_focus not initialized");
  const int count = std::clamp(json_get_int(request, "count", 128), 1, 512);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  const uint64_t total = ring.seq;
  const uint64_t oldest = total - std::min<uint64_t>(total, ring.entries);
  // The defaults span everything held and apply when the arguments are absent. seq_hi is
  // exclusive.
  uint64_t lo = oldest, hi = total;
  debug_get_number_arg(request, "seq_lo", &lo);
  debug_get_number_arg(request, "seq_hi", &hi);
  // Clamping both ends keeps the walk on sequences the ring still holds, whatever the client
  // sends.
  lo = std::clamp(lo, oldest, total);
  hi = std::clamp(hi, oldest, total);
  uint32_t func_lo = 0, func_hi = 0xFFFFFFFFu, func = 0;
  // A single function becomes the half-open range [func, func + 1) and takes priority over func_lo
  // and func_hi, which are then not read.
  if (hex_arg(request, "func", &func)) {
    func_lo = func;
    func_hi = func + 1;
  } else {
    hex_arg(request, "func_lo", &func_lo);
    hex_arg(request, "func_hi", &func_hi);
  }
  // frame_hi is exclusive here, unlike in the write dumps: to get frame 120 alone, pass 120 and
  // 121.
  uint64_t frame_lo = 0, frame_hi = 0xFFFFFFFFu;
  debug_get_number_arg(request, "frame_lo", &frame_lo);
  debug_get_number_arg(request, "frame_hi", &frame_hi);
  std::string out;
  debug_appendf(&out,
                "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                "\"entries\":[",
                id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(total - oldest),
                static_cast<unsigned long long>(oldest), static_cast<unsigned long long>(lo),
                static_cast<unsigned long long>(hi));
  int emitted = 0;
  // Passing hi as the total ends the walk there: lo 100 and hi 110 visit 100 to 109, in either
  // direction. Reversed bounds give 0 entries instead of an unsigned wrap.
  walk_newest(hi, hi > lo ? hi - lo : 0, newest, [&](uint64_t q) {
    const DebugCallFocusEntry& e = *debug_ring_entry<DebugCallFocusEntry>(kRingCallFocus, q);
    // A slot whose recorded sequence is not the one asked for holds some other call, so it is
    // skipped.
    if (e.seq != q || e.func < func_lo || e.func >= func_hi || e.frame < frame_lo || e.frame >= frame_hi) return true;
    debug_appendf(&out,
                  "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"pc\":\"0x%08X\",\"frame\":%u,\"sp\":\"0x%08X\","
                  "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                  "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                  "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\","
                  "\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"obj\":\"0x%08X\",\"obj10\":\"0x%08X\",\"obj14\":\"0x%08X\","
                  "\"obj18\":\"0x%08X\",\"obj30\":\"0x%08X\",",
                  emitted ? "," : "", static_cast<unsigned long long>(e.seq), e.func, e.ra, e.pc, e.frame, e.sp, e.v0,
                  e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.s0, e.s1, e.s2, e.s3, e.stk10, e.stk14, e.stk18, e.stk20,
                  e.stk40, e.obj, e.obj10, e.obj14, e.obj18, e.obj30);
    // Completes the object begun by the previous append, which ends in a comma; the two must stay
    // together.
    debug_appendf(&out,
                  "\"obj30_0\":%u,\"obj30_1\":%u,\"obj34\":%u,\"obj35\":%u,\"obj36\":%u,\"obj37\":%u,\"obj38\":%u,"
                  "\"obj3c\":\"0x%08X\",\"obj40\":\"0x%08X\",\"obj44\":%u,\"obj45\":%u,\"obj46\":%u,\"obj49\":%u,"
                  "\"obj4a\":%u,\"obj50\":%u,\"obje0\":%u,\"obje3\":%u,\"obje4\":%u,\"obje5\":%u,\"obje6\":%u,"
                  "\"obje8\":%u,\"obje9\":%u,\"objea\":%u}",
                  e.obj30_0, e.obj30_1, e.obj34, e.obj35, e.obj36, e.obj37, e.obj38, e.obj3c, e.obj40, e.obj44, e.obj45,
                  e.obj46, e.obj49, e.obj4a, e.obj50, e.obje0, e.obje3, e.obje4, e.obje5, e.obje6, e.obje8, e.obje9,
                  e.objea);
    return ++emitted < count;
  });
  debug_appendf(&out, "],\"emitted\":%d}", emitted);
  debug_server_send_line(out.c_str());
}

// ---- PC probe, cycle watch, MMIO traces and the capture freeze ----

void handle_pc_probe_arm(int id, const char* request) {
  DebugPcProbes& p = g_debug_pc_probes;
  // Starts from a fresh state, so earlier pcs, counters and samples are gone even if the request
  // then fails for lack of a pc.
  p = DebugPcProbes{};
  p.sample_limit = static_cast<uint32_t>(std::clamp(json_get_int(request, "n", 32), 1, kDebugPcProbeSamples));
  const int preset = json_get_int(request, "qelm_intro", 0);
  if (preset != 0) pc_probe_add_preset(preset);
  char pcs[512];
  // Adds to whatever the preset put in the list, so a request can combine both sources.
  if (json_get_str(request, "pcs", pcs, sizeof pcs) && pcs[0]) pc_probe_parse_list(pcs);
  if (p.count == 0) return debug_send_error(id, "pc_probe_arm needs pcs=... and/or qelm_intro=1..5");
  // Set last, once the list is complete and known not to be empty.
  p.armed = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"qelm_intro\":%d}", id,
                        p.count, p.sample_limit, preset);
}

// Sends the reply in pieces rather than building one string, so the brackets and commas are spread
// over several sends whose order matters. It changes nothing and can be repeated.
void handle_pc_probe_dump(int id, const char*) {
  const DebugPcProbes& p = g_debug_pc_probes;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,\"slots\":[",
                        id, p.armed ? 1 : 0, p.count, p.sample_limit, static_cast<unsigned>(p.sample_count));
  for (int i = 0; i < p.count; ++i) {
    // pcs and slots run in parallel: slot i holds the counters for pcs[i].
    const DebugPcProbeSlot& s = p.slots[i];
    debug_server_send_fmt(
        "%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\",\"last_fp\":\"0x%08X\","
        "\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\",\"last_ot_base\":\"0x%08X\","
        "\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
        i ? "," : "", p.pcs[i], static_cast<unsigned long long>(s.count), s.t0_zero, s.t0_nonzero, s.last_t0, s.last_fp,
        s.last_v0, s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index, s.last_frame);
  }
  debug_server_send_line("],\"samples\":[");
  // The second condition keeps the index inside the samples array even if the counter has gone
  // past its size.
  for (int i = 0; i < p.sample_count && i < kDebugPcProbeSamples; ++i) {
    const DebugPcProbeSample& s = p.samples[i];
    debug_server_send_fmt(
        "%s{\"pc\":\"0x%08X\",\"frame\":%u,\"t0\":\"0x%08X\",\"fp\":\"0x%08X\",\"v0\":\"0x%08X\",\"mode\":\"0x%08X\","
        "\"depth\":\"0x%08X\",\"ot_base\":\"0x%08X\",\"ot_index\":\"0x%08X\"}",
        i ? "," : "", s.pc, s.frame, s.t0, s.fp, s.v0, s.mode, s.depth, s.ot_base, s.ot_index);
  }
  debug_server_send_line("]}");
}

void handle_pc_probe_clear(int id, const char*) {
  // The sample limit is the one setting that survives a clear. The pc list is reset too, so
  // probing again takes a new arm request.
  const uint32_t limit = g_debug_pc_probes.sample_limit;
  g_debug_pc_probes = DebugPcProbes{};
  g_debug_pc_probes.sample_limit = limit;
  debug_send_ok(id);
}

void handle_cyc_watch(int id, const char* request) {
  char text[64];
  if (!json_get_str(request, "pc", text, sizeof text)) return debug_send_error(id, "cyc_watch requires pc");
  // Parsed before the next call, because `text` is reused to receive the end address.
  const uint32_t anchor = debug_parse_hex(text);
  // A missing end becomes 0, and the reply's region is 1 only when the physical end is nonzero.
  const uint32_t end = json_get_str(request, "end", text, sizeof text) ? debug_parse_hex(text) : 0;
  debug_cyc_watch_arm(anchor, end, static_cast<uint32_t>(std::clamp(json_get_int(request, "n", 16), 1, 1024)));
  // The reply reads the watch back after arming, so it shows the values in effect rather than
  // those requested.
  const DebugCycWatch& w = g_debug_cyc_watch;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\",\"end_phys\":\"0x%08X\","
      "\"region\":%d,\"max_hits\":%u}",
      id, w.anchor, w.anchor_phys, w.end, w.end_phys, w.end_phys != 0 ? 1 : 0, w.limit);
}

void handle_cyc_watch_dump(int id, const char*) {
  const DebugCycWatch& w = g_debug_cyc_watch;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\",\"end_phys\":\"0x%08X\","
      "\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
      id, w.anchor, w.anchor_phys, w.end, w.end_phys, w.end_phys != 0 ? 1 : 0, w.armed, w.limit, w.hits);
  // The hit counter may exceed the ring's size, so the loop is limited to the slots that exist.
  // Slots are sent in storage order, and hit_index carries each entry's own number.
  const uint32_t n = std::min<uint32_t>(w.hits, kDebugCycRing);
  for (uint32_t i = 0; i < n; ++i) {
    const DebugCycHit& h = w.ring[i];
    debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", h.index, h.addr,
                          static_cast<unsigned long long>(h.cycles));
  }
  debug_server_send_line("]}");
}

void handle_cyc_watch_clear(int id, const char*) {
  // Resets the addresses and the hit limit along with the recorded hits.
  g_debug_cyc_watch = DebugCycWatch{};
  debug_send_ok(id);
}

void handle_mmio_dump(int id, const char* request) { mmio_dump(id, request, kRingMmioWrite, "mmio trace not initialized"); }
void handle_rtrace_dump(int id, const char* request) { mmio_dump(id, request, kRingMmioRead, "rtrace not initialized"); }

void handle_mmio_clear(int id, const char*) {
  debug_ring_discard(kRingMmioWrite);
  debug_send_ok(id);
}
void handle_rtrace_clear(int id, const char*) {
  debug_ring_discard(kRingMmioRead);
  debug_send_ok(id);
}

// Appends without looking for duplicates, so repeating a request uses up another slot.
void handle_rtrace_arm(int id, const char* request) {
  DebugWriteRanges& r = g_debug_ranges;
  add_range(id, request, r.mmio_read, &r.mmio_read_count, kRtraceRangeMax, "max ranges reached");
}

// Lists ranges in slot order, with the numbers add_range answered when they were armed.
void handle_rtrace_ranges(int id, const char*) {
  const DebugWriteRanges& r = g_debug_ranges;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, r.mmio_read_count);
  for (int i = 0; i < r.mmio_read_count; ++i) {
    if (i) debug_server_send_line(",");
    debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, r.mmio_read[i].lo, r.mmio_read[i].hi);
  }
  debug_server_send_line("]}");
}

// Uses the same sequence arithmetic as handle_wtrace_stats: 300 reads in a ring of 256 slots would
// give 44 as the oldest and 299 as the newest.
void handle_rtrace_stats(int id, const char*) {
  const DebugRing& r = g_debug_rings[kRingMmioRead];
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,\"ranges\":%d}", id,
      static_cast<unsigned long long>(r.seq), static_cast<int>(r.entries),
      static_cast<unsigned long long>(r.seq > r.entries ? r.seq - r.entries : 0),
      static_cast<unsigned long long>(r.seq ? r.seq - 1 : 0), g_debug_ranges.mmio_read_count);
}

void handle_capture_freeze(int id, const char* request) {
  const int frame = json_get_int(request, "frame", -1);
  // A missing or negative frame changes nothing, which makes the request a plain query; frame 0
  // lifts the freeze.
  if (frame >= 0) g_capture_freeze_frame = static_cast<uint32_t>(frame);
  const uint32_t now = static_cast<uint32_t>(s_frame_count);
  // `frozen` is worked out for the reply: with a freeze at 600 it is 0 at frame 599 and 1 from
  // frame 600 on.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
                        g_capture_freeze_frame, now,
                        g_capture_freeze_frame != 0 && now >= g_capture_freeze_frame ? 1 : 0);
}
