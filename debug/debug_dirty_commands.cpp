// Dirty-RAM interpreter commands and its watch points: counters, the per-address table and page
// bitmaps, the last block, flow and instruction records (also as files), the instruction logger's
// gate, the instruction freeze, and the register watches around calls.
#include <algorithm>
#include <string>

#include "common/json_text.h"
#include "debug/debug_commands.h"
#include "debug/debug_server_internal.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dirty_ram_probes.h"

namespace {

// Clears the top three address bits, which select the MIPS segment. 0x80010000, 0xA0010000 and
// 0x00010000 all become 0x00010000, so the cached, uncached and plain forms of an address compare
// equal.
constexpr uint32_t kPhysMask = 0x1FFFFFFF;

// Stored for the instruction logger and the watches; nothing in this program produces their
// snapshots, so each `valid` stays 0 until one does.
struct RegisterSnapshot {
  int valid = 0;
  // Two watches share this type and report different parts of it: the freeze snapshot shows tcb,
  // the return-address watch shows before_ra and src_addr, and both show pc, insn and the
  // registers.
  uint32_t pc = 0, insn = 0, tcb = 0, before_ra = 0, src_addr = 0;
  uint32_t regs[32] = {};
};
// Settings that last from one command to the next. The gate starts at the full address range,
// while the smear window starts as 0 to 0, which counts as disarmed because armed means lo below
// hi.
struct DirtyWatches {
  uint32_t gate_lo = 0, gate_hi = 0xFFFFFFFFu;
  uint32_t freeze_target = 0;
  RegisterSnapshot target_snapshot;
  uint32_t smear_lo = 0, smear_hi = 0, smear_excl = 0;
  int smear_valid = 0;
  uint32_t smear_pc = 0, smear_insn = 0, smear_old = 0, smear_new = 0, smear_call = 0, smear_frame = 0;
  uint32_t ra_watch = 0;
  RegisterSnapshot ra_snapshot;
};
// One instance is shared by the handlers below. For the gate, smear and return-address commands, a
// request without arguments leaves these values alone and just reports them.
DirtyWatches s_watch;

// The result tells whether the key gave a value. Several callers ignore it and put a default or
// the previous setting in *out beforehand, so they depend on an absent key leaving *out untouched.
bool hex_arg(const char* request, const char* key, uint32_t* out) { return debug_get_hex_arg(request, key, out); }

// The position in kNames is the MIPS register number, so regs must be in that order too: regs[4]
// is printed as a0, regs[29] as sp and regs[31] as ra.
void append_regs(std::string* out, const uint32_t regs[32]) {
  static const char* const kNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                         "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                         "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
  *out += '{';
  for (int i = 0; i < 32; ++i) debug_appendf(out, "%s\"%s\":\"0x%08X\"", i ? "," : "", kNames[i], regs[i]);
  *out += '}';
}

// The word function passed in selects the bitmap, which lets the dirty, modified and diverged
// bitmaps share this loop. The length comes from dirty_ram_get_bitmap_word_count for whichever is
// chosen, so the function must accept indexes up to that count.
void append_bitmap(std::string* out, uint32_t (*word)(uint32_t)) {
  *out += '[';
  const uint32_t n = dirty_ram_get_bitmap_word_count();
  for (uint32_t i = 0; i < n; ++i) debug_appendf(out, "%s\"0x%08X\"", i ? "," : "", word(i));
  *out += ']';
}

// The record of a single-record log, kept when `key` lies in [lo, hi).
struct LogFilter {
  // With neither bound given the window is open from 0 to 0xFFFFFFFF. The upper bound is
  // exclusive, so a key of exactly 0xFFFFFFFF is still left out.
  uint32_t lo = 0, hi = 0xFFFFFFFFu;
  // With lo 0x80010000 and hi 0x80010010, the key 0x8001000C is kept and 0x80010010 is not. When
  // hi is not above lo, nothing is kept.
  bool keeps(uint32_t key) const { return key >= lo && key < hi; }
};
// The key names are parameters because the block and flow logs filter on the target and the
// instruction log on the pc. The bounds are not reduced to physical addresses as they are in
// handle_dirty_ram_stats, so they have to be given in the same form as the recorded address.
LogFilter log_filter(const char* request, const char* lo_key, const char* hi_key) {
  LogFilter f;
  hex_arg(request, lo_key, &f.lo);
  hex_arg(request, hi_key, &f.hi);
  (void)json_get_int(request, "count", 0);
  return f;
}

// Writes one JSON object in up to three pieces. The first and the optional middle piece end in a
// comma and the last one closes the object, so the result is valid with or without the middle. The
// log reply asks for the full form, the file dump for the short one.
void append_insn(std::string* out, const DirtyRamInsnLog& e, bool full) {
  debug_appendf(out,
                "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
                "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
                "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",",
                static_cast<unsigned long long>(e.seq), e.pc, e.insn, e.next_pc, e.target, e.before_s0, e.after_s0,
                e.sp, e.ra, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.t2);
  if (full)
    debug_appendf(out,
                  "\"at\":\"0x%08X\",\"k0\":\"0x%08X\",\"k1\":\"0x%08X\",\"current_tcb\":\"0x%08X\","
                  "\"task_ptr\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\",",
                  e.at, e.k0, e.k1, e.current_tcb, e.task_ptr, e.task_mode, e.task_submode);
  debug_appendf(out, "\"frame\":%u,\"transferred\":%u}", e.frame, e.transferred);
}

// The record counts as held when its own number equals the counter. If the counter stands at 12
// and the record still carries 9, later instructions were counted but not stored, and the old
// record is not passed off as the latest. The test for a counter above 0 is needed because an
// unused record numbered 0 would otherwise match.
bool insn_held() { return g_dirty_ram_insn_log_seq > 0 && g_dirty_ram_insn_log.seq == g_dirty_ram_insn_log_seq; }
bool block_held() { return g_dirty_ram_block_log_seq > 0 && g_dirty_ram_block_log.seq == g_dirty_ram_block_log_seq; }

// Writes "[", the record when one is held, and "]" through the output-folder check.
void dump_file(int id, const char* request, const char* fallback, bool held, const std::string& record) {
  char path[512];
  // A missing path and an empty one both fall back to the default file name.
  if (!json_get_str(request, "path", path, sizeof path) || !path[0]) std::snprintf(path, sizeof path, "%s", fallback);
  // The file is a JSON array in either case. With nothing held it is "[]" and a newline, and the
  // command still succeeds, so a caller has to look at "entries" to learn whether a record was
  // written.
  const std::string text = "[" + (held ? record : std::string()) + "]\n";
  std::string error;
  if (!debug_output_write_file(path, text.data(), text.size(), &error)) return debug_send_error(id, error.c_str());
  char escaped[1024];
  // The reply repeats the path as it was requested, or the default name. It is escaped because a
  // backslash or a quote in it would break the JSON line.
  psx::json_escape(escaped, sizeof escaped, path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, escaped, held ? 1 : 0);
}

}  // namespace

