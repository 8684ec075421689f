// The core's answers to the run loop (runtime/core/psx_scheduler.h): the landing resets, the thread
// contexts, the interrupt check's resume address and the high-level BIOS calls' reset.
#pragma once

// Installs the core's table; the machine's set-up calls it before the loop runs.
void scheduler_machine_install();
