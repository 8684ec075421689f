// Debug input: the pad overrides and the input route that automation sets through the pad and route
// commands, and the per-VBlank getters through which the host's input path asks what to feed the
// emulated pads. Everything runs on the emulator thread.
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "debug/debug_commands.h"
#include "debug/debug_server_internal.h"
#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "diag/parity_trace.h"
#include "input/input_route.h"
#include "input/sio.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/psx_abi.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"
#include "state/psx_netplay.h"
#include "state/savestate.h"

// Holds what automation wants the emulated pads to read and hands it out one VBlank at a time. The
// command handlers write the shared pad override and this route; the getters read them, and a
// playing route wins over a manual button word. With a recorded-input file, the port 1 getter does
// the work: it reports what the previous frame applied, takes the next step and leaves the port 2
// word, sticks and mode button for the calls that follow. The button getters count frames down as
// they answer, so they belong once in a VBlank, port 1 before port 2.
DebugInputRoute g_debug_route;

namespace {

DebugPadOverride& pad() { return g_debug_pad_override; }
void advance_step();

// A counted override: the word for this VBlank, cleared after the last counted frame.
int take_counted(int* word, int* frames) {
  // The word is saved before the countdown because the last counted frame still has to deliver it.
  // With frames at 2, two calls return the word and the third returns -1. A count of 0 or less is
  // not touched, so the word then holds until something replaces or clears it.
  const int w = *word;
  if (w >= 0 && *frames > 0 && --*frames == 0) *word = -1;
  return w;
}

// The current step's buttons of a route that plays now, counting down and advancing; -1 when silent.
int route_step(uint32_t port) {
  DebugInputRoute& r = g_debug_route;
  // A route that waits for a load or for its start frame is silent without losing steps, and the
  // getter falls through to the manual override meanwhile.
  if (!r.active || r.port != port || r.index >= r.count || r.wait_load || s_frame_count < r.start_frame) return -1;
  // Read before advance_step, which may move the index to the next step or to the end of the
  // route.
  const uint16_t buttons = r.steps[r.index].buttons;
  advance_step();
  return buttons;
}

// A negative value stands for a missing key and gives the stick centre, 0x80, while values above
// 255 are held at 255. Triggers rest at 0 instead, hence the separate function below.
uint8_t axis_value(int v) { return v < 0 ? 0x80 : (v > 255 ? 255 : static_cast<uint8_t>(v)); }
uint8_t trigger_value(int v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<uint8_t>(v)); }

// Sticks of set_input and press: all four become the override unless every key is missing or negative.
void read_sticks(const char* request) {
  const int v[4] = {json_get_int(request, "lx", -1), json_get_int(request, "ly", -1), json_get_int(request, "rx", -1),
                    json_get_int(request, "ry", -1)};
  // One given axis switches on all four: a request with only lx=0 yields 0, 0x80, 0x80, 0x80. A
  // request with no axis switches the stick override off, even if an earlier one had set it.
  pad().axes_on = v[0] >= 0 || v[1] >= 0 || v[2] >= 0 || v[3] >= 0;
  for (int i = 0; i < 4; ++i) pad().axes[i] = axis_value(v[i]);
}

// Rewinds the route but keeps its steps and count, so a later start can play it again. file_mode
// also stays set, so a stopped recording goes on supplying released buttons rather than handing
// the port back to manual overrides.
void stop_route() {
  DebugInputRoute& r = g_debug_route;
  r.active = r.wait_load = 0;
  r.index = 0;
  r.remaining = 0;
}

// Puts port 1 back to automatic: -1 means no override for the word, type and connection. Pad words
// are active low, so 0xFFFF is the released state, and 0x80 centres each stick axis.
void clear_port1() {
  DebugPadOverride& p = pad();
  p.word = -1;
  p.frames = 0;
  p.axes_on = 0;
  p.type = -1;
  p.connected[0] = -1;
  std::memset(p.axes, 0x80, 4);
  p.host_layer = 0;
  p.host_buttons = 0xFFFF;
  std::memset(p.host_axes, 0x80, 4);
  p.host_lt = p.host_rt = 0;
}

void clear_port2() {
  pad().connected[1] = -1;
  pad().word_p2 = -1;
  pad().frames_p2 = 0;
}

