// Host time: a monotonic millisecond clock, sleeps that survive signals, and deadline waits on the
// high-resolution counter that sleep most of the way and spin the last few hundred microseconds.
// All functions are reentrant.
#pragma once

#include <cstdint>

int64_t psx_host_mono_ms();
void psx_host_sleep_micros(uint32_t us);
void psx_host_sleep_ms(uint32_t ms);  // at most 1,000,000 ms

// Microseconds worth sleeping now before `deadline` (never more than one second's worth, 200 µs
// short of it); 0 means spin or stop.
uint32_t psx_host_deadline_sleep_us(uint64_t now, uint64_t deadline, uint64_t ticks_per_second, uint64_t max_ticks);
// Waits until `deadline` on the host counter, or at most `max_ticks`; returns the ticks waited.
uint64_t psx_host_wait_until(uint64_t deadline, uint64_t ticks_per_second, uint64_t max_ticks);

// The idle-wait family configured for this build: none (-1).
int psx_build_idle_wait_configure();

// The high-resolution counter every pacer and deadline wait reads. Tests install their own clock
// (a counter that their sleep advances); null restores SDL's counter and nanosleep.
struct PsxHostClock {
  uint64_t (*counter)();
  uint64_t (*frequency)();
  void (*sleep_us)(uint32_t us);
};
void psx_host_clock_set(const PsxHostClock* clock);
uint64_t psx_host_counter();
uint64_t psx_host_counter_frequency();
