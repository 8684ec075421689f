// The core's landing resets for the run loop: the mod function-entry context of the host stack an
// escape abandons (against a recording guest hook table) and the depth and cycle counters it owned.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/core/bios_hle.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_threads.h"
#include "runtime/core/tests/core_test_machine.h"
#include "runtime/core/traps.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/func_override.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

namespace {

// A guest hook table that records the function-entry context's saves and restores.
struct ContextRestore {
  const void* context;     // null: the empty context
  int32_t dispatch_depth;  // g_psx_dispatch_depth when the restore ran
  int32_t call_bail;       // g_psx_call_bail then
};
std::vector<ContextRestore> s_restores;
int s_saves = 0;

void record_save(ModFunctionEntryContext* out) {
  ++s_saves;
  if (out) *out = ModFunctionEntryContext{};
}
void record_restore(const ModFunctionEntryContext* saved) {
  s_restores.push_back({saved, g_psx_dispatch_depth, g_psx_call_bail});
}
const GuestHooks kRecordingHooks = [] {
  GuestHooks t = guest_hooks_idle();
  t.context_save = record_save;
  t.context_restore = record_restore;
  return t;
}();
void record_contexts() {
  s_restores.clear();
  s_saves = 0;
  guest_hooks_install(&kRecordingHooks);
}

constexpr uint32_t kFirst = 0x80010000u, kResume = 0x80020000u;
std::vector<uint32_t> s_dispatched;
int s_escapes = 0;  // escapes still to make from kFirst

// kFirst escapes from two nested host frames (as guest code calling back into the dispatcher
// would) until s_escapes runs out; every dispatch then returns.
void escaping_dispatch(CPUState* cpu, uint32_t address) {
  s_dispatched.push_back(address);
  cpu->pc = 0;
  if (address != kFirst || s_escapes == 0) return;
  --s_escapes;
  g_psx_dispatch_depth = 2;
  g_psx_call_bail = 1;
  g_precise_mode = 1;
  g_call_unit_depth = 3;
  psx_in_device_service = 1;
  g_psx_cyc_batch = 5;  // charged, never committed
  psx_scheduler_resume_at(kResume);
}

const PsxBiosIdentity kLandingIdentity = {0, 0, 0, 0, 0, 0, 0, 0, "", "landing-test", 0};
const PsxBiosBackend kLandingBackend = {&kLandingIdentity, escaping_dispatch, nullptr, nullptr, 0, nullptr, 0, nullptr};

class SchedulerLandingTest : public ::testing::Test {
 protected:
  CPUState cpu{};
  void SetUp() override {
    core_test_fresh_machine(&cpu);
    psx_scheduler_set_return_tcb(0);
    ASSERT_EQ(psx_bios_activate(&kLandingBackend), 1);
    s_dispatched.clear();
    record_contexts();
  }
  void TearDown() override { guest_hooks_install(nullptr); }
};

TEST_F(SchedulerLandingTest, EachEscapeRestoresTheAllZeroContextBeforeTheCountersAreZeroed) {
  const struct {
    const char* name;
    int escapes;
  } kCases[] = {{"no escape", 0}, {"one escape", 1}, {"two escapes", 2}};
  for (const auto& c : kCases) {
    record_contexts();
    s_dispatched.clear();
    s_escapes = c.escapes;
    // After an escape the loop resumes at kResume, which returns; further escapes need kFirst again.
    for (int run = 0; run <= c.escapes; ++run) {
      cpu.pc = kFirst;
      psx_scheduler_run(&cpu);
      if (s_escapes == 0) break;
    }
    ASSERT_EQ(s_restores.size(), size_t(c.escapes)) << c.name;
    for (const ContextRestore& r : s_restores) {
      EXPECT_EQ(r.context, nullptr) << c.name;
      EXPECT_EQ(r.dispatch_depth, 2) << c.name;  // in the order given: before the depth is zeroed
      EXPECT_EQ(r.call_bail, 1) << c.name;
    }
    EXPECT_EQ(g_psx_dispatch_depth, 0) << c.name;
    EXPECT_EQ(g_psx_call_bail, 0) << c.name;
    if (c.escapes > 0) {  // what only the escaping frames set
      EXPECT_EQ(g_precise_mode, 0) << c.name;
      EXPECT_EQ(g_call_unit_depth, 0) << c.name;
      EXPECT_EQ(psx_in_device_service, 0u) << c.name;
      EXPECT_EQ(g_psx_cyc_batch, 0u) << c.name;
    }
    EXPECT_EQ(s_saves, 0) << c.name;
  }
}

}  // namespace
