// SPU output ring, CD-audio input ring, the generator's host hooks and the audio-sync settings.
#include <cstring>

#include "media/audio_trace.h"
#include "media/spu_internal.h"
#include "runtime/core/psx_cycles.h"

// Holds two fixed rings of stereo frames, one for finished output and one for CD audio, together
// with the audio-sync settings. Output frames enter through spu_output_append and leave by pop,
// drop or flush. CD frames enter through spu_cd_audio_push into the shared spu_cd, whose counts
// the shadow mixer and the save state also read. Both rings give up their oldest frames when full.
// No lock is taken, so calls on the same ring must not overlap.
SpuCdRing spu_cd;
SpuOutputGate spu_output_gate;
SpuPcmOverlay spu_pcm_overlay;

static int16_t s_out[kSpuOutRingFrames][2];
// The oldest frame is at s_out_head. Positions wrap by masking, so the ring size must be a power
// of two.
static uint32_t s_out_head, s_out_count;
static uint64_t s_out_drops;

static uint32_t s_sync_enabled;
static int32_t s_sync_target = 70;
static uint32_t s_sync_diagnostics;

// The newest frames always win: a full ring overwrites its oldest frame.
// Copied a stretch at a time: up to the ring's end, and up to full before overwriting begins.
void spu_output_append(const int16_t* frames, uint32_t count) {
  for (uint32_t i = 0; i < count;) {
    uint32_t at, n = count - i;
    if (s_out_count == kSpuOutRingFrames) {
      at = s_out_head;
      if (n > kSpuOutRingFrames - at) n = kSpuOutRingFrames - at;
      s_out_head = (s_out_head + n) & (kSpuOutRingFrames - 1);
      s_out_drops += n;
    } else {
      // With a ring of 8, head 6 and count 5, four new frames start at slot 3. Three fill the
      // ring, then the next pass overwrites slot 6, moves the head to 7 and counts one drop.
      at = (s_out_head + s_out_count) & (kSpuOutRingFrames - 1);
      if (n > kSpuOutRingFrames - s_out_count) n = kSpuOutRingFrames - s_out_count;
      if (n > kSpuOutRingFrames - at) n = kSpuOutRingFrames - at;
      s_out_count += n;
    }
    std::memcpy(s_out[at], &frames[2 * i], sizeof s_out[0] * n);
    i += n;
  }
}

uint32_t spu_output_available() { return s_out_count; }

uint32_t spu_output_pop(int16_t* dst, uint32_t frames) {
  if (!dst || !frames) return 0;
  // A short ring gives a short read: the rest of dst is left untouched, and the caller must use
  // the returned count.
  const uint32_t n = frames < s_out_count ? frames : s_out_count;
  // Up to the ring's end, then the rest from its start.
  const uint32_t first = n < kSpuOutRingFrames - s_out_head ? n : kSpuOutRingFrames - s_out_head;
  std::memcpy(dst, s_out[s_out_head], sizeof s_out[0] * first);
  std::memcpy(dst + 2 * first, s_out[0], sizeof s_out[0] * (n - first));
  s_out_head = (s_out_head + n) & (kSpuOutRingFrames - 1);
  s_out_count -= n;
  return n;
}

void spu_output_drop(uint32_t frames) {
  const uint32_t n = frames < s_out_count ? frames : s_out_count;
  s_out_head = (s_out_head + n) & (kSpuOutRingFrames - 1);
  s_out_count -= n;
}

// The overflow total survives a flush.
void spu_output_flush() { s_out_head = s_out_count = 0; }
uint64_t spu_output_overflow_drops() { return s_out_drops; }

void spu_cd_audio_push(const int16_t* frames, int32_t count) {
  // Runs before the argument check, so even an empty push catches the SPU up, and before the ring
  // changes.
  spu_catch_up();
  if (!frames || count <= 0) return;
  uint32_t n = (uint32_t)count;
  // Of an oversized push only the last ringful is kept. The skipped frames count as overflow but
  // not in push_frames.
  if (n > kSpuCdRingFrames) {
    spu_cd.overflow_frames += n - kSpuCdRingFrames;
    frames += 2 * (size_t)(n - kSpuCdRingFrames);
    n = kSpuCdRingFrames;
  }
  if (spu_cd.count + n > kSpuCdRingFrames) {
    // With 90 of 100 slots used and 30 frames arriving, the 20 oldest go, leaving room for exactly
    // 30.
    const uint32_t excess = spu_cd.count + n - kSpuCdRingFrames;
    spu_cd.overflow_frames += excess;
    spu_cd.read_pos = (uint32_t)(((uint64_t)spu_cd.read_pos + excess) % kSpuCdRingFrames);
    spu_cd.count -= excess;
  }
  for (uint32_t done = 0; done < n;) {
    const uint32_t run = n - done < kSpuCdRingFrames - spu_cd.write_pos ? n - done : kSpuCdRingFrames - spu_cd.write_pos;
    std::memcpy(spu_cd.frames[spu_cd.write_pos], frames + 2 * (size_t)done, (size_t)run * 4);
    done += run;
    spu_cd.write_pos = (spu_cd.write_pos + run) % kSpuCdRingFrames;
  }
  spu_cd.push_frames += n;
  spu_cd.count += n;
  audio_trace_pcm(1, frames, (int32_t)n);
  audio_trace_event(kAudioEvCdPush, (uint32_t)psx_get_cycle_count(), spu_cd.count);
}

// Only the frames within count are ever read (taken, saved), so the frames themselves stay as they are.
void spu_cd_audio_reset() {
  spu_cd.read_pos = spu_cd.write_pos = spu_cd.count = 0;
  spu_cd.push_frames = spu_cd.overflow_frames = spu_cd.underflow_frames = 0;
}

void spu_rings_clear() {
  spu_cd_audio_reset();
  spu_output_flush();
}

void spu_set_output_gate(SpuOutputGate gate) { spu_output_gate = gate; }
void spu_set_pcm_overlay(SpuPcmOverlay overlay) { spu_pcm_overlay = overlay; }

void psx_audio_sync_set_enabled(int on) {
  s_sync_enabled = on != 0;
  // Switching off restores the defaults, so a later enable starts from 70 without diagnostics.
  if (!on) {
    s_sync_target = 70;
    s_sync_diagnostics = 0;
  }
}
int psx_audio_sync_enabled() { return (int)s_sync_enabled; }
int psx_audio_sync_set_target(uint32_t value) {
  // 70 is accepted; 72 is refused and the old target stays.
  if (value < 20 || value > 180 || value % 5) return 0;
  s_sync_target = (int32_t)value;
  return 1;
}
int psx_audio_sync_target(int fallback) { return s_sync_enabled ? s_sync_target : fallback; }
int psx_audio_sync_set_diagnostics(int on) {
  s_sync_diagnostics = on != 0;
  return (int)s_sync_diagnostics;
}
// Diagnostics can be set while sync is off, but read as 0 until it is enabled.
int psx_audio_sync_diagnostics() { return s_sync_enabled && s_sync_diagnostics; }
