// The exit-origin setter, in a file of its own so that tests can put a recording fake in its place.
#include "diag/exit_origin.h"

void psx_crash_trace_set_exit_origin(const char* origin) {
  if (origin) g_psx_exit_origin.store(origin);
}
