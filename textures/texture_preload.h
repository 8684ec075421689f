// The preload's thread pool and its byte allowance, shared by both packs' preloads.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace psx_texpreload {

// Runs fn(i) for i in 0..count-1 on the calling thread plus up to threads-1 pool threads; returns
// how many calls threw. A thread that cannot be started only leaves the work to the others.
template <typename Fn>
int run(size_t count, int threads, Fn&& fn) {
  const unsigned hw = std::thread::hardware_concurrency();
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

// Bytes the preloaded images of one call may take; reservations race without a lock.
struct Allowance {
  uint64_t cap = 0;
  std::atomic<uint64_t> reserved{0};

  bool reserve(uint64_t n) {
    uint64_t cur = reserved.load();
    do {
      if (n > cap || cap - n < cur) return false;
    } while (!reserved.compare_exchange_weak(cur, cur + n));
    return true;
  }
  void give_back(uint64_t n) { reserved.fetch_sub(n); }
};

// Status bytes of the work items.
enum : uint8_t { kNotStarted = 0, kDecoded = 1, kStarted = 2, kOverCap = 3 };

}  // namespace psx_texpreload
