// The run loop and its escapes, the BIOS back-end registry and fibers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_fiber.h"
#include "runtime/core/psx_scheduler.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

// The guest's RAM as the loop reads it: the kernel's thread words and the TCB array.
std::map<uint32_t, uint32_t> s_ram;
// An address that was never written reads as zero and is not inserted, so once SetUp clears the
// map the kernel's thread words are zero and the loop sees no threads.
uint32_t ram_read(uint32_t address) { return s_ram.count(address) ? s_ram[address] : 0; }
void ram_write(uint32_t address, uint32_t value) { s_ram[address] = value; }

// A recording machine table: the thread layer resumes each TCB at the address the test gave it.
struct MachineCalls {
  int landings = 0;
  std::vector<uint32_t> armed;
  std::vector<uint32_t> entry_checks;
  std::vector<uint32_t> restored;
  int activations = 0;
};
MachineCalls s_calls;
// Keyed by TCB address. A TCB the test gave no address yields zero, which the loop treats as a
// resume it cannot dispatch.
std::map<uint32_t, uint32_t> s_thread_resume;
// Lambdas without captures convert to the plain function pointers the table needs, so they can
// only record into file-scope state such as s_calls.
const PsxSchedulerMachine kRecordingMachine = {
    sizeof(PsxSchedulerMachine),
    [] { ++s_calls.landings; },
    [](uint32_t pc) { s_calls.armed.push_back(pc); },
    [](CPUState*, uint32_t pc) { s_calls.entry_checks.push_back(pc); },
    [](CPUState*, uint32_t tcb) {
      s_calls.restored.push_back(tcb);
      return s_thread_resume[tcb];
    },
    [] { ++s_calls.activations; },
};

// Holds only addresses that reached record_dispatch; a deep_dispatch call that nests or escapes
// leaves no entry.
std::vector<uint32_t> s_log;
int s_depth = 0;
int s_recurse_to = 0;
uint32_t s_escape_to = 0;
// Left in cpu->pc by each recorded dispatch, standing for where the guest was when its top-level
// call returned.
uint32_t s_pc_after = 0;

void record_dispatch(CPUState* cpu, uint32_t address) {
  s_log.push_back(address);
  cpu->pc = s_pc_after;
}

// Nests s_recurse_to host frames (as guest code calling back into the dispatcher would), then
// escapes from the innermost.
void deep_dispatch(CPUState* cpu, uint32_t address) {
  // Without the comparison with s_escape_to, the dispatch of the resume address would escape again
  // instead of returning. With s_escape_to at zero this is simply record_dispatch.
  if (s_escape_to == 0 || address == s_escape_to) return record_dispatch(cpu, address);
  // With s_recurse_to at 50, calls 1 to 49 nest further and the 50th, which brings s_depth to 50,
  // falls through to the escape.
  if (++s_depth < s_recurse_to) return deep_dispatch(cpu, address);
  // The escape abandons the nested frames. Nothing counts s_depth back down, so a test can read
  // from it how deep the escape was made.
  psx_scheduler_resume_at(s_escape_to);
}

const PsxBiosIdentity kIdentity = {0, 0, 0, 0, 0, 0, 0, 0, "", "sched-test", 0};
const PsxBiosBackend kBackend = {&kIdentity, deep_dispatch, nullptr, nullptr, 0, nullptr, 0, nullptr};

class SchedulerTest : public ::testing::Test {
 protected:
  CPUState cpu{};

  // The recorders and the scheduler's own state outlive the fixture object, so everything a
  // previous test may have left is reset here. The machine table goes in before the back end is
  // activated, so that activation is reported to it and s_calls.activations does not start a test
  // at zero.
  void SetUp() override {
    s_ram.clear();
    cpu.read_word = ram_read;
    cpu.write_word = ram_write;
    s_calls = {};
    s_thread_resume.clear();
    s_log.clear();
    s_depth = 0;
    s_recurse_to = 0;
    s_escape_to = 0;
    s_pc_after = 0;
    psx_scheduler_set_return_tcb(0);
    psx_scheduler_top_level_resume_clear();
    ASSERT_EQ(psx_scheduler_machine_install(&kRecordingMachine), 1);
    ASSERT_EQ(psx_bios_activate(&kBackend), 1);
  }
  void TearDown() override { psx_scheduler_machine_install(nullptr); }

