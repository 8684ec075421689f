// Guest function overrides against a guest routine called by an assembled program.
#include "runtime/exec/func_override.h"

#include "runtime/exec/tests/exec_test_support.h"

using namespace mips;

namespace {

constexpr uint32_t kFunc = 0x80110000u;
constexpr uint32_t V0 = 2;

int g_seen = 0;
// Returning 1 tells the hook that the call was handled, so the guest routine is skipped.
int set_42(CPUState* cpu) {
  ++g_seen;
  cpu->gpr[V0] = 42;
  return 1;
}
int decline(CPUState*) { return 0; }
// The result shows who ran: with v0 starting at 0 the guest routine gives 7 and this adds 100, so
// 107 means exactly one run of each.
int original_plus_100(CPUState* cpu) {
  func_override_call_original(cpu);
  cpu->gpr[V0] += 100;
  return 1;
}

// The override table and hook outlive a single test, so both SetUp and TearDown clear them;
// otherwise an entry for kFunc would leak into the next test.
class FuncOverrideTest : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    func_override_clear_for_test();
    g_seen = 0;
    // JAL links to kCode + 8, past its delay slot, and the last NOP sits at that return address.
    load(kCode, {jal(kFunc), nop(), nop()});
    // The guest routine adds 7 to v0 and returns; the NOP is the delay slot of JR.
    load(kFunc, {addiu(V0, V0, 7), jr(31), nop()});
  }
  void TearDown() override {
    func_override_clear_for_test();
    ExecTest::TearDown();
  }
  // Calls the routine once from the program; v0 starts at 0.
  uint32_t call() {
    cpu.gpr[V0] = 0;
    // The stop address equals the link address of the JAL, so the run ends on return, whether the
    // guest routine or an override did the work.
    EXPECT_EQ(run(kCode, kCode + 8), 1);
    EXPECT_EQ(cpu.pc, kCode + 8);
    return cpu.gpr[V0];
  }
};

