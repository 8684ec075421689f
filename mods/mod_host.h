// What the compiled-in plug-ins and the render passes' frame API ask of the host: load and disc
// speed-ups, the bezel artwork, frame interpolation and a start of the debug server. A setter
// validates first and changes nothing on rejection: 1 accepted, 0 rejected. The host installs its
// table early in start-up, before the mod runtime starts and plug-ins activate; until then, and in the
// mods' own tests, the idle host refuses every setter and starts nothing.
#pragma once

#include <cstdint>

struct ModHost {
  uint32_t size;  // sizeof(ModHost): a table of another size is refused
  int (*set_load_acceleration)(uint32_t wall_multiplier, uint32_t release_frames);
  int (*set_disc_speed)(uint32_t divisor, uint32_t instant_budget);
  int (*set_bezel_artwork)(const char* path);
  int (*set_frame_interpolation)(uint32_t fps);  // 0 the display's refresh
  int (*set_frame_interpolation_blend)(uint32_t mode);
  int (*set_frame_interpolation_source)(uint32_t source);
  void (*request_debug_server)();
};
// Installs `host` (null: the idle host); 0, keeping the installed one, when its size differs.
int mod_host_install(const ModHost* host);

// The plug-ins' calls, answered by the installed host.
int mod_host_set_load_acceleration(uint32_t wall_multiplier, uint32_t release_frames);
int mod_host_set_disc_speed(uint32_t divisor, uint32_t instant_budget);
int mod_host_set_bezel_artwork(const char* path);
int mod_host_set_frame_interpolation(uint32_t fps);
int mod_host_set_frame_interpolation_blend(uint32_t mode);
int mod_host_set_frame_interpolation_source(uint32_t source);
void mod_host_request_debug_server();
