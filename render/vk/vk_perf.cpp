// Per-frame work records: a ring of the newest 256 presented frames, read as JSON.
#include <cstdio>
#include <cstring>

#include "render/vk/vk_internal.h"
#include "render/vk/vk_test_hooks.h"

namespace vkr {

PerfFrameRecord s_perf_cur{};

namespace {
PerfFrameRecord s_perf_ring[256];
uint32_t s_perf_head = 0;  // records ever written
}  // namespace

void perf_close_frame() {
  s_perf_cur.f = s_present_idx++;
  s_perf_cur.qpc = perf_now();
  s_perf_ring[s_perf_head & 255] = s_perf_cur;
  ++s_perf_head;
  s_perf_cur = PerfFrameRecord{};
}

}  // namespace vkr

using namespace vkr;

void vk_test_perf_current(PerfFrameRecord* out) { *out = s_perf_cur; }

int vk_perf_json(char* buffer, int size, unsigned max_frames) {
  if (!buffer || size <= 0) return 0;
  uint32_t n = s_perf_head < 256 ? s_perf_head : 256;
  if (n > max_frames) n = max_frames;
  int len = 0;
  buffer[0] = 0;
  auto room = [&] { return size - len; };
  if (room() > 1) buffer[len++] = '[', buffer[len] = 0;
  // Each record is written whole or not at all, and room for the closing bracket is always kept.
  for (uint32_t i = 0; i < n && len < size - 256; ++i) {
    const PerfFrameRecord& r = s_perf_ring[(s_perf_head - n + i) & 255];
    char rec[512];
    const int k = std::snprintf(
        rec, sizeof rec,
        "%s{\"f\":%u,\"qpc\":%llu,\"wait_us\":%u,\"acquire_us\":%u,\"present_us\":%u,\"alloc\":%u,\"alloc_kb\":%u,"
        "\"oneshot\":%u,\"submit\":%u,\"sync\":%u,\"pack\":%u,\"blit\":%u,\"upload\":%u,\"copy\":%u,\"geo\":%u,"
        "\"tex\":%u,\"wide\":%u,\"wclr\":%u}",
        i ? "," : "", r.f, (unsigned long long)r.qpc, r.wait_us, r.acquire_us, r.present_us, r.alloc, r.alloc_kb,
        r.oneshot, r.submit, r.sync, r.pack, r.blit, r.upload, r.copy, r.geo, r.tex, r.wide, r.wclr);
    if (k < 0 || k + 2 > room()) break;
    std::memcpy(buffer + len, rec, (size_t)k + 1);
    len += k;
  }
  if (room() > 1) buffer[len++] = ']', buffer[len] = 0;
  return len;
}
