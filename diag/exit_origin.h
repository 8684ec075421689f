// Where the process decided to exit: the text the run report names as the exit's origin. Any layer
// records it on its own exit paths; the crash handlers (debug/crash_trace.h) read it.
#pragma once

#include <atomic>

// The text must live until the process ends; null is ignored.
void psx_crash_trace_set_exit_origin(const char* origin);
extern std::atomic<const char*> g_psx_exit_origin;  // "unknown" until an exit path records one
