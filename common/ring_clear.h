// Clearing a diagnostic ring that is written only at [seq % N] with a sequence counter starting at 0:
// entries at or past `written` were never touched since the last clear, so only the written prefix
// needs zeroing. A ring in static storage is zero at process start, so the first clear costs nothing
// and touches no page the run never writes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

template <class T, size_t N>
inline void tv_ring_clear_written(T (&ring)[N], uint64_t written) {
  const size_t n = static_cast<size_t>(std::min<uint64_t>(written, N));
  if (n) std::memset(static_cast<void*>(ring), 0, n * sizeof(T));
}
