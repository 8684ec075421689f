/*
 * Memoises guest calls by what they read. psx_datashard_enter looks for a shard with the same key
 * and arguments whose recorded input bytes still match memory; if one does, it replays the writes,
 * registers and cycles and the call is done. Otherwise it arms a recording, the ds_note functions
 * mark the bytes the routine touches, and psx_datashard_ret turns the marks into a new shard. One
 * recording exists at a time, held in file-level state. Events that a shard cannot reproduce
 * poison it, and it is then dropped at the return.
 */
#include "runtime/exec/data_shards.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/atomic_file.h"
#include "common/crc32.h"
#include "diag/dispatch_rings.h"
#include "diag/parity_trace.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kPages = (kDsTrackedBytes + kPage - 1) / kPage;
constexpr uint32_t kBuckets = 64;
// RAM offsets stop at 0x7FFFFF, so the scratchpad follows at 8 MiB in the tracked space: guest
// address 0x1F800010 is offset 0x800010.
constexpr uint32_t kScratchOffset = 0x800000u;

struct DsRange {
  uint32_t offset, length;
};

// The data vectors hold the bytes of their ranges back to back in range order, with no separators,
// so a reader must walk ranges and data together. Shards of one bucket are chained through next.
struct DataShard {
  DataShard* next = nullptr;
  uint32_t key = 0;
  uint32_t args[4] = {};
  uint32_t crc = 0;
  std::vector<DsRange> reads;
  std::vector<uint8_t> read_data;
  std::vector<DsRange> writes;
  std::vector<uint8_t> write_data;
  uint32_t results[19] = {};  // r1..r15, r24, r25, HI, LO
  uint64_t cycles = 0;
  uint64_t replays = 0;
};

enum PoisonReason { kPoisonMmio, kPoisonDma, kPoisonThread, kPoisonBudget, kPoisonStale };

uint32_t s_enabled = 0;
// A poisoned recording stays armed until its return; further notes are ignored, and the return
// discards it.
uint32_t s_poisoned = 0;
// The s_arm fields identify the call being recorded; its return is recognised by cpu, stack
// pointer and return address.
CPUState* s_arm_cpu = nullptr;
uint32_t s_arm_key = 0, s_arm_sp = 0, s_arm_ra = 0;
uint32_t s_arm_args[4] = {};
uint64_t s_arm_cyc0 = 0;
// One flag byte per tracked byte. s_rd_orig holds a byte's value at its first read and means
// something only where s_rd_flag is set.
std::unique_ptr<uint8_t[]> s_rd_flag, s_wr_flag, s_rd_orig;
uint8_t s_page_touched[kPages];
// Each touched page is listed once, in order of first touch.
uint32_t s_pages[kPages];
uint32_t s_npages = 0;
uint32_t s_bytes_touched = 0;
DataShard* s_buckets[kBuckets];
DsStats s_st{};
char s_cache_dir[1024] = "";
void (*s_replay_step_hook)(uint32_t, uint32_t) = nullptr;

void poison(PoisonReason r) {
  // Only the first reason counts, so the reason counters add up to captures_poisoned.
  if (!g_ds_recording || s_poisoned) return;
  ++s_st.captures_poisoned;
  switch (r) {
    case kPoisonMmio: ++s_st.poison_mmio; break;
    case kPoisonDma: ++s_st.poison_dma; break;
    case kPoisonThread: ++s_st.poison_thread; break;
    case kPoisonBudget: ++s_st.poison_budget; break;
    case kPoisonStale: ++s_st.poison_stale; break;
  }
  s_poisoned = 1;
  s_st.last_poison_key = s_arm_key;
}

// The tracked-space offset of a guest address; -1 ignored (ROM and beyond), -2 I/O.
int64_t classify(uint32_t address) {
  // RAM addresses have none of these bits set, whatever their segment: 0x80100000 passes on to the
  // RAM case, while 0x1F801070 gives -2 and 0xBFC00000 gives -1.
  if (address & 0x1F800000u) {
    const uint32_t p = address & 0x1FFFFFFFu;
    if (p >= 0x1F800000u && p <= 0x1F8003FFu) return kScratchOffset + (p - 0x1F800000u);
    if (p > 0x1FBFFFFFu) return -1;
    return -2;
  }
  // RAM mirrors fold onto one offset: with a mask of 0x1FFFFF, 0x80300000 and 0x80100000 both give
  // 0x100000.
  return address & 0x7FFFFFu & g_psx_ram_mask;
}

