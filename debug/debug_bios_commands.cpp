// BIOS call, event block and function-entry trace commands: unknown dispatches, BIOS table calls,
// the guest's TTY text, the BIOS hook's call ring, the kernel's event control blocks and the armed
// function-entry trace.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_commands.h"
#include "debug/debug_server_internal.h"
#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/guest_tty.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/exec/fntrace.h"

// Answers debug commands by turning trace rings, counters and guest RAM into one JSON reply line
// that carries the request's id. Ring listings share one scheme: records are numbered by a growing
// sequence, so the newest n are total - n up to total - 1, with n limited to what the ring can
// still hold. Event block state arrives two ways: debug_evcb_take_snapshot reads it from RAM on
// the spot, while the walk commands report snapshots stored in the kRingEvcb ring together with
// the counters declared here. Most commands leave the traces alone, but the unknown-dispatch
// summary recounts its table, and the arm and clear commands change the function-entry trace.
DebugEvcbCounters g_debug_evcb;

namespace {

// Reduces a guest address to an offset in the 2 MiB of RAM: 0x80000120 becomes 0x120.
constexpr uint32_t kRamMask = 0x1FFFFF;
constexpr uint32_t kRamSize = 0x200000;

// Rounds down to a word boundary, so 0x75C2 reads the word at 0x75C0. The highest offset is
// 0x1FFFFC, which keeps the four bytes inside RAM. The pointer must not be null; callers test it
// first.
uint32_t ram_word(const uint8_t* ram, uint32_t address) {
  uint32_t v = 0;
  std::memcpy(&v, ram + (address & kRamMask & ~3u), sizeof v);
  return v;
}


// Adds one complete JSON object and no separator, so a caller that lists several puts the commas
// in itself.
void append_snapshot(std::string* out, const DebugEvcbSnapshot& s) {
  debug_appendf(out,
                "{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
                "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,"
                "\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
                static_cast<unsigned long long>(s.seq), static_cast<unsigned long long>(s.fn_entry_seq),
                s.tag ? "exit" : "entry", s.base, s.total_bytes, s.entry_count, s.a0, s.a1, s.v0, s.counter_7514,
                s.flag_755a, s.flag_75c0, s.frame);
  // Limits the list to the 32 rows a snapshot is filled with, whatever count the record carries.
  const uint32_t n = std::min<uint32_t>(s.entry_count, 32);
  for (uint32_t i = 0; i < n; ++i)
    debug_appendf(out,
                  "%s{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"specifier\":\"0x%08X\",\"mode\":\"0x%08X\","
                  "\"fhandler\":\"0x%08X\"}",
                  i ? "," : "", i, s.entries[i][0], s.entries[i][1], s.entries[i][2], s.entries[i][3],
                  s.entries[i][4]);
  *out += "]}";
}

}  // namespace

// With a tail of 1 or more the reply lists single records, oldest first; otherwise it sums them up
// by physical address. The tail field in the reply is the number listed, which can be lower than
// the number asked for.
void handle_unknown_dispatch_log(int id, const char* request) {
  const int tail = json_get_int(request, "tail", 0);
  const uint64_t total = crash_trace_unknown_seq_get();
  std::string out;
  if (tail >= 1) {
    // The smallest of the three wins: a tail of 50 with 12 records so far gives 12, and the loop
    // runs from 0 to 11. The cast cannot wrap because tail is at least 1 here.
    uint64_t n = std::min<uint64_t>({static_cast<uint64_t>(tail), kUnknownRing, total});
    debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"tail\":%d,\"entries\":[", id,
                  static_cast<unsigned long long>(total), static_cast<int>(psx_unknown_dispatch_unique()),
                  static_cast<int>(n));
    for (uint64_t q = total - n; q < total; ++q) {
      UnknownDispatchEntry e{};
      crash_trace_unknown_get(&e, q);
      debug_appendf(&out,
                    "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                    "\"a1\":\"0x%08X\",\"frame\":%u}",
                    q == total - n ? "" : ",", static_cast<unsigned long long>(e.seq), e.addr, e.phys, e.ra, e.a0,
                    e.a1, e.frame);
    }
    out += "]}";
    return debug_server_send_line(out.c_str());
  }
  // Summary: the busiest addresses (ties in slot order); then the table is counted again from the
  // records still held.
  struct Row {
    uint32_t phys;
    uint64_t count;
  };
  std::vector<Row> rows;
  uint32_t phys = 0;
  uint64_t count = 0;
  // The walk ends when the slot function returns false, not at the first empty slot, so zero
  // counts are skipped rather than taken as the end.
  for (uint32_t slot = 0; psx_unknown_unique_slot(slot, &phys, &count); ++slot)
    if (count) rows.push_back({phys, count});
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.count > b.count; });
  // Cut after sorting, so the 200 rows kept are the busiest. The unique field still gives the
  // table's own figure.
  if (rows.size() > 200) rows.resize(200);
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"summary\":[", id,
                static_cast<unsigned long long>(total), static_cast<int>(psx_unknown_dispatch_unique()));
  for (size_t i = 0; i < rows.size(); ++i)
    debug_appendf(&out, "%s{\"phys\":\"0x%08X\",\"count\":%llu}", i ? "," : "", rows[i].phys,
                  static_cast<unsigned long long>(rows[i].count));
  out += "]}";
  // Runs once the reply text is complete, so this reply shows the counts from before the recount
  // and a later summary shows the new ones. Asking for a summary therefore changes what the next
  // one reports.
  psx_unknown_unique_rebuild();
  debug_server_send_line(out.c_str());
}

