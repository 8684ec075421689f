// Recorded-input files played as the route from the first frame: the PSXRTI1 (digital) and PSXRTI2
// (DualShock) formats, and the PSXRTI3 container (digital, DualShock or two pads) read through the
// input-route session's readers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/le_bytes.h"
#include "common/psx_env.h"
#include "debug/debug_commands.h"
#include "debug/debug_server_internal.h"
#include "diag/diag_services.h"
#include "input/input_route.h"
#include "input/sio.h"

namespace {

// Loads a recorded-input file and installs it as the active route before the first frame is run.
// The header and the session's port count choose the kind, read_steps turns that kind's records
// into one common step form, and the refusals that depend on environment settings follow. Only
// after the observer and histogram accept the run are the steps and flags written into
// g_debug_route, which the per-VBlank getters then play.
enum class Kind { kDigital, kDualShock, kTwoDigital };

// Reads the file's records through the input routes' readers into `steps`; null or the error text.
const char* read_steps(std::FILE* f, bool container, Kind kind, std::vector<DebugFileStep>* steps, uint32_t* frames) {
  const uint32_t room = container ? kInputRouteRouteSteps : kInputRouteBaseSteps;
  // Only the buffer for the chosen kind gets room; the other two stay empty. The readers fill at
  // most one of them and report the used length in count.
  std::vector<InputRouteDigitalStep> digital(kind == Kind::kDigital ? room : 0);
  std::vector<InputRouteStep> dual(kind == Kind::kDualShock ? room : 0);
  std::vector<InputRouteTwoPadStep> two(kind == Kind::kTwoDigital ? room : 0);
  uint32_t count = 0;
  const char* e = nullptr;
  if (!container) e = input_route_read_old_format(f, kind == Kind::kDualShock, digital.data(), dual.data(), &count, frames);
  else if (kind == Kind::kDualShock) e = input_route_session_read_v3_dualshock(f, dual.data(), &count, frames);
  else if (kind == Kind::kTwoDigital) e = input_route_session_read_v3_two_digital(f, two.data(), &count, frames);
  else e = input_route_session_read_v3_digital(f, digital.data(), &count, frames);
  if (e) return e;
  steps->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    DebugFileStep& s = (*steps)[i];
    // Starts each step as released buttons and centred sticks, so a digital step leaves the fields
    // that its format does not carry at neutral.
    s = {0, 0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0};
    if (kind == Kind::kDualShock) {
      s.frames = dual[i].count, s.buttons = dual[i].buttons, s.mode = dual[i].analog;
      std::memcpy(s.axes, dual[i].sticks, 4);
    } else if (kind == Kind::kTwoDigital) {
      s.frames = two[i].count, s.buttons = two[i].buttons[0], s.port2 = two[i].buttons[1];
    } else {
      s.frames = digital[i].count, s.buttons = digital[i].buttons;
    }
  }
  return nullptr;
}

// Returns the failure value of the preload, so a caller can print the reason and leave in one
// statement.
int reject(const char* reason) {
  std::fprintf(stderr, "input route rejected: %s\n", reason);
  return 0;
}

void clear_overrides() {
  // Drops manual overrides that could mix with the recording. Turbo is not pad input, so its
  // setting is carried across the reset.
  const int turbo = g_debug_pad_override.turbo;
  g_debug_pad_override = DebugPadOverride{};
  g_debug_pad_override.turbo = turbo;
}

// The refusals that come before the file's own faults, by kind; null when none applies.
const char* retiming_refusal(Kind kind) {
  // The variable's presence is what counts, whatever its value.
  const bool retiming = psx_env_get("PSX_INPUT_UPDATE_CLOCK") != nullptr;
  if (kind == Kind::kTwoDigital) return retiming ? "two-pad routes do not admit input retiming" : nullptr;
  // Digital files get no refusal here, so a fault in the file is named first; the preload checks
  // the same variable for them afterwards.
  if (kind != Kind::kDualShock) return nullptr;
  const char* ack = psx_env_get("PSX_INPUT_ROUTE_PAD_ACK_MODEL");
  if (ack && std::strcmp(ack, "source-2.2.2-digital") == 0)
    return "digital Source ACK profile cannot qualify a Nymashock DualShock";
  if (ack && std::strcmp(ack, "nymashock-2.8-gamepad") == 0)
    return "2.8 plain-gamepad ACK profile cannot qualify a DualShock route";
  return retiming ? "DualShock does not admit input retiming" : nullptr;
}

