// Shared state of the movie decoder's files (mdec, mdec_decode, mdec_source, mdec_snapshot).
// Not part of the device's contract: only media/mdec_*.cpp and the decoder's own tests include it.
#pragma once

#include <cstddef>
#include <cstdint>

struct MdecState {
  uint32_t command;
  uint32_t expected_halfwords;
  uint32_t input_count;
  int16_t* params;  // owned; grown with realloc, never shrunk
  uint32_t params_capacity;  // halfwords
  uint8_t* output;  // owned; grown with realloc, never shrunk
  uint32_t output_size;
  uint32_t output_pos;
  uint32_t output_capacity;
  uint8_t quant_luma[64];
  uint8_t quant_chroma[64];
  int16_t scale_table[64];  // default decoder: transposed and >> 3; source model: raw, in arrival order
  uint8_t output_bit15;
  uint8_t output_signed;
  uint8_t output_depth;
  uint8_t current_block;
  uint8_t busy;
  uint8_t input_full;
  uint8_t enable_dma_in;
  uint8_t enable_dma_out;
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

struct SourceMdec {
  uint32_t in_fifo[32];
  uint32_t out_fifo[32];
  uint32_t pixel_buffer[48];
  uint32_t in_read;
  uint32_t in_count;
  uint32_t out_read;
  uint32_t out_count;
  uint32_t command;
  uint32_t control;
  int32_t clock;  // guest cycles of budget, never above 128
  uint16_t in_counter;
  uint16_t coeffs[64];
  uint32_t phase;
  uint32_t in_command;
  uint32_t coeff_pos;
  uint32_t coeff_count;
  uint32_t block_index;
  uint32_t pixel_count;
  uint32_t pixel_read;
  uint32_t quant_index;
  uint32_t scale_index;
  uint8_t ram_row;
  uint8_t ram_row_countdown;
  uint8_t ram_row_words;
  uint32_t (*decode_block)(uint32_t command, uint32_t block_index, const uint16_t* halfwords, uint32_t count,
                           uint32_t* out_words);
  void (*table_word)(uint32_t kind, uint32_t index, uint32_t word);
  uint32_t unqualified;
  uint32_t block_cost;  // guest cycles per decoded block
};

extern MdecState mdec;
extern SourceMdec source_mdec;
extern int source_mdec_enabled;
extern int16_t source_cr[64];
extern int16_t source_cb[64];
extern uint32_t g_mdec_decode_count;
extern int64_t mdec_last_color_decode_cycle;  // -1000: no colour decode yet

constexpr int64_t kMdecNoColorDecode = -1000;

// The machine's committed guest cycle counter.
uint64_t mdec_now();

// Decode pipeline (mdec_decode.cpp).
extern const uint8_t zigzag_to_linear[64];
// A decode command runs as its parameters arrive: begin when its command word is taken (its output
// follows whatever is still unread), decode every unit that has arrived whole after each delivery of
// parameters, and finish (execute_decode) with the rest once the last parameter is in.
// decode_input_pos is the next halfword to decode, and decode_input_end stays 0 until the command
// finishes.
void mdec_decode_begin();
void mdec_decode_available();
// Forgets what the incremental decode has seen of the macroblock being received.
void mdec_decode_scan_reset();
// After a state load: decodes again the blocks of the macroblock being received (the saved output
// holds whole macroblocks only).
void mdec_decode_rebuild();
// Bytes of the colour macroblock being received that the data port may already read: its Y blocks
// decoded so far, placed after output_size.
uint32_t mdec_decode_partial_bytes();
void execute_decode();
int decode_rle_block(int16_t* block, const uint8_t* table, uint32_t* position, uint32_t count);
void idct_block_sse2(int16_t* block);
uint8_t* emit_rgb_pixel(uint8_t* out, int y, int cr, int cb);
void mdec_encode_row24_sse2(const int16_t* y8, const int16_t* cb4, const int16_t* cr4, uint8_t xor_value,
                            uint8_t* out24);

// Run-length decoding and dequantisation without the transform: coefficient at zigzag position p
// goes to order[p]. Returns 0 when no block starts before `count`.
int mdec_rle_dequant(int16_t* block, const uint8_t* table, const uint16_t* halfwords, uint32_t* position,
                     uint32_t count, const uint8_t* order);
// The two-pass transform with `scale` in the default decoder's layout (T[k][j] = scale[k * 8 + j]).
void mdec_idct_reference(int16_t* block, const int16_t* scale);
void mdec_idct_fast(int16_t* block, const int16_t* scale);
// Blocks whose 63 AC coefficients are zero.
void mdec_idct_dc_only(int16_t* block, const int16_t* scale);
// One pixel's R, G, B as unsigned bytes (0..255) before any output format is applied. `g_cr_mask`
// clears the low bits of the -183 x Cr product: ~7 for the default decoder, ~31 for the source model.
void mdec_rgb_pixel(int y, int cr, int cb, int32_t g_cr_mask, uint8_t rgb[3]);
// Packs unsigned R, G, B into the 15-bit halfword with the command's bit-15 and signed flags.
uint16_t mdec_pack15(const uint8_t rgb[3], int bit15, int is_signed);

// Start-up comparisons of the fast paths against the reference definitions. The paths are passed in
// so a deliberately broken one can prove that a mismatch is reported.
struct MdecFastPaths {
  void (*idct)(int16_t* block, const int16_t* scale);
  void (*idct_dc_only)(int16_t* block, const int16_t* scale);
  void (*row24)(const int16_t* y8, const int16_t* cb4, const int16_t* cr4, uint8_t xor_value, uint8_t* out24);
};
extern const MdecFastPaths kMdecFastPaths;
// 1 when every comparison agrees; else 0 with what failed in `what`.
int mdec_self_test(const MdecFastPaths* paths, char* what, size_t what_size);
// Runs the comparisons and ends the program through the fatal path on a mismatch.
void mdec_self_test_or_halt(const MdecFastPaths* paths);

// mdec_init with the model name given rather than read from the environment (null or empty: the
// default decoder).
void mdec_init_model(const char* model);

// Source timing model (mdec_source.cpp).
void mdec_source_init(uint32_t block_cost);
void mdec_source_write(uint32_t address, uint32_t value);
uint32_t mdec_source_read(uint32_t address);
void mdec_source_dma_write_word(uint32_t word);
uint32_t mdec_source_dma_write_words(const uint32_t* words, uint32_t count);
uint32_t mdec_source_dma_read_words(uint32_t* dst, uint32_t count);
int mdec_source_dma_write_ready();
int mdec_source_dma_read_ready();
[[noreturn]] void source_mdec_require();
uint32_t source_decode_block(uint32_t command, uint32_t block_index, const uint16_t* halfwords, uint32_t count,
                             uint32_t* out_words);
void source_table_word(uint32_t kind, uint32_t index, uint32_t word);

// Buffer growth shared by commands and snapshot loads: 1 on success; on failure the old buffer stays.
int mdec_grow_params(uint32_t halfwords);
int mdec_grow_output(uint32_t bytes);

// Packing shared by both implementations: one 8x8 block as 8-bit (depth 1) or 4-bit (depth 0)
// samples, and one row of 8 colour pixels (depth 2: 24 bytes, depth 3: 16 bytes; returns the bytes).
void mdec_pack_mono(const int16_t* block, int depth, int is_signed, uint8_t* out);
uint32_t mdec_pack_row8(const int16_t* y8, const int16_t* cb4, const int16_t* cr4, int depth, int is_signed,
                        int bit15, int32_t g_cr_mask, uint8_t* out);
