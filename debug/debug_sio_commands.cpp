// Serial port and memory-card trace commands: the arming audit, pacing and burst state, the byte and
// interrupt rings with windows around one byte, card images, card transactions, the card read summary
// and data writes, pad/card hand-off events, and two traces the server owns (control-register writes
// and the card-manager trace) that nothing in this program appends to, so they answer empty lists.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "debug/debug_commands.h"
#include "debug/debug_server_internal.h"
#include "diag/event_ring.h"
#include "input/memcard.h"
#include "input/sio.h"

namespace {

// One entry of the control-register trace. seq is its place in the trace, while byte_seq is the
// serial byte number that the window command selects by.
struct SioCtrlRegRecord {
  uint64_t seq;
  uint32_t pc, func, value, byte_seq, cpu_pc, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask;
  uint8_t width, in_exc, ctr;
};
constexpr uint32_t kSioCtrlRegRing = 65536;
// Static storage, so it starts zeroed; with the usual alignment a record takes 80 bytes and the
// array 5 MiB.
SioCtrlRegRecord s_ctrl_reg[kSioCtrlRegRing];
// A running total, not a slot: record s sits in slot s % 65536, so once the total passes the ring
// size the newest 65536 records remain.
uint64_t s_ctrl_reg_seq = 0;

struct CardMgrRecord {
  uint64_t seq;
  uint32_t func, ra, pc, a0, a1, a2, a3, v0, t0, t1, frame;
  uint32_t words[24];
  uint32_t rep;
  uint8_t src;
};
constexpr uint32_t kCardMgrRing = 65536;
CardMgrRecord s_card_mgr[kCardMgrRing];
uint64_t s_card_mgr_seq = 0;
// The names pair with CardMgrRecord::words by index, so the two must change together.
const char* const kCardMgrKeys[24] = {"s9f20", "s9f24", "s9f28", "s9f2c", "s9f30", "s9f34", "s7258", "s725c",
                                      "s7264", "s74bc", "s7500", "s7504", "s7508", "s750c", "s7510", "s7514",
                                      "s7518", "s751c", "s7520", "s7528", "s752c", "s7558", "s7568", "s756c"};

// The newest `count` records of a ring of `size` with write index `index` and `total` records
// written: the count clamped to [1, high] and, while the ring has not wrapped, to the total.
uint32_t newest_window(int count, uint32_t high, uint32_t total, uint32_t size) {
  // A count of 0 or below becomes 1. Callers pass the number of records kept as total and handle
  // an empty ring themselves: asking for 64 when 10 are kept gives 10. A full ring needs no second
  // limit, since high equals its size in those calls.
  uint32_t c = static_cast<uint32_t>(std::clamp(count, 1, static_cast<int>(high)));
  if (total < size) c = std::min(c, total);
  return c;
}

// Entries go out as fragments of one open JSON array. The first flag suppresses the separating
// comma, so a caller that skips records must base it on entries sent, not on its loop index.
void add_sio_trace_record(const SioTraceRecord& r, bool first) {
  debug_server_send_fmt(
      "%s{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,\"dev_post\":%d,"
      "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,\"ctr\":%d,\"sr\":\"0x%08X\","
      "\"slot0\":%d,\"slot1\":%d}",
      first ? "" : ",", r.seq, r.tx, r.rx, r.mc_pre, r.mc_post, r.dev_pre, r.dev_post, r.ctrl, r.func, r.abort, r.irq_cd,
      r.in_exc, r.ctr, r.sr, r.slot0, r.slot1);
}

const char* irq_source_name(uint8_t src) { return src == 1 ? "card" : src == 2 ? "pad" : "unknown"; }

// ctrl is cut to 16 bits to match its four printed hex digits.
void add_sio_irq_record(const SioIrqRecord& r, bool first) {
  debug_server_send_fmt(
      "%s{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,\"active_device\":%u,"
      "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,\"i_stat_before\":\"0x%08X\","
      "\"i_stat_after\":\"0x%08X\"}",
      first ? "" : ",", r.seq, irq_source_name(r.src), r.slot, r.delay, r.byte_seq, r.mc_state, r.active_device,
      r.ctrl & 0xFFFFu, r.func, r.counter_7514, r.i_stat_before, r.i_stat_after);
}

void add_ctrl_reg_record(const SioCtrlRegRecord& r, bool first) {
  debug_server_send_fmt(
      "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"value\":\"0x%08X\",\"byte_seq\":%u,\"cpu_pc\":\"0x%08X\","
      "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
      "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\","
      "\"imask\":\"0x%08X\",\"width\":%u,\"in_exc\":%u,\"ctr\":%u}",
      first ? "" : ",", static_cast<unsigned long long>(r.seq), r.pc, r.func, r.value, r.byte_seq, r.cpu_pc, r.ra, r.sp,
      r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.sr, r.epc, r.istat, r.imask, r.width, r.in_exc, r.ctr);
}

// The window byte_seq - before .. byte_seq + after of the window commands; -1 when byte_seq is missing.
struct SeqWindow {
  // Both ends are inclusive, and 64 bits wide so that byte_seq + after cannot overflow.
  uint64_t lo, hi;
};
bool byte_seq_window(int id, const char* request, int* byte_seq, SeqWindow* window) {
  *byte_seq = json_get_int(request, "byte_seq", -1);
  // A negative value is treated as missing. The error reply is sent here, so a caller that gets
  // false must return without replying again.
  if (*byte_seq < 0) {
    debug_send_error(id, "missing byte_seq");
    return false;
  }
  const int before = json_get_int(request, "before", 8), after = json_get_int(request, "after", 16);
  const uint64_t at = static_cast<uint64_t>(*byte_seq);
  // The start stops at 0 instead of wrapping, and a negative before or after counts as 0. With the
  // defaults, byte 100 gives 92..116 and byte 5 gives 0..21.
  window->lo = before >= *byte_seq ? 0 : at - static_cast<uint64_t>(std::max(before, 0));
  window->hi = after < 0 ? at : at + static_cast<uint64_t>(after);
  return true;
}

}  // namespace

