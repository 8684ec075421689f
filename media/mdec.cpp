// The default decoder's ports, commands and DMA, initialisation, activity queries and the debug view.
// Every port and DMA entry forwards to the source timing model when that was chosen at init.
#include "media/mdec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "common/ring_clear.h"
#include "media/mdec_internal.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"

MdecState mdec;
SourceMdec source_mdec;
int source_mdec_enabled;
int16_t source_cr[64];
int16_t source_cb[64];
uint32_t g_mdec_decode_count;
int64_t mdec_last_color_decode_cycle = kMdecNoColorDecode;

static MdecTraceEvent mdec_trace[4096];
static uint64_t mdec_trace_seq;

static void mdec_trace_clear() {
  tv_ring_clear_written(mdec_trace, mdec_trace_seq);
  mdec_trace_seq = 0;
}

uint64_t mdec_now() { return psx_cycle_count; }

// The debug event trace: one record per control write, command, decode and DMA edge, not per word.
enum MdecTraceKind : uint32_t {
  kTraceReset = 1,
  kTraceCtrlWrite,
  kTraceCmdBegin,
  kTraceCmdDone,
  kTraceDecodeDone,
  kTraceDmaInStart,
  kTraceDmaInEnd,
  kTraceDmaOutStart,
  kTraceDmaOutEnd,
  kTraceOutputDrained,
  kTraceReadUnderflow,
};
static void trace_event(uint32_t kind, uint32_t value) {
  mdec_trace[mdec_trace_seq % 4096] =
      MdecTraceEvent{mdec_trace_seq,         static_cast<uint32_t>(g_vblank_raise_count), kind, value, mdec.command,
                     mdec.input_count,       mdec.expected_halfwords, mdec.output_size,   mdec.output_pos,
                     mdec.decode_macroblocks, mdec.decode_blocks,     mdec.decode_stop_reason, mdec.dma_read_underflows};
  ++mdec_trace_seq;
}

// ---- Buffers ----

int mdec_grow_params(uint32_t halfwords) {
  if (mdec.params_capacity >= halfwords) return 1;
  uint64_t cap = mdec.params_capacity ? mdec.params_capacity : 256;
  while (cap < halfwords) cap *= 2;
  if (cap > 0xFFFFFFFFu / 2) return 0;
  void* grown = std::realloc(mdec.params, cap * 2);
  if (!grown) return 0;
  mdec.params = static_cast<int16_t*>(grown);
  // Zeroed so that a command restored with fewer parameters than it reads sees zeros.
  std::memset(mdec.params + mdec.params_capacity, 0, (cap - mdec.params_capacity) * 2);
  mdec.params_capacity = static_cast<uint32_t>(cap);
  return 1;
}

int mdec_grow_output(uint32_t bytes) {
  if (mdec.output_capacity >= bytes) return 1;
  uint64_t cap = mdec.output_capacity ? mdec.output_capacity : 4096;
  while (cap < bytes) cap *= 2;
  if (cap > 0xFFFFFFFFu) return 0;
  void* grown = std::realloc(mdec.output, cap);
  if (!grown) return 0;
  mdec.output = static_cast<uint8_t*>(grown);
  mdec.output_capacity = static_cast<uint32_t>(cap);
  return 1;
}

// ---- Commands ----

static void mdec_end_command() {
  mdec.expected_halfwords = 0;
  mdec.input_count = 0;
  mdec.busy = 0;
}