  // Two TCBs of four in the kernel's array, the first current.
  static constexpr uint32_t kHeader = 0x80001000, kBase = 0x80002000;
  // The word at 0x108 points to a header whose first word names the current TCB; a thread switch
  // shows up as a change of that word. 0x110 and 0x114 give the array's base and its size in
  // bytes, 4 * 0xC0 = 0x300, so the second TCB is at 0x800020C0.
  void two_threads(uint32_t first_resume, uint32_t second_resume) {
    s_ram[0x108] = kHeader;
    s_ram[0x110] = kBase;
    s_ram[0x114] = 4 * 0xC0;
    s_ram[kHeader] = kBase;
    s_thread_resume[kBase] = first_resume;
    s_thread_resume[kBase + 0xC0] = second_resume;
  }
};

TEST_F(SchedulerTest, WithoutThreadsDispatchesPcOnceAndStops) {
  cpu.pc = 0x80010000;
  psx_scheduler_run(&cpu);
  EXPECT_EQ(s_log, std::vector<uint32_t>{0x80010000u});
  EXPECT_EQ(g_sched_escape.kind, uint32_t(kSchedStopped));
  EXPECT_EQ(g_in_scheduler_run, 0);
  EXPECT_EQ(s_calls.landings, 0);
  EXPECT_TRUE(s_calls.restored.empty());
}

// The landing point resets once per escape; the resume is armed for the compiled code and its entry
// gets the interrupt edge check.
TEST_F(SchedulerTest, EscapeFromDeepRecursionLandsOnceAndResumes) {
  // The call for 0x80010000 nests and escapes without logging. Only the resume at 0x80020000 takes
  // the recording path, which is why the log holds that one address although the dispatcher was
  // entered 51 times.
  s_recurse_to = 50;
  s_escape_to = 0x80020000;
  cpu.pc = 0x80010000;
  psx_scheduler_run(&cpu);
  EXPECT_EQ(s_depth, 50);
  EXPECT_EQ(s_log, std::vector<uint32_t>{0x80020000u});
  EXPECT_EQ(s_calls.landings, 1);
  EXPECT_EQ(s_calls.armed, (std::vector<uint32_t>{0x80020000u, 0x80020000u}));  // at the request, at the resume
  EXPECT_EQ(s_calls.entry_checks, std::vector<uint32_t>{0x80020000u});
  EXPECT_EQ(psx_scheduler_top_level_resume_active(), 1);
  EXPECT_EQ(g_sched_escape.kind, uint32_t(kSchedStopped));
}

TEST_F(SchedulerTest, ArmedResumeIsDispatchedFirst) {
  // Zero and 0x80000048 are not dispatchable. A refused request must also leave the compiled code
  // unarmed, hence the check that nothing was recorded.
  EXPECT_EQ(psx_scheduler_arm_resume(0), 0);
  EXPECT_EQ(psx_scheduler_arm_resume(0x80000048), 0);
  EXPECT_TRUE(s_calls.armed.empty());
  ASSERT_EQ(psx_scheduler_arm_resume(0x80030000), 1);
  cpu.pc = 0x80010000;
  psx_scheduler_run(&cpu);
  // The armed address replaces cpu.pc, so 0x80010000 is never dispatched. No host frames were
  // abandoned, so there is no landing either.
  EXPECT_EQ(s_log, std::vector<uint32_t>{0x80030000u});
  EXPECT_EQ(s_calls.entry_checks, std::vector<uint32_t>{0x80030000u});
  EXPECT_EQ(s_calls.landings, 0);
}

