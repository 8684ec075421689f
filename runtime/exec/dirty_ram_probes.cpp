/*
 * Records what happens around guest dispatches and calls in fixed-size rings and counters, and
 * hands the results out as JSON text or copied words. Ring positions come from running counts
 * taken modulo the ring size, so old records are overwritten and memory use stays constant. The
 * recorders and the JSON writers share this file's globals without locks, so they must stay on one
 * thread. An opened call record is completed later through its handle, while a site or probe frame
 * is completed by the first hit in a later frame. Environment settings are read on first use and
 * then kept. Two paths do more than record: closing the preload report clears the PC table, and
 * the call probe can halt the run.
 */
#include "runtime/exec/dirty_ram_probes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"

#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_threads.h"
#include "runtime/core/traps.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/func_override.h"
#include "runtime/exec/json_out.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

uint32_t g_callret_lo = 0;
uint32_t g_callret_hi = 0;
uint64_t g_callret_seq = 0;
DirtyRamCallret g_callret_ring[kCallretRingSize];

// The -1 marks that no frame is open, so the first hit starts a frame without pushing a history
// entry.
DirtyRamSite g_site_dd954 = {{}, 0, 0, -1, 0};
DirtyRamSite g_site_dd264 = {{}, 0, 0, -1, 0};
DirtyRamSite g_site_interp = {{}, 0, 0, -1, 0};

uint32_t g_insn_freeze_addr = 0;
uint32_t g_insn_freeze_nth = 0;
uint32_t g_insn_freeze_count = 0;
int g_insn_log_frozen = 0;

int g_dirty_ram_fp_log = -1;

namespace {
// Stays readable after the game has started, because callers get a copy and the table it was
// summed from has been cleared.
uint64_t s_preload_report[kPreloadReportWords];
}  // namespace

// ---- Call/return ring ----

uint64_t dirty_ram_callret_open(const CPUState* cpu, uint32_t pc, uint32_t target) {
  // The upper bound is exclusive, so equal bounds match no pc and recording is off.
  if (!(pc >= g_callret_lo && pc < g_callret_hi)) return 0;
  // The mask stands in for a modulo only because the ring size is a power of two; a new size must
  // keep that.
  DirtyRamCallret& r = g_callret_ring[g_callret_seq & (kCallretRingSize - 1)];
  r = {};
  r.cycle = psx_get_cycle_count();
  r.frame = static_cast<uint32_t>(s_frame_count);
  r.pc = pc;
  r.target = target;
  r.sp_before = cpu->gpr[29];
  r.ra_before = cpu->gpr[31];
  r.s0_before = cpu->gpr[16];
  r.s3_before = cpu->gpr[19];
  // These three fields hold the counter values at the call for now. The close subtracts them in
  // unsigned 32-bit arithmetic, so the change comes out right even if the low halves wrapped in
  // between.
  r.static_hits = static_cast<uint32_t>(g_dispatch_static_hits);
  r.blocks = static_cast<uint32_t>(g_dirty_ram_blocks_run);
  r.freeze_count = g_insn_freeze_count;
  // The handle is the count after the increment, so it starts at 1 and leaves 0 free for "no
  // record". The first record sits in slot 0 and has handle 1, which is why the close indexes with
  // handle - 1.
  return ++g_callret_seq;
}

void dirty_ram_callret_close(uint64_t handle, const CPUState* cpu, uint32_t exit_code) {
  // A call that outlived 64 newer records has lost its slot to one of them.
  if (handle == 0 || g_callret_seq - handle >= kCallretRingSize) return;
  // Handle 1 owns slot 0 until record 65 takes it. At a count of 64 the distance is 63 and the
  // slot is still its own; at 65 the distance is 64 and the test above has already returned.
  DirtyRamCallret& r = g_callret_ring[(handle - 1) & (kCallretRingSize - 1)];
  r.exit_code = exit_code;
  r.pc_after = cpu->pc;
  r.ra_after = cpu->gpr[31];
  r.sp_after = cpu->gpr[29];
  r.s0_after = cpu->gpr[16];
  r.s3_after = cpu->gpr[19];
  r.v0_after = cpu->gpr[2];
  r.call_bail = static_cast<uint32_t>(g_psx_call_bail);
  r.rfe_escape = g_rfe_escape_pending;
  r.escape_reason = g_exc_escape_reason;
  r.in_exception = static_cast<uint32_t>(psx_get_in_exception());
  // Turns the stored start value into the change during the call, so a record must be closed only
  // once.
  r.static_hits = static_cast<uint32_t>(g_dispatch_static_hits) - r.static_hits;
  r.blocks = static_cast<uint32_t>(g_dirty_ram_blocks_run) - r.blocks;
  r.freeze_count = g_insn_freeze_count - r.freeze_count;
  r.current_func = g_debug_current_func_addr;
}

