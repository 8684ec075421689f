// Audio trace: per-tap level counters and the audio event ring.
#include "media/audio_trace.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/wav_file.h"
#include "diag/diag_services.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Must stay a power of two: the slot of an event is its sequence number masked with the capacity
// less one.
static constexpr uint32_t kAudioEventCapacity = 1u << 19;

// A frame counts once for both channels, by the larger magnitude: nonzero when it is not 0,
// audible when it is above 256. The peak is 32 bits wide because the magnitude of -32768 does not
// fit in an int16_t.
struct AudioTap {
  uint64_t frames, nonzero, audible;
  int32_t peak;
};

static AudioTap s_taps[4];
static uint32_t s_tap_rate[4] = {44100, 44100, 44100, 44100};
// Events are kept only while a reader can come (diag_trace_rings_on); the head counts them all,
// and s_event_from is the head after the last one dropped.
static AudioTraceEvent s_events[kAudioEventCapacity];
static uint64_t s_event_head, s_event_from;
static uint64_t s_pump_calls, s_pump_skips, s_underruns, s_mute_events, s_unmute_events;
// The low mark starts at the largest value so that the first level seen replaces it;
// audio_trace_get_stats reports 0 until then.
static uint32_t s_high_water, s_low_water = 0xFFFFFFFFu;

// The sample rings, kept while a client asks for them; a tap's total counts the frames kept since.
struct SampleRing {
  std::vector<int16_t> samples;  // kAudioTraceSampleFrames stereo frames
  uint64_t total = 0;
};
// Lets audio_trace_pcm skip the mutex while nobody wants samples. The rings themselves are touched
// only under the mutex.
static std::atomic<int> s_keep_samples{0};
static std::mutex s_samples_mutex;
static SampleRing s_sample_rings[4];

static void keep_samples(uint32_t tap, const int16_t* frames, int32_t count) {
  std::lock_guard<std::mutex> lock(s_samples_mutex);
  SampleRing& r = s_sample_rings[tap];
  // The caller read the flag without the lock, so the rings may have been freed in between;
  // indexing the empty vector would write out of bounds.
  if (r.samples.empty()) return;
  for (int32_t i = 0; i < count; ++i, ++r.total) {
    // Frame numbers wrap onto slots, two samples each: frame 1048576 overwrites frame 0.
    const size_t at = 2 * static_cast<size_t>(r.total % kAudioTraceSampleFrames);
    r.samples[at] = frames[2 * i];
    r.samples[at + 1] = frames[2 * i + 1];
  }
}

void audio_trace_keep_samples(int on) {
  std::lock_guard<std::mutex> lock(s_samples_mutex);
  // Asking again for the current state returns early, so a second request does not wipe the
  // samples already held.
  if ((s_keep_samples.load() != 0) == (on != 0)) return;
  // Turning off swaps with an empty vector because clear() would keep the memory.
  for (SampleRing& r : s_sample_rings) {
    if (on)
      r.samples.assign(2 * static_cast<size_t>(kAudioTraceSampleFrames), 0);
    else
      std::vector<int16_t>().swap(r.samples);
    r.total = 0;
  }
  s_keep_samples.store(on ? 1 : 0);
}

// Tap rates and sample rings are left as they are. Old events stay in the array too, but with the
// head equal to s_event_from none of them counts as kept.
void audio_trace_init() {
  std::memset(s_taps, 0, sizeof s_taps);
  s_event_head = s_event_from = 0;
  s_pump_calls = s_pump_skips = s_underruns = s_mute_events = s_unmute_events = 0;
  s_high_water = 0;
  s_low_water = 0xFFFFFFFFu;
}

void audio_trace_set_tap_rate(uint32_t tap, uint32_t rate) {
  if (tap < 4 && rate) s_tap_rate[tap] = rate;
}
uint32_t audio_trace_tap_rate(uint32_t tap) { return tap < 4 ? s_tap_rate[tap] : 44100; }

