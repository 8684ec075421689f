/*
 * Runs timed scopes in a child process and compares what the ring snapshot prints with an exact
 * transcript. An entry is written when its scope closes, so seq follows closing order and id
 * opening order: the inner scope is seq 1 with id 2, the outer seq 3 with id 1. Parents are
 * tracked per thread, which is why the worker's scope has parent 0 while the outer one is still
 * open.
 */
#include "mods/launch_timing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"

using TessivaneV4::HostLaunchTimingEntry;
using TessivaneV4::HostLaunchTimingScope;

TEST(LaunchTiming, ScopesNestPerThreadAndFillTheRing) {
  const TvChildResult r = tv_run_in_child({}, [] {
    host_launch_timing_reset();  // earlier cases in this process timed their own steps
    {
      HostLaunchTimingScope outer(kHostLaunchRuntimeCommit, "pkg", nullptr);
      {
        // A label holds 63 characters: the first fits exactly, the second loses one and sets the
        // cut mark.
        HostLaunchTimingScope inner(kHostLaunchOverlayJoin, std::string(63, 'a').c_str(),
                                    std::string(64, 'b').c_str());
        inner.set_ok();
      }
      std::thread([] { HostLaunchTimingScope other(kHostLaunchOverlayWorker, nullptr, nullptr); }).join();
      outer.set_ok();
    }
    HostLaunchTimingEntry e[8];
    uint64_t total = 0, dropped = 9;
    const uint32_t n = host_launch_timing_snapshot(e, 8, &total, &dropped);
    std::printf("%u %llu %llu\n", n, (unsigned long long)total, (unsigned long long)dropped);
    for (uint32_t i = 0; i < n; ++i)
      std::printf("seq=%llu id=%llu parent=%llu stage=%s ok=%u cut=%u pkg=%zu feat=%zu\n",
                  (unsigned long long)e[i].seq, (unsigned long long)e[i].scope_id,
                  (unsigned long long)e[i].parent_id, host_launch_timing_stage_name(e[i].stage), e[i].ok,
                  e[i].labels_truncated, std::strlen(e[i].package), std::strlen(e[i].feature));
    // With the 3 above this makes 303 entries; 47 dropped means 256 are kept. A buffer of two
    // receives the newest, 302 then 303.
    for (int i = 0; i < 300; ++i) HostLaunchTimingScope s(3, nullptr, nullptr);
    const uint32_t m = host_launch_timing_snapshot(e, 2, &total, &dropped);
    std::printf("%u %llu %llu %llu %llu %s\n", m, (unsigned long long)total, (unsigned long long)dropped,
                (unsigned long long)e[0].seq, (unsigned long long)e[1].seq, host_launch_timing_stage_name(16));
    return host_launch_timing_snapshot(nullptr, 8, nullptr, nullptr) == 0 ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "3 3 0\n"
            "seq=1 id=2 parent=1 stage=overlay_join ok=1 cut=1 pkg=63 feat=63\n"
            "seq=2 id=3 parent=0 stage=overlay_worker ok=0 cut=0 pkg=0 feat=0\n"
            "seq=3 id=1 parent=0 stage=runtime_commit ok=1 cut=0 pkg=3 feat=0\n"
            "2 303 47 302 303 unknown\n");
}
