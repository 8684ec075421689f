// Float shadow mixer and its loudness verifier.
#include "media/spu_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/psx_env.h"
#include "media/spu_internal.h"

// Rebuilds the SPU mix in floating point from per-voice taps and swaps it in only while its
// loudness follows the SPU's own mix. For each block the tap buffer is filled and its count set,
// then spu_shadow_process mixes the taps, feeds both mixes to the verifier frame by frame and
// overwrites the output if the verifier is proven. CD input bypasses all this and restarts the
// proof. The state is static and unlocked, so calls must come from one thread.
static int32_t s_enabled = -1;
static uint32_t s_cfg;
static SpuShadowTapFrame s_shadow_tap[kSpuBlockFrames];
static uint32_t s_shadow_tap_frame;
static ShadowVerifier s_verifier;
static SpuShadowInfo s_info;
static uint32_t s_cd_bypass;
static uint64_t s_cd_consumed;
static float s_mix[kSpuBlockFrames][2];

void spu_shadow_set_enabled(int on) {
  s_cfg = on != 0;
  s_enabled = -1;
}

int spu_shadow_enabled() {
  if (s_enabled < 0) {
    const char* v = psx_env_get("PSX_AUDIO_SHADOW");
    // Only the first character is tested, so "1", "true" and "yes" all switch it on. The v[0] test
    // is needed because strchr also finds the terminating zero.
    if (v) s_enabled = v[0] && std::strchr("1OTYoty", v[0]) != nullptr;
    else s_enabled = (int32_t)s_cfg;
  }
  return s_enabled;
}

void shadow_verifier_init(ShadowVerifier* v) {
  std::memset(v, 0, sizeof *v);
  // Neither may stay at the zero left by memset: a zero gain would mute the shadow mix, and a zero
  // requirement would never grow by doubling.
  v->gain = 1.0f;
  v->required = 1;
}

void spu_shadow_reset() {
  s_cd_bypass = 0;
  s_cd_consumed = 0;
  shadow_verifier_init(&s_verifier);
  std::memset(&s_info, 0, sizeof s_info);
  s_info.enabled = spu_shadow_enabled();
  s_info.gain = 1.0f;
}

SpuShadowTapFrame* spu_shadow_tap_buffer() { return s_shadow_tap; }
uint32_t spu_shadow_tap_count() { return s_shadow_tap_frame; }
// The count must not exceed kSpuBlockFrames, since spu_shadow_process indexes the tap and mix
// arrays up to it.
void spu_shadow_tap_set_count(uint32_t frames) { s_shadow_tap_frame = frames; }

// ---- verifier ----

static float shadow_mean(const float (*h)[2]) {
  double sum = 0;
  for (int i = 0; i < 1024; i++) sum += (h[i][0] + h[i][1]) * 0.5;
  return (float)(sum / 1024.0);
}

// Pearson correlation of SPU entries 56..1023 against shadow entries starting at 56 - d, one side;
// returns 0 with *ok = 0 when either sequence is flat.
static double shadow_side_correlation(const ShadowVerifier* v, int side, int d, int* ok) {
  // 968 is 1024 - 56, so for lags from 0 to 56 the shadow index stays within 0..1023.
  const int n = 968;
  double ma = 0, mb = 0;
  for (int i = 0; i < n; i++) {
    ma += v->spu_history[56 + i][side];
    mb += v->shadow_history[56 - d + i][side];
  }
  ma /= n;
  mb /= n;
  double sab = 0, saa = 0, sbb = 0;
  for (int i = 0; i < n; i++) {
    const double a = v->spu_history[56 + i][side] - ma, b = v->shadow_history[56 - d + i][side] - mb;
    sab += a * b;
    saa += a * a;
    sbb += b * b;
  }
  *ok = saa > 1e-12 && sbb > 1e-12;
  return *ok ? sab / std::sqrt(saa * sbb) : 0.0;
}

