/*
 * Holds the arithmetic behind extra render passes and keeps its state in structures the caller
 * passes in. One part turns present times within a span into 16.16 phases, limited by a budget,
 * and later picks which listed images to show for a phase. The cost model supplies the figure a
 * plan divides its budget by: samples go in, an estimate comes out, and after enough plans without
 * a sample it measures afresh. The journal saves VRAM rectangles before they are overwritten and
 * puts them back on rollback.
 */
#include "render/pass/pass_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int kMaxWalk = 64;
constexpr uint32_t kMaxPlanned = 16;

bool inside(int x, int y, int w, int h, int rx, int ry, int rw, int rh) {
  return x >= rx && y >= ry && x + w <= rx + rw && y + h <= ry + rh;
}
}  // namespace

int render_pass_plan_phases(const PassPlanRequest* rq, uint32_t* out, uint32_t* wanted) {
  if (wanted) *wanted = 0;
  // Written as !(x > 0) so that NaN is refused along with zero and negative values.
  if (!rq || !out || rq->limit == 0 || !(rq->span > 0) || !(rq->present_step > 0)) return 0;
  if (!std::isfinite(rq->next_present) || !std::isfinite(rq->present_step) || !std::isfinite(rq->span_start) ||
      !std::isfinite(rq->span) || !std::isfinite(rq->pass_cost) || !std::isfinite(rq->budget))
    return 0;
  double next = rq->next_present;
  const double end = rq->span_start + rq->span;
  // Steps to the first present strictly after the span start. With next 10, step 10 and start 25
  // it adds two steps to reach 30; with start 30 it reaches 40.
  if (next <= rq->span_start)
    next += (std::floor((rq->span_start - next) / rq->present_step) + 1) * rq->present_step;
  if (next >= end) return 0;
  double phases[kMaxWalk];
  int n = 0;
  do {
    const double phase = (next - rq->span_start) / rq->span;
    if (phase >= 1) break;
    // A present within the first 1/64 of the span gets no phase of its own.
    if (phase >= 1.0 / 64) phases[n++] = phase;
    next += rq->present_step;
  } while (next < end && n < kMaxWalk);
  if (n == 0) return 0;
  // Reports the count before the limits below, so it can be nonzero even when 0 is returned.
  if (wanted) *wanted = uint32_t(n);
  uint32_t k = std::min({uint32_t(n), kMaxPlanned, rq->limit});
  // A negative budget means no cost limit. Otherwise a budget of 10 at a cost of 4 allows 2
  // passes, and with no known cost a positive budget allows a single one.
  if (rq->budget >= 0) {
    if (rq->pass_cost > 0)
      k = uint32_t(std::min<double>(k, std::max(0.0, std::floor(rq->budget / rq->pass_cost))));
    else
      k = std::min<uint32_t>(k, rq->budget > 0 ? 1 : 0);
  }
  if (k == 0) return 0;
  // The clamp keeps a phase off both ends of the span, so it is never 0 or a full 65536.
  auto q16 = [](double p) { return uint32_t(std::clamp(std::floor(p * 65536 + 0.5), 1.0, 65535.0)); };
  if (k == uint32_t(n)) {
    for (int i = 0; i < n; ++i) out[i] = q16(phases[i]);
    return n;
  }
  int written = 0, previous = -1;
  for (uint32_t j = 0; j < k; ++j) {
    // Takes the middle of k equal slices, spreading the chosen phases over the span: 2 out of 5
    // gives indices 1 and 3.
    const int index = std::min(int(std::floor((j + 0.5) * n / k)), n - 1);
    if (index == previous) continue;
    previous = index;
    out[written++] = q16(phases[index]);
  }
  return written;
}

// The list must be ascending 16.16 phases. For 16384 and 49152, phase 0.5 is 32768, so lower is 0,
// upper is 1 and weight is 0.5. A phase before the first or after the last entry selects that
// entry alone, and one within 1/256 of a neighbour snaps to it with weight 0.
int render_pass_select(const uint32_t* list, uint32_t count, int* lower, int* upper, float* weight, double phase) {
  if (!list || count == 0) return 0;
  int lo = int(count) - 1, hi = lo;
  float w = 0;
  const double t = phase * 65536.0;
  if (t <= list[0]) {
    lo = hi = 0;
  } else {
    for (uint32_t i = 0; i + 1 < count; ++i) {
      if (!(t < list[i + 1])) continue;
      lo = hi = int(i);
      if (list[i + 1] > list[i]) {
        const double f = (t - list[i]) / double(list[i + 1] - list[i]);
        if (f >= 255.0 / 256) {
          lo = hi = int(i) + 1;
        } else if (f > 1.0 / 256) {
          hi = int(i) + 1;
          w = float(f);
        }
      }
      break;
    }
  }
  if (lower) *lower = lo;
  if (upper) *upper = hi;
  if (weight) *weight = w;
  return 1;
}

