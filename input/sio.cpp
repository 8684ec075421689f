// The pad port's registers, the byte shifter and ACK pacing, and the dispatch of each sent byte to
// the pad or the memory card.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/event_ring.h"
#include "input/sio_internal.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/starvation_ring.h"

// Model choices taken from the environment by sio_init. A field left at 0 selects the port's
// default behaviour.
SioModels sio_models;
SioPort sio_port;
// Non-zero while a byte is shifting or buffered, or an ACK is waiting or being held. sio_advance
// returns at once when it is 0, so code that starts any of these has to set it, or the transfer
// would stand still there.
int g_sio_timing_active = 0;

namespace {

SioPort& P = sio_port;

// Every listed event point feeds the starvation ring, which records nothing in this build.
inline void sio_sr_record() { starvation_ring_record(); }

// Does not return: the process ends with status 2. The format must take exactly one string.
void sio_refused(const char* format, const char* value) {
  std::fprintf(stderr, format, value);
  std::fflush(stderr);
  std::exit(2);
}

// An empty variable counts as unset.
const char* sio_model_value(const char* name) {
  const char* v = psx_env_get(name);
  return v && *v ? v : nullptr;
}

void sio_read_models() {
  SioModels m{};
  // -1 means not looked up yet; the first byte sent with transmit enabled resolves it.
  m.sync_rx = -1;
  if (const char* v = sio_model_value("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL")) {
    if (std::strcmp(v, "pin-f") != 0) sio_refused("Unsupported pad command model: %s\n", v);
    m.pin_f = 1;
  }
  if (const char* v = sio_model_value("PSX_INPUT_ROUTE_MODE_MODEL")) {
    // Other mode values leave the model at 0, unlike the command, card and ACK variables, where an
    // unknown value ends the program.
    if (std::strcmp(v, "nymashock-1.29.0") == 0) m.mode_model = 1;
    else if (std::strcmp(v, "source-2.4.2") == 0) m.mode_model = 2;
  }
  if (const char* v = sio_model_value("PSX_INPUT_ROUTE_CARD_MODEL")) {
    if (std::strcmp(v, "nymashock-1.29.0") != 0 && std::strcmp(v, "nymashock-1.32.1") != 0 &&
        std::strcmp(v, "nymashock-2.8") != 0)
      sio_refused("Unsupported input route card model: %s\n", v);
    m.card = 1;
  }
  if (const char* v = sio_model_value("PSX_INPUT_ROUTE_PAD_ACK_MODEL")) {
    if (std::strcmp(v, "source-2.2.2-digital") == 0) m.pad_ack = 1;
    else if (std::strcmp(v, "nymashock-1.29.0-dualshock") == 0 || std::strcmp(v, "nymashock-1.32.1-dualshock") == 0)
      m.pad_ack = 2;
    else if (std::strcmp(v, "nymashock-2.8-gamepad") == 0) m.pad_ack = 2, m.pad_plain = 1;
    else sio_refused("Unsupported input route pad ACK model: %s\n", v);
  }
  // The ACK models time their delay from the end of a paced shift, which the synchronous path
  // skips, so the two are refused together.
  if (m.pad_ack != 0 && psx_env_leading_one("PSX_SIO_PAD_SYNC_RX"))
    sio_refused("%s", "Source pad ACK timing requires cycle-paced RX\n");
  sio_models = m;
}

void sio_update_timing_active() {
  g_sio_timing_active = (P.shift_active || P.buf_full || P.ack_pending || P.ack_pulse_remaining > 0) ? 1 : 0;
}

// Drops the byte in flight, the buffered one and the ACK. g_sio_timing_active is left to the
// caller.
void sio_clear_pacing() {
  P.shift_active = P.shift_remaining = P.shift_irq_en = 0;
  P.shift_byte = P.buf_byte = 0;
  P.buf_full = P.buf_irq_en = 0;
  P.ack_pending = P.ack_remaining = P.ack_timed = P.ack_irq_en = 0;
  P.ack_pulse_remaining = 0;
}

void sio_raise_irq(int detail) {
  // i_stat is taken before the raise so that the record shows the state the interrupt met.
  const uint32_t before = i_stat;
  psx_irq_raise(7, detail);
  event_ring_record_aux(10, 28, static_cast<uint32_t>(detail));
  sio_irq_record(before);
}

// Takes one off per call. Register reads, writes and ticks call it, so the countdown is measured
// in calls and not in cycles.
void sio_countdown_step() {
  if (!P.irq_pending || P.irq_countdown <= 0) return;
  if (--P.irq_countdown != 0) return;
  P.irq_pending = 0;
  P.ack_visible_reads = 2;
  // An interrupt still latched is not raised a second time; only the ready and ACK bits are set.
  if (P.stat & kStatIrq) {
    P.stat |= kStatTxReady | kStatTxDone | kStatAck;
    return;
  }
  P.stat |= kStatTxReady | kStatTxDone | kStatAck | kStatIrq;
  sio_raise_irq(1);
}

void sio_access_poll() {
  // Polls the debugger on every 1024th register access.
  if ((++P.access_count & 1023u) == 0) machine_debug().poll();
}

void sio_dispatch_to_pad(uint8_t b) {
  P.active_device = kDevPad;
  pad_process_byte(b);
}

void sio_no_answer() {
  P.rx_data = 0xFF;
  P.stat |= kStatTxReady | kStatTxDone;
}

// Replaces the live card state with the slot's copy; whatever was live must have been parked
// before if it is still wanted.
void sio_load_parked(uint32_t slot) {
  const uint8_t flag = sio_card_parked[slot].flag;
  sio_card = sio_card_parked[slot];
  sio_card.flag = flag;
}

void sio_card_abort_count() {
  ++sio_counters.mc_aborts;
  sio_counters.mc_abort_state = sio_card.state;
  sio_counters.mc_abort_ctrl = P.ctrl;
}

// A first byte with no active device: the pad, a new card command, a resumed parked command, or nobody.
void sio_dispatch_first(uint8_t b, bool muted) {
  P.selected_slot = (P.ctrl & kCtrlPort) ? 1 : 0;
  if (b == 0x01 && !muted) {
    // A card command cut short by a pad byte is parked under its slot, so a later byte for that
    // slot can resume it.
    if (sio_card_mid(sio_card.state)) {
      sio_card_parked[sio_card_slot] = sio_card;
      sio_card_idle(&sio_card);
    }
    return sio_dispatch_to_pad(b);
  }
  const uint32_t slot = P.selected_slot;
  // From here sio_card is the selected slot's state, so the mid-command tests below speak of that
  // slot.
  sio_load_parked(slot);
  // 0x81 begins a new card command. One still under way in this slot is counted as aborted and its
  // record closed before the state is made idle, since both use that state.
  if (b == 0x81) {
    if (sio_card_mid(sio_card.state)) {
      sio_card_abort_count();
      if (sio_card_txn_is_open()) sio_card_txn_close(2, static_cast<uint8_t>(sio_card.state));
      sio_card_idle(&sio_card);
    }
    P.active_device = kDevCard;
    sio_card_slot = slot;
    ++sio_counters.mc_probes;
    sio_counters.mc_last_caller = g_debug_current_func_addr;
    sio_card_txn_open();
    return mc_process_byte(b);
  }
  if (sio_card_mid(sio_card.state)) {
    // Any other byte continues a parked command, but only in the slot that last held the card;
    // otherwise the command is dropped and the host reads 0xFF.
    if (slot == sio_card_slot) {
      P.active_device = kDevCard;
      return mc_process_byte(b);
    }
    if (sio_card_txn_is_open()) sio_card_txn_close(4, static_cast<uint8_t>(sio_card.state));
  }
  sio_card_idle(&sio_card);
  sio_no_answer();
}

// Routes one byte by the device that currently holds the selection. The state before dispatch is
// kept because the trace at the end compares it with the state after.
void sio_process_byte(uint8_t b) {
  const uint8_t mc_pre = static_cast<uint8_t>(sio_card.state);
  const uint8_t dev_pre = static_cast<uint8_t>(P.active_device);
  const uint32_t aborts_before = sio_counters.mc_aborts;
  const int port = (P.ctrl & kCtrlPort) ? 1 : 0;
  // With an ACK model, the first byte of a selection decides whether the pad listens. If port 0 is
  // selected and 0x81 comes first, a later 0x01 in that selection is not passed to the pad as a
  // new exchange.
  if (sio_models.pad_ack && P.first_pending[port]) {
    P.first_pending[port] = 0;
    P.muted[port] = b != 0x01;
  }
  const bool muted = sio_models.pad_ack && P.muted[port];
  switch (P.active_device) {
    case kDevNone: sio_dispatch_first(b, muted); break;
    case kDevPad: pad_process_byte(b); break;
    default:
      // The card has finished its command but the selection goes on. 0x81 starts another command
      // at once; anything else releases the card.
      if (sio_card.state == 0) {
        if (b == 0x81) {
          if (!sio_card_txn_is_open()) sio_card_txn_open();
          mc_process_byte(b);
          break;
        }
        // The card's command ended: its FLAG goes home before another device takes the selection.
        sio_card_parked[sio_card_slot].flag = sio_card.flag;
        P.active_device = kDevNone;
        P.selected_slot = port;
        if (b == 0x01 && !muted) sio_dispatch_to_pad(b);
        else sio_no_answer();
      } else {
        mc_process_byte(b);
      }
      break;
  }
  sio_trace_byte(b, mc_pre, dev_pre, aborts_before);
}

// irq_en is the ACK interrupt enable as it stood when the byte was written, kept with the byte
// until its ACK.
void sio_start_shift(uint8_t b, int32_t irq_en) {
  P.shift_active = 1;
  P.shift_byte = b;
  P.shift_remaining = kSioShiftCycles;
  P.shift_irq_en = irq_en;
  sio_sr_record();
}

// Ends one byte: the device sees it only now, its ACK is scheduled, and then a buffered byte moves
// into the shifter. That byte starts before the ACK of this one is due, so both countdowns can run
// together.
void sio_shift_complete() {
  P.shift_active = 0;
  const uint8_t b = P.shift_byte;
  if (b == 0x01 && sio_card.state >= 10 && sio_card.state <= 12) ++sio_counters.pad_bytes_card;
  // Bit 7 after dispatch is the device's request; an ACK level still showing from the previous byte is not.
  P.stat &= static_cast<uint16_t>(~kStatAck);
  sio_process_byte(b);
  sio_sr_record();

  // Cycles from the end of the shift to the ACK: 170 by default, 256 with the card model, 64 for
  // the pads the ACK models cover. Those two are timed, which means the ACK ends after a pulse and
  // not after status reads.
  int32_t delay = 170;
  int timed = 0;
  if (P.active_device == kDevCard) {
    if (sio_models.card) delay = 256, timed = 1;
  } else if (P.active_device == kDevPad) {
    if ((sio_models.pad_ack == 1 && sio_pad.type == 0) || (sio_models.pad_ack == 2 && sio_models.pad_plain) ||
        (sio_models.pad_ack == 2 && sio_pad.supports_config))
      delay = 64, timed = 1;
  }
  P.ann_source = P.active_device == kDevCard ? 1 : 2;
  P.ann_slot = static_cast<uint8_t>(P.selected_slot);
  P.ann_delay = static_cast<uint8_t>(delay);
  P.ann_card_state = static_cast<uint8_t>(sio_card.state);
  P.ann_byte_seq = sio_trace_seq - 1;
  // The device asks for an ACK by setting the status bit. The request becomes a countdown and the
  // bit is cleared below, so the host does not see it before sio_ack_assert.
  if (P.stat & kStatAck) {
    P.ack_pending = 1;
    P.ack_remaining = delay;
    P.ack_timed = timed;
    P.ack_irq_en = P.shift_irq_en;
    event_ring_record_aux(9, 28, static_cast<uint32_t>(delay));
  }
  P.stat &= static_cast<uint16_t>(~kStatAck);
  // The buffered byte keeps the interrupt enable it was written with. kStatTxReady is set only in
  // the other branch, when nothing was waiting.
  if (P.buf_full) {
    P.buf_full = 0;
    sio_start_shift(P.buf_byte, P.buf_irq_en);
    P.buf_irq_en = 0;
    ++P.bus_byte_index;
    ++sio_counters.promotions;
    if (P.bus_owner == kOwnerCard) ++sio_counters.promotions_card;
    P.stat |= kStatRxWaiting | kStatTxDone;
  } else {
    P.stat |= kStatTxReady | kStatRxWaiting | kStatTxDone;
  }
  sio_update_timing_active();
}

void sio_ack_assert() {
  P.ack_pending = 0;
  P.stat |= kStatAck;
  sio_sr_record();
  // A timed ACK is cleared by sio_pace_walk when its pulse runs out. An untimed one shows in two
  // status reads: the second still returns it and then clears it.
  if (P.ack_timed) {
    P.ack_pulse_remaining = kSioPulseCycles;
    P.ack_visible_reads = 0;
  } else {
    P.ack_visible_reads = 2;
  }
  // Either the enable stored with the byte or the one in force now is enough.
  if (P.ack_irq_en || (P.ctrl & kCtrlAckIrqEnable)) {
    P.ack_irq_en = 0;
    // While the interrupt bit is latched no new interrupt is raised; the host clears it through
    // the control register.
    if (!(P.stat & kStatIrq)) {
      P.stat |= kStatIrq;
      sio_raise_irq(0);
      if (P.ann_source == 1) sio_card_handoff_note(5, 0);
    }
  }
  sio_update_timing_active();
}

// Jumps from event to event; events due at the same cycle run in the order shift, ACK, pulse end.
void sio_pace_walk(int64_t budget) {
  for (;;) {
    int kind = 0;
    int32_t best = INT32_MAX;
    // The comparisons below are strict, so on equal times the shift wins over the ACK and the ACK
    // over the pulse.
    if (P.shift_active) best = P.shift_remaining, kind = 1;
    if (P.ack_pending && P.ack_remaining < best) best = P.ack_remaining, kind = 2;
    if (P.ack_pulse_remaining > 0 && P.ack_pulse_remaining < best) best = P.ack_pulse_remaining, kind = 3;
    if (kind == 0) break;
    const int32_t due = best < 0 ? 0 : best;
    // With 150 cycles, a shift due in 100 and a delay of 170, the first step completes the shift
    // and the second takes the last 50 off the ACK, leaving 120.
    const int32_t step = due > budget ? static_cast<int32_t>(budget) : due;
    if (P.shift_active) P.shift_remaining -= step;
    if (P.ack_pending) P.ack_remaining -= step;
    // The pulse's end is handled here, which is why kind 3 has no call at the bottom of the loop.
    if (P.ack_pulse_remaining > 0) {
      P.ack_pulse_remaining -= step;
      if (P.ack_pulse_remaining <= 0) {
        P.ack_pulse_remaining = 0;
        P.stat &= static_cast<uint16_t>(~kStatAck);
      }
    }
    budget -= step;
    if (step < due) break;  // budget spent before the next event
    // The handler may start new countdowns, which the next turn of the loop picks up with the
    // cycles left.
    if (kind == 1) sio_shift_complete();
    else if (kind == 2) sio_ack_assert();
  }
  sio_update_timing_active();
}

// Takes one of two paths. The synchronous one exchanges a pad byte during the write itself; the
// paced one starts a shift, and the answer appears when that has run out.
void sio_data_write(uint8_t b) {
  P.tx_data = b;
  ++sio_counters.tx_writes;
  sio_counters.last_ctrl_on_tx = P.ctrl;
  sio_card_handoff_on_tx(b);
  sio_sr_record();
  // With transmit disabled the byte reaches no device; it is just noted and counted.
  if (!(P.ctrl & kCtrlTxEnable)) {
    ++sio_counters.tx_gated;
    return;
  }
  if (sio_models.sync_rx < 0) sio_models.sync_rx = psx_env_leading_one("PSX_SIO_PAD_SYNC_RX") ? 1 : 0;
  // Card bytes stay on the paced path. A byte counts as a pad byte when the pad is active, owns
  // the bus, or is addressed by 0x01.
  if (sio_models.sync_rx && P.active_device != kDevCard &&
      (P.active_device == kDevPad || P.bus_owner == kOwnerPad || b == 0x01)) {
    sio_clear_pacing();
    g_sio_timing_active = 0;
    P.bus_owner = kOwnerPad;
    ++P.bus_byte_index;
    const uint16_t before = P.stat;
    P.stat &= static_cast<uint16_t>(~kStatAck);
    sio_process_byte(b);
    int armed = 0;
    // With the interrupt enabled, the ACK and the ready bits are hidden until the countdown ends.
    // Otherwise the device's ACK bit stays visible at once.
    if ((P.stat & kStatAck) && (P.ctrl & kCtrlAckIrqEnable)) {
      P.ack_pending = 1;
      P.ack_remaining = 1258;
      P.ack_irq_en = 1;
      g_sio_timing_active = 1;
      P.stat &= static_cast<uint16_t>(~(kStatTxReady | kStatTxDone | kStatAck));
      event_ring_record_aux(9, 28, 1258);
      P.ann_source = 2;
      P.ann_slot = static_cast<uint8_t>(P.selected_slot);
      P.ann_delay = 170;
      P.ann_card_state = static_cast<uint8_t>(sio_card.state);
      P.ann_byte_seq = sio_trace_seq - 1;
      armed = 1;
    } else {
      P.stat |= kStatTxReady | kStatTxDone;
    }
    sio_card_arm_audit_record(P.active_device == kDevCard ? 2 : P.active_device == kDevPad ? 1 : 0, P.ctrl, before,
                              P.stat, armed, static_cast<uint32_t>(P.irq_countdown));
    return;
  }
  // The first byte after a selection decides the owner, which holds until the port is selected
  // again or reset.
  if (P.bus_byte_index == 0) P.bus_owner = b == 0x81 ? kOwnerCard : b == 0x01 ? kOwnerPad : kOwnerOther;
  ++P.bus_byte_index;
  const int32_t irq_en = (P.ctrl & kCtrlAckIrqEnable) ? 1 : 0;
  // One byte can shift and one can wait; a third is counted and dropped.
  if (!P.shift_active) {
    sio_start_shift(b, irq_en);
    P.stat &= static_cast<uint16_t>(~(kStatTxReady | kStatTxDone));
    g_sio_timing_active = 1;
  } else if (!P.buf_full) {
    P.buf_full = 1;
    P.buf_byte = b;
    P.buf_irq_en = irq_en;
    P.stat &= static_cast<uint16_t>(~kStatTxDone);
    ++sio_counters.buffered;
    sio_sr_record();
  } else {
    ++sio_counters.dropped;
    sio_sr_record();
  }
}

// The DualShock mode button is sampled when a selection of port 0 ends.
void sio_mode_button_sample(uint16_t old, uint16_t v) {
  if (!sio_models.mode_model) return;
  if (!(old & kCtrlSelect) || (old & kCtrlPort)) return;
  // A selection of port 0 ends when select falls, the port is reset, or select stays on but moves
  // to port 1.
  const bool ends = !(v & kCtrlSelect) || (v & kCtrlReset) || ((v & kCtrlSelect) && (v & kCtrlPort));
  if (!ends) return;
  // Acts on the press only, by comparing with the previous sample: a button held over several
  // selections switches between digital (0) and analog (1) once.
  if (sio_pad.mode_button && !sio_pad.mode_previous && !sio_pad.locked) sio_pad.type ^= 1;
  sio_pad.mode_previous = sio_pad.mode_button ? 1 : 0;
}

void sio_selection_flags(uint16_t old, uint16_t v) {
  if (!sio_models.pad_ack) return;
  const int was = (old & kCtrlPort) ? 1 : 0, now = (v & kCtrlPort) ? 1 : 0;
  for (int p = 0; p < 2; ++p) {
    const bool starts = (v & kCtrlSelect) && now == p && (!(old & kCtrlSelect) || was != p);
    // Checked after the start, so a write that selects and resets together leaves the flags clear.
    // Moving from port 0 to port 1 ends the first and starts the second in one write.
    const bool ends = !(v & kCtrlSelect) || (v & kCtrlReset) || ((old & kCtrlSelect) && was == p && now != p);
    if (starts) P.first_pending[p] = 1, P.muted[p] = 0;
    if (ends) P.first_pending[p] = P.muted[p] = 0;
  }
}

void sio_reset_port() {
  // Counting and closing come first because they use the card state and P.ctrl, which are cleared
  // below.
  if (sio_card_mid(sio_card.state)) sio_card_abort_count();
  if (sio_card_txn_is_open()) sio_card_txn_close(3, static_cast<uint8_t>(sio_card.state));
  P.stat = kStatTxReady | kStatTxDone;
  P.mode = P.ctrl = P.baud = 0;
  sio_pad_end_exchange();
  sio_card_idle(&sio_card);
  // Only the parked states are cleared here; the FLAG bytes are not touched by this line.
  sio_card_parked[0].state = sio_card_parked[1].state = 0;
  P.active_device = kDevNone;
  P.irq_pending = P.irq_countdown = 0;
  P.ack_visible_reads = 0;
  sio_clear_pacing();
  P.bus_owner = P.bus_byte_index = 0;
  g_sio_timing_active = 0;
  sio_sr_record();
}

void sio_select_fall() {
  if (P.active_device == kDevCard) {
    if (sio_card_mid(sio_card.state) && sio_card_txn_is_open())
      sio_card_txn_close(6, static_cast<uint8_t>(sio_card.state));
    // FLAG is stored under its slot before the live state is made idle.
    sio_card_parked[sio_card_slot].flag = sio_card.flag;
  }
  sio_card_idle(&sio_card);
  for (SioCardState& s : sio_card_parked) sio_card_idle(&s);
  sio_pad_end_exchange();
  P.active_device = kDevNone;
  // A byte still shifting when select falls is lost, and its ACK and interrupt do not come.
  sio_clear_pacing();
  g_sio_timing_active = 0;
  if (sio_source_model_active()) P.stat &= static_cast<uint16_t>(~kStatAck);
  P.stat |= kStatTxReady | kStatTxDone;
  sio_sr_record();
}

void sio_control_write(uint16_t v) {
  const uint16_t old = P.ctrl;
  P.ctrl = v;
  sio_sr_record();
  // Both samplers need the old and the new value, and they run before a reset can change the pad
  // and port state.
  sio_mode_button_sample(old, v);
  sio_selection_flags(old, v);
  if (v & kCtrlAckIrq) {
    P.stat &= static_cast<uint16_t>(~kStatIrq);
    // Acknowledging does not cut a running pulse short; the pulse clears the bit itself when it
    // ends.
    if (P.ack_pulse_remaining <= 0) P.stat &= static_cast<uint16_t>(~kStatAck);
    P.ack_visible_reads = 0;
  }
  // The reset zeroes P.ctrl, but the steps below go on with old and v, so a select edge in the
  // same write still counts.
  if (v & kCtrlReset) sio_reset_port();
  if (!(old & kCtrlSelect) && (v & kCtrlSelect)) {
    P.bus_owner = kOwnerNone;
    P.bus_byte_index = 0;
    sio_sr_record();
  }
  // Turning transmit off abandons the byte in flight, the buffered one and a waiting ACK. A
  // running pulse is kept, so the timing flag is recomputed and not simply cleared.
  if ((old & kCtrlTxEnable) && !(v & kCtrlTxEnable) && (P.shift_active || P.buf_full || P.ack_pending)) {
    P.shift_active = P.shift_remaining = 0;
    P.buf_full = P.buf_irq_en = 0;
    P.ack_pending = P.ack_remaining = P.ack_irq_en = 0;
    if (!(v & kCtrlSelect)) P.bus_owner = P.bus_byte_index = 0;
    sio_update_timing_active();
    P.stat |= kStatTxReady | kStatTxDone;
  }
  // Last, since it clears the selection's state that the steps above may still use.
  if ((old & kCtrlSelect) && !(v & kCtrlSelect)) sio_select_fall();
}

}  // namespace

