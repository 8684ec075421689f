// What precise slices, the lockstep compare and the shadow diff ask of modules other than the
// interpreter: the faithful GPU model's clock, the GTE sandbox of precision geometry.
#pragma once

#include <cstdint>

#include "runtime/core/bus_neighbours.h"

// Guest cycles until the faithful GPU model's next slice deadline, and until its next due (all ones
// when it is off).
uint32_t source_gpu_runtime_cycles_to_slice_deadline();
uint32_t source_gpu_runtime_cycles_to_event();

// Precision geometry: GTE side effects muted while a shadow diff replays native code, and the
// speculative precision state an escape out of such a run abandons (runtime/core/gte_precision.h).
#include "runtime/core/gte_precision.h"
