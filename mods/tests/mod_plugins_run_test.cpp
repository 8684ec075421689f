// Running plug-ins: activation and its tables, hook dispatch, services, live options, immediates,
// function replacements, snapshot records and the save-state scope, over a small plug-in registered
// here and a plan set up directly in the session.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "mods/mod_hook_tables.h"
#include "mods/mod_runtime.h"
#include "mods/mod_services.h"
#include "mods/tests/mod_package_fixture.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/exec/func_override.h"
#include "testing/child_process.h"

using namespace TessivaneV4;
namespace fs = std::filesystem;

namespace {

// Registers small callbacks under made-up plug-in ids, activates a plan that names those ids, then
// calls the runtime's entry points directly and checks return values, order and side effects. A
// callback has to be registered and its id planned before its hook runs, so the tests that use a
// plan register first and call activate() second. Many callbacks report through g_log, others
// through the CPU or a global. The fixture resets the plug-in registry, the overrides and the plan
// between tests; tables it does not reset, such as replacements and immediate sites, are cleared
// by the tests that fill them.
std::vector<std::string> g_log;
// Points at a local of EntryDispatchFiltersAndFinishing, so it is valid only while that test runs.
CPUState* g_other_cpu = nullptr;

// The id comes from the runtime's own state, not from the callback, so a log line shows which
// plug-in the runtime held as current. "-" would mean that a callback ran with none set.
const char* current_id() { return state().current_plugin ? state().current_plugin->id.c_str() : "-"; }

void entry_a(CPUState*, uint32_t) { g_log.push_back(std::string("entry ") + current_id()); }
void entry_b(CPUState*, uint32_t) { g_log.push_back(std::string("entry ") + current_id()); }
// Returning 1 claims the call: the dispatcher then sends pc to the return address and skips later
// hooks at that address.
int filter_yes(CPUState*, uint32_t) {
  g_log.push_back(std::string("filter ") + current_id());
  return 1;
}
// An entry hook has no return value, so it ends the guest function by calling
// psx_mod_finish_function. That works only for the CPU the hook was entered with; any other gets
// 0.
void entry_finishing(CPUState* cpu, uint32_t) {
  g_log.push_back(std::string("finish other ") + std::to_string(psx_mod_finish_function(g_other_cpu)));
  g_log.push_back(std::string("finish own ") + std::to_string(psx_mod_finish_function(cpu)));
}
// Writes by both routes a hook has, the CPU's bus callback and the mod write function, because a
// netplay view must divert each of them away from real memory.
void entry_writer(CPUState* cpu, uint32_t) {
  cpu->write_word(0x80001000u, 0xDEADBEEFu);
  psx_mod_write_word(0x80001004u, 0xCAFEF00Du);
  g_log.push_back("writer " + std::to_string(psx_mod_host_output_scope()));
}
void late_entry(CPUState*, uint32_t) { g_log.push_back("late"); }
// Registers a hook for a different plug-in while activation is under way. It can only run if the
// entry tables take in what the activation callbacks add.
void activation_registers() {
  g_log.push_back(std::string("activate ") + current_id());
  psx_mod_register_function_entry_plugin("late.plugin", 0x80030000u, &late_entry);
}
void activation_log() { g_log.push_back(std::string("activate ") + current_id()); }
// count is in frames of two samples, hence count * 2. Adding and doubling do not commute, so the
// result shows which callback ran first: 1 becomes (1 + 100) * 2 = 202 one way and 1 * 2 + 100 =
// 102 the other.
void pcm_add(int16_t* frames, unsigned count) {
  for (unsigned i = 0; i < count * 2; ++i) frames[i] = int16_t(frames[i] + 100);
}
void pcm_double(int16_t* frames, unsigned count) {
  for (unsigned i = 0; i < count * 2; ++i) frames[i] = int16_t(frames[i] * 2);
}
void instruction_log(CPUState*, uint32_t pc) { g_log.push_back("instruction " + std::to_string(pc)); }
// Breaks the rule that an instruction hook must leave pc alone.
void instruction_moves_pc(CPUState* cpu, uint32_t) { cpu->pc += 4; }
// A word load needs a multiple of 4, so a + 1 is a result the dispatcher has to reject.
uint32_t address_misaligned(const CPUState*, uint32_t, uint32_t, uint32_t a) { return a + 1; }
uint32_t address_moved(const CPUState*, uint32_t, uint32_t, uint32_t a) { return a + 0x100; }
int override_yes(CPUState*) { return 1; }

constexpr uint32_t kLw = 0x8C820000u;  // lw v0, 0(a0)

// host_output marks a plug-in whose hooks may still run in a netplay view; by default they may
// not.
ModResolution::Plugin plan_plugin(const std::string& id, const std::string& package, bool host_output = false) {
  ModResolution::Plugin p;
  p.id = id;
  p.package = package;
  p.feature = "main";
  p.host_output = host_output;
  return p;
}

// Gives 0 for an unknown name, so a missing counter and one at zero look the same. The snapshot
// returns the number of counters in use whatever room it is given, so the loop also stops at the
// 128 rows held here.
uint64_t counter(const char* name) {
  static char names[128][96];
  static uint64_t counts[128];
  const int n = psx_mod_counters_snapshot(names, counts, nullptr, 128, nullptr);
  for (int i = 0; i < n && i < 128; ++i)
    if (std::strcmp(names[i], name) == 0) return counts[i];
  return 0;
}

// Puts the session straight into the state after a committed plan, so that no test has to read
// packages from disk.
class PluginsRun : public ::testing::Test {
 protected:
  CPUState cpu{};

