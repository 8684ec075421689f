#include "debug/debug_hooks.h"

#include "diag/diag_services.h"

// Programs that never start the debug server do not link it (tv_debug_server): for them the service
// point and the read watch have nothing to serve. Starting the server links the real ones.
__attribute__((weak)) void debug_server_poll() {}
__attribute__((weak)) void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
__attribute__((weak)) void debug_server_record_frame() { s_frame_count += 1; }
