// State shared by the pad port's files (registers and pacing, pad, card protocol, snapshot,
// diagnostics). Nothing outside input/ includes this.
#pragma once

#include <cstdint>

#include "input/sio.h"

constexpr uint16_t kStatTxReady = 0x0001, kStatRxWaiting = 0x0002, kStatTxDone = 0x0004, kStatAck = 0x0080,
                   kStatIrq = 0x0200;
constexpr uint16_t kCtrlTxEnable = 0x0001, kCtrlSelect = 0x0002, kCtrlAckIrq = 0x0010, kCtrlReset = 0x0040,
                   kCtrlAckIrqEnable = 0x1000, kCtrlPort = 0x2000;
// The mode bits each port keeps: the pad port has no stop-bit length (bits 6-7), the serial port no
// clock polarity (bit 8); bits 9-15 read 0 on both.
constexpr uint16_t kSio0ModeBits = 0x013F, kSio1ModeBits = 0x00FF;
constexpr int32_t kSioShiftCycles = 1088;
constexpr int32_t kSioPulseCycles = 32;
enum SioDevice : uint32_t { kDevNone = 0, kDevPad = 1, kDevCard = 2 };
enum SioOwner : int32_t { kOwnerNone = 0, kOwnerCard = 1, kOwnerPad = 2, kOwnerOther = 3 };

struct SioModels {
  int pin_f;          // pad without config support answers 0xFF to non-poll commands
  int mode_model;     // 0 off, 1 "nymashock-1.29.0", 2 "source-2.4.2"
  int card;           // source card model
  int pad_ack;        // 0, 1 or 2
  int pad_plain;      // model 2's plain gamepad variant
  int sync_rx;        // -1 not read yet
};

struct SioPort {
  uint8_t tx_data, rx_data;
  uint16_t stat, mode, ctrl, baud;
  uint16_t sio1_mode, sio1_ctrl, sio1_baud;
  int32_t shift_active, shift_remaining, shift_irq_en;
  uint8_t shift_byte, buf_byte;
  int32_t buf_full, buf_irq_en;
  int32_t ack_pending, ack_remaining, ack_timed, ack_irq_en;
  int32_t ack_pulse_remaining, ack_visible_reads;
  int32_t bus_owner, bus_byte_index;
  int32_t irq_pending, irq_countdown;
  uint8_t ann_source, ann_slot, ann_delay, ann_card_state;
  uint32_t ann_byte_seq;
  uint32_t active_device, selected_slot;
  uint8_t first_pending[2], muted[2];
  uint16_t last_stat_seen;
  uint32_t access_count;
  int swapped;
};

struct SioPad {
  uint16_t buttons;
  uint8_t stick[4];
  uint8_t negcon_analog[3];
  uint8_t type, analog_device, type_req, connected, supports_config, in_config, locked;
  uint8_t rumble_map[6];
  uint8_t rumble_small, rumble_large;
  uint8_t jog_command, jog_strength;
  int8_t jog_last_steering;
  uint8_t mode_button, mode_previous, power_on_first, device_kind;
  int16_t mouse_motion[2];
  uint8_t mouse_buttons;
  uint8_t negcon_data[6];
  uint8_t guncon_data[6];
  uint32_t legacy_cfg;
  int multitap_analog;
  // Exchange.
  uint32_t state;
  uint8_t cmd;
  uint8_t response[8];
  uint8_t response_len, response_idx;
  uint32_t active_logical;
};

// The live card protocol state and the parked copy per slot share this layout.
struct SioCardState {
  uint32_t state;
  uint8_t cmd;
  uint16_t sector;
  uint8_t sector_msb, sector_lsb;
  uint8_t data[128];
  uint32_t data_idx;
  uint8_t checksum, flag;
};

struct SioCounters {
  uint32_t mc_probes, mc_acks, mc_cmds, mc_reads, mc_reads_done, mc_last_caller, mc_aborts, mc_abort_state,
      mc_abort_ctrl, mc_max_state, tx_writes, tx_gated, last_ctrl_on_tx;
  uint64_t advance_called, advance_with_work, buffered, dropped, promotions, promotions_card, pad_bytes_card;
};

extern SioModels sio_models;
extern SioPort sio_port;
extern SioPad sio_pad;
extern SioCardState sio_card;  // live
extern uint32_t sio_card_slot;  // slot being served
extern SioCardState sio_card_parked[2];
extern SioCounters sio_counters;
extern uint32_t sio_trace_seq;
extern uint32_t sio_irq_seq;

inline bool sio_card_mid(uint32_t state) { return state != 0 && state != 23; }
inline int sio_source_model_active() { return sio_models.pad_ack != 0 || sio_models.card != 0; }

// Pad (sio_pad.cpp).
void sio_pad_init();
void sio_pad_end_exchange();
void pad_process_byte(uint8_t b);
void sio_pad_history_reset();

// Card protocol (sio_card.cpp).
void sio_card_init();
void sio_card_idle(SioCardState* s);  // keeps FLAG
void mc_process_byte(uint8_t b);
void sio_card_txn_open();
void sio_card_txn_close(uint8_t reason, uint8_t terminal_state);
int sio_card_txn_is_open();
void sio_card_handoff_note(uint8_t kind, uint8_t byte);
void sio_card_handoff_on_tx(uint8_t byte);

// Diagnostics (sio_diag.cpp).
void sio_trace_byte(uint8_t tx, uint8_t mc_pre, uint8_t dev_pre, uint32_t aborts_before);
void sio_irq_record(uint32_t i_stat_before);
// Power-on: counters zeroed, both rings empty.
void sio_diag_reset();
// After a load set the sequences: no record kept before it follows on from them.
void sio_diag_sequences_moved();