// Registration answers 0 for added, 1 for a full table, 2 for a refused argument and 3 for an
// address already taken. Addresses are compared without their segment bits: 0xA0110000 and
// 0x80110000 are both physical 0x00110000.
TEST_F(FuncOverrideTest, RegistrationAnswers) {
  const uint32_t guard[1] = {0};
  EXPECT_EQ(func_override_add("a", kFunc, set_42, 0), 0);
  EXPECT_EQ(func_override_add("alias", kFunc | 0xA0000000u, set_42, 0), 3);  // KSEG1 of the same function
  EXPECT_EQ(func_override_add("null", 0x80120000u, nullptr, 0), 2);
  EXPECT_EQ(func_override_add("charge", 0x80120000u, set_42, -2), 2);
  // Without its segment bits this address is 0, which is refused like a null function.
  EXPECT_EQ(func_override_add("zero", 0xA0000000u, set_42, 0), 2);
  EXPECT_EQ(func_override_add_guarded("g0", 0x80120000u, set_42, guard, 0, 0), 2);
  // The array has one word, so the count of 5 must be refused before any guard word is read.
  EXPECT_EQ(func_override_add_guarded("g5", 0x80120000u, set_42, guard, 5, 0), 2);
  EXPECT_EQ(func_override_add_package_scoped("s", 0x80120000u, set_42, nullptr, 0, 0, nullptr, nullptr), 2);
  // Starts at 1 because "a" already holds one place; the loop fills exactly the rest, at distinct
  // addresses 4 bytes apart.
  for (uint32_t i = 1; i < kFuncOverrideMax; ++i) ASSERT_EQ(func_override_add("n", 0x80200000u + 4 * i, set_42, 0), 0);
  EXPECT_EQ(func_override_add("129th", 0x80300000u, set_42, 0), 1);
  EXPECT_EQ(func_override_count(), kFuncOverrideMax);

  char name[8];
  uint32_t address = 0;
  uint64_t calls = 1;
  EXPECT_EQ(func_override_get(0, name, sizeof name, &address, &calls), 1);
  EXPECT_STREQ(name, "a");
  EXPECT_EQ(address, kFunc & 0x1FFFFFFFu);
  EXPECT_EQ(calls, 0u);
  EXPECT_EQ(func_override_get(kFuncOverrideMax, name, sizeof name, &address, &calls), 0);
  EXPECT_EQ(func_override_get_ex(1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(FuncOverrideTest, HookRunsOverrideAndCharges) {
  EXPECT_EQ(call(), 7u);  // no hook yet
  ASSERT_EQ(func_override_add("set42", kFunc, set_42, 300), 0);
  // Adding an entry does not set the hook; that takes the separate install call.
  EXPECT_EQ(g_psx_func_override_hook, nullptr);
  func_override_install();
  ASSERT_NE(g_psx_func_override_hook, nullptr);
  const uint64_t before = psx_get_cycle_count();
  EXPECT_EQ(call(), 42u);
  // A lower bound, since the instructions of the calling program may add cycles to the charge of
  // 300.
  EXPECT_GE(psx_get_cycle_count() - before, 300u);
  EXPECT_EQ(func_override_active(), 0);

  // An override that declines runs the guest function.
  ASSERT_EQ(func_override_add("decline", 0x80120000u, decline, 0), 0);
  // The hook takes the physical address, here of the entry registered at 0x80120000, and its 0
  // leaves the guest function to run.
  EXPECT_EQ(g_psx_func_override_hook(&cpu, 0x00120000u), 0);
}

TEST_F(FuncOverrideTest, ChangedGuardRunsTheGuestRoutine) {
  // These equal the first two words SetUp loads at kFunc; the NOP after them is not guarded.
  const uint32_t guard[2] = {addiu(V0, V0, 7), jr(31)};
  ASSERT_EQ(func_override_add_guarded("guarded", kFunc, set_42, guard, 2, 0), 0);
  func_override_install();
  EXPECT_EQ(call(), 42u);
  load(kFunc, {addiu(V0, V0, 9)});  // the game's code changed under the override
  EXPECT_EQ(call(), 9u);
  uint64_t calls = 0, mismatches = 0;
  uint32_t count = 0;
  // Starts at a wrong value so that the 0 checked below proves the field was written.
  int charge = 5;
  ASSERT_EQ(func_override_get_ex(0, nullptr, 0, nullptr, &calls, &mismatches, &count, &charge), 1);
  // The second call counts as a mismatch only, not as a call of the override.
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(mismatches, 1u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(charge, 0);
}

TEST_F(FuncOverrideTest, CallOriginalRunsTheRoutineOnce) {
  // The original is entered at the overridden address, so the override has to stand aside for that
  // one entry or it would call itself without end.
  ASSERT_EQ(func_override_add("wrap", kFunc, original_plus_100, 0), 0);
  func_override_install();
  EXPECT_EQ(call(), 107u);
  EXPECT_EQ(call(), 107u);  // the next entry is overridden again
  uint64_t calls = 0;
  ASSERT_EQ(func_override_get(0, nullptr, 0, nullptr, &calls), 1);
  EXPECT_EQ(calls, 2u);
  // Outside an override nothing happens.
  cpu.gpr[V0] = 0;
  func_override_call_original(&cpu);
  EXPECT_EQ(cpu.gpr[V0], 0u);
}

TEST_F(FuncOverrideTest, GuestCallKeepsRa) {
  cpu.gpr[31] = 0x12345678u;
  cpu.gpr[V0] = 1;
  // The routine returns through r31, yet the caller's value there must survive the call; v0 goes
  // from 1 to 8.
  func_override_guest_call(&cpu, kFunc, kCode + 8);
  EXPECT_EQ(cpu.gpr[V0], 8u);
  EXPECT_EQ(cpu.gpr[31], 0x12345678u);
}

TEST_F(FuncOverrideTest, PackageResetKeepsOthersInOrder) {
  int ctx = 0;
  // The scope receives the override and must call it itself; its count in ctx proves that the call
  // went through it.
  const auto scope = [](CPUState* c, PsxFuncOverrideFn fn, void* context) {
    ++*static_cast<int*>(context);
    return fn(c);
  };
  ASSERT_EQ(func_override_add("keep1", 0x80120000u, set_42, 0), 0);
  ASSERT_EQ(func_override_add_package_scoped("pkg", kFunc, set_42, nullptr, 0, 0, scope, &ctx), 0);
  ASSERT_EQ(func_override_add("keep2", 0x80130000u, set_42, 0), 0);
  ASSERT_EQ(func_override_add_package("pkg2", 0x80140000u, set_42, nullptr, 0, 0), 0);
  func_override_install();
  EXPECT_EQ(call(), 42u);
  EXPECT_EQ(ctx, 1);

  // The two package entries lie between and after the kept ones, so the removal has to close gaps
  // without reordering "keep1" and "keep2".
  EXPECT_EQ(func_override_reset_package_armed(), 2);
  ASSERT_EQ(func_override_count(), 2);
  char name[16];
  func_override_get(0, name, sizeof name, nullptr, nullptr);
  EXPECT_STREQ(name, "keep1");
  func_override_get(1, name, sizeof name, nullptr, nullptr);
  EXPECT_STREQ(name, "keep2");
  EXPECT_EQ(call(), 7u);

  // None removed: 0, and the hook stays as it was (here: not installed).
  g_psx_func_override_hook = nullptr;
  EXPECT_EQ(func_override_reset_package_armed(), 0);
  EXPECT_EQ(g_psx_func_override_hook, nullptr);
  // Removing the last entries removes the hook.
  func_override_clear_for_test();
  ASSERT_EQ(func_override_add_package("only", kFunc, set_42, nullptr, 0, 0), 0);
  func_override_install();
  EXPECT_EQ(func_override_reset_package_armed(), 1);
  EXPECT_EQ(g_psx_func_override_hook, nullptr);
}

}  // namespace