static void execute_command() {
  const uint16_t* hw = reinterpret_cast<const uint16_t*>(mdec.params);
  switch (mdec.command >> 29) {
    case 2: {
      uint8_t bytes[128];
      for (int i = 0; i < 64; i++) {
        bytes[2 * i] = static_cast<uint8_t>(hw[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(hw[i] >> 8);
      }
      std::memcpy(mdec.quant_luma, bytes, 64);
      std::memcpy(mdec.quant_chroma, (mdec.command & 1) ? bytes + 64 : bytes, 64);
      break;
    }
    case 3:
      for (int i = 0; i < 64; i++) mdec.scale_table[(i % 8) * 8 + i / 8] = static_cast<int16_t>(mdec.params[i] >> 3);
      break;
    case 1:
      execute_decode();
      trace_event(kTraceDecodeDone, mdec.decode_macroblocks);
      break;
    default:
      break;
  }
  trace_event(kTraceCmdDone, mdec.command);
  mdec_end_command();
}

static void mdec_take_halfword(uint32_t half) {
  mdec.params[mdec.input_count++] = static_cast<int16_t>(half);
}

static inline bool mdec_decoding() { return mdec.busy && (mdec.command >> 29) == 1; }

// The fast paths are proved against the reference definitions once per process, before the first
// parameters can reach them (an answer that cannot change while the program runs).
static void mdec_prove_fast_paths() {
  static bool proved = false;
  if (__builtin_expect(proved, 1)) return;
  proved = true;
  mdec_self_test_or_halt(&kMdecFastPaths);
}

// After parameters arrived: run the command once all are in, else decode what has arrived whole.
static void mdec_parameters_arrived() {
  mdec_prove_fast_paths();
  if (mdec.input_count >= mdec.expected_halfwords)
    execute_command();
  else if (mdec_decoding())
    mdec_decode_available();
}

static void write_data(uint32_t word) {
  if (mdec.busy && mdec.input_count < mdec.expected_halfwords) {
    mdec_take_halfword(word & 0xFFFF);
    if (mdec.input_count < mdec.expected_halfwords) mdec_take_halfword(word >> 16);
    mdec_parameters_arrived();
    return;
  }
  mdec.command = word;
  trace_event(kTraceCmdBegin, word);
  mdec.current_block = 4;
  mdec.output_bit15 = (word >> 25) & 1;
  mdec.output_signed = (word >> 26) & 1;
  mdec.output_depth = (word >> 27) & 3;
  mdec.busy = 1;
  mdec.input_full = 0;
  mdec.input_count = 0;
  switch (word >> 29) {
    case 2:
      mdec.expected_halfwords = (word & 1) ? 64 : 32;
      break;
    case 3:
      mdec.expected_halfwords = 64;
      break;
    case 1:
      mdec.expected_halfwords = (word & 0xFFFF) * 2;
      if (mdec.expected_halfwords == 0) {
        mdec_end_command();
        return;
      }
      break;
    default:
      mdec_end_command();
      return;
  }
  if (!mdec_grow_params(mdec.expected_halfwords)) {
    mdec_end_command();
    return;
  }
  if (word >> 29 == 1) mdec_decode_begin();
}

static inline int mdec_output_pending() { return mdec.output_pos < mdec.output_size; }

// The data port also reaches the Y blocks of the macroblock still being received; channel 1 takes
// whole macroblocks only.
static inline uint32_t mdec_port_end() { return mdec.output_size + mdec_decode_partial_bytes(); }
static inline int mdec_port_pending() { return mdec.output_pos < mdec_port_end(); }

// Block number of the status word: with output waiting, the 8x8 block of the macroblock the next
// output word belongs to (Y1-Y4 0-3; monochrome 4); otherwise the block being received.
static uint32_t mdec_status_block() {
  if (!mdec_port_pending() || mdec.output_depth <= 1) return mdec.current_block & 7u;
  const uint32_t unit = mdec.output_depth == 2 ? 768 : 512;
  return (mdec.output_pos % unit) / (unit / 4);
}

static uint32_t mdec_status() {
  uint32_t s;
  if (mdec.busy && mdec.input_count < mdec.expected_halfwords) {
    s = (((mdec.expected_halfwords + 1 - mdec.input_count) / 2) - 1) & 0xFFFF;
  } else {
    s = 0xFFFF;
  }
  s |= mdec_status_block() << 16;
  s |= (mdec.output_bit15 & 1u) << 23;
  s |= (mdec.output_signed & 1u) << 24;
  s |= (mdec.output_depth & 3u) << 25;
  const bool pending = mdec_port_pending();
  if (!pending) s |= 1u << 31;
  if (pending && mdec.enable_dma_out) s |= 1u << 27;
  if (mdec.busy && mdec.input_count >= mdec.expected_halfwords) {
    s |= 3u << 29;
  } else if (mdec.busy) {
    // Still receiving: input is requested even while decoded blocks wait to be read.
    s |= 1u << 29;
    if (mdec.enable_dma_in) s |= 1u << 28;
  } else if (pending) {
    // The last word was received; the last blocks are still on their way out.
    s |= 1u << 30;
    if (mdec_port_end() - mdec.output_pos > 128) s |= 1u << 29;
  } else if (mdec.enable_dma_in) {
    s |= 1u << 28;
  }
  mdec.last_status = s;
  return s;
}

static void mdec_control(uint32_t value) {
  trace_event(kTraceCtrlWrite, value);
  if (value & 0x80000000u) {
    MdecState kept = mdec;
    mdec = MdecState{};
    mdec.params = kept.params;
    mdec.params_capacity = kept.params_capacity;
    mdec.output = kept.output;
    mdec.output_capacity = kept.output_capacity;
    std::memcpy(mdec.quant_luma, kept.quant_luma, 64);
    std::memcpy(mdec.quant_chroma, kept.quant_chroma, 64);
    std::memcpy(mdec.scale_table, kept.scale_table, sizeof mdec.scale_table);
    mdec.output_depth = 3;
    mdec.current_block = 4;
    mdec_decode_scan_reset();
    trace_event(kTraceReset, value);
  }
  mdec.enable_dma_in = (value >> 30) & 1;
  mdec.enable_dma_out = (value >> 29) & 1;
}

// ---- Ports and DMA ----

// A CPU write or a data read can make a waiting DMA job ready (output to take, room for input), an
// event the service cycle set before the access did not see: the next charge serves the devices.
void mdec_write(uint32_t address, uint32_t value) {
  if (source_mdec_enabled) {
    mdec_source_write(address, value);
  } else if ((address & 7) == 0) {
    write_data(value);
  } else {
    mdec_control(value);
  }
  psx_cycles_service_at_next_charge();
}

static uint32_t mdec_read_output_word(bool port);

uint32_t mdec_read(uint32_t address) {
  if ((address & 7) != 0) return source_mdec_enabled ? mdec_source_read(address) : mdec_status();
  const uint32_t word = source_mdec_enabled ? mdec_source_read(address) : mdec_read_output_word(true);
  psx_cycles_service_at_next_charge();
  return word;
}

// A command's parameters are taken while its decoded blocks wait; a new command only once the
// previous output has been read.
int mdec_dma_write_ready() {
  if (source_mdec_enabled) return mdec_source_dma_write_ready();
  if (mdec.busy) return mdec.input_count < mdec.expected_halfwords;
  return !mdec_output_pending();
}

void mdec_dma_write_word(uint32_t word) {
  if (source_mdec_enabled) {
    mdec_source_dma_write_word(word);
    return;
  }
  write_data(word);
}

uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count) {
  if (source_mdec_enabled) return mdec_source_dma_write_words(words, count);
  uint32_t done = 0;
  while (done < count) {
    if (!mdec.busy) {
      if (mdec_output_pending()) break;
      write_data(words[done++]);
      continue;
    }
    if (mdec.input_count >= mdec.expected_halfwords) break;
    uint32_t want = (mdec.expected_halfwords + 1 - mdec.input_count) / 2;
    uint32_t take = want < count - done ? want : count - done;
    for (uint32_t i = 0; i < take; i++) {
      uint32_t w = words[done++];
      mdec_take_halfword(w & 0xFFFF);
      if (mdec.input_count < mdec.expected_halfwords) mdec_take_halfword(w >> 16);
    }
    mdec_parameters_arrived();
  }
  return done;
}

int mdec_dma_read_ready() {
  if (source_mdec_enabled) return mdec_source_dma_read_ready();
  return mdec_output_pending();
}

// One little-endian word of the output read up to `end`, taken from byte `at` of the buffer; a
// restored output may end in 1-3 bytes.
static uint32_t mdec_pop_output_word(uint32_t at, uint32_t end) {
  uint32_t remain = end - mdec.output_pos;
  const uint8_t* p = mdec.output + at;
  uint32_t w = 0;
  uint32_t n = remain < 4 ? remain : 4;
  for (uint32_t i = 0; i < n; i++) w |= static_cast<uint32_t>(p[i]) << (8 * i);
  mdec.output_pos += n;
  return w;
}

// The buffer byte the next data-port word starts at. The buffer holds each colour macroblock row by
// row, as channel 1 places it in RAM; the device hands its output out 8x8 block by 8x8 block (Y1, Y2,
// Y3, Y4), and that is the order the data port reads.
static uint32_t mdec_port_output_at() {
  const uint32_t pos = mdec.output_pos;
  if (mdec.output_depth < 2) return pos;
  const uint32_t row = mdec.output_depth == 2 ? 24 : 16;  // one 8-pixel row of a block
  const uint32_t unit = 32 * row, base = pos - pos % unit;
  if (uint64_t(base) + unit > mdec.output_size && base != mdec.output_size) return pos;
  const uint32_t k = pos - base, block = k / (8 * row), in_block = k % (8 * row);
  return base + (in_block / row + 8 * (block >> 1)) * 2 * row + (block & 1) * row + in_block % row;
}

// Not while the port has read into the macroblock being received: its blocks sit past output_size.
static void mdec_drain_if_done() {
  if (mdec.output_pos >= mdec.output_size && mdec_decode_partial_bytes() == 0) {
    if (mdec.output_size) trace_event(kTraceOutputDrained, mdec.output_size);
    mdec.output_pos = 0;
    mdec.output_size = 0;
  }
}

// One output read, by the data port or a single channel 1 word; 0 and an underflow when none waits.
static uint32_t mdec_read_output_word(bool port) {
  mdec.dma_out_words++;
  uint32_t w = 0;
  const uint32_t end = port ? mdec_port_end() : mdec.output_size;
  if (mdec.output_pos < end) {
    w = mdec_pop_output_word(port ? mdec_port_output_at() : mdec.output_pos, end);
  } else {
    mdec.dma_read_underflows++;
    trace_event(kTraceReadUnderflow, mdec.dma_read_underflows);
  }
  mdec_drain_if_done();
  return w;
}

uint32_t mdec_dma_read_word() {
  if (source_mdec_enabled) return mdec_source_dma_read(nullptr);
  return mdec_read_output_word(false);
}

uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t count) {
  if (source_mdec_enabled) return mdec_source_dma_read_words(dst, count);
  uint32_t done = 0;
  while (done < count && mdec_output_pending()) {
    mdec.dma_out_words++;
    dst[done++] = mdec_pop_output_word(mdec.output_pos, mdec.output_size);
  }
  mdec_drain_if_done();
  return done;
}

