/* Binary records shared with separately compiled guest code (native shards, BIOS modules).
 *
 * Generated C code reads and writes these fields directly, so field order, widths and natural
 * alignment are a binary contract: any change here needs a new shard ABI number, a new BIOS-module
 * ABI number and a new code-generation hash. The asserts below pin every offset. This header must
 * stay valid C11 as well as C++.
 */
#ifndef TESSIVANE_RUNTIME_CORE_PSX_ABI_H
#define TESSIVANE_RUNTIME_CORE_PSX_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define PSX_ABI_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PSX_ABI_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

typedef uint32_t (*PsxBusRead)(uint32_t guest_address);
typedef void (*PsxBusWrite)(uint32_t guest_address, uint32_t value);

/* Register-index slot meaning "no register" in the load-timing fields. */
#define PSX_CPU_NO_REG 32u

/* COP0 registers the runtime addresses by number. */
#define PSX_COP0_BPC_TARGET 6u /* branch target when an interrupt hits a delay slot */
#define PSX_COP0_BADVADDR 8u
#define PSX_COP0_SR 12u
#define PSX_COP0_CAUSE 13u
#define PSX_COP0_EPC 14u

/* The emulated R3000. Exactly one instance exists; every guest-executing function borrows it. */
typedef struct CPUState {
  uint32_t gpr[32]; /* r0 always reads 0: whoever writes by index re-zeroes it */
  uint32_t pc;
  uint32_t hi;
  uint32_t lo;
  uint32_t cop0[32];
  uint32_t gte_data[32]; /* COP2 data registers in their architectural 32-bit form */
  uint32_t gte_ctrl[32]; /* COP2 control registers */

  /* Guest memory is reached only through these; generated code never does address arithmetic. */
  PsxBusRead read_word;
  PsxBusWrite write_word;
  PsxBusRead read_half;
  PsxBusWrite write_half;
  PsxBusRead read_byte;
  PsxBusWrite write_byte;

  uint64_t muldiv_ready_cycle; /* guest cycle at which HI/LO hold the last result */
  uint64_t gte_ready_cycle;    /* guest cycle at which the last GTE command completes */

  /* Load-timing pipeline. Index 32 of read_absorb is the "no register" slot. */
  uint8_t read_absorb[33];  /* stall cycles a later access may absorb, per register */
  uint8_t read_absorb_which; /* register whose read_absorb entry the next timed access consumes */
  uint8_t read_fudge;        /* register of the load retired last, 32 = none */
  uint8_t ld_which;          /* register of the load in flight, 32 = none */
  uint32_t ld_absorb;        /* stall cycles the in-flight load leaves behind when it retires */

  /* Interpreter load-delay slot. */
  uint32_t delay_reg;   /* register still inside its delay slot, 0 = none */
  uint32_t delay_value; /* value it receives once the slot has passed */
  uint32_t delay_aged;  /* 1 once the delay-slot instruction has begun */
} CPUState;

PSX_ABI_ASSERT(offsetof(CPUState, gpr) == 0, "CPUState.gpr");
PSX_ABI_ASSERT(offsetof(CPUState, pc) == 128, "CPUState.pc");
PSX_ABI_ASSERT(offsetof(CPUState, hi) == 132, "CPUState.hi");
PSX_ABI_ASSERT(offsetof(CPUState, lo) == 136, "CPUState.lo");
PSX_ABI_ASSERT(offsetof(CPUState, cop0) == 140, "CPUState.cop0");
PSX_ABI_ASSERT(offsetof(CPUState, gte_data) == 268, "CPUState.gte_data");
PSX_ABI_ASSERT(offsetof(CPUState, gte_ctrl) == 396, "CPUState.gte_ctrl");
PSX_ABI_ASSERT(offsetof(CPUState, read_word) == 528, "CPUState.read_word");
PSX_ABI_ASSERT(offsetof(CPUState, write_word) == 536, "CPUState.write_word");
PSX_ABI_ASSERT(offsetof(CPUState, read_half) == 544, "CPUState.read_half");
PSX_ABI_ASSERT(offsetof(CPUState, write_half) == 552, "CPUState.write_half");
PSX_ABI_ASSERT(offsetof(CPUState, read_byte) == 560, "CPUState.read_byte");
PSX_ABI_ASSERT(offsetof(CPUState, write_byte) == 568, "CPUState.write_byte");
PSX_ABI_ASSERT(offsetof(CPUState, muldiv_ready_cycle) == 576, "CPUState.muldiv_ready_cycle");
PSX_ABI_ASSERT(offsetof(CPUState, gte_ready_cycle) == 584, "CPUState.gte_ready_cycle");
PSX_ABI_ASSERT(offsetof(CPUState, read_absorb) == 592, "CPUState.read_absorb");
PSX_ABI_ASSERT(offsetof(CPUState, read_absorb_which) == 625, "CPUState.read_absorb_which");
PSX_ABI_ASSERT(offsetof(CPUState, read_fudge) == 626, "CPUState.read_fudge");
PSX_ABI_ASSERT(offsetof(CPUState, ld_which) == 627, "CPUState.ld_which");
PSX_ABI_ASSERT(offsetof(CPUState, ld_absorb) == 628, "CPUState.ld_absorb");
PSX_ABI_ASSERT(offsetof(CPUState, delay_reg) == 632, "CPUState.delay_reg");
PSX_ABI_ASSERT(offsetof(CPUState, delay_value) == 636, "CPUState.delay_value");
PSX_ABI_ASSERT(offsetof(CPUState, delay_aged) == 640, "CPUState.delay_aged");
PSX_ABI_ASSERT(sizeof(CPUState) == 648, "CPUState size");

#ifdef __cplusplus
}
#endif

#endif
