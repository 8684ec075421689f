/*
 * Moves sound from the emulated SPU to a single SDL3 playback stream. The pump lets the SPU catch
 * up, pops a bounded block into one shared buffer, applies the fade-in and the volume, and hands
 * it on. On the legacy path the block goes into SDL's own queue; otherwise it goes into a
 * resampling ring that SDL's audio thread empties through the feed callback. SDL holds the stream
 * lock during that callback, so taking the same lock around a push keeps the two threads apart.
 * Without a device the pumps still run and discard the sound.
 */
#include "host/host_audio.h"

#include <SDL3/SDL_audio.h>
#include <SDL3/SDL_init.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/psx_env.h"
#include "media/audio_trace.h"
#include "media/spu.h"
#include "overlay/host_osd.h"
#include "runtime/core/psx_video_timing.h"
#include "state/psx_netplay.h"
#include "state/psx_selfcheck.h"

uint32_t sdl_audio_device = 0;
int16_t sdl_audio_buf[kSdlAudioBufFrames * 2];
int32_t sdl_audio_fadein_left = 0;
int32_t g_audio_cycle_resync = 0;
int32_t g_audio_unmute_resync = 0;
int32_t s_audio_gate = 0;
uint64_t g_turbo_audio_sink_frames = 0;
uint64_t g_legacy_underruns = 0, audio_stream_clears = 0, audio_bridge_inits = 0, audio_device_closes = 0;
int32_t g_audio_host_rate = 44100;
RabState s_drc;
int32_t s_drc_ready = 0;

namespace {

constexpr uint32_t kLegacyQueueLimit = 35280;  // 200 ms of 44.1 kHz stereo 16-bit
constexpr int kFeedChunk = 16384;

SDL_AudioStream* s_stream = nullptr;
void (*s_pull)(void*, uint8_t*, int) = nullptr;
void* s_pull_user = nullptr;

// Pump statics: whether the legacy queue ever held audio, and the last underrun count reported.
bool s_had_audio = false;
uint64_t s_reported_underruns = 0;

// SDL asks for a number of bytes and gets them in pieces of at most 16384: a request for 40000 is
// met as 16384, 16384 and 7232. A refused put ends the loop.
void psx_sdl3_audio_feed(void*, SDL_AudioStream* stream, int additional, int) {
  uint8_t buf[kFeedChunk];
  while (s_pull && additional > 0) {
    const int n = std::min(additional, kFeedChunk);
    s_pull(s_pull_user, buf, n);
    if (!SDL_PutAudioStreamData(stream, buf, n)) break;
    additional -= n;
  }
}

}  // namespace

uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec* want, PsxSdlAudioSpec* have) {
  // There is one stream at a time: a second open without a close answers 0 and leaves the running
  // stream and its callback as they were.
  if (!want || s_stream) return 0;
  s_pull = want->callback;
  s_pull_user = want->userdata;
  SDL_AudioSpec stream_format{};
  stream_format.format = SDL_AudioFormat(want->format);
  stream_format.channels = want->channels;
  stream_format.freq = want->freq;
  s_stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &stream_format,
                                       want->callback ? psx_sdl3_audio_feed : nullptr, nullptr);
  if (!s_stream) {
    s_pull = nullptr;
    s_pull_user = nullptr;
    return 0;
  }
  // The result echoes the request, because the SDL stream converts to whatever the hardware runs
  // at. The host rate reported later is therefore the stream's rate, not the hardware's.
  if (have) {
    *have = PsxSdlAudioSpec{};
    have->freq = want->freq;
    have->format = want->format;
    have->channels = want->channels;
    have->samples = want->samples;
  }
  return uint32_t(SDL_GetAudioStreamDevice(s_stream));
}

int psx_sdl_audio_resume(uint32_t) { return s_stream && SDL_ResumeAudioStreamDevice(s_stream) ? 0 : -1; }

void psx_sdl_audio_set_paused(uint32_t, int paused) {
  if (!s_stream) return;
  if (paused) SDL_PauseAudioStreamDevice(s_stream);
  else SDL_ResumeAudioStreamDevice(s_stream);
}

