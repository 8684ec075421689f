// The pad port's byte trace, interrupt ring and counters, and the getters the debug server and the
// freeze watchdog read. Recording never changes what the port does.
#include <cstring>

#include "diag/diag_services.h"
#include "input/sio_internal.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"

// Records what crosses the pad port in two fixed rings, one for bytes and one for interrupts, and
// hands out the rings, the counters and a view of the port state. sio_trace_byte and
// sio_irq_record fill the slot at their ring's index, then move the index and a running sequence
// on; with tracing off they move both but store nothing. A reader takes a ring from its getter and
// asks the matching kept function how many records still count. After a reset or a load, start
// marks equal to the sequences make old slots stale.
SioCounters sio_counters;
uint32_t sio_trace_seq = 0;
uint32_t sio_irq_seq = 0;

namespace {

// Fixed arrays for the whole process; zero pages cost nothing until a record lands there, and
// records land only while a reader can come (diag_trace_rings_on). The sequences count every byte
// and interrupt either way (the present hold and save states use them); *_from is the sequence
// after the last record dropped, so no older record is given out.
SioTraceRecord s_trace[kSioRingRecords];
uint32_t s_trace_idx = 0;
uint32_t s_trace_from = 0;
SioIrqRecord s_irq[kSioRingRecords];
uint32_t s_irq_idx = 0;
uint32_t s_irq_from = 0;

constexpr uint32_t kGuestCounterAddress = 0x00007514;

}  // namespace

// The caller samples card state, device and abort count beforehand and passes them in, while the
// post values are read from the live state here. The call therefore has to come after the byte has
// been handled, or pre and post would match.
void sio_trace_byte(uint8_t tx, uint8_t mc_pre, uint8_t dev_pre, uint32_t aborts_before) {
  if (!diag_trace_rings_on()) {
    // The start mark follows the sequence: at 41, this byte makes both 42, so nothing recorded
    // earlier is offered once tracing comes back on.
    s_trace_from = ++sio_trace_seq;
    s_trace_idx = (s_trace_idx + 1) % kSioRingRecords;
    return;
  }
  SioTraceRecord& r = s_trace[s_trace_idx];
  r.seq = sio_trace_seq;
  r.tx = tx;
  r.rx = sio_port.rx_data;
  r.mc_pre = mc_pre;
  r.mc_post = static_cast<uint8_t>(sio_card.state);
  r.dev_pre = dev_pre;
  r.dev_post = static_cast<uint8_t>(sio_port.active_device);
  r.ctrl = sio_port.ctrl;
  r.func = g_debug_current_func_addr;
  // Set when the abort counter has moved since the caller's sample, which ties the abort to this
  // byte rather than an earlier one.
  r.abort = sio_counters.mc_aborts != aborts_before ? 1 : 0;
  // Squeezes a signed 32-bit countdown into a byte: 300 is stored as 255 and -1 as 0, where a
  // plain cast would give 44 and 255.
  r.irq_cd = static_cast<uint8_t>(sio_port.irq_countdown > 255 ? 255 : sio_port.irq_countdown < 0 ? 0 : sio_port.irq_countdown);
  r.in_exc = psx_get_in_exception() ? 1 : 0;
  r.ctr = static_cast<uint8_t>(psx_read_byte_raw(kGuestCounterAddress));
  r.sr = memory_get_sr();
  r.slot0 = static_cast<uint8_t>(sio_card_parked[0].state);
  r.slot1 = static_cast<uint8_t>(sio_card_parked[1].state);
  ++sio_trace_seq;
  s_trace_idx = (s_trace_idx + 1) % kSioRingRecords;
}

// The caller passes the old i_stat and the current one is read here, so a record shows which bits
// changed in between.
void sio_irq_record(uint32_t i_stat_before) {
  if (!diag_trace_rings_on()) {
    s_irq_from = ++sio_irq_seq;
    s_irq_idx = (s_irq_idx + 1) % kSioRingRecords;
    return;
  }
  SioIrqRecord& r = s_irq[s_irq_idx];
  r.seq = sio_irq_seq++;
  r.byte_seq = sio_port.ann_byte_seq;
  r.i_stat_before = i_stat_before;
  r.i_stat_after = i_stat;
  r.mc_state = sio_port.ann_card_state;
  r.active_device = sio_port.active_device;
  r.ctrl = sio_port.ctrl;
  r.func = g_debug_current_func_addr;
  r.counter_7514 = psx_read_byte_raw(kGuestCounterAddress);
  r.src = sio_port.ann_source;
  r.slot = sio_port.ann_slot;
  r.delay = sio_port.ann_delay;
  s_irq_idx = (s_irq_idx + 1) % kSioRingRecords;
}

