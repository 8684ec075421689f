// psx_last_run_report.json: how the run ended and what the machine looked like then. Built by hand
// into static buffers (it is written from signal handlers too) and published atomically.
#include <atomic>
#include <cstring>
#include <ctime>

#include "debug/build_id.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/interp_report.h"
#include "debug/report_text.h"
#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "disc/cdrom.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_sites.h"
#include "gpu/source_gpu_runtime.h"
#include "launcher/start_refusal.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_threads.h"
#include "runtime/core/traps.h"
#include "runtime/exec/autocompile.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dirty_ram_probes.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/precise_slice.h"
#include "state/psx_netplay.h"

namespace {

// Collects the state of the emulated machine and its subsystems into one JSON object and publishes
// it as the last-run report. Each section appends to a single ReportText in a fixed order;
// sections that other modules format go first into a static scratch buffer and are then pasted in.
// The normal and the signal entry point share the output buffer and the s_writing guard, and both
// build the whole text before publishing it. If the text does not fit, the builder returns 0 and
// no file is written.
constexpr size_t kReportSize = 8u << 20;
// Shared by both dump functions, so only the thread that holds s_writing may fill it.
char s_report[kReportSize];
// The builder uses this and the scratch buffers below whichever output buffer it is given, so two
// builds must not overlap.
char s_interp_detail[16384];
char s_re954[8192];
char s_ce_profile[49152];
// Sized so that the three launcher values always fit whole.
char s_start_refused[7072], s_launcher_status[3904], s_disc_warning[6148];
// File format, current format and the ignored-keys flag, in that order; all zero until
// psx_crash_trace_note_settings runs.
int s_settings[3];
std::atomic<bool> s_writing{false};
// A signal handler runs on the thread it interrupted and so sees that thread's copy, which tells
// an interrupted writer from one on another thread.
thread_local bool t_writing = false;  // this thread holds s_writing

const char kBootKeysNotice[] =
    "settings.toml has fast_boot or bios_hle lines but no settings_format = 2 line. The two lines are ignored and "
    "the game's own values are used. To choose a value yourself, save the settings once in the launcher and add the "
    "line again.";

// Writes only the key of a top-level entry. The name is not escaped, and the caller adds the value
// and the comma after it.
void member(ReportText& t, const char* name) { t.put("  \"").put(name).put("\": "); }

// Appends one dump of at most 64 bytes of guest memory. "len" is the number of bytes really read,
// so an unreadable address still gives valid JSON with length 0 and empty hex. `comma` is false
// only for the first entry of the object.
void peek(ReportText& t, const char* name, uint32_t address, size_t length, bool comma) {
  uint8_t bytes[64];
  if (length > sizeof bytes) length = sizeof bytes;
  const size_t n = crash_peek_guest(address, bytes, length);
  if (comma) t.put(", ");
  t.ch('"').put(name).put("\": {\"addr\": ").qhex(address).put(", \"len\": ").u64(n).put(", \"hex\": \"");
  t.hex_bytes(bytes, n).put("\"}");
}

// Dumps memory around the addresses the registers point to. Without a CPU record both registers
// count as 0, so the first two windows start at address 0.
void ram_peeks(ReportText& t, const CPUState* cpu) {
  const uint32_t ra = cpu ? cpu->gpr[31] & ~3u : 0, s0 = cpu ? cpu->gpr[16] & ~3u : 0;
  member(t, "ram_peeks");
  t.put("{");
  // Half the window lies before the return address: 0x80010008 gives 64 bytes from 0x8000FFE8.
  // Below 32 the subtraction would wrap to the top of the address space, so the address is used as
  // it is.
  peek(t, "ra", ra < 32 ? ra : ra - 32, 64, false);
  peek(t, "s0", s0 < 16 ? s0 : s0 - 16, 48, true);
  const uint32_t target = cpu ? crash_jal_target(cpu->gpr[31]) : 0;
  // A zero target means that no jump was decoded; the other branch still writes the key, so
  // readers find the same members in each report.
  if (target) peek(t, "jal_target", target, 64, true);
  else t.put(", \"jal_target\": {\"addr\": \"0x00000000\", \"len\": 0, \"hex\": \"\"}");
  peek(t, "overlay_80165000", 0x80165000u, 64, true);
  const uint8_t* pad = memory_get_scratchpad_ptr();
  // The scratchpad is written directly because peek stops at 64 bytes; all 1024 bytes become 2048
  // hex digits.
  t.put(", \"scratchpad\": {\"addr\": \"0x1F800000\", \"len\": ").u64(pad ? 1024 : 0).put(", \"hex\": \"");
  if (pad) t.hex_bytes(pad, 1024);
  t.put("\"}},\n");
}

// `indent` only places the closing brace under the caller's key. A missing CPU record becomes a
// JSON null.
void cpu_object(ReportText& t, const CPUState* cpu, const char* indent) {
  if (!cpu) {
    t.put("null");
    return;
  }
  const uint32_t sr = cpu->cop0[12];
  t.put("{\"pc\": ").qhex(cpu->pc).put(", \"hi\": ").qhex(cpu->hi).put(", \"lo\": ").qhex(cpu->lo);
  t.put(", \"sr\": ").qhex(sr).put(", \"cause\": ").qhex(cpu->cop0[13]).put(", \"epc\": ").qhex(cpu->cop0[14]);
  // Bit 0 of the status register is the current interrupt enable and bit 10 the mask bit of the
  // hardware interrupt line: 0x40000401 gives 1 for both.
  t.put(", \"iec\": ").u64(sr & 1).put(", \"im2\": ").u64((sr >> 10) & 1).put(", \"gpr\": [");
  // Both arms yield the same builder, so the separator goes before each value but the first.
  for (int i = 0; i < 32; ++i) (i ? t.put(", ") : t).qhex(cpu->gpr[i]);
  t.put("]\n").put(indent).put("}");
}

// Gathers the loader's counters first and prints them afterwards. `started` says whether the
// preload phase has closed, and `preload` is the array filled by psx_interp_report_gather.
void overlay_loader_section(ReportText& t, int started, const uint64_t* preload) {
  int active = 0, valid = 0, checked = 0, regions = 0, found = 0, shards = 0, again = 0;
  uint32_t region_list[8], last_crc = 0, invalidations = 0, zero = 0, revalidations = 0, pc = 0, addr = 0, size = 0;
  char root[8], game[8];
  overlay_loader_get_status(&active, &valid, &checked, root, sizeof root, game, sizeof game, region_list, 8, &regions,
                            &last_crc, &found);
  uint64_t native = 0, interp = 0, stale = 0, k_native = 0, k_interp = 0;
  overlay_loader_get_counters(&shards, &invalidations, &zero, &native, &interp, &stale, &pc, &addr, &size, &again,
                              &revalidations);
  overlay_loader_get_kernel_window_dispatch(&k_native, &k_interp);
  uint64_t preload_interp = interp;
  // Until the preload phase closes, all interpreter dispatches so far count as preload. Afterwards
  // the preload share is the sum of 26 recorded counters, so kPreloadMisses + 25 must stay inside
  // the caller's 41-entry array.
  if (started) {
    preload_interp = 0;
    for (int i = 0; i < 26; ++i) preload_interp += preload[kPreloadMisses + i];
  }
  // Read once, so that "resimulating" and its inverse "loads_allowed" cannot disagree within a
  // report.
  const int resim = psx_netplay_is_resimulating();
  const uint32_t inprogress = overlay_loader_get_inprogress();
  member(t, "overlay_loader");
  t.put("{\n    \"inprogress\": ").qhex(inprogress).put(",\n    \"load_freeze\": 0,\n    \"resimulating\": ");
  t.i64(resim).put(",\n    \"loads_allowed\": ").i64(resim ? 0 : 1).put(",\n    \"active\": ").i64(active);
  t.put(",\n    \"valid_count\": ").i64(valid).put(",\n    \"registered\": ").i64(overlay_loader_registered_count());
  t.put(",\n    \"regions_checked\": ").i64(checked).put(",\n    \"last_crc\": ").qhex(last_crc);
  t.put(",\n    \"last_file_found\": ").i64(found).put(",\n    \"loads\": ").i64(shards);
  t.put(",\n    \"invalidations\": ").u64(invalidations).put(",\n    \"revalidations\": ").u64(revalidations);
  t.put(",\n    \"stale_blocked\": ").u64(stale).put(",\n    \"disp_native\": ").u64(native);
  t.put(",\n    \"disp_interp\": ").u64(interp).put(",\n    \"disp_interp_preload\": ").u64(preload_interp);
  t.put(",\n    \"disp_interp_after_game_entry\": ").u64(psx_interp_after_entry(interp, preload_interp, started));
  t.put(",\n    \"disp_native_kernel\": ").u64(k_native).put(",\n    \"disp_interp_kernel\": ").u64(k_interp);
  // The totals and the kernel share come from separate calls. Should the share be larger, such as
  // 12 of 10, the unsigned difference would wrap to a huge number, so 0 is written.
  t.put(",\n    \"disp_native_overlay\": ").u64(native >= k_native ? native - k_native : 0);
  t.put(",\n    \"disp_interp_overlay\": ").u64(interp >= k_interp ? interp - k_interp : 0).put("\n  },\n");
}

// Writes the closing members of the report. The last one has no comma after it, so nothing may be
// added behind this call without changing that.
void tails(ReportText& t) {
  member(t, "dispatch_tail");
  const uint64_t dtotal = crash_trace_dispatch_seq_get();
  // At most the newest 256 dispatches, oldest first: a total of 300 prints sequence numbers 44 to
  // 299.
  const uint64_t dcount = dtotal < 256 ? dtotal : 256;
  t.put("{\"total\": ").u64(dtotal).put(", \"count\": ").u64(dcount).put(", \"addrs\": [");
  for (uint64_t i = 0; i < dcount; ++i) (i ? t.put(", ") : t).qhex(crash_trace_dispatch_ring_get(dtotal - dcount + i));
  t.put("\n  ]\n  },\n");

  member(t, "unknown_dispatch_tail");
  const uint64_t utotal = crash_trace_unknown_seq_get();
  const uint64_t ucount = utotal < 50 ? utotal : 50;
  t.put("{\"total\": ").u64(utotal).put(", \"count\": ").u64(ucount).put(", \"entries\": [");
  bool first = true;
  for (uint64_t s = utotal - ucount; s < utotal; ++s) {
    UnknownDispatchEntry e;
    crash_trace_unknown_get(&e, s);
    // A record that does not carry the expected sequence number is left out, so "count" can exceed
    // the number of entries listed.
    if (e.seq != s) continue;
    t.put(first ? "\n    {\"seq\": " : ",\n    {\"seq\": ").u64(e.seq).put(", \"addr\": ").qhex(e.addr);
    t.put(", \"phys\": ").qhex(e.phys).put(", \"ra\": ").qhex(e.ra).put(", \"a0\": ").qhex(e.a0);
    t.put(", \"a1\": ").qhex(e.a1).put(", \"frame\": ").u64(e.frame).put("}");
    // The comma depends on what was printed, not on the loop index, since the first records may
    // have been skipped.
    first = false;
  }
  t.put("\n  ]\n  },\n");

  member(t, "segment_misses");
  uint32_t pcs[50], homes[50], kinds[50];
  uint64_t counts[50];
  const int rows = psx_segment_miss_summary(pcs, homes, counts, kinds, 50);
  // The table below holds at most 50 rows; the total and unique counts are taken separately and
  // are not cut to the rows listed.
  t.put("{\"total\": ").u64(psx_segment_miss_total()).put(", \"unique\": ").u64(psx_segment_miss_unique());
  t.put(", \"top\": [");
  for (int i = 0; i < rows; ++i) {
    t.put(i ? ",\n    {\"pc\": " : "\n    {\"pc\": ").qhex(pcs[i]).put(", \"home\": ").qhex(homes[i]);
    t.put(", \"count\": ").u64(counts[i]).put(", \"kind\": \"").put(psx_segment_miss_kind_name(kinds[i])).put("\"}");
  }
  t.put("\n  ]\n  },\n");

  // The interpreter keeps no block log in this program.
  member(t, "dirty_block_tail");
  t.put("{\"total\": 0, \"count\": 0, \"entries\": [\n  ]\n  }\n");
}

}  // namespace

