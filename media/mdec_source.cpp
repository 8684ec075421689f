// The source timing model: 32-word input and output rings, one block decoded when its last halfword
// arrives, a fixed guest-cycle cost per block, and output in 8x8 blocks whose channel 1 words carry
// a RAM offset that puts them back into macroblock order.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/diag_services.h"
#include "media/mdec.h"
#include "media/mdec_internal.h"

// Runs the decoder as a state machine paced by a guest-cycle budget. Port and DMA writes push
// words into the input ring, and source_run moves through its phases: take a command, wait for
// budget, take a parameter word, wait for the block's cost to be paid, and move pixels to the
// output ring. It returns as soon as input, budget or output room is lacking, and the next write,
// DMA read or advance resumes it in the same phase. Quantisation and scale tables live in the
// shared mdec record, everything else mostly in source_mdec.
static constexpr int32_t kSourceClockMax = 128;
static constexpr uint32_t kSourceAdvanceMax = 1000000;  // guest cycles per advance

// Ends the process with exit code 2, so callers need no handling after the call.
void source_mdec_require() {
  source_mdec.unqualified = 1;
  std::fputs("[mdec-source] unqualified operation or decode\n", stderr);
  std::fflush(stderr);
  std::exit(2);
}

// Clears the whole model, so the decode and table hooks have to be set again afterwards. The cost
// given here is also the one a saved tail must match.
void mdec_source_init(uint32_t block_cost) {
  source_mdec = SourceMdec{};
  source_mdec.decode_block = source_decode_block;
  source_mdec.table_word = source_table_word;
  source_mdec.block_cost = block_cost;
}

// ---- Tables and blocks ----

void source_table_word(uint32_t kind, uint32_t index, uint32_t word) {
  if (kind == 2) {
    for (uint32_t i = 0; i < 4; i++) {
      // Bytes 0 to 63 are the luma table and 64 to 127 the chroma table, low byte of the word
      // first. An index of 64 therefore fills quant_chroma[0] to [3].
      uint32_t at = (index + i) % 128;
      uint8_t byte = static_cast<uint8_t>(word >> (8 * i));
      if (at < 64) {
        mdec.quant_luma[at] = byte;
      } else {
        mdec.quant_chroma[at - 64] = byte;
      }
    }
    return;
  }
  mdec.scale_table[index % 64] = static_cast<int16_t>(word & 0xFFFF);
  mdec.scale_table[(index + 1) % 64] = static_cast<int16_t>(word >> 16);
}

static void source_transform(int16_t* block) {
  // The model keeps the raw matrix in the game's orientation; transposed and divided by 8 it is the
  // default decoder's layout, and with coefficients placed by zigzag_to_linear both transforms give
  // the same samples.
  int16_t t[64];
  // For example t[1] comes from scale_table[8], and a raw 0x5A82 there becomes 0x0B50.
  for (int k = 0; k < 8; k++) {
    for (int j = 0; j < 8; j++) t[k * 8 + j] = static_cast<int16_t>(mdec.scale_table[j * 8 + k] >> 3);
  }
  // Starts at 1 to leave out the DC value. One non-zero AC coefficient is enough to need the full
  // transform.
  for (int i = 1; i < 64; i++) {
    if (block[i] != 0) {
      mdec_idct_fast(block, t);
      return;
    }
  }
  mdec_idct_dc_only(block, t);
}

static uint32_t source_bytes_to_words(const uint8_t* bytes, uint32_t n, uint32_t* out_words) {
  for (uint32_t w = 0; w < n / 4; w++) {
    // The top byte is widened before its shift, since shifting an int by 24 could run into the
    // sign bit.
    out_words[w] = bytes[4 * w] | bytes[4 * w + 1] << 8 | bytes[4 * w + 2] << 16 | static_cast<uint32_t>(bytes[4 * w + 3]) << 24;
  }
  return n / 4;
}