const char kConnectedRange[] = "connected must be -1 (automatic), 0, or 1";
const char kPadTypeRange[] = "pad_type must be -1 (automatic), 0, 1, or 2";

}  // namespace

namespace {

// Counts the current step down and moves to the next, ending the route after the last.
void advance_step() {
  DebugInputRoute& r = g_debug_route;
  // With steps of 2 and 1 frames, remaining goes 2, 1, then the index moves to 1 and remaining is
  // reloaded with 1; the next call leaves the index equal to count and clears active. A remaining
  // of 0 on entry changes nothing.
  if (r.remaining != 0 && --r.remaining == 0) {
    if (++r.index < r.count) r.remaining = static_cast<int>(r.steps[r.index].frames);
    else r.active = 0;
  }
}

// What the pad port applied for the frame delivered last, for the route observer.
void report_applied() {
  const DebugInputRoute& r = g_debug_route;
  const int buttons = sio_get_pad_buttons_slot(0), connected = sio_get_pad_connected(0);
  if (!r.dualshock) {
    input_route_observer_applied(buttons, connected, sio_get_pad_analog(0));
    // A two-pad frame was supplied on both ports, so both deliveries are reported.
    if (r.two_port)
      input_route_observer_port2_applied(sio_get_pad_buttons_slot(1), sio_get_pad_connected(1), sio_get_pad_analog(1));
    return;
  }
  uint8_t sticks[4], sticks2[4];
  sio_get_pad_sticks(0, sticks);
  // Without a multitap or the port 2 setting, the neutral flag just follows the connection of port
  // 1. A multitap forces it to 0. With dualshock-neutral, port 2 must also be config capable, with
  // no button or mode button down and all four axes at exactly 0x80.
  int neutral = connected;
  const char* port2 = psx_env_get("PSX_INPUT_ROUTE_PORT2");
  if (sio_get_multitap()) {
    neutral = 0;
  } else if (port2 && std::strcmp(port2, "dualshock-neutral") == 0) {
    sio_get_pad_sticks(1, sticks2);
    neutral = connected && sio_get_pad_config_capable(1) && (sio_get_pad_buttons_slot(1) & 0xFFFF) == 0xFFFF &&
              !sio_get_pad_mode_button(1) && sticks2[0] == 0x80 && sticks2[1] == 0x80 && sticks2[2] == 0x80 &&
              sticks2[3] == 0x80;
  }
  input_route_observer_dualshock_applied(buttons, sticks, neutral, sio_get_pad_config_capable(0), sio_get_pad_analog(0));
}

// One VBlank of a recorded-input file.
int file_mode_word() {
  DebugInputRoute& r = g_debug_route;
  // The pad port shows the result of a frame only after that frame was fed, so each frame is
  // reported at the start of the next call. The flag keeps the first call, and the first one after
  // a seek, from reporting a frame that was never supplied.
  if (r.pending) {
    report_applied();
    r.pending = 0;
  }
  debug_update_audit_watchdog();
  input_instruction_histogram_boundary(s_frame_count);
  input_route_observer_boundary(r.consumed, s_frame_count);
  // On the terminal frame the pad keeps the word it already holds. No step is taken, consumed
  // stays put and pending stays clear, so nothing further is reported as applied.
  if (input_route_observer_terminal_frame()) return sio_get_pad_buttons_slot(0) & 0xFFFF;
  r.pending = 1;
  // Once the route has ended this is false, but the function still returns 0xFFFF each VBlank, so
  // the pad reads released buttons instead of falling back to another input source.
  const bool has_step = r.active && r.index < r.count;
  int word = 0xFFFF;
  if (r.dualshock) {
    // Reset on every frame so that the sticks return to centre and the mode button is up once the
    // steps run out. debug_server_apply_dualshock_input reads these fields later in the same
    // frame.
    r.mode_button = 0;
    std::memset(r.axes, 0x80, 4);
    if (has_step) {
      const DebugFileStep& s = r.file_steps[r.index];
      std::memcpy(r.axes, s.axes, 4);
      r.mode_button = s.mode;
      word = s.buttons;
      advance_step();
    }
    // The observer numbers source frames from 1, while consumed is still the count before this
    // frame; it is raised only at the end.
    input_route_observer_source_frame(r.consumed + 1);
    input_route_observer_dualshock_input(word, r.axes, r.mode_button);
  } else if (debug_update_audit_limit() != 0) {
    input_route_observer_input(-1);  // the audit answers the game's polls itself
  } else if (has_step) {
    word = r.steps[r.index].buttons;
    input_route_observer_input(word);
    if (r.two_port) {
      // file_steps and steps share one index, so the port 2 word must be taken before advance_step
      // moves it. The port 2 getters return this stored word and advance nothing themselves.
      r.port2_word = r.file_steps[r.index].port2;
      input_route_observer_port2_input(r.port2_word);
    }
    advance_step();
  } else {
    // The observer gets -1 to tell a frame without a step from a step whose buttons are all
    // released; the pad itself receives 0xFFFF in both cases.
    input_route_observer_input(-1);
    if (r.two_port) {
      r.port2_word = 0xFFFF;
      input_route_observer_port2_input(-1);
    }
  }
  ++r.consumed;
  return word;
}

}  // namespace