// ---- Serial port ----

void handle_sio_arm_audit(int id, const char*) {
  // Rows are devices in the order of kNames; columns follow the order in which they are printed
  // below.
  uint32_t audit[3][7] = {};
  sio_get_card_arm_audit(audit);
  static const char* const kNames[3] = {"card", "pad", "none"};
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                        static_cast<int>(sio_get_card_arm_countdown_after()));
  for (int i = 0; i < 3; ++i)
    debug_server_send_fmt("%s\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
                          "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                          i ? "," : "", kNames[i], audit[i][0], audit[i][1], audit[i][2], audit[i][3], audit[i][4] & 0xFFFFu,
                          audit[i][5] & 0xFFFFu, audit[i][6] & 0xFFFFu);
  debug_server_send_line("}}");
}

void handle_sio_burst_stats(int id, const char*) {
  SioBurstStats b{};
  sio_get_burst_stats(&b);
  // The field order is a contract with sio_get_burst_stats: 0 to 7 are printed in sequence, and 8
  // is the code of the last break reason, shown as n/a unless it is 1, 2 or 3.
  const uint64_t* f = b.fields;
  const char* reason = f[8] == 1 ? "idle" : f[8] == 2 ? "mode_clear" : f[8] == 3 ? "capped" : "n/a";
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
                        "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
                        "\"last_break_reason\":\"%s\"}",
                        id, static_cast<unsigned long long>(f[0]), static_cast<unsigned long long>(f[1]),
                        static_cast<unsigned long long>(f[2]), static_cast<unsigned long long>(f[3]),
                        static_cast<unsigned long long>(f[4]), static_cast<unsigned long long>(f[5]),
                        static_cast<unsigned long long>(f[6]), static_cast<unsigned long long>(f[7]), reason);
}