// Without a positive tail the reply gives totals per table and index; with one it lists single
// calls. The table and index filters apply to both forms.
void handle_bioscall_dump(int id, const char* request) {
  const int tail = json_get_int(request, "tail", 0);
  // -1 stands for no filter, since index 0 is a valid value to ask for. The table filter needs the
  // separate has_table flag for the same reason.
  const int index = json_get_int(request, "index", -1);
  uint64_t table_value = 0;
  const bool has_table = debug_get_number_arg(request, "table", &table_value);
  const uint32_t table = static_cast<uint32_t>(table_value);
  const uint64_t total = psx_bioscall_total();
  std::string out;
  if (tail <= 0) {
    debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id,
                  static_cast<unsigned long long>(total), static_cast<int>(psx_bioscall_unique()));
    uint32_t t = 0, i = 0;
    uint64_t count = 0;
    bool first = true;
    for (uint32_t slot = 0; psx_bioscall_unique_slot(slot, &t, &i, &count); ++slot) {
      if (!count || (has_table && t != table) || (index >= 0 && i != static_cast<uint32_t>(index))) continue;
      debug_appendf(&out, "%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", first ? "" : ",", t, i,
                    static_cast<unsigned long long>(count));
      first = false;
    }
    out += "]}";
    return debug_server_send_line(out.c_str());
  }
  // The limit is taken before filtering, so tail is the number of newest records examined, not the
  // number of matches. A tail of 100 with an index filter may list 3 calls, and the reply then
  // says tail 3.
  const uint64_t n = std::min<uint64_t>({static_cast<uint64_t>(tail), kBiosCallRing, total});
  // Collected apart from the reply because the header comes first and must state how many records
  // passed the filters.
  std::string entries;
  int listed = 0;
  for (uint64_t q = total - n; q < total; ++q) {
    BiosCallEntry e{};
    psx_bioscall_get(&e, q);
    if ((has_table && e.table != table) || (index >= 0 && e.index != static_cast<uint32_t>(index))) continue;
    debug_appendf(&entries,
                  "%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                  "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"current_func\":\"0x%08X\","
                  "\"in_exc\":%u,\"frame\":%u}",
                  listed ? "," : "", static_cast<unsigned long long>(e.seq), e.table, e.index, e.func, e.a0, e.a1,
                  e.a2, e.a3, e.ra, e.current_func, e.in_exc, e.frame);
    ++listed;
  }
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%d,\"entries\":[", id,
                static_cast<unsigned long long>(total), listed);
  out += entries;
  out += "]}";
  debug_server_send_line(out.c_str());
}