// ---- Site counters ----

void dirty_ram_site_count(DirtyRamSite* s) {
  const uint32_t frame = static_cast<uint32_t>(s_frame_count);
  // The sign test comes first because the cast would turn -1 into 0xFFFFFFFF, which is also a
  // possible frame number.
  if (s->cur_frame >= 0 && static_cast<uint32_t>(s->cur_frame) == frame) {
    ++s->cur_count;
    return;
  }
  if (s->cur_frame >= 0) {
    // A frame is finished only when a hit arrives in another frame, so the stored cycle is that of
    // the later hit. Frames without hits leave no entry.
    s->history[s->pushed & 31] = {static_cast<uint32_t>(s->cur_frame), s->cur_count, psx_get_cycle_count()};
    ++s->pushed;
    if (s->cur_count > s->max_count) s->max_count = s->cur_count;
  }
  s->cur_frame = static_cast<int32_t>(frame);
  s->cur_count = 1;
}

namespace {

// The frame is printed as unsigned, so a site that was never hit shows 4294967295. The text ends
// in a comma and is therefore a fragment, to be followed by further members in an enclosing
// object.
void site_json(JsonOut& out, const char* name, const DirtyRamSite& s) {
  out.add("  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", name, s.max_count,
          static_cast<uint32_t>(s.cur_frame), s.cur_count);
  const uint64_t kept = s.pushed < 32 ? s.pushed : 32;
  const char* sep = "";
  // An entry needs at most about 60 characters, so stopping at 96 leaves room for the closing
  // brackets and the list ends between entries, not inside one.
  for (uint64_t k = 0; k < kept && out.remaining() > 96; ++k) {
    // Runs from oldest to newest: after 40 pushes 32 are kept, and k = 0 reads entry 8.
    const DirtyRamSiteEntry& e = s.history[(s.pushed - kept + k) & 31];
    out.add("%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", sep, e.frame, e.count, static_cast<unsigned long long>(e.cycle));
    sep = ",";
  }
  out.add("]},\n");
}

}  // namespace

int dirty_ram_re954_json(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  JsonOut out{buffer, size, 0};
  site_json(out, "reentry_interp_8001A954", g_site_interp);
  site_json(out, "dispatch_8001A954", g_site_dd954);
  site_json(out, "dispatch_80046264", g_site_dd264);
  return static_cast<int>(out.len);
}

// ---- Function-pointer log ----

int dirty_ram_fp_log_resolve() {
  // Storing 0 or 1 replaces the -1, so the inline test in the header does not come back here and a
  // later change of the overlay setting goes unnoticed.
  g_dirty_ram_fp_log = overlay_fp_enabled() ? 1 : 0;
  return g_dirty_ram_fp_log;
}

int dirty_ram_probe_native_dispatch(CPUState* cpu, uint32_t address, const uint32_t before[34]) {
  const uint32_t p = address & 0x1FFFFFFFu;
  // Addresses in the low 8 MiB are folded onto real RAM so that mirrors are judged alike: with a
  // mask of 0x1FFFFF, 0x80208000 becomes 0x8000 and falls in the low 64 KiB. Addresses above that
  // range keep their full value.
  const uint32_t idx = (p & 0x1F800000u) ? p : (p & g_psx_ram_mask);
  const bool window = idx < 0x10000 || idx >= g_overlay_region_floor || dirty_ram_is_dirty(address);
  // Only the logging is skipped here; the dispatch itself must still take place and its result be
  // returned.
  if (!window || !overlay_loader_is_candidate(address)) return overlay_loader_dispatch(cpu, address);
  // Compares the unfolded physical address, so a RAM mirror of the armed address does not count.
  // It runs before the dispatch, so the instruction log stops before the n-th run adds to it. The
  // equality test raises the flag at that one count, not on later ones.
  if (g_insn_freeze_addr != 0 && p == g_insn_freeze_addr) {
    ++g_insn_freeze_count;
    if (g_insn_freeze_count == g_insn_freeze_nth) g_insn_log_frozen = 1;
  }
  const int ran = overlay_loader_dispatch(cpu, address);
  // Must follow the dispatch: it passes the result and the CPU as the shard left it, next to the
  // registers the caller saved beforehand.
  overlay_fp_log(address, before, cpu, ran);
  return ran;
}

// ---- Preload report ----