void sio_init() {
  // The models come first because an unsupported value ends the program here, before any state is
  // set up. The memset below also clears the pad swap setting.
  sio_read_models();
  std::memset(&sio_port, 0, sizeof sio_port);
  P.stat = kStatTxReady | kStatTxDone;
  P.rx_data = 0xFF;
  P.last_stat_seen = P.stat;
  g_sio_timing_active = 0;
  sio_diag_reset();
  sio_pad_init();
  sio_card_init();
}

uint32_t sio_read(uint32_t address) {
  sio_access_poll();
  // Runs before the register is read, so an ACK or interrupt due on this access is already in the
  // value returned.
  sio_countdown_step();
  switch (address) {
    case 0x1F801040: {
      // Reading takes away the waiting bit but not the byte; another read returns the same value.
      P.stat &= static_cast<uint16_t>(~kStatRxWaiting);
      if (P.active_device == kDevCard && sio_card.state >= 10 && sio_card.state <= 12)
        card_data_writes_arm(P.rx_data, sio_card.state, sio_card.data_idx, sio_card_slot);
      sio_sr_record();
      return P.rx_data;
    }
    case 0x1F801044: {
      // Copied before the ACK is expired below, so the read that uses up the last visible count
      // still returns the bit.
      const uint16_t v = P.stat;
      if (v != P.last_stat_seen) {
        P.last_stat_seen = v;
        sio_sr_record();
      }
      if (P.ack_visible_reads > 0 && --P.ack_visible_reads == 0) P.stat &= static_cast<uint16_t>(~kStatAck);
      return v;
    }
    case 0x1F801048: return P.mode;
    case 0x1F80104A: return P.ctrl;
    case 0x1F80104E: return P.baud;
    case 0x1F801058: return P.sio1_mode;
    case 0x1F80105A: return P.sio1_ctrl;
    case 0x1F80105E: return P.sio1_baud;
    default: return 0;
  }
}