TEST_F(SchedulerTest, ReturnTcbSwitchesThreadAfterTheTopLevelCallReturns) {
  // The first TCB resumes at 0x80040000 and its call returns. The return TCB differs from the
  // current one, so the header is rewritten to 0x800020C0 and that thread resumes at 0x80050000.
  // The request is used up by the switch, so the second return ends the run.
  two_threads(0x80040000, 0x80050000);
  s_pc_after = 0x80050000;  // where the thread layer would resume the next thread
  psx_scheduler_set_return_tcb(kBase + 0xC0);
  psx_scheduler_run(&cpu);
  EXPECT_EQ(s_log, (std::vector<uint32_t>{0x80040000u, 0x80050000u}));
  EXPECT_EQ(s_calls.restored, (std::vector<uint32_t>{kBase, kBase + 0xC0}));
  EXPECT_EQ(s_ram[kHeader], kBase + 0xC0);
  EXPECT_EQ(psx_scheduler_return_tcb(), 0u);
}

TEST_F(SchedulerTest, ReturnTcbEqualToCurrentDoesNotSwitch) {
  two_threads(0x80040000, 0x80050000);
  s_pc_after = 0x80050000;
  // The request names the thread that is already current, so the first return stops the loop even
  // though s_pc_after is a dispatchable address.
  psx_scheduler_set_return_tcb(kBase);
  psx_scheduler_run(&cpu);
  EXPECT_EQ(s_log, std::vector<uint32_t>{0x80040000u});
  EXPECT_EQ(s_ram[kHeader], kBase);
  EXPECT_EQ(g_sched_escape.kind, uint32_t(kSchedStopped));
}

// A resume request, or a thread's saved resume address, that cannot be dispatched.
TEST_F(SchedulerTest, NonDispatchableResumeWritesTheCrashLineAndHalts) {
  // Each line is expected on stderr and, followed by a newline, as the whole content of
  // psx_crash.txt.
  const struct {
    const char* line;
    bool from_thread;
  } kCases[] = {{"savestate restore: non-dispatchable resume PC 0x80000048", false},
                {"scheduler: TCB 0x80002000 has non-dispatchable resume PC 0x00000000", true}};
  for (const auto& c : kCases) {
    const TvTempDir tmp("sched_crash");
    const std::string dir = tmp.str();
    // Halting ends the process with code 1, so it has to happen in a child. Codes 20 and 21 tell a
    // failed chdir and a run that returned apart from the expected halt.
    const TvChildResult r = tv_run_in_child({}, [&] {
      // The crash file is looked for in the temporary folder, so the child moves there first; the
      // parent's working directory is unaffected.
      if (chdir(dir.c_str()) != 0) return 20;
      if (!c.from_thread) psx_scheduler_resume_at(0x80000048);
      // Both TCBs get resume address zero. In the thread case the current one, kBase, is the TCB
      // 0x80002000 named in the expected line.
      two_threads(0, 0);
      psx_scheduler_run(&cpu);
      return 21;
    });
    ASSERT_TRUE(r.exited) << c.line;
    EXPECT_EQ(r.exit_code, 1) << c.line;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    std::ifstream in(dir + "/psx_crash.txt");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), std::string(c.line) + "\n");
    // rmdir removes only an empty folder, so the crash file has to go first.
    std::remove((dir + "/psx_crash.txt").c_str());
    rmdir(dir.c_str());
  }
}