void dirty_ram_pc_table_preload(uint64_t* out) {
  // Copies all 41 words, so the destination must have room for kPreloadReportWords entries.
  if (out) std::memcpy(out, s_preload_report, sizeof s_preload_report);
}

void dirty_ram_pc_table_game_load() {
  const uint64_t counters[5] = {g_dirty_ram_blocks_run, g_dirty_ram_insns_run, g_dirty_ram_aborts,
                                g_dirty_ram_guard_yields, g_dirty_ram_native_handoffs};
  uint64_t misses[26] = {};
  overlay_loader_get_miss_reasons(misses, misses + 13);
  // Has to come before the close, since counters are no longer taken over once the report is
  // closed.
  psx_interp_preload_counters(s_preload_report, counters, misses);
  // The close only sums and zeroes used entries, so closing each used span in turn is closing the table.
  psx_interp_preload_close(dirty_ram_pc_table_entries(), 0, 0x10000, g_text_image_lo, g_overlay_region_floor,
                           s_frame_count, s_preload_report);
  dirty_ram_pc_table_for_each_span(
      [](DirtyRamPcEntry* first, uint32_t count, void*) {
        psx_interp_preload_close(first, count, 0x10000, g_text_image_lo, g_overlay_region_floor, s_frame_count,
                                 s_preload_report);
      },
      nullptr);
}

// ---- Watch print ----

int g_sd_watch_off = 0;

void sd_watch_print(const char* tag, const uint32_t* sr, uint32_t pc, int result) {
  static int s_state = -1;  // -1 unread, 0 off, 1 on
  static uint32_t s_pc = 0;
  static int s_printed = 0;
  if (s_state < 0) {
    const char* v = psx_env_get("SD_WATCH_PC");
    char* end = nullptr;
    s_pc = v && *v ? static_cast<uint32_t>(std::strtoul(v, &end, 16)) : 0;
    // Text that does not start with a hexadecimal number leaves end at v and turns the watch off,
    // so it is not mistaken for a watch on address 0.
    s_state = v && *v && end != v ? 1 : 0;
  }
  // Raised by the first call that finds the watch off or its eight lines used up; from then on the
  // inline wrapper skips the call altogether.
  if (s_state == 0 || s_printed >= 8) g_sd_watch_off = 1;
  if (s_state == 0 || pc != s_pc || s_printed >= 8) return;
  ++s_printed;
  std::fprintf(stderr,
               "[sd-watch] %s pc=%08X cycle=%llu precise=%d istat=%08X imask=%08X sr=%08X inexc=%d cooldown=%d "
               "result=%d\n",
               tag, pc, static_cast<unsigned long long>(psx_get_cycle_count()), static_cast<int>(g_precise_mode), i_stat,
               i_mask, sr ? *sr : 0u, psx_get_in_exception(), psx_interrupt_cooldown_active() ? 1 : 0, result);
}

// ---- Call probe ----

int g_xprobe_frame_trip = 0;
int g_xprobe_stk_kb = 0;
int g_xprobe_warmup = 0;
int g_xprobe_tripped = 0;

DirtyRamInsnLog g_dirty_ram_insn_log{};
uint64_t g_dirty_ram_insn_log_seq = 0;

namespace {
constexpr uint32_t kA954Physical = kSiteDispatchA954 & 0x1FFFFFFFu;

uint32_t s_xwatch[kXprobeWatchCap];
int s_xwatch_n = 0;
bool s_xwatch_given = false;  // by the debug server or read from the environment
bool s_xthresholds_read = false;
bool s_xframe_open = false;
uint32_t s_xframe = 0, s_xcross = 0, s_xcross_a954 = 0;
uint64_t s_xframe_start = 0;
DirtyRamXprobeSummary s_xsum[kXprobeSummaryRing];
uint64_t s_xsum_n = 0;
DirtyRamXprobeDetail s_xdet[kXprobeDetailRing];
uint64_t s_xdet_n = 0;

// Replaces the list with the numbers in the text, separated by blanks, tabs, commas or semicolons;
// null or empty text leaves it empty. Parsing ends at the first thing that is not a number, and
// the entries read so far are kept.
void xwatch_parse(const char* text) {
  s_xwatch_n = 0;
  const char* p = text;
  while (p && *p) {
    while (*p == ' ' || *p == '\t' || *p == ',' || *p == ';') ++p;
    if (!*p) break;
    char* end = nullptr;
    // Base 0 means that hexadecimal needs its 0x prefix and a leading 0 reads as octal.
    const unsigned long v = std::strtoul(p, &end, 0);
    if (end == p) break;
    // Segment bits are dropped so that one entry matches the address in each segment. Numbers
    // beyond the capacity are parsed but not stored.
    if (s_xwatch_n < kXprobeWatchCap) s_xwatch[s_xwatch_n++] = static_cast<uint32_t>(v) & 0x1FFFFFFFu;
    p = end;
    if (*p && *p != ' ' && *p != '\t' && *p != ',' && *p != ';') break;
  }
}

bool xwatched(uint32_t physical) {
  for (int i = 0; i < s_xwatch_n; ++i)
    if (s_xwatch[i] == physical) return true;
  return false;
}

// Does not close the frame. A report made in the middle of a frame therefore stores a running
// total, and the same frame is stored again with its later count when the next one starts.
void xpush_summary() {
  if (!s_xframe_open) return;
  s_xsum[s_xsum_n++ % kXprobeSummaryRing] = {s_xframe, s_xcross, s_xcross_a954, 0, 0,
                                             psx_get_cycle_count() - s_xframe_start};
}

void xread_threshold(const char* name, int* out) {
  const char* v = psx_env_get(name);
  if (v && *v) *out = static_cast<int>(std::strtol(v, nullptr, 10));
}

// The limit chooses how many names are valid for a list and must not exceed 7: with 7, op 6 prints
// as RES, with 6 it prints as a question mark.
const char* xop_name(uint8_t op, uint8_t limit) {
  static const char* const kNames[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};
  return op < limit ? kNames[op] : "?";
}
}  // namespace

