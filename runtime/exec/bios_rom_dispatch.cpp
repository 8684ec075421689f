#include "runtime/exec/bios_rom_dispatch.h"

#include "runtime/exec/dirty_ram_interp.h"

namespace {

constexpr uint32_t kBiosRomLo = 0x1FC00000u, kBiosRomHi = 0x1FC80000u;

}  // namespace

int psx_bios_interp_dispatch(CPUState* cpu, uint32_t address, uint32_t stop) {
  const uint32_t p = address & 0x1FFFFFFFu;
  uint32_t lo = 0, hi = 0;
  dirty_ram_span_get(&lo, &hi);
  // A span already set (a render pass) is left alone.
  if (p < kBiosRomLo || p >= kBiosRomHi || lo != 0 || hi != 0) return dirty_ram_dispatch(cpu, address, stop);
  dirty_ram_span_set(kBiosRomLo, kBiosRomHi);
  const int ran = dirty_ram_dispatch(cpu, address, stop);
  dirty_ram_span_set(0, 0);
  return ran;
}
