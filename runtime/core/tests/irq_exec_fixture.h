// Fixtures of the interrupt, trap, thread and timing tests: the real bus and interpreter, with a
// fresh interrupt state, cycle batch and instruction cache per test.
#pragma once

#include <cstring>
#include <functional>

#include "runtime/core/interrupts.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_threads.h"
#include "runtime/core/traps.h"
#include "runtime/exec/tests/exec_test_support.h"
#include "testing/child_process.h"

constexpr uint32_t kT0 = 8, kT1 = 9, kK0 = 26;

class CoreExecTest : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    interrupts_init();
    psx_icache_reset();
    g_psx_cyc_batch = 0;
  }
  uint64_t cycles() { return psx_get_cycle_count(); }
  // Cycles a call charges, the deferred batch included.
  uint64_t cost(const std::function<void()>& f) {
    const uint64_t before = cycles();
    f();
    return cycles() - before;
  }
};

class ThreadTest : public CoreExecTest {
 protected:
  static constexpr uint32_t kHeader = 0x80001000, kBase = 0x80002000;
  uint32_t tcb(int n) { return kBase + kPsxTcbBytes * uint32_t(n); }
  void SetUp() override {
    CoreExecTest::SetUp();
    psx_host_write_word(0x108, kHeader);
    psx_host_write_word(0x110, kBase);
    psx_host_write_word(0x114, 4 * kPsxTcbBytes);
    psx_host_write_word(kHeader, tcb(0));
    for (int n = 0; n < 4; ++n) psx_host_write_word(tcb(n), kPsxTcbOpen);
  }
};