void dirty_ram_xprobe_arm(int frame_trip, int stack_kb, int warmup_frames) {
  g_xprobe_frame_trip = frame_trip;
  g_xprobe_stk_kb = stack_kb;
  g_xprobe_warmup = warmup_frames;
  // Lets the trip fire again under the new thresholds.
  g_xprobe_tripped = 0;
}

void dirty_ram_xprobe_watch_set(const char* text) {
  s_xwatch_given = true;
  xwatch_parse(text);
}

int dirty_ram_xprobe_watch_get(int index, uint32_t* out_address) {
  if (index < 0 || index >= s_xwatch_n) return 0;
  if (out_address) *out_address = s_xwatch[index];
  return 1;
}

int dirty_ram_xprobe_watch_count() { return s_xwatch_n; }

void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t source_pc, int kind) {
  if (!s_xwatch_given) {
    // Set even if the variable is missing, so the environment is asked once and not on each call.
    s_xwatch_given = true;
    xwatch_parse(psx_env_get("PSX_XPROBE_WATCH"));
  }
  const uint32_t tp = target & 0x1FFFFFFFu;
  if (s_xwatch_n == 0 || !xwatched(tp)) return;
  const uint32_t frame = static_cast<uint32_t>(s_frame_count);
  const uint64_t now = psx_get_cycle_count();
  if (s_xframe_open && s_xframe == frame) {
    // Notes before and after a call both count, so one watched call that returns within the frame
    // adds two crossings.
    ++s_xcross;
    if (tp == kA954Physical) ++s_xcross_a954;
  } else {
    xpush_summary();
    s_xframe_open = true;
    s_xframe = frame;
    s_xcross = 1;
    s_xcross_a954 = tp == kA954Physical ? 1 : 0;
    // The summary's cycle figure runs from the frame's first watched crossing, not from the start
    // of the frame.
    s_xframe_start = now;
  }
  DirtyRamXprobeDetail& d = s_xdet[s_xdet_n++ % kXprobeDetailRing];
  // The argument is a0 before the call and v0 after it, the call's result. Site 20 or 21 tells the
  // two kinds apart.
  d = {frame, now, source_pc, target, (kind & 0xFF) ? cpu->gpr[2] : cpu->gpr[4], cpu->gpr[29], cpu->gpr[31], 0,
       i_stat, i_mask, 0, 6, static_cast<uint8_t>(kind + 20)};
  // Read at the first recorded crossing, so a variable that is set replaces a value armed earlier,
  // while arming later replaces the variable's value.
  if (!s_xthresholds_read) {
    s_xthresholds_read = true;
    xread_threshold("PSX_XPROBE_FRAME_TRIP", &g_xprobe_frame_trip);
    xread_threshold("PSX_XPROBE_STK_KB", &g_xprobe_stk_kb);
    xread_threshold("PSX_XPROBE_WARMUP", &g_xprobe_warmup);
  }
  // The frame is widened to 64 bits so that numbers above the signed 32-bit range do not compare
  // as negative.
  if (g_xprobe_tripped || static_cast<int64_t>(frame) < g_xprobe_warmup) return;
  // The limit itself is still allowed: with 10, the 11th crossing of a frame trips. Zero or less
  // turns the test off.
  if (g_xprobe_frame_trip > 0 && s_xcross > static_cast<uint32_t>(g_xprobe_frame_trip)) {
    g_xprobe_tripped = 1;
    psx_fatal_halt(
        "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold "
        "\xE2\x80\x94 see xprobe rings)");
  }
}