const char* psx_crash_trace_exit_origin() { return g_psx_exit_origin.load(); }

// Only stores the values for a later report; a second call replaces the first, and any nonzero
// flag is kept as 1.
void psx_crash_trace_note_settings(int file_format, int current_format, int boot_keys_ignored) {
  s_settings[0] = file_format;
  s_settings[1] = current_format;
  s_settings[2] = boot_keys_ignored ? 1 : 0;
}

// Copies guest memory and returns the number of bytes copied. A null destination, a zero length,
// memory that is not there or an address outside RAM and scratchpad gives 0. A range that runs
// past the end is cut short, not continued at the start.
size_t crash_peek_guest(uint32_t address, uint8_t* destination, size_t length) {
  if (!destination || length == 0) return 0;
  // Dropping the top three bits folds the address segments together, so 0x9F800000 finds the
  // scratchpad just as 0x1F800000 does.
  const uint32_t p = address & 0x1FFFFFFFu;
  if (p >= 0x1F800000u && p <= 0x1F8003FFu) {
    const uint8_t* pad = memory_get_scratchpad_ptr();
    if (!pad) return 0;
    // A request for 64 bytes at 0x1F8003F0 has offset 1008 and copies the 16 bytes that remain.
    const size_t off = p - 0x1F800000u, n = length < 1024 - off ? length : 1024 - off;
    std::memcpy(destination, pad + off, n);
    return n;
  }
  // Any of these bits set means a physical address of 8 MB or more, which is not RAM here.
  if (address & 0x1F800000u) return 0;
  const uint8_t* ram = memory_get_ram_ptr();
  if (!ram || g_psx_ram_size == 0) return 0;
  // The second mask folds RAM mirrors: with a mask of 0x1FFFFF, 0x80210000 reads offset 0x10000.
  const uint32_t off = address & 0x7FFFFFu & g_psx_ram_mask;
  // Keeps the subtraction in the next step from wrapping when the mask lets through an offset
  // beyond the RAM size.
  if (off >= g_psx_ram_size) return 0;
  const size_t n = length < g_psx_ram_size - off ? length : g_psx_ram_size - off;
  std::memcpy(destination, ram + off, n);
  return n;
}

