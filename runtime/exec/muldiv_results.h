// The multiplier's results, shared by the interpreter's step and its decoded blocks.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cpu_timing.h"

// MULT, MULTU, DIV, DIVU (funct 0x18-0x1B) with the multiplier's busy cycles; the division's
// special cases are the hardware's (by zero, and 0x80000000 / -1).
// The results into hi and lo; returns the busy cycles.
inline uint32_t muldiv_results(CPUState* cpu, uint32_t funct, uint32_t a, uint32_t b) {
  if (funct == 0x18) {
    const int64_t p = int64_t(int32_t(a)) * int64_t(int32_t(b));
    cpu->lo = static_cast<uint32_t>(p);
    cpu->hi = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
    return psx_mult_latency_s(a);
  }
  if (funct == 0x19) {
    const uint64_t p = uint64_t(a) * uint64_t(b);
    cpu->lo = static_cast<uint32_t>(p);
    cpu->hi = static_cast<uint32_t>(p >> 32);
    return psx_mult_latency_u(a);
  }
  if (funct == 0x1A) {
    if (b == 0) {
      cpu->hi = a;
      cpu->lo = int32_t(a) < 0 ? 1u : 0xFFFFFFFFu;
    } else if (a == 0x80000000u && b == 0xFFFFFFFFu) {
      cpu->hi = 0;
      cpu->lo = 0x80000000u;
    } else {
      cpu->lo = static_cast<uint32_t>(int32_t(a) / int32_t(b));
      cpu->hi = static_cast<uint32_t>(int32_t(a) % int32_t(b));
    }
    return 37;
  }
  if (b == 0) {
    cpu->lo = 0xFFFFFFFFu;
    cpu->hi = a;
  } else {
    cpu->lo = a / b;
    cpu->hi = a % b;
  }
  return 37;
}