void handle_pace_state(int id, const char*) {
  SioPaceState p{};
  sio_get_pace_state(&p);
  const char* owner = p.bus_owner == 0 ? "none" : p.bus_owner == 1 ? "card" : p.bus_owner == 2 ? "pad" : "unknown";
  using ull = unsigned long long;
  // timing_active comes straight from a global, the other values from the snapshot p. Any model
  // other than 1 is named access_legacy.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,\"shift_active\":%llu,"
      "\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,\"ack_remaining\":%llu,\"bus_owner\":\"%s\","
      "\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,\"tx_writes_dropped_busy\":%llu,"
      "\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,\"tx_buffer_promoted_during_card\":%llu,"
      "\"pad_byte_processed_in_card_data\":%llu,\"cross_device_pad_during_card\":%llu}",
      id, p.model == 1 ? "cycle_paced" : "access_legacy", ull(p.quantum), g_sio_timing_active, ull(p.shift_active),
      ull(p.shift_remaining), ull(p.buf_full), ull(p.ack_pending), ull(p.ack_remaining), owner, ull(p.bus_byte_index),
      ull(p.buffered_writes), ull(p.dropped_writes), ull(p.cross_drops), ull(p.promotions), ull(p.promotions_card),
      ull(p.pad_bytes_card), ull(p.cross_pad_bytes_card));
}

void handle_sio_trace(int id, const char* request) {
  const SioTraceRecord* ring = nullptr;
  uint32_t index = 0;
  const uint32_t total = sio_get_trace(&ring, &index), kept = sio_trace_kept();
  // The limit is the number of records kept, not the total reported to the client. An empty ring
  // is handled apart, giving a count of 0.
  const uint32_t count = kept ? newest_window(json_get_int(request, "count", 64), kSioRingRecords, kept, kSioRingRecords) : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total,
                        static_cast<int>(count));
  // index is the next slot to write, so going back count slots finds the oldest record to list.
  // Adding the ring size handles the wrap: index 3 and count 10 start 7 slots before the end of
  // the array.
  const uint32_t start = (index - count + kSioRingRecords) % kSioRingRecords;
  for (uint32_t i = 0; i < count; ++i) add_sio_trace_record(ring[(start + i) % kSioRingRecords], i == 0);
  debug_server_send_line("]}");
}

void handle_sio_trace_window(int id, const char* request) {
  const int seq = json_get_int(request, "seq", -1);
  if (seq < 0) return debug_send_error(id, "missing seq");
  const int before = std::max(json_get_int(request, "before", 8), 0);
  const int after = std::max(json_get_int(request, "after", 16), 0);
  const SioTraceRecord* ring = nullptr;
  uint32_t index = 0;
  const uint32_t total = sio_get_trace(&ring, &index);
  const uint64_t oldest = total - sio_trace_kept();
  // The window is cut to the records still held. With 1000 written and kept, seq 500 gives
  // 492..516 by default, while seq 2000 gives a start of 1992 above an end of 999, so the list is
  // empty.
  uint64_t lo = before >= seq ? oldest : static_cast<uint64_t>(seq - before);
  lo = std::max(lo, oldest);
  const uint64_t hi = std::min<uint64_t>(static_cast<uint64_t>(seq) + static_cast<uint64_t>(after),
                                         total ? total - 1 : 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%llu,\"seq\":%d,\"entries\":[", id, total,
                        static_cast<unsigned long long>(oldest), seq);
  int emitted = 0;
  // The test on total matters for an empty ring, where lo and hi can both be 0 and one unwritten
  // slot would otherwise be looked at.
  for (uint64_t s = lo; total && s <= hi; ++s) {
    const SioTraceRecord& r = ring[s % kSioRingRecords];
    // A slot is listed if it holds the sequence number expected there; a mismatch is left out
    // rather than reported in the wrong place.
    if (r.seq != static_cast<uint32_t>(s)) continue;
    add_sio_trace_record(r, emitted == 0);
    ++emitted;
  }
  debug_server_send_fmt("],\"emitted\":%d}", emitted);
}

void handle_sio_irq_dump(int id, const char* request) {
  const int src = json_get_int(request, "src", -1);
  const SioIrqRecord* ring = nullptr;
  uint32_t index = 0;
  const uint32_t total = sio_get_irq_ring(&ring, &index), kept = sio_irq_kept();
  // The newest records are chosen first and filtered afterwards, so shown can exceed emitted: a
  // source filter does not reach further back to fill the count.
  const uint32_t shown = kept ? newest_window(json_get_int(request, "count", 64), kSioRingRecords, kept, kSioRingRecords) : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%d,\"entries\":[", id, total,
                        static_cast<int>(shown), src);
  const uint32_t start = (index - shown + kSioRingRecords) % kSioRingRecords;
  int emitted = 0;
  for (uint32_t i = 0; i < shown; ++i) {
    const SioIrqRecord& r = ring[(start + i) % kSioRingRecords];
    // Here 1 and 2 filter and other values mean no filter, whereas handle_sio_irq_window takes any
    // non-negative src as a filter.
    if ((src == 1 || src == 2) && r.src != src) continue;
    add_sio_irq_record(r, emitted == 0);
    ++emitted;
  }
  debug_server_send_fmt("],\"emitted\":%d}", emitted);
}

