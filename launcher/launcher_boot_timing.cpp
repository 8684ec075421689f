// Boot timing on its own, so a test's recording fake of the mark can replace it alone.
#include <chrono>
#include <cstdio>

#include "common/psx_env.h"
#include "launcher/launcher_entry.h"

void launcher_boot_timing_mark(const char* name) {
  using Clock = std::chrono::steady_clock;
  static int s_on = -1;
  static Clock::time_point s_first, s_last;
  const Clock::time_point now = Clock::now();
  if (s_on < 0) {
    // LNG_BOOT_TIMING counts only when the first switch is unset or empty.
    s_on = psx_env_string("PSX_LAUNCHER_BOOT_TIMING", nullptr) ? psx_env_enabled("PSX_LAUNCHER_BOOT_TIMING")
                                                               : psx_env_enabled("LNG_BOOT_TIMING");
    s_first = s_last = now;
  }
  if (!s_on) return;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", ms(now - s_last), ms(now - s_first),
               name && *name ? name : "?");
  std::fflush(stderr);
  s_last = now;
}