  // Also called by hand in ArmingFailuresGiveTheTextAndRunNoCallback, so it must be able to run
  // several times within one test.
  void SetUp() override {
    memory_init("/dev/zero");
    cpu = CPUState{};
    // The accessors are wired after the CPU is reset, which would otherwise wipe them;
    // entry_writer calls one directly.
    const PsxBusCallbacks bus = psx_bus_callbacks();
    cpu.read_word = bus.read_word, cpu.write_word = bus.write_word;
    cpu.read_half = bus.read_half, cpu.write_half = bus.write_half;
    cpu.read_byte = bus.read_byte, cpu.write_byte = bus.write_byte;
    g_log.clear();
    mod_clear_plugins_for_tests();
    func_override_clear_for_test();
    RuntimeMods& s = state();
    s.initialised = true;
    s.plan_installed = true;
    s.netplay_view = false;
    // The plan starts out ok, so that a failed activation can be seen turning it false.
    s.committed_plan = ModResolution{};
    s.committed_plan.ok = true;
    s.committed_packages.clear();
  }
  // The registry is cleared first, so the activation at the end finds none of this test's
  // callbacks to put into its tables.
  void TearDown() override {
    mod_clear_plugins_for_tests();
    func_override_clear_for_test();
    std::string error;
    mod_runtime_initialize(fs::path(), "", 0, "", &error);
    mod_runtime_activate_plugins();
  }
  // Replaces only the plug-in list and keeps the rest of the plan. A failure is not returned here;
  // read it from mod_runtime_activation_error().
  void activate(std::vector<ModResolution::Plugin> plugins) {
    state().committed_plan.plugins = std::move(plugins);
    mod_runtime_activate_plugins();
  }
};

TEST_F(PluginsRun, ActivationBuildsTablesInPlanOrderWithHooksRegisteredDuringActivation) {
  psx_mod_register_activation_plugin("b.plugin", &activation_registers);
  psx_mod_register_function_entry_plugin("b.plugin", 0x80020000u, &entry_b);
  psx_mod_register_activation_plugin("a.plugin", &activation_log);
  psx_mod_register_function_entry_plugin("a.plugin", 0x00020000u, &entry_a);
  psx_mod_register_pcm_plugin("b.plugin", &pcm_add);
  psx_mod_register_pcm_plugin("a.plugin", &pcm_double);
  // Registered but not in the plan, so it adds nothing: the three hooks counted below belong to b,
  // a and late.
  psx_mod_register_function_entry_plugin("unplanned", 0x80020000u, &entry_a);
  // b before a in the plan: plan order wins over id order at one address.
  activate({plan_plugin("b.plugin", "pb"), plan_plugin("a.plugin", "pa"), plan_plugin("late.plugin", "pl")});
  EXPECT_EQ(mod_runtime_activation_error(), nullptr);
  EXPECT_EQ(g_psx_mod_function_entry_hooks, 3);

  // Register 31 holds the return address. No hook here finishes the function, so both dispatches
  // return 0.
  cpu.gpr[31] = 0x80040000u;
  // Segment bits are ignored: 0xA0020000 reaches b's hook at 0x80020000 and a's at 0x00020000, as
  // all three mask to 0x00020000.
  EXPECT_EQ(psx_mod_function_entry(&cpu, 0xA0020000u), 0);
  EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80030000u), 0);
  const std::vector<std::string> expected = {"activate b.plugin", "activate a.plugin", "entry b.plugin",
                                             "entry a.plugin", "late"};
  EXPECT_EQ(g_log, expected);
  EXPECT_EQ(state().current_plugin, nullptr);  // restored after every callback

  int16_t frames[4] = {1, 2, 3, 4};
  mix_plugin_pcm(frames, 2);  // b adds 100, then a doubles
  EXPECT_EQ(frames[0], 202);
  EXPECT_EQ(frames[3], 208);

  // A plan without plug-ins empties every table.
  activate({});
  EXPECT_EQ(g_psx_mod_function_entry_hooks, 0);
  EXPECT_TRUE(pcm_hooks().empty());
}

