// Machine-state digests: CRC-32 fingerprints of fixed parts of the machine, cheap enough to take
// every few frames, grouped so that a mismatch also says where two machines differ (core, picture,
// sound and movie hardware, the other devices). Device blocks are the bytes the devices write for
// a save state. Emulator thread only, while no device is being advanced; scratch buffers are reused
// so that digests allocate nothing in steady state.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

struct NetplayCoreDigestParts {
  uint32_t cpu;
  uint32_t clock_irq;
  uint32_t timers;
  uint32_t ram;
  uint32_t dirty;
  uint32_t mod;   // the title netplay profile's digest, 0 without one
  uint32_t core;  // cpu, clock_irq, timers, ram, dirty (and mod when the profile has a digest)
};

void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* out);  // zeros without a CPU
uint32_t netplay_core_digest(const CPUState* cpu);
uint32_t netplay_master_digest(const CPUState* cpu);  // core, CD
uint32_t netplay_av_digest();
uint32_t netplay_spu_regs_digest();
uint32_t netplay_spu_digest();  // PSX_RB_SPU_DIG_REGS_ONLY=1 leaves SPU RAM out
uint32_t netplay_mdec_digest();
uint32_t netplay_aux_digest();  // SPU, MDEC
uint32_t netplay_cdrom_digest();
uint32_t netplay_spad_digest();
uint32_t netplay_dma_digest();
uint32_t netplay_sio_digest();  // the SIO block without its last section
uint32_t netplay_baseline_ext_digest();  // aux, CD, scratchpad, DMA, SIO
void netplay_sio_digest_parts(uint32_t out[5]);
