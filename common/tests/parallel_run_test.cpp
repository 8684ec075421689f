#include "common/parallel_run.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Every item runs once and throws are counted, on as many threads as the affinity mask allows:
// pinned to one core the caller does all the work itself.
TEST(ParallelRun, EachItemOnceThrowsCountedAndPinnedRunsOnTheCaller) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  for (const bool pinned : {false, true}) {
    SCOPED_TRACE(pinned ? "pinned" : "free");
    if (pinned) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(first, &one);
      ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
      EXPECT_EQ(psx::usable_cores(), 1u);
    }
    std::mutex m;
    std::vector<int> runs(40, 0);
    std::set<std::thread::id> threads;
    const int errors = psx::parallel_run(runs.size(), 4, [&](size_t i) {
      {
        std::lock_guard<std::mutex> lock(m);
        ++runs[i];
        threads.insert(std::this_thread::get_id());
      }
      if (i % 7 == 0) throw std::runtime_error("item");
    });
    if (pinned) {
      ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    }
    EXPECT_EQ(errors, 6);
    for (int r : runs) EXPECT_EQ(r, 1);
    if (pinned) {
      EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
}

}  // namespace
