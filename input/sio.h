// The pad port: serial interface 0 with one controller and two memory cards behind it.
//
// The bus forwards every access to 0x1F801040-0x1F80105F to sio_read / sio_write; the cycle timeline
// advances the port with sio_advance and asks sio_cycles_to_irq how far its next interrupt-relevant
// event is. A byte written to the data register is shifted out over 1,088 guest cycles; then the
// selected device (pad or card) answers, and when it asks for an ACK the port asserts the ACK input
// 170 cycles later (other delays under the recorded-route timing models) and raises interrupt line 7
// when enabled. The controller answers on port 0 (port 1 when swapped); only port 0 setters act.
//
// Everything here runs on the emulator thread. Refusals leave state unchanged.
#pragma once

#include <cstdint>

// ---- Port registers, pacing and timing models ----

// Reads the timing-model variables (an unsupported value prints its line and exits with status 2)
// and resets registers, pad, card and pacing state.
void sio_init();
uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
uint16_t sio_peek_stat();
uint16_t sio_peek_ctrl();
uint8_t sio_peek_rx_data();
int32_t sio_peek_ack_visible_reads();
void sio_advance(uint32_t cycles);
void sio_tick(uint32_t cycles);
void sio_tick_quantum();
// 0xFFFFFFFF when I_MASK bit 7 is clear or nothing is pending, else the nearest event in cycles.
uint32_t sio_cycles_to_irq(uint32_t irq_mask);
// Set while the shifter, buffer, a pending ACK or an ACK pulse has work.
// Whether the next register access counts a pending interrupt down: the one change an access makes
// to the port's next event (the transfer and acknowledge are paced in cycles).
int sio_access_counts_irq();
// Whether a status load now gives the same answer and changes nothing until the port's next paced
// event: no interrupt counted down by accesses, no acknowledge cleared by reads or at a pulse's end,
// the status already noted as seen.
int sio_stat_load_repeats();
extern int g_sio_timing_active;

void sio_set_pads_swapped(int swapped);
int sio_get_pads_swapped();
// No multitap exists: stored as off, always 0.
void sio_set_multitap(int on);
int sio_get_multitap();
void sio_set_multitap_port(int port);
int sio_get_multitap_port();
int sio_pad_on_multitap(int port);

// ---- Pad state (port 0 acts; other ports: setters do nothing, getters give the neutral value) ----

struct PadInputHistory {
  uint32_t pressed_mask;  // bit set = held (complement of the last button word)
  uint32_t generation;    // raised at every reset, never 0 after the first
  uint32_t press_count[16];
};

void sio_set_pad_state_slot(int port, uint16_t buttons);
void sio_set_pad_state(uint16_t buttons);
void sio_set_pad_sticks(int port, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3);
void sio_set_pad_negcon(int port, uint8_t i, uint8_t ii, uint8_t l);
void sio_get_pad_negcon(int port, uint8_t* out3);
void sio_set_pad_type(int port, int type, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3);
void sio_set_pad_analog(int port, int on, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3);
void sio_request_pad_type(int port, int type);
int sio_toggle_pad_mode(int port);
void sio_reset_dualshock(int port);
void sio_set_pad_connected(int port, int connected);
void sio_connect_pad(int port);
void sio_set_pad_config_capable(int port, int capable);
void sio_set_pad_mode_button(int port, int held);
void sio_set_port_device(int port, int kind);  // 0 pad, 1 mouse, 2 NeGcon device, 3 GunCon
void sio_mouse_add_motion(int port, int dx, int dy);
void sio_set_mouse_buttons(int port, int left, int right);
void sio_mouse_clear_motion(int port);
void sio_set_negcon_state(int port, uint16_t buttons, uint8_t twist, uint8_t i, uint8_t ii, uint8_t l);
void sio_set_guncon_state(int port, uint16_t buttons, uint16_t x, uint16_t y);
void sio_set_legacy_cfg(int legacy);
int sio_get_legacy_cfg();
void sio_set_multitap_analog(int on);
int sio_get_multitap_analog();
void sio_netplay_canonicalize_session_pads(int ignored);

uint16_t sio_get_pad_buttons();
uint32_t sio_get_pad_buttons_slot(int port);  // 0xFFFF0000 | word; all ones for other ports
int sio_get_pad_connected(int port);
int sio_get_pad_analog(int port);  // pad type 0 digital, 1 analog, 2 JogCon, 3 NeGcon
int sio_get_pad_config_capable(int port);
int sio_get_pad_config_mode(int port);
int sio_get_pad_mode_locked(int port);
int sio_get_pad_mode_button(int port);
int sio_get_port_device(int port);
void sio_get_pad_sticks(int port, uint8_t* out4);
void sio_get_pad_rumble(int port, uint8_t* small, uint8_t* large);
void sio_get_pad_jogcon_motor(int port, uint8_t* command, uint8_t* strength);
int sio_get_resolved_digital_pad(int port, PadInputHistory* out);

// ---- Memory-card protocol records ----