void handle_guest_tty_dump(int id, const char* request) {
  int tail = json_get_int(request, "tail", 4096);
  // Bounds the buffer and the reply: at two hex digits a byte, 65,536 bytes become at most 131,072
  // characters of text.
  tail = tail < 0 ? 0 : (tail > 65536 ? 65536 : tail);
  // The extra element keeps the vector from being empty when tail is 0, so data() still points at
  // storage.
  std::vector<char> bytes(static_cast<size_t>(tail) + 1);
  uint64_t total = 0;
  const size_t n = psx_guest_tty_snapshot(bytes.data(), static_cast<size_t>(tail), &total);
  std::string hex;
  hex.reserve(n * 2);
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    // Plain char may be signed, and a byte of 0x80 or more would then give a negative index into
    // the digits. Hex also keeps quotes and control bytes out of the JSON string; a newline is
    // sent as 0a.
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"hex\":\"%s\"}", id,
                        static_cast<unsigned long long>(total), static_cast<unsigned long long>(n), hex.c_str());
}

// Without a positive tail this reports just the backend and boot settings, and the filters are not
// read. Listing from a given sequence therefore needs a positive tail too, even though its size no
// longer matters once since is given.
void handle_hle_dump(int id, const char* request) {
  const int tail = json_get_int(request, "tail", 0);
  const uint64_t total = psx_hle_ring_seq();
  if (tail <= 0)
    return debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,\"total\":%llu}", id,
        psx_bios_hle_backend_name(), psx_bios_hle_boot_skip_enabled(), psx_bios_hle_boot_turbo_active(),
        static_cast<unsigned long long>(total));
  const int fn = json_get_int(request, "fn", -1);
  const int route = json_get_int(request, "route", -1);
  const int since = json_get_int(request, "since", -1);
  // The lowest sequence the ring can still hold; older records have been overwritten.
  const uint64_t oldest = total > kHleRingEntries ? total - kHleRingEntries : 0;
  uint64_t start;
  // A since that is too old is raised to the oldest record: 500 with an oldest of 700 starts at
  // 700, and the start field lets the client see the gap. A since at or past total gives an empty
  // list.
  if (since >= 0) start = std::max<uint64_t>(static_cast<uint64_t>(since), oldest);
  else start = total - std::min<uint64_t>({static_cast<uint64_t>(tail), kHleRingEntries, total});
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id,
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(start));
  bool first = true;
  int truncated = 0;
  for (uint64_t q = start; q < total; ++q) {
    // Tested before a record is added, so the text can pass the limit by about one record. The
    // truncated flag tells the client that the walk stopped before total.
    if (out.size() > kDebugReplyListLimit) {
      truncated = 1;
      break;
    }
    const PsxHleRingEntry* e = psx_hle_ring_entry(q);
    if (!e) continue;
    if ((fn >= 0 && e->function != static_cast<uint32_t>(fn)) || (route >= 0 && e->outcome != route)) continue;
    debug_appendf(&out,
                  "%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\","
                  "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                  "\"v0\":\"0x%08X\",\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
                  first ? "" : ",", static_cast<unsigned long long>(e->seq),
                  static_cast<unsigned long long>(e->first_cycle), static_cast<unsigned long long>(e->last_cycle),
                  e->vector, e->function, e->a[0], e->a[1], e->a[2], e->a[3], e->ra, e->result, e->repeat, e->tcb,
                  e->in_exception, e->outcome);
    first = false;
  }
  debug_appendf(&out, "],\"truncated\":%d}", truncated);
  debug_server_send_line(out.c_str());
}

