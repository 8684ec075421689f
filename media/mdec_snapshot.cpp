// The decoder's save-state block: the whole device record with its pending parameters and undelivered
// output, and the source model's fixed-size tail when that model runs. Loads check everything before
// they touch the device.
#include <cstring>

#include "common/byte_cursor.h"
#include "media/mdec.h"
#include "media/mdec_internal.h"

// Saves the decoder to one flat byte block and restores it. The block holds 340 fixed bytes, the
// pending parameter halfwords, the output bytes and, with the source model on, a 913-byte tail.
// Validate, prepare and read share one parser, which fills a scratch record and points into the
// caller's block, so a rejected block leaves the device as it was. Reading then grows the buffers,
// copies the payloads and replaces the live record in one assignment. Writer and parser list the
// same fields in the same order, so a change to one needs the same change in the other.
static constexpr uint32_t kMdecSnapFixed = 340;  // bytes before the parameters
// Magic and cost take 8 bytes, rings and pixels 448, the fifteen words 60, clock and in_counter 6,
// coefficients 128, the RAM row bytes 3, unqualified 4 and the two chroma blocks 256, which makes
// 913.
static constexpr uint32_t kMdecSnapTail = 913;
static constexpr uint32_t kMdecSnapMagic = 0x31464D53;  // "SMF1"
// This limit and the next both come to 8 MiB, and they bound what a block can make
// mdec_snapshot_grow ask for.
static constexpr uint32_t kMdecSnapMaxHalfwords = 0x400000;
static constexpr uint32_t kMdecSnapMaxOutput = 0x800000;

// ---- Source-model tail ----

static int mdec_source_snap_parse(const SourceMdec& t) {
  int32_t cost = static_cast<int32_t>(source_mdec.block_cost);
  // The machine uses these values as indexes without checking them again, so the ranges keep a
  // loaded model inside its arrays. Counts may equal the array size (32, 48 or 64), but a ring's
  // read position may not. The clock may go down to -cost because a decoded block is charged at
  // once and paid back by later advances.
  return t.in_read <= 31 && t.out_read <= 31 && t.in_count <= 32 && t.out_count <= 32 && t.phase <= 4 &&
         t.in_command <= 1 && t.coeff_pos <= 64 && t.coeff_count <= 64 && t.clock >= -cost && t.clock <= 128 &&
         t.block_index <= 5 && t.pixel_count <= 48 && t.pixel_read <= 48 && t.quant_index <= 127 &&
         t.scale_index <= 63 && t.unqualified == 0;
}

// Checks the tail at `tail` (exactly `size` bytes); with `apply`, loads it into the model.
static int mdec_source_tail_read(const uint8_t* tail, uint64_t size, int apply) {
  if (size != kMdecSnapTail) return 0;
  PsxByteReader c(tail, size);
  // Parsing goes into copies, so a tail that fails halfway leaves the model and both chroma blocks
  // untouched.
  SourceMdec t = source_mdec;
  int16_t cr[64], cb[64];
  const uint32_t magic = c.u32(), cost = c.u32();
  // A tail saved under another block cost is refused, since its clock may hold a debt measured in
  // that cost.
  if (!c.ok() || magic != kMdecSnapMagic || cost != source_mdec.block_cost) return 0;
  for (uint32_t& w : t.in_fifo) w = c.u32();
  for (uint32_t& w : t.out_fifo) w = c.u32();
  for (uint32_t& w : t.pixel_buffer) w = c.u32();
  uint32_t* words[] = {&t.in_read,     &t.in_count,    &t.out_read,    &t.out_count,   &t.command,
                       &t.control,     &t.phase,       &t.in_command,  &t.coeff_pos,   &t.coeff_count,
                       &t.block_index, &t.pixel_count, &t.pixel_read,  &t.quant_index, &t.scale_index};
  for (uint32_t* w : words) *w = c.u32();
  t.clock = static_cast<int32_t>(c.u32());
  t.in_counter = c.u16();
  for (uint16_t& h : t.coeffs) h = c.u16();
  c.bytes(&t.ram_row, 1);
  c.bytes(&t.ram_row_countdown, 1);
  c.bytes(&t.ram_row_words, 1);
  t.unqualified = c.u32();
  for (int16_t& v : cr) v = static_cast<int16_t>(c.u16());
  for (int16_t& v : cb) v = static_cast<int16_t>(c.u16());
  if (!c.ok() || !mdec_source_snap_parse(t)) return 0;
  if (apply) {
    t.unqualified = 0;
    t.block_cost = source_mdec.block_cost;
    t.decode_block = source_mdec.decode_block;
    t.table_word = source_mdec.table_word;
    source_mdec = t;
    std::memcpy(source_cr, cr, sizeof cr);
    std::memcpy(source_cb, cb, sizeof cb);
  }
  return 1;
}

