// Guest code spans: the run to the end address, calls out of the span through the back-end, the
// dispatcher's span mode and every failure reason.
#include <vector>

#include "runtime/exec/dirty_ram_span.h"
#include "runtime/exec/tests/exec_test_support.h"

using namespace mips;

namespace {

struct CallOut {
  uint32_t callee, ret, pc_seen;
};
std::vector<CallOut> s_calls;
uint32_t s_call_leaves_pc = 0;  // pc the scripted callee leaves (0 = returned)
int s_call_bails = 0;

// A back-end whose guest calls only record what they were asked to run.
void scripted_call(CPUState* c, uint32_t callee, uint32_t ret) {
  s_calls.push_back({callee, ret, c->pc});
  c->gpr[2] = 0xCA11;
  if (s_call_bails) g_psx_call_bail = 1;
  c->pc = s_call_leaves_pc;
}
void no_dispatch(CPUState*, uint32_t) {}
const PsxBiosIdentity kId = {0, 0, 0, 0, 0, 0, 0, 0, "", "span-test", 0};
const PsxBiosBackend kScripted = {&kId, no_dispatch, scripted_call, nullptr, 0, nullptr, 0, nullptr};

constexpr uint32_t kClean = 0x80150000u;  // a page no case marks

// Only marked pages are interpretable outside a span; each case uses its own page.
class SpanTest : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    g_overlay_region_floor = 0x800000;
    g_text_image_lo = 0x10000;
    ASSERT_EQ(psx_bios_activate(&kScripted), 1);
    s_calls.clear();
    s_call_leaves_pc = 0;
    s_call_bails = 0;
    dirty_ram_span_set(0, 0);
  }
  void TearDown() override {
    g_psx_call_bail = 0;
    dirty_ram_span_set(0, 0);
    ExecTest::TearDown();
  }
  static bool bounds_clear() {
    uint32_t lo = 1, hi = 1;
    dirty_ram_span_get(&lo, &hi);
    return lo == 0 && hi == 0;
  }
  static DirtyRamSpanFailure failure() {
    DirtyRamSpanFailure f{};
    dirty_ram_span_last_failure(&f);
    return f;
  }
};

TEST_F(SpanTest, RunsToTheEndAndNoFurther) {
  const uint32_t s = kCode + 0x1000;
  load(s, {ori(5, 0, 1), ori(6, 0, 2), ori(7, 0, 3), nop()});
  ASSERT_EQ(dirty_ram_run_span(&cpu, s, s + 8, 1000000), 1);
  EXPECT_EQ(cpu.pc, s + 8);
  EXPECT_EQ(cpu.gpr[6], 2u);
  EXPECT_EQ(cpu.gpr[7], 0u);  // the end's own instruction did not run
  EXPECT_TRUE(bounds_clear());
}

TEST_F(SpanTest, SpanAddressesSkipAdmissionShardsModHooksAndThePcTable) {
  const uint32_t s = kClean;  // unmarked: refused outside a span (RAM there reads as NOPs)
  ASSERT_EQ(dirty_ram_dispatch(&cpu, s, s + 16), 0);
  const uint64_t window = g_dirty_window_dispatches, insns = g_dirty_ram_insns_run;
  g_psx_mod_function_entry_hooks = 1;
  ASSERT_EQ(dirty_ram_run_span(&cpu, s, s + 16, 1000000), 1);
  g_psx_mod_function_entry_hooks = 0;
  EXPECT_EQ(g_dirty_ram_insns_run - insns, 4u);
  EXPECT_EQ(g_dirty_window_dispatches, window);
  EXPECT_EQ(dirty_ram_pc_table_find(s & 0x1FFFFFFF), nullptr);
  EXPECT_EQ(dirty_ram_pc_table_find((s + 4) & 0x1FFFFFFF), nullptr);
}

TEST_F(SpanTest, CallOutRunsTheCalleeThroughTheBackEnd) {
  const uint32_t s = kCode + 0x2000;
  load(s, {jal(kClean), nop(), ori(5, 0, 9), nop()});
  ASSERT_EQ(dirty_ram_run_span(&cpu, s, s + 12, 1000000), 1);
  ASSERT_EQ(s_calls.size(), 1u);
  EXPECT_EQ(s_calls[0].callee, kClean);  // captured before pc is cleared for the call
  EXPECT_EQ(s_calls[0].ret, s + 8);
  EXPECT_EQ(s_calls[0].pc_seen, 0u);
  EXPECT_EQ(cpu.gpr[2], 0xCA11u);
  EXPECT_EQ(cpu.gpr[5], 9u);
  EXPECT_EQ(cpu.pc, s + 12);
}

struct SpanFailureCase {
  const char* name;
  std::vector<uint32_t> code;  // at the case's own page
  uint32_t end_offset;
  uint32_t ra;         // r31 before the run
  uint32_t leaves_pc;  // what the scripted callee leaves in pc
  int bail_in_call;
  int bail_before;
  uint32_t reason;
  bool pc_in_page;  // the stop pc is `pc` bytes into the page, else `pc` itself
  uint32_t pc;
  uint32_t detail;
};

constexpr uint32_t kElsewhere = 0x80123450u;