// Unlike the dump, this walks the whole kept part of the ring without a count limit, because the
// window is given in serial byte numbers, which do not translate into ring slots.
void handle_sio_irq_window(int id, const char* request) {
  int byte_seq = 0;
  SeqWindow window{};
  if (!byte_seq_window(id, request, &byte_seq, &window)) return;
  const int src = json_get_int(request, "src", -1);
  const SioIrqRecord* ring = nullptr;
  uint32_t index = 0;
  const uint32_t total = sio_get_irq_ring(&ring, &index);
  const uint32_t available = sio_irq_kept();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,\"entries\":[",
                        id, total, available, byte_seq, src);
  // When the ring is full, available equals its size and this comes out as index, the oldest slot.
  const uint32_t start = (index - available + kSioRingRecords) % kSioRingRecords;
  int emitted = 0;
  for (uint32_t i = 0; i < available; ++i) {
    const SioIrqRecord& r = ring[(start + i) % kSioRingRecords];
    if (r.byte_seq < window.lo || r.byte_seq > window.hi || (src >= 0 && r.src != src)) continue;
    add_sio_irq_record(r, emitted == 0);
    ++emitted;
  }
  debug_server_send_fmt("],\"emitted\":%d}", emitted);
}

void handle_sio_ctrl_reg_trace(int id, const char* request) {
  const uint64_t available = std::min<uint64_t>(s_ctrl_reg_seq, kSioCtrlRegRing);
  // A count of 0 is allowed here and returns the totals alone; a larger request is cut to what the
  // ring holds.
  const uint64_t count = std::min<uint64_t>(std::clamp(json_get_int(request, "count", 200), 0, 65536), available);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                        static_cast<unsigned long long>(s_ctrl_reg_seq), static_cast<unsigned long long>(available));
  // s is the record's number since the last clear, turned into a slot by the modulo. Nothing is
  // skipped, so the starting number marks the first entry.
  for (uint64_t s = s_ctrl_reg_seq - count; s < s_ctrl_reg_seq; ++s)
    add_ctrl_reg_record(s_ctrl_reg[s % kSioCtrlRegRing], s == s_ctrl_reg_seq - count);
  debug_server_send_line("]}");
}

void handle_sio_ctrl_reg_window(int id, const char* request) {
  int byte_seq = 0;
  SeqWindow window{};
  if (!byte_seq_window(id, request, &byte_seq, &window)) return;
  const uint64_t available = std::min<uint64_t>(s_ctrl_reg_seq, kSioCtrlRegRing);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
                        static_cast<unsigned long long>(s_ctrl_reg_seq), static_cast<unsigned long long>(available),
                        byte_seq);
  int emitted = 0;
  // Starts at the oldest record held. Records outside the window are skipped, so the comma depends
  // on emitted instead of on s.
  for (uint64_t s = s_ctrl_reg_seq - available; s < s_ctrl_reg_seq; ++s) {
    const SioCtrlRegRecord& r = s_ctrl_reg[s % kSioCtrlRegRing];
    if (r.byte_seq < window.lo || r.byte_seq > window.hi) continue;
    add_ctrl_reg_record(r, emitted == 0);
    ++emitted;
  }
  debug_server_send_fmt("],\"emitted\":%d}", emitted);
}

void handle_sio_ctrl_reg_clear(int id, const char*) {
  // Before the ring wraps, the used records fill the slots from 0 upwards, so zeroing that prefix
  // is enough; after a wrap the limit covers the whole array. This must precede the counter reset,
  // which would make the size 0.
  std::memset(s_ctrl_reg, 0, static_cast<size_t>(std::min<uint64_t>(s_ctrl_reg_seq, kSioCtrlRegRing)) * sizeof s_ctrl_reg[0]);
  s_ctrl_reg_seq = 0;
  debug_send_ok(id);
}