void mdec_debug_dma_in_start(uint32_t address) { trace_event(kTraceDmaInStart, address); }
void mdec_debug_dma_in_end(uint32_t words) {
  mdec.dma_in_words += words;
  trace_event(kTraceDmaInEnd, words);
}
void mdec_debug_dma_out_start(uint32_t address) { trace_event(kTraceDmaOutStart, address); }
void mdec_debug_dma_out_end() { trace_event(kTraceDmaOutEnd, mdec.dma_out_words); }

// ---- Activity ----

uint32_t mdec_get_decode_count() { return g_mdec_decode_count; }

int mdec_recently_active(uint32_t n) {
  uint64_t last = static_cast<uint64_t>(mdec_last_color_decode_cycle);
  uint64_t now = mdec_now();
  if (last > now) return 0;
  return now - last <= static_cast<uint64_t>(n) * 338688u + 169344u;
}

uint64_t mdec_color_age_cycles() {
  uint64_t last = static_cast<uint64_t>(mdec_last_color_decode_cycle);
  uint64_t now = mdec_now();
  if (mdec_last_color_decode_cycle == kMdecNoColorDecode || last > now) return ~0ull;
  return now - last;
}

// ---- Initialisation ----

struct MdecModelName {
  const char* name;
  uint32_t block_cost;  // guest cycles
};

