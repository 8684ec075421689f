// Float shadow mixer: re-mixes every frame from the voices' taps in floating point with cubic
// interpolation, and replaces the SPU output only while a verifier keeps finding the loudness
// envelopes of both mixes in agreement. CD audio with CD input enabled always keeps the SPU mix.
// Runs inside the generator on the emulator thread.
#pragma once

#include <cstdint>

struct SpuShadowVoiceTap {
  int16_t x[4];  // samples at sample_idx - 1 .. sample_idx + 2
  float fraction;
  uint16_t env;
  int16_t vol_l;  // current volume / 2
  int16_t vol_r;
  uint8_t filled;
};
struct SpuShadowTapFrame {
  SpuShadowVoiceTap voice[48];
  int16_t main_l;  // main volume / 2
  int16_t main_r;
  uint32_t spu_enabled;
};

struct ShadowVerifier {
  float follower[4];  // SPU left, right, shadow left, right
  float spu_history[1024][2];
  float shadow_history[1024][2];
  uint32_t history_count;
  uint32_t decimation;
  int32_t strikes;
  float gain;
  uint8_t calibrated;
  float ratio_samples[3];
  uint32_t ratio_count;
  uint8_t proven;
  uint32_t required;
  int32_t good_windows;
  uint64_t reverts;
  char reason[160];
  float correlation;
  float level_ratio;
  uint8_t low_correlation;
};

struct SpuShadowInfo {
  int32_t enabled;
  int32_t proven;
  uint64_t reverts;
  float correlation;
  float level_ratio;
  float gain;
  char status[160];
};

void spu_shadow_set_enabled(int on);
// Resolved once after each spu_shadow_set_enabled: PSX_AUDIO_SHADOW when set, else the setting.
int spu_shadow_enabled();
void spu_shadow_reset();
SpuShadowTapFrame* spu_shadow_tap_buffer();
uint32_t spu_shadow_tap_count();
void spu_shadow_tap_set_count(uint32_t frames);
void spu_shadow_process(int16_t* frames, int32_t count);
void shadow_verifier_init(ShadowVerifier* v);
// 0 nothing judged, 1 good window, 2 bad window.
int shadow_verifier_judge(ShadowVerifier* v, float spu_l, float spu_r, float shadow_l, float shadow_r);
void spu_shadow_get_info(SpuShadowInfo* out);
