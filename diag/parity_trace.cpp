/*
 * Keeps three ring traces: guest events, reads of watched words, and device events.
 * parity_trace_record() stores an event's registers, thread and watched words with the last writer
 * of each word, which parity_trace_note_write() has been collecting in the s_ww arrays. It also
 * sets s_last_thread, the thread that later writes are credited to. One armed flag opens both
 * parity traces, and a trigger hit freezes both until parity_trace_reset(). The device trace has
 * its own armed flag, ring and count.
 */
#include "diag/parity_trace.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/psx_env.h"
#include "diag/diag_machine.h"
#include "diag/diag_services.h"
#include "diag/ring_copy.h"

int g_parity_trace_armed = 0;

namespace {

struct ParityConfig {
  uint32_t thread_block, trigger, epc_offset, state_offset;
  int count;
  uint32_t watch[6];
};
ParityConfig s_cfg{};
int s_frozen = 0;
uint64_t s_seq = 0, s_reads_seq = 0;
uint32_t s_last_thread = 0;
uint32_t s_ww_pc[6], s_ww_frame[6], s_ww_thread[6];
uint64_t s_ww_cycle[6];
ParityEntry* s_ring = nullptr;
ParityEntry* s_reads = nullptr;

int s_dev_armed = 0;
uint64_t s_dev_seq = 0;
DeviceTraceEntry* s_dev_ring = nullptr;

void clear_writers() {
  std::memset(s_ww_pc, 0, sizeof s_ww_pc);
  std::memset(s_ww_frame, 0, sizeof s_ww_frame);
  std::memset(s_ww_thread, 0, sizeof s_ww_thread);
  std::memset(s_ww_cycle, 0, sizeof s_ww_cycle);
}

// True when the n bytes at a touch the four bytes at w: a = 0x1003, n = 1 hits w = 0x1000, while a
// = 0x1004 does not.
bool overlaps(uint32_t a, uint32_t n, uint32_t w) { return a < w + 4 && w < a + n; }

void fill_writers(ParityEntry& e, int slot) {
  e.wwpc[slot] = s_ww_pc[slot];
  e.wwcy[slot] = s_ww_cycle[slot];
  e.wwf[slot] = s_ww_frame[slot];
  e.wwt[slot] = s_ww_thread[slot];
}

// Allocates a ring, zeroed, on first use, so a trace that records nothing costs no memory. After a
// failed calloc the storage stays null and the next call tries again.
template <typename T>
T* ring(T*& storage, uint32_t size) {
  if (!storage) storage = static_cast<T*>(std::calloc(size, sizeof(T)));
  return storage;
}

}  // namespace

// Entries in the main ring are kept, but the reads ring starts over and the writers are forgotten,
// since both are tied to the old slot numbers. A watch address of 0 leaves its slot unused.
void parity_trace_config(uint32_t thread_block, uint32_t trigger, uint32_t epc_offset, uint32_t state_offset,
                         const uint32_t* watch, int count) {
  s_cfg = ParityConfig{thread_block, trigger, epc_offset, state_offset, count < 0 ? 0 : count > 6 ? 6 : count, {}};
  for (int i = 0; watch && i < s_cfg.count; ++i) s_cfg.watch[i] = watch[i];
  clear_writers();
  s_reads_seq = 0;
}

void parity_trace_arm(int flag) { g_parity_trace_armed = flag ? 1 : 0; }
int parity_trace_is_armed() { return g_parity_trace_armed; }
int parity_trace_is_frozen() { return s_frozen; }
uint64_t parity_trace_total() { return s_seq; }
uint64_t parity_trace_reads_total() { return s_reads_seq; }

// The configuration and the armed flag survive; the freeze is lifted nowhere else.
void parity_trace_reset() {
  // The rings go back to the system and are made again, zeroed, by the next record.
  std::free(s_ring);
  std::free(s_reads);
  s_ring = s_reads = nullptr;
  s_seq = s_reads_seq = 0;
  s_frozen = 0;
  s_last_thread = 0;
  clear_writers();
}

