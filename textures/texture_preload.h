// The preload's thread pool and its byte allowance, shared by both packs' preloads.
#pragma once
#include <atomic>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/parallel_run.h"

namespace psx_texpreload {

// The shared fork-join loop (common/parallel_run.h) under the preload's name.
template <typename Fn>
int run(size_t count, int threads, Fn&& fn) {
  return psx::parallel_run(count, threads, std::forward<Fn>(fn));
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

// Why each listed image was refused, one slot per work item (each written only by the thread that
// decodes it), printed once the preload is done: the file and the reason, so the author can mend it.
struct Refusals {
  std::vector<std::string> why;
  explicit Refusals(size_t count) : why(count) {}
  template <typename Path>
  void print(Path&& path_of) const {
    constexpr size_t kShown = 20;
    size_t shown = 0, more = 0;
    for (size_t i = 0; i < why.size(); ++i) {
      if (why[i].empty()) continue;
      if (shown++ < kShown)
        std::fprintf(stderr, "tessivane: texture pack: refused %s: %s\n", std::string(path_of(i)).c_str(),
                     why[i].c_str());
      else
        ++more;
    }
    if (more) std::fprintf(stderr, "tessivane: texture pack: and %zu more refused images\n", more);
  }
};

// Status bytes of the work items.
enum : uint8_t { kNotStarted = 0, kDecoded = 1, kStarted = 2, kOverCap = 3 };

// The common half of both packs' preloads, once the caller has listed `count` images to decode and
// counted what it already holds (`held`, within `cap_bytes`). decode(i, allowance) runs on the pool
// and returns the image, or null with `*over_cap` set when the allowance refused it; merge_all(each)
// takes the caller's lock and calls each(store), where store(i, image) keeps the image and answers
// whether it did. Returns 1 when every image is held, 0 when some are not, -1 on failure; `Stats` is
// TexturePreloadStats, its total and loaded already counted by the caller.
template <typename Image, typename Stats, typename Decode, typename MergeAll>
int decode_and_merge(Stats& st, uint64_t cap_bytes, uint64_t held, size_t count, int max_threads, Decode&& decode,
                     MergeAll&& merge_all) {
  Allowance allowance;
  allowance.cap = cap_bytes - held;
  std::vector<uint8_t> status;
  std::vector<std::shared_ptr<Image>> results;
  try {
    status.assign(count, kNotStarted);
    results.resize(count);
  } catch (...) {
    st.failed = st.total - st.loaded;
    return -1;
  }
  st.worker_errors = run(count, max_threads, [&](size_t i) {
    status[i] = kStarted;
    bool over_cap = false;
    results[i] = decode(i, allowance, &over_cap);
    status[i] = over_cap ? kOverCap : results[i] ? kDecoded : kStarted;
  });
  uint64_t merged = 0;
  try {
    merge_all([&](auto&& store) {
      for (size_t i = 0; i < count; ++i) {
        if (status[i] == kOverCap) {
          ++st.over_cap;
          continue;
        }
        if (status[i] != kDecoded) continue;
        const uint64_t n = results[i]->pixels.size();
        if (!store(i, std::move(results[i]))) continue;
        ++st.loaded;
        merged += n;
      }
    });
  } catch (...) {
    st.failed = st.total - st.loaded - st.over_cap;
    st.bytes = held + merged;
    return -1;
  }
  st.failed = st.total - st.loaded - st.over_cap;
  st.bytes = held + merged;
  return st.loaded == st.total ? 1 : 0;
}

}  // namespace psx_texpreload
