// Snapshot section 13 (the port block and a trailer of pad extras) and the replay snapshot (the port
// block alone). The layout depends on the timing models chosen at start-up; older, shorter layouts
// of the default model are still read. All values little-endian, no gaps.
#include <cstddef>
#include <cstring>

#include "common/le_bytes.h"
#include "input/sio_internal.h"
#include "runtime/core/psx_cycles.h"

namespace {

// Saves and restores the port through one field list, sio_snap_port_block, which runs with a
// writer or a reader, so both directions share the same order. Reading checks size and contents
// first, then applies the block field by field and, in the full snapshot, the trailer. The block
// starts with a fixed 549 bytes, and the models in use may append more. The offsets above must
// therefore match the field list, because validation reads the raw buffer by position.
constexpr uint32_t kEndRegisters = 10, kEndPad = 34, kEndCard = 471, kEndPacing = 529, kEndDefault = 549;

bool snap_has_lock_config() { return sio_models.pad_ack == 2 || sio_models.card; }
bool snap_mode_fields() { return sio_models.mode_model && sio_source_model_active(); }
bool snap_exact_only() { return sio_source_model_active() || sio_models.mode_model; }

// With pad ACK model 2 alone the block is 549 + 14 + 2 + 4 = 569 bytes, and the trailer brings the
// snapshot to 572.
uint32_t snap_block_bytes() {
  uint32_t n = kEndDefault;
  if (!sio_source_model_active()) return n;
  n += 14;  // pulse, timed, buttons, axes
  if (snap_has_lock_config()) n += 2;
  if (sio_models.pad_ack) n += 4;
  if (sio_models.pad_ack == 1) n += 1;
  if (snap_mode_fields()) n += 2;
  return n;
}

// 3 bytes (steering, motor command, analog device) under pad ACK model 2 or the card model, else 4
// (with the analog lock before the device).
uint32_t snap_trailer_bytes() { return snap_has_lock_config() ? 3 : 4; }

// One description of the layout serves writing (with a null buffer: counting) and reading.
struct SnapWriter {
  uint8_t* p;
  const uint8_t* end;
  uint32_t count = 0;
  bool ok = true;
  bool room(uint32_t n) {
    if (p && (!ok || end - p < static_cast<std::ptrdiff_t>(n))) return ok = false;
    return true;
  }
  void put(uint64_t v, uint32_t n) {
    if (!room(n)) return;
    // Low byte first: 0x1234 in two bytes becomes 34 12. Negative values arrive sign-extended and
    // lose only their upper copies of the sign.
    if (p)
      for (uint32_t i = 0; i < n; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
    count += n;
  }
  template <class T> void u8(T& v) { put(static_cast<uint64_t>(v), 1); }
  template <class T> void u16(T& v) { put(static_cast<uint64_t>(v), 2); }
  template <class T> void u32(T& v) { put(static_cast<uint64_t>(v), 4); }
  void bytes(uint8_t* v, uint32_t n) {
    if (!room(n)) return;
    if (p) std::memcpy(p, v, n), p += n;
    count += n;
  }
  // False on purpose: the early end for short layouts concerns reading.
  bool at_end() const { return false; }
};

struct SnapReader {
  const uint8_t* p;
  const uint8_t* end;
  uint32_t count = 0;
  bool ok = true;
  uint64_t get(uint32_t n) {
    // A read past the end yields 0 and clears ok for good, so later fields become 0 too. bytes()
    // instead leaves its target as it was.
    if (!ok || end - p < static_cast<std::ptrdiff_t>(n)) return ok = false, 0;
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(*p++) << (8 * i);
    count += n;
    return v;
  }
  template <class T> void u8(T& v) { v = static_cast<T>(get(1)); }
  template <class T> void u16(T& v) { v = static_cast<T>(get(2)); }
  template <class T> void u32(T& v) { v = static_cast<T>(get(4)); }
  void bytes(uint8_t* v, uint32_t n) {
    if (!ok || end - p < static_cast<std::ptrdiff_t>(n)) return (void)(ok = false);
    std::memcpy(v, p, n), p += n, count += n;
  }
  bool at_end() const { return p == end; }
};

// Everything of a card record after its state.
template <class Io> void sio_mcslot_rest(Io& io, SioCardState& s) {
  io.u8(s.cmd);
  io.u16(s.sector);
  io.u8(s.sector_msb);
  io.u8(s.sector_lsb);
  io.bytes(s.data, 128);
  io.u32(s.data_idx);
  io.u8(s.checksum);
  io.u8(s.flag);
}

template <class Io> void sio_mcslot(Io& io, SioCardState& s) {
  io.u32(s.state);
  sio_mcslot_rest(io, s);
}

// Takes 58 bytes, the distance from kEndCard to kEndPacing. A field added or moved here shifts
// everything behind it and breaks saved data.
template <class Io> void sio_snap_fsm_pace(Io& io) {
  SioPort& P = sio_port;
  io.u32(g_sio_timing_active);
  io.u32(P.shift_active);
  io.u8(P.shift_byte);
  io.u32(P.shift_remaining);
  io.u32(P.buf_full);
  io.u8(P.buf_byte);
  io.u32(P.shift_irq_en);
  io.u32(P.buf_irq_en);
  io.u32(P.ack_pending);
  io.u32(P.ack_remaining);
  io.u32(P.ack_irq_en);
  io.u32(P.bus_owner);
  io.u32(P.bus_byte_index);
  io.u32(P.irq_pending);
  io.u32(P.irq_countdown);
  io.u32(P.ack_visible_reads);
}

// The live record carries the served slot between its state and the rest.
template <class Io> void sio_live_card(Io& io) {
  io.u32(sio_card.state);
  io.u32(sio_card_slot);
  sio_mcslot_rest(io, sio_card);
}

// Checks of a port block of n bytes (n already one of the accepted sizes).
bool snap_block_ok(const uint8_t* buf, uint32_t n) {
  // P is the full block size here, not the port. P - 8 is the older block, which stops before the
  // rumble map and the two motor bytes.
  const uint32_t P = snap_block_bytes();
  if (!sio_source_model_active()) {
    if (n != P && n != P - 8) return false;
  } else {
    if (n != P) return false;
    if (psx_le_get32(buf + kEndDefault) > kSioPulseCycles || psx_le_get32(buf + kEndDefault + 4) > 1) return false;
    // From 14 bytes into the extras on, the fields are single-byte flags, so one loop can check
    // them. A field with a wider range would need to stay out of it.
    for (uint32_t o = kEndDefault + 14; o < P; ++o)
      if (buf[o] > 1) return false;
  }
  // Slots index the parked records and the card images.
  return psx_le_get32(buf + 16) <= 1 && psx_le_get32(buf + 38) <= 1;
}

bool snap_trailer_ok(const uint8_t* t, uint32_t n) {
  // The motor command is sent in the upper four bits of the JogCon status byte, so it has to stay
  // below 16.
  if (n >= 2 && t[1] >= 16) return false;
  if (snap_has_lock_config()) return n != 3 || (t[2] == 1 || t[2] == 2);
  return n != 4 || (t[2] <= 1 && (t[3] == 1 || t[3] == 2));
}

// The port block. With reading set, values are applied as they are read (the caller validated).
template <class Io> bool sio_snap_port_block(Io& io, bool reading) {
  SioPort& P = sio_port;
  SioPad& D = sio_pad;
  io.u8(P.tx_data);
  io.u8(P.rx_data);
  io.u16(P.stat);
  io.u16(P.mode);
  io.u16(P.ctrl);
  io.u16(P.baud);
  io.u8(D.type);
  io.u8(D.connected);
  io.u32(D.state);
  io.u32(P.selected_slot);
  io.bytes(D.response, 8);
  io.u8(D.response_len);
  io.u8(D.response_idx);
  io.u8(D.cmd);
  io.u8(D.in_config);
  // Widened with its sign, so the no-request marker 0xFF is stored as 0xFFFF; reading takes the
  // low byte and gets 0xFF back.
  uint16_t req = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(D.type_req)));
  io.u16(req);
  if (reading) {
    D.type_req = static_cast<uint8_t>(req);
    // Not stored, so it is worked out from the selected slot and the live swap flag.
    D.active_logical = P.selected_slot == static_cast<uint32_t>(P.swapped) ? 0 : 1;
    // A longer length would let pad_process_byte index past the eight reply bytes, so the exchange
    // is dropped instead.
    if (D.response_len > 8) sio_pad_end_exchange();
  }
  sio_live_card(io);
  for (SioCardState& s : sio_card_parked) sio_mcslot(io, s);
  io.u32(P.active_device);
  sio_snap_fsm_pace(io);
  io.u8(P.ann_source);
  io.u8(P.ann_slot);
  io.u8(P.ann_delay);
  io.u8(P.ann_card_state);
  io.u32(P.ann_byte_seq);
  io.u32(sio_irq_seq);
  if (reading) {
    // The trace sequence has no field of its own and resumes from the announced byte's number.
    // Both rings must then be marked empty, because their records carry the old numbering.
    sio_trace_seq = P.ann_byte_seq;
    sio_diag_sequences_moved();
    // The older 541-byte block ends here. Its missing map is filled so that the first poll
    // parameter drives the small motor and the second the large one.
    if (io.at_end()) {
      const uint8_t map[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
      std::memcpy(D.rumble_map, map, 6);
      D.rumble_small = D.rumble_large = 0;
      return io.ok;
    }
  }
  io.bytes(D.rumble_map, 6);
  io.u8(D.rumble_small);
  io.u8(D.rumble_large);
  if (sio_source_model_active()) {
    io.u32(P.ack_pulse_remaining);
    io.u32(P.ack_timed);
    io.u16(D.buttons);
    io.bytes(D.stick, 4);
    if (snap_has_lock_config()) {
      io.u8(D.locked);
      io.u8(D.supports_config);
    }
    if (sio_models.pad_ack) {
      io.u8(P.first_pending[0]);
      io.u8(P.first_pending[1]);
      io.u8(P.muted[0]);
      io.u8(P.muted[1]);
    }
    if (sio_models.pad_ack == 1) io.u8(D.power_on_first);
    if (snap_mode_fields()) {
      io.u8(D.mode_button);
      io.u8(D.mode_previous);
    }
  }
  // A reader must have used up the whole block; leftover bytes count as failure.
  return io.ok && (!reading || io.at_end());
}

void snap_write_trailer(uint8_t* t) {
  t[0] = static_cast<uint8_t>(sio_pad.jog_last_steering);
  t[1] = sio_pad.jog_command;
  if (snap_has_lock_config()) {
    t[2] = sio_pad.analog_device;
  } else {
    t[2] = sio_pad.locked;
    t[3] = sio_pad.analog_device;
  }
}

void snap_read_trailer(const uint8_t* t, uint32_t n) {
  SioPad& D = sio_pad;
  // Defaults come first, so a trailer that is absent or just 2 bytes long still leaves defined
  // values.
  D.jog_last_steering = 0;
  D.jog_command = 0;
  D.analog_device = 1;
  // With a lock field in the block, the lock has already been restored and must not be cleared
  // again.
  if (!snap_has_lock_config()) D.locked = 0;
  if (n >= 2) D.jog_last_steering = static_cast<int8_t>(t[0]), D.jog_command = t[1];
  if (n == 3 && snap_has_lock_config()) D.analog_device = t[2];
  if (n == 4 && !snap_has_lock_config()) D.locked = t[2], D.analog_device = t[3];
  // The strength isn't saved, so it starts from zero.
  D.jog_strength = 0;
}

bool snap_apply_block(const uint8_t* buf, uint32_t n) {
  // The press history isn't part of the snapshot, so it restarts on a load, except during a render
  // pass.
  if (!g_psx_render_pass_active) sio_pad_history_reset();
  SnapReader r{buf, buf + n};
  return sio_snap_port_block(r, true);
}

}  // namespace

