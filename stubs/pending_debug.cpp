// Diagnostics modules the debug server's start-up reaches before they land: the
// function-entry trace arming, the guest cycle profiler and the precise-geometry trace sources.
#include <algorithm>

#include "debug/debug_neighbours.h"

void fntrace_arm_from_env() {}
void guest_cycle_profile_install() {}
void pgxp_set_trace_sources(const uint32_t*, const uint64_t*) {}

// The text-source guard before the diagnostics rings land (weak): the page comparison itself, so code
// tracking's foreign pages work meanwhile.
#include "debug/debug_services.h"
#include "runtime/core/crc32.h"

namespace {
uint32_t mark_page(uint32_t page, uint32_t* bitmap, uint32_t words, uint32_t* first, uint32_t marked) {
  if ((page >> 5) >= words || (bitmap[page >> 5] >> (page & 31)) & 1) return 0;
  bitmap[page >> 5] |= 1u << (page & 31);
  if (marked == 0) *first = page << 12;
  return 1;
}
}  // namespace

__attribute__((weak)) uint32_t psx_text_source_mismatch(const uint8_t* image, uint32_t base, uint32_t length,
                                                        const uint32_t* crcs, uint32_t crc_count,
                                                        uint32_t expected_base, uint32_t expected_length,
                                                        uint32_t* bitmap, uint32_t words, uint32_t* first) {
  if (first) *first = 0;
  if (!image || !crcs || !bitmap || !first || !length || !crc_count || !expected_length || !words) return 0;
  uint32_t marked = 0;
  if (base != expected_base) {
    for (uint64_t a = base & ~0xFFFull; a < uint64_t(base) + length; a += 4096)
      marked += mark_page(uint32_t(a >> 12), bitmap, words, first, marked);
    return marked;
  }
  uint64_t start = base;
  for (uint32_t i = 0; i < crc_count && start < uint64_t(base) + expected_length; ++i) {
    const uint64_t end = std::min<uint64_t>((start & ~0xFFFull) + 4096, uint64_t(base) + expected_length);
    const bool differs = end > uint64_t(base) + length ||
                         crc32_compute(image + (start - base), size_t(end - start)) != crcs[i];
    if (differs) marked += mark_page(uint32_t(start >> 12), bitmap, words, first, marked);
    start = end;
  }
  return marked;
}
