// The memory card behind the pad port: the sector read/write/identify protocol, the parked state per
// slot (which carries the FLAG byte between commands), transaction records, the hand-off ring, the
// ACK arm audit and the presentation hold.
#include <cstring>

#include "diag/diag_services.h"
#include "diag/event_ring.h"
#include "input/memcard.h"
#include "input/sio_internal.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"

// Runs the card side of the port one received byte at a time. mc_process_byte hands the byte to
// mc_step, a state machine over sio_card whose every path ends in mc_answer, which leaves the
// reply and status bits in sio_port. If a transaction record is open, the byte, its reply and the
// state change are then added to it, and a return to idle closes it. The later functions watch
// this traffic: the hand-off ring logs events once armed, and the hold uses the byte sequence to
// tell whether a transfer still moves.
SioCardState sio_card;
uint32_t sio_card_slot = 0;
SioCardState sio_card_parked[2];

namespace {

SioCardState& C = sio_card;

// Zero-initialised static storage: slots never written cost no memory. Closed transactions are
// kept only while a reader can come (diag_trace_rings_on); s_txn_from as for the byte trace.
SioCardTxn s_txn_ring[kSioTxnRing];
SioCardTxn s_txn_cur;
int s_txn_open = 0;
uint32_t s_txn_seq = 0;
uint32_t s_txn_idx = 0;
// Lowest sequence number still readable in the ring; sio_card_txns_kept subtracts it from
// s_txn_seq.
uint32_t s_txn_from = 0;

constexpr uint32_t kHandoffRing = 256;
SioCardHandoff s_handoff[kHandoffRing];
uint32_t s_handoff_idx = 0;
uint64_t s_handoff_total = 0;
int s_handoff_armed = 0;

SioCardArmAudit s_audit[3];  // card, pad, none

uint32_t s_hold_seq = 0;
uint64_t s_hold_cycle = 0;
int s_hold_known = 0;
constexpr uint64_t kHoldCycles = 5644800;  // one sixth of a second

// Whether the byte in progress asked for an ACK. The status bit cannot tell, because mc_answer
// only ever sets it and an earlier one may still stand.
bool s_acked = false;

void mc_answer(uint8_t rx, bool ack, uint32_t next) {
  sio_port.rx_data = rx;
  sio_port.stat |= kStatTxReady | kStatRxWaiting | kStatTxDone;
  if (ack) sio_port.stat |= kStatAck;
  s_acked = ack;
  C.state = next;
}

// XOR of the seed and all data bytes; callers seed it with both sector bytes. For sector 0x0123
// the seed is 0x01 ^ 0x23 = 0x22, and 128 equal bytes cancel out, so a block of 0xFF gives 0x22.
uint8_t mc_sum(uint8_t seed) {
  for (uint8_t b : C.data) seed ^= b;
  return seed;
}

// The default model writes at the checksum byte, the source model at state 17; both flush at once.
uint8_t mc_commit_write() {
  // A refused write skips the flush, and a negative flush result also turns into 0x4E, so the
  // guest sees 0x47 only when both steps went through.
  if (memcard_write_sector(static_cast<int>(sio_card_slot), C.sector, C.data) != 0) return 0x4E;
  memcard_flush(static_cast<int>(sio_card_slot));
  return memcard_last_flush_result(static_cast<int>(sio_card_slot)) < 0 ? 0x4E : 0x47;
}

void mc_step(uint8_t b) {
  // The source model ends a command in state 23, which answers 0xFF without ACK and never leaves
  // by itself; the default model returns to 0 and can take a new 0x81 at once.
  const bool src = sio_models.card != 0;
  // Taken before the switch, so in state 5 it still describes the previous sector; that case
  // compares again after setting C.sector.
  const bool far = C.sector >= kMemcardSectors;
  switch (C.state) {
    case 0:
      if (b != 0x81) return mc_answer(0xFF, false, 0);
      // The slot is latched here and serves the whole command, including the later write and
      // flush.
      sio_card_slot = sio_port.selected_slot;
      if (!memcard_is_present(static_cast<int>(sio_card_slot))) return mc_answer(0xFF, false, 0);
      ++sio_counters.mc_acks;
      return mc_answer(0xFF, true, 1);
    case 1:
      ++sio_counters.mc_cmds;
      C.cmd = b;
      if (b == 'R' || b == 'W') {
        if (b == 'R') ++sio_counters.mc_reads;
        return mc_answer(C.flag, true, 2);
      }
      // The source model rejects 'S' like an unknown command; the default one goes on to states 19
      // to 22.
      if (b == 'S') return src ? mc_answer(C.flag, false, 23) : mc_answer(C.flag, true, 2);
      return src ? mc_answer(C.flag, false, 23) : mc_answer(0xFF, false, 0);
    case 2: return mc_answer(0x5A, true, 3);
    case 3: return mc_answer(0x5D, true, C.cmd == 'S' ? 19 : 4);
    case 4: C.sector_msb = b; return mc_answer(0x00, true, 5);
    case 5:
      C.sector_lsb = b;
      C.sector = static_cast<uint16_t>(C.sector_msb * 256 + b);
      if (C.cmd == 'W') return mc_answer(C.sector_msb, true, 13);
      // An unreadable sector becomes 0xFF bytes, so the default model still has a full block to
      // send. The source model cuts an out-of-range read off at state 9.
      if (C.sector >= kMemcardSectors || memcard_read_sector(static_cast<int>(sio_card_slot), C.sector, C.data) != 0)
        std::memset(C.data, 0xFF, sizeof C.data);
      C.checksum = mc_sum(C.sector_msb ^ C.sector_lsb);
      return mc_answer(src ? C.sector_msb : 0x00, true, 6);
    case 6: return mc_answer(0x5C, true, 7);
    case 7: return mc_answer(0x5D, true, 8);
    case 8: return mc_answer(src && C.sector >= kMemcardSectors ? 0xFF : C.sector_msb, true, 9);
    case 9:
      if (src && C.sector >= kMemcardSectors) return mc_answer(0xFF, false, 23);
      C.data_idx = 0;
      return mc_answer(C.sector_lsb, true, 10);
    case 10: {
      // data_idx runs from 0 to 127 here; sending the 128th byte moves on to the checksum.
      const uint8_t rx = C.data[C.data_idx & 127];
      ++C.data_idx;
      return mc_answer(rx, true, C.data_idx >= 128 ? 11 : 10);
    }
    case 11: return mc_answer(C.checksum, true, 12);
    case 12:
      ++sio_counters.mc_reads_done;
      card_read_summary_record(static_cast<int>(sio_card_slot), C.cmd, C.sector, C.checksum, C.data_idx, C.data);
      return mc_answer(C.sector < kMemcardSectors ? 0x47 : 0xFF, false, src ? 23 : 0);
    case 13:
      // The byte arriving while the low sector byte is echoed is already data byte 0, so state 14
      // collects the remaining 127.
      C.data[0] = b;
      C.data_idx = 1;
      return mc_answer(C.sector_lsb, true, 14);
    case 14: {
      const uint8_t rx = src ? C.data[(C.data_idx - 1) & 127] : 0x00;
      C.data[C.data_idx & 127] = b;
      ++C.data_idx;
      return mc_answer(rx, true, C.data_idx >= 128 ? 15 : 14);
    }
    case 15: {
      // From here C.checksum holds the end status that state 18 sends: 0x4E for a bad sum, 0xFF
      // for a sector out of range, otherwise the write result, or a provisional 0x47 under the
      // source model.
      const bool match = mc_sum(C.sector_msb ^ C.sector_lsb) == b;
      if (!match) C.checksum = 0x4E;
      else if (far) C.checksum = 0xFF;
      else C.checksum = src ? 0x47 : mc_commit_write();
      return mc_answer(src ? C.data[127] : 0x00, true, 16);
    }
    case 16: return mc_answer(0x5C, true, 17);
    case 17:
      // Only a provisional 0x47 is committed, so a bad sum or range never reaches the card; a
      // failed commit replaces it with 0x4E.
      if (src && C.checksum == 0x47) {
        C.checksum = mc_commit_write();
        C.flag = 0x00;
      }
      return mc_answer(0x5D, true, 18);
    case 18:
      if (!src) C.flag = 0x00;
      return mc_answer(C.checksum, false, src ? 23 : 0);
    case 19: return mc_answer(0x04, true, 20);
    case 20: return mc_answer(0x00, true, 21);
    case 21: return mc_answer(0x00, true, 22);
    case 22: return mc_answer(0x80, false, 0);
    case 23: return mc_answer(0xFF, false, 23);
    default: return mc_answer(0xFF, false, 0);
  }
}

void txn_note_byte(uint8_t b, uint32_t pre) {
  SioCardTxn& t = s_txn_cur;
  // Only the first 256 bytes are stored, though counting goes on up to 0xFFFF. A full read takes
  // 140 bytes and a write 138, so both fit.
  if (t.bytes < 256) {
    t.tx[t.bytes] = b;
    t.rx[t.bytes] = sio_port.rx_data;
  }
  if (t.bytes < 0xFFFF) ++t.bytes;
  t.end_byte_seq = sio_trace_seq;
  if (t.cmd == 0 && pre == 1 && b != 0) t.cmd = b;
  if (C.state > 5) t.sector = C.sector;
  if (s_acked) ++t.acks;
  const bool pre_idle = pre == 0 || pre == 23, post_idle = C.state == 0 || C.state == 23;
  if (post_idle && !pre_idle) {
    // Success means the last protocol byte was reached (12 read, 18 write, 22 identify), even when
    // the status sent was 0x4E or 0xFF.
    const uint8_t reason = (pre == 12 || pre == 18 || pre == 22) ? 1 : pre == 1 ? 5 : 6;
    sio_card_txn_close(reason, static_cast<uint8_t>(pre));
  }
}

void handoff_record(uint8_t kind, uint8_t byte) {
  SioCardHandoff& h = s_handoff[s_handoff_idx];
  h.kind = kind;
  h.byte = byte;
  h.imask = static_cast<uint16_t>(i_mask & 0x7FF);
  h.store_pc = g_debug_last_store_pc;
  h.func = g_debug_current_func_addr;
  h.ctrl = sio_port.ctrl;
  h.stat = sio_port.stat;
  h.card_state = C.state;
  h.cycle = psx_get_cycle_count();
  s_handoff_idx = (s_handoff_idx + 1) % kHandoffRing;
  ++s_handoff_total;
}

}  // namespace

