// The self-check's pure parts: the input mash from its seed, its once-per-frame rule and its phases,
// the staged pads, the compared parts' names, and the switch without the HLE scheduler; and whole
// windows on the powered-on machine with the neighbours each load calls.
#include "state/psx_selfcheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "media/spu.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/overlay_shadow.h"
#include "state/psx_selfcheck_internal.h"
#include "state/tests/state_machine.h"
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
  const auto no_hle = tv_run_in_child({{{"PSX_RB_SELFCHECK", "1"}, {"PSX_HLE_SCHEDULER", "0"}}, {}}, [] {
    psx_selfcheck_init(nullptr, 0, 0);
    return psx_selfcheck_enabled();
  });
  EXPECT_EQ(no_hle.exit_code, 0);
  EXPECT_EQ(no_hle.err, "tessivane: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler (rewind longjmp)\n");
}

// One window of four frames on the powered-on machine, each load after the present, with the default
// warming pass (four loads). Before every load the SPU holds CD audio and a present is deferred; after
// the load `changed_after` (1-based load number) may alter the scratchpad. The self-check's stderr.
void no_resume(uint32_t) {}

std::string window_on_machine(int changed_after) {
  const auto run = tv_run_in_child(
      {{{"PSX_RB_SELFCHECK", "1"}, {"PSX_HLE_SCHEDULER", "1"}, {"PSX_RB_SELFCHECK_SPAN", "4"}}, {}},
      [changed_after] {
        state_machine_power_on();
        state_machine_make_busy(7);
        psx_selfcheck_init(&g_state_cpu, kStateTestBios, kStateTestEntry);
        psx_selfcheck_set_resume(no_resume);
        fntrace_mark_game_started(&g_state_cpu);
        g_irqctx_ring[0] = IrqCtxEntry{};  // one VBlank in the interrupt context ring
        g_irqctx_ring[0].seq = 77, g_irqctx_ring[0].vblank = 1;
        g_irqctx_seq = 1;
        g_sc.frame = 899;
        psx_selfcheck_finish_frame(0);
        if (g_sc.phase != 2 || !overlay_loader_load_frozen()) return 10;  // armed, overlay loads frozen
        psx_selfcheck_poll(&g_state_cpu, kStateTestEntry);
        if (g_sc.phase != 3) return 11;
        for (int f = 0; f < 4; ++f) psx_selfcheck_finish_frame(0);
        for (int load = 1; load <= 4; ++load) {
          if (g_sc.phase != 4) return 20 + load;
          const int16_t cd[8] = {1, 2, 3, 4, 5, 6, 7, 8};
          spu_cd_audio_push(cd, 4);
          gpu_vblank_arm_deferred_present();
          psx_selfcheck_flush_load();
          SpuDebugInfo spu{};
          spu_debug_info(&spu);
          if (g_sc.phase != 5 || spu.cd_frame_count != 0 || gpu_vblank_present_pending()) return 30 + load;
          if (load == changed_after) memory_get_scratchpad_ptr()[100] ^= 0x5A;
          for (int f = 0; f < 4; ++f) psx_selfcheck_finish_frame(0);
        }
        return g_sc.phase == 1 && !overlay_loader_load_frozen() ? 0 : 40;  // window over, freeze released
      });
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.err;
}

TEST(Selfcheck, WindowOnTheMachine) {
  const std::string pass = window_on_machine(0);
  EXPECT_NE(pass.find("win#1 ambient-prime done"), std::string::npos) << pass;
  EXPECT_NE(pass.find("win#1 PASS warm-resim(#2vs#3) 4/4; cold(#1vs#2) mismatched=0/4; restore-drift 0/4"),
            std::string::npos) << pass;
  // A scratchpad byte changed after the third counted load (the fourth load): every re-run frame of
  // the last pass differs in the scratchpad alone.
  const std::string fail = window_on_machine(4);
  EXPECT_NE(fail.find("win#1 DIVERGE idx=0 parts=spad "), std::string::npos) << fail;
  EXPECT_NE(fail.find("win#1 FAIL warm-resim(#2vs#3) mismatched=4/4 first_idx=0; cold(#1vs#2) mismatched=0/4"),
            std::string::npos) << fail;
  EXPECT_NE(fail.find("win#1 idx=0 gpr_diff n=0 (none)"), std::string::npos) << fail;
  EXPECT_NE(fail.find("tessivane: rb irqctx win#1 idx=0 vb seq=77 "), std::string::npos) << fail;
  // Changed after the first counted load instead: restore drift and a cold mismatch, and passes 2 and
  // 3 still agree.
  const std::string cold = window_on_machine(2);
  EXPECT_NE(cold.find("win#1 COLD idx=0 parts=spad "), std::string::npos) << cold;
  EXPECT_NE(cold.find("tessivane: rb irqctx win#1 cold idx=0 vb seq=77 "), std::string::npos) << cold;
  EXPECT_NE(cold.find("win#1 PASS warm-resim(#2vs#3) 4/4; cold(#1vs#2) mismatched=4/4; restore-drift 4/4 (first "
                      "idx=0 parts=spad)"),
            std::string::npos) << cold;
}

// A window that finds no safe point for its snapshot gives up ten frames later and frees overlay loads.
TEST(Selfcheck, ArmedWindowWithoutSafePoint) {
  const auto run = tv_run_in_child({{{"PSX_RB_SELFCHECK", "1"}, {"PSX_HLE_SCHEDULER", "1"}}, {}}, [] {
    state_machine_power_on();
    psx_selfcheck_init(&g_state_cpu, kStateTestBios, kStateTestEntry);
    fntrace_mark_game_started(&g_state_cpu);
    g_sc.frame = 899;
    for (int f = 0; f < 11; ++f) {
      psx_selfcheck_finish_frame(0);
      if (g_sc.phase != 2 || !overlay_loader_load_frozen()) return 10 + f;
    }
    psx_selfcheck_finish_frame(0);
    return g_sc.phase == 1 && !overlay_loader_load_frozen() ? 0 : 30;
  });
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("tessivane: selfcheck win#1 aborted (no BB-edge save opportunity)\n"), std::string::npos)
      << run.err;
}

}  // namespace
