// The movie decoder (MDEC): two 32-bit ports, DMA channel 0 (words in) and channel 1 (pixels out),
// activity queries, the save-state block and a read-only debug view.
//
// Two implementations sit behind these entry points, chosen once by mdec_init from
// PSX_MDEC_SOURCE_MODEL: the default decoder, which runs a whole command when its last parameter
// arrives, and the source timing model, which has 32-word FIFOs and charges guest cycles per block.
// Emulator thread only.
#pragma once

#include <cstdint>

// Power-on state, implementation choice and (default decoder) the start-up self-tests. An unknown
// model name prints "[mdec-source] unknown model" to stderr and exits with status 2.
void mdec_init();

// Port address with bits 0-2 clear is the data port (0x1F801820), otherwise the control/status
// port (0x1F801824).
void mdec_write(uint32_t address, uint32_t value);
uint32_t mdec_read(uint32_t address);

// DMA channel 0 (into the device).
int mdec_dma_write_ready();
void mdec_dma_write_word(uint32_t word);
// May consume fewer than `count`; returns the words taken.
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);

// DMA channel 1 (out of the device).
int mdec_dma_read_ready();
uint32_t mdec_dma_read_word();
// Stops when the output is exhausted; returns the words delivered.
uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t count);

// Called by the DMA controller around transfers; only in_end records anything (the words of a
// finished channel 0 transfer).
void mdec_debug_dma_in_start(uint32_t address);
void mdec_debug_dma_in_end(uint32_t words);
void mdec_debug_dma_out_start(uint32_t address);
void mdec_debug_dma_out_end();

// Activity: decode commands (colour macroblocks under the source model), and whether a colour
// decode happened within n x 338688 + 169344 guest cycles.
uint32_t mdec_get_decode_count();
int mdec_recently_active(uint32_t n);
// Guest cycles since the last colour decode; all ones when there is none.
uint64_t mdec_color_age_cycles();

// Source timing model: whether it runs, adding guest cycles to its budget, and the channel 1 read
// that also gives the word's RAM offset (in words, may be null).
int mdec_source_active();
void mdec_source_advance(uint32_t cycles);
uint32_t mdec_source_dma_read(int32_t* offset);

// Save-state block. The size is 0 when it would not fit in 32 bits; the writer then writes nothing.
// Loads validate, then prepare (allocate), then read; every refusal (0) leaves the device as it was.
uint64_t mdec_snapshot_bytes();
void mdec_snapshot_write(uint8_t* buffer);
int mdec_snapshot_validate(const uint8_t* block, uint32_t size);
int mdec_snapshot_prepare(const uint8_t* block, uint32_t size);
int mdec_snapshot_read(const uint8_t* block, uint32_t size);

struct MdecDebugState {
  uint32_t command;
  uint32_t expected_halfwords;
  uint32_t input_count;
  uint32_t output_size;
  uint32_t output_pos;
  uint32_t output_depth;
  uint32_t output_signed;
  uint32_t output_bit15;
  uint32_t busy;
  uint32_t input_full;
  uint32_t enable_dma_in;
  uint32_t enable_dma_out;
  uint32_t last_status;
  uint32_t decode_macroblocks;
  uint32_t decode_blocks;
  uint32_t decode_stop_reason;
  uint32_t decode_input_pos;
  uint32_t decode_input_end;
  uint32_t dma_in_words;
  uint32_t dma_out_words;
  uint32_t dma_read_underflows;
};

// Kinds: 1 reset, 2 ctrl_write, 3 cmd_begin, 4 cmd_done, 5 decode_done, 6 dma_in_start, 7 dma_in_end,
// 8 dma_out_start, 9 dma_out_end, 10 output_drained, 11 read_underflow.
struct MdecTraceEvent {
  uint64_t seq;
  uint32_t frame;
  uint32_t kind;
  uint32_t value;
  uint32_t command;
  uint32_t input_count;
  uint32_t expected_halfwords;
  uint32_t output_size;
  uint32_t output_pos;
  uint32_t macroblocks;
  uint32_t blocks;
  uint32_t stop_reason;
  uint32_t underruns;
};
static_assert(sizeof(MdecTraceEvent) == 56);

void mdec_debug_get_state(MdecDebugState* out);
uint64_t mdec_debug_get_event_total();
// Copies events with sequence numbers in [first, end) still held by the ring, oldest first.
uint32_t mdec_debug_copy_events(uint64_t first, uint64_t end, MdecTraceEvent* dst, uint32_t max_count);
void mdec_debug_clear();
