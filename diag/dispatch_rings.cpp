/*
 * Records dispatch events in fixed rings and, for three of them, counts distinct keys in hash
 * tables beside the rings. A record goes to the slot given by its sequence number modulo the ring
 * size, so the newest records overwrite the oldest, while the tables keep counting keys whose
 * records are gone. Readers fetch by sequence or walk the table slots. The text-source guard at
 * the end stands apart: it shares no state with the rings and works on the caller's bitmap.
 */
#include "diag/dispatch_rings.h"

#include <cstring>

#include "common/crc32.h"
#include "diag/diag_machine.h"
#include "diag/diag_services.h"

namespace {

struct UnknownSlot {
  uint32_t phys;
  uint64_t count;
};
struct BiosSlot {
  uint32_t table, index;
  uint64_t count;
  bool used;
};
// `home` and `kind` stay as the first miss of this pc set them; later misses raise the count
// alone.
struct MissSlot {
  uint32_t pc, home, kind;
  uint64_t count;
};

UnknownDispatchEntry s_unknown[kUnknownRing];
uint64_t s_unknown_seq = 0;
UnknownSlot s_unknown_table[kUnknownUnique];
uint32_t s_unknown_unique = 0;

BiosCallEntry s_bios[kBiosCallRing];
uint64_t s_bios_seq = 0;
BiosSlot s_bios_table[kBiosCallUnique];
uint32_t s_bios_unique = 0;

SegmentMissEntry s_miss[kSegmentMissRing];
uint64_t s_miss_seq = 0;
MissSlot s_miss_table[kSegmentMissUnique];
uint32_t s_miss_unique = 0;

PublishEntry s_publish[kPublishRing];
uint64_t s_publish_seq = 0;

uint32_t frame32() { return static_cast<uint32_t>(s_frame_count); }

// Linear probing from the home slot over the whole table; a full table counts nothing.
template <typename Slot, typename Match, typename Fill>
void count_unique(Slot* table, uint32_t size, uint32_t home, uint32_t* unique, Match match, Fill fill) {
  // The mask wraps the probe, so `size` must be a power of two: with 1024 slots and home 1023 the
  // order is 1023, 0, 1. Stopping at the first free slot is enough because slots are never freed
  // singly, so no key can lie beyond a gap.
  for (uint32_t i = 0; i < size; ++i) {
    Slot& s = table[(home + i) & (size - 1)];
    // Tested before the match: a free slot is all zeros and would otherwise pass for key 0.
    if (s.count == 0) {
      fill(s);
      s.count = 1;
      ++*unique;
      return;
    }
    if (match(s)) {
      ++s.count;
      return;
    }
  }
}

void count_miss(uint32_t pc, uint32_t home, uint32_t kind) {
  // A miss at pc 0 stays in the ring and the total but gets no table slot.
  if (pc == 0) return;
  // Instructions are 4 bytes apart, so the two low bits are dropped: 0x80010008 gives home slot 2.
  // Its mirror 0xA0010008 has the same home but is a different key, and probing moves it to
  // another slot.
  count_unique(s_miss_table, kSegmentMissUnique, (pc >> 2) & 0x3FF, &s_miss_unique,
               [&](const MissSlot& s) { return s.pc == pc; },
               [&](MissSlot& s) { s.pc = pc, s.home = home, s.kind = kind; });
}

void record_miss(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame, uint32_t kind) {
  s_miss[s_miss_seq & (kSegmentMissRing - 1)] = {s_miss_seq, pc, home, ra, sp, frame, kind};
  ++s_miss_seq;
  count_miss(pc, home, kind);
}

// The bases of the MIPS segments KUSEG, KSEG0 and KSEG1, in the order in which mirrors are tried.
const uint32_t kSegmentBases[3] = {0x00000000u, 0x80000000u, 0xA0000000u};

}  // namespace