// Ends a transfer but keeps FLAG, which must outlive single commands.
void sio_card_idle(SioCardState* s) {
  const uint8_t flag = s->flag;
  std::memset(s, 0, sizeof *s);
  s->flag = flag;
}

void sio_card_init() {
  std::memset(&sio_card, 0, sizeof sio_card);
  sio_card.flag = 0x08;
  sio_card_slot = 0;
  for (SioCardState& s : sio_card_parked) {
    std::memset(&s, 0, sizeof s);
    s.flag = 0x08;
  }
  // Drops an open record without storing or counting it; its sequence number goes to the next one.
  s_txn_open = 0;
  s_hold_known = 0;
}

void mc_process_byte(uint8_t b) {
  const uint32_t pre = C.state;
  if (pre > sio_counters.mc_max_state) sio_counters.mc_max_state = pre;
  // Cleared before the step and read after it: txn_note_byte needs the finished reply and the new
  // state.
  s_acked = false;
  mc_step(b);
  if (s_txn_open) txn_note_byte(b, pre);
}

void sio_card_txn_open() {
  if (s_txn_open) return;
  std::memset(&s_txn_cur, 0, sizeof s_txn_cur);
  s_txn_cur.seq = s_txn_seq;
  s_txn_cur.start_byte_seq = sio_trace_seq;
  s_txn_cur.start_func = g_debug_current_func_addr;
  s_txn_cur.slot = static_cast<uint8_t>(sio_port.selected_slot);
  s_txn_cur.sector = 0xFFFF;
  s_txn_open = 1;
}