int shadow_verifier_judge(ShadowVerifier* v, float spu_l, float spu_r, float shadow_l, float shadow_r) {
  const float in[4] = {spu_l, spu_r, shadow_l, shadow_r};
  // A one-pole follower turns each signal into a loudness envelope, moving 0.75% of the way to the
  // new absolute value per frame. Comparing envelopes rather than samples tolerates differences in
  // interpolation and phase.
  for (int i = 0; i < 4; i++) v->follower[i] += (std::fabs(in[i]) - v->follower[i]) * 0.0075f;
  // One envelope entry is kept per 64 frames, so a window of 1024 entries spans 65536 frames.
  // Until it is full the result is 0.
  if (++v->decimation < 64) return 0;
  v->decimation = 0;
  v->spu_history[v->history_count][0] = v->follower[0];
  v->spu_history[v->history_count][1] = v->follower[1];
  v->shadow_history[v->history_count][0] = v->follower[2];
  v->shadow_history[v->history_count][1] = v->follower[3];
  if (++v->history_count < 1024) return 0;
  v->history_count = 0;

  const float m_spu = shadow_mean(v->spu_history), m_shadow = shadow_mean(v->shadow_history);
  // A nearly silent window says nothing about agreement and would make the ratio unstable, so it
  // leaves strikes and proof as they are.
  if (m_spu < 0.002f) return 0;
  const float ratio = m_shadow / m_spu;
  double var = 0;
  for (int i = 0; i < 1024; i++)
    for (int s = 0; s < 2; s++) {
      const double dv = v->spu_history[i][s] - m_spu;
      var += dv * dv;
    }
  var /= 2048.0;
  // A constant envelope has no shape to correlate, so corr stays 1 and the level alone decides.
  const int flat = var <= 1e-10;
  float corr = 1.0f;
  if (!flat) {
    double best = 0;
    int any = 0;
    // Looks for the best match with the SPU envelope running up to 56 entries (3584 frames) behind
    // the shadow. A side that is flat at some lag is left out of the average.
    for (int d = 0; d <= 56; d += 2) {
      double sum = 0;
      int sides = 0;
      for (int s = 0; s < 2; s++) {
        int ok;
        const double c = shadow_side_correlation(v, s, d, &ok);
        if (ok) {
          sum += c;
          sides++;
        }
      }
      if (!sides) continue;
      const double value = sum / sides;
      // The any flag lets a negative first value stand, instead of losing to the initial 0.
      if (!any || value > best) best = value;
      any = 1;
    }
    corr = any ? (float)best : 0.0f;
  }
  v->correlation = corr;
  v->level_ratio = ratio;

  // Before calibration, a window with matching shape but wrong level is taken as a gain sample
  // instead of being judged. After six samples without agreement, such windows go to the normal
  // judgement.
  if (!v->calibrated && (flat || corr >= 0.7f) && (ratio < 0.85f || ratio > 1.15f) && ratio >= 0.2f &&
      ratio <= 5.0f && v->ratio_count < 6) {
    // The slot wraps, so from the third sample on the latest three are compared.
    v->ratio_samples[v->ratio_count % 3] = ratio;
    v->ratio_count++;
    if (v->ratio_count < 3) return 0;
    const float m = (v->ratio_samples[0] + v->ratio_samples[1] + v->ratio_samples[2]) / 3.0f;
    int close = 1;
    for (float r : v->ratio_samples)
      if (std::fabs(r - m) > 0.1f * m) close = 0;
    if (close) {
      // The ratio was measured with the current gain applied, so the new gain divides the old one.
      // Ratios 0.50, 0.52 and 0.48 average 0.50, each within 0.05 of it, and turn a gain of 1 into
      // 2.
      float g = v->gain / m;
      v->gain = g < 0.25f ? 0.25f : (g > 4.0f ? 4.0f : g);
      v->calibrated = 1;
      v->strikes = 0;
    }
    return 0;
  }

  const int level_ok = ratio >= 0.55f && ratio <= 1.6f;
  if (level_ok && corr >= 0.5f) {
    // Once proven, a good window takes back one strike, so occasional bad windows do not add up to
    // a revert.
    if (v->proven) {
      if (v->strikes > 0) v->strikes--;
    } else if (++v->good_windows >= (int32_t)v->required) {
      v->proven = 1;
      v->strikes = 0;
    }
    v->low_correlation = 0;
    return 1;
  }
  if (v->proven) {
    if (++v->strikes >= 3) {
      std::snprintf(v->reason, sizeof v->reason,
                    "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", corr,
                    ratio);
      // Each revert doubles the good windows needed to prove again: 1, 2, 4, 8, then 16 at most.
      v->required = v->required * 2 > 16 ? 16 : v->required * 2;
      v->reverts++;
      v->proven = 0;
      v->good_windows = 0;
      v->strikes = 0;
    }
  } else {
    // Unproven, one bad window restarts the count, so the good windows must come without a bad one
    // between them.
    v->good_windows = 0;
  }
  v->low_correlation = level_ok ? 1 : 0;
  return 2;
}