void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
  s_unknown[s_unknown_seq % kUnknownRing] = {s_unknown_seq, addr, phys, ra, a0, a1, frame32()};
  ++s_unknown_seq;
  // The key is the physical address, so calls through different `addr` values with one `phys`
  // share a count.
  count_unique(s_unknown_table, kUnknownUnique, (phys >> 2) & 0x3FF, &s_unknown_unique,
               [&](const UnknownSlot& s) { return s.phys == phys; }, [&](UnknownSlot& s) { s.phys = phys; });
}

uint64_t crash_trace_unknown_seq_get() { return s_unknown_seq; }
void crash_trace_unknown_get(UnknownDispatchEntry* out, uint64_t index) {
  // The index wraps, so an overwritten or future index yields whatever the slot holds now; compare
  // the entry's `seq` to tell.
  if (out) *out = s_unknown[index % kUnknownRing];
}
uint32_t psx_unknown_dispatch_unique() { return s_unknown_unique; }

bool psx_unknown_unique_slot(uint32_t slot, uint32_t* phys, uint64_t* count) {
  if (slot >= kUnknownUnique) return false;
  if (phys) *phys = s_unknown_table[slot].phys;
  if (count) *count = s_unknown_table[slot].count;
  return true;
}

void psx_unknown_unique_rebuild() {
  std::memset(s_unknown_table, 0, sizeof s_unknown_table);
  s_unknown_unique = 0;
  const uint64_t held = s_unknown_seq < kUnknownRing ? s_unknown_seq : kUnknownRing;
  // Runs from the oldest held record to the newest. After 70000 records it starts at sequence
  // 4464, so the rebuilt counts leave out the records already overwritten.
  for (uint64_t q = s_unknown_seq - held; q < s_unknown_seq; ++q) {
    const uint32_t phys = s_unknown[q % kUnknownRing].phys;
    count_unique(s_unknown_table, kUnknownUnique, (phys >> 2) & 0x3FF, &s_unknown_unique,
                 [&](const UnknownSlot& u) { return u.phys == phys; }, [&](UnknownSlot& u) { u.phys = phys; });
  }
}

// Nothing in this program writes the crash-trace dispatch ring: it stays empty.
uint32_t crash_trace_dispatch_ring_get(uint64_t) { return 0; }
uint64_t crash_trace_dispatch_seq_get() { return 0; }

void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                         uint32_t a3, uint32_t ra) {
  s_bios[s_bios_seq % kBiosCallRing] = {s_bios_seq, table, index, func, a0, a1, a2, a3, ra,
                                        g_debug_current_func_addr, frame32(),
                                        static_cast<uint8_t>(diag_in_exception() ? 1 : 0)};
  ++s_bios_seq;
  // The odd multiplier spreads neighbouring indices, and the table address separates equal
  // indices: index 1 lands in slot 409 for table 0xA0 and in slot 413 for table 0xB0.
  const uint32_t home = ((index * 0x9E3779B1u) ^ (table >> 2)) & (kBiosCallUnique - 1);
  count_unique(s_bios_table, kBiosCallUnique, home, &s_bios_unique,
               [&](const BiosSlot& s) { return s.table == table && s.index == index; },
               [&](BiosSlot& s) { s.table = table, s.index = index, s.used = true; });
}
uint64_t psx_bioscall_total() { return s_bios_seq; }
uint32_t psx_bioscall_unique() { return s_bios_unique; }
void psx_bioscall_get(BiosCallEntry* out, uint64_t index) {
  if (out) *out = s_bios[index % kBiosCallRing];
}
bool psx_bioscall_unique_slot(uint32_t slot, uint32_t* table, uint32_t* index, uint64_t* count) {
  if (slot >= kBiosCallUnique) return false;
  const BiosSlot& b = s_bios_table[slot];
  if (table) *table = b.table;
  if (index) *index = b.index;
  if (count) *count = b.count;
  return true;
}

void psx_segment_miss_record(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame) {
  record_miss(pc, home, ra, sp, frame, 0);
}

void psx_segment_miss_record_kind(uint32_t pc, uint32_t ra, uint32_t kind) {
  record_miss(pc, 0, ra, 0, frame32(), kind);
}