struct SioCardTxn {
  uint32_t seq, start_byte_seq, end_byte_seq, start_func, end_func;
  uint8_t slot, cmd;
  uint16_t sector;  // 0xFFFF until both sector bytes arrived
  uint16_t acks;
  uint8_t terminal_state;
  uint8_t end_reason;  // 0 open, 1 success, 2 abort_reselect, 3 abort_reset, 4 abort_slot, 5 abort_bad_cmd, 6 abort_other
  uint16_t bytes;
  uint8_t tx[256];
  uint8_t rx[256];
};
constexpr uint32_t kSioTxnRing = 65536;
const char* sio_card_txn_reason_name(uint8_t reason);

struct SioCardHandoff {
  uint8_t kind;  // 1 probe_abort, 2 b7_set, 3 b7_clear, 4 tx, 5 card_ack
  uint8_t byte;
  uint16_t imask;
  uint32_t store_pc, func, ctrl, stat, card_state;
  uint64_t cycle;
};
const char* sio_card_handoff_kind_name(uint8_t kind);

struct SioCardArmAudit {
  uint32_t tx, armed, no_request, irq_disabled;
  uint16_t last_ctrl, last_stat_before, last_stat_after;
  uint32_t countdown_after;
};

int sio_card_protocol_active();
int sio_hold_present_for_card();
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
const SioCardHandoff* sio_get_card_handoff(uint32_t* index, uint64_t* total);
uint32_t sio_card_handoff_cap();
int sio_card_handoff_armed();
uint32_t sio_get_card_txns(const SioCardTxn** ring, uint32_t* index, int* open);
const SioCardTxn* sio_get_card_txn_live();
void sio_card_arm_audit_record(int device_kind, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after, int armed,
                               uint32_t countdown);
void sio_get_card_arm_audit(uint32_t out[3][7]);
uint32_t sio_get_card_arm_countdown_after();

// ---- Diagnostics ----

struct SioTraceRecord {
  uint32_t seq;
  uint8_t tx, rx, mc_pre, mc_post, dev_pre, dev_post;
  uint16_t ctrl;
  uint32_t func;
  uint8_t abort, irq_cd, in_exc, ctr;
  uint32_t sr;
  uint8_t slot0, slot1;
};

struct SioIrqRecord {
  uint32_t seq, byte_seq, i_stat_before, i_stat_after, mc_state, active_device, ctrl, func, counter_7514;
  uint8_t src, slot, delay;
};
constexpr uint32_t kSioRingRecords = 1u << 20;

struct SioPaceState {
  uint64_t model, quantum, shift_active, shift_remaining, buf_full, ack_pending, ack_remaining, bus_owner,
      bus_byte_index, buffered_writes, dropped_writes, cross_drops, promotions, promotions_card, pad_bytes_card,
      cross_pad_bytes_card;
};

struct SioBurstStats {
  uint64_t fields[16];
};

uint32_t sio_get_trace(const SioTraceRecord** ring, uint32_t* index);
uint32_t sio_get_seq();
uint32_t sio_get_irq_ring(const SioIrqRecord** ring, uint32_t* index);
// How many of the newest records each ring holds: the sequence counts while the rings keep nothing
// (diag_trace_rings_on), so a reader counts back this far, not from the sequence to the capacity.
uint32_t sio_trace_kept();
uint32_t sio_irq_kept();
uint32_t sio_card_txns_kept();
uint32_t sio_get_mc_probe_count();
uint32_t sio_get_mc_ack_count();
uint32_t sio_get_mc_cmd_count();
uint32_t sio_get_mc_read_count();
uint32_t sio_get_mc_read_done();
uint32_t sio_get_mc_last_caller();
uint32_t sio_get_mc_abort_count();
uint32_t sio_get_mc_abort_state();
uint32_t sio_get_mc_abort_ctrl();
uint32_t sio_get_mc_max_state();
uint32_t sio_get_tx_writes();
uint32_t sio_get_tx_gated();
uint32_t sio_get_last_ctrl_on_tx();
uint64_t sio_get_advance_called();
uint64_t sio_get_advance_with_work();
void sio_get_pace_state(SioPaceState* out);
void sio_get_burst_stats(SioBurstStats* out);
void sio_get_freeze_diag(int* irq_pending, int32_t* countdown, uint16_t* stat, uint16_t* ctrl, int* card_active);

// ---- Snapshot section 13 and the replay port block ----

uint32_t sio_snapshot_bytes();
void sio_snapshot_write(uint8_t* buf);
int sio_snapshot_shape_ok(uint32_t size);
int sio_snapshot_validate(const uint8_t* buf, uint32_t size);
int sio_snapshot_read(const uint8_t* buf, uint32_t size);
uint32_t sio_replay_snapshot_bytes();
void sio_replay_snapshot_write(uint8_t* buf);
int sio_replay_snapshot_shape_ok(uint32_t size);
int sio_replay_snapshot_validate(const uint8_t* buf, uint32_t size);
int sio_replay_snapshot_read(const uint8_t* buf, uint32_t size);
void sio_snapshot_section_ends(uint32_t out[5]);
void sio_source_survey_sizes(uint32_t out[5]);
int sio_source_fsm_live(int* pad, int* card);
