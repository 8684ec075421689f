#include "debug/debug_hooks.h"

#include "runtime/core/bios_module_neighbours.h"
#include "runtime/core/irq_neighbours.h"
#include "runtime/exec/exec_neighbours.h"

// Hooks whose rings are not kept in this build: they return at once.
void debug_server_wait_if_paused() {}
void debug_server_log_probe(uint32_t, uint32_t) {}
void debug_server_trace_dispatch(CPUState*, uint32_t) {}
void debug_server_log_restore_event(int, uint32_t, int) {}
void debug_server_log_thread_event(CPUState*, int, uint32_t, uint32_t, uint32_t) {}
// The serial-port write trace is not kept.
void debug_server_log_sio_write(uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_write_check() {}
void debug_server_log_call_entry_cpu() {}
void debug_server_cyc_observe() {}

// Programs that never start the debug server do not link it (tv_debug_server): for them the service
// point and the read watch have nothing to serve. Starting the server links the real ones.
__attribute__((weak)) void debug_server_poll() {}
__attribute__((weak)) void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
