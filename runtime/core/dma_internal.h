// Shared state of the DMA controller's files (dma, dma_gpu_ll, dma_media_jobs, dma_source,
// dma_snapshot). Nothing outside these files includes it.
#pragma once

#include <cstdint>

#include "runtime/core/dma.h"
#include "runtime/core/dma_gpu_ll.h"

constexpr uint32_t kDmaBase = 0x1F801080;
constexpr uint32_t kDmaDpcrAddress = 0x1F8010F0;
constexpr uint32_t kDmaDicrAddress = 0x1F8010F4;
constexpr uint32_t kChcrToDevice = 1u << 0;
constexpr uint32_t kChcrBackward = 1u << 1;
constexpr uint32_t kChcrBusy = 1u << 24;
constexpr uint32_t kChcrTrigger = 1u << 28;
constexpr uint32_t kDicrForce = 1u << 15;
constexpr uint32_t kDicrMaster = 1u << 23;
// The bits a DICR write sets: per-slice interrupt control of channels 0-5 (channel 6 has none), the
// bus error flag, the channel interrupt masks and the master enable.
constexpr uint32_t kDicrWritable = 0x00FF803Fu;
constexpr uint32_t kDmaNone = 0xFFFFFFFFu;
constexpr uint32_t kDmaMaxWords = 0x80000;
constexpr int32_t kDmaCreditLimit = 0x40000000;  // source-row credit cap, guest cycles

struct DmaChannelRegs {
  uint32_t madr, bcr, chcr;
};

struct DmaDelayedComplete {
  uint8_t active;
  uint32_t words, cycles_left;
};

struct DmaAsyncJob {
  uint8_t active, started;
  uint32_t total, left;
  uint32_t credit;  // guest cycles available for moving words, saturating
  uint32_t start_addr;
};

struct DmaSourceRow {
  uint8_t running, halts_cpu, stage, held;
  uint32_t cursor, words_left, blk_words, blk_pos, node_count, link;
  int32_t credit;
  uint64_t served_until;
};

// Rows of the source models, by row index.
enum DmaRow { kRowOtc, kRowUpload, kRowLinkedList, kRowCd, kRowSpu, kRowMdecIn, kRowMdecOut, kRowCount };
extern const int kDsmChannel[kRowCount];

struct DmaCore {
  DmaChannelRegs channels[7];
  uint32_t dpcr;
  uint32_t dicr;  // as stored: bit 31 never set
  DmaDelayedComplete delayed_complete[7];
  DmaAsyncJob mdec_async[2];
  DmaAsyncJob cdrom_async;
  DmaAsyncJob gpu_block;
  DmaGpuLinkedList gpu_linked_list;
  uint32_t ch_initiator_pc[7];

  // Source models: switches, rows and their clocks.
  uint32_t gpu_upload_source_model, gpu_ll_source_model, cd_source_model, otc_source_model, dsm_spu_model;
  uint32_t dsm_flags;
  DmaSourceRow dsm[kRowCount];
  uint64_t dsm_mdec_clock;
  uint32_t dsm_wait_live;
  uint32_t dsm_write_serviced;
};
extern DmaCore g_dma;

// dma.cpp
uint32_t dma_dicr_output(uint32_t dicr);  // the derived bit 31 as 0/1
bool dma_source_mode();
void dma_set_dicr_checked(uint32_t new_dicr);  // stores, raising line 3 on a 0-to-1 output edge
void complete_transfer(int c);
void cancel_async_transfer(int c);
void try_execute(int c);
uint32_t dma_ram_address(uint32_t madr);
uint32_t dma_step_address(uint32_t address, uint32_t chcr);
void dma_charge_cycles(uint32_t n, bool final_service);
void dma_set_context(int c, uint32_t madr);

// dma_gpu_ll.cpp
void dma_gpu_ll_reset();
void dma_gpu_ll_channel_start();
void dma_gpu_ll_service(uint32_t cycles);
void dma_gpu_block_service(uint32_t cycles);
void dma_gpu_ll_cancel_walk();
void dma_gpu_ll_chcr_write(uint32_t merged);
void dma_gpu_ll_note_chcr_poll();
void dma_gpu_ll_restore_widescreen(bool was_active);

// dma_media_jobs.cpp
void dma_media_reset();
void dma_mdec_start(int c, uint32_t words, uint32_t address);
void dma_mdec_service(int c, uint32_t cycles);
void dma_cdrom_service(uint32_t cycles);
void dma_cdrom_history_close(bool completed, uint32_t end_address);
void dma_cdrom_history_record_word(uint32_t word);

// dma_source.cpp
void dsm_read_env();
void dsm_reset();
int dsm_kick_machine(int c);
int dsm_running_row_for_channel(int c);
void dsm_start_row(int row);
void dsm_service_edges(uint64_t t);
void dsm_serve_at(uint64_t t);
void dsm_eval_halt_stall();
void dsm_bus_error(int row);
void dsm_chcr_write_running(int row, uint32_t value);
void dsm_before_register_write();
void dsm_after_register_write();
bool dsm_any_running();
[[noreturn]] void dsm_fail(const char* message);