// Each case prepares one reason for refusal: 1 is a full override table, 2 a netplay view, 3 an
// address that already has an override. Arming comes before the activation callbacks, so the log
// has to stay empty.
TEST_F(PluginsRun, ArmingFailuresGiveTheTextAndRunNoCallback) {
  struct Case {
    int code;
    const char* key;
  };
  for (const Case& c : {Case{1, "full.plugin:f"}, Case{2, "view.plugin:f"}, Case{3, "taken.plugin:f"}}) {
    SCOPED_TRACE(c.code);
    // The case before leaves an error, a plan that is not ok and perhaps a full table or a netplay
    // view, so every case starts afresh.
    SetUp();
    const std::string id = std::string(c.key).substr(0, std::string(c.key).find(':'));
    const uint32_t address = 0x80050000u + uint32_t(c.code) * 0x100;
    // This only records the override. It is armed inside activate(), which is why the obstacles
    // set up below still get in its way.
    ASSERT_EQ(psx_mod_register_function_override(c.key, address, &override_yes, nullptr, 0, 0), 1);
    psx_mod_register_activation_plugin(id.c_str(), &activation_log);
    // The fillers start at 0x80100000, well above the tested addresses 0x80050100 to 0x80050300,
    // so code 1 comes from the lack of room and not from a clash.
    if (c.code == 1)
      for (uint32_t i = 0; i < uint32_t(kFuncOverrideMax); ++i) func_override_add("filler", 0x80100000u + 4 * i, &override_yes, 0);
    if (c.code == 2) state().netplay_view = true;
    if (c.code == 3) func_override_add("other", address, &override_yes, 0);
    activate({plan_plugin(id, "p")});
    ASSERT_NE(mod_runtime_activation_error(), nullptr);
    EXPECT_EQ(std::string(mod_runtime_activation_error()),
              "Cannot arm function override " + std::string(c.key) + " (registration error " + std::to_string(c.code) + ")");
    EXPECT_EQ(state().last_error, mod_runtime_activation_error());
    EXPECT_FALSE(state().committed_plan.ok);
    EXPECT_TRUE(g_log.empty());
    for (const FunctionOverridePlugin& o : function_override_plugins()) EXPECT_FALSE(o.armed);
  }
}

TEST_F(PluginsRun, EntryDispatchFiltersAndFinishing) {
  psx_mod_register_function_filter_plugin("a.plugin", 0x80020000u, &filter_yes);
  psx_mod_register_function_entry_plugin("b.plugin", 0x80020000u, &entry_b);
  psx_mod_register_function_entry_plugin("c.plugin", 0x80020100u, &entry_finishing);
  activate({plan_plugin("a.plugin", "pa"), plan_plugin("b.plugin", "pb"), plan_plugin("c.plugin", "pc")});
  // A second CPU that no hook is running on, for entry_finishing to be refused on.
  CPUState other{};
  g_other_cpu = &other;
  cpu.gpr[31] = 0x80045678u;
  EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80020000u), 1);
  // Claiming the call copies register 31 into pc, so the guest goes on at the caller as if the
  // function had returned.
  EXPECT_EQ(cpu.pc, 0x80045678u);
  EXPECT_EQ(g_log, std::vector<std::string>{"filter a.plugin"});  // the later hook did not run
  g_log.clear();
  cpu.pc = 0;
  EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80020100u), 1);
  EXPECT_EQ(g_log, (std::vector<std::string>{"finish other 0", "finish own 1"}));
  EXPECT_EQ(psx_mod_finish_function(&cpu), 0);  // outside any callback
  // The lookup also ignores segment bits: 0x00020100 finds the hook at 0x80020100, while four
  // bytes further on there is none.
  EXPECT_EQ(psx_mod_function_entry_has_hook(0x00020100u), 1);
  EXPECT_EQ(psx_mod_function_entry_has_hook(0x00020104u), 0);
}