void sio_card_txn_close(uint8_t reason, uint8_t terminal_state) {
  if (!s_txn_open) return;
  SioCardTxn& t = s_txn_cur;
  t.end_reason = reason;
  t.terminal_state = terminal_state;
  t.end_func = g_debug_current_func_addr;
  if (diag_trace_rings_on())
    s_txn_ring[s_txn_idx] = t;
  else
    s_txn_from = s_txn_seq + 1;
  // s_txn_from must be set before this increment: with the rings off, closing number 7 sets it to
  // 8, the sequence becomes 8 and the kept count is 0.
  ++s_txn_seq;
  s_txn_idx = (s_txn_idx + 1) % kSioTxnRing;
  s_txn_open = 0;
  // A read command dropped after three bytes arms the hand-off ring; nothing here disarms it
  // again.
  if (reason == 6 && t.bytes == 3 && t.tx[0] == 0x81 && t.tx[1] == 0x52) {
    s_handoff_armed = 1;
    handoff_record(1, 0x52);
  }
}

int sio_card_txn_is_open() { return s_txn_open; }

void sio_card_handoff_note(uint8_t kind, uint8_t byte) {
  if (s_handoff_armed) handoff_record(kind, byte);
}

void sio_card_handoff_on_tx(uint8_t byte) {
  // Arming comes before the note, so the 0x81 that arms the ring is itself recorded.
  if (byte == 0x81 && (sio_port.ctrl & kCtrlSelect)) s_handoff_armed = 1;
  if (byte == 0x81 || byte == 0x52 || byte == 0x53 || byte == 0x57) sio_card_handoff_note(4, byte);
}