// Returns the port 1 word, or -1 when nothing overrides it. While a command route plays, the
// manual word is neither used nor counted down. The mask is needed because set_input and press may
// store more than 16 bits, and it cannot turn a valid word negative.
int debug_server_get_input_override() {
  if (g_debug_route.file_mode) return file_mode_word();
  const int step = route_step(1);
  if (step >= 0) return step;
  const int w = take_counted(&pad().word, &pad().frames);
  return w < 0 ? -1 : w & 0xFFFF;
}

// In file mode this only repeats the word that the port 1 getter stored for the frame, so calling
// it first would give the previous frame's word. A single-pad recording leaves port 2 alone and
// returns -1.
int debug_server_get_input_override_port2() {
  if (g_debug_route.file_mode) return g_debug_route.two_port ? g_debug_route.port2_word : -1;
  const int step = route_step(2);
  if (step >= 0) return step;
  return take_counted(&pad().word_p2, &pad().frames_p2);
}

// Reads the port 2 word of a two-pad recording without counting anything, so it may be called
// repeatedly in a frame. Returns 0 and leaves the output untouched for other routes.
int debug_server_route_port2(uint16_t* word) {
  if (!g_debug_route.file_mode || !g_debug_route.two_port) return 0;
  if (word) *word = g_debug_route.port2_word;
  return 1;
}

// Concerns port 1 only. A route counts as active here even while it still waits for a load or its
// start frame, when the button getter returns -1.
int debug_server_input_override_active() {
  if (pad().word >= 0 || pad().axes_on || pad().host_layer) return 1;
  return g_debug_route.active && g_debug_route.port == 1 ? 1 : 0;
}

// Slots are zero-based, so ports 3 to 8 are slots 2 to 7. The slot is switched off after its last
// counted frame, but that frame's buttons are still returned; a count of 0 holds them.
int debug_server_get_input_override_extra(int slot) {
  if (slot < 2 || slot > 7 || !pad().extra_active[slot]) return -1;
  const int buttons = pad().extra_buttons[slot];
  if (pad().extra_frames[slot] > 0 && --pad().extra_frames[slot] == 0) pad().extra_active[slot] = 0;
  return buttons;
}

// The sticks have no frame count of their own: after a counted press runs out they stay overridden
// until a clear, a route start on port 1, or a new set_input or press without axes.
int debug_server_get_axis_override(uint8_t out[4]) {
  if (!pad().axes_on) return 0;
  if (out) std::memcpy(out, pad().axes, 4);
  return 1;
}

// The host layer is kept apart from the direct pad override, and 0 means it is off. Null outputs
// are skipped, so a caller can ask for just the parts it needs.
int debug_server_get_host_pad(uint16_t* buttons, uint8_t axes[4], uint8_t* lt, uint8_t* rt) {
  if (!pad().host_layer) return 0;
  if (buttons) *buttons = pad().host_buttons;
  if (axes) std::memcpy(axes, pad().host_axes, 4);
  if (lt) *lt = pad().host_lt;
  if (rt) *rt = pad().host_rt;
  return 1;
}