// Returns the number of words put in out_words. It is 0 for the chroma blocks and when no block
// starts in the halfwords. Colour blocks arrive as Cr (0), Cb (1) and four Y blocks (2 to 5),
// while monochrome ones come in as index 2.
uint32_t source_decode_block(uint32_t command, uint32_t block_index, const uint16_t* halfwords, uint32_t count,
                             uint32_t* out_words) {
  int colour = (command >> 28) & 1;
  const uint8_t* table = colour && block_index <= 1 ? mdec.quant_chroma : mdec.quant_luma;
  int16_t block[64];
  uint32_t pos = 0;
  if (!mdec_rle_dequant(block, table, halfwords, &pos, count, zigzag_to_linear)) return 0;
  source_transform(block);

  // Bit 28 is both the colour flag and the high bit of the depth, so monochrome has depth 0 or 1
  // and colour depth 2 or 3.
  int depth = (command >> 27) & 3, is_signed = (command >> 26) & 1, bit15 = (command >> 25) & 1;
  uint8_t bytes[192];
  if (!colour) {
    mdec_pack_mono(block, depth, is_signed, bytes);
    return source_bytes_to_words(bytes, depth == 1 ? 64 : 32, out_words);
  }
  if (block_index <= 1) {
    // Kept for the four Y blocks that follow, which cannot be turned into pixels without both.
    std::memcpy(block_index == 0 ? source_cr : source_cb, block, sizeof block);
    return 0;
  }
  // Index 2 is the first Y block, so the time and the counter are updated once per macroblock.
  if (block_index == 2) {
    mdec_last_color_decode_cycle = static_cast<int64_t>(mdec_now());
    g_mdec_decode_count++;
  }
  uint32_t n = 0;
  for (uint32_t row = 0; row < 8; row++) {
    // One 8x8 chroma block covers 16x16 pixels. Blocks 4 and 5 start at pixel row 8, two pixel
    // rows share a chroma row, and odd blocks use chroma columns 4 to 7. Row 3 of block 5 gives y
    // = 11 and c = 5 * 8 + 4 = 44.
    uint32_t y = 8 * (block_index >= 4) + row;
    uint32_t c = (y / 2) * 8 + 4 * (block_index % 2);
    n += mdec_pack_row8(block + row * 8, source_cb + c, source_cr + c, depth, is_signed, bit15, ~31, bytes + n);
  }
  return source_bytes_to_words(bytes, n, out_words);
}

// ---- The machine ----

static uint32_t source_pop_in() {
  SourceMdec& s = source_mdec;
  // Callers check in_count first, because popping an empty ring would wrap the count.
  uint32_t w = s.in_fifo[s.in_read];
  s.in_read = (s.in_read + 1) % 32;
  s.in_count--;
  return w;
}

static void source_push_in(uint32_t w) {
  SourceMdec& s = source_mdec;
  // The free slot is found from the read position: with in_read = 30 and 5 words waiting it is 35
  // % 32 = 3. Callers make sure the ring is not full.
  s.in_fifo[(s.in_read + s.in_count) % 32] = w;
  s.in_count++;
}

static uint32_t source_pop_out() {
  SourceMdec& s = source_mdec;
  uint32_t w = s.out_fifo[s.out_read];
  s.out_read = (s.out_read + 1) % 32;
  s.out_count--;
  return w;
}

// One halfword of a decode command; returns the guest cycles of a block it completed.
static uint32_t source_halfword(uint32_t h) {
  SourceMdec& s = source_mdec;
  // Position 0 means no block is open. A 0xFE00 here is padding and is dropped, and any other
  // halfword opens a block.
  if (s.coeff_pos == 0) {
    if (h == 0xFE00) return 0;
    s.coeffs[0] = static_cast<uint16_t>(h);
    s.coeff_count = 1;
    s.coeff_pos = 1;
    return 0;
  }
  // Each halfword moves coeff_pos by at least one, so a block closes before it needs a 65th slot.
  // A loaded state can still arrive here with 64 stored.
  if (s.coeff_count >= 64) source_mdec_require();
  s.coeffs[s.coeff_count++] = static_cast<uint16_t>(h);
  bool complete = h == 0xFE00;
  if (!complete) {
    // The top six bits are a run of zeros to skip. A run of 62 straight after the first halfword
    // gives 1 + 63 = 64, so the block ends without a 0xFE00.
    s.coeff_pos += (h >> 10) + 1;
    complete = s.coeff_pos > 63;
  }
  if (!complete) return 0;
  s.coeff_pos = 0;
  uint32_t n = s.decode_block(s.command, s.block_index, s.coeffs, s.coeff_count, s.pixel_buffer);
  if (n > 48) source_mdec_require();
  s.coeff_count = 0;
  if (s.block_index > 1) s.pixel_count = n;
  // Colour goes round 0 to 5, while monochrome stays at 2, which source_run treats as a block with
  // pixels.
  s.block_index = (s.command >> 28) & 1 ? (s.block_index + 1) % 6 : 2;
  return s.block_cost;
}