static const MdecModelName kMdecModels[] = {
    {"source-2.3", 474},   {"nymashock-1.29.0", 512}, {"nymashock-1.32.1", 512},
    {"source-2.4.2", 512}, {"source-2.6.2", 512},
};

void mdec_init_model(const char* model) {
  std::free(mdec.params);
  std::free(mdec.output);
  mdec = MdecState{};
  mdec.output_depth = 3;
  mdec.current_block = 4;
  mdec_decode_scan_reset();
  mdec_trace_clear();
  mdec_last_color_decode_cycle = kMdecNoColorDecode;
  source_mdec = SourceMdec{};
  source_mdec_enabled = 0;
  std::memset(mdec.quant_luma, 1, 64);
  std::memset(mdec.quant_chroma, 1, 64);

  if (model && *model) {
    for (const MdecModelName& m : kMdecModels) {
      if (std::strcmp(model, m.name) != 0) continue;
      std::memset(mdec.quant_luma, 0, 64);
      std::memset(mdec.quant_chroma, 0, 64);
      std::memset(mdec.scale_table, 0, sizeof mdec.scale_table);
      source_mdec_enabled = 1;
      std::memset(source_cr, 0, sizeof source_cr);
      std::memset(source_cb, 0, sizeof source_cb);
      mdec_source_init(m.block_cost);
      return;
    }
    std::fputs("[mdec-source] unknown model\n", stderr);
    std::fflush(stderr);
    std::exit(2);
  }

  std::memset(mdec.scale_table, 0, sizeof mdec.scale_table);
  mdec.output_signed = 0;
  mdec.output_depth = 3;
}

