// A machine for interpreter tests: zeroed RAM and ROM, one CPU record, and a back-end that carries
// no native code (its dispatch runs the dispatcher until the code returns or a stop is reached).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "diag/diag_services.h"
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
#include "runtime/core/psx_threads.h"
#include "runtime/core/tests/core_test_machine.h"
#include "runtime/core/traps.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/func_override.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

// Instruction encoders (MIPS I).
namespace mips {
// The opcode field stays 0, and the order is rs, rt, rd, unlike the destination-first wrappers
// below. Nothing is masked, so a register number above 31 would spill into the next field. For
// example, addu(3, 1, 2) gives 0x00221821.
inline uint32_t r(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
  return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
// The mask keeps a negative immediate's sign bits out of the register and opcode fields: addiu(8,
// 8, -1) gives 0x2508FFFF.
inline uint32_t i(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }
inline uint32_t nop() { return 0; }
inline uint32_t addu(uint32_t d, uint32_t s, uint32_t t) { return r(0x21, s, t, d); }
inline uint32_t add(uint32_t d, uint32_t s, uint32_t t) { return r(0x20, s, t, d); }
inline uint32_t sub(uint32_t d, uint32_t s, uint32_t t) { return r(0x22, s, t, d); }
inline uint32_t div_(uint32_t s, uint32_t t) { return r(0x1A, s, t, 0); }
inline uint32_t divu(uint32_t s, uint32_t t) { return r(0x1B, s, t, 0); }
inline uint32_t mult(uint32_t s, uint32_t t) { return r(0x18, s, t, 0); }
inline uint32_t mfhi(uint32_t d) { return r(0x10, 0, 0, d); }
inline uint32_t mflo(uint32_t d) { return r(0x12, 0, 0, d); }
inline uint32_t jr(uint32_t s) { return r(0x08, s, 0, 0); }
inline uint32_t jalr(uint32_t d, uint32_t s) { return r(0x09, s, 0, d); }
inline uint32_t addiu(uint32_t t, uint32_t s, int32_t imm) { return i(0x09, s, t, uint32_t(imm)); }
inline uint32_t addi(uint32_t t, uint32_t s, int32_t imm) { return i(0x08, s, t, uint32_t(imm)); }
inline uint32_t ori(uint32_t t, uint32_t s, uint32_t imm) { return i(0x0D, s, t, imm); }
inline uint32_t lui(uint32_t t, uint32_t imm) { return i(0x0F, 0, t, imm); }
inline uint32_t lw(uint32_t t, int32_t off, uint32_t base) { return i(0x23, base, t, uint32_t(off)); }
inline uint32_t lh(uint32_t t, int32_t off, uint32_t base) { return i(0x21, base, t, uint32_t(off)); }
inline uint32_t lwl(uint32_t t, int32_t off, uint32_t base) { return i(0x22, base, t, uint32_t(off)); }
inline uint32_t lwr(uint32_t t, int32_t off, uint32_t base) { return i(0x26, base, t, uint32_t(off)); }
inline uint32_t sw(uint32_t t, int32_t off, uint32_t base) { return i(0x2B, base, t, uint32_t(off)); }
inline uint32_t swl(uint32_t t, int32_t off, uint32_t base) { return i(0x2A, base, t, uint32_t(off)); }
// The offset counts instructions from the delay slot, not bytes: a branch at A lands on A + 4 + 4
// * off, so -1 branches to itself.
inline uint32_t beq(uint32_t s, uint32_t t, int32_t off) { return i(0x04, s, t, uint32_t(off)); }
inline uint32_t bne(uint32_t s, uint32_t t, int32_t off) { return i(0x05, s, t, uint32_t(off)); }
// Only address bits 2 to 27 fit, so j(0x80100000) encodes as 0x08040000. The CPU takes the top
// four bits from the delay slot's address, which must therefore share the target's 256 MB region.
inline uint32_t j(uint32_t target) { return 0x08000000u | ((target >> 2) & 0x03FFFFFF); }
inline uint32_t jal(uint32_t target) { return 0x0C000000u | ((target >> 2) & 0x03FFFFFF); }
// Here t is the general register and d the coprocessor 0 register, in both directions of the move.
inline uint32_t mtc0(uint32_t t, uint32_t d) { return 0x40800000u | t << 16 | d << 11; }
inline uint32_t mfc0(uint32_t t, uint32_t d) { return 0x40000000u | t << 16 | d << 11; }
inline uint32_t rfe() { return 0x42000010u; }
}  // namespace mips

class ExecTest : public ::testing::Test {
 public:
  static constexpr uint32_t kCode = 0x80100000u;  // a page nothing else uses
  static constexpr uint32_t kData = 0x80180000u;