uint8_t* tracked_ptr(uint32_t offset) {
  if (offset >= kScratchOffset) return memory_get_scratchpad_ptr() + (offset - kScratchOffset);
  return memory_get_ram_ptr() + offset;
}

void touch_page(uint32_t offset) {
  const uint32_t page = offset / kPage;
  if (!s_page_touched[page]) {
    s_page_touched[page] = 1;
    s_pages[s_npages++] = page;
  }
}

// The pages of newly marked bytes [first, last] are touched and the bytes counted against the budget.
void note_marked(uint32_t first, uint32_t last, uint32_t marked) {
  touch_page(first);
  // An access is far narrower than a page, so its two ends cover all the pages it touches.
  if (last / kPage != first / kPage) touch_page(last);
  s_bytes_touched += marked;
  if (s_bytes_touched > kDsByteBudget) poison(kPoisonBudget);
}

// Resolves the note's address; false when nothing is to be recorded.
bool note_base(uint32_t address, uint32_t* offset) {
  // The flag arrays are allocated by the first recording; before that there is nothing to mark.
  if (!g_ds_recording || s_poisoned || !s_rd_flag) return false;
  const int64_t o = classify(address);
  if (o == -2) {
    poison(kPoisonMmio);
    return false;
  }
  if (o < 0) return false;
  *offset = static_cast<uint32_t>(o);
  return true;
}

// Resets only the listed pages, so the cost follows what the recording touched, not the size of
// the tracked space. s_rd_orig can keep old bytes, because they are read only under a set flag.
void clear_touched() {
  for (uint32_t i = 0; i < s_npages; ++i) {
    const uint32_t base = s_pages[i] * kPage;
    const uint32_t len = std::min(kPage, kDsTrackedBytes - base);
    std::memset(&s_rd_flag[base], 0, len);
    std::memset(&s_wr_flag[base], 0, len);
    s_page_touched[s_pages[i]] = 0;
  }
  s_npages = 0;
  s_bytes_touched = 0;
  s_poisoned = 0;
}

// Maximal runs of flagged bytes over the sorted touched pages; a run crosses into the next listed
// page only when it follows directly.
std::vector<DsRange> collect_ranges(const uint8_t* flags) {
  // Needs s_pages in ascending order, which psx_datashard_ret sees to before calling.
  std::vector<DsRange> out;
  uint32_t prev_page = UINT32_MAX;
  for (uint32_t i = 0; i < s_npages; ++i) {
    const uint32_t page = s_pages[i];
    // RAM and the scratchpad are separate memories: a range never runs from one into the other.
    const bool contiguous = prev_page != UINT32_MAX && page == prev_page + 1 && page != kScratchOffset / kPage;
    prev_page = page;
    const uint32_t base = page * kPage, end = std::min(base + kPage, kDsTrackedBytes);
    for (uint32_t o = base; o < end; ++o) {
      if (!flags[o]) continue;
      // Inside a page, touching bytes always join. At a page's first byte the run goes on only if
      // the page before it was listed too: flags on 0xFFE to 0x1001 give one range of length 4.
      if (!out.empty() && out.back().offset + out.back().length == o && (o != base || contiguous))
        ++out.back().length;
      else
        out.push_back({o, 1});
    }
  }
  return out;
}

// Low byte first, whatever the host's order: 0x12345678 is stored as 78 56 34 12.
void put_u32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