void psx_sdl_audio_close() {
  // The stream goes first, so that no feed is running when the callback pointers are cleared.
  if (s_stream) SDL_DestroyAudioStream(s_stream);
  s_stream = nullptr;
  s_pull = nullptr;
  s_pull_user = nullptr;
}

void psx_sdl_audio_clear() {
  if (s_stream) SDL_ClearAudioStream(s_stream);
}

uint32_t psx_sdl_audio_queued_size() {
  if (!s_stream) return 0;
  const int n = SDL_GetAudioStreamQueued(s_stream);
  // SDL answers -1 on failure, which counts here as an empty queue instead of wrapping to a huge
  // unsigned size.
  return n > 0 ? uint32_t(n) : 0;
}

int psx_sdl_audio_queue(uint32_t, const void* data, uint32_t bytes) {
  return s_stream && SDL_PutAudioStreamData(s_stream, data, int(bytes)) ? 0 : -1;
}

void psx_sdl_audio_lock(uint32_t) {
  if (s_stream) SDL_LockAudioStream(s_stream);
}

void psx_sdl_audio_unlock(uint32_t) {
  if (s_stream) SDL_UnlockAudioStream(s_stream);
}

void sdl_drc_callback(void*, uint8_t* buffer, int bytes) {
  const int frames = bytes / 4;
  // If the ring's set-up failed, the stream is resumed all the same and plays silence from here.
  if (!s_drc_ready) {
    std::memset(buffer, 0, size_t(bytes));
    return;
  }
  auto* out = reinterpret_cast<int16_t*>(buffer);
  rab_pull(&s_drc, out, frames);
  audio_trace_pcm(2, out, frames);
}

bool audio_legacy_mode() {
  // The environment is read once, so the path cannot change under a stream that was opened for the
  // other one.
  static int cached = -1;
  if (cached < 0) cached = psx_env_enabled("TESSIVANE_AUDIO_LEGACY") ? 1 : 0;
  return cached != 0;
}

// Gate value 2 does not count as suppressed: those frames are still taken from the SPU, and the
// pump discards them.
int spu_output_suppressed() {
  return psx_netplay_is_resimulating() || psx_selfcheck_resim_active() || s_audio_gate == 1 ? 1 : 0;
}

// The gain steps after each frame, so the end value is where the next block begins, not what the
// last frame gets: four frames from 0 to 1 are scaled by 0, 0.25, 0.5 and 0.75.
void sdl_audio_gain_ramp(int count, float from, float to) {
  if (count <= 0) return;
  const float inc = (to - from) / float(count);
  float g = from;
  for (int i = 0; i < count; ++i) {
    sdl_audio_buf[2 * i] = int16_t(float(sdl_audio_buf[2 * i]) * g);
    sdl_audio_buf[2 * i + 1] = int16_t(float(sdl_audio_buf[2 * i + 1]) * g);
    g += inc;
  }
}

void sdl_audio_deliver(const int16_t* frames, int count) {
  if (!sdl_audio_device || count <= 0) return;
  if (audio_legacy_mode()) {
    // Tap 2 records what goes to the stream: here for the legacy queue, but in sdl_drc_callback,
    // after resampling, for the ring.
    audio_trace_pcm(2, frames, count);
    psx_sdl_audio_queue(sdl_audio_device, frames, uint32_t(count) * 4);
    s_had_audio = true;
  } else if (s_drc_ready) {
    psx_sdl_audio_lock(sdl_audio_device);
    rab_push(&s_drc, frames, count);
    psx_sdl_audio_unlock(sdl_audio_device);
  }
}

