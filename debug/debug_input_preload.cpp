// Recorded-input files played as the port-1 input route from the first frame: the PSXRTI1 (digital)
// and PSXRTI2 (DualShock) formats.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/le_bytes.h"
#include "common/psx_env.h"
#include "debug/debug_commands.h"
#include "debug/debug_neighbours.h"
#include "debug/debug_server_internal.h"
#include "debug/debug_services.h"
#include "input/input_route.h"

namespace {

struct FileStep {
  uint32_t frames;
  uint16_t buttons;
  uint8_t axes[4];
  uint8_t mode;
};

// Reads a PSXRTI1 or PSXRTI2 file through the input routes' reader; null or the error text.
const char* read_old_format(std::FILE* f, bool dualshock, std::vector<FileStep>* steps, uint32_t* frames) {
  std::vector<InputRouteDigitalStep> digital(dualshock ? 0 : kInputRouteBaseSteps);
  std::vector<InputRouteStep> dual(dualshock ? kInputRouteBaseSteps : 0);
  uint32_t count = 0;
  if (const char* e = input_route_read_old_format(f, dualshock, digital.data(), dual.data(), &count, frames)) return e;
  for (uint32_t i = 0; i < count; ++i) {
    if (dualshock) {
      const InputRouteStep& d = dual[i];
      steps->push_back({d.count, d.buttons, {d.sticks[0], d.sticks[1], d.sticks[2], d.sticks[3]}, d.analog});
    } else {
      steps->push_back({digital[i].count, digital[i].buttons, {0x80, 0x80, 0x80, 0x80}, 0});
    }
  }
  return nullptr;
}

int reject(const char* reason) {
  std::fprintf(stderr, "input route rejected: %s\n", reason);
  return 0;
}

void clear_overrides() {
  const int turbo = g_debug_pad_override.turbo;
  g_debug_pad_override = DebugPadOverride{};
  g_debug_pad_override.turbo = turbo;
}

}  // namespace

int debug_server_preload_input_route(const char* path) {
  DebugInputRoute& r = g_debug_route;
  if (s_frame_count != 0 || r.count != 0 || !path) return 0;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return reject("cannot open file");
  char magic[8] = {};
  const size_t got = std::fread(magic, 1, 8, f);
  std::rewind(f);
  if (got < 8) {
    std::fclose(f);
    return reject("short header");
  }
  const bool dualshock = std::memcmp(magic, "PSXRTI2", 8) == 0;
  std::vector<FileStep> steps;
  uint32_t frames = 0;
  const char* error = read_old_format(f, dualshock, &steps, &frames);
  if (std::fclose(f) != 0 && !error) error = "close error";
  const bool retiming = psx_env_get("PSX_INPUT_UPDATE_CLOCK") != nullptr;
  if (dualshock && retiming) return reject("DualShock does not admit input retiming");
  if (error) return reject(error);
  // The accepted-update audit has no step that accepts an update, so a configured audit could only fail.
  if (retiming) return reject("accepted-update audit has no accept step");
  if (dualshock) {
    for (const FileStep& s : steps) {
      if (!s.mode) continue;
      const char* model = psx_env_get("PSX_INPUT_ROUTE_MODE_MODEL");
      if (!model || (std::strcmp(model, "octoshock-2.4.2") != 0 && std::strcmp(model, "nymashock-1.29.0") != 0))
        return reject("physical Analog press is not qualified");
    }
    if (!input_route_observer_dualshock_init(frames) || !input_instruction_histogram_configure()) return 0;
  } else if (!input_route_observer_init(frames) || !input_instruction_histogram_configure()) {
    return 0;
  }
  if (!r.steps && !(r.steps = static_cast<DebugRouteStep*>(std::calloc(kDebugRouteCapacity, sizeof(DebugRouteStep)))))
    return reject("step capacity");
  r.file_steps.assign(steps.size(), DebugFileStep{});
  for (size_t i = 0; i < steps.size(); ++i) {
    r.steps[i] = {steps[i].frames, steps[i].buttons};
    r.file_steps[i] = {steps[i].frames, steps[i].buttons, {}, steps[i].mode};
    std::memcpy(r.file_steps[i].axes, steps[i].axes, 4);
  }
  if (dualshock) {
    const uint8_t centre[4] = {0x80, 0x80, 0x80, 0x80};
    sio_set_pad_connected(0, 1);
    sio_set_pad_config_capable(0, 1);
    sio_set_pad_analog(0, 0, centre[0], centre[1], centre[2], centre[3]);
    sio_set_pad_state_slot(0, 0xFFFF);
  }
  clear_overrides();
  r.count = static_cast<uint32_t>(steps.size());
  r.index = 0;
  r.remaining = static_cast<int>(steps[0].frames);
  r.port = 1;
  r.wait_load = 0;
  r.start_frame = 0;
  r.consumed = 0;
  r.file_mode = 1;
  r.dualshock = dualshock;
  r.active = 1;
  if (dualshock)
    std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u format=PSXRTI2 physical_analog=neutral_only\n",
                frames, r.count);
  else
    std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u\n", frames, r.count);
  return 1;
}