// Commands whose traces this program does not keep: their request shapes, always empty.
void handle_chain_trace(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

void handle_sio_pc_trace(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
  debug_server_send_line("]}");
}

void handle_sio_pc_window(int id, const char* request) {
  const int byte_seq = json_get_int(request, "byte_seq", -1);
  // The argument is checked even though the list is empty, so a request without byte_seq still
  // gets an error.
  if (byte_seq < 0) return debug_send_error(id, "missing byte_seq");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[],\"emitted\":0}",
                        id, byte_seq);
}

// ---- Memory cards ----

void handle_card_buffer_dump(int id, const char* request) {
  const int slot = json_get_int(request, "slot", 0);
  const int offset = json_get_int(request, "offset", 0);
  int len = json_get_int(request, "len", 256);
  if (slot != 0 && slot != 1) return debug_send_error(id, "bad slot");
  // The cast turns a negative offset into a huge value, so one comparison rejects both ends. An
  // offset of exactly 131072, the size of a card image, passes here, leaves len at 0 and ends in
  // the read error below.
  if (static_cast<uint32_t>(offset) > 131072u) return debug_send_error(id, "bad offset");
  if (len <= 0) return debug_send_error(id, "bad len");
  // Cuts the request at the end of the card: offset 131000 with len 256 leaves 72 bytes.
  len = std::min(len, 131072 - offset);
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[static_cast<size_t>(std::max(len, 1))]);
  if (!bytes) return debug_send_error(id, "alloc failed");
  const uint32_t read =
      len > 0 ? memcard_debug_read_buffer(slot, static_cast<uint32_t>(offset), static_cast<uint32_t>(len), bytes.get()) : 0;
  if (read == 0) return debug_send_error(id, "slot empty or read failed");
  // Two hex digits per byte plus 128 characters for the rest of the reply, so a whole card takes
  // 262272. The len sent back is the number of bytes read, not the number asked for.
  ReplyText out(static_cast<size_t>(read) * 2 + 128);
  if (!out.ok()) return debug_send_error(id, "alloc failed");
  out.add("{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%d,\"hex\":\"", id, slot, offset,
          static_cast<int>(read));
  out.add_hex(bytes.get(), read);
  out.add("\"}");
  debug_server_send_line(out.c_str());
}

namespace {
void add_card_txn(const SioCardTxn& t, bool first, bool live) {
  debug_server_send_fmt(
      "%s{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
      "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\",\"end_reason\":\"%s\","
      "\"terminal_state\":%u,\"live\":%s,\"tx\":[",
      first ? "" : ",", t.seq, t.slot, t.cmd, t.sector, t.bytes, t.acks, t.start_byte_seq, t.end_byte_seq, t.start_func,
      t.end_func, sio_card_txn_reason_name(t.end_reason), t.terminal_state, live ? "true" : "false");
  // At most 256 bytes of each direction are printed, while the bytes field still gives the
  // recorded number.
  const int n = std::min<int>(t.bytes, 256);
  // Each byte takes up to seven characters, a comma and the quoted 0xNN, so 256 of them need 1792
  // and leave room for the terminator.
  char text[256 * 7 + 8];
  for (const uint8_t* bytes : {t.tx, t.rx}) {
    size_t at = 0;
    for (int i = 0; i < n; ++i) at += std::snprintf(text + at, sizeof text - at, "%s\"0x%02X\"", i ? "," : "", bytes[i]);
    // Needed when n is 0: the loop then writes nothing and the buffer would be sent uninitialised.
    text[at] = '\0';
    // Comparing the pointer tells which pass this is: after tx the rx array is opened, after rx
    // the record is closed.
    debug_server_send_fmt("%s%s", text, bytes == t.tx ? "],\"rx\":[" : "]}");
  }
}
}  // namespace

