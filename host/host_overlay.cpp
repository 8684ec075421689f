#include "host/host_overlay.h"

#include <SDL3/SDL_events.h>

#include <atomic>
#include <new>
#include <thread>

#include "host/host_video_settings.h"
#include "host/psx_menu_host.h"

namespace {

constexpr int kPauseMax = 8;
int s_pause_depth = 0;
const char* s_pause_reason[kPauseMax] = {};
int (*s_pause_refuse)(const char*) = nullptr;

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

PsxHostInputSink s_sink_fn = nullptr;
void* s_sink_ctx = nullptr;
int s_ui_capture = 0;

const PsxMenuProvider* s_provider = nullptr;
const void* s_disc = nullptr;

void hud_lock() {
  while (s_hud_lock.exchange(1, std::memory_order_acquire)) std::this_thread::yield();
}
void hud_unlock() { s_hud_lock.store(0, std::memory_order_release); }

void wait_idle(const std::atomic<int>& inflight) {
  while (inflight.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

}  // namespace

int psx_host_pause_push(const char* reason) {
  if (s_pause_refuse && s_pause_refuse(reason)) return 0;
  if (s_pause_depth >= kPauseMax) return 0;
  s_pause_reason[s_pause_depth++] = reason ? reason : "host";
  return 1;
}

void psx_host_pause_pop() {
  if (s_pause_depth > 0) s_pause_reason[--s_pause_depth] = nullptr;
}

int psx_host_pause_depth() { return s_pause_depth; }

const char* psx_host_pause_reason() { return s_pause_depth > 0 ? s_pause_reason[s_pause_depth - 1] : nullptr; }

void psx_host_pause_set_refuse_probe(int (*probe)(const char*)) { s_pause_refuse = probe; }

void psx_host_overlay_set_draw_cb(PsxHostDrawFn fn, void* ctx) {
  DrawRecord* fresh = nullptr;
  if (fn) {
    fresh = new (std::nothrow) DrawRecord{fn, ctx};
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
  s_hud_inflight.fetch_add(1, std::memory_order_acq_rel);
  hud_unlock();
  if (fn) {
    s_in_hud = 1;
    fn(width, height, ctx);
    s_in_hud = 0;
  }
  s_hud_inflight.fetch_sub(1, std::memory_order_acq_rel);
}

void psx_host_set_input_sink(PsxHostInputSink fn, void* ctx) {
  s_sink_fn = fn;
  s_sink_ctx = ctx;
}

int psx_host_input_sink_dispatch(const SDL_Event* event) {
  return s_sink_fn && event && s_sink_fn(event, s_sink_ctx) ? 1 : 0;
}

void psx_host_set_ui_capture(int on) { s_ui_capture = on ? 1 : 0; }
int psx_host_ui_capture_active() { return s_ui_capture; }

int psx_menu_set_provider(const PsxMenuProvider* provider) {
  if (provider && provider->version != 2) return 0;
  s_provider = provider;
  return 1;
}
const PsxMenuProvider* psx_menu_provider() { return s_provider; }
void psx_menu_set_disc_ops(const void* ops) { s_disc = ops; }
const void* psx_menu_disc_ops() { return s_disc; }

uint32_t psx_host_video_live_changes(const PsxHostVideoSettings* c, const PsxHostVideoSettings* r) {
  if (!c || !r) return 0;
  uint32_t bits = 0;
  if (c->fullscreen != r->fullscreen) bits |= 0x001;
  if (c->frame_generation != r->frame_generation) bits |= 0x040;
  if (c->internal_resolution != r->internal_resolution || c->supersample_milli != r->supersample_milli) bits |= 0x080;
  if (c->vsync != r->vsync) bits |= 0x100;
  return bits;
}

uint32_t psx_host_video_restart_bits(const PsxHostVideoSettings* c, const PsxHostVideoSettings* r) {
  if (!c || !r) return 0;
  uint32_t bits = 0;
  if (c->renderer != r->renderer) bits |= kVideoRestartRenderer;
  if (c->scale != r->scale) bits |= kVideoRestartScale;
  if (c->render_thread != r->render_thread || c->present_thread != r->present_thread) bits |= kVideoRestartThreads;
  return bits;
}

uint32_t psx_host_video_restart_bits_backend(const PsxHostVideoSettings* a, const PsxHostVideoSettings* r,
                                             int resolution_live) {
  uint32_t bits = psx_host_video_restart_bits(a, r);
  if (a && r && !resolution_live &&
      (a->internal_resolution != r->internal_resolution || a->supersample_milli != r->supersample_milli))
    bits |= kVideoRestartScale;
  return bits;
}