void write_shard_file(const DataShard& s) {
  if (!s_cache_dir[0]) return;
  std::vector<uint8_t> b;
  // The fixed part is 124 bytes: 32 for the magic and seven words, 16 for the arguments and 76 for
  // the 19 results. Each range adds 8.
  b.reserve(124 + 8 * (s.reads.size() + s.writes.size()) + s.read_data.size() + s.write_data.size());
  b.insert(b.end(), {'P', 'D', 'S', '1'});
  put_u32(b, s.key);
  put_u32(b, static_cast<uint32_t>(s.cycles));
  put_u32(b, static_cast<uint32_t>(s.cycles >> 32));
  put_u32(b, static_cast<uint32_t>(s.reads.size()));
  put_u32(b, static_cast<uint32_t>(s.writes.size()));
  put_u32(b, static_cast<uint32_t>(s.read_data.size()));
  put_u32(b, static_cast<uint32_t>(s.write_data.size()));
  for (uint32_t a : s.args) put_u32(b, a);
  for (uint32_t r : s.results) put_u32(b, r);
  for (const DsRange& r : s.reads) {
    put_u32(b, r.offset);
    put_u32(b, r.length);
  }
  b.insert(b.end(), s.read_data.begin(), s.read_data.end());
  for (const DsRange& r : s.writes) {
    put_u32(b, r.offset);
    put_u32(b, r.length);
  }
  b.insert(b.end(), s.write_data.begin(), s.write_data.end());
  char path[1100];
  // The CRC covers the read bytes, so recordings of one key with different inputs normally get
  // separate files.
  std::snprintf(path, sizeof path, "%s/%08X_%08X.dss", s_cache_dir, s.key, s.crc);
  std::error_code ec;
  std::filesystem::create_directories(s_cache_dir, ec);
  psx::atomic_write_file(path, b.data(), b.size());  // failures stay silent: the file is for inspection
}

bool shard_verifies(const DataShard& s) {
  // One differing byte rejects the shard. A shard without reads always verifies, since its result
  // depended on the arguments alone.
  const uint8_t* data = s.read_data.data();
  for (const DsRange& r : s.reads) {
    if (std::memcmp(tracked_ptr(r.offset), data, r.length) != 0) return false;
    data += r.length;
  }
  return true;
}

// Unscaled: pending batched cycles first, devices serviced when the service point is reached.
void charge_unscaled(uint32_t cycles) {
  // The batch is taken and zeroed before the advance, so its cycles are not counted twice.
  const uint32_t batch = g_psx_cyc_batch;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  psx_advance_cycles_slow(batch + cycles);
}

void replay(CPUState* cpu, DataShard& s) {
  ++s.replays;
  ++s_st.replays;
  const uint8_t* data = s.write_data.data();
  for (const DsRange& r : s.writes) {
    // Turns the offset back into a guest address: 0x800010 becomes 0x1F800010 in the scratchpad,
    // and 0x100000 becomes 0x80100000 in RAM.
    const uint32_t at = (r.offset >= kScratchOffset ? 0x1F000000u : 0x80000000u) + r.offset;
    // Whole aligned words go as word stores: the same bytes land, at a quarter of the bus calls.
    uint32_t i = 0;
    // Single bytes up to a word boundary, then words, then the rest: 7 bytes from an address
    // ending in 2 go as two bytes, one word and one byte.
    for (; i < r.length && ((at + i) & 3); ++i) psx_write_byte(at + i, data[i]);
    for (; i + 4 <= r.length; i += 4) {
      uint32_t w;
      std::memcpy(&w, data + i, 4);
      psx_write_word(at + i, w);
    }
    for (; i < r.length; ++i) psx_write_byte(at + i, data[i]);
    if (r.offset < kScratchOffset) dirty_ram_mark_executable_range(r.offset, r.length);
    data += r.length;
  }
  // Same order as psx_datashard_ret stores them. The other registers keep the caller's values, as
  // the calling convention has a routine preserve r16..r23, the stack pointer and the frame
  // pointer.
  for (int i = 0; i < 15; ++i) cpu->gpr[1 + i] = s.results[i];
  cpu->gpr[24] = s.results[15];
  cpu->gpr[25] = s.results[16];
  cpu->hi = s.results[17];
  cpu->lo = s.results[18];
  s_st.bytes_replayed += s.write_data.size();
  // The cycles are charged in steps of at most kDsReplayStep, with an interrupt check after each,
  // so a long call does not hold interrupts back until its end.
  for (uint64_t left = s.cycles; left > 0;) {
    const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(left, kDsReplayStep));
    charge_unscaled(step);
    // The call's effects are already in place, so an interrupt taken here resumes at the return
    // address.
    psx_check_interrupts_at(cpu, cpu->gpr[31]);
    if (s_replay_step_hook) s_replay_step_hook(step, cpu->gpr[31]);
    left -= step;
  }
  s_st.cyc_credited += s.cycles;
  cpu->pc = cpu->gpr[31];
}

}  // namespace