void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         uint32_t (*read_word)(uint32_t)) {
  if (!g_parity_trace_armed || s_frozen || !read_word) return;
  // The word at 0x80000108 points to a table whose first word is taken as the current thread.
  const uint32_t table = read_word(0x80000108u);
  const uint32_t thread = table ? read_word(table) : 0;
  // Stored before the filter, so that writes are also credited to threads the filter turns away.
  s_last_thread = thread;
  // This compares raw addresses, unlike the masked test for watched words, so the block must be
  // given exactly as the guest stores it.
  if (s_cfg.thread_block && thread != s_cfg.thread_block) return;
  ParityEntry* r = ring(s_ring, kParityRing);
  if (!r) return;
  ParityEntry& e = r[s_seq & (kParityRing - 1)];
  std::memset(&e, 0, sizeof e);
  e.seq = s_seq;
  e.frame = static_cast<uint32_t>(s_frame_count);
  e.cycle = diag_cycle();
  e.kind = static_cast<uint32_t>(kind);
  e.cur_tcb = thread;
  e.pc = pc, e.ra = ra, e.sp = sp, e.target = target;
  if (s_cfg.thread_block) {
    e.epc = read_word(s_cfg.thread_block + s_cfg.epc_offset);
    e.state = read_word(s_cfg.thread_block + s_cfg.state_offset);
  }
  for (int i = 0; i < 6; ++i) {
    e.w[i] = i < s_cfg.count && s_cfg.watch[i] ? read_word(s_cfg.watch[i]) : 0;
    fill_writers(e, i);
  }
  ++s_seq;
  // The entry is already in the ring, so the triggering call is the newest one when the trace
  // freezes; kind 6 replaces its own kind.
  if (s_cfg.trigger && target == s_cfg.trigger) {
    s_frozen = 1;
    e.kind = 6;
  }
}

void parity_trace_note_write(uint32_t address, uint32_t length, uint32_t pc) {
  if (!g_parity_trace_armed || s_frozen) return;
  // Dropping the top three bits makes 0x800CD3F8 and 0xA00CD3F8 the same word.
  const uint32_t a = address & 0x1FFFFFFFu, n = length ? length : 1;
  // No early exit: an 8-byte write at 0x800CD3F8 updates the slots of both 0x800CD3F8 and
  // 0x800CD3FC.
  for (int i = 0; i < s_cfg.count; ++i) {
    if (!s_cfg.watch[i] || !overlaps(a, n, s_cfg.watch[i] & 0x1FFFFFFFu)) continue;
    s_ww_pc[i] = pc;
    s_ww_cycle[i] = diag_cycle();
    s_ww_frame[i] = static_cast<uint32_t>(s_frame_count);
    s_ww_thread[i] = s_last_thread;
  }
}

void parity_trace_note_read(uint32_t address, uint32_t value, uint32_t pc) {
  if (!g_parity_trace_armed || s_frozen) return;
  // A read is logged once, under the first slot it overlaps, and is taken as four bytes wide.
  int slot = -1;
  for (int i = 0; i < s_cfg.count && slot < 0; ++i)
    if (s_cfg.watch[i] && overlaps(address & 0x1FFFFFFFu, 4, s_cfg.watch[i] & 0x1FFFFFFFu)) slot = i;
  if (slot < 0) return;
  ParityEntry* r = ring(s_reads, kParityRing);
  if (!r) return;
  ParityEntry& e = r[s_reads_seq & (kParityRing - 1)];
  std::memset(&e, 0, sizeof e);
  e.seq = s_reads_seq;
  e.frame = static_cast<uint32_t>(s_frame_count);
  e.cycle = diag_cycle();
  e.pc = pc;
  // A read entry reuses epc for the address and target for the value; its kind, its thread and the
  // other slots stay 0.
  e.epc = address;
  e.target = value;
  e.w[slot] = value;
  fill_writers(e, slot);
  ++s_reads_seq;
}