 protected:
  CPUState cpu{};

  void SetUp() override {
    core_test_fresh_machine(&cpu);
    // The memory and interrupt code get pointers into this fixture's own CPU record, so TearDown
    // has to withdraw them before the record is destroyed.
    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    // Both bounds are globals that tests change, so they return to 0 here; a test sets its own
    // values after SetUp.
    g_overlay_region_floor = 0;
    g_text_image_lo = 0;
    // A fatal failure here makes GoogleTest skip the test body.
    ASSERT_EQ(psx_bios_activate(backend()), 1);
  }

  void TearDown() override {
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
  }

  // Writes the words at `at` and marks their pages interpretable, as a program loader does.
  static void load(uint32_t at, std::initializer_list<uint32_t> words) { load(at, std::vector<uint32_t>(words)); }
  // The address should be word aligned, as word k goes to at + 4 * k.
  static void load(uint32_t at, const std::vector<uint32_t>& words) {
    for (size_t k = 0; k < words.size(); ++k) psx_host_write_word(at + 4 * uint32_t(k), words[k]);
    // The mask turns a segment address into a RAM offset, 0x80100000 into 0x100000; the length is
    // in bytes, so three words mark 12.
    dirty_ram_mark_executable_range(at & 0x1FFFFFu, uint32_t(words.size() * 4));
  }

  // Runs from `at` until `stop` is the next address (or the code leaves interpretable RAM).
  int run(uint32_t at, uint32_t stop) {
    cpu.pc = at;
    int handled = 1;
    // Each dispatch leaves the next address in pc, which feeds the following one. The cap of 64
    // keeps looping code from hanging the test.
    for (int guard = 0; guard < 64 && handled && cpu.pc != 0 && cpu.pc != stop; ++guard)
      handled = dirty_ram_dispatch(&cpu, cpu.pc, stop);
    // This is the last dispatch's answer. It is also 1 when nothing ran because at equals stop, or
    // when the cap was reached, so tests check pc as well.
    return handled;
  }

  // The gate an interrupt handler's dispatches run with, as a runner's nested loop gives (null: none).
  static inline DirtyRamChainGate handler_gate = nullptr;

  static void backend_dispatch(CPUState* c, uint32_t a) {
    // The first pass dispatches the address given, later ones follow pc. A pc of 0 on entry runs
    // nothing, whatever the address.
    while (c->pc != 0) {
      // A gate serves one dispatch only, so it is set again on every pass.
      if (handler_gate) dirty_ram_chain_next_dispatch(handler_gate);
      if (!dirty_ram_dispatch(c, a, 0)) break;
      a = c->pc;
    }
  }
  // The gate a call's dispatches run with, as psxrun's nested loop gives (null: none).
  static inline DirtyRamChainGate call_gate = nullptr;
  // Shared by all tests and not reset by SetUp, so compare it with a value read beforehand.
  static inline uint64_t backend_calls = 0;  // calls the backend made
  static void backend_call(CPUState* c, uint32_t a, uint32_t ret) {
    ++backend_calls;
    c->pc = a;
    for (int guard = 0; guard < 1000 && c->pc != 0 && c->pc != ret; ++guard) {
      if (call_gate) dirty_ram_chain_next_dispatch(call_gate);
      if (!dirty_ram_dispatch(c, c->pc, ret)) break;
    }
    // Reaching the return address is reported as pc 0. After a refusal or 1000 dispatches, pc
    // keeps the address where execution stopped.
    if (c->pc == ret) c->pc = 0;
  }
  static const PsxBiosBackend* backend() {
    // Static storage keeps the backend and the identity it points to valid after this function
    // returns, and every SetUp activates the same object.
    static const PsxBiosIdentity id = {0, 0, 0, 0, 0, 0, 0, 0, "", "exec-test", 0};
    static const PsxBiosBackend b = {&id, backend_dispatch, backend_call, nullptr, 0, nullptr, 0, nullptr};
    return &b;
  }
};