void handle_dirty_ram_stats(int id, const char* request) {
  uint32_t lo = 0, hi = 0xFFFFFFFFu;
  // The bounds are reduced to physical addresses just as the table's addresses are in the
  // callback, so lo 0x80010000 finds code entered through any segment. An absent hi keeps
  // 0xFFFFFFFF, which lies above any reduced address.
  if (hex_arg(request, "lo", &lo)) lo &= kPhysMask;
  if (hex_arg(request, "hi", &hi)) hi &= kPhysMask;
  // skip lets a caller page through a long table by leaving out the first matches. A negative
  // value counts as 0.
  int skip = json_get_int(request, "skip", 0);
  if (skip < 0) skip = 0;
  std::string out;
  debug_appendf(&out,
                "{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
                "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
                id, static_cast<unsigned long long>(g_dirty_ram_blocks_run),
                static_cast<unsigned long long>(g_dirty_ram_insns_run),
                static_cast<unsigned long long>(g_dirty_ram_aborts),
                static_cast<unsigned long long>(g_dirty_ram_guard_yields),
                static_cast<unsigned long long>(g_dirty_ram_native_handoffs), dirty_ram_get_bitmap());
  // The callback is a plain function without captures, so its state travels through the context
  // pointer. The table arrives in spans, possibly over several calls, and the counters live here
  // so that skipping and comma placement carry on from one span to the next. The initialiser fills
  // out, lo, hi and skip by position; matching and emitted keep their zero defaults.
  struct Walk {
    std::string* out;
    uint32_t lo, hi;
    int skip, matching = 0, emitted = 0;
  } walk{&out, lo, hi, skip};
  dirty_ram_pc_table_for_each_span(
      [](DirtyRamPcEntry* first, uint32_t count, void* context) {
        Walk& w = *static_cast<Walk*>(context);
        for (uint32_t i = 0; i < count; ++i) {
          const DirtyRamPcEntry& e = first[i];
          const uint32_t pc = e.address & kPhysMask;
          // Slots without an address and addresses that have not been dispatched are passed over
          // before counting, so they use up none of skip. The window test uses the reduced pc,
          // while the reply prints the address as stored.
          if (!e.address || !e.dispatches || pc < w.lo || pc >= w.hi) continue;
          // matching goes up for a skipped entry too. With 5 matches and skip 2, the first two end
          // here and three are printed, leaving matching at 5 and emitted at 3.
          if (w.matching++ < w.skip) continue;
          debug_appendf(w.out,
                        "%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\","
                        "\"occ_ok\":%u,\"ext_ra\":\"0x%08X\"}",
                        w.emitted ? "," : "", e.address, static_cast<unsigned long long>(e.dispatches),
                        static_cast<unsigned long long>(e.instructions),
                        static_cast<unsigned long long>(e.fresh_entries), e.resident_crc, e.resident, e.last_ra);
          // The comma depends on emitted and not on i, because the first printed entry may lie
          // anywhere in any span.
          ++w.emitted;
        }
      },
      &walk);
  // The count covers the mismatches, while last describes one of them. It is zeroed first so that
  // the keys print as zeros when the call has nothing to fill in.
  uint64_t mismatches = 0;
  DirtyRamTextMismatch last{};
  dirty_ram_text_exact_mismatch_stats(&mismatches, &last);
  // The skipped figure is capped at the number of matches: skip 10 with 5 matches reports 5.
  // Skipped and emitted thus add up to matching, and a caller knows it has reached the end when
  // emitted is 0.
  debug_appendf(&out, "],\"per_pc_matching\":%d,\"per_pc_skipped\":%d,\"per_pc_emitted\":%d,\"dirty_bitmap_words\":",
                walk.matching, std::min(walk.skip, walk.matching), walk.emitted);
  // This is the bitmap word by word; the "dirty_bitmap" key near the start of the reply is a
  // single value from dirty_ram_get_bitmap().
  append_bitmap(&out, dirty_ram_get_bitmap_word);
  debug_appendf(&out,
                ",\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
                "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
                "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,\"text_modified_bitmap_words\":",
                static_cast<unsigned long long>(dirty_ram_text_native_blocked()), dirty_ram_text_diverged_pages(),
                static_cast<unsigned long long>(mismatches), last.range_lo, last.range_len, last.address, last.live,
                last.ref);
  append_bitmap(&out, dirty_ram_text_modified_bitmap_word);
  out += ",\"text_diverged_bitmap_words\":";
  append_bitmap(&out, dirty_ram_text_diverged_bitmap_word);
  out += '}';
  debug_server_send_line(out.c_str());
}

