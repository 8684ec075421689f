/*
 * Turns pushed 16-bit frames at one rate into pulled frames at another, while bending the ratio
 * slightly to hold the buffered amount near a target. rab_init builds a filter table and a float
 * ring; rab_push writes the ring, and rab_pull interpolates from it at a fractional read position.
 * Each pull first measures the fill and lets control_step adjust how far that position advances
 * per output frame. Both push and pull can move read_pos and no lock is taken here, so callers
 * must keep them from overlapping.
 */
#include "host/audio_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

// The ratio may stray by at most 0.5 % (max_correction) and drifts there at 0.75 % per second, so
// a full swing from zero takes about 0.67 s.
void rab_config_defaults(RabConfig* c) {
  c->channels = 2;
  c->in_rate = 48000.0;
  c->out_rate = 48000.0;
  c->taps = 32;
  c->phases = 512;
  c->target_ms = 180.0;
  c->capacity_ms = 280.0;
  c->kp = 0.02;
  c->max_correction = 0.005;
  c->smoothing_ms = 75.0;
  c->slew_percent = 0.75;
  c->deadband_ms = 1.0;
  c->reserved_a = 12.0;
  c->reserved_b = 235.0;
}

namespace {

// One row of windowed-sinc coefficients per fractional position, so rab_pull only has to pick a
// row and sum.
void build_filter(RabState* s) {
  const RabConfig& c = s->config;
  const double pi = std::numbers::pi;
  // Cutoff relative to the input's Nyquist limit. When reducing the rate it follows the output:
  // 48000 to 44100 gives 0.92 * 0.91875 = 0.845, which keeps aliases down.
  const double fc = c.in_rate > c.out_rate ? 0.92 * c.out_rate / c.in_rate : 0.92;
  const double half = s->half_taps;
  for (int p = 0; p < c.phases; ++p) {
    float* row = s->filter + size_t(p) * size_t(c.taps);
    double sum = 0.0;
    for (int j = 0; j < c.taps; ++j) {
      // Distance in input frames from tap j to the point being interpolated. With 32 taps and
      // phase 0 it runs from -15 to 16.
      const double x = (1.0 - half + j) - double(p) / c.phases;
      const double r = x / half;
      double w = 0.0;
      if (r > -1.0 && r < 1.0) {
        const double u = (r + 1.0) * pi;
        w = 0.42 - 0.5 * std::cos(u) + 0.08 * std::cos(2.0 * u);
      }
      const double h = std::fabs(x * fc) < 1e-9 ? fc : std::sin(pi * x * fc) / (pi * x * fc) * fc;
      row[j] = float(h * w);
      sum += row[j];
    }
    // Scaling each row to sum to 1 keeps a constant signal at the same level whichever phase is
    // chosen.
    if (sum > 1e-12)
      for (int j = 0; j < c.taps; ++j) row[j] = float(row[j] / sum);
  }
}

}  // namespace

// Codes 1 to 5 return before the state is touched. Past them the memset drops old pointers, so a
// state already in use must go through rab_free first.
int rab_init(RabState* s, const RabConfig* c) {
  if (!s || !c) return 1;
  if (c->channels != 1 && c->channels != 2) return 2;
  if (c->taps < 4 || (c->taps & 1)) return 3;
  if (c->phases < 16) return 4;
  if (!(c->in_rate > 0.0) || !(c->out_rate > 0.0)) return 5;
  std::memset(s, 0, sizeof *s);
  s->config = *c;
  s->half_taps = c->taps / 2;
  s->filter = static_cast<float*>(std::malloc(sizeof(float) * size_t(c->phases) * size_t(c->taps)));
  if (!s->filter) return 6;
  build_filter(s);
  // At least 40 ms above the target, so the fill can reach the level that starts playback. The
  // defaults give 13440 + 32 + 2 = 13474 frames.
  s->capacity = int64_t(std::max(40.0 + c->target_ms, c->capacity_ms) * c->in_rate / 1000.0) + c->taps + 2;
  s->ring = static_cast<float*>(std::calloc(size_t(s->capacity) * size_t(c->channels), sizeof(float)));
  if (!s->ring) {
    std::free(s->filter);
    s->filter = nullptr;
    return 7;
  }
  s->write_pos = 0;
  s->gain = 0.0;
  s->primed = 0;
  // The first output's earliest tap then lands exactly on frame 0.
  s->read_pos = s->half_taps - 1;
  s->step = c->in_rate / c->out_rate;
  return 0;
}

void rab_free(RabState* s) {
  if (!s) return;
  std::free(s->filter);
  std::free(s->ring);
  s->filter = nullptr;
  s->ring = nullptr;
}

void rab_push(RabState* s, const int16_t* frames, int count) {
  const int ch = s->config.channels;
  const double cap = double(s->capacity);
  for (int n = 0; n < count; ++n) {
    // A full ring gives up its oldest frame by moving the reader one whole frame, which preserves
    // the fractional phase.
    if (double(s->write_pos) - s->read_pos >= cap - 1.0) {
      s->read_pos += 1.0;
      s->overflow_drops += 1;
    }
    // Positions count up without wrapping; only the ring index is reduced modulo the capacity.
    float* dst = s->ring + size_t(s->write_pos % uint64_t(s->capacity)) * size_t(ch);
    const float fade = s->fade_remaining > 0 ? 1.0f - float(s->fade_remaining) / float(s->fade_length) : 1.0f;
    for (int c = 0; c < ch; ++c) {
      float x = frames[size_t(n) * size_t(ch) + size_t(c)] / 32768.0f;
      if (s->fade_remaining > 0 && c < 2) {
        const float from = c == 0 ? s->fade_left_from : s->fade_right_from;
        x = from + (x - from) * fade;
      }
      dst[c] = x;
    }
    if (s->fade_remaining > 0) s->fade_remaining -= 1;
    s->write_pos += 1;
  }
  s->pushed += uint64_t(count);
}