void handle_card_txn_dump(int id, const char* request) {
  const int slot = json_get_int(request, "slot", -1);
  const SioCardTxn* ring = nullptr;
  uint32_t index = 0;
  int open = 0;
  const uint32_t total = sio_get_card_txns(&ring, &index, &open), kept = sio_card_txns_kept();
  const uint32_t count = kept ? newest_window(json_get_int(request, "count", 16), kSioTxnRing, kept, kSioTxnRing) : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%d,\"entries\":[",
                        id, total, open ? "true" : "false", slot, static_cast<int>(count));
  const uint32_t start = (index - count + kSioTxnRing) % kSioTxnRing;
  int emitted = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const SioCardTxn& t = ring[(start + i) % kSioTxnRing];
    // The slot filter works within the newest count transactions, so a filtered reply may hold
    // fewer than count.
    if (slot >= 0 && t.slot != slot) continue;
    add_card_txn(t, emitted == 0, false);
    ++emitted;
  }
  // The transaction in progress is fetched apart from the ring. It comes last, is marked live,
  // passes the same slot filter, and adds to emitted but not to count.
  const SioCardTxn* live = sio_get_card_txn_live();
  if (live && (slot < 0 || live->slot == slot)) {
    add_card_txn(*live, emitted == 0, true);
    ++emitted;
  }
  debug_server_send_fmt("],\"emitted\":%d}", emitted);
}

void handle_card_read_summary(int id, const char*) {
  const CardReadSummaryEntry* entries = nullptr;
  const int count = card_read_summary_get(&entries);
  ReplyText out(16 * 1024);
  if (!out.ok()) return debug_send_error(id, "oom");
  out.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%d,\"entries\":[", id, static_cast<uint32_t>(count),
          kCardReadSummaryMax);
  // An entry is started while at least 513 of the 16384 characters are free, room for it and the
  // closing brackets. The count field has already been sent, so it can exceed the entries listed.
  for (int i = 0; i < count && out.size() <= 15871; ++i) {
    const CardReadSummaryEntry& e = entries[i];
    // Sixteen bytes make 32 digits plus the terminator; each snprintf writes its own terminator,
    // which the next pair overwrites.
    char peek[33];
    for (int b = 0; b < 16; ++b) std::snprintf(peek + b * 2, 3, "%02X", e.data[b]);
    out.add("%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
            "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\","
            "\"data_peek\":\"%s\"}",
            i ? "," : "", static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cyc), e.slot, e.cmd,
            e.sector, e.checksum, e.data_idx, e.current_func, e.last_store_pc, e.dest_ram, peek);
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

void handle_card_data_writes(int id, const char* request) {
  const CardDataWriteEntry* ring = nullptr;
  uint64_t total = 0;
  uint32_t head = 0;
  const int avail = card_data_writes_get(&ring, &total, &head);
  // Clamped to 1..kCardDataWrites and then to what is available, so an empty ring gives 0 in spite
  // of the lower limit.
  const int count = std::min(std::clamp(json_get_int(request, "count", 256), 1, static_cast<int>(kCardDataWrites)), avail);
  ReplyText out(64 * 1024);
  if (!out.ok()) return debug_send_error(id, "oom");
  out.add("{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%d,\"entries\":[", id,
          static_cast<unsigned long long>(total), static_cast<uint32_t>(avail), count);
  const uint32_t start = (head - static_cast<uint32_t>(count) + kCardDataWrites) % kCardDataWrites;
  // More than 512 of the 65536 characters must be free before an entry is added, so a long list
  // may end early although count still states the full selection.
  for (int i = 0; i < count && out.size() < 65024; ++i) {
    const CardDataWriteEntry& e = ring[(start + static_cast<uint32_t>(i)) % kCardDataWrites];
    out.add("%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,"
            "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
            i ? "," : "", static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cyc), e.addr,
            e.value, e.width, e.mc_state, e.mc_idx, e.slot, e.store_pc, e.func);
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

void handle_card_handoff(int id, const char* request) {
  uint32_t index = 0;
  uint64_t total = 0;
  const SioCardHandoff* ring = sio_get_card_handoff(&index, &total);
  const uint32_t cap = sio_card_handoff_cap();
  const int wanted = std::max(json_get_int(request, "count", 64), 0);
  // Limited by the request, the capacity and the events recorded. Staying within cap also keeps
  // the slot arithmetic in the loop from going below zero.
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(std::min<uint64_t>(wanted, cap), total));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
                        sio_card_handoff_armed(), static_cast<int>(total), static_cast<int>(count));
  for (uint32_t i = 0; i < count; ++i) {
    // index is the next slot to write: with cap 8, index 2 and count 3 the slots read are 7, 0 and
    // 1, oldest first.
    const SioCardHandoff& e = ring[(index + cap - count + i) % cap];
    debug_server_send_fmt("%s{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                          "\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
                          i ? "," : "", sio_card_handoff_kind_name(e.kind), e.byte, e.imask, e.store_pc, e.func,
                          e.ctrl & 0xFFFFu, e.stat & 0xFFFFu, e.card_state, static_cast<unsigned long long>(e.cycle));
  }
  debug_server_send_line("]}");
}