static void mdec_source_tail_write(PsxByteWriter* c) {
  const SourceMdec& s = source_mdec;
  c->u32(kMdecSnapMagic);
  c->u32(s.block_cost);
  for (uint32_t w : s.in_fifo) c->u32(w);
  for (uint32_t w : s.out_fifo) c->u32(w);
  for (uint32_t w : s.pixel_buffer) c->u32(w);
  const uint32_t words[] = {s.in_read,     s.in_count,    s.out_read,   s.out_count,   s.command,
                            s.control,     s.phase,       s.in_command, s.coeff_pos,   s.coeff_count,
                            s.block_index, s.pixel_count, s.pixel_read, s.quant_index, s.scale_index};
  for (uint32_t w : words) c->u32(w);
  c->u32(static_cast<uint32_t>(s.clock));
  c->u16(s.in_counter);
  for (uint16_t h : s.coeffs) c->u16(h);
  c->bytes(&s.ram_row, 1);
  c->bytes(&s.ram_row_countdown, 1);
  c->bytes(&s.ram_row_words, 1);
  // Written as it stands, but a tail with this flag set is refused on load.
  c->u32(s.unqualified);
  for (int16_t v : source_cr) c->u16(static_cast<uint16_t>(v));
  for (int16_t v : source_cb) c->u16(static_cast<uint16_t>(v));
}

// ---- Fixed part ----

struct MdecSnapParsed {
  MdecState state;  // starts as the current record; buffers are not the block's
  int64_t age;      // guest cycles since the last colour decode, -1 for none
  // Points into the caller's block, as `output` does, so both are valid only as long as that block
  // is.
  const uint8_t* params;
  const uint8_t* output;
};

static int mdec_snapshot_parse(const uint8_t* block, uint32_t size, MdecSnapParsed* out) {
  if (!block || size < kMdecSnapFixed) return 0;
  PsxByteReader c(block, size);
  MdecState& st = out->state;
  st = mdec;
  const uint32_t version = c.u32();
  if (version != 1 && version != 2) return 0;
  // This order is the block's layout. The writer puts output_pos last too, and its two zero words
  // fill the 8 bytes skipped below.
  uint32_t* words[] = {&st.command,          &st.expected_halfwords, &st.last_status,      &st.decode_macroblocks,
                       &st.decode_blocks,    &st.decode_stop_reason, &st.decode_input_pos, &st.decode_input_end,
                       &st.dma_in_words,     &st.dma_out_words,      &st.dma_read_underflows, &st.output_pos};
  for (uint32_t* w : words) *w = c.u32();
  c.skip(8);  // reserved
  uint8_t* bytes[] = {&st.output_bit15, &st.output_signed, &st.output_depth,  &st.current_block,
                      &st.busy,         &st.input_full,    &st.enable_dma_in, &st.enable_dma_out};
  for (uint8_t* b : bytes) c.bytes(b, 1);
  c.bytes(st.quant_luma, 64);
  c.bytes(st.quant_chroma, 64);
  for (int16_t& v : st.scale_table) v = static_cast<int16_t>(c.u16());
  const uint32_t n = c.u32(), m = c.u32(), age_lo = c.u32();
  const uint32_t age_hi = c.u32();  // the fixed part is 340 bytes, so none of these reads can fail
  if (n > kMdecSnapMaxHalfwords || st.expected_halfwords > kMdecSnapMaxHalfwords) return 0;
  // A data-port read may have taken Y blocks (at most three) of the macroblock being received.
  if (m > kMdecSnapMaxOutput || uint64_t{m} + (st.busy ? 576 : 0) < st.output_pos) return 0;
  // With n = 100 and m = 768 the body ends at 340 + 200 + 768 = 1308.
  uint64_t body = uint64_t{kMdecSnapFixed} + 2ull * n + m;
  if (size < body) return 0;
  // Everything after the body must be the tail, so with the model on a block without one is
  // refused. Passing 0 checks the tail without loading it.
  if (source_mdec_enabled && !mdec_source_tail_read(block + body, size - body, 0)) return 0;
  out->age = static_cast<int64_t>(uint64_t{age_hi} << 32 | age_lo);
  // In a version 1 block an age of exactly 1000 is read as no colour decode.
  if (version == 1 && out->age == 1000) out->age = -1;
  st.input_count = n;
  st.output_size = m;
  out->params = block + kMdecSnapFixed;
  out->output = block + kMdecSnapFixed + 2ull * n;
  return 1;
}

// ---- Operations ----

uint64_t mdec_snapshot_bytes() {
  uint64_t size = uint64_t{kMdecSnapFixed} + 2ull * mdec.input_count + mdec.output_size;
  if (source_mdec_enabled) size += kMdecSnapTail;
  // Block sizes are passed as 32 bits, so a larger state gives 0, and mdec_snapshot_write then
  // writes nothing.
  return size > 0xFFFFFFFFull ? 0 : size;
}

