/*
 * Stamps four moments of each host frame into a ring and turns them into JSON. A frame begins by
 * claiming the slot at s_head and taking its input stamp; later marks go to the newest begun
 * frame, so the begin call has to come first. The two exports walk the last frames up to s_head
 * and skip slots that no longer hold the frame asked for. Stamps stay raw clock ticks until an
 * export converts them to microseconds.
 */
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "diag/frame_diagnostics.h"

namespace {

// The slot belongs to frame j while frame equals j. A stamp of 0 means that moment has not been
// reached.
struct Slot {
  std::atomic<uint64_t> stamp[4];  // input, paced, swap begin, swap end
  std::atomic<uint64_t> frame;
};
Slot s_slots[kLatencyRing];
std::atomic<uint64_t> s_head{0};
char s_backend[16] = "";
int s_present_mode = 0;
uint64_t (*s_now)() = SDL_GetPerformanceCounter;
uint64_t s_frequency = 0;

uint64_t frequency() {
  if (s_frequency) return s_frequency;
  const uint64_t f = SDL_GetPerformanceFrequency();
  return f ? f : 1000000;
}

double us(uint64_t ticks) { return static_cast<double>(ticks) * 1000000.0 / static_cast<double>(frequency()); }

// Frame j shares its slot with j + kLatencyRing, which must be a power of two for the mask, so the
// stored number tells which one is there.
bool holds(uint64_t j) { return s_slots[j & (kLatencyRing - 1)].frame.load(std::memory_order_acquire) == j; }
uint64_t stamp(uint64_t j, int k) { return s_slots[j & (kLatencyRing - 1)].stamp[k].load(std::memory_order_relaxed); }

struct Stat {
  double v[kLatencyRing];
  int n = 0;
  void add(uint64_t from, uint64_t to) {
    // A missing stamp or a span that runs backwards gives no sample; the unsigned difference would
    // wrap to a huge number.
    if (from && to && to >= from && n < static_cast<int>(kLatencyRing)) v[n++] = us(to - from);
  }
};

// Sorts the samples in place, then picks percentiles by index: with n = 10, p50 is v[5] and p95 is
// v[9], here also the maximum. Without samples the figures print as 0.
int put_stat(char* out, size_t size, const char* name, Stat& s) {
  std::sort(s.v, s.v + s.n);
  double sum = 0;
  for (int i = 0; i < s.n; ++i) sum += s.v[i];
  const double mean = s.n ? sum / s.n : 0, lo = s.n ? s.v[0] : 0, hi = s.n ? s.v[s.n - 1] : 0;
  const double p50 = s.n ? s.v[s.n / 2] : 0, p95 = s.n ? s.v[std::min(s.n - 1, static_cast<int>(0.95 * s.n))] : 0;
  return std::snprintf(out, size,
                       "\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,"
                       "\"n\":%d}",
                       name, mean, lo, hi, p50, p95, s.n);
}

}  // namespace

// Set the clock before recording: stamps already in the ring would be converted with the new
// frequency.
void latency_ring_set_clock(uint64_t (*now)(), uint64_t freq) {
  s_now = now ? now : SDL_GetPerformanceCounter;
  s_frequency = freq;
}

void latency_ring_frame_begin() {
  const uint64_t f = s_head.load(std::memory_order_relaxed);
  Slot& s = s_slots[f & (kLatencyRing - 1)];
  // The slot is disowned while its stamps are cleared and gets its new number before s_head moves
  // on.
  s.frame.store(~0ull, std::memory_order_release);
  for (auto& t : s.stamp) t.store(0, std::memory_order_relaxed);
  s.stamp[0].store(s_now(), std::memory_order_relaxed);
  s.frame.store(f, std::memory_order_release);
  s_head.store(f + 1, std::memory_order_release);
}

void latency_ring_mark(int k) {
  const uint64_t head = s_head.load(std::memory_order_acquire);
  // Stamp 0 is left to the begin and restamp calls. With head at 0 there is no frame, and head - 1
  // would wrap.
  if (k < 1 || k > 3 || head == 0) return;
  s_slots[(head - 1) & (kLatencyRing - 1)].stamp[k].store(s_now(), std::memory_order_relaxed);
}

