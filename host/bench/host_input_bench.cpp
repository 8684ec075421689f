// One VBlank's host input work: the event drain and the pad sampling into the pad port, with a
// virtual gamepad adopted by the keyboard seat (so gamepad map and keyboard binds both run). The
// allocations counter must stay 0.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "host/host_events.h"
#include "host/host_input.h"
#include "host/host_window.h"
#include "input/host_keymap.h"
#include "input/sio.h"

namespace {
std::atomic<uint64_t> s_allocations{0};
}

// Counting replacements of the global allocator (malloc underneath, so free is the matching release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  ++s_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

void BM_HostInputFrame(benchmark::State& state) {
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
    state.SkipWithError("no SDL video (set DISPLAY)");
    return;
  }
  sdl_window = SDL_CreateWindow("bench", 320, 240, SDL_WINDOW_HIDDEN);
  SDL_VirtualJoystickDesc d;
  SDL_INIT_INTERFACE(&d);
  d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  d.vendor_id = 0x045E;
  d.product_id = 0x02EA;
  d.naxes = SDL_GAMEPAD_AXIS_COUNT;
  d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  d.button_mask = 0xFFFFFFFFu >> (32 - SDL_GAMEPAD_BUTTON_COUNT);
  d.axis_mask = (1u << SDL_GAMEPAD_AXIS_COUNT) - 1;
  d.name = "Bench pad";
  const SDL_JoystickID id = SDL_AttachVirtualJoystick(&d);
  sio_init();
  host_keymap_load(nullptr);
  set_player_device("keyboard", 1);
  refresh_player_devices();
  SDL_Joystick* j = SDL_OpenJoystick(id);
  SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFTX, 20000);
  SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_SOUTH, true);
  drain_host_events();
  const uint64_t before = s_allocations.load();
  for (auto _ : state) {
    drain_host_events();
    sample_pad_into_sio(-1);
    apply_input_override_port(-1);
    env_pad_hold_apply();
    benchmark::DoNotOptimize(sio_get_pad_buttons());
  }
  state.counters["allocations"] = static_cast<double>(s_allocations.load() - before);
  close_player();
  SDL_CloseJoystick(j);
  SDL_DetachVirtualJoystick(id);
  SDL_DestroyWindow(sdl_window);
  sdl_window = nullptr;
  SDL_Quit();
}
BENCHMARK(BM_HostInputFrame);

}  // namespace
