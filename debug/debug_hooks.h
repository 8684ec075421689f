// What the machine calls of the debug server where its events happen: the service point, the read
// watch and the pad poll's accepted-update audit. Hooks whose rings are not kept in this build return
// at once.
#pragma once

#include <cstdint>

typedef struct CPUState CPUState;

// Serves a posted debug request on the emulator thread; an idle poll is one atomic load.
void debug_server_poll();
void debug_server_trace_ram_read_watch(uint32_t physical_address, uint32_t value);
void debug_server_log_sio_write(uint32_t address, uint32_t value, uint32_t width);
// A port-1 pad poll's word under the accepted-update audit; `skip` non-zero or the audit off pass
// `buttons` through.
uint16_t debug_server_update_poll(int skip, uint16_t buttons, int pad_type);
void debug_server_trace_write_check();
void debug_server_log_call_entry_cpu();
void debug_server_cyc_observe();

// The run report under `reason` (debug/crash_trace.h).
void psx_crash_trace_dump(const char* reason, int flags);