int parity_trace_get(ParityEntry* out, int n) { return ring_copy_newest(s_ring, kParityRing, s_seq, out, n); }
int parity_trace_reads_get(ParityEntry* out, int n) { return ring_copy_newest(s_reads, kParityRing, s_reads_seq, out, n); }

const char* parity_kind_str(uint32_t kind) {
  static const char* const kNames[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
  return kind < 7 ? kNames[kind] : "?";
}

ParityTraceStart parity_trace_configure_from_env() {
  ParityTraceStart r{};
  r.device_armed = psx_env_enabled("PSX_PARITY_TRACE") || psx_env_enabled("PSX_DEVTRACE");
  if (r.device_armed) device_trace_arm(1);
  if (!psx_env_enabled("PSX_PARITY_TRACE")) return r;
  // The retail kernel's thread block and the watch points of the first parity hunt.
  static const uint32_t kDefaultWatch[6] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u,
                                            0x800CD3FCu, 0x800CD404u, 0x800200F4u};
  uint32_t watch[6] = {};
  int count = 0;
  const char* list = psx_env_get("PSX_PARITY_WATCH");
  if (list && *list) {
    // Empty items are skipped and items after the sixth are ignored: "0x80010000,,4096" gives two
    // watch words. Base 0 lets strtoul take hexadecimal, octal and decimal.
    for (const char* p = list; *p && count < 6;) {
      const char* comma = std::strchr(p, ',');
      const std::string item(p, comma ? static_cast<size_t>(comma - p) : std::strlen(p));
      if (!item.empty()) watch[count++] = static_cast<uint32_t>(std::strtoul(item.c_str(), nullptr, 0));
      if (!comma) break;
      p = comma + 1;
    }
  } else {
    std::memcpy(watch, kDefaultWatch, sizeof watch);
    count = 6;
  }
  r.parity_armed = 1;
  r.thread_block = static_cast<uint32_t>(psx_env_int("PSX_PARITY_TCB", 0xA000E35C, 0, 0xFFFFFFFF));
  r.trigger = static_cast<uint32_t>(psx_env_int("PSX_PARITY_TRIGGER", 0x800CD3F8, 0, 0xFFFFFFFF));
  r.watch_count = count;
  parity_trace_config(r.thread_block, r.trigger, 136, 0, watch, count);
  parity_trace_arm(1);
  return r;
}

void device_trace_arm(int flag) { s_dev_armed = flag ? 1 : 0; }
int device_trace_is_armed() { return s_dev_armed; }
uint64_t device_trace_total() { return s_dev_seq; }

void device_trace_reset() {
  std::free(s_dev_ring);
  s_dev_ring = nullptr;
  s_dev_seq = 0;
}

void device_trace_note(int source, int detail) {
  if (!s_dev_armed) return;
  // At the usual 32 bytes an entry this ring takes 32 MiB, allocated by the first event noted
  // while armed.
  DeviceTraceEntry* r = ring(s_dev_ring, kDeviceTraceRing);
  if (!r) return;
  r[s_dev_seq & (kDeviceTraceRing - 1)] = {s_dev_seq, diag_cycle(), static_cast<uint32_t>(s_frame_count),
                                           static_cast<uint32_t>(source), static_cast<uint32_t>(detail)};
  ++s_dev_seq;
}

int device_trace_get(DeviceTraceEntry* out, int n) {
  return ring_copy_newest(s_dev_ring, kDeviceTraceRing, s_dev_seq, out, n);
}

const char* device_source_str(uint32_t source) {
  static const char* const kNames[] = {"vblank", "gpu", "cdrom", "dma", "timer0", "timer1",
                                       "timer2", "sio0", "sio1", "spu", "pio"};
  return source < 11 ? kNames[source] : "?";
}