void sio_write(uint32_t address, uint32_t value) {
  sio_access_poll();
  const uint16_t v = static_cast<uint16_t>(value);
  switch (address) {
    case 0x1F801040: sio_data_write(static_cast<uint8_t>(value)); break;
    case 0x1F801048: P.mode = v & kSio0ModeBits, sio_sr_record(); break;
    case 0x1F80104A: sio_control_write(v); break;
    case 0x1F80104E: P.baud = v, sio_sr_record(); break;
    case 0x1F801058: P.sio1_mode = v & kSio1ModeBits; break;
    case 0x1F80105A: P.sio1_ctrl = v & 0xFFAF; break;
    case 0x1F80105E: P.sio1_baud = v; break;
    default: break;
  }
  // After the register here, unlike in sio_read, so the write acts on the state before this step
  // of the countdown.
  sio_countdown_step();
  // A byte written starts a transfer whose answer, ACK and interrupt fall before the service cycle
  // the sync before the write set.
  if (g_sio_timing_active) psx_cycles_service_at_next_charge();
}

// The peeks read without the effects of sio_read: no countdown step, no ACK expiry and no clearing
// of the waiting bit.
uint16_t sio_peek_stat() { return P.stat; }
uint16_t sio_peek_ctrl() { return P.ctrl; }
uint8_t sio_peek_rx_data() { return P.rx_data; }
int32_t sio_peek_ack_visible_reads() { return P.ack_visible_reads; }

