// DMA channels 3 (CD-ROM to RAM) and 0/1 (RAM to MDEC, MDEC to RAM) as asynchronous jobs, the
// CD-ROM DMA history and log, and the host entry through which mods write sector data into RAM as a
// CD-ROM DMA would. Emulator thread only.
#pragma once

#include <cstdint>

struct CdromDmaHistoryEntry {
  uint64_t seq;
  uint32_t start_frame, end_frame;
  uint32_t start_addr, end_addr;
  uint32_t words, words_done;
  uint32_t bcr, chcr, dpcr;
  uint32_t dicr_start, dicr_end;
  uint32_t i_stat_start, i_stat_end;
  uint32_t func_addr, store_pc;
  uint32_t sector_lba, sector_bytes, fifo_pos_start, fifo_pos_end;
  uint8_t sector_mode, fifo_data_start, fifo_data_end, completed, first_count, last_count;
  uint32_t first_words[16];
  uint32_t last_words[16];
};
constexpr uint32_t kCdromDmaHistoryEntries = 8192;
constexpr uint32_t kCdDmaLogEntries = 65536;

void start_async_cdrom_transfer();
void finish_async_cdrom_transfer(uint32_t end_address);

// 1 when written; 0 (nothing changed) for unaligned, out-of-range or null input.
int dma_host_cdrom_write(uint32_t guest_address, const uint8_t* data, uint32_t bytes, int32_t lba);

uint64_t dma_debug_get_cdrom_history(const CdromDmaHistoryEntry** ring);
void dma_debug_clear_cdrom_history();
uint32_t cd_dma_log_get_total();
void cd_dma_log_get_entry(uint32_t index, int32_t* lba, uint32_t* addr, uint32_t* bytes);
