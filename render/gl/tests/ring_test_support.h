// The ring tests' context log and executor record, shared by the ring's test programs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "render/gl/render_thread.h"

// The context may be current on one thread at a time; every hand-over is checked.
struct CtxLog {
  std::atomic<int> calls{0}, faults{0}, last_on{-1};
  std::atomic<std::thread::id> owner{};
  std::atomic<std::thread::id> last_thread{};
};
inline CtxLog g_ctx;

inline void ctx_cb(void*, int on) {
  const auto me = std::this_thread::get_id();
  if (on) {
    if (g_ctx.owner.load() != std::thread::id{}) g_ctx.faults++;
    g_ctx.owner = me;
  } else {
    if (g_ctx.owner.load() != me) g_ctx.faults++;
    g_ctx.owner = std::thread::id{};
  }
  g_ctx.last_on = on;
  g_ctx.last_thread = me;
  g_ctx.calls++;
}

struct Seen {
  uint16_t kind, flags;
  uint32_t payload_bytes, total, sequence;
  size_t offset;  // from the first record seen, which starts the buffer
};
inline std::mutex g_seen_mu;
inline std::vector<Seen> g_seen;
inline const uint8_t* g_base = nullptr;
inline std::atomic<int> g_gate{1};  // kind 44 records wait for it

inline void log_exec(void*, const RtCmdHeader* h, const void*) {
  if (h->kind == 44)
    while (!g_gate.load()) std::this_thread::yield();
  std::lock_guard<std::mutex> lock(g_seen_mu);
  const auto* p = reinterpret_cast<const uint8_t*>(h);
  if (!g_base) g_base = p;
  g_seen.push_back(Seen{h->kind, h->flags, h->payload_bytes, h->total, h->sequence, size_t(p - g_base)});
}
