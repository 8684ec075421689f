// Registers an instruction touches for the load-timing pipeline, shared by the interpreter's step and
// the decoded straight runs and hot blocks: bit 0 rs, 1 rt, 2 rd, 3 r31. And the pipeline's steps as
// decoded code takes them.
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

// The pipeline's steps on a holder of its fields as the CPU record has them (ra: the absorb entries,
// which, fudge, ld, ld_absorb), charging through charge(cycles).
struct PipelineSteps {
  static uint32_t slot(uint32_t r) { return r <= 32u ? r : 32u; }
  // The absorb step: the entry the next access consumes absorbs the cycle, else it is charged.
  template <class P, class Charge>
  [[gnu::always_inline]] static void absorb_or_charge(P& p, Charge&& charge) {
    uint8_t& a = p.ra[slot(p.which)];
    if (a != 0)
      --a;
    else
      charge(1);
  }
  // The load in flight retires into its register's entry.
  template <class P>
  [[gnu::always_inline]] static void retire(P& p) {
    p.ra[slot(p.ld)] = static_cast<uint8_t>(p.ld_absorb);
    p.fudge = p.ld;
    p.which |= p.ld & 31;
    p.ld = 32;
  }
  // A main-RAM load's timing: 5 cycles a later access may absorb, 2 more with none in flight.
  template <class P, class Charge>
  [[gnu::always_inline]] static void ram_load(P& p, uint32_t rs, uint32_t rt, Charge&& charge) {
    io_load(p, rs, rt, 5, charge);
  }
  // A load whose latency is lat (a held I/O answer's: the register's), the same steps.
  template <class P, class Charge>
  [[gnu::always_inline]] static void io_load(P& p, uint32_t rs, uint32_t rt, uint32_t lat, Charge&& charge) {
    absorb_or_charge(p, charge);
    if (rs != 0) p.ra[rs] = 0;
    if (rt == p.ld) p.ld = 0;
    const uint32_t w = p.ld;
    retire(p);
    p.ra[slot((w & 31) | p.which)] = 0;
    p.which = 0;
    p.ld_absorb = lat;
    charge(lat + (w == 32 ? 2 : 0));
    p.ld = rt;
  }
};