void handle_dirty_ram_unsupported(int id, const char*) {
  char reason[256];
  // The reason is the one free text in this reply, so it is escaped, and into a bounded buffer,
  // before it goes between quotes.
  psx::json_escape(reason, sizeof reason, g_dirty_ram_last_unsupported_reason);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\","
      "\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\",\"reason\":\"%s\"}",
      id, static_cast<unsigned long long>(g_dirty_ram_aborts),
      static_cast<unsigned long long>(g_dirty_ram_unsupported_midblock), g_dirty_ram_last_unsupported_entry,
      g_dirty_ram_last_unsupported_entry_ra, g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns,
      g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn, reason);
}

void handle_dirty_block_log(int id, const char* request) {
  const LogFilter f = log_filter(request, "target_lo", "target_hi");
  const DirtyRamBlockRecord& e = g_dirty_ram_block_log;
  const bool held = block_held();
  std::string out;
  debug_appendf(&out,
                "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\","
                "\"entries\":[",
                id, static_cast<unsigned long long>(g_dirty_ram_block_log_seq), held ? 1 : 0, f.lo, f.hi);
  // "available" says that a record is held and "emitted" that it also passed the filter. Available
  // 1 with emitted 0 means that the record's target lies outside the requested window, not that
  // the log is empty.
  const bool listed = held && f.keeps(e.target);
  if (listed)
    debug_appendf(&out,
                  "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                  "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\","
                  "\"t2\":\"0x%08X\",\"frame\":%u}",
                  static_cast<unsigned long long>(e.seq), e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.sp, e.t0, e.t1,
                  e.t2, e.frame);
  debug_appendf(&out, "],\"emitted\":%d}", listed ? 1 : 0);
  debug_server_send_line(out.c_str());
}

