// Audio trace: PCM level taps at four points of the audio path and a ring of audio events with a few
// running counters. While a client asks for them the taps also keep their recent samples. Emulator
// thread only, but for the host tap's samples, which the audio device's thread adds.
#pragma once

#include <cstdint>
#include <string>

// Taps: 0 "spu_out" (SPU output after the shadow and overlay), 1 "cd_in" (CD frames pushed),
// 2 "host" (what the host hands to the audio device), 3 the SPU's dry voice sum.
enum AudioTraceKind : uint16_t {
  kAudioEvReg = 1,
  kAudioEvRender = 2,
  kAudioEvSkip = 3,
  kAudioEvUnderrun = 4,
  kAudioEvMute = 5,
  kAudioEvUnmute = 6,
  kAudioEvCdPush = 7,
  kAudioEvDma = 8,
  kAudioEvXaZero = 9,
  kAudioEvSinkDrop = 10,
};

struct AudioTraceEvent {
  uint64_t seq;
  uint64_t spu_out_frames;
  uint32_t frame;
  uint16_t kind;
  uint16_t zero;
  uint32_t a;
  uint32_t b;
};

struct AudioTraceStats {
  uint64_t frames[4];
  uint64_t nonzero[4];
  uint64_t audible[4];
  int32_t peak[4];
  uint64_t pump_calls, pump_skips, underruns;
  uint32_t queue_high_water;
  uint32_t queue_low_water;  // 0 until the first level is seen
  uint64_t mute_events, unmute_events, events_total;
};

void audio_trace_init();
void audio_trace_set_tap_rate(uint32_t tap, uint32_t rate);
uint32_t audio_trace_tap_rate(uint32_t tap);
void audio_trace_pcm(uint32_t tap, const int16_t* frames, int32_t count);
void audio_trace_event(int kind, uint32_t a, uint32_t b);
uint64_t audio_trace_events_total();
// The n most recent events, oldest first.
uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t n);
uint64_t audio_trace_tap_total(uint32_t tap);
void audio_trace_get_stats(AudioTraceStats* out);
const char* audio_trace_kind_name(uint32_t kind);
// The taps' sample rings: the last kAudioTraceSampleFrames frames of each tap, kept from `on` on;
// off hands them back.
constexpr uint32_t kAudioTraceSampleFrames = 1u << 20;
void audio_trace_keep_samples(int on);
// The tap's name ("spu_out", "cd_in", "host", "dry"), or "?".
const char* audio_trace_tap_name(uint32_t tap);
// Writes frames of `tap` as a WAV file at the tap's rate: from frame `start_frame` of the tap (negative
// for the newest `frame_count`), `frame_count` of them (0 for all held after the start), cut to the
// held window. The frames written, or -1 for a bad tap, no held sample or a file not written, with
// the reason in `why` (when given).
int audio_trace_dump_wav(uint32_t tap, const char* path, int64_t start_frame, uint64_t frame_count,
                         std::string* why = nullptr);