// The mode model is a setting of the whole run, so the first step with a mode press decides for
// them all. A recording without such a press needs no setting.
bool mode_press_qualified(const std::vector<DebugFileStep>& steps) {
  for (const DebugFileStep& s : steps) {
    if (!s.mode) continue;
    const char* model = psx_env_get("PSX_INPUT_ROUTE_MODE_MODEL");
    return model && (std::strcmp(model, "source-2.4.2") == 0 || std::strcmp(model, "nymashock-1.29.0") == 0);
  }
  return true;
}

}  // namespace

int debug_server_preload_input_route(const char* path) {
  DebugInputRoute& r = g_debug_route;
  // A route may be installed only at frame 0 and only when no steps exist yet. This refusal prints
  // nothing, unlike the ones below.
  if (s_frame_count != 0 || r.count != 0 || !path) return 0;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return reject("cannot open file");
  uint8_t head[16] = {};
  const size_t got = std::fread(head, 1, sizeof head, f);
  // The readers parse the header themselves, so the file must be back at its start.
  std::rewind(f);
  if (got < 8) {
    std::fclose(f);
    return reject("short header");
  }
  // A two-pad container has 12-byte records like a DualShock one, so the session's two ports decide first.
  const bool container = std::memcmp(head, "PSXRTI3", 8) == 0;
  Kind kind = Kind::kDigital;
  if (container && input_route_session_port_count() == 2) kind = Kind::kTwoDigital;
  else if (container ? got >= 16 && psx_le_get32(head + 12) == 12 : std::memcmp(head, "PSXRTI2", 8) == 0)
    kind = Kind::kDualShock;
  std::vector<DebugFileStep> steps;
  uint32_t frames = 0;
  const char* error = read_steps(f, container, kind, &steps, &frames);
  // The file is closed before any later refusal can return. A close error is kept only if reading
  // succeeded, so it never hides the first fault.
  if (std::fclose(f) != 0 && !error) error = "close error";
  // A refusal by kind is reported ahead of a read error, even when both apply.
  if (const char* refusal = retiming_refusal(kind)) return reject(refusal);
  if (error) return reject(error);
  // The accepted-update audit has no step that accepts an update, so a configured audit could only fail.
  if (psx_env_get("PSX_INPUT_UPDATE_CLOCK")) return reject("accepted-update audit has no accept step");
  if (kind == Kind::kDualShock && !mode_press_qualified(steps)) return reject("physical Analog press is not qualified");
  const int observer = kind == Kind::kDualShock    ? input_route_observer_dualshock_init(frames)
                       : kind == Kind::kTwoDigital ? input_route_observer_two_digital_init(frames)
                                                   : input_route_observer_init(frames);
  if (!observer || !input_instruction_histogram_configure()) return 0;
  if (!r.steps && !(r.steps = static_cast<DebugRouteStep*>(std::calloc(kDebugRouteCapacity, sizeof(DebugRouteStep)))))
    return reject("step capacity");
  // Buttons and frame counts are copied to the plain step array because advance_step and the seek
  // use it; file_steps keeps the sticks, mode and port 2 word under the same index.
  for (size_t i = 0; i < steps.size(); ++i) r.steps[i] = {steps[i].frames, steps[i].buttons};
  r.file_steps = std::move(steps);
  // Gives the pad a known state before the first VBlank: no multitap, a connected config-capable
  // pad in slot 0, analog off, sticks centred and buttons released.
  if (kind == Kind::kDualShock) {
    sio_set_multitap(0);
    sio_set_pad_connected(0, 1);
    sio_set_pad_config_capable(0, 1);
    sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_state_slot(0, 0xFFFF);
  }
  clear_overrides();
  // The local vector was moved from above, so the count must come from file_steps.
  r.count = static_cast<uint32_t>(r.file_steps.size());
  r.index = 0;
  r.remaining = static_cast<int>(r.file_steps[0].frames);
  r.port = 1;
  r.wait_load = 0;
  r.start_frame = 0;
  r.consumed = 0;
  // Switches the getters to file playback. From here the port 1 getter answers from the recording
  // on every VBlank, even after its last step.
  r.file_mode = 1;
  r.dualshock = kind == Kind::kDualShock;
  r.two_port = kind == Kind::kTwoDigital;
  // Port 2 reads as released until the port 1 getter supplies the first frame.
  r.port2_word = 0xFFFF;
  r.active = 1;
  if (kind == Kind::kDualShock)
    std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u format=PSXRTI2 physical_analog=neutral_only\n",
                frames, r.count);
  else if (kind == Kind::kTwoDigital)
    std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u format=PSXRTI3 ports=two-digital\n", frames,
                r.count);
  else
    std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u\n", frames, r.count);
  return 1;
}