int debug_server_get_pad_type_override() { return pad().type; }
int debug_server_get_pad_connected_override(int port) { return port == 0 || port == 1 ? pad().connected[port] : -1; }

// Only set_input on port 1 writes the trigger override; press leaves it as it was.
int debug_server_get_trigger_override(int* lt, int* rt) {
  if (!pad().trigger_on) return 0;
  if (lt) *lt = pad().trigger_lt;
  if (rt) *rt = pad().trigger_rt;
  return 1;
}

int debug_server_turbo_enabled() { return pad().turbo ? 1 : 0; }

void debug_dualshock_sticks(const uint8_t axes[4], uint8_t out[4]) {
  // Stick bytes arrive pair-swapped; the byte model rescales 0..255 onto 0..254 unless told not to.
  const char* model = psx_env_get("PSX_INPUT_ROUTE_AXIS_MODEL");
  const bool raw = model && std::strcmp(model, "source-byte") == 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t v = axes[i ^ 1];
    // Adding 32767 rounds to nearest. An input of 255 gives 254, and 128 stays 128, so a centred
    // stick remains centred. The largest product, 255 * 65280, fits in 32 bits. The i ^ 1 index
    // above swaps 0 with 1 and 2 with 3.
    out[i] = raw ? static_cast<uint8_t>(v) : static_cast<uint8_t>((v * 65280u + 32767u) / 65535u);
  }
}

// Must follow the port 1 getter in the same VBlank, since it sends the axes and mode button which
// that call stored. Returns 0 for other routes, leaving the pad state untouched.
int debug_server_apply_dualshock_input(uint16_t buttons) {
  const DebugInputRoute& r = g_debug_route;
  if (!r.dualshock) return 0;
  uint8_t sticks[4];
  debug_dualshock_sticks(r.axes, sticks);
  sio_set_pad_state_slot(0, buttons);
  sio_set_pad_sticks(0, sticks[0], sticks[1], sticks[2], sticks[3]);
  sio_set_pad_mode_button(0, r.mode_button);
  return 1;
}

int debug_server_seek_input_route(uint64_t consumed) {
  DebugInputRoute& r = g_debug_route;
  if (!r.active || r.two_port) return 0;
  // Walks from the first step, so it can move backward as well as forward. With steps of 3 and 2
  // frames, consumed = 4 leaves rest = 1 in step 1, with 1 frame remaining. A position at or past
  // the end finishes the route.
  uint64_t rest = consumed;
  uint32_t i = 0;
  while (i < r.count && rest >= r.steps[i].frames) rest -= r.steps[i++].frames;
  if (i < r.count) {
    r.index = i;
    r.remaining = static_cast<int>(r.steps[i].frames - rest);
  } else {
    r.index = r.count;
    r.remaining = 0;
    r.active = 0;
  }
  r.consumed = consumed;
  // The pad state after a jump does not belong to the frame supplied before it, so its report is
  // dropped.
  r.pending = 0;
  input_route_observer_resume(consumed);
  return 1;
}

// Counts frames supplied in file mode; route_step does not raise it for routes built by commands.
uint64_t debug_server_input_route_consumed() { return g_debug_route.consumed; }

// A route armed to wait for a load starts from its first step.
void debug_input_route_note_load() {
  DebugInputRoute& r = g_debug_route;
  // Later loads find wait_load already cleared and leave a running route where it is.
  if (!r.active || !r.wait_load || r.count == 0) return;
  r.wait_load = 0;
  r.index = 0;
  r.remaining = static_cast<int>(r.steps[0].frames);
  r.start_frame = 0;
}