void sio_advance(uint32_t cycles) {
  if (cycles == 0) return;
  ++sio_counters.advance_called;
  // Leaves early when nothing is paced. The access countdown is not stepped here, unlike in
  // sio_tick.
  if (!g_sio_timing_active) return;
  ++sio_counters.advance_with_work;
  sio_pace_walk(cycles);
}

void sio_tick(uint32_t cycles) {
  // A tick of 0 cycles still steps the countdown.
  if (cycles > 0) sio_pace_walk(cycles);
  sio_countdown_step();
}

void sio_tick_quantum() {
  sio_pace_walk(64);
  sio_countdown_step();
}

// True while each register access brings an interrupt closer, so accesses may not be skipped or
// merged.
int sio_access_counts_irq() { return P.irq_pending && P.irq_countdown > 0; }

// The pulse's end is no event the timeline is told of, so a pulse still running spoils the answer.
int sio_stat_load_repeats() {
  // True when another status read would return the same value and change nothing: no countdown, no
  // ACK about to expire and no change not yet noted.
  return !sio_access_counts_irq() && P.ack_visible_reads == 0 && P.ack_pulse_remaining <= 0 &&
         P.stat == P.last_stat_seen;
}

uint32_t sio_cycles_to_irq(uint32_t irq_mask) {
  // Bit 7 is the interrupt sio_raise_irq raises; with it masked there is nothing to wait for, and
  // 0xFFFFFFFF says so.
  if (!(irq_mask & 0x80u)) return 0xFFFFFFFFu;
  uint32_t best = 0xFFFFFFFFu;
  auto consider = [&best](int32_t v) {
    if (v > 0 && static_cast<uint32_t>(v) < best) best = static_cast<uint32_t>(v);
  };
  // This count is in calls, yet it is compared with the cycle counts below as a plain number.
  if (P.irq_pending) consider(P.irq_countdown);
  if (g_sio_timing_active) {
    if (P.ack_pending) consider(P.ack_remaining);
    // The end of a shift raises no interrupt itself, but it can schedule an ACK, so the caller has
    // to stop there and ask again. With 300 left on the shift and 120 on the ACK the result is
    // 120.
    if (P.shift_active) consider(P.shift_remaining);
  }
  return best;
}

// Any non-zero value is stored as 1. sio_init clears the setting, so it has to be set after that.
void sio_set_pads_swapped(int swapped) { P.swapped = swapped ? 1 : 0; }
int sio_get_pads_swapped() { return P.swapped; }
void sio_set_multitap(int) {}
int sio_get_multitap() { return 0; }
void sio_set_multitap_port(int) {}
int sio_get_multitap_port() { return 0; }
int sio_pad_on_multitap(int) { return 0; }