TEST_F(PluginsRun, InstructionAndMemoryAddressHooks) {
  constexpr uint32_t kPc = 0x80060000u;
  // The hooks compare their expected word with guest memory, so the instruction has to be there
  // before they are dispatched.
  psx_host_write_word(kPc, kLw);
  psx_mod_register_instruction_plugin("a.plugin", kPc, kLw, &instruction_log);
  psx_mod_register_memory_address_plugin("a.plugin", kPc, kLw, &address_misaligned);
  psx_mod_register_memory_address_plugin("b.plugin", kPc, kLw, &address_moved);
  activate({plan_plugin("a.plugin", "pa"), plan_plugin("b.plugin", "pb")});
  // One instruction hook and two memory-address hooks; both kinds share this count.
  EXPECT_EQ(g_psx_mod_instruction_hooks, 3);
  psx_mod_instruction(&cpu, kPc, kLw);
  EXPECT_EQ(g_log.size(), 1u);
  // Counters last for the whole process and the fixture does not reset them, so the test compares
  // against the value before the call.
  const uint64_t bad = counter("mod.memory_address.bad_alignment");
  // a returns 0x80070001, which is not a multiple of 4, so it is dropped and counted. b then
  // starts from the original 0x80070000 and gives 0x80070100, not 0x80070101.
  EXPECT_EQ(psx_mod_memory_address(&cpu, kPc, kLw, 0x80070000u), 0x80070100u);  // a's result ignored, b's used
  EXPECT_EQ(counter("mod.memory_address.bad_alignment"), bad + 1);
  psx_host_write_word(kPc, 0);  // the code was replaced: the hooks no longer apply
  // The caller still passes the old word; it is the changed memory that switches the hooks off.
  psx_mod_instruction(&cpu, kPc, kLw);
  EXPECT_EQ(psx_mod_memory_address(&cpu, kPc, kLw, 0x80070000u), 0x80070000u);
  EXPECT_EQ(g_log.size(), 1u);
}

// The halt ends the process, so it is provoked in a child. Reaching return 0 means that the moved
// pc went unnoticed.
TEST_F(PluginsRun, AnInstructionHookThatMovesPcHaltsNamingThePlugin) {
  const TvChildResult r = tv_run_in_child({}, [&] {
    psx_host_write_word(0x80060000u, kLw);
    psx_mod_register_instruction_plugin("mover.plugin", 0x80060000u, kLw, &instruction_moves_pc);
    activate({plan_plugin("mover.plugin", "p")});
    psx_mod_instruction(&cpu, 0x80060000u, kLw);
    return 0;
  });
  EXPECT_FALSE(r.exited && r.exit_code == 0);
  EXPECT_NE(r.err.find("mover.plugin"), std::string::npos) << r.err;
}

TEST_F(PluginsRun, ANetplayViewRunsOnlyHostOutputHooksOnACopy) {
  psx_mod_register_function_entry_plugin("view.plugin", 0x80020000u, &entry_writer);
  psx_mod_register_function_filter_plugin("game.plugin", 0x80020000u, &filter_yes);
  psx_mod_register_vblank_plugin("game.plugin", &activation_log);
  // view.plugin is planned with host_output, game.plugin without. The view is switched on only
  // after activation, so the hooks are in the tables and it is the dispatch that has to leave them
  // out.
  activate({plan_plugin("view.plugin", "pv", true), plan_plugin("game.plugin", "pg")});
  state().netplay_view = true;
  // filter_yes would have returned 1, so 0 shows that it was skipped.
  EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80020000u), 0);
  EXPECT_EQ(g_log, std::vector<std::string>{"writer 1"});
  // Both of the writer's stores went to the copy; real memory still holds zero.
  EXPECT_EQ(psx_read_word(0x80001000u), 0u);
  EXPECT_EQ(psx_read_word(0x80001004u), 0u);
  mod_runtime_on_vblank();
  EXPECT_EQ(g_log.size(), 1u);
  EXPECT_EQ(psx_mod_host_output_scope(), 0);
}

// The result 7 tells this handler from command_other, which gives 8 and leaves the reply alone.
// snprintf cuts the text to size and ends it, so a size of 1 leaves an empty string.
int command_echo(const char* args, char* reply, unsigned size) {
  std::snprintf(reply, size, "echo %s", args);
  return 7;
}
int command_other(const char*, char*, unsigned) { return 8; }

