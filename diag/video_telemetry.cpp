/*
 * Counts presents and errors, keeps the last 4096 gaps between presents, and hands out consistent
 * copies of the gap statistics and the latest compose values. Each writer bumps a counter before
 * and after its stores, so a reader that meets an odd value, or a changed one after copying, drops
 * the copy and tries again, three times at most. Presents fill the gap ring and the cadence reader
 * turns it into statistics. A reset is only requested by that reader; the next counted present
 * carries it out.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "diag/frame_diagnostics.h"

namespace {

std::atomic<uint64_t> s_presents{0}, s_errors{0};
std::atomic<int> s_status_available{0};
std::atomic<uint32_t> s_intervals[4096];
std::atomic<uint64_t> s_count{0};
std::atomic<uint64_t> s_last_us{0};
std::atomic<int> s_have_last{0};
std::atomic<uint64_t> s_version{0};
std::atomic<int> s_reset_request{0};
std::atomic<int32_t> s_compose[8];
std::atomic<uint64_t> s_compose_generation{0};

uint64_t steady_us() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

void psx_video_telemetry_compose(int kind, int scale, int a, int b, int c, int d, int e, int f) {
  const int32_t v[8] = {kind, scale, a, b, c, d, e, f};
  s_compose_generation.fetch_add(1, std::memory_order_seq_cst);
  for (int i = 0; i < 8; ++i) s_compose[i].store(v[i], std::memory_order_seq_cst);
  s_compose_generation.fetch_add(1, std::memory_order_seq_cst);
}

void psx_video_telemetry_present(int status) { psx_video_telemetry_present_at(status, steady_us()); }

void psx_video_telemetry_present_at(int status, uint64_t now) {
  // A negative status marks the status as unavailable but still counts as a present; only zero is
  // an error. An error leaves s_last_us alone, so the next gap spans the failed present.
  s_status_available.store(status >= 0 ? 1 : 0);
  if (status == 0) {
    s_errors.fetch_add(1);
    return;
  }
  s_presents.fetch_add(1);
  s_version.fetch_add(1, std::memory_order_seq_cst);  // odd: writing
  // A reset stores no gap: this present only gives the start time, and the one after it yields the
  // first interval.
  if (s_reset_request.exchange(0)) {
    s_count.store(0);
  } else if (s_have_last.load() && now > s_last_us.load()) {
    const uint64_t gap = now - s_last_us.load();
    const uint64_t n = s_count.load();
    // s_count keeps growing and the mask picks the slot, which relies on 4096 being a power of
    // two. Gaps beyond 32 bits, about 71 minutes, are clamped.
    s_intervals[n & 4095].store(static_cast<uint32_t>(std::min<uint64_t>(gap, 0xFFFFFFFFu)));
    s_count.store(n + 1);
  }
  s_last_us.store(now);
  s_have_last.store(1);
  s_version.fetch_add(1, std::memory_order_seq_cst);  // even again
}

void psx_video_telemetry_snapshot(PsxVideoTelemetrySnapshot* out) {
  if (!out) return;
  *out = PsxVideoTelemetrySnapshot{};
  out->presents = s_presents.load();
  out->errors = s_errors.load();
  out->status_available = s_status_available.load();
  for (int attempt = 0; attempt < 3 && !out->compose_valid; ++attempt) {
    const uint64_t g = s_compose_generation.load(std::memory_order_seq_cst);
    if (g & 1) continue;
    for (int i = 0; i < 8; ++i) out->compose[i] = s_compose[i].load(std::memory_order_seq_cst);
    if (s_compose_generation.load(std::memory_order_seq_cst) == g) out->compose_valid = 1;
  }
  // A torn copy is wiped, so values from two compose calls are not handed out mixed.
  if (!out->compose_valid)
    for (int32_t& v : out->compose) v = 0;
}

void psx_video_telemetry_cadence(int window_ms, int reset, PsxPresentCadence* out) {
  static uint32_t sample[4096];
  PsxPresentCadence r{};
  for (int attempt = 0; attempt < 3; ++attempt) {
    const uint64_t v = s_version.load(std::memory_order_seq_cst);
    if (v & 1) continue;
    uint32_t n = 0;
    uint64_t sum = 0;
    // A reset still waiting for its present reads as a valid but empty result, which keeps the old
    // gaps out of sight.
    if (!s_reset_request.load()) {
      const uint64_t count = s_count.load();
      const uint64_t kept = std::min<uint64_t>(count, 4096);
      for (uint64_t i = 0; i < kept; ++i) {
        // Walks from the newest gap back: with count 5000 the first slot is 4999 & 4095 = 903.
        const uint32_t d = s_intervals[(count - 1 - i) & 4095].load();
        if (window_ms >= 1 && sum + d > static_cast<uint64_t>(window_ms) * 1000) break;
        sample[n++] = d;
        sum += d;
      }
    }
    if (s_version.load(std::memory_order_seq_cst) != v) continue;
    r.valid = 1;
    r.swaps = n;
    if (n) {
      std::sort(sample, sample + n);
      r.mean_us = static_cast<uint32_t>(sum / n);
      r.median_us = sample[n / 2];
      // With 100 gaps the indexes are 50 for the median, 94 for p95 and 98 for p99.
      r.p95_us = sample[(n - 1) * 95 / 100];
      r.p99_us = sample[(n - 1) * 99 / 100];
      r.max_us = sample[n - 1];
      // A hitch is a gap above 1.5 times the median, tested in whole numbers: for a median of
      // 16,667, 25,001 is a hitch and 25,000 is not.
      for (uint32_t i = 0; i < n; ++i) r.hitches += static_cast<uint64_t>(sample[i]) * 2 > static_cast<uint64_t>(r.median_us) * 3;
      r.span_ms = static_cast<double>(sum) / 1000.0;
      // The division is sound because a gap is stored only when time moved on, so sum is at least
      // n.
      r.present_rate = static_cast<double>(n) * 1000000.0 / static_cast<double>(sum);
    }
    break;
  }
  if (reset) s_reset_request.store(1);
  if (out) *out = r;
}

int psx_video_telemetry_cadence_json(int window_ms, int reset, char* buffer, size_t size) {
  PsxPresentCadence c{};
  psx_video_telemetry_cadence(window_ms, reset, &c);
  // Checked after the cadence call, so a reset is requested even without a buffer.
  if (!buffer || size == 0) return 0;
  const int n = std::snprintf(buffer, size,
                              "\"valid\":%s,\"measurement\":\"host_api_completion\",\"swaps\":%u,\"span_ms\":%.1f,"
                              "\"fps\":%.2f,\"mean_us\":%u,\"p50_us\":%u,\"p95_us\":%u,\"p99_us\":%u,\"max_us\":%u,"
                              "\"hitches\":%u",
                              c.valid ? "true" : "false", c.swaps, c.span_ms, c.present_rate, c.mean_us, c.median_us,
                              c.p95_us, c.p99_us, c.max_us, c.hitches);
  // snprintf returns the length it wanted, so a cut text is reported as size - 1, the characters
  // really written.
  return n < 0 ? 0 : std::min(n, static_cast<int>(size - 1));
}