void audio_trace_pcm(uint32_t tap, const int16_t* frames, int32_t count) {
  if (!frames || count <= 0 || tap > 3) return;
  AudioTap& t = s_taps[tap];
  int32_t i = 0;
#if defined(__SSE2__)
  // Four frames at a time, each frame's larger magnitude (0-32768) in a 32-bit lane: magnitudes as
  // unsigned 16-bit values, and their maximum as a saturating difference added back.
  __m128i silent = _mm_setzero_si128(), loud = _mm_setzero_si128(), top = _mm_setzero_si128();
  const __m128i low = _mm_set1_epi32(0xFFFF), threshold = _mm_set1_epi32(256);
  for (; i + 4 <= count; i += 4) {
    const __m128i x = _mm_loadu_si128((const __m128i*)(frames + 2 * i));
    const __m128i sign = _mm_srai_epi16(x, 15);
    // Flipping the bits and subtracting the sign negates negative samples. -32768 becomes 0x8000,
    // which is right only when read as unsigned, so the steps below use unsigned operations.
    const __m128i mag = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
    const __m128i l = _mm_and_si128(mag, low), r = _mm_srli_epi32(mag, 16);
    // SSE2 has no unsigned 16-bit maximum. With l = 5 and r = 9 the difference saturates to 0 and
    // 0 + 9 = 9; with l = 9 and r = 5 it is 4 + 5 = 9. The upper halves stay 0, so the 32-bit
    // compares below are valid.
    const __m128i m = _mm_add_epi16(_mm_subs_epu16(l, r), r);
    // A true compare is -1 in its lane, so subtracting it counts up by one.
    silent = _mm_sub_epi32(silent, _mm_cmpeq_epi32(m, _mm_setzero_si128()));
    loud = _mm_sub_epi32(loud, _mm_cmpgt_epi32(m, threshold));
    top = _mm_add_epi16(_mm_subs_epu16(top, m), m);
  }
  alignas(16) int32_t lanes[3][4];
  _mm_store_si128((__m128i*)lanes[0], silent);
  _mm_store_si128((__m128i*)lanes[1], loud);
  _mm_store_si128((__m128i*)lanes[2], top);
  for (int k = 0; k < 4; k++) {
    // Each lane has seen i / 4 frames, and those that were not silent are nonzero. For a count of
    // 10, i is 8: two frames per lane here, and the last two go through the loop below.
    t.nonzero += (uint64_t)(i / 4 - lanes[0][k]);
    t.audible += (uint64_t)lanes[1][k];
    if (lanes[2][k] > t.peak) t.peak = lanes[2][k];
  }
#endif
  for (; i < count; i++) {
    const int32_t l = frames[2 * i], r = frames[2 * i + 1];
    const int32_t al = l < 0 ? -l : l, ar = r < 0 ? -r : r;
    const int32_t m = al > ar ? al : ar;
    t.nonzero += m != 0;
    t.audible += m > 256;
    if (m > t.peak) t.peak = m;
  }
  t.frames += (uint64_t)count;
  if (s_keep_samples.load(std::memory_order_relaxed)) [[unlikely]]
    keep_samples(tap, frames, count);
}

void audio_trace_event(int kind, uint32_t a, uint32_t b) {
  if (diag_trace_rings_on()) {
    AudioTraceEvent& e = s_events[s_event_head & (kAudioEventCapacity - 1)];
    e.seq = s_event_head;
    // The output frames so far place the event on the time line of tap 0.
    e.spu_out_frames = s_taps[0].frames;
    e.frame = uint32_t(s_frame_count);  // the host's frame, in every runner of the machine
    e.kind = (uint16_t)kind;
    e.zero = 0;
    e.a = a;
    e.b = b;
  } else {
    // This event is not stored, so its slot still holds something older. Moving the start past it
    // also gives up the events before the gap, which keeps the readable range unbroken.
    s_event_from = s_event_head + 1;
  }
  s_event_head++;
  switch (kind) {
    case kAudioEvRender:
      s_pump_calls++;
      // For a render event b is the queue level.
      if (b > s_high_water) s_high_water = b;
      if (b < s_low_water) s_low_water = b;
      break;
    case kAudioEvSkip: s_pump_skips++; break;
    case kAudioEvUnderrun: s_underruns++; break;
    case kAudioEvMute: s_mute_events++; break;
    case kAudioEvUnmute: s_unmute_events++; break;
    default: break;
  }
}

uint64_t audio_trace_events_total() { return s_event_head; }

uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t n) {
  const uint64_t kept = diag_ring_kept<uint64_t>(s_event_head, s_event_from, kAudioEventCapacity);
  if (!out || !n || !kept) return 0;
  const uint32_t count = (uint32_t)(n < kept ? n : kept);
  // With a head of 10 and a count of 3 this copies events 7, 8 and 9.
  for (uint32_t i = 0; i < count; i++) out[i] = s_events[(s_event_head - count + i) & (kAudioEventCapacity - 1)];
  return count;
}

uint64_t audio_trace_tap_total(uint32_t tap) { return tap < 4 ? s_taps[tap].frames : 0; }

void audio_trace_get_stats(AudioTraceStats* out) {
  if (!out) return;
  for (int i = 0; i < 4; i++) {
    out->frames[i] = s_taps[i].frames;
    out->nonzero[i] = s_taps[i].nonzero;
    out->audible[i] = s_taps[i].audible;
    out->peak[i] = s_taps[i].peak;
  }
  out->pump_calls = s_pump_calls;
  out->pump_skips = s_pump_skips;
  out->underruns = s_underruns;
  out->queue_high_water = s_high_water;
  out->queue_low_water = s_low_water == 0xFFFFFFFFu ? 0 : s_low_water;
  out->mute_events = s_mute_events;
  out->unmute_events = s_unmute_events;
  out->events_total = s_event_head;
}

const char* audio_trace_kind_name(uint32_t kind) {
  // Indexed by the AudioTraceKind value, so a new kind needs its name at that position and a
  // larger bound below.
  static const char* const kNames[] = {"?",      "REG",     "RENDER",  "SKIP", "UNDERRUN", "MUTE",
                                       "UNMUTE", "CD_PUSH", "DMA",     "XA_ZERO", "SINK_DROP"};
  return kind < 11 ? kNames[kind] : "?";
}

const char* audio_trace_tap_name(uint32_t tap) {
  static const char* const kNames[4] = {"spu_out", "cd_in", "host", "dry"};
  return tap < 4 ? kNames[tap] : "?";
}

static int refuse(std::string* why, const std::string& text) {
  if (why) *why = text;
  return -1;
}

// The samples are copied out under the lock, but encoding and writing happen after it is released,
// so a slow disk does not hold up a thread that is adding samples.
int audio_trace_dump_wav(uint32_t tap, const char* path, int64_t start_frame, uint64_t frame_count, std::string* why) {
  if (tap > 3) return refuse(why, "no tap " + std::to_string(tap) + ": the taps are 0 to 3");
  if (!path) return refuse(why, "no path");
  const std::string name = "tap " + std::to_string(tap) + " (" + audio_trace_tap_name(tap) + ")";
  std::vector<int16_t> out;
  {
    std::lock_guard<std::mutex> lock(s_samples_mutex);
    const SampleRing& r = s_sample_rings[tap];
    const uint64_t held = std::min<uint64_t>(r.total, kAudioTraceSampleFrames), oldest = r.total - held;
    if (r.samples.empty()) return refuse(why, "samples are kept only while a debug client asks for audio");
    // Samples are kept from the first request on: say whether the tap had any before.
    if (held == 0) {
      const uint64_t before = s_taps[tap].frames;
      return refuse(why, before ? "no audio reached " + name + " since the first audio request (" +
                                      std::to_string(before) + " frames before it)"
                                : "no audio reached " + name + " in this run");
    }
    // With 100 frames in total and all held, a negative start and a count of 30 begin at frame 70.
    // A start of 90 with the same count gets only the 10 frames left, and a start beyond the total
    // is clamped to it and yields none.
    uint64_t first = start_frame < 0 ? (frame_count && frame_count < held ? r.total - frame_count : oldest)
                                     : std::clamp<uint64_t>(uint64_t(start_frame), oldest, r.total);
    const uint64_t n = frame_count ? std::min(frame_count, r.total - first) : r.total - first;
    out.reserve(2 * n);
    for (uint64_t f = first; f < first + n; ++f) {
      const size_t at = 2 * static_cast<size_t>(f % kAudioTraceSampleFrames);
      out.push_back(r.samples[at]);
      out.push_back(r.samples[at + 1]);
    }
  }
  const std::string wav = psx_wav_encode(out, audio_trace_tap_rate(tap));
  std::string error;
  if (!psx::atomic_write_file(path, wav.data(), wav.size(), &error)) return refuse(why, error);
  return static_cast<int>(out.size() / 2);
}
