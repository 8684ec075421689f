// Audio output costs: the resampler's pull (stereo, 32 taps, 44.1 -> 48 kHz), one VBlank's pump into
// the ring through SDL's dummy device, and a mid-frame pump with nothing to move.
#include <benchmark/benchmark.h>

#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_init.h>

#include <vector>

#include "host/host_audio.h"
#include "media/spu.h"
#include "media/spu_internal.h"

namespace {

void BM_ResamplerPull(benchmark::State& state) {
  RabConfig c;
  c.ki = 0.0;
  rab_config_defaults(&c);
  c.in_rate = 44100.0;
  c.out_rate = 48000.0;
  RabState s{};
  rab_init(&s, &c);
  std::vector<int16_t> in(2 * 735, 1000), out(2 * 800);
  for (int i = 0; i < 12; ++i) rab_push(&s, in.data(), 735);
  for (auto _ : state) {
    rab_push(&s, in.data(), 735);
    rab_pull(&s, out.data(), 800);  // one VBlank of output at 48 kHz
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 800);  // frames/s; 200x real time = 9.6 M/s
  rab_free(&s);
}
BENCHMARK(BM_ResamplerPull);

struct DummyDevice {
  DummyDevice() {
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    host_audio_start(180);
    psx_sdl_audio_set_paused(sdl_audio_device, 1);
  }
  ~DummyDevice() {
    host_audio_stop();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
};

void BM_PumpPerVblank(benchmark::State& state) {
  DummyDevice device;
  std::vector<int16_t> frames(2 * 735, 500);
  for (auto _ : state) {
    spu_output_append(frames.data(), 735);
    sdl_audio_pump(false);
    if (s_drc.write_pos - uint64_t(s_drc.read_pos) > 9000) s_drc.read_pos = double(s_drc.write_pos - 4000);
  }
}
BENCHMARK(BM_PumpPerVblank);

void BM_EmptyMidframePump(benchmark::State& state) {
  DummyDevice device;
  spu_output_flush();
  for (auto _ : state) sdl_audio_pump_midframe();
}
BENCHMARK(BM_EmptyMidframePump);

}  // namespace
