// The guest CPU's 4 KiB direct-mapped instruction cache: tags and captured words per cached word,
// miss cycles on the timeline, stores made while the cache is isolated, the snapshot section and the
// lockstep shadow copies; plus the per-instruction fetch entry of native code with its hooks.
// Emulator thread only.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

constexpr uint32_t kPsxIcacheEntries = 1024;
constexpr uint32_t kPsxIcacheSnapshotBytes = 9216;
constexpr uint32_t kPsxIcacheTagsOnlyBytes = 4096;

// Tag = full virtual address of the cached word; bit 1 set = invalid; reset value 1 matches nothing.
extern uint32_t g_psx_icache_tv[kPsxIcacheEntries];
extern uint32_t g_psx_icache_data[kPsxIcacheEntries];
extern uint8_t g_psx_icache_held[kPsxIcacheEntries];  // data captured from main RAM
extern int g_psx_icache_active;                        // -1 until resolved
// Raised by every write of a tag and every clearing of execution bits (g_dirty_ram_exec_pc_bitmap): a
// word once seen with its own address as tag and its execution bit set stays so while this holds.
extern uint32_t g_psx_fetch_marks_gen;

typedef void (*PsxStepBoundaryCallback)(CPUState* cpu, uint32_t pc, uint64_t cycle);
typedef void (*PsxInstructionHistogramCallback)(uint32_t pc);
extern PsxStepBoundaryCallback g_psx_cpu_step_boundary_callback;
// Set by the callback's owner: 1 when the callback would change nothing before any instruction until
// something other than plain instructions runs (a bus access that is not plain RAM, a device service,
// an exception, a coprocessor move). The interpreter skips the boundary meanwhile. 0 whenever another
// callback than the owner's is set.
typedef int (*PsxStepBoundaryQuiet)(const CPUState* cpu);
extern PsxStepBoundaryQuiet g_psx_cpu_step_boundary_quiet;
extern PsxInstructionHistogramCallback g_input_instruction_histogram_callback;
extern int g_input_instruction_histogram_active;

int psx_icache_reset();    // PSX_ICACHE resolved, stored in g_psx_icache_active and returned
int psx_icache_enabled();  // on unless PSX_ICACHE begins with "0"
void psx_icache_attach_ram(uint8_t* ram, uint32_t bytes);

void psx_icache_fetch_miss(CPUState* cpu, uint32_t pc);
void psx_icache_fetch(CPUState* cpu, uint32_t pc);
void psx_icache_fetch_fn(CPUState* cpu, uint32_t pc);

void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t address, uint32_t value);
void psx_icache_isolated_store(uint32_t address, uint32_t cache_ctrl);

int psx_icache_shadow_record_begin();
int psx_icache_shadow_replay_begin();
void psx_icache_shadow_replay_end();
void psx_icache_shadow_abort();

// Section: 1024 tags, 1024 data words (u32 LE), 1024 held bytes. A tags-only 4096-byte section is
// accepted on reading; its data is derived from current RAM.
uint32_t psx_icache_snapshot_bytes();
void psx_icache_snapshot_write(uint8_t* buffer);
int psx_icache_snapshot_validate(const uint8_t* buffer, uint32_t size);
int psx_icache_snapshot_read(const uint8_t* buffer, uint32_t size);
void psx_icache_rederive_data();

int psx_cpu_step_boundary_enabled(int flag);
void psx_cpu_step_boundary_fn(CPUState* cpu, uint32_t pc);
void input_instruction_histogram_sample(uint32_t pc);