// Finds a mirror without recording anything. For 0x80010000 it asks for 0x00010000, then
// 0xA0010000, skipping the address itself; 0 means none was found.
uint32_t psx_segment_miss_home(uint32_t addr, SegmentLookup lookup) {
  if (!lookup) return 0;
  for (uint32_t base : kSegmentBases) {
    const uint32_t mirror = (addr & 0x1FFFFFFFu) | base;
    if (mirror != addr && lookup(mirror)) return mirror;
  }
  return 0;
}

uint32_t psx_segment_miss_note(uint32_t addr, SegmentLookup lookup, uint32_t ra, uint32_t sp, uint32_t frame) {
  // An address that the lookup knows is no miss, so nothing is recorded.
  if (!lookup || lookup(addr)) return 0;
  for (uint32_t base : kSegmentBases) {
    const uint32_t mirror = (addr & 0x1FFFFFFFu) | base;
    if (mirror == addr || !lookup(mirror)) continue;
    // A return of 0 means no home, so a mirror at address 0 cannot be reported; the search ends
    // here without a record.
    if (mirror == 0) return 0;
    record_miss(addr, mirror, ra, sp, frame, 0);
    return mirror;
  }
  return 0;
}

uint64_t psx_segment_miss_total() { return s_miss_seq; }
uint32_t psx_segment_miss_unique() { return s_miss_unique; }
void psx_segment_miss_get(SegmentMissEntry* out, uint64_t index) {
  if (out) *out = s_miss[index & (kSegmentMissRing - 1)];
}
const char* psx_segment_miss_kind_name(uint32_t kind) { return kind == 1 ? "bios" : "game"; }

// Picks each row by a scan of the whole table, which needs no sorted copy. Each pc has one slot,
// so count and pc together rank without ties and no row is repeated or skipped: 0x300 counted 9
// times comes before 0x100 and 0x200 counted 5 times each. Output arrays may be null; the result
// is the number of rows filled, at most `n`.
int psx_segment_miss_summary(uint32_t* pcs, uint32_t* homes, uint64_t* counts, uint32_t* kinds, int n) {
  // Rank order: count descending, then pc ascending. Each row is the first slot after the previous.
  auto after = [](const MissSlot& s, uint64_t count, uint32_t pc) {
    return s.count < count || (s.count == count && s.pc > pc);
  };
  auto before = [](const MissSlot& a, const MissSlot& b) {
    return a.count > b.count || (a.count == b.count && a.pc < b.pc);
  };
  int rows = 0;
  bool have_prev = false;
  uint64_t prev_count = 0;
  uint32_t prev_pc = 0;
  while (rows < n) {
    const MissSlot* best = nullptr;
    for (const MissSlot& s : s_miss_table) {
      if (s.count == 0 || (have_prev && !after(s, prev_count, prev_pc))) continue;
      if (!best || before(s, *best)) best = &s;
    }
    if (!best) break;
    if (pcs) pcs[rows] = best->pc;
    if (homes) homes[rows] = best->home;
    if (counts) counts[rows] = best->count;
    if (kinds) kinds[rows] = best->kind;
    have_prev = true;
    prev_count = best->count;
    prev_pc = best->pc;
    ++rows;
  }
  return rows;
}

void psx_segment_miss_reset() {
  std::memset(s_miss, 0, sizeof s_miss);
  std::memset(s_miss_table, 0, sizeof s_miss_table);
  // Sequence numbers start again at 0, so indices held from before the reset no longer name the
  // same records.
  s_miss_seq = 0;
  s_miss_unique = 0;
}

int psx_publish_note(int site, uint32_t pc, uint32_t value) {
  // Asked at the moment of publishing and stored with the entry, so a later change of the answer
  // does not alter the record. An address that cannot be dispatched is recorded too.
  const int ok = diag_dispatchable(pc) ? 1 : 0;
  s_publish[s_publish_seq & (kPublishRing - 1)] = {s_publish_seq, diag_cycle(), frame32(),
                                                   static_cast<uint32_t>(site), pc, value, static_cast<uint8_t>(ok)};
  ++s_publish_seq;
  return ok;
}

uint64_t psx_publish_seq() { return s_publish_seq; }

