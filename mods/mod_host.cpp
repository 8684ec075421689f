/*
 * Forwards every plug-in request through one table pointer that is never null. It starts at the
 * idle table, whose setters return 0, and mod_host_install points it at another table or back at
 * the idle one. The forwarders can therefore call through it without testing the table.
 */
#include "mods/mod_host.h"

namespace {

int idle_mod_pair(uint32_t, uint32_t) { return 0; }
int idle_mod_path(const char*) { return 0; }
int idle_mod_value(uint32_t) { return 0; }
void idle_mod_request() {}

const ModHost kIdleModHost = {sizeof(ModHost), idle_mod_pair,  idle_mod_pair,  idle_mod_path,
                               idle_mod_value,  idle_mod_value, idle_mod_value, idle_mod_request};
const ModHost* s_mod_host = &kIdleModHost;

}  // namespace

int mod_host_install(const ModHost* host) {
  // Null skips the size test and selects the idle table, so it returns 1.
  if (host && host->size != sizeof(ModHost)) return 0;
  // Only the pointer is kept, so the caller's table must outlive its installation.
  s_mod_host = host ? host : &kIdleModHost;
  return 1;
}

int mod_host_set_load_acceleration(uint32_t wall_multiplier, uint32_t release_frames) {
  return s_mod_host->set_load_acceleration(wall_multiplier, release_frames);
}
int mod_host_set_disc_speed(uint32_t divisor, uint32_t instant_budget) {
  return s_mod_host->set_disc_speed(divisor, instant_budget);
}
int mod_host_set_bezel_artwork(const char* path) { return s_mod_host->set_bezel_artwork(path); }
int mod_host_set_frame_interpolation(uint32_t fps) { return s_mod_host->set_frame_interpolation(fps); }
int mod_host_set_frame_interpolation_blend(uint32_t mode) { return s_mod_host->set_frame_interpolation_blend(mode); }
int mod_host_set_frame_interpolation_source(uint32_t source) { return s_mod_host->set_frame_interpolation_source(source); }
void mod_host_request_debug_server() { s_mod_host->request_debug_server(); }
