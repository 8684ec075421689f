/*
 * Reads host clocks and sleeps until deadlines. The deadline wait and the counter queries go
 * through a replaceable clock table, while the millisecond clock and the plain sleeps call the
 * system directly. A wait sleeps for most of the remaining time, wakes early by a margin and then
 * polls the counter until the deadline.
 */
#include "render/gl/host_time.h"

#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {

constexpr uint32_t kSleepMsMax = 1000000;
constexpr uint64_t kSpinUs = 300;    // too short to sleep: spin on the counter instead
constexpr uint64_t kWakeMarginUs = 200;

void nanosleep_span(time_t sec, long nsec) {
  timespec want{sec, nsec}, left{};
  while (nanosleep(&want, &left) != 0) {
    // A signal ends the sleep early; the unslept rest is tried again.
    if (errno != EINTR) return;
    want = left;
  }
}

void sleep_us_real(uint32_t us) { psx_host_sleep_micros(us); }
uint64_t counter_real() { return SDL_GetPerformanceCounter(); }
uint64_t frequency_real() { return SDL_GetPerformanceFrequency(); }

const PsxHostClock kRealClock = {counter_real, frequency_real, sleep_us_real};
const PsxHostClock* s_clock = &kRealClock;

}  // namespace

// The pointer is kept, not the contents, so the table must outlive its use.
void psx_host_clock_set(const PsxHostClock* clock) { s_clock = clock ? clock : &kRealClock; }
uint64_t psx_host_counter() { return s_clock->counter(); }
uint64_t psx_host_counter_frequency() { return s_clock->frequency(); }

int64_t psx_host_mono_ms() {
  timespec ts;
  // Falls back to wall-clock seconds.
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return int64_t(time(nullptr)) * 1000;
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void psx_host_sleep_micros(uint32_t us) {
  if (us == 0) return;
  nanosleep_span(time_t(us / 1000000), long(us % 1000000) * 1000);
}

void psx_host_sleep_ms(uint32_t ms) {
  ms = std::min(ms, kSleepMsMax);
  if (ms == 0) return;
  nanosleep_span(time_t(ms / 1000), long(ms % 1000) * 1000000);
}

uint32_t psx_host_deadline_sleep_us(uint64_t now, uint64_t deadline, uint64_t f, uint64_t max_ticks) {
  if (max_ticks == 0 || now >= deadline || f == 0) return 0;
  // Capping at f, one second of ticks, keeps the result within 32 bits. With 1000 µs left the
  // answer is 800; with 300 or less it is 0.
  const uint64_t remaining = std::min({deadline - now, max_ticks, f});
  const uint64_t us = uint64_t(double(remaining) * 1000000.0 / double(f));
  return us <= kSpinUs ? 0 : uint32_t(us - kWakeMarginUs);
}

uint64_t psx_host_wait_until(uint64_t deadline, uint64_t f, uint64_t max_ticks) {
  if (f == 0 || max_ticks == 0 || deadline == 0) return 0;
  const uint64_t start = s_clock->counter();
  if (start >= deadline) return 0;
  if (deadline - start > max_ticks) deadline = start + max_ticks;
  const uint64_t chunk = std::min(max_ticks, f);
  uint64_t now = start;
  do {
    const uint64_t remaining = std::min(deadline - now, chunk);
    const uint64_t us = uint64_t(double(remaining) * 1000000.0 / double(f));
    // Near the deadline no sleep happens and the loop just polls the counter.
    if (us > kSpinUs) s_clock->sleep_us(uint32_t(us - kWakeMarginUs));
    now = s_clock->counter();
  } while (now < deadline);
  return now - start;
}

int psx_build_idle_wait_configure() { return -1; }