uint32_t sio_snapshot_bytes() { return snap_block_bytes() + snap_trailer_bytes(); }

// The buffer must hold sio_snapshot_bytes(), which depends on the models in use.
void sio_snapshot_write(uint8_t* buf) {
  if (!buf) return;
  const uint32_t p = snap_block_bytes();
  SnapWriter w{buf, buf + p};
  sio_snap_port_block(w, false);
  snap_write_trailer(buf + p);
}

int sio_snapshot_shape_ok(uint32_t size) {
  const uint32_t e = sio_snapshot_bytes();
  if (size == e) return 1;
  // In the default model e is 553. Accepted besides that are 551 (2-byte trailer), 549 (no
  // trailer) and 541 (also without the rumble fields).
  return !snap_exact_only() && (size == e - 2 || size == e - 4 || size == e - 12) ? 1 : 0;
}

int sio_snapshot_validate(const uint8_t* buf, uint32_t size) {
  if (!buf || !sio_snapshot_shape_ok(size)) return 0;
  const uint32_t p = snap_block_bytes();
  const uint32_t block = size < p ? size : p;
  // Nothing has been applied yet, so a refused snapshot leaves the port state as it was.
  if (!snap_block_ok(buf, block)) return 0;
  return size <= p || snap_trailer_ok(buf + p, size - p) ? 1 : 0;
}

