// The machine's cycle counter for binaries that run the decoder without the timeline.
#include <cstdint>

uint64_t psx_cycle_count = 0;
