// The machine port: the safe points run the polls the layer above installed, in order, and a pending
// request is served first; tables of another size are refused and null puts the idle answers back.
// The guest hook table and the dispatch notes reach whatever the layer above installed last.
#include <gtest/gtest.h>

#include <string>

#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts_boundary.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/tests/irq_exec_fixture.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/overlay_loader.h"

namespace {

// The polls, hooks, notes and request handler of these tests that report themselves append a token
// with a trailing space, so one string comparison checks who ran, how often, in what order and
// with which argument.
std::string s_log;
// Each row of the pending-request test sets this before its check; SetUp and TearDown leave it
// alone.
bool s_request_keeps_pending = false;

void poll_a(CPUState*, uint32_t pc) { s_log += "a@" + std::to_string(pc) + " "; }
void poll_b(CPUState*, uint32_t) { s_log += "b "; }
// Clearing the pending flag is how the handler reports the request as done. If the flag stays set,
// the check carries on to the polls and the debug server.
void serve(CPUState*, uint32_t pc) {
  s_log += "request@" + std::to_string(pc) + " ";
  if (!s_request_keeps_pending) g_psx_savestate_pending = 0;
}
void debug_poll() { s_log += "debug "; }
int on() { return 1; }
uint16_t pad_as_read(int, uint16_t buttons, int) { return buttons; }
void no_watch(uint32_t, uint32_t) {}
// Starting from the idle table fills in the size and the entries not overridden here, so the table
// passes the size check.
const MachineSession kSession = [] {
  MachineSession t = machine_session_idle();
  t.netplay_active = t.netplay_resimulating = t.selfcheck_enabled = on;
  t.serve_request = serve;
  return t;
}();
int no_writes(FILE*, const uint32_t*, uint32_t) { return 0; }
const MachineDebug kDebug = {sizeof(MachineDebug), debug_poll, no_watch, pad_as_read, no_writes};

class MachinePortTest : public CoreExecTest {
 protected:
  // The safe-point list outlives a test, and the exact log comparisons need it to start empty.
  void SetUp() override {
    CoreExecTest::SetUp();
    s_log.clear();
    psx_safe_points_clear();
  }
  // Whatever a test installs is global to the process. Null puts each idle table back, so the next
  // test does not inherit hooks from this one.
  void TearDown() override {
    psx_safe_points_clear();
    psx_dispatch_notes_clear();
    machine_session_install(nullptr);
    machine_debug_install(nullptr);
    guest_hooks_install(nullptr);
    g_psx_savestate_pending = 0;
    CoreExecTest::TearDown();
  }
};

TEST_F(MachinePortTest, SafePointListKeepsOrderAndRefusesRepeatsNullAndOverflow) {
  EXPECT_EQ(psx_safe_point_add(poll_a), 1);
  EXPECT_EQ(psx_safe_point_add(poll_b), 1);
  EXPECT_EQ(psx_safe_point_add(poll_a), 0) << "already there";
  EXPECT_EQ(psx_safe_point_add(nullptr), 0);
  // The 7 is passed as the pc and comes back in "a@7". A single "a" also shows that the refused
  // repeat left no second entry.
  psx_safe_points_run(&cpu, 7);
  EXPECT_EQ(s_log, "a@7 b ");
  psx_safe_points_clear();
  // Each lambda converts to a pointer to a function of its own. The list refuses repeats, so one
  // poll added eight times would not fill it.
  const PsxSafePointPoll polls[] = {
      [](CPUState*, uint32_t) {}, [](CPUState*, uint32_t) {}, [](CPUState*, uint32_t) {},
      [](CPUState*, uint32_t) {}, [](CPUState*, uint32_t) {}, [](CPUState*, uint32_t) {},
      [](CPUState*, uint32_t) {}, [](CPUState*, uint32_t) {}};
  // Ties the eight entries to the limit: if the limit changes, this stops the build instead of
  // leaving a list that is not exactly full.
  static_assert(sizeof polls / sizeof polls[0] == kPsxSafePointsMax);
  for (PsxSafePointPoll p : polls) EXPECT_EQ(psx_safe_point_add(p), 1);
  // poll_b went away with the clear above, so this 0 comes from the full list and not from the
  // repeat check.
  EXPECT_EQ(psx_safe_point_add(poll_b), 0) << "the list is full";
}

TEST_F(MachinePortTest, PendingRequestIsServedFirstThenThePollsAndTheDebugServer) {
  constexpr uint32_t kResume = 0x80100000;
  ASSERT_EQ(machine_session_install(&kSession), 1);
  ASSERT_EQ(machine_debug_install(&kDebug), 1);
  psx_safe_point_add(poll_a);
  psx_safe_point_add(poll_b);
  // std::to_string prints decimal, so the pc 0x80100000 appears in the log as 2148532224.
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
  // The maintenance counter is set as in the rows above and only the request is missing, so it was
  // the request that brought on the polls in the second row.
  g_psx_savestate_pending = 0;
  g_irq_fast_maintenance = 1;
  psx_check_interrupts_at(&cpu, kResume);
  EXPECT_EQ(s_log, "") << "a quiet check polls nothing";
}

TEST_F(MachinePortTest, TablesOfAnotherSizeAreRefusedAndNullRestoresTheIdleAnswers) {
  MachineSession wrong = kSession;
  // One byte short, with the function pointers still valid, so the size is the only ground for
  // refusal.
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
  // This test installed no debug table and the one offered was refused, so the idle entry answers.
  EXPECT_EQ(machine_debug().pad_poll(0, 0x1234, 0), 0x1234) << "the idle audit passes the buttons through";
}

// Shards keep the callback slots they were handed at load: a table installed later is still the one
// they reach, and putting the idle table back takes the plug-ins away again.
int entry_finishes(CPUState* cpu, uint32_t address) {
  s_log += "entry@" + std::to_string(address) + " ";
  // gpr[31] is the MIPS return address register: the hook returns to the caller itself, and its
  // result of 1 says the function body must not run.
  cpu->pc = cpu->gpr[31];
  return 1;
}
uint32_t selector_seven(uint32_t) { return 7; }

TEST_F(MachinePortTest, ShardCallbacksReachTheGuestHookTableInstalledLast) {
  // Fetched once, before the install, and used to the end: the slots must look up the current
  // table on each call rather than keep the functions they first saw.
  const PsxOverlayCallbacks* t = overlay_loader_callbacks();
  EXPECT_EQ(t->mod_function_entry(&cpu, 0x80010000), 0) << "idle: the function runs";
  EXPECT_EQ(t->mod_immediate_select(3), 0u);
  EXPECT_EQ(t->mod_memory_address(&cpu, 0, 0, 0x1234), 0x1234u);
  GuestHooks hooks = guest_hooks_idle();
  hooks.function_entry = entry_finishes;
  hooks.immediate_select = selector_seven;
  ASSERT_EQ(guest_hooks_install(&hooks), 1);
  cpu.gpr[31] = 0x80020000;
  EXPECT_EQ(t->mod_function_entry(&cpu, 0x80010000), 1);
  EXPECT_EQ(cpu.pc, 0x80020000u);
  EXPECT_EQ(t->mod_immediate_select(3), 7u);
  // A copy of the working table with only the size spoiled; selector_seven must go on answering
  // afterwards.
  GuestHooks wrong = hooks;
  wrong.size = 0;
  EXPECT_EQ(guest_hooks_install(&wrong), 0);
  EXPECT_EQ(t->mod_immediate_select(3), 7u) << "the installed table stays";
  guest_hooks_install(nullptr);
  EXPECT_EQ(t->mod_function_entry(&cpu, 0x80010000), 0);
  // One entry only: the idle calls before the install and after the null wrote nothing.
  EXPECT_EQ(s_log, "entry@" + std::to_string(0x80010000) + " ");
}

void note_a(CPUState*, uint32_t target) { s_log += "a@" + std::to_string(target) + " "; }
// Logs a register instead of the target, which shows that the cpu pointer reaches the notes:
// gpr[4] = 5 gives "b5".
void note_b(CPUState* cpu, uint32_t) { s_log += "b" + std::to_string(cpu->gpr[4]) + " "; }

TEST_F(MachinePortTest, TracedCallsReachTheDispatchNotesInOrder) {
  EXPECT_EQ(psx_dispatch_note_add(note_a), 1);
  EXPECT_EQ(psx_dispatch_note_add(note_b), 1);
  EXPECT_EQ(psx_dispatch_note_add(note_a), 0) << "already there";
  EXPECT_EQ(psx_dispatch_note_add(nullptr), 0);
  cpu.gpr[4] = 5;
  fntrace_record(&cpu, 0x80030000);
  EXPECT_EQ(s_log, "a@" + std::to_string(0x80030000) + " b5 ");
  psx_dispatch_notes_clear();
  s_log.clear();
  fntrace_record(&cpu, 0x80030000);
  EXPECT_EQ(s_log, "");
}

}  // namespace
