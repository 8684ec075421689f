// The per-VBlank frame log of the program and the developer tools: one line per VBlank edge with the
// guest cycle, the CPU's pc and CRC-32s of RAM and of VRAM as the renderer reads it back. Two runs
// whose logs are equal took the same guest path frame for frame.
#pragma once

#include "runtime/core/psx_abi.h"

// Opens (truncates) the log; false when the file cannot be written. Lines go out whole, so a run
// ended by a signal keeps every line it wrote.
bool host_frame_log_open(const char* path);
// The CPU record whose pc the lines show (the log writes nothing before it is set).
void host_frame_log_set_cpu(const CPUState* cpu);
// One line, when the log is open; the host's VBlank work calls it once per edge.
void host_frame_log_vblank();
void host_frame_log_close();