// Finds where the call that set `ra` went. On MIPS a jal returns behind its delay slot, so the
// jump is the word 8 bytes before `ra`. Returns 0 if that word cannot be read or is neither j nor
// jal.
uint32_t crash_jal_target(uint32_t ra) {
  const uint32_t aligned = ra & ~3u;
  uint8_t w[4];
  if (aligned <= 7 || crash_peek_guest(aligned - 8, w, 4) != 4) return 0;
  // Guest words are little-endian. The top byte is widened to unsigned first, because shifting it
  // as an int could reach the sign bit.
  const uint32_t word = w[0] | w[1] << 8 | w[2] << 16 | static_cast<uint32_t>(w[3]) << 24;
  if ((word >> 26) != 2 && (word >> 26) != 3) return 0;
  // The word holds the target divided by 4, and the top four bits come from the jump's own
  // address: 0x0C008000 at 0x80010000 leads to 0x80020000.
  return ((word << 2) & 0x0FFFFFFCu) | ((aligned - 8) & 0xF0000000u);
}

// Builds the whole report into `out` and returns its length, or 0 if any piece did not fit;
// ReportText drops everything after the first such piece, so the text is then incomplete.
size_t psx_crash_trace_build(const char* reason, char* out, size_t size) {
  ReportText t(out, size);
  const CPUState* cpu = debug_cpu_ptr;
  char when[21];
  report_utc_text(static_cast<int64_t>(time(nullptr)), when);
  const char* degraded = autocompile_degraded_reason();
  t.put("{\n");
  member(t, "reason");
  if (reason && *reason) {
    const size_t at = t.len;
    t.qstr(reason, 382);
    // Control characters are left out, so a reason made only of them yields just two quotes. The
    // builder then steps back over them and writes the placeholder instead.
    if (t.len == at + 2) t.len = at, t.buf[at] = '\0', t.put("\"(unknown)\"");
  } else {
    t.put("\"(unknown)\"");
  }
  t.put(",\n");
  member(t, "exit_origin");
  // The origin is put between the quotes unescaped, so it must hold no quote, backslash or control
  // character.
  t.ch('"').put(psx_crash_trace_exit_origin()).put("\",\n");
  member(t, "autocompile_degraded");
  t.u64(degraded ? 1 : 0).put(",\n");
  member(t, "autocompile_degraded_reason");
  t.qstr(degraded, 638).put(",\n");
  member(t, "build");
  t.qstr(kTvBuildId).put(",\n");
  member(t, "timestamp");
  t.ch('"').put(when).put("\",\n");
  member(t, "frame");
  t.u64(s_frame_count).put(",\n");
  member(t, "dispatch_depth");
  t.i64(g_psx_dispatch_depth).put(",\n");
  member(t, "last_func_addr");
  t.qhex(g_debug_current_func_addr).put(",\n");
  member(t, "last_store_pc");
  t.qhex(g_debug_last_store_pc).put(",\n");
  member(t, "interp_unsupported");
  t.put("{\n    \"midblock_count\": ").u64(g_dirty_ram_unsupported_midblock);
  t.put(",\n    \"pc\": ").qhex(g_dirty_ram_last_unsupported_pc).put(",\n    \"insn\": ");
  t.qhex(g_dirty_ram_last_unsupported_insn).put(",\n    \"reason\": ");
  t.qstr(g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "(none)");
  t.put(",\n    \"block_entry\": ").qhex(g_dirty_ram_last_unsupported_entry);
  t.put(",\n    \"entry_ra\": ").qhex(g_dirty_ram_last_unsupported_entry_ra);
  t.put(",\n    \"entry_sp\": ").qhex(g_dirty_ram_last_unsupported_entry_sp);
  t.put(",\n    \"insns_into_block\": ").u64(g_dirty_ram_last_unsupported_insns).put("\n  },\n");
  member(t, "start_refused");
  psx_start_refusal_json(s_start_refused, sizeof s_start_refused);
  // Already JSON, so it is pasted without quoting; the launcher status and disc warning are
  // treated alike.
  t.put(s_start_refused).put(",\n");
  member(t, "launcher_status");
  psx_start_launcher_status_json(s_launcher_status, sizeof s_launcher_status);
  t.put(s_launcher_status).put(",\n");
  member(t, "disc_warning");
  psx_disc_warning_json(s_disc_warning, sizeof s_disc_warning);
  t.put(s_disc_warning).put(",\n");

  uint32_t ct[6];
  psx_changethread_in_handler_stats(ct);
  member(t, "changethread_in_handler");
  t.put("{\"switches\": ").u64(ct[0]).put(", \"same_thread\": ").u64(ct[1]).put(", \"not_taken\": ").u64(ct[2]);
  t.put(", \"first_epc\": ").qhex(ct[3]).put(", \"first_frame\": ").u64(ct[4]).put(", \"first_target\": ");
  t.qhex(ct[5]).put("},\n");

  // Static, so the contents are shared by all calls of the builder, as the scratch buffers are.
  static PsxInterpReportInput input;
  static uint64_t preload[41];
  psx_interp_report_gather(&input, preload);
  // A recorded closing frame of 0 means that the preload phase is still open.
  const int started = preload[kPreloadClosedFrame] != 0;
  member(t, "interp_detail");
  // If the detail writer reports nothing written, an empty object keeps the member valid.
  t.put(psx_interp_report_json(s_interp_detail, sizeof s_interp_detail, &input) > 0 ? s_interp_detail : "{}");
  t.put(",\n");
  member(t, "overlay_capture_queue");
  t.put("{},\n");
  member(t, "settings");
  t.put("{\"file_format\": ").i64(s_settings[0]).put(", \"current_format\": ").i64(s_settings[1]);
  t.put(", \"boot_keys_ignored\": ").i64(s_settings[2]).put(", \"notice\": ");
  t.qstr(s_settings[2] ? kBootKeysNotice : "").put("},\n");

  uint32_t entries = 0, capacity = 0;
  const int fits = psx_kernel_bless_table_fits(&entries, &capacity);
  uint64_t kb[8], kp[5];
  psx_kernel_bless_stats(kb);
  psx_kernel_bless_paranoid_stats(kp);
  member(t, "kbless");
  t.put("{\"table_entries\": ").u64(entries).put(", \"capacity\": ").u64(capacity);
  t.put(", \"disabled_by_overflow\": ").u64(fits ? 0 : 1).put(", \"state\": ").i64(psx_kernel_bless_state());
  t.put(", \"off_reason\": ").qstr(psx_kernel_bless_off_reason() ? psx_kernel_bless_off_reason() : "");
  // The built stats are {entries, clean, mismatch, native hits, verifies, invalidations, ...}.
  t.put(", \"clean\": ").u64(kb[1]).put(", \"mismatch\": ").u64(kb[2]).put(", \"native_hits\": ").u64(kb[3]);
  t.put(", \"verifies\": ").u64(kb[4]).put(", \"invalidations\": ").u64(kb[5]).put(", \"paranoid\": ").u64(kp[0]);
  t.put(", \"paranoid_checks\": ").u64(kp[1]).put(", \"paranoid_bytes\": ").u64(kp[2]);
  t.put(", \"paranoid_stale_clean\": ").u64(kp[3]).put(", \"paranoid_stale_mismatch\": ").u64(kp[4]).put("},\n");

  uint32_t bv[3];
  psx_break_guest_vector_stats(bv);
  member(t, "break_guest_vector");
  t.put("{\"count\": ").u64(bv[0]).put(", \"first_pc\": ").qhex(bv[1]).put(", \"first_code\": \"");
  // The code field of a MIPS break instruction has 20 bits, hence five digits: 0x1C00 is written
  // as 0x01C00.
  t.hex(bv[2] & 0xFFFFFu, 5).put("\"},\n");

  member(t, "cpu");
  cpu_object(t, cpu, "  ");
  t.put(",\n");
  ram_peeks(t, cpu);
  uint8_t low[16];
  member(t, "low_ram_at_entry");
  if (memory_low_ram_at_entry(low)) {
    t.ch('"');
    for (int i = 0; i < 16; ++i) {
      // Groups the 16 bytes into four words, in memory order.
      if (i && i % 4 == 0) t.ch(' ');
      t.hex_bytes(low + i, 1);
    }
    t.put("\",\n");
  } else {
    t.put("null,\n");
  }
  int32_t starts = 0, silent = 0, run = 0;
  cdrom_silent_read_stats(&starts, &silent, &run);
  member(t, "cdrom");
  t.put("{\"read_starts\": ").i64(starts).put(", \"silent_reads\": ").i64(silent).put(", \"silent_run_max\": ");
  t.i64(run).put("},\n");
  overlay_loader_section(t, started, preload);
  // The recursion guard and the recent-function ring are not kept by this program's dispatcher.
  member(t, "recursion_func");
  t.put("\"0x00000000\",\n");
  member(t, "recent_fn");
  t.put("{\"total\": 0, \"count\": 0, \"addrs\": [\n  ]\n  },\n");
  const int re954 = dirty_ram_re954_json(s_re954, sizeof s_re954);
  // Pasted without member(), so the text must bring its own key and trailing comma. The profile
  // below supplies only a value; either section is omitted when its writer returns nothing.
  if (re954 > 0) t.put(s_re954);
  const int ce = ce_profile_json(s_ce_profile, sizeof s_ce_profile);
  if (ce > 0) member(t, "ce_profile"), t.put(s_ce_profile).put(",\n");
  tails(t);
  t.put("}\n");
  return t.overflow ? 0 : t.len;
}

// Writes the report outside signal handlers; the second argument is ignored. When the build
// returns 0, a report already on disk stays as it was.
void psx_crash_trace_dump(const char* reason, int) {
  // Two threads reaching an exit door together: the second leaves the first one's report standing.
  if (s_writing.exchange(true)) return;
  t_writing = true;
  const size_t n = psx_crash_trace_build(reason, s_report, sizeof s_report);
  if (n) report_publish("psx_last_run_report.json", s_report, n);
  // Cleared before the guard is released. In the other order a signal here could find another
  // thread writing while this thread still claimed the buffer.
  t_writing = false;
  s_writing.store(false);
}

void psx_crash_trace_dump_in_signal(const char* reason) {
  // A writer this signal interrupted never resumes (the process dies by the signal), so its buffer
  // is free; only a writer on another thread keeps it.
  if (s_writing.exchange(true) && !t_writing) return;
  // Neither flag is cleared afterwards: later ordinary dumps return at once and leave this report
  // standing, while another signal on this thread may still replace it.
  t_writing = true;
  const size_t n = psx_crash_trace_build(reason, s_report, sizeof s_report);
  if (n) report_publish("psx_last_run_report.json", s_report, n);
}
