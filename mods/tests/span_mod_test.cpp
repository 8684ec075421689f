// Inside a render-pass span every instruction stays interpreted: jumps within the span must not hand
// their target to a function-entry hook or a function replacement, while the same code outside a
// span does.
#include <vector>

#include "mods/mod_hooks.h"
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
    mod_runtime_install_guest_hooks();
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
    guest_hooks_install(nullptr);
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

// A replacement registered by a call out in the middle of a loop (here a store through a hooked bus):
// the loop's next jump back to the claimed head is offered, though the same jump went on before.
int s_stores = 0;
void store_registering_a_replacement(uint32_t address, uint32_t value) {
  psx_write_word(address, value);
  if (++s_stores == 2) psx_mod_set_function_replacement(s_claimed, &claim_replacement);
}

TEST_F(SpanModTest, AReplacementRegisteredInsideALoopIsOfferedAtItsNextJumpBack) {
  activate(false);
  psx_mod_set_function_replacement(s_claimed, nullptr);
  load(kStart, {ori(5, 0, 4), addiu(5, 5, -1), sw(5, 0, 8), bne(5, 0, -3), addiu(6, 6, 1), nop()});
  cpu.gpr[8] = kData;
  cpu.gpr[6] = 0;
  cpu.gpr[31] = kEnd;
  cpu.write_word = store_registering_a_replacement;
  s_stores = 0;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kStart, kEnd), 1);
  cpu.write_word = psx_write_word;
  EXPECT_EQ(s_replace_asked, (std::vector<uint32_t>{kStart + 4}));
  EXPECT_EQ(cpu.pc, kEnd);
  EXPECT_EQ(cpu.gpr[5], 2u);  // taken over after the second pass
  EXPECT_EQ(cpu.gpr[6], 2u);
}

// A plug-in's entry hook on a clean text function entered by JAL from another page: the shard loader
// leaves a hooked function to the dispatcher, which asks the hook once per entry and runs the
// function. Without a hook the clean page stays refused.
uint32_t s_entries = 0;
void count_entry(CPUState*, uint32_t) { ++s_entries; }

TEST_F(SpanModTest, AHookOnCleanTextEnteredFromAnotherPageCountsEachEntryOnce) {
  g_text_image_lo = 0x100000;  // kCode's page and the callee's lie in the program's clean text
  g_overlay_region_floor = 0x180000;
  const uint32_t callee = kCode + 0x3000;
  psx_host_write_word(callee, addiu(6, 6, 1));
  psx_host_write_word(callee + 4, jr(31));
  psx_host_write_word(callee + 8, nop());
  load(kCode, {jal(callee), nop(), jal(callee), nop(), ori(7, 0, 1), nop()});
  for (const bool hooked : {false, true}) {
    SCOPED_TRACE(hooked);
    TessivaneV4::mod_clear_plugins_for_tests();
    RuntimeMods& s = TessivaneV4::state();
    s.initialised = hooked;
    s.committed_plan = TessivaneV4::ModResolution{};
    s.committed_plan.ok = hooked;
    if (hooked) {
      psx_mod_register_function_entry_plugin("clean.count", callee, &count_entry);
      s.committed_plan.plugins.push_back({"clean.count", "clean", "main", false, false, false, false});
    }
    TessivaneV4::mod_runtime_activate_plugins();
    if (!hooked) TessivaneV4::clear_function_entry_hooks();
    ASSERT_EQ(g_psx_mod_function_entry_hooks, hooked ? 1 : 0);
    s_entries = 0;
    cpu.gpr[6] = cpu.gpr[7] = 0;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 20), 1);
    if (!hooked) {
      EXPECT_EQ(cpu.pc, callee);  // nothing runs the clean callee
      EXPECT_EQ(cpu.gpr[6], 0u);
      EXPECT_FALSE(dirty_ram_is_dirty(callee));
      continue;
    }
    EXPECT_EQ(cpu.pc, kCode + 20);
    EXPECT_EQ(cpu.gpr[6], 2u);
    EXPECT_EQ(cpu.gpr[7], 1u);
    EXPECT_EQ(s_entries, 2u);
  }
}

}  // namespace
