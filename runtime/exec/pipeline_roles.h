// Registers an instruction touches for the load-timing pipeline, shared by the interpreter's step and
// the decoded straight runs: bit 0 rs, 1 rt, 2 rd, 3 r31.
#pragma once

#include <cstdint>

constexpr uint8_t kPrimaryRoles[64] = {
    0, 9, 0, 8, 3, 3, 1, 1, 3, 3, 3, 3, 3, 3, 3, 2,  // REGIMM, JAL, branches, ALU immediates, LUI
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
    1, 1, 1, 1, 1, 1, 1, 0, 3, 3, 3, 3, 0, 0, 3, 0,  // LB-LWR; SB-SW, SWR
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
constexpr uint8_t kSpecialRoles[64] = {
    6, 0, 6, 6, 7, 0, 7, 7, 5, 5, 0, 0, 0, 0, 0, 0,  // shifts, JR/JALR
    4, 1, 4, 1, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0,  // MFHI/MTHI/MFLO/MTLO, MULT-DIVU
    7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 7, 7, 0, 0, 0, 0,  // ADD-NOR, SLT/SLTU
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

// The roles of a word.
constexpr uint8_t pipeline_roles(uint32_t word) {
  return (word >> 26) == 0 ? kSpecialRoles[word & 63] : kPrimaryRoles[word >> 26];
}
