/*
 * Keeps three separate records: a wrapping ring of machine events, a list of the first card sector
 * reads that stops when full, and a ring of RAM stores that match an armed card byte. Events are
 * stamped with the machine's readings as they arrive and can be written out as JSON to a stream, a
 * file or a memory buffer. For card bytes, arming comes first; the next matching store is recorded
 * and disarms the check.
 */
#include "diag/event_ring.h"

#include <cstring>

#include "diag/diag_machine.h"
#include "diag/diag_services.h"

int g_card_data_writes_armed = 0;

namespace {

EventRingEntry s_events[kEventRing];
uint64_t s_event_seq = 0;

CardReadSummaryEntry s_reads[kCardReadSummaryMax];
uint64_t s_read_seq = 0;
int s_read_count = 0;

CardDataWriteEntry s_writes[kCardDataWrites];
uint64_t s_write_seq = 0;
uint32_t s_write_head = 0;
// What the check waits for: `value` is compared with stores, the other fields are copied into the
// record. There is one such slot, so arming again replaces a byte not yet seen.
struct {
  uint8_t value;
  uint16_t state;
  uint8_t index, slot;
} s_arm{};

void record(int kind, int detail, uint32_t aux) {
  EventRingEntry& e = s_events[s_event_seq % kEventRing];
  e.seq = s_event_seq;
  e.cycle = diag_cycle();
  e.pc = g_debug_last_store_pc;
  e.func = g_debug_current_func_addr;
  e.ovl = diag_overlay_in_progress();
  e.istat = diag_interrupt_status();
  e.imask = diag_interrupt_mask();
  e.aux = aux;
  e.kind = static_cast<uint16_t>(kind);
  e.detail = static_cast<uint8_t>(detail);
  // A loading overlay takes precedence over the interpreter; with neither, the mode is 1, static
  // code.
  e.mode = e.ovl ? 2 : diag_interpreting() ? 3 : 1;
  ++s_event_seq;
}

// Returns snprintf's length, which event_ring_dump_json uses as the number of bytes to copy from
// its 512-byte line. An entry must therefore stay shorter than that when fields are added.
int format_entry(char* out, size_t size, const EventRingEntry& e) {
  return std::snprintf(out, size,
                       "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":"
                       "\"0x%08X\",\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,"
                       "\"aux\":\"0x%08X\"}",
                       static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle),
                       event_ring_kind_name(e.kind), event_ring_mode_name(e.mode), e.pc, e.func, e.ovl, e.istat,
                       e.imask, static_cast<unsigned>(e.detail), e.aux);
}

}  // namespace

void event_ring_record(int kind, int detail) { record(kind, detail, 0); }
void event_ring_record_aux(int kind, int detail, uint32_t aux) { record(kind, detail, aux); }

void event_ring_clear() {
  std::memset(s_events, 0, sizeof s_events);
  s_event_seq = 0;
}

uint64_t event_ring_total() { return s_event_seq; }