void ds_init(const char* cache_root, const char* game) {
  // Without both names the directory stays empty, and shards are then kept in memory only.
  if (!cache_root || !game) return;
  std::snprintf(s_cache_dir, sizeof s_cache_dir, "%s/%s/datashards", cache_root, game);
}

// Switching off stops lookups and new recordings; one already armed still runs on to its return.
void ds_set_enabled(int on) { s_enabled = on ? 1 : 0; }

// Records the bytes the routine takes as input, with the value each had at its first read. Bytes
// it has already written are its own output and are skipped, so they do not become conditions for
// a replay.
void ds_note_read(uint32_t address, uint32_t width) {
  uint32_t o;
  if (!note_base(address, &o)) return;
  const uint8_t* src = tracked_ptr(o);
  if (width == 4 && (o & 3) == 0) {  // the common first read of a whole word
    uint32_t rd, wr;
    std::memcpy(&rd, &s_rd_flag[o], 4);
    std::memcpy(&wr, &s_wr_flag[o], 4);
    // No flag set on any of the four bytes means the whole word is new and can be marked at once;
    // a partly known word goes through the byte loop.
    if ((rd | wr) == 0) {
      std::memset(&s_rd_flag[o], 1, 4);
      std::memcpy(&s_rd_orig[o], src, 4);
      note_marked(o, o + 3, 4);
      return;
    }
  }
  const uint32_t end = std::min(o + width, kDsTrackedBytes);
  uint32_t marked = 0;
  for (uint32_t b = o; b < end; ++b, ++src) {
    if (s_wr_flag[b] | s_rd_flag[b]) continue;
    s_rd_flag[b] = 1;
    s_rd_orig[b] = *src;
    ++marked;
  }
  if (marked) note_marked(o, end - 1, marked);
}

// Marks places only, no values: psx_datashard_ret picks up the final contents, so repeated writes
// to a byte cost one entry. A byte read first and written later carries both flags.
void ds_note_write(uint32_t address, uint32_t width) {
  uint32_t o;
  if (!note_base(address, &o)) return;
  const uint32_t end = std::min(o + width, kDsTrackedBytes);
  uint32_t marked = 0;
  for (uint32_t b = o; b < end; ++b) {
    if (s_wr_flag[b]) continue;
    s_wr_flag[b] = 1;
    ++marked;
  }
  if (marked) note_marked(o, end - 1, marked);
}

void ds_note_mmio() { poison(kPoisonMmio); }
void ds_note_dma_write(uint32_t, uint32_t) { poison(kPoisonDma); }
void ds_note_thread_switch() { poison(kPoisonThread); }

// Returns 1 when a replay has completed the call and pc is at the return address, and 0 when the
// routine has to run, recorded or not.
int psx_datashard_enter(CPUState* cpu, uint32_t key) {
  if (!s_enabled) return 0;
  ++s_st.enters;
  s_st.last_key = key;
  if (g_ds_recording) {
    // A call with another key on the same cpu is nested: it runs normally and its accesses belong
    // to the outer recording. The same key again, or another cpu, means the armed call can no
    // longer be told apart, so the recording is poisoned.
    if (key != s_arm_key && cpu == s_arm_cpu) return 0;
    poison(kPoisonStale);
    return 0;
  }
  // The low two bits of the key do not pick the bucket: 0x100 and 0x200 both land in bucket 0,
  // 0x104 in bucket 1. The key itself is therefore compared below.
  for (DataShard* s = s_buckets[(key >> 2) & (kBuckets - 1)]; s; s = s->next) {
    if (s->key != key || !std::equal(s->args, s->args + 4, cpu->gpr + 4)) continue;
    if (!shard_verifies(*s)) {
      ++s_st.verify_fail;
      // One key and argument set can have several shards for different memory contents, so a
      // mismatch moves on to the next.
      continue;
    }
    replay(cpu, *s);
    return 1;
  }
  if (!s_rd_flag) {
    s_rd_flag.reset(new (std::nothrow) uint8_t[kDsTrackedBytes]());
    s_wr_flag.reset(new (std::nothrow) uint8_t[kDsTrackedBytes]());
    s_rd_orig.reset(new (std::nothrow) uint8_t[kDsTrackedBytes]);
    // All three arrays or none, since note_base tests only s_rd_flag. On failure the call simply
    // runs unrecorded, and the next miss tries again.
    if (!s_rd_flag || !s_wr_flag || !s_rd_orig) {
      s_rd_flag.reset();
      s_wr_flag.reset();
      s_rd_orig.reset();
      return 0;
    }
  }
  // Has to come before arming: it also lifts the poison mark.
  clear_touched();
  s_arm_cpu = cpu;
  s_arm_key = key;
  s_arm_sp = cpu->gpr[29];
  s_arm_ra = cpu->gpr[31];
  std::copy(cpu->gpr + 4, cpu->gpr + 8, s_arm_args);
  s_arm_cyc0 = psx_get_cycle_count();
  ++s_st.captures_armed;
  g_ds_recording = 1;
  return 0;
}

