#include <cstdint>

#define TV_WEAK __attribute__((weak))

// The host's load, disc-speed and bezel setters the built-in plug-ins call, for programs that link the
// machine without the host: refused.
extern "C" {
TV_WEAK int psx_mod_set_load_acceleration(uint32_t, uint32_t) { return 0; }
TV_WEAK int psx_mod_set_disc_speed(uint32_t, uint32_t) { return 0; }
TV_WEAK int psx_mod_set_bezel_artwork(const char*) { return 0; }
}