TEST_F(PluginsRun, CommandsAndCounters) {
  // 63 characters is the longest name accepted. With the 15 names below it makes 16 commands,
  // which fills the table.
  const std::string n63(63, 'c'), n64(64, 'c');
  EXPECT_EQ(psx_mod_register_command(n64.c_str(), &command_echo), 0);
  EXPECT_EQ(psx_mod_register_command(n63.c_str(), &command_echo), 1);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(psx_mod_register_command(("cmd" + std::to_string(i)).c_str(), &command_echo), 1);
  EXPECT_EQ(psx_mod_register_command("seventeenth", &command_echo), 0);
  EXPECT_EQ(psx_mod_register_command("cmd3", &command_other), 1);  // replacing works when full
  char reply[16];
  EXPECT_EQ(psx_mod_run_command("cmd0", "hi", reply, sizeof reply), 7);
  EXPECT_STREQ(reply, "echo hi");
  EXPECT_EQ(psx_mod_run_command("cmd3", nullptr, reply, sizeof reply), 8);
  EXPECT_EQ(psx_mod_run_command("cmd0", "hi", reply, 1), 7);
  EXPECT_STREQ(reply, "");
  // An unknown command gives -1, which neither handler here returns.
  EXPECT_EQ(psx_mod_run_command("missing", "", reply, sizeof reply), -1);

  // Names are copied: a counter named from a buffer that changes stays one counter.
  char name[32];
  std::strcpy(name, "test.copied");
  psx_mod_counter_add(name, 2);
  std::strcpy(name, "test.changed");
  psx_mod_counter_add("test.copied", 3);
  EXPECT_EQ(counter("test.copied"), 5u);
  // The table is filled in a child, so that the cases run after this one still have room for theirs.
  const TvChildResult full = tv_run_in_child({}, [] {
    uint64_t overflow_before = 0;
    // With no arrays and no room, the snapshot still reports how many counters are in use.
    const int used = psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, &overflow_before);
    for (int i = used; i < 128; ++i) psx_mod_counter_add(("fill." + std::to_string(i)).c_str(), 1);
    psx_mod_counter_add("one.too.many", 9);
    uint64_t overflow = 0;
    if (psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, &overflow) != 128) return 1;
    // Overflow grows by the amount that was dropped, 9, not by one for the refused call.
    if (overflow != overflow_before + 9) return 2;
    psx_mod_counter_add("test.copied", 1);  // an existing counter keeps counting
    // The child starts with the parent's counters, so 5 becomes 6.
    return counter("test.copied") == 6u ? 0 : 3;
  });
  EXPECT_EQ(full.exit_code, 0) << "1: not full, 2: overflow not counted, 3: a known counter stopped\n" << full.err;
}

TEST_F(PluginsRun, ImmediateSelectorsAndClampSites) {
  // Each site holds an address, the instruction expected there, a group, a number of values and
  // the values. The first two share a masked address, so the instruction word has to tell them
  // apart.
  VIZOveImmediateSite sites[3] = {{0x80010000u, 0x24020005u, 2, 2, {7, 8}},
                                  {0x00010000u, 0x24030005u, 2, 1, {9}},
                                  {0x80010004u, 0x24020005u, 64, 1, {1}}};  // group 64: dropped
  EXPECT_EQ(psx_mod_immediate_set_sites(sites, 3), 2);
  // The argument 1 makes the session online. Selector 0 is still accepted there, but any other is
  // refused and marks the session invalid.
  psx_mod_immediate_begin_session(1);
  EXPECT_EQ(psx_mod_set_immediate_selector(2, 1), 0);  // outside activation
  psx_mod_immediate_begin_activation();
  EXPECT_EQ(psx_mod_set_immediate_selector(2, 0), 1);
  EXPECT_EQ(psx_mod_immediate_session_valid(), 1);
  EXPECT_EQ(psx_mod_set_immediate_selector(2, 1), 0);  // online
  EXPECT_EQ(psx_mod_immediate_session_valid(), 0);
  psx_mod_immediate_begin_session(0);
  psx_mod_immediate_begin_activation();
  EXPECT_EQ(psx_mod_set_immediate_selector(2, 2), 1);
  psx_mod_immediate_end_activation();
  EXPECT_EQ(g_psx_mod_immediate_live, 1);
  // Group 2 has selector 2, which picks the second value, 8. It replaces the low 16 bits, so
  // 0x24020005 becomes 0x24020008.
  EXPECT_EQ(psx_mod_immediate_patch(0xA0010000u, 0x24020005u), 0x24020008u);
  // This site has one value and the selector asks for the second, so the instruction stays as it
  // is.
  EXPECT_EQ(psx_mod_immediate_patch(0x80010000u, 0x24030005u), 0x24030005u);  // 1 value, selector 2
  psx_mod_immediate_reset();
  EXPECT_EQ(g_psx_mod_immediate_live, 0);
  psx_mod_immediate_set_sites(nullptr, 0);

  std::vector<PSXDrawDistanceClampSite> clamps(300);
  // The sites are handed over in descending address order, with i as the expected word, so site 0
  // has the highest address. 256 are taken, and the lookup must find site 0 although the input was
  // not sorted.
  for (uint32_t i = 0; i < 300; ++i) clamps[i] = {0x80020000u + 4 * (299 - i), i, 2, 100};
  EXPECT_EQ(psx_draw_distance_set_clamp_sites(clamps.data(), 300), 256);
  EXPECT_EQ(psx_mod_set_draw_distance_clamp(1), 1);
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 1);
  ASSERT_NE(psx_draw_distance_clamp_find(0x80020000u + 4 * 299, 0), nullptr);
  // The address is right but the word is not: a site matches only on both.
  EXPECT_EQ(psx_draw_distance_clamp_find(0x80020000u + 4 * 299, 1), nullptr);
  psx_draw_distance_set_clamp_sites(nullptr, 0);
  psx_mod_set_draw_distance_clamp(0);
}

