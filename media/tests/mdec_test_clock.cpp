// The machine's cycle and VBlank counters for binaries that run the decoder without the timeline.
#include <cstdint>

uint64_t psx_cycle_count = 0;
uint64_t g_vblank_raise_count = 0;
