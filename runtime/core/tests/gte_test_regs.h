// Register names and a setup/expectation record shared by the GTE test binaries.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/core/gte.h"

namespace gte_test {

namespace d {
// Names the GTE registers by number and moves lists of them in and out of a CPUState. Enumerators
// count from 0, so position is the register number: inserting or reordering one shifts all that
// follow, up to 31 in both banks. D and C build records that write_all and read_one route to the
// matching bank.
enum : uint32_t { VXY0, VZ0, VXY1, VZ1, VXY2, VZ2, RGBC, OTZ, IR0, IR1, IR2, IR3, SXY0, SXY1, SXY2, SXYP,
                  SZ0, SZ1, SZ2, SZ3, RGB0, RGB1, RGB2, RES1, MAC0, MAC1, MAC2, MAC3, IRGB, ORGB, LZCS, LZCR };
}
namespace c {
enum : uint32_t { RT11RT12, RT13RT21, RT22RT23, RT31RT32, RT33, TRX, TRY, TRZ, L11L12, L13L21, L22L23,
                  L31L32, L33, RBK, GBK, BBK, LR1LR2, LR3LG1, LG2LG3, LB1LB2, LB3, RFC, GFC, BFC, OFX, OFY,
                  H, DQA, DQB, ZSF3, ZSF4, FLAG };
}

struct Reg {
  bool ctrl;
  uint32_t n;
  // Value to write, or the value expected back; read_one ignores it.
  uint32_t v;
};
inline Reg D(uint32_t n, uint32_t v) { return {false, n, v}; }
inline Reg C(uint32_t n, uint32_t v) { return {true, n, v}; }
using Regs = std::vector<Reg>;

inline Regs operator+(Regs a, const Regs& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline void write_all(CPUState* cpu, const Regs& regs) {
  // List order matters, since a write to SXYP shifts the earlier SXY values.
  for (const Reg& r : regs) r.ctrl ? gte_write_ctrl(cpu, r.n, r.v) : gte_write_data(cpu, r.n, r.v);
}
inline uint32_t read_one(CPUState* cpu, const Reg& r) {
  return r.ctrl ? gte_read_ctrl(cpu, r.n) : gte_read_data(cpu, r.n);
}

}  // namespace gte_test