static void source_start_command() {
  SourceMdec& s = source_mdec;
  switch (s.command >> 29) {
    case 1: {
      // Output left unread from an earlier command is dropped.
      s.out_read = s.out_count = 0;
      s.coeff_pos = s.coeff_count = s.pixel_count = 0;
      s.block_index = (s.command >> 28) & 1 ? 0 : 2;
      uint32_t depth = (s.command >> 27) & 3;
      // Words in one 8-pixel row: 24 bytes make 6 and 16 bytes make 4. Monochrome uses 0, which
      // makes every DMA offset 0.
      s.ram_row_words = depth == 2 ? 6 : (depth == 3 ? 4 : 0);
      s.ram_row = 0;
      s.ram_row_countdown = s.ram_row_words;
      // Holds the words still to come minus one, so it wraps to 0xFFFF when the last is taken. A
      // count of 0 starts at 0xFFFF and runs for 65536 words.
      s.in_counter = static_cast<uint16_t>((s.command & 0xFFFF) - 1);
      s.phase = 2;
      break;
    }
    case 2:
      s.quant_index = 0;
      // Sixteen words carry the 64 luma bytes, and 32 words carry both tables.
      s.in_counter = (s.command & 1) ? 31 : 15;
      s.phase = 2;
      break;
    case 3:
      s.scale_index = 0;
      s.in_counter = 31;
      s.phase = 2;
      break;
    default:
      s.in_counter = static_cast<uint16_t>(s.command & 0xFFFF);
      s.phase = 0;
      break;
  }
}

static void source_run(uint32_t cycles) {
  SourceMdec& s = source_mdec;
  if (s.unqualified) source_mdec_require();
  int64_t clock = static_cast<int64_t>(s.clock) + cycles;
  // Unused budget is capped at 128, but a debt is kept in full. A clock of 100 less a cost of 400
  // leaves -300, and phase 3 then waits for 301 more cycles.
  s.clock = static_cast<int32_t>(clock < kSourceClockMax ? clock : kSourceClockMax);
  for (;;) {
    switch (s.phase) {
      case 0:
        s.in_command = 0;
        if (s.in_count == 0) return;
        s.command = source_pop_in();
        s.clock -= 1;
        s.in_command = 1;
        s.phase = 1;
        break;
      case 1:
        if (s.clock <= 0) return;
        source_start_command();
        break;
      case 2: {
        if (s.in_count == 0) return;
        uint32_t w = source_pop_in();
        s.in_counter--;
        uint32_t kind = s.command >> 29;
        if (kind == 1) {
          // Cleared first, so a word that completes no block sends nothing in phase 4. A block
          // needs at least two halfwords, so one word completes at most one and a single pixel
          // buffer is enough.
          s.pixel_count = 0;
          uint32_t cost = source_halfword(w & 0xFFFF);
          cost += source_halfword(w >> 16);
          s.clock -= static_cast<int32_t>(cost);
          s.phase = 3;
          break;
        }
        if (kind == 2) {
          s.table_word(2, s.quant_index, w);
          s.quant_index = (s.quant_index + 4) % 128;
        } else {
          s.table_word(3, s.scale_index, w);
          s.scale_index = (s.scale_index + 2) % 64;
        }
        s.phase = s.in_counter == 0xFFFF ? 0 : 2;
        break;
      }
      case 3:
        if (s.clock <= 0) return;
        s.pixel_read = 0;
        s.phase = 4;
        break;
      case 4:
        while (s.pixel_read < s.pixel_count) {
          // The phase and pixel_read stay as they are, so the copy resumes at the same word. A
          // 48-word block does not fit the ring at once.
          if (s.out_count == 32) return;
          s.out_fifo[(s.out_read + s.out_count) % 32] = s.pixel_buffer[s.pixel_read++];
          s.out_count++;
        }
        s.phase = s.in_counter == 0xFFFF ? 0 : 2;
        break;
      default:
        source_mdec_require();
    }
  }
}

// ---- Entry points ----

int mdec_source_active() { return source_mdec_enabled; }

void mdec_source_advance(uint32_t cycles) {
  if (!source_mdec_enabled) return;
  if (source_mdec.unqualified || cycles > kSourceAdvanceMax) source_mdec_require();
  source_run(cycles);
}

