// The machine port: the safe points run the polls the layer above installed, in order, and a pending
// request is served first; tables of another size are refused and null puts the idle answers back.
#include <gtest/gtest.h>

#include <string>

#include "runtime/core/interrupts_boundary.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/tests/irq_exec_fixture.h"

namespace {

std::string s_log;
bool s_request_keeps_pending = false;

void poll_a(CPUState*, uint32_t pc) { s_log += "a@" + std::to_string(pc) + " "; }
void poll_b(CPUState*, uint32_t) { s_log += "b "; }
void serve(CPUState*, uint32_t pc) {
  s_log += "request@" + std::to_string(pc) + " ";
  if (!s_request_keeps_pending) g_psx_savestate_pending = 0;
}
void debug_poll() { s_log += "debug "; }
int on() { return 1; }
int no_recovery(CPUState*, uint32_t*) { return 0; }
uint16_t pad_as_read(int, uint16_t buttons, int) { return buttons; }
void no_watch(uint32_t, uint32_t) {}

const MachineSession kSession = {sizeof(MachineSession), on, on, on, no_recovery, serve};
const MachineDebug kDebug = {sizeof(MachineDebug), debug_poll, no_watch, pad_as_read};

class MachinePortTest : public CoreExecTest {
 protected:
  void SetUp() override {
    CoreExecTest::SetUp();
    s_log.clear();
    psx_safe_points_clear();
  }
  void TearDown() override {
    psx_safe_points_clear();
    machine_session_install(nullptr);
    machine_debug_install(nullptr);
    g_psx_savestate_pending = 0;
    CoreExecTest::TearDown();
  }
};

TEST_F(MachinePortTest, SafePointListKeepsOrderAndRefusesRepeatsNullAndOverflow) {
  EXPECT_EQ(psx_safe_point_add(poll_a), 1);
  EXPECT_EQ(psx_safe_point_add(poll_b), 1);
  EXPECT_EQ(psx_safe_point_add(poll_a), 0) << "already there";
  EXPECT_EQ(psx_safe_point_add(nullptr), 0);
  psx_safe_points_run(&cpu, 7);
  EXPECT_EQ(s_log, "a@7 b ");
  psx_safe_points_clear();
  const PsxSafePointPoll polls[] = {
      [](CPUState*, uint32_t) {}, [](CPUState*, uint32_t) {}, [](CPUState*, uint32_t) {},
      [](CPUState*, uint32_t) {}, [](CPUState*, uint32_t) {}, [](CPUState*, uint32_t) {},
      [](CPUState*, uint32_t) {}, [](CPUState*, uint32_t) {}};
  static_assert(sizeof polls / sizeof polls[0] == kPsxSafePointsMax);
  for (PsxSafePointPoll p : polls) EXPECT_EQ(psx_safe_point_add(p), 1);
  EXPECT_EQ(psx_safe_point_add(poll_b), 0) << "the list is full";
}

TEST_F(MachinePortTest, PendingRequestIsServedFirstThenThePollsAndTheDebugServer) {
  constexpr uint32_t kResume = 0x80100000;
  ASSERT_EQ(machine_session_install(&kSession), 1);
  ASSERT_EQ(machine_debug_install(&kDebug), 1);
  psx_safe_point_add(poll_a);
  psx_safe_point_add(poll_b);
  const std::string resume = std::to_string(kResume);
  struct Row {
    const char* name;
    bool keeps_pending;
    std::string log;
  };
  for (const Row& r : {Row{"served", false, "request@" + resume + " "},
                       Row{"still pending", true, "request@" + resume + " a@" + resume + " b debug "}}) {
    s_log.clear();
    s_request_keeps_pending = r.keeps_pending;
    g_irq_fast_maintenance = 1;  // far from the periodic poll
    g_psx_savestate_pending = 1;
    psx_check_interrupts_at(&cpu, kResume);
    EXPECT_EQ(s_log, r.log) << r.name;
  }
  s_log.clear();
  g_psx_savestate_pending = 0;
  g_irq_fast_maintenance = 1;
  psx_check_interrupts_at(&cpu, kResume);
  EXPECT_EQ(s_log, "") << "a quiet check polls nothing";
}

TEST_F(MachinePortTest, TablesOfAnotherSizeAreRefusedAndNullRestoresTheIdleAnswers) {
  MachineSession wrong = kSession;
  wrong.size = sizeof(MachineSession) - 1;
  ASSERT_EQ(machine_session_install(&kSession), 1);
  EXPECT_EQ(machine_session_install(&wrong), 0);
  EXPECT_EQ(machine_session().netplay_active(), 1) << "the installed table stays";
  EXPECT_EQ(machine_session_install(nullptr), 1);
  EXPECT_EQ(machine_session().netplay_active(), 0);
  EXPECT_EQ(machine_session().selfcheck_enabled(), 0);
  MachineDebug wrong_debug = kDebug;
  wrong_debug.size = 0;
  EXPECT_EQ(machine_debug_install(&wrong_debug), 0);
  EXPECT_EQ(machine_debug().pad_poll(0, 0x1234, 0), 0x1234) << "the idle audit passes the buttons through";
}

}  // namespace
