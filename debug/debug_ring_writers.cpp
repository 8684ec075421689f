// Writers that print the debug server's trace rings as JSON arrays into a file, for the freeze dump,
// the histogram files and the thread-trace command. Each lists the newest entries, oldest first.
#include <cstdio>

#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "runtime/exec/dirty_ram_interp.h"

namespace {

// Turns a caller's signed count into an unsigned one no larger than the limit. Zero and negative
// counts become 0 before the cast, as a cast -1 would be a huge number: at_most(-1, 100) is 0,
// at_most(500, 100) is 100.
uint64_t at_most(int max_entries, uint64_t limit) {
  const uint64_t n = max_entries > 0 ? static_cast<uint64_t>(max_entries) : 0;
  return n < limit ? n : limit;
}

// First sequence to list of a sequence-numbered ring: the last min(n, seq) entries before it wraps,
// the min(n, size) entries before the head after.
uint64_t seq_ring_from(DebugRingId id, int max_entries) {
  const DebugRing& r = g_debug_rings[id];
  // The count taken away is at most r.seq, so the unsigned result cannot wrap below zero. In a
  // ring of 4096 entries a request for 256 starts at 0 when seq is 10 and at 4744 when seq is
  // 5000; a request for 10000 then starts at 904.
  return r.seq - at_most(max_entries, r.seq < r.entries ? r.seq : r.entries);
}

// Calls `print(entry, first)` for every listed entry of a sequence-numbered ring, inside "[...]".
template <typename T, typename Print>
void write_seq_ring(std::FILE* file, DebugRingId id, int max_entries, Print print) {
  if (!file) return;
  std::fputc('[', file);
  const DebugRing& r = g_debug_rings[id];
  // A ring without memory has a null base. The brackets are still written, so the reader gets a
  // valid empty array.
  if (r.base) {
    bool first = true;
    // The flag is cleared in the loop step, so the first entry gets an empty separator and each
    // later one a comma. A start equal to r.seq, as with a count of 0, prints nothing.
    for (uint64_t q = seq_ring_from(id, max_entries); q < r.seq; ++q, first = false)
      print(*debug_ring_entry<T>(id, q), first ? "" : ",");
  }
  std::fputc(']', file);
}

}  // namespace

// The numbers have gaps, and one without a name, such as 14, gives "unknown", so the result can go
// straight to %s. The strings are literals that the caller must not free.
const char* debug_thread_kind_name(uint32_t kind) {
  switch (kind) {
    case 1: return "save";
    case 2: return "restore";
    case 3: return "change_enter";
    case 4: return "invalid";
    case 5: return "same";
    case 6: return "inactive_current";
    case 7: return "target_missing";
    case 8: return "switch_to";
    case 9: return "switch_back";
    case 10: return "fiber_entry";
    case 11: return "fiber_done";
    case 12: return "fiber_return_restore";
    case 13: return "fiber_dispatch_exit";
    case 20: return "syscall3_enter";
    case 24: return "syscall3_enter_in_exc";
    case 26: return "fiber_dispatch_exit_in_exc";
    case 30: return "inexc_switch_escape";
    case 31: return "inexc_switch_defer";
    case 32: return "deferred_switch_escape";
    case 33: return "deferred_switch_stale";
    case 34: return "syscall3_in_exc_switch";
    default: return "unknown";
  }
}

const char* debug_restore_kind_name(uint32_t kind) {
  switch (kind) {
    case 1: return "restore_escape";
    case 2: return "rfe_escape";
    case 3: return "restore_resume";
    case 4: return "rfe_resume";
    default: return "unknown";
  }
}


