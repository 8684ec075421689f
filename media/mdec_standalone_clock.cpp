// The machine's cycle and VBlank counters for binaries that run the decoder without the timeline.
#include <cstdint>

uint64_t psx_cycle_count = 0;
uint64_t g_vblank_raise_count = 0;
// The service cycle a port access brings forward; there are no devices to serve.
uint64_t psx_next_service_cycle = 0, g_psx_cycle_fast_limit = 0;
