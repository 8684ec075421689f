// The debug server's hooks the host installs into the machine port (runtime/core/machine_port.h):
// the service point, the read watch, the pad poll's accepted-update audit and the watched writes.
#pragma once

#include <cstdint>
#include <cstdio>

typedef struct CPUState CPUState;

// Serves a posted debug request on the emulator thread; an idle poll is one atomic load.
void debug_server_poll();
// Advances s_frame_count by one; with the server up, first records the frame's history entry, and its
// display-ring image while a client asks for that ring. A host that records frames calls it once per
// frame instead of advancing s_frame_count itself.
void debug_server_record_frame();
void debug_server_trace_ram_read_watch(uint32_t physical_address, uint32_t value);
// A port-1 pad poll's word under the accepted-update audit; `skip` non-zero or the audit off pass
// `buttons` through.
uint16_t debug_server_update_poll(int skip, uint16_t buttons, int pad_type);
// The accesses to the watched 16-bit RAM words as JSON lines: 0, or non-zero without writing when
// the stream or the list is null or more than 32 words are given.
int debug_server_dump_watched_writes(std::FILE* stream, const uint32_t* words, uint32_t count);
