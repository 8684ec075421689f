// The machine's low-level event timeline (interrupts raised, gated and delivered, I_STAT changes,
// DMA and scheduler events), and two records of memory-card data: the first card sector reads and
// the first RAM store of each byte the card delivered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct EventRingEntry {
  uint64_t seq, cycle;
  uint32_t pc, func, ovl, istat, imask, aux;
  uint16_t kind;
  uint8_t mode, detail;
};
struct CardReadSummaryEntry {
  uint64_t seq, cyc;
  uint32_t current_func, last_store_pc;
  uint16_t sector;
  uint8_t slot, cmd, checksum, data_idx;
  uint32_t dest_ram;
  uint8_t data[16];
};
struct CardDataWriteEntry {
  uint64_t seq, cyc;
  uint32_t addr, store_pc, func, value;
  uint16_t mc_state;
  uint8_t mc_idx, width, slot;
};

constexpr uint32_t kEventRing = 65536;
constexpr int kCardReadSummaryMax = 32;
constexpr uint32_t kCardDataWrites = 4096;

extern int g_card_data_writes_armed;  // read by the RAM write paths before calling the check

void event_ring_record(int kind, int detail);
void event_ring_record_aux(int kind, int detail, uint32_t aux);
void event_ring_clear();
uint64_t event_ring_total();
int event_ring_dump_stream(std::FILE* stream);
int event_ring_dump_file(const char* path);
int event_ring_dump_json(char* buffer, size_t size, int n);
const char* event_ring_kind_name(uint32_t kind);
const char* event_ring_mode_name(uint32_t mode);

void card_read_summary_record(int slot, int command, int sector, int checksum, uint32_t data_index,
                              const uint8_t* data);
void card_read_summary_set_dest(uint32_t ram_address);
int card_read_summary_get(const CardReadSummaryEntry** out);
void card_read_summary_reset();
void card_data_writes_arm(uint8_t value, uint32_t state, uint32_t index, uint32_t slot);
int card_data_writes_check(uint32_t address, uint32_t value, uint32_t width);
int card_data_writes_get(const CardDataWriteEntry** out, uint64_t* sequence, uint32_t* head);
void card_data_writes_reset();
