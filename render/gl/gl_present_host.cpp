/*
 * Routes the presents' questions to the host through one table pointer, which starts at the idle
 * table and is never null, so the forwarders call through it unchecked.
 */
#include "render/gl/gl_present_host.h"

namespace {

int idle_no() { return 0; }
int idle_take(char*, int) { return 0; }
void idle_done(int) {}

const GlPresentHost kIdlePresentHost = {sizeof(GlPresentHost), idle_no, idle_no, idle_no, idle_take, idle_done};
const GlPresentHost* s_present_host = &kIdlePresentHost;

}  // namespace

int gl_present_host_install(const GlPresentHost* host) {
  if (host && host->size != sizeof(GlPresentHost)) return 0;
  // Only the pointer is kept, so the caller's table must outlive its installation and have every
  // function set.
  s_present_host = host ? host : &kIdlePresentHost;
  return 1;
}

int gl_present_host_vsync_owns_cadence() { return s_present_host->vsync_owns_cadence(); }
int gl_present_host_fast_forward() { return s_present_host->fast_forward(); }
int gl_present_host_shot_pending() { return s_present_host->shot_pending(); }
int gl_present_host_shot_take(char* path, int size) { return s_present_host->shot_take(path, size); }
void gl_present_host_shot_done(int ok) { s_present_host->shot_done(ok); }