void handle_card_mgr_trace(int id, const char* request) {
  const int count = std::clamp(json_get_int(request, "count", 256), 1, 65536);
  const bool newest_first = json_get_int(request, "newest", 0) != 0;
  const int before = json_get_int(request, "before", -1);
  const uint64_t total = s_card_mgr_seq;
  const uint64_t oldest = total > kCardMgrRing ? total - kCardMgrRing : 0;
  // before is an exclusive upper bound that allows paging: a client passes the lowest seq it has
  // received and gets the records that precede it.
  const uint64_t bound = before >= 0 ? std::min<uint64_t>(static_cast<uint64_t>(before), total) : total;
  // After 100000 records the oldest held is 34464. With before 40000 and count 256 this selects
  // 39744 to 39999. A bound at or below the oldest gives 0, which also avoids an unsigned wrap in
  // the subtraction.
  const uint64_t listed = bound > oldest ? std::min<uint64_t>(static_cast<uint64_t>(count), bound - oldest) : 0;
  // Sized for 688 characters per record and 256 for the enclosing text. The loop asks for the same
  // 688 before it starts an entry, so the two numbers must change together if fields are added.
  ReplyText out(static_cast<size_t>(listed) * 688 + 256);
  if (!out.ok()) return debug_send_error(id, "oom");
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
          static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest));
  for (uint64_t i = 0; i < listed && out.remaining() >= 688; ++i) {
    // Both orders cover the same records; newest walks them downwards from bound - 1.
    const uint64_t seq = newest_first ? bound - 1 - i : bound - listed + i;
    const CardMgrRecord& r = s_card_mgr[seq % kCardMgrRing];
    out.add("%s{\"seq\":%llu,\"src\":%u,\"rep\":%u,\"frame\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
            "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"v0\":\"0x%08X\",\"t0\":\"0x%08X\","
            "\"t1\":\"0x%08X\"",
            i ? "," : "", static_cast<unsigned long long>(r.seq), r.src, r.rep, r.frame, r.func, r.pc, r.ra, r.a0, r.a1,
            r.a2, r.a3, r.v0, r.t0, r.t1);
    for (int w = 0; w < 24; ++w) out.add(",\"%s\":\"0x%08X\"", kCardMgrKeys[w], r.words[w]);
    out.add("}");
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

void handle_card_mgr_clear(int id, const char*) {
  // As in handle_sio_ctrl_reg_clear, the used prefix is zeroed while the counter still gives its
  // length.
  std::memset(s_card_mgr, 0, static_cast<size_t>(std::min<uint64_t>(s_card_mgr_seq, kCardMgrRing)) * sizeof s_card_mgr[0]);
  s_card_mgr_seq = 0;
  debug_send_ok(id);
}

void handle_card_trace_dump(int id, const char* request) {
  const int count = std::min(json_get_int(request, "count", 200), 65536);
  char text[32];
  // The presence of either address bound sets the flag; the text itself is not used.
  const bool filtered = json_get_str(request, "addr_lo", text, sizeof text) || json_get_str(request, "addr_hi", text, sizeof text);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":%d,\"filtered\":%d,\"entries\":[]}", id, count,
                        filtered ? 1 : 0);
}

void handle_card_read_summary_reset(int id, const char*) {
  card_read_summary_reset();
  debug_send_ok(id);
}

void handle_card_data_writes_reset(int id, const char*) {
  card_data_writes_reset();
  debug_send_ok(id);
}