const PublishEntry* psx_publish_get(uint64_t sequence) {
  // Accepts the last 1024 sequences: at 1030 these are 6 to 1029. The pointer returned leads into
  // the ring, where the entry is replaced 1024 notes after it was made.
  if (sequence >= s_publish_seq || s_publish_seq - sequence > kPublishRing) return nullptr;
  return &s_publish[sequence & (kPublishRing - 1)];
}

const PublishEntry* psx_publish_last_for(uint32_t pc) {
  const uint64_t held = s_publish_seq < kPublishRing ? s_publish_seq : kPublishRing;
  for (uint64_t i = 1; i <= held; ++i) {
    const PublishEntry& e = s_publish[(s_publish_seq - i) & (kPublishRing - 1)];
    // The top three bits are ignored, so a pc published as 0x80010000 is also found as 0xA0010000.
    // The search runs backwards, so the newest match wins.
    if (((e.pc ^ pc) & 0x1FFFFFFFu) == 0) return &e;
  }
  return nullptr;
}

const char* psx_publish_site_name(uint32_t site) {
  static const char* const kNames[] = {"unknown",      "epc_real",  "epc_sentinel", "epc_delay_slot",
                                       "cop0_swi",     "sched_resume_at", "sched_tcb", "rfe",
                                       "deferred_switch", "precise_exit", "interp_exit"};
  return site >= 1 && site <= 10 ? kNames[site] : "unknown";
}

int psx_text_source_mismatch(const uint8_t* image, uint32_t image_base, uint32_t image_length,
                             const uint32_t* page_checksums, uint32_t checksum_count, uint32_t expected_base,
                             uint32_t expected_length, uint32_t* bitmap, uint32_t bitmap_words, uint32_t* first_page) {
  // Cleared before the arguments are checked, so the caller reads 0 even when the call is
  // rejected.
  if (first_page) *first_page = 0;
  if (!image || !page_checksums || !bitmap || !first_page || !image_length || !checksum_count || !expected_length ||
      !bitmap_words)
    return 0;
  int marked = 0;
  // Mirrors share a bit, as the segment bits are removed first. Each word covers 32 pages, or
  // 0x20000 bytes: 0x80025000 is page 37, word 1, bit 5. Pages outside the bitmap or already
  // marked are not counted, so repeated calls on one bitmap report new pages only.
  auto mark = [&](uint32_t address) {
    const uint32_t offset = address & 0x1FFFFFFFu;
    const uint32_t word = offset / 0x20000u, bit = (offset >> 12) & 31;
    if (word >= bitmap_words || (bitmap[word] >> bit) & 1u) return;
    bitmap[word] |= 1u << bit;
    if (marked++ == 0) *first_page = address & ~0xFFFu;
  };
  if (image_base == expected_base) {
    // Chunks end at page borders, so an unaligned base makes the first one short: base 0x80010800
    // with length 0x1000 gives two chunks of 0x800 bytes, each with its own checksum. The ends are
    // 64-bit so that they cannot wrap.
    uint32_t at = expected_base;
    const uint64_t end = static_cast<uint64_t>(expected_base) + expected_length;
    for (uint32_t i = 0; i < checksum_count && at < end; ++i) {
      const uint64_t page_end = (static_cast<uint64_t>(at) & ~0xFFFull) + 0x1000;
      const uint64_t chunk_end = page_end < end ? page_end : end;
      const uint64_t from = at - image_base, to = chunk_end - image_base;
      // The length test comes first so that the checksum never reads past the image; a chunk the
      // image does not fully hold counts as different.
      const bool differs = to > image_length ||
                           crc32_compute(image + from, static_cast<size_t>(to - from)) != page_checksums[i];
      if (differs) mark(at);
      at = static_cast<uint32_t>(chunk_end);
    }
  } else {
    const uint64_t end = static_cast<uint64_t>(image_base) + image_length;
    // The checksums do not apply at another base, so each page the image touches is marked,
    // starting with the page that contains its first byte.
    for (uint64_t page = image_base & ~0xFFFull; page < end; page += 0x1000) mark(static_cast<uint32_t>(page));
  }
  return marked;
}