void debug_server_freeze_dump_wtrace_json(std::FILE* file, int max_entries) {
  // The separator is printed first, so an entry brings its own comma. Addresses and registers are
  // quoted because JSON has no hexadecimal numbers. The cast of seq makes it match %llu where
  // uint64_t is unsigned long.
  write_seq_ring<DebugWriteTraceEntry>(file, kRingWrite, max_entries, [file](const DebugWriteTraceEntry& e, const char* sep) {
    std::fprintf(file,
                 "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                 "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
                 "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                 "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                 sep, static_cast<unsigned long long>(e.seq), e.addr, e.old_value, e.new_value, e.ra, e.func, e.pc,
                 e.cpu_pc, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.frame, e.width);
  });
}

void debug_server_freeze_dump_wtrace_all_json(std::FILE* file, int max_entries) {
  write_seq_ring<DebugAllWritesEntry>(file, kRingAllWrites, max_entries, [file](const DebugAllWritesEntry& e, const char* sep) {
    std::fprintf(file,
                 "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                 "\"frame\":%u,\"w\":%u}",
                 sep, static_cast<unsigned long long>(e.seq), e.addr, e.new_value, e.pc, e.ra, e.frame, e.width);
  });
}

void debug_server_freeze_dump_thread_trace_json(std::FILE* file, int max_entries) {
  write_seq_ring<DebugThreadEntry>(file, kRingThread, max_entries, [file](const DebugThreadEntry& e, const char* sep) {
    std::fprintf(file,
                 "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%08X\","
                 "\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"target_pc\":\"0x%08X\",\"func\":\"0x%08X\","
                 "\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                 "\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,"
                 "\"in_exc\":%u}",
                 sep, static_cast<unsigned long long>(e.seq), e.kind, debug_thread_kind_name(e.kind), e.current_tcb,
                 e.target_tcb, e.current_state, e.target_state, e.target_pc, e.func, e.store_pc, e.ra, e.sp, e.a0, e.a1,
                 e.sr, e.epc, e.istat, e.imask, e.frame, e.in_exc);
  });
}

void debug_server_freeze_dump_restore_trace_json(std::FILE* file, int max_entries) {
  write_seq_ring<DebugRestoreEntry>(file, kRingRestore, max_entries, [file](const DebugRestoreEntry& e, const char* sep) {
    std::fprintf(file,
                 "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
                 "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                 "\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,"
                 "\"in_exc\":%u}",
                 sep, static_cast<unsigned long long>(e.seq), e.kind, debug_restore_kind_name(e.kind), e.jmp, e.target,
                 e.cpu_pc, e.func, e.store_pc, e.byte_seq, e.ra, e.sp, e.sr, e.epc, e.istat, e.imask, e.frame, e.in_exc);
  });
}

// write_seq_ring does not serve here: the head of this ring is g_debug_fn_trace.entry_seq, not the
// ring's own seq, and a slot must prove that it holds the entry asked for.
void debug_server_freeze_dump_fn_entry_json(std::FILE* file, int max_entries) {
  if (!file) return;
  std::fputc('[', file);
  const DebugRing& r = g_debug_rings[kRingFnEntry];
  const uint64_t seq = g_debug_fn_trace.entry_seq;
  if (r.base) {
    // back may exceed seq while the ring is young, hence the test in the loop start: with seq 100
    // and back 256 the listing starts at 0, with seq 5000 at 4744.
    const uint64_t back = at_most(max_entries, r.entries);
    bool first = true;
    for (uint64_t q = seq > back ? seq - back : 0; q < seq; ++q) {
      const DebugFnEntry& e = *debug_ring_entry<DebugFnEntry>(kRingFnEntry, q);
      // A slot whose stored sequence is not q holds some other entry, so it is skipped and the
      // array may have fewer than max_entries items.
      if (e.seq != q) continue;
      std::fprintf(file,
                   "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                   "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u}",
                   first ? "" : ",", static_cast<unsigned long long>(e.seq), e.func, e.ra, e.a0, e.a1, e.a2, e.a3, e.t1,
                   e.frame);
      // Cleared only after an entry was printed. Clearing it in the loop step would put a comma in
      // front of the array's first item when the earliest slots are skipped.
      first = false;
    }
  }
  std::fputc(']', file);
}

