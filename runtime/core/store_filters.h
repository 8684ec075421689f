// The word-store filters of the bus for one BIOS image and the game (stores into the first RAM bytes
// after the game has started, and optionally the kernel resetting a delivered memory-card event),
// and the diagnostics ring of stores to one watched RAM word. The bus calls the two operations
// declared below; the debug server reads the ring. Emulator thread only.
#pragma once

#include <cstdint>

constexpr uint32_t kPsxScph1001Crc = 0x37157331;
constexpr uint32_t kPsxWatchedWord = 0x79D44;

// One store to the watched word; 40 bytes, in this order.
struct PsxWatchedWordEntry {
  uint64_t seq;
  uint32_t value;      // stored
  uint32_t before;     // the RAM word before the store
  uint32_t pc;         // guest PC of the store
  uint32_t dma_depth;  // DMA execution depth
  uint32_t dma_channel;
  uint32_t dma_madr;
  uint32_t dma_bcr;
  uint32_t frame;  // low 32 bits of the frame counter
};
static_assert(sizeof(PsxWatchedWordEntry) == 40);

constexpr uint32_t kPsxWatchedWordRing = 32;
extern PsxWatchedWordEntry g_d44_ring[kPsxWatchedWordRing];  // entry seq % 32
extern uint64_t g_d44_seq;

// The bus's word-store filter (1: the store is dropped) and the watched-word ring's note of a store.
int memory_store_filter_drops(uint32_t physical_address, uint32_t value);
void memory_watched_word_note(uint32_t physical_address, uint32_t value);

// Zeroes RAM bytes 0-15 and their store copy, and drops every kernel-bless verdict when the bless
// window begins there.
void memory_clear_low_boot_scratch();