const char* event_ring_kind_name(uint32_t kind) {
  static const char* const kNames[] = {"NONE", "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                       "DMA_DONE", "MODE", "DMA_SCHED", "ENQ", "DEQ"};
  return kind <= 10 ? kNames[kind] : "NONE";
}

const char* event_ring_mode_name(uint32_t mode) {
  return mode == 1 ? "STATIC" : mode == 2 ? "NATIVE_OVERLAY" : mode == 3 ? "INTERP" : "UNKNOWN";
}

int event_ring_dump_stream(std::FILE* stream) {
  if (!stream) return -1;
  // Once the ring has wrapped, the oldest event held is `total` minus 65536: 4464 after 70000
  // events.
  const uint64_t total = s_event_seq, first = total > kEventRing ? total - kEventRing : 0;
  std::fputs("[", stream);
  char line[512];
  for (uint64_t s = first; s < total; ++s) {
    format_entry(line, sizeof line, s_events[s % kEventRing]);
    if (s != first) std::fputs(",\n", stream);
    std::fputs(line, stream);
  }
  std::fputs("]\n", stream);
  // The stream's error flag stays set after a failed write, so one test at the end covers all the
  // writes above.
  return std::ferror(stream) ? -1 : static_cast<int>(total - first);
}

int event_ring_dump_file(const char* path) {
  std::FILE* f = std::fopen(path ? path : "event_ring.json", "w");
  if (!f) return -1;
  const int n = event_ring_dump_stream(f);
  // Buffered text may reach the disk only on closing, so a failed close also makes the dump fail.
  if (std::fclose(f) != 0) return -1;
  return n;
}

// Writes up to `n` of the newest events, oldest first, and returns the text length without the
// terminator. `total` in the output counts all events since the last clear, not those listed.
int event_ring_dump_json(char* buffer, size_t size, int n) {
  if (!buffer || size == 0) return 0;
  if (n <= 0) n = 256;
  const uint64_t total = s_event_seq;
  const uint64_t held = total < kEventRing ? total : kEventRing;
  const uint64_t count = static_cast<uint64_t>(n) < held ? static_cast<uint64_t>(n) : held;
  size_t at = 0;
  auto put = [&](const char* text, int len) {
    if (len <= 0) return;
    size_t k = static_cast<size_t>(len);
    // Cuts the piece to leave room for the terminator, so `at` never exceeds `size` - 1.
    if (at + k >= size) k = size - 1 - at;
    std::memcpy(buffer + at, text, k);
    at += k;
    buffer[at] = '\0';
  };
  char line[512];
  put(line, std::snprintf(line, sizeof line, "{\"total\":%llu,\"events\":[", static_cast<unsigned long long>(total)));
  // The 600 bytes held back fit one more entry and the closing brackets. When space runs out, the
  // loop stops early and the newest events are the ones left out; with a buffer of 600 bytes or
  // less it stops after one entry.
  const size_t stop = size > 600 ? size - 600 : 0;
  for (uint64_t s = total - count; s < total; ++s) {
    if (s != total - count) put(",", 1);
    put(line, format_entry(line, sizeof line, s_events[s % kEventRing]));
    if (at >= stop) break;
  }
  put("]}", 2);
  return static_cast<int>(at);
}

void card_read_summary_record(int slot, int command, int sector, int checksum, uint32_t data_index,
                              const uint8_t* data) {
  // Later reads are dropped, not wrapped, so the list keeps the first 32 since the last reset.
  if (s_read_count >= kCardReadSummaryMax) return;
  CardReadSummaryEntry& e = s_reads[s_read_count++];
  std::memset(&e, 0, sizeof e);
  e.seq = s_read_seq++;
  e.cyc = diag_cycle();
  e.current_func = g_debug_current_func_addr;
  e.last_store_pc = g_debug_last_store_pc;
  e.sector = static_cast<uint16_t>(sector);
  e.slot = static_cast<uint8_t>(slot);
  e.cmd = static_cast<uint8_t>(command);
  e.checksum = static_cast<uint8_t>(checksum);
  e.data_idx = static_cast<uint8_t>(data_index);
  // A non-null `data` must have 16 readable bytes.
  if (data) std::memcpy(e.data, data, sizeof e.data);
}

void card_read_summary_set_dest(uint32_t ram_address) {
  // Fills in the newest entry, so it belongs after the card_read_summary_record call for the same
  // read.
  if (s_read_count > 0) s_reads[s_read_count - 1].dest_ram = ram_address;
}

int card_read_summary_get(const CardReadSummaryEntry** out) {
  if (out) *out = s_reads;
  return s_read_count;
}

void card_read_summary_reset() {
  std::memset(s_reads, 0, sizeof s_reads);
  s_read_count = 0;
  s_read_seq = 0;
}

void card_data_writes_arm(uint8_t value, uint32_t state, uint32_t index, uint32_t slot) {
  s_arm = {value, static_cast<uint16_t>(state), static_cast<uint8_t>(index), static_cast<uint8_t>(slot)};
  g_card_data_writes_armed = 1;
}

int card_data_writes_check(uint32_t address, uint32_t value, uint32_t width) {
  // Compares the low byte whatever the width: armed with 0x41, a word store of 0x12345641 matches.
  // Other values leave the check armed.
  if (!g_card_data_writes_armed || (value & 0xFFu) != s_arm.value) return 0;
  s_writes[s_write_head] = {s_write_seq,       diag_cycle(), address, g_debug_last_store_pc,
                            g_debug_current_func_addr, value, s_arm.state, s_arm.index,
                            static_cast<uint8_t>(width), s_arm.slot};
  s_write_head = (s_write_head + 1) % kCardDataWrites;
  ++s_write_seq;
  g_card_data_writes_armed = 0;
  return 1;
}

// Hands out the ring itself, not a copy, and returns how many entries are valid. `head` is the
// next slot to be written, which is also the oldest entry once the ring is full: after 5000
// records it is 904.
int card_data_writes_get(const CardDataWriteEntry** out, uint64_t* sequence, uint32_t* head) {
  if (out) *out = s_writes;
  if (sequence) *sequence = s_write_seq;
  if (head) *head = s_write_head;
  return static_cast<int>(s_write_seq < kCardDataWrites ? s_write_seq : kCardDataWrites);
}

void card_data_writes_reset() {
  std::memset(s_writes, 0, sizeof s_writes);
  s_write_seq = 0;
  s_write_head = 0;
  // Disarms too, so a byte armed before the reset cannot put a record into the emptied ring.
  g_card_data_writes_armed = 0;
}