// The buffer must have room for mdec_snapshot_bytes() bytes of the same, unchanged state.
void mdec_snapshot_write(uint8_t* buffer) {
  uint64_t size = mdec_snapshot_bytes();
  if (!buffer || size == 0) return;
  PsxByteWriter c(buffer, size);
  const uint32_t words[] = {2,
                            mdec.command,
                            mdec.expected_halfwords,
                            mdec.last_status,
                            mdec.decode_macroblocks,
                            mdec.decode_blocks,
                            mdec.decode_stop_reason,
                            mdec.decode_input_pos,
                            mdec.decode_input_end,
                            mdec.dma_in_words,
                            mdec.dma_out_words,
                            mdec.dma_read_underflows,
                            mdec.output_pos,
                            0,
                            0};
  for (uint32_t w : words) c.u32(w);
  const uint8_t bytes[] = {mdec.output_bit15, mdec.output_signed, mdec.output_depth,  mdec.current_block,
                           mdec.busy,         mdec.input_full,    mdec.enable_dma_in, mdec.enable_dma_out};
  c.bytes(bytes, sizeof bytes);
  c.bytes(mdec.quant_luma, 64);
  c.bytes(mdec.quant_chroma, 64);
  for (int16_t v : mdec.scale_table) c.u16(static_cast<uint16_t>(v));
  c.u32(mdec.input_count);
  c.u32(mdec.output_size);
  uint64_t age = mdec_color_age_cycles();  // all ones (-1) when there is none
  c.u32(static_cast<uint32_t>(age));
  c.u32(static_cast<uint32_t>(age >> 32));
  for (uint32_t i = 0; i < mdec.input_count; i++) {
    // Without a parameter buffer zeros go out, so the block keeps the length that input_count
    // announces.
    c.u16(mdec.params ? static_cast<uint16_t>(mdec.params[i]) : 0);
  }
  if (mdec.output_size) c.bytes(mdec.output, mdec.output_size);
  if (source_mdec_enabled) mdec_source_tail_write(&c);
}

int mdec_snapshot_validate(const uint8_t* block, uint32_t size) {
  MdecSnapParsed parsed;
  return mdec_snapshot_parse(block, size, &parsed);
}

static int mdec_snapshot_grow(const MdecState& st) {
  // Room is made for the whole command: with 40 halfwords received of 200 expected, this asks for
  // 200.
  uint32_t c = st.input_count > st.expected_halfwords ? st.input_count : st.expected_halfwords;
  // The default decoder asks for at least one halfword even with nothing pending, while the source
  // model skips the call.
  if (!(c == 0 && source_mdec_enabled) && !mdec_grow_params(c ? c : 1)) return 0;
  if (st.output_size > 0) return mdec_grow_output(st.output_size);
  if (!source_mdec_enabled && !mdec.output) return mdec_grow_output(4096);
  return 1;
}

// Grows the buffers for a block without loading any of its contents.
int mdec_snapshot_prepare(const uint8_t* block, uint32_t size) {
  MdecSnapParsed parsed;
  if (!mdec_snapshot_parse(block, size, &parsed)) return 0;
  return mdec_snapshot_grow(parsed.state);
}

int mdec_snapshot_read(const uint8_t* block, uint32_t size) {
  MdecSnapParsed parsed;
  if (!mdec_snapshot_parse(block, size, &parsed)) return 0;
  // This is the last step that can fail. The buffers may have grown by then, but they still hold
  // the old contents.
  if (!mdec_snapshot_grow(parsed.state)) return 0;
  MdecState& st = parsed.state;
  for (uint32_t i = 0; i < st.input_count; i++) {
    mdec.params[i] = static_cast<int16_t>(parsed.params[2 * i] | parsed.params[2 * i + 1] << 8);
  }
  if (st.output_size) std::memcpy(mdec.output, parsed.output, st.output_size);
  if (source_mdec_enabled) {
    uint64_t body = uint64_t{kMdecSnapFixed} + 2ull * st.input_count + st.output_size;
    // The result needs no check, because the parser has already accepted these same bytes.
    mdec_source_tail_read(block + body, size - body, 1);
  }
  // The parsed record copied its pointers before the buffers grew, and realloc may have moved
  // them. Without these four lines the assignment below would bring back stale pointers and
  // capacities.
  st.params = mdec.params;
  st.params_capacity = mdec.params_capacity;
  st.output = mdec.output;
  st.output_capacity = mdec.output_capacity;
  mdec = st;
  // A state from before decode commands ran as their parameters arrived: a half-received decode
  // has nothing of its own decoded yet (the counters and position are the previous command's).
  if (!source_mdec_enabled && mdec.busy && (mdec.command >> 29) == 1 && mdec.decode_input_end != 0) {
    // With the position back at 0, decoding starts from the first stored halfword.
    mdec.decode_input_pos = mdec.decode_input_end = 0;
    mdec.decode_macroblocks = mdec.decode_blocks = mdec.decode_stop_reason = 0;
  }
  // Has to follow the assignment to mdec, because it works on the live record.
  mdec_decode_rebuild();
  uint64_t now = mdec_now();
  // With now = 5000, an age of 1200 gives cycle 3800. An age of 6000 would fall before cycle 0 and
  // counts as no decode.
  if (parsed.age == -1 || (parsed.age >= 0 && static_cast<uint64_t>(parsed.age) > now)) {
    mdec_last_color_decode_cycle = kMdecNoColorDecode;
  } else {
    mdec_last_color_decode_cycle = static_cast<int64_t>(now - static_cast<uint64_t>(parsed.age));
  }
  return 1;
}