int render_pass_gen_select(const uint32_t* list, uint32_t count, int* lower, int* upper, float* weight,
                           double phase) {
  if (phase > 4) return 0;
  return render_pass_select(list, count, lower, upper, weight, phase);
}

int render_pass_gen_select_mode(const uint32_t* list, uint32_t count, int hold, int* lower, int* upper,
                                float* weight, double phase) {
  int lo = 0, hi = 0;
  float w = 0;
  if (!render_pass_gen_select(list, count, &lo, &hi, &w, phase)) return 0;
  // Holding shows the lower image unblended. Snapping has already happened, so a phase just short
  // of the next entry still moves on to it.
  if (hold) {
    hi = lo;
    w = 0;
  }
  if (lower) *lower = lo;
  if (upper) *upper = hi;
  if (weight) *weight = w;
  return 1;
}

// Only slots whose mask bit is set compete, and equal stamps keep the lowest index. The cap at 32
// matches the bits of the mask.
int render_pass_generation_oldest(unsigned mask, const uint64_t* stamps, int count) {
  if (!stamps) return -1;
  int best = -1;
  for (int i = 0; i < std::min(count, 32); ++i)
    if ((mask >> i & 1u) && (best < 0 || stamps[i] < stamps[best])) best = i;
  return best;
}

// Prefers the first slot that is neither current nor in the mask. If there is none, the oldest
// slot other than current is taken although its bit is set. With current as the only slot the
// result is -1.
int render_pass_generation_write(int current, unsigned mask, const uint64_t* stamps, int count) {
  if (count <= 0 || !stamps) return -1;
  const int n = std::min(count, 32);
  for (int i = 0; i < n; ++i)
    if (i != current && !(mask >> i & 1u)) return i;
  int best = -1;
  for (int i = 0; i < n; ++i)
    if (i != current && (best < 0 || stamps[i] < stamps[best])) best = i;
  return best;
}

int render_pass_gen_flip_matches(int swapped, int gx, int gy, int ga, int gb, int gc, int cx, int cy, int ca,
                                 int cb, int cc) {
  if (ga != ca || gb != cb || gc != cc) return 0;
  const int same_origin = gx == cx && gy == cy;
  return swapped ? !same_origin : same_origin;
}

// Negative, infinite and NaN samples leave the average alone, and the first valid one replaces a
// zero average. From 8, a sample of 16 gives 10.
double render_pass_ema(double average, double sample) {
  if (!(sample >= 0) || !std::isfinite(sample)) return average;
  return average > 0 ? 0.75 * average + 0.25 * sample : sample;
}

double render_pass_cost_add(PassCostModel* m, int allocated, double sample) {
  if (!m || !(sample >= 0) || !std::isfinite(sample)) return sample;
  // Up to eight samples in a row that involved an allocation are returned but not recorded. The
  // ninth is taken, so the model cannot wait for ever.
  if (allocated && m->skipped <= 7) {
    ++m->skipped;
    return sample;
  }
  m->skipped = 0;
  m->plans_since_rewarm = 0;
  if (m->count >= 3) {
    m->estimate = m->estimate > 0 ? 0.75 * m->estimate + 0.25 * sample : sample;
    return m->estimate;
  }
  m->samples[m->count++] = sample;
  if (m->count < 3) return sample;
  double s[3] = {m->samples[0], m->samples[1], m->samples[2]};
  std::sort(s, s + 3);
  // The median of the first three samples ignores one outlier: 4, 20 and 5 give 5. Later samples
  // are averaged in with weight 1/4.
  m->estimate = s[1];
  // Compares the fresh median with the estimate it replaced. A drop of at least a quarter restores
  // the default interval. Otherwise measuring again is put off for longer each time: 60, 120, 240,
  // 480, then 960 plans.
  if (m->rewarm_reference > 0) {
    if (m->estimate <= 0.75 * m->rewarm_reference)
      m->rewarm_interval = 0;
    else if (m->rewarm_interval == 0)
      m->rewarm_interval = 60;
    else
      m->rewarm_interval = m->rewarm_interval < 480 ? m->rewarm_interval * 2 : 960;
    m->rewarm_reference = 0;
  }
  return m->estimate;
}

double render_pass_cost_estimate(const PassCostModel* m) { return m && m->count > 2 ? m->estimate : 0; }