static uint32_t source_status() {
  const SourceMdec& s = source_mdec;
  uint32_t st = s.in_counter;
  // Command bits 25 to 28 (bit 15, signed and depth) appear as status bits 23 to 26.
  st |= ((s.command >> 25) & 0xF) << 23;
  if (s.out_count == 0) st |= 1u << 31;
  if (s.in_count == 32) st |= 1u << 30;
  if (s.in_command) st |= 1u << 29;
  if (mdec_source_dma_write_ready()) st |= 1u << 28;
  if (mdec_source_dma_read_ready()) st |= 1u << 27;
  return st;
}

static void source_control(uint32_t value) {
  SourceMdec& s = source_mdec;
  s.control = value & 0x7FFFFFFF;
  // A reset keeps the tables and the enable bits written with it. ram_row and pixel_read are left
  // alone because a decode command and phase 3 set them again.
  if (value & 0x80000000u) {
    s.command = 0;
    s.in_counter = 0;
    s.clock = 0;
    s.quant_index = s.scale_index = 0;
    s.block_index = s.pixel_count = 0;
    s.unqualified = 0;
    s.phase = s.in_command = s.coeff_pos = s.coeff_count = 0;
    s.in_read = s.in_count = s.out_read = s.out_count = 0;
  } else if (s.unqualified) {
    source_mdec_require();
  }
}

void mdec_source_write(uint32_t address, uint32_t value) {
  if ((address & 7) != 0) {
    source_control(value);
    return;
  }
  SourceMdec& s = source_mdec;
  if (s.in_count == 32) return;
  source_push_in(value);
  // One cycle pays for taking the command and leaves 0, so phase 1 still waits for an advance. The
  // DMA paths do not add this cycle.
  if (!s.in_command && s.clock < 1) s.clock = 1;
  source_run(0);
}

uint32_t mdec_source_read(uint32_t address) {
  if ((address & 7) != 0) return source_status();
  return source_mdec.out_count ? source_pop_out() : 0;
}

void mdec_source_dma_write_word(uint32_t word) {
  if (source_mdec.in_count == 32) return;
  source_push_in(word);
  source_run(0);
}

uint32_t mdec_source_dma_write_words(const uint32_t* words, uint32_t count) {
  uint32_t pushed = 0;
  // Each run may empty the ring again, so more than 32 words can go in. The caller keeps whatever
  // was not taken.
  while (pushed < count && source_mdec.in_count < 32) {
    source_push_in(words[pushed++]);
    source_run(0);
  }
  return pushed;
}

uint32_t mdec_source_dma_read(int32_t* offset) {
  if (!source_mdec_enabled) psx_fatal_halt("mdec_source_dma_read called with the source timing model off");
  SourceMdec& s = source_mdec;
  if (s.out_count == 0) {
    if (offset) *offset = 0;
    return 0;
  }
  uint32_t w = source_pop_out();
  int32_t words = s.ram_row_words;
  // The offset, in words, is added to the word's sequential place. At 6 words a row, row 9 is the
  // second row of the right-hand block: word 54 with offset 6 - 42 = -36 lands at 18, after the 12
  // words of the first pixel row and the 6 of the left block.
  int32_t off = (s.ram_row % 8) * words - ((s.ram_row & 8) ? 7 * words : 0);
  s.ram_row_countdown = static_cast<uint8_t>(s.ram_row_countdown - 1);
  if (s.ram_row_countdown == 0) {
    s.ram_row_countdown = s.ram_row_words;
    s.ram_row++;
  }
  // The freed slot may let a stalled phase 4 continue.
  source_run(0);
  if (offset) *offset = off;
  return w;
}

uint32_t mdec_source_dma_read_words(uint32_t* dst, uint32_t count) {
  uint32_t n = 0;
  while (n < count && source_mdec.out_count > 0) dst[n++] = mdec_source_dma_read(nullptr);
  return n;
}

int mdec_source_dma_write_ready() {
  const SourceMdec& s = source_mdec;
  // Asks only when the input ring is empty and parameters are still due, so a 32-word burst fits.
  return (s.control >> 30 & 1) && s.in_command && s.in_count == 0 && s.in_counter != 0xFFFF;
}

int mdec_source_dma_read_ready() {
  const SourceMdec& s = source_mdec;
  // Asks only for a full ring; fewer than 32 waiting words raise no request.
  return (s.control >> 29 & 1) && s.out_count == 32;
}
