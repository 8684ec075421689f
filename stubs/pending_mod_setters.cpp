// What the mod-facing host setters call of modules not built yet: the pad transform's presence. Weak, so the real modules and the tests' fakes win.
#include <cstdint>

#define TV_WEAK __attribute__((weak))

TV_WEAK int mod_pad_transform_present(int) { return 0; }

// The host's load, disc-speed and bezel setters the built-in plug-ins call, for programs that link the
// machine without the host: refused.
extern "C" {
TV_WEAK int psx_mod_set_load_acceleration(uint32_t, uint32_t) { return 0; }
TV_WEAK int psx_mod_set_disc_speed(uint32_t, uint32_t) { return 0; }
TV_WEAK int psx_mod_set_bezel_artwork(const char*) { return 0; }
}