// The ring slots keep their old contents; they count as empty because sequences and start marks
// are both zero.
void sio_diag_reset() {
  std::memset(&sio_counters, 0, sizeof sio_counters);
  sio_trace_seq = sio_irq_seq = 0;
  s_trace_idx = s_irq_idx = 0;
  s_trace_from = s_irq_from = 0;
}

// The snapshot reader calls this right after overwriting both sequences. The write indexes can
// stay where they are.
void sio_diag_sequences_moved() { s_trace_from = sio_trace_seq, s_irq_from = sio_irq_seq; }

// The index is the slot the next record will use, so the newest kept record sits just before it,
// wrapping at kSioRingRecords. The return value is the running sequence, not the number of usable
// records.
uint32_t sio_get_trace(const SioTraceRecord** ring, uint32_t* index) {
  if (ring) *ring = s_trace;
  if (index) *index = s_trace_idx;
  return sio_trace_seq;
}

uint32_t sio_get_seq() { return sio_trace_seq; }
uint32_t sio_trace_kept() { return diag_ring_kept<uint32_t>(sio_trace_seq, s_trace_from, kSioRingRecords); }
uint32_t sio_irq_kept() { return diag_ring_kept<uint32_t>(sio_irq_seq, s_irq_from, kSioRingRecords); }

uint32_t sio_get_irq_ring(const SioIrqRecord** ring, uint32_t* index) {
  if (ring) *ring = s_irq;
  if (index) *index = s_irq_idx;
  return sio_irq_seq;
}

uint32_t sio_get_mc_probe_count() { return sio_counters.mc_probes; }
uint32_t sio_get_mc_ack_count() { return sio_counters.mc_acks; }
uint32_t sio_get_mc_cmd_count() { return sio_counters.mc_cmds; }
uint32_t sio_get_mc_read_count() { return sio_counters.mc_reads; }
uint32_t sio_get_mc_read_done() { return sio_counters.mc_reads_done; }
uint32_t sio_get_mc_last_caller() { return sio_counters.mc_last_caller; }
uint32_t sio_get_mc_abort_count() { return sio_counters.mc_aborts; }
uint32_t sio_get_mc_abort_state() { return sio_counters.mc_abort_state; }
uint32_t sio_get_mc_abort_ctrl() { return sio_counters.mc_abort_ctrl; }
uint32_t sio_get_mc_max_state() { return sio_counters.mc_max_state; }
uint32_t sio_get_tx_writes() { return sio_counters.tx_writes; }
uint32_t sio_get_tx_gated() { return sio_counters.tx_gated; }
uint32_t sio_get_last_ctrl_on_tx() { return sio_counters.last_ctrl_on_tx; }
uint64_t sio_get_advance_called() { return sio_counters.advance_called; }
uint64_t sio_get_advance_with_work() { return sio_counters.advance_with_work; }

// The initialiser is positional, so its order has to follow the members of SioPaceState.
void sio_get_pace_state(SioPaceState* out) {
  if (!out) return;
  const SioPort& p = sio_port;
  *out = SioPaceState{1,
                      64,
                      static_cast<uint64_t>(p.shift_active),
                      static_cast<uint64_t>(p.shift_remaining),
                      static_cast<uint64_t>(p.buf_full),
                      static_cast<uint64_t>(p.ack_pending),
                      static_cast<uint64_t>(p.ack_remaining),
                      static_cast<uint64_t>(p.bus_owner),
                      static_cast<uint64_t>(p.bus_byte_index),
                      sio_counters.buffered,
                      sio_counters.dropped,
                      0,
                      sio_counters.promotions,
                      sio_counters.promotions_card,
                      sio_counters.pad_bytes_card,
                      0};
}

void sio_get_burst_stats(SioBurstStats* out) {
  if (out) std::memset(out, 0, sizeof *out);
}

// Each pointer may be null when the caller doesn't want that value.
void sio_get_freeze_diag(int* irq_pending, int32_t* countdown, uint16_t* stat, uint16_t* ctrl, int* card_active) {
  if (irq_pending) *irq_pending = sio_port.irq_pending;
  if (countdown) *countdown = sio_port.irq_countdown;
  if (stat) *stat = sio_port.stat;
  if (ctrl) *ctrl = sio_port.ctrl;
  if (card_active) *card_active = sio_card_protocol_active();
}
