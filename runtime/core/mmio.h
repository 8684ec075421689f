// The I/O window 0x1F801000-0x1F803FFF: register decode to memory control, the interrupt controller
// and the devices, open-bus behaviour, and the memory-control snapshot section.
//
// Every access first catches all devices up to the current guest cycle. Addresses are physical.
// Unassigned registers read 0 and ignore stores, counted as open bus; expansion region 2
// (0x1F802000-0x1F803FFF) reads all ones and ignores stores, uncounted.
//
// Access widths follow the buses: the on-die registers (memory control, RAM size, interrupt control,
// DMA but for the channels' block control, timers, MDEC) ignore byte enables, so a narrow store
// latches its whole source register shifted to its lane; the serial ports' 16-bit registers take a
// byte store as a halfword; the SPU's 16-bit bus splits a word access in two halfword transactions.
#pragma once

#include <cstdint>

// Plain storage: their values change neither the address map nor any timing.
extern uint32_t mem_ctrl[16];  // 0x1F801000-0x1F80103F
extern uint32_t ram_size_reg;  // 0x1F801060
extern uint32_t cache_ctrl;    // 0xFFFE0130, reached through the bus's word paths

extern uint64_t g_mmio_access_count;
extern uint64_t g_shadow_mmio_hits;
extern uint32_t g_shadow_mmio_watch;  // 0 or 1: added to g_shadow_mmio_hits per access
extern uint64_t g_io_openbus_reads;
extern uint64_t g_io_openbus_writes;
extern uint64_t g_vblank_ack_count;

uint32_t mmio_read32(uint32_t address);
uint32_t mmio_read16(uint32_t address);  // value in the low 16 bits
uint32_t mmio_read8(uint32_t address);   // value in the low 8 bits
// The narrow stores take the store's source register whole.
void mmio_write32(uint32_t address, uint32_t value);
void mmio_write16(uint32_t address, uint32_t value);
void mmio_write8(uint32_t address, uint32_t value);

// Width 4 and 2 go to the word and half-word decode; anything else is a byte store.
void render_pass_mmio_write(uint32_t address, uint32_t value, uint32_t width);

// I_STAT acknowledge: lines written as 0 inside the lane clear, everything else keeps.
void interrupt_ack_status_masked(uint32_t lane_value, uint32_t lane_mask);
// I_MASK write: merge the lane, keep 11 lines, trace it, tell the serial port, refresh IP2.
void interrupt_write_mask_masked(uint32_t lane_value, uint32_t lane_mask, uint32_t width_bits);

// Zeroes mem_ctrl and ram_size_reg (cache_ctrl survives a bus reset).
void memory_control_reset();

// Snapshot section: 16 x mem_ctrl, ram_size_reg, cache_ctrl as little-endian u32; exactly 72 bytes.
constexpr uint32_t kMemoryControlSnapshotBytes = 72;
uint32_t memory_control_snapshot_bytes();
void memory_control_snapshot_write(uint8_t* buffer);
int memory_control_snapshot_read(const uint8_t* buffer, uint32_t size);

// I_MASK write trace: 4,096 entries of 20 bytes.
struct PsxImaskTraceEntry {
  uint32_t old_mask;
  uint32_t new_mask;
  uint32_t func_addr;
  uint32_t store_pc;
  uint8_t width_bits;
  uint8_t bit7_on;
  uint8_t bit7_off;
  uint8_t in_exception;
};
static_assert(sizeof(PsxImaskTraceEntry) == 20);
constexpr uint32_t kPsxImaskTraceEntries = 4096;

uint32_t memory_get_imask_bit7_set_count();
uint32_t memory_get_imask_bit7_clear_count();
// The ring; writes the next slot and the total write count through the non-null pointers.
const PsxImaskTraceEntry* memory_get_imask_trace(uint32_t* index_out, uint32_t* count_out);
