// Inside a render-pass span every instruction stays interpreted: jumps within the span must not hand
// their target to a function-entry hook or a function replacement, while the same code outside a
// span does.
#include <vector>

#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "runtime/core/dispatch_hooks.h"
#include "runtime/exec/dirty_ram_span.h"
#include "runtime/exec/tests/exec_test_support.h"

using namespace mips;

namespace {
std::vector<uint32_t> s_entry_asked, s_replace_asked;
uint32_t s_claimed = 0;  // the one address the mod runtime takes over

// Both return to the caller: the dispatcher sets pc to register 31.
int claim_filter(CPUState*, uint32_t address) {
  s_entry_asked.push_back(address);
  return 1;
}
int claim_replacement(CPUState*, uint32_t address) {
  s_replace_asked.push_back(address);
  return 1;
}

// A plan whose one plug-in filters the claimed address (hooks) or none at all.
void activate(bool hooks) {
  TessivaneV4::mod_clear_plugins_for_tests();
  RuntimeMods& s = TessivaneV4::state();
  s.initialised = hooks;
  s.committed_plan = TessivaneV4::ModResolution{};
  s.committed_plan.ok = hooks;
  if (hooks) {
    psx_mod_register_function_filter_plugin("span.claim", s_claimed, &claim_filter);
    s.committed_plan.plugins.push_back({"span.claim", "span", "main", false, false, false, false});
  }
  TessivaneV4::mod_runtime_activate_plugins();
  if (!hooks) TessivaneV4::clear_function_entry_hooks();  // activation without a plan keeps the old tables
  psx_mod_set_function_replacement(s_claimed, &claim_replacement);
}

class SpanModTest : public ExecTest {
 protected:
  static constexpr uint32_t kStart = kCode + 0x2000;
  static constexpr uint32_t kEnd = kStart + 20;
  void SetUp() override {
    ExecTest::SetUp();
    dirty_ram_span_set(0, 0);
    s_entry_asked.clear();
    s_replace_asked.clear();
    s_claimed = kStart + 4;  // the loop head
    // r5 counts down from 3 through a backward branch whose target lies inside the span.
    load(kStart, {ori(5, 0, 3), addiu(5, 5, -1), bne(5, 0, -2), addiu(6, 6, 1), nop(), nop()});
  }
  void TearDown() override {
    activate(false);
    psx_mod_clear_function_replacements();
    dirty_ram_span_set(0, 0);
    ExecTest::TearDown();
  }
};

TEST_F(SpanModTest, JumpsInsideASpanStayInterpreted) {
  for (int hooks : {0, 1}) {
    SCOPED_TRACE(hooks);
    SetUp();
    activate(hooks != 0);
    ASSERT_EQ(g_psx_mod_function_entry_hooks, hooks);
    cpu.gpr[6] = 0;
    ASSERT_EQ(dirty_ram_run_span(&cpu, kStart, kEnd, 1000000), 1);
    EXPECT_EQ(cpu.pc, kEnd);
    EXPECT_EQ(cpu.gpr[5], 0u);
    EXPECT_EQ(cpu.gpr[6], 3u);  // the delay slot ran once per pass
    EXPECT_TRUE(s_entry_asked.empty());
    EXPECT_TRUE(s_replace_asked.empty());
  }
}

TEST_F(SpanModTest, TheSameJumpOutsideASpanIsOfferedToTheModRuntime) {
  activate(false);
  cpu.gpr[31] = kEnd;
  cpu.pc = kStart;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kStart, kEnd), 1);
  EXPECT_EQ(s_replace_asked, (std::vector<uint32_t>{kStart + 4}));
  EXPECT_EQ(cpu.pc, kEnd);
  EXPECT_EQ(cpu.gpr[5], 2u);  // taken over after the first pass
  EXPECT_EQ(cpu.gpr[6], 1u);
}

// The dispatcher asks about replacements only while one is registered: removing the last one takes
// the question (and the hand-over) away, registering it again brings it back.
TEST_F(SpanModTest, ReplacementsAreOfferedOnlyWhileOneIsRegistered) {
  activate(false);
  for (const bool registered : {false, true}) {
    SCOPED_TRACE(registered);
    psx_mod_set_function_replacement(s_claimed, registered ? &claim_replacement : nullptr);
    EXPECT_EQ(psx_dispatch_hook_up(kDispatchHookReplacements), registered);
    s_replace_asked.clear();
    cpu.gpr[5] = cpu.gpr[6] = 0;
    cpu.gpr[31] = kEnd;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kStart, kEnd), 1);
    EXPECT_EQ(cpu.pc, kEnd);
    EXPECT_EQ(s_replace_asked.size(), registered ? 1u : 0u);
    EXPECT_EQ(cpu.gpr[6], registered ? 1u : 3u);
  }
  psx_mod_clear_function_replacements();
  EXPECT_FALSE(psx_dispatch_hook_up(kDispatchHookReplacements));
}

}  // namespace
