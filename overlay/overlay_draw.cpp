/*
 * Holds two replaceable draw callbacks, one for the menu and one for the HUD, and calls them with
 * the frame size. The menu's function and context travel together in a heap record behind an
 * atomic pointer, while the HUD's are two plain variables under a spin lock. Each draw raises an
 * in-flight count around its call; a setter swaps first, then waits for that count to reach zero.
 * Thread-local flags mark a setter called from inside the draw, where waiting would never end.
 */
#include "overlay/overlay_draw.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <thread>

namespace {

struct DrawRecord {
  PsxHostDrawFn fn;
  void* ctx;
};
std::atomic<DrawRecord*> s_draw{nullptr};
std::atomic<int> s_draw_inflight{0};
// A record replaced from inside its own draw, freed by the next setter that may wait.
std::atomic<DrawRecord*> s_draw_retired{nullptr};
thread_local int s_in_draw = 0;

std::atomic<uint8_t> s_hud_lock{0};
PsxHostDrawFn s_hud_fn = nullptr;
void* s_hud_ctx = nullptr;
std::atomic<int> s_hud_inflight{0};
thread_local int s_in_hud = 0;

void hud_lock() {
  while (s_hud_lock.exchange(1, std::memory_order_acquire)) std::this_thread::yield();
}
void hud_unlock() { s_hud_lock.store(0, std::memory_order_release); }

void wait_idle(const std::atomic<int>& inflight) {
  while (inflight.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

}  // namespace

void psx_host_overlay_set_draw_cb(PsxHostDrawFn fn, void* ctx) {
  DrawRecord* fresh = nullptr;
  if (fn) {
    fresh = new (std::nothrow) DrawRecord{fn, ctx};
    // When the allocation fails, the previous callback stays installed.
    if (!fresh) return;
  }
  DrawRecord* old = s_draw.exchange(fresh, std::memory_order_acq_rel);
  if (s_in_draw) {  // replaced from inside its own draw: the old record stays alive for now
    DrawRecord* empty = nullptr;
    if (old) s_draw_retired.compare_exchange_strong(empty, old, std::memory_order_acq_rel);
    return;
  }
  wait_idle(s_draw_inflight);
  delete old;
  delete s_draw_retired.exchange(nullptr, std::memory_order_acq_rel);
}

int psx_host_overlay_has_draw() { return s_draw.load(std::memory_order_acquire) ? 1 : 0; }

void psx_host_overlay_draw(int width, int height) {
  if (width <= 0 || height <= 0) return;
  s_draw_inflight.fetch_add(1, std::memory_order_acq_rel);
  const DrawRecord* r = s_draw.load(std::memory_order_acquire);
  if (r && r->fn) {
    s_in_draw = 1;
    r->fn(width, height, r->ctx);
    s_in_draw = 0;
  }
  s_draw_inflight.fetch_sub(1, std::memory_order_acq_rel);
}

void psx_host_set_hud_draw_cb(PsxHostDrawFn fn, void* ctx) {
  hud_lock();
  s_hud_fn = fn;
  s_hud_ctx = fn ? ctx : nullptr;
  hud_unlock();
  if (!s_in_hud) wait_idle(s_hud_inflight);
}

void psx_host_hud_draw(int width, int height) {
  if (width <= 0 || height <= 0) return;
  hud_lock();
  const PsxHostDrawFn fn = s_hud_fn;
  void* ctx = s_hud_ctx;
  // Counted while the lock is still held, so a setter that takes the lock next cannot miss a draw
  // that has already copied the old pair.
  s_hud_inflight.fetch_add(1, std::memory_order_acq_rel);
  hud_unlock();
  if (fn) {
    s_in_hud = 1;
    fn(width, height, ctx);
    s_in_hud = 0;
  }
  s_hud_inflight.fetch_sub(1, std::memory_order_acq_rel);
}