// ---- the shadow mix ----

static int spu_shadow_cd_bypass() {
  // Frames pushed but no longer queued. A change since the last call reveals CD audio that was
  // drained within the block, when count alone would read 0.
  const uint64_t consumed = spu_cd.push_frames - spu_cd.count;
  if (spu_cd.count != 0 || consumed != s_cd_consumed) {
    s_cd_consumed = consumed;
    if (spu.regs[kRegSpucnt] & 1) {
      if (!s_cd_bypass) {
        // Done once on entering the bypass, so after CD audio ends the shadow mix has to calibrate
        // and prove itself afresh.
        shadow_verifier_init(&s_verifier);
        s_info.proven = 0;
        s_info.correlation = s_info.level_ratio = 0.0f;
        s_info.gain = 1.0f;
        std::snprintf(s_info.status, sizeof s_info.status, "CD/XA input uses the complete canonical mix");
        std::fputs("[spu_shadow] CD/XA input: canonical mix immediately\n", stderr);
      }
      s_cd_bypass = 1;
      return 1;
    }
  }
  s_cd_bypass = 0;
  return 0;
}

void spu_shadow_process(int16_t* frames, int32_t count) {
  if (!spu_shadow_enabled() || !frames || count <= 0) return;
  if (spu_shadow_cd_bypass()) return;
  const uint32_t n = s_shadow_tap_frame < (uint32_t)count ? s_shadow_tap_frame : (uint32_t)count;
  if (!n) return;
  // Read once, so a gain calibrated during this block first applies to the next.
  const float gain = s_verifier.gain;
  for (uint32_t f = 0; f < n; f++) {
    const SpuShadowTapFrame& tap = s_shadow_tap[f];
    float left = 0, right = 0;
    for (const SpuShadowVoiceTap& e : tap.voice) {
      if (!e.filled) continue;
      const float t = e.fraction, xm = e.x[0], x0 = e.x[1], x1 = e.x[2], h = e.x[3] * 0.5f;
      // Catmull-Rom cubic through four samples: t = 0 gives x0 and t approaching 1 gives x1.
      const float curve = (x1 * 0.5f - xm * 0.5f + ((x0 * 1.5f - xm * 0.5f - x1 * 1.5f + h) * t + (xm - x0 * 2.5f + x1 * 2.0f - h)) * t) * t + x0;
      const float value = curve * e.env / 32768.0f;
      // The tap holds half the volume, so 16384 stands for full scale: vol_l of 8192 halves the
      // voice.
      left += value * e.vol_l / 16384.0f;
      right += value * e.vol_r / 16384.0f;
    }
    if (tap.spu_enabled) {
      left *= tap.main_l / 16384.0f;
      right *= tap.main_r / 16384.0f;
    } else {
      left = right = 0;
    }
    s_mix[f][0] = left * gain / 32768.0f;
    s_mix[f][1] = right * gain / 32768.0f;
  }
  const int was_proven = s_verifier.proven;
  // Judging must finish before the output is overwritten, or the verifier would compare the shadow
  // mix with itself.
  for (uint32_t f = 0; f < n; f++)
    shadow_verifier_judge(&s_verifier, frames[2 * f] / 32768.0f, frames[2 * f + 1] / 32768.0f, s_mix[f][0], s_mix[f][1]);
  s_info.enabled = 1;
  s_info.proven = s_verifier.proven;
  s_info.reverts = s_verifier.reverts;
  s_info.correlation = s_verifier.correlation;
  s_info.level_ratio = s_verifier.level_ratio;
  s_info.gain = s_verifier.gain;
  if (was_proven && !s_verifier.proven && s_verifier.reason[0]) {
    std::snprintf(s_info.status, sizeof s_info.status, "%s", s_verifier.reason);
    std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n", s_verifier.reason);
    // Cleared so that one revert is reported once.
    s_verifier.reason[0] = 0;
  }
  if (!s_verifier.proven) return;
  for (uint32_t f = 0; f < n; f++)
    for (int s = 0; s < 2; s++) {
      const float v = s_mix[f][s] * 32768.0f;
      // Clamped before the conversion, because a float outside the integer range has no defined
      // result. Frames past n keep the SPU mix.
      const int32_t i = (int32_t)(v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v));
      frames[2 * f + s] = (int16_t)i;
    }
}

void spu_shadow_get_info(SpuShadowInfo* out) {
  if (out) *out = s_info;
}
