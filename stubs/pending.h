// Declarations the pending stubs define, gathered from the callers' neighbour headers so that a stub
// and its caller can never disagree on a signature.
#pragma once

#include "gpu/gpu_neighbours.h"
#include "runtime/core/bus_neighbours.h"
#include "runtime/core/device_timing_neighbours.h"
