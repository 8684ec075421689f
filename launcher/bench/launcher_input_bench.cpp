// The per-frame gamepad poll with eight pads connected (target: under 20 us).

#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "launcher/launcher_input.h"

namespace {

// Attaches eight SDL virtual gamepads, lets one untimed poll open them, then times the same poll
// with nothing changing. The launcher's input is shut down before the pads are detached, and the
// SDL subsystems go last.
void BM_LauncherInputPollEightPads(benchmark::State& state) {
  // Has to precede the subsystem's start, which is when SDL decides whether to use its HIDAPI
  // drivers.
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
  if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD | SDL_INIT_SENSOR)) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  std::vector<SDL_JoystickID> ids;
  for (int i = 0; i < 8; ++i) {
    SDL_VirtualJoystickDesc d;
    SDL_INIT_INTERFACE(&d);
    d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    d.naxes = SDL_GAMEPAD_AXIS_COUNT;
    d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    d.button_mask = (1u << SDL_GAMEPAD_BUTTON_COUNT) - 1;
    // One bit per axis: six axes give 0x3F.
    d.axis_mask = (1u << SDL_GAMEPAD_AXIS_COUNT) - 1;
    d.name = "Bench pad";
    ids.push_back(SDL_AttachVirtualJoystick(&d));
  }
  LauncherGamepadInfo rows[8];
  launcher_input_poll(rows, 8, 0);  // opens the pads; the loop measures the steady frame
  for (auto _ : state) benchmark::DoNotOptimize(launcher_input_poll(rows, 8, 0));
  launcher_input_shutdown();
  for (SDL_JoystickID id : ids) SDL_DetachVirtualJoystick(id);
  SDL_QuitSubSystem(SDL_INIT_GAMEPAD | SDL_INIT_SENSOR);
}
BENCHMARK(BM_LauncherInputPollEightPads);

}  // namespace
