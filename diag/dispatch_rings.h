// Rings of what reaches the dispatcher without native code: unknown dispatches, BIOS table calls,
// segment misses (code only under another segment mirror), published resume addresses and the
// crash-trace dispatch ring; and the text-source guard that marks RAM pages differing from the
// expected per-page checksums of the game text.
#pragma once

#include <cstddef>
#include <cstdint>

struct UnknownDispatchEntry {
  uint64_t seq;
  uint32_t addr, phys, ra, a0, a1, frame;
};
struct BiosCallEntry {
  uint64_t seq;
  uint32_t table, index, func, a0, a1, a2, a3, ra, current_func, frame;
  uint8_t in_exc;
};
struct SegmentMissEntry {
  uint64_t seq;
  uint32_t pc, home, ra, sp, frame, kind;
};
struct PublishEntry {
  uint64_t seq, cycle;
  uint32_t frame, site, pc, value;
  uint8_t dispatchable;
};

constexpr uint32_t kUnknownRing = 65536, kUnknownUnique = 1024;
constexpr uint32_t kBiosCallRing = 65536, kBiosCallUnique = 2048;
constexpr uint32_t kSegmentMissRing = 4096, kSegmentMissUnique = 1024;
constexpr uint32_t kPublishRing = 1024;

void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t crash_trace_unknown_seq_get();
void crash_trace_unknown_get(UnknownDispatchEntry* out, uint64_t index);
uint32_t psx_unknown_dispatch_unique();
// Slot `slot` of the unique unknown-dispatch table (count 0: free); false past its end.
bool psx_unknown_unique_slot(uint32_t slot, uint32_t* phys, uint64_t* count);
// Empties that table and counts the held ring records into it again, one per record.
void psx_unknown_unique_rebuild();
uint32_t crash_trace_dispatch_ring_get(uint64_t index);
uint64_t crash_trace_dispatch_seq_get();

void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                         uint32_t a3, uint32_t ra);
uint64_t psx_bioscall_total();
uint32_t psx_bioscall_unique();
void psx_bioscall_get(BiosCallEntry* out, uint64_t index);
// Slot `slot` of the unique (table, index) table (count 0: free); false past its end.
bool psx_bioscall_unique_slot(uint32_t slot, uint32_t* table, uint32_t* index, uint64_t* count);

typedef int (*SegmentLookup)(uint32_t address);
void psx_segment_miss_record(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame);
void psx_segment_miss_record_kind(uint32_t pc, uint32_t ra, uint32_t kind);
uint32_t psx_segment_miss_note(uint32_t addr, SegmentLookup lookup, uint32_t ra, uint32_t sp, uint32_t frame);
uint32_t psx_segment_miss_home(uint32_t addr, SegmentLookup lookup);
uint64_t psx_segment_miss_total();
uint32_t psx_segment_miss_unique();
void psx_segment_miss_get(SegmentMissEntry* out, uint64_t index);
const char* psx_segment_miss_kind_name(uint32_t kind);
int psx_segment_miss_summary(uint32_t* pcs, uint32_t* homes, uint64_t* counts, uint32_t* kinds, int n);
void psx_segment_miss_reset();

int psx_publish_note(int site, uint32_t pc, uint32_t value);
uint64_t psx_publish_seq();
const PublishEntry* psx_publish_get(uint64_t sequence);
const PublishEntry* psx_publish_last_for(uint32_t pc);
const char* psx_publish_site_name(uint32_t site);

// psx_text_source_mismatch: diag/diag_services.h.