void handle_dirty_flow_log(int id, const char* request) {
  const LogFilter f = log_filter(request, "target_lo", "target_hi");
  const DirtyRamFlowRecord& e = g_dirty_ram_flow_log;
  // The same test as insn_held and block_held, written out here because no other handler reads the
  // flow record.
  const bool held = g_dirty_ram_flow_log_seq > 0 && e.seq == g_dirty_ram_flow_log_seq;
  std::string out;
  debug_appendf(&out,
                "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\","
                "\"entries\":[",
                id, static_cast<unsigned long long>(g_dirty_ram_flow_log_seq), held ? 1 : 0, f.lo, f.hi);
  // A flow record has both a pc and a target, and the window applies to the target. Filtering by
  // the source address is left to the caller.
  const bool listed = held && f.keeps(e.target);
  if (listed)
    debug_appendf(&out,
                  "{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                  "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                  static_cast<unsigned long long>(e.seq), e.pc, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.sp, e.frame);
  debug_appendf(&out, "],\"emitted\":%d}", listed ? 1 : 0);
  debug_server_send_line(out.c_str());
}

void handle_dirty_insn_log(int id, const char* request) {
  const LogFilter f = log_filter(request, "pc_lo", "pc_hi");
  // Reduced to 0 or 1 because the value is repeated in the reply.
  const int changed_only = json_get_int(request, "changed_only", 0) != 0 ? 1 : 0;
  const DirtyRamInsnLog& e = g_dirty_ram_insn_log;
  const bool held = insn_held();
  std::string out;
  debug_appendf(&out,
                "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
                "\"changed_only\":%d,\"entries\":[",
                id, static_cast<unsigned long long>(g_dirty_ram_insn_log_seq), held ? 1 : 0, f.lo, f.hi,
                changed_only);
  // With changed_only set, a record whose s0 is the same before and after the instruction is left
  // out. Changes to other registers do not count: an instruction that writes v0 alone is dropped.
  const bool listed = held && f.keeps(e.pc) && !(changed_only && e.before_s0 == e.after_s0);
  if (listed) append_insn(&out, e, true);
  debug_appendf(&out, "],\"emitted\":%d}", listed ? 1 : 0);
  debug_server_send_line(out.c_str());
}

void handle_dirty_insn_dump_file(int id, const char* request) {
  std::string record;
  // The dump reads no address window or changed_only flag; the held record is written whatever its
  // pc. record stays empty when nothing is held, and the held argument below keeps the reply's
  // "entries" in step with that.
  if (insn_held()) append_insn(&record, g_dirty_ram_insn_log, false);
  dump_file(id, request, "dirty_insn_log.json", insn_held(), record);
}

