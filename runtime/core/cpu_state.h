// Rules every holder of the CPU state follows: creation, the delayed-load commit, load retirement
// and the SR exception stack.
#pragma once

#include "runtime/core/psx_abi.h"

constexpr uint32_t kPsxResetVector = 0xBFC00000u;
constexpr uint32_t kPsxSrBev = 0x00400000u;
constexpr uint32_t kPsxExceptionVectorRom = 0xBFC00180u;
constexpr uint32_t kPsxExceptionVectorRam = 0x80000080u;

struct PsxBusCallbacks {
  PsxBusRead read_word;
  PsxBusWrite write_word;
  PsxBusRead read_half;
  PsxBusWrite write_half;
  PsxBusRead read_byte;
  PsxBusWrite write_byte;
};

// Zeroes the record, marks no load in flight and installs the bus callbacks. The reset pc and SR are
// set separately, once the BIOS and boot mode are settled.
void psx_cpu_state_create(CPUState* cpu, const PsxBusCallbacks& bus);

// Called by every writer of raw GTE words (creation, a state load, a fixture): the next register
// move then canonicalises the whole block before its own word, as if nothing were known about it.
inline void psx_cpu_gte_words_written_raw(CPUState* cpu) { cpu->gte_canonical = 0; }

// pc at the reset vector, SR with only BEV set.
void psx_cpu_state_reset_vector(CPUState* cpu);

// Makes a load still in its delay slot visible; done first by every trap entry and by the interpreter
// at each instruction boundary.
inline void psx_cpu_commit_delayed_load(CPUState* cpu) {
  if (cpu->delay_reg != 0) cpu->gpr[cpu->delay_reg & 31] = cpu->delay_value;
  cpu->delay_reg = 0;
  cpu->delay_aged = 0;
  cpu->gpr[0] = 0;
}

// Retires the load in flight into the absorb pipeline.
inline void psx_cpu_retire_load(CPUState* cpu) {
  uint8_t which = cpu->ld_which;
  cpu->read_absorb[which <= PSX_CPU_NO_REG ? which : PSX_CPU_NO_REG] = static_cast<uint8_t>(cpu->ld_absorb);
  cpu->read_fudge = which;
  cpu->read_absorb_which |= which & 0x1F;
  cpu->ld_which = PSX_CPU_NO_REG;
}

// The register value an outside observer should see: a value still in its delay slot shows as the
// pending one once the slot instruction has begun.
inline uint32_t psx_cpu_observed_gpr(const CPUState* cpu, unsigned index) {
  if (index != 0 && cpu->delay_aged == 1 && cpu->delay_reg == index) return cpu->delay_value;
  return cpu->gpr[index & 31];
}

// Exception entry pushes the interrupt-enable/kernel-user stack.
inline uint32_t psx_sr_exception_enter(uint32_t sr) { return (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu); }

// The runtime's own return paths pop it and clear the old pair (bits 4 and 5).
inline uint32_t psx_sr_exception_return(uint32_t sr) { return (sr & ~0x3Fu) | ((sr >> 2) & 0x0Fu); }

// RFE keeps the old pair in bits 4 and 5.
inline uint32_t psx_sr_rfe(uint32_t sr) { return (sr & ~0x0Fu) | ((sr >> 2) & 0x0Fu); }

inline uint32_t psx_exception_vector(uint32_t sr) {
  return (sr & kPsxSrBev) ? kPsxExceptionVectorRom : kPsxExceptionVectorRam;
}

constexpr uint32_t kPsxExcReservedInstruction = 0x0A;
constexpr uint32_t kPsxExcCoprocessorUnusable = 0x0B;
constexpr uint32_t kPsxCauseCeMask = 0x30000000u;  // coprocessor number of an unusable exception

// The Cause bits (exception code and CE) of the exception the CPU raises at decode instead of
// running `word` under status register `sr`, or 0 when it runs it. Unused primary and SPECIAL
// encodings, COP0 moves other than MFC0/CFC0/MTC0/CTC0 and COP0 commands other than RFE are reserved
// instructions. COP0's loads, stores and branches are unusable, and so is every COP1 and COP3
// instruction while SR bit 29 or 31 leaves that coprocessor off; with it on nothing answers and the
// instruction does nothing. COP2 and REGIMM words are their decoders' own business.
// Every decoder of guest instructions asks this one function.
constexpr uint32_t psx_cpu_refused_cause(uint32_t word, uint32_t sr) {
  constexpr uint32_t reserved = kPsxExcReservedInstruction << 2;
  constexpr auto unusable = [](uint32_t cop) { return (kPsxExcCoprocessorUnusable << 2) | (cop << 28); };
  // SPECIAL functions 01, 05, 0A, 0B, 0E, 0F, 14-17, 1C-1F, 28, 29, 2C-3F.
  constexpr uint64_t kSpecialReserved = 0xFFFFF300F0F0CC22ull;
  // Primary opcodes 14-1F, 27, 2C, 2D, 2F, 34-37, 3C-3F.
  constexpr uint64_t kPrimaryReserved = 0xF0F0B080FFF00000ull;
  const uint32_t op = word >> 26;
  switch (op) {
    case 0x00: return ((kSpecialReserved >> (word & 63)) & 1) ? reserved : 0;
    case 0x10: {
      const uint32_t rs = (word >> 21) & 31;
      if (rs & 16) return (word & 63) == 0x10 ? 0 : reserved;
      if (rs == 8) return unusable(0);
      return (rs & 1) || rs > 6 ? reserved : 0;
    }
    case 0x30:
    case 0x38: return unusable(0);
    case 0x11:
    case 0x31:
    case 0x39: return (sr & (1u << 29)) ? 0 : unusable(1);
    case 0x13:
    case 0x33:
    case 0x3B: return (sr & (1u << 31)) ? 0 : unusable(3);
    default: return ((kPrimaryReserved >> op) & 1) ? reserved : 0;
  }
}