// Reads the CPU registers and kernel variables as they are now. The CPU pointer must not be null,
// but RAM may be: its fields then stay 0 and no entries are read. Registers 4, 5 and 2 are a0, a1
// and v0 in the MIPS convention.
void debug_evcb_take_snapshot(const CPUState* cpu, DebugEvcbSnapshot* out) {
  const uint8_t* ram = memory_get_ram_ptr();
  DebugEvcbSnapshot& s = *out;
  s = DebugEvcbSnapshot{};
  // All ones means no sequence number has been assigned. Together with tag 0, which prints as
  // "entry", these are starting values that the snapshot command sends unchanged.
  s.seq = s.fn_entry_seq = ~0ull;
  s.tag = 0;
  // The BIOS keeps the address of its event control blocks at 0x120 and their total size in bytes
  // at 0x124.
  s.base = ram ? ram_word(ram, 0x120) : 0;
  s.total_bytes = ram ? ram_word(ram, 0x124) : 0;
  s.a0 = cpu->gpr[4];
  s.a1 = cpu->gpr[5];
  s.v0 = cpu->gpr[2];
  s.counter_7514 = ram ? ram_word(ram, 0x7514) : 0;
  // Read as a single byte because 0x755A is not word-aligned; ram_word would round it down to
  // 0x7558.
  s.flag_755a = ram ? ram[0x755A] : 0;
  s.flag_75c0 = ram ? ram_word(ram, 0x75C0) : 0;
  s.frame = static_cast<uint32_t>(s_frame_count);
  // A block takes 28 bytes and a partial one is dropped: 448 bytes make 16 entries. From 924
  // bytes, which would be 33 blocks, the count stays at 32, the most the loops here handle.
  s.entry_count = s.total_bytes > 923 ? 32 : s.total_bytes / 28;
  const uint32_t base = s.base & kRamMask;
  for (uint32_t i = 0; ram && i < s.entry_count; ++i) {
    const uint32_t at = base + i * 28;
    // Stops at the end of RAM, where ram_word would otherwise wrap round and read the start of
    // memory as event data. With a base of 0x1FFFF0 the first block already fails, since 0x1FFFF0
    // + 20 is 0x200004. entry_count is not lowered, so the rows left unread are reported as zeros.
    if (at + 20 > kRamSize) break;
    // Copies the first five of a block's seven words, in the order append_snapshot names them:
    // class, status, specifier, mode, handler.
    for (int w = 0; w < 5; ++w) s.entries[i][w] = ram_word(ram, at + static_cast<uint32_t>(w) * 4);
  }
}

void handle_evcb_snapshot(int id, const char*) {
  const CPUState* cpu = debug_cpu_ptr;
  if (!cpu) return debug_send_error(id, "no cpu ptr");
  DebugEvcbSnapshot s;
  debug_evcb_take_snapshot(cpu, &s);
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"snapshot\":", id);
  append_snapshot(&out, s);
  out += '}';
  debug_server_send_line(out.c_str());
}

// Lists stored snapshots oldest first and reads no guest memory, so the values are those of the
// moment each was recorded.
void handle_evcb_walk_dump(int id, const char* request) {
  const DebugRing& ring = g_debug_rings[kRingEvcb];
  if (!ring.base) return debug_send_error(id, "evcb ring not allocated");
  int count = json_get_int(request, "count", 8);
  count = count < 1 ? 1 : (count > 4096 ? 4096 : count);
  const uint64_t total = ring.seq;
  // At most 4,096 snapshots, and no more than have been recorded or the ring can hold. With none
  // recorded, n is 0 and the list is empty.
  const uint64_t n = std::min<uint64_t>({static_cast<uint64_t>(count), total, ring.entries});
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"shown\":%d,"
                "\"snapshots\":[", id, static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(g_debug_evcb.entries), static_cast<unsigned long long>(g_debug_evcb.exits),
                static_cast<int>(n));
  for (uint64_t q = total - n; q < total; ++q) {
    if (q != total - n) out += ',';
    append_snapshot(&out, *debug_ring_entry<DebugEvcbSnapshot>(kRingEvcb, q));
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

// Uses the ring's bookkeeping but not its storage, so unlike the dump it needs no check that the
// ring is allocated.
void handle_evcb_walk_stats(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"unwound_count\":%llu,"
      "\"pending_active\":%d,\"ring_cap\":%d,\"max_entries\":32}",
      id, static_cast<unsigned long long>(g_debug_rings[kRingEvcb].seq),
      static_cast<unsigned long long>(g_debug_evcb.entries), static_cast<unsigned long long>(g_debug_evcb.exits),
      static_cast<unsigned long long>(g_debug_evcb.unwound), g_debug_evcb.pending,
      static_cast<int>(g_debug_rings[kRingEvcb].entries));
}

void handle_fntrace_arm(int id, const char* request) {
  char text[32];
  if (!json_get_str(request, "target", text, sizeof text)) return debug_send_error(id, "missing target");
  const uint32_t target = debug_parse_hex(text);
  // Address 0 cannot be armed through this command: it clears the armed targets instead, and the
  // reply is then a bare ok without target or count.
  if (target == 0) {
    fntrace_arm_clear();
    return debug_send_ok(id);
  }
  fntrace_arm(target);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target,
                        static_cast<unsigned>(fntrace_arm_count()));
}