// The guest is never stopped: tools read the rings instead.
void handle_pause(int id, const char*) {
  debug_send_error(id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of synthesizing a snapshot");
}
void handle_continue(int id, const char*) {
  debug_send_error(id, "continue is removed (pause is removed; nothing to resume)");
}
void handle_step(int id, const char*) {
  debug_send_error(id, "step is removed; query a ring buffer over the window of interest instead of advancing N frames synchronously");
}
void handle_run_to_frame(int id, const char*) {
  debug_send_error(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead");
}

void handle_set_input(int id, const char* request) {
  const int pad_type = json_get_int(request, "pad_type", -1), connected = json_get_int(request, "connected", -1);
  const int port = json_get_int(request, "port", 1);
  if (connected < -1 || connected > 1) return debug_send_error(id, kConnectedRange);
  if (port < 1 || port > 8) return debug_send_error(id, "port must be 1..8");
  char layer[16] = "";
  json_get_str(request, "layer", layer, sizeof layer);
  uint32_t buttons = 0;
  const bool have_buttons = debug_get_hex_arg(request, "buttons", &buttons);
  DebugPadOverride& p = pad();
  // The host layer is handled before the buttons check because all its keys are optional: missing
  // buttons read as released, sticks as centred and triggers as 0. Every refusal comes before the
  // first write, so a rejected request changes no state.
  if (std::strcmp(layer, "host") == 0) {
    if (port != 1) return debug_send_error(id, "host input layer supports port 1 only");
    p.host_buttons = have_buttons ? static_cast<uint16_t>(buttons) : 0xFFFF;
    const char* keys[4] = {"lx", "ly", "rx", "ry"};
    for (int i = 0; i < 4; ++i) p.host_axes[i] = axis_value(json_get_int(request, keys[i], -1));
    p.host_lt = trigger_value(json_get_int(request, "lt", -1));
    p.host_rt = trigger_value(json_get_int(request, "rt", -1));
    p.host_layer = 1;
    return debug_send_ok(id);
  }
  if (!have_buttons) return debug_send_error(id, "missing buttons");
  if (pad_type < -1 || pad_type > 2) return debug_send_error(id, kPadTypeRange);
  if (port >= 3) {
    p.extra_buttons[port - 1] = static_cast<int>(buttons & 0xFFFF);
    // A count of 0 makes the word hold until it is replaced or cleared, unlike press, which gives
    // a number of frames.
    p.extra_frames[port - 1] = 0;
    p.extra_active[port - 1] = 1;
  } else if (port == 2) {
    p.connected[1] = connected;
    p.word_p2 = static_cast<int>(buttons & 0xFFFF);
    p.frames_p2 = 0;
  } else {
    p.type = pad_type;
    p.connected[0] = connected;
    // The pad takes the low 16 bits; the word stays non-negative so that it reads as an override.
    p.word = static_cast<int>(buttons & 0x7FFFFFFF);
    p.frames = 0;
    read_sticks(request);
    const int lt = json_get_int(request, "lt", -1), rt = json_get_int(request, "rt", -1);
    // Either trigger key switches both on, and the missing one reads as 0. A request with neither
    // key switches the override off.
    p.trigger_on = lt >= 0 || rt >= 0;
    p.trigger_lt = trigger_value(lt);
    p.trigger_rt = trigger_value(rt);
  }
  debug_send_ok(id);
}

void handle_press(int id, const char* request) {
  // Frames defaults to 2. Zero or a negative count is accepted and holds the buttons, because the
  // countdown runs only on positive counts.
  const int buttons = json_get_int(request, "buttons", -1), frames = json_get_int(request, "frames", 2);
  const int pad_type = json_get_int(request, "pad_type", -1), connected = json_get_int(request, "connected", -1);
  const int port = json_get_int(request, "port", 1);
  if (connected < -1 || connected > 1) return debug_send_error(id, kConnectedRange);
  if (port < 1 || port > 8) return debug_send_error(id, "port must be 1..8");
  if (buttons < 0) return debug_send_error(id, "missing buttons");
  if (pad_type < -1 || pad_type > 2) return debug_send_error(id, kPadTypeRange);
  DebugPadOverride& p = pad();
  if (port >= 3) {
    p.extra_frames[port - 1] = frames;
    p.extra_buttons[port - 1] = buttons & 0xFFFF;
    p.extra_active[port - 1] = 1;
  } else if (port == 2) {
    p.connected[1] = connected;
    p.word_p2 = buttons & 0xFFFF;
    p.frames_p2 = frames;
  } else {
    p.type = pad_type;
    p.connected[0] = connected;
    p.word = buttons;
    p.frames = frames;
    read_sticks(request);
  }
  debug_send_ok(id);
}

void handle_clear_input(int id, const char* request) {
  const int port = json_get_int(request, "port", 0);
  if (port < 0 || port > 8) return debug_send_error(id, "port must be 0..8");
  DebugPadOverride& p = pad();
  if (port == 0 || port >= 3) {
    // For port 0 the loop covers slots 2 to 7; for port 5 it covers slot 4 alone.
    for (int i = port ? port - 1 : 2; i < (port ? port : 8); ++i) p.extra_active[i] = p.extra_frames[i] = 0;
  }
  if (port == 0) stop_route();
  // A clear for one port stops the route only if it was set to play on that port.
  if ((port == 1 || port == 2) && g_debug_route.port == static_cast<uint32_t>(port)) stop_route();
  if (port == 0 || port == 2) clear_port2();
  if (port == 0 || port == 1) clear_port1();
  debug_send_ok(id);
}

void handle_pad_status(int id, const char*) {
  char slots[2][256];
  // Shows what the pad port holds now beside the overrides that were asked for. It reads the
  // fields directly instead of calling the getters, so a status query uses up no counted frames.
  for (int s = 0; s < 2; ++s) {
    uint8_t sticks[4], negcon[3];
    sio_get_pad_sticks(s, sticks);
    sio_get_pad_negcon(s, negcon);
    const int analog = sio_get_pad_analog(s);
    std::snprintf(slots[s], sizeof slots[s],
                  "{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
                  "\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
                  sio_get_pad_buttons_slot(s) & 0xFFFFu, sio_get_pad_connected(s) ? "true" : "false",
                  analog ? "true" : "false", analog, sticks[0], sticks[1], sticks[2], sticks[3], negcon[0], negcon[1],
                  negcon[2], sio_get_pad_mode_locked(s) ? "true" : "false");
  }
  const DebugPadOverride& p = pad();
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":%s,\"slot1\":%s,\"override\":%d,\"override_frames\":%d,"
      "\"override_pad_type\":%d,\"override_p2\":%d,\"override_p2_frames\":%d,\"override_axes\":[%u,%u,%u,%u],"
      "\"override_axes_valid\":%s,\"host_layer\":%s,\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u],"
      "\"host_lt\":%u,\"host_rt\":%u}\n",
      id, sio_get_pad_buttons_slot(0) & 0xFFFFu, slots[0], slots[1], p.word, p.frames, p.type, p.word_p2, p.frames_p2,
      p.axes[0], p.axes[1], p.axes[2], p.axes[3], p.axes_on ? "true" : "false", p.host_layer ? "true" : "false",
      p.host_buttons, p.host_axes[0], p.host_axes[1], p.host_axes[2], p.host_axes[3], p.host_lt, p.host_rt);
}

void handle_turbo(int id, const char* request) {
  // The key "enabled" wins over "on", which is read only when the first is missing or negative.
  int v = json_get_int(request, "enabled", -1);
  if (v < 0) v = json_get_int(request, "on", -1);
  if (v < 0) return debug_send_error(id, "missing enabled");
  pad().turbo = v != 0;
  handle_turbo_state(id, request);
}

void handle_turbo_state(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, pad().turbo ? 1 : 0);
}

