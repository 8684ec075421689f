// The netplay glue that runs without a transport: the exit path, the admit-stall limit, the
// re-presentation interval and the disc expectation of one roster disc.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "debug/crash_trace.h"
#include "disc/disc_identity.h"
#include "host/disc_validation.h"
#include "host/netplay_glue.h"
#include "runtime/core/psx_scheduler.h"
#include "testing/child_process.h"

// Defined in netplay_glue_config.cpp and declared by hand, so the two signatures have to be kept
// the same.
void netplay_test_set_configured_fp(const std::string& fp);

// Values from 2000 to 600000 are taken, ends included; anything else gives 20000. "5000x" is
// refused whole rather than read as 5000.
TEST(NetplayGlue, AdmitStallLimit) {
  const struct {
    const char* value;
    uint32_t ms;
  } cases[] = {{"1999", 20000}, {"600001", 20000}, {"2000", 2000}, {"600000", 600000}, {"", 20000}, {"5000x", 20000}};
  for (const auto& c : cases) {
    const TvChildResult r = tv_run_in_child({{{"PSX_NET_ADMIT_STALL_MS", c.value}}, {}}, [] {
      std::printf("%u\n", netplay_admit_stall_ms());
      return 0;
    });
    EXPECT_EQ(r.out, std::to_string(c.ms) + "\n") << c.value;
  }
}

// The period is rounded to whole milliseconds and held within 8 to 33, so 16.683 gives 17, while 0
// and 5 both give 8.
TEST(NetplayGlue, RepresentationInterval) {
  EXPECT_EQ(netplay_represent_interval_ms(5.0), 8);
  EXPECT_EQ(netplay_represent_interval_ms(40.0), 33);
  EXPECT_EQ(netplay_represent_interval_ms(16.683), 17);
  EXPECT_EQ(netplay_represent_interval_ms(0.0), 8);
}

TEST(NetplayGlue, SoftExitEndsTheRunOrReturnsToTheLobby) {
  const TvChildResult r = tv_run_in_child({}, [] {
    // The first soft exit ends the process, so the origin can only be printed from an exit
    // handler. Code 9 would show that the call came back.
    std::atexit([] { std::printf("origin=%s\n", psx_crash_trace_exit_origin()); });
    netplay_soft_exit("netplay_start_failed");
    return 9;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("origin=netplay_start_failed"), std::string::npos) << r.out;
  const TvChildResult lobby = tv_run_in_child({}, [] {
    // With this flag set the call does return. The body can then report whether the return to the
    // lobby was requested: 7 for yes, 8 for no.
    g_netplay_from_lobby = 1;
    netplay_soft_exit("netplay_start_failed");
    return psx_return_to_lobby_requested() ? 7 : 8;
  });
  EXPECT_EQ(lobby.exit_code, 7);
  EXPECT_NE(lobby.out.find("tessivane: netplay ended (netplay_start_failed)"), std::string::npos) << lobby.out;
}

// The two lists are matched by position. A missing or empty fingerprint, or a disc outside the
// roster, falls back to the configured value.
TEST(NetplayGlue, PerDiscFingerprintReplacesTheConfiguredOne) {
  netplay_test_set_configured_fp("conf");
  g_disc_metadata_roster = {"/d/one.cue", "/d/two.cue"};
  g_disc_netplay_fps = {"fp1", ""};
  EXPECT_EQ(netplay_expect_for_disc("/d/one.cue").required_disc_fp, "fp1");
  EXPECT_EQ(netplay_expect_for_disc("/d/two.cue").required_disc_fp, "conf");   // empty entry
  EXPECT_EQ(netplay_expect_for_disc("/d/other.cue").required_disc_fp, "conf");  // not in the roster
  g_disc_netplay_fps.clear();
  EXPECT_EQ(netplay_expect_for_disc("/d/one.cue").required_disc_fp, "conf");
}
