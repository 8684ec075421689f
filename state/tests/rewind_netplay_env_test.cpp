// Rewind, digests and netplay under their environment switches. Every case runs in a child, and
// this process never reads the switches itself, so each child sees its own environment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/spu.h"
#include "state/netplay_state_digest.h"
#include "state/psx_netplay.h"
#include "state/psx_rewind.h"
#include "state/tests/fakes/state_fakes.h"
#include "state/tests/state_machine.h"
#include "testing/child_process.h"

namespace {

TEST(RewindEnv, EnvironmentOverridesAndSnaps) {
  struct Case {
    const char* interval;
    const char* depth;
    uint32_t want_interval, want_depth;
  } cases[] = {{"10", "125", 8, 100}, {"14", "2", 15, 50}, {"0", "999", 1, 200}, {"-5", "-1", 15, 200}};
  for (const Case& c : cases) {
    const TvChildResult r = tv_run_in_child(
        {{{"PSX_REWIND", "1"}, {"PSX_REWIND_INTERVAL", c.interval}, {"PSX_REWIND_DEPTH", c.depth}}, {}}, [&] {
          psx_rewind_set_interval(4);  // the environment wins over a preference
          if (!psx_rewind_enabled()) return 1;
          return psx_rewind_interval() == c.want_interval && psx_rewind_depth() == c.want_depth ? 0 : 2;
        });
    EXPECT_EQ(r.exit_code, 0) << c.interval << " " << c.depth;
  }
  const TvChildResult off = tv_run_in_child({{{"PSX_REWIND", "0"}}, {}}, [] {
    psx_rewind_set_enabled(1);
    return psx_rewind_enabled() == 0 && psx_rewind_configure(1, 2) == 0 ? 0 : 1;
  });
  EXPECT_EQ(off.exit_code, 0);
}

TEST(DigestEnv, RegsOnlyLeavesSpuRamOut) {
  for (const char* value : {"1", "1x"}) {
    const TvChildResult r = tv_run_in_child({{{"PSX_RB_SPU_DIG_REGS_ONLY", value}}, {}}, [] {
      state_machine_power_on();
      const uint32_t spu = netplay_spu_digest(), aux = netplay_aux_digest(), ext = netplay_baseline_ext_digest();
      spu_get_ram_ptr()[100] ^= 1;
      const bool same = spu == netplay_spu_digest() && aux == netplay_aux_digest() &&
                        ext == netplay_baseline_ext_digest();
      return same ? 0 : 1;
    });
    const bool regs_only = std::string(value) == "1";
    EXPECT_EQ(r.exit_code, regs_only ? 0 : 1) << value;
    EXPECT_EQ(r.err.find("tessivane: rb SPU digest REGS-ONLY") != std::string::npos, regs_only) << r.err;
  }
}

TEST(NetplayEnv, LobbyAddressIsTlsUnlessConfigured) {
  const TvChildResult def = tv_run_in_child({{}, {"PSX_NET_LOBBY_URL"}}, [] {
    const std::string url = psx_lobby_default_url();
    return url.rfind("wss://", 0) == 0 && url.find(":8765") != std::string::npos ? 0 : 1;
  });
  EXPECT_EQ(def.exit_code, 0);
  const TvChildResult set = tv_run_in_child({{{"PSX_NET_LOBBY_URL", "wss://example.test:9/"}}, {}}, [] {
    return std::string(psx_lobby_default_url()) == "wss://example.test:9/" ? 0 : 1;
  });
  EXPECT_EQ(set.exit_code, 0);
}

TEST(NetplayEnv, ConfigurationEnvironment) {
  struct Case {
    TvChildEnv env;
    int profile_rollback;
    uint32_t mode, transport;
    std::string bind;
  } cases[] = {
      {{{{"PSX_NET_MODE", "rb"}}, {}}, 1, 1, 0, "0.0.0.0:7777"},
      {{{{"PSX_NET_MODE", "rollback"}}, {}}, 1, 1, 0, "0.0.0.0:7777"},
      {{{{"PSX_NET_MODE", "lockstep"}}, {}}, 1, 0, 0, "0.0.0.0:7777"},
      {{{{"PSX_NET_MODE", "rb"}}, {}}, 0, 0, 0, "0.0.0.0:7777"},
      {{{{"PSX_NET_TRANSPORT", "Ice"}}, {}}, 1, 0, 0, "0.0.0.0:7777"},
      {{{{"PSX_NET_TRANSPORT", "ice"}}, {}}, 1, 0, 1, "0.0.0.0:7777"},
      {{{{"PSX_NET_BIND", std::string(70, 'b')}}, {}}, 1, 0, 0, std::string(63, 'b')},
  };
  for (const Case& c : cases) {
    const TvChildResult r = tv_run_in_child(c.env, [&] {
      g_state_fakes.rollback_supported = c.profile_rollback;
      PsxNetplayConfig cfg;
      psx_netplay_config_defaults(&cfg);
      psx_netplay_apply_env(&cfg);
      return cfg.mode == c.mode && cfg.transport == c.transport && std::string(cfg.bind) == c.bind ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << c.env.set[0].first << "=" << c.env.set[0].second;
  }
}

TEST(NetplayEnv, StartDiagnostics) {
  const TvChildResult bisect = tv_run_in_child({{{"PSX_START_BISECT", "1x"}, {"PSX_START_CONSUMER", "1"}}, {}}, [] {
    if (psx_start_bisect_enabled()) return 1;
    psx_start_bisect_log("x", 1, 1, 0, -1, 1, 0, 0, 0);  // off: prints nothing
    if (psx_start_consumer_offline_frame() != 1 || psx_start_consumer_offline_frame() != 2) return 2;
    psx_start_consumer_note(0, 5, 0xFFF7);
    psx_start_consumer_note(0, 5, 0xFFF7);
    psx_start_consumer_note(0, 6, 0xFFF7);
    psx_start_consumer_note(0, 7, 0xFFFF);
    psx_start_consumer_note(2, 8, 0xFFFF);  // slots 0 and 1 only
    return 0;
  });
  EXPECT_EQ(bisect.exit_code, 0);
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = bisect.err.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(bisect.err.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 4u) << bisect.err;
  EXPECT_EQ(lines[0].rfind("tessivane: start-consumer ON (PSX_START_CONSUMER=1", 0), 0u);
  EXPECT_EQ(lines[1].rfind("tessivane: start-consumer n=1 mode=offline sim=5 slot=0 start=1 edge=- buttons=fff7 wall_ms=", 0), 0u);
  EXPECT_EQ(lines[2].rfind("tessivane: start-consumer n=2 mode=offline sim=6 slot=0 start=1 edge=- ", 0), 0u);
  EXPECT_EQ(lines[3].rfind("tessivane: start-consumer n=3 mode=offline sim=7 slot=0 start=0 edge=\xE2\x86\x91 ", 0), 0u);
  EXPECT_NE(lines[3].find(" resim=0"), std::string::npos);

  const TvChildResult on = tv_run_in_child({{{"PSX_START_BISECT", "1"}}, {}}, [] {
    psx_start_bisect_log(nullptr, 9, 1, 0, -1, 5, 1, 0, 2);
    return psx_start_bisect_enabled() && !psx_start_consumer_enabled() ? 0 : 1;
  });
  EXPECT_EQ(on.exit_code, 0);
  EXPECT_NE(on.err.find("tessivane: start-bisect ON (PSX_START_BISECT=1"), std::string::npos);
  EXPECT_NE(on.err.find("tessivane: start-bisect n=1 mode=offline path=? wall_ms="), std::string::npos) << on.err;
  EXPECT_NE(on.err.find(" sim=9 sdl=1 cap=0 deb=na sio=1 latch=1 tip_hold=0 resim=1\n"), std::string::npos) << on.err;
}

}  // namespace
