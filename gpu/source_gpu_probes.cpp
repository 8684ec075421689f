// The faithful runtime's per-boundary probes and state saves. None is built into this runtime yet:
// every boundary passes through without writing anything.
#include "gpu/source_gpu_internal.h"

void source_gpu_probe_frame(CPUState*, uint32_t, uint64_t, uint32_t) {}
void source_gpu_probe_cpu(CPUState*, uint32_t, uint64_t) {}
