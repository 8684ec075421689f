// A small fork-join loop: independent items shared out between the calling thread and a few pool
// threads, for work that must finish before the caller goes on.
#pragma once

#include <sched.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace psx {

// The cores this process may run on (its affinity mask), else the machine's; 0 when unknown.
inline unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::thread::hardware_concurrency();
}

// Runs fn(i) for i in 0..count-1 on the calling thread plus up to threads-1 pool threads, no more
// threads than cores the process may use (pinned to one core it runs on the caller alone); returns
// how many calls threw. A thread that cannot be started only leaves the work to the others.
template <typename Fn>
int parallel_run(size_t count, int threads, Fn&& fn) {
  const unsigned hw = usable_cores();
  size_t workers = hw == 0 ? 1 : size_t(threads < 1 ? 1 : threads);
  if (hw && workers > hw) workers = hw;
  std::atomic<size_t> next{0};
  std::atomic<int> errors{0};
  auto loop = [&] {
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= count) return;
      try {
        fn(i);
      } catch (...) {
        errors.fetch_add(1);
      }
    }
  };
  std::vector<std::thread> pool;
  try {
    pool.reserve(workers);
    for (size_t t = 1; t < workers && t < count; ++t) pool.emplace_back(loop);
  } catch (...) {
    // Fewer threads; the calling thread still finishes the work.
  }
  loop();
  for (std::thread& t : pool) t.join();
  return errors.load();
}

}  // namespace psx