int g_replaced = 0;
int replacement_handles(CPUState* cpu, uint32_t) {
  ++g_replaced;
  cpu->gpr[31] = 0;  // the return still goes where register 31 pointed on entry
  return 1;
}
int replacement_declines(CPUState*, uint32_t) { return 0; }
int replacement_throws(CPUState*, uint32_t) { throw std::runtime_error("boom"); }

TEST_F(PluginsRun, FunctionReplacements) {
  psx_mod_clear_function_replacements();
  EXPECT_EQ(psx_mod_set_function_replacement(0x80010002u, &replacement_handles), 0);
  EXPECT_EQ(psx_mod_set_function_replacement(0x80010000u, &replacement_declines), 1);
  // Takes the place of the declining replacement, so the call below reaches this one and
  // g_replaced becomes 1.
  EXPECT_EQ(psx_mod_set_function_replacement(0x00010000u, &replacement_handles), 1);  // same masked address
  cpu.gpr[31] = 0x80012345u;
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80010000u), 1);
  EXPECT_EQ(cpu.pc, 0x80012345u);
  EXPECT_EQ(g_replaced, 1);
  // A null callback removes the entry. The slot has to become free again, or the 64 registrations
  // below would not all fit.
  EXPECT_EQ(psx_mod_set_function_replacement(0x80010000u, nullptr), 1);
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80010000u), 0);
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(psx_mod_set_function_replacement(0x80100000u + 4 * i, &replacement_declines), 1);
  EXPECT_EQ(psx_mod_set_function_replacement(0x80200000u, &replacement_declines), 0);
  cpu.pc = 0;
  // A replacement that returns 0 leaves pc alone, and the original function is still to run.
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80100000u), 0);
  EXPECT_EQ(cpu.pc, 0u);
  // A throwing replacement leaves no running depth behind (queued saves would wait forever).
  EXPECT_EQ(psx_mod_set_function_replacement(0x80100004u, &replacement_throws), 1);
  // The address already had an entry, so replacing it worked even in the full table.
  EXPECT_THROW(psx_mod_try_function_replacement(&cpu, 0x80100004u), std::runtime_error);
  EXPECT_EQ(psx_mod_function_replacement_depth(), 0);
  EXPECT_EQ(psx_mod_function_entry_active(), 0);
  psx_mod_clear_function_replacements();
}

// Sets whether option_changed takes a live change (1) or turns it down (0).
int g_accept_live = 0;
int option_changed(const char*, const char*) { return g_accept_live; }

