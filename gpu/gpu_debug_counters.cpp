// The GP0 write counter, in a file of its own: host tests stand in their own count.
#include "gpu/gpu_debug.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"

uint64_t gpu_get_gp0_count() { return g_gpu.gp0_write_count; }