TEST_F(SchedulerTest, NoActiveBackEndEndsAtOnce) {
  const TvChildResult r = tv_run_in_child({}, [&] {
    static const PsxBiosIdentity id = {0, 0, 0, 0, 0, 0, 0, 0, "", "none", 0};
    // This back end has an identity but no dispatch function, so the run must stop although cpu.pc
    // holds a dispatchable address. Activating it in a child keeps it from replacing the parent's
    // back end.
    static const PsxBiosBackend empty = {&id, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
    psx_bios_activate(&empty);
    cpu.pc = 0x80010000;
    psx_scheduler_run(&cpu);
    return g_sched_escape.kind == kSchedStopped ? 0 : 1;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0);
}

// The section is 16 bytes with the TCB address in its first four. A nonzero address must lie
// inside the array that RAM words 0x110 and 0x114 describe, at a multiple of 192 bytes from its
// base. With an array of 192 bytes only the base itself qualifies, so base + 192 is refused.
TEST(SchedulerSnapshot, ReturnTcbMustLieOnATcbBoundary) {
  uint8_t ram[0x200] = {};
  const uint32_t base = 0x80002000;
  // Stores the word little-endian, as the guest does, whatever the host's byte order.
  auto put = [](uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
  };
  struct Row {
    const char* name;
    uint32_t tcb;
    uint32_t array_bytes;
    uint32_t size;
    int reserved_byte;
    int expected;
  } rows[] = {
      {"none is always valid", 0, 0, 16, 0, 1},
      {"second TCB", base + 192, 4 * 192, 16, 0, 1},
      {"half-way into a TCB", base + 96, 4 * 192, 16, 0, 0},
      {"past the array", base + 192, 192, 16, 0, 0},
      {"no table", base, 0, 16, 0, 0},
      {"reserved byte set", 0, 0, 16, 1, 0},
      {"wrong size", 0, 0, 15, 0, 0},
  };
  for (const Row& row : rows) {
    // A row without an array clears the base as well, so the table is absent and not merely empty.
    put(ram + 0x110, row.array_bytes ? base : 0);
    put(ram + 0x114, row.array_bytes);
    uint8_t section[16] = {};
    put(section, row.tcb);
    section[9] = uint8_t(row.reserved_byte);
    EXPECT_EQ(psx_scheduler_snapshot_validate(section, row.size, ram), row.expected) << row.name;
  }
}

// Only the first character counts; unset or empty takes the default, which is the deterministic
// model unless a game configuration says otherwise (-1: no configuration pushed a default).
TEST(HleSchedulerSwitch, OnlyTheFirstCharacterCounts) {
  struct Row {
    const char* value;
    int set_default;
    int expected;
  } rows[] = {{nullptr, -1, 1}, {"", -1, 1}, {nullptr, 0, 0}, {"", 0, 0}, {"1", 0, 1}, {nullptr, 1, 1},
              {"0", 1, 0},      {"0yes", 1, 0}, {"no", 1, 1}, {"1", 1, 1}};
  for (const Row& row : rows) {
    TvChildEnv env;
    if (row.value)
      env.set.push_back({"PSX_HLE_SCHEDULER", row.value});
    else
      env.unset.push_back("PSX_HLE_SCHEDULER");
    // The variable and the pushed default are process-wide, so each row gets its own child and
    // returns the answer as the exit code. A set_default of -1 skips the push.
    const TvChildResult r = tv_run_in_child(env, [&row] {
      if (row.set_default >= 0) psx_hle_scheduler_set_default(row.set_default);
      return psx_hle_scheduler_enabled();
    });
    EXPECT_EQ(r.exit_code, row.expected) << (row.value ? row.value : "unset") << " default " << row.set_default;
  }
}

TEST(BiosRegistry, DuplicateNinthAndNull) {
  // Static because the registry keeps the pointers it is given, as psx_bios_find returning
  // &backends[1] shows.
  static PsxBiosIdentity ids[9];
  static PsxBiosBackend backends[9];
  const uint32_t start = psx_bios_registry_seeded_count();
  // The counts below, up to the limit of eight, hold only if nothing was registered before this
  // test.
  ASSERT_EQ(start, 0u);
  EXPECT_EQ(psx_bios_register(nullptr), 0);
  PsxBiosBackend no_identity = {};
  EXPECT_EQ(psx_bios_register(&no_identity), 0);
  for (int i = 0; i < 9; ++i) {
    ids[i] = {};
    // Entries 1 to 8 share one image id, yet 1 to 7 are all accepted: a duplicate is the same back
    // end, not the same id. A lookup then returns the earliest match.
    ids[i].image_id = i == 0 ? nullptr : "SCPH-1001";
    backends[i] = {};
    backends[i].identity = &ids[i];
  }
  EXPECT_EQ(psx_bios_register(&backends[0]), 1);
  // Registering the same back end again reports success but takes no second slot, so the count
  // stays at 1.
  EXPECT_EQ(psx_bios_register(&backends[0]), 1);
  EXPECT_EQ(psx_bios_registry_seeded_count(), 1u);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(psx_bios_register(&backends[i]), 1);
  EXPECT_EQ(psx_bios_register(&backends[8]), 0);
  EXPECT_EQ(psx_bios_registry_seeded_count(), 8u);
  EXPECT_EQ(psx_bios_find("SCPH-1001"), &backends[1]);  // the null image id of entry 0 is skipped
  EXPECT_EQ(psx_bios_find(nullptr), nullptr);
  EXPECT_EQ(psx_bios_bundled(), nullptr);
  EXPECT_EQ(psx_bios_has_selectable(), 1);
}

// The machine hears of each activation (its high-level BIOS calls start off), not of a refused one.
TEST_F(SchedulerTest, ActivationPublishesTheIdentity) {
  // Static because psx_bios_active and psx_bios_kernel_bodies point straight at these objects and
  // still do after the test body returns.
  static const uint32_t rows[2] = {1, 2};
  static const PsxBiosIdentity id = {0x500, 0x8000, 0x10000, 0, 0, 0x80000, 0x1234, 0, "ab", "SCPH-7001", 1};
  static const PsxBiosBackend b = {&id, nullptr, nullptr, rows, 2, nullptr, 0, nullptr};
  // SetUp has already activated kBackend through the recording table, so the count restarts here.
  s_calls.activations = 0;
  EXPECT_EQ(psx_bios_activate(nullptr), 0);
  EXPECT_EQ(s_calls.activations, 0);
  ASSERT_EQ(psx_bios_activate(&b), 1);
  EXPECT_EQ(s_calls.activations, 1);
  EXPECT_EQ(psx_bios_active, &b);
  EXPECT_EQ(psx_bios_image.crc32, 0x1234u);
  EXPECT_EQ(psx_bios_kernel_bodies, rows);
  EXPECT_EQ(psx_bios_kernel_body_count, 2u);
  EXPECT_EQ(psx_bios_is_entry(0x80001000), 0);
}

// Fibers.
int s_fiber_turns = 0;
PsxFiber* s_main_fiber = nullptr;

// Never returns: each switch into the fiber continues after its last psx_fiber_switch, goes round
// the loop, counts one turn and hands control back. s_main_fiber must be set before the first
// switch.
void fiber_ping(void*, PsxFiber*) {
  for (;;) {
    ++s_fiber_turns;
    psx_fiber_switch(s_main_fiber);
  }
}

TEST(Fibers, SwitchBackAndForth) {
  s_main_fiber = psx_fiber_convert_thread();
  ASSERT_NE(s_main_fiber, nullptr);
  EXPECT_EQ(psx_fiber_convert_thread(), s_main_fiber);
  // A request of 100 bytes is raised to the minimum stack size.
  PsxFiber* f = psx_fiber_create(100, fiber_ping, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(psx_fiber_stack_bytes(f), kPsxFiberMinStackBytes);
  // Switching to null or to the fiber already running does nothing, so the new fiber has not had a
  // turn yet.
  psx_fiber_switch(nullptr);
  psx_fiber_switch(s_main_fiber);
  EXPECT_EQ(s_fiber_turns, 0);
  for (int i = 1; i <= 3; ++i) {
    psx_fiber_switch(f);
    EXPECT_EQ(s_fiber_turns, i);
    EXPECT_EQ(psx_fiber_current(), s_main_fiber);
  }
  // The fiber is still suspended inside its endless loop here; it is destroyed from the main
  // fiber, not while it runs.
  psx_fiber_destroy(f);
}

TEST(Fibers, ThreadStackSizeSwitch) {
  // The variable counts kilobytes: unset gives 1024, 100 is raised to 256, and 2048 is taken as it
  // is.
  struct Row {
    const char* value;
    size_t bytes;
  } rows[] = {{nullptr, 1024 * 1024}, {"100", 256 * 1024}, {"2048", 2048 * 1024}};
  for (const Row& row : rows) {
    TvChildEnv env;
    if (row.value)
      env.set.push_back({"PSX_FIBER_STACK_KB", row.value});
    else
      env.unset.push_back("PSX_FIBER_STACK_KB");
    // An exit code is too narrow for a byte count, so the child makes the comparison itself and
    // reports only 0 or 1.
    const TvChildResult r =
        tv_run_in_child(env, [&] { return psx_fiber_thread_stack_bytes() == row.bytes ? 0 : 1; });
    EXPECT_EQ(r.exit_code, 0) << (row.value ? row.value : "unset");
  }
}

}  // namespace