// Counts plans since the last recorded sample. At the interval, 30 by default, it discards the
// samples and returns 1, and the estimate reads 0 until three new ones arrive.
int render_pass_cost_note_plan(PassCostModel* m) {
  if (!m || m->count <= 2) return 0;
  const uint32_t interval = m->rewarm_interval ? m->rewarm_interval : 30;
  if (++m->plans_since_rewarm < interval) return 0;
  m->rewarm_reference = m->estimate;
  m->count = m->skipped = m->plans_since_rewarm = 0;
  return 1;
}

double render_pass_budget(double spare, double previous, double span, double fraction) {
  if (!(span > 0) || !(fraction > 0)) return 0;
  return std::min(span, (std::max(spare, 0.0) + std::max(previous, 0.0)) * std::min(fraction, 1.0));
}

// Clips the rectangle in place and returns 0 when nothing needs saving, 1 when the rectangle now
// in x, y, w, h must be saved before the write, and 2 when the write cannot be covered. An x of -4
// with width 10 becomes 0 with width 6.
int render_pass_vram_policy(const PassWriteJournal* j, int px, int py, int pw, int ph, int vram_w, int vram_h,
                            int allowed, int* x, int* y, int* w, int* h) {
  if (!x || !y || !w || !h || *w <= 0 || *h <= 0) return 0;
  if (*x < 0) {
    *w += *x;
    *x = 0;
  }
  if (*y < 0) {
    *h += *y;
    *y = 0;
  }
  if (*x + *w > vram_w) *w = vram_w - *x;
  if (*y + *h > vram_h) *h = vram_h - *y;
  if (*w <= 0 || *h <= 0) return 0;
  if (inside(*x, *y, *w, *h, px, py, pw, ph)) return 0;
  if (!allowed || !j) return 2;
  for (int i = 0; i < j->count && i < kPassJournalSlots; ++i)
    if (inside(*x, *y, *w, *h, j->x[i], j->y[i], j->w[i], j->h[i])) return 0;
  if (j->count >= kPassJournalSlots) return 2;
  // The last free slot takes all of VRAM, so every later write lies inside a saved rectangle and
  // no further slot is needed.
  if (j->count == kPassJournalSlots - 1) {
    *x = 0;
    *y = 0;
    *w = vram_w;
    *h = vram_h;
  }
  return 1;
}

// Must run before the write it protects. Rows are packed at width w, while stride counts VRAM
// pixels. The count rises last, so a failed call leaves the journal's entries as they were.
int render_pass_journal_add(PassWriteJournal* j, const uint16_t* vram, int stride, int x, int y, int w, int h) {
  if (!j || !vram || w <= 0 || h <= 0 || j->count >= kPassJournalSlots) return -1;
  const int slot = j->count;
  const uint64_t pixels = uint64_t(w) * uint64_t(h);
  if (j->capacities[slot] < pixels) {
    // On failure realloc keeps the old block, so the slot's buffer and capacity still agree.
    void* grown = std::realloc(j->buffers[slot], pixels * sizeof(uint16_t));
    if (!grown) return -1;
    j->buffers[slot] = static_cast<uint16_t*>(grown);
    j->capacities[slot] = pixels;
  }
  for (int r = 0; r < h; ++r)
    std::memcpy(j->buffers[slot] + size_t(r) * w, vram + (size_t(y) + r) * stride + x, size_t(w) * 2);
  j->x[slot] = x;
  j->y[slot] = y;
  j->w[slot] = w;
  j->h[slot] = h;
  ++j->count;
  return slot;
}

void render_pass_journal_rollback(PassWriteJournal* j, uint16_t* vram, int stride) {
  if (!j) return;
  // Newest first, because a later copy may overlap an earlier one and already contain changed
  // pixels. The oldest copy is restored last and wins.
  for (int i = std::min(j->count, kPassJournalSlots) - 1; i >= 0; --i) {
    if (!vram || !j->buffers[i]) continue;
    for (int r = 0; r < j->h[i]; ++r)
      std::memcpy(vram + (size_t(j->y[i]) + r) * stride + j->x[i], j->buffers[i] + size_t(r) * j->w[i],
                  size_t(j->w[i]) * 2);
  }
  // Only the count is reset, and the buffers stay allocated for the next pass.
  j->count = 0;
}

void render_pass_journal_free(PassWriteJournal* j) {
  if (!j) return;
  for (int i = 0; i < kPassJournalSlots; ++i) {
    std::free(j->buffers[i]);
    j->buffers[i] = nullptr;
    j->capacities[i] = 0;
  }
  j->count = 0;
}

// A pair is fresh up to 24 vblanks old. Testing now >= stamp first keeps the unsigned subtraction
// from wrapping when the stamp lies ahead.
int render_pass_stereo_pair_fresh(uint64_t stamp, uint64_t now, uint32_t vblank_cycles) {
  return now >= stamp && now - stamp <= 24ull * vblank_cycles ? 1 : 0;
}