void sdl_audio_pump(bool sink) {
  const bool legacy = audio_legacy_mode();
  bool deliver = false;
  if (sink || !sdl_audio_device) {
    spu_catch_up();
  } else if (!legacy) {
    if (s_drc_ready) {
      const uint64_t u = s_drc.underruns;
      // Underruns counted up to this point become the new baseline and are not reported.
      if (g_audio_unmute_resync) {
        s_reported_underruns = u;
        g_audio_unmute_resync = 0;
      } else if (u > s_reported_underruns) {
        audio_trace_event(kAudioEvUnderrun, uint32_t(u - s_reported_underruns), 1);
        s_reported_underruns = u;
      }
    }
    deliver = s_drc_ready != 0;
    spu_catch_up();
  } else {
    const uint32_t queued = psx_sdl_audio_queued_size();
    deliver = true;
    // Above the limit this block is still popped below but not delivered, which lets the queue
    // shrink and keeps the delay bounded.
    if (queued > kLegacyQueueLimit) {
      audio_trace_event(kAudioEvSkip, queued, 0);
      // An empty queue is an underrun only once something has been queued; before that it is the
      // normal start.
      deliver = false;
    } else if (queued == 0 && s_had_audio) {
      g_legacy_underruns += 1;
      audio_trace_event(kAudioEvUnderrun, uint32_t(g_legacy_underruns), 0);
    }
    spu_catch_up();
  }
  // A resync throws away the SPU's buffered output and ends this pump. The legacy path also
  // empties the stream; otherwise the ring keeps its contents and the next pump re-baselines the
  // underrun count.
  if (g_audio_cycle_resync) {
    spu_output_flush();
    g_audio_cycle_resync = 0;
    if (legacy && sdl_audio_device) {
      psx_sdl_audio_clear();
      audio_stream_clears += 1;
    } else {
      g_audio_unmute_resync = 1;
    }
    return;
  }
  int n = int(spu_output_available());
  if (n <= 0) return;
  // The shared buffer holds 2048 frames, so the excess is dropped before the pop: of 3000
  // available, 952 are dropped and 2048 remain to be popped.
  if (n > kSdlAudioBufFrames) {
    const int drop = n - kSdlAudioBufFrames;
    spu_output_drop(uint32_t(drop));
    if (sink) g_turbo_audio_sink_frames += uint64_t(drop);
    n = kSdlAudioBufFrames;
  }
  const uint32_t fill = legacy ? psx_sdl_audio_queued_size() : uint32_t(s_drc_ready ? rab_fill_ms(&s_drc) : 0.0);
  audio_trace_event(kAudioEvRender, uint32_t(n), fill);
  n = int(spu_output_pop(sdl_audio_buf, uint32_t(n)));
  if (sink) {
    g_turbo_audio_sink_frames += uint64_t(n);
    audio_trace_event(kAudioEvSinkDrop, uint32_t(n), 0);
    return;
  }
  if (!deliver || !sdl_audio_device) return;
  // The ramp continues across blocks. With 1764 frames left and blocks of 735, the gain runs from
  // 0 to 0.417, then to 0.833, and the last 294 frames reach 1 while the rest of that block stays
  // at full level.
  if (sdl_audio_fadein_left > 0) {
    const int applied = std::min(n, int(sdl_audio_fadein_left));
    const float from = 1.0f - float(sdl_audio_fadein_left) / float(kAudioFadeInFrames);
    const float to = 1.0f - float(sdl_audio_fadein_left - applied) / float(kAudioFadeInFrames);
    sdl_audio_gain_ramp(applied, from, to);
    sdl_audio_fadein_left -= applied;
  }
  const int volume = host_volume_get();
  // Full volume leaves the samples untouched, and a negative setting is taken as 0. The product is
  // computed as int, so it cannot overflow 16 bits before the division.
  if (volume < 100) {
    const int v = std::max(0, volume);
    for (int i = 0; i < 2 * n; ++i) sdl_audio_buf[i] = int16_t(sdl_audio_buf[i] * v / 100);
  }
  sdl_audio_deliver(sdl_audio_buf, n);
}

// While muted, the mid-frame hook leaves the SPU alone altogether; as a sink it pumps and
// discards.
void sdl_audio_pump_midframe() {
  if (s_audio_gate == 1) return;
  sdl_audio_pump(s_audio_gate == 2);
}

