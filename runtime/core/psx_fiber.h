// Cooperative fibers on the POSIX user-context calls, all on the emulator thread. A BIOS thread of
// the guest runs on a fiber of its own when the high-level thread scheduler is off.
#pragma once

#include <cstddef>

struct PsxFiber;
typedef void (*PsxFiberEntry)(void* argument, PsxFiber* fiber);

constexpr size_t kPsxFiberMinStackBytes = 8192;

// The calling thread as a fiber (created on the first call; later calls return the same record).
PsxFiber* psx_fiber_convert_thread();
PsxFiber* psx_fiber_current();
// Stacks below the minimum are raised to it. Null when an allocation or the context capture fails.
// The entry must never return: it ends by switching away for good.
PsxFiber* psx_fiber_create(size_t stack_bytes, PsxFiberEntry entry, void* argument);
// Nothing for null or the current fiber. The calling thread must have been converted.
void psx_fiber_switch(PsxFiber* target);
// Not for the running fiber; null is ignored.
void psx_fiber_destroy(PsxFiber* fiber);
size_t psx_fiber_stack_bytes(const PsxFiber* fiber);

// Stack size of a BIOS-thread fiber: PSX_FIBER_STACK_KB kibibytes (read once; default 1024; 255 or
// less becomes 256).
size_t psx_fiber_thread_stack_bytes();