void handle_dirty_block_dump_file(int id, const char* request) {
  std::string record;
  const DirtyRamBlockRecord& e = g_dirty_ram_block_log;
  // The entry has the same keys as in handle_dirty_block_log, with sp placed after t2. Readers
  // that look values up by key see no difference.
  if (block_held())
    debug_appendf(&record,
                  "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                  "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\","
                  "\"sp\":\"0x%08X\",\"frame\":%u}",
                  static_cast<unsigned long long>(e.seq), e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.t2,
                  e.sp, e.frame);
  dump_file(id, request, "dirty_block_log.json", block_held(), record);
}

void handle_dirty_insn_gate(int id, const char* request) {
  // A request that names one bound keeps the other from an earlier command. The bounds are stored
  // as given, without reduction to a physical address, and the reply shows both as they now stand.
  hex_arg(request, "lo", &s_watch.gate_lo);
  hex_arg(request, "hi", &s_watch.gate_hi);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}", id, s_watch.gate_lo,
                        s_watch.gate_hi);
}

void handle_insn_freeze(int id, const char* request) {
  uint32_t address = 0;
  // Without addr the earlier freeze address stays in force, so the command can be repeated to
  // start again at the same place. nth does not work that way: left out, it goes back to 1.
  if (hex_arg(request, "addr", &address)) g_insn_freeze_addr = address & kPhysMask;
  g_insn_freeze_nth = static_cast<uint32_t>(json_get_int(request, "nth", 1));
  // The hit count has to restart with a new nth, or hits from the previous run would count towards
  // it. Clearing the frozen flag releases a log that an earlier freeze had stopped.
  g_insn_freeze_count = 0;
  g_insn_log_frozen = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}", id, g_insn_freeze_addr,
                        g_insn_freeze_nth);
}

void handle_insn_freeze_status(int id, const char*) {
  // Changes nothing, so it can be polled while waiting for a freeze. The log's sequence number is
  // included so that two replies show whether the log is still moving.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,\"insn_log_seq\":%llu}",
      id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen,
      static_cast<unsigned long long>(g_dirty_ram_insn_log_seq));
}

void handle_insn_freeze_target(int id, const char* request) {
  hex_arg(request, "target", &s_watch.freeze_target);
  // The log is released and the old snapshot made invalid even when the request has no target, in
  // which case the previous target stays. Sending the command without arguments thus starts the
  // same target afresh.
  g_insn_log_frozen = 0;
  s_watch.target_snapshot.valid = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}", id, s_watch.freeze_target);
}

void handle_insn_freeze_snapshot(int id, const char*) {
  // The registers are printed even while valid is 0, so a client must test valid before using
  // them. "target" is the current setting and is not stored in the snapshot.
  const RegisterSnapshot& s = s_watch.target_snapshot;
  std::string out;
  debug_appendf(&out,
                "{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
                "\"target\":\"0x%08X\",\"regs\":",
                id, s.valid, s.pc, s.insn, s.tcb, s_watch.freeze_target);
  append_regs(&out, s.regs);
  out += '}';
  debug_server_send_line(out.c_str());
}

void handle_s3_smear_watch(int id, const char* request) {
  DirtyWatches& w = s_watch;
  // A new lo starts a whole new window: hi and excl are zeroed first so that neither survives from
  // the previous one, and the old capture is made invalid. If hi is then missing, as with lo 0x100
  // alone, hi is 0 and the reply says armed false. Without lo, any hi or excl in the request is
  // ignored and the command just reports.
  if (hex_arg(request, "lo", &w.smear_lo)) {
    w.smear_hi = w.smear_excl = 0;
    hex_arg(request, "hi", &w.smear_hi);
    hex_arg(request, "excl", &w.smear_excl);
    w.smear_valid = 0;
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\",\"valid\":%d,"
      "\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\",\"call_target\":\"0x%08X\","
      "\"frame\":%u}",
      id, w.smear_lo < w.smear_hi ? "true" : "false", w.smear_lo, w.smear_hi, w.smear_excl, w.smear_valid, w.smear_pc,
      w.smear_insn, w.smear_old, w.smear_new, w.smear_call, w.smear_frame);
}