void mdec_init() { mdec_init_model(psx_env_get("PSX_MDEC_SOURCE_MODEL")); }

// ---- Debug view ----

void mdec_debug_get_state(MdecDebugState* out) {
  if (!out) return;
  *out = MdecDebugState{mdec.command,          mdec.expected_halfwords, mdec.input_count,       mdec.output_size,
                        mdec.output_pos,       mdec.output_depth,       mdec.output_signed,     mdec.output_bit15,
                        mdec.busy,             mdec.input_full,         mdec.enable_dma_in,     mdec.enable_dma_out,
                        mdec.last_status,      mdec.decode_macroblocks, mdec.decode_blocks,     mdec.decode_stop_reason,
                        mdec.decode_input_pos, mdec.decode_input_end,   mdec.dma_in_words,      mdec.dma_out_words,
                        mdec.dma_read_underflows};
}

uint64_t mdec_debug_get_event_total() { return mdec_trace_seq; }

uint32_t mdec_debug_copy_events(uint64_t first, uint64_t end, MdecTraceEvent* dst, uint32_t max_count) {
  if (!dst || max_count == 0) return 0;
  uint64_t total = mdec_trace_seq;
  uint64_t oldest = total >= 4096 ? total - 4096 : 0;
  uint64_t s = first > oldest ? first : oldest;
  uint64_t stop = end < total ? end : total;
  uint32_t copied = 0;
  for (; s < stop && copied < max_count; s++) dst[copied++] = mdec_trace[s % 4096];
  return copied;
}

void mdec_debug_clear() { mdec_trace_clear(); }
