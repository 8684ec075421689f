// The ring's publish batch read from the environment, in children of a binary that never reads it itself.
#include <gtest/gtest.h>

#include <atomic>

#include "render/gl/render_thread.h"
#include "render/gl/tests/ring_test_support.h"
#include "testing/child_process.h"
#include "testing/test_time.h"

namespace {

// The timer wakes the render thread every millisecond and counts its wakes, so a published record runs
// soon and an unpublished one never does.
std::atomic<int> g_ticks{0};
uint64_t tick_cb(void*, uint64_t now) {
  ++g_ticks;
  return now + 1000000;
}
void tick_exec(void* u, const RtCmdHeader* h, const void* p) {
  if (h->kind == 1) rt_tick_at(rt_now_ns() + 1000000);
  log_exec(u, h, p);
}

size_t seen() {
  std::lock_guard<std::mutex> lock(g_seen_mu);
  return g_seen.size();
}

// Three wakes of the render thread from now: it looked at the ring after everything published so far.
bool render_thread_woke() {
  const int from = g_ticks;
  return tv_wait_until([from] { return g_ticks >= from + 3; }, 60);
}

// Returns 0 when the render thread ran after `publish_at` records and not before; 13 when the last one
// stayed unpublished (`published` says which the case expects, so a published run is waited for).
int publish_probe(int publish_at, bool published) {
  RtConfig cfg{kRtMinRingBytes, 2, tick_exec, ctx_cb, nullptr, tick_cb};
  if (!rt_start(&cfg)) return 10;
  void* p = rt_cmd_begin(1, 0, 0);
  if (!p) return 11;
  rt_cmd_commit();
  rt_drain();  // the timer is armed from here on
  for (int i = 1; i < publish_at; ++i) {
    rt_cmd_begin(2, 0, 0);
    rt_cmd_commit();
  }
  if (!render_thread_woke() || seen() != 1) return 12;
  rt_cmd_begin(2, 0, 0);
  rt_cmd_commit();
  const size_t all = size_t(publish_at) + 1;
  if (published) tv_wait_until([all] { return seen() == all; }, 60);
  else render_thread_woke();
  const int ok = seen() == all ? 0 : 13;
  rt_stop();
  return ok;
}

TEST(RingEnvTest, PublishBatchFromTheEnvironment) {
  // probe: records after which the ring must publish; want: 0 published exactly then, 13 never.
  const struct {
    const char* value;
    int probe, want;
  } cases[] = {{"0", 32, 0},  {"4097", 32, 0}, {"abc", 32, 0}, {"", 32, 0},
               {"1", 1, 0},   {"200", 200, 0}, {"4096", 200, 13}};
  for (const auto& c : cases) {
    TvChildResult r = tv_run_in_child({{{"PSX_RENDER_THREAD_PUBLISH", c.value}}, {}},
                                      [&] { return publish_probe(c.probe, c.want == 0); });
    EXPECT_EQ(r.exit_code, c.want) << "PSX_RENDER_THREAD_PUBLISH='" << c.value << "'";
  }
}

}  // namespace
