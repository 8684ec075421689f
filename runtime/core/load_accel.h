// Cycle-timed loads: a bus read plus the R3000 load pipeline timing (region latency, I/O wait states,
// the overlap later instructions may absorb). The faithful GPU timing model has its own form,
// source_bus_load. Emulator thread only.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

// dep_mask: bit n for each general register the load instruction reads or writes (bit 0 ignored).
uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t address, uint32_t target_reg, uint32_t dep_mask);
uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t address, uint32_t target_reg, uint32_t dep_mask);
uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t address, uint32_t target_reg, uint32_t dep_mask);
void psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t address, uint32_t target_reg, uint32_t dep_mask);
// The main-RAM word load as generated code does it in line: pipeline timing without the DMA read
// penalty and the poll-proof charge (only the read when the load timing is off). The caller has
// checked that the address is main RAM and that no lockstep, memoisation or DMA read wait applies.
uint32_t psx_cyc_load_word_ram_inline(CPUState* cpu, uint32_t address, uint32_t target_reg, uint32_t dep_mask);
uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t address);

// PSX_LOAD_DELAY, read once: 1 unless set beginning with "0". -1 until read.
extern int g_psx_load_delay;  // PSX_LOAD_DELAY once read, -1 before
int psx_load_delay_resolve();
inline int psx_load_delay_enabled() { return g_psx_load_delay >= 0 ? g_psx_load_delay : psx_load_delay_resolve(); }
// PSX_POLL_PROOF as the pipeline model reads it (cached): the extra cycles of every RAM load.
int psx_load_poll_proof();

// The latency a held answer's load of `width` bytes (1 or 4) at physical I/O address p is charged as
// (the DMA read wait apart), once the I/O wait model is read; 0 while no load may take a held answer.
uint32_t psx_held_io_load_latency(uint32_t physical_address, uint32_t width);

uint32_t source_bus_load(CPUState* cpu, uint32_t address, uint32_t target_reg, uint32_t dep_mask, uint32_t width,
                         int timing_only, int cop_load);