TEST_F(PluginsRun, OptionsAndLiveOverrides) {
  ModPackage p;
  p.id = "look";
  p.version = "1.0.0";
  p.targets.push_back({"*", "", ""});
  ModFeature f;
  f.id = "main";
  p.features.push_back(f);
  ModOption o;
  o.feature = "main";
  o.id = "mode";
  o.type = ModOptionType::choice;
  o.default_value = "soft";
  o.choices = {{"soft", "Soft"}, {"hard", "Hard"}};
  p.options.push_back(o);
  // The plug-in is planned for package "look", which is how a change to this option finds its
  // callback.
  state().manager.catalog["look"]["1.0.0"] = p;
  psx_mod_register_option_changed_plugin("look.plugin", &option_changed);
  activate({plan_plugin("look.plugin", "look")});
  char buffer[8];
  // "soft" needs five bytes with its terminator. Given four, the call fails and leaves an empty
  // string, not a cut-off one.
  EXPECT_EQ(psx_mod_option_value("look", "main", "mode", buffer, 4), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(psx_mod_option_value("look", "main", "mode", buffer, 5), 1);
  EXPECT_STREQ(buffer, "soft");
  EXPECT_EQ(psx_mod_option_live_capable("look", "main"), 1);
  g_accept_live = 0;
  EXPECT_EQ(psx_mod_set_option_live("look", "main", "mode", "hard"), 0);  // nobody took it: undone
  psx_mod_option_value("look", "main", "mode", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "soft");
  g_accept_live = 1;
  EXPECT_EQ(psx_mod_set_option_live("look", "main", "mode", "hard"), 1);
  psx_mod_option_value("look", "main", "mode", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "hard");
  g_accept_live = 0;
  EXPECT_EQ(psx_mod_set_option_live("look", "main", "mode", "soft"), 0);  // the earlier override stays
  psx_mod_option_value("look", "main", "mode", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "hard");
  // With the live value gone, the "hard" read at the end of the test can only come from the list
  // applied there.
  reset_live_option_overrides();

  // An empty list wants every feature. Otherwise an entry matches by the name before its "=", and
  // an empty entry matches an empty name.
  EXPECT_TRUE(feat_csv_wants("", "x"));
  EXPECT_TRUE(feat_csv_wants("a,b=x~1", "b"));
  EXPECT_TRUE(feat_csv_wants("a,,c", ""));
  EXPECT_FALSE(feat_csv_wants("a,c", "b"));
  std::string error;
  // An option needs both an id and a "~": "main=mode" lacks the "~" and "main=~x" the id. A bare
  // "main=" just names the feature and passes.
  EXPECT_FALSE(feat_csv_apply_options(state().manager, "look", "main", "main=mode", &error));
  EXPECT_EQ(error, "look/main: malformed option in netplay mod plan");
  EXPECT_FALSE(feat_csv_apply_options(state().manager, "look", "main", "main=~x", &error));
  EXPECT_TRUE(feat_csv_apply_options(state().manager, "look", "main", "main=,main=mode~hard", &error)) << error;
  EXPECT_EQ(state().manager.feature_option_value("look", "main", "mode"), "hard");
}

TEST_F(PluginsRun, SaveStateScope) {
  RuntimeMods& s = state();
  std::string scope, error;
  s.initialised = false;  // mods never set up, or off for the run (their state.toml unreadable): the stock game
  // The test changes the root only to show that its value has no effect while mods are off, then
  // puts it back.
  const fs::path root = s.manager.root;
  for (const char* where : {"", "/nowhere/mods"}) {
    s.manager.root = where;
    EXPECT_TRUE(mod_runtime_savestate_scope(&scope, &error)) << where << ": " << error;
    EXPECT_EQ(scope, "") << where;
  }
  s.manager.root = root;
  s.initialised = true;
  s.plan_installed = false;
  EXPECT_FALSE(mod_runtime_savestate_scope(&scope, &error));
  EXPECT_EQ(error, "Save-state content plan has not been committed");
  s.plan_installed = true;
  // Only shared packages: the scope is empty, the same as for the stock game.
  s.committed_packages = {{"shared.pkg", "shared", "", ""}};
  EXPECT_TRUE(mod_runtime_savestate_scope(&scope, &error));
  EXPECT_EQ(scope, "");
  // One isolated package is enough to make the plan's fingerprint the scope, which keeps its saves
  // apart from those of other plans.
  s.committed_packages.push_back({"own.pkg", "isolated", "", ""});
  s.committed_plan.fingerprint = std::string(64, 'a');
  ModResolution::Resource unverified;
  // The resource has neither a digest nor loaded media, so the fingerprint cannot be relied on and
  // the call fails with the scope left empty.
  s.committed_plan.resources = {unverified};
  EXPECT_FALSE(mod_runtime_savestate_scope(&scope, &error));
  EXPECT_EQ(error, "Isolated save states require a verified content plan");
  EXPECT_EQ(scope, "");
  s.committed_plan.resources[0].sha256 = std::string(64, 'b');
  s.committed_plan.resources[0].media = std::make_shared<std::vector<uint8_t>>(4);
  EXPECT_TRUE(mod_runtime_savestate_scope(&scope, &error));
  EXPECT_EQ(scope, std::string(64, 'a'));

  // Live immediates make every scope a digest that depends on the selections.
  VIZOveImmediateSite site{0x80010000u, 0x24020005u, 3, 2, {1, 2}};
  psx_mod_immediate_set_sites(&site, 1);
  s.committed_packages = {{"shared.pkg", "shared", "", ""}};
  std::string first, second;
  // Selectors can be set only during activation, so each one gets a session and an activation of
  // its own.
  for (uint32_t selector : {1u, 2u}) {
    psx_mod_immediate_begin_session(0);
    psx_mod_immediate_begin_activation();
    psx_mod_set_immediate_selector(3, selector);
    psx_mod_immediate_end_activation();
    ASSERT_TRUE(mod_runtime_savestate_scope(selector == 1 ? &first : &second, &error));
  }
  EXPECT_EQ(first.size(), 64u);
  EXPECT_NE(first, second);
  // The digest covers a tag line, an empty line and one number for each of the 64 groups:
  // "0,0,0,1,0," and so on, as only group 3 is set.
  std::string text = "tessivane/fixed-immediates/v1\n\n";
  for (int g = 0; g < 64; ++g) text += g == 3 ? "1," : "0,";
  EXPECT_EQ(first, fingerprint_text(text));
  psx_mod_immediate_reset();
  psx_mod_immediate_set_sites(nullptr, 0);
  EXPECT_EQ(mod_runtime_snapshot_package_active("shared.pkg"), 1);
  // own.pkg left the list when the packages were set back to the shared one above.
  EXPECT_EQ(mod_runtime_snapshot_package_active("own.pkg"), 0);
}

uint32_t g_counter_state = 0;
uint32_t snap_size() { return 4; }
// Ignores the size it is given and writes four bytes, so it relies on a buffer of snap_size()
// bytes.
int snap_write(uint8_t* out, uint32_t) {
  std::memcpy(out, &g_counter_state, 4);
  return 1;
}
int snap_validate(const uint8_t*, uint32_t size) { return size == 4; }
// Checks nothing itself; the blob has to pass validation before it is read.
void snap_read(const uint8_t* data, uint32_t) { std::memcpy(&g_counter_state, data, 4); }

TEST_F(PluginsRun, SnapshotRecordsRoundTripAndRefuseBadBlobs) {
  uint8_t* blob = nullptr;
  uint32_t size = 0;
  const VIZOveSnapshotProvider provider{1, &snap_size, &snap_write, &snap_validate, &snap_read, nullptr};
  // Registrations are process-wide and never removed; ids are unique to this test.
  ASSERT_EQ(psx_mod_register_snapshot_provider("snap.b", &provider), 1);
  // Registered after snap.b on purpose: records must come out in ascending id order, not in order
  // of registration.
  ASSERT_EQ(psx_mod_register_snapshot_provider("snap.a", &provider), 1);
  EXPECT_EQ(psx_mod_register_snapshot_provider("snap.a", &provider), 0);
  EXPECT_EQ(psx_mod_register_snapshot_provider(".snap", &provider), 0);
  EXPECT_EQ(psx_mod_register_snapshot_guard("snap.g", nullptr, 3, nullptr), 0);
  // Neither package in the plan: no cookie, no blob.
  EXPECT_EQ(psx_mod_snapshot_layout_cookie(), 0u);
  // With nothing to save, capture still succeeds and leaves a null blob, so a caller has to test
  // the pointer as well as the result.
  ASSERT_EQ(psx_mod_snapshot_capture(&blob, &size), 1);
  EXPECT_EQ(blob, nullptr);

  state().committed_packages = {{"snap.a", "shared", "", ""}, {"snap.b", "shared", "", ""}};
  EXPECT_NE(psx_mod_snapshot_layout_cookie(), 0u);
  g_counter_state = 41;
  ASSERT_EQ(psx_mod_snapshot_capture(&blob, &size), 1);
  ASSERT_NE(blob, nullptr);
  // The caller owns the captured buffer and releases it with free, so the bytes are copied out
  // first.
  std::vector<uint8_t> bytes(blob, blob + size);
  std::free(blob);
  EXPECT_EQ(std::memcmp(bytes.data(), "MSNP", 4), 0);
  // Wiped so that the 41 read back can only come from the blob.
  g_counter_state = 0;
  ASSERT_EQ(psx_mod_snapshot_validate(bytes.data(), size), 1);
  psx_mod_snapshot_read(bytes.data(), size);
  EXPECT_EQ(g_counter_state, 41u);

  std::vector<uint8_t> trailing = bytes;
  trailing.push_back(0);
  // A single byte after the last record is enough to refuse the blob.
  EXPECT_EQ(psx_mod_snapshot_validate(trailing.data(), uint32_t(trailing.size())), 0);
  // Records swapped into descending order.
  const size_t record = 12 + 6 + 4;
  // A 16-byte header comes first, then records of 22 bytes: 12 fixed, six for an id such as
  // "snap.a" and four of data. snap.a takes bytes 16 to 37 and snap.b 38 to 59; the copy exchanges
  // them.
  std::vector<uint8_t> swapped(bytes.begin(), bytes.begin() + 16);
  swapped.insert(swapped.end(), bytes.begin() + 16 + record, bytes.end());
  swapped.insert(swapped.end(), bytes.begin() + 16, bytes.begin() + 16 + record);
  EXPECT_EQ(psx_mod_snapshot_validate(swapped.data(), uint32_t(swapped.size())), 0);
  // A third active provider whose record the blob lacks.
  ASSERT_EQ(psx_mod_register_snapshot_provider("snap.c", &provider), 1);
  state().committed_packages.push_back({"snap.c", "shared", "", ""});
  // The same bytes passed before. A blob must hold a record for each active provider, so adding a
  // package to the plan makes older blobs unfit.
  EXPECT_EQ(psx_mod_snapshot_validate(bytes.data(), size), 0);
}

}  // namespace
