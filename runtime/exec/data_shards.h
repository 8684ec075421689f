// Guest call memoisation: the first call of a function key is recorded (bytes read, bytes written,
// result registers, cycles) into a data shard; a later call with the same key, the same r4..r7 and
// identical bytes in every read range is replayed instead of run. I/O, DMA, a thread switch, a
// re-entry or too much traffic poisons a recording. Shards also go to "PDS1" files for inspection.
// The bus and the guest thread switch feed the notes (declared below). Emulator thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/psx_abi.h"

constexpr uint32_t kDsTrackedBytes = 0x800400u;  // 8 MiB of RAM offsets, then the 1 KiB scratchpad
constexpr uint32_t kDsByteBudget = 0x400000u;
constexpr uint32_t kDsReplayStep = 2048u;  // cycles per charge of a replay

struct DsStats {
  uint64_t enters, replays, captures_armed, captures_ok, captures_poisoned, verify_fail, bytes_replayed, cyc_credited;
  uint32_t last_key, last_poison_key, shards, poison_mmio, poison_dma, poison_thread, poison_budget, poison_stale;
};

// Shard directory "<cache_root>/<game>/datashards"; both must be non-null.
void ds_init(const char* cache_root, const char* game);
void ds_set_enabled(int on);
// 1 when a shard was replayed (pc is already the return address); 0 to run the function.
int psx_datashard_enter(CPUState* cpu, uint32_t key);
void psx_datashard_ret(CPUState* cpu);
void ds_note_mmio();
// What a recording memoises against: guest loads and stores, DMA writes into RAM, thread switches.
void ds_note_write(uint32_t address, uint32_t width);
void ds_note_read(uint32_t address, uint32_t width);
void ds_note_dma_write(uint32_t address, uint32_t width);
void ds_note_thread_switch();
void ds_stats_json(char* buf, size_t size);
const DsStats& ds_stats();
// Tests only: called after each replay charge with its cycles and the interrupt check's resume pc.
void ds_set_replay_step_hook(void (*hook)(uint32_t cycles, uint32_t resume_pc));