void handle_callret_watch(int id, const char* request) {
  uint32_t lo = 0, hi = 0;
  const bool has_lo = hex_arg(request, "lo", &lo);
  const bool has_hi = hex_arg(request, "hi", &hi);
  // Taken before anything changes. It is used by the two paths that leave the window alone, the
  // error for a lone lo and the listing; the arming path asks callret_armed() again after storing
  // the new bounds.
  const char* armed = callret_armed() ? "true" : "false";
  // Tested first, so a disarm flag wins even when lo and hi are sent with it. A lone lo of 0 is
  // also accepted as a request to stop, but lo 0 together with hi goes on to arm a window that
  // starts at 0.
  if (json_get_int(request, "disarm", 0) != 0 || (has_lo && !has_hi && lo == 0)) {
    const bool legacy = json_get_int(request, "disarm", 0) == 0;
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
    return debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"%s}", id,
        legacy ? ",\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"" : "");
  }
  if (has_lo && has_hi) {
    g_callret_lo = lo;
    g_callret_hi = hi;
    // Setting the counter to 0 is what empties the ring. The old records stay in the array, but
    // the listing covers just the entries below the counter, so they no longer appear. The bounds
    // are stored even when hi is not above lo, and the note then tells the caller that nothing is
    // being recorded.
    g_callret_seq = 0;
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}", id, lo,
                                 hi, callret_armed() ? "true" : "false",
                                 callret_armed() ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
  }
  // A lone nonzero lo changes nothing and is answered with an error that shows the window still in
  // force. A lone hi does not come here; it falls through to the listing.
  if (has_lo)
    return debug_server_send_fmt(
        "{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
        "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}",
        id, armed, g_callret_lo, g_callret_hi);
  // The counter is copied once so that the start, the end and the reported total of the listing
  // agree.
  const uint64_t total = g_callret_seq;
  const uint64_t n = std::min<uint64_t>(total, kCallretRingSize);
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":[",
                id, armed, g_callret_lo, g_callret_hi, static_cast<unsigned long long>(total));
  // Lists the last n records, oldest first. If the ring had 4 slots and 6 records had been made, n
  // would be 4 and q would run from 2 to 5, reading slots 2, 3, 0 and 1.
  for (uint64_t q = total - n; q < total; ++q) {
    // The mask stands in for a remainder and is right only while kCallretRingSize is a power of
    // two.
    const DirtyRamCallret& r = g_callret_ring[q & (kCallretRingSize - 1)];
    // Keys ending in _b hold values from before the call, those ending in _a from after it. Some
    // short keys have a differently named member behind them: path is exit_code, esc is
    // escape_reason, dstatic is static_hits and dexc is freeze_count.
    debug_appendf(&out,
                  "%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
                  "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
                  "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,"
                  "\"rfe\":%u,\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,"
                  "\"last_func\":\"0x%08X\"}",
                  q == total - n ? "" : ",", static_cast<unsigned long long>(r.cycle), r.frame, r.pc, r.target,
                  r.exit_code, r.sp_before, r.ra_before, r.s0_before, r.s3_before, r.pc_after, r.ra_after, r.sp_after,
                  r.s0_after, r.s3_after, r.v0_after, r.call_bail, r.rfe_escape, r.escape_reason, r.in_exception,
                  r.static_hits, r.blocks, r.freeze_count, r.current_func);
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

void handle_ra_load_watch(int id, const char* request) {
  // A new value makes the earlier capture invalid, since it belonged to the previous watch. Its
  // registers are not cleared and are still printed, so valid is what tells a client whether they
  // apply.
  if (hex_arg(request, "value", &s_watch.ra_watch)) s_watch.ra_snapshot.valid = 0;
  const RegisterSnapshot& s = s_watch.ra_snapshot;
  std::string out;
  debug_appendf(&out,
                "{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
                "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":",
                id, s_watch.ra_watch, s.valid, s.pc, s.insn, s.before_ra, s.src_addr);
  append_regs(&out, s.regs);
  out += '}';
  debug_server_send_line(out.c_str());
}