int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                        double* correction, int* legacy, int* host_rate) {
  const bool leg = audio_legacy_mode();
  *legacy = leg ? 1 : 0;
  *host_rate = g_audio_host_rate;
  // Also used when the ring could not be set up. The stream takes 176400 bytes a second, so 35280
  // queued bytes read as 200 ms.
  if (leg || !s_drc_ready) {
    *fill_ms = sdl_audio_device ? double(psx_sdl_audio_queued_size()) / 176400.0 * 1000.0 : 0.0;
    *target_ms = 0.0;
    *underruns = g_legacy_underruns;
    *overflow_drops = 0;
    *correction = 0.0;
    return sdl_audio_device ? 1 : 0;
  }
  *fill_ms = s_drc.fill_ms;
  *target_ms = s_drc.config.target_ms;
  *underruns = s_drc.underruns;
  *overflow_drops = s_drc.overflow_drops;
  *correction = s_drc.correction_out;
  return 1;
}

bool psx_audio_buffer_state(PsxAudioBufferState* out) {
  if (!sdl_audio_device || !s_drc_ready) return false;
  // The ring's fields are copied under the lock so that they belong to one moment of the audio
  // thread's work.
  psx_sdl_audio_lock(sdl_audio_device);
  out->write_pos = double(s_drc.write_pos);
  out->read_pos = s_drc.read_pos;
  out->in_rate = s_drc.config.in_rate;
  out->target_ms = s_drc.config.target_ms;
  out->underruns = s_drc.underruns;
  out->overflow_drops = s_drc.overflow_drops;
  psx_sdl_audio_unlock(sdl_audio_device);
  out->device_closes = audio_device_closes;
  out->stream_clears = audio_stream_clears;
  out->bridge_inits = audio_bridge_inits;
  return true;
}

namespace {

void install_pumps() {
  psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
  spu_set_output_gate(spu_output_suppressed);
  sdl_audio_pump_midframe();
}

}  // namespace

void host_audio_start_headless() {
  audio_trace_init();
  install_pumps();
}

uint32_t host_audio_start(int32_t buffer_ms) {
  audio_trace_init();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO)) {
    const bool legacy = audio_legacy_mode();
    PsxSdlAudioSpec want{};
    want.freq = 44100;
    want.format = SDL_AUDIO_S16LE;
    want.channels = 2;
    want.samples = 1024;
    // A null callback is what selects the queueing path in psx_sdl_audio_open.
    want.callback = legacy ? nullptr : sdl_drc_callback;
    PsxSdlAudioSpec have{};
    sdl_audio_device = psx_sdl_audio_open(&want, &have);
    if (sdl_audio_device) {
      if (!legacy) {
        RabConfig cfg;
        rab_config_defaults(&cfg);
        cfg.ki = 0.0;
        cfg.in_rate = 44100.0;
        cfg.out_rate = double(have.freq);
        cfg.target_ms = buffer_ms > 0 ? double(buffer_ms) : 180.0;
        // SDL opens the stream paused, so the ring is complete before the resume below lets the
        // callback reach it.
        if (rab_init(&s_drc, &cfg) == 0) {
          audio_bridge_inits += 1;
          s_drc_ready = 1;
        }
      }
      g_audio_host_rate = have.freq;
      audio_trace_set_tap_rate(2, uint32_t(have.freq));
      psx_sdl_audio_resume(sdl_audio_device);
    } else {
      std::fprintf(stderr, "tessivane: audio device not opened (%s); running silent\n", SDL_GetError());
    }
  }
  install_pumps();
  return sdl_audio_device;
}

void host_audio_stop() {
  if (sdl_audio_device) {
    // The stream must be gone before the ring is freed, or the audio thread could still be pulling
    // from it.
    psx_sdl_audio_close();
    audio_device_closes += 1;
  }
  sdl_audio_device = 0;
  if (s_drc_ready) rab_free(&s_drc);
  s_drc_ready = 0;
  s_had_audio = false;
}
