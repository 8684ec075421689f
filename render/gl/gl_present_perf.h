// Present-time counters of the OpenGL presenter.
#pragma once

#include <cstdint>

extern int g_bdg_prims;
