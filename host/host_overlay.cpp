/*
 * Keeps process-wide slots for the input sink, the UI-capture flag, the menu provider and the disc
 * operations, and compares two video-settings records. The slots hold bare pointers without a lock
 * or ownership, so whoever registers one must keep the object alive until it is replaced. The
 * comparisons turn differing fields into bit masks, with separate masks for live changes and for
 * restarts; a null record gives 0.
 */
#include "host/host_overlay.h"

#include <SDL3/SDL_events.h>

#include "host/host_video_settings.h"
#include "overlay/psx_menu_host.h"

namespace {

PsxHostInputSink s_sink_fn = nullptr;
void* s_sink_ctx = nullptr;
int s_ui_capture = 0;

const PsxMenuProvider* s_provider = nullptr;
const void* s_disc = nullptr;

}  // namespace

void psx_host_set_input_sink(PsxHostInputSink fn, void* ctx) {
  s_sink_fn = fn;
  s_sink_ctx = ctx;
}

int psx_host_input_sink_dispatch(const SDL_Event* event) {
  // A missing sink or a null event counts as not consumed.
  return s_sink_fn && event && s_sink_fn(event, s_sink_ctx) ? 1 : 0;
}

void psx_host_set_ui_capture(int on) { s_ui_capture = on ? 1 : 0; }
int psx_host_ui_capture_active() { return s_ui_capture; }

int psx_menu_set_provider(const PsxMenuProvider* provider) {
  // A refused version leaves the earlier provider in place; null passes the check and clears the
  // slot.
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
  // When resolution cannot change live, a resolution or supersampling difference is reported as a
  // scale restart.
  if (a && r && !resolution_live &&
      (a->internal_resolution != r->internal_resolution || a->supersample_milli != r->supersample_milli))
    bits |= kVideoRestartScale;
  return bits;
}
