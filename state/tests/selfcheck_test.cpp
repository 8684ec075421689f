// The self-check's pure parts: the input mash from its seed, its once-per-frame rule and its phases,
// the staged pads, the compared parts' names, and the switch without the HLE scheduler.
#include "state/psx_selfcheck.h"

#include <gtest/gtest.h>

#include <vector>

#include "state/psx_selfcheck_internal.h"
#include "testing/child_process.h"

namespace {

TEST(Selfcheck, MashWordsFromTheDefaultSeed) {
  g_sc = SelfcheckState{};
  g_sc.phase = 1, g_sc.mash = true;
  const std::vector<uint16_t> golden = {0x7F7F, 0x7F7F, 0xFCBF, 0xFCBF, 0xFCBF, 0xFCBF, 0xF9FF, 0xF9FF,
                                        0xF9FF, 0xF9FF, 0xFFFF, 0xF77F, 0xF77F, 0xEBF7, 0xEBF7, 0xEBF7,
                                        0xEBF7, 0xFFFF, 0xFFFF, 0xDFFF, 0xDFFF, 0xFFFF, 0xFFFF, 0xFDFF};
  for (size_t f = 0; f < golden.size(); ++f) {
    g_sc.frame = uint32_t(f);
    uint16_t word = 0, again = 0;
    ASSERT_EQ(psx_selfcheck_mash_override(&word), 1);
    ASSERT_EQ(psx_selfcheck_mash_override(&again), 1);  // at most one new word per frame
    EXPECT_EQ(word, golden[f]) << f;
    EXPECT_EQ(again, word);
  }
  EXPECT_EQ(g_sc.mash_edges, 10u);
  // The recorded pads drive the port while re-running: no mash then.
  for (uint32_t phase : {0u, 4u, 5u}) {
    g_sc.phase = phase;
    uint16_t word = 0x1234;
    EXPECT_EQ(psx_selfcheck_mash_override(&word), 0);
    EXPECT_EQ(word, 0x1234);
  }
  g_sc = SelfcheckState{};
}

TEST(Selfcheck, PhaseQueriesAndPartNames) {
  struct Row {
    uint32_t phase;
    int enabled, defer, resim, locked, replay;
  };
  for (const Row& r : {Row{0, 0, 0, 0, 0, 0}, Row{1, 1, 0, 0, 0, 0}, Row{2, 1, 1, 0, 0, 0}, Row{3, 1, 1, 1, 1, 0},
                       Row{4, 1, 1, 1, 1, 1}, Row{5, 1, 1, 1, 1, 1}}) {
    g_sc.phase = r.phase;
    EXPECT_EQ(psx_selfcheck_enabled(), r.enabled) << r.phase;
    EXPECT_EQ(psx_selfcheck_defer_present(), r.defer) << r.phase;
    EXPECT_EQ(psx_selfcheck_resim_active(), r.resim) << r.phase;
    EXPECT_EQ(psx_selfcheck_input_locked(), r.locked) << r.phase;
    EXPECT_EQ(psx_selfcheck_replay_input(), r.replay) << r.phase;
  }
  g_sc = SelfcheckState{};
  uint32_t a[14] = {}, b[14] = {};
  char out[128];
  psx_selfcheck_diff_names(a, b, out, sizeof out);
  EXPECT_STREQ(out, "");
  b[0] = b[3] = b[8] = b[13] = 1;
  psx_selfcheck_diff_names(a, b, out, sizeof out);
  EXPECT_STREQ(out, "cpu,ram,spad,sioT");
}

TEST(Selfcheck, SwitchAndSchedulerRequirement) {
  const auto off = tv_run_in_child({{{"PSX_RB_SELFCHECK", "0"}}, {}}, [] {
    psx_selfcheck_init(nullptr, 0, 0);
    return psx_selfcheck_enabled();
  });
  EXPECT_EQ(off.exit_code, 0);
  EXPECT_EQ(off.err, "");
  const auto no_hle = tv_run_in_child({{{"PSX_RB_SELFCHECK", "1"}}, {"PSX_HLE_SCHEDULER"}}, [] {
    psx_selfcheck_init(nullptr, 0, 0);
    return psx_selfcheck_enabled();
  });
  EXPECT_EQ(no_hle.exit_code, 0);
  EXPECT_EQ(no_hle.err, "tessivane: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler (rewind longjmp)\n");
}

}  // namespace