double rab_fill_ms(const RabState* s) {
  return std::max(0.0, double(s->write_pos) - s->read_pos) * 1000.0 / s->config.in_rate;
}

namespace {

// Moves the ratio correction toward what the fill error asks, at most at the slew limit.
void control_step(RabState* s, int count) {
  const RabConfig& c = s->config;
  const double dt_ms = std::clamp(count * 1000.0 / c.out_rate, 0.1, 100.0);
  const double dt_s = dt_ms / 1000.0;
  // Positive when too full, which raises step and drains the ring faster.
  double err = (s->fill_ms - c.target_ms) / c.target_ms;
  if (s->fill_ms > c.target_ms - c.deadband_ms && s->fill_ms < c.target_ms + c.deadband_ms) err = 0.0;
  s->error_lp += dt_ms / (c.smoothing_ms + dt_ms) * (err - s->error_lp);
  const double p = c.kp * s->error_lp + s->integral;
  // The integral is frozen while the output is past its limit and the error pushes further out, so
  // it can't build up an excess that later overshoots.
  const bool wound_up = (p > c.max_correction && s->error_lp >= 0.0) || (p < -c.max_correction && s->error_lp <= 0.0);
  if (!wound_up)
    s->integral = std::clamp(s->integral + c.ki * dt_s * s->error_lp, -c.max_correction, c.max_correction);
  const double want = std::clamp(p, -c.max_correction, c.max_correction);
  const double slew = c.slew_percent / 100.0 * dt_s;
  s->correction += std::clamp(want - s->correction, -slew, slew);
  s->correction_out = s->correction;
  s->step = c.in_rate / c.out_rate * (1.0 + s->correction);
}

int16_t to_s16(double v) { return int16_t(std::clamp<long>(std::lrint(v * 32768.0), -32768, 32767)); }

}  // namespace

void rab_pull(RabState* s, int16_t* out, int count) {
  const RabConfig& c = s->config;
  const int ch = c.channels;
  s->fill_ms = rab_fill_ms(s);
  if (!s->primed && s->fill_ms >= c.target_ms) s->primed = 1;
  control_step(s, count);
  const double gain_step = 1.0 / (c.out_rate * 0.003);
  const uint64_t cap = uint64_t(s->capacity);
  for (int n = 0; n < count; ++n) {
    const double fi = std::floor(s->read_pos);
    const int64_t i = int64_t(fi);
    double target_gain = 0.0;
    // The newest tap, half_taps frames ahead, must already be written.
    if (s->primed && double(i + s->half_taps) < double(s->write_pos)) {
      if (i - s->half_taps >= -1) {
        // A read position of 100.25 with 512 phases selects row 128.
        int phase = int((s->read_pos - fi) * c.phases);
        phase = std::min(phase, c.phases - 1);
        const float* coef = s->filter + size_t(phase) * size_t(c.taps);
        const uint64_t base = uint64_t(i - s->half_taps + 1);
        float acc[2] = {0.0f, 0.0f};
        for (int k = 0; k < c.taps; ++k) {
          const float* f = s->ring + size_t((base + uint64_t(k)) % cap) * size_t(ch);
          acc[0] += coef[k] * f[0];
          if (ch == 2) acc[1] += coef[k] * f[1];
        }
        s->last_left = acc[0];
        s->last_right = ch == 2 ? acc[1] : acc[0];
        s->read_pos += s->step;
        target_gain = 1.0;
      }
    } else if (s->primed) {
      // Clearing primed counts a gap once and holds playback until the fill is back at the target.
      // Meanwhile the last sample repeats under a gain falling over 3 ms, avoiding a click.
      s->underruns += 1;
      s->primed = 0;
    }
    if (s->gain < target_gain) s->gain = std::min(target_gain, s->gain + gain_step);
    else if (s->gain > target_gain) s->gain = std::max(target_gain, s->gain - gain_step);
    out[size_t(n) * size_t(ch)] = to_s16(s->last_left * s->gain);
    if (ch == 2) out[size_t(n) * 2 + 1] = to_s16(s->last_right * s->gain);
  }
  s->pulled += uint64_t(count);
}

// If enough frames remain, playback continues and the next pushed frames fade from the last stored
// one over 3 ms; otherwise it must refill first. The controller restarts from the nominal ratio.
void rab_resume_after_sink(RabState* s) {
  const double fi = std::floor(s->read_pos);
  if (s->primed && fi + s->half_taps < double(s->write_pos)) {
    if (s->write_pos > 0) {
      const int ch = s->config.channels;
      const float* last = s->ring + size_t((s->write_pos - 1) % uint64_t(s->capacity)) * size_t(ch);
      s->fade_left_from = last[0];
      s->fade_right_from = ch == 2 ? last[1] : last[0];
      s->fade_length = s->fade_remaining = std::max(1, int(0.003 * s->config.in_rate));
    }
  } else {
    s->primed = 0;
  }
  s->integral = 0.0;
  s->correction = 0.0;
  s->error_lp = 0.0;
  s->step = s->config.in_rate / s->config.out_rate;
}

// fill_ms and correction date from the latest pull, not from the moment of the call.
void rab_get_stats(const RabState* s, RabStats* out) {
  out->pushed = s->pushed;
  out->pulled = s->pulled;
  out->underruns = s->underruns;
  out->overflow_drops = s->overflow_drops;
  out->fill_ms = s->fill_ms;
  out->correction = s->correction_out;
}