void latency_ring_restamp_input() {
  const uint64_t head = s_head.load(std::memory_order_acquire);
  if (head) s_slots[(head - 1) & (kLatencyRing - 1)].stamp[0].store(s_now(), std::memory_order_relaxed);
}

void latency_ring_set_backend(const char* name) {
  std::snprintf(s_backend, sizeof s_backend, "%s", name ? name : "");
}

void latency_ring_set_present_mode(int mode) { s_present_mode = mode; }

int latency_ring_summary_json(char* buffer, size_t size, int window) {
  if (!buffer || size == 0) return 0;
  if (window < 1) window = 240;
  const uint64_t head = s_head.load(std::memory_order_acquire);
  const uint64_t first = head > static_cast<uint64_t>(window) ? head - window : 0;
  static Stat period, to_swap, block, to_paced;
  period.n = to_swap.n = block.n = to_paced.n = 0;
  for (uint64_t j = first; j < head; ++j) {
    if (!holds(j)) continue;
    // The predecessor may lie just before the window, so the window's first frame can still give a
    // period.
    if (j > 0 && holds(j - 1)) period.add(stamp(j - 1, 0), stamp(j, 0));
    to_swap.add(stamp(j, 0), stamp(j, 2));
    block.add(stamp(j, 2), stamp(j, 3));
    to_paced.add(stamp(j, 0), stamp(j, 1));
  }
  size_t at = 0;
  auto add = [&](int n) {
    // snprintf answers the length it wanted, so after a truncation the clamp keeps at inside the
    // buffer and size - at no lower than 1.
    if (n > 0) at = std::min(size - 1, at + static_cast<size_t>(n));
  };
  add(std::snprintf(buffer, size, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", s_backend,
                    s_present_mode, static_cast<unsigned long long>(head)));
  add(put_stat(buffer + at, size - at, "frame_period", period));
  add(std::snprintf(buffer + at, size - at, ","));
  add(put_stat(buffer + at, size - at, "input_to_swap", to_swap));
  add(std::snprintf(buffer + at, size - at, ","));
  add(put_stat(buffer + at, size - at, "swap_block", block));
  add(std::snprintf(buffer + at, size - at, ","));
  add(put_stat(buffer + at, size - at, "input_to_paced", to_paced));
  add(std::snprintf(buffer + at, size - at, "}"));
  return static_cast<int>(at) + 1;
}

int latency_ring_dump_json(char* buffer, size_t size, int count) {
  if (!buffer || size == 0) return 0;
  if (count <= 0) count = 120;
  const uint64_t head = s_head.load(std::memory_order_acquire);
  const uint64_t first = head > static_cast<uint64_t>(count) ? head - count : 0;
  size_t at = 0;
  auto add = [&](int n) {
    if (n > 0) at = std::min(size - 1, at + static_cast<size_t>(n));
  };
  add(std::snprintf(buffer, size, "["));
  bool listed = false;
  uint64_t ref = 0;
  // Frames go out oldest first, so a short buffer loses the newest. With size 128 the bracket
  // leaves 127 bytes and the result is "[]".
  for (uint64_t j = first; j < head && size - at >= 128; ++j) {
    if (!holds(j)) continue;
    const uint64_t in = stamp(j, 0);
    if (!listed) ref = in;
    auto rel = [&](uint64_t t) { return t ? (t >= ref ? us(t - ref) : -us(ref - t)) : -1.0; };
    add(std::snprintf(buffer + at, size - at, "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,"
                                              "\"swap_end\":%.1f}",
                      listed ? "," : "", static_cast<unsigned long long>(j), listed ? rel(in) : 0.0, rel(stamp(j, 1)),
                      rel(stamp(j, 2)), rel(stamp(j, 3))));
    listed = true;
  }
  add(std::snprintf(buffer + at, size - at, "]"));
  return static_cast<int>(at) + 1;
}