void psx_datashard_ret(CPUState* cpu) {
  // Returns of nested calls usually differ in stack pointer or return address and are passed over
  // until the armed call's own return arrives.
  if (!g_ds_recording || cpu != s_arm_cpu || cpu->gpr[29] != s_arm_sp || cpu->gpr[31] != s_arm_ra) return;
  g_ds_recording = 0;
  if (!s_poisoned) {
    // collect_ranges joins runs across neighbouring pages only when they are listed in ascending
    // order.
    std::sort(s_pages, s_pages + s_npages);
    auto* s = new (std::nothrow) DataShard;
    if (s) {
      s->key = s_arm_key;
      std::copy(s_arm_args, s_arm_args + 4, s->args);
      s->reads = collect_ranges(s_rd_flag.get());
      for (const DsRange& r : s->reads) s->read_data.insert(s->read_data.end(), &s_rd_orig[r.offset], &s_rd_orig[r.offset] + r.length);
      s->writes = collect_ranges(s_wr_flag.get());
      for (const DsRange& r : s->writes) {
        // Memory now holds the routine's final output, whereas the read bytes above come from
        // s_rd_orig, as they were before it changed them.
        const uint8_t* p = tracked_ptr(r.offset);
        s->write_data.insert(s->write_data.end(), p, p + r.length);
      }
      for (int i = 0; i < 15; ++i) s->results[i] = cpu->gpr[1 + i];
      s->results[15] = cpu->gpr[24];
      s->results[16] = cpu->gpr[25];
      s->results[17] = cpu->hi;
      s->results[18] = cpu->lo;
      s->cycles = psx_get_cycle_count() - s_arm_cyc0;
      s->crc = crc32_compute(s->read_data.data(), s->read_data.size());
      ++s_st.captures_ok;
      ++s_st.shards;
      DataShard*& head = s_buckets[(s->key >> 2) & (kBuckets - 1)];
      s->next = head;
      // Newest first, so a lookup tries the latest recording before older ones.
      head = s;
      write_shard_file(*s);
    }
  }
  // Runs for dropped recordings as well, so the next one starts with clean flags.
  clear_touched();
}

const DsStats& ds_stats() { return s_st; }

void ds_set_replay_step_hook(void (*hook)(uint32_t, uint32_t)) { s_replay_step_hook = hook; }

// Writes the members without enclosing braces, for the caller to place in an object; text beyond
// `size` is cut off.
void ds_stats_json(char* buf, size_t size) {
  if (!buf || size == 0) return;
  std::snprintf(buf, size,
                "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
                "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,"
                "\"cyc_credited\":%llu,\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\","
                "\"poison_mmio\":%u,\"poison_dma\":%u,\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
                static_cast<int>(s_enabled), static_cast<unsigned long long>(s_st.enters),
                static_cast<unsigned long long>(s_st.replays), static_cast<unsigned long long>(s_st.captures_armed),
                static_cast<unsigned long long>(s_st.captures_ok),
                static_cast<unsigned long long>(s_st.captures_poisoned),
                static_cast<unsigned long long>(s_st.verify_fail), s_st.shards,
                static_cast<unsigned long long>(s_st.bytes_replayed),
                static_cast<unsigned long long>(s_st.cyc_credited), g_ds_recording ? 1 : 0, s_st.last_key,
                s_st.last_poison_key, s_st.poison_mmio, s_st.poison_dma, s_st.poison_thread, s_st.poison_budget,
                s_st.poison_stale);
}
