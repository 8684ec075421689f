/*
 * Runs BIOS code through the interpreter, opening the ROM window as a code span just for a
 * dispatch that starts there. psx_bios_interp_run loops over psx_bios_runner_dispatch, which sends
 * ROM addresses to psx_bios_interp_dispatch and lets RAM dispatches chain. The span is shared
 * state, so it is set and cleared around one call.
 */
#include "runtime/exec/bios_rom_dispatch.h"

namespace {

constexpr uint32_t kBiosRomLo = 0x1FC00000u, kBiosRomHi = 0x1FC80000u;

}  // namespace

int psx_bios_interp_dispatch(CPUState* cpu, uint32_t address, uint32_t stop) {
  // Drops the segment bits: 0xBFC00000 becomes 0x1FC00000.
  const uint32_t p = address & 0x1FFFFFFFu;
  if (p < kBiosRomLo || p >= kBiosRomHi) return dirty_ram_dispatch(cpu, address, stop);
  uint32_t lo = 0, hi = 0;
  dirty_ram_span_get(&lo, &hi);
  // A span already set (a render pass) is left alone.
  if (lo != 0 || hi != 0) return dirty_ram_dispatch(cpu, address, stop);
  dirty_ram_span_set(kBiosRomLo, kBiosRomHi);
  const int ran = dirty_ram_dispatch(cpu, address, stop);
  dirty_ram_span_set(0, 0);
  return ran;
}

int psx_bios_runner_dispatch(CPUState* cpu, uint32_t address, uint32_t stop, DirtyRamChainGate gate) {
  if ((address & 0x1FFFFFFFu) >= kBiosRomLo) return psx_bios_interp_dispatch(cpu, address, stop);
  if (gate) dirty_ram_chain_next_dispatch(gate);
  return dirty_ram_dispatch(cpu, address, stop);
}

bool psx_bios_runner_only_dispatches(uint32_t) { return true; }

void psx_bios_interp_run(CPUState* cpu, uint32_t address, uint32_t until) {
  cpu->pc = address;
  // An `until` of 0 means no stop address.
  while (cpu->pc != 0 && !(until != 0 && cpu->pc == until))
    if (!psx_bios_runner_dispatch(cpu, cpu->pc, until, psx_bios_runner_only_dispatches)) return;
}