const char* sio_card_txn_reason_name(uint8_t reason) {
  static const char* const kNames[] = {"open",      "success",       "abort_reselect", "abort_reset",
                                       "abort_slot", "abort_bad_cmd", "abort_other"};
  return reason < 7 ? kNames[reason] : "?";
}

const char* sio_card_handoff_kind_name(uint8_t kind) {
  static const char* const kNames[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
  return kind <= 5 ? kNames[kind] : "?";
}

int sio_card_protocol_active() {
  // Parked slots count too, so a transfer left midway in one keeps the protocol active.
  return sio_card_mid(C.state) || sio_card_mid(sio_card_parked[0].state) || sio_card_mid(sio_card_parked[1].state);
}

int sio_hold_present_for_card() {
  if (!sio_card_protocol_active()) {
    s_hold_known = 0;
    return 0;
  }
  const uint64_t now = psx_get_cycle_count();
  // Each new byte sequence restarts the timer, measured from the first call that notices it. Once
  // 5,644,800 cycles pass without a change, the hold lets go until the sequence moves.
  if (!s_hold_known || s_hold_seq != sio_trace_seq) {
    s_hold_known = 1;
    s_hold_seq = sio_trace_seq;
    s_hold_cycle = now;
    return 1;
  }
  return now - s_hold_cycle >= kHoldCycles ? 0 : 1;
}

void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
  if (!s_handoff_armed) return;
  const bool was = old_mask & 0x80, now = new_mask & 0x80;
  if (now && !was) handoff_record(2, 0);
  if (was && !now) handoff_record(3, 0);
}

const SioCardHandoff* sio_get_card_handoff(uint32_t* index, uint64_t* total) {
  // The index is the slot written next, so the newest record sits just before it, modulo 256.
  if (index) *index = s_handoff_idx;
  if (total) *total = s_handoff_total;
  return s_handoff;
}

uint32_t sio_card_handoff_cap() { return kHandoffRing; }
int sio_card_handoff_armed() { return s_handoff_armed; }

uint32_t sio_get_card_txns(const SioCardTxn** ring, uint32_t* index, int* open) {
  if (ring) *ring = s_txn_ring;
  if (index) *index = s_txn_idx;
  if (open) *open = s_txn_open;
  return s_txn_seq;
}

uint32_t sio_card_txns_kept() { return s_txn_seq - s_txn_from < kSioTxnRing ? s_txn_seq - s_txn_from : kSioTxnRing; }

// Points at the record still being filled, so its contents change with later bytes.
const SioCardTxn* sio_get_card_txn_live() { return s_txn_open ? &s_txn_cur : nullptr; }

void sio_card_arm_audit_record(int device_kind, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after, int armed,
                               uint32_t countdown) {
  SioCardArmAudit& a = s_audit[device_kind == 2 ? 0 : device_kind == 1 ? 1 : 2];
  ++a.tx;
  // The first matching reason wins. A byte that was not armed although ACK was requested and
  // enabled raises only tx, so tx can exceed the sum of the other three.
  if (armed) ++a.armed;
  else if (!(stat_after & kStatAck)) ++a.no_request;
  else if (!(ctrl & kCtrlAckIrqEnable)) ++a.irq_disabled;
  a.last_ctrl = ctrl;
  a.last_stat_before = stat_before;
  a.last_stat_after = stat_after;
  a.countdown_after = countdown;
}

void sio_get_card_arm_audit(uint32_t out[3][7]) {
  if (!out) return;
  for (int i = 0; i < 3; ++i) {
    const SioCardArmAudit& a = s_audit[i];
    // The countdown is not in the row; sio_get_card_arm_countdown_after gives it, for the card row
    // only.
    const uint32_t row[7] = {a.tx, a.armed, a.no_request, a.irq_disabled, a.last_ctrl, a.last_stat_before,
                             a.last_stat_after};
    std::memcpy(out[i], row, sizeof row);
  }
}

uint32_t sio_get_card_arm_countdown_after() { return s_audit[0].countdown_after; }