int sio_snapshot_read(const uint8_t* buf, uint32_t size) {
  // Comes before validation, so it happens for a refused snapshot too.
  psx_cycles_horizon_drop();
  if (!sio_snapshot_validate(buf, size)) return 0;
  const uint32_t p = snap_block_bytes();
  const uint32_t block = size < p ? size : p;
  if (!snap_apply_block(buf, block)) return 0;
  // With no trailer the length is 0 and just the defaults are set.
  snap_read_trailer(buf + block, size - block);
  return 1;
}

uint32_t sio_replay_snapshot_bytes() { return snap_block_bytes(); }

// Leaves the trailer out, so the last steering value and the analog kind are not carried by a
// replay snapshot.
void sio_replay_snapshot_write(uint8_t* buf) {
  if (!buf) return;
  SnapWriter w{buf, buf + snap_block_bytes()};
  sio_snap_port_block(w, false);
}

int sio_replay_snapshot_shape_ok(uint32_t size) {
  const uint32_t p = snap_block_bytes();
  return size == p || (!sio_source_model_active() && size == p - 8) ? 1 : 0;
}

int sio_replay_snapshot_validate(const uint8_t* buf, uint32_t size) {
  return buf && sio_replay_snapshot_shape_ok(size) && snap_block_ok(buf, size) ? 1 : 0;
}

