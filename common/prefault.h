// Fresh memory about to be written whole: one call faults every page of it in, where the first
// writes would fault once per page (each fault is costly on a virtual machine that leaves the
// guest for it). A hint only: where the kernel lacks it nothing changes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace psx {

inline void prefault_for_write(void* p, std::size_t n) {
#ifdef MADV_POPULATE_WRITE
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
  if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)n;
#endif
}

// Memory that fills slowly but whole (a large ring): large pages where the kernel gives them, so it
// is faulted in 2 MiB at a time instead of 4 KiB. Only the whole large pages inside the range are
// advised. A hint only.
inline void advise_huge_pages(void* p, std::size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const uintptr_t huge = uintptr_t(2) << 20, at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t lo = (at + huge - 1) & ~(huge - 1), hi = (at + n) & ~(huge - 1);
  if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace psx
