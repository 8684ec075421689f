// Idle host (see sw_present.cpp): the plug-ins' load, disc-speed and bezel setters are refused.
#include "host/mod_host_setters.h"

extern "C" {
int psx_mod_set_load_acceleration(uint32_t, uint32_t) { return 0; }
int psx_mod_set_disc_speed(uint32_t, uint32_t) { return 0; }
int psx_mod_set_bezel_artwork(const char*) { return 0; }
}
