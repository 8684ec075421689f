// The DMA controller at 0x1F801080-0x1F8010FF: seven channels (0 MDEC in, 1 MDEC out, 2 GPU,
// 3 CD-ROM, 4 SPU, 5 PIO, 6 OTC), DPCR, DICR and interrupt line 3.
//
// A channel start either moves its words at once (SPU, PIO, OTC, GPUREAD) with a delayed completion,
// or starts an asynchronous job that dma_advance moves forward on the guest cycle timeline (GPU
// block feed and linked-list walk, CD-ROM, MDEC). DICR bit 31 is derived on every read:
// bit 15 | (bit 23 & any of bits 24-30); every interrupt is a 0-to-1 change of that output.
// Opt-in source timing models (PSX_GPU_DMA_MODEL, PSX_CD_DMA_MODEL, PSX_INPUT_ROUTE_DMA_MODEL, or
// the MDEC's own source model) run some channels as 128-cycle rows instead. Emulator thread only.
#pragma once

#include <cstdint>

constexpr uint32_t kDmaDefaultDpcr = 0x07654321;

struct DmaTraceEntry {
  uint64_t seq;
  uint64_t cycle;
  uint32_t frame;
  uint32_t kind;  // 'S' start, 'C' completion, 'W' DICR write
  int32_t channel;
  uint32_t value, address, written, lane_mask;
  uint32_t madr, bcr, chcr, dpcr;
  uint32_t dicr_before, dicr_after;
  uint32_t i_stat_before, i_stat_after;
  uint32_t func_addr, store_pc;
};
constexpr uint32_t kDmaTraceEntries = 16384;

struct DmaDebugChannel {
  uint32_t madr, bcr, chcr, pending, a, b;
};
struct DmaDebugState {
  uint32_t dpcr, dicr;
  DmaDebugChannel ch[7];
};

// Transfer context for the bus and diagnostics.
extern int32_t g_dma_cur_ch;  // -1 when no channel executes
extern uint32_t g_dma_cur_madr, g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;
extern uint32_t g_dma_cpu_read_wait;  // CPU load penalty published by the source models

// Reads the model switches (a bad one prints "[dma-model] <reason>" and exits with status 2) and
// resets every register, job, row, trace and history.
int dma_init();

uint32_t dma_read(uint32_t address);
void dma_write(uint32_t address, uint32_t value);
// `lane_value` is already shifted into its byte lanes; `lane_mask` covers the bytes written.
void dma_write_masked(uint32_t address, uint32_t lane_value, uint32_t lane_mask);

void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_irq(uint32_t irq_mask);
uint32_t dma_cycles_to_deliverable_irq(uint32_t irq_mask);
uint32_t dma_cycles_to_internal_event();
// No channel busy or completing and no source model: an advance only clears g_dma_cur_ch.
int dma_steps_idle();

uint32_t dma_get_dicr();  // derived form
uint32_t dma_get_dpcr();
uint32_t dma_channels_busy_mask();
int dma_cdrom_transfer_active();
int dma_gpu_linked_list_active();

// Hands out the ring (when `ring` is non-null) and returns the next sequence number.
uint64_t dma_debug_get_trace(const DmaTraceEntry** ring);
void dma_debug_clear_trace();
void dma_debug_get_state(DmaDebugState* out);

// Source timing models.
uint32_t dma_cpu_read_penalty();
void dma_cpu_read_wait_boundary();
int dma_cpu_read_wait_settled();  // 1 while dma_cpu_read_wait_boundary would change nothing
int dma_cpu_source_halted();
int dma_source_transfer_active();
uint32_t dma_source_transfer_active_mask();
int dma_src_active();
void dma_source_dma_live(int* upload, int* linked_list, int* spu);
void dma_source_gpu_service_at(uint64_t cycle);
void dma_source_gpu_service_at_exact(uint64_t cycle);
void dma_source_mdec_service_at_exact(uint64_t cycle);

// Snapshot sections: the controller section (271 bytes plus the MDEC and source-row tails) and the
// 296-byte source wire. Reads validate first; a refusal returns 0 and changes nothing.
constexpr uint32_t kDmaSnapshotBaseBytes = 271;
constexpr uint32_t kDmaSrcWireBytes = 296;
uint32_t dma_snapshot_bytes();
void dma_snapshot_write(uint8_t* buf);
int dma_snapshot_validate(const uint8_t* buf, uint32_t size);
int dma_snapshot_read(const uint8_t* buf, uint32_t size);
uint32_t dma_src_wire_bytes();
void dma_src_wire_write(uint8_t* buf);
int dma_src_wire_read(const uint8_t* buf, uint32_t size);
int dma_src_perturb(const char* name);