int dirty_ram_xprobe_json(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  // Stores the frame in progress first, so that the summary list includes it.
  xpush_summary();
  JsonOut out{buffer, size, 0};
  out.add("{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n    \"first_depth_frame\": %u, "
          "\"first_depth_cycle\": %llu,\n    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n",
          g_xprobe_tripped, static_cast<uint32_t>(s_frame_count), 0, 0xFFFFFFFFu, 0ull, g_xprobe_frame_trip,
          g_xprobe_stk_kb, g_xprobe_warmup);
  const uint64_t kept = s_xdet_n < kXprobeDetailRing ? s_xdet_n : kXprobeDetailRing;
  // With 20000 records written, 16384 are kept and the oldest readable one is number 3616.
  const uint64_t oldest = s_xdet_n - kept;
  auto detail = [&](const char* sep, const DirtyRamXprobeDetail& d, bool full) {
    out.add("%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":"
            "\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u",
            sep, d.frame, static_cast<unsigned long long>(d.cycle), xop_name(d.op, full ? 6 : 7), d.site, d.src,
            d.target, d.arg, d.sp, d.ra, d.depth, d.stack);
    if (full) out.add(",\"ist\":\"0x%X\",\"imk\":\"0x%X\"", d.istat, d.imask);
    out.add("}");
  };
  out.add("    \"watched\": [");
  const char* sep = "";
  for (uint64_t i = oldest; i < s_xdet_n && out.remaining() > 240; ++i) {
    const DirtyRamXprobeDetail& d = s_xdet[i % kXprobeDetailRing];
    // Op 6 records pass whatever their target, so they stay listed after the watch list has
    // changed.
    if (d.op != 6 && !xwatched(d.target & 0x1FFFFFFFu)) continue;
    detail(sep, d, false);
    sep = ",";
  }
  out.add("],\n    \"summary\": [");
  const uint64_t sums = s_xsum_n < kXprobeSummaryRing ? s_xsum_n : kXprobeSummaryRing;
  sep = "";
  for (uint64_t i = s_xsum_n - sums; i < s_xsum_n && out.remaining() > 160; ++i) {
    const DirtyRamXprobeSummary& m = s_xsum[i % kXprobeSummaryRing];
    out.add("%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}", sep, m.frame, m.crossings,
            m.crossings_a954, m.depth_max, m.stack_kb, static_cast<unsigned long long>(m.cycles));
    sep = ",";
  }
  out.add("],\n    \"detail\": [");
  const uint32_t frame = static_cast<uint32_t>(s_frame_count);
  // Starting at the end value marks that no record of the current frame was found.
  uint64_t first = s_xdet_n;
  for (uint64_t i = oldest; i < s_xdet_n; ++i) {
    if (s_xdet[i % kXprobeDetailRing].frame == frame) {
      first = i;
      break;
    }
  }
  // Begins up to 24 records before the current frame's first one, to show what led up to it: first
  // = 100 gives 76, and first = 10 with oldest = 0 gives 0.
  uint64_t from = first >= oldest + 24 ? first - 24 : oldest;
  // Without a record in the current frame, the newest 24, or fewer if there are not that many, are
  // shown instead.
  if (first == s_xdet_n) from = s_xdet_n - (kept < 24 ? kept : 24);
  sep = "";
  for (uint64_t i = from; i < s_xdet_n && out.remaining() > 240; ++i) {
    detail(sep, s_xdet[i % kXprobeDetailRing], true);
    sep = ",";
  }
  out.add("]\n  }");
  return static_cast<int>(out.len);
}

// ---- Instruction log ----

void dirty_ram_log_marker(uint32_t pc, uint32_t word, char tag) {
  // A frozen log keeps both its record and its sequence number, so the state at the freeze can
  // still be read.
  if (g_insn_log_frozen) return;
  g_dirty_ram_insn_log = {};
  g_dirty_ram_insn_log.seq = g_dirty_ram_insn_log_seq++;
  g_dirty_ram_insn_log.pc = pc;
  g_dirty_ram_insn_log.insn = word;
  g_dirty_ram_insn_log.frame = static_cast<uint32_t>(s_frame_count);
  // Kept modulo 256: 'A' (65) gives 9, while '0' (48) wraps to 248.
  g_dirty_ram_insn_log.transferred = static_cast<uint8_t>(static_cast<uint8_t>(tag) - 56);
}