void handle_input_route_clear(int id, const char*) {
  DebugInputRoute& r = g_debug_route;
  // The step array stays allocated for the next append; only the count is reset.
  r.active = r.wait_load = 0;
  r.count = r.index = 0;
  r.remaining = 0;
  debug_send_ok(id);
}

void handle_input_route_append(int id, const char* request) {
  DebugInputRoute& r = g_debug_route;
  const int frames = json_get_int(request, "frames", -1), buttons = json_get_int(request, "buttons", -1);
  if (r.active) return debug_send_error(id, "input route is active");
  // A step of 0 frames would leave remaining at 0, and advance_step would then never move past it.
  if (frames <= 0) return debug_send_error(id, "frames must be positive");
  if (buttons < 0 || buttons > 0xFFFF) return debug_send_error(id, "buttons must be a 16-bit pad word");
  if (r.count >= kDebugRouteCommandMax) return debug_send_error(id, "input route is full");
  if (!r.steps) {
    r.steps = static_cast<DebugRouteStep*>(std::calloc(kDebugRouteCapacity, sizeof(DebugRouteStep)));
    if (!r.steps) return debug_send_error(id, "alloc failed");
  }
  // Appending after a route has finished extends the same list; input_route_clear is needed to
  // begin a new one.
  r.steps[r.count++] = {static_cast<uint32_t>(frames), static_cast<uint16_t>(buttons)};
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, r.count);
}