int sio_replay_snapshot_read(const uint8_t* buf, uint32_t size) {
  psx_cycles_horizon_drop();
  if (!sio_replay_snapshot_validate(buf, size)) return 0;
  return snap_apply_block(buf, size) ? 1 : 0;
}

void sio_snapshot_section_ends(uint32_t out[5]) {
  if (!out) return;
  // Running end offsets, not sizes; the last one includes the trailer.
  const uint32_t ends[5] = {kEndRegisters, kEndPad, kEndCard, kEndPacing, sio_snapshot_bytes()};
  std::memcpy(out, ends, sizeof ends);
}

void sio_source_survey_sizes(uint32_t out[5]) {
  if (!out) return;
  // Sizes here are 24, 437 and 58 bytes. The last entry is the in-memory size of the parked
  // records, which may include padding that the snapshot doesn't have.
  const uint32_t sizes[5] = {kEndPad - kEndRegisters, kEndCard - kEndPad, kEndPacing - kEndCard,
                             sio_source_model_active() ? 0u : 8u, static_cast<uint32_t>(sizeof sio_card_parked)};
  std::memcpy(out, sizes, sizeof sizes);
}

// A side is reported live only if its own model is on. The shift, buffer and ACK fields are
// shared, so while the pad owns the bus it counts as live outright, and otherwise leftover
// activity in those fields is enough.
int sio_source_fsm_live(int* pad, int* card) {
  const SioPort& P = sio_port;
  const bool pad_model = sio_models.pad_ack != 0;
  int p = 0, c = 0;
  if (P.bus_owner == kOwnerPad) {
    p = pad_model;
    c = sio_models.card && sio_card_protocol_active();
  } else {
    p = pad_model && (P.shift_active || P.buf_full || P.ack_pending || P.ack_remaining || P.ack_pulse_remaining ||
                      P.ack_timed || P.buf_irq_en);
    c = sio_models.card && (P.bus_owner == kOwnerCard || sio_card_protocol_active());
  }
  if (pad) *pad = p;
  if (card) *card = c;
  return p || c;
}
