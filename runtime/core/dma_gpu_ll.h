// DMA channel 2: the linked-list walk step machine and its statistics, and the host draw ranges
// through which mods hand over packet memory.
//
// The walk costs one guest cycle per header and per payload word (the begin step after a non-empty
// header is free). It calls back through an ops table so that the machine can be driven into any
// sink; channel 2 drives it into the GPU. Emulator thread only.
#pragma once

#include <cstdint>

struct DmaGpuLinkedList {
  uint8_t active;
  uint8_t stage;  // 1 read header, 2 begin node, 3 payload words
  uint8_t accepted;
  uint8_t fault;
  uint32_t start, node, next, count, emitted, countdown, node_count, node_budget, steps, rank;
};

struct DmaGpuLinkedListOps {
  uint32_t (*resolve_address)(void* user, uint32_t addr);
  uint32_t (*read_word)(void* user, uint32_t addr);  // required
  void (*observe_header)(void* user, uint32_t addr, uint32_t header);
  int (*begin_node)(void* user, uint32_t addr, uint32_t count);  // non-zero accepts the payload
  void (*emit_word)(void* user, uint32_t addr, uint32_t word);
  void (*complete)(void* user, int fault);
};

constexpr uint32_t kDmaLlEnd = 0x00FFFFFF;
constexpr uint32_t kDmaLlNodeBudget = 0x40000;
// A walk that has read this many headers inside one start has met a cyclic list.
constexpr uint32_t kDmaLlHoldNodeLimit = 0x7FFFF;

void dma_gpu_ll_start(DmaGpuLinkedList* walk, uint32_t address, uint32_t node_budget);
void dma_gpu_ll_cancel(DmaGpuLinkedList* walk);
uint32_t dma_gpu_ll_cycles_to_event(const DmaGpuLinkedList* walk);
void dma_gpu_ll_advance(DmaGpuLinkedList* walk, uint32_t cycles, const DmaGpuLinkedListOps* ops, void* user);

struct DmaGpuCancelRecord {
  uint32_t store_pc, chcr, nodes, steps, cycles, polls;
};
struct DmaGpuOtStats {
  uint64_t starts, restarts_other_addr, completions, cancels;
  uint32_t last_nodes, max_nodes, last_steps, max_steps;
  uint64_t last_cycles, max_cycles;
  uint8_t active;
  uint64_t chcr_polls, chcr_polls_active;
  uint32_t initiator_pc;
  uint32_t cancel_count;
  DmaGpuCancelRecord cancel_ring[8];
};
struct DmaGpuHoldStats {
  uint64_t holds, cycles, host_us, words, steps, exc_holds, exc_cycles, exc_host_us;
};
struct DmaGpuHoldRecord {
  uint64_t seq, start_cycle;
  uint32_t cycles, words, steps, host_us, frame, store_pc, madr;
  uint8_t in_exception, still_active;
};
constexpr uint32_t kDmaGpuHoldRing = 4096;

// Sets (bytes > 0) or clears host draw range 0 or 1; refused inside a host-output scope or for a
// range outside the mod GPU draw arena.
int psx_mod_set_host_gpu_draw_range(int index, uint32_t guest_address, uint32_t bytes);

DmaGpuOtStats* dma_debug_get_gpu_ot_stats(DmaGpuOtStats* out);
void dma_debug_get_gpu_hold(DmaGpuHoldStats* stats, const DmaGpuHoldRecord** ring);
void dma_debug_host_draw(uint64_t* nodes, uint64_t* words);
