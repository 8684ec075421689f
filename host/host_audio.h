// The host's audio output: SPU output moves into the resampling ring (or, on the legacy path, straight
// into the SDL stream) once per VBlank and from the guest timeline's mid-frame hook; SDL's audio thread
// pulls the ring through one SDL3 audio stream. host_audio_start is the one start-up wiring.
#pragma once

#include <cstdint>

#include "host/audio_resampler.h"

// The wrapper's open request and result.
struct PsxSdlAudioSpec {
  int32_t freq;
  uint32_t format;  // SDL audio format code
  uint8_t channels;
  uint16_t samples;  // buffer hint, handed back unchanged
  void (*callback)(void* userdata, uint8_t* buffer, int bytes);
  void* userdata;
};

// One stream over the default playback device; the device argument of the calls is ignored.
uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec* want, PsxSdlAudioSpec* have);
int psx_sdl_audio_resume(uint32_t device);
void psx_sdl_audio_set_paused(uint32_t device, int paused);
void psx_sdl_audio_close();
void psx_sdl_audio_clear();
uint32_t psx_sdl_audio_queued_size();
int psx_sdl_audio_queue(uint32_t device, const void* data, uint32_t bytes);
void psx_sdl_audio_lock(uint32_t device);
void psx_sdl_audio_unlock(uint32_t device);

// Pump state (emulator thread; the ring is touched only under the stream lock).
constexpr int kSdlAudioBufFrames = 2048;
constexpr int kAudioFadeInFrames = 1764;  // 40 ms at 44.1 kHz
extern uint32_t sdl_audio_device;         // 0: no audio
extern int16_t sdl_audio_buf[kSdlAudioBufFrames * 2];
extern int32_t sdl_audio_fadein_left;
extern int32_t g_audio_cycle_resync;   // drop what the SPU has buffered at the next pump
extern int32_t g_audio_unmute_resync;  // re-baseline underrun reporting
extern int32_t s_audio_gate;           // 0 play, 1 muted, 2 sink (discard)
extern uint64_t g_turbo_audio_sink_frames;
extern uint64_t g_legacy_underruns, audio_stream_clears, audio_bridge_inits, audio_device_closes;
extern int32_t g_audio_host_rate;
extern RabState s_drc;
extern int32_t s_drc_ready;

void sdl_drc_callback(void* userdata, uint8_t* buffer, int bytes);
void sdl_audio_pump(bool sink);
void sdl_audio_pump_midframe();
bool audio_legacy_mode();
int spu_output_suppressed();
void sdl_audio_gain_ramp(int count, float from, float to);
// Delivers frames already taken from the SPU (sdl_audio_buf) to the device's path: the legacy queue,
// or the ring under the stream lock; nothing without a device.
void sdl_audio_deliver(const int16_t* frames, int count);
int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                        double* correction, int* legacy, int* host_rate);

// The start-up wiring: SDL audio, the stream (44.1 kHz S16LE stereo, pulled through the ring unless the
// legacy path is chosen), the ring with the given target latency (180 ms when not above 0), playback
// resumed; then the mid-frame pump and the SPU output gate are installed and the pump runs once.
// Answers the device id, 0 when the game runs silent (the pumps then drain the SPU).
uint32_t host_audio_start(int32_t buffer_ms);
// The headless start: no device, only the pumps and the output gate (the SPU output is discarded).
void host_audio_start_headless();
// Closes the stream and frees the ring (a no-op when nothing was opened).
void host_audio_stop();

// Sound output (the resampler's state for the audio-buffer line; false without a device).
struct PsxAudioBufferState {
  double write_pos, read_pos, in_rate, target_ms;
  uint64_t underruns, overflow_drops, device_closes, stream_clears, bridge_inits;
};
bool psx_audio_buffer_state(PsxAudioBufferState* out);