void handle_fntrace_armed(int id, const char*) {
  const int count = fntrace_arm_count();
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, static_cast<unsigned>(count));
  for (int i = 0; i < count; ++i) debug_appendf(&out, "%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i));
  out += "]}";
  debug_server_send_line(out.c_str());
}

void handle_fntrace_arm_clear(int id, const char*) {
  fntrace_arm_clear();
  debug_send_ok(id);
}

void handle_fntrace_clear(int id, const char*) {
  fntrace_clear();
  debug_send_ok(id);
}

// Has two orders. Given seq_lo or seq_hi it walks upward through that range; given neither it
// starts at the newest record and goes back. In both, count limits the matching records, not those
// examined.
void handle_fntrace_dump(int id, const char* request) {
  char text[32];
  uint32_t target_lo = 0, target_hi = 0xFFFFFFFFu;
  if (json_get_str(request, "target_lo", text, sizeof text)) target_lo = debug_parse_hex(text);
  if (json_get_str(request, "target_hi", text, sizeof text)) target_hi = debug_parse_hex(text);
  uint64_t seq_lo = 0, seq_hi = 0;
  const bool has_lo = debug_get_number_arg(request, "seq_lo", &seq_lo);
  const bool has_hi = debug_get_number_arg(request, "seq_hi", &seq_hi);
  int count = json_get_int(request, "count", 256);
  // The lower bound is tested first, so the cast to unsigned sees just positive values.
  count = count < 1 ? 1 : (static_cast<uint32_t>(count) > kFntraceRing ? static_cast<int>(kFntraceRing) : count);
  // While the ring does not exist the total is taken as 0, which leaves both walks empty and the
  // null pointer untouched.
  const uint64_t total = g_fntrace_ring ? g_fntrace_seq : 0;
  const uint64_t held = std::min<uint64_t>(total, kFntraceRing);
  uint64_t lo = 0, hi = 0;
  if (has_lo || has_hi) {
    // A seq_hi that is missing, 0 or past the end means up to the newest record. With 1,000
    // records still held, seq_lo 990 and seq_hi 0 cover 990 to 999.
    hi = (!has_hi || seq_hi == 0 || seq_hi > total) ? total : seq_hi;
    // Raised to the oldest record held, then lowered to hi, so a range that has been overwritten
    // comes out empty instead of reading newer records under old numbers.
    lo = std::min(std::max(has_lo ? seq_lo : 0, total - held), hi);
  }
  std::string out;
  debug_appendf(&out,
                "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
                id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(held),
                static_cast<unsigned long long>(lo), static_cast<unsigned long long>(hi), target_lo, target_hi,
                static_cast<unsigned>(fntrace_arm_count()));
  int emitted = 0;
  auto visit = [&](uint64_t q) {
    if (out.size() > kDebugReplyListLimit) {
      // Returning alone would skip just this record. Lowering count to emitted makes the condition
      // of whichever loop is running false.
      count = emitted;  // the walk ends here
      return;
    }
    const FntraceEntry& e = g_fntrace_ring[q % kFntraceRing];
    // The upper bound is exclusive: to see a single function at 0x80010000, ask for 0x80010000 up
    // to 0x80010004.
    if (e.target < target_lo || e.target >= target_hi) return;
    debug_appendf(&out,
                  "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                  "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                  emitted ? "," : "", static_cast<unsigned long long>(q), e.target, e.ra, e.a0, e.a1, e.a2, e.a3,
                  e.s3, e.sp, e.frame);
    ++emitted;
  };
  if (has_lo || has_hi) {
    for (uint64_t q = lo; q < hi && emitted < count; ++q) visit(q);
  } else {
    // Counts back from total - 1 and stops after the records held, so q cannot drop below the
    // oldest one or below 0.
    for (uint64_t k = 0; k < held && emitted < count; ++k) visit(total - 1 - k);
  }
  debug_appendf(&out, "],\"emitted\":%d}", emitted);
  debug_server_send_line(out.c_str());
}
