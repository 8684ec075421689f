/*
 * Scales limits by TV_TEST_TIME_SCALE and polls conditions against a steady-clock deadline.
 */
#include "testing/test_time.h"

#include <chrono>
#include <thread>

unsigned tv_test_seconds(unsigned seconds) { return seconds * TV_TEST_TIME_SCALE; }

bool tv_wait_until(const std::function<bool()>& done, unsigned seconds, unsigned poll_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(tv_test_seconds(seconds));
  while (!done()) {
    // One last ask, so a condition met during the final sleep still counts.
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  }
  return true;
}
