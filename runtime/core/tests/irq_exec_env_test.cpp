// Cases that depend on environment switches: each runs in a child of a parent that never read them.
#include "runtime/core/tests/irq_exec_fixture.h"

namespace {

using namespace mips;

TEST_F(CoreExecTest, LoadSettings) {
  psx_host_write_word(0x80010000, 0x12345678);
  struct Row {
    TvChildEnv env;
    uint32_t address;
    uint64_t cycles;
  };
  // A plain RAM word costs 8, so the polling row expects those 8 and 8 more, while the scratchpad
  // stays at 1 under the same setting. With the I/O wait switched off, the last row keeps only the
  // base latency of 2: 1 + 2 + 2 - 2 + 2 = 5.
  for (const Row& r : {Row{{{{"PSX_LOAD_DELAY", "0"}}, {}}, 0x80010000, 0},
                       Row{{{{"PSX_POLL_PROOF", "8"}}, {}}, 0x80010000, 8 + 8},
                       Row{{{{"PSX_POLL_PROOF", "8"}}, {}}, 0x1F800000, 1},
                       Row{{{{"PSX_MMIO_WAIT", "0"}}, {}}, 0x1F801C00, 1 + 2 + 2 - 2 + 2}}) {
    // The lambda's result becomes the child's exit code, which tells the failures apart: 2 for a
    // wrong value, 1 for a wrong cycle count.
    const TvChildResult res = tv_run_in_child(r.env, [&] {
      const uint64_t before = psx_get_cycle_count();
      const uint32_t v = psx_cyc_load_word_slow(&cpu, r.address, kT0, 0);
      if (r.address == 0x80010000 && v != 0x12345678) return 2;
      return psx_get_cycle_count() - before == r.cycles ? 0 : 1;
    });
    EXPECT_EQ(res.exit_code, 0) << r.env.set[0].first << " at " << std::hex << r.address;
  }
}

TEST_F(CoreExecTest, FatalTrapsSayWhy) {
  struct Row {
    const char* name;
    std::function<void()> run;
    const char* text;
  };
  // Each row must end the child from inside its trap. If the trap returned, the child would exit
  // with 0 and fail the exit code check, even with the right text printed.
  const Row rows[] = {
      {"syscall", [&] { cpu.gpr[4] = 7; cpu.pc = 0x80100010; psx_syscall(&cpu, 0); },
       "SYSCALL 7 with no handler @ PC=0x80100010"},
      {"break", [&] { psx_break(&cpu, 0x12, 0x80100020); }, "BREAK @ PC=0x80100020, code=0x00012"},
      {"overflow", [&] { cpu.pc = 0x80100030; psx_arith_overflow(&cpu); }, "OVERFLOW @ PC=0x80100030"},
      {"misaligned", [&] { psx_unknown_dispatch(&cpu, 0x80100042, 0x00100042); },
       "DISPATCH FATAL: misaligned target 0x80100042"},
      {"unknown", [&] { psx_unknown_dispatch(&cpu, 0x80100100, 0x00100100); },
       "FAIL-FAST unknown dispatch: addr=0x80100100"},
      {"sentinel tcb", [&] { psx_save_context_to_tcb(&cpu, 0x80002000, kPsxExceptionSentinel); },
       "fatal: exception sentinel 0x80000048 persisted in TCB 0x80002000 resume PC (save_context_to_tcb)"},
  };
  for (const Row& r : rows) {
    const TvChildResult res = tv_run_in_child({{}, {"PSX_FAIL_FAST_UNKNOWN_DISPATCH"}}, [&] {
      r.run();
      return 0;
    });
    EXPECT_EQ(res.exit_code, 1) << r.name;
    // Both output streams are searched, so the test does not depend on which one a trap writes to.
    EXPECT_NE((res.out + res.err).find(r.text), std::string::npos) << r.name << ": " << res.out << res.err;
  }
  // Misaligned targets halt even when unknown dispatches are survived.
  const TvChildResult res = tv_run_in_child({{{"PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0"}}, {}}, [&] {
    psx_unknown_dispatch(&cpu, 0x80100100, 0x00100100);
    // With fail-fast off, the unknown dispatch comes back with a pc of 0. Exit code 3 marks a
    // different pc, and 0 would mean that the misaligned target was survived, so only the halt
    // gives 1.
    if (cpu.pc != 0) return 3;
    psx_unknown_dispatch(&cpu, 0x80100042, 0x00100042);
    return 0;
  });
  EXPECT_EQ(res.exit_code, 1);
}

// Both rows leave thread 0 current with its register intact, but by different routes: a switch to
// itself continues after the SYSCALL, while a closed target resumes thread 0 at its saved address.
// The two settings of the scheduler switch must agree on this.
TEST_F(ThreadTest, ChangeThreadWithoutSwitch) {
  struct Row {
    const char* name;
    uint32_t target_status;
    int target;
    uint32_t pc;  // 0 = continue after the SYSCALL
  };
  // Offset 136 of a TCB is the resume address. It matches the return address given to the caller
  // below.
  psx_host_write_word(tcb(0) + 136, 0x80107000);
  for (int hle : {0, 1}) {
    for (const Row& r : {Row{"self", kPsxTcbOpen, 0, 0}, Row{"closed target", kPsxTcbClosed, 2, 0x80107000}}) {
      const TvChildResult res = tv_run_in_child({{{"PSX_HLE_SCHEDULER", hle ? "1" : "0"}}, {}}, [&] {
        psx_host_write_word(tcb(2), r.target_status);
        // Register r is saved at offset 8 + 4 * r, so this is r16. The saved copy equals the live
        // one, and r16 reads 0x5555 whether or not a restore takes place.
        psx_host_write_word(tcb(0) + 8 + 4 * 16, 0x5555);
        cpu.gpr[16] = 0x5555;
        cpu.gpr[31] = 0x80107000;  // the caller's return address: its resume point once saved
        cpu.gpr[4] = 3;
        cpu.gpr[5] = tcb(r.target);
        cpu.pc = kCode;
        psx_syscall(&cpu, 0);
        if (cpu.pc != r.pc) return 2;
        return cpu.gpr[16] == 0x5555 && psx_sched_current_tcb(&cpu) == tcb(0) ? 0 : 3;
      });
      EXPECT_EQ(res.exit_code, 0) << r.name << " hle=" << hle << res.err;
    }
  }
}

TEST_F(ThreadTest, SchedulerRefusesASentinelResumeAddress) {
  const TvChildResult res = tv_run_in_child({}, [&] {
    // The sentinel is written straight into the TCB, because the save function refuses to store
    // it; this reaches the check on the restore side.
    psx_host_write_word(tcb(0) + 136, kPsxExceptionSentinel);
    psx_restore_context_from_tcb(&cpu, tcb(0));
    return 0;
  });
  EXPECT_EQ(res.exit_code, 1);
  EXPECT_NE((res.out + res.err).find("persisted in TCB 0x80002000 resume PC (restore_context_from_tcb)"),
            std::string::npos)
      << res.out << res.err;
}

// Fiber model: each ChangeThread parks the caller; a thread that switches back resumes its caller.
TEST_F(ThreadTest, FiberChangeThreadRoundTrip) {
  const TvChildResult res = tv_run_in_child({{{"PSX_HLE_SCHEDULER", "0"}}, {}}, [&] {
    static CPUState* s_cpu;
    // The dispatch lambda has to convert to a plain function pointer and so cannot capture; the
    // visit count it shares with the test must be static.
    static int s_visits;
    s_cpu = &cpu;
    s_visits = 0;
    static const PsxBiosIdentity id = {0, 0, 0, 0, 0, 0, 0, 0, "", "threads", 0};
    static const PsxBiosBackend b = {&id,
                                     [](CPUState* c, uint32_t) {
                                       // Stands in for the code of thread 1: it counts the visit
                                       // and at once asks to change back to thread 0 with the same
                                       // system call.
                                       ++s_visits;
                                       c->gpr[4] = 3;
                                       c->gpr[5] = kBase;  // back to thread 0
                                       c->gpr[31] = 0x80108000;
                                       psx_syscall(c, 0);
                                     },
                                     nullptr, nullptr, 0, nullptr, 0, nullptr};
    psx_bios_activate(&b);
    // Gives thread 1 a resume address, so the switch has somewhere to start it.
    psx_host_write_word(kBase + kPsxTcbBytes + 136, 0x80106000);
    cpu.gpr[4] = 3;
    cpu.gpr[5] = kBase + kPsxTcbBytes;
    cpu.gpr[31] = 0x80104000;
    cpu.pc = kCode;
    psx_syscall(s_cpu, 0);
    // One visit shows that thread 1 ran, and a pc of 0 means that the first caller simply
    // continues after its SYSCALL.
    return s_visits == 1 && cpu.pc == 0 && psx_sched_current_tcb(&cpu) == kBase ? 0 : 2;
  });
  EXPECT_EQ(res.exit_code, 0) << res.err;
}

}  // namespace
