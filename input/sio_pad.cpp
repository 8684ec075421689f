// The controller behind the pad port: pad state, the flat API host input sets it through, and the
// byte protocol it answers (digital, DualShock with configuration mode and rumble, JogCon, NeGcon,
// mouse, NeGcon device, GunCon).
#include <cstring>
#include <initializer_list>

#include "input/sio_internal.h"
#include "runtime/core/machine_port.h"

// Holds the state of one controller and answers the port byte by byte. The setters store host
// input here, and pad_process_byte walks an exchange through three states: 0 waits for the address
// byte, 1 for the command, 2 sends the prepared reply. pad_command builds the whole reply in
// D.response, and the parameter bytes that follow can change settings or patch reply bytes not yet
// sent. Requested type changes wait for the next idle byte, whereas the direct setters act at
// once. The models must be chosen before sio_pad_init, which reads them.
SioPad sio_pad;

namespace {

SioPad& D = sio_pad;
PadInputHistory s_history;

// Markers held in type_req beside real types; both lie outside the range 0 to 3 that
// pad_clamp_type lets through.
constexpr uint8_t kReqNone = 0xFF, kReqToggle = 0xFE;

void pad_jogcon_reset() {
  D.jog_last_steering = 0;
  D.jog_command = D.jog_strength = 0;
}

// 0xFF in the rumble map means unmapped: pad_param_effects acts on 0 and 1 and ignores other
// values, so the motors stay still until a game sends command 0x4D.
void pad_config_reset() {
  D.in_config = 0;
  D.locked = 0;
  std::memset(D.rumble_map, 0xFF, sizeof D.rumble_map);
  D.rumble_small = D.rumble_large = 0;
}

// Idle values: button bits are active low, so 0xFF means released, and 0x80 is a centred twist.
// The GunCon bytes read as x = 1 and y = 10, low byte first.
void pad_device_data_reset() {
  D.mouse_motion[0] = D.mouse_motion[1] = 0;
  D.mouse_buttons = 0;
  const uint8_t negcon[6] = {0xFF, 0xFF, 0x80, 0, 0, 0};
  const uint8_t guncon[6] = {0xFF, 0xFF, 1, 0, 10, 0};
  std::memcpy(D.negcon_data, negcon, 6);
  std::memcpy(D.guncon_data, guncon, 6);
}

int pad_clamp_type(int type) { return type >= 0 && type <= 3 ? type : 0; }

// A type change: JogCon and history reset when it differs, config reset when NeGcon-ness changes.
void pad_commit_type(int type) {
  if (type != D.type) {
    pad_jogcon_reset();
    sio_pad_history_reset();
  }
  if ((type == 3) != (D.type == 3)) pad_config_reset();
  D.type = static_cast<uint8_t>(type);
  // Remembers the last analog kind so that command 0x44 can return to it. Types 0 and 3 leave it
  // as it was.
  if (type == 1 || type == 2) D.analog_device = static_cast<uint8_t>(type);
}

// A toggle that meets a locked pad is dropped, but a request for a given type stays pending until
// the pad leaves configuration mode and is unlocked. The lock doesn't hold back a change to or
// from type 3.
void pad_apply_request() {
  if (D.type_req == kReqNone) return;
  if (D.type_req == kReqToggle) {
    if (!D.locked) pad_commit_type(D.type ^ 1);
    D.type_req = kReqNone;
    return;
  }
  const int want = D.type_req;
  if (!D.in_config && (!D.locked || (want == 3) != (D.type == 3))) {
    pad_commit_type(want);
    D.type_req = kReqNone;
  }
}

// The length is passed apart from the bytes and the rest of the buffer is zeroed. The list must
// fit the eight bytes of D.response.
void pad_set(int len, std::initializer_list<uint8_t> bytes) {
  std::memset(D.response, 0, sizeof D.response);
  int i = 0;
  for (uint8_t b : bytes) D.response[i++] = b;
  D.response_len = static_cast<uint8_t>(len);
}

// The acknowledge bit tells the console that another byte is expected, so it is left out on the
// last byte and when nothing answers.
void pad_answer(uint8_t rx, bool ack) {
  sio_port.rx_data = rx;
  sio_port.stat |= kStatTxReady | kStatRxWaiting | kStatTxDone;
  if (ack) sio_port.stat |= kStatAck;
}

void pad_end(uint8_t rx) {
  sio_pad_end_exchange();
  pad_answer(rx, false);
}

// The low digit is the number of 16-bit words after the two header bytes: 0x41 goes with a 4-byte
// reply, 0x73 with 2 + 3 * 2 = 8. Configuration mode replaces the id whatever the type.
uint8_t pad_id() {
  if (D.in_config) return 0xF3;
  return D.type == 2 ? 0xE3 : D.type == 1 ? 0x73 : 0x41;
}

// The button word passes through the debug hook, and what that returns is sent. The protocol puts
// the right stick first, hence stick[2] and stick[3] before stick[0] and stick[1].
void pad_fill_poll(uint8_t id) {
  const uint16_t w = machine_debug().pad_poll(0, D.buttons, D.type);
  if (D.type == 0 && !D.in_config) return pad_set(4, {id, 0x5A, uint8_t(w), uint8_t(w >> 8)});
  pad_set(8, {id, 0x5A, uint8_t(w), uint8_t(w >> 8), D.stick[2], D.stick[3], D.stick[0], D.stick[1]});
}

// Steering is sent as a signed offset from centre with a sign byte, and the direction is relative
// to the previous poll. With stick[0] at 0x90, a last value of 0 and motor command 3, s is 16, dir
// is 1 and the status byte is 0x31.
void pad_fill_jogcon_poll(uint8_t id) {
  const int8_t s = static_cast<int8_t>(D.stick[0] - 128);
  const uint8_t dir = s > D.jog_last_steering ? 1 : s < D.jog_last_steering ? 2 : 0;
  pad_set(8, {id, 0x5A, uint8_t(D.buttons), uint8_t(D.buttons >> 8), uint8_t(s), uint8_t(s < 0 ? 0xFF : 0x00),
              uint8_t(D.jog_command * 16 + dir), 0x00});
  D.jog_last_steering = s;
}

// Takes what fits in a signed byte and leaves the remainder for later polls: a motion of 300 goes
// out as 127, 127 and 46.
int8_t pad_clamp_mouse(int16_t* motion) {
  const int v = *motion < -128 ? -128 : *motion > 127 ? 127 : *motion;
  *motion = static_cast<int16_t>(*motion - v);
  return static_cast<int8_t>(v);
}

// Command byte of a port device other than the pad.
void pad_device_command(uint8_t cmd) {
  if (cmd != 0x42) return pad_end(0xFF);
  if (D.device_kind == 1) {
    // Buttons are active low: left alone gives 0xF4, right alone 0xF8, both 0xF0.
    uint8_t buttons = 0xFC;
    if (D.mouse_buttons & 1) buttons &= static_cast<uint8_t>(~0x08);
    if (D.mouse_buttons & 2) buttons &= static_cast<uint8_t>(~0x04);
    const int8_t dx = pad_clamp_mouse(&D.mouse_motion[0]);
    const int8_t dy = pad_clamp_mouse(&D.mouse_motion[1]);
    pad_set(6, {0x12, 0x5A, 0xFF, buttons, uint8_t(dx), uint8_t(dy)});
  } else {
    const uint8_t* d = D.device_kind == 2 ? D.negcon_data : D.guncon_data;
    pad_set(8, {uint8_t(D.device_kind == 2 ? 0x23 : 0x63), 0x5A, d[0], d[1], d[2], d[3], d[4], d[5]});
  }
  D.state = 2;
  pad_answer(D.response[0], true);
}

void pad_command(uint8_t cmd) {
  // Reply byte 0 goes out in answer to the command itself, so the next byte sent is number 1.
  D.response_idx = 1;
  D.cmd = cmd;
  if (D.active_logical != 0 || !(D.connected & 1)) return pad_end(0xFF);
  if (D.device_kind != 0) return pad_device_command(cmd);
  if (D.type == 3) {
    if (cmd != 0x42) return pad_end(0x23);
    pad_set(8, {0x23, 0x5A, uint8_t(D.buttons), uint8_t(D.buttons >> 8), D.stick[0], D.negcon_analog[0],
                D.negcon_analog[1], D.negcon_analog[2]});
    D.state = 2;
    return pad_answer(0x23, true);
  }
  const uint8_t id = pad_id();
  const bool jog = D.type == 2;
  // In legacy mode the configuration commands are answered without entering configuration mode
  // first, and in_config stays 0.
  const bool legacy = D.legacy_cfg != 0;
  const bool cfg = D.in_config;
  if (cmd == 0x42) {
    if (jog) pad_fill_jogcon_poll(id);
    else pad_fill_poll(id);
  } else if (!D.supports_config) {
    // Without configuration support, a plain digital pad under the default models ends the
    // exchange with its id; the other cases end with 0xFF.
    const bool ff = sio_models.pin_f || sio_models.pad_ack || D.type != 0;
    return pad_end(ff ? 0xFF : id);
  } else if (cmd == 0x43) {
    // Outside configuration mode 0x43 answers like a poll. The mode itself changes when the first
    // parameter arrives, after this reply has been built with the old id.
    if (legacy || cfg) pad_set(8, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
    else pad_fill_poll(id);
  } else if ((cmd == 0x45 || cmd == 0x46 || cmd == 0x47 || cmd == 0x4C) && (cfg || legacy) && !(jog && cfg && !legacy)) {
    if (cmd == 0x45) pad_set(8, {0xF3, 0x5A, 0x01, 0x02, uint8_t(D.type != 0 ? 1 : 0), 0x02, 0x01, 0x00});
    else if (cmd == 0x46) pad_set(8, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
    else if (cmd == 0x47) pad_set(8, {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00});
    else pad_set(8, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
  } else if (jog && cfg && !legacy && (cmd == 0x45 || cmd == 0x46 || cmd == 0x47 || cmd == 0x4C)) {
    if (cmd == 0x45) pad_set(8, {0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00});
    else if (cmd == 0x47) pad_set(8, {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00});
    else pad_set(8, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
  } else if (cmd == 0x4D && cfg && !legacy) {
    // The reply is a copy of the map as it stood, so the game reads back the old mapping while its
    // parameter bytes overwrite D.rumble_map.
    pad_set(8, {0xF3, 0x5A, D.rumble_map[0], D.rumble_map[1], D.rumble_map[2], D.rumble_map[3], D.rumble_map[4],
                D.rumble_map[5]});
  } else if (cmd == 0x4D && legacy) {
    pad_set(8, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
  } else if ((cmd == 0x44 || cmd == 0x4F) && cfg && !legacy) {
    pad_set(8, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
  } else if ((cmd == 0x44 || cmd == 0x45 || cmd == 0x46 || cmd == 0x47 || cmd == 0x4C || cmd == 0x4D) && !cfg &&
             !legacy && !jog) {
    // Configuration commands sent outside configuration mode end at once, with the normal id as
    // their one answer.
    return pad_end(id);
  } else {
    return pad_end(0xFF);
  }
  D.state = 2;
  pad_answer(D.response[0], true);
}

// Patches a reply that is already being sent, so from must not lie before the byte about to go
// out. The length stays as pad_set left it.
void pad_fill_bytes(int from, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) D.response[from++] = b;
}

// Effects of a parameter byte b arriving as answer byte i is about to be sent.
void pad_param_effects(uint8_t b, int i) {
  // The byte after the command arrives with i = 1 and has no effect here; the first real parameter
  // has i = 2, which is why the map index is i - 2.
  const uint8_t cmd = D.cmd;
  const bool legacy = D.legacy_cfg != 0;
  if (cmd == 0x42 && i >= 2 && i <= 7 && D.type != 3) {
    // With a map of 00 01 FF FF FF FF, the first poll parameter drives the small motor and the
    // second the large one.
    const uint8_t m = D.rumble_map[i - 2];
    if (m == 0) {
      // A JogCon takes both motor values from one byte: 0x35 gives command 3 and strength 5.
      if (D.type == 2) D.jog_command = b >> 4, D.jog_strength = b & 15;
      else D.rumble_small = b;
    } else if (m == 1) {
      D.rumble_large = b;
    }
  }
  if (cmd == 0x4D && i >= 2 && i <= 7) D.rumble_map[i - 2] = b;
  if (cmd == 0x43 && i == 2 && !legacy) D.in_config = b == 0x01;
  if (cmd == 0x44 && !legacy) {
    if (i == 2) {
      // The type is set directly, not through pad_commit_type, so the press history and rumble map
      // stay. Dropping the request keeps an earlier host choice from undoing the game's at the
      // next exchange.
      D.type = b == 0x01 ? D.analog_device : 0;
      D.type_req = kReqNone;
    } else if (i == 3) {
      // 3 locks and 2 unlocks; other values leave the lock alone.
      if (b == 0x03) D.locked = 1;
      else if (b == 0x02) D.locked = 0;
    }
  }
  // The patches below depend on the first parameter, which arrives before bytes 3 to 7 are sent,
  // so they can still be rewritten.
  if (i != 2) return;
  if (D.type == 2) {
    if (cmd == 0x46 && b == 0) pad_fill_bytes(4, {0x01, 0x02, 0x00, 0x0A});
    else if (cmd == 0x46 && b == 1) pad_fill_bytes(4, {0x01, 0x01, 0x01, 0x14});
    else if (cmd == 0x47 && b != 0) pad_fill_bytes(4, {0, 0, 0, 0});
    else if (cmd == 0x4C && b == 0) D.response[5] = 0x04;
    else if (cmd == 0x4C && b == 1) D.response[4] = 0x03;
  } else if (D.type <= 1 && b != 0 && !legacy) {
    if (cmd == 0x46 && b == 0x01) pad_fill_bytes(3, {0x00, 0x01, 0x01, 0x01, 0x14});
    else if (cmd == 0x4C && b == 0x01) pad_fill_bytes(3, {0x00, 0x00, 0x07, 0x00, 0x00});
    else if (cmd == 0x46 || cmd == 0x4C || cmd == 0x47) pad_fill_bytes(3, {0, 0, 0, 0, 0});
  }
}

}  // namespace

// The generation changes whenever the counts restart and skips 0 when it wraps. Seeding the mask
// with the buttons now held keeps them from counting as new presses.
void sio_pad_history_reset() {
  std::memset(s_history.press_count, 0, sizeof s_history.press_count);
  s_history.generation = s_history.generation == 0xFFFFFFFFu ? 1 : s_history.generation + 1;
  s_history.pressed_mask = static_cast<uint16_t>(~D.buttons);
}

void sio_pad_end_exchange() {
  D.state = 0;
  D.response_len = D.response_idx = 0;
  D.cmd = 0;
}

// The memset leaves the pad unplugged and digital. D.buttons is set before the history reset
// because that derives its mask from it.
void sio_pad_init() {
  std::memset(&sio_pad, 0, sizeof sio_pad);
  D.buttons = 0xFFFF;
  std::memset(D.stick, 0x80, 4);
  D.analog_device = 1;
  D.type_req = kReqNone;
  D.supports_config = 1;
  pad_config_reset();
  pad_device_data_reset();
  std::memset(&s_history, 0, sizeof s_history);
  sio_pad_history_reset();
  s_history.pressed_mask = 0;
  D.power_on_first = sio_models.pad_ack == 1 ? 1 : 0;
}

void pad_process_byte(uint8_t b) {
  if (D.state == 1) return pad_command(b);
  if (D.state == 2) {
    const int i = D.response_idx;
    // Runs before the reply byte is read, so a parameter can still alter what follows.
    if (D.active_logical == 0) pad_param_effects(b, i);
    if (i >= D.response_len) return pad_end(0xFF);
    const uint8_t rx = D.response[i];
    D.response_idx = static_cast<uint8_t>(i + 1);
    // The last byte goes out without an acknowledge and closes the exchange; for a 4-byte digital
    // poll that is i = 3.
    if (i + 1 >= D.response_len) return pad_end(rx);
    return pad_answer(rx, true);
  }
  // Applied between exchanges, so the id and reply length can't change halfway through one.
  pad_apply_request();
  if (b != 0x01) return pad_answer(0xFF, false);
  // The swap flag flips the selected port, so with swapped at 1 this pad answers when the port bit
  // is set.
  const int port = ((sio_port.ctrl & kCtrlPort) ? 1 : 0) ^ sio_port.swapped;
  if (port != 0 || !(D.connected & 1)) return pad_answer(0xFF, false);
  // Under pad ACK model 1 the first address byte after power-on gets 0x00 instead of 0xFF, once.
  const uint8_t rx = D.power_on_first ? 0x00 : 0xFF;
  D.power_on_first = 0;
  D.active_logical = 0;
  D.state = 1;
  pad_answer(rx, true);
}

// ---- Flat API ----

void sio_set_pad_state_slot(int port, uint16_t buttons) {
  if (port != 0) return;
  const uint32_t held = static_cast<uint16_t>(~buttons);
  // Counts the moment of pressing, not the holding: going from 0xFFFF to 0xFFFE adds one press to
  // bit 0, and repeating 0xFFFE adds none.
  const uint32_t newly = held & ~s_history.pressed_mask;
  for (int bit = 0; bit < 16; ++bit)
    if (newly & (1u << bit)) ++s_history.press_count[bit];
  s_history.pressed_mask = held;
  D.buttons = buttons;
}

void sio_set_pad_state(uint16_t buttons) { sio_set_pad_state_slot(0, buttons); }

void sio_set_pad_sticks(int port, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3) {
  if (port != 0) return;
  D.stick[0] = a0, D.stick[1] = a1, D.stick[2] = a2, D.stick[3] = a3;
}

void sio_set_pad_negcon(int port, uint8_t i, uint8_t ii, uint8_t l) {
  if (port != 0) return;
  D.negcon_analog[0] = i, D.negcon_analog[1] = ii, D.negcon_analog[2] = l;
}

void sio_get_pad_negcon(int port, uint8_t* out3) {
  if (!out3) return;
  if (port != 0) return (void)std::memset(out3, 0, 3);
  std::memcpy(out3, D.negcon_analog, 3);
}

// Takes effect at once, even when the pad is locked or in the middle of an exchange, and cancels a
// waiting request.
void sio_set_pad_type(int port, int type, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3) {
  if (port != 0) return;
  type = pad_clamp_type(type);
  if (type == 2) D.supports_config = 1;
  pad_commit_type(type);
  D.type_req = kReqNone;
  sio_set_pad_sticks(0, a0, a1, a2, a3);
}

void sio_set_pad_analog(int port, int on, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3) {
  if (port != 0) return;
  const int type = on ? 1 : 0;
  if (type != D.type) {
    pad_jogcon_reset();
    sio_pad_history_reset();
    // The new type is 0 or 1 here, so leaving type 3 is the one way to cross the NeGcon boundary.
    if (D.type == 3) pad_config_reset();
  }
  D.type = static_cast<uint8_t>(type);
  if (on) D.analog_device = 1;
  D.type_req = kReqNone;
  sio_set_pad_sticks(0, a0, a1, a2, a3);
}

void sio_request_pad_type(int port, int type) {
  if (port != 0) return;
  type = pad_clamp_type(type);
  if (type == 2) D.supports_config = 1;
  if (type != D.type) D.type_req = static_cast<uint8_t>(type);
}

int sio_toggle_pad_mode(int port) {
  if (port != 0 || !(D.connected & 1) || !D.supports_config || D.locked || D.analog_device != 1 || D.type > 1)
    return 0;
  // A second toggle before the next exchange cancels the first.
  D.type_req = D.type_req == kReqToggle ? kReqNone : kReqToggle;
  return 1;
}

void sio_reset_dualshock(int port) {
  if (port != 0) return;
  D.analog_device = 1;
  D.in_config = D.locked = 0;
  D.mode_button = D.mode_previous = 0;
  D.rumble_small = D.rumble_large = 0;
  std::memset(D.rumble_map, 0xFF, 6);
  std::memset(D.negcon_analog, 0, 3);
  pad_jogcon_reset();
  // Buttons are released before the type is committed, since a history reset in there takes its
  // mask from them.
  D.buttons = 0xFFFF;
  D.supports_config = 1;
  pad_commit_type(0);
  D.type_req = kReqNone;
  std::memset(D.stick, 0x80, 4);
}

void sio_set_pad_connected(int port, int connected) {
  if (port != 0) return;
  const uint8_t now = connected ? 1 : 0;
  // The history restarts only on a real change, so repeating the same state each frame keeps the
  // counts.
  if (now != (D.connected & 1)) sio_pad_history_reset();
  if (now) {
    D.connected |= 1;
  } else {
    D.connected &= static_cast<uint8_t>(~1);
    D.rumble_small = D.rumble_large = 0;
    pad_jogcon_reset();
  }
}

void sio_connect_pad(int port) {
  if (port == 0) D.connected |= 1;
}

void sio_set_pad_config_capable(int port, int capable) {
  if (port != 0) return;
  D.supports_config = capable ? 1 : 0;
  if (!capable) D.in_config = 0, D.rumble_small = D.rumble_large = 0;
}

// Under model 1 a new press flips the type here; model 2 just stores the button. While port 0 is
// selected, mode_previous isn't updated, so a press still held at a later call is seen then.
void sio_set_pad_mode_button(int port, int held) {
  if (port != 0 || !sio_models.mode_model) return;
  D.mode_button = held ? 1 : 0;
  if (sio_models.mode_model != 1) return;
  const bool selecting = (sio_port.ctrl & kCtrlSelect) && !(sio_port.ctrl & kCtrlPort);
  if (selecting) return;
  if (D.mode_button && !D.mode_previous && !D.locked) D.type ^= 1;
  D.mode_previous = D.mode_button;
}

void sio_set_port_device(int port, int kind) {
  if (port != 0) return;
  if (kind < 1 || kind > 3) kind = 0;
  // Setting the same kind again keeps the accumulated motion and the configuration.
  if (kind == D.device_kind) return;
  D.device_kind = static_cast<uint8_t>(kind);
  pad_device_data_reset();
  pad_config_reset();
  D.type_req = kReqNone;
}

// The backlog is held within 1024 either way: 1000 plus 100 becomes 1024, which takes nine polls
// to drain at 127 each.
void sio_mouse_add_motion(int port, int dx, int dy) {
  if (port != 0 || D.device_kind != 1) return;
  auto add = [](int16_t* m, int d) {
    const int v = *m + d;
    *m = static_cast<int16_t>(v < -1024 ? -1024 : v > 1024 ? 1024 : v);
  };
  add(&D.mouse_motion[0], dx);
  add(&D.mouse_motion[1], dy);
}

void sio_set_mouse_buttons(int port, int left, int right) {
  if (port != 0 || D.device_kind != 1) return;
  D.mouse_buttons = static_cast<uint8_t>((left ? 1 : 0) + 2 * (right ? 1 : 0));
}

void sio_mouse_clear_motion(int port) {
  if (port == 0) D.mouse_motion[0] = D.mouse_motion[1] = 0;
}

void sio_set_negcon_state(int port, uint16_t buttons, uint8_t twist, uint8_t i, uint8_t ii, uint8_t l) {
  if (port != 0 || D.device_kind != 2) return;
  // Forces the bits a NeGcon has no button for to 1, which reads as released.
  const uint16_t w = buttons | 0xC707;
  const uint8_t d[6] = {uint8_t(w), uint8_t(w >> 8), twist, i, ii, l};
  std::memcpy(D.negcon_data, d, 6);
}

void sio_set_guncon_state(int port, uint16_t buttons, uint16_t x, uint16_t y) {
  if (port != 0 || D.device_kind != 3) return;
  // Leaves bits 3, 13 and 14 to the caller and forces the others to released. Both coordinates are
  // stored low byte first.
  const uint16_t w = buttons | 0x9FF7;
  const uint8_t d[6] = {uint8_t(w), uint8_t(w >> 8), uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8)};
  std::memcpy(D.guncon_data, d, 6);
}

void sio_set_legacy_cfg(int legacy) {
  // Command 0x43 no longer touches in_config in legacy mode, so a mode left on could not be ended
  // by the game.
  D.in_config = 0;
  D.legacy_cfg = legacy ? 1 : 0;
}
int sio_get_legacy_cfg() { return static_cast<int>(D.legacy_cfg); }
void sio_set_multitap_analog(int on) { D.multitap_analog = on ? 1 : 0; }
int sio_get_multitap_analog() { return D.multitap_analog; }

// Puts the pad in a fixed starting state whatever the session did before: no multitap, no swap, no
// exchange under way, a connected digital pad with nothing pressed.
void sio_netplay_canonicalize_session_pads(int) {
  sio_set_multitap(0);
  sio_port.swapped = 0;
  sio_pad_end_exchange();
  sio_port.selected_slot = 0;
  std::memset(D.response, 0, sizeof D.response);
  if (sio_port.active_device == kDevPad) sio_port.active_device = kDevNone;
  if (D.device_kind != 0) {
    D.device_kind = 0;
    pad_device_data_reset();
    pad_config_reset();
  }
  D.connected |= 1;
  pad_commit_type(0);
  D.type_req = kReqNone;
  std::memset(D.stick, 0x80, 4);
  // Cleared after pad_commit_type, which may have refilled the mask from the old buttons.
  s_history.pressed_mask = 0;
  D.buttons = 0xFFFF;
  D.supports_config = 1;
  D.in_config = D.locked = 0;
  D.analog_device = 1;
  std::memset(D.rumble_map, 0xFF, 6);
  D.rumble_small = D.rumble_large = 0;
}

uint16_t sio_get_pad_buttons() { return D.buttons; }
// The upper half is ones, so port 0 with bit 0 pressed reads 0xFFFFFFFE and a port without a pad
// reads as nothing pressed.
uint32_t sio_get_pad_buttons_slot(int port) { return port == 0 ? 0xFFFF0000u | D.buttons : 0xFFFFFFFFu; }
int sio_get_pad_connected(int port) { return port == 0 ? D.connected & 1 : 0; }
// Returns the type, 0 to 3, not just an on/off flag.
int sio_get_pad_analog(int port) { return port == 0 ? D.type : 0; }
int sio_get_pad_config_capable(int port) { return port == 0 ? D.supports_config : 0; }
int sio_get_pad_config_mode(int port) { return port == 0 ? D.in_config : 0; }
int sio_get_pad_mode_locked(int port) { return port == 0 ? D.locked : 0; }
int sio_get_pad_mode_button(int port) { return port == 0 ? D.mode_button : 0; }
int sio_get_port_device(int port) { return port == 0 ? D.device_kind : 0; }

void sio_get_pad_sticks(int port, uint8_t* out4) {
  if (!out4) return;
  if (port != 0) return (void)std::memset(out4, 0x80, 4);
  std::memcpy(out4, D.stick, 4);
}

void sio_get_pad_rumble(int port, uint8_t* small, uint8_t* large) {
  const bool on = port == 0 && (D.connected & 1);
  if (small) *small = on ? D.rumble_small : 0;
  if (large) *large = on ? D.rumble_large : 0;
}

void sio_get_pad_jogcon_motor(int port, uint8_t* command, uint8_t* strength) {
  const bool on = port == 0 && (D.connected & 1) && D.type == 2;
  if (command) *command = on ? D.jog_command : 0;
  if (strength) *strength = on ? D.jog_strength : 0;
}

// Gives a copy only for a connected pad in digital mode; otherwise it returns 0 and leaves out
// untouched.
int sio_get_resolved_digital_pad(int port, PadInputHistory* out) {
  if (!out || port != 0 || !(D.connected & 1) || D.type != 0) return 0;
  *out = s_history;
  return 1;
}