void handle_input_route_start(int id, const char* request) {
  DebugInputRoute& r = g_debug_route;
  const int port = json_get_int(request, "port", 1), at_frame = json_get_int(request, "at_frame", 0);
  const int after_load = json_get_int(request, "after_load", 0);
  if (r.count == 0) return debug_send_error(id, "input route is empty");
  if (port != 1 && port != 2) return debug_send_error(id, "port must be 1 or 2");
  if ((after_load != 0 && after_load != 1) || (after_load == 1 && at_frame > 0))
    return debug_send_error(id, "after_load must be 0 or 1 and cannot combine with at_frame");
  DebugPadOverride& p = pad();
  r.port = static_cast<uint32_t>(port);
  // Old overrides on the port are dropped because the getters fall back to them whenever the route
  // is silent, both before it starts and after it ends.
  if (port == 2) {
    p.word_p2 = -1;
    p.frames_p2 = 0;
  } else {
    p.word = -1;
    p.frames = 0;
    p.axes_on = 0;
    p.type = -1;
  }
  r.index = 0;
  p.connected[port - 1] = -1;
  r.remaining = static_cast<int>(r.steps[0].frames);
  // At frame 200, at_frame = 500 delays the start and reports 500. At frame 600 the same request
  // starts at once, stores 0 and reports 600.
  const bool ahead = at_frame > 0 && s_frame_count < static_cast<uint64_t>(at_frame);
  r.start_frame = ahead ? static_cast<uint64_t>(at_frame) : 0;
  r.wait_load = after_load;
  r.active = 1;
  const uint64_t shown = after_load ? 0 : (ahead ? static_cast<uint64_t>(at_frame) : s_frame_count);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,\"start_frame\":%llu}\n", id, r.count,
      r.port, after_load ? "true" : "false", static_cast<unsigned long long>(shown));
}

void handle_input_route_stop(int id, const char*) {
  DebugInputRoute& r = g_debug_route;
  // Unlike stop_route, this keeps the index, so input_route_status still shows where playback
  // stopped. A later start rewinds it.
  r.active = r.wait_load = 0;
  r.remaining = 0;
  debug_send_ok(id);
}

void handle_input_route_status(int id, const char*) {
  const DebugInputRoute& r = g_debug_route;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,\"index\":%u,"
      "\"remaining\":%u}\n",
      id, r.active ? "true" : "false", r.count, r.port, r.wait_load ? "true" : "false", r.index,
      static_cast<unsigned>(r.remaining));
}

void handle_savestate(int id, const char* request) {
  const int slot = json_get_int(request, "slot", -1);
  if (slot < 0) return debug_send_error(id, "missing slot");
  if (slot > 11)
    return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"slot %d out of range (0..%d)\"}", id, slot, 11);
  char op[16];
  if (!json_get_str(request, "op", op, sizeof op)) return debug_send_error(id, "missing op");
  const bool save = std::strcmp(op, "save") == 0;
  if (!save && std::strcmp(op, "load") != 0) return debug_send_error(id, "op must be save|load");
  int queued;
  // During netplay the request goes through the session rather than the local savestate queue, and
  // only the host may make it.
  if (psx_netplay_active()) {
    if (!psx_netplay_is_host()) return debug_send_error(id, "savestate refused (netplay guest; host-only)");
    queued = save ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot);
  } else {
    queued = save ? savestate_request_save(slot) : savestate_request_load(slot);
  }
  if (!queued)
    return debug_send_error(
        id, "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)");
  // An ok here means that the request was queued, not that it has completed. By now op can only be
  // "save" or "load", so it needs no JSON escaping.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, op, slot);
}

void handle_savestate_status(int id, const char*) {
  char status[256] = "";
  savestate_status_json(status, sizeof status);
  // The status text is placed after a comma, so it must hold at least one key and value, without
  // outer braces.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, status);
}