const SpanFailureCase kFailures[] = {
    {"jump to 0 leaves pc 0", {jr(0), nop(), nop()}, 12, 0, 0, 0, 0, kSpanFailPcZero, false, 0, 0},
    {"return to a caller outside the span", {jr(31), nop(), nop()}, 12, kClean + 8, 0, 0, 0,
     kSpanFailLeftSpan, false, kClean + 8, 0},
    {"callee returns elsewhere", {jal(kClean), nop(), nop(), nop()}, 12, 0, kElsewhere, 0, 0,
     kSpanFailWrongReturn, false, kElsewhere, kElsewhere},
    {"callee bails", {jal(kClean), nop(), nop(), nop()}, 12, 0, 0, 1, 0, kSpanFailCallBail, false, 0, 0},
    {"bail already set", {nop(), nop()}, 8, 0, 0, 0, 1, kSpanFailCallBail, true, 0, 0},
    {"unsupported first word is declined", {0x04020000u /* REGIMM rt 2 */, nop()}, 8, 0, 0, 0, 0, kSpanFailDeclined, true, 0, 0},
};

TEST_F(SpanTest, FailuresLeaveARecordAndClearTheBounds) {
  uint32_t page = kCode + 0x10000;
  for (const SpanFailureCase& c : kFailures) {
    page += 0x1000;
    load(page, c.code);
    cpu.gpr[31] = c.ra;
    s_call_leaves_pc = c.leaves_pc;
    s_call_bails = c.bail_in_call;
    g_psx_call_bail = c.bail_before;
    EXPECT_EQ(dirty_ram_run_span(&cpu, page, page + c.end_offset, 1000000), 0) << c.name;
    g_psx_call_bail = 0;
    const DirtyRamSpanFailure f = failure();
    EXPECT_EQ(f.reason, c.reason) << c.name;
    EXPECT_EQ(f.pc, c.pc_in_page ? page + c.pc : c.pc) << c.name;
    EXPECT_EQ(f.start, page) << c.name;
    EXPECT_EQ(f.end, page + c.end_offset) << c.name;
    EXPECT_EQ(f.ra, cpu.gpr[31]) << c.name;
    EXPECT_EQ(f.detail, c.detail) << c.name;
    EXPECT_TRUE(bounds_clear()) << c.name;
  }
}

TEST_F(SpanTest, BudgetZeroFailsAtTheSecondDispatchInsideTheSpan) {
  // The first dispatch falls into the next (unmarked) page of the span and ends there.
  const uint32_t s = kCode + 0x30FF8;
  load(s, {ori(5, 0, 1), ori(6, 0, 2)});
  ASSERT_EQ(dirty_ram_run_span(&cpu, s, s + 0x10, 0), 0);
  const DirtyRamSpanFailure f = failure();
  EXPECT_EQ(f.reason, kSpanFailBudget);
  EXPECT_EQ(f.pc, s + 8);
  EXPECT_EQ(f.instructions, 2u);
  EXPECT_EQ(cpu.gpr[6], 2u);
}

TEST_F(SpanTest, BadArgumentsAreRefusedWithoutTouchingARunningSpan) {
  const uint32_t s = kCode + 0x40000;
  const struct {
    const char* name;
    CPUState* cpu;
    uint32_t start, end;
  } kBad[] = {
      {"no CPU record", nullptr, s, s + 8},
      {"empty span", &cpu, s, s},
      {"end before start", &cpu, s + 8, s},
      {"misaligned start", &cpu, s + 2, s + 8},
      {"misaligned end", &cpu, s, s + 6},
      {"kseg0 start, kuseg end", &cpu, s, (s & 0x1FFFFFFF) + 8},
  };
  for (const auto& b : kBad) {
    cpu.pc = 0x1234;
    EXPECT_EQ(dirty_ram_run_span(b.cpu, b.start, b.end, 1000000), 0) << b.name;
    const DirtyRamSpanFailure f = failure();
    EXPECT_EQ(f.reason, kSpanFailBadArguments) << b.name;
    EXPECT_EQ(f.pc, b.start) << b.name;
    EXPECT_EQ(f.start, b.start) << b.name;
    EXPECT_EQ(f.end, b.end) << b.name;
    EXPECT_EQ(f.ra, 0u) << b.name;
    EXPECT_EQ(f.instructions, 0u) << b.name;
    EXPECT_EQ(cpu.pc, 0x1234u) << b.name;
  }

  // A nested request while a span runs fails and leaves the running span's bounds in place.
  dirty_ram_span_set(0x100, 0x200);
  EXPECT_EQ(dirty_ram_run_span(&cpu, s, s + 8, 1000000), 0);
  EXPECT_EQ(failure().reason, kSpanFailBadArguments);
  uint32_t lo = 0, hi = 0;
  dirty_ram_span_get(&lo, &hi);
  EXPECT_EQ(lo, 0x100u);
  EXPECT_EQ(hi, 0x200u);
  dirty_ram_span_get(nullptr, nullptr);

  // Saved around a nested pass, restored after it.
  dirty_ram_span_set(0, 0);
  load(s, {ori(5, 0, 5), nop()});
  ASSERT_EQ(dirty_ram_run_span(&cpu, s, s + 4, 1000000), 1);
  dirty_ram_span_set(lo, hi);
  dirty_ram_span_get(&lo, &hi);
  EXPECT_EQ(lo, 0x100u);
  EXPECT_EQ(hi, 0x200u);
}

}  // namespace