void debug_server_freeze_dump_dirty_block_json(std::FILE* file, int max_entries) {
  if (!file) return;
  std::fputc('[', file);
  const DirtyRamBlockRecord& e = g_dirty_ram_block_log;
  // The log is a single record, so at most one item is printed. It counts only when something has
  // been logged and its own seq equals the global counter; otherwise the array stays empty.
  if (max_entries >= 1 && g_dirty_ram_block_log_seq > 0 && e.seq == g_dirty_ram_block_log_seq)
    std::fprintf(file,
                 "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                 "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                 static_cast<unsigned long long>(e.seq), e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.sp,
                 e.frame);
  std::fputc(']', file);
}

// The serial-port PC trace is not kept.
void debug_server_freeze_dump_sio_pc_json(std::FILE* file, int) {
  if (file) std::fputs("[]", file);
}

// Appends one entry as a JSON object, whole or not at all. The result is the new end, or the
// unchanged position when the object did not fit, so a caller can detect that. On success it
// points at the terminator, which the next append overwrites.
size_t append_thread_entry(char* buffer, size_t position, size_t size, const DebugThreadEntry& e, bool first) {
  if (!buffer || position >= size) return position;
  const uint32_t regs[] = {e.current_tcb, e.target_tcb, e.current_state, e.target_state, e.current_ptr, e.target_pc,
                           e.func, e.store_pc, e.ra, e.sp, e.a0, e.a1, e.a2, e.a3, e.s0, e.s1, e.s2, e.s3, e.sr, e.epc,
                           e.saved_a0, e.saved_a1, e.saved_a2, e.saved_a3, e.saved_s0, e.saved_s1, e.saved_s2,
                           e.saved_s3, e.saved_sp, e.saved_ra, e.saved_pc, e.saved_sr, e.task_ptr, e.task_state,
                           e.task_mode, e.task_submode, e.istat, e.imask};
  static const char* const names[] = {
      "current_tcb", "target_tcb", "current_state", "target_state", "current_ptr", "target_pc", "func",
      "store_pc", "ra", "sp", "a0", "a1", "a2", "a3", "s0", "s1", "s2", "s3", "sr", "epc", "saved_a0",
      "saved_a1", "saved_a2", "saved_a3", "saved_s0", "saved_s1", "saved_s2", "saved_s3", "saved_sp", "saved_ra",
      "saved_pc", "saved_sr", "task_ptr", "task_state", "task_mode", "task_submode", "istat", "imask"};
  // Only the counts are compared. A value and its name are paired by index, so a field added or
  // moved in one list must go to the same place in the other, or values appear under wrong names.
  static_assert(sizeof regs / sizeof regs[0] == sizeof names / sizeof names[0]);
  size_t at = position;
  // A piece that does not fit leaves the buffer as it was.
  auto add = [&](const char* format, auto... args) {
    if (at >= size) return;
    const int n = std::snprintf(buffer + at, size - at, format, args...);
    // snprintf returns the length the full text needs without its terminator. With 10 bytes left,
    // a result of 9 fits, while 10 means the text was cut; then at becomes size, the failure mark
    // that makes each later add return at once.
    at = n < 0 || static_cast<size_t>(n) >= size - at ? size : at + static_cast<size_t>(n);
  };
  add("%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\"", first ? "" : ",", static_cast<unsigned long long>(e.seq), e.kind,
      debug_thread_kind_name(e.kind));
  for (size_t i = 0; i < sizeof regs / sizeof regs[0]; ++i) add(",\"%s\":\"0x%08X\"", names[i], regs[i]);
  add(",\"frame\":%u,\"in_exc\":%u}", e.frame, static_cast<unsigned>(e.in_exc));
  if (at >= size) {
    buffer[position] = '\0';
    return position;
  }
  return at;
}
